// Behaviours that the rounded-square (vantrel), pear (sperrow) and diamond (thessal) lenses
// share: defaults, the unit scale, proportions, tiny lenses and reads that would leave the frame.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/lensparams.h"
#include "engine/sperrow.h"
#include "tests/support/testframe.h"
#include "engine/thessal.h"
#include "engine/vantrel.h"

namespace {

using Effect = void (*)(HostRecord **);

struct LensCase {
    const char *name;
    Effect render;
    bool hasProportion;  // sperrow has "Height" where the others have "Proportion" and "Cubatura"
};

const LensCase kVantrelCase{"vantrel", RenderWith<kVantrel>, true};
const LensCase kSperrowCase{"sperrow", RenderWith<kSperrow>, false};
const LensCase kThessalCase{"thessal", RenderWith<kThessal>, true};

void PrintTo(const LensCase &lens, std::ostream *out) { *out << lens.name; }

// The bytes of one lens from the settings they have in common; `shape` is "Cubatura" for
// vantrel and thessal and "Height" for sperrow, which has no "Proportion".
std::vector<unsigned char> Bytes(const LensCase &lens, unsigned char byX, unsigned char byY, unsigned char size,
                                 unsigned char dioptry, unsigned char proportion, unsigned char curvatura,
                                 unsigned char shape)
{
    if (lens.hasProportion)
        return {byX, byY, size, dioptry, proportion, curvatura, shape};
    return {byX, byY, size, dioptry, curvatura, shape};
}

class RingLens : public ::testing::TestWithParam<LensCase> {
protected:
    const LensCase &lens() const { return GetParam(); }
    std::vector<unsigned char> Bytes(unsigned char byX, unsigned char byY, unsigned char size, unsigned char dioptry,
                                     unsigned char proportion, unsigned char curvatura, unsigned char shape) const
    {
        return ::Bytes(lens(), byX, byY, size, dioptry, proportion, curvatura, shape);
    }
};

TEST_P(RingLens, UnitScaleLeavesTheFrameUnchanged)
{
    // "Dioptry" 254 with "Curvatura" 127: W = 1 and E = 0, so every point reads its own pixel.
    for (unsigned char byX : {0, 40, 127, 255})
        for (unsigned char size : {10, 90, 255})
            for (unsigned char proportion : {0, 100, 127, 128, 200, 255})
                for (unsigned char shape : {0, 100, 255}) {
                    if (!lens().hasProportion && proportion != 127)
                        continue;
                    TestRecord t(37, 23);
                    t.SetParams(Bytes(byX, 90, size, 254, proportion, 127, shape));
                    lens().render(t.record());
                    ASSERT_EQ(t.dst, t.src) << int(byX) << ' ' << int(size) << ' ' << int(proportion) << ' '
                                            << int(shape);
                }
}

// The two lenses that have a "Proportion".
class ProportionLens : public RingLens {};

TEST_P(ProportionLens, ExtremeProportionsChangeOnlyTheCentreLine)
{
    struct Line {
        unsigned char proportion;
        bool row;  // true: only the centre row may change; false: only the centre column
    };
    for (Line line : {Line{0, true}, Line{255, false}}) {
        TestRecord t(41, 31);
        t.SetParams(Bytes(127, 127, 80, 0, line.proportion, 127, 100));
        lens().render(t.record());
        const int32_t cx = LensCentreColumn(41, 127), cy = LensCentreRow(31, 127);
        bool changed = false;
        for (int32_t y = 0; y < t.height; ++y)
            for (int32_t x = 0; x < t.width; ++x)
                if (t.At(x, y) != t.SourceAt(x, y)) {
                    changed = true;
                    ASSERT_TRUE(line.row ? y == cy : x == cx) << x << ',' << y;
                    // Along the line each pixel takes one of the same line.
                    const uint32_t v = t.At(x, y);
                    EXPECT_EQ(line.row ? int32_t(v / 41) : int32_t(v % 41), line.row ? cy : cx);
                }
        EXPECT_TRUE(changed);
    }
}

TEST_P(ProportionLens, Proportion127And128Differ)
{
    // At 127 the column factor is 128/127; it shows on columns 127 or more from the centre,
    // so the centre sits on column 0 and the lens reaches the whole width.
    TestRecord a(300, 40), b(300, 40);
    a.SetParams(Bytes(0, 127, 255, 0, 127, 127, 0));
    b.SetParams(Bytes(0, 127, 255, 0, 128, 127, 0));
    lens().render(a.record());
    lens().render(b.record());
    EXPECT_NE(a.dst, b.dst);
}

TEST_P(RingLens, ZeroRadiusIsAPlainCopy)
{
    // "Size" 10 on frames at most 12 pixels wide gives R = 0.
    for (int32_t w = 1; w <= 12; ++w) {
        TestRecord t(w, 5);
        t.SetParams(Bytes(127, 127, 10, 200, 127, 100, 100));
        lens().render(t.record());
        EXPECT_EQ(t.dst, t.src) << w;
    }
    TestRecord t(13, 5);  // and the smallest frame that gets a lens
    t.SetParams(Bytes(127, 127, 10, 0, 128, 100, 100));
    lens().render(t.record());
    EXPECT_NE(t.dst, t.src);
}

TEST_P(RingLens, BoundsAwayFromTheOriginAddressTheSamePixels)
{
    TestRecord atOrigin(40, 30), shifted(40, 30, 16, 7);
    atOrigin.SetParams(Bytes(110, 140, 90, 60, 110, 200, 90));
    shifted.SetParams(Bytes(110, 140, 90, 60, 110, 200, 90));
    lens().render(atOrigin.record());
    lens().render(shifted.record());
    EXPECT_EQ(atOrigin.dst, shifted.dst);
    EXPECT_NE(atOrigin.dst, atOrigin.src);
}

// A lens of radius 2 with the lowest "Dioptry" (W = 1/2) and a falling curve: every scaled
// offset comes out 0, so every write of the lens reads the centre pixel.
TEST_P(RingLens, WritesWhoseSourceLiesPastTheEdgeAreSkipped)
{
    {
        TestRecord t(10, 7);
        t.SetParams(Bytes(127, 127, 51, 0, 128, 0, 100));
        lens().render(t.record());
        const uint32_t centre = t.SourceAt(LensCentreColumn(10, 127), LensCentreRow(7, 127));
        int changed = 0;
        for (size_t i = 0; i < t.dst.size(); ++i)
            if (t.dst[i] != t.src[i]) {
                ++changed;
                EXPECT_EQ(t.dst[i], centre) << i;
            }
        EXPECT_GE(changed, 4);
    }
    // With the centre one past the last column, one past the last row, or both, every one of
    // those reads would leave the frame: nothing is written, not even from the nearest pixel.
    struct Centre {
        unsigned char byX, byY;
    };
    for (Centre c : {Centre{255, 127}, Centre{127, 0}, Centre{255, 0}}) {
        TestRecord t(10, 7);
        t.SetParams(Bytes(c.byX, c.byY, 51, 0, 128, 0, 100));
        lens().render(t.record());
        EXPECT_EQ(t.dst, t.src) << int(c.byX) << ',' << int(c.byY);
    }
}

// A frame whose pixels lie between guard pixels, four rows and more before and after it. A
// read of a row before the first or after the last lands in a guard, whose values no frame
// pixel may take; a write there would change it. On a frame of one row every point outside
// the frame that a lens can reach lies in a guard, the columns past either end included.
// The call is over these buffers' own pixels, so that the frames stay between their guards.
struct GuardedRecord {
    static constexpr uint32_t kGuard = 0xF0000000u;
    int32_t width, height;
    size_t guard;
    std::vector<uint32_t> srcBuf, dstBuf;
    HostCall call;

    GuardedRecord(int32_t w, int32_t h, const std::vector<unsigned char> &bytes)
        : width(w), height(h), guard(static_cast<size_t>(w) * 4 + 16), srcBuf(Source(w, h, guard)),
          dstBuf(srcBuf.size(), kGuard), call(HostCall::OverPixels(w, h, srcBuf.data() + guard, dstBuf.data() + guard))
    {
        call.SetOwnBlock(bytes);
    }
    HostRecord **record() { return call.record(); }
    std::vector<uint32_t> Frame() const { return {dstBuf.begin() + guard, dstBuf.end() - guard}; }

    // The frame's pixels hold their own index; the guards' values are no index.
    static std::vector<uint32_t> Source(int32_t w, int32_t h, size_t guard)
    {
        const size_t n = static_cast<size_t>(w) * h;
        std::vector<uint32_t> buf(n + 2 * guard);
        for (size_t i = 0; i < buf.size(); ++i)
            buf[i] = i < guard || i >= guard + n ? kGuard + static_cast<uint32_t>(i) : uint32_t(i - guard);
        return buf;
    }
};

TEST_P(RingLens, NoReadLeavesTheFrame)
{
    // Each case sends some source points past the frame's edge, in at least one of the lenses:
    // the centre one past the last column ("By X" 255) or row ("By Y" 0); a rim scale above 1
    // ("Dioptry" 255 with a radius of 254 or more), whose scaled offsets pass the destination
    // by a pixel at the edge; and the rounded-square lens's negative scale on its outermost
    // ring, which reads one or two pixels across a centre on column 0 or row 0.
    struct Case {
        const char *what;
        int32_t w, h;
        unsigned char byX, byY, size, dioptry, proportion, curvatura, shape;
    };
    const Case cases[] = {
        {"centre past the last column", 40, 1, 255, 255, 80, 200, 127, 100, 100},
        {"centre past the last column and row", 40, 1, 255, 0, 120, 200, 127, 100, 100},
        {"centre past the last row", 40, 30, 127, 0, 80, 200, 127, 100, 100},
        {"rim scale above 1, centre on column 0", 256, 1, 0, 255, 253, 255, 127, 127, 0},
        {"rim scale above 1, centre on the last column", 256, 1, 255, 255, 253, 255, 127, 127, 0},
        {"rim scale above 1, last row", 254, 255, 127, 255, 255, 255, 128, 127, 0},
        {"rim scale above 1, radius 800, last column", 800, 1, 127, 255, 255, 255, 128, 127, 0},
        {"rim scale above 1, radius 800, last row", 800, 420, 127, 255, 255, 255, 128, 127, 0},
        {"negative scale, centre on column 0", 20, 1, 0, 255, 125, 254, 128, 0, 0},
        {"negative scale, centre on row 0", 20, 20, 0, 255, 125, 254, 128, 0, 0},
    };
    for (const Case &c : cases) {
        const std::vector<unsigned char> bytes =
            Bytes(c.byX, c.byY, c.size, c.dioptry, c.proportion, c.curvatura, c.shape);
        GuardedRecord g(c.w, c.h, bytes);
        lens().render(g.record());
        const size_t n = static_cast<size_t>(c.w) * c.h;
        for (size_t i = 0; i < g.guard; ++i) {
            ASSERT_EQ(g.dstBuf[i], GuardedRecord::kGuard) << c.what;
            ASSERT_EQ(g.dstBuf[g.guard + n + i], GuardedRecord::kGuard) << c.what;
        }
        for (uint32_t v : g.Frame())
            ASSERT_LT(v, n) << c.what;
        // The same on an exact-size frame, where the sanitizers see any access past either end.
        TestRecord t(c.w, c.h);
        t.SetParams(bytes);
        lens().render(t.record());
        EXPECT_EQ(t.dst, g.Frame()) << c.what;
    }
}

const auto kName = [](const auto &info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Lenses, RingLens, ::testing::Values(kVantrelCase, kSperrowCase, kThessalCase), kName);
INSTANTIATE_TEST_SUITE_P(Lenses, ProportionLens, ::testing::Values(kVantrelCase, kThessalCase), kName);

}  // namespace
