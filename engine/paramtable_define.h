// How the effects write their parameter tables: one call per effect, the bytes in order.
// Only the effects' own files include this.
#pragma once

#include <initializer_list>

#include "engine/effects.h"

namespace paramtable {

// Control IDs of the lens dialogs' trackbars.
enum { ByXId = 70, ByYId = 80, SizeId = 30, DioptryId = 40, ProportionId = 50, CurvaturaId = 60, LastSliderId = 90 };
// And of the emboss dialog's trackbars and method buttons.
enum { LightId = 10, AmbientId = 20, SensitivityId = 30, EmbossButtonId = 40, RayBallButtonId = 50, BumpButtonId = 60 };

// A byte whose effect and dialog agree on its default.
inline constexpr ParamInfo Byte(const char *label, int sliderId, int minimum, uint8_t value)
{
    return ParamInfo{label, sliderId, minimum, value, value};
}

inline constexpr EffectTable Define(const char *name, const char *displayName, const char *summary, int bytesAllocated,
                             std::initializer_list<ParamInfo> params, EffectFunction render,
                             std::initializer_list<MethodChoice> methods = {}, int methodByte = -1)
{
    EffectTable t{};
    t.name = name;
    t.displayName = displayName;
    t.summary = summary;
    t.bytesUsed = static_cast<int>(params.size());
    t.bytesAllocated = bytesAllocated;
    int i = 0;
    for (const ParamInfo &p : params) {
        t.params[i] = p;
        t.effectDefaults[i] = p.effectDefault;
        t.dialogDefaults[i] = p.dialogDefault;
        ++i;
    }
    i = 0;
    for (const MethodChoice &m : methods)
        t.methods[i++] = m;
    t.methodCount = i;
    t.methodByte = methodByte;
    t.movesPixelsOnly = methodByte < 0;
    t.render = render;
    return t;
}

// A lens: its table, with the decoding of its bytes into settings and the lens over them.
inline constexpr EffectTable DefineLens(const char *name, const char *displayName, const char *summary,
                                        int bytesAllocated, std::initializer_list<ParamInfo> params,
                                        EffectFunction render, LensDecodeFunction decode, LensRenderFunction renderLens)
{
    EffectTable t = Define(name, displayName, summary, bytesAllocated, params, render);
    t.decodeLens = decode;
    t.renderLens = renderLens;
    return t;
}

// "Center" (By X, By Y), "Size" and "Dioptry" open every lens dialog.
inline constexpr ParamInfo kByX = Byte("By X", ByXId, 0, 127);
inline constexpr ParamInfo kByY = Byte("By Y", ByYId, 0, 127);
inline constexpr ParamInfo kSize = Byte("Size", SizeId, 10, 100);
inline constexpr ParamInfo kDioptry = Byte("Dioptry", DioptryId, 0, 200);
inline constexpr ParamInfo kProportion = Byte("Proportion", ProportionId, 0, 127);

}  // namespace paramtable
