// The settings dialogs' shared skeleton: module state, the preview box, the preview paint and the
// way every dialog takes its messages. Compiled into each plug-in, so every loaded plug-in has its
// own copy of the state.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "engine/effects.h"
#include "abi/hostrecords.h"

// Module state: the record of the setup call whose dialog is open, and the preview box in
// the dialog's client pixels, fixed when the dialog starts.
extern HostRecord **dialogRecord;
extern RECT previewBox;

// Control IDs that every template shares.
enum { PreviewGroupId = 666 };

// The preview box from group box 666: its rectangle in client pixels, the top edge moved down
// by 7 pixels and the right edge left by 1.
void FixPreviewBoxFromGroup(HWND dialog);

// The rest of a paint once the block holds the controls' values: renders the effect through
// the plug-in's own xFilter into the record's destination frame and stretches the frame, bottom
// row of memory at the bottom, over the whole preview box of `dc`.
void ShowPreview(HDC dc);

// Asks for the preview box to be repainted at once.
void RepaintPreview(HWND dialog);

// A close request's second value, as the dialog's result.
inline INT_PTR CloseResult(LPARAM lParam)
{
    return static_cast<int16_t>(LOWORD(lParam));
}

// What a settings dialog does itself; the messages are taken the same way by every one.
struct DialogSteps {
    void (*initialise)(HWND dialog, LPARAM lParam);  // WM_INITDIALOG
    void (*paint)(HWND dialog);                      // WM_PAINT
    void (*accept)(HWND dialog);                     // OK
    bool repaintOnCommand;                           // every command repaints the preview first
    WPARAM cancelWParam;                             // the first value of the close that Cancel asks for
};

// A settings dialog's procedure over its steps: WM_INITDIALOG, WM_PAINT, a slider's scroll
// (the preview repainted), OK, Cancel (a close with result 1) and WM_CLOSE (the dialog ends
// with the close's second value).
inline INT_PTR DialogMessage(const DialogSteps &steps, HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        steps.initialise(dialog, lParam);
        return 1;
    case WM_PAINT:
        steps.paint(dialog);
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        RepaintPreview(dialog);
        return 0;
    case WM_COMMAND:
        if (steps.repaintOnCommand)
            RepaintPreview(dialog);
        switch (LOWORD(wParam)) {
        case IDOK:
            steps.accept(dialog);
            return 1;
        case IDCANCEL:
            SendMessageA(dialog, WM_CLOSE, steps.cancelWParam, 1);
            return 1;
        default:
            return 0;
        }
    case WM_CLOSE:
        EndDialog(dialog, CloseResult(lParam));
        return 0;
    default:
        return 0;
    }
}

// The dialog procedures: the lens plug-ins share SettingsDialogProc over a slider table,
// emboss has its own.
INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK EmbossDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// What the lens dialog needs to know of its plug-in: the effect's parameter table (a slider
// per byte, its lowest position and the value shown when the host holds no block; every
// slider's range ends at 255) and where the preview box lies.
struct SettingsTable {
    const EffectTable *effect;
    bool fixedPreviewBox;  // hovane: the box at 7, 10, 140 × 110
};

// The table of this plug-in, which the lens dialog defines from the list of effects
// (KESTIL_TABLE and KESTIL_FIXED_PREVIEW).
extern const SettingsTable moduleSettings;
