// What the GPU needs of a lens: for every texel of the output texture, the texel of the source
// texture it is a copy of. Textures are top-down (row 0 is the picture's top), the effect's
// frames bottom-up; the table is in the textures' terms, one 32-bit word per texel holding the
// source column in its low 16 bits and the source row in its high 16 bits, so that it uploads
// as a two-channel 16-bit texture (red the column, green the row) without any rework.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/effects.h"

class GatherMapCache;
class ThreadPool;

// The table of `effect` (a lens) with these bytes at width × height, through the engine's
// gather map; empty when the effect has no map there. Sides up to 65535.
std::vector<uint32_t> LensTexelMap(const EffectTable &effect, const uint8_t *bytes, int32_t width, int32_t height,
                                   GatherMapCache &cache, ThreadPool &pool);
