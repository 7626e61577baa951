// The command line's terminal: whether a user can be asked, one-line answers (with or
// without echo), the width for the progress bar, and texts made safe to print.
#pragma once

#include <string>

namespace cli::terminal {

// True when the controlling terminal can be opened for questions.
bool canAsk();
// True when standard error is a terminal (the progress bar goes there).
bool stderrIsTerminal();
// The terminal's width in columns, 80 when it cannot be learnt.
int columns();

// Shows `prompt` on the terminal and reads one line (without its line end). False when no
// terminal can be asked or the input ended.
bool askLine(const std::string &prompt, std::string &answer);
// The same with echo off, for a password; the typed text never appears.
bool askHidden(const std::string &prompt, std::string &answer);

// `text` with every control character shown as an escape (\n, \t, \xNN), so that a name
// from an archive cannot move the cursor, change colours or retitle the terminal.
std::string escape(const std::string &text);

// Ctrl-C asks the running operation to stop instead of killing the process (which would
// leave a partial file behind); a second one kills it as usual.
void installInterruptHandler();
bool interrupted();

// Overwrites a secret's characters before the string lets go of them.
void wipe(std::string &secret);

}  // namespace cli::terminal
