// The extraction's steps across volumes: the pipeline lends the continuation a reader over its
// archive handle and input buffer, the local header is sought on the volumes the user inserts,
// and the volume in the drive is kept in the archive's state.
#include "record/extract/volume_steps.h"

#include "archive/records.h"
#include "platform/files.h"
#include "platform/text.h"
#include "punzip.h"
#include "record/catalogue/archive_file.h"
#include "record/catalogue/catalogue.h"
#include "record/extract/pipeline.h"
#include "record/volumes/volumes.h"

namespace extract {

namespace {

void closeReaderHandle() { closeArchiveHandle(); }

bool openReaderHandle(const std::string &path) { return openArchiveHandle(path) == UZ_OK; }

volumes::FirstBlock readFirstBlock() {
    if (pipeline.inputBuffer.size() < kInputBlockSize) return volumes::FirstBlock::kNoBuffer;
    // The pipeline no longer knows the handle's position or the buffer's block.
    forgetInputBlock();
    pipeline.handleFacts.position = -1;
    const long got =
        platform::readHandle(pipeline.archiveHandle, pipeline.inputBuffer.data(), kInputBlockSize);
    if (got <= 0) return volumes::FirstBlock::kNone;
    pipeline.inputCount = static_cast<int32_t>(got);
    pipeline.inputPos = 0;
    return volumes::FirstBlock::kRead;
}

// Whether the file now at the archive's path holds, at the current item's local-header
// offset, a local header whose name is `expectedName`. Leaves the stream open past the name,
// the header in the pipeline and its name in itemName.
bool localHeaderIsThere(const std::string &expectedName) {
    if (archive::statArchive() != UZ_OK) return false;
    if (archive::openArchive() == nullptr) return false;
    if (!archive::seekArchive(archive::catalogue.currentHeader.localHeaderOffset)) return false;
    uint8_t raw[archive::kLocalHeaderSize];
    if (archive::readArchiveBytes(raw, sizeof raw) != sizeof raw) return false;
    const archive::LocalHeader header = archive::parseLocalHeader(raw);
    if (header.signature != archive::kLocalHeaderSignature) return false;
    archive::readItemName(header.nameLength);
    if (!platform::equalIgnoringCase(archive::catalogue.itemName, expectedName)) return false;
    pipeline.localHeader = header;
    return true;
}

}  // namespace

bool continueOnNextVolume() {
    volumes::VolumeReader reader;
    reader.closeHandle = closeReaderHandle;
    reader.openHandle = openReaderHandle;
    reader.readFirstBlock = readFirstBlock;
    volumes::VolumeSet set = archive::volumeSet();
    const bool continued = volumes::continueOnNextVolume(set, reader);
    archive::archiveState.currentDisk = set.currentDisk;
    return continued;
}

bool promptForLocalHeaderDisk(int32_t disk) {
    const volumes::VolumeSet set = archive::volumeSet();
    // The catalogue's name of the item, which the local header on the right disk repeats.
    const std::string expectedName = archive::catalogue.itemName;
    for (int32_t tries = 0; tries < volumes::kDiskTries; ++tries) {
        archive::closeArchive();
        if (!volumes::askForVolume(set, disk + 1)) break;
        if (localHeaderIsThere(expectedName)) {
            archive::archiveState.currentDisk = disk;
            return true;
        }
        archive::catalogue.itemName = expectedName;
    }
    archive::closeArchive();
    archive::catalogue.itemName = expectedName;
    return false;
}

bool volumeLabelMatches(const std::string &path, int32_t k) {
    return volumes::volumeLabelMatches(archive::volumeSet(), path, k);
}

bool sameDriveRefused(const char *destination, const char *archivePath) {
    return volumes::sameDriveRefused(archive::volumeSet(), destination, archivePath);
}

}  // namespace extract
