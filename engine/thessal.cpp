// thessal: rings that run from circles to rhombi and four-pointed stars. Each ring is one
// quarter walk pulled in toward the centre along the diagonals and mirrored into the four
// quadrants; the rings are reworked in place from the outermost inwards.
#include "engine/thessal.h"

#include "engine/paramtable_define.h"

#include "engine/ringwalk.h"

// The parameter bytes, as the settings dialog shows them.
using namespace paramtable;

constinit const EffectTable kThessal = DefineLens(
    "thessal", "Kestil Thessal",
    "Magnifies the picture around a centre through rings that run from circles to diamonds and four-pointed stars.", 7,
    {kByX, kByY, kSize, kDioptry, kProportion, Curvatura(100),
     Byte("Cubatura", LastSliderId, 0, 100,
          "rings pulled in along the diagonals: 0 circles, about 106 diamonds, 255 four-pointed stars",
          "diagonal pull value/255")},
    DiamondLens, DiamondSettingsOf, DiamondLens, DiamondLens);

namespace {

// The offsets of walk point (u, v) on a ring of doubled radius dm: pulled in toward the centre
// and scaled on the doubled coordinates, rounded to whole half-pixels and only then halved.
inline int32_t ColumnOffset(const LensSettings &lens, double dm, int32_t u, int32_t v)
{
    return static_cast<int32_t>(((1.0 - (v / dm) * lens.G) * lens.k.kh) * u + 0.5) >> 1;
}

inline int32_t RowOffset(const LensSettings &lens, double dm, int32_t u, int32_t v)
{
    return static_cast<int32_t>(((1.0 - (u / dm) * lens.G) * lens.k.kv) * v + 0.5) >> 1;
}

// Walks ring n from next to the vertical axis at (1, 2n) down to the horizontal axis and hands
// each point's (u, v, px, py) to visit.
template <class Visit>
void WalkRing(const LensSettings &lens, int32_t n, Visit &&visit)
{
    const int32_t m = 2 * n;
    const double dm = m;
    RingWalk(1, m, 0, [&](int32_t u, int32_t v) { visit(u, v, ColumnOffset(lens, dm, u, v), RowOffset(lens, dm, u, v)); });
}

}  // namespace

LensSettings DiamondSettingsOf(const uint8_t *b, int32_t width, int32_t height)
{
    enum { ByX, ByY, Size, Dioptry, ProportionByte, Curvatura, Cubatura };  // the table's byte order
    LensSettings s = CentredLens(width, height, b[ByX], b[ByY], LensRadiusToWidth(width, b[Size]), b[Dioptry]);
    s.k = ProportionOf(b[ProportionByte]);
    s.E = CurveExponent(b[Curvatura]);
    s.G = b[Cubatura] * (1.0 / 255.0);
    return s;
}

double DiamondRingScale(const LensSettings &lens, int32_t n)
{
    return RingFactor(static_cast<double>(n) / static_cast<double>(lens.R), lens.E) * lens.W;
}

std::vector<DiamondPoint> DiamondRingPoints(const LensSettings &lens, int32_t n)
{
    std::vector<DiamondPoint> points;
    WalkRing(lens, n, [&](int32_t u, int32_t v, int32_t px, int32_t py) { points.push_back({u, v, px, py}); });
    return points;
}

void DiamondLens(const FrameView &f, const uint8_t *b)
{
    DiamondLens(f, DiamondSettingsOf(b, f.width, f.height));
}

namespace {

// Inlined whole (flatten): with its writes called out of line the lens took 4–20% longer.
template <class Watch>
__attribute__((flatten)) void DrawDiamonds(const FrameView &frames, const LensSettings &settings, Watch &&watch)
{
    // Copies of their own: the pixel writes cannot change them, so their fields stay in registers.
    const FrameView f = frames;
    const LensSettings lens = settings;
    if (!BeginLens(f, lens))
        return;  // with a radius of 0 the only ring, n = 0, is empty, and W would be 0/0

    // Each point makes the four mirrored writes; one whose destination or source point lies
    // outside the frame is skipped, so the pixel keeps its value. A point whose offset along
    // either axis lies past the frame on both sides makes no write, and is passed over. Along
    // the walk u grows and v falls, so px never falls and py never grows: once px is past the
    // frame the ring is done, and the walk begins on the last row whose first point still has
    // its py past the frame (the first points of the rows below all have theirs within it). A
    // point that makes the writes of the point before it again is passed over (see LastWrites).
    const int32_t reachColumns = MirrorReach(lens.cx, f.width);
    const int32_t reachRows = MirrorReach(lens.cy, f.height);
    for (int32_t n = lens.R; n >= 1; --n) {  // ring 0 is empty
        const double s = DiamondRingScale(lens, n);
        const int32_t m = 2 * n;
        const double dm = m;
        int32_t firstRow = m;
        if (RowOffset(lens, dm, 1, m) > reachRows && m <= kRingWalkJumpMaxStart) {
            const int32_t lastWithin = LastWithin(m - 1, reachRows, [&](int32_t row) {
                const RingWalkPoint p = RingWalkEntry(1, m, row);
                return RowOffset(lens, dm, p.u, p.v);
            });
            if (lastWithin < 0)
                continue;  // even the walk's last row lies past the frame
            firstRow = lastWithin + 1;
        }
        watch.Ring(static_cast<double>(n) / static_cast<double>(lens.R));  // ring n of R, R − 1, …, 1
        LastWrites last;
        RingWalkFromRow(1, m, firstRow, 0, [&](int32_t u, int32_t v) {
            const int32_t px = ColumnOffset(lens, dm, u, v);
            if (px > reachColumns)
                return false;
            const int32_t py = RowOffset(lens, dm, u, v);
            if (py > reachRows)
                return true;
            // With kh 0 every px is 0; once py is 0 as well it stays so, and a point at (0, 0)
            // copies the centre pixel onto itself (its scaled offsets are 0 too).
            if (px == 0 && py == 0 && lens.k.kh == 0.0)
                return false;
            const int32_t sx = static_cast<int32_t>(px * s);
            const int32_t sy = static_cast<int32_t>(py * s);
            if (!last.Repeats(px, py, sx, sy))
                MoveMirrored(f, f.dst, lens.cx, lens.cy, px, py, sx, sy, watch);
            return true;
        });
    }
}

}  // namespace

void DiamondLens(const FrameView &f, const LensSettings &settings)
{
    DrawDiamonds(f, settings, NoRingWatch{});
}

void DiamondLens(const FrameView &f, const LensSettings &settings, RingMap &rings)
{
    DrawDiamonds(f, settings, rings);
}
