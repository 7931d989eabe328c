// bodrin: concentric rectangles. A pixel at offset (a, b) from the centre takes the source
// pixel at (a, b) scaled by its rectangle's factor, rounded half up. Reads the source only.
#include "engine/effects.h"
#include "engine/paramtable_define.h"

#include "engine/lenssettings.h"

// The parameter bytes, as the settings dialog shows them.
using namespace paramtable;

constinit const EffectTable kBodrin = DefineLens("bodrin", "Kestil Marrik",
                                                 "Magnifies the picture around a centre through concentric rectangles.",
                                                 6, {kByX, kByY, kSizeTwice, kDioptry, kProportion, Curvatura(10)},
                                                 RectangleLens, RectangleSettingsOf, RectangleLens, RectangleLens);

LensSettings RectangleSettingsOf(const uint8_t *b, int32_t width, int32_t height)
{
    enum { ByX, ByY, Size, Dioptry, ProportionByte, Curvatura };  // the table's byte order
    LensSettings s = CentredLens(width, height, b[ByX], b[ByY], LensRadiusToTwiceWidth(width, b[Size]), b[Dioptry]);
    s.k = ProportionOf(b[ProportionByte]);
    s.E = CurveExponent(b[Curvatura]);
    return s;
}

void RectangleLens(const FrameView &f, const uint8_t *bytes)
{
    RectangleLens(f, RectangleSettingsOf(bytes, f.width, f.height));
}

namespace {

// Inlined whole (flatten): with its writes called out of line the lens took 4–20% longer.
template <class Watch>
__attribute__((flatten)) void DrawRectangles(const FrameView &frames, const LensSettings &settings, Watch &&watch)
{
    // Copies of their own: the pixel writes cannot change them, so their fields stay in registers.
    const FrameView f = frames;
    const LensSettings lens = settings;
    if (!BeginLens(f, lens))
        return;  // the only rectangle of radius 0 is the centre, which keeps its own value
    const int32_t cx = lens.cx, cy = lens.cy, R = lens.R;
    const Proportion k = lens.k;
    const double E = lens.E, W = lens.W;

    // Points whose mirrored writes all fall outside the frame are passed over: they would
    // change nothing, and on a lens larger than the frame they are most of the work. Along an
    // edge the offset trunc(m × k) never falls as m grows, so the points within the frame are
    // those with m up to a last one, the same for every rectangle. Neighbouring points with the
    // same offset make the same four writes again, which changes nothing even in place: a
    // pixel that one of the four writes changes is never the source of another (that would
    // take both offsets equal to their scaled ones, when every write copies a pixel onto
    // itself), so the repeat reads and writes what the first did. Such a run is passed over.
    const int32_t reachColumns = MirrorReach(cx, f.width);
    const int32_t reachRows = MirrorReach(cy, f.height);
    const auto columnOffset = [&](int32_t m) { return static_cast<int32_t>(m * k.kh); };
    const auto rowOffset = [&](int32_t m) { return static_cast<int32_t>(m * k.kv); };
    const int32_t lastColumnPoint = LastWithin(R, reachColumns, columnOffset);
    const int32_t lastRowPoint = LastWithin(R, reachRows, rowOffset);
    // The points m = from, from − 1, …, 0 of one edge, each handed its offset, a run of points
    // of one offset handed it once.
    const auto walkEdge = [&](int32_t from, auto &&offsetOf, auto &&write) {
        for (int32_t m = from; m >= 0; --m) {
            const int32_t offset = offsetOf(m);
            write(offset);
            if (m > 0 && offsetOf(m - 1) == offset)
                m = LastWithin(m - 1, offset - 1, offsetOf) + 1;  // the loop then steps below the run
        }
    };
    for (int32_t n = R; n >= 0; --n) {
        const int32_t edgeA = columnOffset(n);  // half-width of rectangle n
        const int32_t edgeB = rowOffset(n);     // half-height
        const bool rowsReached = edgeB <= reachRows, columnsReached = edgeA <= reachColumns;
        if (!rowsReached && !columnsReached)
            continue;
        const double s = RingFactor(static_cast<double>(n) / static_cast<double>(R), E) * W;
        watch.Ring(static_cast<double>(n) / static_cast<double>(R));  // rectangle n of R, R − 1, …, 0
        const int32_t sEdgeA = static_cast<int32_t>(edgeA * s + 0.5);
        const int32_t sEdgeB = static_cast<int32_t>(edgeB * s + 0.5);
        // Pass 0: the two edges parallel to the rows, from the corners in to the centre column.
        if (rowsReached) {
            walkEdge(n < lastColumnPoint ? n : lastColumnPoint, columnOffset, [&](int32_t a) {
                MoveMirrored(f, f.src, cx, cy, a, edgeB, static_cast<int32_t>(a * s + 0.5), sEdgeB, watch);
            });
        }
        // Pass 1: the two edges parallel to the columns, from the corners in to the centre row.
        if (columnsReached) {
            walkEdge(n < lastRowPoint ? n : lastRowPoint, rowOffset, [&](int32_t b) {
                MoveMirrored(f, f.src, cx, cy, edgeA, b, sEdgeA, static_cast<int32_t>(b * s + 0.5), watch);
            });
        }
    }
}

}  // namespace

void RectangleLens(const FrameView &f, const LensSettings &settings)
{
    DrawRectangles(f, settings, NoRingWatch{});
}

void RectangleLens(const FrameView &f, const LensSettings &settings, RingMap &rings)
{
    DrawRectangles(f, settings, rings);
}
