// The fallback message box on POSIX: the title, the text and the style's buttons on the
// controlling terminal, and one answer read from it.
#include "platform/prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace platform {
namespace {

struct Button {
    int32_t answer;
    const char *label;  // its first letter is the key
};

constexpr Button kOk{1, "OK"};
constexpr Button kCancel{2, "Cancel"};
constexpr Button kAbort{3, "Abort"};
constexpr Button kRetry{4, "Retry"};
constexpr Button kIgnore{5, "Ignore"};
constexpr Button kYes{6, "Yes"};
constexpr Button kNo{7, "No"};

struct ButtonSet {
    Button buttons[3];
    int count;
};

// The button sets of the style's low four bits; false for a style without one.
bool buttonSet(uint32_t style, ButtonSet &set) {
    switch (style & 15u) {
    case 0: set = {{kOk}, 1}; return true;
    case 1: set = {{kOk, kCancel}, 2}; return true;
    case 2: set = {{kAbort, kRetry, kIgnore}, 3}; return true;
    case 3: set = {{kYes, kNo, kCancel}, 3}; return true;
    case 4: set = {{kYes, kNo}, 2}; return true;
    case 5: set = {{kRetry, kCancel}, 2}; return true;
    default: return false;
    }
}

// Texts reach the terminal with their line breaks; every other control character (an
// archive name may hold escape sequences) is shown as an escape instead of being obeyed.
void appendEscaped(std::string &out, const char *text) {
    if (text == nullptr) return;
    for (const char *p = text; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            out += '\n';
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
}

bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One line from the terminal (without its line end); false at the end of input or on error
// before any character. Characters past a generous limit are read and dropped.
bool readLine(int fd, std::string &line) {
    line.clear();
    bool any = false;
    for (;;) {
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return any;
        any = true;
        if (c == '\n') return true;
        if (line.size() < 256) line += c;
    }
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameWord(const std::string &answer, const char *label) {
    size_t i = 0;
    for (; label[i] != '\0'; ++i)
        if (i >= answer.size() || lower(answer[i]) != lower(label[i])) return false;
    return i == answer.size();
}

// The button an answer names: its full label or its first letter, in any case. A single
// button is also chosen by an empty answer.
int32_t answerFor(const std::string &raw, const ButtonSet &set) {
    size_t begin = raw.find_first_not_of(" \t\r");
    size_t end = raw.find_last_not_of(" \t\r");
    std::string answer = begin == std::string::npos ? std::string() : raw.substr(begin, end - begin + 1);
    if (answer.empty()) return set.count == 1 ? set.buttons[0].answer : 0;
    for (int i = 0; i < set.count; ++i) {
        const Button &b = set.buttons[i];
        if (sameWord(answer, b.label)) return b.answer;
        if (answer.size() == 1 && lower(answer[0]) == lower(b.label[0])) return b.answer;
    }
    return 0;
}

struct Terminal {
    int fd = -1;
    ~Terminal() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

int32_t askOnTerminal(const char *title, const char *text, uint32_t style) {
    ButtonSet set;
    if (!buttonSet(style, set)) return 0;
    Terminal terminal;
    terminal.fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal.fd < 0) return 0;

    std::string prompt = "\n";
    appendEscaped(prompt, title);
    prompt += "\n";
    appendEscaped(prompt, text);
    if (prompt.back() != '\n') prompt += "\n";
    for (int i = 0; i < set.count; ++i) {
        if (i > 0) prompt += " ";
        prompt += "[";
        prompt += set.buttons[i].label[0];
        prompt += "]";
        prompt += set.buttons[i].label + 1;
    }
    prompt += "? ";
    if (!writeAll(terminal.fd, prompt)) return 0;

    std::string line;
    if (!readLine(terminal.fd, line)) return 0;
    return answerFor(line, set);
}

}  // namespace platform
