// The one way into libkestilwinsys.so's own state from outside it, for the tests' probes
// library (tests/support/winsys_probes/winsys_probes.cpp) and nothing else. The shipped library
// exports the Win32 subset and the host's controls (winsys_control.h) under the version node
// KESTILWINSYS_1, and only kestilwinsys_probe_access under KESTILWINSYS_PRIVATE
// (kestilwinsys.map). Both libraries are built from the same tree, so the table's layout is
// the same on both sides.
#pragma once

#include "plugin/winsys/winsys_internal.h"

namespace winsys {

struct ProbeAccess {
    Window *(*fromHandle)(HWND window);
    INT_PTR (*dialogBoxLayout)(const WinsysDialogLayout &layout, HWND owner, DLGPROC proc, LPARAM initParam);
    void (*setScriptFunction)(ScriptFunction script, void *context);
    void (*dragSlider)(HWND dialog, int id, int position);
    void (*clickButton)(HWND dialog, int id);
    bool (*pressKey)(HWND dialog, int id, int key);
    void (*moveFocus)(Window *dialog, bool backwards);
    void (*pressCloseBox)(HWND dialog);
    void (*pressEscape)(HWND dialog);
    bool (*dialogEnded)(HWND dialog);
    // The client area as the current backend shows it.
    bool (*capture)(Window *dialog, uint32_t *pixels);
    const DIBitmapCall &(*lastDIBitmap)();
    int (*liveGdiObjects)();
    HWND (*createTopWindow)(HWND owner, const char *title, int width, int height);
    void (*destroyTopWindow)(HWND window);
    bool (*dragTip)(std::string &text);
};

}  // namespace winsys

extern "C" __attribute__((visibility("default"))) const winsys::ProbeAccess *kestilwinsys_probe_access();
