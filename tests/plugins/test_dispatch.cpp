// What the host relies on of every plug-in's entry point, checked on each built plug-in loaded
// as the host loads it, on real records: execute renders the effect and returns 0, only the
// low 16 bits of the selector count, other selectors touch nothing, the block is only read,
// and the destination's bounds alone give the size.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/effects.h"
#include "tests/support/testframe.h"

namespace {

// Settings that change many pixels of a 40 × 30 frame: for the lenses a lens well inside it
// and one larger than it, for emboss each of the three methods.
std::vector<std::vector<unsigned char>> ParamSets(const EffectTable &e)
{
    std::vector<std::vector<unsigned char>> sets;
    if (e.methodByte >= 0) {
        for (int m = 0; m < e.methodCount; ++m) {
            std::vector<unsigned char> b{150, 60, 90, 0};
            b.resize(static_cast<size_t>(e.bytesUsed));
            b[static_cast<size_t>(e.methodByte)] = e.methods[static_cast<size_t>(m)].value;
            sets.push_back(b);
        }
        return sets;
    }
    for (std::vector<unsigned char> b : {std::vector<unsigned char>{120, 140, 30, 60, 110, 200, 90},
                                         std::vector<unsigned char>{0, 255, 255, 255, 0, 255, 0}}) {
        b.resize(static_cast<size_t>(e.bytesUsed));
        sets.push_back(b);
    }
    return sets;
}

class Dispatch : public ::testing::TestWithParam<const EffectTable *> {
protected:
    void SetUp() override
    {
        plugin_ = std::make_unique<Plugin>(effect().name);
        ASSERT_TRUE(plugin_->loaded()) << plugin_->error();
    }
    const EffectTable &effect() const { return *GetParam(); }
    const Plugin &plugin() const { return *plugin_; }

private:
    std::unique_ptr<Plugin> plugin_;
};

TEST_P(Dispatch, ExecuteRendersTheEffectAndReturnsZero)
{
    for (const std::vector<unsigned char> &bytes : ParamSets(effect())) {
        TestRecord viaHost(40, 30), direct(40, 30), lowBits(40, 30);
        viaHost.SetParams(bytes);
        direct.SetParams(bytes);
        lowBits.SetParams(bytes);
        EXPECT_EQ(plugin()(SelectorExecute, viaHost.record()), 0);
        RenderRecord(effect(), direct.record());
        EXPECT_EQ(viaHost.dst, direct.dst);
        EXPECT_NE(viaHost.dst, viaHost.src);
        EXPECT_EQ(viaHost.block, bytes);
        EXPECT_EQ(viaHost.rec.paramHandle, viaHost.givenHandle());
        // Only the low 16 bits of the selector slot count: 65536 is execute.
        EXPECT_EQ(plugin()(0x10000, lowBits.record()), 0);
        EXPECT_EQ(lowBits.dst, direct.dst);
    }
}

TEST_P(Dispatch, NullHandleRendersTheDefaultsAndStaysNull)
{
    TestRecord viaHost(320, 240), withDefaults(320, 240);
    withDefaults.SetParams(std::vector<unsigned char>(effect().effectDefaults.begin(),
                                                      effect().effectDefaults.begin() + effect().bytesUsed));
    EXPECT_EQ(plugin()(SelectorExecute, viaHost.record()), 0);
    EXPECT_EQ(viaHost.rec.paramHandle, nullptr);
    EXPECT_EQ(plugin()(SelectorExecute, withDefaults.record()), 0);
    EXPECT_EQ(viaHost.dst, withDefaults.dst);
    EXPECT_NE(viaHost.dst, viaHost.src);
}

TEST_P(Dispatch, OtherSelectorsTouchNothing)
{
    for (int32_t selector : {2, 3, -1, 0x7FFF, 0x10002, static_cast<int32_t>(0xFFFF0002u)}) {
        TestRecord t(40, 30);
        std::vector<unsigned char> bytes = ParamSets(effect()).front();
        bytes.resize(bytes.size() + 4, 0xA5);
        t.SetParams(bytes);
        const std::vector<uint32_t> before = t.dst;
        EXPECT_EQ(plugin()(selector, t.record()), 0) << selector;
        EXPECT_EQ(t.dst, before) << selector;
        EXPECT_EQ(t.block, bytes) << selector;
        EXPECT_EQ(t.rec.paramHandle, t.givenHandle());
    }
}

TEST_P(Dispatch, LongerBlockKeepsItsFurtherBytes)
{
    // The emboss dialog's block has 8 bytes, 4 of them spare; any block may be longer.
    for (const std::vector<unsigned char> &used : ParamSets(effect())) {
        std::vector<unsigned char> bytes = used;
        bytes.resize(used.size() + 8, 0x5A);
        TestRecord longer(40, 30), exact(40, 30);
        longer.SetParams(bytes);
        exact.SetParams(used);
        EXPECT_EQ(plugin()(SelectorExecute, longer.record()), 0);
        EXPECT_EQ(plugin()(SelectorExecute, exact.record()), 0);
        EXPECT_EQ(longer.dst, exact.dst);
        EXPECT_EQ(longer.block, bytes);  // neither the used bytes nor the spare ones are written
    }
}

TEST_P(Dispatch, DestinationBoundsAloneGiveTheSize)
{
    // Bounds that do not start at 0, and a source whose own bounds say something else, are
    // read as the destination's width and height.
    for (const std::vector<unsigned char> &bytes : ParamSets(effect())) {
        TestRecord atZero(320, 24), shifted(320, 24, 16, -7);
        ASSERT_EQ(shifted.dstDesc.right, 336);
        shifted.srcDesc = FrameDesc{100, 200, 101, 201, {0, 0, 0}, shifted.src.data()};
        atZero.SetParams(bytes);
        shifted.SetParams(bytes);
        plugin()(SelectorExecute, atZero.record());
        plugin()(SelectorExecute, shifted.record());
        EXPECT_EQ(atZero.dst, shifted.dst);
    }
}

TEST_P(Dispatch, RepeatedCallsGiveTheSameFrame)
{
    TestRecord t(40, 30);
    t.SetParams(ParamSets(effect()).front());
    plugin()(SelectorExecute, t.record());
    const std::vector<uint32_t> first = t.dst;
    plugin()(SelectorExecute, t.record());
    EXPECT_EQ(t.dst, first);
}

INSTANTIATE_TEST_SUITE_P(AllPlugins, Dispatch, ::testing::ValuesIn(kAllEffects),
                         [](const auto &info) { return std::string(info.param->name); });

}  // namespace
