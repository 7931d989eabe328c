// A dialog template as the window-system layer lays it out: the dialog and its controls in
// dialog units, classes and styles as in a classic template. DialogBoxParamA builds one from
// the module's resources; tests may build one in memory and run it directly
// (winsysDialogBoxLayout, winsys_probes.h).
#pragma once

#include <string>
#include <vector>

#include "windows.h"

struct WinsysControlLayout {
    uint16_t classAtom = 0;  // 0x0080 button, 0x0082 static; 0 when the class is named
    std::string className;   // e.g. "msctls_trackbar32"
    uint32_t style = 0;
    int id = 0;  // 0xFFFF for a control that no code addresses
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string text;
};

struct WinsysDialogLayout {
    uint32_t style = 0;
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string caption;
    std::string typeface;
    int pointSize = 0;
    std::vector<WinsysControlLayout> controls;
};
