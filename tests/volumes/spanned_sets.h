// The spanned sets the volume tests share, and a fixture that puts one into a fake removable
// drive: the archive's path is the disk in the drive, the volumes lie in directories of their
// own, and drive, volumes and destination are three different drives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "record/catalogue/archive_file.h"
#include "support/fake_drives.h"
#include "support/span_archive.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace spanned_sets {

inline std::string wordsText(size_t size, uint32_t seed) {
    static const char *const words[] = {"disk ", "volume ", "label ", "span ", "data\n",
                                        "member ", "drive ", "PKBACK ", "inflate ", "crc "};
    std::string out;
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1103515245u + 12345u;
        out += words[(x >> 16) % 10];
    }
    out.resize(size);
    return out;
}

inline std::string binaryText(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed + 99;
    for (char &c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x & 0xFF);
    }
    return out;
}

// Volume sizes that start a new volume `into` bytes into the data of entry `entry`.
inline size_t cutInData(const zip_writer::Layout &l, const zip_writer::Archive &a, size_t entry,
                        size_t into) {
    return l.localOffsets[entry] + 30 + a.entries[entry].name.size() + into;
}

class SpannedSetTest : public ::testing::Test {
protected:
    test_support::ScratchDir scratch;
    zip_writer::Archive source;
    span_archive::SpannedSet set;
    span_archive::SpannedDrive drive;
    std::string destination;

    void SetUp() override {
        fake_drives::reset();
        destination = scratch.file("out");
        std::filesystem::create_directories(destination);
        std::filesystem::create_directories(scratch.file("drive"));
        fake_drives::setDevice(scratch.file("drive"), 101);
        fake_drives::setDevice(scratch.file("disks"), 102);
        fake_drives::setDevice(destination, 103);
        drive.path = scratch.file("drive/SET.ZIP");
    }
    void TearDown() override { fake_drives::reset(); }

    // Lays `source` out over volumes of the given sizes and puts the last one in the drive.
    void makeSet(const span_archive::Options &options) {
        set = span_archive::span(zip_writer::build(source), options);
        ASSERT_TRUE(set.error.empty()) << set.error;
        drive.volumeFiles = span_archive::writeVolumes(set, scratch.file("disks"), "SET.ZIP");
        drive.insert(int(set.volumes.size()));
    }

    // Three volumes; the central directory starts on volume 2 and ends on volume 3. BIG.TXT
    // starts on volume 1 and ends on volume 2, past a 30000-byte block of volume 1.
    void makeThreeVolumeSet(bool unknownCount = false) {
        source.entries = {
            zip_writer::storedEntry("FIRST.TXT", wordsText(2000, 1)),
            zip_writer::deflatedEntry(
                "BIG.TXT", wordsText(100000, 2) + binaryText(40000, 7) + wordsText(20000, 8)),
            zip_writer::storedEntry("MIDDLE.BIN", binaryText(40000, 3)),
            zip_writer::directoryEntry("sub/"),
            zip_writer::deflatedEntry("sub/LAST.TXT", wordsText(5000, 4)),
        };
        source.comment = zip_writer::bytesOf("a set of three volumes");
        const zip_writer::Layout l = zip_writer::layout(source);
        const size_t bigData = l.localOffsets[2] - cutInData(l, source, 1, 0);
        const size_t room1 = cutInData(l, source, 1, bigData * 3 / 4);
        // Volume 2 ends inside the directory, after the headers of FIRST.TXT and BIG.TXT.
        const size_t room2 = l.centralOffset - room1 + (46 + 9) + (46 + 7) + 20;
        span_archive::Options options;
        options.volumeSizes = {room1, room2, 1 << 20};
        options.unknownVolumeCount = unknownCount;
        makeSet(options);
        ASSERT_EQ(set.volumes.size(), 3u);
        ASSERT_EQ(set.centralDirectory.disk, 1);
        ASSERT_EQ(set.members[1].localHeader.disk, 0);
        ASSERT_EQ(set.members[1].lastDisk, 1);
        ASSERT_GT(set.volumes[0].size(), 30000u);
        for (size_t i = 2; i < 5; ++i) ASSERT_EQ(set.members[i].localHeader.disk, 1);
        // Volume 3 begins with central headers, and a volume that does so is read as one that
        // starts a directory of its own; so the user starts with the first disk in the drive,
        // and the library asks for the last one.
        drive.insert(1);
    }

    // Three volumes; HUGE.BIN starts on volume 1, fills volume 2 and ends on volume 3, where
    // TAIL.TXT, the whole directory and the end record lie.
    void makeRunThroughSet() {
        source.entries = {
            zip_writer::storedEntry("HUGE.BIN", binaryText(100000, 5)),
            zip_writer::storedEntry("TAIL.TXT", wordsText(3000, 6)),
        };
        span_archive::Options options;
        options.volumeSizes = {40000, 40000, 1 << 20};
        makeSet(options);
        ASSERT_EQ(set.volumes.size(), 3u);
        ASSERT_EQ(set.members[0].localHeader.disk, 0);
        ASSERT_EQ(set.members[0].lastDisk, 2);
        ASSERT_EQ(set.members[1].localHeader.disk, 2);
        ASSERT_EQ(set.centralDirectory.disk, 2);
    }

    std::string contentOf(const std::string &name) const {
        for (const auto &e : source.entries)
            if (std::string(e.name.begin(), e.name.end()) == name)
                return std::string(e.content.begin(), e.content.end());
        ADD_FAILURE() << "no entry " << name;
        return {};
    }
    std::string extracted(const std::string &name) const {
        const auto bytes = test_support::readFile(destination + "/" + name);
        return std::string(bytes.begin(), bytes.end());
    }
};

}  // namespace spanned_sets
