// kestil's subcommands. Each takes the words after its name and returns the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/kestil/pictures/picture.h"

using Args = std::vector<std::string>;

int RenderCommand(const Args &args);
int DemoCommand(const Args &args);
int InfoCommand(const Args &args);
int ListCommand(const Args &args);
int SetupCommand(const Args &args);

// Reads WIDTHxHEIGHT for --size, within the tools' picture limits.
void ParsePictureSize(const std::string &text, int32_t &width, int32_t &height);

// The picture a command works on: the picture file `in` (see ReadPicture), or else the
// built-in picture of the --size given (`size`), kBuiltInPictureWidth × kBuiltInPictureHeight
// without one. A note on what reading `in` changed goes to stderr unless `quiet`.
Picture InputPicture(const std::optional<std::string> &in, const std::optional<std::string> &size, bool quiet = false);

// Refuses to write `out` over `input` (the same file by any path): "OUT: is the WHAT; ...".
void RefuseToOverwrite(const std::string &out, const std::string &input, const std::string &what);

// Takes "--name value" or "--name=value" out of `args`; false when absent. An option given
// twice, or without its value, is a usage error.
bool TakeOption(Args &args, const std::string &name, std::string &value);

// Takes every "--name" out of `args`; true when there was one.
bool TakeFlag(Args &args, const std::string &name);

// For a command given an output and no input: refuses an existing `out`, which may be an input
// whose output was forgotten ("kestil render bodrin photo.png"); --builtin says it is meant.
void RefuseToReplaceWithoutInput(const std::string &command, const std::string &out);
