// The host's call record, its frames and the parameter block, as every plug-in sees them.
#pragma once

#include <cstdint>

#include "engine/frameview.h"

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

// The record's frames as the effects see them: rows packed without gaps, row 0 first, the
// size taken from the destination's bounds and the source read as a block of the same size.
inline FrameView ViewOf(HostRecord **record)
{
    const HostRecord *r = *record;
    const FrameDesc *dst = *r->destFrame;
    const FrameDesc *src = *r->sourceFrame;
    return PackedFrames(static_cast<const uint32_t *>(src->pixels), static_cast<uint32_t *>(dst->pixels),
                        dst->right - dst->left, dst->bottom - dst->top);
}

// The parameter bytes of the call, or the effect's defaults when the host holds no block.
inline const uint8_t *ParamsOf(HostRecord **record, const uint8_t *defaults)
{
    unsigned char **handle = (*record)->paramHandle;
    return handle ? *handle : defaults;
}
