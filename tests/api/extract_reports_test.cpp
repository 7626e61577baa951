// Extraction through punzip of items that end in a way the caller must be told about: an item
// whose data cannot be read from the archive gives 51, which has no text of its own in the
// table (its report line repeats the error title, its display shows no text), and an item whose name's last component is "." names
// a directory, so it is taken like a directory item and the selection goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "punzip.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using api_test::ApiTest;
using test_support::MessageRecorder;
using namespace zip_writer;

class ExtractReports : public ApiTest {
protected:
    test_support::ScratchDir dir;
    MessageRecorder recorder;
    std::string out = dir.file("out");

    void SetUp() override {
        ApiTest::SetUp();
        std::filesystem::create_directory(out);
        recorder.defaultAnswer = UZ_ID_OK;
    }
    UNZIPCMDSTRUCT extract(const std::string &archive, const char *filespec, int32_t index = 0) {
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(UZF_EXTRACT, archive.c_str());
        recorder.attach(cmd);
        cmd.lpszFilespec = filespec;
        cmd.index = index;
        cmd.lpszDestination = out.c_str();
        return cmd;
    }
};

// An item whose data lies past the archive's end: 51, nothing created, and its reports in the
// form of a code without a text of its own.
TEST_F(ExtractReports, AnItemWhoseDataCannotBeReadGives51WithTheTitleForItsText) {
    // The local header claims an extra field of 60000 bytes that the file does not have: the
    // member's data would start past the end.
    Entry e = storedEntry("one.txt", "content");
    e.localExtra = Bytes(60000, 0);
    Archive archive;
    archive.entries = {e};
    Bytes bytes = build(archive);
    const size_t extraAt = 30 + 7;
    bytes.erase(bytes.begin() + long(extraAt), bytes.begin() + long(extraAt + 60000 - 10));
    const size_t end = bytes.size() - 22;
    uint32_t offset = uint32_t(bytes[end + 16]) | uint32_t(bytes[end + 17]) << 8 |
                      uint32_t(bytes[end + 18]) << 16 | uint32_t(bytes[end + 19]) << 24;
    offset -= 60000 - 10;
    for (int i = 0; i < 4; ++i) bytes[end + 16 + size_t(i)] = uint8_t(offset >> (8 * i));
    const std::string path = dir.file("past-the-end.zip");
    writeBytes(path, bytes);

    for (const char *filespec : {static_cast<const char *>(nullptr), "*.*"}) {
        SCOPED_TRACE(filespec != nullptr ? "selection" : "by index");
        recorder.calls.clear();
        api_test::ScopedLogFile log(dir.path());
        UNZIPCMDSTRUCT cmd = extract(path, filespec);
        cmd.diagnosticLogFlag = 1;
        EXPECT_EQ(punzip(&cmd), UZ_READ_FAILED);
        const std::vector<test_support::MessageCall> reports =
            test_support::callsOfKind(recorder.calls, 11);
        ASSERT_FALSE(reports.empty());
        for (const test_support::MessageCall &call : reports) {
            EXPECT_EQ(call.first, UZ_READ_FAILED);
            EXPECT_EQ(call.title, "Parvel UnZIP Error:");
            EXPECT_EQ(call.text, "");
        }
        const std::string logged = log.text();
        EXPECT_NE(logged.find("\r\nParvel UnZIP Error: Parvel UnZIP Error: (Problem extracting "
                              "file(s))\n\r\n"),
                  std::string::npos)
            << logged;
        EXPECT_EQ(logged.find("Can't read"), std::string::npos) << logged;
        EXPECT_FALSE(test_support::fileExists(out + "/one.txt"));
    }
}

// Names whose last component is "." among ordinary items: the selection extracts the others
// and succeeds; the "." items make their directories and write nothing.
TEST_F(ExtractReports, ANameEndingInADotComponentIsTakenLikeADirectoryItem) {
    Archive archive;
    for (const char *n : {"first.txt", ".", "sub/.", "last.txt"})
        archive.entries.push_back(storedEntry(n, std::string("content of ") + n));
    const std::string path = dir.file("dots.zip");
    writeZip(path, archive);

    UNZIPCMDSTRUCT cmd = extract(path, "*.*");
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_TRUE(test_support::reportLines(recorder.calls).empty());
    EXPECT_EQ(test_support::readFile(out + "/first.txt").size(), std::string("content of first.txt").size());
    EXPECT_EQ(test_support::readFile(out + "/last.txt").size(), std::string("content of last.txt").size());
    EXPECT_TRUE(std::filesystem::is_directory(out + "/sub"));
    EXPECT_TRUE(std::filesystem::is_empty(out + "/sub"));
    std::vector<std::string> entries;
    for (const auto &e : std::filesystem::directory_iterator(out)) {
        std::string name = e.path().filename().string();
#if defined(_WIN32)
        // Files are created under upper-case names there.
        for (char &ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
#endif
        entries.push_back(name);
    }
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"first.txt", "last.txt", "sub"}));

    // By index, and in a test, each gives 0 on its own.
    for (int32_t index : {1, 2}) {
        for (int32_t test : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "index " << index << " test " << test);
            recorder.calls.clear();
            cmd = extract(path, nullptr, index);
            cmd.testFlag = test;
            EXPECT_EQ(punzip(&cmd), UZ_OK);
            EXPECT_TRUE(test_support::reportLines(recorder.calls).empty());
        }
    }
}

}  // namespace
