// kestil's subcommands. Each takes the words after its name and returns the exit status.
#pragma once

#include <string>
#include <vector>

using Args = std::vector<std::string>;

int RenderCommand(const Args &args);
int DemoCommand(const Args &args);
int InfoCommand(const Args &args);
int ListCommand(const Args &args);

// Takes "--name value" or "--name=value" out of `args`; empty when absent.
bool TakeOption(Args &args, const std::string &name, std::string &value);
