// Fuzzes kestil's PNG reading as `kestil render` reads an input picture: the chunk checks
// before libpng, libpng itself and the limits on the picture's size. Any input gives a
// picture within the limits or a ToolError that names the file; nothing else may escape.
#include <cstdio>
#include <cstdlib>

#include "host/kestil/pictures/picture.h"
#include "host/kestil/pictures/png.h"
#include "tests/fuzz/scratchfile.h"
#include "host/kestil/common/toolerror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = WriteScratch(data, size);
    try {
        const Picture p = ReadPng(path);
        if (p.width < 1 || p.height < 1 || p.width > kMaxPictureSide || p.height > kMaxPictureSide ||
            int64_t{p.width} * p.height > kMaxPicturePixels ||
            p.pixels.size() != static_cast<size_t>(p.width) * static_cast<size_t>(p.height)) {
            std::fprintf(stderr, "kestil_fuzz_png: a picture of %d x %d with %zu pixels\n", p.width, p.height,
                         p.pixels.size());
            std::abort();
        }
        if (!p.hasAlpha) {
            for (uint32_t v : p.pixels)
                if (v >> 24 != 0xFF) {
                    std::fprintf(stderr, "kestil_fuzz_png: a picture without alpha has a pixel 0x%08X\n", v);
                    std::abort();
                }
        }
    } catch (const ToolError &e) {
        const std::string message = e.what();
        if (message.rfind(path + ": ", 0) != 0) {
            std::fprintf(stderr, "kestil_fuzz_png: a message that does not name the file: %s\n", e.what());
            std::abort();
        }
    }
    return 0;
}
