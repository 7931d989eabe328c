// The six effects over plain frames, and the one table per effect that says what its
// parameter bytes are. Every consumer (the plug-ins and their dialogs, kestil, the frei0r
// filters, the tests, the fuzzer, the benchmarks) reads these tables; the list of effects
// (cmake/effects.txt, as engine/effect_list.h) names them. The "TEXT" and "FLTD" resources and
// the Kdenlive descriptions are written from them at build time. Only each plug-in's dialog
// template (its sliders and buttons) restates parts of them by hand, and test_paramtables.cpp
// holds it to the tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/effect_list.h"
#include "engine/frameview.h"

// Each effect copies the source into the destination and reworks the destination from the
// parameter bytes (as many as its table's bytesUsed; never null). Frames without pixels (a
// zero or negative size) are left alone. No allocation, no state between calls.
void RoundedSquareLens(const FrameView &f, const uint8_t *bytes);  // vantrel
void PearLens(const FrameView &f, const uint8_t *bytes);           // sperrow
void RectangleLens(const FrameView &f, const uint8_t *bytes);      // bodrin
void DiamondLens(const FrameView &f, const uint8_t *bytes);        // thessal
void OvalLens(const FrameView &f, const uint8_t *bytes);           // hovane
void EmbossRelief(const FrameView &f, const uint8_t *bytes);       // emboss

// Emboss for the frame rows [firstRow, endRow) alone: copies those rows and shades them from
// the source (each pixel from itself, its right-hand neighbour and the pixel of the next row).
// Any split of 0 … height into bands gives exactly EmbossRelief's frame. Bands of a frame whose
// destination is not its source may run at the same time; in place they must run in order.
void EmbossReliefRows(const FrameView &f, const uint8_t *bytes, int32_t firstRow, int32_t endRow);

// "Emboss" 0, "RayBall" 1, "Bump" 2: byte 3 of the emboss block.
enum EmbossMethod : uint8_t {
    Emboss = 0,   // lights the grey sum, writes a grey pixel
    RayBall = 1,  // lights each colour byte on its own
    Bump = 2,     // lights the grey sum, scales the pixel's colours by the result
};

constexpr int kMaxParamBytes = 8;

// One parameter byte as its settings dialog shows it. A slider byte has a trackbar (sliderId)
// from `minimum` to 255; the emboss method byte has a radio button per method instead.
// `meaning` and `unit` are what every host adapter and kestil tell a user about the byte.
struct ParamInfo {
    const char *label;      // the dialog's label: "By X", "Dioptry", "Sensitivy", "Method"
    int sliderId;           // control ID of its trackbar in template 1000; 0 for the method byte
    int minimum;            // the trackbar's lowest position
    uint8_t effectDefault;  // what the effect uses when the host holds no block
    uint8_t dialogDefault;  // what the dialog shows and stores when the host holds no block
    const char *meaning;    // one line: what the byte does, with its ends and default named
    const char *unit;       // what one step of the byte is: "1/255 of the frame width"
};

struct MethodChoice {
    const char *name;  // the button's text
    int buttonId;      // its control ID in template 1000
    uint8_t value;     // the byte it stands for
};

using EffectFunction = void (*)(const FrameView &, const uint8_t *);

// A lens's working values as one record, and the lens over it (engine/lenssettings.h).
struct LensSettings;
using LensDecodeFunction = LensSettings (*)(const uint8_t *bytes, int32_t width, int32_t height);
using LensRenderFunction = void (*)(const FrameView &, const LensSettings &);
// The same lens with each destination pixel's last ring kept in a map (engine/ringwatch.h).
struct RingMap;
using LensWatchFunction = void (*)(const FrameView &, const LensSettings &, RingMap &);

struct EffectTable {
    const char *name;                              // the plug-in's file name without extension: "bodrin"
    const char *displayName;                       // what the host lists it as: "Kestil Marrik"
    const char *summary;                           // one sentence for people choosing an effect
    int bytesUsed;                                 // parameter bytes the effect reads
    int bytesAllocated;                            // size of the block the dialog asks the host for
    std::array<ParamInfo, kMaxParamBytes> params;  // the first bytesUsed, in byte order
    std::array<MethodChoice, 3> methods;           // emboss only (methodCount of them)
    int methodCount;
    int methodByte;        // which byte the methods set; -1 for the lenses
    bool movesPixelsOnly;  // every output pixel is a copy of some source pixel
    EffectFunction render;
    LensDecodeFunction decodeLens;  // a lens: its bytes for a frame size as settings; null for emboss
    LensRenderFunction renderLens;  // a lens: the lens from settings, render's equal on decoded bytes
    LensWatchFunction watchLens;    // a lens: renderLens, telling a map which ring wrote each pixel
    std::array<uint8_t, kMaxParamBytes> effectDefaults;  // params[i].effectDefault, as one block
    std::array<uint8_t, kMaxParamBytes> dialogDefaults;  // params[i].dialogDefault, as one block
};

// Each effect's table, defined in its engine file: kVantrel, kSperrow, ... as the list names them.
#define KESTIL_DECLARE_TABLE(name, table, render) extern const EffectTable table;
KESTIL_EFFECTS(KESTIL_DECLARE_TABLE)
#undef KESTIL_DECLARE_TABLE

// Every effect, in the list's order (lenses first).
extern const std::array<const EffectTable *, kEffectCount> kAllEffects;

// The effect whose plug-in is called `name` ("bodrin"), or null.
const EffectTable *FindEffect(std::string_view name);
