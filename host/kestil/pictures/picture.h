// Pictures as the tools hold them: top-down rows of 4-byte pixels, byte 0 blue, 1 green,
// 2 red, 3 alpha. The host's frames are bottom-up; FrameRows turns one into the other.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    bool hasAlpha = false;
    std::vector<uint32_t> pixels;  // top row first
};

// The largest picture the tools accept, on each side and in all.
constexpr int32_t kMaxPictureSide = 16384;
constexpr int64_t kMaxPicturePixels = int64_t{8192} * 8192;

// The built-in picture's size when none is asked for.
constexpr int32_t kBuiltInPictureWidth = 640;
constexpr int32_t kBuiltInPictureHeight = 480;

// A picture made in code, on which a lens is easy to see: a coloured grid with fine detail
// and a few shapes.
Picture BuiltInPicture(int32_t width, int32_t height);

// The rows in the other order: a top-down picture becomes a bottom-up frame and back.
std::vector<uint32_t> FlipRows(const std::vector<uint32_t> &pixels, int32_t width, int32_t height);
