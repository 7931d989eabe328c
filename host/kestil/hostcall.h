// Calling a plug-in the way the host does: frames built bottom-up from a picture, a call
// record, and a parameter block from the host's allocator.
#pragma once

#include <optional>
#include <vector>

#include "picture.h"
#include "plugin.h"

// Renders `in` through the plug-in's execute selector. With no `params` the record carries
// no block and the effect takes its defaults.
Picture RenderPicture(const LoadedPlugin &plugin, const Picture &in,
                      const std::optional<std::vector<unsigned char>> &params);

// Reads "b0,b1,..." as parameter bytes, each a decimal number from 0 to 255.
std::vector<unsigned char> ParseParamList(const std::string &what, const std::string &text);
