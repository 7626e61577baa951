// The real archives of tests/data/fixtures listed item by item and compared with what
// Python's zipfile reads from the same files, and with the manifest that ships with them.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "archive_fixture.h"

namespace archive_test {
namespace {

// Compares what the library lists for the fixture archives with two outside references, Python's
// zipfile and the manifest. Function 1 opens an archive and gives the item count, function 2 steps
// through the items, and functions 5 and 6 give the comment's length and text. The zipfile rows of
// all archives go into one text file that is read in step with the library's walk, so both sides
// must visit archives and items in the same order. Both loops over archives reset the library's
// state before each one.
std::vector<std::string> fixtureArchives() {
    std::vector<std::string> out;
    for (const auto &e :
         std::filesystem::recursive_directory_iterator(test_support::dataPath("fixtures")))
        if (e.path().extension() == ".ZIP") out.push_back(e.path().generic_string());
    // A directory iterator promises no order; sorting keeps runs and their traces alike.
    std::sort(out.begin(), out.end());
    return out;
}

class FixturesTest : public ArchiveTest {};

TEST_F(FixturesTest, ListingsAgreeWithPythonsZipfile) {
    std::vector<std::string> archives = fixtureArchives();
    // Without this a missing or misplaced data directory would give an empty list, and the loop
    // below would pass without testing anything.
    ASSERT_GE(archives.size(), 20u);
    std::string oracle = dir.file("oracle.tsv");
    std::string script = "import zipfile\nout = open(r'" + oracle + "', 'w')\n";
    for (const std::string &a : archives) {
        // Each archive gives a # row with item count and comment length, then one row per item in
        // the column order of the snprintf below. orig_filename is the name before zipfile
        // normalises it. The attributes keep their low 15 bits, and 0x8000 is added for an
        // encrypted item: 0x20 becomes 0x8020.
        script += "z = zipfile.ZipFile(r'" + a + "')\n"
                  "out.write('#%d\\t%d\\n' % (len(z.infolist()), len(z.comment)))\n"
                  "for i in z.infolist():\n"
                  "    y, mo, d, h, mi, s = i.date_time\n"
                  "    out.write('%s\\t%d\\t%d\\t%d\\t%08x\\t%02d/%02d/%02d  %02d:%02d\\t%d\\t%d\\n' % ("
                  "i.orig_filename, i.file_size, i.compress_size, i.compress_type, i.CRC, mo, d,"
                  " y % 100, h, mi, i.external_attr & 0x7FFF | (0x8000 if i.flag_bits & 1 else 0),"
                  " 1 if '/' in i.orig_filename else 0))\n";
    }
    test_support::runPython(script);
    // Opened only after the script has run, since the script creates the file.
    std::ifstream expected(oracle);
    for (const std::string &a : archives) {
        SCOPED_TRACE(a);
        std::string line;
        ASSERT_TRUE(std::getline(expected, line));
        int count = 0, commentLength = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "#%d\t%d", &count, &commentLength), 2);

        resetArchiveState();
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(1, a.c_str());
        ASSERT_EQ(call(cmd), 0);
        EXPECT_EQ(cmd.returnCount, count);
        ZINFOSTRUCT info{};
        // The command that opened the archive is reused, and each further call fills info with the
        // next item.
        cmd.Function = 2;
        cmd.zInfo = &info;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(call(cmd), 0);
            char row[512];
            std::snprintf(row, sizeof row, "%s\t%u\t%u\t%u\t%08x\t%s\t%u\t%u", info.szFileName,
                          info.dwUncompressedSize, info.dwCompressedSize, info.wMethod,
                          info.dwCrc32, info.szDateTime, info.dwAttributes, info.wHasPath);
            ASSERT_TRUE(std::getline(expected, line));
            EXPECT_EQ(row, line);
            EXPECT_EQ(+info.wIndex, i);
        }
        // One call past the last item returns 2, which shows that the walk ends exactly at the
        // count.
        EXPECT_EQ(call(cmd), 2);

        UNZIPCMDSTRUCT five = test_support::makeCommand(5, a.c_str());
        ASSERT_EQ(call(five), 0);
        EXPECT_EQ(five.returnCount, commentLength);
        EXPECT_TRUE(prompts.calls.empty());
    }
}

TEST_F(FixturesTest, TheManifestsMembersAreAllThere) {
    std::ifstream manifest(test_support::dataPath("fixtures/MANIFEST.tsv"));
    std::string line;
    std::getline(manifest, line);  // the heading
    std::map<std::string, std::vector<std::vector<std::string>>> byArchive;
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        std::string field;
        while (std::getline(in, field, '\t')) fields.push_back(field);
        // Rows without exactly six fields, such as a blank line, are skipped.
        if (fields.size() == 6) byArchive[fields[0]].push_back(fields);
    }
    ASSERT_FALSE(byArchive.empty());
    for (const auto &[archive, members] : byArchive) {
        SCOPED_TRACE(archive);
        std::string path = test_support::dataPath("fixtures/" + archive);
        resetArchiveState();
        // Keyed by name, so the manifest's rows may come in another order than the directory; of
        // two items with one name the later would stay.
        std::map<std::string, ZINFOSTRUCT> items;
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(1, path.c_str());
        ASSERT_EQ(call(cmd), 0);
        ZINFOSTRUCT info{};
        cmd.Function = 2;
        cmd.zInfo = &info;
        while (call(cmd) == 0) items[info.szFileName] = info;
        for (const std::vector<std::string> &m : members) {
            auto it = items.find(m[1]);
            ASSERT_NE(it, items.end()) << m[1];
            // The unary plus gives the macro a temporary value instead of a reference to the
            // struct's field.
            EXPECT_EQ(+it->second.wMethod, std::stoul(m[2])) << m[1];
            // The manifest holds the flags in hex; their bit 0 must agree with 0x8000 in the
            // attributes.
            EXPECT_EQ((+it->second.dwAttributes & 0x8000) != 0, (std::stoul(m[3], nullptr, 16) & 1) != 0);
            EXPECT_EQ(+it->second.dwUncompressedSize, std::stoul(m[4])) << m[1];
            EXPECT_EQ(+it->second.dwCrc32, std::stoul(m[5], nullptr, 16)) << m[1];
        }
    }
}

TEST_F(FixturesTest, TheCommentOfImplode) {
    std::string path = test_support::dataPath("fixtures/other/IMPLODE.ZIP");
    std::string oracle = dir.file("comment.bin");
    test_support::runPython("import zipfile\nopen(r'" + oracle + "', 'wb').write(zipfile.ZipFile(r'" +
                            path + "').comment)\n");
    std::vector<uint8_t> expected = test_support::readFile(oracle);
    ASSERT_FALSE(expected.empty());
    // One byte more than the comment, all filled with x, so a zero at the end can only come from
    // the call.
    std::vector<char> buffer(expected.size() + 1, 'x');
    UNZIPCMDSTRUCT cmd = test_support::makeCommand(6, path.c_str());
    cmd.lpszReturnString = buffer.data();
    // On the way in this is the room for text without the terminating zero; on return it is the
    // length.
    cmd.returnCount = int32_t(expected.size());
    ASSERT_EQ(call(cmd), 0);
    EXPECT_EQ(cmd.returnCount, int32_t(expected.size()));
    EXPECT_EQ(std::string(buffer.data(), expected.size()),
              std::string(expected.begin(), expected.end()));
    EXPECT_EQ(buffer[expected.size()], '\0');
}

}  // namespace
}  // namespace archive_test
