// The record interface's session as its extraction sees it: the catalogue's part, with the
// member pipeline, the driver's item, the output file in work and the cipher (report_session.h
// tells how the parts stack up).
#pragma once

#include <cstdint>
#include <vector>

#include "record/catalogue/catalogue_session.h"
#include "record/extract/decryption.h"
#include "record/extract/driver.h"
#include "record/extract/output_file.h"
#include "record/extract/pipeline.h"

namespace extract {

struct ExtractSession : archive::CatalogueSession {
    PipelineState pipeline;
    DriverState driver;
    OutputState output;
    DecryptionState decryption;
    // For tests: when set, the count of each of a decoder's hand-ons is appended.
    std::vector<uint32_t> *windowHandOnLog = nullptr;
};

}  // namespace extract
