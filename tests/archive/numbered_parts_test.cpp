// Byte-split sets (x.zip.001, x.zip.002, ...): opened by naming any part or the set itself,
// read as the parts' bytes one after another (members whose data runs across a cut read
// back whole); a part missing in the middle, at the start or at the end is refused with an
// error that names it. A lone file whose name ends in three digits stays a file of its own.
#include <cstdio>

#include "archive/numbered_parts.h"
#include "zip_reader_fixture.h"

namespace reader_test {
namespace {

using archive::ReadResult;
using archive::ZipReader;

zip_writer::Archive members() {
    zip_writer::Archive a;
    a.entries.push_back(zip_writer::storedEntry("first.txt", std::string(2500, '1')));
    a.entries.push_back(zip_writer::deflatedEntry("second.bin", std::string(9000, 's') + "end"));
    std::string mixed;
    for (int i = 0; i < 3000; ++i) mixed += char('a' + (i * 7 + i / 13) % 26);
    a.entries.push_back(zip_writer::storedEntry("third.txt", mixed));
    return a;
}

class NumberedSets : public ReaderTest {
protected:
    // Cuts the archive into parts of `partSize` bytes named <stem>.001, ...; their paths.
    std::vector<std::string> writeParts(const Bytes &whole, size_t partSize,
                                        const std::string &stem = "set.zip") {
        std::vector<std::string> names;
        for (size_t at = 0, number = 1; at < whole.size(); at += partSize, ++number) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "%03u", unsigned(number));
            names.push_back(dir.file(stem + "." + digits));
            const size_t end = std::min(whole.size(), at + partSize);
            zip_writer::writeBytes(names.back(), Bytes(whole.begin() + long(at), whole.begin() + long(end)));
        }
        return names;
    }
    ZipReader reader;
};

TEST_F(NumberedSets, AnyPartOrTheSetsNameOpensTheWhole) {
    const zip_writer::Archive a = members();
    const Bytes whole = zip_writer::build(a);
    const std::vector<std::string> parts = writeParts(whole, 1000);
    ASSERT_GE(parts.size(), 5u);
    std::vector<std::string> names = {parts.front(), parts[2], parts.back(), dir.file("set.zip")};
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(reader.openPath(name), ReadResult::kOk) << reader.error();
        EXPECT_EQ(reader.fileSize(), whole.size());
        EXPECT_EQ(reader.partCount(), 1u);  // one run of bytes: the records say disk 0
        ASSERT_EQ(reader.entryCount(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(memberContent(reader, i), a.entries[i].content);
        reader.close();
    }
}

TEST_F(NumberedSets, AMissingPartIsNamed) {
    const Bytes whole = zip_writer::build(members());
    struct Case {
        const char *what;
        size_t removed;  // from 0; the last part for SIZE_MAX
        size_t opened;   // the part named
        const char *reason;
    };
    const Case cases[] = {
        {"a part in the middle", 2, 0, "part '%s' of the split archive is missing"},
        {"the part named past a gap", 1, 3, "part '%s' of the split archive is missing"},
        {"the first part", 0, 2, "part '%s' of the split archive is missing"},
        {"the last part", SIZE_MAX, 0,
         "not a ZIP archive (no end-of-central-directory record); the split set ends with '%s': "
         "is a later part missing?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> parts = writeParts(whole, 1000, std::string("s") + c.what[2] + ".zip");
        const size_t removed = c.removed == SIZE_MAX ? parts.size() - 1 : c.removed;
        ASSERT_EQ(std::remove(parts[removed].c_str()), 0);
        const std::string named = parts[c.opened];
        const std::string shown = c.removed == SIZE_MAX ? parts[removed - 1] : parts[removed];
        char reason[600];
        std::snprintf(reason, sizeof reason, c.reason, shown.c_str());
        const ReadResult expected = c.removed == SIZE_MAX ? ReadResult::kBadArchive : ReadResult::kNotFound;
        EXPECT_EQ(reader.openPath(named), expected);
        EXPECT_EQ(reader.error(), quoted(named) + ": " + reason);
        EXPECT_EQ(reader.entryCount(), 0u);
    }
}

TEST_F(NumberedSets, AFileOfItsOwnWithANumberedNameIsReadAsItIs) {
    const zip_writer::Archive a = members();
    // photo.123 is an archive by itself: there is no photo.001.
    zip_writer::writeBytes(dir.file("photo.123"), zip_writer::build(a));
    ASSERT_EQ(reader.openPath(dir.file("photo.123")), ReadResult::kOk) << reader.error();
    EXPECT_EQ(reader.entryCount(), 3u);
    // A name that is no part and no file is simply not found.
    reader.close();
    EXPECT_EQ(reader.openPath(dir.file("absent.zip")), ReadResult::kNotFound);
}

// 7-Zip's own split set (7zz a -tzip -v): read as the joined file reads.
TEST_F(NumberedSets, SevenZipsVolumesReadLikeTheJoinedArchive) {
    if (std::system("7zz i >/dev/null 2>&1") != 0) GTEST_SKIP() << "7zz is not installed";
    const std::string tree = dir.file("tree");
    test_support::makeDirectory(tree);
    std::string big;
    for (int i = 0; i < 300000; ++i) big += std::to_string(i * 2654435761u % 1000003) + ",";
    test_support::writeFile(tree + "/numbers.txt", big);
    test_support::writeFile(tree + "/small.txt", std::string("small\n"));
    const std::string command = "cd '" + dir.path() + "' && 7zz a -tzip -v200k x.zip tree >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(test_support::fileExists(dir.file("x.zip.002")));
    ASSERT_EQ(reader.openPath(dir.file("x.zip.002")), ReadResult::kOk) << reader.error();
    const int64_t found = reader.find("tree/numbers.txt");
    ASSERT_GE(found, 0);
    EXPECT_EQ(text(memberContent(reader, size_t(found))), big);
}

}  // namespace
}  // namespace reader_test
