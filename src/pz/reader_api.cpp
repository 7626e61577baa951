// Streaming reads of one member. The decoders push their output; a reader pulls it. A small
// member (recorded size up to kWholeMemberLimit) is decoded whole into memory at the first
// read, which the size check bounds; a larger one is decoded on a thread of its own that
// hands its output over through a ring of kQueueLimit bytes, so memory
// stays small whatever the member's size. Closing a reader stops its thread first.
//
// Seeking: a member held whole moves its read position; otherwise a seek forward reads and
// drops the bytes in between, and a seek back starts the decoding again (stopping the thread
// first) and then reads forward: from the member's first byte, or for a deflated member from
// the last index point before the place (extract/seek_index.h), which the decoding thread
// notes as it goes (a window of 32 KiB, 64 KiB for Deflate64, per 4 MiB of output). Every byte of the
// member still passes the CRC-32 and size checks, which run over the whole output whatever
// the seeks. The password is kept for such a second decoding until the reader is closed.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "extract/cipher_keys.h"
#include "extract/member_decoder.h"
#include "extract/output_tree.h"
#include "extract/seek_index.h"
#include "platform/worker_threads.h"
#include "pz/handles.h"
#include "pz/results.h"

namespace {

constexpr uint64_t kWholeMemberLimit = 1u << 20;
constexpr size_t kQueueLimit = 1u << 20;

}  // namespace

struct pz_reader {
    pz_archive *archive = nullptr;
    size_t index = 0;
    std::string password;  // kept for a seek back, which decodes again; wiped at close
    std::string error;     // the last failure's text

    bool started = false;
    bool threaded = false;

    // Whole-member mode.
    std::vector<uint8_t> whole;
    size_t wholePos = 0;

    // Threaded mode: the worker writes the ring at `ringTail`, pz_read takes from `ringHead`;
    // `ringFilled` bytes lie between them. The counters are guarded by `lock`; the bytes of a
    // region belong to the one side that the counters give it to, which copies them unlocked.
    std::thread worker;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint8_t> ring;
    size_t ringHead = 0;
    size_t ringTail = 0;
    size_t ringFilled = 0;
    bool workerDone = false;
    bool closing = false;
    extract::MemberOutcome outcome;  // written by the worker before workerDone

    int finalResult = PZ_OK;  // after the end: PZ_OK, or the failure that keeps repeating
    bool ended = false;
    uint64_t position = 0;    // bytes handed to the caller since the decoding started
    bool direct = false;      // the whole member went straight into a caller's buffer

    // Index points of a deflated member, noted by the decoding thread while it runs (and read
    // by the caller's thread only once it has stopped); the point the thread starts from.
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

bool pushBlock(void *context, const uint8_t *data, size_t count) {
    auto &r = *static_cast<pz_reader *>(context);
    while (count != 0) {
        size_t at, room;
        {
            std::unique_lock<std::mutex> guard(r.lock);
            r.changed.wait(guard, [&] { return r.closing || r.ringFilled < r.ring.size(); });
            if (r.closing) return false;
            at = r.ringTail;
            room = std::min(r.ring.size() - r.ringFilled, r.ring.size() - at);
        }
        const size_t n = std::min(count, room);
        std::memcpy(r.ring.data() + at, data, n);
        {
            std::lock_guard<std::mutex> guard(r.lock);
            r.ringTail = (at + n) % r.ring.size();
            r.ringFilled += n;
        }
        r.changed.notify_all();
        data += n;
        count -= n;
    }
    return true;
}

bool readerClosing(void *context) {
    auto &r = *static_cast<pz_reader *>(context);
    std::lock_guard<std::mutex> guard(r.lock);
    return r.closing;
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

void startThread(pz_reader *r) {
    r->threaded = true;
    r->ring.resize(kQueueLimit);
    const platform::SignalsHeldForNewThreads held;  // the program's signals stay its own
    r->worker = std::thread([r] {
        extract::MemberOutcome outcome;
        try {
            std::unique_ptr<extract::DecodeScratch> scratch = pzapi::takeScratch(r->archive);
            extract::MemberSink sink{r, pushBlock, readerClosing};
            outcome = extract::decodeMember(r->archive->reader, r->index, r->password.c_str(),
                                            *scratch, sink, &r->seekIndex, r->from);
            pzapi::giveScratch(r->archive, std::move(scratch));
        } catch (const std::bad_alloc &) {
            outcome.result = extract::MemberResult::kNoMemory;
            outcome.error =
                extract::quotedName(r->archive->reader.entry(r->index).name) + ": out of memory";
        }
        std::lock_guard<std::mutex> guard(r->lock);
        r->outcome = std::move(outcome);
        r->workerDone = true;
        r->changed.notify_all();
    });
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
            } else {
                try {
                    startThread(r);
                } catch (const std::system_error &e) {
                    // No thread to be had: the member cannot be streamed, and says so.
                    r->threaded = false;
                    r->ended = true;
                    r->finalResult = PZ_E_NO_MEMORY;
                    r->error = extract::quotedName(entry.name) +
                               ": cannot start the thread that decodes it: " + e.what();
                    return r->finalResult;
                }
            }
        }
        if (!r->threaded) {
            if (r->ended) return r->finalResult;
            const size_t n = std::min(capacity, r->whole.size() - r->wholePos);
            if (n != 0) std::memcpy(buffer, r->whole.data() + r->wholePos, n);
            r->wholePos += n;
            *got = n;
            if (n == 0 && capacity != 0) r->ended = true;
            return PZ_OK;
        }
        if (r->ended) return r->finalResult;
        if (capacity == 0) return PZ_OK;
        size_t copied = 0;
        while (copied < capacity) {
            size_t at, ready;
            {
                std::unique_lock<std::mutex> guard(r->lock);
                if (copied == 0)
                    r->changed.wait(guard, [&] { return r->ringFilled != 0 || r->workerDone; });
                if (r->ringFilled == 0) break;
                at = r->ringHead;
                ready = std::min(r->ringFilled, r->ring.size() - at);
            }
            const size_t n = std::min(capacity - copied, ready);
            std::memcpy(static_cast<uint8_t *>(buffer) + copied, r->ring.data() + at, n);
            copied += n;
            {
                std::lock_guard<std::mutex> guard(r->lock);
                r->ringHead = (at + n) % r->ring.size();
                r->ringFilled -= n;
            }
            r->changed.notify_all();
        }
        if (copied == 0) {
            // The worker has finished and everything it decoded was read.
            r->worker.join();
            return endWith(r, r->outcome);
        }
        *got = copied;
        return PZ_OK;
    } catch (const std::bad_alloc &) {
        return failOutOfMemory(r);
    }
}

// Stops the decoding and puts the reader back where it was before its first read, or, where
// an index point lies at or before `offset`, where the point is: the next decoding starts there.
void restartReader(pz_reader *r, uint64_t offset) {
    if (r->worker.joinable()) {
        {
            std::lock_guard<std::mutex> guard(r->lock);
            r->closing = true;
            r->changed.notify_all();
        }
        r->worker.join();
    }
    r->started = false;
    r->threaded = false;
    r->whole.clear();
    r->whole.shrink_to_fit();
    r->wholePos = 0;
    r->ring.clear();
    r->ring.shrink_to_fit();
    r->ringHead = r->ringTail = r->ringFilled = 0;
    r->workerDone = false;
    r->closing = false;
    r->outcome = extract::MemberOutcome{};
    r->finalResult = PZ_OK;
    r->ended = false;
    r->position = 0;
    r->direct = false;
    r->error.clear();
    r->from = r->seekIndex.before(offset);
    if (r->from != nullptr) {
        // Straight to the thread that decodes from the point.
        r->started = true;
        r->position = r->from->output;
        try {
            startThread(r);
        } catch (const std::system_error &) {
            // No thread to be had now: the next read tries again from the start.
            r->started = r->threaded = false;
            r->from = nullptr;
            r->position = 0;
        }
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
        if (r->started && !r->threaded && !r->direct && r->finalResult == PZ_OK) {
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
        } else if (r->threaded && !r->ended) {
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
    if (r->worker.joinable()) {
        {
            std::lock_guard<std::mutex> guard(r->lock);
            r->closing = true;
            r->changed.notify_all();
        }
        r->worker.join();
    }
    extract::wipeSecret(r->password);
    pz_archive *archive = r->archive;
    delete r;
    pzapi::releaseArchive(archive);
}

}  // extern "C"
