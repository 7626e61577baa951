// The progress bar on a pseudo-terminal of 80 columns: every line it draws is 79 columns wide
// as a terminal counts them (wide CJK and emoji characters, combining accents; Python's
// unicodedata is the judge), long names are cut in the middle, the bar is redrawn at most
// about ten times a second however many members go by, and a long member shows its bytes as
// they come, with the rate and the time left.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli_test::CommandTest;
using cli_test::Result;

// The lines the bar drew: the pieces of the screen between carriage returns that are not
// blank (the summary and what follows a line end are left out).
std::vector<std::string> barLines(const std::string &screen) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < screen.size()) {
        size_t end = screen.find('\r', at);
        if (end == std::string::npos) end = screen.size();
        const std::string piece = screen.substr(at, end - at);
        at = end + 1;
        if (piece.find_first_not_of(' ') == std::string::npos) continue;
        if (piece.find('\n') != std::string::npos) continue;
        lines.push_back(piece);
    }
    return lines;
}

struct Timed {
    Result result;
    double seconds;
};

Timed onTerminal(const std::vector<std::string> &args, const std::string &cwd) {
    cli_test::Invocation call;
    call.args = args;
    call.cwd = cwd;
    const auto start = std::chrono::steady_clock::now();
    Timed timed{cli_test::runOnTerminal(call, {}), 0};
    timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return timed;
}

TEST_F(CommandTest, BarLinesFitTheTerminalInColumnsWithWideAndCombiningCharacters) {
    REQUIRE_PSEUDO_TERMINAL();
    // Names far wider than the terminal in columns, though not in characters: CJK (two columns
    // each), emoji (two), and e with a combining acute accent (one column for two characters).
    const char *const names[] = {"'\\u65e5\\u672c\\u8a9e' * 20 + '-end.txt'",
                                 "'\\U0001F600' * 45 + '-tail.txt'",
                                 "'e\\u0301' * 70 + '-last.txt'"};
    std::string pieces;
    for (const char *name : names) {
        const std::string zip = archive("wide.zip", std::string("z.writestr(") + name +
                                                        ", 'a' * 1000)\nz.writestr('b', 'b')\n");
        Timed run = onTerminal({"-t", zip}, work);
        ASSERT_EQ(run.result.status, 0) << run.result.screen;
        const std::vector<std::string> lines = barLines(run.result.screen);
        ASSERT_FALSE(lines.empty()) << run.result.screen;
        for (const std::string &line : lines) pieces += line + '\n';
        // The bar is blanked at the end over its whole width.
        const std::string blank = "\r" + std::string(79, ' ') + "\r";
        EXPECT_NE(run.result.screen.find(blank), std::string::npos) << run.result.screen;
    }
    test_support::writeFile(dir.file("bars.txt"), pieces);
    // Each line exactly 79 columns (padded, one short of the width, so never wrapped); a cut
    // name keeps its start and its end with "..." between, and no combining accent is left
    // without its letter at the cut.
    test_support::runPython(
        "import unicodedata, sys\n"
        "def columns(s):\n"
        "    n = 0\n"
        "    for ch in s:\n"
        "        if unicodedata.combining(ch) or unicodedata.category(ch) in ('Mn', 'Me', 'Cf'):\n"
        "            continue\n"
        "        n += 2 if unicodedata.east_asian_width(ch) in ('W', 'F') else 1\n"
        "    return n\n"
        "lines = open('" + dir.file("bars.txt") + "', encoding='utf-8').read().splitlines()\n"
        "for line in lines:\n"
        "    assert columns(line) == 79, (columns(line), line)\n"
        "    if '...' in line:\n"
        "        after = line.split('...', 1)[1]\n"
        "        assert not unicodedata.combining(after[0]), line\n"
        "cut = [l for l in lines if '-end.txt' in l or '-tail.txt' in l or '-last.txt' in l]\n"
        "assert len(cut) >= 3, lines\n"
        "for l in cut:\n"
        "    assert '...' in l, l\n"
        "    assert ('\\u65e5\\u672c' in l) or ('\\U0001F600\\U0001F600' in l) or ('e\\u0301e' in l), l\n");
}

TEST_F(CommandTest, ManyTinyMembersRedrawTheBarAtMostTenTimesASecond) {
    REQUIRE_PSEUDO_TERMINAL();
    const std::string zip = archive("tiny.zip", "for i in range(20000):\n"
                                                "    z.writestr('d%02d/f%05d.txt' % (i // 1000, i), str(i))\n");
    Timed run = onTerminal({"-t", zip}, work);
    ASSERT_EQ(run.result.status, 0) << run.result.screen.substr(0, 2000);
    const std::vector<std::string> lines = barLines(run.result.screen);
    size_t bars = 0;
    for (const std::string &line : lines)
        if (line.find("/20000  ") != std::string::npos) ++bars;
    EXPECT_GE(bars, 1u);
    // Ten a second, and one more at the start and after each member boundary at most.
    EXPECT_LE(double(bars), run.seconds * 10.0 + 3.0)
        << bars << " redraws in " << run.seconds << " s";
    // The terminal got a few kilobytes, not a line per member.
    EXPECT_LT(run.result.screen.size(), size_t(80) * (bars + 10)) << run.result.screen.size();
}

TEST_F(CommandTest, ALongMemberShowsItsBytesAsTheyComeWithRateAndTimeLeft) {
    REQUIRE_PSEUDO_TERMINAL();
    // Incompressible data through bzip2: slow to decode, so that it takes a good part of a
    // second or more on any machine, on one thread (on every core its blocks go side by side
    // and an idle machine is through in a fraction of a second).
    const std::string zip = archive(
        "slow.zip", "z.writestr(zipfile.ZipInfo('slow.bin'), os.urandom(24 << 20),\n"
                    "           compress_type=zipfile.ZIP_BZIP2)\n"
                    "z.writestr('after.txt', 'x')\n");
    Timed run = onTerminal({"-T", "1", "-t", zip}, work);
    ASSERT_EQ(run.result.status, 0) << run.result.screen;
    std::set<std::string> partial;  // distinct "N of 24.0 MiB" counts short of the end
    bool rate = false;
    size_t bars = 0;
    for (const std::string &line : barLines(run.result.screen)) {
        ++bars;
        const size_t of = line.find(" of 24.0 MiB");
        if (of == std::string::npos) continue;
        const size_t start = line.find("% ") + 2;
        const std::string done = line.substr(start, of - start);
        if (done != "24.0 MiB" && done != "0 B") partial.insert(done);
        if (line.find("/s  ") != std::string::npos && line.find(" left  ") != std::string::npos)
            rate = true;
        EXPECT_NE(line.find("slow.bin"), std::string::npos) << line;
    }
    EXPECT_GE(partial.size(), 2u) << run.result.screen;
    EXPECT_LE(double(bars), run.seconds * 10.0 + 4.0) << bars << " in " << run.seconds << " s";
    // The rate and the time left show once a second has passed.
    if (run.seconds >= 1.5) {
        EXPECT_TRUE(rate) << run.result.screen;
    }
}

}  // namespace
