// Clips through a plug-in: a video file (or an image sequence) in, every frame through the
// plug-in's effect bottom-up as a picture goes, a video file (or image sequence) out, with
// the other streams copied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/kestil/clips/keyframes.h"
#include "host/kestil/pictures/picture.h"
#include "host/kestil/plugins/plugin.h"

struct ClipRequest {
    std::string in, out;
    // The bytes of every frame, or (neither) the plug-in's defaults.
    std::optional<std::vector<unsigned char>> params;
    std::optional<KeyframeTrack> keyframes;
    std::string codec;                 // empty: the container's usual one
    std::optional<int> crf;            // libx264, libvpx-vp9
    std::string preset;                // libx264
    std::optional<int64_t> startNs;    // from the clip's beginning
    std::optional<int64_t> durationNs;
    std::optional<int64_t> frames;
    int threads = 0;                   // frames in flight; 0: one per core
    bool quiet = false;
    // Frames turned upright by the clip's display rotation before the effect, and written with
    // none; false: as stored, the rotation kept in the output where its container holds it.
    bool autorotate = true;
    bool noAudio = false;              // the audio streams left out
    std::string audioCodec;            // empty: audio copied as it is; else its encoder
    size_t mapCacheBytes = size_t{512} << 20;
    // Files no frame of an image-sequence output may replace, each with what it is ("keyframe
    // file"); the frames of an input sequence are added to them.
    std::vector<std::pair<std::string, std::string>> keep;
    // Frames with more pixels are refused (the fuzzer keeps each input small with it).
    int64_t maxPixels = kMaxPicturePixels;
};

// Renders the clip; throws a ToolError for bad input (nothing written) or when memory runs
// out (naming the input and its frame size), an Interrupted on SIGINT or SIGTERM (the
// temporary output removed).
void RenderClip(const LoadedPlugin &plugin, const ClipRequest &request);
