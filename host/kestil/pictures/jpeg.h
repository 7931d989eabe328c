// JPEG files through libjpeg: read in 8-bit colour (grey becomes three equal colours), written
// at quality 95 without chroma subsampling, so that a lens's fine detail keeps its colour.
#pragma once

#include <string>

#include "host/kestil/pictures/picture.h"

// Whether the file begins as a JPEG file does (FF D8 FF).
bool IsJpegFile(const std::string &path);

struct JpegFacts {
    int components = 3;  // 1 for grey
};

// Reads `path`; a ToolError names the file and what is wrong (not a JPEG, damaged or cut short,
// over the picture limits, a colour space kestil does not read).
Picture ReadJpeg(const std::string &path, JpegFacts *facts = nullptr);
// Writes atomically; JPEG holds no alpha, so byte 3 is left out.
void WriteJpeg(const std::string &path, const Picture &picture);
