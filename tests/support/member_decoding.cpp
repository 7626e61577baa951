#include "support/member_decoding.h"

#include <gtest/gtest.h>

#include "archive/zip_reader.h"

namespace test_support {

DecodedMember decodeArchiveMember(const std::vector<uint8_t> &archive, size_t index,
                                  extract::DecodeScratch &scratch, extract::SeekIndex *seekIndex,
                                  const extract::SeekPoint *from) {
    archive::ZipReader reader;
    EXPECT_EQ(reader.openMemory(archive.data(), archive.size(), "big.zip"), archive::ReadResult::kOk);
    DecodedMember run;
    extract::MemberSink sink;
    sink.context = &run.output;
    sink.write = [](void *c, const uint8_t *data, size_t n) {
        auto &out = *static_cast<std::vector<uint8_t> *>(c);
        out.insert(out.end(), data, data + n);
        return true;
    };
    run.outcome = extract::decodeMember(reader, index, nullptr, scratch, sink, seekIndex, from);
    return run;
}

}  // namespace test_support
