// Every effect by name, for the tools that take one from a command line or a file name.
#include "engine/effects.h"

#define KESTIL_TABLE_ADDRESS(name, table, render) &table,
const std::array<const EffectTable *, kEffectCount> kAllEffects = {KESTIL_EFFECTS(KESTIL_TABLE_ADDRESS)};
#undef KESTIL_TABLE_ADDRESS

const EffectTable *FindEffect(std::string_view name)
{
    for (const EffectTable *e : kAllEffects) {
        if (name == e->name)
            return e;
    }
    return nullptr;
}
