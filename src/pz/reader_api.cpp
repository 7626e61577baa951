// Streaming reads of one member, all on the caller's thread. A small member (recorded size up
// to kWholeMemberLimit) is decoded whole into memory at the first read, which the size check
// bounds, and its checks are made before any byte is handed out; a larger one is decoded a
// piece at a time as the reads ask for it (extract::MemberReader over the decoders' pull
// form), so memory stays small whatever the member's size, and no thread is started.
//
// Seeking: a member held whole moves its read position; otherwise a seek forward reads and
// drops the bytes in between, and a seek back starts the decoding again and then reads
// forward: from the member's first byte, or for a deflated member from the last index point
// before the place (extract/seek_index.h), which the decoding notes as it goes (a window of
// 32 KiB, 64 KiB for Deflate64, per 4 MiB of output). Every byte of the member still passes
// the CRC-32 and size checks, which run over the whole output whatever the seeks. The
// password is kept for such a second decoding until the reader is closed.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "extract/cipher_keys.h"
#include "extract/member_decoder.h"
#include "extract/output_tree.h"
#include "extract/seek_index.h"
#include "pz/handles.h"
#include "pz/results.h"

namespace {

constexpr uint64_t kWholeMemberLimit = 1u << 20;

}  // namespace

struct pz_reader {
    pz_archive *archive = nullptr;
    size_t index = 0;
    std::string password;  // kept for a seek back, which decodes again; wiped at close
    std::string error;     // the last failure's text

    bool started = false;
    bool streaming = false;  // decoded a piece at a time through `member`

    // Whole-member mode.
    std::vector<uint8_t> whole;
    size_t wholePos = 0;

    // Streaming mode: the member's decoding, with a scratch lent by the archive until the
    // member ends; the piece it gave last and how much of it was handed out.
    std::unique_ptr<extract::DecodeScratch> scratch;
    std::unique_ptr<extract::MemberReader> member;
    codecs::OutputPiece piece;
    size_t pieceUsed = 0;

    int finalResult = PZ_OK;  // after the end: PZ_OK, or the failure that keeps repeating
    bool ended = false;
    uint64_t position = 0;    // bytes handed to the caller since the decoding started
    bool direct = false;      // the whole member went straight into a caller's buffer

    // Index points of a deflated member, noted by its decoding as it goes; the point the
    // decoding starts from.
    extract::SeekIndex seekIndex;
    const extract::SeekPoint *from = nullptr;
};

namespace {

bool appendWhole(void *context, const uint8_t *data, size_t count) {
    auto &r = *static_cast<pz_reader *>(context);
    r.whole.insert(r.whole.end(), data, data + count);
    return true;
}

// Decoding straight into the caller's buffer, when the whole member fits there.
struct DirectSink {
    uint8_t *to;
    size_t capacity;
    size_t used;
};
bool writeDirect(void *context, const uint8_t *data, size_t count) {
    auto &d = *static_cast<DirectSink *>(context);
    if (count > d.capacity - d.used) return false;  // cannot happen: the size is held
    std::memcpy(d.to + d.used, data, count);
    d.used += count;
    return true;
}

// Decodes the whole member into `sink` on the calling thread, with a scratch lent by the
// archive; the password is wiped once it is no longer needed.
extract::MemberOutcome decodeHere(pz_reader *r, const extract::MemberSink &sink) {
    std::unique_ptr<extract::DecodeScratch> scratch = pzapi::takeScratch(r->archive);
    const extract::MemberOutcome outcome =
        extract::decodeMember(r->archive->reader, r->index, r->password.c_str(), *scratch, sink);
    pzapi::giveScratch(r->archive, std::move(scratch));
    return outcome;
}

int endWith(pz_reader *r, const extract::MemberOutcome &outcome) {
    r->ended = true;
    r->finalResult = pzapi::resultOf(outcome.result);
    r->error = outcome.error;
    return r->finalResult;
}

// Hands the scratch back to the archive once the member's decoding no longer needs it.
void stopStreaming(pz_reader *r) {
    r->member.reset();
    r->piece = {};
    r->pieceUsed = 0;
    if (r->scratch != nullptr) pzapi::giveScratch(r->archive, std::move(r->scratch));
}

// Starts the decoding a piece at a time, from r->from when set; false when it ended at once
// (the reader has then ended with the failure).
bool startStreaming(pz_reader *r) {
    r->streaming = true;
    r->scratch = pzapi::takeScratch(r->archive);
    r->member = std::make_unique<extract::MemberReader>();
    const extract::MemberOutcome outcome =
        r->member->open(r->archive->reader, r->index, r->password.c_str(), *r->scratch,
                        &r->seekIndex, r->from);
    if (outcome.result == extract::MemberResult::kOk) return true;
    stopStreaming(r);
    endWith(r, outcome);
    return false;
}

// Up to `capacity` bytes of the member's pieces, decoding on as they are used up.
int readStreaming(pz_reader *r, uint8_t *buffer, size_t capacity, size_t *got) {
    if (r->ended) return r->finalResult;
    if (capacity == 0) return PZ_OK;
    size_t copied = 0;
    while (copied < capacity) {
        if (r->pieceUsed == r->piece.size) {
            if (r->member == nullptr || !r->member->next(r->piece)) {
                r->piece = {};
                r->pieceUsed = 0;
                break;
            }
            r->pieceUsed = 0;
        }
        const size_t n = std::min(capacity - copied, r->piece.size - r->pieceUsed);
        std::memcpy(buffer + copied, r->piece.data + r->pieceUsed, n);
        copied += n;
        r->pieceUsed += n;
    }
    if (copied == 0) {
        // The member has ended and everything it gave was read.
        const extract::MemberOutcome outcome = r->member->outcome();
        stopStreaming(r);
        return endWith(r, outcome);
    }
    *got = copied;
    return PZ_OK;
}

}  // namespace

extern "C" {

int pz_reader_open(pz_archive *archive, uint64_t index, const char *password, pz_reader **out) {
    if (out == nullptr) return PZ_E_INVALID;
    *out = nullptr;
    if (archive == nullptr) return PZ_E_INVALID;
    if (index >= archive->reader.entryCount()) return pzapi::failBadIndex(archive, index);
    if (archive->stream != nullptr) return pzapi::refuseReadStream(archive);  // listed, passed
    try {
        const archive::ZipEntry &entry = archive->reader.entry(size_t(index));
        if (!entry.strongEncryption) {
            const extract::MemberOutcome form = extract::checkMemberForm(archive->reader, size_t(index));
            if (form.result != extract::MemberResult::kOk)
                return pzapi::failWith(archive, pzapi::resultOf(form.result), form.error);
        }
        const extract::MemberOutcome check =
            extract::checkMemberPassword(archive->reader, size_t(index), password);
        if (check.result != extract::MemberResult::kOk)
            return pzapi::failWith(archive, pzapi::resultOf(check.result), check.error);
        auto *reader = new pz_reader;
        reader->archive = archive;
        reader->index = size_t(index);
        if (password != nullptr) reader->password = password;
        pzapi::holdArchive(archive);
        *out = reader;
        return pzapi::succeed(archive);
    } catch (const std::bad_alloc &) {
        return pzapi::failWith(archive, PZ_E_NO_MEMORY, "out of memory");
    }
}

}  // extern "C"

namespace {

// Memory ran short: the reader ends with that failure, which it then keeps giving.
int failOutOfMemory(pz_reader *r) {
    r->ended = true;
    r->finalResult = PZ_E_NO_MEMORY;
    r->error = "out of memory";
    return PZ_E_NO_MEMORY;
}

int readHere(pz_reader *r, void *buffer, size_t capacity, size_t *got) {
    if (r == nullptr || got == nullptr || (buffer == nullptr && capacity != 0)) return PZ_E_INVALID;
    try {
        if (!r->started) {
            r->started = true;
            const archive::ZipEntry &entry = r->archive->reader.entry(r->index);
            if (entry.uncompressedSize <= capacity) {
                // The whole member fits the caller's buffer: no copy in between. The checks
                // run before the bytes are handed out; the next read reports the end.
                DirectSink direct{static_cast<uint8_t *>(buffer), capacity, 0};
                const extract::MemberOutcome outcome =
                    decodeHere(r, extract::MemberSink{&direct, writeDirect, nullptr});
                if (outcome.result != extract::MemberResult::kOk) return endWith(r, outcome);
                r->wholePos = 0;  // `whole` stays empty: what is left to read is nothing
                r->direct = true;
                *got = direct.used;
                if (direct.used == 0) r->ended = true;
                return PZ_OK;
            }
            if (entry.uncompressedSize <= kWholeMemberLimit) {
                r->whole.reserve(size_t(entry.uncompressedSize));
                const extract::MemberOutcome outcome =
                    decodeHere(r, extract::MemberSink{r, appendWhole, nullptr});
                if (outcome.result != extract::MemberResult::kOk) {
                    r->whole.clear();
                    return endWith(r, outcome);
                }
            } else if (!startStreaming(r)) {
                return r->finalResult;
            }
        }
        if (!r->streaming) {
            if (r->ended) return r->finalResult;
            const size_t n = std::min(capacity, r->whole.size() - r->wholePos);
            if (n != 0) std::memcpy(buffer, r->whole.data() + r->wholePos, n);
            r->wholePos += n;
            *got = n;
            if (n == 0 && capacity != 0) r->ended = true;
            return PZ_OK;
        }
        return readStreaming(r, static_cast<uint8_t *>(buffer), capacity, got);
    } catch (const std::bad_alloc &) {
        return failOutOfMemory(r);
    }
}

// Stops the decoding and puts the reader back where it was before its first read, or, where
// an index point lies at or before `offset`, where the point is: the next decoding starts there.
void restartReader(pz_reader *r, uint64_t offset) {
    stopStreaming(r);
    r->started = false;
    r->streaming = false;
    r->whole.clear();
    r->whole.shrink_to_fit();
    r->wholePos = 0;
    r->finalResult = PZ_OK;
    r->ended = false;
    r->position = 0;
    r->direct = false;
    r->error.clear();
    r->from = r->seekIndex.before(offset);
    if (r->from != nullptr) {
        // Straight to the decoding from the point.
        r->started = true;
        r->position = r->from->output;
        startStreaming(r);
    }
}

}  // namespace

extern "C" {

int pz_read(pz_reader *r, void *buffer, size_t capacity, size_t *got) {
    if (got != nullptr) *got = 0;
    if (r == nullptr || got == nullptr || (buffer == nullptr && capacity != 0)) return PZ_E_INVALID;
    const int result = readHere(r, buffer, capacity, got);
    if (result == PZ_OK) r->position += *got;
    return result;
}

int pz_reader_seek(pz_reader *r, uint64_t offset, uint64_t *reached) {
    if (reached != nullptr) *reached = 0;
    if (r == nullptr) return PZ_E_INVALID;
    try {
        if (r->started && !r->streaming && !r->direct && r->finalResult == PZ_OK) {
            // Held whole: every byte is at hand.
            const uint64_t size = r->whole.size();
            const uint64_t to = std::min<uint64_t>(offset, size);
            r->wholePos = size_t(to);
            r->position = to;
            r->ended = false;
            if (reached != nullptr) *reached = to;
            return PZ_OK;
        }
        if (offset < r->position || (r->ended && r->finalResult != PZ_OK)) {
            restartReader(r, offset);
        } else if (r->streaming && !r->ended) {
            // A long way forward: from a point the decoding already passed, rather than on
            // through every byte in between.
            const extract::SeekPoint *point = r->seekIndex.before(offset);
            if (point != nullptr && point->output > r->position + (4u << 20)) restartReader(r, offset);
        }
        std::vector<uint8_t> dropped;
        while (r->position < offset) {
            if (dropped.empty()) dropped.resize(64u << 10);
            const size_t want = size_t(std::min<uint64_t>(offset - r->position, dropped.size()));
            size_t got = 0;
            const int result = pz_read(r, dropped.data(), want, &got);
            if (result != PZ_OK) return result;
            if (got == 0) break;  // the member ends before `offset`: it stays at its end
        }
        if (reached != nullptr) *reached = r->position;
        return PZ_OK;
    } catch (const std::bad_alloc &) {
        return failOutOfMemory(r);
    }
}

uint64_t pz_reader_tell(const pz_reader *r) { return r == nullptr ? 0 : r->position; }

const char *pz_reader_error(const pz_reader *reader) {
    return reader == nullptr ? "no reader handle" : reader->error.c_str();
}

void pz_reader_close(pz_reader *r) {
    if (r == nullptr) return;
    stopStreaming(r);
    extract::wipeSecret(r->password);
    pz_archive *archive = r->archive;
    delete r;
    pzapi::releaseArchive(archive);
}

}  // extern "C"
