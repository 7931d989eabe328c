// The emboss plug-in: the emboss relief over the host's records, and what its settings dialog needs.
#include "engine/effects.h"
#include "plugin/renderers.h"

void RenderEmboss(HostRecord **record)
{
    EmbossRelief(ViewOf(record), ParamsOf(record, kEmboss.effectDefaults.data()));
}
