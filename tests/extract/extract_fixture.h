// Shared ground for the extraction tests: a scratch directory with an archive and a
// destination, command records for function 8, and a message callback that answers every
// question from a script, so that nothing is ever left to the terminal.
#pragma once

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "punzip.h"
#include "support/fake_drives.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace extract_test {

using test_support::MessageCall;
using zip_writer::Bytes;
using zip_writer::Entry;

// Answers questions from a script per kind; without one, OK for a lone OK button, No for
// the overwrite question, OK for the wrong-code question.
struct Answers {
    std::vector<MessageCall> calls;
    std::map<int32_t, std::deque<int32_t>> script;

    static int32_t PUNZIP_API callback(int32_t kind, uint32_t style, int32_t first,
                                       int32_t second, const char *text, const char *title,
                                       uintptr_t userData) {
        auto *self = reinterpret_cast<Answers *>(userData);
        self->calls.push_back({kind, style, first, second, text ? text : "", title ? title : ""});
        auto it = self->script.find(kind);
        if (it != self->script.end() && !it->second.empty()) {
            const int32_t answer = it->second.front();
            it->second.pop_front();
            return answer;
        }
        if ((style & 15) == 3) return 7;
        return 1;
    }
    std::vector<MessageCall> ofKind(int32_t kind) const {
        return test_support::callsOfKind(calls, kind);
    }
    // The error-report lines (kind 11).
    std::vector<std::string> reports() const { return test_support::reportLines(calls); }
};

inline std::string text(const std::vector<uint8_t> &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

inline std::string pattern(size_t size, uint32_t seed = 1) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>('a' + (x >> 16) % 26);
    }
    return s;
}

struct ExtractTest : ::testing::Test {
    test_support::ScratchDir dir;
    std::string zip;
    std::string out;
    Answers answers;

    void SetUp() override {
        fake_drives::reset();
        zip = dir.file("a.zip");
        out = dir.file("out");
        test_support::makeDirectory(out);
    }

    Bytes write(const zip_writer::Archive &archive) { return zip_writer::writeZip(zip, archive); }
    Bytes write(const std::vector<Entry> &entries) {
        zip_writer::Archive archive;
        archive.entries = entries;
        return write(archive);
    }

    UNZIPCMDSTRUCT command(const char *filespec = "*.*") {
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(UZF_EXTRACT, zip.c_str());
        cmd.lpszFilespec = filespec;
        cmd.lpszDestination = out.c_str();
        cmd.lpMessageDisplay = &Answers::callback;
        cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(&answers);
        return cmd;
    }

    std::string outFile(const std::string &relative) const { return out + "/" + relative; }
    std::string read(const std::string &relative) const {
        return text(test_support::readFile(outFile(relative)));
    }
    bool exists(const std::string &relative) const {
        return test_support::fileExists(outFile(relative));
    }
};

#if defined(_WIN32)
// Windows (under Wine, without a display): the message box answers 0 at once, so the body
// runs in place; its result is returned as a child's exit status would be.
inline int runInChild(const std::function<int()> &body) { return body() & 0xFF; }
#else
// Runs `body` in a child process that has no controlling terminal; its result comes back
// as the exit status (0 to 255), or -1 when the child did not exit normally.
inline int runInChild(const std::function<int()> &body, rlim_t fileSizeLimit = RLIM_INFINITY) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        if (fileSizeLimit != RLIM_INFINITY) {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::_exit(body() & 0xFF);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
#endif

}  // namespace extract_test
