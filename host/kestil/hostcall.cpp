/*
 * Renders a picture by giving a plug-in two frame descriptions and a call record, then copying the
 * result back into a picture. The record holds pointers to pointers into this function's locals,
 * so the frames, their pixel vectors and the record must stay alive until the call returns.
 * Parameter text is turned into bytes separately, and those bytes can then fill the record's
 * block.
 */
#include "hostcall.h"

#include <cstring>
#include <string>

#include "hostinfo.h"
#include "toolerror.h"

Picture RenderPicture(const LoadedPlugin &plugin, const Picture &in,
                      const std::optional<std::vector<unsigned char>> &params)
{
    std::vector<uint32_t> source = FlipRows(in.pixels, in.width, in.height);
    std::vector<uint32_t> dest(source.size());
    FrameDesc src{0, 0, in.width, in.height, {0, 0, 0}, source.data()};
    FrameDesc dst{0, 0, in.width, in.height, {0, 0, 0}, dest.data()};
    FrameDesc *srcPtr = &src, *dstPtr = &dst;
    HostRecord record{nullptr, &srcPtr, &dstPtr};
    if (params) {
        record.paramHandle = hostNewHandle(static_cast<uint32_t>(params->size()));
        if (!record.paramHandle)
            throw ToolError("the host's allocator refused a parameter block");
        std::memcpy(*record.paramHandle, params->data(), params->size());
    }
    HostRecord *recordPtr = &record;
    plugin.Call(SelectorExecute, &recordPtr);

    Picture out;
    out.width = in.width;
    out.height = in.height;
    out.hasAlpha = in.hasAlpha;
    // The same flip undoes the one made on the way in, so the result is top row first again.
    out.pixels = FlipRows(dest, in.width, in.height);
    return out;
}

std::vector<unsigned char> ParseParamList(const std::string &what, const std::string &text)
{
    std::vector<unsigned char> bytes;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t first = item.find_first_not_of(" \t");
        const size_t last = item.find_last_not_of(" \t");
        item = first == std::string::npos ? "" : item.substr(first, last - first + 1);
        // An empty item is an error, so empty text and a trailing comma, as in "1,2,", are both
        // refused.
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos)
            throw ToolError(what + ": '" + item + "' is not a number from 0 to 255");
        // The length test comes first: nine digits fit in 32 bits, so std::stoul cannot throw
        // out_of_range. "007" gives 7 and "256" is refused.
        if (item.size() > 9 || std::stoul(item) > 255)
            throw ToolError(what + ": " + item + " is outside 0 to 255");
        bytes.push_back(static_cast<unsigned char>(std::stoul(item)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return bytes;
}
