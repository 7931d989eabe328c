// Every effect through its plug-in's xFilter, as the host calls it, at three frame sizes and
// several settings each: the defaults, a small lens and a lens larger than the frame (emboss:
// each shading method). Every plug-in of the family must load.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/effects.h"
#include "host/hostcall/hostcall.h"
#include "abi/hostrecords.h"

namespace {

using XFilterFn = int32_t (*)(int32_t, HostRecord **);

struct Setting {
    std::string label;
    std::vector<unsigned char> bytes;  // empty: no block, the plug-in's defaults
};

// The byte labelled `label` in the effect's table, or -1.
int ParamIndex(const EffectTable &e, const char *label)
{
    for (int i = 0; i < e.bytesUsed; ++i) {
        if (std::string(e.params[i].label) == label)
            return i;
    }
    return -1;
}

// What to time for an effect, each setting its defaults with a few bytes changed: a lens with
// no block, at its smallest Size, and larger than the frame (Size and Dioptry 255); emboss with
// no block and with each shading method.
std::vector<Setting> SettingsOf(const EffectTable &e)
{
    const std::vector<unsigned char> defaults(e.effectDefaults.begin(), e.effectDefaults.begin() + e.bytesUsed);
    std::vector<Setting> settings{{"defaults", {}}};
    if (e.methodByte >= 0) {
        for (int m = 0; m < e.methodCount; ++m) {
            Setting s{e.methods[m].name, defaults};
            for (char &c : s.label)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));  // "rayball"
            s.bytes[e.methodByte] = e.methods[m].value;
            settings.push_back(s);
        }
        return settings;
    }
    const int size = ParamIndex(e, "Size"), dioptry = ParamIndex(e, "Dioptry");
    if (size < 0 || dioptry < 0)
        return settings;
    Setting small{"small", defaults}, large{"large", defaults};
    small.bytes[size] = static_cast<unsigned char>(e.params[size].minimum);
    large.bytes[size] = 255;
    large.bytes[dioptry] = 255;
    settings.push_back(small);
    settings.push_back(large);
    return settings;
}

struct Size {
    int32_t width, height;
};
const Size kSizes[] = {{320, 240}, {1280, 720}, {1920, 1080}};

void RunEffect(benchmark::State &state, XFilterFn xFilter, Size size, std::vector<unsigned char> bytes)
{
    HostCall call(size.width, size.height);
    uint32_t seed = 12345;
    for (uint32_t &p : call.source()) {
        seed = seed * 1664525u + 1013904223u;
        p = seed;
    }
    if (!bytes.empty())
        call.SetOwnBlock(bytes);
    for (auto _ : state) {
        xFilter(SelectorExecute, call.record());
        benchmark::DoNotOptimize(call.dest().data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(call.dest().size()));
}

}  // namespace

int main(int argc, char **argv)
{
    // Every plug-in of the family must be there and load.
    bool failed = false;
    for (const EffectTable *e : kAllEffects) {
        const std::string path = std::string(KESTIL_BIN_DIR) + "/" + e->name + ".prm";
        void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "kestil_bench: %s: cannot load: %s\n", path.c_str(), dlerror());
            failed = true;
            continue;
        }
        auto xFilter = reinterpret_cast<XFilterFn>(dlsym(lib, "xFilter"));
        if (!xFilter) {
            std::fprintf(stderr, "kestil_bench: %s: no xFilter export: %s\n", path.c_str(), dlerror());
            failed = true;
            continue;
        }
        const auto add = [&](const std::string &label, Size size, const std::vector<unsigned char> &bytes) {
            const std::string name = std::string(e->name) + "/" + label + "/" + std::to_string(size.width) + "x" +
                                     std::to_string(size.height);
            benchmark::RegisterBenchmark(name.c_str(), RunEffect, xFilter, size, bytes)->Unit(benchmark::kMillisecond);
        };
        for (const Setting &s : SettingsOf(*e))
            for (Size size : kSizes)
                add(s.label, size, s.bytes);
        // A picture one pixel high under every byte at 255: a lens sized from the width, nearly
        // all of it outside the frame. Its cost should follow the frame's 16384 pixels.
        if (e->methodByte < 0)
            add("all255", Size{16384, 1}, std::vector<unsigned char>(static_cast<size_t>(e->bytesUsed), 255));
    }
    if (failed)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
