// The GDI calls of the subset: a dialog's device context draws into its surface, memory
// contexts hold bitmaps, and StretchBlt copies between them.
#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "plugin/winsys/winsys_internal.h"

namespace winsys {
namespace {

// Its address doubles as the HBITMAP or HGDIOBJ the caller holds. pixels has exactly width ×
// height entries, with no padding between rows, so pixel (x, y) is at y * width + x.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;  // top row first, 0x00RRGGBB
};
struct DeviceContext {
    Window *window = nullptr;  // a window's context; null for a memory context
    // Stays null for a window's context, which draws into the window's surface. A memory context
    // starts with the stock bitmap, and SelectObject only swaps in known bitmaps, so there it is
    // never null.
    Bitmap *selected = nullptr;
};
// Every context handle is looked up here before it is dereferenced, so a stale or foreign handle
// makes the call fail.
std::set<DeviceContext *> liveDcs;
DIBitmapCall lastDIBitmap;
std::set<Bitmap *> liveBitmaps;
// Not in liveBitmaps, so DeleteObject refuses it and LiveGdiObjects leaves it out. SelectObject
// has to allow it by name.
Bitmap stockBitmap{1, 1, {0}};  // what a new memory context holds

}  // namespace

const DIBitmapCall &LastDIBitmap()
{
    return lastDIBitmap;
}

int LiveGdiObjects()
{
    return static_cast<int>(liveDcs.size() + liveBitmaps.size());
}

}  // namespace winsys

using namespace winsys;

HDC GetDC(HWND window)
{
    Window *w = FromHandle(window);
    // The context is tied to the dialog itself, so StretchBlt reads the surface and its size
    // afresh on each call.
    if (!w || w->kind != Kind::Dialog)
        return nullptr;
    auto *dc = new DeviceContext{w, nullptr};
    liveDcs.insert(dc);
    return reinterpret_cast<HDC>(dc);
}

int ReleaseDC(HWND, HDC dc)
{
    auto *d = reinterpret_cast<DeviceContext *>(dc);
    // Takes only contexts from GetDC; those from CreateCompatibleDC go to DeleteDC.
    if (!liveDcs.count(d) || !d->window)
        return 0;
    liveDcs.erase(d);
    delete d;
    return 1;
}

HBITMAP CreateDIBitmap(HDC, const BITMAPINFOHEADER *header, DWORD init, const void *bits, const BITMAPINFO *info,
                       UINT usage)
{
    // Recorded before the checks, so a refused call counts too. The old count is read before the
    // assignment replaces the record.
    lastDIBitmap = DIBitmapCall{lastDIBitmap.calls + 1, {}, init, usage, static_cast<const void *>(header) == info};
    if (info)
        lastDIBitmap.info = *info;
    if (!header || header->biSize < sizeof(BITMAPINFOHEADER) || header->biWidth <= 0 || header->biHeight == 0 ||
        header->biPlanes != 1 || header->biBitCount != 32 || header->biCompression != BI_RGB ||
        usage != DIB_RGB_COLORS)
        return nullptr;
    const int width = header->biWidth;
    // A negative height marks rows stored top first: -20 gives a bitmap 20 rows high.
    const int height = header->biHeight > 0 ? header->biHeight : -header->biHeight;
    auto *b = new Bitmap;
    b->width = width;
    b->height = height;
    b->pixels.assign(static_cast<size_t>(width) * height, 0);
    // Without CBM_INIT, or without bits or info, the bitmap is still created and stays all zero,
    // which is black.
    if ((init & CBM_INIT) && bits && info) {
        const auto *rows = static_cast<const uint32_t *>(bits);
        // With a positive height of 3, rows 0, 1 and 2 are read from stored rows 2, 1 and 0. The
        // mask clears the top byte to keep pixels in the 0x00RRGGBB form.
        for (int y = 0; y < height; ++y) {
            // A positive height stores the bottom row first.
            const int from = info->bmiHeader.biHeight > 0 ? height - 1 - y : y;
            for (int x = 0; x < width; ++x)
                b->pixels[static_cast<size_t>(y) * width + x] = rows[static_cast<size_t>(from) * width + x] & 0xFFFFFFu;
        }
    }
    liveBitmaps.insert(b);
    return reinterpret_cast<HBITMAP>(b);
}

HDC CreateCompatibleDC(HDC)
{
    auto *dc = new DeviceContext{nullptr, &stockBitmap};
    liveDcs.insert(dc);
    return reinterpret_cast<HDC>(dc);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    auto *d = reinterpret_cast<DeviceContext *>(dc);
    auto *b = static_cast<Bitmap *>(object);
    if (!liveDcs.count(d) || d->window || !(liveBitmaps.count(b) || b == &stockBitmap))
        return nullptr;
    // The caller gets the earlier bitmap back so it can select it again, which frees its own
    // bitmap for DeleteObject.
    Bitmap *previous = d->selected;
    d->selected = b;
    return previous;
}

BOOL StretchBlt(HDC dest, int xDest, int yDest, int wDest, int hDest, HDC src, int xSrc, int ySrc, int wSrc,
                int hSrc, DWORD rop)
{
    auto *d = reinterpret_cast<DeviceContext *>(dest);
    auto *s = reinterpret_cast<DeviceContext *>(src);
    if (!liveDcs.count(d) || !liveDcs.count(s) || s->window || !s->selected || rop != SRCCOPY || wDest <= 0 ||
        hDest <= 0 || wSrc <= 0 || hSrc <= 0)
        return FALSE;
    const Bitmap &from = *s->selected;
    uint32_t *to;
    int toWidth, toHeight;
    // Taken before zooming, since the stretch record and the backend get the rectangle in the
    // caller's unzoomed client pixels.
    const RECT asked{xDest, yDest, xDest + wDest, yDest + hDest};
    if (d->window) {
        // A window's surface is drawn zoomed: the destination in its pixels.
        const int z = Zoom();
        to = d->window->surface.data();
        toWidth = d->window->clientWidth() * z;
        toHeight = d->window->clientHeight() * z;
        xDest *= z;
        yDest *= z;
        wDest *= z;
        hDest *= z;
    } else {
        to = d->selected->pixels.data();
        toWidth = d->selected->width;
        toHeight = d->selected->height;
    }
    // Each destination pixel takes the source pixel under its centre; zoomed (winsysSetZoom),
    // along a side that shrinks, the mean of the source pixels it covers.
    const bool averageX = Zoomed() && wDest < wSrc, averageY = Zoomed() && hDest < hSrc;
    for (int j = 0; j < hDest; ++j) {
        const int y = yDest + j;
        // Clipped rows are skipped while j keeps counting, so the visible part still maps to the
        // right source rows.
        if (y < 0 || y >= toHeight)
            continue;
        // For 10 source rows onto 4, j = 0 to 3 picks rows 1, 3, 6 and 8. The products are 64-bit
        // so that they cannot overflow.
        const int sy = ySrc + static_cast<int>((2LL * j + 1) * hSrc / (2LL * hDest));
        // The spans y0 up to but not including y1 meet without gaps or overlap: 10 rows onto 4
        // gives 0-2, 2-5, 5-7 and 7-10. A side that is not averaged gets a span of one.
        const int y0 = averageY ? ySrc + static_cast<int>(1LL * j * hSrc / hDest) : sy;
        const int y1 = averageY ? ySrc + static_cast<int>((j + 1LL) * hSrc / hDest) : sy + 1;
        for (int i = 0; i < wDest; ++i) {
            const int x = xDest + i;
            if (x < 0 || x >= toWidth)
                continue;
            const int sx = xSrc + static_cast<int>((2LL * i + 1) * wSrc / (2LL * wDest));
            if (!averageX && !averageY) {
                // A source position outside the bitmap leaves the destination pixel as it was.
                if (sx >= 0 && sx < from.width && sy >= 0 && sy < from.height)
                    to[static_cast<size_t>(y) * toWidth + x] = from.pixels[static_cast<size_t>(sy) * from.width + sx];
                continue;
            }
            const int x0 = averageX ? xSrc + static_cast<int>(1LL * i * wSrc / wDest) : sx;
            const int x1 = averageX ? xSrc + static_cast<int>((i + 1LL) * wSrc / wDest) : sx + 1;
            uint64_t sum[3] = {0, 0, 0}, count = 0;
            // Clipping the span to the bitmap means that only real pixels enter the sum and the
            // count.
            for (int v = std::max(0, y0); v < std::min(y1, from.height); ++v)
                for (int u = std::max(0, x0); u < std::min(x1, from.width); ++u) {
                    const uint32_t p = from.pixels[static_cast<size_t>(v) * from.width + u];
                    sum[0] += (p >> 16) & 0xFF;
                    sum[1] += (p >> 8) & 0xFF;
                    sum[2] += p & 0xFF;
                    ++count;
                }
            // A span wholly outside the source leaves the pixel alone and avoids dividing by zero.
            // Adding half the count rounds to nearest: a sum of 5 over 2 pixels gives 3.
            if (count)
                to[static_cast<size_t>(y) * toWidth + x] =
                    static_cast<uint32_t>((sum[0] + count / 2) / count) << 16 |
                    static_cast<uint32_t>((sum[1] + count / 2) / count) << 8 |
                    static_cast<uint32_t>((sum[2] + count / 2) / count);
        }
    }
    // Comes after the copy, so the backend is told once the surface holds the new pixels. A fully
    // clipped stretch is recorded as well.
    if (d->window) {
        d->window->stretches.push_back(StretchRecord{asked, wSrc, hSrc});
        CurrentBackend().SurfaceChanged(d->window, asked);
    }
    return TRUE;
}

BOOL DeleteDC(HDC dc)
{
    auto *d = reinterpret_cast<DeviceContext *>(dc);
    // The bitmap still selected is not deleted with the context; it only stops counting as
    // selected, so DeleteObject can then take it.
    if (!liveDcs.count(d) || d->window)
        return FALSE;
    liveDcs.erase(d);
    delete d;
    return TRUE;
}

BOOL DeleteObject(HGDIOBJ object)
{
    auto *b = static_cast<Bitmap *>(object);
    if (!liveBitmaps.count(b))
        return FALSE;
    // A bitmap that is still selected into a context cannot be deleted.
    for (DeviceContext *d : liveDcs)
        if (d->selected == b)
            return FALSE;
    liveBitmaps.erase(b);
    delete b;
    return TRUE;
}
