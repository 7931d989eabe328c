/*
 * Converts between FFmpeg frames and tightly packed BGRA rows with libswscale. Both directions
 * take the same two routes: straight to or from the caller's memory when the width is a multiple
 * of 16, otherwise through a padded copy in `spare`. Row steps are counted in pixels here and in
 * bytes by libswscale, hence the factor of 4.
 */
#include "host/kestil/pictures/bgrarows.h"

extern "C" {
#include <libavutil/macros.h>
}

#include <cstring>

namespace {

constexpr int kWholeRun = 16;

// Bytes from one padded row to the next.
int PaddedRowBytes(int w)
{
    // For w = 100, 400 bytes round up to 448, and the extra 64 make 512.
    return FFALIGN(w * 4, 64) + 64;
}

}  // namespace

void ScaleIntoBgraRows(SwsContext *sws, const AVFrame &frame, uint32_t *top, ptrdiff_t rowStep, std::vector<uint8_t> &spare)
{
    const int w = frame.width, h = frame.height;
    if (w % kWholeRun == 0) {
        uint8_t *dst[4] = {reinterpret_cast<uint8_t *>(top)};
        int stride[4] = {static_cast<int>(rowStep * 4)};
        sws_scale(sws, frame.data, frame.linesize, 0, h, dst, stride);
        return;
    }
    const int rowBytes = PaddedRowBytes(w);
    spare.resize(static_cast<size_t>(rowBytes) * h);
    uint8_t *dst[4] = {spare.data()};
    int stride[4] = {rowBytes};
    sws_scale(sws, frame.data, frame.linesize, 0, h, dst, stride);
    // Copies only the real pixels, row by row, since `rowStep` may be negative or differ from the
    // padded step.
    for (int y = 0; y < h; ++y)
        std::memcpy(top + y * rowStep, spare.data() + static_cast<size_t>(y) * rowBytes, static_cast<size_t>(w) * 4);
}

void ScaleFromBgraRows(SwsContext *sws, const uint32_t *top, ptrdiff_t rowStep, int w, int h, uint8_t *const planes[],
                       const int linesizes[], std::vector<uint8_t> &spare)
{
    if (w % kWholeRun == 0) {
        const uint8_t *src[4] = {reinterpret_cast<const uint8_t *>(top)};
        const int stride[4] = {static_cast<int>(rowStep * 4)};
        sws_scale(sws, src, stride, 0, h, planes, linesizes);
        return;
    }
    const int rowBytes = PaddedRowBytes(w);
    spare.resize(static_cast<size_t>(rowBytes) * h);
    // The padded rows must be filled before the scaler reads them.
    for (int y = 0; y < h; ++y)
        std::memcpy(spare.data() + static_cast<size_t>(y) * rowBytes, top + y * rowStep, static_cast<size_t>(w) * 4);
    const uint8_t *src[4] = {spare.data()};
    const int stride[4] = {rowBytes};
    sws_scale(sws, src, stride, 0, h, planes, linesizes);
}
