// The sub-commands of the punzip tool. Each drives the library through punzip() only and
// returns the process's exit status.
#pragma once

#include <string>
#include <vector>

namespace cli {

enum class Mode { Extract, Test, List, Comment };

struct Options {
    Mode mode = Mode::Extract;
    std::string archive;
    std::vector<std::string> patterns;  // joined with blanks into the item list
    std::string destination;            // absolute; the current directory by default
    bool overwrite = false;             // -o
    bool neverOverwrite = false;        // -n
    bool quiet = false;                 // -q
    bool junkPaths = false;             // -j
    bool freshen = false;               // -f
    bool update = false;                // -u
    bool textMode = false;              // -a
    bool recurse = false;               // -r
    bool noDirectoryItems = false;      // -D
    bool passwordGiven = false;         // -P
    std::string password;
};

// The item list for the library: the patterns joined with blanks, or empty for none.
std::string itemList(const Options &options);

int runList(const Options &options);     // -l
int runComment(const Options &options);  // -z
int runExtract(const Options &options);  // extract, or -t

}  // namespace cli
