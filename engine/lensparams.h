// The parameter arithmetic that the lens effects share: centre, radius, rim scale,
// exponent, proportion factors and the ring factor, and the copy and writes they all make.
// Each lens decodes its own bytes with these (engine/lenssettings.h).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/frameview.h"
#include "engine/ringwatch.h"

// Centre column: width × b / 255 rounded to the nearest integer (a half cannot occur).
// b = 255 puts it on column width, one past the last.
inline int32_t LensCentreColumn(int32_t width, unsigned b)
{
    return static_cast<int32_t>((2 * int64_t{width} * b + 255) / 510);
}

// Centre row: height × (255 − b) / 255 rounded; b = 255 puts it on row 0.
inline int32_t LensCentreRow(int32_t height, unsigned b)
{
    return static_cast<int32_t>((2 * int64_t{height} * (255 - b) + 255) / 510);
}

// Lens radius of the lenses that reach at most the frame width: width × b / 255 rounded.
inline int32_t LensRadiusToWidth(int32_t width, unsigned b)
{
    return static_cast<int32_t>((2 * int64_t{width} * b + 255) / 510);
}

// Lens radius of the lenses that reach about twice the frame width: width × b / 127 rounded.
inline int32_t LensRadiusToTwiceWidth(int32_t width, unsigned b)
{
    return static_cast<int32_t>((2 * int64_t{width} * b + 127) / 254);
}

// "Dioptry": K = ⌊R/2⌋ + ⌊(R × b + 254) / 508⌋, a half rounded up.
inline int32_t RimK(int32_t radius, unsigned b)
{
    return static_cast<int32_t>(radius / 2 + (int64_t{radius} * b + 254) / 508);
}

// Rim scale W = K / R; meaningless (and never used) when R is 0.
inline double RimScale(int32_t radius, unsigned b)
{
    return static_cast<double>(RimK(radius, b)) / static_cast<double>(radius);
}

// "Curvatura": E = (b − 127) × (1/85).
inline double CurveExponent(unsigned b)
{
    return static_cast<double>(static_cast<int32_t>(b) - 127) * (1.0 / 85.0);
}

// "Proportion": kv multiplies row offsets, kh column offsets. Both are 1 only at 128.
struct Proportion {
    double kv;
    double kh;
    bool operator==(const Proportion &) const = default;
};

inline Proportion ProportionOf(unsigned b)
{
    if (b < 127)
        return Proportion{static_cast<double>(b) * (1.0 / 127.0), 1.0};
    return Proportion{1.0, static_cast<double>(255 - static_cast<int32_t>(b)) * (1.0 / 127.0)};
}

// The ring factor A(x): x^E for E ≥ 0, 1 − x^(3 − E) for E < 0.
inline double RingFactor(double x, double exponent)
{
    if (exponent >= 0.0)
        return std::pow(x, exponent);
    return 1.0 - std::pow(x, 3.0 - exponent);
}

// The first step of every effect: the destination becomes a copy of the source.
inline void CopySourceFrame(const FrameView &f)
{
    if (InPlace(f))
        return;
    const size_t rowBytes = static_cast<size_t>(f.width) * 4u;
    if (f.src.step == f.width && f.dst.step == f.width) {
        std::memcpy(f.dst.first, f.src.first, rowBytes * static_cast<size_t>(f.height));
        return;
    }
    for (int32_t y = 0; y < f.height; ++y)
        std::memcpy(f.dst.Row(y), f.src.Row(y), rowBytes);
}

inline bool InsideFrame(const FrameView &f, int32_t x, int32_t y)
{
    return static_cast<uint32_t>(x) < static_cast<uint32_t>(f.width) &&
           static_cast<uint32_t>(y) < static_cast<uint32_t>(f.height);
}

// One write D(dx, dy) = from(sx, sy), `from` being the source or the destination itself. A
// destination outside the frame is skipped, and so is a source point outside it: such a write
// leaves the destination pixel as it is. A watcher is told the pixel written.
template <class Watch = NoRingWatch>
inline void MovePixel(const FrameView &f, const FrameRows &from, int32_t dx, int32_t dy, int32_t sx, int32_t sy,
                      Watch &&watch = Watch{})
{
    if (InsideFrame(f, dx, dy) && InsideFrame(f, sx, sy)) {
        f.dst.At(dx, dy) = from.At(sx, sy);
        watch.Wrote(dx, dy);
    }
}

// The four mirrored writes around the centre, in their fixed order: (+px, +py), (−px, +py),
// (−px, −py), (+px, −py), each from the point mirrored the same way. The rows and columns are
// checked once for all four; each write still comes after the one before it, since a later
// write may read what an earlier one wrote. A watcher is told each pixel written.
template <class Watch = NoRingWatch>
inline void MoveMirrored(const FrameView &f, const FrameRows &from, int32_t cx, int32_t cy, int32_t px, int32_t py,
                         int32_t sx, int32_t sy, Watch &&watch = Watch{})
{
    const auto inColumns = [&](int32_t x) { return static_cast<uint32_t>(x) < static_cast<uint32_t>(f.width); };
    const auto inRows = [&](int32_t y) { return static_cast<uint32_t>(y) < static_cast<uint32_t>(f.height); };
    const bool right = inColumns(cx + px) && inColumns(cx + sx);
    const bool left = inColumns(cx - px) && inColumns(cx - sx);
    if (!right && !left)
        return;
    if (inRows(cy + py) && inRows(cy + sy)) {
        uint32_t *to = f.dst.Row(cy + py);
        const uint32_t *src = from.Row(cy + sy);
        if (right) {
            to[cx + px] = src[cx + sx];
            watch.Wrote(cx + px, cy + py);
        }
        if (left) {
            to[cx - px] = src[cx - sx];
            watch.Wrote(cx - px, cy + py);
        }
    }
    if (inRows(cy - py) && inRows(cy - sy)) {
        uint32_t *to = f.dst.Row(cy - py);
        const uint32_t *src = from.Row(cy - sy);
        if (left) {
            to[cx - px] = src[cx - sx];
            watch.Wrote(cx - px, cy - py);
        }
        if (right) {
            to[cx + px] = src[cx + sx];
            watch.Wrote(cx + px, cy - py);
        }
    }
}

// The columns of a group of mirrored writes: destination columns cx ± px from source columns
// cx ± sx, and on which sides both lie within the frame.
struct MirrorColumns {
    int32_t right, left, fromRight, fromLeft;
    bool onRight, onLeft;
};

inline MirrorColumns MirrorColumnsOf(const FrameView &f, int32_t cx, int32_t px, int32_t sx)
{
    const auto in = [&](int32_t x) { return static_cast<uint32_t>(x) < static_cast<uint32_t>(f.width); };
    return MirrorColumns{cx + px, cx - px, cx + sx, cx - sx, in(cx + px) && in(cx + sx), in(cx - px) && in(cx - sx)};
}

// The rows of a group: destination rows cy ± py from rows cy ± sy of `from`, null on a side
// where either lies outside the frame.
struct MirrorRows {
    uint32_t *up, *down;
    const uint32_t *fromUp, *fromDown;
    int32_t upY, downY;
};

inline MirrorRows MirrorRowsOf(const FrameView &f, const FrameRows &from, int32_t cy, int32_t py, int32_t sy)
{
    const auto in = [&](int32_t y) { return static_cast<uint32_t>(y) < static_cast<uint32_t>(f.height); };
    const bool up = in(cy + py) && in(cy + sy), down = in(cy - py) && in(cy - sy);
    return MirrorRows{up ? f.dst.Row(cy + py) : nullptr,
                      down ? f.dst.Row(cy - py) : nullptr,
                      up ? from.Row(cy + sy) : nullptr,
                      down ? from.Row(cy - sy) : nullptr,
                      cy + py,
                      cy - py};
}

// MoveMirrored's four writes, in its order, with their columns and rows worked out beforehand:
// for a walk that keeps its row while its column changes, or the other way round, and so
// works out only the one that changed. (Built from these for every call, MoveMirrored itself
// takes a sixth longer.)
template <class Watch = NoRingWatch>
inline void MoveMirroredAt(const MirrorColumns &c, const MirrorRows &r, Watch &&watch = Watch{})
{
    if (r.up) {
        if (c.onRight) {
            r.up[c.right] = r.fromUp[c.fromRight];
            watch.Wrote(c.right, r.upY);
        }
        if (c.onLeft) {
            r.up[c.left] = r.fromUp[c.fromLeft];
            watch.Wrote(c.left, r.upY);
        }
    }
    if (r.down) {
        if (c.onLeft) {
            r.down[c.left] = r.fromDown[c.fromLeft];
            watch.Wrote(c.left, r.downY);
        }
        if (c.onRight) {
            r.down[c.right] = r.fromDown[c.fromRight];
            watch.Wrote(c.right, r.downY);
        }
    }
}

// The last group of mirrored writes (MoveMirrored's four, or sperrow's two) that a walk made,
// so that a point making the very same group again straight after it can be passed over. The
// repeat changes nothing, even in place: a pixel one write of the group changes is never the
// source of another write of it, since that takes each offset equal to its scaled one (or both
// 0), and then every write of the group copies a pixel onto itself. So the repeat reads what
// the group read before and writes what it wrote.
struct LastWrites {
    int32_t px = -1, py = -1, sx = -1, sy = -1;

    // Whether (px, py, sx, sy) is the group last made; if not, it becomes the last one.
    bool Repeats(int32_t x, int32_t y, int32_t fromX, int32_t fromY)
    {
        if (x == px && y == py && fromX == sx && fromY == sy)
            return true;
        px = x, py = y, sx = fromX, sy = fromY;
        return false;
    }
};

// The largest offset from centre coordinate c that can still land in a frame of `size` on
// one side or the other: a larger offset puts both mirrored points outside, so every write
// made with it is skipped.
inline int32_t MirrorReach(int32_t c, int32_t size)
{
    return c > size - 1 - c ? c : size - 1 - c;
}

// The largest i in [0, hi] whose offset(i) is at most reach, for an offset that never falls
// as i grows; -1 when offset(0) is already past it. The lenses use it to find the last row or
// column of a walk that can still land in the frame, with the offset as the lens computes it.
template <class Offset>
inline int32_t LastWithin(int32_t hi, int32_t reach, Offset &&offset)
{
    if (hi < 0 || offset(0) > reach)
        return -1;
    if (offset(hi) <= reach)
        return hi;   // the common case of a walk or edge that lies within the frame throughout
    int32_t lo = 0;  // offset(lo) is within reach
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo + 1) / 2;
        if (offset(mid) <= reach)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// Whether a ring walk of doubled radius `twiceRadius` can be passed over whole, for a lens
// whose walk point (u, v) lands at the offsets trunc(u × ku / 2) and trunc(v × kv / 2), and
// makes a write only where those offsets are at most reachU and reachV. Every point the walk
// visits lies at least twiceRadius − 1/2 from its origin, while a point that can write has
// u < 2 (reachU + 1) / ku and v < 2 (reachV + 1) / kv: a ring beyond that, with a margin,
// makes no write at all.
inline bool RingWalkMissesFrame(int32_t twiceRadius, double ku, double kv, int32_t reachU, int32_t reachV)
{
    if (ku <= 0.0 || kv <= 0.0)
        return false;
    const double uLimit = 2.0 * (reachU + 1.0) / ku + 1.0;
    const double vLimit = 2.0 * (reachV + 1.0) / kv + 1.0;
    const double nearest = twiceRadius - 2.0;
    return nearest > 0.0 && nearest * nearest > uLimit * uLimit + vLimit * vLimit;
}

// Frames without pixels (a zero or negative size) get nothing done to them.
inline bool HasPixels(const FrameView &f)
{
    return f.width > 0 && f.height > 0;
}
