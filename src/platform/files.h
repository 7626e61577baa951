// Files and directories as the library needs them. Paths are 8-bit texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

struct FileInfo {
    bool isRegular = false;
    bool isDirectory = false;
    bool isSymlink = false;
    bool isReadOnly = false;  // no write permission for the owner
    uint64_t size = 0;
    int64_t mtimeSeconds = 0;
    int64_t mtimeNanoseconds = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// File status, following symbolic links; false when the path does not exist.
bool statPath(const std::string &path, FileInfo &info);
// File status of the path itself (a symbolic link is not followed).
bool lstatPath(const std::string &path, FileInfo &info);

// A buffered, untranslated, read-only stream that lets others read and write the file.
std::FILE *openReadStream(const std::string &path);

// A low-level read handle with write access denied to every other opening of the file by
// this process: createOutputFile over it fails while it is open. -1 on failure.
int openReadDenyWrite(const std::string &path);
// Closes any handle of this layer; false when the close failed.
bool closeHandle(int handle);
// Reads up to `count` bytes; -1 on error, 0 at the end.
long readHandle(int handle, void *buffer, size_t count);
bool seekHandle(int handle, int64_t offset);
// Writes `count` bytes; the number taken (short on a full disk), -1 on error.
long writeHandle(int handle, const void *buffer, size_t count);

// Creates (truncating) a regular file for writing, mode 0600, never following a symbolic
// link. -1 on failure; `deniedByOpenArchive` tells that the file is held open with write
// access denied.
int createFileForWrite(const std::string &path, bool &deniedByOpenArchive);
// Whether the file at `path` is held open so that no output file may take its place: on POSIX
// by this process with write access denied (openReadDenyWrite, by identity); on Windows by any
// opening that denies others the right to rename or delete it. The file is not opened for
// writing.
bool isHeldAgainstReplacing(const std::string &path);
// Opens an existing regular file for appending (the log); -1 on failure.
int openForAppend(const std::string &path);

bool removeFile(const std::string &path);
bool makeDirectory(const std::string &path);
// Sets the modification and access time (seconds since 1970).
bool setFileTime(const std::string &path, int64_t epochSeconds);
bool setReadOnly(const std::string &path, bool readOnly);

// Local calendar time to seconds since 1970, with the daylight-saving rule of that date.
bool localTimeToEpoch(int year, int month, int day, int hour, int minute, int second,
                      int64_t &epochSeconds);
struct LocalTime {
    int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
bool epochToLocalTime(int64_t epochSeconds, LocalTime &out);

bool isAbsolutePath(const std::string &path);
std::string currentDirectory();

}  // namespace platform
