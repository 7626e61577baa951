// The record interface's member ciphers. The traditional ZIP cipher: three 32-bit keys driven
// by the CRC-32 table, a 12-byte encryption header whose last byte checks the password.
// WinZip AES: the salt and the 2-byte password verifier in front of the data, the 10-byte
// authentication code behind it. Either way the byte reader decrypts the member's bytes in
// place as it brings them in, and the bytes of the block in hand once the password checks.
#include "record/extract/decryption.h"

#include <cstring>

#include "archive/records.h"
#include "punzip.h"
#include "record/catalogue/catalogue.h"
#include "record/extract/extract_session.h"
#include "record/extract/pipeline.h"

namespace extract {

namespace {

// Decrypts the member's bytes that are in the input buffer after the reader's position: the
// lesser of the member bytes still to be read and the bytes left in the buffer, never what
// follows the member.
void decryptBytesInHand(ExtractSession &session) {
    if (session.pipeline.compressedLeft <= 0 || session.pipeline.inputCount <= 0 ||
        session.pipeline.inputPos >= session.pipeline.inputBuffer.size())
        return;
    size_t count = size_t(session.pipeline.compressedLeft);
    if (size_t(session.pipeline.inputCount) < count) count = size_t(session.pipeline.inputCount);
    const size_t room = session.pipeline.inputBuffer.size() - session.pipeline.inputPos;
    if (room < count) count = room;
    decryptMemberBytes(session, session.pipeline.inputBuffer.data() + session.pipeline.inputPos,
                       count);
}

// Fetches `count` member bytes through the byte reader without decrypting them (a block
// refilled meanwhile stays as stored); missing bytes are left zero. Returns the bytes the
// reader delivered.
size_t fetchStoredBytes(ExtractSession &session, uint8_t *into, size_t count) {
    const bool encrypted = session.decryption.memberEncrypted;
    session.decryption.memberEncrypted = false;
    size_t delivered = 0;
    for (size_t i = 0; i < count; ++i) {
        uint16_t cell = 0;
        const bool got = readInputByte(session, cell) != 0;
        into[i] = got ? uint8_t(cell) : 0;
        delivered += got ? 1 : 0;
    }
    session.decryption.memberEncrypted = encrypted;
    return delivered;
}

}  // namespace

int32_t checkEncryptionHeader(ExtractSession &session) {
    // Blocks refilled while the header is fetched must stay as stored: the keys are not
    // known yet. What follows the header in the buffer is decrypted below.
    session.decryption.memberEncrypted = false;

    // A member too short to hold the header cannot be checked; its bytes are not fetched,
    // so nothing past its end is read or consumed.
    if (session.pipeline.compressedLeft < int64_t(kEncryptionHeaderSize)) {
        session.decryption.memberEncrypted = true;
        return UZ_BAD_KEY;
    }

    uint8_t header[kEncryptionHeaderSize] = {};
    for (size_t i = 0; i < kEncryptionHeaderSize; ++i) {
        uint16_t cell = 0;
        if (readInputByte(session, cell) != 0) header[i] = uint8_t(cell);
    }
    session.decryption.memberEncrypted = true;

    if (session.decryption.password[0] == '\0') {
        wipeSecret(header, sizeof header);
        return UZ_BAD_KEY;
    }

    const uint8_t checkByte = traditionalCheckByte(session.pipeline.localHeader.flags,
                                                   session.pipeline.localHeader.modTime,
                                                   session.catalogue.currentHeader.crc32);
    if (!session.decryption.openTraditional(session.decryption.password, header, checkByte))
        return UZ_BAD_KEY;

    // The rest of the block in hand: the member's bytes only, never what follows them.
    decryptBytesInHand(session);
    return UZ_OK;
}

void decryptMemberBytes(ExtractSession &session, uint8_t *bytes, size_t count) {
    // The input buffer's block is no longer as stored: a later member is read afresh.
    forgetInputBlock(session);
    session.decryption.decrypt(bytes, count);
}

int32_t checkAesHeader(ExtractSession &session, uint8_t strength) {
    const size_t saltSize = codecs::aesSaltSize(strength);
    if (!aesAvailable() || saltSize == 0) return UZ_UNKNOWN_METHOD;
    const size_t headerSize = saltSize + codecs::kAesVerifierSize;
    // A member too short for what surrounds its data is damaged; nothing of it is fetched.
    if (session.pipeline.compressedLeft < int64_t(headerSize + codecs::kAesAuthenticationCodeSize))
        return UZ_UNEXPECTED_END;

    uint8_t header[16 + codecs::kAesVerifierSize] = {};
    // The archive may end before the member does.
    if (fetchStoredBytes(session, header, headerSize) != headerSize) return UZ_UNEXPECTED_END;
    if (session.decryption.password[0] == '\0') return UZ_BAD_KEY;
    switch (session.decryption.openAes(session.decryption.password, strength, header,
                                       header + saltSize)) {
        case codecs::AesDecryptor::Result::kOk: break;
        case codecs::AesDecryptor::Result::kBadPassword: return UZ_BAD_KEY;
        case codecs::AesDecryptor::Result::kUnsupported: return UZ_UNKNOWN_METHOD;
    }
    // The authentication code is not the decoder's to read.
    session.pipeline.compressedLeft -= int64_t(codecs::kAesAuthenticationCodeSize);
    decryptBytesInHand(session);
    return UZ_OK;
}

bool checkAesAuthentication(ExtractSession &session) {
    if (session.decryption.kind != MemberCipher::Kind::kAes) return false;
    // What the decoder did not read is decrypted all the same, as the refills bring it in.
    while (session.pipeline.compressedLeft > 0) {
        const InputSpan span = availableInput(session);
        if (span.size == 0) return false;  // the data ends early: no code behind it
        consumeInput(session, span.size);
    }
    // The reader now stands at the code: the decoder never got a byte past the data.
    session.pipeline.compressedLeft = int64_t(codecs::kAesAuthenticationCodeSize);
    uint8_t code[codecs::kAesAuthenticationCodeSize] = {};
    if (fetchStoredBytes(session, code, sizeof code) != sizeof code) return false;
    return session.decryption.authenticate(code);
}

void clearPassword(ExtractSession &session) {
    wipeSecret(session.decryption.password, sizeof session.decryption.password);
    // The AES keys are wiped as their old state ends.
    session.decryption.wipe();
    session.decryption.kind = MemberCipher::Kind::kTraditional;
}

}  // namespace extract
