// The quarter-ring walk that the ring lenses share. It works in doubled coordinates
// (half-pixel units), so a ring of radius n pixels starts at v = 2n, and hands every point
// to the caller before it takes the next step: the callers work in place, so the order of
// the points is part of their output. A visitor that returns a bool ends the walk by returning
// false, for callers that know no later point can write.
//
// The walk can also be started part way down, at the first point it would visit on a given
// row, for callers that know no earlier point can write (see RingWalkFromRow), and handed
// over a row at a time, for callers whose work on a point depends mostly on its row
// (RingWalkRowsOn).
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace ringwalk_detail {

// Hands a point (u, v), or a row (v, first, last), to the visitor; false when it asks to end
// the walk.
template <class Visit, class... Where>
inline bool GoesOn(Visit &&visit, Where... where)
{
    if constexpr (std::is_same_v<decltype(visit(where...)), bool>) {
        return visit(where...);
    } else {
        visit(where...);
        return true;
    }
}

}  // namespace ringwalk_detail

// The walk from its point (u, v) with running decision value d, while v > limit.
template <class Visit>
inline void RingWalkOn(int32_t u, int32_t v, int32_t d, int32_t limit, Visit &&visit)
{
    while (v > limit) {
        if (!ringwalk_detail::GoesOn(visit, u, v))
            return;
        const int32_t twice = static_cast<int32_t>(static_cast<uint32_t>(d) * 2u);
        if (twice < 0 && twice + u < 0) {  // vertical step
            v = v - 1;
            d = d + v;
        } else if (twice >= 0 && twice - v >= 0) {  // horizontal step
            u = u + 1;
            d = d - u;
        } else {  // diagonal step
            u = u + 1;
            v = v - 1;
            d = d + v - u;
        }
    }
}

// The same walk, a row at a time: visitRow(v, uFirst, uLast) stands for the points (uFirst, v),
// (uFirst + 1, v), …, (uLast, v) in that order, every point of the walk on row v. The walk's
// steps within a row are all horizontal, so the row's points are found by its decision value
// alone, with no visit between them; a visitor that returns false ends the walk.
template <class VisitRow>
inline void RingWalkRowsOn(int32_t u, int32_t v, int32_t d, int32_t limit, VisitRow &&visitRow)
{
    while (v > limit) {
        const int32_t first = u;
        int32_t twice = static_cast<int32_t>(static_cast<uint32_t>(d) * 2u);
        while (twice >= 0 && twice - v >= 0) {  // horizontal step
            u = u + 1;
            d = d - u;
            twice = static_cast<int32_t>(static_cast<uint32_t>(d) * 2u);
        }
        if (!ringwalk_detail::GoesOn(visitRow, v, first, u))
            return;
        if (twice < 0 && twice + u < 0) {  // vertical step
            v = v - 1;
            d = d + v;
        } else {  // diagonal step
            u = u + 1;
            v = v - 1;
            d = d + v - u;
        }
    }
}

template <class Visit>
inline void RingWalk(int32_t uStart, int32_t vStart, int32_t limit, Visit &&visit)
{
    RingWalkOn(uStart, vStart, vStart - 1, limit, visit);
}

// Where the walk is. Each step changes d by the new v or minus the new u, so d depends on the
// point alone: 2d = C − u(u + 1) − v(v − 1), with C = vStart(vStart + 1) + uStart(uStart + 1) − 2.
// Written with N = 4C + 1, the steps from (u, v) are:
//   horizontal when (2u + 1)² + 4v² ≤ N (the half-way point to the right lies within the ring),
//   else vertical when 4u² + (2v − 1)² > N (the half-way point below lies outside it),
//   else diagonal.
// So on each row v the walk steps right up to q(v), the least u ≥ 0 with (2u + 1)² + 4v² > N,
// unless it came in further right, and leaves the row down or diagonally from there. It never
// comes in further right than q(v) where that would change where it leaves: when it comes into
// row v at q(v) + 1 (possible only where the walk has turned below the diagonal, v < q(v)), it
// goes on straight down, as it would from q(v). So the walk comes into row T < vStart at
//   q(T + 1) + 1 when q(T + 1) < p(T), else q(T + 1),
// where p(T), the least u ≥ 0 with 4u² + (2T + 1)² > N, is where the step down from row T + 1
// becomes vertical. This holds for every vStart ≥ 2 and uStart ≥ 0 (the start then lies left
// of q(vStart)).
struct RingWalkPoint {
    int32_t u, v, d;
};

namespace ringwalk_detail {

// The least x ≥ 0 with (2x + odd)² > n, odd being 0 or 1 (x squared doubled, or 2x + 1 squared).
inline int64_t LeastAbove(int64_t n, int odd)
{
    if (n < 0)
        return 0;
    const auto square = [odd](int64_t x) { return (2 * x + odd) * (2 * x + odd); };
    int64_t x = static_cast<int64_t>((std::sqrt(static_cast<double>(n)) - odd) * 0.5);
    if (x < 0)
        x = 0;
    while (x > 0 && square(x - 1) > n)
        --x;
    while (square(x) <= n)
        ++x;
    return x;
}

}  // namespace ringwalk_detail

// The walks this reasons about exactly: their coordinates stay far from the 32-bit limits
// (d stays within about u + v of 0 along the walk).
constexpr int32_t kRingWalkJumpMaxStart = int32_t{1} << 28;

// The first point the walk from (uStart, vStart) visits on row `row`, for 0 ≤ row < vStart,
// uStart ≥ 0 and 2 ≤ vStart ≤ kRingWalkJumpMaxStart.
inline RingWalkPoint RingWalkEntry(int32_t uStart, int32_t vStart, int32_t row)
{
    using ringwalk_detail::LeastAbove;
    const int64_t vs = vStart, us = uStart, t = row;
    const int64_t C = vs * (vs + 1) + us * (us + 1) - 2;
    const int64_t N = 4 * C + 1;
    const int64_t qAbove = LeastAbove(N - 4 * (t + 1) * (t + 1), 1);    // q(T + 1)
    const int64_t down = LeastAbove(N - (2 * t + 1) * (2 * t + 1), 0);  // p(T)
    const int64_t u = qAbove < down ? qAbove + 1 : qAbove;
    const int64_t twiceD = C - u * (u + 1) - t * (t - 1);
    return RingWalkPoint{static_cast<int32_t>(u), row, static_cast<int32_t>(twiceD / 2)};
}

// The walk from (uStart, vStart) while v > limit, begun at its first point on row `firstRow`:
// the points on the rows above it are not visited. A first row at or above vStart is the
// whole walk; one below 0 is row 0. The visited points, and their order, are exactly those of
// RingWalk from there on.
template <class Visit>
inline void RingWalkFromRow(int32_t uStart, int32_t vStart, int32_t firstRow, int32_t limit, Visit &&visit)
{
    if (firstRow <= limit)
        return;
    if (firstRow >= vStart) {
        RingWalk(uStart, vStart, limit, visit);
        return;
    }
    if (vStart < 2 || vStart > kRingWalkJumpMaxStart || uStart < 0) {
        // Walks this does not reason about are taken step by step, the rows above unvisited.
        RingWalk(uStart, vStart, limit,
                 [&](int32_t u, int32_t v) { return v > firstRow || ringwalk_detail::GoesOn(visit, u, v); });
        return;
    }
    const RingWalkPoint p = RingWalkEntry(uStart, vStart, firstRow < 0 ? 0 : firstRow);
    RingWalkOn(p.u, p.v, p.d, limit, visit);
}

// RingWalkFromRow's walk, a row at a time (see RingWalkRowsOn): rows above `firstRow` are not
// handed over.
template <class VisitRow>
inline void RingWalkRowsFromRow(int32_t uStart, int32_t vStart, int32_t firstRow, int32_t limit, VisitRow &&visitRow)
{
    if (firstRow <= limit)
        return;
    if (firstRow >= vStart) {
        RingWalkRowsOn(uStart, vStart, vStart - 1, limit, visitRow);
        return;
    }
    if (vStart < 2 || vStart > kRingWalkJumpMaxStart || uStart < 0) {
        RingWalkRowsOn(uStart, vStart, vStart - 1, limit, [&](int32_t v, int32_t first, int32_t last) {
            return v > firstRow || ringwalk_detail::GoesOn(visitRow, v, first, last);
        });
        return;
    }
    const RingWalkPoint p = RingWalkEntry(uStart, vStart, firstRow < 0 ? 0 : firstRow);
    RingWalkRowsOn(p.u, p.v, p.d, limit, visitRow);
}
