// kestil demo OUT.png [--builtin] [--quiet]: the built-in picture through every plug-in found, at its defaults,
// on one labelled contact sheet.
#include <algorithm>
#include <map>
#include <memory>

#include "host/kestil/cli/commands.h"
#include "host/kestil/plugins/pluginrun.h"
#include "host/kestil/pictures/label.h"
#include "host/kestil/pictures/formats.h"
#include "host/kestil/common/toolerror.h"

namespace {

constexpr int32_t kTileWidth = 320;
constexpr int32_t kTileHeight = 240;
constexpr int32_t kMargin = 8;
constexpr int32_t kLabelBand = 26;
constexpr int kLabelScale = 2;
constexpr int32_t kColumns = 3;
constexpr uint32_t kBackground = 0xFF202020u;
constexpr uint32_t kLabelColour = 0xFFF0F0F0u;

// Every plug-in file in the plug-in folders, by NAME; a NAME found in two folders (or twice
// in one, with its extension in two cases) is taken from the first.
std::vector<std::string> FindPlugins()
{
    // The map sorts the tiles by name, and emplace leaves an existing entry alone, which is what
    // makes the first folder win.
    std::map<std::string, std::string> byName;
    for (const std::string &folder : PluginFolders()) {
        for (const std::string &path : SearchPathFilesIn(folder)) {
            // Skips the folder and its slash, so the paths must be the folder as given plus "/"
            // and the file name. The next step cuts the four characters of the extension.
            const std::string file = path.substr(folder.size() + 1);
            byName.emplace(file.substr(0, file.size() - 4), path);
        }
    }
    std::vector<std::string> paths;
    for (const auto &[name, path] : byName)
        paths.push_back(path);
    return paths;
}

// Copies row by row without clipping, so the tile must lie wholly inside the sheet.
void Blit(Picture &sheet, const Picture &tile, int32_t left, int32_t top)
{
    for (int32_t y = 0; y < tile.height; ++y)
        std::copy_n(&tile.pixels[static_cast<size_t>(y) * tile.width], tile.width,
                    &sheet.pixels[static_cast<size_t>(top + y) * sheet.width + left]);
}

}  // namespace

int DemoCommand(const Args &given)
{
    Args args = given;
    const bool builtIn = TakeFlag(args, "--builtin");
    const bool quiet = TakeFlag(args, "--quiet");
    for (const std::string &a : args)
        if (a.size() > 1 && a[0] == '-')
            throw UsageError("demo: unknown option " + a);
    if (args.size() != 1)
        throw UsageError("demo takes OUT.png");
    // Started before the search, so the time reported includes loading, rendering and writing.
    const auto started = std::chrono::steady_clock::now();
    // The result is not needed here. The call comes early so that a name it refuses stops the
    // command before any plug-in runs.
    OutputFormat(args[0]);
    const std::vector<std::string> paths = FindPlugins();
    if (paths.empty())
        throw ToolError("demo: no plug-ins found beside kestil or in KESTIL_PLUGIN_PATH");

    const Picture original = BuiltInPicture(kTileWidth, kTileHeight);
    std::vector<std::pair<std::string, Picture>> tiles{{"Built-in picture", original}};
    // Every refusal about the output comes before the loop that renders, so no work is spent on a
    // sheet that may not be written.
    for (const std::string &path : paths)
        RefuseToOverwrite(args[0], path, "plug-in");
    if (!builtIn)
        RefuseToReplaceWithoutInput("demo", args[0]);
    for (const std::string &path : paths) {
        LoadedPlugin plugin(path);
        tiles.emplace_back(PluginLabel(plugin), RenderPicture(plugin, original, std::nullopt));
    }

    // The original is a tile too, so there are at least two and the division below is never by
    // zero. Seven tiles make 3 columns and (7 + 2) / 3 = 3 rows.
    const int32_t columns = std::min<int32_t>(kColumns, static_cast<int32_t>(tiles.size()));
    const int32_t rows = (static_cast<int32_t>(tiles.size()) + columns - 1) / columns;
    Picture sheet;
    // Each column brings its own right margin and the leading one is added once: 3 columns give 8
    // + 3 × 328 = 992 pixels. Each row likewise adds 240 + 26 + 8 = 274, so 3 rows give 830.
    sheet.width = kMargin + columns * (kTileWidth + kMargin);
    sheet.height = kMargin + rows * (kTileHeight + kLabelBand + kMargin);
    sheet.pixels.assign(static_cast<size_t>(sheet.width) * sheet.height, kBackground);
    for (size_t i = 0; i < tiles.size(); ++i) {
        // Tiles fill a row from the left before the next one starts. Tile 4 of three columns is in
        // column 1 and row 1, at left 336 and top 282.
        const int32_t left = kMargin + static_cast<int32_t>(i % columns) * (kTileWidth + kMargin);
        const int32_t top = kMargin + static_cast<int32_t>(i / columns) * (kTileHeight + kLabelBand + kMargin);
        Blit(sheet, tiles[i].second, left, top);
        const std::string &label = tiles[i].first;
        // Centres the label under its tile: one 200 pixels wide starts 60 in. A label wider than
        // the tile starts left of it.
        DrawLabel(sheet, left + (kTileWidth - LabelWidth(label, kLabelScale)) / 2, top + kTileHeight + 6, label,
                  kLabelScale, kLabelColour);
    }
    WritePicture(args[0], sheet);
    if (!quiet)
        ReportWritten(args[0], sheet, started);
    return 0;
}
