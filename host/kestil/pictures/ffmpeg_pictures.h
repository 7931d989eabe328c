// Pictures in the formats kestil reads through the FFmpeg libraries: BMP, TIFF and WebP, each
// known by how the file begins, never by its name.
#pragma once

#include <string>

#include "host/kestil/pictures/picture.h"

// "BMP", "TIFF" or "WebP" when `path` begins as a file of that format does; null otherwise.
const char *OtherPictureFormat(const std::string &path);

// Decodes the first picture of such a file to 8-bit BGRA, top row first: alpha kept when the
// format holds it (a WebP picture: when some pixel is not opaque), else 255. A ToolError naming the file for a file that does not decode or a
// picture over the size limits.
Picture ReadOtherPicture(const std::string &path);
