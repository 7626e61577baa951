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
#include "extract/output_file.h"

#include <vector>

#include "archive/records.h"
#include "extract/pipeline.h"
#include "platform/dest_dir.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/separator.h"
#include "punzip.h"
#include "report/settings.h"

namespace extract {

OutputState output;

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

void fail(const std::string &text, bool report = false) {
    output.failure = text;
    output.reportFailure = report;
}

// The tree was opened for one file alone: it goes with that file.
void releaseTreeForOneFile() {
    if (!output.treeForOneFile) return;
    output.tree.reset();
    output.treeDestination.clear();
    output.treeForOneFile = false;
}

// Notes a refused walk, creation or rename; a link in the way is reported with the tree's text.
void failInTree(const std::string &relative, const std::string &error) {
    bool onLink = false;
    if (output.tree) onLink = output.tree->probe(relative).kind == ExistingFile::Kind::kLink;
    fail(error.empty() ? "'" + relative + "': refused" : error, onLink);
}

// The part of `path` below the tree's destination as the tree takes it: components joined by
// '/', empty and "." ones dropped as the system drops them, in the tree's names.
// `endsAsDirectory` tells that the path ends with a separator. False (with the failure noted)
// when the path does not lie in the destination, cannot be named, or has a component that the
// system takes for a device.
bool relativeInTree(const std::string &path, std::string &relative, bool &endsAsDirectory) {
    const std::string &root = output.treeDestination;
    const bool below = path.size() >= root.size() &&
                       (path.compare(0, root.size(), root) == 0 ||
                        path.compare(0, root.size(), platform::outputPathCase(root)) == 0);
    if (!output.tree || !below) {
        fail("'" + path + "' does not lie in the destination");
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
            fail("'" + path + "': '" + part + "' names a device on this system");
            return false;
        }
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    endsAsDirectory = !path.empty() && path.size() > root.size() && isSeparator(path.back());
    if (!platform::destNameFromSystemText(joined, relative)) {
        fail("'" + path + "': the name cannot be converted for the file system");
        return false;
    }
    return true;
}

// The tree that `path` is written through: the call's, or, for a path outside any open
// destination, one opened at the path's own directory for this file alone.
bool treeFor(const std::string &path, std::string &relative) {
    if (!output.tree) {
        size_t at = path.size();
        while (at > 0 && !isSeparator(path[at - 1])) --at;
        const std::string directory = at == 0 ? std::string(".") : path.substr(0, at);
        if (openOutputDestination(directory) != UZ_OK) return false;
        output.treeForOneFile = true;
        if (at == 0) output.treeDestination.clear();
    }
    bool endsAsDirectory = false;
    if (!relativeInTree(path, relative, endsAsDirectory)) return false;
    if (endsAsDirectory || relative.empty()) {
        fail("'" + path + "' names a directory, not a file");
        return false;
    }
    return true;
}

// Whether the file can be created over: not read-only, or made writable where the caller
// allows the retry. The archive held open by this process stays protected whatever the
// sub-options say.
bool mayReplace(const std::string &path) {
    platform::FileInfo info;
    if (!platform::lstatPath(path, info)) return true;
    if (platform::isHeldAgainstReplacing(path)) {
        fail("'" + path + "' is held open and is not replaced");
        return false;
    }
    // A read-only file is not created over, whoever runs the program: on a system with
    // permissions the owner's write bit stands for the read-only attribute.
    if (!info.isRegular || !info.isReadOnly) return true;
    if (report::settings.subOptionReadOnly && makeWritable(path) == 0 &&
        (!platform::lstatPath(path, info) || !info.isReadOnly))
        return true;
    fail("'" + path + "' is read-only");
    return false;
}

}  // namespace

int32_t openOutputDestination(const std::string &destination) {
    std::string root = destination;
    if (root.empty() || !isSeparator(root.back())) root.push_back(platform::kSeparator);
    if (output.tree && !output.treeForOneFile && output.treeDestination == root) return UZ_OK;
    output.tree.reset();
    output.treeForOneFile = false;
    output.treeDestination.clear();
    std::string name;
    if (!platform::destNameFromSystemText(destination, name)) {
        fail("the destination '" + destination + "' cannot be converted for the file system");
        return UZ_CREATE_FAILED;
    }
    auto tree = std::make_unique<OutputTree>();
    std::string error;
    if (tree->open(name, error) != TreeResult::kOk) {
        fail(error);
        return UZ_CREATE_FAILED;
    }
    output.tree = std::move(tree);
    output.treeDestination = root;
    return UZ_OK;
}

int32_t makeOutputDirectories(const std::string &path) {
    output.failure.clear();
    output.reportFailure = false;
    std::string relative;
    bool endsAsDirectory = false;
    if (!relativeInTree(path, relative, endsAsDirectory)) return UZ_CREATE_FAILED;
    // Up to the last separator: a file's name is not a directory of it.
    if (!endsAsDirectory) {
        const size_t at = relative.find_last_of('/');
        relative = at == std::string::npos ? std::string() : relative.substr(0, at);
    }
    if (relative.empty()) return UZ_OK;
    std::string error;
    if (output.tree->makeDirectory(relative, 0, -1, 0, error) != TreeResult::kOk) {
        failInTree(relative, error);
        return UZ_CREATE_FAILED;
    }
    return UZ_OK;
}

int32_t createOutputFile(const std::string &path) {
    closeOutputFile();
    output.failure.clear();
    output.reportFailure = false;
    if (!mayReplace(path)) return UZ_CREATE_FAILED;
    std::string relative;
    if (!treeFor(path, relative)) {
        releaseTreeForOneFile();
        return UZ_CREATE_FAILED;
    }
    TreeResult result = TreeResult::kOk;
    std::string error;
    output.file = output.tree->createFile(relative, result, error);
    if (!output.file) {
        failInTree(relative, error);
        releaseTreeForOneFile();
        return UZ_CREATE_FAILED;
    }
    // Text mode needs no switch of the file here: writeOutputBytes translates.
    output.outputFilePath = path;
    return UZ_OK;
}

// In text mode every line feed is written as carriage return and line feed; the caller's
// count is of decoded bytes either way. A failed write returns fewer than `count`.
size_t writeOutputBytes(const uint8_t *bytes, size_t count) {
    const auto put = [](const uint8_t *data, size_t size) {
        if (output.file) return output.file->write(data, size);
        if (output.outputHandle < 0) return false;
        return platform::writeHandle(output.outputHandle, data, size) == static_cast<long>(size);
    };
    if (output.openMode == OpenMode::Binary) return put(bytes, count) ? count : 0;
    std::vector<uint8_t> translated;
    translated.reserve(count + count / 8 + 16);
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == 0x0A) translated.push_back(0x0D);
        translated.push_back(bytes[i]);
    }
    return put(translated.data(), translated.size()) ? count : 0;
}

void finishOutputFile() {
    if (!output.file) {
        closeOutputFile();
        return;
    }
    const archive::LocalHeader &local = pipeline.localHeader;
    // Out-of-range fields (month 0, day 0, 60 or 62 seconds) are normalised by the
    // conversion, which also applies the daylight-saving rule of the stamped date.
    const int second = 2 * (local.modTime & 0x1F);
    const int minute = (local.modTime >> 5) & 0x3F;
    const int hour = (local.modTime >> 11) & 0x1F;
    const int day = local.modDate & 0x1F;
    const int month = (local.modDate >> 5) & 0x0F;
    const int year = 1980 + ((local.modDate >> 9) & 0x7F);
    int64_t stamp = 0;
    output.stamp =
        platform::localTimeToEpoch(year, month, day, hour, minute, second, stamp) ? stamp : -1;
    output.finished = true;
}

void closeOutputFile() {
    if (output.file) {
        output.file->discard();
        output.file.reset();
    }
    output.finished = false;
    if (output.outputHandle >= 0) platform::closeHandle(output.outputHandle);
    output.outputHandle = -1;
    releaseTreeForOneFile();
}

int32_t settleOutputFile(int32_t result) {
    if (result != UZ_OK || !output.file || !output.finished) {
        closeOutputFile();
        return result;
    }
    // The stamp goes on the file before it is put in place; the rename keeps it.
    const TreeResult placed = output.file->commit(kOwnerOnly, output.stamp, 0);
    if (placed != TreeResult::kOk) fail(output.file->error(), true);
    output.file.reset();
    output.finished = false;
    if (placed == TreeResult::kOk) {
        // Read-only, hidden and system as the platform has them (on POSIX read-only only).
        platform::applyDosAttributes(output.outputFilePath, output.outputAttributes);
    }
    releaseTreeForOneFile();
    if (placed == TreeResult::kOk) return UZ_OK;
    return placed == TreeResult::kDiskFull ? UZ_DISK_FULL : UZ_CREATE_FAILED;
}

int32_t makeWritable(const std::string &path) {
    return platform::setReadOnly(path, false) ? 0 : 1;
}

void releaseOutput() {
    closeOutputFile();
    output.tree.reset();
    output.treeDestination.clear();
    output.treeForOneFile = false;
}

}  // namespace extract
