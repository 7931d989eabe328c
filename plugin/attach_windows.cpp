// The library's attach handler: on the process-attach notification it keeps the module
// instance handle; on every notification it does nothing else and reports success.
// Linked into each Windows plug-in itself, so the runtime's start-up code calls this one.
#include <windows.h>

#include "plugin/module.h"

namespace {
HINSTANCE moduleInstance = nullptr;
}

void *ModuleInstance()
{
    return moduleInstance;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        moduleInstance = instance;
    return TRUE;
}
