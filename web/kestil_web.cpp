// The six effects for the web page: the effect tables as JavaScript objects, and a renderer
// over a top-down RGBA picture in the module's memory, shown to the effect as the bottom-up
// frame kestil render gives it. The page takes everything it shows of an effect from here.
//
// Byte order: kestil reads pictures as B, G, R, A; the page has R, G, B, A. A lens only moves
// whole pixels and emboss treats the three colour bytes alike (and carries byte 3 through), so
// the frames are the same with red and blue swapped; the browser test holds the page to
// kestil render on real pictures.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/effects.h"
#include "engine/frameview.h"
#include "engine/lenssettings.h"
#include "schedule/gathermap.h"
#include "schedule/renderpath.h"
#include "schedule/threadpool.h"

using emscripten::val;

bool ThreadsAvailable();

namespace {

// kestil's limits for a picture.
constexpr int32_t kMaxSide = 16384;
constexpr int64_t kMaxPixels = 67108864;
// The most threads a renderer takes: the module's pool of workers holds 8.
constexpr int kMaxThreads = 6;
// Gather maps kept for the sizes and bytes seen last.
constexpr size_t kMapCacheBytes = size_t{192} << 20;

int ByteLabelled(const EffectTable &t, std::string_view label)
{
    for (int i = 0; i < t.bytesUsed; ++i)
        if (label == t.params[i].label)
            return i;
    return -1;
}

val ParamObject(const ParamInfo &p)
{
    val o = val::object();
    o.set("label", std::string(p.label));
    o.set("minimum", p.minimum);
    o.set("maximum", 255);
    o.set("effectDefault", p.effectDefault);
    o.set("dialogDefault", p.dialogDefault);
    o.set("meaning", std::string(p.meaning));
    o.set("unit", std::string(p.unit));
    o.set("slider", p.sliderId != 0);
    return o;
}

val EffectObject(const EffectTable &t, int index)
{
    val o = val::object();
    o.set("index", index);
    o.set("name", std::string(t.name));
    o.set("displayName", std::string(t.displayName));
    o.set("summary", std::string(t.summary));
    o.set("movesPixelsOnly", t.movesPixelsOnly);
    val params = val::array();
    for (int i = 0; i < t.bytesUsed; ++i)
        params.call<void>("push", ParamObject(t.params[i]));
    o.set("params", params);
    val methods = val::array();
    for (int i = 0; i < t.methodCount; ++i) {
        val m = val::object();
        m.set("name", std::string(t.methods[i].name));
        m.set("value", t.methods[i].value);
        methods.call<void>("push", m);
    }
    o.set("methods", methods);
    o.set("methodByte", t.methodByte);
    // The bytes that place a lens's centre, which a click on the picture sets; -1 for none.
    const bool lens = t.decodeLens != nullptr;
    o.set("centreXByte", lens ? ByteLabelled(t, "By X") : -1);
    o.set("centreYByte", lens ? ByteLabelled(t, "By Y") : -1);
    return o;
}

val Effects()
{
    val list = val::array();
    for (size_t i = 0; i < kAllEffects.size(); ++i)
        list.call<void>("push", EffectObject(*kAllEffects[i], static_cast<int>(i)));
    return list;
}

val Limits()
{
    val o = val::object();
    o.set("maxSide", kMaxSide);
    o.set("maxPixels", static_cast<double>(kMaxPixels));
    return o;
}

const EffectTable *EffectAt(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= kAllEffects.size())
        return nullptr;
    return kAllEffects[static_cast<size_t>(index)];
}

// The effect's parameter block from a JavaScript array of numbers, each kept to 0 … 255.
std::vector<uint8_t> BlockOf(const EffectTable &t, const val &bytes)
{
    std::vector<uint8_t> block(kMaxParamBytes, 0);
    const int given = bytes["length"].as<int>();
    for (int i = 0; i < t.bytesUsed && i < given; ++i)
        block[static_cast<size_t>(i)] = static_cast<uint8_t>(std::clamp(bytes[i].as<int>(), 0, 255));
    return block;
}

// The byte for "By X" or "By Y" whose centre lies nearest the picture's column or row `at`
// (counted from the left or the top), by the lens's own decoding at this size.
int CentreByteNear(const EffectTable &t, std::vector<uint8_t> block, int which, int32_t width, int32_t height, double at)
{
    const int byteIndex = ByteLabelled(t, which == 0 ? "By X" : "By Y");
    if (!t.decodeLens || byteIndex < 0)
        return -1;
    int best = 0;
    double bestDistance = 1e300;
    for (int b = 0; b < 256; ++b) {
        block[static_cast<size_t>(byteIndex)] = static_cast<uint8_t>(b);
        const LensSettings s = t.decodeLens(block.data(), width, height);
        // The frame is bottom-up: its row cy is the picture's row height − 1 − cy.
        const double centre = which == 0 ? s.cx : (height - 1 - s.cy);
        const double d = centre > at ? centre - at : at - centre;
        if (d < bestDistance) {
            bestDistance = d;
            best = b;
        }
    }
    return best;
}

int CentreXByte(int index, val bytes, int32_t width, int32_t height, double x)
{
    const EffectTable *t = EffectAt(index);
    return t ? CentreByteNear(*t, BlockOf(*t, bytes), 0, width, height, x) : -1;
}

int CentreYByte(int index, val bytes, int32_t width, int32_t height, double y)
{
    const EffectTable *t = EffectAt(index);
    return t ? CentreByteNear(*t, BlockOf(*t, bytes), 1, width, height, y) : -1;
}

// A picture's two buffers in the module's memory and the means to render between them. The
// page writes the picture's RGBA bytes at source(), calls render(), and reads target().
class WebRenderer {
public:
    explicit WebRenderer(int threads) : pool_(ThreadsAvailable() ? std::clamp(threads, 1, kMaxThreads) : 1) {}

    int threads() const { return pool_.size(); }

    // Makes room for a picture of width × height; false (buffers released) when it is outside
    // kestil's limits or the memory cannot be had.
    bool resize(int32_t width, int32_t height)
    {
        release();
        if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || int64_t{width} * height > kMaxPixels)
            return false;
        const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4u;
        src_ = static_cast<uint32_t *>(std::malloc(bytes));
        dst_ = static_cast<uint32_t *>(std::malloc(bytes));
        if (!src_ || !dst_) {
            release();
            return false;
        }
        std::memset(src_, 0, bytes);
        std::memset(dst_, 0, bytes);
        width_ = width;
        height_ = height;
        return true;
    }

    uintptr_t source() const { return reinterpret_cast<uintptr_t>(src_); }
    uintptr_t target() const { return reinterpret_cast<uintptr_t>(dst_); }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // The effect by the fast path: a lens through its cached map, emboss in bands.
    bool render(int index, val bytes)
    {
        const EffectTable *t = EffectAt(index);
        if (!t || !src_)
            return false;
        const std::vector<uint8_t> block = BlockOf(*t, bytes);
        PathOf(index, *t).Render(View(), ParamBlock{block.data(), block.size()});
        return true;
    }

    // The effect's own function, one frame from scratch: what the fast path must equal.
    bool renderPlain(int index, val bytes)
    {
        const EffectTable *t = EffectAt(index);
        if (!t || !src_)
            return false;
        const std::vector<uint8_t> block = BlockOf(*t, bytes);
        t->render(View(), block.data());
        return true;
    }

    // The plain copy of the frame that the benchmark measures the effects against.
    void copy()
    {
        if (src_)
            std::memcpy(dst_, src_, static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4u);
    }

    size_t cachedMapBytes() const
    {
        size_t bytes = 0;
        for (const auto &path : paths_)
            bytes += path ? path->cache().bytes() : 0;
        return bytes;
    }

    // Drops every map kept, so that the next frame of a lens builds its map again.
    void forgetMaps()
    {
        for (auto &path : paths_)
            path.reset();
    }

    ~WebRenderer() { release(); }

private:
    // The render path of effect `index`: its maps cached, its rows on the renderer's pool.
    RenderPath &PathOf(int index, const EffectTable &t)
    {
        std::unique_ptr<RenderPath> &path = paths_[static_cast<size_t>(index)];
        if (!path) {
            RenderPathOptions options;
            options.mapCacheBytes = kMapCacheBytes;
            options.pool = &pool_;
            path = std::make_unique<RenderPath>(EngineRenderer(t), options);
        }
        return *path;
    }

    FrameView View() const { return TopDownPictures(src_, width_, dst_, width_, width_, height_); }

    void release()
    {
        std::free(src_);
        std::free(dst_);
        src_ = dst_ = nullptr;
        width_ = height_ = 0;
    }

    ThreadPool pool_;
    std::array<std::unique_ptr<RenderPath>, kEffectCount> paths_;
    uint32_t *src_ = nullptr;
    uint32_t *dst_ = nullptr;
    int32_t width_ = 0, height_ = 0;
};

}  // namespace

// Whether this module was built for threads (kestil_web_mt); the page asks for more than one
// only then, and only where the browser gives it shared memory.
bool ThreadsAvailable()
{
#if defined(__EMSCRIPTEN_PTHREADS__)
    return true;
#else
    return false;
#endif
}

EMSCRIPTEN_BINDINGS(kestil)
{
    emscripten::function("threadsAvailable", &ThreadsAvailable);
    emscripten::function("effects", &Effects);
    emscripten::function("limits", &Limits);
    emscripten::function("centreXByte", &CentreXByte);
    emscripten::function("centreYByte", &CentreYByte);
    emscripten::class_<WebRenderer>("Renderer")
        .constructor<int>()
        .function("threads", &WebRenderer::threads)
        .function("resize", &WebRenderer::resize)
        .function("source", &WebRenderer::source)
        .function("target", &WebRenderer::target)
        .function("width", &WebRenderer::width)
        .function("height", &WebRenderer::height)
        .function("render", &WebRenderer::render)
        .function("renderPlain", &WebRenderer::renderPlain)
        .function("copy", &WebRenderer::copy)
        .function("cachedMapBytes", &WebRenderer::cachedMapBytes)
        .function("forgetMaps", &WebRenderer::forgetMaps);
}
