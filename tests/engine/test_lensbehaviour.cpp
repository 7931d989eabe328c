// Behaviours that every lens shares, on real host records: the unit scale, proportions, tiny
// lenses, frames away from the origin, a falling curve's rim, and reads that would leave the
// frame. Each test runs over every lens of the list, its bytes set by their labels.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/lenssettings.h"
#include "tests/support/testframe.h"

namespace {

// An offset from the centre in units of the lens radius R.
struct RimPoint {
    int dx, dy;
};

struct LensCase {
    const EffectTable *effect;
    // Points that only the outermost ring reaches: with a falling curve its scale is 0, so they
    // take the centre's source pixel (an empty list: the lens's rim is not one such point).
    std::vector<RimPoint> rim;
};

std::vector<LensCase> Lenses()
{
    const std::map<std::string, std::vector<RimPoint>> rims = {
        // The vertical axis, R rows either side: reached by no inner rectangle or ellipse.
        {"bodrin", {{0, 1}, {0, -1}}},
        {"hovane", {{0, 1}, {0, -1}}},
        // The half disc's lowest point and the point's widest, on the centre row.
        {"sperrow", {{0, -1}, {-1, 0}, {1, 0}}},
    };
    std::vector<LensCase> lenses;
    for (const EffectTable *e : kAllEffects) {
        if (!e->decodeLens)
            continue;
        const auto rim = rims.find(e->name);
        lenses.push_back({e, rim == rims.end() ? std::vector<RimPoint>{} : rim->second});
    }
    return lenses;
}

// The bytes named by the labels they have in common; "Shape" is the lens's own outline byte
// ("Cubatura" for vantrel and thessal, "Height" for sperrow; bodrin and hovane have none). A
// label the lens lacks is left out; the bytes not named keep the effect's defaults.
using Named = std::map<std::string, unsigned>;

int IndexOf(const EffectTable &e, const std::string &label)
{
    for (int i = 0; i < e.bytesUsed; ++i) {
        const std::string own = e.params[i].label;
        if (own == label || (label == "Shape" && (own == "Cubatura" || own == "Height")))
            return i;
    }
    return -1;
}

bool Has(const EffectTable &e, const std::string &label)
{
    return IndexOf(e, label) >= 0;
}

std::vector<unsigned char> Bytes(const EffectTable &e, const Named &named)
{
    std::vector<unsigned char> b(e.effectDefaults.begin(), e.effectDefaults.begin() + e.bytesUsed);
    for (const auto &[label, value] : named) {
        const int i = IndexOf(e, label);
        if (i >= 0)
            b[static_cast<size_t>(i)] = static_cast<unsigned char>(value);
    }
    return b;
}

class Lens : public ::testing::TestWithParam<LensCase> {
protected:
    const EffectTable &effect() const { return *GetParam().effect; }
    std::vector<unsigned char> Bytes(const Named &named) const { return ::Bytes(effect(), named); }
    void Render(HostRecord **record) const { RenderRecord(effect(), record); }
    LensSettings Decode(const std::vector<unsigned char> &b, int32_t w, int32_t h) const
    {
        return effect().decodeLens(b.data(), w, h);
    }
};

TEST_P(Lens, UnitScaleLeavesTheFrameUnchanged)
{
    // "Dioptry" 254 with "Curvatura" 127: W = 1 and E = 0, so every point reads its own pixel.
    for (unsigned byX : {0u, 40u, 127u, 255u})
        for (unsigned size : {10u, 60u, 90u, 255u})
            for (unsigned proportion : {0u, 100u, 127u, 128u, 200u, 255u})
                for (unsigned shape : {0u, 100u, 255u}) {
                    if ((!Has(effect(), "Proportion") && proportion != 127) || (!Has(effect(), "Shape") && shape != 0))
                        continue;
                    TestRecord t(37, 23);
                    t.SetParams(Bytes({{"By X", byX},
                                       {"By Y", 90},
                                       {"Size", size},
                                       {"Dioptry", 254},
                                       {"Proportion", proportion},
                                       {"Curvatura", 127},
                                       {"Shape", shape}}));
                    Render(t.record());
                    ASSERT_EQ(t.dst, t.src) << byX << ' ' << size << ' ' << proportion << ' ' << shape;
                }
}

// The lenses that have a "Proportion" (every one but sperrow).
class ProportionLens : public Lens {};

TEST_P(ProportionLens, ExtremeProportionsChangeOnlyTheCentreLine)
{
    struct Line {
        unsigned proportion;
        bool row;  // true: only the centre row may change; false: only the centre column
    };
    for (unsigned size : {40u, 80u})
        for (Line line : {Line{0, true}, Line{255, false}}) {
            TestRecord t(41, 31);
            t.SetParams(Bytes({{"By X", 127},
                               {"By Y", 127},
                               {"Size", size},
                               {"Dioptry", 0},
                               {"Proportion", line.proportion},
                               {"Curvatura", 127},
                               {"Shape", 100}}));
            Render(t.record());
            const int32_t cx = LensCentreColumn(41, 127), cy = LensCentreRow(31, 127);
            bool changed = false;
            for (int32_t y = 0; y < t.height; ++y)
                for (int32_t x = 0; x < t.width; ++x)
                    if (t.At(x, y) != t.SourceAt(x, y)) {
                        changed = true;
                        ASSERT_TRUE(line.row ? y == cy : x == cx) << size << ": " << x << ',' << y;
                        // Along the line each pixel takes one of the same line.
                        const uint32_t v = t.At(x, y);
                        EXPECT_EQ(line.row ? int32_t(v / 41) : int32_t(v % 41), line.row ? cy : cx) << size;
                    }
            EXPECT_TRUE(changed) << size;
        }
}

TEST_P(ProportionLens, Proportion127And128Differ)
{
    // At 127 the column factor is 128/127; it shows on columns 127 or more from the centre,
    // so the centre sits on column 0 and the lens reaches past column 127 and at most across
    // the frame: R = 142 for the lenses sized to twice the width at "Size" 60, 300 for the
    // others at 255.
    int tried = 0;
    for (unsigned size : {60u, 255u}) {
        const Named common{{"By X", 0},    {"By Y", 127},      {"Size", size},
                           {"Dioptry", 0}, {"Curvatura", 127}, {"Shape", 0}};
        Named at127 = common, at128 = common;
        at127["Proportion"] = 127;
        at128["Proportion"] = 128;
        const int32_t R = Decode(Bytes(at127), 300, 40).R;
        if (R < 128 || R > 300)
            continue;
        ++tried;
        TestRecord a(300, 40), b(300, 40);
        a.SetParams(Bytes(at127));
        b.SetParams(Bytes(at128));
        Render(a.record());
        Render(b.record());
        EXPECT_NE(a.dst, b.dst) << size;
    }
    EXPECT_EQ(tried, 1);
}

TEST_P(Lens, ZeroRadiusIsAPlainCopy)
{
    // "Size" 10 gives R = 0 on the narrowest frames (up to 12 pixels for the lenses sized to
    // the width, 6 for those sized to twice it); the next width gets a lens.
    const Named tiny{{"By X", 127},       {"By Y", 127},      {"Size", 10},  {"Dioptry", 200},
                     {"Proportion", 127}, {"Curvatura", 100}, {"Shape", 100}};
    int32_t w = 1;
    for (; Decode(Bytes(tiny), w, 5).R == 0; ++w) {
        TestRecord t(w, 5);
        t.SetParams(Bytes(tiny));
        Render(t.record());
        EXPECT_EQ(t.dst, t.src) << w;
    }
    EXPECT_GE(w, 7);
    Named shown = tiny;
    shown["Dioptry"] = 0;
    shown["Proportion"] = 128;
    TestRecord t(w, 5);
    t.SetParams(Bytes(shown));
    Render(t.record());
    EXPECT_NE(t.dst, t.src) << w;
}

TEST_P(Lens, BoundsAwayFromTheOriginAddressTheSamePixels)
{
    TestRecord atOrigin(40, 30), shifted(40, 30, 16, 7);
    const Named b{{"By X", 110},       {"By Y", 140},      {"Size", 90}, {"Dioptry", 60},
                  {"Proportion", 110}, {"Curvatura", 200}, {"Shape", 90}};
    atOrigin.SetParams(Bytes(b));
    shifted.SetParams(Bytes(b));
    Render(atOrigin.record());
    Render(shifted.record());
    EXPECT_EQ(atOrigin.dst, shifted.dst);
    EXPECT_NE(atOrigin.dst, atOrigin.src);
}

// The lenses whose outermost ring alone reaches some points (bodrin, hovane, sperrow).
class RimLens : public Lens {};

TEST_P(RimLens, FallingCurveGivesTheOutermostRingTheCentrePixel)
{
    // "Curvatura" below 127 with a square proportion: the outermost ring has scale 0 and takes
    // the centre's source pixel.
    struct Case {
        int32_t size;
        unsigned bySize, curvatura;
    };
    for (Case c : {Case{64, 12, 10}, Case{101, 50, 0}}) {
        const std::vector<unsigned char> b = Bytes({{"By X", 127},
                                                    {"By Y", 127},
                                                    {"Size", c.bySize},
                                                    {"Dioptry", 200},
                                                    {"Proportion", 128},
                                                    {"Curvatura", c.curvatura},
                                                    {"Shape", 100}});
        const LensSettings s = Decode(b, c.size, c.size);
        ASSERT_GT(s.R, 0);
        TestRecord t(c.size, c.size);
        t.SetParams(b);
        Render(t.record());
        const uint32_t centre = t.SourceAt(s.cx, s.cy);
        EXPECT_EQ(t.At(s.cx, s.cy), centre);
        for (RimPoint p : GetParam().rim)
            EXPECT_EQ(t.At(s.cx + p.dx * s.R, s.cy + p.dy * s.R), centre) << c.size << ": " << p.dx << ',' << p.dy;
    }
    // With the centre one past the last row ("By Y" 0) the rim's source would be the centre,
    // outside the frame: those writes are skipped, and the rim points within the frame keep
    // their copied values.
    const std::vector<unsigned char> b = Bytes(
        {{"By X", 127}, {"By Y", 0}, {"Size", 40}, {"Dioptry", 200}, {"Proportion", 128}, {"Curvatura", 10}, {"Shape", 100}});
    const LensSettings s = Decode(b, 20, 16);
    ASSERT_EQ(s.cy, 16);
    TestRecord t(20, 16);
    t.SetParams(b);
    Render(t.record());
    for (RimPoint p : GetParam().rim) {
        const int32_t x = s.cx + p.dx * s.R, y = s.cy + p.dy * s.R;
        if (x >= 0 && x < 20 && y >= 0 && y < 16) {
            EXPECT_EQ(t.At(x, y), t.SourceAt(x, y)) << p.dx << ',' << p.dy;
        }
    }
}

// A lens of radius 2 with the lowest "Dioptry" (W = 1/2) and a falling curve: every scaled
// offset comes out 0, so every write of the lens reads the centre pixel.
TEST_P(Lens, WritesWhoseSourceLiesPastTheEdgeAreSkipped)
{
    Named named{{"By X", 127}, {"By Y", 127}, {"Dioptry", 0}, {"Proportion", 128}, {"Curvatura", 0}, {"Shape", 100}};
    named["Size"] = 0;
    while (Decode(Bytes(named), 10, 7).R < 2)
        ++named["Size"];
    ASSERT_EQ(Decode(Bytes(named), 10, 7).R, 2);
    {
        TestRecord t(10, 7);
        t.SetParams(Bytes(named));
        Render(t.record());
        const uint32_t centre = t.SourceAt(LensCentreColumn(10, 127), LensCentreRow(7, 127));
        int changed = 0;
        for (size_t i = 0; i < t.dst.size(); ++i)
            if (t.dst[i] != t.src[i]) {
                ++changed;
                EXPECT_EQ(t.dst[i], centre) << i;
            }
        EXPECT_GE(changed, 4);
    }
    // With the centre one past the last column, one past the last row, or both, every one of
    // those reads would leave the frame: nothing is written, not even from the nearest pixel.
    for (auto [byX, byY] : {std::pair{255u, 127u}, std::pair{127u, 0u}, std::pair{255u, 0u}}) {
        named["By X"] = byX;
        named["By Y"] = byY;
        TestRecord t(10, 7);
        t.SetParams(Bytes(named));
        Render(t.record());
        EXPECT_EQ(t.dst, t.src) << byX << ',' << byY;
    }
}

// A frame whose pixels lie between guard pixels, four rows and more before and after it. A
// read of a row before the first or after the last lands in a guard, whose values no frame
// pixel may take; a write there would change it. On a frame of one row every point outside
// the frame that a lens can reach lies in a guard, the columns past either end included.
// The call is over these buffers' own pixels, so that the frames stay between their guards.
struct GuardedRecord {
    static constexpr uint32_t kGuard = 0xF0000000u;
    int32_t width, height;
    size_t guard;
    std::vector<uint32_t> srcBuf, dstBuf;
    HostCall call;

    GuardedRecord(int32_t w, int32_t h, const std::vector<unsigned char> &bytes)
        : width(w), height(h), guard(static_cast<size_t>(w) * 4 + 16), srcBuf(Source(w, h, guard)),
          dstBuf(srcBuf.size(), kGuard), call(HostCall::OverPixels(w, h, srcBuf.data() + guard, dstBuf.data() + guard))
    {
        call.SetOwnBlock(bytes);
    }
    HostRecord **record() { return call.record(); }
    std::vector<uint32_t> Frame() const { return {dstBuf.begin() + guard, dstBuf.end() - guard}; }

    // The frame's pixels hold their own index; the guards' values are no index.
    static std::vector<uint32_t> Source(int32_t w, int32_t h, size_t guard)
    {
        const size_t n = static_cast<size_t>(w) * h;
        std::vector<uint32_t> buf(n + 2 * guard);
        for (size_t i = 0; i < buf.size(); ++i)
            buf[i] = i < guard || i >= guard + n ? kGuard + static_cast<uint32_t>(i) : uint32_t(i - guard);
        return buf;
    }
};

TEST_P(Lens, NoReadLeavesTheFrame)
{
    // Each case sends some source points past the frame's edge, in at least one of the lenses:
    // the centre one past the last column ("By X" 255) or row ("By Y" 0); a rim scale above 1
    // ("Dioptry" 255 with a radius of 254 or more), whose scaled offsets pass the destination
    // by a pixel at the edge; the rounded-square lens's negative scale on its outermost ring,
    // which reads one or two pixels across a centre on column 0 or row 0; and a lens that
    // reaches about twice past the frame.
    struct Case {
        const char *what;
        int32_t w, h;
        unsigned byX, byY, size, dioptry, proportion, curvatura, shape;
    };
    const Case cases[] = {
        {"centre past the last column", 40, 1, 255, 255, 80, 200, 127, 100, 100},
        {"centre past the last column and row", 40, 1, 255, 0, 120, 200, 127, 100, 100},
        {"centre past the last row", 40, 30, 127, 0, 80, 200, 127, 100, 100},
        {"centre past the last column, small", 20, 16, 255, 127, 40, 200, 128, 10, 100},
        {"centre past the last row, small", 20, 16, 127, 0, 40, 200, 128, 10, 100},
        {"centre past the last column and row, small", 20, 16, 255, 0, 60, 200, 128, 10, 100},
        {"rim scale above 1, centre on column 0", 256, 1, 0, 255, 253, 255, 127, 127, 0},
        {"rim scale above 1, centre on the last column", 256, 1, 255, 255, 253, 255, 127, 127, 0},
        {"rim scale above 1, last row", 254, 255, 127, 255, 255, 255, 128, 127, 0},
        {"rim scale above 1, radius 800, last column", 800, 1, 127, 255, 255, 255, 128, 127, 0},
        {"rim scale above 1, radius 800, last row", 800, 420, 127, 255, 255, 255, 128, 127, 0},
        {"rim scale above 1, 127 × 9", 127, 9, 127, 127, 255, 255, 128, 10, 100},
        {"rim scale above 1, 130 × 12", 130, 12, 10, 240, 255, 255, 128, 10, 100},
        {"negative scale, centre on column 0", 20, 1, 0, 255, 125, 254, 128, 0, 0},
        {"negative scale, centre on row 0", 20, 20, 0, 255, 125, 254, 128, 0, 0},
        {"lens larger than the frame", 48, 20, 200, 30, 255, 255, 127, 200, 100},
    };
    for (const Case &c : cases) {
        const std::vector<unsigned char> bytes = Bytes({{"By X", c.byX},
                                                        {"By Y", c.byY},
                                                        {"Size", c.size},
                                                        {"Dioptry", c.dioptry},
                                                        {"Proportion", c.proportion},
                                                        {"Curvatura", c.curvatura},
                                                        {"Shape", c.shape}});
        GuardedRecord g(c.w, c.h, bytes);
        Render(g.record());
        const size_t n = static_cast<size_t>(c.w) * c.h;
        for (size_t i = 0; i < g.guard; ++i) {
            ASSERT_EQ(g.dstBuf[i], GuardedRecord::kGuard) << c.what;
            ASSERT_EQ(g.dstBuf[g.guard + n + i], GuardedRecord::kGuard) << c.what;
        }
        for (uint32_t v : g.Frame())
            ASSERT_LT(v, n) << c.what;
        // The same on an exact-size frame, where the sanitizers see any access past either end.
        TestRecord t(c.w, c.h);
        t.SetParams(bytes);
        Render(t.record());
        EXPECT_EQ(t.dst, g.Frame()) << c.what;
    }
}

std::vector<LensCase> LensesWith(bool (*keep)(const LensCase &))
{
    std::vector<LensCase> kept;
    for (const LensCase &c : Lenses())
        if (keep(c))
            kept.push_back(c);
    return kept;
}

const auto kName = [](const auto &info) { return std::string(info.param.effect->name); };
INSTANTIATE_TEST_SUITE_P(Lenses, Lens, ::testing::ValuesIn(Lenses()), kName);
INSTANTIATE_TEST_SUITE_P(Lenses, ProportionLens,
                         ::testing::ValuesIn(LensesWith([](const LensCase &c) { return Has(*c.effect, "Proportion"); })),
                         kName);
INSTANTIATE_TEST_SUITE_P(Lenses, RimLens,
                         ::testing::ValuesIn(LensesWith([](const LensCase &c) { return !c.rim.empty(); })), kName);

}  // namespace
