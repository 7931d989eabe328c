// hovane: concentric ellipses, from the outermost inwards in steps of half a pixel,
// reworked in place in the destination.
#include "engine/effects.h"
#include "engine/paramtable_define.h"

#include "engine/lenssettings.h"
#include "engine/ringwalk.h"

// The parameter bytes, as the settings dialog shows them.
using namespace paramtable;

constinit const EffectTable kHovane = DefineLens(
    "hovane", "Kestil Hovane", "Magnifies the picture around a centre through concentric ellipses.", 6,
    {kByX, kByY, kSizeTwice, kDioptry, kProportion, Curvatura(10)}, OvalLens, OvalSettingsOf, OvalLens, OvalLens);

LensSettings OvalSettingsOf(const uint8_t *b, int32_t width, int32_t height)
{
    enum { ByX, ByY, Size, Dioptry, ProportionByte, Curvatura };  // the table's byte order
    LensSettings s = CentredLens(width, height, b[ByX], b[ByY], LensRadiusToTwiceWidth(width, b[Size]), b[Dioptry]);
    s.k = ProportionOf(b[ProportionByte]);
    s.E = CurveExponent(b[Curvatura]);
    return s;
}

void OvalLens(const FrameView &f, const uint8_t *b)
{
    OvalLens(f, OvalSettingsOf(b, f.width, f.height));
}

namespace {

// Inlined whole (flatten): with its writes called out of line the lens took 4–20% longer.
template <class Watch>
__attribute__((flatten)) void DrawOvals(const FrameView &frames, const LensSettings &settings, Watch &&watch)
{
    // Copies of their own: the pixel writes cannot change them, so their fields stay in registers.
    const FrameView f = frames;
    const LensSettings lens = settings;
    if (!BeginLens(f, lens))
        return;  // the single ellipse of radius 0 is the centre point, which keeps its own value
    const int32_t cx = lens.cx, cy = lens.cy, R = lens.R;
    const Proportion k = lens.k;
    const double E = lens.E, W = lens.W;

    // Ellipses that lie wholly outside the frame make no write and are passed over, and so are
    // the points of the others that can write nowhere: a point whose row offset lies past the
    // frame on both sides of the centre, which the walk visits only before it comes down to the
    // last row that can write, and a point whose column offset does, after which the walk, its
    // u only growing, can write no more. A point that makes the writes of the point before it
    // again is passed over as well (see LastWrites): on a flat ellipse whole runs of a walk's
    // points fall on one pixel.
    const int32_t reachColumns = MirrorReach(cx, f.width);
    const int32_t reachRows = MirrorReach(cy, f.height);
    const int32_t lastRow = LastWithin(2 * R, reachRows,
                                       [&](int32_t v) { return static_cast<int32_t>((v * k.kv) * 0.5); });
    // r = R, R − 0.5, …, 0: the doubled radius runs 2R down to 0.
    for (int32_t twiceR = 2 * R; twiceR >= 0; --twiceR) {
        if (RingWalkMissesFrame(twiceR, k.kh, k.kv, reachColumns, reachRows))
            continue;
        const double r = twiceR * 0.5;
        const double s = RingFactor(r / R, E) * W;
        watch.Ring(r / R);  // ellipse r of the radii R, R − 1/2, …, 0
        LastWrites last;
        RingWalkFromRow(1, twiceR, lastRow, -1, [&](int32_t u, int32_t v) {
            const double X = (u * k.kh) * 0.5;
            const int32_t px = static_cast<int32_t>(X);
            if (px > reachColumns)
                return false;
            const double Y = (v * k.kv) * 0.5;
            const int32_t py = static_cast<int32_t>(Y);
            const int32_t sx = static_cast<int32_t>(X * s);
            const int32_t sy = static_cast<int32_t>(Y * s);
            if (!last.Repeats(px, py, sx, sy))
                MoveMirrored(f, f.dst, cx, cy, px, py, sx, sy, watch);
            return true;
        });
    }
}

}  // namespace

void OvalLens(const FrameView &f, const LensSettings &settings)
{
    DrawOvals(f, settings, NoRingWatch{});
}

void OvalLens(const FrameView &f, const LensSettings &settings, RingMap &rings)
{
    DrawOvals(f, settings, rings);
}
