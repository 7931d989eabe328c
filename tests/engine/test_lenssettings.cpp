// The lenses' settings records: the working values that each lens's bytes decode into, worked
// out by hand for every lens; the lens from a record against the lens from the bytes; a record
// filled directly; and a centre on a pixel that no bytes reach.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/lenssettings.h"
#include "engine/ringwatch.h"
#include "engine/sperrow.h"
#include "engine/vantrel.h"
#include "tests/support/testframe.h"

namespace {

// A double the record must hold: exactly, or within a bound where the figure is a rounded one.
struct Near {
    double value;
    double within = 0.0;
};

// The fields a case checks; those it leaves out it does not.
struct Expected {
    std::optional<int32_t> cx = {}, cy = {}, R = {};
    std::optional<int32_t> K = {};  // the rim numerator: W = K / R
    std::optional<Near> W = {}, E = {}, kh = {}, kv = {}, Z = {}, H = {}, G = {};
    std::optional<int32_t> N = {};              // vantrel: the ring count, Z × R rounded
    std::optional<int32_t> Rout = {}, lo = {};  // sperrow: the arcs of the point
};

struct DecodeCase {
    const char *what;
    const EffectTable *effect;
    std::vector<unsigned char> bytes;  // empty: the effect's defaults
    int32_t width, height;
    Expected want;
};

void PrintTo(const DecodeCase &c, std::ostream *out)
{
    *out << c.what;
}

const double kFallingE = -27 * (1.0 / 85.0);     // "Curvatura" 100
const double kColumns127 = 128 * (1.0 / 127.0);  // the column factor at "Proportion" 127

const DecodeCase kDecodeCases[] = {
    {"vantrel defaults on 320x240",
     &kVantrel,
     {},
     320,
     240,
     {.cx = 159,
      .cy = 120,
      .R = 125,
      .K = 111,
      .W = Near{0.888},
      .E = Near{kFallingE},
      .kh = Near{kColumns127},
      .kv = Near{1.0},
      .Z = Near{3.40294, 5e-6},
      .N = 425}},
    {"vantrel worked frame at the defaults", &kVantrel, {}, 11, 9, {.cx = 5, .cy = 5, .R = 4, .K = 4, .W = Near{1.0}, .N = 14}},
    {"vantrel twofold magnifier's worked frame",
     &kVantrel,
     {127, 127, 100, 0, 127, 127, 100},
     11,
     9,
     {.K = 2, .W = Near{0.5}, .E = Near{0.0}}},
    {"vantrel points past the diagonal", &kVantrel, {127, 127, 100, 200, 127, 100, 150}, 320, 240, {.Z = Near{4.5794, 5e-5}}},
    // R = 170: Z × R is a half in exact arithmetic for every "Cubatura"; the double product
    // decides which way it rounds.
    {"vantrel ring count at a half, Cubatura 102",
     &kVantrel,
     {127, 127, 102, 200, 127, 100, 102},
     425,
     300,
     {.R = 170, .N = 587}},
    {"vantrel ring count at a half, Cubatura 119",
     &kVantrel,
     {127, 127, 102, 200, 127, 100, 119},
     425,
     300,
     {.R = 170, .N = 654}},
    {"sperrow defaults on 320x240",
     &kSperrow,
     {},
     320,
     240,
     {.cx = 159,
      .cy = 120,
      .R = 125,
      .K = 111,
      .W = Near{0.888},
      .E = Near{kFallingE},
      .kh = Near{1.0},
      .kv = Near{1.0},
      .H = Near{2.2265, 5e-5},
      .Rout = 278,
      .lo = 153}},
    {"sperrow worked frame 9x9",
     &kSperrow,
     {127, 127, 100, 0, 127, 0},
     9,
     9,
     {.cx = 4, .cy = 5, .K = 2, .W = Near{0.5}, .E = Near{0.0}, .H = Near{1.05}, .Rout = 4, .lo = 0}},
    // "Height" 200 on a lens of radius 2: the arcs of the point have radius Rout = 7 and their
    // centres lie lo = 5 columns either side of the centre, so each pointed ring's walk runs
    // past the centre column before its stop; those points write nothing.
    {"sperrow worked frame with a point",
     &kSperrow,
     {127, 200, 50, 0, 127, 200},
     9,
     9,
     {.cx = 4, .cy = 2, .R = 2, .W = Near{0.5}, .Rout = 7, .lo = 5}},
    // H × R is 238.5 in exact arithmetic; the double product falls just below it.
    {"sperrow point radius at a half", &kSperrow, {127, 127, 170, 200, 100, 30}, 255, 200, {.R = 170, .Rout = 238, .lo = 68}},
    {"bodrin defaults on 320x240",
     &kBodrin,
     {},
     320,
     240,
     {.cx = 159,
      .cy = 120,
      .R = 252,
      .K = 225,
      .W = Near{225.0 / 252.0},
      .E = Near{-117 * (1.0 / 85.0)},
      .kh = Near{kColumns127},
      .kv = Near{1.0},
      .Z = Near{0.0},
      .H = Near{0.0},
      .G = Near{0.0}}},
    {"bodrin worked frame 9x9",
     &kBodrin,
     {127, 127, 50, 0, 64, 127},
     9,
     9,
     {.cx = 4, .cy = 5, .R = 4, .K = 2, .W = Near{0.5}, .E = Near{0.0}, .kh = Near{1.0}, .kv = Near{64 * (1.0 / 127.0)}}},
    {"thessal defaults on 320x240",
     &kThessal,
     {},
     320,
     240,
     {.cx = 159,
      .cy = 120,
      .R = 125,
      .K = 111,
      .W = Near{0.888},
      .E = Near{kFallingE},
      .kh = Near{kColumns127},
      .kv = Near{1.0},
      .G = Near{100 * (1.0 / 255.0)}}},
    {"thessal star", &kThessal, {127, 127, 100, 200, 127, 100, 255}, 320, 240, {.G = Near{1.0}}},
    {"thessal worked frame at the defaults", &kThessal, {}, 11, 9, {.cx = 5, .cy = 5, .R = 4, .K = 4, .W = Near{1.0}}},
    {"thessal twofold magnifier's worked frame",
     &kThessal,
     {127, 127, 100, 0, 127, 127, 100},
     11,
     9,
     {.K = 2, .W = Near{0.5}, .E = Near{0.0}}},
    {"hovane worked frame 9x9",
     &kHovane,
     {127, 127, 50, 0, 190, 127},
     9,
     9,
     {.cx = 4, .cy = 5, .R = 4, .K = 2, .W = Near{0.5}, .E = Near{0.0}, .kh = Near{65 * (1.0 / 127.0)}, .kv = Near{1.0}}},
    {"hovane with no radius", &kHovane, {127, 127, 10, 200, 127, 10}, 6, 5, {.cx = 3, .cy = 3, .R = 0, .W = Near{0.0}}},
};

const unsigned char *BytesOf(const DecodeCase &c)
{
    return c.bytes.empty() ? c.effect->effectDefaults.data() : c.bytes.data();
}

class DecodedSettings : public ::testing::TestWithParam<DecodeCase> {};

void ExpectNear(const char *field, double got, const std::optional<Near> &want)
{
    if (!want)
        return;
    if (want->within == 0.0) {
        EXPECT_EQ(got, want->value) << field;
    } else {
        EXPECT_NEAR(got, want->value, want->within) << field;
    }
}

void ExpectEqual(const char *field, int32_t got, const std::optional<int32_t> &want)
{
    if (want) {
        EXPECT_EQ(got, *want) << field;
    }
}

TEST_P(DecodedSettings, HoldTheWorkedValues)
{
    const DecodeCase &c = GetParam();
    const LensSettings s = c.effect->decodeLens(BytesOf(c), c.width, c.height);
    const Expected &w = c.want;
    ExpectEqual("cx", s.cx, w.cx);
    ExpectEqual("cy", s.cy, w.cy);
    ExpectEqual("R", s.R, w.R);
    if (w.K) {
        EXPECT_EQ(s.W, static_cast<double>(*w.K) / s.R) << "K";
    }
    ExpectNear("W", s.W, w.W);
    ExpectNear("E", s.E, w.E);
    ExpectNear("kh", s.k.kh, w.kh);
    ExpectNear("kv", s.k.kv, w.kv);
    ExpectNear("Z", s.Z, w.Z);
    ExpectNear("H", s.H, w.H);
    ExpectNear("G", s.G, w.G);
    ExpectEqual("N", RoundedSquareShapeOf(s).N, w.N);
    ExpectEqual("Rout", PearShapeOf(s).Rout, w.Rout);
    ExpectEqual("lo", PearShapeOf(s).lo, w.lo);
}

// Every lens from the record its bytes decode into gives the frame of the bytes themselves.
TEST_P(DecodedSettings, RenderAsTheirBytes)
{
    const DecodeCase &c = GetParam();
    TestRecord bytes(c.width, c.height), settings(c.width, c.height);
    bytes.SetParams(std::vector<unsigned char>(BytesOf(c), BytesOf(c) + c.effect->bytesUsed));
    RenderRecord(*c.effect, bytes.record());
    c.effect->renderLens(ViewOf(settings.record()), c.effect->decodeLens(BytesOf(c), c.width, c.height));
    EXPECT_EQ(settings.dst, bytes.dst);
}

INSTANTIATE_TEST_SUITE_P(Lenses, DecodedSettings, ::testing::ValuesIn(kDecodeCases), [](const auto &info) {
    std::string name;
    for (const char *p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// The lens from a record and from its bytes, over frames of every shape, sizes where the
// radius is 0, centres on and past the edges, and the extremes of every byte.
TEST(LensSettings, RecordsRenderAsTheirBytesForEveryLens)
{
    struct Frame {
        int32_t w, h;
    };
    const Frame frames[] = {{0, 0}, {1, 1}, {1, 40}, {40, 1}, {13, 5}, {37, 23}, {64, 48}};
    for (const EffectTable *e : kAllEffects) {
        if (!e->decodeLens)
            continue;
        for (Frame fr : frames)
            for (unsigned value : {0u, 1u, 127u, 128u, 200u, 255u})
                for (int byte = -1; byte < e->bytesUsed; ++byte) {
                    // The defaults with one byte at `value` (or every byte at it, for byte −1).
                    std::vector<unsigned char> b(e->effectDefaults.begin(), e->effectDefaults.begin() + e->bytesUsed);
                    for (int i = 0; i < e->bytesUsed; ++i)
                        if (byte < 0 || i == byte)
                            b[static_cast<size_t>(i)] = static_cast<unsigned char>(value);
                    TestRecord bytes(fr.w, fr.h), settings(fr.w, fr.h);
                    bytes.SetParams(b);
                    RenderRecord(*e, bytes.record());
                    e->renderLens(ViewOf(settings.record()), e->decodeLens(b.data(), fr.w, fr.h));
                    ASSERT_EQ(settings.dst, bytes.dst)
                        << e->name << ' ' << fr.w << 'x' << fr.h << " byte " << byte << " = " << value;
                }
    }
}

// The lens with a watcher of its rings draws the very frame it draws without one, and the
// watcher sees every pixel the lens changes, each at a relative radius within 0 … 1.
TEST(LensSettings, AWatcherOfTheRingsChangesNoWrite)
{
    struct Frame {
        int32_t w, h;
    };
    const Frame frames[] = {{1, 1}, {40, 1}, {13, 5}, {37, 23}, {64, 48}};
    for (const EffectTable *e : kAllEffects) {
        if (!e->decodeLens)
            continue;
        ASSERT_NE(e->watchLens, nullptr) << e->name;
        for (Frame fr : frames)
            for (unsigned value : {0u, 128u, 255u})
                for (int byte = -1; byte < e->bytesUsed; ++byte) {
                    std::vector<unsigned char> b(e->effectDefaults.begin(), e->effectDefaults.begin() + e->bytesUsed);
                    for (int i = 0; i < e->bytesUsed; ++i)
                        if (byte < 0 || i == byte)
                            b[static_cast<size_t>(i)] = static_cast<unsigned char>(value);
                    const size_t n = static_cast<size_t>(fr.w) * static_cast<size_t>(fr.h);
                    std::vector<uint32_t> src(n), plain(n), watched(n);
                    for (size_t i = 0; i < n; ++i)
                        src[i] = static_cast<uint32_t>(i);
                    std::vector<float> rings(n, -1.0f);
                    RingMap map{rings.data(), fr.w};
                    const LensSettings s = e->decodeLens(b.data(), fr.w, fr.h);
                    e->renderLens(PackedFrames(src.data(), plain.data(), fr.w, fr.h), s);
                    e->watchLens(PackedFrames(src.data(), watched.data(), fr.w, fr.h), s, map);
                    ASSERT_EQ(watched, plain)
                        << e->name << ' ' << fr.w << 'x' << fr.h << " byte " << byte << " = " << value;
                    for (size_t i = 0; i < n; ++i) {
                        if (plain[i] != src[i]) {
                            ASSERT_GE(rings[i], 0.0f) << e->name << " pixel " << i << " changed unwatched";
                        }
                        ASSERT_LE(rings[i], 1.0f) << e->name << " pixel " << i;
                    }
                }
    }
}

// What an adapter writes when it places a lens itself: the record of each lens written out by
// hand from the lens's rules, for bytes whose record it equals; and the frame is those bytes'.
TEST(LensSettings, ARecordFilledDirectlyRendersAsTheBytesItEquals)
{
    struct Case {
        const EffectTable *effect;
        std::vector<unsigned char> bytes;
        LensSettings filled;
    };
    // On 64 × 48: "By X" 40 puts the centre on column 10, "By Y" 200 on row 10; "Size" 100
    // gives R = 25 (to the width) or 50 (to twice it); "Dioptry" 200 gives K = 22 or 45.
    const Proportion at100{100 * (1.0 / 127.0), 1.0};
    const Case cases[] = {
        {&kVantrel,
         {40, 200, 100, 200, 100, 100, 100},
         {10, 10, 25, 22.0 / 25.0, -27 * (1.0 / 85.0), at100, 1.05 + 100 * (2.0 / 85.0), 0.0, 0.0}},
        {&kSperrow,
         {40, 200, 100, 200, 100, 100},
         {10, 10, 25, 22.0 / 25.0, -27 * (1.0 / 85.0), Proportion{1.0, 1.0}, 0.0, 1.05 + 300 * (1.0 / 255.0), 0.0}},
        {&kBodrin, {40, 200, 100, 200, 100, 100}, {10, 10, 50, 45.0 / 50.0, -27 * (1.0 / 85.0), at100, 0.0, 0.0, 0.0}},
        {&kThessal,
         {40, 200, 100, 200, 100, 100, 100},
         {10, 10, 25, 22.0 / 25.0, -27 * (1.0 / 85.0), at100, 0.0, 0.0, 100 * (1.0 / 255.0)}},
        {&kHovane, {40, 200, 100, 200, 100, 100}, {10, 10, 50, 45.0 / 50.0, -27 * (1.0 / 85.0), at100, 0.0, 0.0, 0.0}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(c.filled == c.effect->decodeLens(c.bytes.data(), 64, 48)) << c.effect->name;
        TestRecord bytes(64, 48), filled(64, 48);
        bytes.SetParams(c.bytes);
        RenderRecord(*c.effect, bytes.record());
        c.effect->renderLens(ViewOf(filled.record()), c.filled);
        EXPECT_EQ(filled.dst, bytes.dst) << c.effect->name;
        EXPECT_NE(filled.dst, filled.src) << c.effect->name;
    }
}

// A centre the bytes cannot give (on 320 columns they step by 1.25): the lens moved one column
// right and one row up is the same lens, every pixel it takes one column and one row along.
TEST(LensSettings, ACentreOnAnyPixelMovesTheWholeLens)
{
    for (const EffectTable *e : kAllEffects) {
        if (!e->decodeLens)
            continue;
        std::vector<unsigned char> b(e->effectDefaults.begin(), e->effectDefaults.begin() + e->bytesUsed);
        b[2] = 20;  // a lens well inside the frame: "Size" 20, R 25 or 50 on 320 columns
        const int32_t w = 320, h = 160;
        LensSettings at = e->decodeLens(b.data(), w, h);
        at.cx = 70;  // "By X" 56 gives 70, 57 gives 72: no byte gives 71
        at.cy = 70;
        LensSettings moved = at;
        moved.cx = 71;
        moved.cy = 71;
        TestRecord first(w, h), second(w, h);
        e->renderLens(ViewOf(first.record()), at);
        e->renderLens(ViewOf(second.record()), moved);
        ASSERT_NE(first.dst, first.src) << e->name;
        for (int32_t y = 0; y + 1 < h; ++y)
            for (int32_t x = 0; x + 1 < w; ++x)
                ASSERT_EQ(second.At(x + 1, y + 1), first.At(x, y) + static_cast<uint32_t>(w) + 1u)
                    << e->name << ' ' << x << ',' << y;
    }
}

// A record may put the centre where no bytes can, outside the frame too: the lens still reads
// and writes only pixels of the frame (the sanitizers watch the exact-size frames), and a lens
// whose centre lies so far off that it cannot reach the frame leaves the copy as it is.
TEST(LensSettings, CentresFarOutsideTheFrameStayWithinIt)
{
    const int32_t w = 64, h = 48;
    for (const EffectTable *e : kAllEffects) {
        if (!e->decodeLens)
            continue;
        std::vector<unsigned char> b(e->effectDefaults.begin(), e->effectDefaults.begin() + e->bytesUsed);
        b[2] = 60;  // "Size": R 15 or 30
        const LensSettings decoded = e->decodeLens(b.data(), w, h);
        for (int32_t cx : {-1000, -20, -1, 10, w, w + 5, w + 1000})
            for (int32_t cy : {-1000, -20, -1, 10, h, h + 5, h + 1000}) {
                LensSettings s = decoded;
                s.cx = cx;
                s.cy = cy;
                TestRecord t(w, h);
                e->renderLens(ViewOf(t.record()), s);
                for (uint32_t v : t.dst)
                    ASSERT_LT(v, t.src.size()) << e->name << ' ' << cx << ',' << cy;
                if (cx < -200 || cx > w + 200 || cy < -200 || cy > h + 200) {
                    EXPECT_EQ(t.dst, t.src) << e->name << ' ' << cx << ',' << cy;
                }
            }
    }
}

}  // namespace
