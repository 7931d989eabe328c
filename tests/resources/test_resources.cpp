// Every Linux plug-in carries, in its ELF section, exactly the resources the host would read:
// the four custom resources byte for byte and dialog template 1000 field by field.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/resources/expected_resources.h"
#include "resources/resformat.h"
#include "tests/resources/resource_files.h"
#include "plugin/resources.h"

namespace {

// Splits the build's comma-separated list at each comma and trims nothing, so a space after a
// comma would become part of the next name. An empty list gives an empty set.
std::set<std::string> BuiltPlugins()
{
    std::set<std::string> names;
    std::stringstream list(KESTIL_BUILT_PLUGINS);
    std::string name;
    while (std::getline(list, name, ','))
        names.insert(name);
    return names;
}

std::vector<unsigned char> Bytes(const unsigned char *data, size_t size)
{
    return std::vector<unsigned char>(data, data + size);
}

}  // namespace

namespace expected {
// Stands in the namespace of Plugin because googletest finds PrintTo by argument-dependent lookup;
// elsewhere, a failing parameter would be printed as raw bytes.
void PrintTo(const Plugin &p, std::ostream *out)
{
    *out << p.name;
}
}  // namespace expected

namespace {

class PluginResources : public testing::TestWithParam<expected::Plugin> {
protected:
    void SetUp() override
    {
        const expected::Plugin &p = GetParam();
        // A fatal failure in SetUp keeps the test body from running, so a plug-in missing from the
        // build gives this message instead of a string of later mismatches.
        ASSERT_TRUE(BuiltPlugins().count(p.name))
            << p.name << " is not among the built plug-ins (" << KESTIL_BUILT_PLUGINS << ")";
        ASSERT_TRUE(ReadPluginResources(p.name, file, entries));
    }

    // Parsed entries hold pointers and sizes, not copies, so the bytes are kept in the fixture for
    // as long as the entries.
    std::vector<unsigned char> file;
    std::vector<ResEntry> entries;
};

TEST_P(PluginResources, CarriesExactlyTheFiveResourcesAllInLanguage1049)
{
    std::set<std::string> filed;
    for (const ResEntry &e : entries) {
        EXPECT_EQ(e.language, expected::kLanguage) << DescribeResId(e.type) << " " << DescribeResId(e.name);
        filed.insert(DescribeResId(e.type) + " " + DescribeResId(e.name));
    }
    // The set below folds duplicates together: a second "TEXT" 1000 would leave it at five names,
    // and only this count, then six, would show it.
    EXPECT_EQ(entries.size(), 5u);
    EXPECT_EQ(filed, (std::set<std::string>{"\"TYPE\" 1000", "\"TEXT\" 1000", "\"FLVS\" 1000", "\"FLTD\" 1", "5 1000"}));
}

TEST_P(PluginResources, CustomResourcesHoldTheHostsBytes)
{
    const expected::Plugin &p = GetParam();
    // One buffer serves every expectation: each builder fills it and returns the length, and Bytes
    // copies it out before the next call overwrites it. A layout takes 2 + 4 * paramBytes bytes,
    // so at 64 bytes there is room for paramBytes up to 15 (62 bytes).
    unsigned char buffer[64];
    // A resource that is absent comes back as an empty vector, so its comparison fails and the
    // remaining ones still run.
    auto data = [&](const char *type, uint16_t name) {
        const ResEntry *e = FindResEntry(entries, ResId::Name(type), ResId::Number(name), expected::kLanguage);
        return e ? Bytes(e->data, e->size) : std::vector<unsigned char>{};
    };
    EXPECT_EQ(data("TYPE", 1000), Bytes(buffer, expected::TypeBytes(buffer)));
    EXPECT_EQ(data("TEXT", 1000), Bytes(buffer, expected::TextBytes(p, buffer)));
    EXPECT_EQ(data("FLVS", 1000), Bytes(buffer, expected::VersionBytes(buffer)));
    EXPECT_EQ(data("FLTD", 1), Bytes(buffer, expected::LayoutBytes(p, buffer)));
    EXPECT_EQ(data("FLTD", 1).size(), 2 + 4 * p.paramBytes);
}

TEST_P(PluginResources, DialogTemplateMatchesItsTable)
{
    const expected::Plugin &p = GetParam();
    const ResEntry *e = FindResEntry(entries, ResId::Number(kResTypeDialog), ResId::Number(expected::kDialogId),
                                     expected::kLanguage);
    ASSERT_NE(e, nullptr);
    DialogTemplate d;
    std::string error;
    ASSERT_TRUE(ParseDialogTemplate(e->data, e->size, d, error)) << error;
    EXPECT_EQ(d.style, expected::kDialogStyle);
    EXPECT_EQ(d.exStyle, 0u);
    EXPECT_EQ(d.x, expected::kDialogX);
    EXPECT_EQ(d.y, expected::kDialogY);
    EXPECT_EQ(d.cx, p.cx);
    EXPECT_EQ(d.cy, p.cy);
    // In a dialog template a zero word means no menu, and likewise the default dialog class; both
    // are expected here as the number 0.
    EXPECT_TRUE(d.menu.isNumber && d.menu.number == 0) << "menu " << DescribeResId(d.menu);
    EXPECT_TRUE(d.windowClass.isNumber && d.windowClass.number == 0) << "class " << DescribeResId(d.windowClass);
    EXPECT_EQ(d.caption, p.caption);
    EXPECT_TRUE(d.hasFont);
    EXPECT_EQ(d.pointSize, expected::kFontPoints);
    EXPECT_EQ(d.typeface, expected::kFontName);
    // Must be fatal, since the loop indexes d.controls by the table's count.
    ASSERT_EQ(d.controls.size(), p.controlCount);
    for (size_t i = 0; i < p.controlCount; ++i) {
        const expected::Control &want = p.controls[i];
        const DialogControl &got = d.controls[i];
        SCOPED_TRACE(testing::Message() << "control " << i + 1 << " (ID " << want.id << ")");
        EXPECT_EQ(got.id, want.id);
        // Buttons and static texts are stored by predefined class number, while the trackbar is a
        // common control without one and is stored by name.
        switch (want.windowClass) {
        case expected::Button:
            EXPECT_TRUE(got.windowClass.isNumber && got.windowClass.number == expected::kButtonOrdinal)
                << DescribeResId(got.windowClass);
            break;
        case expected::Static:
            EXPECT_TRUE(got.windowClass.isNumber && got.windowClass.number == expected::kStaticOrdinal)
                << DescribeResId(got.windowClass);
            break;
        case expected::Trackbar:
            ASSERT_FALSE(got.windowClass.isNumber);
            EXPECT_EQ(got.windowClass.name, expected::kTrackbarClass);  // exactly, in lower case
            break;
        }
        ASSERT_FALSE(got.text.isNumber);
        EXPECT_EQ(got.text.name, want.text);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.cx, want.cx);
        EXPECT_EQ(got.cy, want.cy);
        EXPECT_EQ(got.style, want.style) << std::hex << got.style;
        EXPECT_EQ(got.exStyle, 0u);
        EXPECT_TRUE(got.creationData.empty());
    }
}

// The name becomes part of the test's name, so each must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(AllPlugins, PluginResources, testing::ValuesIn(expected::kPlugins),
                         [](const testing::TestParamInfo<expected::Plugin> &info) {
                             return std::string(info.param.name);
                         });

// The reverse of the check in SetUp: that one finds table rows without a built plug-in, this one
// built plug-ins that no row would test.
TEST(PluginResources, EveryBuiltPluginHasItsTableRow)
{
    for (const std::string &name : BuiltPlugins()) {
        bool listed = false;
        for (const expected::Plugin &p : expected::kPlugins)
            listed = listed || name == p.name;
        EXPECT_TRUE(listed) << name;
    }
}

#ifdef KESTIL_EMBEDDED_RES
// The labels that plug-in code reads enclose exactly the compiled .res file.
TEST(EmbeddedResources, ReachTheCompiledResourcesInMemory)
{
    EmbeddedBytes bytes = EmbeddedResources();
    ASSERT_NE(bytes.data, nullptr);
    EXPECT_EQ(Bytes(bytes.data, bytes.size), ReadWholeFile(KESTIL_EMBEDDED_RES));
    // Entries in a .res file are aligned to four bytes counted from its start, so they are aligned
    // in memory only if the start is too.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes.data) % 4, 0u);
}
#endif

}  // namespace
