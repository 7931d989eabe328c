// Output files are written whole or not at all: a failure anywhere leaves the target as it
// was and no temporary file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/kestil/common/atomicwrite.h"
#include "tests/support/shellrun.h"
#include "host/kestil/common/toolerror.h"

namespace {

// Gives each test a folder to write in. Comparing Files() with an exact list is how the tests
// notice a temporary file left behind.
class AtomicWrite : public FolderTest {
protected:
    AtomicWrite() : FolderTest("kestil-atomic") {}

    // A missing file reads as an empty string, the same as an empty one, so callers compare with
    // text that is not empty.
    std::string Read(const std::string &name) const
    {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Sorted because directory iteration has no fixed order; links are listed under their own
    // names.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The message of the ToolError that writing `path` with `writer` throws, or "" for none.
    static std::string Failure(const std::string &path, const FileWriter &writer)
    {
        // Only ToolError is turned into text. Any other exception passes through and fails the
        // test that called.
        try {
            WriteFileAtomically(path, "the test file", writer);
        } catch (const ToolError &e) {
            return e.what();
        }
        return "";
    }
};

const FileWriter kWritesHello = [](FILE *f, std::string &) { return std::fputs("hello\n", f) >= 0; };

TEST_F(AtomicWrite, WritesTheWholeFileWithTheUsualPermissionsAndNothingElse)
{
    WriteFileAtomically(Path("out.txt"), "the test file", kWritesHello);
    EXPECT_EQ(Read("out.txt"), "hello\n");
    EXPECT_EQ(Files(), std::vector<std::string>{"out.txt"});
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
    // expected mode is 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(Path("out.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    // Over an existing file, the same.
    WriteFileAtomically(Path("out.txt"), "the test file",
                        [](FILE *f, std::string &) { return std::fputs("again", f) >= 0; });
    // The new text is one byte shorter than the old, so an overwrite that did not truncate would
    // read back as "again" with the old newline after it.
    EXPECT_EQ(Read("out.txt"), "again");
    EXPECT_EQ(Files(), std::vector<std::string>{"out.txt"});
}

// A file written over keeps its permissions: a private one is not made readable to all.
TEST_F(AtomicWrite, AFileReplacedKeepsItsPermissions)
{
    // 0600 is narrower than a new file's usual mode, and 0755 has execute bits that 0666 could
    // never give, so neither can come from the default by chance.
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}}) {
        std::ofstream(Path("own.txt")) << "before";
        // Set explicitly because from the second round on the file already exists with the last
        // round's mode, which opening it again does not change.
        ASSERT_EQ(chmod(Path("own.txt").c_str(), mode), 0);
        WriteFileAtomically(Path("own.txt"), "the test file", kWritesHello);
        EXPECT_EQ(Read("own.txt"), "hello\n");
        struct stat st {};
        ASSERT_EQ(stat(Path("own.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, mode);
    }
}

TEST_F(AtomicWrite, FolderThatTakesNoFileLeavesNothing)
{
    std::ofstream(Path("plain"), std::ios::binary) << "a file, not a folder";
    ASSERT_EQ(mkdir(Path("target.txt").c_str(), 0755), 0);
    struct Case {
        const char *what;
        std::string path;
    } cases[] = {
        {"a folder that does not exist", Path("none/out.txt")},
        {"a file in place of the folder", Path("plain/out.txt")},
        {"a folder nobody may write, root included", "/proc/kestil-atomic-test.txt"},
        {"a folder in place of the target", Path("target.txt")},
    };
    for (const Case &c : cases) {
        const std::string message = Failure(c.path, kWritesHello);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; the system's reason after the bracket is left open.
        EXPECT_EQ(message.rfind(c.path + ": cannot write the test file there (", 0), 0u) << c.what << ": " << message;
        // Asks for a regular file rather than for existence, because target.txt does exist, as a
        // folder.
        EXPECT_FALSE(std::filesystem::is_regular_file(c.path)) << c.what;
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"plain", "target.txt"}));
}

TEST_F(AtomicWrite, FailingWriterLeavesTheTargetAsItWasAndNoTemporaryFile)
{
    std::ofstream(Path("out.txt"), std::ios::binary) << "before";
    // A writer that says why it failed, one that leaves the reason to the system, and one
    // that throws: its own exception comes through.
    EXPECT_EQ(Failure(Path("out.txt"),
                      [](FILE *f, std::string &why) {
                          // Some output is already written when the writer fails, so the test also
                          // covers throwing away a partial file.
                          std::fputs("half", f);
                          why = "the encoder gave up";
                          return false;
                      }),
              Path("out.txt") + ": writing the test file failed (the encoder gave up)");
    EXPECT_EQ(Failure(Path("out.txt"), [](FILE *, std::string &) { return false; })
                  .rfind(Path("out.txt") + ": writing the test file failed (", 0),
              0u);
    // Failure() would not catch this exception, hence the direct call. The lambda names its bool
    // result because a body that only throws would be deduced as void.
    EXPECT_THROW(WriteFileAtomically(Path("out.txt"), "the test file",
                                     [](FILE *f, std::string &) -> bool {
                                         std::fputs("half", f);
                                         throw std::runtime_error("writer broke");
                                     }),
                 std::runtime_error);
    // Checked once for all three failures: a change made by any of them would still show here.
    EXPECT_EQ(Read("out.txt"), "before");
    EXPECT_EQ(Files(), std::vector<std::string>{"out.txt"});
}

TEST_F(AtomicWrite, ALinkIsWrittenThroughAndStaysALink)
{
    // A link to a file: the file gets the new bytes, the link still names it.
    {
        std::ofstream(Path("real.txt")) << "old";
    }
    // The link's text is relative, so it is resolved from the link's own folder and not from the
    // working directory of the test.
    ASSERT_EQ(symlink("real.txt", Path("link.txt").c_str()), 0);
    WriteFileAtomically(Path("link.txt"), "the test file", kWritesHello);
    EXPECT_EQ(Read("real.txt"), "hello\n");
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report a regular file even for an
    // intact link.
    ASSERT_EQ(lstat(Path("link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A link that leads nowhere yet: the file it names is made.
    ASSERT_EQ(symlink("new.txt", Path("ahead.txt").c_str()), 0);
    WriteFileAtomically(Path("ahead.txt"), "the test file", kWritesHello);
    EXPECT_EQ(Read("new.txt"), "hello\n");
    EXPECT_EQ(Files(), (std::vector<std::string>{"ahead.txt", "link.txt", "new.txt", "real.txt"}));
}

TEST_F(AtomicWrite, ASignalDuringTheWriteRemovesTheTemporaryFile)
{
    // In a child, a write that is interrupted half way: it ends with 128 + the signal, and
    // neither the target nor a temporary file is left.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // The signal ends the process that is writing, so each round uses a child and the test
        // itself lives on to look at the folder.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The flush puts the half-written text into the file before the signal is raised, so
            // there is real partial output to remove.
            WriteFileAtomically(Path("out.txt"), "the test file", [signal](FILE *f, std::string &) {
                std::fputs("half", f);
                std::fflush(f);
                raise(signal);
                return true;
            });
            // Reached only if the write returns despite the signal; status 0 then fails the check
            // below. _exit keeps the child from running the test program's exit handlers.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child must exit by itself rather than die of the signal: 130 for SIGINT (2), 143 for
        // SIGTERM (15), 129 for SIGHUP (1).
        ASSERT_TRUE(WIFEXITED(status)) << signal;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_EQ(Files(), std::vector<std::string>{}) << signal;
    }
    // After a write, the signals are as they were.
    WriteFileAtomically(Path("out.txt"), "the test file", kWritesHello);
    // Passing null for the new action only reads the current one. This runs in the parent, after a
    // write that succeeded.
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// A bare name gives "." and a file in the root gives "/", so the result is never an empty string
// for these paths.
TEST(FolderOf, NamesTheFolderThatHoldsAPath)
{
    const std::pair<const char *, const char *> cases[] = {
        {"out.png", "."}, {"/out.png", "/"}, {"a/out.png", "a"}, {"/a/b/out.png", "/a/b"}};
    for (const auto &[path, folder] : cases)
        EXPECT_EQ(FolderOf(path), folder) << path;
}

}  // namespace

TEST(AtomicWriteTarget, DeviceOrPipeInPlaceOfTheTargetIsLeftAlone)
{
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kestil-atomic-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, fifo = dir + "/out.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The pipe has no reader, so simply opening it for writing would block the test; the refusal
    // has to come before that. /dev/full can be opened, but writes to it fail for lack of space.
    for (const std::string &target : {fifo, std::string("/dev/full")}) {
        try {
            WriteFileAtomically(target, "the test file", kWritesHello);
            ADD_FAILURE() << target << " was written";
        } catch (const ToolError &e) {
            EXPECT_EQ(std::string(e.what()),
                      target + ": is not a regular file; kestil writes the test file only to a regular file");
        }
    }
    struct stat st {};
    EXPECT_TRUE(stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    EXPECT_TRUE(stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode));
    // The pipe is the one entry expected, so a temporary file beside it would make the count 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(dir);
}
