// Split sets opened by their last part (or by naming an earlier one): x.z01, x.z02, ...,
// x.zip (WinZip's x.zx01, ..., x.zipx) read as one run of bytes, each record's offset counted
// from the start of the part its disk number names, members whose data runs on from one part
// into the next. A set with a part missing is refused naming the part; a last part read from
// memory, saying what to do about it.
#include "zip_reader_fixture.h"

namespace reader_test {
namespace {

using archive::ReadResult;
using archive::ZipReader;
using zip_writer::Archive;

// Builds the four members that the tests below address by index: 2 is third.txt, 3 is the
// directory. The stored sizes matter: the 2500 bytes of first.txt are more than one part of 1500
// holds, so its data has to run on into a later part. Changing the order or shrinking the contents
// changes what those tests cover.
Archive members() {
    Archive a;
    a.prefix = {0x50, 0x4B, 0x07, 0x08};  // the split set's own signature opens the first part
    a.entries.push_back(zip_writer::storedEntry("first.txt", std::string(2500, '1')));
    a.entries.push_back(zip_writer::deflatedEntry("second.bin", std::string(9000, 's') + "end"));
    std::string mixed;
    // Neighbouring letters differ and the pattern repeats only after 169 characters, so bytes
    // dropped or read twice where two parts meet show up in the comparison. For example, i = 12
    // gives 84 % 26 = 6, 'g', and i = 13 gives 92 % 26 = 14, 'o'.
    for (int i = 0; i < 3000; ++i) mixed += char('a' + (i * 7 + i / 13) % 26);
    a.entries.push_back(zip_writer::storedEntry("third.txt", mixed));
    a.entries.push_back(zip_writer::directoryEntry("dir/"));
    a.comment = bytes("split set");
    return a;
}

struct SplitCase {
    const char *what;
    size_t partSize;
    bool directoryOnANewPart;
    bool upperCase;
    bool winzipNames;  // .zx01 ... .zipx
};

void PrintTo(const SplitCase &c, std::ostream *os) { *os << c.what; }

class SplitSets : public ReaderTest, public ::testing::WithParamInterface<SplitCase> {
protected:
    ZipReader reader;
    // The name of earlier part `number` (from 1) beside the last one.
    static std::string partName(const std::string &stem, size_t number, const SplitCase &c) {
        std::string digits = std::to_string(number);
        if (digits.size() < 2) digits = "0" + digits;
        const char *letters = c.winzipNames ? (c.upperCase ? "ZX" : "zx") : (c.upperCase ? "Z" : "z");
        return stem + letters + digits;
    }
    std::string stem(const SplitCase &c) { return dir.file(c.upperCase ? "SET." : "set."); }
    // Writes the parts as <stem>.z01, ... and <stem>.zip; the last one's path.
    std::string writeParts(const std::vector<Bytes> &parts, const SplitCase &c) {
        for (size_t i = 0; i + 1 < parts.size(); ++i)
            zip_writer::writeBytes(partName(stem(c), i + 1, c), parts[i]);
        const std::string last = stem(c) + (c.winzipNames ? (c.upperCase ? "ZIPX" : "zipx")
                                                          : (c.upperCase ? "ZIP" : "zip"));
        zip_writer::writeBytes(last, parts.back());
        return last;
    }
};

TEST_P(SplitSets, ReadAsOneRunOfBytes) {
    const SplitCase &c = GetParam();
    const Archive a = members();
    const std::vector<Bytes> parts = zip_writer::buildSpanned(a, c.partSize, c.directoryOnANewPart);
    ASSERT_GE(parts.size(), 2u);
    const std::string last = writeParts(parts, c);
    ASSERT_EQ(reader.openPath(last), ReadResult::kOk) << reader.error();
    EXPECT_EQ(reader.partCount(), parts.size());
    uint64_t total = 0;
    for (const Bytes &p : parts) total += p.size();
    EXPECT_EQ(reader.fileSize(), total);
    EXPECT_EQ(reader.comment(), "split set");
    EXPECT_EQ(reader.frontBytes(), 0u);
    ASSERT_EQ(reader.entryCount(), a.entries.size());
    for (size_t i = 0; i < a.entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reader.entry(i).rawName(), text(a.entries[i].name));
        EXPECT_EQ(memberContent(reader, i), a.entries[i].content);
    }
    EXPECT_TRUE(reader.entry(3).isDirectory);

    // Naming the first part opens the same set.
    const std::string first = partName(stem(c), 1, c);
    reader.close();
    ASSERT_EQ(reader.openPath(first), ReadResult::kOk) << reader.error();
    EXPECT_EQ(reader.partCount(), parts.size());
    EXPECT_EQ(memberContent(reader, 2), a.entries[2].content);

    // A part taken away: refused, naming it.
    reader.close();
    ASSERT_EQ(std::remove(first.c_str()), 0);
    EXPECT_EQ(reader.openPath(last), ReadResult::kNotFound);
    EXPECT_EQ(reader.error(),
              quoted(last) + ": part " + quoted(first) + " of the split archive is missing");
    EXPECT_EQ(reader.entryCount(), 0u);
}

const SplitCase kSplitCases[] = {
    {"SmallParts", 1500, false, false, false},
    {"LargerParts", 3000, false, false, false},
    {"TheDirectoryOnAPartOfItsOwn", 4000, true, false, false},
    {"UpperCaseNames", 2500, false, true, false},
    {"WinZipNames", 2500, false, false, true},
    {"WinZipUpperCaseNames", 1500, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Parts, SplitSets, ::testing::ValuesIn(kSplitCases),
                         [](const ::testing::TestParamInfo<SplitCase> &p) {
                             return std::string(p.param.what);
                         });

// The name a memory archive is given only names it: the parts that lie beside that name on
// the disk are never opened for it (an upload's bytes must not make the server read its files).
TEST_F(ReaderTest, ALastPartInMemoryCannotReachTheOthers) {
    const std::vector<Bytes> parts = zip_writer::buildSpanned(members(), 3000);
    ASSERT_LT(parts.size(), 10u);
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        zip_writer::writeBytes(dir.file("set.z0" + std::to_string(i + 1)), parts[i]);
    zip_writer::writeBytes(dir.file("set.zip"), parts.back());
    ZipReader reader;
    ASSERT_EQ(reader.openPath(dir.file("set.zip")), ReadResult::kOk) << reader.error();
    for (const std::string &name : {std::string("set.zip"), dir.file("set.zip")}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(reader.openMemory(parts.back().data(), parts.back().size(), name),
                  ReadResult::kUnsupported);
        EXPECT_EQ(reader.error(), quoted(name) + " is part of a split archive (disk " +
                                      std::to_string(parts.size()) +
                                      "); join the parts first (for example: zip -s 0 " + name +
                                      " --out joined.zip)");
        EXPECT_EQ(reader.partCount(), 0u);
    }
}

TEST_F(ReaderTest, AnEntryOnADiskPastTheSetIsRefused) {
    Archive a = members();
    // Disk numbers are stored from 0 but reported from 1, so 9 appears as disk 10 in the message.
    a.entries[2].diskNumber = 9;
    std::vector<Bytes> parts = zip_writer::buildSpanned(a, 3000);
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        zip_writer::writeBytes(dir.file("s.z0" + std::to_string(i + 1)), parts[i]);
    zip_writer::writeBytes(dir.file("s.zip"), parts.back());
    // At most nine parts means that the highest stored disk number is 8, which keeps 9 outside the
    // set. It also keeps the single-digit "s.z0" names above well formed.
    ASSERT_LT(parts.size(), 10u);
    ZipReader reader;
    EXPECT_EQ(reader.openPath(dir.file("s.zip")), ReadResult::kBadArchive);
    EXPECT_EQ(reader.error(), quoted(dir.file("s.zip")) + ": 'third.txt' starts on disk 10 of a set of " +
                                  std::to_string(parts.size()));
}

}  // namespace
}  // namespace reader_test
