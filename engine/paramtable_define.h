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
inline constexpr ParamInfo Byte(const char *label, int sliderId, int minimum, uint8_t value, const char *meaning,
                                const char *unit)
{
    return ParamInfo{label, sliderId, minimum, value, value, meaning, unit};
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
                                        EffectFunction render, LensDecodeFunction decode, LensRenderFunction renderLens,
                                        LensWatchFunction watchLens)
{
    EffectTable t = Define(name, displayName, summary, bytesAllocated, params, render);
    t.decodeLens = decode;
    t.renderLens = renderLens;
    t.watchLens = watchLens;
    return t;
}

// "Center" (By X, By Y), "Size" and "Dioptry" open every lens dialog. The picture as seen
// has its top row last in the frame: "By Y" counts down from the top.
inline constexpr ParamInfo kByX = Byte("By X", ByXId, 0, 127,
                                       "centre of the lens across the picture: 0 the left edge, 255 the right edge",
                                       "1/255 of the frame width");
inline constexpr ParamInfo kByY = Byte("By Y", ByYId, 0, 127,
                                       "centre of the lens down the picture: 0 the top edge, 255 the bottom row",
                                       "1/255 of the frame height");
// The radius is width × Size / 255 for vantrel, sperrow and thessal ...
inline constexpr ParamInfo kSize = Byte("Size", SizeId, 10, 100, "radius of the lens (100: 0.39 of the frame width)",
                                        "1/255 of the frame width");
// ... and width × Size / 127 for bodrin and hovane.
inline constexpr ParamInfo kSizeTwice = Byte("Size", SizeId, 10, 100,
                                             "radius of the lens, half its width (100: 0.79 of the frame "
                                             "width, a lens wider than the picture)",
                                             "1/127 of the frame width");
inline constexpr ParamInfo kDioptry = Byte("Dioptry", DioptryId, 0, 200,
                                           "magnification at the rim: 0 twofold, 254 none (255 a little below none "
                                           "on some lenses of 254 pixels or more)",
                                           "rim scale 0.5 + value/508, the magnification its inverse");
inline constexpr ParamInfo kProportion = Byte("Proportion", ProportionId, 0, 127,
                                              "shape: below 127 wider than tall (0 a single row), 128 round, "
                                              "above taller than wide (255 a single column)",
                                              "height * value/127 below 127, width * (255 - value)/127 from 127");
// How the scale runs from the rim to the centre, with the lens's own default.
inline constexpr ParamInfo Curvatura(uint8_t value)
{
    return Byte("Curvatura", CurvaturaId, 0, value,
                "how the magnification runs from rim to centre: 127 even, above 127 strongest at the centre, "
                "below 127 strongest at the rim, whose pixels all show the centre",
                "exponent (value - 127)/85 of the distance from the centre");
}

}  // namespace paramtable
