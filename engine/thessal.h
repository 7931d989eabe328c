#pragma once

#include <cstdint>
#include <vector>

#include "engine/effects.h"
#include "engine/lenssettings.h"

// The diamond lens (thessal): DiamondLens() in effects.h and lenssettings.h. Parameter bytes:
// "By X", "By Y", "Size", "Dioptry", "Proportion", "Curvatura", "Cubatura"; DiamondSettingsOf
// decodes them. Its rings are n = R down to 0, and G is their pull along the diagonals.

// The scale of ring n (1 ≤ n ≤ R).
double DiamondRingScale(const LensSettings &lens, int32_t n);

// One point of a ring: the walk's (u, v) and its offsets from the centre.
struct DiamondPoint {
    int32_t u, v;
    int32_t px, py;
    bool operator==(const DiamondPoint &) const = default;
};

// The points of ring n in drawing order.
std::vector<DiamondPoint> DiamondRingPoints(const LensSettings &lens, int32_t n);
