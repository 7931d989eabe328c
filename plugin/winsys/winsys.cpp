// The window-system subset over plain records: windows and controls built from a dialog
// template, the message dispatch, trackbars and buttons, and device contexts that draw into
// a dialog's surface. The backend (scripted or FLTK) shows the result and runs the loop.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "winsys_control.h"
#include "winsys_internal.h"

namespace winsys {
namespace {

// Turns a dialog layout into a tree of heap-allocated windows, runs it modally and answers
// window-system calls from that state. A handle is the address of a window, context or bitmap,
// looked up in the live sets here before it is read through. winsysDialogBoxLayout opens the
// backend, sends WM_INITDIALOG, paints, runs the loop and then frees the tree. Input from a
// backend or from the winsys calls reaches the dialog procedure through Deliver, while changes of
// state flow back through ControlChanged and SurfaceChanged. Redraws, stretches and control
// messages are recorded on the dialog as they happen.
std::set<Window *> liveWindows;

// Device contexts and bitmaps.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // top row first, 0x00RRGGBB
};
struct DeviceContext {
    Window *window = nullptr;  // a window's context; null for a memory context
    Bitmap *selected = nullptr;
};
// Holds window and memory contexts alike. ReleaseDC and DeleteDC tell them apart by the window
// pointer, and each refuses the other's kind.
std::set<DeviceContext *> liveDcs;
struct DIBitmapCall {
    int calls = 0;
    BITMAPINFO info{};
    DWORD init = 0;
    UINT usage = 0;
    bool headerIsInfo = false;
} lastDIBitmap;
std::set<Bitmap *> liveBitmaps;
// One bitmap shared by all memory contexts. It stays out of liveBitmaps, so DeleteObject refuses
// it and winsysLiveGdiObjects does not count it.
Bitmap stockBitmap{1, 1, {0}};  // what a new memory context holds

// -1 means not chosen yet; CurrentBackend or winsysSelectBackend replaces it with a WinsysBackend
// value.
int selectedBackend = -1;

Backend &CurrentBackend()
{
    // The environment is read on first use and the choice kept, so a later change of the variable
    // has no effect. A value other than exactly "scripted", or none, gives FLTK.
    if (selectedBackend < 0) {
        const char *env = std::getenv("KESTIL_WINSYS");
        selectedBackend = (env && std::strcmp(env, "scripted") == 0) ? WinsysScripted : WinsysFltk;
    }
    return selectedBackend == WinsysScripted ? ScriptedBackend() : FltkBackend();
}

// Window-system rounding of a × b / c: to the nearest, halves away from zero.
int MulDiv(int a, int b, int c)
{
    // The product is formed in 64 bits so that it cannot overflow. The divisor is expected to be
    // positive. 7 × 6 / 4 is 10.5 and gives (42 + 2) / 4 = 11; a product of -42 is negated first
    // and gives -11.
    const long long p = static_cast<long long>(a) * b;
    const long long q = p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c);
    return static_cast<int>(q);
}

bool SameClassName(const std::string &a, const char *b)
{
    // Comparing the lengths first keeps b[i] inside the string in the loop below.
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII capitals by hand, so the result does not depend on the locale.
        const char x = static_cast<char>(a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i]);
        const char y = static_cast<char>(b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i]);
        if (x != y)
            return false;
    }
    return true;
}

Kind KindOf(const WinsysControlLayout &c)
{
    // The atom takes precedence, and the class name counts just when the atom is 0.
    if (c.classAtom == 0x0080 || (c.classAtom == 0 && SameClassName(c.className, "button"))) {
        switch (c.style & BS_TYPEMASK) {
        case BS_GROUPBOX:
            return Kind::GroupBox;
        case BS_AUTORADIOBUTTON:
        case 0x4u:  // BS_RADIOBUTTON
            return Kind::RadioButton;
        case BS_PUSHBUTTON:
        case BS_DEFPUSHBUTTON:
            return Kind::PushButton;
        // Button types without a case here, such as check boxes, become Kind::Other: they exist in
        // the tree and can be found by id, but clicks on them are ignored.
        default:
            return Kind::Other;
        }
    }
    if (c.classAtom == 0x0082 || (c.classAtom == 0 && SameClassName(c.className, "static")))
        return Kind::Static;
    if (c.classAtom == 0 && SameClassName(c.className, TRACKBAR_CLASSA))
        return Kind::Trackbar;
    return Kind::Other;
}

// Where a window's client origin lies on the screen.
POINT ClientOrigin(const Window *w)
{
    // A child's rect is relative to its parent's client area, while a window without a parent
    // keeps screen coordinates. An owner is not a parent and adds nothing here.
    if (w->parent) {
        const POINT p = ClientOrigin(w->parent);
        return POINT{p.x + w->rect.left, p.y + w->rect.top};
    }
    return POINT{w->rect.left, w->rect.top};
}

void DestroyTree(Window *w)
{
    // Children go first, while their parent still exists. Callers close the backend's side
    // beforehand, because its widgets point at these windows.
    for (Window *c : w->children)
        DestroyTree(c);
    // Another window may still name this one as its last popup. Clearing that keeps
    // GetLastActivePopup from reading a freed window.
    for (Window *other : liveWindows)
        if (other->lastPopup == w)
            other->lastPopup = nullptr;
    liveWindows.erase(w);
    delete w;
}

// Trackbar geometry shared by the thumb rectangle and the FLTK slider: the channel runs
// along the control's length with a thumb of `thumb` pixels; its start holds the minimum
// (the left end, or the top end of a vertical trackbar).
const int kThumbLength = 11;

RECT ThumbRect(const Window *t)
{
    const bool vertical = (t->style & TBS_VERT) != 0;
    const int length = vertical ? t->clientHeight() : t->clientWidth();
    const int across = vertical ? t->clientWidth() : t->clientHeight();
    // The thumb keeps 4 pixels clear at both ends, hence the 8. A control 100 long leaves 81
    // pixels of travel; position 5 of 0 to 10 gives an offset of 41 and a thumb from 45 to 56, and
    // the maximum ends at 96.
    const int travel = std::max(0, length - kThumbLength - 8);
    const int span = t->tbMax - t->tbMin;
    // An empty or inverted range puts the thumb at the start and avoids dividing by zero.
    const int offset = span > 0 ? MulDiv(t->tbPos - t->tbMin, travel, span) : 0;
    const int start = 4 + offset;
    if (vertical)
        return RECT{2, start, across - 2, start + kThumbLength};
    return RECT{start, 2, start + kThumbLength, across - 2};
}

// The interior ticks of an auto-ticked trackbar: every multiple of the frequency past the
// minimum, short of the maximum. The two ends carry ticks of their own.
std::vector<int> InteriorTicks(const Window *t)
{
    std::vector<int> ticks;
    // A frequency of zero or less would keep the loop below from ever reaching the maximum.
    if (!(t->style & TBS_AUTOTICKS) || t->tbFreq <= 0)
        return ticks;
    // With 0 to 100 and a frequency of 25 this gives 25, 50 and 75. The 64-bit counter cannot wrap
    // when the maximum lies near the top of int.
    for (long long p = static_cast<long long>(t->tbMin) + t->tbFreq; p < t->tbMax; p += t->tbFreq)
        ticks.push_back(static_cast<int>(p));
    return ticks;
}

LRESULT TrackbarMessage(Window *t, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages that only read return from their case. Those that change the trackbar break out of
    // the switch, so that the backend is told below.
    switch (message) {
    case TBM_GETPOS:
        return t->tbPos;
    case TBM_GETRANGEMIN:
        return t->tbMin;
    case TBM_GETRANGEMAX:
        return t->tbMax;
    case TBM_SETRANGE:
        // Both ends travel as signed 16-bit halves of lParam, so a low word of 0xFF9C is a minimum
        // of -100.
        t->tbMin = static_cast<int16_t>(LOWORD(lParam));
        t->tbMax = static_cast<int16_t>(HIWORD(lParam));
        // std::clamp needs its lower bound not to exceed the upper one. The inner max ensures
        // that, and an inverted range pins the position to the minimum.
        t->tbPos = std::clamp(t->tbPos, t->tbMin, std::max(t->tbMin, t->tbMax));
        break;
    case TBM_SETPOS:
        t->tbPos = std::clamp(static_cast<int>(lParam), t->tbMin, std::max(t->tbMin, t->tbMax));
        break;
    case TBM_SETTICFREQ:
        t->tbFreq = static_cast<int>(wParam);
        break;
    case TBM_GETNUMTICS:
        // The 2 stands for the ticks at the two ends, which InteriorTicks leaves out: 0 to 100 by
        // 25 counts 5.
        return (t->style & TBS_NOTICKS) ? 0 : static_cast<LRESULT>(InteriorTicks(t).size()) + 2;
    case TBM_GETTIC: {
        const std::vector<int> ticks = InteriorTicks(t);
        // The index counts interior ticks from 0; one past the last gives -1.
        return wParam < ticks.size() ? ticks[wParam] : -1;
    }
    case TBM_GETTHUMBRECT:
        if (lParam)
            *reinterpret_cast<RECT *>(lParam) = ThumbRect(t);
        return 0;
    default:
        return 0;
    }
    // Only the display is brought up to date. The dialog procedure gets no scroll message for a
    // position set by message, so it can set one while handling a scroll without starting another.
    if (t->parent)
        CurrentBackend().ControlChanged(t);
    return 0;
}

void PaintNow(Window *dialog)
{
    // An ended dialog is not painted again, even if something invalidated it before it ended.
    if (!dialog->invalid || dialog->ended)
        return;
    Deliver(dialog, WM_PAINT, 0, 0);
    // What default processing does after the procedure: the update region is validated.
    dialog->invalid = false;
}

}  // namespace

Window *FromHandle(HWND window)
{
    Window *w = reinterpret_cast<Window *>(window);
    // The pointer is only compared with the set, not followed, so a null or stale handle can be
    // passed in and comes back as null.
    return liveWindows.count(w) ? w : nullptr;
}

LRESULT Deliver(Window *dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!dialog->proc)
        return 0;
    const INT_PTR handled = dialog->proc(ToHandle(dialog), message, wParam, lParam);
    // The low four bits of a WM_SYSCOMMAND wParam belong to the system and are masked off. A close
    // the procedure leaves unhandled becomes WM_CLOSE, as default processing does; the procedure
    // must then call EndDialog itself.
    if (!handled && message == WM_SYSCOMMAND && (wParam & 0xFFF0u) == SC_CLOSE)
        return Deliver(dialog, WM_CLOSE, 0, 0);
    // The procedure's own result is dropped here; winsysCallDialogProc is the way to see it.
    return 0;
}

void SliderMoved(Window *slider, int position, int code)
{
    // Reports a move but does not make one: callers set tbPos first, so that a procedure asking
    // for TBM_GETPOS finds the new value.
    Window *dialog = slider->parent;
    const UINT message = (slider->style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    // The low word is the code and the high word the position, so position 300 with code 5 is
    // 0x012C0005. Just 16 bits of the position fit; TBM_GETPOS gives the whole of it.
    Deliver(dialog, message, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(ToHandle(slider)));
}

void ButtonClicked(Window *button)
{
    Window *dialog = button->parent;
    // A plain radio button is left as it is, and its procedure has to check it. An automatic one
    // changes its group before WM_COMMAND goes out, so the procedure already reads the new choice.
    if (button->kind == Kind::RadioButton && (button->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
        // The group runs from the control with WS_GROUP before this one to the next one.
        const auto &all = dialog->children;
        // The button has to be among the dialog's children. For A (WS_GROUP), B, C, OK (WS_GROUP)
        // with B clicked, the range found is 0 up to but not including 3.
        const auto at = std::find(all.begin(), all.end(), button) - all.begin();
        long first = at;
        while (first > 0 && !(all[first]->style & WS_GROUP))
            --first;
        long last = at + 1;
        while (last < static_cast<long>(all.size()) && !(all[last]->style & WS_GROUP))
            ++last;
        // Buttons already in the right state are skipped, so the backend hears only of real
        // changes. Other kinds of control inside the range are left alone.
        for (long i = first; i < last; ++i)
            if (all[i]->kind == Kind::RadioButton && all[i]->checked != (all[i] == button)) {
                all[i]->checked = all[i] == button ? BST_CHECKED : BST_UNCHECKED;
                CurrentBackend().ControlChanged(all[i]);
            }
    }
    Deliver(dialog, WM_COMMAND, MAKEWPARAM(button->id, BN_CLICKED), reinterpret_cast<LPARAM>(ToHandle(button)));
}

}  // namespace winsys

using namespace winsys;

// ---- Dialogs ----

INT_PTR winsysDialogBoxLayout(const WinsysDialogLayout &layout, HWND ownerHandle, DLGPROC proc, LPARAM initParam)
{
    Backend &backend = CurrentBackend();
    int bx = 0, by = 0;
    // Failing here comes before anything is allocated, so there is nothing to undo.
    if (!proc || !backend.BaseUnits(layout, bx, by))
        return -1;
    Window *owner = FromHandle(ownerHandle);

    auto *dialog = new Window;
    liveWindows.insert(dialog);
    dialog->kind = Kind::Dialog;
    dialog->owner = owner;
    dialog->style = layout.style;
    dialog->text = layout.caption;
    dialog->proc = proc;
    dialog->baseX = bx;
    dialog->baseY = by;
    // A dialog without DS_CENTER sits at its template position from the owner's client
    // origin, or from the screen's.
    const POINT origin = owner ? ClientOrigin(owner) : POINT{0, 0};
    // The frame lies outside rect, which covers the client area alone; GetWindowRect adds it back.
    dialog->frameLeft = dialog->frameRight = dialog->frameBottom = 3;
    // WS_CAPTION is made of two style bits, so both must be present. A dialog with just one of
    // them has a border but no title bar.
    dialog->frameTop = 3 + ((layout.style & WS_CAPTION) == WS_CAPTION ? 19 : 0);
    const int left = origin.x + MulDiv(layout.x, bx, 4) + dialog->frameLeft;
    const int top = origin.y + MulDiv(layout.y, by, 8) + dialog->frameTop;
    // Horizontal dialog units are quarters of the base width and vertical ones eighths of the base
    // height. With a base of 6 by 13, a size of 200 by 100 becomes 300 by 163 pixels.
    dialog->rect = RECT{left, top, left + MulDiv(layout.cx, bx, 4), top + MulDiv(layout.cy, by, 8)};
    dialog->surface.assign(static_cast<size_t>(dialog->clientWidth()) * dialog->clientHeight(), 0);

    for (const WinsysControlLayout &c : layout.controls) {
        auto *w = new Window;
        liveWindows.insert(w);
        w->kind = KindOf(c);
        w->parent = dialog;
        w->id = c.id;
        w->style = c.style;
        w->text = c.text;
        const int x = MulDiv(c.x, bx, 4), y = MulDiv(c.y, by, 8);
        w->rect = RECT{x, y, x + MulDiv(c.cx, bx, 4), y + MulDiv(c.cy, by, 8)};
        // Template order is kept in children. Radio groups, the first tab stop and lookup by id
        // all depend on it.
        dialog->children.push_back(w);
    }

    // The controls must exist by now, because the backend builds its widgets from them.
    // WM_INITDIALOG follows later, so that what the procedure sets reaches widgets already there.
    if (!backend.Open(dialog)) {
        DestroyTree(dialog);
        return -1;
    }
    // Remembered so that a dialog opened over another popup of the same owner can hand the place
    // back when it closes.
    Window *previousPopup = owner ? owner->lastPopup : nullptr;
    if (owner)
        owner->lastPopup = dialog;

    HWND focus = nullptr;
    // The first control with WS_TABSTOP is offered to WM_INITDIALOG in wParam; with none the
    // handle is null.
    for (Window *c : dialog->children)
        if (c->style & WS_TABSTOP) {
            focus = ToHandle(c);
            break;
        }
    Deliver(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), initParam);
    // Showing the dialog paints it.
    dialog->invalid = true;
    PaintNow(dialog);
    // The procedure may already have called EndDialog while initialising or painting, and then the
    // loop is not entered.
    if (!dialog->ended)
        backend.Run(dialog);

    // Copied out now, because DestroyTree frees the dialog that holds it.
    const INT_PTR result = dialog->result;
    backend.Close(dialog);
    // The owner or the earlier popup may have been destroyed while the dialog ran, so both are
    // looked up again before use.
    if (owner && FromHandle(ToHandle(owner)))
        owner->lastPopup = FromHandle(ToHandle(previousPopup));
    DestroyTree(dialog);
    return result;
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    Window *w = FromHandle(dialog);
    if (!w || w->kind != Kind::Dialog)
        return FALSE;
    // Only marks the dialog. The window stays valid for the procedure that is still running and is
    // freed by winsysDialogBoxLayout once the loop returns. A second call replaces the result.
    w->ended = true;
    w->result = result;
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id)
{
    Window *w = FromHandle(dialog);
    if (!w)
        return nullptr;
    for (Window *c : w->children)
        if ((c->id & 0xFFFF) == (id & 0xFFFF))
            return ToHandle(c);
    return nullptr;
}

UINT IsDlgButtonChecked(HWND dialog, int id)
{
    Window *c = FromHandle(GetDlgItem(dialog, id));
    return c && c->kind == Kind::RadioButton ? static_cast<UINT>(c->checked) : BST_UNCHECKED;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    Window *c = FromHandle(GetDlgItem(dialog, id));
    if (!c)
        return FALSE;
    // Sets this one control. The rest of its radio group keeps its state and no WM_COMMAND is
    // sent, unlike a click.
    c->checked = static_cast<int>(check);
    CurrentBackend().ControlChanged(c);
    return TRUE;
}

// ---- Windows ----

HWND GetLastActivePopup(HWND window)
{
    Window *w = FromHandle(window);
    if (!w)
        return window;
    // An unknown handle, or a window without a visible popup, gives back the handle passed in.
    Window *popup = w->lastPopup;
    return popup && popup->visible ? ToHandle(popup) : window;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window *w = FromHandle(window);
    if (!w)
        return 0;
    // Logged before dispatch, so messages that a control ignores are recorded too. A dialog has no
    // parent and its own messages are not logged, nor are the drags of winsysDragSlider, which
    // bypass this function.
    if (w->parent)
        w->parent->controlMessages.push_back(ControlMessageRecord{w->id, message, wParam, lParam});
    switch (w->kind) {
    case Kind::Trackbar:
        return TrackbarMessage(w, message, wParam, lParam);
    case Kind::RadioButton:
        if (message == BM_GETCHECK)
            return w->checked;
        if (message == BM_SETCHECK) {
            w->checked = static_cast<int>(wParam);
            CurrentBackend().ControlChanged(w);
        }
        return 0;
    case Kind::Dialog:
        return Deliver(w, message, wParam, lParam);
    default:
        return 0;
    }
}

BOOL GetWindowRect(HWND window, RECT *rect)
{
    Window *w = FromHandle(window);
    if (!w || !rect)
        return FALSE;
    const POINT o = ClientOrigin(w);
    *rect = RECT{o.x - w->frameLeft, o.y - w->frameTop, o.x + w->clientWidth() + w->frameRight,
                 o.y + w->clientHeight() + w->frameBottom};
    return TRUE;
}

BOOL GetClientRect(HWND window, RECT *rect)
{
    Window *w = FromHandle(window);
    if (!w || !rect)
        return FALSE;
    *rect = RECT{0, 0, w->clientWidth(), w->clientHeight()};
    return TRUE;
}

BOOL ClientToScreen(HWND window, POINT *point)
{
    Window *w = FromHandle(window);
    if (!w || !point)
        return FALSE;
    const POINT o = ClientOrigin(w);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

BOOL RedrawWindow(HWND window, const RECT *update, HRGN, UINT flags)
{
    Window *w = FromHandle(window);
    if (!w)
        return FALSE;
    if (w->kind != Kind::Dialog)
        return TRUE;  // controls draw themselves in the backend
    // Each call on a dialog is recorded, whatever its flags; a null rectangle is stored as the
    // whole client area.
    w->redraws.push_back(RedrawRecord{update ? *update : RECT{0, 0, w->clientWidth(), w->clientHeight()}, flags});
    // Without RDW_UPDATENOW the mark stays until a later PaintNow. With it, WM_PAINT is handled
    // before this function returns.
    if (flags & RDW_INVALIDATE)
        w->invalid = true;
    if (flags & RDW_UPDATENOW)
        PaintNow(w);
    return TRUE;
}

LONG GetWindowLongA(HWND window, int index)
{
    Window *w = FromHandle(window);
    return w && index == GWL_STYLE ? static_cast<LONG>(w->style) : 0;
}

// ---- Device contexts and bitmaps ----

HDC GetDC(HWND window)
{
    Window *w = FromHandle(window);
    if (!w || w->kind != Kind::Dialog)
        return nullptr;
    // Each call makes a new context that the caller gives back with ReleaseDC. It draws straight
    // into the dialog's surface and has no bitmap selected.
    auto *dc = new DeviceContext{w, nullptr};
    liveDcs.insert(dc);
    return reinterpret_cast<HDC>(dc);
}

int ReleaseDC(HWND, HDC dc)
{
    auto *d = reinterpret_cast<DeviceContext *>(dc);
    if (!liveDcs.count(d) || !d->window)
        return 0;
    liveDcs.erase(d);
    delete d;
    return 1;
}

HBITMAP CreateDIBitmap(HDC, const BITMAPINFOHEADER *header, DWORD init, const void *bits, const BITMAPINFO *info,
                       UINT usage)
{
    // Recorded before the checks, so refused calls count as well. The last field tells whether the
    // caller passed one header for both arguments.
    lastDIBitmap = DIBitmapCall{lastDIBitmap.calls + 1, {}, init, usage, static_cast<const void *>(header) == info};
    if (info)
        lastDIBitmap.info = *info;
    // Only uncompressed 32-bit bitmaps are accepted, so rows need no padding. A negative height is
    // allowed and means that the top row comes first.
    if (!header || header->biSize < sizeof(BITMAPINFOHEADER) || header->biWidth <= 0 || header->biHeight == 0 ||
        header->biPlanes != 1 || header->biBitCount != 32 || header->biCompression != BI_RGB ||
        usage != DIB_RGB_COLORS)
        return nullptr;
    const int width = header->biWidth;
    const int height = header->biHeight > 0 ? header->biHeight : -header->biHeight;
    auto *b = new Bitmap;
    b->width = width;
    b->height = height;
    b->pixels.assign(static_cast<size_t>(width) * height, 0);
    // Without CBM_INIT, bits and info together, the bitmap stays black.
    if ((init & CBM_INIT) && bits && info) {
        const auto *rows = static_cast<const uint32_t *>(bits);
        for (int y = 0; y < height; ++y) {
            // A positive height stores the bottom row first.
            const int from = info->bmiHeader.biHeight > 0 ? height - 1 - y : y;
            // In a bottom-up bitmap of height 3, row 0 is read from stored row 2. The mask clears
            // the top byte to keep the 0x00RRGGBB form.
            for (int x = 0; x < width; ++x)
                b->pixels[static_cast<size_t>(y) * width + x] = rows[static_cast<size_t>(from) * width + x] & 0xFFFFFFu;
        }
    }
    liveBitmaps.insert(b);
    return reinterpret_cast<HBITMAP>(b);
}

HDC CreateCompatibleDC(HDC)
{
    // Starts with the stock bitmap, so a memory context has a bitmap from the beginning.
    auto *dc = new DeviceContext{nullptr, &stockBitmap};
    liveDcs.insert(dc);
    return reinterpret_cast<HDC>(dc);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    auto *d = reinterpret_cast<DeviceContext *>(dc);
    auto *b = static_cast<Bitmap *>(object);
    // Takes bitmaps only, and only into memory contexts. Null is refused, so selected stays set
    // there and StretchBlt can rely on it.
    if (!liveDcs.count(d) || d->window || !(liveBitmaps.count(b) || b == &stockBitmap))
        return nullptr;
    // Callers select the returned bitmap back in, or delete the context, before DeleteObject will
    // accept their own.
    Bitmap *previous = d->selected;
    d->selected = b;
    return previous;
}

BOOL StretchBlt(HDC dest, int xDest, int yDest, int wDest, int hDest, HDC src, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop)
{
    auto *d = reinterpret_cast<DeviceContext *>(dest);
    auto *s = reinterpret_cast<DeviceContext *>(src);
    // The source must be a memory context. Negative sizes, which would mirror the picture, are
    // refused along with zero ones.
    if (!liveDcs.count(d) || !liveDcs.count(s) || s->window || !s->selected || rop != SRCCOPY || wDest <= 0 ||
        hDest <= 0 || wSrc <= 0 || hSrc <= 0)
        return FALSE;
    const Bitmap &from = *s->selected;
    uint32_t *to;
    int toWidth, toHeight;
    if (d->window) {
        to = d->window->surface.data();
        toWidth = d->window->clientWidth();
        toHeight = d->window->clientHeight();
    } else {
        to = d->selected->pixels.data();
        toWidth = d->selected->width;
        toHeight = d->selected->height;
    }
    // Each destination pixel takes the source pixel under its centre.
    for (int j = 0; j < hDest; ++j) {
        const int y = yDest + j;
        if (y < 0 || y >= toHeight)
            continue;
        // The centre of row j is (2j + 1) / 2, scaled in 64-bit integers. Shrinking 4 rows to 2
        // takes rows 1 and 3; growing 2 rows to 4 takes 0, 0, 1, 1.
        const int sy = ySrc + static_cast<int>((2LL * j + 1) * hSrc / (2LL * hDest));
        for (int i = 0; i < wDest; ++i) {
            const int x = xDest + i;
            if (x < 0 || x >= toWidth)
                continue;
            const int sx = xSrc + static_cast<int>((2LL * i + 1) * wSrc / (2LL * wDest));
            // Where the source point falls outside the bitmap, the destination pixel keeps its old
            // value.
            if (sx >= 0 && sx < from.width && sy >= 0 && sy < from.height)
                to[static_cast<size_t>(y) * toWidth + x] = from.pixels[static_cast<size_t>(sy) * from.width + sx];
        }
    }
    if (d->window) {
        // The rectangle is recorded and passed on as it was asked for, not clipped to the client
        // area.
        const RECT r{xDest, yDest, xDest + wDest, yDest + hDest};
        d->window->stretches.push_back(StretchRecord{r, wSrc, hSrc});
        CurrentBackend().SurfaceChanged(d->window, r);
    }
    return TRUE;
}

BOOL DeleteDC(HDC dc)
{
    auto *d = reinterpret_cast<DeviceContext *>(dc);
    if (!liveDcs.count(d) || d->window)
        return FALSE;
    liveDcs.erase(d);
    delete d;
    return TRUE;
}

BOOL DeleteObject(HGDIOBJ object)
{
    auto *b = static_cast<Bitmap *>(object);
    if (!liveBitmaps.count(b))
        return FALSE;
    // A bitmap that is still selected into a context cannot be deleted.
    for (DeviceContext *d : liveDcs)
        if (d->selected == b)
            return FALSE;
    liveBitmaps.erase(b);
    delete b;
    return TRUE;
}

// ---- Control API ----

void winsysSelectBackend(int backend)
{
    selectedBackend = backend == WinsysScripted ? WinsysScripted : WinsysFltk;
}

int winsysBackend()
{
    CurrentBackend();
    return selectedBackend;
}

void winsysDragSlider(HWND dialog, int id, int position)
{
    Window *s = FromHandle(GetDlgItem(dialog, id));
    if (!s || s->kind != Kind::Trackbar || s->parent->ended)
        return;
    // The message clamps the position first, so dragging to 250 in a range of 0 to 100 reports
    // 100. The three notifications that follow make up one complete drag.
    TrackbarMessage(s, TBM_SETPOS, TRUE, position);
    SliderMoved(s, s->tbPos, TB_THUMBTRACK);
    SliderMoved(s, s->tbPos, TB_THUMBPOSITION);
    SliderMoved(s, s->tbPos, TB_ENDTRACK);
}

void winsysClickButton(HWND dialog, int id)
{
    Window *b = FromHandle(GetDlgItem(dialog, id));
    if (b && (b->kind == Kind::PushButton || b->kind == Kind::RadioButton) && !b->parent->ended)
        ButtonClicked(b);
}

void winsysPressCloseBox(HWND dialog)
{
    Window *w = FromHandle(dialog);
    // Sends what the close box sends; Deliver turns it into WM_CLOSE if the procedure does not
    // handle it. The dialog stays open unless the procedure ends it.
    if (w && w->kind == Kind::Dialog && !w->ended)
        Deliver(w, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void winsysPressEscape(HWND dialog)
{
    Window *w = FromHandle(dialog);
    // Sent even when the dialog has no Cancel button, in which case lParam is null.
    if (w && w->kind == Kind::Dialog && !w->ended)
        Deliver(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
}

void winsysPaint(HWND dialog)
{
    // Goes through RedrawWindow, so it also adds an entry to the redraw record.
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

int winsysDialogEnded(HWND dialog)
{
    Window *w = FromHandle(dialog);
    // A handle that is no longer live counts as ended, so a caller can still ask after the dialog
    // is gone.
    return !w || w->ended;
}

HWND winsysOwner(HWND window)
{
    Window *w = FromHandle(window);
    return w ? ToHandle(w->owner) : nullptr;
}

int winsysClientWidth(HWND window)
{
    Window *w = FromHandle(window);
    return w ? w->clientWidth() : 0;
}

int winsysClientHeight(HWND window)
{
    Window *w = FromHandle(window);
    return w ? w->clientHeight() : 0;
}

int winsysCapture(HWND dialog, uint32_t *pixels)
{
    Window *w = FromHandle(dialog);
    if (!w || w->kind != Kind::Dialog || !pixels)
        return -1;
    // The caller's buffer must have room for client width × client height pixels.
    return CurrentBackend().Capture(w, pixels) ? 0 : -1;
}

int winsysStretchCount(HWND dialog)
{
    Window *w = FromHandle(dialog);
    return w ? static_cast<int>(w->stretches.size()) : 0;
}

int winsysStretchAt(HWND dialog, int index, RECT *dest, int *srcWidth, int *srcHeight)
{
    Window *w = FromHandle(dialog);
    // Entries are numbered from 0 in the order they were made. On -1 the outputs are untouched,
    // and null outputs are skipped.
    if (!w || index < 0 || index >= static_cast<int>(w->stretches.size()))
        return -1;
    const StretchRecord &r = w->stretches[static_cast<size_t>(index)];
    if (dest)
        *dest = r.dest;
    if (srcWidth)
        *srcWidth = r.srcWidth;
    if (srcHeight)
        *srcHeight = r.srcHeight;
    return 0;
}

int winsysRedrawCount(HWND dialog)
{
    Window *w = FromHandle(dialog);
    return w ? static_cast<int>(w->redraws.size()) : 0;
}

int winsysRedrawAt(HWND dialog, int index, RECT *update, UINT *flags)
{
    Window *w = FromHandle(dialog);
    if (!w || index < 0 || index >= static_cast<int>(w->redraws.size()))
        return -1;
    const RedrawRecord &r = w->redraws[static_cast<size_t>(index)];
    if (update)
        *update = r.update;
    if (flags)
        *flags = r.flags;
    return 0;
}

int winsysControlMessageCount(HWND dialog)
{
    Window *w = FromHandle(dialog);
    return w ? static_cast<int>(w->controlMessages.size()) : 0;
}

int winsysControlMessageAt(HWND dialog, int index, int *id, UINT *message, WPARAM *wParam, LPARAM *lParam)
{
    Window *w = FromHandle(dialog);
    if (!w || index < 0 || index >= static_cast<int>(w->controlMessages.size()))
        return -1;
    const ControlMessageRecord &r = w->controlMessages[static_cast<size_t>(index)];
    if (id)
        *id = r.id;
    if (message)
        *message = r.message;
    if (wParam)
        *wParam = r.wParam;
    if (lParam)
        *lParam = r.lParam;
    return 0;
}

int winsysLastDIBitmap(BITMAPINFO *info, DWORD *init, UINT *usage, int *headerIsInfo)
{
    // Returns how many calls there have been, while the details describe the latest one. With 0
    // the outputs are left as they were.
    if (lastDIBitmap.calls == 0)
        return 0;
    if (info)
        *info = lastDIBitmap.info;
    if (init)
        *init = lastDIBitmap.init;
    if (usage)
        *usage = lastDIBitmap.usage;
    if (headerIsInfo)
        *headerIsInfo = lastDIBitmap.headerIsInfo;
    return lastDIBitmap.calls;
}

INT_PTR winsysCallDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window *w = FromHandle(dialog);
    if (!w || w->kind != Kind::Dialog || !w->proc)
        return 0;
    // Calls the procedure directly and returns its own value, without the step from SC_CLOSE to
    // WM_CLOSE that Deliver adds.
    return w->proc(dialog, message, wParam, lParam);
}

void winsysBaseUnits(HWND dialog, int *x, int *y)
{
    Window *w = FromHandle(dialog);
    if (x)
        *x = w ? w->baseX : 0;
    if (y)
        *y = w ? w->baseY : 0;
}

int winsysLiveGdiObjects()
{
    return static_cast<int>(liveDcs.size() + liveBitmaps.size());
}

HWND winsysCreateTopWindow(HWND ownerHandle, const char *title, int width, int height)
{
    auto *w = new Window;
    liveWindows.insert(w);
    w->kind = Kind::Top;
    w->owner = FromHandle(ownerHandle);
    w->text = title ? title : "";
    w->frameLeft = w->frameRight = w->frameBottom = 3;
    w->frameTop = 22;
    const POINT o = w->owner ? ClientOrigin(w->owner) : POINT{0, 0};
    // The client area is at least 1 by 1 and starts 40 pixels right of and below the owner's
    // client origin, or the screen's.
    w->rect = RECT{o.x + 40, o.y + 40, o.x + 40 + std::max(1, width), o.y + 40 + std::max(1, height)};
    if (w->owner)
        w->owner->lastPopup = w;
    CurrentBackend().OpenTop(w);
    return ToHandle(w);
}

void winsysDestroyWindow(HWND window)
{
    Window *w = FromHandle(window);
    // Dialogs are refused: winsysDialogBoxLayout frees them itself and still uses them after the
    // loop.
    if (!w || w->kind != Kind::Top)
        return;
    CurrentBackend().CloseTop(w);
    DestroyTree(w);
}
