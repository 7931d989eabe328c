// kestil_thessal: the thessal effect as a frei0r filter.
#include "adapters/frei0r/frei0r_filter.h"

const EffectTable &kFilterEffect = kThessal;
