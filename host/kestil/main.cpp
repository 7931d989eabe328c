// kestil: the command-line substitute host for the plug-ins.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "commands.h"
#include "toolerror.h"

namespace {

// One row of the command table: main matches `name` against the first argument, calls `run` with
// the arguments after it, and prints `usage` on a usage error or in the full help.
struct Command {
    const char *name;
    int (*run)(const Args &);
    std::string usage;
};

// Must stay above kCommands: objects in one source file are initialised in order, and the render
// usage text is built from this string.
const std::string kBuiltInSize = std::to_string(kBuiltInPictureWidth) + "x" + std::to_string(kBuiltInPictureHeight);

const Command kCommands[] = {
    {"render", RenderCommand,
     "render PLUGIN [IN.png] OUT.png [--params b0,b1,... | --params-file FILE] [--size WxH]\n"
     "      render IN.png (or a built-in picture, " + kBuiltInSize + " unless --size says otherwise)\n"
     "      through PLUGIN, with the given parameter bytes or the plug-in's defaults\n"
     "    kestil render PLUGIN IN.clip OUT.clip [--params ... | --params-file FILE | --keyframes FILE]\n"
     "        [--codec h264|vp9|ffv1|png|ENCODER] [--crf N] [--preset NAME] [--start SECONDS]\n"
     "        [--duration SECONDS | --frames N] [--threads N] [--map-cache MB] [--quiet]\n"
     "      render every frame of a video file or image sequence (frame%04d.png) through PLUGIN"},
    {"setup", SetupCommand,
     "setup PLUGIN [IN.png] [--params-file FILE] [--size WxH]\n"
     "      open PLUGIN's settings dialog on IN.png (or the built-in picture); OK saves the\n"
     "      parameter block to FILE, Cancel leaves FILE as it was (exit status 3)"},
    {"demo", DemoCommand,
     "demo OUT.png\n"
     "      the built-in picture through every plug-in found, at its defaults, on one sheet"},
    {"info", InfoCommand,
     "info PLUGIN\n"
     "      what the host lists for PLUGIN (a Linux or Windows .prm): type, name, version, parameters"},
    {"list", ListCommand,
     "list [DIR]\n"
     "      every plug-in in DIR (or beside kestil and in KESTIL_PLUGIN_PATH), one line each"},
};

void PrintUsage(FILE *to)
{
    std::fprintf(to, "usage: kestil COMMAND ...\n");
    for (const Command &c : kCommands)
        std::fprintf(to, "  kestil %s\n", c.usage.c_str());
    std::fprintf(to, "PLUGIN is a path, or a name looked up beside kestil and in KESTIL_PLUGIN_PATH.\n");
}

}  // namespace

// Removes option `name` from `args` and puts its value in `value`, accepting both "--crf 18" and
// "--crf=18". With {"--crf", "18", "a"} the value is "18" and {"a"} remains. If the option is
// absent, it returns false and leaves `value` as it was. "--crf=" gives an empty value.
bool TakeOption(Args &args, const std::string &name, std::string &value)
{
    bool taken = false;
    for (size_t i = 0; i < args.size();) {
        const bool apart = args[i] == name, joined = args[i].rfind(name + "=", 0) == 0;
        if (!apart && !joined) {
            ++i;
            continue;
        }
        // The scan goes on after a match so that a second use is found here, before it can
        // overwrite the first value.
        if (taken)
            throw UsageError(name + " is given twice");
        if (apart && i + 1 >= args.size())
            throw UsageError(name + " needs a value");
        value = apart ? args[i + 1] : args[i].substr(name.size() + 1);
        // `i` stays put after the erase, because the next argument has moved into this position.
        args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + (apart ? 2 : 1));
        taken = true;
    }
    return taken;
}

// Dispatches to one command and turns what it throws into an exit status: 2 for wrong usage, 1 for
// other errors, 128 plus the signal number for an interruption, otherwise the command's own
// result.
int main(int argc, char **argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
        // Help that was asked for goes to stdout with status 0; a missing command is an error, so
        // the same text goes to stderr with status 2.
        PrintUsage(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const Args args(argv + 2, argv + argc);
    for (const Command &c : kCommands) {
        // Making one side a std::string compares the text; two char pointers would compare
        // addresses.
        if (argv[1] != std::string(c.name))
            continue;
        try {
            return c.run(args);
        } catch (const Interrupted &e) {
            std::fprintf(stderr, "kestil: interrupted; nothing written\n");
            // The shell's convention for death by signal: SIGINT, number 2, gives 130.
            return 128 + e.signal;
        } catch (const UsageError &e) {
            std::fprintf(stderr, "kestil: %s\nusage: kestil %s\n", e.what(), c.usage.c_str());
            return 2;
        } catch (const ToolError &e) {
            std::fprintf(stderr, "kestil: %s\n", e.what());
            return 1;
        } catch (const std::exception &e) {
            // Handlers are tried in order, so this general one has to come last.
            std::fprintf(stderr, "kestil: %s\n", e.what());
            return 1;
        }
    }
    std::fprintf(stderr, "kestil: unknown command '%s'\n", argv[1]);
    PrintUsage(stderr);
    return 2;
}
