/*
 * Splits a numbered file name pattern into folder, prefix, number width and suffix, and maps
 * between frame numbers and file names with those parts. Path spells a number; NumberOf reads one
 * back by spelling it again the same way and comparing; Existing runs NumberOf over the folder and
 * returns the frames ordered by number, which callers use to find the first, the last and any
 * beyond a limit.
 */
#include "host/kestil/clips/sequence.h"

#include <dirent.h>

#include <cstdio>

#include "host/kestil/common/atomicwrite.h"

std::optional<FramePattern> FramePattern::Parse(const std::string &pattern)
{
    const size_t slash = pattern.find_last_of('/');
    FramePattern p;
    p.folder = FolderOf(pattern);
    // A % in the folder is refused even when doubled; with no % at all find gives npos, which is
    // not below slash.
    if (slash != std::string::npos && pattern.find('%') < slash)
        return std::nullopt;
    const std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    bool found = false;
    for (size_t i = 0; i < name.size(); ++i) {
        std::string &part = found ? p.suffix : p.prefix;
        if (name[i] != '%') {
            part += name[i];
            continue;
        }
        if (i + 1 < name.size() && name[i + 1] == '%') {
            part += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        int width = 0;
        // Stopping at 1000 keeps width from overflowing, and refusing it below keeps a padded
        // number within the 1040-byte buffers.
        while (j < name.size() && name[j] >= '0' && name[j] <= '9' && width < 1000)
            width = width * 10 + (name[j++] - '0');
        if (found || j >= name.size() || name[j] != 'd' || width >= 1000)
            return std::nullopt;
        found = true;
        p.digits = width;
        // The loop's ++i then steps past the d: a%%b%03d.png gives prefix a%b, digits 3 and suffix
        // .png.
        i = j;
    }
    if (!found)
        return std::nullopt;
    return p;
}

std::string FramePattern::Path(int64_t number) const
{
    char digits[1040];
    std::snprintf(digits, sizeof digits, "%0*lld", this->digits, static_cast<long long>(number));
    return (folder == "." ? "" : folder == "/" ? "/" : folder + "/") + prefix + digits + suffix;
}

int64_t FramePattern::NumberOf(const std::string &name) const
{
    // At least one character must be left for the number, which also keeps prefix and suffix from
    // overlapping.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Up to 18 digits fit in int64_t, so stoll cannot throw.
    if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const int64_t number = std::stoll(digits);
    char canonical[1040];
    std::snprintf(canonical, sizeof canonical, "%0*lld", this->digits, static_cast<long long>(number));
    return digits == canonical ? number : -1;
}

std::map<int64_t, std::string> FramePattern::Existing() const
{
    std::map<int64_t, std::string> frames;
    // A folder that cannot be opened counts as holding no frames.
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return frames;
    const std::string in = folder == "/" ? "/" : folder + "/";
    while (const dirent *e = readdir(dir)) {
        const int64_t number = NumberOf(e->d_name);
        if (number >= 0)
            frames.emplace(number, (folder == "." ? "" : in) + e->d_name);
    }
    closedir(dir);
    return frames;
}
