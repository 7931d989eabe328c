// The hovane plug-in: the oval lens over the host's records, and what its settings dialog needs.
#include "engine/effects.h"
#include "plugin/dialog.h"
#include "plugin/renderers.h"

void RenderOvalLens(HostRecord **record)
{
    OvalLens(ViewOf(record), ParamsOf(record, kHovane.effectDefaults.data()));
}

const SettingsTable moduleSettings = {&kHovane, true};
