// What the host lists for a plug-in, read from its resources without loading it: the Linux
// plug-ins carry their compiled resources in an ELF section, the Windows ones in the PE
// resource directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ParamEntry {
    uint16_t first;  // the entry's two 16-bit halves, as stored
    uint16_t second;
};

struct PluginInfo {
    std::string path;
    std::string format;       // "Linux" or "Windows"
    uint32_t typeCode = 0;    // 'VFlt' for a video filter
    std::string displayName;  // as stored (single-byte characters)
    uint16_t version = 0;
    std::vector<ParamEntry> params;  // one per parameter byte
};

// The plug-in type code the host lists video filters under.
constexpr uint32_t kVideoFilterType = 0x56466C74;  // 'VFlt'

// Reads the plug-in at `path`, or throws a ToolError that names the file and what is wrong
// with it: not a library at all, or missing or malformed resources.
PluginInfo ReadPluginInfo(const std::string &path);

// The type code as its four characters, most significant first ("VFlt").
std::string TypeCodeText(uint32_t code);
