// What each plug-in's settings dialog must show and store: for every parameter byte its
// slider, range and default; the method buttons of emboss; the preview box, from group box 666
// or fixed.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "engine/effects.h"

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
    bool hasMethods;  // emboss: buttons 40, 50, 60 for byte 3
    bool fixedBox;    // hovane: 7, 10, 140 × 110
    int templateCx, templateCy;
    int groupX, groupY, groupCx, groupCy;  // group box 666, dialog units
};

// The bytes, sliders, ranges and defaults come from each effect's parameter table; what only
// the dialog knows (which sliders stand upright, where the preview box lies) is written here.
struct DialogLayout {
    const char *plugin;
    std::vector<int> verticalSliders;
    bool fixedBox;
    int templateCx, templateCy;
    int groupX, groupY, groupCx, groupCy;
};

inline DialogCase CaseOf(const DialogLayout &layout)
{
    const EffectTable &e = *FindEffect(layout.plugin);
    DialogCase c{layout.plugin,     e.bytesUsed,     e.bytesAllocated,  {},
                 e.methodCount > 0, layout.fixedBox, layout.templateCx, layout.templateCy,
                 layout.groupX,     layout.groupY,   layout.groupCx,    layout.groupCy};
    for (int i = 0; i < e.bytesUsed; ++i) {
        const ParamInfo &p = e.params[static_cast<size_t>(i)];
        if (i == e.methodByte)
            continue;
        bool vertical = false;
        for (int id : layout.verticalSliders)
            vertical = vertical || id == p.sliderId;
        c.sliders.push_back(SliderCase{i, p.sliderId, p.minimum, p.dialogDefault, vertical});
    }
    return c;
}

inline const std::vector<DialogCase> &DialogCases()
{
    static const std::vector<DialogCase> cases = [] {
        const DialogLayout layouts[] = {
            {"vantrel", {80}, false, 142, 246, 4, 133, 133, 107},
            {"sperrow", {80}, false, 142, 231, 4, 125, 133, 100},
            {"bodrin", {80}, false, 142, 220, 2, 121, 137, 94},
            {"thessal", {80}, false, 142, 223, 10, 132, 121, 91},
            {"hovane", {80}, true, 142, 209, 0, 0, 0, 0},
            {"emboss", {10, 20, 30}, false, 288, 157, 114, 11, 170, 135},
        };
        std::vector<DialogCase> all;
        for (const DialogLayout &l : layouts)
            all.push_back(CaseOf(l));
        return all;
    }();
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
