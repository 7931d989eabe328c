// What each plug-in's settings dialog must show and store, written out from the dialogs'
// definitions: for every parameter byte its slider, range and default; the method buttons of
// emboss; the preview box, from group box 666 or fixed.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct SliderCase {
    int byte;
    int id;
    int minimum;
    int dialogDefault;
    bool vertical;
};

struct DialogCase {
    const char *plugin;
    int bytesUsed;
    int bytesAllocated;
    std::vector<SliderCase> sliders;
    bool hasMethods;   // emboss: buttons 40, 50, 60 for byte 3
    bool fixedBox;     // hovane: 7, 10, 140 × 110
    int templateCx, templateCy;
    int groupX, groupY, groupCx, groupCy;  // group box 666, dialog units
};

inline const std::vector<DialogCase> &DialogCases()
{
    static const std::vector<DialogCase> cases = {
        {"vantrel", 7, 7,
         {{0, 70, 0, 127, false}, {1, 80, 0, 127, true}, {2, 30, 10, 100, false}, {3, 40, 0, 200, false},
          {4, 50, 0, 127, false}, {5, 60, 0, 100, false}, {6, 90, 0, 100, false}},
         false, false, 142, 246, 4, 133, 133, 107},
        {"sperrow", 6, 6,
         {{0, 70, 0, 127, false}, {1, 80, 0, 127, true}, {2, 30, 10, 100, false}, {3, 40, 0, 200, false},
          {4, 60, 0, 100, false}, {5, 90, 0, 100, false}},
         false, false, 142, 231, 4, 125, 133, 100},
        {"bodrin", 6, 6,
         {{0, 70, 0, 127, false}, {1, 80, 0, 127, true}, {2, 30, 10, 100, false}, {3, 40, 0, 200, false},
          {4, 50, 0, 127, false}, {5, 60, 0, 10, false}},
         false, false, 142, 220, 2, 121, 137, 94},
        {"thessal", 7, 7,
         {{0, 70, 0, 127, false}, {1, 80, 0, 127, true}, {2, 30, 10, 100, false}, {3, 40, 0, 200, false},
          {4, 50, 0, 127, false}, {5, 60, 0, 100, false}, {6, 90, 0, 100, false}},
         false, false, 142, 223, 10, 132, 121, 91},
        {"hovane", 6, 6,
         {{0, 70, 0, 127, false}, {1, 80, 0, 127, true}, {2, 30, 10, 100, false}, {3, 40, 0, 200, false},
          {4, 50, 0, 127, false}, {5, 60, 0, 10, false}},
         false, true, 142, 209, 0, 0, 0, 0},
        {"emboss", 4, 8,
         {{0, 10, 0, 200, true}, {1, 20, 0, 50, true}, {2, 30, 0, 127, true}},
         true, false, 288, 157, 114, 11, 170, 135},
    };
    return cases;
}

inline std::string CaseName(const DialogCase &c)
{
    return c.plugin;
}

// How a failing test names its case.
inline void PrintTo(const DialogCase &c, std::ostream *out)
{
    *out << c.plugin;
}
