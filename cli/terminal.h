// The command's terminal and process services: questions on the terminal (with or without
// echo), the width for the progress bar, the signals that stop, suspend and resume a run,
// binary standard streams, and texts from an archive made safe to print. terminal.cpp is the
// POSIX side, win32/terminal.cpp the Windows one; terminal_text.cpp needs no system service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cli::terminal {

// Called once at the start: sets what the platform needs before anything is printed or read
// (binary standard streams, the console's code page, SIGXFSZ ignored so that a file-size
// limit makes a write fail instead of killing the process).
void prepare();

// True when a question can be asked: the controlling terminal opens, or standard input is a
// terminal.
bool canAsk();
// True when standard error is a terminal (the progress bar goes there).
bool stderrIsTerminal();
// True when standard input is a terminal.
bool stdinIsTerminal();
// True when standard output is a terminal.
bool stdoutIsTerminal();
// The terminal's width in columns, 80 when it cannot be learnt.
int columns();

// True when the process runs with the system's full privilege (POSIX: effective user 0).
bool runsAsRoot();

// The size and modification time (seconds since 1970 UTC) of what is at `path` (UTF-8; a
// final link is not followed), for the replace question; false when it cannot be learnt.
bool fileFacts(const std::string &path, uint64_t &size, int64_t &mtime);

enum class Reply {
    Line,         // a line was read (without its line end)
    Ended,        // the input ended
    Interrupted,  // a stop signal came while waiting
    NoTerminal    // nobody to ask
};

// Shows `prompt` on the terminal and reads one line.
Reply askLine(const std::string &prompt, std::string &answer);
// The same with echo off, for a password; the typed text never appears. The terminal's modes
// are restored on every path, also while the process is suspended.
Reply askHidden(const std::string &prompt, std::string &answer);

// Stop signals (Ctrl-C, SIGTERM; Ctrl-C or Ctrl-Break on Windows) only set a flag while a run
// writes files, which the run polls; a suspend (Ctrl-Z) clears the bar line first and the bar
// is drawn again on resume. Outside a run (writing == false) a second stop signal ends the
// process at once.
void installStopHandlers();
void setWriting(bool writing);
bool interrupted();
// After a stopped run has cleaned up: ends the process by the signal that stopped it, so that
// a calling shell sees the interrupt (POSIX); returns on Windows and when no signal came.
void endByStopSignal();

// The progress bar's line, as the suspend handler needs it: whether one is on the screen, and
// how wide it is (the handler overwrites it with blanks).
void setBarShown(bool shown, int width);
// True once after the process was resumed (the bar must be drawn anew).
bool takeRedraw();

// `text` with everything that could drive a terminal shown as an escape: C0 controls and DEL
// as \xHH, C1 controls both as the single bytes 0x80-0x9F and as their UTF-8 encoding
// (\xc2\x9b), and every byte that is not part of valid UTF-8 as \xHH. Line breaks and tabs are
// kept when `keepLines` (CR LF and a lone CR become LF), for comments.
std::string escape(std::string_view text, bool keepLines = false);

// The length of the valid UTF-8 sequence of two to four bytes at text[i] (no overlong form,
// no surrogate, nothing past U+10FFFF), or 0 when there is none.
size_t utf8SequenceLength(std::string_view text, size_t i);

// How many terminal columns the character `c` takes: 2 for wide and full-width characters,
// 0 for combining marks, format characters and controls, 1 otherwise (terminal_columns.cpp).
int characterColumns(uint32_t c);
// How many columns `text` (UTF-8; a byte outside it counts as one column) takes.
size_t columnsOf(std::string_view text);
// `text` when it fits in `columns`, else its start and its end with "..." between them, cut
// between whole characters (a combining mark stays with its base), at most `columns` wide.
std::string fitColumns(std::string_view text, size_t columns);

// Overwrites a secret's characters before the string lets go of them.
void wipe(std::string &secret);

}  // namespace cli::terminal
