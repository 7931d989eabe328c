// The bodrin plug-in: the rectangle lens over the host's records, and what its settings dialog needs.
#include "engine/effects.h"
#include "plugin/dialog.h"
#include "plugin/renderers.h"

void RenderRectangleLens(HostRecord **record)
{
    RectangleLens(ViewOf(record), ParamsOf(record, kBodrin.effectDefaults.data()));
}

const SettingsTable moduleSettings = {&kBodrin, false};
