// libkestilwinsys_probes.so: the test probes of winsys_probes.h over the state of the shipped
// libkestilwinsys.so, reached through its private accessor.
#include "tests/support/winsys_probes/winsys_probes.h"

#include <cstdio>
#include <string>

#include "plugin/winsys/winsys_probe_access.h"

using namespace winsys;

namespace {

// Except for winsysPaint, which calls RedrawWindow, the probes below get at the library's state
// through this one reference: they either call a ProbeAccess function or look up a Window and read
// its fields.
const ProbeAccess &Access()
{
    // The accessor runs once, on first use; its result is dereferenced at once, so it must not be
    // null.
    static const ProbeAccess &access = *kestilwinsys_probe_access();
    return access;
}

Window *Find(HWND window)
{
    return Access().fromHandle(window);
}

// Gives null both for an unknown handle and for a window that is not a dialog, so callers need a
// single check.
Window *FindDialog(HWND window)
{
    Window *w = Find(window);
    return w && w->kind == Kind::Dialog ? w : nullptr;
}

// Record `index` of a dialog's log, or null when there is none.
template <typename Record>
const Record *LogAt(HWND dialog, std::vector<Record> Window::*log, int index)
{
    Window *w = Find(dialog);
    // The index is compared as a signed int, so a negative one is refused before the cast below.
    // With three records, 0 to 2 pass and 3 gives null.
    if (!w || index < 0 || index >= static_cast<int>((w->*log).size()))
        return nullptr;
    // Points into the log's own vector, so it holds only until that vector changes; the callers
    // copy the fields out straight away.
    return &(w->*log)[static_cast<size_t>(index)];
}

// The member pointer picks which log to count. An unknown window counts 0, the same as an empty
// log.
template <typename Record>
int LogCount(HWND dialog, std::vector<Record> Window::*log)
{
    Window *w = Find(dialog);
    return w ? static_cast<int>((w->*log).size()) : 0;
}

}  // namespace

INT_PTR winsysDialogBoxLayout(const WinsysDialogLayout &dialog, HWND owner, DLGPROC proc, LPARAM initParam)
{
    return Access().dialogBoxLayout(dialog, owner, proc, initParam);
}

void winsysSetScript(WinsysScript script, void *context)
{
    Access().setScriptFunction(script, context);
}

void winsysDragSlider(HWND dialog, int id, int position)
{
    Access().dragSlider(dialog, id, position);
}

void winsysClickButton(HWND dialog, int id)
{
    Access().clickButton(dialog, id);
}

int winsysPressKey(HWND dialog, int id, int key)
{
    return Access().pressKey(dialog, id, key) ? 0 : -1;
}

void winsysPressTab(HWND dialog, int backwards)
{
    // A dialog that has already ended keeps its focus where it was.
    if (Window *w = FindDialog(dialog); w && !w->ended)
        Access().moveFocus(w, backwards != 0);
}

// -1 means either that there is no such dialog or that nothing in it has the focus.
int winsysFocusedId(HWND dialog)
{
    Window *w = FindDialog(dialog);
    return w && w->focus ? w->focus->id : -1;
}

void winsysPressCloseBox(HWND dialog)
{
    Access().pressCloseBox(dialog);
}

void winsysPressEscape(HWND dialog)
{
    Access().pressEscape(dialog);
}

void winsysPaint(HWND dialog)
{
    // Null rectangle and region mean the whole client area, and RDW_UPDATENOW asks for the
    // painting before the call returns.
    RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
}

int winsysDialogEnded(HWND dialog)
{
    return Access().dialogEnded(dialog);
}

HWND winsysOwner(HWND window)
{
    Window *w = Find(window);
    return w ? ToHandle(w->owner) : nullptr;
}

int winsysClientWidth(HWND window)
{
    Window *w = Find(window);
    return w ? w->clientWidth() : 0;
}

int winsysClientHeight(HWND window)
{
    Window *w = Find(window);
    return w ? w->clientHeight() : 0;
}

// No buffer size is passed, so `pixels` must have room for the whole capture.
int winsysCapture(HWND dialog, uint32_t *pixels)
{
    Window *w = FindDialog(dialog);
    if (!w || !pixels)
        return -1;
    return Access().capture(w, pixels) ? 0 : -1;
}

int winsysStretchCount(HWND dialog)
{
    return LogCount(dialog, &Window::stretches);
}

// Each output pointer may be null to skip that value; on -1 none of them is written.
int winsysStretchAt(HWND dialog, int index, RECT *dest, int *srcWidth, int *srcHeight)
{
    const StretchRecord *r = LogAt(dialog, &Window::stretches, index);
    if (!r)
        return -1;
    if (dest)
        *dest = r->dest;
    if (srcWidth)
        *srcWidth = r->srcWidth;
    if (srcHeight)
        *srcHeight = r->srcHeight;
    return 0;
}

int winsysRedrawCount(HWND dialog)
{
    return LogCount(dialog, &Window::redraws);
}

int winsysRedrawAt(HWND dialog, int index, RECT *update, UINT *flags)
{
    const RedrawRecord *r = LogAt(dialog, &Window::redraws, index);
    if (!r)
        return -1;
    if (update)
        *update = r->update;
    if (flags)
        *flags = r->flags;
    return 0;
}

int winsysControlMessageCount(HWND dialog)
{
    return LogCount(dialog, &Window::controlMessages);
}

int winsysControlMessageAt(HWND dialog, int index, int *id, UINT *message, WPARAM *wParam, LPARAM *lParam)
{
    const ControlMessageRecord *r = LogAt(dialog, &Window::controlMessages, index);
    if (!r)
        return -1;
    if (id)
        *id = r->id;
    if (message)
        *message = r->message;
    if (wParam)
        *wParam = r->wParam;
    if (lParam)
        *lParam = r->lParam;
    return 0;
}

// Returns how many calls were recorded, while the outputs describe the latest one. At 0 the
// outputs stay untouched.
int winsysLastDIBitmap(BITMAPINFO *info, DWORD *init, UINT *usage, int *headerIsInfo)
{
    const DIBitmapCall &last = Access().lastDIBitmap();
    if (last.calls == 0)
        return 0;
    if (info)
        *info = last.info;
    if (init)
        *init = last.init;
    if (usage)
        *usage = last.usage;
    if (headerIsInfo)
        *headerIsInfo = last.headerIsInfo;
    return last.calls;
}

// Calls the procedure directly and passes its result back unchanged, so a 0 may also mean that
// there is no dialog or no procedure.
INT_PTR winsysCallDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    Window *w = FindDialog(dialog);
    if (!w || !w->proc)
        return 0;
    return w->proc(dialog, message, wParam, lParam);
}

// Unlike the log readers, this writes its outputs even for an unknown window, as 0.
void winsysBaseUnits(HWND dialog, int *x, int *y)
{
    Window *w = Find(dialog);
    if (x)
        *x = w ? w->baseX : 0;
    if (y)
        *y = w ? w->baseY : 0;
}

int winsysDragTip(char *text, int size)
{
    std::string shown;
    if (!Access().dragTip(shown))
        return 0;
    // snprintf cuts the text to fit and always ends it: with size 3, "120" arrives as "12". With a
    // null `text` the return value still tells whether a tip is shown.
    if (text && size > 0)
        std::snprintf(text, static_cast<size_t>(size), "%s", shown.c_str());
    return 1;
}

int winsysLiveGdiObjects()
{
    return Access().liveGdiObjects();
}

HWND winsysCreateTopWindow(HWND owner, const char *title, int width, int height)
{
    return Access().createTopWindow(owner, title, width, height);
}

void winsysDestroyWindow(HWND window)
{
    Access().destroyTopWindow(window);
}
