// Input quoted back in a message: what a file or a command word held, shown so that a
// terminal prints it as it is and a long one does not bury the message.
#pragma once

#include <string>

// At most kEchoCharacters characters of `text`, then "…" if there was more. Control
// characters, and bytes that are not part of well-formed UTF-8, are shown as \xNN.
constexpr size_t kEchoCharacters = 60;
std::string EchoText(const std::string &text);

// All of `text`, with the same escapes: what kestil prints of a message, whose file names and
// quoted library errors may hold any bytes.
std::string EscapedText(const std::string &text);

// The status a command ends with once what it printed on standard output is flushed: a write
// error there (a full disk, a closed pipe) is said on standard error, with the system's reason,
// and fails a command that had succeeded (status 1).
int WithStandardOutputFlushed(int status);
