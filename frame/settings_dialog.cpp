// The lens plug-ins' settings dialog: one slider per parameter byte, OK, Cancel and a live
// preview. Each paint stores the sliders into the block and renders through xFilter.
#include "dialog.h"
#include "hostservices.h"

namespace {

// "Center" (By X, By Y), "Size", "Dioptry", then each lens's own.
const SliderBinding kSevenSliders[] = {{70, 0, 127}, {80, 0, 127}, {30, 10, 100}, {40, 0, 200},
                                       {50, 0, 127}, {60, 0, 100}, {90, 0, 100}};
// Entries stand in the block's byte order, not in ID order. ID 50 is left out because this lens
// has no proportion byte, so ID 60 fills byte 4 and ID 90 byte 5.
const SliderBinding kSperrowSliders[] = {{70, 0, 127}, {80, 0, 127}, {30, 10, 100},
                                         {40, 0, 200}, {60, 0, 100}, {90, 0, 100}};
const SliderBinding kSixSliders[] = {{70, 0, 127}, {80, 0, 127}, {30, 10, 100},
                                     {40, 0, 200}, {50, 0, 127}, {60, 0, 10}};
const int kTickFrequency = 25;

// Entry i of the table gives values[i], so the table's order is the block's layout. The callers'
// buffers hold 8 bytes, which bounds t.bytes.
void ReadSliders(HWND dialog, unsigned char *values)
{
    const SettingsTable &t = moduleSettings;
    for (int i = 0; i < t.bytes; ++i)
        values[i] = static_cast<unsigned char>(SendMessageA(GetDlgItem(dialog, t.sliders[i].id), TBM_GETPOS, 0, 0));
}

// Needs a non-null paramHandle; both callers test it first.
void WriteBlock(const unsigned char *values)
{
    unsigned char *block = *(*dialogRecord)->paramHandle;
    for (int i = 0; i < moduleSettings.bytes; ++i)
        block[i] = values[i];
}

// Takes dialogRecord from the dialog's creation parameter, so it has to run before Paint or
// Accept. A block already in the record must hold at least t.bytes bytes, since that many are
// read.
void Initialise(HWND dialog, LPARAM lParam)
{
    const SettingsTable &t = moduleSettings;
    dialogRecord = reinterpret_cast<HostRecord **>(lParam);
    if (t.fixedPreviewBox) {
        previewBox.left = 7;
        previewBox.top = 10;
        previewBox.right = 147;
        previewBox.bottom = 120;
    } else {
        FixPreviewBoxFromGroup(dialog);
    }

    unsigned char values[8];
    HostRecord *record = *dialogRecord;
    if (record->paramHandle) {
        for (int i = 0; i < t.bytes; ++i)
            values[i] = (*record->paramHandle)[i];
    } else {
        // The new block gets no values here; the first Paint or Accept stores the sliders in it.
        // If the allocation yields null, the sliders still start at their defaults and Accept
        // tries again.
        record->paramHandle = HostNewHandle(static_cast<uint32_t>(t.bytes));
        for (int i = 0; i < t.bytes; ++i)
            values[i] = t.sliders[i].dialogDefault;
    }

    // In ascending order of control ID.
    int previous = -1;
    // Each round picks the smallest ID above the previous one: for kSevenSliders the indexes run
    // 2, 3, 4, 5, 0, 1, 6. The IDs of a table must differ, or a round would find none and leave
    // next at −1.
    for (int n = 0; n < t.bytes; ++n) {
        int next = -1;
        for (int i = 0; i < t.bytes; ++i)
            if (t.sliders[i].id > previous && (next < 0 || t.sliders[i].id < t.sliders[next].id))
                next = i;
        HWND slider = GetDlgItem(dialog, t.sliders[next].id);
        // The range goes first because a trackbar clamps its position to it: a stored size of 5
        // shows as 10.
        SendMessageA(slider, TBM_SETRANGE, TRUE, MAKELPARAM(t.sliders[next].minimum, 255));
        SendMessageA(slider, TBM_SETTICFREQ, kTickFrequency, 0);
        SendMessageA(slider, TBM_SETPOS, TRUE, values[next]);
        previous = t.sliders[next].id;
    }
}

void Paint(HWND dialog)
{
    // GetDC does not validate the update region; the 0 returned for WM_PAINT leaves that to the
    // default dialog handling.
    HDC dc = GetDC(dialog);
    unsigned char values[8];
    ReadSliders(dialog, values);
    if ((*dialogRecord)->paramHandle)
        WriteBlock(values);
    ShowPreview(dc);
    ReleaseDC(dialog, dc);
}

void Accept(HWND dialog)
{
    unsigned char values[8];
    ReadSliders(dialog, values);
    HostRecord *record = *dialogRecord;
    if (!record->paramHandle)
        record->paramHandle = HostNewHandle(static_cast<uint32_t>(moduleSettings.bytes));
    if (record->paramHandle)
        WriteBlock(values);
    SendMessageA(dialog, WM_CLOSE, 0, 0);
}

}  // namespace

const SettingsTable kVantrelSettings = {kSevenSliders, 7, false};
const SettingsTable kThessalSettings = {kSevenSliders, 7, false};
const SettingsTable kSperrowSettings = {kSperrowSliders, 6, false};
const SettingsTable kBodrinSettings = {kSixSliders, 6, false};
const SettingsTable kHovaneSettings = {kSixSliders, 6, true};

INT_PTR CALLBACK SettingsDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        Initialise(dialog, lParam);
        return 1;
    case WM_PAINT:
        Paint(dialog);
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        RepaintPreview(dialog);
        return 0;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            Accept(dialog);
            return 1;
        case IDCANCEL:
            // The 1 in lParam marks a cancel and reaches CloseResult through WM_CLOSE; Accept
            // sends 0.
            SendMessageA(dialog, WM_CLOSE, 0, 1);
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
