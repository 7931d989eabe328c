// A clip's BGRA frames into yuv420p: kestil's own converter gives libswscale's bytes, frame for
// frame, and leaves to libswscale what it does not do.
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/kestil/clips/pixels.h"
#include "host/kestil/clips/yuv420.h"
#include "host/kestil/pictures/bgrarows.h"

namespace {

using clips::Converters;
using clips::FramePool;
using clips::Target;

// A frame in the host's form (last row first) of noise, with flat patches and rows of only 0
// and 255 in each channel, so that sums, clamps and the frame's edges are all met.
std::vector<uint32_t> Frame(int w, int h, uint32_t seed)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint32_t p = seed;
            if (y % 7 == 3)
                p = ((seed >> 5) & 0x01010101u) * 255u;
            else if ((x / 8 + y / 5) % 5 == 0)
                p = 0xFF000000u | static_cast<uint32_t>(x / 8 * 0x10203 + y / 5 * 0x30201);
            pixels[static_cast<size_t>(y) * w + x] = p;
        }
    return pixels;
}

// What libswscale makes of the frame, as kestil converts where its own converter does not.
clips::FramePtr BySwscale(const std::vector<uint32_t> &pixels, int w, int h, AVColorSpace space, const FramePool &pool)
{
    clips::FramePtr f = pool.Get();
    SwsContext *sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr,
                                     nullptr);
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(space), 0, 0, 1 << 16,
                             1 << 16);
    std::vector<uint8_t> spare;
    ScaleFromBgraRows(sws, pixels.data() + static_cast<size_t>(h - 1) * w, -static_cast<ptrdiff_t>(w), w, h, f->data,
                      f->linesize, spare);
    sws_freeContext(sws);
    return f;
}

// The first byte that differs, as "plane P row R column C: A, not B", or "".
std::string FirstDifference(const AVFrame &got, const AVFrame &want, int w, int h)
{
    for (int p = 0; p < 3; ++p) {
        const int pw = p ? w / 2 : w, ph = p ? h / 2 : h;
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x) {
                const int a = got.data[p][y * got.linesize[p] + x], b = want.data[p][y * want.linesize[p] + x];
                if (a != b)
                    return "plane " + std::to_string(p) + " row " + std::to_string(y) + " column " + std::to_string(x) +
                           ": " + std::to_string(a) + ", not " + std::to_string(b);
            }
    }
    return "";
}

TEST(Yuv420, FramesGetLibswscalesOwnBytes)
{
    ASSERT_TRUE(__builtin_cpu_supports("avx2")) << "the converter works on processors with AVX2";
    struct Case {
        int w, h;
        AVColorSpace space;
    };
    const Case cases[] = {
        {16, 16, AVCOL_SPC_BT709},       {18, 20, AVCOL_SPC_BT709},          {66, 34, AVCOL_SPC_BT709},
        {1920, 1080, AVCOL_SPC_BT709},   {1922, 1082, AVCOL_SPC_BT709},      {3840, 2160, AVCOL_SPC_BT709},
        {640, 480, AVCOL_SPC_SMPTE170M}, {720, 576, AVCOL_SPC_BT470BG},      {1280, 720, AVCOL_SPC_UNSPECIFIED},
        {34, 18, AVCOL_SPC_SMPTE170M},   {1920, 1080, AVCOL_SPC_UNSPECIFIED}};
    uint32_t seed = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + ", colour space " + std::to_string(c.space));
        const FramePool pool(AV_PIX_FMT_YUV420P, c.w, c.h);
        Converters converters;
        for (int frame = 0; frame < 2; ++frame) {
            const std::vector<uint32_t> pixels = Frame(c.w, c.h, seed++);
            const clips::FramePtr got = clips::FromBgra(pixels.data(), c.w, c.h,
                                                        Target{AV_PIX_FMT_YUV420P, c.space, false}, pool, converters);
            ASSERT_TRUE(converters.yuv420) << "kestil's converter was not taken";
            EXPECT_EQ(FirstDifference(*got, *BySwscale(pixels, c.w, c.h, c.space, pool), c.w, c.h), "");
        }
    }
}

// Rows given band by band, as a clip's effect makes them, give the whole frame's bytes however
// they are split: one row at a time, bands of 16, bands that end on odd rows and on the rows
// that finish a chroma row, and the whole frame as one band.
TEST(Yuv420, RowsGivenInBandsGiveTheWholeFramesBytes)
{
    ASSERT_TRUE(__builtin_cpu_supports("avx2")) << "the converter works on processors with AVX2";
    const int w = 70, h = 38;
    const std::unique_ptr<clips::Yuv420FromBgra> converter = clips::Yuv420FromBgra::Make(w, h, AVCOL_SPC_BT709, false);
    ASSERT_TRUE(converter);
    const FramePool pool(AV_PIX_FMT_YUV420P, w, h);
    const std::vector<uint32_t> pixels = Frame(w, h, 77);
    // The picture's top row is the frame's last; each next picture row lies a row lower.
    const auto *top = reinterpret_cast<const uint8_t *>(pixels.data() + static_cast<size_t>(h - 1) * w);
    const ptrdiff_t rowStep = -w * 4;
    const clips::FramePtr whole = pool.Get();
    converter->Convert(top, rowStep, whole->data, whole->linesize);
    EXPECT_EQ(FirstDifference(*whole, *BySwscale(pixels, w, h, AVCOL_SPC_BT709, pool), w, h), "");
    const std::vector<std::vector<int>> splits = {
        {1}, {16}, {3, 1, 5, 2}, {2, 1, 1, 33, 1}, {h - 1, 1}, {h},
    };
    for (const std::vector<int> &split : splits) {
        SCOPED_TRACE(testing::PrintToString(split));
        const clips::FramePtr got = pool.Get();
        for (int p = 0; p < 3; ++p)
            std::fill_n(got->data[p], got->linesize[p] * (p ? h / 2 : h), uint8_t{0x5A});
        clips::Yuv420FromBgra::Frame converting(*converter, got->data, got->linesize);
        // A band's rows copied out first and spoiled after, as a band of the thread's own would be.
        std::vector<uint32_t> band;
        for (int first = 0, i = 0; first < h; ++i) {
            const int end = std::min(h, first + split[i % split.size()]);
            band.assign(static_cast<size_t>(end - first) * w, 0);
            for (int r = first; r < end; ++r)
                std::memcpy(band.data() + static_cast<size_t>(r - first) * w, top + r * rowStep, w * 4u);
            converting.Rows(reinterpret_cast<const uint8_t *>(band.data()), w * 4, first, end);
            std::fill(band.begin(), band.end(), 0xFFFFFFFFu);
            first = end;
        }
        EXPECT_EQ(FirstDifference(*got, *whole, w, h), "");
    }
}

// A decoded frame into BGRA, the other way: every pixel libswscale's conversion into rows with
// room to spare gives, the picture's top row last in memory, and nothing written past the
// frame, at widths of whole runs of 8 or 16 pixels and between them (libswscale writes whole
// runs whatever the width).
TEST(Yuv420, DecodedFramesIntoBgraAtAnyWidthTouchNothingPastTheirRows)
{
    const int h = 6;
    for (int w : {2, 7, 8, 15, 16, 17, 24, 33, 34, 40, 48, 66, 98, 1920}) {
        SCOPED_TRACE(w);
        AVFrame *frame = av_frame_alloc();
        ASSERT_TRUE(frame);
        frame->width = w;
        frame->height = h;
        frame->format = AV_PIX_FMT_YUV420P;
        ASSERT_EQ(av_frame_get_buffer(frame, 64), 0);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < (p ? h / 2 : h); ++y)
                for (int x = 0; x < frame->linesize[p]; ++x)
                    frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(x * 7 + y * 31 + p * 50);
        // What libswscale makes of it in rows padded far past their width, top row first.
        SwsContext *sws = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr,
                                         nullptr, nullptr);
        sws_setColorspaceDetails(sws, sws_getCoefficients(AVCOL_SPC_UNSPECIFIED), 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        const int padded = w * 4 + 256;
        std::vector<uint8_t> want(static_cast<size_t>(padded) * h);
        uint8_t *wantRows[4] = {want.data()};
        const int wantStride[4] = {padded};
        sws_scale(sws, frame->data, frame->linesize, 0, h, wantRows, wantStride);
        sws_freeContext(sws);

        // The frame's pixels between guards.
        const size_t guard = 64;
        std::vector<uint32_t> pixels(guard + static_cast<size_t>(w) * h + guard, 0xDEADBEEFu);
        Converters converters;
        clips::ToBgra(*frame, pixels.data() + guard, converters);
        for (size_t i = 0; i < guard; ++i) {
            ASSERT_EQ(pixels[i], 0xDEADBEEFu) << "written before the frame";
            ASSERT_EQ(pixels[guard + static_cast<size_t>(w) * h + i], 0xDEADBEEFu) << "written past the frame";
        }
        for (int y = 0; y < h; ++y)
            EXPECT_EQ(std::memcmp(pixels.data() + guard + static_cast<size_t>(h - 1 - y) * w,
                                  want.data() + static_cast<size_t>(y) * padded, static_cast<size_t>(w) * 4),
                      0)
                << "picture row " << y;
        av_frame_free(&frame);
    }
}

TEST(Yuv420, WhatItDoesNotDoIsLeftToLibswscale)
{
    struct Case {
        int w, h;
        AVColorSpace space;
        bool fullRange;
    } const cases[] = {
        {1921, 1080, AVCOL_SPC_BT709, false},  // odd width
        {1920, 1081, AVCOL_SPC_BT709, false},  // odd height
        {14, 64, AVCOL_SPC_BT709, false},      // too narrow
        {64, 14, AVCOL_SPC_BT709, false},      // too low
        {1920, 1080, AVCOL_SPC_BT709, true},   // full range
        {1920, 1080, AVCOL_SPC_BT2020_NCL, false}, {1920, 1080, AVCOL_SPC_SMPTE240M, false},
        {1920, 1080, AVCOL_SPC_FCC, false},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(clips::Yuv420FromBgra::Make(c.w, c.h, c.space, c.fullRange))
            << c.w << " x " << c.h << ", colour space " << c.space << (c.fullRange ? ", full range" : "");
}

}  // namespace
