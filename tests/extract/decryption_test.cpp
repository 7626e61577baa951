// The traditional cipher on the encrypted fixture members, read through the real byte
// reader from a scratch file: the header check with both check bytes, wrong and missing
// passwords, members too short for a header, headers that straddle or end at an input block
// boundary, and bytes past the member's end that must stay as stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../codecs/fixture_members.h"
#include "platform/files.h"
#include "punzip.h"
#include "record/api/entry.h"
#include "record/catalogue/catalogue.h"
#include "record/extract/decryption.h"
#include "record/extract/pipeline.h"
#include "support/member_harness.h"
#include "support/test_support.h"

namespace {

auto &decryption = api::recordSession().decryption;
auto &pipeline = api::recordSession().pipeline;
using fixture_members::FixtureCase;

struct CryptRun {
    std::vector<uint8_t> data;   // the member's stored bytes, header included
    size_t dataOffset = 0;       // where they start in the scratch file
    std::vector<uint8_t> after;  // what follows them in the file
    uint16_t flags = 1;
    uint16_t modTime = 0;        // local header
    uint32_t centralCrc = 0;     // central directory header
    std::string password;
};

struct CryptOutcome {
    int32_t result = -1;
    int32_t compressedLeftAfterCheck = 0;
    size_t inputPosAfterCheck = 0;
    std::vector<uint8_t> plain;       // every byte the reader delivered after the check
    std::vector<uint8_t> leftInBlock; // the bytes after the member in the last block
};

// Positions the byte reader at the member as the pipeline does (first block read from its
// 30000-byte boundary), runs the header check, then reads the member to its end.
CryptOutcome runEncrypted(const CryptRun &run) {
    CryptOutcome outcome;
    test_support::ScratchDir scratch;
    const std::string path = scratch.file("crypt.bin");
    std::vector<uint8_t> file(run.dataOffset, 0x5A);
    file.insert(file.end(), run.data.begin(), run.data.end());
    file.insert(file.end(), run.after.begin(), run.after.end());
    test_support::writeFile(path, file);

    pipeline.archiveHandle = platform::openReadDenyWrite(path);
    EXPECT_GE(pipeline.archiveHandle, 0);
    pipeline.inputBuffer.assign(extract::kInputBufferAllocation, 0);
    const size_t blockStart = run.dataOffset / extract::kInputBlockSize * extract::kInputBlockSize;
    platform::seekHandle(pipeline.archiveHandle, int64_t(blockStart));
    const long got = platform::readHandle(pipeline.archiveHandle, pipeline.inputBuffer.data(),
                                          extract::kInputBlockSize);
    const size_t within = run.dataOffset - blockStart;
    pipeline.inputPos = within;
    pipeline.inputCount = got > long(within) ? int32_t(got - long(within)) : 0;
    pipeline.compressedLeft = int32_t(run.data.size());
    pipeline.localHeader = {};
    pipeline.localHeader.flags = run.flags;
    pipeline.localHeader.modTime = run.modTime;
    api::recordSession().catalogue.currentHeader = {};
    api::recordSession().catalogue.currentHeader.crc32 = run.centralCrc;
    std::memset(decryption.password, 0, sizeof decryption.password);
    std::memcpy(decryption.password, run.password.data(),
                std::min(run.password.size(), sizeof decryption.password - 1));
    decryption.memberEncrypted = true;

    outcome.result = extract::checkEncryptionHeader(api::recordSession());
    outcome.compressedLeftAfterCheck = pipeline.compressedLeft;
    outcome.inputPosAfterCheck = pipeline.inputPos;
    if (outcome.result == 0) {
        uint16_t cell = 0;
        while (extract::readInputByte(api::recordSession(), cell) != 0)
            outcome.plain.push_back(uint8_t(cell));
        const size_t end = pipeline.inputPos;
        const size_t left = size_t(std::max<int32_t>(pipeline.inputCount, 0));
        outcome.leftInBlock.assign(pipeline.inputBuffer.begin() + long(end),
                                   pipeline.inputBuffer.begin() + long(end + left));
    }
    platform::closeHandle(pipeline.archiveHandle);
    pipeline.archiveHandle = -1;
    decryption.memberEncrypted = false;
    return outcome;
}

std::string passwordFor(const std::string &archive) {
    return archive == "encrypted/CRYPT7.ZIP" ? "Tr1cky!Pass" : "open sesame";
}

const std::vector<FixtureCase> &encryptedCases() {
    static const std::vector<FixtureCase> cases = [] {
        std::vector<FixtureCase> chosen;
        for (FixtureCase &c : fixture_members::loadFixtureCases())
            if ((c.row.flags & 1) != 0) chosen.push_back(c);
        return chosen;
    }();
    return cases;
}

CryptRun runFor(const FixtureCase &c, const std::string &password) {
    CryptRun run;
    run.data = c.member.data;
    run.flags = c.member.flags;
    run.modTime = c.member.modTime;
    run.centralCrc = c.member.crc;
    run.password = password;
    return run;
}

// The CRC of the member's contents from its decrypted stored bytes.
uint32_t contentCrc(const FixtureCase &c, const std::vector<uint8_t> &plain) {
    if (c.row.method == 0) return test_support::zlibCrc32(plain);
    test_support::MemberRun run;
    run.data = plain;
    run.method = c.row.method;
    run.uncompressedSize = int32_t(c.row.size);
    run.testMode = true;
    return test_support::runMember(test_support::Decoder::Inflate, run).crc;
}

TEST(Decryption, EveryEncryptedFixtureMemberDecryptsAtAnyBlockPosition) {
    const auto &cases = encryptedCases();
    ASSERT_GE(cases.size(), 9u);
    // Data at a block start, a header that straddles the block boundary, a header that ends
    // exactly at it, and data that begins deep in the first block.
    const size_t offsets[] = {0, 30000 - 5, 30000 - 12, 29000};
    const std::vector<uint8_t> after = {0x50, 0x4B, 0x01, 0x02, 0xDE, 0xAD, 0xBE, 0xEF};
    for (const FixtureCase &c : cases) {
        for (size_t offset : offsets) {
            SCOPED_TRACE(c.row.archive + " " + c.row.member + " at " + std::to_string(offset));
            CryptRun run = runFor(c, passwordFor(c.row.archive));
            run.dataOffset = offset;
            run.after = after;
            CryptOutcome out = runEncrypted(run);
            ASSERT_EQ(out.result, 0);
            ASSERT_EQ(out.plain.size(), c.member.data.size() - 12);
            EXPECT_EQ(contentCrc(c, out.plain), c.row.crc);
            // Whatever of the next record shares the last block is left as stored.
            ASSERT_LE(out.leftInBlock.size(), after.size());
            EXPECT_TRUE(std::equal(out.leftInBlock.begin(), out.leftInBlock.end(), after.begin()));
        }
    }
}

TEST(Decryption, WrongOrMissingPasswordFailsTheCheck) {
    for (const FixtureCase &c : encryptedCases()) {
        SCOPED_TRACE(c.row.archive + " " + c.row.member);
        const std::string right = passwordFor(c.row.archive);
        for (const std::string &password :
             {std::string(""), right + "x", right.substr(1), std::string("OPEN SESAME")}) {
            CryptOutcome out = runEncrypted(runFor(c, password));
            // One check byte: a wrong password passes 1 time in 256; these do not.
            EXPECT_EQ(out.result, 44) << "'" << password << "'";
        }
    }
}

TEST(Decryption, MissingPasswordComputesNoKeys) {
    const FixtureCase &c = encryptedCases().front();
    decryption.keys.key0 = decryption.keys.key1 = decryption.keys.key2 = 0xA5A5A5A5u;
    CryptOutcome out = runEncrypted(runFor(c, ""));
    EXPECT_EQ(out.result, 44);
    EXPECT_EQ(decryption.keys.key0, 0xA5A5A5A5u);
    EXPECT_EQ(decryption.keys.key2, 0xA5A5A5A5u);
}

TEST(Decryption, CheckByteComesFromTheTimeWithADataDescriptorElseFromTheCrc) {
    const FixtureCase *withDescriptor = nullptr;
    const FixtureCase *without = nullptr;
    for (const FixtureCase &c : encryptedCases()) {
        if ((c.row.flags & 8) != 0 && withDescriptor == nullptr) withDescriptor = &c;
        if ((c.row.flags & 8) == 0 && without == nullptr) without = &c;
    }
    ASSERT_NE(withDescriptor, nullptr);
    ASSERT_NE(without, nullptr);
    struct Case {
        const char *what;
        const FixtureCase *fixture;
        uint16_t timeXor;
        uint32_t crcXor;
        int32_t result;
    };
    const Case cases[] = {
        {"descriptor: a wrong CRC does not matter", withDescriptor, 0, 0xFF000000u, 0},
        {"descriptor: the time's low byte does not matter", withDescriptor, 0x00FF, 0, 0},
        {"descriptor: the time's high byte decides", withDescriptor, 0x0100, 0, 44},
        {"no descriptor: the time does not matter", without, 0xFFFF, 0, 0},
        {"no descriptor: the CRC's low bytes do not matter", without, 0, 0x00FFFFFFu, 0},
        {"no descriptor: the CRC's high byte decides", without, 0, 0x01000000u, 44},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        CryptRun run = runFor(*k.fixture, passwordFor(k.fixture->row.archive));
        run.modTime ^= k.timeXor;
        run.centralCrc ^= k.crcXor;
        EXPECT_EQ(runEncrypted(run).result, k.result);
    }
}

TEST(Decryption, MemberTooShortForAHeaderFailsWithoutReadingIt) {
    const FixtureCase &c = encryptedCases().front();
    for (size_t size : {size_t(0), size_t(1), size_t(11)}) {
        SCOPED_TRACE(size);
        CryptRun run = runFor(c, passwordFor(c.row.archive));
        run.data.resize(size);
        run.after = std::vector<uint8_t>(40, 0x77);
        CryptOutcome out = runEncrypted(run);
        EXPECT_EQ(out.result, 44);
        EXPECT_EQ(out.compressedLeftAfterCheck, int32_t(size));
        EXPECT_EQ(out.inputPosAfterCheck, 0u);
    }
    // Exactly a header and nothing else: the check runs, no data byte follows.
    CryptRun run = runFor(c, passwordFor(c.row.archive));
    run.data.resize(12);
    CryptOutcome out = runEncrypted(run);
    EXPECT_EQ(out.result, 0);
    EXPECT_TRUE(out.plain.empty());
}

TEST(Decryption, BlockDecryptionDoesNotDependOnHowTheBytesAreSplit) {
    std::vector<uint8_t> stored(5000);
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = uint8_t(i * 31 + 7);
    decryption.keys.init("split test");
    std::vector<uint8_t> whole = stored;
    decryption.keys.decrypt(whole.data(), whole.size());
    const uint32_t endKey0 = decryption.keys.key0;

    decryption.keys.init("split test");
    std::vector<uint8_t> pieces = stored;
    size_t at = 0;
    for (size_t piece : {size_t(1), size_t(0), size_t(12), size_t(2987), size_t(2000)}) {
        decryption.keys.decrypt(pieces.data() + at, piece);
        at += piece;
    }
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(decryption.keys.key0, endKey0);

    // Byte by byte with keystreamByte and update: the same.
    decryption.keys.init("split test");
    std::vector<uint8_t> single = stored;
    for (uint8_t &b : single) {
        b = uint8_t(b ^ decryption.keys.keystreamByte());
        decryption.keys.update(b);
    }
    EXPECT_EQ(single, whole);
    EXPECT_NE(whole, stored);
}

TEST(Decryption, ClearPasswordWipesPasswordAndKeys) {
    std::strcpy(decryption.password, "open sesame");
    decryption.keys.init(decryption.password);
    extract::clearPassword(api::recordSession());
    for (char ch : decryption.password) EXPECT_EQ(ch, '\0');
    EXPECT_EQ(decryption.keys.key0, 0u);
    EXPECT_EQ(decryption.keys.key1, 0u);
    EXPECT_EQ(decryption.keys.key2, 0u);
}

TEST(Decryption, WrongOrMissingPasswordThroughTheEntryPoint) {
    // Every encrypted member: with the right password 0; with a wrong one or none the
    // question is asked, and under quiet the item is skipped with 49.
    const std::string archives[] = {"encrypted/CRYPT7.ZIP", "encrypted/CRYPTZ.ZIP",
                                    "encrypted/CRYPTZ0.ZIP"};
    for (const std::string &archive : archives) {
        const std::string path = fixture_members::fixturePath(archive);
        const size_t items = fixture_members::readArchive(path).size();
        for (size_t index = 0; index < items; ++index) {
            SCOPED_TRACE(archive + " item " + std::to_string(index));
            struct Case {
                const char *password;  // null: no decryption code given
                int32_t quiet;
                int32_t result;
                size_t questions;
            };
            const std::string right = passwordFor(archive);
            // A wrong password that no member's check byte happens to accept.
            const std::string wrong = right + "x";
            const Case cases[] = {
                {right.c_str(), 0, UZ_OK, 0},
                {wrong.c_str(), 1, UZ_USER_SKIPPED, 0},
                {nullptr, 1, UZ_USER_SKIPPED, 0},
                {wrong.c_str(), 0, UZ_USER_SKIPPED, 1},
            };
            for (const Case &c : cases) {
                test_support::MessageRecorder messages;
                messages.defaultAnswer = UZ_ID_OK;
                UNZIPCMDSTRUCT cmd = test_support::makeCommand(UZF_EXTRACT, path.c_str());
                cmd.index = int32_t(index);
                cmd.testFlag = 1;
                cmd.quietFlag = c.quiet;
                cmd.decryptFlag = c.password != nullptr;
                cmd.lpszDecryptCode = c.password;
                messages.attach(cmd);
                EXPECT_EQ(punzip(&cmd), c.result) << (c.password ? c.password : "(none)");
                size_t questions = 0;
                for (const auto &call : messages.calls) {
                    if (call.kind == 9) ++questions;
                    // The password is never shown.
                    EXPECT_EQ(call.text.find(right), std::string::npos);
                }
                EXPECT_EQ(questions, c.questions);
                // Nothing of the password is left once the call has returned.
                for (char ch : decryption.password) EXPECT_EQ(ch, '\0');
            }
        }
    }
}

}  // namespace
