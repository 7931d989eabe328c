// kestil-obs: the six effects as OBS video filters, each drawn on the GPU.
//
// Properties: a slider per parameter byte (0 to 255, at the dialog's default), named after the
// dialog's label ("By X" is the setting by_x); emboss's method is a list. A change is applied on
// the next frame OBS renders.
//
// Lenses: for the current bytes and frame size the engine builds the lens's gather map on the
// CPU, on a worker thread of the filter (texel_map.h); it goes to the GPU as a two-channel 16-bit texture that
// names, for every output texel, the source texel it is a copy of, and the lens shader fetches
// that texel. The render thread waits for a new map up to half a frame (at most 20 ms); a map
// that takes longer shows a frame or more later, the filter drawing through the previous one
// meanwhile when the frame size is the same, and passing the frame through when it has no map
// of the frame's size yet (the first frames of a new size). Emboss is one shader of the three methods (emboss_shading.h).
//
// Frames the filter cannot work on (no pixels, 1 × 1, larger than it takes, a setting out of
// range, a texture that cannot be made) pass through unchanged, with one line in OBS's log for
// each new reason.
#include <obs-module.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapters/obs/emboss_shading.h"
#include "adapters/obs/follow_mouse.h"
#include "adapters/obs/texel_map.h"
#include "engine/effects.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("kestil-obs", "en-US")

MODULE_EXPORT const char *obs_module_description(void)
{
    return "Kestil lens and emboss filters";
}

namespace {

// The largest frames the filters take: as many pixels as the tools' largest pictures, and
// sides no longer than a texture's on common GPUs.
constexpr uint32_t kMaxSide = 16384;
constexpr uint64_t kMaxPixels = uint64_t{8192} * 8192;

// Testing only: KESTIL_OBS_FAIL_TEXTURES=1 makes every texture the filters make fail, as a GPU
// out of memory would.
bool TexturesFail()
{
    static const bool fail = [] {
        const char *v = std::getenv("KESTIL_OBS_FAIL_TEXTURES");
        return v && *v && *v != '0';
    }();
    return fail;
}

gs_texture_t *MakeTexture(uint32_t width, uint32_t height, gs_color_format format, const void *data)
{
    if (TexturesFail())
        return nullptr;
    const uint8_t *levels[1] = {static_cast<const uint8_t *>(data)};
    return gs_texture_create(width, height, format, 1, levels, 0);
}

// The setting that holds byte i: the label in lower case, spaces as underscores ("by_x").
std::string SettingName(const ParamInfo &p)
{
    std::string name;
    for (const char *c = p.label; *c; ++c)
        name += *c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return name;
}

using Bytes = std::array<uint8_t, kMaxParamBytes>;

struct MapRequest {
    Bytes bytes{};
    int32_t width = 0, height = 0;
    bool operator==(const MapRequest &) const = default;
};

struct BuiltMap {
    MapRequest request;
    std::shared_ptr<const std::vector<uint32_t>> table;  // empty: no map there
    std::string failure;                                 // why there is none
    uint64_t serial = 0;
};

// One filter's map builds: the newest request wins; each finished map replaces the last one.
// The last few maps are kept (up to 64 MB), so that going back to a setting is instant.
class MapBuilder {
public:
    explicit MapBuilder(const EffectTable &effect) : effect_(effect)
    {
        thread_ = std::thread([this] { Work(); });
    }
    ~MapBuilder()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Request(const MapRequest &r)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (hasRequest_ && requested_ == r)
                return;
            requested_ = r;
            hasRequest_ = true;
            pending_ = true;
        }
        wake_.notify_all();
    }
    // Waits up to `wait` for the map of `r`.
    void WaitFor(const MapRequest &r, std::chrono::nanoseconds wait)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait_for(lock, wait, [&] { return latest_ && latest_->request == r; });
    }
    std::shared_ptr<const BuiltMap> Latest()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return latest_;
    }
    // Whether the newest request's map is the latest one.
    bool Done()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return !pending_ && !building_;
    }

private:
    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stopping_ || pending_; });
            if (stopping_)
                return;
            const MapRequest r = requested_;
            pending_ = false;
            building_ = true;
            lock.unlock();
            std::shared_ptr<BuiltMap> built;
            for (const auto &kept : kept_)
                if (kept->request == r)
                    built = std::make_shared<BuiltMap>(*kept);
            if (!built) {
                built = std::make_shared<BuiltMap>();
                built->request = r;
                try {
                    built->table = std::make_shared<const std::vector<uint32_t>>(
                        mapper_.Map(effect_, r.bytes.data(), r.width, r.height));
                    Keep(built);
                } catch (const std::bad_alloc &) {
                    kept_.clear();
                    built->table = std::make_shared<const std::vector<uint32_t>>();
                    built->failure = "out of memory for its map";
                }
            }
            lock.lock();
            built->serial = ++serial_;
            latest_ = std::move(built);
            building_ = false;
            done_.notify_all();
        }
    }

    // The newest map, and up to three more while they take at most kKeptBytes in all.
    void Keep(const std::shared_ptr<const BuiltMap> &built)
    {
        kept_.push_front(built);
        size_t bytes = 0;
        for (size_t i = 0; i < kept_.size(); ++i) {
            bytes += kept_[i]->table->size() * sizeof(uint32_t);
            if (i > 0 && (i >= kKept || bytes > kKeptBytes)) {
                kept_.resize(i);
                break;
            }
        }
    }

    static constexpr size_t kKept = 4;
    static constexpr size_t kKeptBytes = size_t{64} << 20;
    const EffectTable &effect_;
    TexelMapper mapper_;                                // the worker's own
    std::deque<std::shared_ptr<const BuiltMap>> kept_;  // the worker's own, newest first
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    MapRequest requested_;
    bool hasRequest_ = false, pending_ = false, building_ = false, stopping_ = false;
    std::shared_ptr<const BuiltMap> latest_;
    uint64_t serial_ = 0;
    std::thread thread_;
};

struct Filter {
    const EffectTable *effect = nullptr;
    obs_source_t *self = nullptr;
    gs_effect_t *shader = nullptr;
    Bytes bytes{};
    bool settingsValid = false;
    std::string settingsProblem;
    std::string lastProblem;  // the reason the last frame passed through, logged once

    // Lenses.
    std::unique_ptr<MapBuilder> builder;
    gs_texture_t *mapTexture = nullptr;
    MapRequest mapShown;  // what mapTexture holds
    uint64_t mapSerial = 0;
    bool followMouse = false;
    MouseFollower follower;

    // Emboss.
    EmbossShading shading;
    gs_texture_t *zeroTexture = nullptr;  // shading.flat, when it applies
    bool shadingDirty = true;

    // The on/off hotkey, on the source the filter is on (OBS gives filters none of their own).
    // The graphics thread registers it; whichever thread removes the filter from its source
    // takes it off while that source is still there, since the source's end frees its hotkeys.
    std::mutex hotkeyMutex;
    obs_hotkey_id hotkey = OBS_INVALID_HOTKEY_ID;
    obs_source_t *hotkeySource = nullptr;  // only compared, never used
    obs_source_t *removedFrom = nullptr;   // the source the filter was just taken off, only compared
};

bool IsLens(const Filter &f)
{
    return f.effect->movesPixelsOnly;
}

void Problem(Filter &f, const std::string &why)
{
    if (why != f.lastProblem)
        blog(LOG_WARNING, "[kestil-obs] %s \"%s\": %s; the frame passes through", f.effect->displayName,
             obs_source_get_name(f.self), why.c_str());
    f.lastProblem = why;
}

// The names OBS lists the filters by, made once at load: the display name, and the effect's
// own name beside it where the display name does not say it ("Kestil Marrik (bodrin)").
std::array<std::string, kEffectCount> gNames;

void MakeNames()
{
    for (size_t i = 0; i < kAllEffects.size(); ++i) {
        const EffectTable &e = *kAllEffects[i];
        std::string own = std::string("Kestil ") + e.name;
        own[7] = static_cast<char>(std::toupper(static_cast<unsigned char>(own[7])));
        gNames[i] = e.displayName;
        if (gNames[i] != own)
            gNames[i] += std::string(" (") + e.name + ")";
    }
}

const char *FilterName(void *typeData)
{
    for (size_t i = 0; i < kAllEffects.size(); ++i)
        if (kAllEffects[i] == typeData)
            return gNames[i].c_str();
    return static_cast<const EffectTable *>(typeData)->displayName;
}

void Update(void *data, obs_data_t *settings)
{
    Filter &f = *static_cast<Filter *>(data);
    const EffectTable &e = *f.effect;
    Bytes bytes = e.dialogDefaults;
    std::string problem;
    for (int i = 0; i < e.bytesUsed; ++i) {
        const std::string name = SettingName(e.params[i]);
        const long long v = obs_data_get_int(settings, name.c_str());
        const long long top = i == e.methodByte ? e.methodCount - 1 : 255;
        if (v < 0 || v > top) {
            if (problem.empty())
                problem = "setting " + name + " is " + std::to_string(v) + ", outside 0 to " + std::to_string(top);
            continue;
        }
        bytes[i] = static_cast<uint8_t>(v);
    }
    f.bytes = bytes;
    f.settingsValid = problem.empty();
    f.settingsProblem = problem;
    if (!IsLens(f)) {
        f.shading = EmbossShadingOf(f.bytes.data());
        f.shadingDirty = true;
    }
    f.followMouse = IsLens(f) && obs_data_get_bool(settings, "follow_mouse");
}

void Defaults(void *typeData, obs_data_t *settings)
{
    const auto &e = *static_cast<const EffectTable *>(typeData);
    for (int i = 0; i < e.bytesUsed; ++i)
        obs_data_set_default_int(settings, SettingName(e.params[i]).c_str(), e.dialogDefaults[i]);
    if (e.movesPixelsOnly)
        obs_data_set_default_bool(settings, "follow_mouse", false);
}

obs_properties_t *Properties(void *, void *typeData)
{
    const auto &e = *static_cast<const EffectTable *>(typeData);
    obs_properties_t *props = obs_properties_create();
    for (int i = 0; i < e.bytesUsed; ++i) {
        const ParamInfo &p = e.params[i];
        const std::string name = SettingName(p);
        if (i == e.methodByte) {
            obs_property_t *list = obs_properties_add_list(props, name.c_str(), p.label, OBS_COMBO_TYPE_LIST,
                                                           OBS_COMBO_FORMAT_INT);
            for (int m = 0; m < e.methodCount; ++m)
                obs_property_list_add_int(list, e.methods[m].name, e.methods[m].value);
            if (p.meaning)
                obs_property_set_long_description(list, p.meaning);
            continue;
        }
        obs_property_t *slider = obs_properties_add_int_slider(props, name.c_str(), p.label, 0, 255, 1);
        // The byte's meaning and unit, shown as the slider's tooltip.
        if (p.meaning)
            obs_property_set_long_description(
                slider, (std::string(p.meaning) + (p.unit ? std::string("; one step is ") + p.unit : "")).c_str());
    }
    if (e.movesPixelsOnly && MouseFollower::Available()) {
        obs_property_t *follow = obs_properties_add_bool(props, "follow_mouse", obs_module_text("FollowMouse"));
        obs_property_set_long_description(follow, obs_module_text("FollowMouse.Description"));
    }
    return props;
}

void Toggle(void *data, obs_hotkey_id, obs_hotkey_t *, bool pressed)
{
    if (!pressed)
        return;
    Filter &f = *static_cast<Filter *>(data);
    obs_source_set_enabled(f.self, !obs_source_enabled(f.self));
}

void Ready(void *data, calldata_t *cd)
{
    Filter &f = *static_cast<Filter *>(data);
    bool ready = true;
    if (IsLens(f) && f.builder) {
        ready = f.builder->Done();
        const auto latest = f.builder->Latest();
        ready = ready && (!latest || latest->serial == f.mapSerial);
    }
    calldata_set_bool(cd, "ready", ready);
}

void *Create(obs_data_t *settings, obs_source_t *source)
{
    auto f = std::make_unique<Filter>();
    f->effect = static_cast<const EffectTable *>(obs_source_get_type_data(source));
    f->self = source;
    const std::string file = IsLens(*f) ? "kestil_lens.effect" : "kestil_emboss.effect";
    char *path = obs_module_file(file.c_str());
    obs_enter_graphics();
    char *errors = nullptr;
    f->shader = path ? gs_effect_create_from_file(path, &errors) : nullptr;
    obs_leave_graphics();
    if (!f->shader) {
        blog(LOG_ERROR, "[kestil-obs] %s: could not load %s%s%s", f->effect->displayName, path ? path : file.c_str(),
             errors ? ": " : "", errors ? errors : "");
        bfree(errors);
        bfree(path);
        return nullptr;
    }
    bfree(errors);
    bfree(path);
    if (IsLens(*f)) {
        try {
            f->builder = std::make_unique<MapBuilder>(*f->effect);
        } catch (const std::exception &ex) {
            blog(LOG_ERROR, "[kestil-obs] %s: could not start its map thread: %s", f->effect->displayName, ex.what());
        }
    }
    Update(f.get(), settings);
    proc_handler_add(obs_source_get_proc_handler(source), "void kestil_ready(out bool ready)", Ready, f.get());
    return f.release();
}

// Takes the filter's hotkey off its source; the caller holds hotkeyMutex.
void DropHotkey(Filter &f)
{
    if (f.hotkey != OBS_INVALID_HOTKEY_ID)
        obs_hotkey_unregister(f.hotkey);
    f.hotkey = OBS_INVALID_HOTKEY_ID;
}

void Destroy(void *data)
{
    Filter *f = static_cast<Filter *>(data);
    {
        std::lock_guard<std::mutex> lock(f->hotkeyMutex);
        DropHotkey(*f);
    }
    f->builder.reset();
    obs_enter_graphics();
    gs_texture_destroy(f->mapTexture);
    gs_texture_destroy(f->zeroTexture);
    gs_effect_destroy(f->shader);
    obs_leave_graphics();
    delete f;
}

// The frame size to work on, or 0 × 0 with the reason logged when the frame passes through.
bool FrameSize(Filter &f, uint32_t &width, uint32_t &height)
{
    obs_source_t *target = obs_filter_get_target(f.self);
    width = target ? obs_source_get_base_width(target) : 0;
    height = target ? obs_source_get_base_height(target) : 0;
    if (!f.settingsValid) {
        Problem(f, f.settingsProblem);
        return false;
    }
    if (width == 0 || height == 0) {
        Problem(f, "the source has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
        return false;
    }
    if (width == 1 && height == 1) {
        Problem(f, "the source is a single pixel, which no effect changes");
        return false;
    }
    if (width > kMaxSide || height > kMaxSide || uint64_t{width} * height > kMaxPixels) {
        Problem(f, "the source is " + std::to_string(width) + " x " + std::to_string(height) +
                       ", larger than the filter takes (sides to " + std::to_string(kMaxSide) + ", " +
                       std::to_string(kMaxPixels) + " pixels)");
        return false;
    }
    return true;
}

void SetSize(gs_effect_t *shader, uint32_t width, uint32_t height)
{
    vec2 size;
    vec2_set(&size, static_cast<float>(width), static_cast<float>(height));
    gs_effect_set_vec2(gs_effect_get_param_by_name(shader, "size"), &size);
}

// Draws the filter's shader over the frame, in the frame's own bytes (no sRGB conversion on
// the way in or out, whatever the scene does around it).
void Draw(Filter &f, uint32_t width, uint32_t height)
{
    const bool linear = gs_set_linear_srgb(false);
    obs_source_process_filter_end(f.self, f.shader, width, height);
    gs_set_linear_srgb(linear);
}

bool LensFrame(Filter &f, uint32_t width, uint32_t height)
{
    if (!f.builder) {
        Problem(f, "its map thread did not start");
        return false;
    }
    MapRequest want;
    want.bytes = f.bytes;
    want.width = static_cast<int32_t>(width);
    want.height = static_cast<int32_t>(height);
    if (f.followMouse) {
        int32_t cx, cy;
        if (f.follower.Centre(obs_filter_get_target(f.self), width, height, cx, cy)) {
            want.bytes[0] = NearestByX(want.width, cx);
            want.bytes[1] = NearestByY(want.height, cy);
        }
    }
    f.builder->Request(want);
    // A new map is waited for up to half a frame, so that a change usually shows on the next
    // frame; a longer build shows a frame later, the previous map drawn meanwhile.
    if (!f.mapTexture || !(f.mapShown == want))
        f.builder->WaitFor(want, std::chrono::nanoseconds(std::min<uint64_t>(obs_get_video_frame_time() / 2, 20'000'000)));
    const std::shared_ptr<const BuiltMap> latest = f.builder->Latest();
    if (latest && latest->serial != f.mapSerial) {
        f.mapSerial = latest->serial;
        if (latest->table->empty()) {
            Problem(f, (latest->failure.empty() ? std::string("the lens has no map") : latest->failure) + " at " +
                           std::to_string(latest->request.width) + " x " + std::to_string(latest->request.height));
            gs_texture_destroy(f.mapTexture);
            f.mapTexture = nullptr;
            return false;
        }
        gs_texture_t *texture = MakeTexture(static_cast<uint32_t>(latest->request.width),
                                            static_cast<uint32_t>(latest->request.height), GS_RG16,
                                            latest->table->data());
        gs_texture_destroy(f.mapTexture);
        f.mapTexture = texture;
        f.mapShown = latest->request;
        if (!texture) {
            Problem(f, "its map texture (" + std::to_string(latest->request.width) + " x " +
                           std::to_string(latest->request.height) + ", two 16-bit channels) could not be made");
            return false;
        }
    }
    // Only a map of this very size will do; until one is there the frame passes through.
    if (!f.mapTexture || f.mapShown.width != want.width || f.mapShown.height != want.height)
        return false;
    if (!obs_source_process_filter_begin(f.self, GS_RGBA, OBS_NO_DIRECT_RENDERING))
        return true;  // OBS has skipped the filter already
    gs_effect_set_texture(gs_effect_get_param_by_name(f.shader, "map"), f.mapTexture);
    SetSize(f.shader, width, height);
    Draw(f, width, height);
    return true;
}

bool EmbossFrame(Filter &f, uint32_t width, uint32_t height)
{
    const EmbossShading &e = f.shading;
    if (!e.shaded)
        return false;  // the bytes leave the frame as it is
    if (f.shadingDirty) {
        f.shadingDirty = false;
        gs_texture_destroy(f.zeroTexture);
        f.zeroTexture = nullptr;
        if (e.wholeS) {
            f.zeroTexture = MakeTexture(EmbossShading::kFlatSide, EmbossShading::kFlatSide, GS_R32F, e.flat.data());
            if (!f.zeroTexture)
                f.shadingDirty = true;  // tried again next frame
        }
    }
    if (e.wholeS && !f.zeroTexture) {
        Problem(f, "its shading texture could not be made");
        return false;
    }
    if (!obs_source_process_filter_begin(f.self, GS_RGBA, OBS_NO_DIRECT_RENDERING))
        return true;
    gs_effect_t *s = f.shader;
    gs_effect_set_int(gs_effect_get_param_by_name(s, "method"), e.method);
    gs_effect_set_int(gs_effect_get_param_by_name(s, "whole_s"), e.wholeS ? 1 : 0);
    gs_effect_set_float(gs_effect_get_param_by_name(s, "weight"), e.weight);
    gs_effect_set_float(gs_effect_get_param_by_name(s, "ambient"), e.ambient);
    gs_effect_set_float(gs_effect_get_param_by_name(s, "lx"), e.lx);
    gs_effect_set_float(gs_effect_get_param_by_name(s, "ly"), e.ly);
    gs_effect_set_float(gs_effect_get_param_by_name(s, "sens"), e.s);
    gs_effect_set_float(gs_effect_get_param_by_name(s, "light_z_s"), e.lightZs);
    if (f.zeroTexture)
        gs_effect_set_texture(gs_effect_get_param_by_name(s, "zero_den"), f.zeroTexture);
    SetSize(s, width, height);
    Draw(f, width, height);
    return true;
}

void Render(void *data, gs_effect_t *)
{
    Filter &f = *static_cast<Filter *>(data);
    uint32_t width, height;
    bool drawn = false;
    if (FrameSize(f, width, height)) {
        drawn = IsLens(f) ? LensFrame(f, width, height) : EmbossFrame(f, width, height);
        if (drawn)
            f.lastProblem.clear();
    }
    if (!drawn)
        obs_source_skip_video_filter(f.self);
}

// The hotkey goes on the filter's source once the filter is on one, named after the filter.
void KeepHotkey(Filter &f)
{
    std::lock_guard<std::mutex> lock(f.hotkeyMutex);
    obs_source_t *parent = obs_filter_get_parent(f.self);
    if (!parent)
        f.removedFrom = nullptr;
    if (parent == f.hotkeySource || parent == f.removedFrom)
        return;  // the second: the source the filter is being taken off, not yet let go
    DropHotkey(f);
    f.hotkeySource = parent;
    if (!parent)
        return;
    const std::string name = std::string("kestil.toggle.") + obs_source_get_name(f.self);
    const std::string description = std::string("Switch ") + obs_source_get_name(f.self) + " on or off";
    f.hotkey = obs_hotkey_register_source(parent, name.c_str(), description.c_str(), Toggle, &f);
}

void FilterRemove(void *data, obs_source_t *parent)
{
    Filter &f = *static_cast<Filter *>(data);
    std::lock_guard<std::mutex> lock(f.hotkeyMutex);
    DropHotkey(f);
    f.hotkeySource = nullptr;
    f.removedFrom = parent;
}

void Tick(void *data, float)
{
    Filter &f = *static_cast<Filter *>(data);
    KeepHotkey(f);
    if (f.followMouse)
        f.follower.Poll();
}

std::array<obs_source_info, kEffectCount> gInfos{};
std::array<std::string, kEffectCount> gIds;

}  // namespace

bool obs_module_load(void)
{
    MakeNames();
    for (size_t i = 0; i < kAllEffects.size(); ++i) {
        const EffectTable &e = *kAllEffects[i];
        gIds[i] = std::string("kestil_") + e.name;
        obs_source_info &info = gInfos[i];
        info.id = gIds[i].c_str();
        info.type = OBS_SOURCE_TYPE_FILTER;
        info.output_flags = OBS_SOURCE_VIDEO;
        info.type_data = const_cast<EffectTable *>(&e);
        info.get_name = FilterName;
        info.create = Create;
        info.destroy = Destroy;
        info.update = Update;
        info.get_defaults2 = Defaults;
        info.get_properties2 = Properties;
        info.video_render = Render;
        info.video_tick = Tick;
        info.filter_remove = FilterRemove;
        obs_register_source(&info);
    }
    // One line per filter that OBS now knows, as it lists it.
    const char *id;
    for (size_t k = 0; obs_enum_filter_types(k, &id); ++k) {
        for (size_t i = 0; i < gIds.size(); ++i)
            if (gIds[i] == id)
                blog(LOG_INFO, "[kestil-obs] filter \"%s\" (%s)", obs_source_get_display_name(id), id);
    }
    return true;
}
