// Gather maps: a lens only moves whole pixels, so for one parameter block and frame size its
// output is a gather from the source through a fixed map. The map is found once by rendering
// a frame whose pixels hold their own index, checked with a second probe, and kept as runs:
// each destination row a list of segments, each segment a run of pixels copied from one
// source row. Applying a map gives exactly the bytes the effect gives, at the cost of a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frameview.h"

class ThreadPool;

// Destination row y, columns [dstX, dstX + length), takes source row srcY from column srcX.
struct GatherSegment {
    int32_t dstX;
    int32_t length;
    int32_t srcX;
    int32_t srcY;
};

class GatherMap {
public:
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    size_t bytes() const { return segments_.size() * sizeof(GatherSegment) + rowStart_.size() * sizeof(uint32_t); }
    size_t segmentCount() const { return segments_.size(); }

    // Frame rows [firstRow, endRow) of f.dst from f.src. The destination must not be the
    // source: a gather in place would read pixels it has already written.
    void Apply(const FrameView &f, int32_t firstRow, int32_t endRow) const;
    // The whole frame, its rows split over the pool.
    void Apply(const FrameView &f, ThreadPool &pool) const;

    // From a table of source indices (y × width + x) per destination pixel, row 0 first.
    static GatherMap FromIndices(const std::vector<uint32_t> &sourceIndex, int32_t width, int32_t height);

private:
    int32_t width_ = 0, height_ = 0;
    std::vector<GatherSegment> segments_;
    std::vector<uint32_t> rowStart_;  // height + 1 entries: row y's segments are [rowStart_[y], rowStart_[y + 1])
};

// Renders an effect over a frame view: the engine's function with its bytes, or a plug-in's
// xFilter through host records.
using ViewRenderer = std::function<void(const FrameView &)>;

// The map of `render` at width × height, or null when it is not a pure mover (a pixel comes
// out that is no copy of a source pixel, or the two probes disagree). Renders two frames.
std::shared_ptr<const GatherMap> BuildGatherMap(int32_t width, int32_t height, const ViewRenderer &render);

// Maps by key (whatever names the effect and its bytes, plus the size), the least recently
// used dropped first once their bytes pass the bound. Safe to use from many threads; a map
// is built outside the lock, so two threads may build the same one once each.
class GatherMapCache {
public:
    explicit GatherMapCache(size_t byteLimit) : limit_(byteLimit) {}

    // The cached map for `key`, or the one `build` makes (kept unless it is null or larger
    // than the whole bound).
    std::shared_ptr<const GatherMap> Get(const std::string &key,
                                         const std::function<std::shared_ptr<const GatherMap>()> &build);
    size_t bytes() const;
    size_t count() const;

private:
    struct Entry {
        std::string key;
        std::shared_ptr<const GatherMap> map;
    };
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
    size_t limit_, bytes_ = 0;
};

// A cache key for an engine effect: its name, its bytes and the frame size.
std::string GatherKey(const char *effect, const uint8_t *bytes, int count, int32_t width, int32_t height);
