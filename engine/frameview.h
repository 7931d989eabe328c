// What every effect works on: a source and a destination frame of 32-bit pixels of the same
// size, each reached row by row through its own row step.
#pragma once

#include <cstddef>
#include <cstdint>

// Row y of a frame starts at first + y × step pixels. Row 0 is the frame's first row: the
// bottom of the picture in the host's bottom-up frames. A top-down picture is handed over as
// a bottom-up frame without copying by pointing `first` at its last row with a negative step.
struct FrameRows {
    uint32_t *first;
    ptrdiff_t step;  // in pixels, never less than the width in magnitude

    uint32_t *Row(int32_t y) const { return first + static_cast<ptrdiff_t>(y) * step; }
    uint32_t &At(int32_t x, int32_t y) const { return Row(y)[x]; }
};

struct FrameView {
    FrameRows src;  // read only, except where it is the destination itself
    FrameRows dst;
    int32_t width;
    int32_t height;
};

// Frames whose rows follow one another in memory without gaps, row 0 first (the host's form).
inline FrameView PackedFrames(const uint32_t *src, uint32_t *dst, int32_t width, int32_t height)
{
    return FrameView{{const_cast<uint32_t *>(src), width}, {dst, width}, width, height};
}

// Top-down pictures of `stride` pixels a row (the picture's top row first in memory) seen as
// the bottom-up frames that the effects expect: the picture's last row is the frame's row 0.
inline FrameView TopDownPictures(const uint32_t *src, ptrdiff_t srcStride, uint32_t *dst, ptrdiff_t dstStride,
                                 int32_t width, int32_t height)
{
    const ptrdiff_t last = height > 0 ? height - 1 : 0;
    return FrameView{
        {const_cast<uint32_t *>(src) + last * srcStride, -srcStride}, {dst + last * dstStride, -dstStride}, width, height};
}

// Whether the destination is the source itself (a call in place).
inline bool InPlace(const FrameView &f)
{
    return f.src.first == f.dst.first && f.src.step == f.dst.step;
}
