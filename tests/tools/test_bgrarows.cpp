// libswscale into and out of BGRA rows of exactly the picture's width: the bytes it makes into
// rows with room to spare, nothing written past the rows, nothing read past the frame.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/kestil/clips/pixels.h"
#include "host/kestil/pictures/bgrarows.h"

namespace {

// The widths met: runs of 8 and 16 and the widths between them, below one run and at 1080p's.
constexpr int kWidths[] = {2, 7, 8, 15, 16, 17, 18, 24, 33, 34, 40, 48, 66, 98, 1920};

// A decoded frame of `format` whose every byte, padding included, is set.
AVFrame *Decoded(AVPixelFormat format, int w, int h)
{
    AVFrame *frame = av_frame_alloc();
    frame->width = w;
    frame->height = h;
    frame->format = format;
    if (av_frame_get_buffer(frame, 64) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    for (int p = 0; p < 4 && frame->data[p]; ++p) {
        const int rows = p == 1 || p == 2 ? -(-h >> d->log2_chroma_h) : h;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < frame->linesize[p]; ++x)
                frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(x * 7 + y * 31 + p * 50);
    }
    return frame;
}

// Pages that end exactly where `bytes` do, with a page neither readable nor writable after.
class Fenced {
public:
    explicit Fenced(size_t bytes) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE)))
    {
        span_ = (bytes + page_ - 1) / page_ * page_ + page_;
        void *m = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t *>(m);
        if (base_ && mprotect(base_ + span_ - page_, page_, PROT_NONE) != 0) {
            munmap(base_, span_);
            base_ = nullptr;
        }
        data_ = base_ ? base_ + span_ - page_ - bytes : nullptr;
    }
    ~Fenced()
    {
        if (base_)
            munmap(base_, span_);
    }
    uint8_t *data() const { return data_; }

private:
    size_t page_, span_ = 0;
    uint8_t *base_ = nullptr, *data_ = nullptr;
};

// Decoded pictures into BGRA rows, top row first as a picture's are read: the formats whose
// conversions wrote past their rows or left pixels unwritten (4:2:0, 4:2:2, 4:1:1), at even
// and odd heights, which libswscale converts by different routes.
TEST(BgraRows, DecodedPixelsAtAnyWidthGetTheirOwnRowsAndNothingPast)
{
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV411P})
        for (int h : {2, 3, 18})
            for (int w : kWidths) {
                SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " " + std::to_string(w) + " x " +
                             std::to_string(h));
                AVFrame *frame = Decoded(format, w, h);
                ASSERT_TRUE(frame);
                SwsContext *sws = sws_getContext(w, h, format, w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                                 nullptr);
                ASSERT_TRUE(sws);
                // What it makes into rows padded far past their width.
                const int padded = w * 4 + 256;
                std::vector<uint8_t> want(static_cast<size_t>(padded) * h);
                uint8_t *wantRows[4] = {want.data()};
                const int wantStride[4] = {padded};
                sws_scale(sws, frame->data, frame->linesize, 0, h, wantRows, wantStride);

                const size_t guard = 64;
                std::vector<uint32_t> pixels(guard + static_cast<size_t>(w) * h + guard, 0xDEADBEEFu);
                std::vector<uint8_t> spare;
                ScaleIntoBgraRows(sws, *frame, pixels.data() + guard, w, spare);
                sws_freeContext(sws);
                av_frame_free(&frame);
                for (size_t i = 0; i < guard; ++i) {
                    ASSERT_EQ(pixels[i], 0xDEADBEEFu) << "written before the picture";
                    ASSERT_EQ(pixels[guard + static_cast<size_t>(w) * h + i], 0xDEADBEEFu) << "written past it";
                }
                for (int y = 0; y < h; ++y)
                    EXPECT_EQ(std::memcmp(pixels.data() + guard + static_cast<size_t>(y) * w,
                                          want.data() + static_cast<size_t>(y) * padded, static_cast<size_t>(w) * 4),
                              0)
                        << "row " << y;
            }
}

// A clip's BGRA frame (the picture's top row last in memory) into the encoder's formats through
// libswscale, the frame ending where its pages do: a read past it stops the test.
TEST(BgraRows, FramesIntoTheEncodersFormatsReadNothingPastThemselves)
{
    const int h = 6;
    for (AVPixelFormat format : {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P10LE})
        for (int w : kWidths) {
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " " + std::to_string(w) + " x " + std::to_string(h));
            const size_t bytes = static_cast<size_t>(w) * h * 4;
            const Fenced fenced(bytes);
            ASSERT_TRUE(fenced.data());
            auto *pixels = reinterpret_cast<uint32_t *>(fenced.data());
            for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
                pixels[i] = static_cast<uint32_t>(i * 2654435761u);
            const clips::Target target{format, AVCOL_SPC_BT709, false};
            const clips::FramePool pool(format, w, h);
            clips::Converters converters;
            const clips::FramePtr got = clips::FromBgra(pixels, w, h, target, pool, converters);

            // The same rows copied into rows with room to spare, top row first.
            const int padded = w * 4 + 256;
            std::vector<uint8_t> roomy(static_cast<size_t>(padded) * h);
            for (int y = 0; y < h; ++y)
                std::memcpy(roomy.data() + static_cast<size_t>(y) * padded, pixels + static_cast<size_t>(h - 1 - y) * w,
                            static_cast<size_t>(w) * 4);
            SwsContext *sws = clips::BgraToTarget(w, h, target);
            ASSERT_TRUE(sws);
            const clips::FramePtr want = pool.Get();
            const uint8_t *src[4] = {roomy.data()};
            const int stride[4] = {padded};
            sws_scale(sws, src, stride, 0, h, want->data, want->linesize);
            sws_freeContext(sws);
            const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
            for (int p = 0; p < 4 && want->data[p]; ++p) {
                const int rows = p == 1 || p == 2 ? -(-h >> d->log2_chroma_h) : h;
                for (int y = 0; y < rows; ++y)
                    ASSERT_EQ(std::memcmp(got->data[p] + y * got->linesize[p], want->data[p] + y * want->linesize[p],
                                          static_cast<size_t>(av_image_get_linesize(format, w, p))),
                              0)
                        << "plane " << p << " row " << y;
            }
        }
}

}  // namespace
