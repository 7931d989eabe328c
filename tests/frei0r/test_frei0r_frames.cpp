// Every frame a filter renders is the effect's own over the picture seen bottom-up: at any
// size, in place or not, through f0r_update and f0r_update2, on the first frame with new bytes
// (the map built), later ones (the map kept), bytes seen before (the map cached) and bytes that
// change every frame (rendered directly), with any number of threads; and instances updated
// from many threads at once agree with one at a time.
#include <cstdlib>
#include <thread>

#include "tests/frei0r/filters.h"

namespace {

struct Size {
    unsigned w, h;
};
const Size kSizes[] = {{1, 1}, {2, 1}, {1, 3}, {7, 5}, {33, 21}, {161, 97}};

class Frei0rFrames : public ::testing::TestWithParam<const EffectTable *> {
protected:
    const EffectTable &effect() const { return *GetParam(); }

    // Renders three frames per setting, alternating update and update2, in place or not, and
    // compares each with the effect's own; settings change between frames and come back.
    void CheckEverySetting(unsigned w, unsigned h, bool inPlace)
    {
        const Filter &f = LoadFilter(effect());
        ASSERT_TRUE(Loaded(f));
        f0r_instance_t inst = f.construct(w, h);
        ASSERT_NE(inst, nullptr);
        std::vector<std::vector<uint8_t>> sets = Settings(effect());
        sets.push_back(sets[1]);  // back to one seen before
        uint32_t seed = 1;
        for (const std::vector<uint8_t> &bytes : sets) {
            SetBytes(f, inst, bytes.data());
            for (int frame = 0; frame < 3; ++frame) {
                const std::vector<uint32_t> picture = Noise(size_t{w} * h, seed++);
                const std::vector<uint32_t> want = Expected(effect(), picture, int32_t(w), int32_t(h), bytes.data());
                std::vector<uint32_t> out = inPlace ? picture : std::vector<uint32_t>(picture.size(), 0xDEADBEEFu);
                const uint32_t *in = inPlace ? out.data() : picture.data();
                if (frame == 1)
                    f.update2(inst, frame, in, nullptr, nullptr, out.data());
                else
                    f.update(inst, frame, in, out.data());
                ASSERT_EQ(out, want) << w << "x" << h << (inPlace ? " in place" : "") << ", frame " << frame
                                     << ", bytes " << ::testing::PrintToString(bytes);
            }
        }
        // Animated: new bytes on every frame.
        for (size_t frame = 0; frame < 2 * sets.size(); ++frame) {
            const std::vector<uint8_t> &bytes = sets[frame % sets.size()];
            SetBytes(f, inst, bytes.data());
            const std::vector<uint32_t> picture = Noise(size_t{w} * h, seed++);
            std::vector<uint32_t> out = inPlace ? picture : std::vector<uint32_t>(picture.size());
            f.update(inst, 0.0, inPlace ? out.data() : picture.data(), out.data());
            ASSERT_EQ(out, Expected(effect(), picture, int32_t(w), int32_t(h), bytes.data()))
                << w << "x" << h << (inPlace ? " in place" : "") << ", animated frame " << frame;
        }
        f.destruct(inst);
    }
};

TEST_P(Frei0rFrames, EqualTheEffectAtAnySize)
{
    for (const Size s : kSizes) {
        CheckEverySetting(s.w, s.h, false);
        CheckEverySetting(s.w, s.h, true);
    }
}

// KESTIL_FREI0R_THREADS is read when an instance is made.
TEST_P(Frei0rFrames, EqualTheEffectWithAnyThreadCount)
{
    for (const char *threads : {"1", "3", "16", "0", "nonsense"}) {
        SCOPED_TRACE(std::string("KESTIL_FREI0R_THREADS=") + threads);
        setenv("KESTIL_FREI0R_THREADS", threads, 1);
        CheckEverySetting(161, 97, false);
        CheckEverySetting(64, 200, true);
    }
    unsetenv("KESTIL_FREI0R_THREADS");
}

// A host may run many instances at once (MLT makes one per worker thread): each renders
// exactly what it renders alone.
TEST_P(Frei0rFrames, InstancesUpdatedAtOnceAgreeWithOneAtATime)
{
    const Filter &f = LoadFilter(effect());
    ASSERT_TRUE(Loaded(f));
    const unsigned w = 96, h = 70;
    const std::vector<std::vector<uint8_t>> sets = Settings(effect());
    constexpr int kInstances = 8, kFrames = 6;
    auto bytesOf = [&](int i, int frame) -> const std::vector<uint8_t> & {
        return sets[static_cast<size_t>((i + frame / 2) % static_cast<int>(sets.size()))];
    };
    auto pictureOf = [&](int i, int frame) { return Noise(size_t{w} * h, uint32_t(100 * i + frame)); };
    std::vector<std::vector<std::vector<uint32_t>>> want(kInstances), got(kInstances);
    for (int i = 0; i < kInstances; ++i)
        for (int frame = 0; frame < kFrames; ++frame)
            want[i].push_back(Expected(effect(), pictureOf(i, frame), w, h, bytesOf(i, frame).data()));

    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i) {
        threads.emplace_back([&, i] {
            f0r_instance_t inst = f.construct(w, h);
            for (int frame = 0; frame < kFrames; ++frame) {
                SetBytes(f, inst, bytesOf(i, frame).data());
                std::vector<uint32_t> picture = pictureOf(i, frame), out(picture.size());
                f.update(inst, frame, picture.data(), out.data());
                got[i].push_back(std::move(out));
            }
            f.destruct(inst);
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < kInstances; ++i)
        EXPECT_EQ(got[i], want[i]) << "instance " << i;
}

// MLT's "threads" property calls one instance from several threads at once, each with a strip
// of the frame: the calls take turns, and each strip comes out as a picture of its own.
TEST_P(Frei0rFrames, ConcurrentCallsOnOneInstanceRenderEachStripAsAPicture)
{
    const Filter &f = LoadFilter(effect());
    ASSERT_TRUE(Loaded(f));
    const unsigned w = 80, strip = 30, strips = 4;
    const std::vector<uint8_t> bytes = Settings(effect())[1];
    f0r_instance_t inst = f.construct(w, strip);
    SetBytes(f, inst, bytes.data());
    const std::vector<uint32_t> picture = Noise(size_t{w} * strip * strips, 77);
    for (int round = 0; round < 3; ++round) {
        std::vector<uint32_t> out(picture.size());
        std::vector<std::thread> threads;
        for (unsigned k = 0; k < strips; ++k)
            threads.emplace_back([&, k] {
                const size_t offset = size_t{k} * w * strip;
                f.update(inst, 0.0, picture.data() + offset, out.data() + offset);
            });
        for (std::thread &t : threads)
            t.join();
        for (unsigned k = 0; k < strips; ++k) {
            const size_t offset = size_t{k} * w * strip;
            const std::vector<uint32_t> part(picture.begin() + long(offset), picture.begin() + long(offset + w * strip));
            const std::vector<uint32_t> have(out.begin() + long(offset), out.begin() + long(offset + w * strip));
            EXPECT_EQ(have, Expected(effect(), part, w, strip, bytes.data())) << "strip " << k;
        }
    }
    f.destruct(inst);
}

INSTANTIATE_TEST_SUITE_P(AllFilters, Frei0rFrames, ::testing::ValuesIn(kAllEffects), EffectName);

}  // namespace
