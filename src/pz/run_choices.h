// What an extraction run decides for each member, whichever way its members come (from the
// central directory, or one by one from a stream): whether the options select it, and what
// the overwrite policy does with whatever is at its target. Both runs ask here, so that a
// member is taken or left, and a file replaced, kept or renamed, for the same reasons.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "extract/member_decoder.h"
#include "extract/output_tree.h"
#include "pz.h"

namespace pzapi {

// Whether `options` select `entry`: volume labels never; directories not without their paths
// (junk paths) nor under PZ_EXTRACT_NO_DIRS; with indexes, exactly those (`byIndex`, by the
// entry's index; past its end: not chosen); else the include and exclude patterns, counting
// each include pattern's hits in options.pattern_hits.
bool selectedByOptions(const pz_extract_options &options, const archive::ZipEntry &entry,
                       const std::vector<bool> &byIndex);

// The start of a run: the include patterns' hit counts set to 0 and, unless testing, the
// output tree opened on the options' destination (the current directory when none) with their
// set-id and time settings. kOk, or the tree's failure with `error` set.
extract::TreeResult beginRun(const pz_extract_options &options, bool testing,
                             extract::OutputTree &tree, std::string &error);

// Hands options.progress (when there is one) the end event of `entry`, written at `path`:
// `result`, its text or a warning (`error`), a made link's target (`linkTarget`, or null).
// True when the callback asks the run to stop.
bool reportEnd(const pz_extract_options &options, const pz_entry &entry, const std::string &path,
               int result, const std::string &error, const char *linkTarget);

// The password that opens an encrypted member, by `check` (which tries one, null for none,
// without reading the member): `password`, the run's own (given, or the last that worked),
// then the answers of options.ask_password about `entry`, until one passes or the callback
// gives up. PZ_OK with `password` set to the one that passed (and `changed` when an answer
// gave it), else the last check's result with `error` its text. Answers are wiped.
int findPassword(const pz_extract_options &options, const pz_entry &entry,
                 const std::function<extract::MemberOutcome(const char *)> &check,
                 std::string &password, bool &changed, std::string &error);

// The answers that hold for the rest of a run once given: replace all, keep all.
struct OverwriteAnswers {
    bool replaceAll = false;
    bool keepAll = false;
};

// The overwrite policy for member `entry` (as `shown` to the question) at `path`: PZ_OK to
// write, PZ_E_SKIPPED to leave what is there (with `error` set when a rename answer gave a
// name that cannot be used), PZ_E_CREATE when a directory is in the way or the target cannot
// be looked at, PZ_E_CANCELLED when the question said cancel. A rename answer changes `path`.
// `seen` tells what the last look found there, when that was nothing, a file or a link.
int decideOverwrite(extract::OutputTree &tree, const pz_extract_options &options,
                    const archive::ZipEntry &entry, const pz_entry &shown,
                    OverwriteAnswers &answers, std::string &path, extract::TargetSeen &seen,
                    std::string &error);

}  // namespace pzapi
