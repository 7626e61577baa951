// The central directory read in pieces of 64 KiB: a header cut by a piece's end at any byte
// (inside its 46 fixed bytes or in its name, extra field or comment) is read whole, a header
// longer than a piece is read whole, and a header that runs past the directory's end in a
// later piece is refused as in the first. Also what the entries keep: the entry vector sized
// from the end record's count only as far as the directory's size allows, and the stored
// name bytes kept apart only when they differ from the name.
#include "zip_reader_fixture.h"

#include <string>
#include <vector>

namespace reader_test {
namespace {

using archive::ReadResult;
using archive::ZipReader;
using zip_writer::Archive;
using zip_writer::Entry;

constexpr size_t kPiece = 64 * 1024;
constexpr size_t kFixed = 46;  // a central header's fixed bytes

// An unknown extra field of `size` bytes in all (id 0xCAFE, the reader passes it over).
Bytes padding(size_t size) {
    Bytes extra(size, 'x');
    const size_t data = size - 4;
    extra[0] = 0xFE;
    extra[1] = 0xCA;
    extra[2] = uint8_t(data);
    extra[3] = uint8_t(data >> 8);
    return extra;
}

// What an entry should read back as.
struct Expected {
    std::string name;
    std::string comment;
    std::string content;
};

class DirectoryPieces : public ReaderTest {
protected:
    Archive archive;
    std::vector<Expected> expected;

    // An entry whose central header is `headerSize` bytes long (at least 46 + 20).
    void add(size_t headerSize, const std::string &comment = "") {
        const std::string name = zip_writer::numberedName("dir/entry", int(expected.size()));
        Entry e = zip_writer::storedEntry(name, "content of " + name);
        e.comment = bytes(comment);
        const size_t used = kFixed + name.size() + comment.size();
        ASSERT_GE(headerSize, used + 4) << "no room for the padding field";
        ASSERT_LE(headerSize - used, 65535u) << "more extra field than a header holds";
        e.extra = padding(headerSize - used);
        archive.entries.push_back(e);
        expected.push_back({name, comment, "content of " + name});
    }

    void expectAllRead() {
        ZipReader reader;
        ASSERT_EQ(openBuilt(reader, archive), ReadResult::kOk) << reader.error();
        ASSERT_EQ(reader.entryCount(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(reader.entry(i).name, expected[i].name);
            EXPECT_EQ(reader.entry(i).comment(), expected[i].comment);
            EXPECT_EQ(text(memberContent(reader, i)), expected[i].content);
            EXPECT_EQ(reader.find(expected[i].name), int64_t(i));
        }
    }
};

// The first piece ends `cut` bytes into the second header: the first header fills the piece
// up to there. Cuts inside the fixed bytes (the lengths at 28 to 33 among them), at their end,
// in the name, the extra field and the comment, and none at all.
struct Cut {
    const char *what;
    size_t cut;
};

void PrintTo(const Cut &c, std::ostream *os) { *os << c.what; }

class PieceEnds : public DirectoryPieces, public ::testing::WithParamInterface<Cut> {};

TEST_P(PieceEnds, AHeaderCutByThePiecesEndIsReadWhole) {
    add(kPiece - GetParam().cut);
    add(kFixed + 16 + 300 + 40, std::string(40, 'c'));  // name 16, extra 300, comment 40
    for (int i = 0; i < 40; ++i) add(kFixed + 20 + size_t(i) * 37);
    expectAllRead();
}

INSTANTIATE_TEST_SUITE_P(
    Directory, PieceEnds,
    ::testing::Values(Cut{"AtTheHeadersStart", 0}, Cut{"AfterItsSignature", 4},
                      Cut{"InsideTheNameLength", 29}, Cut{"BeforeTheCommentLength", 32},
                      Cut{"AtTheLastFixedByte", kFixed - 1}, Cut{"AfterTheFixedBytes", kFixed},
                      Cut{"InTheName", kFixed + 7}, Cut{"InTheExtraField", kFixed + 16 + 150},
                      Cut{"InTheComment", kFixed + 16 + 300 + 20},
                      Cut{"AtTheHeadersLastByte", kFixed + 16 + 300 + 39}),
    [](const ::testing::TestParamInfo<Cut> &p) { return std::string(p.param.what); });

// Headers of every size from the smallest on, over several pieces, and headers longer than a
// piece (name, extra field and comment near their limits) among them.
TEST_F(DirectoryPieces, HeadersLongerThanAPieceAndManyPiecesAreReadWhole) {
    for (int i = 0; i < 600; ++i) add(kFixed + 20 + size_t(i * 131) % 900);
    add(kFixed + 20 + 60000 + 30000, std::string(30000, 'k'));
    for (int i = 0; i < 300; ++i) add(kFixed + 20 + size_t(i * 57) % 400);
    add(kFixed + std::string("dir/entry901").size() + 65535 + 65535, std::string(65535, 'm'));
    add(kFixed + 20);
    expectAllRead();
}

// A header whose name length runs past the directory's end, in a later piece than the first.
TEST_F(DirectoryPieces, AHeaderRunningPastTheDirectoryInALaterPieceIsRefused) {
    for (int i = 0; i < 400; ++i) add(kFixed + 20 + size_t(i * 131) % 900);
    archive.entries[390].nameLengthField = 60000;
    ZipReader reader;
    EXPECT_EQ(openBuilt(reader, archive), ReadResult::kBadArchive);
    EXPECT_EQ(reader.error(), quoted(archivePath()) +
                                  ": the central header of entry 391 runs past the end of the "
                                  "directory");
    EXPECT_EQ(reader.entryCount(), 0u);
}

// An end record that counts 65535 entries for a directory of three headers: the entries are
// not sized from that count (under lenience the archive opens with its three).
TEST_F(DirectoryPieces, AnEndRecordsCountIsBoundedByTheDirectorysSize) {
    for (int i = 0; i < 3; ++i) add(kFixed + 20);
    archive.end.totalEntries = 65535;
    archive.end.entriesOnDisk = 65535;
    ZipReader reader;
    reader.setLenientCount(true);
    ASSERT_EQ(openBuilt(reader, archive), ReadResult::kOk) << reader.error();
    EXPECT_EQ(reader.entryCount(), 3u);
    EXPECT_LE(reader.entries().capacity(), reader.directorySize() / kFixed);
    EXPECT_NE(reader.warning().find("holds 3 entries but the end record counts 65535"),
              std::string::npos)
        << reader.warning();
}

// Names stored as they are read share the name's storage; a name stored in other bytes (code
// page 437 here) keeps those bytes, and a comment its text, apart.
TEST_F(DirectoryPieces, StoredNameBytesAreKeptApartOnlyWhenTheyDiffer) {
    Entry plain = zip_writer::storedEntry("plain/name-longer-than-sixteen.txt", "a");
    Entry oem = zip_writer::storedEntry("x", "b");
    oem.name = bytes("\x81" "ber.txt");
    Entry commented = zip_writer::storedEntry("commented.txt", "c");
    commented.comment = bytes("a comment");
    archive.entries = {plain, oem, commented};
    ZipReader reader;
    ASSERT_EQ(openBuilt(reader, archive), ReadResult::kOk) << reader.error();
    ASSERT_EQ(reader.entryCount(), 3u);
    EXPECT_EQ(&reader.entry(0).rawName(), &reader.entry(0).name);
    EXPECT_EQ(reader.entry(0).text, nullptr);
    EXPECT_EQ(reader.entry(0).comment(), "");
    EXPECT_EQ(reader.entry(1).name, "über.txt");
    EXPECT_EQ(reader.entry(1).rawName(), "\x81" "ber.txt");
    EXPECT_EQ(reader.entry(2).rawName(), "commented.txt");
    EXPECT_EQ(reader.entry(2).comment(), "a comment");
}

}  // namespace
}  // namespace reader_test
