// The emboss effect: worked frames for the three methods, single pixels shaded from their two
// neighbours, the parts of a frame that stay copies, and the built plug-in on real records.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/effects.h"
#include "engine/emboss_paths.h"
#include "tests/support/testframe.h"

namespace {

using Pixel = std::array<unsigned char, 4>;

uint32_t Pack(const Pixel &p)
{
    uint32_t v;
    std::memcpy(&v, p.data(), 4);
    return v;
}

Pixel Unpack(uint32_t v)
{
    Pixel p;
    std::memcpy(p.data(), &v, 4);
    return p;
}

std::string Show(const Pixel &p)
{
    return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", " +
           std::to_string(p[3]) + ")";
}

// Source pixels from a varied but fixed pattern of bytes.
void FillVaried(TestRecord &t, uint32_t seed)
{
    uint32_t x = seed * 2654435761u + 12345u;
    for (uint32_t &p : t.src) {
        x = x * 1664525u + 1013904223u;
        p = x;
    }
}

// The worked 3 × 2 frame. Row 0 first; row 1 is the next row in memory.
const Pixel kWorkedSource[6] = {
    {48, 32, 16, 255}, {96, 80, 64, 255},    {144, 128, 112, 255},
    {0, 0, 0, 255},    {255, 255, 255, 255}, {128, 128, 128, 255},
};

struct WorkedCase {
    const char *label;
    bool nullHandle;
    unsigned char method;
    Pixel first, second;  // the results at (0, 0) and (1, 0); every other pixel stays the source's
};

const WorkedCase kWorked[] = {
    {"Emboss", false, Emboss, {41, 41, 41, 255}, {25, 25, 25, 255}},
    {"RayBall", false, RayBall, {76, 113, 188, 255}, {255, 182, 110, 255}},
    {"Bump", false, Bump, {23, 15, 8, 255}, {32, 27, 21, 255}},
    {"method 5", false, 5, kWorkedSource[0], kWorkedSource[1]},
    {"null handle", true, 0, {41, 41, 41, 255}, {25, 25, 25, 255}},
};

void LoadWorked(TestRecord &t, const WorkedCase &c, size_t spare)
{
    for (size_t i = 0; i < 6; ++i)
        t.src[i] = Pack(kWorkedSource[i]);
    if (!c.nullHandle)
        t.SetParams({200, 50, 127, c.method}, spare);
}

void ExpectWorked(const TestRecord &t, const WorkedCase &c)
{
    EXPECT_EQ(Show(Unpack(t.dst[0])), Show(c.first));
    EXPECT_EQ(Show(Unpack(t.dst[1])), Show(c.second));
    for (size_t i = 2; i < 6; ++i)
        EXPECT_EQ(Show(Unpack(t.dst[i])), Show(kWorkedSource[i])) << "pixel " << i;
}

TEST(Emboss, WorkedFrame3x2)
{
    for (const WorkedCase &c : kWorked) {
        SCOPED_TRACE(c.label);
        TestRecord t(3, 2);
        LoadWorked(t, c, 0);
        RenderRecord(kEmboss, t.record());
        ExpectWorked(t, c);
    }
}

// One shaded pixel P = (0, 0) of a 2 × 2 frame, from its right-hand neighbour R = (1, 0) and the
// pixel D = (0, 1) of the next row. Byte 3 of P is 9 and must stay 9.
struct PixelCase {
    const char *label;
    std::array<unsigned char, 4> params;
    Pixel p, r, d, expected;
};

const PixelCase kPixels[] = {
    // Flat area: no slope, t = 0.9, t⁴ = 0.6561.
    {"flat, Emboss", {200, 50, 127, Emboss}, {100, 178, 179, 9}, {100, 178, 179, 0}, {100, 178, 179, 0}, {156, 156, 156, 9}},
    {"flat, RayBall", {200, 50, 127, RayBall}, {100, 178, 179, 9}, {100, 178, 179, 0}, {100, 178, 179, 0}, {156, 156, 156, 9}},
    {"flat, Bump", {200, 50, 127, Bump}, {100, 178, 179, 9}, {100, 178, 179, 0}, {100, 178, 179, 0}, {143, 254, 255, 9}},
    {"flat, Bump keeps 0", {200, 50, 127, Bump}, {0, 255, 1, 9}, {0, 255, 1, 0}, {0, 255, 1, 0}, {0, 255, 1, 9}},
    {"flat, Sensitivy 0", {200, 50, 0, Emboss}, {77, 77, 77, 9}, {77, 77, 77, 1}, {77, 77, 77, 2}, {156, 156, 156, 9}},
    // Only the grey sum counts for Emboss and Bump: equal sums are flat.
    {"equal sums, Emboss", {200, 50, 127, Emboss}, {10, 20, 30, 9}, {30, 20, 10, 0}, {0, 60, 0, 0}, {156, 156, 156, 9}},
    // Slope sum exactly zero: q becomes 1, t = Lx − 0.9.
    {"q = 0, RayBall byte 0", {200, 50, 127, RayBall}, {0, 50, 50, 9}, {127, 50, 50, 0}, {0, 50, 50, 0}, {30, 156, 156, 9}},
    {"q = 0, RayBall byte 2", {200, 50, 127, RayBall}, {60, 60, 0, 9}, {60, 60, 127, 0}, {60, 60, 0, 0}, {156, 156, 30, 9}},
    {"q = 0, Emboss", {200, 50, 127, Emboss}, {0, 0, 0, 9}, {127, 0, 0, 0}, {0, 0, 0, 0}, {30, 30, 30, 9}},
    // Each quotient is formed on its own: 5/3 − 1/3 and 0/3 − 1/3 leave q = 2⁻⁵² rather than 0,
    // and the huge lighting term saturates at 255.
    {"quotients apart, RayBall", {200, 50, 3, RayBall}, {1, 40, 40, 9}, {5, 40, 40, 0}, {0, 40, 40, 0}, {255, 156, 156, 9}},
    // The same step along the row and down the column: the light weighs the two differences
    // apart (gx by Lx, gy by Ly), so the two are lit differently.
    {"row step", {200, 50, 127, Emboss}, {0, 0, 0, 9}, {10, 0, 0, 0}, {0, 0, 0, 0}, {177, 177, 177, 9}},
    {"column step", {200, 50, 127, Emboss}, {0, 0, 0, 9}, {0, 0, 0, 0}, {10, 0, 0, 0}, {207, 207, 207, 9}},
    // "Sensitivy" 0 divides by 0.01, not by 1: a step of one is lit as a step of 100.
    {"Sensitivy 0, row step of 1", {200, 50, 0, Emboss}, {0, 0, 0, 9}, {1, 0, 0, 0}, {0, 0, 0, 0}, {37, 37, 37, 9}},
    {"Sensitivy 1, row step of 1", {200, 50, 1, Emboss}, {0, 0, 0, 9}, {1, 0, 0, 0}, {0, 0, 0, 0}, {30, 30, 30, 9}},
    // "Light" 0 leaves the ambient term alone: "Ambient" / 2, or / 50 as Bump's factor.
    {"Light 0, Emboss", {0, 255, 127, Emboss}, {3, 200, 90, 9}, {250, 1, 7, 0}, {0, 0, 0, 0}, {127, 127, 127, 9}},
    {"Light 0, RayBall", {0, 255, 127, RayBall}, {3, 200, 90, 9}, {250, 1, 7, 0}, {0, 0, 0, 0}, {127, 127, 127, 9}},
    {"Light 0, Ambient 1", {0, 1, 127, RayBall}, {3, 200, 90, 9}, {250, 1, 7, 0}, {0, 0, 0, 0}, {0, 0, 0, 9}},
    {"Light 39, Ambient 49, Bump", {39, 49, 127, Bump}, {3, 200, 90, 9}, {250, 1, 7, 0}, {0, 0, 0, 0}, {0, 0, 0, 9}},
    {"Light 0, Ambient 50, Bump", {0, 50, 127, Bump}, {100, 101, 255, 9}, {0, 0, 0, 0}, {7, 7, 7, 7}, {33, 34, 85, 9}},
};

TEST(Emboss, ShadesAPixelFromItsTwoNeighbours)
{
    const Pixel other{9, 8, 7, 6};
    for (const PixelCase &c : kPixels) {
        SCOPED_TRACE(c.label);
        TestRecord t(2, 2);
        t.src = {Pack(c.p), Pack(c.r), Pack(c.d), Pack(other)};
        t.srcDesc.pixels = t.src.data();
        t.SetParams({c.params[0], c.params[1], c.params[2], c.params[3]});
        RenderRecord(kEmboss, t.record());
        EXPECT_EQ(Show(Unpack(t.dst[0])), Show(c.expected));
        EXPECT_EQ(t.dst[1], t.src[1]);
        EXPECT_EQ(t.dst[2], t.src[2]);
        EXPECT_EQ(t.dst[3], t.src[3]);
    }
}

const std::array<unsigned char, 4> kParamSets[] = {
    {200, 50, 127, Emboss}, {200, 50, 127, RayBall}, {200, 50, 127, Bump},  {255, 0, 0, Emboss},
    {255, 255, 0, RayBall}, {255, 255, 1, Bump},     {13, 7, 255, RayBall}, {90, 140, 40, Bump},
};

TEST(Emboss, EveryPixelIsShadedFromItsOwnSourceNeighbours)
{
    // Shading in place must not see a neighbour that is already shaded: every pixel of a larger
    // frame equals the shaded corner of the 2 × 2 frame made of it and its two neighbours.
    for (const auto &params : kParamSets) {
        SCOPED_TRACE(std::to_string(params[0]) + " " + std::to_string(params[1]) + " " + std::to_string(params[2]) +
                     " method " + std::to_string(params[3]));
        TestRecord t(13, 9);
        FillVaried(t, params[0] + params[3]);
        t.SetParams({params[0], params[1], params[2], params[3]});
        RenderRecord(kEmboss, t.record());
        for (int32_t y = 0; y + 1 < t.height; ++y)
            for (int32_t x = 0; x + 1 < t.width; ++x) {
                TestRecord corner(2, 2);
                corner.src = {t.SourceAt(x, y), t.SourceAt(x + 1, y), t.SourceAt(x, y + 1), 0};
                corner.srcDesc.pixels = corner.src.data();
                corner.SetParams({params[0], params[1], params[2], params[3]});
                RenderRecord(kEmboss, corner.record());
                ASSERT_EQ(t.At(x, y), corner.dst[0]) << x << ',' << y;
            }
    }
}

TEST(Emboss, ZeroSlopeSumAnywhereInARow)
{
    // Pixels are shaded several at a time along a row; a slope sum of exactly zero must be
    // taken as 1 wherever in the row it falls. Byte 0 alternates 0 and 127 along row 0 over a
    // zero row: with "Sensitivy" 127 every pixel holding 0 has gx = 1, gy = 0, q = 0, and
    // RayBall writes 30 there.
    TestRecord t(21, 2);
    for (int32_t x = 0; x < 21; ++x) {
        t.src[x] = (x % 2) ? 0xFF00007Fu : 0xFF000000u;
        t.src[21 + x] = 0xFF000000u;
    }
    t.SetParams({200, 50, 127, RayBall});
    RenderRecord(kEmboss, t.record());
    for (int32_t x = 0; x + 1 < 21; x += 2)
        EXPECT_EQ(Unpack(t.At(x, 0))[0], 30) << x;
}

TEST(Emboss, AlphaLastColumnAndLastRowStayCopies)
{
    for (const auto &params : kParamSets) {
        TestRecord t(11, 7);
        FillVaried(t, 7u * params[2] + params[3]);
        t.SetParams({params[0], params[1], params[2], params[3]});
        RenderRecord(kEmboss, t.record());
        bool shadedChanged = false;
        for (int32_t y = 0; y < t.height; ++y)
            for (int32_t x = 0; x < t.width; ++x) {
                const Pixel out = Unpack(t.At(x, y)), in = Unpack(t.SourceAt(x, y));
                ASSERT_EQ(out[3], in[3]) << x << ',' << y;
                if (x == t.width - 1 || y == t.height - 1)
                    ASSERT_EQ(t.At(x, y), t.SourceAt(x, y)) << x << ',' << y;
                else
                    shadedChanged = shadedChanged || out != in;
            }
        EXPECT_TRUE(shadedChanged) << "method " << int(params[3]);
    }
}

TEST(Emboss, LightZeroGivesTheAmbientTermEverywhere)
{
    struct Case {
        std::array<unsigned char, 4> params;
        unsigned char value;
    };
    for (Case c : {Case{{0, 255, 127, Emboss}, 127}, Case{{0, 255, 0, RayBall}, 127}, Case{{0, 101, 9, Emboss}, 50},
                   Case{{39, 49, 127, Bump}, 0}, Case{{0, 0, 0, Bump}, 0}}) {
        TestRecord t(17, 12);
        FillVaried(t, c.params[1] + c.params[3]);
        t.SetParams({c.params[0], c.params[1], c.params[2], c.params[3]});
        RenderRecord(kEmboss, t.record());
        for (int32_t y = 0; y + 1 < t.height; ++y)
            for (int32_t x = 0; x + 1 < t.width; ++x) {
                const Pixel out = Unpack(t.At(x, y));
                ASSERT_EQ(Show(out), Show({c.value, c.value, c.value, Unpack(t.SourceAt(x, y))[3]}))
                    << x << ',' << y << " method " << int(c.params[3]);
            }
    }
}

TEST(Emboss, PlainCopyWithoutShading)
{
    // A method byte of 3 or more, or a frame of one column or one row.
    struct Case {
        int32_t w, h;
        unsigned char method;
    };
    for (Case c : {Case{9, 6, 3}, Case{9, 6, 5}, Case{9, 6, 255}, Case{1, 1, Emboss}, Case{1, 7, Emboss},
                   Case{1, 7, RayBall}, Case{1, 7, Bump}, Case{8, 1, Emboss}, Case{8, 1, RayBall}, Case{8, 1, Bump}}) {
        TestRecord t(c.w, c.h);
        FillVaried(t, c.method + c.w);
        t.SetParams({200, 50, 127, c.method});
        RenderRecord(kEmboss, t.record());
        EXPECT_EQ(t.dst, t.src) << c.w << 'x' << c.h << " method " << int(c.method);
    }
    for (auto [w, h] : {std::pair{1, 5}, std::pair{5, 1}}) {
        TestRecord t(w, h);
        FillVaried(t, 3);
        RenderRecord(kEmboss, t.record());
        EXPECT_EQ(t.dst, t.src) << w << 'x' << h << " null handle";
    }
}

TEST(Emboss, NullHandleRendersTheDefaults)
{
    TestRecord withNull(40, 30), withDefaults(40, 30);
    FillVaried(withNull, 1);
    FillVaried(withDefaults, 1);
    withDefaults.SetParams({200, 50, 127, 0});
    RenderRecord(kEmboss, withNull.record());
    RenderRecord(kEmboss, withDefaults.record());
    EXPECT_EQ(withNull.rec.paramHandle, nullptr);
    EXPECT_EQ(withNull.dst, withDefaults.dst);
    EXPECT_NE(withNull.dst, withNull.src);
}

TEST(Emboss, EmptyFrameIsLeftAlone)
{
    // Bounds with no pixels (right ≤ left or bottom ≤ top): nothing is read or written.
    for (auto [w, h] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-3, 4}, std::pair{4, -2}}) {
        TestRecord t(1, 1);
        t.dstDesc.right = t.dstDesc.left + w;
        t.dstDesc.bottom = t.dstDesc.top + h;
        const std::vector<uint32_t> before = t.dst;
        t.SetParams({200, 50, 127, Emboss});
        RenderRecord(kEmboss, t.record());
        EXPECT_EQ(t.dst, before) << w << 'x' << h;
    }
}

// Emboss by bands of rows, for tools that split a frame over threads: any split gives the
// whole frame's bytes, on packed frames and on top-down rows with gaps between them.
TEST(EmbossRows, AnySplitIntoBandsGivesTheWholeFrame)
{
    const int32_t w = 37, h = 23;
    for (const auto &params : kParamSets) {
        SCOPED_TRACE("method " + std::to_string(params[3]) + " light " + std::to_string(params[0]));
        TestRecord whole(w, h);
        FillVaried(whole, params[1] + 3u * params[3]);
        whole.SetParams({params[0], params[1], params[2], params[3]});
        RenderRecord(kEmboss, whole.record());
        const std::vector<std::vector<int32_t>> splits = {
            {0, 1, h}, {0, h - 1, h}, {0, 5, 6, 17, h}, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, h}};
        for (const std::vector<int32_t> &cuts : splits) {
            // Bands given in reverse order: they do not depend on each other.
            std::vector<uint32_t> dst(whole.dst.size(), 0xA5A5A5A5u);
            const FrameView view = PackedFrames(whole.src.data(), dst.data(), w, h);
            for (size_t k = cuts.size() - 1; k > 0; --k)
                EmbossReliefRows(view, whole.block.data(), cuts[k - 1], cuts[k]);
            EXPECT_EQ(dst, whole.dst) << cuts.size() - 1 << " bands";
        }
        // Top-down rows with gaps, a band at a time.
        const ptrdiff_t stride = w + 2;
        std::vector<uint32_t> src(static_cast<size_t>(stride * h), 0x11111111u), dst(src.size(), 0x22222222u);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                src[static_cast<size_t>((h - 1 - y) * stride + x)] = whole.SourceAt(x, y);
        const FrameView view = TopDownPictures(src.data(), stride, dst.data(), stride, w, h);
        for (int32_t y0 = 0; y0 < h; y0 += 4)
            EmbossReliefRows(view, whole.block.data(), y0, y0 + 4);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < stride; ++x) {
                const uint32_t got = dst[static_cast<size_t>((h - 1 - y) * stride + x)];
                EXPECT_EQ(got, x < w ? whole.At(x, y) : 0x22222222u) << x << "," << y;
            }
        }
    }
}

TEST(EmbossRows, InPlaceBandsInOrderGiveTheWholeFrame)
{
    // A frame that is its own source, as frei0r hosts may hand one, shaded band after band.
    const int32_t w = 29, h = 17;
    for (const auto &params : kParamSets) {
        TestRecord whole(w, h);
        FillVaried(whole, params[2] + params[3]);
        whole.SetParams({params[0], params[1], params[2], params[3]});
        RenderRecord(kEmboss, whole.record());
        std::vector<uint32_t> frame = whole.src;
        const FrameView view = PackedFrames(frame.data(), frame.data(), w, h);
        for (int32_t y0 = 0; y0 < h; y0 += 5)
            EmbossReliefRows(view, whole.block.data(), y0, y0 + 5);
        EXPECT_EQ(frame, whole.dst) << "method " << int(params[3]);
    }
}

TEST(EmbossRows, BandsOutsideTheFrameAreCutToIt)
{
    TestRecord whole(8, 6);
    FillVaried(whole, 9);
    whole.SetParams({200, 50, 127, RayBall});
    RenderRecord(kEmboss, whole.record());
    std::vector<uint32_t> dst(whole.dst.size(), 0);
    const FrameView view = PackedFrames(whole.src.data(), dst.data(), 8, 6);
    EmbossReliefRows(view, whole.block.data(), -4, 3);
    EmbossReliefRows(view, whole.block.data(), 3, 60);
    EmbossReliefRows(view, whole.block.data(), 5, 2);  // empty
    EXPECT_EQ(dst, whole.dst);
}

// The built plug-in, loaded from bin/ and called through xFilter as the host calls it.
class EmbossPlugin : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin_.loaded()) << plugin_.error(); }
    const Plugin &plugin() const { return plugin_; }

private:
    Plugin plugin_{"emboss"};
};

TEST_F(EmbossPlugin, WorkedFrameWithAnEightByteBlock)
{
    for (const WorkedCase &c : kWorked) {
        SCOPED_TRACE(c.label);
        TestRecord t(3, 2);
        LoadWorked(t, c, 4);  // the dialog's 8 bytes: bytes 4 to 7 hold 0xA5
        const std::vector<unsigned char> block = t.block;
        EXPECT_EQ(plugin()(SelectorExecute, t.record()), 0);
        ExpectWorked(t, c);
        EXPECT_EQ(t.block, block);  // no byte of the block is written, bytes 4 to 7 included
        if (c.nullHandle)
            EXPECT_EQ(t.rec.paramHandle, nullptr);
        else
            EXPECT_EQ(t.rec.paramHandle, t.givenHandle());
    }
}

}  // namespace

// The shading's paths. The plain path is the reference; SSE2, AVX2 and AVX-512 (where this
// build and processor have them) must give its frames byte for byte, whatever the frame.
namespace {

using emboss_paths::Path;

std::vector<Path> VectorPaths()
{
    std::vector<Path> paths;
    for (Path p : emboss_paths::kAllPaths)
        if (p != Path::Plain && emboss_paths::Available(p))
            paths.push_back(p);
    return paths;
}

// Each available vector path against the plain one on the same source, out of place, in place
// and on top-down rows with gaps; a band split is thrown in so that first rows other than 0
// are covered too. "RayBall" is shaded (kNever) or goes through its table (kAlways, on the
// paths that have one).
void ExpectPathsAgree(const std::vector<uint32_t> &source, int32_t w, int32_t h, const std::array<uint8_t, 4> &b,
                      const std::string &what, RayTableUse tables = RayTableUse::kNever)
{
    std::vector<uint32_t> want(source.size(), 0x5A5A5A5Au);
    EmbossReliefRowsWith(Path::Plain, PackedFrames(source.data(), want.data(), w, h), b.data(), 0, h);
    for (Path p : VectorPaths()) {
        if (tables == RayTableUse::kAlways && !emboss_paths::HasRayTablePath(p))
            continue;
        SCOPED_TRACE(std::string(emboss_paths::PathName(p)) + ", " + what);
        std::vector<uint32_t> got(source.size(), 0xA5A5A5A5u);
        const FrameView view = PackedFrames(source.data(), got.data(), w, h);
        const int32_t cut = h / 3;
        EmbossReliefRowsWith(p, view, b.data(), cut, h, tables);
        EmbossReliefRowsWith(p, view, b.data(), 0, cut, tables);
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "out of place, pixel " << i % w << ',' << i / w;

        std::vector<uint32_t> frame = source;
        EmbossReliefRowsWith(p, PackedFrames(frame.data(), frame.data(), w, h), b.data(), 0, h, tables);
        ASSERT_EQ(frame, want) << "in place";

        const ptrdiff_t stride = w + 3;
        std::vector<uint32_t> src(static_cast<size_t>(stride * h), 0x11111111u), dst(src.size(), 0x22222222u);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                src[static_cast<size_t>((h - 1 - y) * stride + x)] = source[static_cast<size_t>(y * w + x)];
        EmbossReliefRowsWith(p, TopDownPictures(src.data(), stride, dst.data(), stride, w, h), b.data(), 0, h, tables);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < stride; ++x)
                ASSERT_EQ(dst[static_cast<size_t>((h - 1 - y) * stride + x)],
                          x < w ? want[static_cast<size_t>(y * w + x)] : 0x22222222u)
                    << "top-down rows, " << x << ',' << y;
    }
}

uint32_t Next(uint32_t &seed)
{
    seed = seed * 1664525u + 1013904223u;
    return seed;
}

// A picture of areas of one colour, as drawn pictures and test cards have: runs of 1 to 24
// pixels in a few colours, each row repeating the one before (but for a pixel here and there)
// or laid out anew, alpha random throughout.
std::vector<uint32_t> FlatAreas(int32_t w, int32_t h, uint32_t &seed)
{
    uint32_t palette[5];
    for (uint32_t &c : palette)
        c = Next(seed) & 0x00FFFFFFu;
    std::vector<uint32_t> source(static_cast<size_t>(w * h));
    for (int32_t y = 0; y < h; ++y) {
        const bool repeat = y > 0 && Next(seed) % 5 < 3;
        uint32_t colour = 0;
        int32_t left = 0;
        for (int32_t x = 0; x < w; ++x) {
            if (left == 0) {
                colour = palette[Next(seed) % 5];
                left = 1 + static_cast<int32_t>(Next(seed) % 24);
            }
            --left;
            const size_t i = static_cast<size_t>(y * w + x);
            const bool kept = repeat && Next(seed) % 10 != 0;
            const uint32_t rgb = kept ? source[i - static_cast<size_t>(w)] & 0x00FFFFFFu : colour;
            source[i] = rgb | (Next(seed) & 0xFF000000u);
        }
    }
    return source;
}

}  // namespace

TEST(EmbossPaths, TheVectorPathsAreThereToTest)
{
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_TRUE(emboss_paths::Available(Path::Sse2));
    EXPECT_TRUE(emboss_paths::Available(Path::Avx2)) << "this machine has no AVX2: the AVX2 path goes untested";
    if (!emboss_paths::Available(Path::Avx512))
        GTEST_SKIP() << "this processor has no AVX-512: that path is not tested here";
    EXPECT_EQ(emboss_paths::Best(), Path::Avx512);
#else
    GTEST_SKIP() << "no x86 vector paths on this target";
#endif
}

TEST(EmbossPaths, RandomFramesOfEveryWidth)
{
    // Widths around the vector steps (2, 4, 8 pixels), a stretch's 2048 columns and beyond.
    const int32_t widths[] = {2, 3, 4, 5, 8, 9, 10, 16, 17, 33, 511, 512, 513, 1030, 2048, 2049, 2050, 2051, 4100};
    const std::array<uint8_t, 4> params[] = {
        {200, 50, 127, Emboss}, {200, 50, 127, RayBall}, {200, 50, 127, Bump}, {200, 50, 127, 3},
        {255, 255, 0, Emboss},  {255, 255, 0, RayBall},  {255, 255, 0, Bump},  {1, 1, 1, RayBall},
        {40, 50, 255, Bump},    {0, 0, 2, Emboss},
    };
    uint32_t seed = 77;
    for (int32_t w : widths) {
        const int32_t h = w > 600 ? 3 : 5;
        std::vector<uint32_t> source(static_cast<size_t>(w * h));
        for (uint32_t &p : source)
            p = Next(seed);
        for (const auto &b : params)
            ExpectPathsAgree(source, w, h, b,
                             std::to_string(w) + "x" + std::to_string(h) + " bytes " + std::to_string(b[0]) + " " +
                                 std::to_string(b[1]) + " " + std::to_string(b[2]) + " method " + std::to_string(b[3]));
    }
}

TEST(EmbossPaths, ExtremeBytesAndSettingsForEveryMethod)
{
    // Sources drawn from the bytes at the ends and the middle, under every setting at its ends
    // and at the steps of Bump's divisions: one in random mixes and short runs, so that flat
    // slopes, slope sums of exactly zero, saturation and the smallest steps all fall in every
    // lane; one in flat blocks broken by single pixels, so that steps with every slope flat,
    // or every pixel below the same, meet steps with only some.
    const uint8_t edge[] = {0, 1, 2, 3, 126, 127, 128, 129, 253, 254, 255};
    const uint8_t lights[] = {0, 1, 39, 40, 200, 255}, ambients[] = {0, 1, 49, 50, 254, 255};
    const uint8_t sensitivities[] = {0, 1, 2, 3, 127, 128, 254, 255};
    const int32_t w = 41, h = 6;
    uint32_t seed = 4242;
    const auto edgePixel = [&] {
        uint32_t p = 0;
        for (int c = 0; c < 4; ++c)
            p |= uint32_t{edge[Next(seed) % sizeof edge]} << (8 * c);
        return p;
    };
    std::vector<uint32_t> mixed(static_cast<size_t>(w * h)), blocks(mixed.size());
    for (size_t i = 0; i < mixed.size(); ++i) {
        uint32_t p = edgePixel();
        // Every fourth pixel repeats its left neighbour, every seventh the one above.
        if (i % 4 == 3)
            p = mixed[i - 1];
        if (i % 7 == 6 && i >= static_cast<size_t>(w))
            p = mixed[i - w];
        mixed[i] = p;
    }
    std::vector<uint32_t> blockColour(4);
    for (uint32_t &c : blockColour)
        c = edgePixel();
    // Down the rows the blocks change in one colour byte at a time: rows 1 to 2 in byte 2, 3 to
    // 4 in byte 0, 4 to 5 in byte 1; rows 0 to 1 and 2 to 3 are the same.
    const uint32_t rowChange[h] = {0, 0, 1u << 16, 1u << 16, (1u << 16) | 1u, (1u << 16) | 1u | (1u << 8)};
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Blocks of 13 columns; alpha varies, which must not break a flat step.
            uint32_t p = ((blockColour[static_cast<size_t>((x / 13) % 4)] ^ rowChange[y]) & 0x00FFFFFFu) |
                         (static_cast<uint32_t>(x * 37 + y) << 24);
            if ((x * 7 + y * 3) % 29 == 0)
                p = edgePixel();
            blocks[static_cast<size_t>(y * w + x)] = p;
        }
    for (const auto *source : {&mixed, &blocks})
        for (uint8_t method : {Emboss, RayBall, Bump})
            for (uint8_t s : sensitivities)
                for (uint8_t light : lights)
                    for (uint8_t ambient : ambients)
                        ExpectPathsAgree(*source, w, h, {light, ambient, s, method},
                                         std::string(source == &mixed ? "mixed" : "blocks") + ", light " +
                                             std::to_string(light) + " ambient " + std::to_string(ambient) + " s " +
                                             std::to_string(s) + " method " + std::to_string(method));
}

TEST(EmbossPaths, QuotientsAreTheDivisionsForEverySensitivity)
{
    // Every lit value (0 to 765) over every Sensitivy byte, on every path, bit for bit what the
    // division gives: the paths with fused multiply-adds form these quotients from 1/s. The
    // values fill 768 lanes, a whole number of steps on every path, so none is left to the
    // table the last pixels of a row use.
    std::vector<uint32_t> values(768);
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = static_cast<uint32_t>(k % emboss_paths::kSums);
    std::vector<double> got(values.size());
    for (int s = 0; s < 256; ++s) {
        const uint8_t b[4] = {200, 50, static_cast<uint8_t>(s), RayBall};
        const emboss_paths::Job job = emboss_paths::JobFor(b);
        for (Path p : emboss_paths::kAllPaths) {
            if (!emboss_paths::Available(p))
                continue;
            emboss_paths::QuotientsWith(p, job, values.data(), got.data(), values.size());
            for (size_t k = 0; k < values.size(); ++k) {
                const double want = values[k] / job.sensitivity;
                ASSERT_EQ(std::memcmp(&got[k], &want, sizeof want), 0)
                    << emboss_paths::PathName(p) << ", Sensitivy " << s << ", value " << values[k] << ": " << got[k]
                    << " for " << want;
            }
        }
    }
}

TEST(EmbossPaths, FramesOfFlatAreas)
{
    // Pictures of flat areas (FlatAreas). Whole steps of one colour (with the pixel to their
    // right and the pixels below) meet steps where only the ninth pixel, or one pixel below,
    // differs, and the colour changes from one such step to the next; steps the row above had
    // too meet ones that differ from it only in their ninth pixel, in every method.
    const int32_t w = 75, h = 9;
    const std::array<uint8_t, 4> settings[] = {{200, 50, 127, 0}, {255, 255, 0, 0}, {40, 50, 1, 0}, {7, 100, 3, 0}};
    uint32_t seed = 9001;
    for (int frame = 0; frame < 6; ++frame) {
        const std::vector<uint32_t> source = FlatAreas(w, h, seed);
        for (uint8_t method : {Emboss, RayBall, Bump})
            for (std::array<uint8_t, 4> b : settings) {
                b[3] = method;
                ExpectPathsAgree(source, w, h, b,
                                 "frame " + std::to_string(frame) + ", light " + std::to_string(b[0]) + " ambient " +
                                     std::to_string(b[1]) + " s " + std::to_string(b[2]) + " method " +
                                     std::to_string(method));
            }
    }
}

TEST(EmbossPaths, WorkedPixelsInEveryLane)
{
    // The single-pixel cases above, repeated along a row so that each vector lane holds one:
    // row 0 alternates P and R, row 1 holds D under every P.
    const int32_t w = 19, h = 2;
    for (const PixelCase &c : kPixels) {
        std::vector<uint32_t> source(static_cast<size_t>(w * h));
        for (int32_t x = 0; x < w; ++x) {
            source[static_cast<size_t>(x)] = Pack(x % 2 ? c.r : c.p);
            source[static_cast<size_t>(w + x)] = Pack(x % 2 ? c.r : c.d);
        }
        const std::array<uint8_t, 4> b{c.params[0], c.params[1], c.params[2], c.params[3]};
        for (Path p : emboss_paths::kAllPaths) {
            if (!emboss_paths::Available(p))
                continue;
            std::vector<uint32_t> dst(source.size());
            EmbossReliefRowsWith(p, PackedFrames(source.data(), dst.data(), w, h), b.data(), 0, h, RayTableUse::kNever);
            for (int32_t x = 0; x + 1 < w; x += 2)
                ASSERT_EQ(Show(Unpack(dst[static_cast<size_t>(x)])), Show(c.expected))
                    << c.label << ", " << emboss_paths::PathName(p) << " at " << x;
        }
        ExpectPathsAgree(source, w, h, b, c.label);
    }
}

// "RayBall" by table: every byte the table gives is the shading's, and the table paths give
// the plain path's frames.
TEST(EmbossRayTable, EveryThreeBytesGiveTheShadingsByte)
{
    // Light, ambient and sensitivity: quotients that are exact (0.01 counts for 0, 1) and that
    // are not, light and ambient from none to full.
    const std::array<uint8_t, 3> settings[] = {{200, 50, 127}, {255, 255, 0}, {10, 0, 3}, {1, 1, 1}, {40, 200, 255}};
    for (const std::array<uint8_t, 3> &s : settings) {
        const uint8_t bytes[4] = {s[0], s[1], s[2], RayBall};
        const emboss_paths::Job job = emboss_paths::JobFor(bytes);
        const std::shared_ptr<const emboss_paths::RayTable> table = emboss_paths::MakeRayTable(job);
        ASSERT_TRUE(table) << "light " << int{s[0]} << " sensitivity " << int{s[2]};
        for (unsigned b0 = 0; b0 < 256; ++b0)
            for (unsigned b1 = 0; b1 < 256; ++b1)
                for (unsigned bd = 0; bd < 256; ++bd) {
                    const double qp = job.quotient[b0];
                    const unsigned want = emboss_paths::ToByte(
                        emboss_paths::Shade(job.light, job.quotient[b1] - qp, job.quotient[bd] - qp));
                    ASSERT_EQ(table->Byte(b0, b1, bd), want)
                        << "light " << int{s[0]} << " ambient " << int{s[1]} << " sensitivity " << int{s[2]}
                        << ", bytes " << b0 << ' ' << b1 << ' ' << bd;
                }
    }
}

TEST(EmbossRayTable, FramesByTableAreThePlainPathsFrames)
{
    bool tested = false;
    for (Path p : VectorPaths())
        tested = tested || emboss_paths::HasRayTablePath(p);
#if defined(__x86_64__) || defined(__i386__)
    ASSERT_TRUE(tested) << "no path here has the table's form: AVX2 is the least it needs";
#else
    GTEST_SKIP() << "no x86 vector paths on this target";
#endif
    const std::array<uint8_t, 4> settings[] = {{200, 50, 127, RayBall}, {255, 255, 0, RayBall}, {7, 100, 3, RayBall}};
    uint32_t seed = 4242;
    // Noise, widths around the steps of 8 and 16 pixels.
    for (int32_t w : {2, 9, 16, 17, 33, 100})
        for (const std::array<uint8_t, 4> &b : settings) {
            const int32_t h = 2 + static_cast<int32_t>(Next(seed) % 4);
            std::vector<uint32_t> source(static_cast<size_t>(w * h));
            for (uint32_t &px : source)
                px = Next(seed);
            ExpectPathsAgree(source, w, h, b, "noise " + std::to_string(w) + " wide", RayTableUse::kAlways);
        }
    // Flat areas: one-colour steps and steps that repeat the row above.
    for (int frame = 0; frame < 3; ++frame) {
        const std::vector<uint32_t> source = FlatAreas(75, 9, seed);
        for (const std::array<uint8_t, 4> &b : settings)
            ExpectPathsAgree(source, 75, 9, b, "flat areas " + std::to_string(frame), RayTableUse::kAlways);
    }
}

TEST(EmbossRayTable, PairsThatNeedTheirBaseByte)
{
    // At sensitivity 127 the byte of a pair of differences that add up to 126, 127 or 128 may
    // depend on the pixel's own byte too: each pixel here has such a pair in every colour byte,
    // with own bytes all over the range, in every lane.
    const std::array<uint8_t, 4> b{200, 50, 127, RayBall};
    const emboss_paths::Job job = emboss_paths::JobFor(b.data());
    const std::shared_ptr<const emboss_paths::RayTable> table = emboss_paths::MakeRayTable(job);
    ASSERT_TRUE(table);
    const int32_t w = 97, h = 3;
    std::vector<uint32_t> source(static_cast<size_t>(w * h));
    uint32_t seed = 77;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            source[static_cast<size_t>(y * w + x)] = Next(seed);
    int rowed = 0;  // pixels whose pair has a row by base byte, in some colour byte
    for (int32_t y = 0; y + 1 < h; ++y)
        for (int32_t x = 0; x + 1 < w; ++x) {
            const uint32_t p = source[static_cast<size_t>(y * w + x)], r = source[static_cast<size_t>(y * w + x + 1)];
            uint32_t d = source[static_cast<size_t>((y + 1) * w + x)] & 0xFF000000u;
            bool any = false;
            for (int c = 0; c < 3; ++c) {
                const int b0 = static_cast<int>(p >> (8 * c) & 0xFFu), b1 = static_cast<int>(r >> (8 * c) & 0xFFu);
                // bd − b0 = 126 + (x + c) % 3 − (b1 − b0), kept in range by moving away from it
                int bd = b0 + 126 + (x + c) % 3 - (b1 - b0);
                bd = std::min(255, std::max(0, bd));
                d |= static_cast<uint32_t>(bd) << (8 * c);
                const unsigned at = static_cast<unsigned>((b1 - b0 + 255) * emboss_paths::RayTable::kSide +
                                                          (bd - b0 + 255));
                any = any || (table->entries[at] & emboss_paths::RayTable::kByBase) != 0;
            }
            source[static_cast<size_t>((y + 1) * w + x)] = d;
            rowed += any;
        }
    ASSERT_GT(rowed, 20) << "too few pixels of the fixture meet a pair that has a row by base byte";
    ExpectPathsAgree(source, w, h, b, "pairs that need their base byte", RayTableUse::kAlways);
}

TEST(EmbossRayTable, ASettingTurnsToTheTableOnlyOnceItPays)
{
    // Bytes no other test uses, so that their pixels are this test's alone.
    const uint8_t bytes[4] = {201, 51, 126, RayBall}, once[4] = {202, 52, 125, RayBall};
    const emboss_paths::Job job = emboss_paths::JobFor(bytes);
    const int32_t w = 1920, h = 1080;
    std::vector<uint32_t> source(static_cast<size_t>(w * h)), want(source.size()), got(source.size());
    uint32_t seed = 5;
    for (uint32_t &px : source)
        px = Next(seed);
    EmbossReliefRowsWith(Path::Plain, PackedFrames(source.data(), want.data(), w, h), bytes, 0, h);
    // Two frames are shaded and counted, the third and fourth go by table where the path has
    // that form; a setting seen for one frame gets none.
    for (int frame = 0; frame < 4; ++frame) {
        std::fill(got.begin(), got.end(), 0u);
        EmbossRelief(PackedFrames(source.data(), got.data(), w, h), bytes);
        ASSERT_EQ(got, want) << "frame " << frame;
        if (frame == 0) {
            EXPECT_EQ(emboss_paths::RepaidRayTable(bytes, job, 0), nullptr) << "a table after one frame";
        }
    }
    EXPECT_EQ(emboss_paths::RepaidRayTable(bytes, job, 0) != nullptr, emboss_paths::HasRayTablePath(emboss_paths::Best()));
    EXPECT_EQ(emboss_paths::RepaidRayTable(once, emboss_paths::JobFor(once), uint64_t{w} * h), nullptr);
}
