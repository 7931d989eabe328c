#include "adapters/mlt/soft_edge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "engine/frameview.h"

std::vector<float> LensDepth(const EffectTable &lens, const LensSettings &settings, int32_t width, int32_t height)
{
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint32_t> index(n), moved(n);
    std::iota(index.begin(), index.end(), 0u);
    lens.renderLens(TopDownPictures(index.data(), width, moved.data(), width, width, height), settings);

    // Outside: the pixels the lens leaves alone that reach the frame's border through others.
    constexpr float kFar = 1e9f;
    std::vector<float> depth(n, kFar);
    std::vector<size_t> todo;
    const auto reach = [&](size_t i) {
        if (moved[i] == i && depth[i] != 0.0f) {
            depth[i] = 0.0f;
            todo.push_back(i);
        }
    };
    for (int32_t x = 0; x < width; ++x) {
        reach(static_cast<size_t>(x));
        reach(static_cast<size_t>(height - 1) * static_cast<size_t>(width) + static_cast<size_t>(x));
    }
    for (int32_t y = 0; y < height; ++y) {
        reach(static_cast<size_t>(y) * static_cast<size_t>(width));
        reach(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(width - 1));
    }
    while (!todo.empty()) {
        const size_t i = todo.back();
        todo.pop_back();
        const size_t x = i % static_cast<size_t>(width);
        if (x > 0)
            reach(i - 1);
        if (x + 1 < static_cast<size_t>(width))
            reach(i + 1);
        if (i >= static_cast<size_t>(width))
            reach(i - static_cast<size_t>(width));
        if (i + static_cast<size_t>(width) < n)
            reach(i + static_cast<size_t>(width));
    }

    // Distances to the outside: two passes of steps 1 and √2.
    const float diagonal = std::sqrt(2.0f);
    const auto at = [&](int32_t x, int32_t y) -> float & {
        return depth[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
    };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            float &d = at(x, y);
            if (x > 0)
                d = std::min(d, at(x - 1, y) + 1.0f);
            if (y > 0) {
                d = std::min(d, at(x, y - 1) + 1.0f);
                if (x > 0)
                    d = std::min(d, at(x - 1, y - 1) + diagonal);
                if (x + 1 < width)
                    d = std::min(d, at(x + 1, y - 1) + diagonal);
            }
        }
    for (int32_t y = height - 1; y >= 0; --y)
        for (int32_t x = width - 1; x >= 0; --x) {
            float &d = at(x, y);
            if (x + 1 < width)
                d = std::min(d, at(x + 1, y) + 1.0f);
            if (y + 1 < height) {
                d = std::min(d, at(x, y + 1) + 1.0f);
                if (x + 1 < width)
                    d = std::min(d, at(x + 1, y + 1) + diagonal);
                if (x > 0)
                    d = std::min(d, at(x - 1, y + 1) + diagonal);
            }
        }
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
