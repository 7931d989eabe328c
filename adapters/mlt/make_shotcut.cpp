// Writes Shotcut's panels for the native filters from the effects' tables: one folder
// kestil_NAME per effect with meta.qml (the entry in Shotcut's filter list and its keyframe
// tracks), ui.qml (a slider per byte with keyframes, presets, the method list for emboss) and,
// for the lenses, vui.qml (the lens's rectangle on the monitor, bound to `rect`). Run by the
// build; the files are installed into Shotcut's share/shotcut/qml/filters.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/mlt/mlt_names.h"
#include "engine/effects.h"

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
        << "    property var defaults: " << List(defaults) << "\n\n"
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
        << "    height: " << 60 + 34 * static_cast<int>(sliders.size() + (method.empty() ? 0 : 1)) << "\n"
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
        << "        }\n\n"
        << "        Item {\n"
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
// the lens; the handles then show the whole frame.
void WriteVui(std::ostream &out, const EffectTable &e)
{
    (void)e;
    const std::string rect = Str(kMltRectProperty);
    out << "// Made from the effect's table by kestil_mlt_shotcut: do not edit.\n"
        << "import QtQuick 2.12\n"
        << "import Shotcut.Controls 1.0 as Shotcut\n\n"
        << "Shotcut.VuiBase {\n"
        << "    property real zoom: video.zoom > 0 ? video.zoom : 1\n"
        << "    property bool blockUpdate: false\n\n"
        << "    function getPosition() {\n"
        << "        return Math.max(producer.position - (filter.in - producer.in), 0);\n"
        << "    }\n\n"
        << "    function lensRect() {\n"
        << "        if (filter.get(" << rect << ") === '')\n"
        << "            return Qt.rect(0, 0, profile.width, profile.height);\n"
        << "        return filter.getRect(" << rect << ", getPosition());\n"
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
        << "        application.showStatusMessage(qsTr('Drag the round handle to move the lens, a corner to size it'));\n"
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

bool Write(const std::filesystem::path &path, void (*writer)(std::ostream &, const EffectTable &), const EffectTable &e)
{
    std::ofstream out(path);
    writer(out, e);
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
        if (!Write(folder / "meta.qml", WriteMeta, *e) || !Write(folder / "ui.qml", WriteUi, *e))
            return 1;
        if (IsLens(*e) && !Write(folder / "vui.qml", WriteVui, *e))
            return 1;
    }
    return 0;
}
