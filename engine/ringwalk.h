// The quarter-ring walk that the ring lenses share. It works in doubled coordinates
// (half-pixel units), so a ring of radius n pixels starts at v = 2n, and hands every point
// to the caller before it takes the next step: the callers work in place, so the order of
// the points is part of their output. A visitor that returns a bool ends the walk by returning
// false, for callers that know no later point can write.
#pragma once

#include <cstdint>
#include <type_traits>

template <class Visit>
inline void RingWalk(int32_t uStart, int32_t vStart, int32_t limit, Visit &&visit)
{
    int32_t u = uStart;
    int32_t v = vStart;
    int32_t d = vStart - 1;  // the running decision value
    while (v > limit) {
        if constexpr (std::is_same_v<decltype(visit(u, v)), bool>) {
            if (!visit(u, v))
                return;
        } else {
            visit(u, v);
        }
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
