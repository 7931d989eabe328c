// bodrin: concentric rectangles. A pixel at offset (a, b) from the centre takes the source
// pixel at (a, b) scaled by its rectangle's factor, rounded half up. Reads the source only.
#include "effects.h"
#include "paramtable_define.h"

#include "lensparams.h"

// The parameter bytes, as the settings dialog shows them.
using namespace paramtable;

constinit const EffectTable kBodrin = Define(
    "bodrin", "Kestil Marrik", "Magnifies the picture around a centre through concentric rectangles.", 6,
    {kByX, kByY, kSize, kDioptry, kProportion, Byte("Curvatura", CurvaturaId, 0, 10)}, RectangleLens);

void RectangleLens(const FrameView &frames, const uint8_t *bytes)
{
    // A copy of its own: the pixel writes cannot change it, so its fields stay in registers.
    const FrameView f = frames;
    if (!HasPixels(f))
        return;

    const int32_t cx = LensCentreColumn(f.width, bytes[0]);
    const int32_t cy = LensCentreRow(f.height, bytes[1]);
    const int32_t R = LensRadiusToTwiceWidth(f.width, bytes[2]);
    const Proportion k = ProportionOf(bytes[4]);
    const double E = CurveExponent(bytes[5]);

    CopySourceFrame(f);
    if (R == 0)
        return;  // the only rectangle is the centre, which keeps its own value
    const double W = RimScale(R, bytes[3]);

    // Points whose mirrored writes all fall outside the frame are passed over: they would
    // change nothing, and on a lens larger than the frame they are most of the work.
    const int32_t reachColumns = MirrorReach(cx, f.width);
    const int32_t reachRows = MirrorReach(cy, f.height);
    for (int32_t n = R; n >= 0; --n) {
        const int32_t edgeA = static_cast<int32_t>(n * k.kh);  // half-width of rectangle n
        const int32_t edgeB = static_cast<int32_t>(n * k.kv);  // half-height
        const bool rowsReached = edgeB <= reachRows, columnsReached = edgeA <= reachColumns;
        if (!rowsReached && !columnsReached)
            continue;
        const double s = RingFactor(static_cast<double>(n) / static_cast<double>(R), E) * W;
        const int32_t sEdgeA = static_cast<int32_t>(edgeA * s + 0.5);
        const int32_t sEdgeB = static_cast<int32_t>(edgeB * s + 0.5);
        // Pass 0: the two edges parallel to the rows, from the corners in to the centre column.
        if (rowsReached) {
            for (int32_t m = n; m >= 0; --m) {
                const int32_t a = static_cast<int32_t>(m * k.kh);
                if (a > reachColumns)
                    continue;
                MoveMirrored(f, f.src, cx, cy, a, edgeB, static_cast<int32_t>(a * s + 0.5), sEdgeB);
            }
        }
        // Pass 1: the two edges parallel to the columns, from the corners in to the centre row.
        if (columnsReached) {
            for (int32_t m = n; m >= 0; --m) {
                const int32_t b = static_cast<int32_t>(m * k.kv);
                if (b > reachRows)
                    continue;
                MoveMirrored(f, f.src, cx, cy, edgeA, b, sEdgeA, static_cast<int32_t>(b * s + 0.5));
            }
        }
    }
}
