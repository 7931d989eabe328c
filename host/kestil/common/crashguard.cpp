#include "host/kestil/common/echo.h"
#include "host/kestil/common/crashguard.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "host/kestil/common/signals.h"

namespace {

// In the child: where the notes go (-1 outside a checked child).
int gNoteFd = -1;
// In the parent: the child that signals are passed on to (0 when there is none).
volatile sig_atomic_t gChild = 0;

void PassOn(int signal)
{
    if (gChild > 0)
        kill(static_cast<pid_t>(gChild), signal);
}

// One note: its kind and a text, ended by a zero byte (a path may hold any other byte).
void Note(char kind, const std::string &text)
{
    if (gNoteFd < 0)
        return;
    std::string record(1, kind);
    record += text;
    record += '\0';
    // A parent that is gone reads no more notes; the child goes on to stop as it was told.
    WithoutSigpipe([&] {
        const char *at = record.data();
        size_t left = record.size();
        while (left > 0) {
            const ssize_t n = write(gNoteFd, at, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            at += n;
            left -= static_cast<size_t>(n);
        }
    });
}

// What the parent learns from the notes.
struct ChildState {
    std::string plugin;              // the last plug-in the child began to load
    bool loaded = false;             // and whether it was loaded
    std::vector<std::string> temps;  // temporary files and folders that still exist

    void Take(const std::string &record)
    {
        if (record.empty())
            return;
        const std::string text = record.substr(1);
        switch (record[0]) {
        case 'L':
            plugin = text;
            loaded = false;
            break;
        case 'R':
            loaded = true;
            break;
        case '+':
            temps.push_back(text);
            break;
        case '-':
            temps.erase(std::remove(temps.begin(), temps.end(), text), temps.end());
            break;
        }
    }
};

// A temporary file, or a temporary folder with the files in it.
void RemoveTemp(const std::string &path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        unlink(path.c_str());
        return;
    }
    if (DIR *dir = opendir(path.c_str())) {
        while (const dirent *d = readdir(dir)) {
            const std::string name = d->d_name;
            if (name != "." && name != "..")
                unlink((path + "/" + name).c_str());
        }
        closedir(dir);
    }
    rmdir(path.c_str());
}

const char *CrashName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "segmentation fault";
    case SIGBUS:
        return "bus error";
    case SIGILL:
        return "illegal instruction";
    case SIGFPE:
        return "arithmetic exception";
    case SIGABRT:
        return "aborted";
    default:
        return nullptr;
    }
}

}  // namespace

void NotePluginLoading(const std::string &path)
{
    Note('L', path);
}
void NotePluginLoaded()
{
    Note('R', "");
}
void NoteTempMade(const std::string &path)
{
    Note('+', path);
}
void NoteTempGone(const std::string &path)
{
    Note('-', path);
}

int RunInCheckedChild(const std::function<int()> &work, const char *afterLoading, const char *killedWhat)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return work();
    // The signals passed on are held until the parent's handlers are in place, so that none
    // sent just after the fork is lost.
    HeldStopSignals held;
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        held.Release();
        close(fds[0]);
        close(fds[1]);
        return work();
    }
    if (child == 0) {
        close(fds[0]);
        gNoteFd = fds[1];
        held.Release();
        // A parent killed outright (SIGKILL) takes its render with it, before the render can
        // put an output in place.
        EndWithParent(parent);
        return work();
    }

    close(fds[1]);
    gChild = child;
    int status = 0;
    ChildState state;
    {
        const SignalScope passOn({SIGINT, SIGTERM, SIGHUP}, PassOn, SignalScope::Take::UnlessIgnored);
        held.Release();

        // The notes are read as they come (a full pipe would hold the child up) until the
        // child is gone and the pipe closes.
        std::string pending;
        char buf[4096];
        for (;;) {
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            pending.append(buf, static_cast<size_t>(n));
            for (size_t end; (end = pending.find('\0')) != std::string::npos;) {
                state.Take(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
        close(fds[0]);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        gChild = 0;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);

    const int signal = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
    for (const std::string &temp : state.temps)
        RemoveTemp(temp);
    if (const char *crash = CrashName(signal)) {
        if (state.plugin.empty())
            std::fprintf(stderr, "kestil: crashed (%s)\n", crash);
        else
            std::fprintf(stderr, "kestil: %s: the plug-in crashed (%s) while %s\n", EscapedText(state.plugin).c_str(),
                         crash, state.loaded ? afterLoading : "loading");
        return 1;
    }
    // SIGKILL sent to the child alone is most often the system's out-of-memory killer.
    if (signal == SIGKILL) {
        std::fprintf(stderr, "kestil: %s was killed (SIGKILL), perhaps for lack of memory\n", killedWhat);
        return 1;
    }
    // Any other signal ends this process as it ended the child, as before there was a child.
    EndBySignal(signal);
}
