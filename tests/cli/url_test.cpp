// The command with a URL where it takes an archive: listing, testing and extracting a
// selection read from the test web server; a failure names the URL (never its user name,
// password or query) and the server's reason, with the library's result as exit status.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <string>

#include "cli_harness.h"
#include "support/range_server.h"

namespace {

using cli_test::CommandTest;
using cli_test::Result;

const char kMembers[] =
    "z.writestr('docs/a.txt', 'alpha\\n' * 5000)\n"
    "z.writestr('docs/sub/b.txt', 'beta\\n')\n"
    "z.writestr('other.txt', 'other\\n')\n";

class UrlCommand : public CommandTest {
protected:
    void SetUp() override {
        CommandTest::SetUp();
        archive("web.zip", kMembers);
        server = std::make_unique<test_support::RangeServer>(dir.path());
        if (!server->started()) GTEST_SKIP() << "the test server could not be started";
        Result probe = punzip({"-l", server->url("web.zip")});
        if (probe.err.find("cannot load") != std::string::npos) GTEST_SKIP() << "no libcurl";
    }
    std::unique_ptr<test_support::RangeServer> server;
};

TEST_F(UrlCommand, ListsTestsAndExtractsASelection) {
    const std::string url = server->url("web.zip");
    Result list = punzip({"-l", url});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("docs/sub/b.txt"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("3 files"), std::string::npos) << list.out;

    Result test = punzip({"-t", url});
    EXPECT_EQ(test.status, 0) << test.err;

    Result extract = punzip({url, "docs/"});
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(contents("docs/a.txt"), [] {
        std::string s;
        for (int i = 0; i < 5000; ++i) s += "alpha\n";
        return s;
    }());
    EXPECT_EQ(contents("docs/sub/b.txt"), "beta\n");
    EXPECT_FALSE(exists("other.txt"));
}

// A server that cuts no ranges and a file too large to hold whole (over 64 MiB): the listing
// reads it through to its central directory; before, it came out empty, with success.
TEST_F(UrlCommand, ListsALargeFileFromAServerWithoutRanges) {
    archive("large.zip", "z.writestr(zipfile.ZipInfo('big.bin'), bytes(66 << 20))\n"
                         "z.writestr('last.txt', 'the end')\n");
    server->fault("noranges", 0);
    Result list = punzip({"-l", server->url("large.zip")});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("69206016"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("last.txt"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("2 files"), std::string::npos) << list.out;
}

TEST_F(UrlCommand, AFailureNamesTheUrlWithoutItsSecrets) {
    const std::string shown = server->url("gone.zip");
    const std::string secret = "http://alice:hunter22@" + shown.substr(7) + "?token=s3cr3t";
    Result r = punzip({"-t", secret});
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, "punzip: cannot open '" + shown + "': the server answered HTTP 404 Not Found\n");
    EXPECT_EQ(r.out.find("hunter22"), std::string::npos);
}

}  // namespace

#endif
