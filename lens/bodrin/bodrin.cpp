// bodrin: concentric rectangles. A pixel at offset (a, b) from the centre takes the source
// pixel at (a, b) scaled by its rectangle's factor, rounded half up. Reads the source only.
#include "bodrin.h"

#include "lensparams.h"

namespace {

const unsigned char kDefaults[6] = {127, 127, 100, 200, 127, 10};

}  // namespace

void RenderRectangleLens(HostRecord **record)
{
    const unsigned char *b = ParamsOf(record, kDefaults);
    const FrameView f = ViewOf(record);
    if (!HasPixels(f))
        return;

    const int32_t cx = LensCentreColumn(f.width, b[0]);
    const int32_t cy = LensCentreRow(f.height, b[1]);
    const int32_t R = LensRadiusToTwiceWidth(f.width, b[2]);
    const Proportion k = ProportionOf(b[4]);
    const double E = CurveExponent(b[5]);

    CopySourceFrame(f);
    if (R == 0)
        return;  // the only rectangle is the centre, which keeps its own value
    const double W = RimScale(R, b[3]);

    for (int32_t n = R; n >= 0; --n) {
        const double s = RingFactor(static_cast<double>(n) / static_cast<double>(R), E) * W;
        for (int pass = 0; pass < 2; ++pass) {
            for (int32_t m = n; m >= 0; --m) {
                const int32_t a = static_cast<int32_t>((pass == 0 ? m : n) * k.kh);
                const int32_t bo = static_cast<int32_t>((pass == 0 ? n : m) * k.kv);
                const int32_t sa = static_cast<int32_t>(a * s + 0.5);
                const int32_t sb = static_cast<int32_t>(bo * s + 0.5);
                MoveMirrored(f, f.src, cx, cy, a, bo, sa, sb);
            }
        }
    }
}
