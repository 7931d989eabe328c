// kestil render over clips: every frame the same bytes as kestil render gives the frame as a
// picture, the clip's streams and tags kept, and one clear message with no output for bad input.
// Clips are made here with ffmpeg from its test sources, tiny and lossless where bytes are compared.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/effects.h"
#include "host/kestil/pictures/picture.h"
#include "host/kestil/pictures/png.h"
#include "tests/support/shellrun.h"

extern char **environ;

namespace {

using Result = ShellResult;

class KestilClips : public FolderTest {
protected:
    KestilClips() : FolderTest("kestil-clips") {}

    Result Shell(const std::string &cmd) const { return RunShell(cmd, dir_); }
    Result Kestil(const std::string &words) const { return Shell(std::string(KESTIL_BIN_DIR) + "/kestil " + words); }

    // ffmpeg (for fixtures and to read outputs back); fails the test when it fails.
    void Ffmpeg(const std::string &words) const
    {
        const Result r = Shell("ffmpeg -nostdin -v error -y " + words);
        ASSERT_EQ(r.status, 0) << "ffmpeg " << words << "\n" << r.err;
    }
    std::string Probe(const std::string &words) const { return Shell("ffprobe -v error " + words).out; }


    // The clip's frames as RGBA PNG files NAME0001.png ... and how many (turned by the clip's
    // display rotation as players turn them, unless `inputOptions` says -noautorotate);
    // `inputOptions` may also choose ffmpeg's decoder ("-c:v NAME").
    int Frames(const std::string &clip, const std::string &name, const std::string &inputOptions = "") const
    {
        Ffmpeg(inputOptions + " -i '" + Path(clip) + "' -pix_fmt rgba '" + Path(name) + "%04d.png'");
        int n = 0;
        while (std::filesystem::exists(FrameName(name, n + 1)))
            ++n;
        return n;
    }
    std::string FrameName(const std::string &name, int i) const
    {
        char number[16];
        std::snprintf(number, sizeof number, "%04d", i);
        return Path(name + number + ".png");
    }

    // Every frame of `clip` (through PLUGIN, lossless) against kestil render of the same frame
    // of `in` as a picture, with `paramsOf(i)` for frame i (empty: defaults).
    void ExpectFramesAsPictures(const std::string &plugin, const std::string &in, const std::string &clip,
                                const std::function<std::string(int)> &paramsOf, const std::string &inputOptions = "",
                                const std::string &inputDecoder = "")
    {
        const int count = Frames(in, "src", inputDecoder + " " + inputOptions);
        ASSERT_GT(count, 0);
        ASSERT_EQ(Frames(clip, "got", inputOptions), count) << plugin;
        for (int i = 1; i <= count; ++i) {
            const std::string params = paramsOf(i - 1);
            const Result r = Kestil(plugin + " '" + FrameName("src", i) + "' '" + Path("want.png") + "'" +
                                    (params.empty() ? "" : " --params " + params));
            ASSERT_EQ(r.status, 0) << r.err;
            const Picture want = ReadPng(Path("want.png")), got = ReadPng(FrameName("got", i));
            ASSERT_EQ(got.width, want.width);
            ASSERT_EQ(got.height, want.height);
            EXPECT_TRUE(got.pixels == want.pixels) << plugin << " frame " << i - 1 << " params " << params;
        }
        for (const char *name : {"src", "got"})
            for (int i = 1; i <= count; ++i)
                std::filesystem::remove(FrameName(name, i));
    }

    // Everything in the folder, at any depth: each file's contents, and what any other entry is.
    std::map<std::string, std::string> Tree() const
    {
        std::map<std::string, std::string> tree;
        for (const auto &e : std::filesystem::recursive_directory_iterator(dir_)) {
            const std::string name = e.path().string().substr(dir_.size());
            const auto status = e.symlink_status();
            tree[name] = std::filesystem::is_symlink(status) ? "link to " + std::filesystem::read_symlink(e).string()
                         : std::filesystem::is_directory(status)    ? "folder"
                         : std::filesystem::is_regular_file(status) ? ReadText(e.path().string())
                                                                    : "neither file nor folder";
        }
        return tree;
    }

    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// An odd-sized clip with alpha that changes across the frame, stored losslessly.
const char *kOddAlphaClip =
    "-f lavfi -i \"testsrc2=s=98x62:r=10,crop=97:61:0:0,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='2*X+Y'\" "
    "-frames:v 4 -c:v ffv1 -pix_fmt bgra";

TEST_F(KestilClips, EveryPluginGivesEachFrameTheBytesOfItsPicture)
{
    Ffmpeg(std::string(kOddAlphaClip) + " '" + Path("in.mkv") + "'");
    for (const EffectTable *e : kAllEffects) {
        const std::string plugin = e->name;
        const Result r = Kestil("render " + plugin + " '" + Path("in.mkv") + "' '" + Path("out.mkv") +
                                "' --codec ffv1 --threads 3");
        ASSERT_EQ(r.status, 0) << plugin << ": " << r.err;
        ExpectFramesAsPictures("render " + plugin, "in.mkv", "out.mkv", [](int) { return ""; });
    }
}

// ffv1 stores every size losslessly, sides of 1 and 2 included (a lens and emboss, each frame
// against kestil render of it as a picture).
TEST_F(KestilClips, Ffv1KeepsTheBytesOfFramesOfAnySize)
{
    for (const char *size : {"1x1", "2x3", "1x64", "64x1"}) {
        std::string crop = size;
        crop[crop.find('x')] = ':';
        Ffmpeg("-f lavfi -i \"testsrc2=s=64x64:r=10,crop=" + crop +
               ":0:0,format=bgra\" -frames:v 3 -c:v ffv1 -level 1 '" + Path("in.mkv") + "'");
        for (const char *plugin : {"hovane", "emboss"}) {
            const Result r = Kestil(std::string("render ") + plugin + " '" + Path("in.mkv") + "' '" + Path("out.mkv") +
                                    "' --codec ffv1");
            ASSERT_EQ(r.status, 0) << size << " " << plugin << ": " << r.err;
            ExpectFramesAsPictures(std::string("render ") + plugin, "in.mkv", "out.mkv", [](int) { return ""; });
        }
    }
}

// A copy of the .mov file `path` whose video track's display matrix is {a, b, c, d} (whole
// numbers in its 16.16 fixed point), as a phone writes its rotation.
void SetMovRotation(const std::string &path, int a, int b, int c, int d)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t tkhd = bytes.find("tkhd");
    ASSERT_NE(tkhd, std::string::npos);
    ASSERT_EQ(bytes[tkhd + 4], 0) << "a version 0 track header";
    // After the version and flags, times, track id, duration, layer, group and volume.
    const size_t matrix = tkhd + 4 + 4 + 20 + 8 + 8;
    const int values[9] = {a * 65536, b * 65536, 0, c * 65536, d * 65536, 0, 0, 0, 1 << 30};
    for (int i = 0; i < 9; ++i)
        for (int k = 0; k < 4; ++k)
            bytes[matrix + 4 * i + k] = static_cast<char>(static_cast<uint32_t>(values[i]) >> (24 - 8 * k));
    f.seekp(0);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A clip with a display rotation goes through the effect upright, as it is watched: each frame
// the bytes kestil render gives the upright picture, written upright with no rotation. With
// --no-autorotate the frames stay as stored and the rotation stays beside them, with a
// warning where the container cannot hold it.
TEST_F(KestilClips, ARotatedClipIsRenderedAsItIsWatched)
{
    struct Case {
        int degrees, a, b, c, d;
    };
    for (const Case &c : {Case{90, 0, 1, -1, 0}, Case{180, -1, 0, 0, -1}, Case{270, 0, -1, 1, 0}}) {
        const std::string in = Path("rotated.mov");
        Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=10 -frames:v 3 -c:v ffv1 -pix_fmt bgra '" + in + "'");
        SetMovRotation(in, c.a, c.b, c.c, c.d);
        // ffprobe gives the counter-clockwise angle.
        const std::string rotation = c.degrees == 270 ? "90" : "-" + std::to_string(c.degrees);
        ASSERT_EQ(Probe("-show_entries stream_side_data=rotation -of csv=p=0 '" + in + "'"), rotation + "\n\n");
        const std::string lens = "--set 'By X=40,By Y=40,Size=60'";
        Result r = Kestil("render hovane '" + in + "' '" + Path("up.mov") + "' --codec png --quiet " + lens);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Probe("-show_entries stream=width,height:stream_side_data=rotation -of csv=p=0 '" + Path("up.mov") + "'"),
                  c.degrees == 180 ? "64,48\n" : "48,64\n")
            << c.degrees << ": upright, with no rotation";
        ExpectFramesAsPictures("render hovane", "rotated.mov", "up.mov", [](int) { return "40,40,60,200,127,10"; });

        r = Kestil("render hovane '" + in + "' '" + Path("kept.mov") + "' --codec png --no-autorotate " + lens);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        EXPECT_EQ(
            Probe("-show_entries stream=width,height:stream_side_data=rotation -of csv=p=0 '" + Path("kept.mov") + "'"),
            "64,48," + rotation + "\n\n");
        ExpectFramesAsPictures(
            "render hovane", "rotated.mov", "kept.mov", [](int) { return "40,40,60,200,127,10"; }, "-noautorotate");
        r = Kestil("render hovane '" + in + "' '" + Path("kept.mkv") + "' --codec ffv1 --no-autorotate");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("warning: " + Path("kept.mkv") +
                             ": a matroska file cannot hold the clip's display "
                             "rotation (" +
                             std::to_string(c.degrees) + " degrees)"),
                  std::string::npos)
            << r.err;
    }
}

// An encoder that lists no picture formats of its own takes the effect's BGRA as it is.
TEST_F(KestilClips, AnEncoderOfAnyFormatGetsTheEffectsBytes)
{
    Ffmpeg(std::string(kOddAlphaClip) + " '" + Path("in.mkv") + "'");
    const Result r = Kestil("render emboss '" + Path("in.mkv") + "' '" + Path("out.nut") + "' --codec rawvideo");
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectFramesAsPictures("render emboss", "in.mkv", "out.nut", [](int) { return ""; });
}

// A YUV4MPEG file holds planar YUV alone, its frame rate in its header: it gets the very
// pictures kestil hands libx264 (lossless at --crf 0), at the clip's chroma resolution and rate.
TEST_F(KestilClips, AYuv4mpegFileGetsThePicturesLibx264Gets)
{
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25 -frames:v 4 -pix_fmt yuv420p -c:v libx264 '" + Path("in420.mp4") + "'");
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=10 -frames:v 4 -pix_fmt yuv422p -c:v ffv1 '" + Path("in422.mkv") + "'");
    struct Case {
        const char *in, *header;
        size_t frameBytes;  // the three planes of 64 x 48
    };
    for (const Case &c : {Case{"in420.mp4", "YUV4MPEG2 W64 H48 F25:1 Ip A1:1 C420", 64 * 48 * 3 / 2},
                          Case{"in422.mkv", "YUV4MPEG2 W64 H48 F10:1 Ip A1:1 C422", 64 * 48 * 2}}) {
        const std::string in = "'" + Path(c.in) + "'", lens = " --set 'By X=40,Size=60' --quiet";
        Result r = Kestil("render hovane " + in + " '" + Path("out.y4m") + "'" + lens);
        ASSERT_EQ(r.status, 0) << c.in << ": " << r.err;
        const std::string y4m = ReadText(Path("out.y4m"));
        EXPECT_EQ(y4m.substr(0, std::strlen(c.header)), c.header) << y4m.substr(0, 80);
        r = Kestil("render hovane " + in + " '" + Path("out.mkv") + "' --crf 0" + lens);
        ASSERT_EQ(r.status, 0) << c.in << ": " << r.err;
        Ffmpeg("-i '" + Path("out.y4m") + "' -f rawvideo '" + Path("y4m.raw") + "'");
        Ffmpeg("-i '" + Path("out.mkv") + "' -f rawvideo '" + Path("x264.raw") + "'");
        const std::string frames = ReadText(Path("y4m.raw"));
        EXPECT_EQ(frames.size(), 4 * c.frameBytes) << c.in;
        EXPECT_TRUE(frames == ReadText(Path("x264.raw"))) << c.in;
    }
}

// A lens's rows go into yuv420p band by band as they are made: the planes are libswscale's of
// the lens's whole frames (its BGRA output, lossless through ffv1), at heights that end on a
// whole band of rows and that do not.
TEST_F(KestilClips, ALensClipInYuv420IsLibswscalesConversionOfItsFrames)
{
    for (const char *size : {"96x70", "64x48", "34x18"}) {
        SCOPED_TRACE(size);
        Ffmpeg(std::string("-f lavfi -i testsrc2=s=") + size + ":r=25 -frames:v 3 -pix_fmt yuv420p -c:v libx264 '" +
               Path("in.mp4") + "'");
        for (const char *lens : {"hovane", "thessal"}) {
            const std::string in = " '" + Path("in.mp4") + "' ", set = " --set 'By X=40,Size=60' --quiet";
            Result r = Kestil(std::string("render ") + lens + in + "'" + Path("out.y4m") + "'" + set);
            ASSERT_EQ(r.status, 0) << r.err;
            r = Kestil(std::string("render ") + lens + in + "'" + Path("out.mkv") + "' --codec ffv1" + set);
            ASSERT_EQ(r.status, 0) << r.err;
            Ffmpeg("-i '" + Path("out.y4m") + "' -f rawvideo '" + Path("got.raw") + "'");
            Ffmpeg("-i '" + Path("out.mkv") + "' -sws_flags bilinear -pix_fmt yuv420p -f rawvideo '" +
                   Path("want.raw") + "'");
            const std::string got = ReadText(Path("got.raw"));
            EXPECT_FALSE(got.empty()) << lens;
            EXPECT_TRUE(got == ReadText(Path("want.raw"))) << lens;
        }
    }
}

TEST_F(KestilClips, KeyframesGiveEachFrameItsInterpolatedBytes)
{
    // A lens moving across an image sequence (frame numbers), and emboss brightening over a
    // clip (seconds, at 10 frames a second), each out as a lossless sequence or file.
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=10 -frames:v 5 '" + Path("seq%03d.png") + "'");
    std::ofstream(Path("lens.txt")) << "#1 0,127,200,100,127,127\n#3 255,127,201,100,127,127\n";
    Result r = Kestil("render bodrin '" + Path("seq%03d.png") + "' '" + Path("lens%03d.png") + "' --keyframes '" +
                      Path("lens.txt") + "' --threads 2");
    ASSERT_EQ(r.status, 0) << r.err;
    const char *lensBytes[] = {"0,127,200,100,127,127", "0,127,200,100,127,127", "128,127,201,100,127,127",
                               "255,127,201,100,127,127", "255,127,201,100,127,127"};
    // 127.5 rounds up to 128, 200.5 to 201.
    ExpectFramesAsPictures("render bodrin", "seq%03d.png", "lens%03d.png", [&](int i) { return lensBytes[i]; });

    Ffmpeg(std::string(kOddAlphaClip) + " '" + Path("in.mkv") + "'");
    std::ofstream(Path("relief.txt")) << "0.1s 10,128,0,0\n0.3 11,130,0,2\n";
    r = Kestil("render emboss '" + Path("in.mkv") + "' '" + Path("out.mkv") + "' --codec ffv1 --keyframes '" +
               Path("relief.txt") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const char *reliefBytes[] = {"10,128,0,0", "10,128,0,0", "11,129,0,1", "11,130,0,2"};
    ExpectFramesAsPictures("render emboss", "in.mkv", "out.mkv", [&](int i) { return reliefBytes[i]; });

    // By name, over bytes set for the whole clip: only "By X" moves, Size stays as set.
    std::ofstream(Path("named.txt")) << "#0 By X=20\n#2 by x=220\n";
    r = Kestil("render hovane '" + Path("in.mkv") + "' '" + Path("out.mkv") +
               "' --codec ffv1 --set Size=60,Dioptry=90 "
               "--keyframes '" +
               Path("named.txt") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const char *namedBytes[] = {"20,127,60,90,127,10", "120,127,60,90,127,10", "220,127,60,90,127,10",
                                "220,127,60,90,127,10"};
    ExpectFramesAsPictures("render hovane", "in.mkv", "out.mkv", [&](int i) { return namedBytes[i]; });
}

TEST_F(KestilClips, StartAndDurationOrFramesRenderAPart)
{
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=10 -frames:v 20 -c:v ffv1 -pix_fmt bgr0 '" + Path("in.mkv") + "'");
    struct Case {
        std::string words;
        int first, count;
    } cases[] = {{"--start 0.5 --duration 0.7s", 5, 7}, {"--frames 3", 0, 3}, {"--start 1.8s --frames 9", 18, 2}};
    for (const Case &c : cases) {
        const Result r = Kestil("render hovane '" + Path("in.mkv") + "' '" + Path("part.mkv") + "' --codec ffv1 " +
                                c.words);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(Frames("part.mkv", "part"), c.count) << c.words;
        // The first frame is the input's frame `first`, rendered, and its time starts at 0.
        Ffmpeg("-i '" + Path("in.mkv") + "' -vf 'select=eq(n\\," + std::to_string(c.first) +
               ")' -frames:v 1 -pix_fmt rgba '" + Path("srcframe.png") + "'");
        ASSERT_EQ(Kestil("render hovane '" + Path("srcframe.png") + "' '" + Path("want.png") + "'").status, 0);
        EXPECT_TRUE(ReadPng(Path("want.png")).pixels == ReadPng(FrameName("part", 1)).pixels) << c.words;
        EXPECT_EQ(
            Probe("-select_streams v -show_entries packet=pts_time -of csv=p=0 '" + Path("part.mkv") + "'").substr(0, 5),
            "0.000")
            << c.words;
        for (int i = 1; i <= c.count; ++i)
            std::filesystem::remove(FrameName("part", i));
    }
}

TEST_F(KestilClips, StreamsTimestampsAndTagsAreKept)
{
    // Variable frame timing, a sample aspect, a rotation (kept as stored), colour tags and an
    // audio stream.
    Ffmpeg("-f lavfi -i testsrc2=s=96x64:r=10 -f lavfi -i sine=r=48000 -t 1.2 "
           "-vf \"setsar=4/3,setpts='PTS+if(gte(N,6),0.35/TB,0)'\" -fps_mode passthrough -c:v libx264 "
           "-color_primaries bt709 -color_trc bt709 -colorspace bt709 -c:a aac '" +
           Path("plain.mp4") + "'");
    Ffmpeg("-i '" + Path("plain.mp4") + "' -c copy -metadata:s:v:0 rotate=90 '" + Path("in.mp4") + "'");
    const Result r = Kestil("render sperrow '" + Path("in.mp4") + "' '" + Path("out.mp4") +
                            "' --crf 18 --preset fast --no-autorotate");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto probe = [&](const std::string &file) {
        return Probe("-show_entries stream=codec_type,width,height,sample_aspect_ratio,color_space,color_primaries,"
                     "color_transfer,nb_frames:stream_side_data_list -of compact '" +
                     Path(file) + "'");
    };
    const std::string in = probe("in.mp4"), out = probe("out.mp4");
    EXPECT_EQ(out, in);
    EXPECT_NE(in.find("rotation=90"), std::string::npos) << in;
    EXPECT_NE(in.find("sample_aspect_ratio=4:3"), std::string::npos) << in;
    const auto times = [&](const std::string &file, const char *stream) {
        return Probe(std::string("-select_streams ") + stream + " -show_entries packet=pts_time -of csv=p=0 '" +
                     Path(file) + "' | sort -n");
    };
    EXPECT_EQ(times("out.mp4", "v"), times("in.mp4", "v"));
    EXPECT_EQ(times("out.mp4", "a"), times("in.mp4", "a"));
    // Audio copied unchanged.
    EXPECT_EQ(Shell("ffmpeg -v error -i '" + Path("out.mp4") + "' -map 0:a -c copy -f data - | md5sum").out,
              Shell("ffmpeg -v error -i '" + Path("in.mp4") + "' -map 0:a -c copy -f data - | md5sum").out);
    // Not a terminal: no progress line, one summary.
    EXPECT_EQ(r.err, "kestil: " + Path("out.mp4") + r.err.substr(8 + Path("out.mp4").size()));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(": 9 frames in "), std::string::npos) << r.err;
    EXPECT_EQ(Kestil("render sperrow '" + Path("in.mp4") + "' '" + Path("quiet.mp4") + "' --quiet").err, "");
    // On a terminal: the progress line left in place, then the summary ("1 frame", not "1 frames").
    const Result tty = Shell("script -qec \"" + std::string(KESTIL_BIN_DIR) + "/kestil render sperrow '" +
                             Path("in.mp4") + "' '" + Path("one.mp4") + "' --frames 1\" /dev/null");
    ASSERT_EQ(tty.status, 0) << tty.out << tty.err;
    EXPECT_NE(tty.out.find("frame 1/1"), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("\r\nkestil: " + Path("one.mp4") + ": 1 frame in "), std::string::npos) << tty.out;
}

// Audio the container cannot hold is left out (--no-audio) or encoded anew (--audio-codec):
// FLAC gives back the very samples the clip's AAC decodes to; the video is the same either way.
TEST_F(KestilClips, AudioIsLeftOutOrEncodedAnew)
{
    Ffmpeg("-f lavfi -i testsrc2=s=96x64:r=10 -f lavfi -i sine=r=44100 -t 1.2 -c:v libx264 -c:a aac '" +
           Path("in.mp4") + "'");
    const std::string in = "'" + Path("in.mp4") + "' ";
    const auto streams = [&](const std::string &file) {
        return Probe("-show_entries stream=codec_name -of csv=p=0 '" + Path(file) + "'");
    };
    const auto samples = [&](const std::string &file) {
        return Shell("ffmpeg -v error -i '" + Path(file) + "' -map 0:a -f s16le - | md5sum").out;
    };
    Result r = Kestil("render hovane " + in + "'" + Path("out.webm") + "'");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("(aac audio) cannot go into a webm file unchanged; choose another container for " +
                         Path("out.webm") + ", or encode the audio anew (--audio-codec) or leave it out (--no-audio)"),
              std::string::npos)
        << r.err;
    r = Kestil("render hovane " + in + "'" + Path("none.webm") + "' --no-audio");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(streams("none.webm"), "vp9\n");
    r = Kestil("render hovane " + in + "'" + Path("opus.webm") + "' --audio-codec libopus");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(streams("opus.webm"), "vp9\nopus\n");
    // 1.2 s of sound: 57,600 samples at Opus's 48 kHz, give or take a frame.
    const std::string opusBytes =
        Shell("ffmpeg -v error -i '" + Path("opus.webm") + "' -map 0:a -f s16le -ac 1 - | wc -c").out;
    EXPECT_NEAR(std::stol(opusBytes) / 2, 57600, 960) << opusBytes;

    r = Kestil("render hovane " + in + "'" + Path("flac.mkv") + "' --codec ffv1 --audio-codec flac");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(streams("flac.mkv"), "ffv1\nflac\n");
    EXPECT_EQ(samples("flac.mkv"), samples("in.mp4"));
    ExpectFramesAsPictures("render hovane", "in.mp4", "flac.mkv", [](int) { return ""; });

    const struct {
        std::string words, says;
    } refused[] = {
        {"--audio-codec aac", "out.webm: a webm file cannot hold aac audio; choose another --audio-codec or container"},
        {"--audio-codec nosuch", "--audio-codec: no audio encoder 'nosuch' here"},
        {"--audio-codec libx264", "--audio-codec: no audio encoder 'libx264' here"},
        {"--audio-codec libopus --no-audio", "give --no-audio or --audio-codec, not both"},
    };
    for (const auto &c : refused) {
        r = Kestil("render hovane " + in + "'" + Path("out.webm") + "' " + c.words);
        EXPECT_NE(r.status, 0) << c.words;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.words << "\n" << r.err;
        EXPECT_FALSE(std::filesystem::exists(Path("out.webm"))) << c.words;
    }
}

// What is not rendered is said; VP9's alpha, which FFmpeg's own decoder leaves out, is read.
TEST_F(KestilClips, DroppedStreamsAreNotedAndVp9AlphaIsKept)
{
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=10 -f lavfi -i testsrc=s=32x24:r=10 -map 0 -map 1 -frames:v 3 -c:v ffv1 '" +
           Path("two.mkv") + "'");
    Result r = Kestil("render emboss '" + Path("two.mkv") + "' '" + Path("out.mkv") + "' --codec ffv1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kestil: note: " + Path("two.mkv") + ": its stream 1 (ffv1 video) is left out"), std::string::npos)
        << r.err;
    EXPECT_EQ(Kestil("render emboss '" + Path("two.mkv") + "' '" + Path("out.mkv") + "' --codec ffv1 --quiet").err, "");

    Ffmpeg("-f lavfi -i \"testsrc2=s=64x48:r=10,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='4*X'\" "
           "-frames:v 3 -c:v libvpx-vp9 -pix_fmt yuva420p '" +
           Path("alpha.webm") + "'");
    r = Kestil("render hovane '" + Path("alpha.webm") + "' '" + Path("alpha.mkv") + "' --codec ffv1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Probe("-show_entries stream=pix_fmt -of csv=p=0 '" + Path("alpha.mkv") + "'"), "bgra\n");
    ExpectFramesAsPictures(
        "render hovane", "alpha.webm", "alpha.mkv", [](int) { return ""; }, "", "-c:v libvpx-vp9");
}

// A damaged frame is named by its place in presentation order and its time, the same on every
// run, however many threads decode.
TEST_F(KestilClips, ADamagedFrameIsNamedByItsPlaceAndTime)
{
    // Frame 41 of an H.264 clip with B-frames: its packet's bytes overwritten in the middle.
    Ffmpeg("-f lavfi -i testsrc2=s=320x240:r=25 -frames:v 50 -c:v libx264 -bf 3 '" + Path("clip.mkv") + "'");
    std::istringstream packets(
        Probe("-select_streams v -show_entries packet=pts,size,pos -of csv=p=0 '" + Path("clip.mkv") + "'"));
    std::string clip = ReadText(Path("clip.mkv")), line;
    bool found = false;
    while (std::getline(packets, line)) {
        long pts = 0, size = 0, pos = 0;
        if (std::sscanf(line.c_str(), "%ld,%ld,%ld", &pts, &size, &pos) == 3 && pts == 1640) {
            clip.replace(static_cast<size_t>(pos + size / 3), 40, 40, 'U');
            found = true;
        }
    }
    ASSERT_TRUE(found);
    std::ofstream(Path("damaged.mkv"), std::ios::binary) << clip;
    // The sixth picture of a sequence.
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25 -frames:v 10 '" + Path("seq%04d.png") + "'");
    std::string png = ReadText(Path("seq0006.png"));
    png.replace(200, 40, 40, 'X');
    std::ofstream(Path("seq0006.png"), std::ios::binary) << png;

    const struct {
        std::string in, says;
    } cases[] = {{"damaged.mkv", "frame 41 (at 1.64s) is damaged"}, {"seq%04d.png", "frame 5 (at 0.2s) is damaged"}};
    for (const auto &c : cases)
        for (int run = 0; run < 3; ++run) {
            const Result r = Kestil("render emboss '" + Path(c.in) + "' '" + Path("out.mkv") + "' --codec ffv1");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "kestil: " + Path(c.in) + ": " + c.says + "; the file is damaged or cut short\n");
        }
}

TEST_F(KestilClips, BadInputGetsOneMessageAndNoOutput)
{
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=10 -frames:v 20 -c:v ffv1 -level 3 -slicecrc 1 '" + Path("good.mkv") + "'");
    Ffmpeg(std::string(kOddAlphaClip) + " '" + Path("odd.mkv") + "'");
    Ffmpeg("-f lavfi -i sine -t 0.5 '" + Path("audio.mka") + "'");
    Ffmpeg("-f lavfi -i testsrc2=s=64x48 -frames:v 0 -c:v ffv1 '" + Path("empty.mkv") + "'");
    const std::string good = ReadText(Path("good.mkv"));
    std::ofstream(Path("cut.mkv"), std::ios::binary) << good.substr(0, good.size() / 2);
    std::string damaged = good;
    damaged.replace(good.size() / 2, 40, std::string(40, 'X'));
    std::ofstream(Path("damaged.mkv"), std::ios::binary) << damaged;
    std::ofstream(Path("text.txt")) << "no video here\n";
    std::ofstream(Path("order.txt")) << "#5 1,2,3,4\n#2 1,2,3,4\n";
    std::ofstream(Path("count.txt")) << "#0 1,2,3,4\n#2 1,2,3\n";
    std::ofstream(Path("line.txt")) << "#0 1,2,3,4\nwhat\n";
    std::ofstream(Path("names.txt")) << "#0 Depth=3\n";
    ASSERT_EQ(mkfifo(Path("fifo.mkv").c_str(), 0644), 0);
    // Image sequences: one of 10 frames (and a link to its folder), one with frame 5 missing,
    // one of 20 frames; output folders where a frame's name is taken by a folder, a pipe or
    // the keyframe file; a folder in the place of an output file.
    for (const char *folder : {"sq", "gap", "old", "taken", "piped", "kf", "folder.mkv"})
        ASSERT_TRUE(std::filesystem::create_directory(Path(folder)));
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=10 -frames:v 10 '" + Path("sq/f%04d.png") + "'");
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=10 -frames:v 10 '" + Path("gap/f%04d.png") + "'");
    std::filesystem::remove(Path("gap/f0005.png"));
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=10 -frames:v 20 '" + Path("old/f%04d.png") + "'");
    std::filesystem::create_directory_symlink("sq", Path("alias"));
    ASSERT_TRUE(std::filesystem::create_directory(Path("taken/f0003.png")));
    ASSERT_EQ(mkfifo(Path("piped/f0002.png").c_str(), 0644), 0);
    std::ofstream(Path("kf/k0001.png")) << "#0 1,2,3,4,5,6\n";  // a keyframe file named as a frame
    // Cut short by a few bytes: a B-frame in the middle of the last cluster; audio that outlasts
    // the video, so that only audio is lost; an MP4 with its index first, cut inside the index.
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25 -f lavfi -i sine=d=2 -frames:v 50 -c:v libx264 -bf 3 -c:a libopus '" +
           Path("bframes.mkv") + "'");
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -f lavfi -i sine=d=3 -c:v libx264 -c:a libopus '" +
           Path("audio.mkv") + "'");
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -c:v libx264 -movflags +faststart '" + Path("index.mp4") + "'");
    for (const auto &[from, to, keep] : {std::tuple<const char *, const char *, int>{"bframes.mkv", "bcut.mkv", 7},
                                         {"audio.mkv", "acut.mkv", 300},
                                         {"index.mp4", "head.mp4", -100}}) {
        const std::string whole = ReadText(Path(from));
        std::ofstream(Path(to), std::ios::binary)
            << (keep > 0 ? whole.substr(0, whole.size() - keep) : whole.substr(0, static_cast<size_t>(-keep)));
    }
    std::remove(Path("bframes.mkv").c_str());
    std::remove(Path("audio.mkv").c_str());
    std::remove(Path("index.mp4").c_str());
    // YUV4MPEG: a frame size past the libraries' limit, and an 8192 x 8192 frame cut short.
    std::ofstream(Path("huge.y4m")) << "YUV4MPEG2 W16384 H16384 F25:1 Ip A1:1 C420jpeg\nFRAME\n";
    std::ofstream(Path("cut.y4m")) << "YUV4MPEG2 W8192 H8192 F25:1 Ip A1:1 C420jpeg\nFRAME\n" << std::string(5000, 'x');
    std::filesystem::create_directory(Path("keys"));
    std::ofstream(Path("large.txt")) << "#0 1,2,3,4\n";
    std::filesystem::resize_file(Path("large.txt"), (int64_t{32} << 20) + 1);
    // A name with a control character and a byte that is no UTF-8, and a keyframe line with a bell.
    std::filesystem::copy_file(Path("cut.mkv"), Path("e\x1b[31m\xff.mkv"));
    std::ofstream(Path("bell.txt")) << "#0 1,2,3,4\n\a 1,2,3,4\n";
    const std::vector<std::string> inputs = Files();
    const std::map<std::string, std::string> tree = Tree();

    const std::string in = "'" + Path("good.mkv") + "'", out = "'" + Path("out.mkv") + "'";
    struct Case {
        Case(std::string w, std::string n, std::string s, int st = 1, std::string b = {})
            : words(std::move(w)), names(std::move(n)), says(std::move(s)), status(st), before(std::move(b))
        {
        }
        std::string words, names, says;
        int status;          // 2 for a bad command word
        std::string before;  // a shell command that feeds kestil's standard input
    } cases[] = {
        {"emboss '" + Path("text.txt") + "' " + out, "text.txt", "neither a PNG picture nor a video"},
        {"emboss '" + Path("cut.mkv") + "' " + out, "cut.mkv", "cut short"},
        {"emboss '" + Path("damaged.mkv") + "' " + out, "damaged.mkv: frame ", "damaged"},
        {"emboss '" + Path("audio.mka") + "' " + out, "audio.mka", "no video stream"},
        {"emboss '" + Path("empty.mkv") + "' " + out, "empty.mkv", "has no video frames"},
        {"emboss " + in + " " + out + " --start 5", "good.mkv", "no video frames in the part asked for"},
        {"emboss " + in + " '" + Path("out.webm") + "' --codec h264", "out.webm", "cannot hold libx264 video"},
        {"emboss " + in + " '" + Path("out.mp4") + "' --codec ffv1", "out.mp4", "cannot hold ffv1 video"},
        {"emboss " + in + " '" + Path("out.y4m") + "' --codec ffv1", "out.y4m", "cannot hold ffv1 video"},
        {"emboss " + in + " '" + Path("out.y4m") + "' --codec rawvideo", "out.y4m", "(leave out --codec)"},
        {"emboss '" + Path("odd.mkv") + "' '" + Path("out.mp4") + "'", "odd.mkv", "odd width"},
        {"emboss '" + Path("odd.mkv") + "' '" + Path("out.y4m") + "'", "odd.mkv",
         "(write .mkv with --codec ffv1 for a lossless file of any size)"},
        {"emboss " + in + " '" + Path("out.xyz") + "'", "out.xyz", "cannot tell the kind of file"},
        {"emboss " + in + " " + out + " --keyframes '" + Path("order.txt") + "'", "order.txt:2", "not after line 1"},
        {"emboss " + in + " " + out + " --keyframes '" + Path("count.txt") + "'", "count.txt:2",
         "3 parameter bytes given, the plug-in takes 4"},
        {"emboss " + in + " " + out + " --keyframes '" + Path("line.txt") + "'", "line.txt:2", "not TIME"},
        {"emboss " + in + " " + out + " --keyframes '" + Path("names.txt") + "' --params 1,2,3,4", "names.txt:1",
         "emboss has no parameter 'Depth'; its parameters are"},
        {"emboss " + in + " '" + Path("no/such/folder/out.mkv") + "'", "out.mkv", "cannot write"},
        {"emboss " + in + " '" + Path("fifo.mkv") + "'", "fifo.mkv", "not a regular file"},
        {"emboss " + in + " '" + Path("seq.png") + "'", "seq.png", "pattern such as frame%04d.png"},
        {"emboss " + in + " " + in, "good.mkv", "is the input clip"},
        // An image sequence that is its own output, however its folder is named.
        {"hovane '" + Path("sq/f%04d.png") + "' '" + Path("sq/f%04d.png") + "'", "sq/f%04d.png",
         "is the input sequence (" + Path("sq/f0001.png") + ")"},
        {"hovane '" + Path("sq/./f%04d.png") + "' '" + Path("sq/f%04d.png") + "'", "sq/f%04d.png", "is the input sequence"},
        {"hovane '" + Path("alias/f%04d.png") + "' '" + Path("sq/f%04d.png") + "'", "sq/f%04d.png",
         "is the input sequence"},
        {"hovane " + in + " '" + Path("kf/k%04d.png") + "' --keyframes '" + Path("kf/k0001.png") + "'", "kf/k%04d.png",
         "is the keyframe file (" + Path("kf/k0001.png") + ")"},
        {"hovane '" + Path("gap/f%04d.png") + "' " + out, "gap/f%04d.png: frame " + Path("gap/f0005.png"),
         "is missing, and frames after it are there (up to " + Path("gap/f0010.png") + ")"},
        {"hovane " + in + " '" + Path("taken/f%04d.png") + "'", "taken/f0003.png", "is a folder"},
        {"hovane " + in + " '" + Path("piped/f%04d.png") + "'", "piped/f0002.png", "not a regular file"},
        {"hovane " + in + " '" + Path("folder.mkv") + "'", "folder.mkv", "is a folder"},
        // Frames of an earlier sequence past the end of this one would read as part of it.
        {"hovane " + in + " '" + Path("old/f%04d.png") + "' --frames 5",
         "frames " + Path("old/f0006.png") + " to " + Path("old/f0020.png"),
         "remove them or write elsewhere; nothing written"},
        {"emboss '" + Path("odd.mkv") + "' " + out + " --threads 0", "--threads", "not a whole number", 2},
        {"emboss '" + Path("odd.mkv") + "' " + out + " --start soon", "--start", "not a time", 2},
        {"emboss " + in + " " + out + " --frames -1", "--frames", "not a whole number", 2},
        {"emboss " + in + " " + out + " --duration 0", "--duration", "no time at all", 2},
        {"emboss " + in + " " + out + " --map-cache lots", "--map-cache", "not a whole number", 2},
        {"emboss " + in + " " + out + " --crf 64", "--crf", "from 0 to 63", 2},
        {"emboss " + in + " " + out + " --crf 52", "--crf", "from 0 to 51 (libx264", 2},
        {"emboss " + in + " " + out + " --crf 20 --codec ffv1", "--crf", "not ffv1", 2},
        {"emboss " + in + " " + out + " --preset ''", "--preset", "names no libx264 preset", 2},
        {"emboss " + in + " " + out + " --preset hasty", "--preset", "'hasty' is not a libx264 preset", 2},
        {"emboss " + in + " " + out + " --codec nosuch", "--codec", "'nosuch' is no video encoder", 2},
        // Cut short: the frame and time it ends at, audio counted too.
        {"emboss '" + Path("bcut.mkv") + "' " + out, "bcut.mkv: ends after frame ",
         "bytes it says it has; the file is cut short"},
        {"emboss '" + Path("acut.mkv") + "' " + out, "acut.mkv: ends after frame 9 at 0.4", "the file is cut short"},
        {"emboss '" + Path("head.mp4") + "' " + out, "head.mp4", "holds 100 of the"},
        {"emboss '" + Path("cut.y4m") + "' " + out, "cut.y4m", "ends part way through frame 0 (at 0s)"},
        {"emboss '" + Path("huge.y4m") + "' " + out, "huge.y4m", "Picture size 16384x16384 is invalid"},
        {"emboss '" + Path("missing.mp4") + "' " + out, "missing.mp4", "cannot read it (No such file"},
        // Pipes and devices, refused before anything reads them; signals still stop the run.
        {"emboss '" + Path("fifo.mkv") + "' " + out, "fifo.mkv", "is a pipe (FIFO), which kestil cannot read twice"},
        {"emboss /dev/stdin " + out, "/dev/stdin", "is a pipe (FIFO)", 1, "cat " + in + " |"},
        {"emboss " + in + " " + out + " --keyframes /dev/zero", "/dev/zero", "is not a regular file"},
        {"emboss " + in + " " + out + " --keyframes '" + Path("fifo.mkv") + "'", "fifo.mkv", "is not a regular file"},
        {"emboss " + in + " " + out + " --keyframes '" + Path("keys") + "'", "keys", "is a folder"},
        {"emboss " + in + " " + out + " --keyframes '" + Path("large.txt") + "'", "large.txt",
         "holds 33554433 bytes, more than the 32 MiB"},
        // Outputs that cannot be, said before any work.
        {"emboss " + in + " " + out + " --codec rawvideo", "out.mkv", "holds no raw RGB video"},
        {"emboss " + in + " '" + Path("out%s.png") + "'", "out%s.png", "takes one frame number"},
        {"emboss " + in + " '" + Path("out%n.png") + "'", "out%n.png", "takes one frame number"},
        // What the terminal would take for its own, shown as \xNN.
        {"emboss '" + Path("e\x1b[31m\xff.mkv") + "' " + out, "e\\x1B[31m\\xFF.mkv", "cut short"},
        {"emboss " + in + " " + out + " --keyframes '" + Path("bell.txt") + "'", "bell.txt:2", "'\\x07' is not a time"},
        {"emboss " + out + " --codec ffv1", "--codec", "are for clips", 2},
        // A plug-in that crashes kestil part way through the clip: its temporary file or
        // folder goes too.
        {"'" + std::string(KESTIL_CRASHERS_DIR) + "/crasher.prm' " + in + " " + out + " --codec ffv1", "crasher.prm",
         "the plug-in crashed (segmentation fault) while rendering"},
        {"'" + std::string(KESTIL_CRASHERS_DIR) + "/crasher.prm' " + in + " '" + Path("seq%03d.png") + "'",
         "crasher.prm", "the plug-in crashed (segmentation fault) while rendering"},
        // The system's out-of-memory killer ends the render.
        {"'" + std::string(KESTIL_CRASHERS_DIR) + "/killed.prm' " + in + " " + out + " --codec ffv1",
         "kestil: ", "the render was killed (SIGKILL), perhaps for lack of memory"},
        // A writer that fails part way (as on a full disk): a file size limit of 16 KiB.
        {"emboss " + in + " " + out + " --codec ffv1 & wait; ulimit -f 32; exec " + std::string(KESTIL_BIN_DIR) +
             "/kestil render emboss " + in + " " + out + " --codec ffv1",
         "out.mkv", "writing the clip failed (File too large)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        const Result r = c.words.find("ulimit") != std::string::npos
                             ? Shell("true; " + c.words.substr(c.words.find("ulimit")))
                             : Shell(c.before + std::string(KESTIL_BIN_DIR) + "/kestil render " + c.words);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(std::none_of(r.err.begin(), r.err.end(), [](char ch) {
            return (static_cast<unsigned char>(ch) < 0x20 && ch != '\n') || static_cast<unsigned char>(ch) == 0xFF;
        })) << r.err;
        // One line, or for bad command words one line and the usage.
        const std::string message = r.err.substr(0, r.err.find('\n') + 1);
        if (r.status != 2) {
            EXPECT_EQ(message, r.err);
        }
        EXPECT_NE(message.find(c.names), std::string::npos) << r.err;
        EXPECT_NE(message.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(Files(), inputs) << r.err;
        EXPECT_TRUE(Tree() == tree) << r.err;
    }
    EXPECT_EQ(ReadText(Path("good.mkv")), good);
}

TEST_F(KestilClips, SignalsStopTheRunAndLeaveNoFile)
{
    Ffmpeg("-f lavfi -i testsrc2=s=640x360:r=25 -frames:v 300 -c:v ffv1 '" + Path("long.mkv") + "'");
    const std::vector<std::string> inputs = Files();
    const std::string kestil = std::string(KESTIL_BIN_DIR) + "/kestil";
    for (const int signal : {SIGINT, SIGTERM}) {
        const std::string in = Path("long.mkv"), out = Path("out.mp4");
        const char *argv[] = {kestil.c_str(), "render",  "emboss",  in.c_str(), out.c_str(), "--threads", "1",
                              "--preset",     "placebo", "--quiet", nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, kestil.c_str(), nullptr, nullptr, const_cast<char **>(argv), environ), 0);
        // Once the temporary output is there, the run is under way.
        for (int wait = 0; wait < 2000 && Files().size() == inputs.size(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(Files().size(), inputs.size() + 1);
        ASSERT_EQ(kill(pid, signal), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_EQ(Files(), inputs);
    }
}

// Frames written over keep their permissions, as every file kestil replaces does; new ones
// get the usual permissions.
TEST_F(KestilClips, FramesWrittenOverKeepTheirPermissions)
{
    Ffmpeg("-f lavfi -i testsrc2=s=64x48:r=10 -frames:v 3 -c:v ffv1 '" + Path("in.mkv") + "'");
    const std::string render = "render hovane '" + Path("in.mkv") + "' '" + Path("f%03d.png") + "' --quiet";
    ASSERT_EQ(Kestil(render + " --frames 2").status, 0);
    ASSERT_EQ(chmod(Path("f001.png").c_str(), 0600), 0);
    ASSERT_EQ(Kestil(render).status, 0);
    const mode_t mask = umask(0);
    umask(mask);
    const auto mode = [&](const char *name) {
        struct stat st {};
        EXPECT_EQ(stat(Path(name).c_str(), &st), 0) << name;
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode("f001.png"), 0600u);
    EXPECT_EQ(mode("f002.png"), 0666u & ~mask);
    EXPECT_EQ(mode("f003.png"), 0666u & ~mask);
}

// Runs writing one sequence at once leave the frames of one of them, never some of each.
TEST_F(KestilClips, ConcurrentRendersToOneSequenceNeverMixTheirFrames)
{
    Ffmpeg("-f lavfi -i testsrc2=s=32x24:r=10 -frames:v 30 -c:v ffv1 '" + Path("in.mkv") + "'");
    constexpr int kRuns = 8;
    // The lens's centre in a place of its own for each run.
    const auto params = [](int run) { return std::to_string(20 + 30 * run) + ",127,200,100,127,127"; };
    const auto frames = [&](const std::string &folder) {
        std::vector<std::string> all;
        for (int i = 1; std::filesystem::exists(Path(folder + "/" + std::to_string(i) + ".png")); ++i)
            all.push_back(ReadText(Path(folder + "/" + std::to_string(i) + ".png")));
        return all;
    };
    std::vector<std::vector<std::string>> alone;
    for (int run = 0; run < kRuns; ++run) {
        const std::string folder = "alone" + std::to_string(run);
        ASSERT_TRUE(std::filesystem::create_directory(Path(folder)));
        ASSERT_EQ(Kestil("render hovane '" + Path("in.mkv") + "' '" + Path(folder + "/%d.png") + "' --quiet --params " +
                         params(run))
                      .status,
                  0);
        alone.push_back(frames(folder));
        ASSERT_EQ(alone.back().size(), 30u);
        for (int other = 0; other < run; ++other)
            ASSERT_NE(alone[other].back(), alone[run].back()) << run << " renders the last frame as " << other;
    }
    ASSERT_TRUE(std::filesystem::create_directory(Path("shared")));
    // Without the frames taking their names together, some rounds mix (about half of them
    // on 15 cores).
    for (int round = 0; round < 5; ++round) {
        std::string all;
        for (int run = 0; run < kRuns; ++run)
            all += std::string(KESTIL_BIN_DIR) + "/kestil render hovane '" + Path("in.mkv") + "' '" +
                   Path("shared/%d.png") + "' --quiet --params " + params(run) + " & ";
        ASSERT_EQ(Shell(all + "wait").status, 0);
        const std::vector<std::string> got = frames("shared");
        EXPECT_EQ(std::count(alone.begin(), alone.end(), got), 1) << "round " << round;
    }
}

// kestil killed outright (SIGKILL) while its render child works: the child stops and removes
// what it began, and no output appears afterwards.
TEST_F(KestilClips, KillingKestilEndsItsRenderAndNothingAppearsAfter)
{
    // What kestil leaves comes to this process, which can wait for it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    Ffmpeg("-f lavfi -i testsrc2=s=640x360:r=25 -frames:v 300 -c:v ffv1 '" + Path("long.mkv") + "'");
    const std::vector<std::string> inputs = Files();
    const std::string kestil = std::string(KESTIL_BIN_DIR) + "/kestil";
    for (const char *name : {"out.mp4", "out%04d.png"}) {
        SCOPED_TRACE(name);
        const std::string in = Path("long.mkv"), out = Path(name);
        const char *argv[] = {kestil.c_str(), "render", "emboss",  in.c_str(), out.c_str(),
                              "--threads",    "1",      "--quiet", nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, kestil.c_str(), nullptr, nullptr, const_cast<char **>(argv), environ), 0);
        // Once the temporary output is there, the render child is at work.
        for (int wait = 0; wait < 2000 && Files().size() == inputs.size(); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(Files().size(), inputs.size() + 1);
        const pid_t child = std::stoi(
            ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        // The child ends within moments, as SIGTERM ends it, rather than rendering on.
        pid_t ended = 0;
        for (int wait = 0; wait < 500 && ended == 0; ++wait) {
            ended = waitpid(child, &status, WNOHANG);
            if (ended == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (ended == 0) {
            ADD_FAILURE() << "the render child goes on after kestil was killed";
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
        }
        EXPECT_EQ(Files(), inputs);
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Memory that runs out (here an address-space limit far below what 16 frames in flight at 4K
// need) gets one message naming the clip and its frame size. The sanitizer builds reserve far
// more address space than any such limit, so this runs in the plain build.
TEST_F(KestilClips, MemoryRunningOutIsSaidWithTheClipAndItsFrameSize)
{
    Ffmpeg("-f lavfi -i testsrc2=s=3840x2160:r=10 -frames:v 3 -c:v ffv1 '" + Path("big.mkv") + "'");
    const std::vector<std::string> inputs = Files();
    for (const char *out : {"out.mkv", "out%04d.png"}) {
        const Result r = Shell("ulimit -v 500000; exec " + std::string(KESTIL_BIN_DIR) + "/kestil render emboss '" +
                               Path("big.mkv") + "' '" + Path(out) + "' --codec " +
                               (std::string(out) == "out.mkv" ? "ffv1" : "png") + " --threads 16");
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, "kestil: " + Path("big.mkv") +
                             ": memory ran out rendering its frames of 3840 x 2160 pixels "
                             "(fewer --threads hold fewer frames at once)\n");
        EXPECT_EQ(Files(), inputs);
    }
}
#endif

}  // namespace
