// A plug-in's effect over the frames of a clip, with the same bytes as its xFilter gives for
// each frame, by the fastest exact path there is. A plug-in that only moves pixels (every lens)
// is asked once per parameter block and frame size for its gather map: two probe frames go
// through its own xFilter and the map is kept in a cache of bounded size; every later frame
// with those bytes is one gather. A block's map is built the second time the block is met, so
// bytes that change on every frame (keyframes) cost no probes. A plug-in whose probes show it
// is no mover (emboss) is called once per frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frameview.h"
#include "gathermap.h"
#include "hostcall.h"
#include "plugin.h"

class ClipEffect {
public:
    ClipEffect(const LoadedPlugin &plugin, int32_t width, int32_t height, size_t mapCacheBytes);

    // What one thread needs to render: its own host call record and frames.
    class Slot {
    public:
        Slot(int32_t width, int32_t height) : call_(width, height) {}

    private:
        friend class ClipEffect;
        HostCall call_;
    };

    // Renders frame view `f` (width × height, the destination not the source) with `bytes`, or
    // the plug-in's defaults (no block) without them. Any number of threads at a time, each
    // with its own slot.
    void Render(Slot &slot, const FrameView &f, const std::optional<std::vector<unsigned char>> &bytes);

    // Frames done by a gather map and by a call of xFilter, and maps built.
    int64_t gathered() const { return gathered_; }
    int64_t called() const { return called_; }
    int64_t mapsBuilt() const { return built_; }

private:
    enum class MapState { Seen, Building, Built };

    void Call(Slot &slot, const FrameView &f, const std::optional<std::vector<unsigned char>> &bytes) const;

    const LoadedPlugin &plugin_;
    int32_t width_, height_;
    GatherMapCache cache_;
    std::mutex mutex_;
    std::map<std::string, MapState> states_;
    bool mapsWork_;
    std::atomic<int64_t> gathered_{0}, called_{0}, built_{0};
};
