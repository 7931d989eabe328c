// A plug-in that crashes, for kestil's crash checks. Built as crasher.prm, its xFilter raises
// SIGSEGV when it is called; built with KESTIL_CRASH_AT_LOAD as loadcrash.prm, the library
// crashes while the loader runs its constructors; built with KESTIL_KILLED_IN_CALL as
// killed.prm, its xFilter is killed by SIGKILL, as the system's out-of-memory killer does. Both carry a real plug-in's resources, so
// that kestil's checks before loading and rendering pass.
#include <csignal>
#include <cstdint>

#ifdef KESTIL_CRASH_AT_LOAD
__attribute__((constructor)) static void CrashWhileLoading()
{
    std::raise(SIGSEGV);
}
#endif

extern "C" __attribute__((visibility("default"))) int32_t xFilter(int32_t, void **)
{
#ifdef KESTIL_KILLED_IN_CALL
    std::raise(SIGKILL);
#else
    std::raise(SIGSEGV);
#endif
    return 0;
}
