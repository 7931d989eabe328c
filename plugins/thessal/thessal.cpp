// The thessal plug-in: the diamond lens over the host's records, and what its settings dialog needs.
#include "engine/effects.h"
#include "plugin/dialog.h"
#include "plugin/renderers.h"

void RenderDiamondLens(HostRecord **record)
{
    DiamondLens(ViewOf(record), ParamsOf(record, kThessal.effectDefaults.data()));
}

const SettingsTable moduleSettings = {&kThessal, false};
