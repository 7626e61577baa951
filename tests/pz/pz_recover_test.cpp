// Archives whose directory is missing, opened through the modern interface: a download cut
// short at several points, an archive whose end record is gone, stored members that hold
// whole archives of their own (whose headers must never become members), damage that a
// directory which is there shows (never recovered), the flag that turns recovery off, and the
// record interface, which keeps refusing such files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pz.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using test_support::ScratchDir;
using zip_writer::Bytes;

struct Opened {
    int result = -1;
    std::string error;
    std::vector<std::string> names;
    int tested = -1;  // pz_extract in test mode over every entry
    pz_extract_summary summary{};
};

Opened openBytes(const Bytes &bytes, uint32_t flags = 0) {
    Opened out;
    pz_open_options options{};
    options.struct_size = sizeof options;
    options.flags = flags;
    pz_archive *archive = nullptr;
    out.result = pz_open_memory(bytes.data(), bytes.size(), "cut.zip", &options, &archive);
    out.error = pz_last_error(archive);
    if (out.result == PZ_OK) {
        for (uint64_t i = 0; i < pz_entry_count(archive); ++i) {
            pz_entry e{};
            e.struct_size = sizeof e;
            EXPECT_EQ(pz_entry_at(archive, i, &e), PZ_OK);
            out.names.push_back(e.name);
            // The stored fields of an entry found by the scan: its local header's name, and
            // no central extra field.
            pz_entry_stored stored{};
            stored.struct_size = sizeof stored;
            EXPECT_EQ(pz_entry_stored_at(archive, i, &stored), PZ_OK);
            EXPECT_EQ(std::string(stored.raw_name, stored.raw_name_length), e.name);
        }
        pz_extract_options x{};
        x.struct_size = sizeof x;
        x.flags = PZ_EXTRACT_TEST | PZ_EXTRACT_KEEP_GOING;
        out.summary.struct_size = sizeof out.summary;
        out.tested = pz_extract(archive, &x, &out.summary);
    }
    pz_close(archive);
    return out;
}

std::string noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (char &c : out) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24);
    }
    return out;
}

zip_writer::Archive fourMembers() {
    zip_writer::Archive archive;
    archive.entries = {zip_writer::storedEntry("a.txt", "first"),
                       zip_writer::deflatedEntry("dir/b.bin", noise(5000, 1)),
                       zip_writer::storedEntry("c.bin", noise(3000, 2)),
                       zip_writer::deflatedEntry("d.txt", std::string(10000, 'd'))};
    return archive;
}

TEST(PzRecover, ACutArchiveGivesTheMembersFoundWhole) {
    const zip_writer::Layout layout = zip_writer::layout(fourMembers());
    struct Cut {
        const char *where;
        size_t length;
        std::vector<std::string> members;
        const char *lost;  // the note on the member cut short, or ""
    };
    const Cut cuts[] = {
        {"inside the third member's data", layout.localOffsets[2] + 100, {"a.txt", "dir/b.bin"},
         "; not recovered: the archive ends inside 'c.bin'"},
        {"right after the last member", layout.centralOffset,
         {"a.txt", "dir/b.bin", "c.bin", "d.txt"}, ""},
        {"inside the central directory", layout.centralOffset + 50,
         {"a.txt", "dir/b.bin", "c.bin", "d.txt"}, ""},
        {"inside the end record", layout.endOffset + 10, {"a.txt", "dir/b.bin", "c.bin", "d.txt"}, ""},
    };
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.where);
        const Bytes bytes(layout.bytes.begin(), layout.bytes.begin() + cut.length);
        const Opened opened = openBytes(bytes);
        ASSERT_EQ(opened.result, PZ_OK) << opened.error;
        EXPECT_EQ(opened.names, cut.members);
        std::string named;
        for (const std::string &name : cut.members) named += (named.empty() ? "'" : ", '") + name + "'";
        const std::string expected =
            "'cut.zip': the central directory was not found (no end-of-central-directory record); " +
            std::to_string(cut.members.size()) + " members recovered from the local headers: " +
            named + cut.lost;
        // The open's warning stays until the next call; the extraction clears it.
        EXPECT_EQ(opened.tested, PZ_OK);
        EXPECT_EQ(opened.summary.extracted, cut.members.size());
        const Opened again = [&] {
            Opened o;
            pz_archive *archive = nullptr;
            o.result = pz_open_memory(bytes.data(), bytes.size(), "cut.zip", nullptr, &archive);
            o.error = pz_last_error(archive);
            pz_close(archive);
            return o;
        }();
        EXPECT_EQ(again.error, expected);

        const Opened strict = openBytes(bytes, PZ_OPEN_NO_RECOVER);
        EXPECT_EQ(strict.result, PZ_E_BAD_ARCHIVE);
        EXPECT_EQ(strict.error, "'cut.zip': not a ZIP archive (no end-of-central-directory record)");
    }
}

// Stored members that hold archives (each with its own local headers and directory), cut
// short: only the outer members are found, and each reads back whole.
TEST(PzRecover, ArchivesInsideStoredMembersAreNotMembers) {
    zip_writer::Archive inner;
    inner.entries = {zip_writer::storedEntry("inner1.txt", "one"),
                     zip_writer::storedEntry("inner2.txt", "two")};
    const Bytes innerBytes = zip_writer::build(inner);
    zip_writer::Archive outer;
    zip_writer::Entry holder = zip_writer::storedEntry("inner.zip", "");
    holder.content = innerBytes;
    outer.entries = {holder, zip_writer::storedEntry("after.txt", "after")};
    // A member with a descriptor, stored, whose sizes the header leaves out: its end is found
    // by the descriptor that its CRC and size confirm.
    zip_writer::Entry described = zip_writer::storedEntry("described.zip", "");
    described.content = innerBytes;
    described.flags = 8;
    described.localCrc = 0;
    described.localCompressedSize = 0;
    described.localUncompressedSize = 0;
    zip_writer::put32(described.afterData, 0x08074B50);
    zip_writer::put32(described.afterData, zip_writer::crc32Of(innerBytes));
    zip_writer::put32(described.afterData, uint32_t(innerBytes.size()));
    zip_writer::put32(described.afterData, uint32_t(innerBytes.size()));
    outer.entries.push_back(described);
    // Last, more than the end record's search reaches back over: a cut archive whose tail
    // holds an archive's end record opens as that archive, as any archive with bytes in
    // front of it does.
    outer.entries.push_back(zip_writer::storedEntry("tail.bin", noise(70000, 3)));
    const zip_writer::Layout layout = zip_writer::layout(outer);
    const Bytes cut(layout.bytes.begin(), layout.bytes.begin() + layout.centralOffset + 10);
    const Opened opened = openBytes(cut);
    ASSERT_EQ(opened.result, PZ_OK) << opened.error;
    EXPECT_EQ(opened.names,
              (std::vector<std::string>{"inner.zip", "after.txt", "described.zip", "tail.bin"}));
    EXPECT_EQ(opened.tested, PZ_OK);
    EXPECT_EQ(opened.summary.extracted, 4u);
}

TEST(PzRecover, DamageThatTheDirectoryShowsIsNotRecovered) {
    // Entries whose data overlap: the directory is there, and wrong; it is refused as before.
    zip_writer::Archive overlapping = fourMembers();
    overlapping.entries[1].localHeaderOffset = 0;
    const Opened opened = openBytes(zip_writer::build(overlapping));
    EXPECT_EQ(opened.result, PZ_E_BAD_ARCHIVE);
    EXPECT_NE(opened.error.find("overlapping entries"), std::string::npos) << opened.error;

    // No local header at all: nothing to recover, the open's own reason stands.
    const Bytes noise = zip_writer::bytesOf(std::string(4000, 'x'));
    const Opened nothing = openBytes(noise);
    EXPECT_EQ(nothing.result, PZ_E_BAD_ARCHIVE);
    EXPECT_EQ(nothing.error, "'cut.zip': not a ZIP archive (no end-of-central-directory record)");
}

TEST(PzRecover, ThePathOpenRecoversAndTheRecordInterfaceStillRefuses) {
    ScratchDir dir;
    const zip_writer::Layout layout = zip_writer::layout(fourMembers());
    const std::string path = dir.file("cut.zip");
    zip_writer::writeBytes(path, Bytes(layout.bytes.begin(), layout.bytes.begin() + layout.centralOffset));
    pz_archive *archive = nullptr;
    ASSERT_EQ(pz_open_path(path.c_str(), nullptr, &archive), PZ_OK) << pz_last_error(archive);
    EXPECT_EQ(pz_entry_count(archive), 4u);
    EXPECT_NE(std::string(pz_last_error(archive)).find("the central directory was not found"),
              std::string::npos);
    const std::string out = dir.file("b.bin");
    EXPECT_EQ(pz_extract_entry_to(archive, 1, out.c_str(), nullptr), PZ_OK) << pz_last_error(archive);
    EXPECT_EQ(test_support::slurp(out), noise(5000, 1));
    pz_close(archive);

    UNZIPCMDSTRUCT cmd = test_support::makeCommand(UZF_COUNT_ITEMS, path.c_str());
    cmd.quietFlag = 1;
    EXPECT_NE(punzip(&cmd), 0);
}

}  // namespace
