// Spanned sets through the public entry point: every function code on a set of three volumes,
// the disk prompts in their order with their numbers and texts, currentDisk following the
// disks, wrong disks, Cancel at each prompt, a set on a fixed drive and the same-drive guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "punzip.h"
#include "record/api/entry.h"
#include "record/catalogue/archive_file.h"
#include "spanned_sets.h"
#include "support/zip_writer.h"

namespace {

using span_archive::Reply;

const char kTitle[] = "Parvel UnZIP Request:";
const char kLastDiskText[] =
    "Please insert the last disk of the Multi-Volume set. \nPress OK when ready or Cancel to "
    "abort.";

std::string ofTotalText(int n, int total) {
    return "Please insert Disk Volume " + std::to_string(n) + " of " + std::to_string(total) +
           ". \nPress OK when ready or Cancel to abort.";
}
std::string volumeText(int n) {
    return "Please insert Disk Volume " + std::to_string(n) +
           ".  \nPress OK when ready or Cancel to abort.";
}

// A prompt as the test expects it: kind, numbers and the library's currentDisk when it asked
// (kAnyDisk when that does not matter).
constexpr int32_t kAnyDisk = -99;
struct Expected {
    int32_t kind, first, second, currentDisk;
};

const Reply kOk{1, Reply::kRequested};
const Reply kCancel{2, Reply::kKeep};

class SpannedExtraction : public spanned_sets::SpannedSetTest {
protected:
    UNZIPCMDSTRUCT command(int32_t function) {
        UNZIPCMDSTRUCT cmd = test_support::makeCommand(function, drive.path.c_str());
        drive.attach(cmd);
        return cmd;
    }
    UNZIPCMDSTRUCT extractCommand(const char *filespec, int32_t index = 0) {
        UNZIPCMDSTRUCT cmd = command(UZF_EXTRACT);
        cmd.lpszFilespec = filespec;
        cmd.index = index;
        cmd.lpszDestination = destination.c_str();
        cmd.overWriteFlag = 1;
        return cmd;
    }

    // The prompts since the last check, each with its text and title.
    void expectPrompts(const std::vector<Expected> &expected) {
        std::vector<span_archive::DiskPrompt> got(drive.prompts.begin() + long(checked),
                                                  drive.prompts.end());
        checked = drive.prompts.size();
        ASSERT_EQ(got.size(), expected.size()) << promptList(got);
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("prompt " + std::to_string(i + 1) + " of " + promptList(got));
            const Expected &e = expected[i];
            EXPECT_EQ(got[i].kind, e.kind);
            EXPECT_EQ(got[i].first, e.first);
            EXPECT_EQ(got[i].second, e.second);
            EXPECT_EQ(got[i].style, 1u);
            EXPECT_EQ(got[i].title, kTitle);
            if (e.currentDisk != kAnyDisk) {
                EXPECT_EQ(got[i].currentDisk, e.currentDisk);
            }
            const std::string text = e.kind == 1      ? ofTotalText(e.first, e.second)
                                     : e.second == -1 ? std::string(kLastDiskText)
                                                      : volumeText(e.first);
            EXPECT_EQ(got[i].text, text);
        }
    }
    static std::string promptList(const std::vector<span_archive::DiskPrompt> &prompts) {
        std::string out = "[";
        for (const auto &p : prompts)
            out += " (" + std::to_string(p.kind) + ":" + std::to_string(p.first) + "," +
                   std::to_string(p.second) + ")";
        return out + " ]";
    }

    void expectAllExtracted() {
        for (const auto &e : source.entries) {
            const std::string name(e.name.begin(), e.name.end());
            if (name.back() == '/') {
                EXPECT_TRUE(std::filesystem::is_directory(destination + "/" + name)) << name;
                continue;
            }
            EXPECT_EQ(extracted(name), contentOf(name)) << name;
        }
    }
    bool destinationEmpty() const { return std::filesystem::is_empty(destination); }
    // Every message of the test so far, for failure output.
    std::string messageList() const {
        std::string out;
        for (const auto &m : drive.messages)
            out += "\n  kind " + std::to_string(m.kind) + " (" + std::to_string(m.first) + "," +
                   std::to_string(m.second) + "): " + m.text;
        return out;
    }

    size_t checked = 0;
};

TEST_F(SpannedExtraction, EveryFunctionCodeFollowsTheVolumes) {
    makeThreeVolumeSet();  // with the first disk in the drive
    const auto &state = api::recordSession().archiveState;

    // 1: the end record is on the last disk, which the library asks for.
    UNZIPCMDSTRUCT cmd = command(UZF_COUNT_ITEMS);
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_EQ(cmd.returnCount, 5);
    expectPrompts({{0, 0, -1, kAnyDisk}});
    EXPECT_TRUE(state.multiVolume);
    EXPECT_EQ(state.currentDisk, 2);

    // 2: the catalogue is read from volume 2 and then volume 3.
    ZINFOSTRUCT info{};
    cmd = command(UZF_NEXT_ITEM);
    cmd.zInfo = &info;
    ASSERT_EQ(punzip(&cmd), 0);
    expectPrompts({{1, 2, 3, 2}, {1, 3, 3, 1}});
    EXPECT_EQ(state.currentDisk, 2);
    EXPECT_STREQ(info.szFileName, "FIRST.TXT");
    EXPECT_EQ(int(info.wIndex), 0);
    cmd = command(UZF_NEXT_ITEM);
    cmd.zInfo = &info;
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_STREQ(info.szFileName, "BIG.TXT");
    EXPECT_EQ(uint32_t(info.dwCrc32), zip_writer::crc32Of(source.entries[1].content));
    expectPrompts({});

    // 3 and 4: the catalogue is kept; no disk is asked for.
    cmd = command(UZF_COUNT_MATCHES);
    cmd.lpszFilespec = "BIG.TXT MIDDLE.BIN";
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_EQ(cmd.returnCount, 2);
    cmd = command(UZF_NEXT_MATCH);
    cmd.lpszFilespec = "BIG.TXT MIDDLE.BIN";
    cmd.zInfo = &info;
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_STREQ(info.szFileName, "BIG.TXT");
    EXPECT_EQ(int(info.wIndex), 1);
    expectPrompts({});

    // 5 and 6: the last disk is in the drive, so the comment is read without a prompt.
    cmd = command(UZF_COMMENT_LENGTH);
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_EQ(cmd.returnCount, int32_t(source.comment.size()));
    char comment[100] = {};
    cmd = command(UZF_GET_COMMENT);
    cmd.lpszReturnString = comment;
    cmd.returnCount = 99;
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_STREQ(comment, "a set of three volumes");
    expectPrompts({});

    // 7
    cmd = command(UZF_ITEM_INFO);
    cmd.zInfo = &info;
    cmd.index = 2;
    ASSERT_EQ(punzip(&cmd), 0);
    EXPECT_STREQ(info.szFileName, "MIDDLE.BIN");
    EXPECT_EQ(uint32_t(info.dwUncompressedSize), 40000u);
    expectPrompts({});

    // 8: FIRST.TXT's local header is on volume 1; BIG.TXT runs on to volume 2, where the rest
    // of the members lie.
    cmd = extractCommand("*.*");
    ASSERT_EQ(punzip(&cmd), 0) << messageList();
    expectPrompts({{1, 1, 3, 2}, {1, 2, 3, 0}});
    EXPECT_EQ(state.currentDisk, 1);
    expectAllExtracted();

    // 6 again: volume 2 is in the drive now, so the last disk is asked for.
    std::fill(std::begin(comment), std::end(comment), '\0');
    cmd = command(UZF_GET_COMMENT);
    cmd.lpszReturnString = comment;
    cmd.returnCount = 99;
    ASSERT_EQ(punzip(&cmd), 0);
    expectPrompts({{0, 0, -1, 1}});
    EXPECT_STREQ(comment, "a set of three volumes");
    EXPECT_EQ(state.currentDisk, 2);

    // 8 by index, testing: the member's local header is on volume 1 again.
    cmd = extractCommand(nullptr, 1);
    cmd.testFlag = 1;
    EXPECT_EQ(punzip(&cmd), 0);
    expectPrompts({{1, 1, 3, 2}, {1, 2, 3, 0}});
    EXPECT_EQ(state.currentDisk, 1);
}

TEST_F(SpannedExtraction, MemberRunsThroughAWholeVolume) {
    makeRunThroughSet();
    UNZIPCMDSTRUCT cmd = extractCommand("*.*");
    ASSERT_EQ(punzip(&cmd), 0) << messageList();
    // The directory is on the last disk: no prompt for it. HUGE.BIN asks for its first volume,
    // then for the two that follow; TAIL.TXT is on the disk that is then in the drive.
    expectPrompts({{1, 1, 3, 2}, {1, 2, 3, 0}, {1, 3, 3, 1}});
    EXPECT_EQ(api::recordSession().archiveState.currentDisk, 2);
    expectAllExtracted();
}

TEST_F(SpannedExtraction, NumberOfVolumesUnknown) {
    drive.fatLabels = true;  // and the disks carry the FAT form of the label
    makeThreeVolumeSet(/*unknownCount=*/true);
    UNZIPCMDSTRUCT cmd = extractCommand("*.*");
    ASSERT_EQ(punzip(&cmd), 0) << messageList();
    expectPrompts({{0, 0, -1, 0}, {0, 2, 0, kAnyDisk}, {0, 3, 0, 1}, {0, 1, 0, 2},
                   {0, 2, 0, 0}});
    EXPECT_EQ(api::recordSession().archiveState.currentDisk, 1);
    expectAllExtracted();
}

TEST_F(SpannedExtraction, WrongDisksBringThePromptBack) {
    makeThreeVolumeSet();
    drive.replies = {kOk,                      // the last disk
                     kOk, kOk,                 // the directory's two volumes
                     {1, 2}, kOk,              // volume 2 instead of 1 for FIRST.TXT
                     {1, 3}, {1, 1}, kOk};     // volumes 3 and 1 instead of 2 for BIG.TXT
    UNZIPCMDSTRUCT cmd = extractCommand("*.*");
    ASSERT_EQ(punzip(&cmd), 0) << messageList();
    expectPrompts({{0, 0, -1, 0}, {1, 2, 3, 2}, {1, 3, 3, 1},
                   {1, 1, 3, 2}, {1, 1, 3, 2},
                   {1, 2, 3, 0}, {1, 2, 3, 0}, {1, 2, 3, 0}});
    EXPECT_EQ(api::recordSession().archiveState.currentDisk, 1);
    expectAllExtracted();
}

TEST_F(SpannedExtraction, CancelAtEachKindOfPrompt) {
    struct Case {
        const char *what;
        int32_t function;
        const char *filespec;
        std::vector<Reply> replies;
        std::vector<int32_t> results;  // any of these
        std::vector<Expected> prompts;
    };
    const Case cases[] = {
        {"the last disk", UZF_COUNT_ITEMS, nullptr, {kCancel}, {48}, {{0, 0, -1, 0}}},
        {"a volume of the directory", UZF_NEXT_ITEM, nullptr, {kOk, kCancel}, {3},
         {{0, 0, -1, 0}, {1, 2, 3, 2}}},
        {"the volume of a local header", UZF_EXTRACT, "*.*", {kOk, kOk, kOk, kCancel}, {3},
         {{0, 0, -1, 0}, {1, 2, 3, 2}, {1, 3, 3, 1}, {1, 1, 3, 2}}},
        {"the next volume of a member's data", UZF_EXTRACT, "BIG.TXT",
         {kOk, kOk, kOk, kOk, kCancel}, {2, 39},
         {{0, 0, -1, 0}, {1, 2, 3, 2}, {1, 3, 3, 1}, {1, 1, 3, 2}, {1, 2, 3, 0}}},
    };
    makeThreeVolumeSet();
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A name of its own for each case, so that nothing is left cached from the last one.
        drive.path = scratch.file("drive/SET" + std::to_string(++round) + ".ZIP");
        drive.insert(1);
        drive.replies.assign(c.replies.begin(), c.replies.end());
        ZINFOSTRUCT info{};
        UNZIPCMDSTRUCT cmd = c.function == UZF_EXTRACT ? extractCommand(c.filespec)
                                                       : command(c.function);
        cmd.zInfo = &info;
        const int32_t result = punzip(&cmd);
        EXPECT_NE(std::find(c.results.begin(), c.results.end(), result), c.results.end())
            << "result " << result;
        expectPrompts(c.prompts);
        const std::string filespec = c.filespec ? c.filespec : "";
        if (filespec == "*.*") {
            EXPECT_TRUE(destinationEmpty()) << "the loop stops at the refused item";
        }
        if (filespec == "BIG.TXT") {
            EXPECT_NE(extracted("BIG.TXT"), contentOf("BIG.TXT"));
        }
    }
}

// Real archives of every method, encrypted ones too, spanned over three volumes: each member
// that runs from one volume into the next decodes (and decrypts) on with the next volume's
// bytes and checks with its CRC.
TEST_F(SpannedExtraction, FixturesOfEveryMethodTestAcrossVolumes) {
    struct Case {
        const char *fixture;
        const char *password;
    };
    const Case cases[] = {
        {"legacy/PKZ204EN.ZIP", nullptr},   {"generated/IMPLODE6.ZIP", nullptr},
        {"generated/REDUCE2.ZIP", nullptr}, {"generated/SHRINK.ZIP", nullptr},
        {"encrypted/CRYPT7.ZIP", "Tr1cky!Pass"}, {"encrypted/CRYPTZ.ZIP", "open sesame"},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        const auto bytes = test_support::readFile(test_support::dataPath(
            std::string("fixtures/") + c.fixture));
        ASSERT_FALSE(bytes.empty());
        span_archive::Options options;
        options.volumeSizes = {bytes.size() / 3 + 1};
        set = span_archive::span(bytes, options);
        ASSERT_TRUE(set.error.empty()) << set.error;
        ASSERT_GE(set.volumes.size(), 3u);
        size_t crossing = 0;
        for (const auto &m : set.members) crossing += m.lastDisk != m.localHeader.disk;
        ASSERT_GE(crossing, 1u);

        const std::string name = "FIX" + std::to_string(++round) + ".ZIP";
        drive.path = scratch.file("drive/" + name);
        drive.volumeFiles = span_archive::writeVolumes(set, scratch.file("disks"), name);
        drive.insert(1);
        drive.prompts.clear();
        checked = 0;
        UNZIPCMDSTRUCT cmd = command(UZF_EXTRACT);
        cmd.lpszFilespec = "*.*";
        cmd.testFlag = 1;
        if (c.password) {
            cmd.decryptFlag = 1;
            cmd.lpszDecryptCode = c.password;
        }
        EXPECT_EQ(punzip(&cmd), 0) << messageList();
        EXPECT_EQ(cmd.returnCount, int32_t(set.members.size()));
        // Every crossing asked for the volume after the one in the drive.
        size_t continuations = 0;
        for (size_t i = 1; i < drive.prompts.size(); ++i)
            continuations += drive.prompts[i].first == drive.prompts[i].currentDisk + 2;
        EXPECT_GE(continuations, crossing);
        EXPECT_LE(drive.prompts.size(), 3 * set.volumes.size() + crossing);
    }
}

TEST_F(SpannedExtraction, MemberThatWouldNeedAVolumeBeyondTheLast) {
    // SHORT.TXT, on the last volume, claims 6000 bytes more than it has: the byte reader runs
    // into the directory and then off the end of the last volume.
    source.entries = {zip_writer::storedEntry("A.TXT", spanned_sets::wordsText(3000, 9)),
                      zip_writer::storedEntry("B.TXT", spanned_sets::wordsText(3000, 10)),
                      zip_writer::storedEntry("SHORT.TXT", spanned_sets::wordsText(1000, 11))};
    source.entries[2].compressedSize = 7000;
    span_archive::Options options;
    options.volumeSizes = {3050, 3050, 1 << 20};
    makeSet(options);
    ASSERT_EQ(set.volumes.size(), 3u);
    ASSERT_EQ(set.members[2].localHeader.disk, 2);

    UNZIPCMDSTRUCT cmd = extractCommand(nullptr, 2);
    // Bad data where the output passes the recorded 1000 bytes.
    EXPECT_EQ(punzip(&cmd), UZ_UNEXPECTED_END);
    expectPrompts({});  // no volume follows the last one: nothing to ask for
    EXPECT_FALSE(std::filesystem::exists(destination + "/SHORT.TXT")) << "bad data leaves no file";
    EXPECT_EQ(api::recordSession().archiveState.currentDisk, 2);
}

TEST_F(SpannedExtraction, MembersAtOneOffsetOnDifferentDisksDoNotOverlap) {
    // Offsets count on each member's own disk: B.TXT and C.TXT both start their volumes, at
    // one offset, and neither is taken for overlapping the other.
    source.entries = {zip_writer::storedEntry("A.TXT", spanned_sets::wordsText(3000, 9)),
                      zip_writer::storedEntry("B.TXT", spanned_sets::wordsText(3000, 10)),
                      zip_writer::storedEntry("C.TXT", spanned_sets::wordsText(1000, 11))};
    span_archive::Options options;
    options.volumeSizes = {3050, 3050, 1 << 20};
    makeSet(options);
    ASSERT_EQ(set.volumes.size(), 3u);
    ASSERT_EQ(set.members[1].localHeader.disk, 1);
    ASSERT_EQ(set.members[2].localHeader.disk, 2);
    ASSERT_EQ(set.members[1].localHeader.offset, set.members[2].localHeader.offset);
    UNZIPCMDSTRUCT cmd = extractCommand("*.*");
    ASSERT_EQ(punzip(&cmd), UZ_OK) << messageList();
    expectAllExtracted();
}

TEST_F(SpannedExtraction, SetOnAFixedDrive) {
    drive.removable = false;
    makeRunThroughSet();
    const auto &state = api::recordSession().archiveState;

    // TAIL.TXT lies on the volume at hand: it extracts without a prompt.
    UNZIPCMDSTRUCT cmd = extractCommand(nullptr, 1);
    ASSERT_EQ(punzip(&cmd), 0);
    expectPrompts({});
    EXPECT_TRUE(state.multiVolume);
    EXPECT_EQ(extracted("TAIL.TXT"), contentOf("TAIL.TXT"));

    // HUGE.BIN: the prompt for its local header comes back until the file at the path holds
    // that header; the next volume is never accepted, since only a removable disk has a label.
    drive.replies = {{1, Reply::kKeep}, {1, 1}, kOk, kOk, kCancel};
    cmd = extractCommand(nullptr, 0);
    // Bad data: the output ends short of the recorded size.
    EXPECT_EQ(punzip(&cmd), UZ_UNEXPECTED_END);
    expectPrompts({{1, 1, 3, 2}, {1, 1, 3, 2}, {1, 2, 3, 0}, {1, 2, 3, 0}, {1, 2, 3, 0}});
    EXPECT_EQ(state.currentDisk, 0);
    EXPECT_FALSE(std::filesystem::exists(destination + "/HUGE.BIN")) << "bad data leaves no file";

    // Cancel at the local header's prompt ends the item with 3.
    drive.insert(3);
    drive.replies = {{1, Reply::kKeep}, {1, Reply::kKeep}, kCancel};
    cmd = extractCommand(nullptr, 1);  // TAIL.TXT is on volume 3, the drive holds it
    ASSERT_EQ(punzip(&cmd), 0);
    expectPrompts({{1, 3, 3, 0}});
    cmd = extractCommand(nullptr, 0);
    EXPECT_EQ(punzip(&cmd), 3);
    expectPrompts({{1, 1, 3, 2}, {1, 1, 3, 2}});

    // Extraction onto the drive that holds the set is refused.
    const std::string sameDrive = scratch.file("drive/out");
    std::filesystem::create_directories(sameDrive);
    cmd = extractCommand(nullptr, 1);
    cmd.lpszDestination = sameDrive.c_str();
    EXPECT_EQ(punzip(&cmd), 12);
    EXPECT_TRUE(std::filesystem::is_empty(sameDrive));
}

TEST_F(SpannedExtraction, SameDriveGuardInBothModes) {
    makeThreeVolumeSet();
    const std::string sameDrive = scratch.file("drive/out");
    std::filesystem::create_directories(sameDrive);
    for (const char *filespec : {static_cast<const char *>(nullptr), "*.*"}) {
        SCOPED_TRACE(filespec ? "item list" : "index");
        drive.insert(1);
        drive.messages.clear();
        ZINFOSTRUCT sentinel{};
        UNZIPCMDSTRUCT cmd = extractCommand(filespec, 1);
        cmd.lpszDestination = sameDrive.c_str();
        cmd.returnCount = -7;
        cmd.zInfo = &sentinel;
        EXPECT_EQ(punzip(&cmd), 12);
        ASSERT_FALSE(drive.messages.empty());
        const auto &refusal = drive.messages.back();
        EXPECT_EQ(refusal.kind, 6);
        EXPECT_EQ(refusal.style, 0u);
        EXPECT_EQ(refusal.first, 0);
        EXPECT_EQ(refusal.second, 0);
        EXPECT_EQ(refusal.text,
                  "The same disk volume can not be used as both the source and destination");
        EXPECT_EQ(refusal.title, "Parvel UnZIP Error:");
        // Before any item: no prompt for a local header (the directory's volumes may have been
        // asked for while the selection was counted), nothing written, the record as it was.
        for (const auto &p : drive.prompts) EXPECT_NE(p.first, 1) << "volume 1 was asked for";
        EXPECT_TRUE(std::filesystem::is_empty(sameDrive));
        EXPECT_EQ(cmd.returnCount, -7);
        EXPECT_EQ(cmd.zInfo, &sentinel);
    }

    // A single-volume archive may be extracted onto its own drive.
    const std::string single = scratch.file("drive/ONE.ZIP");
    zip_writer::writeZip(single, source);
    UNZIPCMDSTRUCT cmd = test_support::makeCommand(UZF_EXTRACT, single.c_str());
    drive.attach(cmd);
    cmd.lpszFilespec = "FIRST.TXT";
    cmd.lpszDestination = sameDrive.c_str();
    EXPECT_EQ(punzip(&cmd), 0);
    EXPECT_TRUE(test_support::fileExists(sameDrive + "/FIRST.TXT"));
}

}  // namespace
