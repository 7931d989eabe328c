// The host call record: what it wires together, and that every block it owns goes back to the
// host's allocator however the call ends.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "hostcall.h"
#include "hostinfo.h"

namespace {

class HostCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostSetAllocationFails(0);
        hostReleaseAll();
    }
    void TearDown() override
    {
        hostSetAllocationFails(0);
        hostReleaseAll();
    }
};

TEST_F(HostCallTest, RecordReachesBothFramesThroughTheirHandles)
{
    struct Case {
        int32_t w, h, left, top;
    } cases[] = {{5, 3, 0, 0}, {4, 7, 16, -7}, {1, 1, 0, 0}, {0, 0, 0, 0}};
    for (const Case &c : cases) {
        HostCall call(c.w, c.h, c.left, c.top);
        HostRecord **record = call.record();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(*record, &call.host());
        EXPECT_EQ((*record)->paramHandle, nullptr);
        for (FrameDesc **slot : {(*record)->sourceFrame, (*record)->destFrame}) {
            const FrameDesc &f = **slot;
            EXPECT_EQ(f.left, c.left);
            EXPECT_EQ(f.top, c.top);
            EXPECT_EQ(f.right, c.left + c.w);
            EXPECT_EQ(f.bottom, c.top + c.h);
        }
        EXPECT_EQ(*(*record)->sourceFrame, &call.sourceFrame());
        EXPECT_EQ(*(*record)->destFrame, &call.destFrame());
        EXPECT_EQ(call.sourceFrame().pixels, call.source().data());
        EXPECT_EQ(call.destFrame().pixels, call.dest().data());
        // Exactly the frame's pixels, so an overrun leaves the allocation.
        EXPECT_EQ(call.source().capacity(), static_cast<size_t>(c.w) * c.h);
        EXPECT_EQ(call.dest().capacity(), static_cast<size_t>(c.w) * c.h);
        EXPECT_EQ(call.dest(), std::vector<uint32_t>(static_cast<size_t>(c.w) * c.h, 0));
    }
}

TEST_F(HostCallTest, RefusesNegativeSizesAndSourcesOfTheWrongCount)
{
    EXPECT_THROW(HostCall(-1, 4), std::invalid_argument);
    EXPECT_THROW(HostCall(4, -1), std::invalid_argument);
    HostCall call(3, 2);
    EXPECT_THROW(call.SetSource(std::vector<uint32_t>(5)), std::invalid_argument);
    call.SetSource({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(call.sourceFrame().pixels, call.source().data());
    EXPECT_EQ(static_cast<const uint32_t *>(call.sourceFrame().pixels)[5], 6u);
}

TEST_F(HostCallTest, MovingKeepsEveryPartWhereTheRecordPointsToIt)
{
    HostCall first(4, 4);
    ASSERT_TRUE(first.SetHostBlock(std::vector<unsigned char>{1, 2, 3}));
    HostRecord **record = first.record();
    unsigned char **handle = first.givenHandle();
    HostCall moved(std::move(first));
    EXPECT_EQ(moved.record(), record);
    EXPECT_EQ(moved.host().paramHandle, handle);
    EXPECT_EQ(*moved.host().destFrame, &moved.destFrame());
    EXPECT_EQ(moved.destFrame().pixels, moved.dest().data());
    EXPECT_EQ(hostBlocksHeld(), 1u);  // the moved-from call holds nothing to release
}

TEST_F(HostCallTest, HostBlockComesFromTheAllocatorAndGoesBackOnEveryPath)
{
    {
        HostCall call(2, 2);
        ASSERT_TRUE(call.SetHostBlock(std::vector<unsigned char>{10, 20, 30}, 2, 0x77));
        ASSERT_EQ(hostAllocationCount(), 1u);
        EXPECT_EQ(hostAllocationRequest(0), 5u);
        const std::span<const unsigned char> block = call.CurrentBlock();
        EXPECT_EQ(std::vector<unsigned char>(block.begin(), block.end()),
                  (std::vector<unsigned char>{10, 20, 30, 0x77, 0x77}));
        EXPECT_EQ(call.host().paramHandle, call.givenHandle());
        EXPECT_FALSE(call.PluginStoredBlock());
        // Another block in its place: the first goes back at once.
        ASSERT_TRUE(call.SetHostBlock(std::vector<unsigned char>{1}));
        EXPECT_EQ(hostBlocksHeld(), 1u);
    }
    EXPECT_EQ(hostBlocksHeld(), 0u);

    // A call left by an exception releases its block as well.
    try {
        HostCall call(2, 2);
        ASSERT_TRUE(call.SetHostBlock(std::vector<unsigned char>{1, 2}));
        ASSERT_EQ(hostBlocksHeld(), 1u);
        throw std::runtime_error("a failing step after the block was made");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(hostBlocksHeld(), 0u);

    // The allocator refuses: no block, and the call says so.
    hostSetAllocationFails(1);
    HostCall refused(2, 2);
    EXPECT_FALSE(refused.SetHostBlock(std::vector<unsigned char>{1, 2}));
    EXPECT_EQ(refused.host().paramHandle, nullptr);
    EXPECT_EQ(refused.givenHandle(), nullptr);
}

TEST_F(HostCallTest, OwnBlockIsExactAndOutsideTheHostsRecordOfRequests)
{
    HostCall call(2, 2);
    call.SetOwnBlock(std::vector<unsigned char>{4, 5, 6, 7}, 3, 0xA5);
    EXPECT_EQ(hostAllocationCount(), 0u);
    EXPECT_EQ(call.ownBlock(), (std::vector<unsigned char>{4, 5, 6, 7, 0xA5, 0xA5, 0xA5}));
    EXPECT_EQ(call.ownBlock().capacity(), 7u);
    ASSERT_NE(call.host().paramHandle, nullptr);
    EXPECT_EQ(call.host().paramHandle, call.givenHandle());
    EXPECT_EQ(*call.host().paramHandle, call.ownBlock().data());
    call.ownBlock()[0] = 99;  // what the plug-in reads
    EXPECT_EQ((*call.host().paramHandle)[0], 99);
    EXPECT_EQ(call.CurrentBlock().size(), 7u);
}

TEST_F(HostCallTest, BlockAPluginStoresIsToldApartAndReleasedOnceAdopted)
{
    unsigned char **stored = nullptr;
    {
        HostCall call(2, 2);
        EXPECT_FALSE(call.PluginStoredBlock());
        EXPECT_FALSE(call.AdoptStoredBlock());
        // What a dialog does when the record holds no block.
        stored = hostNewHandle(8);
        ASSERT_NE(stored, nullptr);
        call.host().paramHandle = stored;
        EXPECT_TRUE(call.PluginStoredBlock());
        EXPECT_EQ(call.CurrentBlock().size(), 8u);  // its size, from the allocator
        EXPECT_TRUE(call.AdoptStoredBlock());
        EXPECT_TRUE(call.AdoptStoredBlock());  // adopting twice holds it once
        EXPECT_EQ(hostBlocksHeld(), 1u);
    }
    EXPECT_EQ(hostBlocksHeld(), 0u);

    // A handle the host never granted is neither sized nor adopted.
    HostCall call(2, 2);
    unsigned char bytes[4] = {};
    unsigned char *foreign = bytes;
    call.host().paramHandle = &foreign;
    EXPECT_TRUE(call.PluginStoredBlock());
    EXPECT_TRUE(call.CurrentBlock().empty());
    EXPECT_FALSE(call.AdoptStoredBlock());
    call.host().paramHandle = nullptr;
}

}  // namespace
