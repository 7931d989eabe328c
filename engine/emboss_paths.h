// The emboss shading's paths: the plain one, which is the reference, and the vector ones
// (SSE2, AVX2 and AVX-512, in emboss_vector.cpp, chosen at run time). Every path gives the
// same bytes as the plain one; the effect calls the best one there is, and the tests hold them
// all to that.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The quotients value / s of n lit values (sums of colour bytes, 0 to 765) as the path's
// shading forms them, for the tests that hold them to the division.
void QuotientsWith(Path p, const Job &job, const uint32_t *values, double *out, size_t n);

}  // namespace emboss_paths

// EmbossReliefRows through the path given: the tests compare each path's frames with the
// plain path's.
void EmbossReliefRowsWith(emboss_paths::Path p, const FrameView &f, const uint8_t *bytes, int32_t firstRow,
                          int32_t endRow);
