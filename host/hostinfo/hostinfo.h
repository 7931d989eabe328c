// libhostinfo: the host's support library on Linux. The plug-ins and the substitute host
// link the same copy, so every block a plug-in asks for belongs to the host.
#pragma once

#include <cstddef>
#include <cstdint>

#define HOSTINFO_API extern "C" __attribute__((visibility("default")))

// The two services a plug-in calls.
HOSTINFO_API unsigned char **hostNewHandle(uint32_t bytes);
HOSTINFO_API void *hostMainWindow();

// What the host itself uses: the main window it reports, a failing allocator for tests,
// the record of every request, and releasing every block at the end.
HOSTINFO_API void hostSetMainWindow(void *window);
HOSTINFO_API void hostSetAllocationFails(int fails);
HOSTINFO_API size_t hostAllocationCount();
HOSTINFO_API uint32_t hostAllocationRequest(size_t index);
HOSTINFO_API void hostReleaseAll();
