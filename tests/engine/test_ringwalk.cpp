#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/ringwalk.h"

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
        WalkCase{
            1,
            10,
            1,
            {{1, 10}, {2, 10}, {3, 10}, {4, 9}, {5, 9}, {6, 8}, {7, 8}, {8, 7}, {9, 6}, {9, 5}, {10, 4}, {10, 3}, {11, 2}}},
        WalkCase{0, 6, 1, {{0, 6}, {1, 6}, {2, 6}, {3, 5}, {4, 5}, {5, 4}, {6, 3}, {6, 2}}},
        WalkCase{1, 4, -1, {{1, 4}, {2, 4}, {3, 3}, {4, 2}, {5, 1}, {5, 0}}},
        WalkCase{1, 3, -1, {{1, 3}, {2, 3}, {3, 2}, {4, 1}, {4, 0}}}, WalkCase{1, 0, -1, {{1, 0}}},
        WalkCase{1, 2, 1, {{1, 2}, {2, 2}}}, WalkCase{0, 0, -1, {{0, 0}}},
        WalkCase{1, 6, 0, {{1, 6}, {2, 6}, {3, 6}, {4, 5}, {5, 4}, {6, 3}, {7, 2}, {7, 1}}},
        WalkCase{1, 2, 0, {{1, 2}, {2, 2}, {3, 1}}}, WalkCase{0, 2, 0, {{0, 2}, {1, 2}, {2, 1}}},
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
                EXPECT_GE(p[i].first, p[i - 1].first);    // u never decreases
                EXPECT_LE(p[i].second, p[i - 1].second);  // v never increases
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

namespace {

// A walk begun on a row part way down is the rest of the whole walk from that row's first
// point on. Every row of every walk up to a few thousand half-pixels is checked, point for
// point over the next steps (which a wrong decision value would change), and every row of a
// few walks as large as the largest rings a picture of the largest accepted size can have.
Points WalkFromRow(int u, int v, int row, int limit, size_t most)
{
    Points seen;
    RingWalkFromRow(u, v, row, limit, [&](int32_t pu, int32_t pv) {
        seen.emplace_back(pu, pv);
        return seen.size() < most;
    });
    return seen;
}

TEST(RingWalk, BegunOnARowIsTheRestOfTheWholeWalk)
{
    for (int uStart = 0; uStart <= 2; ++uStart)
        for (int vStart = 0; vStart <= 600; ++vStart) {
            const Points whole = Walk(uStart, vStart, -1);
            size_t first = 0;  // the whole walk's first point on the row (or below it)
            for (int row = vStart + 1; row >= -1; --row) {
                while (first < whole.size() && whole[first].second > row)
                    ++first;
                const size_t most = 6;
                const Points expected(whole.begin() + static_cast<ptrdiff_t>(first),
                                      whole.begin() + static_cast<ptrdiff_t>(std::min(whole.size(), first + most)));
                ASSERT_EQ(WalkFromRow(uStart, vStart, row, -1, most), expected)
                    << uStart << ',' << vStart << " from row " << row;
            }
        }
    // The limit still ends the walk, and a first row at or below it visits nothing.
    EXPECT_EQ(WalkFromRow(1, 10, 4, 2, 100), (Points{{10, 4}, {10, 3}}));
    EXPECT_EQ(WalkFromRow(0, 6, 3, 1, 100), (Points{{6, 3}, {6, 2}}));
    EXPECT_TRUE(WalkFromRow(1, 10, 2, 2, 100).empty());
    EXPECT_EQ(WalkFromRow(1, 10, 40, 8, 100), Walk(1, 10, 8));
}

TEST(RingWalk, EntryOfEveryRowOfTheLargestWalks)
{
    for (int vStart : {65536, 65535, 49999, 32768, 1 << 20}) {
        for (int uStart : {0, 1}) {
            std::vector<int> entered(static_cast<size_t>(vStart) + 1, -1);
            RingWalk(uStart, vStart, -1, [&](int32_t u, int32_t v) {
                if (entered[static_cast<size_t>(v)] < 0)
                    entered[static_cast<size_t>(v)] = u;
            });
            for (int row = 0; row < vStart; ++row) {
                const RingWalkPoint p = RingWalkEntry(uStart, vStart, row);
                ASSERT_EQ(p.u, entered[static_cast<size_t>(row)]) << uStart << ',' << vStart << " row " << row;
            }
            // The decision value of an entry point: the walk on from there ends where the whole walk does.
            for (int row : {0, 1, 2, vStart / 3, vStart / 2, vStart - 1}) {
                const RingWalkPoint p = RingWalkEntry(uStart, vStart, row);
                Points rest, tail;
                RingWalkOn(p.u, p.v, p.d, -1, [&](int32_t u, int32_t v) { rest.emplace_back(u, v); });
                RingWalk(uStart, vStart, -1, [&](int32_t u, int32_t v) {
                    if (v <= row)
                        tail.emplace_back(u, v);
                });
                // tail holds the points from the row's first point on (v only falls).
                ASSERT_EQ(rest, tail) << uStart << ',' << vStart << " row " << row;
            }
        }
    }
}

}  // namespace

namespace {

// Handed over a row at a time, the walk is the same points in the same order, each row once
// and whole: the rows' points written out one by one are RingWalkFromRow's (up to `most`).
Points RowsFromRow(int u, int v, int row, int limit, size_t most, std::vector<int> *rowsSeen = nullptr)
{
    Points seen;
    RingWalkRowsFromRow(u, v, row, limit, [&](int32_t pv, int32_t first, int32_t last) {
        if (rowsSeen)
            rowsSeen->push_back(pv);
        for (int32_t pu = first; pu <= last && seen.size() < most; ++pu)
            seen.emplace_back(pu, pv);
        return seen.size() < most;
    });
    return seen;
}

TEST(RingWalk, ByRowsIsTheSameWalk)
{
    for (int uStart = 0; uStart <= 2; ++uStart)
        for (int vStart = 0; vStart <= 400; ++vStart) {
            std::vector<int> rows;
            const Points whole = RowsFromRow(uStart, vStart, vStart, -1, SIZE_MAX, &rows);
            ASSERT_EQ(whole, Walk(uStart, vStart, -1)) << uStart << ',' << vStart;
            ASSERT_TRUE(std::adjacent_find(rows.begin(), rows.end(), [](int a, int b) { return b != a - 1; }) == rows.end())
                << "rows come once each, in order: " << uStart << ',' << vStart;
            for (int row = vStart + 1; row >= -1; --row)
                ASSERT_EQ(RowsFromRow(uStart, vStart, row, -1, 12), WalkFromRow(uStart, vStart, row, -1, 12))
                    << uStart << ',' << vStart << " from row " << row;
        }
    // The limit ends the walk, a visitor that returns false ends it at once, and walks begun
    // off the reasoned range (a negative start column) still skip the rows above.
    EXPECT_EQ(RowsFromRow(1, 10, 4, 2, 100), (Points{{10, 4}, {10, 3}}));
    EXPECT_TRUE(RowsFromRow(1, 10, 2, 2, 100).empty());
    EXPECT_EQ(RowsFromRow(1, 10, 40, 8, 100), Walk(1, 10, 8));
    EXPECT_EQ(RowsFromRow(-3, 20, 12, -1, 100), WalkFromRow(-3, 20, 12, -1, 100));
    EXPECT_EQ(RowsFromRow(0, 60, 60, -1, 5).size(), 5u);
    for (int vStart : {65536, 1 << 20})
        for (int row : {0, vStart / 3, vStart - 1})
            ASSERT_EQ(RowsFromRow(1, vStart, row, -1, 5000), WalkFromRow(1, vStart, row, -1, 5000))
                << vStart << ' ' << row;
}

}  // namespace
