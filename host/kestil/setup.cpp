// kestil setup PLUGIN [IN.png] [--params-file FILE] [--size WxH]
//
// Opens the plug-in's settings dialog over a picture the way the host does: a setup call on
// a record whose frames hold the picture bottom-up and whose parameter block comes from FILE
// (or none, so that the dialog creates one). OK saves the block to FILE; Cancel leaves FILE
// as it was. Exit status 0 after OK (or the close box), 3 after Cancel.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "commands.h"
#include "hostcall.h"
#include "hostinfo.h"
#include "paramfile.h"
#include "toolerror.h"

namespace {

constexpr int kCancelledStatus = 3;

// The plug-ins bring the window-system layer (libkestilwinsys.so) with them; a script for its
// headless backend is checked through the copy that the plug-in loaded.
void CheckDialogScript()
{
    const char *script = std::getenv("KESTIL_WINSYS_SCRIPT");
    if (!script)
        return;
    void *winsys = dlopen("libkestilwinsys.so", RTLD_NOW | RTLD_NOLOAD);
    using SetScriptText = int (*)(const char *, char *, int);
    auto set = winsys ? reinterpret_cast<SetScriptText>(dlsym(winsys, "winsysSetScriptText")) : nullptr;
    char error[256] = "";
    const bool bad = set && set(script, error, sizeof error) != 0;
    if (winsys)
        dlclose(winsys);
    if (bad)
        throw ToolError(std::string("KESTIL_WINSYS_SCRIPT: ") + error);
}

bool Exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

int SetupCommand(const Args &given)
{
    Args args = given;
    std::string paramPath, sizeText;
    const bool hasFile = TakeOption(args, "--params-file", paramPath);
    const bool hasSize = TakeOption(args, "--size", sizeText);
    for (const std::string &a : args)
        if (a.size() > 1 && a[0] == '-')
            throw UsageError("setup: unknown option " + a);
    if (args.empty() || args.size() > 2)
        throw UsageError("setup takes PLUGIN [IN.png]");
    if (args.size() == 2 && hasSize)
        throw UsageError("setup: --size is for the built-in picture, not for " + args[1]);

    LoadedPlugin plugin(args[0]);
    CheckDialogScript();
    const size_t byteCount = ParamByteCount(plugin);
    std::optional<std::vector<unsigned char>> stored;
    if (hasFile && Exists(paramPath)) {
        const ParamFile file = ReadParamFile(paramPath);
        CheckParamFile(paramPath, file, plugin.name(), byteCount);
        stored = file.bytes;
    }
    if (hasFile)
        CheckParamFileCanBeWritten(paramPath);

    Picture picture;
    if (args.size() == 2) {
        picture = ReadPng(args[1]);
    } else {
        int32_t width = 640, height = 480;
        if (hasSize)
            ParsePictureSize(sizeText, width, height);
        picture = BuiltInPicture(width, height);
    }

    std::vector<uint32_t> source = FlipRows(picture.pixels, picture.width, picture.height);
    std::vector<uint32_t> dest(source.size());
    FrameDesc src{0, 0, picture.width, picture.height, {0, 0, 0}, source.data()};
    FrameDesc dst{0, 0, picture.width, picture.height, {0, 0, 0}, dest.data()};
    FrameDesc *srcPtr = &src, *dstPtr = &dst;
    HostRecord record{nullptr, &srcPtr, &dstPtr};
    if (stored) {
        record.paramHandle = hostNewHandle(static_cast<uint32_t>(stored->size()));
        if (!record.paramHandle)
            throw ToolError("the host's allocator refused a parameter block");
        std::memcpy(*record.paramHandle, stored->data(), stored->size());
    }
    HostRecord *recordPtr = &record;
    const int32_t result = plugin.Call(SelectorSetup, &recordPtr);

    if (result == -1)
        throw ToolError(plugin.name() +
                        ": the settings dialog could not be opened (no X display? set DISPLAY, or run "
                        "headless with KESTIL_WINSYS=scripted and KESTIL_WINSYS_SCRIPT)");
    if (result != 0) {
        std::printf("%s: cancelled%s\n", plugin.name().c_str(),
                    hasFile ? (", " + paramPath + " left as it was").c_str() : "");
        hostReleaseAll();
        return kCancelledStatus;
    }
    if (!record.paramHandle)
        throw ToolError(plugin.name() + ": the dialog ended without a parameter block (the host's allocator refused one)");
    const std::vector<unsigned char> bytes(*record.paramHandle, *record.paramHandle + byteCount);
    if (hasFile)
        WriteParamFile(paramPath, ParamFile{plugin.name(), bytes});
    std::printf("%s: %s%s\n", plugin.name().c_str(), FormatParamBytes(bytes).c_str(),
                hasFile ? (", saved to " + paramPath).c_str() : "");
    hostReleaseAll();
    return 0;
}
