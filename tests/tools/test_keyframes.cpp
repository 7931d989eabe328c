// Keyframe files: the bytes of each frame between keyframes, and one message naming the line
// for each kind of bad file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/effects.h"
#include "host/kestil/clips/keyframes.h"
#include "host/kestil/common/toolerror.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(Keyframes, FramesBetweenKeyframesGoLinearlyRoundedHalfUpAndHoldOutside)
{
    // The text is parsed as given; "k.txt" is the name that messages would use, and 3 is the
    // number of bytes each line must hold. The sample also carries a comment, an empty line and
    // spaces around a keyframe, none of which may disturb the reading.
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
    // This track counts in frames, so the time is the same 0/1 for every case and only the frame
    // number can change the result.
    for (const Case &c : cases)
        EXPECT_EQ(track.At(c.frame, 0, 1), c.bytes) << "frame " << c.frame;
}

// At takes the time as a fraction, numerator and denominator in seconds, because a time such as
// 1/3 s has no exact decimal form. The frame number is always 0 here and must not matter. The
// suffix s is optional: "0.5s" and "1.5" are both seconds.
TEST(Keyframes, TimesInSecondsMeetFrameTimesExactly)
{
    const KeyframeTrack track = KeyframeTrack::Parse("0.5s 100\n1.5 200\n", "k.txt", 1);
    ASSERT_FALSE(track.byFrame());
    // Frame times as a time base gives them: 1/3 s steps, 1/1000 s ticks.
    EXPECT_EQ(track.At(0, 1, 3), Bytes{100});
    EXPECT_EQ(track.At(0, 1, 1), Bytes{150});        // halfway
    // 2/3 s is 1/6 of the way from 0.5 to 1.5, which gives 100 + 16.67.
    EXPECT_EQ(track.At(0, 2, 3), Bytes{117});        // 116.67
    // Lies exactly on the rounding edge: an error downwards, however small, would give 150.
    EXPECT_EQ(track.At(0, 1005, 1000), Bytes{151});  // 150.5 rounds up
    EXPECT_EQ(track.At(0, 1004, 1000), Bytes{150});  // 150.4
    EXPECT_EQ(track.At(0, 3, 1), Bytes{200});
    // Going down rounds half up too: 150.5 → 151 (not 150).
    const KeyframeTrack down = KeyframeTrack::Parse("0 200\n1s 100\n", "k.txt", 1);
    // The value itself is rounded, not the step: a fall of 49.5 rounded to 50 first would give
    // 150.
    EXPECT_EQ(down.At(0, 495, 1000), Bytes{151});
}

// Named keyframes give only the bytes they name: each byte goes through the keyframes that name
// it, and the rest stay at the constant bytes (the effect's defaults, or those set).
TEST(Keyframes, NamedBytesGoThroughTheKeyframesThatNameThem)
{
    const EffectTable &hovane = *FindEffect("hovane");  // By X, By Y, Size, Dioptry, Proportion, Curvatura
    // The cases below write out six bytes and read the defaults at 3, 4 and 5, so another count
    // would make them meaningless.
    ASSERT_EQ(hovane.bytesUsed, 6);
    // By X is named at #0, #4 and #8, Size only at #0 and #10. Size therefore runs straight past
    // the keyframes between: at frame 6 it is 50 + 100 × 6/10 = 110, while By X is halfway from
    // 100 to 200.
    KeyframeTrack track = KeyframeTrack::Parse(
        "#0 By X=0, size=50\n#4 byx=100\n#8 By X=200,By Y=20\n#10 Size=150\n", "k.txt", 6, &hovane);
    // By Y is named once: its value holds throughout.
    const unsigned char d = hovane.effectDefaults[3], p = hovane.effectDefaults[4], c = hovane.effectDefaults[5];
    struct Case {
        int64_t frame;
        Bytes bytes;
    } cases[] = {
        {0, {0, 20, 50, d, p, c}},    {2, {50, 20, 70, d, p, c}},  // Size from #0 to #10: 50 + 100 × 2/10
        {6, {150, 20, 110, d, p, c}}, {8, {200, 20, 130, d, p, c}}, {12, {200, 20, 150, d, p, c}},
    };
    for (const Case &k : cases)
        EXPECT_EQ(track.At(k.frame, 0, 1), k.bytes) << "frame " << k.frame;
    // Set bytes stand where no keyframe names them; a positional line gives every byte.
    track.SetConstantBytes({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(track.At(2, 0, 1), (Bytes{50, 20, 70, 4, 5, 6}));
    const KeyframeTrack mixed = KeyframeTrack::Parse("#0 10,20,30,40,50,60\n#2 Dioptry=60\n", "k.txt", 6, &hovane);
    // Dioptry is halfway from 40 to 60. The other five are given at #0 only and hold from there,
    // although a later keyframe exists.
    EXPECT_EQ(mixed.At(1, 0, 1), (Bytes{10, 20, 30, 50, 50, 60}));

    struct Bad {
        const char *text;
        // Names can be looked up only in an effect's table. With null there is none, so even a
        // label that is right elsewhere is refused, and the message offers the form by position.
        const EffectTable *effect;
        std::string message;
    } bad[] = {
        {"#0 Size=50\n#1 Zoom=3\n", &hovane,
         "k.txt:2: hovane has no parameter 'Zoom'; its parameters are \"By X\", \"By Y\", \"Size\", \"Dioptry\", "
         "\"Proportion\", \"Curvatura\""},
        {"#0 Size=50,size=60\n", &hovane, "k.txt:1: \"Size\" is given twice"},
        {"#0 Size=300\n", &hovane, "k.txt:1: \"Size\" = '300' is not a number from 0 to 255"},
        {"#0 Size=50\n", nullptr,
         "k.txt:1: names bytes, but the plug-in is none of the Kestil plug-ins, so its bytes have no names here; "
         "give them by position (TIME b0,b1,...)"},
    };
    for (const Bad &b : bad) {
        try {
            KeyframeTrack::Parse(b.text, "k.txt", 6, b.effect);
            // Reached only if Parse accepts the text, so a bad file that gets through is reported
            // by its contents.
            ADD_FAILURE() << "accepted: " << b.text;
        } catch (const ToolError &e) {
            EXPECT_EQ(std::string(e.what()), b.message);
        }
    }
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
        {"// nothing\n\n", "k.txt: no keyframes (lines of TIME b0,b1,... or TIME NAME=VALUE,...)"},
    };
    for (const Case &c : cases) {
        try {
            KeyframeTrack::Parse(c.text, "k.txt", 2);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ToolError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // A file that cannot be opened must end in the same kind of error as one with bad contents, so
    // that callers need to catch only one type.
    EXPECT_THROW(KeyframeTrack::Read("/nonexistent/k.txt", 2), ToolError);
}

TEST(Keyframes, SecondsAreReadExactly)
{
    // The result is in whole nanoseconds, so nine decimals are the most that fit. A tenth is
    // refused, not rounded away, which would turn 0.0000000001 into 0. ".5" may leave out the
    // digit before the point, but "5." may not end on it.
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
        // A value that no accepted case expects, so a success that forgot to set the result would
        // be seen. After a refusal the value is not looked at.
        int64_t ns = -1;
        EXPECT_EQ(ParseSeconds(c.text, ns), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ns, c.ns) << c.text;
        }
    }
}

}  // namespace
