/*
 * Turns FFmpeg's error codes and null allocations into message text or std::bad_alloc, so callers
 * meet exhausted memory as one exception.
 */
#include "host/kestil/clips/ffmpeg_objects.h"

#include <cerrno>
#include <new>

namespace clips {

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // A code unknown to FFmpeg still gets a generic text, so the result goes unchecked.
    av_strerror(code, text, sizeof text);
    return text;
}


void ThrowIfOutOfMemory(int code)
{
    if (code == AVERROR(ENOMEM))
        throw std::bad_alloc();
}

void ThrowIfOpenRanOut(int code)
{
    // Kept out of ThrowIfOutOfMemory because send and receive calls return EAGAIN in normal
    // running.
    if (code == AVERROR(EAGAIN))
        throw std::bad_alloc();
    ThrowIfOutOfMemory(code);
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

}  // namespace clips
