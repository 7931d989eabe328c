// Test fixtures: a host call record over two frames whose source pixels hold their own
// index, worked-frame tables, and a loader for the built plug-ins.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "engine/effects.h"
#include "host/hostcall/hostcall.h"
#include "abi/hostrecords.h"
#include "plugin/recordview.h"

// A call record the way the host builds one, over a HostCall: the frames, the handles and a
// parameter block the record owns (held outside the host's record of requests, so that tests
// count only what a plug-in asks the host for). The members name the call's parts.
// Pixel (x, y) of the source holds y × width + x, so every output pixel tells where it came from;
// the destination starts as 0xDEADBEEF.
struct TestRecord {
    HostCall call;
    const int32_t width, height;
    std::vector<uint32_t> &src, &dst;
    std::vector<unsigned char> &block;  // the parameter block (empty without one)
    FrameDesc &srcDesc, &dstDesc;
    HostRecord &rec;

    TestRecord(int32_t w, int32_t h, int32_t left = 0, int32_t top = 0)
        : call(w, h, left, top), width(w), height(h), src(call.source()), dst(call.dest()), block(call.ownBlock()),
          srcDesc(call.sourceFrame()), dstDesc(call.destFrame()), rec(call.host())
    {
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = static_cast<uint32_t>(i);
        std::fill(dst.begin(), dst.end(), 0xDEADBEEFu);
        dstDesc.hostData[0] = 1, dstDesc.hostData[1] = 2, dstDesc.hostData[2] = 3;
        srcDesc.hostData[0] = 4, srcDesc.hostData[1] = 5, srcDesc.hostData[2] = 6;
    }
    TestRecord(const TestRecord &) = delete;
    TestRecord &operator=(const TestRecord &) = delete;

    // Gives the record a parameter block holding `bytes`, followed by `spare` bytes of 0xA5.
    void SetParams(std::initializer_list<unsigned char> bytes, size_t spare = 0)
    {
        call.SetOwnBlock(std::span<const unsigned char>(bytes.begin(), bytes.size()), spare, 0xA5);
    }
    void SetParams(const std::vector<unsigned char> &bytes) { call.SetOwnBlock(bytes); }
    HostRecord **record() { return call.record(); }
    // The handle SetParams gave the record, or null.
    unsigned char **givenHandle() const { return call.givenHandle(); }

    uint32_t At(int32_t x, int32_t y) const { return dst[static_cast<size_t>(y) * width + x]; }
    uint32_t SourceAt(int32_t x, int32_t y) const { return src[static_cast<size_t>(y) * width + x]; }

    // The destination as a worked-frame table: one line per row from the top row (height − 1)
    // down to row 0, each cell "=" when the pixel holds its own source value, else "x,y" of the
    // source pixel it holds.
    std::string Table() const
    {
        std::ostringstream out;
        for (int32_t y = height - 1; y >= 0; --y) {
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t v = At(x, y);
                if (x)
                    out << ' ';
                if (v == SourceAt(x, y))
                    out << '=';
                else if (v < src.size())
                    out << v % width << ',' << v / width;
                else
                    out << '?';
            }
            out << '\n';
        }
        return out.str();
    }
};

// An effect called the way its plug-in's entry point calls it: over the record's frames, with
// the record's block or, when the host holds none, the effect's defaults.
inline void RenderRecord(const EffectTable &effect, HostRecord **record)
{
    effect.render(ViewOf(record), ParamsOf(record, effect.effectDefaults.data()));
}

// The same as a plain function of the record, for tables of effects.
template <const EffectTable &effect>
void RenderWith(HostRecord **record)
{
    RenderRecord(effect, record);
}

// Joins table rows written one string per row, top row first.
inline std::string Rows(std::initializer_list<const char *> rows)
{
    std::string all;
    for (const char *r : rows) {
        all += r;
        all += '\n';
    }
    return all;
}

using XFilterFn = int32_t (*)(int32_t, HostRecord **);

// One built plug-in, loaded from bin/ as the host would load it.
class Plugin {
public:
    explicit Plugin(const std::string &name)
    {
        const std::string path = std::string(KESTIL_BIN_DIR) + "/" + name + ".prm";
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_)
            xFilter_ = reinterpret_cast<XFilterFn>(dlsym(handle_, "xFilter"));
        error_ = handle_ ? "" : dlerror();
    }
    ~Plugin()
    {
        if (handle_)
            dlclose(handle_);
    }
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    bool loaded() const { return xFilter_ != nullptr; }
    const std::string &error() const { return error_; }
    int32_t operator()(int32_t selector, HostRecord **record) const { return xFilter_(selector, record); }

private:
    void *handle_ = nullptr;
    XFilterFn xFilter_ = nullptr;
    std::string error_;
};
