// The setup selector: the plug-in's settings dialog from template 1000, run modally over the
// host's last active window. KESTIL_DIALOG_PROC names the plug-in's dialog procedure; the
// build sets it per plug-in.
#include "plugin/dialog.h"
#include "plugin/hostservices.h"
#include "plugin/setup.h"
#ifdef _WIN32
#include "plugin/module.h"
#else
#include "plugin/resources.h"
#include "plugin/winsys/winsys_control.h"
#endif

#ifndef KESTIL_DIALOG_PROC
#error "KESTIL_DIALOG_PROC must name the plug-in's dialog procedure"
#endif

namespace {

// The module whose resources hold template 1000: on Windows the instance handle that the attach
// handler kept; on Linux the resource bytes embedded in this library.
HINSTANCE DialogModule()
{
#ifdef _WIN32
    return static_cast<HINSTANCE>(ModuleInstance());
#else
    static HINSTANCE__ instance = [] {
        const EmbeddedBytes bytes = EmbeddedResources();
        return HINSTANCE__{bytes.data, bytes.size};
    }();
    return &instance;
#endif
}

}  // namespace

int32_t RunSettingsDialog(HostRecord **record)
{
    dialogRecord = nullptr;
    HWND owner = GetLastActivePopup(static_cast<HWND>(HostMainWindow()));
    return static_cast<int32_t>(DialogBoxParamA(DialogModule(), MAKEINTRESOURCEA(1000), owner, KESTIL_DIALOG_PROC,
                                                reinterpret_cast<LPARAM>(record)));
}
