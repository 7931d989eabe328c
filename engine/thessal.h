#pragma once

#include <cstdint>
#include <vector>

#include "engine/effects.h"
#include "engine/lensparams.h"

// The diamond lens (thessal): DiamondLens() in effects.h. Parameter bytes: "By X", "By Y", "Size", "Dioptry", "Proportion", "Curvatura", "Cubatura".

// The working values of one call, from the seven bytes and the frame's size.
struct DiamondShape {
    int32_t cx, cy;  // centre column and row
    int32_t R;       // lens radius: rings n = R down to 0
    int32_t K;       // rim scale numerator: W = K / R
    double W;        // rim scale (0 when R is 0: no ring is drawn then)
    double E;        // ring-factor exponent
    Proportion k;    // row and column factors
    double G;        // diagonal pull
};

DiamondShape DiamondShapeOf(const unsigned char *b, int32_t width, int32_t height);

// The scale of ring n (1 ≤ n ≤ R).
double DiamondRingScale(const DiamondShape &lens, int32_t n);

// One point of a ring: the walk's (u, v) and its offsets from the centre.
struct DiamondPoint {
    int32_t u, v;
    int32_t px, py;
    bool operator==(const DiamondPoint &) const = default;
};

// The points of ring n in drawing order.
std::vector<DiamondPoint> DiamondRingPoints(const DiamondShape &lens, int32_t n);
