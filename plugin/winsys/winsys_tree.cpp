// The window tree and its message dispatch: dialogs and their controls built from a layout,
// the host's top-level windows, which backend shows them, and what a person's actions send to
// a dialog procedure. The USER calls over this tree are in winsys_user.cpp, GDI in
// winsys_gdi.cpp.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "plugin/winsys/winsys_control.h"
#include "plugin/winsys/winsys_internal.h"

namespace winsys {
namespace {

// Each window created here is entered at once and removed by DestroyTree just before it is freed.
// FromHandle relies on this to tell a live handle from a stale one.
std::set<Window *> liveWindows;

// Negative until a backend is chosen, by winsysSelectBackend or by the first CurrentBackend call.
int selectedBackend = -1;

// Window class names compare without regard to case. Only ASCII letters are folded, so the locale
// has no effect.
bool SameClassName(const std::string &a, const char *b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = static_cast<char>(a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i]);
        const char y = static_cast<char>(b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i]);
        if (x != y)
            return false;
    }
    return true;
}

// A nonzero atom settles the class; the name is read only when the atom is 0.
Kind KindOf(const WinsysControlLayout &c)
{
    if (c.classAtom == 0x0080 || (c.classAtom == 0 && SameClassName(c.className, "button"))) {
        // The button type is a number in the low bits, not a set of flags, so it is masked and
        // compared whole. BS_AUTORADIOBUTTON (9), for one, contains the bit of BS_DEFPUSHBUTTON
        // (1).
        switch (c.style & BS_TYPEMASK) {
        case BS_GROUPBOX:
            return Kind::GroupBox;
        case BS_AUTORADIOBUTTON:
        case 0x4u:  // BS_RADIOBUTTON
            return Kind::RadioButton;
        case BS_PUSHBUTTON:
        case BS_DEFPUSHBUTTON:
            return Kind::PushButton;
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

void DestroyTree(Window *w)
{
    for (Window *c : w->children)
        DestroyTree(c);
    // Any window that still names this one as its last popup would be left with a dangling
    // pointer.
    for (Window *other : liveWindows)
        if (other->lastPopup == w)
            other->lastPopup = nullptr;
    liveWindows.erase(w);
    delete w;
}

}  // namespace

Backend &CurrentBackend()
{
    // The environment is read only while nothing is chosen, and the answer is kept. Anything but
    // exactly "scripted", or no variable, means FLTK.
    if (selectedBackend < 0) {
        const char *env = std::getenv("KESTIL_WINSYS");
        selectedBackend = (env && std::strcmp(env, "scripted") == 0) ? WinsysScripted : WinsysFltk;
    }
    return selectedBackend == WinsysScripted ? ScriptedBackend() : FltkBackend();
}

// Rounds to nearest, with halves away from zero: 5 * 6 / 4 is 7.5 and gives (30 + 2) / 4 = 8, and
// -5 gives -8. The product is formed in 64 bits so it cannot overflow. The divisor must be
// positive.
int MulDiv(int a, int b, int c)
{
    const long long p = static_cast<long long>(a) * b;
    const long long q = p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c);
    return static_cast<int>(q);
}

// A child's rect is relative to its parent's client area, while a window without a parent holds
// screen coordinates, so the offsets add up along the parents.
POINT ClientOrigin(const Window *w)
{
    if (w->parent) {
        const POINT p = ClientOrigin(w->parent);
        return POINT{p.x + w->rect.left, p.y + w->rect.top};
    }
    return POINT{w->rect.left, w->rect.top};
}

Window *FromHandle(HWND window)
{
    // The handle is the window's address. It is looked up before anything is read through it, so a
    // null or destroyed window's handle gives null.
    Window *w = reinterpret_cast<Window *>(window);
    return liveWindows.count(w) ? w : nullptr;
}

namespace {

// The procedure's own answer, before default processing.
INT_PTR CallProc(Window *dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return dialog->proc ? dialog->proc(ToHandle(dialog), message, wParam, lParam) : 0;
}

}  // namespace

// Sends a message and then does the default processing the procedure left undone. The procedure's
// answer is not passed on: the result is 0 in every case, which is why WM_INITDIALOG goes through
// CallProc instead.
LRESULT Deliver(Window *dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!dialog->proc)
        return 0;
    const INT_PTR handled = CallProc(dialog, message, wParam, lParam);
    // The low four bits of a WM_SYSCOMMAND wParam are reserved for the system, so 0xF063 still
    // counts as SC_CLOSE (0xF060). An unhandled close command becomes WM_CLOSE.
    if (!handled && message == WM_SYSCOMMAND && (wParam & 0xFFF0u) == SC_CLOSE)
        return Deliver(dialog, WM_CLOSE, 0, 0);
    return 0;
}

void PaintNow(Window *dialog)
{
    // Painting happens only when something was invalidated, and never after EndDialog.
    if (!dialog->invalid || dialog->ended)
        return;
    Deliver(dialog, WM_PAINT, 0, 0);
    // What default processing does after the procedure: the update region is validated.
    dialog->invalid = false;
}

// ---- Dialogs and top-level windows ----

namespace {
int zoom = 1;
// Tells a factor of 1 that was asked for from the default of 1.
bool zoomed = false;
}  // namespace

int Zoom()
{
    return zoom;
}

bool Zoomed()
{
    return zoomed;
}

// Runs a modal dialog from creation to destruction and returns the value given to EndDialog. It
// returns -1 without calling the procedure if that is null, or if the backend has no base units or
// cannot open the window. The tree is freed only here, so the dialog stays valid inside its
// procedure even after EndDialog.
INT_PTR DialogBoxLayout(const WinsysDialogLayout &layout, HWND ownerHandle, DLGPROC proc, LPARAM initParam)
{
    Backend &backend = CurrentBackend();
    int bx = 0, by = 0;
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
    dialog->frameLeft = dialog->frameRight = dialog->frameBottom = 3;
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME; only both together make a title bar.
    dialog->frameTop = 3 + ((layout.style & WS_CAPTION) == WS_CAPTION ? 19 : 0);
    // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth of the
    // base height. With a 6 by 13 base, 100 by 100 units become 150 by 163 pixels.
    const int left = origin.x + MulDiv(layout.x, bx, 4) + dialog->frameLeft;
    const int top = origin.y + MulDiv(layout.y, by, 8) + dialog->frameTop;
    dialog->rect = RECT{left, top, left + MulDiv(layout.cx, bx, 4), top + MulDiv(layout.cy, by, 8)};
    // Drawn `zoom` times larger: the surface has zoom × zoom pixels for each client pixel.
    dialog->surface.assign(static_cast<size_t>(dialog->clientWidth()) * zoom * dialog->clientHeight() * zoom, 0);

    // Children keep the layout's order, on which MoveFocus, the radio groups and the default focus
    // depend.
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
        dialog->children.push_back(w);
    }

    if (!backend.Open(dialog)) {
        DestroyTree(dialog);
        return -1;
    }
    // Kept so that the owner gets its earlier popup back when this dialog closes.
    Window *previousPopup = owner ? owner->lastPopup : nullptr;
    if (owner)
        owner->lastPopup = dialog;

    HWND focus = nullptr;
    for (Window *c : dialog->children)
        if (c->style & WS_TABSTOP) {
            focus = ToHandle(c);
            break;
        }
    // A nonzero answer asks for the default focus: the first control with WS_TABSTOP.
    if (CallProc(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), initParam) != 0)
        dialog->focus = FromHandle(focus);
    // Showing the dialog paints it.
    dialog->invalid = true;
    PaintNow(dialog);
    // The procedure may already have ended the dialog in WM_INITDIALOG or WM_PAINT; then there is
    // nothing to run.
    if (!dialog->ended)
        backend.Run(dialog);

    // Must be read before DestroyTree frees the dialog.
    const INT_PTR result = dialog->result;
    backend.Close(dialog);
    // The owner or the earlier popup may have been destroyed while the dialog ran, so both are
    // looked up again before use.
    if (owner && FromHandle(ToHandle(owner)))
        owner->lastPopup = FromHandle(ToHandle(previousPopup));
    DestroyTree(dialog);
    return result;
}

// Width and height are those of the client area, raised to at least 1. The window lies 40 pixels
// right of and below its owner's client origin, or the screen's, and lives until DestroyTopWindow.
HWND CreateTopWindow(HWND ownerHandle, const char *title, int width, int height)
{
    auto *w = new Window;
    liveWindows.insert(w);
    w->kind = Kind::Top;
    w->owner = FromHandle(ownerHandle);
    w->text = title ? title : "";
    w->frameLeft = w->frameRight = w->frameBottom = 3;
    w->frameTop = 22;
    const POINT o = w->owner ? ClientOrigin(w->owner) : POINT{0, 0};
    w->rect = RECT{o.x + 40, o.y + 40, o.x + 40 + std::max(1, width), o.y + 40 + std::max(1, height)};
    if (w->owner)
        w->owner->lastPopup = w;
    CurrentBackend().OpenTop(w);
    return ToHandle(w);
}

void DestroyTopWindow(HWND window)
{
    Window *w = FromHandle(window);
    // Dialogs and controls are refused: DialogBoxLayout frees those itself.
    if (!w || w->kind != Kind::Top)
        return;
    CurrentBackend().CloseTop(w);
    DestroyTree(w);
}

// ---- A person's actions ----

void SliderMoved(Window *slider, int position, int code)
{
    Window *dialog = slider->parent;
    const UINT message = (slider->style & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    // The position shares wParam with the code and keeps only its low 16 bits: -5 arrives as
    // 0xFFFB in the high word.
    Deliver(dialog, message, MAKEWPARAM(code, position), reinterpret_cast<LPARAM>(ToHandle(slider)));
}

void ButtonClicked(Window *button)
{
    Window *dialog = button->parent;
    // Only an auto radio button changes the checks itself, and does so before WM_COMMAND, so the
    // procedure already reads the new state. Other buttons just send the message.
    if (button->kind == Kind::RadioButton && (button->style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) {
        // The group runs from the control with WS_GROUP before this one to the next one.
        const auto &all = dialog->children;
        const auto at = std::find(all.begin(), all.end(), button) - all.begin();
        // With WS_GROUP on children 2 and 5, a click on child 4 walks back to 2 and forward to 5,
        // so children 2 to 4 form the group.
        long first = at;
        while (first > 0 && !(all[first]->style & WS_GROUP))
            --first;
        long last = at + 1;
        while (last < static_cast<long>(all.size()) && !(all[last]->style & WS_GROUP))
            ++last;
        // Buttons already in the right state are skipped, so the backend hears only of real
        // changes.
        for (long i = first; i < last; ++i)
            if (all[i]->kind == Kind::RadioButton && all[i]->checked != (all[i] == button)) {
                all[i]->checked = all[i] == button ? BST_CHECKED : BST_UNCHECKED;
                CurrentBackend().ControlChanged(all[i]);
            }
    }
    Deliver(dialog, WM_COMMAND, MAKEWPARAM(button->id, BN_CLICKED), reinterpret_cast<LPARAM>(ToHandle(button)));
}

void DragSlider(HWND dialog, int id, int position)
{
    Window *s = FromHandle(GetDlgItem(dialog, id));
    if (!s || s->kind != Kind::Trackbar || s->parent->ended)
        return;
    s->parent->focus = s;  // a trackbar takes the focus when it is pressed
    // TBM_SETPOS clamps the position, so the notifications below send tbPos rather than the
    // position asked for.
    TrackbarMessage(s, TBM_SETPOS, TRUE, position);
    SliderMoved(s, s->tbPos, TB_THUMBTRACK);
    SliderMoved(s, s->tbPos, TB_THUMBPOSITION);
    SliderMoved(s, s->tbPos, TB_ENDTRACK);
}

int TrackbarPageSize(const Window *t)
{
    // A fifth of the range, but at least 1 so that a page key still moves: 0 to 100 gives 20, 0 to
    // 3 gives 1.
    return std::max(1, (t->tbMax - t->tbMin) / 5);
}

// The result says whether the key is one a trackbar uses, not whether the thumb moved.
bool SliderKey(Window *slider, int key)
{
    int code = 0;
    // Held in 64 bits so that a step past the end cannot overflow before it is clamped.
    long long target = slider->tbPos;
    switch (key) {
    case VK_PRIOR:
        code = TB_PAGEUP;
        target -= TrackbarPageSize(slider);
        break;
    case VK_NEXT:
        code = TB_PAGEDOWN;
        target += TrackbarPageSize(slider);
        break;
    case VK_HOME:
        code = TB_TOP;
        target = slider->tbMin;
        break;
    case VK_END:
        code = TB_BOTTOM;
        target = slider->tbMax;
        break;
    case VK_LEFT:
    case VK_UP:
        code = TB_LINEUP;
        target -= 1;
        break;
    case VK_RIGHT:
    case VK_DOWN:
        code = TB_LINEDOWN;
        target += 1;
        break;
    default:
        return false;
    }
    Window *dialog = slider->parent;
    if (dialog->ended)
        return true;
    // From 90 in a range of 0 to 100, a page down aims at 110 and stops at 100. The inner max
    // keeps the upper bound from falling below the lower, which std::clamp does not allow; a
    // reversed range collapses to tbMin.
    const int position = static_cast<int>(std::clamp<long long>(target, slider->tbMin, std::max(slider->tbMin, slider->tbMax)));
    // As on Windows, these codes carry no position: the procedure asks the trackbar.
    if (position != slider->tbPos) {
        slider->tbPos = position;
        CurrentBackend().ControlChanged(slider);
        SliderMoved(slider, 0, code);
    }
    // The procedure may have ended the dialog during the previous message. Otherwise the end of
    // tracking is sent even when the thumb was already at its limit.
    if (!dialog->ended)
        SliderMoved(slider, 0, TB_ENDTRACK);
    return true;
}

bool PressKey(HWND dialog, int id, int key)
{
    Window *s = FromHandle(GetDlgItem(dialog, id));
    if (!s || s->kind != Kind::Trackbar)
        return false;
    s->parent->focus = s;
    return SliderKey(s, key);
}

void MoveFocus(Window *dialog, bool backwards)
{
    const auto &all = dialog->children;
    const long n = static_cast<long>(all.size());
    long at = std::find(all.begin(), all.end(), dialog->focus) - all.begin();
    // With no focused child, the search starts just outside the list, so the first one tried is
    // child 0 going forwards or the last child going backwards.
    if (at == n)
        at = backwards ? 0 : -1;
    for (long step = 1; step <= n; ++step) {
        // The remainder of a negative number is negative in C++, hence the second one: with 4
        // children, going back from 0 gives -1, then 3. The last step returns to the starting
        // child, so a sole tab stop keeps the focus.
        const long i = ((at + (backwards ? -step : step)) % n + n) % n;
        if (all[i]->style & WS_TABSTOP) {
            dialog->focus = all[i];
            return;
        }
    }
}

void ClickButton(HWND dialog, int id)
{
    Window *b = FromHandle(GetDlgItem(dialog, id));
    if (b && (b->kind == Kind::PushButton || b->kind == Kind::RadioButton) && !b->parent->ended) {
        b->parent->focus = b;
        ButtonClicked(b);
    }
}

void PressCloseBox(HWND dialog)
{
    Window *w = FromHandle(dialog);
    // Sent as a system command so the procedure can answer it first; Deliver turns it into
    // WM_CLOSE otherwise. The dialog ends only if the procedure calls EndDialog.
    if (w && w->kind == Kind::Dialog && !w->ended)
        Deliver(w, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void PressEscape(HWND dialog)
{
    Window *w = FromHandle(dialog);
    // The dialog needs no Cancel button for this: without one, lParam is null.
    if (w && w->kind == Kind::Dialog && !w->ended)
        Deliver(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDCANCEL)));
}

bool DialogEnded(HWND dialog)
{
    Window *w = FromHandle(dialog);
    // A handle that is no longer live counts as ended, so a script stops in either case.
    return !w || w->ended;
}

}  // namespace winsys

// ---- Backend selection ----

void winsysSelectBackend(int backend)
{
    // Any value other than WinsysScripted selects FLTK. A choice made here replaces the one from
    // the environment.
    winsys::selectedBackend = backend == WinsysScripted ? WinsysScripted : WinsysFltk;
}

int winsysBackend()
{
    // Makes the choice if none has been made yet, so the unset marker is not returned.
    winsys::CurrentBackend();
    return winsys::selectedBackend;
}

void winsysSetZoom(int factor)
{
    // Factors outside 1 to 8 restore the unzoomed state. Set this before opening a dialog: its
    // surface is sized once with the factor of that moment, while the scripted backend's Capture
    // indexes it with the current one.
    winsys::zoomed = factor >= 1 && factor <= 8;
    winsys::zoom = winsys::zoomed ? factor : 1;
}
