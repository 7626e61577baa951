// Members whose bytes meet another member's or the central directory, through punzip(): the
// overlapping-member construction, where many central headers claim one member's compressed
// data (or each claims the next one's local header and data) so that a small archive
// expands to many times its size. Extraction and test refuse each such member with 39 and a
// report that names it and the member it overlaps, before any of its data is decoded; the
// other members extract as before, and members laid end to end are never taken for
// overlapping ones.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "archive/records.h"
#include "extract_fixture.h"

namespace extract_test {
namespace {

using Archive = zip_writer::Archive;
using zip_writer::deflatedEntry;
using zip_writer::directoryEntry;
using zip_writer::storedEntry;

std::string nameOf(const Entry &e) { return std::string(e.name.begin(), e.name.end()); }

// The entry with the same data as `e` under `name`, with no local header of its own: its
// central header points at `offset`.
Entry sharing(const Entry &e, const std::string &name, uint32_t offset) {
    Entry copy = e;
    copy.name.assign(name.begin(), name.end());
    copy.writeLocal = false;
    copy.localHeaderOffset = offset;
    return copy;
}

// "sound.txt" first, then members that overlap one another, then "after.txt" adjacent to
// the last local data.
struct OverlapCase {
    const char *name;
    std::function<Archive()> build;
    std::vector<std::string> refused;  // each refused by index, naming the other
    const char *reason;                // what every refusal's report says
};

Archive fullOverlap() {
    // Fifield's simplest form: three central headers share one deflated member's bytes.
    Archive a;
    a.entries = {storedEntry("sound.txt", "sound before"),
                 deflatedEntry("k0", std::string(200000, 'z')),
                 storedEntry("after.txt", "sound after")};
    const uint32_t shared = zip_writer::layout(a).localOffsets[1];
    a.entries.push_back(sharing(a.entries[1], "k1", shared));
    a.entries.push_back(sharing(a.entries[1], "k2", shared));
    return a;
}

Archive nestedOverlap() {
    // Each member's stored data begins with the next member's local header: the outer one's
    // data holds the inner one whole.
    Archive inner;
    inner.entries = {deflatedEntry("inner.bin", std::string(100000, 'k'))};
    const zip_writer::Layout innerLayout = zip_writer::layout(inner);
    const std::string innerBytes(innerLayout.bytes.begin(),
                                 innerLayout.bytes.begin() + innerLayout.centralOffset);
    Archive a;
    a.entries = {storedEntry("sound.txt", "sound before"), storedEntry("outer.bin", innerBytes),
                 storedEntry("after.txt", "sound after")};
    const uint32_t outerAt = zip_writer::layout(a).localOffsets[1];
    a.entries.push_back(sharing(inner.entries[0], "inner.bin",
                                outerAt + uint32_t(archive::kLocalHeaderSize) + 9));
    return a;
}

Archive sizeIntoNextHeader() {
    // The first member's compressed size (both headers) runs 10 bytes into the next member's
    // local header.
    Archive a;
    a.entries = {storedEntry("sound.txt", "sound before"), storedEntry("long.txt", "long data"),
                 storedEntry("next.txt", "next data"), storedEntry("after.txt", "sound after")};
    a.entries[1].compressedSize = 9 + 10;
    a.entries[1].localCompressedSize = 9 + 10;
    return a;
}

Archive sizeIntoDirectory() {
    // The last member's compressed size runs into the central directory.
    Archive a;
    a.entries = {storedEntry("sound.txt", "sound before"),
                 storedEntry("after.txt", "sound after"), storedEntry("last.txt", "last data")};
    a.entries[2].compressedSize = 9 + 40;
    a.entries[2].localCompressedSize = 9 + 40;
    return a;
}

const std::vector<OverlapCase> &overlapCases() {
    static const std::vector<OverlapCase> cases = {
        {"central headers sharing one member", fullOverlap, {"k0", "k1", "k2"},
         "Member data overlaps another member's"},
        {"a member inside another's data", nestedOverlap, {"outer.bin", "inner.bin"},
         "Member data overlaps another member's"},
        {"a size that reaches the next local header", sizeIntoNextHeader,
         {"long.txt", "next.txt"}, "Member data overlaps another member's"},
        {"a size that reaches the central directory", sizeIntoDirectory, {"last.txt"},
         "Member data overlaps the central directory"},
    };
    return cases;
}

struct OverlappingMembers : ExtractTest {
    Archive archive;
    std::vector<std::string> names;  // in directory order

    void writeCase(const OverlapCase &c) {
        archive = c.build();
        names.clear();
        for (const Entry &e : archive.entries) names.push_back(nameOf(e));
        write(archive);
    }
    int32_t indexOf(const std::string &name) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return int32_t(i);
        return -1;
    }
    UNZIPCMDSTRUCT byIndex(const std::string &name, int32_t testFlag) {
        UNZIPCMDSTRUCT cmd = command(nullptr);
        cmd.index = indexOf(name);
        cmd.testFlag = testFlag;
        cmd.overWriteFlag = 1;
        return cmd;
    }
};

TEST_F(OverlappingMembers, EachOverlappingMemberIsRefusedByNameAndTheOthersExtract) {
    for (const OverlapCase &c : overlapCases()) {
        SCOPED_TRACE(c.name);
        writeCase(c);
        for (int32_t testFlag : {0, 1}) {
            SCOPED_TRACE(testFlag ? "testing" : "extracting");
            for (const std::string &name : c.refused) {
                SCOPED_TRACE(name);
                answers = Answers{};
                UNZIPCMDSTRUCT cmd = byIndex(name, testFlag);
                EXPECT_EQ(punzip(&cmd), UZ_BAD_CRC);
                EXPECT_FALSE(exists(name));
                const std::vector<std::string> lines = answers.reports();
                ASSERT_FALSE(lines.empty());
                EXPECT_NE(lines.front().find(c.reason), std::string::npos) << lines.front();
                EXPECT_NE(lines.front().find("'" + name + "'"), std::string::npos)
                    << lines.front();
                if (std::string(c.reason).find("another member") != std::string::npos) {
                    // The member it overlaps is named too, and is one of the refused ones.
                    bool namesAnother = false;
                    for (const std::string &other : c.refused)
                        if (other != name &&
                            lines.front().find("overlaps '" + other + "'") != std::string::npos)
                            namesAnother = true;
                    EXPECT_TRUE(namesAnother) << lines.front();
                }
            }
            for (const std::string &name : {std::string("sound.txt"), std::string("after.txt")}) {
                UNZIPCMDSTRUCT cmd = byIndex(name, testFlag);
                EXPECT_EQ(punzip(&cmd), UZ_OK) << name;
            }
        }
        EXPECT_EQ(read("sound.txt"), "sound before");
        EXPECT_EQ(read("after.txt"), "sound after");
    }
}

TEST_F(OverlappingMembers, ItemListStopsAtTheFirstOverlappingMemberAsAtBadData) {
    // The selection loop treats the refusal as it treats a bad CRC: the members before it
    // are extracted, the loop stops with 39 and nothing of the refused member is written.
    writeCase(overlapCases()[0]);
    UNZIPCMDSTRUCT cmd = command("*.* *");
    EXPECT_EQ(punzip(&cmd), UZ_BAD_CRC);
    EXPECT_EQ(read("sound.txt"), "sound before");
    EXPECT_FALSE(exists("k0"));
    const std::vector<std::string> lines = answers.reports();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("Member data overlaps another member's: 'k0'"),
              std::string::npos)
        << lines.front();
}

TEST_F(OverlappingMembers, ListingStillShowsEveryMember) {
    // Only the reading of a member's data is refused: the walk lists them all, each with
    // the sizes its header records.
    writeCase(overlapCases()[0]);
    UNZIPCMDSTRUCT cmd = test_support::makeCommand(UZF_COUNT_ITEMS, zip.c_str());
    ASSERT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_EQ(cmd.returnCount, 5);
    uint32_t sharedSize = 0;
    for (int32_t i = 0; i < 5; ++i) {
        ZINFOSTRUCT info{};
        UNZIPCMDSTRUCT item = test_support::makeCommand(UZF_ITEM_INFO, zip.c_str());
        item.index = i;
        item.zInfo = &info;
        ASSERT_EQ(punzip(&item), UZ_OK) << i;
        EXPECT_EQ(std::string(info.szFileName), names[size_t(i)]);
        // Copied out of the packed record before they are compared.
        const uint32_t compressed = info.dwCompressedSize;
        const uint32_t uncompressed = info.dwUncompressedSize;
        if (names[size_t(i)] == "k0") sharedSize = compressed;
        if (names[size_t(i)] == "k1" || names[size_t(i)] == "k2") {
            EXPECT_EQ(compressed, sharedSize);
            EXPECT_EQ(uncompressed, 200000u);
        }
    }
    EXPECT_NE(sharedSize, 0u);
}

TEST_F(OverlappingMembers, MembersLaidEndToEndAreNotOverlapping) {
    // Adjacent members of every kind: stored, deflated, empty, a directory, one followed by
    // a data descriptor, one whose local extra field is longer than its central one and one
    // whose central extra field is longer than its local one.
    const std::string describedText = pattern(3000, 2);
    Entry described = storedEntry("described.txt", describedText);
    described.flags = archive::kFlagDataDescriptor;
    described.localCrc = 0;
    described.localCompressedSize = 0;
    described.localUncompressedSize = 0;
    described.afterData = {0x50, 0x4B, 0x07, 0x08};
    for (uint32_t v : {zip_writer::crc32Of(described.content), uint32_t(describedText.size()),
                       uint32_t(describedText.size())})
        for (int shift = 0; shift < 32; shift += 8) described.afterData.push_back(uint8_t(v >> shift));
    Entry longLocalExtra = storedEntry("local-extra.txt", "local extra");
    longLocalExtra.localExtra = zip_writer::Bytes(64, 0);
    longLocalExtra.localExtra->at(0) = 0xCA;  // a field of id 0xFECA, 60 bytes
    longLocalExtra.localExtra->at(1) = 0xFE;
    longLocalExtra.localExtra->at(2) = 60;
    Entry longCentralExtra = storedEntry("central-extra.txt", "central extra");
    longCentralExtra.extra = zip_writer::Bytes(200, 0);
    longCentralExtra.extra[0] = 0xCA;
    longCentralExtra.extra[1] = 0xFE;
    longCentralExtra.extra[2] = 196;
    const std::vector<Entry> entries = {
        storedEntry("a.txt", "first"), deflatedEntry("b.txt", pattern(5000)),
        storedEntry("empty.txt", ""), directoryEntry("dir/"), storedEntry("dir/c.txt", "c"),
        described, longLocalExtra, longCentralExtra, storedEntry("z.txt", "last")};
    write(entries);
    for (int32_t testFlag : {1, 0}) {
        SCOPED_TRACE(testFlag ? "testing" : "extracting");
        answers = Answers{};
        UNZIPCMDSTRUCT cmd = command("*.* *");
        cmd.testFlag = testFlag;
        EXPECT_EQ(punzip(&cmd), UZ_OK);
        EXPECT_TRUE(answers.reports().empty()) << answers.reports().front();
    }
    for (const Entry &e : entries) {
        const std::string name = nameOf(e);
        if (name.back() == '/') continue;
        EXPECT_EQ(read(name), text(e.content)) << name;
    }
}

}  // namespace
}  // namespace extract_test
