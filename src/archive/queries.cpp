// The query function codes: counting, the item walk, the item by index, the comment, and the
// filling of the item-information record.
#include "archive/queries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive/archive_file.h"
#include "archive/catalogue.h"
#include "archive/selection.h"
#include "report/message_display.h"
#include "report/messages.h"
#include "volumes/volumes.h"

namespace archive {

constinit QueryState queryState;

namespace {

// Extra text of a directory that holds more items than its end record counts.
constexpr const char kTextUncountedItems[] =
    "The central directory holds more items than the end record counts";

constexpr int32_t kAnswerOk = 1;
constexpr uint32_t kStyleOkCancel = 1;

bool sameName(const char *path, const std::string &name) {
    return path != nullptr && name == path;
}

// The record of the current item, from currentHeader and itemName.
void fillItemRecord(ZINFOSTRUCT &info, uint16_t index, bool fullAttributes) {
    const CentralHeader &h = catalogue.currentHeader;
    const std::string &name = catalogue.itemName;
    std::snprintf(queryState.itemDateText, sizeof queryState.itemDateText,
                  "%02u/%02u/%02u  %02u:%02u", unsigned((h.modDate >> 5) & 0x0F),
                  unsigned(h.modDate & 0x1F), unsigned(((h.modDate >> 9) + 80) % 100),
                  unsigned(h.modTime >> 11), unsigned((h.modTime >> 5) & 0x3F));
    info.dwCompressedSize = h.compressedSize;
    info.dwUncompressedSize = h.uncompressedSize;
    info.wMethod = h.method;
    info.dwCrc32 = h.crc32;
    std::memset(info.szFileName, 0, sizeof info.szFileName);
    std::memcpy(info.szFileName, name.data(), std::min(name.size(), sizeof info.szFileName - 1));
    info.wHasPath = name.find('/') != std::string::npos ? 1 : 0;
    // 15 characters and the zero; the last two bytes of the field are left as they were.
    std::memcpy(info.szDateTime, queryState.itemDateText, 16);
    info.wIndex = index;
    uint32_t attributes = fullAttributes ? h.externalAttributes : (h.externalAttributes & 0x7FFF);
    if (h.flags & kFlagEncrypted) attributes |= 0x8000;
    info.dwAttributes = attributes;
}

}  // namespace

int32_t countArchiveItems(UNZIPCMDSTRUCT &cmd) {
    queryState.nextItemNumber = 0;
    int32_t result = prepareArchive(cmd.lpszZIPFile);
    if (result != 0) {
        report::reportError(result, report::kTextNoValidZip, cmd.quietFlag);
        cmd.returnCount = 0;
        return result;
    }
    if (openArchive() == nullptr) {
        cmd.returnCount = 0;
        report::reportError(9, report::kTextProblemReading, cmd.quietFlag);
        return 9;
    }
    result = loadEndOfCentralDir(false);
    closeArchive();
    catalogue.catalogueCursor = 0;
    if (result != 0) {
        cmd.returnCount = 0;
        report::reportError(result, report::kTextProblemReading, cmd.quietFlag);
        return result;
    }
    cmd.returnCount = archiveState.endOfCentralDir.totalEntries;
    return 0;
}

int32_t getNextItemInfo(UNZIPCMDSTRUCT &cmd) {
    if (cmd.zInfo == nullptr) {
        report::reportError(47, report::kTextNoCommandStructure, cmd.quietFlag);
        return 47;
    }
    if (!sameName(cmd.lpszZIPFile, archiveState.archiveName) || archiveState.archiveName.empty()) {
        if (countArchiveItems(cmd) != 0) {
            report::reportError(3, report::kTextProblemReading, cmd.quietFlag);
            return 3;
        }
        if (cmd.returnCount == 0) {
            report::reportError(2, report::kTextNoMoreItems, cmd.quietFlag);
            return 2;
        }
    }
    if (openArchive() == nullptr) {
        report::reportError(9, report::kTextProblemOpening, cmd.quietFlag);
        return 9;
    }
    int32_t result = nextCatalogueItem();
    closeArchive();
    if (result != 0) return result;
    fillItemRecord(*cmd.zInfo, uint16_t(queryState.nextItemNumber), false);
    ++queryState.nextItemNumber;
    return 0;
}

int32_t countMatchingItems(UNZIPCMDSTRUCT &cmd) {
    if (cmd.lpszZIPFile == nullptr || cmd.lpszFilespec == nullptr) {
        report::reportError(11, report::kTextNameOrSpecMissing, cmd.quietFlag);
        return 11;
    }
    if (*cmd.lpszZIPFile == '\0' || *cmd.lpszFilespec == '\0') {
        report::reportError(11, report::kTextNameOrSpecEmpty, cmd.quietFlag);
        return 47;
    }
    int32_t result = countArchiveItems(cmd);
    if (result != 0) return result;
    if (cmd.returnCount == 0) return 0;
    ZINFOSTRUCT own{};
    cmd.zInfo = &own;
    int32_t count = 0;
    int32_t found;
    while ((found = findNextMatchingItem(cmd)) == 0) ++count;
    cmd.zInfo = nullptr;
    // The walk ends with 2 also when it could not read the directory: that is the archive's
    // fault, not "no match", and the count (and the extraction that relies on it) fails.
    if (found == 2 && !catalogue.catalogueValid) {
        report::reportError(3, report::kTextStructureProblem, cmd.quietFlag);
        return 3;
    }
    // Nor is a selection of every matching item made from part of the directory.
    if (found == 2 && catalogue.headersBeyondCount) {
        report::reportError(3, kTextUncountedItems, cmd.quietFlag);
        return 3;
    }
    // Counting again starts the walk over for a following function code 4 or extraction.
    countArchiveItems(cmd);
    cmd.returnCount = count;
    cmd.zInfo = nullptr;
    return 0;
}

namespace {

// The common start of the two comment queries: the archive prepared, its stream open and
// its end record loaded, searched without the start test. A failure is reported with its
// text and leaves returnCount 0 and the stream closed.
int32_t openForComment(UNZIPCMDSTRUCT &cmd) {
    int32_t result = prepareArchive(cmd.lpszZIPFile);
    if (result != 0) {
        report::reportError(result, report::kTextProblemOpening, cmd.quietFlag);
        cmd.returnCount = 0;
        return result;
    }
    if (openArchive() == nullptr) {
        cmd.returnCount = 0;
        report::reportError(9, report::kTextProblemOpening, cmd.quietFlag);
        return 9;
    }
    result = loadEndOfCentralDir(true);
    if (result != 0) {
        closeArchive();
        cmd.returnCount = 0;
        report::reportError(result, report::kTextStructureProblem, cmd.quietFlag);
        return result;
    }
    return 0;
}

}  // namespace

int32_t getCommentLength(UNZIPCMDSTRUCT &cmd) {
    if (cmd.lpszZIPFile == nullptr) {
        cmd.returnCount = 0;
        report::reportError(47, report::kTextNoArchiveName, cmd.quietFlag);
        return 47;
    }
    if (int32_t result = openForComment(cmd); result != 0) return result;
    closeArchive();
    cmd.returnCount = archiveState.endOfCentralDir.commentLength;
    return 0;
}

int32_t getComment(UNZIPCMDSTRUCT &cmd) {
    ArchiveState &a = archiveState;
    if (cmd.lpszZIPFile == nullptr) {
        cmd.returnCount = 0;
        report::reportError(11, report::kTextNoArchiveName, cmd.quietFlag);
        return 11;
    }
    // Without a buffer there is nowhere to put the comment.
    if (cmd.lpszReturnString == nullptr) {
        cmd.returnCount = 0;
        report::reportError(47, nullptr, cmd.quietFlag);
        return 47;
    }
    const int32_t capacity = std::max(cmd.returnCount, 0);
    if (int32_t result = openForComment(cmd); result != 0) return result;
    bool positioned = false;
    if (!a.multiVolume) {
        int64_t offset = findEndOfCentralDir(true);
        positioned = offset >= 0 && seekArchive(offset + kEndRecordSize);
    } else {
        // The last disk is asked for kDiskTries times at most; then there is no comment.
        for (int32_t tries = 0; tries < volumes::kDiskTries; ++tries) {
            closeArchive();
            if (int32_t(a.endOfCentralDir.thisDisk) != a.currentDisk) {
                int32_t answer =
                    report::displayMessage(report::kKindDiskPrompt, kStyleOkCancel, 0, -1, nullptr);
                if (answer != kAnswerOk) break;
            }
            int64_t offset = -1;
            if (statArchive() == 0 && openArchive() != nullptr) offset = findEndOfCentralDir(true);
            if (offset >= 0) {
                a.currentDisk = a.endOfCentralDir.thisDisk;
                positioned = seekArchive(offset + kEndRecordSize);
                break;
            }
            a.currentDisk = -1;
        }
    }
    const int32_t length = positioned ? int32_t(a.endOfCentralDir.commentLength) : 0;
    int32_t copied = 0;
    const int32_t wanted = std::min(length, capacity);
    while (copied < wanted) {
        int32_t byte = readArchiveByte();
        if (byte < 0) break;  // the file ends before the comment does
        cmd.lpszReturnString[copied++] = static_cast<char>(byte);
    }
    cmd.lpszReturnString[copied] = '\0';
    closeArchive();
    cmd.returnCount = copied;
    return 0;
}

int32_t getItemInfoByIndex(UNZIPCMDSTRUCT &cmd) {
    ArchiveState &a = archiveState;
    CatalogueState &c = catalogue;
    if (cmd.zInfo == nullptr) return 47;
    int32_t result = prepareArchive(cmd.lpszZIPFile);
    if (result != 0) return result;
    if (openArchive() == nullptr) {
        report::reportError(9, report::kTextProblemOpening, cmd.quietFlag);
        return 9;
    }
    result = loadEndOfCentralDir(false);
    if (result != 0) {
        closeArchive();
        report::reportError(result, report::kTextStructureProblem, cmd.quietFlag);
        return result;
    }
    int32_t built = 0;
    if (!c.catalogueValid) {
        c.catalogueCursor = 0;
        built = nextCatalogueItem();
    }
    if (cmd.index < 0 || cmd.index >= int32_t(a.endOfCentralDir.totalEntries)) {
        closeArchive();
        report::reportError(25, report::kTextIndexOutOfRange, cmd.quietFlag);
        return 25;
    }
    if (built != 0) {
        report::reportError(built, report::kTextStructureProblem, cmd.quietFlag);
        closeArchive();
        return built;
    }
    c.catalogueCursor = cmd.index;
    result = nextCatalogueItem();
    closeArchive();
    if (result != 0) {
        report::reportError(result, report::kTextStructureProblem, cmd.quietFlag);
        a.archiveName.clear();
        return result;
    }
    fillItemRecord(*cmd.zInfo, uint16_t(cmd.index), true);
    a.archiveName.clear();
    return 0;
}

}  // namespace archive
