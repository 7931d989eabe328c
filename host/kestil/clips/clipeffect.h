// A plug-in's effect over the frames of a clip or of pictures, with the same bytes as its
// xFilter gives for each frame, through the render path (schedule/renderpath.h) over the
// plug-in's xFilter. A plug-in that only moves pixels (every lens) is asked once per parameter
// block and frame size for its gather map: probe frames go through its own xFilter (one for a
// lens of ours, which moves pixels by their position alone; two for any other plug-in) and the
// map is kept in a cache of bounded size; every later frame with those bytes is one gather. A
// block's map is built the second time the block is met, so bytes that change on every frame
// (keyframes) cost no probes; where every frame has the same bytes it is built ahead of the
// first frame, on the clip's threads. While one thread builds a map, the others with frames of
// those bytes wait for it rather than call xFilter. A plug-in whose probes show it is no mover
// (emboss) is called once per frame. What is left here is the frames' plumbing: each thread's
// frames and host call records.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/frameview.h"
#include "host/hostcall/hostcall.h"
#include "host/kestil/plugins/plugin.h"
#include "schedule/renderpath.h"

class ClipEffect {
public:
    // `sameBytesThroughout`: every frame comes with the same bytes (or every one with none).
    // `threads`: the threads a first map is built on.
    ClipEffect(const LoadedPlugin &plugin, size_t mapCacheBytes, bool sameBytesThroughout = false, int threads = 1);

    // What one thread needs to render: its own frames, `source` and `dest`, width × height
    // pixels each in the host's form (row 0 first, packed), and its own host call records,
    // made when first needed (a frame done by a gather map needs none). A call over the
    // slot's frames is made over them in place; a call over any other view goes through a
    // record with frames of its own.
    class Slot {
    public:
        Slot(const uint32_t *source, uint32_t *dest) : source_(source), dest_(dest) {}

    private:
        friend class ClipEffect;
        const uint32_t *source_;
        uint32_t *dest_;
        std::optional<HostCall> inPlace_, copying_;
    };

    // Renders frame view `f` (the slot's size, the destination not the source) with `bytes`,
    // or the plug-in's defaults (no block) without them. Any number of threads at a time, each
    // with its own slot. Fastest when `f` is the slot's own frames. With `taker`, the rows go
    // to it as the render path makes them (schedule/renderpath.h), and f's destination is
    // scratch.
    void Render(Slot &slot, const FrameView &f, const std::optional<std::vector<unsigned char>> &bytes,
                const RowTaker *taker = nullptr);

    // Where every frame has the same bytes, builds their map at the clip's frame size before
    // the first frame comes (clip.cpp starts it with the decoder); that frame waits for it.
    void Prepare(const std::optional<std::vector<unsigned char>> &bytes, int32_t width, int32_t height);

    // Frames done by a gather map and by a call of xFilter, and maps built.
    int64_t gathered() const { return path_.mapped(); }
    int64_t called() const { return path_.direct(); }
    int64_t mapsBuilt() const { return path_.mapsBuilt(); }

private:
    void Call(Slot &slot, const FrameView &f, const std::optional<std::vector<unsigned char>> &bytes) const;

    const LoadedPlugin &plugin_;
    RenderPath path_;
};
