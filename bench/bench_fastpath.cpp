// The tools' fast paths at 1920 × 1080 beside the engine's own call and a plain copy of the
// frame, in the same run: a lens through its cached gather map and emboss in bands, on one
// thread and on all of them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/effects.h"
#include "schedule/fastpath.h"
#include "schedule/gathermap.h"
#include "schedule/threadpool.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

struct Frames {
    std::vector<uint32_t> src, dst;
    Frames() : src(static_cast<size_t>(kWidth) * kHeight), dst(src.size())
    {
        uint32_t seed = 12345;
        for (uint32_t &p : src) {
            seed = seed * 1664525u + 1013904223u;
            p = seed;
        }
    }
    FrameView view() { return PackedFrames(src.data(), dst.data(), kWidth, kHeight); }
};

Frames &SharedFrames()
{
    static Frames frames;
    return frames;
}

struct Setting {
    const char *effect;
    const char *label;
    std::vector<uint8_t> bytes;  // empty: the effect's defaults
};

// Besides every lens of the list at its defaults.
const Setting kSettings[] = {
    {"vantrel", "large", {127, 127, 255, 255, 127, 100, 100}}, {"vantrel", "small", {127, 127, 12, 200, 127, 100, 100}},
    {"sperrow", "large", {127, 127, 255, 255, 100, 255}},       {"bodrin", "large", {127, 127, 255, 255, 127, 10}},
    {"thessal", "large", {127, 127, 255, 255, 127, 100, 255}},  {"hovane", "large", {127, 127, 255, 255, 127, 10}},
    {"emboss", "emboss", {200, 50, 127, 0}},                    {"emboss", "rayball", {200, 50, 127, 1}},
    {"emboss", "bump", {200, 50, 127, 2}},
};

// Every lens at its defaults, then the settings above, in the list's order of effects.
std::vector<Setting> AllSettings()
{
    std::vector<Setting> all;
    for (const EffectTable *e : kAllEffects) {
        if (e->movesPixelsOnly)
            all.push_back({e->name, "defaults", {}});
        for (const Setting &s : kSettings)
            if (FindEffect(s.effect) == e)
                all.push_back(s);
    }
    return all;
}

std::vector<uint8_t> BytesOf(const EffectTable &e, const Setting &s)
{
    if (!s.bytes.empty())
        return s.bytes;
    return std::vector<uint8_t>(e.effectDefaults.begin(), e.effectDefaults.begin() + e.bytesUsed);
}

void Memcpy(benchmark::State &state)
{
    Frames &f = SharedFrames();
    for (auto _ : state) {
        std::memcpy(f.dst.data(), f.src.data(), f.src.size() * 4u);
        benchmark::ClobberMemory();
    }
}

void Engine(benchmark::State &state, const EffectTable *e, std::vector<uint8_t> bytes)
{
    Frames &f = SharedFrames();
    for (auto _ : state) {
        e->render(f.view(), bytes.data());
        benchmark::ClobberMemory();
    }
}

void Fast(benchmark::State &state, const EffectTable *e, std::vector<uint8_t> bytes, int threads)
{
    Frames &f = SharedFrames();
    ThreadPool pool(threads);
    GatherMapCache cache(512u << 20);
    RenderFast(*e, bytes.data(), f.view(), pool, cache);  // the map is built once, before timing
    for (auto _ : state) {
        RenderFast(*e, bytes.data(), f.view(), pool, cache);
        benchmark::ClobberMemory();
    }
    const auto map = e->movesPixelsOnly ? EffectMap(*e, bytes.data(), kWidth, kHeight, cache) : nullptr;
    if (map)
        {
        state.counters["copies"] = static_cast<double>(map->copyCount());
        state.counters["windows"] = static_cast<double>(map->windowCount());
        state.counters["pairs"] = static_cast<double>(map->pairCount());
        state.counters["gathers"] = static_cast<double>(map->gatherCount());
    }
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::RegisterBenchmark("memcpy/1920x1080", Memcpy)->Unit(benchmark::kMillisecond);
    const int all = ThreadPool::Cores();
    for (const Setting &s : AllSettings()) {
        const EffectTable *e = FindEffect(s.effect);
        const std::vector<uint8_t> bytes = BytesOf(*e, s);
        const std::string name = std::string(s.effect) + "/" + s.label;
        benchmark::RegisterBenchmark((name + "/engine").c_str(), Engine, e, bytes)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "/fast/1thread").c_str(), Fast, e, bytes, 1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        std::vector<int> counts;
        if (all >= 8)
            counts.push_back(8);
        if (all != 8 && all > 1)
            counts.push_back(all);
        for (int t : counts)
            benchmark::RegisterBenchmark((name + "/fast/" + std::to_string(t) + "threads").c_str(), Fast, e, bytes, t)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
