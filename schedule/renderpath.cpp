#include "schedule/renderpath.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace {

// Paths inside Render at this moment, over the whole process: while many render at once, each
// uses only its share of the cores. Read only to size a split; it never changes a result.
std::atomic<int> gRendering{0};

struct RenderingGuard {
    int count;
    RenderingGuard() : count(gRendering.fetch_add(1, std::memory_order_relaxed) + 1) {}
    ~RenderingGuard() { gRendering.fetch_sub(1, std::memory_order_relaxed); }
};

// Keys met once and never built are forgotten once there are this many.
constexpr size_t kMostStates = size_t{1} << 16;

// Rows made for a taker come in bands of this many, which start at multiples of it from row 0
// (so that a map's tiles, eight rows from a multiple of eight, lie within one band).
constexpr int32_t kTakenRows = 16;

// Rows [0, height) by `make`, band by band in a few rows of the thread's own, each band given
// to the taker once made (`taken` set before the first). `make(rows, first, end)` writes rows
// [first, end) through `rows`.
template <class Make>
void MakeForTaker(int32_t width, int32_t height, const RowTaker &taker, bool &taken, const Make &make)
{
    // Kept for the thread's next frame: a band of a wide frame is too large for the
    // allocator's own reuse, and a fresh one each frame would be faulted in again.
    thread_local std::vector<uint32_t> band;
    band.resize(static_cast<size_t>(width) * kTakenRows);
    const int32_t bands = (height + kTakenRows - 1) / kTakenRows;
    for (int32_t i = 0; i < bands; ++i) {
        const int32_t b = taker.lastRowFirst ? bands - 1 - i : i;
        const int32_t first = b * kTakenRows, end = std::min(height, first + kTakenRows);
        // Row y of the view is row y - first of the band.
        const FrameRows rows{band.data() - static_cast<ptrdiff_t>(first) * width, width};
        make(rows, first, end);
        taken = true;
        taker.take(rows, first, end);
    }
}

}  // namespace

Renderer EngineRenderer(const EffectTable &effect)
{
    Renderer r;
    r.name = effect.name;
    // The bytes the effect reads: the block's, and its defaults past the block's end or for no block.
    auto bytesOf = [&effect](ParamBlock block) {
        std::array<uint8_t, kMaxParamBytes> bytes = effect.effectDefaults;
        if (block.bytes)
            std::memcpy(bytes.data(), block.bytes, std::min(block.count, bytes.size()));
        return bytes;
    };
    r.render = [&effect, bytesOf](const FrameView &f, ParamBlock block) { effect.render(f, bytesOf(block).data()); };
    if (!effect.movesPixelsOnly)
        r.rows = [bytesOf](const FrameView &f, ParamBlock block, int32_t first, int32_t end) {
            EmbossReliefRows(f, bytesOf(block).data(), first, end);
        };
    r.moves = effect.movesPixelsOnly ? Renderer::Moves::Yes : Renderer::Moves::No;
    r.callsAtOnce = true;
    r.positionsOnly = effect.movesPixelsOnly;
    // Emboss in place works row after row from the frame's first row; a lens needs its source.
    r.inPlace = !effect.movesPixelsOnly;
    return r;
}

RenderPath::RenderPath(Renderer renderer, RenderPathOptions options)
    : renderer_(std::move(renderer)), options_(options), cache_(options.mapCacheBytes),
      mapsWork_(renderer_.moves != Renderer::Moves::No)
{
}

std::string RenderPath::MapKey(const std::string &name, ParamBlock block, int32_t width, int32_t height)
{
    std::string key = name;
    key += ':';
    if (!block.bytes)
        key += "defaults";
    for (size_t i = 0; block.bytes && i < block.count; ++i) {
        key += std::to_string(block.bytes[i]);
        key += ',';
    }
    key += ':' + std::to_string(width) + 'x' + std::to_string(height);
    return key;
}

ThreadPool *RenderPath::Pool()
{
    if (options_.pool)
        return options_.pool;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!poolTried_) {
        poolTried_ = true;
        if (options_.threads > 1) {
            try {
                ownPool_ = std::make_unique<ThreadPool>(options_.threads);
            } catch (const std::exception &) {
                ownPool_.reset();  // rows on the calling thread only
            }
        }
    }
    return ownPool_.get();
}

std::shared_ptr<const GatherMap> RenderPath::Build(int32_t width, int32_t height, ParamBlock block, ThreadPool *pool,
                                                   int share)
{
    std::shared_ptr<const GatherMap> map = BuildGatherMap(
        width, height, [&](const FrameView &probe) { renderer_.render(probe, block); }, renderer_.callsAtOnce, pool,
        share, renderer_.positionsOnly);
    ++built_;
    return map;
}

std::shared_ptr<const GatherMap> RenderPath::Map(ParamBlock block, int32_t width, int32_t height)
{
    if (renderer_.moves == Renderer::Moves::No)
        return nullptr;
    ThreadPool *pool = Pool();
    const std::string key = MapKey(renderer_.name, block, width, height);
    return cache_.Get(key, [&] { return Build(width, height, block, pool, pool ? pool->size() : 1); });
}

std::shared_ptr<const GatherMap> RenderPath::FindOrBuild(const std::string &key, const FrameView &f, ParamBlock block,
                                                         ThreadPool *pool, int share)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Whether the frame before had other bytes (or size) than this one, which were new then too.
    const bool isNew = previousKey_ != key;
    const bool animated = !previousKey_.empty() && previousWasNew_ && isNew;
    previousKey_ = key;
    previousWasNew_ = isNew;
    if (haveCurrent_ && currentKey_ == key)
        return current_;
    std::shared_ptr<const GatherMap> map = cache_.Get(key, [] { return nullptr; });
    bool build = false;
    while (!map && mapsWork_) {
        auto [it, fresh] = states_.try_emplace(key, State::Seen);
        if (it->second == State::Building) {
            // Another thread is probing these bytes: its map, once made, does this frame.
            builtChanged_.wait(lock);
            map = cache_.Get(key, [] { return nullptr; });
            if (!map && haveCurrent_ && currentKey_ == key)
                map = current_;
            continue;
        }
        if (it->second == State::TooLarge || it->second == State::NoMap)
            break;
        switch (options_.policy) {
        case MapPolicy::Always:
            build = true;
            break;
        case MapPolicy::UnlessAnimated:
            build = !animated;
            break;
        case MapPolicy::OnSecondSighting:
            build = !fresh;
            break;
        }
        if (!build) {
            if (options_.policy != MapPolicy::OnSecondSighting)
                states_.erase(it);  // only a second sighting needs to remember the first
            else if (states_.size() > kMostStates)
                for (auto s = states_.begin(); s != states_.end();)
                    s = s->second == State::Seen && s->first != key ? states_.erase(s) : std::next(s);
            break;
        }
        it->second = State::Building;
        break;
    }
    if (!build) {
        if (map && options_.keepCurrentMap) {
            currentKey_ = key;
            current_ = map;
            haveCurrent_ = true;
        }
        return map;
    }
    lock.unlock();
    return BuildMarked(key, f.width, f.height, block, pool, share);
}

std::shared_ptr<const GatherMap> RenderPath::BuildMarked(const std::string &key, int32_t width, int32_t height,
                                                         ParamBlock block, ThreadPool *pool, int share)
{
    std::shared_ptr<const GatherMap> map;
    try {
        map = Build(width, height, block, pool, share);
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        states_.erase(key);
        builtChanged_.notify_all();
        throw;
    }
    // A map larger than the whole cache does this frame; unless the path keeps its current map,
    // its block and size are rendered directly from then on.
    const bool kept = map && cache_.Get(key, [&] { return map; }) && cache_.Get(key, [] { return nullptr; });
    std::lock_guard<std::mutex> lock(mutex_);
    if (!map) {
        if (renderer_.moves == Renderer::Moves::Probe)
            mapsWork_.store(false);
        states_[key] = State::NoMap;
    } else if (kept || options_.keepCurrentMap) {
        // Met before: once dropped from the cache, the map is built again when next needed.
        if (options_.policy == MapPolicy::OnSecondSighting)
            states_[key] = State::Seen;
        else
            states_.erase(key);
    } else {
        states_[key] = State::TooLarge;
    }
    if (map && options_.keepCurrentMap) {
        currentKey_ = key;
        current_ = map;
        haveCurrent_ = true;
    }
    builtChanged_.notify_all();
    return map;
}

void RenderPath::Prepare(ParamBlock block, int32_t width, int32_t height)
{
    if (renderer_.moves == Renderer::Moves::No || options_.policy != MapPolicy::Always || width <= 0 || height <= 0 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > options_.maxMappedPixels)
        return;
    const std::string key = MapKey(renderer_.name, block, width, height);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!mapsWork_ || (haveCurrent_ && currentKey_ == key) || cache_.Get(key, [] { return nullptr; }))
            return;
        // Whatever a frame already started, or found, stands.
        if (!states_.try_emplace(key, State::Building).second)
            return;
    }
    ThreadPool *pool = Pool();
    try {
        BuildMarked(key, width, height, block, pool, pool ? pool->size() : 1);
    } catch (const std::bad_alloc &) {
        // The frames meet the shortage themselves, and fall back as they do.
    }
}

RenderPath::Result RenderPath::RenderFast(const FrameView &f, ParamBlock block, int threads,
                                          const std::function<void(const FrameView &)> &direct, const RowTaker *taker,
                                          bool &taken)
{
    const RenderingGuard rendering;
    // A renderer called once per frame needs no pool; the others get theirs when first needed.
    const bool maps = renderer_.moves != Renderer::Moves::No && mapsWork_.load();
    const bool whole = !maps && !renderer_.rows;
    ThreadPool *pool = whole ? nullptr : Pool();
    int share = pool ? pool->size() : 1;
    if (threads > 0)
        share = std::min(share, threads);
    share = std::max(1, std::min(share, ThreadPool::Cores() / rendering.count));

    // In place: the source copied first, to the scratch frame (or, while another thread uses
    // that, to one of this call's own).
    FrameView view = f;
    std::unique_lock<std::mutex> scratchLock(scratchMutex_, std::defer_lock);
    std::vector<uint32_t> ownCopy;
    if (InPlace(f)) {
        std::vector<uint32_t> *copy = scratchLock.try_lock() ? &scratch_ : &ownCopy;
        const size_t width = static_cast<size_t>(f.width);
        copy->resize(width * static_cast<size_t>(f.height));
        for (int32_t y = 0; y < f.height; ++y)
            std::memcpy(copy->data() + static_cast<size_t>(y) * width, f.src.Row(y), width * 4u);
        view.src = FrameRows{copy->data(), f.width};
    }

    auto callDirectly = [&] {
        if (direct)
            direct(view);
        else
            renderer_.render(view, block);
        ++direct_;
        return Result::Directly;
    };
    // The frame's rows by `make(view, first, end)`: for a taker on the calling thread alone,
    // band by band in rows of its own; otherwise split over the pool, at least `least` rows
    // a part (any split gives the same frame).
    auto byRows = [&](int32_t least, const auto &make) {
        if (taker && share == 1)
            MakeForTaker(f.width, f.height, *taker, taken, [&](const FrameRows &rows, int32_t first, int32_t end) {
                make(FrameView{view.src, rows, f.width, f.height}, first, end);
            });
        else
            SplitOver(pool, share, f.height, least, [&](int32_t first, int32_t end) { make(view, first, end); });
    };
    if (!maps) {
        if (whole)
            return callDirectly();
        byRows(16, [&](const FrameView &v, int32_t first, int32_t end) { renderer_.rows(v, block, first, end); });
        ++banded_;
        return Result::InBands;
    }
    if (static_cast<uint64_t>(f.width) * static_cast<uint64_t>(f.height) > options_.maxMappedPixels)
        return callDirectly();
    // A first map is built on the whole pool: the frames that need it wait for it.
    const std::shared_ptr<const GatherMap> map = FindOrBuild(MapKey(renderer_.name, block, f.width, f.height), f, block,
                                                             pool, pool ? pool->size() : 1);
    if (!map)
        return callDirectly();
    byRows(8, [&](const FrameView &v, int32_t first, int32_t end) { map->Apply(v, first, end); });
    ++mapped_;
    return Result::Mapped;
}

RenderPath::Result RenderPath::WithoutMemory(const FrameView &f, ParamBlock block,
                                             const std::function<void(const FrameView &)> &direct)
{
    {
        // What the fast path holds is given back first.
        std::lock_guard<std::mutex> lock(mutex_);
        current_.reset();
        haveCurrent_ = false;
    }
    if (scratchMutex_.try_lock()) {
        std::vector<uint32_t>().swap(scratch_);
        scratchMutex_.unlock();
    }
    if (InPlace(f) && !renderer_.inPlace)
        return Result::PassedThrough;
    if (direct)
        direct(f);
    else
        renderer_.render(f, block);
    ++direct_;
    return Result::OutOfMemory;
}

RenderPath::Result RenderPath::Render(const FrameView &f, ParamBlock block, int threads,
                                      const std::function<void(const FrameView &)> &direct, const RowTaker *taker)
{
    if (f.width <= 0 || f.height <= 0)
        return Result::Directly;
    bool taken = false;
    Result result;
    try {
        result = RenderFast(f, block, threads, direct, taker, taken);
    } catch (const std::bad_alloc &) {
        // A taker given some bands already cannot have them again: the shortage is the caller's.
        if (taken)
            throw;
        result = WithoutMemory(f, block, direct);
    }
    if (taker && !taken)
        taker->take(f.dst, 0, f.height);
    return result;
}
