// The plug-in's own compiled resources, as the Linux build embeds them.
#pragma once

#include <cstddef>

struct EmbeddedBytes {
    const unsigned char *data;
    size_t size;
};

// The .res bytes compiled from the plug-in's .rc file (read them with ParseResFile in
// resformat.h), or {nullptr, 0} in a program that carries no resources. On Linux the build
// places them in the ELF section kResourceSectionName; on Windows the resources are real
// and the window system finds them, so this returns {nullptr, 0} there.
EmbeddedBytes EmbeddedResources();
