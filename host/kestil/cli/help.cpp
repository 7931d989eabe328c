// The help texts. Each command's help opens with its usage lines, which are also what a
// usage error prints.
#include "host/kestil/cli/help.h"

#include <array>
#include <vector>

#include "engine/effects.h"
#include "host/kestil/pictures/picture.h"

#ifndef KESTIL_VERSION
// A build that defines no version still compiles and reports "kestil unknown". A defined value
// must be a quoted string, because VersionText appends it to a std::string.
#define KESTIL_VERSION "unknown"
#endif

namespace {

// Must stay above kHelp, whose render text contains it: both are built at start-up, in the order
// they are defined here.
const std::string kBuiltInSize = std::to_string(kBuiltInPictureWidth) + "x" + std::to_string(kBuiltInPictureHeight);

// What each label does, from the effects' tables: a label that means the same in several
// effects is given once, with the effects that have it.
std::string ParameterHelp()
{
    // param is borrowed from the table of the first effect that had this text, and effects grows
    // by a name for each later match.
    struct Entry {
        const ParamInfo *param;
        std::string effects;
    };
    // A vector rather than a map, so the help lists the labels in the order the effects' tables
    // first give them. This runs once, while kHelp is being built before main, so the effect
    // tables must be usable by then.
    std::vector<Entry> entries;
    // Only the first bytesUsed entries of an effect's params are described; the array may be
    // longer than that.
    for (const EffectTable *e : kAllEffects)
        for (int i = 0; i < e->bytesUsed; ++i) {
            const ParamInfo &p = e->params[static_cast<size_t>(i)];
            Entry *same = nullptr;
            // Label, meaning and unit must all agree, so one label with two meanings gets two
            // entries. Going through std::string compares the words themselves, and equal text
            // stored at two addresses still counts as the same. Entries are distinct by
            // construction, so at most one can match and the loop needs no early exit.
            for (Entry &entry : entries)
                if (std::string(entry.param->label) == p.label && std::string(entry.param->meaning) == p.meaning &&
                    std::string(entry.param->unit) == p.unit)
                    same = &entry;
            // same points into entries, so it has to be used before a push_back, which may move
            // them. Here the two are separate branches, and the pointer is looked up afresh for
            // the next parameter. An entry first met in one effect and then in another reads
            // "first, second".
            if (same)
                same->effects += std::string(", ") + e->name;
            else
                entries.push_back({&p, e->name});
        }
    std::string text = "Parameters (kestil info PLUGIN gives each plug-in's ranges and defaults):\n";
    // Each entry takes two lines, the label in quotes with its effects in brackets and the
    // meaning, then the unit indented below.
    for (const Entry &entry : entries)
        text += std::string("  \"") + entry.param->label + "\" (" + entry.effects + "): " + entry.param->meaning +
                "\n      unit: " + entry.param->unit + "\n";
    return text;
}

// The order here is the order GeneralHelp prints. The usage texts carry no final newline, since
// GeneralHelp adds it, while the help texts end with their own. The array's size must match the
// number of entries: too many do not compile, but too few leave an entry whose name is null, and
// FindCommandHelp would compare against that null. Render's text takes in kBuiltInSize and
// ParameterHelp, so the table is built at start-up and is not a compile-time constant.
const std::array<CommandHelp, 5> kHelp{{
    {"render",
     "kestil render PLUGIN IN OUT [--params b0,b1,... | --set NAME=VALUE,... | --params-file FILE] [--quiet]\n"
     "kestil render PLUGIN --builtin OUT [--size WxH] [parameters as above]\n"
     "kestil render PLUGIN IN... --out-dir DIR [parameters as above]\n"
     "kestil render PLUGIN IN.clip OUT.clip [parameters] [--keyframes FILE] [clip options]",
     "Renders a picture (PNG, JPEG, BMP, TIFF or WebP, known by its contents) or a video clip\n"
     "through PLUGIN.\n"
     "OUT's name picks the format: .jpg or .jpeg for JPEG, .png (or a name of no picture format)\n"
     "for PNG; a name of a format kestil does not write (.bmp, .tif, .webp, ...) is refused.\n"
     "\n"
     "  --params b0,b1,...     every parameter byte, by position (kestil info PLUGIN lists them)\n"
     "  --set NAME=VALUE,...   bytes by their dialog labels (Size=180,\"By X\"=40), each within its\n"
     "                         range (kestil info PLUGIN); the rest at the effect's defaults.\n"
     "                         Emboss takes Method=Emboss|RayBall|Bump\n"
     "  --params-file FILE     the bytes that kestil setup saved\n"
     "  --builtin              no input: the built-in picture (" + kBuiltInSize + " unless --size WxH);\n"
     "                         needed to replace an existing OUT when no IN is given\n"
     "  --out-dir DIR          every IN into DIR under its own name (.png for an extension kestil\n"
     "                         does not write); all inputs are checked before any is written\n"
     "  --quiet                no line on success\n"
     "  --keyframes FILE       (clips) bytes over time, a line each: TIME b0,b1,... or\n"
     "                         TIME NAME=VALUE,... (TIME 1.5s or #25); bytes the keyframes do\n"
     "                         not name keep the parameters given, or the defaults\n"
     "Clip options: --keyframes FILE, --codec h264|vp9|ffv1|png|ENCODER, --crf N, --preset NAME,\n"
     "  --start SECONDS, --duration SECONDS | --frames N, --threads N, --map-cache MB,\n"
     "  --no-autorotate, --no-audio | --audio-codec ENCODER (aac, libopus, ...: the audio\n"
     "  encoded anew instead of copied)\n"
     "A clip with a display rotation (a phone's portrait video) is turned upright before the\n"
     "effect and written upright with no rotation; --no-autorotate keeps its frames as stored\n"
     "and the rotation with them (which .mkv and .webm files cannot hold).\n"
     "\n"
     "Examples:\n"
     "  kestil render bodrin photo.png lensed.png\n"
     "  kestil render bodrin photo.jpg lensed.jpg --set Size=180,Dioptry=250\n"
     "  kestil render emboss photo.png relief.png --set Method=Bump\n"
     "  kestil render hovane --builtin demo.png --size 320x240\n"
     "  kestil render bodrin a.png b.jpg c.png --out-dir lensed\n"
     "  kestil render vantrel clip.mp4 out.mp4 --keyframes keys.txt --codec ffv1\n"
     "\n" + ParameterHelp()},
    {"setup",
     "kestil setup PLUGIN [IN] [--params-file FILE] [--size WxH] [--zoom N]",
     "Opens PLUGIN's settings dialog over IN (or the built-in picture). OK saves the\n"
     "parameter bytes to FILE (read first when it exists) and prints them; Cancel leaves FILE as\n"
     "it was and exits with status 3. Without an X display, KESTIL_WINSYS=scripted and\n"
     "KESTIL_WINSYS_SCRIPT run the dialog headless. --zoom N (1 to 8) draws the dialog N times\n"
     "larger, its preview included, and averages the preview's pixels where it shows the\n"
     "picture smaller than it is; a slider being dragged shows its value above the thumb.\n"
     "\n"
     "Examples:\n"
     "  kestil setup bodrin photo.png --params-file bodrin.txt\n"
     "  kestil render bodrin photo.png lensed.png --params-file bodrin.txt\n"},
    {"demo",
     "kestil demo OUT [--builtin] [--quiet]",
     "The built-in picture through every plug-in found, at its defaults, on one contact sheet.\n"
     "An existing OUT is replaced only with --builtin (demo has no input; an existing file there\n"
     "may be a picture meant for render).\n"
     "\n"
     "Examples:\n"
     "  kestil demo sheet.png\n"
     "  kestil demo sheet.png --builtin      (replacing the sheet made before)\n"},
    {"info",
     "kestil info PLUGIN\n"
     "kestil info PLUGIN --as ffmpeg|melt|gstreamer [--params-file FILE]",
     "What the host lists for PLUGIN (a Linux or Windows .prm): type, name, version and one\n"
     "line per parameter byte. For the six Kestil plug-ins each line gives the dialog's label,\n"
     "its range and the effect's and the dialog's defaults (and emboss's method names), and\n"
     "the line under it what the byte does and its unit; any other plug-in shows its \"FLTD\"\n"
     "entries.\n"
     "--as prints the arguments of PLUGIN's frei0r filter in that host for the bytes of FILE\n"
     "(or the defaults): the -vf filter for ffmpeg, the -filter words for melt, the element\n"
     "and its properties for gst-launch-1.0.\n"
     "\n"
     "Examples:\n"
     "  kestil info bodrin\n"
     "  kestil info /path/to/Plug-Ins/emboss.prm\n"
     "  ffmpeg -i in.mp4 -vf \"$(kestil info bodrin --as ffmpeg --params-file bodrin.txt)\" out.mp4\n"},
    {"list",
     "kestil list [DIR]",
     "Every plug-in in DIR (or beside kestil, in its installed plug-in folder and in\n"
     "KESTIL_PLUGIN_PATH), one line each; a folder named twice is listed once.\n"
     "\n"
     "Examples:\n"
     "  kestil list\n"
     "  KESTIL_PLUGIN_PATH=~/plugins kestil list\n"},
}};

}  // namespace

// The match is exact, including case. The result points into the table, so it stays good for the
// rest of the run and the caller must not free it.
const CommandHelp *FindCommandHelp(const std::string &name)
{
    for (const CommandHelp &h : kHelp)
        if (name == h.name)
            return &h;
    return nullptr;
}

// Puts every command's usage under one heading, then the lines that belong to no single command. A
// command with several forms brings several lines: with the present table that is 9 usage lines,
// 14 in all with the heading and the closing four.
std::string GeneralHelp()
{
    std::string text = "usage: kestil COMMAND ...\n";
    for (const CommandHelp &h : kHelp)
        text += h.usage + "\n";
    // A command added to kHelp shows up above by itself; only this closing text is kept by hand.
    text += "kestil COMMAND --help    one command's help, with examples\n"
            "kestil --version\n"
            "PLUGIN is a path, or a name looked up beside kestil, in its installed plug-in folder and in\n"
            "KESTIL_PLUGIN_PATH.\n";
    return text;
}

// No newline at the end, so a caller that prints it adds one. The first literal is made a
// std::string because two plain literals cannot be joined with +.
std::string VersionText()
{
    return std::string("kestil ") + KESTIL_VERSION;
}
