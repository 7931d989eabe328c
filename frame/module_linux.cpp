// On Linux a plug-in's module instance is the resource bytes embedded in its library.
#include "dialog.h"
#include "resources.h"
#include "winsys_control.h"

HINSTANCE ModuleInstance()
{
    static HINSTANCE__ instance = [] {
        const EmbeddedBytes bytes = EmbeddedResources();
        return HINSTANCE__{bytes.data, bytes.size};
    }();
    return &instance;
}
