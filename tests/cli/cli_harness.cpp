// The child-process runner of the command tests: see cli_harness.h.
#include "cli_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>

namespace cli_test {
namespace {

// Runs the command under test as a child process and gathers its end, output and screen into a
// Result. Without a terminal, the test forks the command directly, with files as its standard
// streams, and waits for it. On a pseudo-terminal a second process stands between them as a shell:
// it sends the command's process id over a pipe, then one byte for each stop, while the test
// matches script steps against the screen text. A child cannot record a test failure itself, so
// failed preparation ends it with this status, which decode turns into one.
constexpr int kChildSetupFailed = 120;

// The child's side: its own session (and the terminal as its controlling terminal when one
// is given), the limits, the standard streams, exec.
[[noreturn]] void execCommand(const Invocation &call, const std::string &inPath,
                              const std::string &outPath, const std::string &errPath,
                              const char *terminalName, bool outputOnTerminal,
                              bool ownSession = true) {
    // A job of runAsShell passes false here: in a new session it would lose the controlling
    // terminal and its place as the foreground group.
    if (ownSession) ::setsid();
    int tty = -1;
    if (terminalName != nullptr) {
        tty = ::open(terminalName, O_RDWR);
        if (tty < 0) ::_exit(kChildSetupFailed);
    }
    if (!call.cwd.empty() && ::chdir(call.cwd.c_str()) != 0) ::_exit(kChildSetupFailed);
    if (call.fileSizeLimit >= 0) {
        // The hard limit is set along with the soft one, so an unprivileged command cannot raise
        // it again.
        struct rlimit limit = {rlim_t(call.fileSizeLimit), rlim_t(call.fileSizeLimit)};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(kChildSetupFailed);
    }
    // No core file of a signal that dumps one (SIGQUIT) lands among what the test looks at.
    const struct rlimit noCore = {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Signals as a shell starts a command: default actions, nothing blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals stay ignored across exec, so this also undoes the SIGTTOU setting that
    // runAsShell's child makes before calling here.
    for (int s : {SIGINT, SIGTERM, SIGTSTP, SIGXFSZ, SIGPIPE, SIGTTOU}) ::signal(s, SIG_DFL);
    int in = tty >= 0 && inPath.empty() ? tty
                                        : ::open(inPath.empty() ? "/dev/null" : inPath.c_str(),
                                                 O_RDONLY);
    const std::string &outFile = call.outputPath.empty() ? outPath : call.outputPath;
    int out = outputOnTerminal && tty >= 0
                  ? tty
                  : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = tty >= 0 ? tty : ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) ::_exit(kChildSetupFailed);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char *> argv;
    std::string program = PUNZIP_CLI_PATH;
    argv.push_back(program.data());
    // argv needs writable char pointers, so they point into these copies, which must not be
    // resized before exec.
    std::vector<std::string> copies = call.args;
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(kChildSetupFailed + 2);
}

// Between the test and the command on a terminal, as a shell stands: a session of its own with
// the terminal, the command as a job in the foreground (so that Ctrl-Z stops it as under a
// shell, which a session leader's own group would not be), the job's process id and each of its
// stops told on `report`, and the job's end taken over as its own.
[[noreturn]] void runAsShell(const Invocation &call, const std::string &outPath,
                             const std::string &errPath, const char *terminalName,
                             bool outputOnTerminal, int report) {
    ::setsid();
    // The session made just above has no terminal yet, so opening one without O_NOCTTY makes it
    // the controlling terminal.
    const int tty = ::open(terminalName, O_RDWR);
    if (tty < 0) ::_exit(kChildSetupFailed);
    const pid_t job = ::fork();
    // Parent and child both call setpgid, so the group exists whichever runs first. SIGTTOU is
    // ignored because tcsetpgrp from a group still in the background would otherwise stop the job.
    if (job == 0) {
        ::setpgid(0, 0);
        ::signal(SIGTTOU, SIG_IGN);
        ::tcsetpgrp(tty, ::getpid());
        ::close(report);
        ::close(tty);
        execCommand(call, "", outPath, errPath, terminalName, outputOnTerminal, false);
    }
    ::setpgid(job, job);
    // The id must go first: runOnTerminal reads one pid_t and takes everything after it as single
    // stop bytes.
    if (::write(report, &job, sizeof job) != ssize_t(sizeof job)) ::_exit(kChildSetupFailed);
    for (;;) {
        int status = 0;
        if (::waitpid(job, &status, WUNTRACED) != job) {
            if (errno == EINTR) continue;
            ::_exit(kChildSetupFailed);
        }
        if (WIFSTOPPED(status)) {
            const char stopped = 'S';
            if (::write(report, &stopped, 1) != 1) ::_exit(kChildSetupFailed);
            continue;
        }
        if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
        // Dying of the same signal lets the test's waitpid see what it would see of the command
        // itself; the exit below is reached only if the raise did not end this process.
        const int signal = WTERMSIG(status);
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        ::_exit(kChildSetupFailed);
    }
}

// Just one of the two fields is set: an exit with 42 gives status 42 and signal 0, a death by
// SIGINT leaves status at -1 and sets signal to 2.
void decode(int status, Result &r) {
    if (WIFEXITED(status)) {
        r.status = WEXITSTATUS(status);
        EXPECT_NE(r.status, kChildSetupFailed) << "the test could not start the command";
    } else if (WIFSIGNALED(status)) {
        r.signal = WTERMSIG(status);
    }
}

}  // namespace

std::string sourcePath(const std::string &relative) {
    return std::string(PUNZIP_TEST_DATA_DIR) + "/../../" + relative;
}

bool havePseudoTerminal() {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return false;
    ::close(master);
    return true;
}

// Output goes to files rather than pipes, so the command cannot block on a full pipe while this
// does nothing but wait.
Result run(const Invocation &call) {
    test_support::ScratchDir io;
    const std::string inPath = call.input != nullptr ? io.file("stdin") : "";
    if (call.input != nullptr) test_support::writeFile(inPath, *call.input);
    const std::string outPath = io.file("stdout"), errPath = io.file("stderr");
    Result r;
    pid_t pid = ::fork();
    if (pid == 0) execCommand(call, inPath, outPath, errPath, nullptr, false);
    int status = 0;
    ::waitpid(pid, &status, 0);
    decode(status, r);
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

Result runOnTerminal(const Invocation &call, const std::vector<Step> &script,
                     bool outputOnTerminal) {
    Result r;
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return r;
    }
    // The size is set before the fork, so the command finds it from its first look at the
    // terminal.
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 80;
    ::ioctl(master, TIOCSWINSZ, &size);
    const std::string slave = ::ptsname(master);
    test_support::ScratchDir io;
    const std::string outPath = io.file("stdout"), errPath = io.file("stderr");
    int report[2];
    if (::pipe(report) != 0) {
        ADD_FAILURE() << "no pipe";
        return r;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        ::close(report[0]);
        runAsShell(call, outPath, errPath, slave.c_str(), outputOnTerminal, report[1]);
    }
    ::close(report[1]);
    // This side's writing end is already closed, so a shell that dies before reporting gives end
    // of file here instead of a read that never returns.
    pid_t job = -1;
    if (::read(report[0], &job, sizeof job) != ssize_t(sizeof job)) job = -1;
    // Only the first poll waits up to waitMs; once something has arrived, the loop takes what is
    // ready and returns.
    const auto drain = [&](int waitMs) {
        struct pollfd p = {master, POLLIN, 0};
        while (::poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN)) {
            char buffer[4096];
            ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            r.screen.append(buffer, size_t(n));
            waitMs = 0;
        }
    };
    // Each call uses up one stop byte, so a stop that no step awaited would be taken for the next
    // one.
    const auto waitStopped = [&]() {
        struct pollfd p = {report[0], POLLIN, 0};
        char stopped = 0;
        return ::poll(&p, 1, 20000) > 0 && ::read(report[0], &stopped, 1) == 1 && stopped == 'S';
    };
    size_t step = 0;
    size_t seenUpTo = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        drain(20);
        while (step < script.size()) {
            const Step &s = script[step];
            const size_t at = r.screen.find(s.expect, seenUpTo);
            if (at == std::string::npos) break;
            // The next search starts behind this match: 10 characters found at 100 move it to 110.
            // Two steps expecting the same prompt therefore need it shown twice.
            seenUpTo = at + s.expect.size();
            if (s.stopFirst) {
                ::kill(job, SIGSTOP);
                EXPECT_TRUE(waitStopped());
                if (s.check) s.check(s.context);
            }
            if (!s.send.empty()) {
                ssize_t written = ::write(master, s.send.data(), s.send.size());
                (void)written;
            }
            // To a job held by stopFirst, a signal such as SIGINT stays pending until the SIGCONT
            // below.
            if (s.signal != 0) ::kill(job, s.signal);
            if (s.awaitStop) {
                EXPECT_TRUE(waitStopped());
                drain(200);
                if (s.check) s.check(s.context);
            }
            if (s.stopFirst || s.awaitStop) ::kill(job, SIGCONT);
            // Unless the step awaited a stop, the screen has not been read since the typing, so
            // the answer to it lies after this mark.
            r.marks.push_back(r.screen.size());
            ++step;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // Output still in the terminal is collected before the master closes. It joins the
            // screen, but no step is matched against it.
            drain(50);
            decode(status, r);
            break;
        }
        // The 60 seconds cover the whole script. The job is in a group of its own, so it is killed
        // separately from the shell.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(job, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ADD_FAILURE() << "the command did not finish; the terminal showed: " << r.screen;
            break;
        }
    }
    EXPECT_EQ(step, script.size()) << "the terminal never showed '"
                                   << (step < script.size() ? script[step].expect : "")
                                   << "'; it showed: " << r.screen;
    ::close(master);
    ::close(report[0]);
    r.out = outputOnTerminal ? std::string() : slurp(outPath);
    return r;
}

void pythonZip(const std::string &path, const std::string &body, const std::string &after) {
    std::string script = "import zipfile, zlib, os, struct\n"
                         "def add_unix(z, name, mode, data, host=3):\n"
                         "    i = zipfile.ZipInfo(name)\n"
                         "    i.create_system = host\n"
                         "    i.external_attr = mode << 16\n"
                         "    z.writestr(i, data)\n"
                         "path = '" + path + "'\n"
                         "with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:\n";
    // Each line gains four spaces and keeps its own indentation, so loops and functions in the
    // body still nest correctly.
    std::istringstream lines(body);
    std::string line;
    bool any = false;
    while (std::getline(lines, line)) {
        script += "    " + line + "\n";
        any = true;
    }
    // Python rejects a with-block that has no statement; an empty body thus makes an archive
    // without members.
    if (!any) script += "    pass\n";
    script += after + "\n";
    test_support::runPython(script);
}

void CommandTest::SetUp() {
    // Archives lie beside this directory, not in it, so written() shows only what appeared in the
    // working directory.
    work = dir.file("work");
    ASSERT_TRUE(test_support::makeDirectory(work));
}

std::string CommandTest::archive(const std::string &name, const std::string &body,
                                 const std::string &after) {
    const std::string path = dir.file(name);
    pythonZip(path, body, after);
    return path;
}

Result CommandTest::punzip(const std::vector<std::string> &args, const std::string *input) {
    Invocation call;
    call.args = args;
    call.cwd = work;
    call.input = input;
    return run(call);
}

bool CommandTest::exists(const std::string &relative) const {
    struct stat st;
    // lstat does not follow links, so a link whose target is missing still counts as existing.
    return ::lstat(file(relative).c_str(), &st) == 0;
}

}  // namespace cli_test
