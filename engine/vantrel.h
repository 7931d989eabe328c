#pragma once

#include <cstdint>
#include <vector>

#include "engine/effects.h"
#include "engine/lensparams.h"

// The rounded-square lens (vantrel): RoundedSquareLens() in effects.h. Parameter bytes: "By X", "By Y", "Size", "Dioptry", "Proportion", "Curvatura", "Cubatura".

// The working values of one call, from the seven bytes and the frame's size.
struct RoundedSquareShape {
    int32_t cx, cy;  // centre column and row
    int32_t R;       // lens radius
    int32_t K;       // rim scale numerator: W = K / R
    double W;        // rim scale (0 when R is 0: no ring is drawn then)
    double E;        // ring-factor exponent
    Proportion k;    // row and column factors
    double Z;        // outline divisor
    int32_t N;       // ring count: Z × R rounded
};

RoundedSquareShape RoundedSquareShapeOf(const unsigned char *b, int32_t width, int32_t height);

// The quantities of ring n (1 ≤ n ≤ N).
struct RoundedSquareRing {
    double q;   // distance of the diagonal points from the centre
    double x;   // relative radius
    double s;   // the ring's scale
    double h;   // half the side of the square through the diagonal points
    double S;   // where the circle of radius n crosses the height h
    double t;   // inward shift of the arcs, h − S
    int32_t J;  // the walk runs while v ≥ J
    int32_t M;  // points with a > M are not drawn
};

RoundedSquareRing RoundedSquareRingOf(const RoundedSquareShape &lens, int32_t n);

// One drawn point of a ring's pass: the walk's (u, v) and its offsets from the centre.
struct RoundedSquarePoint {
    int32_t u, v;
    int32_t px, py;
    bool operator==(const RoundedSquarePoint &) const = default;
};

// The drawn points of ring n in pass 0 or 1, in drawing order (points with a > M left out).
std::vector<RoundedSquarePoint> RoundedSquareRingPoints(const RoundedSquareShape &lens, int32_t n, int pass);
