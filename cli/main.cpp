// The punzip command: parses the command line and hands over to a sub-command. Every
// sub-command drives the library through punzip() only, as any application would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "commands.h"

namespace {

const char kUsage[] =
    "usage: punzip [options] ARCHIVE [PATTERN...]\n"
    "\n"
    "Extracts the items of ARCHIVE that the patterns select (all items without patterns)\n"
    "into the current directory.\n"
    "\n"
    "  -l          list the items: size, compressed size, method, date, CRC and name\n"
    "  -t          test the items: decode them and check their CRCs, write nothing\n"
    "  -z          show the archive comment\n"
    "  -d DIR      extract into DIR instead of the current directory\n"
    "  -o          overwrite existing files without asking\n"
    "  -n          never overwrite existing files\n"
    "  -q          quiet: no questions, no messages from the library\n"
    "  -j          junk paths: drop the directory part of item names\n"
    "  -f          freshen: only items whose file exists and is older\n"
    "  -u          update: items whose file is older or missing\n"
    "  -a          text mode: write line ends as CR LF\n"
    "  -P PASSWORD decryption password. Other users of this machine can see a command line;\n"
    "              leave -P out to be asked for the password without echo instead\n"
    "  -r          recurse: a directory pattern (DOCS/) selects its whole subtree\n"
    "  -D          leave directory items out\n"
    "  -h          show this help\n"
    "\n"
    "Patterns use * and ? in 8.3 style (*.TXT); a directory pattern ends with /\n"
    "(docs/ or docs/*.txt).\n"
    "\n"
    "The exit status is the library's result code, except that it is not 0 when an item failed\n"
    "or was skipped for a reason other than your own No; the summary line says which and why.\n";

int usageError(const char *message, const char *detail = nullptr) {
    if (detail)
        std::fprintf(stderr, "punzip: %s: %s\n", message, detail);
    else
        std::fprintf(stderr, "punzip: %s\n", message);
    std::fprintf(stderr, "Try 'punzip -h' for help.\n");
    return 2;
}

}  // namespace

namespace cli {

std::string itemList(const Options &options) {
    std::string list;
    for (const std::string &pattern : options.patterns) {
        if (!list.empty()) list += ' ';
        list += pattern;
    }
    return list;
}

}  // namespace cli

int main(int argc, char **argv) {
    cli::Options options;
    bool endOfOptions = false;
    std::string destination;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!endOfOptions && std::strcmp(arg, "--") == 0) {
            endOfOptions = true;
            continue;
        }
        if (!endOfOptions && std::strcmp(arg, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (!endOfOptions && arg[0] == '-' && arg[1] != '\0') {
            for (const char *p = arg + 1; *p; ++p) {
                switch (*p) {
                case 'l': options.mode = cli::Mode::List; break;
                case 't': options.mode = cli::Mode::Test; break;
                case 'z': options.mode = cli::Mode::Comment; break;
                case 'o': options.overwrite = true; break;
                case 'n': options.neverOverwrite = true; break;
                case 'q': options.quiet = true; break;
                case 'j': options.junkPaths = true; break;
                case 'f': options.freshen = true; break;
                case 'u': options.update = true; break;
                case 'a': options.textMode = true; break;
                case 'r': options.recurse = true; break;
                case 'D': options.noDirectoryItems = true; break;
                case 'h': std::fputs(kUsage, stdout); return 0;
                case 'd':
                case 'P': {
                    const char option = *p;
                    const char *value = nullptr;
                    if (p[1] != '\0') value = p + 1;
                    else if (i + 1 < argc) value = argv[++i];
                    else return usageError("option needs a value", option == 'd' ? "-d" : "-P");
                    if (option == 'd') destination = value;
                    else {
                        options.password = value;
                        options.passwordGiven = true;
                    }
                    p = value + std::strlen(value) - 1;  // the rest of this word was the value
                    break;
                }
                default: {
                    char text[3] = {'-', *p, '\0'};
                    return usageError("unknown option", text);
                }
                }
            }
            continue;
        }
        if (options.archive.empty())
            options.archive = arg;
        else
            options.patterns.emplace_back(arg);
    }
    if (options.archive.empty()) return usageError("no archive given");
    if (options.overwrite && options.neverOverwrite)
        return usageError("-o and -n cannot be used together");
    if (options.freshen && options.update) return usageError("-f and -u cannot be used together");
    for (const std::string &pattern : options.patterns) {
        // Blanks separate the entries of the library's item list.
        if (pattern.find(' ') != std::string::npos)
            return usageError("a pattern cannot contain a blank", pattern.c_str());
        if (pattern.empty()) return usageError("empty pattern");
    }

    // The library takes absolute destinations only.
    std::error_code ec;
    std::filesystem::path dir = destination.empty() ? std::filesystem::current_path(ec)
                                                    : std::filesystem::absolute(destination, ec);
    if (ec) return usageError("cannot resolve the destination", destination.c_str());
    options.destination = dir.lexically_normal().string();

    switch (options.mode) {
    case cli::Mode::List: return cli::runList(options);
    case cli::Mode::Comment: return cli::runComment(options);
    case cli::Mode::Test:
    case cli::Mode::Extract: return cli::runExtract(options);
    }
    return 2;
}
