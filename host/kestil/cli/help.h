// What kestil says about itself: the short usage shown with a bad command line, and each
// command's full help (kestil COMMAND --help) with examples.
#pragma once

#include <string>

struct CommandHelp {
    const char *name;
    std::string usage;  // one or more "kestil COMMAND ..." lines
    std::string help;   // what it does, its options, examples
};

// The help of `name`, or null for a word that is no command.
const CommandHelp *FindCommandHelp(const std::string &name);
// Every command's usage, for `kestil --help` and a missing or unknown command.
std::string GeneralHelp();
// "kestil 0.1"
std::string VersionText();
