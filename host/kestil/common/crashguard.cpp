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
#include <cstdlib>
#include <string>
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
    int ended = -1;                  // the status the child ended with, once it says so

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
        case 'E':
            ended = std::atoi(text.c_str());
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

// Whether a child ends as soon as its work is done (below); a build that checks for leaks at
// exit lets it unwind, so that what the checks say reaches the parent.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kEndChildEarly = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kEndChildEarly = false;
#else
constexpr bool kEndChildEarly = true;
#endif
#else
constexpr bool kEndChildEarly = true;
#endif

// In the child, once its work is done: everything the command had to do is in place (the output
// renamed, its summary written), and freeing a render's memory still takes tens of milliseconds,
// the system's unmapping of it as many again. So the child flushes what it wrote (a write error
// on standard output fails the command, as it would have at exit), gives up the standard
// streams (a caller that reads them sees their end now), tells the parent its status and ends
// without unwinding; the parent answers with that status at once. Signals are held from here
// on: a stop that comes now has nothing left to stop.
int EndChild(int status)
{
    if (!kEndChildEarly || gNoteFd < 0)
        return status;
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    status = WithStandardOutputFlushed(status);
    std::fflush(nullptr);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0)
        for (int fd = 0; fd <= 2; ++fd)
            dup2(null, fd);
    Note('E', std::to_string(status));
    _exit(status);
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
        return EndChild(work());
    }

    close(fds[1]);
    gChild = child;
    int status = 0;
    ChildState state;
    {
        const SignalScope passOn({SIGINT, SIGTERM, SIGHUP}, PassOn, SignalScope::Take::UnlessIgnored);
        held.Release();

        // The notes are read as they come (a full pipe would hold the child up) until the
        // child is gone and the pipe closes, or says it has ended.
        std::string pending;
        char buf[4096];
        while (state.ended < 0) {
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
        // A child that has ended its work is left to finish exiting; nothing waits for it.
        if (state.ended < 0)
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        gChild = 0;
    }
    if (state.ended >= 0)
        return state.ended;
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
