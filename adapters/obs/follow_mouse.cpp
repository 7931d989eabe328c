/*
 * Reads the pointer from X11 and turns it into lens position bytes. Poll stores the pointer and
 * the root window's size under the mutex; Centre scales that snapshot to a source, and NearestByX
 * and NearestByY search for the bytes that put the lens there. Before the first Poll, or after a
 * failed one, Centre returns false and leaves x and y untouched.
 */
#include "adapters/obs/follow_mouse.h"

#include <cstdlib>

#include "engine/lensparams.h"

#if defined(KESTIL_OBS_X11)
#include <X11/Xlib.h>
#endif

namespace {
template <class Centre>
uint8_t Nearest(int32_t target, Centre centre)
{
    unsigned best = 0;
    int64_t bestDistance = INT64_MAX;
    for (unsigned b = 0; b < 256; ++b) {
        const int64_t d = std::llabs(int64_t{centre(b)} - target);
        // Strictly less, so the lowest byte wins a tie.
        if (d < bestDistance) {
            bestDistance = d;
            best = b;
        }
    }
    return static_cast<uint8_t>(best);
}
}  // namespace

uint8_t NearestByX(int32_t width, int32_t x)
{
    return Nearest(x, [&](unsigned b) { return LensCentreColumn(width, b); });
}

uint8_t NearestByY(int32_t height, int32_t y)
{
    // Frame rows count from the bottom.
    return Nearest(height - 1 - y, [&](unsigned b) { return LensCentreRow(height, b); });
}

#if defined(KESTIL_OBS_X11)
MouseFollower::MouseFollower() = default;
MouseFollower::~MouseFollower()
{
    if (display_)
        XCloseDisplay(static_cast<Display *>(display_));
}

bool MouseFollower::Available()
{
    // Tried once per process; a display that appears later does not change the answer.
    static const bool available = [] {
        Display *d = XOpenDisplay(nullptr);
        if (d)
            XCloseDisplay(d);
        return d != nullptr;
    }();
    return available;
}

void MouseFollower::Poll()
{
    if (!display_)
        display_ = XOpenDisplay(nullptr);
    Display *d = static_cast<Display *>(display_);
    Window rootReturn, child;
    int rx, ry, wx, wy;
    unsigned mask;
    const bool known = d && XQueryPointer(d, DefaultRootWindow(d), &rootReturn, &child, &rx, &ry, &wx, &wy, &mask);
    // Locked only after the pointer query, so a slow X server does not hold up Centre.
    std::lock_guard<std::mutex> lock(mutex_);
    // Centre divides by these sizes, so a zero must count as unknown.
    known_ = known && DisplayWidth(d, DefaultScreen(d)) > 0 && DisplayHeight(d, DefaultScreen(d)) > 0;
    if (known_) {
        x_ = rx;
        y_ = ry;
        rootWidth_ = DisplayWidth(d, DefaultScreen(d));
        rootHeight_ = DisplayHeight(d, DefaultScreen(d));
    }
}
#else
MouseFollower::MouseFollower() = default;
MouseFollower::~MouseFollower() = default;
bool MouseFollower::Available()
{
    return false;
}
void MouseFollower::Poll() {}
#endif

bool MouseFollower::Centre(obs_source_t *, uint32_t width, uint32_t height, int32_t &x, int32_t &y) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!known_)
        return false;
    // The product is 64-bit so that it cannot overflow; pointer 960 on a root 1920 wide becomes
    // 640 on a source 1280 wide.
    x = static_cast<int32_t>(int64_t{x_} * width / rootWidth_);
    y = static_cast<int32_t>(int64_t{y_} * height / rootHeight_);
    return true;
}
