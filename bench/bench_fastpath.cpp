// The render path (schedule/renderpath.h) at 1920 × 1080 beside the engine's own call and a
// plain copy of the frame, in the same run: a lens through its cached gather map and emboss in
// bands, on one thread and on several; and the first map of a 3840 × 2160 frame built on one
// thread and on several. Each fast path's ratio to the copy is printed as its counter
// "x_memcpy", and again in turns with the copy, frame by frame ("paired/memcpy"). Emboss also
// runs through each of its shading paths ("RayBall" also by table, and on a picture with
// grain), and beside frei0r's own emboss filter (loaded from the frei0r-plugins package, on
// one thread), apart and in turns ("paired/frei0r", ours on one thread and on eight): the run
// ends with each method's time over frei0r's, which should be at most 0.35.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>
#include <frei0r.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/effects.h"
#include "engine/emboss_paths.h"
#include "schedule/gathermap.h"
#include "schedule/renderpath.h"
#include "schedule/threadpool.h"

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;

// "noise": every byte random, the frame the lenses and emboss are timed on. "bars": a test
// picture, as a frei0r host is often timed with: eight flat colour bars over the top two
// thirds, then a grey ramp along the rows and a band of noise. frei0r's emboss takes about
// half as long on it as on noise. "grain": colour ramps with a little noise in every byte, as
// a camera's pictures have, where neighbouring bytes differ by a few steps.
enum class Picture { Noise, Bars, Grain };

struct Frames {
    std::vector<uint32_t> src, dst;
    explicit Frames(Picture picture) : src(static_cast<size_t>(kWidth) * kHeight), dst(src.size())
    {
        uint32_t seed = 12345;
        const uint32_t bars[8] = {0xFFFFFFFFu, 0xFF00FFFFu, 0xFFFFFF00u, 0xFF00FF00u,
                                  0xFFFF00FFu, 0xFF0000FFu, 0xFFFF0000u, 0xFF000000u};
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                uint32_t p = seed;
                if (picture == Picture::Bars && y < kHeight * 2 / 3)
                    p = bars[x * 8 / kWidth];
                else if (picture == Picture::Bars && y < kHeight * 5 / 6)
                    p = 0xFF000000u | (static_cast<uint32_t>(x * 255 / (kWidth - 1)) * 0x010101u);
                else if (picture == Picture::Grain)
                    p = 0xFF000000u | ((static_cast<uint32_t>(x * 200 / kWidth) + (seed >> 29)) & 0xFFu) << 16 |
                        ((static_cast<uint32_t>(y * 200 / kHeight) + (seed >> 29)) & 0xFFu) << 8 |
                        ((static_cast<uint32_t>((x + y) * 100 / kWidth) + (seed >> 29)) & 0xFFu);
                src[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)] = p;
            }
    }
    FrameView view() { return PackedFrames(src.data(), dst.data(), kWidth, kHeight); }
};

Frames &SharedFrames(Picture picture = Picture::Noise)
{
    static Frames noise(Picture::Noise), bars(Picture::Bars), grain(Picture::Grain);
    return picture == Picture::Bars ? bars : picture == Picture::Grain ? grain : noise;
}

struct Setting {
    const char *effect;
    const char *label;
    std::vector<uint8_t> bytes;  // empty: the effect's defaults
};

// Besides every lens of the list at its defaults.
const Setting kSettings[] = {
    {"vantrel", "large", {127, 127, 255, 255, 127, 100, 100}},
    {"vantrel", "small", {127, 127, 12, 200, 127, 100, 100}},
    {"sperrow", "large", {127, 127, 255, 255, 100, 255}},
    {"bodrin", "large", {127, 127, 255, 255, 127, 10}},
    {"thessal", "large", {127, 127, 255, 255, 127, 100, 255}},
    {"hovane", "large", {127, 127, 255, 255, 127, 10}},
    {"emboss", "emboss", {200, 50, 127, 0}},
    {"emboss", "rayball", {200, 50, 127, 1}},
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

void Engine(benchmark::State &state, const EffectTable *e, std::vector<uint8_t> bytes, Picture picture)
{
    Frames &f = SharedFrames(picture);
    for (auto _ : state) {
        e->render(f.view(), bytes.data());
        benchmark::ClobberMemory();
    }
}

void Fast(benchmark::State &state, const EffectTable *e, std::vector<uint8_t> bytes, int threads, Picture picture)
{
    Frames &f = SharedFrames(picture);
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

// One shading path, shading every frame, or for "RayBall" by its table (made before the loop).
void EmbossPath(benchmark::State &state, emboss_paths::Path path, std::vector<uint8_t> bytes, Picture picture, bool table)
{
    Frames &f = SharedFrames(picture);
    const emboss_paths::Job job = emboss_paths::JobFor(bytes.data());
    const std::shared_ptr<const emboss_paths::RayTable> rays = table ? emboss_paths::MakeRayTable(job) : nullptr;
    for (auto _ : state) {
        if (rays)
            emboss_paths::ShadeRayBallRows(path, job, *rays, f.view(), 0, kHeight - 1);
        else
            EmbossReliefRowsWith(path, f.view(), bytes.data(), 0, kHeight, RayTableUse::kNever);
        benchmark::ClobberMemory();
    }
}

void MakeRayTable(benchmark::State &state, std::vector<uint8_t> bytes)
{
    const emboss_paths::Job job = emboss_paths::JobFor(bytes.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(emboss_paths::MakeRayTable(job));
}

// frei0r's emboss filter at its defaults, as a frei0r host calls it.
const char *const kFrei0rEmboss = "/usr/lib/frei0r-1/emboss.so";

struct Frei0rFilter {
    void *lib = nullptr;
    int (*init)() = nullptr;
    f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
    void (*destruct)(f0r_instance_t) = nullptr;
    void (*update)(f0r_instance_t, double, const uint32_t *, uint32_t *) = nullptr;

    bool Load(const char *path)
    {
        lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return false;
        init = reinterpret_cast<int (*)()>(dlsym(lib, "f0r_init"));
        construct = reinterpret_cast<f0r_instance_t (*)(unsigned, unsigned)>(dlsym(lib, "f0r_construct"));
        destruct = reinterpret_cast<void (*)(f0r_instance_t)>(dlsym(lib, "f0r_destruct"));
        update = reinterpret_cast<void (*)(f0r_instance_t, double, const uint32_t *, uint32_t *)>(
            dlsym(lib, "f0r_update"));
        return init && construct && destruct && update && init() == 1;
    }
};

void Frei0r(benchmark::State &state, const Frei0rFilter *filter, Picture picture)
{
    Frames &f = SharedFrames(picture);
    f0r_instance_t instance = filter->construct(kWidth, kHeight);
    if (!instance) {
        state.SkipWithError("frei0r emboss: no instance");
        return;
    }
    double time = 0;
    for (auto _ : state) {
        filter->update(instance, time, f.src.data(), f.dst.data());
        time += 0.04;
        benchmark::ClobberMemory();
    }
    filter->destruct(instance);
}

// Times of two things done in turns, one pair a round (which goes first alternating, so
// that neither always finds the caches as the other left them); the median of each round's
// ratio moves far less with a machine whose speed drifts than two separate means do.
class Pairs {
public:
    template <typename A, typename B>
    void Round(A &&a, B &&b)
    {
        const auto time = [](auto &&work) {
            const auto t0 = std::chrono::steady_clock::now();
            work();
            benchmark::ClobberMemory();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        };
        double ta, tb;
        if (ratios.size() % 2 == 0) {
            ta = time(a);
            tb = time(b);
        } else {
            tb = time(b);
            ta = time(a);
        }
        ratios.push_back(tb / ta);
    }
    double Median()
    {
        std::sort(ratios.begin(), ratios.end());
        return ratios.empty() ? 0 : ratios[ratios.size() / 2];
    }

private:
    std::vector<double> ratios;
};

// The medians of the paired runs, by name, for the summary.
std::map<std::string, double> &PairedRatios()
{
    static std::map<std::string, double> ratios;
    return ratios;
}

// One frame of frei0r's emboss (on one thread), then one of the fast path on `threads`, in
// turns: counter "x_frei0r", the median of the rounds' ratios (ours over theirs).
void PairedWithFrei0r(benchmark::State &state, std::string name, const Frei0rFilter *filter, const EffectTable *e,
                      std::vector<uint8_t> bytes, Picture picture, int threads)
{
    Frames &f = SharedFrames(picture);
    f0r_instance_t instance = filter->construct(kWidth, kHeight);
    if (!instance) {
        state.SkipWithError("frei0r emboss: no instance");
        return;
    }
    std::vector<uint32_t> theirs(f.src.size());
    ThreadPool pool(threads);
    RenderPathOptions options;
    options.pool = &pool;
    RenderPath path(EngineRenderer(*e), options);
    const ParamBlock block{bytes.data(), bytes.size()};
    path.Render(f.view(), block);
    Pairs pairs;
    double time = 0;
    for (auto _ : state) {
        pairs.Round([&] { filter->update(instance, time, f.src.data(), theirs.data()); },
                    [&] { path.Render(f.view(), block); });
        time += 0.04;
    }
    filter->destruct(instance);
    state.counters["x_frei0r"] = PairedRatios()[name] = pairs.Median();
}

// A copy of the frame, then one frame of the fast path, in turns: counter "x_memcpy", the
// median of the rounds' ratios.
void PairedWithCopy(benchmark::State &state, const EffectTable *e, std::vector<uint8_t> bytes)
{
    Frames &f = SharedFrames();
    std::vector<uint32_t> copy(f.src.size());
    ThreadPool pool(1);
    RenderPathOptions options;
    options.mapCacheBytes = size_t{512} << 20;
    options.pool = &pool;
    RenderPath path(EngineRenderer(*e), options);
    const ParamBlock block{bytes.data(), bytes.size()};
    path.Render(f.view(), block);
    Pairs pairs;
    for (auto _ : state)
        pairs.Round([&] { std::memcpy(copy.data(), f.src.data(), f.src.size() * 4u); },
                    [&] { path.Render(f.view(), block); });
    state.counters["x_memcpy"] = pairs.Median();
}

// The console's report (in colour on a terminal only), with each run's time per iteration
// kept by name.
class KeepingReporter : public benchmark::ConsoleReporter {
public:
    KeepingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char **argv)
{
    Frei0rFilter frei0rEmboss;
    if (!frei0rEmboss.Load(kFrei0rEmboss)) {
        std::fprintf(stderr, "kestil_bench_fastpath: %s: cannot load frei0r's emboss (frei0r-plugins): %s\n",
                     kFrei0rEmboss, dlerror());
        return 1;
    }
    benchmark::RegisterBenchmark("memcpy/1920x1080", Memcpy)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("frei0r-emboss/1thread", Frei0r, &frei0rEmboss, Picture::Noise)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("frei0r-emboss/bars/1thread", Frei0r, &frei0rEmboss, Picture::Bars)
        ->Unit(benchmark::kMillisecond);
    const int all = ThreadPool::Cores();
    for (const Setting &s : AllSettings()) {
        const EffectTable *e = FindEffect(s.effect);
        const std::vector<uint8_t> bytes = BytesOf(*e, s);
        const std::string name = std::string(s.effect) + "/" + s.label;
        benchmark::RegisterBenchmark((name + "/engine").c_str(), Engine, e, bytes, Picture::Noise)
            ->Unit(benchmark::kMillisecond);
        if (e->movesPixelsOnly && s.label == std::string("defaults"))
            for (int t : {1, std::min(all, 8)})
                benchmark::RegisterBenchmark((name + "/firstmap3840x2160/" + std::to_string(t) + "threads").c_str(),
                                             FirstMap, e, bytes, t)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(3);
        if (!e->movesPixelsOnly) {
            benchmark::RegisterBenchmark((name + "/bars/engine").c_str(), Engine, e, bytes, Picture::Bars)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((name + "/bars/fast/1thread").c_str(), Fast, e, bytes, 1, Picture::Bars)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            const bool rays = bytes[3] == RayBall;
            for (Picture p : {Picture::Noise, Picture::Grain}) {
                if (p == Picture::Grain && !rays)
                    break;
                const std::string picture = p == Picture::Grain ? "/grain" : "";
                for (emboss_paths::Path path : emboss_paths::kAllPaths) {
                    if (!emboss_paths::Available(path))
                        continue;
                    const std::string at = name + picture + "/path/" + emboss_paths::PathName(path);
                    benchmark::RegisterBenchmark(at.c_str(), EmbossPath, path, bytes, p, false)->Unit(benchmark::kMillisecond);
                    if (rays && emboss_paths::HasRayTablePath(path))
                        benchmark::RegisterBenchmark((at + "/table").c_str(), EmbossPath, path, bytes, p, true)
                            ->Unit(benchmark::kMillisecond);
                }
            }
            if (rays)
                benchmark::RegisterBenchmark((name + "/table/make").c_str(), MakeRayTable, bytes)
                    ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark((name + "/fast/1thread").c_str(), Fast, e, bytes, 1, Picture::Noise)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        if (e->movesPixelsOnly)
            benchmark::RegisterBenchmark((name + "/paired/memcpy").c_str(), PairedWithCopy, e, bytes)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(60);
        else
            for (Picture p : {Picture::Noise, Picture::Bars})
                for (int t : {1, std::min(all, 8)}) {
                    const std::string paired = name + (p == Picture::Bars ? "/bars" : "") + "/paired" +
                                               (t == 1 ? "" : "/" + std::to_string(t) + "threads");
                    benchmark::RegisterBenchmark((paired + "/frei0r").c_str(), PairedWithFrei0r, paired, &frei0rEmboss,
                                                 e, bytes, p, t)
                        ->Unit(benchmark::kMillisecond)
                        ->Iterations(40);
                    if (all == 1)
                        break;
                }
        std::vector<int> counts;
        if (all >= 8)
            counts.push_back(8);
        if (all != 8 && all > 1)
            counts.push_back(all);
        for (int t : counts)
            benchmark::RegisterBenchmark((name + "/fast/" + std::to_string(t) + "threads").c_str(), Fast, e, bytes, t,
                                         Picture::Noise)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    // frei0r's emboss once more at the end: the ratios take the mean of its two runs, so that
    // a machine whose speed drifts during the run moves both sides alike.
    benchmark::RegisterBenchmark("frei0r-emboss/1thread/again", Frei0r, &frei0rEmboss, Picture::Noise)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("frei0r-emboss/bars/1thread/again", Frei0r, &frei0rEmboss, Picture::Bars)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Emboss beside frei0r's on the same picture: the engine's call and the fast path on one
    // thread, and the fast path on 8 threads.
    int status = 0;
    for (const char *picture : {"", "/bars"}) {
        const std::string name = std::string("frei0r-emboss") + picture + "/1thread";
        const auto first = reporter.seconds.find(name), again = reporter.seconds.find(name + "/again");
        if (first == reporter.seconds.end())
            continue;
        const double frei0r = again == reporter.seconds.end() ? first->second : (first->second + again->second) / 2;
        std::printf("\nemboss over frei0r emboss on %s (%.2f ms a frame, one thread); the goal is at most 0.35\n",
                    *picture ? "bars" : "noise", frei0r * 1e3);
        for (const Setting &s : kSettings) {
            if (std::string(s.effect) != "emboss")
                continue;
            const std::string name = std::string("emboss/") + s.label + picture;
            for (const char *run : {"/engine", "/fast/1thread/real_time", "/fast/8threads/real_time"}) {
                const auto it = reporter.seconds.find(name + run);
                if (it == reporter.seconds.end())
                    continue;
                const double ratio = it->second / frei0r;
                std::printf("  %-44s %6.3f  %s\n", (name + run).c_str(), ratio, ratio <= 0.35 ? "ok" : "over");
            }
            // The paired runs decide the exit status: their ratios are the steadier.
            for (const auto &[key, ratio] : PairedRatios()) {
                if (key.rfind(name + "/paired", 0) != 0)
                    continue;
                const bool ok = ratio <= 0.35;
                status |= ok ? 0 : 2;
                std::printf("  %-44s %6.3f  %s (in turns with frei0r's)\n", key.c_str(), ratio, ok ? "ok" : "over");
            }
        }
    }
    return status;
}
