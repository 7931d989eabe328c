// Every effect by name, for the tools that take one from a command line or a file name.
#include "engine/effects.h"

const std::array<const EffectTable *, 6> kAllEffects = {&kVantrel, &kSperrow, &kBodrin, &kThessal, &kHovane, &kEmboss};

const EffectTable *FindEffect(std::string_view name)
{
    for (const EffectTable *e : kAllEffects) {
        if (name == e->name)
            return e;
    }
    return nullptr;
}
