#include "gathermap.h"

#include <algorithm>
#include <cstring>

#include "threadpool.h"

GatherMap GatherMap::FromIndices(const std::vector<uint32_t> &sourceIndex, int32_t width, int32_t height)
{
    GatherMap map;
    map.width_ = width;
    map.height_ = height;
    map.rowStart_.reserve(static_cast<size_t>(height) + 1);
    const uint32_t w = static_cast<uint32_t>(width);
    for (int32_t y = 0; y < height; ++y) {
        map.rowStart_.push_back(static_cast<uint32_t>(map.segments_.size()));
        const uint32_t *row = sourceIndex.data() + static_cast<size_t>(y) * w;
        int32_t x = 0;
        while (x < width) {
            // A run: each next pixel the next one of the same source row.
            const uint32_t first = row[x];
            const int32_t srcY = static_cast<int32_t>(first / w), srcX = static_cast<int32_t>(first % w);
            int32_t length = 1;
            while (x + length < width && srcX + length < width && row[x + length] == first + static_cast<uint32_t>(length))
                ++length;
            map.segments_.push_back(GatherSegment{x, length, srcX, srcY});
            x += length;
        }
    }
    map.rowStart_.push_back(static_cast<uint32_t>(map.segments_.size()));
    map.segments_.shrink_to_fit();
    return map;
}

void GatherMap::Apply(const FrameView &frames, int32_t firstRow, int32_t endRow) const
{
    const FrameView f = frames;
    firstRow = std::max(firstRow, int32_t{0});
    endRow = std::min(endRow, height_);
    for (int32_t y = firstRow; y < endRow; ++y) {
        uint32_t *out = f.dst.Row(y);
        const GatherSegment *s = segments_.data() + rowStart_[static_cast<size_t>(y)];
        const GatherSegment *end = segments_.data() + rowStart_[static_cast<size_t>(y) + 1];
        for (; s < end; ++s) {
            const uint32_t *in = f.src.Row(s->srcY) + s->srcX;
            if (s->length == 1)
                out[s->dstX] = *in;
            else
                std::memcpy(out + s->dstX, in, static_cast<size_t>(s->length) * 4u);
        }
    }
}

void GatherMap::Apply(const FrameView &f, ThreadPool &pool) const
{
    // Rows are shared out by their segments: a row of copies costs about as much as a few
    // single pixels, so rows go in blocks of a few thousand segments' work.
    const int32_t grain = std::max<int32_t>(1, static_cast<int32_t>(
        static_cast<int64_t>(height_) * 4096 / std::max<int64_t>(1, static_cast<int64_t>(segments_.size()) + height_)));
    pool.ParallelFor(0, height_, grain, [&](int32_t first, int32_t end) { Apply(f, first, end); });
}

std::shared_ptr<const GatherMap> BuildGatherMap(int32_t width, int32_t height, const ViewRenderer &render)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (count > 0xFFFFFFFFu)
        return nullptr;
    // First probe: each pixel its own index. Second: each pixel the complement of its index,
    // another one-to-one labelling, so an effect that looks at the values shows itself.
    std::vector<uint32_t> probe(count), out(count);
    for (size_t i = 0; i < count; ++i)
        probe[i] = static_cast<uint32_t>(i);
    render(PackedFrames(probe.data(), out.data(), width, height));
    for (uint32_t v : out) {
        if (v >= count)
            return nullptr;
    }
    for (size_t i = 0; i < count; ++i)
        probe[i] = ~static_cast<uint32_t>(i);
    std::vector<uint32_t> second(count);
    render(PackedFrames(probe.data(), second.data(), width, height));
    for (size_t i = 0; i < count; ++i) {
        if (second[i] != ~out[i])
            return nullptr;
    }
    return std::make_shared<const GatherMap>(GatherMap::FromIndices(out, width, height));
}

std::shared_ptr<const GatherMap> GatherMapCache::Get(const std::string &key,
                                                     const std::function<std::shared_ptr<const GatherMap>()> &build)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->key == key) {
                entries_.splice(entries_.begin(), entries_, it);
                return entries_.front().map;
            }
        }
    }
    std::shared_ptr<const GatherMap> map = build();
    if (!map || map->bytes() > limit_)
        return map;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry &e : entries_) {
        if (e.key == key)
            return e.map;  // another thread built it meanwhile
    }
    entries_.push_front(Entry{key, map});
    bytes_ += map->bytes();
    while (bytes_ > limit_ && !entries_.empty()) {
        bytes_ -= entries_.back().map->bytes();
        entries_.pop_back();
    }
    return map;
}

size_t GatherMapCache::bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

size_t GatherMapCache::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

std::string GatherKey(const char *effect, const uint8_t *bytes, int count, int32_t width, int32_t height)
{
    std::string key = effect;
    key += ':';
    for (int i = 0; i < count; ++i) {
        key += std::to_string(bytes[i]);
        key += ',';
    }
    key += std::to_string(width) + 'x' + std::to_string(height);
    return key;
}
