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

#include "platform/constant_init.h"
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

constinit EntryState entry;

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
            report::reportError(UZ_BUSY, report::kTextReentry, cmd != nullptr ? cmd->quietFlag : 0);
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
        archive::archiveState.eocdLoaded = false;
        result = archive::freeCatalogue() ? archive::countArchiveItems(working) : UZ_NO_MEMORY2;
        break;
    case UZF_NEXT_ITEM: result = archive::getNextItemInfo(working); break;
    case UZF_COUNT_MATCHES: result = archive::countMatchingItems(working); break;
    case UZF_NEXT_MATCH: result = archive::findNextMatchingItem(working); break;
    case UZF_COMMENT_LENGTH:
    case UZF_GET_COMMENT: {
        bool fresh = true;
        if (archive::archiveState.eocdLoaded &&
            archive::archiveState.endOfCentralDir.thisDisk == archive::kBuiltEndRecordDisk) {
            // A built end record holds no comment: read the real one.
            archive::archiveState.eocdLoaded = false;
            fresh = archive::freeCatalogue();
        }
        if (!fresh)
            result = UZ_NO_MEMORY2;
        else if (working.Function == UZF_COMMENT_LENGTH)
            result = archive::getCommentLength(working);
        else
            result = archive::getComment(working);
        break;
    }
    case UZF_ITEM_INFO: result = archive::getItemInfoByIndex(working); break;
    case UZF_EXTRACT: {
        extract::CallerRecord record;
        record.writeBack = writeRecordBack;
        record.record = caller;
        result = extract::extractItems(working, record);
        clearBusyFlag();
        return result;
    }
    default:
        report::reportError(UZ_SYNTAX_ERROR, report::kTextUnknownFunction, working.quietFlag);
        clearBusyFlag();
        return UZ_SYNTAX_ERROR;
    }
    writeRecordBack(working);
    report::logOutgoingValues(result, caller);
    clearBusyFlag();
    return result;
}

// One call after the busy test, which this thread has passed.
int32_t runCall(UNZIPCMDSTRUCT *caller) {
    // The call's settings, which every layer reads, are written here alone.
    report::CallSettings &settings = report::settings;
    // The call's steps share what they open on the archive until the call ends.
    archive::archiveState.callInProgress = true;
    report::status.cancelFlag = false;
    settings.subOptionReadOnly = false;
    settings.subOptionMinorCancel = false;

    if (caller == nullptr) {
        // No record: nothing to read, log or write back; the call has no settings of its own.
        settings.logEnabled = false;
        settings.interfaceLevel = report::kInterfaceLevelFull;
        settings.messageDisplay = nullptr;
        settings.messageDisplayData = 0;
        report::reportError(UZ_BAD_STRUCTURE, report::kTextNoCommandStructure, 0);
        clearBusyFlag();
        return UZ_BAD_STRUCTURE;
    }

    settings.logEnabled = caller->diagnosticLogFlag != 0;
    report::logIncomingValues(caller);

    settings.interfaceLevel = caller->structSize == kShortSize ? report::kInterfaceLevelShort
                                                               : report::kInterfaceLevelFull;
    settings.messageDisplay = nullptr;
    settings.messageDisplayData = 0;

    UNZIPCMDSTRUCT working;
    std::memset(&working, 0, sizeof working);
    working.structSize = kFullSize;
    if (copyCommandRecord(&working, caller) != UZ_OK) {
        report::reportError(UZ_BAD_STRUCTURE, report::kTextBadSize, caller->quietFlag);
        clearBusyFlag();
        return UZ_BAD_STRUCTURE;
    }
    entry.callerRecord = caller;
    settings.messageDisplay = working.lpMessageDisplay;
    settings.messageDisplayData = working.lpMessageDisplayData;

    if (working.lpszZIPFile == nullptr || working.lpszZIPFile[0] == '\0') {
        report::reportError(UZ_SYNTAX_ERROR, report::kTextNoArchiveName, working.quietFlag);
        clearBusyFlag();
        return UZ_SYNTAX_ERROR;
    }
    if (working.freshenFlag != 0 && working.updateFlag != 0) {
        report::reportError(UZ_SYNTAX_ERROR, report::kTextFreshenAndUpdate, working.quietFlag);
        clearBusyFlag();
        return UZ_SYNTAX_ERROR;
    }
    std::memset(extract::decryption.password, 0, sizeof extract::decryption.password);
    if (working.decryptFlag != 0) {
        const char *code = working.lpszDecryptCode;
        size_t length = code != nullptr ? boundedLength(code, kMaxDecryptCodeLength) : 0;
        if (code == nullptr || length > kMaxDecryptCodeLength) {
            report::reportError(UZ_SYNTAX_ERROR, report::kTextBadDecryptCode, working.quietFlag);
            clearBusyFlag();
            return UZ_SYNTAX_ERROR;
        }
        std::memcpy(extract::decryption.password, code, length);
    }

    settings.subOptionReadOnly = (working.wUnzipSubOptions & UZ_SUBOPTION_READONLY_RETRY) != 0;
    settings.subOptionMinorCancel = (working.wUnzipSubOptions & UZ_SUBOPTION_MINOR_CANCEL) != 0;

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
        archive::archiveState.archiveName.clear();
        const UNZIPCMDSTRUCT *own = readableRecord(caller);
        report::reportError(result, reason.c_str(), own != nullptr ? own->quietFlag : 0);
    } catch (...) {
    }
    return result;
}

// Loading the library resets the archive, catalogue and cancel state. Where the state records
// are constant-initialized (they have constexpr default constructors), they are ready before
// any dynamic initializer runs, including this one. Where the toolchain initializes records
// holding strings dynamically (platform/constant_init.h), the order of initializers across
// files is not fixed, so the reset at load is left out there: each record starts out at its
// defaults, which are the reset state, and the DLL's entry point still resets on Windows.
#if PUNZIP_STRINGS_CONSTANT_INIT
template <typename State>
constexpr bool constantInitializable() {
    State state{};
    (void)state;
    return true;
}
static_assert(constantInitializable<archive::ArchiveState>() &&
                  constantInitializable<archive::CatalogueState>(),
              "the archive and catalogue state must stay constant-initializable for the "
              "load-time reset");
struct ProcessAttach {
    ProcessAttach() { processAttach(); }
};
const ProcessAttach processAttachAtLoad;
#endif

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
    if (entry.callerRecord == nullptr) return;
    copyCommandRecord(entry.callerRecord, &working);
}

void clearBusyFlag() {
    if (!ownsBusyFlag) return;
    // Nothing the operation opened or allocated outlives it, whichever path ends it.
    extract::releaseOperation();
    archive::archiveState.callInProgress = false;
    // The password lives no longer than the call that supplied it, nor does a result's reason.
    extract::clearPassword();
    report::setResultReason(0, nullptr);
    std::memset(extract::decryption.password, 0, sizeof extract::decryption.password);
    entry.callerRecord = nullptr;
    ownsBusyFlag = false;
    entry.busyFlag.clear(std::memory_order_release);
}

void processAttach() {
    archive::archiveState.eocdLoaded = false;
    archive::archiveState.multiVolume = false;
    archive::archiveState.currentDisk = 0;
    archive::archiveState.archiveName.clear();
    archive::catalogue.catalogueValid = false;
    archive::catalogue.catalogueCursor = 0;
    archive::catalogue.catalogueBytes = 0;
    archive::catalogue.catalogueName.clear();
    archive::catalogue.catalogueStat = archive::FileStamp{};
    report::status.cancelFlag = false;
    report::settings.subOptionReadOnly = false;
    report::settings.subOptionMinorCancel = false;
}

}  // namespace api

// The platform's load hook (DllMain on Windows) reaches the load-time reset through this.
void platform::libraryLoaded() { api::processAttach(); }

extern "C" PUNZIP_EXPORT int32_t PUNZIP_API punzip(UNZIPCMDSTRUCT *cmd) {
    using namespace api;
    if (entry.busyFlag.test_and_set(std::memory_order_acquire)) return refuseBusy(cmd);
    ownsBusyFlag = true;
    return runOwnedCall(cmd);
}
