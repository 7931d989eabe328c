// The parameter arithmetic the lens effects share, checked on the figures the effects quote.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/lensparams.h"

namespace {

// Pins the values the shared lens functions return for given bytes and frame sizes, so that a
// change in rounding or in the form of a product shows up here. The tests on the defaults chain
// the functions: size byte to radius, radius and Dioptry byte to the rim numerator K, and K over
// the radius to the rim scale. Doubles are compared exactly, save for one ratio.
TEST(LensParams, RectangleAndOvalDefaultsOn320x240)
{
    // 127, 127, 100, 200, 127, 10 on a 320 × 240 frame.
    EXPECT_EQ(LensCentreColumn(320, 127), 159);
    EXPECT_EQ(LensCentreRow(240, 127), 120);
    const int32_t R = LensRadiusToTwiceWidth(320, 100);
    EXPECT_EQ(R, 252);
    EXPECT_EQ(RimK(R, 200), 225);
    EXPECT_EQ(RimScale(R, 200), 225.0 / 252.0);
    EXPECT_DOUBLE_EQ(RimScale(R, 200), 25.0 / 28.0);
    // The byte less 127, times a rounded 1/85. EXPECT_EQ allows no tolerance and -117 / 85.0 may
    // differ in the last bit, so keep the product form.
    EXPECT_EQ(CurveExponent(10), -117 * (1.0 / 85.0));
    const Proportion k = ProportionOf(127);
    EXPECT_EQ(k.kv, 1.0);
    EXPECT_EQ(k.kh, 128 * (1.0 / 127.0));
}

TEST(LensParams, RoundedSquareDefaultsOn320x240)
{
    const int32_t R = LensRadiusToWidth(320, 100);
    EXPECT_EQ(R, 125);
    EXPECT_EQ(RimK(R, 200), 111);
    EXPECT_EQ(RimScale(R, 200), 0.888);
    EXPECT_EQ(CurveExponent(100), -27 * (1.0 / 85.0));
}

TEST(LensParams, CentreRunsFromColumnZeroToOnePastTheLast)
{
    EXPECT_EQ(LensCentreColumn(320, 0), 0);
    EXPECT_EQ(LensCentreColumn(320, 255), 320);
    EXPECT_EQ(LensCentreRow(240, 255), 0);
    EXPECT_EQ(LensCentreRow(240, 0), 240);
    // 9 × 9 worked frames: centre (4, 5).
    EXPECT_EQ(LensCentreColumn(9, 127), 4);
    EXPECT_EQ(LensCentreRow(9, 127), 5);
}

TEST(LensParams, DioptryReachesOneAt254AndPassesItAt255OnlyForLargeRadii)
{
    for (int32_t R = 1; R <= 1200; ++R) {
        EXPECT_EQ(RimK(R, 0), R / 2);
        EXPECT_EQ(RimK(R, 254), R) << R;
        // Parity decides it: R = 254 passes R, 255 does not, and odd radii start only at 509.
        const bool above = (R % 2 == 0) ? R >= 254 : R >= 509;
        EXPECT_EQ(RimK(R, 255) > R, above) << R;
    }
}

TEST(LensParams, ProportionFactors)
{
    EXPECT_EQ(ProportionOf(0).kv, 0.0);
    EXPECT_EQ(ProportionOf(0).kh, 1.0);
    EXPECT_EQ(ProportionOf(64).kv, 64 * (1.0 / 127.0));
    EXPECT_EQ(ProportionOf(126).kh, 1.0);
    EXPECT_EQ(ProportionOf(128).kv, 1.0);
    EXPECT_EQ(ProportionOf(128).kh, 1.0);  // the only value where both are exactly 1
    EXPECT_EQ(ProportionOf(190).kh, 65 * (1.0 / 127.0));
    EXPECT_EQ(ProportionOf(255).kh, 0.0);
}

TEST(LensParams, RingFactor)
{
    EXPECT_EQ(RingFactor(0.0, 0.0), 1.0);  // 0^0 = 1
    EXPECT_EQ(RingFactor(0.5, 0.0), 1.0);
    EXPECT_EQ(RingFactor(0.0, 1.0), 0.0);
    EXPECT_EQ(RingFactor(0.25, 0.5), 0.5);
    const double E = CurveExponent(10);
    EXPECT_EQ(RingFactor(1.0, E), 0.0);  // the outermost ring of a falling curve
    EXPECT_EQ(RingFactor(0.0, E), 1.0);
    // E is about −1.376 here, so this is 1 − 0.5^4.376, about 0.952.
    EXPECT_EQ(RingFactor(0.5, E), 1.0 - std::pow(0.5, 3.0 - E));
}

}  // namespace
