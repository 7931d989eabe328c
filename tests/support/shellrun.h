// For the tests that run kestil (or ffmpeg) as a user would: a temporary folder of the test's
// own, and a shell command's exit status and output.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

struct ShellResult {
    int status;  // the exit status; -1 for a command that a signal ended
    std::string out, err;
};

inline std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs `command` through the shell. Its standard error, and with `captureOut` its standard
// output, go to files in the folder `scratch`, read back and removed; without it the output
// goes where the test's own does (and a command may send it elsewhere itself).
inline ShellResult RunShell(const std::string &command, const std::string &scratch, bool captureOut = true)
{
    const std::string out = scratch + "/.shell-out", err = scratch + "/.shell-err";
    const int raw =
        std::system((command + (captureOut ? " >'" + out + "'" : std::string()) + " 2>'" + err + "'").c_str());
    ShellResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, captureOut ? ReadText(out) : std::string(), ReadText(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
}

// A new folder /tmp/PREFIX-XXXXXX, or "" when none can be made; the test removes it.
inline std::string MakeTempFolder(const std::string &prefix)
{
    std::string name = "/tmp/" + prefix + "-XXXXXX";
    return mkdtemp(name.data()) ? name : std::string();
}
