// Test probes over libkestilwinsys.so: a script function that acts as the person in front of
// a dialog, that person's actions, and what an open dialog shows and logs. They live in
// libkestilwinsys_probes.so, which only the tests link; it reaches the shipped library's state
// through its private accessor (winsys_probe_access.h), so the plug-ins and kestil never see
// these names.
#pragma once

#include "plugin/winsys/winsys_control.h"
#include "plugin/winsys/winsys_dialog.h"

#define WINSYS_PROBE_API extern "C" __attribute__((visibility("default")))
#define WINSYS_PROBE_CXX_API extern "C++" __attribute__((visibility("default")))

// Runs `dialog` modally, as DialogBoxParamA runs a template from resources.
WINSYS_PROBE_CXX_API INT_PTR winsysDialogBoxLayout(const WinsysDialogLayout &dialog, HWND owner, DLGPROC proc,
                                                   LPARAM initParam);

// Runs once the dialog has been initialised, shown and painted, on the dialog's own thread,
// in place of the text script (winsysSetScriptText); null goes back to the text script.
typedef void (*WinsysScript)(HWND dialog, void *context);
WINSYS_PROBE_API void winsysSetScript(WinsysScript script, void *context);

// What a person's actions send to an open dialog.
// Drags slider `id` to `position`: the position changes, then WM_HSCROLL or WM_VSCROLL arrives
// with TB_THUMBTRACK, TB_THUMBPOSITION and TB_ENDTRACK.
WINSYS_PROBE_API void winsysDragSlider(HWND dialog, int id, int position);
// A click on a push button or radio button: an auto radio button takes the check from the
// others of its group first; then WM_COMMAND with BN_CLICKED.
WINSYS_PROBE_API void winsysClickButton(HWND dialog, int id);
// A key pressed on trackbar `id`, which takes the focus: VK_PRIOR, VK_NEXT, VK_HOME, VK_END or
// an arrow, as a Windows trackbar takes it (TB_PAGEUP ... TB_LINEDOWN when the position moved,
// then TB_ENDTRACK). Returns 0, or -1 when the dialog has no such trackbar or it takes no such key.
WINSYS_PROBE_API int winsysPressKey(HWND dialog, int id, int key);
// The Tab key (Shift+Tab with `backwards`): the focus moves through the controls with
// WS_TABSTOP in template order.
WINSYS_PROBE_API void winsysPressTab(HWND dialog, int backwards);
// The ID of the control with the focus, or -1 when none has it.
WINSYS_PROBE_API int winsysFocusedId(HWND dialog);
// The title bar's close box: a close request carrying 0.
WINSYS_PROBE_API void winsysPressCloseBox(HWND dialog);
// The Escape key: the Cancel command.
WINSYS_PROBE_API void winsysPressEscape(HWND dialog);
// Invalidates the whole dialog and paints it at once, as an exposure would.
WINSYS_PROBE_API void winsysPaint(HWND dialog);

// Reading an open dialog back.
WINSYS_PROBE_API int winsysDialogEnded(HWND dialog);
WINSYS_PROBE_API HWND winsysOwner(HWND window);
WINSYS_PROBE_API int winsysClientWidth(HWND window);
WINSYS_PROBE_API int winsysClientHeight(HWND window);
// The client area as shown, width × height pixels 0x00RRGGBB from the top row down. The
// scripted backend has only what was drawn through device contexts (the preview); the
// FLTK backend reads the window back from the display. Returns 0, or -1.
WINSYS_PROBE_API int winsysCapture(HWND dialog, uint32_t *pixels);
// Every StretchBlt onto the dialog since it opened: destination rectangle and source size.
WINSYS_PROBE_API int winsysStretchCount(HWND dialog);
WINSYS_PROBE_API int winsysStretchAt(HWND dialog, int index, RECT *dest, int *srcWidth, int *srcHeight);
// Every RedrawWindow of the dialog since it opened: the update rectangle (the whole client
// area when none was given) and the flags.
WINSYS_PROBE_API int winsysRedrawCount(HWND dialog);
WINSYS_PROBE_API int winsysRedrawAt(HWND dialog, int index, RECT *update, UINT *flags);
// Every message sent with SendMessageA to one of the dialog's controls since it opened, in
// order: the control's ID and the message with its two values.
WINSYS_PROBE_API int winsysControlMessageCount(HWND dialog);
WINSYS_PROBE_API int winsysControlMessageAt(HWND dialog, int index, int *id, UINT *message, WPARAM *wParam,
                                            LPARAM *lParam);
// The newest CreateDIBitmap call: the bitmap information it was given (header and first
// colour entry), its init and usage values, and whether the header was the start of that
// information. Returns how many calls there have been so far; 0 (and nothing written) when
// none.
WINSYS_PROBE_API int winsysLastDIBitmap(BITMAPINFO *info, DWORD *init, UINT *usage, int *headerIsInfo);
// Hands a message straight to the dialog procedure and returns the procedure's own answer
// (1 handled, 0 not), which SendMessageA, as on Windows, leaves to default processing.
WINSYS_PROBE_API INT_PTR winsysCallDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The dialog's font metrics: dialog base units in pixels (x: 4 units, y: 8 units).
WINSYS_PROBE_API void winsysBaseUnits(HWND dialog, int *x, int *y);
// The value a slider being dragged shows beside its thumb (at most `size` bytes): 1 while it
// shows one, 0 when none shows (the FLTK backend only).
WINSYS_PROBE_API int winsysDragTip(char *text, int size);
// Device contexts and bitmaps that are still alive.
WINSYS_PROBE_API int winsysLiveGdiObjects();

// Stand-ins for the host's own top-level windows (a main window, a pop-up it owns). The
// newest visible window that `owner` owns is its last active pop-up.
WINSYS_PROBE_API HWND winsysCreateTopWindow(HWND owner, const char *title, int width, int height);
WINSYS_PROBE_API void winsysDestroyWindow(HWND window);
