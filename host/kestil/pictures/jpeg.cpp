/*
 * Reads and writes JPEG pictures through libjpeg, turning the library's C-style failures into
 * ToolErrors. ReadJpeg opens the file and hands it to Decode, which fills the Picture or leaves a
 * reason in `why` for ReadJpeg to word; WriteJpeg runs Encode inside WriteFileAtomically. Both
 * workers keep their own ErrorTrap, so a longjmp out of libjpeg lands in the same function that
 * called the library and never crosses a C++ frame holding a destructor.
 */
#include "host/kestil/pictures/jpeg.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "host/kestil/common/atomicwrite.h"
#include "host/kestil/common/toolerror.h"

namespace {

// libjpeg reports through these: a fatal error, or a warning (a damaged or cut-short file,
// which it would otherwise fill with grey), both end the work with the message kept.
struct ErrorTrap {
    // Must stay the first member: libjpeg hands back a pointer to the manager, and Fail casts it
    // to the whole trap.
    jpeg_error_mgr manager;
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

void Fail(j_common_ptr info)
{
    ErrorTrap *trap = reinterpret_cast<ErrorTrap *>(info->err);
    info->err->format_message(info, trap->message);
    std::longjmp(trap->escape, 1);
}

// Replaces libjpeg's emit_message. Trace messages come with level 0 or more and are dropped.
void Message(j_common_ptr info, int level)
{
    if (level < 0)  // a warning: the data is damaged
        Fail(info);
}

void Trap(ErrorTrap &trap)
{
    // Fills in the whole table with defaults, so the two overrides have to come after it.
    jpeg_std_error(&trap.manager);
    trap.manager.error_exit = Fail;
    trap.manager.emit_message = Message;
    trap.message[0] = '\0';
}

struct File {
    FILE *f;
    ~File()
    {
        if (f)
            std::fclose(f);
    }
};

// The decoding itself, with nothing in it that a longjmp would skip the destructor of; false
// with `why` set when libjpeg failed.
bool Decode(FILE *file, Picture &picture, int &components, std::string &why)
{
    jpeg_decompress_struct info;
    ErrorTrap trap;
    Trap(trap);
    info.err = &trap.manager;
    // Must be armed before the first libjpeg call, because Fail may jump here from any of the
    // calls below.
    if (setjmp(trap.escape)) {
        why = trap.message;
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    components = info.num_components;
    // Checked on the file's own colour space, before asking for BGRA, which libjpeg cannot produce
    // from CMYK or YCCK.
    if (info.jpeg_color_space != JCS_GRAYSCALE && info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB) {
        why = "colour space";
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Refused before any pixels are allocated. The product is taken in 64 bits: 16384 x 4096 just
    // fits the total, while 16384 x 16384 passes both side checks and fails here.
    if (info.image_width > static_cast<JDIMENSION>(kMaxPictureSide) ||
        info.image_height > static_cast<JDIMENSION>(kMaxPictureSide) ||
        int64_t{info.image_width} * info.image_height > kMaxPicturePixels) {
        // ReadJpeg compares `why` with this exact word, and with "colour space" above, to choose
        // its message; the size is stored for that message.
        why = "limit";
        picture.width = static_cast<int32_t>(info.image_width);
        picture.height = static_cast<int32_t>(info.image_height);
        jpeg_destroy_decompress(&info);
        return false;
    }
    // Four bytes a pixel with alpha set to 255, so a decoded row fits a row of uint32_t pixels
    // exactly.
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    picture.width = static_cast<int32_t>(info.output_width);
    picture.height = static_cast<int32_t>(info.output_height);
    picture.hasAlpha = false;
    picture.pixels.assign(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height), 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = reinterpret_cast<JSAMPROW>(
            &picture.pixels[static_cast<size_t>(info.output_scanline) * static_cast<size_t>(picture.width)]);
        // Writes straight into the picture's row and advances output_scanline, which ends the
        // loop.
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

bool Encode(FILE *file, const Picture &picture, std::string &why)
{
    jpeg_compress_struct info;
    ErrorTrap trap;
    Trap(trap);
    info.err = &trap.manager;
    if (setjmp(trap.escape)) {
        why = trap.message;
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    // Picks the file's colour space and sampling from in_color_space, so that must be set first;
    // quality and sampling factors are changed only afterwards, or this would reset them.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    for (int c = 0; c < info.num_components; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is not const, but compression only reads the row.
        JSAMPROW row = const_cast<JSAMPROW>(reinterpret_cast<const JSAMPLE *>(
            &picture.pixels[static_cast<size_t>(info.next_scanline) * static_cast<size_t>(picture.width)]));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

bool IsJpegFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char head[3] = {};
    // A file that cannot be opened or is shorter than three bytes fails the read and counts as no
    // JPEG.
    return in.read(reinterpret_cast<char *>(head), 3) && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

Picture ReadJpeg(const std::string &path, JpegFacts *facts)
{
    File file{std::fopen(path.c_str(), "rb")};
    if (!file.f)
        throw ToolError(path + ": cannot read the picture (" + std::strerror(errno) + ")");
    Picture picture;
    int components = 0;
    std::string why;
    if (!Decode(file.f, picture, components, why)) {
        if (why == "limit")
            throw ToolError(path + ": a picture of " + std::to_string(picture.width) + "x" +
                            std::to_string(picture.height) + " is over the limit of " + std::to_string(kMaxPictureSide) +
                            " pixels on a side and " + std::to_string(kMaxPicturePixels) + " in all");
        if (why == "colour space")
            throw ToolError(path + ": a JPEG in a colour space kestil does not read (CMYK or YCCK); "
                                   "convert it to RGB first");
        throw ToolError(path + ": not a JPEG that can be read, damaged or truncated (" + why + ")");
    }
    // Filled in only on success; the count is the file's own, so a grey file gives 1 although its
    // pixels are held as BGRA.
    if (facts)
        facts->components = components;
    return picture;
}

void WriteJpeg(const std::string &path, const Picture &picture)
{
    WriteFileAtomically(path, "the picture", [&](FILE *file, std::string &why) { return Encode(file, picture, why); });
}
