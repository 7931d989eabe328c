// The resource readers on damaged input: every failure is reported, none reads past the
// bytes it is given (the sanitizer build checks the second half), and a PE library built
// from a plug-in's .res gives back the same entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/resources/crafted_pe.h"
#include "resources/resformat.h"
#include "tests/resources/resource_files.h"

namespace {

std::vector<unsigned char> PluginSection(const std::vector<unsigned char> &file)
{
    const unsigned char *data = nullptr;
    size_t size = 0;
    bool found = false;
    std::string error;
    if (!ReadElfSection(file.data(), file.size(), kResourceSectionName, data, size, found, error) || !found)
        return {};
    return std::vector<unsigned char>(data, data + size);
}

// A built plug-in's file and its compiled resources, read once.
struct Fixture {
    std::vector<unsigned char> elf;
    std::vector<unsigned char> res;
    std::vector<ResEntry> entries;
};

const Fixture &Sample()
{
    static Fixture f = [] {
        Fixture x;
        x.elf = ReadWholeFile(std::string(KESTIL_BIN_DIR) + "/" + KESTIL_SAMPLE_PLUGIN + ".prm");
        x.res = PluginSection(x.elf);
        std::string error;
        ParseResFile(x.res.data(), x.res.size(), x.entries, error);
        return x;
    }();
    return f;
}

const ResEntry &SampleDialog()
{
    const ResEntry *e = FindResEntry(Sample().entries, ResId::Number(kResTypeDialog), ResId::Number(1000), 1049);
    EXPECT_NE(e, nullptr);
    static ResEntry none;
    return e ? *e : none;
}

TEST(ResFile, DamagedFilesAreRefusedWithAReason)
{
    std::vector<unsigned char> good = Sample().res;
    ASSERT_GT(good.size(), 64u);
    struct Case {
        const char *what;
        std::vector<unsigned char> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"no opening entry", std::vector<unsigned char>(good.begin() + 32, good.end())});
    std::vector<unsigned char> oversized = good;
    oversized[32] = 0xFF;  // first real entry's data size
    oversized[35] = 0x7F;
    cases.push_back({"data past the end", oversized});
    std::vector<unsigned char> badHeader = good;
    badHeader[36] = 0xF0;  // header size far beyond the file
    badHeader[37] = 0xFF;
    cases.push_back({"header past the end", badHeader});
    cases.push_back({"cut in a header", std::vector<unsigned char>(good.begin(), good.begin() + 40)});
    for (const Case &c : cases) {
        std::vector<ResEntry> entries;
        std::string error;
        EXPECT_FALSE(ParseResFile(c.bytes.data(), c.bytes.size(), entries, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

TEST(ResFile, EveryCutShortCopyFailsOrReadsFewerEntries)
{
    const std::vector<unsigned char> &good = Sample().res;
    ASSERT_FALSE(Sample().entries.empty());
    const ResEntry &last = Sample().entries.back();
    size_t lastEnd = static_cast<size_t>(last.data + last.size - good.data());
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<unsigned char> cut(good.begin(), good.begin() + n);
        std::vector<ResEntry> entries;
        std::string error;
        bool ok = ParseResFile(cut.data(), cut.size(), entries, error);
        // Only the padding after the last entry may be missing from a file read whole.
        if (ok && n < lastEnd) {
            EXPECT_LT(entries.size(), Sample().entries.size()) << n;
        }
    }
}

TEST(DialogTemplate, EveryCutShortCopyIsRefused)
{
    const ResEntry &d = SampleDialog();
    ASSERT_GT(d.size, 0u);
    DialogTemplate whole;
    std::string error;
    ASSERT_TRUE(ParseDialogTemplate(d.data, d.size, whole, error)) << error;
    for (size_t n = 0; n < d.size; ++n) {
        std::vector<unsigned char> cut(d.data, d.data + n);
        DialogTemplate t;
        bool ok = ParseDialogTemplate(cut.data(), cut.size(), t, error);
        // The last control's trailing zero word may be all that is missing only when the
        // copy still holds every field; anything shorter must fail.
        if (ok)
            EXPECT_EQ(t.controls.size(), whole.controls.size()) << n;
        else
            EXPECT_FALSE(error.empty());
    }
}

TEST(DialogTemplate, ExtendedFormIsNamedAsSuch)
{
    const unsigned char extended[] = {1, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0xC8, 0x80};
    DialogTemplate t;
    std::string error;
    EXPECT_FALSE(ParseDialogTemplate(extended, sizeof extended, t, error));
    EXPECT_NE(error.find("extended"), std::string::npos) << error;
}

TEST(ElfSection, AbsentSectionAndNonElfFiles)
{
    const std::vector<unsigned char> &elf = Sample().elf;
    const unsigned char *data = nullptr;
    size_t size = 0;
    bool found = true;
    std::string error;
    EXPECT_TRUE(ReadElfSection(elf.data(), elf.size(), ".no_such_section", data, size, found, error)) << error;
    EXPECT_FALSE(found);
    const unsigned char text[] = "just some text, not a library";
    EXPECT_FALSE(ReadElfSection(text, sizeof text, kResourceSectionName, data, size, found, error));
    EXPECT_FALSE(error.empty());
}

TEST(ElfSection, CutShortFilesNeverReadPastTheirEnd)
{
    const std::vector<unsigned char> &elf = Sample().elf;
    // Cut at the section table's end and at spots through it: the reader must report or
    // find the section inside the bytes it has.
    for (size_t n = 0; n < elf.size(); n += (n < 128 ? 1 : 97)) {
        std::vector<unsigned char> cut(elf.begin(), elf.begin() + n);
        const unsigned char *data = nullptr;
        size_t size = 0;
        bool found = false;
        std::string error;
        if (ReadElfSection(cut.data(), cut.size(), kResourceSectionName, data, size, found, error) && found) {
            EXPECT_GE(data, cut.data());
            EXPECT_LE(data + size, cut.data() + cut.size());
        }
    }
}

// Entries that all point at one long name: what the reader reads and copies stays in
// proportion to the file, however many entries share the name (the largest here would once
// have asked for some 25 GB).
TEST(PeResources, SharedLongNamesCostNoMoreThanTheFileIsWorth)
{
    for (uint32_t count : {1u, 3u, 600u, 65535u}) {
        const std::vector<unsigned char> pe = PeWithSharedLongNames(count);
        std::vector<ResEntry> entries;
        std::string error;
        const bool read = ReadPeResources(pe.data(), pe.size(), entries, error);
        size_t held = 0;
        for (const ResEntry &e : entries)
            held += e.type.name.size() + e.name.name.size();
        EXPECT_LE(held, pe.size() * 4 + (size_t{1} << 20)) << count << " entries";
        if (count == 1) {
            // One entry under the long name is an ordinary file.
            ASSERT_TRUE(read) << error;
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].name.name.size(), 3u * 65535);
            EXPECT_EQ(entries[0].size, 4u);
        } else if (count >= 600) {
            EXPECT_FALSE(read) << count << " entries";
            EXPECT_NE(error.find("names come to more than"), std::string::npos) << error;
        }
    }
}

#ifdef KESTIL_SAMPLE_DLL
std::vector<unsigned char> SampleDll()
{
    return ReadWholeFile(KESTIL_SAMPLE_DLL);
}

TEST(PeResources, LibraryLinkedFromAResFileGivesBackItsEntries)
{
    std::vector<unsigned char> dll = SampleDll();
    ASSERT_FALSE(dll.empty());
    std::vector<ResEntry> entries;
    std::string error;
    ASSERT_TRUE(ReadPeResources(dll.data(), dll.size(), entries, error)) << error;
    ASSERT_EQ(entries.size(), Sample().entries.size());
    for (const ResEntry &want : Sample().entries) {
        const ResEntry *got = FindResEntry(entries, want.type, want.name, want.language);
        ASSERT_NE(got, nullptr) << DescribeResId(want.type) << " " << DescribeResId(want.name);
        EXPECT_EQ(std::vector<unsigned char>(got->data, got->data + got->size),
                  std::vector<unsigned char>(want.data, want.data + want.size))
            << DescribeResId(want.type) << " " << DescribeResId(want.name);
    }
}

TEST(PeResources, DamagedLibrariesAreRefusedOrReadInsideTheirBytes)
{
    std::vector<unsigned char> dll = SampleDll();
    std::vector<ResEntry> entries;
    std::string error;
    EXPECT_FALSE(ReadPeResources(Sample().elf.data(), Sample().elf.size(), entries, error));
    EXPECT_NE(error.find("not a PE file"), std::string::npos) << error;
    for (size_t n = 0; n < dll.size(); n += (n < 1024 ? 3 : 61)) {
        std::vector<unsigned char> cut(dll.begin(), dll.begin() + n);
        if (ReadPeResources(cut.data(), cut.size(), entries, error)) {
            for (const ResEntry &e : entries) {
                EXPECT_GE(e.data, cut.data());
                EXPECT_LE(e.data + e.size, cut.data() + cut.size());
            }
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}
#endif

}  // namespace
