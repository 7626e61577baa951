// punzip ARCHIVE [PATTERN...] and punzip -t: extraction and testing through punzip(), with
// a progress bar on a terminal, the library's questions answered by the user (or by -o, -n
// and -q), a password asked without echo when an encrypted item is met, a summary line and
// the exit status.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "punzip.h"
#include "terminal.h"

namespace cli {
namespace {

constexpr size_t kMaxPassword = 65;

// What became of one selected item.
enum class Outcome { Done, KeptByUser, Skipped, Failed, Cancelled };

// Kept only for the items that something happened to, so that the memory of a run does not
// grow with the number of items.
struct ItemRecord {
    std::string name;
    Outcome outcome = Outcome::Done;
    bool decided = false;  // the outcome was set by something the item met
    std::string reason;
    int32_t code = 0;
    bool overwriteAgreed = false;
    bool retryWithPassword = false;
};

struct Session {
    const Options &options;
    std::vector<uint16_t> indexes;        // catalogue index by position in the selection
    std::map<int32_t, ItemRecord> items;  // by position (from 1): the items with news
    int32_t position = 0;                 // the item in work (1-based), 0 outside the loop
    int32_t reachedUpTo = 0;
    std::string currentName;              // for the bar, from the status text
    bool agreedToOverwrite = false;       // for the item in work
    bool retrying = false;
    bool askable = false;
    bool bar = false;
    bool alwaysYes = false;
    bool alwaysNo = false;
    bool passwordAsked = false;
    std::string password;
    int32_t barPercent = -1;
    int32_t barPosition = -1;
    std::chrono::steady_clock::time_point barDrawn;
    int32_t lastReportCode = -1;
    int32_t lastReportPosition = -1;

    explicit Session(const Options &o) : options(o) {}

    ItemRecord *current() {
        if (position < 1) return nullptr;
        return &items[position];
    }
    void decide(Outcome outcome, const std::string &reason, int32_t code) {
        ItemRecord *item = current();
        if (item == nullptr || item->decided) return;
        item->outcome = outcome;
        item->reason = reason;
        item->code = code;
        item->decided = true;
    }
};

// --- The progress bar ------------------------------------------------------------------

void clearBar(Session &s) {
    if (!s.bar || s.barPercent < 0) return;
    std::fprintf(stderr, "\r%*s\r", terminal::columns() - 1, "");
    std::fflush(stderr);
    s.barPercent = -1;
}

void drawBar(Session &s, int32_t percent) {
    if (!s.bar) return;
    // A few redraws a second are enough for the eye, however fast the items go by.
    const auto now = std::chrono::steady_clock::now();
    if (s.barPercent >= 0 && percent != 100 && now - s.barDrawn < std::chrono::milliseconds(80))
        return;
    s.barDrawn = now;
    s.barPercent = percent;
    s.barPosition = s.position;
    char head[64];
    std::snprintf(head, sizeof head, "item %d of %zu %3d%% ", int(s.position), s.indexes.size(),
                  int(percent));
    std::string line = head;
    const int width = terminal::columns() - 1;
    const int barWidth = 20;
    std::string gauge(size_t(barWidth), ' ');
    for (int i = 0; i < barWidth * percent / 100; ++i) gauge[size_t(i)] = '#';
    line += "[" + gauge + "] ";
    line += terminal::escape(s.currentName);
    if (int(line.size()) > width) line.resize(size_t(width));
    std::fprintf(stderr, "\r%-*s", width, line.c_str());
    std::fflush(stderr);
}

// Lines of the library or of this program, never mixed into the bar.
void say(Session &s, const std::string &text) {
    clearBar(s);
    std::fprintf(stderr, "%s\n", terminal::escape(text).c_str());
}

// --- The callbacks ---------------------------------------------------------------------

int32_t PUNZIP_API majorStatus(const char *text, int32_t, uintptr_t data) {
    Session &s = *reinterpret_cast<Session *>(data);
    int position = 0, total = 0;
    if (text != nullptr && std::sscanf(text, "Item %d of %d", &position, &total) == 2) {
        s.position = position;
        if (position > s.reachedUpTo) s.reachedUpTo = position;
        s.currentName.clear();
        s.agreedToOverwrite = false;
    }
    drawBar(s, 0);
    return terminal::interrupted() ? 1 : 0;
}

int32_t PUNZIP_API minorStatus(const char *text, int32_t percent, uintptr_t data) {
    Session &s = *reinterpret_cast<Session *>(data);
    if (percent == 0 && text != nullptr) {
        // "Extracting: PATH" or "Testing: PATH", at the start of the member.
        std::string name = text;
        const size_t colon = name.find(": ");
        if (colon != std::string::npos) name.erase(0, colon + 2);
        const std::string prefix = s.options.destination + "/";
        if (name.rfind(prefix, 0) == 0) name.erase(0, prefix.size());
        if (!name.empty() && name[0] == '/') name.erase(0, 1);
        s.currentName = name;
    }
    drawBar(s, percent);
    return terminal::interrupted() ? 1 : 0;
}

// The reason part of an error-report line: what comes after the title.
std::string reportReason(const std::string &line) {
    std::string text = line;
    const std::string title = "Parvel UnZIP Error: ";
    if (text.rfind(title, 0) == 0) text.erase(0, title.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const size_t paren = text.find(" (");
    if (paren != std::string::npos) text.erase(paren);
    return text;
}

// The whole error-report line without its title and line end.
std::string reportLine(const std::string &line) {
    std::string text = line;
    const std::string title = "Parvel UnZIP Error: ";
    if (text.rfind(title, 0) == 0) text.erase(0, title.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

int32_t askOverwrite(Session &s, const std::string &question, bool readOnly) {
    if (s.options.neverOverwrite || s.alwaysNo) {
        s.decide(Outcome::KeptByUser, "exists, not overwritten", 49);
        return UZ_ID_NO;
    }
    if (s.alwaysYes) {
        s.agreedToOverwrite = true;
        return UZ_ID_YES;
    }
    if (s.options.quiet || !s.askable) {
        s.decide(Outcome::Skipped, "exist, not overwritten without asking: use -o or -n", 49);
        return UZ_ID_NO;
    }
    clearBar(s);
    std::string prompt = terminal::escape(question);
    if (readOnly) prompt += " (read-only)";
    prompt += " [y]es, [n]o, [A]ll, [N]one, [c]ancel: ";
    for (;;) {
        std::string answer;
        if (!terminal::askLine(prompt, answer)) {
            if (terminal::interrupted()) {
                s.decide(Outcome::Cancelled, "cancelled", 48);
                return UZ_ID_CANCEL;
            }
            s.decide(Outcome::Skipped, "exist, not overwritten without an answer", 49);
            return UZ_ID_NO;
        }
        if (answer == "y" || answer == "Y" || answer == "yes") {
            s.agreedToOverwrite = true;
            return UZ_ID_YES;
        }
        if (answer == "A") {
            s.alwaysYes = true;
            s.agreedToOverwrite = true;
            return UZ_ID_YES;
        }
        if (answer == "n" || answer == "no" || answer == "N") {
            if (answer == "N") s.alwaysNo = true;
            s.decide(Outcome::KeptByUser, "exists, not overwritten", 49);
            return UZ_ID_NO;
        }
        if (answer == "c" || answer == "C") {
            s.decide(Outcome::Cancelled, "cancelled", 48);
            return UZ_ID_CANCEL;
        }
    }
}

int32_t answerWrongCode(Session &s, const std::string &question) {
    if (s.retrying || s.options.passwordGiven) {
        s.decide(Outcome::Failed, "incorrect password", 44);
        return UZ_ID_OK;
    }
    if (s.options.quiet || !s.askable) {
        s.decide(Outcome::Skipped, "encrypted, no password: use -P or a terminal", 49);
        return UZ_ID_OK;
    }
    if (!s.passwordAsked) {
        s.passwordAsked = true;
        clearBar(s);
        std::string name = question.substr(0, question.find(" is encrypted"));
        std::string typed;
        if (terminal::askHidden(terminal::escape(name) + " is encrypted. Password: ", typed) &&
            !typed.empty()) {
            if (typed.size() > kMaxPassword) {
                say(s, "punzip: the password is longer than 65 characters");
                terminal::wipe(typed);
            } else {
                s.password = typed;
                terminal::wipe(typed);
            }
        }
    }
    if (s.password.empty()) {
        s.decide(Outcome::Skipped, "encrypted, no password", 49);
        return UZ_ID_OK;
    }
    // Skip it now; it runs again with the password once the others are done.
    if (ItemRecord *item = s.current()) {
        item->retryWithPassword = true;
        item->overwriteAgreed = s.agreedToOverwrite;
    }
    s.decide(Outcome::Skipped, "encrypted", 49);
    return UZ_ID_OK;
}

int32_t PUNZIP_API messageDisplay(int32_t kind, uint32_t style, int32_t first, int32_t,
                                  const char *text, const char *title, uintptr_t data) {
    Session &s = *reinterpret_cast<Session *>(data);
    const std::string message = text != nullptr ? text : "";
    switch (kind) {
    case 8: return askOverwrite(s, message, first == 1);
    case 9: return answerWrongCode(s, message);
    case 11: {
        // The error report: once per item and code (a code that stops the loop comes twice).
        const std::string reason = reportReason(message);
        if (first == UZ_USER_SKIPPED) {
            if (message.find("on top of itself") != std::string::npos)
                s.decide(Outcome::Skipped, "it is the archive itself", 49);
            else if (message.find("leaves the destination") != std::string::npos)
                s.decide(Outcome::Skipped, "its name leaves the destination", 49);
        } else if (first == UZ_USER_CANCELLED || first == UZ_APP_CANCELLED) {
            s.decide(Outcome::Cancelled, "cancelled", first);
        } else if (first != UZ_OK) {
            s.decide(Outcome::Failed, reason, first);
        }
        const bool repeat = first == s.lastReportCode && s.position == s.lastReportPosition;
        s.lastReportCode = first;
        s.lastReportPosition = s.position;
        // Skips and cancels are told by the summary; everything else is shown as it comes.
        if (!repeat && !s.options.quiet && first != UZ_USER_SKIPPED &&
            first != UZ_USER_CANCELLED && first != UZ_APP_CANCELLED)
            say(s, "punzip: " + reportLine(message));
        return UZ_ID_OK;
    }
    case 0:
    case 1: {
        // A disk prompt: OK goes on, anything else cancels.
        if (s.options.quiet || !s.askable) return UZ_ID_CANCEL;
        clearBar(s);
        std::string answer;
        const std::string prompt = terminal::escape(message) + " [Enter] OK, [c] cancel: ";
        if (!terminal::askLine(prompt, answer)) return UZ_ID_CANCEL;
        return (answer == "c" || answer == "C") ? UZ_ID_CANCEL : UZ_ID_OK;
    }
    default: {
        if (!s.options.quiet || kind == 6)
            say(s, std::string("punzip: ") + (title ? title : "") + " " + message);
        switch (style & 15u) {
        case 0:
        case 1: return UZ_ID_OK;
        case 2: return UZ_ID_ABORT;
        case 3:
        case 4: return UZ_ID_NO;
        default: return UZ_ID_CANCEL;
        }
    }
    }
}

// --- The calls -------------------------------------------------------------------------

UNZIPCMDSTRUCT baseCommand(const Options &options, Session &session, const std::string &list) {
    UNZIPCMDSTRUCT cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
    cmd.lpszZIPFile = options.archive.c_str();
    cmd.lpszFilespec = list.c_str();
    // Testing writes nothing: a destination only serves the freshen and update tests there
    // (and would otherwise bring the same-drive refusal of a spanned set into a mere test).
    if (options.mode != Mode::Test || options.freshen || options.update)
        cmd.lpszDestination = options.destination.c_str();
    cmd.freshenFlag = options.freshen;
    cmd.updateFlag = options.update;
    cmd.overWriteFlag = options.overwrite;
    cmd.testFlag = options.mode == Mode::Test;
    cmd.noDirectoryNamesFlag = options.junkPaths;
    cmd.recurseFlag = options.recurse;
    cmd.noDirectoryItemsFlag = options.noDirectoryItems;
    cmd.textModeFlag = options.textMode;
    cmd.lpMessageDisplay = &messageDisplay;
    cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(&session);
    // A stop asked through the minor status (Ctrl-C) cancels the member and removes its file.
    cmd.wUnzipSubOptions = UZ_SUBOPTION_MINOR_CANCEL;
    if (options.passwordGiven) {
        cmd.decryptFlag = 1;
        cmd.lpszDecryptCode = options.password.c_str();
    }
    return cmd;
}

// The catalogue indexes of the selected items in the order the extraction will meet them:
// two bytes an item, whatever the names.
void learnSelection(const Options &options, Session &session, const std::string &list) {
    UNZIPCMDSTRUCT count = baseCommand(options, session, list);
    count.Function = UZF_COUNT_MATCHES;
    count.quietFlag = 1;  // the extraction reports whatever goes wrong here
    if (punzip(&count) != UZ_OK) return;
    for (int32_t i = 0; i < count.returnCount; ++i) {
        ZINFOSTRUCT info;
        std::memset(&info, 0, sizeof info);
        UNZIPCMDSTRUCT next = baseCommand(options, session, list);
        next.Function = UZF_NEXT_MATCH;
        next.quietFlag = 1;
        next.zInfo = &info;
        if (punzip(&next) != UZ_OK) break;
        session.indexes.push_back(info.wIndex);
    }
}

// The items grouped by reason, in the order the reasons first came up.
std::string describe(const std::vector<const ItemRecord *> &items) {
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    for (const ItemRecord *item : items) {
        auto it = groups.begin();
        while (it != groups.end() && it->first != item->reason) ++it;
        if (it == groups.end()) {
            groups.push_back({item->reason, {}});
            it = groups.end() - 1;
        }
        it->second.push_back(item->name);
    }
    std::string text;
    const size_t shown = 10;
    for (const auto &[reason, names] : groups) {
        if (!text.empty()) text += "; ";
        for (size_t i = 0; i < names.size() && i < shown; ++i)
            text += (i != 0 ? ", " : "") + terminal::escape(names[i]);
        if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
        text += " (" + terminal::escape(reason) + ")";
    }
    return text;
}

// The names of the items the summary speaks of, by their catalogue index (the record's
// display copy of the name is enough here).
void nameItems(const Options &options, Session &session) {
    for (auto &[position, item] : session.items) {
        item.name = "item " + std::to_string(position);
        if (position < 1 || size_t(position) > session.indexes.size()) continue;
        ZINFOSTRUCT info;
        std::memset(&info, 0, sizeof info);
        UNZIPCMDSTRUCT cmd;
        std::memset(&cmd, 0, sizeof cmd);
        cmd.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
        cmd.Function = UZF_ITEM_INFO;
        cmd.lpszZIPFile = options.archive.c_str();
        cmd.zInfo = &info;
        cmd.index = session.indexes[size_t(position) - 1];
        cmd.quietFlag = 1;
        if (punzip(&cmd) != UZ_OK) continue;
        info.szFileName[sizeof info.szFileName - 1] = '\0';
        item.name = info.szFileName;
    }
}

}  // namespace

int runExtract(const Options &options) {
    Session session(options);
    terminal::installInterruptHandler();
    session.askable = terminal::canAsk();
    session.bar = !options.quiet && terminal::stderrIsTerminal();
    const bool testing = options.mode == Mode::Test;
    // Without patterns every item: "*.*" selects every file and every directory item.
    const std::string list = options.patterns.empty() ? std::string("*.*") : itemList(options);

    learnSelection(options, session, list);
    const size_t learnt = session.indexes.size();

    UNZIPCMDSTRUCT cmd = baseCommand(options, session, list);
    cmd.Function = UZF_EXTRACT;
    cmd.lpMajorStatus = &majorStatus;
    cmd.lpMajorUserData = reinterpret_cast<uintptr_t>(&session);
    cmd.lpMinorStatus = &minorStatus;
    cmd.lpMinorUserData = reinterpret_cast<uintptr_t>(&session);
    const int32_t result = punzip(&cmd);
    clearBar(session);
    const int32_t lastPosition = session.position;
    const bool stopped = result != UZ_OK && result != UZ_USER_SKIPPED;
    if (lastPosition >= 1 && stopped) {
        if (result == UZ_USER_CANCELLED || result == UZ_APP_CANCELLED)
            session.decide(Outcome::Cancelled, "cancelled", result);
        else
            session.decide(Outcome::Failed, "failed", result);
    }
    session.position = 0;

    // Encrypted items met before the password was known run again with it.
    if (!session.password.empty()) {
        session.retrying = true;
        for (auto &[position, item] : session.items) {
            if (terminal::interrupted()) break;
            if (!item.retryWithPassword || size_t(position) > session.indexes.size()) continue;
            item.decided = false;
            item.outcome = Outcome::Done;
            item.reason.clear();
            session.position = position;
            session.currentName.clear();
            UNZIPCMDSTRUCT again = baseCommand(options, session, list);
            again.Function = UZF_EXTRACT;
            again.lpszFilespec = nullptr;
            again.index = session.indexes[size_t(position) - 1];
            again.overWriteFlag = options.overwrite || item.overwriteAgreed;
            again.decryptFlag = 1;
            again.lpszDecryptCode = session.password.c_str();
            again.lpMinorStatus = &minorStatus;
            again.lpMinorUserData = reinterpret_cast<uintptr_t>(&session);
            const int32_t r = punzip(&again);
            clearBar(session);
            if (r != UZ_OK && r != UZ_USER_SKIPPED)
                session.decide(r == UZ_USER_CANCELLED ? Outcome::Cancelled : Outcome::Failed,
                               r == UZ_BAD_KEY ? "incorrect password" : "failed", r);
        }
        session.position = 0;
        terminal::wipe(session.password);
    }
    nameItems(options, session);

    // The summary: every item reached that has no news was done.
    const size_t reached = stopped ? size_t(std::max(lastPosition, 0))
                                   : std::max(size_t(session.reachedUpTo), learnt);
    std::vector<const ItemRecord *> kept, skipped, failed;
    size_t troubledItems = 0;
    bool cancelled = false;
    int32_t failureCode = 0;
    for (const auto &[position, item] : session.items) {
        if (!item.decided || item.outcome == Outcome::Done) continue;
        ++troubledItems;
        switch (item.outcome) {
        case Outcome::Done: break;
        case Outcome::KeptByUser: kept.push_back(&item); break;
        case Outcome::Skipped: skipped.push_back(&item); break;
        case Outcome::Failed:
            failed.push_back(&item);
            if (failureCode == 0 && item.code != UZ_USER_SKIPPED) failureCode = item.code;
            break;
        case Outcome::Cancelled: cancelled = true; break;
        }
    }
    const size_t done = reached > troubledItems ? reached - troubledItems : 0;
    const bool troubled = !skipped.empty() || !failed.empty() || cancelled || stopped;

    std::string summary = "punzip: " + terminal::escape(options.archive) + ": ";
    if (reached == 0 && result != UZ_OK) {
        summary += "nothing " + std::string(testing ? "tested" : "extracted");
    } else {
        summary += std::to_string(done) + (done == 1 ? " item " : " items ") +
                   (testing ? "tested OK" : "extracted");
    }
    if (!kept.empty()) summary += "; " + std::to_string(kept.size()) + " kept as they were";
    if (!skipped.empty()) summary += "; skipped: " + describe(skipped);
    if (!failed.empty()) summary += "; failed: " + describe(failed);
    if (cancelled) summary += "; cancelled";
    if (lastPosition > 0 && size_t(lastPosition) < learnt && stopped)
        summary += "; stopped at item " + std::to_string(lastPosition) + " of " +
                   std::to_string(learnt);
    if (troubled)
        std::fprintf(stderr, "%s\n", summary.c_str());
    else if (!options.quiet)
        std::printf("%s\n", summary.c_str());

    // The library's result, but never 0 when an item failed or was skipped for another
    // reason than the user's own No, and 0 when the user's No was all that happened.
    if (stopped) return result;
    if (!failed.empty()) return failureCode != 0 ? failureCode : UZ_USER_SKIPPED;
    if (!skipped.empty()) return UZ_USER_SKIPPED;
    if (cancelled) return UZ_USER_CANCELLED;
    return UZ_OK;
}

}  // namespace cli
