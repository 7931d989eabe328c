// Reading a plug-in file and its compiled resources, for the resource tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "resources/resformat.h"

inline std::vector<unsigned char> ReadWholeFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The resource entries of the built plug-in `name` (bin/NAME.prm), from its resource section;
// `file` keeps the bytes the entries point into.
inline ::testing::AssertionResult ReadPluginResources(const std::string &name, std::vector<unsigned char> &file,
                                                      std::vector<ResEntry> &entries)
{
    file = ReadWholeFile(std::string(KESTIL_BIN_DIR) + "/" + name + ".prm");
    if (file.empty())
        return ::testing::AssertionFailure() << name << ".prm is missing";
    const unsigned char *data = nullptr;
    size_t size = 0;
    bool found = false;
    std::string error;
    if (!ReadElfSection(file.data(), file.size(), kResourceSectionName, data, size, found, error))
        return ::testing::AssertionFailure() << name << ".prm: " << error;
    if (!found)
        return ::testing::AssertionFailure() << name << ".prm has no section " << kResourceSectionName;
    if (!ParseResFile(data, size, entries, error))
        return ::testing::AssertionFailure() << name << ".prm: " << error;
    return ::testing::AssertionSuccess();
}
