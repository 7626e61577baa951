// The extract and test operation. extractItems checks the destination, chooses the items
// (one by index, or every item an item list selects), reports status per item and turns the
// items' results into the call's result. extractItem does one item: its output path, the
// directories, the guards that keep a file from being written where it must not be, the
// overwrite questions, the local header and the member pipeline.
#include "record/extract/driver.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "archive/records.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/separator.h"
#include "record/catalogue/archive_file.h"
#include "record/catalogue/catalogue.h"
#include "record/catalogue/fault_points.h"
#include "record/catalogue/queries.h"
#include "record/catalogue/selection.h"
#include "record/extract/decryption.h"
#include "record/extract/extract_session.h"
#include "record/extract/output_file.h"
#include "record/extract/pipeline.h"
#include "record/extract/volume_steps.h"
#include "record/report/diagnostic_log.h"
#include "record/report/message_display.h"
#include "record/report/messages.h"
#include "record/report/status.h"

namespace extract {

namespace {

constexpr char kSep = platform::kSeparator;

// Extra texts of the refusals that keep a file from being written where it must not be.
constexpr const char kTextLeavesDestination[] =
    "The item's name leaves the destination directory (a \"..\" component). \nSkipping this item...";
constexpr const char kTextNotRegularFile[] =
    "The output path exists and is not a regular file; it is left as it is";
constexpr const char kTextPathTooLong[] = "The output path is too long";

// Longer output paths are refused whole; none is ever cut into the name of another file.
constexpr size_t kMaxOutputPath = 4095;

// The table's format with its one %s replaced by `value`, in full: a question or a status
// text that names the output path is never built by a format over outside text.
std::string formatWithText(report::MessageId id, const std::string &value) {
    const char *format = report::getMessageText(id, 0);
    std::string text = format != nullptr ? format : "";
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

std::string withTrailingSeparator(const char *destination) {
    std::string text = destination != nullptr ? destination : "";
    if (text.empty() || text.back() != kSep) text.push_back(kSep);
    return text;
}

// A ".." component between separators or at either end of the name. Both '/' and '\' count
// as separators here, whatever the platform's own: either is one in some archive's names.
bool hasParentComponent(const std::string &name) {
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        const bool boundary = i == name.size() || name[i] == '/' || name[i] == '\\' || name[i] == kSep;
        if (!boundary) continue;
        if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return true;
        start = i + 1;
    }
    return false;
}

// The final component of a name, whole.
std::string finalComponent(const std::string &name) {
    const size_t at = name.find_last_of(kSep);
    return at == std::string::npos ? name : name.substr(at + 1);
}

// Creates every missing directory of `path` up to its last separator through the call's
// output tree, opened at the destination (made when missing) by the first item: each
// directory is opened from the one above it, never followed through a symbolic link and never
// made current. A link on the way refuses the item with a report that names it; the
// destination itself may be or pass through a link, the caller's own choice. 0 or 28.
int32_t makeDirectories(ExtractSession &session, const std::string &destination,
                        const std::string &path, int32_t quiet) {
    if (openOutputDestination(session, destination) == UZ_OK &&
        makeOutputDirectories(session, path) == UZ_OK)
        return UZ_OK;
    if (session.output.reportFailure)
        report::reportError(session, UZ_CREATE_FAILED, session.output.failure.c_str(), quiet);
    return UZ_CREATE_FAILED;
}

// Asks an overwrite question; only Yes goes on (0 for Yes, else the item's result).
int32_t askOverwrite(ExtractSession &session, const std::string &path, bool readOnly) {
    const std::string text =
        formatWithText(readOnly ? report::kTextOverwriteReadOnly : report::kTextOverwrite, path);
    const int32_t answer =
        report::displayMessage(session, report::kKindOverwriteQuestion, UZ_MB_YESNOCANCEL,
                               readOnly ? 1 : 0, 0, text.c_str());
    if (answer == UZ_ID_CANCEL) return UZ_USER_CANCELLED;
    // No, or nobody could be asked: the file stays.
    if (answer != UZ_ID_YES) return UZ_USER_SKIPPED;
    if (readOnly) makeWritable(path);
    return UZ_OK;
}

// The checks that come before anything is written for the item: 0 to go on, else the
// item's result (already reported where a report is due).
int32_t guardOutput(ExtractSession &session, const UNZIPCMDSTRUCT &cmd,
                    const std::string &fullName) {
    const std::string &path = session.driver.outputPath;
    // The whole name counts, also when only its last component would be used.
    if (hasParentComponent(fullName)) {
        report::reportError(session, UZ_USER_SKIPPED, kTextLeavesDestination, cmd.quietFlag);
        return UZ_USER_SKIPPED;
    }
    if (path.size() > kMaxOutputPath) {
        report::reportError(session, UZ_CREATE_FAILED, kTextPathTooLong, cmd.quietFlag);
        return UZ_CREATE_FAILED;
    }
    const int32_t made =
        makeDirectories(session, withTrailingSeparator(cmd.lpszDestination), path, cmd.quietFlag);
    if (made != UZ_OK) return made;
    if (path.back() == kSep) return UZ_OK;  // a directory item: its directories are all it needs
    // The file is created under the platform's spelling of its path (upper case on Windows).
    session.driver.outputPath = platform::outputPathCase(session.driver.outputPath);

    // What is at the output path is looked at once: where nothing runs between here and the
    // file's creation that could change it (no question is asked), the creation takes it.
    platform::FileInfo existing;
    if (!platform::lstatPath(path, existing)) {
        noteOutputTarget(session, path, false, existing);
        return UZ_OK;
    }

    // The archive itself (the platform decides by identity or by spelling).
    if (platform::isArchiveItself(cmd.lpszZIPFile, path, existing)) {
        report::reportError(session, UZ_USER_SKIPPED, report::kTextSelfOverwrite, cmd.quietFlag);
        return UZ_USER_SKIPPED;
    }
    // A link, FIFO, device or directory is never followed or opened for writing.
    if (!existing.isRegular) {
        report::reportError(session, UZ_CREATE_FAILED, kTextNotRegularFile, cmd.quietFlag);
        return UZ_CREATE_FAILED;
    }
    if (cmd.overWriteFlag != 0) {
        noteOutputTarget(session, path, true, existing);
        return UZ_OK;
    }
    if (cmd.quietFlag != 0) return UZ_USER_SKIPPED;
    return askOverwrite(session, path, existing.isReadOnly);
}

// Reads the item's local header at its offset into the pipeline's copy through the archive
// stream (a spanned set, whose disks the stream follows); 0 or 3.
int32_t readLocalHeader(ExtractSession &session) {
    const archive::CentralHeader &central = session.catalogue.currentHeader;
    uint8_t raw[archive::kLocalHeaderSize];
    if (!archive::seekArchive(session, int64_t(central.localHeaderOffset)) ||
        archive::readArchiveBytes(session, raw, sizeof raw) != sizeof raw)
        return UZ_BAD_STRUCTURE;
    const archive::LocalHeader local = archive::parseLocalHeader(raw);
    if (local.signature != archive::kLocalHeaderSignature) return UZ_BAD_STRUCTURE;
    session.pipeline.localHeader = local;
    archive::readItemName(session, local.nameLength);
    return UZ_OK;
}

// The same through the pipeline's handle, which then reads the member's data: the block that
// holds the header is read into the input buffer, where the member's first data mostly lie
// too; 0 or 3.
int32_t readLocalHeaderThroughHandle(ExtractSession &session) {
    const archive::CentralHeader &central = session.catalogue.currentHeader;
    const int64_t offset = int64_t(central.localHeaderOffset);
    loadInputBlock(session, offset / int64_t(kInputBlockSize) * int64_t(kInputBlockSize));
    uint8_t raw[archive::kLocalHeaderSize];
    if (readArchiveAt(session, offset, raw, sizeof raw) != sizeof raw) return UZ_BAD_STRUCTURE;
    const archive::LocalHeader local = archive::parseLocalHeader(raw);
    if (local.signature != archive::kLocalHeaderSignature) return UZ_BAD_STRUCTURE;
    session.pipeline.localHeader = local;
    // As far as the file holds it.
    std::string &name = session.driver.localName;
    name.resize(local.nameLength);
    const size_t got = readArchiveAt(session, offset + int64_t(sizeof raw),
                                     reinterpret_cast<uint8_t *>(name.data()), name.size());
    archive::setItemName(session, reinterpret_cast<const uint8_t *>(name.data()), got);
    return UZ_OK;
}

// Whether the call keeps what its items share (the archive's stream and handle, the
// pipeline's buffers) from one item to the next; a spanned set's items each start afresh.
bool callKeepsItemState(ExtractSession &session) {
    return session.archiveState.callInProgress && !session.archiveState.multiVolume;
}

// Ends the item: no pointer to the driver's record survives, and what the item opened or
// allocated is released, or kept for the call's next item.
int32_t endItem(ExtractSession &session, UNZIPCMDSTRUCT &cmd, int32_t result) {
    cmd.zInfo = nullptr;
    forgetOutputTarget(session);
    if (session.archiveState.archiveStream != nullptr) archive::endArchiveStep(session);
    releaseItemHandle(session);
    if (!callKeepsItemState(session)) freePipelineBuffers(session);
    return result;
}

// The selection loop's mode, which the archive keeps too (archiveHeld), so that its queries
// stay on the archive the selection was made from.
void setSelectionLoop(ExtractSession &session, bool on) {
    session.driver.multiItemMode = on;
    session.archiveState.archiveHeld = on;
}

// Ends the whole operation: the record goes back to the caller, whose entry point then ends
// the call (and forgets the caller's record).
int32_t endOperation(ExtractSession &session, UNZIPCMDSTRUCT &cmd, int32_t result, bool writeBack,
                     const CallerRecord &caller) {
    cmd.zInfo = nullptr;
    setSelectionLoop(session, false);
    endCallStamps(session);
    if (writeBack) caller.writeBack(cmd);
    return result;
}

// What an item starts from, outside the selection loop.
void resetItemState(ExtractSession &session) {
    session.driver.testMode = false;
    PipelineState &p = session.pipeline;
    p.bytesHandedOn = 0;
    p.inputCount = 0;
    p.outputCount = 0;
    p.outputFailed = false;
    p.bitBuffer = 0;
    p.bitCount = 0;
    p.inputExhausted = 0;
    session.status.lastPercent = 0;
    session.status.statusText[0] = '\0';
}

}  // namespace

void freePipelineBuffers(ExtractSession &session) {
    forgetInputBlock(session);
    std::vector<uint8_t>().swap(session.pipeline.inputBuffer);
    std::vector<uint8_t>().swap(session.pipeline.outputBuffer);
}

int32_t prepareItem(ExtractSession &session, const char *archivePath) {
    if (!session.driver.multiItemMode) {
        resetItemState(session);
        const int32_t named = archive::prepareArchive(session, archivePath);
        if (named != UZ_OK) return named;
    }
    try {
        if (archive::allocationFails(archive::Allocation::PipelineBuffers)) throw std::bad_alloc();
        // Buffers that an earlier item of the call left are taken as they are: every byte
        // that is used is written first.
        if (session.pipeline.inputBuffer.size() != kInputBufferAllocation ||
            session.pipeline.outputBuffer.size() != kOutputBufferAllocation) {
            forgetInputBlock(session);
            session.pipeline.inputBuffer.assign(kInputBufferAllocation, 0);
            session.pipeline.outputBuffer.assign(kOutputBufferAllocation, 0);
        }
    } catch (const std::bad_alloc &) {
        freePipelineBuffers(session);
        return UZ_NO_MEMORY;
    }
    return UZ_OK;
}

int32_t extractItem(ExtractSession &session, UNZIPCMDSTRUCT &cmd) {
    // 1 and 2.
    session.status.lastPercent = 0;
    int32_t result = UZ_BAD_STRUCTURE;
    const bool indexMode = !session.driver.multiItemMode;
    const std::string destination = withTrailingSeparator(cmd.lpszDestination);

    // 3. In index mode the item is looked up here; the selection loop has loaded it.
    if (indexMode) {
        cmd.zInfo = &session.driver.itemRecord;
        if (archive::getItemInfoByIndex(session, cmd) != UZ_OK)
            return endItem(session, cmd, UZ_BAD_STRUCTURE);
    }

    // 4 to 7. The output path from the item's full name. The record's name is the caller's
    // display copy: it gets the same separators and, under noDirectoryNamesFlag, loses its
    // directories, but it never names the file.
    const std::string fullName = session.catalogue.itemName;
    std::string name = fullName;
    for (char &c : name)
        if (c == '/') c = kSep;
    for (char &c : session.driver.itemRecord.szFileName)
        if (c == '/') c = kSep;
    if (cmd.noDirectoryNamesFlag != 0) {
        const std::string shown = archive::fileNamePart(session.driver.itemRecord.szFileName);
        std::memset(session.driver.itemRecord.szFileName, 0,
                    sizeof session.driver.itemRecord.szFileName);
        std::memcpy(session.driver.itemRecord.szFileName, shown.data(),
                    std::min(shown.size(), sizeof session.driver.itemRecord.szFileName - 1));
        name = finalComponent(name);
    }
    // A name whose last component is "." names the directory it lies in, not a file: it is
    // an item of that directory, made (or found) like a directory item, and nothing is
    // written for it. (As a file, the existing directory refused it with 28 and stopped the
    // selection.)
    if (finalComponent(name) == ".") name.push_back(kSep);
    session.driver.outputPath = destination + name;

    // 8. Nothing is written for the item unless every guard lets it through.
    if (cmd.testFlag == 0) {
        const int32_t guard = guardOutput(session, cmd, fullName);
        if (guard != UZ_OK) return endItem(session, cmd, guard);
    }

    // 9 and 10.
    session.status.minorStatus = cmd.lpMinorStatus;
    session.status.minorUserData = cmd.lpMinorUserData;
    result = prepareItem(session, cmd.lpszZIPFile);
    if (result != UZ_OK) return endItem(session, cmd, result);

    // 11 to 13.
    session.driver.testMode = cmd.testFlag != 0;
    result = UZ_OK;
    if (archive::useArchive(session) == nullptr) result = UZ_FILE_NOT_FOUND;
    if (result == UZ_OK && indexMode) {
        result = archive::loadEndOfCentralDir(session, false);
        if (result == UZ_OK) {
            if (cmd.index < 0 ||
                cmd.index >= int32_t(session.archiveState.endOfCentralDir.totalEntries)) {
                result = UZ_BAD_INDEX;
            } else {
                if (!session.catalogue.catalogueValid) {
                    session.catalogue.catalogueCursor = 0;
                    result = archive::nextCatalogueItem(session);
                }
                if (result == UZ_OK) {
                    session.catalogue.catalogueCursor = cmd.index;
                    result = archive::nextCatalogueItem(session);
                }
            }
        }
    }

    // 14 and 15.
    const archive::CentralHeader &central = session.catalogue.currentHeader;
    session.decryption.memberEncrypted = (central.flags & archive::kFlagEncrypted) != 0;
    if (result == UZ_OK && !methodHasDecoder(central.method)) result = UZ_UNKNOWN_METHOD;

    // 16 to 18. The local header, from the disk that holds it. A single archive's header is
    // read through the handle that reads the member's data (19), which the call's items share.
    const bool spanned = session.archiveState.multiVolume;
    if (result == UZ_OK) {
        const archive::ArchiveState &state = session.archiveState;
        if (!spanned) {
            result = holdArchiveHandle(session, cmd.lpszZIPFile);
            if (result == UZ_OK) result = readLocalHeaderThroughHandle(session);
        } else if (int32_t(central.diskNumberStart) == state.currentDisk) {
            result = readLocalHeader(session);
        } else {
            // The prompts may let anything change at the output path.
            forgetOutputTarget(session);
            if (!promptForLocalHeaderDisk(session, int32_t(central.diskNumberStart)))
                result = UZ_BAD_STRUCTURE;
        }
    }
    if (session.archiveState.archiveStream != nullptr) archive::endArchiveStep(session);
    if (result != UZ_OK) return endItem(session, cmd, result);

    // 19.
    if (spanned) {
        result = openArchiveHandle(session, cmd.lpszZIPFile);
        if (result != UZ_OK) return endItem(session, cmd, result);
    }
    {
        const std::string text =
            formatWithText(session.driver.testMode ? report::kTextTesting : report::kTextExtracting,
                           session.driver.outputPath);
        std::snprintf(session.status.statusText, sizeof session.status.statusText, "%s",
                      text.c_str());
    }
    if (session.driver.outputPath.back() != kSep) {
        session.output.outputAttributes = session.driver.itemRecord.dwAttributes & 7u;
        result = processMember(session, session.driver.outputPath);
        // The file appears only when the member checked out; a failed or cancelled member
        // leaves none and keeps whatever stood at the output path.
        if (!session.driver.testMode) {
            result = settleOutputFile(session, result);
            if (result != UZ_OK && session.output.reportFailure) {
                report::reportError(session, result, session.output.failure.c_str(), cmd.quietFlag);
                session.output.reportFailure = false;
            }
        }
        if (result == UZ_BAD_KEY) {
            if (cmd.quietFlag != 0) {
                result = UZ_USER_SKIPPED;
            } else {
                const std::string text =
                    formatWithText(report::kTextWrongCode, session.driver.outputPath);
                const int32_t answer = report::displayMessage(
                    session, report::kKindWrongCodeQuestion, UZ_MB_OKCANCEL, 0, 0, text.c_str());
                result = answer == UZ_ID_CANCEL ? UZ_BAD_KEY : UZ_USER_SKIPPED;
            }
        }
    }

    // 20.
    return endItem(session, cmd, result);
}

void releaseOperation(ExtractSession &session) {
    setSelectionLoop(session, false);
    archive::closeArchive(session);
    closeArchiveHandle(session);
    releaseOutput(session);
    freePipelineBuffers(session);
}

int32_t extractItems(ExtractSession &session, UNZIPCMDSTRUCT &cmd, const CallerRecord &caller) {
    const bool testing = cmd.testFlag != 0;

    // 1. The destination, unless testing: present, not empty, absolute.
    if (!testing) {
        bool refused = true;
        report::MessageId textId = report::kTextNoDestination;
        if (cmd.lpszDestination == nullptr)
            textId = report::kTextNoDestination;
        else if (!platform::destinationIsComplete(cmd.lpszDestination))
            textId = report::kTextDestinationIncomplete;
        else if (!platform::isAbsolutePath(cmd.lpszDestination))
            textId = report::kTextDestinationNotAbsolute;
        else
            refused = false;
        if (refused) {
            report::reportError(session, UZ_SYNTAX_ERROR, textId, cmd.quietFlag);
            return UZ_SYNTAX_ERROR;
        }
    }

    // 2 and 3.
    session.output.openMode = cmd.textModeFlag != 0 ? OpenMode::Text : OpenMode::Binary;
    beginCallStamps(session);
    session.selection.destinationDirectory = withTrailingSeparator(cmd.lpszDestination);
    const char *destinationText = cmd.lpszDestination != nullptr ? cmd.lpszDestination : "";
    setSelectionLoop(session, false);

    // 4. Index mode.
    if (cmd.lpszFilespec == nullptr) {
        if (cmd.index < 0) {
            report::reportError(session, UZ_SYNTAX_ERROR, report::kTextNoItemList, cmd.quietFlag);
            return endOperation(session, cmd, UZ_SYNTAX_ERROR, false, caller);
        }
        resetItemState(session);
        int32_t result = archive::countArchiveItems(session, cmd);
        if (result != UZ_OK) return endOperation(session, cmd, result, false, caller);
        if (cmd.index > cmd.returnCount - 1) {
            cmd.zInfo = nullptr;
            caller.writeBack(cmd);
            report::reportError(session, UZ_BAD_INDEX, report::kTextIndexTooHigh, cmd.quietFlag);
            return endOperation(session, cmd, UZ_BAD_INDEX, false, caller);
        }
        if (session.archiveState.multiVolume &&
            sameDriveRefused(session, destinationText, cmd.lpszZIPFile))
            return endOperation(session, cmd, UZ_SAME_VOLUME, false, caller);
        result = extractItem(session, cmd);
        if (result != UZ_OK && result != UZ_USER_CANCELLED && result != UZ_USER_SKIPPED)
            report::reportError(session, result, report::kTextProblemExtracting, cmd.quietFlag);
        session.archiveState.archiveName.clear();
        return endOperation(session, cmd, result, true, caller);
    }

    // 5. Filespec mode.
    session.status.majorStatus = cmd.lpMajorStatus;
    session.status.majorUserData = cmd.lpMajorUserData;
    resetItemState(session);
    int32_t result = archive::countMatchingItems(session, cmd);
    if (result != UZ_OK) return endOperation(session, cmd, result, false, caller);
    if (cmd.returnCount == 0) {
        cmd.zInfo = nullptr;
        caller.writeBack(cmd);
        report::reportError(session, UZ_NO_FILES, report::kTextNoMatch, cmd.quietFlag);
        return endOperation(session, cmd, UZ_NO_FILES, false, caller);
    }
    if (session.archiveState.multiVolume &&
        sameDriveRefused(session, destinationText, cmd.lpszZIPFile))
        return endOperation(session, cmd, UZ_SAME_VOLUME, false, caller);

    setSelectionLoop(session, true);
    const int32_t total = cmd.returnCount;
    for (int32_t i = 1; i <= total; ++i) {
        cmd.zInfo = &session.driver.itemRecord;
        const int32_t found = archive::findNextMatchingItem(session, cmd);
        if (found != UZ_OK) {
            report::reportError(session, found, report::kTextNoMoreItems, cmd.quietFlag);
            return endOperation(session, cmd, found, true, caller);
        }
        cmd.index = session.driver.itemRecord.wIndex;

        char text[64];
        std::snprintf(text, sizeof text,
                      report::getMessageText(report::kTextItemOf, report::kExtraTextSlot), int(i),
                      int(total));
        if (report::reportMajorStatus(session, text, total, i))
            result = UZ_APP_CANCELLED;
        else
            result = extractItem(session, cmd);

        if (result == UZ_OK || result == UZ_USER_SKIPPED) continue;
        if (result != UZ_USER_CANCELLED && result != UZ_APP_CANCELLED)
            report::reportError(session, result, report::kTextProblemExtracting, cmd.quietFlag);
        break;
    }

    // 6.
    setSelectionLoop(session, false);
    session.archiveState.archiveName.clear();
    cmd.zInfo = nullptr;
    caller.writeBack(cmd);
    if (result == UZ_OK || result == UZ_BAD_KEY)
        report::logOutgoingValues(session, result, caller.record);
    else
        report::reportError(session, result, "", cmd.quietFlag);
    return endOperation(session, cmd, result, false, caller);
}

}  // namespace extract
