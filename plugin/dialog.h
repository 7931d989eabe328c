// The settings dialogs' shared skeleton: module state, the preview box and the preview paint.
// Compiled into each plug-in, so every loaded plug-in has its own copy of the state.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "effects.h"
#include "hostrecords.h"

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

// The table of this plug-in, defined beside its effect (plugins/NAME/NAME.cpp).
extern const SettingsTable moduleSettings;
