/*
 * Reads, checks and writes the small text file that holds one plug-in's parameter bytes. The
 * format is three lines in fixed order, the magic word with its version, the plug-in name and the
 * byte list, with blank lines and # comments allowed anywhere. ReadParamFile checks only the form;
 * CheckParamFile then compares the contents with the plug-in at hand. ParseParamList and
 * FormatParamBytes are the two directions of the byte list, so a change to one needs the other to
 * follow.
 */
#include "host/kestil/plugins/paramfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/kestil/common/atomicwrite.h"
#include "host/kestil/common/echo.h"
#include "host/kestil/common/toolerror.h"

namespace {

const char kMagic[] = "kestil-params";
const size_t kMaxFileBytes = 64 * 1024;

// Dropping \r as well lets files with Windows line endings parse, since getline leaves it on the
// line.
std::string Trim(const std::string &s)
{
    const size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

ParamFile ReadParamFile(const std::string &path)
{
    struct stat st {};
    // Checked before opening, as opening a pipe could block. A failed stat passes through, and the
    // open below then reports the reason.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw ToolError(path + ": is not a parameter file (not a regular file)");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ToolError(path + ": cannot read the parameter file (" + std::strerror(errno) + ")");
    // Read at most one byte past the limit, so that a huge file is refused without reading it.
    std::string text(kMaxFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Only bad() is an error here: a file shorter than the buffer sets the end and fail flags in
    // normal use.
    if (in.bad())
        throw ToolError(path + ": cannot read the parameter file");
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes)
        throw ToolError(path + ": is not a parameter file (longer than " + std::to_string(kMaxFileBytes) + " bytes)");
    if (text.find('\0') != std::string::npos)
        throw ToolError(path + ": is not a parameter file (it holds binary data)");

    ParamFile file;
    std::istringstream lines(text);
    std::string line;
    // `number` counts every line, skipped ones too, so messages match an editor; `field` counts
    // accepted lines and indexes `expected`.
    int number = 0, field = 0;
    const char *expected[] = {kMagic, "plugin", "bytes"};
    while (std::getline(lines, line)) {
        ++number;
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        const std::string where = path + ":" + std::to_string(number) + ": ";
        // Must come before `expected[field]` is read, since the array ends at index 2.
        if (field == 3)
            throw ToolError(where + "nothing may follow the bytes line");
        const size_t space = line.find_first_of(" \t");
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : Trim(line.substr(space));
        if (key != expected[field])
            throw ToolError(
                where + (field == 0
                             ? std::string("is not a parameter file (it does not start with '") + kMagic + " 1')"
                             : "expected '" + std::string(expected[field]) + " ...', found '" + EchoText(key) + "'"));
        // Compared as text, so "01" is refused too.
        if (field == 0 && value != "1")
            throw ToolError(where + "parameter file version '" + EchoText(value) + "' is not 1");
        if (field == 1) {
            // The name has to be bare: a slash would make it a path, and a blank would mean extra
            // words on the line.
            if (value.empty() || value.find_first_of("/ \t") != std::string::npos)
                throw ToolError(where + "'" + EchoText(value) + "' is not a plug-in name");
            file.plugin = value;
        }
        // An empty value is refused in ParseParamList, so a file that is accepted holds at least
        // one byte.
        if (field == 2)
            file.bytes = ParseParamList(where + "bytes", value);
        ++field;
    }
    // `field` is now the index of the first line not found, so it names what is missing.
    if (field < 3)
        throw ToolError(path + ": " +
                        (field == 0 ? std::string("is not a parameter file (it is empty)")
                                    : "the '" + std::string(expected[field]) + " ...' line is missing"));
    return file;
}

// The name is compared first, so a file for another plug-in is reported as that and not as a wrong
// count.
void CheckParamFile(const std::string &path, const ParamFile &file, const std::string &plugin, size_t byteCount)
{
    if (file.plugin != plugin)
        throw ToolError(path + ": holds the parameters of " + EchoText(file.plugin) + ", not of " + plugin);
    if (file.bytes.size() != byteCount)
        throw ToolError(path + ": has " + std::to_string(file.bytes.size()) + " parameter bytes; " + plugin +
                        " takes " + std::to_string(byteCount));
}

// Splits at commas and trims each item: "3, 07,255" gives 3, 7, 255. Empty text, a doubled comma
// or a trailing one leaves an empty item, which is refused. `what` opens the error messages.
std::vector<unsigned char> ParseParamList(const std::string &what, const std::string &text)
{
    std::vector<unsigned char> bytes;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t first = item.find_first_not_of(" \t");
        const size_t last = item.find_last_not_of(" \t");
        item = first == std::string::npos ? "" : item.substr(first, last - first + 1);
        // Allowing digits only also rules out signs, which std::stoul would accept.
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos)
            throw ToolError(what + ": '" + EchoText(item) + "' is not a number from 0 to 255");
        // Leading zeros are the number they lead: 0255 is 255.
        const size_t significant = std::min(item.find_first_not_of('0'), item.size() - 1);
        const std::string digits = item.substr(significant);
        // The length is tested first, so std::stoul sees at most three digits and cannot overflow.
        if (digits.size() > 3 || std::stoul(digits) > 255)
            throw ToolError(what + ": " + EchoText(item) + " is outside 0 to 255");
        bytes.push_back(static_cast<unsigned char>(std::stoul(digits)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return bytes;
}

// Gives "0,77,255" for those three bytes, and an empty string for none, which ParseParamList would
// not take back.
std::string FormatParamBytes(const std::vector<unsigned char> &bytes)
{
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            s += ',';
        s += std::to_string(bytes[i]);
    }
    return s;
}

// Tests the folder and not the file, because the atomic write makes a new file there and renames
// it. Nothing is created, so the write itself can still fail later.
void CheckParamFileCanBeWritten(const std::string &path)
{
    const std::string folder = FolderOf(path);
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
        throw ToolError(path + ": cannot write the parameter file there (" + std::strerror(errno) + ")");
    if (!S_ISDIR(st.st_mode))
        throw ToolError(path + ": cannot write the parameter file there (" + folder + " is not a folder)");
    // Adding an entry to a folder needs both write and search permission.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        throw ToolError(path + ": cannot write the parameter file there (" + std::strerror(errno) + ")");
}

// ReadParamFile skips the first line as a comment and reads the rest back, provided the plug-in
// name is not empty and has no slash or blank, and there is at least one byte.
void WriteParamFile(const std::string &path, const ParamFile &file)
{
    const std::string text = "# kestil parameter block: kestil render PLUGIN ... --params-file FILE\n" +
                             std::string(kMagic) + " 1\nplugin " + file.plugin + "\nbytes " +
                             FormatParamBytes(file.bytes) + "\n";
    WriteFileAtomically(path, "the parameter file", [&](FILE *out, std::string &) {
        // A short count, as on a full disk, makes the callback report failure.
        return std::fwrite(text.data(), 1, text.size(), out) == text.size();
    });
}
