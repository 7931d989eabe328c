/*
 * Runs a loaded plug-in once over a picture. The rows are flipped on the way into the HostCall and
 * flipped back on the way out, so the result has the input's row order, size and alpha flag.
 */
#include "host/kestil/plugins/pluginrun.h"

#include "host/kestil/common/toolerror.h"

HostCall CallOver(const Picture &picture)
{
    HostCall call(picture.width, picture.height);
    call.SetSource(FlipRows(picture.pixels, picture.width, picture.height));
    return call;
}

void GiveParams(HostCall &call, const std::vector<unsigned char> &bytes)
{
    if (!call.SetHostBlock(bytes))
        throw ToolError("the host's allocator refused a parameter block");
}

Picture RenderPicture(const LoadedPlugin &plugin, const Picture &in,
                      const std::optional<std::vector<unsigned char>> &params)
{
    HostCall call = CallOver(in);
    // Without params SetHostBlock is not called at all; an empty vector still calls it.
    if (params)
        GiveParams(call, *params);
    plugin.Call(SelectorExecute, call.record());

    Picture out;
    out.width = in.width;
    out.height = in.height;
    out.hasAlpha = in.hasAlpha;
    out.pixels = FlipRows(call.dest(), in.width, in.height);
    return out;
}
