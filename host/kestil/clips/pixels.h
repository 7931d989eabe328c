// A clip's pixels between the codecs' formats and the effect's BGRA, and the pool the
// encoder's frames come from.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/kestil/clips/ffmpeg_objects.h"
#include "host/kestil/clips/yuv420.h"

namespace clips {

// A worker's converters, made again when a format changes.
struct Converters {
    SwsContext *in = nullptr, *out = nullptr;
    int inFormat = -1, inSpace = -1, inRange = -1;
    // BGRA into yuv420p where it can do it, asked once.
    std::unique_ptr<Yuv420FromBgra> yuv420;
    bool yuv420Asked = false;
    // Rows with room to spare for libswscale, where the frame's own would not do.
    std::vector<uint8_t> spacious;
    ~Converters()
    {
        sws_freeContext(in);
        sws_freeContext(out);
    }
};

// Whether a frame of `format` and `range` holds full-range (JPEG) samples.
bool FullRange(AVPixelFormat format, AVColorRange range);

// The decoded frame as BGRA rows of `width` pixels in the host's form, the picture's last row
// first: alpha in byte 3 where the clip has one, 255 where not (as a picture without alpha
// reads).
void ToBgra(const AVFrame &frame, uint32_t *pixels, Converters &c);

// What the encoder's frames are: their pixel format, colour space and range.
struct Target {
    AVPixelFormat format;
    AVColorSpace space;
    bool fullRange;
};

// libswscale's converter from BGRA frames of w × h to `t`, as FromBgra converts with it (null
// where libswscale has none).
SwsContext *BgraToTarget(int w, int h, const Target &t);

// Frames of the encoder's format whose pixels come from one pool, so that a frame's memory is
// used again once the encoder is done with it rather than given back to the system and asked
// for anew (every page of it cleared again) for the next frame.
class FramePool {
public:
    FramePool(AVPixelFormat format, int w, int h);

    FramePtr Get() const;

private:
    AVPixelFormat format_;
    int w_, h_;
    int linesize_[4] = {};
    size_t offset_[4] = {}, bytes_ = 0;
    PoolPtr pool_;
};

// kestil's own converter into the encoder's frames of w × h, where they are yuv420p that it
// makes (asked once per worker), or null: FromBgra then goes through libswscale.
const Yuv420FromBgra *OwnYuv420(int w, int h, const Target &t, Converters &c);

// BGRA rows in the host's form (the picture's last row first) into a new frame of the
// encoder's format.
FramePtr FromBgra(const uint32_t *pixels, int w, int h, const Target &t, const FramePool &pool, Converters &c);

}  // namespace clips
