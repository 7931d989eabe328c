// A clip's output: the encoder for the container and its pixel format, and where the
// muxer's bytes go.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <cstdio>
#include <string>

namespace clips {

// The encoder `asked` names (--codec: an FFmpeg encoder, or h264, x264, vp9 for theirs), else
// the usual one of the container `format` that `out` is written in.
const AVCodec *ChooseEncoder(const std::string &asked, const AVOutputFormat *format, const std::string &out);

// Whether `format` is YUV4MPEG: a file of the pictures themselves, planar YUV alone, from the
// encoder of wrapped frames only, with its frame rate as its stream's time base turned over.
bool IsYuv4mpeg(const AVOutputFormat *format);

// The encoder's pixel format: the effect's BGRA itself where the encoder takes it (alpha kept
// when the clip has one), RGB for PNG, else the clip's own chroma resolution where the encoder
// has it and 4:2:0 where not. In a YUV4MPEG file an encoder of any format (its own, wrapped
// frames) takes the planar formats the file holds.
AVPixelFormat ChoosePixelFormat(const AVCodec *codec, const AVOutputFormat *container, AVPixelFormat input, bool alpha);

// Bytes of an output file, through stdio onto the temporary file that WriteFileAtomically
// made, so that a failed write (a full disk) is seen and reported.
struct FileSink {
    FILE *file;
    int error = 0;
};

// The muxer's write and seek over a FileSink (`opaque`).
int SinkWrite(void *opaque, uint8_t *data, int size);
int64_t SinkSeek(void *opaque, int64_t offset, int whence);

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

}  // namespace clips
