// Running a command that loads plug-ins in a child process, so that a plug-in (or the system
// loader reading a damaged one) that crashes kestil ends in one clear message instead.
#pragma once

#include <functional>
#include <string>

// Runs `work` in a child process and returns its exit status. A child ended by a crash
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) gives the message "kestil: PATH: the plug-in
// crashed (segmentation fault) while loading" (or "while " + `afterLoading`, "rendering"
// unless given) on stderr and status 1; a child ended by SIGKILL (most often the system's
// out-of-memory killer) gives "kestil: " + `killedWhat` + " was killed (SIGKILL), perhaps for
// lack of memory" and status 1; a child ended by any other signal ends this process with the
// same signal. Either way the temporary files and folders the child noted (below) and left
// are removed. SIGINT, SIGTERM and SIGHUP sent to this process are passed on to the child, and
// the child gets SIGTERM when this process ends, even by SIGKILL. The child ends as soon as
// `work` returns, with its status, its output flushed and without unwinding (a build with
// leak checks returns the status instead, and the caller ends the process with it); in the
// parent, this returns the child's status as soon as the child has said it, without waiting
// for the child to finish exiting. When no child can be made, `work` runs here.
int RunInCheckedChild(const std::function<int()> &work, const char *afterLoading = "rendering",
                      const char *killedWhat = "the render");

// What the child tells the parent, so that the parent can name the plug-in and clean up;
// they do nothing outside a checked child.
void NotePluginLoading(const std::string &path);  // about to load the plug-in at `path`
void NotePluginLoaded();                          // loaded: what follows is rendering
void NoteTempMade(const std::string &path);       // a temporary file or folder was made
void NoteTempGone(const std::string &path);       // and is gone (removed or renamed)
