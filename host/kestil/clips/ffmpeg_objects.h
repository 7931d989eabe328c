// The FFmpeg libraries' objects as a clip holds them: each owned by a pointer that frees it,
// their errors as text, and memory running out reported as such.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>

namespace clips {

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

std::string AvError(int code);

// The libraries' "cannot allocate memory" is memory running out, reported as such.
void ThrowIfOutOfMemory(int code);
// The same for a codec's open, where AVERROR(EAGAIN) says that its frame or slice threads
// could not be started: under a memory limit, their stacks could not be had.
void ThrowIfOpenRanOut(int code);

FramePtr NewFrame();
PacketPtr NewPacket();

constexpr AVRational kNanoseconds{1, 1000000000};

}  // namespace clips
