// The punzip command from end to end: it runs as a child process, either without any
// terminal (questions cannot be asked) or on a pseudo-terminal that the test types into.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pz.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using test_support::readFile;
using zip_writer::Entry;
using zip_writer::storedEntry;

// Runs the command against small archives and checks its exit status, its messages and the files
// it leaves. A test usually calls write to build the archive, then run or runOnTerminal, which
// forks; the child goes through execCli into the command, while the parent waits and gathers the
// results in a CliRun. Both ways of running use the fixture's cwd and the same two output files,
// which are truncated by the next run, so their text is copied into the CliRun first. Runs within
// one test share the working directory, and later ones see the files that earlier ones extracted.
struct CliRun {
    // Stays -1 when there was no normal exit: the command was ended by a signal, ran out of time
    // or was never started.
    int status = -1;
    int signal = 0;        // the signal that ended the command, 0 when it exited
    std::string out;
    std::string err;
    std::string terminal;  // what the pseudo-terminal showed
};

using test_support::slurp;

// The child's side: its own session, the working directory, output into files, exec.
[[noreturn]] void execCli(const std::vector<std::string> &args, const std::string &cwd,
                          const std::string &outPath, const std::string &errPath,
                          const char *terminalName, bool errorsOnTerminal = false) {
    ::setsid();
    // After setsid the child has no controlling terminal, even if the tests were started from one.
    // With a null name it stays that way.
    int tty = -1;
    if (terminalName != nullptr) {
        tty = ::open(terminalName, O_RDWR);  // becomes the controlling terminal
        // The codes 120, 121 and 122 tell which step failed before the command took over: the
        // terminal, the directory or exec. _exit is used so that the forked copy does not run the
        // test program's exit handlers or flush its buffered output a second time.
        if (tty < 0) ::_exit(120);
    }
    // The directory changes before the output files are opened, so a relative outPath or errPath
    // would be looked up under cwd.
    if (::chdir(cwd.c_str()) != 0) ::_exit(121);
    // Standard input is at end of file in both modes; typed answers come by way of the terminal
    // instead.
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(errorsOnTerminal && tty >= 0 ? tty : err, 2);
    std::vector<char *> argv;
    std::string program = PUNZIP_CLI_PATH;
    argv.push_back(program.data());
    // execv wants pointers to writable strings and args is const, hence the copies. The vector
    // must not grow once pointers into it have been taken.
    std::vector<std::string> copies = args;
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(122);
}

// Whether this machine can give the test a pseudo-terminal (a container may have none).
bool havePseudoTerminal() {
    // O_NOCTTY keeps the probe from giving the test process itself a controlling terminal.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return false;
    ::close(master);
    return true;
}

// This is a macro because GTEST_SKIP returns from the function it stands in; inside a helper it
// would end the helper and let the test go on.
#define REQUIRE_PSEUDO_TERMINAL() \
    if (!havePseudoTerminal()) GTEST_SKIP() << "no pseudo-terminal on this machine"

// The archive and the captured output lie beside the working directory, not in it, so they do not
// mix with what the command extracts. GoogleTest builds a new fixture for each test, so nothing
// carries over between tests.
struct CliTest : ::testing::Test {
    test_support::ScratchDir dir;
    std::string cwd;
    std::string zip;

    void SetUp() override {
        cwd = dir.file("work");
        ::mkdir(cwd.c_str(), 0755);
        zip = dir.file("a.zip");
    }

    void write(const std::vector<Entry> &entries) {
        zip_writer::Archive archive;
        archive.entries = entries;
        zip_writer::writeZip(zip, archive);
    }

    // Lookups follow cwd just as the command does, so a test that changes cwd moves both together.
    std::string file(const std::string &relative) const { return cwd + "/" + relative; }
    std::string contents(const std::string &relative) const { return slurp(file(relative)); }
    bool exists(const std::string &relative) const {
        return test_support::fileExists(file(relative));
    }

    // No terminal at all: every question goes unasked.
    CliRun run(const std::vector<std::string> &args) {
        CliRun r;
        // Output goes to files rather than pipes, so the parent can simply wait: a full pipe that
        // nobody reads would block the child for good.
        const std::string outPath = dir.file("stdout"), errPath = dir.file("stderr");
        pid_t pid = ::fork();
        if (pid == 0) execCli(args, cwd, outPath, errPath, nullptr);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A command ended by a signal gives -1, which matches no expected exit status.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = slurp(outPath);
        r.err = slurp(errPath);
        return r;
    }

    // On a pseudo-terminal: each time the screen shows `expect`, the test types `send`.
    CliRun runOnTerminal(const std::vector<std::string> &args,
                      const std::vector<std::pair<std::string, std::string>> &script,
                      bool errorsOnTerminal = false) {
        CliRun r;
        int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        // The slave side has to be granted and unlocked before the child can open it by name.
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return r;
        }
        // ptsname may return a static buffer, so the name is copied at once.
        const std::string slave = ::ptsname(master);
        const std::string outPath = dir.file("stdout"), errPath = dir.file("stderr");
        pid_t pid = ::fork();
        // The child drops its copy of the master, which would otherwise stay open in the command
        // across exec.
        if (pid == 0) {
            ::close(master);
            execCli(args, cwd, outPath, errPath, slave.c_str(), errorsOnTerminal);
        }
        size_t step = 0;
        // Offset just past the last prompt answered, so that one prompt is not matched twice.
        // "replace A.TXT? " found at offset 0 moves it to 15, and the search for the next prompt
        // starts there.
        size_t seenUpTo = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            struct pollfd p = {master, POLLIN, 0};
            // The wait ends after 100 ms even on a quiet terminal, so that the exit and deadline
            // checks below keep running.
            int ready = ::poll(&p, 1, 100);
            if (ready > 0 && (p.revents & POLLIN)) {
                char buffer[4096];
                ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0) r.terminal.append(buffer, size_t(n));
            }
            if (step < script.size()) {
                // The search covers the text gathered so far, not just the latest read, because a
                // prompt may arrive split over two reads.
                size_t at = r.terminal.find(script[step].first, seenUpTo);
                if (at != std::string::npos) {
                    seenUpTo = at + script[step].first.size();
                    const std::string &send = script[step].second;
                    ssize_t written = ::write(master, send.data(), send.size());
                    (void)written;
                    ++step;
                }
            }
            int status = 0;
            // WNOHANG makes this a check, not a wait. A normal exit with 0 gives status 0 and
            // signal 0; an end by SIGINT gives status -1 and that signal.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                break;
            }
            // A command that waits for an answer the script does not hold would otherwise hang the
            // test. After the kill, the second waitpid reaps the child, and the result keeps
            // status -1.
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                ADD_FAILURE() << "the command did not finish; the terminal showed: " << r.terminal;
                break;
            }
        }
        ::close(master);
        r.out = slurp(outPath);
        r.err = slurp(errPath);
        return r;
    }
};

TEST_F(CliTest, ExtractsEveryItemIntoTheCurrentDirectory) {
    write({storedEntry("README.TXT", "read me"), zip_writer::directoryEntry("docs/"),
           zip_writer::deflatedEntry("docs/NOTES.TXT", std::string(5000, 'n'))});
    CliRun r = run({zip});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contents("README.TXT"), "read me");
    EXPECT_EQ(contents("docs/NOTES.TXT"), std::string(5000, 'n'));
    // The directory entry counts as a member too: two files and docs/ make three.
    EXPECT_NE(r.out.find("3 members extracted"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(CliTest, ExistingFilesAreKeptUnlessTheUserSaysOtherwise) {
    write({storedEntry("A.TXT", "new a"), storedEntry("B.TXT", "new b")});
    test_support::writeFile(file("A.TXT"), std::string("old a"));

    // Nobody to ask: kept, and the exit status says something was skipped.
    CliRun unasked = run({zip});
    EXPECT_EQ(unasked.status, 49);
    EXPECT_EQ(contents("A.TXT"), "old a");
    EXPECT_EQ(contents("B.TXT"), "new b");
    EXPECT_NE(unasked.err.find("  A.TXT: exists; kept, as there is no terminal to ask"),
              std::string::npos)
        << unasked.err;

    // -n is the user's own No.
    CliRun never = run({"-n", zip});
    EXPECT_EQ(never.status, 0) << never.err;
    EXPECT_EQ(contents("A.TXT"), "old a");
    EXPECT_NE(never.out.find("kept as they were"), std::string::npos) << never.out;

    CliRun always = run({"-o", zip});
    EXPECT_EQ(always.status, 0) << always.err;
    EXPECT_EQ(contents("A.TXT"), "new a");
}

TEST_F(CliTest, TheTerminalIsAskedBeforeAFileIsReplaced) {
    REQUIRE_PSEUDO_TERMINAL();
    write({storedEntry("A.TXT", "new a"), storedEntry("B.TXT", "new b")});
    test_support::writeFile(file("A.TXT"), std::string("old a"));
    test_support::writeFile(file("B.TXT"), std::string("old b"));
    CliRun r = runOnTerminal({zip}, {{"replace A.TXT? ", "y\n"}, {"replace B.TXT? ", "n\n"}});
    // Answering no to B.TXT is a choice, not a failure, so the status is still 0.
    EXPECT_EQ(r.status, 0) << r.err << r.terminal;
    EXPECT_EQ(contents("A.TXT"), "new a");
    EXPECT_EQ(contents("B.TXT"), "old b");
}

TEST_F(CliTest, AProgressBarShowsOnATerminalOnly) {
    REQUIRE_PSEUDO_TERMINAL();
    write({storedEntry("A.TXT", std::string(300000, 'a')), storedEntry("B.TXT", "b")});
    // The last argument puts standard error on the terminal as well, which is where the bar is
    // looked for; "1/2 " is the count for the first of two members.
    CliRun shown = runOnTerminal({zip}, {}, true);
    EXPECT_EQ(shown.status, 0) << shown.terminal;
    EXPECT_NE(shown.terminal.find("1/2 "), std::string::npos) << shown.terminal;
    EXPECT_NE(shown.terminal.find("A.TXT"), std::string::npos) << shown.terminal;

    // The first run left both files in place, so -o is needed: the script is empty, and a question
    // would wait until the deadline.
    CliRun quiet = runOnTerminal({"-o", "-q", zip}, {}, true);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.terminal.find("1/2 "), std::string::npos) << quiet.terminal;
    CliRun redirected = run({"-o", zip});
    EXPECT_EQ(redirected.err.find("1/2 "), std::string::npos) << redirected.err;
}

TEST_F(CliTest, CtrlCAtAQuestionCancelsAndKeepsTheFile) {
    REQUIRE_PSEUDO_TERMINAL();
    write({storedEntry("A.TXT", "new a"), storedEntry("B.TXT", "new b")});
    test_support::writeFile(file("A.TXT"), std::string("old a"));
    // Written to the master, byte 3 acts as Ctrl-C: the terminal turns it into SIGINT for the
    // foreground process group, which is the command's because execCli made it a session leader.
    CliRun r = runOnTerminal({zip}, {{"replace A.TXT? ", "\x03"}});
    // The run stops, then the command ends by the interrupt, as the shell expects.
    EXPECT_EQ(r.signal, SIGINT) << r.err << r.terminal;
    EXPECT_EQ(contents("A.TXT"), "old a");
    // B.TXT did not exist and would have needed no question, so its absence shows that the run
    // ended at A.TXT.
    EXPECT_FALSE(exists("B.TXT"));
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
}

TEST_F(CliTest, AnEncryptedItemAsksForThePasswordWithoutEcho) {
    REQUIRE_PSEUDO_TERMINAL();
    const std::string fixture = test_support::dataPath("fixtures/encrypted/CRYPTZ0.ZIP");
    CliRun r = runOnTerminal({fixture}, {{"password: ", "open sesame\n"}});
    EXPECT_EQ(r.status, 0) << r.err << r.terminal;
    // The terminal text holds whatever was echoed, so the password would turn up here if echo had
    // stayed on.
    EXPECT_EQ(r.terminal.find("open sesame"), std::string::npos) << "the password was echoed";
    EXPECT_NE(r.out.find("extracted"), std::string::npos) << r.out;

    // Without a terminal the member is not extracted; with a wrong -P it fails.
    test_support::ScratchDir other;
    // A fresh directory keeps the file extracted above out of the way; otherwise the next run
    // could report an existing file instead of the lack of a password. It lasts to the end of the
    // test, beyond the runs that use it.
    cwd = other.path();
    CliRun unasked = run({fixture});
    EXPECT_EQ(unasked.status, PZ_E_ENCRYPTED);
    EXPECT_NE(unasked.err.find("  TEXT.TXT: "), std::string::npos) << unasked.err;
    CliRun wrong = run({"-o", "-P", "not it", fixture});
    EXPECT_EQ(wrong.status, 44) << wrong.err;
    EXPECT_NE(wrong.err.find("  TEXT.TXT: "), std::string::npos) << wrong.err;
    CliRun right = run({"-o", "-P", "open sesame", fixture});
    EXPECT_EQ(right.status, 0) << right.err;
}

TEST_F(CliTest, TestingReportsWhichItemFailedAndWritesNothing) {
    Entry bad = storedEntry("B.TXT", "bad");
    // The stored checksum does not fit the data, so this member fails. It stands between two good
    // ones, and the count of 2 below shows that C.TXT was still tested.
    bad.crc = 0x1234;
    write({storedEntry("A.TXT", "good"), bad, storedEntry("C.TXT", "reached all the same")});
    CliRun r = run({"-t", zip});
    EXPECT_EQ(r.status, 39);
    EXPECT_NE(r.err.find("\n  B.TXT: "), std::string::npos) << r.err;
    // A failed member does not stop the run.
    EXPECT_NE(r.err.find("2 members tested OK, 1 failed"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("A.TXT"));
    EXPECT_FALSE(exists("B.TXT"));
}

TEST_F(CliTest, NamesFromTheArchiveArePrintedEscaped) {
    Entry bad = storedEntry("evil\x1b]0;pwned\x07.txt", "x");
    // The wrong checksum is there to make the member fail, so that its name appears in an error
    // message.
    bad.crc = 1;
    write({bad});
    CliRun r = run({"-t", zip});
    EXPECT_EQ(r.status, 39);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.err.find('\x07'), std::string::npos);
    // The expected text holds a backslash, an x and two digits for each control byte, while the
    // printable characters between them stay as they are.
    EXPECT_NE(r.err.find("evil\\x1b]0;pwned\\x07.txt"), std::string::npos) << r.err;
}

TEST_F(CliTest, OptionsReachTheLibrary) {
    Entry text = storedEntry("docs/A.TXT", "a\r\nb");
    text.internalAttributes = 1;  // marked as text
    write({text, storedEntry("docs/B.DOC", "doc"), storedEntry("../UP.TXT", "up")});
    // -d relative to the current directory, -j, -a, a pattern.
    CliRun r = run({"-j", "-a", "-d", "sub", zip, "*.TXT"});
    EXPECT_EQ(r.status, 49) << r.err;  // ../UP.TXT is refused
    EXPECT_EQ(contents("sub/A.TXT"), "a\nb");
    EXPECT_FALSE(exists("sub/B.DOC"));
    EXPECT_FALSE(exists("sub/docs"));
    EXPECT_FALSE(test_support::fileExists(dir.file("UP.TXT")));
    EXPECT_NE(r.err.find("  ../UP.TXT: a '..' component would leave the destination"),
              std::string::npos)
        << r.err;

    // An archive that cannot be opened ends with 9, apart from the 49 given above when one member
    // was refused.
    CliRun missing = run({dir.file("missing.zip")});
    EXPECT_EQ(missing.status, 9);
    EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

}  // namespace
