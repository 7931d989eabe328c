// On Linux the host's services come from libhostinfo.so, which the host links as well.
#include "plugin/hostservices.h"
#include "abi/hostinfo.h"

unsigned char **HostNewHandle(uint32_t bytes)
{
    return hostNewHandle(bytes);
}

void *HostMainWindow()
{
    return hostMainWindow();
}
