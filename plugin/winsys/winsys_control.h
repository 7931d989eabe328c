// How the host and the tests steer libkestilwinsys.so: which backend shows a dialog, the host's
// own top-level windows, and, for tests, a script that acts as the person in front of the
// dialog through the same message dispatch as a real window.
//
// Backends:
//   fltk      a real, modal window on the X display (the default);
//   scripted  no window at all: the dialog runs its messages, paints into a surface in memory,
//             and the script drives it. When the script returns and the dialog is still open,
//             the close box is pressed, so a scripted dialog always ends.
// The environment variable KESTIL_WINSYS=fltk|scripted picks the backend until a call here
// does; KESTIL_WINSYS_SCRIPT holds a text script (winsysRunScriptText) for the scripted
// backend, so that a command-line run can be driven without a display.
#pragma once

#include <cstddef>

#include "windows.h"

enum WinsysBackend { WinsysFltk = 0, WinsysScripted = 1 };

WINSYS_API void winsysSelectBackend(int backend);
WINSYS_API int winsysBackend();

// Runs once the dialog has been initialised, shown and painted, on the dialog's own thread.
typedef void (*WinsysScript)(HWND dialog, void *context);
WINSYS_API void winsysSetScript(WinsysScript script, void *context);
// A script as text, one action per line or separated by ';':
//   drag ID POS   click ID   close   escape   paint
// Returns 0, or -1 with a message in `error` (at most errorSize bytes) for a malformed line.
WINSYS_API int winsysSetScriptText(const char *text, char *error, int errorSize);

// What a person's actions send to an open dialog.
// Drags slider `id` to `position`: the position changes, then WM_HSCROLL or WM_VSCROLL arrives
// with TB_THUMBTRACK, TB_THUMBPOSITION and TB_ENDTRACK.
WINSYS_API void winsysDragSlider(HWND dialog, int id, int position);
// A click on a push button or radio button: an auto radio button takes the check from the
// others of its group first; then WM_COMMAND with BN_CLICKED.
WINSYS_API void winsysClickButton(HWND dialog, int id);
// The title bar's close box: a close request carrying 0.
WINSYS_API void winsysPressCloseBox(HWND dialog);
// The Escape key: the Cancel command.
WINSYS_API void winsysPressEscape(HWND dialog);
// Invalidates the whole dialog and paints it at once, as an exposure would.
WINSYS_API void winsysPaint(HWND dialog);

// Reading an open dialog back.
WINSYS_API int winsysDialogEnded(HWND dialog);
WINSYS_API HWND winsysOwner(HWND window);
WINSYS_API int winsysClientWidth(HWND window);
WINSYS_API int winsysClientHeight(HWND window);
// The client area as shown, width × height pixels 0x00RRGGBB from the top row down. The
// scripted backend has only what was drawn through device contexts (the preview); the
// FLTK backend reads the window back from the display. Returns 0, or -1.
WINSYS_API int winsysCapture(HWND dialog, uint32_t *pixels);
// Every StretchBlt onto the dialog since it opened: destination rectangle and source size.
WINSYS_API int winsysStretchCount(HWND dialog);
WINSYS_API int winsysStretchAt(HWND dialog, int index, RECT *dest, int *srcWidth, int *srcHeight);
// Every RedrawWindow of the dialog since it opened: the update rectangle (the whole client
// area when none was given) and the flags.
WINSYS_API int winsysRedrawCount(HWND dialog);
WINSYS_API int winsysRedrawAt(HWND dialog, int index, RECT *update, UINT *flags);
// Every message sent with SendMessageA to one of the dialog's controls since it opened, in
// order: the control's ID and the message with its two values.
WINSYS_API int winsysControlMessageCount(HWND dialog);
WINSYS_API int winsysControlMessageAt(HWND dialog, int index, int *id, UINT *message, WPARAM *wParam,
                                      LPARAM *lParam);
// The newest CreateDIBitmap call: the bitmap information it was given (header and first
// colour entry), its init and usage values, and whether the header was the start of that
// information. Returns how many calls there have been so far; 0 (and nothing written) when
// none.
WINSYS_API int winsysLastDIBitmap(BITMAPINFO *info, DWORD *init, UINT *usage, int *headerIsInfo);
// Hands a message straight to the dialog procedure and returns the procedure's own answer
// (1 handled, 0 not), which SendMessageA, as on Windows, leaves to default processing.
WINSYS_API INT_PTR winsysCallDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The dialog's font metrics: dialog base units in pixels (x: 4 units, y: 8 units).
WINSYS_API void winsysBaseUnits(HWND dialog, int *x, int *y);
// Device contexts and bitmaps that are still alive.
WINSYS_API int winsysLiveGdiObjects();

// The host's own top-level windows (a main window, a pop-up it owns). The newest visible
// window that `owner` owns is its last active pop-up.
WINSYS_API HWND winsysCreateTopWindow(HWND owner, const char *title, int width, int height);
WINSYS_API void winsysDestroyWindow(HWND window);

// A module instance on Linux: the compiled resources (.res bytes) that the module carries,
// where DialogBoxParamA finds its dialog templates.
struct HINSTANCE__ {
    const unsigned char *resources;
    size_t size;
};
