// The host call record: what it wires together, and that every block it owns goes back to the
// host's allocator however the call ends.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include "host/hostcall/hostcall.h"
#include "abi/hostinfo.h"
#include "plugin/recordview.h"

namespace {

// Exercises HostCall, which builds the record, two frame descriptors and optional parameter block
// that a plug-in is called with. The tests follow the record's pointers down to the pixels and
// block bytes, then check that moving a call or swapping its block keeps that wiring intact. Block
// ownership is judged through the host allocator's own counters, so the number of blocks held must
// drop to zero once a call ends. That allocator state is shared by all the tests, which is why the
// fixture resets it on both sides of each one.
class HostCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostSetAllocationFails(0);
        hostReleaseAll();
    }
    void TearDown() override
    {
        // A failed ASSERT returns from the test body at once, but TearDown still runs, so a
        // refusal switched on by one test cannot reach the next.
        hostSetAllocationFails(0);
        hostReleaseAll();
    }
};

TEST_F(HostCallTest, RecordReachesBothFramesThroughTheirHandles)
{
    // The second case has a negative top: 4 x 7 at (16, -7) must give right 20 and bottom 0. The
    // last is an empty frame, which must still get a complete record.
    struct Case {
        int32_t w, h, left, top;
    } cases[] = {{5, 3, 0, 0}, {4, 7, 16, -7}, {1, 1, 0, 0}, {0, 0, 0, 0}};
    for (const Case &c : cases) {
        HostCall call(c.w, c.h, c.left, c.top);
        HostRecord **record = call.record();
        ASSERT_NE(record, nullptr);
        // A handle is a pointer to a pointer, so one dereference must give the very object host()
        // returns, not a copy of it.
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
    // 3 x 2 needs 6 pixels, so 5 are refused.
    EXPECT_THROW(call.SetSource(std::vector<uint32_t>(5)), std::invalid_argument);
    call.SetSource({1, 2, 3, 4, 5, 6});
    // Whether or not SetSource moves the pixels to new storage, the frame record has to point at
    // where they are now.
    EXPECT_EQ(call.sourceFrame().pixels, call.source().data());
    EXPECT_EQ(static_cast<const uint32_t *>(call.sourceFrame().pixels)[5], 6u);
}

TEST_F(HostCallTest, MovingKeepsEveryPartWhereTheRecordPointsToIt)
{
    HostCall first(4, 4);
    ASSERT_TRUE(first.SetHostBlock(std::vector<unsigned char>{1, 2, 3}));
    // The raw addresses are taken before the move, so that the comparisons below show the parts
    // themselves stayed in place and were not rebuilt with equal contents.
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
        // The second argument adds bytes after the given ones and the third is their value: 3 + 2
        // = 5 bytes are requested, and the last two read 0x77.
        EXPECT_EQ(hostAllocationRequest(0), 5u);
        const std::span<const unsigned char> block = call.CurrentBlock();
        EXPECT_EQ(std::vector<unsigned char>(block.begin(), block.end()),
                  (std::vector<unsigned char>{10, 20, 30, 0x77, 0x77}));
        EXPECT_EQ(call.host().paramHandle, call.givenHandle());
        EXPECT_FALSE(call.PluginStoredBlock());
        // Another block in its place: the first goes back at once.
        ASSERT_TRUE(call.SetHostBlock(std::vector<unsigned char>{1}));
        // The count would be 2 if the replaced block were kept until the call ends.
        EXPECT_EQ(hostBlocksHeld(), 1u);
    }
    EXPECT_EQ(hostBlocksHeld(), 0u);

    // A call left by an exception releases its block as well.
    try {
        HostCall call(2, 2);
        ASSERT_TRUE(call.SetHostBlock(std::vector<unsigned char>{1, 2}));
        // Makes the zero after the catch meaningful: a block really was held when the exception
        // left the scope.
        ASSERT_EQ(hostBlocksHeld(), 1u);
        throw std::runtime_error("a failing step after the block was made");
    } catch (const std::runtime_error &) {
    }
    EXPECT_EQ(hostBlocksHeld(), 0u);

    // The allocator refuses: no block, and the call says so.
    hostSetAllocationFails(1);
    // Building a call asks nothing of the allocator, so it succeeds even now; SetHostBlock is the
    // first step that can be refused.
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
    // 4 given bytes and 3 of fill make 7, and the capacity checked next must be the same 7, with
    // no slack to hide an overrun.
    EXPECT_EQ(call.ownBlock(), (std::vector<unsigned char>{4, 5, 6, 7, 0xA5, 0xA5, 0xA5}));
    EXPECT_EQ(call.ownBlock().capacity(), 7u);
    ASSERT_NE(call.host().paramHandle, nullptr);
    EXPECT_EQ(call.host().paramHandle, call.givenHandle());
    EXPECT_EQ(*call.host().paramHandle, call.ownBlock().data());
    // Written through ownBlock() and read back through the handle: both must reach the same bytes.
    call.ownBlock()[0] = 99;  // what the plug-in reads
    EXPECT_EQ((*call.host().paramHandle)[0], 99);
    EXPECT_EQ(call.CurrentBlock().size(), 7u);
}

TEST_F(HostCallTest, BlockAPluginStoresIsToldApartAndReleasedOnceAdopted)
{
    unsigned char **stored = nullptr;
    {
        HostCall call(2, 2);
        // With no block given and none stored there is nothing to tell apart or adopt, so both
        // answers are false.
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
    // The adopted block goes back with the call that took it over.
    EXPECT_EQ(hostBlocksHeld(), 0u);

    // A handle the host never granted is neither sized nor adopted.
    HostCall call(2, 2);
    unsigned char bytes[4] = {};
    unsigned char *foreign = bytes;
    call.host().paramHandle = &foreign;
    // True even for a handle the host does not know: this answer only says that the record holds a
    // handle other than the given one. CurrentBlock and AdoptStoredBlock are what depend on the
    // allocator knowing it.
    EXPECT_TRUE(call.PluginStoredBlock());
    EXPECT_TRUE(call.CurrentBlock().empty());
    EXPECT_FALSE(call.AdoptStoredBlock());
    // The two locals are declared after the call and so end before its destructor runs; clearing
    // the handle keeps the record from pointing at them by then.
    call.host().paramHandle = nullptr;
}

TEST_F(HostCallTest, RecordAsGivenUntilAnyOfItsPointersMoves)
{
    enum Block { None, Own, Host };
    // These are static so that the lambdas in the table, which capture nothing, can name them.
    static unsigned char elsewhere[4];
    static unsigned char *elsewhereSlot = elsewhere;
    static FrameDesc otherFrame{};
    static FrameDesc *otherSlot = &otherFrame;
    static HostRecord otherRecord{};
    // Each case makes a single change to a fresh call prepared with the kind of block named, so a
    // pointer that RecordAsGiven failed to compare would show up under its own description.
    struct Case {
        const char *what;
        Block block;
        std::function<void(HostCall &)> change;
    } cases[] = {
        {"the record handle at another record", None, [](HostCall &c) { *c.record() = &otherRecord; }},
        {"the source handle at another slot", None, [](HostCall &c) { c.host().sourceFrame = &otherSlot; }},
        {"the destination handle at another slot", Own, [](HostCall &c) { c.host().destFrame = &otherSlot; }},
        {"the source slot at another frame record", None, [](HostCall &c) { *c.host().sourceFrame = &otherFrame; }},
        {"the destination slot at another frame record", Host, [](HostCall &c) { *c.host().destFrame = &otherFrame; }},
        {"a parameter handle where none was given", None, [](HostCall &c) { c.host().paramHandle = &elsewhereSlot; }},
        {"the given own block's handle dropped", Own, [](HostCall &c) { c.host().paramHandle = nullptr; }},
        {"the given host block's handle dropped", Host, [](HostCall &c) { c.host().paramHandle = nullptr; }},
        {"another handle for the own block", Own, [](HostCall &c) { c.host().paramHandle = &elsewhereSlot; }},
        {"the own block's handle at other bytes", Own, [](HostCall &c) { *c.givenHandle() = elsewhere; }},
        {"the host block's handle at other bytes", Host, [](HostCall &c) { *c.givenHandle() = elsewhere; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HostCall call(3, 2, 5, 6);
        const std::vector<unsigned char> bytes{1, 2, 3};
        if (c.block == Own)
            call.SetOwnBlock(bytes, 2);
        if (c.block == Host) {
            ASSERT_TRUE(call.SetHostBlock(bytes, 2));
        }
        EXPECT_TRUE(call.RecordAsGiven());
        // What the frame records and the block hold is not the record's wiring.
        call.destFrame().left = 99;
        if (c.block == Own)
            call.ownBlock()[0] = 42;
        EXPECT_TRUE(call.RecordAsGiven());
        // Saved before the change, because some cases redirect the given handle itself; it is null
        // when the case has no block.
        unsigned char *bytesAt = call.givenHandle() ? *call.givenHandle() : nullptr;
        c.change(call);
        EXPECT_FALSE(call.RecordAsGiven());
        if (call.givenHandle())
            *call.givenHandle() = bytesAt;  // so that the host block goes back whole
    }
    // A moved call keeps its wiring.
    HostCall first(2, 2);
    first.SetOwnBlock(std::vector<unsigned char>{7});
    HostCall moved(std::move(first));
    EXPECT_TRUE(moved.RecordAsGiven());
}

TEST_F(HostCallTest, CallOverTheCallersPixelsPointsItsFramesAtThem)
{
    // The pixel pointers are null here, so the size has to be refused before they matter.
    EXPECT_THROW(HostCall::OverPixels(-1, 2, nullptr, nullptr), std::invalid_argument);
    EXPECT_THROW(HostCall::OverPixels(2, -1, nullptr, nullptr), std::invalid_argument);
    // The frames inside larger buffers, as between guard pixels.
    std::vector<uint32_t> src(20, 0xEEu), dst(20, 0xDDu);
    for (uint32_t i = 0; i < 6; ++i)
        src[7 + i] = i;
    // Six pixels starting at index 7 of 20 leave 7 guard pixels on either side. The frame at (4,
    // -2) ends at right 4 + 3 = 7 and bottom -2 + 2 = 0.
    HostCall call = HostCall::OverPixels(3, 2, src.data() + 7, dst.data() + 7, 4, -2);
    HostRecord **record = call.record();
    const FrameDesc &s = **(*record)->sourceFrame, &d = **(*record)->destFrame;
    EXPECT_EQ(s.pixels, src.data() + 7);
    EXPECT_EQ(d.pixels, dst.data() + 7);
    for (const FrameDesc *f : {&s, &d}) {
        EXPECT_EQ(f->left, 4);
        EXPECT_EQ(f->top, -2);
        EXPECT_EQ(f->right, 7);
        EXPECT_EQ(f->bottom, 0);
    }
    EXPECT_TRUE(call.source().empty());
    EXPECT_TRUE(call.dest().empty());
    // Six is the right count for 3 x 2, so the refusal is about the pixels belonging to the
    // caller, and the frame must still point at them afterwards.
    EXPECT_THROW(call.SetSource(std::vector<uint32_t>(6)), std::logic_error);
    EXPECT_EQ(s.pixels, src.data() + 7);
    EXPECT_TRUE(call.RecordAsGiven());
    // What a plug-in writes through the record lands in the caller's buffer, nowhere else.
    const FrameView view = ViewOf(record);
    // The last pixel, (2, 1), holds 5 and lands as 105 at index 7 + 1 * 3 + 2 = 12 of the
    // destination.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            view.dst.At(x, y) = view.src.At(x, y) + 100;
    // Comparing the whole buffer also catches a write into the guards.
    EXPECT_EQ(dst, (std::vector<uint32_t>{0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 100,  101,  102,
                                          103,  104,  105,  0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD}));
    // And the call keeps pointing at them when moved.
    HostCall moved(std::move(call));
    EXPECT_EQ(moved.destFrame().pixels, dst.data() + 7);
    EXPECT_TRUE(moved.RecordAsGiven());
}

}  // namespace
