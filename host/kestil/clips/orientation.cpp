#include "host/kestil/clips/orientation.h"

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>
#include <cstddef>

namespace {

// The clockwise angle in degrees, from 0 up to 360; NaN for a matrix that turns nothing.
double ClockwiseDegrees(const int32_t matrix[9])
{
    const double counter = av_display_rotation_get(matrix);
    if (std::isnan(counter))
        return counter;
    double clockwise = std::fmod(-counter, 360.0);
    return clockwise < 0 ? clockwise + 360.0 : clockwise;
}

}  // namespace

int DisplayQuarterTurns(const int32_t matrix[9])
{
    // A mirrored matrix has a negative determinant in its upper 2x2 part.
    const double determinant = double(matrix[0]) * matrix[4] - double(matrix[1]) * matrix[3];
    const double degrees = ClockwiseDegrees(matrix);
    if (!(determinant > 0) || std::isnan(degrees))
        return -1;
    const double turns = std::round(degrees / 90.0);
    if (std::fabs(degrees - turns * 90.0) > 1.0)
        return -1;
    return static_cast<int>(turns) % 4;
}

int DisplayDegrees(const int32_t matrix[9])
{
    const double degrees = ClockwiseDegrees(matrix);
    return std::isnan(degrees) ? 0 : static_cast<int>(std::lround(degrees)) % 360;
}

void TurnFrame(const uint32_t *source, int32_t width, int32_t height, int turns, uint32_t *dest)
{
    // In picture terms (x right, y down from the top row): a clockwise quarter turn puts the
    // source's left column, read upwards, in the top row. Row y of the picture sits at memory
    // row (rows − 1 − y).
    const bool odd = turns % 2 != 0;
    const int32_t outW = odd ? height : width, outH = odd ? width : height;
    auto at = [&](int32_t x, int32_t y) { return source[static_cast<ptrdiff_t>(height - 1 - y) * width + x]; };
    for (int32_t y = 0; y < outH; ++y) {
        uint32_t *row = dest + static_cast<ptrdiff_t>(outH - 1 - y) * outW;
        for (int32_t x = 0; x < outW; ++x) {
            switch (turns) {
            case 1: row[x] = at(y, height - 1 - x); break;
            case 2: row[x] = at(width - 1 - x, height - 1 - y); break;
            case 3: row[x] = at(width - 1 - y, x); break;
            default: row[x] = at(x, y); break;
            }
        }
    }
}
