#include "host/kestil/clips/input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "host/kestil/common/toolerror.h"

namespace clips {

std::atomic<bool> gDecoderComplained{false};
std::atomic<bool> gDecoderRanOut{false};

namespace {
std::mutex gComplaintMutex;
std::string gComplaint;
}  // namespace

void NoteDecoderLog(void *object, int level, const char *format, va_list args)
{
    if (level > AV_LOG_ERROR || !object)
        return;
    const AVClass *cls = *static_cast<const AVClass *const *>(object);
    if (cls == avcodec_get_class()) {
        const auto *context = static_cast<const AVCodecContext *>(object);
        if (context->codec && av_codec_is_decoder(context->codec)) {
            gDecoderComplained.store(true);
            return;
        }
    }
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '.'))
        line.pop_back();
    std::lock_guard<std::mutex> lock(gComplaintMutex);
    if (gComplaint.empty())
        gComplaint = line;
}

int DecoderBuffer(AVCodecContext *context, AVFrame *frame, int flags)
{
    const int r = avcodec_default_get_buffer2(context, frame, flags);
    if (r == AVERROR(ENOMEM))
        gDecoderRanOut.store(true);
    return r;
}

void ThrowIfDecoderRanOut(int code)
{
    ThrowIfOutOfMemory(code);
    if (gDecoderRanOut.exchange(false))
        throw std::bad_alloc();
}

std::string TakeComplaint(const std::string &otherwise)
{
    std::lock_guard<std::mutex> lock(gComplaintMutex);
    std::string line;
    line.swap(gComplaint);
    return line.empty() ? otherwise : line;
}

std::string SecondsText(int64_t ts, AVRational tb)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3gs", double(ts) * tb.num / tb.den);
    return text;
}

int64_t StatedVideoEnd(const AVStream *video, int64_t offset)
{
    if (video->duration != AV_NOPTS_VALUE && video->duration > 0)
        return (video->start_time != AV_NOPTS_VALUE ? video->start_time : 0) + video->duration - offset;
    const AVDictionaryEntry *tag = av_dict_get(video->metadata, "DURATION", nullptr, 0);
    unsigned h = 0, m = 0;
    double sec = 0;
    if (tag && std::sscanf(tag->value, "%u:%u:%lf", &h, &m, &sec) == 3)
        return av_rescale_q(static_cast<int64_t>((h * 3600.0 + m * 60.0 + sec) * 1e6), AV_TIME_BASE_Q, video->time_base);
    return AV_NOPTS_VALUE;
}

namespace {

// Where a Matroska or WebM file says it ends: its Segment's end, from the header's element
// sizes; -1 when the file does not say (a segment of unknown size, as a live stream writes).
int64_t MatroskaEnd(const unsigned char *head, size_t size)
{
    size_t at = 0;
    // An EBML number at `at`: its length from the first byte's leading zeros.
    const auto number = [&](bool keepMarker, uint64_t &value, bool &unknown) {
        if (at >= size || head[at] == 0)
            return false;
        int length = 1;
        while (!(head[at] & (0x80 >> (length - 1))))
            ++length;
        if (at + length > size)
            return false;
        value = keepMarker ? head[at] : head[at] & (0xFF >> length);
        unknown = value == (0xFFu >> length);
        for (int i = 1; i < length; ++i) {
            value = value << 8 | head[at + i];
            unknown = unknown && head[at + i] == 0xFF;
        }
        at += length;
        return true;
    };
    uint64_t id = 0, length = 0;
    bool unknown = false;
    if (!number(true, id, unknown) || id != 0x1A45DFA3 || !number(false, length, unknown) || unknown || length > size - at)
        return -1;
    at += length;
    if (!number(true, id, unknown) || id != 0x18538067 || !number(false, length, unknown) || unknown ||
        length > (uint64_t{1} << 60))
        return -1;
    return static_cast<int64_t>(at + length);
}

// Where an MP4 or QuickTime file says it ends: the end of its last top-level box, each box's size
// read at its start; -1 when it is none (its first box no "ftyp").
int64_t Mp4End(FILE *file, int64_t fileSize)
{
    int64_t at = 0;
    for (int boxes = 0; at < fileSize && boxes < 100000; ++boxes) {
        unsigned char head[16];
        if (fseeko(file, at, SEEK_SET) != 0 || std::fread(head, 1, 8, file) != 8)
            return at + 8;  // a box header cut short
        if (boxes == 0 && std::memcmp(head + 4, "ftyp", 4) != 0)
            return -1;
        uint64_t size = uint64_t{head[0]} << 24 | uint64_t{head[1]} << 16 | uint64_t{head[2]} << 8 | head[3];
        if (size == 1) {
            if (std::fread(head + 8, 1, 8, file) != 8)
                return at + 16;
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | head[i];
        } else if (size == 0) {
            return fileSize;  // the last box runs to the end
        }
        if (size < 8 || size > uint64_t{1} << 60)
            return -1;
        at += static_cast<int64_t>(size);
    }
    return at;
}

// The kind of a file from the first `got` bytes of `head`, as the libraries' probes make it out:
// the first 2 KB, then twice as many each time until one kind is certain (the highest score)
// or all `got` bytes have been seen. Probing the whole megabyte at once took some 35 ms, where
// the first 2 KB of a common clip already say what it is.
const AVInputFormat *ProbeKind(const std::vector<unsigned char> &head, size_t got, int &score)
{
    std::vector<unsigned char> seen;
    for (size_t n = std::min<size_t>(2048, got);; n = std::min(got, 2 * n)) {
        seen.assign(head.begin(), head.begin() + static_cast<ptrdiff_t>(n));
        seen.resize(n + AVPROBE_PADDING_SIZE, 0);
        AVProbeData probe{"", seen.data(), static_cast<int>(n), nullptr};
        score = 0;
        const AVInputFormat *format = av_probe_input_format3(&probe, 1, &score);
        if ((format && score >= AVPROBE_SCORE_MAX) || n == got)
            return format;
    }
}

// A YUV4MPEG file is its header line, then frames of one size, each after a "FRAME" line: a file
// whose length is no whole number of them ends part way through a frame, which the libraries
// take for the end of the clip.
void CheckYuvFrames(const std::string &path, const AVFormatContext *in, const InputFile &file)
{
    if (std::strcmp(in->iformat->name, "yuv4mpegpipe") != 0 || in->nb_streams != 1 || file.firstLine < 0)
        return;
    const AVStream *st = in->streams[0];
    const AVCodecParameters *p = st->codecpar;
    const int frameBytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(p->format), p->width, p->height, 1);
    if (frameBytes <= 0)
        return;
    const int64_t each = frameBytes + 6, body = file.size - file.firstLine;
    if (body % each == 0)
        return;
    const int64_t whole = body / each, part = std::max<int64_t>(0, body % each - 6);
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    const std::string at = rate.num > 0 ? " (at " + SecondsText(whole, av_inv_q(rate)) + ")" : "";
    throw ToolError(path + ": ends part way through frame " + std::to_string(whole) + at + ", " + std::to_string(part) +
                    " of its " + std::to_string(frameBytes) + " bytes there; the file is cut short");
}

}  // namespace

InputPtr OpenInput(const std::string &path, InputFile &file, std::string &why)
{
    // A file is known by its contents alone, never by its name; only an image-sequence
    // pattern, which names no one file, is left to the libraries to make out.
    const AVInputFormat *format = nullptr;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        // A clip is read twice, once to know its kind and once to render it, and its length is
        // checked against the file's: a pipe, a FIFO or a device cannot be.
        if (S_ISDIR(st.st_mode))
            throw ToolError(path + ": is a folder, not a clip");
        if (!S_ISREG(st.st_mode))
            throw ToolError(path + ": is " +
                            (S_ISFIFO(st.st_mode)   ? "a pipe (FIFO)"
                             : S_ISCHR(st.st_mode)  ? "a character device"
                             : S_ISSOCK(st.st_mode) ? "a socket"
                                                    : "not a regular file") +
                            ", which kestil cannot read twice (once to know its kind, once to render it); save the "
                            "clip to a file and render that");
        file.size = st.st_size;
        std::vector<unsigned char> head(size_t{1} << 20);
        FILE *in = std::fopen(path.c_str(), "rb");
        if (!in) {
            why = std::strerror(errno);
            return nullptr;
        }
        const size_t got = std::fread(head.data(), 1, head.size(), in);
        file.statedSize = MatroskaEnd(head.data(), got);
        if (file.statedSize < 0)
            file.statedSize = Mp4End(in, file.size);
        std::fclose(in);
        if (const void *end = std::memchr(head.data(), '\n', got))
            file.firstLine = static_cast<const unsigned char *>(end) - head.data() + 1;
        int score = 0;
        format = ProbeKind(head, got, score);
        if (!format || score < AVPROBE_SCORE_RETRY) {
            why = got ? "its contents are of no kind the FFmpeg libraries know" : "it is empty";
            return nullptr;
        }
    }
    TakeComplaint("");
    AVFormatContext *raw = nullptr;
    const int err = avformat_open_input(&raw, path.c_str(), format, nullptr);
    if (err == AVERROR_EOF)
        throw ToolError(path + ": has no video frames (the file ends before any)");
    if (err < 0) {
        why = TakeComplaint(AvError(err));
        if (!format)
            return nullptr;
        // An MP4 or QuickTime file keeps its index (the moov atom) at one end: without it,
        // nothing in the file can be found.
        if (why.find("moov atom not found") != std::string::npos)
            throw ToolError(path + ": has no index (no moov atom), so none of its frames can be found; the file is cut "
                                   "short or was never finished");
        throw ToolError(path + ": a " + format->name + " file that cannot be read (" + why + ")");
    }
    InputPtr in(raw);
    CheckYuvFrames(path, in.get(), file);
    // A file the libraries recognise whose streams cannot be read holds no frames to render.
    if (const int info = avformat_find_stream_info(in.get(), nullptr); info < 0)
        throw ToolError(path + (info == AVERROR_EOF ? ": has no video frames"
                                                    : ": cannot read its streams (" + AvError(info) + ")"));
    // What the look at the first frames found is found again, and named, as they are rendered.
    gDecoderComplained.store(false);
    TakeComplaint("");
    return in;
}

bool IsYuv(AVPixelFormat format)
{
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    return d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3;
}

bool HasAlpha(AVPixelFormat format)
{
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    return d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
}

}  // namespace clips
