#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "ringwalk.h"

namespace {

using Points = std::vector<std::pair<int, int>>;

Points Walk(int u, int v, int limit)
{
    Points seen;
    RingWalk(u, v, limit, [&](int32_t pu, int32_t pv) { seen.emplace_back(pu, pv); });
    return seen;
}

struct WalkCase {
    int u, v, limit;
    Points expected;
};

class RingWalkSequence : public ::testing::TestWithParam<WalkCase> {};

TEST_P(RingWalkSequence, VisitsExactlyThesePoints)
{
    const WalkCase &c = GetParam();
    EXPECT_EQ(Walk(c.u, c.v, c.limit), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Walks, RingWalkSequence,
    ::testing::Values(
        WalkCase{1, 10, 1, {{1, 10}, {2, 10}, {3, 10}, {4, 9}, {5, 9}, {6, 8}, {7, 8}, {8, 7}, {9, 6}, {9, 5}, {10, 4},
                            {10, 3}, {11, 2}}},
        WalkCase{0, 6, 1, {{0, 6}, {1, 6}, {2, 6}, {3, 5}, {4, 5}, {5, 4}, {6, 3}, {6, 2}}},
        WalkCase{1, 4, -1, {{1, 4}, {2, 4}, {3, 3}, {4, 2}, {5, 1}, {5, 0}}},
        WalkCase{1, 3, -1, {{1, 3}, {2, 3}, {3, 2}, {4, 1}, {4, 0}}},
        WalkCase{1, 0, -1, {{1, 0}}},
        WalkCase{1, 2, 1, {{1, 2}, {2, 2}}},
        WalkCase{0, 0, -1, {{0, 0}}},
        WalkCase{1, 6, 0, {{1, 6}, {2, 6}, {3, 6}, {4, 5}, {5, 4}, {6, 3}, {7, 2}, {7, 1}}},
        WalkCase{1, 2, 0, {{1, 2}, {2, 2}, {3, 1}}},
        WalkCase{0, 2, 0, {{0, 2}, {1, 2}, {2, 1}}},
        // A walk whose start is already at or below its limit visits nothing.
        WalkCase{1, 2, 2, {}}, WalkCase{0, 0, 0, {}}, WalkCase{3, 5, 9, {}}));

TEST(RingWalk, StartsAtItsStartAndNeverVisitsTheLimit)
{
    for (int v = 3; v <= 200; v += 7) {
        for (int limit : {-1, 0, 1, v / 2}) {
            const Points p = Walk(v % 3, v, limit);
            ASSERT_FALSE(p.empty());
            EXPECT_EQ(p.front(), std::make_pair(v % 3, v));
            for (size_t i = 1; i < p.size(); ++i) {
                EXPECT_GT(p[i].second, limit);
                EXPECT_GE(p[i].first, p[i - 1].first);   // u never decreases
                EXPECT_LE(p[i].second, p[i - 1].second); // v never increases
            }
            // v falls by at most one a step, so the last point visited sits just above the limit.
            EXPECT_EQ(p.back().second, limit + 1);
        }
    }
}

}  // namespace

namespace {

// Lenses pass over whole rings by the distance of the walk's points from its origin: every
// point lies at least vStart − 1/2 from it, in half-pixel units. Checked here well past the
// largest rings a picture of the largest accepted size can have.
TEST(RingWalk, EveryPointLiesNearTheRingOrOutsideIt)
{
    for (int v = 1; v <= 70000; v += (v < 3000 ? 1 : 89))
        for (int u : {0, 1}) {
            double nearest = 1e300;
            RingWalk(u, v, -1, [&](int32_t pu, int32_t pv) {
                nearest = std::min(nearest, std::sqrt(double(pu) * pu + double(pv) * pv));
            });
            ASSERT_GE(nearest, v - 0.5) << u << ',' << v;
        }
}

}  // namespace
