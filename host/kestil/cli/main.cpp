// kestil: the command-line substitute host for the plug-ins.
#include <cstdio>
#include <exception>
#include <string>

#include "host/kestil/cli/commands.h"
#include "host/kestil/common/crashguard.h"
#include "host/kestil/common/echo.h"
#include "host/kestil/cli/help.h"
#include "host/kestil/common/toolerror.h"

namespace {

// One row per command word. `run` gets the words after the command name and returns the exit
// status.
struct Command {
    const char *name;
    int (*run)(const Args &);
    // It loads plug-ins and runs them: it runs in a checked child, so that a plug-in that
    // crashes (or a damaged one that crashes the system loader) gets one message.
    bool checked;
};

// Each name here needs an entry that FindCommandHelp knows, because Run dereferences that lookup
// without testing it.
const Command kCommands[] = {
    {"render", RenderCommand, true}, {"setup", SetupCommand, true}, {"demo", DemoCommand, true},
    {"info", InfoCommand, false},    {"list", ListCommand, false},
};

// The words are matched wherever they stand, even where an option's value would be: `render
// --params --help` prints the help.
bool AsksForHelp(const Args &args)
{
    for (const std::string &a : args)
        if (a == "--help" || a == "-h")
            return true;
    return false;
}

}  // namespace

// Takes one option out of `args` in either form, `--size 64x48` or `--size=64x48`. When the option
// is absent it returns false and leaves `value` as it was, so callers can tell an empty value from
// none.
bool TakeOption(Args &args, const std::string &name, std::string &value)
{
    bool taken = false;
    for (size_t i = 0; i < args.size();) {
        // rfind from position 0 is a prefix test. The "=" in it keeps `--params` from matching
        // `--params-file=x`.
        const bool apart = args[i] == name, joined = args[i].rfind(name + "=", 0) == 0;
        if (!apart && !joined) {
            ++i;
            continue;
        }
        if (taken)
            throw UsageError(name + " is given twice");
        if (apart && i + 1 >= args.size())
            throw UsageError(name + " needs a value");
        value = apart ? args[i + 1] : args[i].substr(name.size() + 1);
        // The value is copied out before its word is erased. `i` stays put, since the next unread
        // word slides into its place, and the scan goes on to the end to catch a second use.
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + (apart ? 2 : 1));
        taken = true;
    }
    return taken;
}

namespace {

int Run(int argc, char **argv);

}  // namespace

// Whatever the command printed on standard output must have reached it: a write error there
// (a full disk, a closed pipe) is a failure, not a success.
int main(int argc, char **argv)
{
    return WithStandardOutputFlushed(Run(argc, argv));
}

namespace {

// Returns the exit status: 0 for success or help, 1 for a failed run, 2 for a bad command line,
// 128 plus the signal number after an interrupt, or whatever the command itself returns.
int Run(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs(GeneralHelp().c_str(), stderr);
        return 2;
    }
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        // "kestil help render" is "kestil render --help".
        const CommandHelp *help = argc > 2 ? FindCommandHelp(argv[2]) : nullptr;
        if (argc > 2 && !help) {
            std::fprintf(stderr, "kestil: no command '%s'\n%s", EchoText(argv[2]).c_str(), GeneralHelp().c_str());
            return 2;
        }
        std::fputs(help ? (help->usage + "\n\n" + help->help).c_str() : GeneralHelp().c_str(), stdout);
        return 0;
    }
    if (first == "--version" || first == "-V") {
        std::printf("%s\n", VersionText().c_str());
        return 0;
    }
    const Args args(argv + 2, argv + argc);
    for (const Command &c : kCommands) {
        if (first != c.name)
            continue;
        const CommandHelp &help = *FindCommandHelp(c.name);
        // Help is answered before the command runs, so it loads no plug-in and starts no child.
        if (AsksForHelp(args)) {
            std::fputs((help.usage + "\n\n" + help.help).c_str(), stdout);
            return 0;
        }
        // The exceptions are turned into a message and a status inside the lambda, so the direct
        // call and RunInCheckedChild both deal with a plain int.
        const auto run = [&]() -> int {
            try {
                return c.run(args);
            } catch (const Interrupted &e) {
                std::fprintf(stderr, "kestil: interrupted; nothing written\n");
                // For SIGINT, signal 2, this gives 130, the status shells use.
                return 128 + e.signal;
            } catch (const UsageError &e) {
                std::fprintf(stderr, "kestil: %s\nusage: %s\n(kestil %s --help says more)\n",
                             EscapedText(e.what()).c_str(), help.usage.c_str(), c.name);
                return 2;
            } catch (const ToolError &e) {
                std::fprintf(stderr, "kestil: %s\n", EscapedText(e.what()).c_str());
                return 1;
            } catch (const std::bad_alloc &) {
                // std::bad_alloc derives from std::exception, so this handler has to stand before
                // the general one.
                std::fprintf(stderr, "kestil: memory ran out\n");
                return 1;
            } catch (const std::exception &e) {
                std::fprintf(stderr, "kestil: %s\n", EscapedText(e.what()).c_str());
                return 1;
            }
        };
        if (!c.checked)
            return run();
        // Only setup has wording of its own; the other checked commands, render and demo, share
        // the render's.
        const bool setup = first == "setup";
        return RunInCheckedChild(run, setup ? "showing its settings dialog" : "rendering",
                                 setup ? "the settings dialog" : "the render");
    }
    std::fprintf(stderr, "kestil: unknown command '%s'\n%s", EchoText(argv[1]).c_str(), GeneralHelp().c_str());
    return 2;
}

}  // namespace
