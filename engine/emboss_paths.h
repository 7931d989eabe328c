// The emboss shading's paths: the plain one, which is the reference, and the vector ones
// (SSE2, AVX2 and AVX-512, in emboss_vector.cpp, chosen at run time). Every path gives the
// same bytes as the plain one; the effect calls the best one there is, and the tests hold them
// all to that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/frameview.h"

namespace emboss_paths {

// The light's angle, just below a right angle, and its height term (emboss.cpp).
extern const double kLightAngle;
extern const double kLightZ;

struct Lighting {
    double weight;   // W
    double ambient;  // A
    double lx;       // weight of the row difference
    double ly;       // weight of the column difference
};

// The light's height term and the third of Bump's factor.
inline constexpr double kLightZ = 0.9;
inline constexpr double kOneThird = 1.0 / 3.0;
// Colour-byte sums run from 0 to 3 × 255.
inline constexpr int kSums = 766;

// A + W × t⁴ for the slope (gx, gy, −1), lit by the fixed light.
double Shade(const Lighting &l, double gx, double gy);
// v + 0.5, rounded down, saturated to 0 … 255 (0 for not a number). The comparisons come
// first, in double, so that no value out of the integer range is ever converted. Inline, so
// that the vector paths' loops hold no call (a call would cost them the constants they keep
// in vector registers).
inline unsigned char ToByte(double v)
{
    const double r = v + 0.5;
    if (r >= 255.0)
        return 255;
    if (!(r >= 1.0))  // negative, below one, or not a number
        return 0;
    return static_cast<unsigned char>(static_cast<int32_t>(r));
}

// What one call shades with, fixed from the parameter bytes.
struct Job {
    unsigned method;  // Emboss, RayBall or Bump
    Lighting light;
    double sensitivity;      // s
    double reciprocal;       // 1 / s, rounded once
    double quotient[kSums];  // k / s for every sum of colour bytes, each the same division
};

// The job for the parameter bytes (Light, Ambient, Sensitivy, Method).
Job JobFor(const uint8_t *bytes);

enum class Path { Plain, Sse2, Avx2, Avx512 };
inline constexpr Path kAllPaths[] = {Path::Plain, Path::Sse2, Path::Avx2, Path::Avx512};
const char *PathName(Path p);
// Whether this build and this processor can take the path.
bool Available(Path p);
// The fastest available path.
Path Best();

// Shades the rows [first, end) of the frame, every one of which has a next row, in every
// column but the last (width at least 2), from source pixels into the destination; in place
// too, since every pixel is read before it is written.
void ShadeRows(Path p, const Job &job, const FrameView &f, int32_t first, int32_t end);

// The vector paths themselves (emboss_vector.cpp), for ShadeRows.
void ShadeRowsSse2(const Job &job, const FrameView &f, int32_t first, int32_t end);
void ShadeRowsAvx2(const Job &job, const FrameView &f, int32_t first, int32_t end);
void ShadeRowsAvx512(const Job &job, const FrameView &f, int32_t first, int32_t end);
bool HaveSse2();
bool HaveAvx2();
bool HaveAvx512();

// "RayBall" by table. A lit value's byte is a function of three colour bytes: the pixel's (b0),
// its right neighbour's (b1) and the one below's (bd). For nearly every pair of differences
// (b1 − b0, bd − b0) it is the same whatever b0 is, and the table holds that byte; the few
// pairs where it is not (where the slope sum is zero or a rounding away from it) hold instead
// the number of a row of 256 bytes by b0. Every byte is the shading's own, so the table gives
// the plain path's frames; it takes the divisions out of the shading, at the cost of three
// lookups a pixel in half a megabyte.
struct RayTable {
    static constexpr int kSide = 511;            // differences −255 … 255
    static constexpr uint16_t kByBase = 0x8000;  // set: the low 15 bits number a row of byBase
    // (b1 − b0 + 255) × kSide + (bd − b0 + 255), then two entries more so that a 32-bit load
    // of the last stays inside.
    std::vector<uint16_t> entries;
    std::vector<uint8_t> byBase;  // 256 a row, then three bytes more, as above
    unsigned Byte(unsigned b0, unsigned b1, unsigned bd) const
    {
        const uint16_t e = entries[(b1 + 255 - b0) * kSide + (bd + 255 - b0)];
        return e & kByBase ? byBase[(e & 0x7FFFu) * 256u + b0] : e;
    }
};

// The job's table, made from its quotients: a few million shadings, the products of each
// difference's few rounded forms (null if more pairs than the table can number differ).
std::shared_ptr<const RayTable> MakeRayTable(const Job &job);
// The job's table once it pays: a table costs about half a frame's shading to make, so it is
// made only for bytes that have already had three million pixels shaded (a clip, say, rather
// than one picture or a setting that changes every frame); null until then. Counts `pixels`
// for the bytes (a call that makes the table makes it on its own thread; the others shade
// meanwhile). Two tables are kept, the least recently used dropped first.
std::shared_ptr<const RayTable> RepaidRayTable(const uint8_t *bytes, const Job &job, uint64_t pixels);
// Whether the path has a form that shades "RayBall" by table (AVX2 and AVX-512).
bool HasRayTablePath(Path p);
// ShadeRows for "RayBall" through the table (a path for which HasRayTablePath holds).
void ShadeRayBallRows(Path p, const Job &job, const RayTable &table, const FrameView &f, int32_t first, int32_t end);
void ShadeRayBallRowsAvx2(const RayTable &table, const FrameView &f, int32_t first, int32_t end);
void ShadeRayBallRowsAvx512(const RayTable &table, const FrameView &f, int32_t first, int32_t end);
// lo[k] lowered and hi[k] raised to the byte of slope (gx, gy[k]) as the path shades it, for
// the table; n a multiple of 8.
void ByteBounds(Path p, const Lighting &l, double gx, const double *gy, size_t n, uint32_t *lo, uint32_t *hi);
void ByteBoundsSse2(const Lighting &l, double gx, const double *gy, size_t n, uint32_t *lo, uint32_t *hi);
void ByteBoundsAvx2(const Lighting &l, double gx, const double *gy, size_t n, uint32_t *lo, uint32_t *hi);
void ByteBoundsAvx512(const Lighting &l, double gx, const double *gy, size_t n, uint32_t *lo, uint32_t *hi);

// The quotients value / s of n lit values (sums of colour bytes, 0 to 765) as the path's
// shading forms them, for the tests that hold them to the division.
void QuotientsWith(Path p, const Job &job, const uint32_t *values, double *out, size_t n);

}  // namespace emboss_paths

// EmbossReliefRows through the path given: the tests compare each path's frames with the
// plain path's. "RayBall" goes by table where the path has that form and the table pays
// (RepaidRayTable), always with kAlways, never with kNever.
enum class RayTableUse { kWhenRepaid, kAlways, kNever };
void EmbossReliefRowsWith(emboss_paths::Path p, const FrameView &f, const uint8_t *bytes, int32_t firstRow,
                          int32_t endRow, RayTableUse tables = RayTableUse::kWhenRepaid);
