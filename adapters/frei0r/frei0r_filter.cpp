// The frei0r 1.2 filter API over one engine effect (kFilterEffect).
//
// Parameters: one double per parameter byte, named as the settings dialog labels it. A value
// v becomes the byte round(clamp(v, 0, 1) × 255); NaN leaves the effect's default byte. The
// emboss method is a double too, in three bands: below 0.25 Emboss, below 0.75 RayBall, else
// Bump (0, 0.5 and 1 are its canonical values). Getting a value returns the double exactly as
// it was last set (the default byte / 255 before that), so hosts read back what they wrote.
//
// Frames: frei0r frames are top-down pictures of width × 4 bytes a row; each is handed to the
// effect as the host's bottom-up frame (the picture's last row is the frame's row 0), so a
// frame comes out exactly as `kestil render` makes the same picture with the same bytes.
// One host breaks the row rule: ffmpeg 5.1's frei0r filter (libavfilter 8.44) always hands over
// frames of its own pool, in and out, whose rows are padded to a multiple of 16 pixels. A call
// of f0r_update from that library is read and written with those rows; every other caller
// gets rows of exactly the width.
//
// Schedule: each instance renders through a render path of its own (schedule/renderpath.h) over
// the engine's effect: a lens through the gather map of its current bytes, kept by the path
// and rebuilt only when they change; while they change from frame to frame (animated) frames
// are rendered directly, so that no map is built for a single frame. Emboss runs in bands.
// Rows are split over a few threads of the path's own pool.
#include "adapters/frei0r/frei0r_filter.h"

extern "C" {  // the header declares the API without C linkage of its own
#include <frei0r.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "schedule/renderpath.h"
#include "schedule/threadpool.h"

#define KESTIL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Each instance keeps the maps of its last few parameter sets, up to this many bytes in all
// (a 1920 × 1080 lens map takes a few MB to some tens of MB), and always its current one.
constexpr size_t kMapCacheBytes = size_t{64} << 20;
// Threads per instance unless KESTIL_FREI0R_THREADS says otherwise.
constexpr int kDefaultMaxThreads = 8;
constexpr int kMaxThreads = 64;

const EffectTable &Effect() { return kFilterEffect; }

// "kestil_" and the effect's plug-in name, made once; messages must not allocate.
const char *FilterName()
{
    static const auto name = [] {
        std::array<char, 64> text{};
        std::snprintf(text.data(), text.size(), "kestil_%s", Effect().name);
        return text;
    }();
    return name.data();
}

bool IsMethod(int index) { return index == Effect().methodByte; }

// What parameter `index` does, its unit and how its double stands for the byte; made once
// (out of memory: the meaning alone).
const char *Explanation(int index) noexcept
try {
    static const auto texts = [] {
        std::array<std::string, kMaxParamBytes> t;
        const EffectTable &e = Effect();
        for (int i = 0; i < e.bytesUsed; ++i) {
            const ParamInfo &p = e.params[static_cast<size_t>(i)];
            std::string &text = t[static_cast<size_t>(i)];
            text = std::string(p.meaning) + "; unit: " + p.unit + ". ";
            if (IsMethod(i))
                text += "Emboss below 0.25, RayBall below 0.75, Bump from 0.75 (0, 0.5, 1)";
            else
                text += "The byte as value/255 (the value times 255, rounded), the dialog's " +
                        std::to_string(p.minimum) + "-255 as " + (p.minimum ? std::to_string(p.minimum) + "/255" : "0") +
                        "-1";
        }
        return t;
    }();
    return texts[static_cast<size_t>(index)].c_str();
} catch (...) {
    return Effect().params[static_cast<size_t>(index)].meaning;
}

uint8_t ByteOfValue(int index, double v)
{
    const EffectTable &e = Effect();
    if (std::isnan(v))
        return e.effectDefaults[static_cast<size_t>(index)];
    v = std::clamp(v, 0.0, 1.0);
    if (IsMethod(index))
        return v < 0.25 ? e.methods[0].value : v < 0.75 ? e.methods[1].value : e.methods[2].value;
    return static_cast<uint8_t>(std::lround(v * 255.0));
}

double DefaultValue(int index)
{
    const uint8_t b = Effect().effectDefaults[static_cast<size_t>(index)];
    if (IsMethod(index))
        return b == Effect().methods[0].value ? 0.0 : b == Effect().methods[1].value ? 0.5 : 1.0;
    return b / 255.0;
}

// A KESTIL_FREI0R_THREADS that is no number from 0 to 64 is said once on stderr, for the whole
// process, with its text escaped (at most 32 characters of it) and without allocating.
void TellBadThreads(const char *text, int used)
{
    static std::atomic<bool> told{false};
    if (told.exchange(true))
        return;
    char shown[32 * 4 + 4] = {};
    size_t at = 0;
    for (size_t i = 0; text[i] && i < 32; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F)
            shown[at++] = static_cast<char>(c);
        else
            at += static_cast<size_t>(std::snprintf(shown + at, sizeof shown - at, "\\x%02X", c));
    }
    if (std::strlen(text) > 32)
        std::snprintf(shown + at, sizeof shown - at, "...");
    std::fprintf(stderr, "%s: KESTIL_FREI0R_THREADS='%s' is not a number of threads from 1 to 64 (or 0 for the "
                         "cores); using %d\n",
                 FilterName(), shown, used);
}

// KESTIL_FREI0R_THREADS=N (1 … 64) sets the threads per instance; unset or 0: the cores, at
// most eight, as for anything else, which is noted once.
int ThreadsWanted()
{
    const int fallback = std::min(ThreadPool::Cores(), kDefaultMaxThreads);
    const char *text = std::getenv("KESTIL_FREI0R_THREADS");
    if (!text || !*text)
        return fallback;
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (*end != '\0' || errno || n < 0 || n > kMaxThreads || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        TellBadThreads(text, fallback);
        return fallback;
    }
    return n == 0 ? fallback : static_cast<int>(n);
}

RenderPathOptions PathOptions()
{
    RenderPathOptions o;
    o.policy = MapPolicy::UnlessAnimated;
    o.mapCacheBytes = kMapCacheBytes;
    o.threads = ThreadsWanted();
    o.keepCurrentMap = true;
    return o;
}

struct Instance {
    Instance(unsigned w, unsigned h) : width(w), height(h), path(EngineRenderer(Effect()), PathOptions())
    {
        for (int i = 0; i < Effect().bytesUsed; ++i) {
            values[static_cast<size_t>(i)] = DefaultValue(i);
            bytes[static_cast<size_t>(i)] = Effect().effectDefaults[static_cast<size_t>(i)];
        }
        // The engine takes sides as int32_t; the frame must fit in memory addressing.
        renderable = w > 0 && h > 0 && w <= static_cast<unsigned>(std::numeric_limits<int32_t>::max()) &&
                     h <= static_cast<unsigned>(std::numeric_limits<int32_t>::max()) &&
                     uint64_t{w} * h <= static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max() / 4);
    }

    const unsigned width, height;
    bool renderable = false;
    std::array<double, kMaxParamBytes> values{};
    std::array<uint8_t, kMaxParamBytes> bytes{};

    // Frames are rendered one at a time per instance (a host that calls one instance from
    // several threads at once, as MLT's "threads" property does, waits here).
    std::mutex updating;
    std::atomic<bool> toldConcurrent{false};

    RenderPath path;
    bool toldDegraded = false;
    const void *rowCaller = nullptr;  // the caller whose rows rowPixels gives
    uint32_t rowPixels = 0;
};

// One line on stderr, the first time only; it allocates nothing.
void TellOnce(bool &told, const Instance &s, const char *what)
{
    if (told)
        return;
    told = true;
    std::fprintf(stderr, "%s: %ux%u: %s\n", FilterName(), s.width, s.height, what);
}

// The pixels a row of the frames takes when f0r_update is called from `caller`: the width,
// except from ffmpeg 5.1's libavfilter (8.44), whose frei0r filter allocates both frames from
// a pool with rows aligned to 16 pixels (and copies a source of other rows into one). Other
// versions of the library are left alone: their rows are not known here.
uint32_t RowPixelsFor(const void *caller, uint32_t width)
{
    Dl_info info{};
    if (!caller || !dladdr(caller, &info) || !info.dli_fname)
        return width;
    const char *slash = std::strrchr(info.dli_fname, '/');
    const char *file = slash ? slash + 1 : info.dli_fname;
    if (std::strncmp(file, "libavfilter.so.8", 16) != 0)
        return width;
    void *library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return width;
    const auto version = reinterpret_cast<unsigned (*)()>(dlsym(library, "avfilter_version"));
    const unsigned v = version ? version() : 0;
    dlclose(library);
    if (v >> 16 != 8 || (v >> 8 & 0xFF) != 44)
        return width;
    const uint64_t padded = (uint64_t{width} + 15) / 16 * 16;
    return padded <= std::numeric_limits<int32_t>::max() ? static_cast<uint32_t>(padded) : width;
}

// `caller`: where f0r_update was called from (null for f0r_update2).
void Update(Instance &s, const uint32_t *in, uint32_t *out, const void *caller)
{
    if (!in || !out || s.width == 0 || s.height == 0)
        return;
    std::unique_lock<std::mutex> lock(s.updating, std::try_to_lock);
    if (!lock.owns_lock()) {
        if (!s.toldConcurrent.exchange(true))
            std::fprintf(stderr,
                         "%s: called from several threads at once (MLT's threads property?): each call is "
                         "rendered as a picture of its own, one after another\n",
                         FilterName());
        lock.lock();
    }
    if (s.rowPixels == 0 || caller != s.rowCaller) {
        s.rowPixels = RowPixelsFor(caller, s.width);
        s.rowCaller = caller;
    }
    const int32_t row = static_cast<int32_t>(s.rowPixels);
    const uint64_t frameBytes = uint64_t{s.rowPixels} * s.height * 4u;
    auto passThrough = [&] {
        if (in != out && frameBytes <= static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max()))
            std::memmove(out, in, static_cast<size_t>(frameBytes));
    };
    if (!s.renderable) {
        // Sides beyond the engine's range: the frame passes through.
        passThrough();
        TellOnce(s.toldDegraded, s, "too large; frames pass through unchanged");
        return;
    }
    const int32_t w = static_cast<int32_t>(s.width), h = static_cast<int32_t>(s.height);
    const ParamBlock block{s.bytes.data(), static_cast<size_t>(Effect().bytesUsed)};
    try {
        switch (s.path.Render(TopDownPictures(in, row, out, row, w, h), block)) {
        case RenderPath::Result::OutOfMemory:
            TellOnce(s.toldDegraded, s, "out of memory; rendering on one thread");
            break;
        case RenderPath::Result::PassedThrough:
            TellOnce(s.toldDegraded, s, "out of memory; frames rendered in place pass through unchanged");
            break;
        default:
            break;
        }
    } catch (...) {
        // Nothing may unwind into the host (the path itself meets out of memory).
        passThrough();
        TellOnce(s.toldDegraded, s, "rendering failed; the frame passes through unchanged");
    }
}

}  // namespace

KESTIL_EXPORT int f0r_init(void) { return 1; }

KESTIL_EXPORT void f0r_deinit(void) {}

KESTIL_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t *info)
{
    if (!info)
        return;
    // ffmpeg and MLT name a filter by its file name, GStreamer by this name: with the file's
    // name here, every host calls it kestil_NAME (GStreamer: frei0r-filter-kestil-NAME).
    const EffectTable &e = Effect();
    info->name = FilterName();
    info->author = "Kestil";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    // A lens only moves whole pixels, so any order of the four bytes will do, and hosts hand
    // over what they have. Emboss reads bytes 0-2 as blue, green, red and keeps byte 3.
    info->color_model = e.movesPixelsOnly ? F0R_COLOR_MODEL_PACKED32 : F0R_COLOR_MODEL_BGRA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = KESTIL_VERSION_MAJOR;
    info->minor_version = KESTIL_VERSION_MINOR;
    info->num_params = e.bytesUsed;
    info->explanation = e.summary;
}

KESTIL_EXPORT void f0r_get_param_info(f0r_param_info_t *info, int index)
{
    if (!info)
        return;
    const EffectTable &e = Effect();
    if (index < 0 || index >= e.bytesUsed) {
        info->name = nullptr;
        info->type = -1;
        info->explanation = nullptr;
        return;
    }
    info->name = e.params[static_cast<size_t>(index)].label;
    info->type = F0R_PARAM_DOUBLE;
    info->explanation = Explanation(index);
}

KESTIL_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    FilterName();  // made now, so that no message ever has to
    try {
        return new Instance(width, height);
    } catch (...) {
        return nullptr;  // out of memory: no instance
    }
}

KESTIL_EXPORT void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance *>(instance); }

KESTIL_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index)
{
    Instance *s = static_cast<Instance *>(instance);
    if (!s || !param || index < 0 || index >= Effect().bytesUsed)
        return;
    const double v = *static_cast<const double *>(param);
    s->values[static_cast<size_t>(index)] = v;
    s->bytes[static_cast<size_t>(index)] = ByteOfValue(index, v);
}

KESTIL_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index)
{
    const Instance *s = static_cast<const Instance *>(instance);
    if (!s || !param || index < 0 || index >= Effect().bytesUsed)
        return;
    *static_cast<double *>(param) = s->values[static_cast<size_t>(index)];
}

KESTIL_EXPORT void f0r_update(f0r_instance_t instance, double, const uint32_t *in, uint32_t *out)
{
    if (instance)
        Update(*static_cast<Instance *>(instance), in, out, __builtin_return_address(0));
}

KESTIL_EXPORT void f0r_update2(f0r_instance_t instance, double, const uint32_t *in, const uint32_t *, const uint32_t *,
                               uint32_t *out)
{
    if (instance)
        Update(*static_cast<Instance *>(instance), in, out, nullptr);
}
