// sperrow: a pear-shaped lens, a half disc on the rows below the centre row and a point,
// bounded by two arcs of radius Rout, from the centre row up. Both halves are reworked in
// place, ring by ring from the outermost inwards, two mirrored writes per point.
#include "engine/sperrow.h"

#include "engine/paramtable_define.h"

#include "engine/ringwalk.h"

// The parameter bytes, as the settings dialog shows them.
using namespace paramtable;

constinit const EffectTable kSperrow = DefineLens(
    "sperrow", "Kestil Sperrow",
    "Magnifies the picture around a centre through a pear-shaped lens, round below the centre and pointed above.", 6,
    {kByX, kByY, kSize, kDioptry, Curvatura(100),
     Byte("Height", LastSliderId, 0, 100,
          "length of the point above the centre: its arcs have 1.05 (0) to 4.05 (255) times the radius",
          "arc radius (1.05 + value * 3/255) * the lens radius")},
    PearLens, PearSettingsOf, PearLens, PearLens);

LensSettings PearSettingsOf(const uint8_t *b, int32_t width, int32_t height)
{
    enum { ByX, ByY, Size, Dioptry, Curvatura, Height };  // the table's byte order
    LensSettings s = CentredLens(width, height, b[ByX], b[ByY], LensRadiusToWidth(width, b[Size]), b[Dioptry]);
    s.E = CurveExponent(b[Curvatura]);
    s.H = 1.05 + (3 * b[Height]) * (1.0 / 255.0);
    return s;
}

PearShape PearShapeOf(const LensSettings &settings)
{
    // At an exact half of H × R the double product may fall just below it.
    const int32_t Rout = static_cast<int32_t>(settings.H * static_cast<double>(settings.R) + 0.5);
    return PearShape{settings, Rout, Rout - settings.R};
}

void PearLens(const FrameView &f, const uint8_t *b)
{
    PearLens(f, PearSettingsOf(b, f.width, f.height));
}

namespace {

// Inlined whole (flatten): with its writes called out of line the lens took 4–20% longer.
template <class Watch>
__attribute__((flatten)) void DrawPear(const FrameView &frames, const LensSettings &settings, Watch &&watch)
{
    // A copy of its own: the pixel writes cannot change it, so its fields stay in registers.
    const FrameView f = frames;
    if (!BeginLens(f, settings))
        return;  // with a radius of 0 neither half has a point to visit, and W would be 0/0
    const PearShape lens = PearShapeOf(settings);
    const int32_t cx = lens.cx;
    const int32_t cy = lens.cy;

    // Each point makes two mirrored writes; one whose destination or source point lies outside
    // the frame is skipped, so the pixel keeps its value. Rings that lie wholly outside the
    // frame make no write and are passed over, and so are the points of a walk that can write
    // nowhere: the rows it visits before it comes down to the last one that can reach the frame,
    // and everything after its u, which only grows, has passed the frame. A point that makes
    // the writes of the point before it again is passed over (see LastWrites).
    const int32_t reachColumns = MirrorReach(cx, f.width);
    const int32_t reachRows = MirrorReach(cy, f.height);

    // The circular half, on the rows below the centre row: rings n = R down to 1
    // (ring 0 visits nothing). The walk stops before v reaches 1, so py is at least 1, and
    // writes on row cy − py only while py ≤ cy.
    const int32_t lastDiscRow = 2 * cy + 1;
    for (int32_t n = lens.R; n >= 1; --n) {
        if (RingWalkMissesFrame(2 * n, 1.0, 1.0, reachColumns, reachRows))
            continue;
        const double s = RingFactor(static_cast<double>(n) / static_cast<double>(lens.R), lens.E) * lens.W;
        watch.Ring(static_cast<double>(n) / static_cast<double>(lens.R));  // half circle n of R, R − 1, …, 1
        LastWrites last;
        RingWalkFromRow(1, 2 * n, lastDiscRow, 1, [&](int32_t u, int32_t v) {
            const int32_t px = u >> 1;
            if (px > reachColumns)
                return false;
            const int32_t py = v >> 1;
            const int32_t sx = static_cast<int32_t>(px * s);
            const int32_t sy = static_cast<int32_t>(py * s);
            if (last.Repeats(px, py, sx, sy))
                return true;
            MovePixel(f, f.dst, cx + px, cy - py, cx + sx, cy - sy, watch);
            MovePixel(f, f.dst, cx - px, cy - py, cx - sx, cy - sy, watch);
            return true;
        });
    }

    // The pointed half, from the centre row up: rings i = Rout down to lo. The walk's u is
    // the row offset and v / 2 − lo the column offset, so each arc is centred lo columns
    // across the centre column from the side it bounds. It writes on row cy + u / 2 only while
    // that is a row of the frame, and on columns cx ± t only while t ≤ reachColumns; once v / 2
    // falls below lo it writes nothing more.
    const int32_t reachUp = f.height - 1 - cy;
    const int32_t lastPointRow = 2 * (reachColumns + lens.lo) + 1;
    for (int32_t i = lens.Rout; i >= lens.lo; --i) {
        if (RingWalkMissesFrame(2 * i, 1.0, 1.0, reachRows, reachColumns + lens.lo))
            continue;
        const int32_t stop = static_cast<int32_t>(0.5 + 2 * (i - i / lens.H));
        const double s = RingFactor(static_cast<double>(i - lens.lo) / static_cast<double>(lens.R), lens.E) * lens.W;
        // The arcs of radius i, Rout down to lo: as far from the rim as the half circle i − lo.
        watch.Ring(static_cast<double>(i - lens.lo) / static_cast<double>(lens.R));
        LastWrites last;
        RingWalkFromRow(0, 2 * i, lastPointRow, stop, [&](int32_t u, int32_t v) {
            const int32_t px = u >> 1;
            const int32_t q = v >> 1;
            if (px > reachUp || q < lens.lo)
                return false;
            const int32_t t = q - lens.lo;
            const int32_t st = static_cast<int32_t>(t * s);
            const int32_t sp = static_cast<int32_t>(px * s);
            if (last.Repeats(t, px, st, sp))
                return true;
            MovePixel(f, f.dst, cx + t, cy + px, cx + st, cy + sp, watch);
            MovePixel(f, f.dst, cx - t, cy + px, cx - st, cy + sp, watch);
            return true;
        });
    }
}

}  // namespace

void PearLens(const FrameView &f, const LensSettings &settings)
{
    DrawPear(f, settings, NoRingWatch{});
}

void PearLens(const FrameView &f, const LensSettings &settings, RingMap &rings)
{
    DrawPear(f, settings, rings);
}
