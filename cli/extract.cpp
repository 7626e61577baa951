// punzip ARCHIVE [PATTERN...] and punzip -t: one pz_extract run that keeps going past failed
// members. Its callbacks draw the progress bar on a terminal, ask before an existing file is
// replaced, ask for passwords, note what became of each member, and stop the run when a stop
// signal came (the library then discards the member in progress, so no partial file stays).
// At the end a summary names every member that failed or was skipped and why; the exit status
// is the first failure's result.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "commands.h"
#include "password.h"
#include "terminal.h"

namespace cli {
namespace {

// A member that failed or was skipped for a reason other than the user's own choice, or
// one written with a warning (result PZ_OK: a dangerous link written as a file, say).
struct Problem {
    std::string name;
    std::string reason;
    int result;
};

// Everything the callbacks of one run share.
struct Run {
    explicit Run(const Options &o) : options(o), passwords(o) {}

    const Options &options;
    bool testing = false;
    bool askable = false;
    PasswordAsker passwords;

    // The progress bar.
    bool bar = false;
    bool barShown = false;
    std::chrono::steady_clock::time_point lastDraw;
    uint64_t members = 0, bytes = 0;         // the selection, as counted beforehand
    uint64_t begun = 0, finishedBytes = 0;
    uint64_t currentDone = 0, currentTotal = 0;
    std::string currentName;
    const pz_archive *source = nullptr;      // for the bytes a URL's archive has fetched

    // Outcomes.
    uint64_t extracted = 0;
    uint64_t kept = 0;
    std::vector<Problem> problems;
    int firstFailure = PZ_OK;
    bool cancelledByAnswer = false;
    std::unordered_set<uint64_t> unasked;      // members kept as nobody could be asked

    // A password given through the question, until its member ends well.
    uint64_t passwordMember = UINT64_MAX;
    std::string pendingPassword;
};

// --- The progress bar ------------------------------------------------------------------

void clearBar(Run &run) {
    if (!run.barShown) return;
    const int width = terminal::columns() - 1;
    std::fprintf(stderr, "\r%*s\r", width, "");
    std::fflush(stderr);
    run.barShown = false;
    terminal::setBarShown(false, 0);
}

// Cuts `text` to at most `columns` characters, at a character boundary.
std::string fitted(const std::string &text, size_t columns) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count == columns) return text.substr(0, i);
        ++count;
    }
    return text;
}

void drawBar(Run &run, bool force) {
    if (!run.bar) return;
    if (terminal::takeRedraw()) force = true;
    const auto now = std::chrono::steady_clock::now();
    // A few redraws a second are enough for the eye, however fast the members go by.
    if (!force && run.barShown && now - run.lastDraw < std::chrono::milliseconds(100)) return;
    run.lastDraw = now;
    const uint64_t done = run.finishedBytes + run.currentDone;
    const uint64_t total = run.bytes > done ? run.bytes : done;
    const int percent = total == 0 ? 100 : int(double(done) * 100.0 / double(total));
    const uint64_t members = run.members > run.begun ? run.members : run.begun;
    char head[96];
    std::snprintf(head, sizeof head, "%" PRIu64 "/%" PRIu64 " %3d%% [", run.begun, members,
                  percent);
    std::string line = head;
    const int gaugeWidth = 20;
    for (int i = 0; i < gaugeWidth; ++i) line += i < gaugeWidth * percent / 100 ? '#' : ' ';
    line += "] ";
    uint64_t requests = 0, fetched = 0;
    pz_source_stats(run.source, &requests, &fetched);
    if (requests != 0) {
        char text[48];
        std::snprintf(text, sizeof text, "fetched %.1f MiB ", double(fetched) / (1024.0 * 1024.0));
        line += text;
    }
    line += terminal::escape(run.currentName);
    const int width = terminal::columns() - 1;
    line = fitted(line, size_t(width));
    // Blanks to the end of the line cover whatever a longer line before left there.
    size_t shown = 0;
    for (char c : line)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++shown;
    if (shown < size_t(width)) line.append(size_t(width) - shown, ' ');
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    run.barShown = true;
    terminal::setBarShown(true, width + 1);
}

// --- The callbacks ---------------------------------------------------------------------

// The member's name, quoted, at the start of a reason: the summary line names it already.
std::string withoutName(std::string reason, const std::string &name) {
    const std::string prefix = "'" + name + "': ";
    while (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
    return reason;
}

void noteProblem(Run &run, const pz_event_info &info) {
    const char *name = info.path != nullptr && *info.path ? info.path : info.entry->name;
    std::string reason = info.error != nullptr && *info.error ? info.error
                                                             : pz_result_text(info.result);
    reason = withoutName(withoutName(reason, name), info.entry->name);
    if (info.result == PZ_E_SKIPPED && run.unasked.count(info.entry->index) != 0)
        reason = "exists; kept, as there is no terminal to ask (-o replaces existing files, "
                 "-n keeps them without asking)";
    run.problems.push_back({name, reason, info.result});
    if (run.firstFailure == PZ_OK && info.result != PZ_OK) run.firstFailure = info.result;
}

int onProgress(const pz_event_info *info, void *user) {
    Run &run = *static_cast<Run *>(user);
    switch (info->event) {
    case PZ_EVENT_BEGIN:
        ++run.begun;
        run.currentDone = 0;
        run.currentTotal = info->total;
        run.currentName = info->path != nullptr ? info->path : info->entry->name;
        drawBar(run, true);
        break;
    case PZ_EVENT_PROGRESS:
        run.currentDone = info->done;
        drawBar(run, false);
        break;
    case PZ_EVENT_END: {
        run.finishedBytes += run.currentTotal;
        run.currentDone = 0;
        run.currentTotal = 0;
        const uint64_t index = info->entry->index;
        if (info->result == PZ_OK) {
            ++run.extracted;
            if (index == run.passwordMember) run.passwords.worked(run.pendingPassword);
            if (info->error != nullptr && *info->error) noteProblem(run, *info);
        } else if (info->result == PZ_E_SKIPPED && (info->error == nullptr || !*info->error) &&
                   run.unasked.count(index) == 0) {
            // Left out by an answer or by -n, -f or -u: the user's own choice.
            ++run.kept;
        } else if (info->result != PZ_E_CANCELLED) {
            noteProblem(run, *info);
        }
        if (index == run.passwordMember) {
            terminal::wipe(run.pendingPassword);
            run.passwordMember = UINT64_MAX;
        }
        drawBar(run, false);
        break;
    }
    }
    return terminal::interrupted() ? 1 : 0;
}

pz_answer onAsk(const pz_entry *entry, const char *path, char *renameTo, size_t capacity,
                void *user) {
    Run &run = *static_cast<Run *>(user);
    if (terminal::interrupted()) return PZ_ANSWER_CANCEL;
    if (!run.askable) {
        run.unasked.insert(entry->index);
        return PZ_ANSWER_NO;
    }
    clearBar(run);
    const std::string shown = terminal::escape(path != nullptr ? path : entry->name);
    const std::string question =
        "replace " + shown + "? [y]es, [n]o, [A]ll, [N]one, [r]ename, [c]ancel: ";
    for (;;) {
        std::string answer;
        const terminal::Reply reply = terminal::askLine(question, answer);
        if (reply == terminal::Reply::Interrupted) return PZ_ANSWER_CANCEL;
        if (reply == terminal::Reply::NoTerminal) {
            run.unasked.insert(entry->index);
            return PZ_ANSWER_NO;
        }
        if (reply == terminal::Reply::Ended) {
            // No more answers will come: keep this file and every later one.
            std::fputc('\n', stderr);
            return PZ_ANSWER_NONE;
        }
        if (answer == "y" || answer == "Y" || answer == "yes") return PZ_ANSWER_YES;
        if (answer == "A" || answer == "a") return PZ_ANSWER_ALL;
        if (answer == "n" || answer == "no") return PZ_ANSWER_NO;
        if (answer == "N") return PZ_ANSWER_NONE;
        if (answer == "c" || answer == "C") {
            run.cancelledByAnswer = true;
            return PZ_ANSWER_CANCEL;
        }
        if (answer == "r" || answer == "R") {
            std::string name;
            const terminal::Reply named = terminal::askLine("new name: ", name);
            if (named == terminal::Reply::Interrupted) return PZ_ANSWER_CANCEL;
            if (named == terminal::Reply::Ended || named == terminal::Reply::NoTerminal) {
                std::fputc('\n', stderr);
                return PZ_ANSWER_NONE;
            }
            if (name.empty()) continue;
            if (name.size() >= capacity) {
                std::fprintf(stderr, "punzip: a new name can have at most %zu bytes\n",
                             capacity - 1);
                continue;
            }
            std::memcpy(renameTo, name.c_str(), name.size() + 1);
            return PZ_ANSWER_RENAME;
        }
        std::fprintf(stderr, "punzip: please answer y (replace), n (keep), A (replace all), "
                             "N (keep all), r (rename) or c (cancel)\n");
    }
}

int onPassword(const pz_entry *entry, int attempt, char *buffer, size_t capacity, void *user) {
    Run &run = *static_cast<Run *>(user);
    if (capacity == 0) return 0;
    std::string password;
    if (!run.passwords.next(*entry, attempt, password, capacity - 1)) return 0;
    std::memcpy(buffer, password.c_str(), password.size() + 1);
    terminal::wipe(run.pendingPassword);
    run.pendingPassword = password;
    run.passwordMember = entry->index;
    terminal::wipe(password);
    return 1;
}

// --- The summary -----------------------------------------------------------------------

std::string members(uint64_t n) { return std::to_string(n) + (n == 1 ? " member" : " members"); }

void printSummary(const Run &run, const std::string &archiveName, bool interrupted) {
    const char *verb = run.testing ? "tested OK" : "extracted";
    std::string line = terminal::escape(archiveName) + ": " + members(run.extracted) + " " + verb;
    if (run.kept > 0) line += ", " + std::to_string(run.kept) + " kept as they were";
    const bool troubled = !run.problems.empty() || run.cancelledByAnswer || interrupted;
    if (!troubled) {
        if (!run.options.quiet) std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return;
    }
    size_t failed = 0, skipped = 0, warned = 0;
    for (const Problem &p : run.problems)
        (p.result == PZ_OK ? warned : p.result == PZ_E_SKIPPED ? skipped : failed) += 1;
    if (warned > 0) line += ", " + std::to_string(warned) + " with a warning";
    if (failed > 0) line += ", " + std::to_string(failed) + " failed";
    if (skipped > 0) line += ", " + std::to_string(skipped) + " skipped";
    if (run.cancelledByAnswer) line += "; cancelled";
    if (interrupted) line += "; interrupted, the member in progress was discarded";
    std::fprintf(stderr, "punzip: %s%s\n", line.c_str(), run.problems.empty() ? "" : ":");
    for (const Problem &p : run.problems)
        std::fprintf(stderr, "  %s: %s\n", terminal::escape(p.name).c_str(),
                     terminal::escape(p.reason).c_str());
    std::fflush(stderr);
}

// The selection's size for the bar: the members and bytes that the patterns select.
void countSelection(const Options &options, const OpenArchive &archive, Run &run) {
    std::vector<uint64_t> hits;
    const uint64_t count = pz_entry_count(archive.handle);
    for (uint64_t i = 0; i < count; ++i) {
        pz_entry entry{sizeof(pz_entry)};
        if (pz_entry_at(archive.handle, i, &entry) != PZ_OK) break;
        if (!selected(options, entry, hits)) continue;
        ++run.members;
        run.bytes += entry.size;
    }
}

}  // namespace

int runExtract(const Options &options) {
    OpenArchive archive;
    int result = openArchive(options, archive);
    if (result != PZ_OK) return result;

    Run run(options);
    run.testing = options.mode == Mode::Test;
    run.askable = terminal::canAsk();
    run.bar = !options.quiet && terminal::stderrIsTerminal();
    run.source = archive.handle;
    run.passwords.beforeQuestion = [&run] { clearBar(run); };
    if (run.bar) countSelection(options, archive, run);

    std::vector<const char *> include, exclude;
    for (const std::string &p : options.include) include.push_back(p.c_str());
    for (const std::string &p : options.exclude) exclude.push_back(p.c_str());
    std::vector<uint64_t> hits(include.size(), 0);

    pz_extract_options o{};
    o.struct_size = sizeof o;
    o.destination = options.destination.empty() ? nullptr : options.destination.c_str();
    o.include = include.empty() ? nullptr : include.data();
    o.include_count = include.size();
    o.exclude = exclude.empty() ? nullptr : exclude.data();
    o.exclude_count = exclude.size();
    o.flags = PZ_EXTRACT_KEEP_GOING;
    if (run.testing) o.flags |= PZ_EXTRACT_TEST;
    if (options.junkPaths) o.flags |= PZ_EXTRACT_JUNK_PATHS;
    if (options.noDirectories) o.flags |= PZ_EXTRACT_NO_DIRS;
    if (options.textMode) o.flags |= PZ_EXTRACT_TEXT;
    if (options.keepSetId) o.flags |= PZ_EXTRACT_SETID;
    if (options.caseless) o.flags |= PZ_EXTRACT_CASELESS;
    o.overwrite = options.overwrite        ? PZ_OVERWRITE_ALWAYS
                  : options.neverOverwrite ? PZ_OVERWRITE_NEVER
                  : options.freshen        ? PZ_OVERWRITE_FRESHEN
                  : options.update         ? PZ_OVERWRITE_UPDATE
                                           : PZ_OVERWRITE_ASK;
    o.password = options.passwordGiven ? options.password.c_str() : nullptr;
    o.threads = options.threads != 0 ? options.threads : pz_default_threads();
    o.progress = &onProgress;
    o.ask = &onAsk;
    o.ask_password = &onPassword;
    o.user = &run;
    o.pattern_hits = hits.empty() ? nullptr : hits.data();

    terminal::installStopHandlers();
    terminal::setWriting(!run.testing);
    pz_extract_summary summary{sizeof(pz_extract_summary)};
    result = pz_extract(archive.handle, &o, &summary);
    terminal::setWriting(false);
    clearBar(run);
    terminal::wipe(run.pendingPassword);
    const bool interrupted = terminal::interrupted();

    // A failure of the run itself rather than of a member (the destination, the archive):
    // nothing was tried, so there is nothing to sum up.
    const bool memberFailure = run.firstFailure != PZ_OK;
    if (result != PZ_OK && result != PZ_E_CANCELLED && result != PZ_E_NO_MATCH && !memberFailure &&
        run.begun == 0 && !interrupted) {
        const char *text = pz_last_error(archive.handle);
        complain(text != nullptr && *text ? text
                                          : archive.shownName + ": " + pz_result_text(result));
        return result;
    }
    const int unmatched = reportUnmatched(options, hits);
    const bool noneSelected = run.begun == 0 && !interrupted && !options.include.empty() &&
                              (unmatched != PZ_OK || result == PZ_E_NO_MATCH);
    if (noneSelected && unmatched == PZ_OK && !options.exclude.empty())
        complain(archive.shownName + ": -x leaves out every member that the patterns select");
    // Nothing selected by the patterns: the cautions said all there is to say.
    if (!noneSelected) printSummary(run, archive.shownName, interrupted);
    if (interrupted) {
        terminal::endByStopSignal();
        return PZ_E_CANCELLED;
    }
    if (run.firstFailure != PZ_OK) return run.firstFailure;
    if (run.cancelledByAnswer || result == PZ_E_CANCELLED) return PZ_E_CANCELLED;
    if (unmatched != PZ_OK) return unmatched;
    if (result == PZ_E_NO_MATCH && !options.include.empty()) return PZ_E_NO_MATCH;
    if (result == PZ_E_NO_MATCH) return PZ_OK;  // an empty archive, nothing asked for
    return result;
}

}  // namespace cli
