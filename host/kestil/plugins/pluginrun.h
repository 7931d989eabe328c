// Calling a plug-in over a picture the way the host does: frames that hold the picture
// bottom-up, and a parameter block from the host's allocator.
#pragma once

#include <optional>
#include <vector>

#include "host/hostcall/hostcall.h"
#include "host/kestil/pictures/picture.h"
#include "host/kestil/plugins/plugin.h"

// A call whose source frame holds `picture` bottom-up; no parameter block yet.
HostCall CallOver(const Picture &picture);

// Gives the call a block holding `bytes` from the host's allocator; a ToolError when the
// allocator refuses.
void GiveParams(HostCall &call, const std::vector<unsigned char> &bytes);

// Renders `in` through the plug-in's execute selector. With no `params` the record carries
// no block and the effect takes its defaults.
Picture RenderPicture(const LoadedPlugin &plugin, const Picture &in,
                      const std::optional<std::vector<unsigned char>> &params);
