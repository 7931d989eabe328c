// The rounded-square lens (vantrel): its rings' working values and points (the values its bytes
// decode into are in test_lenssettings.cpp, with every lens's).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/ringwalk.h"
#include "tests/support/testframe.h"
#include "engine/vantrel.h"

namespace {

const unsigned char *const kDefaults = kVantrel.effectDefaults.data();

RoundedSquareShape ShapeOf(const unsigned char *b, int32_t width, int32_t height)
{
    return RoundedSquareShapeOf(RoundedSquareSettingsOf(b, width, height));
}

std::vector<RoundedSquarePoint> WalkOnly(int32_t uStart, int32_t vStart, int32_t limit)
{
    std::vector<RoundedSquarePoint> points;
    RingWalk(uStart, vStart, limit, [&](int32_t u, int32_t v) { points.push_back({u, v, 0, 0}); });
    return points;
}

TEST(RoundedSquareShape, OutermostRingAtTheDefaults)
{
    const RoundedSquareShape lens = ShapeOf(kDefaults, 320, 240);
    const RoundedSquareRing ring = RoundedSquareRingOf(lens, 425);
    EXPECT_NEAR(ring.q, 124.892, 5e-4);
    EXPECT_NEAR(ring.x, 0.99914, 5e-6);
    EXPECT_NEAR(ring.s, 0.0025438, 5e-8);
    EXPECT_NEAR(ring.h, 88.312, 5e-4);
    EXPECT_NEAR(ring.S, 415.723, 5e-4);
    EXPECT_LT(ring.t, 0.0);
    EXPECT_EQ(ring.J, 831);
    EXPECT_EQ(ring.M, 177);

    // The falling curve leaves this ring so small a scale that every one of its writes reads
    // the centre pixel: both scaled offsets come out 0 at every point of both passes.
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<RoundedSquarePoint> points = RoundedSquareRingPoints(lens, 425, pass);
        ASSERT_FALSE(points.empty());
        for (const RoundedSquarePoint &p : points) {
            ASSERT_EQ(static_cast<int32_t>(p.px * ring.s), 0) << pass << ": " << p.u << ',' << p.v;
            ASSERT_EQ(static_cast<int32_t>(p.py * ring.s), 0) << pass << ": " << p.u << ',' << p.v;
        }
    }
}

TEST(RoundedSquareShape, InnermostRingAtTheDefaults)
{
    const RoundedSquareShape lens = ShapeOf(kDefaults, 320, 240);
    const RoundedSquareRing ring = RoundedSquareRingOf(lens, 1);
    EXPECT_EQ(ring.J, 1);
    EXPECT_EQ(ring.M, 1);
    // (0, 2), (1, 2), (2, 1) in each pass; the last lies on the axis that the pass does not
    // cross: pass 0 moves it one column out, pass 1 one row.
    EXPECT_EQ(RoundedSquareRingPoints(lens, 1, 0),
              (std::vector<RoundedSquarePoint>{{0, 2, 0, 0}, {1, 2, 0, 0}, {2, 1, 1, 0}}));
    EXPECT_EQ(RoundedSquareRingPoints(lens, 1, 1),
              (std::vector<RoundedSquarePoint>{{0, 2, 0, 0}, {1, 2, 0, 0}, {2, 1, 0, 1}}));
}

TEST(RoundedSquareShape, PointsPastTheDiagonalAreNotDrawn)
{
    // "Cubatura" 150, ring 3: the walk visits (0, 6), (1, 6), (2, 6), (3, 5), (4, 5); the last
    // has a = 2 > M and is left out of both passes.
    unsigned char b[7] = {127, 127, 100, 200, 127, 100, 150};
    const RoundedSquareShape lens = ShapeOf(b, 320, 240);
    EXPECT_NEAR(lens.Z, 4.5794, 5e-5);
    const RoundedSquareRing ring = RoundedSquareRingOf(lens, 3);
    EXPECT_NEAR(ring.h, 0.4632, 5e-5);
    EXPECT_EQ(ring.M, 1);
    EXPECT_EQ(ring.J, 5);
    const std::vector<RoundedSquarePoint> walked = WalkOnly(0, 6, ring.J - 1);
    ASSERT_EQ(walked,
              (std::vector<RoundedSquarePoint>{{0, 6, 0, 0}, {1, 6, 0, 0}, {2, 6, 0, 0}, {3, 5, 0, 0}, {4, 5, 0, 0}}));
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<RoundedSquarePoint> drawn = RoundedSquareRingPoints(lens, 3, pass);
        ASSERT_EQ(drawn.size(), 4u) << pass;
        for (size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_EQ(drawn[i].u, walked[i].u);
            EXPECT_EQ(drawn[i].v, walked[i].v);
        }
    }
}

TEST(RoundedSquareShape, RingsOfVeryWideFramesKeepTheirExactSquare)
{
    // On a frame 7000 pixels wide the ring count passes 46 340, where n × n no longer fits
    // in 32 bits; the outermost ring still crosses at S = n × √(1 − 1/(2 Z²)).
    const unsigned char b[7] = {127, 127, 255, 200, 127, 100, 255};
    const RoundedSquareShape lens = ShapeOf(b, 7000, 10);
    ASSERT_EQ(lens.N, 49350);
    const RoundedSquareRing ring = RoundedSquareRingOf(lens, lens.N);
    EXPECT_NEAR(ring.S, lens.N * std::sqrt(1.0 - 0.5 / (lens.Z * lens.Z)), 1e-6);
}

TEST(RoundedSquareShape, OutlineShapeFollowsCubatura)
{
    // Every ring reaches the same fraction of R on the axes: about 0.98 at "Cubatura" 0, 0.78
    // at 100 and 0.74 at 255. On the outermost ring that is its first point, on the axis.
    struct Case {
        unsigned char cubatura;
        double reach;
    };
    for (Case c : {Case{0, 0.98}, Case{100, 0.78}, Case{255, 0.74}}) {
        const unsigned char b[7] = {127, 127, 255, 200, 128, 100, c.cubatura};
        const RoundedSquareShape lens = ShapeOf(b, 400, 400);
        const std::vector<RoundedSquarePoint> points = RoundedSquareRingPoints(lens, lens.N, 0);
        ASSERT_FALSE(points.empty());
        EXPECT_NEAR(points.front().py / double(lens.R), c.reach, 0.01) << int(c.cubatura);
    }
}

TEST(RoundedSquareShape, NegativeScaleOnTheOutermostRingReadsAcrossTheCentre)
{
    // On a 20 × 20 frame with "Size" 125 and "Cubatura" 0, Z × R = 10.5 rounds up to N = 11,
    // so the outermost ring has x above 1 and a negative scale; its scaled offsets reach −2.
    // With the centre on column 0 and row 0 those reads would fall before the frame: they are
    // skipped, and the pixels they would have written keep their copied values.
    const unsigned char b[7] = {0, 255, 125, 254, 128, 0, 0};
    const RoundedSquareShape lens = ShapeOf(b, 20, 20);
    ASSERT_EQ(lens.N, 11);
    const RoundedSquareRing ring = RoundedSquareRingOf(lens, lens.N);
    EXPECT_GT(ring.x, 1.0);
    EXPECT_LT(ring.s, 0.0);
    int32_t lowest = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (const RoundedSquarePoint &p : RoundedSquareRingPoints(lens, lens.N, pass))
            lowest = std::min({lowest, static_cast<int32_t>(p.px * ring.s), static_cast<int32_t>(p.py * ring.s)});
    EXPECT_EQ(lowest, -2);

    // Where the centre lies inside the frame the same ring reads from just across it.
    TestRecord inside(40, 40);
    inside.SetParams({127, 127, 63, 254, 128, 0, 0});
    const RoundedSquareShape centred = ShapeOf(inside.block.data(), 40, 40);
    ASSERT_EQ(centred.R, 10);
    ASSERT_EQ(centred.N, 11);
    RenderRecord(kVantrel, inside.record());
    // The first point of pass 0 is the top of the lens on the centre column; its write reads
    // the pixel trunc(py × s) rows away, across the centre.
    const RoundedSquarePoint top = RoundedSquareRingPoints(centred, 11, 0).front();
    const int32_t sy = static_cast<int32_t>(top.py * RoundedSquareRingOf(centred, 11).s);
    ASSERT_LT(sy, 0);
    EXPECT_EQ(inside.At(centred.cx, centred.cy + top.py), inside.SourceAt(centred.cx, centred.cy + sy));
}

}  // namespace
