// The private table behind kestilwinsys_probe_access (winsys_probe_access.h).
#include "plugin/winsys/winsys_probe_access.h"

namespace winsys {
namespace {

// A free function, because the table holds plain pointers. It asks for the backend on each call,
// so a later winsysSelectBackend takes effect here too.
bool Capture(Window *dialog, uint32_t *pixels)
{
    return CurrentBackend().Capture(dialog, pixels);
}

bool DragTip(std::string &text)
{
    return CurrentBackend().DragTip(text);
}

// Designated initialisers must keep the order in which ProbeAccess declares its members.
const ProbeAccess kAccess{
    .fromHandle = FromHandle,
    .dialogBoxLayout = DialogBoxLayout,
    .setScriptFunction = SetScriptFunction,
    .dragSlider = DragSlider,
    .clickButton = ClickButton,
    .pressKey = PressKey,
    .moveFocus = MoveFocus,
    .pressCloseBox = PressCloseBox,
    .pressEscape = PressEscape,
    .dialogEnded = DialogEnded,
    .capture = Capture,
    .lastDIBitmap = LastDIBitmap,
    .liveGdiObjects = LiveGdiObjects,
    .createTopWindow = CreateTopWindow,
    .destroyTopWindow = DestroyTopWindow,
    .dragTip = DragTip,
};

}  // namespace
}  // namespace winsys

const winsys::ProbeAccess *kestilwinsys_probe_access()
{
    // The table has static storage, so the caller may keep the pointer and must not free it.
    return &winsys::kAccess;
}
