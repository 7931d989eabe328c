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

#include <sys/stat.h>

#include <algorithm>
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

#include "host/kestil/clips/audiorecode.h"
#include "host/kestil/clips/clipeffect.h"
#include "host/kestil/clips/ffmpeg_objects.h"
#include "host/kestil/clips/input.h"
#include "host/kestil/clips/orientation.h"
#include "host/kestil/clips/output.h"
#include "host/kestil/clips/pixels.h"
#include "host/kestil/clips/progress.h"
#include "host/kestil/clips/sequence.h"
#include "host/kestil/clips/sequence_files.h"
#include "host/kestil/clips/signalwatch.h"
#include "host/kestil/common/atomicwrite.h"
#include "host/kestil/common/echo.h"
#include "host/kestil/common/signals.h"
#include "host/kestil/common/toolerror.h"
#include "host/kestil/pictures/picture.h"
#include "schedule/threadpool.h"

using namespace clips;

namespace {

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
    // A YUV4MPEG file holds the pictures themselves, from the encoder of wrapped frames (its
    // own); its muxer refuses any other only once it starts.
    if (IsYuv4mpeg(format_) && encoder_->id != AV_CODEC_ID_WRAPPED_AVFRAME)
        throw ToolError(out + ": a yuv4mpegpipe file cannot hold " + encoder_->name +
                        " video; it holds the pictures themselves (leave out --codec), or choose another "
                        "container");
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

    target_.format = ChoosePixelFormat(encoder_, format_, inFormat, alpha_);
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(target_.format);
    const bool oddWidth = d->log2_chroma_w && width_ % 2, oddHeight = d->log2_chroma_h && height_ % 2;
    if (oddWidth || oddHeight)
        throw ToolError(inName + ": frames of " + std::to_string(width_) + " x " + std::to_string(height_) +
                        " pixels have an odd " + (oddWidth ? "width" : "height") + ", and " + encoderName +
                        " would store them as " + av_get_pix_fmt_name(target_.format) +
                        ", whose colour has half the resolution and needs even sizes; kestil does not crop "
                        "(write .mkv with --codec ffv1 for a lossless file of any size)");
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
        if (r < 0) {
            ThrowIfDecoderRanOut(r);
            throw Damage{request_.in + ": frame " + std::to_string(number) + " cannot be decoded (" + AvError(r) +
                         "); the file is damaged or cut short"};
        }
        if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT) || gDecoderComplained.load()) {
            ThrowIfDecoderRanOut();
            throw Damage{request_.in + ": frame " + std::to_string(number) +
                         " is damaged; the file is damaged or cut short"};
        }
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
    decoder->get_buffer2 = DecoderBuffer;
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
    // Looked at again on one thread, a frame that fails for want of memory is no damage either.
    ThrowIfDecoderRanOut();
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
    decoder->get_buffer2 = DecoderBuffer;
    // A frame past the limit is refused by the decoder before it is made (a size that changes
    // part way through a stream).
    decoder->max_pixels = std::min(kMaxPicturePixels, request_.maxPixels);
    decoder->pkt_timebase = video_->time_base;
    // A damaged frame is an error, not a frame patched over.
    decoder->err_recognition |= AV_EF_EXPLODE;
    if (const int r = avcodec_open2(decoder.get(), decoder->codec, nullptr); r < 0) {
        ThrowIfOpenRanOut(r);  // its frame threads' memory: said as memory running out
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
            if (sent < 0 && sent != AVERROR(EAGAIN)) {
                ThrowIfDecoderRanOut(sent);
                throw Damage{request_.in + ": frame " + std::to_string(decoded_) + " cannot be decoded (" +
                             AvError(sent) + "); the file is damaged or cut short"};
            }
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
    // Frames a decoder dropped for want of memory are no fault of the file's.
    ThrowIfDecoderRanOut();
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
        const FrameView view = PackedFrames(source.get(), dest.get(), width_, height_);
        FramePtr out;
        if (const Yuv420FromBgra *own = OwnYuv420(width_, height_, target_, converters)) {
            // Each band of rows converted as soon as it is made, while it is still in the
            // nearest caches: the picture's top first, which is the frame's last row.
            out = framePool_->Get();
            Yuv420FromBgra::Frame converting(*own, out->data, out->linesize);
            const RowTaker taker{true, [&](const FrameRows &rows, int32_t first, int32_t end) {
                                     converting.Rows(reinterpret_cast<const uint8_t *>(rows.Row(end - 1)),
                                                     -rows.step * 4, height_ - end, height_ - first);
                                 }};
            effect_->Render(slot, view, item->bytes, &taker);
        } else {
            effect_->Render(slot, view, item->bytes);
            out = FromBgra(dest.get(), width_, height_, target_, *framePool_, converters);
        }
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
    ThrowIfOpenRanOut(opened);
    if (opened < 0)
        throw ToolError(outName + ": the " + encoderName + " encoder refused the settings (" + AvError(opened) + ")");
    if (!unusedName.empty())
        throw ToolError(outName + ": the " + encoderName + " encoder has no setting '" + unusedName + "'");
    if (avcodec_parameters_from_context(videoOut_->codecpar, enc) < 0)
        throw std::bad_alloc();
    videoOut_->time_base = enc->time_base;
    // A YUV4MPEG file states its frame rate as its stream's time base turned over, and holds
    // its frames one after another, without times.
    if (IsYuv4mpeg(format_) && frameRate_.num > 0)
        videoOut_->time_base = av_inv_q(frameRate_);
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
        // Where every frame has the same bytes, their map is built meanwhile too.
        if (!request_.keyframes)
            threads.emplace_back([this] {
                try {
                    effect_->Prepare(request_.params, width_, height_);
                } catch (...) {
                    Fail(std::current_exception());
                }
            });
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
