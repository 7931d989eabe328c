// What the GPU needs of a lens: for every texel of the output texture, the texel of the source
// texture it is a copy of. Textures are top-down (row 0 is the picture's top), the effect's
// frames bottom-up; the table is in the textures' terms, one 32-bit word per texel holding the
// source column in its low 16 bits and the source row in its high 16 bits, so that it uploads
// as a two-channel 16-bit texture (red the column, green the row) without any rework.
//
// A lens only moves whole pixels, so its gather map is what it makes of a picture whose pixels
// hold their own coordinates; the table is that frame, from one render of the lens. (Building
// the tools' compressed gather map, schedule/gathermap.h, and expanding it would add the
// compression into steps, which the GPU does not use, to the same render.)
#pragma once

#include <cstdint>
#include <vector>

#include "engine/effects.h"

// Makes the tables of one frame size after another, keeping the coordinate picture of the
// last size.
class TexelMapper {
public:
    // The table of `effect` (a lens) with these bytes at width × height; empty for a frame
    // without pixels or with a side past 65535.
    std::vector<uint32_t> Map(const EffectTable &effect, const uint8_t *bytes, int32_t width, int32_t height);

private:
    std::vector<uint32_t> own_;  // every texel its own coordinates
    int32_t width_ = 0, height_ = 0;
};
