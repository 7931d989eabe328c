// The headless backend: no window, a surface in memory, and a script in place of a person.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/winsys/winsys_control.h"
#include "plugin/winsys/winsys_internal.h"

namespace winsys {
namespace {

ScriptFunction scriptFunction = nullptr;
void *scriptContext = nullptr;

struct Action {
    enum Kind { Drag, Click, Key, Close, Escape, Paint } kind;
    int id = 0;
    int position = 0;  // drag: the position; key: the virtual key
    int number = 0;    // the step's line in the script
    std::string text;  // and the line itself, for messages
};
std::vector<Action> scriptActions;

// The keys a script can press on a trackbar, by name.
const struct {
    const char *name;
    int key;
} kKeys[] = {{"PageUp", VK_PRIOR}, {"PageDown", VK_NEXT}, {"Home", VK_HOME}, {"End", VK_END},
             {"Up", VK_UP},         {"Down", VK_DOWN},    {"Left", VK_LEFT}, {"Right", VK_RIGHT}};

bool KeyNamed(const std::string &name, int &key)
{
    for (const auto &k : kKeys)
        if (name == k.name) {
            key = k.key;
            return true;
        }
    return false;
}
bool textScriptSet = false;
// Why the last run of the text script stopped short: a step naming a control the dialog lacks.
std::string scriptFailure;

bool ParseScript(const char *text, std::vector<Action> &actions, std::string &error)
{
    std::string all(text ? text : "");
    for (char &c : all)
        if (c == ';')
            c = '\n';
    std::istringstream lines(all);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        std::istringstream words(line);
        std::string verb;
        if (!(words >> verb))
            continue;
        Action a{};
        a.number = number;
        a.text = line;
        bool ok = true;
        if (verb == "drag") {
            a.kind = Action::Drag;
            ok = static_cast<bool>(words >> a.id >> a.position);
        } else if (verb == "click") {
            a.kind = Action::Click;
            ok = static_cast<bool>(words >> a.id);
        } else if (verb == "key") {
            a.kind = Action::Key;
            std::string name;
            ok = static_cast<bool>(words >> a.id >> name);
            if (ok && !KeyNamed(name, a.position)) {
                error = "action " + std::to_string(number) + " \"" + line + "\": key \"" + name +
                        "\" is not one of PageUp, PageDown, Home, End, Up, Down, Left, Right";
                return false;
            }
        } else if (verb == "close") {
            a.kind = Action::Close;
        } else if (verb == "escape") {
            a.kind = Action::Escape;
        } else if (verb == "paint") {
            a.kind = Action::Paint;
        } else {
            error = "action " + std::to_string(number) + " \"" + verb +
                    "\" is not one of drag ID POS, click ID, key ID NAME, close, escape, paint";
            return false;
        }
        std::string rest;
        if (!ok || (words >> rest)) {
            error = "action " + std::to_string(number) + " \"" + line + "\" has wrong arguments";
            return false;
        }
        actions.push_back(a);
    }
    return true;
}

// Whether control `id` of `dialog` is of the kind the step needs; else the reason.
bool StepFindsItsControl(HWND dialog, const Action &a, std::string &why)
{
    if (a.kind != Action::Drag && a.kind != Action::Click && a.kind != Action::Key)
        return true;
    Window *control = FromHandle(GetDlgItem(dialog, a.id));
    const bool slider = a.kind != Action::Click;
    const bool fits = control && (slider ? control->kind == Kind::Trackbar
                                                         : control->kind == Kind::PushButton ||
                                                               control->kind == Kind::RadioButton);
    if (fits)
        return true;
    why = "action " + std::to_string(a.number) + " \"" + a.text + "\": the dialog has no " +
          (slider ? "trackbar " : "button ") + std::to_string(a.id) +
          (control ? " (control " + std::to_string(a.id) + " is of another kind)" : "");
    return false;
}

void RunActions(HWND dialog, const std::vector<Action> &actions)
{
    scriptFailure.clear();
    for (const Action &a : actions) {
        if (DialogEnded(dialog))
            return;
        // A step that cannot be done ends the dialog as Cancel does: nothing is stored.
        if (!StepFindsItsControl(dialog, a, scriptFailure)) {
            PressEscape(dialog);
            return;
        }
        switch (a.kind) {
        case Action::Drag:
            DragSlider(dialog, a.id, a.position);
            break;
        case Action::Click:
            ClickButton(dialog, a.id);
            break;
        case Action::Key:
            PressKey(dialog, a.id, a.position);
            break;
        case Action::Close:
            PressCloseBox(dialog);
            break;
        case Action::Escape:
            PressEscape(dialog);
            break;
        case Action::Paint:
            // An exposure: the whole dialog invalidated and painted at once.
            RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            break;
        }
    }
}

class Scripted : public Backend {
public:
    bool BaseUnits(const WinsysDialogLayout &, int &x, int &y) override
    {
        // An 8-point dialog font at 96 dots per inch: average character width 6, height 13.
        x = 6;
        y = 13;
        return true;
    }
    bool Open(Window *) override { return true; }
    void Run(Window *dialog) override
    {
        RunScript(dialog);
        // The person walks away: the close box.
        PressCloseBox(ToHandle(dialog));
    }
    void Close(Window *) override {}
    bool Capture(Window *dialog, uint32_t *pixels) override
    {
        // One surface pixel for each client pixel (its top left one, zoomed).
        const int z = Zoom(), w = dialog->clientWidth(), h = dialog->clientHeight();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pixels[static_cast<size_t>(y) * w + x] =
                    dialog->surface[static_cast<size_t>(y) * z * w * z + static_cast<size_t>(x) * z];
        return true;
    }
};

}  // namespace

void RunScript(Window *dialog)
{
    if (!textScriptSet) {
        textScriptSet = true;
        if (const char *env = std::getenv("KESTIL_WINSYS_SCRIPT")) {
            std::string error;
            if (!ParseScript(env, scriptActions, error))
                std::fprintf(stderr, "KESTIL_WINSYS_SCRIPT: %s\n", error.c_str());
        }
    }
    if (scriptFunction)
        scriptFunction(ToHandle(dialog), scriptContext);
    else
        RunActions(ToHandle(dialog), scriptActions);
}

Backend &ScriptedBackend()
{
    static Scripted backend;
    return backend;
}

void SetScriptFunction(ScriptFunction script, void *context)
{
    scriptFunction = script;
    scriptContext = context;
}

}  // namespace winsys

int winsysSetScriptText(const char *text, char *error, int errorSize)
{
    std::vector<winsys::Action> actions;
    std::string message;
    if (!winsys::ParseScript(text, actions, message)) {
        if (error && errorSize > 0)
            std::snprintf(error, static_cast<size_t>(errorSize), "%s", message.c_str());
        return -1;
    }
    winsys::scriptActions = actions;
    winsys::textScriptSet = true;
    winsys::scriptFunction = nullptr;
    return 0;
}

int winsysScriptFailure(char *why, int size)
{
    if (winsys::scriptFailure.empty())
        return 0;
    if (why && size > 0)
        std::snprintf(why, static_cast<size_t>(size), "%s", winsys::scriptFailure.c_str());
    return 1;
}
