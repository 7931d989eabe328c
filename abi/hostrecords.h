// The host's call record, its frames and the parameter block, as every plug-in sees them.
#pragma once

#include <cstdint>

// One frame: bounds and a pointer to rows of 4-byte pixels packed without gaps.
// On i686 the natural layout is the host's 32-bit form (pixels at byte 28).
struct FrameDesc {
    int32_t left, top, right, bottom;
    uint32_t hostData[3];
    void *pixels;
};

// The host's call record. The host may append fields after these three; no plug-in reads them.
struct HostRecord {
    unsigned char **paramHandle;
    FrameDesc **sourceFrame;
    FrameDesc **destFrame;
};

enum Selector : int16_t {
    SelectorExecute = 0,
    SelectorSetup = 1,
};

extern "C" int32_t xFilter(int32_t selector, HostRecord **record);
