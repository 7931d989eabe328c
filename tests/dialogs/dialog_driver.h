// Running a plug-in's settings dialog in the test process on the scripted backend: the test
// acts as the person in front of it and reads back what the dialog shows and stores.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "tests/dialogs/preview_check.h"
#include "tests/support/testframe.h"
#include "tests/support/winsys_probes/winsys_probes.h"

using DialogScript = std::function<void(HWND)>;

// Opens setup on `plugin` over `record` with the backend already selected, and runs `script`
// once the dialog is up.
inline int32_t RunSetupOn(const Plugin &plugin, HostRecord **record, const DialogScript &script,
                          int32_t selector = SelectorSetup)
{
    struct Trampoline {
        static void Run(HWND dialog, void *context) { (*static_cast<const DialogScript *>(context))(dialog); }
    };
    winsysSetScript(&Trampoline::Run, const_cast<DialogScript *>(&script));
    const int32_t result = plugin(selector, record);
    winsysSetScript(nullptr, nullptr);
    return result;
}

// The same on the scripted backend.
inline int32_t RunSetup(const Plugin &plugin, HostRecord **record, const DialogScript &script,
                        int32_t selector = SelectorSetup)
{
    winsysSelectBackend(WinsysScripted);
    return RunSetupOn(plugin, record, script, selector);
}

inline int SliderPos(HWND dialog, int id)
{
    return static_cast<int>(SendMessageA(GetDlgItem(dialog, id), TBM_GETPOS, 0, 0));
}

inline std::vector<unsigned char> BlockBytes(const TestRecord &t, int count)
{
    const unsigned char *b = *t.rec.paramHandle;
    return std::vector<unsigned char>(b, b + count);
}

// The client pixels of a dialog as shown.
inline std::vector<uint32_t> Capture(HWND dialog)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(winsysClientWidth(dialog)) * winsysClientHeight(dialog));
    winsysCapture(dialog, pixels.data());
    return pixels;
}

// The box of a captured client area shows `frame` stretched over it (preview_check.h).
inline ::testing::AssertionResult BoxShowsFrame(const std::vector<uint32_t> &client, int clientWidth, const RECT &box,
                                                const std::vector<uint32_t> &frame, int width, int height)
{
    const std::string wrong = PreviewMismatch(client, clientWidth, box.left, box.top, box.right, box.bottom, frame,
                                              width, height);
    if (!wrong.empty())
        return ::testing::AssertionFailure() << wrong;
    return ::testing::AssertionSuccess();
}
