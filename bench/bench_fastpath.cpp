// The render path (schedule/renderpath.h) at 1920 × 1080 beside the engine's own call and a
// plain copy of the frame, in the same run: a lens through its cached gather map and emboss in
// bands, on one thread and on several; and the first map of a 3840 × 2160 frame built on one
// thread and on several. Each fast path's ratio to the copy is printed as its counter
// "x_memcpy".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "engine/effects.h"
#include "schedule/gathermap.h"
#include "schedule/renderpath.h"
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

// The copy timed again just before a fast path, so that each ratio compares times of one moment
// of a machine whose speed varies.
double MemcpyNow()
{
    Frames &f = SharedFrames();
    double best = 1e9;
    for (int round = 0; round < 20; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(f.dst.data(), f.src.data(), f.src.size() * 4u);
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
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
    RenderPathOptions options;
    options.mapCacheBytes = size_t{512} << 20;
    options.pool = &pool;
    RenderPath path(EngineRenderer(*e), options);
    const ParamBlock block{bytes.data(), bytes.size()};
    path.Render(f.view(), block);  // the map is built once, before timing
    const double copy = MemcpyNow();
    for (auto _ : state) {
        path.Render(f.view(), block);
        benchmark::ClobberMemory();
    }
    // The best of a few frames against the copy's best, timed just before.
    double best = 1e9;
    for (int round = 0; round < 20; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        path.Render(f.view(), block);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["x_memcpy"] = best / copy;
    const auto map = path.Map(block, kWidth, kHeight);
    if (map) {
        state.counters["copies"] = static_cast<double>(map->copyCount());
        state.counters["windows"] = static_cast<double>(map->windowCount());
        state.counters["pairs"] = static_cast<double>(map->pairCount());
        state.counters["gathers"] = static_cast<double>(map->gatherCount());
    }
}

// The first map of a 3840 × 2160 frame: a path with no map yet renders its first frame.
void FirstMap(benchmark::State &state, const EffectTable *e, std::vector<uint8_t> bytes, int threads)
{
    constexpr int32_t w = 3840, h = 2160;
    std::vector<uint32_t> src(static_cast<size_t>(w) * h, 0x80808080u), dst(src.size());
    ThreadPool pool(threads);
    const ParamBlock block{bytes.data(), bytes.size()};
    for (auto _ : state) {
        RenderPathOptions options;
        options.mapCacheBytes = size_t{512} << 20;
        options.pool = &pool;
        RenderPath path(EngineRenderer(*e), options);
        path.Render(PackedFrames(src.data(), dst.data(), w, h), block);
        benchmark::ClobberMemory();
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
        if (e->movesPixelsOnly && s.label == std::string("defaults"))
            for (int t : {1, std::min(all, 8)})
                benchmark::RegisterBenchmark((name + "/firstmap3840x2160/" + std::to_string(t) + "threads").c_str(),
                                             FirstMap, e, bytes, t)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(3);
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
