// The selection and the overwrite policy of an extraction run (see run_choices.h).
#include "pz/run_choices.h"

#include "extract/cipher_keys.h"
#include "pz/results.h"

namespace pzapi {

namespace {
// Size in bytes of the buffer a rename answer is written into, its closing zero included, so a new
// name has at most 4095 bytes.
constexpr size_t kRenameCapacity = 4096;
}  // namespace

bool selectedByOptions(const pz_extract_options &options, const archive::ZipEntry &entry,
                       const std::vector<bool> &byIndex) {
    if (entry.isVolumeLabel) return false;
    // Without their paths, directories have nothing to make.
    if (entry.isDirectory && (options.flags & PZ_EXTRACT_JUNK_PATHS) != 0) return false;
    // Indexes settle the matter here: PZ_EXTRACT_NO_DIRS and the patterns are not looked at, and
    // no hits are counted. The range test comes before the cast and the lookup, so an index past
    // the end of `byIndex` is simply not chosen.
    if (options.index_count != 0) return entry.index < byIndex.size() && byIndex[size_t(entry.index)];
    if (entry.isDirectory && (options.flags & PZ_EXTRACT_NO_DIRS) != 0) return false;
    const uint32_t matchFlags = (options.flags & PZ_EXTRACT_CASELESS) != 0 ? PZ_MATCH_CASELESS : 0;
    if (options.include_count != 0 && options.include != nullptr) {
        // There is no early exit on a match, because each pattern that fits must have its own hit
        // counted. With the patterns "*.txt" and "a*", a member "a.txt" adds one to both. Hits are
        // counted before the exclude patterns run, so a member they then drop has still counted.
        bool any = false;
        for (size_t p = 0; p < options.include_count; ++p) {
            // A null pattern matches nothing; if all of them are null, `any` stays false and the
            // member is left out.
            if (options.include[p] == nullptr) continue;
            if (pz_match(options.include[p], entry.name.c_str(), matchFlags)) {
                any = true;
                if (options.pattern_hits != nullptr) ++options.pattern_hits[p];
            }
        }
        if (!any) return false;
    }
    if (options.exclude != nullptr)
        for (size_t p = 0; p < options.exclude_count; ++p)
            if (options.exclude[p] != nullptr &&
                pz_match(options.exclude[p], entry.name.c_str(), matchFlags))
                return false;
    return true;
}

int decideOverwrite(extract::OutputTree &tree, const pz_extract_options &options,
                    const archive::ZipEntry &entry, const pz_entry &shown,
                    OverwriteAnswers &answers, std::string &path, extract::TargetSeen &seen,
                    std::string &error) {
    // Each round looks at the current `path`; only a rename answer leads to another round. The
    // limit ends a run of answers that keep naming existing files, and the member is then skipped.
    for (int round = 0; round < 100; ++round) {
        const extract::ExistingFile existing = tree.probe(path);
        using Kind = extract::ExistingFile::Kind;
        // Reset in each round, so that after a rename it speaks of the new path and not of the one
        // before.
        seen = extract::TargetSeen::kUnchecked;
        if (!existing.blocked && existing.kind == Kind::kNone) seen = extract::TargetSeen::kNothing;
        if (!existing.blocked && (existing.kind == Kind::kFile || existing.kind == Kind::kLink))
            seen = extract::TargetSeen::kFileOrLink;
        // Nothing to ask about: the file cannot be made there, and making it says why.
        if (existing.blocked) return PZ_OK;
        if (!existing.failure.empty()) {
            error = existing.failure;
            return PZ_E_CREATE;
        }
        // Tested ahead of the policy, so a directory in the way is an error even under
        // PZ_OVERWRITE_NEVER, not a skip.
        if (existing.kind == Kind::kDirectory) {
            error = "'" + path + "': a directory is in the way";
            return PZ_E_CREATE;
        }
        const bool exists = existing.kind != Kind::kNone;
        switch (options.overwrite) {
        case PZ_OVERWRITE_ALWAYS: return PZ_OK;
        case PZ_OVERWRITE_NEVER: return exists ? PZ_E_SKIPPED : PZ_OK;
        case PZ_OVERWRITE_FRESHEN:
            // Equal times count as up to date: with 100 on disk, a member at 100 is skipped and
            // one at 101 replaces it. PZ_OVERWRITE_UPDATE compares the same way but also writes a
            // file that is missing.
            if (!exists || existing.mtime >= entry.mtime) return PZ_E_SKIPPED;
            return PZ_OK;
        case PZ_OVERWRITE_UPDATE:
            if (exists && existing.mtime >= entry.mtime) return PZ_E_SKIPPED;
            return PZ_OK;
        case PZ_OVERWRITE_ASK:
        default: break;
        }
        if (!exists || answers.replaceAll) return PZ_OK;
        // Without a callback to ask, an existing file is kept, as if the answer had been no.
        if (answers.keepAll || options.ask == nullptr) return PZ_E_SKIPPED;
        char renamed[kRenameCapacity] = {};
        const pz_answer answer =
            options.ask(&shown, path.c_str(), renamed, sizeof renamed, options.user);
        switch (answer) {
        case PZ_ANSWER_YES: return PZ_OK;
        case PZ_ANSWER_ALL: answers.replaceAll = true; return PZ_OK;
        case PZ_ANSWER_NONE: answers.keepAll = true; return PZ_E_SKIPPED;
        case PZ_ANSWER_CANCEL: return PZ_E_CANCELLED;
        case PZ_ANSWER_RENAME: {
            // The callback may have filled the whole buffer, so the end is forced before the name
            // is read as a string.
            renamed[sizeof renamed - 1] = '\0';
            std::string cleaned, why;
            // `path` changes only once the name has passed; a refused name leaves the old path in
            // place and gives its reason in `error`.
            if (!extract::cleanPath(renamed, false, false, cleaned, why)) {
                error = why;
                return PZ_E_SKIPPED;
            }
            path = cleaned;
            continue;  // the new name may exist too
        }
        case PZ_ANSWER_NO:
        default: return PZ_E_SKIPPED;
        }
    }
    return PZ_E_SKIPPED;
}

extract::TreeResult beginRun(const pz_extract_options &options, bool testing,
                             extract::OutputTree &tree, std::string &error) {
    // Done before the return for testing, since a test run counts pattern hits too. The array
    // needs `include_count` elements.
    if (options.pattern_hits != nullptr)
        for (size_t p = 0; p < options.include_count; ++p) options.pattern_hits[p] = 0;
    if (testing) return extract::TreeResult::kOk;
    const std::string destination =
        options.destination != nullptr && *options.destination != '\0' ? options.destination : ".";
    tree.setKeepSetId((options.flags & PZ_EXTRACT_SETID) != 0);
    tree.setTimes((options.flags & PZ_EXTRACT_NO_TIMES) == 0);
    return tree.open(destination, error);
}

bool reportEnd(const pz_extract_options &options, const pz_entry &entry, const std::string &path,
               int result, const std::string &error, const char *linkTarget) {
    if (options.progress == nullptr) return false;
    pz_event_info info{};
    info.event = PZ_EVENT_END;
    info.entry = &entry;
    // The event borrows the caller's strings and entry, so these pointers are good only while the
    // callback runs.
    info.path = path.c_str();
    // Both are the member's full size whatever `result` says, so a skipped or failed member also
    // ends with done equal to total.
    info.done = info.total = entry.size;
    info.result = result;
    info.error = error.c_str();
    info.link_target = linkTarget;
    return options.progress(&info, options.user) != 0;
}

int findPassword(const pz_extract_options &options, const pz_entry &entry,
                 const std::function<extract::MemberOutcome(const char *)> &check,
                 std::string &password, bool &changed, std::string &error) {
    constexpr size_t kPasswordCapacity = 256;
    extract::MemberOutcome checked = check(password.empty() ? nullptr : password.c_str());
    if (checked.result == extract::MemberResult::kOk) return PZ_OK;
    // Only a missing or wrong password is worth a question; any other failure would not be cured
    // by one and is returned at once.
    if (checked.result != extract::MemberResult::kEncrypted &&
        checked.result != extract::MemberResult::kBadPassword) {
        error = checked.error;
        return resultOf(checked.result);
    }
    // `attempt` starts at 1 for each member. With no callback the loop is never entered, and the
    // first check's result is what the caller gets.
    for (int attempt = 1; options.ask_password != nullptr; ++attempt) {
        char buffer[kPasswordCapacity] = {};
        const int answered = options.ask_password(&entry, attempt, buffer, sizeof buffer, options.user);
        buffer[sizeof buffer - 1] = '\0';
        // Giving up leaves `checked` as the previous check set it, and that is the result returned
        // below.
        if (answered == 0) {
            extract::wipeSecret(buffer, sizeof buffer);
            break;
        }
        checked = check(buffer);
        if (checked.result == extract::MemberResult::kOk) {
            // The old password is wiped before the new one replaces it, and `buffer` only after it
            // has been copied.
            extract::wipeSecret(password);
            password = buffer;
            changed = true;
            extract::wipeSecret(buffer, sizeof buffer);
            return PZ_OK;
        }
        extract::wipeSecret(buffer, sizeof buffer);
        // A wrong password brings the next question; any other result ends the asking and is
        // reported.
        if (checked.result != extract::MemberResult::kBadPassword) break;
    }
    error = checked.error;
    return resultOf(checked.result);
}

}  // namespace pzapi
