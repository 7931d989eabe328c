// kestil setup and parameter files, run as a person runs them, with the headless backend
// playing the person: OK saves, Cancel keeps, and a bad file is reported and left alone.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/shellrun.h"

namespace {

using CliRun = ShellResult;

// The helpers fit together as prepare, run, check: Write puts a parameter file in the folder,
// Kestil runs one command there, and Read and Files show what it left. Tests compare Files with an
// exact list, so a stray picture or leftover file fails them as surely as a wrong byte does.
class KestilSetup : public FolderTest {
protected:
    KestilSetup() : FolderTest("kestil-setup") {}

    // kestil WORDS with the headless backend acting out `script`.
    CliRun Kestil(const std::string &words, const std::string &script = "") const
    {
        // The script stands between single quotes in the shell command, so it must not hold one
        // itself. The words are not quoted: the shell splits them into arguments, which lets one
        // string carry several options.
        return RunShell("KESTIL_WINSYS=scripted KESTIL_WINSYS_SCRIPT='" + script + "' " + std::string(KESTIL_BIN_DIR) +
                            "/kestil " + words,
                        dir_);
    }
    static std::string Read(const std::string &path) { return ReadText(path); }
    void Write(const std::string &name, const std::string &text) const
    {
        // Binary mode keeps the text byte for byte. The temporary stream is closed at the end of
        // this statement, so the file is complete before a command that reads it starts.
        std::ofstream(Path(name), std::ios::binary) << text;
    }
    // Files in the folder other than the captured output: no temporary file may be left.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        // A folder that cannot be opened gives an empty list, not an error.
        if (DIR *d = opendir(dir_.c_str())) {
            while (dirent *e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != ".." && n != "out.txt" && n != "err.txt")
                    names.push_back(n);
            }
            closedir(d);
        }
        // readdir returns names in no set order; sorted, they can be compared with a literal list,
        // which must be in sorted order too.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The same six bytes that setup prints when OK is clicked with nothing moved, so a run that starts
// from this file and one that starts without a file show the same values.
const std::string kBodrinFile = "kestil-params 1\nplugin bodrin\nbytes 127,127,100,200,127,10\n";

TEST_F(KestilSetup, OkSavesTheBlockAndRenderUsesIt)
{
    // Slider 30 sets the third byte and slider 80 the second, so 127,127,100,200,127,10 becomes
    // 127,0,60,200,127,10; click 1 is OK.
    const CliRun r = Kestil("setup bodrin --size 64x48 --params-file " + Path("p.txt"), "drag 30 60; drag 80 0; click 1");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string saved = Read(Path("p.txt"));
    EXPECT_NE(saved.find("kestil-params 1\nplugin bodrin\nbytes 127,0,60,200,127,10\n"), std::string::npos) << saved;

    // A second setup starts from the file.
    ASSERT_EQ(Kestil("setup bodrin --size 64x48 --params-file " + Path("p.txt"), "drag 40 7; click 1").status, 0);
    // Only the fourth byte moves, 200 to 7. The 0 and 60 come from the first run; had setup
    // ignored the file, they would be 127 and 100 again.
    EXPECT_NE(Read(Path("p.txt")).find("bytes 127,0,60,7,127,10\n"), std::string::npos);

    ASSERT_EQ(Kestil("render bodrin " + Path("a.png") + " --params-file " + Path("p.txt")).status, 0);
    ASSERT_EQ(Kestil("render bodrin " + Path("b.png") + " --params 127,0,60,7,127,10").status, 0);
    EXPECT_EQ(Read(Path("a.png")), Read(Path("b.png")));
    EXPECT_EQ(Files(), (std::vector<std::string>{"a.png", "b.png", "p.txt"}));
}

// The bytes setup prints must reach standard output, though the dialog runs in a child that
// ends as soon as it is done: a write error there fails the command.
TEST_F(KestilSetup, AWriteErrorOnStandardOutputFailsIt)
{
    // On Linux every write to /dev/full fails with "No space left on device", the system's text
    // that the expected message ends in.
    const CliRun r = RunShell("KESTIL_WINSYS=scripted KESTIL_WINSYS_SCRIPT='click 1' " + std::string(KESTIL_BIN_DIR) +
                                  "/kestil setup bodrin --size 64x48 >/dev/full",
                              dir_, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kestil: cannot write to standard output: No space left on device"), std::string::npos) << r.err;
    // The same click with a working output prints the bytes, so the failure above comes from the
    // output alone.
    EXPECT_EQ(Kestil("setup bodrin --size 64x48", "click 1").out, "bodrin: 127,127,100,200,127,10\n");
}

TEST_F(KestilSetup, CancelLeavesTheFileAsItWas)
{
    // The whole text is compared afterwards, so a rewrite with equal bytes but without the "#
    // mine" line would be noticed.
    Write("p.txt", "# mine\n" + kBodrinFile);
    for (const char *ending : {"click 2", "escape"}) {
        // The drag gives Cancel a change to discard: without it, a run that wrongly saved could
        // still leave the same bytes.
        const CliRun r = Kestil("setup bodrin --size 64x48 --params-file " + Path("p.txt"),
                                std::string("drag 30 200; ") + ending);
        EXPECT_EQ(r.status, 3) << ending << r.err;
        EXPECT_EQ(Read(Path("p.txt")), "# mine\n" + kBodrinFile) << ending;
    }
    // Without a file, Cancel creates none.
    EXPECT_EQ(Kestil("setup emboss --size 64x48 --params-file " + Path("new.txt"), "click 60; click 2").status, 3);
    EXPECT_EQ(Files(), std::vector<std::string>{"p.txt"});
    // ... and OK does, with the four bytes emboss uses.
    ASSERT_EQ(Kestil("setup emboss --size 64x48 --params-file " + Path("new.txt"), "click 60; click 1").status, 0);
    // The line end straight after the fourth number matters: a fifth byte would make the search
    // fail.
    EXPECT_NE(Read(Path("new.txt")).find("plugin emboss\nbytes 200,50,127,2\n"), std::string::npos);
}

TEST_F(KestilSetup, BadParameterFilesAreReportedAndNeverOverwritten)
{
    const struct {
        const char *what;
        // A std::string because the binary case holds a NUL, where a plain C string would end. Its
        // length of 18 is the 16 characters of the first line, line end included, plus the two
        // bytes after it.
        std::string text;
        const char *message;
    } cases[] = {
        {"not a parameter file", "hello\n", "is not a parameter file"},
        {"empty", "", "is not a parameter file"},
        {"another plug-in", "kestil-params 1\nplugin hovane\nbytes 1,2,3,4,5,6\n", "holds the parameters of hovane"},
        {"too few bytes", "kestil-params 1\nplugin bodrin\nbytes 1,2,3\n", "has 3 parameter bytes; bodrin takes 6"},
        {"too many bytes", "kestil-params 1\nplugin bodrin\nbytes 1,2,3,4,5,6,7\n", "has 7 parameter bytes"},
        {"a byte out of range", "kestil-params 1\nplugin bodrin\nbytes 1,2,300,4,5,6\n", "300 is outside 0 to 255"},
        {"no bytes line", "kestil-params 1\nplugin bodrin\n", "'bytes ...' line is missing"},
        {"something after the bytes", kBodrinFile + "extra 1\n", "nothing may follow"},
        {"another version", "kestil-params 2\nplugin bodrin\nbytes 1,2,3,4,5,6\n", "version '2' is not 1"},
        {"binary", std::string("kestil-params 1\n\0\x01", 18), "binary data"},
    };
    for (const auto &c : cases) {
        Write("p.txt", c.text);
        for (const std::string &words : {std::string("setup bodrin --size 64x48 --params-file "),
                                         "render bodrin " + Path("out.png") + " --params-file "}) {
            // The script clicks OK, so a setup that opened its dialog in spite of the bad file
            // would save over it and fail the comparison below.
            const CliRun r = Kestil(words + Path("p.txt"), "click 1");
            EXPECT_EQ(r.status, 1) << c.what << ": " << words;
            EXPECT_NE(r.err.find(Path("p.txt")), std::string::npos) << c.what << ": " << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": one message, " << r.err;
            EXPECT_EQ(Read(Path("p.txt")), c.text) << c.what;
            // For render this also shows that no out.png was begun before the parameters were
            // refused.
            EXPECT_EQ(Files(), std::vector<std::string>{"p.txt"}) << c.what;
        }
    }
}

TEST_F(KestilSetup, AHugeParameterFileIsRefusedWithoutReadingItWhole)
{
    // A sparse file of 8 GiB: read whole, it would exhaust memory before being refused.
    const std::string path = Path("huge.txt");
    // truncate only sets the length, so the file takes next to no disk space.
    ASSERT_EQ(std::system(("truncate -s 8G '" + path + "'").c_str()), 0);
    const CliRun r = Kestil("render bodrin " + Path("out.png") + " --params-file " + path, "");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(path + ": is not a parameter file (longer than 65536 bytes)"), std::string::npos) << r.err;
    EXPECT_EQ(Files(), std::vector<std::string>{"huge.txt"});
}

TEST_F(KestilSetup, AFileThatCannotBeSavedIsReportedBeforeTheDialogOpens)
{
    // The script cancels: had the dialog opened, the run would end with status 3.
    Write("p.txt", kBodrinFile);
    // The first name lies in a folder that does not exist; the second uses the regular file p.txt
    // as if it were a folder, and that file must come through unchanged.
    for (const char *name : {"no-such-folder/q.txt", "p.txt/q.txt"}) {
        const CliRun r = Kestil("setup bodrin --size 64x48 --params-file " + Path(name), "drag 30 60; click 2");
        EXPECT_EQ(r.status, 1) << name << ": " << r.out << r.err;
        EXPECT_NE(r.err.find(Path(name) + ": cannot write the parameter file there"), std::string::npos)
            << name << ": " << r.err;
        EXPECT_EQ(Read(Path("p.txt")), kBodrinFile) << name;
        EXPECT_EQ(Files(), std::vector<std::string>{"p.txt"}) << name;
    }
}

TEST_F(KestilSetup, NoDisplayAndBadScriptsAreReported)
{
    Write("p.txt", kBodrinFile);
    // Kestil always selects the scripted backend, so this command is built by hand to ask for the
    // FLTK one with DISPLAY removed. Its errors go to err.txt, which Files leaves out.
    const std::string cmd = "env -u DISPLAY KESTIL_WINSYS=fltk " + std::string(KESTIL_BIN_DIR) +
                            "/kestil setup bodrin --size 64x48 --params-file " + Path("p.txt") + " 2>'" +
                            Path("err.txt") + "'";
    const int raw = std::system(cmd.c_str());
    // std::system returns a wait status, not the exit code: an exit with 1 comes back as 256 on
    // Linux, and WEXITSTATUS takes the 1 out.
    EXPECT_EQ(WEXITSTATUS(raw), 1);
    EXPECT_NE(Read(Path("err.txt")).find("could not be opened"), std::string::npos);
    // This drag lacks the position that should follow the slider's number.
    const CliRun r = Kestil("setup bodrin --params-file " + Path("p.txt"), "drag 30");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("KESTIL_WINSYS_SCRIPT"), std::string::npos) << r.err;
    EXPECT_EQ(Read(Path("p.txt")), kBodrinFile);
    EXPECT_EQ(Files(), std::vector<std::string>{"p.txt"});
}

// A step naming a control the dialog lacks is an error naming the step; nothing is saved, and
// the steps after it are not played.
TEST_F(KestilSetup, AScriptStepWithoutItsControlIsAnErrorNamingTheStep)
{
    // Actions are counted from 1. In the second case the drag succeeds before "click 7" fails, so
    // a later "click 1" that was still played would save 50 as the third byte.
    const struct {
        const char *plugin, *script, *says;
    } cases[] = {
        {"bodrin", "drag 99 5; click 1", "action 1 \"drag 99 5\": the dialog has no trackbar 99"},
        {"bodrin", "drag 30 50;click 7;click 1", "action 2 \"click 7\": the dialog has no button 7"},
        {"bodrin", "click 30", "action 1 \"click 30\": the dialog has no button 30 (control 30 is of another kind)"},
        {"emboss", "drag 40 3", "action 1 \"drag 40 3\": the dialog has no trackbar 40 (control 40 is of another kind)"},
    };
    for (const auto &c : cases) {
        // The file must be valid for its plug-in, six bytes or four, or it would be refused before
        // the script mattered. Making one side a std::string compares the text; two C strings
        // would compare addresses.
        const std::string file = std::string("kestil-params 1\nplugin ") + c.plugin + "\nbytes " +
                                 (c.plugin == std::string("bodrin") ? "127,127,100,200,127,10" : "200,50,127,0") + "\n";
        Write("p.txt", file);
        const CliRun r = Kestil(std::string("setup ") + c.plugin + " --size 64x48 --params-file " + Path("p.txt"),
                                c.script);
        EXPECT_EQ(r.status, 1) << c.script;
        EXPECT_NE(r.err.find(std::string("KESTIL_WINSYS_SCRIPT: ") + c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(Read(Path("p.txt")), file) << c.script;
        EXPECT_EQ(Files(), std::vector<std::string>{"p.txt"});
    }
    // Every control found: saved as before.
    std::remove(Path("p.txt").c_str());
    // With the file gone, setup starts from its own values, and only the third byte changes, 100
    // to 50.
    const CliRun r = Kestil("setup bodrin --size 64x48 --params-file " + Path("p.txt"), "drag 30 50;click 1");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(Read(Path("p.txt")).find("bytes 127,127,50,200,127,10"), std::string::npos);
}

}  // namespace
