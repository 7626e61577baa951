// The command's statuses for WinZip AES members it cannot take as they stand: a method-99
// member without a usable AES field ends with 42 and says what is wrong, in extraction, in -p
// and on a terminal, where no password is asked for; a member whose data was changed fails its
// authentication code with 39, as the man page says.
#include <gtest/gtest.h>

#include <string>

#include "cli_harness.h"

namespace {

using cli_test::CommandTest;
using cli_test::Result;

// Stored members made method 99 and flagged encrypted in both headers, each with the AES
// field (or none) that its name says.
const char kForms[] =
    "import struct\n"
    "def aes(version, strength):\n"
    "    return struct.pack('<HHH2sBH', 0x9901, 7, version, b'AE', strength, 8)\n"
    "for name, extra in [('no-field.bin', b''), ('version-3.bin', aes(3, 3))]:\n"
    "    info = zipfile.ZipInfo(name)\n"
    "    info.extra = extra\n"
    "    z.writestr(info, b'x' * 300)\n";
const char kMakeAes[] =
    "data = bytearray(open(path, 'rb').read())\n"
    "for sig, method_at in [(b'PK\\x03\\x04', 8), (b'PK\\x01\\x02', 10)]:\n"
    "    at = data.find(sig)\n"
    "    while at >= 0:\n"
    "        struct.pack_into('<H', data, at + method_at, 99)\n"
    "        data[at + method_at - 2] |= 1\n"
    "        at = data.find(sig, at + 4)\n"
    "open(path, 'wb').write(data)\n";

TEST_F(CommandTest, AnAesMemberWithoutAUsableFieldIsUnsupported) {
    const std::string zip = archive("forms.zip", kForms, std::string("import struct\n") + kMakeAes);
    struct Case {
        const char *what;
        std::vector<std::string> args;
    } cases[] = {
        {"extraction", {"-P", "S3cret", zip}},
        {"a test", {"-t", "-P", "S3cret", zip}},
        {"extraction without a password", {zip}},
        {"-p", {"-p", "-P", "S3cret", zip}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = punzip(c.args);
        EXPECT_EQ(r.status, 42) << r.err;
        EXPECT_NE(r.err.find("no-field.bin"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("without its AES extra field"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("of version 3, which is not known"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("password"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(written().empty());
    }
}

TEST_F(CommandTest, AnAesMemberWithoutAUsableFieldAsksNoPassword) {
    REQUIRE_PSEUDO_TERMINAL();
    const std::string zip = archive("forms.zip", kForms, std::string("import struct\n") + kMakeAes);
    cli_test::Invocation call;
    call.args = {zip};
    call.cwd = work;
    const Result r = cli_test::runOnTerminal(call, {});
    EXPECT_EQ(r.status, 42) << r.screen;
    EXPECT_EQ(r.screen.find("password"), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("without its AES extra field"), std::string::npos) << r.screen;
}

TEST_F(CommandTest, AChangedAesMemberFailsWithBadCrc) {
    test_support::runPython(
        "import shutil, subprocess\n"
        "d = '" + dir.path() + "'\n"
        "open(d + '/source.bin', 'wb').write(b'some words to encrypt ' * 2000)\n"
        "seven = shutil.which('7zz')\n"
        "if seven:\n"
        "  subprocess.run([seven, 'a', '-tzip', '-bd', '-bso0', '-mx0', '-mem=AES256', '-pS3cret',\n"
        "                  d + '/aes.zip', d + '/source.bin'], check=True)\n"
        "  data = bytearray(open(d + '/aes.zip', 'rb').read())\n"
        "  n, e = data[26] | data[27] << 8, data[28] | data[29] << 8\n"
        "  data[30 + n + e + 16 + 2 + 4000] ^= 0x01\n"
        "  open(d + '/aes.zip', 'wb').write(data)\n");
    const std::string zip = dir.file("aes.zip");
    if (!test_support::fileExists(zip)) GTEST_SKIP() << "needs 7zz";
    if (punzip({"-t", "-P", "S3cret", zip}).err.find("libcrypto") != std::string::npos)
        GTEST_SKIP() << "needs libcrypto";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-P", "S3cret", zip}, {"-t", "-P", "S3cret", zip},
          {"-p", "-P", "S3cret", zip}}) {
        SCOPED_TRACE(args[0]);
        const Result r = punzip(args);
        EXPECT_EQ(r.status, 39) << r.err;
        EXPECT_NE(r.err.find("source.bin"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("bad authentication code"), std::string::npos) << r.err;
        EXPECT_TRUE(written().empty());
    }
}

}  // namespace
