// How far a clip has got. On a terminal: one line on stderr, redrawn a few times a second,
// with frames done of the total (or time done of the duration when the frame count is not
// known), frames a second and the time left, left in place at the end above the summary line.
// Elsewhere: nothing while it runs and the summary line at the end ("kestil: OUT: 1 frame in
// 0.1 s"). Quiet: nothing at all.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class Progress {
public:
    // `totalFrames` 0 when not known; `totalSeconds` 0 when not known either.
    Progress(bool quiet, int64_t totalFrames, double totalSeconds);

    // After each frame written: frames done, and the time of the clip reached, in seconds.
    void Update(int64_t frames, double seconds);
    // The end: the last redraw and its line ended, then the summary.
    void Finish(const std::string &out);
    // Ends a progress line that is showing, before a message is printed.
    void Abandon();

    // The progress line for these figures (the terminal's line without its redraw codes).
    static std::string Line(int64_t frames, double seconds, int64_t totalFrames, double totalSeconds, double elapsed);

private:
    double Elapsed() const;

    bool live_, quiet_;
    int64_t totalFrames_;
    double totalSeconds_;
    int64_t frames_ = 0;
    double seconds_ = 0;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, lastDraw_;
};
