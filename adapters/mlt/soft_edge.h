// Soft edges for the lenses in the MLT filters, beyond the effects themselves: the lens blended
// into the picture over a width at its rim, and a line along the rim. The rim is drawn from the
// lens's own rings: a lens draws its rings (rounded squares, half circles and arcs, rectangles,
// pulled rings, ellipses) from the outermost inwards, and a pixel belongs to the outermost ring
// that wrote it, at relative radius x (1 the outermost ring, 0 the centre; see the watched
// lenses in engine/lenssettings.h). Its depth is 1 + (1 − x) × R: 1 on the outermost ring and
// one more for each pixel of radius inwards, so the fade follows the rings' shape.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/effects.h"
#include "engine/lenssettings.h"

struct SoftEdge {
    double feather = 0.0;                         // pixels over which the lens fades into the picture at its rim
    double rimWidth = 0.0;                        // pixels of the line along the rim
    uint8_t rimColour[4] = {255, 255, 255, 255};  // r, g, b, a
    bool Off() const { return feather <= 0.0 && rimWidth <= 0.0; }
};

// Each pixel's depth in the lens, top-down (row 0 the picture's top): 1 + (1 − x) × R for a
// pixel whose outermost ring has relative radius x, and 0 outside, where no ring writes. Along the
// axis where the lens reaches R a step of depth is a pixel; where the lens is narrower (its
// proportion, vantrel's flattened sides) the same depths lie closer together.
std::vector<float> LensDepth(const EffectTable &lens, const LensSettings &settings, int32_t width, int32_t height);

// out (the lens's frame) blended with source (the frame before it) by the depths: weight
// (depth − 1/2) / feather held to 0 … 1, then the rim line over pixels of depth up to rimWidth.
// Pixels are four bytes r, g, b, a; every byte is blended alike.
void ApplySoftEdge(uint32_t *out, const uint32_t *source, const std::vector<float> &depth, const SoftEdge &edge);
