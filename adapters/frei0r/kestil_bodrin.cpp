// kestil_bodrin: the bodrin effect as a frei0r filter.
#include "frei0r_filter.h"

const EffectTable &kFilterEffect = kBodrin;
