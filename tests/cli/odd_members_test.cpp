// Members as other writers make them and as hostile archives carry them, from end to end:
// directories whose recorded mode has no file type (the bundled sample), a name that holds a
// NUL byte, the "./" entry of `bsdtar -cf x.zip .`, a name longer than the file system takes,
// and a link whose target leaves the destination. Each gets a clear result and a summary line
// that names the member and the reason.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli_harness.h"

namespace {

using cli_test::CommandTest;
using cli_test::Result;

mode_t currentUmask() {
    const mode_t mask = ::umask(0022);
    ::umask(mask);
    return mask;
}

mode_t modeOf(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : mode_t(0);
}

// Renames the member `placeholder` (in both headers) to the same-length `name`.
std::string renamedTo(const std::string &placeholder, const std::string &name) {
    return "data = open(path, 'rb').read().replace(b'" + placeholder + "', b'" + name + "')\n"
           "open(path, 'wb').write(data)\n";
}

TEST_F(CommandTest, TheBundledSampleExtractsItsDirectoryEnterable) {
    Result r = punzip({cli_test::sourcePath("samples/sample.zip")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The sample records 0600 without a file type for every member: the directory is made as
    // one with no recorded mode is, 0777 under the umask; its files keep their 0600.
    EXPECT_EQ(modeOf(file("docs")) & 07777, 0777 & ~currentUmask());
    EXPECT_EQ(modeOf(file("docs/NOTES.TXT")) & 07777, 0600 & ~currentUmask());
}

TEST_F(CommandTest, ADirectoryKeepsAModeThatSaysItIsADirectory) {
    const std::string zip = archive("dirs.zip",
                                    "add_unix(z, 'typed/', 0o040750, '')\n"
                                    "add_unix(z, 'bare/', 0o600, '')\n"
                                    "add_unix(z, 'dos/', 0, '', host=0)\n");
    Result r = punzip({zip});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(modeOf(file("typed")) & 07777, 0750 & ~currentUmask());
    EXPECT_EQ(modeOf(file("bare")) & 07777, 0777 & ~currentUmask());
    EXPECT_EQ(modeOf(file("dos")) & 07777, 0777 & ~currentUmask());
}

TEST_F(CommandTest, ANameHoldingANulIsShownEscapedWithItsReasonEverywhere) {
    const std::string zip = archive("nul.zip",
                                    "z.writestr('plain.txt', 'x')\n"
                                    "z.writestr('goodXbad.txt', 'hello')\n",
                                    renamedTo("goodXbad.txt", "good\\x00bad.txt"));
    const std::string shown = "good\\x00bad.txt";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{zip}, std::vector<std::string>{"-t", zip}}) {
        Result r = punzip(args);
        EXPECT_EQ(r.status, 49) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("  " + shown + ": the name holds a NUL character; skipped"),
                  std::string::npos)
            << args[0] << ": " << r.err;
    }
    EXPECT_FALSE(exists("good"));
    EXPECT_TRUE(exists("plain.txt"));
    for (const char *listing : {"-l", "-v", "-1", "--json"}) {
        Result r = punzip({listing, zip});
        ASSERT_EQ(r.status, 0) << listing << ": " << r.err;
        const std::string expected =
            std::string(listing) == "--json" ? "\"good\\\\x00bad.txt\"" : shown;
        EXPECT_NE(r.out.find(expected), std::string::npos) << listing << ": " << r.out;
    }
}

TEST_F(CommandTest, ADotSlashEntryIsTheDestinationItself) {
    // What `bsdtar -cf x.zip .` writes: "./" first, then every name under it.
    const std::string zip = archive("dot.zip",
                                    "z.writestr('./', '')\n"
                                    "z.writestr('./b.txt', 'b')\n"
                                    "z.writestr('./sub/', '')\n"
                                    "z.writestr('./sub/a.txt', 'a')\n");
    const mode_t before = modeOf(work);
    Result extracted = punzip({zip});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_NE(extracted.out.find("4 members extracted"), std::string::npos) << extracted.out;
    EXPECT_EQ(written(), (std::vector<std::string>{"b.txt", "sub/", "sub/a.txt"}));
    EXPECT_EQ(modeOf(work), before);  // the destination is left as it was
    Result tested = punzip({"-t", zip});
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_NE(tested.out.find("4 members tested OK"), std::string::npos) << tested.out;
}

TEST_F(CommandTest, ANameTooLongForTheFileSystemIsAnErrorOfThatMember) {
    const std::string longName(300, 'n');
    const std::string zip = archive("long.zip", "z.writestr('" + longName + "', 'x' * 4000)\n"
                                                "z.writestr('d' * 300 + '/in.txt', 'y')\n"
                                                "z.writestr('ok.txt', 'z')\n");
    for (const char *threads : {"1", "4"}) {
        Result r = punzip({"-T", threads, zip});
        EXPECT_EQ(r.status, 28) << r.err;
        EXPECT_NE(r.err.find("  " + longName + ": file name too long"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(std::string(300, 'd') + "/in.txt: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("2 failed"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("exists"), std::string::npos) << r.err;
        EXPECT_EQ(written(), std::vector<std::string>{"ok.txt"});
        test_support::removeTree(file("ok.txt"));
    }
}

TEST_F(CommandTest, ANameTooLongIsNotAskedAboutOnATerminal) {
    REQUIRE_PSEUDO_TERMINAL();
    const std::string longName(300, 'n');
    const std::string zip = archive("long.zip", "z.writestr('" + longName + "', 'x')\n");
    cli_test::Invocation call;
    call.args = {zip};
    call.cwd = work;
    Result r = cli_test::runOnTerminal(call, {});
    EXPECT_EQ(r.status, 28) << r.screen;
    EXPECT_EQ(r.screen.find("replace"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("file name too long"), std::string::npos) << r.screen;
}

TEST_F(CommandTest, ALinkLeavingTheDestinationIsWrittenAsAFileAndSaidSo) {
    const std::string zip = archive("links.zip",
                                    "add_unix(z, 'out', 0o120777, '../../etc/passwd')\n"
                                    "add_unix(z, 'in', 0o120777, 'ok.txt')\n"
                                    "z.writestr('ok.txt', 'fine')\n");
    Result r = punzip({zip});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISREG(modeOf(file("out"))));
    EXPECT_EQ(contents("out"), "../../etc/passwd");
    EXPECT_TRUE(S_ISLNK(modeOf(file("in"))));
    EXPECT_NE(r.err.find("3 members extracted, 1 with a warning:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  out: dangerous link to '../../etc/passwd' written as a file"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("  in:"), std::string::npos) << r.err;
}

}  // namespace
