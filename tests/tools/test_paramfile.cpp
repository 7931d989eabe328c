// Parameter lists and files read as a person wrote them, and what the messages quote of them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/kestil/common/echo.h"
#include "host/kestil/plugins/paramfile.h"
#include "host/kestil/common/toolerror.h"

namespace {

// Turns the outcome into text, so that one comparison covers both message and success. Only
// ToolError is caught; any other exception goes on up and fails the test.
std::string Message(const std::function<void()> &f)
{
    try {
        f();
    } catch (const ToolError &e) {
        return e.what();
    }
    return "(no error)";
}

TEST(EchoText, ControlsEscapedLongTextCutUtf8Kept)
{
    const std::string sixty(60, 'a');
    // The limit is 60 characters, not bytes. With 59 letters and two é, the first é is the
    // sixtieth character and stays whole, although it ends at byte 61; the second gives way to the
    // ellipsis. Exactly 60 characters stay uncut. Bytes that form no valid character are escaped
    // one by one.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"tab\there", "tab\\x09here"},
        {"bell\x07 esc\x1b[31m del\x7f", "bell\\x07 esc\\x1B[31m del\\x7F"},
        {"caf\xc3\xa9 \xe2\x80\xa6", "caf\xc3\xa9 \xe2\x80\xa6"},             // UTF-8 kept
        {"c1 \xc2\x9b control", "c1 \\xC2\\x9B control"},                     // U+009B is a control
        {"bad \xff \xc3( \xed\xa0\x80", "bad \\xFF \\xC3( \\xED\\xA0\\x80"},  // not UTF-8
        {"cut \xe2\x80", "cut \\xE2\\x80"},
        {sixty, sixty},
        {sixty + "b", sixty + "\xe2\x80\xa6"},
        {std::string(59, 'a') + "\xc3\xa9\xc3\xa9", std::string(59, 'a') + "\xc3\xa9\xe2\x80\xa6"},
        {std::string(61440, '9'), std::string(60, '9') + "\xe2\x80\xa6"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(EchoText(in), out) << in.substr(0, 80);
}

TEST(ParamList, LeadingZerosCountAndMessagesQuoteWithCare)
{
    // The value decides, not the number of digits: 0000000255 is ten characters long and still
    // 255. A number too long for any integer type must be refused as too large and must not wrap
    // round into the range.
    const struct {
        std::string text;
        std::vector<unsigned char> bytes;  // when read
        std::string says;                  // when refused
    } cases[] = {
        {"0000000255,007,0,000", {255, 7, 0, 0}, ""},
        {"1, 2 ,3", {1, 2, 3}, ""},
        {"0000000256", {}, "x: 0000000256 is outside 0 to 255"},
        {"00000000001000", {}, "x: 00000000001000 is outside 0 to 255"},
        {"99999999999999999999999", {}, "x: 99999999999999999999999 is outside 0 to 255"},
        {std::string(5000, '7'), {}, "x: " + std::string(60, '7') + "\xe2\x80\xa6 is outside 0 to 255"},
        {"1,\x1b]0;title\x07", {}, "x: '\\x1B]0;title\\x07' is not a number from 0 to 255"},
        {"1," + std::string(5000, 'z'), {}, "x: '" + std::string(60, 'z') + "\xe2\x80\xa6' is not a number"},
    };
    for (const auto &c : cases) {
        if (c.says.empty()) {
            EXPECT_EQ(ParseParamList("x", c.text), c.bytes) << c.text;
        } else {
            // Only the start is compared, because some cases give just the first part of the
            // message.
            EXPECT_EQ(Message([&] { ParseParamList("x", c.text); }).rfind(c.says, 0), 0u)
                << Message([&] { ParseParamList("x", c.text); });
        }
    }
}

TEST(ParamFile, LinesQuotedBackAreEscapedAndCut)
{
    // mkdtemp writes the real name over the X's, so this has to be an array that can be changed
    // and not a pointer to a literal.
    char folder[] = "/tmp/kestil-params-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/p.txt";
    const std::string head = "kestil-params 1\n";
    const struct {
        std::string text;
        std::string says;
    } cases[] = {
        {"kestil-params \x1b[2J\n", ":1: parameter file version '\\x1B[2J' is not 1"},
        {head + "plug\x08in bodrin\n", ":2: expected 'plugin ...', found 'plug\\x08in'"},
        {head + std::string(60000, 'k') + "\n",
         ":2: expected 'plugin ...', found '" + std::string(60, 'k') + "\xe2\x80\xa6'"},
        {head + "plugin bod\x1brin\nbytes 1\n", ""},  // the name is checked against the plug-in later
        {head + "plugin bodrin\nbytes 1,0000000255,\x0b\n", ":3: bytes: '\\x0B' is not a number from 0 to 255"},
    };
    // Every case writes the same file anew, reads it and then checks it against bodrin with one
    // byte. The second step is needed for the case with an escape character in the plug-in's name:
    // reading accepts it, and only the comparison of names complains.
    for (const auto &c : cases) {
        std::ofstream(path, std::ios::binary) << c.text;
        const std::string got = Message([&] {
            const ParamFile file = ReadParamFile(path);
            CheckParamFile(path, file, "bodrin", 1);
        });
        // An empty entry marks the one case refused by the check and not by the reader. That
        // message has no line number, but it must escape the name all the same.
        if (c.says.empty())
            EXPECT_EQ(got, path + ": holds the parameters of bod\\x1Brin, not of bodrin");
        else
            EXPECT_EQ(got, path + c.says);
    }
    // The file goes first, since rmdir removes only an empty folder. The loop uses EXPECT and not
    // ASSERT, so a wrong message does not stop the test before it gets here.
    std::remove(path.c_str());
    rmdir(folder);
}

}  // namespace
