// What the reader makes of a central header's fields, on archives written byte by byte: names
// and comments by host, flag bit 11 and the Unicode path field; attributes by host; the ZIP64
// field's values present only for the fields that say so; exact times from the extended
// timestamp and NTFS fields; the WinZip AES field; the Unix owner fields.
#include "zip_reader_fixture.h"

#include "archive/cp437.h"

#include <optional>
#include <tuple>
#include <utility>

namespace reader_test {
namespace {

using archive::ReadResult;
using archive::ZipEntry;
using archive::ZipReader;
using zip_writer::Archive;
using zip_writer::Entry;
using zip_writer::put16;
using zip_writer::put32;
using zip_writer::put64;

// An extra field is its id, a 16-bit size and the data, so `data` must stay under 65536 bytes or
// the size wraps and the header lies about its length. Cases that need a malformed field either
// put too little in `data` or spell out the raw bytes without this helper.
Bytes field(uint16_t id, const Bytes &data) {
    Bytes out;
    put16(out, id);
    put16(out, uint16_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
// The left operand is taken by value, so the operands stay as they were and calls can be chained.
// Order is kept, which the cases about a first copy or a field behind another one rely on.
Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The Info-ZIP Unicode path or comment field: version, CRC-32 of `header`, the UTF-8 text.
Bytes unicodeField(uint16_t id, const std::string &header, const std::string &utf8,
                   uint8_t version = 1) {
    // Braces make this one byte holding `version`; parentheses would make that many zero bytes
    // instead.
    Bytes data{version};
    // The checksum covers the raw header text, not `utf8`: it ties the field to the name it was
    // written for. Passing a `header` that differs from the entry's raw text is how the cases
    // build a field that must be ignored.
    put32(data, zip_writer::crc32Of(bytes(header)));
    data = data + bytes(utf8);
    return field(id, data);
}

// Test names from each case's `what`.
template <class Case>
std::string byWhat(const ::testing::TestParamInfo<Case> &info) {
    // GoogleTest puts this string into the test's name, so each `what` in a parameter table must
    // be unique within its table and hold no spaces or punctuation.
    return info.param.what;
}

// The host goes in the high byte and the ZIP specification version in the low one, 20 for 2.0:
// host 3 gives 0x0314.
constexpr uint16_t madeBy(uint8_t host) { return uint16_t(host << 8 | 20); }

// One member archive with the entry as given; the reader opened on it.
class FieldTest : public ReaderTest {
protected:
    ZipReader reader;
    // The returned entry belongs to `reader`, so look at it before the next call reopens the
    // reader on another archive. A failed open is reported with EXPECT, as ASSERT cannot be used
    // in a function that returns a value, and the test goes on.
    const ZipEntry &openOne(const Entry &e) {
        Archive a;
        a.entries.push_back(e);
        const ReadResult r = openBuilt(reader, a);
        EXPECT_EQ(r, ReadResult::kOk) << reader.error();
        // Static, so that the reference is still valid after the return when the archive did not
        // open with exactly one entry; the caller's checks then run against a default entry.
        static const ZipEntry none;
        return reader.entryCount() == 1 ? reader.entry(0) : none;
    }
};

// ---- names and comments ------------------------------------------------------------------

struct NameCase {
    const char *what;
    uint8_t host;
    uint16_t flags;
    std::string raw;
    Bytes extra;
    std::string name;  // expected
    // True only when the text came from a declared UTF-8 source, the flag or the Unicode path
    // field. A Unix name that merely happens to be valid UTF-8 is kept as it is but expects false
    // here.
    bool utf8Name;
    bool isDirectory = false;
};

// Without this overload GoogleTest would print a failing parameter in its own generic form instead
// of by its case name.
void PrintTo(const NameCase &c, std::ostream *os) { *os << c.what; }

class Names : public FieldTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(Names, BecomeUtf8AsTheirHostAndFlagsSay) {
    const NameCase &c = GetParam();
    Entry e = zip_writer::storedEntry("x", "content");
    e.name = bytes(c.raw);
    e.versionMadeBy = madeBy(c.host);
    e.flags = c.flags;
    e.extra = c.extra;
    const ZipEntry &got = openOne(e);
    EXPECT_EQ(got.name, c.name);
    // The header's own bytes must survive the conversion, backslashes included, whatever `name`
    // became.
    EXPECT_EQ(got.rawName(), c.raw);
    EXPECT_EQ(got.utf8Name, c.utf8Name);
    EXPECT_EQ(got.isDirectory, c.isDirectory);
    EXPECT_TRUE(archive::isValidUtf8(got.name));
    // Lookup goes by the converted name, not the raw one: an entry stored as `dir\sub\f.txt` by a
    // DOS host is found as `dir/sub/f.txt`.
    EXPECT_EQ(reader.find(c.name), 0);
}

// Byte 0x81 serves many rows because it is "ü" in code page 437 and, standing alone, invalid
// UTF-8, so the expected text shows which path was taken. A literal such as "\x81" "ber" is split
// because a hex escape takes in every hex digit that follows, and `b` and `e` are hex digits. 0xC0
// 0xAF is an overlong form of "/", which a strict UTF-8 check has to reject.
const NameCase kNames[] = {
    {"FlaggedUtf8", archive::kHostDos, 0x0800, "Gr\xC3\xBC\xC3\x9F" "e/\xE6\x97\xA5.txt", {},
     "Grüße/日.txt", true},
    {"FlaggedButNotUtf8IsCodePage437", archive::kHostUnix, 0x0800, "\x81" "ber.txt", {},
     "über.txt", false},
    {"DosHostCodePage437", archive::kHostDos, 0, "\x8E\x99\x9A \xE1 \xC9\xCD\xBB.txt", {},
     "ÄÖÜ ß ╔═╗.txt", false},
    {"NtfsHostCodePage437", archive::kHostNtfs, 0, "caf\x82", {}, "café", false},
    {"VfatHostCodePage437", archive::kHostVfat, 0, "\x9C" "5", {}, "£5", false},
    {"HpfsHostCodePage437", 6, 0, "\xA4" "and\xFF", {}, "ñand\u00A0", false},
    {"DosHostUtf8BytesWithoutTheFlagAreStillCodePage437", archive::kHostDos, 0,
     "\xC3\xBC", {}, "├╝", false},
    {"UnixHostUtf8WithoutTheFlagStays", archive::kHostUnix, 0, "\xC3\xBC.txt", {}, "ü.txt",
     false},
    {"UnixHostBytesThatAreNotUtf8AreCodePage437", archive::kHostUnix, 0, "\x84\xFE", {}, "ä■",
     false},
    {"MacHostOverlongUtf8IsCodePage437", archive::kHostMacOsX, 0, "\xC0\xAF", {}, "└»", false},
    {"UnicodePathFieldWithMatchingCrc", archive::kHostDos, 0, "\x81.txt",
     unicodeField(0x7075, "\x81.txt", "über/日本.txt"), "über/日本.txt", true},
    {"UnicodePathFieldWithAnotherNamesCrcIsIgnored", archive::kHostDos, 0, "\x81.txt",
     unicodeField(0x7075, "other.txt", "wrong.txt"), "ü.txt", false},
    {"UnicodePathFieldOfAnUnknownVersionIsIgnored", archive::kHostDos, 0, "\x81.txt",
     unicodeField(0x7075, "\x81.txt", "wrong.txt", 2), "ü.txt", false},
    {"UnicodePathFieldThatIsNotUtf8IsIgnored", archive::kHostDos, 0, "\x81.txt",
     unicodeField(0x7075, "\x81.txt", "\xFF"), "ü.txt", false},
    {"UnicodePathFieldAfterOtherFields", archive::kHostUnix, 0, "plain",
     field(0x5455, {0}) + unicodeField(0x7075, "plain", "fancy ✓"), "fancy ✓", true},
    {"DosBackslashesAreSeparators", archive::kHostDos, 0, "dir\\sub\\f.txt", {},
     "dir/sub/f.txt", false},
    {"NtfsBackslashesInAUtf8NameAreSeparators", archive::kHostNtfs, 0x0800, "d\\\xC3\xA9", {},
     "d/é", true},
    {"DosTrailingBackslashIsADirectory", archive::kHostDos, 0, "dir\\", {}, "dir/", false,
     true},
    {"UnixBackslashIsAnOrdinaryCharacter", archive::kHostUnix, 0, "a\\b", {}, "a\\b", false},
    {"UnixTrailingSlashIsADirectory", archive::kHostUnix, 0, "dir/", {}, "dir/", false, true},
};

INSTANTIATE_TEST_SUITE_P(Hosts, Names, ::testing::ValuesIn(kNames),
                         byWhat<NameCase>);

TEST_F(FieldTest, EntryCommentsAreConvertedLikeNames) {
    struct Case {
        const char *what;
        uint8_t host;
        uint16_t flags;
        std::string raw;
        Bytes extra;
        std::string comment;
    };
    // These labels may hold spaces because they only go to SCOPED_TRACE and never into a test
    // name.
    const Case cases[] = {
        {"dos host", archive::kHostDos, 0, "\x81" "ber", {}, "über"},
        {"utf-8 flag", archive::kHostDos, 0x0800, "\xC3\xBC" "ber", {}, "über"},
        {"unix host, not utf-8", archive::kHostUnix, 0, "\x81", {}, "ü"},
        {"unicode comment field", archive::kHostDos, 0, "\x81",
         unicodeField(0x6375, "\x81", "ünïcödé"), "ünïcödé"},
        {"unicode comment field, wrong crc", archive::kHostDos, 0, "\x81",
         unicodeField(0x6375, "x", "wrong"), "ü"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Entry e = zip_writer::storedEntry("f.txt", "x");
        e.versionMadeBy = madeBy(c.host);
        e.flags = c.flags;
        e.comment = bytes(c.raw);
        e.extra = c.extra;
        EXPECT_EQ(openOne(e).comment(), c.comment);
        // A field or flag meant for the comment must leave the name alone. This reads the archive
        // that `openOne` opened on the line above.
        EXPECT_EQ(reader.entry(0).name, "f.txt");
    }
}

// ---- attributes --------------------------------------------------------------------------

struct AttributeCase {
    const char *what;
    uint8_t host;
    // The upper 16 bits are a Unix mode where the host gives one, the low byte DOS attributes:
    // 0x41ED0010 is mode 040755 together with the DOS directory bit 0x10.
    uint32_t external;
    const char *name;
    uint32_t unixMode;
    // Says that the DOS attributes count for this entry. It does not exclude a mode: the NTFS row
    // with 0x81A48020 expects both 0100644 and true.
    bool dosAttributes;
    bool isDirectory;
    bool isSymlink;
    bool isVolumeLabel;
};

void PrintTo(const AttributeCase &c, std::ostream *os) { *os << c.what; }

class Attributes : public FieldTest, public ::testing::WithParamInterface<AttributeCase> {};

TEST_P(Attributes, AreReadAsTheHostWritesThem) {
    const AttributeCase &c = GetParam();
    // No name in the table ends in a slash, so a directory can be recognised by its attributes
    // alone.
    Entry e = zip_writer::storedEntry(c.name, "");
    e.versionMadeBy = madeBy(c.host);
    e.externalAttributes = c.external;
    const ZipEntry &got = openOne(e);
    EXPECT_EQ(got.unixMode, c.unixMode);
    EXPECT_EQ(got.dosAttributes, c.dosAttributes);
    EXPECT_EQ(got.isDirectory, c.isDirectory);
    EXPECT_EQ(got.isSymlink, c.isSymlink);
    EXPECT_EQ(got.isVolumeLabel, c.isVolumeLabel);
    EXPECT_EQ(got.externalAttributes, c.external);
}

// The mode is taken only if it names a file type. For the NTFS rows, 0x81A4 is 0100644, a regular
// file, and is kept, while 0x01A4 is 0644 with no type bits and is reported as 0. The first Unix
// row sets all the low bits, including those for directory and volume label, and still expects a
// plain file, because a Unix mode takes precedence there.
const AttributeCase kAttributes[] = {
    {"UnixModeWithEveryLowBitSetIsARegularFile", archive::kHostUnix, 0x81FDFFFF, "f", 0100775,
     false, false, false, false},
    {"UnixDirectoryModeWithoutASlash", archive::kHostUnix, 0x41ED0010, "d", 040755, false, true,
     false, false},
    {"UnixSymlink", archive::kHostUnix, 0xA1FF0000, "l", 0120777, false, false, true, false},
    {"UnixHostWithoutAModeFallsBackToDosAttributes", archive::kHostUnix, 0x00000010, "d", 0, true,
     true, false, false},
    {"UnixHostWithoutAModeAndTheArchiveBit", archive::kHostUnix, 0x00000020, "f", 0, true, false,
     false, false},
    {"MacHostMode", archive::kHostMacOsX, 0x81A40000, "f", 0100644, false, false, false, false},
    {"MacHostSymlink", archive::kHostMacOsX, 0xA1ED0000, "l", 0120755, false, false, true, false},
    {"DosDirectoryAttributeWithoutASlash", archive::kHostDos, 0x10, "dir", 0, true, true, false,
     false},
    {"DosVolumeLabel", archive::kHostDos, 0x08, "LABEL", 0, true, false, false, true},
    {"DosReadOnlyFile", archive::kHostDos, 0x21, "f", 0, true, false, false, false},
    {"NtfsHostWithAUnixModeAsWell", archive::kHostNtfs, 0x81A48020, "f", 0100644, true, false,
     false, false},
    {"NtfsHostUpperHalfThatIsNoFileType", archive::kHostNtfs, 0x01A40020, "f", 0, true, false,
     false, false},
    {"VfatDirectoryAttribute", archive::kHostVfat, 0x30, "folder", 0, true, true, false, false},
    {"AmigaHostTakesDosAttributes", 1, 0x10, "d", 0, true, true, false, false},
};

INSTANTIATE_TEST_SUITE_P(Hosts, Attributes, ::testing::ValuesIn(kAttributes),
                         byWhat<AttributeCase>);

TEST_F(FieldTest, TextAndEncryptionFlags) {
    Entry e = zip_writer::storedEntry("f.txt", "x");
    e.internalAttributes = 1;
    // Bit 0 marks encryption and bit 6 strong encryption, so 0x0041 sets both; the second half of
    // the test keeps bit 0 alone.
    e.flags = 0x0041;
    const ZipEntry &got = openOne(e);
    EXPECT_TRUE(got.isText);
    EXPECT_TRUE(got.encrypted);
    EXPECT_TRUE(got.strongEncryption);
    e.internalAttributes = 0;
    e.flags = 0x0001;
    // The same reader is opened again, so this also shows that the flags of the first archive do
    // not linger. From here on `got` must not be used.
    const ZipEntry &plain = openOne(e);
    EXPECT_FALSE(plain.isText);
    EXPECT_TRUE(plain.encrypted);
    EXPECT_FALSE(plain.strongEncryption);
}

// ---- the ZIP64 field ---------------------------------------------------------------------

struct Zip64Case {
    const char *what;
    // Listed in the order in which the values stand in the field; a value that is not flagged is
    // left out and the later ones move up.
    bool uncompressed, compressed, offset, disk;  // which 32-bit fields are all ones
};

void PrintTo(const Zip64Case &c, std::ostream *os) { *os << c.what; }

class Zip64Field : public FieldTest, public ::testing::WithParamInterface<Zip64Case> {};

// The member's real values are small, so the archive stays small: the reader must take each
// value from the field exactly when its 32-bit field says so, and the others as they are.
TEST_P(Zip64Field, HoldsOnlyTheValuesWhoseFieldsAreAllOnes) {
    const Zip64Case &c = GetParam();
    // With a member in front, the real offset of the second one is not zero, so an offset that was
    // never filled in cannot pass for the right one.
    Entry lead = zip_writer::storedEntry("lead.txt", "leading member");
    Entry e = zip_writer::storedEntry("member.txt", "the member's data");
    Archive a;
    a.entries = {lead, e};
    // Taken before the header fields are overwritten. It stays true afterwards because only what
    // precedes the second member decides where its local header starts.
    const uint32_t offset = zip_writer::layout(a).localOffsets[1];
    Bytes data;
    // The comma operator keeps both halves under the `if`: the value goes into the field and its
    // header slot becomes all ones together. 17 is the length of "the member's data". The four
    // lines must run in this order, as the field has no tags to tell its values apart.
    if (c.uncompressed) put64(data, 17), e.uncompressedSize = 0xFFFFFFFF;
    if (c.compressed) put64(data, 17), e.compressedSize = 0xFFFFFFFF;
    if (c.offset) put64(data, offset), e.localHeaderOffset = 0xFFFFFFFF;
    // The disk number differs from the others: its header slot is 16 bits wide and its value in
    // the field takes 4 bytes, not 8.
    if (c.disk) put32(data, 0), e.diskNumber = 0xFFFF;
    e.extra = field(0x0001, data);
    a.entries[1] = e;
    // ASSERT, because `entry(1)` makes no sense if the open failed.
    ASSERT_EQ(openBuilt(reader, a), ReadResult::kOk) << reader.error();
    const ZipEntry &got = reader.entry(1);
    EXPECT_EQ(got.uncompressedSize, 17u);
    EXPECT_EQ(got.compressedSize, 17u);
    EXPECT_EQ(got.localHeaderOffset, offset);
    EXPECT_EQ(got.diskStart, 0u);
    // Reading the content goes through the offset and the sizes, so it fails if a value was put in
    // the wrong place.
    EXPECT_EQ(text(memberContent(reader, 1)), "the member's data");

    // One byte short of what the header promises: refused, naming the entry and the value
    // that is missing (the last one the field should hold).
    e.extra = field(0x0001, Bytes(data.begin(), data.end() - 1));
    a.entries[1] = e;
    EXPECT_EQ(openBuilt(reader, a), ReadResult::kBadArchive);
    // Tested from the last value back to the first, since the lost byte belongs to whichever
    // flagged value stands last.
    const std::string missing = c.disk         ? "disk number"
                                : c.offset     ? "local header offset"
                                : c.compressed ? "compressed size"
                                               : "uncompressed size";
    EXPECT_EQ(reader.error(), quoted(archivePath()) + ": the ZIP64 field of 'member.txt' is too short (no " +
                                  missing + ")");
}

const Zip64Case kZip64Cases[] = {
    {"UncompressedSizeOnly", true, false, false, false},
    {"CompressedSizeOnly", false, true, false, false},
    {"OffsetOnly", false, false, true, false},
    {"DiskOnly", false, false, false, true},
    {"BothSizes", true, true, false, false},
    {"CompressedSizeAndOffset", false, true, true, false},
    {"AllFour", true, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Fields, Zip64Field, ::testing::ValuesIn(kZip64Cases),
                         byWhat<Zip64Case>);

// A header that gives the ZIP64 field twice is read by the first copy, as the other readers
// read it; the second, whatever it says, changes nothing (it once became the packed size).
TEST_F(FieldTest, AZip64FieldGivenTwiceIsReadByItsFirstCopy) {
    Entry e = zip_writer::storedEntry("twice.txt", "seventeen bytes!!");
    e.uncompressedSize = 0xFFFFFFFF;
    e.compressedSize = 0xFFFFFFFF;
    Bytes first, second;
    // 17 is the length of the stored text, while the second copy holds two other numbers, so a
    // value taken from it would show up in the checks.
    put64(first, 17), put64(first, 17);
    put64(second, 999999), put64(second, 888888);
    e.extra = field(0x0001, first) + field(0x0001, second);
    const ZipEntry &got = openOne(e);
    EXPECT_EQ(got.uncompressedSize, 17u);
    EXPECT_EQ(got.compressedSize, 17u);
    EXPECT_EQ(text(memberContent(reader, 0)), "seventeen bytes!!");

    // A second copy too short for what the header promises does not refuse the entry either.
    e.extra = field(0x0001, first) + field(0x0001, Bytes(3, 0));
    EXPECT_EQ(openOne(e).compressedSize, 17u);
}

TEST_F(FieldTest, AllOnesWithoutAZip64FieldIsTakenLiterally) {
    Entry e = zip_writer::storedEntry("f.txt", "x");
    // Only the central size is changed and the content is not read, since the member really holds
    // one byte.
    e.uncompressedSize = 0xFFFFFFFF;
    const ZipEntry &got = openOne(e);
    EXPECT_EQ(got.uncompressedSize, 0xFFFFFFFFu);
    EXPECT_EQ(got.compressedSize, 1u);
}

// ---- times -------------------------------------------------------------------------------

// 100 ns steps since 1601 for a Unix time.
uint64_t fileTime(int64_t seconds, uint32_t hundreds) {
    return uint64_t(seconds) * 10000000u + 116444736000000000ull + hundreds;
}
// The layout is four reserved bytes, then attribute tag 1 with its size, 24 for three 8-byte times
// in the order modified, accessed, created. A time of 0 means that it was not recorded.
Bytes ntfsField(uint64_t mtime, uint64_t atime = 0, uint64_t ctime = 0) {
    Bytes data;
    put32(data, 0);
    put16(data, 1);
    put16(data, 24);
    put64(data, mtime);
    put64(data, atime);
    put64(data, ctime);
    return field(0x000A, data);
}
// `flags` and the value are given separately so that a case can have flags without a time. Bit 0
// announces the modification time; 6 announces only the access and creation times.
Bytes timestampField(uint8_t flags, std::optional<uint32_t> mtime) {
    Bytes data{flags};
    if (mtime) put32(data, *mtime);
    return field(0x5455, data);
}

// The DOS date and time of a moment, its fields in UTC (a writer's zone, off from the
// reader's by less than a day).
std::pair<uint16_t, uint16_t> dosOf(int64_t seconds) {
    // Rounds down rather than towards zero, so that `rest` stays within 0 to 86399. For -1 second
    // this gives day -1 and rest 86399; a plain division would give day 0 and rest -1.
    const int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    const int64_t rest = seconds - days * 86400;
    // Civil date from days since 1970 (the inverse of daysFromCivil).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March here, 0 for March and 11 for February; January and February
    // therefore belong to the next calendar year, which the `year` line adds. For 1276597230, days
    // is 14775, doe 3758, yoe 10, doy 106 and mp 3, which comes to 15 June 2010.
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const int year = int(yoe + era * 400 + (month <= 2));
    return {zip_writer::dosDate(year, month, day),
            zip_writer::dosTime(int(rest / 3600), int(rest / 60 % 60), int(rest % 60))};
}

constexpr int64_t kIn2010 = 1276597230;  // 2010-06-15 10:20:30 UTC
constexpr uint16_t kNoDosDate = 0;       // month 0, day 0: no date at all
constexpr uint16_t kDosFloorDate = 0x0021;  // 1980-01-01, where writers put older times

struct TimeCase {
    const char *what;
    Bytes extra;
    Bytes localExtra;
    bool exact;
    // Ignored when `exact` is false; the test then expects the converted DOS time, so such rows
    // simply give 0.
    int64_t mtime;  // when exact
    uint32_t nanoseconds;
    // The DOS date and time beside the fields: those of this moment, or these fields.
    int64_t dosAt = kIn2010;
    // When set, replaces the pair computed from `dosAt`, for dates that do not describe the file's
    // moment at all.
    std::optional<std::pair<uint16_t, uint16_t>> dosFields = {};
};

void PrintTo(const TimeCase &c, std::ostream *os) { *os << c.what; }

class Times : public FieldTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(Times, ComeFromTheCentralExtraFieldsElseTheLocalDosTime) {
    const TimeCase &c = GetParam();
    Entry e = zip_writer::storedEntry("f.txt", "x");
    // `std::tie` assigns the pair in date, time order, the order in which `dosOf` and `dosFields`
    // hold it.
    std::tie(e.dosDate, e.dosTime) = c.dosFields ? *c.dosFields : dosOf(c.dosAt);
    e.extra = c.extra;
    e.localExtra = c.localExtra;
    const ZipEntry &got = openOne(e);
    EXPECT_EQ(got.mtimeExact, c.exact);
    if (c.exact) {
        EXPECT_EQ(got.mtime, c.mtime);
        EXPECT_EQ(got.mtimeNanoseconds, c.nanoseconds);
    } else {
        // The expectation uses the archive's own conversion, since DOS times are local and a fixed
        // number would hold in one time zone only.
        EXPECT_EQ(got.mtime, archive::dosTimeToUnix(e.dosDate, e.dosTime));
        EXPECT_EQ(got.mtimeNanoseconds, 0u);
    }
    EXPECT_EQ(text(memberContent(reader, 0)), "x");
}

// Rows that give no `dosAt` have a DOS time in 2010. An extended timestamp has to agree with it to
// within a zone difference: 13 hours off is accepted, two days off is not. The NTFS field is not
// held to that, as its row for 2020 stands beside the 2010 DOS time and is still exact. When both
// fields are present the NTFS one gives the fraction of a second.
const TimeCase kTimes[] = {
    {"ExtendedTimestamp", timestampField(1, 1700000000), {}, true, 1700000000, 0, 1700000000},
    // The field's 32 bits are unsigned as bsdtar, Go and 7-Zip write them: 2040-02-29 and the
    // last second they hold, with the DOS date of the same day.
    {"ExtendedTimestampIn2040", timestampField(1, 2213942400u), {}, true, 2213942400, 0,
     2213942400},
    {"ExtendedTimestampIn2106", timestampField(1, 0xFFFFFFFFu), {}, true, 4294967295, 0,
     4294967294},
    // Before 1970 the DOS time stands at its floor: the top bit then means a signed time.
    {"ExtendedTimestampBefore1970", timestampField(1, uint32_t(-86400)), {}, true, -86400, 0,
     0, std::pair<uint16_t, uint16_t>{kDosFloorDate, 0}},
    {"ExtendedTimestampIn1975", timestampField(1, 157766400), {}, true, 157766400, 0, 0,
     std::pair<uint16_t, uint16_t>{kDosFloorDate, 0}},
    {"ExtendedTimestampWithoutADosDate", timestampField(1, 2213942400u), {}, true, 2213942400,
     0, 0, std::pair<uint16_t, uint16_t>{kNoDosDate, 0}},
    // A field that puts the file years away from its DOS time is not the file's time.
    {"ExtendedTimestampYearsFromTheDosTime", timestampField(1, 1700000000), {}, false, 0, 0},
    {"ExtendedTimestampTwoDaysFromTheDosTime", timestampField(1, kIn2010 + 2 * 86400), {},
     false, 0, 0},
    {"ExtendedTimestampHalfADayFromTheDosTime", timestampField(1, kIn2010 + 13 * 3600), {},
     true, kIn2010 + 13 * 3600, 0},
    {"ExtendedTimestampWithoutModificationTime", timestampField(6, std::nullopt), {}, false, 0, 0},
    {"ExtendedTimestampCutShort", field(0x5455, {1, 0, 0}), {}, false, 0, 0},
    {"Ntfs", ntfsField(fileTime(1600000000, 1234567)), {}, true, 1600000000, 123456700},
    {"NtfsBefore1970", ntfsField(fileTime(-1, 5)), {}, true, -1, 500},
    {"NtfsWithoutAModificationTime", ntfsField(0, fileTime(5, 0)), {}, false, 0, 0},
    {"NtfsFinerThanTheExtendedTimestamp",
     timestampField(1, 1500000000) + ntfsField(fileTime(1500000000, 9999999)), {}, true,
     1500000000, 999999900},
    {"AfterAnUnknownField", field(0xCAFE, {1, 2, 3}) + timestampField(1, 1234567890), {}, true,
     1234567890, 0, 1234567890},
    {"TheCentralFieldWinsOverTheLocalOne", timestampField(1, kIn2010 + 60),
     timestampField(1, kIn2010 + 120), true, kIn2010 + 60, 0},
    {"OnlyALocalFieldIsNotRead", {}, timestampField(1, 2000000000), false, 0, 0},
    {"AFieldRunningPastTheExtraIsIgnored", Bytes{0x55, 0x54, 9, 0, 1, 0, 0}, {}, false, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(ExtraFields, Times, ::testing::ValuesIn(kTimes),
                         byWhat<TimeCase>);

// ---- WinZip AES --------------------------------------------------------------------------

struct AesCase {
    const char *what;
    uint16_t method;
    uint16_t version;
    // Exactly the first two characters are written, so it must have at least two.
    const char *vendor;
    uint8_t strength;
    uint16_t realMethod;
    bool aes;  // expected
};

void PrintTo(const AesCase &c, std::ostream *os) { *os << c.what; }

class AesField : public FieldTest, public ::testing::WithParamInterface<AesCase> {};

TEST_P(AesField, NamesTheRealMethodAndTheKeyStrength) {
    const AesCase &c = GetParam();
    Entry e = zip_writer::storedEntry("secret.bin", "0123456789abcdef0123");
    e.method = c.method;
    e.flags = 0x0001;
    Bytes data;
    put16(data, c.version);
    data.push_back(uint8_t(c.vendor[0]));
    data.push_back(uint8_t(c.vendor[1]));
    data.push_back(c.strength);
    put16(data, c.realMethod);
    e.extra = field(0x9901, data);
    const ZipEntry &got = openOne(e);
    EXPECT_EQ(got.aes, c.aes);
    // The header's method is reported untouched even for a recognised AES entry, where it stays
    // 99; the compression underneath is what `realMethod()` gives.
    EXPECT_EQ(got.method, c.method);
    EXPECT_TRUE(got.encrypted);
    if (c.aes) {
        EXPECT_EQ(got.aesVersion, c.version);
        EXPECT_EQ(got.aesStrength, c.strength);
        EXPECT_EQ(got.aesMethod, c.realMethod);
        EXPECT_EQ(got.realMethod(), c.realMethod);
    } else {
        EXPECT_EQ(got.realMethod(), c.method);
    }
}

// The last four rows each break one condition of an otherwise valid field: version, vendor,
// strength, and method 99 in the header. Any one of them makes the reader ignore the field, and
// `realMethod()` then falls back to the header's method.
const AesCase kAesCases[] = {
    {"Ae1Aes128Stored", 99, 1, "AE", 1, 0, true},
    {"Ae2Aes192Deflated", 99, 2, "AE", 2, 8, true},
    {"Ae2Aes256Bzip2", 99, 2, "AE", 3, 12, true},
    {"AnUnknownVendorVersion", 99, 3, "AE", 3, 8, false},
    {"AnotherVendor", 99, 2, "XY", 3, 8, false},
    {"AnUnknownStrength", 99, 2, "AE", 4, 8, false},
    {"NotMethod99", 8, 2, "AE", 3, 8, false},
};

INSTANTIATE_TEST_SUITE_P(Fields, AesField, ::testing::ValuesIn(kAesCases),
                         byWhat<AesCase>);

// ---- owners ------------------------------------------------------------------------------

// Info-ZIP's 0x7875 field: version, then size and little-endian bytes of the uid and the gid.
Bytes ownerField(uint8_t version, const Bytes &uid, const Bytes &gid) {
    Bytes data{version, uint8_t(uid.size())};
    data = data + uid;
    data.push_back(uint8_t(gid.size()));
    return field(0x7875, data + gid);
}
// Writes the low `size` bytes, lowest first, and drops anything above: `le(513, 2)` is {1, 2}.
// `size` may be at most 8, as a shift by 64 or more is undefined.
Bytes le(uint64_t value, size_t size) {
    Bytes out;
    for (size_t k = 0; k < size; ++k) out.push_back(uint8_t(value >> (8 * k)));
    return out;
}
Bytes oldOwnerField(uint16_t uid, uint16_t gid) {
    Bytes data;
    put16(data, uid);
    put16(data, gid);
    return field(0x7855, data);
}

struct OwnerCase {
    const char *what;
    Bytes central;
    Bytes local;
    bool centralOwner;  // the central directory gives one
    // This is what `localOwner()` should return and does not depend on `centralOwner`: the row
    // with ids in both headers has both true.
    bool localOwner;    // else the local header does
    uint32_t uid, gid;
};

void PrintTo(const OwnerCase &c, std::ostream *os) { *os << c.what; }

class OwnerField : public FieldTest, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(OwnerField, ComesFromTheNewFieldElseTheSixteenBitOne) {
    const OwnerCase &c = GetParam();
    Entry e = zip_writer::storedEntry("a.txt", "a");
    e.versionMadeBy = madeBy(3);
    e.extra = c.central;
    e.localExtra = c.local;
    const ZipEntry &got = openOne(e);
    EXPECT_EQ(got.haveOwner, c.centralOwner);
    // Only an empty central 0x7855 sends the extraction to the local header.
    EXPECT_EQ(got.ownerInLocal, !c.centralOwner && c.localOwner);
    // 7 is a marker: no row whose local ids are compared expects it, so a call that reports
    // success without filling them in fails below.
    uint32_t uid = 7, gid = 7;
    // Called for every row, even where the central directory already gave an owner, because the
    // local header is judged on its own.
    const bool local = reader.localOwner(0, uid, gid);
    EXPECT_EQ(local, c.localOwner);
    if (c.centralOwner) {
        EXPECT_EQ(got.uid, c.uid);
        EXPECT_EQ(got.gid, c.gid);
    } else if (c.localOwner) {
        EXPECT_EQ(uid, c.uid);
        EXPECT_EQ(gid, c.gid);
    }
}

// Wide ids are accepted as long as the value fits 32 bits: 4000000000 in eight bytes does, 1 << 40
// does not, and the whole owner is then dropped although the gid is fine. In the row with both
// kinds of field the old one comes first, so the new one wins by its kind and not by its place.
const OwnerCase kOwnerCases[] = {
    {"FourByteIdsInBothHeaders", ownerField(1, le(1000, 4), le(100, 4)),
     ownerField(1, le(1000, 4), le(100, 4)), true, true, 1000, 100},
    {"TwoAndOneByteIds", ownerField(1, le(513, 2), le(7, 1)), {}, true, false, 513, 7},
    {"EightByteIdsWithTheHighHalfZero", ownerField(1, le(70000, 8), le(4000000000u, 8)), {},
     true, false, 70000, 4000000000u},
    {"AnIdBeyondThirtyTwoBitsIsNoOwner", ownerField(1, le(uint64_t(1) << 40, 8), le(1, 4)), {},
     false, false, 0, 0},
    {"AnUnknownVersionIsNoOwner", ownerField(2, le(5, 4), le(6, 4)), {}, false, false, 0, 0},
    {"ASizeRunningPastTheFieldIsNoOwner", field(0x7875, Bytes{1, 4, 1, 0}), {}, false, false,
     0, 0},
    {"TheNewFieldWinsOverTheOld", oldOwnerField(1, 2) + ownerField(1, le(3, 4), le(4, 4)), {},
     true, false, 3, 4},
    {"TheOldFieldInTheCentralDirectory", oldOwnerField(501, 20), {}, true, false, 501, 20},
    // As Info-ZIP writes it: the central copy empty, the ids in the local header only.
    {"TheOldFieldInTheLocalHeaderOnly", field(0x7855, {}), oldOwnerField(501, 20), false, true,
     501, 20},
    {"NoneAtAll", field(0x5455, Bytes{1, 0, 0, 0, 0}), {}, false, false, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Fields, OwnerField, ::testing::ValuesIn(kOwnerCases),
                         byWhat<OwnerCase>);

}  // namespace
}  // namespace reader_test
