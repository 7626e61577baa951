// What an operation holds is released however its call ends. A callback that throws a C++
// exception through the library ends the call with a result (never with the exception), and
// leaves nothing behind: no descriptor, no half-written file, no selection loop still "in
// progress" that would make the next calls skip the archive's name and cache check (a count
// of another archive then gave the old archive's count, and a count of matches never ended).
// Every descriptor the library opens is closed when the process runs another program.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api_fixture.h"
#include "punzip.h"
#include "record/api/entry.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using api_test::ApiTest;
using test_support::makeCommand;
using test_support::MessageRecorder;
using test_support::ScratchDir;

// Where the throwing callback sits, and what it throws.
enum class Thrower { MinorStatus, MajorStatus, Display };
enum class Throws { RuntimeError, BadAlloc };

struct ThrowCase {
    const char *name;
    Thrower thrower;
    int32_t kind;  // for Display: the message kind it throws at
    Throws throws;
    int32_t function;
    const char *archive;   // in the fixture's directory, or a fixture under tests/data
    const char *filespec;  // null: index 0
    bool existingFile;     // the destination already holds the item, with other content
    const char *item;      // the output file that must not be left half-written
    int32_t result;
    const char *reportReason;  // the report's extra text (after the result's text)
};

std::string caseName(const testing::TestParamInfo<ThrowCase> &info) { return info.param.name; }
void PrintTo(const ThrowCase &c, std::ostream *os) { *os << c.name; }

const ThrowCase kThrowCases[] = {
    {"MinorStatusAtAMembersStartInTheSelectionLoop", Thrower::MinorStatus, 0,
     Throws::RuntimeError, UZF_EXTRACT, "big.zip", "*.*", false, "big.bin", UZ_BAD_STRUCTURE,
     "the operation was stopped by an exception: callback gave up"},
    {"MinorStatusAtAMembersStartByIndex", Thrower::MinorStatus, 0, Throws::RuntimeError,
     UZF_EXTRACT, "big.zip", nullptr, false, "big.bin", UZ_BAD_STRUCTURE,
     "the operation was stopped by an exception: callback gave up"},
    {"MajorStatusBeforeAnItem", Thrower::MajorStatus, 0, Throws::RuntimeError, UZF_EXTRACT,
     "big.zip", "*.*", false, "big.bin", UZ_BAD_STRUCTURE,
     "the operation was stopped by an exception: callback gave up"},
    {"MajorStatusOutOfMemory", Thrower::MajorStatus, 0, Throws::BadAlloc, UZF_EXTRACT,
     "big.zip", "*.*", false, "big.bin", UZ_NO_MEMORY2, ""},
    {"DisplayAtTheOverwriteQuestion", Thrower::Display, 8, Throws::RuntimeError, UZF_EXTRACT,
     "big.zip", "*.*", true, "big.bin", UZ_BAD_STRUCTURE,
     "the operation was stopped by an exception: callback gave up"},
    {"DisplayAtTheWrongCodeQuestion", Thrower::Display, 9, Throws::RuntimeError, UZF_EXTRACT,
     "fixtures/encrypted/CRYPTZ0.ZIP", "*.*", false, "TEXT.TXT", UZ_BAD_STRUCTURE,
     "the operation was stopped by an exception: callback gave up"},
    {"DisplayAtTheCataloguesReadError", Thrower::Display, 3, Throws::RuntimeError,
     UZF_NEXT_ITEM, "broken.zip", nullptr, false, nullptr, UZ_BAD_STRUCTURE,
     "the operation was stopped by an exception: callback gave up"},
};

#if defined(__linux__)
// The process's open descriptors.
std::vector<std::string> openDescriptors() {
    std::vector<std::string> fds;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.push_back(e.path().filename().string());
    return fds;
}
#endif

[[noreturn]] void throwAs(Throws throws) {
    if (throws == Throws::BadAlloc) throw std::bad_alloc();
    throw std::runtime_error("callback gave up");
}

struct Thrown {
    const ThrowCase *c = nullptr;
    int calls = 0;
    MessageRecorder reports;  // the reports of a call whose display does not throw

    static int32_t PUNZIP_API status(const char *, int32_t, uintptr_t data) {
        auto *self = reinterpret_cast<Thrown *>(data);
        ++self->calls;
        throwAs(self->c->throws);
    }
    static int32_t PUNZIP_API display(int32_t kind, uint32_t style, int32_t first,
                                      int32_t second, const char *text, const char *title,
                                      uintptr_t data) {
        auto *self = reinterpret_cast<Thrown *>(data);
        if (self->c->thrower == Thrower::Display && kind == self->c->kind) {
            ++self->calls;
            throwAs(self->c->throws);
        }
        return MessageRecorder::callback(kind, style, first, second, text, title,
                                         reinterpret_cast<uintptr_t>(&self->reports));
    }
};

class ReleaseTest : public ApiTest {
protected:
    static void SetUpTestSuite() {
        dir = new ScratchDir();
        test_support::runPython(
            "import zipfile\n"
            "with zipfile.ZipFile(r'" + dir->file("big.zip") + "', 'w') as z:\n"
            "    z.writestr('big.bin', bytes(i % 251 for i in range(300000)))\n"
            "    z.writestr('small.txt', b'small')\n"
            "with zipfile.ZipFile(r'" + dir->file("other.zip") + "', 'w') as z:\n"
            "    for n in ('a.txt', 'b.txt', 'c.txt'):\n"
            "        z.writestr(n, n * 10)\n");
        // Two central headers where the end record counts three: the directory cannot be
        // read whole.
        zip_writer::Archive broken;
        for (const char *n : {"x.txt", "y.txt", "z.txt"})
            broken.entries.push_back(zip_writer::storedEntry(n, n));
        broken.centralHeaders = 2;
        broken.end.totalEntries = 3;
        zip_writer::writeZip(dir->file("broken.zip"), broken);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string archivePath(const char *name) {
        const std::string n = name;
        return n.rfind("fixtures/", 0) == 0 ? test_support::dataPath(n) : dir->file(n);
    }

    // The other archive, counted, counted by matches and extracted whole, as a fresh process
    // would.
    void otherArchiveIsServedAsItIs(const std::string &name) {
        const std::string other = dir->file("other.zip");
        const std::string out = dir->file("other-out-" + name);
        std::filesystem::create_directory(out);
        MessageRecorder recorder;
        recorder.defaultAnswer = UZ_ID_OK;

        UNZIPCMDSTRUCT cmd = makeCommand(UZF_COUNT_ITEMS, other.c_str());
        recorder.attach(cmd);
        ASSERT_EQ(punzip(&cmd), UZ_OK);
        ASSERT_EQ(cmd.returnCount, 3) << "the count of another archive";

        cmd = makeCommand(UZF_COUNT_MATCHES, other.c_str());
        recorder.attach(cmd);
        cmd.lpszFilespec = "*.*";
        ASSERT_EQ(punzip(&cmd), UZ_OK);
        ASSERT_EQ(cmd.returnCount, 3);

        cmd = makeCommand(UZF_EXTRACT, other.c_str());
        recorder.attach(cmd);
        cmd.lpszFilespec = "*.*";
        cmd.lpszDestination = out.c_str();
        ASSERT_EQ(punzip(&cmd), UZ_OK);
        for (const char *n : {"a.txt", "b.txt", "c.txt"})
            EXPECT_TRUE(test_support::fileExists(out + "/" + n)) << n;
        EXPECT_TRUE(recorder.calls.empty());
    }

    static ScratchDir *dir;
};
ScratchDir *ReleaseTest::dir = nullptr;

class ThrowingCallback : public ReleaseTest, public testing::WithParamInterface<ThrowCase> {};

TEST_P(ThrowingCallback, EndsTheCallWithAResultAndLeavesNothingBehind) {
    const ThrowCase &c = GetParam();
    const std::string archive = archivePath(c.archive);
    const std::string out = dir->file(std::string("dest-") + c.name);
    std::filesystem::create_directory(out);
    const std::string item = c.item != nullptr ? out + "/" + c.item : std::string();
    if (c.existingFile) test_support::writeFile(item, std::string("kept as it was"));
#if defined(__linux__)
    const size_t descriptors = openDescriptors().size();
#endif
    // Several times over: a descriptor lost each time would show as a growing count.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        Thrown thrown;
        thrown.c = &c;
        thrown.reports.defaultAnswer = UZ_ID_OK;
        UNZIPCMDSTRUCT cmd = makeCommand(c.function, archive.c_str());
        ZINFOSTRUCT info{};
        cmd.zInfo = &info;
        cmd.lpszFilespec = c.filespec;
        cmd.index = 0;
        cmd.lpszDestination = out.c_str();
        cmd.lpMessageDisplay = &Thrown::display;
        cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(&thrown);
        if (c.thrower == Thrower::MinorStatus) {
            cmd.lpMinorStatus = &Thrown::status;
            cmd.lpMinorUserData = reinterpret_cast<uintptr_t>(&thrown);
        }
        if (c.thrower == Thrower::MajorStatus) {
            cmd.lpMajorStatus = &Thrown::status;
            cmd.lpMajorUserData = reinterpret_cast<uintptr_t>(&thrown);
        }
        EXPECT_EQ(punzip(&cmd), c.result);
        EXPECT_EQ(thrown.calls, 1) << "the callback was reached and threw once";
        EXPECT_FALSE(api::recordSession().entry.busyFlag.test());
        // The report names the result and why (the display's own throw is not reported
        // through it again, since it throws at another kind).
        const std::vector<std::string> lines = test_support::reportLines(thrown.reports.calls);
        ASSERT_FALSE(lines.empty());
        const std::string reason = c.reportReason[0] != '\0'
                                       ? std::string(" (") + c.reportReason + ")\n"
                                       : std::string(" \n");
        EXPECT_EQ(lines.back().substr(lines.back().size() - reason.size()), reason);
        if (c.existingFile) {
            EXPECT_EQ(test_support::readFile(item).size(), std::string("kept as it was").size());
        } else if (!item.empty()) {
            EXPECT_FALSE(test_support::fileExists(item)) << "no half-written file is left";
        }
    }
#if defined(__linux__)
    EXPECT_EQ(openDescriptors().size(), descriptors) << "every descriptor was closed";
#endif
    otherArchiveIsServedAsItIs(c.name);
#if defined(__linux__)
    EXPECT_EQ(openDescriptors().size(), descriptors);
#endif
}

INSTANTIATE_TEST_SUITE_P(Callbacks, ThrowingCallback, testing::ValuesIn(kThrowCases), caseName);

#if !defined(_WIN32)
// The descriptors of the archive (its stream and its read handle) and of an output file, seen
// from inside callbacks while each is open, all carry close-on-exec: a program that a callback
// or another thread starts meanwhile inherits none of them.
struct DescriptorProbe {
    std::string under;  // the scratch directory: the library's files lie in it
    int seen = 0;
    std::vector<std::string> inherited;
    void look() {
#if defined(__linux__)
        for (const std::string &fd : openDescriptors()) {
            std::error_code error;
            const std::string target =
                std::filesystem::read_symlink("/proc/self/fd/" + fd, error).string();
            if (error || target.rfind(under, 0) != 0) continue;
            ++seen;
            const int flags = ::fcntl(std::stoi(fd), F_GETFD);
            if (flags < 0 || (flags & FD_CLOEXEC) == 0) inherited.push_back(target);
        }
#endif
    }
    static int32_t PUNZIP_API status(const char *, int32_t, uintptr_t data) {
        reinterpret_cast<DescriptorProbe *>(data)->look();
        return 0;
    }
    static int32_t PUNZIP_API display(int32_t, uint32_t, int32_t, int32_t, const char *,
                                      const char *, uintptr_t data) {
        reinterpret_cast<DescriptorProbe *>(data)->look();
        return UZ_ID_OK;
    }
};

TEST_F(ReleaseTest, DescriptorsOfTheArchiveAndTheOutputAreClosedOnExec) {
#if !defined(__linux__)
    GTEST_SKIP() << "the open descriptors are listed through /proc";
#endif
    const std::string root = std::filesystem::canonical(dir->path()).string();
    // The stream: open while the catalogue's read error is shown.
    DescriptorProbe stream;
    stream.under = root;
    const std::string broken = dir->file("broken.zip");
    ZINFOSTRUCT info{};
    UNZIPCMDSTRUCT cmd = makeCommand(UZF_NEXT_ITEM, broken.c_str());
    cmd.zInfo = &info;
    cmd.quietFlag = 1;
    cmd.lpMessageDisplay = &DescriptorProbe::display;
    cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(&stream);
    EXPECT_EQ(punzip(&cmd), UZ_BAD_STRUCTURE);
    EXPECT_GE(stream.seen, 1);
    EXPECT_TRUE(stream.inherited.empty()) << stream.inherited.front();

    // The read handle and the output file: open while a member's progress is reported.
    DescriptorProbe member;
    member.under = root;
    const std::string big = dir->file("big.zip");
    const std::string out = dir->file("dest-exec");
    std::filesystem::create_directory(out);
    cmd = makeCommand(UZF_EXTRACT, big.c_str());
    cmd.lpszFilespec = "big.bin";
    cmd.lpszDestination = out.c_str();
    cmd.lpMinorStatus = &DescriptorProbe::status;
    cmd.lpMinorUserData = reinterpret_cast<uintptr_t>(&member);
    EXPECT_EQ(punzip(&cmd), UZ_OK);
    EXPECT_GE(member.seen, 2);
    EXPECT_TRUE(member.inherited.empty()) << member.inherited.front();
}
#endif

}  // namespace
