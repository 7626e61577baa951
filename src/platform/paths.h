// How output paths are spelled and checked where the platforms differ: letter case, what makes
// a destination complete, when an output file is the archive being read, and which of an
// item's MS-DOS attributes its output file takes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace platform {

// The spelling under which an output file is created. Where file names ignore case (Windows)
// this is the path in upper case, in the system code page; on a case-sensitive file system the
// path stays as given, since upper-casing it would name other files and directories.
std::string outputPathCase(const std::string &path);

// Whether a non-empty destination is long enough to be checked for its root (Windows: a drive
// letter and a colon take two characters); false gives "Destination path not complete".
bool destinationIsComplete(const std::string &destination);

// Whether the existing file `existing`, found at `outputPath`, is the archive itself, so that
// the item is skipped before any question. On POSIX the files' identities are compared, so
// that no spelling of the archive's path can truncate it. On Windows the two paths are
// compared as spelled (case counts); any other spelling of the archive is refused when the
// file is created, because the archive is held open with writers denied.
bool isArchiveItself(const char *archivePath, const std::string &outputPath,
                     const FileInfo &existing);

// Gives a finished output file the item's MS-DOS attributes (the low byte of the external
// attributes). On Windows read-only (1), hidden (2) and system (4) are applied and the archive
// bit (0x20) is set, no other bit; on POSIX read-only becomes the missing write permission, the
// other bits have no counterpart. False when the attributes could not be set.
bool applyDosAttributes(const std::string &path, uint32_t attributes);

}  // namespace platform
