// The rectangle (bodrin) and oval (hovane) lenses: worked frames and the behaviours that
// follow from their parameters, on real host records.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/effects.h"
#include "engine/lensparams.h"
#include "tests/support/testframe.h"

namespace {

using Effect = void (*)(HostRecord **);

struct LensCase {
    const char *name;
    Effect render;
};

const LensCase kLenses[] = {{"bodrin", RenderWith<kBodrin>}, {"hovane", RenderWith<kHovane>}};

class RectangleAndOval : public ::testing::TestWithParam<LensCase> {};

TEST_P(RectangleAndOval, UnitScaleLeavesTheFrameUnchanged)
{
    // "Dioptry" 254 with "Curvatura" 127: W = 1, E = 0, every point reads its own pixel.
    for (unsigned cx : {0u, 40u, 127u, 255u})
        for (unsigned size : {10u, 60u, 255u})
            for (unsigned proportion : {0u, 100u, 127u, 128u, 200u, 255u}) {
                TestRecord t(37, 23);
                t.SetParams({static_cast<unsigned char>(cx), 90, static_cast<unsigned char>(size), 254,
                             static_cast<unsigned char>(proportion), 127});
                GetParam().render(t.record());
                ASSERT_EQ(t.dst, t.src) << cx << ' ' << size << ' ' << proportion;
            }
}

TEST_P(RectangleAndOval, ExtremeProportionsChangeOnlyTheCentreLine)
{
    struct Line {
        unsigned char proportion;
        bool row;  // true: only the centre row may change; false: only the centre column
    };
    for (Line line : {Line{0, true}, Line{255, false}}) {
        TestRecord t(41, 31);
        t.SetParams({127, 127, 40, 0, line.proportion, 127});
        GetParam().render(t.record());
        const int32_t cx = LensCentreColumn(41, 127), cy = LensCentreRow(31, 127);
        bool changed = false;
        for (int32_t y = 0; y < t.height; ++y)
            for (int32_t x = 0; x < t.width; ++x) {
                const bool onLine = line.row ? y == cy : x == cx;
                if (t.At(x, y) != t.SourceAt(x, y)) {
                    EXPECT_TRUE(onLine) << x << ',' << y;
                    changed = true;
                    // Along the line each pixel takes one of the same line at a scaled offset.
                    const uint32_t v = t.At(x, y);
                    EXPECT_EQ(line.row ? int32_t(v / 41) : int32_t(v % 41), line.row ? cy : cx);
                }
            }
        EXPECT_TRUE(changed);
    }
}

TEST_P(RectangleAndOval, Proportion127And128Differ)
{
    // The column factor 128/127 only moves offsets of 127 pixels or more: R = 142 here, with
    // the centre on column 0 so that such offsets stay in the frame.
    TestRecord a(300, 40), b(300, 40);
    a.SetParams({0, 127, 60, 0, 127, 127});
    b.SetParams({0, 127, 60, 0, 128, 127});
    GetParam().render(a.record());
    GetParam().render(b.record());
    EXPECT_NE(a.dst, b.dst);
}

TEST_P(RectangleAndOval, FallingCurveGivesTheOutermostRingTheCentrePixel)
{
    // "Curvatura" below 127 with a square proportion: the outermost rectangle or ellipse has
    // scale 0 and takes the centre's source pixel. Its points on the vertical axis, R rows from
    // the centre, are reached by no inner ring.
    TestRecord t(64, 64);
    t.SetParams({127, 127, 12, 200, 128, 10});  // R = 12 (about 6 columns of 64 × 12 / 127)
    GetParam().render(t.record());
    const int32_t cx = LensCentreColumn(64, 127), cy = LensCentreRow(64, 127);
    const int32_t R = LensRadiusToTwiceWidth(64, 12);
    ASSERT_EQ(R, 6);
    const uint32_t centre = t.SourceAt(cx, cy);
    EXPECT_EQ(t.At(cx, cy + R), centre);
    EXPECT_EQ(t.At(cx, cy - R), centre);
}

TEST_P(RectangleAndOval, ZeroRadiusIsAPlainCopy)
{
    for (int32_t w = 1; w <= 6; ++w) {
        TestRecord t(w, 5);
        t.SetParams({127, 127, 10, 200, 127, 10});
        GetParam().render(t.record());
        EXPECT_EQ(t.dst, t.src) << w;
    }
}

TEST_P(RectangleAndOval, LensLargerThanTheFrameWritesOnlyInside)
{
    // "Size" 255 reaches about twice the frame width; exact-size frames let the sanitizers
    // catch any write or read past them.
    TestRecord t(48, 20);
    t.SetParams({200, 30, 255, 255, 127, 200});
    GetParam().render(t.record());
    for (uint32_t v : t.dst)
        EXPECT_LT(v, t.src.size());
}

TEST_P(RectangleAndOval, ReadsOutsideTheFrameAreSkipped)
{
    // A centre one past the last column ("By X" 255) or row ("By Y" 0), and W above 1
    // ("Dioptry" 255 with a radius of 254 or more) send source points past the frame's edge.
    // Those writes are skipped: every pixel still holds a value from inside the frame, and with
    // the falling curve the outermost ring, whose source would be the centre itself, keeps
    // its copied value.
    struct Case {
        int32_t w, h;
        unsigned char b0, b1, b2, b3;
    };
    for (Case c : {Case{20, 16, 255, 127, 40, 200}, Case{20, 16, 127, 0, 40, 200}, Case{20, 16, 255, 0, 60, 200},
                   Case{127, 9, 127, 127, 255, 255}, Case{130, 12, 10, 240, 255, 255}}) {
        TestRecord t(c.w, c.h);
        t.SetParams({c.b0, c.b1, c.b2, c.b3, 128, 10});
        GetParam().render(t.record());
        for (uint32_t v : t.dst)
            ASSERT_LT(v, t.src.size());
        const int32_t cx = LensCentreColumn(c.w, c.b0), cy = LensCentreRow(c.h, c.b1);
        if (cx == c.w || cy == c.h) {
            const int32_t R = LensRadiusToTwiceWidth(c.w, c.b2);
            // The outermost ring alone reaches the centre column R rows from the centre.
            if (cy - R >= 0 && cx < c.w) {
                EXPECT_EQ(t.At(cx, cy - R), t.SourceAt(cx, cy - R));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lenses, RectangleAndOval, ::testing::ValuesIn(kLenses),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

