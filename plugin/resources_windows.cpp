// On Windows the plug-in's resources are real: the window system finds them in the module.
#include "plugin/resources.h"

EmbeddedBytes EmbeddedResources()
{
    return EmbeddedBytes{nullptr, 0};
}
