// The entry point of the built plug-ins, loaded as the host loads them, on real records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testframe.h"

namespace {

// One plug-in under test. The name both loads it and ends the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct PluginCase {
    const char *name;
    // How many of the seven bytes in Params() this plug-in is given; above seven, resize would
    // fill with zeros.
    size_t paramBytes;
};

const PluginCase kPlugins[] = {{"bodrin", 6}, {"hovane", 6}};

class XFilter : public ::testing::TestWithParam<PluginCase> {
protected:
    void SetUp() override
    {
        // Loaded here rather than in a constructor because ASSERT_TRUE needs a void function to
        // return from. When it fails, gtest skips the test body, so plugin() is not used on a
        // library that did not load.
        plugin_ = std::make_unique<Plugin>(GetParam().name);
        ASSERT_TRUE(plugin_->loaded()) << plugin_->error();
    }
    const Plugin &plugin() const { return *plugin_; }
    std::vector<unsigned char> Params() const
    {
        // A lens well inside a 40 × 30 frame that changes many pixels.
        std::vector<unsigned char> p{120, 140, 30, 60, 110, 200, 90};
        // With 6 the last byte, 90, is dropped and the block is 120, 140, 30, 60, 110, 200.
        p.resize(GetParam().paramBytes);
        return p;
    }

private:
    std::unique_ptr<Plugin> plugin_;
};

TEST_P(XFilter, ExecuteRendersAndReturnsZero)
{
    TestRecord viaHost(40, 30), reference(40, 30);
    viaHost.SetParams(Params());
    reference.SetParams(Params());
    EXPECT_EQ(plugin()(SelectorExecute, viaHost.record()), 0);
    // The zero above proves little, since selectors that do nothing return 0 too; changed pixels
    // show that a frame was rendered.
    EXPECT_NE(viaHost.dst, viaHost.src);
    // Only the low 16 bits of the selector count: 65536 renders the same frame.
    EXPECT_EQ(plugin()(0x10000, reference.record()), 0);
    EXPECT_EQ(viaHost.dst, reference.dst);
}

TEST_P(XFilter, NullHandleRendersAndStaysNull)
{
    // SetParams is left out, so the handle is null during the call and the plug-in has to render
    // without a block.
    TestRecord t(64, 48);
    EXPECT_EQ(plugin()(SelectorExecute, t.record()), 0);
    EXPECT_EQ(t.rec.paramHandle, nullptr);
    EXPECT_NE(t.dst, t.src);
}

TEST_P(XFilter, OtherSelectorsTouchNothing)
{
    // The last two have 2 in their low 16 bits, so they must be taken as selector 2. The cast
    // keeps the list all int, which its type deduction needs.
    for (int32_t selector : {2, 3, -1, 0x7FFF, 0x10002, static_cast<int32_t>(0xFFFF0002u)}) {
        TestRecord t(40, 30);
        std::vector<unsigned char> bytes = Params();
        // Four spare bytes make a write just past the parameters show up in the comparison of the
        // blocks.
        bytes.resize(bytes.size() + 4, 0xA5);
        t.SetParams(bytes);
        const std::vector<uint32_t> before = t.dst;
        const std::vector<unsigned char> block = t.block;
        EXPECT_EQ(plugin()(selector, t.record()), 0) << selector;
        EXPECT_EQ(t.dst, before) << selector;
        EXPECT_EQ(t.block, block) << selector;
        EXPECT_EQ(t.rec.paramHandle, t.givenHandle());
    }
}

TEST_P(XFilter, LongerBlockKeepsItsFurtherBytes)
{
    TestRecord longer(40, 30), exact(40, 30);
    std::vector<unsigned char> bytes = Params();
    const size_t used = bytes.size();
    bytes.resize(used + 8, 0x5A);
    longer.SetParams(bytes);
    exact.SetParams(Params());
    plugin()(SelectorExecute, longer.record());
    plugin()(SelectorExecute, exact.record());
    EXPECT_EQ(longer.dst, exact.dst);
    EXPECT_EQ(longer.block, bytes);  // neither the used bytes nor the spare ones are written
}

TEST_P(XFilter, BoundsOriginPlaysNoPart)
{
    // The second record has its left edge at 16, so its right edge is 16 + 320 = 336. The two
    // assertions below make sure the bounds differ, or the test would compare two equal records.
    TestRecord atZero(320, 24), shifted(320, 24, 16, -7);
    atZero.SetParams(Params());
    shifted.SetParams(Params());
    ASSERT_EQ(shifted.dstDesc.left, 16);
    ASSERT_EQ(shifted.dstDesc.right, 336);
    plugin()(SelectorExecute, atZero.record());
    plugin()(SelectorExecute, shifted.record());
    EXPECT_EQ(atZero.dst, shifted.dst);
}

TEST_P(XFilter, DestinationBoundsAloneFixTheSize)
{
    // The source's own bounds say something else; it is read as the destination's size.
    TestRecord t(40, 30), reference(40, 30);
    // Only the bounds are false: the pointer still names the full 40 × 30 source, so reading it at
    // the destination's size stays inside the buffer.
    t.srcDesc = FrameDesc{100, 200, 101, 201, {0, 0, 0}, t.src.data()};
    t.SetParams(Params());
    reference.SetParams(Params());
    plugin()(SelectorExecute, t.record());
    plugin()(SelectorExecute, reference.record());
    EXPECT_EQ(t.dst, reference.dst);
}

TEST_P(XFilter, RepeatedCallsGiveTheSameFrame)
{
    TestRecord t(40, 30);
    t.SetParams(Params());
    plugin()(SelectorExecute, t.record());
    const std::vector<uint32_t> first = t.dst;
    // The destination now holds the first result, so output that depended on its old pixels or on
    // state kept between calls would differ.
    plugin()(SelectorExecute, t.record());
    EXPECT_EQ(t.dst, first);
}

INSTANTIATE_TEST_SUITE_P(Plugins, XFilter, ::testing::ValuesIn(kPlugins),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
