// The keyboard in the window-system layer, on the headless backend: a trackbar's keys as the
// Windows trackbar takes them (scripts' `key ID NAME` and the probe), and the focus that
// WM_INITDIALOG's answer and the Tab key give. A dialog built in memory logs every scroll
// notification it gets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/winsys_probes/winsys_probes.h"

namespace {

// Checks keyboard handling by running one in-memory dialog per case and comparing what its
// procedure recorded with a table. Layout gives the controls, Proc sets the trackbars up and
// appends a Notification per scroll message, and a script, as text or as a callback, supplies the
// input while the modal call runs. Proc reaches its test through the global current, so a test
// must select the backend, set the script and point current at a live KeyRun before opening the
// dialog, and undo the last two afterwards.
struct Notification {
    UINT message;
    int code;
    int high;      // the word above the code
    int position;  // what TBM_GETPOS answered when it came
    bool fromTheSlider;
    bool operator==(const Notification &o) const
    {
        return message == o.message && code == o.code && high == o.high && position == o.position &&
               fromTheSlider == o.fromTheSlider;
    }
};

// Lets gtest print a failed log comparison readably. The sender is mentioned only when lParam
// matched none of the three trackbars.
std::ostream &operator<<(std::ostream &out, const Notification &n)
{
    return out << (n.message == WM_VSCROLL   ? "WM_VSCROLL "
                   : n.message == WM_HSCROLL ? "WM_HSCROLL "
                                             : "other ")
               << n.code << " high " << n.high << " at " << n.position << (n.fromTheSlider ? "" : " (another lParam)");
}

// Template order: a static text, trackbar 20 (vertical), trackbar 10, trackbar 30 (no tab
// stop), OK and Cancel.
const int kVertical = 20, kHorizontal = 10, kSmall = 30;

WinsysDialogLayout Layout()
{
    WinsysDialogLayout d;
    d.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    d.cx = 200;
    d.cy = 120;
    d.caption = "Keys";
    // A control is named either by a class atom with an empty name or by atom 0 with a class name.
    // Controls are appended in call order, and the focus tests take that order as the Tab order.
    auto add = [&](uint16_t atom, const char *cls, uint32_t style, int id, int y) {
        WinsysControlLayout c;
        c.classAtom = atom;
        c.className = cls;
        c.style = WS_CHILD | WS_VISIBLE | style;
        c.id = id;
        c.x = 5;
        c.y = y;
        c.cx = 100;
        c.cy = 14;
        d.controls.push_back(c);
    };
    add(0x0082, "", SS_LEFT, 0xFFFF, 2);
    // First tab stop of the template, so the default focus lands here. TBS_VERT is also what makes
    // its notifications arrive as WM_VSCROLL.
    add(0, TRACKBAR_CLASSA, TBS_VERT | WS_TABSTOP, kVertical, 18);
    add(0, TRACKBAR_CLASSA, WS_TABSTOP, kHorizontal, 34);
    // Without WS_TABSTOP the Tab key passes this trackbar by, yet a key sent to it still gives it
    // the focus, as the "kt" and "kb" cases expect.
    add(0, TRACKBAR_CLASSA, 0, kSmall, 50);
    add(0x0080, "", BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, 70);
    add(0x0080, "", BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL, 90);
    return d;
}

// What the procedure is told and what it saw.
struct KeyRun {
    int start = 0;           // the position every trackbar starts at
    INT_PTR initAnswer = 1;  // WM_INITDIALOG's answer
    std::vector<Notification> log;
};
// Proc dereferences this without a check from WM_INITDIALOG on, so it must be set before any
// dialog opens, even when the test never reads the log. There is one pointer, hence one dialog at
// a time.
KeyRun *current = nullptr;

INT_PTR CALLBACK Proc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        // The low word is the minimum and the high word the maximum. The tests' page sizes follow
        // from these ranges, a fifth of each: (60 - 10) / 5 = 10. They are set before the
        // positions so that the start is applied to the final range.
        SendMessageA(GetDlgItem(dialog, kHorizontal), TBM_SETRANGE, FALSE, MAKELPARAM(10, 60));
        SendMessageA(GetDlgItem(dialog, kVertical), TBM_SETRANGE, FALSE, MAKELPARAM(0, 255));
        SendMessageA(GetDlgItem(dialog, kSmall), TBM_SETRANGE, FALSE, MAKELPARAM(0, 3));
        for (int id : {kHorizontal, kVertical, kSmall})
            SendMessageA(GetDlgItem(dialog, id), TBM_SETPOS, TRUE, current->start);
        // Nonzero asks the dialog layer to set the default focus; zero says the procedure has
        // dealt with it. Proc sets none itself, so after zero the focus tests expect -1.
        return current->initAnswer;
    case WM_HSCROLL:
    case WM_VSCROLL: {
        const HWND slider = reinterpret_cast<HWND>(lParam);
        // The sender is recognised by its handle, not by the message. An unknown handle gives 0,
        // which is logged as position -1 and fromTheSlider false, so it can't equal an expected
        // entry.
        const int id = slider == GetDlgItem(dialog, kHorizontal) ? kHorizontal
                       : slider == GetDlgItem(dialog, kVertical) ? kVertical
                       : slider == GetDlgItem(dialog, kSmall)    ? kSmall
                                                                 : 0;
        // The position is asked for while the notification is being handled, so the log shows that
        // the trackbar moves first and notifies afterwards.
        current->log.push_back({message, LOWORD(wParam), HIWORD(wParam),
                                id ? static_cast<int>(SendMessageA(slider, TBM_GETPOS, 0, 0)) : -1, id != 0});
        return 0;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)
            EndDialog(dialog, LOWORD(wParam));
        return 1;
    // Gives the same result as Cancel, the one RunScript expects.
    case WM_CLOSE:
        EndDialog(dialog, IDCANCEL);
        return 1;
    default:
        return 0;
    }
}

// Runs the dialog under a text script.
void RunScript(KeyRun &run, const std::string &script)
{
    winsysSelectBackend(WinsysScripted);
    char error[200] = "";
    // A fatal assertion leaves only this helper: the calling test goes on with an empty log. It
    // comes before current is set, so no pointer is left behind.
    ASSERT_EQ(winsysSetScriptText(script.c_str(), error, sizeof error), 0) << script << ": " << error;
    current = &run;
    // IDCANCEL is expected even when the script stops at a failing step; the failure is asked for
    // separately with winsysScriptFailure.
    EXPECT_EQ(winsysDialogBoxLayout(Layout(), nullptr, Proc, 0), IDCANCEL) << script;
    current = nullptr;
    // The failure of the finished run must survive this call, since a test reads it after
    // RunScript has returned.
    winsysSetScriptText("", nullptr, 0);
}

struct KeyCase {
    int id;
    int start;
    const char *key;
    int position;  // where the trackbar ends up
    // The mark for none has to be negative because TB_LINEUP is 0, a real code.
    int code;      // the notification before TB_ENDTRACK, or -1 for none
};

TEST(WinsysKeys, TrackbarKeysMoveAsOnWindows)
{
    // Trackbar 10 runs 10..60 (a page of 10), 20 is vertical over 0..255 (a page of 51), 30 runs
    // 0..3 (a page of 1). Up and Left lower the position, vertical or not.
    const KeyCase cases[] = {
        {kHorizontal, 30, "PageUp", 20, TB_PAGEUP},  {kHorizontal, 30, "PageDown", 40, TB_PAGEDOWN},
        {kHorizontal, 30, "Home", 10, TB_TOP},       {kHorizontal, 30, "End", 60, TB_BOTTOM},
        {kHorizontal, 30, "Left", 29, TB_LINEUP},    {kHorizontal, 30, "Up", 29, TB_LINEUP},
        {kHorizontal, 30, "Right", 31, TB_LINEDOWN}, {kHorizontal, 30, "Down", 31, TB_LINEDOWN},
        {kHorizontal, 15, "PageUp", 10, TB_PAGEUP},  {kHorizontal, 55, "PageDown", 60, TB_PAGEDOWN},
        {kHorizontal, 10, "PageUp", 10, -1},         {kHorizontal, 10, "Home", 10, -1},
        {kHorizontal, 10, "Left", 10, -1},           {kHorizontal, 60, "End", 60, -1},
        {kHorizontal, 60, "Right", 60, -1},          {kHorizontal, 60, "PageDown", 60, -1},
        {kVertical, 100, "PageUp", 49, TB_PAGEUP},   {kVertical, 100, "PageDown", 151, TB_PAGEDOWN},
        {kVertical, 100, "Up", 99, TB_LINEUP},       {kVertical, 100, "Down", 101, TB_LINEDOWN},
        {kVertical, 100, "Left", 99, TB_LINEUP},     {kVertical, 100, "Right", 101, TB_LINEDOWN},
        {kVertical, 100, "Home", 0, TB_TOP},         {kVertical, 100, "End", 255, TB_BOTTOM},
        {kSmall, 1, "PageDown", 2, TB_PAGEDOWN},     {kSmall, 1, "PageUp", 0, TB_PAGEUP},
    };
    // Each case gets a fresh dialog. From 15, PageUp would reach 5 and stops at the minimum 10: it
    // moved, so TB_PAGEUP is sent. From 10 nothing moves and only TB_ENDTRACK comes.
    for (const KeyCase &c : cases) {
        KeyRun run;
        run.start = c.start;
        const std::string script = "key " + std::to_string(c.id) + " " + c.key;
        RunScript(run, script);
        // The trackbar's orientation picks the message, not the key: Left on the vertical one
        // still sends WM_VSCROLL.
        const UINT message = c.id == kVertical ? WM_VSCROLL : WM_HSCROLL;
        std::vector<Notification> expected;
        if (c.code >= 0)
            expected.push_back({message, c.code, 0, c.position, true});
        expected.push_back({message, TB_ENDTRACK, 0, c.position, true});
        EXPECT_EQ(run.log, expected) << script << " from " << c.start;
    }
}

TEST(WinsysKeys, KeysFollowOneAnother)
{
    KeyRun run;
    run.start = 30;
    // All five steps run in one dialog, so each key starts from where the one before left the
    // trackbar.
    RunScript(run, "key 10 PageDown; key 10 PageDown; key 10 PageDown; key 10 Left; key 10 Home");
    // 30 → 40 → 50 → 60 by pages, then 59, then the minimum.
    const std::vector<std::pair<int, int>> expected{
        {TB_PAGEDOWN, 40}, {TB_ENDTRACK, 40}, {TB_PAGEDOWN, 50}, {TB_ENDTRACK, 50}, {TB_PAGEDOWN, 60},
        {TB_ENDTRACK, 60}, {TB_LINEUP, 59},   {TB_ENDTRACK, 59}, {TB_TOP, 10},      {TB_ENDTRACK, 10}};
    std::vector<std::pair<int, int>> seen;
    for (const Notification &n : run.log)
        seen.emplace_back(n.code, n.position);
    EXPECT_EQ(seen, expected);
}

TEST(WinsysKeys, PageAndLineSizesAnswer)
{
    KeyRun run;
    struct Sizes {
        LRESULT page, line;
    };
    // Static because the callback is a lambda without captures, which could not use an ordinary
    // local. It is cleared below since it keeps its contents if the test is repeated in one
    // process.
    static std::vector<Sizes> sizes;
    sizes.clear();
    winsysSelectBackend(WinsysScripted);
    winsysSetScript(
        [](HWND dialog, void *) {
            for (int id : {kHorizontal, kVertical, kSmall})
                sizes.push_back({SendMessageA(GetDlgItem(dialog, id), TBM_GETPAGESIZE, 0, 0),
                                 SendMessageA(GetDlgItem(dialog, id), TBM_GETLINESIZE, 0, 0)});
        },
        nullptr);
    current = &run;
    winsysDialogBoxLayout(Layout(), nullptr, Proc, 0);
    current = nullptr;
    winsysSetScript(nullptr, nullptr);
    // Fatal, because the lines below index three entries and there would be none if the callback
    // had not run.
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[0].page, 10);  // (60 - 10) / 5
    EXPECT_EQ(sizes[1].page, 51);  // 255 / 5
    EXPECT_EQ(sizes[2].page, 1);   // 3 / 5, at least 1
    for (const Sizes &s : sizes)
        EXPECT_EQ(s.line, 1);
}

TEST(WinsysKeys, MalformedKeyStepsAreRefusedNamingThem)
{
    const struct {
        const char *script;
        const char *says;
    } cases[] = {
        {"key 10 Space", "key \"Space\" is not one of PageUp, PageDown, Home, End, Up, Down, Left, Right"},
        {"key 10 pageup", "key \"pageup\" is not one of"},
        {"key 10", "\"key 10\" has wrong arguments"},
        {"key PageUp", "\"key PageUp\" has wrong arguments"},
        {"key 10 Home End", "\"key 10 Home End\" has wrong arguments"},
        {"press 10 Home", "is not one of drag ID POS, click ID, key ID NAME, close, escape, paint"},
    };
    // These scripts are refused while being read, before any dialog exists. Names are
    // case-sensitive, and only part of the message has to match.
    for (const auto &c : cases) {
        char error[300] = "";
        EXPECT_EQ(winsysSetScriptText(c.script, error, sizeof error), -1) << c.script;
        EXPECT_NE(std::string(error).find(c.says), std::string::npos) << c.script << ": " << error;
    }
}

TEST(WinsysKeys, KeyOnAControlThatIsNoTrackbarStopsTheScript)
{
    // Both scripts are well formed, so the fault shows only when the step meets the dialog. Id 1
    // exists, as IDOK, but is a button. Actions count from 1, and a newline separates them as a
    // semicolon does.
    const struct {
        const char *script;
        const char *says;
    } cases[] = {
        {"key 99 Home; key 10 End", "action 1 \"key 99 Home\": the dialog has no trackbar 99"},
        {"key 10 End\nkey 1 Home", "action 2 \"key 1 Home\": the dialog has no trackbar 1 (control 1 is of another kind)"},
    };
    for (const auto &c : cases) {
        KeyRun run;
        run.start = 30;
        RunScript(run, c.script);
        char why[300] = "";
        EXPECT_EQ(winsysScriptFailure(why, sizeof why), 1) << c.script;
        EXPECT_EQ(std::string(why), c.says);
        // Nothing after the failing step ran.
        for (const Notification &n : run.log)
            EXPECT_NE(n.position, 10) << c.script;
    }
}

// ---- The focus ----


TEST(WinsysFocus, DefaultFocusAndTabFollowTheTemplate)
{
    // The tab stops in template order: 20, 10, OK, Cancel; the static and trackbar 30 have none.
    const struct {
        INT_PTR initAnswer;
        const char *steps;  // t Tab, b Shift+Tab, k a key on trackbar 30, d a drag on 10, o a click on OK
        // One entry more than there are steps: the first is the focus before any step. After "k"
        // Tab goes on from trackbar 30's place in the template, to OK and not back to 20.
        std::vector<int> focus;
    } cases[] = {
        {1, "tttt", {kVertical, kHorizontal, IDOK, IDCANCEL, kVertical}},
        {1, "bbb", {kVertical, IDCANCEL, IDOK, kHorizontal}},
        {1, "tb", {kVertical, kHorizontal, kVertical}},
        {0, "t", {-1, kVertical}},
        {0, "b", {-1, IDCANCEL}},
        {1, "kt", {kVertical, kSmall, IDOK}},
        {1, "kb", {kVertical, kSmall, kHorizontal}},
        {1, "d", {kVertical, kHorizontal}},
    };
    for (const auto &c : cases) {
        KeyRun run;
        run.start = 1;
        run.initAnswer = c.initAnswer;
        // Passed by pointer, so no static is needed here: the dialog call returns before the
        // context goes out of scope.
        struct Context {
            const char *steps;
            std::vector<int> seen;
        } context{c.steps, {}};
        winsysSelectBackend(WinsysScripted);
        winsysSetScript(
            [](HWND dialog, void *p) {
                auto &cx = *static_cast<Context *>(p);
                cx.seen.push_back(winsysFocusedId(dialog));
                for (const char *s = cx.steps; *s; ++s) {
                    if (*s == 't' || *s == 'b')
                        winsysPressTab(dialog, *s == 'b');
                    else if (*s == 'k')
                        EXPECT_EQ(winsysPressKey(dialog, kSmall, VK_END), 0);
                    else if (*s == 'd')
                        winsysDragSlider(dialog, kHorizontal, 40);
                    cx.seen.push_back(winsysFocusedId(dialog));
                }
            },
            &context);
        current = &run;
        winsysDialogBoxLayout(Layout(), nullptr, Proc, 0);
        current = nullptr;
        winsysSetScript(nullptr, nullptr);
        EXPECT_EQ(context.seen, c.focus) << "answer " << c.initAnswer << ", steps " << c.steps;
    }
}

TEST(WinsysFocus, KeyProbeRefusesWhatATrackbarDoesNotTake)
{
    KeyRun run;
    static std::vector<int> answers;
    answers.clear();
    winsysSelectBackend(WinsysScripted);
    winsysSetScript(
        [](HWND dialog, void *) {
            // A braced list is evaluated left to right, so Home on trackbar 10 comes last, after a
            // key it does not take, a button and a missing id.
            answers = {winsysPressKey(dialog, kHorizontal, VK_RETURN), winsysPressKey(dialog, IDOK, VK_HOME),
                       winsysPressKey(dialog, 99, VK_HOME), winsysPressKey(dialog, kHorizontal, VK_HOME)};
        },
        nullptr);
    // Home needs room to move: 30 to 10 logs TB_TOP and TB_ENDTRACK, the two entries expected
    // below, while a start at 10 would log only the second.
    run.start = 30;
    current = &run;
    winsysDialogBoxLayout(Layout(), nullptr, Proc, 0);
    current = nullptr;
    winsysSetScript(nullptr, nullptr);
    EXPECT_EQ(answers, (std::vector<int>{-1, -1, -1, 0}));
    ASSERT_EQ(run.log.size(), 2u) << "only Home moved the trackbar";
    EXPECT_EQ(run.log[0].code, TB_TOP);
}

}  // namespace
