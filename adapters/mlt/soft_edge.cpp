#include "adapters/mlt/soft_edge.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/frameview.h"
#include "engine/ringwatch.h"

std::vector<float> LensDepth(const EffectTable &lens, const LensSettings &settings, int32_t width, int32_t height)
{
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<float> depth(n, -1.0f);
    if (n == 0 || !lens.watchLens)
        return depth;
    // Which pixels a ring writes depends on the lens's settings alone, never on the pixels: a
    // blank frame drawn in place shows them all.
    std::vector<uint32_t> frame(n);
    const ptrdiff_t last = static_cast<ptrdiff_t>(height - 1) * width;
    RingMap rings{depth.data() + last, -static_cast<ptrdiff_t>(width)};  // top-down, as the pictures
    lens.watchLens(TopDownPictures(frame.data(), width, frame.data(), width, width, height), settings, rings);
    const double extent = settings.R;
    for (float &d : depth)
        d = d < 0.0f ? 0.0f : static_cast<float>(1.0 + (1.0 - d) * extent);
    return depth;
}

namespace {

// a × (256 − w) + b × w over 256, rounded, for each of the four bytes.
uint32_t Mix(uint32_t a, uint32_t b, uint32_t w)
{
    uint8_t pa[4], pb[4], out[4];
    std::memcpy(pa, &a, 4);
    std::memcpy(pb, &b, 4);
    for (int c = 0; c < 4; ++c)
        out[c] = static_cast<uint8_t>((pa[c] * (256u - w) + pb[c] * w + 128u) >> 8);
    uint32_t v;
    std::memcpy(&v, out, 4);
    return v;
}

}  // namespace

void ApplySoftEdge(uint32_t *out, const uint32_t *source, const std::vector<float> &depth, const SoftEdge &edge)
{
    uint32_t line;
    std::memcpy(&line, edge.rimColour, 4);
    const uint32_t lineWeight = edge.rimColour[3] + (edge.rimColour[3] >> 7);  // 0 … 256
    for (size_t i = 0; i < depth.size(); ++i) {
        const float d = depth[i];
        if (d <= 0.0f)
            continue;
        if (edge.feather > 0.0) {
            const double a = std::clamp((d - 0.5) / edge.feather, 0.0, 1.0);
            out[i] = Mix(source[i], out[i], static_cast<uint32_t>(std::lround(a * 256.0)));
        }
        if (d <= edge.rimWidth)
            out[i] = Mix(out[i], line, lineWeight);
    }
}
