// vantrel: a lens whose outline runs from a near circle to a near square. Each ring is four
// circular arcs of radius n, shifted inward so that they meet at the ring's diagonal points;
// the rings are reworked in place from the outermost inwards.
#include "engine/vantrel.h"

#include "engine/paramtable_define.h"

#include <cmath>

#include "engine/ringwalk.h"

// The parameter bytes, as the settings dialog shows them.
using namespace paramtable;

constinit const EffectTable kVantrel = DefineLens(
    "vantrel", "Kestil Vantrel",
    "Magnifies the picture around a centre through a lens whose outline runs from a near circle to a near square.", 7,
    {kByX, kByY, kSize, kDioptry, kProportion, Curvatura(100),
     Byte("Cubatura", LastSliderId, 0, 100,
          "outline: 0 nearly a circle, higher values squarer (on the axes 0.78 of the radius at 100, 0.74 at 255)",
          "outline divisor 1.05 + value * 2/85")},
    RoundedSquareLens, RoundedSquareSettingsOf, RoundedSquareLens, RoundedSquareLens);

namespace {

// Walks one pass of ring n and hands each drawn point's (u, v, px, py) to visit. Pass 0 draws
// the arcs across the vertical axis, pass 1 those across the horizontal axis. The walk runs
// in half-pixel units from the axis at (0, 2n) while v ≥ J.
template <class Visit>
void WalkRingPass(const RoundedSquareShape &lens, const RoundedSquareRing &ring, int32_t n, int pass, Visit &&visit)
{
    RingWalk(0, 2 * n, ring.J - 1, [&](int32_t u, int32_t v) {
        const int32_t a = u >> 1;
        const int32_t b = v >> 1;
        if (a > ring.M)
            return;
        const double shifted = b + ring.t;  // never below −1, so neither offset is negative
        if (pass == 0)
            visit(u, v, static_cast<int32_t>(a * lens.k.kh), static_cast<int32_t>(shifted * lens.k.kv));
        else
            visit(u, v, static_cast<int32_t>(shifted * lens.k.kh), static_cast<int32_t>(a * lens.k.kv));
    });
}

// Draws pass 0 or 1 of ring n, passing over what cannot write (see RoundedSquareLens). The
// walk and its writes are made one loop (flatten): a call per point cost a third of the lens.
template <int pass, class Watch>
__attribute__((flatten)) void DrawRingPass(const FrameView &f, const RoundedSquareShape &lens,
                                           const RoundedSquareRing &ring, int32_t n, int32_t reachColumns,
                                           int32_t reachRows, Watch &watch)
{
    const int32_t reachA = pass == 0 ? reachColumns : reachRows;
    const int32_t reachShifted = pass == 0 ? reachRows : reachColumns;
    const double kA = pass == 0 ? lens.k.kh : lens.k.kv;
    const double kShifted = pass == 0 ? lens.k.kv : lens.k.kh;
    // The offset through b + t depends on v alone and never falls as v grows: a pass whose
    // last row (J) has it past the frame is passed over, and otherwise the walk begins on the
    // last row where it lies within the frame.
    const auto shiftedOffset = [&](int32_t v) { return static_cast<int32_t>(((v >> 1) + ring.t) * kShifted); };
    if (shiftedOffset(ring.J) > reachShifted)
        return;
    if (RingWalkMissesFrame(2 * n, kA, kShifted, reachA,
                            static_cast<int32_t>(std::ceil(reachShifted - ring.t * kShifted))))
        return;
    const int32_t lastRow = LastWithin(2 * n, reachShifted, shiftedOffset);
    int32_t lastAlongA = -1, lastAlongShifted = -1;  // the last group's offsets
    // The walk comes a row at a time. The offset through b + t and its scaled one depend on
    // the row alone, and so do the frame rows (pass 0) or columns (pass 1) of the writes they
    // make; those through a = u >> 1 are kept from the point before while a stays the same.
    int32_t keptA = -1, alongA = 0, scaledA = 0;
    MirrorColumns columns{};
    MirrorRows rows{};
    RingWalkRowsFromRow(0, 2 * n, lastRow, ring.J - 1, [&](int32_t v, int32_t firstU, int32_t lastU) {
        // The row's two points with one a make one group, the second a repeat of the first.
        const int32_t lastA = lastU >> 1;
        const int32_t alongShifted = shiftedOffset(v);
        if (alongShifted > reachShifted)  // the row writes nothing; a past M or the frame ends the walk
            return !(lastA > ring.M || static_cast<int32_t>(lastA * kA) > reachA);
        const int32_t scaledShifted = static_cast<int32_t>(alongShifted * ring.s);
        if (pass == 0)
            rows = MirrorRowsOf(f, f.dst, lens.cy, alongShifted, scaledShifted);
        else
            columns = MirrorColumnsOf(f, lens.cx, alongShifted, scaledShifted);
        for (int32_t a = firstU >> 1; a <= lastA; ++a) {
            if (a > ring.M)
                return false;
            if (a != keptA) {
                keptA = a;
                alongA = static_cast<int32_t>(a * kA);
                scaledA = static_cast<int32_t>(alongA * ring.s);
                if (pass == 0)
                    columns = MirrorColumnsOf(f, lens.cx, alongA, scaledA);
                else
                    rows = MirrorRowsOf(f, f.dst, lens.cy, alongA, scaledA);
            }
            if (alongA > reachA)
                return false;
            // The scaled offsets follow from the offsets, so a group repeats the last one
            // (see LastWrites) exactly when its two offsets do.
            if (alongA != lastAlongA || alongShifted != lastAlongShifted) {
                lastAlongA = alongA, lastAlongShifted = alongShifted;
                MoveMirroredAt(columns, rows, watch);
            }
        }
        return true;
    });
}

template <class Watch>
void DrawRoundedSquares(const FrameView &frames, const LensSettings &settings, Watch &&watch)
{
    // A copy of its own: the pixel writes cannot change it, so its fields stay in registers.
    const FrameView f = frames;
    if (!BeginLens(f, settings))
        return;  // a radius of 0 makes N 0: no ring, and W would be 0/0
    const RoundedSquareShape lens = RoundedSquareShapeOf(settings);

    // Each point makes the four mirrored writes; one whose destination or source point lies
    // outside the frame is skipped, so the pixel keeps its value. Work that can make no write
    // is passed over:
    // - a point whose offset along either axis lies past the frame on both sides;
    // - the rest of a pass once its axis offset a has passed M or the frame: a only grows as
    //   the walk goes on;
    // - the rows of a pass above the last whose offset through b + t lies within the frame:
    //   the walk begins on that row;
    // - a point that makes the writes of the point before it again (see LastWrites);
    // - a whole pass whose walk, which keeps u² + v² ≥ (2n − ½)² and v ≥ J, cannot come near
    //   enough to the centre on both axes at once.
    const int32_t reachColumns = MirrorReach(lens.cx, f.width);
    const int32_t reachRows = MirrorReach(lens.cy, f.height);
    for (int32_t n = lens.N; n >= 1; --n) {
        const RoundedSquareRing ring = RoundedSquareRingOf(lens, n);
        watch.Ring(static_cast<double>(n) / static_cast<double>(lens.N));  // rounded square n of N, N − 1, …, 1
        // Pass 0 writes along the rows through a and down the columns through b + t; pass 1 the
        // other way round.
        DrawRingPass<0>(f, lens, ring, n, reachColumns, reachRows, watch);
        DrawRingPass<1>(f, lens, ring, n, reachColumns, reachRows, watch);
    }
}

}  // namespace

LensSettings RoundedSquareSettingsOf(const uint8_t *b, int32_t width, int32_t height)
{
    enum { ByX, ByY, Size, Dioptry, ProportionByte, Curvatura, Cubatura };  // the table's byte order
    LensSettings s = CentredLens(width, height, b[ByX], b[ByY], LensRadiusToWidth(width, b[Size]), b[Dioptry]);
    s.k = ProportionOf(b[ProportionByte]);
    s.E = CurveExponent(b[Curvatura]);
    s.Z = 1.05 + b[Cubatura] * (2.0 / 85.0);
    return s;
}

RoundedSquareShape RoundedSquareShapeOf(const LensSettings &settings)
{
    // Z × R rounded; a half in exact arithmetic goes the way the double product falls.
    return RoundedSquareShape{settings, static_cast<int32_t>(settings.Z * static_cast<double>(settings.R) + 0.5)};
}

RoundedSquareRing RoundedSquareRingOf(const RoundedSquareShape &lens, int32_t n)
{
    RoundedSquareRing ring{};
    const double nn = static_cast<double>(int64_t{n} * n);  // exact, and no 32-bit overflow
    ring.q = n / lens.Z;
    ring.x = ring.q / lens.R;
    ring.s = RingFactor(ring.x, lens.E) * lens.W;
    ring.h = ring.q / 1.414213562373;
    ring.S = std::sqrt(nn - (ring.q * ring.q) * 0.5);
    ring.t = ring.h - ring.S;
    ring.J = static_cast<int32_t>(ring.S + ring.S);
    ring.M = static_cast<int32_t>(1 + 2 * ring.h);
    return ring;
}

std::vector<RoundedSquarePoint> RoundedSquareRingPoints(const RoundedSquareShape &lens, int32_t n, int pass)
{
    std::vector<RoundedSquarePoint> points;
    WalkRingPass(lens, RoundedSquareRingOf(lens, n), n, pass, [&](int32_t u, int32_t v, int32_t px, int32_t py) {
        points.push_back({u, v, px, py});
    });
    return points;
}

void RoundedSquareLens(const FrameView &f, const uint8_t *b)
{
    RoundedSquareLens(f, RoundedSquareSettingsOf(b, f.width, f.height));
}

void RoundedSquareLens(const FrameView &f, const LensSettings &settings)
{
    DrawRoundedSquares(f, settings, NoRingWatch{});
}

void RoundedSquareLens(const FrameView &f, const LensSettings &settings, RingMap &rings)
{
    DrawRoundedSquares(f, settings, rings);
}
