// The emboss shading's paths: plain, SSE2 and AVX2 (chosen at run time). Each gives the same
// bytes; the effect calls the best one there is, and the tests hold them all to that.
#pragma once

#include <cstddef>
#include <cstdint>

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

// A + W × t⁴ for the slope (gx, gy, −1), lit by the fixed light.
double Shade(const Lighting &l, double gx, double gy);
// out[k] = Shade(gx[k], gy[k]) for k in [from, count).
void ShadeRunPlain(const Lighting &l, const double *gx, const double *gy, double *out, size_t from, size_t count);
// v + 0.5, rounded down, saturated to 0 … 255 (0 for not a number).
unsigned char ToByte(double v);
// out[k] = ToByte(in[k] × scale[k]) for k in [from, count) (scale null: in[k] alone).
void ToBytesPlain(const double *in, const double *scale, unsigned char *out, size_t from, size_t count);

#if defined(__SSE2__)
void ShadeRunSse2(const Lighting &l, const double *gx, const double *gy, double *out, size_t count);
#endif
#if defined(__x86_64__) || defined(__i386__)
bool HasAvx2();
void ShadeRunAvx2(const Lighting &l, const double *gx, const double *gy, double *out, size_t count);
void ToBytesAvx2(const double *in, const double *scale, unsigned char *out, size_t count);
// Shades pixels [0, n) of one frame row (method 0, 1 or 2; `quotient` the 766 sums over the
// sensitivity) into out and returns n, a multiple of four below width; the rest is left.
size_t EmbossRowAvx2(unsigned method, const Lighting &l, const double *quotient, const uint32_t *row,
                     const uint32_t *next, uint32_t *out, size_t width);
#endif

}  // namespace emboss_paths
