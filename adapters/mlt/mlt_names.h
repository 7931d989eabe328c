// How the MLT filters name what they show: the service of an effect and its properties.
#pragma once

#include <string>

#include "engine/effects.h"

// "kestil.bodrin": the service an effect is registered as.
std::string MltServiceName(const EffectTable &effect);

// A byte's property: its dialog label in lower case, a space or any other sign as one
// underscore ("By X" is by_x, "Sensitivy" is sensitivy).
std::string MltPropertyName(const ParamInfo &param);

// The property that places a lens by a rectangle (lenses only).
inline constexpr const char *kMltRectProperty = "rect";
inline constexpr const char *kMltRectMeaning =
    "Places the lens: its centre on the pixel that holds the rectangle's centre, its radius half the "
    "rectangle's width; in pixels of the profile or, with %, proportions of the frame. Unset, By X, By Y "
    "and Size place it.";
