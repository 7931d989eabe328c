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
// the record of every request, releasing one block or every block.
HOSTINFO_API void hostSetMainWindow(void *window);
HOSTINFO_API void hostSetAllocationFails(int fails);
HOSTINFO_API size_t hostAllocationCount();
HOSTINFO_API uint32_t hostAllocationRequest(size_t index);
HOSTINFO_API void hostReleaseAll();

// Releases the block behind `handle`; 0 (and nothing released) when it is not a block the
// allocator holds. The request stays in the record of requests.
HOSTINFO_API int hostReleaseHandle(unsigned char **handle);
// The size the block behind `handle` was granted with, in *bytes; 0 when the allocator holds
// no such block.
HOSTINFO_API int hostHandleSize(unsigned char **handle, uint32_t *bytes);
// How many granted blocks are not yet released.
HOSTINFO_API size_t hostBlocksHeld();
