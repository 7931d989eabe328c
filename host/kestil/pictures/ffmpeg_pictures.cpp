/*
 * Recognises BMP, TIFF and WebP files by their first bytes and decodes them with FFmpeg into BGRA
 * pixels. Reading identifies the kind, loads the whole file, sends it to the decoder as one
 * packet, checks the frame's size, converts it with libswscale and then settles the alpha channel.
 * Each failure becomes a ToolError that starts with the path. The identification step keeps
 * nothing open, so it can also be used alone to test a file.
 */
#include "host/kestil/pictures/ffmpeg_pictures.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "host/kestil/common/toolerror.h"
#include "host/kestil/pictures/bgrarows.h"

namespace {

// The largest file taken whole into memory: an uncompressed picture at the pixel limit, with room.
constexpr int64_t kMaxFileBytes = kMaxPicturePixels * 8 + (int64_t{1} << 20);

// Ties a format's name in messages to the FFmpeg decoder that reads it.
struct Kind {
    const char *name;
    AVCodecID codec;
};

// Checks the length first, so bytes beyond those read are never compared. `magic` is measured with
// strlen and therefore cannot contain a zero byte.
bool Begins(const unsigned char *head, size_t have, const char *magic, size_t at = 0)
{
    const size_t n = std::strlen(magic);
    return have >= at + n && std::memcmp(head + at, magic, n) == 0;
}

// Returns a pointer to a static entry, which the caller must not free, or null when nothing
// matches. A file that cannot be opened gives no bytes and so also returns null.
const Kind *KindOf(const std::string &path)
{
    static const Kind kBmp{"BMP", AV_CODEC_ID_BMP}, kTiff{"TIFF", AV_CODEC_ID_TIFF}, kWebp{"WebP", AV_CODEC_ID_WEBP};
    std::ifstream in(path, std::ios::binary);
    unsigned char head[18] = {};
    in.read(reinterpret_cast<char *>(head), sizeof head);
    const size_t have = static_cast<size_t>(in.gcount());
    // All 18 bytes are required because the header size is read from bytes 14 to 17, lowest byte
    // first: 40, 0, 0, 0 gives 40.
    if (have >= 18 && Begins(head, have, "BM")) {
        // The info header's own size, one of the known ones, so that text beginning "BM" is none.
        const uint32_t info = head[14] | head[15] << 8 | head[16] << 16 | static_cast<uint32_t>(head[17]) << 24;
        for (uint32_t known : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u})
            if (info == known)
                return &kBmp;
        return nullptr;
    }
    // Compared with memcmp because both signatures contain a zero byte, where Begins would stop
    // measuring.
    if (have >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0))
        return &kTiff;
    // A RIFF file carries a four-byte length after its tag, so the form name starts at offset 8.
    if (Begins(head, have, "RIFF") && Begins(head, have, "WEBP", 8))
        return &kWebp;
    return nullptr;
}

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

const char *OtherPictureFormat(const std::string &path)
{
    const Kind *kind = KindOf(path);
    return kind ? kind->name : nullptr;
}

// Resources are held by unique_ptr or by locals, so the throws during decoding release them.
Picture ReadOtherPicture(const std::string &path)
{
    const Kind *kind = KindOf(path);
    if (!kind)
        throw ToolError(path + ": not a BMP, TIFF or WebP picture");
    const std::string what = path + ": not a readable " + kind->name + " picture";

    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw ToolError(path + ": cannot read (" + std::strerror(errno) + ")");
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (st.st_size > kMaxFileBytes)
        throw ToolError(path + ": a " + kind->name + " file of " + std::to_string(st.st_size) +
                        " bytes is larger than the limit for a picture");
    // FFmpeg's bitstream readers may read beyond the end of the data, so the input needs this
    // zeroed padding after it.
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    {
        std::ifstream in(path, std::ios::binary);
        if (!in.read(reinterpret_cast<char *>(bytes.data()), st.st_size))
            throw ToolError(path + ": cannot read (" + std::strerror(errno) + ")");
    }

    // The decoder's own log lines stay quiet: the one message is ours.
    struct QuietLog {
        // The log level is global to the process, so the destructor restores it on every way out,
        // throws included. Declared before the decoder objects, it is destroyed after them, which
        // keeps their cleanup quiet too.
        int was = av_log_get_level();
        QuietLog() { av_log_set_level(AV_LOG_QUIET); }
        ~QuietLog() { av_log_set_level(was); }
    } quiet;
    const AVCodec *codec = avcodec_find_decoder(kind->codec);
    if (!codec)
        throw ToolError(path + ": this FFmpeg has no " + kind->name + " decoder");
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext *)> context(
        avcodec_alloc_context3(codec), [](AVCodecContext *c) { avcodec_free_context(&c); });
    std::unique_ptr<AVFrame, void (*)(AVFrame *)> frame(av_frame_alloc(), [](AVFrame *f) { av_frame_free(&f); });
    std::unique_ptr<AVPacket, void (*)(AVPacket *)> packet(av_packet_alloc(), [](AVPacket *p) { av_packet_free(&p); });
    if (!context || !frame || !packet)
        throw ToolError(path + ": out of memory decoding it");
    // Must be set before avcodec_open2, which sets up the decoder's threading.
    context->thread_count = 1;
    int rc = avcodec_open2(context.get(), codec, nullptr);
    if (rc < 0)
        throw ToolError(what + " (" + AvError(rc) + ")");
    // The whole file is one packet, as an image decoder takes it.
    packet->data = bytes.data();
    packet->size = static_cast<int>(st.st_size);
    rc = avcodec_send_packet(context.get(), packet.get());
    // A null packet marks the end of input, so a decoder that holds frames back hands over what it
    // has.
    if (rc >= 0)
        avcodec_send_packet(context.get(), nullptr);
    // Takes one frame only; any further pictures in the file are not read.
    if (rc >= 0)
        rc = avcodec_receive_frame(context.get(), frame.get());
    if (rc < 0)
        throw ToolError(what + " (" + AvError(rc) + ")");

    const int width = frame->width, height = frame->height;
    if (width < 1 || height < 1)
        throw ToolError(what + " (no pixels)");
    // The dimensions come from the file, so they are checked before the pixel vector is sized,
    // with the product in 64 bits to avoid overflow.
    if (width > kMaxPictureSide || height > kMaxPictureSide || int64_t{width} * height > kMaxPicturePixels)
        throw ToolError(path + ": picture of " + std::to_string(width) + " x " + std::to_string(height) +
                        " pixels is larger than the limit (" + std::to_string(kMaxPictureSide) + " on a side, " +
                        std::to_string(kMaxPicturePixels) + " pixels in all)");
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    if (!desc)
        throw ToolError(what + " (pixels of no known layout)");

    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.hasAlpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
    picture.pixels.assign(static_cast<size_t>(width) * height, 0u);
    // Source and destination have the same size, so this changes the pixel format without
    // resampling.
    SwsContext *sws = sws_getContext(width, height, format, width, height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                     nullptr);
    if (!sws)
        throw ToolError(what + " (its pixels cannot be turned into colour)");
    std::vector<uint8_t> spare;
    ScaleIntoBgraRows(sws, *frame, picture.pixels.data(), width, spare);
    sws_freeContext(sws);
    // The WebP decoder gives every lossless picture alpha, used or not: there a picture has
    // alpha when some pixel is not opaque.
    if (picture.hasAlpha && kind->codec == AV_CODEC_ID_WEBP) {
        // Has to run before the opaque fill below, which would erase the evidence. One pixel with
        // an alpha other than 255 is enough to keep the channel.
        picture.hasAlpha = false;
        for (uint32_t p : picture.pixels)
            if ((p >> 24) != 0xFF) {
                picture.hasAlpha = true;
                break;
            }
    }
    // Gives pictures without alpha a uniform opaque top byte: 0x00102030 becomes 0xFF102030.
    if (!picture.hasAlpha)
        for (uint32_t &p : picture.pixels)
            p |= 0xFF000000u;
    return picture;
}
