// The preview that both dialog procedures paint: the effect rendered through xFilter, shown as
// a 32-bit bottom-up bitmap stretched over the preview box.
#include <cstring>

#include "plugin/dialog.h"

HostRecord **dialogRecord = nullptr;
RECT previewBox = {0, 0, 0, 0};

void FixPreviewBoxFromGroup(HWND dialog)
{
    // Zero until the window system fills it, so a template without the group box gives an empty
    // box rather than whatever the stack held.
    RECT group = {0, 0, 0, 0};
    GetWindowRect(GetDlgItem(dialog, PreviewGroupId), &group);
    POINT origin = {0, 0};
    ClientToScreen(dialog, &origin);
    previewBox.left = group.left - origin.x;
    previewBox.top = group.top - origin.y + 7;
    previewBox.right = group.right - origin.x - 1;
    previewBox.bottom = group.bottom - origin.y;
}

void ShowPreview(HDC dc)
{
    const FrameDesc *frame = *(*dialogRecord)->destFrame;
    const int width = frame->right - frame->left;
    const int height = frame->bottom - frame->top;

    // Header and one colour entry, zeroed as one block. A positive height puts the first row
    // in memory at the bottom.
    BITMAPINFO info;
    std::memset(&info, 0, sizeof info);
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    xFilter(SelectorExecute, dialogRecord);

    // Bounds that hold no pixels leave nothing to show. An inverted height in particular would
    // make a top-down bitmap that reads rows the frame does not have.
    if (width <= 0 || height <= 0)
        return;

    HBITMAP bitmap = CreateDIBitmap(dc, &info.bmiHeader, CBM_INIT, frame->pixels, &info, DIB_RGB_COLORS);
    HDC memory = CreateCompatibleDC(dc);
    SelectObject(memory, bitmap);
    StretchBlt(dc, previewBox.left, previewBox.top, previewBox.right - previewBox.left,
               previewBox.bottom - previewBox.top, memory, 0, 0, width, height, SRCCOPY);
    DeleteDC(memory);
    DeleteObject(bitmap);
}

void RepaintPreview(HWND dialog)
{
    RedrawWindow(dialog, &previewBox, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}
