// Running the punzip command from end to end: as a child process without any terminal
// (standard input from a file or /dev/null), or on a pseudo-terminal that a script types
// into and signals; archives made by Python's zipfile at test time.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace cli_test {

struct Result {
    int status = -1;   // the exit status, -1 when the command ended by a signal
    int signal = 0;    // the signal that ended it, 0 when it exited
    std::string out;   // standard output (a file, also on the terminal)
    std::string err;   // standard error when it went to a file
    std::string screen;  // what the pseudo-terminal showed
    std::vector<size_t> marks;  // for each script step, how much of `screen` it had seen
};

struct Invocation {
    std::vector<std::string> args;
    std::string cwd;                // the working directory
    const std::string *input = nullptr;  // standard input's bytes; null: /dev/null
    long long fileSizeLimit = -1;   // RLIMIT_FSIZE in bytes, -1 for none
    std::string outputPath;         // where standard output goes; empty: a file read back
};

// Without a terminal: the command's own session, so that /dev/tty cannot be opened.
Result run(const Invocation &call);

// One step of a terminal script: once the screen shows `expect` (after what the steps before
// matched), the test types `send`, then sends `signal` to the command if it is not 0.
// `stopFirst`: the command is stopped (SIGSTOP) as soon as `expect` shows, `check` runs while
// it stands still, then come the typing and the signal, and SIGCONT. `awaitStop`: after the
// typing and the signal the test waits until the command has stopped itself (Ctrl-Z), reads
// what it printed before stopping, runs `check`, and continues it.
struct Step {
    std::string expect;
    std::string send;
    int signal = 0;
    bool stopFirst = false;
    bool awaitStop = false;
    void (*check)(void *context) = nullptr;
    void *context = nullptr;
};

// On a pseudo-terminal (80 columns): standard input and standard error are the terminal,
// standard output goes to a file unless `outputOnTerminal`.
Result runOnTerminal(const Invocation &call, const std::vector<Step> &script,
                     bool outputOnTerminal = false);

// Whether this machine can give the test a pseudo-terminal (a container may have none).
bool havePseudoTerminal();

#define REQUIRE_PSEUDO_TERMINAL() \
    if (!::cli_test::havePseudoTerminal()) GTEST_SKIP() << "no pseudo-terminal on this machine"

// Writes an archive with Python's zipfile: `body` is Python run with `z` open for writing
// (deflate by default), e.g. "z.writestr('a.txt', 'hello')". Lines of `body` are indented
// for the with-block; `add_unix(z, name, mode, data)` adds a member with a Unix mode (st_mode
// bits: 0o120777 for a link, whose data is its target). `after` runs once the file is closed
// (`path` holds its name), for patches of the bytes.
void pythonZip(const std::string &path, const std::string &body, const std::string &after = "");

using test_support::slurp;

using test_support::tree;

// The path of a file in the source tree (doc/punzip.1).
std::string sourcePath(const std::string &relative);

// A scratch directory with the command's working directory "work" in it, and the archives.
class CommandTest : public ::testing::Test {
protected:
    void SetUp() override;
    // An archive made by pythonZip in the scratch directory; returns its path.
    std::string archive(const std::string &name, const std::string &body,
                        const std::string &after = "");
    Result punzip(const std::vector<std::string> &args, const std::string *input = nullptr);
    std::string file(const std::string &relative) const { return work + "/" + relative; }
    std::string contents(const std::string &relative) const { return slurp(file(relative)); }
    bool exists(const std::string &relative) const;
    // What the working directory holds, as tree() gives it.
    std::vector<std::string> written() const { return tree(work); }

    test_support::ScratchDir dir;
    std::string work;
};

}  // namespace cli_test
