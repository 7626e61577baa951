// The Windows console: questions on the console (CONIN$ and CONOUT$), standard error for the
// progress bar, Ctrl-C and Ctrl-Break as a stop request that the run polls, UTF-8 output for
// the names, and binary standard streams so that -p writes the members' bytes unchanged.
#include "../terminal.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace cli::terminal {
namespace {

// Counts stop requests and is never set back to zero, so once one has come interrupted() stays
// true for the rest of the process.
volatile LONG stopCount = 0;
volatile LONG writingFiles = 0;
volatile LONG redrawNeeded = 0;
// Zero means that prepare() left the code page alone and there is nothing to put back.
UINT savedOutputCodePage = 0;

// The system calls this on a thread of its own, which is why the counters it shares with the main
// thread are changed by interlocked operations. TRUE marks the event as handled; FALSE passes it
// to the next handler, by default the one that ends the process.
BOOL WINAPI onControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    // While files are written every request only asks the run to stop; otherwise the second
    // one ends the process as usual.
    const LONG count = InterlockedIncrement(&stopCount);
    // The count includes requests made during a run: after one Ctrl-C while files were written,
    // the next one after setWriting(false) makes it 2 and ends the process.
    if (count >= 2 && writingFiles == 0) return FALSE;
    return TRUE;
}

void restoreCodePage() {
    if (savedOutputCodePage != 0) SetConsoleOutputCP(savedOutputCodePage);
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
        // A handle that opens but has no console mode is no console, so both are dropped and
        // usable() turns false.
        if (in != INVALID_HANDLE_VALUE && !GetConsoleMode(in, &mode)) close();
    }
    ~Console() { close(); }
    // Resetting both handles lets the destructor run after the constructor has already closed
    // them, without closing either twice.
    void close() {
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        in = out = INVALID_HANDLE_VALUE;
    }
    bool usable() const { return in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE; }
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;
};

// Goes on after a partial write and gives up silently on a failure, so the question is still read.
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

// Reads byte by byte up to LF and drops every CR, so "yes\r\n" gives "yes". Input that ends after
// "ab" still counts as a line; only an empty remainder is Ended.
Reply readLine(HANDLE h, std::string &answer) {
    answer.clear();
    for (;;) {
        char c;
        DWORD n = 0;
        if (!ReadFile(h, &c, 1, &n, nullptr) || n == 0) {
            if (stopCount != 0) return Reply::Interrupted;
            return answer.empty() ? Reply::Ended : Reply::Line;
        }
        // A stop request wins over a byte that did arrive, so a half-typed answer is not taken for
        // a real one.
        if (stopCount != 0) return Reply::Interrupted;
        if (c == '\n') return Reply::Line;
        if (c != '\r') answer.push_back(c);
    }
}

}  // namespace

void prepare() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    // Names are UTF-8: the console shows them as such while the command runs.
    const UINT current = GetConsoleOutputCP();
    // The exit handler is registered only when the switch succeeded, so a console already on UTF-8
    // is not touched at exit.
    if (current != 0 && current != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
        savedOutputCodePage = current;
        std::atexit(&restoreCodePage);
    }
}

void installStopHandlers() { SetConsoleCtrlHandler(&onControl, TRUE); }

void setWriting(bool writing) { InterlockedExchange(&writingFiles, writing ? 1 : 0); }

bool interrupted() { return stopCount != 0; }

void endByStopSignal() {}

// No handler here writes over the bar, so there is nothing to record.
void setBarShown(bool, int) {}

bool takeRedraw() { return InterlockedExchange(&redrawNeeded, 0) != 0; }

bool canAsk() {
    Console console;
    return console.usable();
}

bool stderrIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool stdinIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool stdoutIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// Owners are never given on Windows.
bool runsAsRoot() { return false; }

bool fileFacts(const std::string &path, uint64_t &size, int64_t &mtime) {
    // The length of -1 makes the count include the terminating null: "a.txt" needs 6. Invalid
    // UTF-8 yields 0, and the function fails with `size` and `mtime` unchanged.
    const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, nullptr, 0);
    if (wide <= 0) return false;
    std::wstring name(size_t(wide), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.c_str(), -1, &name[0], wide) <= 0)
        return false;
    struct _stat64 facts = {};
    if (_wstat64(name.c_str(), &facts) != 0) return false;
    size = uint64_t(facts.st_size);
    mtime = int64_t(facts.st_mtime);
    return true;
}

int columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        // The window's edges are inclusive, hence the 1: Left 0 and Right 119 make 120 columns.
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width >= 20) return width;
    }
    return 80;
}

Reply askLine(const std::string &prompt, std::string &answer) {
    Console console;
    if (!console.usable()) return Reply::NoTerminal;
    writeAll(console.out, prompt);
    return readLine(console.in, answer);
}

Reply askHidden(const std::string &prompt, std::string &answer) {
    Console console;
    if (!console.usable()) return Reply::NoTerminal;
    DWORD saved = 0;
    const bool haveMode = GetConsoleMode(console.in, &saved) != 0;
    // Only the echo bit is cleared. The mode belongs to the console and outlives this handle, so
    // it must be put back before returning.
    if (haveMode) SetConsoleMode(console.in, saved & ~DWORD(ENABLE_ECHO_INPUT));
    writeAll(console.out, prompt);
    const Reply reply = readLine(console.in, answer);
    if (haveMode) SetConsoleMode(console.in, saved);
    // The Enter that ended the answer was not echoed, so the line break is written here.
    writeAll(console.out, "\r\n");
    return reply;
}

}  // namespace cli::terminal
