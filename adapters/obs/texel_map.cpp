#include "adapters/obs/texel_map.h"

#include "engine/frameview.h"
#include "schedule/fastpath.h"
#include "schedule/gathermap.h"
#include "schedule/threadpool.h"

std::vector<uint32_t> LensTexelMap(const EffectTable &effect, const uint8_t *bytes, int32_t width, int32_t height,
                                   GatherMapCache &cache, ThreadPool &pool)
{
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535)
        return {};
    const std::shared_ptr<const GatherMap> map = EffectMap(effect, bytes, width, height, cache);
    if (!map)
        return {};
    // A picture whose texels hold their own coordinates, gathered through the map as the
    // effect gathers a picture: each output texel then holds the coordinates it came from.
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint32_t> own(count), table(count);
    pool.ParallelFor(0, height, 64, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y) {
            uint32_t *row = own.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
            for (int32_t x = 0; x < width; ++x)
                row[x] = static_cast<uint32_t>(x) | static_cast<uint32_t>(y) << 16;
        }
    });
    map->Apply(TopDownPictures(own.data(), width, table.data(), width, width, height), pool);
    return table;
}
