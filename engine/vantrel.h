#pragma once

#include <cstdint>
#include <vector>

#include "engine/effects.h"
#include "engine/lenssettings.h"

// The rounded-square lens (vantrel): RoundedSquareLens() in effects.h and lenssettings.h.
// Parameter bytes: "By X", "By Y", "Size", "Dioptry", "Proportion", "Curvatura", "Cubatura";
// RoundedSquareSettingsOf decodes them.

// The working values of one call: the settings and the ring count they give.
struct RoundedSquareShape : LensSettings {
    int32_t N;  // ring count: Z × R rounded
};

RoundedSquareShape RoundedSquareShapeOf(const LensSettings &settings);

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
