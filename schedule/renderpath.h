// The one way the tools and the adapters render an effect fast, never differently: kestil's
// pictures and clips, the frei0r filters, and any adapter to come each hold one RenderPath per
// filter instance (or per clip) and hand it their frames.
//
// A path renders over one Renderer: an engine effect's own function (EngineRenderer), or a
// loaded plug-in's xFilter behind a function of the caller's. A renderer that only moves
// pixels (every lens) is probed once per parameter block and frame size for its gather map
// (schedule/gathermap.h), which then does every frame with those bytes; when the map is built
// is the path's MapPolicy. A renderer whose bands of rows are exact (emboss) is rendered in
// bands. Anything else, or a frame the policy gives no map, is one direct call of the renderer.
// Rows are split over the path's pool (one of its own, or one it is given), at most `threads`
// of it per call, and no more than this process's share of the cores while several paths
// render at once; the first map of a size is built on the whole pool, while the frames that
// need it wait. A frame rendered in place has its source copied
// to the path's scratch frame first. Out of memory, a frame falls back to the direct call on
// the calling thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/effects.h"
#include "engine/frameview.h"
#include "schedule/gathermap.h"
#include "schedule/threadpool.h"

// The parameter bytes of one frame. No bytes (null): no block; the effect takes its defaults.
struct ParamBlock {
    const uint8_t *bytes = nullptr;
    size_t count = 0;
};

// What a path renders with.
struct Renderer {
    // Names the effect in the path's map keys: an engine effect's name, a plug-in's path.
    std::string name;
    // One whole frame: f's destination from f's source with `block`. Never given a view whose
    // destination is its source unless `inPlace` says it may be.
    std::function<void(const FrameView &, ParamBlock)> render;
    // Rows [first, end) alone, any split of the frame into bands giving the whole frame's bytes
    // (emboss); empty when the renderer does whole frames only.
    std::function<void(const FrameView &, ParamBlock, int32_t first, int32_t end)> rows;
    enum class Moves {
        Yes,    // only moves pixels: a map for each block and size (one whose probes fail: direct)
        No,     // never probed
        Probe,  // probed for a map; a renderer whose probes show no mover is never probed again
    } moves = Moves::Probe;
    // `render` may run on several threads at once (the engine's functions may; a plug-in that
    // keeps state between calls may not): a map's two probes then run side by side.
    bool callsAtOnce = false;
    // `render` may be given a view in place (only for the out-of-memory fallback).
    bool inPlace = false;
    // Where each pixel goes depends on the block and the size alone, never on the pixels'
    // values (the engine's lenses, by their making): a map takes one probe, not two.
    bool positionsOnly = false;
};

// Where a caller takes a frame's rows as they are made, to use each band while it is still in
// the nearest caches (a clip's colour conversion), rather than read the whole destination
// after. `take` gets every row of the frame once, in bands of whole rows, from the frame's
// last row down where `lastRowFirst` says so (the top of a picture in the host's bottom-up
// form) and from row 0 up otherwise. A band's rows are valid only during its call, and the
// destination of a frame so taken is scratch: its rows may never be written there.
struct RowTaker {
    bool lastRowFirst = false;
    std::function<void(const FrameRows &rows, int32_t first, int32_t end)> take;
};

// An engine effect's function, its bands (emboss) and what it moves.
Renderer EngineRenderer(const EffectTable &effect);

// When a path builds the map of a block and size that it has no map of.
enum class MapPolicy {
    Always,            // on the first frame with them
    UnlessAnimated,    // on the first frame, unless the frame before had new bytes too
                       // (bytes that change from frame to frame cost no probes)
    OnSecondSighting,  // the second time the block and size are met (keyframes)
};

struct RenderPathOptions {
    MapPolicy policy = MapPolicy::Always;
    size_t mapCacheBytes = size_t{64} << 20;
    // A pool of the path's own with this many threads (the caller included), made when first
    // needed; 1: rows on the calling thread only. Ignored when `pool` is given.
    int threads = 1;
    // A pool of the caller's, which other paths may share: a call that finds it busy splits
    // nothing and works on its calling thread.
    ThreadPool *pool = nullptr;
    // The map last used is kept besides the cache, even one larger than the cache's bound;
    // without it such a map does its frame and its block and size are rendered directly after.
    bool keepCurrentMap = false;
    // Frames larger than this are rendered directly: building a map takes a few frame-sized
    // tables besides the map.
    uint64_t maxMappedPixels = uint64_t{1} << 26;
};

class RenderPath {
public:
    explicit RenderPath(Renderer renderer, RenderPathOptions options = {});
    RenderPath(const RenderPath &) = delete;
    RenderPath &operator=(const RenderPath &) = delete;

    enum class Result {
        Mapped,         // through a gather map
        InBands,        // in bands of rows
        Directly,       // one call of the renderer
        OutOfMemory,    // out of memory on the fast path: one direct call on the calling thread
        PassedThrough,  // out of memory in place with a renderer that cannot work in place: the
                        // frame is left as it was
    };

    // Renders `f` (any size, in place or not) with `block`, its rows on at most `threads`
    // threads of the pool (0: all of it); a first map is built on the whole pool. Safe from
    // several threads at once (the clip workers, each with `threads` 1), and a thread that
    // meets a map being built waits for it. `direct`, when given, is the caller's own direct call for this frame (a clip
    // worker's records over its own frames), used in place of the renderer's. With `taker`,
    // the frame's rows go to it: a frame done by a map or in bands on the calling thread alone
    // is made band by band in a few rows of the thread's own, any other frame whole in the
    // destination and then given to it as one band.
    Result Render(const FrameView &f, ParamBlock block, int threads = 0,
                  const std::function<void(const FrameView &)> &direct = nullptr, const RowTaker *taker = nullptr);

    // The key of a block and size in the map cache: "NAME:b0,b1,…:WxH" ("defaults" for no block).
    static std::string MapKey(const std::string &name, ParamBlock block, int32_t width, int32_t height);

    // The map of `block` at a size: cached, or built now whatever the policy (null: none).
    std::shared_ptr<const GatherMap> Map(ParamBlock block, int32_t width, int32_t height);

    // Builds the map of `block` at a size on the pool before any frame needs it, as the first
    // frame with them would under `MapPolicy::Always` (under the other policies nothing is
    // built ahead), for a caller that knows them before its first frame comes. Frames with
    // them that come meanwhile wait for it, as they wait for a frame's. Returns at once where
    // the map is cached or being built; a shortage of memory is left to the frames.
    void Prepare(ParamBlock block, int32_t width, int32_t height);

    // Frames done by a map, in bands and by direct calls; maps built.
    int64_t mapped() const { return mapped_; }
    int64_t banded() const { return banded_; }
    int64_t direct() const { return direct_; }
    int64_t mapsBuilt() const { return built_; }
    const GatherMapCache &cache() const { return cache_; }

private:
    enum class State { Seen, Building, TooLarge, NoMap };

    ThreadPool *Pool();
    std::shared_ptr<const GatherMap> FindOrBuild(const std::string &key, const FrameView &f, ParamBlock block,
                                                 ThreadPool *pool, int share);
    std::shared_ptr<const GatherMap> Build(int32_t width, int32_t height, ParamBlock block, ThreadPool *pool, int share);
    // Builds the map of `key`, which the caller has marked as being built, and records what
    // came of it for the frames waiting.
    std::shared_ptr<const GatherMap> BuildMarked(const std::string &key, int32_t width, int32_t height,
                                                 ParamBlock block, ThreadPool *pool, int share);
    Result RenderFast(const FrameView &f, ParamBlock block, int threads,
                      const std::function<void(const FrameView &)> &direct, const RowTaker *taker, bool &taken);
    Result WithoutMemory(const FrameView &f, ParamBlock block, const std::function<void(const FrameView &)> &direct);

    const Renderer renderer_;
    const RenderPathOptions options_;
    GatherMapCache cache_;

    std::mutex mutex_;  // everything below but the counters
    std::condition_variable builtChanged_;
    std::unordered_map<std::string, State> states_;
    std::atomic<bool> mapsWork_;  // false once a renderer that is probed shows it is no mover
    std::string currentKey_;      // the map last used (keepCurrentMap)
    std::shared_ptr<const GatherMap> current_;
    bool haveCurrent_ = false;
    std::string previousKey_;  // the frame before's block and size, and whether it was new then
    bool previousWasNew_ = false;
    std::unique_ptr<ThreadPool> ownPool_;
    bool poolTried_ = false;
    std::mutex scratchMutex_;
    std::vector<uint32_t> scratch_;  // the source of a call in place

    std::atomic<int64_t> mapped_{0}, banded_{0}, direct_{0}, built_{0};
};
