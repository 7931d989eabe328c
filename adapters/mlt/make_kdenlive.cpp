// Writes Kdenlive's descriptions of the native filters, kestil_native_NAME.xml, from the
// effects' tables (the frei0r filters have their own, kestil_NAME.xml). A lens is placed by a
// rectangle that Kdenlive draws on its monitor (`rect`, an animatedrect), which stands for
// By X, By Y and Size; its other bytes are sliders in the dialog's units (0 to 255). Run by
// the build; installed into share/kdenlive/effects.
#include <ostream>
#include <string>

#include "adapters/effect_files.h"
#include "adapters/mlt/mlt_names.h"
#include "engine/effects.h"

namespace {

// The bytes a lens's rectangle stands for: its centre and its size.
bool PlacedByRect(const EffectTable &e, int byte)
{
    return e.decodeLens && byte <= 2;
}

void WriteEffect(std::ostream &out, const EffectTable &e)
{
    const std::string service = MltServiceName(e);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<!DOCTYPE kpartgui>\n"
        << "<!-- Kdenlive's panel for the native MLT filter " << service << ", made from the effect's table. -->\n"
        << "<effect tag=\"" << service << "\" id=\"" << service << "\" type=\"video\">\n"
        << "  <name>" << XmlEscaped(e.displayName) << " (native)</name>\n"
        << "  <description>" << XmlEscaped(e.summary) << "</description>\n"
        << "  <author>Kestil</author>\n";
    if (e.decodeLens)
        out << "  <parameter type=\"animatedrect\" name=\"" << kMltRectProperty
            << "\" default=\"0 0 100% 100%\" opacity=\"false\">\n"
            << "    <name>Position and size</name>\n"
            << "    <comment>" << XmlEscaped(kMltRectMeaning) << "</comment>\n"
            << "  </parameter>\n";
    for (int i = 0; i < e.bytesUsed; ++i) {
        const ParamInfo &p = e.params[static_cast<size_t>(i)];
        if (PlacedByRect(e, i))
            continue;
        const std::string name = MltPropertyName(p);
        if (i == e.methodByte) {
            std::string list, shown;
            for (int m = 0; m < e.methodCount; ++m) {
                list += std::string(m ? ";" : "") + e.methods[m].name;
                shown += std::string(m ? "," : "") + e.methods[m].name;
            }
            out << "  <parameter type=\"list\" name=\"" << name << "\" default=\"" << e.methods[0].name
                << "\" paramlist=\"" << list << "\">\n"
                << "    <paramlistdisplay>" << shown << "</paramlistdisplay>\n"
                << "    <name>" << XmlEscaped(p.label) << "</name>\n"
                << KdenliveComment(p) << "  </parameter>\n";
            continue;
        }
        out << "  <parameter type=\"animated\" name=\"" << name << "\" default=\"" << int{p.effectDefault}
            << "\" min=\"" << p.minimum << "\" max=\"255\">\n"
            << "    <name>" << XmlEscaped(p.label) << "</name>\n"
            << KdenliveComment(p) << "  </parameter>\n";
    }
    if (e.decodeLens)
        out << "  <parameter type=\"animated\" name=\"feather\" default=\"0\" min=\"0\" max=\"500\">\n"
            << "    <name>Feather</name>\n"
            << "    <comment>Pixels over which the lens fades into the picture at its rim (0: the effect itself).</comment>\n"
            << "  </parameter>\n"
            << "  <parameter type=\"animated\" name=\"rim_width\" default=\"0\" min=\"0\" max=\"100\">\n"
            << "    <name>Rim line</name>\n"
            << "    <comment>Pixels of a line along the lens's rim (0: none).</comment>\n"
            << "  </parameter>\n"
            << "  <parameter type=\"color\" name=\"rim_color\" default=\"0xffffffff\" alpha=\"1\">\n"
            << "    <name>Rim line colour</name>\n"
            << "  </parameter>\n";
    out << "</effect>\n";
}

}  // namespace

int main(int argc, char **argv)
{
    return WriteEffectFiles(
        argc, argv, [](const EffectTable &e) { return std::string("kestil_native_") + e.name + ".xml"; }, WriteEffect);
}
