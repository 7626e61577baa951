// Output files: creation with owner-only permission (and the retry over a read-only file
// when the caller allows it), writes in binary or text mode, and the close that stamps the
// member's date, time and read-only attribute.
#include "extract/output_file.h"

#include <vector>

#include "api/entry.h"
#include "archive/records.h"
#include "extract/pipeline.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace extract {

OutputState output;

namespace {

// A read-only file cannot be created over, whoever runs the program: on a system with
// permissions the owner's write bit stands for the read-only attribute, and a privileged
// process would otherwise write through it.
int createUnlessReadOnly(const std::string &path, bool &deniedByOpenArchive) {
    deniedByOpenArchive = false;
    platform::FileInfo info;
    if (platform::lstatPath(path, info) && info.isRegular && info.isReadOnly) return -1;
    return platform::createFileForWrite(path, deniedByOpenArchive);
}

}  // namespace

int32_t createOutputFile(const std::string &path) {
    output.outputHandle = -1;
    bool denied = false;
    int handle = createUnlessReadOnly(path, denied);
    // The retry is for a read-only file only: the archive held open by this process stays
    // protected whatever the sub-options say.
    if (handle < 0 && !denied && api::entry.subOptionReadOnly) {
        if (makeWritable(path) == 0) handle = createUnlessReadOnly(path, denied);
    }
    if (handle < 0) return 28;
    // Text mode needs no switch of the descriptor here: writeOutputBytes translates.
    output.outputHandle = handle;
    output.outputFilePath = path;
    return 0;
}

// In text mode every line feed is written as carriage return and line feed; the caller's
// count is of decoded bytes either way. A short write returns fewer than `count`.
size_t writeOutputBytes(const uint8_t *bytes, size_t count) {
    if (output.outputHandle < 0) return 0;
    if (output.openMode == OpenMode::Binary) {
        long written = platform::writeHandle(output.outputHandle, bytes, count);
        return written < 0 ? 0 : static_cast<size_t>(written);
    }
    std::vector<uint8_t> translated;
    translated.reserve(count + count / 8 + 16);
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == 0x0A) translated.push_back(0x0D);
        translated.push_back(bytes[i]);
    }
    long written = platform::writeHandle(output.outputHandle, translated.data(), translated.size());
    return written == static_cast<long>(translated.size()) ? count : 0;
}

void finishOutputFile() {
    closeOutputFile();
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
    if (platform::localTimeToEpoch(year, month, day, hour, minute, second, stamp))
        platform::setFileTime(output.outputFilePath, stamp);
    // Read-only, hidden and system as the platform has them (on POSIX read-only only).
    platform::applyDosAttributes(output.outputFilePath, output.outputAttributes);
}

void closeOutputFile() {
    if (output.outputHandle >= 0) platform::closeHandle(output.outputHandle);
    output.outputHandle = -1;
}

int32_t makeWritable(const std::string &path) {
    return platform::setReadOnly(path, false) ? 0 : 1;
}

}  // namespace extract
