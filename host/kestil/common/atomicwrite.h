// Writing an output file whole or not at all.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>

// Fills `file` with the output; returns false when that failed, with `why` saying how (left
// empty, the system's error is reported).
using FileWriter = std::function<bool(FILE *file, std::string &why)>;

// Writes `path` through a temporary file beside it: `write` fills the temporary file, which is
// flushed to disk, given ReplacementMode's permissions and renamed over `path`. On any failure (the
// writer's false or exception included) the temporary file is removed and `path` is left as it
// was; the ToolError reads "PATH: cannot write WHAT there (...)" when the file cannot be made
// or put in place, "PATH: writing WHAT failed (...)" when filling it failed. A writer's own
// exception is passed on as it is. A symbolic link at `path` is written through: the file it
// leads to is replaced and the link kept. Ctrl-C, SIGTERM or SIGHUP during the write (where
// the caller has not taken those signals itself) removes the temporary file and ends kestil
// with status 128 + the signal.
void WriteFileAtomically(const std::string &path, const std::string &what, const FileWriter &write);

// The permissions a file written to `path` and renamed there gets: those of the regular file
// it replaces (a private file stays private, as one written over in place would), else the
// usual ones for a new file (0666 less the umask).
mode_t ReplacementMode(const std::string &path);

// The folder that holds `path` ("." for a bare name, "/" for a file at the root).
std::string FolderOf(const std::string &path);
