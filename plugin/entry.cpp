// The one export of every plug-in: the selector dispatch, and the plug-in's effect over the
// host's records. The build compiles this file once per plug-in, with KESTIL_TABLE naming the
// effect's table and KESTIL_EFFECT the name its render function goes by (RenderPearLens), both
// from the list of effects (cmake/effects.txt).
#include "abi/hostrecords.h"
#include "plugin/recordview.h"
#include "engine/effects.h"
#include "plugin/setup.h"

#if !defined(KESTIL_EFFECT) || !defined(KESTIL_TABLE)
#error "KESTIL_EFFECT and KESTIL_TABLE must name the plug-in's render function and effect table"
#endif

// The effect as the execute selector calls it: the record's frames and block, or the effect's
// defaults when the host holds no block, handed to the engine's effect.
void KESTIL_EFFECT(HostRecord **record);
void KESTIL_EFFECT(HostRecord **record)
{
    KESTIL_TABLE.render(ViewOf(record), ParamsOf(record, KESTIL_TABLE.effectDefaults.data()));
}

#if defined(_WIN32)
#define KESTIL_EXPORT
#else
#define KESTIL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" KESTIL_EXPORT int32_t xFilter(int32_t selector, HostRecord **record)
{
    // Only the low 16 bits of the selector slot count, as a signed value.
    switch (static_cast<int16_t>(static_cast<uint32_t>(selector) & 0xFFFFu)) {
    case SelectorExecute:
        KESTIL_EFFECT(record);
        return 0;
    case SelectorSetup:
        return RunSettingsDialog(record);
    default:
        return 0;
    }
}
