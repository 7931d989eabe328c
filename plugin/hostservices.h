// The two services of the host's support library.
#pragma once

#include <cstdint>

// A handle to a new block of `bytes` bytes owned by the host, or null.
unsigned char **HostNewHandle(uint32_t bytes);
// The host's main window (a window-system handle), or null where there is none.
void *HostMainWindow();
