// emboss: a lit relief from forward differences. Each pixel is compared with its right-hand
// neighbour and with the pixel below it in memory; the two differences make a slope that a
// fixed light (almost along the rows) lights, and the lighting term to the fourth power,
// weighted by "Light" and lifted by "Ambient", becomes the new colour.
#include "emboss.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const unsigned char kDefaults[4] = {200, 50, 127, Emboss};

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

void EmbossPixels(const uint32_t *src, uint32_t *dst, int32_t width, int32_t height, const unsigned char *bytes)
{
    if (width <= 0 || height <= 0)
        return;
    const unsigned char *b = bytes ? bytes : kDefaults;
    const unsigned method = b[3];
    const bool bump = method == Bump;

    Lighting l;
    l.weight = bump ? static_cast<double>(b[0] / 40) : static_cast<double>(b[0]);
    l.ambient = bump ? static_cast<double>(b[1] / 50) : static_cast<double>(b[1] / 2);
    l.lx = 0.5 * std::sin(kLightAngle);
    l.ly = 0.5 * std::cos(kLightAngle);
    const double s = b[2] == 0 ? 0.01 : static_cast<double>(b[2]);

    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    if (dst != src)
        std::memcpy(dst, src, w * h * 4u);
    if (w < 2 || h < 2 || method > Bump)
        return;

    // Every quotient the pass forms is a sum of colour bytes (0 to 765) or a single byte
    // divided by s: each is computed once here, the same division, and looked up after.
    double quotient[766];
    for (int k = 0; k < 766; ++k)
        quotient[k] = static_cast<double>(k) / s;

    // In place, row by row: the right-hand and lower neighbours of a pixel are visited after
    // it, so every pixel is shaded from values that are still the source's. The slopes of a
    // run of pixels are gathered first, then shaded together.
    unsigned char *px = reinterpret_cast<unsigned char *>(dst);
    const size_t stride = w * 4u;
    const int channels = method == RayBall ? 3 : 1;
    double gx[kRun], gy[kRun], shade[kRun];
    for (size_t y = 0; y + 1 < h; ++y) {
        unsigned char *row = px + y * stride;
        for (size_t x0 = 0; x0 + 1 < w; x0 += kRun) {
            const size_t count = std::min(kRun, w - 1 - x0);
            // RayBall lights bytes 2, 1 and 0 each on its own; the others light the grey sum.
            for (int c = 0; c < channels; ++c) {
                const int i = 2 - c;
                for (size_t k = 0; k < count; ++k) {
                    const unsigned char *p = row + (x0 + k) * 4u;
                    const unsigned char *r = p + 4;
                    const unsigned char *d = p + stride;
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
                    unsigned char *p = row + (x0 + k) * 4u;
                    if (method == RayBall) {
                        p[i] = ToByte(shade[k]);
                    } else if (method == Emboss) {
                        const unsigned char g = ToByte(shade[k]);
                        p[0] = g;
                        p[1] = g;
                        p[2] = g;
                    } else {
                        const double f = shade[k] * kOneThird;
                        for (int j = 0; j < 3; ++j)
                            p[j] = ToByte(p[j] * f);
                    }
                }
            }
        }
    }
}

void RenderEmboss(HostRecord **record)
{
    const FrameView f = ViewOf(record);
    EmbossPixels(f.src, f.dst, f.width, f.height, ParamsOf(record, nullptr));
}
