// The worked frames of the five lenses: each rendered through the engine on packed frames,
// through the built plug-in's xFilter as the host calls it, and through frame views whose rows
// lie top-down with gaps between them, as tools hand pictures over.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "engine/effects.h"
#include "tests/support/testframe.h"

namespace {

// Each case pairs an effect, a frame size and parameter bytes with the picture they must give. The
// fixture turns a case into a loaded record and an expected text, and the three parameterised
// tests take the same cases by different routes. The first two compare the whole picture as text.
// The third renders into buffers of its own and compares them pixel by pixel with a packed render,
// so it relies on the first test to show that the packed picture is right. Every test builds its
// own records, so nothing carries over from case to case.
struct WorkedFrame {
    const char *label;
    const EffectTable *effect;
    int32_t width, height;
    bool defaults;  // no block: the effect's own defaults
    // Left empty when defaults is true. Otherwise it must hold as many bytes as the effect reads,
    // because render receives only a pointer and no length.
    std::vector<unsigned char> bytes;
    // A cell is the x,y of the source pixel shown there, with y counted from the bottom: in a
    // frame 9 high the first string is y = 8. A case needs one string per frame row and one cell
    // per column.
    std::vector<const char *> rows;  // TestRecord::Table(), top row first
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WorkedFrame. Without it a failing case would be printed as raw bytes instead of its label.
void PrintTo(const WorkedFrame &c, std::ostream *out)
{
    *out << c.label;
}

// Example from "sperrow 9x9", whose centre is (4, 5) and whose scale is 0.5 throughout: the pixel
// at (1, 8) is 3 columns left of the centre and 3 rows above it. Half of 3 truncates to 1, so the
// cell reads 3,6. Truncation goes towards zero on both sides, which is why the tables mirror left
// to right.
const WorkedFrame kWorkedFrames[] = {
    {"bodrin 9x9",
     &kBodrin,
     9,
     9,
     false,
     {127, 127, 50, 0, 64, 127},
     {
         "= = = = = = = = =",
         "2,6 2,6 3,6 3,6 4,6 5,6 5,6 6,6 6,6",
         "2,6 2,6 3,6 = = = 5,6 6,6 6,6",
         "2,5 2,5 3,5 = = = 5,5 6,5 6,5",
         "2,4 2,4 3,4 = = = 5,4 6,4 6,4",
         "2,4 2,4 3,4 3,4 4,4 5,4 5,4 6,4 6,4",
         "= = = = = = = = =",
         "= = = = = = = = =",
         "= = = = = = = = =",
     }},
    {"hovane 9x9",
     &kHovane,
     9,
     9,
     false,
     {127, 127, 50, 0, 190, 127},
     {
         "= = = 4,6 4,6 4,6 = = =",
         "= = 3,6 4,6 4,6 4,6 5,6 = =",
         "= = 3,5 4,5 4,5 4,5 5,5 = =",
         "= = 3,5 4,5 = 4,5 5,5 = =",
         "= = 3,5 4,5 4,5 4,5 5,5 = =",
         "= = 3,4 4,4 4,4 4,4 5,4 = =",
         "= = = 4,4 4,4 4,4 = = =",
         "= = = = 4,3 = = = =",
         "= = = = = = = = =",
     }},
    {"vantrel at the defaults",
     &kVantrel,
     11,
     9,
     true,
     {},
     {
         "= = = 5,5 5,6 5,5 5,6 5,5 = = =",
         "= 5,5 5,5 4,6 5,5 5,5 5,5 6,6 5,5 5,5 =",
         "= 4,5 4,5 5,5 5,5 5,5 5,5 5,5 6,5 6,5 =",
         "= = 5,5 5,5 5,5 = 5,5 5,5 5,5 = =",
         "= 4,5 4,5 5,5 5,5 5,5 5,5 5,5 6,5 6,5 =",
         "= 5,5 5,5 4,4 5,5 5,5 5,5 6,4 5,5 5,5 =",
         "= = = 5,5 5,4 5,5 5,4 5,5 = = =",
         "= = = 5,5 5,4 = 5,4 5,5 = = =",
         "= = = = = = = = = = =",
     }},
    {"vantrel as a twofold magnifier",
     &kVantrel,
     11,
     9,
     false,
     {127, 127, 100, 0, 127, 127, 100},
     {
         "= = = 4,6 5,6 5,5 5,6 6,6 = = =",
         "= 3,6 4,6 4,6 5,5 5,5 5,5 6,6 6,6 7,6 =",
         "= 4,5 4,5 5,5 5,5 5,5 5,5 5,5 6,5 6,5 =",
         "= = 5,5 5,5 5,5 = 5,5 5,5 5,5 = =",
         "= 4,5 4,5 5,5 5,5 5,5 5,5 5,5 6,5 6,5 =",
         "= 3,4 4,4 4,4 5,5 5,5 5,5 6,4 6,4 7,4 =",
         "= = = 4,4 5,4 5,5 5,4 6,4 = = =",
         "= = = 5,4 5,4 = 5,4 5,4 = = =",
         "= = = = = = = = = = =",
     }},
    {"sperrow 9x9",
     &kSperrow,
     9,
     9,
     false,
     {127, 127, 100, 0, 127, 0},
     {
         "= 3,6 3,6 4,6 4,6 4,6 5,6 5,6 =",
         "= 3,6 3,6 4,6 4,6 4,6 5,6 5,6 =",
         "2,5 3,5 3,5 4,5 4,5 4,5 5,5 5,5 6,5",
         "2,5 3,5 3,5 4,5 = 4,5 5,5 5,5 6,5",
         "2,5 3,5 3,5 4,5 4,5 4,5 5,5 5,5 6,5",
         "2,4 3,4 3,4 4,4 4,4 4,4 5,4 5,4 6,4",
         "= 3,4 3,4 4,4 4,4 4,4 5,4 5,4 =",
         "= = = 4,3 4,3 4,3 = = =",
         "= = = = = = = = =",
     }},
    {"sperrow with a point",
     &kSperrow,
     9,
     9,
     false,
     {127, 200, 50, 0, 127, 200},
     {
         "= = = = = = = = =",
         "= = = = = = = = =",
         "= = = 4,4 4,4 4,4 = = =",
         "= = = 4,3 4,3 4,3 = = =",
         "= = 3,3 4,3 4,3 4,3 5,3 = =",
         "= = 3,2 4,2 4,2 4,2 5,2 = =",
         "= = 3,2 4,2 = 4,2 5,2 = =",
         "= = 3,2 4,2 4,2 4,2 5,2 = =",
         "= = = 4,1 4,1 4,1 = = =",
     }},
    {"thessal at the defaults",
     &kThessal,
     11,
     9,
     true,
     {},
     {
         "= = = = 5,5 5,6 5,5 = = = =",
         "= = = 5,5 5,6 5,6 5,6 5,5 = = =",
         "= = 5,5 4,5 5,5 5,5 5,5 6,5 5,5 = =",
         "= 5,5 4,5 5,5 5,5 = 5,5 5,5 6,5 5,5 =",
         "= = 5,5 4,5 5,5 5,5 5,5 6,5 5,5 = =",
         "= = = 5,5 5,4 5,4 5,4 5,5 = = =",
         "= = = = 5,5 5,4 5,5 = = = =",
         "= = = = = 5,5 = = = = =",
         "= = = = = = = = = = =",
     }},
    {"thessal as a twofold magnifier",
     &kThessal,
     11,
     9,
     false,
     {127, 127, 100, 0, 127, 127, 100},
     {
         "= = = = 5,6 5,6 5,6 = = = =",
         "= = = 4,6 5,6 5,6 5,6 6,6 = = =",
         "= = 4,5 4,5 5,5 5,5 5,5 6,5 6,5 = =",
         "= 3,5 4,5 5,5 5,5 = 5,5 5,5 6,5 7,5 =",
         "= = 4,5 4,5 5,5 5,5 5,5 6,5 6,5 = =",
         "= = = 4,4 5,4 5,4 5,4 6,4 = = =",
         "= = = = 5,4 5,4 5,4 = = = =",
         "= = = = = 5,3 = = = = =",
         "= = = = = = = = = = =",
     }},
};

class LensWorkedFrame : public ::testing::TestWithParam<WorkedFrame> {
protected:
    const WorkedFrame &frame() const { return GetParam(); }
    void Load(TestRecord &t) const
    {
        // For a defaults case the record stays without a parameter block, so the test also covers
        // the fallback to the effect's own bytes.
        if (!frame().defaults)
            t.SetParams(frame().bytes);
    }
    std::string Expected() const
    {
        std::string all;
        // The comparison is on exact text, so every row ends in a newline, the last one included.
        for (const char *r : frame().rows)
            all += std::string(r) + "\n";
        return all;
    }
};

TEST_P(LensWorkedFrame, ThroughTheEngine)
{
    TestRecord t(frame().width, frame().height);
    Load(t);
    RenderRecord(*frame().effect, t.record());
    EXPECT_EQ(t.Table(), Expected());
}

TEST_P(LensWorkedFrame, ThroughThePluginsXFilter)
{
    // The plug-in is looked up by the effect's name. The ASSERT below ends the test if loading
    // failed, before anything is called through it.
    const Plugin plugin(frame().effect->name);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    TestRecord t(frame().width, frame().height);
    Load(t);
    // An EXPECT, so that a wrong return code still lets the picture be compared.
    EXPECT_EQ(plugin(SelectorExecute, t.record()), 0);
    EXPECT_EQ(t.Table(), Expected());
}

TEST_P(LensWorkedFrame, ThroughTopDownRowsWithGaps)
{
    // The same source as TestRecord's, laid top-down (the frame's last row first) in rows of
    // width + 3 pixels; the destination's rows are width + 5 pixels and start filled with a
    // guard value that no write may reach outside the frame.
    const int32_t w = frame().width, h = frame().height;
    // Strides count pixels, not bytes. For a width of 9 they are 12 and 14; as they differ, a
    // renderer that used one for both pictures would put rows in the wrong place.
    const ptrdiff_t srcStride = w + 3, dstStride = w + 5;
    // Source pixels are numbered from 0 to w * h - 1, at most 98 in these frames, so the guard
    // cannot be mistaken for one. It also fills the source's gaps: a read beyond a row's end would
    // carry it into the frame.
    const uint32_t guard = 0xFEEDF00Du;
    std::vector<uint32_t> src(static_cast<size_t>(srcStride * h), guard), dst(static_cast<size_t>(dstStride * h), guard);
    // Row y is stored at h - 1 - y. In a 9x9 frame pixel (4, 5) has the value 5 * 9 + 4 = 49 and
    // lands at index 3 * 12 + 4 = 40.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            src[static_cast<size_t>((h - 1 - y) * srcStride + x)] = static_cast<uint32_t>(y * w + x);
    // Taken before rendering, so that the later comparison catches a write anywhere in the source,
    // its gaps included.
    const std::vector<uint32_t> srcBefore = src;
    const FrameView view = TopDownPictures(src.data(), srcStride, dst.data(), dstStride, w, h);
    // render is called directly here, with no record to supply a fallback, so a defaults case has
    // to pass the effect's default bytes itself.
    const uint8_t *bytes = frame().defaults ? frame().effect->effectDefaults.data() : frame().bytes.data();
    frame().effect->render(view, bytes);

    // The reference picture: the same case rendered on packed rows, where At takes y from the
    // bottom as the loops below do.
    TestRecord packed(w, h);
    Load(packed);
    RenderRecord(*frame().effect, packed.record());
    EXPECT_EQ(src, srcBefore);
    for (int32_t y = 0; y < h; ++y) {
        // x runs over the whole stride, so the five pixels after each row's end are checked for
        // the guard as well.
        for (int32_t x = 0; x < dstStride; ++x) {
            const uint32_t got = dst[static_cast<size_t>((h - 1 - y) * dstStride + x)];
            if (x < w)
                EXPECT_EQ(got, packed.At(x, y)) << x << "," << y;
            else
                EXPECT_EQ(got, guard) << "gap at " << x << "," << y;
        }
    }
}

// GoogleTest accepts only letters, digits and underscores in a test name, so "bodrin 9x9" becomes
// "bodrin_9x9". Labels must still differ after this replacement, since duplicate names are
// rejected.
INSTANTIATE_TEST_SUITE_P(Lenses, LensWorkedFrame, ::testing::ValuesIn(kWorkedFrames), [](const auto &info) {
    std::string name;
    // std::isalnum is undefined for negative values, hence the cast of a possibly signed char.
    for (const char *c = info.param.label; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

}  // namespace
