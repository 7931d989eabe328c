// The lens plug-ins' settings dialog: one slider per parameter byte, OK, Cancel and a live
// preview. Each paint stores the sliders into the block and renders through xFilter.
#include "plugin/dialog.h"
#include "plugin/hostservices.h"

#if !defined(KESTIL_TABLE) || !defined(KESTIL_FIXED_PREVIEW)
#error "KESTIL_TABLE and KESTIL_FIXED_PREVIEW must name the plug-in's effect table and preview box"
#endif

// The earlier extern declaration in dialog.h gives this const object external linkage; without it
// the name would be private to this file.
const SettingsTable moduleSettings = {&KESTIL_TABLE, KESTIL_FIXED_PREVIEW != 0};

namespace {

const int kTickFrequency = 25;

const EffectTable &Effect()
{
    return *moduleSettings.effect;
}

// Byte i comes from the slider that entry i of the table names, whatever the order of control IDs.
// `values` needs room for bytesUsed bytes; slider ranges end at 255, so the narrowing loses
// nothing.
void ReadSliders(HWND dialog, unsigned char *values)
{
    const EffectTable &e = Effect();
    for (int i = 0; i < e.bytesUsed; ++i)
        values[i] = static_cast<unsigned char>(SendMessageA(GetDlgItem(dialog, e.params[i].sliderId), TBM_GETPOS, 0, 0));
}

// Needs a non-null paramHandle, which both callers test first. Bytes of the block past bytesUsed
// are left alone.
void WriteBlock(const unsigned char *values)
{
    unsigned char *block = *(*dialogRecord)->paramHandle;
    for (int i = 0; i < Effect().bytesUsed; ++i)
        block[i] = values[i];
}

void Initialise(HWND dialog, LPARAM lParam)
{
    const EffectTable &e = Effect();
    dialogRecord = reinterpret_cast<HostRecord **>(lParam);
    if (moduleSettings.fixedPreviewBox) {
        previewBox.left = 7;
        previewBox.top = 10;
        // Right and bottom are edges, not sizes: 7 + 140 = 147 and 10 + 110 = 120.
        previewBox.right = 147;
        previewBox.bottom = 120;
    } else {
        FixPreviewBoxFromGroup(dialog);
    }

    unsigned char values[kMaxParamBytes];
    HostRecord *record = *dialogRecord;
    if (record->paramHandle) {
        for (int i = 0; i < e.bytesUsed; ++i)
            values[i] = (*record->paramHandle)[i];
    } else {
        // The defaults go only to the sliders here; the block receives them when Paint or Accept
        // reads the sliders back. A refused block stays null.
        record->paramHandle = HostNewHandle(static_cast<uint32_t>(e.bytesAllocated));
        for (int i = 0; i < e.bytesUsed; ++i)
            values[i] = e.dialogDefaults[i];
    }

    // In ascending order of control ID.
    int previous = -1;
    // Each pass picks the smallest ID above the previous one: IDs 12, 10, 11 are visited as
    // entries 1, 2, 0. The IDs must be distinct and not negative, or a pass finds no entry and
    // `next` stays -1.
    for (int n = 0; n < e.bytesUsed; ++n) {
        int next = -1;
        for (int i = 0; i < e.bytesUsed; ++i)
            if (e.params[i].sliderId > previous && (next < 0 || e.params[i].sliderId < e.params[next].sliderId))
                next = i;
        const ParamInfo &p = e.params[next];
        HWND slider = GetDlgItem(dialog, p.sliderId);
        // The range goes first because a trackbar limits a new position to its current range.
        SendMessageA(slider, TBM_SETRANGE, TRUE, MAKELPARAM(p.minimum, 255));
        SendMessageA(slider, TBM_SETTICFREQ, kTickFrequency, 0);
        SendMessageA(slider, TBM_SETPOS, TRUE, values[next]);
        previous = p.sliderId;
    }
}

void Paint(HWND dialog)
{
    HDC dc = GetDC(dialog);
    unsigned char values[kMaxParamBytes];
    ReadSliders(dialog, values);
    // The block must be filled before ShowPreview, since xFilter reads the parameters from there.
    // Without a block the preview shows the effect's defaults, not the sliders.
    if ((*dialogRecord)->paramHandle)
        WriteBlock(values);
    ShowPreview(dc);
    ReleaseDC(dialog, dc);
}

void Accept(HWND dialog)
{
    unsigned char values[kMaxParamBytes];
    ReadSliders(dialog, values);
    HostRecord *record = *dialogRecord;
    // Tries again if the allocation in Initialise was refused. If this one fails too, the dialog
    // still closes with result 0 and the handle stays null.
    if (!record->paramHandle)
        record->paramHandle = HostNewHandle(static_cast<uint32_t>(Effect().bytesAllocated));
    if (record->paramHandle)
        WriteBlock(values);
    SendMessageA(dialog, WM_CLOSE, 0, 0);
}

}  // namespace

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    static constexpr DialogSteps steps{Initialise, Paint, Accept, false, 0};
    return DialogMessage(steps, dialog, message, wParam, lParam);
}
