#pragma once

#include <cstdint>

#include "engine/effects.h"
#include "engine/lenssettings.h"

// The pear lens (sperrow): PearLens() in effects.h and lenssettings.h. Parameter bytes: "By X",
// "By Y", "Size", "Dioptry", "Curvatura", "Height"; PearSettingsOf decodes them (R is the
// radius of the circular half, and the lens has no proportion).

// The working values of one call: the settings and the arcs of the pointed half they give.
struct PearShape : LensSettings {
    int32_t Rout;  // radius of the arcs of the pointed half
    int32_t lo;    // how far the arcs' centres lie from the centre column
};

PearShape PearShapeOf(const LensSettings &settings);
