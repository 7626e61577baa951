// One file, two end records: the reader and the record interface's catalogue take the same
// one, so that a listing through either interface shows the same archive.
#include <cstring>

#include "archive/zip_reader.h"
#include "archive_fixture.h"

namespace archive_test {
namespace {

using namespace zip_writer;

struct Choice {
    const char *what;
    Bytes bytes;
    const char *name;  // the one member of the archive taken
    uint32_t size;
};

std::vector<Choice> choices() {
    std::vector<Choice> cases;
    cases.push_back({"an archive in the comment whose own comment is cut", archiveInItsOwnComment(true),
                     "file", 4});
    cases.push_back({"an archive in the comment that ends the file", archiveInItsOwnComment(false),
                     "FILE", 1});
    {
        // A record's signature in the comment, its fields running past the file's end.
        Archive a;
        a.entries.push_back(storedEntry("real.txt", "the real one"));
        a.comment = bytesOf("see PK\x05\x06 here, not a record");
        cases.push_back({"a signature in the comment", build(a), "real.txt", 12});
    }
    {
        // Bytes after the archive that hold a record whose directory could not lie before it.
        Archive a;
        a.entries.push_back(storedEntry("real.txt", "the real one"));
        a.trailing = endRecordBytes(0, 0, 1, 1, 0x7FFFFFFF, 0x7FFFFFFF, {});
        cases.push_back({"an implausible record after the archive", build(a), "real.txt", 12});
    }
    return cases;
}

class EndRecordChoice : public ArchiveTest {};

TEST_F(EndRecordChoice, TheReaderAndTheCatalogueTakeTheSameRecord) {
    for (const Choice &c : choices()) {
        SCOPED_TRACE(c.what);
        resetArchiveState();
        const std::string path = writeBytes("two.zip", c.bytes);

        archive::ZipReader reader;
        ASSERT_EQ(reader.openPath(path), archive::ReadResult::kOk) << reader.error();
        ASSERT_EQ(reader.entryCount(), 1u);
        EXPECT_EQ(reader.entry(0).name, c.name);
        EXPECT_EQ(reader.entry(0).uncompressedSize, c.size);

        // The record interface: the count, then the walk's one item. Both strategies of the
        // search, fixed and removable drive.
        for (bool removable : {false, true}) {
            SCOPED_TRACE(removable ? "removable" : "fixed");
            resetArchiveState();
            fake_drives::setRemovable(removable);
            UNZIPCMDSTRUCT cmd = test_support::makeCommand(1, path.c_str());
            ASSERT_EQ(call(cmd), 0);
            EXPECT_EQ(cmd.returnCount, 1);
            ZINFOSTRUCT info;
            std::memset(&info, 0, sizeof info);
            cmd.Function = 2;
            cmd.zInfo = &info;
            ASSERT_EQ(call(cmd), 0);
            EXPECT_STREQ(info.szFileName, c.name);
            EXPECT_EQ(+info.dwUncompressedSize, c.size);
        }
        fake_drives::setRemovable(false);
    }
}

}  // namespace
}  // namespace archive_test
