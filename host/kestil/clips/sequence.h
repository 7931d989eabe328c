// Image sequences by name: a pattern such as shots/frame%04d.png, the file of each frame
// number, and the frames a folder holds.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

struct FramePattern {
    std::string folder;          // where the frames are
    std::string prefix, suffix;  // of a frame's file name, around its number (%% read as %)
    int digits = 0;              // the number's least width, zeros in front: 4 for %04d (or %4d), 0 for %d

    // The pattern's parts, or nothing when its file name holds no frame number or more than one,
    // or anything else after a % than a width and d (or a second %), or its folder holds a %.
    static std::optional<FramePattern> Parse(const std::string &pattern);

    // The path of frame `number`, as the FFmpeg libraries write and read it.
    std::string Path(int64_t number) const;
    // The number of the frame whose file name (in the folder) is `name`, or −1 for a name that
    // is no frame's: only the spelling Path gives counts (with %04d, f0012.png and f12345.png
    // are frames, f012.png and f00012.png are not).
    int64_t NumberOf(const std::string &name) const;
    // The frames the folder holds, of any kind of file, by number, with their paths.
    std::map<int64_t, std::string> Existing() const;
};
