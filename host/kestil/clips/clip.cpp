#include "host/kestil/clips/clip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "host/kestil/common/atomicwrite.h"
#include "host/kestil/clips/audiorecode.h"
#include "host/kestil/clips/clipeffect.h"
#include "host/kestil/common/crashguard.h"
#include "host/kestil/common/echo.h"
#include "host/kestil/clips/orientation.h"
#include "host/kestil/pictures/picture.h"
#include "host/kestil/clips/progress.h"
#include "host/kestil/clips/sequence.h"
#include "host/kestil/common/signals.h"
#include "schedule/threadpool.h"
#include "host/kestil/common/toolerror.h"

namespace {

// ---- The FFmpeg libraries' objects, owned ----

struct FreeInput {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct FreeOutput {
    void operator()(AVFormatContext *c) const { avformat_free_context(c); }
};
struct FreeCodec {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FreeFrame {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct FreePacket {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct FreeScaler {
    void operator()(SwsContext *s) const { sws_freeContext(s); }
};
struct FreePool {
    void operator()(AVBufferPool *p) const { av_buffer_pool_uninit(&p); }
};
using InputPtr = std::unique_ptr<AVFormatContext, FreeInput>;
using OutputPtr = std::unique_ptr<AVFormatContext, FreeOutput>;
using CodecPtr = std::unique_ptr<AVCodecContext, FreeCodec>;
using FramePtr = std::unique_ptr<AVFrame, FreeFrame>;
using PacketPtr = std::unique_ptr<AVPacket, FreePacket>;
using PoolPtr = std::unique_ptr<AVBufferPool, FreePool>;

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The libraries' "cannot allocate memory" is memory running out, reported as such.
void ThrowIfOutOfMemory(int code)
{
    if (code == AVERROR(ENOMEM))
        throw std::bad_alloc();
}

FramePtr NewFrame()
{
    FramePtr f(av_frame_alloc());
    if (!f)
        throw std::bad_alloc();
    return f;
}

PacketPtr NewPacket()
{
    PacketPtr p(av_packet_alloc());
    if (!p)
        throw std::bad_alloc();
    return p;
}

constexpr AVRational kNanoseconds{1, 1000000000};

// ---- Signals: SIGINT and SIGTERM stop the run; the temporary output goes with it ----

class SignalWatch {
public:
    SignalWatch() { ClearNotedStopSignal(); }
    static void Check()
    {
        if (const int s = NotedStopSignal())
            throw Interrupted(s);
    }

private:
    const SignalScope stop_{{SIGINT, SIGTERM}, NoteStopSignal};
    // Past a file size limit, a write fails (and is reported) instead of ending kestil.
    const SignalScope fileSize_{{SIGXFSZ}, SIG_IGN};
};

// ---- Input ----

// Some decoders report damage (a checksum that does not match, a slice patched over) only in
// their log: any error a decoder logs counts as a damaged frame. Of the other parts (demuxers,
// muxers, picture checks) the first error logged is kept, as the reason behind a bare error
// code ("Invalid argument") that a call gives back.
std::atomic<bool> gDecoderComplained{false};
std::mutex gComplaintMutex;
std::string gComplaint;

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

// The first error the libraries logged since the last call, or `otherwise`.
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

// How long the video stream says it is, from the clip's beginning (`offset`), in its time
// base; AV_NOPTS_VALUE when it does not say.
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

// What kestil learns of the input file before the libraries read it.
struct InputFile {
    int64_t size = -1;        // bytes, for a file (not a pattern)
    int64_t statedSize = -1;  // what the file says it holds, where it does (Matroska, WebM, MP4)
    int64_t firstLine = -1;   // the bytes of its first line, with its end
};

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
        head.resize(got + AVPROBE_PADDING_SIZE, 0);
        AVProbeData probe{"", head.data(), static_cast<int>(got), nullptr};
        int score = 0;
        format = av_probe_input_format3(&probe, 1, &score);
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

// ---- Output: the encoder for the container, and where its bytes go ----

const AVCodec *ChooseEncoder(const std::string &asked, const AVOutputFormat *format, const std::string &out)
{
    if (!asked.empty()) {
        static const std::map<std::string, std::string> kNames = {
            {"h264", "libx264"}, {"x264", "libx264"}, {"vp9", "libvpx-vp9"}, {"ffv1", "ffv1"}, {"png", "png"}};
        const auto it = kNames.find(asked);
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
    const AVCodec *codec = encoder ? avcodec_find_encoder_by_name(encoder) : avcodec_find_encoder(format->video_codec);
    if (!codec)
        throw ToolError(out + ": no video encoder for a " + name + " file here; name one with --codec");
    return codec;
}

bool Offers(const AVCodec *codec, AVPixelFormat format)
{
    for (const AVPixelFormat *p = codec->pix_fmts; p && *p != AV_PIX_FMT_NONE; ++p)
        if (*p == format)
            return true;
    return false;
}

// The encoder's pixel format: the effect's BGRA itself where the encoder takes it (alpha kept
// when the clip has one), RGB for PNG, else the clip's own chroma resolution where the encoder
// has it and 4:2:0 where not.
AVPixelFormat ChoosePixelFormat(const AVCodec *codec, AVPixelFormat input, bool alpha)
{
    // An encoder that lists no formats (rawvideo) takes any: the effect's own.
    if (!codec->pix_fmts)
        return AV_PIX_FMT_BGRA;
    if (Offers(codec, AV_PIX_FMT_BGRA) && (alpha || !Offers(codec, AV_PIX_FMT_BGR0)))
        return AV_PIX_FMT_BGRA;
    if (Offers(codec, AV_PIX_FMT_BGR0))
        return AV_PIX_FMT_BGR0;
    if (Offers(codec, AV_PIX_FMT_RGBA) && (alpha || !Offers(codec, AV_PIX_FMT_RGB24)))
        return AV_PIX_FMT_RGBA;
    if (Offers(codec, AV_PIX_FMT_RGB24))
        return AV_PIX_FMT_RGB24;
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(input);
    if (alpha && Offers(codec, AV_PIX_FMT_YUVA420P))
        return AV_PIX_FMT_YUVA420P;
    if (d && IsYuv(input)) {
        if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0 && Offers(codec, AV_PIX_FMT_YUV444P))
            return AV_PIX_FMT_YUV444P;
        if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0 && Offers(codec, AV_PIX_FMT_YUV422P))
            return AV_PIX_FMT_YUV422P;
    }
    if (Offers(codec, AV_PIX_FMT_YUV420P))
        return AV_PIX_FMT_YUV420P;
    const AVPixelFormat best = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_BGRA, alpha, nullptr);
    if (best == AV_PIX_FMT_NONE)
        throw ToolError(std::string("--codec: ") + codec->name + " takes no picture format kestil makes");
    return best;
}

// Bytes of an output file, through stdio onto the temporary file that WriteFileAtomically
// made, so that a failed write (a full disk) is seen and reported.
struct FileSink {
    FILE *file;
    int error = 0;
};

int SinkWrite(void *opaque, uint8_t *data, int size)
{
    auto *sink = static_cast<FileSink *>(opaque);
    if (std::fwrite(data, 1, static_cast<size_t>(size), sink->file) != static_cast<size_t>(size)) {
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
        if (std::fflush(sink->file) != 0 || fstat(fileno(sink->file), &st) != 0)
            return AVERROR(errno);
        return st.st_size;
    }
    if (fseeko(sink->file, offset, whence & ~AVSEEK_FORCE) != 0)
        return AVERROR(errno);
    return ftello(sink->file);
}

struct SinkContext {
    AVIOContext *io = nullptr;
    ~SinkContext()
    {
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

// ---- Image sequences: checked before any work, written whole ----

// A file told again by another name (a link, a folder reached another way): its device and
// inode.
using FileId = std::pair<dev_t, ino_t>;

// What an output must never replace: the files the request names (the clip, the keyframe
// file, ...) and every frame of an input sequence, each by the file it leads to and, for a
// link, by the link itself.
std::map<FileId, std::string> KeptFiles(const ClipRequest &request, const std::optional<FramePattern> &inputFrames)
{
    std::map<FileId, std::string> kept;
    const auto keep = [&](const std::string &path, const std::string &what) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0)
            kept.emplace(FileId{st.st_dev, st.st_ino}, what);
        if (lstat(path.c_str(), &st) == 0)
            kept.emplace(FileId{st.st_dev, st.st_ino}, what);
    };
    for (const auto &[path, what] : request.keep)
        keep(path, what);
    if (inputFrames)
        for (const auto &[number, path] : inputFrames->Existing())
            keep(path, "input sequence");
    return kept;
}

// The frames of an input sequence follow one another from the first: a gap would end the
// clip early, without a word, with the frames after it left out.
void RefuseGaps(const std::string &in)
{
    const std::optional<FramePattern> pattern = FramePattern::Parse(in);
    if (!pattern)
        return;
    const std::map<int64_t, std::string> frames = pattern->Existing();
    // The libraries start at the first of frames 0 to 4 that is there, and read on while
    // the next one is.
    auto first = frames.begin();
    if (first == frames.end() || first->first > 4)
        return;
    int64_t next = first->first;
    while (frames.count(next))
        ++next;
    if (frames.rbegin()->first > next)
        throw ToolError(in + ": frame " + pattern->Path(next) + " is missing, and frames after it are there (up to " +
                        frames.rbegin()->second + "); kestil renders a sequence without gaps");
}

// An image sequence is written into a temporary folder beside its files' folder, and its
// files take their names once all are written. Before any work, and again before the first
// frame takes its name, no frame name may be a folder, a pipe or a device, or a file that the
// output must not replace; once the frames are written, no frames of the same pattern may be
// left past the new sequence's end, where they would read as part of it. The frames take
// their names with the folder locked, so that runs writing the same folder at once never mix
// their frames.
class SequenceFolder {
public:
    SequenceFolder(const std::string &out, std::map<FileId, std::string> kept)
        : out_(out), pattern_(Pattern(out)), target_(FolderOf(out)), kept_(std::move(kept))
    {
        CheckFrameNames(pattern_.Existing());
        std::string tmpl = target_ + (target_ == "/" ? "" : "/") + ".kestil-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            throw ToolError(out + ": cannot write the image sequence there (" + std::strerror(errno) + ")");
        path_ = tmpl;
        NoteTempMade(path_);
    }
    ~SequenceFolder()
    {
        if (path_.empty())
            return;
        for (const std::string &name : Names())
            unlink((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
        NoteTempGone(path_);
    }
    const std::string &path() const { return path_; }

    void MoveIntoPlace()
    {
        const FolderLock lock(target_, out_);
        const std::vector<std::string> names = Names();
        int64_t last = 0;
        for (const std::string &name : names)
            last = std::max(last, pattern_.NumberOf(name));
        const std::map<int64_t, std::string> there = pattern_.Existing();
        CheckFrameNames(there);
        const auto stale = there.upper_bound(last);
        if (stale != there.end())
            throw ToolError(out_ + ": frames " + stale->second + " to " + there.rbegin()->second +
                            " of an earlier sequence are there, past this one's last frame (" + pattern_.Path(last) +
                            "), and would read as part of it; remove them or write elsewhere; nothing written");
        const mode_t mask = umask(0);
        umask(mask);
        for (const std::string &name : names) {
            const std::string from = path_ + "/" + name;
            const int fd = open(from.c_str(), O_RDONLY);
            if (fd >= 0) {
                fsync(fd);
                close(fd);
            }
            chmod(from.c_str(), 0666 & ~mask);
        }
        for (const std::string &name : names)
            if (rename((path_ + "/" + name).c_str(), (target_ + "/" + name).c_str()) != 0)
                throw ToolError(out_ + ": cannot write the image sequence there (" + std::strerror(errno) + ")");
    }

private:
    static FramePattern Pattern(const std::string &out)
    {
        std::optional<FramePattern> pattern = FramePattern::Parse(out);
        if (!pattern)
            throw ToolError(out + ": an image sequence's name needs one frame number in its file name (%d, or %04d "
                                  "for four digits), and no other % than %%");
        return *pattern;
    }

    // Frames are written from 1 on: a name of a lower number is none of the output's.
    void CheckFrameNames(const std::map<int64_t, std::string> &there) const
    {
        for (auto it = there.lower_bound(1); it != there.end(); ++it) {
            const std::string &frame = it->second;
            struct stat st {};
            if (lstat(frame.c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                throw ToolError(out_ + ": its frame " + frame + " is a folder; nothing written");
            if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
                throw ToolError(frame + ": is not a regular file; kestil writes the image sequence " + out_ +
                                " only to regular files");
            const auto own = kept_.find({st.st_dev, st.st_ino});
            struct stat to {};
            const auto led = stat(frame.c_str(), &to) == 0 ? kept_.find({to.st_dev, to.st_ino}) : kept_.end();
            const auto kept = own != kept_.end() ? own : led;
            if (kept != kept_.end())
                throw ToolError(out_ + ": is the " + kept->second + " (" + frame + "); choose another output");
        }
    }

    // The folder locked against other kestil runs while it lives.
    class FolderLock {
    public:
        FolderLock(const std::string &folder, const std::string &out)
            : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
        {
            if (fd_ < 0)
                throw ToolError(out + ": cannot write the image sequence there (" + std::strerror(errno) + ")");
            while (flock(fd_, LOCK_EX) != 0) {
                if (errno != EINTR)
                    break;  // a folder that cannot be locked is written as it is
                if (NotedStopSignal()) {
                    close(fd_);
                    SignalWatch::Check();
                }
            }
        }
        ~FolderLock() { close(fd_); }
        FolderLock(const FolderLock &) = delete;
        FolderLock &operator=(const FolderLock &) = delete;

    private:
        int fd_;
    };

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        if (DIR *dir = opendir(path_.c_str())) {
            while (const dirent *e = readdir(dir))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                    names.push_back(e->d_name);
            closedir(dir);
        }
        return names;
    }

    std::string out_;
    FramePattern pattern_;
    std::string target_, path_;
    std::map<FileId, std::string> kept_;
};

// ---- Pixels between the codecs' formats and the effect's BGRA ----

// A worker's converters, made again when a format changes.
struct Converters {
    SwsContext *in = nullptr, *out = nullptr;
    int inFormat = -1, inSpace = -1, inRange = -1;
    ~Converters()
    {
        sws_freeContext(in);
        sws_freeContext(out);
    }
};

bool FullRange(AVPixelFormat format, AVColorRange range)
{
    return range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
           format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P;
}

// The decoded frame as BGRA rows of `width` pixels in the host's form, the picture's last row
// first: alpha in byte 3 where the clip has one, 255 where not (as a picture without alpha
// reads).
void ToBgra(const AVFrame &frame, uint32_t *pixels, Converters &c)
{
    const int w = frame.width, h = frame.height;
    const auto format = static_cast<AVPixelFormat>(frame.format);
    // The picture's top row is the last in memory.
    uint32_t *top = pixels + static_cast<ptrdiff_t>(h - 1) * w;
    if (format == AV_PIX_FMT_BGRA || format == AV_PIX_FMT_BGR0) {
        for (int y = 0; y < h; ++y) {
            uint32_t *row = top - static_cast<ptrdiff_t>(y) * w;
            std::memcpy(row, frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0], static_cast<size_t>(w) * 4);
            if (format == AV_PIX_FMT_BGR0)
                for (int x = 0; x < w; ++x)
                    row[x] |= 0xFF000000u;
        }
        return;
    }
    c.in = sws_getCachedContext(c.in, w, h, format, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!c.in)
        throw ToolError(std::string("cannot convert frames of ") + av_get_pix_fmt_name(format) + " to BGRA");
    if (c.inFormat != frame.format || c.inSpace != frame.colorspace || c.inRange != frame.color_range) {
        if (IsYuv(format))
            sws_setColorspaceDetails(c.in, sws_getCoefficients(frame.colorspace), FullRange(format, frame.color_range),
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        c.inFormat = frame.format;
        c.inSpace = frame.colorspace;
        c.inRange = frame.color_range;
    }
    uint8_t *dst[4] = {reinterpret_cast<uint8_t *>(top)};
    int stride[4] = {-w * 4};
    sws_scale(c.in, frame.data, frame.linesize, 0, h, dst, stride);
}

struct Target {
    AVPixelFormat format;
    AVColorSpace space;
    bool fullRange;
};

// BGRA rows in the host's form (the picture's last row first) into a new frame of the
// encoder's format.
// Frames of the encoder's format whose pixels come from one pool, so that a frame's memory is
// used again once the encoder is done with it rather than given back to the system and asked
// for anew (every page of it cleared again) for the next frame.
class FramePool {
public:
    FramePool(AVPixelFormat format, int w, int h) : format_(format), w_(w), h_(h)
    {
        constexpr int kAlign = 64;
        if (av_image_fill_linesizes(linesize_, format, FFALIGN(w, kAlign)) < 0)
            throw std::bad_alloc();
        ptrdiff_t steps[4];
        for (int i = 0; i < 4; ++i)
            steps[i] = linesize_[i] = FFALIGN(linesize_[i], kAlign);
        size_t sizes[4] = {};
        if (av_image_fill_plane_sizes(sizes, format, h, steps) < 0)
            throw std::bad_alloc();
        for (int i = 0; i < 4; ++i) {
            offset_[i] = bytes_;
            bytes_ += FFALIGN(sizes[i], size_t{kAlign});
        }
        pool_.reset(av_buffer_pool_init(bytes_ + kAlign, nullptr));
        if (!pool_)
            throw std::bad_alloc();
    }

    FramePtr Get() const
    {
        FramePtr f = NewFrame();
        f->format = format_;
        f->width = w_;
        f->height = h_;
        f->buf[0] = av_buffer_pool_get(pool_.get());
        if (!f->buf[0])
            throw std::bad_alloc();
        for (int i = 0; i < 4; ++i) {
            f->linesize[i] = linesize_[i];
            f->data[i] = linesize_[i] ? f->buf[0]->data + offset_[i] : nullptr;
        }
        f->extended_data = f->data;
        return f;
    }

private:
    AVPixelFormat format_;
    int w_, h_;
    int linesize_[4] = {};
    size_t offset_[4] = {}, bytes_ = 0;
    PoolPtr pool_;
};

FramePtr FromBgra(const uint32_t *pixels, int w, int h, const Target &t, const FramePool &pool, Converters &c)
{
    FramePtr f = pool.Get();
    // The picture's top row, and the step from one row of the picture to the next.
    const auto *bytes = reinterpret_cast<const uint8_t *>(pixels + static_cast<ptrdiff_t>(h - 1) * w);
    const ptrdiff_t rowStep = -static_cast<ptrdiff_t>(w) * 4;
    switch (t.format) {
    case AV_PIX_FMT_BGRA:
    case AV_PIX_FMT_BGR0:
        for (int y = 0; y < h; ++y)
            std::memcpy(f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0], bytes + y * rowStep,
                        static_cast<size_t>(w) * 4);
        return f;
    case AV_PIX_FMT_RGBA:
    case AV_PIX_FMT_RGB24: {
        const int step = t.format == AV_PIX_FMT_RGBA ? 4 : 3;
        for (int y = 0; y < h; ++y) {
            const uint8_t *s = bytes + y * rowStep;
            uint8_t *d = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
            for (int x = 0; x < w; ++x, s += 4, d += step) {
                d[0] = s[2];
                d[1] = s[1];
                d[2] = s[0];
                if (step == 4)
                    d[3] = s[3];
            }
        }
        return f;
    }
    default:
        break;
    }
    if (!c.out) {
        c.out = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, t.format, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!c.out)
            throw ToolError(std::string("cannot convert BGRA frames to ") + av_get_pix_fmt_name(t.format));
        if (IsYuv(t.format))
            sws_setColorspaceDetails(c.out, sws_getCoefficients(SWS_CS_DEFAULT), 1, sws_getCoefficients(t.space),
                                     t.fullRange, 0, 1 << 16, 1 << 16);
    }
    const uint8_t *src[4] = {bytes};
    const int stride[4] = {-w * 4};
    sws_scale(c.out, src, stride, 0, h, f->data, f->linesize);
    return f;
}

// ---- The run: decode, effect and encode at the same time, with a bounded number of items in
// flight between them ----


struct Item {
    int64_t seq = 0;
    bool video = false;
    FramePtr frame;   // decoded; once worked, the frame for the encoder
    int64_t pts = 0;  // the output frame's timestamp, in the video stream's time base
    std::optional<std::vector<unsigned char>> bytes;
    PacketPtr packet;  // a packet of a copied stream, its timestamps already moved
};

class ClipRun {
public:
    ClipRun(const LoadedPlugin &plugin, const ClipRequest &request, InputPtr input, const InputFile &file)
        : plugin_(plugin), request_(request), in_(std::move(input)), file_(file)
    {
    }

    // Checks everything that can be checked before a byte is written.
    void Prepare();
    // Writes the whole output: into `sink` (the temporary file), or for an image sequence
    // (null sink) into files in `folder`.
    void Run(FileSink *sink, const std::string &folder);
    // The summary line, once the output is in place.
    void Finish() { progress_->Finish(request_.out); }
    // The frames' size, as messages give it.
    std::string FrameSize() const { return std::to_string(width_) + " x " + std::to_string(height_); }
    bool imageSequence() const { return std::strcmp(format_->name, "image2") == 0; }

private:
    void OpenOutput(FileSink *sink, const std::string &folder, OutputPtr &out, SinkContext &io);
    // A damaged frame found while decoding, named as it was found.
    struct Damage {
        std::string message;
    };
    void Read();
    void ReadAll();
    std::string NameDamage(const std::string &otherwise);
    void DecodeFrames(AVCodecContext *decoder, AVFrame *frame, bool &stop);
    void Push(std::unique_ptr<Item> item);
    void Work();
    void Write(AVFormatContext *out, Progress &progress);
    void Encode(AVFormatContext *out, AVFrame *frame);
    void WriteFailed(int code) const;
    void Fail(std::exception_ptr error);
    void SizeInFlight(AVPixelFormat inFormat);
    // A note on stderr, unless --quiet.
    void Note(const std::string &text) const
    {
        if (!request_.quiet)
            std::fprintf(stderr, "kestil: note: %s\n", EscapedText(text).c_str());
    }
    bool Stopping() const { return stop_ || NotedStopSignal() != 0; }
    template <class Ready>
    void WaitFor(std::condition_variable &note, std::unique_lock<std::mutex> &lock, Ready ready)
    {
        // Woken by the others' notes, and every tenth of a second for a signal.
        while (!Stopping() && !ready())
            note.wait_for(lock, std::chrono::milliseconds(100));
    }
    // Wakes everyone, to stop or because the reader is done.
    void NoteAll()
    {
        room_.notify_all();
        workReady_.notify_all();
        doneReady_.notify_all();
    }

    const LoadedPlugin &plugin_;
    const ClipRequest &request_;
    InputPtr in_;
    InputFile file_;
    int videoIndex_ = -1;
    AVStream *video_ = nullptr;
    const AVCodec *decoderCodec_ = nullptr;
    AVRational frameRate_{0, 1};
    const AVCodec *encoder_ = nullptr;
    const AVOutputFormat *format_ = nullptr;
    Target target_{};
    int width_ = 0, height_ = 0;              // the frames the effect sees and the encoder gets
    int storedWidth_ = 0, storedHeight_ = 0;  // the frames as decoded
    int turns_ = 0;                           // clockwise quarter turns from stored to upright
    bool keepRotation_ = false;               // the display rotation copied to the output
    bool alpha_ = false;
    std::vector<int> outIndex_;                              // per input stream: its output stream, or −1
    std::map<int, std::unique_ptr<AudioRecoder>> recoders_;  // input streams encoded anew
    int64_t offsetUs_ = 0;                                   // the clip's beginning, in AV_TIME_BASE units
    int64_t startNs_ = 0;
    int64_t totalFrames_ = 0;
    double totalSeconds_ = 0;
    int threads_ = 1;
    std::unique_ptr<ClipEffect> effect_;
    std::unique_ptr<FramePool> framePool_;
    CodecPtr encoderContext_;
    AVStream *videoOut_ = nullptr;
    FileSink *sink_ = nullptr;
    std::optional<Progress> progress_;

    // Shared by the reader, the workers and the writer.
    std::mutex mutex_;
    // Each waits on its own note: the reader for room in the window, the workers for frames,
    // the writer for the next item in order; nobody is woken for what is not theirs.
    std::condition_variable room_, workReady_, doneReady_;
    std::deque<std::unique_ptr<Item>> work_;
    std::map<int64_t, std::unique_ptr<Item>> done_;
    int64_t pushed_ = 0, written_ = 0;
    int64_t window_ = 8;
    // Threads of the decoder and the encoder (0: the library's choice), libx264's look-ahead
    // (-1: its preset's); set by SizeInFlight.
    int decoderThreads_ = 0, encoderThreads_ = 0, lookahead_ = -1;
    bool readDone_ = false, stop_ = false;
    std::exception_ptr error_;

    // The reader's.
    std::vector<int64_t> packets_;  // read so far, per input stream
    int64_t lastPacketEnd_ = 0;     // the latest end of a video packet read, from the beginning
    int64_t decoded_ = 0, kept_ = 0, lastTimestamp_ = AV_NOPTS_VALUE, lastEnd_ = 0;
    // The writer's.
    int64_t framesWritten_ = 0;
};

void ClipRun::Prepare()
{
    const std::string &inName = request_.in, &out = request_.out;
    const int index = av_find_best_stream(in_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0 && file_.statedSize > file_.size)
        throw ToolError(inName + ": holds " + std::to_string(file_.size) + " of the " + std::to_string(file_.statedSize) +
                        " bytes it says it has, and none of its video; the file is cut short");
    if (index < 0)
        throw ToolError(inName + (in_->nb_streams ? ": has no video stream"
                                                  : ": has no streams at all; the file is damaged or cut short"));
    videoIndex_ = index;
    video_ = in_->streams[index];
    const AVCodecParameters *par = video_->codecpar;
    decoderCodec_ = avcodec_find_decoder(par->codec_id);
    if (!decoderCodec_)
        throw ToolError(inName + ": no decoder here for its " + avcodec_get_name(par->codec_id) + " video");
    // VP9 keeps alpha in a second picture beside each frame, which FFmpeg's own decoder leaves out
    // and libvpx's reads.
    const AVDictionaryEntry *alphaMode = av_dict_get(video_->metadata, "alpha_mode", nullptr, 0);
    const bool vp9Alpha = par->codec_id == AV_CODEC_ID_VP9 && alphaMode && std::strcmp(alphaMode->value, "0") != 0;
    if (vp9Alpha) {
        if (const AVCodec *libvpx = avcodec_find_decoder_by_name("libvpx-vp9"))
            decoderCodec_ = libvpx;
        else
            Note(inName + ": its alpha is left out (this build of FFmpeg has no libvpx-vp9 decoder to read it)");
    }
    width_ = par->width;
    height_ = par->height;
    if (width_ < 1 || height_ < 1)
        throw ToolError(inName + ": its video stream gives no frame size");
    if (width_ > kMaxPictureSide || height_ > kMaxPictureSide || int64_t{width_} * height_ > kMaxPicturePixels ||
        int64_t{width_} * height_ > request_.maxPixels)
        throw ToolError(inName + ": frames of " + std::to_string(width_) + " x " + std::to_string(height_) +
                        " pixels are larger than the limit (" + std::to_string(kMaxPictureSide) + " on a side, " +
                        std::to_string(std::min(kMaxPicturePixels, request_.maxPixels)) + " pixels)");
    storedWidth_ = width_;
    storedHeight_ = height_;
    const auto inFormat = vp9Alpha && std::strcmp(decoderCodec_->name, "libvpx-vp9") == 0
                              ? AV_PIX_FMT_YUVA420P
                              : static_cast<AVPixelFormat>(par->format);
    alpha_ = HasAlpha(inFormat);
    frameRate_ = av_guess_frame_rate(in_.get(), video_, nullptr);

    format_ = av_guess_format(nullptr, out.c_str(), nullptr);
    if (!format_)
        throw ToolError(out + ": kestil cannot tell the kind of file from its name (use .mp4, .mkv, .mov, .webm, "
                              ".avi, or a pattern such as frame%04d.png)");
    if (imageSequence() && out.find('%') == std::string::npos)
        throw ToolError(out + ": a clip goes to an image sequence, whose name needs a frame number pattern such as "
                              "frame%04d.png");
    // The image-sequence writer takes one frame number (%d, %04d) and %% for a % sign, nothing else.
    char name[4096];
    if (imageSequence() && av_get_frame_filename(name, sizeof name, out.c_str(), 1) < 0)
        throw ToolError(out + ": an image-sequence name takes one frame number (such as %04d) and %% for a % sign, and "
                              "nothing else after a %");
    encoder_ = ChooseEncoder(request_.codec, format_, out);
    if (encoder_->id == AV_CODEC_ID_RAWVIDEO &&
        (!std::strcmp(format_->name, "matroska") || !std::strcmp(format_->name, "webm")))
        throw ToolError(out + ": a " + format_->name +
                        " file holds no raw RGB video (rawvideo); write .avi or .nut, or "
                        "choose another --codec");
    if (avformat_query_codec(format_, encoder_->id, FF_COMPLIANCE_NORMAL) == 0)
        throw ToolError(out + ": a " + format_->name + " file cannot hold " + encoder_->name +
                        " video; choose another --codec or container");
    const std::string encoderName = encoder_->name;
    if (request_.crf && encoderName != "libx264" && encoderName != "libvpx-vp9")
        throw UsageError("--crf is for libx264 and libvpx-vp9, not " + encoderName);
    if (request_.crf && encoderName == "libx264" && *request_.crf > 51)
        throw UsageError("--crf: '" + std::to_string(*request_.crf) +
                         "' is not a whole number from 0 to 51 (libx264's "
                         "range; libvpx-vp9 takes 0 to 63)");
    if (!request_.preset.empty() && encoderName != "libx264")
        throw UsageError("--preset is for libx264, not " + encoderName);
    static const char *const kPresets[] = {"ultrafast", "superfast", "veryfast", "faster",   "fast",
                                           "medium",    "slow",      "slower",   "veryslow", "placebo"};
    if (!request_.preset.empty() &&
        std::find(std::begin(kPresets), std::end(kPresets), request_.preset) == std::end(kPresets))
        throw UsageError("--preset: '" + EchoText(request_.preset) +
                         "' is not a libx264 preset (ultrafast, superfast, veryfast, "
                         "faster, fast, medium, slow, slower, veryslow, placebo)");

    // A display rotation: the frames turned upright (as players and other hosts show them), or
    // with --no-autorotate kept as stored with the rotation beside them.
    size_t matrixSize = 0;
    const auto *matrix = reinterpret_cast<const int32_t *>(
        av_stream_get_side_data(video_, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize));
    if (matrix && matrixSize >= 9 * sizeof(int32_t)) {
        const int turns = DisplayQuarterTurns(matrix);
        const std::string degrees = std::to_string(DisplayDegrees(matrix)) + " degrees";
        keepRotation_ = !request_.autorotate || turns < 0;
        if (request_.autorotate && turns < 0 && !request_.quiet)
            std::fprintf(stderr,
                         "kestil: warning: %s: its display rotation (%s, or mirrored) is no quarter turn; its frames "
                         "go through the effect as stored, with the rotation kept\n",
                         inName.c_str(), degrees.c_str());
        if (!keepRotation_) {
            turns_ = turns;
            if (turns_ % 2)
                std::swap(width_, height_);
        }
        static const char *const kTurningFormats[] = {"mov", "mp4", "3gp", "3g2", "ipod", "ismv", "psp", "f4v"};
        const bool holdsRotation = std::find_if(std::begin(kTurningFormats), std::end(kTurningFormats),
                                                [&](const char *name) { return std::strcmp(name, format_->name) == 0; }) !=
                                   std::end(kTurningFormats);
        if (keepRotation_ && !holdsRotation && DisplayDegrees(matrix) != 0 && !request_.quiet)
            std::fprintf(stderr,
                         "kestil: warning: %s: a %s file cannot hold the clip's display rotation (%s); players will "
                         "show its frames as stored (write .mp4 or .mov to keep it%s)\n",
                         out.c_str(), format_->name, degrees.c_str(),
                         turns >= 0 ? ", or leave out --no-autorotate to turn the frames upright" : "");
    }

    target_.format = ChoosePixelFormat(encoder_, inFormat, alpha_);
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(target_.format);
    const bool oddWidth = d->log2_chroma_w && width_ % 2, oddHeight = d->log2_chroma_h && height_ % 2;
    if (oddWidth || oddHeight)
        throw ToolError(inName + ": frames of " + std::to_string(width_) + " x " + std::to_string(height_) +
                        " pixels have an odd " + (oddWidth ? "width" : "height") + ", and " + encoderName +
                        " would store them as " + av_get_pix_fmt_name(target_.format) +
                        ", whose colour has half the resolution and needs even sizes; kestil does not crop "
                        "(use --codec ffv1 for a lossless file of any size)");
    if (IsYuv(target_.format)) {
        const bool inYuv = IsYuv(inFormat);
        target_.space = inYuv ? par->color_space : AVCOL_SPC_BT709;
        target_.fullRange = inYuv && FullRange(inFormat, par->color_range);
    } else {
        target_.space = AVCOL_SPC_RGB;
        target_.fullRange = true;
    }

    // The other streams: audio and subtitles copied, where the container holds them; audio
    // left out (--no-audio) or encoded anew (--audio-codec).
    const AVCodec *audioEncoder = nullptr;
    if (!request_.audioCodec.empty()) {
        audioEncoder = avcodec_find_encoder_by_name(request_.audioCodec.c_str());
        if (!audioEncoder || audioEncoder->type != AVMEDIA_TYPE_AUDIO)
            throw ToolError("--audio-codec: no audio encoder '" + request_.audioCodec +
                            "' here (such as aac, libopus, libvorbis, flac)");
        if (!imageSequence() && avformat_query_codec(format_, audioEncoder->id, FF_COMPLIANCE_NORMAL) != 1)
            throw ToolError(out + ": a " + format_->name + " file cannot hold " + audioEncoder->name +
                            " audio; choose another --audio-codec or container");
    }
    outIndex_.assign(in_->nb_streams, -1);
    int next = 0;
    for (unsigned i = 0; i < in_->nb_streams; ++i) {
        const AVCodecParameters *p = in_->streams[i]->codecpar;
        if (static_cast<int>(i) == videoIndex_) {
            outIndex_[i] = next++;
            continue;
        }
        if (imageSequence() || (p->codec_type != AVMEDIA_TYPE_AUDIO && p->codec_type != AVMEDIA_TYPE_SUBTITLE))
            continue;
        const bool audio = p->codec_type == AVMEDIA_TYPE_AUDIO;
        if (audio && request_.noAudio)
            continue;
        if (audio && audioEncoder) {
            recoders_[static_cast<int>(i)] = std::make_unique<AudioRecoder>(inName, in_->streams[i], audioEncoder,
                                                                            (format_->flags & AVFMT_GLOBALHEADER) != 0);
            outIndex_[i] = next++;
            continue;
        }
        if (avformat_query_codec(format_, p->codec_id, FF_COMPLIANCE_NORMAL) == 0)
            throw ToolError(inName + ": its stream " + std::to_string(i) + " (" + avcodec_get_name(p->codec_id) + " " +
                            av_get_media_type_string(p->codec_type) + ") cannot go into a " + format_->name +
                            " file unchanged; choose another container for " + out +
                            (audio ? ", or encode the audio anew (--audio-codec) or leave it out (--no-audio)" : ""));
        outIndex_[i] = next++;
    }
    // What is not written is said.
    for (unsigned i = 0; i < in_->nb_streams; ++i) {
        const AVCodecParameters *p = in_->streams[i]->codecpar;
        if (outIndex_[i] >= 0)
            continue;
        const std::string stream = "its stream " + std::to_string(i) + " (" + avcodec_get_name(p->codec_id) + " " +
                                   (av_get_media_type_string(p->codec_type) ? av_get_media_type_string(p->codec_type)
                                                                            : "data") +
                                   ") is left out";
        if (p->codec_type == AVMEDIA_TYPE_VIDEO)
            Note(inName + ": " + stream + "; kestil renders one video stream, stream " + std::to_string(videoIndex_));
        else if (imageSequence())
            Note(inName + ": " + stream + "; an image sequence holds pictures alone");
        else
            Note(inName + ": " + stream + "; kestil copies audio and subtitles");
    }

    offsetUs_ = in_->start_time != AV_NOPTS_VALUE ? in_->start_time : 0;
    startNs_ = request_.startNs.value_or(0);
    // How much there is to do, for the progress line.
    if (request_.frames)
        totalFrames_ = *request_.frames;
    if (!request_.startNs && !request_.durationNs && video_->nb_frames > 0)
        totalFrames_ = totalFrames_ ? std::min(totalFrames_, video_->nb_frames) : video_->nb_frames;
    if (!totalFrames_) {
        const double clip = in_->duration > 0 ? in_->duration / double(AV_TIME_BASE) : 0;
        totalSeconds_ = std::max(0.0, clip - startNs_ / 1e9);
        if (request_.durationNs)
            totalSeconds_ = std::min(totalSeconds_ > 0 ? totalSeconds_ : 1e300, *request_.durationNs / 1e9);
    }

    threads_ = request_.threads > 0 ? request_.threads : ThreadPool::Cores();
    SizeInFlight(inFormat);
    effect_ = std::make_unique<ClipEffect>(plugin_, request_.mapCacheBytes, !request_.keyframes, threads_);
    framePool_ = std::make_unique<FramePool>(target_.format, width_, height_);
}

// Frames in flight are bounded by bytes as well as by count: the workers' frames (a source and a
// destination each), the frames queued between the reader, the workers and the writer, the
// decoder's frame threads and, for libx264, its frame threads and look-ahead (for ffv1, the
// packet buffer it clears once, 160 bytes a pixel) take about kInFlightBytes at most together.
// Where the counts asked for (or one per core) would take more, all are cut in the same
// proportion, to two workers and two decoder threads at the least; at 1080p and below nothing
// is cut on 15 cores.
constexpr double kInFlightBytes = double(int64_t{1} << 30);

int Lookahead(const std::string &preset)
{
    // libx264's rc-lookahead for each preset.
    static const std::map<std::string, int> kLookahead = {
        {"ultrafast", 0}, {"superfast", 0}, {"veryfast", 10}, {"faster", 20},   {"fast", 30},
        {"medium", 40},   {"slow", 50},     {"slower", 60},   {"veryslow", 60}, {"placebo", 60}};
    const auto it = kLookahead.find(preset.empty() ? "medium" : preset);
    return it != kLookahead.end() ? it->second : 40;
}

void ClipRun::SizeInFlight(AVPixelFormat inFormat)
{
    const double pixels = double(width_) * height_;
    const auto perPixel = [&](AVPixelFormat f) {
        const int bytes = av_image_get_buffer_size(f, width_, height_, 1);
        return bytes > 0 ? bytes / pixels : 4.0;
    };
    const double decoded = perPixel(inFormat), encoded = perPixel(target_.format);
    const double item = std::max(decoded, encoded);
    const bool x264 = std::strcmp(encoder_->name, "libx264") == 0;
    const int cores = ThreadPool::Cores();
    // What each costs a pixel, and how many are wanted.
    const double worker = 8 + 2 * item, decoderThread = 2 * decoded;
    const double encoderThread = x264 ? 7 * encoded : 0, lookaheadFrame = x264 ? 3 * encoded : 0;
    const int wantDecoder = std::min(cores + 1, 16), wantEncoder = x264 ? cores * 3 / 2 : 0;
    const int wantLookahead = x264 ? Lookahead(request_.preset) : 0;
    const double fixed = pixels * (std::strcmp(encoder_->name, "ffv1") == 0 ? 160 : 0);
    const double wanted = pixels * (threads_ * worker + wantDecoder * decoderThread + wantEncoder * encoderThread +
                                    wantLookahead * lookaheadFrame);
    const double share = std::clamp((kInFlightBytes - fixed) / wanted, 0.0, 1.0);
    const auto cut = [&](int n, int least) { return std::max(least, static_cast<int>(n * share)); };
    threads_ = cut(threads_, std::min(threads_, 2));
    window_ = share < 1 ? threads_ * 2 : std::max(8, threads_ * 2);
    decoderThreads_ = share < 1 ? cut(wantDecoder, 2) : 0;
    if (x264 && share < 1) {
        encoderThreads_ = cut(wantEncoder, 1);
        lookahead_ = cut(wantLookahead, 0);
    }
}

void ClipRun::Fail(std::exception_ptr error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_)
        error_ = error;
    stop_ = true;
    NoteAll();
}

void ClipRun::Push(std::unique_ptr<Item> item)
{
    std::unique_lock<std::mutex> lock(mutex_);
    WaitFor(room_, lock, [&] { return pushed_ - written_ < window_; });
    if (Stopping())
        return;
    item->seq = pushed_++;
    if (item->video) {
        work_.push_back(std::move(item));
        workReady_.notify_one();
    } else {
        done_[item->seq] = std::move(item);
        doneReady_.notify_one();
    }
}

void ClipRun::DecodeFrames(AVCodecContext *decoder, AVFrame *frame, bool &stop)
{
    const AVRational tb = video_->time_base;
    const int64_t offset = av_rescale_q(offsetUs_, AV_TIME_BASE_Q, tb);
    const int64_t start = av_rescale_q(startNs_, kNanoseconds, tb);
    while (!stop && !Stopping()) {
        const int r = avcodec_receive_frame(decoder, frame);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return;
        const int64_t number = decoded_++;
        if (r < 0)
            throw Damage{request_.in + ": frame " + std::to_string(number) + " cannot be decoded (" + AvError(r) +
                         "); the file is damaged or cut short"};
        if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT) || gDecoderComplained.load())
            throw Damage{request_.in + ": frame " + std::to_string(number) +
                         " is damaged; the file is damaged or cut short"};
        if (frame->width != storedWidth_ || frame->height != storedHeight_)
            throw ToolError(request_.in + ": frame " + std::to_string(number) + " is " + std::to_string(frame->width) +
                            " x " + std::to_string(frame->height) + " pixels, the clip's frames " +
                            std::to_string(storedWidth_) + " x " + std::to_string(storedHeight_) +
                            "; kestil renders clips of one frame size");
        int64_t ts = frame->best_effort_timestamp;
        const int64_t step = frameRate_.num > 0 ? std::max<int64_t>(1, av_rescale_q(1, av_inv_q(frameRate_), tb)) : 1;
        if (ts == AV_NOPTS_VALUE)
            ts = lastTimestamp_ == AV_NOPTS_VALUE ? offset : lastTimestamp_ + step;
        lastTimestamp_ = ts;
        lastEnd_ = std::max(lastEnd_, ts - offset + (frame->pkt_duration > 0 ? frame->pkt_duration : step));
        const int64_t fromBeginning = ts - offset;
        if (request_.startNs && av_compare_ts(fromBeginning, tb, startNs_, kNanoseconds) < 0) {
            av_frame_unref(frame);
            continue;
        }
        if ((request_.durationNs && av_compare_ts(fromBeginning, tb, startNs_ + *request_.durationNs, kNanoseconds) >= 0) ||
            (request_.frames && kept_ >= *request_.frames)) {
            av_frame_unref(frame);
            stop = true;
            return;
        }
        auto item = std::make_unique<Item>();
        item->video = true;
        item->frame = NewFrame();
        av_frame_move_ref(item->frame.get(), frame);
        item->pts = fromBeginning - start;
        if (request_.keyframes)
            item->bytes = request_.keyframes->At(number, fromBeginning * tb.num, tb.den);
        else
            item->bytes = request_.params;
        ++kept_;
        Push(std::move(item));
    }
}

void ClipRun::Read()
{
    try {
        ReadAll();
    } catch (const Damage &d) {
        throw ToolError(NameDamage(d.message));
    }
}

// Decoding on many threads, a decoder tells of damage while it works on a frame later than the
// one it hands back, and not always the same one: the clip is decoded again from its beginning
// on one thread, where what the decoder says belongs to the packet it was just given, up to the
// first damaged frame, which is named by its place in presentation order (as keyframes count
// frames) and its time. `otherwise`, when this finds nothing.
std::string ClipRun::NameDamage(const std::string &otherwise)
{
    AVFormatContext *raw = nullptr;
    if (avformat_open_input(&raw, request_.in.c_str(), in_->iformat, nullptr) < 0)
        return otherwise;
    InputPtr in(raw);
    const AVCodecParameters *par = video_->codecpar;
    CodecPtr decoder(avcodec_alloc_context3(decoderCodec_));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0)
        throw std::bad_alloc();
    decoder->thread_count = 1;
    decoder->max_pixels = std::min(kMaxPicturePixels, request_.maxPixels);
    decoder->pkt_timebase = video_->time_base;
    decoder->err_recognition |= AV_EF_EXPLODE;
    if (avcodec_open2(decoder.get(), decoder->codec, nullptr) < 0)
        return otherwise;
    PacketPtr packet = NewPacket();
    FramePtr frame = NewFrame();
    std::vector<int64_t> times;  // of every video packet, in the order read
    int64_t found = AV_NOPTS_VALUE, foundIndex = -1;
    // The time of a damaged frame the decoder hands back (or of the packet, when it cannot hand
    // one back), or nothing when all it has is whole.
    const auto receive = [&](int64_t packetTime) -> std::optional<int64_t> {
        int r;
        while ((r = avcodec_receive_frame(decoder.get(), frame.get())) >= 0) {
            const bool bad = frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT);
            const int64_t t = frame->best_effort_timestamp;
            av_frame_unref(frame.get());
            if (bad || gDecoderComplained.load())
                return t != AV_NOPTS_VALUE ? t : packetTime;
        }
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return std::nullopt;
        return packetTime;
    };
    bool done = false;
    const auto note = [&](std::optional<int64_t> bad) {
        if (!bad)
            return;
        found = *bad;
        foundIndex = static_cast<int64_t>(times.size()) - 1;
        done = true;
    };
    while (!Stopping() && av_read_frame(in.get(), packet.get()) >= 0) {
        if (packet->stream_index != videoIndex_) {
            av_packet_unref(packet.get());
            continue;
        }
        const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        times.push_back(t);
        if (!done) {
            gDecoderComplained.store(false);
            const bool corrupt = packet->flags & AV_PKT_FLAG_CORRUPT;
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            if ((sent < 0 && sent != AVERROR(EAGAIN)) || gDecoderComplained.load() || corrupt)
                note(t);
            else
                note(receive(t));
        }
        av_packet_unref(packet.get());
    }
    if (!done && !Stopping()) {
        avcodec_send_packet(decoder.get(), nullptr);
        note(receive(times.empty() ? AV_NOPTS_VALUE : times.back()));
    }
    gDecoderComplained.store(false);
    if (!done)
        return otherwise;
    int64_t place = foundIndex;
    std::string when;
    if (found != AV_NOPTS_VALUE) {
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        place = std::lower_bound(times.begin(), times.end(), found) - times.begin();
        if (!times.empty() && times.front() == AV_NOPTS_VALUE)
            --place;
        const int64_t offset = av_rescale_q(offsetUs_, AV_TIME_BASE_Q, video_->time_base);
        when = " (at " + SecondsText(found - offset, video_->time_base) + ")";
    }
    return request_.in + ": frame " + std::to_string(place) + when + " is damaged; the file is damaged or cut short";
}

void ClipRun::ReadAll()
{
    const AVCodecParameters *par = video_->codecpar;
    CodecPtr decoder(avcodec_alloc_context3(decoderCodec_));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0)
        throw std::bad_alloc();
    decoder->thread_count = decoderThreads_;
    // A frame past the limit is refused by the decoder before it is made (a size that changes
    // part way through a stream).
    decoder->max_pixels = std::min(kMaxPicturePixels, request_.maxPixels);
    decoder->pkt_timebase = video_->time_base;
    // A damaged frame is an error, not a frame patched over.
    decoder->err_recognition |= AV_EF_EXPLODE;
    if (const int r = avcodec_open2(decoder.get(), decoder->codec, nullptr); r < 0) {
        ThrowIfOutOfMemory(r);  // its frame threads' memory: said as memory running out
        throw ToolError(request_.in + ": cannot open its " + avcodec_get_name(par->codec_id) + " decoder (" +
                        AvError(r) + ")");
    }
    PacketPtr packet = NewPacket();
    FramePtr frame = NewFrame();
    bool stop = false;
    packets_.assign(in_->nb_streams, 0);
    // An audio packet encoded anew, as an item of input stream s.
    const auto emitAudio = [this](int s) {
        return [this, s](AVPacket *encoded) {
            auto item = std::make_unique<Item>();
            item->packet = NewPacket();
            av_packet_move_ref(item->packet.get(), encoded);
            item->packet->stream_index = s;
            Push(std::move(item));
        };
    };
    // Where the reading stopped: after the last video packet read, and its end.
    const auto damaged = [&](const std::string &why) {
        const int64_t frames = packets_[static_cast<size_t>(videoIndex_)];
        return ToolError(request_.in + ": cannot read on after frame " + std::to_string(frames ? frames - 1 : 0) +
                         " at " + SecondsText(lastPacketEnd_, video_->time_base) + " (" + why +
                         "); the file is damaged or cut short");
    };
    while (!stop && !Stopping()) {
        const int r = av_read_frame(in_.get(), packet.get());
        if (r == AVERROR_EOF)
            break;
        if (r < 0)
            throw damaged(AvError(r));
        const int s = packet->stream_index;
        if (s >= 0 && s < static_cast<int>(packets_.size()))
            ++packets_[s];
        if (packet->flags & AV_PKT_FLAG_CORRUPT)
            throw damaged(s >= 0 && s < static_cast<int>(in_->nb_streams)
                              ? std::string("a damaged packet of its stream ") + std::to_string(s) + " (" +
                                    avcodec_get_name(in_->streams[s]->codecpar->codec_id) + ")"
                              : std::string("a damaged packet"));
        if (s == videoIndex_ && packet->pts != AV_NOPTS_VALUE)
            lastPacketEnd_ = std::max(lastPacketEnd_, packet->pts -
                                                          av_rescale_q(offsetUs_, AV_TIME_BASE_Q, video_->time_base) +
                                                          std::max<int64_t>(packet->duration, 0));
        if (s == videoIndex_) {
            const int sent = avcodec_send_packet(decoder.get(), packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN))
                throw Damage{request_.in + ": frame " + std::to_string(decoded_) + " cannot be decoded (" +
                             AvError(sent) + "); the file is damaged or cut short"};
            DecodeFrames(decoder.get(), frame.get(), stop);
            continue;
        }
        if (s < 0 || s >= static_cast<int>(outIndex_.size()) || outIndex_[s] < 0) {
            av_packet_unref(packet.get());
            continue;
        }
        // A copied stream's packet, within the part asked for, moved to the output's time.
        const AVRational tb = in_->streams[s]->time_base;
        const int64_t offset = av_rescale_q(offsetUs_, AV_TIME_BASE_Q, tb);
        const int64_t start = av_rescale_q(startNs_, kNanoseconds, tb);
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        bool keep = true;
        if (ts != AV_NOPTS_VALUE) {
            const int64_t from = ts - offset;
            keep = (!request_.startNs || av_compare_ts(from, tb, startNs_, kNanoseconds) >= 0) &&
                   (!request_.durationNs || av_compare_ts(from, tb, startNs_ + *request_.durationNs, kNanoseconds) < 0);
        }
        if (!keep) {
            av_packet_unref(packet.get());
            continue;
        }
        if (const auto recoder = recoders_.find(s); recoder != recoders_.end()) {
            recoder->second->Feed(packet.get(), ts == AV_NOPTS_VALUE ? ts : ts - offset - start, emitAudio(s));
            av_packet_unref(packet.get());
            continue;
        }
        auto item = std::make_unique<Item>();
        item->packet = NewPacket();
        av_packet_move_ref(item->packet.get(), packet.get());
        AVPacket *p = item->packet.get();
        if (p->pts != AV_NOPTS_VALUE)
            p->pts -= offset + start;
        if (p->dts != AV_NOPTS_VALUE)
            p->dts -= offset + start;
        p->pos = -1;
        Push(std::move(item));
    }
    if (Stopping())
        return;
    for (auto &[s, recoder] : recoders_)
        recoder->Finish(emitAudio(s));
    if (stop || Stopping())
        return;
    avcodec_send_packet(decoder.get(), nullptr);
    DecodeFrames(decoder.get(), frame.get(), stop);
    if (stop || Stopping())
        return;
    // The whole clip read: fewer frames, or a shorter video, than the file says is a file cut short.
    const std::string cut = request_.in + ": ends after frame " + std::to_string(decoded_ ? decoded_ - 1 : 0);
    const std::string at = " at " + SecondsText(lastEnd_, video_->time_base);
    if (file_.statedSize > file_.size)
        throw ToolError(cut + at + ", and the file holds " + std::to_string(file_.size) + " of the " +
                        std::to_string(file_.statedSize) + " bytes it says it has; the file is cut short");
    // Every stream counts: audio cut short loses as much as video does.
    for (unsigned i = 0; i < in_->nb_streams; ++i) {
        const AVStream *st = in_->streams[i];
        if (static_cast<int>(i) != videoIndex_ && st->nb_frames > 0 && packets_[i] < st->nb_frames)
            throw ToolError(
                cut + at + ", and its stream " + std::to_string(i) + " (" + avcodec_get_name(st->codecpar->codec_id) +
                " " + av_get_media_type_string(st->codecpar->codec_type) + ") has " + std::to_string(packets_[i]) +
                " of the " + std::to_string(st->nb_frames) + " packets it says it has; the file is cut short");
    }
    if (video_->nb_frames > 0 && decoded_ < video_->nb_frames)
        throw ToolError(cut + " of the " + std::to_string(video_->nb_frames) + " it says it has; the file is cut short");
    const int64_t statedEnd = StatedVideoEnd(video_, av_rescale_q(offsetUs_, AV_TIME_BASE_Q, video_->time_base));
    const int64_t slack = frameRate_.num > 0 ? av_rescale_q(1, av_inv_q(frameRate_), video_->time_base) : 0;
    if (decoded_ && statedEnd != AV_NOPTS_VALUE && lastEnd_ + slack < statedEnd)
        throw ToolError(cut + at + " of the " + SecondsText(statedEnd, video_->time_base) +
                        " it says it lasts; the file is cut short");
}

void ClipRun::Work()
{
    Converters converters;
    // The worker's frames, in the host's form; every pixel is written before it is read.
    const size_t count = static_cast<size_t>(width_) * height_;
    const std::unique_ptr<uint32_t[]> source(new uint32_t[count]), dest(new uint32_t[count]);
    const std::unique_ptr<uint32_t[]> stored(turns_ ? new uint32_t[count] : nullptr);
    ClipEffect::Slot slot(source.get(), dest.get());
    while (true) {
        std::unique_ptr<Item> item;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            WaitFor(workReady_, lock, [&] { return !work_.empty() || readDone_; });
            if (Stopping() || work_.empty())
                return;
            item = std::move(work_.front());
            work_.pop_front();
        }
        if (turns_) {
            ToBgra(*item->frame, stored.get(), converters);
            TurnFrame(stored.get(), storedWidth_, storedHeight_, turns_, source.get());
        } else {
            ToBgra(*item->frame, source.get(), converters);
        }
        item->frame.reset();  // the decoder's buffer back to it at once
        effect_->Render(slot, PackedFrames(source.get(), dest.get(), width_, height_), item->bytes);
        FramePtr out = FromBgra(dest.get(), width_, height_, target_, *framePool_, converters);
        out->pts = item->pts;
        item->frame = std::move(out);
        std::lock_guard<std::mutex> lock(mutex_);
        const bool next = item->seq == written_;
        done_[item->seq] = std::move(item);
        if (next)
            doneReady_.notify_one();
    }
}

void ClipRun::WriteFailed(int code) const
{
    ThrowIfOutOfMemory(code);
    const std::string why = sink_ && sink_->error ? std::strerror(sink_->error) : TakeComplaint(AvError(code));
    throw ToolError(request_.out + ": writing the clip failed (" + why + ")");
}

void ClipRun::Encode(AVFormatContext *out, AVFrame *frame)
{
    int r = avcodec_send_frame(encoderContext_.get(), frame);
    ThrowIfOutOfMemory(r);
    if (r < 0)
        throw ToolError(request_.out + ": the " + encoder_->name + " encoder failed (" + AvError(r) + ")");
    PacketPtr packet = NewPacket();
    while ((r = avcodec_receive_packet(encoderContext_.get(), packet.get())) >= 0) {
        av_packet_rescale_ts(packet.get(), encoderContext_->time_base, videoOut_->time_base);
        packet->stream_index = videoOut_->index;
        if (const int w = av_interleaved_write_frame(out, packet.get()); w < 0)
            WriteFailed(w);
    }
    ThrowIfOutOfMemory(r);
    if (r != AVERROR(EAGAIN) && r != AVERROR_EOF)
        throw ToolError(request_.out + ": the " + encoder_->name + " encoder failed (" + AvError(r) + ")");
}

void ClipRun::Write(AVFormatContext *out, Progress &progress)
{
    const AVRational tb = video_->time_base;
    while (true) {
        std::unique_ptr<Item> item;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            WaitFor(doneReady_, lock, [&] { return done_.count(written_) || (readDone_ && written_ == pushed_); });
            if (Stopping() || !done_.count(written_))
                return;
            item = std::move(done_[written_]);
            done_.erase(written_++);
            room_.notify_one();
        }
        if (item->video) {
            AVFrame *frame = item->frame.get();
            const int64_t pts = frame->pts;
            frame->color_range = encoderContext_->color_range;
            frame->colorspace = encoderContext_->colorspace;
            frame->color_primaries = encoderContext_->color_primaries;
            frame->color_trc = encoderContext_->color_trc;
            frame->sample_aspect_ratio = encoderContext_->sample_aspect_ratio;
            Encode(out, frame);
            ++framesWritten_;
            progress.Update(framesWritten_, double(pts) * tb.num / tb.den);
        } else {
            AVPacket *p = item->packet.get();
            const int s = p->stream_index;
            av_packet_rescale_ts(p, in_->streams[s]->time_base, out->streams[outIndex_[s]]->time_base);
            p->stream_index = outIndex_[s];
            if (const int w = av_interleaved_write_frame(out, p); w < 0)
                WriteFailed(w);
        }
    }
}

void ClipRun::OpenOutput(FileSink *sink, const std::string &folder, OutputPtr &out, SinkContext &io)
{
    const std::string &outName = request_.out;
    const std::string url = sink ? outName : folder + "/" + outName.substr(outName.find_last_of('/') + 1);
    AVFormatContext *raw = nullptr;
    if (avformat_alloc_output_context2(&raw, format_, nullptr, url.c_str()) < 0 || !raw)
        throw std::bad_alloc();
    out.reset(raw);
    if (sink) {
        constexpr int kBuffer = 1 << 16;
        auto *buffer = static_cast<unsigned char *>(av_malloc(kBuffer));
        io.io = buffer ? avio_alloc_context(buffer, kBuffer, 1, sink, nullptr, SinkWrite, SinkSeek) : nullptr;
        if (!io.io) {
            av_free(buffer);
            throw std::bad_alloc();
        }
        out->pb = io.io;
    }
    av_dict_copy(&out->metadata, in_->metadata, 0);

    // Streams in the input's order: the video encoded, the others copied.
    for (unsigned i = 0; i < in_->nb_streams; ++i) {
        if (outIndex_[i] < 0)
            continue;
        AVStream *ist = in_->streams[i];
        AVStream *ost = avformat_new_stream(out.get(), nullptr);
        if (!ost)
            throw std::bad_alloc();
        av_dict_copy(&ost->metadata, ist->metadata, 0);
        ost->disposition = ist->disposition;
        if (static_cast<int>(i) == videoIndex_) {
            videoOut_ = ost;
            continue;
        }
        if (const auto recoder = recoders_.find(static_cast<int>(i)); recoder != recoders_.end()) {
            recoder->second->Describe(ost);
            continue;
        }
        if (avcodec_parameters_copy(ost->codecpar, ist->codecpar) < 0)
            throw std::bad_alloc();
        ost->codecpar->codec_tag = 0;
        ost->time_base = ist->time_base;
    }

    // The encoder, set up as the clip is: size, sample aspect, timestamps, colour tags.
    encoderContext_.reset(avcodec_alloc_context3(encoder_));
    AVCodecContext *enc = encoderContext_.get();
    if (!enc)
        throw std::bad_alloc();
    const AVCodecParameters *par = video_->codecpar;
    enc->width = width_;
    enc->height = height_;
    enc->pix_fmt = target_.format;
    enc->time_base = video_->time_base;
    if (frameRate_.num > 0)
        enc->framerate = frameRate_;
    enc->sample_aspect_ratio = av_guess_sample_aspect_ratio(in_.get(), video_, nullptr);
    enc->color_primaries = par->color_primaries;
    enc->color_trc = par->color_trc;
    enc->colorspace = target_.space;
    enc->color_range = target_.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    if (IsYuv(target_.format))
        enc->chroma_sample_location = par->chroma_location;
    enc->thread_count = encoderThreads_;
    if (format_->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *options = nullptr;
    const std::string encoderName = encoder_->name;
    if (encoderName == "libx264") {
        av_dict_set(&options, "crf", std::to_string(request_.crf.value_or(23)).c_str(), 0);
        av_dict_set(&options, "preset", request_.preset.empty() ? "medium" : request_.preset.c_str(), 0);
        if (lookahead_ >= 0)
            av_dict_set(&options, "rc-lookahead", std::to_string(lookahead_).c_str(), 0);
    } else if (encoderName == "libvpx-vp9") {
        av_dict_set(&options, "crf", std::to_string(request_.crf.value_or(31)).c_str(), 0);
        av_dict_set(&options, "b", "0", 0);
        av_dict_set(&options, "row-mt", "1", 0);
    } else if (encoderName == "ffv1") {
        // Level 3 (slices with checksums) does not store a frame with a side of 1 or 2 losslessly
        // (rows shifted, zeros; 1xN refused); level 1 without slices does, at every size.
        if (std::min(width_, height_) <= 2) {
            av_dict_set(&options, "level", "1", 0);
        } else {
            av_dict_set(&options, "level", "3", 0);
            av_dict_set(&options, "slicecrc", "1", 0);
        }
    }
    const int opened = avcodec_open2(enc, encoder_, &options);
    const AVDictionaryEntry *unused = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    const std::string unusedName = unused ? unused->key : "";
    av_dict_free(&options);
    ThrowIfOutOfMemory(opened);
    if (opened < 0)
        throw ToolError(outName + ": the " + encoderName + " encoder refused the settings (" + AvError(opened) + ")");
    if (!unusedName.empty())
        throw ToolError(outName + ": the " + encoderName + " encoder has no setting '" + unusedName + "'");
    if (avcodec_parameters_from_context(videoOut_->codecpar, enc) < 0)
        throw std::bad_alloc();
    videoOut_->time_base = enc->time_base;
    videoOut_->sample_aspect_ratio = enc->sample_aspect_ratio;
    if (frameRate_.num > 0)
        videoOut_->avg_frame_rate = frameRate_;
    size_t matrixSize = 0;
    const uint8_t *matrix = av_stream_get_side_data(video_, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
    if (matrix && keepRotation_) {
        uint8_t *copy = av_stream_new_side_data(videoOut_, AV_PKT_DATA_DISPLAYMATRIX, matrixSize);
        if (!copy)
            throw std::bad_alloc();
        std::memcpy(copy, matrix, matrixSize);
    }
    if (const int r = avformat_write_header(out.get(), nullptr); r < 0)
        WriteFailed(r);
}

void ClipRun::Run(FileSink *sink, const std::string &folder)
{
    sink_ = sink;
    OutputPtr out;
    SinkContext io;
    std::vector<std::thread> threads;
    try {
        // Decoding and the effect start at once; the encoder and the output are made meanwhile.
        threads.emplace_back([this] {
            try {
                Read();
            } catch (...) {
                Fail(std::current_exception());
            }
            std::lock_guard<std::mutex> lock(mutex_);
            readDone_ = true;
            NoteAll();
        });
        for (int i = 0; i < threads_; ++i)
            threads.emplace_back([this] {
                try {
                    Work();
                } catch (...) {
                    Fail(std::current_exception());
                }
            });
        OpenOutput(sink, folder, out, io);
        progress_.emplace(request_.quiet, totalFrames_, totalSeconds_);
        Write(out.get(), *progress_);
    } catch (...) {
        Fail(std::current_exception());
    }
    {
        // However the writer stopped, nobody waits for it any more.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!readDone_ || written_ != pushed_)
            stop_ = true;
        NoteAll();
    }
    for (std::thread &t : threads)
        t.join();
    if (progress_ && (error_ || NotedStopSignal()))
        progress_->Abandon();
    if (error_)
        std::rethrow_exception(error_);
    SignalWatch::Check();
    if (framesWritten_ == 0)
        throw ToolError(request_.in +
                        (decoded_ ? ": has no video frames in the part asked for" : ": has no video frames"));

    Encode(out.get(), nullptr);
    if (const int r = av_write_trailer(out.get()); r < 0)
        WriteFailed(r);
    if (sink) {
        avio_flush(io.io);
        if (io.io->error < 0 || sink->error)
            WriteFailed(io.io->error);
    }
}

// An output that is a folder is refused before any work, not found out at the end.
void RefuseFolderOutput(const std::string &out)
{
    struct stat st {};
    if (stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw ToolError(out + ": is a folder; kestil writes the clip to a file (name one in the folder)");
}

bool ReadsImageSequence(const AVFormatContext &in)
{
    return std::strcmp(in.iformat->name, "image2") == 0;
}

void RenderWatched(const LoadedPlugin &plugin, const ClipRequest &request, std::string &frameSize)
{
    RefuseFolderOutput(request.out);
    std::string why;
    InputFile file;
    InputPtr in = OpenInput(request.in, file, why);
    if (!in)
        throw ToolError(request.in + ": neither a PNG picture nor a video kestil can read (" + why + ")");
    const bool sequenceIn = ReadsImageSequence(*in);
    if (sequenceIn)
        RefuseGaps(request.in);
    ClipRun run(plugin, request, std::move(in), file);
    run.Prepare();
    frameSize = run.FrameSize();
    SignalWatch::Check();
    if (run.imageSequence()) {
        SequenceFolder folder(request.out,
                              KeptFiles(request, sequenceIn ? FramePattern::Parse(request.in) : std::nullopt));
        run.Run(nullptr, folder.path());
        SignalWatch::Check();
        folder.MoveIntoPlace();
        run.Finish();
        return;
    }
    WriteFileAtomically(request.out, "the clip", [&](FILE *file, std::string &) {
        FileSink sink{file};
        run.Run(&sink, "");
        // A stop that came while the file was finished (kestil's parent gone, say) still stops it.
        SignalWatch::Check();
        return true;
    });
    run.Finish();
}

void Render(const LoadedPlugin &plugin, const ClipRequest &request, std::string &frameSize)
{
    // kestil reports what goes wrong in one message of its own; the libraries' log only tells
    // it of damage that a decoder found.
    gDecoderComplained.store(false);
    av_log_set_callback(NoteDecoderLog);
    SignalWatch watch;
    // A call that a signal cut short (a read, a wait) fails with EINTR: the signal is what happened.
    try {
        RenderWatched(plugin, request, frameSize);
    } catch (const ToolError &) {
        SignalWatch::Check();
        throw;
    }
}

}  // namespace

void RenderClip(const LoadedPlugin &plugin, const ClipRequest &request)
{
    std::string frameSize;
    const auto outOfMemory = [&] {
        return ToolError(request.in + ": memory ran out " +
                         (frameSize.empty() ? std::string("while opening it")
                                            : "rendering its frames of " + frameSize +
                                                  " pixels (fewer --threads "
                                                  "hold fewer frames at once)"));
    };
    try {
        Render(plugin, request, frameSize);
    } catch (const std::bad_alloc &) {
        throw outOfMemory();
    } catch (const std::system_error &e) {
        // A thread that cannot be started for want of memory.
        if (e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory)
            throw outOfMemory();
        throw;
    }
}
