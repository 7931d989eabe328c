// kestil_dialoghost.exe: opens the settings dialog of one Windows plug-in the way the host
// does, and acts out a person's actions on it from a timer in the host's own thread, posting
// what the window system would send: slider drags with their scroll notifications, button
// clicks, the close box. After each action it checks what the dialog shows and what the
// parameter block and the stand-in allocator hold, and reads the preview box back from the
// window. A screenshot of the dialog is saved as OUT_DIR/dialog-windows-NAME.png.
//
//   kestil_dialoghost PLUGIN.prm OUT_DIR
//
// Ends with the line "N passed, M failed" and exits 0 only when nothing failed.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/dialogs/dialog_cases.h"
#include "host/hostcall/hostcall.h"
#include "abi/hostrecords.h"
#include "abi/hostinfo.h"
#include "tests/windows_dialogs/pngwrite.h"
#include "tests/dialogs/preview_check.h"

namespace {

int passed = 0, failed = 0;

void Check(bool ok, const std::string &what)
{
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what.c_str());
        std::fflush(stdout);
    }
}

using XFilterFunction = int32_t(__cdecl *)(int32_t, HostRecord **);

// A call over a frame whose every pixel has its own colour: blue from the column, green from
// the row. The block it gives the record (SetBlock) is its own, outside the host's record of
// requests, so that the checks count only what the dialog asks the host for.
struct Frame {
    HostCall call;
    int width, height;
    const std::vector<uint32_t> &dst;
    std::vector<unsigned char> &block;  // the block SetBlock gave (empty without one)
    HostRecord &rec;

    Frame(int w, int h) : call(w, h), width(w), height(h), dst(call.dest()), block(call.ownBlock()), rec(call.host())
    {
        std::vector<uint32_t> &src = call.source();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                src[static_cast<size_t>(y) * w + x] = 0xFF000000u | (static_cast<uint32_t>(255 - 4 * (x + y)) << 16) |
                                                      (uint32_t(y * 10) << 8) | uint32_t(x * 8);
    }
    void SetBlock(const std::vector<unsigned char> &bytes) { call.SetOwnBlock(bytes); }
    std::vector<unsigned char> Bytes(int n) const
    {
        const unsigned char *b = *rec.paramHandle;
        return std::vector<unsigned char>(b, b + n);
    }
    HostRecord **record() { return call.record(); }
};

std::string Text(const std::vector<unsigned char> &bytes)
{
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i)
        s += (i ? "," : "") + std::to_string(bytes[i]);
    return s;
}

// ---- Driving the dialog from the host's thread ----

using Step = std::function<void(HWND)>;

struct Session {
    HWND main;
    std::vector<Step> steps;
    size_t next = 0;
    int settle = 2;   // ticks to let the dialog take what was posted
    int overrun = 0;  // ticks after the last step with the dialog still open
};
Session *session = nullptr;

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
{
    HWND dialog = GetLastActivePopup(session->main);
    if (!dialog || dialog == session->main || !IsWindowVisible(dialog))
        return;
    if (session->settle-- > 0)
        return;
    session->settle = 1;
    if (session->next < session->steps.size()) {
        session->steps[session->next++](dialog);
    } else if (++session->overrun == 5) {
        Check(false, "the dialog was still open after its last step");
        PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
}

int32_t RunSetup(XFilterFunction xFilter, HWND main, Frame &frame, std::vector<Step> steps, const std::string &what)
{
    Session s{main, std::move(steps)};
    session = &s;
    const UINT_PTR timer = SetTimer(nullptr, 0, 15, Tick);
    const int32_t result = xFilter(SelectorSetup, frame.record());
    KillTimer(nullptr, timer);
    session = nullptr;
    Check(s.next == s.steps.size(), what + ": every step ran before the dialog ended");
    return result;
}

// What a person's drag of a slider sends: the trackbar moves, then tells its dialog.
void Drag(HWND dialog, int id, int position)
{
    HWND slider = GetDlgItem(dialog, id);
    SendMessageA(slider, TBM_SETPOS, TRUE, position);
    const UINT message = (GetWindowLongA(slider, GWL_STYLE) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    const LPARAM from = reinterpret_cast<LPARAM>(slider);
    PostMessageA(dialog, message, MAKEWPARAM(TB_THUMBTRACK, position), from);
    PostMessageA(dialog, message, MAKEWPARAM(TB_THUMBPOSITION, position), from);
    PostMessageA(dialog, message, MAKEWPARAM(TB_ENDTRACK, 0), from);
}

void Click(HWND dialog, int id)
{
    PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

void CloseBox(HWND dialog)
{
    PostMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
}

int Pos(HWND dialog, int id)
{
    return static_cast<int>(SendMessageA(GetDlgItem(dialog, id), TBM_GETPOS, 0, 0));
}

// The client area as shown, read back from the window.
std::vector<uint32_t> Capture(HWND dialog, int &width, int &height)
{
    RECT client;
    GetClientRect(dialog, &client);
    width = client.right;
    height = client.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HDC dc = GetDC(dialog);
    HDC memory = CreateCompatibleDC(dc);
    HBITMAP section = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, section);
    BitBlt(memory, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    GdiFlush();
    std::vector<uint32_t> pixels(static_cast<const uint32_t *>(bits),
                                 static_cast<const uint32_t *>(bits) + static_cast<size_t>(width) * height);
    SelectObject(memory, old);
    DeleteObject(section);
    DeleteDC(memory);
    ReleaseDC(dialog, dc);
    for (uint32_t &p : pixels)
        p &= 0xFFFFFFu;
    return pixels;
}

RECT ExpectedBox(HWND dialog, const DialogCase &c)
{
    if (c.fixedBox)
        return RECT{7, 10, 147, 120};
    RECT group;
    GetWindowRect(GetDlgItem(dialog, 666), &group);
    POINT origin{0, 0};
    ClientToScreen(dialog, &origin);
    return RECT{group.left - origin.x, group.top - origin.y + 7, group.right - origin.x - 1, group.bottom - origin.y};
}

void CheckPreview(HWND dialog, const DialogCase &c, const Frame &frame, const std::string &what)
{
    int w, h;
    const std::vector<uint32_t> shown = Capture(dialog, w, h);
    const RECT box = ExpectedBox(dialog, c);
    // The group boxes paint their etched frames (two pixels wide) after the dialog, over the
    // preview where they cross it.
    std::vector<RECT> groups;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if ((GetWindowLongA(child, GWL_STYLE) & 0xF) == BS_GROUPBOX) {
            RECT r;
            GetWindowRect(child, &r);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&r), 2);
            groups.push_back(r);
        }
    auto covered = [&](int x, int y) {
        for (const RECT &g : groups) {
            const bool across = x >= g.left && x < g.right, along = y >= g.top && y < g.bottom;
            if ((along && (x - g.left < 2 || g.right - 1 - x < 2)) || (across && g.bottom - 1 - y < 2))
                return true;
        }
        return false;
    };
    const std::string wrong = PreviewMismatch(shown, w, box.left, box.top, box.right, box.bottom, frame.dst,
                                              frame.width, frame.height, covered);
    Check(wrong.empty(), what + ": the preview box shows the rendered frame (" + wrong + ")");
}

// ---- The checks ----

std::vector<unsigned char> Defaults(const DialogCase &c)
{
    std::vector<unsigned char> b(static_cast<size_t>(c.bytesUsed), 0);
    for (const SliderCase &s : c.sliders)
        b[static_cast<size_t>(s.byte)] = static_cast<unsigned char>(s.dialogDefault);
    return b;
}

void CheckSliders(HWND dialog, const DialogCase &c, const std::vector<unsigned char> &shown, const std::string &what)
{
    for (const SliderCase &s : c.sliders) {
        HWND slider = GetDlgItem(dialog, s.id);
        const std::string name = what + ": slider " + std::to_string(s.id);
        Check(slider != nullptr, name + " exists");
        Check(SendMessageA(slider, TBM_GETRANGEMIN, 0, 0) == s.minimum, name + " starts at " + std::to_string(s.minimum));
        Check(SendMessageA(slider, TBM_GETRANGEMAX, 0, 0) == 255, name + " ends at 255");
        const LRESULT firstTick = SendMessageA(slider, TBM_GETTIC, 0, 0);
        Check(firstTick == s.minimum + 25, name + " has a tick every 25 (first at " + std::to_string(firstTick) + ")");
        const LRESULT ticks = SendMessageA(slider, TBM_GETNUMTICS, 0, 0);
        Check(ticks == 2 + (255 - s.minimum - 1) / 25, name + " has its ticks (" + std::to_string(ticks) + ")");
        const int expected = std::max<int>(shown[static_cast<size_t>(s.byte)], s.minimum);
        Check(Pos(dialog, s.id) == expected,
              name + " shows " + std::to_string(expected) + " (at " + std::to_string(Pos(dialog, s.id)) + ")");
        Check(((GetWindowLongA(slider, GWL_STYLE) & TBS_VERT) != 0) == s.vertical, name + " orientation");
    }
}

// A vertical slider's minimum at its top: the thumb sits higher at the minimum.
void CheckVerticalTops(HWND dialog, const DialogCase &c, const std::string &what)
{
    for (const SliderCase &s : c.sliders) {
        if (!s.vertical)
            continue;
        HWND slider = GetDlgItem(dialog, s.id);
        const LRESULT keep = SendMessageA(slider, TBM_GETPOS, 0, 0);
        RECT atMin, atMax;
        SendMessageA(slider, TBM_SETPOS, TRUE, s.minimum);
        UpdateWindow(slider);
        SendMessageA(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&atMin));
        SendMessageA(slider, TBM_SETPOS, TRUE, 255);
        UpdateWindow(slider);
        SendMessageA(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&atMax));
        SendMessageA(slider, TBM_SETPOS, TRUE, keep);
        Check(atMin.top < atMax.top, what + ": slider " + std::to_string(s.id) + " has its minimum at the top (thumb at " +
                                         std::to_string(atMin.top) + " and " + std::to_string(atMax.top) + ")");
    }
}

// Each slider drawn in a screenshot as its position says: repainted now, every slider looks in
// a fresh capture exactly as in the screenshot (a thumb left where an earlier position put it
// would show), and its thumb (TBM_GETTHUMBRECT, fresh after the repaint) differs from a
// rectangle of the same size at the far end of the channel, where only the channel is drawn.
void CheckThumbsShown(HWND dialog, const DialogCase &c, const std::vector<uint32_t> &shot, int width, int height,
                      const std::string &what)
{
    auto pixels = [&](const std::vector<uint32_t> &image, const RECT &r) {
        std::vector<uint32_t> out;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                out.push_back(x >= 0 && y >= 0 && x < width && y < height ? image[static_cast<size_t>(y) * width + x]
                                                                          : 0u);
        return out;
    };
    for (const SliderCase &s : c.sliders)
        RedrawWindow(GetDlgItem(dialog, s.id), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    int fw, fh;
    const std::vector<uint32_t> fresh = Capture(dialog, fw, fh);
    Check(fw == width && fh == height, what + ": the fresh capture has the screenshot's size");
    if (fw != width || fh != height)
        return;
    for (const SliderCase &s : c.sliders) {
        HWND slider = GetDlgItem(dialog, s.id);
        const std::string name = what + ": slider " + std::to_string(s.id) + " at " + std::to_string(Pos(dialog, s.id));
        RECT whole{}, thumb{}, client{};
        GetClientRect(slider, &client);
        SendMessageA(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
        // The same rectangle moved to the other end of the channel.
        RECT away = thumb;
        if (s.vertical) {
            const int h = thumb.bottom - thumb.top;
            const bool nearTop = thumb.top - client.top < client.bottom - thumb.bottom;
            away.top = nearTop ? client.bottom - h - 1 : client.top + 1;
            away.bottom = away.top + h;
        } else {
            const int w = thumb.right - thumb.left;
            const bool nearLeft = thumb.left - client.left < client.right - thumb.right;
            away.left = nearLeft ? client.right - w - 1 : client.left + 1;
            away.right = away.left + w;
        }
        whole = client;
        POINT at{0, 0};
        MapWindowPoints(slider, dialog, &at, 1);
        OffsetRect(&whole, at.x, at.y);
        OffsetRect(&thumb, at.x, at.y);
        OffsetRect(&away, at.x, at.y);
        Check(pixels(shot, whole) == pixels(fresh, whole), name + " is drawn in the screenshot as it is repainted now");
        Check(pixels(fresh, thumb) != pixels(fresh, away), name + " has its thumb drawn at its position");
    }
}

void CheckMethod(HWND dialog, int checkedId, const std::string &what)
{
    for (int id : {40, 50, 60})
        Check(IsDlgButtonChecked(dialog, id) == (id == checkedId ? BST_CHECKED : BST_UNCHECKED),
              what + ": method button " + std::to_string(id) + (id == checkedId ? " checked" : " not checked"));
}

void RunChecks(XFilterFunction xFilter, HWND main, const DialogCase &c, const std::string &outDir)
{
    const int w = 48, h = 36;  // smaller than every preview box: the preview only enlarges
    const std::string name = c.plugin;

    {  // No block: one is allocated at the start, the defaults shown and stored by the paint.
        const std::string what = name + " without a block";
        hostReleaseAll();
        Frame f(w, h);
        const int32_t result = RunSetup(
            xFilter, main, f,
            {
                [&](HWND d) {
                    Check(GetWindow(d, GW_OWNER) == main, what + ": owned by the host's main window");
                    Check(hostAllocationCount() == 1, what + ": one block allocated at dialog start");
                    Check(hostAllocationRequest(0) == static_cast<uint32_t>(c.bytesAllocated),
                          what + ": of " + std::to_string(c.bytesAllocated) + " bytes");
                    Check(f.rec.paramHandle != nullptr, what + ": stored in the record");
                    if (!f.rec.paramHandle)
                        return;
                    Check(f.Bytes(c.bytesUsed) == Defaults(c),
                          what + ": the paint stored the defaults (" + Text(f.Bytes(c.bytesUsed)) + ")");
                    CheckSliders(d, c, Defaults(c), what);
                    // The screenshot shows the dialog as a person sees it on opening, before any
                    // slider is moved by a check; every thumb must be drawn where its position puts it.
                    int cw, ch;
                    const std::vector<uint32_t> shot = Capture(d, cw, ch);
                    CheckThumbsShown(d, c, shot, cw, ch, what);
                    Check(png::Write(outDir + "/dialog-windows-" + name + ".png", shot, cw, ch),
                          what + ": screenshot saved");
                    CheckVerticalTops(d, c, what);
                    if (c.hasMethods)
                        CheckMethod(d, 40, what);
                    CheckPreview(d, c, f, what);
                },
                [&](HWND d) { Drag(d, c.sliders[0].id, 33); },
                [&](HWND d) {
                    Check(f.Bytes(c.bytesUsed)[static_cast<size_t>(c.sliders[0].byte)] == 33,
                          what + ": a slider move is stored by its paint, before OK");
                    CheckPreview(d, c, f, what + " after a slider move");
                    Click(d, IDCANCEL);
                },
            },
            what);
        Check(result == 1, what + ": Cancel gives 1 (got " + std::to_string(result) + ")");
        Check(hostAllocationCount() == 1, what + ": Cancel allocates nothing more");
    }

    {  // A stored block: shown, "Size" below 10 shown at 10 and stored as 10; OK gives 0.
        const std::string what = name + " with a stored block";
        hostReleaseAll();
        Frame f(w, h);
        std::vector<unsigned char> stored;
        for (int i = 0; i < c.bytesUsed; ++i)
            stored.push_back(static_cast<unsigned char>(30 + 20 * i));
        stored[2] = c.hasMethods ? 0 : 5;
        if (c.hasMethods)
            stored[3] = 2;
        stored.resize(static_cast<size_t>(c.bytesAllocated), 0xA5);
        f.SetBlock(stored);
        std::vector<unsigned char> expected = stored;
        expected[2] = c.hasMethods ? 0 : 10;
        const int32_t result = RunSetup(
            xFilter, main, f,
            {
                [&](HWND d) {
                    CheckSliders(d, c, stored, what);
                    if (c.hasMethods)
                        CheckMethod(d, 60, what);
                    Check(f.block == expected, what + ": the paint stored what the sliders show (" + Text(f.block) + ")");
                    Click(d, IDOK);
                },
            },
            what);
        Check(result == 0, what + ": OK gives 0 (got " + std::to_string(result) + ")");
        Check(hostAllocationCount() == 0, what + ": nothing allocated");
        Check(f.block == expected, what + ": OK keeps the loaded values (" + Text(f.block) + ")");
    }

    {  // No block and OK: one allocation only.
        const std::string what = name + " without a block, OK";
        hostReleaseAll();
        Frame f(w, h);
        const int32_t result = RunSetup(xFilter, main, f, {[&](HWND d) { Click(d, IDOK); }}, what);
        Check(result == 0, what + ": OK gives 0");
        Check(hostAllocationCount() == 1, what + ": one block, allocated at dialog start");
        Check(f.rec.paramHandle && f.Bytes(c.bytesUsed) == Defaults(c), what + ": holds the defaults");
    }

    {  // The allocator refuses: OK asks once more, and the dialog still ends with 0.
        const std::string what = name + " with a failing allocator";
        hostReleaseAll();
        hostSetAllocationFails(1);
        Frame f(w, h);
        const int32_t result = RunSetup(xFilter, main, f,
                                        {
                                            [&](HWND d) { Drag(d, c.sliders[0].id, 3); },
                                            [&](HWND d) { Click(d, IDOK); },
                                        },
                                        what);
        hostSetAllocationFails(0);
        Check(result == 0, what + ": OK gives 0");
        Check(hostAllocationCount() == 2, what + ": asked at dialog start and on OK");
        Check(f.rec.paramHandle == nullptr, what + ": no block stored");
    }

    {  // The allocator refuses at the start and gives a block on OK, which stores the controls.
        const std::string what = name + " with a block only on OK";
        hostReleaseAll();
        hostSetAllocationFails(1);
        Frame f(w, h);
        const SliderCase &s = c.sliders.back();
        const int32_t result = RunSetup(xFilter, main, f,
                                        {
                                            [&](HWND d) { Drag(d, s.id, 201); },
                                            [&](HWND d) {
                                                hostSetAllocationFails(0);
                                                Click(d, IDOK);
                                            },
                                        },
                                        what);
        hostSetAllocationFails(0);
        std::vector<unsigned char> expected = Defaults(c);
        expected[static_cast<size_t>(s.byte)] = 201;
        Check(result == 0, what + ": OK gives 0");
        Check(hostAllocationCount() == 2 && hostAllocationRequest(1) == static_cast<uint32_t>(c.bytesAllocated),
              what + ": OK asked for " + std::to_string(c.bytesAllocated) + " bytes");
        Check(f.rec.paramHandle && f.Bytes(c.bytesUsed) == expected,
              what + ": OK stored the controls (" + (f.rec.paramHandle ? Text(f.Bytes(c.bytesUsed)) : "no block") + ")");
    }

    {  // The close box after a move: 0, and the block holds the last paint.
        const std::string what = name + " closed by the close box";
        hostReleaseAll();
        Frame f(w, h);
        const SliderCase &s = c.sliders.back();
        const int32_t result = RunSetup(xFilter, main, f,
                                        {
                                            [&](HWND d) { Drag(d, s.id, 77); },
                                            [&](HWND d) { CloseBox(d); },
                                        },
                                        what);
        Check(result == 0, what + ": gives 0 (got " + std::to_string(result) + ")");
        Check(f.rec.paramHandle && f.Bytes(c.bytesUsed)[static_cast<size_t>(s.byte)] == 77,
              what + ": the block holds the last paint");
    }

    {  // The procedure's own answers, and commands: only emboss repaints on a command, so a
        // slider set without a notification reaches the block on Cancel there and only there.
        const std::string what = name + " answers";
        hostReleaseAll();
        Frame f(w, h);
        std::vector<unsigned char> stored = Defaults(c);
        stored.resize(static_cast<size_t>(c.bytesAllocated), 0xA5);
        f.SetBlock(stored);
        const SliderCase &s = c.sliders.front();
        const int32_t result = RunSetup(
            xFilter, main, f,
            {
                [&](HWND d) {
                    const auto proc = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(d, DWLP_DLGPROC));
                    const struct {
                        const char *message;
                        UINT m;
                        WPARAM wp;
                        LPARAM lp;
                    } zero[] = {
                        {"a paint", WM_PAINT, 0, 0},
                        {"a slider notification", static_cast<UINT>(s.vertical ? WM_VSCROLL : WM_HSCROLL),
                         MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(GetDlgItem(d, s.id))},
                        {"another command", WM_COMMAND, MAKEWPARAM(1234, BN_CLICKED), 0},
                        {"a key", WM_KEYDOWN, VK_RETURN, 0},
                    };
                    for (const auto &z : zero)
                        Check(CallWindowProcA(proc, d, z.m, z.wp, z.lp) == 0, what + ": " + z.message + " answers 0");
                    Check(f.block == stored, what + ": the untouched controls stored");
                    SendMessageA(GetDlgItem(d, s.id), TBM_SETPOS, TRUE, 99);
                    SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(GetDlgItem(d, IDCANCEL)));
                },
            },
            what);
        Check(result == 1, what + ": Cancel gives 1");
        const int expected = c.hasMethods ? 99 : stored[static_cast<size_t>(s.byte)];
        Check(f.block[static_cast<size_t>(s.byte)] == expected,
              what + ": Cancel " + (c.hasMethods ? "repainted first" : "stored nothing") + " (" + Text(f.block) + ")");
    }

    {  // A close request ends the dialog with the low 16 bits of its second value, signed.
        const std::string what = name + " closed with 0x1FFFF";
        hostReleaseAll();
        Frame f(w, h);
        const int32_t result = RunSetup(xFilter, main, f, {[&](HWND d) { PostMessageA(d, WM_CLOSE, 0, 0x0001FFFF); }},
                                        what);
        Check(result == -1, what + ": gives -1 (got " + std::to_string(result) + ")");
    }

    if (c.hasMethods) {  // A method click repaints at once and stores the method.
        const std::string what = name + " method buttons";
        hostReleaseAll();
        Frame f(w, h);
        f.SetBlock({200, 50, 127, 0, 9, 9, 9, 9});
        const int32_t result = RunSetup(xFilter, main, f,
                                        {
                                            [&](HWND d) { Click(d, 50); },
                                            [&](HWND d) {
                                                CheckMethod(d, 50, what);
                                                Check(f.block[3] == 1,
                                                      what + ": RayBall stored by the repaint, before OK");
                                                CheckPreview(d, c, f, what + " after RayBall");
                                                Click(d, 60);
                                            },
                                            [&](HWND d) {
                                                Check(f.block[3] == 2, what + ": Bump stored by the repaint");
                                                Click(d, IDCANCEL);
                                            },
                                        },
                                        what);
        Check(result == 1, what + ": Cancel gives 1");
        Check(f.block == std::vector<unsigned char>({200, 50, 127, 2, 9, 9, 9, 9}),
              what + ": Cancel keeps the last paint, bytes 4 to 7 untouched (" + Text(f.block) + ")");
    }
    hostReleaseAll();
}

std::string StemOf(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = base.find_last_of('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestil_dialoghost PLUGIN.prm OUT_DIR\n");
        return 2;
    }
    const std::string path = argv[1], outDir = argv[2];
    const DialogCase *c = nullptr;
    for (const DialogCase &d : DialogCases())
        if (StemOf(path) == d.plugin)
            c = &d;
    if (!c) {
        std::fprintf(stderr, "%s: not one of the six plug-ins\n", path.c_str());
        return 2;
    }
    // The host has the common controls loaded, trackbars among them.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);

    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        std::fprintf(stderr, "%s: cannot load (error %lu)\n", path.c_str(), GetLastError());
        return 2;
    }
    auto xFilter = reinterpret_cast<XFilterFunction>(reinterpret_cast<void *>(GetProcAddress(module, "xFilter")));
    if (!xFilter) {
        std::fprintf(stderr, "%s: exports no xFilter\n", path.c_str());
        return 2;
    }

    // The host's main window, which owns the dialog.
    HWND main = CreateWindowExA(0, "STATIC", "Kestil test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 700, 560,
                                nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    hostSetMainWindow(main);
    RunChecks(xFilter, main, *c, outDir);
    hostSetMainWindow(nullptr);
    DestroyWindow(main);
    FreeLibrary(module);
    std::printf("%s: %d passed, %d failed\n", c->plugin, passed, failed);
    return failed == 0 ? 0 : 1;
}
