// Output files of the record interface, through the call's output tree (output_tree.h). The
// tree is opened at the call's destination by its first item that writes; an output path is
// the destination's spelling followed by the item's path, whose components the tree walks from
// the destination's own directory without following a link. A file is created under a
// temporary name beside its target (owner-only permission) and written in binary or text
// mode; finishOutputFile chooses the member's stamp, and settleOutputFile, once the member's
// result is known, renames the file over the target with the stamp set on it first and its
// attributes applied after, or removes it when the member failed or was cancelled. The
// read-only refusal and its retry, and the refusal of the archive held open, come before
// anything is created.
#include "record/extract/output_file.h"

#include <ctime>
#include <vector>

#include "archive/records.h"
#include "platform/dest_dir.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/paths.h"
#include "platform/separator.h"
#include "punzip.h"
#include "record/catalogue/archive_file.h"
#include "record/extract/extract_session.h"
#include "record/extract/pipeline.h"
#include "record/report/settings.h"
#include "record/report/status.h"

namespace extract {

namespace {

// The permission of every new file: read and write for the owner, under the process umask.
constexpr uint32_t kOwnerOnly = 0600;

// The characters that separate the components of an output path. On Windows the file system
// takes '/' as well as '\'.
bool isSeparator(char c) {
#if defined(_WIN32)
    return c == '\\' || c == '/';
#else
    return c == platform::kSeparator;
#endif
}

void fail(ExtractSession &session, const std::string &text, bool report = false) {
    session.output.failure = text;
    session.output.reportFailure = report;
}

// The tree was opened for one file alone: it goes with that file.
void releaseTreeForOneFile(ExtractSession &session) {
    if (!session.output.treeForOneFile) return;
    session.output.tree.reset();
    session.output.treeDestination.clear();
    session.output.treeForOneFile = false;
}

// Notes a refused walk, creation or rename; a link in the way is reported with the tree's text.
void failInTree(ExtractSession &session, const std::string &relative, const std::string &error) {
    bool onLink = false;
    if (session.output.tree)
        onLink = session.output.tree->probe(relative).kind == ExistingFile::Kind::kLink;
    fail(session, error.empty() ? "'" + relative + "': refused" : error, onLink);
}

// The part of `path` below the tree's destination as the tree takes it: components joined by
// '/', empty and "." ones dropped as the system drops them, in the tree's names.
// `endsAsDirectory` tells that the path ends with a separator. False (with the failure noted)
// when the path does not lie in the destination, cannot be named, or has a component that the
// system takes for a device.
bool relativeInTree(ExtractSession &session, const std::string &path, std::string &relative,
                    bool &endsAsDirectory) {
    const std::string &root = session.output.treeDestination;
    const bool below = path.size() >= root.size() &&
                       (path.compare(0, root.size(), root) == 0 ||
                        path.compare(0, root.size(), platform::outputPathCase(root)) == 0);
    if (!session.output.tree || !below) {
        fail(session, "'" + path + "' does not lie in the destination");
        return false;
    }
    std::string joined;
    size_t start = root.size();
    for (size_t i = start; i <= path.size(); ++i) {
        if (i < path.size() && !isSeparator(path[i])) continue;
        std::string part = path.substr(start, i - start);
        start = i + 1;
#if defined(_WIN32)
        // Windows' own path functions drop a name's trailing dots and blanks (so that a name of
        // dots and blanks alone names nothing); the tree takes names literally, and would make
        // files and directories that no other program could open or remove.
        while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
#endif
        if (part.empty() || part == ".") continue;
        if (platform::namesDevice(part)) {
            fail(session, "'" + path + "': '" + part + "' names a device on this system");
            return false;
        }
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    endsAsDirectory = !path.empty() && path.size() > root.size() && isSeparator(path.back());
    if (!platform::destNameFromSystemText(joined, relative)) {
        fail(session, "'" + path + "': the name cannot be converted for the file system");
        return false;
    }
    return true;
}

// The tree that `path` is written through: the call's, or, for a path outside any open
// destination, one opened at the path's own directory for this file alone.
bool treeFor(ExtractSession &session, const std::string &path, std::string &relative) {
    if (!session.output.tree) {
        size_t at = path.size();
        while (at > 0 && !isSeparator(path[at - 1])) --at;
        const std::string directory = at == 0 ? std::string(".") : path.substr(0, at);
        if (openOutputDestination(session, directory) != UZ_OK) return false;
        session.output.treeForOneFile = true;
        if (at == 0) session.output.treeDestination.clear();
    }
    bool endsAsDirectory = false;
    if (!relativeInTree(session, path, relative, endsAsDirectory)) return false;
    if (endsAsDirectory || relative.empty()) {
        fail(session, "'" + path + "' names a directory, not a file");
        return false;
    }
    return true;
}

// Whether the file can be created over: not read-only, or made writable where the caller
// allows the retry. The archive held open by this process stays protected whatever the
// sub-options say.
bool mayReplace(ExtractSession &session, const std::string &path) {
    platform::FileInfo info;
    bool exists;
    const bool known = session.output.targetKnown && session.output.targetPath == path;
    if (known) {
        exists = session.output.targetExists;
        info = session.output.targetInfo;
    } else {
        exists = platform::lstatPath(path, info);
    }
    forgetOutputTarget(session);
    session.output.targetUnchanged = known && (!exists || info.isRegular);
    if (!exists) return true;
    if (platform::isHeldAgainstReplacing(path)) {
        fail(session, "'" + path + "' is held open and is not replaced");
        return false;
    }
    // A read-only file is not created over, whoever runs the program: on a system with
    // permissions the owner's write bit stands for the read-only attribute.
    if (!info.isRegular || !info.isReadOnly) return true;
    session.output.targetUnchanged = false;
    if (session.settings.subOptionReadOnly && makeWritable(path) == 0 &&
        (!platform::lstatPath(path, info) || !info.isReadOnly))
        return true;
    fail(session, "'" + path + "' is read-only");
    return false;
}

// ---- Stamps ---------------------------------------------------------------------------------

// The zone's offset from UTC at `moment`, from the local time the system gives for it.
bool offsetAt(int64_t moment, int64_t &offset) {
    platform::LocalTime local;
    if (!platform::epochToLocalTime(moment, local)) return false;
    offset = platform::calendarSeconds(local.year, local.month, local.day, local.hour,
                                       local.minute, local.second) -
             moment;
    return true;
}

// Any two moments with the same local time lie less than this apart (zones' offsets differ by
// 26 hours at most): where the offset is the same this far before and after a moment, no
// other moment has its local time.
constexpr int64_t kPlainSpan = 2 * 86400;

// The one moment whose local time is `asUtc` (the fields counted as if UTC), where the zone's
// offset does not change near it. False near a change, where a local time may name no moment
// or two, and the system's own conversion settles which.
bool plainMoment(int64_t asUtc, int64_t &moment) {
    int64_t guessed, corrected;
    if (!offsetAt(asUtc, guessed) || !offsetAt(asUtc - guessed, corrected)) return false;
    int64_t offset = guessed;
    if (corrected != guessed) {
        int64_t confirmed;
        if (!offsetAt(asUtc - corrected, confirmed) || confirmed != corrected) return false;
        offset = corrected;
    }
    const int64_t candidate = asUtc - offset;
    int64_t before, after;
    if (!offsetAt(candidate - kPlainSpan, before) || !offsetAt(candidate + kPlainSpan, after) ||
        before != offset || after != offset)
        return false;
    moment = candidate;
    return true;
}

struct DosFields {
    int year, month, day, hour, minute, second;
};

DosFields dosFields(uint32_t packed) {
    const uint16_t date = uint16_t(packed >> 16);
    const uint16_t time = uint16_t(packed);
    return DosFields{1980 + ((date >> 9) & 0x7F), (date >> 5) & 0x0F, date & 0x1F,
                     (time >> 11) & 0x1F,         (time >> 5) & 0x3F, 2 * (time & 0x1F)};
}

bool systemStamp(uint32_t packed, int64_t &stamp) {
    const DosFields f = dosFields(packed);
    return platform::localTimeToEpoch(f.year, f.month, f.day, f.hour, f.minute, f.second, stamp);
}

}  // namespace

void noteOutputTarget(ExtractSession &session, const std::string &path, bool exists,
                      const platform::FileInfo &info) {
    session.output.targetKnown = true;
    session.output.targetExists = exists;
    session.output.targetPath = path;
    session.output.targetInfo = exists ? info : platform::FileInfo{};
}

void forgetOutputTarget(ExtractSession &session) { session.output.targetKnown = false; }

void beginCallStamps(ExtractSession &session) {
    session.output.clock = OutputState::StampClock{};
    session.output.clock.inCall = true;
}

void endCallStamps(ExtractSession &session) { session.output.clock = OutputState::StampClock{}; }

bool dosStampToEpoch(ExtractSession &session, uint16_t date, uint16_t time, int64_t &epochSeconds) {
    const uint32_t packed = uint32_t(date) << 16 | time;
    OutputState::StampClock &clock = session.output.clock;
    // Where time_t cannot hold every stamp, the system's conversion says which it can.
    if (!clock.inCall || sizeof(std::time_t) < sizeof(int64_t))
        return systemStamp(packed, epochSeconds);
    if (clock.haveLast && !clock.lastBySystem && packed == clock.lastPacked) {
        epochSeconds = clock.lastStamp;
        return true;
    }
    if (clock.zoneRead) {
        const DosFields f = dosFields(packed);
        int64_t moment = 0;
        const int64_t asUtc =
            platform::calendarSeconds(f.year, f.month, f.day, f.hour, f.minute, f.second);
        if (plainMoment(asUtc, moment)) {
            clock.haveLast = true;
            clock.lastPacked = packed;
            clock.lastStamp = moment;
            clock.lastBySystem = false;
            epochSeconds = moment;
            return true;
        }
        // The system's conversion may start from the offset of the last moment it found: it
        // is brought to where converting every stamp would have left it, the stamp before.
        if (clock.haveLast && !clock.lastBySystem) {
            int64_t ignored = 0;
            systemStamp(clock.lastPacked, ignored);
        }
    }
    int64_t stamp = -1;
    const bool ok = systemStamp(packed, stamp);
    clock.zoneRead = true;
    clock.haveLast = true;
    clock.lastPacked = packed;
    clock.lastStamp = stamp;
    clock.lastBySystem = true;
    if (ok) epochSeconds = stamp;
    return ok;
}

int32_t openOutputDestination(ExtractSession &session, const std::string &destination) {
    std::string root = destination;
    if (root.empty() || !isSeparator(root.back())) root.push_back(platform::kSeparator);
    if (session.output.tree && !session.output.treeForOneFile &&
        session.output.treeDestination == root)
        return UZ_OK;
    session.output.tree.reset();
    session.output.treeForOneFile = false;
    session.output.treeDestination.clear();
    std::string name;
    if (!platform::destNameFromSystemText(destination, name)) {
        fail(session,
             "the destination '" + destination + "' cannot be converted for the file system");
        return UZ_CREATE_FAILED;
    }
    auto tree = std::make_unique<OutputTree>();
    std::string error;
    if (tree->open(name, error) != TreeResult::kOk) {
        fail(session, error);
        return UZ_CREATE_FAILED;
    }
    session.output.tree = std::move(tree);
    session.output.treeDestination = root;
    return UZ_OK;
}

int32_t makeOutputDirectories(ExtractSession &session, const std::string &path) {
    session.output.failure.clear();
    session.output.reportFailure = false;
    std::string relative;
    bool endsAsDirectory = false;
    if (!relativeInTree(session, path, relative, endsAsDirectory)) return UZ_CREATE_FAILED;
    // Up to the last separator: a file's name is not a directory of it.
    if (!endsAsDirectory) {
        const size_t at = relative.find_last_of('/');
        relative = at == std::string::npos ? std::string() : relative.substr(0, at);
    }
    if (relative.empty()) return UZ_OK;
    std::string error;
    if (session.output.tree->makeDirectory(relative, 0, kKeepTime, 0, error) != TreeResult::kOk) {
        failInTree(session, relative, error);
        return UZ_CREATE_FAILED;
    }
    return UZ_OK;
}

int32_t createOutputFile(ExtractSession &session, const std::string &path) {
    closeOutputFile(session);
    session.output.failure.clear();
    session.output.reportFailure = false;
    session.output.targetUnchanged = false;
    if (!mayReplace(session, path)) return UZ_CREATE_FAILED;
    std::string relative;
    if (!treeFor(session, path, relative)) {
        releaseTreeForOneFile(session);
        return UZ_CREATE_FAILED;
    }
    TreeResult result = TreeResult::kOk;
    std::string error;
    session.output.file = session.output.tree->createFile(relative, result, error);
    if (!session.output.file) {
        failInTree(session, relative, error);
        releaseTreeForOneFile(session);
        return UZ_CREATE_FAILED;
    }
    // Text mode needs no switch of the file here: writeOutputBytes translates.
    session.output.outputFilePath = path;
    return UZ_OK;
}

// In text mode every line feed is written as carriage return and line feed; the caller's
// count is of decoded bytes either way. A failed write returns fewer than `count`.
size_t writeOutputBytes(ExtractSession &session, const uint8_t *bytes, size_t count) {
    const auto put = [&session](const uint8_t *data, size_t size) {
        if (session.output.file) return session.output.file->write(data, size);
        if (session.output.outputHandle < 0) return false;
        return platform::writeHandle(session.output.outputHandle, data, size) ==
               static_cast<long>(size);
    };
    if (session.output.openMode == OpenMode::Binary) return put(bytes, count) ? count : 0;
    std::vector<uint8_t> translated;
    translated.reserve(count + count / 8 + 16);
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == 0x0A) translated.push_back(0x0D);
        translated.push_back(bytes[i]);
    }
    return put(translated.data(), translated.size()) ? count : 0;
}

void finishOutputFile(ExtractSession &session) {
    if (!session.output.file) {
        closeOutputFile(session);
        return;
    }
    const archive::LocalHeader &local = session.pipeline.localHeader;
    // Out-of-range fields (month 0, day 0, 60 or 62 seconds) are normalised by the
    // conversion, which also applies the daylight-saving rule of the stamped date.
    int64_t stamp = 0;
    session.output.stamp =
        dosStampToEpoch(session, local.modDate, local.modTime, stamp) ? stamp : -1;
    session.output.finished = true;
}

void closeOutputFile(ExtractSession &session) {
    if (session.output.file) {
        session.output.file->discard();
        session.output.file.reset();
    }
    session.output.finished = false;
    if (session.output.outputHandle >= 0) platform::closeHandle(session.output.outputHandle);
    session.output.outputHandle = -1;
    releaseTreeForOneFile(session);
}

int32_t settleOutputFile(ExtractSession &session, int32_t result) {
    if (result != UZ_OK || !session.output.file || !session.output.finished) {
        closeOutputFile(session);
        return result;
    }
    // The stamp goes on the file before it is put in place; the rename keeps it. The target
    // is not looked at again where the guard's look holds still: no status callback ran
    // while the member was decoded, and no disk was asked for.
    const bool unchanged = session.output.targetUnchanged &&
                           session.status.minorStatus == nullptr &&
                           !session.archiveState.multiVolume;
    session.output.targetUnchanged = false;
    const TreeResult placed =
        session.output.file->commit(kOwnerOnly, session.output.stamp, 0, unchanged);
    if (placed != TreeResult::kOk) fail(session, session.output.file->error(), true);
    session.output.file.reset();
    session.output.finished = false;
    if (placed == TreeResult::kOk) {
        // Read-only, hidden and system as the platform has them (on POSIX read-only only).
        platform::applyDosAttributes(session.output.outputFilePath,
                                     session.output.outputAttributes);
    }
    releaseTreeForOneFile(session);
    if (placed == TreeResult::kOk) return UZ_OK;
    return placed == TreeResult::kDiskFull ? UZ_DISK_FULL : UZ_CREATE_FAILED;
}

int32_t makeWritable(const std::string &path) {
    return platform::setReadOnly(path, false) ? 0 : 1;
}

void releaseOutput(ExtractSession &session) {
    forgetOutputTarget(session);
    endCallStamps(session);
    closeOutputFile(session);
    session.output.tree.reset();
    session.output.treeDestination.clear();
    session.output.treeForOneFile = false;
}

}  // namespace extract
