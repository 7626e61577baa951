// The diagnostic log: where it lives, the exact bytes of its three records, and the calls
// that leave them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#endif
#include <filesystem>
#include <string>

#include "api_fixture.h"
#include "punzip.h"
#include "record/api/entry.h"
#include "record/report/diagnostic_log.h"
#include "record/report/settings.h"
#include "support/test_support.h"

using api_test::ApiTest;
using api_test::ScopedEnv;
using test_support::makeCommand;

namespace {

class LogTest : public ApiTest {
protected:
    // On POSIX the state directory does not exist yet: the first record creates it.
    LogTest() : log_(dir.file("state")) {}
    const std::string &logFile() const { return log_.path(); }
    std::string logText() const { return log_.text(); }
    void removeLog() const { log_.remove(); }
    test_support::ScratchDir dir;

private:
    api_test::ScopedLogFile log_;
};

template <typename T>
T fake(uintptr_t value) {
    return reinterpret_cast<T>(value);
}

// A pointer value as wide as the ABI's pointers: every hexadecimal digit of it is logged.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr uintptr_t kWidePointer = 0x1deadbeef0;
constexpr const char *kWidePointerLine = "lpszDestination: 0x1deadbeef0 \r\n";
#else
constexpr uintptr_t kWidePointer = 0xdeadbeef;
constexpr const char *kWidePointerLine = "lpszDestination: 0xdeadbeef \r\n";
#endif

// A record whose every field holds a value of its own.
UNZIPCMDSTRUCT sampleRecord() {
    UNZIPCMDSTRUCT r;
    std::memset(&r, 0, sizeof r);
    r.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
    r.Function = 5;
    r.lpszZIPFile = fake<const char *>(0x12345678);
    r.zInfo = nullptr;
    r.lpszFilespec = fake<const char *>(0xabc);
    r.index = -3;
    r.lpszDestination = fake<const char *>(kWidePointer);
    r.freshenFlag = 1;
    r.overWriteFlag = 2;
    r.quietFlag = 1;
    r.noDirectoryNamesFlag = 1;
    r.noDirectoryItemsFlag = 1;
    r.lpMinorStatus = fake<UnzipStatusCallback>(0x4000);
    r.lpMinorUserData = 7;
    r.lpMajorUserData = 0xffffffff;
    r.returnCount = 12;
    r.lpszReturnString = fake<char *>(0x55);
    r.diagnosticLogFlag = 1;
    r.textModeFlag = 1;
    r.decryptFlag = 1;
    r.lpszDecryptCode = fake<const char *>(0x66);
    r.lpMessageDisplay = fake<UnzipMessageCallback>(0x77);
    r.lpMessageDisplayData = 0x88;
    r.wUnzipSubOptions = 3;
    return r;
}

std::string incomingHead() {
    return "\r\n--- UNZIP Command, Incoming Values ---\r\n"
           "Function: 5 \r\n"
           "lpszZIPFile: 0x12345678 \r\n"
           "zInfo: 00000000 \r\n"
           "lpszFilespec: 0x000abc \r\n"
           "index: -3 \r\n" +
           std::string(kWidePointerLine) +
           "freshenFlag: 1 \r\n"
           "updateFlag: 0 \r\n"
           "overWriteFlag: 2 \r\n"
           "quietFlag: 1 \r\n"
           "testFlag: 0 \r\n"
           "noDirectoryNamesFlag: 1 \r\n"
           "recurseFlag: 0 \r\n"
           "noDirectoryItemsFlag: 1 \r\n"
           "lpMinorStatus: 0x004000 \r\n"
           "lpMinorUserData: 0x000007 \r\n"
           "lpMajorStatus: 00000000 \r\n"
           "lpMajorUserData: 0xffffffff \r\n"
           "returnCount: 12 \r\n"
           "lpszReturnString: 0x000055 \r\n"
           "decryptFlag: 1 \r\n"
           "lpszDecryptCode: 0x000066 \r\n";
}

TEST_F(LogTest, IncomingValuesOfAFullRecord) {
    api::recordSession().settings.logEnabled = true;
    UNZIPCMDSTRUCT r = sampleRecord();
    report::logIncomingValues(api::recordSession(), &r);
    EXPECT_EQ(logText(), incomingHead() +
                             "lpMessageDisplay: 0x000077 \r\n"
                             "lpMessageDisplayData: 0x000088 \r\n"
                             "wUnzipSubOptions: 0x03 \r\n"
                             "\r\n");
}

// Only what lies within the caller's record is read: a short record's last three lines show
// 0 whatever follows it in memory, and so does a record of a size that is neither form.
TEST_F(LogTest, IncomingValuesReadOnlyWithinTheRecord) {
    api::recordSession().settings.logEnabled = true;
    const std::string zeroTail = "lpMessageDisplay: 00000000 \r\n"
                                 "lpMessageDisplayData: 00000000 \r\n"
                                 "wUnzipSubOptions: 0000 \r\n"
                                 "\r\n";
    for (int32_t size : {UNZIPCMDSTRUCT_SIZE_SHORT, 0, UNZIPCMDSTRUCT_SIZE_FULL + 2}) {
        removeLog();
        UNZIPCMDSTRUCT r = sampleRecord();
        r.structSize = size;
        report::logIncomingValues(api::recordSession(), &r);
        EXPECT_EQ(logText(), incomingHead() + zeroTail) << size;
    }
}

TEST_F(LogTest, OutgoingValuesAndErrorLines) {
    api::recordSession().settings.logEnabled = true;
    UNZIPCMDSTRUCT r = sampleRecord();
    report::logOutgoingValues(api::recordSession(), 0, &r);
    report::logOutgoingValues(api::recordSession(), 9, &r);
    report::logErrorLine(api::recordSession(), "Parvel UnZIP Error: Bad CRC \n");
    EXPECT_EQ(logText(),
              "Parvel UnZIP Response: 0 - \r\nreturnCount: 12\r\nlpszReturnString: 55 \r\n"
              "Parvel UnZIP Response: 9 File not found \r\nreturnCount: 12\r\n"
              "lpszReturnString: 55 \r\n"
              "\r\nParvel UnZIP Error: Bad CRC \n\r\n");
}

TEST_F(LogTest, WritersDoNothingWhileLoggingIsOff) {
    UNZIPCMDSTRUCT r = sampleRecord();
    report::logIncomingValues(api::recordSession(), &r);
    report::logErrorLine(api::recordSession(), "x\n");
    report::logOutgoingValues(api::recordSession(), 0, &r);
    EXPECT_FALSE(test_support::fileExists(logFile()));
}

// A refused call: its incoming values and its error line, no outgoing values. The second
// call appends; a call without the flag adds nothing, not even its error line.
TEST_F(LogTest, RefusedCallsAppendAndUnloggedCallsLeaveNothing) {
    UNZIPCMDSTRUCT cmd = makeCommand(UZF_COUNT_ITEMS, nullptr);
    cmd.quietFlag = 1;
    cmd.diagnosticLogFlag = 1;
    EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
    const std::string record =
        "\r\n--- UNZIP Command, Incoming Values ---\r\n"
        "Function: 1 \r\nlpszZIPFile: 00000000 \r\nzInfo: 00000000 \r\n"
        "lpszFilespec: 00000000 \r\nindex: 0 \r\nlpszDestination: 00000000 \r\n"
        "freshenFlag: 0 \r\nupdateFlag: 0 \r\noverWriteFlag: 0 \r\nquietFlag: 1 \r\n"
        "testFlag: 0 \r\nnoDirectoryNamesFlag: 0 \r\nrecurseFlag: 0 \r\n"
        "noDirectoryItemsFlag: 0 \r\nlpMinorStatus: 00000000 \r\n"
        "lpMinorUserData: 00000000 \r\nlpMajorStatus: 00000000 \r\n"
        "lpMajorUserData: 00000000 \r\nreturnCount: 0 \r\nlpszReturnString: 00000000 \r\n"
        "decryptFlag: 0 \r\nlpszDecryptCode: 00000000 \r\nlpMessageDisplay: 00000000 \r\n"
        "lpMessageDisplayData: 00000000 \r\nwUnzipSubOptions: 0000 \r\n\r\n"
        "\r\nParvel UnZIP Error: Command syntax error (ZIP filename not provided)\n\r\n";
    EXPECT_EQ(logText(), record);
#if !defined(_WIN32)
    // The state directory made for the log is the user's own.
    EXPECT_EQ(std::filesystem::status(dir.file("state")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
#endif

    EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
    EXPECT_EQ(logText(), record + record);

    cmd.diagnosticLogFlag = 0;
    EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
    EXPECT_EQ(logText(), record + record);
}

// A re-entry is logged, as one error line, when the running call logs, whatever the nested
// record says.
TEST_F(LogTest, ReentryLeavesOneErrorLineUnderTheRunningCallsSetting) {
    struct Nest {
        static int32_t PUNZIP_API callback(int32_t, uint32_t, int32_t first, int32_t,
                                           const char *, const char *, uintptr_t) {
            if (first == UZ_SYNTAX_ERROR) {
                UNZIPCMDSTRUCT nested = makeCommand(UZF_COUNT_ITEMS, "b.zip");
                nested.quietFlag = 1;
                nested.diagnosticLogFlag = 0;
                punzip(&nested);
            }
            return UZ_ID_OK;
        }
    };
    UNZIPCMDSTRUCT cmd = makeCommand(0, "a.zip");
    cmd.diagnosticLogFlag = 1;
    cmd.lpMessageDisplay = &Nest::callback;
    EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
    const std::string text = logText();
    const std::string endOfIncoming = "wUnzipSubOptions: 0000 \r\n\r\n";
    size_t end = text.find(endOfIncoming);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text.rfind("\r\n--- UNZIP Command, Incoming Values ---\r\nFunction: 0 \r\n", 0), 0u);
    EXPECT_EQ(text.substr(end + endOfIncoming.size()),
              "\r\nParvel UnZIP Error: Command syntax error (Unknown function requested)\n\r\n"
              "\r\nParvel UnZIP Error: Busy, can't re-enter now (Re-entry not permitted)\n\r\n");
}

// A successful query: its incoming values and its outgoing values with result 0.
TEST_F(LogTest, SuccessfulCallLogsIncomingAndOutgoingValues) {
    const std::string archive = dir.file("c.zip");
    test_support::runPython("import zipfile\n"
                            "with zipfile.ZipFile('" + archive + "', 'w') as z:\n"
                            "    z.writestr('a.txt', 'hello')\n"
                            "    z.comment = b'seven!!'\n");
    UNZIPCMDSTRUCT cmd = makeCommand(UZF_COMMENT_LENGTH, archive.c_str());
    cmd.quietFlag = 1;
    cmd.diagnosticLogFlag = 1;
    ASSERT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_EQ(cmd.returnCount, 7);
    char zipPointer[64];
    std::snprintf(zipPointer, sizeof zipPointer, "%#08lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(archive.c_str())));
    EXPECT_EQ(logText(),
              "\r\n--- UNZIP Command, Incoming Values ---\r\n"
              "Function: 5 \r\nlpszZIPFile: " + std::string(zipPointer) + " \r\nzInfo: 00000000 \r\n"
              "lpszFilespec: 00000000 \r\nindex: 0 \r\nlpszDestination: 00000000 \r\n"
              "freshenFlag: 0 \r\nupdateFlag: 0 \r\noverWriteFlag: 0 \r\nquietFlag: 1 \r\n"
              "testFlag: 0 \r\nnoDirectoryNamesFlag: 0 \r\nrecurseFlag: 0 \r\n"
              "noDirectoryItemsFlag: 0 \r\nlpMinorStatus: 00000000 \r\n"
              "lpMinorUserData: 00000000 \r\nlpMajorStatus: 00000000 \r\n"
              "lpMajorUserData: 00000000 \r\nreturnCount: 0 \r\nlpszReturnString: 00000000 \r\n"
              "decryptFlag: 0 \r\nlpszDecryptCode: 00000000 \r\nlpMessageDisplay: 00000000 \r\n"
              "lpMessageDisplayData: 00000000 \r\nwUnzipSubOptions: 0000 \r\n\r\n"
              "Parvel UnZIP Response: 0 - \r\nreturnCount: 7\r\nlpszReturnString: 0 \r\n");
}

// The decryption code never reaches the log: only its pointer does.
TEST_F(LogTest, DecryptionCodeIsLoggedAsAPointerOnly) {
    const char *code = "SecretWord42";
    UNZIPCMDSTRUCT cmd = makeCommand(0, "/some/archive/path.zip");
    cmd.quietFlag = 1;
    cmd.diagnosticLogFlag = 1;
    cmd.decryptFlag = 1;
    cmd.lpszDecryptCode = code;
    EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
    const std::string text = logText();
    EXPECT_EQ(text.find("SecretWord42"), std::string::npos);
    EXPECT_EQ(text.find("/some/archive"), std::string::npos);
    char pointer[64];
    std::snprintf(pointer, sizeof pointer, "lpszDecryptCode: %#08lx \r\n",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(code)));
    EXPECT_NE(text.find(pointer), std::string::npos);
}

// A log that cannot be written loses its records; the call's result is unaffected.
TEST_F(LogTest, UnwritableLogIsIgnored) {
    UNZIPCMDSTRUCT cmd = makeCommand(UZF_COUNT_ITEMS, nullptr);
    cmd.quietFlag = 1;
    cmd.diagnosticLogFlag = 1;

    std::filesystem::create_directories(logFile());  // not a file
    EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
    EXPECT_TRUE(std::filesystem::is_empty(logFile()));
    removeLog();

#if !defined(_WIN32)
    test_support::writeFile(dir.file("blocker"), std::string("x"));
    {
        ScopedEnv state("XDG_STATE_HOME", dir.file("blocker/state").c_str());  // under a file
        EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
    }
    std::filesystem::create_symlink(dir.file("elsewhere"), logFile());
    EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
    EXPECT_FALSE(test_support::fileExists(dir.file("elsewhere"))) << "a link is not followed";
    removeLog();
    EXPECT_EQ(test_support::readFile(dir.file("blocker")).size(), 1u);
#endif
}

// A read-only log is left as it is, and the call's result is unaffected.
TEST_F(LogTest, ReadOnlyLogIsLeftAsItIs) {
    UNZIPCMDSTRUCT cmd = makeCommand(UZF_COUNT_ITEMS, nullptr);
    cmd.quietFlag = 1;
    cmd.diagnosticLogFlag = 1;
    std::filesystem::create_directories(std::filesystem::path(logFile()).parent_path());
    const std::string earlier = "\r\nan earlier record\r\n";
    test_support::writeFile(logFile(), earlier);
    // On Windows this sets the read-only attribute.
    std::filesystem::permissions(logFile(), std::filesystem::perms::owner_read,
                                 std::filesystem::perm_options::replace);
    if (std::ofstream(logFile(), std::ios::app)) {
        std::filesystem::permissions(logFile(), std::filesystem::perms::owner_all);
        test_support::writeFile(logFile(), earlier);
        GTEST_SKIP() << "this user writes read-only files (root does, under Wine too)";
    }
    EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
    EXPECT_EQ(logText(), earlier);
}

#if defined(_WIN32)
// A log that another program holds open with writers denied cannot be opened: its record is
// lost and the call's result is unaffected; once the file is free again the next call appends.
TEST_F(LogTest, LogHeldWithWritersDeniedIsLeftAsItIs) {
    UNZIPCMDSTRUCT cmd = makeCommand(UZF_COUNT_ITEMS, nullptr);
    cmd.quietFlag = 1;
    cmd.diagnosticLogFlag = 1;
    const std::string earlier = "\r\nan earlier record\r\n";
    test_support::writeFile(logFile(), earlier);
    const int holder = _sopen(logFile().c_str(), _O_RDONLY | _O_BINARY, _SH_DENYWR);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
    _close(holder);
    EXPECT_EQ(logText(), earlier);

    // A holder that denies readers but lets writers in: the log is appended to, never
    // created afresh over the earlier records.
    const int writer = _sopen(logFile().c_str(), _O_WRONLY | _O_BINARY, _SH_DENYRD);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
    _close(writer);
    EXPECT_EQ(logText().rfind(earlier, 0), 0u) << "the earlier records are kept";
    test_support::writeFile(logFile(), earlier);

    EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
    const std::string text = logText();
    EXPECT_EQ(text.rfind(earlier + "\r\n--- UNZIP Command, Incoming Values ---\r\n", 0), 0u);
    const std::string line =
        "\r\nParvel UnZIP Error: Command syntax error (ZIP filename not provided)\n\r\n";
    ASSERT_GE(text.size(), line.size());
    EXPECT_EQ(text.substr(text.size() - line.size()), line);
}
#endif

#if !defined(_WIN32)
// Without XDG_STATE_HOME (or with a relative one) the log lives in $HOME/.local/state,
// which is created when missing.
TEST_F(LogTest, DefaultDirectoryUnderHome) {
    UNZIPCMDSTRUCT cmd = makeCommand(UZF_COUNT_ITEMS, nullptr);
    cmd.quietFlag = 1;
    cmd.diagnosticLogFlag = 1;
    ScopedEnv home("HOME", dir.path().c_str());
    for (const char *state : {static_cast<const char *>(nullptr), "", "relative/state"}) {
        ScopedEnv xdg("XDG_STATE_HOME", state);
        std::filesystem::remove_all(dir.file(".local"));
        EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
        EXPECT_TRUE(test_support::fileExists(dir.file(".local/state/PARVEL.LOG")))
            << (state ? state : "unset");
        EXPECT_EQ(std::filesystem::status(dir.file(".local/state")).permissions() &
                      std::filesystem::perms::all,
                  std::filesystem::perms::owner_all);
    }
    EXPECT_FALSE(std::filesystem::exists("relative/state")) << "a relative path is ignored";
}
#else
// The log lives in the Windows directory, whatever the environment says.
TEST_F(LogTest, LogLivesInTheWindowsDirectoryWhateverTheEnvironmentSays) {
    UNZIPCMDSTRUCT cmd = makeCommand(UZF_COUNT_ITEMS, nullptr);
    cmd.quietFlag = 1;
    cmd.diagnosticLogFlag = 1;
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv xdg("XDG_STATE_HOME", dir.file("state").c_str());
    EXPECT_EQ(punzip(&cmd), UZ_SYNTAX_ERROR);
    const std::string line =
        "\r\nParvel UnZIP Error: Command syntax error (ZIP filename not provided)\n\r\n";
    const std::string text = logText();
    ASSERT_GE(text.size(), line.size());
    EXPECT_EQ(text.substr(text.size() - line.size()), line);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "nothing under HOME or XDG_STATE_HOME";
}
#endif

}  // namespace
