// Whether a preview box shows a frame, for the Linux tests and the Windows test host alike.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Checks that the box (left, top, right, bottom) of a captured client area (clientWidth wide,
// 0x00RRGGBB, top row first) holds `frame` (width × height, first row in memory shown at the
// bottom) stretched over the whole box: each box pixel is the frame pixel under it or one of
// its neighbours, and the box's corners show the frame's corners. Only the part of the box
// inside the client area counts (a group box may reach past the dialog's edge), less the client
// pixels for which `covered` says that another control draws over the preview (a group box's
// own frame). Returns what is wrong, or an empty string.
inline std::string PreviewMismatch(const std::vector<uint32_t> &client, int clientWidth, int left, int top, int right,
                                   int bottom, const std::vector<uint32_t> &frame, int width, int height,
                                   const std::function<bool(int, int)> &covered = nullptr)
{
    const int clientHeight = static_cast<int>(client.size()) / clientWidth;
    const int bw = right - left, bh = bottom - top;
    const int visibleW = std::min(bw, clientWidth - left), visibleH = std::min(bh, clientHeight - top);
    if (bw <= 0 || bh <= 0 || left < 0 || top < 0 || visibleW < bw - 2 || visibleH < bh - 2)
        return "the box lies outside the client area";
    auto at = [&](int x, int y) { return frame[static_cast<size_t>(y) * width + x] & 0xFFFFFFu; };
    auto shows = [&](int bx, int by, int fx, int fy) {
        if (covered && covered(left + bx, top + by))
            return true;
        const uint32_t shown = client[static_cast<size_t>(top + by) * clientWidth + left + bx] & 0xFFFFFFu;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = fx + dx, y = fy + dy;
                if (x >= 0 && y >= 0 && x < width && y < height && at(x, y) == shown)
                    return true;
            }
        return false;
    };
    auto fx = [&](int bx) { return static_cast<int>(static_cast<long long>(bx) * width / bw); };
    auto fy = [&](int by) { return height - 1 - static_cast<int>(static_cast<long long>(by) * height / bh); };
    int wrong = 0, firstX = -1, firstY = -1;
    for (int by = 0; by < visibleH; ++by)
        for (int bx = 0; bx < visibleW; ++bx)
            if (!shows(bx, by, fx(bx), fy(by)) && wrong++ == 0) {
                firstX = bx;
                firstY = by;
            }
    // The corners that no other control covers: the frame's first row in memory at the
    // bottom, its last at the top.
    auto corner = [&](int bx, int by, int x, int y) {
        return (covered && covered(left + bx, top + by)) || shows(bx, by, x, y);
    };
    const int x1 = visibleW - 1, y1 = visibleH - 1;
    if (!corner(0, y1, 0, 0) || !corner(x1, y1, width - 1, 0) || !corner(0, 0, 0, height - 1) ||
        !corner(x1, 0, width - 1, height - 1))
        return "the box's corners are not the frame's corners, bottom row of memory at the bottom";
    if (wrong)
        return std::to_string(wrong) + " box pixels are not the frame's, the first at " + std::to_string(firstX) +
               ", " + std::to_string(firstY) + " of the box";
    return "";
}
