/*
 * Draws a clip's progress on stderr and sums it up at the end. Update stores the latest figures
 * and, on a terminal, redraws one line built by Line; Finish draws that line a last time and
 * prints the summary from the same stored figures, while Abandon only ends the line. shown_ links
 * the three: it is true while a drawn line still lacks its newline, and whichever method ends the
 * line clears it.
 */
#include "host/kestil/common/echo.h"
#include "host/kestil/clips/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::string Clock(double seconds)
{
    // Rounded before it is split, so 59.6 gives 1:00 and not 0:60; 3725 gives 1:02:05.
    const long s = std::lround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

// start_ is declared before lastDraw_, so it is already set when lastDraw_ copies it.
Progress::Progress(bool quiet, int64_t totalFrames, double totalSeconds)
    : live_(!quiet && isatty(STDERR_FILENO)), quiet_(quiet), totalFrames_(totalFrames), totalSeconds_(totalSeconds),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_)
{
}

double Progress::Elapsed() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string Progress::Line(int64_t frames, double seconds, int64_t totalFrames, double totalSeconds, double elapsed)
{
    char text[160];
    const double fps = elapsed > 0 ? frames / elapsed : 0;
    // Below zero means no estimate, and the ETA is then left out.
    double left = -1;
    if (totalFrames > 0) {
        std::snprintf(text, sizeof text, "frame %lld/%lld", static_cast<long long>(frames),
                      static_cast<long long>(totalFrames));
        if (fps > 0)
            left = (totalFrames - frames) / fps;
    } else if (totalSeconds > 0) {
        std::snprintf(text, sizeof text, "%.1fs/%.1fs (frame %lld)", seconds, totalSeconds,
                      static_cast<long long>(frames));
        // 10 s spent on 4 s of a 20 s clip leaves 10 * 16 / 4 = 40 s; at 0 there is nothing to
        // divide by.
        if (seconds > 0)
            left = elapsed * (totalSeconds - seconds) / seconds;
    } else {
        std::snprintf(text, sizeof text, "frame %lld", static_cast<long long>(frames));
    }
    std::string line = text;
    std::snprintf(text, sizeof text, "  %.1f fps", fps);
    line += text;
    if (left >= 0)
        line += "  ETA " + Clock(left);
    return line;
}

void Progress::Update(int64_t frames, double seconds)
{
    // Kept even when nothing is drawn, since Finish's summary needs the frame count.
    frames_ = frames;
    seconds_ = seconds;
    if (!live_)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first draw does not wait for the 250 ms to pass.
    if (shown_ && now - lastDraw_ < std::chrono::milliseconds(250))
        return;
    lastDraw_ = now;
    shown_ = true;
    std::fprintf(stderr, "\r%s\x1b[K", Line(frames_, seconds_, totalFrames_, totalSeconds_, Elapsed()).c_str());
    std::fflush(stderr);
}

void Progress::Finish(const std::string &out)
{
    if (quiet_)
        return;
    const double elapsed = Elapsed();
    // frames_ is passed as the total too, so 118 frames of an expected 120 end as 118/118.
    if (live_ && shown_) {
        // The progress line's last figures stay above the summary.
        std::fprintf(stderr, "\r%s\x1b[K\n", Line(frames_, seconds_, frames_, 0, elapsed).c_str());
        shown_ = false;
    }
    std::fprintf(stderr, "kestil: %s: %lld frame%s in %.1f s (%.1f fps)\n", EscapedText(out).c_str(),
                 static_cast<long long>(frames_), frames_ == 1 ? "" : "s", elapsed,
                 elapsed > 0 ? frames_ / elapsed : 0.0);
}

void Progress::Abandon()
{
    if (live_ && shown_) {
        std::fprintf(stderr, "\n");
        shown_ = false;
    }
}
