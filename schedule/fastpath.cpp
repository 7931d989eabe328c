/*
 * Renders an effect by one of two parallel routes. RenderFast first separates source from
 * destination, then either shades bands of rows or replays a gather map that EffectMap takes from
 * the cache. Without a map, the effect's own function draws the frame.
 */
#include "schedule/fastpath.h"

#include <algorithm>
#include <cstring>
#include <vector>

std::shared_ptr<const GatherMap> EffectMap(const EffectTable &effect, const uint8_t *bytes, int32_t width,
                                           int32_t height, GatherMapCache &cache)
{
    // A miss renders the effect on two probe frames, possibly on two threads at once, so render
    // must allow concurrent calls.
    return cache.Get(GatherKey(effect.name, bytes, effect.bytesUsed, width, height), [&] {
        return BuildGatherMap(
            width, height, [&](const FrameView &probe) { effect.render(probe, bytes); }, true);
    });
}

void EmbossInBands(const FrameView &f, const uint8_t *bytes, ThreadPool &pool)
{
    if (InPlace(f)) {
        EmbossReliefRows(f, bytes, 0, f.height);
        return;
    }
    // Bands of at least 16 rows: each band's first row needs nothing of the band above it.
    pool.ParallelFor(0, f.height, 16,
                     [&](int32_t first, int32_t end) { EmbossReliefRows(f, bytes, first, end); });
}

void RenderFast(const EffectTable &effect, const uint8_t *bytes, const FrameView &f, ThreadPool &pool,
                GatherMapCache &cache)
{
    if (f.width <= 0 || f.height <= 0)
        return;
    FrameView view = f;
    std::vector<uint32_t> copy;
    // Map steps may read source rows already passed, which writing in place would have
    // overwritten.
    if (InPlace(f)) {
        copy.resize(static_cast<size_t>(f.width) * static_cast<size_t>(f.height));
        for (int32_t y = 0; y < f.height; ++y)
            std::memcpy(copy.data() + static_cast<size_t>(y) * static_cast<size_t>(f.width), f.src.Row(y),
                        static_cast<size_t>(f.width) * 4u);
        view.src = FrameRows{copy.data(), f.width};
    }
    if (!effect.movesPixelsOnly) {
        EmbossInBands(view, bytes, pool);
        return;
    }
    const std::shared_ptr<const GatherMap> map = EffectMap(effect, bytes, f.width, f.height, cache);
    // A null map (a side over 65536, or probes that disagree) is not cached, so the next call
    // tries again.
    if (map)
        map->Apply(view, pool);
    else
        effect.render(view, bytes);
}
