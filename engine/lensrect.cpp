/*
 * Decodes the bytes by the lens's own rule, then overwrites only centre, radius and rim scale from
 * the rectangle.
 */
#include "engine/lensrect.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/lensparams.h"

bool RectPlacesLens(const LensRect &r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h) && r.w > 0.0 &&
           r.h > 0.0;
}

namespace {

// ⌊v⌋ held to [lo, hi], for values far beyond int32_t as well.
int32_t FloorWithin(double v, int32_t lo, int32_t hi)
{
    // Clamped while still a double, since casting a value outside int32_t's range is undefined.
    return static_cast<int32_t>(std::clamp(std::floor(v), static_cast<double>(lo), static_cast<double>(hi)));
}

}  // namespace

LensSettings PlaceLens(const EffectTable &lens, const uint8_t *bytes, const LensRect &rect, int32_t width,
                       int32_t height)
{
    LensSettings s = lens.decodeLens(bytes, width, height);
    const int32_t column = FloorWithin(rect.x + rect.w / 2.0, -2 * width, 3 * width);
    const int32_t row = FloorWithin(rect.y + rect.h / 2.0, -2 * height, 3 * height);
    s.cx = column;
    // At height 100, picture row 0 becomes lens row 99.
    s.cy = height - 1 - row;

    std::array<uint8_t, kMaxParamBytes> largest{};
    std::copy(bytes, bytes + lens.bytesUsed, largest.begin());
    // Decoding a copy with the top Size gives this lens's own radius cap at this frame size.
    largest[kLensSizeByte] = 255;
    const int32_t most = lens.decodeLens(largest.data(), width, height).R;
    // Width 5 gives floor(2.5 + 0.5) = 3; a width below 1 gives 0.
    s.R = FloorWithin(rect.w / 2.0 + 0.5, 0, most);
    s.W = s.R > 0 ? RimScale(s.R, bytes[kLensDioptryByte]) : 0.0;
    return s;
}
