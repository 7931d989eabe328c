// The real FLTK window of each settings dialog, on an X display (the test runs under Xvfb):
// the preview box holds the rendered frame, and a screenshot of each dialog is kept among the
// test outputs.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/dialogs/dialog_cases.h"
#include "tests/dialogs/dialog_driver.h"
#include "abi/hostinfo.h"
#include "engine/effects.h"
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

// Zoomed (kestil setup --zoom): the window is twice the size, the preview box holds twice the
// pixels each way, each the mean of the frame's pixels it covers; a slider being dragged
// shows its value in a window of its own above the thumb until the button is let go.
TEST(DialogWindowZoom, DrawsLargerAveragesThePreviewAndShowsTheValueWhileDragging)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display (run under xvfb-run)";
    ASSERT_EQ(std::system("command -v xdotool >/dev/null && command -v xwininfo >/dev/null"), 0)
        << "needs xdotool and xwininfo (scripts/install-deps installs them)";
    hostReleaseAll();
    Plugin plugin("hovane");
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const int w = 640, h = 480;  // larger than the preview box: shown smaller
    const Picture picture = BuiltInPicture(w, h);
    TestRecord t(w, h);
    t.src = FlipRows(picture.pixels, w, h);
    t.srcDesc.pixels = t.src.data();
    winsysSelectBackend(WinsysFltk);
    winsysSetZoom(2);
    const std::string dir = OutputDir();
    std::thread person;
    int cw = 0, ch = 0;
    const int32_t result = RunSetupOn(plugin, t.record(), [&](HWND dialog) {
        cw = winsysClientWidth(dialog);
        ch = winsysClientHeight(dialog);
        // The zoomed surface holds 2 x 2 pixels for each client pixel; Capture shows the top
        // left one, the mean of the frame block under it.
        RECT box;
        ASSERT_EQ(winsysStretchAt(dialog, winsysStretchCount(dialog) - 1, &box, nullptr, nullptr), 0);
        const std::vector<uint32_t> shown = Capture(dialog);
        const int bw = 2 * (box.right - box.left), bh = 2 * (box.bottom - box.top);
        int checked = 0, wrong = 0;
        for (int by = 4; by < bh; by += 46)
            for (int bx = 4; bx < bw; bx += 38) {
                if (box.left + bx / 2 >= cw || box.top + by / 2 >= ch)
                    continue;
                uint64_t sum[3] = {0, 0, 0}, n = 0;
                for (int y = by * h / bh; y < (by + 1) * h / bh; ++y)
                    for (int x = bx * w / bw; x < (bx + 1) * w / bw; ++x) {
                        // The bitmap's first row in memory is the bottom of the box.
                        const uint32_t p = t.dst[static_cast<size_t>(h - 1 - y) * w + x];
                        sum[0] += p >> 16 & 0xFF;
                        sum[1] += p >> 8 & 0xFF;
                        sum[2] += p & 0xFF;
                        ++n;
                    }
                const uint32_t want = static_cast<uint32_t>((sum[0] + n / 2) / n) << 16 |
                                      static_cast<uint32_t>((sum[1] + n / 2) / n) << 8 |
                                      static_cast<uint32_t>((sum[2] + n / 2) / n);
                const uint32_t got = shown[static_cast<size_t>(box.top + by / 2) * cw + box.left + bx / 2] & 0xFFFFFFu;
                wrong += got != want;
                ++checked;
            }
        EXPECT_GT(checked, 20);
        EXPECT_EQ(wrong, 0) << "of " << checked << " preview pixels checked";
        // Drag the first slider (Size) with the mouse, as a person does, from another thread
        // while the dialog's loop runs: the tip's window is named after the value it shows.
        HWND slider = GetDlgItem(dialog, FindEffect("hovane")->params[2].sliderId);
        RECT r;
        GetWindowRect(slider, &r);
        POINT origin{0, 0};
        ClientToScreen(dialog, &origin);
        // Where the window lies on the screen (the one of twice the client size), and the
        // slider's middle within it, at twice its client coordinates.
        const int sx = 2 * (r.left - origin.x) + 8, sy = r.top - origin.y + r.bottom - origin.y;
        const std::string size = std::to_string(2 * cw) + "x" + std::to_string(2 * ch);
        const std::string tips = "xdotool search --onlyvisible --name '^[0-9]+$' getwindowname %@ 2>/dev/null";
        const std::string cmd = "sleep 1; at=$(xwininfo -root -tree | awk '$0 ~ / " + size +
                                "[+]/ { print $NF; exit }' | tr + ' '); "
                                "set -- $at; x=$(($1 + " +
                                std::to_string(sx) + ")); y=$(($2 + " + std::to_string(sy) +
                                ")); "
                                "xdotool mousemove $x $y mousedown 1 sleep 0.3 mousemove $((x + 60)) $y sleep 0.5; "
                                "xwininfo -root -tree > '" +
                                dir + "/zoom-windows.txt'; " + tips + " > '" + dir +
                                "/zoom-tip-dragging.txt'; xdotool mouseup 1 sleep 0.5; " + tips + " > '" + dir +
                                "/zoom-tip-after.txt'; xdotool key Return";
        person = std::thread([cmd] { std::system(cmd.c_str()); });
    });
    if (person.joinable())
        person.join();
    winsysSetZoom(0);
    EXPECT_EQ(result, 0);
    const auto read = [&](const std::string &name) {
        std::ifstream in(dir + "/" + name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const int size = (*t.rec.paramHandle)[2];
    EXPECT_NE(size, 100) << "the drag moved Size";
    EXPECT_EQ(read("zoom-tip-dragging.txt"), std::to_string(size) + "\n");
    EXPECT_EQ(read("zoom-tip-after.txt"), "");
    EXPECT_NE(read("zoom-windows.txt").find(" " + std::to_string(2 * cw) + "x" + std::to_string(2 * ch) + "+"),
              std::string::npos)
        << "no window of " << 2 * cw << "x" << 2 * ch;
    hostReleaseAll();
}

INSTANTIATE_TEST_SUITE_P(Plugins, DialogWindow, ::testing::ValuesIn(DialogCases()),
                         [](const auto &info) { return CaseName(info.param); });

}  // namespace
