// The controlling terminal for questions and passwords, standard error for the progress bar.
#include "terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

namespace cli::terminal {
namespace {

volatile std::sig_atomic_t interruptSeen = 0;

void onInterrupt(int) {
    interruptSeen = 1;
    std::signal(SIGINT, SIG_DFL);
}

// The controlling terminal, opened for one question; closed on every path.
struct Tty {
    int fd = -1;
    Tty() { fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY); }
    ~Tty() {
        if (fd >= 0) ::close(fd);
    }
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

bool readLine(int fd, std::string &answer) {
    answer.clear();
    for (;;) {
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            if (interruptSeen) return false;
            continue;
        }
        if (n <= 0) return !answer.empty();
        if (c == '\n') return true;
        if (c != '\r') answer.push_back(c);
    }
}

}  // namespace

void installInterruptHandler() {
    struct sigaction action = {};
    action.sa_handler = &onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a question waiting for an answer gives up
    ::sigaction(SIGINT, &action, nullptr);
}

bool interrupted() { return interruptSeen != 0; }

bool canAsk() {
    Tty tty;
    return tty.fd >= 0;
}

bool stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int columns() {
    struct winsize size = {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}

bool askLine(const std::string &prompt, std::string &answer) {
    Tty tty;
    if (tty.fd < 0) return false;
    writeAll(tty.fd, prompt);
    return readLine(tty.fd, answer);
}

bool askHidden(const std::string &prompt, std::string &answer) {
    Tty tty;
    if (tty.fd < 0) return false;
    struct termios saved;
    const bool haveModes = ::tcgetattr(tty.fd, &saved) == 0;
    if (haveModes) {
        struct termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
        quiet.c_lflag |= ICANON;
        ::tcsetattr(tty.fd, TCSAFLUSH, &quiet);
    }
    writeAll(tty.fd, prompt);
    const bool got = readLine(tty.fd, answer);
    if (haveModes) ::tcsetattr(tty.fd, TCSAFLUSH, &saved);
    writeAll(tty.fd, "\n");
    return got;
}

}  // namespace cli::terminal
