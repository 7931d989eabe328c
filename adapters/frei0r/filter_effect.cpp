// The effect of one frei0r filter library. The build compiles this file once per filter, with
// KESTIL_TABLE naming the effect's table from the list of effects (cmake/effects.txt).
#include "adapters/frei0r/frei0r_filter.h"

#ifndef KESTIL_TABLE
#error "KESTIL_TABLE must name the filter's effect table"
#endif

const EffectTable &kFilterEffect = KESTIL_TABLE;
