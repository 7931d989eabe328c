// An audio stream of a clip encoded anew (kestil render --audio-codec): its packets decoded,
// converted to what the encoder takes (sample format, rate, channels), cut into the encoder's
// frame size and encoded. Made before any output is written, so that an encoder that refuses
// the stream is a message with no output.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <cstdint>
#include <functional>
#include <string>

class AudioRecoder {
public:
    // `encoder` for the audio of `stream` (of the clip `clipName`); `globalHeader` when the
    // container asks for one. Throws a ToolError when either codec cannot be opened.
    AudioRecoder(const std::string &clipName, const AVStream *stream, const AVCodec *encoder, bool globalHeader);
    ~AudioRecoder();
    AudioRecoder(const AudioRecoder &) = delete;
    AudioRecoder &operator=(const AudioRecoder &) = delete;

    // The output stream's parameters and time base.
    void Describe(AVStream *out) const;

    // Handles one packet of the stream whose output time is `pts` (in the stream's time base,
    // counted from the output's beginning); each packet encoded is handed to `emit` with its
    // timestamps in the stream's time base.
    using Emit = std::function<void(AVPacket *)>;
    void Feed(const AVPacket *packet, int64_t pts, const Emit &emit);
    // Everything still held, encoded.
    void Finish(const Emit &emit);

private:
    void Drain(const Emit &emit, bool last);
    void Encode(AVFrame *frame, const Emit &emit);

    std::string clipName_;
    AVRational streamBase_;
    AVCodecContext *decoder_ = nullptr, *encoder_ = nullptr;
    SwrContext *resampler_ = nullptr;
    AVAudioFifo *fifo_ = nullptr;
    AVFrame *decoded_ = nullptr, *chunk_ = nullptr;
    AVPacket *encoded_ = nullptr;
    int frameSize_ = 1024;
    int64_t nextPts_ = AV_NOPTS_VALUE;  // in samples of the encoder's rate
};
