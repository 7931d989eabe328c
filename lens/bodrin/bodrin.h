#pragma once

#include "host.h"

// Parameter bytes: "By X", "By Y", "Size", "Dioptry", "Proportion", "Curvatura".
void RenderRectangleLens(HostRecord **record);
