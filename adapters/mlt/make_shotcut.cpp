// Writes Shotcut's panels for the native filters from the effects' tables: one folder
// kestil_NAME per effect with meta.qml (the entry in Shotcut's filter list and its keyframe
// tracks), ui.qml (a slider per byte with keyframes, presets, the method list for emboss) and,
// for the lenses, vui.qml (the lens's rectangle on the monitor, bound to `rect`). Run by the
// build; the files are installed into Shotcut's share/shotcut/qml/filters.
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/mlt/mlt_names.h"
#include "engine/effects.h"
#include "engine/lensrect.h"
#include "engine/lenssettings.h"

namespace {

bool IsLens(const EffectTable &e)
{
    return e.decodeLens != nullptr;
}

// A QML string literal in single quotes.
std::string Str(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

struct Slider {
    std::string property, label;
    int minimum, byteDefault;
};

std::vector<Slider> SlidersOf(const EffectTable &e)
{
    std::vector<Slider> out;
    for (int i = 0; i < e.bytesUsed; ++i) {
        if (i == e.methodByte)
            continue;
        const ParamInfo &p = e.params[static_cast<size_t>(i)];
        out.push_back({MltPropertyName(p), p.label, p.minimum, int{p.effectDefault}});
    }
    return out;
}

std::string List(const std::vector<std::string> &items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + items[i];
    return out + "]";
}

// Where a lens's bytes put it, as the monitor's rectangle shows it while `rect` is unset: the
// centre's column width × By X / 255 and row height × (255 − By Y) / 255 from the frame's
// bottom, rounded (the filter hands MLT's top-down frame to the lens bottom-up, so its picture
// row from the top is height − 1 − that), and the radius width × Size / divisor, rounded. The
// divisor is read off the lens's own decoding, and the whole rule is checked against it for
// every byte at several frame sizes before a panel is written.
constexpr int kLensByXByte = 0, kLensByYByte = 1;

struct BytePlacement {
    int64_t radiusDivisor = 0;  // R = width × Size / radiusDivisor, rounded
};

// x / d rounded, a half up, for x ≥ 0 and d > 0, as the panel computes it.
int64_t RoundedQuotient(int64_t x, int64_t d)
{
    return (2 * x + d) / (2 * d);
}

bool PlacementOf(const EffectTable &e, BytePlacement &placement)
{
    const auto labelled = [&](int byte, const char *label) {
        return std::string(e.params[static_cast<size_t>(byte)].label) == label;
    };
    if (!labelled(kLensByXByte, "By X") || !labelled(kLensByYByte, "By Y") || !labelled(kLensSizeByte, "Size")) {
        std::fprintf(stderr, "%s: the lens's first bytes are not By X, By Y, Size\n", e.name);
        return false;
    }
    std::array<uint8_t, kMaxParamBytes> bytes = e.effectDefaults;
    // At a width of 255 × 127 every divisor of 255 or 127 divides exactly.
    constexpr int32_t probe = 255 * 127;
    bytes[kLensSizeByte] = 255;
    const int32_t most = e.decodeLens(bytes.data(), probe, probe).R;
    if (most <= 0 || int64_t{probe} * 255 % most != 0) {
        std::fprintf(stderr, "%s: Size 255 gives R %d at width %d, no divisor of the width\n", e.name, most, probe);
        return false;
    }
    placement.radiusDivisor = int64_t{probe} * 255 / most;
    const int32_t sizes[][2] = {{1, 1},     {2, 3},      {7, 5},       {320, 240},  {319, 239},
                                {720, 576}, {1280, 720}, {1920, 1080}, {3840, 2160}};
    for (const auto &size : sizes) {
        const int32_t w = size[0], h = size[1];
        for (int b = 0; b < 256; ++b) {
            bytes = e.effectDefaults;
            bytes[kLensByXByte] = bytes[kLensByYByte] = bytes[kLensSizeByte] = static_cast<uint8_t>(b);
            const LensSettings s = e.decodeLens(bytes.data(), w, h);
            if (s.cx != RoundedQuotient(int64_t{w} * b, 255) || s.cy != RoundedQuotient(int64_t{h} * (255 - b), 255) ||
                s.R != RoundedQuotient(int64_t{w} * b, placement.radiusDivisor)) {
                std::fprintf(stderr, "%s: at %dx%d the bytes %d place the lens at %d, %d, R %d, not by the panel's rule\n",
                             e.name, w, h, b, s.cx, s.cy, s.R);
                return false;
            }
        }
    }
    return true;
}

void WriteMeta(std::ostream &out, const EffectTable &e)
{
    const std::vector<Slider> sliders = SlidersOf(e);
    std::vector<std::string> simple;
    for (const Slider &s : sliders)
        simple.push_back(Str(s.property));
    if (IsLens(e))
        simple.push_back(Str(kMltRectProperty));
    out << "// Made from the effect's table by kestil_mlt_shotcut: do not edit.\n"
        << "import QtQuick 2.0\n"
        << "import org.shotcut.qml 1.0\n\n"
        << "Metadata {\n"
        << "    type: Metadata.Filter\n"
        << "    objectName: " << Str(std::string("kestil_") + e.name) << "\n"
        << "    name: " << Str(e.displayName) << "\n"
        << "    keywords: " << Str(std::string("kestil lens ") + e.name + " " + e.summary) << "\n"
        << "    mlt_service: " << Str(MltServiceName(e)) << "\n"
        << "    qml: 'ui.qml'\n";
    if (IsLens(e))
        out << "    vui: 'vui.qml'\n";
    out << "\n    keyframes {\n"
        << "        allowAnimateIn: true\n"
        << "        allowAnimateOut: true\n"
        << "        simpleProperties: " << List(simple) << "\n"
        << "        parameters: [\n";
    for (size_t i = 0; i < sliders.size(); ++i) {
        const Slider &s = sliders[i];
        out << "            Parameter {\n"
            << "                name: " << Str(s.label) << "\n"
            << "                property: " << Str(s.property) << "\n"
            << "                isCurve: true\n"
            << "                minimum: " << s.minimum << "\n"
            << "                maximum: 255\n"
            << "            }" << (i + 1 < sliders.size() || IsLens(e) ? "," : "") << "\n";
    }
    if (IsLens(e))
        out << "            Parameter {\n"
            << "                name: 'Position / Size'\n"
            << "                property: " << Str(kMltRectProperty) << "\n"
            << "                isRectangle: true\n"
            << "            }\n";
    out << "        ]\n    }\n}\n";
}

void WriteUi(std::ostream &out, const EffectTable &e)
{
    const std::vector<Slider> sliders = SlidersOf(e);
    std::vector<std::string> names, defaults, presetNames;
    for (const Slider &s : sliders) {
        names.push_back(Str(s.property));
        defaults.push_back(std::to_string(s.byteDefault));
    }
    presetNames = names;
    std::string method;
    if (e.methodByte >= 0) {
        method = MltPropertyName(e.params[static_cast<size_t>(e.methodByte)]);
        presetNames.push_back(Str(method));
    }
    if (IsLens(e))
        presetNames.push_back(Str(kMltRectProperty));

    out << "// Made from the effect's table by kestil_mlt_shotcut: do not edit.\n"
        << "// " << e.displayName << ": " << e.summary << "\n"
        << "import QtQuick 2.12\n"
        << "import QtQuick.Controls 2.12\n"
        << "import QtQuick.Layouts 1.12\n"
        << "import Shotcut.Controls 1.0 as Shotcut\n\n"
        << "Shotcut.KeyframableFilter {\n"
        << "    id: panel\n\n"
        << "    // The bytes, each a property in the dialog's units (0 to 255), and their defaults.\n"
        << "    property var defaults: " << List(defaults) << "\n";
    if (IsLens(e))
        out << "    // Whether the monitor's rectangle places the lens (`rect` is set), not By X, By Y and Size.\n"
            << "    property bool placedOnMonitor: false\n";
    out << "\n"
        << "    function sliderAt(i) {\n"
        << "        return sliders.itemAt(i).children[1];\n"
        << "    }\n\n"
        << "    function buttonAt(i) {\n"
        << "        return sliders.itemAt(i).children[3];\n"
        << "    }\n\n"
        << "    function setControls() {\n"
        << "        var position = getPosition();\n"
        << "        blockUpdate = true;\n"
        << "        for (var i = 0; i < keyframableParameters.length; i++) {\n"
        << "            var name = keyframableParameters[i];\n"
        << "            sliderAt(i).value = filter.getDouble(name, position);\n"
        << "            buttonAt(i).checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(name) > 0;\n"
        << "            sliderAt(i).enabled = isSimpleKeyframesActive();\n"
        << "        }\n";
    if (!method.empty())
        out << "        methodList.currentIndex = Math.max(0, methodList.find(filter.get(" << Str(method) << ")));\n";
    if (IsLens(e))
        out << "        placedOnMonitor = filter.get(" << Str(kMltRectProperty) << ") !== '';\n";
    out << "        blockUpdate = false;\n"
        << "    }\n\n"
        << "    function updateSimpleKeyframes() {\n"
        << "        for (var i = 0; i < keyframableParameters.length; i++)\n"
        << "            updateFilter(keyframableParameters[i], sliderAt(i).value, buttonAt(i), null);\n"
        << "    }\n\n"
        << "    keyframableParameters: " << List(names) << "\n"
        << "    startValues: " << List(defaults) << "\n"
        << "    middleValues: " << List(defaults) << "\n"
        << "    endValues: " << List(defaults) << "\n"
        << "    width: 400\n"
        << "    height: " << 60 + 34 * static_cast<int>(sliders.size() + (method.empty() ? 0 : 1) + (IsLens(e) ? 1 : 0))
        << "\n"
        << "    Component.onCompleted: {\n"
        << "        if (filter.isNew) {\n"
        << "            for (var i = 0; i < keyframableParameters.length; i++)\n"
        << "                filter.set(keyframableParameters[i], defaults[i]);\n";
    if (!method.empty())
        out << "            filter.set(" << Str(method) << ", " << Str(e.methods[0].name) << ");\n";
    out << "            filter.savePreset(preset.parameters);\n"
        << "        }\n"
        << "        setControls();\n"
        << "    }\n\n"
        << "    GridLayout {\n"
        << "        anchors.fill: parent\n"
        << "        anchors.margins: 8\n"
        << "        columns: 1\n\n"
        << "        RowLayout {\n"
        << "            Label {\n"
        << "                text: qsTr('Preset')\n"
        << "                Layout.minimumWidth: 90\n"
        << "            }\n\n"
        << "            Shotcut.Preset {\n"
        << "                id: preset\n\n"
        << "                parameters: " << List(presetNames) << "\n"
        << "                Layout.fillWidth: true\n"
        << "                onBeforePresetLoaded: resetSimpleKeyframes()\n"
        << "                onPresetSelected: {\n"
        << "                    setControls();\n"
        << "                    initializeSimpleKeyframes();\n"
        << "                }\n"
        << "            }\n"
        << "        }\n\n";
    if (!method.empty()) {
        out << "        RowLayout {\n"
            << "            Label {\n"
            << "                text: " << Str(e.params[static_cast<size_t>(e.methodByte)].label) << "\n"
            << "                Layout.minimumWidth: 90\n"
            << "            }\n\n"
            << "            Shotcut.ComboBox {\n"
            << "                id: methodList\n\n"
            << "                model: [";
        for (int m = 0; m < e.methodCount; ++m)
            out << (m ? ", " : "") << Str(e.methods[m].name);
        out << "]\n"
            << "                onActivated: filter.set(" << Str(method) << ", currentText)\n"
            << "            }\n"
            << "        }\n\n";
    }
    out << "        Repeater {\n"
        << "            id: sliders\n\n"
        << "            model: [";
    for (size_t i = 0; i < sliders.size(); ++i)
        out << (i ? ", " : "") << "{ \"label\": " << Str(sliders[i].label) << ", \"minimum\": " << sliders[i].minimum
            << " }";
    out << "]\n\n"
        << "            RowLayout {\n"
        << "                Label {\n"
        << "                    text: modelData.label\n"
        << "                    Layout.minimumWidth: 90\n"
        << "                }\n\n"
        << "                Shotcut.SliderSpinner {\n"
        << "                    minimumValue: modelData.minimum\n"
        << "                    maximumValue: 255\n"
        << "                    stepSize: 1\n"
        << "                    Layout.fillWidth: true\n"
        << "                    onValueChanged: updateFilter(keyframableParameters[index], value, buttonAt(index), getPosition())\n"
        << "                }\n\n"
        << "                Shotcut.UndoButton {\n"
        << "                    onClicked: sliderAt(index).value = defaults[index]\n"
        << "                }\n\n"
        << "                Shotcut.KeyframesButton {\n"
        << "                    onToggled: toggleKeyframes(checked, keyframableParameters[index], sliderAt(index).value)\n"
        << "                }\n"
        << "            }\n"
        << "        }\n\n";
    if (IsLens(e))
        out << "        RowLayout {\n"
            << "            visible: placedOnMonitor\n\n"
            << "            Shotcut.UndoButton {\n"
            << "                // Back to the bytes: `rect` unset, the rectangle shows where they put the lens.\n"
            << "                onClicked: filter.resetProperty(" << Str(kMltRectProperty) << ")\n"
            << "            }\n\n"
            << "            Label {\n"
            << "                text: qsTr('The rectangle on the monitor places the lens: By X, By Y and Size do not move it until it is reset')\n"
            << "                wrapMode: Text.WordWrap\n"
            << "                Layout.fillWidth: true\n"
            << "            }\n"
            << "        }\n\n";
    out << "        Item {\n"
        << "            Layout.fillHeight: true\n"
        << "        }\n"
        << "    }\n\n"
        << "    Connections {\n"
        << "        function onChanged() {\n"
        << "            setControls();\n"
        << "        }\n\n"
        << "        function onInChanged() {\n"
        << "            updateSimpleKeyframes();\n"
        << "        }\n\n"
        << "        function onOutChanged() {\n"
        << "            updateSimpleKeyframes();\n"
        << "        }\n\n"
        << "        function onAnimateInChanged() {\n"
        << "            updateSimpleKeyframes();\n"
        << "        }\n\n"
        << "        function onAnimateOutChanged() {\n"
        << "            updateSimpleKeyframes();\n"
        << "        }\n\n"
        << "        function onPropertyChanged(name) {\n"
        << "            setControls();\n"
        << "        }\n\n"
        << "        target: filter\n"
        << "    }\n\n"
        << "    Connections {\n"
        << "        function onPositionChanged() {\n"
        << "            setControls();\n"
        << "        }\n\n"
        << "        target: producer\n"
        << "    }\n"
        << "}\n";
}

// The lens's rectangle on the monitor. Until it is moved, `rect` is unset and the bytes place
// the lens: the rectangle then shows where they put it (a square of side 2R around the centre
// pixel), following the sliders, so that the first drag starts from the lens as it is seen.
void WriteVui(std::ostream &out, const EffectTable &e, const BytePlacement &placement)
{
    const std::string rect = Str(kMltRectProperty);
    const auto byteAt = [&](int byte) {
        const ParamInfo &p = e.params[static_cast<size_t>(byte)];
        return "byteAt(" + Str(MltPropertyName(p)) + ", " + std::to_string(p.effectDefault) + ", position)";
    };
    out << "// Made from the effect's table by kestil_mlt_shotcut: do not edit.\n"
        << "import QtQuick 2.12\n"
        << "import Shotcut.Controls 1.0 as Shotcut\n\n"
        << "Shotcut.VuiBase {\n"
        << "    property real zoom: video.zoom > 0 ? video.zoom : 1\n"
        << "    property bool blockUpdate: false\n\n"
        << "    function getPosition() {\n"
        << "        return Math.max(producer.position - (filter.in - producer.in), 0);\n"
        << "    }\n\n"
        << "    // A byte as the filter reads it: unset or not a number, the effect's default; held to\n"
        << "    // 0 ... 255 and rounded.\n"
        << "    function byteAt(name, fallback, position) {\n"
        << "        if (filter.get(name) === '')\n"
        << "            return fallback;\n"
        << "        var v = filter.getDouble(name, position);\n"
        << "        return isNaN(v) ? fallback : Math.round(Math.min(Math.max(v, 0), 255));\n"
        << "    }\n\n"
        << "    // x / d rounded, a half up.\n"
        << "    function rounded(x, d) {\n"
        << "        return Math.floor((2 * x + d) / (2 * d));\n"
        << "    }\n\n"
        << "    // Where the bytes put the lens on the profile's frame: centre column width * By X / 255,\n"
        << "    // row height * (255 - By Y) / 255 from the bottom (height - 1 - that from the top),\n"
        << "    // radius R = width * Size / " << placement.radiusDivisor
        << "; the square of side 2R around that pixel,\n"
        << "    // which `rect` turns back into the same centre and R.\n"
        << "    function bytesRect(position) {\n"
        << "        var w = profile.width, h = profile.height;\n"
        << "        var column = rounded(w * " << byteAt(kLensByXByte) << ", 255);\n"
        << "        var row = h - 1 - rounded(h * (255 - " << byteAt(kLensByYByte) << "), 255);\n"
        << "        var r = rounded(w * " << byteAt(kLensSizeByte) << ", " << placement.radiusDivisor << ");\n"
        << "        return Qt.rect(column - r, row - r, 2 * r, 2 * r);\n"
        << "    }\n\n"
        << "    function lensRect() {\n"
        << "        var position = getPosition();\n"
        << "        if (filter.get(" << rect << ") === '')\n"
        << "            return bytesRect(position);\n"
        << "        return filter.getRect(" << rect << ", position);\n"
        << "    }\n\n"
        << "    function showRect() {\n"
        << "        if (!blockUpdate)\n"
        << "            handles.setHandles(lensRect());\n"
        << "    }\n\n"
        << "    function storeRect() {\n"
        << "        blockUpdate = true;\n"
        << "        var r = handles.rectangle;\n"
        << "        var placed = Qt.rect(Math.round(r.x / handles.widthScale), Math.round(r.y / handles.heightScale), "
           "Math.round(r.width / handles.widthScale), Math.round(r.height / handles.heightScale));\n"
        << "        if (filter.keyframeCount(" << rect << ") > 0)\n"
        << "            filter.set(" << rect << ", placed, getPosition());\n"
        << "        else\n"
        << "            filter.set(" << rect << ", placed);\n"
        << "        blockUpdate = false;\n"
        << "    }\n\n"
        << "    Component.onCompleted: {\n"
        << "        application.showStatusMessage(qsTr('Drag the round handle to move the lens, a corner to size it; "
           "from then on the rectangle places it, not By X, By Y and Size'));\n"
        << "        showRect();\n"
        << "    }\n\n"
        << "    Flickable {\n"
        << "        anchors.fill: parent\n"
        << "        interactive: false\n"
        << "        clip: true\n"
        << "        contentWidth: video.rect.width * zoom\n"
        << "        contentHeight: video.rect.height * zoom\n"
        << "        contentX: video.offset.x\n"
        << "        contentY: video.offset.y\n\n"
        << "        Item {\n"
        << "            x: video.rect.x\n"
        << "            y: video.rect.y\n"
        << "            width: video.rect.width\n"
        << "            height: video.rect.height\n"
        << "            scale: zoom\n\n"
        << "            Shotcut.RectangleControl {\n"
        << "                id: handles\n\n"
        << "                widthScale: video.rect.width / profile.width\n"
        << "                heightScale: video.rect.height / profile.height\n"
        << "                handleSize: Math.max(Math.round(8 / zoom), 4)\n"
        << "                borderSize: Math.max(Math.round(1.33 / zoom), 1)\n"
        << "                onWidthScaleChanged: showRect()\n"
        << "                onHeightScaleChanged: showRect()\n"
        << "                onRectChanged: storeRect()\n"
        << "            }\n"
        << "        }\n"
        << "    }\n\n"
        << "    Connections {\n"
        << "        function onChanged() {\n"
        << "            showRect();\n"
        << "        }\n\n"
        << "        target: filter\n"
        << "    }\n\n"
        << "    Connections {\n"
        << "        function onPositionChanged() {\n"
        << "            showRect();\n"
        << "        }\n\n"
        << "        target: producer\n"
        << "    }\n"
        << "}\n";
}

bool Write(const std::filesystem::path &path, const std::function<void(std::ostream &)> &writer)
{
    std::ofstream out(path);
    writer(out);
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    for (const EffectTable *e : kAllEffects) {
        const std::filesystem::path folder = std::filesystem::path(argv[1]) / (std::string("kestil_") + e->name);
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        BytePlacement placement;
        if (IsLens(*e) && !PlacementOf(*e, placement))
            return 1;
        if (!Write(folder / "meta.qml", [&](std::ostream &out) { WriteMeta(out, *e); }) ||
            !Write(folder / "ui.qml", [&](std::ostream &out) { WriteUi(out, *e); }))
            return 1;
        if (IsLens(*e) && !Write(folder / "vui.qml", [&](std::ostream &out) { WriteVui(out, *e, placement); }))
            return 1;
    }
    return 0;
}
