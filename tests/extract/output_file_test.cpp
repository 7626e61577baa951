// Output files on their own: permission, the read-only refusal and its retry, the open
// archive's protection, text mode, and the time stamp's normalisation.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include "api/entry.h"
#include "extract/output_file.h"
#include "extract/pipeline.h"
#include "platform/files.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using extract::output;

struct OutputFileTest : ::testing::Test {
    test_support::ScratchDir dir;
    std::string path;
    void SetUp() override {
        path = dir.file("OUT.TXT");
        api::entry.subOptionReadOnly = false;
        output.openMode = extract::OpenMode::Binary;
        output.outputAttributes = 0;
    }
    void TearDown() override {
        extract::closeOutputFile();
        api::entry.subOptionReadOnly = false;
        output.openMode = extract::OpenMode::Binary;
    }
    std::string contents() const {
        auto bytes = test_support::readFile(path);
        return std::string(bytes.begin(), bytes.end());
    }
    void put(const std::string &bytes) {
        const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
        EXPECT_EQ(extract::writeOutputBytes(p, bytes.size()), bytes.size());
    }
};

TEST_F(OutputFileTest, NewFilesAreForTheOwnerOnlyAndTruncateOldOnes) {
    test_support::writeFile(path, std::string("a much longer old content"));
    ::chmod(path.c_str(), 0644);
    ASSERT_EQ(extract::createOutputFile(path), 0);
    put("new");
    extract::closeOutputFile();
    EXPECT_EQ(contents(), "new");
    const std::string fresh = dir.file("FRESH.TXT");
    ASSERT_EQ(extract::createOutputFile(fresh), 0);
    extract::closeOutputFile();
    struct stat st;
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(OutputFileTest, AReadOnlyFileIsRecreatedOnlyWithTheRetryOption) {
    test_support::writeFile(path, std::string("kept"));
    ::chmod(path.c_str(), 0400);
    EXPECT_EQ(extract::createOutputFile(path), 28);
    EXPECT_EQ(output.outputHandle, -1);
    EXPECT_EQ(contents(), "kept");

    api::entry.subOptionReadOnly = true;
    ASSERT_EQ(extract::createOutputFile(path), 0);
    put("replaced");
    extract::closeOutputFile();
    EXPECT_EQ(contents(), "replaced");
}

TEST_F(OutputFileTest, TheOpenArchiveCannotBeCreatedOverEvenWithTheRetryOption) {
    test_support::writeFile(path, std::string("PK archive bytes"));
    const int handle = platform::openReadDenyWrite(path);
    ASSERT_GE(handle, 0);
    api::entry.subOptionReadOnly = true;
    EXPECT_EQ(extract::createOutputFile(path), 28);
    EXPECT_EQ(contents(), "PK archive bytes");
    platform::closeHandle(handle);
    EXPECT_EQ(extract::createOutputFile(path), 0) << "free again once the handle is closed";
}

TEST_F(OutputFileTest, TextModeWritesEveryLineFeedAsCarriageReturnLineFeed) {
    output.openMode = extract::OpenMode::Text;
    ASSERT_EQ(extract::createOutputFile(path), 0);
    put(std::string("\x41\x0A\x42", 3));
    put("\r\n\n");
    extract::closeOutputFile();
    EXPECT_EQ(contents(), std::string("\x41\x0D\x0A\x42\r\r\n\r\n"));
}

struct StampCase {
    int year, month, day, hour, minute, second;  // as packed (month and day may be 0)
    int eYear, eMonth, eDay, eHour, eMinute, eSecond;  // the normalised local time
};

TEST_F(OutputFileTest, TheStampIsTheLocalHeadersTimeNormalised) {
    const StampCase cases[] = {
        {2024, 1, 15, 10, 30, 20, 2024, 1, 15, 10, 30, 20},
        {2024, 7, 15, 23, 59, 58, 2024, 7, 15, 23, 59, 58},
        {2024, 0, 10, 8, 0, 0, 2023, 12, 10, 8, 0, 0},     // month 0: December before
        {2024, 3, 0, 8, 0, 0, 2024, 2, 29, 8, 0, 0},       // day 0: last of the month before
        {2024, 3, 1, 8, 0, 62, 2024, 3, 1, 8, 1, 2},       // 62 seconds: the next minute
    };
    for (const StampCase &c : cases) {
        extract::pipeline.localHeader.modDate =
            uint16_t(((c.year - 1980) << 9) | (c.month << 5) | c.day);
        extract::pipeline.localHeader.modTime =
            uint16_t((c.hour << 11) | (c.minute << 5) | (c.second / 2));
        output.outputAttributes = 0;
        ASSERT_EQ(extract::createOutputFile(path), 0);
        extract::finishOutputFile();
        EXPECT_EQ(output.outputHandle, -1);
        struct tm t = {};
        t.tm_year = c.eYear - 1900;
        t.tm_mon = c.eMonth - 1;
        t.tm_mday = c.eDay;
        t.tm_hour = c.eHour;
        t.tm_min = c.eMinute;
        t.tm_sec = c.eSecond;
        t.tm_isdst = -1;
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, ::mktime(&t)) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(st.st_atime, st.st_mtime);
    }
}

// Each stamp takes the daylight-saving rule of its own date, not that of the day it is
// extracted on: a winter and a summer time of a zone with summer time.
TEST_F(OutputFileTest, TheStampUsesTheDaylightSavingRuleOfItsDate) {
    if (!test_support::fileExists("/usr/share/zoneinfo/Europe/Berlin"))
        GTEST_SKIP() << "no time zone data";
    const char *saved = std::getenv("TZ");
    const std::string previous = saved != nullptr ? saved : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    const struct {
        int month;
        time_t utc;
    } cases[] = {{1, 1705311020}, {7, 1721032220}};  // 10:30:20 local: 09:30:20 and 08:30:20 UTC
    for (const auto &c : cases) {
        extract::pipeline.localHeader.modDate = uint16_t(((2024 - 1980) << 9) | (c.month << 5) | 15);
        extract::pipeline.localHeader.modTime = uint16_t((10 << 11) | (30 << 5) | 10);
        ASSERT_EQ(extract::createOutputFile(path), 0);
        extract::finishOutputFile();
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, c.utc) << c.month;
    }
    if (saved != nullptr)
        ::setenv("TZ", previous.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST_F(OutputFileTest, OnlyTheReadOnlyAttributeChangesThePermission) {
    for (uint32_t attributes : {0x00u, 0x02u, 0x04u, 0x20u, 0x10u}) {
        ::chmod(path.c_str(), 0600);
        output.outputAttributes = attributes & 7u;
        ASSERT_EQ(extract::createOutputFile(path), 0);
        extract::finishOutputFile();
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << attributes;
    }
    output.outputAttributes = 0x21u & 7u;
    ASSERT_EQ(extract::createOutputFile(path), 0);
    extract::finishOutputFile();
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    EXPECT_EQ(extract::makeWritable(path), 0);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
