// The vantrel plug-in: the rounded-square lens over the host's records, and what its settings dialog needs.
#include "engine/effects.h"
#include "plugin/dialog.h"
#include "plugin/renderers.h"

void RenderRoundedSquareLens(HostRecord **record)
{
    RoundedSquareLens(ViewOf(record), ParamsOf(record, kVantrel.effectDefaults.data()));
}

const SettingsTable moduleSettings = {&kVantrel, false};
