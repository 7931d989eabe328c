// The frei0r filter API over one engine effect. Every filter library is this shared
// implementation plus one small file that names its effect.
#pragma once

#include "engine/effects.h"

// The effect a filter library wraps; each filter's own file defines it.
extern const EffectTable &kFilterEffect;
