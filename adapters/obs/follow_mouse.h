// "Follow the mouse": the lens centre on the pointer, for a screen capture on X11. The pointer
// is read from the X server (a connection of the follower's own) on each video tick; its
// position on the root window is taken as the position on the source, scaled by the source's
// size over the root window's (a capture of the whole screen is then exact). Where there is no
// X11 (another platform, a build without it, no display) Available() is false and the
// property is not shown.
#pragma once

#include <cstdint>
#include <mutex>

#include <obs-module.h>

class MouseFollower {
public:
    MouseFollower();
    ~MouseFollower();
    MouseFollower(const MouseFollower &) = delete;
    MouseFollower &operator=(const MouseFollower &) = delete;

    static bool Available();
    // Reads the pointer (the video tick calls this).
    void Poll();
    // The pointer over a source of width × height, in the picture's top-down pixels; false
    // when it is not known.
    bool Centre(obs_source_t *source, uint32_t width, uint32_t height, int32_t &x, int32_t &y) const;

private:
    void *display_ = nullptr;  // Poll's alone
    mutable std::mutex mutex_;  // the pointer, polled on one thread and read on another
    int32_t x_ = 0, y_ = 0, rootWidth_ = 0, rootHeight_ = 0;
    bool known_ = false;
};

// The "By X" and "By Y" bytes whose centre comes nearest a top-down pixel of the picture.
uint8_t NearestByX(int32_t width, int32_t x);
uint8_t NearestByY(int32_t height, int32_t y);
