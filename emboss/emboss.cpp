// emboss: a lit relief from forward differences. Each pixel is compared with its right-hand
// neighbour and with the pixel below it in memory; the two differences make a slope that a
// fixed light (almost along the rows) lights, and the lighting term to the fourth power,
// weighted by "Light" and lifted by "Ambient", becomes the new colour.
#include "emboss.h"

#include <cmath>
#include <cstddef>
#include <cstring>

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
    double q = gx + gy - 1.0;
    if (q == 0.0)
        q = 1.0;
    const double t = (gy / q) * l.ly + (gx / q) * l.lx - kLightZ / q;
    return l.ambient + l.weight * (t * t) * (t * t);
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

    // In place, row by row: the right-hand and lower neighbours of a pixel are visited after
    // it, so every pixel is shaded from values that are still the source's.
    unsigned char *px = reinterpret_cast<unsigned char *>(dst);
    const size_t stride = w * 4u;
    for (size_t y = 0; y + 1 < h; ++y) {
        for (size_t x = 0; x + 1 < w; ++x) {
            unsigned char *p = px + y * stride + x * 4u;
            const unsigned char *r = p + 4;
            const unsigned char *d = p + stride;
            if (method == RayBall) {
                for (int i = 2; i >= 0; --i) {
                    const double gx = r[i] / s - p[i] / s;
                    const double gy = d[i] / s - p[i] / s;
                    p[i] = ToByte(Shade(l, gx, gy));
                }
                continue;
            }
            const double sp = static_cast<double>(p[0] + p[1] + p[2]);
            const double sr = static_cast<double>(r[0] + r[1] + r[2]);
            const double sd = static_cast<double>(d[0] + d[1] + d[2]);
            const double gx = sr / s - sp / s;
            const double gy = sd / s - sp / s;
            if (method == Emboss) {
                const unsigned char k = ToByte(Shade(l, gx, gy));
                p[0] = k;
                p[1] = k;
                p[2] = k;
            } else {
                const double f = Shade(l, gx, gy) * kOneThird;
                for (int i = 0; i < 3; ++i)
                    p[i] = ToByte(p[i] * f);
            }
        }
    }
}

void RenderEmboss(HostRecord **record)
{
    const FrameView f = ViewOf(record);
    EmbossPixels(f.src, f.dst, f.width, f.height, ParamsOf(record, nullptr));
}
