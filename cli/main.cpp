// The punzip command: parses the command line and hands over to a sub-command. Options are
// single letters that may be grouped (-qo), values follow their letter or come as the next
// word (-dDIR, -d DIR), and every word after -x is an exclude pattern up to the next option.
// A usage error exits with kExitUsage; every other exit status is one of the library's
// results, listed in the help text and the man page.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "terminal.h"

namespace {

// Printed to standard output by -h, --help and a run with no arguments, each of which returns 0.
// The adjacent literals join into one string, and it goes out through fputs, so a percent sign in
// it needs no doubling. Nothing ties this text to the parser: an option added to or taken from
// main has to be changed here by hand as well.
const char kUsage[] =
    "usage: punzip [options] ARCHIVE [PATTERN...] [-x PATTERN...]\n"
    "\n"
    "Extracts the members of the ZIP archive ARCHIVE that the patterns select (every member\n"
    "when none is given) into the current directory. When ARCHIVE does not exist, ARCHIVE.zip\n"
    "is tried; '-' reads the archive from standard input: extraction and -t take each member\n"
    "as it comes (a member the central directory at the end does not list is reported and its\n"
    "file removed); the other modes keep the bytes in a temporary file.\n"
    "\n"
    "What to do (extraction when none is given):\n"
    "  -l          list: size, date and time, name; a total line; * after the size marks an\n"
    "              encrypted member\n"
    "  -v          verbose list: size, method, packed size, ratio, date and time, CRC-32,\n"
    "              name (-> TARGET for a link, (encrypted: KIND) for traditional or AES-128,\n"
    "              -192, -256 encryption); a total line; then the archive comment\n"
    "  -1          the names only, one a line\n"
    "  --json      the list as a JSON array of objects (version, name, size, packed_size,\n"
    "              method, method_id, crc32, mtime, mode, is_dir, encrypted, encryption,\n"
    "              is_link, link_target, uid, gid); a stable format, see the man page\n"
    "  -z          show the archive comment\n"
    "  -t          test: decode the members and check their CRC-32, write nothing\n"
    "  -p          write the members' data to standard output, and nothing else\n"
    "  -c          like -p, with a line naming each member before its data\n"
    "\n"
    "Which members:\n"
    "  PATTERN     shell-style, on the whole stored name: * any characters, ? one character,\n"
    "              [abc] [a-z] [!a-z] sets, \\ makes the next character literal. Letter case\n"
    "              counts. A pattern without '/' matches at any depth (*.txt selects\n"
    "              docs/a.txt); in a pattern with '/', * and ? do not match '/'. A pattern\n"
    "              ending in '/' selects that directory and everything below it. Quote\n"
    "              patterns so that the shell does not expand them.\n"
    "  -x PATTERN...  leave out the members these patterns select (every word after -x up\n"
    "              to the next option is a pattern)\n"
    "  -C          patterns match without regard to the case of ASCII letters\n"
    "  -D          leave directory entries out\n"
    "\n"
    "How to extract:\n"
    "  -d DIR      extract into DIR instead of the current directory\n"
    "  -o          replace existing files without asking\n"
    "  -n          never replace existing files\n"
    "  -f          freshen: replace only existing files that are older than the member\n"
    "  -u          update: replace older files and create missing ones\n"
    "  -j          junk paths: write every file into the destination itself\n"
    "  -a          text: CR LF line ends become LF in members the archive marks as text\n"
    "              (also with -p and -c)\n"
    "  -K          keep the set-user-id, set-group-id and sticky bits of members' modes\n"
    "              (they are dropped otherwise)\n"
    "  -T N        decode with N threads (default: the processors this process may use)\n"
    "  -P PASSWORD the password of encrypted members. Other users of this machine can see a\n"
    "              command line: leave -P out to be asked without echo on the terminal.\n"
    "              Any length on the command line; a typed password up to 255 bytes\n"
    "  -X, --same-owner  give files the owner and group the archive records (the default\n"
    "              as root); a link itself is changed, never what it points to\n"
    "  --no-same-owner  never set owners, also as root\n"
    "  -V, --verbose  a line per member as it is extracted or tested: the action and the\n"
    "              path, a link's target, the reason for a skip or a failure\n"
    "  -q, --quiet quiet: no progress bar, no summary when all went well\n"
    "  -qq         quieter: only a line for each member that failed or was skipped\n"
    "  --no-recover  refuse an archive whose central directory is missing or damaged\n"
    "              (by default its members are found by their local headers, with a warning)\n"
    "  --cacert FILE  check an https:// server's certificate against the CA certificates in\n"
    "              FILE (PEM) instead of the system's\n"
    "\n"
    "  -h, --help  show this help\n"
    "  --version   show the version of the command and the library\n"
    "\n"
    "On a terminal, a progress bar on standard error shows the bytes done of the selection,\n"
    "the rate and the time left, redrawn at most ten times a second.\n"
    "An existing file is replaced only after the question \"replace NAME? [y]es, [n]o, [A]ll,\n"
    "[N]one, [r]ename, [c]ancel\" on the terminal, which shows both files' sizes and times;\n"
    "without a terminal it is kept. An encrypted\n"
    "member without -P makes the terminal ask for the password, three tries a member. Files\n"
    "appear whole: each is written under a temporary name and renamed after its check, so a\n"
    "failure or an interrupt leaves no partial file and keeps the old copy. A failed member\n"
    "does not stop the run: the summary names each failure and its reason.\n"
    "\n"
    "Exit status:\n"
    "   0  all went well (a file you chose to keep counts as well)\n"
    "   2  a member's data is damaged\n"
    "   3  not a ZIP archive, or its directory is damaged\n"
    "   4  memory ran short\n"
    "   9  the archive was not found\n"
    "  10  usage error\n"
    "  11  no member matched the patterns\n"
    "  28  an output file or directory could not be made, or its path was refused\n"
    "  29  the archive could not be opened\n"
    "  39  a member's CRC-32 (or authentication code) is wrong\n"
    "  40  cancelled by the answer [c]ancel\n"
    "  41  a member is encrypted and no password was given\n"
    "  42  a compression method or encryption that this build cannot decode\n"
    "  44  the password is wrong\n"
    "  49  a member was skipped (an existing file with nobody to ask, an unsafe name)\n"
    "  50  writing failed (disk full, file too large)\n"
    "  51  reading the archive failed, or it ends too soon\n"
    "When members fail for different reasons, the status is the first failure's. Interrupted\n"
    "by Ctrl-C or SIGTERM, the command cleans up and ends by that signal.\n";

// Returns the exit status instead of ending the process, so that main can report and leave in one
// statement, "return usageError(...)". Both lines are meant for standard error, which keeps a
// listing or piped member data on standard output free of them.
int usageError(const std::string &message) {
    cli::complain(message);
    std::fprintf(stderr, "Try 'punzip --help' for help.\n");
    return cli::kExitUsage;
}

// Sets the mode once; a second, different one is a usage error.
bool setMode(cli::Options &options, bool &modeSet, cli::Mode mode, std::string &conflict) {
    using cli::Mode;
    // modeSet, not the value of options.mode, tells whether a mode was asked for, so the value
    // options starts with never counts as a conflict. The same mode given twice passes this test
    // and is simply stored again.
    if (modeSet && options.mode != mode) {
        // -l with -v is the verbose listing, as in the other unzip tools.
        if ((options.mode == Mode::List && mode == Mode::Verbose) ||
            (options.mode == Mode::Verbose && mode == Mode::List)) {
            // Holds for both orders: -l -v and -v -l each end as Verbose, and a further -l or -v
            // changes nothing.
            options.mode = Mode::Verbose;
            return true;
        }
        // Filled only on the way to returning false; callers read it in that case alone. The mode
        // set earlier stays as it was.
        conflict = "only one of -l, -v, -1, --json, -z, -t, -p and -c can be given";
        return false;
    }
    options.mode = mode;
    modeSet = true;
    return true;
}

// Accepts a whole decimal number from 1 to PZ_MAX_THREADS and leaves threads untouched otherwise.
// "8" gives 8; "8x" is refused because the scan stops at the x, "" because nothing was scanned,
// and "0" because it is below 1.
bool parseThreads(const char *text, unsigned &threads) {
    char *end = nullptr;
    // strtoul sets errno when the number overflows but never clears it, so a value left by an
    // earlier call would make a good number look out of range.
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > PZ_MAX_THREADS)
        return false;
    threads = unsigned(value);
    return true;
}

}  // namespace

// One pass over the words fills options, then the checks that involve several options run, then
// the mode picks the sub-command. Checks after the loop do not depend on the order of the words.
// Those inside it do: "-h -?" prints the help and returns 0, while "-? -h" is a usage error,
// because each word is acted on as it is met.
int main(int argc, char **argv) {
    cli::terminal::prepare();
    cli::Options options;
    bool modeSet = false;
    // Set by a bare "--"; from then on a word that starts with a dash is taken as the archive or a
    // pattern.
    bool endOfOptions = false;
    // True while plain words belong to the exclude list. It is cleared by the next option, whereas
    // excludeGiven stays set so that the check after the loop can find an -x that got no pattern.
    bool excluding = false;
    bool excludeGiven = false;
    // Kept apart from options.archive being empty, so that an archive given as "" gets its own
    // message instead of "no archive given".
    bool archiveGiven = false;
    if (argc <= 1) {
        // No arguments at all: the usage, which is not an error.
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Options that take their value from the next word advance i themselves, so that word is not
    // parsed a second time.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // The tests run left to right and stop at the terminating NUL, so an empty word or a lone
        // "-" is never read past its end.
        if (!endOfOptions && arg[0] == '-' && arg[1] == '-') {
            if (arg[2] == '\0') {
                // excluding is left as it is: in "a.zip -x -- -old" the word -old still becomes an
                // exclude pattern.
                endOfOptions = true;
                continue;
            }
            std::string conflict;
            if (std::strcmp(arg, "--help") == 0) {
                std::fputs(kUsage, stdout);
                return 0;
            }
            if (std::strcmp(arg, "--version") == 0) {
                // The command's version is the header's it was built with; a library of
                // another version loaded in its place is named too.
                char built[32];
                std::snprintf(built, sizeof built, "%d.%d.%d", PZ_VERSION_MAJOR,
                              PZ_VERSION_MINOR, PZ_VERSION_PATCH);
                if (std::strcmp(built, pz_version()) == 0)
                    std::printf("punzip %s\n", built);
                else
                    std::printf("punzip %s (library %s)\n", built, pz_version());
                return 0;
            }
            if (std::strcmp(arg, "--no-recover") == 0) {
                options.noRecover = true;
                // An option ends the list of words after -x. A new long option needs this line
                // too, or the plain words behind it would go on being excluded instead of
                // selected.
                excluding = false;
                continue;
            }
            if (std::strcmp(arg, "--cacert") == 0 || std::strncmp(arg, "--cacert=", 9) == 0) {
                // "--cacert" has eight characters, so index 8 holds either the equals sign or the
                // terminating NUL. For "--cacert=ca.pem" the value starts at index 9, "ca.pem".
                if (arg[8] == '=') {
                    options.caFile = arg + 9;
                } else if (i + 1 < argc) {
                    // The next word is taken whatever it looks like, even when it starts with a
                    // dash.
                    options.caFile = argv[++i];
                } else {
                    return usageError("--cacert needs a file of CA certificates");
                }
                // Covers both "--cacert=" with nothing behind it and an empty next word.
                if (options.caFile.empty()) return usageError("--cacert needs a file of CA certificates");
                excluding = false;
                continue;
            }
            if (std::strcmp(arg, "--quiet") == 0) {
                // A count, not a flag: --quiet and -q add up, so "-q --quiet" equals "-qq".
                ++options.quiet;
                excluding = false;
                continue;
            }
            if (std::strcmp(arg, "--verbose") == 0) {
                options.verbose = true;
                excluding = false;
                continue;
            }
            if (std::strcmp(arg, "--same-owner") == 0 || std::strcmp(arg, "--no-same-owner") == 0) {
                // Index 2 is 'n' only in "--no-same-owner"; the other spelling has 's' there. The
                // last of these options and -X wins, since each one overwrites the field.
                options.owners = arg[2] == 'n' ? cli::Options::Owners::Keep
                                               : cli::Options::Owners::Restore;
                excluding = false;
                continue;
            }
            if (std::strcmp(arg, "--json") == 0) {
                // Goes through setMode like the single letters, so --json with -l is refused while
                // a repeated --json is accepted.
                if (!setMode(options, modeSet, cli::Mode::Json, conflict))
                    return usageError(conflict);
                excluding = false;
                continue;
            }
            // A word starting with two dashes never reaches the single-letter loop below, and long
            // names must be written out in full.
            return usageError(std::string("unknown option: ") + arg);
        }
        // A lone "-" fails this test and falls through to the plain words, where it can be the
        // archive's name.
        if (!endOfOptions && arg[0] == '-' && arg[1] != '\0') {
            // Cleared before the letters are read, so that an x among them can set it again: after
            // "-xj" the list is open, after "-j" it is closed.
            excluding = false;
            bool restTaken = false;
            for (const char *p = arg + 1; *p; ++p) {
                std::string conflict;
                // Only the mode letters can clear this; the conflict is then reported once, after
                // the switch.
                bool ok = true;
                switch (*p) {
                case 'l': ok = setMode(options, modeSet, cli::Mode::List, conflict); break;
                case 'v': ok = setMode(options, modeSet, cli::Mode::Verbose, conflict); break;
                case '1': ok = setMode(options, modeSet, cli::Mode::Names, conflict); break;
                case 'z': ok = setMode(options, modeSet, cli::Mode::Comment, conflict); break;
                case 't': ok = setMode(options, modeSet, cli::Mode::Test, conflict); break;
                case 'p': ok = setMode(options, modeSet, cli::Mode::Pipe, conflict); break;
                case 'c': ok = setMode(options, modeSet, cli::Mode::PipeNamed, conflict); break;
                case 'o': options.overwrite = true; break;
                case 'n': options.neverOverwrite = true; break;
                case 'f': options.freshen = true; break;
                case 'u': options.update = true; break;
                case 'q': ++options.quiet; break;
                case 'V': options.verbose = true; break;
                case 'X': options.owners = cli::Options::Owners::Restore; break;
                case 'j': options.junkPaths = true; break;
                case 'a': options.textMode = true; break;
                case 'C': options.caseless = true; break;
                case 'D': options.noDirectories = true; break;
                case 'K': options.keepSetId = true; break;
                // Patterns come as separate words only. In "-x*.o" the star would be read as the
                // next option letter and refused as unknown.
                case 'x': excluding = excludeGiven = true; break;
                case 'h': std::fputs(kUsage, stdout); return 0;
                case 'd':
                case 'P':
                case 'T': {
                    const char option = *p;
                    const char *value = nullptr;
                    // The rest of the word is the value if there is any, else the next word.
                    // "-qdout" counts q and then takes "out" for -d; "-qd out" gives the same
                    // result.
                    if (p[1] != '\0') value = p + 1;
                    else if (i + 1 < argc) value = argv[++i];
                    else return usageError(std::string("option -") + option + " needs a value");
                    if (option == 'd') {
                        // An attached value has at least one character, so only a separate empty
                        // word gets here.
                        if (*value == '\0') return usageError("-d needs a directory");
                        options.destination = value;
                    } else if (option == 'T') {
                        if (!parseThreads(value, options.threads))
                            return usageError("-T needs a number of threads from 1 to " +
                                              std::to_string(PZ_MAX_THREADS) + ", not '" +
                                              value + "'");
                    } else {
                        // An empty password is accepted. passwordGiven, not the text, records that
                        // one was supplied; linkTarget relies on it to choose between passing the
                        // password and passing a null pointer.
                        options.password = value;
                        options.passwordGiven = true;
                    }
                    restTaken = true;  // the rest of this word was the value
                    break;
                }
                default: return usageError(std::string("unknown option: -") + *p);
                }
                if (!ok) return usageError(conflict);
                // The break inside the switch left only the switch. Without this one, "-dout"
                // would go on to read o, u and t as options.
                if (restTaken) break;
            }
            continue;
        }
        // The first plain word is the archive, even right after -x; later ones are sorted by
        // excluding. "a.zip b -x c -q d" opens a.zip, selects b and d, and excludes c, because -q
        // closed the list.
        if (!archiveGiven) {
            options.archive = arg;
            archiveGiven = true;
        } else if (excluding) {
            options.exclude.emplace_back(arg);
        } else {
            options.include.emplace_back(arg);
        }
    }
    if (!archiveGiven) return usageError("no archive given");
    // options.verbose comes from -V and --verbose, while Mode::Verbose is the listing that -v asks
    // for; the message names both because they are easily confused.
    if (options.verbose && options.mode != cli::Mode::Extract && options.mode != cli::Mode::Test)
        return usageError("--verbose (-V) goes with extraction and -t; -v is the verbose list");
    // Catches "a.zip -x" as well as "a.zip -x -q", where the next option closed the list before a
    // pattern came.
    if (excludeGiven && options.exclude.empty()) return usageError("-x needs a pattern");
    if (options.archive.empty()) return usageError("the archive's name is empty");
    // Adds the flags up as 0 or 1: -o with -n makes 2 and is refused, while -o given twice still
    // counts as 1.
    if (int(options.overwrite) + int(options.neverOverwrite) + int(options.freshen) +
            int(options.update) > 1)
        return usageError("only one of -o, -n, -f and -u can be given");
    // An empty pattern can come from a quoted shell variable that is unset; it is reported here,
    // before a sub-command starts.
    for (const std::string &pattern : options.include)
        if (pattern.empty()) return usageError("a pattern is empty");
    for (const std::string &pattern : options.exclude)
        if (pattern.empty()) return usageError("a pattern after -x is empty");

    // The sub-command's return value becomes the exit status. Modes that share a function are told
    // apart there by options.mode, as runList does for its four. A new mode needs a case here.
    switch (options.mode) {
    case cli::Mode::List:
    case cli::Mode::Verbose:
    case cli::Mode::Names:
    case cli::Mode::Json: return cli::runList(options);
    case cli::Mode::Comment: return cli::runComment(options);
    case cli::Mode::Pipe:
    case cli::Mode::PipeNamed: return cli::runPipe(options);
    case cli::Mode::Test:
    case cli::Mode::Extract: return cli::runExtract(options);
    }
    // Reached only if the mode matches no case above.
    return cli::kExitUsage;
}
