// The command's own texts: the usage without arguments, --help (every option and every exit
// status), --version, and the man page and the shell completions kept in step with --help.
#include <gtest/gtest.h>

#include <cstdlib>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "cli_harness.h"
#include "pz.h"

namespace {

using cli_test::CommandTest;
using cli_test::Result;

// The options that --help lists: "-x" and "--long" at the start of its lines.
std::set<std::string> helpOptions(const std::string &help) {
    // A set, so an option that help lists twice is checked once.
    std::set<std::string> options;
    // Exactly two spaces must stand before the option, so deeper indented lines of explanation do
    // not match. From "  -x, --long" group 1 takes "-x" and group 3 "--long".
    const std::regex option(R"(^  (-[A-Za-z0-9]|--[a-z][a-z-]*)(, (--[a-z][a-z-]*))?)");
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch m;
        // The match points into line, so its parts are copied into the set before the next getline
        // overwrites it.
        if (!std::regex_search(line, m, option)) continue;
        options.insert(m[1]);
        // Without this test a line with a single option would add an empty string to the set.
        if (m[3].matched) options.insert(m[3]);
    }
    return options;
}

// roff spells a '-' as "\-".
std::string roff(const std::string &option) {
    std::string out;
    // "--help" becomes "\-\-help".
    for (char c : option) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// Whether the man page describes `option`: a .B or .BR line that holds it as a word.
bool described(const std::string &man, const std::string &option) {
    std::string quoted;  // roff's spelling, quoted for the regular expression
    // A second layer of escaping: roff's "\-" needs a doubled backslash in the expression to stand
    // for one real backslash.
    for (char c : roff(option)) quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    // The newline ties the macro to the start of a line. The class at the end stops a short option
    // from matching the beginning of a longer one, as in "--ver" and "--version".
    return std::regex_search(man, std::regex("\n\\.BR? (.* )?" + quoted + "[ \"\n]"));
}

TEST_F(CommandTest, NoArgumentsShowTheUsage) {
    Result r = punzip({});
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 can match only at the very start, so this tests for a prefix.
    EXPECT_EQ(r.out.rfind("usage: punzip [options] ARCHIVE [PATTERN...]", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(punzip({"--help"}).out, r.out);
    EXPECT_EQ(punzip({"-h"}).out, r.out);
}

TEST_F(CommandTest, HelpListsEveryExitStatus) {
    const std::string help = punzip({"--help"}).out;
    for (int status : {0, 2, 3, 4, 9, 10, 11, 28, 29, 39, 40, 41, 42, 44, 49, 50, 51}) {
        char line[16];
        // Padding to two places follows help's columns: status 2 gives "\n   2  " and 44 gives "\n
        // 44  ". The leading newline keeps numbers inside the explanations from matching.
        std::snprintf(line, sizeof line, "\n  %2d  ", status);
        EXPECT_NE(help.find(line), std::string::npos) << "status " << status;
    }
    EXPECT_NE(help.find("Other users of this machine can see a\n              command line"),
              std::string::npos);
    // A lower bound that fails if the expression in helpOptions no longer fits the layout of help,
    // which would leave the loop over its options in the next but one test with little or nothing
    // to check.
    EXPECT_GE(helpOptions(help).size(), 25u);
}

TEST_F(CommandTest, VersionNamesTheCommandAndTheLibrary) {
    Result r = punzip({"--version"});
    EXPECT_EQ(r.status, 0);
    // The numbers come from the header at compile time, so the test needs no change when the
    // version does.
    EXPECT_EQ(r.out, "punzip " + std::to_string(PZ_VERSION_MAJOR) + "." +
                         std::to_string(PZ_VERSION_MINOR) + "." + std::to_string(PZ_VERSION_PATCH) +
                         "\n");
}

TEST_F(CommandTest, ManPageAndCompletionsKnowEveryOptionOfHelp) {
    const std::string help = punzip({"--help"}).out;
    const std::string man = cli_test::slurp(cli_test::sourcePath("doc/punzip.1"));
    const std::string bash = cli_test::slurp(cli_test::sourcePath("completions/punzip.bash"));
    const std::string zsh = cli_test::slurp(cli_test::sourcePath("completions/_punzip"));
    ASSERT_FALSE(man.empty());
    ASSERT_FALSE(bash.empty());
    ASSERT_FALSE(zsh.empty());
    // Help is the list to follow: an option added there fails here until the man page and both
    // completions have it.
    for (const std::string &option : helpOptions(help)) {
        EXPECT_TRUE(described(man, option)) << option << " in the man page";
        EXPECT_NE(bash.find(option), std::string::npos) << option << " in the bash completion";
        EXPECT_NE(zsh.find(option), std::string::npos) << option << " in the zsh completion";
    }
    // And the exit statuses.
    for (const char *status : {"\n.B 10\n", "\n.B 11\n", "\n.B 50\n", "\n.B 39\n"})
        EXPECT_NE(man.find(status), std::string::npos) << status;
}

TEST_F(CommandTest, BashCompletionOffersArchivesWithoutExtglob) {
    // Plain bash, as without the bash-completion package: extglob off, no _init_completion.
    for (const char *name : {"a.zip", "B.ZIP", "c.jar", "notes.txt"})
        test_support::writeFile(file(name), std::string("x"));
    test_support::makeDirectory(file("sub"));
    const std::string script = dir.file("complete.sh");
    // Sets by hand what bash sets when Tab is pressed on the first argument, calls the function
    // directly and writes what it left in COMPREPLY, one entry to a line.
    test_support::writeFile(
        script, "shopt -u extglob\n"
                "source '" + cli_test::sourcePath("completions/punzip.bash") + "'\n"
                "cd '" + work + "'\n"
                "COMP_WORDS=(punzip \"$1\"); COMP_CWORD=1; _punzip\n"
                "printf '%s\\n' \"${COMPREPLY[@]}\" | sort > '" + dir.file("offered") + "'\n");
    ASSERT_EQ(std::system(("bash --norc --noprofile '" + script + "' ''").c_str()), 0);
    // For an empty word the offer holds archives in either case and the directory, through which a
    // path can go on; notes.txt is left out.
    EXPECT_EQ(cli_test::slurp(dir.file("offered")), "B.ZIP\na.zip\nc.jar\nsub\n");
    ASSERT_EQ(std::system(("bash --norc --noprofile '" + script + "' --v").c_str()), 0);
    EXPECT_EQ(cli_test::slurp(dir.file("offered")), "--verbose\n--version\n");
}

TEST_F(CommandTest, ADestinationThatCannotBeMadeIsNamedOnce) {
    const std::string zip = archive("a.zip", "z.writestr('a', 'b')");
    test_support::writeFile(file("plain"), std::string("x"));
    // "plain" is a file, so no directory can be made below it and the system answers "Not a
    // directory".
    Result r = punzip({"-d", "plain/sub", zip});
    EXPECT_EQ(r.status, 28) << r.err;
    // Comparing the whole error text, not a part of it, is what proves that the destination is
    // named once.
    EXPECT_EQ(r.err, "punzip: cannot open or make the destination 'plain/sub': Not a directory\n");
}

}  // namespace
