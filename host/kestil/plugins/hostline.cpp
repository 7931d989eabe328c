/*
 * Spells a parameter block as the filter text of one of three frei0r hosts. FilterArguments picks
 * the host's syntax and walks the bytes in order, ValueText turns each into a number, and
 * PropertyName makes the names GStreamer needs.
 */
#include "host/kestil/plugins/hostline.h"

#include <cctype>
#include <cstdio>

#include "host/kestil/common/toolerror.h"

namespace {

// The filter's double for byte `index` = `b`, in as few digits as hold it.
std::string ValueText(const EffectTable &e, int index, unsigned char b)
{
    // The method's position in the table decides the text, not the byte's value: first 0, second
    // 0.5, third 1.
    if (index == e.methodByte) {
        for (int m = 0; m < e.methodCount; ++m)
            if (e.methods[m].value == b)
                return m == 0 ? "0" : m == 1 ? "0.5" : "1";
        throw ToolError(std::string("byte ") + std::to_string(index) + " (\"" + e.params[index].label + "\") is " +
                        std::to_string(b) + ", no method; the frei0r filter takes only its methods");
    }
    // Handled apart because trimming "0.000000" or "1.000000" below would leave a bare trailing
    // point.
    if (b == 0 || b == 255)
        return b ? "1" : "0";
    char text[32];
    // 77 gives 0.301961 and 51 gives 0.200000, trimmed to 0.2. Six decimals are off by at most
    // 0.0000005, or about 0.00013 of a byte step, so rounding finds the byte again.
    std::snprintf(text, sizeof text, "%.6f", b / 255.0);
    std::string s = text;
    while (s.back() == '0')
        s.pop_back();
    return s;
}

// GStreamer's property name for a parameter: lower case, anything else as '-'.
std::string PropertyName(const char *label)
{
    std::string name;
    for (const char *c = label; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? static_cast<char>(std::tolower(*c)) : '-';
    return name;
}

}  // namespace

// `bytes` must hold at least e.bytesUsed entries; the length is not checked here.
std::string FilterArguments(const EffectTable &e, const std::vector<unsigned char> &bytes, const std::string &host)
{
    const std::string filter = std::string("kestil_") + e.name;
    std::string words;
    if (host == "ffmpeg") {
        words = "frei0r=" + filter;
        // ffmpeg takes the values by position, a colon before the first and bars between the rest,
        // so none may be left out. melt names them by index and GStreamer by property.
        for (int i = 0; i < e.bytesUsed; ++i)
            words += (i ? "|" : ":") + ValueText(e, i, bytes[i]);
    } else if (host == "melt") {
        words = "-filter frei0r." + filter;
        for (int i = 0; i < e.bytesUsed; ++i)
            words += " " + std::to_string(i) + "=" + ValueText(e, i, bytes[i]);
    } else if (host == "gstreamer") {
        words = "frei0r-filter-kestil-" + PropertyName(e.name);
        for (int i = 0; i < e.bytesUsed; ++i)
            words += " " + PropertyName(e.params[i].label) + "=" + ValueText(e, i, bytes[i]);
    } else {
        throw ToolError("--as: '" + host + "' is none of ffmpeg, melt, gstreamer");
    }
    return words;
}
