// The record interface's catalogue and archive::ZipReader over the same files: every input
// of the fuzz corpora that hold whole archives (archive, extract, modern: each input's option
// bytes taken off first) and every fixture under tests/data. For each file both views are
// taken -- the record interface's through punzip() (count, walk, comment) with its current
// header and end record, the reader's through openPath -- and compared: whether each reads
// the directory, the end record chosen (directory offset and size, entry count, comment) and
// every entry's name, sizes, CRC, method, flags, attributes and local header offset. The
// record interface searches for the end record differently on a removable drive, so the
// whole comparison runs once with the archives on a fixed drive and once on a removable one.
//
// A difference is accepted only when a row of acceptedDifferences() explains it; each row says why the
// record interface answers as it does (a behaviour it keeps) or where the old reader was
// wrong (a fault, mended where the reader takes over). Anything else fails the test with the
// file and the fields; every row must still be needed by some input, so that the table stays
// true. The summary of each run counts the files per row. PUNZIP_PARSERS_ONLY=text in the
// environment compares only the inputs whose name holds the text (to look at one file).
//
// The catalogue reads through ZipReader's record reading (the mode that reads a directory as
// the record interface does), so the table above is what the record interface keeps of its
// own over the reader's answers. The second comparison drives the record reading through a
// copy of the catalogue's steps written here and holds punzip()'s answers to it on every
// input, with no difference accepted: the results of the count, the walk and the comment,
// the end record, and the records byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/records.h"
#include "archive/zip_reader.h"
#include "punzip.h"
#include "record/api/entry.h"
#include "record/catalogue/archive_file.h"
#include "record/catalogue/catalogue.h"
#include "support/fake_drives.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kAllOnes32 = 0xFFFFFFFFu;
constexpr uint16_t kAllOnes16 = 0xFFFF;
constexpr uint16_t kExtraZip64 = 0x0001;

// One input: where it comes from, and its archive bytes (option bytes taken off).
struct Input {
    std::string name;  // "archive/0044bed8..." or "fixtures/legacy/PKZ110.ZIP"
    std::string path;  // a file holding exactly the archive's bytes
};

// What the record interface reports of one item: its 32-bit header as read and its name.
struct RecordItem {
    std::string name;
    archive::CentralHeader header;
};

struct RecordView {
    int32_t countResult = 0;
    int32_t walkEnd = 0;  // the result that ended the walk (2 after the last item)
    uint16_t counted = 0;
    archive::EndOfCentralDir end;
    std::vector<RecordItem> items;
    int32_t commentResult = 0;
    std::string comment;
    // The directory's records as the walk left them (every header's bytes back to back), and
    // whether another central header follows the counted ones.
    std::vector<uint8_t> records;
    bool headersBeyondCount = false;
    // The whole directory handed out: counted, walked to its end, every counted item.
    bool reads() const {
        return countResult == UZ_OK && walkEnd == UZ_UNEXPECTED_END && items.size() == counted;
    }
};

struct ReaderView {
    archive::ReadResult result = archive::ReadResult::kOk;
    std::string error;
    std::unique_ptr<archive::ZipReader> reader;
    bool reads() const { return result == archive::ReadResult::kOk; }
};

int32_t PUNZIP_API answerNo(int32_t, uint32_t style, int32_t, int32_t, const char *, const char *,
                            uintptr_t) {
    // OK where it is the only button; every question (a disk prompt above all) is cancelled.
    return (style & 0x0F) == UZ_MB_OK ? UZ_ID_OK : UZ_ID_CANCEL;
}

UNZIPCMDSTRUCT command(int32_t function, const std::string &path) {
    UNZIPCMDSTRUCT cmd = test_support::makeCommand(function, path.c_str());
    cmd.quietFlag = 1;
    cmd.lpMessageDisplay = answerNo;
    return cmd;
}

RecordView recordView(const std::string &path) {
    RecordView view;
    UNZIPCMDSTRUCT cmd = command(UZF_COUNT_ITEMS, path);
    view.countResult = punzip(&cmd);
    view.counted = uint16_t(cmd.returnCount);
    if (view.countResult == UZ_OK) view.end = api::recordSession().archiveState.endOfCentralDir;
    if (view.countResult == UZ_OK) {
        ZINFOSTRUCT info{};
        for (;;) {
            cmd = command(UZF_NEXT_ITEM, path);
            cmd.zInfo = &info;
            view.walkEnd = punzip(&cmd);
            if (view.walkEnd != UZ_OK || view.items.size() > 70000) break;
            view.items.push_back({api::recordSession().catalogue.itemName,
                                  api::recordSession().catalogue.currentHeader});
        }
        const archive::CatalogueState &c = api::recordSession().catalogue;
        if (c.catalogueValid) {
            view.records.assign(c.catalogueRecords.begin(),
                                c.catalogueRecords.begin() + c.catalogueBytes);
            view.headersBeyondCount = c.headersBeyondCount;
        }
    }
    std::vector<char> text(65536 + 1, 0);
    cmd = command(UZF_GET_COMMENT, path);
    cmd.lpszReturnString = text.data();
    cmd.returnCount = 65536;
    view.commentResult = punzip(&cmd);
    if (view.commentResult == UZ_OK) view.comment.assign(text.data(), size_t(cmd.returnCount));
    return view;
}

ReaderView readerView(const std::string &path) {
    ReaderView view;
    view.reader = std::make_unique<archive::ZipReader>();
    view.result = view.reader->openPath(path);
    view.error = view.reader->error();
    return view;
}

// The name as the record interface's rules make it from the stored bytes: zero bytes left
// out, and the dots of a volume-label item.
std::string recordName(const std::string &raw, uint32_t externalAttributes) {
    std::string name;
    for (char c : raw) {
        if (c == 0) continue;
        if ((externalAttributes & archive::kAttrVolumeLabel) != 0 && c == '.') continue;
        name.push_back(c);
    }
    return name;
}

// One field on which the two disagree, for one file.
struct Difference {
    std::string field;   // "reads", "count", "directory", "comment", "name", ...
    std::string detail;  // both values, for the listing
    size_t item = 0;     // the entry, for the per-entry fields
};

struct Comparison {
    bool removable = false;      // the archive lay on a removable drive
    const Input *input = nullptr;
    std::vector<uint8_t> bytes;  // the file
    const RecordView *record = nullptr;
    const ReaderView *reader = nullptr;
    std::vector<Difference> differences;
};

std::string describeRecordFailure(const RecordView &r) {
    std::ostringstream s;
    s << "record: count " << r.countResult << ", walk ended with " << r.walkEnd << " after "
      << r.items.size() << " of " << r.counted;
    return s.str();
}

template <typename A, typename B>
void compareField(std::vector<Difference> &out, const char *field, size_t item, const A &record,
                  const B &reader) {
    if (uint64_t(record) == uint64_t(reader)) return;
    std::ostringstream s;
    s << "record " << uint64_t(record) << ", reader " << uint64_t(reader);
    out.push_back({field, s.str(), item});
}

std::vector<Difference> compare(const RecordView &r, const ReaderView &z) {
    std::vector<Difference> out;
    if (r.reads() != z.reads()) {
        out.push_back({"reads", describeRecordFailure(r) + "; reader: " +
                                    (z.reads() ? std::string("reads it") : z.error)});
        return out;
    }
    if (!r.reads()) return out;  // both refuse the file
    const archive::ZipReader &reader = *z.reader;
    compareField(out, "count", 0, r.items.size(), reader.entryCount());
    compareField(out, "directory offset", 0, r.end.cdOffset,
                 reader.directoryOffset() - reader.frontBytes() + reader.cutBytes());
    compareField(out, "directory size", 0, r.end.cdSize, reader.directorySize());
    if (r.comment != reader.comment())
        out.push_back({"comment", "record " + std::to_string(r.comment.size()) + " bytes, reader " +
                                      std::to_string(reader.comment().size()) + " bytes"});
    const size_t common = std::min(r.items.size(), reader.entryCount());
    for (size_t i = 0; i < common; ++i) {
        const RecordItem &item = r.items[i];
        const archive::ZipEntry &e = reader.entry(i);
        const archive::CentralHeader &h = item.header;
        const std::string expectedName = recordName(e.rawName(), h.externalAttributes);
        if (item.name != expectedName)
            out.push_back({"name", "record \"" + item.name + "\", reader \"" + expectedName + "\"", i});
        compareField(out, "compressed size", i, h.compressedSize, e.compressedSize);
        compareField(out, "uncompressed size", i, h.uncompressedSize, e.uncompressedSize);
        compareField(out, "crc", i, h.crc32, e.crc32);
        compareField(out, "method", i, h.method, e.method);
        compareField(out, "flags", i, h.flags, e.flags);
        compareField(out, "external attributes", i, h.externalAttributes, e.externalAttributes);
        const uint64_t readerOffset = e.localHeaderOffset == archive::kCutOffHeader
                                          ? uint64_t(h.localHeaderOffset)
                                          : e.localHeaderOffset - reader.frontBytes() +
                                                reader.cutBytes();
        compareField(out, "offset", i, h.localHeaderOffset, readerOffset);
    }
    return out;
}

// A known difference: which field, when it applies, and what becomes of it.
struct Accepted {
    const char *kind;   // short name, for the summary
    const char *field;  // "": any per-entry field
    const char *fate;   // "kept": the record interface answers so; "fault": the old reader erred
    std::function<bool(const Comparison &, const Difference &)> applies;
    bool removableOnly = false;  // shown only where the archive lies on a removable drive
};

// Facts the rows test.
bool readerSays(const Comparison &c, const char *text) {
    return !c.reader->reads() && c.reader->error.find(text) != std::string::npos;
}
bool onlyReaderReads(const Comparison &c) { return c.reader->reads() && !c.record->reads(); }
bool onlyRecordReads(const Comparison &c) { return c.record->reads() && !c.reader->reads(); }
// The record walk failed after the count found an end record.
bool recordWalkFails(const Comparison &c) {
    return c.record->countResult == UZ_OK && c.record->walkEnd != UZ_UNEXPECTED_END;
}
bool startsWith(const std::vector<uint8_t> &bytes, std::initializer_list<uint8_t> head) {
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}
// Offsets of every "PK" followed by `third` (and `fourth` unless 0).
std::vector<size_t> signatures(const std::vector<uint8_t> &bytes, uint8_t third, uint8_t fourth) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == third &&
            (fourth == 0 || bytes[i + 3] == fourth))
            at.push_back(i);
    return at;
}
bool endRecordNeedsZip64(const archive::EndOfCentralDir &r) {
    return r.totalEntries == kAllOnes16 || r.entriesOnDisk == kAllOnes16 ||
           r.cdSize == kAllOnes32 || r.cdOffset == kAllOnes32;
}

const std::vector<Accepted> &acceptedDifferences() {
    static const std::vector<Accepted> table = {
        {"32-bit sizes and offsets", "", "kept",
         // The item record and the catalogue's header are the 32-bit central header: a value
         // held in the ZIP64 field stays at its all-ones mark there.
         [](const Comparison &c, const Difference &d) {
             const RecordItem &item = c.record->items[d.item];
             const archive::CentralHeader &h = item.header;
             const uint32_t value = d.field == "compressed size"     ? h.compressedSize
                                    : d.field == "uncompressed size" ? h.uncompressedSize
                                    : d.field == "offset"            ? h.localHeaderOffset
                                                                     : 0;
             return value == kAllOnes32;
         }},
        {"bytes in front of the archive", "reads", "kept",
         // The catalogue reads the directory at the offset the end record gives; a stub or
         // other bytes in front of the archive (not counted in its offsets) leave it reading
         // elsewhere, and the walk fails with 3. The reader works the front bytes out.
         [](const Comparison &c, const Difference &) {
             return onlyReaderReads(c) && recordWalkFails(c) && c.reader->reader->frontBytes() > 0;
         }},
        {"first bytes cut off", "reads", "kept",
         // The same where the archive's first bytes are missing (offsets too large).
         [](const Comparison &c, const Difference &) {
             return onlyReaderReads(c) && recordWalkFails(c) && c.reader->reader->cutBytes() > 0;
         }},
        {"ZIP64 end record", "reads", "kept",
         // The record interface has 32-bit records only: an end record whose count, size or
         // offset is at its all-ones mark is taken as it stands.
         [](const Comparison &c, const Difference &) {
             return onlyReaderReads(c) && recordWalkFails(c) && endRecordNeedsZip64(c.record->end);
         }},
        {"end-record search stops at a header signature", "reads", "kept",
         // The fixed-drive search gives 3 when, in the windows it scans backwards from the
         // file's end, the bytes 50 4B 01 or 50 4B 03 come before 50 4B 05 (a name, comment
         // or data near the end holding them); the reader looks for the record itself.
         [](const Comparison &c, const Difference &) {
             if (!onlyReaderReads(c) || c.record->countResult != UZ_BAD_STRUCTURE) return false;
             const std::vector<size_t> ends = signatures(c.bytes, 5, 6);
             if (ends.empty()) return false;
             for (uint8_t third : {uint8_t(1), uint8_t(3)})
                 for (size_t at : signatures(c.bytes, third, 0))
                     if (at + 20 > ends.back()) return true;
             return false;
         }},
        {"removable drive: the last disk is asked for", "reads", "kept",
         // On a removable drive the search reads the file's tail at once; a header
         // signature in it before any end record, or an end record within the first
         // (size mod 18) bytes, means the disk in the drive is not the last of a set: the
         // last one is asked for, and the prompt answered with Cancel gives 48.
         [](const Comparison &c, const Difference &) {
             return c.removable && c.record->countResult == UZ_USER_CANCELLED;
         },
         true},
        {"volume that begins with central headers", "reads", "kept",
         // A file that starts with 50 4B 01 02 is, to the record interface, a volume of a
         // spanned set whose directory starts on it: its end record is not searched for; the
         // central headers from offset 0 on are the directory.
         [](const Comparison &c, const Difference &) {
             return startsWith(c.bytes, {0x50, 0x4B, 0x01, 0x02});
         }},
        {"spanned set", "reads", "kept",
         // An end record on a disk other than 0 marks a spanned set (removable media, one
         // disk in the drive at a time, src/record/volumes); the reader wants a split set's parts
         // beside the file.
         [](const Comparison &c, const Difference &) {
             const archive::EndOfCentralDir &r = c.record->end;
             return c.record->countResult == UZ_OK && (r.thisDisk != 0 || r.cdDisk != 0) &&
                    (readerSays(c, "split archive") || readerSays(c, "disk"));
         }},
        {"headers past the directory's recorded size", "reads", "kept",
         // The catalogue reads as many central headers as the end record counts, from its
         // offset on, whatever size it records for the directory; the reader keeps to it.
         [](const Comparison &c, const Difference &) {
             return onlyRecordReads(c) &&
                    (readerSays(c, "runs past the end of the directory") ||
                     readerSays(c, "does not fit before the end record") ||
                     readerSays(c, "the file ends inside the central directory"));
         }},
        {"more central headers than counted", "reads", "kept",
         // More headers than the end record counts: the walk hands out the counted ones
         // (only a selection of every item refuses the archive); the reader refuses it unless
         // asked to be lenient.
         [](const Comparison &c, const Difference &) {
             return onlyRecordReads(c) && readerSays(c, "entries but the end record counts");
         }},
        {"three-byte end signature", "reads", "kept",
         // The search takes 50 4B 05 as the end record's signature, whatever its fourth byte.
         [](const Comparison &c, const Difference &) {
             return onlyRecordReads(c) && readerSays(c, "no end-of-central-directory record") &&
                    signatures(c.bytes, 5, 6).empty() && !signatures(c.bytes, 5, 0).empty();
         }},
        {"overlapping members", "reads", "kept",
         // Members whose bytes overlap each other or the directory (one way to build a
         // decompression bomb, or damage to a size): the catalogue lists them, and its
         // extraction and test refuse each such member (39) before reading its data; the
         // reader refuses the archive.
         [](const Comparison &c, const Difference &) {
             return onlyRecordReads(c) && (readerSays(c, "overlapping entries") ||
                                           readerSays(c, "overlaps the central directory"));
         }},
        {"ZIP64 extra field", "reads", "kept",
         // A ZIP64 field too short for the values its header marks: the catalogue keeps the
         // 32-bit header and reads no extra field.
         [](const Comparison &c, const Difference &) {
             return onlyRecordReads(c) && readerSays(c, "ZIP64 field");
         }},
    };
    return table;
}

// A ZIP64 end record and its locator, to stand between the directory of `a` and its end
// record, whose fields are then set to their all-ones marks.
void addZip64End(zip_writer::Archive &a) {
    using namespace zip_writer;
    const Layout plain = layout(a);
    a.beforeEnd = zip64EndBytes(a.entries.size(), plain.centralSize, plain.centralOffset);
    a.end.entriesOnDisk = kAllOnes16;
    a.end.totalEntries = kAllOnes16;
    a.end.cdSize = kAllOnes32;
    a.end.cdOffset = kAllOnes32;
}

// Small archives for what the corpora hold too rarely: ZIP64 records, the names the
// catalogue's rules change, an archive in its own comment.
void addBuiltInputs(const test_support::ScratchDir &dir, std::vector<Input> &inputs) {
    using namespace zip_writer;
    std::vector<std::pair<std::string, Bytes>> built;
    {
        Archive a;
        Entry e = storedEntry("big.bin", "sixty-four bits");
        e.compressedSize = kAllOnes32;
        e.uncompressedSize = kAllOnes32;
        put16(e.extra, kExtraZip64);
        put16(e.extra, 16);
        put64(e.extra, e.content.size());
        put64(e.extra, e.content.size());
        e.localExtra = e.extra;
        e.localCompressedSize = kAllOnes32;
        e.localUncompressedSize = kAllOnes32;
        a.entries.push_back(e);
        a.entries.push_back(storedEntry("small.txt", "32 bits"));
        built.emplace_back("zip64-entry", build(a));
    }
    {
        Archive a;
        a.entries.push_back(storedEntry("a.txt", "under a ZIP64 end record"));
        addZip64End(a);
        built.emplace_back("zip64-end", build(a));
    }
    {
        Archive a;
        Entry zero = storedEntry("x", "a zero byte in the name");
        zero.name = {'n', 'u', 0, 'l', '.', 't', 'x', 't'};
        a.entries.push_back(zero);
        Entry label = storedEntry("DISK.001", "");
        label.externalAttributes = archive::kAttrVolumeLabel;
        a.entries.push_back(label);
        Entry dos = storedEntry("dir\\file.txt", "backslash of a DOS host");
        dos.versionMadeBy = 0x0014;
        a.entries.push_back(dos);
        Entry utf8 = storedEntry("caf\xC3\xA9.txt", "UTF-8 flag");
        utf8.flags = 0x0800;
        a.entries.push_back(utf8);
        a.entries.push_back(storedEntry("\x82t\x82.txt", "CP437"));
        a.entries.push_back(storedEntry(std::string(300, 'n'), "a long name"));
        built.emplace_back("names", build(a));
    }
    built.emplace_back("archive-in-comment", archiveInItsOwnComment(false));
    built.emplace_back("archive-in-cut-comment", archiveInItsOwnComment(true));
    for (const auto &[name, bytes] : built) {
        const std::string path = dir.file(name + ".zip");
        writeBytes(path, bytes);
        inputs.push_back({"built/" + name, path});
    }
}

std::vector<Input> gatherInputs(const test_support::ScratchDir &dir) {
    std::vector<Input> inputs;
    addBuiltInputs(dir, inputs);
    struct Corpus {
        const char *name;
        size_t optionBytes;
    };
    // The fuzz targets' option bytes come first; the rest is the archive.
    const Corpus corpora[] = {{"archive", 4}, {"extract", 1}, {"modern", 1}};
    size_t serial = 0;
    for (const Corpus &corpus : corpora) {
        std::vector<fs::path> files;
        for (const auto &f : fs::directory_iterator(fs::path(PUNZIP_FUZZ_CORPUS_DIR) / corpus.name))
            if (f.is_regular_file()) files.push_back(f.path());
        std::sort(files.begin(), files.end());
        for (const fs::path &file : files) {
            std::vector<uint8_t> bytes = test_support::readFile(file.string());
            if (bytes.size() <= corpus.optionBytes) continue;
            bytes.erase(bytes.begin(), bytes.begin() + ptrdiff_t(corpus.optionBytes));
            const std::string path = dir.file("input-" + std::to_string(serial++) + ".zip");
            test_support::writeFile(path, bytes);
            inputs.push_back({std::string(corpus.name) + "/" + file.filename().string(), path});
        }
    }
    const fs::path data = test_support::dataPath("fixtures");
    std::vector<fs::path> fixtures;
    for (const auto &f : fs::recursive_directory_iterator(data)) {
        std::string ext = f.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); });
        if (f.is_regular_file() && ext == ".zip") fixtures.push_back(f.path());
    }
    std::sort(fixtures.begin(), fixtures.end());
    for (const fs::path &f : fixtures)
        inputs.push_back({"fixtures/" + fs::relative(f, data).generic_string(), f.string()});
    return inputs;
}

// The record interface searches for the end record one way on a fixed drive and another on a
// removable one: each is compared with the reader.
class DirectoryAgreement : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        fake_drives::reset();
        fake_drives::setRemovable(GetParam());
    }
    void TearDown() override { fake_drives::reset(); }
};

TEST_P(DirectoryAgreement, BothReadersReportTheSameDirectoryOrAKnownDifference) {
    const bool removable = GetParam();
    test_support::ScratchDir dir;
    const std::vector<Input> inputs = gatherInputs(dir);
    ASSERT_GT(inputs.size(), 3000u);

    const std::vector<Accepted> &table = acceptedDifferences();
    std::map<std::string, size_t> seen;  // accepted kind -> files that show it
    size_t agreeing = 0, bothRefuse = 0;
    std::ostringstream unexplained;
    size_t unexplainedCount = 0;
    const char *only = std::getenv("PUNZIP_PARSERS_ONLY");
    for (const Input &input : inputs) {
        if (only != nullptr && input.name.find(only) == std::string::npos) continue;
        const RecordView record = recordView(input.path);
        const ReaderView reader = readerView(input.path);
        Comparison c{removable, &input, test_support::readFile(input.path), &record, &reader,
                     compare(record, reader)};
        if (!record.reads() && !reader.reads()) ++bothRefuse;
        if (c.differences.empty()) ++agreeing;
        std::set<std::string> kinds;
        for (const Difference &d : c.differences) {
            const Accepted *row = nullptr;
            for (const Accepted &a : table)
                if ((d.field == a.field || (*a.field == 0 && d.field != "reads")) &&
                    a.applies(c, d)) {
                    row = &a;
                    break;
                }
            if (row != nullptr) {
                kinds.insert(row->kind);
                continue;
            }
            ++unexplainedCount;
            unexplained << "  " << input.name << ": " << d.field;
            if (d.field != "reads" && d.field != "count" && d.field.rfind("directory", 0) != 0 &&
                d.field != "comment")
                unexplained << " of entry " << d.item;
            unexplained << " (" << d.detail << ")\n";
        }
        for (const std::string &k : kinds) ++seen[k];
    }

    std::ostringstream summary;
    summary << inputs.size() << " files: " << agreeing << " agree (" << bothRefuse
            << " refused by both)\n";
    for (const Accepted &a : table)
        summary << "  " << a.kind << " [" << a.fate << "]: " << seen[a.kind] << " files\n";
    std::printf("%s", summary.str().c_str());
    EXPECT_EQ(unexplainedCount, 0u) << "differences no row explains:\n" << unexplained.str();
    for (const Accepted &a : table)
        if (removable || !a.removableOnly)
            EXPECT_GT(seen[a.kind], 0u) << "no input shows \"" << a.kind << "\" any longer";
}

// The record interface's count, walk and comment as they come out of ZipReader's record
// reading: the same steps the catalogue takes (the end record searched for as the drive says,
// the directory read from its recorded offset, a volume that starts with central headers read
// from its start, every disk prompt answered with Cancel), over the reader's records.
RecordView recordReadingView(const std::string &path, bool removable) {
    using archive::RecordEnd;
    RecordView view;
    const archive::EndSearch search =
        removable ? archive::EndSearch::kRemovableDrive : archive::EndSearch::kFixedDrive;
    archive::ZipReader reader;
    const auto openVolume = [&] {
        return reader.openRecordVolume(path) == archive::ReadResult::kOk && reader.fileSize() > 0;
    };
    const auto searchResult = [](RecordEnd end) {
        return end == RecordEnd::kNotOnThisDisk ? UZ_USER_CANCELLED
               : end == RecordEnd::kNoMemory    ? UZ_NO_MEMORY2
                                                : UZ_BAD_STRUCTURE;
    };
    const auto takeRecords = [&] {
        view.walkEnd = UZ_UNEXPECTED_END;
        for (size_t i = 0; i < reader.recordCount(); ++i) {
            const uint8_t *r = reader.record(i);
            const archive::CentralHeader h = archive::parseCentralHeader(r);
            const std::string raw(reinterpret_cast<const char *>(r) + archive::kCentralHeaderSize,
                                  h.nameLength);
            view.items.push_back({recordName(raw, h.externalAttributes), h});
            view.records.insert(view.records.end(), r, r + reader.recordSize(i));
        }
    };
    bool builtEnd = false;
    if (!openVolume()) {
        view.countResult = UZ_FILE_NOT_FOUND;
    } else {
        const RecordEnd end = reader.findRecordEnd(search, false);
        if (end == RecordEnd::kStartsWithDirectory) {
            // The directory from the volume's start, ended by the members' local headers;
            // short of them, the next disk is asked for.
            builtEnd = true;
            const uint64_t builtCount = archive::kBuiltEndRecordEntries;
            const archive::RecordsRead read = reader.readRecords(0, builtCount, true, 0);
            const bool whole = read.count >= 1 &&
                               (read.endedAtLocalHeader || uint64_t(read.count) >= builtCount);
            view.countResult = whole ? UZ_OK : UZ_BAD_STRUCTURE;
            if (whole) {
                view.end = archive::EndOfCentralDir{};
                view.end.thisDisk = archive::kBuiltEndRecordDisk;
                view.end.totalEntries = uint16_t(read.count);
                view.counted = view.end.totalEntries;
                takeRecords();
            }
        } else if (end != RecordEnd::kFound) {
            view.countResult = searchResult(end);
        } else {
            view.countResult = UZ_OK;
            view.end = reader.recordEnd();
            view.counted = view.end.totalEntries;
            if (view.end.cdDisk != view.end.thisDisk) {
                view.walkEnd = UZ_BAD_STRUCTURE;  // the directory's first disk is asked for
            } else {
                const archive::RecordsRead read = reader.readRecords(
                    view.end.cdOffset, view.end.totalEntries, true, view.end.cdSize);
                if (read.count != int64_t(view.end.totalEntries)) {
                    view.walkEnd = UZ_BAD_STRUCTURE;
                } else {
                    takeRecords();
                    view.headersBeyondCount = reader.recordHeaderFollows();
                }
            }
        }
    }
    // The comment: the end record searched for again without the start test (the one the
    // count loaded serves, unless it was built).
    if (!openVolume()) {
        view.commentResult = UZ_FILE_NOT_FOUND;
        return view;
    }
    const RecordEnd end = reader.findRecordEnd(search, true);
    if (end != RecordEnd::kFound) {
        // An end record the count loaded stays loaded; only the comment's place is missing.
        view.commentResult = view.countResult == UZ_OK && !builtEnd ? UZ_OK : searchResult(end);
        return view;
    }
    view.commentResult = UZ_OK;
    const uint16_t length = view.countResult == UZ_OK && !builtEnd
                                ? view.end.commentLength
                                : reader.recordEnd().commentLength;
    std::string comment(length, '\0');
    const int64_t got =
        reader.readAt(reader.recordEndOffset() + archive::kEndRecordSize, comment.data(), length);
    comment.resize(size_t(std::max<int64_t>(got, 0)));
    view.comment = comment;
    return view;
}

// Every field of two record views that differs, named.
std::vector<std::string> recordDifferences(const RecordView &a, const RecordView &b) {
    std::vector<std::string> out;
    const auto field = [&](const char *name, uint64_t x, uint64_t y) {
        if (x != y)
            out.push_back(std::string(name) + " (catalogue " + std::to_string(x) + ", reader " +
                          std::to_string(y) + ")");
    };
    field("count result", uint64_t(int64_t(a.countResult)), uint64_t(int64_t(b.countResult)));
    if (a.countResult == UZ_OK && b.countResult == UZ_OK) {
        field("count", a.counted, b.counted);
        field("this disk", a.end.thisDisk, b.end.thisDisk);
        field("directory disk", a.end.cdDisk, b.end.cdDisk);
        field("entries on disk", a.end.entriesOnDisk, b.end.entriesOnDisk);
        field("total entries", a.end.totalEntries, b.end.totalEntries);
        field("directory size", a.end.cdSize, b.end.cdSize);
        field("directory offset", a.end.cdOffset, b.end.cdOffset);
        field("comment length", a.end.commentLength, b.end.commentLength);
        field("walk end", uint64_t(int64_t(a.walkEnd)), uint64_t(int64_t(b.walkEnd)));
        field("items", a.items.size(), b.items.size());
        for (size_t i = 0; i < std::min(a.items.size(), b.items.size()); ++i)
            if (a.items[i].name != b.items[i].name)
                out.push_back("name of item " + std::to_string(i));
        if (a.records != b.records) out.push_back("record bytes");
        field("headers beyond the count", a.headersBeyondCount, b.headersBeyondCount);
    }
    field("comment result", uint64_t(int64_t(a.commentResult)), uint64_t(int64_t(b.commentResult)));
    if (a.comment != b.comment) out.push_back("comment");
    return out;
}

// ZipReader's record reading reads every input exactly as the catalogue does: the same
// results, end records, records byte for byte, and comments, with no difference accepted.
TEST_P(DirectoryAgreement, TheRecordReadingReadsWhatTheCatalogueReads) {
    const bool removable = GetParam();
    test_support::ScratchDir dir;
    const std::vector<Input> inputs = gatherInputs(dir);
    ASSERT_GT(inputs.size(), 3000u);
    size_t differing = 0, listing = 0, reads = 0;
    std::ostringstream listed;
    const char *only = std::getenv("PUNZIP_PARSERS_ONLY");
    for (const Input &input : inputs) {
        if (only != nullptr && input.name.find(only) == std::string::npos) continue;
        const RecordView catalogue = recordView(input.path);
        const RecordView records = recordReadingView(input.path, removable);
        if (catalogue.reads()) ++reads;
        const std::vector<std::string> differences = recordDifferences(catalogue, records);
        if (differences.empty()) continue;
        ++differing;
        if (listing++ < 40) {
            listed << "  " << input.name << ":";
            for (const std::string &d : differences) listed << " " << d << ";";
            listed << "\n";
        }
    }
    std::printf("%zu files, %zu read whole by the record interface, %zu differ\n", inputs.size(),
                reads, differing);
    EXPECT_EQ(differing, 0u) << "the record reading differs from the catalogue on:\n"
                             << listed.str();
}

INSTANTIATE_TEST_SUITE_P(Drives, DirectoryAgreement, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "RemovableDrive" : "FixedDrive");
                         });

}  // namespace
