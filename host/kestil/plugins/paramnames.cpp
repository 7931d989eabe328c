/*
 * Turns a plug-in's parameter bytes into readable lines and turns NAME=VALUE text back into bytes.
 * Both directions read the same EffectTable, so the labels, minimums and method names that are
 * printed are the ones the parser accepts and quotes in its errors. The helpers fold and trim
 * names and build the range and method texts; no state is kept between calls.
 */
#include "host/kestil/plugins/paramnames.h"

#include <cctype>

#include "host/kestil/common/toolerror.h"

namespace {

// A name as it is compared: lower case, without spaces.
std::string Folded(const std::string &s)
{
    // The loop takes characters as unsigned char because std::tolower is undefined for negative
    // values, which plain char can hold.
    std::string out;
    for (unsigned char c : s)
        if (c != ' ')
            out += static_cast<char>(std::tolower(c));
    return out;
}

std::string Trimmed(const std::string &s)
{
    const size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    // For " a b " the first non-space is at 1 and the last at 3, so 3 - 1 + 1 = 3 characters are
    // kept: inner spaces stay.
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string MethodList(const EffectTable &e)
{
    std::string list;
    for (int m = 0; m < e.methodCount; ++m)
        list += std::string(m ? ", " : "") + e.methods[m].name;
    return list;
}

std::string ValueText(const EffectTable &e, int byte, uint8_t value)
{
    // With a method Emboss of value 0, the method byte 0 reads "0 (Emboss)"; a value that no
    // method has stays a bare number.
    std::string text = std::to_string(value);
    if (byte == e.methodByte)
        for (int m = 0; m < e.methodCount; ++m)
            if (e.methods[m].value == value)
                text += std::string(" (") + e.methods[m].name + ")";
    return text;
}

// "10-255" for a slider byte, "Emboss=0 RayBall=1 Bump=2" for the method byte.
std::string RangeText(const EffectTable &e, int byte)
{
    if (byte != e.methodByte)
        return std::to_string(e.params[byte].minimum) + "-255";
    std::string text;
    for (int m = 0; m < e.methodCount; ++m)
        text += std::string(m ? " " : "") + e.methods[m].name + "=" + std::to_string(e.methods[m].value);
    return text;
}

}  // namespace

std::string DescribeMeaning(const ParamInfo &p) { return std::string(p.meaning) + "; unit: " + p.unit; }

std::vector<std::string> DescribeParams(const EffectTable &e)
{
    std::vector<std::string> lines;
    for (int i = 0; i < e.bytesUsed; ++i) {
        const ParamInfo &p = e.params[i];
        std::string line = std::string("\"") + p.label + "\" " + RangeText(e, i);
        line += ", effect default " + ValueText(e, i, p.effectDefault) + ", dialog default " +
                ValueText(e, i, p.dialogDefault);
        lines.push_back(line);
    }
    return lines;
}

std::vector<unsigned char> ParseNamedParams(const std::string &what, const EffectTable &e, const std::string &text,
                                            std::vector<bool> *named)
{
    // Starts from the effect's defaults, not the dialog's, cut to the bytes in use; entries then
    // overwrite single bytes.
    std::vector<unsigned char> bytes(e.effectDefaults.begin(), e.effectDefaults.begin() + e.bytesUsed);
    std::vector<bool> given(bytes.size(), false);
    auto validNames = [&] {
        std::string list;
        for (int i = 0; i < e.bytesUsed; ++i)
            list += std::string(i ? ", " : "") + "\"" + e.params[i].label + "\"";
        return list;
    };
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // An empty text, or a comma at the end, gives an empty last entry, which has no '=' and is
        // refused below. After such a comma, start equals the text's length, which substr still
        // allows.
        const std::string entry = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t eq = entry.find('=');
        if (eq == std::string::npos || Trimmed(entry.substr(0, eq)).empty())
            throw ToolError(what + ": '" + entry + "' is not NAME=VALUE (such as Size=180)");
        // Only the first '=' splits the entry, so a further one becomes part of the value and
        // fails as a number.
        const std::string name = Trimmed(entry.substr(0, eq)), value = Trimmed(entry.substr(eq + 1));
        int index = -1;
        for (int i = 0; i < e.bytesUsed; ++i)
            if (Folded(e.params[i].label) == Folded(name))
                index = i;
        if (index < 0)
            throw ToolError(what + ": " + e.name + " has no parameter '" + name + "'; its parameters are " +
                            validNames());
        // Checked by index rather than by spelling, so "Size=20,size=30" counts as the same byte
        // named twice.
        if (given[index])
            throw ToolError(what + ": \"" + e.params[index].label + "\" is given twice");
        given[index] = true;
        int number = -1;
        // At most three digits reach std::stoi, so it cannot overflow. A sign, an inner space or a
        // fourth digit ("0180") leaves number at -1.
        if (!value.empty() && value.size() <= 3 && value.find_first_not_of("0123456789") == std::string::npos)
            number = std::stoi(value);
        // Runs after the number is read, so a method's name takes precedence over a numeric
        // reading of the same text.
        if (index == e.methodByte)
            for (int m = 0; m < e.methodCount; ++m)
                if (Folded(e.methods[m].name) == Folded(value))
                    number = e.methods[m].value;
        // One test covers both failures: -1 for text that could not be read, and 256 to 999 for
        // numbers too big for a byte.
        if (number < 0 || number > 255)
            throw ToolError(what + ": \"" + e.params[index].label + "\" = '" + value + "' is not a number from 0 to 255" +
                            (index == e.methodByte ? " nor a method (" + MethodList(e) + ")" : std::string()));
        // The dialog's slider goes no lower than its minimum ("Size" starts at 10).
        if (number < e.params[index].minimum)
            throw ToolError(what + ": \"" + e.params[index].label + "\" = '" + value + "' is below its range " +
                            RangeText(e, index));
        bytes[index] = static_cast<unsigned char>(number);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Set only once the whole text is accepted; when a ToolError is thrown, the caller's vector is
    // left as it was.
    if (named)
        *named = given;
    return bytes;
}
