// The OBS filters in libobs itself: starts libobs on the X display it is given (Xvfb in the
// tests, Mesa's software OpenGL), loads OBS's image source and the kestil-obs module from the
// build tree, and runs commands read from stdin, one a line:
//   source PNG          an image source of the picture (the one that is rendered from now on)
//   blank W H           a source of W × H that reports that size and draws one colour
//   filter ID           the filter ID (kestil_vantrel, ..., or test_passthrough) on the source,
//                       replacing the one before
//   set NAME VALUE ...  the filter's integer settings, in one update
//   setbool NAME 0|1    one of its true/false settings
//   settle              renders until the filter's current settings are drawn (kestil_ready)
//   render OUT [W H]    renders the source with its filter into a texture of its size (or W × H)
//                       and writes the pixels, top row first, as raw BGRA
//   bench N             renders N frames, each read back, and prints "bench MS_PER_FRAME"
//   mapbench N          changes "size" every frame for N frames, each drawn once its map is
//                       there, and prints "mapbench MS_PER_FRAME"
//   toggle              presses the filter's on/off hotkey
//   hotkeys             prints "hotkeys N", the number of kestil on/off hotkeys OBS holds
//   pointer X Y         moves the mouse pointer to (X, Y) on the screen
// Every line of OBS's log goes to stderr. Ends non-zero at the first command that fails.
#include <X11/Xlib.h>
#include <obs.h>
#include <obs-module.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<uint64_t> gTicks{0};

void LogToStderr(int level, const char *format, va_list args, void *)
{
    char line[4096];
    vsnprintf(line, sizeof line, format, args);
    std::fprintf(stderr, "obs[%d]: %s\n", level, line);
}

void CountTick(void *, float)
{
    ++gTicks;
}

// Waits until the graphics thread has ticked every source at least once more.
void WaitTicks()
{
    const uint64_t until = gTicks.load() + 2;
    while (gTicks.load() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A source of any size that draws one colour: for sizes no picture gives.
struct Blank {
    uint32_t width, height;
};

void *BlankCreate(obs_data_t *settings, obs_source_t *)
{
    return new Blank{static_cast<uint32_t>(obs_data_get_int(settings, "width")),
                     static_cast<uint32_t>(obs_data_get_int(settings, "height"))};
}

void BlankRender(void *data, gs_effect_t *)
{
    const Blank &b = *static_cast<Blank *>(data);
    gs_effect_t *solid = obs_get_base_effect(OBS_EFFECT_SOLID);
    vec4 colour;
    vec4_set(&colour, 0.25f, 0.5f, 0.75f, 1.0f);
    gs_effect_set_vec4(gs_effect_get_param_by_name(solid, "color"), &colour);
    while (gs_effect_loop(solid, "Solid"))
        gs_draw_sprite(nullptr, 0, b.width, b.height);
}

// A filter that draws its source as it is, through the same texture a filter gets.
void *PassCreate(obs_data_t *, obs_source_t *source)
{
    return source;
}

void PassRender(void *data, gs_effect_t *)
{
    obs_source_t *self = static_cast<obs_source_t *>(data);
    obs_source_t *target = obs_filter_get_target(self);
    const uint32_t w = obs_source_get_base_width(target), h = obs_source_get_base_height(target);
    if (!obs_source_process_filter_begin(self, GS_RGBA, OBS_NO_DIRECT_RENDERING))
        return;
    obs_source_process_filter_end(self, obs_get_base_effect(OBS_EFFECT_DEFAULT), w, h);
}

void RegisterTestSources()
{
    static obs_source_info blank{};
    blank.id = "test_blank";
    blank.type = OBS_SOURCE_TYPE_INPUT;
    blank.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
    blank.get_name = [](void *) { return "Test blank"; };
    blank.create = BlankCreate;
    blank.destroy = [](void *data) { delete static_cast<Blank *>(data); };
    blank.get_width = [](void *data) { return static_cast<Blank *>(data)->width; };
    blank.get_height = [](void *data) { return static_cast<Blank *>(data)->height; };
    blank.video_render = BlankRender;
    obs_register_source(&blank);

    static obs_source_info pass{};
    pass.id = "test_passthrough";
    pass.type = OBS_SOURCE_TYPE_FILTER;
    pass.output_flags = OBS_SOURCE_VIDEO;
    pass.get_name = [](void *) { return "Test pass-through"; };
    pass.create = PassCreate;
    pass.destroy = [](void *) {};
    pass.video_render = PassRender;
    obs_register_source(&pass);
}

bool LoadModule(const std::string &binary, const std::string &data)
{
    obs_module_t *module = nullptr;
    const int opened = obs_open_module(&module, binary.c_str(), data.c_str());
    if (opened != MODULE_SUCCESS) {
        std::fprintf(stderr, "FAIL: could not open the OBS module %s (%d)\n", binary.c_str(), opened);
        return false;
    }
    if (!obs_init_module(module)) {
        std::fprintf(stderr, "FAIL: the OBS module %s did not start\n", binary.c_str());
        return false;
    }
    return true;
}

struct Harness {
    obs_source_t *source = nullptr;
    obs_source_t *filter = nullptr;
    gs_texrender_t *texrender = nullptr;
    gs_stagesurf_t *stage = nullptr;
    uint32_t stageWidth = 0, stageHeight = 0;

    ~Harness()
    {
        Drop();
        obs_enter_graphics();
        gs_texrender_destroy(texrender);
        gs_stagesurface_destroy(stage);
        obs_leave_graphics();
    }

    void Drop()
    {
        if (filter) {
            obs_source_filter_remove(source, filter);
            obs_source_release(filter);
            filter = nullptr;
        }
        if (source) {
            obs_source_release(source);
            source = nullptr;
        }
    }

    void SetSource(obs_source_t *s)
    {
        Drop();
        source = s;
    }

    // Renders the source into a texture of width × height and reads it back as BGRA.
    bool Render(uint32_t width, uint32_t height, std::vector<uint8_t> *out)
    {
        bool ok = false;
        obs_enter_graphics();
        if (!texrender)
            texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
        if (!stage || stageWidth != width || stageHeight != height) {
            gs_stagesurface_destroy(stage);
            stage = gs_stagesurface_create(width, height, GS_RGBA);
            stageWidth = width;
            stageHeight = height;
        }
        gs_texrender_reset(texrender);
        if (stage && gs_texrender_begin(texrender, width, height)) {
            vec4 zero;
            vec4_zero(&zero);
            gs_clear(GS_CLEAR_COLOR, &zero, 0.0f, 0);
            gs_ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height), -100.0f, 100.0f);
            gs_blend_state_push();
            gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
            obs_source_video_render(source);
            gs_blend_state_pop();
            gs_texrender_end(texrender);
            gs_stage_texture(stage, gs_texrender_get_texture(texrender));
            uint8_t *data;
            uint32_t linesize;
            if (gs_stagesurface_map(stage, &data, &linesize)) {
                if (out) {
                    out->resize(size_t{width} * height * 4);
                    for (uint32_t y = 0; y < height; ++y) {
                        const uint8_t *row = data + size_t{y} * linesize;
                        uint8_t *o = out->data() + size_t{y} * width * 4;
                        for (uint32_t x = 0; x < width; ++x) {  // RGBA to BGRA
                            o[4 * x + 0] = row[4 * x + 2];
                            o[4 * x + 1] = row[4 * x + 1];
                            o[4 * x + 2] = row[4 * x + 0];
                            o[4 * x + 3] = row[4 * x + 3];
                        }
                    }
                }
                gs_stagesurface_unmap(stage);
                ok = true;
            }
        }
        obs_leave_graphics();
        return ok;
    }

    bool Ready()
    {
        calldata_t cd;
        calldata_init(&cd);
        bool ready = true;
        if (proc_handler_call(obs_source_get_proc_handler(filter), "kestil_ready", &cd))
            ready = calldata_bool(&cd, "ready");
        calldata_free(&cd);
        return ready;
    }

    bool Settle(uint32_t w, uint32_t h)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            if (!Render(w, h, nullptr))
                return false;
            if (Ready())
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

// A kestil filter's on/off hotkey, by the name the filter gives it.
bool IsKestilHotkey(obs_hotkey_t *key)
{
    static constexpr char kPrefix[] = "kestil.toggle.";
    return std::strncmp(obs_hotkey_get_name(key), kPrefix, sizeof kPrefix - 1) == 0;
}

int Fail(const std::string &line, const std::string &why)
{
    std::fprintf(stderr, "FAIL: \"%s\": %s\n", line.c_str(), why.c_str());
    return 1;
}

int Run(Harness &h)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        if (!(words >> command) || command[0] == '#')
            continue;
        std::fprintf(stderr, "harness: %s\n", line.c_str());
        const uint32_t sw = h.source ? obs_source_get_width(h.source) : 0;
        const uint32_t sh = h.source ? obs_source_get_height(h.source) : 0;
        if (command == "source") {
            std::string path;
            words >> path;
            obs_data_t *settings = obs_data_create();
            obs_data_set_string(settings, "file", path.c_str());
            h.SetSource(obs_source_create("image_source", "picture", settings, nullptr));
            obs_data_release(settings);
            if (!h.source || obs_source_get_width(h.source) == 0)
                return Fail(line, "no image source, or it could not load the picture");
            WaitTicks();
        } else if (command == "blank") {
            long long w = 0, ht = 0;
            words >> w >> ht;
            obs_data_t *settings = obs_data_create();
            obs_data_set_int(settings, "width", w);
            obs_data_set_int(settings, "height", ht);
            h.SetSource(obs_source_create_private("test_blank", "blank", settings));
            obs_data_release(settings);
            WaitTicks();
        } else if (command == "filter") {
            std::string id;
            words >> id;
            if (!h.source)
                return Fail(line, "no source");
            if (h.filter) {
                obs_source_filter_remove(h.source, h.filter);
                obs_source_release(h.filter);
            }
            h.filter = obs_source_create_private(id.c_str(), id.c_str(), nullptr);
            if (!h.filter)
                return Fail(line, "no such filter");
            obs_source_filter_add(h.source, h.filter);
            WaitTicks();
        } else if (command == "set" || command == "setbool") {
            if (!h.filter)
                return Fail(line, "no filter");
            obs_data_t *settings = obs_data_create();
            std::string name;
            long long value = 0;
            while (words >> name >> value) {
                if (command == "set")
                    obs_data_set_int(settings, name.c_str(), value);
                else
                    obs_data_set_bool(settings, name.c_str(), value != 0);
            }
            obs_source_update(h.filter, settings);
            obs_data_release(settings);
            WaitTicks();
        } else if (command == "settle") {
            if (!h.Settle(std::max(sw, 1u), std::max(sh, 1u)))
                return Fail(line, "the filter did not settle");
        } else if (command == "render") {
            std::string out;
            uint32_t w = sw, ht = sh;
            words >> out >> w >> ht;
            std::vector<uint8_t> pixels;
            if (!h.Render(w, ht, &pixels))
                return Fail(line, "could not render");
            std::ofstream file(out, std::ios::binary);
            file.write(reinterpret_cast<const char *>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
            if (!file)
                return Fail(line, "could not write " + out);
        } else if (command == "bench") {
            int n = 0;
            words >> n;
            h.Render(sw, sh, nullptr);
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < n; ++i)
                h.Render(sw, sh, nullptr);
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            std::printf("bench %.3f\n", took.count() / n);
            std::fflush(stdout);
        } else if (command == "mapbench") {
            int n = 0;
            words >> n;
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < n; ++i) {
                obs_data_t *settings = obs_data_create();
                obs_data_set_int(settings, "size", 60 + i % 150);
                obs_source_update(h.filter, settings);
                obs_data_release(settings);
                WaitTicks();
                if (!h.Settle(sw, sh))
                    return Fail(line, "the filter did not settle");
            }
            const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            std::printf("mapbench %.3f\n", took.count() / n);
            std::fflush(stdout);
        } else if (command == "toggle") {
            bool toggled = false;
            obs_hotkey_enable_callback_rerouting(true);  // so that a hotkey can be pressed from here
            obs_enum_hotkeys(
                [](void *data, obs_hotkey_id id, obs_hotkey_t *key) {
                    if (IsKestilHotkey(key)) {
                        obs_hotkey_trigger_routed_callback(id, true);
                        *static_cast<bool *>(data) = true;
                    }
                    return true;
                },
                &toggled);
            if (!toggled)
                return Fail(line, "no kestil hotkey");
            WaitTicks();
        } else if (command == "hotkeys") {
            size_t count = 0;
            obs_enum_hotkeys(
                [](void *data, obs_hotkey_id, obs_hotkey_t *key) {
                    if (IsKestilHotkey(key))
                        ++*static_cast<size_t *>(data);
                    return true;
                },
                &count);
            std::printf("hotkeys %zu\n", count);
            std::fflush(stdout);
        } else if (command == "pointer") {
            int x = 0, y = 0;
            words >> x >> y;
            Display *display = XOpenDisplay(nullptr);
            if (!display)
                return Fail(line, "no X display");
            XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
            XSync(display, False);
            XCloseDisplay(display);
            WaitTicks();
        } else {
            return Fail(line, "unknown command");
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s KESTIL-OBS.so DATA-DIR < commands\n", argv[0]);
        return 2;
    }
    base_set_log_handler(LogToStderr, nullptr);
    if (!obs_startup("en-US", nullptr, nullptr)) {
        std::fprintf(stderr, "FAIL: obs_startup\n");
        return 1;
    }
    obs_video_info ovi{};
    ovi.graphics_module = "libobs-opengl";
    ovi.fps_num = 120;  // quick ticks: settings are applied on the next one
    ovi.fps_den = 1;
    ovi.base_width = ovi.output_width = 64;
    ovi.base_height = ovi.output_height = 64;
    ovi.output_format = VIDEO_FORMAT_NV12;
    ovi.gpu_conversion = true;
    ovi.colorspace = VIDEO_CS_709;
    ovi.range = VIDEO_RANGE_PARTIAL;
    ovi.scale_type = OBS_SCALE_BICUBIC;
    const int reset = obs_reset_video(&ovi);
    if (reset != OBS_VIDEO_SUCCESS) {
        std::fprintf(stderr, "FAIL: obs_reset_video gave %d (is there an X display with OpenGL?)\n", reset);
        return 1;
    }
    RegisterTestSources();
    if (!LoadModule(OBS_PLUGIN_DIR "/image-source.so", OBS_DATA_DIR "/obs-plugins/image-source") ||
        !LoadModule(argv[1], argv[2]))
        return 1;
    obs_add_tick_callback(CountTick, nullptr);
    int rc;
    {
        Harness h;
        rc = Run(h);
    }
    obs_remove_tick_callback(CountTick, nullptr);
    obs_shutdown();
    return rc;
}
