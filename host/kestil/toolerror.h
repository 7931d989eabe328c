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
