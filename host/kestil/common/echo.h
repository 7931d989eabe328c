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
