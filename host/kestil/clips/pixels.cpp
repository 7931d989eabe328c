/*
 * Converts pictures between FFmpeg frames, top row first, and packed 32-bit pixels with the last
 * row first. Both directions start at the last row in memory and step backwards, which flips the
 * picture without a second pass. Converters carries the scaling contexts from frame to frame.
 * FromBgra makes its converter on first use and does not compare it with later arguments, so one
 * Converters must stay with one size and one Target there; the FramePool must match them too.
 */
#include "host/kestil/clips/pixels.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/macros.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>
#include <new>
#include <string>

#include "host/kestil/clips/input.h"
#include "host/kestil/common/toolerror.h"
#include "host/kestil/pictures/bgrarows.h"

namespace clips {

// The YUVJ formats mean full range by themselves, whatever the frame's range field says.
bool FullRange(AVPixelFormat format, AVColorRange range)
{
    return range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P;
}

void ToBgra(const AVFrame &frame, uint32_t *pixels, Converters &c)
{
    const int w = frame.width, h = frame.height;
    const auto format = static_cast<AVPixelFormat>(frame.format);
    // The picture's top row is the last in memory.
    uint32_t *top = pixels + static_cast<ptrdiff_t>(h - 1) * w;
    if (format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_BGR0) {
        for (int y = 0; y < h; ++y) {
            uint32_t *row = top - static_cast<ptrdiff_t>(y) * w;
            // Copied row by row, since a frame's linesize may be larger than w × 4.
            std::memcpy(row, frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0], static_cast<size_t>(w) * 4);
            // The fourth byte of BGR0 has no defined value, so it is set to opaque.
            if (format == AV_PIX_FMT_BGR0)
                for (int x = 0; x < w; ++x)
                    row[x] |= 0xFF000000u;
        }
        return;
    }
    c.in = sws_getCachedContext(c.in, w, h, format, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!c.in)
        throw ToolError(std::string("cannot convert frames of ") + av_get_pix_fmt_name(format) + " to BGRA");
    if (c.inFormat != frame.format || c.inSpace != frame.colorspace || c.inRange != frame.color_range) {
        if (IsYuv(format))
            sws_setColorspaceDetails(c.in, sws_getCoefficients(frame.colorspace), FullRange(format, frame.color_range),
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        c.inFormat = frame.format;
        c.inSpace = frame.colorspace;
        c.inRange = frame.color_range;
    }
    ScaleIntoBgraRows(c.in, frame, top, -static_cast<ptrdiff_t>(w), c.spacious);
}

// Works out one buffer layout for all frames. For YUV420P at 100 × 50 the width is aligned to 128,
// the strides are 128, 64 and 64, the planes take 6400, 1600 and 1600 bytes, and they lie at
// offsets 0, 6400 and 8000 from the buffer's start.
FramePool::FramePool(AVPixelFormat format, int w, int h) : format_(format), w_(w), h_(h)
{
    constexpr int kAlign = 64;
    if (av_image_fill_linesizes(linesize_, format, FFALIGN(w, kAlign)) < 0)
        throw std::bad_alloc();
    ptrdiff_t steps[4];
    for (int i = 0; i < 4; ++i)
        steps[i] = linesize_[i] = FFALIGN(linesize_[i], kAlign);
    size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, format, h, steps) < 0)
        throw std::bad_alloc();
    for (int i = 0; i < 4; ++i) {
        offset_[i] = bytes_;
        bytes_ += FFALIGN(sizes[i], size_t{kAlign});
    }
    // The extra 64 bytes leave room after the last plane.
    pool_.reset(av_buffer_pool_init(bytes_ + kAlign, nullptr));
    if (!pool_)
        throw std::bad_alloc();
}

// The buffer returns to the pool when the last reference to it goes. A reused one may still hold
// an earlier picture, so the caller must write every pixel.
FramePtr FramePool::Get() const
{
    FramePtr f = NewFrame();
    f->format = format_;
    f->width = w_;
    f->height = h_;
    f->buf[0] = av_buffer_pool_get(pool_.get());
    if (!f->buf[0])
        throw std::bad_alloc();
    for (int i = 0; i < 4; ++i) {
        f->linesize[i] = linesize_[i];
        f->data[i] = linesize_[i] ? f->buf[0]->data + offset_[i] : nullptr;
    }
    f->extended_data = f->data;
    return f;
}

// Sets the colours the opposite way to ToBgra: full-range BGRA in, the target's matrix and range
// out. The caller owns the context and must check for null.
SwsContext *BgraToTarget(int w, int h, const Target &t)
{
    SwsContext *sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, t.format, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (sws && IsYuv(t.format))
        sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(t.space), t.fullRange,
                                 0, 1 << 16, 1 << 16);
    return sws;
}

const Yuv420FromBgra *OwnYuv420(int w, int h, const Target &t, Converters &c)
{
    if (t.format != AV_PIX_FMT_YUV420P)
        return nullptr;
    // The flag, not the pointer, records that Make was called, so a null answer is kept as well
    // and not asked for again on each frame.
    if (!c.yuv420Asked) {
        c.yuv420 = Yuv420FromBgra::Make(w, h, t.space, t.fullRange);
        c.yuv420Asked = true;
    }
    return c.yuv420.get();
}

FramePtr FromBgra(const uint32_t *pixels, int w, int h, const Target &t, const FramePool &pool, Converters &c)
{
    FramePtr f = pool.Get();
    // The picture's top row, and the step in bytes from one row of the picture to the next.
    const uint32_t *top = pixels + static_cast<ptrdiff_t>(h - 1) * w;
    const auto *bytes = reinterpret_cast<const uint8_t *>(top);
    const ptrdiff_t rowStep = -static_cast<ptrdiff_t>(w) * 4;
    switch (t.format) {
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_BGR0:
        for (int y = 0; y < h; ++y)
            std::memcpy(f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0], bytes + y * rowStep,
                        static_cast<size_t>(w) * 4);
        return f;
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_RGB24: {
        const int step = t.format == AV_PIX_FMT_RGBA ? 4 : 3;
        for (int y = 0; y < h; ++y) {
            const uint8_t *s = bytes + y * rowStep;
            uint8_t *d = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
            for (int x = 0; x < w; ++x, s += 4, d += step) {
                // BGRA lies in memory as blue, green, red, alpha, so the first and third bytes
                // change places; RGB24 drops the fourth.
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                if (step == 4)
                    d[3] = s[3];
            }
        }
        return f;
    }
    case AV_PIX_FMT_YUV420P:
        // Without a converter of its own for this size and colour space, the frame goes through
        // swscale below.
        if (const Yuv420FromBgra *own = OwnYuv420(w, h, t, c)) {
            own->Convert(bytes, rowStep, f->data, f->linesize);
            return f;
        }
        break;
    default:
        break;
    }
    if (!c.out) {
        c.out = BgraToTarget(w, h, t);
        if (!c.out)
            throw ToolError(std::string("cannot convert BGRA frames to ") + av_get_pix_fmt_name(t.format));
    }
    ScaleFromBgraRows(c.out, top, -static_cast<ptrdiff_t>(w), w, h, f->data, f->linesize, c.spacious);
    return f;
}

}  // namespace clips
