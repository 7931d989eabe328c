// The plug-in's own module, as the window system knows it.
#pragma once

// The module instance handle that the attach handler kept (an HINSTANCE on Windows), for
// loading dialog template 1000 from the plug-in's own resources. Null on Linux, where the
// dialogs take their template from EmbeddedResources() (resources.h).
void *ModuleInstance();
