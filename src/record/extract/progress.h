// Progress of the member in work: the minor status report, scaled by the size that the
// pipeline holds the member to.
#pragma once

#include <cstdint>

#include "record/extract/extract_session.h"
#include "record/report/status.h"

namespace extract {

// Reports `done` decoded bytes of the member the pipeline is set up for.
inline void reportProgress(ExtractSession &session, int32_t done) {
    report::reportProgress(session, done, session.pipeline.uncompressedSize);
}

}  // namespace extract
