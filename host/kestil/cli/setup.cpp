// kestil setup PLUGIN [IN.png] [--params-file FILE] [--size WxH] [--zoom N]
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
#include <optional>

#include "host/kestil/common/echo.h"
#include "host/kestil/cli/commands.h"
#include "host/kestil/plugins/paramfile.h"
#include "host/kestil/plugins/pluginrun.h"
#include "host/kestil/common/toolerror.h"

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

// Dialogs drawn `zoom` times larger, through the copy of the window-system layer that the
// plug-in loaded.
void SetDialogZoom(int zoom)
{
    void *winsys = dlopen("libkestilwinsys.so", RTLD_NOW | RTLD_NOLOAD);
    using SetZoom = void (*)(int);
    auto set = winsys ? reinterpret_cast<SetZoom>(dlsym(winsys, "winsysSetZoom")) : nullptr;
    if (set)
        set(zoom);
    if (winsys)
        dlclose(winsys);
    if (!set)
        throw ToolError("--zoom: the plug-in's window-system library (libkestilwinsys.so) has no zoom");
}

// Why the headless dialog's script stopped short, or nothing.
std::string ScriptFailure()
{
    void *winsys = dlopen("libkestilwinsys.so", RTLD_NOW | RTLD_NOLOAD);
    using Failure = int (*)(char *, int);
    auto failure = winsys ? reinterpret_cast<Failure>(dlsym(winsys, "winsysScriptFailure")) : nullptr;
    char why[512] = "";
    const bool failed = failure && failure(why, sizeof why) != 0;
    if (winsys)
        dlclose(winsys);
    return failed ? why : "";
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
    std::string paramPath, sizeText, zoomText;
    const bool hasFile = TakeOption(args, "--params-file", paramPath);
    const bool hasSize = TakeOption(args, "--size", sizeText);
    const bool hasZoom = TakeOption(args, "--zoom", zoomText);
    if (hasZoom && (zoomText.size() != 1 || zoomText[0] < '1' || zoomText[0] > '8'))
        throw UsageError("--zoom: '" + zoomText + "' is not a whole number from 1 to 8");
    for (const std::string &a : args)
        if (a.size() > 1 && a[0] == '-')
            throw UsageError("setup: unknown option " + a);
    if (args.empty() || args.size() > 2)
        throw UsageError("setup takes PLUGIN [IN.png]");
    if (args.size() == 2 && hasSize)
        throw UsageError("setup: --size is for the built-in picture, not for " + args[1]);

    LoadedPlugin plugin(args[0]);
    CheckDialogScript();
    if (hasZoom)
        SetDialogZoom(zoomText[0] - '0');
    const size_t byteCount = ParamByteCount(plugin);
    std::optional<std::vector<unsigned char>> stored;
    if (hasFile && Exists(paramPath)) {
        const ParamFile file = ReadParamFile(paramPath);
        CheckParamFile(paramPath, file, plugin.name(), byteCount);
        stored = file.bytes;
    }
    if (hasFile)
        CheckParamFileCanBeWritten(paramPath);

    const Picture picture = InputPicture(args.size() == 2 ? std::optional<std::string>(args[1]) : std::nullopt,
                                         hasSize ? std::optional<std::string>(sizeText) : std::nullopt);
    HostCall call = CallOver(picture);
    if (stored)
        GiveParams(call, *stored);
    const int32_t result = plugin.Call(SelectorSetup, call.record());
    // A block the dialog made (the record had none) is the host's: released with the call.
    call.AdoptStoredBlock();

    if (const std::string failure = ScriptFailure(); !failure.empty())
        throw ToolError("KESTIL_WINSYS_SCRIPT: " + failure + "; nothing saved");
    if (result == -1)
        throw ToolError(plugin.name() +
                        ": the settings dialog could not be opened (no X display? set DISPLAY, or run "
                        "headless with KESTIL_WINSYS=scripted and KESTIL_WINSYS_SCRIPT)");
    if (result != 0) {
        std::printf("%s: cancelled%s\n", EscapedText(plugin.name()).c_str(),
                    hasFile ? (", " + paramPath + " left as it was").c_str() : "");
        return kCancelledStatus;
    }
    if (!call.host().paramHandle)
        throw ToolError(plugin.name() + ": the dialog ended without a parameter block (the host's allocator refused one)");
    const std::span<const unsigned char> block = call.CurrentBlock();
    if (block.size() < byteCount)
        throw ToolError(plugin.name() + ": the dialog stored a parameter block of " + std::to_string(block.size()) +
                        " bytes, not the " + std::to_string(byteCount) + " it uses");
    const std::vector<unsigned char> bytes(block.begin(), block.begin() + static_cast<long>(byteCount));
    if (hasFile)
        WriteParamFile(paramPath, ParamFile{plugin.name(), bytes});
    std::printf("%s: %s%s\n", EscapedText(plugin.name()).c_str(), FormatParamBytes(bytes).c_str(),
                hasFile ? (", saved to " + paramPath).c_str() : "");
    return 0;
}
