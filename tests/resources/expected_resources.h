// What each plug-in must carry in its resources, as the host reads them: the four custom
// resources and dialog template 1000. Plain data, shared by the Linux tests and the Windows
// test host, so both builds are held to one table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace expected {

constexpr uint16_t kLanguage = 1049;  // every resource
constexpr uint16_t kDialogId = 1000;
// DS_SETFONT tells Windows that the template also carries a point size and a face name, so
// kFontPoints and kFontName below belong with this flag.
constexpr uint32_t kDialogStyle = 0x80C800C0;  // WS_POPUP|WS_CAPTION|WS_SYSMENU|DS_MODALFRAME|DS_SETFONT
// One position serves every dialog, and only the width and height vary, which is why Plugin has cx
// and cy but no x and y. Template coordinates are dialog units, scaled by the dialog's font, not
// pixels.
constexpr int16_t kDialogX = 66, kDialogY = 50;
constexpr uint16_t kFontPoints = 8;
constexpr const char *kFontName = "Helv";

// Control styles, each with WS_CHILD | WS_VISIBLE.
constexpr uint32_t kPushButton = 0x50010000;
// The sliders differ in a few bits. 0x00800000 (WS_BORDER) draws the frame and 0x00010000
// (WS_TABSTOP) lets Tab reach the control. In the low digits, 1 is automatic ticks, 2 is vertical,
// 4 puts the ticks on the top or left and 8 puts them on both sides.
constexpr uint32_t kSliderFramed = 0x50810005;
constexpr uint32_t kSlider = 0x50010005;
constexpr uint32_t kVerticalSlider = 0x50010007;
// 0xB is 8 + 2 + 1: ticks on both sides, vertical, automatic ticks. kVerticalSlider has 4 in place
// of the 8 and no border.
constexpr uint32_t kVerticalSliderBoth = 0x5081000B;
constexpr uint32_t kGroupBox = 0x50000007;
constexpr uint32_t kStaticText = 0x50020000;
// 0x00020000 is WS_GROUP, which opens a group, and 9 is an automatic radio button. The kRadio
// buttons listed after this one lack WS_GROUP and so join its group, where Windows keeps one
// choice marked at a time; their order in the table therefore matters.
constexpr uint32_t kRadioFirst = 0x50020009;
constexpr uint32_t kRadio = 0x50000009;

enum ControlClass { Button, Static, Trackbar };
// Buttons and static texts are classes built into Windows, which a template can name by the
// ordinals below. The trackbar comes from the common controls library and has no such ordinal, so
// it is named by string.
constexpr const char *kTrackbarClass = "msctls_trackbar32";
constexpr uint16_t kButtonOrdinal = 0x0080;
constexpr uint16_t kStaticOrdinal = 0x0082;
// Controls that the program does not need to address share this ID, so a lookup by ID cannot tell
// them apart; only their class, text and place can.
constexpr uint16_t kUnaddressed = 0xFFFF;  // ID -1

// Rows fill these fields by position. A field added or moved here shifts the numbers of every row
// after it, and the four int16_t in a row would take each other's values without a compile error.
struct Control {
    uint16_t id;
    ControlClass windowClass;
    const char *text;
    int16_t x, y, cx, cy;
    uint32_t style;
};

// paramBytes agrees with the control table. Five plug-ins have one trackbar per byte, for example
// seven trackbars and seven bytes for vantrel. Emboss has three trackbars, and its fourth byte is
// set by the three radio buttons, which is what methodEntry marks.
struct Plugin {
    const char *name;         // file name without .prm
    const char *displayName;  // "TEXT"
    size_t paramBytes;        // "FLTD" entries
    bool methodEntry;         // the last entry is the shading method's (00 00 01 00)
    const char *caption;
    int16_t cx, cy;
    const Control *controls;
    size_t controlCount;
};

constexpr uint16_t U = kUnaddressed;

// Trackbar texts repeat within a table: "Slider1" stands on 30, 70 and 90 here. The ID is what
// tells sliders apart, and the static text next to a slider carries its label.
constexpr Control kVantrel[] = {
    {2, Button, "Cancel", 95, 28, 42, 14, kPushButton},
    {1, Button, "OK", 95, 7, 41, 14, kPushButton},
    {30, Trackbar, "Slider1", 4, 60, 100, 12, kSliderFramed},
    {40, Trackbar, "Slider2", 3, 74, 100, 12, kSliderFramed},
    {50, Trackbar, "Slider3", 3, 88, 100, 12, kSliderFramed},
    {U, Button, "Center", 8, 3, 85, 55, kGroupBox},
    {U, Static, "By X", 17, 33, 16, 8, kStaticText},
    {U, Static, "By Y", 50, 12, 16, 8, kStaticText},
    {60, Trackbar, "Slider4", 3, 102, 100, 12, kSliderFramed},
    {U, Static, "Size", 109, 60, 14, 8, kStaticText},
    {U, Static, "Dioptry", 109, 75, 23, 8, kStaticText},
    {U, Static, "Proportion", 107, 89, 33, 8, kStaticText},
    {U, Static, "Curvatura", 105, 105, 32, 8, kStaticText},
    {70, Trackbar, "Slider1", 11, 43, 53, 11, kSlider},
    {80, Trackbar, "Slider2", 71, 13, 13, 43, kVerticalSlider},
    {90, Trackbar, "Slider1", 3, 116, 100, 12, kSliderFramed},
    {U, Static, "Cubatura", 105, 120, 30, 8, kStaticText},
    {666, Button, "", 4, 133, 133, 107, kGroupBox},
};

constexpr Control kThessal[] = {
    {2, Button, "Cancel", 95, 28, 42, 14, kPushButton},
    {1, Button, "OK", 95, 7, 41, 14, kPushButton},
    {30, Trackbar, "Slider1", 5, 60, 95, 12, kSliderFramed},
    {40, Trackbar, "Slider2", 5, 75, 95, 12, kSliderFramed},
    {50, Trackbar, "Slider3", 5, 90, 95, 12, kSliderFramed},
    {U, Button, "Center", 8, 3, 85, 55, kGroupBox},
    {U, Static, "By X", 17, 33, 16, 8, kStaticText},
    {U, Static, "By Y", 50, 12, 16, 8, kStaticText},
    {60, Trackbar, "Slider4", 5, 105, 95, 12, kSliderFramed},
    {U, Static, "Size", 105, 60, 14, 8, kStaticText},
    {U, Static, "Dioptry", 105, 75, 35, 8, kStaticText},
    {U, Static, "Proportion", 105, 90, 35, 8, kStaticText},
    {U, Static, "Curvatura", 105, 105, 35, 8, kStaticText},
    {70, Trackbar, "Slider1", 11, 43, 53, 11, kSlider},
    {80, Trackbar, "Slider2", 71, 13, 13, 43, kVerticalSlider},
    {90, Trackbar, "Slider1", 5, 120, 95, 12, kSliderFramed},
    {U, Static, "Cubatura", 105, 120, 30, 8, kStaticText},
    {666, Button, "", 10, 132, 121, 91, kGroupBox},
};

// There is no slider 50 and no "Proportion" text here, and slider 90 stands beside "Height", so
// the same ID does not mean the same parameter in every plug-in.
constexpr Control kSperrow[] = {
    {2, Button, "Cancel", 95, 28, 42, 14, kPushButton},
    {1, Button, "OK", 95, 7, 41, 14, kPushButton},
    {30, Trackbar, "Slider1", 3, 60, 100, 12, kSliderFramed},
    {40, Trackbar, "Slider2", 3, 76, 100, 12, kSliderFramed},
    {U, Button, "Center", 8, 3, 85, 55, kGroupBox},
    {U, Static, "By X", 17, 33, 16, 8, kStaticText},
    {U, Static, "By Y", 50, 12, 16, 8, kStaticText},
    {60, Trackbar, "Slider4", 3, 92, 100, 12, kSliderFramed},
    {U, Static, "Size", 106, 62, 14, 8, kStaticText},
    {U, Static, "Dioptry", 105, 79, 23, 8, kStaticText},
    {U, Static, "Curvatura", 105, 94, 32, 8, kStaticText},
    {70, Trackbar, "Slider1", 11, 43, 53, 11, kSlider},
    {80, Trackbar, "Slider2", 71, 13, 13, 43, kVerticalSlider},
    {90, Trackbar, "Slider1", 3, 108, 100, 12, kSliderFramed},
    {U, Static, "Height", 106, 111, 22, 8, kStaticText},
    {666, Button, "", 4, 125, 133, 100, kGroupBox},
};

// This table has no slider 90, which leaves six trackbars for the six bytes in its kPlugins row.
constexpr Control kBodrin[] = {
    {2, Button, "Cancel", 95, 28, 42, 14, kPushButton},
    {1, Button, "OK", 95, 7, 41, 14, kPushButton},
    {30, Trackbar, "Slider1", 3, 61, 99, 12, kSliderFramed},
    {40, Trackbar, "Slider2", 3, 77, 99, 13, kSliderFramed},
    {50, Trackbar, "Slider3", 3, 94, 99, 13, kSliderFramed},
    {U, Button, "Center", 8, 3, 85, 55, kGroupBox},
    {U, Static, "By X", 17, 33, 16, 8, kStaticText},
    {U, Static, "By Y", 50, 12, 16, 8, kStaticText},
    {60, Trackbar, "Slider4", 3, 109, 99, 13, kSliderFramed},
    {U, Static, "Size", 107, 64, 14, 8, kStaticText},
    {U, Static, "Dioptry", 107, 81, 23, 8, kStaticText},
    {U, Static, "Proportion", 107, 95, 33, 8, kStaticText},
    {U, Static, "Curvatura", 107, 111, 32, 8, kStaticText},
    {70, Trackbar, "Slider1", 11, 43, 53, 11, kSlider},
    {80, Trackbar, "Slider2", 71, 13, 13, 43, kVerticalSlider},
    {666, Button, "", 2, 121, 137, 94, kGroupBox},
};

// Here the group box with the empty text is unaddressed and stands at the top, while the other
// tables give theirs ID 666. Code that looks for 666 must expect not to find it in this dialog.
constexpr Control kHovane[] = {
    {2, Button, "Cancel", 102, 28, 35, 14, kPushButton},
    {1, Button, "OK", 102, 7, 34, 14, kPushButton},
    {30, Trackbar, "Slider1", 4, 81, 99, 13, kSliderFramed},
    {40, Trackbar, "Slider2", 3, 99, 99, 13, kSliderFramed},
    {50, Trackbar, "Slider3", 4, 117, 99, 13, kSliderFramed},
    {U, Button, "", 3, 0, 97, 77, kGroupBox},
    {U, Static, "By X", 15, 173, 16, 8, kStaticText},
    {U, Static, "By Y", 64, 158, 16, 8, kStaticText},
    {60, Trackbar, "Slider4", 4, 135, 99, 13, kSliderFramed},
    {U, Static, "Size", 109, 85, 14, 8, kStaticText},
    {U, Static, "Dioptry", 108, 102, 23, 8, kStaticText},
    {U, Static, "Proportion", 107, 121, 33, 8, kStaticText},
    {U, Static, "Curvatura", 107, 138, 32, 8, kStaticText},
    {70, Trackbar, "Slider1", 9, 190, 72, 11, kSlider},
    {80, Trackbar, "Slider2", 83, 160, 13, 43, kVerticalSlider},
    {U, Button, "Center", 5, 152, 95, 54, kGroupBox},
};

// Light, Ambient and Sensitivy are sliders 10, 20 and 30. The method is chosen with buttons 40, 50
// and 60, the first of them styled kRadioFirst to open the group.
constexpr Control kEmboss[] = {
    {2, Button, "Cancel", 65, 25, 42, 14, kPushButton},
    {1, Button, "OK", 65, 5, 41, 14, kPushButton},
    {U, Button, "Render", 5, 55, 105, 100, kGroupBox},
    {10, Trackbar, "Slider1", 7, 65, 30, 70, kVerticalSliderBoth},
    {20, Trackbar, "Slider2", 40, 65, 30, 70, kVerticalSliderBoth},
    {30, Trackbar, "Slider3", 75, 65, 30, 70, kVerticalSliderBoth},
    {U, Static, "Light", 10, 140, 16, 8, kStaticText},
    {U, Static, "Ambient", 40, 140, 26, 8, kStaticText},
    {U, Static, "Sensitivy", 75, 140, 29, 8, kStaticText},
    {U, Button, "Method", 5, 0, 55, 50, kGroupBox},
    {40, Button, "Emboss", 10, 10, 41, 10, kRadioFirst},
    {50, Button, "RayBall", 10, 20, 40, 10, kRadio},
    {60, Button, "Bump", 10, 30, 34, 10, kRadio},
    {666, Button, "", 114, 11, 170, 135, kGroupBox},
};

template <size_t N>
constexpr size_t CountOf(const Control (&)[N])
{
    // N is deduced from the array type, so a row added to a table is counted without further
    // edits, and passing a plain pointer does not compile.
    return N;
}

// Look plug-ins up by name, not by what the user sees: the file bodrin displays "Kestil Marrik",
// and five dialogs share the caption "Bodrin Settings".
constexpr Plugin kPlugins[] = {
    {"vantrel", "Kestil Vantrel", 7, false, "Bodrin Settings", 142, 246, kVantrel, CountOf(kVantrel)},
    {"sperrow", "Kestil Sperrow", 6, false, "Bodrin Settings", 142, 231, kSperrow, CountOf(kSperrow)},
    {"bodrin", "Kestil Marrik", 6, false, "Bodrin Settings", 142, 220, kBodrin, CountOf(kBodrin)},
    {"thessal", "Kestil Thessal", 7, false, "Bodrin Settings", 142, 223, kThessal, CountOf(kThessal)},
    {"hovane", "Kestil Hovane", 6, false, "Bodrin Settings", 142, 209, kHovane, CountOf(kHovane)},
    {"emboss", "Kestil Emboss", 4, true, "Render Seting", 288, 157, kEmboss, CountOf(kEmboss)},
};

// The exact data of each custom resource, written out byte by byte.
inline size_t TypeBytes(unsigned char *out)
{
    // The data is the same for every plug-in, so no Plugin is passed. The caller's buffer must
    // hold these six bytes.
    const unsigned char bytes[] = {0x00, 0x00, 0x74, 0x6C, 0x46, 0x56};
    for (size_t i = 0; i < sizeof bytes; ++i)
        out[i] = bytes[i];
    return sizeof bytes;
}

inline size_t VersionBytes(unsigned char *out)
{
    // Four bytes, again the same for every plug-in; out must have room for them.
    const unsigned char bytes[] = {0x00, 0x00, 0x02, 0x00};
    for (size_t i = 0; i < sizeof bytes; ++i)
        out[i] = bytes[i];
    return sizeof bytes;
}

// out must hold 3 + the name's length bytes.
inline size_t TextBytes(const Plugin &p, unsigned char *out)
{
    // "Kestil Hovane" has 13 characters, so the result is 16 bytes: the zero word at 0 and 1, the
    // name at 2 to 14 and the closing zero at 15.
    size_t n = 0;
    out[n++] = 0;
    out[n++] = 0;
    for (const char *c = p.displayName; *c; ++c)
        out[n++] = static_cast<unsigned char>(*c);
    out[n++] = 0;
    return n;
}

// out must hold 2 + 4 x paramBytes bytes.
inline size_t LayoutBytes(const Plugin &p, unsigned char *out)
{
    size_t n = 0;
    out[n++] = 0;
    out[n++] = 0;
    for (size_t i = 0; i < p.paramBytes; ++i) {
        // Only the last entry can be the method's. Emboss, with four entries, gives 18 bytes: 00
        // 00, three times 04 00 00 00, then 00 00 01 00. Bodrin, with six and no method, gives 26.
        bool method = p.methodEntry && i + 1 == p.paramBytes;
        // The casts are required: the conditional yields an int that is not a constant, and braces
        // refuse to narrow that to unsigned char.
        const unsigned char entry[4] = {static_cast<unsigned char>(method ? 0 : 4), 0,
                                        static_cast<unsigned char>(method ? 1 : 0), 0};
        for (unsigned char b : entry)
            out[n++] = b;
    }
    return n;
}

}  // namespace expected
