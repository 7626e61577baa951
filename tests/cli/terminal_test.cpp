// The command on a terminal: the replace question and its answers, the password question
// (no echo, three tries), the progress bar (shown, cleared, blanked on Ctrl-Z and drawn again
// on resume), Ctrl-C, SIGTERM and every other signal that ends a process by default in the
// middle of a member (no partial file, the old copy kept, the process ends by the signal), and
// archive texts escaped on the screen.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>

#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli_test::CommandTest;
using cli_test::Result;
using cli_test::Step;

// Builds the whole prompt, so question("x.txt") starts with "replace x.txt? ". Scripts wait for
// this exact text, and the same wording is repeated in AnswersDecide and, in part, in
// ArchiveTextsAreEscapedOnTheScreen: a change to the prompt must reach all three.
std::string question(const std::string &name) {
    return "replace " + name + "? [y]es, [n]o, [A]ll, [N]one, [r]ename, [c]ancel: ";
}

size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    // The search goes on one character after the last match, so overlapping matches count too:
    // "aa" is found twice in "aaa". The prompts counted here cannot overlap themselves.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// One run over the same archive and the same three old files; only the typed answers and the
// results they lead to differ.
struct AnswerCase {
    const char *label;
    // The order matters, as each pair becomes one step of the terminal run. An empty second text
    // types nothing and just waits for the screen text.
    std::vector<std::pair<std::string, std::string>> script;  // screen text, then typed text
    // At least three entries are needed, as the test reads the first three unchecked; a fourth is
    // given only where a file is renamed.
    std::vector<std::string> expected;  // contents of a.txt, b.txt, c.txt (and renamed.txt)
    int status;
    // A repeated question counts again: bad input for a.txt, then y, then N for b.txt makes 3.
    size_t questions;  // how many times a question was shown
};

// GoogleTest finds this by the argument's namespace, so it must stay beside the struct; without it
// a failing case is printed as raw bytes.
void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.label; }

class ReplaceQuestion : public CommandTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ReplaceQuestion, AnswersDecide) {
    REQUIRE_PSEUDO_TERMINAL();
    const AnswerCase &c = GetParam();
    // Python walks the string 'abc' letter by letter, so the members are stored as a, b, c, the
    // order in which the scripts expect the questions.
    const std::string zip = archive("q.zip", "for n in 'abc':\n"
                                             "    z.writestr('sub/%s.txt' % n, 'new ' + n)\n");
    // The old files have to be in place before the run, as a question comes up only for a name
    // that already exists.
    test_support::makeDirectory(file("out"));
    test_support::makeDirectory(file("out/sub"));
    for (const char *n : {"a", "b", "c"})
        test_support::writeFile(file(std::string("out/sub/") + n + ".txt"), std::string("old ") + n);
    std::vector<Step> steps;
    for (const auto &[shown, typed] : c.script) steps.push_back({shown, typed});
    cli_test::Invocation call;
    // An absolute destination: the questions still name the member's relative path.
    call.args = {"-d", file("out"), zip};
    call.cwd = work;
    Result r = cli_test::runOnTerminal(call, steps);
    EXPECT_EQ(r.status, c.status) << r.screen;
    EXPECT_EQ(contents("out/sub/a.txt"), c.expected[0]);
    EXPECT_EQ(contents("out/sub/b.txt"), c.expected[1]);
    EXPECT_EQ(contents("out/sub/c.txt"), c.expected[2]);
    // Only the rename case has a fourth entry; reading it for the others would run past the end of
    // the vector.
    if (c.expected.size() > 3) {
        EXPECT_EQ(contents("out/sub/renamed.txt"), c.expected[3]);
    }
    // The text leaves out the member's name, so questions for all three files are counted
    // together. This catches a question too many after "A" or "N", which the file contents alone
    // would not show.
    EXPECT_EQ(count(r.screen, "? [y]es, [n]o, [A]ll, [N]one, [r]ename, [c]ancel: "), c.questions)
        << r.screen;
    EXPECT_EQ(r.screen.find(work + "/out"), std::string::npos) << r.screen;
}

// "\x04" is Ctrl-D: at the start of a line the terminal turns it into end of input, so no newline
// follows it. After "c" the run ends with status 40 and c.txt is never asked about, hence two
// questions.
const AnswerCase kAnswers[] = {
    {"YesNoYes",
     {{question("sub/a.txt"), "y\n"}, {question("sub/b.txt"), "n\n"}, {question("sub/c.txt"), "y\n"}},
     {"new a", "old b", "new c"}, 0, 3},
    {"AllAtTheFirst", {{question("sub/a.txt"), "A\n"}}, {"new a", "new b", "new c"}, 0, 1},
    {"NoneAtTheFirst", {{question("sub/a.txt"), "N\n"}}, {"old a", "old b", "old c"}, 0, 1},
    {"EndOfInputMeansNone", {{question("sub/a.txt"), "\x04"}}, {"old a", "old b", "old c"}, 0, 1},
    {"BadInputGivesAHintAndAsksAgain",
     {{question("sub/a.txt"), "maybe\n"}, {"please answer y", ""}, {question("sub/a.txt"), "y\n"},
      {question("sub/b.txt"), "N\n"}},
     {"new a", "old b", "old c"}, 0, 3},
    {"RenameWritesUnderTheNewName",
     {{question("sub/a.txt"), "r\n"}, {"new name: ", "sub/renamed.txt\n"},
      {question("sub/b.txt"), "N\n"}},
     {"old a", "old b", "old c", "new a"}, 0, 2},
    {"CancelStops", {{question("sub/a.txt"), "n\n"}, {question("sub/b.txt"), "c\n"}},
     {"old a", "old b", "old c"}, 40, 2},
};

INSTANTIATE_TEST_SUITE_P(Answers, ReplaceQuestion, ::testing::ValuesIn(kAnswers),
                         [](const ::testing::TestParamInfo<AnswerCase> &param) {
                             // The label becomes part of the test's name, so it must be unique in
                             // the table and made of letters, digits or underscores.
                             return std::string(param.param.label);
                         });

TEST_F(CommandTest, TheQuestionShowsBothFilesSizesAndTimes) {
    REQUIRE_PSEUDO_TERMINAL();
    // The seconds are even on purpose: a zip's DOS time counts in steps of two seconds, so 11
    // would come back as 10.
    const std::string zip = archive(
        "q.zip", "z.writestr(zipfile.ZipInfo('x.txt', date_time=(2024, 7, 9, 13, 45, 10)),\n"
                 "           'new content')\n");
    test_support::writeFile(file("x.txt"), std::string("old"));
    // A fixed moment, 2023-11-14 22:13:20 in UTC. The command shows local time, so the expected
    // text is made with localtime_r and the test holds in any time zone.
    const time_t then = 1700000000;
    const struct utimbuf times = {then, then};
    ASSERT_EQ(::utime(file("x.txt").c_str(), &times), 0);
    char existing[32];
    struct tm parts;
    ASSERT_NE(::localtime_r(&then, &parts), nullptr);
    std::strftime(existing, sizeof existing, "%Y-%m-%d %H:%M:%S", &parts);
    cli_test::Invocation call;
    call.args = {zip};
    call.cwd = work;
    Result r = cli_test::runOnTerminal(call, {{question("x.txt"), "n\n"}});
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_EQ(contents("x.txt"), "old");
    // The terminal turns each newline into "\r\n". Facts and question are joined into one text, so
    // the check also proves that the sizes (3 for "old", 11 for "new content") stand directly
    // above the prompt.
    const std::string facts = "  existing file:  3 bytes, " + std::string(existing) +
                              "\r\n  in the archive: 11 bytes, 2024-07-09 13:45:10\r\n" +
                              question("x.txt");
    EXPECT_NE(r.screen.find(facts), std::string::npos) << r.screen;
}

TEST_F(CommandTest, WithoutATerminalExistingFilesAreKept) {
    const std::string zip = archive("q.zip", "z.writestr('a.txt', 'new a')\n"
                                             "z.writestr('b.txt', 'new b')\n");
    test_support::writeFile(file("a.txt"), std::string("old a"));
    Result r = punzip({zip});
    // Keeping a.txt unasked makes the status 49, yet the run goes on: b.txt, which did not exist,
    // is still written.
    EXPECT_EQ(r.status, 49) << r.err;
    EXPECT_EQ(contents("a.txt"), "old a");
    EXPECT_EQ(contents("b.txt"), "new b");
    EXPECT_NE(r.err.find("  a.txt: exists; kept, as there is no terminal to ask"),
              std::string::npos)
        << r.err;
    // -n is the user's own choice: no failure.
    Result never = punzip({"-n", zip});
    EXPECT_EQ(never.status, 0) << never.err;
    // The first run wrote b.txt, so by now both members exist: 0 extracted, 2 kept. This run has
    // to come after that one.
    EXPECT_NE(never.out.find("0 members extracted, 2 kept as they were"), std::string::npos)
        << never.out;
    Result always = punzip({"-o", zip});
    EXPECT_EQ(always.status, 0) << always.err;
    EXPECT_EQ(contents("a.txt"), "new a");
}

// An encrypted archive whose members TEXT.TXT and APACHE.TXT open with the same password, which
// the test of remembering relies on.
const std::string kFixture = test_support::dataPath("fixtures/encrypted/CRYPTZ0.ZIP");

TEST_F(CommandTest, PasswordIsAskedWithoutEchoAndRemembered) {
    REQUIRE_PSEUDO_TERMINAL();
    cli_test::Invocation call;
    call.args = {kFixture};
    call.cwd = work;
    // Wrong first: asked again for the same member; the right one then opens the second
    // member as well without a question.
    Result r = cli_test::runOnTerminal(
        call, {{"TEXT.TXT password: ", "wrong guess\n"},
               {"incorrect password for TEXT.TXT", ""},
               {"TEXT.TXT password: ", "open sesame\n"}});
    EXPECT_EQ(r.status, 0) << r.screen;
    // The screen text would hold typed characters too if echo were on. The wrong and the right
    // password are both looked for, as echo could come back between the two tries.
    EXPECT_EQ(r.screen.find("open sesame"), std::string::npos) << "the password was echoed";
    EXPECT_EQ(r.screen.find("wrong guess"), std::string::npos) << "the password was echoed";
    EXPECT_EQ(r.screen.find("APACHE.TXT password: "), std::string::npos) << r.screen;
    // The full length shows that the second member was really decrypted with the remembered
    // password and not just passed over without a question.
    EXPECT_EQ(cli_test::slurp(file("APACHE.TXT")).size(), 11358u);
}

TEST_F(CommandTest, ThreeWrongPasswordsFailTheMember) {
    REQUIRE_PSEUDO_TERMINAL();
    cli_test::Invocation call;
    // Naming one member keeps APACHE.TXT out of the run, so the prompts and the exit status belong
    // to TEXT.TXT alone.
    call.args = {kFixture, "TEXT.TXT"};
    call.cwd = work;
    Result r = cli_test::runOnTerminal(call, {{"TEXT.TXT password: ", "one\n"},
                                              {"TEXT.TXT password: ", "two\n"},
                                              {"TEXT.TXT password: ", "three\n"}});
    EXPECT_EQ(r.status, 44) << r.screen;
    // The three steps answer three prompts; the exact count also rules out a fourth.
    EXPECT_EQ(count(r.screen, "TEXT.TXT password: "), 3u) << r.screen;
    EXPECT_FALSE(exists("TEXT.TXT"));
}

// A member large enough that the command is still writing it when the test steps in.
const char kBigMember[] =
    "with z.open('big.bin', 'w', force_zip64=True) as f:\n"
    "    chunk = bytes(1 << 24)\n"
    "    for i in range(64):\n"
    "        f.write(chunk)\n"
    "z.writestr('after.txt', 'after')\n";

// Passed through the step's untyped context pointer: the path goes in, and what was found while
// the command stood still comes out.
struct Midway {
    // A path that must not exist yet at the stop, which proves that big.bin was not finished.
    std::string target;
    // Starts as true so that a check that never ran fails the test instead of passing it.
    bool existedWhileStopped = true;
};

// Runs as the step's check, so the step's context must point to a Midway that lives until the
// terminal run is over.
void noteTarget(void *context) {
    auto *m = static_cast<Midway *>(context);
    struct stat st;
    // lstat does not follow links, so a dangling link under this name would count as existing too.
    m->existedWhileStopped = ::lstat(m->target.c_str(), &st) == 0;
}

struct StopCase {
    const char *label;
    // Both the signal sent and the one the process must be seen to end by.
    int signal;
    // Sends the signal a second time, while the command may already be cleaning up from the first.
    bool twice;
    // Puts a big.bin in place beforehand and runs with -o; that file must come through unchanged.
    bool oldCopy;
};

void PrintTo(const StopCase &c, std::ostream *os) { *os << c.label; }

class StopSignal : public CommandTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopSignal, InTheMiddleOfAMemberLeavesNoPartialFile) {
    REQUIRE_PSEUDO_TERMINAL();
    const StopCase &c = GetParam();
    // The big member is 64 chunks of 1 << 24 bytes, 1 GiB in all.
    const std::string zip = archive("big.zip", kBigMember);
    if (c.oldCopy) test_support::writeFile(file("big.bin"), std::string("the old copy"));
    // With an old copy big.bin exists from the start and would tell nothing, so the next member,
    // after.txt, is watched instead.
    Midway midway{file(c.oldCopy ? "after.txt" : "big.bin")};
    std::vector<Step> steps;
    // Stopped as soon as the bar names the member; then the signal, and SIGCONT.
    Step first{"big.bin", "", c.signal, true};
    first.check = &noteTarget;
    first.context = &midway;
    steps.push_back(first);
    // The second signal names no screen text to wait for.
    if (c.twice) steps.push_back({"", "", c.signal});
    cli_test::Invocation call;
    // Without -o the old copy would bring up the replace question, and the script has no answer
    // for it.
    call.args = c.oldCopy ? std::vector<std::string>{"-o", zip} : std::vector<std::string>{zip};
    call.cwd = work;
    Result r = cli_test::runOnTerminal(call, steps);
    // An assertion, because the checks below mean nothing if the member was already complete when
    // the signal came.
    ASSERT_FALSE(midway.existedWhileStopped) << "the member was done before the test stepped in";
    // Ended by the signal, after cleaning up.
    EXPECT_EQ(r.signal, c.signal) << r.screen;
    EXPECT_NE(r.screen.find("interrupted"), std::string::npos) << r.screen;
    if (c.oldCopy) {
        EXPECT_EQ(contents("big.bin"), "the old copy");
        // The list must hold the old copy and nothing else: no temporary file left beside it, and
        // no after.txt from a run that went on.
        EXPECT_EQ(written(), std::vector<std::string>{"big.bin"});
    } else {
        EXPECT_TRUE(written().empty()) << ::testing::PrintToString(written());
    }
    // The bar's line was blanked before the summary.
    const size_t summary = r.screen.find("punzip: ");
    ASSERT_NE(summary, std::string::npos) << r.screen;
    // The first "\r" goes back to the left edge, 79 spaces cover the bar, and the second "\r" lets
    // the next text start at the left again. rfind looks backwards from the summary, so a line
    // blanked only afterwards does not pass.
    EXPECT_NE(r.screen.rfind("\r" + std::string(79, ' ') + "\r", summary), std::string::npos)
        << r.screen;
}

// Columns are label, signal, twice and oldCopy. SIGRTMIN may be a call at run time rather than a
// constant, so the table is const and not constexpr.
const StopCase kStops[] = {
    {"CtrlC", SIGINT, false, false},
    {"CtrlCTwice", SIGINT, true, false},
    {"Term", SIGTERM, false, false},
    {"CtrlCKeepsTheOldCopyUnderO", SIGINT, false, true},
    // Every other signal that ends the process by default stops the run the same way.
    {"Hangup", SIGHUP, false, false},
    {"Quit", SIGQUIT, false, false},
    {"User1", SIGUSR1, false, false},
    {"User2", SIGUSR2, false, false},
    {"Alarm", SIGALRM, false, false},
    {"BrokenPipe", SIGPIPE, false, false},
    {"CpuLimit", SIGXCPU, false, false},
    {"RealTime", SIGRTMIN, false, false},
    {"HangupKeepsTheOldCopyUnderO", SIGHUP, false, true},
};

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopCase> &param) {
                             return std::string(param.param.label);
                         });

// Started as nohup starts it, with SIGHUP ignored: the hangup changes nothing.
TEST_F(CommandTest, ASignalIgnoredAtTheStartStaysIgnored) {
    REQUIRE_PSEUDO_TERMINAL();
    const std::string zip = archive("big.zip", kBigMember);
    Midway midway{file("big.bin")};
    Step first{"big.bin", "", SIGHUP, true};
    first.check = &noteTarget;
    first.context = &midway;
    cli_test::Invocation call;
    call.args = {zip};
    call.cwd = work;
    struct sigaction ignore = {}, saved = {};
    // An ignored signal stays ignored across fork and exec, so setting this in the test process
    // before the start hands it on to the command.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &ignore, &saved);
    Result r = cli_test::runOnTerminal(call, {first});
    ::sigaction(SIGHUP, &saved, nullptr);
    // The old SIGHUP handling is put back before this line, as a failed assertion returns at once
    // and would leave it ignored for later tests.
    ASSERT_FALSE(midway.existedWhileStopped) << "the member was done before the test stepped in";
    EXPECT_EQ(r.signal, 0) << r.screen;
    EXPECT_EQ(r.status, 0) << r.screen;
    // The expected list is in name order, not in the archive's order, where big.bin comes first.
    EXPECT_EQ(written(), (std::vector<std::string>{"after.txt", "big.bin"}));
}

TEST_F(CommandTest, CtrlCTypedAtAQuestionStops) {
    REQUIRE_PSEUDO_TERMINAL();
    const std::string zip = archive("q.zip", "z.writestr('a.txt', 'new a')\n"
                                             "z.writestr('b.txt', 'new b')\n");
    test_support::writeFile(file("a.txt"), std::string("old a"));
    cli_test::Invocation call;
    call.args = {zip};
    call.cwd = work;
    // "\x03" is typed, not sent as a signal: the terminal itself turns it into SIGINT, without
    // waiting for a newline.
    Result r = cli_test::runOnTerminal(call, {{question("a.txt"), "\x03"}});
    EXPECT_EQ(r.signal, SIGINT) << r.screen;
    EXPECT_EQ(contents("a.txt"), "old a");
    // b.txt had no old copy, so it would have been written without a question had the run gone on.
    EXPECT_FALSE(exists("b.txt"));
}

TEST_F(CommandTest, TheBarIsBlankedOnCtrlZAndDrawnAgainOnResume) {
    REQUIRE_PSEUDO_TERMINAL();
    const std::string zip = archive("big.zip", kBigMember);
    cli_test::Invocation call;
    call.args = {zip};
    call.cwd = work;
    // "\x1a" is Ctrl-Z, which the terminal turns into SIGTSTP for the command in the foreground.
    Step suspend{"big.bin", "\x1a"};
    suspend.awaitStop = true;
    Result r = cli_test::runOnTerminal(call, {suspend});
    EXPECT_EQ(r.status, 0) << r.screen;
    // The single stop leaves one mark, the offset in the screen text that parts what came before
    // the stop from what came after.
    ASSERT_EQ(r.marks.size(), 1u);
    // Before it stopped: a blank line over the bar, after the bar's last drawing.
    const std::string before = r.screen.substr(0, r.marks[0]);
    const std::string blank = "\r" + std::string(79, ' ') + "\r";
    const size_t lastBar = before.rfind("big.bin");
    const size_t blanked = before.rfind(blank);
    ASSERT_NE(lastBar, std::string::npos) << before;
    // Needed before the comparison below: npos is the largest size_t, so a missing blank line
    // would otherwise count as coming after the bar.
    ASSERT_NE(blanked, std::string::npos) << before;
    EXPECT_GT(blanked, lastBar) << before;
    // After the resume the bar came back.
    EXPECT_NE(r.screen.find("1/2  big.bin", r.marks[0]), std::string::npos) << r.screen;
    // The full 1 GiB shows that stopping and resuming lost none of the member.
    EXPECT_EQ(cli_test::slurp(file("big.bin")).size(), size_t(1) << 30);
}

TEST_F(CommandTest, TheBarShowsOnATerminalOnlyAndIsClearedAtTheEnd) {
    REQUIRE_PSEUDO_TERMINAL();
    // Random bytes hardly compress, so the first member stays large in the archive too. Two
    // members give the bar its "1/2".
    const std::string zip = archive("two.zip", "z.writestr('first.bin', os.urandom(300000))\n"
                                               "z.writestr('second.txt', 'b')\n");
    cli_test::Invocation call;
    call.args = {zip};
    call.cwd = work;
    Result shown = cli_test::runOnTerminal(call, {});
    EXPECT_EQ(shown.status, 0) << shown.screen;
    EXPECT_NE(shown.screen.find("1/2 "), std::string::npos) << shown.screen;
    EXPECT_NE(shown.screen.find("first.bin"), std::string::npos) << shown.screen;
    // The last thing on the terminal is the blanked bar line.
    const std::string blank = "\r" + std::string(79, ' ') + "\r";
    // With a shorter screen the unsigned subtraction below would wrap round and substr would
    // throw.
    ASSERT_GE(shown.screen.size(), blank.size());
    EXPECT_EQ(shown.screen.substr(shown.screen.size() - blank.size()), blank) << shown.screen;

    // The first run left both files behind; without -o this one would stop at a question that no
    // step answers.
    call.args = {"-q", "-o", zip};
    Result quiet = cli_test::runOnTerminal(call, {});
    EXPECT_EQ(quiet.screen.find("1/2 "), std::string::npos) << quiet.screen;
    Result redirected = punzip({"-o", zip});
    EXPECT_EQ(redirected.err.find("1/2 "), std::string::npos) << redirected.err;
    EXPECT_EQ(redirected.err, "");
}

TEST_F(CommandTest, ArchiveTextsAreEscapedOnTheScreen) {
    REQUIRE_PSEUDO_TERMINAL();
    // An escape sequence and a C1 control (U+009B) in names, raw bytes in the comment.
    const std::string zip = archive(
        "evil.zip",
        "z.writestr('evil\\x1b]0;pwned\\x07.txt', 'new')\n"
        "z.writestr('csi\\u009b2J.txt', 'new')\n"
        "z.comment = b'c\\x1b[2J \\x9b1m \\xc2\\x9b \\x7f \\xff\\xfe ok \\xc3\\xa9'\n");
    // Here the name holds the real control bytes, while the Python text above has doubled
    // backslashes so that Python makes them. The two names must be equal for the question to come
    // up; the other member has no old copy and is not asked about.
    test_support::writeFile(file("evil\x1b]0;pwned\x07.txt"), std::string("old"));
    cli_test::Invocation call;
    call.args = {zip};
    call.cwd = work;
    // Waits for the end of the prompt only, as the way the name is shown is what the test is
    // about.
    Result r = cli_test::runOnTerminal(call, {{"? [y]es", "n\n"}});
    EXPECT_NE(r.screen.find("replace evil\\x1b]0;pwned\\x07.txt? "), std::string::npos)
        << r.screen;
    // Looks through everything shown in the run, so a raw escape character outside the question
    // fails as well.
    EXPECT_EQ(r.screen.find('\x1b'), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find('\x07'), std::string::npos) << r.screen;

    Result listed = punzip({"-l", zip});
    // U+009B is the two bytes C2 9B in UTF-8, and each is shown as its own escape.
    EXPECT_NE(listed.out.find("csi\\xc2\\x9b2J.txt"), std::string::npos) << listed.out;
    Result comment = punzip({"-z", zip});
    // Valid UTF-8 for a printable letter (C3 A9) goes through unchanged. The escape character,
    // DEL, the encoded C1 control and bytes that are not valid UTF-8 become \x and two hex digits.
    EXPECT_EQ(comment.out, "c\\x1b[2J \\x9b1m \\xc2\\x9b \\x7f \\xff\\xfe ok \xc3\xa9\n");
}

TEST_F(CommandTest, AnArchiveIsNotReadFromATerminal) {
    REQUIRE_PSEUDO_TERMINAL();
    cli_test::Invocation call;
    call.args = {"-l", "-"};
    call.cwd = work;
    // No steps are given: the command has to refuse by itself instead of waiting for archive bytes
    // to be typed.
    Result r = cli_test::runOnTerminal(call, {});
    EXPECT_EQ(r.status, 29) << r.screen;
    EXPECT_NE(r.screen.find("punzip: standard input is a terminal"), std::string::npos) << r.screen;
    EXPECT_EQ(r.out, "");
}

}  // namespace
