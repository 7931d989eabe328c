// Fuzzes every plug-in of the family through its xFilter, loaded from bin/ as the host loads
// it; one that is missing or does not load stops the fuzzer at start-up.
//
// Each input picks a plug-in, a frame size, bound origins, a selector, parameter bytes or a
// null handle, and the source pixels. The call is a HostCall, whose every record, frame and
// block sits in an allocation of exactly its own size, so the sanitizers catch any read or
// write past one; after the call the source, the parameter block, the call record and both
// frame records must be unchanged, and a selector other than execute must leave the
// destination unchanged as well.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/effects.h"
#include "host/hostcall/hostcall.h"
#include "abi/hostrecords.h"

namespace {

using XFilterFn = int32_t (*)(int32_t, HostRecord **);

// One plug-in of the family, loaded: its effect's table says how many bytes it reads from a
// parameter block.
struct Effect {
    const EffectTable *table;
    XFilterFn xFilter;
};

std::vector<Effect> effects;  // in the order of kAllEffects

[[noreturn]] void Fail(const Effect &e, const char *what)
{
    std::fprintf(stderr, "kestil_fuzz: %s: %s\n", e.table->name, what);
    std::abort();
}

std::string OwnDirectory()
{
    std::vector<char> path(4096);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return ".";
    std::string self(path.data(), static_cast<size_t>(n));
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

// Reads the input front to back; past its end every byte reads as 0.
struct Input {
    const uint8_t *data;
    size_t size;
    size_t at = 0;

    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint32_t Word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(Byte()) << (8 * i);
        return v;
    }
};

// An origin for a side of `size` pixels whose far edge still fits in 32 bits.
int32_t Origin(uint32_t raw, int32_t size)
{
    const int32_t v = static_cast<int32_t>(raw);
    return v > INT32_MAX - size ? INT32_MAX - size : v;
}

bool SameDesc(const FrameDesc &a, const FrameDesc &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom &&
           std::memcmp(a.hostData, b.hostData, sizeof a.hostData) == 0 && a.pixels == b.pixels;
}

}  // namespace

// Every plug-in of the family must be beside the fuzzer and load.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string dir = OwnDirectory();
    bool failed = false;
    for (const EffectTable *table : kAllEffects) {
        const std::string path = dir + "/" + table->name + ".prm";
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "kestil_fuzz: %s: cannot load: %s\n", path.c_str(), dlerror());
            failed = true;
            continue;
        }
        const auto xFilter = reinterpret_cast<XFilterFn>(dlsym(handle, "xFilter"));
        if (!xFilter) {
            std::fprintf(stderr, "kestil_fuzz: %s: no xFilter export: %s\n", path.c_str(), dlerror());
            failed = true;
            continue;
        }
        effects.push_back(Effect{table, xFilter});
    }
    if (failed)
        std::abort();
    std::fprintf(stderr, "kestil_fuzz: fuzzing");
    for (const Effect &e : effects)
        std::fprintf(stderr, " %s", e.table->name);
    std::fprintf(stderr, "\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    const Effect &e = effects[in.Byte() % effects.size()];
    const size_t paramBytes = static_cast<size_t>(e.table->bytesUsed);

    // Flags: bit 0 a null parameter handle, bit 1 a selector other than execute,
    // bits 2 to 4 all set a long thin frame (one side 257 to 16384, the other 1 to 32), bit 5
    // which side is the long one.
    const uint8_t flags = in.Byte();
    const bool nullHandle = flags & 1;
    const bool otherSelector = flags & 2;
    int32_t w, h;
    if ((flags & 0x1C) == 0x1C) {
        const int32_t large = 257 + static_cast<int32_t>((in.Byte() | in.Byte() << 8) % 16128);
        // Beyond 1024 the other side stays at 1 to 4, so that such frames cost the fuzzer
        // about what the shorter ones do.
        const int32_t small = 1 + in.Byte() % (large > 1024 ? 4 : 32);
        w = (flags & 0x20) ? large : small;
        h = (flags & 0x20) ? small : large;
    } else {
        w = 1 + in.Byte();
        h = 1 + in.Byte();
    }
    const int32_t left = Origin(in.Word(), w);
    const int32_t top = Origin(in.Word(), h);

    // Only the low 16 bits of the selector count; the high ones are noise.
    const uint32_t high = static_cast<uint32_t>(in.Byte() | in.Byte() << 8) << 16;
    uint32_t low = 0;
    if (otherSelector) {
        low = static_cast<uint32_t>(in.Byte() | in.Byte() << 8);
        if (low == SelectorExecute || low == SelectorSetup)
            low = 2;
    }
    const int32_t selector = static_cast<int32_t>(high | low);

    const size_t frameBytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    HostCall call(w, h, left, top);
    std::vector<unsigned char> params(paramBytes);
    for (unsigned char &b : params)
        b = in.Byte();
    // A lens flattened onto its centre row ("Proportion" 0) rewrites that row once a ring, all
    // within the frame, so it costs the square of the width however few rows there are (18 s
    // at 16384 wide): on a long side beyond 1024 it is fuzzed one step off, at 1.
    if (std::max(w, h) > 1024) {
        for (int i = 0; i < e.table->bytesUsed; ++i)
            if (std::strcmp(e.table->params[i].label, "Proportion") == 0 && params[i] == 0)
                params[i] = 1;
    }
    if (!nullHandle)
        call.SetOwnBlock(params);

    // Source pixels: the rest of the input, repeated; a pattern when nothing is left.
    unsigned char *sb = reinterpret_cast<unsigned char *>(call.source().data());
    const size_t rest = in.at < size ? size - in.at : 0;
    uint32_t seed = 0x9E3779B9u ^ static_cast<uint32_t>(w * 31 + h);
    if (rest) {
        // The rest once, then the filled part copied on after itself, doubling each time.
        size_t filled = std::min(rest, frameBytes);
        std::memcpy(sb, data + in.at, filled);
        while (filled < frameBytes) {
            const size_t more = std::min(filled, frameBytes - filled);
            std::memcpy(sb + filled, sb, more);
            filled += more;
        }
    } else {
        for (size_t i = 0; i < frameBytes; ++i) {
            seed = seed * 1664525u + 1013904223u;
            sb[i] = static_cast<unsigned char>(seed >> 24);
        }
    }
    std::fill(call.dest().begin(), call.dest().end(), 0xA5A5A5A5u);

    // The frame records. The source frame's own bounds are noise: only the destination's count.
    FrameDesc &srcDesc = call.sourceFrame(), &dstDesc = call.destFrame();
    srcDesc.left = static_cast<int32_t>(seed);
    srcDesc.top = -h;
    srcDesc.right = w / 2;
    srcDesc.bottom = INT32_MIN;
    const uint32_t srcData[3] = {0x51, 0x52, 0x53}, dstData[3] = {0xD1, 0xD2, 0xD3};
    std::memcpy(srcDesc.hostData, srcData, sizeof srcData);
    std::memcpy(dstDesc.hostData, dstData, sizeof dstData);

    // What must come out of the call unchanged.
    const std::vector<uint32_t> srcBefore = call.source();
    const FrameDesc srcDescBefore = srcDesc, dstDescBefore = dstDesc;

    if (e.xFilter(selector, call.record()) != 0)
        Fail(e, "xFilter returned other than 0");

    if (call.source() != srcBefore)
        Fail(e, "the source frame was written");
    if (!nullHandle && call.ownBlock() != params)
        Fail(e, "the parameter block was written");
    if (!call.RecordAsGiven())
        Fail(e, "the call record was written");
    if (!SameDesc(srcDesc, srcDescBefore) || !SameDesc(dstDesc, dstDescBefore))
        Fail(e, "a frame record was written");
    if (otherSelector) {
        for (uint32_t p : call.dest())
            if (p != 0xA5A5A5A5u)
                Fail(e, "a selector other than execute wrote the destination");
    }
    return 0;
}
