// Picture files: an input read by what it holds (PNG, JPEG), an output written in the format its
// name asks for, and the lines that say what was read and written.
#pragma once

#include <chrono>
#include <string>

#include "host/kestil/pictures/picture.h"

// The formats kestil writes a picture in.
enum class PictureFormat { Png, Jpeg };

// The format `out`'s name asks for: JPEG for .jpg, .jpeg, .jpe and .jfif, PNG for .png and any
// name that is no picture format's. A name whose extension is a format kestil does not write
// (.bmp, .tif, .webp, ...) is refused with a ToolError rather than given PNG bytes.
PictureFormat OutputFormat(const std::string &out);
const char *FormatName(PictureFormat format);

// Writes `picture` to `out` in OutputFormat(out), atomically.
void WritePicture(const std::string &out, const Picture &picture);

// Whether `path` begins as a picture file that ReadPicture takes does (PNG, JPEG, BMP, TIFF, WebP).
bool IsPictureFile(const std::string &path);

// Reads `path` by its contents: JPEG, BMP, TIFF or WebP (ffmpeg_pictures.h) when it begins as one does, else PNG (so anything else gets
// the PNG reader's message). `note` is set, for a picture whose samples kestil changes (16-bit,
// grey), to one line saying so; left empty otherwise.
Picture ReadPicture(const std::string &path, std::string &note);

// The line on success: "kestil: wrote OUT (640x480 PNG, 312 KiB) in 0.05 s".
void ReportWritten(const std::string &out, const Picture &picture, std::chrono::steady_clock::time_point started);
