#include "host/kestil/clips/clipeffect.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/effects.h"
#include "host/kestil/plugins/pluginrun.h"

namespace {

// `f` through xFilter on `call`'s own frames: copied in, called on a fresh destination (as a
// single picture gets), copied out.
void CallOnItsFrames(const LoadedPlugin &plugin, HostCall &call, const FrameView &f, ParamBlock block)
{
    const size_t width = static_cast<size_t>(f.width), rowBytes = width * 4;
    for (int32_t y = 0; y < f.height; ++y)
        std::memcpy(call.source().data() + static_cast<size_t>(y) * width, f.src.Row(y), rowBytes);
    std::fill(call.dest().begin(), call.dest().end(), 0u);
    if (block.bytes)
        GiveParams(call, std::vector<unsigned char>(block.bytes, block.bytes + block.count));
    plugin.Call(SelectorExecute, call.record());
    for (int32_t y = 0; y < f.height; ++y)
        std::memcpy(f.dst.Row(y), call.dest().data() + static_cast<size_t>(y) * width, rowBytes);
}

Renderer PluginRenderer(const LoadedPlugin &plugin)
{
    Renderer r;
    r.name = plugin.path();
    // A map's probes, each through a call of its own.
    r.render = [&plugin](const FrameView &f, ParamBlock block) {
        HostCall call(f.width, f.height);
        CallOnItsFrames(plugin, call, f, block);
    };
    // One of our effects says whether it moves pixels only, and one that does moves them by
    // their position alone: its map takes one probe, not two. Any other plug-in's probes tell.
    const EffectTable *effect = FindEffect(plugin.name());
    r.moves = effect && !effect->movesPixelsOnly ? Renderer::Moves::No : Renderer::Moves::Probe;
    r.positionsOnly = effect && effect->movesPixelsOnly;
    r.callsAtOnce = false;  // a plug-in may keep state from one call to the next
    r.inPlace = true;       // the call has frames of its own
    return r;
}

RenderPathOptions ClipOptions(size_t mapCacheBytes, bool sameBytesThroughout, int threads)
{
    RenderPathOptions o;
    o.policy = sameBytesThroughout ? MapPolicy::Always : MapPolicy::OnSecondSighting;
    o.mapCacheBytes = mapCacheBytes;
    o.threads = threads;
    return o;
}

ParamBlock BlockOf(const std::optional<std::vector<unsigned char>> &bytes)
{
    return bytes ? ParamBlock{bytes->data(), bytes->size()} : ParamBlock{};
}

}  // namespace

ClipEffect::ClipEffect(const LoadedPlugin &plugin, size_t mapCacheBytes, bool sameBytesThroughout, int threads)
    : plugin_(plugin), path_(PluginRenderer(plugin), ClipOptions(mapCacheBytes, sameBytesThroughout, threads))
{
}

void ClipEffect::Call(Slot &slot, const FrameView &f, const std::optional<std::vector<unsigned char>> &bytes) const
{
    const int32_t width = f.width, height = f.height;
    if (f.src.first == slot.source_ && f.dst.first == slot.dest_ && f.src.step == width && f.dst.step == width) {
        // The slot's own frames, already in the host's form: the call is made over them.
        if (!slot.inPlace_)
            slot.inPlace_.emplace(HostCall::OverPixels(width, height, slot.source_, slot.dest_));
        HostCall &call = *slot.inPlace_;
        // A fresh destination each time, as a single picture gets.
        std::fill_n(slot.dest_, static_cast<size_t>(width) * height, 0u);
        if (bytes)
            GiveParams(call, *bytes);
        plugin_.Call(SelectorExecute, call.record());
        return;
    }
    if (!slot.copying_)
        slot.copying_.emplace(width, height);
    CallOnItsFrames(plugin_, *slot.copying_, f, BlockOf(bytes));
}

void ClipEffect::Prepare(const std::optional<std::vector<unsigned char>> &bytes, int32_t width, int32_t height)
{
    path_.Prepare(BlockOf(bytes), width, height);
}

void ClipEffect::Render(Slot &slot, const FrameView &f, const std::optional<std::vector<unsigned char>> &bytes,
                        const RowTaker *taker)
{
    // Each frame on its worker's thread; the path's threads build a first map.
    const RenderPath::Result how = path_.Render(
        f, BlockOf(bytes), 1, [&](const FrameView &view) { Call(slot, view, bytes); }, taker);
    // The plug-in's call has frames of its own, so no frame is ever passed through unrendered;
    // were one, kestil stops with its out-of-memory message rather than write it.
    if (how == RenderPath::Result::PassedThrough)
        throw std::bad_alloc();
}
