// For the tests that run kestil (or ffmpeg) as a user would: a temporary folder of the test's
// own, and a shell command's exit status and output.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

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
    const int raw = std::system((command + (captureOut ? " >'" + out + "'" : std::string()) + " 2>'" + err + "'").c_str());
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

// A test with a temporary folder of its own, dir_, made before the test and removed after it.
class FolderTest : public ::testing::Test {
protected:
    explicit FolderTest(std::string prefix) : prefix_(std::move(prefix)) {}

    void SetUp() override
    {
        dir_ = MakeTempFolder(prefix_);
        ASSERT_FALSE(dir_.empty()) << "cannot make a folder /tmp/" << prefix_ << "-XXXXXX";
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

    std::string dir_;

private:
    std::string prefix_;
};
