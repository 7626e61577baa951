// The sub-commands of the punzip command and what they share: the parsed options, the open
// archive, the selection of members by pattern, and the messages on standard error. Every
// sub-command drives the library through the modern interface (pz.h) only and returns the
// process's exit status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pz.h"

namespace cli {

// A usage error's exit status; every other status is one of the library's results.
constexpr int kExitUsage = 10;

enum class Mode { Extract, Test, List, Verbose, Names, Json, Comment, Pipe, PipeNamed };

struct Options {
    Mode mode = Mode::Extract;
    std::string archive;                // a path, or "-" for standard input
    std::vector<std::string> include;   // patterns; none: every member
    std::vector<std::string> exclude;   // -x
    std::string destination;            // -d; empty: the current directory
    bool overwrite = false;             // -o
    bool neverOverwrite = false;        // -n
    bool freshen = false;               // -f
    bool update = false;                // -u
    int quiet = 0;                      // -q (or --quiet) 1, -qq 2
    bool verbose = false;               // --verbose, -V: a line per member extracted or tested
    // -X or --same-owner: owners from the archive; --no-same-owner: never; by default only
    // when the command runs as root.
    enum class Owners { AsUser, Restore, Keep } owners = Owners::AsUser;
    bool junkPaths = false;             // -j
    bool textMode = false;              // -a
    bool caseless = false;              // -C
    bool noDirectories = false;         // -D
    bool keepSetId = false;             // -K
    unsigned threads = 0;               // -T; 0: the processors the process may use
    bool noRecover = false;             // --no-recover
    std::string caFile;                 // --cacert; empty: the system's certificates
    bool passwordGiven = false;         // -P
    std::string password;
};

// An open archive, closed with the object. `shownName` is the name for messages.
struct OpenArchive {
    pz_archive *handle = nullptr;
    std::string shownName;
    OpenArchive() = default;
    ~OpenArchive() { pz_close(handle); }
    OpenArchive(const OpenArchive &) = delete;
    OpenArchive &operator=(const OpenArchive &) = delete;
};

// Opens the archive that the options name: the path, else the path with ".zip" added when the
// path does not exist, or standard input for "-". On failure the message is
// printed and the result returned.
int openArchive(const Options &options, OpenArchive &archive);

// Whether the member is selected by the patterns (and not left out by -x or -D); `hits`
// counts, per include pattern, the members it selected.
bool selected(const Options &options, const pz_entry &entry, std::vector<uint64_t> &hits);

// The patterns of `options` as the library takes them (pointers into `options`, which must
// outlive this), with a hit counter for each include pattern; `into` sets them in `o`.
struct Patterns {
    explicit Patterns(const Options &options);
    void into(pz_extract_options &o);
    std::vector<const char *> include, exclude;
    std::vector<uint64_t> hits;
};

// Prints "caution: filename not matched: X" for every include pattern that selected nothing
// and returns PZ_E_NO_MATCH when none selected anything (with patterns given), else PZ_OK.
int reportUnmatched(const Options &options, const std::vector<uint64_t> &hits);

// "YYYY-MM-DD HH:MM" (with ":SS" when `seconds`) in local time, or dashes when the time
// cannot be shown.
std::string localDateTime(int64_t time, bool seconds = false);

// "punzip: TEXT" on standard error, with TEXT escaped.
void complain(const std::string &text);

// Flushes standard output: PZ_OK, or PZ_E_DISK_FULL with a message when what was printed
// could not all be written (a full disk, a closed pipe).
int finishOutput();

int runList(const Options &options);     // -l, -v, -1, --json
int runComment(const Options &options);  // -z
int runPipe(const Options &options);     // -p, -c
int runExtract(const Options &options);  // extraction, -t

}  // namespace cli
