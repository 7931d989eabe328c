// The execute cases that both builds run (execute.txt, large.txt): reading a table, the source picture
// each case starts from, and one render through a plug-in's xFilter on a HostCall. Plain C++
// shared by the Linux case writer and the Windows test host.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "host/hostcall/hostcall.h"
#include "abi/hostrecords.h"

namespace cases {

struct ExecuteCase {
    std::string table;  // the table's name: its file name without folder and extension
    int line = 0;
    std::string plugin;
    int32_t width = 0, height = 0;
    int32_t left = 0, top = 0;
    bool defaults = true;
    std::vector<unsigned char> params;

    // The output file's name: the table, the line number and the plug-in,
    // "execute-case012-bodrin.raw".
    std::string FileName() const
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, "-case%03d-", line);
        return table + buf + plugin + ".raw";
    }
    std::string Describe() const
    {
        std::ostringstream s;
        s << table << " line " << line << " (" << plugin << " " << width << "x" << height << ")";
        return s.str();
    }
};

// "tests/cases/large.txt" -> "large".
inline std::string TableName(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

inline bool ParseCases(const std::string &text, const std::string &table, std::vector<ExecuteCase> &out, std::string &error)
{
    out.clear();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::istringstream words(line);
        ExecuteCase c;
        c.table = table;
        c.line = number;
        std::string params, extra;
        if (!(words >> c.plugin >> c.width >> c.height >> params) || c.width <= 0 || c.height <= 0 || c.width > 4096 ||
            c.height > 4096) {
            error = "line " + std::to_string(number) + ": expected PLUGIN WIDTH HEIGHT PARAMS [LEFT TOP]";
            return false;
        }
        if (words >> c.left) {
            if (!(words >> c.top)) {
                error = "line " + std::to_string(number) + ": LEFT without TOP";
                return false;
            }
        }
        if (words >> extra) {
            error = "line " + std::to_string(number) + ": unexpected '" + extra + "'";
            return false;
        }
        if (params != "defaults") {
            c.defaults = false;
            std::istringstream bytes(params);
            std::string b;
            while (std::getline(bytes, b, ',')) {
                char *end = nullptr;
                const long v = std::strtol(b.c_str(), &end, 10);
                if (b.empty() || *end != 0 || v < 0 || v > 255) {
                    error = "line " + std::to_string(number) + ": parameter '" + b + "' is not a byte";
                    return false;
                }
                c.params.push_back(static_cast<unsigned char>(v));
            }
        }
        out.push_back(c);
    }
    return true;
}

// The source picture of a case: pixels from a xorshift sequence seeded by the line number,
// all four bytes of each pixel varied.
inline std::vector<uint32_t> SourcePicture(const ExecuteCase &c)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
    uint32_t state = 0x9E3779B9u ^ static_cast<uint32_t>(c.line) * 0x85EBCA6Bu;
    for (uint32_t &p : pixels) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        p = state;
    }
    return pixels;
}

using XFilterFunction = int32_t (*)(int32_t selector, HostRecord **record);

// Bytes after a case's parameter block that the plug-in must leave as they are.
constexpr size_t kSpareBlockBytes = 8;
constexpr unsigned char kSpareBlockFill = 0x5A;

// A call over a case's frames as the host sets one up: the case's bounds, its source picture,
// a destination all 0xA5A5A5A5 and, unless the case runs on the defaults, its parameters and
// the spare bytes after them.
inline HostCall CaseCall(const ExecuteCase &c)
{
    HostCall call(c.width, c.height, c.left, c.top);
    call.SetSource(SourcePicture(c));
    std::fill(call.dest().begin(), call.dest().end(), 0xA5A5A5A5u);
    const uint32_t sourceData[3] = {1, 2, 3}, destData[3] = {4, 5, 6};
    std::copy(sourceData, sourceData + 3, call.sourceFrame().hostData);
    std::copy(destData, destData + 3, call.destFrame().hostData);
    if (!c.defaults)
        call.SetOwnBlock(c.params, kSpareBlockBytes, kSpareBlockFill);
    return call;
}

struct Rendered {
    int32_t result = 0;
    std::vector<uint32_t> pixels;
    bool blockUntouched = true;   // the parameter block (and the bytes after it) and the source as given
    bool recordUntouched = true;  // the record's handles as given
};

// Renders one case through xFilter with the execute selector, as the host would call it.
inline Rendered RunCase(XFilterFunction xFilter, const ExecuteCase &c)
{
    HostCall call = CaseCall(c);
    const std::vector<uint32_t> sourceCopy = call.source();
    const std::vector<unsigned char> blockCopy = call.ownBlock();
    Rendered r;
    r.result = xFilter(SelectorExecute, call.record());
    r.blockUntouched = call.ownBlock() == blockCopy && call.source() == sourceCopy;
    r.recordUntouched = call.RecordAsGiven();
    r.pixels = call.dest();
    return r;
}

inline std::vector<unsigned char> PixelBytes(const std::vector<uint32_t> &pixels)
{
    std::vector<unsigned char> bytes;
    bytes.reserve(pixels.size() * 4);
    for (uint32_t p : pixels) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<unsigned char>(p >> (8 * i)));
    }
    return bytes;
}

}  // namespace cases
