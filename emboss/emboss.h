#pragma once

#include <cstdint>

#include "host.h"

// Parameter bytes: "Light", "Ambient", "Sensitivy", method. The dialog allocates 8 bytes;
// the renderer reads bytes 0 to 3 only.
enum EmbossMethod : unsigned char {
    Emboss = 0,   // lights the grey sum, writes a grey pixel
    RayBall = 1,  // lights each colour byte on its own
    Bump = 2,     // lights the grey sum, scales the pixel's colours by the result
};

// The effect over plain pixels: dst becomes src shaded by the method of `bytes`
// (the four parameter bytes, or null for the defaults). Byte 3 of every pixel, the last
// column and the last row stay copies of the source. A zero or negative size does nothing.
void EmbossPixels(const uint32_t *src, uint32_t *dst, int32_t width, int32_t height, const unsigned char *bytes);

// The plug-in's effect: EmbossPixels over the record's frames and parameter block.
void RenderEmboss(HostRecord **record);
