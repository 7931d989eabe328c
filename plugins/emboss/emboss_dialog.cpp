// The emboss settings dialog: "Light", "Ambient" and "Sensitivy" sliders, the three method
// buttons, OK, Cancel and the live preview. Like the lens dialogs, every paint stores the
// controls into the block; unlike them, every command repaints the preview first.
#include "plugin/dialog.h"
#include "plugin/hostservices.h"

namespace {

// "Light", "Ambient" and "Sensitivy" are bytes 0 to 2, each with its slider; the method
// buttons set byte 3. The block has four spare bytes after those.
const EffectTable &kTable = kEmboss;
const int kSliderIds[3] = {kTable.params[0].sliderId, kTable.params[1].sliderId, kTable.params[2].sliderId};
const int EmbossId = kTable.methods[0].buttonId, RayBallId = kTable.methods[1].buttonId,
          BumpId = kTable.methods[2].buttonId;
const uint32_t kAllocatedBytes = static_cast<uint32_t>(kTable.bytesAllocated);
const int kTickFrequency = 25;

struct Controls {
    unsigned char slider[3];
    unsigned char method;
};

Controls ReadControls(HWND dialog)
{
    Controls c;
    for (int i = 0; i < 3; ++i)
        c.slider[i] = static_cast<unsigned char>(SendMessageA(GetDlgItem(dialog, kSliderIds[i]), TBM_GETPOS, 0, 0));
    const bool emboss = IsDlgButtonChecked(dialog, EmbossId) == BST_CHECKED;
    const bool rayBall = IsDlgButtonChecked(dialog, RayBallId) == BST_CHECKED;
    const bool bump = IsDlgButtonChecked(dialog, BumpId) == BST_CHECKED;
    // With no button checked (the block held another method byte), that byte is kept.
    unsigned char **handle = (*dialogRecord)->paramHandle;
    c.method = handle ? (*handle)[3] : static_cast<unsigned char>(Emboss);
    if (bump)
        c.method = Bump;
    else if (rayBall)
        c.method = RayBall;
    else if (emboss)
        c.method = Emboss;
    return c;
}

// The method byte first, then the three slider bytes; bytes 4 to 7 stay as they are.
void WriteBlock(const Controls &c)
{
    unsigned char *block = *(*dialogRecord)->paramHandle;
    block[3] = c.method;
    block[0] = c.slider[0];
    block[1] = c.slider[1];
    block[2] = c.slider[2];
}

void Initialise(HWND dialog, LPARAM lParam)
{
    dialogRecord = reinterpret_cast<HostRecord **>(lParam);
    FixPreviewBoxFromGroup(dialog);

    unsigned char values[4];
    HostRecord *record = *dialogRecord;
    if (record->paramHandle) {
        for (int i = 0; i < 4; ++i)
            values[i] = (*record->paramHandle)[i];
    } else {
        record->paramHandle = HostNewHandle(kAllocatedBytes);
        for (int i = 0; i < 4; ++i)
            values[i] = kTable.dialogDefaults[i];
    }

    for (int i = 0; i < 3; ++i) {
        HWND slider = GetDlgItem(dialog, kSliderIds[i]);
        SendMessageA(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 255));
        SendMessageA(slider, TBM_SETTICFREQ, kTickFrequency, 0);
        SendMessageA(slider, TBM_SETPOS, TRUE, values[i]);
    }
    switch (values[3]) {
    case Emboss:
        CheckDlgButton(dialog, EmbossId, BST_CHECKED);
        break;
    case RayBall:
        CheckDlgButton(dialog, RayBallId, BST_CHECKED);
        break;
    case Bump:
        CheckDlgButton(dialog, BumpId, BST_CHECKED);
        break;
    default:
        break;
    }
}

void Paint(HWND dialog)
{
    HDC dc = GetDC(dialog);
    const Controls c = ReadControls(dialog);
    if ((*dialogRecord)->paramHandle)
        WriteBlock(c);
    ShowPreview(dc);
    ReleaseDC(dialog, dc);
}

void Accept(HWND dialog)
{
    const Controls c = ReadControls(dialog);
    HostRecord *record = *dialogRecord;
    if (!record->paramHandle)
        record->paramHandle = HostNewHandle(kAllocatedBytes);
    if (record->paramHandle)
        WriteBlock(c);
    SendMessageA(dialog, WM_CLOSE, 1, 0);
}

}  // namespace

INT_PTR CALLBACK EmbossDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    static constexpr DialogSteps steps{Initialise, Paint, Accept, true, 2};
    return DialogMessage(steps, dialog, message, wParam, lParam);
}
