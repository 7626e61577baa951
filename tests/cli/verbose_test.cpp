// What the command says as it goes: --verbose (-V) prints one line per member on standard
// output (the action, the path, a link's target, the reason for a skip), also on a terminal,
// where it keeps the bar away; -q and --quiet drop the bar and the summary of a good run, -qq
// leaves only a line per member that went wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli_test::CommandTest;
using cli_test::Result;

// A file, a directory, a link inside, a link that would leave the destination, and a name
// that would.
const char kMixed[] =
    "z.writestr('d/', '')\n"
    "z.writestr('d/a.txt', 'hello')\n"
    "i = zipfile.ZipInfo('d/link'); i.create_system = 3; i.external_attr = 0o120777 << 16\n"
    "z.writestr(i, 'a.txt')\n"
    "i = zipfile.ZipInfo('out'); i.create_system = 3; i.external_attr = 0o120777 << 16\n"
    "z.writestr(i, '../../elsewhere')\n"
    "z.writestr('../up.txt', 'x')\n";

struct VerboseCase {
    const char *label;
    std::vector<std::string> args;  // ARCHIVE stands for the archive
    bool extractFirst;              // the members are there already
    std::string out;                // standard output, whole
    int status;
};

void PrintTo(const VerboseCase &c, std::ostream *os) { *os << c.label; }

class VerboseLines : public CommandTest, public ::testing::WithParamInterface<VerboseCase> {};

TEST_P(VerboseLines, NameEachMemberWithWhatBecameOfIt) {
    const VerboseCase &c = GetParam();
    const std::string zip = archive("mixed.zip", kMixed);
    if (c.extractFirst) punzip({"-q", zip});
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(a == "ARCHIVE" ? zip : a);
    Result r = punzip(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string expected = c.out;
    const size_t named = expected.find("ARCHIVE");
    if (named != std::string::npos) expected.replace(named, 7, zip);
    EXPECT_EQ(r.out, expected);
}

const VerboseCase kVerbose[] = {
    {"Extraction",
     {"--verbose", "ARCHIVE"},
     false,
     "created: d/\n"
     "extracted: d/a.txt\n"
     "linked: d/link -> a.txt\n"
     "extracted: out (dangerous link to '../../elsewhere' written as a file (the target "
     "leaves the destination))\n"
     "skipped: ../up.txt (a '..' component would leave the destination)\n",
     49},
    {"KeptByMinusN",
     {"-V", "-n", "ARCHIVE", "d/*"},
     true,
     "created: d/\n"
     "skipped: d/a.txt (exists; -n keeps existing files)\n"
     "skipped: d/link (exists; -n keeps existing files)\n"
     "ARCHIVE: 1 member extracted, 2 kept as they were\n",
     0},
    {"Testing",
     {"-tV", "ARCHIVE", "d/*", "out"},
     false,
     "tested: d/\ntested: d/a.txt\ntested: d/link\ntested: out\nARCHIVE: 4 members tested OK\n",
     0},
    {"QuietKeepsTheLinesButNotTheSummary",
     {"-q", "-V", "ARCHIVE", "d/a.txt"},
     false,
     "extracted: d/a.txt\n",
     0},
    {"QuieterDropsTheLines", {"-qq", "-V", "ARCHIVE", "d/a.txt"}, false, "", 0},
};

INSTANTIATE_TEST_SUITE_P(Runs, VerboseLines, ::testing::ValuesIn(kVerbose),
                         [](const ::testing::TestParamInfo<VerboseCase> &param) {
                             return std::string(param.param.label);
                         });

TEST_F(CommandTest, VerboseIsForExtractionAndTestingOnly) {
    const std::string zip = archive("a.zip", "z.writestr('a', 'b')");
    Result r = punzip({"-l", "--verbose", zip});
    EXPECT_EQ(r.status, 10);
    EXPECT_NE(r.err.find("-v is the verbose list"), std::string::npos) << r.err;
}

TEST_F(CommandTest, VerboseLinesOnATerminalKeepTheBarAway) {
    REQUIRE_PSEUDO_TERMINAL();
    const std::string zip = archive("v.zip", "for i in range(5):\n"
                                             "    z.writestr('f%d.txt' % i, os.urandom(200000))\n");
    cli_test::Invocation call;
    call.args = {"-V", zip};
    call.cwd = work;
    Result r = cli_test::runOnTerminal(call, {}, true);
    EXPECT_EQ(r.status, 0) << r.screen;
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(r.screen.find("extracted: f" + std::to_string(i) + ".txt\r\n"), std::string::npos)
            << r.screen;
    EXPECT_EQ(r.screen.find("/5  "), std::string::npos) << r.screen;
    // Standard output elsewhere: the bar is back on the terminal, the lines in the file.
    call.args = {"-V", "-o", zip};
    Result apart = cli_test::runOnTerminal(call, {});
    EXPECT_NE(apart.screen.find("/5  "), std::string::npos) << apart.screen;
    EXPECT_NE(apart.out.find("extracted: f4.txt\n"), std::string::npos) << apart.out;
}

TEST_F(CommandTest, QuietLevels) {
    REQUIRE_PSEUDO_TERMINAL();
    const std::string good = archive("good.zip", "z.writestr('a.txt', os.urandom(300000))\n");
    const std::string bad = archive("bad.zip", "z.writestr('a.txt', 'a')\n"
                                               "z.writestr('../b.txt', 'b')\n");
    cli_test::Invocation call;
    call.cwd = work;
    // A good run: -q and --quiet show neither the bar nor the summary.
    for (const char *quiet : {"-q", "--quiet"}) {
        call.args = {quiet, "-o", good};
        Result r = cli_test::runOnTerminal(call, {}, true);
        EXPECT_EQ(r.status, 0) << r.screen;
        EXPECT_EQ(r.screen, "") << quiet;
    }
    // A run with a failure: -q sums it up, -qq says only what went wrong, and no caution for
    // a pattern that matched nothing.
    call.args = {"-q", "-o", bad};
    Result q = cli_test::runOnTerminal(call, {}, true);
    EXPECT_EQ(q.status, 49);
    EXPECT_NE(q.screen.find("punzip: " + bad + ": 1 member extracted, 1 skipped:"), std::string::npos)
        << q.screen;
    call.args = {"-qq", "-o", bad, "*.txt", "nothing"};
    Result qq = cli_test::runOnTerminal(call, {}, true);
    EXPECT_EQ(qq.status, 49);
    EXPECT_EQ(qq.screen, "punzip: ../b.txt: a '..' component would leave the destination; "
                         "skipped\r\n");
    call.args = {"-q", "-o", bad, "nothing"};
    Result caution = cli_test::runOnTerminal(call, {}, true);
    EXPECT_NE(caution.screen.find("caution: filename not matched: nothing"), std::string::npos)
        << caution.screen;
}

}  // namespace
