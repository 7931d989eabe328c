/*
 * Makes the built-in test picture and reverses the row order of pixel buffers. BuiltInPicture
 * computes each pixel on its own from its position, painting layers in a fixed order so that later
 * shapes cover earlier ones, and packs the result with Bgra.
 */
#include "host/kestil/pictures/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Blue lands in the low byte: pure red (255, 0, 0) gives 0xFFFF0000. Each channel must already be
// 0 to 255, as a larger value would spill into its neighbour.
uint32_t Bgra(int r, int g, int b)
{
    return static_cast<uint32_t>(b) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(r) << 16 | 0xFF000000u;
}

}  // namespace

Picture BuiltInPicture(int32_t width, int32_t height)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.pixels.resize(static_cast<size_t>(width) * height);
    // 640 x 480 gives cells of 480 / 12 = 40 pixels; the floor of 8 keeps tiny pictures from a
    // cell size of 0, which the divisions below could not take.
    const int32_t cell = std::max(8, std::min(width, height) / 12);
    const double cxs = width * 0.5, cys = height * 0.5;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Cells shaded by position: red grows to the right, blue downwards.
            const int cxCell = x / cell, cyCell = y / cell;
            // Scaled so that the last column reaches 255: at width 640 it is cell 639 / 40 = 15,
            // giving 40 + 15 * 215 / 15. The max guards against dividing by zero when the picture
            // is one cell wide.
            int r = 40 + (cxCell * 215) / std::max(1, (width - 1) / cell);
            int b = 40 + (cyCell * 215) / std::max(1, (height - 1) / cell);
            int g = ((cxCell + cyCell) % 2) ? 170 : 90;
            // Fine detail: one-pixel stripes in the upper-left quarter of every cell.
            const int lx = x % cell, ly = y % cell;
            if (lx < cell / 2 && ly < cell / 2 && ((lx + ly) % 2 == 0)) {
                r = 255 - r;
                g = 255 - g;
            }
            // Grid lines.
            if (lx == 0 || ly == 0)
                r = g = b = 20;
            // A ring and a disc, and a diagonal bar.
            const double dx = x - cxs, dy = y - cys;
            const double d = std::sqrt(dx * dx + dy * dy);
            const double ring = std::min(width, height) * 0.3;
            if (std::fabs(d - ring) < 2.0)
                r = g = b = 250;
            const double ddx = x - width * 0.25, ddy = y - height * 0.7;
            if (ddx * ddx + ddy * ddy < cell * cell * 0.6) {
                r = 250;
                g = 210;
                b = 30;
            }
            // Three pixels wide and in the lower half only: at 640 x 480, row 300 is centred on x
            // = 300 * 640 / 480 = 400.
            if (std::abs((x - y * width / std::max(1, height))) < 2 && y > height / 2)
                r = g = b = 0;
            p.pixels[static_cast<size_t>(y) * width + x] = Bgra(r, g, b);
        }
    }
    return p;
}

// Row 0 of 3 goes to row 2 and row 1 stays, so flipping twice restores the input. `pixels` must
// hold at least width * height entries.
std::vector<uint32_t> FlipRows(const std::vector<uint32_t> &pixels, int32_t width, int32_t height)
{
    std::vector<uint32_t> out(pixels.size());
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(&out[static_cast<size_t>(height - 1 - y) * width], &pixels[static_cast<size_t>(y) * width],
                    static_cast<size_t>(width) * 4);
    return out;
}
