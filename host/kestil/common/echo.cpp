/*
 * Makes text of unknown content printable: one loop walks the bytes, copies printable ASCII and
 * well-formed UTF-8 characters, and writes whatever else as \xNN. The two public text functions
 * share that loop and differ only in the limit they pass. Apart from them, the last function
 * flushes standard output and folds a write error into the exit status.
 */
#include "host/kestil/common/echo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The length of the well-formed UTF-8 sequence at `at` for a character that is not a
// control character, or 0.
size_t Utf8Length(const std::string &s, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = byte(at);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // C0 and C1 are left out: they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        if (lead == 0xC2)
            low = 0xA0;  // U+0080 to U+009F are control characters too
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text, such as E2 80, is malformed too.
    if (s.size() - at < length || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

}  // namespace

namespace {

// `text` escaped, cut after `limit` characters.
std::string Escape(const std::string &text, size_t limit)
{
    std::string out;
    size_t characters = 0, at = 0;
    while (at < text.size()) {
        // Tested only while text remains, so exactly `limit` characters get no ellipsis. An escape
        // counts as one character, though it prints four.
        if (characters == limit)
            return out + "\u2026";
        const unsigned char c = static_cast<unsigned char>(text[at]);
        size_t length = 1;
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c >= 0x80 && (length = Utf8Length(text, at)) != 0) {
            out.append(text, at, length);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            // Utf8Length may have left 0 here, which would stall the loop. Only the bad byte is
            // consumed: E2 41 gives \xE2 and then A.
            length = 1;
        }
        at += length;
        ++characters;
    }
    return out;
}

}  // namespace

std::string EchoText(const std::string &text)
{
    return Escape(text, kEchoCharacters);
}

std::string EscapedText(const std::string &text)
{
    return Escape(text, std::string::npos);
}

int WithStandardOutputFlushed(int status)
{
    // ferror also catches a write that failed earlier, when this flush has nothing left to write.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return status;
    const int error = errno;
    std::fprintf(stderr, "kestil: cannot write to standard output: %s\n", error ? std::strerror(error) : "write error");
    return status == 0 ? 1 : status;
}
