// The MLT filters' soft edges: the depths follow the lens's region, off changes nothing, and
// the blend stays between the picture and the lens; on frames down to 1 × 1.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "adapters/mlt/soft_edge.h"
#include "engine/frameview.h"
#include "engine/lensrect.h"

namespace {

std::vector<uint32_t> Picture(int32_t w, int32_t h)
{
    std::vector<uint32_t> p(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint32_t>(i * 2654435761u);
    return p;
}

TEST(SoftEdge, DepthsFollowTheLensAndTheBlendStaysBetween)
{
    const int32_t w = 64, h = 48;
    const uint8_t *b = kHovane.effectDefaults.data();
    const LensSettings lens = PlaceLens(kHovane, b, LensRect{12, 8, 30, 30}, w, h);
    const std::vector<float> depth = LensDepth(kHovane, lens, w, h);
    const std::vector<uint32_t> src = Picture(w, h);
    std::vector<uint32_t> out(src.size());
    kHovane.renderLens(TopDownPictures(src.data(), w, out.data(), w, w, h), lens);
    int inside = 0, deep = 0;
    for (size_t i = 0; i < depth.size(); ++i) {
        if (out[i] != src[i]) {
            EXPECT_GT(depth[i], 0.0f) << i;  // a pixel the lens changes lies in it
        }
        inside += depth[i] > 0.0f;
        deep += depth[i] > 6.0f;
    }
    EXPECT_GT(inside, 400);
    EXPECT_GT(deep, 0);
    EXPECT_EQ(depth[0], 0.0f);  // the corner, far from the lens

    std::vector<uint32_t> soft = out;
    ApplySoftEdge(soft.data(), src.data(), depth, SoftEdge{});
    EXPECT_EQ(soft, out);  // off
    SoftEdge edge;
    edge.feather = 6;
    ApplySoftEdge(soft.data(), src.data(), depth, edge);
    int blended = 0;
    for (size_t i = 0; i < soft.size(); ++i) {
        uint8_t s[4], l[4], o[4];
        std::memcpy(s, &src[i], 4), std::memcpy(l, &out[i], 4), std::memcpy(o, &soft[i], 4);
        for (int c = 0; c < 4; ++c) {
            EXPECT_GE(o[c], std::min(s[c], l[c]));
            EXPECT_LE(o[c], std::max(s[c], l[c]));
        }
        if (depth[i] > 6.5f) {
            EXPECT_EQ(soft[i], out[i]);
        }
        blended += soft[i] != out[i] && soft[i] != src[i];
    }
    EXPECT_GT(blended, 0);
}

TEST(SoftEdge, TinyFramesAndLensesOverTheWholeFrame)
{
    for (int32_t size : {1, 2, 3}) {
        const LensSettings lens = PlaceLens(kVantrel, kVantrel.effectDefaults.data(), LensRect{0, 0, 1, 1}, size, size);
        const std::vector<float> depth = LensDepth(kVantrel, lens, size, size);
        ASSERT_EQ(depth.size(), static_cast<size_t>(size * size));
        std::vector<uint32_t> src = Picture(size, size), out = src;
        SoftEdge edge;
        edge.feather = 3, edge.rimWidth = 1;
        ApplySoftEdge(out.data(), src.data(), depth, edge);  // defined, whatever the lens covers
    }
    // A lens over every pixel: no pixel of the frame lies outside, so nothing fades.
    const int32_t w = 16, h = 12;
    const LensSettings lens = PlaceLens(kHovane, kHovane.effectDefaults.data(), LensRect{-40, -40, 96, 92}, w, h);
    const std::vector<float> depth = LensDepth(kHovane, lens, w, h);
    for (float d : depth)
        EXPECT_TRUE(d == 0.0f || d > 1000.0f);
}

}  // namespace
