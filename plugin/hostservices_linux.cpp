// On Linux the host's services come from libhostinfo.so, which the host links as well.
#include "hostservices.h"
#include "hostinfo.h"

unsigned char **HostNewHandle(uint32_t bytes)
{
    return hostNewHandle(bytes);
}

void *HostMainWindow()
{
    return hostMainWindow();
}
