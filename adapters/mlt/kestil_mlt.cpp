// The six effects as native MLT filters, kestil.vantrel … kestil.emboss, in one module
// (libmltkestil.so). Each byte of an effect is a property named after its dialog label
// (by_x, size, dioptry, …), in the dialog's own units (0 to 255), animatable with MLT's
// keyframes. Frames are asked for as rgba, top-down as MLT keeps them, and handed to the
// effect bottom-up as everywhere else; a lens only moves whole pixels and emboss treats the
// three colour bytes alike, so red and blue may trade places without changing any result.
#include <framework/mlt.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "adapters/mlt/mlt_names.h"
#include "adapters/mlt/soft_edge.h"
#include "engine/effects.h"
#include "engine/frameview.h"
#include "engine/lensrect.h"
#include "engine/lenssettings.h"
#include "schedule/renderpath.h"
#include "schedule/threadpool.h"

namespace {

constexpr size_t kMapCacheBytes = size_t{256} << 20;
constexpr int kMaxThreads = 8;

using Bytes = std::array<uint8_t, kMaxParamBytes>;

// A lens's settings record as a block of bytes, field by field (no padding), so that the
// render path keys its maps by the settings as it keys the effect's by its bytes.
constexpr size_t kSettingsBytes = 3 * sizeof(int32_t) + 7 * sizeof(double);
using SettingsBlock = std::array<uint8_t, kSettingsBytes>;

SettingsBlock Pack(const LensSettings &l)
{
    SettingsBlock b{};
    uint8_t *at = b.data();
    const auto put = [&](const auto &v) {
        std::memcpy(at, &v, sizeof v);
        at += sizeof v;
    };
    put(l.cx), put(l.cy), put(l.R), put(l.W), put(l.E), put(l.k.kv), put(l.k.kh), put(l.Z), put(l.H), put(l.G);
    return b;
}

LensSettings Unpack(const uint8_t *b)
{
    LensSettings l{};
    const auto get = [&](auto &v) {
        std::memcpy(&v, b, sizeof v);
        b += sizeof v;
    };
    get(l.cx), get(l.cy), get(l.R), get(l.W), get(l.E), get(l.k.kv), get(l.k.kh), get(l.Z), get(l.H), get(l.G);
    return l;
}

// A lens from its settings record, for a render path.
Renderer PlacedLensRenderer(const EffectTable &e)
{
    Renderer r;
    r.name = std::string(e.name) + "@settings";
    r.render = [&e](const FrameView &f, ParamBlock block) { e.renderLens(f, Unpack(block.bytes)); };
    r.moves = Renderer::Moves::Yes;
    r.callsAtOnce = true;
    r.positionsOnly = true;
    return r;
}

RenderPathOptions PathOptions(ThreadPool *pool)
{
    RenderPathOptions o;
    o.policy = MapPolicy::UnlessAnimated;  // keyframes that change every frame build no maps
    o.mapCacheBytes = kMapCacheBytes;
    o.pool = pool;
    o.keepCurrentMap = true;
    return o;
}

std::unique_ptr<ThreadPool> MakePool()
{
    const int threads = std::min(ThreadPool::Cores(), kMaxThreads);
    return threads > 1 ? std::make_unique<ThreadPool>(threads) : nullptr;
}

// What one filter instance keeps: its effect, its render paths (by the bytes, and for a lens
// placed by rect, by its settings) over one pool of threads. With real_time=-N, MLT calls one
// instance from several threads at once for different frames: the paths serve them all, and
// a frame that finds the pool busy is rendered on its own thread.
struct Instance {
    explicit Instance(const EffectTable &e)
        : effect(e), pool(MakePool()), bytesPath(EngineRenderer(e), PathOptions(pool.get())),
          placedPath(e.renderLens ? std::make_unique<RenderPath>(PlacedLensRenderer(e), PathOptions(pool.get()))
                                  : nullptr)
    {
    }
    const EffectTable &effect;
    std::unique_ptr<ThreadPool> pool;
    RenderPath bytesPath;
    std::unique_ptr<RenderPath> placedPath;
    std::atomic<bool> toldValue{false}, toldFormat{false}, toldMemory{false}, toldRect{false}, toldEdge{false};
    // The depths of the last lens a soft edge was asked for, by its settings' map key.
    std::mutex depthInUse;
    std::string depthKey;
    std::shared_ptr<const std::vector<float>> depth;
};

// One warning in MLT's log per instance and kind.
void WarnOnce(mlt_filter filter, std::atomic<bool> &told, const std::string &what)
{
    if (!told.exchange(true))
        mlt_log_warning(MLT_FILTER_SERVICE(filter), "%s\n", what.c_str());
}

// A method by its name ("Bump", any case) or its number.
bool MethodByName(const EffectTable &e, const char *text, uint8_t &byte)
{
    for (int m = 0; m < e.methodCount; ++m)
        if (strcasecmp(text, e.methods[m].name) == 0) {
            byte = e.methods[m].value;
            return true;
        }
    return false;
}

// A number or keyframes of numbers ("2", "0=0;49=2"), as opposed to a word.
bool LooksNumeric(const char *text)
{
    for (const char *c = text; *c; ++c)
        if (std::isalpha(static_cast<unsigned char>(*c)) && *c != 'e' && *c != 'E')
            return std::strchr(text, '=') != nullptr;
    return true;
}

// The bytes at this frame: each property's value there (keyframes interpolated), rounded and
// held to 0 … 255; a property that is not set, or is not a number, keeps the effect's default.
Bytes BytesAt(mlt_filter filter, mlt_frame frame, Instance &s)
{
    const EffectTable &e = s.effect;
    mlt_properties props = MLT_FILTER_PROPERTIES(filter);
    const mlt_position position = mlt_filter_get_position(filter, frame);
    const mlt_position length = mlt_filter_get_length2(filter, frame);
    Bytes bytes{};
    for (int i = 0; i < e.bytesUsed; ++i) {
        const size_t k = static_cast<size_t>(i);
        bytes[k] = e.effectDefaults[k];
        const std::string name = MltPropertyName(e.params[k]);
        const char *text = mlt_properties_get(props, name.c_str());
        if (!text || !*text)
            continue;
        if (i == e.methodByte && MethodByName(e, text, bytes[k]))
            continue;
        if (i == e.methodByte && !LooksNumeric(text)) {
            WarnOnce(filter, s.toldValue, name + " " + text + " is not a method; the effect's default is used");
            continue;
        }
        const double v = mlt_properties_anim_get_double(props, name.c_str(), position, length);
        if (std::isnan(v)) {
            WarnOnce(filter, s.toldValue, name + " is not a number; the effect's default is used");
            continue;
        }
        double held = std::clamp(v, 0.0, 255.0);
        if (i == e.methodByte) {
            held = std::clamp(std::round(held), 0.0, static_cast<double>(e.methodCount - 1));
            bytes[k] = e.methods[static_cast<int>(held)].value;
        } else {
            bytes[k] = static_cast<uint8_t>(std::lround(held));
        }
        if (held != v && std::round(v) != held)
            WarnOnce(filter, s.toldValue, name + " " + text + " is out of range; it is held to " +
                                              std::to_string(static_cast<int>(std::lround(held))));
    }
    return bytes;
}

// The lens's rectangle at this frame in the frame's pixels, if `rect` is set: MLT's pixels of
// the profile (scaled to the frame, which a preview may make smaller) or, written with %,
// proportions of the frame. False when unset, or when it has no size (said once in the log).
bool RectAt(mlt_filter filter, mlt_frame frame, Instance &s, int32_t width, int32_t height, LensRect &rect)
{
    mlt_properties props = MLT_FILTER_PROPERTIES(filter);
    const char *text = mlt_properties_get(props, kMltRectProperty);
    if (!s.effect.decodeLens || !text || !*text)
        return false;
    const mlt_rect r = mlt_properties_anim_get_rect(props, kMltRectProperty, mlt_filter_get_position(filter, frame),
                                                    mlt_filter_get_length2(filter, frame));
    double sx = 1.0, sy = 1.0;
    if (std::strchr(text, '%')) {
        sx = width, sy = height;
    } else {
        const mlt_profile profile = mlt_service_profile(MLT_FILTER_SERVICE(filter));
        if (profile && profile->width > 0 && profile->height > 0)
            sx = static_cast<double>(width) / profile->width, sy = static_cast<double>(height) / profile->height;
    }
    rect = LensRect{r.x * sx, r.y * sy, r.w * sx, r.h * sy};
    // MLT leaves DBL_MIN in the fields it could not read ("10 10", "a b c d").
    const bool read = r.x != DBL_MIN && r.y != DBL_MIN && r.w != DBL_MIN && r.h != DBL_MIN;
    if (read && RectPlacesLens(rect))
        return true;
    WarnOnce(filter, s.toldRect,
             std::string("rect ") + text + " has no size (or is not a rectangle); By X, By Y and Size place the lens");
    return false;
}

// The soft edge at this frame: feather and rim_width in pixels of the profile (scaled to the
// frame), rim_color an MLT colour. A width that is not a number, or below 0, is 0; one above
// kMaxEdge is held to it; each said once in the log.
constexpr double kMaxEdge = 10000.0;

SoftEdge EdgeAt(mlt_filter filter, mlt_frame frame, Instance &s, int32_t width)
{
    SoftEdge edge;
    mlt_properties props = MLT_FILTER_PROPERTIES(filter);
    if (!s.effect.decodeLens)
        return edge;
    const mlt_position position = mlt_filter_get_position(filter, frame);
    const mlt_position length = mlt_filter_get_length2(filter, frame);
    const mlt_profile profile = mlt_service_profile(MLT_FILTER_SERVICE(filter));
    const double scale = profile && profile->width > 0 ? static_cast<double>(width) / profile->width : 1.0;
    const auto widthOf = [&](const char *name) {
        const char *text = mlt_properties_get(props, name);
        if (!text || !*text)
            return 0.0;
        const double v = mlt_properties_anim_get_double(props, name, position, length);
        if (std::isnan(v) || v < 0.0) {
            WarnOnce(filter, s.toldEdge, std::string(name) + " " + text + " is not a width; 0 is used");
            return 0.0;
        }
        if (v > kMaxEdge)
            WarnOnce(filter, s.toldEdge, std::string(name) + " " + text + " is out of range; it is held to 10000");
        return std::min(v, kMaxEdge) * scale;
    };
    edge.feather = widthOf("feather");
    edge.rimWidth = widthOf("rim_width");
    if (const char *colour = mlt_properties_get(props, "rim_color"); colour && *colour) {
        const mlt_color c = mlt_properties_anim_get_color(props, "rim_color", position, length);
        edge.rimColour[0] = c.r, edge.rimColour[1] = c.g, edge.rimColour[2] = c.b, edge.rimColour[3] = c.a;
    }
    return edge;
}

// The depths of a lens in the frame, from the instance's last ones if the settings are the same.
std::shared_ptr<const std::vector<float>> DepthOf(Instance &s, const LensSettings &lens, int32_t w, int32_t h)
{
    const SettingsBlock block = Pack(lens);
    const std::string key = RenderPath::MapKey(s.effect.name, ParamBlock{block.data(), block.size()}, w, h);
    {
        std::lock_guard<std::mutex> lock(s.depthInUse);
        if (s.depth && s.depthKey == key)
            return s.depth;
    }
    auto depth = std::make_shared<const std::vector<float>>(LensDepth(s.effect, lens, w, h));
    std::lock_guard<std::mutex> lock(s.depthInUse);
    s.depthKey = key;
    s.depth = depth;
    return depth;
}

int GetImage(mlt_frame frame, uint8_t **image, mlt_image_format *format, int *width, int *height, int writable)
{
    (void)writable;
    mlt_filter filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
    Instance &s = *static_cast<Instance *>(filter->child);
    *format = mlt_image_rgba;
    const int error = mlt_frame_get_image(frame, image, format, width, height, 1);
    if (error || !*image)
        return error;
    if (*format != mlt_image_rgba) {
        WarnOnce(filter, s.toldFormat,
                 std::string("frames came as ") + mlt_image_format_name(*format) + ", not rgba; they pass through");
        return 0;
    }
    const int32_t w = *width, h = *height;
    if (w <= 0 || h <= 0)
        return 0;
    mlt_service_lock(MLT_FILTER_SERVICE(filter));
    const Bytes bytes = BytesAt(filter, frame, s);
    LensRect rect{};
    const bool placed = RectAt(filter, frame, s, w, h, rect);
    const SoftEdge edge = EdgeAt(filter, frame, s, w);
    mlt_service_unlock(MLT_FILTER_SERVICE(filter));

    uint32_t *pixels = reinterpret_cast<uint32_t *>(*image);
    try {
        // The source is a copy of the frame, which becomes the destination.
        std::vector<uint32_t> source(pixels, pixels + static_cast<size_t>(w) * static_cast<size_t>(h));
        const FrameView view = TopDownPictures(source.data(), w, pixels, w, w, h);
        const EffectTable &e = s.effect;
        const LensSettings lens = !e.decodeLens ? LensSettings{}
                                  : placed      ? PlaceLens(e, bytes.data(), rect, w, h)
                                                : e.decodeLens(bytes.data(), w, h);
        RenderPath::Result result;
        if (placed) {
            const SettingsBlock block = Pack(lens);
            result = s.placedPath->Render(view, ParamBlock{block.data(), block.size()});
        } else {
            result = s.bytesPath.Render(view, ParamBlock{bytes.data(), static_cast<size_t>(e.bytesUsed)});
        }
        if (result == RenderPath::Result::OutOfMemory)
            WarnOnce(filter, s.toldMemory, "out of memory; rendering on one thread");
        if (!edge.Off())
            ApplySoftEdge(pixels, source.data(), *DepthOf(s, lens, w, h), edge);
    } catch (const std::exception &) {
        // Out of memory for the copy of the source or the depths: the frame passes through.
        WarnOnce(filter, s.toldMemory, "out of memory; frames pass through unchanged");
    }
    return 0;
}

mlt_frame Process(mlt_filter filter, mlt_frame frame)
{
    mlt_frame_push_service(frame, filter);
    mlt_frame_push_get_image(frame, GetImage);
    return frame;
}

void Close(mlt_filter filter)
{
    delete static_cast<Instance *>(filter->child);
    filter->child = nullptr;
    filter->parent.close = nullptr;
    mlt_service_close(&filter->parent);
}

const EffectTable *EffectOfService(const char *id)
{
    for (const EffectTable *e : kAllEffects)
        if (id && MltServiceName(*e) == id)
            return e;
    return nullptr;
}

void *InitFilter(mlt_profile, mlt_service_type, const char *id, const void *)
{
    const EffectTable *e = EffectOfService(id);
    if (!e)
        return nullptr;
    mlt_filter filter = mlt_filter_new();
    if (!filter)
        return nullptr;
    try {
        filter->child = new Instance(*e);
    } catch (const std::exception &) {
        mlt_filter_close(filter);
        return nullptr;
    }
    filter->process = Process;
    filter->close = Close;
    return filter;
}

// MLT_DATA/kestil/filter_kestil.NAME.yml, made from the effect's table at build time.
mlt_properties Metadata(mlt_service_type, const char *id, void *)
{
    const char *data = mlt_environment("MLT_DATA");
    if (!data || !id)
        return nullptr;
    const std::string file = std::string(data) + "/kestil/filter_" + id + ".yml";
    return mlt_properties_parse_yaml(file.c_str());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) MLT_REPOSITORY
{
    for (const EffectTable *e : kAllEffects) {
        const std::string service = MltServiceName(*e);
        MLT_REGISTER(mlt_service_filter_type, service.c_str(), InitFilter);
        MLT_REGISTER_METADATA(mlt_service_filter_type, service.c_str(), Metadata, nullptr);
    }
}
