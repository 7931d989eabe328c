// Emboss on the GPU: what the shader takes for one parameter block. The shader works in 32-bit
// floats; the effect in doubles. Each pixel's light term has the closed form
//     t = ((d − p)·ly + (r − p)·lx − 0.9·s) / ((r − p) + (d − p) − s)
// (p the pixel's grey sum or colour byte, r its right-hand neighbour's, d the next row's, s the
// sensitivity), which the shader evaluates with a handful of roundings. Where the denominator
// is zero (the slopes sum to exactly 1: whole s only), the effect's result hangs on how its
// doubles round, so those shades come from a table the CPU computes in doubles as the effect
// does: one per (p, r), the third value following from the other two.
#pragma once

#include <cstdint>
#include <vector>

struct EmbossShading {
    bool shaded = false;  // false: the frame stays a copy (no method of the three)
    int method = 0;       // 0 Emboss, 1 RayBall, 2 Bump
    float weight = 0, ambient = 0, lx = 0, ly = 0, s = 0, lightZs = 0;
    bool wholeS = false;  // s is a whole number: the zero-denominator table applies
    // kFlatSide × kFlatSide shades, row p, column r (d = s + 2p − r); huge ones capped, so that
    // they stay finite as floats and still saturate.
    std::vector<float> flat;
    static constexpr int kFlatSide = 766;
};

EmbossShading EmbossShadingOf(const uint8_t *bytes);

// The shader's arithmetic on the CPU, in floats in the same order: the bytes of one output
// pixel (B, G, R; alpha is kept) from the pixel, its right-hand neighbour and the pixel of the
// next frame row. For measuring how far floats come from the effect.
void EmbossPixelInFloats(const EmbossShading &e, const uint8_t *p, const uint8_t *r, const uint8_t *d, uint8_t *out);
