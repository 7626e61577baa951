// The progress bar: when to draw (at most every kRedrawInterval, forced after a resume), what
// the line says, and how it is fitted to the terminal in columns rather than bytes.
#include "progress.h"

#include <cinttypes>
#include <cstdio>

#include "terminal.h"

namespace cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The rate is taken over about this much of the recent past, so that it follows a change of
// pace (small members, then a large one) within a few seconds.
constexpr auto kRateWindow = std::chrono::seconds(5);
// No rate nor time left before this much of the run has passed: a guess from the first
// moments swings wildly.
constexpr auto kRateSettle = std::chrono::milliseconds(1000);
// Member events between two looks at the clock (each member has two).
constexpr unsigned kEventsPerClockRead = 8;
// Below this many columns for the name, it is left out.
constexpr size_t kLeastNameColumns = 8;

// "512 B", "4.0 KiB", "12.3 MiB", "1.5 GiB".
std::string byteText(double bytes) {
    static const char *const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    size_t unit = 0;
    while (bytes >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        bytes /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0) std::snprintf(text, sizeof text, "%.0f B", bytes);
    else std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
    return text;
}

// "0:07", "12:34", "3:02:15"; "--:--" past 100 hours.
std::string durationText(double seconds) {
    if (!(seconds >= 0) || seconds > 360000) return "--:--";
    const uint64_t s = uint64_t(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u", s / 3600, unsigned(s / 60 % 60),
                      unsigned(s % 60));
    else
        std::snprintf(text, sizeof text, "%u:%02u", unsigned(s / 60), unsigned(s % 60));
    return text;
}

}  // namespace

void ProgressBar::start(uint64_t members, uint64_t bytes) {
    members_ = members;
    bytes_ = bytes;
    samples_.clear();
    samples_.emplace_back(Clock::now(), 0);
}

void ProgressBar::memberBegun(const char *name, uint64_t total) {
    ++begun_;
    currentDone_ = 0;
    currentTotal_ = total;
    maybeDraw(false, name);
}

void ProgressBar::memberAdvanced(const char *name, uint64_t done) {
    currentDone_ = done;
    // A member's progress comes once per 64 KiB or more decoded: worth a look at the clock
    // each time.
    maybeDraw(true, name);
}

void ProgressBar::memberEnded(const char *name) {
    finishedBytes_ += currentTotal_;
    currentDone_ = currentTotal_ = 0;
    maybeDraw(false, name);
}

void ProgressBar::clear() {
    if (!shown_) return;
    const std::string blank = "\r" + std::string(size_t(terminal::columns() - 1), ' ') + "\r";
    std::fputs(blank.c_str(), stderr);
    std::fflush(stderr);
    shown_ = false;
    terminal::setBarShown(false, 0);
}

double ProgressBar::rate(Clock::time_point now) const {
    if (samples_.empty()) return 0;
    const auto &[then, doneThen] = samples_.front();
    const double seconds = std::chrono::duration<double>(now - then).count();
    const uint64_t done = finishedBytes_ + currentDone_;
    if (seconds <= 0 || done < doneThen) return 0;
    return double(done - doneThen) / seconds;
}

std::string ProgressBar::line(Clock::time_point now, size_t width) {
    const uint64_t done = finishedBytes_ + currentDone_;
    const uint64_t total = bytes_ > done ? bytes_ : done;
    const uint64_t members = members_ > begun_ ? members_ : begun_;
    // An archive of empty members moves by members alone.
    const double fraction = total != 0 ? double(done) / double(total)
                            : members != 0 ? double(begun_) / double(members)
                                           : 1.0;
    char head[48];
    std::snprintf(head, sizeof head, "%3d%% ", int(fraction * 100.0));
    std::string text = head;
    text += byteText(double(done)) + " of " + byteText(double(total));
    uint64_t requests = 0, fetched = 0;
    pz_source_stats(source_, &requests, &fetched);
    if (requests != 0) text += ", fetched " + byteText(double(fetched));
    const bool settled = !samples_.empty() && now - samples_.front().first >= kRateSettle;
    const double perSecond = settled ? rate(now) : 0;
    if (perSecond > 0) {
        text += "  " + byteText(perSecond) + "/s  ";
        text += durationText(double(total - done) / perSecond) + " left";
    }
    text += "  " + std::to_string(begun_) + "/" + std::to_string(members) + "  ";
    const size_t used = terminal::columnsOf(text);
    if (used + kLeastNameColumns <= width)
        text += terminal::fitColumns(terminal::escape(name_), width - used);
    text = terminal::fitColumns(text, width);
    const size_t shownColumns = terminal::columnsOf(text);
    if (shownColumns < width) text.append(width - shownColumns, ' ');
    return text;
}

void ProgressBar::maybeDraw(bool lookAtClock, const char *name) {
    const bool force = terminal::takeRedraw() || !drawnOnce_;
    // Tiny members go by in a microsecond or two: the clock is read every few of their
    // events only, which keeps the bar's cost on them to a counter.
    if (!force && !lookAtClock && ++eventsUnseen_ < kEventsPerClockRead) return;
    eventsUnseen_ = 0;
    const Clock::time_point now = Clock::now();
    if (!force && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    drawnOnce_ = true;
    name_ = name;
    samples_.emplace_back(now, finishedBytes_ + currentDone_);
    while (samples_.size() > 2 && now - samples_[1].first >= kRateWindow) samples_.pop_front();
    // One column short of the width: a line that filled it would wrap on some terminals.
    const int width = terminal::columns() - 1;
    const std::string text = "\r" + line(now, size_t(width));
    // Told before the line goes out: a suspend that comes as it shows blanks it.
    terminal::setBarShown(true, width + 1);
    shown_ = true;
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace cli
