// kestil render PLUGIN [IN.png] OUT.png [--params b0,b1,...] [--size WxH]
#include <sys/stat.h>

#include <optional>

#include "commands.h"
#include "hostcall.h"
#include "hostinfo.h"
#include "toolerror.h"

namespace {

constexpr int32_t kDefaultWidth = 640;
constexpr int32_t kDefaultHeight = 480;

void ParseSize(const std::string &text, int32_t &width, int32_t &height)
{
    const size_t x = text.find('x');
    auto number = [&](const std::string &part) {
        if (part.empty() || part.size() > 6 || part.find_first_not_of("0123456789") != std::string::npos)
            throw ToolError("--size: '" + text + "' is not WIDTHxHEIGHT");
        return std::stoi(part);
    };
    if (x == std::string::npos)
        throw ToolError("--size: '" + text + "' is not WIDTHxHEIGHT");
    width = number(text.substr(0, x));
    height = number(text.substr(x + 1));
    if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide ||
        int64_t{width} * height > kMaxPicturePixels)
        throw ToolError("--size: " + text + " is outside 1 to " + std::to_string(kMaxPictureSide) + " on a side");
}

bool SameFile(const std::string &a, const std::string &b)
{
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int RenderCommand(const Args &given)
{
    Args args = given;
    std::string paramText, sizeText;
    const bool hasParams = TakeOption(args, "--params", paramText);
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
    if (in && SameFile(*in, out))
        throw ToolError(out + ": is the input picture; choose another output file");

    LoadedPlugin plugin(args[0]);
    std::optional<std::vector<unsigned char>> params;
    if (hasParams) {
        params = ParseParamList("--params", paramText);
        const size_t want = ParamByteCount(plugin);
        if (params->size() != want)
            throw ToolError("--params: " + plugin.name() + " takes " + std::to_string(want) + " parameter bytes, " +
                            std::to_string(params->size()) + " given");
    }

    Picture picture;
    if (in) {
        picture = ReadPng(*in);
    } else {
        int32_t width = kDefaultWidth, height = kDefaultHeight;
        if (hasSize)
            ParseSize(sizeText, width, height);
        picture = BuiltInPicture(width, height);
    }
    const Picture result = RenderPicture(plugin, picture, params);
    WritePng(out, result);
    hostReleaseAll();
    return 0;
}
