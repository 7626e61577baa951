// The diagnostic log on Windows: a file in the Windows directory, appended to with the
// system's old file calls.
#include "platform/state_dir.h"

#include "platform/win32/handles.h"

#include <windows.h>

#include <vector>

namespace platform {

bool logDirectory(std::string &directory) {
    UINT needed = GetWindowsDirectoryA(nullptr, 0);
    if (needed == 0) return false;
    std::vector<char> buffer(needed + 1);
    UINT got = GetWindowsDirectoryA(buffer.data(), static_cast<UINT>(buffer.size()));
    if (got == 0 || got >= buffer.size()) return false;
    directory.assign(buffer.data(), got);
    // The log's name begins with a separator: a root directory "C:\" loses its own.
    while (!directory.empty() && directory.back() == '\\') directory.pop_back();
    return !directory.empty();
}

int openLogForAppend(const std::string &path) {
    if (path.empty() || path.size() >= OFS_MAXPATHNAME) return -1;
    // Only a regular file is appended to.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
        return -1;
    OFSTRUCT of = {};
    HFILE file = OpenFile(path.c_str(), &of, OF_EXIST);
    if (file == HFILE_ERROR)
        file = OpenFile(path.c_str(), &of, OF_CREATE | OF_WRITE);  // a new, empty log
    else
        file = OpenFile(path.c_str(), &of, OF_WRITE);  // an existing log is never truncated
    if (file == HFILE_ERROR) return -1;
    if (_llseek(file, 0, FILE_END) == HFILE_ERROR) {
        _lclose(file);
        return -1;
    }
    return win32::addHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(file)),
                            win32::HandleKind::LegacyFile);
}

}  // namespace platform
