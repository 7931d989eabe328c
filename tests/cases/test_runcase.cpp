// One execute case through an xFilter: the call it is given, and that every way of touching
// what the host lends is reported.
#include <gtest/gtest.h>

#include <vector>

#include "tests/cases/cases.h"

namespace {

// A 5 by 4 frame whose top is negative, so its bounds run from 10 to 15 and from -3 to 1, across
// zero. The line number also seeds the source picture.
cases::ExecuteCase Case(bool defaults)
{
    cases::ExecuteCase c;
    c.table = "unit";
    c.line = 3;
    c.plugin = "bodrin";
    c.width = 5;
    c.height = 4;
    c.left = 10;
    c.top = -3;
    c.defaults = defaults;
    if (!defaults)
        c.params = {9, 8, 7};
    return c;
}

TEST(RunCase, GivesTheCaseItsFramesAndBlock)
{
    for (bool defaults : {true, false}) {
        SCOPED_TRACE(defaults ? "defaults" : "a block");
        const cases::ExecuteCase c = Case(defaults);
        HostCall call = cases::CaseCall(c);
        const FrameDesc &src = **call.host().sourceFrame, &dst = **call.host().destFrame;
        for (const FrameDesc *f : {&src, &dst}) {
            EXPECT_EQ(f->left, 10);
            EXPECT_EQ(f->top, -3);
            EXPECT_EQ(f->right, 15);
            EXPECT_EQ(f->bottom, 1);
        }
        EXPECT_EQ(call.source(), cases::SourcePicture(c));
        EXPECT_EQ(call.dest(), std::vector<uint32_t>(20, 0xA5A5A5A5u));
        if (defaults) {
            EXPECT_EQ(call.host().paramHandle, nullptr);
        } else {
            ASSERT_NE(call.host().paramHandle, nullptr);
            // Three parameter bytes and eight spare ones, 11 in all.
            EXPECT_EQ(call.CurrentBlock().size(), 3 + cases::kSpareBlockBytes);
            // Reads one byte past the parameters, to see that the spare bytes start directly after
            // them.
            EXPECT_EQ(std::vector<unsigned char>(*call.host().paramHandle, *call.host().paramHandle + 4),
                      (std::vector<unsigned char>{9, 8, 7, cases::kSpareBlockFill}));
        }
    }
}

unsigned char elsewhere[16];
// Fault 4 points the record at this slot, while fault 5 leaves the record's handle alone and
// changes the pointer it leads to.
unsigned char *elsewhereSlot = elsewhere;

// Copies the source to the destination and then does one thing it must not.
template <int fault>
int32_t Filter(int32_t, HostRecord **record)
{
    HostRecord &r = **record;
    const FrameDesc &src = **r.sourceFrame, &dst = **r.destFrame;
    const size_t n = static_cast<size_t>(dst.right - dst.left) * static_cast<size_t>(dst.bottom - dst.top);
    // The lowest bit is flipped on the way, so an output equal to the source would not pass for a
    // rendered one.
    for (size_t i = 0; i < n; ++i)
        static_cast<uint32_t *>(dst.pixels)[i] = static_cast<const uint32_t *>(src.pixels)[i] ^ 1u;
    switch (fault) {
    case 1:
        (*r.paramHandle)[0] ^= 1;
        break;  // a parameter byte
    // Index 3 + 8 - 1 = 10, the very last spare byte, so a check that stopped short of the end
    // would miss it.
    case 2:
        (*r.paramHandle)[3 + cases::kSpareBlockBytes - 1] ^= 1;
        break;  // a spare byte
    case 3:
        // Changed after the loop has read it, so the destination still holds the expected pixels
        // and only the source check can report it.
        static_cast<uint32_t *>(src.pixels)[n - 1] ^= 1;
        break;  // the source
    case 4:
        r.paramHandle = &elsewhereSlot;
        break;
    case 5:
        *r.paramHandle = elsewhere;
        break;
    case 6:
        r.paramHandle = nullptr;
        break;
    // Overwrites the slot that the destination handle leads to, not the handle itself, so the
    // record then names the source frame twice.
    case 7:
        *r.destFrame = *r.sourceFrame;
        break;
    }
    return fault == 8 ? 1 : 0;
}

TEST(RunCase, ReportsEveryChangeToWhatTheHostLends)
{
    // `block` and `record` are the expected values of the two untouched flags, so false means the
    // change must be reported. Each fault clears at most one of them, which shows that the two
    // checks do not stand in for each other.
    const struct {
        const char *what;
        cases::XFilterFunction xFilter;
        bool block, record;
        int32_t result;
    } rows[] = {
        {"nothing", Filter<0>, true, true, 0},
        {"a parameter byte", Filter<1>, false, true, 0},
        {"a byte after the block", Filter<2>, false, true, 0},
        {"a source pixel", Filter<3>, false, true, 0},
        {"another parameter handle", Filter<4>, true, false, 0},
        {"the handle at other bytes", Filter<5>, true, false, 0},
        {"the handle dropped", Filter<6>, true, false, 0},
        {"the destination slot", Filter<7>, true, false, 0},
        {"a result", Filter<8>, true, true, 1},
    };
    // Needs a block of its own: on the defaults the parameter handle is null, and faults 1, 2 and
    // 5 write through it.
    const cases::ExecuteCase c = Case(false);
    std::vector<uint32_t> expected = cases::SourcePicture(c);
    for (uint32_t &p : expected)
        p ^= 1u;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        const cases::Rendered r = cases::RunCase(row.xFilter, c);
        EXPECT_EQ(r.blockUntouched, row.block);
        EXPECT_EQ(r.recordUntouched, row.record);
        EXPECT_EQ(r.result, row.result);
        // The pixels are compared for the block and source faults too, since those come after the
        // whole destination is written.
        if (row.record) {
            EXPECT_EQ(r.pixels, expected);
        }
    }
}

}  // namespace
