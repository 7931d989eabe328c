// The emboss shading's vector paths: SSE2 (two pixels a step, on every x86 target, the 32-bit
// Windows plug-ins included), AVX2 with FMA (four) and AVX-512 F and VL (eight), the last two compiled
// for their own instruction sets and taken only where the processor has them. Each set
// supplies the few operations below; the shading itself is emboss_kernel.h, the same text for
// all three. The last two also shade "RayBall" by its table, eight and sixteen pixels a step.
#include "engine/effects.h"
#include "engine/emboss_paths.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KESTIL_EMBOSS_X86 1
#endif

namespace emboss_paths {

#if defined(KESTIL_EMBOSS_X86) && defined(__SSE2__)
namespace sse2 {
#define KERNEL_FN static inline
#define KERNEL_FUSED 0
constexpr size_t N = 2;
using D = __m128d;
using I = __m128i;  // the low two lanes
KERNEL_FN D Set(double v)
{
    return _mm_set1_pd(v);
}
KERNEL_FN D Load(const double *p)
{
    return _mm_loadu_pd(p);
}
KERNEL_FN void Store(double *p, D v)
{
    _mm_storeu_pd(p, v);
}
KERNEL_FN D Add(D a, D b)
{
    return _mm_add_pd(a, b);
}
KERNEL_FN D Sub(D a, D b)
{
    return _mm_sub_pd(a, b);
}
KERNEL_FN D Mul(D a, D b)
{
    return _mm_mul_pd(a, b);
}
KERNEL_FN D Div(D a, D b)
{
    return _mm_div_pd(a, b);
}
KERNEL_FN D FlatAsOne(D v)
{
    const D flat = _mm_cmpeq_pd(v, _mm_setzero_pd());
    return _mm_or_pd(_mm_and_pd(flat, Set(1.0)), _mm_andnot_pd(flat, v));
}
KERNEL_FN I LoadPixels(const uint32_t *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}
KERNEL_FN void StorePixels(uint32_t *p, I v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}
KERNEL_FN I Channel(I p, int shift)
{
    return _mm_and_si128(_mm_srli_epi32(p, shift), _mm_set1_epi32(0xFF));
}
KERNEL_FN I AddI(I a, I b)
{
    return _mm_add_epi32(a, b);
}
KERNEL_FN I OrI(I a, I b)
{
    return _mm_or_si128(a, b);
}
KERNEL_FN I XorI(I a, I b)
{
    return _mm_xor_si128(a, b);
}
KERNEL_FN I ShlI(I a, int shift)
{
    return _mm_slli_epi32(a, shift);
}
// Of lanes 0 to 255, as two 16-bit halves each, the high one 0 (SSE2 has no 32-bit minimum).
KERNEL_FN I MinI(I a, I b)
{
    return _mm_min_epi16(a, b);
}
KERNEL_FN I MaxI(I a, I b)
{
    return _mm_max_epi16(a, b);
}
KERNEL_FN I AlphaOf(I p)
{
    return _mm_and_si128(p, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}
KERNEL_FN I ColoursOf(I p)
{
    return _mm_and_si128(p, _mm_set1_epi32(0x00FFFFFF));
}
KERNEL_FN D ToDouble(I v)
{
    return _mm_cvtepi32_pd(v);
}
KERNEL_FN I SplatI(uint32_t v)
{
    return _mm_set1_epi32(static_cast<int>(v));
}
KERNEL_FN bool AllZero(D a, D b)
{
    const D zero = _mm_setzero_pd();
    return _mm_movemask_pd(_mm_and_pd(_mm_cmpeq_pd(a, zero), _mm_cmpeq_pd(b, zero))) == 0x3;
}
KERNEL_FN bool SameColours(I a, I b)
{
    const I differ = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi32(0x00FFFFFF));
    return (_mm_movemask_epi8(_mm_cmpeq_epi32(differ, _mm_setzero_si128())) & 0xFF) == 0xFF;
}
// ToByte: v + 0.5 held to [0, 255] (not a number becomes 0, the maximum's second operand),
// then truncated: 255 from 255 up, 0 below 1, the truncation in between.
KERNEL_FN I Bytes(D v)
{
    return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(_mm_add_pd(v, Set(0.5)), _mm_setzero_pd()), Set(255.0)));
}
KERNEL_FN D QuotientOf(const Job &job, I sum)
{
    const double *table = job.quotient;
    return _mm_set_pd(table[_mm_cvtsi128_si32(_mm_srli_si128(sum, 4))], table[_mm_cvtsi128_si32(sum)]);
}
#include "engine/emboss_kernel.h"
#undef KERNEL_FN
#undef KERNEL_FUSED
}  // namespace sse2

bool HaveSse2()
{
    return true;
}
void ShadeRowsSse2(const Job &job, const FrameView &f, int32_t first, int32_t end)
{
    sse2::Rows(job, f, first, end);
}
void ByteBoundsSse2(const Lighting &l, double gx, const double *gy, size_t n, uint32_t *lo, uint32_t *hi)
{
    sse2::ByteBounds(l, gx, gy, n, lo, hi);
}
#else
bool HaveSse2()
{
    return false;
}
// Never taken: HaveSse2 is false.
void ShadeRowsSse2(const Job &, const FrameView &, int32_t, int32_t) {}
void ByteBoundsSse2(const Lighting &, double, const double *, size_t, uint32_t *, uint32_t *) {}
#endif

#if defined(KESTIL_EMBOSS_X86)
namespace avx2 {
#define KERNEL_FN static inline __attribute__((target("avx2,fma")))
#define KERNEL_FUSED 1
constexpr size_t N = 4;
using D = __m256d;
using I = __m128i;
KERNEL_FN D Set(double v)
{
    return _mm256_set1_pd(v);
}
KERNEL_FN D Load(const double *p)
{
    return _mm256_loadu_pd(p);
}
KERNEL_FN void Store(double *p, D v)
{
    _mm256_storeu_pd(p, v);
}
KERNEL_FN D Add(D a, D b)
{
    return _mm256_add_pd(a, b);
}
KERNEL_FN D Sub(D a, D b)
{
    return _mm256_sub_pd(a, b);
}
KERNEL_FN D Mul(D a, D b)
{
    return _mm256_mul_pd(a, b);
}
KERNEL_FN D Div(D a, D b)
{
    return _mm256_div_pd(a, b);
}
KERNEL_FN D FlatAsOne(D v)
{
    return _mm256_blendv_pd(v, Set(1.0), _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_EQ_OQ));
}
KERNEL_FN I LoadPixels(const uint32_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
KERNEL_FN void StorePixels(uint32_t *p, I v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
// Colour byte shift / 8 of each lane, by one byte shuffle for the bytes above the lowest.
KERNEL_FN I Channel(I p, int shift)
{
    if (shift == 0)
        return _mm_and_si128(p, _mm_set1_epi32(0xFF));
    const int b = shift / 8;
    return _mm_shuffle_epi8(p, _mm_setr_epi32(static_cast<int>(0x80808000u) | b, static_cast<int>(0x80808004u) | b,
                                              static_cast<int>(0x80808008u) | b, static_cast<int>(0x8080800Cu) | b));
}
KERNEL_FN I AddI(I a, I b)
{
    return _mm_add_epi32(a, b);
}
KERNEL_FN I OrI(I a, I b)
{
    return _mm_or_si128(a, b);
}
KERNEL_FN I XorI(I a, I b)
{
    return _mm_xor_si128(a, b);
}
KERNEL_FN I ShlI(I a, int shift)
{
    return _mm_slli_epi32(a, shift);
}
KERNEL_FN I MinI(I a, I b)
{
    return _mm_min_epu32(a, b);
}
KERNEL_FN I MaxI(I a, I b)
{
    return _mm_max_epu32(a, b);
}
KERNEL_FN I AlphaOf(I p)
{
    return _mm_and_si128(p, _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}
KERNEL_FN I ColoursOf(I p)
{
    return _mm_and_si128(p, _mm_set1_epi32(0x00FFFFFF));
}
KERNEL_FN D ToDouble(I v)
{
    return _mm256_cvtepi32_pd(v);
}
KERNEL_FN I SplatI(uint32_t v)
{
    return _mm_set1_epi32(static_cast<int>(v));
}
// Every bit of both clear: the slopes are differences of quotients, never negative zero, so
// this is both at 0 in every lane (a negative zero would only miss the shortcut, whose shade
// is the one Shade gives for zero slopes anyway).
KERNEL_FN bool AllZero(D a, D b)
{
    const __m256i both = _mm256_castpd_si256(_mm256_or_pd(a, b));
    return _mm256_testz_si256(both, both) != 0;
}
KERNEL_FN bool SameColours(I a, I b)
{
    return _mm_testz_si128(_mm_xor_si128(a, b), _mm_set1_epi32(0x00FFFFFF)) != 0;
}
KERNEL_FN I Bytes(D v)
{
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(_mm256_add_pd(v, Set(0.5)), _mm256_setzero_pd()), Set(255.0)));
}
KERNEL_FN D Fma(D a, D b, D c)
{
    return _mm256_fmadd_pd(a, b, c);
}
KERNEL_FN D FNma(D a, D b, D c)
{
    return _mm256_fnmadd_pd(a, b, c);
}
// The "RayBall" table's steps: eight pixels, a lane each.
#define KERNEL_TABLE 1
constexpr size_t M = 8;
using L = __m256i;
using LMask = __m256i;  // all ones in a lane that is set
KERNEL_FN L LSet(uint32_t v)
{
    return _mm256_set1_epi32(static_cast<int>(v));
}
KERNEL_FN L LLoad(const uint32_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
KERNEL_FN void LStore(uint32_t *p, L v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}
KERNEL_FN L LAnd(L a, L b)
{
    return _mm256_and_si256(a, b);
}
KERNEL_FN L LOr(L a, L b)
{
    return _mm256_or_si256(a, b);
}
KERNEL_FN L LAdd(L a, L b)
{
    return _mm256_add_epi32(a, b);
}
KERNEL_FN L LSub(L a, L b)
{
    return _mm256_sub_epi32(a, b);
}
KERNEL_FN L LMul(L a, L b)
{
    return _mm256_mullo_epi32(a, b);
}
KERNEL_FN L LShr(L a, int shift)
{
    return _mm256_srli_epi32(a, shift);
}
KERNEL_FN L LShl(L a, int shift)
{
    return _mm256_slli_epi32(a, shift);
}
KERNEL_FN L LAlpha(L p)
{
    return _mm256_and_si256(p, LSet(0xFF000000u));
}
KERNEL_FN L LColours(L p)
{
    return _mm256_and_si256(p, LSet(0x00FFFFFFu));
}
KERNEL_FN bool LSameColours(L a, L b)
{
    return _mm256_testz_si256(_mm256_xor_si256(a, b), LSet(0x00FFFFFFu)) != 0;
}
// Lane k: the 32 bits at byte 2 × at[k] of the table (an entry and the next).
KERNEL_FN L LGather(const int *table, L at)
{
    return _mm256_i32gather_epi32(table, at, 2);
}
KERNEL_FN LMask LRowed(L e)
{
    const L bit = LSet(RayTable::kByBase);
    return _mm256_cmpeq_epi32(_mm256_and_si256(e, bit), bit);
}
KERNEL_FN bool LAny(LMask m)
{
    return !_mm256_testz_si256(m, m);
}
// The lanes of m: the 32 bits at byte at[k] of the rows; the others as in e.
KERNEL_FN L LGatherRows(L e, LMask m, L at, const int *rows)
{
    return _mm256_mask_i32gather_epi32(e, rows, at, m, 1);
}
#include "engine/emboss_kernel.h"
#undef KERNEL_FN
#undef KERNEL_FUSED
#undef KERNEL_TABLE
}  // namespace avx2

namespace avx512 {
#define KERNEL_FN static inline __attribute__((target("avx2,fma,avx512f,avx512vl")))
#define KERNEL_FUSED 1
constexpr size_t N = 8;
using D = __m512d;
using I = __m256i;
KERNEL_FN D Set(double v)
{
    return _mm512_set1_pd(v);
}
KERNEL_FN D Load(const double *p)
{
    return _mm512_loadu_pd(p);
}
KERNEL_FN void Store(double *p, D v)
{
    _mm512_storeu_pd(p, v);
}
KERNEL_FN D Add(D a, D b)
{
    return _mm512_add_pd(a, b);
}
KERNEL_FN D Sub(D a, D b)
{
    return _mm512_sub_pd(a, b);
}
KERNEL_FN D Mul(D a, D b)
{
    return _mm512_mul_pd(a, b);
}
KERNEL_FN D Div(D a, D b)
{
    return _mm512_div_pd(a, b);
}
// One fix-up: its table answers +1.0 for a zero (either sign) and the value itself for every
// other class (nibble 2 is zero's, 0xA is +1.0, 1 the value).
KERNEL_FN D FlatAsOne(D v)
{
    return _mm512_fixupimm_pd(v, v, _mm512_set1_epi64(0x11111A11), 0);
}
KERNEL_FN I LoadPixels(const uint32_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
KERNEL_FN void StorePixels(uint32_t *p, I v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}
KERNEL_FN I Channel(I p, int shift)
{
    if (shift == 0)
        return _mm256_and_si256(p, _mm256_set1_epi32(0xFF));
    const int b = shift / 8;  // the shuffle picks within each half of 16 bytes
    const __m256i pick = _mm256_setr_epi32(static_cast<int>(0x80808000u) | b, static_cast<int>(0x80808004u) | b,
                                           static_cast<int>(0x80808008u) | b, static_cast<int>(0x8080800Cu) | b,
                                           static_cast<int>(0x80808000u) | b, static_cast<int>(0x80808004u) | b,
                                           static_cast<int>(0x80808008u) | b, static_cast<int>(0x8080800Cu) | b);
    return _mm256_shuffle_epi8(p, pick);
}
KERNEL_FN I AddI(I a, I b)
{
    return _mm256_add_epi32(a, b);
}
KERNEL_FN I OrI(I a, I b)
{
    return _mm256_or_si256(a, b);
}
KERNEL_FN I XorI(I a, I b)
{
    return _mm256_xor_si256(a, b);
}
KERNEL_FN I ShlI(I a, int shift)
{
    return _mm256_slli_epi32(a, shift);
}
KERNEL_FN I MinI(I a, I b)
{
    return _mm256_min_epu32(a, b);
}
KERNEL_FN I MaxI(I a, I b)
{
    return _mm256_max_epu32(a, b);
}
KERNEL_FN I AlphaOf(I p)
{
    return _mm256_and_si256(p, _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
}
KERNEL_FN I ColoursOf(I p)
{
    return _mm256_and_si256(p, _mm256_set1_epi32(0x00FFFFFF));
}
// The zero-masked forms over all eight lanes: the plain ones leave the compiler warning of an
// unset fill value.
constexpr __mmask8 kAll = 0xFF;
KERNEL_FN D ToDouble(I v)
{
    return _mm512_maskz_cvtepi32_pd(kAll, v);
}
KERNEL_FN I SplatI(uint32_t v)
{
    return _mm256_set1_epi32(static_cast<int>(v));
}
KERNEL_FN bool AllZero(D a, D b)  // as AVX2's
{
    const __m512i both = _mm512_or_si512(_mm512_castpd_si512(a), _mm512_castpd_si512(b));
    return _mm512_test_epi64_mask(both, both) == 0;
}
KERNEL_FN bool SameColours(I a, I b)
{
    return _mm256_testz_si256(_mm256_xor_si256(a, b), _mm256_set1_epi32(0x00FFFFFF)) != 0;
}
// v + 0.5 truncated to an unsigned integer (2³² and up give 2³² − 1), held to 255: ToByte for
// every value the shading gives, none of them negative nor not a number.
KERNEL_FN I Bytes(D v)
{
    return _mm256_min_epu32(_mm512_maskz_cvttpd_epu32(kAll, Add(v, Set(0.5))), _mm256_set1_epi32(255));
}
KERNEL_FN D Fma(D a, D b, D c)
{
    return _mm512_fmadd_pd(a, b, c);
}
KERNEL_FN D FNma(D a, D b, D c)
{
    return _mm512_fnmadd_pd(a, b, c);
}
// The "RayBall" table's steps: sixteen pixels, a lane each.
#define KERNEL_TABLE 1
constexpr size_t M = 16;
using L = __m512i;
using LMask = __mmask16;
KERNEL_FN L LSet(uint32_t v)
{
    return _mm512_set1_epi32(static_cast<int>(v));
}
KERNEL_FN L LLoad(const uint32_t *p)
{
    return _mm512_loadu_si512(p);
}
KERNEL_FN void LStore(uint32_t *p, L v)
{
    _mm512_storeu_si512(p, v);
}
KERNEL_FN L LAnd(L a, L b)
{
    return _mm512_and_si512(a, b);
}
KERNEL_FN L LOr(L a, L b)
{
    return _mm512_or_si512(a, b);
}
KERNEL_FN L LAdd(L a, L b)
{
    return _mm512_add_epi32(a, b);
}
KERNEL_FN L LSub(L a, L b)
{
    return _mm512_sub_epi32(a, b);
}
KERNEL_FN L LMul(L a, L b)
{
    return _mm512_mullo_epi32(a, b);
}
// The masked forms over all sixteen lanes, for the reason ToDouble gives.
constexpr __mmask16 kAll16 = 0xFFFF;
KERNEL_FN L LShr(L a, int shift)
{
    return _mm512_maskz_srli_epi32(kAll16, a, static_cast<unsigned>(shift));
}
KERNEL_FN L LShl(L a, int shift)
{
    return _mm512_maskz_slli_epi32(kAll16, a, static_cast<unsigned>(shift));
}
KERNEL_FN L LAlpha(L p)
{
    return _mm512_and_si512(p, LSet(0xFF000000u));
}
KERNEL_FN L LColours(L p)
{
    return _mm512_and_si512(p, LSet(0x00FFFFFFu));
}
KERNEL_FN bool LSameColours(L a, L b)
{
    return _mm512_test_epi32_mask(_mm512_xor_si512(a, b), LSet(0x00FFFFFFu)) == 0;
}
// Lane k: the 32 bits at byte 2 × at[k] of the table (an entry and the next).
KERNEL_FN L LGather(const int *table, L at)
{
    return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), kAll16, at, table, 2);
}
KERNEL_FN LMask LRowed(L e)
{
    return _mm512_test_epi32_mask(e, LSet(RayTable::kByBase));
}
KERNEL_FN bool LAny(LMask m)
{
    return m != 0;
}
// The lanes of m: the 32 bits at byte at[k] of the rows; the others as in e.
KERNEL_FN L LGatherRows(L e, LMask m, L at, const int *rows)
{
    return _mm512_mask_i32gather_epi32(e, m, at, rows, 1);
}
#include "engine/emboss_kernel.h"
#undef KERNEL_FN
#undef KERNEL_FUSED
#undef KERNEL_TABLE
}  // namespace avx512

bool HaveAvx2()
{
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
bool HaveAvx512()
{
    return HaveAvx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}
__attribute__((target("avx2,fma"))) void ShadeRowsAvx2(const Job &job, const FrameView &f, int32_t first, int32_t end)
{
    avx2::Rows(job, f, first, end);
}
__attribute__((target("avx2,fma,avx512f,avx512vl"))) void ShadeRowsAvx512(const Job &job, const FrameView &f,
                                                                          int32_t first, int32_t end)
{
    avx512::Rows(job, f, first, end);
}
__attribute__((target("avx2,fma"))) void ByteBoundsAvx2(const Lighting &l, double gx, const double *gy, size_t n,
                                                        uint32_t *lo, uint32_t *hi)
{
    avx2::ByteBounds(l, gx, gy, n, lo, hi);
}
__attribute__((target("avx2,fma,avx512f,avx512vl"))) void ByteBoundsAvx512(const Lighting &l, double gx, const double *gy,
                                                                           size_t n, uint32_t *lo, uint32_t *hi)
{
    avx512::ByteBounds(l, gx, gy, n, lo, hi);
}

__attribute__((target("avx2,fma"))) void ShadeRayBallRowsAvx2(const RayTable &table, const FrameView &f, int32_t first,
                                                              int32_t end)
{
    avx2::TableRows(table, f, first, end);
}
__attribute__((target("avx2,fma,avx512f,avx512vl"))) void
ShadeRayBallRowsAvx512(const RayTable &table, const FrameView &f, int32_t first, int32_t end)
{
    avx512::TableRows(table, f, first, end);
}
__attribute__((target("avx2,fma"))) static void QuotientsAvx2(const Job &job, const uint32_t *v, double *out, size_t n)
{
    avx2::QuotientArray(job, v, out, n);
}
__attribute__((target("avx2,fma,avx512f,avx512vl"))) static void QuotientsAvx512(const Job &job, const uint32_t *v,
                                                                                 double *out, size_t n)
{
    avx512::QuotientArray(job, v, out, n);
}
#else
// Other processors take the plain path: these are never called.
bool HaveAvx2()
{
    return false;
}
bool HaveAvx512()
{
    return false;
}
void ShadeRowsAvx2(const Job &, const FrameView &, int32_t, int32_t) {}
void ShadeRowsAvx512(const Job &, const FrameView &, int32_t, int32_t) {}
void ByteBoundsAvx2(const Lighting &, double, const double *, size_t, uint32_t *, uint32_t *) {}
void ByteBoundsAvx512(const Lighting &, double, const double *, size_t, uint32_t *, uint32_t *) {}
void ShadeRayBallRowsAvx2(const RayTable &, const FrameView &, int32_t, int32_t) {}
void ShadeRayBallRowsAvx512(const RayTable &, const FrameView &, int32_t, int32_t) {}
#endif

void QuotientsWith(Path p, const Job &job, const uint32_t *values, double *out, size_t n)
{
    switch (Available(p) ? p : Path::Plain) {
#if defined(KESTIL_EMBOSS_X86)
#if defined(__SSE2__)
    case Path::Sse2:
        sse2::QuotientArray(job, values, out, n);
        return;
#endif
    case Path::Avx2:
        QuotientsAvx2(job, values, out, n);
        return;
    case Path::Avx512:
        QuotientsAvx512(job, values, out, n);
        return;
#endif
    default:  // the plain path divides where it needs a quotient
        for (size_t k = 0; k < n; ++k)
            out[k] = values[k] / job.sensitivity;
        return;
    }
}

}  // namespace emboss_paths
