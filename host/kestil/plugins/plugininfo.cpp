/*
 * Reads a plug-in's name, type, version and parameter list from the file's bytes, without the
 * loader. The first bytes choose between an ELF section and the PE resource directory; both end in
 * one list of ResEntry, so everything after that is shared by the two formats. Reader then fetches
 * each required resource and checks its opening word, and ReadPluginInfo checks the exact size or
 * layout before using the fields.
 */
#include "host/kestil/plugins/plugininfo.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

#include "resources/resformat.h"
#include "host/kestil/common/toolerror.h"

namespace {

constexpr uint16_t kLanguage = 1049;
// Checked before the buffer is allocated, so a huge file given by mistake is not read into memory.
constexpr std::streamoff kLargestPlugin = 256 << 20;

std::vector<unsigned char> ReadPluginFile(const std::string &path)
{
    // Opened at its end, so that tellg gives the size; the seek to 0 below must come before the
    // read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw ToolError(path + ": cannot open the plug-in (" + std::strerror(errno) + ")");
    const std::streamoff size = in.tellg();
    if (size > kLargestPlugin)
        throw ToolError(path + ": not a plug-in (larger than 256 MiB)");
    in.seekg(0);
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char *>(bytes.data()), size))
        throw ToolError(path + ": cannot read the plug-in");
    return bytes;
}

// The entry filed under type and name, in the plug-ins' language if there is one there.
const ResEntry *Lookup(const std::vector<ResEntry> &entries, const char *type, uint16_t name)
{
    const ResId t = ResId::Name(type), n = ResId::Number(name);
    if (const ResEntry *e = FindResEntry(entries, t, n, kLanguage))
        return e;
    // Without an entry in that language, the first one of the same type and name is taken,
    // whatever its language.
    for (const ResEntry &e : entries) {
        if (SameResId(e.type, t) && SameResId(e.name, n))
            return &e;
    }
    return nullptr;
}

uint16_t Word(const unsigned char *p)
{
    // Low byte first whatever the machine: 06 01 gives 0x0106, or 262.
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Holds references only, so path and entries must outlive it.
struct Reader {
    const std::string &path;
    const std::vector<ResEntry> &entries;

    [[noreturn]] void Malformed(const std::string &what) const
    {
        throw ToolError(path + ": malformed plug-in resources: " + what);
    }

    const ResEntry &Need(const char *type, uint16_t name) const
    {
        const ResEntry *e = Lookup(entries, type, name);
        if (!e)
            throw ToolError(path + ": missing plug-in resource \"" + type + "\" " + std::to_string(name));
        // The size is tested first because Word reads two bytes. Callers rely on it too: what is
        // returned has at least 2 bytes, so size - 2 cannot wrap.
        if (e->size < 2 || Word(e->data) != 0)
            Malformed(std::string("\"") + type + "\" " + std::to_string(name) + " does not open with a zero word");
        return *e;
    }
};

}  // namespace

std::string TypeCodeText(uint32_t code)
{
    std::string s;
    // Takes the top byte first, and puts '?' for anything outside printable ASCII, so the text
    // always has four characters.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned char c = static_cast<unsigned char>(code >> shift);
        s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return s;
}

// The try block spans the whole body, so running out of memory at any step, in the file buffer or
// in the parsers, becomes a ToolError that names the file.
PluginInfo ReadPluginInfo(const std::string &path)
try {
    const std::vector<unsigned char> file = ReadPluginFile(path);
    PluginInfo info;
    info.path = path;
    std::vector<ResEntry> entries;
    std::string error;
    if (file.size() >= 4 && std::memcmp(file.data(),
                                        "\x7F"
                                        "ELF",
                                        4) == 0) {
        info.format = "Linux";
        const unsigned char *data = nullptr;
        size_t size = 0;
        bool found = false;
        // Two separate outcomes: a false return is a library that could not be read, while found
        // left false is a readable one without the section.
        if (!ReadElfSection(file.data(), file.size(), kResourceSectionName, data, size, found, error))
            throw ToolError(path + ": not a plug-in (" + error + ")");
        if (!found)
            throw ToolError(path + ": not a plug-in (a library without plug-in resources: no section " +
                            kResourceSectionName + ")");
        if (!ParseResFile(data, size, entries, error))
            throw ToolError(path + ": malformed plug-in resources: " + error);
    } else if (file.size() >= 2 && file[0] == 'M' && file[1] == 'Z') {
        info.format = "Windows";
        if (!ReadPeResources(file.data(), file.size(), entries, error))
            throw ToolError(path + ": malformed Windows library: " + error);
        if (entries.empty())
            throw ToolError(path + ": not a plug-in (a Windows library without resources)");
    } else {
        throw ToolError(path + ": not a plug-in (neither a Linux nor a Windows library)");
    }

    const Reader r{path, entries};
    const ResEntry &type = r.Need("TYPE", 1000);
    if (type.size != 6)
        r.Malformed("\"TYPE\" 1000 holds " + std::to_string(type.size) + " bytes, not 6");
    // The low half is stored first: 74 6C 46 56 gives 0x6C74 and 0x5646, which join to 0x56466C74.
    info.typeCode = static_cast<uint32_t>(Word(type.data + 2)) | static_cast<uint32_t>(Word(type.data + 4)) << 16;

    const ResEntry &text = r.Need("TEXT", 1000);
    // At least 3 bytes: the zero word and the terminator. This also keeps size - 3 below from
    // wrapping.
    if (text.size < 3 || text.data[text.size - 1] != 0)
        r.Malformed("\"TEXT\" 1000 does not end with a zero byte");
    // Leaves out the opening word and the terminator: 7 bytes hold a name of 4.
    info.displayName.assign(reinterpret_cast<const char *>(text.data + 2), text.size - 3);
    if (info.displayName.find('\0') != std::string::npos)
        r.Malformed("\"TEXT\" 1000 holds a zero byte inside the name");
    if (info.displayName.empty())
        r.Malformed("\"TEXT\" 1000 holds an empty name");

    const ResEntry &version = r.Need("FLVS", 1000);
    if (version.size != 4)
        r.Malformed("\"FLVS\" 1000 holds " + std::to_string(version.size) + " bytes, not 4");
    info.version = Word(version.data + 2);

    const ResEntry &layout = r.Need("FLTD", 1);
    // A size of 2 is valid and means no parameters; 26 gives 24 / 4 = 6 of them.
    if ((layout.size - 2) % 4 != 0)
        r.Malformed("\"FLTD\" 1 holds " + std::to_string(layout.size) + " bytes, not 2 and 4 per parameter");
    for (size_t at = 2; at + 4 <= layout.size; at += 4)
        info.params.push_back(ParamEntry{Word(layout.data + at), Word(layout.data + at + 2)});
    return info;
} catch (const std::bad_alloc &) {
    throw ToolError(path + ": cannot read the plug-in (not enough memory)");
}
