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
// Schedule: a lens is applied through the gather map of its current bytes and size, kept by the
// instance and rebuilt only when they change; while they change from frame to frame (animated)
// frames are rendered directly, so that no map is built for a single frame. Emboss runs in
// bands. Rows are split over a few threads of the instance's own pool.
#include "adapters/frei0r/frei0r_filter.h"

extern "C" {  // the header declares the API without C linkage of its own
#include <frei0r.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "schedule/fastpath.h"
#include "schedule/gathermap.h"
#include "schedule/threadpool.h"

#define KESTIL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Each instance keeps the maps of its last few parameter sets, up to this many bytes in all
// (a 1920 × 1080 lens map takes a few MB to some tens of MB), and always its current one.
constexpr size_t kMapCacheBytes = size_t{64} << 20;
// Larger frames are rendered by the effect directly: building a map takes three frame-sized
// tables besides the map.
constexpr uint64_t kMaxMappedPixels = uint64_t{1} << 26;
// Threads per instance unless KESTIL_FREI0R_THREADS says otherwise.
constexpr int kDefaultMaxThreads = 8;
constexpr int kMaxThreads = 64;

// Instances inside f0r_update at this moment, over the whole process: when a host runs many
// instances at once, each uses only its share of the cores. Read only to size the split; it
// never changes a result.
std::atomic<int> gUpdating{0};

struct UpdatingGuard {
    int count;
    UpdatingGuard() : count(gUpdating.fetch_add(1, std::memory_order_relaxed) + 1) {}
    ~UpdatingGuard() { gUpdating.fetch_sub(1, std::memory_order_relaxed); }
};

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

// KESTIL_FREI0R_THREADS=N (1 … 64) sets the threads per instance; unset, 0 or not a number:
// the cores, at most eight.
int ThreadsWanted()
{
    const int fallback = std::min(ThreadPool::Cores(), kDefaultMaxThreads);
    const char *text = std::getenv("KESTIL_FREI0R_THREADS");
    if (!text || !*text)
        return fallback;
    char *end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*end != '\0' || n <= 0)
        return fallback;
    return static_cast<int>(std::min<long>(n, kMaxThreads));
}

using Bytes = std::array<uint8_t, kMaxParamBytes>;

struct Instance {
    Instance(unsigned w, unsigned h) : width(w), height(h), threads(ThreadsWanted())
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
    Bytes bytes{};
    const int threads;

    // Frames are rendered one at a time per instance (a host that calls one instance from
    // several threads at once, as MLT's "threads" property does, waits here).
    std::mutex updating;
    std::atomic<bool> toldConcurrent{false};

    std::unique_ptr<ThreadPool> pool;
    bool poolTried = false;
    GatherMapCache cache{kMapCacheBytes};
    std::shared_ptr<const GatherMap> map;  // the map of mapBytes, when mapValid
    bool mapValid = false;
    Bytes mapBytes{};
    bool havePrevious = false;  // the bytes of the frame before, and whether they were new then
    Bytes previousBytes{};
    bool previousWasNew = false;
    std::vector<uint32_t> sourceCopy;  // the source of a call in place
    bool toldDegraded = false;
    const void *rowCaller = nullptr;  // the caller whose rows rowPixels gives
    uint32_t rowPixels = 0;

    size_t pixels() const { return static_cast<size_t>(width) * height; }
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

ThreadPool *PoolOf(Instance &s)
{
    if (!s.poolTried) {
        s.poolTried = true;
        if (s.threads > 1) {
            try {
                s.pool = std::make_unique<ThreadPool>(s.threads);
            } catch (const std::exception &) {
                s.pool.reset();  // rows on the calling thread only
            }
        }
    }
    return s.pool.get();
}

// body(first, end) over [0, height), split over at most `share` threads of the pool, in
// pieces of at least minRows rows.
template <class Body>
void SplitRows(ThreadPool *pool, int share, int32_t height, int32_t minRows, const Body &body)
{
    if (!pool || share <= 1 || height < 2 * minRows) {
        body(0, height);
        return;
    }
    // The whole pool: a few pieces per thread, so uneven rows even out. Part of it: one piece
    // per thread, so no more threads than the share ever work on this frame.
    const int pieces = share >= pool->size() ? share * 4 : share;
    const int32_t grain = std::max<int32_t>(minRows, (height + pieces - 1) / pieces);
    pool->ParallelFor(0, height, grain, [&](int32_t first, int32_t end) { body(first, end); });
}

// The lens map of the instance's bytes: the current one, a cached one, or a new one, unless
// the bytes changed on the frame before too (they are animated: a map would serve one frame
// at the cost of three renders). Null: render this frame directly.
const GatherMap *LensMap(Instance &s)
{
    const EffectTable &e = Effect();
    if (s.mapValid && s.mapBytes == s.bytes)
        return s.map.get();
    const int32_t w = static_cast<int32_t>(s.width), h = static_cast<int32_t>(s.height);
    const bool animated = s.havePrevious && s.previousWasNew && s.previousBytes != s.bytes;
    const bool build = !animated && s.pixels() <= kMaxMappedPixels;
    std::shared_ptr<const GatherMap> map;
    if (build)
        map = EffectMap(e, s.bytes.data(), w, h, s.cache);
    else
        map = s.cache.Get(GatherKey(e.name, s.bytes.data(), e.bytesUsed, w, h), [] { return nullptr; });
    if (!map && !build)
        return nullptr;
    // A lens always has a map; were one refused, these bytes are rendered directly from now on.
    s.map = std::move(map);
    s.mapValid = true;
    s.mapBytes = s.bytes;
    return s.map.get();
}

// `row`: the pixels from one row of the frames to the next (the width, or more in a host that
// pads rows).
void RenderFrame(Instance &s, const uint32_t *in, uint32_t *out, int32_t row, int share)
{
    const EffectTable &e = Effect();
    const int32_t w = static_cast<int32_t>(s.width), h = static_cast<int32_t>(s.height);
    FrameView view = TopDownPictures(in, row, out, row, w, h);
    if (in == out) {
        const size_t count = static_cast<size_t>(row) * s.height;
        s.sourceCopy.resize(count);
        std::memcpy(s.sourceCopy.data(), in, count * 4u);
        view.src = TopDownPictures(s.sourceCopy.data(), row, out, row, w, h).src;
    }
    ThreadPool *pool = PoolOf(s);
    const uint8_t *bytes = s.bytes.data();
    if (!e.movesPixelsOnly) {
        // Bands of at least 16 rows; any split gives the same frame.
        SplitRows(pool, share, h, 16, [&](int32_t first, int32_t end) { EmbossReliefRows(view, bytes, first, end); });
        return;
    }
    const bool isNew = !s.havePrevious || s.previousBytes != s.bytes;
    const GatherMap *map = LensMap(s);
    s.havePrevious = true;
    s.previousWasNew = isNew;
    s.previousBytes = s.bytes;
    if (map)
        SplitRows(pool, share, h, 8, [&](int32_t first, int32_t end) { map->Apply(view, first, end); });
    else
        e.render(view, bytes);
}

// Out of memory for the fast path: the effect on the calling thread needs no memory, except
// a lens in place, which needs a copy of its source; that frame is passed through.
void RenderWithoutMemory(Instance &s, const uint32_t *in, uint32_t *out, int32_t row)
{
    const EffectTable &e = Effect();
    const int32_t w = static_cast<int32_t>(s.width), h = static_cast<int32_t>(s.height);
    s.map.reset();
    s.mapValid = false;
    std::vector<uint32_t>().swap(s.sourceCopy);
    if (in != out || !e.movesPixelsOnly) {
        // Emboss in place works row after row from the top of the frame.
        e.render(TopDownPictures(in, row, out, row, w, h), s.bytes.data());
        TellOnce(s.toldDegraded, s, "out of memory; rendering on one thread");
        return;
    }
    TellOnce(s.toldDegraded, s, "out of memory; frames rendered in place pass through unchanged");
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
    if (!s.renderable) {
        // Sides beyond the engine's range: the frame passes through.
        const uint64_t bytes = uint64_t{s.width} * s.height * 4u;
        if (in != out && bytes <= static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max()))
            std::memmove(out, in, static_cast<size_t>(bytes));
        TellOnce(s.toldDegraded, s, "too large; frames pass through unchanged");
        return;
    }
    if (s.rowPixels == 0 || caller != s.rowCaller) {
        s.rowPixels = RowPixelsFor(caller, s.width);
        s.rowCaller = caller;
    }
    const int32_t row = static_cast<int32_t>(s.rowPixels);
    const UpdatingGuard updating;
    const int share = std::max(1, std::min(s.threads, ThreadPool::Cores() / updating.count));
    try {
        RenderFrame(s, in, out, row, share);
    } catch (...) {
        // Nothing may unwind into the host; the one thing expected here is std::bad_alloc.
        RenderWithoutMemory(s, in, out, row);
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
    const ParamInfo &p = e.params[static_cast<size_t>(index)];
    info->name = p.label;
    info->type = F0R_PARAM_DOUBLE;
    info->explanation = IsMethod(index) ? "Emboss below 0.25, RayBall below 0.75, Bump from 0.75 (0, 0.5, 1)"
                                        : "The dialog's 0-255 as 0-1 (value × 255, rounded)";
}

KESTIL_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height)
{
    FilterName();  // made now, so that no message ever has to
    return new (std::nothrow) Instance(width, height);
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
