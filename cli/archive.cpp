// What the sub-commands share: opening the archive (a path, the path with ".zip", a URL, or
// standard input: read as it comes, its directory read through to for the listings),
// selecting members with pz_match, and the messages on standard error.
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

constexpr const char *kStdinName = "standard input";

// Only ASCII letters are folded, whatever the locale: "A.ZIP" passes, while "zip" is too short.
bool endsWithZip(const std::string &path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char &c : tail)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return tail == ".zip";
}

bool isUrl(const std::string &name) {
    std::string scheme = name.substr(0, 8);
    for (char &c : scheme) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return scheme.compare(0, 7, "http://") == 0 || scheme == "https://";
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
    // Without a handle or a text in it, the general wording for the result code has to do.
    if (text == nullptr || *text == '\0') return "cannot open '" + path + "': " + pz_result_text(result);
    const std::string error = text;
    // A text that does not begin with the quoted name is left as it is, since the prefix would not
    // read well before it.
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

// Standard input as the library's forward-only source: read once, front to back.
int64_t readStdin(void *, void *buffer, size_t length) {
    const size_t got = std::fread(buffer, 1, length, stdin);
    if (got == 0 && std::ferror(stdin)) return -1;
    return int64_t(got);
}

const char *stdinError(void *) { return std::strerror(errno); }

// The modes that need no member's data: a stream is read through to its directory for them.
bool listsOnly(Mode mode) {
    return mode == Mode::List || mode == Mode::Verbose || mode == Mode::Names ||
           mode == Mode::Json || mode == Mode::Comment;
}

// An archive read as it comes (standard input, a server that cuts no ranges), for a mode that
// lists: its central directory, read once through to the end. Nothing done for any other.
int readDirectoryToList(const Options &options, OpenArchive &archive) {
    if (!listsOnly(options.mode)) return PZ_OK;
    const int result = pz_read_directory(archive.handle);
    if (result != PZ_OK) complain(errorOf(archive.handle, result, archive.shownName));
    return result;
}

// "-": standard input is read as it comes, in constant memory, whatever the mode.
int openStandardInput(const Options &options, const pz_open_options &open, OpenArchive &archive) {
    if (terminal::stdinIsTerminal()) {
        complain("standard input is a terminal: give the archive there through a pipe or a "
                 "redirection, or name its file");
        return PZ_E_OPEN;
    }
    pz_source source{};
    source.struct_size = sizeof source;
    source.name = kStdinName;
    source.error = stdinError;
    source.kind = PZ_SOURCE_FORWARD_ONLY;
    source.size = PZ_SOURCE_SIZE_UNKNOWN;
    source.read = readStdin;
    const int result = pz_open_source(&source, &open, &archive.handle);
    if (result != PZ_OK) {
        complain(errorOf(archive.handle, result, kStdinName));
        return result;
    }
    warnAfterOpen(archive);
    return readDirectoryToList(options, archive);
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

// Escaping happens here, so callers pass names and library texts as they are.
void complain(const std::string &text) {
    std::fprintf(stderr, "punzip: %s\n", terminal::escape(text).c_str());
    std::fflush(stderr);
}

int finishOutput() {
    // The flush finds a failure in what is still buffered, and ferror one from an earlier write,
    // whose flag stays set.
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return PZ_OK;
    complain(std::string("cannot write to standard output: ") + std::strerror(errno));
    return PZ_E_DISK_FULL;
}

int openArchive(const Options &options, OpenArchive &archive) {
    pz_open_options open{};
    open.struct_size = sizeof open;
    open.flags = options.noRecover ? PZ_OPEN_NO_RECOVER : 0u;
    open.ca_file = options.caFile.empty() ? nullptr : options.caFile.c_str();
    if (options.archive == "-") {
        archive.shownName = kStdinName;
        return openStandardInput(options, open, archive);
    }
    if (isUrl(options.archive)) {
        // Shown without any user name, password or query it may carry.
        archive.shownName = shownUrl(options.archive);
        const int result = pz_open_url(options.archive.c_str(), &open, &archive.handle);
        if (result != PZ_OK) {
            complain(errorOf(archive.handle, result, archive.shownName));
            return result;
        }
        warnAfterOpen(archive);
        return readDirectoryToList(options, archive);
    }
    archive.shownName = options.archive;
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

Patterns::Patterns(const Options &options) {
    for (const std::string &p : options.include) include.push_back(p.c_str());
    for (const std::string &p : options.exclude) exclude.push_back(p.c_str());
    hits.assign(include.size(), 0);
}

void Patterns::into(pz_extract_options &o) {
    o.include = include.empty() ? nullptr : include.data();
    o.include_count = include.size();
    o.exclude = exclude.empty() ? nullptr : exclude.data();
    o.exclude_count = exclude.size();
    o.pattern_hits = hits.empty() ? nullptr : hits.data();
}

// Exclusion is decided before any counting, so a pattern whose members are all excluded gets no
// hits and is later reported as unmatched.
bool selected(const Options &options, const pz_entry &entry, std::vector<uint64_t> &hits) {
    const uint32_t flags = options.caseless ? PZ_MATCH_CASELESS : 0u;
    if (options.noDirectories && (entry.kind_flags & PZ_ENTRY_DIRECTORY) != 0) return false;
    for (const std::string &pattern : options.exclude)
        if (pz_match(pattern.c_str(), entry.name, flags)) return false;
    if (options.include.empty()) return true;
    // Adds zeroed counters on the first call and changes nothing later, so the caller may start
    // with an empty vector.
    hits.resize(options.include.size());
    bool any = false;
    // The loop does not stop at the first match, because every pattern needs its own count: "a.c"
    // counts for both "*.c" and "a*".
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
