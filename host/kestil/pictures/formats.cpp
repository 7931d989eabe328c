/*
 * Reads pictures according to their contents and writes them according to the output's name. Input
 * is tested for JPEG first, then for the formats FFmpeg handles, and anything left goes to the PNG
 * reader, whose error then serves for unknown files. For grey JPEGs and for grey or 16-bit PNGs
 * the reader also supplies a note about the conversion. Writing and reporting share one
 * name-to-format rule, and the report has to follow the write because it takes the size from the
 * finished file.
 */
#include "host/kestil/common/echo.h"
#include "host/kestil/pictures/formats.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <fstream>

#include "host/kestil/pictures/ffmpeg_pictures.h"
#include "host/kestil/pictures/jpeg.h"
#include "host/kestil/pictures/png.h"
#include "host/kestil/common/toolerror.h"

namespace {

// The extension is what follows the last dot, if that dot is in the final path component:
// "dir.v1/out" gives "", "a/B.JPG" gives "jpg".
std::string LowerExtension(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string ext = path.substr(dot + 1);
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// What a PNG's header says of its samples: bit depth and colour type, or false for a file too
// short to hold them (which ReadPng then reports).
bool PngSamples(const std::string &path, int &depth, int &colourType)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char head[26] = {};
    // A PNG has an 8-byte signature and a 4-byte chunk length before the chunk type at offset 12.
    // Width and height fill bytes 16 to 23, which puts the bit depth at 24 and the colour type at
    // 25.
    if (!in.read(reinterpret_cast<char *>(head), sizeof head) ||
        std::string(reinterpret_cast<char *>(head + 12), 4) != "IHDR")
        return false;
    depth = head[24];
    colourType = head[25];
    return true;
}

}  // namespace

bool IsPictureFile(const std::string &path)
{
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::ifstream in(path, std::ios::binary);
    unsigned char head[8] = {};
    // The && keeps a file shorter than 8 bytes from being compared; it then fails the PNG test and
    // the other tests still run.
    return (in.read(reinterpret_cast<char *>(head), 8) && std::equal(head, head + 8, kPng)) || IsJpegFile(path) ||
           OtherPictureFormat(path) != nullptr;
}

Picture ReadPicture(const std::string &path, std::string &note)
{
    // Cleared first so that a note from an earlier picture cannot survive into this one.
    note.clear();
    if (IsJpegFile(path)) {
        JpegFacts facts;
        Picture picture = ReadJpeg(path, &facts);
        if (facts.components == 1)
            note = path + ": a grey JPEG, worked as 8-bit colour (each pixel's grey in all three colours)";
        return picture;
    }
    if (OtherPictureFormat(path))
        return ReadOtherPicture(path);
    Picture picture = ReadPng(path);
    // Describes plain 8-bit colour, the case that needs no note.
    int depth = 8, colourType = 2;
    if (PngSamples(path, depth, colourType)) {
        // PNG colour type 0 is grey and 4 is grey with alpha. Palette pictures, type 3, get no
        // grey note.
        const bool grey = colourType == 0 || colourType == 4;
        std::string what;
        if (depth == 16)
            what = grey ? "16-bit grey" : "16-bit";
        else if (grey)
            what = "grey";
        // A 16-bit grey file with alpha is reported as "a 16-bit grey picture, worked and written
        // as 8-bit colour with alpha (the nearest 8-bit values)"; an 8-bit colour file leaves the
        // note empty.
        if (!what.empty())
            note = path + ": a " + what + " picture, worked and written as 8-bit colour" +
                   (picture.hasAlpha ? " with alpha" : "") + (depth == 16 ? " (the nearest 8-bit values)" : "");
    }
    return picture;
}

PictureFormat OutputFormat(const std::string &out)
{
    const std::string ext = LowerExtension(out);
    if (ext == "png")
        return PictureFormat::Png;
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif")
        return PictureFormat::Jpeg;
    // Names of other picture formats would get PNG bytes under a name that says otherwise.
    for (const char *other : {"bmp", "dib", "tif", "tiff", "webp", "gif", "tga", "ppm", "pgm", "pbm", "pnm", "exr",
                              "avif", "heic", "jxl", "ico"})
        if (ext == other)
            throw ToolError(out + ": kestil writes pictures as PNG (.png) or JPEG (.jpg, .jpeg), not as ." + ext +
                            "; name the output .png or .jpg");
    // A missing or unlisted extension falls through to PNG, so "out" and "out.data" are accepted.
    return PictureFormat::Png;
}

const char *FormatName(PictureFormat format)
{
    switch (format) {
    case PictureFormat::Png:
        return "PNG";
    case PictureFormat::Jpeg:
        return "JPEG";
    }
    // Reached only by a value outside the enumerators; a new format needs its own case above.
    return "?";
}

void WritePicture(const std::string &out, const Picture &picture)
{
    // A refused extension throws here, before either writer is called.
    switch (OutputFormat(out)) {
    case PictureFormat::Png:
        WritePng(out, picture);
        return;
    case PictureFormat::Jpeg:
        WriteJpeg(out, picture);
        return;
    }
}

void ReportWritten(const std::string &out, const Picture &picture, std::chrono::steady_clock::time_point started)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    struct stat st {};
    const long long bytes = stat(out.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
    char size[32];
    // Switches units at 10 KiB and 10 MiB: 10239 prints as bytes, 10240 as "10 KiB" and 10485760
    // as "10.0 MiB". Adding 512 rounds to the nearest KiB.
    if (bytes < 10 * 1024)
        std::snprintf(size, sizeof size, "%lld bytes", bytes);
    else if (bytes < 10LL * 1024 * 1024)
        std::snprintf(size, sizeof size, "%lld KiB", (bytes + 512) / 1024);
    else
        std::snprintf(size, sizeof size, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    // Goes by the picture's alpha flag, not its pixels, so a fully opaque picture that carries
    // alpha gets the note too.
    if (OutputFormat(out) == PictureFormat::Jpeg && picture.hasAlpha)
        std::fprintf(stderr, "kestil: note: %s: JPEG holds no alpha; the picture's alpha was left out\n",
                     EscapedText(out).c_str());
    std::fprintf(stderr, "kestil: wrote %s (%dx%d %s, %s) in %.2f s\n", EscapedText(out).c_str(), picture.width,
                 picture.height, FormatName(OutputFormat(out)), size, seconds);
}
