// Writes MLT's description of every Kestil filter, filter_kestil.NAME.yml, into a folder, from
// the effects' tables: what `melt -query filter=kestil.NAME` shows. Run by the build.
#include <ostream>
#include <string>

#include "adapters/effect_files.h"
#include "adapters/mlt/mlt_names.h"
#include "engine/effects.h"

namespace {

// A YAML scalar in double quotes.
std::string Quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        // Inside YAML double quotes a bare quote would end the scalar and a backslash would start
        // an escape, so each gets a backslash in front: a"b becomes "a\"b". Other characters pass
        // through unchanged.
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The YAML is laid out by hand, so the spaces in the literals are its structure: two before a list
// entry's dash, four before its keys. Free text from the table goes through Quoted, since a colon
// or hash in it could change the parse.
void WriteFilter(std::ostream &out, const EffectTable &e)
{
    out << "schema_version: 7.0\n"
        << "type: filter\n"
        << "identifier: " << MltServiceName(e) << "\n"
        << "title: " << Quoted(std::string(e.displayName) + " (" + e.name + ")") << "\n"
        << "version: 1\n"
        << "creator: Kestil\n"
        << "language: en\n"
        << "description: " << Quoted(e.summary) << "\n"
        << "tags:\n  - Video\n"
        << "parameters:\n";
    for (int i = 0; i < e.bytesUsed; ++i) {
        const ParamInfo &p = e.params[static_cast<size_t>(i)];
        out << "  - identifier: " << MltPropertyName(p) << "\n"
            << "    title: " << Quoted(p.label) << "\n";
        // The method byte is offered as a string with a list of values and no animation key; the
        // continue keeps it from also getting the integer entry below.
        if (i == e.methodByte) {
            std::string names;
            // The separator precedes every entry but the first: methods a and b with values 0 and
            // 1 give "a 0, b 1".
            for (int m = 0; m < e.methodCount; ++m)
                names += std::string(m ? ", " : "") + e.methods[m].name + " " + std::to_string(e.methods[m].value);
            // The default is the table's first method, so reordering the methods changes it.
            out << "    description: " << Quoted("The shading method, by name or number: " + names + ".") << "\n"
                << "    type: string\n"
                << "    default: " << Quoted(e.methods[0].name) << "\n"
                << "    values:\n";
            for (int m = 0; m < e.methodCount; ++m)
                out << "      - " << e.methods[m].name << "\n";
            out << "    mutable: yes\n";
            continue;
        }
        // The slider's lower end appears only in the text: with p.minimum 1 it says "1 to 255"
        // while the minimum key stays 0. int{} makes the default print as a number, not as a
        // character.
        out << "    description: "
            << Quoted(std::string("Byte ") + std::to_string(i) + " of the block, as the dialog's slider shows it (" +
                      std::to_string(p.minimum) + " to 255).")
            << "\n"
            << "    type: integer\n"
            << "    minimum: 0\n"
            << "    maximum: 255\n"
            << "    default: " << int{p.effectDefault} << "\n"
            << "    mutable: yes\n"
            << "    animation: yes\n";
    }
    // These properties are not bytes of the block, so the loop cannot produce them. No default is
    // given for the rectangle, because while it is unset the bytes place the lens.
    if (e.decodeLens)
        out << "  - identifier: " << kMltRectProperty << "\n"
            << "    title: \"Position and size\"\n"
            << "    description: " << Quoted(kMltRectMeaning) << "\n"
            << "    type: rect\n"
            << "    mutable: yes\n"
            << "    animation: yes\n"
            << "  - identifier: feather\n"
            << "    title: \"Feather\"\n"
            << "    description: \"Pixels (of the profile) over which the lens fades into the picture at its rim; 0, the "
               "default, is the effect itself.\"\n"
            << "    type: float\n    minimum: 0\n    maximum: 10000\n    default: 0\n    unit: pixels\n"
            << "    mutable: yes\n    animation: yes\n"
            << "  - identifier: rim_width\n"
            << "    title: \"Rim line width\"\n"
            << "    description: \"Pixels (of the profile) of a line along the lens's rim, inside it; 0, the default, "
               "draws none.\"\n"
            << "    type: float\n    minimum: 0\n    maximum: 10000\n    default: 0\n    unit: pixels\n"
            << "    mutable: yes\n    animation: yes\n"
            << "  - identifier: rim_color\n"
            << "    title: \"Rim line colour\"\n"
            << "    description: \"The rim line's colour, with its opacity.\"\n"
            << "    type: color\n    default: \"0xffffffff\"\n    mutable: yes\n    animation: yes\n";
}

}  // namespace

int main(int argc, char **argv)
{
    // The file name and the identifier inside both come from MltServiceName, which keeps them in
    // step.
    return WriteEffectFiles(
        argc, argv, [](const EffectTable &e) { return "filter_" + MltServiceName(e) + ".yml"; }, WriteFilter);
}
