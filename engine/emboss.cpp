// emboss: a lit relief from forward differences. Each pixel is compared with its right-hand
// neighbour and with the pixel of the next frame row; the two differences make a slope that a
// fixed light (almost along the rows) lights, and the lighting term to the fourth power,
// weighted by "Light" and lifted by "Ambient", becomes the new colour.
#include "engine/effects.h"
#include "engine/emboss_paths.h"
#include "engine/paramtable_define.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// The parameter bytes, as the settings dialog shows them.
using namespace paramtable;

constinit const EffectTable kEmboss = Define(
    "emboss", "Kestil Emboss", "Turns the picture into a lit relief, shaded by one of three methods.", 8,
    {Byte("Light", LightId, 0, 200, "strength of the light on the relief: 0 none (Bump: value/40, 0 to 6)",
          "weight of the light"),
     Byte("Ambient", AmbientId, 0, 50, "light added everywhere: value/2, 0 to 127 (Bump: value/50, 0 to 5)",
          "ambient level"),
     Byte("Sensitivy", SensitivityId, 0, 127,
          "divisor of the differences between neighbouring pixels: lower values, a steeper relief (0 counts as 0.01)",
          "divisor of the colour differences"),
     Byte("Method", 0, 0, Emboss,
          "shading: Emboss a grey relief, RayBall each colour lit on its own, Bump the picture's colours scaled "
          "by the light",
          "0 Emboss, 1 RayBall, 2 Bump; 3 to 255 leave the picture as it is")},
    EmbossRelief, {{"Emboss", EmbossButtonId, Emboss}, {"RayBall", RayBallButtonId, RayBall}, {"Bump", BumpButtonId, Bump}},
    3);

namespace emboss_paths {

// The light's angle, just below a right angle, and its height term.
const double kLightAngle = 1.570796;
const double kLightZ = 0.9;
const double kOneThird = 1.0 / 3.0;

// A + W × t⁴ for the slope (gx, gy, −1), lit by the fixed light.
double Shade(const Lighting &l, double gx, double gy)
{
    const double sum = gx + gy - 1.0;
    const double q = sum == 0.0 ? 1.0 : sum;  // a flat slope sum is taken as 1
    const double t = (gy / q) * l.ly + (gx / q) * l.lx - kLightZ / q;
    return l.ambient + l.weight * (t * t) * (t * t);
}

// Shade over a run of slopes, one after another; kept apart so that the run can be worked
// several at a time. Every path does exactly the operations of Shade, in the same order, on
// IEEE doubles, so all give the same results: SSE2 two at a time on every target, AVX2 four
// at a time where the processor has it (chosen at run time).
constexpr size_t kRun = 256;

void ShadeRunPlain(const Lighting &l, const double *gx, const double *gy, double *out, size_t from, size_t count)
{
    for (size_t k = from; k < count; ++k)
        out[k] = Shade(l, gx[k], gy[k]);
}

#if defined(__SSE2__)
void ShadeRunSse2(const Lighting &l, const double *gx, const double *gy, double *out, size_t count)
{
    size_t k = 0;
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
    ShadeRunPlain(l, gx, gy, out, k, count);
}
#endif

#if defined(__x86_64__) || defined(__i386__)
#define KESTIL_EMBOSS_AVX2 1
__attribute__((target("avx2"))) void ShadeRunAvx2(const Lighting &l, const double *gx, const double *gy, double *out,
                                                  size_t count)
{
    size_t k = 0;
    const __m256d one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    const __m256d lx = _mm256_set1_pd(l.lx), ly = _mm256_set1_pd(l.ly), lz = _mm256_set1_pd(kLightZ);
    const __m256d weight = _mm256_set1_pd(l.weight), ambient = _mm256_set1_pd(l.ambient);
    for (; k + 4 <= count; k += 4) {
        const __m256d x = _mm256_loadu_pd(gx + k), y = _mm256_loadu_pd(gy + k);
        const __m256d sum = _mm256_sub_pd(_mm256_add_pd(x, y), one);
        const __m256d flat = _mm256_cmp_pd(sum, zero, _CMP_EQ_OQ);
        const __m256d q = _mm256_blendv_pd(sum, one, flat);
        const __m256d t = _mm256_sub_pd(
            _mm256_add_pd(_mm256_mul_pd(_mm256_div_pd(y, q), ly), _mm256_mul_pd(_mm256_div_pd(x, q), lx)),
            _mm256_div_pd(lz, q));
        const __m256d t2 = _mm256_mul_pd(t, t);
        _mm256_storeu_pd(out + k, _mm256_add_pd(ambient, _mm256_mul_pd(_mm256_mul_pd(weight, t2), t2)));
    }
    ShadeRunPlain(l, gx, gy, out, k, count);
}

bool HasAvx2()
{
    return __builtin_cpu_supports("avx2");
}
#endif

void ShadeRun(const Lighting &l, const double *gx, const double *gy, double *out, size_t count)
{
#if defined(KESTIL_EMBOSS_AVX2)
    if (HasAvx2()) {
        ShadeRunAvx2(l, gx, gy, out, count);
        return;
    }
#endif
#if defined(__SSE2__)
    ShadeRunSse2(l, gx, gy, out, count);
#else
    ShadeRunPlain(l, gx, gy, out, 0, count);
#endif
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

// ToByte over a run, out[k] = ToByte(in[k] × scale[k]) (scale null: 1). The vector form
// clamps v + 0.5 to [0, 255] before it truncates, which gives ToByte's byte for every value:
// at or above 255 it is 255, below 1 (negative, or not a number, which the maximum turns into
// 0) it truncates to 0, and in between it is the truncation itself.
void ToBytesPlain(const double *in, const double *scale, unsigned char *out, size_t from, size_t count)
{
    for (size_t k = from; k < count; ++k)
        out[k] = ToByte(scale ? in[k] * scale[k] : in[k]);
}

#if defined(KESTIL_EMBOSS_AVX2)
__attribute__((target("avx2"))) void ToBytesAvx2(const double *in, const double *scale, unsigned char *out,
                                                 size_t count)
{
    size_t k = 0;
    const __m256d half = _mm256_set1_pd(0.5), zero = _mm256_setzero_pd(), top = _mm256_set1_pd(255.0);
    for (; k + 4 <= count; k += 4) {
        __m256d v = _mm256_loadu_pd(in + k);
        if (scale)
            v = _mm256_mul_pd(v, _mm256_loadu_pd(scale + k));
        const __m256d r = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(v, half), zero), top);
        const __m128i i = _mm256_cvttpd_epi32(r);
        const __m128i b = _mm_packus_epi16(_mm_packs_epi32(i, i), _mm_setzero_si128());
        const int32_t four = _mm_cvtsi128_si32(b);
        std::memcpy(out + k, &four, 4);
    }
    ToBytesPlain(in, scale, out, k, count);
}
#endif

void ToBytes(const double *in, const double *scale, unsigned char *out, size_t count)
{
#if defined(KESTIL_EMBOSS_AVX2)
    if (HasAvx2()) {
        ToBytesAvx2(in, scale, out, count);
        return;
    }
#endif
    ToBytesPlain(in, scale, out, 0, count);
}

}  // namespace emboss_paths

#if defined(KESTIL_EMBOSS_AVX2)
namespace emboss_paths {

// A + W × t⁴ for four slopes, exactly as Shade.
__attribute__((target("avx2"))) static inline __m256d Shade4(const Lighting &l, __m256d x, __m256d y)
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d sum = _mm256_sub_pd(_mm256_add_pd(x, y), one);
    const __m256d q = _mm256_blendv_pd(sum, one, _mm256_cmp_pd(sum, _mm256_setzero_pd(), _CMP_EQ_OQ));
    const __m256d t = _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_div_pd(y, q), _mm256_set1_pd(l.ly)),
                                                  _mm256_mul_pd(_mm256_div_pd(x, q), _mm256_set1_pd(l.lx))),
                                    _mm256_div_pd(_mm256_set1_pd(kLightZ), q));
    const __m256d t2 = _mm256_mul_pd(t, t);
    return _mm256_add_pd(_mm256_set1_pd(l.ambient), _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(l.weight), t2), t2));
}

// ToByte for four values, as ToBytesAvx2 does it.
__attribute__((target("avx2"))) static inline __m128i Bytes4(__m256d v)
{
    const __m256d r = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(v, _mm256_set1_pd(0.5)), _mm256_setzero_pd()),
                                    _mm256_set1_pd(255.0));
    return _mm256_cvttpd_epi32(r);
}

__attribute__((target("avx2"))) static inline __m128i Channel(__m128i pixels, int shift)
{
    return _mm_and_si128(_mm_srli_epi32(pixels, shift), _mm_set1_epi32(0xFF));
}

// Four quotients by 32-bit index (the masked form, whose fill value is given, keeps the
// compiler from warning of an unset one).
__attribute__((target("avx2"))) static inline __m256d Quotients(const double *quotient, __m128i index)
{
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), quotient, index, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}

__attribute__((target("avx2"))) static inline __m128i GreySum(__m128i pixels)
{
    return _mm_add_epi32(_mm_add_epi32(Channel(pixels, 0), Channel(pixels, 8)), Channel(pixels, 16));
}

// One frame row, four pixels at a time, from loading the pixels to storing the shaded ones;
// returns how many pixels it did (a multiple of four, never the last column). Each step is the
// plain path's, so the bytes are the same; in place, a store only ever lands on pixels this
// row has already read.
__attribute__((target("avx2"))) size_t EmbossRowAvx2(unsigned method, const Lighting &l, const double *quotient,
                                                    const uint32_t *row, const uint32_t *next, uint32_t *out,
                                                    size_t width)
{
    size_t x = 0;
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256d third = _mm256_set1_pd(kOneThird);
    for (; x + 5 <= width; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x + 1));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(next + x));
        __m128i result = _mm_and_si128(p, alpha);
        if (method == RayBall) {
            for (int shift = 0; shift < 24; shift += 8) {
                const __m256d qp = Quotients(quotient, Channel(p, shift));
                const __m256d gx = _mm256_sub_pd(Quotients(quotient, Channel(r, shift)), qp);
                const __m256d gy = _mm256_sub_pd(Quotients(quotient, Channel(d, shift)), qp);
                result = _mm_or_si128(result, _mm_slli_epi32(Bytes4(Shade4(l, gx, gy)), shift));
            }
        } else {
            const __m256d qp = Quotients(quotient, GreySum(p));
            const __m256d gx = _mm256_sub_pd(Quotients(quotient, GreySum(r)), qp);
            const __m256d gy = _mm256_sub_pd(Quotients(quotient, GreySum(d)), qp);
            const __m256d shade = Shade4(l, gx, gy);
            if (method == Emboss) {
                const __m128i g = Bytes4(shade);
                result = _mm_or_si128(result, _mm_or_si128(g, _mm_or_si128(_mm_slli_epi32(g, 8), _mm_slli_epi32(g, 16))));
            } else {
                const __m256d factor = _mm256_mul_pd(shade, third);
                for (int shift = 0; shift < 24; shift += 8) {
                    const __m256d c = _mm256_cvtepi32_pd(Channel(p, shift));
                    result = _mm_or_si128(result, _mm_slli_epi32(Bytes4(_mm256_mul_pd(c, factor)), shift));
                }
            }
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), result);
    }
    return x;
}

}  // namespace emboss_paths
#endif

using namespace emboss_paths;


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
    // Bytes as doubles, looked up rather than converted one by one in the loop.
    double byteValue[256];
    for (int k = 0; k < 256; ++k)
        byteValue[k] = k;

    // Each pixel is shaded from source values: its own, its right-hand neighbour's and those
    // of the pixel in the next row. In place those are still the source's when they are read,
    // since both neighbours are visited after the pixel. The slopes of a run of pixels are
    // gathered first, then shaded together. The last row and column stay copies.
    const int channels = method == RayBall ? 3 : 1;
    double gx[kRun], gy[kRun], shade[kRun], factor[kRun], colour[3][kRun];
    unsigned char shadedBytes[3][kRun];
#if defined(KESTIL_EMBOSS_AVX2)
    const bool fused = HasAvx2();
#endif
    for (int32_t y = firstRow; y < endRow && y + 1 < f.height; ++y) {
        const unsigned char *row = reinterpret_cast<const unsigned char *>(f.src.Row(y));
        const unsigned char *next = reinterpret_cast<const unsigned char *>(f.src.Row(y + 1));
        unsigned char *out = reinterpret_cast<unsigned char *>(f.dst.Row(y));
        size_t done = 0;  // pixels of this row already shaded
#if defined(KESTIL_EMBOSS_AVX2)
        if (fused)
            done = EmbossRowAvx2(method, l, quotient, f.src.Row(y), f.src.Row(y + 1), f.dst.Row(y), w);
#endif
        for (size_t x0 = done; x0 + 1 < w; x0 += kRun) {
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
                if (method != Bump) {
                    ToBytes(shade, nullptr, shadedBytes[c], count);
                    continue;
                }
                // Bump: each colour byte times a third of the shade.
                for (size_t k = 0; k < count; ++k) {
                    const unsigned char *p = row + (x0 + k) * 4u;
                    factor[k] = shade[k] * kOneThird;
                    colour[0][k] = byteValue[p[0]];
                    colour[1][k] = byteValue[p[1]];
                    colour[2][k] = byteValue[p[2]];
                }
                for (int j = 0; j < 3; ++j)
                    ToBytes(colour[j], factor, shadedBytes[j], count);
            }
            // The shaded bytes go out only now: in place, every read of this run came first.
            unsigned char *o = out + x0 * 4u;
            if (method == RayBall) {
                for (size_t k = 0; k < count; ++k, o += 4) {
                    o[2] = shadedBytes[0][k];
                    o[1] = shadedBytes[1][k];
                    o[0] = shadedBytes[2][k];
                }
            } else if (method == Emboss) {
                for (size_t k = 0; k < count; ++k, o += 4)
                    o[0] = o[1] = o[2] = shadedBytes[0][k];
            } else {
                for (size_t k = 0; k < count; ++k, o += 4) {
                    o[0] = shadedBytes[0][k];
                    o[1] = shadedBytes[1][k];
                    o[2] = shadedBytes[2][k];
                }
            }
        }
    }
}

void EmbossRelief(const FrameView &f, const uint8_t *bytes)
{
    EmbossReliefRows(f, bytes, 0, f.height);
}
