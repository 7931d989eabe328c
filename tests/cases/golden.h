// The golden file (golden.txt): the SHA-256 of every execute case's output pixels, as the
// plug-ins rendered them when the file was last made. Lines as sha256sum writes them,
//   <64 hex digits>  <output file name>
// so `sha256sum -c` run in a folder of outputs checks them too; lines starting with '#' are
// comments. Both builds check their outputs against it, so a change that alters the output of
// every build alike still fails.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/cases/sha256.h"

namespace cases {

using Hashes = std::map<std::string, std::string>;  // output file name -> hex SHA-256

inline bool ParseGolden(const std::string &text, Hashes &out, std::string &error)
{
    out.clear();
    size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const std::string hash = line.substr(0, 64);
        bool hex = hash.size() == 64;
        for (char ch : hash)
            hex = hex && ((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));
        if (!hex || line.size() < 67 || line.compare(64, 2, "  ") != 0) {
            error = "line " + std::to_string(number) + ": expected '<sha256>  <name>'";
            return false;
        }
        const std::string name = line.substr(66);
        if (!out.emplace(name, hash).second) {
            error = "line " + std::to_string(number) + ": " + name + " listed twice";
            return false;
        }
    }
    return true;
}

inline std::string FormatGolden(const Hashes &hashes)
{
    std::string text = "# SHA-256 of each execute case's output pixels (execute.txt, large.txt), checked by the\n"
                       "# Linux and the Windows tests. Written by scripts/update-golden; regenerate it only when a\n"
                       "# change to an effect's output is intended, and say so in the commit.\n";
    for (const auto &[name, hash] : hashes)
        text += hash + "  " + name + "\n";
    return text;
}

// Every difference between what was rendered and the golden file, one message each: a hash
// that differs, a case the file lacks, an entry no case rendered.
inline std::vector<std::string> CompareWithGolden(const Hashes &rendered, const Hashes &golden)
{
    std::vector<std::string> problems;
    for (const auto &[name, hash] : rendered) {
        const auto it = golden.find(name);
        if (it == golden.end())
            problems.push_back(name + ": not in the golden file");
        else if (it->second != hash)
            problems.push_back(name + ": output hashes to " + hash + ", the golden file has " + it->second);
    }
    for (const auto &[name, hash] : golden) {
        if (rendered.find(name) == rendered.end())
            problems.push_back(name + ": in the golden file, but no case renders it");
    }
    return problems;
}

}  // namespace cases
