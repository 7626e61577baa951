// The walk over a forward-only source. Its input is a window on the stream: a buffer that is
// filled from the source only when the bytes in hand run short, and compacted then, so that a
// header of any length (at most 30 + 2 x 65535 bytes for a local header, 46 + 3 x 65535 for a
// central one) can be had whole while the data between headers passes through in 64 KiB
// pieces. The decoders read straight from the window: their span is what the window holds
// (never past the data's end when its size is known), and what they consume moves it on, so a
// decoder that ends by itself leaves the window at the first byte after its data.
//
// Stored data with a descriptor is read in the window up to each "PK\7\8" seen: the bytes
// before it go to the sink, then the candidate is tried (its CRC against the running CRC, its
// sizes against the bytes read, and a signature or the stream's end after it) before its
// first byte is taken as data and the search goes on.
#include "extract/stream_walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "archive/records.h"
#include "codecs/crc32.h"
#include "codecs/decoders.h"
#include "codecs/stream.h"
#include "extract/aes_library.h"
#include "extract/cipher_keys.h"
#include "extract/method_libraries.h"
#include "platform/byte_source.h"

#if __has_include("codecs/winzip_aes.h")
#include "codecs/winzip_aes.h"
#define PUNZIP_WALK_AES 1
#endif

namespace extract {

namespace {

constexpr size_t kPiece = 64 * 1024;                // read from the source at a time
constexpr size_t kWindow = 4 * kPiece;             // the largest header fits, and a piece
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kDigitalSignature = 0x05054B50;
constexpr uint32_t kArchiveExtraSignature = 0x08064B50;
constexpr uint32_t kSpannedMarker = 0x30304B50;  // "PK00": a split archive written at once
constexpr size_t kEndRecordFixed = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr uint16_t kExtraZip64 = 0x0001;
constexpr size_t kMaxNotedNames = 20;
constexpr size_t kTraditionalHeader = 12;
constexpr size_t kAesVerifierBytes = 2;
constexpr size_t kAesCodeBytes = 10;

uint64_t readLe64(const uint8_t *p) {
    return uint64_t(archive::readLe32(p)) | (uint64_t(archive::readLe32(p + 4)) << 32);
}

std::string quoted(const std::string &text) { return "'" + text + "'"; }

MemberOutcome failure(MemberResult result, std::string text) {
    MemberOutcome out;
    out.result = result;
    out.error = std::move(text);
    return out;
}

// Methods whose compressed data says where it ends.
bool endsByItself(uint16_t method) {
    switch (method) {
    case 8: case 9: case 12: case 14: case 20: case 93: case 95: return true;
    default: return false;
    }
}

// A record signature the walk knows: what may follow a member's data.
bool isRecordSignature(uint32_t signature) {
    return signature == archive::kLocalHeaderSignature ||
           signature == archive::kCentralHeaderSignature || signature == kEndSignature ||
           signature == kZip64EndSignature || signature == kDigitalSignature ||
           signature == kArchiveExtraSignature;
}

// Whether `p` (with `n` bytes at hand) can be the record that follows a member's data: a
// known signature and, for a header, fields that a writer would write (a version needed
// below 10.0, a method of the application note's list, a name). Data that happens to hold a
// signature rarely goes on like a header; when the bytes run out first, the signature decides.
bool plausibleRecord(const uint8_t *p, size_t n) {
    if (n == 0) return true;  // the stream's end
    if (n < 4) return false;
    const uint32_t signature = archive::readLe32(p);
    if (!isRecordSignature(signature)) return false;
    if (signature != archive::kLocalHeaderSignature && signature != archive::kCentralHeaderSignature)
        return true;
    const size_t at = signature == archive::kLocalHeaderSignature ? 4 : 6;  // version needed
    const size_t fixed = signature == archive::kLocalHeaderSignature ? archive::kLocalHeaderSize
                                                                     : archive::kCentralHeaderSize;
    if (n < fixed) return true;
    const uint16_t needed = archive::readLe16(p + at);
    const uint16_t method = archive::readLe16(p + at + 4);
    const uint16_t nameLength = archive::readLe16(p + (signature == archive::kLocalHeaderSignature ? 26 : 28));
    const bool knownMethod = method <= 20 || (method >= 93 && method <= 99);
    return (needed & 0xFF) < 100 && knownMethod && nameLength != 0;
}

// Whether the local header's extra field holds a ZIP64 field.
bool hasZip64Field(const uint8_t *extra, size_t length) {
    size_t at = 0;
    while (length - at >= 4) {
        const uint16_t id = archive::readLe16(extra + at);
        const size_t size = archive::readLe16(extra + at + 2);
        if (size > length - at - 4) break;
        if (id == kExtraZip64) return true;
        at += 4 + size;
    }
    return false;
}

}  // namespace

// The window on the stream.
struct StreamWalk::Input {
    platform::ForwardSource &source;
    std::vector<uint8_t> buffer;
    size_t begin = 0;   // the first unread byte in the buffer
    size_t end = 0;     // one past the last byte read into it
    uint64_t base = 0;  // the stream offset of buffer[0]
    bool atEnd = false;
    bool failed = false;

    explicit Input(platform::ForwardSource &s) : source(s), buffer(kWindow) {}

    const uint8_t *data() const { return buffer.data() + begin; }
    size_t available() const { return end - begin; }
    uint64_t offset() const { return base + begin; }
    void consume(size_t n) { begin += std::min(n, available()); }

    // At least `n` bytes at hand (n <= kWindow); false when the stream ends or fails first.
    bool ensure(size_t n) {
        while (available() < n) {
            if (atEnd || failed) return false;
            if (begin != 0) {
                std::memmove(buffer.data(), buffer.data() + begin, available());
                base += begin;
                end -= begin;
                begin = 0;
            }
            const size_t room = buffer.size() - end;
            const size_t want = std::min(room, std::max(kPiece, n - available()));
            const int64_t got = source.read(buffer.data() + end, want);
            if (got < 0) {
                failed = true;
                return false;
            }
            end += size_t(got);
            if (got == 0) atEnd = true;
        }
        return true;
    }
    // Passes over `n` bytes, reading what is not at hand; false when the stream ends first.
    bool skip(uint64_t n) {
        while (n > 0) {
            if (available() == 0 && !ensure(1)) return false;
            const size_t step = size_t(std::min<uint64_t>(n, available()));
            consume(step);
            n -= step;
        }
        return true;
    }
};

// An encrypted member's decryption. The decoder reads a decrypted copy of the window's next
// bytes (`plain`), never the window itself, so that when it stops at the data's end the bytes
// after it, decrypted with it but not taken, are still as they came in the window. AES counts
// the ciphertext into its authentication code only as the decoder takes it.
struct StreamWalk::Cipher {
    enum class Kind : uint8_t { kTraditional, kAes } kind = Kind::kTraditional;
    CipherKeys keys;
#ifdef PUNZIP_WALK_AES
    codecs::AesDecryptor aes;
#endif
    size_t headerBytes = 0;   // before the data: the traditional header, AES's salt and verifier
    size_t trailerBytes = 0;  // after it: AES's authentication code
    std::vector<uint8_t> plain;
    uint64_t plainAt = 0;     // the stream offset of plain[0]
    size_t plainLength = 0;

    Cipher() : plain(kPiece) {}
    ~Cipher() {
        keys.wipe();
        wipeSecret(plain.data(), plain.size());
    }
    void decryptAhead(uint8_t *data, size_t n) {
        if (kind == Kind::kTraditional) keys.decrypt(data, n);
#ifdef PUNZIP_WALK_AES
        else aes.decryptAhead(data, n);
#endif
    }
    void taken(const uint8_t *ciphertext, size_t n) {
#ifdef PUNZIP_WALK_AES
        if (kind == Kind::kAes) aes.countCiphertext(ciphertext, n);
#else
        (void)ciphertext;
        (void)n;
#endif
    }
};

StreamWalk::StreamWalk(platform::ForwardSource &source, std::string name)
    : in_(std::make_unique<Input>(source)), name_(std::move(name)) {}

StreamWalk::~StreamWalk() = default;

uint64_t StreamWalk::offset() const { return in_->offset(); }

WalkStep StreamWalk::fail(const std::string &reason) {
    state_ = State::kFailed;
    error_ = quoted(name_) + ": " + reason;
    return WalkStep::kFailed;
}

bool StreamWalk::skipToSignature() {
    Input &in = *in_;
    const uint64_t from = in.offset();
    for (;;) {
        if (!in.ensure(4)) {
            in.consume(in.available());
            break;
        }
        const uint8_t *p = in.data();
        const size_t n = in.available();
        size_t k = 1;
        for (; k + 4 <= n; ++k)
            if (p[k] == 'P' && p[k + 1] == 'K' &&
                (archive::readLe32(p + k) == archive::kLocalHeaderSignature ||
                 archive::readLe32(p + k) == archive::kCentralHeaderSignature ||
                 archive::readLe32(p + k) == kEndSignature))
                break;
        in.consume(k);
        if (k + 4 <= n) break;
    }
    const uint64_t skipped = in.offset() - from;
    if (in.failed) return false;
    notes_.push_back(std::to_string(skipped) + (skipped == 1 ? " byte" : " bytes") + " at offset " +
                     std::to_string(from) +
                     (met_.empty() ? " before the first local header" : " that belong to no member") +
                     " passed over");
    return true;
}

WalkStep StreamWalk::next() {
    Input &in = *in_;
    if (state_ == State::kInMember) {
        // The caller went on without reading the member: pass over it.
        DecodeScratch scratch;
        skipMember(scratch);
    }
    if (state_ == State::kFailed) return WalkStep::kFailed;
    if (state_ == State::kEnded) return WalkStep::kEnd;
    try {
        for (;;) {
            if (!in.ensure(4)) {
                if (in.failed) return fail("cannot read: " + in.source.failure());
                if (in.available() != 0) notes_.push_back("the archive ends in a partial record");
                notes_.push_back(met_.empty() ? "no local header found"
                                              : "the archive ends without a central directory");
                state_ = State::kEnded;
                return WalkStep::kEnd;
            }
            const uint32_t signature = archive::readLe32(in.data());
            if (signature == archive::kLocalHeaderSignature) break;
            if (signature == archive::kCentralHeaderSignature || signature == kEndSignature ||
                signature == kZip64EndSignature || signature == kDigitalSignature)
                return readDirectory();
            if (signature == kArchiveExtraSignature) {
                // Its length, then that many bytes; cut short, it is passed over to the end.
                const uint64_t length = in.ensure(8) ? archive::readLe32(in.data() + 4) : 0;
                if (!in.skip(8 + length)) in.consume(in.available());
                continue;
            }
            if ((signature == kDescriptorSignature || signature == kSpannedMarker) &&
                in.offset() == 0) {
                in.consume(4);  // the marker of an archive written to be split
                continue;
            }
            if (!skipToSignature()) return fail("cannot read: " + in.source.failure());
        }

        const uint64_t headerAt = in.offset();
        if (!in.ensure(archive::kLocalHeaderSize)) {
            if (in.failed) return fail("cannot read: " + in.source.failure());
            notes_.push_back("the archive ends inside the local header at offset " +
                             std::to_string(headerAt));
            state_ = State::kEnded;
            return WalkStep::kEnd;
        }
        const archive::LocalHeader local = archive::parseLocalHeader(in.data());
        const size_t headerSize =
            archive::kLocalHeaderSize + size_t(local.nameLength) + local.extraLength;
        if (!in.ensure(headerSize)) {
            if (in.failed) return fail("cannot read: " + in.source.failure());
            notes_.push_back("the archive ends inside the local header at offset " +
                             std::to_string(headerAt));
            state_ = State::kEnded;
            return WalkStep::kEnd;
        }
        member_ = WalkedMember{};
        archive::ZipEntry &e = member_.entry;
        const bool parsed = archive::parseLocalEntry(in.data(), e);
        e.localHeaderOffset = headerAt;
        e.index = met_.size();  // its number in the walk's order
        member_.sizesFollow = (local.flags & archive::kFlagDataDescriptor) != 0;
        member_.zip64 = hasZip64Field(in.data() + archive::kLocalHeaderSize + local.nameLength,
                                      local.extraLength);
        if (member_.sizesFollow) {
            // Zero as a rule; a stored member's size given all the same is kept (bsdtar).
            const bool storedSize = e.method == 0 && e.compressedSize == e.uncompressedSize;
            e.crc32 = 0;
            if (!storedSize) e.compressedSize = e.uncompressedSize = 0;
        }
        in.consume(headerSize);
        dataStart_ = in.offset();
        if (firstHeader_ == UINT64_MAX) firstHeader_ = headerAt;
        Met met;
        met.offset = headerAt;
        met.name = e.name;
        if (e.rawName() != e.name) met.rawName = e.rawName();
        met.method = e.method;
        met_.push_back(std::move(met));
        metAt_[headerAt] = met_.size() - 1;
        state_ = State::kInMember;
        if (!parsed) {
            // The header says a ZIP64 field holds its sizes, and it does not: its end is lost.
            return fail("the ZIP64 field of " + quoted(e.name) + " is too short");
        }
        return WalkStep::kMember;
    } catch (const std::bad_alloc &) {
        return fail("out of memory");
    }
}

MemberOutcome StreamWalk::finishMember(MemberOutcome outcome, bool endKnown) {
    if (!endKnown) {
        state_ = State::kFailed;
        if (error_.empty() && in_->failed)
            error_ = quoted(name_) + ": cannot read: " + in_->source.failure();
        else if (error_.empty() && in_->atEnd && in_->available() == 0)
            error_ = quoted(name_) + ": the archive ends inside " + quoted(member_.entry.name);
        else if (error_.empty())
            error_ = quoted(name_) + ": the end of " + quoted(member_.entry.name) +
                     " cannot be found; nothing after it can be read";
        if (outcome.result == MemberResult::kOk) {
            outcome.result = MemberResult::kBadData;
            outcome.error = error_;
        }
        return outcome;
    }
    state_ = State::kBetween;
    dataEnd_ = in_->offset();
    Met &met = met_.back();
    met.crc = member_.entry.crc32;
    met.packed = member_.entry.compressedSize;
    met.size = member_.entry.uncompressedSize;
    met.known = true;
    return outcome;
}

MemberOutcome StreamWalk::skipMember(DecodeScratch &scratch) {
    if (state_ != State::kInMember) return failure(MemberResult::kBadArchive, quoted(name_) + ": no member to skip");
    const archive::ZipEntry &e = member_.entry;
    if (!member_.sizesFollow) {
        if (!in_->skip(e.compressedSize)) {
            state_ = State::kFailed;
            if (in_->failed) {
                error_ = quoted(name_) + ": cannot read: " + in_->source.failure();
                return failure(MemberResult::kReadFailed, error_);
            }
            error_ = quoted(name_) + ": the archive ends inside " + quoted(e.name);
            return failure(MemberResult::kReadFailed, error_);
        }
        return finishMember(MemberOutcome{}, true);
    }
    MemberSink none;
    return readMember(scratch, none);
}

bool StreamWalk::sizeKnown() const {
    const archive::ZipEntry &e = member_.entry;
    return !member_.sizesFollow || (e.realMethod() == 0 && e.compressedSize != 0);
}

MemberOutcome StreamWalk::openCipher(const char *password, Cipher &cipher) {
    Input &in = *in_;
    const archive::ZipEntry &e = member_.entry;
    const uint16_t method = e.realMethod();
    if (e.strongEncryption)
        return failure(MemberResult::kUnsupported,
                       quoted(e.name) + ": strong encryption is not supported");
    if (!sizeKnown() && !endsByItself(method))
        return failure(MemberResult::kUnsupported,
                       quoted(e.name) + ": encrypted " + methodName(method) +
                           " data whose sizes follow it cannot be read from a stream (its end "
                           "cannot be told inside the ciphertext)");
    const auto readHeader = [&](size_t n) -> MemberOutcome {
        if (in.ensure(n)) return {};
        if (in.failed)
            return failure(MemberResult::kReadFailed,
                           quoted(e.name) + ": cannot read: " + in.source.failure());
        return failure(MemberResult::kReadFailed, quoted(e.name) + ": the archive ends inside it");
    };
    if (e.aes) {
#ifdef PUNZIP_WALK_AES
        if (!aesAvailable())
            return failure(MemberResult::kUnsupported, quoted(e.name) + ": " + aesUnavailableReason());
        if (e.aesStrength < 1 || e.aesStrength > 3)
            return failure(MemberResult::kUnsupported,
                           quoted(e.name) + ": unknown WinZip AES key strength");
        const size_t salt = codecs::aesSaltSize(e.aesStrength);
        if (sizeKnown() && e.compressedSize < salt + kAesVerifierBytes + kAesCodeBytes)
            return failure(MemberResult::kBadData, quoted(e.name) + ": too short for its AES header");
        if (password == nullptr || *password == '\0')
            return failure(MemberResult::kEncrypted,
                           quoted(e.name) + ": encrypted (WinZip AES), password required");
        MemberOutcome read = readHeader(salt + kAesVerifierBytes);
        if (read.result != MemberResult::kOk) return read;
        const auto begun = cipher.aes.begin(password, e.aesStrength, in.data(), in.data() + salt);
        if (begun == codecs::AesDecryptor::Result::kBadPassword)
            return failure(MemberResult::kBadPassword, quoted(e.name) + ": incorrect password");
        if (begun != codecs::AesDecryptor::Result::kOk)
            return failure(MemberResult::kUnsupported,
                           quoted(e.name) + ": WinZip AES encryption is not supported by this build");
        cipher.kind = Cipher::Kind::kAes;
        cipher.headerBytes = salt + kAesVerifierBytes;
        cipher.trailerBytes = kAesCodeBytes;
        return {};
#else
        return failure(MemberResult::kUnsupported,
                       quoted(e.name) + ": WinZip AES encryption is not supported by this build");
#endif
    }
    if (sizeKnown() && e.compressedSize < kTraditionalHeader)
        return failure(MemberResult::kBadData, quoted(e.name) + ": too short for its encryption header");
    if (password == nullptr || *password == '\0')
        return failure(MemberResult::kEncrypted, quoted(e.name) + ": encrypted, password required");
    MemberOutcome read = readHeader(kTraditionalHeader);
    if (read.result != MemberResult::kOk) return read;
    uint8_t header[kTraditionalHeader];
    std::memcpy(header, in.data(), kTraditionalHeader);
    cipher.keys.init(password);
    cipher.keys.decrypt(header, kTraditionalHeader);
    // The header's last byte repeats the CRC's high byte, or the time's when the CRC follows
    // the data (it was not known when the header was written).
    const uint8_t check = member_.sizesFollow ? uint8_t(e.dosTime >> 8) : uint8_t(e.crc32 >> 24);
    const bool passed = header[kTraditionalHeader - 1] == check;
    wipeSecret(header, sizeof header);
    if (!passed) return failure(MemberResult::kBadPassword, quoted(e.name) + ": incorrect password");
    cipher.kind = Cipher::Kind::kTraditional;
    cipher.headerBytes = kTraditionalHeader;
    return {};
}

MemberOutcome StreamWalk::checkPassword(const char *password) {
    if (state_ != State::kInMember || !encrypted()) return {};
    try {
        Cipher cipher;
        return openCipher(password, cipher);
    } catch (const std::bad_alloc &) {
        return failure(MemberResult::kNoMemory, quoted(member_.entry.name) + ": out of memory");
    }
}

MemberOutcome StreamWalk::readMember(DecodeScratch &scratch, const MemberSink &sink,
                                     const char *password) {
    if (state_ != State::kInMember) return failure(MemberResult::kBadArchive, quoted(name_) + ": no member to read");
    try {
        const archive::ZipEntry &e = member_.entry;
        if (encrypted()) {
            auto cipher = std::make_unique<Cipher>();
            const MemberOutcome opened = openCipher(password, *cipher);
            if (opened.result != MemberResult::kOk) {
                // Passed over by its size, or by a descriptor that gives the distance.
                if (!member_.sizesFollow) return finishMember(opened, in_->skip(e.compressedSize));
                return finishMember(opened, seekDescriptorBySize());
            }
            in_->consume(cipher->headerBytes);
            return decodeData(scratch, &sink, cipher.get());
        }
        // Stored data with a descriptor: when the header gives the size all the same (as
        // bsdtar writes it), the data is that long; else it runs to the descriptor.
        if (member_.sizesFollow && e.method == 0 && e.compressedSize == 0)
            return readStoredToDescriptor(&sink);
        if (member_.sizesFollow && e.method != 0 && !endsByItself(e.method)) {
            const MemberOutcome refused = failure(
                MemberResult::kUnsupported,
                quoted(e.name) + ": its sizes follow its data and " + methodName(e.method) +
                    " data has no end of its own, so it cannot be read from a stream");
            return finishMember(refused, seekDescriptorBySize());
        }
        return decodeData(scratch, &sink, nullptr);
    } catch (const std::bad_alloc &) {
        return finishMember(failure(MemberResult::kNoMemory, quoted(member_.entry.name) + ": out of memory"), false);
    }
}

namespace {

// The decoder's view of the window: the whole window, or no more than the bytes the data has
// left when its size is known; for an encrypted member, the decrypted copy of those bytes.
struct WindowFeed {
    StreamWalk::Input *in = nullptr;
    StreamWalk::Cipher *cipher = nullptr;
    bool bounded = false;
    uint64_t left = 0;       // of a bounded member's data
    uint64_t consumed = 0;   // compressed bytes taken
    // The sink side.
    const MemberSink *user = nullptr;
    uint64_t limit = UINT64_MAX;
    uint64_t count = 0;
    uint32_t crc = 0xFFFFFFFFu;
    bool overflow = false;
    bool refused = false;
};

codecs::InputSpan feedAvailable(void *context) {
    WindowFeed &f = *static_cast<WindowFeed *>(context);
    if (f.bounded && f.left == 0) return {};
    if (f.in->available() == 0 && !f.in->ensure(1)) return {};
    size_t n = f.in->available();
    if (f.bounded && n > f.left) n = size_t(f.left);
    if (f.cipher == nullptr) return {f.in->data(), n};
    // The copy runs from the next byte to take: decrypt the next piece when all is taken.
    StreamWalk::Cipher &c = *f.cipher;
    const uint64_t at = f.in->offset();
    if (at >= c.plainAt + c.plainLength) {
        const size_t piece = std::min(n, c.plain.size());
        std::memcpy(c.plain.data(), f.in->data(), piece);
        c.decryptAhead(c.plain.data(), piece);
        c.plainAt = at;
        c.plainLength = piece;
    }
    const size_t skip = size_t(at - c.plainAt);
    return {c.plain.data() + skip, c.plainLength - skip};
}

void feedConsume(void *context, size_t n) {
    WindowFeed &f = *static_cast<WindowFeed *>(context);
    n = std::min(n, f.in->available());
    if (f.bounded) n = size_t(std::min<uint64_t>(n, f.left)), f.left -= n;
    if (f.cipher != nullptr) f.cipher->taken(f.in->data(), n);
    f.in->consume(n);
    f.consumed += n;
}

// Takes what a bounded member's data has left after the decoder stopped (counted into an
// AES code as well); false when the stream ends first.
bool feedTakeRest(WindowFeed &f) {
    while (f.left > 0) {
        if (f.in->available() == 0 && !f.in->ensure(1)) return false;
        feedConsume(&f, f.in->available());
    }
    return true;
}

codecs::SinkAnswer feedHandOn(void *context, const uint8_t *data, size_t n) {
    WindowFeed &f = *static_cast<WindowFeed *>(context);
    if (n > f.limit - f.count) {
        f.overflow = true;
        return codecs::SinkAnswer::kStop;
    }
    f.count += n;
    f.crc = codecs::crc32Run(f.crc, data, n);
    if (n != 0 && f.user != nullptr && f.user->write != nullptr &&
        !f.user->write(f.user->context, data, n)) {
        f.refused = true;
        return codecs::SinkAnswer::kStop;
    }
    return codecs::SinkAnswer::kContinue;
}

bool feedCancelled(void *context) {
    const WindowFeed &f = *static_cast<WindowFeed *>(context);
    return f.user != nullptr && f.user->cancelled != nullptr && f.user->cancelled(f.user->context);
}

}  // namespace

MemberOutcome StreamWalk::decodeData(DecodeScratch &scratch, const MemberSink *sink,
                                     Cipher *cipher) {
    archive::ZipEntry &e = member_.entry;
    const uint16_t method = e.realMethod();
    // The encryption's bytes around the compressed data (taken already: the header).
    const uint64_t header = cipher != nullptr ? cipher->headerBytes : 0;
    const uint64_t trailer = cipher != nullptr ? cipher->trailerBytes : 0;
    if (!decoderAvailable(method) || scratch.workspace == nullptr) {
        MemberOutcome refused = failure(
            MemberResult::kUnsupported, quoted(e.name) + ": compression method " +
                                            std::to_string(method) + " (" + methodName(method) +
                                            ") is not supported");
        if (scratch.workspace == nullptr)
            refused = failure(MemberResult::kNoMemory, quoted(e.name) + ": out of memory");
        if (!member_.sizesFollow) return finishMember(refused, in_->skip(e.compressedSize - header));
        return finishMember(refused, seekDescriptorBySize());
    }
    WindowFeed feed;
    feed.in = in_.get();
    feed.cipher = cipher;
    const bool sizeGiven = sizeKnown();
    feed.bounded = sizeGiven;
    feed.left = sizeGiven ? e.compressedSize - header - trailer : 0;  // openCipher checked
    feed.user = sink;
    if (sizeGiven) feed.limit = e.uncompressedSize;

    codecs::MemberStream stream;
    stream.context = &feed;
    stream.available = feedAvailable;
    stream.consume = feedConsume;
    stream.handOn = feedHandOn;
    stream.cancelled = feedCancelled;
    stream.method = method;
    stream.flags = e.flags;
    stream.compressedSize = sizeGiven ? feed.left : UINT64_MAX;
    stream.uncompressedSize = sizeGiven ? e.uncompressedSize : UINT64_MAX;
    char detail[160] = {};
    stream.detail = detail;
    stream.detailCapacity = sizeof detail;
    const codecs::DecodeResult decoded = codecs::decode(stream, *scratch.workspace);

    MemberOutcome outcome;
    outcome.bytesOut = feed.count;
    bool decodedWell = false;
    if (feed.refused) {
        const bool cancelled = feedCancelled(&feed);
        outcome = failure(cancelled ? MemberResult::kCancelled : MemberResult::kOutputFailed,
                          quoted(e.name) + (cancelled ? ": cancelled" : ": output failed"));
    } else if (feed.overflow) {
        outcome = failure(MemberResult::kBadData,
                          quoted(e.name) + ": bad data: decodes to more than its recorded size of " +
                              std::to_string(e.uncompressedSize) + " bytes");
    } else {
        switch (decoded) {
        case codecs::DecodeResult::kDone:
        case codecs::DecodeResult::kDoneInputLeft: decodedWell = true; break;
        case codecs::DecodeResult::kStopped:
            outcome = failure(MemberResult::kCancelled, quoted(e.name) + ": cancelled");
            break;
        case codecs::DecodeResult::kNoMemory:
            outcome = failure(MemberResult::kNoMemory,
                              quoted(e.name) + ": " + (detail[0] != '\0' ? std::string(detail)
                                                                         : std::string("not enough memory to decode it")));
            break;
        case codecs::DecodeResult::kUnsupported:
            outcome = failure(MemberResult::kUnsupported,
                              quoted(e.name) + ": compression method " + std::to_string(method) +
                                  " (" + methodName(method) + ") is not supported by this build");
            break;
        default:
            if (in_->failed)
                outcome = failure(MemberResult::kReadFailed,
                                  quoted(e.name) + ": cannot read: " + in_->source.failure());
            else if (in_->atEnd && in_->available() == 0)
                outcome = failure(MemberResult::kReadFailed,
                                  quoted(e.name) + ": the archive ends inside it");
            else
                outcome = failure(MemberResult::kBadData,
                                  quoted(e.name) + ": bad " + methodName(method) + " data" +
                                      (detail[0] != '\0' ? std::string(" (") + detail + ")" : std::string()));
            break;
        }
    }
    outcome.bytesOut = feed.count;
    const uint32_t crc = feed.crc ^ 0xFFFFFFFFu;
    // AE-2 leaves the CRC out: its authentication code stands for it.
    const bool crcKept = !(e.aes && e.aesVersion == 2);
    // After the data, an AES member's authentication code over all its ciphertext; false
    // when the stream ends first.
    const auto authenticated = [&]() -> bool {
        if (trailer == 0) return true;
        if (!in_->ensure(size_t(trailer))) return false;
#ifdef PUNZIP_WALK_AES
        const bool matches = cipher->aes.authenticate(in_->data());
#else
        const bool matches = false;
#endif
        in_->consume(size_t(trailer));
        if (!matches && outcome.result == MemberResult::kOk)
            outcome = failure(MemberResult::kBadCrc,
                              quoted(e.name) +
                                  ": bad authentication code (the data is damaged or was changed)");
        return true;
    };

    if (!member_.sizesFollow) {
        // The data's end is known: whatever the decoder left of it is passed over.
        const bool ended = feedTakeRest(feed) && authenticated();
        if (!ended && outcome.result == MemberResult::kOk)
            outcome = failure(MemberResult::kReadFailed, quoted(e.name) + ": the archive ends inside it");
        if (outcome.result == MemberResult::kOk) {
            if (feed.count != e.uncompressedSize)
                outcome = failure(MemberResult::kBadData,
                                  quoted(e.name) + ": bad data: " + std::to_string(feed.count) +
                                      " bytes decoded, " + std::to_string(e.uncompressedSize) +
                                      " recorded");
            else if (crc != e.crc32 && crcKept) {
                char text[64];
                std::snprintf(text, sizeof text, ": bad CRC %08x (should be %08x)", crc, e.crc32);
                outcome = failure(MemberResult::kBadCrc, quoted(e.name) + text);
            }
            outcome.bytesOut = feed.count;
        }
        return finishMember(outcome, ended);
    }
    if (sizeGiven) {
        // Stored data of the size its header gives, then its descriptor.
        if (!feedTakeRest(feed) || !authenticated()) return finishMember(outcome, false);
        return checkDescriptor(outcome, crc, e.compressedSize, feed.count);
    }
    if (!decodedWell) {
        // A cancel or a failed output leaves the walk where it is: it goes no further.
        if (outcome.result == MemberResult::kCancelled || outcome.result == MemberResult::kOutputFailed ||
            in_->failed || (in_->atEnd && in_->available() == 0))
            return finishMember(outcome, false);
        return finishMember(outcome, seekDescriptorBySize());
    }
    if (!authenticated()) return finishMember(outcome, false);
    return checkDescriptor(outcome, crc, header + feed.consumed + trailer, feed.count);
}

// After data whose end the decoder found: the descriptor must give its CRC and sizes. It
// comes with or without its signature, with 32- or 64-bit sizes; the form that gives what
// decoding gave is the one, and the next record must follow it (or the stream end).
MemberOutcome StreamWalk::checkDescriptor(MemberOutcome outcome, uint32_t crc, uint64_t packed,
                                          uint64_t size) {
    Input &in = *in_;
    archive::ZipEntry &e = member_.entry;
    in.ensure(24 + archive::kCentralHeaderSize);
    const uint8_t *p = in.data();
    const size_t n = in.available();
    struct Form {
        size_t signature;  // 4 or 0
        bool wide;
    };
    const Form forms[4] = {{4, member_.zip64}, {4, !member_.zip64}, {0, member_.zip64}, {0, !member_.zip64}};
    auto followed = [&](size_t length) { return plausibleRecord(p + length, n - length); };
    for (const Form &form : forms) {
        const size_t length = form.signature + 4 + (form.wide ? 16 : 8);
        if (n < length) continue;
        if (form.signature != 0 && archive::readLe32(p) != kDescriptorSignature) continue;
        const uint8_t *q = p + form.signature;
        const uint32_t givenCrc = archive::readLe32(q);
        const uint64_t givenPacked = form.wide ? readLe64(q + 4) : archive::readLe32(q + 4);
        const uint64_t givenSize = form.wide ? readLe64(q + 12) : archive::readLe32(q + 8);
        if (givenPacked != packed || !followed(length)) continue;
        in.consume(length);
        e.crc32 = givenCrc;
        e.compressedSize = givenPacked;
        e.uncompressedSize = givenSize;
        if (outcome.result == MemberResult::kOk) {
            if (givenSize != size) {
                outcome = failure(MemberResult::kBadData,
                                  quoted(e.name) + ": bad data: " + std::to_string(size) +
                                      " bytes decoded, " + std::to_string(givenSize) +
                                      " in its data descriptor");
            } else if (givenCrc != crc && !(e.aes && e.aesVersion == 2)) {
                char text[80];
                std::snprintf(text, sizeof text, ": bad CRC %08x (its data descriptor says %08x)",
                              crc, givenCrc);
                outcome = failure(MemberResult::kBadCrc, quoted(e.name) + text);
            }
        }
        return finishMember(outcome, true);
    }
    // No descriptor where the data ends: the member is damaged, but its end is known.
    e.crc32 = crc;
    e.compressedSize = packed;
    e.uncompressedSize = size;
    if (outcome.result == MemberResult::kOk)
        outcome = failure(MemberResult::kBadData,
                          quoted(e.name) + ": no data descriptor after its data");
    return finishMember(outcome, true);
}

MemberOutcome StreamWalk::readStoredToDescriptor(const MemberSink *sink) {
    Input &in = *in_;
    archive::ZipEntry &e = member_.entry;
    uint32_t crc = 0xFFFFFFFFu;
    uint64_t count = 0;
    MemberOutcome outcome;
    bool handing = true;  // the sink still takes bytes
    auto handOn = [&](const uint8_t *data, size_t n) {
        crc = codecs::crc32Run(crc, data, n);
        count += n;
        if (!handing || n == 0 || sink == nullptr || sink->write == nullptr) return;
        if (!sink->write(sink->context, data, n)) {
            handing = false;
            const bool cancelled = sink->cancelled != nullptr && sink->cancelled(sink->context);
            outcome = failure(cancelled ? MemberResult::kCancelled : MemberResult::kOutputFailed,
                              quoted(e.name) + (cancelled ? ": cancelled" : ": output failed"));
        }
    };
    for (;;) {
        if (!handing) return finishMember(outcome, false);
        if (!in.ensure(4)) {
            if (in.failed)
                return finishMember(failure(MemberResult::kReadFailed,
                                            quoted(e.name) + ": cannot read: " + in.source.failure()),
                                    false);
            handOn(in.data(), in.available());
            in.consume(in.available());
            return finishMember(failure(MemberResult::kReadFailed,
                                        quoted(e.name) + ": the archive ends inside it (no data descriptor found)"),
                                false);
        }
        const uint8_t *p = in.data();
        const size_t n = in.available();
        // Bytes up to the next candidate are data; the last three wait, a signature may start there.
        size_t k = 0;
        while (k + 4 <= n) {
            const void *found = std::memchr(p + k, 'P', n - 3 - k);
            if (found == nullptr) {
                k = n - 3;
                break;
            }
            k = size_t(static_cast<const uint8_t *>(found) - p);
            if (archive::readLe32(p + k) == kDescriptorSignature) break;
            ++k;
        }
        if (k + 4 > n) k = n - 3;
        if (k > 0) {
            handOn(p, k);
            in.consume(k);
            continue;
        }
        // A candidate at the window's start.
        in.ensure(24 + archive::kCentralHeaderSize);
        const uint8_t *q = in.data();
        const size_t have = in.available();
        const uint32_t sum = crc ^ 0xFFFFFFFFu;
        for (const bool wide : {member_.zip64, !member_.zip64}) {
            const size_t length = 4 + 4 + (wide ? 16 : 8);
            if (have < length) continue;
            const uint64_t packed = wide ? readLe64(q + 8) : archive::readLe32(q + 8);
            const uint64_t size = wide ? readLe64(q + 16) : archive::readLe32(q + 12);
            if (archive::readLe32(q + 4) != sum || packed != count || size != count) continue;
            if (!plausibleRecord(q + length, have - length)) continue;
            in.consume(length);
            e.crc32 = sum;
            e.compressedSize = count;
            e.uncompressedSize = count;
            outcome.bytesOut = count;
            return finishMember(outcome, true);
        }
        handOn(q, 1);
        in.consume(1);
    }
}

// Looks for the end of data that could not be decoded: the first descriptor (with its
// signature) whose compressed size is the distance from the data's start, followed by a
// record. The walk stands after it then.
bool StreamWalk::seekDescriptorBySize() {
    Input &in = *in_;
    archive::ZipEntry &e = member_.entry;
    for (;;) {
        if (!in.ensure(4)) return false;
        const uint8_t *p = in.data();
        const size_t n = in.available();
        size_t k = 0;
        while (k + 4 <= n && archive::readLe32(p + k) != kDescriptorSignature) ++k;
        if (k + 4 > n) {
            in.consume(n - 3);
            continue;
        }
        in.consume(k);
        in.ensure(24 + archive::kCentralHeaderSize);
        const uint8_t *q = in.data();
        const size_t have = in.available();
        const uint64_t distance = in.offset() - dataStart_;
        for (const bool wide : {member_.zip64, !member_.zip64}) {
            const size_t length = 4 + 4 + (wide ? 16 : 8);
            if (have < length) continue;
            const uint64_t packed = wide ? readLe64(q + 8) : archive::readLe32(q + 8);
            if (packed != distance || !plausibleRecord(q + length, have - length)) continue;
            e.crc32 = archive::readLe32(q + 4);
            e.compressedSize = packed;
            e.uncompressedSize = wide ? readLe64(q + 16) : archive::readLe32(q + 12);
            in.consume(length);
            return true;
        }
        in.consume(1);
    }
}

WalkStep StreamWalk::readDirectory() {
    Input &in = *in_;
    dataEnd_ = in.offset();
    auto ended = [&](const char *where) {
        if (in.failed)
            notes_.push_back("cannot read " + std::string(where) + ": " + in.source.failure());
        else
            notes_.push_back("the archive ends inside " + std::string(where));
    };
    try {
        for (;;) {
            if (!in.ensure(4)) {
                ended("the central directory");
                break;
            }
            const uint32_t signature = archive::readLe32(in.data());
            if (signature == archive::kCentralHeaderSignature) {
                if (!in.ensure(archive::kCentralHeaderSize)) {
                    ended("the central directory");
                    break;
                }
                const archive::CentralHeader h = archive::parseCentralHeader(in.data());
                const size_t size = archive::kCentralHeaderSize + size_t(h.nameLength) +
                                    h.extraLength + h.commentLength;
                if (!in.ensure(size)) {
                    ended("the central directory");
                    break;
                }
                archive::ZipEntry listed;
                if (archive::parseCentralEntry(in.data(), listed)) {
                    compareWithDirectory(listed);
                } else {
                    notes_.push_back("the ZIP64 field of " + quoted(listed.name) +
                                     " in the central directory is too short");
                }
                in.consume(size);
                continue;
            }
            if (signature == kDigitalSignature) {
                if (!in.ensure(6) || !in.skip(6 + uint64_t(archive::readLe16(in.data() + 4)))) {
                    ended("the central directory");
                    break;
                }
                continue;
            }
            if (signature == kZip64EndSignature) {
                if (!in.ensure(12) || !in.skip(12 + readLe64(in.data() + 4))) {
                    ended("the ZIP64 end record");
                    break;
                }
                continue;
            }
            if (signature == kZip64LocatorSignature) {
                if (!in.skip(kZip64LocatorSize)) {
                    ended("the ZIP64 end locator");
                    break;
                }
                continue;
            }
            if (signature == kEndSignature) {
                if (!in.ensure(kEndRecordFixed)) {
                    ended("the end record");
                    break;
                }
                const uint64_t comment = archive::readLe16(in.data() + 20);
                if (keepDirectory_ && in.ensure(kEndRecordFixed + size_t(comment)))
                    comment_.assign(reinterpret_cast<const char *>(in.data()) + kEndRecordFixed,
                                    size_t(comment));
                in.skip(kEndRecordFixed + comment);
                directoryFound_ = true;
                // Whatever trails the archive is read too, so that the writer of a pipe sees
                // its bytes taken.
                while (in.ensure(1)) in.consume(in.available());
                break;
            }
            notes_.push_back("the central directory ends in bytes that are no record, at offset " +
                             std::to_string(in.offset()));
            break;
        }
        closeDirectory();
    } catch (const std::bad_alloc &) {
        return fail("out of memory while reading the central directory");
    }
    state_ = State::kEnded;
    return WalkStep::kEnd;
}

void StreamWalk::compareWithDirectory(archive::ZipEntry &listed) {
    // Offsets count from the archive's start, which is the stream's unless bytes came first
    // (an extractor stub) and the writer did not count them.
    auto found = metAt_.find(listed.localHeaderOffset);
    if (found == metAt_.end() && firstHeader_ != UINT64_MAX && firstHeader_ != 0 &&
        listed.localHeaderOffset <= UINT64_MAX - firstHeader_)
        found = metAt_.find(listed.localHeaderOffset + firstHeader_);
    if (found == metAt_.end()) {
        disagreements_.push_back({Disagreement::kNoMember, listed.name,
                                  "listed in the central directory, but no member lies at offset " +
                                      std::to_string(listed.localHeaderOffset)});
    } else {
        Met &met = met_[found->second];
        const std::string &rawName = met.rawName.empty() ? met.name : met.rawName;
        std::string why;
        if (met.listed)
            why = "the central directory lists it twice";
        else if (rawName != listed.rawName())
            why = "the central directory names it " + quoted(listed.name);
        else if (met.method != listed.method)
            why = std::string("the central directory gives its method as ") +
                  methodName(listed.method) + ", its local header as " + methodName(met.method);
        else if (met.known && (met.packed != listed.compressedSize || met.size != listed.uncompressedSize))
            why = "the central directory gives its sizes as " + std::to_string(listed.compressedSize) +
                  " and " + std::to_string(listed.uncompressedSize) + " bytes, the stream " +
                  std::to_string(met.packed) + " and " + std::to_string(met.size);
        else if (met.known && met.crc != listed.crc32) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "the central directory gives its CRC as %08x, the stream %08x",
                          listed.crc32, met.crc);
            why = text;
        }
        met.listed = true;
        if (!why.empty()) disagreements_.push_back({found->second, met.name, why});
        else vouched_.push_back({found->second, listed.unixMode, listed.isSymlink});
    }
    if (keepDirectory_) {
        listed.index = directory_.size();
        directory_.push_back(std::move(listed));
    }
}

void StreamWalk::closeDirectory() {
    if (!directoryFound_) return;
    for (size_t i = 0; i < met_.size(); ++i)
        if (!met_[i].listed)
            disagreements_.push_back({i, met_[i].name, "not listed in the central directory"});
}

namespace {

// An archive's bytes, read in order from the start.
class InOrder final : public platform::ForwardSource {
public:
    explicit InOrder(const archive::ZipReader &reader) : reader_(reader) {}
    int64_t read(void *buffer, size_t count) override {
        size_t done = 0;
        while (done < count) {
            const int64_t got = reader_.readAt(at_, static_cast<uint8_t *>(buffer) + done, count - done);
            if (got < 0) {
                failure_ = platform::readFailure();
                return -1;
            }
            if (got == 0) break;
            at_ += uint64_t(got);
            done += size_t(got);
        }
        return int64_t(done);
    }

private:
    const archive::ZipReader &reader_;
    uint64_t at_ = 0;
};

}  // namespace

std::vector<archive::ZipEntry> scanLocalHeaders(const archive::ZipReader &reader,
                                                uint64_t &dataEnd, std::string &why) {
    InOrder source(reader);
    StreamWalk walk(source, reader.path());
    DecodeScratch scratch;
    std::vector<archive::ZipEntry> entries;
    dataEnd = 0;
    for (;;) {
        const WalkStep step = walk.next();
        if (step == WalkStep::kFailed) {
            why = walk.error();
            break;
        }
        if (step == WalkStep::kEnd) break;
        const MemberOutcome skipped = walk.skipMember(scratch);
        if (!walk.atMemberEnd()) {
            why = skipped.error.empty() ? walk.error() : skipped.error;
            break;
        }
        entries.push_back(walk.takeEntry());
        dataEnd = walk.dataEnd();
    }
    return entries;
}

}  // namespace extract
