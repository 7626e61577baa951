// What the sub-commands share: opening the archive (a path, the path with ".zip", or standard
// input read into memory up to a limit), selecting members with pz_match, and the messages
// on standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "commands.h"
#include "terminal.h"

namespace cli {
namespace {

// The largest archive taken from standard input: the whole of it is held in memory.
constexpr uint64_t kStdinLimit = sizeof(size_t) >= 8 ? uint64_t(2) << 30 : uint64_t(1) << 30;
constexpr const char *kStdinName = "standard input";

bool endsWithZip(const std::string &path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char &c : tail)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return tail == ".zip";
}

bool isUrl(const std::string &name) {
    return name.compare(0, 7, "http://") == 0 || name.compare(0, 8, "https://") == 0;
}

// A URL as messages show it: no user name or password, no query or fragment.
std::string shownUrl(const std::string &url) {
    const size_t hostStart = url.find("://") + 3;
    size_t hostEnd = url.find_first_of("/?#", hostStart);
    if (hostEnd == std::string::npos) hostEnd = url.size();
    const size_t at = url.rfind('@', hostEnd);
    const size_t host = at != std::string::npos && at >= hostStart ? at + 1 : hostStart;
    const size_t end = url.find_first_of("?#", hostEnd);
    return url.substr(0, hostStart) + url.substr(host, (end == std::string::npos ? url.size() : end) - host);
}

// The library's text of a failed open, said as a failure to open when it names only the
// archive and the system's reason ("'x.zip': No such file or directory").
std::string errorOf(const pz_archive *handle, int result, const std::string &path) {
    const char *text = handle != nullptr ? pz_last_error(handle) : nullptr;
    if (text == nullptr || *text == '\0') return "cannot open '" + path + "': " + pz_result_text(result);
    const std::string error = text;
    if ((result == PZ_E_NOT_FOUND || result == PZ_E_OPEN) && error.rfind("'", 0) == 0)
        return "cannot open " + error;
    return error;
}

// What the library noted while opening that did not stop it: the archive was read from its
// local headers, its directory being missing.
void warnAfterOpen(const OpenArchive &archive) {
    const char *text = pz_last_error(archive.handle);
    if (text != nullptr && *text != '\0') complain(std::string("warning: ") + text);
}

int readStandardInput(OpenArchive &archive) {
    if (terminal::stdinIsTerminal()) {
        complain("standard input is a terminal: give the archive there through a pipe or a "
                 "redirection, or name its file");
        return PZ_E_OPEN;
    }
    std::vector<char> &data = archive.memory;
    char buffer[1 << 16];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, stdin);
        if (got > 0) {
            if (data.size() + got > kStdinLimit) {
                complain(std::string(kStdinName) + ": the archive is larger than " +
                         std::to_string(kStdinLimit >> 30) +
                         " GiB, the most that is read into memory; save it to a file first");
                return PZ_E_NO_MEMORY;
            }
            try {
                data.insert(data.end(), buffer, buffer + got);
            } catch (const std::bad_alloc &) {
                complain(std::string(kStdinName) + ": not enough memory to hold the archive");
                return PZ_E_NO_MEMORY;
            }
        }
        if (got < sizeof buffer) {
            if (std::ferror(stdin)) {
                complain(std::string("cannot read ") + kStdinName + ": " + std::strerror(errno));
                return PZ_E_READ;
            }
            return PZ_OK;
        }
    }
}

}  // namespace

std::string localDateTime(int64_t time, bool seconds) {
    const std::time_t t = static_cast<std::time_t>(time);
    const std::tm *parts = (int64_t(t) == time) ? std::localtime(&t) : nullptr;
    if (parts == nullptr) return seconds ? "---------- --:--:--" : "---------- --:--";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", parts->tm_year + 1900,
                  parts->tm_mon + 1, parts->tm_mday, parts->tm_hour, parts->tm_min);
    std::string shown = text;
    if (seconds) {
        std::snprintf(text, sizeof text, ":%02d", parts->tm_sec);
        shown += text;
    }
    return shown;
}

void complain(const std::string &text) {
    std::fprintf(stderr, "punzip: %s\n", terminal::escape(text).c_str());
    std::fflush(stderr);
}

int finishOutput() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return PZ_OK;
    complain(std::string("cannot write to standard output: ") + std::strerror(errno));
    return PZ_E_DISK_FULL;
}

int openArchive(const Options &options, OpenArchive &archive) {
    if (options.archive == "-") {
        archive.shownName = kStdinName;
        int result = readStandardInput(archive);
        if (result != PZ_OK) return result;
        pz_open_options open{};
        open.struct_size = sizeof open;
        open.flags = options.noRecover ? PZ_OPEN_NO_RECOVER : 0u;
        result = pz_open_memory(archive.memory.data(), archive.memory.size(), kStdinName,
                                &open, &archive.handle);
        if (result != PZ_OK) complain(errorOf(archive.handle, result, kStdinName));
        else warnAfterOpen(archive);
        return result;
    }
    if (isUrl(options.archive)) {
        // Shown without any user name, password or query it may carry.
        archive.shownName = shownUrl(options.archive);
        const int result = pz_open_url(options.archive.c_str(), nullptr, &archive.handle);
        if (result != PZ_OK) complain(errorOf(archive.handle, result, archive.shownName));
        return result;
    }
    archive.shownName = options.archive;
    pz_open_options open{};
    open.struct_size = sizeof open;
    open.flags = options.noRecover ? PZ_OPEN_NO_RECOVER : 0u;
    int result = pz_open_path(options.archive.c_str(), &open, &archive.handle);
    if (result == PZ_OK) {
        warnAfterOpen(archive);
        return PZ_OK;
    }
    std::string error = errorOf(archive.handle, result, options.archive);
    if (result == PZ_E_NOT_FOUND && !endsWithZip(options.archive)) {
        // "punzip name" finds name.zip, as users of the other unzip tools expect.
        const std::string withZip = options.archive + ".zip";
        pz_archive *second = nullptr;
        const int again = pz_open_path(withZip.c_str(), &open, &second);
        if (again == PZ_OK) {
            pz_close(archive.handle);
            archive.handle = second;
            archive.shownName = withZip;
            warnAfterOpen(archive);
            return PZ_OK;
        }
        if (again != PZ_E_NOT_FOUND) {
            complain(errorOf(second, again, withZip));
            pz_close(second);
            return again;
        }
        pz_close(second);
        error += " (nor is there '" + withZip + "')";
    }
    complain(error);
    return result;
}

bool selected(const Options &options, const pz_entry &entry, std::vector<uint64_t> &hits) {
    const uint32_t flags = options.caseless ? PZ_MATCH_CASELESS : 0u;
    if (options.noDirectories && (entry.kind_flags & PZ_ENTRY_DIRECTORY) != 0) return false;
    for (const std::string &pattern : options.exclude)
        if (pz_match(pattern.c_str(), entry.name, flags)) return false;
    if (options.include.empty()) return true;
    hits.resize(options.include.size());
    bool any = false;
    for (size_t i = 0; i < options.include.size(); ++i) {
        if (pz_match(options.include[i].c_str(), entry.name, flags)) {
            ++hits[i];
            any = true;
        }
    }
    return any;
}

int reportUnmatched(const Options &options, const std::vector<uint64_t> &hits) {
    bool anyHit = false;
    for (size_t i = 0; i < options.include.size(); ++i) {
        if (i < hits.size() && hits[i] > 0) {
            anyHit = true;
            continue;
        }
        if (options.quiet < 2)
            std::fprintf(stderr, "caution: filename not matched: %s\n",
                         terminal::escape(options.include[i]).c_str());
    }
    std::fflush(stderr);
    return options.include.empty() || anyHit ? PZ_OK : PZ_E_NO_MATCH;
}

}  // namespace cli
