/*
 * Chooses a picture's output format from its file name, writes it, and reports the result on
 * stderr. Writing and reporting both derive the format from the name through the same function, so
 * they agree. Reporting belongs after writing, because it reads the finished file's size from
 * disk.
 */
#include "picturefile.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>

#include "commands.h"
#include "toolerror.h"

namespace {

// A dot before the last slash belongs to a directory, so "dir.v1/out" has no extension, while
// "a/B.PNG" gives "png".
std::string LowerExtension(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot + 1);
    // std::tolower needs a value in unsigned char range; a plain char may be negative for
    // non-ASCII bytes.
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

PictureFormat OutputFormat(const std::string &out)
{
    const std::string ext = LowerExtension(out);
    if (ext == "png")
        return PictureFormat::Png;
    // Names of other picture formats would get PNG bytes under a name that says otherwise.
    for (const char *other : {"jpg", "jpeg", "jpe", "jfif", "bmp", "dib", "tif", "tiff", "webp", "gif", "tga", "ppm",
                              "pgm", "pbm", "pnm", "exr", "avif", "heic", "jxl", "ico"})
        if (ext == other)
            throw ToolError(out + ": kestil writes pictures as PNG (.png), not as ." + ext +
                            "; name the output .png");
    // Reached with no extension or an unlisted one, so "out" and "out.data" are written as PNG.
    return PictureFormat::Png;
}

const char *FormatName(PictureFormat format)
{
    switch (format) {
    case PictureFormat::Png:
        return "PNG";
    }
    return "?";
}

void WritePicture(const std::string &out, const Picture &picture)
{
    switch (OutputFormat(out)) {
    case PictureFormat::Png:
        WritePng(out, picture);
        return;
    }
}

void ReportWritten(const std::string &out, const Picture &picture, std::chrono::steady_clock::time_point started)
{
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    struct stat st {};
    const long long bytes = stat(out.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    char size[32];
    // Whole bytes below 10 KiB, rounded KiB below 10 MiB, then MiB with one decimal. 320000 bytes
    // is 312.5 KiB, and adding 512 before the division makes it 313.
    if (bytes < 10 * 1024)
        std::snprintf(size, sizeof size, "%lld bytes", bytes);
    else if (bytes < 10LL * 1024 * 1024)
        std::snprintf(size, sizeof size, "%lld KiB", (bytes + 512) / 1024);
    else
        std::snprintf(size, sizeof size, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    std::fprintf(stderr, "kestil: wrote %s (%dx%d %s, %s) in %.2f s\n", out.c_str(), picture.width, picture.height,
                 FormatName(OutputFormat(out)), size, seconds);
}
