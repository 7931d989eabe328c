// libswscale's conversions into and out of BGRA rows of exactly a picture's width.
//
// libswscale takes a row in runs of 8 or 16 pixels whatever the width. Into rows of exactly the
// width it writes past a row's end (over the next row in memory, and past the last row) or
// leaves the row's last pixels as they were; out of them it reads up to 28 bytes past the row
// (past the frame, after the row that is last in memory). A width of whole runs of 16 is
// converted in place; any other goes through rows padded to whole cache lines and a line over,
// held in `spare` from one call to the next.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstddef>
#include <cstdint>
#include <vector>

// Converts `frame` through `sws` (made for the frame's size and format, into BGRA) into rows of
// the frame's width: `top` is the picture's top row, `rowStep` the pixels from one of its rows to
// the next (negative where the top row is the last in memory).
void ScaleIntoBgraRows(SwsContext *sws, const AVFrame &frame, uint32_t *top, ptrdiff_t rowStep,
                       std::vector<uint8_t> &spare);

// Converts h BGRA rows of w pixels, laid out as above, through `sws` (made for that size, from
// BGRA) into `planes`.
void ScaleFromBgraRows(SwsContext *sws, const uint32_t *top, ptrdiff_t rowStep, int w, int h, uint8_t *const planes[],
                       const int linesizes[], std::vector<uint8_t> &spare);
