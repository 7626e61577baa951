// The crafted archives of the test tree are read back by Python's zipfile, so that the
// writer's sound archives are known to be sound.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using namespace zip_writer;

// The checks are Python asserts: testzip() returns None when the members it reads match their
// CRCs, and infolist() shows that the directory keeps the order in which the entries were added.
TEST(ZipWriter, SoundArchivesReadBackWithPython) {
    test_support::ScratchDir dir;
    Archive a;
    a.entries.push_back(storedEntry("a.txt", "hello"));
    a.entries.push_back(deflatedEntry("docs/b.txt", std::string(1000, 'x')));
    a.entries.push_back(directoryEntry("docs/"));
    a.comment = bytesOf("the comment");
    writeZip(dir.file("a.zip"), a);
    test_support::runPython(
        "import zipfile\n"
        "z = zipfile.ZipFile(r'" + dir.file("a.zip") + "')\n"
        "assert z.testzip() is None\n"
        "assert z.read('a.txt') == b'hello'\n"
        "assert z.read('docs/b.txt') == b'x' * 1000\n"
        "assert z.getinfo('docs/b.txt').compress_type == 8\n"
        "assert z.comment == b'the comment'\n"
        "assert [i.filename for i in z.infolist()] == ['a.txt', 'docs/b.txt', 'docs/']\n");
}

TEST(ZipWriter, SpannedVolumesKeepHeadersWhole) {
    Archive a;
    for (int i = 0; i < 6; ++i) a.entries.push_back(storedEntry(numberedName("f", i), std::string(100, 'a' + i)));
    std::vector<Bytes> volumes = buildSpanned(a, 300);
    // Six members of 100 bytes make 600 bytes of data, so with their headers they cannot fit into
    // two volumes of 300.
    ASSERT_GE(volumes.size(), 3u);
    for (const Bytes &v : volumes) EXPECT_LE(v.size(), 300u);
    const Bytes &last = volumes.back();
    ASSERT_GE(last.size(), 22u);
    // Without a comment the end record is exactly 22 bytes and closes the last volume.
    size_t end = last.size() - 22;
    EXPECT_EQ(last[end], 0x50);
    EXPECT_EQ(last[end + 3], 0x06);
    // The record's own disk number, low byte first and counted from 0: with four volumes it is 3.
    EXPECT_EQ(last[end + 4] | (last[end + 5] << 8), int(volumes.size() - 1));
}

}  // namespace
