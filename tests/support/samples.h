// Sample pictures and settings that the fast-path and frei0r tests share: pixel noise, and for
// each effect its defaults, a lens well inside the frame, one larger than it and one off the
// edge, or for emboss each method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/effects.h"

inline std::vector<uint32_t> Noise(size_t count, uint32_t seed)
{
    std::vector<uint32_t> v(count);
    for (uint32_t &p : v) {
        seed = seed * 1664525u + 1013904223u;
        p = seed ^ (seed >> 13);
    }
    return v;
}

inline std::vector<std::vector<uint8_t>> Settings(const EffectTable &e)
{
    std::vector<std::vector<uint8_t>> sets;
    sets.emplace_back(e.effectDefaults.begin(), e.effectDefaults.begin() + e.bytesUsed);
    if (e.methodByte >= 0) {
        for (uint8_t m : {0, 1, 2})
            sets.push_back({90, 140, 30, m});
        return sets;
    }
    for (std::vector<uint8_t> b :
         {std::vector<uint8_t>{100, 160, 40, 90, 110, 200, 60}, std::vector<uint8_t>{127, 127, 255, 255, 127, 100, 255},
          std::vector<uint8_t>{255, 3, 120, 250, 0, 20, 0}}) {
        b.resize(static_cast<size_t>(e.bytesUsed));
        sets.push_back(b);
    }
    return sets;
}
