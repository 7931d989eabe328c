// Soft edges for the lenses in the MLT filters, beyond the effects themselves: the lens blended
// into the picture over a width at its rim, and a line along the rim. The rim is the edge of
// the lens's own shape: the region of the pixels the lens moves (with what it encloses), which
// an index frame rendered through the lens's settings finds; a pixel's depth is its distance
// to the nearest pixel of the frame outside that region.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/effects.h"
#include "engine/lenssettings.h"

struct SoftEdge {
    double feather = 0.0;    // pixels over which the lens fades into the picture at its rim
    double rimWidth = 0.0;   // pixels of the line along the rim
    uint8_t rimColour[4] = {255, 255, 255, 255};  // r, g, b, a
    bool Off() const { return feather <= 0.0 && rimWidth <= 0.0; }
};

// Each pixel's depth in the lens, top-down (row 0 the picture's top): 0 outside, from 1 at the
// rim inwards (1 across a side, √2 across a corner), and a large number wherever no pixel of
// the frame lies outside the lens.
std::vector<float> LensDepth(const EffectTable &lens, const LensSettings &settings, int32_t width, int32_t height);

// out (the lens's frame) blended with source (the frame before it) by the depths: weight
// (depth − 1/2) / feather held to 0 … 1, then the rim line over pixels of depth up to rimWidth.
// Pixels are four bytes r, g, b, a; every byte is blended alike.
void ApplySoftEdge(uint32_t *out, const uint32_t *source, const std::vector<float> &depth, const SoftEdge &edge);
