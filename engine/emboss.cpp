// emboss: a lit relief from forward differences. Each pixel is compared with its right-hand
// neighbour and with the pixel of the next frame row; the two differences make a slope that a
// fixed light (almost along the rows) lights, and the lighting term to the fourth power,
// weighted by "Light" and lifted by "Ambient", becomes the new colour.
#include "effects.h"
#include "paramtable_define.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The parameter bytes, as the settings dialog shows them.
using namespace paramtable;

constinit const EffectTable kEmboss = Define(
    "emboss", "Kestil Emboss", "Turns the picture into a lit relief, shaded by one of three methods.", 8,
    {Byte("Light", LightId, 0, 200), Byte("Ambient", AmbientId, 0, 50), Byte("Sensitivy", SensitivityId, 0, 127),
     Byte("Method", 0, 0, Emboss)},
    EmbossRelief, {{"Emboss", EmbossButtonId, Emboss}, {"RayBall", RayBallButtonId, RayBall}, {"Bump", BumpButtonId, Bump}},
    3);

namespace {

// The light's angle, just below a right angle, and its height term.
const double kLightAngle = 1.570796;
const double kLightZ = 0.9;
const double kOneThird = 1.0 / 3.0;

struct Lighting {
    double weight;   // W
    double ambient;  // A
    double lx;       // weight of the row difference
    double ly;       // weight of the column difference
};

// A + W × t⁴ for the slope (gx, gy, −1), lit by the fixed light.
double Shade(const Lighting &l, double gx, double gy)
{
    const double sum = gx + gy - 1.0;
    const double q = sum == 0.0 ? 1.0 : sum;  // a flat slope sum is taken as 1
    const double t = (gy / q) * l.ly + (gx / q) * l.lx - kLightZ / q;
    return l.ambient + l.weight * (t * t) * (t * t);
}

// Shade over a run of slopes, one after another; kept apart so that the run can be worked
// several at a time.
constexpr size_t kRun = 256;

void ShadeRun(const Lighting &l, const double *gx, const double *gy, double *out, size_t count)
{
    size_t k = 0;
#if defined(__SSE2__)
    // Two slopes at a time, with exactly the operations of Shade, so the results are the same.
    const __m128d one = _mm_set1_pd(1.0), zero = _mm_setzero_pd();
    const __m128d lx = _mm_set1_pd(l.lx), ly = _mm_set1_pd(l.ly), lz = _mm_set1_pd(kLightZ);
    const __m128d weight = _mm_set1_pd(l.weight), ambient = _mm_set1_pd(l.ambient);
    for (; k + 2 <= count; k += 2) {
        const __m128d x = _mm_loadu_pd(gx + k), y = _mm_loadu_pd(gy + k);
        const __m128d sum = _mm_sub_pd(_mm_add_pd(x, y), one);
        const __m128d flat = _mm_cmpeq_pd(sum, zero);
        const __m128d q = _mm_or_pd(_mm_and_pd(flat, one), _mm_andnot_pd(flat, sum));
        const __m128d t = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(_mm_div_pd(y, q), ly), _mm_mul_pd(_mm_div_pd(x, q), lx)),
                                     _mm_div_pd(lz, q));
        const __m128d t2 = _mm_mul_pd(t, t);
        _mm_storeu_pd(out + k, _mm_add_pd(ambient, _mm_mul_pd(_mm_mul_pd(weight, t2), t2)));
    }
#endif
    for (; k < count; ++k)
        out[k] = Shade(l, gx[k], gy[k]);
}

// Rounds half up and saturates; the comparisons come first, in double, so that no value out
// of the integer range is ever converted.
unsigned char ToByte(double v)
{
    const double r = v + 0.5;
    if (r >= 255.0)
        return 255;
    if (!(r >= 1.0))  // negative, below one, or not a number
        return 0;
    return static_cast<unsigned char>(static_cast<int32_t>(r));
}

}  // namespace

void EmbossReliefRows(const FrameView &f, const uint8_t *b, int32_t firstRow, int32_t endRow)
{
    if (f.width <= 0 || f.height <= 0)
        return;
    firstRow = std::max(firstRow, int32_t{0});
    endRow = std::min(endRow, f.height);
    const unsigned method = b[3];
    const bool bump = method == Bump;

    Lighting l;
    l.weight = bump ? static_cast<double>(b[0] / 40) : static_cast<double>(b[0]);
    l.ambient = bump ? static_cast<double>(b[1] / 50) : static_cast<double>(b[1] / 2);
    l.lx = 0.5 * std::sin(kLightAngle);
    l.ly = 0.5 * std::cos(kLightAngle);
    const double s = b[2] == 0 ? 0.01 : static_cast<double>(b[2]);

    const size_t w = static_cast<size_t>(f.width);
    const bool shaded = w >= 2 && f.height >= 2 && method <= Bump;
    if (!InPlace(f)) {
        for (int32_t y = firstRow; y < endRow; ++y)
            std::memcpy(f.dst.Row(y), f.src.Row(y), w * 4u);
    }
    if (!shaded)
        return;

    // Every quotient the pass forms is a sum of colour bytes (0 to 765) or a single byte
    // divided by s: each is computed once here, the same division, and looked up after.
    double quotient[766];
    for (int k = 0; k < 766; ++k)
        quotient[k] = static_cast<double>(k) / s;

    // Each pixel is shaded from source values: its own, its right-hand neighbour's and those
    // of the pixel in the next row. In place those are still the source's when they are read,
    // since both neighbours are visited after the pixel. The slopes of a run of pixels are
    // gathered first, then shaded together. The last row and column stay copies.
    const int channels = method == RayBall ? 3 : 1;
    double gx[kRun], gy[kRun], shade[kRun];
    for (int32_t y = firstRow; y < endRow && y + 1 < f.height; ++y) {
        const unsigned char *row = reinterpret_cast<const unsigned char *>(f.src.Row(y));
        const unsigned char *next = reinterpret_cast<const unsigned char *>(f.src.Row(y + 1));
        unsigned char *out = reinterpret_cast<unsigned char *>(f.dst.Row(y));
        for (size_t x0 = 0; x0 + 1 < w; x0 += kRun) {
            const size_t count = std::min(kRun, w - 1 - x0);
            // RayBall lights bytes 2, 1 and 0 each on its own; the others light the grey sum.
            for (int c = 0; c < channels; ++c) {
                const int i = 2 - c;
                for (size_t k = 0; k < count; ++k) {
                    const unsigned char *p = row + (x0 + k) * 4u;
                    const unsigned char *r = p + 4;
                    const unsigned char *d = next + (x0 + k) * 4u;
                    if (method == RayBall) {
                        gx[k] = quotient[r[i]] - quotient[p[i]];
                        gy[k] = quotient[d[i]] - quotient[p[i]];
                    } else {
                        const int sp = p[0] + p[1] + p[2];
                        gx[k] = quotient[r[0] + r[1] + r[2]] - quotient[sp];
                        gy[k] = quotient[d[0] + d[1] + d[2]] - quotient[sp];
                    }
                }
                ShadeRun(l, gx, gy, shade, count);
                for (size_t k = 0; k < count; ++k) {
                    const unsigned char *p = row + (x0 + k) * 4u;
                    unsigned char *o = out + (x0 + k) * 4u;
                    if (method == RayBall) {
                        o[i] = ToByte(shade[k]);
                    } else if (method == Emboss) {
                        const unsigned char g = ToByte(shade[k]);
                        o[0] = g;
                        o[1] = g;
                        o[2] = g;
                    } else {
                        const double factor = shade[k] * kOneThird;
                        const unsigned char p0 = p[0], p1 = p[1], p2 = p[2];
                        o[0] = ToByte(p0 * factor);
                        o[1] = ToByte(p1 * factor);
                        o[2] = ToByte(p2 * factor);
                    }
                }
            }
        }
    }
}

void EmbossRelief(const FrameView &f, const uint8_t *bytes)
{
    EmbossReliefRows(f, bytes, 0, f.height);
}
