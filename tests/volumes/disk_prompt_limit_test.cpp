// Disk prompts end. An archive that claims to be part of a set, but whose other disks can
// never be inserted (it lies on a fixed drive) or whose disk in the drive can never do, is
// asked for a bounded number of times when the caller answers every prompt with OK; then the
// step gives up with the result of a refused prompt. Without the bound, a fixed-disk archive
// that says it is disk 2 of 2 with a bogus directory offset brought the prompt back for good.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "punzip.h"
#include "record/volumes/volumes.h"
#include "support/fake_drives.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using namespace zip_writer;

// Answers OK to every disk prompt (and to every other message), counting the prompts; after
// a thousand it answers Cancel, so that a prompt that would come back for ever fails the test
// instead of hanging it.
struct AlwaysOk {
    std::vector<test_support::MessageCall> prompts;
    int readErrors = 0;
    static int32_t PUNZIP_API callback(int32_t kind, uint32_t style, int32_t first,
                                       int32_t second, const char *text, const char *title,
                                       uintptr_t data) {
        auto *self = reinterpret_cast<AlwaysOk *>(data);
        if (kind == 3) ++self->readErrors;
        if (kind != 0 && kind != 1) return UZ_ID_OK;
        self->prompts.push_back({kind, style, first, second, text, title});
        return self->prompts.size() > 1000 ? UZ_ID_CANCEL : UZ_ID_OK;
    }
};

struct LimitCase {
    const char *name;
    // The archive's bytes.
    Bytes (*archive)();
    bool removable;
    int32_t function;
    const char *filespec;  // for functions 3 and 8; null: index 0
    int32_t result;
    int32_t otherResult;  // the same outcome, as another stage may tell it (or result again)
    // The prompt that comes back: its kind and numbers.
    int32_t kind, first, second;
    size_t promptsBefore;  // prompts of another kind first (answered, and then right)
};

std::string caseName(const testing::TestParamInfo<LimitCase> &info) { return info.param.name; }
void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

Archive threeItems() {
    Archive a;
    for (const char *n : {"one.txt", "two.txt", "three.txt"})
        a.entries.push_back(storedEntry(n, std::string(n) + " content"));
    return a;
}

// Disk 2 of 2, its directory said to start on disk 1 at an offset past the file's end.
Bytes bogusDirectoryOnDisk1() {
    Archive a = threeItems();
    a.end.thisDisk = 1;
    a.end.cdDisk = 0;
    a.end.cdOffset = 0x00F00000;
    return build(a);
}

// Disk 2 of 2 with its whole directory; the first item's local header is said to be on
// disk 1, at the offset of another item's header (so the file at the path never holds it).
Bytes localHeaderOnDisk1() {
    Archive a = threeItems();
    a.end.thisDisk = 1;
    a.end.cdDisk = 1;
    a.entries[0].diskNumber = 0;
    a.entries[0].localHeaderOffset = layout(threeItems()).localOffsets[1];
    return build(a);
}

// Disk 2 of 2 with its whole directory; the first item lies on disk 1 (at its own offset, so
// the file at the path holds its header) and its data runs on past the file's end: the next
// volume, which a fixed drive never offers, is asked for. The other items lie on disk 2,
// where the data of the first one does not meet them.
Bytes dataRunningOnFromDisk1() {
    Archive a = threeItems();
    a.end.thisDisk = 1;
    a.end.cdDisk = 1;
    a.entries[0].diskNumber = 0;
    a.entries[1].diskNumber = 1;
    a.entries[2].diskNumber = 1;
    a.entries[0].compressedSize = 100000;
    a.entries[0].localCompressedSize = 100000;
    a.entries[0].uncompressedSize = 100000;
    a.entries[0].localUncompressedSize = 100000;
    return build(a);
}

// No end record at all on a removable drive: the last disk of a set is asked for.
Bytes noEndRecord() { return Bytes(5000, 'z'); }

const LimitCase kCases[] = {
    {"BogusDirectoryOffsetWalk", bogusDirectoryOnDisk1, false, UZF_NEXT_ITEM, nullptr,
     UZ_BAD_STRUCTURE, UZ_BAD_STRUCTURE, 1, 1, 2, 0},
    {"BogusDirectoryOffsetItemByIndex", bogusDirectoryOnDisk1, false, UZF_ITEM_INFO, nullptr,
     UZ_BAD_STRUCTURE, UZ_BAD_STRUCTURE, 1, 1, 2, 0},
    {"BogusDirectoryOffsetCountMatches", bogusDirectoryOnDisk1, false, UZF_COUNT_MATCHES, "*.*",
     UZ_BAD_STRUCTURE, UZ_BAD_STRUCTURE, 1, 1, 2, 0},
    {"BogusDirectoryOffsetExtractSelection", bogusDirectoryOnDisk1, false, UZF_EXTRACT, "*.*",
     UZ_BAD_STRUCTURE, UZ_BAD_STRUCTURE, 1, 1, 2, 0},
    {"BogusDirectoryOffsetExtractByIndex", bogusDirectoryOnDisk1, false, UZF_EXTRACT, nullptr,
     UZ_BAD_STRUCTURE, UZ_BAD_STRUCTURE, 1, 1, 2, 0},
    {"LocalHeaderOnADiskThatNeverComes", localHeaderOnDisk1, false, UZF_EXTRACT, nullptr,
     UZ_BAD_STRUCTURE, UZ_BAD_STRUCTURE, 1, 1, 2, 0},
    // The local header's prompt is answered by the disk at hand; then the data's. The member
    // is cut short: its CRC fails, or its output stays short of the recorded size.
    {"NextVolumeOnAFixedDrive", dataRunningOnFromDisk1, false, UZF_EXTRACT, nullptr,
     UZ_BAD_CRC, UZ_UNEXPECTED_END, 1, 2, 2, 1},
    {"LastDiskThatNeverComes", noEndRecord, true, UZF_COUNT_ITEMS, nullptr, UZ_BAD_STRUCTURE,
     UZ_BAD_STRUCTURE, 0, 0, -1, 0},
};

class DiskPromptLimit : public testing::TestWithParam<LimitCase> {
protected:
    void SetUp() override { fake_drives::reset(); }
    void TearDown() override { fake_drives::reset(); }
    test_support::ScratchDir dir;
};

TEST_P(DiskPromptLimit, ThePromptComesBackABoundedNumberOfTimes) {
    const LimitCase &c = GetParam();
    const std::string path = dir.file("drive/SET.ZIP");
    const std::string out = dir.file("out");
    std::filesystem::create_directory(dir.file("drive"));
    std::filesystem::create_directory(out);
    // The archive and the destination on drives of their own.
    fake_drives::setDevice(dir.file("drive"), 201);
    fake_drives::setDevice(out, 202);
    fake_drives::setRemovable(c.removable);
    writeBytes(path, c.archive());

    AlwaysOk answers;
    ZINFOSTRUCT info{};
    UNZIPCMDSTRUCT cmd = test_support::makeCommand(c.function, path.c_str());
    cmd.zInfo = &info;
    cmd.lpszFilespec = c.filespec;
    cmd.index = 0;
    cmd.lpszDestination = out.c_str();
    cmd.quietFlag = 1;
    cmd.lpMessageDisplay = &AlwaysOk::callback;
    cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(&answers);
    const int32_t result = punzip(&cmd);
    EXPECT_TRUE(result == c.result || result == c.otherResult) << "result " << result;

    ASSERT_EQ(answers.prompts.size(), c.promptsBefore + size_t(volumes::kDiskTries));
    for (size_t i = c.promptsBefore; i < answers.prompts.size(); ++i) {
        EXPECT_EQ(answers.prompts[i].kind, c.kind) << "prompt " << i;
        EXPECT_EQ(answers.prompts[i].first, c.first) << "prompt " << i;
        EXPECT_EQ(answers.prompts[i].second, c.second) << "prompt " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Archives, DiskPromptLimit, testing::ValuesIn(kCases), caseName);

}  // namespace
