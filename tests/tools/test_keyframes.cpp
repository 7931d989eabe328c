// Keyframe files: the bytes of each frame between keyframes, and one message naming the line
// for each kind of bad file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/kestil/clips/keyframes.h"
#include "host/kestil/common/toolerror.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(Keyframes, FramesBetweenKeyframesGoLinearlyRoundedHalfUpAndHoldOutside)
{
    const KeyframeTrack track = KeyframeTrack::Parse("// a lens moving\n\n#2 0,255,10\n  #6 10,0,11  \n", "k.txt", 3);
    ASSERT_TRUE(track.byFrame());
    struct Case {
        int64_t frame;
        Bytes bytes;
    } cases[] = {
        {0, {0, 255, 10}},    {2, {0, 255, 10}},   {3, {3, 191, 10}},  // 2.5 → 3, 191.25 → 191, 10.25 → 10
        {4, {5, 128, 11}},    {5, {8, 64, 11}},    {6, {10, 0, 11}},   // 127.5 → 128, 7.5 → 8, 63.75 → 64
        {100, {10, 0, 11}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(track.At(c.frame, 0, 1), c.bytes) << "frame " << c.frame;
}

TEST(Keyframes, TimesInSecondsMeetFrameTimesExactly)
{
    const KeyframeTrack track = KeyframeTrack::Parse("0.5s 100\n1.5 200\n", "k.txt", 1);
    ASSERT_FALSE(track.byFrame());
    // Frame times as a time base gives them: 1/3 s steps, 1/1000 s ticks.
    EXPECT_EQ(track.At(0, 1, 3), Bytes{100});
    EXPECT_EQ(track.At(0, 1, 1), Bytes{150});        // halfway
    EXPECT_EQ(track.At(0, 2, 3), Bytes{117});        // 116.67
    EXPECT_EQ(track.At(0, 1005, 1000), Bytes{151});  // 150.5 rounds up
    EXPECT_EQ(track.At(0, 1004, 1000), Bytes{150});  // 150.4
    EXPECT_EQ(track.At(0, 3, 1), Bytes{200});
    // Going down rounds half up too: 150.5 → 151 (not 150).
    const KeyframeTrack down = KeyframeTrack::Parse("0 200\n1s 100\n", "k.txt", 1);
    EXPECT_EQ(down.At(0, 495, 1000), Bytes{151});
}

TEST(Keyframes, BadFilesNameTheLineAndWhatIsWrong)
{
    struct Case {
        const char *text;
        std::string message;
    } cases[] = {
        {"#0 1,2\nbogus\n", "k.txt:2: 'bogus' is not TIME b0,b1,..."},
        {"1.5x 1,2\n", "k.txt:1: '1.5x' is not a time (1.5s, 1.5 or a frame number #25)"},
        {"#x 1,2\n", "k.txt:1: '#x' is not a frame number (#0, #25, ...)"},
        {"1s 1,2\n\n0.5s 3,4\n", "k.txt:3: time 0.5s is not after line 1's 1s; keyframes go in order of time"},
        {"#4 1,2\n#4 1,2\n", "k.txt:2: time #4 is not after line 1's #4; keyframes go in order of time"},
        {"#0 1,2,3\n", "k.txt:1: 3 parameter bytes given, the plug-in takes 2"},
        {"#0 1,256\n", "k.txt:1: '256' is not a byte value from 0 to 255"},
        {"#0 1,,2\n", "k.txt:1: '' is not a byte value from 0 to 255"},
        {"#0 1,2\n1s 1,2\n", "k.txt:2: mixes frame numbers and times; one file uses one kind"},
        {"// nothing\n\n", "k.txt: no keyframes (lines of TIME b0,b1,...)"},
    };
    for (const Case &c : cases) {
        try {
            KeyframeTrack::Parse(c.text, "k.txt", 2);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ToolError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    EXPECT_THROW(KeyframeTrack::Read("/nonexistent/k.txt", 2), ToolError);
}

TEST(Keyframes, SecondsAreReadExactly)
{
    struct Case {
        const char *text;
        bool ok;
        int64_t ns;
    } cases[] = {
        {"1.5s", true, 1500000000}, {"1.5", true, 1500000000}, {"0.000000001", true, 1}, {"12", true, 12000000000},
        {".5", true, 500000000},    {"5.", false, 0},          {"-1", false, 0},         {"1e3", false, 0},
        {"s", false, 0},            {"0.0000000001", false, 0},
    };
    for (const Case &c : cases) {
        int64_t ns = -1;
        EXPECT_EQ(ParseSeconds(c.text, ns), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ns, c.ns) << c.text;
        }
    }
}

}  // namespace
