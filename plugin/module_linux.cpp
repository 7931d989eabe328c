/*
 * Defines ModuleInstance as a constant null, with no state behind it.
 */
#include "plugin/module.h"

void *ModuleInstance()
{
    return nullptr;
}
