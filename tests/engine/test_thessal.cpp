// The diamond lens (thessal): the scales of its rings and the offsets of a ring's points for
// the diagonal pull (the values its bytes decode into are in test_lenssettings.cpp).
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/support/testframe.h"
#include "engine/thessal.h"

namespace {

const unsigned char *const kDefaults = kThessal.effectDefaults.data();

TEST(DiamondShape, RingScalesAtTheDefaultsOn320x240)
{
    // The falling curve: the outermost ring's scale is exactly 0, the innermost's close to W.
    const LensSettings lens = DiamondSettingsOf(kDefaults, 320, 240);
    ASSERT_EQ(lens.R, 125);
    EXPECT_EQ(DiamondRingScale(lens, 125), 0.0);
    EXPECT_GT(DiamondRingScale(lens, 1), 0.88);
}

TEST(DiamondShape, OffsetsOfRingThreeFollowTheDiagonalPull)
{
    using Offsets = std::vector<std::pair<int32_t, int32_t>>;
    const std::vector<std::pair<int32_t, int32_t>> walk{{1, 6}, {2, 6}, {3, 6}, {4, 5}, {5, 4}, {6, 3}, {7, 2}, {7, 1}};
    struct Case {
        const char *what;
        unsigned char proportion, cubatura;
        Offsets offsets;
    };
    const Case cases[] = {
        {"circle", 128, 0, {{0, 3}, {1, 3}, {1, 3}, {2, 2}, {2, 2}, {3, 1}, {3, 1}, {3, 0}}},
        {"star", 128, 255, {{0, 2}, {0, 2}, {0, 1}, {0, 1}, {1, 0}, {1, 0}, {2, 0}, {3, 0}}},
        {"defaults", 127, 100, {{0, 3}, {0, 2}, {1, 2}, {1, 2}, {2, 1}, {2, 1}, {3, 0}, {3, 0}}},
    };
    for (const Case &c : cases) {
        const unsigned char b[7] = {127, 127, 100, 200, c.proportion, 100, c.cubatura};
        const std::vector<DiamondPoint> points = DiamondRingPoints(DiamondSettingsOf(b, 320, 240), 3);
        ASSERT_EQ(points.size(), walk.size()) << c.what;
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(std::make_pair(points[i].u, points[i].v), walk[i]) << c.what << ' ' << i;
            EXPECT_EQ(std::make_pair(points[i].px, points[i].py), c.offsets[i]) << c.what << ' ' << i;
        }
    }
}

TEST(DiamondShape, RingOneRunsFromTheColumnToTheRow)
{
    // RingWalk(1, 2, 0) visits (1, 2), (2, 2), (3, 1): the first point lies on the centre
    // column, the last on the centre row.
    const std::vector<DiamondPoint> points = DiamondRingPoints(DiamondSettingsOf(kDefaults, 320, 240), 1);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_EQ(points.front().px, 0);
    EXPECT_EQ(points.back().py, 0);
}

}  // namespace
