/*
 * Changes how the process meets signals, and puts handlers and masks back where the change is
 * temporary. The two classes save the previous state when made and restore it when destroyed; a
 * stop signal is noted in one atomic that ordinary code polls. The remaining functions work on the
 * calling process or thread directly.
 */
#include "host/kestil/common/signals.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

SignalScope::SignalScope(std::initializer_list<int> signals, void (*handler)(int), Take take)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (const int s : signals) {
        struct sigaction before {};
        // Only a query: a signal that is skipped below keeps its action untouched throughout.
        sigaction(s, nullptr, &before);
        const bool ignored = before.sa_handler == SIG_IGN;
        const bool byDefault = !(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_DFL;
        if ((take == Take::UnlessIgnored && ignored) || (take == Take::WhereDefault && !byDefault))
            continue;
        sigaction(s, &action, nullptr);
        saved_.push_back({s, before});
    }
}

SignalScope::~SignalScope()
{
    // Newest first, so a signal listed twice ends with the action it had before the first change.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
        sigaction(it->signal, &it->before, nullptr);
}

HeldStopSignals::HeldStopSignals()
{
    sigset_t held;
    sigemptyset(&held);
    for (const int s : kStopSignals)
        sigaddset(&held, s);
    sigprocmask(SIG_BLOCK, &held, &before_);
}

void HeldStopSignals::Release()
{
    // The destructor calls this again after a Release by hand; the flag keeps that second call
    // from overwriting a mask set since.
    if (held_)
        sigprocmask(SIG_SETMASK, &before_, nullptr);
    held_ = false;
}

namespace {

// Holds one signal, 0 for none; a later one replaces an earlier one.
std::atomic<int> gNotedStop{0};

}  // namespace

void NoteStopSignal(int signal)
{
    gNotedStop.store(signal);
}
int NotedStopSignal()
{
    return gNotedStop.load();
}
void ClearNotedStopSignal()
{
    gNotedStop.store(0);
}

void WithoutSigpipe(const std::function<void()> &write)
{
    sigset_t pipe, before, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    sigpending(&pending);
    // A SIGPIPE already pending was not raised by `write`, so it is left pending for whoever held
    // it.
    const bool wasPending = sigismember(&pending, SIGPIPE);
    write();
    // The SIGPIPE that a failed write raised is taken here, not left for later.
    sigpending(&pending);
    if (!wasPending && sigismember(&pending, SIGPIPE)) {
        // A zero timeout makes sigtimedwait take the pending signal without waiting.
        const timespec now{};
        sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void EndBySignal(int signal)
{
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // Unblocked only after the default action is in place, so a pending instance cannot reach the
    // old handler. Were it still blocked, raise would merely leave it pending.
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

void EndWithParent(pid_t parent)
{
    struct sigaction term {};
    sigaction(SIGTERM, nullptr, &term);
    const int signal = term.sa_handler == SIG_IGN ? SIGKILL : SIGTERM;
    // Requested before getppid is checked: in the other order, a parent ending between the two
    // steps would go unnoticed.
    prctl(PR_SET_PDEATHSIG, signal);
    // The parent may have ended before the request was made: then it is adopted already.
    if (getppid() != parent)
        raise(signal);
}
