// The reader past 4 GiB and on several threads. The large archive is a sparse file: its first
// member's data, a little over 4 GiB of zeros, is a hole, so the second member's local header,
// the directory and the ZIP64 end records lie beyond the reach of 32-bit offsets while the
// test writes only a few hundred bytes. The threads locate and read members of one reader all
// at once, in different orders.
#include "zip_reader_fixture.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace reader_test {
namespace {

using archive::DataRange;
using archive::ReadResult;
using archive::ZipReader;
using zip_writer::Archive;
using zip_writer::Entry;
using zip_writer::append;
using zip_writer::put16;
using zip_writer::put32;
using zip_writer::put64;

// Takes 8-byte values only, so two sizes give a length of 16 and a lone offset 8. The caller lists
// just the values whose 32-bit fields are all ones, in the field's fixed order.
Bytes zip64Field(std::initializer_list<uint64_t> values) {
    Bytes out;
    put16(out, 0x0001);
    put16(out, uint16_t(values.size() * 8));
    for (uint64_t v : values) put64(out, v);
    return out;
}

// Local headers (and data) only, no directory.
Bytes localPart(const Entry &e) {
    Archive a;
    a.entries = {e};
    a.centralHeaders = 0;
    a.writeEnd = false;
    return zip_writer::build(a);
}

// 4294967312, just too large for 32 bits. The cast matters: shifting a plain int by 32 is
// undefined.
constexpr uint64_t kHoleSize = (uint64_t(1) << 32) + 16;  // the first member's stored zeros

class LargeArchive : public ReaderTest {};

TEST_F(LargeArchive, MembersAndRecordsPastFourGibibytes) {
    // hole.bin: both sizes in ZIP64 fields, local and central; its local header at 0.
    Entry hole = zip_writer::storedEntry("hole.bin", "");
    hole.compressedSize = 0xFFFFFFFF;
    hole.uncompressedSize = 0xFFFFFFFF;
    hole.crc = 0;
    hole.localExtra = zip64Field({kHoleSize, kHoleSize});
    hole.extra = zip64Field({kHoleSize, kHoleSize});
    const Bytes head = localPart(hole);
    const uint64_t secondOffset = head.size() + kHoleSize;
    ASSERT_GT(secondOffset, uint64_t(0xFFFFFFFF));

    // far.txt: its local header past 4 GiB, the offset in its central ZIP64 field.
    Entry far = zip_writer::storedEntry("far.txt", "beyond four gibibytes");
    Bytes tail = localPart(far);
    far.localHeaderOffset = 0xFFFFFFFF;
    far.extra = zip64Field({secondOffset});
    const uint64_t cdOffset = secondOffset + tail.size();
    Bytes directory = zip_writer::centralHeaderBytes(hole, 0);
    append(directory, zip_writer::centralHeaderBytes(far, 0xFFFFFFFF));
    append(tail, directory);
    Bytes records = zip_writer::zip64EndBytes(2, directory.size(), cdOffset);
    append(records, zip_writer::endRecordBytes(0, 0, 2, 2, uint32_t(directory.size()), 0xFFFFFFFF,
                                               bytes("big")));
    append(tail, records);

    if (!test_support::writeSparseFile(archivePath(), head, secondOffset, tail))
        GTEST_SKIP() << "the file system cannot hold a sparse file of over 4 GiB";
    // zipfile reads the crafted archive as the test means it.
    ASSERT_TRUE(python("with zipfile.ZipFile(path) as z:\n"
                       "    fact('far', z.read('far.txt').decode())\n"
                       "    fact('far.offset', z.getinfo('far.txt').header_offset)\n"
                       "    fact('hole', z.getinfo('hole.bin').compress_size)\n"));
    ASSERT_EQ(facts().at("far"), "beyond four gibibytes");
    ASSERT_EQ(facts().at("far.offset"), std::to_string(secondOffset));
    ASSERT_EQ(facts().at("hole"), std::to_string(kHoleSize));
    ZipReader reader;
    ASSERT_EQ(reader.openPath(archivePath()), ReadResult::kOk) << reader.error();
    ASSERT_EQ(reader.entryCount(), 2u);
    EXPECT_EQ(reader.comment(), "big");
    EXPECT_EQ(reader.directoryOffset(), cdOffset);
    EXPECT_EQ(reader.frontBytes(), 0u);
    EXPECT_EQ(reader.fileSize(), secondOffset + tail.size());

    EXPECT_EQ(reader.entry(0).compressedSize, kHoleSize);
    EXPECT_EQ(reader.entry(0).uncompressedSize, kHoleSize);
    DataRange range;
    std::string error;
    ASSERT_EQ(reader.locateData(0, range, error), ReadResult::kOk) << error;
    EXPECT_EQ(range.offset, head.size());
    EXPECT_EQ(range.size, kHoleSize);
    uint8_t zeros[64];
    ASSERT_EQ(reader.readAt(range.offset + range.size - sizeof zeros, zeros, sizeof zeros),
              int64_t(sizeof zeros));
    for (uint8_t z : zeros) EXPECT_EQ(z, 0);

    EXPECT_EQ(reader.entry(1).localHeaderOffset, secondOffset);
    EXPECT_EQ(text(memberContent(reader, 1)), "beyond four gibibytes");
    reader.close();
    std::remove(archivePath().c_str());
}

TEST(ReaderThreads, LocateAndReadMembersAllAtOnce) {
    Archive a;
    std::vector<std::string> contents;
    for (int i = 0; i < 200; ++i) {
        // Length, letter and trailing number vary with `i`, from 101 bytes up to 7466, so data
        // read from the wrong member cannot match.
        contents.push_back(std::string(size_t(100 + i * 37), char('a' + i % 26)) + std::to_string(i));
        a.entries.push_back(i % 2 ? zip_writer::deflatedEntry(zip_writer::numberedName("m", i), contents.back())
                                  : zip_writer::storedEntry(zip_writer::numberedName("m", i), contents.back()));
    }
    const Bytes data = zip_writer::build(a);
    test_support::ScratchDir dir;
    const std::string path = dir.file("threads.zip");
    zip_writer::writeBytes(path, data);
    for (bool memory : {false, true}) {
        SCOPED_TRACE(memory ? "memory" : "file");
        ZipReader reader;
        ASSERT_EQ(memory ? reader.openMemory(data.data(), data.size(), "threads")
                         : reader.openPath(path),
                  ReadResult::kOk)
            << reader.error();
        // The threads only count failures; the single check comes after they are joined.
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t) {
            // `t` is captured by value because the loop goes on changing it; the reader and the
            // counter are shared on purpose.
            threads.emplace_back([&, t] {
                for (int round = 0; round < 5; ++round) {
                    for (size_t k = 0; k < reader.entryCount(); ++k) {
                        // 7 has no common factor with 200, so a round visits each member once,
                        // while 31 per thread staggers the starts: in round 0, thread 0 goes 0, 7,
                        // 14 and thread 1 goes 31, 38, 45.
                        const size_t i = (k * 7 + size_t(t) * 31 + size_t(round)) % reader.entryCount();
                        DataRange range;
                        std::string error;
                        if (reader.locateData(i, range, error) != ReadResult::kOk) {
                            ++wrong;
                            continue;
                        }
                        Bytes stored(size_t(range.size));
                        // Only stored members can be compared directly. For deflated ones this
                        // checks the read's length, and their content is compared after the join.
                        if (reader.readAt(range.offset, stored.data(), stored.size()) != int64_t(stored.size()) ||
                            (reader.entry(i).method == 0 && text(stored) != contents[i]))
                            ++wrong;
                    }
                }
            });
        }
        // Joining comes first because the threads use `reader` and `wrong`, which live only for
        // this pass of the loop.
        for (auto &t : threads) t.join();
        EXPECT_EQ(wrong.load(), 0);
        for (size_t i = 0; i < reader.entryCount(); ++i)
            EXPECT_EQ(text(memberContent(reader, i)), contents[i]) << i;
    }
}

}  // namespace
}  // namespace reader_test
