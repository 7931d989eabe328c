// The reference for a lens placed on any pixel: one frame of raw 32-bit pixels, top-down, on
// standard input, the lens over it from its settings record on standard output. The record is
// what BYTES decode into, with its centre on column CX and picture row ROW (from the top), its
// radius R and the rim scale for R by the Dioptry rule: written out here field by field, as the
// module's placement by a rectangle is documented, not taken from it.
//   kestil_lens_at NAME WIDTH HEIGHT BYTES|- CX ROW R  <in.raw  >out.raw
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/effects.h"
#include "engine/frameview.h"
#include "engine/lensparams.h"
#include "engine/lenssettings.h"

int main(int argc, char **argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s NAME WIDTH HEIGHT BYTES|- CX ROW R <in.raw >out.raw\n", argv[0]);
        return 2;
    }
    const EffectTable *e = FindEffect(argv[1]);
    const int32_t w = std::atoi(argv[2]), h = std::atoi(argv[3]);
    if (!e || !e->decodeLens || w <= 0 || h <= 0) {
        std::fprintf(stderr, "%s: no lens %s, or no frame size %sx%s\n", argv[0], argv[1], argv[2], argv[3]);
        return 2;
    }
    std::vector<uint8_t> bytes(e->effectDefaults.begin(), e->effectDefaults.begin() + e->bytesUsed);
    if (std::string(argv[4]) != "-") {
        std::stringstream list(argv[4]);
        std::string item;
        for (size_t i = 0; std::getline(list, item, ',') && i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(std::stoi(item));
    }
    LensSettings s = e->decodeLens(bytes.data(), w, h);
    s.cx = std::atoi(argv[5]);
    s.cy = h - 1 - std::atoi(argv[6]);
    s.R = std::atoi(argv[7]);
    s.W = s.R > 0 ? RimScale(s.R, bytes[3]) : 0.0;

    const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<uint32_t> src(n), dst(n);
    if (std::fread(src.data(), 4, n, stdin) != n) {
        std::fprintf(stderr, "%s: standard input holds less than one %dx%d frame\n", argv[0], w, h);
        return 1;
    }
    e->renderLens(TopDownPictures(src.data(), w, dst.data(), w, w, h), s);
    return std::fwrite(dst.data(), 4, n, stdout) == n ? 0 : 1;
}
