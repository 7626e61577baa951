// The small integer handles of the platform layer on Windows: each names a kernel file handle
// or a log file opened with OpenFile, kept in one process-wide table.
#pragma once

#include <windows.h>

namespace platform::win32 {

enum class HandleKind { File, LegacyFile };

// A new integer handle for the kernel handle; -1 when the table cannot grow (the kernel
// handle is then closed).
int addHandle(HANDLE handle, HandleKind kind);
// The kernel handle an integer handle names; INVALID_HANDLE_VALUE when it names none.
HANDLE handleOf(int handle, HandleKind *kind = nullptr);
// Forgets the integer handle and gives back its kernel handle (INVALID_HANDLE_VALUE for none).
HANDLE takeHandle(int handle, HandleKind *kind);

// A path for the ANSI file functions: empty paths and paths with a zero inside are refused.
bool usablePath(const char *path);

}  // namespace platform::win32
