// The query function codes: counting, the item walk, the item by index, the comment, and the
// filling of the item-information record.
#include "record/catalogue/queries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "record/catalogue/archive_file.h"
#include "record/catalogue/catalogue.h"
#include "record/catalogue/catalogue_session.h"
#include "record/catalogue/selection.h"
#include "record/catalogue/volume_set.h"
#include "record/report/message_display.h"
#include "record/report/messages.h"

namespace archive {

namespace {

// Extra text of a directory that holds more items than its end record counts.
constexpr const char kTextUncountedItems[] =
    "The central directory holds more items than the end record counts";

// A null path matches no archive. The comparison is exact, so the same file under another spelling
// counts as a different archive and its walk starts over.
bool sameName(const char *path, const std::string &name) {
    return path != nullptr && name == path;
}

// The record of the current item, from currentHeader and itemName.
void fillItemRecord(CatalogueSession &session, ZINFOSTRUCT &info, uint16_t index,
                    bool fullAttributes) {
    const CentralHeader &h = session.catalogue.currentHeader;
    const std::string &name = session.catalogue.itemName;
    // The packed date holds the day in bits 0-4, the month in bits 5-8 and the years since 1980
    // above them; the time holds hours from bit 11 and minutes in bits 5-10. Date 0x5A6F and time
    // 0x6C20 give "01/15/25  13:33": year 45 + 80 = 125, modulo 100 is 25. Each number has two
    // digits whatever the bits, so the text is 15 characters long, and itemIsNewer relies on that
    // by picking its digits at fixed positions.
    std::snprintf(session.queryState.itemDateText, sizeof session.queryState.itemDateText,
                  "%02u/%02u/%02u  %02u:%02u", unsigned((h.modDate >> 5) & 0x0F),
                  unsigned(h.modDate & 0x1F), unsigned(((h.modDate >> 9) + 80) % 100),
                  unsigned(h.modTime >> 11), unsigned((h.modTime >> 5) & 0x3F));
    info.dwCompressedSize = h.compressedSize;
    info.dwUncompressedSize = h.uncompressedSize;
    info.wMethod = h.method;
    info.dwCrc32 = h.crc32;
    // Clearing the whole field removes the rest of a longer earlier name and supplies the ending
    // zero, since the copy below stops one byte short. A name too long for the field is cut;
    // catalogue.itemName keeps it whole.
    std::memset(info.szFileName, 0, sizeof info.szFileName);
    std::memcpy(info.szFileName, name.data(), std::min(name.size(), sizeof info.szFileName - 1));
    info.wHasPath = name.find('/') != std::string::npos ? 1 : 0;
    // 15 characters and the zero; the last two bytes of the field are left as they were.
    std::memcpy(info.szDateTime, session.queryState.itemDateText, 16);
    info.wIndex = index;
    // The short form drops the upper half and bit 15, so that 0x8000 there means an encrypted item
    // and nothing else: 0x81A40020 becomes 0x0020, or 0x8020 when encrypted.
    uint32_t attributes = fullAttributes ? h.externalAttributes : (h.externalAttributes & 0x7FFF);
    if (h.flags & kFlagEncrypted) attributes |= 0x8000;
    info.dwAttributes = attributes;
}

}  // namespace

// The number comes from the end record; no item is walked to get it. The call also rewinds the
// walk, which is why getNextItemInfo and countMatchingItems use it to start from the first item.
// On failure returnCount is 0.
int32_t countArchiveItems(CatalogueSession &session, UNZIPCMDSTRUCT &cmd) {
    session.queryState.nextItemNumber = 0;
    int32_t result = prepareArchive(session, cmd.lpszZIPFile);
    if (result != UZ_OK) {
        report::reportError(session, result, report::kTextNoValidZip, cmd.quietFlag);
        cmd.returnCount = 0;
        return result;
    }
    if (useArchive(session) == nullptr) {
        cmd.returnCount = 0;
        report::reportError(session, UZ_FILE_NOT_FOUND, report::kTextProblemReading, cmd.quietFlag);
        return UZ_FILE_NOT_FOUND;
    }
    result = loadEndOfCentralDir(session, false);
    endArchiveStep(session);
    // Together with nextItemNumber this puts the walk back at the first item; resetting one
    // without the other would give items wrong index numbers.
    session.catalogue.catalogueCursor = 0;
    if (result != UZ_OK) {
        cmd.returnCount = 0;
        report::reportError(session, result, report::kTextProblemReading, cmd.quietFlag);
        return result;
    }
    cmd.returnCount = session.archiveState.endOfCentralDir.totalEntries;
    return UZ_OK;
}

// Gives one item per call and goes on where the last call stopped, as long as the command names
// the archive the session holds. A new name, or a forgotten one, first goes through
// countArchiveItems.
int32_t getNextItemInfo(CatalogueSession &session, UNZIPCMDSTRUCT &cmd) {
    if (cmd.zInfo == nullptr) {
        report::reportError(session, UZ_SYNTAX_ERROR, report::kTextNoCommandStructure,
                            cmd.quietFlag);
        return UZ_SYNTAX_ERROR;
    }
    // The test for an empty held name is needed on its own: an empty path would equal it, and
    // getItemInfoByIndex empties it to make the next walk start over.
    if (!sameName(cmd.lpszZIPFile, session.archiveState.archiveName) ||
        session.archiveState.archiveName.empty()) {
        if (countArchiveItems(session, cmd) != UZ_OK) {
            // Whatever code the count failed with, the caller gets UZ_BAD_STRUCTURE; the count has
            // already reported its own error.
            report::reportError(session, UZ_BAD_STRUCTURE, report::kTextProblemReading,
                                cmd.quietFlag);
            return UZ_BAD_STRUCTURE;
        }
        if (cmd.returnCount == 0) {
            report::reportError(session, UZ_UNEXPECTED_END, report::kTextNoMoreItems,
                                cmd.quietFlag);
            return UZ_UNEXPECTED_END;
        }
    }
    if (useArchive(session) == nullptr) {
        report::reportError(session, UZ_FILE_NOT_FOUND, report::kTextProblemOpening, cmd.quietFlag);
        return UZ_FILE_NOT_FOUND;
    }
    int32_t result = nextCatalogueItem(session);
    endArchiveStep(session);
    // The end of the walk comes out here too, so it is passed on without a report of its own;
    // findNextMatchingItem takes it as the end of its loop.
    if (result != UZ_OK) return result;
    fillItemRecord(session, *cmd.zInfo, uint16_t(session.queryState.nextItemNumber), false);
    // Advanced after a success alone, so the first item has index 0 and a failed call uses up no
    // number.
    ++session.queryState.nextItemNumber;
    return UZ_OK;
}

// Counts by walking the whole archive with findNextMatchingItem, which applies the same tests as a
// later selection. Once the walk has begun, the command's zInfo is replaced and comes back null,
// not as the caller set it.
int32_t countMatchingItems(CatalogueSession &session, UNZIPCMDSTRUCT &cmd) {
    if (cmd.lpszZIPFile == nullptr || cmd.lpszFilespec == nullptr) {
        report::reportError(session, UZ_NO_FILES, report::kTextNameOrSpecMissing, cmd.quietFlag);
        return UZ_NO_FILES;
    }
    if (*cmd.lpszZIPFile == '\0' || *cmd.lpszFilespec == '\0') {
        report::reportError(session, UZ_NO_FILES, report::kTextNameOrSpecEmpty, cmd.quietFlag);
        return UZ_SYNTAX_ERROR;
    }
    // This also rewinds a walk left halfway, whose earlier items would otherwise be missing from
    // the count.
    int32_t result = countArchiveItems(session, cmd);
    if (result != UZ_OK) return result;
    if (cmd.returnCount == 0) return UZ_OK;
    ZINFOSTRUCT own{};
    cmd.zInfo = &own;
    int32_t count = 0;
    int32_t found;
    while ((found = findNextMatchingItem(session, cmd)) == UZ_OK) ++count;
    // The record is local to this call, so the command must not keep its address on any of the
    // returns below.
    cmd.zInfo = nullptr;
    // The walk ends with 2 also when it could not read the directory: that is the archive's
    // fault, not "no match", and the count (and the extraction that relies on it) fails.
    if (found == UZ_UNEXPECTED_END && !session.catalogue.catalogueValid) {
        report::reportError(session, UZ_BAD_STRUCTURE, report::kTextStructureProblem,
                            cmd.quietFlag);
        return UZ_BAD_STRUCTURE;
    }
    // Nor is a selection of every matching item made from part of the directory.
    if (found == UZ_UNEXPECTED_END && session.catalogue.headersBeyondCount) {
        report::reportError(session, UZ_BAD_STRUCTURE, kTextUncountedItems, cmd.quietFlag);
        return UZ_BAD_STRUCTURE;
    }
    // Counting again starts the walk over for a following function code 4 or extraction.
    countArchiveItems(session, cmd);
    // The recount has just put the total into returnCount, so the matches go in after it: with 12
    // items and 3 matches it goes from 12 to 3.
    cmd.returnCount = count;
    cmd.zInfo = nullptr;
    return UZ_OK;
}

namespace {

// The common start of the two comment queries: the archive prepared, its stream open and
// its end record loaded, searched without the start test. A failure is reported with its
// text and leaves returnCount 0 and the stream closed.
int32_t openForComment(CatalogueSession &session, UNZIPCMDSTRUCT &cmd) {
    int32_t result = prepareArchive(session, cmd.lpszZIPFile);
    if (result != UZ_OK) {
        report::reportError(session, result, report::kTextProblemOpening, cmd.quietFlag);
        cmd.returnCount = 0;
        return result;
    }
    if (useArchive(session) == nullptr) {
        cmd.returnCount = 0;
        report::reportError(session, UZ_FILE_NOT_FOUND, report::kTextProblemOpening, cmd.quietFlag);
        return UZ_FILE_NOT_FOUND;
    }
    result = loadEndOfCentralDir(session, true);
    if (result != UZ_OK) {
        endArchiveStep(session);
        cmd.returnCount = 0;
        report::reportError(session, result, report::kTextStructureProblem, cmd.quietFlag);
        return result;
    }
    // The stream stays open on success, and the caller owes the endArchiveStep.
    return UZ_OK;
}

}  // namespace

// The length is the one the end record states; getComment may return fewer bytes when the file
// ends early.
int32_t getCommentLength(CatalogueSession &session, UNZIPCMDSTRUCT &cmd) {
    if (cmd.lpszZIPFile == nullptr) {
        cmd.returnCount = 0;
        report::reportError(session, UZ_SYNTAX_ERROR, report::kTextNoArchiveName, cmd.quietFlag);
        return UZ_SYNTAX_ERROR;
    }
    if (int32_t result = openForComment(session, cmd); result != UZ_OK) return result;
    endArchiveStep(session);
    cmd.returnCount = session.archiveState.endOfCentralDir.commentLength;
    return UZ_OK;
}

// On entry returnCount is the number of comment bytes wanted, on return the number copied. The
// ending zero comes on top: with returnCount 10 and a comment of 25 bytes, 10 are copied and the
// zero goes to position 10, so the buffer needs 11 bytes.
int32_t getComment(CatalogueSession &session, UNZIPCMDSTRUCT &cmd) {
    ArchiveState &a = session.archiveState;
    if (cmd.lpszZIPFile == nullptr) {
        cmd.returnCount = 0;
        report::reportError(session, UZ_NO_FILES, report::kTextNoArchiveName, cmd.quietFlag);
        return UZ_NO_FILES;
    }
    // Without a buffer there is nowhere to put the comment.
    if (cmd.lpszReturnString == nullptr) {
        cmd.returnCount = 0;
        report::reportError(session, UZ_SYNTAX_ERROR, nullptr, cmd.quietFlag);
        return UZ_SYNTAX_ERROR;
    }
    // Read before openForComment, which sets returnCount to 0 when it fails. A negative value
    // counts as 0 and yields just the ending zero.
    const int32_t capacity = std::max(cmd.returnCount, 0);
    if (int32_t result = openForComment(session, cmd); result != UZ_OK) return result;
    bool positioned = false;
    if (!a.multiVolume) {
        // The end record is searched for again because its offset is needed here: the comment
        // starts right after the record's fixed part.
        int64_t offset = findEndOfCentralDir(session, true);
        positioned = offset >= 0 && seekArchive(session, offset + kEndRecordSize);
    } else {
        // The last disk is asked for kDiskTries times at most; then there is no comment.
        for (int32_t tries = 0; tries < kDiskTries; ++tries) {
            // Closed on each try, so that the volume then in the drive is examined and opened
            // afresh.
            closeArchive(session);
            if (int32_t(a.endOfCentralDir.thisDisk) != a.currentDisk) {
                int32_t answer = report::displayMessage(session, report::kKindDiskPrompt,
                                                        UZ_MB_OKCANCEL, 0, -1, nullptr);
                // Refusing the disk is no error: positioned stays false, and the caller gets an
                // empty comment with UZ_OK.
                if (answer != UZ_ID_OK) break;
            }
            int64_t offset = -1;
            if (statArchive(session) == UZ_OK && openArchive(session) != nullptr)
                offset = findEndOfCentralDir(session, true);
            if (offset >= 0) {
                a.currentDisk = a.endOfCentralDir.thisDisk;
                positioned = seekArchive(session, offset + kEndRecordSize);
                break;
            }
            // No end record on this volume: with the disk number unknown, the next try prompts for
            // the disk.
            a.currentDisk = -1;
        }
    }
    const int32_t length = positioned ? int32_t(a.endOfCentralDir.commentLength) : 0;
    int32_t copied = 0;
    const int32_t wanted = std::min(length, capacity);
    while (copied < wanted) {
        int32_t byte = readArchiveByte(session);
        if (byte < 0) break;  // the file ends before the comment does
        // Bytes are copied as stored, zeros included, so returnCount and not the text's first zero
        // tells the length.
        cmd.lpszReturnString[copied++] = static_cast<char>(byte);
    }
    cmd.lpszReturnString[copied] = '\0';
    endArchiveStep(session);
    cmd.returnCount = copied;
    return UZ_OK;
}

int32_t getItemInfoByIndex(CatalogueSession &session, UNZIPCMDSTRUCT &cmd) {
    ArchiveState &a = session.archiveState;
    CatalogueState &c = session.catalogue;
    if (cmd.zInfo == nullptr) return UZ_SYNTAX_ERROR;
    int32_t result = prepareArchive(session, cmd.lpszZIPFile);
    if (result != UZ_OK) return result;
    if (useArchive(session) == nullptr) {
        report::reportError(session, UZ_FILE_NOT_FOUND, report::kTextProblemOpening, cmd.quietFlag);
        return UZ_FILE_NOT_FOUND;
    }
    result = loadEndOfCentralDir(session, false);
    if (result != UZ_OK) {
        endArchiveStep(session);
        report::reportError(session, result, report::kTextStructureProblem, cmd.quietFlag);
        return result;
    }
    int32_t built = UZ_OK;
    // Without a valid catalogue a first read from item 0 builds it; the item itself is not used.
    // The outcome waits in built until the index is checked, so an index out of range gives
    // UZ_BAD_INDEX even when the building failed.
    if (!c.catalogueValid) {
        c.catalogueCursor = 0;
        built = nextCatalogueItem(session);
    }
    if (cmd.index < 0 || cmd.index >= int32_t(a.endOfCentralDir.totalEntries)) {
        endArchiveStep(session);
        report::reportError(session, UZ_BAD_INDEX, report::kTextIndexOutOfRange, cmd.quietFlag);
        return UZ_BAD_INDEX;
    }
    if (built != UZ_OK) {
        report::reportError(session, built, report::kTextStructureProblem, cmd.quietFlag);
        endArchiveStep(session);
        return built;
    }
    // Moving the cursor disturbs a walk in progress and leaves nextItemNumber behind. Clearing
    // archiveName below makes the next getNextItemInfo count again, which resets both.
    c.catalogueCursor = cmd.index;
    result = nextCatalogueItem(session);
    endArchiveStep(session);
    if (result != UZ_OK) {
        report::reportError(session, result, report::kTextStructureProblem, cmd.quietFlag);
        a.archiveName.clear();
        return result;
    }
    fillItemRecord(session, *cmd.zInfo, uint16_t(cmd.index), true);
    a.archiveName.clear();
    return UZ_OK;
}

}  // namespace archive
