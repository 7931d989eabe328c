// kestil render as a person runs it: pictures in and out, and one clear message for bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <map>
#include <string>

#include "host/kestil/pictures/picture.h"
#include "host/kestil/pictures/png.h"
#include "tests/tools/pngcraft.h"
#include "tests/support/shellrun.h"
#include "tests/support/testframe.h"

namespace {

using CliRun = ShellResult;

// Runs the built kestil program through a shell, in a folder belonging to the test, and judges it
// by its exit status, its standard error and the files it leaves. A test first puts its inputs
// into the folder, with WriteFile, WritePng, the PNG builders below or ffmpeg, then runs a command
// and reads the results back with ReadFile or ReadPng. Expected pixels come from BuiltInPicture or
// from a second, simpler render. Commands that need environment settings, a copied program or
// captured standard output go through std::system instead of Kestil(). KESTIL_BIN_DIR must already
// hold the program, its libraries and the plug-ins.
class KestilRender : public FolderTest {
protected:
    KestilRender() : FolderTest("kestil-test") {}

    // Standard output is left alone: some commands here send it somewhere themselves.
    CliRun Kestil(const std::string &words) const
    {
        // The words reach the shell as they stand, so a caller quotes its own paths and may use
        // redirections or $(printf ...) inside them. The final false is what leaves standard
        // output alone.
        return RunShell(std::string(KESTIL_BIN_DIR) + "/kestil " + words, dir_, false);
    }

    // The name may lead into a subfolder, which must exist by then. The length comes from the
    // string, so zero bytes within it are written too.
    void WriteFile(const std::string &name, const std::string &bytes) const
    {
        // The stream is a temporary: it is flushed and closed at the end of this statement, so a
        // command started on the next line sees the whole file.
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }

    // Gives the bytes unchanged, with no skipping of white space. A file that cannot be opened
    // reads as an empty string, so two missing files would compare equal: check the exit status or
    // Exists() before relying on a comparison.
    std::string ReadFile(const std::string &name) const
    {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // Follows symbolic links, so a link whose target is gone counts as absent.
    bool Exists(const std::string &name) const { return access(Path(name).c_str(), F_OK) == 0; }

    // Nothing but the given files is left in the folder: no partial or temporary output.
    void ExpectOnly(std::initializer_list<std::string> names) const
    {
        // The listing does not go into subfolders: a folder counts as one name, and what it holds
        // has to be checked separately.
        std::vector<std::string> present, expected(names);
        for (const auto &entry : std::filesystem::directory_iterator(dir_))
            present.push_back(entry.path().filename().string());
        // A directory is listed in no particular order, so both sides are sorted and callers may
        // give the names in any order.
        std::sort(present.begin(), present.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(present, expected);
    }
};

// A PNG whose header claims the given size, with valid chunk checksums but an empty data chunk.
std::string PngHeaderOnly(uint32_t width, uint32_t height)
{
    // PNG stores its numbers with the highest byte first: 20000 is 0x4E20 and becomes 00 00 4E 20.
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // The length 5 is given because the literal holds zero bytes and would otherwise end at the
    // first of them. It sets 8 bits a sample and colour with alpha.
    std::string ihdr = "IHDR" + be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
    // A chunk's checksum covers its type and data but not its length, which is why the type is
    // already part of this string.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(ihdr.data()), static_cast<uInt>(ihdr.size()));
    // A chunk without data: length 0, the type, and a checksum over the four type bytes alone.
    auto empty = [&](const std::string &type) {
        return be32(0) + type + be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(type.data()), 4)));
    };
    // 13 is the IHDR data alone, 4 + 4 + 5 bytes; the four type letters at the front of ihdr are
    // not counted.
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + ihdr + be32(static_cast<uint32_t>(crc)) + empty("IDAT") +
           empty("IEND");
}

// A whole PNG of 16-bit samples, unfiltered and without any chunk that says how they are
// encoded: `channels` samples per pixel (1 grey, 2 grey and alpha, 3 colour, 4 with alpha),
// given top row first, left to right.
std::string Png16(uint32_t width, uint32_t height, int channels, const std::vector<uint16_t> &samples)
{
    // Highest byte first, as in PngHeaderOnly.
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    // Frames data as one PNG chunk. The checksum runs over type and data together, while the
    // length counts the data only, so the two are taken from different strings.
    auto chunk = [&](const std::string &type, const std::string &data) {
        const std::string body = type + data;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()));
        return be32(static_cast<uint32_t>(data.size())) + body + be32(static_cast<uint32_t>(crc));
    };
    // Indexed by the channel count, 1 to 4, giving the PNG colour type: grey 0, grey and alpha 4,
    // colour 2, colour and alpha 6. Entry 0 only fills the place before them.
    const char colourType[] = {0, 0, 4, 2, 6};
    std::string raw;
    for (uint32_t y = 0; y < height; ++y) {
        // Each row of PNG data begins with a byte naming its filter, so a row takes 1 + width ×
        // channels × 2 bytes.
        raw += '\0';  // no filter
        for (size_t i = 0; i < size_t{width} * channels; ++i) {
            // samples must hold width × height × channels values. In a picture 2 wide with 3
            // channels, row 0 takes samples 0 to 5.
            const uint16_t v = samples[y * width * channels + i];
            // The high byte goes first: 200 × 257 is 51400, 0xC8C8, and gives C8 C8.
            raw += char(v >> 8);
            raw += char(v & 0xFF);
        }
    }
    // compressBound is the worst case, so the buffer is large enough even for data that grows when
    // packed.
    std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
    // Goes into compress as the room available and comes out as the bytes used; the resize after
    // it drops the unused tail, which would otherwise count as chunk data.
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress(reinterpret_cast<Bytef *>(packed.data()), &packedSize, reinterpret_cast<const Bytef *>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(packedSize);
    // The braces make a string of exactly these five characters, zeros included: 16 bits a sample,
    // the colour type, then three zeros.
    const std::string ihdr = be32(width) + be32(height) + std::string{16, colourType[channels], 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) + chunk("IEND", "");
}

// With neither an input picture nor --size, the command renders the built-in picture at 640 x 480
// with the plug-in's default parameters.
TEST_F(KestilRender, BuiltInPictureThroughEachLens)
{
    for (const char *plugin : {"bodrin", "hovane"}) {
        const std::string out = std::string(plugin) + ".png";
        const CliRun r = Kestil(std::string("render ") + plugin + " '" + Path(out) + "'");
        ASSERT_EQ(r.status, 0) << r.err;
        const Picture p = ReadPng(Path(out));
        EXPECT_EQ(p.width, 640);
        EXPECT_EQ(p.height, 480);
        // A plug-in that copied its input would pass the checks above, so the pixels must differ
        // from the picture it was given.
        EXPECT_NE(p.pixels, BuiltInPicture(640, 480).pixels);
    }
}

// Compares the render with its input pixel by pixel, row 0 being the top of the picture. If frames
// were passed top row first, the change would appear at the upper edge instead.
TEST_F(KestilRender, FramesGoToTheEffectBottomUp)
{
    // "By Y" 255 puts the lens centre on frame row 0, which the host shows at the bottom:
    // only the lower part of the picture may change.
    const CliRun r = Kestil("render hovane '" + Path("o.png") + "' --size 64x48 --params 127,255,10,0,128,127");
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture in = BuiltInPicture(64, 48), out = ReadPng(Path("o.png"));
    // Needed beside the check on the upper rows: a lens that changed nothing at all would satisfy
    // that one.
    bool lowerChanged = false;
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            const bool changed = in.pixels[y * 64 + x] != out.pixels[y * 64 + x];
            // Rows 0 to 35, the upper three quarters, must come through untouched; rows 36 to 47
            // are where the lens may show.
            if (y < 36) {
                EXPECT_FALSE(changed) << x << ',' << y;
            }
            lowerChanged |= changed;
        }
    EXPECT_TRUE(lowerChanged);
}

TEST_F(KestilRender, PictureFileKeepsItsAlpha)
{
    Picture in = BuiltInPicture(50, 40);
    in.hasAlpha = true;
    // Alpha sits in the top byte and runs through 0 to 250, then starts again: pixel 300 gets 49.
    // As 251 is no multiple of the width 50, neighbouring rows carry different values, and alpha
    // left behind by a moved pixel would show.
    for (size_t i = 0; i < in.pixels.size(); ++i)
        in.pixels[i] = (in.pixels[i] & 0x00FFFFFFu) | static_cast<uint32_t>(i % 251) << 24;
    WritePng(Path("in.png"), in);
    const std::string before = ReadFile("in.png");
    const CliRun r = Kestil("render bodrin '" + Path("in.png") + "' '" + Path("out.png") + "' --params 1,2,3,4,5,6");
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture out = ReadPng(Path("out.png"));
    ASSERT_TRUE(out.hasAlpha);
    // The lens moves whole pixels, alpha with them: every output pixel is some input pixel.
    std::vector<uint32_t> sorted = in.pixels;
    // binary_search needs sorted values. The search asks only that a pixel with this colour and
    // this alpha exists in the input, not where it came from.
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t v : out.pixels)
        ASSERT_TRUE(std::binary_search(sorted.begin(), sorted.end(), v));
    // The input file must come through the render byte for byte.
    EXPECT_EQ(ReadFile("in.png"), before);
}

TEST_F(KestilRender, SixteenBitPicturesReadAsTheNearestEightBitValues)
{
    // Samples k × 257 are exactly the 8-bit value k; alpha stays as it is, never multiplied in.
    struct Case {
        const char *what;
        int channels;
        // Two pixels one after the other, so twice as many values as channels.
        std::vector<uint16_t> samples;  // two pixels
        uint32_t first, second;         // as read: byte 0 blue, 1 green, 2 red, 3 alpha
        bool hasAlpha;
    };
    // The colour row, traced: 30, 24 and 100 are 0x1E, 0x18 and 0x64, red, green and blue, and
    // read as 0xFF1E1864 with full alpha because the file has none. In the grey and alpha row,
    // white with alpha 0 must read as 0x00FFFFFF; alpha multiplied in would have turned it to 0.
    const Case cases[] = {
        {"grey", 1, {6 * 257, 200 * 257}, 0xFF060606u, 0xFFC8C8C8u, false},
        {"grey and alpha", 2, {30 * 257, 128 * 257, 255 * 257, 0}, 0x801E1E1Eu, 0x00FFFFFFu, true},
        {"colour", 3, {30 * 257, 24 * 257, 100 * 257, 0, 65535, 1 * 257}, 0xFF1E1864u, 0xFF00FF01u, false},
        {"colour and alpha", 4, {30 * 257, 24 * 257, 100 * 257, 128 * 257, 6 * 257, 0, 0, 65535}, 0x801E1864u, 0xFF060000u, true},
    };
    for (const Case &c : cases) {
        WriteFile("deep.png", Png16(2, 1, c.channels, c.samples));
        const Picture p = ReadPng(Path("deep.png"));
        // An assertion that ends the test, because the lines below index both pixels.
        ASSERT_EQ(p.pixels.size(), 2u) << c.what;
        EXPECT_EQ(p.pixels[0], c.first) << c.what << std::hex << " read 0x" << p.pixels[0];
        EXPECT_EQ(p.pixels[1], c.second) << c.what << std::hex << " read 0x" << p.pixels[1];
        EXPECT_EQ(p.hasAlpha, c.hasAlpha) << c.what;
    }
}

// Builds a folder of faulty inputs, runs one command for each fault, and at the end checks that
// the folder holds those inputs unchanged and nothing else. A new input file must therefore also
// be named in the closing ExpectOnly list.
TEST_F(KestilRender, BadInputGetsOneMessageAndNoOutput)
{
    WriteFile("garbage.png", "this is not a picture at all");
    Picture small = BuiltInPicture(30, 20);
    WritePng(Path("good.png"), small);
    const std::string good = ReadFile("good.png");
    // The first half keeps the PNG signature, so the file is taken for a PNG and has to be
    // reported as truncated, unlike garbage.png.
    WriteFile("truncated.png", good.substr(0, good.size() / 2));
    // 400,000,000 pixels by its header, in a file of a few dozen bytes. The refusal has to come
    // from the stated size, before the missing image data matters.
    WriteFile("huge.png", PngHeaderOnly(20000, 20000));
    WriteFile("notlib.prm", "#!/bin/sh\necho hello\n");
    // 128 bytes that begin with the two letters of a Windows executable, enough for a message of
    // its own instead of the general "not a plug-in".
    WriteFile("windows.prm", "MZ" + std::string(126, '\0'));
    const std::string paramFile = "kestil-params 1\nplugin bodrin\nbytes 1,2,3,4,5,6\n";
    WriteFile("p.txt", paramFile);
    // Some cases below name the plug-in itself as the output. They work on this copy, so a failure
    // cannot overwrite the built bodrin.prm that other tests load.
    ASSERT_EQ(std::system(("cp '" + std::string(KESTIL_BIN_DIR) + "/bodrin.prm' '" + Path("lens.prm") + "'").c_str()), 0);
    const std::string lens = ReadFile("lens.prm");
    WriteFile("cut.prm", lens.substr(0, 1000));  // the headers whole, the loaded parts cut short
    // A sound library with xFilter whose "FLTD" resource is gone (its type renamed in place).
    std::string noLayout = lens;
    // The resource name as 16-bit characters, low byte first: each letter is followed by a zero
    // byte, hence the length of 8.
    const std::string fltd("F\0L\0T\0D\0", 8);
    // Only the first letter is replaced, so the file keeps its size and everything in it stays at
    // its offset. The search resumes one byte further on and so reaches further occurrences.
    for (size_t at = noLayout.find(fltd); at != std::string::npos; at = noLayout.find(fltd, at + 1))
        noLayout[at] = 'X';
    // If the name were not found, the case would be run on a sound plug-in.
    ASSERT_NE(noLayout, lens);
    // In a folder of its own with the libraries it needs beside it, so that it loads.
    ASSERT_EQ(mkdir(Path("damaged").c_str(), 0755), 0);
    WriteFile("damaged/nolayout.prm", noLayout);
    for (const char *library : {"libhostinfo.so", "libkestilwinsys.so"})
        ASSERT_EQ(symlink((std::string(KESTIL_BIN_DIR) + "/" + library).c_str(),
                          Path(std::string("damaged/") + library).c_str()),
                  0);
    using namespace pngcraft;
    // Files that libpng alone would take: a text chunk that claims 2 GB (and gets it), one
    // of 9 MB, image data without the IEND after it or with a damaged one.
    const std::map<std::string, std::string> pictures = {
        {"claims.png", Opening() + Be32(0x7FFFFFF0) + "tEXt" + std::string("ab\0c", 4)},
        {"bigtext.png",
         Opening() + Chunk("tEXt", "big" + std::string(1, '\0') + std::string(9 << 20, 'x')) + ImageData() + End()},
        {"noend.png", Opening() + ImageData()},
        {"badend.png", Opening() + ImageData() + End().substr(0, 8) + "\xAE\x42\x60\x83"},
    };
    // claims.png states 0x7FFFFFF0, that is 2147483632 bytes, but only four follow. The text in
    // bigtext.png is 9437184 bytes long, past the limit of 8388608 that its message must name.
    // badend.png differs from a proper ending only in its checksum.
    for (const auto &[name, bytes] : pictures)
        WriteFile(name, bytes);
    const std::string longLine = "kestil-params 1\n" + std::string(60000, 'k') + " bodrin\n";
    WriteFile("long.txt", longLine);
    const std::string escapes = "kestil-params 1\nplugin bodrin\nbytes 1,2,\x1b[2J,4,5,6\n";
    WriteFile("escapes.txt", escapes);

    const std::string crashers = KESTIL_CRASHERS_DIR;
    ASSERT_EQ(mkdir(Path("outs").c_str(), 0755), 0);  // for --out-dir, to stay empty
    // If a crashing plug-in was not built, the test stops here with its path, rather than with a
    // message mismatch in the table below.
    for (const char *crasher : {"crasher.prm", "loadcrash.prm"})
        ASSERT_EQ(access((crashers + "/" + crasher).c_str(), R_OK), 0) << crashers << "/" << crasher;
    struct Case {
        std::string words;
        std::string mentions;  // the input the message must name
        std::string says;      // and what it says of it
        // Cases that leave it out get 0 and need only fail. A 1 also switches on the checks for
        // one short line; a 2, used here for bad --size values, checks the status alone.
        int exits = 0;         // its exit status; 0: any failure
    };
    // Already in quotes, to be joined to the words as it is.
    const std::string out = "'" + Path("out.png") + "'";
    // Path() and the quotes put each input into the command, and the shell expands the $(printf
    // ...) words into real escape bytes. 16384 x 4097 is 67125248 pixels, one row of 16384 over
    // the limit, though each side is within its own. The nosuchlens case spells out the plug-ins
    // in KESTIL_BIN_DIR by name, so a new one that sorts among them has to be added there.
    const Case cases[] = {
        {"render bodrin '" + Path("missing.png") + "' " + out, "missing.png", "cannot read"},
        {"render bodrin '" + Path("garbage.png") + "' " + out, "garbage.png", "PNG"},
        {"render bodrin '" + Path("truncated.png") + "' " + out, "truncated.png", "truncated"},
        {"render bodrin '" + Path("huge.png") + "' " + out, "huge.png", "limit"},
        {"render bodrin " + out + " --params 1,2,3", "bodrin", "6 parameter bytes, 3 given"},
        {"render bodrin " + out + " --params 1,2,3,4,5,256", "256", "outside 0 to 255"},
        {"render bodrin " + out + " --params 1,2,x,4,5,6", "'x'", "not a number"},
        {"render bodrin " + out + " --params 1,2,,4,5,6", "--params", "not a number"},
        {"render bodrin " + out + " --params=-1,2,3,4,5,6", "'-1'", "not a number"},
        {"render nosuchlens " + out,
         "nosuchlens: no plug-in of that name; kestil looked in " + std::string(KESTIL_BIN_DIR),
         "and found bodrin, emboss, hovane, sperrow, thessal, vantrel"},
        {"render '" + Path("notlib.prm") + "' " + out, "notlib.prm", "not a plug-in"},
        {"render '" + Path("windows.prm") + "' " + out, "windows.prm", "a Windows library"},
        {"render '" + Path("cut.prm") + "' " + out, "cut.prm", "cut-short library"},
        {"render '" + std::string(KESTIL_BIN_DIR) + "/libhostinfo.so' " + out, "libhostinfo.so", "no xFilter"},
        {"render bodrin '" + Path("no/such/folder/out.png") + "'", "out.png", "cannot write"},
        {"render bodrin '" + Path("good.png") + "' '" + Path("good.png") + "'", "good.png", "input picture"},
        {"render bodrin '" + Path("p.txt") + "' --params-file '" + Path("p.txt") + "'", "p.txt", "is the parameter file"},
        {"render '" + Path("lens.prm") + "' '" + Path("lens.prm") + "'", "lens.prm", "is the plug-in"},
        {"render '" + Path("lens.prm") + "' '" + Path("good.png") + "' '" + Path("lens.prm") + "'", "lens.prm",
         "is the plug-in"},
        // Resources are checked whatever the command needs of them, --params or not.
        {"render '" + Path("damaged/nolayout.prm") + "' " + out, "nolayout.prm", "missing plug-in resource \"FLTD\"", 1},
        {"render '" + Path("damaged/nolayout.prm") + "' '" + Path("good.png") + "' " + out, "nolayout.prm",
         "missing plug-in resource \"FLTD\"", 1},
        {"render bodrin " + out + " --size 0x10", "--size", "outside", 2},
        {"render bodrin " + out + " --size 0x0", "--size", "outside 1 to 16384 on a side", 2},
        {"render bodrin " + out + " --size big", "--size", "WIDTHxHEIGHT", 2},
        // Within the side limit, past the pixel limit: the message says which.
        {"render bodrin " + out + " --size 16384x4097", "'16384x4097'",
         "67125248 pixels, more than the limit of 67108864", 2},
        {"render bodrin " + out + " --size \"$(printf '8\\033x8')\"", "--size: '8\\x1Bx8'", "WIDTHxHEIGHT", 2},
        {"render bodrin " + out + " --params 1,2,3,4,5,6 --params=1,2,3,4,5,7", "--params", "given twice"},
        {"render bodrin " + out + " --size 8x8 --size 9x9", "--size", "given twice"},
        {"render bodrin " + out + " --params", "--params", "needs a value"},
        {"render bodrin '" + Path("claims.png") + "' " + out, "claims.png", "claims 2147483632 bytes, past the end", 1},
        {"render bodrin '" + Path("bigtext.png") + "' " + out, "bigtext.png", "over the limit of 8388608", 1},
        {"render bodrin '" + Path("noend.png") + "' " + out, "noend.png", "truncated PNG picture (it ends at byte", 1},
        {"render bodrin '" + Path("badend.png") + "' " + out, "badend.png", "its IEND chunk is damaged", 1},
        {"render bodrin " + out + " --params 1,2,3,4,5,0000000256", "0000000256", "is outside 0 to 255", 1},
        {"render bodrin " + out + " --params \"$(printf '1,\\033[2J,3')\"", "--params: '\\x1B[2J'", "not a number", 1},
        {"render bodrin " + out + " --params-file '" + Path("escapes.txt") + "'", "escapes.txt:3: bytes: '\\x1B[2J'",
         "not a number", 1},
        {"render bodrin " + out + " --params-file '" + Path("long.txt") + "'", "long.txt:2",
         "found '" + std::string(60, 'k') + "\xE2\x80\xA6'\n", 1},
        // A plug-in that crashes kestil, in the loader or when called: one message, status 1.
        {"render '" + crashers + "/crasher.prm' " + out, "crasher.prm",
         "the plug-in crashed (segmentation fault) while rendering", 1},
        {"render '" + crashers + "/crasher.prm' '" + Path("good.png") + "' " + out, "crasher.prm",
         "the plug-in crashed (segmentation fault) while rendering", 1},
        {"render '" + crashers + "/crasher.prm' --out-dir '" + Path("outs") + "' '" + Path("good.png") + "'",
         "crasher.prm", "the plug-in crashed (segmentation fault) while rendering", 1},
        {"render '" + crashers + "/loadcrash.prm' " + out, "loadcrash.prm",
         "the plug-in crashed (segmentation fault) while loading", 1},
    };
    for (const Case &c : cases) {
        const CliRun r = Kestil(c.words);
        EXPECT_NE(r.status, 0) << c.words;
        if (c.exits != 0) {
            EXPECT_EQ(r.status, c.exits) << c.words;
        }
        if (c.exits == 1) {  // one short line, whatever the input held
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.words << "\n" << r.err.substr(0, 400);
            // Bounds what may be quoted from the input: the 60000 letters of long.txt would break
            // it at once.
            EXPECT_LT(r.err.size(), 400u) << c.words;
        }
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << c.words << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.words << "\n" << r.err;
        // Nothing removes out.png between cases. If one case writes it, the later ones fail here
        // too, so look at the first failure.
        EXPECT_FALSE(Exists("out.png")) << c.words;
    }
    // From here on, the files that commands were asked to write over, or to read in a damaged
    // state, must hold their first bytes.
    EXPECT_EQ(ReadFile("good.png"), good);
    EXPECT_EQ(ReadFile("p.txt"), paramFile);
    EXPECT_EQ(ReadFile("lens.prm"), lens);
    for (const auto &[name, bytes] : pictures)
        EXPECT_EQ(ReadFile(name), bytes) << name;
    EXPECT_EQ(ReadFile("long.txt"), longLine);
    EXPECT_EQ(ReadFile("escapes.txt"), escapes);
    ExpectOnly({"garbage.png", "good.png", "truncated.png", "huge.png", "notlib.prm", "windows.prm", "p.txt",
                "lens.prm", "cut.prm", "claims.png", "bigtext.png", "noend.png", "badend.png", "long.txt",
                "escapes.txt", "damaged", "outs"});
    // ExpectOnly sees just the folder's name, so its contents are checked here: the crash during
    // the --out-dir case must leave no part of a picture.
    EXPECT_TRUE(std::filesystem::is_empty(Path("outs")));
}

TEST_F(KestilRender, PluginFoundByPathAndThroughThePluginPath)
{
    const std::string bin = KESTIL_BIN_DIR;
    // A name given as a path is loaded from there. This render is the reference for the one below.
    CliRun r = Kestil("render '" + bin + "/bodrin.prm' '" + Path("a.png") + "' --size 40x30");
    ASSERT_EQ(r.status, 0) << r.err;
    // A copy of kestil elsewhere finds the plug-in through KESTIL_PLUGIN_PATH.
    ASSERT_EQ(std::system(("cp '" + bin + "/kestil' '" + bin + "/libhostinfo.so' '" + dir_ + "/'").c_str()), 0);
    // The entries are separated by colons, and the first does not exist: a missing folder must be
    // passed over, not end the search. Kestil() would run the program in KESTIL_BIN_DIR, hence the
    // command written out.
    const std::string cmd = "KESTIL_PLUGIN_PATH=/nonexistent:'" + bin + "' '" + dir_ + "/kestil' render bodrin '" +
                            Path("b.png") + "' --size 40x30";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(ReadFile("a.png"), ReadFile("b.png"));
}

}  // namespace

namespace {

// Takes the sheet apart by its layout and compares tiles with pictures made separately at the same
// 320 x 240.
TEST_F(KestilRender, DemoSheetHoldsEveryPluginAtItsDefaults)
{
    const CliRun r = Kestil("demo '" + Path("sheet.png") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const Picture sheet = ReadPng(Path("sheet.png"));
    // The first tile is the built-in picture; the next ones are the plug-ins by name, so
    // bodrin comes before hovane wherever the others fall.
    const Picture original = BuiltInPicture(320, 240);
    // Three tiles to a row, 328 pixels apart across and 274 down, starting at 8,8. Tile 4 is
    // column 1 of row 1: left 8 + 328 = 336, top 8 + 274 = 282.
    auto tileMatches = [&](size_t index, const Picture &expected) {
        const int32_t left = 8 + static_cast<int32_t>(index % 3) * 328;
        const int32_t top = 8 + static_cast<int32_t>(index / 3) * (240 + 26 + 8);
        // An index past the last row is no match; without this the loop would read beyond the
        // sheet's pixels.
        if (top + 240 > sheet.height)
            return false;
        for (int32_t y = 0; y < 240; ++y)
            for (int32_t x = 0; x < 320; ++x)
                if (sheet.pixels[static_cast<size_t>(top + y) * sheet.width + left + x] != expected.pixels[y * 320 + x])
                    return false;
        return true;
    };
    EXPECT_TRUE(tileMatches(0, original));
    // Without --params the plug-in runs at its defaults, as it must on the sheet.
    ASSERT_EQ(Kestil("render bodrin '" + Path("b.png") + "' --size 320x240").status, 0);
    const Picture bodrin = ReadPng(Path("b.png"));
    bool found = false;
    // Starts at 1 because tile 0 is the original, and stops at the first match. The exact place is
    // left open, since it shifts with the plug-ins that sort before bodrin.
    for (size_t i = 1; i < 9 && !found; ++i)
        found = tileMatches(i, bodrin);
    EXPECT_TRUE(found);
}

// demo and setup load plug-ins as render does: one that crashes kestil, in the loader or when
// called, gets one message naming it and leaves no file.
TEST_F(KestilRender, CrashingPluginInDemoOrSetupGetsOneMessage)
{
    const std::string crashers = KESTIL_CRASHERS_DIR;
    ASSERT_EQ(access((crashers + "/crasher.prm").c_str(), R_OK), 0) << crashers;
    // A folder holding just the plug-in that crashes while loading, so the demo meets that one and
    // not crasher.prm, which lies in the crashers folder.
    ASSERT_EQ(mkdir(Path("load").c_str(), 0755), 0);
    ASSERT_EQ(symlink((crashers + "/loadcrash.prm").c_str(), Path("load/loadcrash.prm").c_str()), 0);
    const std::string kestil = std::string(KESTIL_BIN_DIR) + "/kestil";
    // The words are whole command lines, as the environment settings have to stand before the
    // program's name.
    const struct {
        std::string words, mentions, says;
    } cases[] = {
        {"KESTIL_PLUGIN_PATH='" + crashers + "' '" + kestil + "' demo '" + Path("sheet.png") + "'", "crasher.prm",
         "the plug-in crashed (segmentation fault) while rendering"},
        {"KESTIL_PLUGIN_PATH='" + Path("load") + "' '" + kestil + "' demo '" + Path("sheet.png") + "'", "loadcrash.prm",
         "the plug-in crashed (segmentation fault) while loading"},
        {"KESTIL_WINSYS=scripted '" + kestil + "' setup '" + crashers + "/crasher.prm'", "crasher.prm",
         "the plug-in crashed (segmentation fault) while showing its settings dialog"},
        {"'" + kestil + "' setup '" + crashers + "/loadcrash.prm'", "loadcrash.prm",
         "the plug-in crashed (segmentation fault) while loading"},
    };
    for (const auto &c : cases) {
        // Both streams go to files, since standard output must be shown to stay empty. The files
        // are written anew for each case.
        const int raw = std::system((c.words + " >'" + Path("out.txt") + "' 2>'" + Path("err.txt") + "'").c_str());
        const std::string err = ReadFile("err.txt");
        // Only a kestil that ends by itself with status 1 passes. If the crash killed it, the
        // shell would report 128 plus the signal number, 139 for a segmentation fault, or the
        // result here would be -1.
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1) << c.words;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.words << "\n" << err;
        EXPECT_NE(err.find(c.mentions + ": " + c.says), std::string::npos) << c.words << "\n" << err;
        EXPECT_EQ(ReadFile("out.txt"), "") << c.words;
        // The redirections account for out.txt and err.txt; a sheet.png, whole or in part, would
        // show up as an extra name.
        ExpectOnly({"load", "out.txt", "err.txt"});
    }
}

TEST_F(KestilRender, DemoRefusesBadWords)
{
    // A wrong number of words is a usage error, status 2; a sheet that cannot be written, below,
    // is status 1.
    EXPECT_EQ(Kestil("demo").status, 2);
    EXPECT_EQ(Kestil("demo a.png b.png").status, 2);
    const CliRun r = Kestil("demo '" + Path("none/sheet.png") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("sheet.png"), std::string::npos);
    // A copy of kestil with its plug-ins beside it, where the sheet would land on one of them.
    const std::string bin = KESTIL_BIN_DIR;
    // Again a copy, because the command names a plug-in as its output and the built one must not
    // be at risk.
    ASSERT_EQ(std::system(("cp '" + bin + "/kestil' '" + bin + "/libhostinfo.so' '" + bin + "/libkestilwinsys.so' '" +
                           bin + "/bodrin.prm' '" + dir_ + "/'")
                              .c_str()),
              0);
    const std::string lens = ReadFile("bodrin.prm");
    const std::string cmd = "'" + dir_ + "/kestil' demo '" + Path("bodrin.prm") + "' 2>'" + Path("err.txt") + "'";
    const int raw = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 1);
    EXPECT_NE(ReadFile("err.txt").find(Path("bodrin.prm") + ": is the plug-in"), std::string::npos)
        << ReadFile("err.txt");
    // The refusal must come before the output is opened, or the plug-in would already be emptied.
    EXPECT_EQ(ReadFile("bodrin.prm"), lens);
}

}  // namespace

#include "host/kestil/plugins/plugin.h"

namespace {

// Tests the name rule by itself, without a folder or the program. It takes a bare file name, not a
// path: "sub/bodrin.prm" is refused for its slash, and ".prm" because nothing stands before the
// extension.
TEST(PluginFileNames, ExtensionInAnyCaseAfterANonEmptyName)
{
    const std::pair<const char *, bool> cases[] = {
        {"bodrin.prm", true},   {"FOO.PRM", true},     {"Foo.Prm", true},         {"a.pRm", true},
        {".prm", false},        {"prm", false},        {"bodrin", false},         {"bodrin.prm.bak", false},
        {"bodrin.prmx", false}, {"bodrin_prm", false}, {"sub/bodrin.prm", false},
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(IsPluginFileName(name), expected) << name;
}

// One rule in list, demo and lookup: a copy of bodrin as FOO.PRM is a plug-in to all three.
TEST_F(KestilRender, UpperCaseExtensionIsAPluginToListDemoAndLookup)
{
    const std::string bin = KESTIL_BIN_DIR;
    // FOO.PRM is the only plug-in in the folder, with the libraries it needs beside it, so
    // whatever the commands below find there is that file.
    ASSERT_EQ(
        std::system(("mkdir '" + Path("plugins") + "' && cp '" + bin + "/bodrin.prm' '" + Path("plugins/FOO.PRM") +
                     "' && cp '" + bin + "/libhostinfo.so' '" + bin + "/libkestilwinsys.so' '" + Path("plugins") + "/'")
                        .c_str()),
        0);
    const std::string list = "'" + bin + "/kestil' list '" + Path("plugins") + "' >'" + Path("list.txt") + "'";
    ASSERT_EQ(std::system(list.c_str()), 0);
    EXPECT_NE(ReadFile("list.txt").find(Path("plugins/FOO.PRM") + ": "), std::string::npos) << ReadFile("list.txt");

    // The reference picture: FOO.PRM holds the same bytes as bodrin.prm, so its renders must equal
    // this one.
    ASSERT_EQ(Kestil("render bodrin '" + Path("bodrin.png") + "' --size 40x30").status, 0);
    // The bare name, the exact file name, and the extension in another case. No file is called
    // FOO.prm, so the last is found only if the lookup ignores the case of the extension.
    for (const char *name : {"FOO", "FOO.PRM", "FOO.prm"}) {
        const std::string cmd = "KESTIL_PLUGIN_PATH='" + Path("plugins") + "' '" + bin + "/kestil' render " + name +
                                " --builtin '" + Path("foo.png") + "' --size 40x30";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << name;
        EXPECT_EQ(ReadFile("foo.png"), ReadFile("bodrin.png")) << name;
    }

    // A copy of kestil whose only plug-in is FOO.PRM puts it on the sheet.
    ASSERT_EQ(std::system(("cp '" + bin + "/kestil' '" + Path("plugins") + "/'").c_str()), 0);
    const std::string demo = "'" + Path("plugins/kestil") + "' demo '" + Path("sheet.png") + "'";
    ASSERT_EQ(std::system(demo.c_str()), 0);
    // 8 + 2 × 328 = 664: with two tiles the sheet is two columns wide, not three. A FOO.PRM that
    // was passed over would leave it narrower.
    EXPECT_EQ(ReadPng(Path("sheet.png")).width, 8 + 2 * (320 + 8));  // the built-in picture and FOO
}

// The parameter count of one of ours comes from its effect table; a plug-in file of one of our
// names whose resources list another count is damaged. Any other plug-in is taken at its word.
TEST_F(KestilRender, ParameterCountFromTheTableForOursFromTheResourcesForOthers)
{
    const std::string bin = KESTIL_BIN_DIR;
    // The files trade names: emboss, which lists 4 parameter bytes, becomes bodrin.prm, and the
    // real bodrin becomes other.prm, a name that is not one of ours.
    ASSERT_EQ(std::system(("cp '" + bin + "/emboss.prm' '" + Path("bodrin.prm") + "' && cp '" + bin + "/bodrin.prm' '" +
                           Path("other.prm") + "' && cp '" + bin + "/libhostinfo.so' '" + bin +
                           "/libkestilwinsys.so' '" + dir_ + "/'")
                              .c_str()),
              0);
    const std::string params = Path("p.txt");
    WriteFile("p.txt", "kestil-params 1\nplugin bodrin\nbytes 1,2,3,4,5,6\n");
    // Six values fit bodrin's table, four fit the resource in the file, and the parameter file
    // gives six again. All must get the same answer: the file is found damaged before the number
    // of values given matters.
    for (const std::string &words :
         {std::string("--params 1,2,3,4,5,6"), std::string("--params 1,2,3,4"), "--params-file '" + params + "'"}) {
        const CliRun r = Kestil("render '" + Path("bodrin.prm") + "' '" + Path("out.png") + "' --size 40x30 " + words);
        EXPECT_EQ(r.status, 1) << words;
        EXPECT_EQ(r.err, "kestil: " + Path("bodrin.prm") +
                             ": a damaged plug-in (its \"FLTD\" resource lists 4 parameter bytes; bodrin uses 6)\n")
            << words;
        EXPECT_FALSE(Exists("out.png")) << words;
    }

    // The file is bodrin's but the name is unknown, so the count of 6 is read from its resources.
    EXPECT_EQ(
        Kestil("render '" + Path("other.prm") + "' '" + Path("out.png") + "' --size 40x30 --params 1,2,3,4,5,6").status,
        0);
    const CliRun seven = Kestil("render '" + Path("other.prm") + "' '" + Path("seven.png") +
                                "' --size 40x30 --params 1,2,3,4,5,6,7");
    EXPECT_EQ(seven.status, 1);
    // The message calls the plug-in by its file name, "other", and the seventh value is refused by
    // the count from the resources.
    EXPECT_NE(seven.err.find("other takes 6 parameter bytes, 7 given"), std::string::npos) << seven.err;
    EXPECT_FALSE(Exists("seven.png"));
}

// ---- Many pictures into a folder ----

TEST_F(KestilRender, OutDirGivesEachPictureTheBytesOfItsOwnRender)
{
    // Three pictures of one size (the lens's gather map serves the second and third), one of
    // another, a JPEG, and names whose extension kestil does not write.
    mkdir(Path("in").c_str(), 0755);
    mkdir(Path("many").c_str(), 0755);
    mkdir(Path("one").c_str(), 0755);
    const std::vector<std::pair<std::string, Picture>> pictures{{"a.png", BuiltInPicture(64, 48)},
                                                                {"b.png", BuiltInPicture(64, 48)},
                                                                {"c.png", BuiltInPicture(40, 30)},
                                                                {"d.tif", BuiltInPicture(64, 48)},
                                                                {"e", BuiltInPicture(40, 30)}};
    std::string inputs;
    // Pictures of one size would otherwise be identical, and an output written under the wrong
    // name would go unnoticed. The step and the mask both depend on i: a.png has every 7th pixel
    // changed, b.png every 8th with another mask. All five are written as PNG data whatever their
    // names say.
    for (size_t i = 0; i < pictures.size(); ++i) {
        Picture p = pictures[i].second;
        for (size_t k = 0; k < p.pixels.size(); k += 7 + i)
            p.pixels[k] ^= 0x00FFFFFFu * static_cast<uint32_t>(i + 1);  // no two alike
        WritePng(Path("in/" + pictures[i].first), p);
        inputs += " '" + Path("in/" + pictures[i].first) + "'";
    }
    // kestil makes the JPEG input itself, which keeps its extension on the way out.
    ASSERT_EQ(Kestil("render bodrin --builtin '" + Path("in/f.jpg") + "' --size 64x48 --quiet").status, 0);
    inputs += " '" + Path("in/f.jpg") + "'";
    // Input name → output name.
    const std::vector<std::pair<std::string, std::string>> names{{"a.png", "a.png"}, {"b.png", "b.png"},
                                                                 {"c.png", "c.png"}, {"d.tif", "d.png"},
                                                                 {"e", "e.png"},     {"f.jpg", "f.jpg"}};
    const struct {
        const char *plugin;
        const char *params;
    } cases[] = {
        {"bodrin", ""}, {"bodrin", "--params 40,200,180,250,127,10"}, {"vantrel", ""}, {"emboss", "--set Method=Bump"}};
    for (const auto &c : cases) {
        // Empties both folders, so that an output from the case before cannot stand in for one
        // this case failed to write. The star is outside the quotes for the shell to expand it.
        std::system(("rm -f '" + Path("many") + "'/* '" + Path("one") + "'/*").c_str());
        const CliRun many = Kestil(std::string("render ") + c.plugin + inputs + " --out-dir '" + Path("many") + "' " +
                                   c.params);
        ASSERT_EQ(many.status, 0) << c.plugin << " " << c.params << "\n" << many.err;
        for (const auto &[in, out] : names) {
            // The shared run is made without --quiet, so it reports each file it wrote on standard
            // error.
            EXPECT_NE(many.err.find("wrote " + Path("many/" + out)), std::string::npos) << many.err;
            ASSERT_EQ(Kestil(std::string("render ") + c.plugin + " '" + Path("in/" + in) + "' '" + Path("one/" + out) +
                             "' --quiet " + c.params)
                          .status,
                      0);
            // A missing file reads as empty, so its absence is caught here and not as a puzzling
            // difference below.
            ASSERT_TRUE(Exists("many/" + out)) << c.plugin << ": " << out;
            EXPECT_EQ(ReadFile("many/" + out), ReadFile("one/" + out)) << c.plugin << " " << c.params << ": " << out;
        }
        std::vector<std::string> present;
        for (const auto &entry : std::filesystem::directory_iterator(Path("many")))
            present.push_back(entry.path().filename().string());
        // The names were checked one by one above; the count shows that there is nothing beyond
        // them.
        EXPECT_EQ(present.size(), names.size()) << c.plugin;
    }
}

TEST_F(KestilRender, OutDirChecksEveryInputBeforeWritingAny)
{
    mkdir(Path("out").c_str(), 0755);
    mkdir(Path("sub").c_str(), 0755);
    WritePng(Path("a.png"), BuiltInPicture(30, 20));
    // The same file name in another folder: both inputs would end up as out/a.png.
    WritePng(Path("sub/a.png"), BuiltInPicture(20, 10));
    WriteFile("notes.txt", "not a picture");
    WriteFile("file", "x");
    const std::string a = ReadFile("a.png");
    // The option carries its leading space, so it can follow any word directly.
    const std::string A = "'" + Path("a.png") + "'", out = " --out-dir '" + Path("out") + "'";
    // In the cases about a bad second input, a good picture comes first, so out stays empty only
    // if all inputs are looked at before the first is written. Path("") is the test folder itself,
    // where the output a.png would fall on the input a.png.
    const struct {
        std::string words;
        std::string says;
    } cases[] = {
        {"render bodrin " + A + " '" + Path("missing.png") + "'" + out, "missing.png: cannot read"},
        {"render bodrin " + A + " '" + Path("notes.txt") + "'" + out, "notes.txt: is not a picture kestil reads"},
        {"render bodrin " + A + " '" + Path("sub") + "'" + out, "sub: is a folder"},
        {"render bodrin " + A + " '" + Path("sub/a.png") + "'" + out, "both would be written to " + Path("out/a.png")},
        {"render bodrin " + A + " --out-dir '" + Path("nofolder") + "'", "--out-dir " + Path("nofolder")},
        {"render bodrin " + A + " --out-dir '" + Path("file") + "'", "is not a folder"},
        {"render bodrin " + A + " --out-dir '" + Path("") + "'", "is the input picture"},
        {"render bodrin" + out, "one or more input pictures"},
        {"render bodrin " + A + out + " --builtin", "--builtin and --size"},
        {"render bodrin " + A + out + " --size 8x8", "--builtin and --size"},
        {"render bodrin " + A + out + " --frames 3", "clip options"},
        {"render bodrin " + A + out + " --params 1,2,3", "6 parameter bytes, 3 given"},
        {"render nosuchlens " + A + out, "nosuchlens"},
    };
    for (const auto &c : cases) {
        const CliRun r = Kestil(c.words);
        EXPECT_NE(r.status, 0) << c.words;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.words << "\n" << r.err;
        // Checked after each case, so the command that wrote something is the one reported.
        EXPECT_TRUE(std::filesystem::is_empty(Path("out"))) << c.words;
        EXPECT_EQ(ReadFile("a.png"), a) << c.words;
    }
    ExpectOnly({"out", "sub", "a.png", "notes.txt", "file"});
}

TEST_F(KestilRender, OutDirStopsAtAPictureDamagedInside)
{
    // It begins as a PNG does, so only reading it shows the damage: the pictures before it are
    // written, it and those after are not.
    mkdir(Path("out").c_str(), 0755);
    WritePng(Path("a.png"), BuiltInPicture(30, 20));
    WritePng(Path("c.png"), BuiltInPicture(30, 20));
    const std::string whole = ReadFile("a.png");
    // Half of a good picture keeps the PNG signature and passes the look at the inputs beforehand,
    // unlike notes.txt in the test above.
    WriteFile("b.png", whole.substr(0, whole.size() / 2));
    // The order matters: a good picture before the damaged one and another after it, to show where
    // the work stops.
    const CliRun r = Kestil("render bodrin '" + Path("a.png") + "' '" + Path("b.png") + "' '" + Path("c.png") +
                            "' --out-dir '" + Path("out") + "' --quiet");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("b.png"), std::string::npos) << r.err;
    EXPECT_TRUE(Exists("out/a.png"));
    EXPECT_FALSE(Exists("out/b.png"));
    EXPECT_FALSE(Exists("out/c.png"));
}

// ---- BMP, TIFF and WebP through the FFmpeg libraries ----

TEST_F(KestilRender, BmpTiffAndWebpRenderAsThePngOfTheirPixels)
{
    // ffmpeg makes each file from a PNG, without loss; the render must be that of the PNG.
    Picture opaque = BuiltInPicture(64, 48), clear = BuiltInPicture(64, 48);
    opaque.hasAlpha = false;
    clear.hasAlpha = true;
    // No pixel wholly clear: lossless WebP keeps no colour under those.
    for (size_t i = 0; i < clear.pixels.size(); ++i)
        clear.pixels[i] = (clear.pixels[i] & 0x00FFFFFFu) | static_cast<uint32_t>(1 + (i * 5) % 255) << 24;
    WritePng(Path("opaque.png"), opaque);
    WritePng(Path("clear.png"), clear);
    const struct {
        const char *from;
        const char *name;  // the file's name says nothing of its format for some
        const char *ffmpeg;
    } cases[] = {
        {"opaque", "o.bmp", "-f image2 -c:v bmp"},
        {"opaque", "o.tiff", "-f image2 -c:v tiff"},
        {"opaque", "o.webp", "-f webp -lossless 1"},
        {"clear", "c.bmp", "-f image2 -c:v bmp -pix_fmt bgra"},
        {"clear", "c.tif", "-f image2 -c:v tiff -pix_fmt rgba"},
        {"clear", "c.webp", "-f webp -lossless 1"},
        {"opaque", "bmp-named.png", "-f image2 -c:v bmp"},
        {"opaque", "tiff-named.jpg", "-f image2 -c:v tiff"},
        {"clear", "webp-named", "-f webp -lossless 1"},
    };
    // Needs an ffmpeg on the PATH. The last three cases carry a misleading name or none, so they
    // pass only if the format is told from the content.
    for (const auto &c : cases) {
        const std::string made = "ffmpeg -nostdin -v error -y -i '" + Path(std::string(c.from) + ".png") + "' " +
                                 c.ffmpeg + " -frames:v 1 -update 1 '" + Path(c.name) + "' 2>&1";
        ASSERT_EQ(std::system(made.c_str()), 0) << made;
        ASSERT_TRUE(Exists(c.name)) << made;
        for (const char *plugin : {"bodrin", "emboss"}) {
            const std::string ref = std::string("ref-") + plugin + "-" + c.from + ".png";
            // The reference is rendered once for each plug-in and source picture, then shared by
            // the files made from that source: four references serve eighteen renders.
            if (!Exists(ref)) {
                ASSERT_EQ(Kestil(std::string("render ") + plugin + " '" + Path(std::string(c.from) + ".png") + "' '" +
                                 Path(ref) + "' --quiet")
                              .status,
                          0);
            }
            const CliRun r = Kestil(std::string("render ") + plugin + " '" + Path(c.name) + "' '" + Path("out.png") +
                                    "' --quiet");
            ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
            // With --quiet a good render says nothing, so a warning from a decoding library would
            // fail here.
            EXPECT_TRUE(r.err.empty()) << c.name << "\n" << r.err;
            // Compared inside EXPECT_TRUE, so a failure prints the sentence below and not the
            // bytes of two pictures.
            EXPECT_TRUE(ReadFile("out.png") == ReadFile(ref))
                << plugin << ": " << c.name << " renders otherwise than " << c.from << ".png";
        }
    }
}

// Pictures stored as YCbCr, at widths that are not whole runs of 16 pixels: a picture of one
// colour, under a lens too small to reach them, stays one colour to its last column (their last
// pixels once came out black).
TEST_F(KestilRender, YcbcrPicturesOfAnyWidthKeepTheirLastColumns)
{
    // The widths leave a remainder past a multiple of 16: 18 is 16 + 2, 34 is 32 + 2 and 41 is 32
    // + 9, which is also odd, so the halved colour planes do not divide evenly.
    for (const char *pixFmt : {"yuv420p", "yuv422p"})
        for (const char *size : {"18x18", "34x6", "41x18"}) {
            const std::string made = std::string("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x3070b0:s=") + size +
                                     " -frames:v 1 -update 1 -c:v tiff -pix_fmt " + pixFmt + " '" + Path("p.tif") +
                                     "' 2>&1";
            ASSERT_EQ(std::system(made.c_str()), 0) << made;
            const CliRun r = Kestil("render bodrin '" + Path("p.tif") + "' '" + Path("out.png") +
                                    "' --set 'By X=0,Size=10' --quiet");
            ASSERT_EQ(r.status, 0) << r.err;
            const Picture out = ReadPng(Path("out.png"));
            ASSERT_FALSE(out.pixels.empty());
            // Compares with the first pixel and not with 0x3070b0, because the way through YCbCr
            // may round the colour; what matters is that it is the same everywhere.
            const auto odd = std::find_if(out.pixels.begin(), out.pixels.end(),
                                          [&](uint32_t p) { return p != out.pixels[0]; });
            // The streamed text is evaluated only when the check fails, and then odd points at a
            // real pixel, so the end is never read.
            EXPECT_EQ(odd, out.pixels.end()) << pixFmt << " " << size << ": pixel " << (odd - out.pixels.begin())
                                             << " is " << std::hex << *odd << ", not " << out.pixels[0];
        }
}

TEST_F(KestilRender, DamagedBmpTiffAndWebpGetOneMessageAndNoOutput)
{
    WritePng(Path("p.png"), BuiltInPicture(64, 48));
    for (const char *made : {"-f image2 -c:v bmp -update 1 'x.bmp'", "-f image2 -c:v tiff -update 1 'x.tif'",
                             "-f webp -lossless 1 'x.webp'"}) {
        const std::string words = "ffmpeg -nostdin -v error -y -i '" + Path("p.png") + "' -frames:v 1 " + made;
        // The commands name their outputs without a folder, so they are run from inside the test
        // folder.
        ASSERT_EQ(std::system(("cd '" + dir_ + "' && " + words).c_str()), 0) << words;
    }
    const struct {
        const char *from;
        size_t keep;  // bytes kept of it
        const char *says;
    } cases[] = {
        {"x.bmp", 300, "not a readable BMP picture"},
        {"x.tif", 200, "not a readable TIFF picture"},
        {"x.webp", 100, "not a readable WebP picture"},
    };
    for (const auto &c : cases) {
        // The name "cut" has no extension and is used again for each case: the format in the
        // message can come only from the bytes that were kept.
        WriteFile("cut", ReadFile(c.from).substr(0, c.keep));
        const CliRun r = Kestil("render bodrin '" + Path("cut") + "' '" + Path("out.png") + "'");
        EXPECT_EQ(r.status, 1) << c.from;
        // The whole of standard error is compared, so a line printed by the decoding library
        // itself would fail too. The part in brackets is FFmpeg's own text for invalid data.
        EXPECT_EQ(r.err, "kestil: " + Path("cut") + ": " + c.says + " (Invalid data found when processing input)\n")
            << c.from;
        EXPECT_FALSE(Exists("out.png")) << c.from;
    }
}

// What a command prints must reach standard output; a write error there is a failure.
TEST_F(KestilRender, WriteErrorsOnStandardOutputFail)
{
    for (const std::string &words :
         {std::string("info bodrin"), std::string("list"), std::string("render --help"), std::string("--version")}) {
        // Writing to /dev/full fails with "No space left on device". As output is buffered, the
        // error may appear only when it is flushed, so a command has to check that before it
        // exits.
        const CliRun r = Kestil(words + " >/dev/full");
        EXPECT_EQ(r.status, 1) << words;
        EXPECT_NE(r.err.find("cannot write to standard output: No space left on device"), std::string::npos)
            << words << "\n"
            << r.err;
    }
    // The same command with a working destination succeeds, so the failures above come from the
    // write and not from the redirection.
    EXPECT_EQ(Kestil("info bodrin >/dev/null").status, 0);
}

// Leading zeros in --size count for nothing.
TEST_F(KestilRender, SizeWithLeadingZeros)
{
    // Reads as 40 x 30; a leading zero does not make the number octal.
    const CliRun r = Kestil("render bodrin '" + Path("z.png") + "' --size 00040x0030 --quiet");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Exists("z.png"));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Memory that runs out while a picture renders (an address-space limit that holds the built-in
// picture of 16384 x 4096 but not its result) is said with the picture and its size, and
// nothing is written. The sanitizer builds reserve far more address space than the limit.
TEST_F(KestilRender, MemoryRunningOutIsSaidWithThePictureAndItsSize)
{
    // The limit is in units of 1024 bytes. 16384 x 4096 is 67108864 pixels, exactly the most
    // allowed, so the size is accepted. At 4 bytes each that is 262144 units a picture; two take
    // 524288 and leave 25712 for the program and its libraries, which is too little. The limit is
    // set in the shell that exec turns into kestil, so the test program keeps its own.
    const CliRun r = RunShell("ulimit -v 550000; exec " + std::string(KESTIL_BIN_DIR) +
                                  "/kestil render emboss --builtin '" + Path("big.png") + "' --size 16384x4096",
                              dir_, false);
    EXPECT_EQ(r.status, 1);
    // The exact text: one line, in kestil's own words, rather than an uncaught exception ending
    // the program.
    EXPECT_EQ(r.err, "kestil: the built-in picture: memory ran out rendering its picture of 16384 x 4096 pixels\n");
    EXPECT_FALSE(Exists("big.png"));
}
#endif

}  // namespace
