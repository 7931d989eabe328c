// kestil render PLUGIN IN OUT (or PLUGIN --builtin OUT, or PLUGIN IN... --out-dir DIR)
//   [--params b0,... | --set NAME=VALUE,... | --params-file FILE | --keyframes FILE] [...]
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

#include "host/kestil/clips/clip.h"
#include "host/kestil/clips/clipeffect.h"
#include "host/kestil/cli/commands.h"
#include "host/kestil/common/echo.h"
#include "host/kestil/plugins/paramfile.h"
#include "host/kestil/plugins/paramnames.h"
#include "host/kestil/pictures/formats.h"
#include "host/kestil/plugins/pluginrun.h"
#include "host/kestil/common/toolerror.h"

// `width` and `height` are written only after every check has passed, so a caller's defaults
// survive a refusal.
void ParsePictureSize(const std::string &text, int32_t &width, int32_t &height)
{
    // A bad size is a bad command word: a usage error (status 2), its text quoted escaped and cut.
    const std::string quoted = "'" + EchoText(text) + "'";
    // The split is at the first x. In `640x480x2` the second part is `480x2`, which is refused
    // because it is not all digits.
    const size_t x = text.find('x');
    auto number = [&](const std::string &part) -> int64_t {
        // Digits only, so signs, spaces and an empty side (`x480`) are refused here and std::stoll
        // below cannot fail on its input.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos)
            throw UsageError("--size: " + quoted + " is not WIDTHxHEIGHT");
        // Leading zeros count for nothing; more than ten digits is past any limit anyway.
        const size_t first = std::min(part.find_first_not_of('0'), part.size());
        const std::string digits = part.substr(first);
        // `0064` becomes `64`. `000` becomes an empty string and so 0, which the lower limit
        // refuses. Ten digits fit in 64 bits, so std::stoll cannot overflow; longer numbers become
        // 2^40 and fail the upper limit.
        return digits.size() > 10 ? int64_t{1} << 40 : digits.empty() ? 0 : std::stoll(digits);
    };
    if (x == std::string::npos)
        throw UsageError("--size: " + quoted + " is not WIDTHxHEIGHT");
    const int64_t w = number(text.substr(0, x)), h = number(text.substr(x + 1));
    if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide)
        throw UsageError("--size: " + quoted + " is outside 1 to " + std::to_string(kMaxPictureSide) + " on a side");
    // Both sides are bounded by now, and the product is taken in 64 bits.
    if (w * h > kMaxPicturePixels)
        throw UsageError("--size: " + quoted + " has " + std::to_string(w * h) + " pixels, more than the limit of " +
                         std::to_string(kMaxPicturePixels));
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
}

// `size` counts only when there is no `in`; it is ignored otherwise, so a caller has to refuse the
// pair itself, as RenderCommand does. The reader's note goes to standard error, and `quiet` drops
// it.
Picture InputPicture(const std::optional<std::string> &in, const std::optional<std::string> &size, bool quiet)
{
    if (in) {
        std::string note;
        Picture picture = ReadPicture(*in, note);
        if (!note.empty() && !quiet)
            std::fprintf(stderr, "kestil: note: %s\n", EscapedText(note).c_str());
        return picture;
    }
    int32_t width = kBuiltInPictureWidth, height = kBuiltInPictureHeight;
    if (size)
        ParsePictureSize(*size, width, height);
    return BuiltInPicture(width, height);
}

namespace {

// Compares device and inode rather than names, so `./a.png`, a symbolic link and a hard link to
// the same file all match. If either path cannot be looked up the answer is false, which lets an
// output that does not exist yet pass.
bool SameFile(const std::string &a, const std::string &b)
{
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool Exists(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Parses an unsigned decimal and checks that it lies in `low` to `high`, both included.
int64_t WholeNumber(const std::string &option, const std::string &text, int64_t low, int64_t high)
{
    // The tests run left to right: std::stoll is reached only with 1 to 12 digits, so it can
    // neither throw nor overflow.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoll(text) < low || std::stoll(text) > high)
        throw UsageError(option + ": '" + EchoText(text) + "' is not a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high));
    return std::stoll(text);
}

int64_t Seconds(const std::string &option, const std::string &text)
{
    int64_t ns = 0;
    if (!ParseSeconds(text, ns))
        throw UsageError(option + ": '" + EchoText(text) + "' is not a time in seconds (such as 1.5 or 1.5s)");
    return ns;
}

// The options only a clip takes, out of `args`; true when any was given.
bool TakeClipOptions(Args &args, ClipRequest &clip, std::string &keyframesPath)
{
    // Scratch for one option at a time; each value is converted before the next TakeOption reuses
    // it.
    std::string text;
    bool any = false;
    if (TakeOption(args, "--keyframes", keyframesPath))
        any = true;
    // `--codec=` counts as given with an empty value, so emptiness is refused here rather than
    // passed on as if no codec had been asked for.
    if (TakeOption(args, "--codec", clip.codec)) {
        if (clip.codec.empty())
            throw UsageError("--codec: '' names no video encoder");
        any = true;
    }
    // The range of each encoder's --crf is checked once the encoder is known.
    if (TakeOption(args, "--crf", text)) {
        clip.crf = static_cast<int>(WholeNumber("--crf", text, 0, 63));
        any = true;
    }
    if (TakeOption(args, "--preset", clip.preset)) {
        if (clip.preset.empty())
            throw UsageError("--preset: '' names no libx264 preset");
        any = true;
    }
    if (TakeOption(args, "--start", text)) {
        clip.startNs = Seconds("--start", text);
        any = true;
    }
    if (TakeOption(args, "--duration", text)) {
        clip.durationNs = Seconds("--duration", text);
        if (*clip.durationNs == 0)
            throw UsageError("--duration: '" + EchoText(text) + "' is no time at all");
        any = true;
    }
    if (TakeOption(args, "--frames", text)) {
        clip.frames = WholeNumber("--frames", text, 1, int64_t{1} << 40);
        any = true;
    }
    // Both set the length of the clip, so they exclude each other. The test has to wait until both
    // options have been taken.
    if (clip.durationNs && clip.frames)
        throw UsageError("render: give --duration or --frames, not both");
    if (TakeOption(args, "--threads", text)) {
        clip.threads = static_cast<int>(WholeNumber("--threads", text, 1, 256));
        any = true;
    }
    if (TakeFlag(args, "--no-audio")) {
        clip.noAudio = true;
        any = true;
    }
    if (TakeOption(args, "--audio-codec", clip.audioCodec))
        any = true;
    if (clip.noAudio && !clip.audioCodec.empty())
        throw UsageError("render: give --no-audio or --audio-codec, not both");
    if (TakeFlag(args, "--no-autorotate")) {
        clip.autorotate = false;
        any = true;
    }
    if (TakeOption(args, "--map-cache", text)) {
        // The option counts in units of 2^20 bytes: 256 becomes 268435456. The cast comes before
        // the shift so that the shift is done in size_t and not in int, which the larger values
        // would overflow.
        clip.mapCacheBytes = static_cast<size_t>(WholeNumber("--map-cache", text, 0, 1 << 20)) << 20;
        any = true;
    }
    return any;
}

// Where --out-dir puts the picture rendered from `in`: DIR/ and the input's file name when its
// extension is one kestil writes (.png, or a JPEG one), else the name with .png for its
// extension (photo.tif becomes photo.png, photo becomes photo.png).
std::string OutputInDir(const std::string &dir, const std::string &in)
{
    const size_t slash = in.find_last_of('/');
    const std::string name = slash == std::string::npos ? in : in.substr(slash + 1);
    // A dot in first place starts a hidden name and not an extension: `.png` has the whole name as
    // its stem and becomes `.png.png`.
    const size_t dot = name.find_last_of('.');
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    // Lowers ASCII letters only, whatever the locale, so `PHOTO.PNG` counts as png. The output
    // still keeps the name's own spelling.
    for (char &c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    bool writable = ext == "png";
    // OutputFormat throws for a name it cannot honour. Here that only means the extension has to
    // be replaced, so the ToolError is swallowed and `writable` stays false.
    if (!writable && !ext.empty()) {
        try {
            writable = OutputFormat(name) == PictureFormat::Jpeg;
        } catch (const ToolError &) {
        }
    }
    // Only the last extension goes: `a.b.tif` has the stem `a.b` and becomes `a.b.png`.
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return (dir.empty() || dir.back() == '/' ? dir : dir + "/") + (writable ? name : stem + ".png");
}

// Every check of a --out-dir run that needs no plug-in: the folder, each input, each output's
// name; a ToolError before anything is written.
std::vector<std::string> PlanOutDir(const std::string &dir, const std::vector<std::string> &inputs,
                                    const std::vector<std::pair<std::string, std::string>> &others)
{
    struct stat st {};
    // An empty `dir` fails here too, so OutputInDir is not reached with one in this run.
    if (stat(dir.c_str(), &st) != 0)
        throw ToolError("--out-dir " + dir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        throw ToolError("--out-dir " + dir + ": is not a folder");
    std::vector<std::string> outputs;
    std::map<std::string, std::string> taken;  // output → the input it comes from
    for (const std::string &in : inputs) {
        struct stat is {};
        if (stat(in.c_str(), &is) != 0)
            throw ToolError(in + ": cannot read (" + std::strerror(errno) + "); nothing rendered");
        if (S_ISDIR(is.st_mode))
            throw ToolError(in + ": is a folder, not a picture; nothing rendered");
        if (!IsPictureFile(in))
            throw ToolError(in + ": is not a picture kestil reads (PNG, JPEG, BMP, TIFF, WebP; --out-dir renders "
                                 "pictures, not clips); nothing rendered");
        const std::string out = OutputInDir(dir, in);
        // Inputs from different folders can meet in one output: `a/photo.tif` and `b/photo.png`
        // both give `photo.png`. An input named twice is caught the same way. emplace keeps the
        // first entry, so the message can name both inputs.
        const auto [it, fresh] = taken.emplace(out, in);
        if (!fresh)
            throw ToolError(it->second + " and " + in + ": both would be written to " + out + "; nothing rendered");
        outputs.push_back(out);
    }
    // Each output is compared with every input, not just its own: the first picture written could
    // otherwise replace one that is still to be read. This needs the full list, hence a second
    // pass.
    for (const std::string &out : outputs) {
        for (const std::string &in : inputs)
            RefuseToOverwrite(out, in, "input picture " + in);
        for (const auto &[path, what] : others)
            RefuseToOverwrite(out, path, what);
    }
    return outputs;
}

}  // namespace

// Takes every exact occurrence, so a repeated flag does no harm, unlike a repeated option in
// TakeOption. `--quiet=1` does not match and stays in `args`, where RenderCommand refuses it as
// unknown.
bool TakeFlag(Args &args, const std::string &name)
{
    bool taken = false;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == name) {
            taken = true;
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

// Guards the two-word form: in `render PLUGIN photo.png` the picture may well have been meant as
// the input. An `out` that does not exist yet passes; `command` only chooses the advice in the
// message.
void RefuseToReplaceWithoutInput(const std::string &command, const std::string &out)
{
    if (!Exists(out))
        return;
    throw ToolError(out + ": already exists, and no input is named, so kestil would take it as the output and "
                          "replace it with the built-in picture" +
                    (command == "render" ? std::string(" through the plug-in; to render ") + out +
                                               ", name an output after it; to replace it with the built-in picture on "
                                               "purpose, add --builtin"
                                         : std::string(" sheet; to replace it on purpose, add --builtin")));
}

// Has to be called before `out` is opened for writing. `what` completes the sentence "is the ...",
// so it carries no article.
void RefuseToOverwrite(const std::string &out, const std::string &input, const std::string &what)
{
    if (SameFile(input, out))
        throw ToolError(out + ": is the " + what + "; choose another output file");
}

namespace {

// Turns whichever source of parameters was given into the plug-in's bytes, or returns nothing when
// none was. RenderCommand has already refused two sources together; if several did arrive, the
// last one handled would win.
std::optional<std::vector<unsigned char>> ResolveParams(const LoadedPlugin &plugin,
                                                       const std::optional<std::string> &paramText,
                                                       const std::optional<std::string> &setText,
                                                       const std::optional<std::string> &paramPath)
{
    std::optional<std::vector<unsigned char>> params;
    if (paramText) {
        params = ParseParamList("--params", *paramText);
        // The list has to have exactly as many bytes as the plug-in takes; a shorter one is
        // refused, not padded.
        const size_t want = ParamByteCount(plugin);
        if (params->size() != want)
            throw ToolError("--params: " + plugin.name() + " takes " + std::to_string(want) + " parameter bytes, " +
                            std::to_string(params->size()) + " given");
    }
    if (setText) {
        // Names exist only for effects in the table, looked up by the plug-in's own name and not
        // by its file name.
        const EffectTable *effect = FindEffect(plugin.name());
        if (!effect)
            throw ToolError("--set: " + plugin.path() +
                            " is none of the Kestil plug-ins, so its bytes have no names here; give them with --params");
        ParamByteCount(plugin);  // refuses a damaged plug-in of that name
        params = ParseNamedParams("--set", *effect, *setText);
    }
    if (paramPath) {
        const ParamFile file = ReadParamFile(*paramPath);
        CheckParamFile(*paramPath, file, plugin.name(), ParamByteCount(plugin));
        params = file.bytes;
    }
    return params;
}

// `picture` (`what`: its file, for messages) through the render path, as the host's bottom-up
// frames. Memory running out is said with the picture and its size.
Picture RenderThrough(ClipEffect &effect, const Picture &picture, const std::optional<std::vector<unsigned char>> &params,
                      const std::string &what)
{
    try {
        ClipEffect::Slot slot(nullptr, nullptr);  // frames of its own for each call
        Picture result;
        result.width = picture.width;
        result.height = picture.height;
        result.hasAlpha = picture.hasAlpha;
        // The result gets its full size before pointers into it are handed over, since resizing
        // later could move the pixels. Both pictures are packed, so the row length passed for each
        // is simply the width.
        result.pixels.assign(picture.pixels.size(), 0u);
        effect.Render(slot,
                      TopDownPictures(picture.pixels.data(), picture.width, result.pixels.data(), picture.width,
                                      picture.width, picture.height),
                      params);
        return result;
    } catch (const std::bad_alloc &) {
        // Caught here, where the picture is known; further up, Run could only say that memory ran
        // out.
        throw ToolError(what + ": memory ran out rendering its picture of " + std::to_string(picture.width) + " x " +
                        std::to_string(picture.height) + " pixels");
    }
}

// kestil render PLUGIN IN... --out-dir DIR: each picture into DIR (OutputInDir), every input and
// output checked before the first is written. The pictures share one ClipEffect, so a plug-in
// that only moves pixels renders the second and later ones of a size by a gather map, byte for
// byte as a call of its own would.
int RenderIntoFolder(const Args &args, const std::string &dir, bool builtInOptions, bool clipOptions, bool quiet,
                     const std::optional<std::string> &paramText, const std::optional<std::string> &setText,
                     const std::optional<std::string> &paramPath)
{
    if (builtInOptions)
        throw UsageError("render: --out-dir renders the pictures named; --builtin and --size are for the built-in picture");
    if (clipOptions)
        throw UsageError("render: --out-dir renders pictures; --keyframes and the clip options are for clips");
    if (args.size() < 2)
        throw UsageError("render: --out-dir DIR takes PLUGIN and one or more input pictures");
    // The options are already out of `args`, so the first word is the plug-in and all the others
    // are inputs. No output is named in this form.
    const std::vector<std::string> inputs(args.begin() + 1, args.end());
    const std::string pluginPath = ResolvePlugin(args[0]);
    // The files besides the inputs that no output may replace, each with the words
    // RefuseToOverwrite puts in its message.
    std::vector<std::pair<std::string, std::string>> others{{pluginPath, "plug-in"}};
    if (paramPath)
        others.emplace_back(*paramPath, "parameter file");
    const std::vector<std::string> outputs = PlanOutDir(dir, inputs, others);

    // The plug-in is loaded only after PlanOutDir has accepted the whole run.
    LoadedPlugin plugin(pluginPath);
    const auto params = ResolveParams(plugin, paramText, setText, paramPath);
    // The cache size is ClipRequest's default, as --map-cache is refused for pictures. `effect` is
    // declared after `plugin` and is therefore destroyed before it.
    ClipEffect effect(plugin, ClipRequest{}.mapCacheBytes);
    // Reads, renders and writes one picture at a time, so one picture and its result are held at
    // once. If the third fails, the first two stay written and the rest are not tried.
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto started = std::chrono::steady_clock::now();
        std::string note;
        const Picture picture = ReadPicture(inputs[i], note);
        if (!note.empty() && !quiet)
            std::fprintf(stderr, "kestil: note: %s\n", EscapedText(note).c_str());
        const Picture result = RenderThrough(effect, picture, params, inputs[i]);
        WritePicture(outputs[i], result);
        if (!quiet)
            ReportWritten(outputs[i], result, started);
    }
    return 0;
}

}  // namespace

// Works in stages whose order matters: take the options out of the words, refuse bad combinations,
// check the files, load the plug-in, then render a clip or a single picture. What can be refused
// from the command line and the file system is refused before the plug-in is loaded.
int RenderCommand(const Args &given)
{
    // A copy, because TakeOption and TakeFlag erase what they take.
    Args args = given;
    std::string paramText, sizeText;
    const bool hasParams = TakeOption(args, "--params", paramText);
    std::string paramPath;
    const bool hasParamFile = TakeOption(args, "--params-file", paramPath);
    if (hasParams && hasParamFile)
        throw UsageError("render: give --params or --params-file, not both");
    std::string setText;
    const bool hasSet = TakeOption(args, "--set", setText);
    // Together with the test above, this leaves at most one source of parameters for
    // ResolveParams.
    if (hasSet && (hasParams || hasParamFile))
        throw UsageError("render: give --params, --set or --params-file, not two of them");
    const bool hasSize = TakeOption(args, "--size", sizeText);
    const bool builtIn = TakeFlag(args, "--builtin");
    const bool quiet = TakeFlag(args, "--quiet");
    ClipRequest clip;
    clip.quiet = quiet;
    std::string keyframesPath;
    const bool hasClipOptions = TakeClipOptions(args, clip, keyframesPath);
    const bool hasKeyframes = !keyframesPath.empty();
    std::string outDir;
    const bool hasOutDir = TakeOption(args, "--out-dir", outDir);
    // Runs after every option has been taken, so any word left that starts with a dash is unknown.
    // A lone `-` passes as a name, and a file called `-x` can be given as `./-x`.
    for (const std::string &a : args)
        if (a.size() > 1 && a[0] == '-')
            throw UsageError("render: unknown option " + a);
    // Branches off before the words are counted, since a folder run takes any number of inputs.
    if (hasOutDir)
        return RenderIntoFolder(args, outDir, hasSize || builtIn, hasClipOptions || hasKeyframes, quiet,
                                hasParams ? std::optional<std::string>(paramText) : std::nullopt,
                                hasSet ? std::optional<std::string>(setText) : std::nullopt,
                                hasParamFile ? std::optional<std::string>(paramPath) : std::nullopt);
    // Three words are PLUGIN IN OUT; two are PLUGIN OUT, rendered from the built-in picture.
    if (args.size() < 2 || args.size() > 3)
        throw UsageError("render takes PLUGIN IN OUT, or PLUGIN --builtin OUT");
    if (builtIn && args.size() == 3)
        throw UsageError("render: --builtin renders the built-in picture, and " + args[1] + " is named as the input");
    // A reference into `args`, which must not be changed from here on.
    const std::string &out = args.back();
    const std::optional<std::string> in = args.size() == 3 ? std::optional<std::string>(args[1]) : std::nullopt;
    if (in && hasSize)
        throw UsageError("render: --size is for the built-in picture, not for " + *in);
    // A file that begins as a picture file kestil reads does is a picture; anything else is tried as a clip.
    // What is no regular file (a FIFO, a device) is left to the clip reading, which says why it cannot be
    // read rather than reading what it holds away to find out its kind.
    struct stat inStat {};
    const bool exists = in && stat(in->c_str(), &inStat) == 0;
    // A missing name with a percent sign, such as `shot%03d.png`, is not refused here: it may be a
    // pattern and not one file, so it goes on as a clip.
    if (in && !exists && in->find('%') == std::string::npos)
        throw ToolError(*in + ": cannot read it (" + std::strerror(errno) + ")");
    // An existing regular file is a clip unless IsPictureFile accepts it; a FIFO is one without
    // being opened here; a missing name that got this far is one too. Without an input this is
    // false.
    const bool isClip = in && (exists ? !S_ISREG(inStat.st_mode) || !IsPictureFile(*in) : true);
    if (hasClipOptions && !isClip)
        throw UsageError("render: --keyframes, --codec, --crf, --preset, --start, --duration, --frames, --threads, "
                         "--map-cache, --no-autorotate, --no-audio and --audio-codec are for clips, and " +
                         (in ? *in + " is a picture" : std::string("the built-in picture is none")));
    if (in)
        RefuseToOverwrite(out, *in, isClip ? "input clip" : "input picture");
    if (hasKeyframes)
        RefuseToOverwrite(out, keyframesPath, "keyframe file");
    if (hasParamFile)
        RefuseToOverwrite(out, paramPath, "parameter file");

    // Called only for the exception it may throw; the format it returns is dropped. A clip's
    // output name is not tested here.
    if (!isClip)
        OutputFormat(out);  // a name it cannot honour is refused before any work

    const std::string pluginPath = ResolvePlugin(args[0]);
    RefuseToOverwrite(out, pluginPath, "plug-in");
    if (!in && !builtIn)
        RefuseToReplaceWithoutInput("render", out);

    LoadedPlugin plugin(pluginPath);
    const std::optional<std::vector<unsigned char>> params =
        ResolveParams(plugin, hasParams ? std::optional<std::string>(paramText) : std::nullopt,
                      hasSet ? std::optional<std::string>(setText) : std::nullopt,
                      hasParamFile ? std::optional<std::string>(paramPath) : std::nullopt);

    if (isClip) {
        clip.in = *in;
        clip.out = out;
        clip.params = params;
        // The same files and labels as in the overwrite checks above, passed on with the request.
        clip.keep = {{*in, "input clip"}, {pluginPath, "plug-in"}};
        if (hasKeyframes)
            clip.keep.emplace_back(keyframesPath, "keyframe file");
        if (hasParamFile)
            clip.keep.emplace_back(paramPath, "parameter file");
        if (hasKeyframes) {
            // The byte count comes from the loaded plug-in, so the track cannot be read any
            // earlier. FindEffect may find nothing, and the null pointer is then passed on as it
            // is.
            clip.keyframes = KeyframeTrack::Read(keyframesPath, ParamByteCount(plugin), FindEffect(plugin.name()));
            // The bytes the keyframes do not name stay at the values given with them.
            if (params)
                clip.keyframes->SetConstantBytes(*params);
        }
        // Returns no status: a failure arrives as an exception, which Run turns into a message, so
        // coming back at all means success.
        RenderClip(plugin, clip);
        return 0;
    }

    // The clock starts after the plug-in is loaded, so the time reported covers reading, rendering
    // and writing.
    const auto started = std::chrono::steady_clock::now();
    const Picture picture = InputPicture(in, hasSize ? std::optional<std::string>(sizeText) : std::nullopt, quiet);
    ClipEffect effect(plugin, ClipRequest{}.mapCacheBytes);
    const Picture result = RenderThrough(effect, picture, params, in ? *in : std::string("the built-in picture"));
    // Reached only with a finished result, so a render that throws leaves an existing output file
    // untouched.
    WritePicture(out, result);
    if (!quiet)
        ReportWritten(out, result, started);
    return 0;
}
