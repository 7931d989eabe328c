// Fuzzes kestil's clip path as `kestil render` runs it: a clip file (Matroska, MP4, YUV4MPEG,
// anything the FFmpeg libraries make out) or an image sequence, demuxed, decoded, through a
// plug-in's effect, encoded and muxed. Each input is
//
//     byte 0: bits 0-1 the input (0 a file, 1 an image sequence whose pictures are separated
//             by "KSTLFRM\n"), bits 2-3 the output (0 rawvideo in NUT, 1 libx264 in MP4,
//             2 a PNG sequence, 3 ffv1 in Matroska), bit 4 the plug-in (hovane, a lens that
//             renders by a gather map, or emboss, called for every frame)
//     the rest: the file, or the pictures
//
// At most 6 frames of at most 256 x 256 pixels are rendered. Any input renders or gives a
// ToolError that names the input or the output; nothing else may escape, and no output file
// may be left after an error.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/kestil/clips/clip.h"
#include "host/kestil/plugins/plugin.h"
#include "host/kestil/common/toolerror.h"

namespace {

std::string OwnDirectory()
{
    std::vector<char> path(4096);
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return ".";
    std::string self(path.data(), static_cast<size_t>(n));
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

std::unique_ptr<LoadedPlugin> gPlugins[2];
std::string gFolder;

void Put(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::fprintf(stderr, "kestil_fuzz_clip: cannot write %s\n", path.c_str());
        std::abort();
    }
}

std::vector<std::string> Names()
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(gFolder.c_str())) {
        while (const dirent *e = readdir(dir))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(dir);
    }
    return names;
}

void Clear()
{
    for (const std::string &name : Names())
        unlink((gFolder + "/" + name).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string dir = OwnDirectory();
    try {
        gPlugins[0] = std::make_unique<LoadedPlugin>(dir + "/hovane.prm");
        gPlugins[1] = std::make_unique<LoadedPlugin>(dir + "/emboss.prm");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kestil_fuzz_clip: %s\n", e.what());
        std::abort();
    }
    const char *tmp = std::getenv("TMPDIR");
    gFolder = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestil-fuzz-clip-" + std::to_string(getpid());
    mkdir(gFolder.c_str(), 0700);
    std::atexit([] {
        Clear();
        rmdir(gFolder.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    Clear();
    const unsigned kind = data[0] & 3, output = (data[0] >> 2) & 3;
    const LoadedPlugin &plugin = *gPlugins[(data[0] >> 4) & 1];
    ++data;
    --size;
    ClipRequest request;
    if (kind == 1) {
        // The pictures, in01.png on.
        static const char kSeparator[] = "KSTLFRM\n";
        const std::string all(reinterpret_cast<const char *>(data), size);
        size_t at = 0;
        for (int n = 1; n <= 8; ++n) {
            const size_t end = std::min(all.find(kSeparator, at), all.size());
            char name[32];
            std::snprintf(name, sizeof name, "/in%02d.png", n);
            Put(gFolder + name, data + at, end - at);
            if (end == all.size())
                break;
            at = end + sizeof kSeparator - 1;
        }
        request.in = gFolder + "/in%02d.png";
    } else {
        request.in = gFolder + "/in";
        Put(request.in, data, size);
    }
    static const char *const kOutputs[] = {"/out.nut", "/out.mp4", "/out%03d.png", "/out.mkv"};
    static const char *const kCodecs[] = {"rawvideo", "", "", "ffv1"};
    request.out = gFolder + kOutputs[output];
    request.codec = kCodecs[output];
    if (output == 1)
        request.preset = "ultrafast";
    request.frames = 6;
    request.threads = 2;
    request.quiet = true;
    request.mapCacheBytes = size_t{8} << 20;
    request.maxPixels = 256 * 256;
    const std::vector<std::string> before = Names();
    try {
        RenderClip(plugin, request);
    } catch (const ToolError &e) {
        const std::string message = e.what();
        if (message.rfind(request.in + ":", 0) != 0 && message.rfind(request.out + ":", 0) != 0 &&
            message.rfind("--", 0) != 0) {
            std::fprintf(stderr, "kestil_fuzz_clip: a message that names neither file: %s\n", e.what());
            std::abort();
        }
        if (Names().size() != before.size()) {
            std::fprintf(stderr, "kestil_fuzz_clip: files left after \"%s\"\n", e.what());
            std::abort();
        }
    }
    return 0;
}
