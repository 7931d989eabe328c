/*
 * Finds plug-in libraries in the search folders, checks them and loads them with dlopen. A name
 * goes through ResolvePlugin to a path, CheckLibraryFile then reads the ELF headers, and only
 * after that does the loader see the file. Once it is open, the xFilter entry point and the
 * resources are checked, and a failure closes the library before the exception leaves. That order
 * matters, because opening a library maps its segments and can run its code.
 */
#include "host/kestil/plugins/plugin.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>

#include "host/kestil/common/crashguard.h"
#include "engine/effects.h"
#include "host/kestil/plugins/plugininfo.h"
#include "host/kestil/common/toolerror.h"

namespace {

bool IsFile(const std::string &path)
{
    // stat follows symbolic links, so a link to a regular file counts as a file.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders without any that is one named before by another path ("bin" and "./bin/"): a
// plug-in is found, listed and put on the sheet once.
std::vector<std::string> WithoutRepeats(const std::vector<std::string> &folders)
{
    std::vector<std::string> kept, seen;
    for (const std::string &folder : folders) {
        // realpath returns memory that must be freed, or null when the path cannot be resolved;
        // the folder's own spelling then serves as the key. The folder is kept as it was written,
        // and the first of several spellings wins, which preserves the search order.
        char *real = realpath(folder.c_str(), nullptr);
        const std::string key = real ? real : folder;
        std::free(real);
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        kept.push_back(folder);
    }
    return kept;
}

std::string OwnFolder()
{
    char buf[4096];
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string self(buf, static_cast<size_t>(n));
    const size_t slash = self.find_last_of('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

std::string StemOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the last extension is cut: "a.b.prm" gives "a.b".
    const size_t dot = base.find_last_of('.');
    return dot == std::string::npos ? base : base.substr(0, dot);
}

// Little-endian unsigned value of `size` bytes at `p`.
uint64_t LittleEndian(const unsigned char *p, int size)
{
    // Goes from the last byte to the first, since the last is the most significant: 34 12 gives
    // 0x12, then 0x1234.
    uint64_t v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// The loader maps each loadable segment of a library from the file and clears what follows
// its bytes in the last page: a segment that the file ends inside of (a library cut short)
// kills the process with a bus error there. Such a file is refused before the loader sees it.
// Libraries of the other byte order the loader refuses by itself.
void CheckLoadedPartsInFile(const std::string &path, std::ifstream &in, bool wide, bool littleEndian)
{
    if (!littleEndian)
        return;
    const std::string damaged = path + ": not a plug-in (a damaged or cut-short library: ";
    // Clears what the caller's read may have left, since a stream in a failed state does not seek.
    in.clear();
    in.seekg(0, std::ios::end);
    const uint64_t fileSize = static_cast<uint64_t>(in.tellg());
    unsigned char header[64] = {};
    in.seekg(0);
    // An ELF header is 64 bytes long in a 64-bit file and 52 in a 32-bit one.
    if (!in.read(reinterpret_cast<char *>(header), wide ? 64 : 52))
        throw ToolError(damaged + "its header is cut short)");
    // The offset, entry size and entry count of the program header table; their places differ
    // between the two classes because addresses and offsets are 8 or 4 bytes wide.
    const uint64_t tableAt = wide ? LittleEndian(header + 0x20, 8) : LittleEndian(header + 0x1C, 4);
    const uint64_t entrySize = LittleEndian(header + (wide ? 0x36 : 0x2A), 2);
    const uint64_t count = LittleEndian(header + (wide ? 0x38 : 0x2C), 2);
    // The size of one program header in each class. A larger entrySize is accepted as the stride,
    // but only this much of each entry is read.
    const uint64_t minimum = wide ? 56 : 32;
    if (count == 0)
        return;
    // The offset is tested first so that the unsigned subtraction cannot wrap. The product of two
    // 16-bit values fits easily: 20 entries of 56 bytes need 1120, so a table at 64 in a file of
    // 1000 bytes, with 936 left, is refused.
    if (entrySize < minimum || tableAt > fileSize || count * entrySize > fileSize - tableAt)
        throw ToolError(damaged + "its segment table lies outside the file)");
    for (uint64_t i = 0; i < count; ++i) {
        unsigned char entry[56] = {};
        in.seekg(static_cast<std::streamoff>(tableAt + i * entrySize));
        if (!in.read(reinterpret_cast<char *>(entry), static_cast<std::streamsize>(minimum)))
            throw ToolError(damaged + "its segment table lies outside the file)");
        if (LittleEndian(entry, 4) != 1)  // PT_LOAD
            continue;
        // The segment's offset and its size in the file. Its size in memory may rightly be larger,
        // as the rest is zero-filled, so that is not compared with the file.
        const uint64_t offset = wide ? LittleEndian(entry + 8, 8) : LittleEndian(entry + 4, 4);
        const uint64_t bytes = wide ? LittleEndian(entry + 32, 8) : LittleEndian(entry + 16, 4);
        // Again the offset is tested before the subtraction. In a file of 10000 bytes, a segment
        // of 8192 at 4096 has only 5904 left and is refused.
        if (offset > fileSize || bytes > fileSize - offset)
            throw ToolError(damaged + "the file ends before the parts that are loaded from it)");
    }
}

// Refuses anything that is not an ELF shared library before the loader runs any of it.
void CheckLibraryFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ToolError(path + ": cannot open the plug-in (" + std::strerror(errno) + ")");
    // 18 bytes are just enough to reach the ELF type field, which takes bytes 16 and 17.
    unsigned char head[18] = {};
    in.read(reinterpret_cast<char *>(head), sizeof head);
    // Comes before the length test, so that even a very short file starting with MZ gets this
    // message.
    if (in.gcount() >= 2 && head[0] == 'M' && head[1] == 'Z')
        throw ToolError(path + ": a Windows library, which kestil cannot load here; render and setup take the Linux "
                               "plug-ins (kestil info reads either)");
    if (in.gcount() < static_cast<std::streamsize>(sizeof head) || std::memcmp(head, "\x7f" "ELF", 4) != 0)
        throw ToolError(path + ": not a plug-in (not a shared library)");
    // Byte 5 gives the byte order, 1 being little-endian, and decides how the two type bytes
    // combine: 03 00 in one order and 00 03 in the other both give 3.
    const unsigned type = head[5] == 1 ? head[16] | head[17] << 8 : head[16] << 8 | head[17];
    if (type != 3)  // ET_DYN
        throw ToolError(path + ": not a plug-in (an ELF file, but not a shared library)");
    // Byte 4 is the class; 2 means 64-bit.
    CheckLoadedPartsInFile(path, in, head[4] == 2, head[5] == 1);
}

}  // namespace

bool IsPluginFileName(const std::string &fileName)
{
    // Four characters of extension and at least one of NAME, so ".prm" alone is refused.
    if (fileName.size() < 5 || fileName.find('/') != std::string::npos)
        return false;
    std::string ext = fileName.substr(fileName.size() - 4);
    // Lowers ASCII letters by hand, so the result does not depend on the locale.
    for (char &c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".prm";
}

std::vector<std::string> PluginFilesIn(const std::string &folder)
{
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        throw ToolError(folder + ": cannot read the folder (" + std::strerror(errno) + ")");
    std::vector<std::string> names;
    while (const dirent *d = readdir(dir)) {
        const std::string name = d->d_name;
        if (IsPluginFileName(name) && IsFile(folder + "/" + name))
            names.push_back(name);
    }
    closedir(dir);
    // readdir gives no particular order. Sorting here is what makes "first in name order" in
    // ResolvePlugin repeatable.
    std::sort(names.begin(), names.end());
    for (std::string &n : names)
        n = folder + "/" + n;
    return names;
}

std::vector<std::string> SearchPathFilesIn(const std::string &folder)
{
    try {
        return PluginFilesIn(folder);
    } catch (const ToolError &) {
        return {};
    }
}

std::vector<std::string> PluginFolders()
{
    std::vector<std::string> folders{OwnFolder()};
#ifdef KESTIL_INSTALL_LIBDIR
    // Installed, the plug-ins sit in lib/kestil beside bin/.
    const std::string own = folders.front();
    // Replaces the last part of kestil's folder: from "/opt/app/bin" it keeps "/opt/app" and adds
    // the library folder.
    const size_t slash = own.find_last_of('/');
    if (slash != std::string::npos && IsFolder(own.substr(0, slash) + "/" + KESTIL_INSTALL_LIBDIR))
        folders.push_back(own.substr(0, slash) + "/" + KESTIL_INSTALL_LIBDIR);
#endif
    if (const char *env = std::getenv("KESTIL_PLUGIN_PATH")) {
        std::string all(env);
        size_t start = 0;
        // Empty parts are skipped, so "a::b:" gives a and b. The bound includes all.size() because
        // a colon at the end leaves start there.
        while (start <= all.size()) {
            const size_t colon = all.find(':', start);
            const std::string part = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (!part.empty())
                folders.push_back(part);
            if (colon == std::string::npos)
                break;
            start = colon + 1;
        }
    }
    return WithoutRepeats(folders);
}

std::string ResolvePlugin(const std::string &nameOrPath)
{
    if (nameOrPath.empty())
        throw ToolError("plug-in name is empty");
    if (nameOrPath.find('/') != std::string::npos) {
        // Calls stat directly instead of IsFile, so that the message can tell a missing file from
        // a folder or another kind of file.
        struct stat st {};
        if (stat(nameOrPath.c_str(), &st) != 0)
            throw ToolError(nameOrPath + ": no such plug-in file (" + std::strerror(errno) + ")");
        if (!S_ISREG(st.st_mode))
            throw ToolError(nameOrPath + ": not a plug-in (" + (S_ISDIR(st.st_mode) ? "a folder" : "not a regular file") +
                            ")");
        return nameOrPath;
    }
    const bool hasExtension = IsPluginFileName(nameOrPath);
    const std::string file = hasExtension ? nameOrPath : nameOrPath + ".prm";
    const std::string stem = file.substr(0, file.size() - 4);
    for (const std::string &folder : PluginFolders()) {
        const std::string exact = folder + "/" + file;
        if (IsFile(exact))
            return exact;
        // Each listed name ends in .prm in some case, so equal length plus an equal stem means
        // that only the extension's case differs: "foo" finds "foo.PRM" but not "foob.prm" or
        // "Foo.prm".
        for (const std::string &path : SearchPathFilesIn(folder)) {
            const std::string name = path.substr(folder.size() + 1);
            if (name.size() == file.size() && name.compare(0, stem.size(), stem) == 0)
                return path;
        }
    }
    // The message says where kestil looked and what it found there.
    std::string searched, found;
    // A stem present in several folders is reported once, in the order first met.
    std::vector<std::string> names;
    for (const std::string &folder : PluginFolders()) {
        searched += (searched.empty() ? "" : ", ") + folder;
        for (const std::string &path : SearchPathFilesIn(folder)) {
            const std::string name = StemOf(path);
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
    }
    for (const std::string &name : names)
        found += (found.empty() ? "" : ", ") + name;
    throw ToolError(nameOrPath + ": no plug-in of that name; kestil looked in " + searched +
                    " (beside kestil, its plug-in folder and KESTIL_PLUGIN_PATH) and found " +
                    (found.empty() ? std::string("no plug-ins (*.prm)") : found));
}

// name_ is built from path_, so path_ must stay declared before it. A constructor that throws gets
// no destructor call, so each failing step after dlopen has to close the handle itself.
LoadedPlugin::LoadedPlugin(const std::string &nameOrPath) : path_(ResolvePlugin(nameOrPath)), name_(StemOf(path_))
{
    CheckLibraryFile(path_);
    // Comes before dlopen, which can already run the library's initialisers; its counterpart
    // NotePluginLoaded is reached only when every check has passed.
    NotePluginLoading(path_);
    // A path without a slash would make dlopen search the library path instead.
    const std::string openPath = path_.find('/') == std::string::npos ? "./" + path_ : path_;
    // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a later call.
    // RTLD_LOCAL keeps this library's symbols from being used to resolve those of libraries loaded
    // later.
    handle_ = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        throw ToolError(path_ + ": cannot load the plug-in (" + dlerror() + ")");
    entry_ = reinterpret_cast<XFilterEntry>(dlsym(handle_, "xFilter"));
    if (!entry_) {
        dlclose(handle_);
        handle_ = nullptr;
        throw ToolError(path_ + ": not a plug-in (it has no xFilter entry point)");
    }
    // A plug-in is a library with its resources: whatever the command, one whose resources
    // are missing or damaged (or, for one of ours, disagree with its effect) is refused.
    try {
        // Called for its checks alone; the count is dropped. path_ and name_ are already set,
        // which is all it needs from the unfinished object.
        ParamByteCount(*this);
    } catch (...) {
        dlclose(handle_);
        handle_ = nullptr;
        throw;
    }
    NotePluginLoaded();
}

LoadedPlugin::~LoadedPlugin()
{
    // After this the code behind entry_ may be unmapped, so no pointer into the plug-in may
    // outlive the object.
    if (handle_)
        dlclose(handle_);
}

size_t ParamByteCount(const LoadedPlugin &plugin)
{
    // One "FLTD" entry per parameter byte.
    const size_t listed = ReadPluginInfo(plugin.path()).params.size();
    // Found by file name, so a renamed copy of one of our plug-ins no longer matches its effect,
    // and its resource alone gives the count.
    const EffectTable *effect = FindEffect(plugin.name());
    if (!effect)
        return listed;
    const size_t used = static_cast<size_t>(effect->bytesUsed);
    if (listed != used)
        throw ToolError(plugin.path() + ": a damaged plug-in (its \"FLTD\" resource lists " + std::to_string(listed) +
                        " parameter bytes; " + plugin.name() + " uses " + std::to_string(used) + ")");
    return used;
}

std::string PluginLabel(const LoadedPlugin &plugin)
{
    // The name the host lists the plug-in under.
    return ReadPluginInfo(plugin.path()).displayName;
}
