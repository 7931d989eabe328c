// How a host steers libkestilwinsys.so: which backend shows a dialog, and a text script for
// the headless one, which acts as the person in front of the dialog through the same message
// dispatch as a real window. Tests inspect and drive dialogs further through the probes
// library (winsys_probes.h), which the shipped library does not export.
//
// Backends:
//   fltk      a real, modal window on the X display (the default);
//   scripted  no window at all: the dialog runs its messages, paints into a surface in memory,
//             and the script drives it. When the script returns and the dialog is still open,
//             the close box is pressed, so a scripted dialog always ends.
// The environment variable KESTIL_WINSYS=fltk|scripted picks the backend until a call here
// does; KESTIL_WINSYS_SCRIPT holds a text script (as for winsysSetScriptText) for the scripted
// backend, so that a command-line run can be driven without a display.
#pragma once

#include <cstddef>

#include "windows.h"

enum WinsysBackend { WinsysFltk = 0, WinsysScripted = 1 };

WINSYS_API void winsysSelectBackend(int backend);
WINSYS_API int winsysBackend();

// A script as text, one action per line or separated by ';':
//   drag ID POS   click ID   key ID NAME   close   escape   paint
// where `key` gives trackbar ID the focus and presses NAME there, one of PageUp, PageDown, Home,
// End, Up, Down, Left, Right, as the Windows trackbar takes them (a page is a fifth of the range).
// It runs once the dialog has been initialised, shown and painted, on the dialog's own thread.
// Returns 0, or -1 with a message in `error` (at most errorSize bytes) for a malformed line.
WINSYS_API int winsysSetScriptText(const char *text, char *error, int errorSize);
// After a dialog ran the text script: 1, with the reason in `why` (at most `size` bytes), when a
// step named a control the dialog does not have, so the script stopped there and the dialog
// ended as Cancel ends it; 0 when every step found its control.
WINSYS_API int winsysScriptFailure(char *why, int size);

// Dialogs drawn `zoom` times larger (1 to 8): the window, its controls and font, and what the
// dialog procedure draws (the preview) at zoom times the resolution, while the dialog and its
// procedure keep their own sizes and coordinates. Once this is called, a preview that shows
// its frame smaller than it is averages the pixels each of its own covers instead of taking
// one of them. For judging an effect on a large picture. 0 (or out of range): back to the
// dialog's own size, unaveraged.
WINSYS_API void winsysSetZoom(int zoom);

// A module instance on Linux: the compiled resources (.res bytes) that the module carries,
// where DialogBoxParamA finds its dialog templates.
struct HINSTANCE__ {
    const unsigned char *resources;
    size_t size;
};
