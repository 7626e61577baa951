// The sub-commands of the punzip tool. Each drives the library through punzip() only and
// returns the process's exit status.
#pragma once

#include <string>
#include <vector>

namespace cli {

struct Options {
    std::string archive;
    std::vector<std::string> patterns;
    std::string destination;
    bool quiet = false;
};

int runList(const Options &options);     // -l
int runComment(const Options &options);  // -z

}  // namespace cli
