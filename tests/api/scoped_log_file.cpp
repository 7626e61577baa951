// The diagnostic log file of a test (see api_fixture.h).
#include "api_fixture.h"

#include <filesystem>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace api_test {

#if defined(_WIN32)

namespace {

// Gives the directory without a trailing backslash, so a root such as "C:\" becomes "C:" and the
// caller can append "\\PARVEL.LOG". Empty means the call failed.
std::string windowsDirectory() {
    char buffer[MAX_PATH + 1];
    const UINT n = GetWindowsDirectoryA(buffer, sizeof buffer);
    // When the buffer is too small the call returns the size it needs, so a large n also means
    // failure.
    if (n == 0 || n >= sizeof buffer) return "";
    std::string directory(buffer, n);
    while (!directory.empty() && directory.back() == '\\') directory.pop_back();
    return directory;
}

}  // namespace

// Moves an existing log aside so that the test starts without one; the argument is ignored here.
ScopedLogFile::ScopedLogFile(const std::string &) : path_(windowsDirectory() + "\\PARVEL.LOG") {
    if (windowsDirectory().empty()) ADD_FAILURE() << "no Windows directory";
    if (!test_support::fileExists(path_)) return;
    saved_ = path_ + ".punzip-test-" + std::to_string(GetCurrentProcessId());
    SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!MoveFileExA(path_.c_str(), saved_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ADD_FAILURE() << "cannot move " << path_ << " aside";
        // An empty saved_ tells the destructor that there is nothing to move back.
        saved_.clear();
    }
}

// The test's own log goes first, then the earlier one returns to its place.
ScopedLogFile::~ScopedLogFile() {
    remove();
    if (!saved_.empty()) MoveFileExA(saved_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
}

void ScopedLogFile::remove() const {
    SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::error_code ec;
    // Also clears a directory standing at the path; errors are dropped.
    std::filesystem::remove_all(path_, ec);
}

#else

// Nothing is moved aside here, since the log path lies in the caller's directory.
ScopedLogFile::ScopedLogFile(const std::string &stateDirectory)
    : path_(stateDirectory + "/PARVEL.LOG"), state_("XDG_STATE_HOME", stateDirectory.c_str()) {}

ScopedLogFile::~ScopedLogFile() = default;

void ScopedLogFile::remove() const {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

#endif

// Built from the byte range, so embedded zero bytes are kept.
std::string ScopedLogFile::text() const {
    const std::vector<uint8_t> bytes = test_support::readFile(path_);
    return std::string(bytes.begin(), bytes.end());
}

bool ScopedLogFile::exists() const { return test_support::fileExists(path_); }

}  // namespace api_test
