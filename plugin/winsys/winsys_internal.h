// What the window-system layer keeps about its windows and device contexts, shared by its
// parts: the window tree and dispatch (winsys_tree.cpp), the USER calls (winsys_user.cpp),
// GDI (winsys_gdi.cpp), the backends, and the probes library through winsys_probe_access.h.
// Nothing here is exported from libkestilwinsys.so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/winsys/winsys_dialog.h"

namespace winsys {

enum class Kind { Top, Dialog, PushButton, RadioButton, GroupBox, Static, Trackbar, Other };

struct StretchRecord {
    RECT dest;
    int srcWidth, srcHeight;
};

struct ControlMessageRecord {
    int id;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct RedrawRecord {
    RECT update;  // the whole client area when the caller gave none
    UINT flags;
};

// The newest CreateDIBitmap call, whatever it returned.
struct DIBitmapCall {
    int calls = 0;  // how many there have been
    BITMAPINFO info{};
    DWORD init = 0;
    UINT usage = 0;
    bool headerIsInfo = false;
};

struct Window {
    Kind kind = Kind::Other;
    Window *owner = nullptr;   // top-level windows: the window that owns it
    Window *parent = nullptr;  // controls: their dialog
    Window *lastPopup = nullptr;
    int id = 0;
    uint32_t style = 0;
    std::string text;
    // Controls: rectangle in the parent's client pixels. Top-level windows: the client
    // area's origin on the screen and its size, and the frame around it.
    RECT rect{};
    int frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
    bool visible = true;

    // Trackbars.
    int tbMin = 0, tbMax = 100, tbPos = 0, tbFreq = 1;
    // Buttons.
    int checked = BST_UNCHECKED;

    // Dialogs.
    DLGPROC proc = nullptr;
    Window *focus = nullptr;  // the control with the keyboard focus, or none
    bool ended = false;
    INT_PTR result = 0;
    bool invalid = false;
    int baseX = 0, baseY = 0;
    std::vector<Window *> children;
    std::vector<uint32_t> surface;  // client pixels 0x00RRGGBB, top row first, Zoom() times each way
    std::vector<StretchRecord> stretches;
    std::vector<RedrawRecord> redraws;
    std::vector<ControlMessageRecord> controlMessages;  // sent to its controls
    void *backendData = nullptr;

    int clientWidth() const { return rect.right - rect.left; }
    int clientHeight() const { return rect.bottom - rect.top; }
};

// A backend shows dialogs and the host's windows, and runs a dialog's modal loop.
class Backend {
public:
    virtual ~Backend() = default;
    // Font metrics for a dialog's typeface and size: dialog base units in pixels.
    // False when the backend cannot show a window at all.
    virtual bool BaseUnits(const WinsysDialogLayout &layout, int &x, int &y) = 0;
    // Creates the real window of a laid-out dialog; false when it cannot.
    virtual bool Open(Window *dialog) = 0;
    // Runs until the dialog has ended.
    virtual void Run(Window *dialog) = 0;
    virtual void Close(Window *dialog) = 0;
    // Something changed that the real window must show: a rectangle of the dialog's surface,
    // or a control's state.
    virtual void SurfaceChanged(Window *, const RECT &) {}
    virtual void ControlChanged(Window *) {}
    virtual bool Capture(Window *dialog, uint32_t *pixels) = 0;
    virtual void OpenTop(Window *) {}
    virtual void CloseTop(Window *) {}
    // The value a slider shows beside its thumb while it is dragged, when it shows one now.
    virtual bool DragTip(std::string &) { return false; }
};

// What winsysSetZoom set: the factor dialogs are drawn at, and whether it was set at all
// (then a preview shown smaller than its frame is averaged).
int Zoom();
bool Zoomed();

Backend &ScriptedBackend();
Backend &FltkBackend();
// The backend that KESTIL_WINSYS or winsysSelectBackend picked.
Backend &CurrentBackend();

// Scripts (winsys_scripted.cpp). The function, when set, stands in for the text script.
using ScriptFunction = void (*)(HWND dialog, void *context);
void SetScriptFunction(ScriptFunction script, void *context);
// Runs the script that tests or the environment set, once per dialog.
void RunScript(Window *dialog);

// The window tree and dispatch (winsys_tree.cpp).
Window *FromHandle(HWND window);
inline HWND ToHandle(Window *w) { return reinterpret_cast<HWND>(w); }
// Window-system rounding of a × b / c: to the nearest, halves away from zero.
int MulDiv(int a, int b, int c);
// Where a window's client origin lies on the screen.
POINT ClientOrigin(const Window *w);
LRESULT Deliver(Window *dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Paints an invalid dialog that is still open, then validates it.
void PaintNow(Window *dialog);
// Builds the dialog and its controls from `layout` and runs it modally.
INT_PTR DialogBoxLayout(const WinsysDialogLayout &layout, HWND owner, DLGPROC proc, LPARAM initParam);
// The host's own top-level windows.
HWND CreateTopWindow(HWND owner, const char *title, int width, int height);
void DestroyTopWindow(HWND window);

// What a person's actions send to an open dialog; a closed dialog, or an ID of no such
// control, gets nothing.
void SliderMoved(Window *slider, int position, int code);
void ButtonClicked(Window *button);
// Moves the slider, then the three scroll notifications of a drag.
void DragSlider(HWND dialog, int id, int position);
// Push buttons and radio buttons only.
void ClickButton(HWND dialog, int id);
// A trackbar's keys (VK_PRIOR, VK_NEXT, VK_HOME, VK_END and the four arrows), as a trackbar
// with the focus handles them: the position moves by a page (a fifth of the range, at least
// 1), to an end, or by one, with the minimum at the left or top end; when it moved, the
// dialog gets WM_HSCROLL or WM_VSCROLL with TB_PAGEUP, TB_PAGEDOWN, TB_TOP, TB_BOTTOM,
// TB_LINEUP or TB_LINEDOWN, and then, as the key is released, TB_ENDTRACK. False for a key
// that a trackbar does not take.
bool SliderKey(Window *slider, int key);
// Gives control `id` the focus and presses `key` there; false when the dialog has no
// trackbar `id`, or it does not take the key.
bool PressKey(HWND dialog, int id, int key);
int TrackbarPageSize(const Window *trackbar);
// The Tab key: the focus goes to the next control with WS_TABSTOP in template order, or
// the one before with `backwards` (Shift), round from the last to the first.
void MoveFocus(Window *dialog, bool backwards);
void PressCloseBox(HWND dialog);
void PressEscape(HWND dialog);
bool DialogEnded(HWND dialog);

// Controls (winsys_user.cpp): a trackbar's messages, as SendMessageA hands them on.
LRESULT TrackbarMessage(Window *trackbar, UINT message, WPARAM wParam, LPARAM lParam);

// GDI (winsys_gdi.cpp).
const DIBitmapCall &LastDIBitmap();
// Device contexts and bitmaps that are still alive.
int LiveGdiObjects();

}  // namespace winsys
