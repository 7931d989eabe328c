// The hovane plug-in: the oval lens over the host's records, and what its settings dialog needs.
#include "effects.h"
#include "dialog.h"
#include "renderers.h"

void RenderOvalLens(HostRecord **record)
{
    OvalLens(ViewOf(record), ParamsOf(record, kHovane.effectDefaults.data()));
}

const SettingsTable moduleSettings = {&kHovane, true};
