// What the items of one extraction call share: the archive's read handle, the block of the
// archive last read into the input buffer (a member that starts in it, or whose local header
// lies in it, is not read again), the pipeline's buffers and the time zone of the stamps.
// Each case holds the shared state to what reading every item afresh gives: members packed
// into one block, behind an encrypted member whose bytes were decrypted in the buffer, local
// headers and names across a block's end, and an archive replaced between two calls; the
// stamps of one call against the system's conversion of each stamp in turn, in a zone with
// summer time, at the hours a change of offset skips or repeats.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "extract_fixture.h"
#include "file_facts.h"
#include "record/api/entry.h"
#include "record/catalogue/catalogue.h"

namespace extract_test {
namespace {

using zip_writer::deflatedEntry;
using zip_writer::storedEntry;

constexpr size_t kBlock = 30000;  // the pipeline's input block
constexpr char kPassword[] = "shared block";

// The traditional cipher run forwards, to make encrypted members.
struct Encryptor {
    uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
    static uint32_t crcStep(uint32_t reg, uint8_t byte) {
        // One step of the CRC register without its pre- and post-inversion.
        return ~uint32_t(crc32(~uLong(reg) & 0xFFFFFFFFu, &byte, 1));
    }
    void update(uint8_t plain) {
        k0 = crcStep(k0, plain);
        k1 = (k1 + (k0 & 0xFFu)) * 134775813u + 1u;
        k2 = crcStep(k2, uint8_t(k1 >> 24));
    }
    explicit Encryptor(const std::string &password) {
        for (char c : password) update(uint8_t(c));
    }
    Bytes encrypt(const Bytes &plain) {
        Bytes out;
        for (uint8_t p : plain) {
            const uint32_t t = (k2 & 0xFFFFu) | 2u;
            out.push_back(uint8_t(p ^ uint8_t(((t * (t ^ 1u)) & 0xFFFFu) >> 8)));
            update(p);
        }
        return out;
    }
};

// A stored member encrypted with the traditional cipher: the 12-byte header whose last byte
// is the CRC's high byte, then the content.
Entry encryptedEntry(const std::string &name, const std::string &content) {
    Entry e = storedEntry(name, content);
    Bytes plain = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
    plain.push_back(uint8_t(zip_writer::crc32Of(e.content) >> 24));
    plain.insert(plain.end(), e.content.begin(), e.content.end());
    e.stored = Encryptor(kPassword).encrypt(plain);
    e.flags = 1;
    return e;
}

// A stored member whose local header, name and data end `size` bytes after it starts, so that
// the next member's local header lands where a case wants it.
Entry fillerOfSize(const std::string &name, size_t size) {
    return storedEntry(name, pattern(size - 30 - name.size(), 7));
}

struct LayoutCase {
    const char *name;
    zip_writer::Archive (*archive)();
    // Where the second member's local header starts, counted from the first block's end, for
    // the cases that place it.
    std::optional<long> secondHeaderFromBlockEnd;
};

zip_writer::Archive archiveOf(std::vector<Entry> entries) {
    zip_writer::Archive archive;
    archive.entries = std::move(entries);
    return archive;
}

zip_writer::Archive tinyMembersInOneBlock() {
    std::vector<Entry> v;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "tiny/" + zip_writer::numberedName("m", i) + ".txt";
        const std::string content = pattern(size_t(10 + i * 7), uint32_t(i));
        v.push_back(i % 2 ? deflatedEntry(name, content) : storedEntry(name, content));
    }
    return archiveOf(v);
}

// Each encrypted member's bytes are decrypted in the input buffer; the plain members after
// them in the same block must be read as stored.
zip_writer::Archive plainMembersAfterEncryptedOnes() {
    std::vector<Entry> v;
    for (int i = 0; i < 12; ++i) {
        const std::string name = zip_writer::numberedName("m", i) + ".txt";
        const std::string content = pattern(size_t(40 + i), uint32_t(100 + i));
        if (i % 3 == 0)
            v.push_back(encryptedEntry(name, content));
        else
            v.push_back(i % 3 == 1 ? storedEntry(name, content) : deflatedEntry(name, content));
    }
    return archiveOf(v);
}

// Two copies of one encrypted member, one after the other in one block: the first decrypts
// its bytes in the input buffer, the second, whose header and data lie in that block, must
// read the block as stored. (Two items that name one local header are refused: see
// overlapping_members_test.cpp.)
zip_writer::Archive twoCopiesOfOneEncryptedMember() {
    Entry first = encryptedEntry("first.txt", pattern(300, 11));
    Entry second = first;
    second.name = zip_writer::bytesOf("second.txt");
    return archiveOf({first, second, storedEntry("plain.txt", "plain")});
}

// A member over several blocks; the members after it begin in its last block.
zip_writer::Archive membersInTheLastBlockOfALargeOne() {
    std::vector<Entry> v = {storedEntry("large.bin", pattern(3 * kBlock + 1234, 3))};
    for (int i = 0; i < 6; ++i)
        v.push_back(storedEntry(zip_writer::numberedName("after", i), pattern(50, uint32_t(i))));
    v.push_back(deflatedEntry("deflated-large.txt", pattern(2 * kBlock, 4)));
    v.push_back(storedEntry("last.txt", "the last member"));
    return archiveOf(v);
}

// The second member's local header starts 10 bytes before a block ends.
zip_writer::Archive aLocalHeaderAcrossABlocksEnd() {
    return archiveOf({fillerOfSize("filler", kBlock - 10),
                      storedEntry("across.txt", "header across"),
                      storedEntry("next.txt", "the one after")});
}

// The header ends 5 bytes before the block does; its name runs into the next block.
zip_writer::Archive aNameAcrossABlocksEnd() {
    return archiveOf({fillerOfSize("filler", kBlock - 35),
                      storedEntry("a-name-that-runs-on-into-the-next-block.txt", "name across"),
                      storedEntry("next.txt", "the one after")});
}

// The header and its name fill the block to its end; the data starts the next one.
zip_writer::Archive dataStartingTheNextBlock() {
    const std::string name = "data-next.txt";
    return archiveOf({fillerOfSize("filler", kBlock - 30 - name.size()),
                      storedEntry(name, "data next"), storedEntry("next.txt", "the one after")});
}

// The member before ends where the block does: the next header starts a block no read has
// brought in yet.
zip_writer::Archive aHeaderStartingTheNextBlock() {
    return archiveOf({fillerOfSize("filler", kBlock),
                      deflatedEntry("second.txt", pattern(500, 9)),
                      storedEntry("third.txt", "third")});
}

// The catalogue lists the members in another order than the file holds them: a member over
// several blocks first, then one in the first block, whose header the buffer held last at
// the start of the large one.
zip_writer::Archive theCatalogueGoingBackInTheFile() {
    const zip_writer::Archive inFileOrder =
        archiveOf({storedEntry("first-in-file.txt", "at the start"),
                   deflatedEntry("large.txt", pattern(4 * kBlock, 5)),
                   storedEntry("last-in-file.txt", "at the end")});
    const zip_writer::Layout placed = zip_writer::layout(inFileOrder);
    zip_writer::Archive archive;
    archive.prefix.assign(placed.bytes.begin(), placed.bytes.begin() + placed.centralOffset);
    for (size_t index : {1u, 0u, 2u}) {
        Entry e = inFileOrder.entries[index];
        e.writeLocal = false;
        e.localHeaderOffset = placed.localOffsets[index];
        archive.entries.push_back(e);
    }
    return archive;
}

const LayoutCase kLayouts[] = {
    {"TinyMembersInOneBlock", tinyMembersInOneBlock},
    {"PlainMembersAfterEncryptedOnes", plainMembersAfterEncryptedOnes},
    {"TwoCopiesOfOneEncryptedMember", twoCopiesOfOneEncryptedMember},
    {"MembersInTheLastBlockOfALargeOne", membersInTheLastBlockOfALargeOne},
    {"ALocalHeaderAcrossABlocksEnd", aLocalHeaderAcrossABlocksEnd, -10},
    {"ANameAcrossABlocksEnd", aNameAcrossABlocksEnd, -35},
    {"DataStartingTheNextBlock", dataStartingTheNextBlock, -43},
    {"AHeaderStartingTheNextBlock", aHeaderStartingTheNextBlock, 0},
    {"TheCatalogueGoingBackInTheFile", theCatalogueGoingBackInTheFile},
};

void PrintTo(const LayoutCase &c, std::ostream *os) { *os << c.name; }

struct SharedReads : ExtractTest, ::testing::WithParamInterface<LayoutCase> {
    UNZIPCMDSTRUCT withPassword() {
        UNZIPCMDSTRUCT cmd = command();
        cmd.overWriteFlag = 1;
        cmd.decryptFlag = 1;
        cmd.lpszDecryptCode = kPassword;
        return cmd;
    }
};

TEST_P(SharedReads, EveryMemberComesOutAsStored) {
    const LayoutCase &c = GetParam();
    const zip_writer::Archive archive = c.archive();
    const std::vector<Entry> &entries = archive.entries;
    const zip_writer::Layout placed = zip_writer::layout(archive);
    if (c.secondHeaderFromBlockEnd) {
        ASSERT_EQ(long(placed.localOffsets[1]), long(kBlock) + *c.secondHeaderFromBlockEnd);
    }
    write(archive);

    UNZIPCMDSTRUCT test = withPassword();
    test.testFlag = 1;
    test.lpszDestination = nullptr;
    EXPECT_EQ(punzip(&test), UZ_OK) << answers.reports()[0];

    UNZIPCMDSTRUCT cmd = withPassword();
    ASSERT_EQ(punzip(&cmd), UZ_OK);
    for (const Entry &e : entries) {
        const std::string name(e.name.begin(), e.name.end());
        EXPECT_EQ(read(name), text(e.content)) << name;
    }
    EXPECT_TRUE(answers.reports().empty()) << answers.reports()[0];
}

INSTANTIATE_TEST_SUITE_P(Layouts, SharedReads, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase> &p) {
                             return std::string(p.param.name);
                         });

// The local header's name is read whole where it runs into the next block (the catalogue
// holds the local name of the item extracted last).
TEST_F(ExtractTest, ALocalNameAcrossABlocksEndIsReadWhole) {
    Entry across = storedEntry("central-name.txt", "content");
    const std::string localName = "a-local-name-that-runs-on-past-the-end-of-its-block.txt";
    across.localName = zip_writer::bytesOf(localName);
    write({fillerOfSize("filler", kBlock - 40), across});
    UNZIPCMDSTRUCT cmd = command(nullptr);
    cmd.index = 1;
    ASSERT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_EQ(read("central-name.txt"), "content");
    EXPECT_EQ(api::recordSession().catalogue.itemName, localName);
}

// Nothing read in one call serves the next: an archive put in place of the first one (same
// name, size and time, another file) is read afresh, its catalogue and its data.
TEST_F(ExtractTest, AnArchiveReplacedBetweenCallsIsReadAfresh) {
    write({storedEntry("a.txt", "first archive, a"), storedEntry("b.txt", "first archive, b")});
    const int64_t time = test_support::modificationTime(zip);
    UNZIPCMDSTRUCT cmd = command();
    cmd.overWriteFlag = 1;
    ASSERT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_EQ(read("a.txt"), "first archive, a");

    const std::string next = dir.file("next.zip");
    zip_writer::Archive second;
    second.entries = {storedEntry("a.txt", "other archive, a"),
                      storedEntry("b.txt", "other archive, b")};
    zip_writer::writeZip(next, second);
    ASSERT_TRUE(test_support::setModificationTime(next, time));
    std::filesystem::rename(next, zip);

    for (int32_t testing : {1, 0}) {
        UNZIPCMDSTRUCT again = command();
        again.overWriteFlag = 1;
        again.testFlag = testing;
        EXPECT_EQ(punzip(&again), UZ_OK) << testing;
    }
    EXPECT_EQ(read("a.txt"), "other archive, a");
    EXPECT_EQ(read("b.txt"), "other archive, b");
}

#if !defined(_WIN32)
// The stamps of one call, in a zone with summer time, against the system's conversion of each
// stamp after the one before (as converting them one by one gives): plain times, the hour a
// change to summer time skips, the hour a change back repeats (the system takes one of its
// two moments by the stamp before it), times a day from a change, and repeated stamps.
TEST_F(ExtractTest, TheStampsOfOneCallAreTheSystemsOneByOne) {
    if (!test_support::fileExists("/usr/share/zoneinfo/Europe/Berlin"))
        GTEST_SKIP() << "no time zone data";
    struct Stamp {
        int year, month, day, hour, minute, second;
    };
    const Stamp stamps[] = {
        {2024, 1, 15, 10, 30, 20}, {2024, 7, 1, 12, 0, 0},    {2024, 10, 27, 2, 30, 0},
        {2024, 12, 1, 12, 0, 0},   {2024, 10, 27, 2, 30, 0},  {2024, 10, 27, 2, 30, 0},
        {2024, 7, 1, 12, 0, 0},    {2024, 3, 31, 2, 30, 0},   {2024, 3, 31, 2, 30, 0},
        {2024, 3, 30, 12, 0, 0},   {2024, 10, 26, 23, 0, 0},  {2024, 10, 28, 1, 0, 0},
        {2024, 7, 1, 12, 0, 0},    {2024, 7, 1, 12, 0, 0},    {2024, 6, 30, 23, 59, 58},
        {2025, 3, 30, 2, 0, 0},    {2025, 10, 26, 2, 59, 58}, {2107, 12, 31, 23, 59, 58},
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < std::size(stamps); ++i) {
        const Stamp &s = stamps[i];
        Entry e = storedEntry(zip_writer::numberedName("s", int(i)), "stamped");
        e.dosDate = zip_writer::dosDate(s.year, s.month, s.day);
        e.dosTime = zip_writer::dosTime(s.hour, s.minute, s.second);
        entries.push_back(e);
    }
    write(entries);

    const char *saved = std::getenv("TZ");
    const std::string previous = saved != nullptr ? saved : "";
    test_support::setEnv("TZ", "Europe/Berlin");
    ::tzset();
    std::vector<int64_t> expected;
    for (const Stamp &s : stamps)
        expected.push_back(
            file_facts::localToEpoch(s.year, s.month, s.day, s.hour, s.minute, s.second));
    UNZIPCMDSTRUCT cmd = command();
    cmd.overWriteFlag = 1;
    const int32_t result = punzip(&cmd);
    test_support::setEnv("TZ", saved != nullptr ? previous.c_str() : nullptr);
    ::tzset();

    ASSERT_EQ(result, UZ_OK);
    EXPECT_NE(expected[2], expected[4]) << "the repeated hour takes its moment from the stamp before";
    for (size_t i = 0; i < std::size(stamps); ++i) {
        file_facts::Times times;
        ASSERT_TRUE(file_facts::fileTimes(outFile(zip_writer::numberedName("s", int(i))), times));
        EXPECT_EQ(times.modified, expected[i]) << "stamp " << i;
    }
}

// The zone is read by every call: a zone set between two calls (the system not told) gives
// the second call's stamps, its first one and those after it, the new zone's moments.
TEST_F(ExtractTest, EachCallReadsTheTimeZoneAfresh) {
    if (!test_support::fileExists("/usr/share/zoneinfo/Europe/Berlin"))
        GTEST_SKIP() << "no time zone data";
    std::vector<Entry> entries;
    for (int month : {1, 7, 10}) {
        Entry e = storedEntry(zip_writer::numberedName("m", month), "stamped");
        e.dosDate = zip_writer::dosDate(2024, month, 15);
        e.dosTime = zip_writer::dosTime(10, 30, 20);
        entries.push_back(e);
    }
    write(entries);
    const char *saved = std::getenv("TZ");
    const std::string previous = saved != nullptr ? saved : "";
    test_support::setEnv("TZ", "UTC");
    ::tzset();
    UNZIPCMDSTRUCT first = command();
    first.overWriteFlag = 1;
    const int32_t firstResult = punzip(&first);
    file_facts::Times inUtc;
    const bool stamped = file_facts::fileTimes(outFile("m7"), inUtc);
    test_support::setEnv("TZ", "Europe/Berlin");
    UNZIPCMDSTRUCT second = command();
    second.overWriteFlag = 1;
    const int32_t secondResult = punzip(&second);
    test_support::setEnv("TZ", saved != nullptr ? previous.c_str() : nullptr);
    ::tzset();

    ASSERT_EQ(firstResult, UZ_OK);
    ASSERT_EQ(secondResult, UZ_OK);
    ASSERT_TRUE(stamped);
    EXPECT_EQ(inUtc.modified, 1721039420) << "10:30:20 UTC";
    // 10:30:20 in Berlin: 09:30:20 UTC in winter, 08:30:20 in summer.
    const struct {
        const char *name;
        int64_t utc;
    } berlin[] = {{"m1", 1705311020}, {"m7", 1721032220}, {"m10", 1728981020}};
    for (const auto &b : berlin) {
        file_facts::Times times;
        ASSERT_TRUE(file_facts::fileTimes(outFile(b.name), times));
        EXPECT_EQ(times.modified, b.utc) << b.name;
    }
}
#endif

}  // namespace
}  // namespace extract_test
