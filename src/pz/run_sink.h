// Where a member's bytes go during an extraction run: the output file (or nothing, when
// testing), or a string when the member is a link whose target is collected, with CR LF
// turned into LF for text members when asked. Small pieces are gathered into a write buffer
// so that a member costs few writes; progress is reported every kProgressStep bytes to the
// sink's listener, which also says when to stop (the run on the calling thread, the job's
// own stop on a worker). One sink serves one member on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "extract/member_decoder.h"
#include "extract/output_tree.h"

namespace pzapi {

// Bytes decoded between two progress reports.
inline constexpr uint64_t kProgressStep = 64 * 1024;
// Decoded bytes gathered before each write.
inline constexpr size_t kWriteBuffer = 64u << 10;

// Who hears of a member's progress and tells the sink when to stop.
class SinkListener {
public:
    // `done` bytes of the member have been decoded: false to stop now.
    virtual bool reached(uint64_t done) = 0;
    // Whether the member is to stop (checked after every piece).
    virtual bool stopped() const = 0;

protected:
    ~SinkListener() = default;
};

// A member's sink: set up the fields before the first piece; `done`, `pendingCr`, `gathered`
// and `failed` are the sink's own.
struct RunSink {
    SinkListener *listener = nullptr;     // never null
    extract::OutputFile *file = nullptr;  // null when testing (the bytes are only checked)
    std::vector<uint8_t> *gather = nullptr;  // the write buffer, kWriteBuffer bytes or more
    size_t gathered = 0;
    std::string *collect = nullptr;       // a link's target is collected instead, up to
    size_t collectLimit = 0;              // this many bytes (more is a failure)
    bool convertText = false;
    bool pendingCr = false;
    uint64_t done = 0;
    uint64_t nextReport = kProgressStep;
    bool failed = false;                  // a write failed, or the target was too long
};

// Decodes member `index` of `reader` through `sink`, then writes out what the sink still
// holds (a last CR, the gathered bytes): the member's outcome, kOutputFailed when that last
// write failed (`sink.failed` is then set). The same on the calling thread and on a worker.
extract::MemberOutcome decodeThrough(const archive::ZipReader &reader, size_t index,
                                     const std::string &password,
                                     extract::DecodeScratch &scratch, RunSink &sink);

}  // namespace pzapi
