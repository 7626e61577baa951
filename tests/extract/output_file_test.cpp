// Output files on their own: permission, the read-only refusal and its retry, the open
// archive's protection, text mode, and the time stamp's normalisation.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <ctime>

#include "file_facts.h"
#include "platform/files.h"
#include "record/api/entry.h"
#include "record/extract/output_file.h"
#include "record/extract/pipeline.h"
#include "record/report/settings.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

auto &output = api::recordSession().output;

struct OutputFileTest : ::testing::Test {
    test_support::ScratchDir dir;
    std::string path;
    void SetUp() override {
        path = dir.file("OUT.TXT");
        api::recordSession().settings.subOptionReadOnly = false;
        output.openMode = extract::OpenMode::Binary;
        output.outputAttributes = 0;
    }
    void TearDown() override {
        extract::closeOutputFile(api::recordSession());
        api::recordSession().settings.subOptionReadOnly = false;
        output.openMode = extract::OpenMode::Binary;
    }
    std::string contents() const {
        auto bytes = test_support::readFile(path);
        return std::string(bytes.begin(), bytes.end());
    }
    void stamp(int year, int month, int day, int hour, int minute, int second) {
        api::recordSession().pipeline.localHeader.modDate =
            uint16_t(((year - 1980) << 9) | (month << 5) | day);
        api::recordSession().pipeline.localHeader.modTime =
            uint16_t((hour << 11) | (minute << 5) | (second / 2));
    }
    // Ends the member as one that decoded and checked out: stamped and put in place.
    void settle() {
        extract::finishOutputFile(api::recordSession());
        ASSERT_EQ(extract::settleOutputFile(api::recordSession(), 0), 0) << output.failure;
    }
    void put(const std::string &bytes) {
        const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
        EXPECT_EQ(extract::writeOutputBytes(api::recordSession(), p, bytes.size()), bytes.size());
    }
};

TEST_F(OutputFileTest, NewFilesAreForTheOwnerOnlyAndTruncateOldOnes) {
    test_support::writeFile(path, std::string("a much longer old content"));
#if !defined(_WIN32)
    ::chmod(path.c_str(), 0644);
#endif
    ASSERT_EQ(extract::createOutputFile(api::recordSession(), path), 0);
    put("new");
    settle();
    EXPECT_EQ(contents(), "new");
    const std::string fresh = dir.file("FRESH.TXT");
    ASSERT_EQ(extract::createOutputFile(api::recordSession(), fresh), 0);
    settle();
#if defined(_WIN32)
    // Windows has no owner-only mode bits: a new file takes its directory's access, and none
    // of the attributes that would hide it or keep it from being written.
    const DWORD a = file_facts::attributes(fresh);
    ASSERT_NE(a, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u);
#else
    struct stat st;
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST_F(OutputFileTest, AReadOnlyFileIsRecreatedOnlyWithTheRetryOption) {
    test_support::writeFile(path, std::string("kept"));
    ASSERT_TRUE(file_facts::makeReadOnly(path));
    EXPECT_EQ(extract::createOutputFile(api::recordSession(), path), 28);
    EXPECT_EQ(output.outputHandle, -1);
    EXPECT_EQ(contents(), "kept");

    api::recordSession().settings.subOptionReadOnly = true;
    ASSERT_EQ(extract::createOutputFile(api::recordSession(), path), 0);
    put("replaced");
    settle();
    EXPECT_EQ(contents(), "replaced");
}

TEST_F(OutputFileTest, TheOpenArchiveCannotBeCreatedOverEvenWithTheRetryOption) {
    test_support::writeFile(path, std::string("PK archive bytes"));
    const int handle = platform::openReadDenyWrite(path);
    ASSERT_GE(handle, 0);
    api::recordSession().settings.subOptionReadOnly = true;
    EXPECT_EQ(extract::createOutputFile(api::recordSession(), path), 28);
    EXPECT_EQ(contents(), "PK archive bytes");
    platform::closeHandle(handle);
    EXPECT_EQ(extract::createOutputFile(api::recordSession(), path), 0)
        << "free again once the handle is closed";
}

TEST_F(OutputFileTest, TextModeWritesEveryLineFeedAsCarriageReturnLineFeed) {
    output.openMode = extract::OpenMode::Text;
    ASSERT_EQ(extract::createOutputFile(api::recordSession(), path), 0);
    put(std::string("\x41\x0A\x42", 3));
    put("\r\n\n");
    settle();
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
        stamp(c.year, c.month, c.day, c.hour, c.minute, c.second);
        output.outputAttributes = 0;
        ASSERT_EQ(extract::createOutputFile(api::recordSession(), path), 0);
        settle();
        EXPECT_EQ(output.outputHandle, -1);
        const int64_t expected =
            file_facts::localToEpoch(c.eYear, c.eMonth, c.eDay, c.eHour, c.eMinute, c.eSecond);
        ASSERT_NE(expected, -1);
        file_facts::Times times;
        ASSERT_TRUE(file_facts::fileTimes(path, times));
        EXPECT_EQ(times.modified, expected) << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(times.accessed, times.modified);
    }
}

#if !defined(_WIN32)
// Each stamp takes the daylight-saving rule of its own date, not that of the day it is
// extracted on: a winter and a summer time of a zone with summer time. The zone comes from
// the time zone database, which only POSIX has.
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
        api::recordSession().pipeline.localHeader.modDate =
            uint16_t(((2024 - 1980) << 9) | (c.month << 5) | 15);
        api::recordSession().pipeline.localHeader.modTime = uint16_t((10 << 11) | (30 << 5) | 10);
        ASSERT_EQ(extract::createOutputFile(api::recordSession(), path), 0);
        settle();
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

// Permission bits are POSIX's; Windows keeps the attributes themselves (below).
TEST_F(OutputFileTest, OnlyTheReadOnlyAttributeChangesThePermission) {
    for (uint32_t attributes : {0x00u, 0x02u, 0x04u, 0x20u, 0x10u}) {
        ::chmod(path.c_str(), 0600);
        output.outputAttributes = attributes & 7u;
        ASSERT_EQ(extract::createOutputFile(api::recordSession(), path), 0);
        settle();
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << attributes;
    }
    output.outputAttributes = 0x21u & 7u;
    ASSERT_EQ(extract::createOutputFile(api::recordSession(), path), 0);
    settle();
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    EXPECT_EQ(extract::makeWritable(path), 0);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

#endif

#if defined(_WIN32)
// The finished file has the item's read-only, hidden and system bits and the archive bit,
// never another (directory, volume label); each round creates over the file the round before
// left, so an existing hidden, system or read-only file is replaced too.
TEST_F(OutputFileTest, TheFileTakesTheItemsDosAttributesAndTheArchiveBit) {
    const DWORD shown = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                        FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY;
    const struct {
        uint32_t external;
        DWORD expected;
    } cases[] = {
        {0x00, FILE_ATTRIBUTE_ARCHIVE},
        {0x02, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        {0x04, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
        {0x06, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
        {0x10, FILE_ATTRIBUTE_ARCHIVE},
        {0x08, FILE_ATTRIBUTE_ARCHIVE},
        {0x20, FILE_ATTRIBUTE_ARCHIVE},
        {0x21, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
        {0x07, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                   FILE_ATTRIBUTE_ARCHIVE},
        {0x00, FILE_ATTRIBUTE_ARCHIVE},
    };
    api::recordSession().settings.subOptionReadOnly =
        true;  // the read-only rounds are followed by others
    stamp(2024, 1, 15, 10, 30, 20);
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(round++);
        output.outputAttributes = c.external & 7u;
        ASSERT_EQ(extract::createOutputFile(api::recordSession(), path), 0);
        put("content " + std::to_string(round));
        settle();
        EXPECT_EQ(contents(), "content " + std::to_string(round));
        EXPECT_EQ(file_facts::attributes(path) & shown, c.expected) << std::hex << c.external;
    }
}

// Making a file writable clears the read-only attribute alone; hidden, system and archive
// stay, and the file can be created over afterwards without the retry option.
TEST_F(OutputFileTest, MakeWritableClearsOnlyTheReadOnlyAttribute) {
    test_support::writeFile(path, std::string("old"));
    const DWORD set = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                      FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), set));
    EXPECT_EQ(extract::createOutputFile(api::recordSession(), path), 28);
    EXPECT_EQ(contents(), "old");
    EXPECT_EQ(extract::makeWritable(path), 0);
    EXPECT_EQ(file_facts::attributes(path) & set,
              DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_EQ(extract::createOutputFile(api::recordSession(), path), 0);
    put("new");
    settle();
    EXPECT_EQ(contents(), "new");
    EXPECT_NE(extract::makeWritable(dir.file("MISSING.TXT")), 0) << "no file, no success";
}

// Each stamp takes the daylight-saving rule of its own date: in a zone with summer time, a
// January and a July stamp (one of them in summer time, in either hemisphere) are apart from
// their local times by the zone's two different offsets. Taking the rule of the day of
// extraction would give both the same offset.
TEST_F(OutputFileTest, TheStampUsesTheDaylightSavingRuleOfItsDate) {
    TIME_ZONE_INFORMATION zone;
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID || zone.DaylightDate.wMonth == 0 ||
        zone.DaylightBias == zone.StandardBias)
        GTEST_SKIP() << "the system's time zone has no summer time (under Wine, start the "
                        "test with a zone that has, e.g. TZ=Europe/Berlin)";
    int64_t offsets[2] = {};
    const int months[2] = {1, 7};
    for (int i = 0; i < 2; ++i) {
        stamp(2024, months[i], 15, 10, 30, 20);
        ASSERT_EQ(extract::createOutputFile(api::recordSession(), path), 0);
        settle();
        file_facts::Times times;
        ASSERT_TRUE(file_facts::fileTimes(path, times));
        // The local time read as UTC, by the calendar alone.
        SYSTEMTIME fields = {};
        fields.wYear = 2024;
        fields.wMonth = static_cast<WORD>(months[i]);
        fields.wDay = 15;
        fields.wHour = 10;
        fields.wMinute = 30;
        fields.wSecond = 20;
        FILETIME asUtc;
        ASSERT_TRUE(SystemTimeToFileTime(&fields, &asUtc));
        offsets[i] = times.modified - file_facts::epochOf(asUtc);
    }
    const int64_t standard = int64_t(zone.Bias + zone.StandardBias) * 60;
    const int64_t daylight = int64_t(zone.Bias + zone.DaylightBias) * 60;
    EXPECT_TRUE((offsets[0] == standard && offsets[1] == daylight) ||
                (offsets[0] == daylight && offsets[1] == standard))
        << offsets[0] << " " << offsets[1] << " (standard " << standard << ", summer "
        << daylight << ")";
}

// Local time is the system's: the run-time library's TZ variable, which names some other
// zone here, changes no stamp.
TEST_F(OutputFileTest, TheStampFollowsTheSystemsZoneNotTheRuntimesVariable) {
    const char *saved = std::getenv("TZ");
    const std::string previous = saved != nullptr ? saved : "";
    const int64_t expected = file_facts::localToEpoch(2024, 1, 15, 10, 30, 20);
    ASSERT_NE(expected, -1);
    for (const char *variable : {"XYZ-5", "ABC+7DEF"}) {
        _putenv_s("TZ", variable);
        _tzset();
        stamp(2024, 1, 15, 10, 30, 20);
        ASSERT_EQ(extract::createOutputFile(api::recordSession(), path), 0);
        settle();
        file_facts::Times times;
        EXPECT_TRUE(file_facts::fileTimes(path, times));
        EXPECT_EQ(times.modified, expected) << variable;
    }
    _putenv_s("TZ", previous.c_str());
    _tzset();
}
#endif

}  // namespace
