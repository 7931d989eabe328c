// kestil_rcblocks NAME OUT: writes the resources of plug-in NAME that its effect's table
// decides, as two macros that plugins/NAME/NAME.rc places among its hand-laid resources:
//   KESTIL_TEXT_RESOURCE  "TEXT" 1000, the display name the host lists the filter under
//   KESTIL_FLTD_RESOURCE  "FLTD" 1, one entry per parameter byte: 4, 0 for a slider byte,
//                         0, 1 for the method byte
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/effects.h"

namespace {

// The display name as a resource-script string: printable ASCII, no quote or backslash
// (the names the host shows have none, and a script string would have to escape them).
bool ScriptSafe(const char *text)
{
    for (const char *c = text; *c; ++c) {
        if (*c < 0x20 || *c > 0x7E || *c == '"' || *c == '\\')
            return false;
    }
    return true;
}

std::string Blocks(const EffectTable &e)
{
    std::ostringstream out;
    out << "/* Made by the build from the table of " << e.name << " (kestil_rcblocks). */\n";
    out << "#define KESTIL_TEXT_RESOURCE 1000 \"TEXT\" BEGIN 0x0000, \"" << e.displayName << "\\0\" END\n";
    out << "#define KESTIL_FLTD_RESOURCE 1 \"FLTD\" BEGIN 0x0000";
    for (int i = 0; i < e.bytesUsed; ++i)
        out << (i == e.methodByte ? ", 0x00010000L" : ", 0x00000004L");
    out << " END\n";
    return out.str();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kestil_rcblocks NAME OUT\n");
        return 2;
    }
    const EffectTable *e = FindEffect(argv[1]);
    if (!e) {
        std::fprintf(stderr, "kestil_rcblocks: %s: no effect of that name in the list of effects\n", argv[1]);
        return 1;
    }
    if (!ScriptSafe(e->displayName)) {
        std::fprintf(stderr, "kestil_rcblocks: %s: the display name holds a character a resource script cannot carry\n",
                     argv[1]);
        return 1;
    }
    const std::string text = Blocks(*e);
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "kestil_rcblocks: %s: cannot write\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "kestil_rcblocks: %s: cannot write\n", argv[2]);
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
