// Decoding one member of an open archive: a byte source over the archive's bytes (read with
// pread in 64 KiB blocks, decrypted in place as they arrive), a sink wrapper that keeps the
// CRC-32 and the count and stops the decoder the moment the output passes the recorded size,
// and the checks at the end. Both forms share them (Decoding): decodeMember drives the
// decoder's push form, a MemberReader its pull form. Everything lives on the stack of
// decodeMember, in a MemberReader or in the caller's scratch, so members decode side by side
// on separate threads.
#include "extract/member_decoder.h"

#include "extract/output_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/records.h"
#include "codecs/crc32.h"
#include "codecs/decoders.h"
#include "codecs/stream.h"
#include "extract/aes_library.h"
#include "extract/cipher_keys.h"
#include "extract/member_cipher.h"
#include "extract/method_libraries.h"
#include "extract/output_tree.h"
#include "extract/parallel_decode.h"
#include "extract/seek_index.h"
#include "codecs/inflate_chunks.h"
#if __has_include("codecs/winzip_aes.h")
#include "codecs/winzip_aes.h"
#define PUNZIP_MEMBER_AES 1
#endif

namespace extract {

namespace {

constexpr size_t kInputBlock = 64 * 1024;
// Bytes allowed for a local header's extra field when a small member is read in one go.
constexpr size_t kLocalExtraAllowance = 64;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr size_t kAesVerifierBytes = 2;
constexpr size_t kAesCodeBytes = 10;

std::string quoted(const archive::ZipEntry &entry) { return quotedName(entry.name); }

MemberOutcome fail(MemberResult result, std::string text) {
    MemberOutcome out;
    out.result = result;
    out.error = std::move(text);
    return out;
}

// The encryption in front of a member's compressed bytes, set up from the password, with
// the bytes it puts around them.
struct Decryption : MemberCipher {
    uint64_t headerBytes = 0;   // before the compressed bytes
    uint64_t trailerBytes = 0;  // after them (the AES authentication code)
};

// What is wrong with the WinZip AES field of a method-99 member that has no usable one in the
// central directory, told from the field of its local header when that one is there.
std::string aesFieldProblem(const archive::ZipReader &reader, const archive::ZipEntry &entry) {
    uint8_t lengths[4];
    std::vector<uint8_t> extra;
    if (reader.readAt(entry.localHeaderOffset + 26, lengths, sizeof lengths) == int64_t(sizeof lengths)) {
        const size_t nameLength = archive::readLe16(lengths);
        extra.resize(archive::readLe16(lengths + 2));
        if (reader.readAt(entry.localHeaderOffset + archive::kLocalHeaderSize + nameLength,
                          extra.data(), extra.size()) != int64_t(extra.size()))
            extra.clear();
    }
    for (size_t at = 0; extra.size() - at >= 4;) {
        const uint16_t id = archive::readLe16(extra.data() + at);
        const size_t size = std::min<size_t>(archive::readLe16(extra.data() + at + 2), extra.size() - at - 4);
        const uint8_t *data = extra.data() + at + 4;
        at += 4 + size;
        if (id != archive::kExtraWinZipAes) continue;
        if (size < 7 || data[2] != 'A' || data[3] != 'E')
            return "WinZip AES (method 99) with a damaged AES extra field";
        const unsigned version = archive::readLe16(data);
        if (version != 1 && version != 2)
            return "WinZip AES (method 99) of version " + std::to_string(version) +
                   ", which is not known (AE-1 and AE-2 are)";
        if (data[4] < 1 || data[4] > 3)
            return "WinZip AES (method 99) with key strength " + std::to_string(data[4]) +
                   ", which is not known (1 to 3 are)";
        return "WinZip AES (method 99) whose central directory entry has no usable AES extra field";
    }
    return "WinZip AES (method 99) without its AES extra field";
}

// kUnsupported for a method-99 member without a usable AES field: nothing tells how its data
// is encrypted, nor what method lies under the encryption.
MemberOutcome checkAesForm(const archive::ZipReader &reader, const archive::ZipEntry &entry) {
    if (entry.method != archive::kMethodWinZipAes || entry.aes) return {};
    return fail(MemberResult::kUnsupported,
                quoted(entry) + ": " + aesFieldProblem(reader, entry) + " is not supported");
}

// Reads the member's encryption header and checks the password; the keys are then ready for
// the compressed bytes that follow it.
MemberOutcome startDecryption(const archive::ZipReader &reader, const archive::ZipEntry &entry,
                              const archive::DataRange &range, const char *password,
                              Decryption &cipher) {
    MemberOutcome form = checkAesForm(reader, entry);
    if (form.result != MemberResult::kOk) return form;
    if (!entry.encrypted && !entry.aes) return {};
    if (entry.strongEncryption)
        return fail(MemberResult::kUnsupported,
                    quoted(entry) + ": strong encryption (PKWARE) is not supported");
    if (entry.aes) {
#ifdef PUNZIP_MEMBER_AES
        if (!aesAvailable())
            return fail(MemberResult::kUnsupported, quoted(entry) + ": " + aesUnavailableReason());
        if (entry.aesStrength < 1 || entry.aesStrength > 3)
            return fail(MemberResult::kUnsupported,
                        quoted(entry) + ": unknown WinZip AES key strength");
        const size_t salt = codecs::aesSaltSize(entry.aesStrength);
        if (range.size < salt + kAesVerifierBytes + kAesCodeBytes)
            return fail(MemberResult::kBadData, quoted(entry) + ": too short for its AES header");
        if (password == nullptr || *password == '\0')
            return fail(MemberResult::kEncrypted, quoted(entry) + ": encrypted (WinZip AES), password required");
        uint8_t header[16 + kAesVerifierBytes];
        if (reader.readAt(range.offset, header, salt + kAesVerifierBytes) !=
            int64_t(salt + kAesVerifierBytes))
            return fail(MemberResult::kReadFailed, quoted(entry) + ": cannot read its AES header");
        const auto begun = cipher.openAes(password, entry.aesStrength, header, header + salt);
        if (begun == codecs::AesDecryptor::Result::kBadPassword)
            return fail(MemberResult::kBadPassword, quoted(entry) + ": incorrect password");
        if (begun != codecs::AesDecryptor::Result::kOk)
            return fail(MemberResult::kUnsupported,
                        quoted(entry) + ": WinZip AES encryption is not supported by this build");
        cipher.headerBytes = salt + kAesVerifierBytes;
        cipher.trailerBytes = kAesCodeBytes;
        return {};
#else
        (void)reader;
        (void)range;
        (void)password;
        return fail(MemberResult::kUnsupported,
                    quoted(entry) + ": WinZip AES encryption is not supported by this build");
#endif
    }
    if (range.size < kTraditionalHeaderSize)
        return fail(MemberResult::kBadData, quoted(entry) + ": too short for its encryption header");
    if (password == nullptr || *password == '\0')
        return fail(MemberResult::kEncrypted, quoted(entry) + ": encrypted, password required");
    uint8_t header[kTraditionalHeaderSize];
    if (reader.readAt(range.offset, header, kTraditionalHeaderSize) != int64_t(kTraditionalHeaderSize))
        return fail(MemberResult::kReadFailed, quoted(entry) + ": cannot read its encryption header");
    if (!cipher.openTraditional(password, header,
                                traditionalCheckByte(entry.flags, entry.dosTime, entry.crc32)))
        return fail(MemberResult::kBadPassword, quoted(entry) + ": incorrect password");
    cipher.headerBytes = kTraditionalHeaderSize;
    return {};
}

// The member's compressed bytes, block by block.
struct Source {
    const archive::ZipReader *reader = nullptr;
    Decryption *cipher = nullptr;
    std::vector<uint8_t> *buffer = nullptr;
    uint64_t nextOffset = 0;  // the next byte to read from the file
    uint64_t unread = 0;      // compressed bytes not yet read
    size_t pos = 0;
    size_t end = 0;
    bool readFailed = false;
    std::string failure;  // the source's reason when a read failed (not when it came up short)

    static codecs::InputSpan available(void *context) {
        Source &s = *static_cast<Source *>(context);
        if (s.pos == s.end && !s.refill()) return {};
        return {s.buffer->data() + s.pos, s.end - s.pos};
    }
    static void consume(void *context, size_t count) {
        Source &s = *static_cast<Source *>(context);
        s.pos += std::min(count, s.end - s.pos);
    }
    bool refill() {
        if (unread == 0 || readFailed) return false;
        const size_t want = size_t(std::min<uint64_t>(unread, buffer->size()));
        const int64_t got = reader->readAt(nextOffset, buffer->data(), want);
        if (got <= 0) {
            readFailed = true;
            if (got < 0) failure = platform::readFailure();
            return false;
        }
        cipher->decrypt(buffer->data(), size_t(got));
        nextOffset += uint64_t(got);
        unread -= uint64_t(got);
        pos = 0;
        end = size_t(got);
        return true;
    }
    // Reads (and decrypts) what the decoder left, so that an authentication code covers
    // every byte.
    void drain() {
        pos = end;
        while (refill()) pos = end;
    }
};

// The member's size as its other records give it, where the central directory's is a 32-bit
// value exactly 2^32 short of it: a writer that put a member of 4 GiB or more into a 32-bit
// field there (bsdtar and Python read such members). The local header's ZIP64 field (the
// uncompressed, then the compressed size) or a ZIP64 data descriptor after the data (its
// signature optional) must give that size and the member's very compressed size; 0 when none
// does. Read only once the output passes the recorded size, so sound members cost nothing.
uint64_t sizeFromOtherRecords(const archive::ZipReader &reader, const archive::ZipEntry &entry,
                              const archive::DataRange &range) {
    if (entry.uncompressedSize > 0xFFFFFFFFu) return 0;
    const uint64_t wanted = entry.uncompressedSize + (uint64_t(1) << 32);
    const auto le64 = [](const uint8_t *p) {
        return uint64_t(archive::readLe32(p)) | uint64_t(archive::readLe32(p + 4)) << 32;
    };
    const auto fits = [&](uint64_t uncompressed, uint64_t compressed) {
        return uncompressed == wanted && compressed == entry.compressedSize;
    };
    uint8_t local[archive::kLocalHeaderSize];
    if (reader.readAt(entry.localHeaderOffset, local, sizeof local) == int64_t(sizeof local)) {
        const archive::LocalHeader h = archive::parseLocalHeader(local);
        std::vector<uint8_t> extra(h.extraLength);
        const uint64_t extraAt = entry.localHeaderOffset + sizeof local + h.nameLength;
        if (!extra.empty() &&
            reader.readAt(extraAt, extra.data(), extra.size()) == int64_t(extra.size())) {
            for (size_t at = 0; extra.size() - at >= 4;) {
                const uint16_t id = archive::readLe16(extra.data() + at);
                const size_t size = archive::readLe16(extra.data() + at + 2);
                if (size > extra.size() - at - 4) break;
                if (id == 0x0001) {
                    if (size >= 16 && fits(le64(extra.data() + at + 4), le64(extra.data() + at + 12)))
                        return wanted;
                    break;  // the first copy counts, as in the central directory
                }
                at += 4 + size;
            }
        }
    }
    if ((entry.flags & kFlagDataDescriptor) != 0) {
        uint8_t descriptor[24];
        if (reader.readAt(range.offset + range.size, descriptor, sizeof descriptor) ==
            int64_t(sizeof descriptor)) {
            const bool withSignature = archive::readLe32(descriptor) == 0x08074B50;
            const uint8_t *sizes = descriptor + (withSignature ? 8 : 4);
            if (fits(le64(sizes + 8), le64(sizes))) return wanted;
        }
    }
    return 0;
}

struct Sink {
    const MemberSink *user = nullptr;
    uint64_t limit = 0;
    uint64_t count = 0;
    uint32_t crc = 0xFFFFFFFFu;
    bool overflow = false;
    bool refused = false;
    // Where the output passes `limit`, the member's other records are asked once
    // (sizeFromOtherRecords); a size they give becomes the limit, and `widened` says so.
    const archive::ZipReader *reader = nullptr;
    const archive::ZipEntry *entry = nullptr;
    const archive::DataRange *range = nullptr;
    bool askedOthers = false;
    bool widened = false;

    static codecs::SinkAnswer handOn(void *context, const uint8_t *data, size_t n) {
        Sink &s = *static_cast<Sink *>(context);
        if (n > s.limit - s.count && !s.askedOthers && s.reader != nullptr) {
            s.askedOthers = true;
            const uint64_t other = sizeFromOtherRecords(*s.reader, *s.entry, *s.range);
            if (other != 0) s.limit = other, s.widened = true;
        }
        if (n > s.limit - s.count) {
            // More than the recorded size: the member is lying about it. What fits is not
            // handed on either; the member fails as a whole.
            s.overflow = true;
            return codecs::SinkAnswer::kStop;
        }
        s.count += n;
        s.crc = codecs::crc32Run(s.crc, data, n);
        if (n != 0 && s.user->write != nullptr && !s.user->write(s.user->context, data, n)) {
            s.refused = true;
            return codecs::SinkAnswer::kStop;
        }
        return codecs::SinkAnswer::kContinue;
    }
    static bool cancelled(void *context) {
        Sink &s = *static_cast<Sink *>(context);
        return s.user->cancelled != nullptr && s.user->cancelled(s.user->context);
    }
};

// The AES authentication code against the data, once every byte of it has gone through the
// decryption (an AES member's only check besides its sizes: AE-2 leaves the CRC out).
enum class CodeCheck { kNotAes, kMatches, kDiffers, kUnreadable };
CodeCheck checkAuthentication(const archive::ZipReader &reader, const archive::DataRange &range,
                              Source &source, Decryption &cipher) {
#ifdef PUNZIP_MEMBER_AES
    if (cipher.kind != Decryption::Kind::kAes) return CodeCheck::kNotAes;
    source.drain();
    uint8_t code[kAesCodeBytes];
    if (reader.readAt(range.offset + range.size - kAesCodeBytes, code, kAesCodeBytes) !=
        int64_t(kAesCodeBytes))
        return CodeCheck::kUnreadable;
    return cipher.authenticate(code) ? CodeCheck::kMatches : CodeCheck::kDiffers;
#else
    (void)reader;
    (void)range;
    (void)source;
    (void)cipher;
    return CodeCheck::kNotAes;
#endif
}

MemberOutcome badAuthentication(const archive::ZipEntry &entry) {
    // The code stands for the data as the CRC-32 does: a mismatch is the same failure.
    return fail(MemberResult::kBadCrc,
                quoted(entry) + ": bad authentication code (the data is damaged or was changed)");
}

MemberOutcome locate(const archive::ZipReader &reader, size_t index, archive::DataRange &range,
                     const uint8_t *head = nullptr, size_t headBytes = 0) {
    std::string text;
    const archive::ReadResult r = reader.locateData(index, head, headBytes, range, text);
    if (r == archive::ReadResult::kOk) return {};
    return fail(r == archive::ReadResult::kReadFailed ? MemberResult::kReadFailed
                                                      : MemberResult::kBadArchive,
                text.empty() ? quoted(reader.entry(index)) + ": local header not found" : text);
}

}  // namespace

DecodeScratch::DecodeScratch() : workspace(codecs::makeWorkspace()) {}
DecodeScratch::~DecodeScratch() = default;

bool memberMethodSupported(uint16_t method) { return decoderAvailable(method); }

MemberOutcome checkMemberForm(const archive::ZipReader &reader, size_t index) {
    const archive::ZipEntry &entry = reader.entry(index);
    MemberOutcome form = checkAesForm(reader, entry);
    if (form.result != MemberResult::kOk) return form;
    const uint16_t method = entry.realMethod();
    if (decoderAvailable(method)) return {};
    const std::string &why = decoderUnavailableReason(method);
    return fail(MemberResult::kUnsupported,
                quoted(entry) + ": compression method " + std::to_string(method) + " (" +
                    methodName(method) + ") is not supported" + (why.empty() ? "" : ": " + why));
}

bool aesSupported() {
#ifdef PUNZIP_MEMBER_AES
    return aesAvailable();
#else
    return false;
#endif
}

const char *methodName(uint16_t method) {
    switch (method) {
    case 0: return "stored";
    case 1: return "shrink";
    case 2: return "reduce1";
    case 3: return "reduce2";
    case 4: return "reduce3";
    case 5: return "reduce4";
    case 6: return "implode";
    case 8: return "deflate";
    case 9: return "deflate64";
    case 10: return "pkware-implode";
    case 12: return "bzip2";
    case 14: return "lzma";
    case 18: return "terse";
    case 19: return "lz77";
    case 20: return "zstd";
    case 93: return "zstd";
    case 94: return "mp3";
    case 95: return "xz";
    case 96: return "jpeg";
    case 97: return "wavpack";
    case 98: return "ppmd";
    case 99: return "aes";
    default: return "unknown";
    }
}

MemberOutcome checkMemberPassword(const archive::ZipReader &reader, size_t index,
                                  const char *password) {
    const archive::ZipEntry &entry = reader.entry(index);
    if (!entry.encrypted && !entry.aes) return {};
    archive::DataRange range;
    MemberOutcome located = locate(reader, index, range);
    if (located.result != MemberResult::kOk) return located;
    Decryption cipher;
    return startDecryption(reader, entry, range, password, cipher);
}

namespace {

// One member's decoding as both forms share it: set up (the data found, the encryption
// begun, the source and the sink's checks made ready), then decoded by one form or the
// other, then judged. It holds pointers into itself: it stays where it was made.
struct Decoding {
    const archive::ZipReader *reader = nullptr;
    const archive::ZipEntry *entry = nullptr;
    archive::DataRange range;
    Decryption cipher;
    Source source;
    Sink out;
    codecs::MemberStream stream;
    uint16_t method = 0;
    char detail[160] = {};
    // One context for both ends: the stream's functions take one pointer.
    struct Both {
        Source *source;
        Sink *sink;
    } both{&source, &out};

    Decoding() = default;
    Decoding(const Decoding &) = delete;
    Decoding &operator=(const Decoding &) = delete;

    MemberOutcome prepare(const archive::ZipReader &zip, size_t index, const char *password,
                          DecodeScratch &scratch, const MemberSink &sink);
    MemberOutcome finish(codecs::DecodeResult decoded);
};

MemberOutcome Decoding::prepare(const archive::ZipReader &zip, size_t index, const char *password,
                                DecodeScratch &scratch, const MemberSink &sink) {
    reader = &zip;
    entry = &zip.entry(index);
    zip.expectMembers({index});  // a slow source fetches the member in one go
    if (scratch.input.size() < kInputBlock) scratch.input.resize(kInputBlock);
    // A small plain member is read whole, local header and data, with one read: its data
    // then starts in the input buffer. (The local header's extra field may be longer than
    // allowed for here; the data is then read on its own, as for any other member.)
    size_t headBytes = 0;
    if (!entry->encrypted && !entry->aes) {
        const uint64_t whole = archive::kLocalHeaderSize + entry->rawName().size() +
                               kLocalExtraAllowance + entry->compressedSize;
        if (whole <= scratch.input.size()) {
            const int64_t got = zip.readAt(entry->localHeaderOffset, scratch.input.data(),
                                           size_t(whole));
            if (got > 0) headBytes = size_t(got);
        }
    }
    MemberOutcome outcome = locate(zip, index, range, scratch.input.data(), headBytes);
    if (outcome.result != MemberResult::kOk) return outcome;

    outcome = startDecryption(zip, *entry, range, password, cipher);
    if (outcome.result != MemberResult::kOk) return outcome;

    outcome = checkMemberForm(zip, index);
    if (outcome.result != MemberResult::kOk) return outcome;
    method = entry->realMethod();

    const uint64_t overhead = cipher.headerBytes + cipher.trailerBytes;
    if (range.size < overhead)
        return fail(MemberResult::kBadData, quoted(*entry) + ": too short for its encryption");

    source.reader = &zip;
    source.cipher = &cipher;
    source.buffer = &scratch.input;
    source.nextOffset = range.offset + cipher.headerBytes;
    source.unread = range.size - overhead;
    const uint64_t dataStart = range.offset - entry->localHeaderOffset;
    if (headBytes != 0 && dataStart < headBytes) {
        // What the first read brought of the data serves as the first block.
        const size_t held = size_t(std::min<uint64_t>(headBytes - dataStart, source.unread));
        source.pos = size_t(dataStart);
        source.end = source.pos + held;
        source.nextOffset += held;
        source.unread -= held;
    }

    out.user = &sink;
    out.limit = entry->uncompressedSize;
    out.reader = &zip;
    out.entry = entry;
    out.range = &range;

    stream.method = method;
    stream.flags = entry->flags;
    stream.compressedSize = range.size - overhead;
    stream.uncompressedSize = entry->uncompressedSize;
    stream.detail = detail;
    stream.detailCapacity = sizeof detail;
    stream.context = &both;
    stream.available = [](void *c) { return Source::available(static_cast<Both *>(c)->source); };
    stream.consume = [](void *c, size_t n) { Source::consume(static_cast<Both *>(c)->source, n); };
    stream.consumeMissing = nullptr;
    stream.handOn = [](void *c, const uint8_t *d, size_t n) {
        return Sink::handOn(static_cast<Both *>(c)->sink, d, n);
    };
    stream.cancelled = [](void *c) { return Sink::cancelled(static_cast<Both *>(c)->sink); };
    return outcome;
}

MemberOutcome Decoding::finish(codecs::DecodeResult decoded) {
    MemberOutcome outcome;
    outcome.bytesOut = out.count;
    if (out.refused) {
        outcome.result = Sink::cancelled(&out) ? MemberResult::kCancelled : MemberResult::kOutputFailed;
        outcome.error = outcome.result == MemberResult::kCancelled ? quoted(*entry) + ": cancelled"
                                                                  : quoted(*entry) + ": output failed";
        return outcome;
    }
    // Damaged data of an AES member is told by its authentication code when that differs:
    // the data was changed (or the password, past its 2-byte check, was wrong).
    const auto damaged = [&](MemberOutcome failure) {
        return checkAuthentication(*reader, range, source, cipher) == CodeCheck::kDiffers
                   ? badAuthentication(*entry)
                   : failure;
    };
    if (out.overflow)
        return damaged(fail(MemberResult::kBadData,
                            quoted(*entry) + ": bad data: decodes to more than its recorded size of " +
                                std::to_string(entry->uncompressedSize) + " bytes"));
    switch (decoded) {
    case codecs::DecodeResult::kDone:
    case codecs::DecodeResult::kDoneInputLeft: break;
    case codecs::DecodeResult::kStopped:
        return fail(MemberResult::kCancelled, quoted(*entry) + ": cancelled");
    case codecs::DecodeResult::kNoMemory:
        return fail(MemberResult::kNoMemory,
                    quoted(*entry) + ": " + (detail[0] != '\0' ? std::string(detail)
                                                              : std::string("not enough memory to decode it")));
    case codecs::DecodeResult::kUnsupported:
        return fail(MemberResult::kUnsupported,
                    quoted(*entry) + ": compression method " + std::to_string(method) + " (" +
                        methodName(method) + ") is not supported by this build");
    default:  // every kind of bad data
        if (source.readFailed)
            return fail(MemberResult::kReadFailed,
                        quoted(*entry) + ": read error in the archive" +
                            (source.failure.empty() ? std::string() : ": " + source.failure));
        return damaged(fail(MemberResult::kBadData,
                            quoted(*entry) + ": bad " + methodName(method) + " data" +
                                (detail[0] != '\0' ? std::string(" (") + detail + ")" : std::string())));
    }
    // The size the output must have: the recorded one, or the one the other records give
    // where the data went on to it.
    const uint64_t size = out.widened ? out.limit : entry->uncompressedSize;
    if (source.readFailed && out.count != size)
        return fail(MemberResult::kReadFailed,
                    quoted(*entry) + (source.failure.empty()
                                          ? std::string(": the archive ends inside it")
                                          : ": read error in the archive: " + source.failure));
    if (out.count != size)
        return damaged(fail(MemberResult::kBadData,
                            quoted(*entry) + ": bad data: " + std::to_string(out.count) +
                                " bytes decoded, " + std::to_string(size) + " recorded"));
    if (out.widened)
        outcome.note = quoted(*entry) + ": the central directory records its size as " +
                       std::to_string(entry->uncompressedSize) + " bytes, 4 GiB short of the " +
                       std::to_string(size) + " its local records give; read whole at that size";

    switch (checkAuthentication(*reader, range, source, cipher)) {
    case CodeCheck::kNotAes: break;
    case CodeCheck::kUnreadable:
        return fail(MemberResult::kReadFailed, quoted(*entry) + ": cannot read its authentication code");
    case CodeCheck::kDiffers: return badAuthentication(*entry);
    case CodeCheck::kMatches:
        // AE-2 leaves the CRC out (0): the authentication code stands for it.
        if (entry->aesVersion == 2) return outcome;
        break;
    }
    const uint32_t crc = out.crc ^ 0xFFFFFFFFu;
    if (crc != entry->crc32) {
        char text[64];
        std::snprintf(text, sizeof text, ": bad CRC %08x (should be %08x)", crc, entry->crc32);
        return fail(MemberResult::kBadCrc, quoted(*entry) + text);
    }
    return outcome;
}

}  // namespace

MemberOutcome decodeMember(const archive::ZipReader &reader, size_t index, const char *password,
                           DecodeScratch &scratch, const MemberSink &sink) {
    Decoding decoding;
    MemberOutcome outcome = decoding.prepare(reader, index, password, scratch, sink);
    if (outcome.result != MemberResult::kOk) return outcome;
    codecs::MemberStream &stream = decoding.stream;
    const bool parallel = decoding.cipher.kind == Decryption::Kind::kNone &&
                          decodesOnThreads(decoding.method, stream.compressedSize, scratch.memberThreads);
    if (!parallel) return decoding.finish(codecs::decode(stream, *scratch.workspace));
    struct Placed {
        const archive::ZipReader *reader;
        uint64_t offset;
    } placed{&reader, decoding.range.offset};
    CompressedRange compressed;
    compressed.context = &placed;
    compressed.readAt = [](const void *c, uint64_t offset, void *to, size_t count) {
        const Placed &p = *static_cast<const Placed *>(c);
        return p.reader->readAt(p.offset + offset, to, count);
    };
    compressed.size = decoding.range.size;
    return decoding.finish(decodeOnThreads(stream, *scratch.workspace, compressed, scratch.memberThreads));
}

// The pull form's state. A plain deflated or Deflate64 member read with a seek index goes in
// stretches of about index.spacing() bytes of output, each ending at a block boundary that is
// noted in the index with the window before it; from `from` when given (the sink's count and
// CRC are then the point's). The source is put at the byte that holds each stretch's first
// bit, so a stretch reads again at most the part of a block it shares with the one before.
struct MemberReader::State {
    Decoding decoding;
    MemberSink sink;  // no write: the pieces go to the caller
    DecodeScratch *scratch = nullptr;
    codecs::PullDecoder decoder;
    bool ended = false;
    MemberOutcome outcome;

    SeekIndex *index = nullptr;  // null: the member is not read in stretches
    size_t windowSize = 0;
    uint64_t bit = 0;              // the next stretch's first bit
    uint64_t stretchByte = 0;      // the byte that holds this stretch's first bit
    std::vector<uint8_t> history;  // the window before this stretch
    // The output's last bytes as a stretch nears its end: a stretch ends at the first block
    // boundary past index.spacing() bytes, so only what comes after spacing less a window can
    // be its last window (kept in twice a window, moved down when full). Copying every byte
    // as it comes cost 4% of the decoding.
    std::vector<uint8_t> tail;
    uint64_t trackFrom = 0;  // the sink's count from which the tail is kept
    codecs::InflateResume resume;

    bool startStretch();
    void keepTail(const uint8_t *data, size_t n);
};

bool MemberReader::State::startStretch() {
    stretchByte = bit / 8;
    const archive::DataRange &range = decoding.range;
    if (stretchByte > range.size) return false;
    Source &source = decoding.source;
    source.nextOffset = range.offset + stretchByte;
    source.unread = range.size - stretchByte;
    source.pos = source.end = 0;
    decoding.stream.compressedSize = range.size - stretchByte;
    tail.clear();
    trackFrom = decoding.out.count + (index->spacing() > windowSize ? index->spacing() - windowSize : 0);
    resume = codecs::InflateResume{};
    resume.history = history.data();
    resume.historySize = history.size();
    resume.skipBits = uint32_t(bit % 8);
    resume.stopOutput = index->spacing();
    decoder.startInflateFrom(decoding.stream, *scratch->workspace, decoding.method == 9, resume);
    return true;
}

void MemberReader::State::keepTail(const uint8_t *data, size_t n) {
    if (decoding.out.count <= trackFrom) return;
    if (n >= windowSize) {
        tail.assign(data + n - windowSize, data + n);
        return;
    }
    if (tail.size() + n > 2 * windowSize) tail.erase(tail.begin(), tail.end() - (windowSize - n));
    tail.insert(tail.end(), data, data + n);
}

MemberReader::MemberReader() = default;
MemberReader::~MemberReader() = default;

MemberOutcome MemberReader::open(const archive::ZipReader &reader, size_t index,
                                 const char *password, DecodeScratch &scratch,
                                 SeekIndex *seekIndex, const SeekPoint *from) {
    state_.reset(new State);
    State &st = *state_;
    st.scratch = &scratch;
    MemberOutcome outcome = st.decoding.prepare(reader, index, password, scratch, st.sink);
    if (outcome.result != MemberResult::kOk) {
        st.ended = true;
        st.outcome = outcome;
        return outcome;
    }
    const uint16_t method = st.decoding.method;
    if (seekIndex != nullptr && st.decoding.cipher.kind == Decryption::Kind::kNone &&
        (method == 8 || method == 9)) {
        st.index = seekIndex;
        st.windowSize = method == 9 ? 65536 : 32768;
        st.tail.reserve(2 * st.windowSize);
        if (from != nullptr) {
            st.bit = from->bit;
            st.decoding.out.count = from->output;
            st.decoding.out.crc = from->crc;
            st.history = from->window;
        }
        if (!st.startStretch()) {
            st.ended = true;
            st.outcome = st.decoding.finish(codecs::DecodeResult::kBadData);
            return st.outcome;
        }
    } else {
        st.decoder.start(st.decoding.stream, *scratch.workspace);
    }
    return outcome;
}

bool MemberReader::next(codecs::OutputPiece &piece) {
    if (state_ == nullptr || state_->ended) return false;
    State &st = *state_;
    codecs::OutputPiece got;
    for (;;) {
        if (st.decoder.next(got)) {
            if (Sink::handOn(&st.decoding.out, got.data, got.size) != codecs::SinkAnswer::kContinue) {
                st.decoder.halt();
                break;
            }
            if (st.index != nullptr) st.keepTail(got.data, got.size);
            if (got.size == 0) continue;
            piece = got;
            return true;
        }
        if (st.index == nullptr || st.decoder.result() != codecs::DecodeResult::kDone) break;
        // A stretch has ended at a block boundary: noted, then the next one.
        st.bit = 8 * st.stretchByte + st.resume.endBit;
        if (st.resume.sawLast) break;
        const size_t keep = std::min(st.tail.size(), st.windowSize);
        st.history.assign(st.tail.end() - keep, st.tail.end());
        SeekPoint point;
        point.bit = st.bit;
        point.output = st.decoding.out.count;
        point.crc = st.decoding.out.crc;
        point.window = st.history;
        st.index->add(std::move(point));
        if (!st.startStretch()) {
            st.ended = true;
            st.outcome = st.decoding.finish(codecs::DecodeResult::kBadData);
            return false;
        }
    }
    st.ended = true;
    st.outcome = st.decoding.finish(st.decoder.result());
    return false;
}

const MemberOutcome &MemberReader::outcome() const {
    static const MemberOutcome kNotOpened{MemberResult::kBadArchive, "no member opened", 0, {}};
    return state_ != nullptr ? state_->outcome : kNotOpened;
}

}  // namespace extract
