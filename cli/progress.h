// The progress bar of an extraction or test run, on standard error when it is a terminal:
// percent, bytes done of the selection's bytes, the rate, the time left, members begun of
// members selected, and the member's name, cut in the middle to the terminal's width in
// columns. It is redrawn at most ten times a second however fast the members go by (an event
// costs a clock read), within a long member as its bytes come, and at once after a resume.
// Every line is padded to the same width, so a shorter one covers a longer one, and never
// reaches the last column, so it never wraps; clear() blanks it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "pz.h"

namespace cli {

class ProgressBar {
public:
    using Clock = std::chrono::steady_clock;

    // The selection's size, as counted before the run.
    void start(uint64_t members, uint64_t bytes);
    // The archive whose source's fetched bytes (an archive read from a URL) the bar shows.
    void setSource(const pz_archive *source) { source_ = source; }
    // A member begins (`total` its size), advances to `done` bytes, ends; `name` is the
    // member's as the library gives it, read only when the bar is drawn.
    void memberBegun(const char *name, uint64_t total);
    void memberAdvanced(const char *name, uint64_t done);
    void memberEnded(const char *name);
    // Blanks the bar's line (before a question, a message, the summary). The next event may
    // draw it again.
    void clear();

    // The line for the state at `now`, `width` columns wide (with its padding).
    std::string line(Clock::time_point now, size_t width);

private:
    // Draws when the last drawing is kRedrawInterval old (or a resume asks for it);
    // `lookAtClock`: the clock is read now, not only every kEventsPerClockRead events.
    void maybeDraw(bool lookAtClock, const char *name);
    // Bytes per second over the last few seconds; 0 while too little time has passed.
    double rate(Clock::time_point now) const;

    uint64_t members_ = 0, bytes_ = 0;   // the selection
    uint64_t begun_ = 0;                 // members begun so far
    uint64_t finishedBytes_ = 0;         // the sizes of the members that ended
    uint64_t currentDone_ = 0, currentTotal_ = 0;
    std::string name_;                   // the member of the last drawing, as given
    const pz_archive *source_ = nullptr;
    bool shown_ = false;                 // a bar is on the screen
    bool drawnOnce_ = false;
    unsigned eventsUnseen_ = 0;          // member events since the clock was read
    Clock::time_point lastDraw_;
    // (time, bytes done) at recent draws, for the rate; the oldest within kRateWindow.
    std::deque<std::pair<Clock::time_point, uint64_t>> samples_;
};

}  // namespace cli
