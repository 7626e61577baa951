// xz and Zstandard members end to end, through the modern interface's member reader: archives
// that the test zip writer makes around the xz and zstd commands' output (methods 95, 93 and
// the older 20) read back to the file, and a member whose Zstandard window is over the limit
// refused as out of memory with a text that says why.
#include <gtest/gtest.h>

#include <string>

#include "codecs/library_decoders.h"
#include "methods/method_harness.h"
#include "pz.h"
#include "support/zip_writer.h"

namespace {

using methods_test::Bytes;

// One member named "content.bin" holding `stored` as method `method`, for `content`.
Bytes archiveOf(const Bytes &stored, uint16_t method, const Bytes &content) {
    zip_writer::Entry e;
    e.name = zip_writer::bytesOf("content.bin");
    e.content = content;
    e.stored = stored;
    e.method = method;
    zip_writer::Archive archive;
    archive.entries.push_back(e);
    return zip_writer::build(archive);
}

// Reads member 0; `result` is the first failure or PZ_OK, `error` the reader's text then.
Bytes readMember(const Bytes &zip, int &result, std::string &error) {
    pz_archive *archive = nullptr;
    result = pz_open_memory(zip.data(), zip.size(), "methods.zip", nullptr, &archive);
    if (result != PZ_OK) return {};
    pz_reader *reader = nullptr;
    Bytes out;
    result = pz_reader_open(archive, 0, nullptr, &reader);
    if (result == PZ_OK) {
        uint8_t buffer[40000];
        size_t got = 0;
        while ((result = pz_read(reader, buffer, sizeof buffer, &got)) == PZ_OK && got > 0)
            out.insert(out.end(), buffer, buffer + got);
        if (result != PZ_OK) error = pz_reader_error(reader);
        pz_reader_close(reader);
    } else {
        error = pz_last_error(archive);
    }
    pz_close(archive);
    return out;
}

TEST(MemberReader, XzAndZstandardMembersReadBackToTheFile) {
    const Bytes content = methods_test::sampleContent(200 * 1000);
    test_support::ScratchDir dir;
    test_support::writeFile(dir.file("content.bin"), content);
    methods_test::run("xz -c " + dir.file("content.bin") + " > " + dir.file("content.xz"));
    methods_test::run("zstd -q -c " + dir.file("content.bin") + " > " + dir.file("content.zst"));
    const Bytes xz = test_support::readFile(dir.file("content.xz"));
    const Bytes zstd = test_support::readFile(dir.file("content.zst"));
    const struct {
        uint16_t method;
        const Bytes *stored;
    } cases[] = {{95, &xz}, {93, &zstd}, {20, &zstd}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        if (!codecs::libraryMethodAvailable(c.method)) {
            EXPECT_EQ(pz_has_method(c.method), 0);
            continue;
        }
        EXPECT_NE(pz_has_method(c.method), 0);
        int result = -1;
        std::string error;
        const Bytes read = readMember(archiveOf(*c.stored, c.method, content), result, error);
        EXPECT_EQ(result, PZ_OK) << error;
        EXPECT_TRUE(read == content);
    }
}

TEST(MemberReader, AZstandardWindowOverTheLimitIsOutOfMemoryWithItsReason) {
    if (!codecs::libraryMethodAvailable(codecs::kMethodZstd)) GTEST_SKIP() << "no libzstd";
    // Magic, a descriptor with only a window byte (2^31), one raw last block holding "x".
    const Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0x00, (31 - 10) << 3, 0x09, 0x00, 0x00, 'x'};
    int result = -1;
    std::string error;
    const Bytes read = readMember(archiveOf(frame, 93, {'x'}), result, error);
    EXPECT_EQ(result, PZ_E_NO_MEMORY) << error;
    EXPECT_TRUE(read.empty());
    EXPECT_NE(error.find("256 MiB"), std::string::npos) << error;
    EXPECT_NE(error.find("content.bin"), std::string::npos) << error;
}

}  // namespace
