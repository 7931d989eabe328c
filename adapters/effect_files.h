// What the build's programs that write one file per effect from the tables share (the Kdenlive
// descriptions of the frei0r and MLT filters, MLT's YAML): XML's escaping, and writing each
// effect's file into the folder they are given.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "engine/effects.h"

// `text` with &, <, > and " as XML entities, for element text and attribute values alike.
inline std::string XmlEscaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A byte's <comment> in a Kdenlive description, shown under its slider: what it does and what
// one step of it is.
inline std::string KdenliveComment(const ParamInfo &p)
{
    return "    <comment>" + XmlEscaped(p.meaning) + "; unit: " + XmlEscaped(p.unit) + "</comment>\n";
}

// The main of such a program, `PROGRAM FOLDER`: every effect of the list gets the file
// FOLDER/nameOf(effect), which `write` fills. 2 for a wrong command line, 1 for a file that
// could not be written (named), else 0.
inline int WriteEffectFiles(int argc, char **argv, const std::function<std::string(const EffectTable &)> &nameOf,
                            const std::function<void(std::ostream &, const EffectTable &)> &write)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for (const EffectTable *e : kAllEffects) {
        const std::string path = std::string(argv[1]) + "/" + nameOf(*e);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        write(out, *e);
        out.close();
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
