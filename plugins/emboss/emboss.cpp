// The emboss plug-in: the emboss relief over the host's records. Its settings dialog, unlike
// the lenses' shared one, is its own (emboss_dialog.cpp).
#include "engine/effects.h"
#include "plugin/renderers.h"

void RenderEmboss(HostRecord **record)
{
    EmbossRelief(ViewOf(record), ParamsOf(record, kEmboss.effectDefaults.data()));
}
