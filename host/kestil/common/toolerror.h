// The one way the tools report bad input: a message that names the input and what is wrong.
#pragma once

#include <stdexcept>
#include <string>

struct ToolError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Bad command-line words: reported with the usage text.
struct UsageError : ToolError {
    using ToolError::ToolError;
};

// Stopped by a signal (SIGINT, SIGTERM) with nothing left behind; exit status 128 + signal.
struct Interrupted : std::runtime_error {
    explicit Interrupted(int signal) : std::runtime_error("interrupted"), signal(signal) {}
    int signal;
};
