// The working values of a lens: what its parameter bytes come to for one frame size, as one
// named record, and the lenses' entry points over it. Each lens decodes its bytes by its own
// rule (LensDecode, one function per lens) and renders from the record alone, so that an
// adapter may fill the record itself, to put the centre on any pixel rather than on the 1/255
// steps of the bytes: a record equal to the one some bytes decode into renders exactly those
// bytes' frame.
#pragma once

#include <cstdint>

#include "engine/effects.h"
#include "engine/lensparams.h"

struct LensSettings {
    int32_t cx, cy;  // centre column and row ("By X", "By Y"); any pixel, within the frame or not
    int32_t R;       // lens radius in pixels ("Size"); 0 or less draws nothing
    double W;        // rim scale K / R ("Dioptry"); 0 when R is 0
    double E;        // ring-factor exponent ("Curvatura")
    Proportion k;    // column (kh) and row (kv) factors ("Proportion"); 1, 1 where a lens has none
    double Z;        // vantrel: outline divisor ("Cubatura"); 0 for the other lenses
    double H;        // sperrow: height factor of the point ("Height"); 0 for the others
    double G;        // thessal: diagonal pull ("Cubatura"); 0 for the others
    bool operator==(const LensSettings &) const = default;
};
// A record that an adapter fills keeps every field but the centre within what some bytes give;
// the centre may be any column and row within a few frame sizes of the frame.

// Decoding, exactly each effect's rule, from the effect's bytes and the frame's size.
LensSettings RoundedSquareSettingsOf(const uint8_t *bytes, int32_t width, int32_t height);  // vantrel
LensSettings PearSettingsOf(const uint8_t *bytes, int32_t width, int32_t height);           // sperrow
LensSettings RectangleSettingsOf(const uint8_t *bytes, int32_t width, int32_t height);      // bodrin
LensSettings DiamondSettingsOf(const uint8_t *bytes, int32_t width, int32_t height);        // thessal
LensSettings OvalSettingsOf(const uint8_t *bytes, int32_t width, int32_t height);           // hovane

// The lenses from a record, as effects.h's entry points from bytes: the source copied into the
// destination, which the lens then reworks. The bytes' entry point is the record's over the
// bytes' decoding.
void RoundedSquareLens(const FrameView &f, const LensSettings &settings);
void PearLens(const FrameView &f, const LensSettings &settings);
void RectangleLens(const FrameView &f, const LensSettings &settings);
void DiamondLens(const FrameView &f, const LensSettings &settings);
void OvalLens(const FrameView &f, const LensSettings &settings);

// The same lenses, each destination pixel's outermost ring kept in `rings` (engine/ringwatch.h):
// the frame is exactly the one above. What a ring is, and its relative radius:
// - vantrel: rounded square n of the N rings (four arcs of radius n), n / N;
// - sperrow: below the centre row the half circle n, n / R; from it up the pair of arcs of
//   radius i (Rout down to lo), (i − lo) / R;
// - bodrin: rectangle n (half sides n × kh, n × kv), n / R, from R down to 0;
// - thessal: ring n (the walk of radius n pulled in along the diagonals), n / R;
// - hovane: ellipse r (half axes r × kh, r × kv, r in steps of half a pixel), r / R.
void RoundedSquareLens(const FrameView &f, const LensSettings &settings, RingMap &rings);
void PearLens(const FrameView &f, const LensSettings &settings, RingMap &rings);
void RectangleLens(const FrameView &f, const LensSettings &settings, RingMap &rings);
void DiamondLens(const FrameView &f, const LensSettings &settings, RingMap &rings);
void OvalLens(const FrameView &f, const LensSettings &settings, RingMap &rings);

// The start of every lens: a frame without pixels gets nothing; otherwise the destination
// becomes a copy of the source, and the lens has work only with a radius above 0 (a lens of
// radius 0 is its centre, which keeps its own value).
inline bool BeginLens(const FrameView &f, const LensSettings &settings)
{
    if (!HasPixels(f))
        return false;
    CopySourceFrame(f);
    return settings.R > 0;
}

// What every lens decodes alike: the centre from "By X" and "By Y", and from "Dioptry" the rim
// scale W for the radius (0 when the radius is 0, where W = K / R has no value).
inline LensSettings CentredLens(int32_t width, int32_t height, unsigned byX, unsigned byY, int32_t radius, unsigned dioptry)
{
    LensSettings s{};
    s.cx = LensCentreColumn(width, byX);
    s.cy = LensCentreRow(height, byY);
    s.R = radius;
    s.W = radius > 0 ? RimScale(radius, dioptry) : 0.0;
    s.k = Proportion{1.0, 1.0};
    return s;
}
