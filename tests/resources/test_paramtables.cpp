// The engine's parameter tables against what the plug-ins carry: one "FLTD" entry per byte
// used, the display name of "TEXT", and in dialog template 1000 a trackbar for every slider
// byte with its label beside it, and a button for every emboss method. And the tables' own
// values, as the dialogs and the effects have always used them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/effects.h"
#include "resources/resformat.h"
#include "tests/resources/resource_files.h"

namespace {

constexpr uint16_t kLanguage = 1049;

// Each test runs once per effect. SetUp reads that effect's built plug-in and parses dialog
// template 1000, so the test bodies compare the engine's table in effect() with entries and dialog
// already filled.
class ParamTable : public testing::TestWithParam<const EffectTable *> {
protected:
    void SetUp() override
    {
        // The effect's name doubles as the file name of its plug-in. A failed assertion in SetUp
        // keeps the test body from running on empty data.
        ASSERT_TRUE(ReadPluginResources(effect().name, file, entries));
        const ResEntry *e = FindResEntry(entries, ResId::Number(kResTypeDialog), ResId::Number(1000), kLanguage);
        ASSERT_NE(e, nullptr);
        std::string error;
        ASSERT_TRUE(ParseDialogTemplate(e->data, e->size, dialog, error)) << error;
    }
    const EffectTable &effect() const { return *GetParam(); }
    // Null if the plug-in lacks the resource, so callers assert on the result before reading it.
    const ResEntry *Custom(const char *type, uint16_t name) const
    {
        return FindResEntry(entries, ResId::Name(type), ResId::Number(name), kLanguage);
    }
    const DialogControl *Control(uint16_t id) const
    {
        // Returns the first control with the ID, as a pointer into dialog, or null. It is meant
        // for addressed controls; those that share ID -1 are looked for by HasText.
        for (const DialogControl &c : dialog.controls) {
            if (c.id == id)
                return &c;
        }
        return nullptr;
    }
    bool HasText(const std::string &text, uint16_t windowClass) const
    {
        for (const DialogControl &c : dialog.controls) {
            // Class and text can each be a number or a string. Only predefined classes, given by
            // number, are considered, so a trackbar never matches, whatever its text.
            if (c.windowClass.isNumber && c.windowClass.number == windowClass && !c.text.isNumber && c.text.name == text)
                return true;
        }
        return false;
    }

    // The entries point into these bytes, so file must stay alive and unchanged as long as entries
    // is used.
    std::vector<unsigned char> file;
    std::vector<ResEntry> entries;
    DialogTemplate dialog;
};

TEST_P(ParamTable, AgreesWithTheCustomResources)
{
    const ResEntry *layout = Custom("FLTD", 1);
    ASSERT_NE(layout, nullptr);
    // A zero word and then four bytes per parameter: seven bytes used give 2 + 28 = 30.
    EXPECT_EQ(layout->size, 2u + 4u * static_cast<size_t>(effect().bytesUsed));
    const ResEntry *text = Custom("TEXT", 1000);
    ASSERT_NE(text, nullptr);
    ASSERT_GT(text->size, 2u);
    // The name starts after the zero word, and the string ends at the first zero byte from there.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(text->data) + 2), effect().displayName);
    // A block may be larger than what is used: emboss allocates 8 bytes and uses 4.
    EXPECT_GE(effect().bytesAllocated, effect().bytesUsed);
}

TEST_P(ParamTable, EverySliderByteHasItsTrackbarAndLabel)
{
    std::set<int> sliders;
    for (int i = 0; i < effect().bytesUsed; ++i) {
        const ParamInfo &p = effect().params[static_cast<size_t>(i)];
        SCOPED_TRACE(testing::Message() << "byte " << i << " \"" << p.label << "\"");
        EXPECT_GE(p.minimum, 0);
        EXPECT_LE(p.minimum, p.dialogDefault);
        EXPECT_LE(p.minimum, p.effectDefault);
        // The method byte is set by radio buttons, so its slider ID is 0 and its label is the
        // title of a group box. A group box belongs to the Button class, hence the different class
        // in the search.
        if (i == effect().methodByte) {
            EXPECT_EQ(p.sliderId, 0);
            EXPECT_TRUE(HasText(p.label, kDialogClassButton)) << "no group box";
            continue;
        }
        const DialogControl *c = Control(static_cast<uint16_t>(p.sliderId));
        ASSERT_NE(c, nullptr) << "no control " << p.sliderId;
        ASSERT_FALSE(c->windowClass.isNumber);
        EXPECT_EQ(c->windowClass.name, "msctls_trackbar32");
        EXPECT_TRUE(HasText(p.label, kDialogClassStatic)) << "no static text";
        // insert reports false for an ID already in the set, which catches two bytes tied to one
        // slider.
        EXPECT_TRUE(sliders.insert(p.sliderId).second) << "slider " << p.sliderId << " used twice";
    }
    // No trackbar of the template is left without a byte.
    for (const DialogControl &c : dialog.controls) {
        // The loop above goes from bytes to trackbars and this one goes back, so together they
        // hold the two to a one-to-one match.
        if (!c.windowClass.isNumber && c.windowClass.name == "msctls_trackbar32") {
            EXPECT_TRUE(sliders.count(c.id)) << "trackbar " << c.id << " sets no byte";
        }
    }
}

TEST_P(ParamTable, EveryMethodHasItsButton)
{
    // The three fields must agree: an effect either has methods and a byte to choose them, or has
    // neither and only moves pixels. The second case gives a methodByte below 0 and no turns of
    // the loop.
    EXPECT_EQ(effect().methodCount > 0, effect().methodByte >= 0);
    EXPECT_EQ(effect().movesPixelsOnly, effect().methodByte < 0);
    for (int m = 0; m < effect().methodCount; ++m) {
        const MethodChoice &choice = effect().methods[static_cast<size_t>(m)];
        const DialogControl *c = Control(static_cast<uint16_t>(choice.buttonId));
        ASSERT_NE(c, nullptr) << choice.name;
        EXPECT_TRUE(c->windowClass.isNumber && c->windowClass.number == kDialogClassButton);
        EXPECT_EQ(c->text.name, choice.name);
        // A method's value is also its index, so the stored byte can select the entry directly:
        // Emboss 0, RayBall 1, Bump 2.
        EXPECT_EQ(choice.value, m);
    }
}

// Names each run after its effect in place of a number. GoogleTest needs these names to be unique
// and free of characters such as spaces or dashes.
INSTANTIATE_TEST_SUITE_P(AllPlugins, ParamTable, testing::ValuesIn(kAllEffects),
                         [](const auto &info) { return std::string(info.param->name); });

// The values themselves: labels, lowest slider positions and defaults, byte by byte, and the
// block sizes, as the dialogs have shown them and the effects have rendered them.
TEST(ParamTables, HoldTheEffectsOwnValues)
{
    struct Row {
        const char *name;
        int used, allocated;
        std::vector<std::string> labels;
        std::vector<int> minimums;
        std::vector<int> defaults;  // the effect's and the dialog's alike
    };
    // The numbers are written out again here on purpose: a change to the engine's tables fails
    // until it is repeated in these rows. Similar effects do differ, as with Curvatura, which
    // starts at 100 in vantrel and 10 in bodrin.
    const Row rows[] = {
        {"vantrel",
         7,
         7,
         {"By X", "By Y", "Size", "Dioptry", "Proportion", "Curvatura", "Cubatura"},
         {0, 0, 10, 0, 0, 0, 0},
         {127, 127, 100, 200, 127, 100, 100}},
        {"sperrow",
         6,
         6,
         {"By X", "By Y", "Size", "Dioptry", "Curvatura", "Height"},
         {0, 0, 10, 0, 0, 0},
         {127, 127, 100, 200, 100, 100}},
        {"bodrin",
         6,
         6,
         {"By X", "By Y", "Size", "Dioptry", "Proportion", "Curvatura"},
         {0, 0, 10, 0, 0, 0},
         {127, 127, 100, 200, 127, 10}},
        {"thessal",
         7,
         7,
         {"By X", "By Y", "Size", "Dioptry", "Proportion", "Curvatura", "Cubatura"},
         {0, 0, 10, 0, 0, 0, 0},
         {127, 127, 100, 200, 127, 100, 100}},
        {"hovane",
         6,
         6,
         {"By X", "By Y", "Size", "Dioptry", "Proportion", "Curvatura"},
         {0, 0, 10, 0, 0, 0},
         {127, 127, 100, 200, 127, 10}},
        {"emboss", 4, 8, {"Light", "Ambient", "Sensitivy", "Method"}, {0, 0, 0, 0}, {200, 50, 127, 0}},
    };
    std::set<std::string> seen;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const EffectTable *e = FindEffect(r.name);
        ASSERT_NE(e, nullptr);
        seen.insert(r.name);
        EXPECT_EQ(e->bytesUsed, r.used);
        EXPECT_EQ(e->bytesAllocated, r.allocated);
        for (int i = 0; i < r.used; ++i) {
            const ParamInfo &p = e->params[static_cast<size_t>(i)];
            EXPECT_EQ(p.label, r.labels[static_cast<size_t>(i)]);
            EXPECT_EQ(p.minimum, r.minimums[static_cast<size_t>(i)]);
            EXPECT_EQ(p.effectDefault, r.defaults[static_cast<size_t>(i)]);
            EXPECT_EQ(p.dialogDefault, r.defaults[static_cast<size_t>(i)]);
            // The defaults exist twice, in each ParamInfo and in an array for the whole block, and
            // both copies must be changed together.
            EXPECT_EQ(e->effectDefaults[static_cast<size_t>(i)], p.effectDefault);
            EXPECT_EQ(e->dialogDefaults[static_cast<size_t>(i)], p.dialogDefault);
        }
    }
    // Equal sizes mean that every effect has a row above, so a newly added effect fails here until
    // its values are written down.
    EXPECT_EQ(seen.size(), kAllEffects.size());
    // The lookup takes the exact name: no other case and no file extension.
    EXPECT_EQ(FindEffect("BODRIN"), nullptr);
    EXPECT_EQ(FindEffect("bodrin.prm"), nullptr);
}

}  // namespace
