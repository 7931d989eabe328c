// kestil render PLUGIN [IN.png] OUT.png [--params b0,b1,...] [--size WxH]
#include <sys/stat.h>

#include <optional>

#include "commands.h"
#include "paramfile.h"
#include "pluginrun.h"
#include "toolerror.h"

// The text is cut at the first 'x', so "640x480" gives 640 and 480, while "640x4x8" leaves "4x8"
// for the height and is refused. Both outputs are assigned before the range test, so a throw can
// leave them changed.
void ParsePictureSize(const std::string &text, int32_t &width, int32_t &height)
{
    const size_t x = text.find('x');
    auto number = [&](const std::string &part) {
        // Six digits at most keep std::stoi far from overflow, and the digit test refuses signs
        // and spaces. An empty part comes from text such as "640x".
        if (part.empty() || part.size() > 6 || part.find_first_not_of("0123456789") != std::string::npos)
            throw ToolError("--size: '" + text + "' is not WIDTHxHEIGHT");
        return std::stoi(part);
    };
    // This has to come before the split: with npos, x + 1 wraps to 0 and "640" would be read as
    // 640 by 640.
    if (x == std::string::npos)
        throw ToolError("--size: '" + text + "' is not WIDTHxHEIGHT");
    width = number(text.substr(0, x));
    height = number(text.substr(x + 1));
    if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide ||
        int64_t{width} * height > kMaxPicturePixels)
        throw ToolError("--size: " + text + " is outside 1 to " + std::to_string(kMaxPictureSide) + " on a side");
}

// A named file wins and `size` is then ignored; RenderCommand refuses that pair before it gets
// here.
Picture InputPicture(const std::optional<std::string> &in, const std::optional<std::string> &size)
{
    if (in)
        return ReadPng(*in);
    int32_t width = kBuiltInPictureWidth, height = kBuiltInPictureHeight;
    if (size)
        ParsePictureSize(*size, width, height);
    return BuiltInPicture(width, height);
}

namespace {

// Compares device and inode, so links and different spellings of one path count as the same file.
// A path that stat cannot reach, such as an output not yet created, gives false.
bool SameFile(const std::string &a, const std::string &b)
{
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

void RefuseToOverwrite(const std::string &out, const std::string &input, const std::string &what)
{
    if (SameFile(input, out))
        throw ToolError(out + ": is the " + what + "; choose another output file");
}

int RenderCommand(const Args &given)
{
    // TakeOption removes what it finds, so it works on a copy; any dashed word left afterwards is
    // unknown, though a lone "-" passes as a path.
    Args args = given;
    std::string paramText, sizeText;
    const bool hasParams = TakeOption(args, "--params", paramText);
    std::string paramPath;
    const bool hasParamFile = TakeOption(args, "--params-file", paramPath);
    if (hasParams && hasParamFile)
        throw UsageError("render: give --params or --params-file, not both");
    const bool hasSize = TakeOption(args, "--size", sizeText);
    for (const std::string &a : args)
        if (a.size() > 1 && a[0] == '-')
            throw UsageError("render: unknown option " + a);
    if (args.size() < 2 || args.size() > 3)
        throw UsageError("render takes PLUGIN [IN.png] OUT.png");
    const std::string &out = args.back();
    const std::optional<std::string> in = args.size() == 3 ? std::optional<std::string>(args[1]) : std::nullopt;
    if (in && hasSize)
        throw UsageError("render: --size is for the built-in picture, not for " + *in);
    if (in)
        RefuseToOverwrite(out, *in, "input picture");
    if (hasParamFile)
        RefuseToOverwrite(out, paramPath, "parameter file");

    // The resolved path is both compared with the output and loaded, so the check covers the very
    // file that is opened.
    const std::string pluginPath = ResolvePlugin(args[0]);
    RefuseToOverwrite(out, pluginPath, "plug-in");

    LoadedPlugin plugin(pluginPath);
    std::optional<std::vector<unsigned char>> params;
    if (hasParams) {
        params = ParseParamList("--params", paramText);
        // The expected count comes from the loaded plug-in, so the list cannot be checked any
        // earlier.
        const size_t want = ParamByteCount(plugin);
        if (params->size() != want)
            throw ToolError("--params: " + plugin.name() + " takes " + std::to_string(want) + " parameter bytes, " +
                            std::to_string(params->size()) + " given");
    }
    if (hasParamFile) {
        const ParamFile file = ReadParamFile(paramPath);
        CheckParamFile(paramPath, file, plugin.name(), ParamByteCount(plugin));
        params = file.bytes;
    }

    const Picture picture = InputPicture(in, hasSize ? std::optional<std::string>(sizeText) : std::nullopt);
    const Picture result = RenderPicture(plugin, picture, params);
    // The output is written last, so an exception from parsing, reading or rendering leaves an
    // existing file as it was.
    WritePng(out, result);
    return 0;
}
