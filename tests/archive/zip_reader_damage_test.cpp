// The reader on files that are not plain archives: where the end record is searched and which
// one is taken, damaged directories, entries that overlap one another or the directory (the
// overlapping-member zip bomb), counts that disagree, split sets, truncated files, paths that
// cannot be opened, local headers that are missing or changed after opening. Each refusal has
// its result and a text that names the archive and the reason.
#include "zip_reader_fixture.h"

#include <fstream>

#include "archive/cp437.h"

namespace reader_test {
namespace {

using archive::DataRange;
using archive::ReadResult;
using archive::ZipReader;
using zip_writer::Archive;
using zip_writer::Entry;
using zip_writer::Layout;

// The sound archive that most cases start from and then damage in one place. Tests address its
// members by index: 0 and 2 are stored with five bytes each, 1 is deflated from 3000 bytes.
Archive threeMembers() {
    Archive a;
    a.entries.push_back(zip_writer::storedEntry("a.txt", "alpha"));
    a.entries.push_back(zip_writer::deflatedEntry("b.txt", std::string(3000, 'b')));
    a.entries.push_back(zip_writer::storedEntry("c.txt", "gamma"));
    return a;
}

// Names in the order of the central directory, so a comparison checks the order as well as the
// set.
std::vector<std::string> namesOf(const ZipReader &reader) {
    std::vector<std::string> names;
    for (const auto &e : reader.entries()) names.push_back(e.name);
    return names;
}

class Damage : public ReaderTest {
protected:
    ZipReader reader;
    std::string quotedPath() const { return quoted(archivePath()); }
    // Closes the reader before writing, since Windows refuses to write a file that the reader
    // still holds open. Every call uses the same path, which is why quotedPath can be used in the
    // expected texts.
    ReadResult openBytes(const Bytes &data) {
        reader.close();
        zip_writer::writeBytes(archivePath(), data);
        return reader.openPath(archivePath());
    }
};

// ---- the end record ----------------------------------------------------------------------

struct EndCase {
    // Becomes part of the test's name through endCaseName, so it has to be unique and hold only
    // letters, digits and underscores.
    const char *what;
    Bytes data;
    std::vector<std::string> names;  // expected; none: refused as not an archive
    // A case is refused only if this is empty too: no names but a comment stands for an empty
    // archive that has to open.
    std::string comment;
};

// Without this, GoogleTest would describe a failing case by dumping its data, which can be over
// 65000 bytes.
void PrintTo(const EndCase &c, std::ostream *os) { *os << c.what; }

// Each block makes one file. The end record is 22 bytes plus a comment, and its place is not
// stored anywhere, so it must be searched from the end of the file; the cases vary what lies
// around it.
std::vector<EndCase> endCases() {
    std::vector<EndCase> cases;
    const std::vector<std::string> abc = {"a.txt", "b.txt", "c.txt"};
    cases.push_back({"NoComment", zip_writer::build(threeMembers()), abc, ""});
    {
        Archive a = threeMembers();
        // The longest comment a 16-bit length can state. The record then starts 22 + 65535 = 65557
        // bytes before the end, the farthest the search has to reach for an archive with nothing
        // appended.
        a.comment = Bytes(65535, 'c');
        cases.push_back({"CommentOf65535Bytes", zip_writer::build(a), abc, std::string(65535, 'c')});
    }
    {
        // The same limit with no members: the record is at offset 0, so the search also has to
        // include the very first byte.
        Archive a;
        a.comment = Bytes(65535, 'e');
        cases.push_back({"EmptyArchiveWithACommentOf65535Bytes", zip_writer::build(a), {}, ""});
        cases.back().comment = std::string(65535, 'e');
    }
    {
        Archive a = threeMembers();
        // One byte below the limit, to catch a search that is right only at its edge.
        a.comment = Bytes(65534, 'c');
        cases.push_back({"CommentOf65534Bytes", zip_writer::build(a), abc, std::string(65534, 'c')});
    }
    {
        Archive a = threeMembers();
        // The record states no comment, yet bytes follow it. It does not end at the end of the
        // file and has to be taken all the same, with an empty comment.
        a.trailing = bytes("bytes someone appended after the archive");
        cases.push_back({"BytesAfterTheArchive", zip_writer::build(a), abc, ""});
    }
    {
        // A stored member that is itself an end record, as a zip inside a zip is.
        Archive inner;
        Archive a;
        a.entries.push_back(zip_writer::storedEntry("a.txt", "alpha"));
        Entry nested = zip_writer::storedEntry("empty.zip", "");
        // An empty archive is nothing but a 22-byte end record, so the member's data holds a
        // complete and valid one. The outer record lies later in the file and has to win, which
        // the two expected names show.
        nested.content = zip_writer::build(inner);
        a.entries.push_back(nested);
        cases.push_back({"AnEndRecordInsideMemberData", zip_writer::build(a), {"a.txt", "empty.zip"}, ""});
    }
    {
        // The comment holds a signature whose own comment length runs past the end.
        Archive a = threeMembers();
        // Read as a record, the text has "or" where the comment length belongs, which is 0x726F or
        // 29295, while a single byte follows. The real record before it fits the file exactly and
        // is the one to take.
        a.comment = bytes("see PK\x05\x06 here, not a record");
        cases.push_back({"ASignatureInTheComment", zip_writer::build(a), abc,
                         "see PK\x05\x06 here, not a record"});
    }
    {
        // Bytes after the archive that hold a signature whose directory could not lie before
        // it: the real record, which reaches less far, is the one.
        Archive a = threeMembers();
        // This record ends exactly at the end of the file, so by position alone it would be
        // preferred. It states a directory of 2147483647 bytes at an offset just as large, far
        // more than the bytes before it.
        a.trailing = zip_writer::endRecordBytes(0, 0, 1, 1, 0x7FFFFFFF, 0x7FFFFFFF, {});
        cases.push_back({"AnImplausibleRecordAfterTheArchive", zip_writer::build(a), abc, ""});
    }
    cases.push_back({"EmptyFile", {}, {}, ""});
    // The smallest archive is 22 bytes; one byte is taken off, leaving less than any end record
    // needs.
    cases.push_back({"TwentyOneBytes", zip_writer::build(Archive{}), {}, ""});
    cases.back().data.pop_back();
    // Longer than the 65557 bytes in which a record could start, so the search has to give up
    // without finding one.
    cases.push_back({"NotAnArchive", Bytes(100000, 'x'), {}, ""});
    {
        Archive a = threeMembers();
        // Members and directory are sound, but without an end record nothing says where the
        // directory is, and the file is refused.
        a.writeEnd = false;
        cases.push_back({"NoEndRecord", zip_writer::build(a), {}, ""});
    }
    return cases;
}

class EndRecordSearch : public Damage, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndRecordSearch, TakesTheRecordThatEndsTheFile) {
    const EndCase &c = GetParam();
    // Both have to be empty, since the empty archive with a comment has no names either and is
    // expected to open.
    const bool refused = c.names.empty() && c.comment.empty();
    const ReadResult r = openBytes(c.data);
    if (refused) {
        EXPECT_EQ(r, ReadResult::kBadArchive);
        EXPECT_EQ(reader.error(),
                  quotedPath() + ": not a ZIP archive (no end-of-central-directory record)");
        // A refused file leaves no entries behind in the reader.
        EXPECT_EQ(reader.entryCount(), 0u);
        return;
    }
    ASSERT_EQ(r, ReadResult::kOk) << reader.error();
    EXPECT_EQ(namesOf(reader), c.names);
    EXPECT_EQ(reader.comment(), c.comment);
    // Reads every member, because a wrongly chosen record could still give plausible names. The
    // length of the unpacked content is held against the size in the directory.
    for (size_t i = 0; i < reader.entryCount(); ++i)
        EXPECT_EQ(memberContent(reader, i).size(), reader.entry(i).uncompressedSize);
}

std::string endCaseName(const ::testing::TestParamInfo<EndCase> &info) { return info.param.what; }

INSTANTIATE_TEST_SUITE_P(Files, EndRecordSearch, ::testing::ValuesIn(endCases()), endCaseName);

// ---- refusals ----------------------------------------------------------------------------

struct RefusalCase {
    const char *what;
    // Kept as a description rather than bytes; the test has it built and opened through openBuilt.
    Archive archive;
    ReadResult result;
    std::string reason;  // after "'path': ", or the whole text when it starts with a quote
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.what; }

std::vector<RefusalCase> refusalCases() {
    std::vector<RefusalCase> cases;
    auto add = [&](const char *what, Archive a, ReadResult result, std::string reason) {
        cases.push_back({what, std::move(a), result, std::move(reason)});
    };
    {
        Archive a = threeMembers();
        a.end.totalEntries = 1;
        a.end.entriesOnDisk = 1;
        add("FewerEntriesCountedThanHeld", a, ReadResult::kBadArchive,
            "the directory holds 3 entries but the end record counts 1");
    }
    {
        Archive a = threeMembers();
        a.end.totalEntries = 5;
        a.end.entriesOnDisk = 5;
        add("MoreEntriesCountedThanHeld", a, ReadResult::kBadArchive,
            "the directory holds 3 entries but the end record counts 5");
    }
    {
        Archive a = threeMembers();
        a.centralHeaders = 2;
        a.end.totalEntries = 3;
        add("AHeaderMissingFromTheDirectory", a, ReadResult::kBadArchive,
            "the directory holds 2 entries but the end record counts 3");
    }
    {
        Archive a = threeMembers();
        a.end.thisDisk = 2;
        a.end.cdDisk = 2;
        // Its earlier parts are looked for beside it: the first one missing is named.
        add("TheLastPartOfASplitSet", a, ReadResult::kNotFound, "part '");
    }
    {
        Archive a = threeMembers();
        a.end.cdDisk = 1;
        add("ADirectoryOnAnotherDisk", a, ReadResult::kUnsupported,
            "is part of a split archive (disk 2); join the parts first (for example: zip -s 0 ");
    }
    {
        Archive a = threeMembers();
        a.end.cdSize = 0x10000000;
        add("ADirectoryLargerThanTheFile", a, ReadResult::kBadArchive,
            "the central directory (268435456 bytes at offset");
    }
    {
        Archive a = threeMembers();
        a.end.cdOffset = 7;
        a.beforeEnd = Bytes(10, 'j');  // so that it does not end right before the end record
        add("ADirectoryNeitherWhereSaidNorBeforeTheEndRecord", a, ReadResult::kBadArchive,
            "no central directory at offset 7");
    }
    {
        Archive a = threeMembers();
        a.entries[1].nameLengthField = 60000;
        add("AHeaderRunningPastTheDirectory", a, ReadResult::kBadArchive,
            "the central header of entry 2 runs past the end of the directory");
    }
    {
        Archive a = threeMembers();
        a.entries[2].writeLocal = false;
        a.entries[2].localHeaderOffset = 0;
        add("TwoEntriesOnTheSameLocalHeader", a, ReadResult::kBadArchive,
            "overlapping entries 'a.txt' and 'c.txt'");
    }
    {
        // b's data starts with a local header of its own, which c points at.
        Archive a;
        a.entries.push_back(zip_writer::storedEntry("a.txt", "alpha"));
        Archive inner;
        inner.entries.push_back(zip_writer::storedEntry("c.txt", "gamma"));
        inner.writeEnd = false;
        inner.centralHeaders = 0;
        Entry b = zip_writer::storedEntry("b.bin", "");
        b.content = zip_writer::build(inner);
        a.entries.push_back(b);
        const Layout placed = zip_writer::layout(a);
        Entry c = inner.entries[0];
        c.writeLocal = false;
        c.localHeaderOffset = placed.localOffsets[1] + 30 + 5;
        a.extraCentral.push_back(c);
        add("AnEntryInsideAnothersData", a, ReadResult::kBadArchive,
            "overlapping entries 'b.bin' and 'c.txt'");
    }
    {
        Archive a = threeMembers();
        a.entries[2].compressedSize = 200;  // five bytes of data, then the directory
        add("DataRunningIntoTheDirectory", a, ReadResult::kBadArchive,
            "entry 'c.txt' overlaps the central directory");
    }
    {
        // The overlapping-member bomb: many central headers share one member's bytes.
        Archive a;
        a.entries.push_back(zip_writer::deflatedEntry("k0", std::string(50000, 'k')));
        for (int i = 1; i < 50; ++i) {
            Entry more = a.entries[0];
            more.name = bytes(zip_writer::numberedName("k", i));
            more.writeLocal = false;
            more.localHeaderOffset = 0;
            a.extraCentral.push_back(more);
        }
        add("ManyHeadersOverOneMember", a, ReadResult::kBadArchive,
            "overlapping entries 'k0' and 'k1'");
    }
    return cases;
}

class Refusals : public Damage, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, NameTheArchiveAndTheReason) {
    const RefusalCase &c = GetParam();
    // A new reader is made for each case, so what is checked below comes from this one refusal.
    EXPECT_EQ(openBuilt(reader, c.archive), c.result);
    // A split archive's text has no colon after the path and ends with a command to join the
    // parts, so it is compared whole. The other texts are compared only as far as the reason goes;
    // the 2 in the length is for ": ".
    if (c.result == ReadResult::kUnsupported)
        EXPECT_EQ(reader.error(), quotedPath() + " " + c.reason + archivePath() + " --out joined.zip)");
    else
        EXPECT_EQ(reader.error().substr(0, quotedPath().size() + 2 + c.reason.size()),
                  quotedPath() + ": " + c.reason);
    // A refusal must not leave a half-read directory: no entry can be listed or found. Only the
    // path stays, so that a caller can still name the archive.
    EXPECT_EQ(reader.entryCount(), 0u);
    EXPECT_EQ(reader.find("a.txt"), -1);
    EXPECT_EQ(reader.partCount(), 0u);  // the refused archive is closed
    EXPECT_EQ(reader.path(), archivePath());
}

std::string refusalName(const ::testing::TestParamInfo<RefusalCase> &info) {
    return info.param.what;
}

INSTANTIATE_TEST_SUITE_P(Archives, Refusals, ::testing::ValuesIn(refusalCases()), refusalName);

TEST_F(Damage, ALenientCountKeepsEveryHeaderFoundAndWarns) {
    // One count below the real 3 and one above it, since either error could be treated
    // differently.
    for (uint16_t counted : {uint16_t(1), uint16_t(7)}) {
        SCOPED_TRACE(counted);
        Archive a = threeMembers();
        a.end.totalEntries = counted;
        // Has to be set before opening, because the count is judged while the directory is read.
        reader.setLenientCount(true);
        ASSERT_EQ(openBuilt(reader, a), ReadResult::kOk) << reader.error();
        EXPECT_EQ(namesOf(reader), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
        EXPECT_EQ(reader.warning(), quotedPath() + ": the directory holds 3 entries but the end record counts " +
                                        std::to_string(counted));
        // Member 1 is beyond a count of 1, so reading it shows that the extra headers are usable
        // and not merely listed.
        EXPECT_EQ(text(memberContent(reader, 1)), std::string(3000, 'b'));
        // A sound archive afterwards: the warning is gone.
        ASSERT_EQ(openBuilt(reader, threeMembers()), ReadResult::kOk);
        EXPECT_TRUE(reader.warning().empty());
    }
}

TEST_F(Damage, TruncatedArchives) {
    Archive a = threeMembers();
    a.comment = bytes("a comment at the end");
    // The offsets of the untouched archive say where to cut, so each cut falls into the structure
    // it names.
    const Layout full = zip_writer::layout(a);
    struct Cut {
        const char *what;
        size_t keep;
        ReadResult result;
    };
    // The first cut keeps 30 bytes of local header and 3 of the name; the second, 46 bytes of a
    // central header and 4 of its name; the third, 10 of the record's 22 bytes. All three lose the
    // end record. The last cut keeps it whole and shortens only the comment.
    const Cut cuts[] = {
        {"inside the first member", full.localOffsets[0] + 33, ReadResult::kBadArchive},
        {"inside the directory", full.centralOffset + 50, ReadResult::kBadArchive},
        {"inside the end record", full.endOffset + 10, ReadResult::kBadArchive},
        {"inside the comment", full.bytes.size() - 5, ReadResult::kOk},
    };
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.what);
        ASSERT_EQ(openBytes(Bytes(full.bytes.begin(), full.bytes.begin() + long(cut.keep))), cut.result);
        if (cut.result == ReadResult::kOk) {
            // The record states 20 bytes and 15 are left; the reader takes what is there. A
            // comment running past the end therefore does not rule a record out when there is no
            // better one.
            EXPECT_EQ(reader.comment(), std::string("a comment at the end").substr(0, 15));
            EXPECT_EQ(reader.entryCount(), 3u);
        } else {
            EXPECT_EQ(reader.error(), quotedPath() + ": not a ZIP archive (no end-of-central-directory record)");
        }
    }
}

// The 20 bytes before the end record that begin with the ZIP64 locator's signature may be the
// end of the last central header's name or comment. They are the locator only where a ZIP64
// end record lies where they point (or right before them), or the end record needs one.
TEST_F(Damage, LocatorBytesInANameOrCommentAreNotALocator) {
    auto locatorBytes = [](uint32_t disk, uint64_t offset, uint32_t disks) {
        Bytes out = {0x50, 0x4B, 0x06, 0x07};
        zip_writer::put32(out, disk);
        zip_writer::put64(out, offset);
        zip_writer::put32(out, disks);
        return out;
    };
    struct Case {
        const char *what;
        bool inName;
        Bytes locator;
    };
    const Case cases[] = {
        {"in a comment, naming a set of five disks", false, locatorBytes(0, 0, 5)},
        {"in a comment, pointing nowhere", false, locatorBytes(0, 0xFFFFFFFFFFull, 1)},
        {"in a comment, pointing at the first member", false, locatorBytes(0, 0, 1)},
        {"in a name, naming a set of two disks", true, locatorBytes(1, 12, 2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Archive a = threeMembers();
        Entry last = zip_writer::storedEntry("last", "the last member");
        if (c.inName)
            last.name.insert(last.name.end(), c.locator.begin(), c.locator.end());
        else
            last.comment = zip_writer::bytesOf("its comment "), zip_writer::append(last.comment, c.locator);
        a.entries.push_back(last);
        ASSERT_EQ(openBuilt(reader, a), ReadResult::kOk) << reader.error();
        ASSERT_EQ(reader.entryCount(), 4u);
        EXPECT_EQ(reader.partCount(), 1u);
        EXPECT_EQ(text(memberContent(reader, 3)), "the last member");
        EXPECT_EQ(text(memberContent(reader, 1)), std::string(3000, 'b'));
    }

    // An end record that needs the ZIP64 one, with such bytes before it: refused, as before.
    Archive a = threeMembers();
    Entry last = zip_writer::storedEntry("last", "x");
    last.comment = locatorBytes(0, 0, 1);
    a.entries.push_back(last);
    a.end.cdOffset = 0xFFFFFFFF;
    EXPECT_EQ(openBuilt(reader, a), ReadResult::kBadArchive);
    EXPECT_EQ(reader.error(), quotedPath() +
                                  ": the ZIP64 end record is missing (its locator points at offset 0)");
}

// ---- opening -----------------------------------------------------------------------------

TEST_F(Damage, PathsThatCannotBeOpened) {
    const std::string missing = dir.file("missing.zip");
    EXPECT_EQ(reader.openPath(missing), ReadResult::kNotFound);
#if !defined(_WIN32)
    // The system's own error text follows the path. On Windows its wording can vary with the
    // language, so there only the beginning is compared.
    EXPECT_EQ(reader.error(), quoted(missing) + ": No such file or directory");
#else
    EXPECT_EQ(reader.error().rfind(quoted(missing) + ": ", 0), 0u) << reader.error();
#endif
    // A missing directory on the way counts as not found too, while an existing path that is no
    // file gives kOpenFailed.
    EXPECT_EQ(reader.openPath(dir.file("missing/inner.zip")), ReadResult::kNotFound);
    EXPECT_EQ(reader.openPath(dir.path()), ReadResult::kOpenFailed);
    EXPECT_EQ(reader.error().rfind(quoted(dir.path()) + ": ", 0), 0u) << reader.error();
    // The two quotes, the colon and the space make 4 characters, so anything longer has a reason
    // behind them.
    EXPECT_GT(reader.error().size(), dir.path().size() + 4);
    EXPECT_EQ(reader.openPath(""), ReadResult::kNotFound);
}

TEST_F(Damage, MemoryArchivesAndReopening) {
    const Bytes data = zip_writer::build(threeMembers());
    // The third argument stands in for a path: path() returns it and error texts quote it.
    ASSERT_EQ(reader.openMemory(data.data(), data.size(), "in memory"), ReadResult::kOk);
    EXPECT_EQ(reader.path(), "in memory");
    EXPECT_EQ(text(memberContent(reader, 2)), "gamma");
    EXPECT_EQ(reader.fileSize(), data.size());

    // The same reader on a stub-fronted archive, then on rubbish: nothing of before is left.
    Archive fronted;
    // The stub is 1000 bytes before the first member. The reader is not closed in between, so
    // opening itself has to drop the earlier archive.
    fronted.prefix = Bytes(1000, 's');
    fronted.entries.push_back(zip_writer::storedEntry("only.txt", "one"));
    fronted.comment = bytes("second");
    const Bytes second = zip_writer::build(fronted);
    ASSERT_EQ(reader.openMemory(second.data(), second.size(), "second"), ReadResult::kOk);
    EXPECT_EQ(namesOf(reader), std::vector<std::string>{"only.txt"});
    EXPECT_EQ(reader.frontBytes(), 0u);  // the writer's offsets already count the stub
    EXPECT_EQ(reader.comment(), "second");
    EXPECT_EQ(reader.find("a.txt"), -1);
    // 50 bytes are enough for an end record, so the refusal comes from finding no signature and
    // not from the length.
    const Bytes rubbish(50, 'r');
    EXPECT_EQ(reader.openMemory(rubbish.data(), rubbish.size(), "rubbish"), ReadResult::kBadArchive);
    EXPECT_EQ(reader.error(), "'rubbish': not a ZIP archive (no end-of-central-directory record)");
    EXPECT_EQ(reader.entryCount(), 0u);
    EXPECT_TRUE(reader.comment().empty());
    EXPECT_EQ(reader.find("only.txt"), -1);
}

// Two entries may share a name as long as their bytes do not overlap. find gives the lower index
// and compares the whole name with its letter case; the later entry is reached only by index.
TEST_F(Damage, FindGivesTheFirstOfEqualNames) {
    Archive a = threeMembers();
    a.entries.push_back(zip_writer::storedEntry("a.txt", "second alpha"));
    ASSERT_EQ(openBuilt(reader, a), ReadResult::kOk) << reader.error();
    EXPECT_EQ(reader.find("a.txt"), 0);
    EXPECT_EQ(reader.find("c.txt"), 2);
    EXPECT_EQ(reader.find("A.TXT"), -1);
    EXPECT_EQ(reader.find("a.tx"), -1);
    EXPECT_EQ(text(memberContent(reader, 3)), "second alpha");
}

// ---- locating data -----------------------------------------------------------------------

TEST_F(Damage, DataIsLocatedFromTheLocalHeadersOwnLengths) {
    Archive a = threeMembers();
    // The local header may have another name and extra field than the central one. Computing the
    // start of the data from the central lengths would land inside the padding.
    a.entries[0].localExtra = Bytes(300, 0);  // padding only the local header has
    a.entries[0].localName = bytes("a-local-name.txt");
    // Flag 0x0008 says that a data descriptor follows the data. The reader has to take the sizes
    // from the directory and must not count these 16 bytes as part of the member.
    a.entries[1].flags = 0x0008;
    a.entries[1].afterData = Bytes(16, 'd');  // a data descriptor's worth
    const Layout placed = zip_writer::layout(a);
    ASSERT_EQ(openBuilt(reader, a), ReadResult::kOk) << reader.error();
    DataRange range;
    std::string error;
    ASSERT_EQ(reader.locateData(0, range, error), ReadResult::kOk) << error;
    // 30 fixed bytes, the 16 letters of the local name and 300 of extra field: the data starts 346
    // bytes after its local header.
    EXPECT_EQ(range.offset, placed.localOffsets[0] + 30 + 16 + 300);
    EXPECT_EQ(range.size, 5u);
    EXPECT_EQ(text(memberContent(reader, 0)), "alpha");
    EXPECT_EQ(text(memberContent(reader, 1)), std::string(3000, 'b'));
    EXPECT_EQ(text(memberContent(reader, 2)), "gamma");
    // Three entries have the indexes 0 to 2; the first one past them is refused with a result like
    // any other bad input.
    EXPECT_EQ(reader.locateData(3, range, error), ReadResult::kBadArchive);
}

// Opening reads the directory and does not insist on the local headers, so an archive with a bad
// one still opens. Only locating that member fails, and its neighbours stay readable.
TEST_F(Damage, MissingLocalHeadersAreRefusedWhenLocated) {
    Archive a = threeMembers();
    a.entries[1].localSignature = 0x08074B50;
    a.entries.push_back(zip_writer::storedEntry("far.txt", "x"));
    a.entries.back().writeLocal = false;
    // 2147483632, far past the end of this small file.
    a.entries.back().localHeaderOffset = 0x7FFFFFF0;
    ASSERT_EQ(openBuilt(reader, a), ReadResult::kOk) << reader.error();
    DataRange range;
    std::string error;
    EXPECT_EQ(reader.locateData(1, range, error), ReadResult::kBadArchive);
    EXPECT_EQ(error, quotedPath() + ": no local header for 'b.txt' at offset " +
                         std::to_string(reader.entry(1).localHeaderOffset));
    EXPECT_EQ(reader.locateData(3, range, error), ReadResult::kBadArchive);
    EXPECT_EQ(error, quotedPath() + ": the local header of 'far.txt' lies past the end of the file");
    EXPECT_EQ(reader.locateData(2, range, error), ReadResult::kOk) << error;
}

#if !defined(_WIN32)
// (Windows lets no one write the file while the reader holds it.)
// The file changes under an open reader: a local header that now claims a longer extra
// field would put the data into the directory, and is refused rather than read.
TEST_F(Damage, ALocalHeaderChangedAfterOpeningIsRefused) {
    Archive a = threeMembers();
    const Layout placed = zip_writer::layout(a);
    ASSERT_EQ(openBuilt(reader, a), ReadResult::kOk) << reader.error();
    {
        // Opened for reading and writing together, because writing alone would empty the file
        // first.
        std::fstream f(archivePath(), std::ios::in | std::ios::out | std::ios::binary);
        // The extra field's length is at byte 28 of a local header, as two bytes with the low one
        // first: 00 40 is 0x4000, or 16384. The block closes the stream, so the change is in the
        // file before the reader looks.
        f.seekp(std::streamoff(placed.localOffsets[2] + 28));
        const char longer[2] = {char(0x00), char(0x40)};  // extra length 16384
        f.write(longer, 2);
        ASSERT_TRUE(f.good());
    }
    DataRange range;
    std::string error;
    // The local header is read when the data is located, so the changed length is seen. The range
    // is checked against the directory's start, which was fixed on opening.
    EXPECT_EQ(reader.locateData(2, range, error), ReadResult::kBadArchive);
    EXPECT_EQ(error, quotedPath() + ": the data of 'c.txt' runs into the central directory");
    EXPECT_EQ(reader.locateData(0, range, error), ReadResult::kOk) << error;
}
#endif

// Archives with bytes changed at random (a fixed sequence, so that any failure repeats): every
// open ends with a result and, on a refusal, a text; every range that locateData gives lies
// inside the file and before the directory.
TEST_F(Damage, ChangedBytesNeverLeadOutsideTheFile) {
    Archive a = threeMembers();
    // Each entry gets an extra field, so that the changes can also hit their lengths and contents.
    a.entries[0].extra = {0x55, 0x54, 5, 0, 1, 1, 2, 3, 4};
    a.entries[1].extra = {0x01, 0x00, 8, 0, 5, 0, 0, 0, 0, 0, 0, 0};
    a.entries[2].extra = {0x75, 0x70, 6, 0, 1, 0, 0, 0, 0, 'x'};
    a.comment = bytes("comment");
    const Bytes original = zip_writer::build(a);
    uint32_t state = 12345;
    // A linear congruential generator; the 32-bit state wraps by itself. The low 8 bits are
    // dropped because they repeat after short periods, and the callers take small remainders.
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    int opened = 0;
    for (int round = 0; round < 3000; ++round) {
        // Every round starts from the sound bytes, so damage does not pile up until nothing opens
        // any more.
        Bytes data = original;
        const int changes = 1 + int(next() % 4);
        for (int k = 0; k < changes; ++k) {
            // Mostly in the directory and the end record, where the structure is.
            const size_t at = next() % 3 ? data.size() - 1 - next() % 200 : next() % data.size();
            // Half of the changes write a random byte, the other half 0xFF or 0x00, which turn
            // lengths and offsets into very large or empty ones.
            data[at] = next() % 2 ? uint8_t(next()) : uint8_t(next() % 2 ? 0xFF : 0x00);
        }
        ZipReader r;
        const ReadResult result = r.openMemory(data.data(), data.size(), "changed");
        if (result != ReadResult::kOk) {
            // Even for badly damaged input a refusal has to name the archive.
            ASSERT_EQ(r.error().rfind("'changed'", 0), 0u) << r.error();
            continue;
        }
        ++opened;
        for (size_t i = 0; i < r.entryCount(); ++i) {
            DataRange range;
            std::string error;
            // An entry may be refused here although the archive opened, but not without a text.
            if (r.locateData(i, range, error) != ReadResult::kOk) {
                ASSERT_FALSE(error.empty());
                continue;
            }
            // Checked before the subtraction in the next line, which is unsigned and would wrap to
            // a huge number if the offset lay past the directory. Comparing this way also avoids
            // adding offset and size, a sum that could overflow.
            ASSERT_LE(range.offset, r.directoryOffset());
            ASSERT_LE(range.size, r.directoryOffset() - range.offset);
            // Names have to come out as valid UTF-8 whatever bytes the directory holds.
            ASSERT_TRUE(archive::isValidUtf8(r.entry(i).name));
        }
    }
    // If nearly every round were refused on opening, the checks on ranges would hardly run and the
    // test would pass without having shown much.
    EXPECT_GT(opened, 100);  // the changes left many archives readable
}

}  // namespace
}  // namespace reader_test
