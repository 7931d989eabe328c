// The emboss shader's arithmetic (32-bit floats, the closed form of the light term, the table of
// zero denominators), run on the CPU: within one of the effect's bytes for sensitivities across the range,
// all three methods, over random pixels and the neighbourhoods where the slopes sum to one.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "adapters/obs/emboss_shading.h"
#include "engine/effects.h"

namespace {

// The effect's bytes of the pixel at (0, 0) of a 2 × 2 frame: p there, r to its right, d in
// the next row.
void EffectPixel(const uint8_t *bytes, const uint8_t *p, const uint8_t *r, const uint8_t *d, uint8_t *out)
{
    uint32_t src[4], dst[4];
    auto pack = [](const uint8_t *c) { return c[0] | c[1] << 8 | c[2] << 16 | 0xFFu << 24; };
    src[0] = pack(p);
    src[1] = pack(r);
    src[2] = pack(d);
    src[3] = pack(d);
    EmbossRelief(PackedFrames(src, dst, 2, 2), bytes);
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<uint8_t>(dst[0] >> (8 * c));
}

TEST(EmbossInFloats, WithinOneOfTheEffect)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> byte(0, 255);
    long long off = 0, total = 0;
    for (int method = 0; method < 3; ++method) {
        // Small sensitivities (large slopes), whole ones around the middle, the largest.
        for (int s : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 13, 16, 25, 50, 64, 99, 100, 127, 128, 171, 200, 254, 255}) {
            const uint8_t bytes[4] = {static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng)),
                                      static_cast<uint8_t>(s), static_cast<uint8_t>(method)};
            const EmbossShading e = EmbossShadingOf(bytes);
            for (int k = 0; k < 4000; ++k) {
                uint8_t p[3], r[3], d[3], want[3], got[3];
                for (int c = 0; c < 3; ++c) {
                    p[c] = static_cast<uint8_t>(byte(rng));
                    r[c] = static_cast<uint8_t>(byte(rng));
                    d[c] = static_cast<uint8_t>(byte(rng));
                }
                if (k % 2 == 1 && s > 0) {
                    // Slopes summing to exactly one: (r − p) + (d − p) = s in channel 0.
                    const int dv = s + 2 * p[0] - r[0];
                    if (dv >= 0 && dv <= 255)
                        d[0] = static_cast<uint8_t>(dv);
                }
                EffectPixel(bytes, p, r, d, want);
                EmbossPixelInFloats(e, p, r, d, got);
                for (int c = 0; c < 3; ++c) {
                    ASSERT_LE(std::abs(want[c] - got[c]), 1)
                        << "method " << method << " bytes " << int(bytes[0]) << "," << int(bytes[1]) << "," << s;
                    off += want[c] != got[c];
                    ++total;
                }
            }
        }
    }
    std::printf("%lld of %lld bytes off by one\n", off, total);
}

}  // namespace
