/*
 * Makes, flips, reads and writes pictures held as packed 32-bit pixels, blue in the low byte and
 * alpha in the high byte, top row first with no gaps between rows. PNG files go through libpng's
 * simplified API, which converts to and from that layout. A reader checks the file's kind and size
 * before allocating pixels, and remembers whether the file had alpha; the writer uses that flag to
 * choose between four and three channels.
 */
#include "picture.h"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "atomicwrite.h"
#include "toolerror.h"

namespace {

// Packs an opaque pixel without clamping, so each value must already be 0 to 255: r=16, g=32, b=48
// gives 0xFF102030.
uint32_t Bgra(int r, int g, int b)
{
    return static_cast<uint32_t>(b) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(r) << 16 | 0xFF000000u;
}

}  // namespace

// Draws the test picture pixel by pixel. Each later shape overwrites the earlier ones, so the
// order of the tests decides what lies on top.
Picture BuiltInPicture(int32_t width, int32_t height)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.pixels.resize(static_cast<size_t>(width) * height);
    // A twelfth of the shorter side, at least 8 pixels: 640x480 gives cells of 40. The minimum
    // also keeps the divisions by `cell` below from dividing by zero.
    const int32_t cell = std::max(8, std::min(width, height) / 12);
    const double cxs = width * 0.5, cys = height * 0.5;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Cells shaded by position: red grows to the right, blue downwards.
            const int cxCell = x / cell, cyCell = y / cell;
            // Scaled by the index of the last cell, so the range is 40 to 255. At width 640 the
            // last index is 15, and cell 15 gives 40 + 15 * 215 / 15 = 255. The max avoids
            // dividing by zero when there is only one column of cells.
            int r = 40 + (cxCell * 215) / std::max(1, (width - 1) / cell);
            int b = 40 + (cyCell * 215) / std::max(1, (height - 1) / cell);
            int g = ((cxCell + cyCell) % 2) ? 170 : 90;
            // Fine detail: one-pixel stripes in the upper-left quarter of every cell.
            const int lx = x % cell, ly = y % cell;
            // Inverts red and green on alternate pixels and leaves blue alone, so the position
            // shading survives in blue.
            if (lx < cell / 2 && ly < cell / 2 && ((lx + ly) % 2 == 0)) {
                r = 255 - r;
                g = 255 - g;
            }
            // Grid lines.
            if (lx == 0 || ly == 0)
                r = g = b = 20;
            // A ring and a disc, and a diagonal bar.
            const double dx = x - cxs, dy = y - cys;
            const double d = std::sqrt(dx * dx + dy * dy);
            const double ring = std::min(width, height) * 0.3;
            // A ring just under 4 pixels thick whose radius is 0.3 of the shorter side, 144 for
            // 640x480.
            if (std::fabs(d - ring) < 2.0)
                r = g = b = 250;
            const double ddx = x - width * 0.25, ddy = y - height * 0.7;
            // Compares squared distances, so no root is needed: the radius is cell * sqrt(0.6),
            // about 31 for a cell of 40.
            if (ddx * ddx + ddy * ddy < cell * cell * 0.6) {
                r = 250;
                g = 210;
                b = 30;
            }
            // Follows the corner-to-corner diagonal in the lower half only. At 640x480, row 300
            // maps to x = 400, so pixels 399 to 401 turn black.
            if (std::abs((x - y * width / std::max(1, height))) < 2 && y > height / 2)
                r = g = b = 0;
            p.pixels[static_cast<size_t>(y) * width + x] = Bgra(r, g, b);
        }
    }
    return p;
}

// Turns the row order upside down and is its own inverse, so one function serves both directions.
// `pixels` must hold width * height values; with three rows, row 0 goes to 2, 1 stays and 2 goes
// to 0.
std::vector<uint32_t> FlipRows(const std::vector<uint32_t> &pixels, int32_t width, int32_t height)
{
    std::vector<uint32_t> out(pixels.size());
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(&out[static_cast<size_t>(height - 1 - y) * width], &pixels[static_cast<size_t>(y) * width],
                    static_cast<size_t>(width) * 4);
    return out;
}

Picture ReadPng(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw ToolError(path + ": cannot read the picture (" + std::strerror(errno) + ")");
    // Rejected before libpng opens the path, since opening a named pipe could block waiting for a
    // writer.
    if (!S_ISREG(st.st_mode))
        throw ToolError(path + ": not a regular file");

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw ToolError(path + ": not a readable PNG picture (" + image.message + ")");

    Picture p;
    // Has to be read now: `image.format` describes the file only until it is overwritten with the
    // wanted output format.
    p.hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Multiplied in 64 bits, because 65536 x 65536 would wrap to 0 in 32 bits and pass the limit.
    const int64_t pixels = int64_t{image.width} * image.height;
    if (image.width > kMaxPictureSide || image.height > kMaxPictureSide || pixels > kMaxPicturePixels) {
        // The begin call left reader state allocated, and finish_read, which would release it, is
        // not reached on this path.
        png_image_free(&image);
        throw ToolError(path + ": picture of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                        " pixels is larger than the limit (" + std::to_string(kMaxPictureSide) + " on a side, " +
                        std::to_string(kMaxPicturePixels) + " pixels in all)");
    }
    p.width = static_cast<int32_t>(image.width);
    p.height = static_cast<int32_t>(image.height);
    // A 16-bit file that does not say how its samples are encoded holds the same kind of
    // values as an 8-bit one, only finer: each becomes its nearest 8-bit value. (Left alone,
    // libpng takes such samples as linear light and brightens them on the way to 8 bits.)
    image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    image.format = PNG_FORMAT_BGRA;
    p.pixels.resize(static_cast<size_t>(pixels));
    // A row stride of 0 means tightly packed rows, which matches the vector's layout.
    if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) {
        // Copies the message before the image is freed.
        const std::string why = image.message;
        png_image_free(&image);
        throw ToolError(path + ": damaged or truncated PNG picture (" + why + ")");
    }
    return p;
}

// The callback reports failure by returning false with the reason in `why`. It writes to the
// handle it is given and leaves closing it to the caller.
void WritePng(const std::string &path, const Picture &picture)
{
    WriteFileAtomically(path, "the picture", [&](FILE *file, std::string &why) {
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(picture.width);
        image.height = static_cast<png_uint_32>(picture.height);
        bool ok;
        if (picture.hasAlpha) {
            image.format = PNG_FORMAT_BGRA;
            ok = png_image_write_to_stdio(&image, file, 0, picture.pixels.data(), 0, nullptr);
        } else {
            // Without alpha the top byte is dropped: 0xFF102030 is stored as the bytes 0x30, 0x20,
            // 0x10.
            std::vector<unsigned char> bgr(picture.pixels.size() * 3);
            for (size_t i = 0; i < picture.pixels.size(); ++i) {
                bgr[3 * i] = static_cast<unsigned char>(picture.pixels[i]);
                bgr[3 * i + 1] = static_cast<unsigned char>(picture.pixels[i] >> 8);
                bgr[3 * i + 2] = static_cast<unsigned char>(picture.pixels[i] >> 16);
            }
            image.format = PNG_FORMAT_BGR;
            ok = png_image_write_to_stdio(&image, file, 0, bgr.data(), 0, nullptr);
        }
        if (!ok)
            why = image.message;
        return ok;
    });
}
