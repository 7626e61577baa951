// pz_match, the rule by which the command (and pz_extract) select members: shell-style
// patterns on the whole stored name, cases in a table named for what each shows.
#include <gtest/gtest.h>

#include <string>

#include "pz.h"

namespace {

struct MatchCase {
    const char *label;
    const char *pattern;
    const char *name;
    uint32_t flags;
    bool matches;
};

void PrintTo(const MatchCase &c, std::ostream *os) { *os << c.label; }

class PatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PatternMatch, GivesTheExpectedAnswer) {
    const MatchCase &c = GetParam();
    EXPECT_EQ(pz_match(c.pattern, c.name, c.flags), c.matches ? 1 : 0)
        << "pattern '" << c.pattern << "' name '" << c.name << "'";
}

const MatchCase kCases[] = {
    // The suffix of a wildcard must reach the end of the name.
    {"StarSuffixDoesNotSelectALongerExtension", "*.json", "b.jsonl", 0, false},
    {"StarSuffixSelectsItsExtension", "*.json", "b.json", 0, true},
    {"StarSpansDotsInTheName", "*.txt", "v1.2-notes.txt", 0, true},
    {"DoubleExtension", "*.tar.gz", "backup.tar.gz", 0, true},
    {"DoubleExtensionNeedsBothParts", "*.tar.gz", "backup.gz", 0, false},
    {"DotFileByName", ".bashrc", ".bashrc", 0, true},
    {"StarSelectsADotFile", "*", ".bashrc", 0, true},
    {"LiteralNameIsWhole", "report-2024-final.txt", "report-2024-final.txt", 0, true},
    {"LiteralNameIsNotAPrefix", "report", "report-2024-final.txt", 0, false},
    {"LiteralNameAtTopOnly", "b.txt", "a/b.txt", 0, false},
    {"EmptyPatternSelectsNothing", "", "a", 0, false},
    // Without '/', a pattern is matched against the whole name at any depth.
    {"SlashlessStarCrossesDirectories", "*.txt", "a/b/c.txt", 0, true},
    {"StarAloneSelectsEverything", "*", "deep/down/file", 0, true},
    // With '/', wildcards stay within one directory level.
    {"StarStaysInItsDirectory", "docs/*.txt", "docs/sub/a.txt", 0, false},
    {"StarInItsDirectory", "docs/*.txt", "docs/a.txt", 0, true},
    {"QuestionMatchesSlashInASlashlessPattern", "docs?a.txt", "docs/a.txt", 0, true},
    {"QuestionDoesNotMatchSlashWhenPatternHasOne", "d/docs?a.txt", "d/docs/a.txt", 0, false},
    {"SetDoesNotMatchSlashWhenPatternHasOne", "a/b[/]c", "a/b/c", 0, false},
    {"StarBetweenLevels", "*/x.txt", "a/x.txt", 0, true},
    {"StarBetweenLevelsNotTwoDeep", "*/x.txt", "a/b/x.txt", 0, false},
    {"WildSlashLetsStarCross", "docs/*.txt", "docs/sub/a.txt", PZ_MATCH_WILD_SLASH, true},
    // A pattern that ends in '/' selects the directory and what lies below it.
    {"DirectoryPatternSelectsItself", "docs/", "docs/", 0, true},
    {"DirectoryPatternSelectsItsTree", "docs/", "docs/sub/d.txt", 0, true},
    {"DirectoryPatternNotAPrefixOfAName", "docs/", "docsx/a", 0, false},
    {"DirectoryPatternWithStar", "d*/", "docs/a.txt", 0, true},
    // Sets.
    {"SetRange", "file[0-9].log", "file7.log", 0, true},
    {"SetRangeMisses", "file[0-9].log", "filex.log", 0, false},
    {"SetNegatedWithBang", "[!a]*", "abc", 0, false},
    {"SetNegatedWithCaret", "[^a]*", "bcd", 0, true},
    {"SetCloseBracketFirstIsMember", "[]]x", "]x", 0, true},
    {"SetDashLastIsMember", "a[x-]b", "a-b", 0, true},
    {"UnclosedBracketIsLiteral", "a[b", "a[b", 0, true},
    // Escapes.
    {"EscapedStarIsLiteral", "a\\*b", "a*b", 0, true},
    {"EscapedStarIsNoWildcard", "a\\*b", "axb", 0, false},
    {"EscapedQuestion", "what\\?", "what?", 0, true},
    {"EscapedBracket", "\\[x]", "[x]", 0, true},
    // Case.
    {"CaseCounts", "*.TXT", "a.txt", 0, false},
    {"CaselessFlag", "*.TXT", "a.txt", PZ_MATCH_CASELESS, true},
    {"CaselessRange", "[A-C]x", "bx", PZ_MATCH_CASELESS, true},
    {"CaselessIsAsciiOnly", "\xc3\x89", "\xc3\xa9", PZ_MATCH_CASELESS, false},
    // '?' is one character, not one byte.
    {"QuestionTakesAWholeUtf8Sequence", "caf?", "caf\xc3\xa9", 0, true},
    {"QuestionIsNotTwoBytesShort", "caf??", "caf\xc3\xa9", 0, false},
    {"QuestionTakesAFourByteSequence", "?.png", "\xf0\x9f\x98\x80.png", 0, true},
    {"QuestionTakesAnInvalidByteAlone", "a?b", "a\xff" "b", 0, true},
    {"SetRangeOfCodePoints", "[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", 0, true},
    // Blanks are ordinary characters.
    {"BlanksInPattern", "my file *.txt", "my file 2.txt", 0, true},
    // Backtracking over several stars.
    {"SeveralStars", "*a*b*c", "xxaxxbxxbxxc", 0, true},
    {"SeveralStarsMissing", "*a*b*c", "xxaxxbxx", 0, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, PatternMatch, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MatchCase> &param) {
                             return std::string(param.param.label);
                         });

TEST(PatternMatchArguments, NullArgumentsMatchNothing) {
    EXPECT_EQ(pz_match(nullptr, "a", 0), 0);
    EXPECT_EQ(pz_match("a", nullptr, 0), 0);
}

TEST(PatternMatchArguments, ManyStarsOnALongNameGiveAnAnswer) {
    // The single-backtrack walk: no exponential blow-up on a failing pattern.
    const std::string name(20000, 'a');
    EXPECT_EQ(pz_match("*a*a*a*a*a*a*a*a*b", name.c_str(), 0), 0);
    EXPECT_EQ(pz_match("a/*a*a*a*a*b", ("a/" + name).c_str(), 0), 0);
}

}  // namespace
