// kestil info PLUGIN and kestil list [DIR]: what the host would list, from the resources.
#include <cstdio>
#include <string>
#include <vector>

#include "host/kestil/common/echo.h"
#include "host/kestil/cli/commands.h"
#include "engine/effects.h"
#include "host/kestil/plugins/hostline.h"
#include "host/kestil/plugins/paramfile.h"
#include "host/kestil/plugins/paramnames.h"
#include "host/kestil/plugins/plugin.h"
#include "host/kestil/plugins/plugininfo.h"
#include "host/kestil/common/toolerror.h"

namespace {

// The name with anything outside printable ASCII shown as \xNN, so a terminal shows it whole.
std::string Printable(const std::string &s)
{
    std::string out;
    // Read as unsigned so that bytes from 0x80 up stay positive. A signed 0xE9 would be widened to
    // a negative int and print as FFFFFFE9 instead of E9.
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        }
    }
    return out;
}

// "bodrin" for ".../bodrin.prm".
std::string FileStem(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // Cuts four characters whatever they are, without checking that they spell an extension:
    // "bodrin.prm" has 10 and keeps 6. A name shorter than four is kept whole, as the subtraction
    // would wrap round.
    return base.substr(0, base.size() >= 4 ? base.size() - 4 : base.size());
}

}  // namespace

int InfoCommand(const Args &given)
{
    Args args = given;
    std::string host, paramPath;
    // The options and their values are taken out first, so what remains should be the plug-in
    // alone and anything else starting with a dash is unknown. A lone "-" is let through as a
    // name.
    const bool hasAs = TakeOption(args, "--as", host);
    const bool hasParamFile = TakeOption(args, "--params-file", paramPath);
    for (const std::string &a : args)
        if (a.size() > 1 && a[0] == '-')
            throw UsageError("info: unknown option " + a);
    if (args.size() != 1)
        throw UsageError(args.empty() ? "info needs a plug-in" : "info takes one plug-in");
    if (hasParamFile && !hasAs)
        throw UsageError("info: --params-file goes with --as ffmpeg|melt|gstreamer");
    const PluginInfo info = ReadPluginInfo(ResolvePlugin(args[0]));
    if (hasAs) {
        // The bytes (the file's, or the defaults) as the frei0r filter's arguments in a host.
        const std::string stem = FileStem(info.path);
        // The file's name picks the effect here, so a plug-in under another name is refused even
        // if its contents are the same.
        const EffectTable *effect = FindEffect(stem);
        if (!effect)
            throw ToolError(info.path + ": is none of the Kestil plug-ins, so it has no frei0r filter");
        // Only the bytes the effect uses are copied, as the defaults array may be longer. A
        // parameter file replaces them as a whole; it is not merged with them.
        std::vector<unsigned char> bytes(effect->effectDefaults.begin(),
                                         effect->effectDefaults.begin() + effect->bytesUsed);
        if (hasParamFile) {
            const ParamFile file = ReadParamFile(paramPath);
            // Checked against this effect's name and byte count before its bytes are used.
            CheckParamFile(paramPath, file, stem, static_cast<size_t>(effect->bytesUsed));
            bytes = file.bytes;
        }
        // Nothing else goes to standard output in this mode, so the line can be put straight into
        // another command with $(...). The host's name is passed on as typed, to be judged by
        // FilterArguments.
        std::printf("%s\n", FilterArguments(*effect, bytes, host).c_str());
        return 0;
    }
    std::printf("file: %s\n", EscapedText(info.path).c_str());
    std::printf("format: %s plug-in\n", info.format.c_str());
    std::printf("type: %s\n", TypeCodeText(info.typeCode).c_str());
    std::printf("name: %s\n", Printable(info.displayName).c_str());
    std::printf("version: %u\n", static_cast<unsigned>(info.version));
    std::printf("parameters: %zu\n", info.params.size());
    // One of ours (known by its file name, with the count its table gives) shows each byte as
    // its dialog does; any other plug-in shows its "FLTD" entries as stored.
    const EffectTable *effect = FindEffect(FileStem(info.path));
    // A file that shares an effect's name but has another count falls back to the plain listing.
    // The equal count also keeps the index into effect->params below within the bytes the effect
    // uses.
    if (effect && static_cast<size_t>(effect->bytesUsed) != info.params.size())
        effect = nullptr;
    const std::vector<std::string> described = effect ? DescribeParams(*effect) : std::vector<std::string>();
    for (size_t i = 0; i < info.params.size(); ++i) {
        const std::string entry =
            std::to_string(info.params[i].first) + " " + std::to_string(info.params[i].second);
        if (effect)
            std::printf("parameter %zu: %s (FLTD %s)\n    %s\n", i, described[i].c_str(), entry.c_str(),
                        DescribeMeaning(effect->params[i]).c_str());
        else
            std::printf("parameter %zu: %s\n", i, entry.c_str());
    }
    return 0;
}

// Prints plug-ins to standard output and problems to standard error. One that cannot be read makes
// the status 1, but the rest are still listed.
int ListCommand(const Args &args)
{
    if (args.size() > 1)
        throw UsageError("list takes at most one folder");
    const std::vector<std::string> folders = args.empty() ? PluginFolders() : args;
    int status = 0;
    size_t listed = 0;
    for (const std::string &folder : folders) {
        std::vector<std::string> files;
        try {
            files = PluginFilesIn(folder);
        } catch (const ToolError &e) {
            // A folder named on the command line must be readable; a missing folder of the
            // search path is simply empty.
            if (!args.empty())
                throw;
            continue;
        }
        for (const std::string &file : files) {
            // Caught for each file, so that one bad plug-in does not hide those after it.
            try {
                const PluginInfo info = ReadPluginInfo(file);
                std::printf("%s: \"%s\" (%s, version %u, %zu parameter%s, %s)\n", EscapedText(file).c_str(),
                            Printable(info.displayName).c_str(), TypeCodeText(info.typeCode).c_str(),
                            static_cast<unsigned>(info.version), info.params.size(),
                            info.params.size() == 1 ? "" : "s", info.format.c_str());
                ++listed;
            } catch (const ToolError &e) {
                std::fprintf(stderr, "kestil: %s\n", EscapedText(e.what()).c_str());
                status = 1;
            }
        }
    }
    // Said only when no file failed, since otherwise the errors already explain the empty list.
    // Finding nothing is not an error, so the status stays 0.
    if (listed == 0 && status == 0) {
        // front() must not be called on an empty list, hence the separate wording for a search
        // path with no folders.
        std::string where = folders.empty() ? std::string("no folder") : folders.front();
        for (size_t i = 1; i < folders.size(); ++i)
            where += ", " + folders[i];
        std::fprintf(stderr, "kestil: no plug-ins (*.prm) in %s\n", EscapedText(where).c_str());
    }
    return status;
}
