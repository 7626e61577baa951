// The entry point: the busy guard, the working copy of the command record, the checks that
// come before every operation, the dispatch by function code and the write-back.
//
// Only the thread whose call passed the busy test touches the operation state. Whatever the
// operation holds is released before the busy flag, on every way out, an exception thrown
// through the library by a callback included; no exception leaves the entry points. A call
// refused as busy on another thread reads nothing but its own record.
#include "record/api/entry.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "platform/library_load.h"
#include "record/catalogue/archive_file.h"
#include "record/catalogue/catalogue.h"
#include "record/catalogue/queries.h"
#include "record/catalogue/selection.h"
#include "record/extract/decryption.h"
#include "record/extract/driver.h"
#include "record/report/diagnostic_log.h"
#include "record/report/messages.h"
#include "record/report/settings.h"
#include "record/report/status.h"

namespace api {

namespace {

// The session of the process's calls, which this file alone names: each operation gets it as
// a parameter. Defined before the load-time reset below, in the same file, so it is made
// before that reset runs.
Session session;

}  // namespace

Session &recordSession() { return session; }

namespace {

constexpr int32_t kShortSize = UNZIPCMDSTRUCT_SIZE_SHORT;
constexpr int32_t kFullSize = UNZIPCMDSTRUCT_SIZE_FULL;
constexpr size_t kMaxDecryptCodeLength = extract::kPasswordSize - 1;  // 65 characters

// Set while this thread runs the operation that passed the busy test. Only the owner may
// clear the busy flag, so that a guard at the end of a call cannot clear the flag of a call
// that another thread started after extraction had already released it.
thread_local bool ownsBusyFlag = false;

bool isAcceptedSize(int32_t size) { return size == kShortSize || size == kFullSize; }

// The fields of the caller's record that a refusal may read: only those of a record of an
// accepted size.
const UNZIPCMDSTRUCT *readableRecord(const UNZIPCMDSTRUCT *cmd) {
    if (cmd == nullptr || !isAcceptedSize(cmd->structSize)) return nullptr;
    return cmd;
}

// The refusal of a call while an operation runs.
int32_t refuseBusy(const UNZIPCMDSTRUCT *cmd) {
    try {
        if (ownsBusyFlag) {
            // A call from a callback of the running operation, on its own thread: reported
            // under the running call's display and log settings.
            report::reportError(session, UZ_BUSY, report::kTextReentry,
                                cmd != nullptr ? cmd->quietFlag : 0);
            return UZ_BUSY;
        }
        // Another thread: the running call's settings are its own and change under it, and
        // its callback expects its own thread and user data. The refused call reports under
        // its own record alone: its log flag, its quiet flag and its message display, with
        // no fallback prompt (which would meet the running call's questions on the terminal).
        const UNZIPCMDSTRUCT *own = readableRecord(cmd);
        if (own == nullptr) return UZ_BUSY;
        report::ReportTarget target;
        target.log = own->diagnosticLogFlag != 0;
        target.quiet = own->quietFlag != 0;
        if (own->structSize == kFullSize) {
            target.callback = own->lpMessageDisplay;
            target.userData = own->lpMessageDisplayData;
        }
        report::reportErrorTo(target, UZ_BUSY,
                              report::getMessageText(report::kTextReentry, report::kExtraTextSlot));
    } catch (...) {
        // A callback that throws gets the result all the same.
    }
    return UZ_BUSY;
}

// The length of `text`, looking no further than `limit` + 1 characters.
size_t boundedLength(const char *text, size_t limit) {
    size_t n = 0;
    while (n <= limit && text[n] != '\0') ++n;
    return n;
}

// The dispatch of the function code on the checked working copy. Every function code ends
// the call here; extraction writes the record back and logs on its own paths, through the
// caller's record lent to it.
int32_t dispatch(UNZIPCMDSTRUCT &working, UNZIPCMDSTRUCT *caller) {
    int32_t result = UZ_OK;
    switch (working.Function) {
    case UZF_COUNT_ITEMS:
        // The count always reads the archive afresh.
        session.archiveState.eocdLoaded = false;
        result = archive::freeCatalogue(session) ? archive::countArchiveItems(session, working)
                                                 : UZ_NO_MEMORY2;
        break;
    case UZF_NEXT_ITEM: result = archive::getNextItemInfo(session, working); break;
    case UZF_COUNT_MATCHES: result = archive::countMatchingItems(session, working); break;
    case UZF_NEXT_MATCH: result = archive::findNextMatchingItem(session, working); break;
    case UZF_COMMENT_LENGTH:
    case UZF_GET_COMMENT: {
        bool fresh = true;
        if (session.archiveState.eocdLoaded &&
            session.archiveState.endOfCentralDir.thisDisk == archive::kBuiltEndRecordDisk) {
            // A built end record holds no comment: read the real one.
            session.archiveState.eocdLoaded = false;
            fresh = archive::freeCatalogue(session);
        }
        if (!fresh)
            result = UZ_NO_MEMORY2;
        else if (working.Function == UZF_COMMENT_LENGTH)
            result = archive::getCommentLength(session, working);
        else
            result = archive::getComment(session, working);
        break;
    }
    case UZF_ITEM_INFO: result = archive::getItemInfoByIndex(session, working); break;
    case UZF_EXTRACT: {
        extract::CallerRecord record;
        record.writeBack = writeRecordBack;
        record.record = caller;
        result = extract::extractItems(session, working, record);
        clearBusyFlag();
        return result;
    }
    default:
        report::reportError(session, UZ_SYNTAX_ERROR, report::kTextUnknownFunction,
                            working.quietFlag);
        clearBusyFlag();
        return UZ_SYNTAX_ERROR;
    }
    writeRecordBack(working);
    report::logOutgoingValues(session, result, caller);
    clearBusyFlag();
    return result;
}

// One call after the busy test, which this thread has passed.
int32_t runCall(UNZIPCMDSTRUCT *caller) {
    // The call's settings, which every layer reads, are written here alone (session.settings).
    // The call's steps share what they open on the archive until the call ends.
    session.archiveState.callInProgress = true;
    session.status.cancelFlag = false;
    session.settings.subOptionReadOnly = false;
    session.settings.subOptionMinorCancel = false;

    if (caller == nullptr) {
        // No record: nothing to read, log or write back; the call has no settings of its own.
        session.settings.logEnabled = false;
        session.settings.interfaceLevel = report::kInterfaceLevelFull;
        session.settings.messageDisplay = nullptr;
        session.settings.messageDisplayData = 0;
        report::reportError(session, UZ_BAD_STRUCTURE, report::kTextNoCommandStructure, 0);
        clearBusyFlag();
        return UZ_BAD_STRUCTURE;
    }

    session.settings.logEnabled = caller->diagnosticLogFlag != 0;
    report::logIncomingValues(session, caller);

    session.settings.interfaceLevel = caller->structSize == kShortSize
                                          ? report::kInterfaceLevelShort
                                          : report::kInterfaceLevelFull;
    session.settings.messageDisplay = nullptr;
    session.settings.messageDisplayData = 0;

    UNZIPCMDSTRUCT working;
    std::memset(&working, 0, sizeof working);
    working.structSize = kFullSize;
    if (copyCommandRecord(&working, caller) != UZ_OK) {
        report::reportError(session, UZ_BAD_STRUCTURE, report::kTextBadSize, caller->quietFlag);
        clearBusyFlag();
        return UZ_BAD_STRUCTURE;
    }
    session.entry.callerRecord = caller;
    session.settings.messageDisplay = working.lpMessageDisplay;
    session.settings.messageDisplayData = working.lpMessageDisplayData;

    if (working.lpszZIPFile == nullptr || working.lpszZIPFile[0] == '\0') {
        report::reportError(session, UZ_SYNTAX_ERROR, report::kTextNoArchiveName,
                            working.quietFlag);
        clearBusyFlag();
        return UZ_SYNTAX_ERROR;
    }
    if (working.freshenFlag != 0 && working.updateFlag != 0) {
        report::reportError(session, UZ_SYNTAX_ERROR, report::kTextFreshenAndUpdate,
                            working.quietFlag);
        clearBusyFlag();
        return UZ_SYNTAX_ERROR;
    }
    std::memset(session.decryption.password, 0, sizeof session.decryption.password);
    if (working.decryptFlag != 0) {
        const char *code = working.lpszDecryptCode;
        size_t length = code != nullptr ? boundedLength(code, kMaxDecryptCodeLength) : 0;
        if (code == nullptr || length > kMaxDecryptCodeLength) {
            report::reportError(session, UZ_SYNTAX_ERROR, report::kTextBadDecryptCode,
                                working.quietFlag);
            clearBusyFlag();
            return UZ_SYNTAX_ERROR;
        }
        std::memcpy(session.decryption.password, code, length);
    }

    session.settings.subOptionReadOnly =
        (working.wUnzipSubOptions & UZ_SUBOPTION_READONLY_RETRY) != 0;
    session.settings.subOptionMinorCancel =
        (working.wUnzipSubOptions & UZ_SUBOPTION_MINOR_CANCEL) != 0;

    int32_t result = dispatch(working, caller);
    std::memset(&working, 0, sizeof working);
    return result;
}

// The call of the thread that passed the busy test. Its guard releases what the operation
// holds and then the busy flag, however the call ends; an exception (a callback's, or no
// memory) ends the operation with a result and a report.
int32_t runOwnedCall(UNZIPCMDSTRUCT *caller) noexcept {
    struct Release {
        ~Release() { clearBusyFlag(); }
    } release;
    int32_t result = UZ_BAD_STRUCTURE;
    std::string reason;
    try {
        return runCall(caller);
    } catch (const std::bad_alloc &) {
        result = UZ_NO_MEMORY2;
    } catch (const std::exception &e) {
        try {
            reason = std::string("the operation was stopped by an exception: ") + e.what();
        } catch (...) {
        }
    } catch (...) {
        reason = "the operation was stopped by an exception";
    }
    // Still this call's: no path that clears the flag throws after it.
    if (!ownsBusyFlag) return result;
    try {
        // A walk or a selection that was under way starts over with the next call.
        session.archiveState.archiveName.clear();
        const UNZIPCMDSTRUCT *own = readableRecord(caller);
        report::reportError(session, result, reason.c_str(), own != nullptr ? own->quietFlag : 0);
    } catch (...) {
    }
    return result;
}

// Loading the library resets the archive, catalogue and cancel state. The session is defined
// above in this file, so it is made before this initializer runs, whether the toolchain
// initializes it at compile time or not; the DLL's entry point resets once more on Windows.
struct ProcessAttach {
    ProcessAttach() { processAttach(); }
};
const ProcessAttach processAttachAtLoad;

}  // namespace

int32_t copyCommandRecord(UNZIPCMDSTRUCT *destination, const UNZIPCMDSTRUCT *source) {
    if (destination == nullptr || source == nullptr) return UZ_BAD_STRUCTURE;
    const int32_t sourceSize = source->structSize;
    const int32_t destinationSize = destination->structSize;
    if (!isAcceptedSize(sourceSize) || !isAcceptedSize(destinationSize)) return UZ_BAD_STRUCTURE;
    if (sourceSize == kFullSize && destinationSize == kFullSize) {
        std::memmove(destination, source, static_cast<size_t>(kFullSize));
        return UZ_OK;
    }
    // Every other pairing copies the fields of the short record; a full destination has no
    // message display and no sub-options then.
    std::memmove(destination, source, static_cast<size_t>(kShortSize));
    destination->structSize = destinationSize;
    if (destinationSize == kFullSize) {
        destination->lpMessageDisplay = nullptr;
        destination->lpMessageDisplayData = 0;
        destination->wUnzipSubOptions = 0;
    }
    return UZ_OK;
}

void writeRecordBack(const UNZIPCMDSTRUCT &working) {
    if (session.entry.callerRecord == nullptr) return;
    copyCommandRecord(session.entry.callerRecord, &working);
}

void clearBusyFlag() {
    if (!ownsBusyFlag) return;
    // Nothing the operation opened or allocated outlives it, whichever path ends it.
    extract::releaseOperation(session);
    session.archiveState.callInProgress = false;
    // The password lives no longer than the call that supplied it, nor does a result's reason.
    extract::clearPassword(session);
    report::setResultReason(session, 0, nullptr);
    std::memset(session.decryption.password, 0, sizeof session.decryption.password);
    session.entry.callerRecord = nullptr;
    ownsBusyFlag = false;
    session.entry.busyFlag.clear(std::memory_order_release);
}

void processAttach() {
    session.archiveState.eocdLoaded = false;
    session.archiveState.multiVolume = false;
    session.archiveState.currentDisk = 0;
    session.archiveState.archiveName.clear();
    session.catalogue.catalogueValid = false;
    session.catalogue.catalogueCursor = 0;
    session.catalogue.catalogueBytes = 0;
    session.catalogue.catalogueName.clear();
    session.catalogue.catalogueStat = archive::FileStamp{};
    session.status.cancelFlag = false;
    session.settings.subOptionReadOnly = false;
    session.settings.subOptionMinorCancel = false;
}

}  // namespace api

// The platform's load hook (DllMain on Windows) reaches the load-time reset through this.
void platform::libraryLoaded() { api::processAttach(); }

extern "C" PUNZIP_EXPORT int32_t PUNZIP_API punzip(UNZIPCMDSTRUCT *cmd) {
    using namespace api;
    if (session.entry.busyFlag.test_and_set(std::memory_order_acquire)) return refuseBusy(cmd);
    ownsBusyFlag = true;
    return runOwnedCall(cmd);
}
