// Output files of the record interface: each is written through the call's output tree under
// a temporary name beside its target and put in place only when the member checked out, so
// that a file appears whole or not at all and an existing file is replaced, never written
// through. Creation keeps the read-only refusal and its retry, writes are binary or text mode,
// and the finish stamps the member's date, time and attributes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "extract/output_tree.h"
#include "platform/files.h"

namespace extract {

struct ExtractSession;  // extract_session.h

enum class OpenMode { Binary, Text };

struct OutputState {
    // A plain descriptor that takes the output while no file of the tree is in work (the
    // member harness of the tests decodes into one); -1 otherwise.
    int outputHandle = -1;
    OpenMode openMode = OpenMode::Binary;
    uint32_t outputAttributes = 0;
    std::string outputFilePath;  // the target of the file in work, as the driver spelled it

    // The call's destination, opened (and made) by the first item that writes, and the
    // spelling of its path that output paths begin with (with its trailing separator).
    std::unique_ptr<OutputTree> tree;
    std::string treeDestination;
    // Set when the tree was opened for one file outside any destination (a caller of
    // createOutputFile without a call's destination): it goes with that file.
    bool treeForOneFile = false;
    // The file in work, under its temporary name until settleOutputFile puts it in place,
    // and the time stamp that finishOutputFile chose for it (-1: the system's own).
    std::unique_ptr<OutputFile> file;
    bool finished = false;
    int64_t stamp = -1;
    // Why the last directory walk, creation or finish failed, naming the path. A failure that
    // the result's own message does not explain (a symbolic link in the way, a file that could
    // not be put in place) is for the driver to report with this text.
    std::string failure;
    bool reportFailure = false;

    // What the driver's guard found at an output path just before the file's creation, with
    // nothing run in between that could have changed it: createOutputFile takes it rather
    // than look again. Taken once, by the creation of that path.
    bool targetKnown = false;
    bool targetExists = false;
    std::string targetPath;
    platform::FileInfo targetInfo;
    // The file in work was created on that look (nothing there, or a regular file), and
    // nothing that could change the target has run since: settleOutputFile puts the file in
    // place without looking at the target again.
    bool targetUnchanged = false;

    // The stamps of one extraction (beginCallStamps): the time zone is read by the first
    // stamp's conversion alone, the system's own; later stamps take the offset in force at
    // their moment from the zone as read, or go to the system's conversion again where the
    // local time is not plainly one moment. Outside an extraction every stamp is the system's.
    struct StampClock {
        bool inCall = false;
        bool zoneRead = false;
        // The last stamp converted: its packed date and time, its moment, and whether the
        // system's conversion made it (else the one here did).
        bool haveLast = false;
        uint32_t lastPacked = 0;
        int64_t lastStamp = -1;
        bool lastBySystem = false;
    } clock;
};

// Notes what `path` held when the guard looked at it (`exists`, and then `info`), for the
// creation of that path that follows; forgotten when anything else may run first.
void noteOutputTarget(ExtractSession &session, const std::string &path, bool exists,
                      const platform::FileInfo &info);
void forgetOutputTarget(ExtractSession &session);

// The start and end of an extraction's stamps (see StampClock).
void beginCallStamps(ExtractSession &session);
void endCallStamps(ExtractSession &session);
// Seconds since 1970 UTC of an MS-DOS date and time read as local time, with the
// daylight-saving rule of that date; out-of-range fields roll over as the system's
// conversion rolls them (month 0: December before; 62 seconds: the next minute). False when
// the system cannot convert it.
bool dosStampToEpoch(ExtractSession &session, uint16_t date, uint16_t time, int64_t &epochSeconds);

// Opens the destination `destination` (made with its missing parents) as the call's tree,
// unless it is open already: 0, or 28 with `output.failure` set.
int32_t openOutputDestination(ExtractSession &session, const std::string &destination);
// Makes the missing directories of `path` (an output path in the call's destination) up to its
// last separator, each from the one above it without following a link: 0, or 28 with
// `output.failure` set (and to be reported when a link was in the way).
int32_t makeOutputDirectories(ExtractSession &session, const std::string &path);

// Starts the output file for `path` under a temporary name beside it: 0, or 28 when the target
// is read-only (unless the read-only retry may make it writable), is the archive held open,
// or the temporary file cannot be made.
int32_t createOutputFile(ExtractSession &session, const std::string &path);
// Writes decoded bytes, translating line ends in text mode; the count of decoded bytes
// that were taken.
size_t writeOutputBytes(ExtractSession &session, const uint8_t *bytes, size_t count);
// The end of a member's decoding that gives the file the member's time stamp; the file stays
// under its temporary name until settleOutputFile.
void finishOutputFile(ExtractSession &session);
// The end of a member's decoding without a stamp (cancel, a failed write, no decoder): the
// temporary file is removed, and whatever was at the target stays as it was.
void closeOutputFile(ExtractSession &session);
// Settles the file in work by the member's result. Only a finished member whose result is 0
// is put in place: the file, with its stamp, renamed over whatever file was at the target,
// then given its attributes; 0, or 28 (50 for lack of room) when it could not be, the target
// then unchanged. Any other result removes the temporary file and is returned as it is.
int32_t settleOutputFile(ExtractSession &session, int32_t result);
int32_t makeWritable(const std::string &path);

// Ends the call's output: a file still in work is removed and the tree is closed.
void releaseOutput(ExtractSession &session);

}  // namespace extract
