// The POSIX terminal and signals. Questions go to the controlling terminal (/dev/tty), or to
// standard input and standard error when there is none but standard input is a terminal. The
// signal handlers only touch flags and write a prepared blank line: every signal whose default
// ends the process, other than those of a fault in the program itself (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, the real-time ones...), sets the stop flag that
// the run polls, so that no temporary file is left behind (a second one ends the process only
// when no run is writing files; one that a worker thread takes is passed on to the main
// thread). A signal that the program was started with ignored (nohup) or handled stays so.
// SIGTSTP blanks the bar line, puts back the terminal's echo if a password question had turned
// it off, and stops the process; on resume the echo goes off again and the bar is drawn anew.
#include "terminal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace cli::terminal {
namespace {

volatile std::sig_atomic_t stopSignal = 0;    // the signal that asked to stop, 0 for none
volatile std::sig_atomic_t stopCount = 0;
volatile std::sig_atomic_t writingFiles = 0;
volatile std::sig_atomic_t barOnScreen = 0;
volatile std::sig_atomic_t redrawNeeded = 0;

// The blank line that the suspend handler writes over the bar: built outside the handler.
char blankLine[1024];
volatile std::sig_atomic_t blankLength = 0;

// A password question in progress: the terminal's modes before and during it.
volatile std::sig_atomic_t hiddenActive = 0;
int hiddenFd = -1;
struct termios hiddenSaved;
struct termios hiddenQuiet;

// The thread that runs the command (and waits at its questions).
pthread_t mainThread;
volatile std::sig_atomic_t haveMainThread = 0;

void onStop(int signal) {
    // A stop signal taken by one of the library's worker threads goes on to the main thread,
    // so that a question it waits at is interrupted there.
    if (haveMainThread && !pthread_equal(pthread_self(), mainThread)) {
        ::pthread_kill(mainThread, signal);
        return;
    }
    stopSignal = signal;
    stopCount = stopCount + 1;
    // A closed pipe matters only to a run that has files to clean up: otherwise (testing, or
    // the summary after the run) it ends the process at once, as it would by default.
    if ((stopCount >= 2 || signal == SIGPIPE) && !writingFiles) {
        // Nothing is being written: the second request ends the process as the signal would.
        if (hiddenActive) ::tcsetattr(hiddenFd, TCSANOW, &hiddenSaved);
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
}

void onSuspend(int) {
    const int saved = errno;
    if (barOnScreen && blankLength > 0) {
        ssize_t n = ::write(STDERR_FILENO, blankLine, size_t(blankLength));
        (void)n;
    }
    if (hiddenActive) ::tcsetattr(hiddenFd, TCSANOW, &hiddenSaved);
    // Stop as the default action would; this returns once the process is continued.
    ::signal(SIGTSTP, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(SIGTSTP);
    struct sigaction again = {};
    again.sa_handler = &onSuspend;
    sigemptyset(&again.sa_mask);
    again.sa_flags = SA_RESTART;
    ::sigaction(SIGTSTP, &again, nullptr);
    if (hiddenActive) ::tcsetattr(hiddenFd, TCSANOW, &hiddenQuiet);
    redrawNeeded = 1;
    errno = saved;
}

void onContinue(int) { redrawNeeded = 1; }

void handle(int signal, void (*handler)(int), bool restart) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restart ? SA_RESTART : 0;
    ::sigaction(signal, &action, nullptr);
}

// The signals that end the process by default and that a run turns into a stop: all of them
// but SIGKILL, those of a fault in the program (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGTRAP, SIGSYS: going on after one is not safe) and SIGXFSZ, which prepare() ignores.
const int kStopSignals[] = {
    SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF,
    SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
#ifdef SIGEMT
    SIGEMT,
#endif
};

// Stops on `signal` unless the program was started with it ignored or handled.
void stopOn(int signal) {
    struct sigaction current = {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    handle(signal, &onStop, false);
}

// The terminal for one question: /dev/tty, else standard input with the prompt on standard
// error. Closed on every path.
struct Tty {
    int in = -1;
    int out = -1;
    bool owned = false;
    Tty() {
        const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0) {
            in = out = fd;
            owned = true;
        } else if (::isatty(STDIN_FILENO) == 1) {
            in = STDIN_FILENO;
            out = STDERR_FILENO;
        }
    }
    ~Tty() {
        if (owned) ::close(in);
    }
    bool usable() const { return in >= 0; }
    Tty(const Tty &) = delete;
    Tty &operator=(const Tty &) = delete;
};

void writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

Reply readLine(int fd, std::string &answer) {
    answer.clear();
    for (;;) {
        if (stopSignal != 0) return Reply::Interrupted;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return answer.empty() ? Reply::Ended : Reply::Line;
        if (c == '\n') return Reply::Line;
        if (c != '\r') answer.push_back(c);
    }
}

}  // namespace

void prepare() { ::signal(SIGXFSZ, SIG_IGN); }

void installStopHandlers() {
    mainThread = pthread_self();
    haveMainThread = 1;
    // No restart: a question waiting for an answer gives up when a stop signal comes.
    for (int signal : kStopSignals) stopOn(signal);
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) stopOn(signal);
#endif
    handle(SIGTSTP, &onSuspend, true);
    handle(SIGCONT, &onContinue, true);
}

void setWriting(bool writing) { writingFiles = writing ? 1 : 0; }

bool interrupted() { return stopSignal != 0; }

void endByStopSignal() {
    const int signal = stopSignal;
    if (signal == 0) return;
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
}

void setBarShown(bool shown, int width) {
    if (shown) {
        int n = width;
        if (n < 1) n = 1;
        if (n > int(sizeof blankLine) - 2) n = int(sizeof blankLine) - 2;
        blankLength = 0;
        blankLine[0] = '\r';
        std::memset(blankLine + 1, ' ', size_t(n - 1));
        blankLine[n] = '\r';
        blankLength = n + 1;
    }
    barOnScreen = shown ? 1 : 0;
}

bool takeRedraw() {
    if (!redrawNeeded) return false;
    redrawNeeded = 0;
    return true;
}

bool canAsk() {
    Tty tty;
    return tty.usable();
}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool stdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool runsAsRoot() { return ::geteuid() == 0; }

bool fileFacts(const std::string &path, uint64_t &size, int64_t &mtime) {
    struct stat facts = {};
    if (::lstat(path.c_str(), &facts) != 0) return false;
    size = uint64_t(facts.st_size);
    mtime = int64_t(facts.st_mtime);
    return true;
}

int columns() {
    struct winsize size = {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}

Reply askLine(const std::string &prompt, std::string &answer) {
    Tty tty;
    if (!tty.usable()) return Reply::NoTerminal;
    writeAll(tty.out, prompt);
    return readLine(tty.in, answer);
}

Reply askHidden(const std::string &prompt, std::string &answer) {
    Tty tty;
    if (!tty.usable()) return Reply::NoTerminal;
    const bool haveModes = ::tcgetattr(tty.in, &hiddenSaved) == 0;
    if (haveModes) {
        hiddenQuiet = hiddenSaved;
        hiddenQuiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        hiddenQuiet.c_lflag |= ICANON;
        hiddenFd = tty.in;
        hiddenActive = 1;
        ::tcsetattr(tty.in, TCSAFLUSH, &hiddenQuiet);
    }
    writeAll(tty.out, prompt);
    const Reply reply = readLine(tty.in, answer);
    if (haveModes) {
        hiddenActive = 0;
        ::tcsetattr(tty.in, TCSAFLUSH, &hiddenSaved);
    }
    writeAll(tty.out, "\n");
    return reply;
}

}  // namespace cli::terminal
