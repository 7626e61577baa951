// The console for questions and passwords on Windows, standard error for the progress bar.
#include "../terminal.h"

#include <windows.h>

#include <cstdio>

namespace cli::terminal {
namespace {

volatile LONG interruptSeen = 0;

BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    // The first one asks the operation to stop; a second one ends the process as usual.
    if (InterlockedExchange(&interruptSeen, 1) != 0) return FALSE;
    return TRUE;
}

// The console's input and output, opened for one question; closed on every path.
struct Console {
    HANDLE in = INVALID_HANDLE_VALUE;
    HANDLE out = INVALID_HANDLE_VALUE;
    Console() {
        in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
        out = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD mode = 0;
        if (in != INVALID_HANDLE_VALUE && !GetConsoleMode(in, &mode)) close();
    }
    ~Console() { close(); }
    void close() {
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        in = out = INVALID_HANDLE_VALUE;
    }
    bool usable() const { return in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE; }
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;
};

void writeAll(HANDLE h, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        DWORD n = 0;
        if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) ||
            n == 0)
            return;
        done += n;
    }
}

bool readLine(HANDLE h, std::string &answer) {
    answer.clear();
    for (;;) {
        char c;
        DWORD n = 0;
        if (!ReadFile(h, &c, 1, &n, nullptr) || n == 0) return !answer.empty();
        if (interruptSeen) return false;
        if (c == '\n') return true;
        if (c != '\r') answer.push_back(c);
    }
}

}  // namespace

void installInterruptHandler() { SetConsoleCtrlHandler(&onControl, TRUE); }

bool interrupted() { return interruptSeen != 0; }

bool canAsk() {
    Console console;
    return console.usable();
}

bool stderrIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width >= 20) return width;
    }
    return 80;
}

bool askLine(const std::string &prompt, std::string &answer) {
    Console console;
    if (!console.usable()) return false;
    writeAll(console.out, prompt);
    return readLine(console.in, answer);
}

bool askHidden(const std::string &prompt, std::string &answer) {
    Console console;
    if (!console.usable()) return false;
    DWORD saved = 0;
    const bool haveMode = GetConsoleMode(console.in, &saved) != 0;
    if (haveMode) SetConsoleMode(console.in, saved & ~DWORD(ENABLE_ECHO_INPUT));
    writeAll(console.out, prompt);
    const bool got = readLine(console.in, answer);
    if (haveMode) SetConsoleMode(console.in, saved);
    writeAll(console.out, "\r\n");
    return got;
}

}  // namespace cli::terminal
