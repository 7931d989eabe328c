// The render path gives exactly the effects' bytes: gather maps for the lenses (built through
// the engine and through a plug-in's xFilter, on one thread and on several), emboss in bands
// over threads, on packed and top-down frames, in place and not; when it builds a map; and the
// pool and the cache that carry it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "engine/effects.h"
#include "schedule/gathermap.h"
#include "schedule/renderpath.h"
#include "tests/support/samples.h"
#include "tests/support/testframe.h"
#include "schedule/threadpool.h"

namespace {

struct Size {
    int32_t w, h;
};
const Size kSizes[] = {{1, 1}, {7, 3}, {33, 17}, {64, 1}, {1, 40}, {101, 77}};

class FastPath : public ::testing::TestWithParam<const EffectTable *> {
protected:
    const EffectTable &effect() const { return *GetParam(); }
};

RenderPath EnginePath(const EffectTable &effect, ThreadPool *pool, MapPolicy policy = MapPolicy::Always)
{
    RenderPathOptions options;
    options.policy = policy;
    options.pool = pool;
    return RenderPath(EngineRenderer(effect), options);
}

TEST_P(FastPath, GivesTheEffectsBytesOnPackedAndTopDownFrames)
{
    ThreadPool pool(4);
    RenderPath path(EngineRenderer(effect()), RenderPathOptions{MapPolicy::Always, 64u << 20, 1, &pool});
    for (const std::vector<uint8_t> &bytes : Settings(effect())) {
        const ParamBlock block{bytes.data(), bytes.size()};
        for (Size s : kSizes) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " bytes " << testing::PrintToString(bytes));
            const size_t count = static_cast<size_t>(s.w) * s.h;
            const std::vector<uint32_t> src = Noise(count, static_cast<uint32_t>(count + bytes[0]));
            std::vector<uint32_t> expected(count), got(count, 0x12345678u);
            effect().render(PackedFrames(src.data(), expected.data(), s.w, s.h), bytes.data());
            const RenderPath::Result how = path.Render(PackedFrames(src.data(), got.data(), s.w, s.h), block);
            EXPECT_EQ(how, effect().movesPixelsOnly ? RenderPath::Result::Mapped : RenderPath::Result::InBands);
            EXPECT_EQ(got, expected);

            // Top-down with gaps: the frame's row y is the picture's row h − 1 − y.
            const ptrdiff_t stride = s.w + 3;
            std::vector<uint32_t> pic(static_cast<size_t>(stride) * s.h, 0xAAAAAAAAu), out(pic.size(), 0x55555555u);
            for (int32_t y = 0; y < s.h; ++y)
                for (int32_t x = 0; x < s.w; ++x)
                    pic[static_cast<size_t>((s.h - 1 - y) * stride + x)] = src[static_cast<size_t>(y) * s.w + x];
            path.Render(TopDownPictures(pic.data(), stride, out.data(), stride, s.w, s.h), block);
            for (int32_t y = 0; y < s.h; ++y)
                for (int32_t x = 0; x < stride; ++x) {
                    const uint32_t v = out[static_cast<size_t>((s.h - 1 - y) * stride + x)];
                    ASSERT_EQ(v, x < s.w ? expected[static_cast<size_t>(y) * s.w + x] : 0x55555555u) << x << "," << y;
                }

            // In place: the frame is its own source.
            std::vector<uint32_t> frame = src;
            path.Render(PackedFrames(frame.data(), frame.data(), s.w, s.h), block);
            EXPECT_EQ(frame, expected);
        }
    }
    // No block: the effect's defaults.
    const std::vector<uint32_t> src = Noise(33 * 17, 9);
    std::vector<uint32_t> expected(src.size()), got(src.size());
    effect().render(PackedFrames(src.data(), expected.data(), 33, 17), effect().effectDefaults.data());
    path.Render(PackedFrames(src.data(), got.data(), 33, 17), ParamBlock{});
    EXPECT_EQ(got, expected);
}

// A taker gets every row once, in bands in the order it asks for, and the rows are the effect's
// bytes: made in bands of the thread's own (a map, emboss's bands), and given whole where the
// frame is rendered whole (a direct call, rows on several threads, a frame in place). Frames
// of heights around the bands' 16 rows, and one wide enough that its band outgrows the last.
TEST_P(FastPath, ATakerGetsEveryRowOnceInTheOrderItAsks)
{
    ThreadPool pool(4);
    RenderPath path(EngineRenderer(effect()), RenderPathOptions{MapPolicy::Always, 64u << 20, 1, &pool});
    const std::vector<uint8_t> bytes = Settings(effect())[1];
    const ParamBlock block{bytes.data(), bytes.size()};
    const Size sizes[] = {{1, 1}, {33, 15}, {33, 16}, {7, 17}, {40, 48}, {19, 50}, {300, 37}};
    for (Size s : sizes)
        for (bool lastRowFirst : {false, true})
            for (int threads : {1, 4})
                for (bool inPlace : {false, true}) {
                    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << (lastRowFirst ? ", last row first" : "")
                                                    << ", " << threads << " threads" << (inPlace ? ", in place" : ""));
                    const size_t count = static_cast<size_t>(s.w) * s.h;
                    const std::vector<uint32_t> src = Noise(count, static_cast<uint32_t>(count));
                    std::vector<uint32_t> expected(count), dest(count, 0x12345678u), frame = src;
                    effect().render(PackedFrames(src.data(), expected.data(), s.w, s.h), bytes.data());
                    std::vector<uint32_t> taken(count, 0xDEADBEEFu);
                    std::vector<int32_t> bands;  // each band's first row, as taken
                    int32_t next = lastRowFirst ? s.h : 0;
                    const RowTaker taker{lastRowFirst, [&](const FrameRows &rows, int32_t first, int32_t end) {
                                             ASSERT_LT(first, end);
                                             ASSERT_EQ(lastRowFirst ? end : first, next) << "a band out of order";
                                             next = lastRowFirst ? first : end;
                                             bands.push_back(first);
                                             for (int32_t y = first; y < end; ++y)
                                                 std::copy_n(rows.Row(y), s.w, taken.begin() + y * s.w);
                                         }};
                    const FrameView view = inPlace ? PackedFrames(frame.data(), frame.data(), s.w, s.h)
                                                   : PackedFrames(src.data(), dest.data(), s.w, s.h);
                    path.Render(view, block, threads, nullptr, &taker);
                    EXPECT_EQ(next, lastRowFirst ? 0 : s.h) << "rows not taken";
                    EXPECT_EQ(taken, expected);
                    // Bands of its own on the calling thread alone; otherwise the frame, whole.
                    const bool ownBands = threads == 1 && s.h > 16;
                    EXPECT_EQ(bands.size() > 1, ownBands);
                }
    // A renderer of whole frames only: its frame, given whole after the call.
    Renderer wholeFrames = EngineRenderer(effect());
    wholeFrames.rows = nullptr;
    wholeFrames.moves = Renderer::Moves::No;
    RenderPath direct(wholeFrames, RenderPathOptions{MapPolicy::Always, 64u << 20, 4, nullptr});
    const std::vector<uint32_t> src = Noise(20 * 30, 3);
    std::vector<uint32_t> expected(src.size()), dest(src.size()), taken(src.size());
    effect().render(PackedFrames(src.data(), expected.data(), 20, 30), bytes.data());
    int calls = 0;
    const RowTaker whole{true, [&](const FrameRows &rows, int32_t first, int32_t end) {
                             ++calls;
                             EXPECT_EQ(first, 0);
                             EXPECT_EQ(end, 30);
                             for (int32_t y = first; y < end; ++y)
                                 std::copy_n(rows.Row(y), 20, taken.begin() + y * 20);
                         }};
    EXPECT_EQ(direct.Render(PackedFrames(src.data(), dest.data(), 20, 30), block, 1, nullptr, &whole),
              RenderPath::Result::Directly);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(taken, expected);
}

TEST_P(FastPath, LensesHaveAMapAndEmbossHasNone)
{
    for (const std::vector<uint8_t> &bytes : Settings(effect())) {
        for (bool atOnce : {false, true}) {
            const std::shared_ptr<const GatherMap> map = BuildGatherMap(
                40, 30, [&](const FrameView &f) { effect().render(f, bytes.data()); }, atOnce);
            EXPECT_EQ(map != nullptr, effect().movesPixelsOnly) << (atOnce ? "probes at once" : "one after the other");
        }
    }
}

TEST_P(FastPath, MapThroughThePluginsXFilterIsTheEnginesMap)
{
    // The map as kestil builds it, through the loaded plug-in on host records over the probes.
    const Plugin plugin(effect().name);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const std::vector<uint8_t> bytes = Settings(effect())[1];
    // The probes are the map builder's own frames: the call is over their pixels, so the
    // plug-in writes straight into the frame the builder reads back.
    auto throughPlugin = [&](const FrameView &f) {
        ASSERT_EQ(f.src.step, f.width);
        ASSERT_EQ(f.dst.step, f.width);
        HostCall call = HostCall::OverPixels(f.width, f.height, f.src.first, f.dst.first);
        call.SetOwnBlock(bytes);
        ASSERT_EQ(plugin(SelectorExecute, call.record()), 0);
    };
    const auto viaPlugin = BuildGatherMap(57, 31, throughPlugin);
    const auto viaEngine = BuildGatherMap(57, 31, [&](const FrameView &f) { effect().render(f, bytes.data()); });
    ASSERT_EQ(viaPlugin != nullptr, effect().movesPixelsOnly);
    if (!viaPlugin)
        return;
    const std::vector<uint32_t> src = Noise(57 * 31, 5);
    std::vector<uint32_t> a(src.size()), b(src.size()), c(src.size());
    viaPlugin->Apply(PackedFrames(src.data(), a.data(), 57, 31), 0, 31);
    viaEngine->Apply(PackedFrames(src.data(), b.data(), 57, 31), 0, 31);
    EXPECT_EQ(a, b);
    EXPECT_EQ(viaPlugin->bytes(), viaEngine->bytes());
    // And the same without vector instructions.
    viaEngine->ApplyPlain(PackedFrames(src.data(), c.data(), 57, 31), 0, 31);
    EXPECT_EQ(c, b);
}

TEST_P(FastPath, APathOverThePluginsXFilterGivesTheEnginesBytes)
{
    // As kestil renders: a renderer that knows nothing of the effect, calling the loaded
    // plug-in on host records over the frames it is given (packed here).
    const Plugin plugin(effect().name);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const std::vector<uint8_t> bytes = Settings(effect())[1];
    Renderer viaPlugin;
    viaPlugin.name = effect().name;
    viaPlugin.render = [&](const FrameView &f, ParamBlock block) {
        ASSERT_EQ(f.src.step, f.width);
        ASSERT_EQ(f.dst.step, f.width);
        HostCall call = HostCall::OverPixels(f.width, f.height, f.src.first, f.dst.first);
        call.SetOwnBlock(std::vector<uint8_t>(block.bytes, block.bytes + block.count));
        ASSERT_EQ(plugin(SelectorExecute, call.record()), 0);
    };
    RenderPath path(viaPlugin, RenderPathOptions{});
    const std::vector<uint32_t> src = Noise(61 * 43, 13);
    std::vector<uint32_t> want(src.size()), got(src.size());
    effect().render(PackedFrames(src.data(), want.data(), 61, 43), bytes.data());
    for (int frame = 0; frame < 2; ++frame) {
        const auto how = path.Render(PackedFrames(src.data(), got.data(), 61, 43), ParamBlock{bytes.data(), bytes.size()});
        EXPECT_EQ(how, effect().movesPixelsOnly ? RenderPath::Result::Mapped : RenderPath::Result::Directly);
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(path.mapsBuilt(), 1);  // emboss: the one probe that showed it is no mover
}

TEST_P(FastPath, MapBuiltOnThePoolIsTheMapBuiltOnOneThread)
{
    ThreadPool pool(5);
    const std::vector<uint8_t> bytes = Settings(effect())[1];
    auto render = [&](const FrameView &f) { effect().render(f, bytes.data()); };
    for (Size s : {Size{640, 331}, Size{9, 200}}) {
        // Two probes on one thread; on the pool; one probe on the pool, as the engine's own
        // renderer builds its maps.
        const auto one = BuildGatherMap(s.w, s.h, render, true);
        const auto many = BuildGatherMap(s.w, s.h, render, true, &pool, pool.size());
        const auto oneProbe = BuildGatherMap(s.w, s.h, render, true, &pool, pool.size(),
                                             EngineRenderer(effect()).positionsOnly);
        ASSERT_EQ(one != nullptr, effect().movesPixelsOnly);
        ASSERT_EQ(many != nullptr, effect().movesPixelsOnly);
        ASSERT_EQ(oneProbe != nullptr, effect().movesPixelsOnly);
        if (!one)
            continue;
        const std::vector<uint32_t> src = Noise(static_cast<size_t>(s.w) * s.h, 11);
        std::vector<uint32_t> want(src.size());
        render(PackedFrames(src.data(), want.data(), s.w, s.h));
        for (const auto &map : {many, oneProbe}) {
            EXPECT_EQ(map->bytes(), one->bytes());
            EXPECT_EQ(map->windowCount(), one->windowCount());
            EXPECT_EQ(map->gatherCount(), one->gatherCount());
        }
        for (const auto &map : {one, many, oneProbe}) {
            std::vector<uint32_t> got(src.size());
            map->Apply(PackedFrames(src.data(), got.data(), s.w, s.h), 0, s.h);
            EXPECT_EQ(got, want);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllEffects, FastPath, ::testing::ValuesIn(kAllEffects),
                         [](const auto &info) { return std::string(info.param->name); });

// What each frame of a run of blocks is rendered by, policy by policy: "M" a map, "D" a direct
// call; and the maps built.
TEST(RenderPath, BuildsAMapWhenItsPolicySays)
{
    using R = RenderPath::Result;
    struct Case {
        const char *label;
        MapPolicy policy;
        std::vector<int> blocks;  // each frame's "Size" byte
        const char *how;
        int64_t built;
    };
    const Case cases[] = {
        {"always: every new block at once", MapPolicy::Always, {10, 10, 20, 10}, "MMMM", 2},
        {"unless animated: a still block at once", MapPolicy::UnlessAnimated, {10, 10, 10}, "MMM", 1},
        {"unless animated: bytes new on every frame are rendered directly",
         MapPolicy::UnlessAnimated,
         {10, 20, 30, 40, 40, 40},
         "MDDDMM",
         2},
        {"unless animated: a map made before serves an animated frame", MapPolicy::UnlessAnimated, {10, 20, 10}, "MDM", 1},
        {"second sighting: the first frame directly", MapPolicy::OnSecondSighting, {10, 20, 10, 20, 10}, "DDMMM", 2},
    };
    const std::vector<uint32_t> src = Noise(48 * 36, 21);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        RenderPath path = EnginePath(kBodrin, nullptr, c.policy);
        std::string how;
        for (int size : c.blocks) {
            std::vector<uint8_t> bytes(kBodrin.effectDefaults.begin(), kBodrin.effectDefaults.begin() + kBodrin.bytesUsed);
            bytes[2] = static_cast<uint8_t>(size);
            std::vector<uint32_t> want(src.size()), got(src.size());
            kBodrin.render(PackedFrames(src.data(), want.data(), 48, 36), bytes.data());
            const R r = path.Render(PackedFrames(src.data(), got.data(), 48, 36), ParamBlock{bytes.data(), bytes.size()});
            how += r == R::Mapped ? 'M' : r == R::Directly ? 'D' : '?';
            EXPECT_EQ(got, want) << "frame " << how.size();
        }
        EXPECT_EQ(how, c.how);
        EXPECT_EQ(path.mapsBuilt(), c.built);
    }
}

TEST(RenderPath, AMapLargerThanTheCacheServesItsFrameOrIsKeptAsTheCurrentOne)
{
    const std::vector<uint8_t> bytes = Settings(kHovane)[1];
    const std::vector<uint32_t> src = Noise(40 * 30, 4);
    std::vector<uint32_t> want(src.size()), got(src.size());
    kHovane.render(PackedFrames(src.data(), want.data(), 40, 30), bytes.data());
    for (bool keep : {false, true}) {
        RenderPathOptions options;
        options.mapCacheBytes = 0;
        options.keepCurrentMap = keep;
        RenderPath path(EngineRenderer(kHovane), options);
        std::string how;
        for (int frame = 0; frame < 3; ++frame) {
            const auto r = path.Render(PackedFrames(src.data(), got.data(), 40, 30),
                                       ParamBlock{bytes.data(), bytes.size()});
            how += r == RenderPath::Result::Mapped ? 'M' : 'D';
            EXPECT_EQ(got, want);
        }
        EXPECT_EQ(how, keep ? "MMM" : "MDD");
        EXPECT_EQ(path.mapsBuilt(), 1);
    }
}

TEST(RenderPath, ARendererWhoseProbesShowNoMoverIsProbedOnce)
{
    // Emboss behind a renderer that does not say what it is, as a plug-in of unknown kind.
    Renderer unknown;
    unknown.name = "some plug-in";
    unknown.render = [](const FrameView &f, ParamBlock block) { kEmboss.render(f, block.bytes); };
    RenderPath path(unknown, RenderPathOptions{});
    const std::vector<uint8_t> bytes = Settings(kEmboss)[1];
    const std::vector<uint32_t> src = Noise(30 * 20, 8);
    std::vector<uint32_t> want(src.size()), got(src.size());
    kEmboss.render(PackedFrames(src.data(), want.data(), 30, 20), bytes.data());
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(path.Render(PackedFrames(src.data(), got.data(), 30, 20), ParamBlock{bytes.data(), bytes.size()}),
                  RenderPath::Result::Directly);
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(path.mapsBuilt(), 1);
    EXPECT_EQ(path.direct(), 3);
}

TEST(RenderPath, ManyThreadsAtOnceBuildOneMapAndGetTheEffectsBytes)
{
    // As the clip workers call it: each thread its own frames, a map met while being built
    // waited for.
    for (MapPolicy policy : {MapPolicy::Always, MapPolicy::OnSecondSighting}) {
        RenderPath path = EnginePath(kVantrel, nullptr, policy);
        const std::vector<uint8_t> bytes = Settings(kVantrel)[1];
        const std::vector<uint32_t> src = Noise(120 * 90, 6);
        std::vector<uint32_t> want(src.size());
        kVantrel.render(PackedFrames(src.data(), want.data(), 120, 90), bytes.data());
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&] {
                std::vector<uint32_t> got(src.size());
                for (int frame = 0; frame < 5; ++frame) {
                    std::fill(got.begin(), got.end(), 0u);
                    path.Render(PackedFrames(src.data(), got.data(), 120, 90), ParamBlock{bytes.data(), bytes.size()});
                    wrong += got != want;
                }
            });
        for (std::thread &t : threads)
            t.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_EQ(path.mapsBuilt(), 1);
        EXPECT_EQ(path.mapped() + path.direct(), 30);
    }
}

TEST(RenderPath, AMapBuiltAheadDoesTheFramesThatComeWhileItIsBuilt)
{
    const std::vector<uint8_t> bytes = Settings(kThessal)[1];
    const ParamBlock block{bytes.data(), bytes.size()};
    const std::vector<uint32_t> src = Noise(64 * 48, 3);
    std::vector<uint32_t> want(src.size());
    kThessal.render(PackedFrames(src.data(), want.data(), 64, 48), bytes.data());
    // The probe holds on until a frame is waiting for it (or a second has passed).
    std::atomic<int> probes{0};
    std::atomic<bool> probing{false}, frameStarted{false};
    Renderer slow = EngineRenderer(kThessal);
    slow.render = [&](const FrameView &f, ParamBlock b) {
        ++probes;
        probing = true;
        for (int i = 0; i < 1000 && !frameStarted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kThessal.render(f, b.bytes);
    };
    RenderPath path(slow, RenderPathOptions{});
    std::thread ahead([&] { path.Prepare(block, 64, 48); });
    for (int i = 0; i < 5000 && !probing; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(probing.load()) << "nothing was built ahead";
    frameStarted = true;
    std::vector<uint32_t> got(src.size());
    EXPECT_EQ(path.Render(PackedFrames(src.data(), got.data(), 64, 48), block), RenderPath::Result::Mapped);
    ahead.join();
    EXPECT_EQ(got, want);
    path.Prepare(block, 64, 48);  // cached: nothing more
    EXPECT_EQ(path.Render(PackedFrames(src.data(), got.data(), 64, 48), block), RenderPath::Result::Mapped);
    EXPECT_EQ(probes.load(), 1);
    EXPECT_EQ(path.mapsBuilt(), 1);

    // Nothing is built ahead where the policy waits to see the bytes, nor for a renderer that
    // is never probed.
    RenderPath second = EnginePath(kThessal, nullptr, MapPolicy::OnSecondSighting);
    second.Prepare(block, 64, 48);
    RenderPath embossPath = EnginePath(kEmboss, nullptr);
    embossPath.Prepare(ParamBlock{}, 64, 48);
    EXPECT_EQ(second.mapsBuilt() + embossPath.mapsBuilt(), 0);
    EXPECT_EQ(second.Render(PackedFrames(src.data(), got.data(), 64, 48), block), RenderPath::Result::Directly);
    EXPECT_EQ(got, want);
}

TEST(RenderPath, TheCallersOwnDirectCallDoesTheFramesNoMapDoes)
{
    RenderPath path = EnginePath(kSperrow, nullptr, MapPolicy::OnSecondSighting);
    const std::vector<uint8_t> bytes = Settings(kSperrow)[1];
    const std::vector<uint32_t> src = Noise(25 * 25, 2);
    std::vector<uint32_t> want(src.size()), got(src.size());
    kSperrow.render(PackedFrames(src.data(), want.data(), 25, 25), bytes.data());
    int calls = 0;
    auto direct = [&](const FrameView &f) {
        ++calls;
        kSperrow.render(f, bytes.data());
    };
    for (int frame = 0; frame < 3; ++frame) {
        path.Render(PackedFrames(src.data(), got.data(), 25, 25), ParamBlock{bytes.data(), bytes.size()}, 0, direct);
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(calls, 1);  // the first sighting; the probes go through the renderer
    EXPECT_EQ(RenderPath::MapKey("sperrow", ParamBlock{bytes.data(), 2}, 25, 24),
              "sperrow:" + std::to_string(bytes[0]) + "," + std::to_string(bytes[1]) + ",:25x24");
    EXPECT_EQ(RenderPath::MapKey("p", ParamBlock{}, 1, 2), "p:defaults:1x2");
}

// Each case's steps without wide windows, then with them (the windows left beside the wide ones).
TEST(GatherMap, StepsOfCopiesWindowsAndSinglePixels)
{
    struct Case {
        const char *label;
        int32_t w, h;
        std::function<void(const FrameView &)> render;
        size_t copies, windows, pairs, gathers, singles;
        size_t wides, windowsBesideWides, gathersBesideWides;
        size_t tiles = 0;  // made with the wide windows only
    };
    auto each = [](auto pick) {
        return [pick](const FrameView &f) {
            for (int32_t y = 0; y < f.height; ++y)
                for (int32_t x = 0; x < f.width; ++x) {
                    const auto [sx, sy] = pick(x, y, f.width);
                    f.dst.At(x, y) = f.src.At(sx, sy);
                }
        };
    };
    const Case cases[] = {
        // Each row one copy.
        {"identity", 50, 4, each([](int32_t x, int32_t y, int32_t) {
             return std::pair{x, y};
         }),
         4, 0, 0, 0, 0, 0, 0, 0},
        // Reversed rows: seven windows a row, the last one moved left to end with the row; or
        // three wide ones and a window.
        {"mirror", 50, 4, each([](int32_t x, int32_t y, int32_t w) {
             return std::pair{w - 1 - x, y};
         }),
         0, 28, 0, 0, 0, 12, 4, 0},
        // Narrower than sixteen: no wide window fits.
        {"mirror of fifteen", 15, 2, each([](int32_t x, int32_t y, int32_t w) {
             return std::pair{w - 1 - x, y};
         }),
         0, 4, 0, 0, 0, 0, 4, 0},
        // One pixel past sixteen: a wide window and a window moved left over it.
        {"mirror of seventeen", 17, 2, each([](int32_t x, int32_t y, int32_t w) {
             return std::pair{w - 1 - x, y};
         }),
         0, 6, 0, 0, 0, 2, 2, 0},
        // Twofold magnification: each source pixel twice, windows all the way.
        {"twofold", 64, 3, each([](int32_t x, int32_t y, int32_t) {
             return std::pair{x / 2, y};
         }),
         0, 24, 0, 0, 0, 12, 0, 0},
        // A wide window's sixteen columns must lie in the row: the last one starts at width - 16.
        {"twofold at the right edge", 23, 2, each([](int32_t x, int32_t y, int32_t w) {
             return std::pair{(w + x) / 2, y};
         }),
         0, 6, 0, 0, 0, 2, 2, 0},
        // A copy, then pixels from another row and reversed: one more window overlapping the copy.
        {"copy then mirror", 24, 1, each([](int32_t x, int32_t, int32_t) {
             return std::pair{x < 20 ? x : 43 - x, 0};
         }),
         1, 1, 0, 0, 0, 0, 1, 0},
        // Every pixel from another row than its neighbour's, two rows in turn: pairs.
        {"two rows", 16, 16, each([](int32_t x, int32_t, int32_t) {
             return std::pair{x, x % 2 ? 3 : 5};
         }),
         0, 0, 32, 0, 0, 0, 0, 0},
        // Three rows in turn: gathers; or, with the wide windows, four tiles.
        {"three rows", 16, 16, each([](int32_t x, int32_t, int32_t) {
             return std::pair{x, x % 3 + 4};
         }),
         0, 0, 0, 32, 0, 0, 0, 0, 4},
        // Columns too far apart: gathers; the middle sixteen of each row fit one wide window.
        {"far columns", 32, 2, each([](int32_t x, int32_t y, int32_t) {
             return std::pair{x % 2 ? x : 31 - x, y};
         }),
         0, 0, 0, 8, 0, 2, 0, 4},
        // Rows from columns: eight source rows for every eight pixels, gathers; or, with the wide
        // windows, a tile for each whole block of 8 × 8, and gathers beside them that overlap
        // the last tile of their row.
        {"transposed", 20, 20, each([](int32_t x, int32_t y, int32_t) {
             return std::pair{y, x};
         }),
         0, 0, 0, 60, 0, 0, 0, 28, 4},
        // Sources more than sixteen rows apart in a block: no tile.
        {"steep", 24, 72, each([](int32_t x, int32_t y, int32_t) {
             return std::pair{y % 24, 3 * x};
         }),
         0, 0, 0, 216, 0, 0, 0, 216, 0},
        // Narrower than eight: single pixels; a run never crosses into the next source row.
        {"narrow", 5, 2, each([](int32_t x, int32_t y, int32_t) {
             return y == 0 ? (x < 4 ? std::pair{x + 1, 0} : std::pair{0, 1}) : std::pair{x, 1};
         }),
         0, 0, 0, 0, 10, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_NE(BuildGatherMap(c.w, c.h, c.render), nullptr);
        const size_t count = static_cast<size_t>(c.w) * c.h;
        std::vector<uint32_t> index(count), from(count);
        for (size_t i = 0; i < count; ++i)
            index[i] = static_cast<uint32_t>(i);
        c.render(PackedFrames(index.data(), from.data(), c.w, c.h));
        const std::vector<uint32_t> src = Noise(count, 77);
        std::vector<uint32_t> expected(count);
        c.render(PackedFrames(src.data(), expected.data(), c.w, c.h));
        for (bool wide : {false, true}) {
            SCOPED_TRACE(wide ? "wide" : "eight");
            const GatherMap map = GatherMap::FromIndices(from, c.w, c.h, nullptr, 1, wide);
            EXPECT_EQ(map.copyCount(), c.copies);
            EXPECT_EQ(map.windowCount(), wide ? c.windowsBesideWides : c.windows);
            EXPECT_EQ(map.wideCount(), wide ? c.wides : 0u);
            EXPECT_EQ(map.pairCount(), c.pairs);
            EXPECT_EQ(map.gatherCount(), wide ? c.gathersBesideWides : c.gathers);
            EXPECT_EQ(map.singleCount(), c.singles);
            EXPECT_EQ(map.tileCount(), wide ? c.tiles : 0u);
            std::vector<uint32_t> fast(count), plain(count);
            map.Apply(PackedFrames(src.data(), fast.data(), c.w, c.h), 0, c.h);
            map.ApplyPlain(PackedFrames(src.data(), plain.data(), c.w, c.h), 0, c.h);
            EXPECT_EQ(fast, expected);
            EXPECT_EQ(plain, expected);
            // In pieces of rows that cut through tiles, each piece only its own rows; and on a pool.
            std::vector<uint32_t> pieces(count, 0x12345678u), plainPieces(count, 0x12345678u);
            const int32_t cuts[] = {0, std::min(c.h, 3), std::min(c.h, 11), std::min(c.h, 12), c.h};
            for (size_t k = 0; k + 1 < std::size(cuts); ++k) {
                map.Apply(PackedFrames(src.data(), pieces.data(), c.w, c.h), cuts[k], cuts[k + 1]);
                map.ApplyPlain(PackedFrames(src.data(), plainPieces.data(), c.w, c.h), cuts[k], cuts[k + 1]);
                for (int32_t y = cuts[k + 1]; y < c.h; ++y)
                    ASSERT_EQ(pieces[static_cast<size_t>(y) * c.w], 0x12345678u) << "row " << y << " written early";
            }
            EXPECT_EQ(pieces, expected);
            EXPECT_EQ(plainPieces, expected);
            ThreadPool pool(3);
            std::vector<uint32_t> pooled(count);
            map.Apply(PackedFrames(src.data(), pooled.data(), c.w, c.h), pool);
            EXPECT_EQ(pooled, expected);
        }
    }
}

TEST(GatherMap, ValuesThatAreNoSourcePixelMeanNoMap)
{
    EXPECT_EQ(BuildGatherMap(8, 8,
                             [](const FrameView &f) {
                                 for (int32_t y = 0; y < f.height; ++y)
                                     for (int32_t x = 0; x < f.width; ++x)
                                         f.dst.At(x, y) = f.src.At(x, y) | 1u;  // changes values, moves nothing
                             }),
              nullptr);
    EXPECT_EQ(BuildGatherMap(8, 8,
                             [](const FrameView &f) {
                                 for (int32_t y = 0; y < f.height; ++y)
                                     for (int32_t x = 0; x < f.width; ++x)
                                         f.dst.At(x, y) = 7;  // a constant that happens to be an index
                             }),
              nullptr);
}

TEST(GatherMapCache, KeepsTheNewestWithinItsBound)
{
    auto make = [](int32_t w) {
        return [w] {
            return BuildGatherMap(w, 10, [](const FrameView &f) {
                for (int32_t y = 0; y < f.height; ++y)
                    for (int32_t x = 0; x < f.width; ++x)
                        f.dst.At(x, y) = f.src.At(f.width - 1 - x, y);
            });
        };
    };
    const size_t one = make(100)()->bytes();
    GatherMapCache cache(one * 2 + one / 2);
    int builds = 0;
    auto counted = [&](int32_t w) {
        return [&, w] {
            ++builds;
            return make(w)();
        };
    };
    const auto a = cache.Get("a", counted(100));
    cache.Get("b", counted(100));
    EXPECT_EQ(cache.Get("a", counted(100)), a);  // a hit, and now the newest
    EXPECT_EQ(builds, 2);
    cache.Get("c", counted(100));  // over the bound: b, the least recently used, goes
    EXPECT_EQ(cache.count(), 2u);
    EXPECT_LE(cache.bytes(), one * 2 + one / 2);
    EXPECT_EQ(cache.Get("a", counted(100)), a);
    EXPECT_EQ(builds, 3);
    cache.Get("b", counted(100));
    EXPECT_EQ(builds, 4);
    // A map larger than the whole bound is handed back but not kept.
    GatherMapCache tiny(16);
    EXPECT_NE(tiny.Get("big", make(100)), nullptr);
    EXPECT_EQ(tiny.count(), 0u);
}

TEST(ThreadPool, EveryItemOnceWhateverTheSplit)
{
    for (int threads : {1, 2, 3, 8}) {
        ThreadPool pool(threads);
        EXPECT_EQ(pool.size(), threads);
        for (int32_t count : {0, 1, 7, 100, 1081}) {
            for (int32_t grain : {1, 16, 1000}) {
                std::vector<std::atomic<int>> hits(static_cast<size_t>(count) + 2);
                pool.ParallelFor(1, count + 1, grain, [&](int32_t first, int32_t end) {
                    for (int32_t i = first; i < end; ++i)
                        hits[static_cast<size_t>(i)]++;
                });
                for (int32_t i = 0; i < count + 2; ++i)
                    ASSERT_EQ(hits[static_cast<size_t>(i)].load(), i >= 1 && i <= count ? 1 : 0)
                        << threads << " threads, " << count << " items, grain " << grain;
            }
        }
    }
    // Calls from several threads at once (paths that share a pool), and from inside a body:
    // the call that finds the pool busy does its range itself.
    ThreadPool shared(4);
    std::vector<std::atomic<int>> hits(4000);
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&, c] {
            for (int round = 0; round < 50; ++round)
                shared.ParallelFor(c * 1000, c * 1000 + 1000, 10, [&](int32_t first, int32_t end) {
                    shared.ParallelFor(first, end, 1, [&](int32_t a, int32_t b) {
                        for (int32_t i = a; i < b; ++i)
                            hits[static_cast<size_t>(i)]++;
                    });
                });
        });
    for (std::thread &t : callers)
        t.join();
    for (const std::atomic<int> &h : hits)
        ASSERT_EQ(h.load(), 50);
}

}  // namespace
