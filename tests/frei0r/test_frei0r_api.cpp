// What a frei0r host reads of each filter: its info, its parameters and their values, and
// what it survives: sizes of nothing, out-of-range indices and values, null pointers.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "tests/frei0r/filters.h"

namespace {

// These tests call the filters only through the functions they export. LoadFilter keeps each
// library loaded for the whole run, so tests share the library but construct and destroy instances
// of their own. The parameterised tests run once per effect and take their expectations from its
// table; the last test feeds chosen values to chosen effects and compares the rendered frame with
// the engine's, which shows the byte each value became.
class Frei0rApi : public ::testing::TestWithParam<const EffectTable *> {
protected:
    const EffectTable &effect() const { return *GetParam(); }
};

TEST_P(Frei0rApi, PluginInfoNamesTheFilterAfterItsFile)
{
    const Filter &f = LoadFilter(effect());
    ASSERT_TRUE(Loaded(f));
    // Zeroed first, so a field the filter fails to fill in compares as null or 0 rather than as
    // leftover memory.
    f0r_plugin_info_t info{};
    f.pluginInfo(&info);
    EXPECT_STREQ(info.name, ("kestil_" + std::string(effect().name)).c_str());
    EXPECT_STREQ(info.author, "Kestil");
    EXPECT_STREQ(info.explanation, effect().summary);
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    // An effect that only moves whole pixels does not depend on the order of the channels, so it
    // can accept any packed 32-bit layout. The others work on channel values and must name their
    // order.
    EXPECT_EQ(info.color_model, effect().movesPixelsOnly ? F0R_COLOR_MODEL_PACKED32 : F0R_COLOR_MODEL_BGRA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    EXPECT_EQ(info.num_params, effect().bytesUsed);
    for (int i = 0; i < effect().bytesUsed; ++i) {
        f0r_param_info_t p{};
        f.paramInfo(&p, i);
        EXPECT_STREQ(p.name, effect().params[static_cast<size_t>(i)].label) << i;
        // Every parameter is a double, even a method choice, which travels as 0, 0.5 or 1.
        EXPECT_EQ(p.type, F0R_PARAM_DOUBLE) << i;
        // What the byte does and its unit, from the effect's table.
        ASSERT_NE(p.explanation, nullptr) << i;
        const ParamInfo &param = effect().params[static_cast<size_t>(i)];
        // rfind with position 0 can match only at the start, so this tests for a prefix; the
        // explanation may go on after the unit.
        EXPECT_EQ(std::string(p.explanation).rfind(std::string(param.meaning) + "; unit: " + param.unit + ". ", 0), 0u)
            << p.explanation;
    }
}

TEST_P(Frei0rApi, IndicesOutOfRangeAreIgnored)
{
    const Filter &f = LoadFilter(effect());
    ASSERT_TRUE(Loaded(f));
    f0r_instance_t inst = f.construct(16, 8);
    ASSERT_NE(inst, nullptr);
    const int n = effect().bytesUsed;
    // Valid indices are 0 to n - 1, so -1 and n are the nearest wrong ones on either side.
    for (int index : {-1, n, n + 1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        // Filled with marks to show that a bad index clears the name and sets the type to -1,
        // instead of leaving the host's struct as it was.
        f0r_param_info_t p{"untouched", 77, "untouched"};
        f.paramInfo(&p, index);
        EXPECT_EQ(p.name, nullptr) << index;
        EXPECT_EQ(p.type, -1) << index;
        // No default equals 0.25, since 0.25 * 255 = 63.75 is not a whole byte. If this write
        // strayed into a real parameter, the loop over the defaults below would show it.
        f.Set(inst, index, 0.25);
        EXPECT_EQ(f.Get(inst, index), -12345.0) << index;  // the host's variable is left alone
    }
    // The comparison is exact, so the filter has to report a default as byte / 255.0 in double
    // precision.
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(f.Get(inst, i),
                  i == effect().methodByte ? 0.0 : effect().effectDefaults[static_cast<size_t>(i)] / 255.0);
    // Null pointers anywhere do nothing.
    f.pluginInfo(nullptr);
    // These calls carry no expectation of their own; they pass by returning.
    f.paramInfo(nullptr, 0);
    f.setParam(inst, nullptr, 0);
    f.getParam(inst, nullptr, 0);
    f.setParam(nullptr, nullptr, 0);
    f.getParam(nullptr, nullptr, 0);
    f.update(nullptr, 0, nullptr, nullptr);
    f.update(inst, 0, nullptr, nullptr);
    f.destruct(inst);
    f.destruct(nullptr);
}

// Defaults are the effect's own bytes, so that the default values round-trip to them; values
// read back as they were set, whatever they are.
TEST_P(Frei0rApi, ValuesReadBackAsSet)
{
    const Filter &f = LoadFilter(effect());
    ASSERT_TRUE(Loaded(f));
    f0r_instance_t inst = f.construct(8, 8);
    ASSERT_NE(inst, nullptr);
    const double inf = std::numeric_limits<double>::infinity();
    for (int i = 0; i < effect().bytesUsed; ++i) {
        // Values are kept unclamped and in double precision: 1.5 reads back as 1.5 although it
        // renders as byte 255, and a float would change 0.3 and turn 1e300 into infinity.
        for (double v : {0.0, 1.0, 0.3, 1.5, -2.0, inf, -inf, 1e300}) {
            f.Set(inst, i, v);
            EXPECT_EQ(f.Get(inst, i), v) << i;
        }
        // NaN never equals itself, so it needs isnan instead of the comparison above.
        f.Set(inst, i, std::nan(""));
        EXPECT_TRUE(std::isnan(f.Get(inst, i))) << i;
    }
    f.destruct(inst);
}

// Frames of no pixels and sizes beyond any frame: constructed, set and destroyed without
// harm, and frames of no pixels are left alone.
TEST_P(Frei0rApi, SizesOfNothingAndBeyondAnyFrame)
{
    const Filter &f = LoadFilter(effect());
    ASSERT_TRUE(Loaded(f));
    // The 9s mark the output; an update on a frame of no pixels must leave them.
    uint32_t in[4] = {1, 2, 3, 4}, out[4] = {9, 9, 9, 9};
    for (auto [w, h] : {std::pair{0u, 0u}, {0u, 5u}, {5u, 0u}}) {
        f0r_instance_t inst = f.construct(w, h);
        ASSERT_NE(inst, nullptr) << w << "x" << h;
        f.Set(inst, 0, 0.9);
        f.update(inst, 0.0, in, out);
        // The second and third inputs are null, as a filter has only one input picture.
        f.update2(inst, 0.0, in, nullptr, nullptr, out);
        EXPECT_EQ(out[0], 9u);
        f.destruct(inst);
    }
    const unsigned big = std::numeric_limits<unsigned>::max();
    // The products overflow 32 bits: 70000 * 70000 is 4,900,000,000, and 2^20 * 2^20 leaves 0 in
    // the low 32 bits. No update is called, as it would need pictures of these sizes.
    for (auto [w, h] : {std::pair{big, big}, {big, 1u}, {1u << 20, 1u << 20}, {70000u, 70000u}}) {
        f0r_instance_t inst = f.construct(w, h);
        ASSERT_NE(inst, nullptr) << w << "x" << h;
        f.Set(inst, 1, 0.7);
        EXPECT_EQ(f.Get(inst, 1), 0.7);
        f.destruct(inst);
    }
}

INSTANTIATE_TEST_SUITE_P(AllFilters, Frei0rApi, ::testing::ValuesIn(kAllEffects), EffectName);

// A value becomes the byte round(clamp(v, 0, 1) × 255), NaN the default; the emboss method
// takes three bands.
TEST(Frei0rValues, BecomeTheBytesTheyStandFor)
{
    const int32_t w = 37, h = 23;
    const std::vector<uint32_t> picture = Noise(size_t{w} * h, 5);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        const EffectTable *effect;
        int index;
        double value;
        int byte;
    };
    // Traced: 0.5 * 255 = 127.5 rounds up to 128, 0.0019 * 255 = 0.48 gives 0 and 0.0021 * 255 =
    // 0.54 gives 1. The emboss method, parameter 3, changes at 0.25 and 0.75. NaN gives the
    // parameter's own default, such as 127 or 100.
    const Case cases[] = {
        {&kBodrin, 0, 0.0, 0},      {&kBodrin, 0, 1.0, 255},       {&kBodrin, 0, 1.5, 255},  {&kBodrin, 0, -2.0, 0},
        {&kBodrin, 0, inf, 255},    {&kBodrin, 0, -inf, 0},        {&kBodrin, 0, nan, 127},  {&kHovane, 2, nan, 100},
        {&kEmboss, 0, 0.5, 128},    {&kEmboss, 0, 77 / 255.0, 77}, {&kEmboss, 0, 0.0019, 0}, {&kEmboss, 0, 0.0021, 1},
        {&kEmboss, 1, 0.9999, 255}, {&kEmboss, 3, 0.0, 0},         {&kEmboss, 3, 0.2499, 0}, {&kEmboss, 3, 0.25, 1},
        {&kEmboss, 3, 0.5, 1},      {&kEmboss, 3, 0.7499, 1},      {&kEmboss, 3, 0.75, 2},   {&kEmboss, 3, 1.0, 2},
        {&kEmboss, 3, 7.0, 2},      {&kEmboss, 3, -1.0, 0},        {&kEmboss, 3, inf, 2},    {&kEmboss, 3, nan, 0},
    };
    for (const Case &c : cases) {
        const Filter &f = LoadFilter(*c.effect);
        ASSERT_TRUE(Loaded(f));
        f0r_instance_t inst = f.construct(w, h);
        ASSERT_NE(inst, nullptr);
        // Every parameter starts from its default and only the one under test changes, just as the
        // expected bytes are built below.
        SetBytes(f, inst, c.effect->effectDefaults.data());
        f.Set(inst, c.index, c.value);
        std::array<uint8_t, kMaxParamBytes> bytes = c.effect->effectDefaults;
        bytes[static_cast<size_t>(c.index)] = static_cast<uint8_t>(c.byte);
        // The case tells bytes apart: its neighbours render differently.
        if (c.effect == &kEmboss && c.index == 0) {
            // Shows that this picture tells a byte from the ones next to it; otherwise a rounding
            // error of one could pass unseen.
            for (int d : {-1, 1}) {
                std::array<uint8_t, kMaxParamBytes> near = bytes;
                near[0] = static_cast<uint8_t>(c.byte + d);
                // At byte 0 the cast above wraps -1 to 255, which is no neighbour, so that side is
                // skipped.
                if (c.byte + d >= 0 && c.byte + d <= 255) {
                    ASSERT_NE(Expected(*c.effect, picture, w, h, near.data()),
                              Expected(*c.effect, picture, w, h, bytes.data()));
                }
            }
        }
        std::vector<uint32_t> out(picture.size());
        // The byte cannot be read back from the filter, so it is judged by the frame it produces.
        f.update(inst, 0.0, picture.data(), out.data());
        EXPECT_EQ(out, Expected(*c.effect, picture, w, h, bytes.data()))
            << c.effect->name << " parameter " << c.index << " = " << c.value << " should be byte " << c.byte;
        f.destruct(inst);
    }
}

}  // namespace
