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
#include "record/extract/extract_session.h"
#include "record/extract/pipeline.h"
#include "record/volumes/volumes.h"

namespace extract {

namespace {

void closeReaderHandle(void *context) {
    closeArchiveHandle(*static_cast<ExtractSession *>(context));
}

bool openReaderHandle(void *context, const std::string &path) {
    return openArchiveHandle(*static_cast<ExtractSession *>(context), path) == UZ_OK;
}

volumes::FirstBlock readFirstBlock(void *context) {
    ExtractSession &session = *static_cast<ExtractSession *>(context);
    if (session.pipeline.inputBuffer.size() < kInputBlockSize)
        return volumes::FirstBlock::kNoBuffer;
    // The pipeline no longer knows the handle's position or the buffer's block.
    forgetInputBlock(session);
    session.pipeline.handleFacts.position = -1;
    const long got = platform::readHandle(session.pipeline.archiveHandle,
                                          session.pipeline.inputBuffer.data(), kInputBlockSize);
    if (got <= 0) return volumes::FirstBlock::kNone;
    session.pipeline.inputCount = static_cast<int32_t>(got);
    session.pipeline.inputPos = 0;
    return volumes::FirstBlock::kRead;
}

// Whether the file now at the archive's path holds, at the current item's local-header
// offset, a local header whose name is `expectedName`. Leaves the stream open past the name,
// the header in the pipeline and its name in itemName.
bool localHeaderIsThere(ExtractSession &session, const std::string &expectedName) {
    if (archive::statArchive(session) != UZ_OK) return false;
    if (archive::openArchive(session) == nullptr) return false;
    if (!archive::seekArchive(session, session.catalogue.currentHeader.localHeaderOffset))
        return false;
    uint8_t raw[archive::kLocalHeaderSize];
    if (archive::readArchiveBytes(session, raw, sizeof raw) != sizeof raw) return false;
    const archive::LocalHeader header = archive::parseLocalHeader(raw);
    if (header.signature != archive::kLocalHeaderSignature) return false;
    archive::readItemName(session, header.nameLength);
    if (!platform::equalIgnoringCase(session.catalogue.itemName, expectedName)) return false;
    session.pipeline.localHeader = header;
    return true;
}

}  // namespace

bool continueOnNextVolume(ExtractSession &session) {
    volumes::VolumeReader reader;
    reader.context = &session;
    reader.closeHandle = closeReaderHandle;
    reader.openHandle = openReaderHandle;
    reader.readFirstBlock = readFirstBlock;
    volumes::VolumeSet set = archive::volumeSet(session);
    const bool continued = volumes::continueOnNextVolume(session, set, reader);
    session.archiveState.currentDisk = set.currentDisk;
    return continued;
}

bool promptForLocalHeaderDisk(ExtractSession &session, int32_t disk) {
    const volumes::VolumeSet set = archive::volumeSet(session);
    // The catalogue's name of the item, which the local header on the right disk repeats.
    const std::string expectedName = session.catalogue.itemName;
    for (int32_t tries = 0; tries < volumes::kDiskTries; ++tries) {
        archive::closeArchive(session);
        if (!volumes::askForVolume(session, set, disk + 1)) break;
        if (localHeaderIsThere(session, expectedName)) {
            session.archiveState.currentDisk = disk;
            return true;
        }
        session.catalogue.itemName = expectedName;
    }
    archive::closeArchive(session);
    session.catalogue.itemName = expectedName;
    return false;
}

bool volumeLabelMatches(ExtractSession &session, const std::string &path, int32_t k) {
    return volumes::volumeLabelMatches(archive::volumeSet(session), path, k);
}

bool sameDriveRefused(ExtractSession &session, const char *destination, const char *archivePath) {
    return volumes::sameDriveRefused(session, archive::volumeSet(session), destination,
                                     archivePath);
}

}  // namespace extract
