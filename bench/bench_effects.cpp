// Every effect through its plug-in's xFilter, as the host calls it, at three frame sizes and
// three settings each: the defaults, a small lens and a lens larger than the frame (emboss:
// each shading method).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hostrecords.h"

namespace {

using XFilterFn = int32_t (*)(int32_t, HostRecord **);

struct Setting {
    const char *label;
    std::vector<unsigned char> bytes;  // empty: no block, the plug-in's defaults
};

struct PluginSettings {
    const char *name;
    std::vector<Setting> settings;
};

const PluginSettings kPlugins[] = {
    {"vantrel", {{"defaults", {}}, {"small", {127, 127, 12, 200, 127, 100, 100}}, {"large", {127, 127, 255, 255, 127, 100, 100}}}},
    {"sperrow", {{"defaults", {}}, {"small", {127, 127, 12, 200, 100, 100}}, {"large", {127, 127, 255, 255, 100, 255}}}},
    {"bodrin", {{"defaults", {}}, {"small", {127, 127, 6, 200, 127, 10}}, {"large", {127, 127, 255, 255, 127, 10}}}},
    {"thessal", {{"defaults", {}}, {"small", {127, 127, 12, 200, 127, 100, 100}}, {"large", {127, 127, 255, 255, 127, 100, 255}}}},
    {"hovane", {{"defaults", {}}, {"small", {127, 127, 6, 200, 127, 10}}, {"large", {127, 127, 255, 255, 127, 10}}}},
    {"emboss", {{"defaults", {}}, {"rayball", {200, 50, 127, 1}}, {"bump", {200, 50, 127, 2}}}},
};

struct Size {
    int32_t width, height;
};
const Size kSizes[] = {{320, 240}, {1280, 720}, {1920, 1080}};

void RunEffect(benchmark::State &state, XFilterFn xFilter, Size size, std::vector<unsigned char> bytes)
{
    const size_t count = static_cast<size_t>(size.width) * size.height;
    std::vector<uint32_t> src(count), dst(count);
    uint32_t seed = 12345;
    for (uint32_t &p : src) {
        seed = seed * 1664525u + 1013904223u;
        p = seed;
    }
    FrameDesc srcDesc{0, 0, size.width, size.height, {0, 0, 0}, src.data()};
    FrameDesc dstDesc{0, 0, size.width, size.height, {0, 0, 0}, dst.data()};
    FrameDesc *srcPtr = &srcDesc, *dstPtr = &dstDesc;
    unsigned char *block = bytes.data();
    HostRecord record{bytes.empty() ? nullptr : &block, &srcPtr, &dstPtr};
    HostRecord *recordPtr = &record;
    for (auto _ : state) {
        xFilter(SelectorExecute, &recordPtr);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(count));
}

}  // namespace

int main(int argc, char **argv)
{
    for (const PluginSettings &p : kPlugins) {
        const std::string path = std::string(KESTIL_BIN_DIR) + "/" + p.name + ".prm";
        void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "skipping %s: not built\n", p.name);
            continue;
        }
        auto xFilter = reinterpret_cast<XFilterFn>(dlsym(lib, "xFilter"));
        for (const Setting &s : p.settings)
            for (Size size : kSizes) {
                const std::string name = std::string(p.name) + "/" + s.label + "/" + std::to_string(size.width) + "x" +
                                         std::to_string(size.height);
                benchmark::RegisterBenchmark(name.c_str(), RunEffect, xFilter, size, s.bytes)
                    ->Unit(benchmark::kMillisecond);
            }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
