// PNG files made byte by byte for the tests: chunks with their checksums, or without.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

namespace pngcraft {

inline std::string Be32(uint32_t v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline std::string Chunk(const std::string &type, const std::string &data)
{
    const std::string body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()));
    return Be32(static_cast<uint32_t>(data.size())) + body + Be32(static_cast<uint32_t>(crc));
}

inline std::string Deflate(const std::string &raw)
{
    std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
    uLongf size = static_cast<uLongf>(packed.size());
    compress2(reinterpret_cast<Bytef *>(packed.data()), &size, reinterpret_cast<const Bytef *>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    packed.resize(size);
    return packed;
}

inline const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// The signature and the header of an 8-bit RGB picture of 2 x 2 pixels.
inline std::string Opening()
{
    return kSignature + Chunk("IHDR", Be32(2) + Be32(2) + std::string("\x08\x02\x00\x00\x00", 5));
}

// Its image data: four pixels of 0x102030 (red 0x10, green 0x20, blue 0x30).
inline std::string ImageData()
{
    std::string raw;
    for (int y = 0; y < 2; ++y)
        raw += std::string(1, '\0') + "\x10\x20\x30\x10\x20\x30";
    return Chunk("IDAT", Deflate(raw));
}

inline std::string End()
{
    return Chunk("IEND", "");
}

}  // namespace pngcraft
