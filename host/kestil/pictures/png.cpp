#include "host/kestil/pictures/png.h"

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "host/kestil/common/atomicwrite.h"
#include "host/kestil/common/toolerror.h"

namespace {

uint32_t BigEndian32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// How many bytes a zlib stream inflates to, or some number above `most` once past it.
uint64_t InflatedSize(const unsigned char *data, size_t size, uint64_t most)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return most + 1;
    unsigned char scratch[16384];
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = static_cast<uInt>(size);
    uint64_t total = 0;
    int status = Z_OK;
    while (status == Z_OK && total <= most) {
        z.next_out = scratch;
        z.avail_out = sizeof scratch;
        status = inflate(&z, Z_NO_FLUSH);
        total += sizeof scratch - z.avail_out;
        if (status == Z_BUF_ERROR || (status == Z_OK && z.avail_out != 0 && z.avail_in == 0))
            break;  // cut short: libpng reports it, or ignores the chunk
    }
    inflateEnd(&z);
    return total;
}

// Where a chunk's compressed contents start, or `size` when it has none: zTXt and iCCP
// after their keyword and method byte, iTXt after its keyword, flag, method, language and
// translated keyword when its flag says compressed.
size_t CompressedStart(const std::string &type, const unsigned char *data, size_t size)
{
    if (size == 0)
        return size;
    const unsigned char *end = data + size;
    const unsigned char *p = static_cast<const unsigned char *>(std::memchr(data, 0, size));
    if (!p)
        return size;
    ++p;
    if (type == "zTXt" || type == "iCCP")
        return p < end ? static_cast<size_t>(p + 1 - data) : size;
    // iTXt
    if (end - p < 2 || p[0] != 1)
        return size;
    p += 2;
    for (int field = 0; field < 2; ++field) {
        p = static_cast<const unsigned char *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        if (!p)
            return size;
        ++p;
    }
    return static_cast<size_t>(p - data);
}

// Walks the chunks of a PNG file before libpng reads it, for what libpng's reading functions
// leave unchecked here. libpng would allocate whatever a chunk's length claims before it
// finds the file too short, and keep up to a thousand text chunks of up to 8 MB each once
// unpacked; and it accepts a file whose image data is complete but whose IEND chunk is
// missing, cut short or damaged. Throws a ToolError for any of these. A file that does not
// open with the PNG signature is left to libpng to name.
void CheckPngChunks(const std::string &path, FILE *file, uint64_t fileSize)
{
    unsigned char signature[8];
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (std::fread(signature, 1, 8, file) != 8 || std::memcmp(signature, kSignature, 8) != 0)
        return;
    const std::string damaged = path + ": damaged or truncated PNG picture (";
    uint64_t at = 8, metadata = 0;
    std::vector<unsigned char> data;
    for (;;) {
        unsigned char header[8];
        const size_t got = std::fread(header, 1, 8, file);
        if (got == 0)
            throw ToolError(damaged + "it ends at byte " + std::to_string(at) + " without an IEND chunk)");
        if (got < 8)
            throw ToolError(damaged + "it ends in the middle of a chunk header at byte " + std::to_string(at) + ")");
        const uint32_t length = BigEndian32(header);
        const std::string type(reinterpret_cast<const char *>(header + 4), 4);
        const std::string where = "chunk at byte " + std::to_string(at);
        for (const char c : type)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                throw ToolError(damaged + "the " + where + " has no chunk type)");
        if (length > 0x7FFFFFFFu || at + 12 + length > fileSize)
            throw ToolError(damaged + "its " + type + " " + where + " claims " + std::to_string(length) +
                            " bytes, past the end of the file)");
        if (type == "IEND") {
            unsigned char crc[4];
            const uint32_t expected = static_cast<uint32_t>(crc32(0, header + 4, 4));
            if (length != 0 || std::fread(crc, 1, 4, file) != 4 || BigEndian32(crc) != expected)
                throw ToolError(damaged + "its IEND chunk is damaged)");
            return;
        }
        if (type != "IDAT") {
            if (length > kMaxPngChunkBytes)
                throw ToolError(path + ": PNG picture's " + type + " " + where + " holds " + std::to_string(length) +
                                " bytes, over the limit of " + std::to_string(kMaxPngChunkBytes) +
                                " for a chunk other than image data");
            metadata += length;
            if (type == "zTXt" || type == "iTXt" || type == "iCCP") {
                data.resize(length);
                if (std::fread(data.data(), 1, length, file) != length)
                    throw ToolError(damaged + "cannot read its " + type + " " + where + ")");
                const size_t start = CompressedStart(type, data.data(), length);
                if (start < length && metadata <= kMaxPngMetadataBytes)
                    metadata += InflatedSize(data.data() + start, length - start, kMaxPngMetadataBytes - metadata);
                if (std::fseek(file, 4, SEEK_CUR) != 0)
                    throw ToolError(damaged + "cannot read past its " + type + " " + where + ")");
            } else if (std::fseek(file, static_cast<long>(length) + 4, SEEK_CUR) != 0) {
                throw ToolError(damaged + "cannot read past its " + type + " " + where + ")");
            }
            if (metadata > kMaxPngMetadataBytes)
                throw ToolError(path + ": PNG picture's chunks other than image data come to more than the limit of " +
                                std::to_string(kMaxPngMetadataBytes) + " bytes (compressed ones counted unpacked)");
        } else if (std::fseek(file, static_cast<long>(length) + 4, SEEK_CUR) != 0) {
            throw ToolError(damaged + "cannot read past its " + type + " " + where + ")");
        }
        at += 12 + length;
    }
}

}  // namespace

Picture ReadPng(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw ToolError(path + ": cannot read the picture (" + std::strerror(errno) + ")");
    if (!S_ISREG(st.st_mode))
        throw ToolError(path + ": not a regular file");
    {
        const std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
        if (!file)
            throw ToolError(path + ": cannot read the picture (" + std::strerror(errno) + ")");
        CheckPngChunks(path, file.get(), static_cast<uint64_t>(st.st_size));
    }

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw ToolError(path + ": not a readable PNG picture (" + image.message + ")");

    Picture p;
    p.hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    const int64_t pixels = int64_t{image.width} * image.height;
    if (image.width > kMaxPictureSide || image.height > kMaxPictureSide || pixels > kMaxPicturePixels) {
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
    try {
        p.pixels.resize(static_cast<size_t>(pixels));
    } catch (const std::bad_alloc &) {
        png_image_free(&image);
        throw ToolError(path + ": not enough memory for a picture of " + std::to_string(image.width) + " x " +
                        std::to_string(image.height) + " pixels");
    }
    if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr)) {
        const std::string why = image.message;
        png_image_free(&image);
        throw ToolError(path + ": damaged or truncated PNG picture (" + why + ")");
    }
    return p;
}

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
