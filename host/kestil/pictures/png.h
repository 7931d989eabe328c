// PNG files through libpng, read within limits on what a file may hold besides its pixels.
#pragma once

#include <cstdint>
#include <string>

#include "host/kestil/pictures/picture.h"

// What a PNG file may hold besides its image data: each chunk at most kMaxPngChunkBytes,
// all of them together (compressed text and colour profiles counted as they unpack) at most
// kMaxPngMetadataBytes, a quarter of the largest picture's pixels.
constexpr uint32_t kMaxPngChunkBytes = 8u << 20;
constexpr uint64_t kMaxPngMetadataBytes = uint64_t{64} << 20;

// PNG files through libpng: any colour type it reads, alpha kept in byte 3. A file whose
// chunks break those limits, or whose IEND chunk is missing, cut short or damaged, is
// refused like any other damaged picture.
Picture ReadPng(const std::string &path);
// Writes atomically: a temporary file beside `path`, renamed over it once complete.
void WritePng(const std::string &path, const Picture &picture);
