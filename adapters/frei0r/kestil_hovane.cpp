// kestil_hovane: the hovane effect as a frei0r filter.
#include "adapters/frei0r/frei0r_filter.h"

const EffectTable &kFilterEffect = kHovane;
