// One extraction (or test) run of an archive read from its central directory: what
// pz_extract does once its options are checked.
//
// A run walks the selected entries in archive order on the calling thread: it works out each
// output path inside the destination, applies the overwrite policy (asking when told to), gets
// a password when an encrypted member needs one, decodes the member into a temporary file that
// the output tree renames into place only after the size, CRC and authentication checks, and
// reports each member's begin, progress and end.
//
// With `threads` above 1, an AheadPool's workers take members on ahead of the calling thread
// (see ahead_pool.h). The calling thread makes the member's directories when it offers the job
// (so that the tree has one owner) and later, in archive order, asks its questions, replays
// the progress and renames the file into place: questions, progress, results and the files
// left behind are the same as with one thread. A member whose directories an earlier member
// still to come might take as a file, a link (AheadWindow), or (when a question may rename
// members) a directory not made yet, is done in order. A cancel or a failure that ends the run
// stops the workers; their files and the directories made for members never reached are
// removed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "extract/member_decoder.h"
#include "extract/output_tree.h"
#include "pz.h"
#include "pz/ahead_pool.h"
#include "pz/ahead_window.h"
#include "pz/handles.h"
#include "pz/run_choices.h"
#include "pz/run_sink.h"

namespace pzapi {

class ExtractRun final : private SinkListener {
public:
    // A run of `archive` (opened from its central directory) with `options`, already checked:
    // a known overwrite policy and flags, counts with their arrays. Both must outlive the run.
    ExtractRun(pz_archive *archive, const pz_extract_options &options);
    // However the run ends: the workers stop, the files they made ahead go, and so do the
    // directories made for members the run never reached.
    ~ExtractRun();
    ExtractRun(const ExtractRun &) = delete;
    ExtractRun &operator=(const ExtractRun &) = delete;

    // Runs it once: the pz_result of pz_extract (the archive's error text set), the counts in
    // `summary`.
    int go(pz_extract_summary &summary);

private:
    // SinkListener, for members decoded on the calling thread.
    bool reached(uint64_t done) override { return progress(done, current_.size); }
    bool stopped() const override { return cancelled(); }

    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // Reports progress; false when the caller asked to stop.
    bool progress(uint64_t done, uint64_t total);
    bool selected(const archive::ZipEntry &entry, const std::vector<bool> &byIndex);
    int processEntry(size_t index, AheadJob *job);
    int processFile(size_t index, const std::string &path, AheadJob *job, std::string &error,
                    std::string &note, bool &reached);
    int decide(const archive::ZipEntry &entry, std::string &path, std::string &error);
    int obtainPassword(size_t index, std::string &error);
    int decodeInto(size_t index, RunSink &sink, std::string &error, std::string &note);
    int decodedResult(size_t index, const extract::MemberOutcome &outcome, bool outputFailed,
                      bool collecting, const std::string &writeError, std::string &error);
    int finishAhead(size_t index, AheadJob &job, std::string &error, std::string &note);
    bool worthAhead(const archive::ZipEntry &entry) const;
    std::unique_ptr<AheadJob> prepareAhead(size_t index, const std::string &path);
    std::string aheadPath(size_t index) const;
    // The owner to give member `index`'s output: none unless PZ_EXTRACT_OWNERS.
    extract::Owner ownerOf(size_t index) const;
    bool begin(size_t index, const std::string &path);
    bool end(int result, const std::string &error);

    pz_archive *archive_;
    const archive::ZipReader &reader_;
    const pz_extract_options &options_;
    bool test_;
    extract::OutputTree tree_;
    extract::DecodeScratch scratch_;
    std::string password_;
    std::vector<uint8_t> writeBuffer_;  // RunSink's gathering buffer, made once per run
    OverwriteAnswers answers_;  // replace all, keep all: once given, for the run
    // decide() has just probed the member's target and found nothing, a file or a link: the
    // rename into place need not look again.
    extract::TargetSeen targetSeen_ = extract::TargetSeen::kUnchecked;
    // A password was asked for and replaced the one the workers were given: an encrypted
    // member they did is done again, and no more go to them.
    bool passwordChanged_ = false;
    std::atomic<bool> cancelled_{false};
    pz_entry current_{};
    std::string currentPath_;
    std::string linkTarget_;  // the member in hand was made as a link to this
    pz_extract_summary summary_{};
    int firstFailure_ = PZ_OK;
    // The selected members from the one in hand to the last one offered ahead.
    AheadWindow window_;
    // Declared last, so that its workers stop (and its jobs' files go) before the tree does.
    std::unique_ptr<AheadPool> pool_;
};

}  // namespace pzapi
