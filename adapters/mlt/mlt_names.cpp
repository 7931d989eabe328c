/*
 * Turns effect names and dialog labels into MLT identifiers, scanning each label once.
 */
#include "adapters/mlt/mlt_names.h"

#include <cctype>

std::string MltServiceName(const EffectTable &effect) { return std::string("kestil.") + effect.name; }

std::string MltPropertyName(const ParamInfo &param)
{
    std::string name;
    bool gap = false;
    for (const char *c = param.label; *c; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        if (std::isalnum(u)) {
            // The underscore waits for the next letter or digit, so leading and trailing signs
            // leave none.
            if (gap && !name.empty())
                name += '_';
            gap = false;
            name += static_cast<char>(std::tolower(u));
        } else {
            gap = true;
        }
    }
    return name;
}
