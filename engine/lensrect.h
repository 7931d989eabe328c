// Placing a lens by a rectangle on the picture, as the video editors draw one: the one rule
// every adapter uses to turn a rectangle into the lens's settings.
#pragma once

#include <cstdint>

#include "engine/effects.h"
#include "engine/lenssettings.h"

// A rectangle in pixels of the frame, top-down as a picture is seen: (x, y) its top left
// corner, w × h its size. Fractions of a pixel are allowed.
struct LensRect {
    double x, y, w, h;
};

// Every lens dialog opens with By X, By Y, Size and Dioptry, in that byte order.
inline constexpr int kLensSizeByte = 2;
inline constexpr int kLensDioptryByte = 3;

// Whether a rectangle can place a lens: finite, and of a size above 0 both ways.
bool RectPlacesLens(const LensRect &rect);

// The lens's settings for `bytes` at width × height, placed by `rect` (which RectPlacesLens):
// - its centre on the pixel that holds the rectangle's centre: column ⌊x + w/2⌋ and picture
//   row ⌊y + h/2⌋ from the top, which is the lens's row height − 1 − ⌊y + h/2⌋ (the lenses
//   count rows from the bottom); held to within two frame sizes of the frame;
// - its radius R half the rectangle's width, rounded (a half up), at most what the Size byte
//   255 gives, and the rim scale W recomputed for that R from the Dioptry byte;
// - every other field from the bytes.
// A rectangle of the size and centre that some bytes give yields exactly those bytes' settings.
LensSettings PlaceLens(const EffectTable &lens, const uint8_t *bytes, const LensRect &rect, int32_t width,
                       int32_t height);
