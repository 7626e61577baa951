// The volume operations on their own: the label rule, the continuation onto the next volume,
// the prompt for a local header on another volume, and the same-drive guard, each driven
// through the library's state as the byte reader and the driver leave it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/catalogue/archive_file.h"
#include "record/api/entry.h"
#include "record/catalogue/catalogue.h"
#include "record/extract/pipeline.h"
#include "record/extract/volume_steps.h"
#include "record/report/settings.h"
#include "record/volumes/volumes.h"
#include "spanned_sets.h"

namespace {

using span_archive::Reply;

// Keeps just the three numbers of a prompt, so that a whole sequence of prompts can be compared
// with one EXPECT_EQ. The defaulted equality compares field by field; text, title and style are
// checked apart by the tests that need them.
struct Asked {
    int32_t kind, first, second;
    bool operator==(const Asked &) const = default;
};
// GoogleTest finds this operator through the argument's namespace and uses it when a comparison
// fails. Without it a failed row would show the raw bytes of the struct.
std::ostream &operator<<(std::ostream &out, const Asked &a) {
    return out << "{kind " << a.kind << ", " << a.first << ", " << a.second << "}";
}

// Keeps the order in which the prompts came, so a missing, repeated or swapped prompt makes the
// comparison fail, not just a wrong number.
std::vector<Asked> asked(const span_archive::SpannedDrive &drive) {
    std::vector<Asked> out;
    for (const auto &p : drive.prompts) out.push_back({p.kind, p.first, p.second});
    return out;
}

class VolumeOperations : public spanned_sets::SpannedSetTest {
protected:
    void SetUp() override {
        SpannedSetTest::SetUp();
        api::recordSession().settings.messageDisplay = &span_archive::SpannedDrive::callback;
        api::recordSession().settings.messageDisplayData = reinterpret_cast<uintptr_t>(&drive);
    }
    void TearDown() override {
        extract::closeArchiveHandle(api::recordSession());
        archive::closeArchive(api::recordSession());
        api::recordSession().settings.messageDisplay = nullptr;
        api::recordSession().settings.messageDisplayData = 0;
        auto &state = api::recordSession().archiveState;
        state.multiVolume = false;
        state.eocdLoaded = false;
        state.archiveName.clear();
        state.currentDisk = 0;
        state.endOfCentralDir = {};
        api::recordSession().pipeline.inputBuffer.clear();
        api::recordSession().pipeline.inputCount = 0;
        SpannedSetTest::TearDown();
    }
    // The state of a multi-volume archive with volume `inserted` (from 1) in the drive.
    void volumeState(uint16_t thisDisk, int32_t currentDisk, int inserted) {
        drive.insert(inserted);
        auto &state = api::recordSession().archiveState;
        state.archiveName = drive.path;
        state.multiVolume = true;
        state.endOfCentralDir.thisDisk = thisDisk;
        state.currentDisk = currentDisk;
    }
};

TEST_F(VolumeOperations, LabelRule) {
    struct Case {
        bool multiVolume, removable;
        const char *label;  // nullptr: the disk has none
        int32_t k;
        bool matches;
    };
    const Case cases[] = {
        {true, true, "PKBACK#.003", 3, true},
        {true, true, "PKBACK# 003", 3, true},  // the FAT form: a FAT label holds no dot
        {true, true, "PKBACK#.001", 1, true},
        {true, true, "PKBACK#.1000", 1000, true},
        {true, true, "PKBACK#.002", 3, false},
        {true, true, "PKBACK#.3", 3, false},
        {true, true, "PKBACK#.0003", 3, false},
        {true, true, "pkback#.003", 3, false},  // case counts
        {true, true, "PKBACK#.003 ", 3, false},
        {true, true, "PKBACK#_003", 3, false},
        {true, true, nullptr, 3, false},
        {true, false, "PKBACK#.003", 3, false},  // a fixed drive never matches
        {false, true, "PKBACK#.003", 3, false},  // nor does a single-volume archive
    };
    test_support::writeFile(drive.path, std::string("x"));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.label ? c.label : "(no label)") + " for " +
                     std::to_string(c.k));
        api::recordSession().archiveState.multiVolume = c.multiVolume;
        fake_drives::setRemovable(c.removable);
        fake_drives::setLabel(c.label ? c.label : "");
        EXPECT_EQ(extract::volumeLabelMatches(api::recordSession(), drive.path, c.k), c.matches);
    }
    api::recordSession().archiveState.multiVolume = true;
    fake_drives::setRemovable(true);
    fake_drives::setLabel("PKBACK#.001");
    EXPECT_FALSE(extract::volumeLabelMatches(api::recordSession(), "", 1));
    EXPECT_EQ(volumes::volumeLabel(7), "PKBACK#.007");
    EXPECT_EQ(volumes::volumeLabel(1000), "PKBACK#.1000");
    EXPECT_EQ(volumes::fatVolumeLabel(12), "PKBACK# 012");
}

TEST_F(VolumeOperations, ContinuationOntoTheNextVolume) {
    makeRunThroughSet();
    struct Case {
        const char *what;
        uint16_t thisDisk;
        bool removable, labelled, fatLabels;
        std::vector<Reply> replies;
        bool continues;
        std::vector<Asked> prompts;
    };
    const Reply ok{1, Reply::kRequested}, cancel{2, Reply::kKeep};
    const Case cases[] = {
        {"next of three", 2, true, true, false, {}, true, {{1, 2, 3}}},
        {"number of volumes unknown", 0xFFFF, true, true, false, {}, true, {{0, 2, 0}}},
        {"FAT labels", 2, true, true, true, {}, true, {{1, 2, 3}}},
        {"wrong disks first", 2, true, true, false, {{1, 3}, {1, 1}}, true,
         {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}},
        {"cancel", 2, true, true, false, {cancel}, false, {{1, 2, 3}}},
        {"fixed drive: the label test never passes", 2, false, true, false, {ok, ok, cancel},
         false, {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}},
        {"disk without a label", 2, true, false, false, {ok, cancel}, false,
         {{1, 2, 3}, {1, 2, 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        drive.prompts.clear();
        drive.removable = c.removable;
        drive.labelled = c.labelled;
        drive.fatLabels = c.fatLabels;
        drive.replies.assign(c.replies.begin(), c.replies.end());
        volumeState(c.thisDisk, 0, 1);
        api::recordSession().pipeline.inputBuffer.assign(extract::kInputBufferAllocation, 0xAA);
        api::recordSession().pipeline.inputCount = 0;
        ASSERT_EQ(extract::openArchiveHandle(api::recordSession(), drive.path), 0);

        EXPECT_EQ(extract::continueOnNextVolume(api::recordSession()), c.continues);
        EXPECT_EQ(asked(drive), c.prompts);
        for (const auto &p : drive.prompts) {
            EXPECT_EQ(p.style, 1u);
            EXPECT_EQ(p.title, "Parvel UnZIP Request:");
            EXPECT_EQ(p.currentDisk, 0);
        }
        if (c.continues) {
            EXPECT_EQ(api::recordSession().archiveState.currentDisk, 1);
            ASSERT_EQ(api::recordSession().pipeline.inputCount,
                      30000);  // volume 2 holds 40000 bytes
            EXPECT_EQ(api::recordSession().pipeline.inputPos, 0u);
            EXPECT_TRUE(std::equal(set.volumes[1].begin(), set.volumes[1].begin() + 30000,
                                   api::recordSession().pipeline.inputBuffer.begin()));
            EXPECT_GE(api::recordSession().pipeline.archiveHandle, 0);
        } else {
            EXPECT_EQ(api::recordSession().archiveState.currentDisk, 0);
            EXPECT_EQ(api::recordSession().pipeline.archiveHandle, -1)
                << "the handle is left closed";
        }
        extract::closeArchiveHandle(api::recordSession());
    }
    drive.removable = true;
    drive.labelled = true;
    drive.fatLabels = false;
}

TEST_F(VolumeOperations, ContinuationFollowsTheVolumesAndStopsAfterTheLast) {
    makeRunThroughSet();
    volumeState(2, 0, 1);
    api::recordSession().pipeline.inputBuffer.assign(extract::kInputBufferAllocation, 0);
    ASSERT_EQ(extract::openArchiveHandle(api::recordSession(), drive.path), 0);

    ASSERT_TRUE(extract::continueOnNextVolume(api::recordSession()));
    EXPECT_EQ(api::recordSession().archiveState.currentDisk, 1);
    ASSERT_TRUE(extract::continueOnNextVolume(api::recordSession()));
    EXPECT_EQ(api::recordSession().archiveState.currentDisk, 2);
    EXPECT_EQ(api::recordSession().pipeline.inputCount,
              int32_t(std::min<size_t>(30000, set.volumes[2].size())));
    EXPECT_TRUE(std::equal(set.volumes[2].begin(),
                           set.volumes[2].begin() + api::recordSession().pipeline.inputCount,
                           api::recordSession().pipeline.inputBuffer.begin()));
    // Volume 3 is the last: no prompt, the member gets no further byte.
    EXPECT_FALSE(extract::continueOnNextVolume(api::recordSession()));
    EXPECT_EQ((std::vector<Asked>{{1, 2, 3}, {1, 3, 3}}), asked(drive));
    EXPECT_EQ(drive.prompts[0].text,
              "Please insert Disk Volume 2 of 3. \nPress OK when ready or Cancel to abort.");
    EXPECT_EQ(drive.prompts[1].currentDisk, 1);
    EXPECT_EQ(api::recordSession().archiveState.currentDisk, 2);
}

TEST_F(VolumeOperations, ContinuationSkipsAnEmptyVolumeFile) {
    makeRunThroughSet();
    test_support::writeFile(drive.volumeFiles[1], std::string());  // labelled, but empty
    drive.replies = {{1, Reply::kRequested}, {2, Reply::kKeep}};
    volumeState(2, 0, 1);
    api::recordSession().pipeline.inputBuffer.assign(extract::kInputBufferAllocation, 0);
    EXPECT_FALSE(extract::continueOnNextVolume(api::recordSession()));
    EXPECT_EQ(drive.prompts.size(), 2u);
    EXPECT_EQ(api::recordSession().archiveState.currentDisk, 0);
}

TEST_F(VolumeOperations, LocalHeaderOnAnotherVolume) {
    makeThreeVolumeSet();
    const span_archive::Member &first = set.members[0];  // FIRST.TXT, on volume 1
    struct Case {
        const char *what;
        uint16_t thisDisk;
        const char *catalogueName;
        std::vector<Reply> replies;
        bool found;
        std::vector<Asked> prompts;
    };
    const Reply keep{1, Reply::kKeep}, cancel{2, Reply::kKeep};
    const Case cases[] = {
        {"right disk", 2, "FIRST.TXT", {}, true, {{1, 1, 3}}},
        {"number of volumes unknown", 0xFFFF, "FIRST.TXT", {}, true, {{0, 1, 0}}},
        {"name in other letter case", 2, "first.txt", {}, true, {{1, 1, 3}}},
        {"wrong disk first", 2, "FIRST.TXT", {{1, 2}}, true, {{1, 1, 3}, {1, 1, 3}}},
        {"disk not changed, then cancel", 2, "FIRST.TXT", {keep, cancel}, false,
         {{1, 1, 3}, {1, 1, 3}}},
        {"another member's header at that offset", 2, "OTHER.TXT", {{1, 1}, cancel}, false,
         {{1, 1, 3}, {1, 1, 3}}},
        {"cancel", 2, "FIRST.TXT", {cancel}, false, {{1, 1, 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        drive.prompts.clear();
        drive.replies.assign(c.replies.begin(), c.replies.end());
        volumeState(c.thisDisk, 2, 3);
        api::recordSession().catalogue.currentHeader = {};
        api::recordSession().catalogue.currentHeader.localHeaderOffset = first.localHeader.offset;
        api::recordSession().catalogue.currentHeader.nameLength = 9;
        api::recordSession().catalogue.itemName = c.catalogueName;
        ASSERT_NE(archive::openArchive(api::recordSession()), nullptr);

        EXPECT_EQ(extract::promptForLocalHeaderDisk(api::recordSession(), 0), c.found);
        EXPECT_EQ(asked(drive), c.prompts);
        if (c.found) {
            EXPECT_EQ(api::recordSession().archiveState.currentDisk, 0);
            const auto &h = api::recordSession().pipeline.localHeader;
            EXPECT_EQ(h.signature, 0x04034B50u);
            EXPECT_EQ(h.nameLength, 9);
            EXPECT_EQ(h.compressedSize, 2000u);
            EXPECT_EQ(api::recordSession().catalogue.itemName, "FIRST.TXT");
            EXPECT_NE(api::recordSession().archiveState.archiveStream, nullptr);
            EXPECT_EQ(archive::tellArchive(api::recordSession()),
                      int64_t(first.localHeader.offset) + 30 + 9);
        } else {
            EXPECT_EQ(api::recordSession().archiveState.currentDisk, 2);
            EXPECT_EQ(api::recordSession().catalogue.itemName, c.catalogueName);
        }
        archive::closeArchive(api::recordSession());
    }
}

TEST_F(VolumeOperations, SameDriveGuard) {
    makeThreeVolumeSet();
    const std::string archivePath = drive.path;
    const std::string sameDrive = scratch.file("drive/out");
    const std::string driveRoot = scratch.file("drive");
    struct Case {
        const char *what;
        bool multiVolume;
        const char *destination;
        bool refused;
    };
    const Case cases[] = {
        {"same drive", true, sameDrive.c_str(), true},
        {"the drive's root", true, driveRoot.c_str(), true},
        {"another drive", true, destination.c_str(), false},
        {"single volume on the same drive", false, sameDrive.c_str(), false},
        {"no destination (testing)", true, nullptr, false},
        {"empty destination (testing)", true, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        drive.messages.clear();
        api::recordSession().archiveState.multiVolume = c.multiVolume;
        EXPECT_EQ(
            extract::sameDriveRefused(api::recordSession(), c.destination, archivePath.c_str()),
            c.refused);
        if (c.refused) {
            ASSERT_EQ(drive.messages.size(), 1u);
            const auto &m = drive.messages[0];
            EXPECT_EQ(m.kind, 6);
            EXPECT_EQ(m.style, 0u);
            EXPECT_EQ(m.first, 0);
            EXPECT_EQ(m.second, 0);
            EXPECT_EQ(m.text,
                      "The same disk volume can not be used as both the source and destination");
            EXPECT_EQ(m.title, "Parvel UnZIP Error:");
        } else {
            EXPECT_TRUE(drive.messages.empty());
        }
    }
}

}  // namespace
