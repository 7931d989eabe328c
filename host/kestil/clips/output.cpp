/*
 * Settles how a clip is encoded and carries the muxer's bytes into a stdio file. ChooseEncoder
 * comes first, since ChoosePixelFormat picks from the formats that its codec lists. SinkWrite and
 * SinkSeek are callbacks that share one FileSink through `opaque`; a failed write leaves its cause
 * in the sink's `error`, while a failed seek is told by the return value alone.
 */
#include "host/kestil/clips/output.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "host/kestil/clips/input.h"
#include "host/kestil/common/echo.h"
#include "host/kestil/common/toolerror.h"

namespace clips {

const AVCodec *ChooseEncoder(const std::string &asked, const AVOutputFormat *format, const std::string &out)
{
    if (!asked.empty()) {
        static const std::map<std::string, std::string> kNames = {
            {"h264", "libx264"}, {"x264", "libx264"}, {"vp9", "libvpx-vp9"}, {"ffv1", "ffv1"}, {"png", "png"}};
        const auto it = kNames.find(asked);
        // A name outside the table goes to FFmpeg unchanged, so any of its video encoders can be
        // asked for.
        const AVCodec *codec = avcodec_find_encoder_by_name(it != kNames.end() ? it->second.c_str() : asked.c_str());
        if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
            throw UsageError("--codec: '" + EchoText(asked) + "' is no video encoder this build of FFmpeg has");
        return codec;
    }
    const std::string name = format->name;
    const char *encoder = nullptr;
    if (name == "mp4" || name == "mov" || name == "matroska" || name == "avi")
        encoder = "libx264";
    else if (name == "webm")
        encoder = "libvpx-vp9";
    else if (name == "image2")
        encoder = "png";
    // Other containers get the encoder for the muxer's own default video codec. Where a preferred
    // encoder is absent from the build, no other is tried: the error asks for --codec.
    const AVCodec *codec = encoder ? avcodec_find_encoder_by_name(encoder) : avcodec_find_encoder(format->video_codec);
    if (!codec)
        throw ToolError(out + ": no video encoder for a " + name + " file here; name one with --codec");
    return codec;
}

bool IsYuv4mpeg(const AVOutputFormat *format)
{
    return std::strcmp(format->name, "yuv4mpegpipe") == 0;
}

AVPixelFormat ChoosePixelFormat(const AVCodec *codec, const AVOutputFormat *container, AVPixelFormat input, bool alpha)
{
    // The formats the encoder takes; wrapped frames list none, and in a YUV4MPEG file take
    // what the file holds.
    static constexpr AVPixelFormat kYuv4mpegHolds[] = {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P,
                                                       AV_PIX_FMT_NONE};
    const AVPixelFormat *formats = codec->pix_fmts ? codec->pix_fmts : IsYuv4mpeg(container) ? kYuv4mpegHolds : nullptr;
    // An encoder that lists no formats (rawvideo) takes any: the effect's own.
    if (!formats)
        return AV_PIX_FMT_BGRA;
    const auto offers = [formats](AVPixelFormat format) {
        for (const AVPixelFormat *p = formats; *p != AV_PIX_FMT_NONE; ++p)
            if (*p == format)
                return true;
        return false;
    };
    // Where both are offered, a clip without alpha gets BGR0, so no alpha channel is stored for
    // it. The RGBA and RGB24 pair below works the same way.
    if (offers(AV_PIX_FMT_BGRA) && (alpha || !offers(AV_PIX_FMT_BGR0)))
        return AV_PIX_FMT_BGRA;
    if (offers(AV_PIX_FMT_BGR0))
        return AV_PIX_FMT_BGR0;
    if (offers(AV_PIX_FMT_RGBA) && (alpha || !offers(AV_PIX_FMT_RGB24)))
        return AV_PIX_FMT_RGBA;
    if (offers(AV_PIX_FMT_RGB24))
        return AV_PIX_FMT_RGB24;
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(input);
    // Alpha goes before chroma resolution: a 4:4:4 clip with alpha takes YUVA420P here even if
    // YUV444P is offered.
    if (alpha && offers(AV_PIX_FMT_YUVA420P))
        return AV_PIX_FMT_YUVA420P;
    if (d && IsYuv(input)) {
        // The shifts are halvings of the chroma planes: 0 and 0 is 4:4:4, 1 and 0 is 4:2:2. Other
        // layouts, such as 4:1:1 with 2 and 0, go on to 4:2:0.
        if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0 && offers(AV_PIX_FMT_YUV444P))
            return AV_PIX_FMT_YUV444P;
        if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0 && offers(AV_PIX_FMT_YUV422P))
            return AV_PIX_FMT_YUV422P;
    }
    if (offers(AV_PIX_FMT_YUV420P))
        return AV_PIX_FMT_YUV420P;
    const AVPixelFormat best = avcodec_find_best_pix_fmt_of_list(formats, AV_PIX_FMT_BGRA, alpha, nullptr);
    if (best == AV_PIX_FMT_NONE)
        throw ToolError(std::string("--codec: ") + codec->name + " takes no picture format kestil makes");
    return best;
}

int SinkWrite(void *opaque, uint8_t *data, int size)
{
    auto *sink = static_cast<FileSink *>(opaque);
    if (std::fwrite(data, 1, static_cast<size_t>(size), sink->file) != static_cast<size_t>(size)) {
        // EIO stands in when errno is 0, so that `error` is never 0 after a failure.
        sink->error = errno ? errno : EIO;
        return AVERROR(sink->error);
    }
    return size;
}

int64_t SinkSeek(void *opaque, int64_t offset, int whence)
{
    auto *sink = static_cast<FileSink *>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        // Flushed first, because fstat does not count bytes still in stdio's buffer.
        if (std::fflush(sink->file) != 0 || fstat(fileno(sink->file), &st) != 0)
            return AVERROR(errno);
        return st.st_size;
    }
    // AVSEEK_FORCE is FFmpeg's own flag and is masked off, as fseeko knows only the standard
    // origins.
    if (fseeko(sink->file, offset, whence & ~AVSEEK_FORCE) != 0)
        return AVERROR(errno);
    return ftello(sink->file);
}

}  // namespace clips
