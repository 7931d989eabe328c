// The six settings dialogs, run inside their plug-ins on the scripted backend: what they show,
// what they allocate and store, what they render into the preview, and how they end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>

#include "tests/dialogs/dialog_cases.h"
#include "tests/dialogs/dialog_driver.h"
#include "abi/hostinfo.h"
#include "tests/support/winsys_probes/winsys_probes.h"

namespace {

// A 32 × 24 frame: smaller than every preview box, so the preview only enlarges.
const int kWidth = 32, kHeight = 24;

// Rounds a * b / c to the nearest integer, halves upwards, by adding half of c before the
// division. 133 * 6 / 4 is 199.5 and gives (798 + 2) / 4 = 200. Division truncates towards zero,
// so this holds for non-negative operands.
int MulDivRound(int a, int b, int c)
{
    return (a * b + c / 2) / c;
}

// Runs each TEST_P below once for every entry of DialogCases(), with that entry's plug-in loaded.
// The host's allocations, its failure switch and its main window outlive a single test, so they
// are reset around each one.
class Dialog : public ::testing::TestWithParam<DialogCase> {
protected:
    // A failed ASSERT here makes googletest skip the test body, so the tests can use plugin()
    // without checking again that it loaded. TearDown still runs.
    void SetUp() override
    {
        // The tests compare hostAllocationCount() with absolute numbers, so the count has to start
        // from nothing here.
        hostReleaseAll();
        hostSetAllocationFails(0);
        hostSetMainWindow(nullptr);
        plugin_ = std::make_unique<Plugin>(GetParam().plugin);
        ASSERT_TRUE(plugin_->loaded()) << plugin_->error();
    }
    // A test that stops early may leave the allocator refusing. Clearing the switch here keeps
    // that from reaching tests outside this fixture, whose own set-up does not touch it.
    void TearDown() override
    {
        hostSetAllocationFails(0);
        hostReleaseAll();
    }
    const Plugin &plugin() const { return *plugin_; }
    const DialogCase &c() const { return GetParam(); }

    // A stored block whose bytes differ from every default: 30 + 20 × byte, method Bump.
    std::vector<unsigned char> Stored() const
    {
        std::vector<unsigned char> b;
        // Bytes 0, 1 and 2 become 30, 50 and 70. Because they all differ, a value that lands in
        // the wrong byte shows up in a comparison.
        for (int i = 0; i < c().bytesUsed; ++i)
            b.push_back(static_cast<unsigned char>(30 + 20 * i));
        // The loop gave byte 3 the value 90, which belongs to no button; 2 is the method of button
        // 60.
        if (c().hasMethods)
            b[3] = 2;
        // The bytes past bytesUsed get a marker of their own, so that a write into the spare part
        // of the block is noticed.
        b.resize(static_cast<size_t>(c().bytesAllocated), 0xA5);
        return b;
    }
    // Only bytesUsed long, without the spare bytes; a caller that compares a whole block has to
    // extend it first. A byte that no slider owns keeps the 0 it starts with.
    std::vector<unsigned char> Defaults() const
    {
        std::vector<unsigned char> b(static_cast<size_t>(c().bytesUsed), 0);
        for (const SliderCase &s : c().sliders)
            b[static_cast<size_t>(s.byte)] = static_cast<unsigned char>(s.dialogDefault);
        return b;  // emboss: method 0
    }
    // The box that the preview must fill, in client pixels. A group box is converted from dialog
    // units, x by bx / 4 and y by by / 8, then loses 7 pixels at the top and 1 at the right. With
    // base units 6 and 13, the group 4, 133, 133, 107 becomes left 6, top 216, width 200, height
    // 174, and so the box 6, 223, 205, 390.
    RECT ExpectedBox(HWND dialog) const
    {
        if (c().fixedBox)
            return RECT{7, 10, 147, 120};
        int bx, by;
        winsysBaseUnits(dialog, &bx, &by);
        const int left = MulDivRound(c().groupX, bx, 4), top = MulDivRound(c().groupY, by, 8);
        return RECT{left, top + 7, left + MulDivRound(c().groupCx, bx, 4) - 1, top + MulDivRound(c().groupCy, by, 8)};
    }

private:
    // Empty until SetUp has run, so plugin() must not be called from a constructor or while the
    // cases are being listed.
    std::unique_ptr<Plugin> plugin_;
};

// The record starts without a parameter block. When the script runs, the dialog has already
// allocated one and painted once, so the block can be checked before anything is clicked.
TEST_P(Dialog, NullHandleAllocatesAtStartShowsDefaultsAndFirstPaintStoresThem)
{
    TestRecord t(kWidth, kHeight);
    const int32_t result = RunSetup(plugin(), t.record(), [&](HWND dialog) {
        // An ASSERT inside a script returns from the lambda only. The checks after RunSetup still
        // run, so they may report further failures that follow from this one.
        ASSERT_EQ(hostAllocationCount(), 1u);
        EXPECT_EQ(hostAllocationRequest(0), static_cast<uint32_t>(c().bytesAllocated));
        ASSERT_NE(t.rec.paramHandle, nullptr);
        for (const SliderCase &s : c().sliders)
            EXPECT_EQ(SliderPos(dialog, s.id), s.dialogDefault) << "slider " << s.id;
        if (c().hasMethods) {
            EXPECT_EQ(IsDlgButtonChecked(dialog, 40), static_cast<UINT>(BST_CHECKED));
            // BST_UNCHECKED is 0, so a sum of 0 means that neither button is checked.
            EXPECT_EQ(IsDlgButtonChecked(dialog, 50) + IsDlgButtonChecked(dialog, 60), 0u);
        }
        // The paint on showing the dialog has written the defaults, and nothing beyond them.
        EXPECT_EQ(BlockBytes(t, c().bytesUsed), Defaults());
        // 0xCD is the byte that a block fresh from the test host is filled with. A spare byte that
        // still holds it has not been written.
        const std::vector<unsigned char> spare = BlockBytes(t, c().bytesAllocated);
        for (int i = c().bytesUsed; i < c().bytesAllocated; ++i)
            EXPECT_EQ(spare[static_cast<size_t>(i)], 0xCD) << "spare byte " << i << " was written";
        winsysClickButton(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(hostAllocationCount(), 1u);  // Cancel allocates nothing more
    EXPECT_EQ(BlockBytes(t, c().bytesUsed), Defaults());
}

TEST_P(Dialog, SlidersHaveTheirRangesTicksAndStoredPositions)
{
    TestRecord t(kWidth, kHeight);
    // Byte 2 gets the edge value of its slider: 5 must be lifted to the minimum of 10 in the lens
    // dialogs, while 0 is a valid position in emboss and must stay.
    std::vector<unsigned char> stored = Stored();
    if (!c().hasMethods)
        stored[2] = 5;  // below the lowest position of "Size"
    else
        stored[2] = 0;  // "Sensitivy" runs from 0
    t.SetParams(stored);
    RunSetup(plugin(), t.record(), [&](HWND dialog) {
        for (const SliderCase &s : c().sliders) {
            HWND slider = GetDlgItem(dialog, s.id);
            ASSERT_NE(slider, nullptr) << s.id;
            EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMIN, 0, 0), s.minimum) << s.id;
            EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMAX, 0, 0), 255) << s.id;
            // Ticks every 25 from the minimum, and one at each end.
            EXPECT_EQ(SendMessageA(slider, TBM_GETTIC, 0, 0), s.minimum + 25) << s.id;
            // Counts the two end ticks and the steps strictly between them. From 10 the inner
            // ticks are 35, 60 and so on to 235, which is 244 / 25 = 9, so 11 in all; from 0 it is
            // 254 / 25 = 10, so 12. The - 1 keeps a step that falls exactly on 255 from being
            // counted twice.
            EXPECT_EQ(SendMessageA(slider, TBM_GETNUMTICS, 0, 0), 2 + (255 - s.minimum - 1) / 25) << s.id;
            // The slider limits a stored value to its range. The type is spelled out because the
            // operands are an unsigned char and an int, from which std::max cannot deduce one
            // type.
            const int expected = std::max<int>(stored[static_cast<size_t>(s.byte)], s.minimum);
            EXPECT_EQ(SliderPos(dialog, s.id), expected) << s.id;
            EXPECT_EQ((GetWindowLongA(slider, GWL_STYLE) & TBS_VERT) != 0, s.vertical) << s.id;
        }
        // The paint has stored the positions: a "Size" below 10 has become 10.
        EXPECT_EQ(BlockBytes(t, c().bytesUsed)[2], c().hasMethods ? 0 : 10);
        winsysClickButton(dialog, IDCANCEL);
    });
}

// A message that the dialog sent to one of its controls.
struct Sent {
    int id;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // EXPECT_EQ on two vectors of Sent compares them element by element through this operator.
    bool operator==(const Sent &o) const
    {
        return id == o.id && message == o.message && wParam == o.wParam && lParam == o.lParam;
    }
};
// Lets googletest print a differing message in readable form; without it the failure would show
// the raw bytes of the struct.
std::ostream &operator<<(std::ostream &out, const Sent &m)
{
    return out << "{control " << m.id << ", message " << m.message << ", " << m.wParam << ", " << m.lParam << "}";
}

TEST_P(Dialog, InitialisationSetsUpEachSliderCompletelyInOrderOfItsId)
{
    TestRecord t(kWidth, kHeight);
    t.SetParams(Stored());
    RunSetup(plugin(), t.record(), [&](HWND dialog) {
        // Everything sent so far: the initialisation's set-up, then the first paint's reads.
        std::vector<Sent> setUp, reads;
        // The log is split by message: TBM_GETPOS goes to reads and anything else to setUp, each
        // in the order sent. An unexpected message therefore ends up in setUp and makes the
        // comparison below fail.
        for (int i = 0; i < winsysControlMessageCount(dialog); ++i) {
            Sent m{};
            ASSERT_EQ(winsysControlMessageAt(dialog, i, &m.id, &m.message, &m.wParam, &m.lParam), 0);
            (m.message == TBM_GETPOS ? reads : setUp).push_back(m);
        }
        // The case lists its sliders in the order of their parameter bytes, but the dialog sets
        // them up by control id, so a copy is sorted.
        std::vector<SliderCase> byId = c().sliders;
        std::sort(byId.begin(), byId.end(), [](const SliderCase &a, const SliderCase &b) { return a.id < b.id; });
        std::vector<Sent> expected;
        // For a minimum of 10 the range is packed as 10 | (255 << 16), which is 0x00FF000A.
        for (const SliderCase &s : byId) {
            // Range with redraw on, minimum in the low 16 bits and 255 in the high; ticks every
            // 25; the stored position with redraw on.
            expected.push_back({s.id, TBM_SETRANGE, TRUE, static_cast<LPARAM>(s.minimum) | (255 << 16)});
            expected.push_back({s.id, TBM_SETTICFREQ, 25, 0});
            // The stored byte is expected as it is, with no limiting to the range: "Size" holds 70
            // here, well above its minimum of 10.
            expected.push_back({s.id, TBM_SETPOS, TRUE, Stored()[static_cast<size_t>(s.byte)]});
        }
        // The vectors must agree in length and order, so a missing, repeated or misplaced message
        // fails as well as a wrong value.
        EXPECT_EQ(setUp, expected);

        // The paint read every slider once; emboss reads "Light", "Ambient", "Sensitivy" in turn.
        std::vector<int> readIds, tableIds;
        for (const Sent &m : reads) {
            EXPECT_EQ(m.wParam, 0u);
            EXPECT_EQ(m.lParam, 0);
            readIds.push_back(m.id);
        }
        for (const SliderCase &s : c().sliders)
            tableIds.push_back(s.id);
        // The order of reading is fixed for emboss only. For the other dialogs both lists are
        // sorted first; a slider read twice still fails, since duplicates stay in the list.
        if (!c().hasMethods) {
            std::sort(readIds.begin(), readIds.end());
            std::sort(tableIds.begin(), tableIds.end());
        }
        EXPECT_EQ(readIds, tableIds);
        winsysClickButton(dialog, IDCANCEL);
    });
}

TEST_P(Dialog, VerticalSlidersHaveTheirMinimumAtTheTop)
{
    TestRecord t(kWidth, kHeight);
    RunSetup(plugin(), t.record(), [&](HWND dialog) {
        for (const SliderCase &s : c().sliders) {
            if (!s.vertical)
                continue;
            HWND slider = GetDlgItem(dialog, s.id);
            RECT atMinimum, atMaximum;
            // A trackbar limits a position to its range, so 0 puts a slider that starts at 10 on
            // 10. TBM_SETPOS sends the dialog no notification, so nothing is repainted between the
            // two measurements.
            SendMessageA(slider, TBM_SETPOS, TRUE, 0);
            SendMessageA(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&atMinimum));
            SendMessageA(slider, TBM_SETPOS, TRUE, 255);
            SendMessageA(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&atMaximum));
            // Client coordinates grow downwards, so the smaller top is the higher thumb.
            EXPECT_LT(atMinimum.top, atMaximum.top) << s.id;
        }
        winsysClickButton(dialog, IDCANCEL);
    });
}

TEST_P(Dialog, EverySliderStepRepaintsAndStoresBeforeOk)
{
    TestRecord t(kWidth, kHeight);
    t.SetParams(Stored());
    std::vector<unsigned char> expected = Stored();
    RunSetup(plugin(), t.record(), [&](HWND dialog) {
        for (const SliderCase &s : c().sliders) {
            // Taken anew for each slider, because the paint on opening and the earlier drags are
            // already in the count.
            const int paints = winsysStretchCount(dialog);
            // Gives 255, 248 and 241 for bytes 0, 1 and 2. These differ from each other and from
            // the stored 30, 50 and 70, so each drag really changes its own byte.
            const int position = 255 - 7 * s.byte;
            winsysDragSlider(dialog, s.id, position);
            // Three notifications (track, position, end of track): three paints.
            EXPECT_EQ(winsysStretchCount(dialog), paints + 3) << s.id;
            // The expectation grows with each slider, so the whole-block comparison also shows
            // that a later drag leaves the earlier bytes alone.
            expected[static_cast<size_t>(s.byte)] = static_cast<unsigned char>(position);
            EXPECT_EQ(BlockBytes(t, c().bytesAllocated), expected) << "after moving " << s.id;
        }
        // Each notification asked for the preview box, and only it, to be painted at once.
        const RECT expectedBox = ExpectedBox(dialog);
        // This count runs from the opening of the dialog. It equals three for each slider only if
        // the first paint did not come through a redraw request.
        ASSERT_EQ(winsysRedrawCount(dialog), 3 * static_cast<int>(c().sliders.size()));
        for (int i = 0; i < winsysRedrawCount(dialog); ++i) {
            RECT update;
            UINT flags;
            ASSERT_EQ(winsysRedrawAt(dialog, i, &update, &flags), 0);
            EXPECT_EQ(flags, RDW_INVALIDATE | RDW_UPDATENOW) << i;
            EXPECT_EQ(update.left, expectedBox.left) << i;
            EXPECT_EQ(update.top, expectedBox.top) << i;
            EXPECT_EQ(update.right, expectedBox.right) << i;
            EXPECT_EQ(update.bottom, expectedBox.bottom) << i;
        }
        // The destination holds the effect rendered with the stored bytes, and the box shows it.
        TestRecord reference(kWidth, kHeight);
        // Runs the plug-in's execute on a second record with the same bytes. The comparison relies
        // on two records of one size starting with the same source pixels.
        reference.SetParams(expected);
        plugin()(SelectorExecute, reference.record());
        EXPECT_EQ(t.dst, reference.dst);
        RECT box;
        int sw, sh;
        // The last stretch is the one made after the final drag, with the complete set of new
        // values.
        ASSERT_EQ(winsysStretchAt(dialog, winsysStretchCount(dialog) - 1, &box, &sw, &sh), 0);
        EXPECT_EQ(sw, kWidth);
        EXPECT_EQ(sh, kHeight);
        EXPECT_TRUE(BoxShowsFrame(Capture(dialog), winsysClientWidth(dialog), box, t.dst, kWidth, kHeight));
        winsysClickButton(dialog, IDCANCEL);
    });
    EXPECT_EQ(BlockBytes(t, c().bytesAllocated), expected);  // Cancel keeps the last paint
}

TEST_P(Dialog, PreviewFillsItsBoxWhateverTheFrameShape)
{
    // One frame is far wider than it is high, the other the reverse. Both must fill the same box,
    // so the preview does not keep the frame's proportions.
    for (auto [w, h] : {std::pair{40, 8}, std::pair{9, 30}}) {
        TestRecord t(w, h);
        t.SetParams(Stored());
        RunSetup(plugin(), t.record(), [&](HWND dialog) {
            const RECT expected = ExpectedBox(dialog);
            RECT box;
            int sw, sh;
            // Stretch 0 is the paint on opening; no control has been touched yet.
            ASSERT_EQ(winsysStretchAt(dialog, 0, &box, &sw, &sh), 0);
            EXPECT_EQ(box.left, expected.left);
            EXPECT_EQ(box.top, expected.top);
            EXPECT_EQ(box.right, expected.right);
            EXPECT_EQ(box.bottom, expected.bottom);
            EXPECT_EQ(sw, w);
            EXPECT_EQ(sh, h);
            EXPECT_TRUE(BoxShowsFrame(Capture(dialog), winsysClientWidth(dialog), box, t.dst, w, h)) << w << "x" << h;

            // The bitmap came from a 40-byte header, the frame's size with the height positive,
            // one plane of 32 bits, BI_RGB, every other field and the colour entry 0; the header
            // served as the bitmap information, initialised from the bits in RGB colours.
            BITMAPINFO info;
            // The outputs start with values that cannot pass for the expected ones: 0x5A bytes
            // where zeros are wanted, 0 for CBM_INIT and 99 for the colour usage. A probe that
            // left one of them unfilled would fail the test.
            std::memset(&info, 0x5A, sizeof info);
            DWORD init = 0;
            UINT usage = 99;
            int headerIsInfo = 0;
            ASSERT_GT(winsysLastDIBitmap(&info, &init, &usage, &headerIsInfo), 0);
            BITMAPINFO header;
            // Clears the whole structure, colour entry included, because memcmp below compares
            // each of its bytes.
            std::memset(&header, 0, sizeof header);
            header.bmiHeader.biSize = 40;
            header.bmiHeader.biWidth = w;
            // A positive height makes the bitmap bottom-up: the first row in memory is shown at
            // the bottom, which is also what BoxShowsFrame checks.
            header.bmiHeader.biHeight = h;
            header.bmiHeader.biPlanes = 1;
            header.bmiHeader.biBitCount = 32;
            header.bmiHeader.biCompression = BI_RGB;
            EXPECT_EQ(std::memcmp(&info, &header, sizeof info), 0) << "the preview's bitmap header";
            EXPECT_EQ(init, static_cast<DWORD>(CBM_INIT));
            EXPECT_EQ(usage, static_cast<UINT>(DIB_RGB_COLORS));
            EXPECT_TRUE(headerIsInfo);
            winsysClickButton(dialog, IDOK);
        });
    }
}

TEST_P(Dialog, EndingsGiveTheirResultsAndStoreWhatTheyShould)
{
    struct Ending {
        const char *how;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        void (*act)(HWND);
        int32_t result;
    };
    const Ending endings[] = {
        {"OK", [](HWND d) { winsysClickButton(d, IDOK); }, 0},
        {"Cancel", [](HWND d) { winsysClickButton(d, IDCANCEL); }, 1},
        {"Escape", [](HWND d) { winsysPressEscape(d); }, 1},
        {"close box", [](HWND d) { winsysPressCloseBox(d); }, 0},
    };
    for (const Ending &e : endings) {
        TestRecord t(kWidth, kHeight);
        t.SetParams(Stored());
        const int32_t result = RunSetup(plugin(), t.record(), [&](HWND dialog) { e.act(dialog); });
        EXPECT_EQ(result, e.result) << e.how;
        // Untouched sliders: every ending leaves the loaded bytes, spare bytes included.
        EXPECT_EQ(BlockBytes(t, c().bytesAllocated), Stored()) << e.how;
        // The record came with a block of its own, so neither the start nor OK has a reason to ask
        // the host for one.
        EXPECT_EQ(hostAllocationCount(), 0u) << e.how;
        EXPECT_EQ(winsysLiveGdiObjects(), 0) << e.how << ": device contexts or bitmaps left behind";
    }
}

TEST_P(Dialog, EndingsStoreASliderSetWithoutNotificationOnlyWhenTheyShould)
{
    // A slider moved without telling its dialog reaches the block only through a write: OK's,
    // or in emboss the repaint that comes first on every command, Cancel and Escape included.
    // The close box is no command and writes nothing.
    const struct {
        const char *how;
        void (*act)(HWND);
        int32_t result;
        // One column for the dialogs without method buttons and one for emboss. They differ for
        // Cancel and Escape, where emboss alone stores the moved slider.
        bool lensStores, embossStores;
    } endings[] = {
        {"OK", [](HWND d) { winsysClickButton(d, IDOK); }, 0, true, true},
        {"Cancel", [](HWND d) { winsysClickButton(d, IDCANCEL); }, 1, false, true},
        {"Escape", [](HWND d) { winsysPressEscape(d); }, 1, false, true},
        {"close box", [](HWND d) { winsysPressCloseBox(d); }, 0, false, false},
    };
    for (const auto &e : endings) {
        TestRecord t(kWidth, kHeight);
        t.SetParams(Stored());
        const SliderCase &s = c().sliders.front();
        const int32_t result = RunSetup(plugin(), t.record(), [&](HWND dialog) {
            SendMessageA(GetDlgItem(dialog, s.id), TBM_SETPOS, TRUE, 3);
            e.act(dialog);
        });
        EXPECT_EQ(result, e.result) << e.how;
        std::vector<unsigned char> expected = Stored();
        // In emboss, Cancel turns byte 0 from 30 into 3 because the repaint comes before the
        // ending; in the other dialogs the same click leaves the block as loaded.
        if (c().hasMethods ? e.embossStores : e.lensStores)
            expected[static_cast<size_t>(s.byte)] = 3;
        EXPECT_EQ(BlockBytes(t, c().bytesAllocated), expected) << e.how;
    }
}

// The procedure's own answer to each message, what the message repaints, and how it ends the
// dialog. Only the emboss dialog repaints on commands, OK and Cancel among them.
TEST_P(Dialog, EveryMessageGetsItsAnswer)
{
    // Says where lParam comes from. Window handles and the record's address exist only while a
    // case runs, so the table cannot hold them; Zero and Given both pass the row's own lParam.
    enum Second { Zero, Slider, Record, Given };
    const struct {
        const char *what;
        UINT message;
        WPARAM wParam;
        Second second;
        LPARAM lParam;
        // What the dialog procedure itself returns, which is separate from the result that ends
        // the dialog.
        INT_PTR answer;
        int lensPaints, embossPaints;
        bool ends;
        // Counts only where `ends` is set. For WM_CLOSE it is the low 16 bits of lParam read as a
        // signed number: 0x0001FFFF gives 0xFFFF, which is -1, and 0x12340005 gives 5.
        int32_t result;
    } rows[] = {
        {"initialisation", WM_INITDIALOG, 0, Record, 0, 1, 0, 0, false, 0},
        {"paint", WM_PAINT, 0, Zero, 0, 0, 1, 1, false, 0},
        {"horizontal scroll", WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 9), Slider, 0, 0, 1, 1, false, 0},
        {"vertical scroll", WM_VSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), Slider, 0, 0, 1, 1, false, 0},
        {"another command", WM_COMMAND, MAKEWPARAM(1234, BN_CLICKED), Zero, 0, 0, 0, 1, false, 0},
        {"OK", WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), Zero, 0, 1, 0, 1, true, 0},
        {"Cancel", WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), Zero, 0, 1, 0, 1, true, 1},
        {"Cancel, notification in the high bits", WM_COMMAND, MAKEWPARAM(IDCANCEL, 0x1234), Zero, 0, 1, 0, 1, true, 1},
        {"close request 0", WM_CLOSE, 0, Given, 0, 0, 0, 0, true, 0},
        {"close request 1", WM_CLOSE, 0, Given, 1, 0, 0, 0, true, 1},
        {"close request, low 16 bits signed", WM_CLOSE, 0, Given, 0x0001FFFF, 0, 0, 0, true, -1},
        {"close request, high bits ignored", WM_CLOSE, 0, Given, 0x12340005, 0, 0, 0, true, 5},
        {"the close box's system command", WM_SYSCOMMAND, SC_CLOSE, Zero, 0, 0, 0, 0, false, 0},
        {"a key", WM_KEYDOWN, VK_RETURN, Zero, 0, 0, 0, 0, false, 0},
        {"a message of the application's own", WM_USER + 77, 0, Zero, 0, 0, 0, 0, false, 0},
    };
    for (const auto &r : rows) {
        TestRecord t(kWidth, kHeight);
        t.SetParams(Stored());
        const int32_t result = RunSetup(plugin(), t.record(), [&](HWND dialog) {
            LPARAM lParam = r.lParam;
            if (r.second == Slider)
                lParam = reinterpret_cast<LPARAM>(GetDlgItem(dialog, c().sliders[0].id));
            else if (r.second == Record)
                lParam = reinterpret_cast<LPARAM>(t.record());
            // Read just before the call, so the paint on opening is left out, and compared before
            // the closing click, which in emboss paints once more.
            const int paints = winsysStretchCount(dialog);
            EXPECT_EQ(winsysCallDialogProc(dialog, r.message, r.wParam, lParam), r.answer) << r.what;
            EXPECT_EQ(winsysStretchCount(dialog) - paints, c().hasMethods ? r.embossPaints : r.lensPaints)
                << r.what << ": paints";
            EXPECT_EQ(winsysDialogEnded(dialog) != 0, r.ends) << r.what;
            // A message that does not end the dialog leaves it open, so the script cancels it;
            // this is why the result expected for such rows is 1.
            if (!winsysDialogEnded(dialog))
                winsysClickButton(dialog, IDCANCEL);
        });
        EXPECT_EQ(result, r.ends ? r.result : 1) << r.what;
        EXPECT_EQ(BlockBytes(t, c().bytesAllocated), Stored()) << r.what << ": the untouched controls stored";
        EXPECT_EQ(winsysLiveGdiObjects(), 0) << r.what;
    }
}

TEST_P(Dialog, OkAllocatesOnlyWhenTheStartCouldNot)
{
    {
        TestRecord t(kWidth, kHeight);
        // The start has already allocated the block, so OK finds one and the count stays at 1.
        EXPECT_EQ(RunSetup(plugin(), t.record(), [](HWND d) { winsysClickButton(d, IDOK); }), 0);
        EXPECT_EQ(hostAllocationCount(), 1u);
        EXPECT_EQ(BlockBytes(t, c().bytesUsed), Defaults());
    }
    // Starts the count again, so that the numbers in the next part cover that part alone.
    hostReleaseAll();
    {
        // The allocator fails: paints store nothing and the preview shows the effect's own
        // defaults; OK asks once more and the dialog still ends with 0.
        hostSetAllocationFails(1);
        TestRecord t(kWidth, kHeight), reference(kWidth, kHeight);
        // Executes without a parameter block, which renders the effect's own defaults. The preview
        // must match this even after the drag, since the moved position has no block to go to.
        plugin()(SelectorExecute, reference.record());
        const int32_t result = RunSetup(plugin(), t.record(), [&](HWND dialog) {
            EXPECT_EQ(t.rec.paramHandle, nullptr);
            winsysDragSlider(dialog, c().sliders[0].id, 3);
            EXPECT_EQ(t.dst, reference.dst);
            winsysClickButton(dialog, IDOK);
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(t.rec.paramHandle, nullptr);
        // Refused requests count too: one from the start and one from OK. The paints and the drag
        // in between ask for nothing.
        ASSERT_EQ(hostAllocationCount(), 2u);
        EXPECT_EQ(hostAllocationRequest(1), static_cast<uint32_t>(c().bytesAllocated));
    }
    hostReleaseAll();
    {
        // The allocator refuses at the start and gives a block on OK: OK stores the controls
        // in that block, spare bytes left as the host gave them.
        hostSetAllocationFails(1);
        TestRecord t(kWidth, kHeight);
        const SliderCase &moved = c().sliders.back();
        const int32_t result = RunSetup(plugin(), t.record(), [&](HWND dialog) {
            winsysDragSlider(dialog, moved.id, 201);
            // The allocator works again only after the drag, so the block that OK receives has
            // seen no paint. The 201 found in it can only have been read from the slider by then.
            hostSetAllocationFails(0);
            winsysClickButton(dialog, IDOK);
        });
        EXPECT_EQ(result, 0);
        ASSERT_EQ(hostAllocationCount(), 2u);
        EXPECT_EQ(hostAllocationRequest(1), static_cast<uint32_t>(c().bytesAllocated));
        ASSERT_NE(t.rec.paramHandle, nullptr);
        std::vector<unsigned char> expected = Defaults();
        expected[static_cast<size_t>(moved.byte)] = 201;
        // Extended after the slider's byte is set: the defaults cover the used bytes, and the rest
        // must still hold the host's fill.
        expected.resize(static_cast<size_t>(c().bytesAllocated), 0xCD);
        EXPECT_EQ(BlockBytes(t, c().bytesAllocated), expected);
    }
}

TEST_P(Dialog, OwnerIsTheHostsLastActivePopup)
{
    HWND main = winsysCreateTopWindow(nullptr, "host", 400, 300);
    // The palette is owned by the main window and was created after it, so it is the popup last
    // active, while the host itself names only the main window.
    HWND palette = winsysCreateTopWindow(main, "palette", 100, 100);
    hostSetMainWindow(main);
    TestRecord t(kWidth, kHeight);
    HWND owner = nullptr;
    RunSetup(plugin(), t.record(), [&](HWND dialog) {
        // Read while the dialog is open and kept outside the script, as its window is gone once
        // RunSetup returns.
        owner = winsysOwner(dialog);
        winsysClickButton(dialog, IDOK);
    });
    EXPECT_EQ(owner, palette);
    // The owned window goes before its owner, and the host then forgets the handle, so no later
    // test sees a destroyed main window.
    winsysDestroyWindow(palette);
    winsysDestroyWindow(main);
    hostSetMainWindow(nullptr);
}

TEST_P(Dialog, OnlyTheLow16BitsOfTheSelectorCount)
{
    TestRecord t(kWidth, kHeight);
    // Set by the script alone, so it proves that the dialog opened; the result by itself would
    // not.
    bool opened = false;
    const int32_t result = RunSetup(
        plugin(), t.record(),
        [&](HWND dialog) {
            opened = true;
            winsysClickButton(dialog, IDCANCEL);
        },
        0x10001);
    EXPECT_TRUE(opened);
    EXPECT_EQ(result, 1);
}

TEST_P(Dialog, FrameWithoutPixelsShowsNothingAndReadsNothing)
{
    // Bounds that hold no pixels: nothing to render and nothing to show. The frames' buffers
    // hold one row, so a preview that took an inverted height for a top-down bitmap would read
    // rows that are not there.
    const struct {
        const char *what;
        int32_t right, bottom;  // from left 0, top 24
    } cases[] = {
        {"no columns", 0, 48},
        {"no rows", 32, 24},
        {"right before left", -32, 48},
        {"bottom above top", 32, 0},
    };
    for (const auto &f : cases) {
        TestRecord t(32, 1, 0, 24);
        // The bounds are changed after construction, so the buffers keep their single row of 32
        // pixels. With top 24 and bottom 0 the height is -24, which in a bitmap header would mean
        // 24 rows stored top first.
        t.dstDesc.right = t.srcDesc.right = f.right;
        t.dstDesc.bottom = t.srcDesc.bottom = f.bottom;
        t.SetParams(Stored());
        const std::vector<uint32_t> before = t.dst;
        // Called with null outputs for its return value alone, which grows as bitmaps are made.
        // The number carries over from earlier dialogs, so it is compared with itself and not with
        // 0.
        const int bitmaps = winsysLastDIBitmap(nullptr, nullptr, nullptr, nullptr);
        const int32_t result = RunSetup(plugin(), t.record(), [&](HWND dialog) {
            winsysDragSlider(dialog, c().sliders[0].id, 40);
            EXPECT_EQ(winsysStretchCount(dialog), 0) << f.what;
            EXPECT_EQ(winsysLastDIBitmap(nullptr, nullptr, nullptr, nullptr), bitmaps) << f.what << ": a bitmap was made";
            winsysClickButton(dialog, IDOK);
        });
        EXPECT_EQ(result, 0) << f.what;
        // The controls work although there is nothing to preview: the drag to 40 still reaches the
        // block.
        EXPECT_EQ(BlockBytes(t, c().bytesUsed)[static_cast<size_t>(c().sliders[0].byte)], 40) << f.what;
        EXPECT_EQ(t.dst, before) << f.what;
        EXPECT_EQ(winsysLiveGdiObjects(), 0) << f.what;
    }
}

// The plug-in's name becomes the last part of the test's name. Googletest accepts only letters,
// digits and underscores there and needs the names to be unique.
INSTANTIATE_TEST_SUITE_P(Plugins, Dialog, ::testing::ValuesIn(DialogCases()),
                         [](const auto &info) { return CaseName(info.param); });

// ---- The emboss dialog's method buttons ----

class EmbossDialog : public ::testing::Test {
protected:
    // The plug-in is a member and so is already loaded when this runs; only the outcome of loading
    // is checked here.
    void SetUp() override
    {
        hostReleaseAll();
        ASSERT_TRUE(plugin_.loaded()) << plugin_.error();
    }
    void TearDown() override { hostReleaseAll(); }
    Plugin plugin_{"emboss"};
};

TEST_F(EmbossDialog, StoredBlockShowsItsSlidersAndMethod)
{
    const struct {
        // The stored byte 3. The value 7 belongs to none of the buttons, so none may be checked.
        unsigned char method;
        int checked;  // 0 for none
    } cases[] = {{0, 40}, {1, 50}, {2, 60}, {7, 0}};
    for (const auto &m : cases) {
        TestRecord t(kWidth, kHeight);
        t.SetParams({10, 20, 30, m.method, 1, 2, 3, 4});
        RunSetup(plugin_, t.record(), [&](HWND dialog) {
            // The first number is the control's id and the second its position; they are equal
            // only because the block holds 10, 20 and 30.
            EXPECT_EQ(SliderPos(dialog, 10), 10);
            EXPECT_EQ(SliderPos(dialog, 20), 20);
            EXPECT_EQ(SliderPos(dialog, 30), 30);
            // The comparison with m.checked yields 1 or 0, the values of BST_CHECKED and
            // BST_UNCHECKED. The method is printed as an int because an unsigned char would come
            // out as a character.
            for (int id : {40, 50, 60})
                EXPECT_EQ(IsDlgButtonChecked(dialog, id), static_cast<UINT>(id == m.checked))
                    << int{m.method} << " " << id;
            winsysClickButton(dialog, IDOK);
        });
        // With no button checked the stored method byte is kept; bytes 4 to 7 are never written.
        EXPECT_EQ(t.block, (std::vector<unsigned char>{10, 20, 30, m.method, 1, 2, 3, 4}));
    }
}

TEST_F(EmbossDialog, MethodClickRepaintsAtOnceAndStoresTheMethod)
{
    TestRecord t(kWidth, kHeight);
    t.SetParams({200, 50, 127, 0, 9, 9, 9, 9});
    const int32_t result = RunSetup(plugin_, t.record(), [&](HWND dialog) {
        const int paints = winsysStretchCount(dialog);
        winsysClickButton(dialog, 50);
        // A click on a button paints once, unlike a slider drag with its three notifications.
        EXPECT_EQ(winsysStretchCount(dialog), paints + 1);
        EXPECT_EQ(IsDlgButtonChecked(dialog, 40), static_cast<UINT>(BST_UNCHECKED));
        EXPECT_EQ(IsDlgButtonChecked(dialog, 50), static_cast<UINT>(BST_CHECKED));
        EXPECT_EQ(t.block[3], 1);
        TestRecord reference(kWidth, kHeight);
        // Four bytes are enough for rendering; the spare bytes do not take part in it.
        reference.SetParams({200, 50, 127, 1});
        plugin_(SelectorExecute, reference.record());
        EXPECT_EQ(t.dst, reference.dst);
        winsysClickButton(dialog, 60);
        EXPECT_EQ(t.block[3], 2);
        winsysClickButton(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 1);
    // Cancel undoes nothing: the method of the last clicked button stays, and the spare 9s are as
    // they were.
    EXPECT_EQ(t.block, (std::vector<unsigned char>{200, 50, 127, 2, 9, 9, 9, 9}));
}

TEST_F(EmbossDialog, MethodFromTheCheckedButtonsBumpFirst)
{
    // Buttons checked by hand, around the group's own rule, and the method that the next paint
    // and OK store: Bump before RayBall before Emboss; none checked keeps the stored byte.
    const struct {
        std::vector<int> checked;
        unsigned char method;
    } cases[] = {{{40}, 0},     {{50}, 1},     {{60}, 2},         {{40, 50}, 1},
                 {{40, 60}, 2}, {{50, 60}, 2}, {{40, 50, 60}, 2}, {{}, 7}};
    for (const auto &m : cases) {
        TestRecord t(kWidth, kHeight);
        t.SetParams({10, 20, 30, 7, 1, 2, 3, 4});
        RunSetup(plugin_, t.record(), [&](HWND dialog) {
            // CheckDlgButton changes one button and leaves its neighbours alone, so combinations
            // that clicking could not produce can be set up.
            for (int id : {40, 50, 60})
                CheckDlgButton(dialog, id, BST_UNCHECKED);
            for (int id : m.checked)
                CheckDlgButton(dialog, id, BST_CHECKED);
            winsysPaint(dialog);
            EXPECT_EQ(t.block[3], m.method) << "painted with " << m.checked.size() << " checked";
            // Puts the unknown method back after the paint, so that the check at the end sees what
            // OK stores and not what the paint left. With 40 and 50 checked both must give 1; with
            // none checked the 7 stays.
            t.block[3] = 7;
            winsysClickButton(dialog, IDOK);
        });
        EXPECT_EQ(t.block, (std::vector<unsigned char>{10, 20, 30, m.method, 1, 2, 3, 4}));
    }
}

// ---- A dialog that cannot be created ----

TEST(DialogCreation, MissingTemplateOrProcedureGivesMinusOne)
{
    winsysSelectBackend(WinsysScripted);
    const unsigned char garbage[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    // A module here is a pointer to resource bytes and their size: one has no bytes at all, the
    // other 13 that form no valid resource.
    HINSTANCE__ none{nullptr, 0}, damaged{garbage, sizeof garbage};
    // A valid procedure, so that the -1 in the next three calls comes from the template and not
    // from the procedure.
    const DLGPROC proc = [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; };
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(1000), nullptr, proc, 0), -1) << "no module";
    EXPECT_EQ(DialogBoxParamA(&none, MAKEINTRESOURCEA(1000), nullptr, proc, 0), -1) << "no resources";
    EXPECT_EQ(DialogBoxParamA(&damaged, MAKEINTRESOURCEA(1000), nullptr, proc, 0), -1) << "damaged resources";
    // The reverse case: the layout is usable and only the procedure is absent.
    WinsysDialogLayout layout;
    layout.cx = 100;
    layout.cy = 50;
    EXPECT_EQ(winsysDialogBoxLayout(layout, nullptr, nullptr, 0), -1) << "no procedure";
    EXPECT_EQ(winsysLiveGdiObjects(), 0);
}

TEST(DialogCreation, NoDisplayGivesMinusOne)
{
    // The real backend without a display cannot create the window.
    hostReleaseAll();
    Plugin plugin("bodrin");
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    const char *display = std::getenv("DISPLAY");
    // Copied before unsetenv, after which the pointer from getenv may no longer be read. From then
    // on `display` serves only to tell whether the variable was set.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    winsysSelectBackend(WinsysFltk);
    TestRecord t(kWidth, kHeight);
    // Calls the plug-in directly, because RunSetup would switch back to the scripted backend.
    // EXPECT lets the test go on after a failure, so the environment and the backend are restored
    // in either case.
    EXPECT_EQ(plugin(SelectorSetup, t.record()), -1);
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
    winsysSelectBackend(WinsysScripted);
    hostReleaseAll();
}

}  // namespace
