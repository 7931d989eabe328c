#include "module.h"

void *ModuleInstance()
{
    return nullptr;
}
