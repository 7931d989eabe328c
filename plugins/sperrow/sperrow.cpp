// The sperrow plug-in: the pear lens over the host's records, and what its settings dialog needs.
#include "engine/effects.h"
#include "plugin/dialog.h"
#include "plugin/renderers.h"

void RenderPearLens(HostRecord **record)
{
    PearLens(ViewOf(record), ParamsOf(record, kSperrow.effectDefaults.data()));
}

const SettingsTable moduleSettings = {&kSperrow, false};
