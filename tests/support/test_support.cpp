#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace test_support {

ScratchDir::ScratchDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/punzip-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    path_ = std::filesystem::canonical(buffer.data()).string();
}

ScratchDir::~ScratchDir() {
    if (!path_.empty()) removeTree(path_);
}

void removeTree(const std::string &path) {
    std::error_code ec;
    // Read-only files and directories inside must not keep the tree alive.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add |
                                         std::filesystem::perm_options::nofollow,
                                     ec);
        ec.clear();
    }
    std::filesystem::remove_all(path, ec);
}

std::string dataPath(const std::string &relative) {
    return std::string(PUNZIP_TEST_DATA_DIR) + "/" + relative;
}

std::vector<uint8_t> readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(bytes.size()));
}

void writeFile(const std::string &path, const std::string &text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool fileExists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() !=
               std::filesystem::file_type::not_found &&
           !ec;
}

UNZIPCMDSTRUCT makeCommand(int32_t function, const char *archive) {
    UNZIPCMDSTRUCT cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
    cmd.Function = function;
    cmd.lpszZIPFile = archive;
    return cmd;
}

std::vector<MessageCall> callsOfKind(const std::vector<MessageCall> &calls, int32_t kind) {
    std::vector<MessageCall> out;
    for (const MessageCall &c : calls)
        if (c.kind == kind) out.push_back(c);
    return out;
}

std::vector<std::string> reportLines(const std::vector<MessageCall> &calls) {
    std::vector<std::string> out;
    for (const MessageCall &c : callsOfKind(calls, 11)) out.push_back(c.text);
    return out;
}

void MessageRecorder::attach(UNZIPCMDSTRUCT &cmd) {
    cmd.lpMessageDisplay = &MessageRecorder::callback;
    cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(this);
}

int32_t PUNZIP_API MessageRecorder::callback(int32_t kind, uint32_t style, int32_t first,
                                             int32_t second, const char *text,
                                             const char *title, uintptr_t userData) {
    auto *self = reinterpret_cast<MessageRecorder *>(userData);
    self->calls.push_back({kind, style, first, second, text ? text : "", title ? title : ""});
    if (!self->answers.empty()) {
        int32_t answer = self->answers.front();
        self->answers.pop_front();
        return answer;
    }
    return self->defaultAnswer;
}

void StatusRecorder::attachMinor(UNZIPCMDSTRUCT &cmd) {
    cmd.lpMinorStatus = &StatusRecorder::callback;
    cmd.lpMinorUserData = reinterpret_cast<uintptr_t>(this);
}

void StatusRecorder::attachMajor(UNZIPCMDSTRUCT &cmd) {
    cmd.lpMajorStatus = &StatusRecorder::callback;
    cmd.lpMajorUserData = reinterpret_cast<uintptr_t>(this);
}

int32_t PUNZIP_API StatusRecorder::callback(const char *text, int32_t percent,
                                            uintptr_t userData) {
    auto *self = reinterpret_cast<StatusRecorder *>(userData);
    self->reports.emplace_back(text ? text : "", percent);
    return self->answer;
}

void runPython(const std::string &script) {
    ScratchDir dir;
    std::string file = dir.file("make.py");
    writeFile(file, script);
    std::string command = std::string(PUNZIP_PYTHON) + " " + file;
    int status = std::system(command.c_str());
    ASSERT_EQ(status, 0) << "python failed: " << script;
}

}  // namespace test_support
