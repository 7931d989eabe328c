// Parameter bytes that change over a clip: keyframes read from a text file, one a line,
//
//     TIME b0,b1,...
//
// TIME is seconds from the clip's beginning ("1.5s" or "1.5") or a frame number ("#25", the
// clip's first frame being #0); one file uses one kind. Blank lines and lines starting with
// "//" are skipped. Between two keyframes each byte goes linearly from one value to the next,
// rounded half up; before the first keyframe the first one's bytes hold, after the last the
// last one's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A time in seconds as written ("1.5s", "1.5", "12", "0.04s"), in nanoseconds; false when
// `text` is not one (negative, not a number, more than nine decimals, too large).
bool ParseSeconds(const std::string &text, int64_t &nanoseconds);

// A keyframe file's size limit: a keyframe of a dozen bytes on every frame of an hour at 60
// frames per second fits in it twice over.
constexpr int64_t kMaxKeyframeFileBytes = int64_t{32} << 20;

class KeyframeTrack {
public:
    // The keyframes of `text`, each with `byteCount` bytes. `name` (the file's path) begins every
    // message: "NAME:LINE: what is wrong". Throws a ToolError.
    static KeyframeTrack Parse(const std::string &text, const std::string &name, size_t byteCount);
    // The same for the regular file at `path`, of at most kMaxKeyframeFileBytes.
    static KeyframeTrack Read(const std::string &path, size_t byteCount);

    bool byFrame() const { return byFrame_; }
    size_t size() const { return keys_.size(); }

    // The bytes for the frame numbered `frame` (from 0) shown at `timeNum` / `timeDen` seconds
    // (timeDen > 0) from the clip's beginning.
    std::vector<unsigned char> At(int64_t frame, int64_t timeNum, int64_t timeDen) const;

private:
    struct Key {
        int64_t at;  // a frame number, or nanoseconds
        std::vector<unsigned char> bytes;
    };
    bool byFrame_ = false;
    std::vector<Key> keys_;
};
