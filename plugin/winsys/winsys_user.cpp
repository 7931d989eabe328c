// The USER calls of the subset over the window tree: dialogs and their buttons, trackbars,
// SendMessageA, window geometry and redrawing.
#include <algorithm>
#include <vector>

#include "plugin/winsys/winsys_internal.h"

namespace winsys {
namespace {

// Trackbar geometry shared by the thumb rectangle and the FLTK slider: the channel runs
// along the control's length with a thumb of `thumb` pixels; its start holds the minimum
// (the left end, or the top end of a vertical trackbar).
const int kThumbLength = 11;

RECT ThumbRect(const Window *t)
{
    const bool vertical = (t->style & TBS_VERT) != 0;
    const int length = vertical ? t->clientHeight() : t->clientWidth();
    const int across = vertical ? t->clientWidth() : t->clientHeight();
    // The thumb keeps 4 pixels clear at each end. A length of 119 leaves a travel of 100, so
    // position 25 in a range of 0 to 50 puts the thumb at 4 + 50 = 54.
    const int travel = std::max(0, length - kThumbLength - 8);
    const int span = t->tbMax - t->tbMin;
    // An empty or reversed range leaves the thumb at the start and avoids dividing by zero.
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
    // A range of 0 to 10 with frequency 3 gives 3, 6 and 9; a maximum of 9 gives only 3 and 6. The
    // 64-bit counter cannot overflow near the top of the range.
    for (long long p = static_cast<long long>(t->tbMin) + t->tbFreq; p < t->tbMax; p += t->tbFreq)
        ticks.push_back(static_cast<int>(p));
    return ticks;
}

}  // namespace

// Queries return straight from the switch; messages that change the trackbar break out of it to
// tell the backend. The dialog procedure is not notified, so DragSlider sends the scroll messages
// itself.
LRESULT TrackbarMessage(Window *t, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case TBM_GETPOS:
        return t->tbPos;
    case TBM_GETRANGEMIN:
        return t->tbMin;
    case TBM_GETRANGEMAX:
        return t->tbMax;
    case TBM_GETPAGESIZE:
        return TrackbarPageSize(t);
    case TBM_GETLINESIZE:
        return 1;
    case TBM_SETRANGE:
        // Each half of lParam is a signed 16-bit number: a low word of 0xFFF6 means a minimum of
        // -10.
        t->tbMin = static_cast<int16_t>(LOWORD(lParam));
        t->tbMax = static_cast<int16_t>(HIWORD(lParam));
        // A position outside the new range is pulled to its nearer end.
        t->tbPos = std::clamp(t->tbPos, t->tbMin, std::max(t->tbMin, t->tbMax));
        break;
    case TBM_SETPOS:
        t->tbPos = std::clamp(static_cast<int>(lParam), t->tbMin, std::max(t->tbMin, t->tbMax));
        break;
    case TBM_SETTICFREQ:
        t->tbFreq = static_cast<int>(wParam);
        break;
    case TBM_GETNUMTICS:
        // The two end ticks are added to the interior ones: 0 to 10 with frequency 3 counts 3 + 2
        // = 5.
        return (t->style & TBS_NOTICKS) ? 0 : static_cast<LRESULT>(InteriorTicks(t).size()) + 2;
    case TBM_GETTIC: {
        const std::vector<int> ticks = InteriorTicks(t);
        // The index counts interior ticks only, from 0. As wParam is unsigned, a negative index is
        // also past the end and gives -1.
        return wParam < ticks.size() ? ticks[wParam] : -1;
    }
    case TBM_GETTHUMBRECT:
        if (lParam)
            *reinterpret_cast<RECT *>(lParam) = ThumbRect(t);
        return 0;
    default:
        return 0;
    }
    if (t->parent)
        CurrentBackend().ControlChanged(t);
    return 0;
}

}  // namespace winsys

using namespace winsys;

// ---- Dialogs ----

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    Window *w = FromHandle(dialog);
    if (!w || w->kind != Kind::Dialog)
        return FALSE;
    // Only marks the dialog. The procedure may still be running on it, so DialogBoxLayout frees it
    // later, once the backend's Run has returned.
    w->ended = true;
    w->result = result;
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id)
{
    Window *w = FromHandle(dialog);
    if (!w)
        return nullptr;
    // Only the low 16 bits of an id count, as in WM_COMMAND, so -1 and 0xFFFF name the same
    // control. With duplicate ids the first child wins.
    for (Window *c : w->children)
        if ((c->id & 0xFFFF) == (id & 0xFFFF))
            return ToHandle(c);
    return nullptr;
}

UINT IsDlgButtonChecked(HWND dialog, int id)
{
    Window *c = FromHandle(GetDlgItem(dialog, id));
    // A missing control or one of another kind reads as unchecked.
    return c && c->kind == Kind::RadioButton ? static_cast<UINT>(c->checked) : BST_UNCHECKED;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    Window *c = FromHandle(GetDlgItem(dialog, id));
    if (!c)
        return FALSE;
    // Sets this control alone: unlike a click, it neither clears the rest of the group nor sends
    // WM_COMMAND.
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
    Window *popup = w->lastPopup;
    // With no visible popup the window itself is the answer, and an unknown handle comes back
    // unchanged. Popups of the popup are not followed.
    return popup && popup->visible ? ToHandle(popup) : window;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window *w = FromHandle(window);
    if (!w)
        return 0;
    // Recorded before dispatch, so messages that the control goes on to ignore are in the list
    // too. DragSlider's own TBM_SETPOS bypasses this call and is not.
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
        // Deliver drops the procedure's answer, so the sender gets 0.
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
    // The stored rect is the client area, so the frame is added outside it: a client left edge at
    // 43 with a frame of 3 gives 40.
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
    // A null rectangle stands for the whole client area and is recorded as such. The record is
    // kept for tracing; painting depends only on the flags.
    w->redraws.push_back(RedrawRecord{update ? *update : RECT{0, 0, w->clientWidth(), w->clientHeight()}, flags});
    // Invalidation comes first so that both flags together paint at once. RDW_UPDATENOW alone
    // paints only if the dialog was already invalid.
    if (flags & RDW_INVALIDATE)
        w->invalid = true;
    if (flags & RDW_UPDATENOW)
        PaintNow(w);
    return TRUE;
}

LONG GetWindowLongA(HWND window, int index)
{
    Window *w = FromHandle(window);
    // Only the style can be read; any other index, like an unknown window, gives 0.
    return w && index == GWL_STYLE ? static_cast<LONG>(w->style) : 0;
}
