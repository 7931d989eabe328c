// On Windows the host's services are imported from its support library by ordinal only
// (378 the handle allocator, 235 the main window). The names below exist only in our import
// library, made from hostinfo_imports.def; the plug-in's import table holds the ordinals.
#include "plugin/hostservices.h"

extern "C" {
__declspec(dllimport) unsigned char **hostNewHandle(uint32_t bytes);  // ordinal 378
__declspec(dllimport) void *hostMainWindow();                         // ordinal 235
}

unsigned char **HostNewHandle(uint32_t bytes)
{
    return hostNewHandle(bytes);
}

void *HostMainWindow()
{
    return hostMainWindow();
}
