// The extract and test operation: the loop over the chosen items and one item's steps.
#pragma once

#include <cstdint>
#include <string>

#include "punzip.h"

namespace extract {

struct ExtractSession;  // extract_session.h

struct DriverState {
    std::string outputPath;
    bool testMode = false;
    bool multiItemMode = false;
    ZINFOSTRUCT itemRecord = {};  // the driver's own item-information record
    std::string localName;        // the local header's name as read, kept for its room
};

// The caller's record of the running call as the entry point lends it to an extraction: its
// write-back of the working copy (never past the record's size) and the record itself, whose
// returned values the diagnostic log records. The entry point ends the call (the busy flag)
// once extractItems returns.
struct CallerRecord {
    void (*writeBack)(const UNZIPCMDSTRUCT &working) = nullptr;
    const UNZIPCMDSTRUCT *record = nullptr;
};

int32_t extractItems(ExtractSession &session, UNZIPCMDSTRUCT &cmd, const CallerRecord &caller);
int32_t extractItem(ExtractSession &session, UNZIPCMDSTRUCT &cmd);

// Prepares the archive and the pipeline for the item in work. Outside the selection loop the
// item's state is reset first (test mode, the pipeline's counts and bit reader, the progress
// percentage and status text) and the archive named afresh (archive::prepareArchive); then the
// pipeline's two buffers are allocated. 0, 4, 9 or 47.
int32_t prepareItem(ExtractSession &session, const char *archivePath);
// Releases the pipeline's two buffers that prepareItem allocated.
void freePipelineBuffers(ExtractSession &session);

// Releases what an operation may still hold when its call ends: the archive stream and read
// handle, an output file still in work (only a member cut short by an exception leaves one:
// its temporary file is removed, and the output path keeps what it held), the call's output
// tree, the pipeline's buffers and the selection loop's mode. A call that returned normally
// holds none of them any more, so there it changes nothing.
void releaseOperation(ExtractSession &session);

}  // namespace extract
