// kestil render over clips: every frame the same bytes as kestil render gives the frame as a
// picture, the clip's streams and tags kept, and one clear message with no output for bad input.
// Clips are made here with ffmpeg from its test sources, tiny and lossless where bytes are compared.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/kestil/picture.h"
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
    // display rotation as players turn them, unless `inputOptions` says -noautorotate).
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
                                const std::function<std::string(int)> &paramsOf, const std::string &inputOptions = "")
    {
        const int count = Frames(in, "src", inputOptions);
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
    for (const char *plugin : {"vantrel", "sperrow", "bodrin", "thessal", "hovane", "emboss"}) {
        const Result r = Kestil(std::string("render ") + plugin + " '" + Path("in.mkv") + "' '" + Path("out.mkv") +
                             "' --codec ffv1 --threads 3");
        ASSERT_EQ(r.status, 0) << plugin << ": " << r.err;
        ExpectFramesAsPictures(std::string("render ") + plugin, "in.mkv", "out.mkv", [](int) { return ""; });
    }
}

// ffv1 stores every size losslessly, sides of 1 and 2 included (a lens and emboss, each frame
// against kestil render of it as a picture).
TEST_F(KestilClips, Ffv1KeepsTheBytesOfFramesOfAnySize)
{
    for (const char *size : {"1x1", "2x3", "1x64", "64x1"}) {
        std::string crop = size;
        crop[crop.find('x')] = ':';
        Ffmpeg("-f lavfi -i \"testsrc2=s=64x64:r=10,crop=" + crop + ":0:0,format=bgra\" -frames:v 3 -c:v ffv1 -level 1 '" +
               Path("in.mkv") + "'");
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
        EXPECT_EQ(Probe("-show_entries stream=width,height:stream_side_data=rotation -of csv=p=0 '" + Path("up.mov") +
                        "'"),
                  c.degrees == 180 ? "64,48\n" : "48,64\n")
            << c.degrees << ": upright, with no rotation";
        ExpectFramesAsPictures("render hovane", "rotated.mov", "up.mov", [](int) { return "40,40,60,200,127,10"; });

        r = Kestil("render hovane '" + in + "' '" + Path("kept.mov") + "' --codec png --no-autorotate " + lens);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
        EXPECT_EQ(Probe("-show_entries stream=width,height:stream_side_data=rotation -of csv=p=0 '" + Path("kept.mov") +
                        "'"),
                  "64,48," + rotation + "\n\n");
        ExpectFramesAsPictures("render hovane", "rotated.mov", "kept.mov", [](int) { return "40,40,60,200,127,10"; },
                               "-noautorotate");
        r = Kestil("render hovane '" + in + "' '" + Path("kept.mkv") + "' --codec ffv1 --no-autorotate");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("warning: " + Path("kept.mkv") + ": a matroska file cannot hold the clip's display "
                             "rotation (" + std::to_string(c.degrees) + " degrees)"),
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
    r = Kestil("render hovane '" + Path("in.mkv") + "' '" + Path("out.mkv") + "' --codec ffv1 --set Size=60,Dioptry=90 "
               "--keyframes '" + Path("named.txt") + "'");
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
        const Result r = Kestil("render hovane '" + Path("in.mkv") + "' '" + Path("part.mkv") + "' --codec ffv1 " + c.words);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(Frames("part.mkv", "part"), c.count) << c.words;
        // The first frame is the input's frame `first`, rendered, and its time starts at 0.
        Ffmpeg("-i '" + Path("in.mkv") + "' -vf 'select=eq(n\\," + std::to_string(c.first) + ")' -frames:v 1 -pix_fmt rgba '" +
               Path("srcframe.png") + "'");
        ASSERT_EQ(Kestil("render hovane '" + Path("srcframe.png") + "' '" + Path("want.png") + "'").status, 0);
        EXPECT_TRUE(ReadPng(Path("want.png")).pixels == ReadPng(FrameName("part", 1)).pixels) << c.words;
        EXPECT_EQ(Probe("-select_streams v -show_entries packet=pts_time -of csv=p=0 '" + Path("part.mkv") + "'")
                      .substr(0, 5),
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
           "-color_primaries bt709 -color_trc bt709 -colorspace bt709 -c:a aac '" + Path("plain.mp4") + "'");
    Ffmpeg("-i '" + Path("plain.mp4") + "' -c copy -metadata:s:v:0 rotate=90 '" + Path("in.mp4") + "'");
    const Result r = Kestil("render sperrow '" + Path("in.mp4") + "' '" + Path("out.mp4") + "' --crf 18 --preset fast --no-autorotate");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto probe = [&](const std::string &file) {
        return Probe("-show_entries stream=codec_type,width,height,sample_aspect_ratio,color_space,color_primaries,"
                     "color_transfer,nb_frames:stream_side_data_list -of compact '" + Path(file) + "'");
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
    Ffmpeg("-f lavfi -i testsrc2=s=96x64:r=10 -f lavfi -i sine=r=44100 -t 1.2 -c:v libx264 -c:a aac '" + Path("in.mp4") +
           "'");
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
    const std::vector<std::string> inputs = Files();

    const std::string in = "'" + Path("good.mkv") + "'", out = "'" + Path("out.mkv") + "'";
    struct Case {
        std::string words, names, says;
    } cases[] = {
        {"emboss '" + Path("text.txt") + "' " + out, "text.txt", "neither a PNG picture nor a video"},
        {"emboss '" + Path("cut.mkv") + "' " + out, "cut.mkv", "cut short"},
        {"emboss '" + Path("damaged.mkv") + "' " + out, "damaged.mkv: frame ", "damaged"},
        {"emboss '" + Path("audio.mka") + "' " + out, "audio.mka", "no video stream"},
        {"emboss '" + Path("empty.mkv") + "' " + out, "empty.mkv", "has no video frames"},
        {"emboss " + in + " " + out + " --start 5", "good.mkv", "no video frames in the part asked for"},
        {"emboss " + in + " '" + Path("out.webm") + "' --codec h264", "out.webm", "cannot hold libx264 video"},
        {"emboss " + in + " '" + Path("out.mp4") + "' --codec ffv1", "out.mp4", "cannot hold ffv1 video"},
        {"emboss '" + Path("odd.mkv") + "' '" + Path("out.mp4") + "'", "odd.mkv", "odd width"},
        {"emboss " + in + " " + out + " --codec nosuch", "--codec", "'nosuch' is no video encoder"},
        {"emboss " + in + " " + out + " --preset hasty", "--preset", "'hasty' is not a libx264 preset"},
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
        {"emboss '" + Path("odd.mkv") + "' " + out + " --threads 0", "--threads", "not a whole number"},
        {"emboss '" + Path("odd.mkv") + "' " + out + " --start soon", "--start", "not a time"},
        {"emboss " + out + " --codec ffv1", "--codec", "are for clips"},
        // A plug-in that crashes kestil part way through the clip: its temporary file or
        // folder goes too.
        {"'" + std::string(KESTIL_CRASHERS_DIR) + "/crasher.prm' " + in + " " + out + " --codec ffv1", "crasher.prm",
         "the plug-in crashed (segmentation fault) while rendering"},
        {"'" + std::string(KESTIL_CRASHERS_DIR) + "/crasher.prm' " + in + " '" + Path("seq%03d.png") + "'",
         "crasher.prm", "the plug-in crashed (segmentation fault) while rendering"},
        // A writer that fails part way (as on a full disk): a file size limit of 16 KiB.
        {"emboss " + in + " " + out + " --codec ffv1 & wait; ulimit -f 32; exec " + std::string(KESTIL_BIN_DIR) +
             "/kestil render emboss " + in + " " + out + " --codec ffv1",
         "out.mkv", "writing the clip failed (File too large)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words);
        const Result r = c.words.find("ulimit") != std::string::npos
                          ? Shell("true; " + c.words.substr(c.words.find("ulimit")))
                          : Kestil("render " + c.words);
        EXPECT_NE(r.status, 0);
        // One line, or for bad command words one line and the usage.
        const std::string message = r.err.substr(0, r.err.find('\n') + 1);
        if (r.status != 2) {
            EXPECT_EQ(message, r.err);
        }
        EXPECT_NE(message.find(c.names), std::string::npos) << r.err;
        EXPECT_NE(message.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(Files(), inputs) << r.err;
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
        const char *argv[] = {kestil.c_str(), "render", "emboss", in.c_str(), out.c_str(), "--threads", "1",
                              "--preset", "placebo", "--quiet", nullptr};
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

}  // namespace
