// The build links a generated object into each Linux plug-in that defines these two labels
// around its .res bytes (cmake/embed_resources.cpp.in). Weak references leave them null in
// programs without resources, such as the unit tests that link the effects directly.
#include "plugin/resources.h"

extern "C" {
extern const unsigned char kestil_resources_begin[] __attribute__((weak, visibility("hidden")));
extern const unsigned char kestil_resources_end[] __attribute__((weak, visibility("hidden")));
}

EmbeddedBytes EmbeddedResources()
{
    if (!kestil_resources_begin || !kestil_resources_end)
        return EmbeddedBytes{nullptr, 0};
    return EmbeddedBytes{kestil_resources_begin, static_cast<size_t>(kestil_resources_end - kestil_resources_begin)};
}
