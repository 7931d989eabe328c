// The effect of each plug-in as the entry point calls it: the record's frames and block (or
// the effect's defaults when the host holds none) handed to the engine's effect. Each plug-in
// defines its own in plugins/NAME/NAME.cpp.
#pragma once

#include "abi/hostrecords.h"
#include "plugin/recordview.h"

void RenderRoundedSquareLens(HostRecord **record);  // vantrel
void RenderPearLens(HostRecord **record);           // sperrow
void RenderRectangleLens(HostRecord **record);      // bodrin
void RenderDiamondLens(HostRecord **record);        // thessal
void RenderOvalLens(HostRecord **record);           // hovane
void RenderEmboss(HostRecord **record);             // emboss
