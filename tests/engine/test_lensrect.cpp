// Placing a lens by a rectangle: a rectangle of the centre and size that some bytes give
// yields those bytes' settings and frame, for every lens, several sizes and byte sets; a centre
// and radius between the bytes' steps; and rectangles that place nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/lensrect.h"
#include "engine/lenssettings.h"
#include "tests/support/testframe.h"

namespace {

// The rectangle that stands for a decoded lens: w = 2R across its centre column, any height
// across its row (counted from the top), a fraction of a pixel off to either side.
LensRect RectOf(const LensSettings &s, int32_t height, double h, double off)
{
    const double row = height - 1 - s.cy;
    return LensRect{s.cx + off - s.R, row + off - h / 2.0, 2.0 * s.R, h};
}

TEST(LensRect, ARectangleOfTheBytesLensGivesTheirSettingsAndFrame)
{
    struct Frame {
        int32_t w, h;
    };
    const Frame frames[] = {{1, 1}, {13, 5}, {64, 48}, {320, 240}};
    const std::vector<std::vector<unsigned>> sets = {{}, {0, 0, 10, 0}, {40, 200, 100, 255}, {255, 255, 255, 77},
                                                    {90, 170, 60, 230}};
    for (const EffectTable *e : kAllEffects) {
        if (!e->decodeLens)
            continue;
        ASSERT_STREQ(e->params[kLensSizeByte].label, "Size") << e->name;
        ASSERT_STREQ(e->params[kLensDioptryByte].label, "Dioptry") << e->name;
        for (Frame fr : frames)
            for (const std::vector<unsigned> &set : sets) {
                std::vector<unsigned char> b(e->effectDefaults.begin(), e->effectDefaults.begin() + e->bytesUsed);
                for (size_t i = 0; i < set.size(); ++i)
                    b[i] = static_cast<unsigned char>(set[i]);
                const LensSettings want = e->decodeLens(b.data(), fr.w, fr.h);
                for (double off : {0.0, 0.25, 0.75})
                    for (double h : {1.0, 2.0, 31.0}) {
                        const LensRect rect = RectOf(want, fr.h, h, off);
                        if (!RectPlacesLens(rect))
                            continue;  // a radius of 0 has no rectangle of a size
                        const LensSettings got = PlaceLens(*e, b.data(), rect, fr.w, fr.h);
                        ASSERT_TRUE(got == want) << e->name << ' ' << fr.w << 'x' << fr.h << " set " << set.size()
                                                 << " off " << off << " h " << h;
                    }
                if (want.R <= 0)
                    continue;
                TestRecord bytes(fr.w, fr.h), placed(fr.w, fr.h);
                bytes.SetParams(b);
                RenderRecord(*e, bytes.record());
                e->renderLens(ViewOf(placed.record()), PlaceLens(*e, b.data(), RectOf(want, fr.h, 2.0, 0.5), fr.w, fr.h));
                ASSERT_EQ(placed.dst, bytes.dst) << e->name << ' ' << fr.w << 'x' << fr.h;
            }
    }
}

// On 320 × 240 the bytes put the centre on every 1.25th column; a rectangle puts it on any,
// with any radius, the rim scale following the radius by the Dioptry rule.
TEST(LensRect, ARectanglePlacesTheCentreOnAnyPixel)
{
    const uint8_t *b = kHovane.effectDefaults.data();
    const LensSettings s = PlaceLens(kHovane, b, LensRect{100.0, 50.0, 41.0, 10.0}, 320, 240);
    EXPECT_EQ(s.cx, 120);       // ⌊100 + 20.5⌋
    EXPECT_EQ(s.cy, 239 - 55);  // picture row 55 from the top
    EXPECT_EQ(s.R, 21);         // 20.5 rounded up
    EXPECT_EQ(s.W, RimScale(21, b[kLensDioptryByte]));
    const LensSettings bytes = kHovane.decodeLens(b, 320, 240);
    EXPECT_EQ(s.E, bytes.E);
    EXPECT_EQ(s.k.kh, bytes.k.kh);
    EXPECT_EQ(s.k.kv, bytes.k.kv);
}

TEST(LensRect, RectanglesOfNoSizeOrNoNumberPlaceNothingAndHugeOnesAreHeld)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (LensRect r : {LensRect{0, 0, 0, 10}, LensRect{0, 0, 10, 0}, LensRect{0, 0, -5, 10}, LensRect{0, 0, 10, -1},
                       LensRect{nan, 0, 10, 10}, LensRect{0, 0, inf, 10}})
        EXPECT_FALSE(RectPlacesLens(r));
    EXPECT_TRUE(RectPlacesLens(LensRect{-1e6, 1e6, 0.1, 0.1}));
    const uint8_t *b = kVantrel.effectDefaults.data();
    const LensSettings far = PlaceLens(kVantrel, b, LensRect{1e12, -1e12, 1e12, 1e12}, 64, 48);
    EXPECT_EQ(far.cx, 3 * 64);
    EXPECT_EQ(far.cy, 48 - 1 + 2 * 48);  // the picture row held to −2 × 48
    std::vector<uint8_t> most(b, b + kVantrel.bytesUsed);
    most[kLensSizeByte] = 255;
    EXPECT_EQ(far.R, kVantrel.decodeLens(most.data(), 64, 48).R);
    EXPECT_EQ(PlaceLens(kVantrel, b, LensRect{10, 10, 1.0, 1.0}, 64, 48).R, 1);  // a half up
    const LensSettings none = PlaceLens(kVantrel, b, LensRect{10, 10, 0.5, 0.5}, 64, 48);
    EXPECT_EQ(none.R, 0);
    EXPECT_EQ(none.W, 0.0);
}

}  // namespace
