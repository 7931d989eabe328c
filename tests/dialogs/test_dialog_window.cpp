// The real FLTK window of each settings dialog, on an X display (the test runs under Xvfb):
// the preview box holds the rendered frame, and a screenshot of each dialog is kept among the
// test outputs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "tests/dialogs/dialog_cases.h"
#include "tests/dialogs/dialog_driver.h"
#include "abi/hostinfo.h"
#include "host/kestil/pictures/picture.h"
#include "host/kestil/pictures/png.h"

namespace {

std::string OutputDir()
{
    const char *dir = std::getenv("KESTIL_TEST_OUTPUT");
    const std::string path = dir ? dir : "test-output";
    mkdir(path.c_str(), 0755);
    return path;
}

class DialogWindow : public ::testing::TestWithParam<DialogCase> {};

TEST_P(DialogWindow, PreviewShowsTheRenderedFrame)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display (run under xvfb-run)";
    hostReleaseAll();
    Plugin plugin(GetParam().plugin);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();

    // The built-in picture, small enough that the preview only enlarges it, bottom-up.
    const int w = 96, h = 72;
    const Picture picture = BuiltInPicture(w, h);
    TestRecord t(w, h);
    t.src = FlipRows(picture.pixels, w, h);
    t.srcDesc.pixels = t.src.data();

    winsysSelectBackend(WinsysFltk);
    struct Seen {
        DialogCase c;
        TestRecord *t;
        bool ran = false;
    } seen{GetParam(), &t};
    winsysSetScript(
        [](HWND dialog, void *context) {
            auto &s = *static_cast<Seen *>(context);
            s.ran = true;
            RECT box;
            ASSERT_EQ(winsysStretchAt(dialog, winsysStretchCount(dialog) - 1, &box, nullptr, nullptr), 0);
            const int cw = winsysClientWidth(dialog), ch = winsysClientHeight(dialog);
            std::vector<uint32_t> shown = Capture(dialog);
            EXPECT_TRUE(BoxShowsFrame(shown, cw, box, s.t->dst, s.t->width, s.t->height));

            Picture shot;
            shot.width = cw;
            shot.height = ch;
            for (uint32_t &p : shown)
                p |= 0xFF000000u;
            shot.pixels = shown;
            WritePng(OutputDir() + "/dialog-linux-" + s.c.plugin + ".png", shot);

            // A slider move reaches the window at once.
            winsysDragSlider(dialog, s.c.sliders[0].id, 20);
            EXPECT_TRUE(BoxShowsFrame(Capture(dialog), cw, box, s.t->dst, s.t->width, s.t->height));
            winsysClickButton(dialog, IDOK);
        },
        &seen);
    const int32_t result = plugin(SelectorSetup, t.record());
    winsysSetScript(nullptr, nullptr);
    EXPECT_TRUE(seen.ran);
    EXPECT_EQ(result, 0);
    EXPECT_EQ((*t.rec.paramHandle)[static_cast<size_t>(GetParam().sliders[0].byte)], 20);
    hostReleaseAll();
}

// On screen, a vertical slider's thumb sits nearer its top at the minimum than at the maximum.
// The thumb at one end is where the window changes between that end and the middle and not
// between the other end and the middle.
TEST_P(DialogWindow, VerticalSlidersShowTheirMinimumAtTheTop)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display (run under xvfb-run)";
    hostReleaseAll();
    Plugin plugin(GetParam().plugin);
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    TestRecord t(40, 30);
    winsysSelectBackend(WinsysFltk);
    int checked = 0;
    RunSetupOn(plugin, t.record(), [&](HWND dialog) {
        const int cw = winsysClientWidth(dialog);
        for (const SliderCase &s : GetParam().sliders) {
            if (!s.vertical)
                continue;
            HWND slider = GetDlgItem(dialog, s.id);
            RECT r;
            GetWindowRect(slider, &r);
            POINT origin{0, 0};
            ClientToScreen(dialog, &origin);
            auto at = [&](int position) {
                SendMessageA(slider, TBM_SETPOS, TRUE, position);
                return Capture(dialog);
            };
            const std::vector<uint32_t> low = at(s.minimum), middle = at((s.minimum + 255) / 2), high = at(255);
            // Mean row, within the slider, of the pixels that only the thumb at one end changes.
            auto thumbRow = [&](const std::vector<uint32_t> &end, const std::vector<uint32_t> &other) {
                long long sum = 0, count = 0;
                for (int y = r.top - origin.y; y < r.bottom - origin.y; ++y)
                    for (int x = r.left - origin.x; x < r.right - origin.x; ++x) {
                        const size_t i = static_cast<size_t>(y) * cw + x;
                        if (end[i] != middle[i] && other[i] == middle[i]) {
                            sum += y;
                            ++count;
                        }
                    }
                return count ? static_cast<double>(sum) / count : -1.0;
            };
            const double atMinimum = thumbRow(low, high), atMaximum = thumbRow(high, low);
            EXPECT_GE(atMinimum, 0.0) << s.id << ": the thumb did not move";
            EXPECT_LT(atMinimum, atMaximum) << "slider " << s.id;
            ++checked;
        }
        winsysClickButton(dialog, IDCANCEL);
    });
    int vertical = 0;
    for (const SliderCase &s : GetParam().sliders)
        vertical += s.vertical;
    EXPECT_EQ(checked, vertical);
    hostReleaseAll();
}

TEST(DialogWindowOwner, DialogOpensOverTheHostsMainWindow)
{
    hostReleaseAll();
    Plugin plugin("bodrin");
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    winsysSelectBackend(WinsysFltk);
    HWND main = winsysCreateTopWindow(nullptr, "host", 500, 400);
    hostSetMainWindow(main);
    TestRecord t(40, 30);
    HWND owner = nullptr;
    POINT origin{0, 0}, mainOrigin{0, 0};
    const int32_t result = RunSetupOn(plugin, t.record(), [&](HWND dialog) {
        owner = winsysOwner(dialog);
        ClientToScreen(dialog, &origin);
        ClientToScreen(main, &mainOrigin);
        winsysClickButton(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(owner, main);
    EXPECT_GT(origin.x, mainOrigin.x);  // at the template's position from the owner
    EXPECT_GT(origin.y, mainOrigin.y);
    hostSetMainWindow(nullptr);
    winsysDestroyWindow(main);
    hostReleaseAll();
}

INSTANTIATE_TEST_SUITE_P(Plugins, DialogWindow, ::testing::ValuesIn(DialogCases()),
                         [](const auto &info) { return CaseName(info.param); });

}  // namespace
