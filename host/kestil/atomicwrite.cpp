/*
 * Replaces a file by filling a temporary one in the same folder and renaming it over the target,
 * so a failed write leaves the earlier file as it was. Sharing the folder keeps both names on one
 * file system, which rename needs. The caller's writer reports failure by returning false or by
 * throwing, and either way the temporary file is removed.
 */
#include "atomicwrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "toolerror.h"

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

void WriteFileAtomically(const std::string &path, const std::string &what, const FileWriter &write)
{
    const std::string folder = FolderOf(path);
    std::string tmp = folder + (folder == "/" ? "" : "/") + ".kestil-XXXXXX";
    const auto cannotWrite = [&](int err) {
        return ToolError(path + ": cannot write " + what + " there (" + std::strerror(err) + ")");
    };
    // Only a regular file is replaced: renaming over a device or a pipe would put a file in
    // its place.
    struct stat existing {};
    // A folder passes this test and fails at the rename instead, with the system's own reason.
    if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode))
        throw ToolError(path + ": is not a regular file; kestil writes " + what + " only to a regular file");
    const int fd = mkstemp(tmp.data());
    if (fd < 0)
        throw cannotWrite(errno);
    FILE *file = fdopen(fd, "wb");
    if (!file) {
        const int err = errno;
        close(fd);
        unlink(tmp.c_str());
        throw cannotWrite(err);
    }

    std::string why;
    bool written = false;
    try {
        written = write(file, why);
    } catch (...) {
        std::fclose(file);
        unlink(tmp.c_str());
        throw;
    }
    // Taken before fflush and fclose can change errno. It is shown only when the writer left no
    // reason in why.
    int err = errno;
    const bool flushed = written && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    if (written && !flushed)
        err = errno;
    const bool closed = std::fclose(file) == 0;
    // A close error counts only after a good flush, so the first failure is the one reported.
    if (flushed && !closed)
        err = errno;
    if (!written || !flushed || !closed) {
        unlink(tmp.c_str());
        throw ToolError(path + ": writing " + what + " failed (" + (why.empty() ? std::strerror(err) : why) + ")");
    }

    // Created files get the usual permissions rather than mkstemp's private ones.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so it is put back at once. With 022 the file gets
    // 0644.
    umask(mask);
    chmod(tmp.c_str(), 0666 & ~mask);
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        const int renameErr = errno;
        unlink(tmp.c_str());
        throw cannotWrite(renameErr);
    }
}
