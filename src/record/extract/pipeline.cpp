// The member data pipeline's two ends: processMember positions the input at the member's
// data, tells its encryption (traditional, WinZip AES with the real method in the central
// header's extra field, or PKWARE's strong encryption, which is refused), checks the
// password and creates the output file; decodeMember runs the decoder that the method names
// through the member's stream (member_io.cpp), holds the output to the recorded size, checks
// an AES member's authentication code, closes and stamps the file and compares the CRC. The
// archive's read handle that feeds them is opened and closed here.
#include "record/extract/pipeline.h"

#include <cstring>

#include "archive/records.h"
#include "extract/method_libraries.h"
#include "extract/output_tree.h"
#include "platform/files.h"
#include "punzip.h"
#include "record/catalogue/catalogue.h"
#include "record/extract/decryption.h"
#include "record/extract/driver.h"
#include "record/extract/extract_session.h"
#include "record/extract/output_file.h"
#include "record/report/messages.h"
#include "record/report/status.h"

namespace extract {

namespace {

// What the reports of a member refused for its strong encryption say in place of the
// unknown method's text.
constexpr const char kTextStrongEncryption[] = "File skipped, strong encryption is not supported";

// The WinZip AES field among the current item's central extra fields. The catalogue keeps
// each central header whole; the item loaded last is the one before the cursor, and its
// record is taken only if it is the current header byte for byte.
bool currentAesField(ExtractSession &session, archive::AesField &field) {
    const archive::CatalogueState &c = session.catalogue;
    const int32_t index = c.catalogueCursor - 1;
    if (index < 0 || size_t(index) + 1 >= c.catalogueOffsets.size()) return false;
    const size_t start = c.catalogueOffsets[size_t(index)];
    const archive::CentralHeader &h = c.currentHeader;
    const size_t extraAt = start + archive::kCentralHeaderSize + h.nameLength;
    if (extraAt + h.extraLength > c.catalogueRecords.size()) return false;
    uint8_t fixed[archive::kCentralHeaderSize];
    archive::serializeCentralHeader(h, fixed);
    if (std::memcmp(fixed, c.catalogueRecords.data() + start, sizeof fixed) != 0) return false;
    return archive::findAesField(c.catalogueRecords.data() + extraAt, h.extraLength, field);
}

// Step 6: the member's encryption, set up and checked against the password before any file
// is touched. Sets the method the data is decoded with; 0 or the member's result.
int32_t openMemberEncryption(ExtractSession &session, const archive::LocalHeader &local,
                             const archive::CentralHeader &central) {
    session.decryption.kind = MemberCipher::Kind::kTraditional;
    session.pipeline.memberMethod = local.method;
    session.pipeline.memberAes = false;
    session.pipeline.memberCrcChecked = true;
    if (session.decryption.memberEncrypted &&
        (central.flags & archive::kFlagStrongEncryption) != 0) {
        report::setResultReason(session, UZ_UNKNOWN_METHOD, kTextStrongEncryption);
        return UZ_UNKNOWN_METHOD;
    }
    // WinZip AES: method 99 in both headers and the central header's field, which names the
    // real method; the data lies between a salt with the password verifier and a code.
    if (local.method == archive::kMethodWinZipAes || central.method == archive::kMethodWinZipAes) {
        archive::AesField field;
        if (local.method != central.method || !currentAesField(session, field))
            return UZ_UNKNOWN_METHOD;
        session.decryption.memberEncrypted = true;
        const int32_t checked = checkAesHeader(session, field.strength);
        if (checked != UZ_OK) return checked;
        session.pipeline.memberMethod = field.method;
        session.pipeline.memberAes = true;
        session.pipeline.memberCrcChecked = field.version != 2;
        return UZ_OK;
    }
    if (session.decryption.memberEncrypted && checkEncryptionHeader(session) != UZ_OK)
        return UZ_BAD_KEY;
    return UZ_OK;
}

// Step 2a: a member whose bytes, [local header, end of data), meet another member's or the
// central directory is refused before any of its data is read: decoding the same compressed
// bytes again for each member that claims them is how a small archive is made to expand
// without end. Its result is the one of data that does not check out; the reason names it.
int32_t refuseOverlappingMember(ExtractSession &session, int64_t dataOffset) {
    const archive::CentralHeader &central = session.catalogue.currentHeader;
    const uint64_t start = central.localHeaderOffset;
    const uint64_t end = uint64_t(dataOffset) + uint64_t(session.pipeline.compressedLeft);
    const archive::ItemOverlap overlap = archive::findItemOverlap(session, start, end);
    if (overlap.with == archive::ItemOverlap::With::kNothing) return UZ_OK;
    const std::string name =
        quotedName(archive::itemNameAt(session, session.catalogue.catalogueCursor - 1));
    if (overlap.with == archive::ItemOverlap::With::kDirectory)
        session.pipeline.refusal = "Member data overlaps the central directory: " + name;
    else
        session.pipeline.refusal = "Member data overlaps another member's: " + name + " overlaps " +
                                   quotedName(archive::itemNameAt(session, overlap.index));
    report::setResultReason(session, UZ_BAD_CRC, session.pipeline.refusal.c_str());
    return UZ_BAD_CRC;
}

}  // namespace

bool methodHasDecoder(uint16_t method) {
    if (method == archive::kMethodWinZipAes) return aesAvailable();
    return decoderAvailable(method);
}

int32_t processMember(ExtractSession &session, const std::string &outputPath) {
    const archive::LocalHeader &local = session.pipeline.localHeader;
    const archive::CentralHeader &central = session.catalogue.currentHeader;

    // 1. Sizes and CRC from the local header, or from the central directory when the local
    // header defers them to a data descriptor.
    // The sizes are unsigned 32-bit values: a member may hold up to 4 GiB - 1 bytes.
    if ((local.flags & archive::kFlagDataDescriptor) != 0) {
        session.pipeline.compressedLeft = int64_t(central.compressedSize);
        session.pipeline.uncompressedSize = int64_t(central.uncompressedSize);
        session.pipeline.memberCrc = central.crc32;
    } else {
        session.pipeline.compressedLeft = int64_t(local.compressedSize);
        session.pipeline.uncompressedSize = int64_t(local.uncompressedSize);
        session.pipeline.memberCrc = local.crc32;
    }

    // 2. Where the data starts. The local header's offset is unsigned too (up to 4 GiB - 1),
    // so the data offset is never negative; one past the archive's end fails the read below.
    const int64_t dataOffset = int64_t(central.localHeaderOffset) +
                               int64_t(archive::kLocalHeaderSize) + local.nameLength +
                               local.extraLength;
    const int32_t refused = refuseOverlappingMember(session, dataOffset);
    if (refused != UZ_OK) return refused;

    // 3 and 4. The block that holds the first data byte, read from a multiple of the block
    // size so that later reads keep to the same boundaries.
    // The block is read again only when the buffer does not hold it as stored already (the
    // block of this member's local header, or the last one of the member before it).
    if (session.pipeline.inputBuffer.size() < kInputBlockSize ||
        session.pipeline.outputBuffer.size() < kOutputBlockSize)
        return UZ_NO_MEMORY;
    const int64_t blockStart = dataOffset / int64_t(kInputBlockSize) * int64_t(kInputBlockSize);
    const int32_t withinBlock = static_cast<int32_t>(dataOffset - blockStart);
    const long got = loadInputBlock(session, blockStart);
    if (got <= 0) return UZ_READ_FAILED;
    session.pipeline.inputPos = static_cast<size_t>(withinBlock);
    session.pipeline.inputCount = got > withinBlock ? static_cast<int32_t>(got) - withinBlock : 0;

    // 5. A volume label has no data to extract.
    if ((central.externalAttributes & archive::kAttrVolumeLabel) != 0) return UZ_VOLUME_ID_ITEM;

    // 6. The encryption and the password check come before any file is touched.
    report::setResultReason(session, UZ_UNKNOWN_METHOD, nullptr);
    const int32_t opened = openMemberEncryption(session, local, central);
    if (opened != UZ_OK) return opened;

    // A method nothing can decode is refused before an existing file would be truncated.
    if (!decoderAvailable(session.pipeline.memberMethod)) return UZ_UNKNOWN_METHOD;

    // 7. The output file, under a temporary name until the driver settles it.
    if (!session.driver.testMode && createOutputFile(session, outputPath) != UZ_OK)
        return UZ_CREATE_FAILED;

    // 8 to 10. A cancelled member's temporary file is removed by decodeMember's close;
    // whatever stands at the output path is left as it was.
    return decodeMember(session);
}

void resetMemberOutput(ExtractSession &session) {
    // The output buffer's old bytes are not cleared: only bytes a decoder stored are ever
    // written or counted.
    session.pipeline.bitBuffer = 0;
    session.pipeline.bitCount = 0;
    session.pipeline.outputCount = 0;
    session.pipeline.bytesHandedOn = 0;
    session.pipeline.inputExhausted = 0;
    session.pipeline.outputPos = 0;
    session.pipeline.crcRegister = 0xFFFFFFFFu;
}

int32_t decodeMember(ExtractSession &session) {
    // 1. A fresh output side, bit reader and CRC.
    resetMemberOutput(session);

    // 2. The member starts: one report with 0, whatever the callback answers.
    if (session.status.minorStatus != nullptr)
        session.status.minorStatus(session.status.statusText, 0, session.status.minorUserData);

    // 3. The decoder. Bad data also where the output does not come to the recorded size:
    // decoding stops as soon as it passes it.
    int32_t result = UZ_OK;
    bool decoded = decoderAvailable(session.pipeline.memberMethod);
    if (!decoded) {
        result = UZ_UNKNOWN_METHOD;
    } else {
        const MemberDecoding decoding =
            decodeOpenMember(session, session.pipeline.memberMethod, RecordedSize::kEnforced);
        switch (decoding.result) {
        case codecs::DecodeResult::kDone:
        case codecs::DecodeResult::kDoneInputLeft:
        case codecs::DecodeResult::kStopped: result = UZ_OK; break;
        case codecs::DecodeResult::kBadData:
        case codecs::DecodeResult::kBadDataOther:
        case codecs::DecodeResult::kBadDescription: result = UZ_UNEXPECTED_END; break;
        case codecs::DecodeResult::kNoMemory: result = UZ_NO_MEMORY2; break;
        case codecs::DecodeResult::kUnsupported:
            result = UZ_UNKNOWN_METHOD;
            decoded = false;
            break;
        }
        if (decoded && (decoding.sizeExceeded || decoding.sizeShort)) result = UZ_UNEXPECTED_END;
    }

    // 4. What is left in the output buffer.
    if (decoded) {
        if (session.status.cancelFlag)
            result = UZ_USER_CANCELLED;
        else if (session.pipeline.outputFailed)
            result = UZ_DISK_FULL;
        else if (flushOutputBuffer(session) != UZ_OK)
            result = UZ_DISK_FULL;
    }

    // An AES member's data counts as decoded only once its authentication code matches: a
    // mismatch is damaged (or tampered) data.
    if (decoded && result == UZ_OK && session.pipeline.memberAes &&
        !checkAesAuthentication(session))
        result = UZ_UNEXPECTED_END;

    // 5. The file is stamped unless it holds nothing it should keep.
    if (result == UZ_USER_CANCELLED || result == UZ_DISK_FULL || result == UZ_UNKNOWN_METHOD) {
        if (!session.driver.testMode) closeOutputFile(session);
        return result;
    }
    if (!session.driver.testMode) finishOutputFile(session);

    // 6. Bad data and no memory leave the CRC unchecked.
    if (result == UZ_UNEXPECTED_END || result == UZ_NO_MEMORY2) return result;

    // 7. AE-2 members record no CRC: their authentication code stands for it.
    session.pipeline.crcRegister ^= 0xFFFFFFFFu;
    if (!session.pipeline.memberCrcChecked) return UZ_OK;
    return session.pipeline.crcRegister == session.pipeline.memberCrc ? UZ_OK : UZ_BAD_CRC;
}

int32_t openArchiveHandle(ExtractSession &session, const std::string &path) {
    // A handle still open from an earlier item would stay open for good once replaced.
    closeArchiveHandle(session);
    const int handle = platform::openReadDenyWrite(path);
    if (handle < 0) return UZ_FILE_NOT_FOUND;
    session.pipeline.archiveHandle = handle;
    HandleFacts &facts = session.pipeline.handleFacts;
    facts = HandleFacts{};
    facts.handle = handle;
    facts.path = path;
    facts.stamp = session.archiveState.archiveStat;
    facts.position = 0;
    return UZ_OK;
}

int32_t closeArchiveHandle(ExtractSession &session) {
    session.pipeline.handleFacts = HandleFacts{};
    if (session.pipeline.archiveHandle < 0) return UZ_OK;
    if (!platform::closeHandle(session.pipeline.archiveHandle)) return UZ_FILE_NOT_FOUND;
    session.pipeline.archiveHandle = -1;
    return UZ_OK;
}

namespace {

// Whether the call keeps the archive's handle from one item to the next.
bool callKeepsHandle(ExtractSession &session) {
    const archive::ArchiveState &a = session.archiveState;
    return a.callInProgress && !a.multiVolume;
}

}  // namespace

int32_t holdArchiveHandle(ExtractSession &session, const std::string &path) {
    const HandleFacts &facts = session.pipeline.handleFacts;
    if (callKeepsHandle(session) && session.pipeline.archiveHandle >= 0 &&
        facts.handle == session.pipeline.archiveHandle && facts.path == path &&
        facts.stamp == session.archiveState.archiveStat)
        return UZ_OK;
    return openArchiveHandle(session, path);
}

void releaseItemHandle(ExtractSession &session) {
    if (callKeepsHandle(session) && session.pipeline.archiveHandle >= 0 &&
        session.pipeline.handleFacts.handle == session.pipeline.archiveHandle)
        return;
    closeArchiveHandle(session);
}

}  // namespace extract
