// Picture files by their names: the format an output's name asks for, and the line that says
// what was written.
#pragma once

#include <chrono>
#include <string>

#include "picture.h"

// The formats kestil writes a picture in.
enum class PictureFormat { Png };

// The format `out`'s name asks for: PNG for .png. A name whose extension is another picture
// format's (.jpg, .bmp, .tif, ...) is refused with a ToolError rather than given PNG bytes.
PictureFormat OutputFormat(const std::string &out);
const char *FormatName(PictureFormat format);

// Writes `picture` to `out` in OutputFormat(out), atomically.
void WritePicture(const std::string &out, const Picture &picture);
