// The run's sink: decoded pieces gathered into the write buffer and written in large
// writes, text members' CR LF pairs turned into LF on the way (a CR at the end of a piece
// waits for the next piece's first byte), a link's target collected up to its limit, and a
// progress report every kProgressStep bytes.
#include "pz/run_sink.h"

#include <cstring>

namespace pzapi {
namespace {

bool sinkCancelled(void *context) {
    return static_cast<const RunSink *>(context)->listener->stopped();
}

bool writeOut(RunSink &s, const uint8_t *data, size_t count) {
    if (s.collect != nullptr) {
        if (s.collect->size() + count > s.collectLimit) {
            s.failed = true;
            return false;
        }
        s.collect->append(reinterpret_cast<const char *>(data), count);
        return true;
    }
    if (s.file == nullptr) return true;
    std::vector<uint8_t> &buffer = *s.gather;
    if (s.gathered + count <= buffer.size()) {
        std::memcpy(buffer.data() + s.gathered, data, count);
        s.gathered += count;
        return true;
    }
    if (s.gathered != 0) {
        if (!s.file->write(buffer.data(), s.gathered)) {
            s.failed = true;
            return false;
        }
        s.gathered = 0;
    }
    if (count >= buffer.size()) {
        if (!s.file->write(data, count)) {
            s.failed = true;
            return false;
        }
        return true;
    }
    std::memcpy(buffer.data(), data, count);
    s.gathered = count;
    return true;
}

// Writes what is still gathered; false when the write failed.
bool flushGathered(RunSink &s) {
    if (s.file == nullptr || s.gathered == 0) return true;
    const bool ok = s.file->write(s.gather->data(), s.gathered);
    s.gathered = 0;
    if (!ok) s.failed = true;
    return ok;
}

// CR LF -> LF; a CR at the end of a block waits for the next block's first byte.
bool writeText(RunSink &s, const uint8_t *data, size_t count) {
    uint8_t out[16384];
    size_t used = 0;
    auto flush = [&]() {
        bool ok = writeOut(s, out, used);
        used = 0;
        return ok;
    };
    for (size_t i = 0; i < count; ++i) {
        const uint8_t c = data[i];
        if (s.pendingCr) {
            s.pendingCr = false;
            if (c != '\n') out[used++] = '\r';
        }
        if (c == '\r') {
            s.pendingCr = true;
        } else {
            out[used++] = c;
        }
        if (used >= sizeof out - 1 && !flush()) return false;
    }
    return flush();
}

bool sinkWrite(void *context, const uint8_t *data, size_t count) {
    RunSink &s = *static_cast<RunSink *>(context);
    const bool ok = s.convertText ? writeText(s, data, count) : writeOut(s, data, count);
    if (!ok) return false;
    s.done += count;
    if (s.done >= s.nextReport) {
        s.nextReport = s.done + kProgressStep;
        if (!s.listener->reached(s.done)) return false;
    }
    return !s.listener->stopped();
}

bool finishText(RunSink &s) {
    if (!s.pendingCr) return true;
    s.pendingCr = false;
    const uint8_t cr = '\r';
    return writeOut(s, &cr, 1);
}

}  // namespace

extract::MemberOutcome decodeThrough(const archive::ZipReader &reader, size_t index,
                                     const std::string &password,
                                     extract::DecodeScratch &scratch, RunSink &sink) {
    extract::MemberSink memberSink{&sink, sinkWrite, sinkCancelled};
    extract::MemberOutcome outcome = extract::decodeMember(
        reader, index, password.empty() ? nullptr : password.c_str(), scratch, memberSink);
    if (outcome.result == extract::MemberResult::kOk && sink.convertText && !finishText(sink))
        outcome.result = extract::MemberResult::kOutputFailed;
    if (outcome.result == extract::MemberResult::kOk && !flushGathered(sink))
        outcome.result = extract::MemberResult::kOutputFailed;
    return outcome;
}

}  // namespace pzapi
