// punzip ARCHIVE [PATTERN...] and punzip -t: one pz_extract run that keeps going past failed
// members. Its callbacks draw the progress bar on a terminal, ask before an existing file is
// replaced (showing both files' sizes and times), ask for passwords, note what became of each
// member (a line each with --verbose), and stop the run when a stop signal came (the library
// then discards the member in progress, so no partial file stays). At the end a summary names
// every member that failed or was skipped and why (-q leaves out a good run's, -qq all but the
// failures); the exit status is the first failure's result.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "commands.h"
#include "password.h"
#include "progress.h"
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

    // The progress bar, drawn when `bar`.
    bool bar = false;
    ProgressBar progress;
    uint64_t begun = 0;  // members begun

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

// --- The callbacks ---------------------------------------------------------------------

// The member's name, quoted, at the start of a reason: the summary line names it already.
std::string withoutName(std::string reason, const std::string &name) {
    const std::string prefix = "'" + name + "': ";
    while (reason.compare(0, prefix.size(), prefix) == 0) reason.erase(0, prefix.size());
    return reason;
}

const char *shownPath(const pz_event_info &info) {
    return info.path != nullptr && *info.path ? info.path : info.entry->name;
}

// Why a member failed or was skipped (its error text, or its result's, the name left out),
// or the warning of one that went well.
std::string reasonOf(const Run &run, const pz_event_info &info) {
    if (info.result == PZ_E_SKIPPED && run.unasked.count(info.entry->index) != 0)
        return "exists; kept, as there is no terminal to ask (-o replaces existing files, "
               "-n keeps them without asking)";
    std::string reason = info.error != nullptr && *info.error ? info.error
                         : info.result == PZ_OK             ? ""
                                                            : pz_result_text(info.result);
    return withoutName(withoutName(reason, shownPath(info)), info.entry->name);
}

void noteProblem(Run &run, const pz_event_info &info) {
    run.problems.push_back({shownPath(info), reasonOf(run, info), info.result});
    if (run.firstFailure == PZ_OK && info.result != PZ_OK) run.firstFailure = info.result;
}

// Why a member was left out by the user's own choice.
std::string choiceOf(const Options &options) {
    if (options.neverOverwrite) return "exists; -n keeps existing files";
    if (options.freshen) return "-f replaces only existing files older than the member";
    if (options.update) return "exists and is not older than the member (-u)";
    return "exists; kept by the answer";
}

// --verbose: a line on standard output for each member as it ends, with the action and the
// path, and the link target, the reason for a skip or failure, or the warning.
void printVerbose(Run &run, const pz_event_info &info, bool userChoice) {
    if (info.result == PZ_E_CANCELLED) return;
    const std::string path = terminal::escape(shownPath(info));
    const std::string reason = userChoice ? choiceOf(run.options) : reasonOf(run, info);
    const bool directory = (info.entry->kind_flags & PZ_ENTRY_DIRECTORY) != 0;
    const std::string shown = path + (directory && !path.empty() && path.back() != '/' ? "/" : "");
    std::string line;
    if (info.result == PZ_OK) {
        if (run.testing) line = "tested: " + shown;
        else if (info.link_target != nullptr)
            line = "linked: " + shown + " -> " + terminal::escape(info.link_target);
        else if (directory) line = "created: " + shown;
        else line = "extracted: " + shown;
    } else {
        line = (info.result == PZ_E_SKIPPED ? "skipped: " : "failed: ") + shown;
    }
    // The line says "skipped" already.
    static const std::string kSkipped = "; skipped";
    std::string why = reason;
    if (info.result == PZ_E_SKIPPED && why.size() > kSkipped.size() &&
        why.compare(why.size() - kSkipped.size(), kSkipped.size(), kSkipped) == 0)
        why.erase(why.size() - kSkipped.size());
    if (!why.empty()) line += " (" + terminal::escape(why) + ")";
    run.progress.clear();
    std::printf("%s\n", line.c_str());
}

int onProgress(const pz_event_info *info, void *user) {
    Run &run = *static_cast<Run *>(user);
    switch (info->event) {
    case PZ_EVENT_BEGIN:
        ++run.begun;
        if (run.bar)
            run.progress.memberBegun(shownPath(*info), info->total);
        break;
    case PZ_EVENT_PROGRESS:
        if (run.bar) run.progress.memberAdvanced(shownPath(*info), info->done);
        break;
    case PZ_EVENT_END: {
        const uint64_t index = info->entry->index;
        // Left out by an answer or by -n, -f or -u: the user's own choice.
        const bool userChoice = info->result == PZ_E_SKIPPED &&
                                (info->error == nullptr || !*info->error) &&
                                run.unasked.count(index) == 0;
        if (info->result == PZ_OK) {
            ++run.extracted;
            if (index == run.passwordMember) run.passwords.worked(run.pendingPassword);
            if (info->error != nullptr && *info->error) noteProblem(run, *info);
        } else if (userChoice) {
            ++run.kept;
        } else if (info->result != PZ_E_CANCELLED) {
            noteProblem(run, *info);
        }
        if (run.options.verbose && run.options.quiet < 2) printVerbose(run, *info, userChoice);
        if (index == run.passwordMember) {
            terminal::wipe(run.pendingPassword);
            run.passwordMember = UINT64_MAX;
        }
        if (run.bar) run.progress.memberEnded(shownPath(*info));
        break;
    }
    }
    return terminal::interrupted() ? 1 : 0;
}

// "1 byte", "1234 bytes".
std::string sizeText(uint64_t bytes) {
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

pz_answer onAsk(const pz_entry *entry, const char *path, char *renameTo, size_t capacity,
                void *user) {
    Run &run = *static_cast<Run *>(user);
    if (terminal::interrupted()) return PZ_ANSWER_CANCEL;
    if (!run.askable) {
        run.unasked.insert(entry->index);
        return PZ_ANSWER_NO;
    }
    run.progress.clear();
    const std::string shown = terminal::escape(path != nullptr ? path : entry->name);
    const std::string question =
        "replace " + shown + "? [y]es, [n]o, [A]ll, [N]one, [r]ename, [c]ancel: ";
    // Both files' sizes and times before the first question, so that the answer is an
    // informed one.
    std::string facts = "  in the archive: " + sizeText(entry->size) + ", " +
                        localDateTime(entry->mtime, true) + "\n";
    uint64_t size = 0;
    int64_t mtime = 0;
    const std::string destination =
        run.options.destination.empty() ? std::string(".") : run.options.destination;
    if (path != nullptr && terminal::fileFacts(destination + "/" + path, size, mtime))
        facts = "  existing file:  " + sizeText(size) + ", " + localDateTime(mtime, true) +
                "\n" + facts;
    for (bool first = true;; first = false) {
        std::string answer;
        const terminal::Reply reply = terminal::askLine(first ? facts + question : question, answer);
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
        if (run.options.quiet == 0) std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return;
    }
    if (run.options.quiet >= 2) {
        // -qq: only what went wrong, a line each.
        for (const Problem &p : run.problems)
            std::fprintf(stderr, "punzip: %s: %s\n", terminal::escape(p.name).c_str(),
                         terminal::escape(p.reason).c_str());
        if (run.cancelledByAnswer || interrupted)
            std::fprintf(stderr, "punzip: %s: %s\n", terminal::escape(archiveName).c_str(),
                         interrupted ? "interrupted, the member in progress was discarded"
                                     : "cancelled");
        std::fflush(stderr);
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
    uint64_t members = 0, bytes = 0;
    // Without patterns or -D every member counts: no matching for each of them.
    const bool everyMember =
        options.include.empty() && options.exclude.empty() && !options.noDirectories;
    const uint64_t count = pz_entry_count(archive.handle);
    pz_entry entry{sizeof(pz_entry)};
    for (uint64_t i = 0; i < count; ++i) {
        if (pz_entry_at(archive.handle, i, &entry) != PZ_OK) break;
        if (!everyMember && !selected(options, entry, hits)) continue;
        ++members;
        bytes += entry.size;
    }
    run.progress.start(members, bytes);
}

// Threads by default: one for each processor the process may use, but no more than one for
// each kBytesPerThread of the members' output, so that an archive of a few small members is
// done on the calling thread (the library starts every worker it is given: on 20 members of
// 14 KB, starting them and waiting for them made a test 1.8 times as long as -T 1 on two
// processors and 2.8 times on 15). A stream, its members not known yet, gets them all.
constexpr uint64_t kBytesPerThread = 1u << 20;

unsigned defaultThreads(const OpenArchive &archive) {
    const unsigned usable = pz_default_threads();
    const uint64_t count = pz_entry_count(archive.handle);
    if (count == 0) return usable;
    uint64_t bytes = 0;
    pz_entry entry{sizeof(pz_entry)};
    for (uint64_t i = 0; i < count && bytes / kBytesPerThread < usable; ++i) {
        if (pz_entry_at(archive.handle, i, &entry) != PZ_OK) return usable;
        bytes += entry.size;
    }
    return unsigned(std::clamp<uint64_t>(bytes / kBytesPerThread, 1, usable));
}

}  // namespace

int runExtract(const Options &options) {
    OpenArchive archive;
    int result = openArchive(options, archive);
    if (result != PZ_OK) return result;

    Run run(options);
    run.testing = options.mode == Mode::Test;
    run.askable = terminal::canAsk();
    // The bar stays off while --verbose lines scroll by on the same screen.
    run.bar = options.quiet == 0 && terminal::stderrIsTerminal() &&
              !(options.verbose && terminal::stdoutIsTerminal());
    run.passwords.beforeQuestion = [&run] { run.progress.clear(); };
    run.progress.setSource(archive.handle);
    if (run.bar) countSelection(options, archive, run);

    Patterns patterns(options);
    pz_extract_options o{};
    o.struct_size = sizeof o;
    o.destination = options.destination.empty() ? nullptr : options.destination.c_str();
    patterns.into(o);
    o.flags = PZ_EXTRACT_KEEP_GOING;
    if (run.testing) o.flags |= PZ_EXTRACT_TEST;
    if (options.junkPaths) o.flags |= PZ_EXTRACT_JUNK_PATHS;
    if (options.noDirectories) o.flags |= PZ_EXTRACT_NO_DIRS;
    if (options.textMode) o.flags |= PZ_EXTRACT_TEXT;
    if (options.keepSetId) o.flags |= PZ_EXTRACT_SETID;
    if (options.caseless) o.flags |= PZ_EXTRACT_CASELESS;
    // Owners as the archive records them when asked, and by default for root, who alone may
    // give files away (as tar does).
    const bool owners = options.owners == Options::Owners::Restore ||
                        (options.owners == Options::Owners::AsUser && terminal::runsAsRoot());
    if (owners && !run.testing) o.flags |= PZ_EXTRACT_OWNERS;
    o.overwrite = options.overwrite        ? PZ_OVERWRITE_ALWAYS
                  : options.neverOverwrite ? PZ_OVERWRITE_NEVER
                  : options.freshen        ? PZ_OVERWRITE_FRESHEN
                  : options.update         ? PZ_OVERWRITE_UPDATE
                                           : PZ_OVERWRITE_ASK;
    o.password = options.passwordGiven ? options.password.c_str() : nullptr;
    o.threads = options.threads != 0 ? options.threads : defaultThreads(archive);
    o.progress = &onProgress;
    o.ask = &onAsk;
    o.ask_password = &onPassword;
    o.user = &run;

    terminal::installStopHandlers();
    terminal::setWriting(!run.testing);
    pz_extract_summary summary{sizeof(pz_extract_summary)};
    result = pz_extract(archive.handle, &o, &summary);
    terminal::setWriting(false);
    run.progress.clear();
    terminal::wipe(run.pendingPassword);
    const bool interrupted = terminal::interrupted();
    // The library's count is the one to show: a member can be undone after its end (read
    // from a stream, the central directory contradicts it and its file is removed).
    run.extracted = summary.extracted;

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
    const int unmatched = reportUnmatched(options, patterns.hits);
    const bool noneSelected = run.begun == 0 && !interrupted && !options.include.empty() &&
                              (unmatched != PZ_OK || result == PZ_E_NO_MATCH);
    if (noneSelected && unmatched == PZ_OK && !options.exclude.empty())
        complain(archive.shownName + ": -x leaves out every member that the patterns select");
    // Nothing selected by the patterns: the cautions said all there is to say.
    if (!noneSelected) printSummary(run, archive.shownName, interrupted);
    // The run failed past its members (an archive read as it came that ended without its
    // central directory): the library says why.
    if (result != PZ_OK && result != PZ_E_CANCELLED && result != PZ_E_NO_MATCH && !memberFailure &&
        !interrupted)
        complain(pz_last_error(archive.handle));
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
