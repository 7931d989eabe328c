#include "host/kestil/clipeffect.h"

#include <algorithm>
#include <cstring>

#include "engine/effects.h"
#include "host/kestil/pluginrun.h"

ClipEffect::ClipEffect(const LoadedPlugin &plugin, int32_t width, int32_t height, size_t mapCacheBytes,
                       bool sameBytesThroughout)
    : plugin_(plugin), width_(width), height_(height), cache_(mapCacheBytes), sameBytes_(sameBytesThroughout)
{
    // One of our effects says whether it moves pixels only; any other plug-in's probes tell.
    const EffectTable *effect = FindEffect(plugin.name());
    mapsWork_ = effect ? effect->movesPixelsOnly : true;
}

void ClipEffect::Call(Slot &slot, const FrameView &f, const std::optional<std::vector<unsigned char>> &bytes) const
{
    const size_t rowBytes = static_cast<size_t>(width_) * 4;
    if (f.src.first == slot.source_ && f.dst.first == slot.dest_ && f.src.step == width_ && f.dst.step == width_) {
        // The slot's own frames, already in the host's form: the call is made over them.
        if (!slot.inPlace_)
            slot.inPlace_.emplace(HostCall::OverPixels(width_, height_, slot.source_, slot.dest_));
        HostCall &call = *slot.inPlace_;
        // A fresh destination each time, as a single picture gets.
        std::fill_n(slot.dest_, static_cast<size_t>(width_) * height_, 0u);
        if (bytes)
            GiveParams(call, *bytes);
        plugin_.Call(SelectorExecute, call.record());
        return;
    }
    if (!slot.copying_)
        slot.copying_.emplace(width_, height_);
    HostCall &call = *slot.copying_;
    for (int32_t y = 0; y < height_; ++y)
        std::memcpy(call.source().data() + static_cast<size_t>(y) * width_, f.src.Row(y), rowBytes);
    // A fresh destination each time, as a single picture gets.
    std::fill(call.dest().begin(), call.dest().end(), 0u);
    if (bytes)
        GiveParams(call, *bytes);
    plugin_.Call(SelectorExecute, call.record());
    for (int32_t y = 0; y < height_; ++y)
        std::memcpy(f.dst.Row(y), call.dest().data() + static_cast<size_t>(y) * width_, rowBytes);
}

void ClipEffect::Render(Slot &slot, const FrameView &f, const std::optional<std::vector<unsigned char>> &bytes)
{
    std::string key = plugin_.path() + '\n' + std::to_string(width_) + "x" + std::to_string(height_) + '\n';
    if (bytes) {
        for (unsigned char b : *bytes)
            key += std::to_string(b) + ",";
    } else {
        key += "defaults";
    }

    std::shared_ptr<const GatherMap> map = cache_.Get(key, [] { return nullptr; });
    bool build = false;
    if (!map) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (mapsWork_) {
            auto [it, fresh] = states_.try_emplace(key, MapState::Seen);
            if (it->second == MapState::Building) {
                // Another thread is probing these bytes: its map, once made, does this frame.
                builtChanged_.wait(lock);
                lock.unlock();
                map = cache_.Get(key, [] { return nullptr; });
                lock.lock();
                if (map)
                    break;
                continue;
            }
            if (it->second == MapState::TooLarge)
                break;
            if (!fresh || sameBytes_) {
                // Seen before, or built and since dropped from the cache, or bytes that every
                // frame has: build it now.
                it->second = MapState::Building;
                build = true;
            }
            break;
        }
    }
    if (build) {
        try {
            map = BuildGatherMap(width_, height_, [&](const FrameView &probe) { Call(slot, probe, bytes); });
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            states_[key] = MapState::Seen;
            builtChanged_.notify_all();
            throw;
        }
        ++built_;
        // A map larger than the whole cache is used for this frame and never built again.
        const bool kept = map && cache_.Get(key, [&] { return map; }) && cache_.Get(key, [] { return nullptr; });
        std::lock_guard<std::mutex> lock(mutex_);
        if (map)
            states_[key] = kept ? MapState::Built : MapState::TooLarge;
        else
            mapsWork_ = false;
        builtChanged_.notify_all();
    }
    if (map) {
        map->Apply(f, 0, height_);
        ++gathered_;
    } else {
        Call(slot, f, bytes);
        ++called_;
    }
}
