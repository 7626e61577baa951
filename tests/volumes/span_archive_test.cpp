// The spanned-set helper itself: an archive made by Python's zipfile, laid out over volumes,
// must read back member by member by following the rewritten disk numbers and offsets.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "support/span_archive.h"
#include "support/test_support.h"

namespace {

using span_archive::Bytes;
using span_archive::Options;
using span_archive::Place;
using span_archive::SpannedSet;

uint16_t le16(const Bytes &b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }
// Bytes are widened before the shift, because a uint8_t promotes to int, which a high byte shifted
// by 24 could overflow. The caller must know that four bytes are there from `at` on.
uint32_t le32(const Bytes &b, size_t at) {
    return uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
           (uint32_t(b[at + 3]) << 24);
}

// `count` bytes from `from`, running on into the following volumes as a reader must.
Bytes readAcross(const SpannedSet &set, Place from, size_t count) {
    Bytes out;
    size_t disk = from.disk, pos = from.offset;
    // Stops early when the volumes run out, so the caller has to compare the size of the result
    // with `count`.
    while (out.size() < count && disk < set.volumes.size()) {
        const Bytes &v = set.volumes[disk];
        // A position at a volume's end is valid, as when a header fills its volume exactly;
        // reading then goes on at byte 0 of the next one, and empty volumes are stepped over.
        if (pos >= v.size()) {
            ++disk;
            pos = 0;
            continue;
        }
        out.push_back(v[pos++]);
    }
    return out;
}

Bytes rawInflate(const Bytes &in, size_t expected) {
    // The spare byte lets output that is one byte too long show up as a wrong size, and gives
    // inflate a non-empty buffer when `expected` is 0. Still longer output leaves no room to
    // finish, so the Z_STREAM_END check fails.
    Bytes out(expected + 1);
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// A Python-made archive: a deflated text of 120 kB, stored binary data, a tiny member written
// with a data descriptor, a directory, and an archive comment.
Bytes pythonArchive(const test_support::ScratchDir &dir) {
    const std::string path = dir.file("source.zip");
    // Random letters from a set of ten still need about 50 kB once deflated, and the stored blob
    // takes 50000 bytes, so these members are long enough to run over volume edges. The fixed seed
    // makes a failure repeatable.
    test_support::runPython(
        "import zipfile, random\n"
        "random.seed(7)\n"
        "text = ''.join(random.choice('abcdefgh \\n') for _ in range(120000)).encode()\n"
        "blob = bytes(random.getrandbits(8) for _ in range(50000))\n"
        "with zipfile.ZipFile('" + path + "', 'w') as z:\n"
        "    z.writestr(zipfile.ZipInfo('docs/'), b'')\n"
        "    z.writestr('docs/TEXT.TXT', text, compress_type=zipfile.ZIP_DEFLATED)\n"
        "    z.writestr('BLOB.BIN', blob, compress_type=zipfile.ZIP_STORED)\n"
        "    with z.open('SMALL.TXT', 'w') as f:\n"
        "        f.write(b'streamed with a descriptor')\n"
        "    z.comment = b'spanned by the tests'\n");
    return test_support::readFile(path);
}

// Every structural promise of a spanned set, checked against the single-volume original.
void expectSoundSet(const SpannedSet &set, const Bytes &original, const Options &options,
                    bool unknownCount) {
    // A failed ASSERT leaves just this function; the caller's loop still goes on to its next case.
    ASSERT_TRUE(set.error.empty()) << set.error;
    ASSERT_GE(set.volumes.size(), 2u);
    for (size_t k = 0; k + 1 < set.volumes.size(); ++k) {
        // Past the end of the list the last size is used again: with 30000, 90000 and 5000, the
        // fourth volume may hold 5000 bytes. The loop leaves out the set's last volume.
        const size_t room = k < options.volumeSizes.size() ? options.volumeSizes[k]
                                                           : options.volumeSizes.back();
        EXPECT_LE(set.volumes[k].size(), room) << "volume " << k + 1;
    }

    // The end record lies whole at the end of the last volume.
    const Bytes &last = set.volumes.back();
    // Counted back from the end, 22 fixed bytes plus the comment; the 20-byte comment of the
    // Python archive puts the record 42 bytes before the end.
    const size_t endAt = last.size() - 22 - set.comment.size();
    ASSERT_EQ(le32(last, endAt), 0x06054B50u);
    EXPECT_EQ(le16(last, endAt + 4), unknownCount ? 0xFFFF : set.volumes.size() - 1);
    EXPECT_EQ(le16(last, endAt + 6), set.centralDirectory.disk);
    EXPECT_EQ(le16(last, endAt + 8), set.entriesOnEndDisk);
    EXPECT_EQ(le32(last, endAt + 16), set.centralDirectory.offset);
    const uint16_t total = le16(last, endAt + 10);
    const size_t originalEnd = original.size() - 22 - set.comment.size();
    // Spanning moves central headers but neither adds nor lengthens them, so the total and the
    // directory size must equal the original's.
    EXPECT_EQ(total, le16(original, originalEnd + 10));
    EXPECT_EQ(le32(last, endAt + 12), le32(original, originalEnd + 12)) << "cdSize";

    // Walk the directory volume by volume, as the catalogue does.
    size_t disk = set.centralDirectory.disk, pos = set.centralDirectory.offset;
    uint16_t onLast = 0;
    bool someMemberCrosses = false;
    for (uint16_t i = 0; i < total; ++i) {
        if (le32(set.volumes[disk], pos) != 0x02014B50u) {
            ++disk;  // the rest of the directory starts the next volume
            pos = 0;
        }
        ASSERT_LT(disk, set.volumes.size());
        const Bytes &v = set.volumes[disk];
        ASSERT_EQ(le32(v, pos), 0x02014B50u) << "central header " << i;
        const size_t n = le16(v, pos + 28);
        const std::string name(v.begin() + long(pos + 46), v.begin() + long(pos + 46 + n));
        const uint16_t startDisk = le16(v, pos + 34);
        const uint32_t localOffset = le32(v, pos + 42);
        const uint32_t crc = le32(v, pos + 16);
        const uint32_t packed = le32(v, pos + 20);
        const uint32_t size = le32(v, pos + 24);
        const uint16_t method = le16(v, pos + 10);
        onLast = disk == set.volumes.size() - 1 ? onLast + 1 : 0;

        // The local header lies whole on the volume it names, with the same name.
        ASSERT_LT(startDisk, set.volumes.size());
        const Bytes &home = set.volumes[startDisk];
        // This must hold before the two lengths at 26 and 28 are read; the later check then covers
        // the name and extra field. Both are ASSERTs because the reads that follow rely on them.
        ASSERT_LE(localOffset + 30u, home.size());
        ASSERT_EQ(le32(home, localOffset), 0x04034B50u) << name;
        // The local header's own lengths count here, since its extra field may differ in size from
        // the central one and the data starts right after it.
        const size_t ln = le16(home, localOffset + 26), lx = le16(home, localOffset + 28);
        ASSERT_LE(localOffset + 30 + ln + lx, home.size()) << name << ": header cut";
        EXPECT_EQ(std::string(home.begin() + long(localOffset + 30),
                              home.begin() + long(localOffset + 30 + ln)),
                  name);

        // The data, read across volumes, decodes to its CRC.
        Place data{startDisk, uint32_t(localOffset + 30 + ln + lx)};
        Bytes stored = readAcross(set, data, packed);
        ASSERT_EQ(stored.size(), packed) << name;
        Bytes plain = method == 8 ? rawInflate(stored, size) : stored;
        EXPECT_EQ(plain.size(), size) << name;
        EXPECT_EQ(uint32_t(::crc32(0, plain.data(), uInt(plain.size()))), crc) << name;

        ASSERT_LT(i, set.members.size());
        EXPECT_EQ(set.members[i].name, name);
        EXPECT_EQ(set.members[i].localHeader.disk, startDisk);
        EXPECT_EQ(set.members[i].localHeader.offset, localOffset);
        if (set.members[i].lastDisk != startDisk) someMemberCrosses = true;
        // The step is 46 fixed bytes, then name, extra field and comment: a 9-byte name with
        // neither of the others moves on by 55.
        pos += 46 + n + le16(v, pos + 30) + le16(v, pos + 32);
    }
    EXPECT_EQ(disk, set.volumes.size() - 1) << "the directory ends on the last volume";
    EXPECT_EQ(onLast, set.entriesOnEndDisk);
    // Without a crossing member, the data checks could pass and never exercise the step from one
    // volume to the next.
    EXPECT_TRUE(someMemberCrosses) << "no member runs from one volume into the next";
}

TEST(SpanArchive, PythonArchiveReadsBackAcrossVolumes) {
    test_support::ScratchDir dir;
    const Bytes original = pythonArchive(dir);
    ASSERT_FALSE(original.empty());
    struct Case {
        const char *what;
        Options options;
    };
    // The 700-byte volumes spread the 50000-byte blob over more than 70 of them, so one member
    // crosses many edges.
    const Case cases[] = {
        {"even volumes", {{45000}, false, false}},
        {"chosen sizes", {{30000, 90000, 5000}, false, false}},
        {"directory on a volume of its own", {{70000}, true, false}},
        {"number of volumes unknown", {{45000}, false, true}},
        {"tiny volumes", {{700}, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const SpannedSet set = span_archive::span(original, c.options);
        expectSoundSet(set, original, c.options, c.options.unknownVolumeCount);
        if (c.options.centralOnNewVolume) {
            EXPECT_EQ(set.centralDirectory.offset, 0u);
        }
    }
}

TEST(SpanArchive, RefusesWhatItCannotLayOut) {
    Bytes notAnArchive(100, 0x41);
    EXPECT_FALSE(span_archive::span(notAnArchive, {}).error.empty());

    test_support::ScratchDir dir;
    const SpannedSet set = span_archive::span(pythonArchive(dir), {{45000}, false, false});
    ASSERT_TRUE(set.error.empty());
    // The last volume, unlike the 100 equal bytes above, does hold a whole end record, so the
    // refusal has to rest on something other than a missing signature.
    EXPECT_FALSE(span_archive::span(set.volumes.back(), {}).error.empty())
        << "a volume of a set is not a single-volume archive";
}

TEST(SpanArchive, VolumesGetTheSameNameInDirectoriesOfTheirOwn) {
    test_support::ScratchDir dir;
    const SpannedSet set = span_archive::span(pythonArchive(dir), {{45000}, false, false});
    ASSERT_TRUE(set.error.empty());
    const auto paths = span_archive::writeVolumes(set, dir.path(), "SET.ZIP");
    ASSERT_EQ(paths.size(), set.volumes.size());
    for (size_t k = 0; k < paths.size(); ++k) {
        // Directories count from 1 while `volumes` counts from 0, so volumes[0] is read back from
        // vol1/SET.ZIP.
        EXPECT_EQ(paths[k], dir.path() + "/vol" + std::to_string(k + 1) + "/SET.ZIP");
        EXPECT_EQ(test_support::readFile(paths[k]), set.volumes[k]);
    }
}

}  // namespace
