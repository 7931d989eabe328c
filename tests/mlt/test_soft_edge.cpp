// The MLT filters' soft edges: the depths follow each lens's rings (worked at a few pixels of
// every shape), off changes nothing, and the blend stays between the picture and the lens; on
// frames down to 1 × 1.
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

// Depths 1 + (1 − x) × R from the ring (relative radius x) that last wrote a pixel, for each
// lens of radius 8 centred on (12, 12) of a 25 × 25 frame, proportions 1 : 1; offsets are
// columns right and rows up the picture from the centre.
struct WorkedDepth {
    int32_t right, up;
    float depth;
    const char *why;
};

struct ShapeDepths {
    const EffectTable *lens;
    std::vector<WorkedDepth> pixels;
};

TEST(SoftEdge, DepthsComeFromEachShapesRings)
{
    const ShapeDepths shapes[] = {
        // vantrel: 27 rounded squares (Cubatura 100: N = 3.40294 × 8 rounded). A pixel's ring is
        // the outermost that writes it; the rings overlap their neighbours, so the centre's ring
        // is 4 and that of the pixel 4 up is 21.
        {&kVantrel,
         {{0, 0, 1 + 8 * 23 / 27.0f, "ring 4, the outermost to reach the centre"},
          {0, 4, 1 + 8 * 6 / 27.0f, "ring 21"},
          {0, 6, 1, "ring 27: 6.2 up"},
          {0, 7, 0, "above the outermost ring"},
          {3, 6, 1, "ring 27's flat top edge"}}},
        // sperrow: half circles below the centre row; above it arcs of radius 18 down to lo = 10,
        // centred 10 columns across, at relative radius (i − 10) / 8.
        {&kSperrow,
         {{0, 0, 9, "the arc i = lo through the centre, x = 0"},
          {0, -4, 5, "half circle 4"},
          {0, -8, 1, "half circle 8"},
          {0, -9, 0, "below the lowest half circle"},
          {8, 0, 1, "arc 18, the widest"},
          {0, 4, 8, "arc 11 crosses the centre column 4.58 up"}}},
        // bodrin: rectangle n has its edges n columns and n rows from the centre.
        {&kBodrin,
         {{0, 0, 9, "rectangle 0"},
          {0, 4, 5, "rectangle 4"},
          {0, 8, 1, "rectangle 8"},
          {0, 9, 0, "outside"},
          {8, 8, 1, "rectangle 8's corner"},
          {4, 4, 5, "rectangle 4's corner"}}},
        // thessal: ring n starts n rows up, pulled in along the diagonals (Cubatura 100).
        {&kThessal,
         {{0, 0, 8, "ring 1, the innermost"},
          {0, 4, 4, "ring 5, which reaches a row past ring 4"},
          {0, 8, 1, "ring 8"},
          {0, 9, 0, "outside"},
          {4, 4, 1, "ring 8's diagonal, pulled in to (4, 4)"}}},
        // hovane: ellipses of radius 8, 7.5, … 0; each walk ends a step past its radius, so the
        // ellipse of radius r + 1/2 is the first to write a pixel r from the centre.
        {&kHovane,
         {{0, 0, 8.5f, "ellipse 0.5"},
          {0, 4, 4.5f, "ellipse 4.5"},
          {0, 8, 1, "ellipse 8"},
          {0, 9, 0, "outside"},
          {8, 0, 1, "ellipse 8"},
          {4, 4, 3, "ellipse 6: (4, 4) lies 5.66 from the centre"}}},
    };
    const int32_t w = 25, h = 25;
    for (const ShapeDepths &shape : shapes) {
        const EffectTable &e = *shape.lens;
        std::vector<uint8_t> b(e.effectDefaults.begin(), e.effectDefaults.end());
        for (int i = 0; i < e.bytesUsed; ++i)
            if (std::strcmp(e.params[static_cast<size_t>(i)].label, "Proportion") == 0)
                b[static_cast<size_t>(i)] = 128;  // 1 : 1
        const LensSettings lens = PlaceLens(e, b.data(), LensRect{4, 4, 16, 16}, w, h);
        ASSERT_EQ(lens.R, 8);
        const std::vector<float> depth = LensDepth(e, lens, w, h);
        for (const WorkedDepth &p : shape.pixels) {
            const size_t i = static_cast<size_t>(12 - p.up) * w + static_cast<size_t>(12 + p.right);
            EXPECT_NEAR(depth[i], p.depth, 1e-5) << e.name << " (" << p.right << ", " << p.up << "): " << p.why;
        }
    }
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
    // A lens whose rim lies all outside the frame (its radius held to Size 255's, 32): every
    // pixel lies within 10 of the centre, on an ellipse of radius at most 10.5, so nothing
    // lies nearer the rim than 32 − 10.5.
    const int32_t w = 16, h = 12;
    const LensSettings lens = PlaceLens(kHovane, kHovane.effectDefaults.data(), LensRect{-40, -40, 96, 92}, w, h);
    ASSERT_EQ(lens.R, 32);
    const std::vector<float> depth = LensDepth(kHovane, lens, w, h);
    for (float d : depth)
        EXPECT_GE(d, 1 + 32 - 10.5f);
}

}  // namespace
