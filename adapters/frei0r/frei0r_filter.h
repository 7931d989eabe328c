// The frei0r filter API over one engine effect. Every filter library is this shared
// implementation plus filter_effect.cpp, compiled for the library's effect.
#pragma once

#include "engine/effects.h"

// The effect a filter library wraps; filter_effect.cpp defines it.
extern const EffectTable &kFilterEffect;
