// Which members the command writes for a command line: shell-style patterns on the whole
// stored name, -x, -C, -D, and the report of patterns that matched nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli_test::CommandTest;
using cli_test::Result;

// One archive that holds the names users trip over.
const char kNames[] =
    "for name in ['b.json', 'b.jsonl', 'v1.2-notes.txt', 'docs/a.txt', 'docs/sub/b.txt',\n"
    "             'backup.tar.gz', '.bashrc', 'my file.txt', 'report-2024-final.txt',\n"
    "             'x/report-2024-final.txt', 'README.TXT', 'docs/README.md']:\n"
    "    z.writestr(name, 'content of ' + name)\n"
    "z.writestr('empty/', '')\n";

struct SelectionCase {
    const char *label;
    std::vector<std::string> args;       // before and after the archive: "ARCHIVE" marks it
    std::vector<std::string> expected;   // files (and directories) written, sorted
};

// Test names give the case; the parameter prints as its label.
void PrintTo(const SelectionCase &c, std::ostream *os) { *os << c.label; }

class Selection : public CommandTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(Selection, WritesExactlyTheSelectedMembers) {
    const SelectionCase &c = GetParam();
    const std::string zip = archive("names.zip", kNames);
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(a == "ARCHIVE" ? zip : a);
    Result r = punzip(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(written(), c.expected) << r.err;
    // Every file holds its own member.
    for (const std::string &name : written())
        if (name.back() != '/') {
            EXPECT_EQ(contents(name), "content of " + name);
        }
}

const SelectionCase kSelections[] = {
    {"StarJsonLeavesJsonlAlone", {"ARCHIVE", "*.json"}, {"b.json"}},
    {"StarTxtTakesDottedNamesAndAnyDepth",
     {"ARCHIVE", "*.txt"},
     {"docs/", "docs/a.txt", "docs/sub/", "docs/sub/b.txt", "my file.txt",
      "report-2024-final.txt", "v1.2-notes.txt", "x/", "x/report-2024-final.txt"}},
    {"DoubleExtension", {"ARCHIVE", "*.tar.gz"}, {"backup.tar.gz"}},
    {"DotFileByName", {"ARCHIVE", ".bashrc"}, {".bashrc"}},
    {"LiteralNameWritesOnlyThatFile", {"ARCHIVE", "report-2024-final.txt"},
     {"report-2024-final.txt"}},
    {"BlankInAPattern", {"ARCHIVE", "my file.txt"}, {"my file.txt"}},
    {"SlashKeepsTheStarInItsDirectory", {"ARCHIVE", "docs/*"},
     {"docs/", "docs/README.md", "docs/a.txt"}},
    {"TrailingSlashTakesTheTree", {"ARCHIVE", "docs/"},
     {"docs/", "docs/README.md", "docs/a.txt", "docs/sub/", "docs/sub/b.txt"}},
    {"CaseCountsByDefault", {"ARCHIVE", "readme.*", "*.md"}, {"docs/", "docs/README.md"}},
    {"CaselessWithC", {"-C", "ARCHIVE", "readme.*"}, {"README.TXT"}},
    {"SeveralPatterns", {"ARCHIVE", "*.json", ".bashrc"}, {".bashrc", "b.json"}},
    {"ExcludeAfterX", {"ARCHIVE", "docs/", "-x", "*.md", "docs/sub/"}, {"docs/", "docs/a.txt"}},
    {"ExcludeWithoutIncludes",
     {"ARCHIVE", "-x", "*.txt", "*.TXT", "*.json*", "*.gz", ".*", "*.md"}, {"empty/"}},
    {"NoDirectoryEntries", {"-D", "ARCHIVE", "empty/", "*.json"}, {"b.json"}},
};

INSTANTIATE_TEST_SUITE_P(Patterns, Selection, ::testing::ValuesIn(kSelections),
                         [](const ::testing::TestParamInfo<SelectionCase> &param) {
                             return std::string(param.param.label);
                         });

TEST_F(CommandTest, StarSelectsEveryMember) {
    const std::string zip = archive("names.zip", kNames);
    Result all = punzip({zip, "*"});
    EXPECT_EQ(all.status, 0) << all.err;
    const std::vector<std::string> withStar = written();
    EXPECT_EQ(withStar.size(), 16u);  // 12 files, and docs/ docs/sub/ x/ empty/
    test_support::removeTree(work);
    test_support::makeDirectory(work);
    Result none = punzip({zip});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(written(), withStar);
}

TEST_F(CommandTest, APatternThatMatchesNothingIsNamed) {
    const std::string zip = archive("names.zip", kNames);
    // Some matched: the others are named, and what matched is written.
    Result some = punzip({zip, "*.json", "nothing-*", "none.txt"});
    EXPECT_EQ(some.status, 0) << some.err;
    EXPECT_NE(some.err.find("caution: filename not matched: nothing-*\n"), std::string::npos)
        << some.err;
    EXPECT_NE(some.err.find("caution: filename not matched: none.txt\n"), std::string::npos);
    EXPECT_EQ(some.err.find("b.json"), std::string::npos) << some.err;
    EXPECT_TRUE(exists("b.json"));

    // Nothing matched at all: status 11, in every mode that selects.
    for (const char *mode : {"", "-t", "-l", "-v", "-1", "--json", "-p"}) {
        std::vector<std::string> args;
        if (*mode) args.push_back(mode);
        args.push_back(zip);
        args.push_back("*.nope");
        Result none = punzip(args);
        EXPECT_EQ(none.status, 11) << mode << ": " << none.err;
        EXPECT_NE(none.err.find("caution: filename not matched: *.nope"), std::string::npos)
            << mode << ": " << none.err;
    }
}

}  // namespace
