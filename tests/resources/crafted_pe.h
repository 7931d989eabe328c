// A small PE file made in the test, whose resource directory points many entries at one long
// name: the shape that once made the PE reader copy the same 65535 characters for every one.
#pragma once

#include <cstdint>
#include <vector>

// `entries` resources of one named type, each under a name of its own entry but all of them
// naming the same string of 65535 characters (U+4E00, three bytes each in UTF-8), with one
// language apiece and four bytes of data.
inline std::vector<unsigned char> PeWithSharedLongNames(uint32_t entries)
{
    std::vector<unsigned char> f;
    auto put16 = [&](size_t at, uint32_t v) {
        if (f.size() < at + 2)
            f.resize(at + 2);
        f[at] = static_cast<unsigned char>(v);
        f[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    const size_t pe = 0x40, optional = pe + 24, sectionTable = optional + 224, section = 0x200;
    const uint32_t rva = 0x1000;
    // The resource directory, offsets from its start: root, names, languages, data entry, data,
    // then the one name they all share.
    const uint32_t root = 0, names = 24, languages = names + 16 + 8 * entries, data = languages + 24,
                   payload = data + 16, name = payload + 4;
    const uint32_t dirSize = name + 2 + 2 * 65535;

    f.assign(section + dirSize, 0);
    f[0] = 'M';
    f[1] = 'Z';
    put32(0x3C, pe);
    put32(pe, 0x00004550);           // "PE\0\0"
    put16(pe + 4, 0x14C);            // i386
    put16(pe + 6, 1);                // one section
    put16(pe + 20, 224);             // optional header size
    put16(optional, 0x10B);          // PE32
    put32(optional + 92, 16);        // data directories
    put32(optional + 96 + 16, rva);  // the resource directory
    put32(optional + 96 + 20, dirSize);
    put32(sectionTable + 8, dirSize);  // virtual size
    put32(sectionTable + 12, rva);
    put32(sectionTable + 16, dirSize);  // raw size
    put32(sectionTable + 20, section);

    const size_t d = section;
    put16(d + root + 12, 1);  // one named entry: the type
    put32(d + root + 16, 0x80000000u | name);
    put32(d + root + 20, 0x80000000u | names);
    put16(d + names + 12, entries & 0xFFFF);
    put16(d + names + 14, entries >> 16);
    for (uint32_t i = 0; i < entries; ++i) {
        put32(d + names + 16 + 8 * i, 0x80000000u | name);
        put32(d + names + 20 + 8 * i, 0x80000000u | languages);
    }
    put16(d + languages + 14, 1);
    put32(d + languages + 16, 1049);
    put32(d + languages + 20, data);
    put32(d + data, rva + payload);
    put32(d + data + 4, 4);
    put16(d + name, 65535);
    for (uint32_t i = 0; i < 65535; ++i)
        put16(d + name + 2 + 2 * i, 0x4E00);
    return f;
}
