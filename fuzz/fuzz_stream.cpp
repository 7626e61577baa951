// The forward-only walk on bytes a stranger sent, as a pipe would give them: every member met
// is read (or passed over, as the option byte says; encrypted ones with the password "pw"
// when it asks) until the walk ends. What must hold
// whatever the input: a failure always says why; members never overlap (each header lies at
// or after the end of the data before it, so no member is made out of another's bytes); the
// walk never stands past the input's end; a member read well gave exactly its size.
#include <cstdint>
#include <cstdlib>

#include "extract/stream_walk.h"
#include "platform/forward_source.h"

namespace {

constexpr uint64_t kOutputLimit = 4u << 20;  // decoded bytes per input, to bound the time
constexpr int kMemberLimit = 512;

struct Counter {
    uint64_t total = 0;
};

bool countBytes(void *context, const uint8_t *, size_t count) {
    Counter &c = *static_cast<Counter *>(context);
    c.total += count;
    return c.total <= kOutputLimit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t options = data[0];
    const uint64_t length = size - 1;
    platform::MemoryForwardSource source(data + 1, size - 1);
    extract::StreamWalk walk(source, "fuzz.zip");
    walk.setKeepDirectory((options & 1) != 0);
    const char *password = (options & 4) != 0 ? "pw" : nullptr;  // opens the seeds' members
    extract::DecodeScratch scratch;
    Counter counter;
    extract::MemberSink sink{&counter, countBytes, nullptr};
    uint64_t reach = 0;  // where the data read so far ends
    for (int members = 0; members < kMemberLimit; ++members) {
        const extract::WalkStep step = walk.next();
        if (step == extract::WalkStep::kFailed) {
            if (walk.error().empty()) abort();
            break;
        }
        if (step == extract::WalkStep::kEnd) break;
        const extract::WalkedMember &member = walk.member();
        if (member.entry.localHeaderOffset < reach) abort();
        const uint64_t before = counter.total;
        const extract::MemberOutcome outcome = (options & 2) != 0 ? walk.skipMember(scratch)
                                                                : walk.readMember(scratch, sink, password);
        if (outcome.result != extract::MemberResult::kOk && outcome.error.empty()) abort();
        if (!walk.atMemberEnd()) break;
        if (walk.dataEnd() < member.entry.localHeaderOffset || walk.dataEnd() > length) abort();
        reach = walk.dataEnd();
        if ((options & 2) == 0 && outcome.result == extract::MemberResult::kOk &&
            counter.total - before != walk.member().entry.uncompressedSize)
            abort();
    }
    if (walk.offset() > length) abort();
    return 0;
}
