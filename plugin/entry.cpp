// The one export of every plug-in: the selector dispatch.
// KESTIL_EFFECT names the plug-in's effect; the build sets it per plug-in.
#include "abi/hostrecords.h"
#include "plugin/setup.h"

#ifndef KESTIL_EFFECT
#error "KESTIL_EFFECT must name the plug-in's effect"
#endif

void KESTIL_EFFECT(HostRecord **record);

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
