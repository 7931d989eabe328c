#include "host/kestil/common/atomicwrite.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "host/kestil/common/crashguard.h"
#include "host/kestil/common/signals.h"
#include "host/kestil/common/toolerror.h"

std::string FolderOf(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// The temporary file being written, for the signal handler: a fixed buffer, since a handler
// may use nothing that allocates.
char gTempPath[PATH_MAX + 32];
volatile sig_atomic_t gTempPathSet = 0;

// Ctrl-C, SIGTERM or SIGHUP while a file is written: the temporary file goes and kestil ends
// with 128 + the signal, as the shell reports a command ended by it.
void RemoveTempAndExit(int signal)
{
    if (gTempPathSet)
        unlink(gTempPath);
    _exit(128 + signal);
}

// While it lives, those signals remove the temporary file; the handlers before are put back.
// A signal the caller handles itself (clips do) or ignores is left to the caller.
class TempFileGuard {
public:
    explicit TempFileGuard(const std::string &tmp) : tmp_(tmp)
    {
        NoteTempMade(tmp);
        if (tmp.size() >= sizeof gTempPath)
            return;
        std::memcpy(gTempPath, tmp.c_str(), tmp.size() + 1);
        gTempPathSet = 1;
        signals_.emplace(std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP}, RemoveTempAndExit,
                         SignalScope::Take::WhereDefault);
    }
    ~TempFileGuard()
    {
        signals_.reset();
        gTempPathSet = 0;
        NoteTempGone(tmp_);
    }
    TempFileGuard(const TempFileGuard &) = delete;
    TempFileGuard &operator=(const TempFileGuard &) = delete;

private:
    std::string tmp_;
    std::optional<SignalScope> signals_;
};

// A symbolic link is written through: the file it names (at the end of every link) is the
// one replaced, and the link stays a link. A link that leads nowhere names the file it would
// reach in an existing folder.
std::string ThroughLinks(const std::string &path)
{
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return path;
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved))
        return resolved;
    // Dangling: follow one step by hand, relative to the link's folder.
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return path;
    target[n] = 0;
    const std::string to(target);
    return to[0] == '/' ? to : FolderOf(path) + "/" + to;
}

}  // namespace

mode_t ReplacementMode(const std::string &path)
{
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        return existing.st_mode & 0777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void WriteFileAtomically(const std::string &given, const std::string &what, const FileWriter &write)
{
    const std::string path = ThroughLinks(given);
    const std::string folder = FolderOf(path);
    std::string tmp = folder + (folder == "/" ? "" : "/") + ".kestil-XXXXXX";
    const auto cannotWrite = [&](int err) {
        return ToolError(given + ": cannot write " + what + " there (" + std::strerror(err) + ")");
    };
    // Only a regular file is replaced: renaming over a device or a pipe would put a file in
    // its place.
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) && !S_ISDIR(existing.st_mode))
        throw ToolError(given + ": is not a regular file; kestil writes " + what + " only to a regular file");
    const int fd = mkstemp(tmp.data());
    if (fd < 0)
        throw cannotWrite(errno);
    const TempFileGuard guard(tmp);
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
    int err = errno;
    const bool flushed = written && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    if (written && !flushed)
        err = errno;
    const bool closed = std::fclose(file) == 0;
    if (flushed && !closed)
        err = errno;
    if (!written || !flushed || !closed) {
        unlink(tmp.c_str());
        throw ToolError(given + ": writing " + what + " failed (" + (why.empty() ? std::strerror(err) : why) + ")");
    }

    // The replaced file's permissions, or the usual ones, rather than mkstemp's private ones.
    chmod(tmp.c_str(), ReplacementMode(path));
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        const int renameErr = errno;
        unlink(tmp.c_str());
        throw cannotWrite(renameErr);
    }
}
