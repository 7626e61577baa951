// Helpers shared by the test suites: scratch directories, files, command records and a
// message-display callback that records what it was asked and answers from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "punzip.h"

namespace test_support {

// A fresh directory under the system's temporary directory, removed with its contents. Its
// path uses `/` on every platform (Windows takes it too), so tests can join names to it alike.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &relative) const { return path_ + "/" + relative; }

private:
    std::string path_;
};

// The path of a file under tests/data.
std::string dataPath(const std::string &relative);

std::vector<uint8_t> readFile(const std::string &path);
// The file's bytes as a string; empty when it cannot be read.
std::string slurp(const std::string &path);
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes);
void writeFile(const std::string &path, const std::string &text);
// Writes `head` at the start of the file and `tail` at `tailOffset`; the stretch between them
// is left a hole, so that archives past 4 GiB cost a few hundred bytes of disk. False (and no
// file) when the file system cannot hold such a file.
bool writeSparseFile(const std::string &path, const std::vector<uint8_t> &head,
                     uint64_t tailOffset, const std::vector<uint8_t> &tail);
bool fileExists(const std::string &path);
// The names under `dir` (relative, '/' separated, directories with a trailing '/'), sorted;
// symbolic links are listed, not followed.
std::vector<std::string> tree(const std::string &dir);
void removeTree(const std::string &path);
bool makeDirectory(const std::string &path);

// A file's modification time in nanoseconds since 1970, as finely as the file system keeps it
// (Windows: 100 ns steps), and setting it back exactly; 0 and false on failure.
int64_t modificationTime(const std::string &path);
bool setModificationTime(const std::string &path, int64_t nanoseconds);

// Sets an environment variable of this process; a null value removes it.
void setEnv(const char *name, const char *value);

// A full-size command record for `function` on `archive`, everything else 0.
UNZIPCMDSTRUCT makeCommand(int32_t function, const char *archive);

// One call of the message-display callback.
struct MessageCall {
    int32_t kind;
    uint32_t style;
    int32_t first;
    int32_t second;
    std::string text;
    std::string title;
};

// The calls of one kind, and the lines of the error reports (kind 11), in order.
std::vector<MessageCall> callsOfKind(const std::vector<MessageCall> &calls, int32_t kind);
std::vector<std::string> reportLines(const std::vector<MessageCall> &calls);

// Records every message and answers from a script (then with `defaultAnswer`). Install it
// with attach(cmd); the record's lpMessageDisplayData points at the recorder.
struct MessageRecorder {
    std::vector<MessageCall> calls;
    std::deque<int32_t> answers;
    int32_t defaultAnswer = 0;
    void attach(UNZIPCMDSTRUCT &cmd);
    static int32_t PUNZIP_API callback(int32_t kind, uint32_t style, int32_t first,
                                       int32_t second, const char *text, const char *title,
                                       uintptr_t userData);
};

// Records every status report (text and percentage) and answers with `answer`, or with 1
// (cancel) once a report reaches `cancelFromPercent` when that is 0 or more.
struct StatusRecorder {
    std::vector<std::pair<std::string, int32_t>> reports;
    int32_t answer = 0;
    int32_t cancelFromPercent = -1;
    void attachMinor(UNZIPCMDSTRUCT &cmd);
    void attachMajor(UNZIPCMDSTRUCT &cmd);
    // The reports' percentages, in order.
    std::vector<int32_t> percents() const;
    static int32_t PUNZIP_API callback(const char *text, int32_t percent, uintptr_t userData);
};

// Runs a Python script (Python's zipfile and zlib are the oracles that make archives);
// fails the test when it exits non-zero. Under Wine the host's Python runs it, with the drive
// paths in the script (X:/...) turned into the host's paths: paths in scripts are written with
// '/' (a '\' in a Python string would start an escape anyway).
void runPython(const std::string &script);

}  // namespace test_support
