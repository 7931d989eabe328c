#pragma once

#include <cstdint>

#include "engine/effects.h"

// The pear lens (sperrow): PearLens() in effects.h. Parameter bytes: "By X", "By Y", "Size", "Dioptry", "Curvatura", "Height".

// The working values of one call, from the six bytes and the frame's size.
struct PearShape {
    int32_t cx, cy;  // centre column and row
    int32_t R;       // radius of the circular half
    int32_t K;       // rim scale numerator: W = K / R
    double W;        // rim scale (0 when R is 0: nothing is drawn then)
    double E;        // ring-factor exponent
    double H;        // height factor of the point
    int32_t Rout;    // radius of the arcs of the pointed half
    int32_t lo;      // how far the arcs' centres lie from the centre column
};

PearShape PearShapeOf(const unsigned char *b, int32_t width, int32_t height);
