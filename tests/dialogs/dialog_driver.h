// Running a plug-in's settings dialog in the test process on the scripted backend: the test
// acts as the person in front of it and reads back what the dialog shows and stores.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "testframe.h"
#include "winsys_control.h"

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

// Checks that `box` of the captured client area holds `frame` (width × height, first row in
// memory shown at the bottom) stretched over the whole box: each box pixel is the frame pixel
// under it or one of its neighbours. Only the part of the box inside the client area counts
// (a group box may reach past the dialog's edge); its corners must show the frame's corners.
inline ::testing::AssertionResult BoxShowsFrame(const std::vector<uint32_t> &client, int clientWidth, const RECT &box,
                                                const std::vector<uint32_t> &frame, int width, int height)
{
    const int clientHeight = static_cast<int>(client.size()) / clientWidth;
    const int bw = box.right - box.left, bh = box.bottom - box.top;
    const int visibleW = std::min(bw, clientWidth - box.left), visibleH = std::min(bh, clientHeight - box.top);
    auto at = [&](int x, int y) { return frame[static_cast<size_t>(y) * width + x] & 0xFFFFFFu; };
    auto shows = [&](int bx, int by, int fx, int fy) {
        const uint32_t shown = client[static_cast<size_t>(box.top + by) * clientWidth + box.left + bx] & 0xFFFFFFu;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = fx + dx, y = fy + dy;
                if (x >= 0 && y >= 0 && x < width && y < height && at(x, y) == shown)
                    return true;
            }
        return false;
    };
    if (visibleW < bw - 2 || visibleH < bh - 2)
        return ::testing::AssertionFailure() << "the box lies outside the client area";
    int wrong = 0, firstX = -1, firstY = -1;
    for (int by = 0; by < visibleH; ++by)
        for (int bx = 0; bx < visibleW; ++bx) {
            const int fx = static_cast<int>(static_cast<long long>(bx) * width / bw);
            const int fy = height - 1 - static_cast<int>(static_cast<long long>(by) * height / bh);
            if (!shows(bx, by, fx, fy) && wrong++ == 0) {
                firstX = bx;
                firstY = by;
            }
        }
    if (!shows(0, visibleH - 1, 0, 0) || !shows(visibleW - 1, visibleH - 1, width - 1, 0) ||
        !shows(0, 0, 0, height - 1) || !shows(visibleW - 1, 0, width - 1, height - 1))
        return ::testing::AssertionFailure() << "the box's corners are not the frame's corners, bottom row of memory at "
                                                "the bottom";
    if (wrong)
        return ::testing::AssertionFailure() << wrong << " box pixels are not the frame's, the first at " << firstX
                                             << ", " << firstY << " of the box";
    return ::testing::AssertionSuccess();
}
