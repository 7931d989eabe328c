// A clip's input: the file opened by what it holds, what kestil learns of it before the
// libraries read it, and the libraries' log, in which some decoders report damage.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "host/kestil/clips/ffmpeg_objects.h"

namespace clips {

// Some decoders report damage (a checksum that does not match, a slice patched over) only in
// their log: any error a decoder logs counts as a damaged frame. Of the other parts (demuxers,
// muxers, picture checks) the first error logged is kept, as the reason behind a bare error
// code ("Invalid argument") that a call gives back.
extern std::atomic<bool> gDecoderComplained;
void NoteDecoderLog(void *object, int level, const char *format, va_list args);

// A decoder's frame buffers come through DecoderBuffer (its get_buffer2), which notes a
// shortage of memory: the decoder then says only that the frame failed, as it would for a
// damaged one. ThrowIfDecoderRanOut throws std::bad_alloc for `code` AVERROR(ENOMEM) or once
// such a shortage was noted (and forgets it), so that it is said as memory running out rather
// than as a damaged file.
int DecoderBuffer(AVCodecContext *context, AVFrame *frame, int flags);
void ThrowIfDecoderRanOut(int code = 0);

// The first error the libraries logged since the last call, or `otherwise`.
std::string TakeComplaint(const std::string &otherwise);

std::string SecondsText(int64_t ts, AVRational tb);

// How long the video stream says it is, from the clip's beginning (`offset`), in its time
// base; AV_NOPTS_VALUE when it does not say.
int64_t StatedVideoEnd(const AVStream *video, int64_t offset);

// What kestil learns of the input file before the libraries read it.
struct InputFile {
    int64_t size = -1;        // bytes, for a file (not a pattern)
    int64_t statedSize = -1;  // what the file says it holds, where it does (Matroska, WebM, MP4)
    int64_t firstLine = -1;   // the bytes of its first line, with its end
};

// Opens `path`, known by its contents alone (an image-sequence pattern by the libraries): null
// with `why` saying why for a file of no kind kestil reads, a ToolError for one it cannot.
InputPtr OpenInput(const std::string &path, InputFile &file, std::string &why);

bool IsYuv(AVPixelFormat format);
bool HasAlpha(AVPixelFormat format);

}  // namespace clips
