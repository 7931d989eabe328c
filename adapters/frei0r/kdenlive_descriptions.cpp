// kestil_kdenlive_descriptions DIR: writes Kdenlive's description of each frei0r filter,
// DIR/kestil_NAME.xml, from the effect's table: a slider per byte with the dialog's range, the
// emboss method as a list, and under each the byte's meaning and unit.
//
// Kdenlive reads `default` in the filter's units and `min`/`max` in the slider's (slider =
// value × factor). It saves a value with six decimals and shows the slider as value × factor
// cut to a whole number, so byte/255 comes back as one less whenever the six decimals round
// down (127/255 = 0.498039 shows 126). Here byte b is the value b × 0.003921 (six decimals
// exactly, so nothing is rounded when Kdenlive saves it) and the factor is 255.036981, a
// little above 1/0.003921: the slider shows b × 1.0000000025, cut to b. The filter takes a
// value to round(value × 255), and b × 0.003921 × 255 = b × 0.99986 rounds to b for every byte.
#include <string>

#include "adapters/effect_files.h"
#include "engine/effects.h"

namespace {

constexpr int kMillionthsPerByte = 3921;  // byte b is the value b × 3921 / 1000000
constexpr const char *kFactor = "255.036981";

// The value that stands for byte b, with its six decimals.
std::string ByteValue(int b)
{
    char text[16];
    const int millionths = b * kMillionthsPerByte;
    std::snprintf(text, sizeof text, "%d.%06d", millionths / 1000000, millionths % 1000000);
    return text;
}

// The filter's value of each method, in the table's order: 0, 0.5, 1.
const char *MethodValue(int m)
{
    return m == 0 ? "0" : m == 1 ? "0.5" : "1";
}

std::string Description(const EffectTable &e)
{
    // The plug-in's own name, and its file name where that name lacks it, so that a search
    // for either finds it.
    std::string name = e.displayName;
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.find(e.name) == std::string::npos)
        name += std::string(" (") + e.name + ")";

    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE kpartgui>\n";
    x += "<!-- Kdenlive's panel for the kestil_" + std::string(e.name) +
         " frei0r filter, made from the effect's table by\n     kestil_kdenlive_descriptions. A slider shows the "
         "parameter byte; the filter's value is\n     byte * 0.003921. -->\n";
    x += "<effect tag=\"frei0r.kestil_" + std::string(e.name) + "\" id=\"frei0r.kestil_" + e.name + "\">\n";
    x += "  <name>" + XmlEscaped(name.c_str()) + "</name>\n";
    x += "  <description>" + XmlEscaped(e.summary) + "</description>\n";
    x += "  <author>Kestil</author>\n";
    for (int i = 0; i < e.bytesUsed; ++i) {
        const ParamInfo &p = e.params[static_cast<size_t>(i)];
        const std::string index = std::to_string(i);
        if (i == e.methodByte) {
            std::string values, names, fallback = "0";
            for (int m = 0; m < e.methodCount; ++m) {
                values += std::string(m ? ";" : "") + MethodValue(m);
                names += std::string(m ? "," : "") + e.methods[m].name;
                if (e.methods[m].value == p.effectDefault)
                    fallback = MethodValue(m);
            }
            x += "  <parameter type=\"list\" name=\"" + index + "\" default=\"" + fallback + "\" paramlist=\"" +
                 values + "\">\n";
            x += "    <paramlistdisplay>" + names + "</paramlistdisplay>\n";
        } else {
            x += "  <parameter type=\"animated\" name=\"" + index + "\" default=\"" + ByteValue(p.effectDefault) +
                 "\" min=\"" + std::to_string(p.minimum) + "\" max=\"255\" factor=\"" + kFactor + "\">\n";
        }
        x += "    <name>" + XmlEscaped(p.label) + "</name>\n";
        x += KdenliveComment(p);
        x += "  </parameter>\n";
    }
    x += "</effect>\n";
    return x;
}

}  // namespace

int main(int argc, char **argv)
{
    return WriteEffectFiles(
        argc, argv, [](const EffectTable &e) { return std::string("kestil_") + e.name + ".xml"; },
        [](std::ostream &out, const EffectTable &e) { out << Description(e); });
}
