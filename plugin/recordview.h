// A call record as the effects take it: its frames as a FrameView and its parameter bytes.
// The plug-ins (and the tests that call an effect over a record) read records through these;
// the host's interface itself (abi/) knows nothing of the engine's types.
#pragma once

#include <cstdint>

#include "abi/hostrecords.h"
#include "engine/frameview.h"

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
