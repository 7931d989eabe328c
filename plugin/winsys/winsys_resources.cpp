// DialogBoxParamA: the dialog template from the module's compiled resources, laid out and run.
#include "resources/resformat.h"
#include "plugin/winsys/winsys_control.h"
#include "plugin/winsys/winsys_internal.h"

namespace {

// A template by number, or by name; any language, as the window system falls back to one.
bool FindTemplate(HINSTANCE instance, LPCSTR name, DialogTemplate &dialog)
{
    if (!instance || !instance->resources)
        return false;
    std::vector<ResEntry> entries;
    std::string error;
    if (!ParseResFile(instance->resources, instance->size, entries, error))
        return false;
    // A name pointer whose value fits in 16 bits is itself the number: MAKEINTRESOURCE(101) looks
    // for resource 101, with no string read.
    const ResId wanted = IS_INTRESOURCE(name) ? ResId::Number(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name)))
                                              : ResId::Name(name);
    // The first dialog entry with the wanted name decides; if it does not parse, later entries are
    // not tried.
    for (const ResEntry &e : entries)
        if (SameResId(e.type, ResId::Number(kResTypeDialog)) && SameResId(e.name, wanted))
            return ParseDialogTemplate(e.data, e.size, dialog, error);
    return false;
}

// Positions and sizes stay in dialog units here; DialogBoxLayout turns them into pixels.
WinsysDialogLayout LayoutOf(const DialogTemplate &t)
{
    WinsysDialogLayout layout;
    layout.style = t.style;
    layout.x = t.x;
    layout.y = t.y;
    layout.cx = t.cx;
    layout.cy = t.cy;
    layout.caption = t.caption;
    layout.typeface = t.typeface;
    layout.pointSize = t.pointSize;
    for (const DialogControl &c : t.controls) {
        WinsysControlLayout s;
        // Only one of the two is filled in, since KindOf looks at the class name only when the
        // atom is 0.
        if (c.windowClass.isNumber)
            s.classAtom = c.windowClass.number;
        else
            s.className = c.windowClass.name;
        s.style = c.style;
        s.id = c.id;
        s.x = c.x;
        s.y = c.y;
        s.cx = c.cx;
        s.cy = c.cy;
        // A control whose text is a resource number keeps the layout's default text.
        if (!c.text.isNumber)
            s.text = c.text.name;
        layout.controls.push_back(s);
    }
    return layout;
}

}  // namespace

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM initParam)
{
    DialogTemplate dialog;
    // The same -1 as when the dialog cannot be opened; the procedure has not been called.
    if (!FindTemplate(instance, templateName, dialog))
        return -1;
    return winsys::DialogBoxLayout(LayoutOf(dialog), owner, proc, initParam);
}
