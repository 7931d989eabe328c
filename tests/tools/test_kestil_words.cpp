// What kestil says and refuses as a person first meets it: an existing file where only an
// output can stand, parameters by name, help and version, the line on success, and output
// names it cannot honour.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/effects.h"
#include "host/kestil/plugins/hostline.h"
#include "host/kestil/pictures/picture.h"
#include "host/kestil/pictures/png.h"
#include "tests/support/shellrun.h"

namespace {

using CliOut = ShellResult;

// kestil runs here as a process of its own, so a test can judge it only by what a user would get:
// exit status, the two output streams and the files left behind. The pictures that go in and come
// out are handled with the host's own code, called directly from the test.
class KestilWords : public FolderTest {
protected:
    KestilWords() : FolderTest("kestil-words") {}

    // The words reach the shell as they stand, so callers put single quotes around paths and
    // around anything with spaces. The environment text is glued on in front of the command and
    // must therefore end in a space, as in "NAME='value' ".
    CliOut Kestil(const std::string &words, const std::string &environment = "") const
    {
        return RunShell(environment + std::string(KESTIL_BIN_DIR) + "/kestil " + words, dir_);
    }

    // Tests for presence alone: an empty or half-written file counts as existing too, so
    // EXPECT_FALSE on it means that nothing was left under that name.
    bool Exists(const std::string &name) const { return access(Path(name).c_str(), F_OK) == 0; }
};

TEST_F(KestilWords, AnExistingFileIsNoOutputWithoutAnInputUnlessBuiltinSaysSo)
{
    WritePng(Path("photo.png"), BuiltInPicture(20, 10));
    // The bytes before any run, against which each refused command is checked: a refusal that had
    // already truncated or rewritten the photo would show here.
    const std::string photo = ReadText(Path("photo.png"));
    for (const std::string words : {"render bodrin 'PHOTO'", "render bodrin 'PHOTO' --size 30x20",
                                    "render bodrin 'PHOTO' --params 1,2,30,4,5,6", "demo 'PHOTO'"}) {
        // The loop variable is const, so a copy takes the path in place of the five letters PHOTO.
        // The quotes around the word stay and then enclose the path. A case without the word would
        // make replace throw, as find would give npos.
        std::string w = words;
        w.replace(w.find("PHOTO"), 5, Path("photo.png"));
        const CliOut r = Kestil(w);
        // Status 1 stands for a file that is in the way; contradictory words, further down, give
        // 2. The two must stay apart.
        EXPECT_EQ(r.status, 1) << w;
        EXPECT_NE(r.err.find(Path("photo.png") + ": already exists"), std::string::npos) << w << "\n" << r.err;
        EXPECT_NE(r.err.find("--builtin"), std::string::npos) << r.err;
        EXPECT_EQ(ReadText(Path("photo.png")), photo) << w;
    }
    // The input named, the output is written; --builtin replaces on purpose.
    EXPECT_EQ(Kestil("render bodrin '" + Path("photo.png") + "' '" + Path("out.png") + "'").status, 0);
    // The same command again on purpose: out.png now exists, and with the input named that is no
    // reason to refuse.
    EXPECT_EQ(Kestil("render bodrin '" + Path("photo.png") + "' '" + Path("out.png") + "'").status, 0);
    CliOut r = Kestil("render bodrin --builtin '" + Path("photo.png") + "' --size 30x20");
    ASSERT_EQ(r.status, 0) << r.err;
    // The photo was 20 wide, so 30 shows that the file was really replaced, at the size asked for.
    EXPECT_EQ(ReadPng(Path("photo.png")).width, 30);
    r = Kestil("demo --builtin '" + Path("photo.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // The step before left this file 30 pixels wide, so a width above 320 can only come from what
    // demo wrote.
    EXPECT_GT(ReadPng(Path("photo.png")).width, 320);
    // --builtin with an input named is a contradiction.
    r = Kestil("render bodrin --builtin '" + Path("photo.png") + "' '" + Path("x.png") + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--builtin"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists("x.png"));
}

// Each case renders the same picture twice, once by names and once by the full list of bytes, and
// wants identical files. No pixel values are needed: if a name went to the wrong byte, or an
// unnamed byte left its default, the two lists would differ.
TEST_F(KestilWords, SetNamesBytesByTheirLabelsAndLeavesTheRestAtTheDefaults)
{
    WritePng(Path("in.png"), BuiltInPicture(64, 48));
    // "Size=180,Dioptry=250" changes the third and fourth of bodrin's bytes 127,127,100,200,127,10
    // and gives 127,127,180,250,127,10. Labels match whatever their case and spaces, so "by x",
    // "BY Y" and "ByX" all count. A method can be given by name (Bump is 2, rayball 1) or by
    // number.
    const struct {
        // The set text goes to the shell without added quotes, so a case with spaces has to bring
        // its own.
        const char *plugin, *set, *params;
    } cases[] = {
        {"bodrin", "Size=180,Dioptry=250", "127,127,180,250,127,10"},
        {"bodrin", "'by x=3, BY Y = 250'", "3,250,100,200,127,10"},
        {"bodrin", "ByX=0", "0,127,100,200,127,10"},
        {"vantrel", "Cubatura=7", "127,127,100,200,127,100,7"},
        {"emboss", "Method=Bump,Light=5", "5,50,127,2"},
        {"emboss", "method=rayball", "200,50,127,1"},
        {"emboss", "Sensitivy=9,Method=0", "200,50,9,0"},
    };
    for (const auto &c : cases) {
        const std::string common = std::string("render ") + c.plugin + " '" + Path("in.png") + "' ";
        CliOut r = Kestil(common + "'" + Path("set.png") + "' --quiet --set " + c.set);
        // The cases share set.png and params.png. Stopping at a failed run keeps the comparison
        // below from using files left by the case before.
        ASSERT_EQ(r.status, 0) << c.set << "\n" << r.err;
        r = Kestil(common + "'" + Path("params.png") + "' --quiet --params " + c.params);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadText(Path("set.png")), ReadText(Path("params.png"))) << c.plugin << " " << c.set;
    }
}

TEST_F(KestilWords, SetGetsOneMessageNamingWhatIsWrong)
{
    WritePng(Path("in.png"), BuiltInPicture(16, 16));
    const std::string in = "'" + Path("in.png") + "' '" + Path("out.png") + "'";
    // The expected text is searched for anywhere in the error output, so a case may give just the
    // telling part of a message. Two limits are kept apart: 256 does not fit a byte at all, while
    // 5 fits but lies below the range 10-255. An empty item between commas is an error and is not
    // skipped, and "Size" with "size" counts as the same name twice.
    const struct {
        std::string words, says;
    } cases[] = {
        {"render bodrin " + in + " --set Sise=180",
         "bodrin has no parameter 'Sise'; its parameters are \"By X\", \"By Y\", \"Size\", \"Dioptry\", "
         "\"Proportion\", \"Curvatura\""},
        {"render bodrin " + in + " --set Size=256", "\"Size\" = '256' is not a number from 0 to 255"},
        // Below the slider's range, as kestil info states it.
        {"render bodrin " + in + " --set Size=5", "\"Size\" = '5' is below its range 10-255"},
        {"render hovane " + in + " --set size=9", "\"Size\" = '9' is below its range 10-255"},
        {"render bodrin " + in + " --set Size=", "\"Size\" = '' is not a number"},
        {"render bodrin " + in + " --set Size", "'Size' is not NAME=VALUE"},
        {"render bodrin " + in + " --set Size=100,,Dioptry=2", "'' is not NAME=VALUE"},
        {"render bodrin " + in + " --set Size=100,size=120", "\"Size\" is given twice"},
        {"render bodrin " + in + " --set Method=Bump", "bodrin has no parameter 'Method'"},
        {"render emboss " + in + " --set Method=Wave", "nor a method (Emboss, RayBall, Bump)"},
        {"render bodrin " + in + " --set Size=1 --params 1,2,3,4,5,6", "not two of them"},
        {"render '" + std::string(KESTIL_BIN_DIR) + "/libhostinfo.so' " + in + " --set Size=1", "no xFilter"},
    };
    for (const auto &c : cases) {
        const CliOut r = Kestil(c.words);
        // Any status but 0 will do here, since the cases mix mistakes of different kinds.
        EXPECT_NE(r.status, 0) << c.words;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.words << "\n" << r.err;
        // All cases name the same out.png. As none may create it, the check stays valid from one
        // case to the next.
        EXPECT_FALSE(Exists("out.png")) << c.words;
    }
}

// kestil info --as: every byte's value rounds back to the byte in the filter (round(v × 255)),
// the method by its band; the words fit each host's syntax. What a host makes of them is
// checked in the hosts themselves (tests/frei0r/hosts.sh).
TEST_F(KestilWords, InfoAsGivesTheFilterTheBytesOfTheFile)
{
    // The result is dereferenced at once, so hovane has to be a name that FindEffect knows.
    const EffectTable &hovane = *FindEffect("hovane");
    for (int b = 0; b < 256; ++b) {
        // All six bytes get the same value, so looking at the last one in the text is enough to
        // test that value.
        const std::vector<unsigned char> bytes(6, static_cast<unsigned char>(b));
        const std::string vf = FilterArguments(hovane, bytes, "ffmpeg");
        const std::string value = vf.substr(vf.rfind('|') + 1);
        // Six decimals are enough to come back to the byte: 180 is written as 0.705882, and
        // 0.705882 × 255 = 179.99991, which rounds to 180.
        EXPECT_EQ(std::lround(std::stod(value) * 255.0), b) << vf;
        // Eight characters are a digit, the point and six decimals, as in 0.705882.
        EXPECT_LE(value.size(), 8u) << vf;
    }
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before kestil is started to read it.
    std::ofstream(Path("e.txt")) << "kestil-params 1\nplugin emboss\nbytes 180,40,200,2\n";
    std::ofstream(Path("bad.txt")) << "kestil-params 1\nplugin emboss\nbytes 180,40,200,7\n";
    const std::string e = "'" + Path("e.txt") + "'", bad = "'" + Path("bad.txt") + "'";
    // From the bytes 180,40,200,2 the first three are divided by 255: 0.705882, 0.156863,
    // 0.784314. The method does not follow that rule: 2 becomes 1, not 0.007843. Without a
    // parameter file the defaults are used, so bodrin's 127 appears as 0.498039 and its 10 as
    // 0.039216.
    const struct {
        std::string words, out;
    } good[] = {
        {"info emboss --as ffmpeg --params-file " + e, "frei0r=kestil_emboss:0.705882|0.156863|0.784314|1\n"},
        {"info emboss --as melt --params-file " + e, "-filter frei0r.kestil_emboss 0=0.705882 1=0.156863 2=0.784314 3=1\n"},
        {"info emboss --params-file " + e + " --as gstreamer",
         "frei0r-filter-kestil-emboss light=0.705882 ambient=0.156863 sensitivy=0.784314 method=1\n"},
        {"info bodrin --as gstreamer",
         "frei0r-filter-kestil-bodrin by-x=0.498039 by-y=0.498039 size=0.392157 dioptry=0.784314 proportion=0.498039 "
         "curvatura=0.039216\n"},
    };
    for (const auto &c : good) {
        const CliOut r = Kestil(c.words);
        EXPECT_EQ(r.status, 0) << c.words << "\n" << r.err;
        // The whole output is compared, line end included, so nothing else may be printed to
        // standard output beside the filter text.
        EXPECT_EQ(r.out, c.out) << c.words;
    }
    // Bytes are counted from 0 in these messages: "byte 3" is the fourth, emboss's method. A file
    // written for emboss is refused for bodrin, and there the test asks only that the message name
    // the file.
    const struct {
        std::string words, says;
    } refused[] = {
        {"info emboss --as obs", "--as: 'obs' is none of ffmpeg, melt, gstreamer"},
        {"info emboss --as ffmpeg --params-file " + bad, "byte 3 (\"Method\") is 7, no method"},
        {"info bodrin --as ffmpeg --params-file " + e, "e.txt"},
        {"info emboss --params-file " + e, "--params-file goes with --as"},
        {"info '" + std::string(KESTIL_CRASHERS_DIR) + "/crasher.prm' --as ffmpeg", "none of the Kestil plug-ins"},
    };
    for (const auto &c : refused) {
        const CliOut r = Kestil(c.words);
        EXPECT_NE(r.status, 0) << c.words;
        // Somebody may paste or pipe this output straight into a host's command, so a refusal must
        // leave it empty and speak on the error stream only.
        EXPECT_EQ(r.out, "") << c.words;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.words << "\n" << r.err;
    }
}

TEST_F(KestilWords, EveryCommandHasHelpWithExamplesOnStandardOutput)
{
    for (const std::string command : {"render", "setup", "demo", "info", "list"}) {
        // In the last form a further word stands before --help, and the help must still win over
        // carrying out the command.
        for (const std::string &words :
             {command + " --help", command + " -h", "help " + command, command + " bodrin --help"}) {
            const CliOut r = Kestil(words);
            EXPECT_EQ(r.status, 0) << words;
            // rfind with position 0 can match only at the very start, so comparing its result with
            // 0 is a test for a prefix. The other tests use the same idiom.
            EXPECT_EQ(r.out.rfind("kestil " + command + " ", 0), 0u) << words << "\n" << r.out;
            EXPECT_NE(r.out.find("Examples:\n  kestil " + command), std::string::npos) << words << "\n" << r.out;
            EXPECT_EQ(r.err, "") << words;
        }
    }
    CliOut r = Kestil("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("kestil COMMAND --help"), std::string::npos) << r.out;
    r = Kestil("--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("kestil ", 0), 0u);
    // Only the presence of a digit is asked for, so that a new version number does not break the
    // test.
    EXPECT_NE(r.out.find_first_of("0123456789"), std::string::npos) << r.out;
    r = Kestil("help nosuch");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("nosuch"), std::string::npos);
    // A usage error points to the help.
    r = Kestil("render");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("kestil render --help"), std::string::npos) << r.err;
}

TEST_F(KestilWords, RenderAndDemoSayWhatTheyWroteUnlessQuiet)
{
    CliOut r = Kestil("render bodrin --builtin '" + Path("a.png") + "' --size 40x30");
    ASSERT_EQ(r.status, 0) << r.err;
    // Taken from the file on disk, so the number in the message must be the size of what was
    // really written.
    const std::string size = std::to_string(ReadText(Path("a.png")).size());
    // The text is compared up to "in " only, because the time that follows differs from run to
    // run.
    EXPECT_EQ(r.err.rfind("kestil: wrote " + Path("a.png") + " (40x30 PNG, " + size + " bytes) in ", 0), 0u) << r.err;
    // One line end means one line: neither progress nor a second message may come with it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out, "");
    r = Kestil("render bodrin '" + Path("a.png") + "' '" + Path("b.png") + "' --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = Kestil("demo '" + Path("sheet.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.rfind("kestil: wrote " + Path("sheet.png") + " (", 0), 0u) << r.err;
    // sheet.png is there from the run before, so without --builtin this would be refused and the
    // refusal would fill the error stream.
    EXPECT_EQ(Kestil("demo --builtin --quiet '" + Path("sheet.png") + "'").err, "");
}

TEST_F(KestilWords, AnOutputNameOfAFormatKestilDoesNotWriteIsRefused)
{
    WritePng(Path("in.png"), BuiltInPicture(16, 16));
    // The upper-case TIF shows that the ending is judged without regard to case.
    for (const char *name : {"out.bmp", "out.TIF", "out.webp", "out.gif"}) {
        const CliOut r = Kestil("render bodrin '" + Path("in.png") + "' '" + Path(name) + "'");
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find(Path(name) + ": "), std::string::npos) << r.err;
        EXPECT_FALSE(Exists(name)) << name;
        EXPECT_EQ(Kestil("demo '" + Path(name) + "'").status, 1) << name;
        // Checked after each command separately, so a file left behind is blamed on the one that
        // wrote it.
        EXPECT_FALSE(Exists(name)) << name;
    }
}

}  // namespace

namespace {

// The folder beside kestil named again in KESTIL_PLUGIN_PATH, by other paths, lists each
// plug-in once.
TEST_F(KestilWords, AFolderNamedTwiceListsItsPluginsOnce)
{
    const std::string bin = KESTIL_BIN_DIR;
    // The link gives the folder a path that differs in more than spelling: comparing tidied path
    // strings would not be enough to see that it is the same folder.
    ASSERT_EQ(std::system(("ln -s '" + bin + "' '" + Path("link") + "'").c_str()), 0);
    // The variable names one folder four times: plainly, with a slash at the end, through the link
    // and by way of its parent. The last form counts on the folder being called bin.
    const CliOut r = Kestil("list",
                            "KESTIL_PLUGIN_PATH='" + bin + ":" + bin + "/:" + Path("link") + ":" + bin + "/../bin' ");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *plugin : {"bodrin", "emboss"}) {
        size_t count = 0;
        // The slash in front and ".prm: " behind tie the search to a whole file name. Each search
        // starts one past the last hit, so a second listing is counted; a missing one fails as
        // well, since the count must be exactly 1.
        for (size_t at = r.out.find(std::string("/") + plugin + ".prm: "); at != std::string::npos;
             at = r.out.find(std::string("/") + plugin + ".prm: ", at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << r.out;
    }
}

}  // namespace

#include <jpeglib.h>

#include "host/kestil/pictures/jpeg.h"
#include "host/kestil/pictures/formats.h"

namespace {

// A grey JPEG of the given size, written with libjpeg directly.
void WriteGreyJpeg(const std::string &path, int width, int height)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    // An ASSERT leaves only this function, which must return void for that. The calling test goes
    // on without the file and fails at its first use.
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, f);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    // The component count and colour space go in before jpeg_set_defaults, which chooses its
    // settings by the colour space. One component is what makes the file a grey JPEG and not a
    // colour one with equal channels.
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(width));
    // jpeg_write_scanlines moves next_scanline on, so the loop ends without a counter of its own.
    while (info.next_scanline < info.image_height) {
        // A slanting ramp that wraps at 256: at x = 39 in row 29 the sum is 273 + 87 = 360, which
        // is kept as 104.
        for (int x = 0; x < width; ++x)
            row[static_cast<size_t>(x)] = static_cast<JSAMPLE>((x * 7 + info.next_scanline * 3) & 0xFF);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    // Finishing writes out what libjpeg still holds, so it has to come before the file is closed.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
}

TEST_F(KestilWords, JpegInAndOutByTheFilesContentsAndTheOutputsName)
{
    // Written as JPEG for .jpg and .JPEG, read back at the size, close to the PNG of the same render.
    CliOut r = Kestil("render hovane --builtin '" + Path("ref.png") + "' --size 96x64 --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"a.jpg", "a.JPEG"}) {
        r = Kestil("render hovane --builtin '" + Path(name) + "' --size 96x64");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("(96x64 JPEG, "), std::string::npos) << r.err;
        // Looks into the file itself, so PNG data under a .jpg name would not pass.
        ASSERT_TRUE(IsJpegFile(Path(name))) << name;
        const Picture jpeg = ReadJpeg(Path(name)), png = ReadPng(Path("ref.png"));
        ASSERT_EQ(jpeg.width, 96);
        ASSERT_EQ(jpeg.height, 64);
        // The mean difference per colour sample. The shift picks the low three bytes of a pixel
        // and leaves the fourth out, and the casts to int keep a negative difference from wrapping
        // round.
        double error = 0;
        for (size_t i = 0; i < png.pixels.size(); ++i)
            for (int c = 0; c < 3; ++c)
                error += std::abs(int(jpeg.pixels[i] >> (8 * c) & 0xFF) - int(png.pixels[i] >> (8 * c) & 0xFF));
        // JPEG loses detail, so equality cannot be asked for. At 96x64 there are 6144 × 3 = 18432
        // samples, and the differences must add up to less than 110592.
        EXPECT_LT(error / (png.pixels.size() * 3.0), 6.0) << name;
    }
    // A JPEG input is the picture libjpeg decodes: the same bytes out as that picture given as PNG.
    WritePng(Path("decoded.png"), ReadJpeg(Path("a.jpg")));
    ASSERT_EQ(Kestil("render bodrin '" + Path("a.jpg") + "' '" + Path("from-jpeg.png") + "' --quiet").status, 0);
    ASSERT_EQ(Kestil("render bodrin '" + Path("decoded.png") + "' '" + Path("from-png.png") + "' --quiet").status, 0);
    EXPECT_EQ(ReadText(Path("from-jpeg.png")), ReadText(Path("from-png.png")));
    // Named .png, a JPEG input, or anything not ending in a picture format's name, gets PNG.
    ASSERT_EQ(Kestil("render bodrin '" + Path("a.jpg") + "' '" + Path("out.data") + "' --quiet").status, 0);
    // Same input and same plug-in as from-jpeg.png, so identical bytes show that the unknown
    // ending got a PNG.
    EXPECT_EQ(ReadText(Path("out.data")), ReadText(Path("from-jpeg.png")));
}

TEST_F(KestilWords, ADamagedJpegGetsOneMessageAndNoOutput)
{
    ASSERT_EQ(Kestil("render bodrin --builtin '" + Path("a.jpg") + "' --size 64x48 --quiet").status, 0);
    const std::string whole = ReadText(Path("a.jpg"));
    // The first half of a good file: it begins as a JPEG should and then breaks off.
    std::ofstream(Path("cut.jpg"), std::ios::binary) << whole.substr(0, whole.size() / 2);
    // Just the four bytes a JPEG may open with, and nothing after them. It must still be reported
    // as a bad JPEG, not as an unknown kind of file.
    std::ofstream(Path("head.jpg"), std::ios::binary) << std::string("\xFF\xD8\xFF\xE0", 4);
    for (const char *name : {"cut.jpg", "head.jpg"}) {
        const CliOut r = Kestil("render bodrin '" + Path(name) + "' '" + Path("out.png") + "'");
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_NE(r.err.find(Path(name) + ": not a JPEG that can be read"), std::string::npos) << r.err;
        // libjpeg can print warnings of its own to the error stream; a second line here would mean
        // that one got through.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(Exists("out.png"));
    }
}

TEST_F(KestilWords, PicturesWhoseSamplesChangeGetOneNote)
{
    WriteGreyJpeg(Path("grey.jpg"), 40, 30);
    WritePng(Path("colour.png"), BuiltInPicture(40, 30));
    // Needs ffmpeg on the PATH; without it the test fails and is not skipped. The && makes the
    // status cover both conversions, one to a single grey channel and one to 16 bits a channel.
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -i '" + Path("colour.png") + "' -pix_fmt gray '" +
                           Path("grey.png") + "' && ffmpeg -loglevel error -y -i '" + Path("colour.png") +
                           "' -pix_fmt rgb48be '" + Path("deep.png") + "'")
                              .c_str()),
              0);
    const struct {
        // A null note means that the picture must pass without any remark.
        const char *in, *note;
    } cases[] = {
        {"grey.jpg", "a grey JPEG, worked as 8-bit colour"},
        {"grey.png", "a grey picture, worked and written as 8-bit colour"},
        {"deep.png", "a 16-bit picture, worked and written as 8-bit colour (the nearest 8-bit values)"},
        {"colour.png", nullptr},
    };
    for (const auto &c : cases) {
        CliOut r = Kestil("render bodrin '" + Path(c.in) + "' '" + Path("out.png") + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        // A null pointer must not be added to a string, so the case without a note gets empty
        // text; it is not compared further down.
        const std::string note = std::string("kestil: note: ") + Path(c.in) + ": " + (c.note ? c.note : "");
        // Comparing two truth values catches both mistakes: a note that is missing and a note
        // where nothing was changed.
        EXPECT_EQ(r.err.find("note:") != std::string::npos, c.note != nullptr) << r.err;
        if (c.note) {
            // The note has to open the error output, ahead of the line on what was written.
            EXPECT_EQ(r.err.rfind(note, 0), 0u) << r.err;
        }
        r = Kestil("render bodrin '" + Path(c.in) + "' '" + Path("out.png") + "' --quiet");
        EXPECT_EQ(r.err, "") << c.in;
    }
}

}  // namespace
