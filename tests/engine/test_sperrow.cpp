// The pear lens (sperrow): its working values and its worked frame.
#include <gtest/gtest.h>

#include "engine/sperrow.h"
#include "tests/support/testframe.h"

namespace {

TEST(PearShape, DefaultsOn320x240)
{
    const PearShape lens = PearShapeOf(kSperrow.effectDefaults.data(), 320, 240);
    EXPECT_EQ(lens.cx, 159);
    EXPECT_EQ(lens.cy, 120);
    EXPECT_EQ(lens.R, 125);
    EXPECT_EQ(lens.K, 111);
    EXPECT_EQ(lens.W, 0.888);
    EXPECT_EQ(lens.E, -27 * (1.0 / 85.0));
    EXPECT_NEAR(lens.H, 1.05 + 300.0 / 255.0, 1e-15);
    EXPECT_NEAR(lens.H, 2.2265, 5e-5);
    EXPECT_EQ(lens.Rout, 278);
    EXPECT_EQ(lens.lo, 153);
}

TEST(PearShape, PointRadiusAtAHalfGoesTheWayTheProductFalls)
{
    // H × R is 238.5 in exact arithmetic; the double product falls just below it.
    const unsigned char b[6] = {127, 127, 170, 200, 100, 30};
    const PearShape lens = PearShapeOf(b, 255, 200);
    ASSERT_EQ(lens.R, 170);
    EXPECT_EQ(lens.Rout, 238);
    EXPECT_EQ(lens.lo, 68);
}

TEST(PearShape, ValuesOfTheWorkedFrame9x9)
{
    const unsigned char b[] = {127, 127, 100, 0, 127, 0};
    const PearShape lens = PearShapeOf(b, 9, 9);
    EXPECT_EQ(lens.cx, 4);
    EXPECT_EQ(lens.cy, 5);
    EXPECT_EQ(lens.K, 2);
    EXPECT_EQ(lens.W, 0.5);
    EXPECT_EQ(lens.E, 0.0);
    EXPECT_EQ(lens.H, 1.05);
    EXPECT_EQ(lens.Rout, 4);
    EXPECT_EQ(lens.lo, 0);
}

TEST(PearShape, ValuesOfTheWorkedFrameWithAPoint)
{
    // "Height" 200 on a lens of radius 2: the arcs of the point have radius Rout = 7 and their
    // centres lie lo = 5 columns either side of the centre, so each pointed ring's walk runs
    // past the centre column before its stop; those points write nothing.
    const unsigned char b[] = {127, 200, 50, 0, 127, 200};
    const PearShape lens = PearShapeOf(b, 9, 9);
    EXPECT_EQ(lens.cx, 4);
    EXPECT_EQ(lens.cy, 2);
    EXPECT_EQ(lens.R, 2);
    EXPECT_EQ(lens.W, 0.5);
    EXPECT_EQ(lens.Rout, 7);
    EXPECT_EQ(lens.lo, 5);
}

TEST(PearShape, FallingCurveGivesEachHalfsRimTheCentrePixel)
{
    // "Curvatura" below 127: the outermost ring of each half has scale 0 and takes the centre
    // pixel, which no write changes. The first point of each outermost walk is reached by no
    // inner ring: the half disc's lowest point, R rows from the centre on its column, and the
    // point's widest, R columns either side of the centre on its row.
    TestRecord t(101, 101);
    t.SetParams({127, 127, 50, 200, 0, 100});
    const PearShape lens = PearShapeOf(t.block.data(), 101, 101);
    RenderRecord(kSperrow, t.record());
    const uint32_t centre = t.SourceAt(lens.cx, lens.cy);
    EXPECT_EQ(t.At(lens.cx, lens.cy - lens.R), centre);  // bottom of the half disc
    EXPECT_EQ(t.At(lens.cx - lens.R, lens.cy), centre);  // the centre row's ends, from the point's rim
    EXPECT_EQ(t.At(lens.cx + lens.R, lens.cy), centre);
    EXPECT_EQ(t.At(lens.cx, lens.cy), centre);
}

}  // namespace
