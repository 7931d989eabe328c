// Fuzzes the parameter-file reader as `kestil render --params-file` and `kestil setup` read
// one, the parameter list as --params reads it, and what their messages quote. Any input is
// read or refused with a ToolError of one line that names its input; bytes that are read
// come back the same through FormatParamBytes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/kestil/common/echo.h"
#include "host/kestil/plugins/paramfile.h"
#include "tests/fuzz/scratchfile.h"
#include "host/kestil/common/toolerror.h"

namespace {

[[noreturn]] void Fail(const char *what, const std::string &detail)
{
    std::fprintf(stderr, "kestil_fuzz_params: %s: %s\n", what, detail.c_str());
    std::abort();
}

// A message is one line, starts with what it names, and holds no control character.
void CheckMessage(const ToolError &e, const std::string &names)
{
    const std::string m = e.what();
    if (m.rfind(names, 0) != 0)
        Fail("a message that does not name its input", m);
    for (unsigned char c : m)
        if (c < 0x20 || c == 0x7F)
            Fail("a control character in a message", m);
    if (m.size() > names.size() + 400)
        Fail("a long message", m.substr(0, 600));
}

void CheckList(const std::string &text)
{
    try {
        const std::vector<unsigned char> bytes = ParseParamList("--params", text);
        if (bytes.empty() || ParseParamList("again", FormatParamBytes(bytes)) != bytes)
            Fail("bytes that do not come back the same", text.substr(0, 200));
    } catch (const ToolError &e) {
        CheckMessage(e, "--params: ");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string &path = WriteScratch(data, size);
    try {
        const ParamFile file = ReadParamFile(path);
        if (file.plugin.empty() || file.bytes.empty())
            Fail("a parameter file read without its plug-in or bytes", text.substr(0, 200));
        CheckParamFile(path, file, file.plugin, file.bytes.size());
        try {
            CheckParamFile(path, file, "kestil-none", file.bytes.size() + 1);
            if (file.plugin != "kestil-none")
                Fail("another plug-in's parameter file passed", file.plugin);
        } catch (const ToolError &e) {
            CheckMessage(e, path + ": ");
        }
    } catch (const ToolError &e) {
        CheckMessage(e, path + ":");
    }
    CheckList(text);

    const std::string echo = EchoText(text);
    size_t characters = 0;
    for (unsigned char c : echo) {
        if (c < 0x20 || c == 0x7F)
            Fail("a control character quoted", echo);
        characters += (c & 0xC0) != 0x80;
    }
    if (characters > kEchoCharacters * 4 + 1)
        Fail("a quote longer than its limit", echo);
    return 0;
}
