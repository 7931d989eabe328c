// kestil's signal handling, in one place: handlers taken for a while and the ones before put
// back, signals held across a fork, a stop signal noted for a long run to see, a process ended
// as a signal would end it, and a child that ends with its parent.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <vector>

// Ctrl-C, SIGTERM and SIGHUP: the signals that ask kestil to stop.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// While it lives, `handler` (a function, or SIG_IGN) takes each of `signals`; the actions before
// are put back when it goes. `Take` says which signals it takes: all of them, those the process
// does not ignore (an ignored signal stays ignored), or only those left at their default (a
// signal that a caller handles or ignores is the caller's).
class SignalScope {
public:
    enum class Take { Always, UnlessIgnored, WhereDefault };
    SignalScope(std::initializer_list<int> signals, void (*handler)(int), Take take = Take::Always);
    ~SignalScope();
    SignalScope(const SignalScope &) = delete;
    SignalScope &operator=(const SignalScope &) = delete;

private:
    struct Saved {
        int signal;
        struct sigaction before;
    };
    std::vector<Saved> saved_;
};

// The stop signals blocked while it lives (or until Release), so that one sent meanwhile waits
// for the handlers that are put in place; the mask before is put back.
class HeldStopSignals {
public:
    HeldStopSignals();
    ~HeldStopSignals() { Release(); }
    void Release();
    HeldStopSignals(const HeldStopSignals &) = delete;
    HeldStopSignals &operator=(const HeldStopSignals &) = delete;

private:
    sigset_t before_;
    bool held_ = true;
};

// A handler that only notes the signal, for a run that looks at NotedStopSignal between steps
// and stops there; 0 while none has come. ClearNotedStopSignal forgets it.
void NoteStopSignal(int signal);
int NotedStopSignal();
void ClearNotedStopSignal();

// Runs `write` with SIGPIPE held for this thread, so that writing to a pipe whose reader is
// gone fails with EPIPE instead of ending kestil.
void WithoutSigpipe(const std::function<void()> &write);

// Ends this process as `signal` ends it by default (as the shell then reports), whatever
// handler or mask was in place; with 128 + `signal` where the signal would not end it.
[[noreturn]] void EndBySignal(int signal);

// In a child of `parent`: when the parent ends, even by SIGKILL, the child is sent SIGTERM
// (SIGKILL where the child ignores SIGTERM), and at once if the parent is already gone; the
// child then stops as SIGTERM makes it, removing what it has begun.
void EndWithParent(pid_t parent);
