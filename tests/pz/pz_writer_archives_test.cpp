// Archives as other writers make them, through the modern interface: extended timestamps
// written unsigned (bsdtar, Go, 7-Zip) for times past 2038 and before 1970, listed and set on
// the files exactly; a ZIP64 field given twice; locator bytes at the end of a comment; and the
// last part of a split set in memory, whose display name never opens the parts beside it; LZMA
// members that end with a marker their flag does not announce.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pz.h"
#include "pz.hpp"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using test_support::ScratchDir;
using zip_writer::Archive;
using zip_writer::Bytes;
using zip_writer::Entry;

constexpr int64_t k2040 = 2214129600;   // 2040-02-29 12:00:00 UTC
constexpr int64_t k1965 = -152640000;   // 1965-03-01 08:00:00 UTC
constexpr int64_t k1950 = -631152000;   // 1950-01-01 00:00:00 UTC

// The members as bsdtar writes them (an extended timestamp of 32 unsigned bits, so a time
// before 1970 wraps past 2038, and the DOS time at its 1980 floor for it) and as 7-Zip does
// (an NTFS field), made by Python's zipfile with those extra fields.
void writeTimedArchive(const std::string &path) {
    test_support::runPython(
        "import struct, zipfile\n"
        "def ut(t): return struct.pack('<HHBI', 0x5455, 5, 1, t % 2**32)\n"
        "def ntfs(t):\n"
        "    ft = (t + 11644473600) * 10**7\n"
        "    return struct.pack('<HHIHHQQQ', 0x000A, 32, 0, 1, 24, ft, ft, ft)\n"
        "with zipfile.ZipFile('" + path + "', 'w') as z:\n"
        "    def add(name, when, extra):\n"
        "        i = zipfile.ZipInfo(name, when)\n"
        "        i.extra = extra\n"
        "        z.writestr(i, name.encode())\n"
        "    add('new/', (2040, 2, 29, 12, 0, 0), ut(" + std::to_string(k2040) + "))\n"
        "    add('new/leap2040.txt', (2040, 2, 29, 12, 0, 0), ut(" + std::to_string(k2040) + "))\n"
        "    add('old/', (1980, 1, 1, 0, 0, 0), ut(" + std::to_string(k1965) + "))\n"
        "    add('old/march1965.txt', (1980, 1, 1, 0, 0, 0), ut(" + std::to_string(k1965) + "))\n"
        "    add('old/ntfs1950.txt', (1980, 1, 1, 0, 0, 0), ntfs(" + std::to_string(k1950) + "))\n");
}

struct Timed {
    const char *name;
    int64_t seconds;
};
const Timed kTimed[] = {
    {"new/", k2040},
    {"new/leap2040.txt", k2040},
    {"old/", k1965},
    {"old/march1965.txt", k1965},
    {"old/ntfs1950.txt", k1950},
};

std::string withoutSlash(std::string name) {
    if (!name.empty() && name.back() == '/') name.pop_back();
    return name;
}

TEST(WriterArchives, TimesPast2038AndBefore1970AreListedAndSetExactly) {
    ScratchDir dir;
    writeTimedArchive(dir.file("timed.zip"));
    pz::Archive zip(dir.file("timed.zip"));
    for (const Timed &t : kTimed) {
        SCOPED_TRACE(t.name);
        const pz_entry e = zip.at(zip.find(t.name));
        EXPECT_EQ(e.mtime, t.seconds);
        EXPECT_NE(e.kind_flags & PZ_ENTRY_UTC_TIME, 0u);
    }
    // On one thread and on four (members then written ahead on workers).
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        const std::string out = dir.file("out" + std::to_string(threads));
        pz_extract_options o{};
        o.struct_size = sizeof o;
        o.destination = out.c_str();
        o.threads = threads;
        pz_extract_summary summary{sizeof(pz_extract_summary)};
        ASSERT_EQ(pz_extract(zip.get(), &o, &summary), PZ_OK) << pz_last_error(zip.get());
        for (const Timed &t : kTimed) {
            SCOPED_TRACE(t.name);
            EXPECT_EQ(test_support::modificationTime(out + "/" + withoutSlash(t.name)),
                      t.seconds * 1000000000LL);
        }
    }
    // One member to a path of the caller's.
    const std::string single = dir.file("single.txt");
    ASSERT_EQ(pz_extract_entry_to(zip.get(), uint64_t(zip.find("old/march1965.txt")),
                                  single.c_str(), nullptr),
              PZ_OK)
        << pz_last_error(zip.get());
    EXPECT_EQ(test_support::modificationTime(single), k1965 * 1000000000LL);
}

// The last member's comment ends with what looks like a ZIP64 locator, 20 bytes before the
// end record, naming a set of five disks.
Bytes archiveWithLocatorBytesInAComment() {
    Archive a;
    a.entries.push_back(zip_writer::deflatedEntry("first.txt", std::string(2000, 'f')));
    Entry last = zip_writer::storedEntry("last.txt", "the last member");
    last.comment = zip_writer::bytesOf("ends in PK\x06\x07");
    zip_writer::put32(last.comment, 0);
    zip_writer::put64(last.comment, 0);
    zip_writer::put32(last.comment, 5);
    a.entries.push_back(last);
    return zip_writer::build(a);
}

// A stored member whose ZIP64 field carries only its compressed size, the other values
// fitting their 32-bit fields, as the format allows.
Bytes archiveWithOnlyTheCompressedSizeInZip64() {
    Entry e = zip_writer::storedEntry("packed.txt", "only the packed size");
    e.compressedSize = 0xFFFFFFFF;
    zip_writer::put16(e.extra, 0x0001);
    zip_writer::put16(e.extra, 8);
    zip_writer::put64(e.extra, 20);
    Archive a;
    a.entries.push_back(zip_writer::storedEntry("before.txt", "a member before it"));
    a.entries.push_back(e);
    return zip_writer::build(a);
}

TEST(WriterArchives, ExtraFieldsAndLocatorBytesReadAsTheOthersReadThem) {
    ScratchDir dir;
    struct Case {
        const char *what;
        Bytes bytes;
        const char *member;
        std::string content;
    };
    const Case cases[] = {
        {"locator bytes in a comment", archiveWithLocatorBytesInAComment(), "last.txt",
         "the last member"},
        {"a ZIP64 field given twice", zip_writer::archiveWithZip64FieldTwice(), "twice.txt",
         "seventeen bytes!!"},
        {"a ZIP64 field with only the compressed size", archiveWithOnlyTheCompressedSizeInZip64(),
         "packed.txt", "only the packed size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zip_writer::writeBytes(dir.file("case.zip"), c.bytes);
        pz::Archive zip(dir.file("case.zip"));
        const pz_entry e = zip.at(zip.find(c.member));
        EXPECT_EQ(e.size, c.content.size());
        EXPECT_EQ(e.packed_size, c.content.size());
        EXPECT_EQ(zip.open(e).readAll(), c.content);
        pz_extract_options o{};
        o.struct_size = sizeof o;
        const std::string out = dir.file("out");
        o.destination = out.c_str();
        ASSERT_EQ(pz_extract(zip.get(), &o, nullptr), PZ_OK) << pz_last_error(zip.get());
        EXPECT_EQ(test_support::slurp(out + "/" + c.member), c.content);
        test_support::removeTree(out);
    }
}

// Python's zipfile ends every LZMA member with an end marker and says so in flag bit 1; with
// the bit cleared (as one writer leaves it, on empty members too) the members read all the
// same, the marker taken at the recorded size.
TEST(WriterArchives, LzmaMembersEndingWithAnUnannouncedMarkerRead) {
    if (!pz_has_method(14)) GTEST_SKIP() << "this build has no LZMA";
    ScratchDir dir;
    const std::string path = dir.file("lzma.zip");
    test_support::runPython(
        "import random, struct, zipfile\n"
        "random.seed(7)\n"
        "text = bytes(random.choice(b'abcdefgh \\n') for _ in range(70000))\n"
        "with zipfile.ZipFile('" + path + "', 'w', zipfile.ZIP_LZMA) as z:\n"
        "    z.writestr('empty.txt', b'')\n"
        "    z.writestr('text.txt', text)\n"
        "data = bytearray(open('" + path + "', 'rb').read())\n"
        "for info in zipfile.ZipFile('" + path + "').infolist():\n"
        "    data[info.header_offset + 6] &= ~2\n"
        "end = data.rfind(b'PK\\x05\\x06')\n"
        "at = struct.unpack_from('<I', data, end + 16)[0]\n"
        "while data[at:at + 4] == b'PK\\x01\\x02':\n"
        "    data[at + 8] &= ~2\n"
        "    at += 46 + sum(struct.unpack_from('<HHH', data, at + 28))\n"
        "open('" + path + "', 'wb').write(data)\n");
    pz::Archive zip(path);
    for (const char *name : {"empty.txt", "text.txt"}) {
        SCOPED_TRACE(name);
        const pz_entry e = zip.at(zip.find(name));
        EXPECT_EQ(e.method, 14);
        EXPECT_EQ(zip.open(e).readAll().size(), e.size);
    }
    const std::string out = dir.file("out");
    pz_extract_options o{};
    o.struct_size = sizeof o;
    o.destination = out.c_str();
    pz_extract_summary summary{sizeof(pz_extract_summary)};
    ASSERT_EQ(pz_extract(zip.get(), &o, &summary), PZ_OK) << pz_last_error(zip.get());
    EXPECT_EQ(summary.extracted, 2u);
    EXPECT_EQ(test_support::slurp(out + "/empty.txt"), "");
    EXPECT_EQ(test_support::slurp(out + "/text.txt").size(), 70000u);
}

// Two end records in one file (an archive in the comment of another, its own comment cut):
// the one whose comment ends the file is taken, as the record interface takes it.
TEST(WriterArchives, OfTwoEndRecordsTheOneThatEndsTheFileIsTaken) {
    ScratchDir dir;
    zip_writer::writeBytes(dir.file("two.zip"), zip_writer::archiveInItsOwnComment(true));
    pz::Archive zip(dir.file("two.zip"));
    ASSERT_EQ(zip.size(), 1u);
    const pz_entry e = zip.at(0);
    EXPECT_STREQ(e.name, "file");
    EXPECT_EQ(e.size, 4u);
    EXPECT_EQ(zip.open(e).readAll(), "data");
}

// A member of 4 GiB and 5 bytes whose central header holds its size in 32 bits (5, the true
// size less 2^32) while its local header's ZIP64 field gives the whole size: read whole, with
// a note that says so, where the local size is exactly 2^32 more and the data ends there;
// refused as ever where nothing else gives the size, or something other than exactly that.
struct FourGibibytes {
    const char *what;
    std::optional<uint64_t> localSize;  // the local ZIP64 field's uncompressed size, if any
    bool descriptor;                    // the sizes in a ZIP64 data descriptor instead
    int result;
};

TEST(WriterArchives, ASizeRecordedFourGibibytesShortIsReadWhereTheLocalRecordsGiveIt) {
    constexpr uint64_t kFour = uint64_t(1) << 32;
    const Bytes tail = zip_writer::bytesOf("tail!");
    const Bytes data = zip_writer::deflatedZerosThen(kFour, tail);
    const uint32_t crc = zip_writer::crc32OfZerosThen(kFour, tail);
    const FourGibibytes cases[] = {
        {"the local ZIP64 field gives it", kFour + 5, false, PZ_OK},
        {"a ZIP64 data descriptor gives it", std::nullopt, true, PZ_OK},
        {"nothing else gives it", std::nullopt, false, PZ_E_BAD_DATA},
        {"the local field gives another size", kFour + 6, false, PZ_E_BAD_DATA},
    };
    ScratchDir dir;
    for (const FourGibibytes &c : cases) {
        SCOPED_TRACE(c.what);
        Entry e;
        e.name = zip_writer::bytesOf("zeros.bin");
        e.stored = data;
        e.method = 8;
        e.crc = crc;
        e.uncompressedSize = 5;
        e.compressedSize = uint32_t(data.size());
        if (c.localSize) {
            e.localCompressedSize = 0xFFFFFFFF;
            e.localUncompressedSize = 0xFFFFFFFF;
            Bytes field;
            zip_writer::put16(field, 0x0001);
            zip_writer::put16(field, 16);
            zip_writer::put64(field, *c.localSize);
            zip_writer::put64(field, data.size());
            e.localExtra = field;
        }
        if (c.descriptor) {
            e.flags = 0x0008;
            e.localCrc = 0;
            e.localCompressedSize = 0;
            e.localUncompressedSize = 0;
            zip_writer::put32(e.afterData, 0x08074B50);
            zip_writer::put32(e.afterData, crc);
            zip_writer::put64(e.afterData, data.size());
            zip_writer::put64(e.afterData, kFour + 5);
        }
        Archive a;
        a.entries.push_back(e);
        zip_writer::writeBytes(dir.file("big.zip"), zip_writer::build(a));

        pz::Archive zip(dir.file("big.zip"));
        std::vector<std::string> ends;
        pz_extract_options o{};
        o.struct_size = sizeof o;
        o.flags = PZ_EXTRACT_TEST | PZ_EXTRACT_KEEP_GOING;
        o.user = &ends;
        o.progress = [](const pz_event_info *info, void *user) {
            if (info->event == PZ_EVENT_END)
                static_cast<std::vector<std::string> *>(user)->push_back(
                    std::to_string(info->result) + " " + (info->error ? info->error : ""));
            return 0;
        };
        pz_extract(zip.get(), &o, nullptr);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].substr(0, ends[0].find(' ')), std::to_string(c.result)) << ends[0];
        if (c.result == PZ_OK)
            EXPECT_EQ(ends[0], "0 'zeros.bin': the central directory records its size as 5 bytes, "
                               "4 GiB short of the 4294967301 its local records give; read whole "
                               "at that size");
        else
            EXPECT_NE(ends[0].find("more than its recorded size of 5 bytes"), std::string::npos)
                << ends[0];
    }
}

// An upload's bytes that say they are the last part of a split set: opened from memory under
// the name of a file whose earlier parts lie beside it, it is refused, and no part is read.
TEST(WriterArchives, AMemoryArchiveNeverOpensThePartsBesideItsName) {
    ScratchDir dir;
    Archive a;
    a.entries.push_back(zip_writer::storedEntry("secret.txt", std::string(3000, 's')));
    a.entries.push_back(zip_writer::storedEntry("more.txt", std::string(3000, 'm')));
    const std::vector<Bytes> parts = zip_writer::buildSpanned(a, 2500);
    ASSERT_GE(parts.size(), 2u);
    ASSERT_LT(parts.size(), 10u);
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        zip_writer::writeBytes(dir.file("upload.z0" + std::to_string(i + 1)), parts[i]);
    zip_writer::writeBytes(dir.file("upload.zip"), parts.back());
    {
        pz::Archive fromDisk(dir.file("upload.zip"));  // the set itself is sound
        EXPECT_EQ(fromDisk.size(), 2u);
    }
    const std::string name = dir.file("upload.zip");
    pz_archive *archive = nullptr;
    EXPECT_EQ(pz_open_memory(parts.back().data(), parts.back().size(), name.c_str(), nullptr,
                             &archive),
              PZ_E_UNSUPPORTED);
    EXPECT_NE(std::string(pz_last_error(archive)).find("is part of a split archive"),
              std::string::npos)
        << pz_last_error(archive);
    pz_close(archive);
}

}  // namespace
