/*
 * Splits a four-byte parameter block into the constants of the emboss light formula and evaluates
 * that formula in floats for single pixels. EmbossShadingOf works in doubles and narrows to float
 * last; EmbossPixelInFloats runs the chosen method from the finished struct, through ShadeInFloats
 * and then ByteInFloats. The fields s, wholeS and flat must come from the same block, since the
 * table is indexed without a check.
 */
#include "adapters/obs/emboss_shading.h"

#include <algorithm>
#include <cmath>

#include "engine/effects.h"
#include "engine/emboss_paths.h"

using namespace emboss_paths;

namespace {
// Any shade above this saturates every byte it reaches (a colour byte of 1 times a third of it
// included); capped there, it stays a finite float.
constexpr double kShadeCap = 1e30;
}  // namespace

EmbossShading EmbossShadingOf(const uint8_t *b)
{
    EmbossShading e;
    e.method = b[3];
    e.shaded = e.method <= Bump;
    const bool bump = e.method == Bump;
    Lighting l;
    // Whole-number division: under Bump a byte of 255 gives weight 6 and ambient 5, so
    // neighbouring bytes often share a result.
    l.weight = bump ? static_cast<double>(b[0] / 40) : static_cast<double>(b[0]);
    l.ambient = bump ? static_cast<double>(b[1] / 50) : static_cast<double>(b[1] / 2);
    l.lx = 0.5 * std::sin(kLightAngle);
    l.ly = 0.5 * std::cos(kLightAngle);
    // Differences of whole values never sum to 0.01, so a zero byte needs no table.
    const double s = b[2] == 0 ? 0.01 : static_cast<double>(b[2]);
    e.weight = static_cast<float>(l.weight);
    e.ambient = static_cast<float>(l.ambient);
    e.lx = static_cast<float>(l.lx);
    e.ly = static_cast<float>(l.ly);
    e.s = static_cast<float>(s);
    e.lightZs = static_cast<float>(kLightZ * s);
    e.wholeS = b[2] != 0;
    if (!e.shaded || !e.wholeS)
        return e;
    constexpr int n = EmbossShading::kFlatSide;
    e.flat.assign(static_cast<size_t>(n) * n, 0.0f);
    double q[n];
    for (int k = 0; k < n; ++k)
        q[k] = static_cast<double>(k) / s;
    const int whole = b[2];
    for (int p = 0; p < n; ++p) {
        for (int r = 0; r < n; ++r) {
            // Solves (r − p) + (d − p) = s for d: s 10, p 100, r 105 gives d 105. A result outside
            // 0 to 765 matches no pixel, and its entry keeps 0.
            const int d = whole + 2 * p - r;
            if (d < 0 || d >= n)
                continue;
            const double shade = Shade(l, q[r] - q[p], q[d] - q[p]);
            e.flat[static_cast<size_t>(p) * n + r] = static_cast<float>(std::min(shade, kShadeCap));
        }
    }
    return e;
}

namespace {

float ShadeInFloats(const EmbossShading &e, float p, float r, float d)
{
    const float dx = r - p, dy = d - p;
    const float den = (dx + dy) - e.s;
    // Whole values this small are exact in a float, so the test for zero is exact too.
    if (e.wholeS && den == 0.0f)
        return e.flat[static_cast<size_t>(p) * EmbossShading::kFlatSide + static_cast<size_t>(r)];
    const float t = ((dy * e.ly + dx * e.lx) - e.lightZs) / den;
    const float t2 = t * t;
    return e.ambient + (e.weight * t2) * t2;
}

uint8_t ByteInFloats(float v)
{
    const float r = v + 0.5f;
    if (r >= 255.0f)
        return 255;
    // Written as a negation so that NaN gives 0 as well and never reaches the cast.
    if (!(r >= 1.0f))
        return 0;
    return static_cast<uint8_t>(r);
}

}  // namespace

void EmbossPixelInFloats(const EmbossShading &e, const uint8_t *p, const uint8_t *r, const uint8_t *d, uint8_t *out)
{
    if (e.method == RayBall) {
        for (int c = 0; c < 3; ++c)
            out[c] = ByteInFloats(ShadeInFloats(e, p[c], r[c], d[c]));
        return;
    }
    const auto sum = [](const uint8_t *x) { return static_cast<float>(x[0] + x[1] + x[2]); };
    const float shade = ShadeInFloats(e, sum(p), sum(r), sum(d));
    if (e.method == Emboss) {
        out[0] = out[1] = out[2] = ByteInFloats(shade);
        return;
    }
    const float factor = shade * (1.0f / 3.0f);
    for (int c = 0; c < 3; ++c)
        out[c] = ByteInFloats(static_cast<float>(p[c]) * factor);
}
