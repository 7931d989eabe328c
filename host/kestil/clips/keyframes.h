// Parameter bytes that change over a clip: keyframes read from a text file, one a line,
//
//     TIME b0,b1,...          every byte, by position
//     TIME NAME=VALUE,...     only the bytes named (dialog labels, as --set takes them)
//
// TIME is seconds from the clip's beginning ("1.5s" or "1.5") or a frame number ("#25", the
// clip's first frame being #0); one file uses one kind. Blank lines and lines starting with
// "//" are skipped. Each byte goes through the keyframes that give it: between two of them
// linearly from one value to the next, rounded half up; before the first the first one's value
// holds, after the last the last one's. A byte no keyframe gives keeps its constant value (the
// effect's default, or what --set, --params or --params-file gave).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/effects.h"

// A time in seconds as written ("1.5s", "1.5", "12", "0.04s"), in nanoseconds; false when
// `text` is not one (negative, not a number, more than nine decimals, too large).
bool ParseSeconds(const std::string &text, int64_t &nanoseconds);

// A keyframe file's size limit: a keyframe of a dozen bytes on every frame of an hour at 60
// frames per second fits in it twice over.
constexpr int64_t kMaxKeyframeFileBytes = int64_t{32} << 20;

class KeyframeTrack {
public:
    // The keyframes of `text` for a plug-in of `byteCount` bytes; `effect` (null for a plug-in
    // that is none of ours) gives the names and the constant bytes' defaults. `name` (the file's
    // path) begins every message: "NAME:LINE: what is wrong". Throws a ToolError.
    static KeyframeTrack Parse(const std::string &text, const std::string &name, size_t byteCount,
                               const EffectTable *effect = nullptr);
    // The same for the regular file at `path`, of at most kMaxKeyframeFileBytes.
    static KeyframeTrack Read(const std::string &path, size_t byteCount, const EffectTable *effect = nullptr);

    // The bytes that no keyframe gives take their values from `bytes` (byteCount of them).
    void SetConstantBytes(const std::vector<unsigned char> &bytes) { constant_ = bytes; }

    bool byFrame() const { return byFrame_; }
    size_t size() const { return keys_.size(); }

    // The bytes for the frame numbered `frame` (from 0) shown at `timeNum` / `timeDen` seconds
    // (timeDen > 0) from the clip's beginning.
    std::vector<unsigned char> At(int64_t frame, int64_t timeNum, int64_t timeDen) const;

private:
    struct Key {
        int64_t at;  // a frame number, or nanoseconds
        std::vector<unsigned char> bytes;
        std::vector<bool> given;  // the bytes this keyframe gives
    };
    bool byFrame_ = false;
    std::vector<Key> keys_;
    std::vector<std::vector<size_t>> keysOf_;  // per byte: the keys that give it, in order
    std::vector<unsigned char> constant_;
};
