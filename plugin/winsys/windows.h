// The window-system calls that the settings dialogs make, declared for Linux with the same
// names, types, message numbers and constants as on Windows, so that the dialog procedures
// compile unchanged on both. libkestilwinsys.so implements them over a backend chosen at run
// time (winsys_control.h): the window calls in winsys_user.cpp, the graphics in winsys_gdi.cpp,
// DialogBoxParamA in winsys_resources.cpp.
//
// Only what the dialogs, their tests and the substitute host use is here.
#pragma once

#include <cstdint>

// C linkage keeps the names unmangled, and default visibility exports them even from a build that
// hides symbols by default.
#define WINSYS_API extern "C" __attribute__((visibility("default")))
#define CALLBACK
#define WINAPI

typedef int BOOL;
typedef unsigned int UINT;
// LONG has 32 bits on Windows, while long has 64 on 64-bit Linux; the fixed width keeps the bitmap
// header's layout.
typedef int32_t LONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef uintptr_t WPARAM;
// Wide enough for a pointer: RunSettingsDialog passes the record through an LPARAM and Initialise
// casts it back.
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t INT_PTR;
typedef char *LPSTR;
typedef const char *LPCSTR;

// Separate incomplete types make each handle a distinct pointer type, so the compiler refuses an
// HWND where an HDC is wanted.
struct HWND__;
struct HINSTANCE__;
struct HDC__;
struct HBITMAP__;
struct HRGN__;
typedef HWND__ *HWND;
typedef HINSTANCE__ *HINSTANCE;
typedef HDC__ *HDC;
typedef HBITMAP__ *HBITMAP;
typedef HRGN__ *HRGN;
// As void *, it accepts an HBITMAP without a cast in SelectObject and DeleteObject.
typedef void *HGDIOBJ;

typedef INT_PTR(CALLBACK *DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// Right and bottom lie just outside the rectangle, so the width is right - left.
struct RECT {
    LONG left, top, right, bottom;
};
struct POINT {
    LONG x, y;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
struct RGBQUAD {
    // Blue comes first in memory, so on a little-endian machine a 32-bit pixel reads as
    // 0x00RRGGBB.
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
// The header is 40 bytes without padding, and the single colour entry adds 4.
static_assert(sizeof(BITMAPINFOHEADER) == 40 && sizeof(BITMAPINFO) == 44, "bitmap header layout");

// The mask also works on negative values: -1 gives 0xFFFF, which CloseResult turns back into -1
// through int16_t.
#define LOWORD(l) ((WORD)(((uintptr_t)(l)) & 0xFFFF))
#define HIWORD(l) ((WORD)((((uintptr_t)(l)) >> 16) & 0xFFFF))
#define MAKELONG(lo, hi) ((LONG)(((WORD)(lo)) | (((DWORD)((WORD)(hi))) << 16)))
#define MAKEWPARAM(lo, hi) ((WPARAM)(DWORD)MAKELONG(lo, hi))
// The low word is the first argument: MAKELPARAM(1, 255) is 0x00FF0001. The DWORD step stops a
// high word of 0x8000 or more from being sign-extended into a 64-bit LPARAM.
#define MAKELPARAM(lo, hi) ((LPARAM)(DWORD)MAKELONG(lo, hi))
// The number itself travels as the pointer value and must not be dereferenced; for 1000 all bits
// above the low 16 are zero, which is what IS_INTRESOURCE tests.
#define MAKEINTRESOURCEA(i) ((LPSTR)((uintptr_t)((WORD)(i))))
#define IS_INTRESOURCE(p) ((((uintptr_t)(p)) >> 16) == 0)
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Window messages.
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_KEYDOWN 0x0100
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_HSCROLL 0x0114
#define WM_VSCROLL 0x0115
#define WM_USER 0x0400
#define SC_CLOSE 0xF060
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_ESCAPE 0x1B
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28

// Window and dialog styles.
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u
// Contains the WS_BORDER bit, so a test for a caption has to compare both bits.
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_SYSMENU 0x00080000u
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define DS_SETFONT 0x40u
#define DS_MODALFRAME 0x80u

// Buttons.
#define BS_PUSHBUTTON 0x0u
#define BS_DEFPUSHBUTTON 0x1u
#define BS_GROUPBOX 0x7u
#define BS_AUTORADIOBUTTON 0x9u
// The low four bits hold one type number, not flags: BS_GROUPBOX (7) includes the bit of
// BS_DEFPUSHBUTTON (1). Mask first, then compare for equality.
#define BS_TYPEMASK 0xFu
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BN_CLICKED 0
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define IDOK 1
#define IDCANCEL 2

// Static texts.
#define SS_LEFT 0x0u

// Trackbars (class msctls_trackbar32).
#define TRACKBAR_CLASSA "msctls_trackbar32"
#define TBS_AUTOTICKS 0x0001u
#define TBS_VERT 0x0002u
// Styles with value 0 cannot be tested as bits; horizontal means that TBS_VERT is absent.
#define TBS_HORZ 0x0000u
#define TBS_TOP 0x0004u
#define TBS_BOTTOM 0x0000u
#define TBS_LEFT 0x0004u
#define TBS_RIGHT 0x0000u
#define TBS_BOTH 0x0008u
#define TBS_NOTICKS 0x0010u
#define TBM_GETPOS (WM_USER)
#define TBM_GETRANGEMIN (WM_USER + 1)
#define TBM_GETRANGEMAX (WM_USER + 2)
#define TBM_GETTIC (WM_USER + 3)
#define TBM_SETTIC (WM_USER + 4)
#define TBM_SETPOS (WM_USER + 5)
// The LPARAM packs the minimum in the low word and the maximum in the high word.
#define TBM_SETRANGE (WM_USER + 6)
#define TBM_GETNUMTICS (WM_USER + 16)
#define TBM_SETTICFREQ (WM_USER + 20)
#define TBM_GETPAGESIZE (WM_USER + 22)
#define TBM_GETLINESIZE (WM_USER + 24)
#define TBM_GETTHUMBRECT (WM_USER + 25)
// These codes arrive in the low word of a scroll message's WPARAM; DialogMessage repaints for each
// without looking at it.
#define TB_LINEUP 0
#define TB_LINEDOWN 1
#define TB_PAGEUP 2
#define TB_PAGEDOWN 3
#define TB_THUMBPOSITION 4
#define TB_THUMBTRACK 5
#define TB_TOP 6
#define TB_BOTTOM 7
#define TB_ENDTRACK 8

// Redrawing.
#define RDW_INVALIDATE 0x0001u
#define RDW_ERASE 0x0004u
#define RDW_ALLCHILDREN 0x0080u
// Together with RDW_INVALIDATE this has the paint done before RedrawWindow returns, so the preview
// follows the slider.
#define RDW_UPDATENOW 0x0100u

// Graphics.
#define BI_RGB 0
// Without this flag CreateDIBitmap ignores the pixel data and leaves the bitmap uninitialised.
#define CBM_INIT 0x04
#define DIB_RGB_COLORS 0
#define SRCCOPY 0x00CC0020u

// Dialogs.
WINSYS_API INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM initParam);
// The result becomes DialogBoxParamA's return value; for the lens dialogs that is 0 after OK and 1
// after Cancel.
WINSYS_API BOOL EndDialog(HWND dialog, INT_PTR result);
WINSYS_API HWND GetDlgItem(HWND dialog, int id);
WINSYS_API UINT IsDlgButtonChecked(HWND dialog, int id);
WINSYS_API BOOL CheckDlgButton(HWND dialog, int id, UINT check);

// Windows.
WINSYS_API HWND GetLastActivePopup(HWND window);
WINSYS_API LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
WINSYS_API BOOL GetWindowRect(HWND window, RECT *rect);
WINSYS_API BOOL GetClientRect(HWND window, RECT *rect);
WINSYS_API BOOL ClientToScreen(HWND window, POINT *point);
WINSYS_API BOOL RedrawWindow(HWND window, const RECT *update, HRGN region, UINT flags);
WINSYS_API LONG GetWindowLongA(HWND window, int index);
#define GWL_STYLE (-16)

// Device contexts and bitmaps.
WINSYS_API HDC GetDC(HWND window);
// Pairs with GetDC; a context from CreateCompatibleDC goes to DeleteDC instead.
WINSYS_API int ReleaseDC(HWND window, HDC dc);
WINSYS_API HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER *header, DWORD init, const void *bits,
                                  const BITMAPINFO *info, UINT usage);
WINSYS_API HDC CreateCompatibleDC(HDC dc);
WINSYS_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
WINSYS_API BOOL StretchBlt(HDC dest, int xDest, int yDest, int wDest, int hDest, HDC src, int xSrc, int ySrc, int wSrc,
                           int hSrc, DWORD rop);
WINSYS_API BOOL DeleteDC(HDC dc);
// A bitmap still selected into a device context cannot be deleted, which is why ShowPreview
// deletes its memory context first.
WINSYS_API BOOL DeleteObject(HGDIOBJ object);
