/*
 * Renders a picture of texel coordinates, kept until the frame size changes, through an effect, so
 * that the output tells where each texel came from.
 */
#include "adapters/obs/texel_map.h"

#include "engine/frameview.h"

std::vector<uint32_t> TexelMapper::Map(const EffectTable &effect, const uint8_t *bytes, int32_t width, int32_t height)
{
    // Checked before the casts below, where a negative side would become a huge count.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        return {};
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (width != width_ || height != height_) {
        own_.assign(count, 0);
        for (int32_t y = 0; y < height; ++y) {
            uint32_t *row = own_.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
            // Column 3 of row 2 holds 0x00020003.
            for (int32_t x = 0; x < width; ++x)
                row[x] = static_cast<uint32_t>(x) | static_cast<uint32_t>(y) << 16;
        }
        width_ = width;
        height_ = height;
    }
    std::vector<uint32_t> table(count);
    // Through the lens as the host's bottom-up frame of the top-down picture.
    effect.render(TopDownPictures(own_.data(), width, table.data(), width, width, height), bytes);
    return table;
}
