// The command with a URL where it takes an archive: listing, testing and extracting a
// selection read from the test web server; a failure names the URL (never its user name,
// password or query) and the server's reason, with the library's result as exit status.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <cstdlib>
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
    // -p takes the member as the stream goes by (it printed nothing, with success, before).
    Result piped = punzip({"-p", server->url("large.zip"), "last.txt"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, "the end");
}

TEST_F(UrlCommand, AFailureNamesTheUrlWithoutItsSecrets) {
    const std::string shown = server->url("gone.zip");
    const std::string secret = "http://alice:hunter22@" + shown.substr(7) + "?token=s3cr3t";
    Result r = punzip({"-t", secret});
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, "punzip: cannot open '" + shown + "': the server answered HTTP 404 Not Found\n");
    EXPECT_EQ(r.out.find("hunter22"), std::string::npos);
}

// HTTPS against the test server with a certificate the test makes: the system does not
// trust it, so the open is refused with the URL and the reason; told to trust it with
// --cacert, the command reads the archive; a CA file that cannot be read is named.
TEST_F(CommandTest, HttpsChecksTheServersCertificate) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
    archive("web.zip", kMembers);
    const std::string certificate = dir.file("cert.pem"), key = dir.file("key.pem");
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                             " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key +
                             "' -out '" + certificate + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    test_support::RangeServer server(dir.path(), certificate, key);
    if (!server.started()) GTEST_SKIP() << "the test server could not be started";
    const std::string url = server.url("web.zip");
    ASSERT_EQ(url.rfind("https://", 0), 0u);

    Result refused = punzip({"-l", url});
    if (refused.err.find("cannot load") != std::string::npos) GTEST_SKIP() << "no libcurl";
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err.rfind("punzip: cannot open '" + url + "': ", 0), 0u) << refused.err;
    EXPECT_NE(refused.err.find("certificate"), std::string::npos) << refused.err;

    Result trusted = punzip({"--cacert", certificate, "-l", url});
    EXPECT_EQ(trusted.status, 0) << trusted.err;
    EXPECT_NE(trusted.out.find("docs/sub/b.txt"), std::string::npos) << trusted.out;
    Result extracted = punzip({"--cacert=" + certificate, url, "other.txt"});
    EXPECT_EQ(extracted.status, 0) << extracted.err;
    EXPECT_EQ(contents("other.txt"), "other\n");

    Result missing = punzip({"--cacert", dir.file("none.pem"), "-l", url});
    EXPECT_NE(missing.status, 0);
    EXPECT_EQ(missing.err.rfind("punzip: cannot open '" + url + "': ", 0), 0u) << missing.err;
    EXPECT_NE(missing.err.find("none.pem"), std::string::npos) << missing.err;
}

}  // namespace

#endif
