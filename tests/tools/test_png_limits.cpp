// Reading PNG files that claim more than they hold, or hold more than a picture needs, or
// lose their end: refused with a message, in memory in proportion to the picture limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "host/kestil/pictures/picture.h"
#include "host/kestil/pictures/png.h"
#include "tests/tools/pngcraft.h"
#include "host/kestil/common/toolerror.h"

namespace {

using namespace pngcraft;

// Filled in by ReadInChild. If the pipe cannot be made the defaults come back, read false and
// message empty, which fails both kinds of case: one wants read true, the other a message that
// begins with the path.
struct Reading {
    bool read = false;    // ReadPng gave a picture
    std::string message;  // or the ToolError's message
    uint32_t firstPixel = 0;
    long peakKb = 0;  // the reading process's largest resident size
};

// Reads `path` in a child process, so that its peak memory is its own.
Reading ReadInChild(const std::string &path)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        // The report is one digit and then text: '1' and the first pixel in decimal, or '0' and
        // the message. Pixel 0xFF102030 travels as "14279246896".
        std::string report;
        try {
            const Picture p = ReadPng(path);
            report = "1" + std::to_string(p.pixels.empty() ? 0 : p.pixels[0]);
        } catch (const ToolError &e) {
            report = std::string("0") + e.what();
        } catch (const std::exception &e) {
            report = std::string("0unexpected: ") + e.what();
        }
        (void)!write(pipeFds[1], report.data(), report.size());
        // _exit leaves at once, so the forked copy of the test runner neither goes on with the
        // tests nor runs its exit handlers.
        _exit(0);
    }
    // The read loop ends only when every write end is closed, so the parent has to give up its own
    // copy first.
    close(pipeFds[1]);
    std::string report;
    char buffer[4096];
    // Drained before the wait: a child blocked on a full pipe would never end while its parent
    // waited for it.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 reaps this child and gives its resource use alone; Linux counts ru_maxrss in
    // kilobytes.
    wait4(pid, &status, 0, &usage);
    Reading r;
    r.peakKb = usage.ru_maxrss;
    // A child killed by a signal has written nothing. The message made here lacks the path prefix,
    // so a case that expects a refusal fails as well.
    if (report.empty()) {
        r.message = "the reading process ended without a word (status " + std::to_string(status) + ")";
    } else if (report[0] == '1') {
        r.read = true;
        r.firstPixel = static_cast<uint32_t>(std::stoul(report.substr(1)));
    } else {
        r.message = report.substr(1);
    }
    return r;
}

std::string ZtxtChunk(size_t unpacked)
{
    // The explicit length 9 keeps the two zero bytes, the keyword's terminator and compression
    // method 0; without it the string would stop after "Comment".
    return Chunk("zTXt", std::string("Comment\0\0", 9) + Deflate(std::string(unpacked, 'a')));
}

TEST(PngLimits, ChunksThatClaimOrHoldTooMuchAndDamagedEnds)
{
    const std::string good = Opening() + ImageData() + End();
    std::string manyTexts;
    // 15 << 19 is 7864320 bytes, under the 8388608 limit for one chunk, so only the sum can be
    // refused: eight come to 62914560, nine to 70778880, past 67108864.
    const std::string text = ZtxtChunk(size_t{15} << 19);
    for (int i = 0; i < 200; ++i)  // 200 of 7.5 MB unpacked: libpng alone keeps them all
        manyTexts += text;
    const std::string iend = End();
    std::string badCrc = good;
    // The file's last byte belongs to the IEND checksum, so one flipped bit spoils that and
    // nothing else.
    badCrc.back() ^= 1;
    // An ICC profile opens with its own size, big-endian; this one claims 2147483632 bytes and
    // holds 204.
    const std::string profile = Be32(0x7FFFFFF0) + std::string(200, '\0');

    struct Case {
        const char *what;
        std::string bytes;
        const char *says;  // null: read whole
    };
    // A chunk header is 4 bytes of length and 4 of type: cutting IEND to 6 bytes splits the
    // header, cutting it to 8 leaves the header whole and the checksum missing.
    const Case cases[] = {
        {"a sound file", good, nullptr},
        {"a sound file with a short text and a compressed one",
         Opening() + Chunk("tEXt", std::string("Title\0lens", 10)) + ZtxtChunk(1000) + ImageData() + End(), nullptr},
        {"trailing bytes after IEND", good + "junk", nullptr},
        {"empty compressed chunks",
         Opening() + Chunk("zTXt", "") + Chunk("iTXt", "") + Chunk("iCCP", "") + ImageData() + End(), nullptr},
        {"a colour profile that claims 2 GB",
         Opening() + Chunk("iCCP", std::string("p\0\0", 3) + Deflate(profile)) + ImageData() + End(), nullptr},
        {"a text chunk that claims 2 GB in a 45-byte file",
         Opening() + Be32(0x7FFFFFF0) + "tEXt" + std::string("ab\0c", 4), "past the end of the file"},
        {"a text chunk of 9 MB",
         Opening() + Chunk("tEXt", "big" + std::string(1, '\0') + std::string(9 << 20, 'x')) + ImageData() + End(),
         "over the limit of 8388608"},
        {"compressed texts that unpack to 1.5 GB", Opening() + manyTexts + ImageData() + End(),
         "more than the limit of 67108864"},
        {"no IEND", Opening() + ImageData(), "without an IEND chunk"},
        {"IEND cut short", Opening() + ImageData() + iend.substr(0, 6), "in the middle of a chunk header"},
        {"IEND without its checksum", Opening() + ImageData() + iend.substr(0, 8), "past the end of the file"},
        {"IEND with a bad checksum", badCrc, "its IEND chunk is damaged"},
        {"IEND that holds data", Opening() + ImageData() + Chunk("IEND", "x"), "its IEND chunk is damaged"},
        {"a chunk without a type", Opening() + ImageData() + Be32(0) + "I\x01ND" + Be32(0), "has no chunk type"},
    };
    // mkdtemp writes the folder's name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/kestil-png-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/in.png";
    for (const Case &c : cases) {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the child opens the file; each case replaces the last one's.
        std::ofstream(path, std::ios::binary) << c.bytes;
        const Reading r = ReadInChild(path);
        if (!c.says) {
            EXPECT_TRUE(r.read) << c.what << ": " << r.message;
            EXPECT_EQ(r.firstPixel, 0xFF102030u) << c.what;
        } else {
            EXPECT_FALSE(r.read) << c.what;
            EXPECT_EQ(r.message.rfind(path + ": ", 0), 0u) << c.what << ": " << r.message;
            EXPECT_NE(r.message.find(c.says), std::string::npos) << c.what << ": " << r.message;
        }
        // The picture limit's pixels come to 256 MiB; none of these is near it.
        EXPECT_LT(r.peakKb, 200 * 1024) << c.what;
    }
    // rmdir removes only an empty folder, so the file goes first.
    std::remove(path.c_str());
    rmdir(folder);
}

}  // namespace
