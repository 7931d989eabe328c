// The OBS lens filters' work on their map thread: the texel table of a lens at 1920 × 1080
// when a setting moves every frame (each table built anew). One frame at 30 frames a second
// is 33 ms. For comparison, the same table from the tools' gather map, built and expanded.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "adapters/obs/texel_map.h"
#include "engine/effects.h"
#include "engine/frameview.h"
#include "schedule/renderpath.h"
#include "schedule/gathermap.h"
#include "schedule/threadpool.h"

static void BM_LensTexelMapMoving(benchmark::State &state)
{
    const EffectTable &effect = *kAllEffects[static_cast<size_t>(state.range(0))];
    auto bytes = effect.dialogDefaults;
    TexelMapper mapper;
    unsigned step = 0;
    for (auto _ : state) {
        bytes[2] = static_cast<uint8_t>(40 + step++ % 200);  // "Size" moves
        benchmark::DoNotOptimize(mapper.Map(effect, bytes.data(), 1920, 1080));
    }
    state.SetLabel(effect.name);
}
BENCHMARK(BM_LensTexelMapMoving)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_GatherMapExpandedMoving(benchmark::State &state)
{
    const EffectTable &effect = *kAllEffects[static_cast<size_t>(state.range(0))];
    ThreadPool pool(std::min(ThreadPool::Cores(), 8));
    RenderPathOptions options;
    options.mapCacheBytes = size_t{256} << 20;
    options.pool = &pool;
    RenderPath path(EngineRenderer(effect), options);
    std::vector<uint32_t> own(1920 * 1080), table(1920 * 1080);
    for (int y = 0; y < 1080; ++y)
        for (int x = 0; x < 1920; ++x)
            own[y * 1920 + x] = static_cast<uint32_t>(x | y << 16);
    auto bytes = effect.dialogDefaults;
    unsigned step = 0;
    for (auto _ : state) {
        bytes[2] = static_cast<uint8_t>(40 + step++ % 200);
        path.Map(ParamBlock{bytes.data(), static_cast<size_t>(effect.bytesUsed)}, 1920, 1080)
            ->Apply(TopDownPictures(own.data(), 1920, table.data(), 1920, 1920, 1080), pool);
        benchmark::DoNotOptimize(table.data());
    }
    state.SetLabel(effect.name);
}
BENCHMARK(BM_GatherMapExpandedMoving)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
