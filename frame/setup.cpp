// The setup selector: the plug-in's settings dialog from template 1000, run modally over the
// host's last active window. KESTIL_DIALOG_PROC names the plug-in's dialog procedure and, for
// the lens plug-ins, KESTIL_SETTINGS its slider table; the build sets both per plug-in.
#include "dialog.h"
#include "hostservices.h"
#include "setup.h"

#ifndef KESTIL_DIALOG_PROC
#error "KESTIL_DIALOG_PROC must name the plug-in's dialog procedure"
#endif
#ifdef KESTIL_SETTINGS
const SettingsTable &moduleSettings = KESTIL_SETTINGS;
#endif

int32_t RunSettingsDialog(HostRecord **record)
{
    dialogRecord = nullptr;
    HWND owner = GetLastActivePopup(static_cast<HWND>(HostMainWindow()));
    return static_cast<int32_t>(DialogBoxParamA(ModuleInstance(), MAKEINTRESOURCEA(1000), owner, KESTIL_DIALOG_PROC,
                                                reinterpret_cast<LPARAM>(record)));
}
