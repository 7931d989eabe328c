#include "host/kestil/clips/yuv420.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <immintrin.h>

#include <algorithm>
#include <vector>

#include "host/kestil/clips/pixels.h"

namespace clips {

namespace {

using Coefficients = Yuv420FromBgra::Coefficients;

// libswscale's own integers for the two matrices (its luma green is what the range leaves over
// from red and blue, so these are not the rounded products of the standards' constants).
constexpr Coefficients kBt601 = {{8414, 16519, 3208}, {-4865, -9528, 14392}, {14392, -12061, -2332}};
constexpr Coefficients kBt709 = {{5983, 20127, 2032}, {-3298, -11094, 14392}, {14392, -13073, -1320}};

constexpr int32_t kLumaOffset = 0x84100;     // 16 << 15, and the rounding of two steps
constexpr int32_t kChromaOffset = 0x800200;  // 128 << 16, and the rounding of the first step
constexpr int16_t kChromaRound = 5;          // the vector output's rounding for four weights
constexpr int32_t kLastRowRound = 64 << 12;  // the plain output's

uint8_t LumaOf(uint32_t p, const int32_t k[3])
{
    const int32_t b = p & 255, g = (p >> 8) & 255, r = (p >> 16) & 255;
    return static_cast<uint8_t>((k[0] * r + k[1] * g + k[2] * b + kLumaOffset) >> 15);
}

int16_t ChromaOf(uint32_t p0, uint32_t p1, const int32_t k[3])
{
    const int32_t b = (p0 & 255) + (p1 & 255), g = ((p0 >> 8) & 255) + ((p1 >> 8) & 255),
                  r = ((p0 >> 16) & 255) + ((p1 >> 16) & 255);
    return static_cast<int16_t>(2 * ((k[0] * r + k[1] * g + k[2] * b + kChromaOffset) >> 10));
}

// A 16-bit vector multiply-high of a non-negative sample by a weight.
int32_t High(int32_t h, int32_t weight)
{
    return (h * weight) >> 16;
}

uint8_t Clamped(int32_t v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

#define KESTIL_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Eight pixels' luma as 32-bit lanes.
KESTIL_AVX2 __m256i LumaEight(const uint32_t *at, __m256i bAndR, __m256i gOnly)
{
    const __m256i low = _mm256_set1_epi32(0x00FF00FF);
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    const __m256i br = _mm256_and_si256(p, low), ga = _mm256_and_si256(_mm256_srli_epi32(p, 8), low);
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(br, bAndR), _mm256_madd_epi16(ga, gOnly));
    return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kLumaOffset)), 15);
}

// Two 16-bit words in each 32-bit lane, the first in the low half.
KESTIL_AVX2 __m256i WordPairs(int32_t first, int32_t second)
{
    return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(second) << 16) | (first & 0xFFFF)));
}

__attribute__((target("avx2"))) void LumaRow(const uint32_t *in, uint8_t *out, int w, const int32_t k[3])
{
    // A pixel's blue and red are the words of (p & 0x00FF00FF), its green and alpha those of
    // (p >> 8 & 0x00FF00FF).
    const __m256i bAndR = WordPairs(k[2], k[0]), gOnly = WordPairs(k[1], 0);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i a = _mm256_packus_epi32(LumaEight(in + x, bAndR, gOnly), LumaEight(in + x + 8, bAndR, gOnly));
        const __m256i b = _mm256_packus_epi32(LumaEight(in + x + 16, bAndR, gOnly), LumaEight(in + x + 24, bAndR, gOnly));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x),
                            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order));
    }
    for (; x < w; ++x)
        out[x] = LumaOf(in[x], k);
}

// Eight pairs from sixteen pixels: each pixel's (blue, red) and (green, alpha) as words, the
// two pixels of a pair added, in pair order.
KESTIL_AVX2 void PairSums(const uint32_t *at, __m256i &br, __m256i &ga)
{
    const __m256i low = _mm256_set1_epi32(0x00FF00FF);
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at + 8));
    br = _mm256_permute4x64_epi64(_mm256_hadd_epi32(_mm256_and_si256(p, low), _mm256_and_si256(q, low)), 0xD8);
    ga = _mm256_permute4x64_epi64(_mm256_hadd_epi32(_mm256_and_si256(_mm256_srli_epi32(p, 8), low),
                                                    _mm256_and_si256(_mm256_srli_epi32(q, 8), low)),
                                  0xD8);
}

KESTIL_AVX2 __m256i PairSample(__m256i br, __m256i ga, __m256i forBR, __m256i forG)
{
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(br, forBR), _mm256_madd_epi16(ga, forG));
    return _mm256_slli_epi32(_mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kChromaOffset)), 10), 1);
}

// The chroma samples of a row's pairs of columns, `pairs` of them.
__attribute__((target("avx2"))) void ChromaRow(const uint32_t *in, int16_t *u, int16_t *v, int pairs,
                                               const Coefficients &k)
{
    const __m256i uBR = WordPairs(k.u[2], k.u[0]), uG = WordPairs(k.u[1], 0);
    const __m256i vBR = WordPairs(k.v[2], k.v[0]), vG = WordPairs(k.v[1], 0);
    int x = 0;
    for (; x + 16 <= pairs; x += 16) {
        __m256i br0, ga0, br1, ga1;
        PairSums(in + 2 * x, br0, ga0);
        PairSums(in + 2 * x + 16, br1, ga1);
        const __m256i us = _mm256_packs_epi32(PairSample(br0, ga0, uBR, uG), PairSample(br1, ga1, uBR, uG));
        const __m256i vs = _mm256_packs_epi32(PairSample(br0, ga0, vBR, vG), PairSample(br1, ga1, vBR, vG));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(u + x), _mm256_permute4x64_epi64(us, 0xD8));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(v + x), _mm256_permute4x64_epi64(vs, 0xD8));
    }
    for (; x < pairs; ++x) {
        u[x] = ChromaOf(in[2 * x], in[2 * x + 1], k.u);
        v[x] = ChromaOf(in[2 * x], in[2 * x + 1], k.v);
    }
}

KESTIL_AVX2 __m256i WeighedSixteen(const int16_t *const rows[4], const __m256i w[4], int n, int x)
{
    __m256i acc = _mm256_set1_epi16(kChromaRound);
    for (int t = 0; t < n; ++t)
        acc = _mm256_add_epi16(
            acc, _mm256_mulhi_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[t] + x)), w[t]));
    return _mm256_srai_epi16(acc, 3);
}

// An output chroma row from the samples of its `n` source rows with their weights in 4096ths.
__attribute__((target("avx2"))) void WeighedRow(const int16_t *const rows[4], const int16_t weights[4], int n,
                                                uint8_t *out, int pairs)
{
    __m256i w[4];
    for (int t = 0; t < n; ++t)
        w[t] = _mm256_set1_epi16(weights[t]);
    int x = 0;
    for (; x + 32 <= pairs; x += 32)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i *>(out + x),
            _mm256_permute4x64_epi64(
                _mm256_packus_epi16(WeighedSixteen(rows, w, n, x), WeighedSixteen(rows, w, n, x + 16)), 0xD8));
    for (; x < pairs; ++x) {
        int32_t acc = kChromaRound;
        for (int t = 0; t < n; ++t)
            acc += High(rows[t][x], weights[t]);
        out[x] = Clamped(acc >> 3);
    }
}

bool SameTable(const int *a, const int *b)
{
    return std::equal(a, a + 4, b);
}

}  // namespace

void Yuv420FromBgra::Convert(const uint8_t *top, ptrdiff_t rowStep, uint8_t *const planes[3], const int linesizes[3]) const
{
    Frame(*this, planes, linesizes).Rows(top, rowStep, 0, h_);
}

Yuv420FromBgra::Frame::Frame(const Yuv420FromBgra &converter, uint8_t *const planes[3], const int linesizes[3])
    : c_(converter), planes_{planes[0], planes[1], planes[2]}, linesizes_{linesizes[0], linesizes[1], linesizes[2]},
      samples_(static_cast<size_t>(converter.w_ / 2) * 8)
{
}

void Yuv420FromBgra::Frame::Rows(const uint8_t *top, ptrdiff_t rowStep, int first, int end)
{
    const int w = c_.w_, h = c_.h_, pairs = w / 2;
    const auto u = [&](int row) { return samples_.data() + static_cast<size_t>(row & 3) * pairs; };
    const auto v = [&](int row) { return samples_.data() + static_cast<size_t>(4 + (row & 3)) * pairs; };
    const auto chromaRow = [&](int j, const int16_t weights[4], int n, int firstRow) {
        const int16_t *us[4], *vs[4];
        for (int t = 0; t < n; ++t) {
            us[t] = u(firstRow + t);
            vs[t] = v(firstRow + t);
        }
        WeighedRow(us, weights, n, planes_[1] + static_cast<ptrdiff_t>(j) * linesizes_[1], pairs);
        WeighedRow(vs, weights, n, planes_[2] + static_cast<ptrdiff_t>(j) * linesizes_[2], pairs);
    };
    static constexpr int16_t kFirst[4] = {2048, 1536, 512, 0}, kInner[4] = {512, 1536, 1536, 512};
    for (int r = first; r < end; ++r) {
        const auto *in = reinterpret_cast<const uint32_t *>(top + (r - first) * rowStep);
        LumaRow(in, planes_[0] + static_cast<ptrdiff_t>(r) * linesizes_[0], w, c_.k_.y);
        ChromaRow(in, u(r), v(r), pairs, c_.k_);
        // Chroma row j reads source rows 2j - 1 … 2j + 2; all but the last are done once those
        // are in.
        if (r == 2)
            chromaRow(0, kFirst, 3, 0);
        else if (r > 2 && r % 2 == 0 && r < h - 1)
            chromaRow(r / 2 - 1, kInner, 4, r - 3);
    }
    if (end < h)
        return;
    // The last row, summed exactly from source rows h - 3, h - 2 and h - 1 (twice).
    const int last = h / 2 - 1;
    for (int plane = 1; plane <= 2; ++plane) {
        const auto rows = [&](int row) { return plane == 1 ? u(row) : v(row); };
        const int16_t *a = rows(h - 3), *b = rows(h - 2), *c = rows(h - 1);
        uint8_t *out = planes_[plane] + static_cast<ptrdiff_t>(last) * linesizes_[plane];
        for (int x = 0; x < pairs; ++x)
            out[x] = Clamped((kLastRowRound + 512 * a[x] + 1536 * b[x] + 2048 * c[x]) >> 19);
    }
}

std::unique_ptr<Yuv420FromBgra> Yuv420FromBgra::Make(int w, int h, AVColorSpace space, bool fullRange)
{
    constexpr int kLeast = 16;
    if (fullRange || w < kLeast || h < kLeast || w % 2 || h % 2 || !__builtin_cpu_supports("avx2"))
        return nullptr;
    const int *table = sws_getCoefficients(space);
    const Coefficients *k = SameTable(table, sws_getCoefficients(SWS_CS_ITU709))   ? &kBt709
                            : SameTable(table, sws_getCoefficients(SWS_CS_ITU601)) ? &kBt601
                                                                                   : nullptr;
    if (!k)
        return nullptr;
    std::unique_ptr<Yuv420FromBgra> made(new Yuv420FromBgra(w, h, *k));

    // A probe frame through libswscale as the clip's frames would go, and through this: any
    // byte that differs (another libswscale) leaves the frames to libswscale.
    constexpr int pw = 320, ph = 36;
    std::vector<uint32_t> probe(static_cast<size_t>(pw) * ph);
    uint32_t seed = 0x9E3779B9u;
    for (size_t i = 0; i < probe.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Every fourth row holds only 0 and 255 in each channel, the ends of the ranges.
        probe[i] = (i / pw) % 4 == 1 ? ((seed >> 8) & 0x01010101u) * 255u : seed;
    }
    const auto planeSize = [&](int plane) { return plane ? static_cast<size_t>(pw / 2) * (ph / 2) : size_t{pw} * ph; };
    std::vector<uint8_t> want[3], got[3];
    uint8_t *wantPlanes[4] = {}, *gotPlanes[3] = {};
    int sizes[4] = {pw, pw / 2, pw / 2, 0};
    for (int p = 0; p < 3; ++p) {
        want[p].resize(planeSize(p));
        got[p].resize(planeSize(p));
        wantPlanes[p] = want[p].data();
        gotPlanes[p] = got[p].data();
    }
    SwsContext *sws = BgraToTarget(pw, ph, Target{AV_PIX_FMT_YUV420P, space, fullRange});
    if (!sws)
        return nullptr;
    // Bottom-up, as the clip's frames are.
    const auto *bytes = reinterpret_cast<const uint8_t *>(probe.data() + static_cast<size_t>(ph - 1) * pw);
    const uint8_t *src[4] = {bytes};
    const int srcStride[4] = {-pw * 4};
    sws_scale(sws, src, srcStride, 0, ph, wantPlanes, sizes);
    sws_freeContext(sws);
    Yuv420FromBgra(pw, ph, *k).Convert(bytes, -pw * 4, gotPlanes, sizes);
    for (int p = 0; p < 3; ++p)
        if (want[p] != got[p])
            return nullptr;
    return made;
}

}  // namespace clips
