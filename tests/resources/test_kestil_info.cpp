// kestil info and kestil list as a person runs them: what the host would list for each
// plug-in, from Linux and Windows libraries alike, and one clear message for anything else.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/resources/crafted_pe.h"
#include "tests/resources/expected_resources.h"
#include "resources/resformat.h"
#include "tests/resources/resource_files.h"
#include "tests/support/shellrun.h"

namespace {

using CliResult = ShellResult;

// Runs the built kestil program through the shell and checks its exit status, output and error
// text, with dir_ as the place for files a test makes up.
class KestilInfo : public FolderTest {
protected:
    KestilInfo() : FolderTest("kestil-info") {}

    // The words are pasted into a shell command as they stand, so a test that passes a path puts
    // it in single quotes itself; otherwise a space would split it into two arguments.
    CliResult Kestil(const std::string &words) const
    {
        return RunShell(std::string(KESTIL_BIN_DIR) + "/kestil " + words, dir_);
    }

    void Write(const std::string &name, const std::vector<unsigned char> &bytes) const
    {
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before a test starts kestil on it.
        std::ofstream(dir_ + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

std::string Plugin(const std::string &name)
{
    return std::string(KESTIL_BIN_DIR) + "/" + name + ".prm";
}

// What info prints after its file and format lines.
std::string ListedLines(const expected::Plugin &p)
{
    std::ostringstream s;
    s << "type: VFlt\nname: " << p.displayName << "\nversion: 2\nparameters: " << p.paramBytes << "\n";
    for (size_t i = 0; i < p.paramBytes; ++i) {
        // The same rule as in expected::LayoutBytes, read as two little-endian words: 04 00 00 00
        // prints as "4 0" and the method's 00 00 01 00 as "0 1". For emboss, parameters 0 to 2
        // show "4 0" and parameter 3 shows "0 1".
        const bool method = p.methodEntry && i + 1 == p.paramBytes;
        s << "parameter " << i << ": " << (method ? "0 1" : "4 0") << "\n";
    }
    return s.str();
}

// The match is exact, case included. The result points into the constant table and is null for an
// unknown name, so check it before use when the name may lack a row.
const expected::Plugin *Row(const std::string &name)
{
    for (const expected::Plugin &p : expected::kPlugins) {
        if (name == p.name)
            return &p;
    }
    return nullptr;
}

// The build passes its plug-ins as one comma-separated string. Spaces would stay part of a name,
// and an empty string gives an empty list.
std::vector<std::string> Built()
{
    std::vector<std::string> names;
    std::stringstream list(KESTIL_BUILT_PLUGINS);
    std::string name;
    while (std::getline(list, name, ','))
        names.push_back(name);
    return names;
}

// Our own plug-ins show each byte as the dialog does, with the "FLTD" entry after it: the
// lines up to each "(FLTD", with those entries, are what the host lists.
std::string WithoutLabels(const std::string &out)
{
    std::istringstream in(out);
    std::string line, kept;
    while (std::getline(in, line)) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test
        // for the four-space indent.
        if (line.rfind("    ", 0) == 0)
            continue;  // what the byte above does
        const size_t fltd = line.find("(FLTD ");
        // Keeps the text up to the first ": " and then what stands inside the brackets. "(FLTD 4
        // 0)" is 10 characters: skipping the 6 of "(FLTD " and dropping the final bracket leaves
        // 10 - 7 = 3, so the line becomes "parameter 0: 4 0". A line without an entry in brackets
        // passes unchanged.
        if (line.rfind("parameter ", 0) == 0 && line.find(": ") != std::string::npos && fltd != std::string::npos)
            line = line.substr(0, line.find(": ") + 2) + line.substr(fltd + 6, line.size() - fltd - 7);
        kept += line + "\n";
    }
    return kept;
}

TEST_F(KestilInfo, ListsWhatTheHostWouldForEachLinuxPlugin)
{
    for (const std::string &name : Built()) {
        const expected::Plugin *p = Row(name);
        // An assertion, because p is dereferenced below. A plug-in added to the build needs its
        // row in kPlugins first.
        ASSERT_NE(p, nullptr) << name;
        const CliResult r = Kestil("info " + name);
        ASSERT_EQ(r.status, 0) << r.err;
        // The bare name must resolve to the file in the bin folder, since the whole output is
        // compared, path line included.
        EXPECT_EQ(WithoutLabels(r.out), "file: " + Plugin(name) + "\nformat: Linux plug-in\n" + ListedLines(*p));
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(KestilInfo, OurPluginsNameEachByteWithItsRangeAndDefaults)
{
    // Each text is searched for as one block, so consecutive lines must appear in this order with
    // nothing between them. For vantrel and sperrow only the last parameter is listed.
    const struct {
        const char *plugin;
        const char *lines;
    } cases[] = {
        {"bodrin", "parameter 0: \"By X\" 0-255, effect default 127, dialog default 127 (FLTD 4 0)\n"
                   "parameter 1: \"By Y\" 0-255, effect default 127, dialog default 127 (FLTD 4 0)\n"
                   "parameter 2: \"Size\" 10-255, effect default 100, dialog default 100 (FLTD 4 0)\n"
                   "parameter 3: \"Dioptry\" 0-255, effect default 200, dialog default 200 (FLTD 4 0)\n"
                   "parameter 4: \"Proportion\" 0-255, effect default 127, dialog default 127 (FLTD 4 0)\n"
                   "parameter 5: \"Curvatura\" 0-255, effect default 10, dialog default 10 (FLTD 4 0)\n"},
        {"vantrel", "parameter 6: \"Cubatura\" 0-255, effect default 100, dialog default 100 (FLTD 4 0)\n"},
        {"sperrow", "parameter 5: \"Height\" 0-255, effect default 100, dialog default 100 (FLTD 4 0)\n"},
        {"emboss", "parameter 0: \"Light\" 0-255, effect default 200, dialog default 200 (FLTD 4 0)\n"
                   "parameter 1: \"Ambient\" 0-255, effect default 50, dialog default 50 (FLTD 4 0)\n"
                   "parameter 2: \"Sensitivy\" 0-255, effect default 127, dialog default 127 (FLTD 4 0)\n"
                   "parameter 3: \"Method\" Emboss=0 RayBall=1 Bump=2, effect default 0 (Emboss), dialog default 0 (Emboss) "
                   "(FLTD 0 1)\n"},
    };
    for (const auto &c : cases) {
        const CliResult r = Kestil(std::string("info ") + c.plugin);
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream in(r.out);
        std::string line, labels;
        // The indented explanations are taken out first, because they stand between the parameter
        // lines and would break up the block.
        while (std::getline(in, line))
            if (line.rfind("    ", 0) != 0)
                labels += line + "\n";
        EXPECT_NE(labels.find(c.lines), std::string::npos) << c.plugin << ":\n" << r.out;
    }
}

TEST_F(KestilInfo, UnderEachByteSaysWhatItDoesAndItsUnit)
{
    const struct {
        const char *plugin, *label, *says;
    } cases[] = {
        {"hovane", "\"Size\"", "1/127 of the frame width"},
        {"vantrel", "\"Size\"", "1/255 of the frame width"},
        {"bodrin", "\"By Y\"", "0 the top edge, 255 the bottom row"},
        {"sperrow", "\"Height\"", "length of the point above the centre"},
        {"thessal", "\"Dioptry\"", "0 twofold, 254 none"},
        {"emboss", "\"Method\"", "RayBall each colour lit on its own"},
    };
    for (const auto &c : cases) {
        const CliResult r = Kestil(std::string("info ") + c.plugin);
        ASSERT_EQ(r.status, 0) << r.err;
        // The colon before the quoted label and the space after it tie the match to the
        // parameter's own line, as in ": \"Size\" 10-255", and not to a mention of the word
        // elsewhere.
        const size_t at = r.out.find(std::string(": ") + c.label + " ");
        ASSERT_NE(at, std::string::npos) << r.out;
        // The explanation is the line right after the parameter's. If no newline followed, npos +
        // 1 would wrap to 0 and the first line of the output would be taken, which the indent
        // check then rejects.
        const size_t next = r.out.find('\n', at) + 1;
        const std::string under = r.out.substr(next, r.out.find('\n', next) - next);
        EXPECT_EQ(under.rfind("    ", 0), 0u) << under;
        EXPECT_NE(under.find(c.says), std::string::npos) << c.plugin << " " << c.label << ": " << under;
        EXPECT_NE(under.find("; unit: "), std::string::npos) << under;
    }
}

#ifdef KESTIL_SAMPLE_DLL
TEST_F(KestilInfo, ReadsAWindowsLibraryFromItsResourceDirectory)
{
    const expected::Plugin *p = Row(KESTIL_SAMPLE_PLUGIN);
    ASSERT_NE(p, nullptr);
    const CliResult r = Kestil(std::string("info '") + KESTIL_SAMPLE_DLL + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared without WithoutLabels: for a Windows library the bare entries are expected, with no
    // labels or explanations.
    EXPECT_EQ(r.out, std::string("file: ") + KESTIL_SAMPLE_DLL + "\nformat: Windows plug-in\n" + ListedLines(*p));
}
#endif

// The file offset of the data of resource type/name inside a Linux plug-in.
size_t DataOffset(const std::vector<unsigned char> &file, const char *type, uint16_t name)
{
    const unsigned char *data = nullptr;
    size_t size = 0;
    bool found = false;
    std::string error;
    std::vector<ResEntry> entries;
    // The order matters: found is set by ReadElfSection, and data and size are of use to
    // ParseResFile only once the section is found.
    if (!ReadElfSection(file.data(), file.size(), kResourceSectionName, data, size, found, error) || !found ||
        !ParseResFile(data, size, entries, error))
        return 0;
    const ResEntry *e = FindResEntry(entries, ResId::Name(type), ResId::Number(name), 1049);
    // The entry points into the file's own bytes, so the difference is a file offset, which holds
    // for any copy of the file too. 0 can mean failure because an ELF file starts with its header,
    // never with resource data.
    return e ? static_cast<size_t>(e->data - file.data()) : 0;
}

TEST_F(KestilInfo, DamagedOrForeignFilesGetOneMessageNamingThem)
{
    const std::vector<unsigned char> good = ReadWholeFile(Plugin(KESTIL_SAMPLE_PLUGIN));
    const size_t text = DataOffset(good, "TEXT", 1000);
    const size_t type = DataOffset(good, "TYPE", 1000);
    ASSERT_GT(text, 0u);
    ASSERT_GT(type, 0u);

    std::vector<unsigned char> unterminated = good;  // the name's last byte where its zero was
    // Two zero bytes, the name and its closing zero make 3 + length, so textSize - 1 is the index
    // of that closing zero.
    const size_t textSize = 3 + std::string(Row(KESTIL_SAMPLE_PLUGIN)->displayName).size();
    unterminated[text + textSize - 1] = 'X';
    std::vector<unsigned char> renamed = good;  // the type name "TYPE" is stored just before its data
    bool patched = false;
    // Searches backwards from the data, so the nearest name is the one changed. The letters are
    // two bytes apart because resource names are UTF-16, and changing the E gives "TYPX". Stopping
    // at 8 keeps the unsigned index from wrapping below zero.
    for (size_t at = type; at >= 8 && !patched; --at) {
        if (renamed[at] == 'T' && renamed[at + 2] == 'Y' && renamed[at + 4] == 'P' && renamed[at + 6] == 'E') {
            renamed[at + 6] = 'X';
            patched = true;
        }
    }
    // Without a change the file would still be a good plug-in and the "missing" case would test
    // nothing.
    ASSERT_TRUE(patched);
    std::vector<unsigned char> noZero = good;
    // Makes the first of the two leading zero bytes nonzero and leaves the size as it was, so only
    // the content is wrong.
    noZero[type] = 1;
    // Keeps just the bytes before the TEXT data, so that data and whatever follows it in the file
    // are gone.
    std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<long>(text));

    Write("unterminated.prm", unterminated);
    Write("notype.prm", renamed);
    Write("nozero.prm", noZero);
    Write("cut.prm", cut);
    Write("text.prm", std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o', '\n'});
    // The file is only about 656,000 bytes, but each of its 65535 entries names a string of 196605
    // bytes in UTF-8, nearly 13 billion bytes if every one were copied. The reader has to refuse
    // on the total.
    Write("sharednames.prm", PeWithSharedLongNames(65535));
    ASSERT_EQ(mkdir((dir_ + "/folder.prm").c_str(), 0755), 0);

    struct Case {
        std::string file;
        std::string says;
    };
    const Case cases[] = {
        {dir_ + "/unterminated.prm", "\"TEXT\" 1000 does not end with a zero byte"},
        {dir_ + "/notype.prm", "missing plug-in resource \"TYPE\" 1000"},
        {dir_ + "/nozero.prm", "\"TYPE\" 1000 does not open with a zero word"},
        {dir_ + "/cut.prm", "not a plug-in"},
        {dir_ + "/text.prm", "not a plug-in (neither a Linux nor a Windows library)"},
        {dir_ + "/sharednames.prm", "malformed Windows library: resource directory: its names come to more than"},
        {std::string(KESTIL_BIN_DIR) + "/libhostinfo.so", "no section .kestil_resources"},
        {dir_ + "/absent.prm", "no such plug-in file"},
        {dir_ + "/folder.prm", "not a plug-in (a folder)"},
    };
    for (const Case &c : cases) {
        const CliResult r = Kestil("info '" + c.file + "'");
        EXPECT_EQ(r.status, 1) << c.file;
        EXPECT_EQ(r.out, "") << c.file;
        // The message must open with the program and the path exactly as given, so that a user
        // with many files knows which one failed.
        EXPECT_EQ(r.err.rfind("kestil: " + c.file + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // One newline means one line: a single cause reported once, with no follow-up messages.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Wrong usage, with no file or with two, has its own status 2, apart from the 1 for a file
    // that cannot be read as a plug-in.
    EXPECT_EQ(Kestil("info").status, 2);
    EXPECT_EQ(Kestil("info a b").status, 2);
}

TEST_F(KestilInfo, ListShowsEveryPluginInAFolderAndNamesTheBadOnes)
{
    const std::string sample = KESTIL_SAMPLE_PLUGIN;
    ASSERT_EQ(std::system(("cp '" + Plugin(sample) + "' '" + dir_ + "/" + sample + ".prm'").c_str()), 0);
#ifdef KESTIL_SAMPLE_DLL
    // The capital extension checks that list accepts .PRM as well as .prm.
    ASSERT_EQ(std::system(("cp '" + std::string(KESTIL_SAMPLE_DLL) + "' '" + dir_ + "/WINDOWS.PRM'").c_str()), 0);
#endif
    // Two bytes are enough to be taken for a Windows library but too few for its header, so the
    // file must be named as malformed and not passed over.
    Write("broken.prm", std::vector<unsigned char>{'M', 'Z'});
    // Not a plug-in by its extension: it must appear neither in the list nor among the errors,
    // which the exact output and the single error line below confirm.
    Write("notes.txt", std::vector<unsigned char>{'h', 'i'});
    const std::string name = Row(sample)->displayName;
    const std::string params = std::to_string(Row(sample)->paramBytes);

    const CliResult r = Kestil("list '" + dir_ + "'");
    // One bad file turns the status to 1, yet the good plug-ins are still listed on standard
    // output.
    EXPECT_EQ(r.status, 1);
    std::string want;
#ifdef KESTIL_SAMPLE_DLL
    // The Windows line is expected first, which fits byte order, where capital letters come before
    // small ones.
    want += dir_ + "/WINDOWS.PRM: \"" + name + "\" (VFlt, version 2, " + params + " parameters, Windows)\n";
#endif
    want += dir_ + "/" + sample + ".prm: \"" + name + "\" (VFlt, version 2, " + params + " parameters, Linux)\n";
    EXPECT_EQ(r.out, want);
    EXPECT_NE(r.err.find(dir_ + "/broken.prm: malformed Windows library: not a PE file (cut short in its MZ header"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    // With the broken file gone, the same folder must give status 0, which shows that the text
    // file does not count as a failure.
    std::remove((dir_ + "/broken.prm").c_str());
    EXPECT_EQ(Kestil("list '" + dir_ + "'").status, 0);
    const CliResult missing = Kestil("list '" + dir_ + "/nowhere'");
    EXPECT_NE(missing.status, 0);
    EXPECT_NE(missing.err.find(dir_ + "/nowhere: cannot read the folder"), std::string::npos) << missing.err;
}

TEST_F(KestilInfo, ListWithoutAFolderFindsThePluginsBesideKestil)
{
    const CliResult r = Kestil("list");
    EXPECT_EQ(r.status, 0) << r.err;
    // Row's result is used directly, so every built name needs its row in kPlugins. The order of
    // the listing is not checked here.
    for (const std::string &name : Built())
        EXPECT_NE(r.out.find("/" + name + ".prm: \"" + Row(name)->displayName + "\""), std::string::npos) << r.out;
}

}  // namespace
