// The modern interface's promises about its records and arguments: the records the library
// fills honour the caller's struct_size in both directions; an index past the end, an unknown
// flag bit or policy fails with PZ_E_INVALID or PZ_E_BAD_INDEX and a text of its own, never
// with a success or the previous failure's text.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pz.h"
#include "pz.hpp"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using test_support::ScratchDir;

// The fields each record had when it first carried a struct_size: what an older caller knows.
constexpr size_t kEntryFirstSize = offsetof(pz_entry, disk) + sizeof(uint32_t);
// Measured to the end of the last early field and not with sizeof, so later fields and padding at
// the tail do not count.
constexpr size_t kSummaryFirstSize = offsetof(pz_extract_summary, failed) + sizeof(uint64_t);
// A value other than zero, so that a stray write of zeros shows as well.
constexpr unsigned char kUntouched = 0xA5;

// An archive of two members on disk: index 0 is stored, index 1 is deflated, and 2 is the first
// index past the end. The path is made from dir, so dir must stay declared before it; the file
// goes away with the fixture.
struct TwoMembers {
    ScratchDir dir;
    std::string path = dir.file("two.zip");
    TwoMembers() {
        zip_writer::Archive a;
        a.entries = {zip_writer::storedEntry("first.txt", "one\n"),
                     zip_writer::deflatedEntry("second.txt", std::string(3000, 'b'))};
        zip_writer::writeZip(path, a);
    }
};

// Returns a handle the caller must pz_close. A failed open is recorded but does not stop the test,
// as a function that returns a value cannot use ASSERT.
pz_archive *openOrFail(const std::string &path) {
    pz_archive *a = nullptr;
    EXPECT_EQ(pz_open_path(path.c_str(), nullptr, &a), PZ_OK) << pz_last_error(a);
    return a;
}

// Options for a plain run with no callbacks. They keep only the pointer to the destination, so
// that string must outlive their last use.
pz_extract_options extractOptions(const std::string &destination) {
    pz_extract_options o{};
    o.struct_size = sizeof o;
    o.destination = destination.c_str();
    // Several tests extract into one directory again and again, and no ask callback is set to
    // settle what happens to the files already there.
    o.overwrite = PZ_OVERWRITE_ALWAYS;
    return o;
}

// A caller's record of `size` bytes inside a larger buffer whose other bytes are marked, so
// that a write past the record shows.
struct MarkedRecord {
    std::vector<unsigned char> bytes;
    // The 64 spare bytes serve two ends: they catch a write past the record, and they leave room
    // for the size field even when the record is said to be 0 bytes long.
    explicit MarkedRecord(size_t size) : bytes(size + 64, kUntouched) {
        // struct_size is the first field of these records, so the size goes in at offset 0, as a
        // caller would set it.
        std::memcpy(bytes.data(), &size, sizeof size);
    }
    template <class Record>
    Record *as() { return reinterpret_cast<Record *>(bytes.data()); }
    // The size as it stands after a call, which shows whether the library rewrote it.
    size_t sizeField() const {
        size_t s;
        std::memcpy(&s, bytes.data(), sizeof s);
        return s;
    }
    // True when each byte from offset to the end of the buffer, spare bytes included, still has
    // the mark.
    bool untouchedFrom(size_t offset) const {
        for (size_t i = offset; i < bytes.size(); ++i)
            if (bytes[i] != kUntouched) return false;
        return true;
    }
};

// The library fills the smaller of the two sizes and stores that number in struct_size. For a
// record 32 bytes larger than pz_entry, it writes sizeof(pz_entry) bytes, and the 32 after them
// must keep their mark along with the spare ones.
TEST(ModernRecords, AnEntryIsFilledUpToTheCallersSizeAndSaysHowMuch) {
    TwoMembers fixture;
    pz_archive *a = openOrFail(fixture.path);
    struct Case {
        const char *what;
        size_t callerSize;
        size_t filled;
    } cases[] = {
        {"this version's record", sizeof(pz_entry), sizeof(pz_entry)},
        {"an older caller's record", kEntryFirstSize, kEntryFirstSize},
        {"a newer caller's larger record", sizeof(pz_entry) + 32, sizeof(pz_entry)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MarkedRecord record(c.callerSize);
        ASSERT_EQ(pz_entry_at(a, 1, record.as<pz_entry>()), PZ_OK) << pz_last_error(a);
        EXPECT_EQ(record.sizeField(), c.filled);
        EXPECT_STREQ(record.as<pz_entry>()->name, "second.txt");
        EXPECT_EQ(record.as<pz_entry>()->size, 3000u);
        // 8 is the ZIP format's number for Deflate, the method of the second member.
        EXPECT_EQ(record.as<pz_entry>()->method, 8u);
        EXPECT_EQ(record.as<pz_entry>()->index, 1u);
        EXPECT_TRUE(record.untouchedFrom(c.filled));
    }
    pz_close(a);
}

TEST(ModernRecords, ARecordTooSmallIsRefusedAndLeftAlone) {
    TwoMembers fixture;
    pz_archive *a = openOrFail(fixture.path);
    // No size at all, a record with room for nothing but the size field, and one byte less than
    // the first version: the last pins the exact lower limit, which the test above shows to be
    // accepted.
    for (size_t size : {size_t(0), sizeof(size_t), kEntryFirstSize - 1}) {
        SCOPED_TRACE("entry record of " + std::to_string(size) + " bytes");
        MarkedRecord record(size);
        EXPECT_EQ(pz_entry_at(a, 0, record.as<pz_entry>()), PZ_E_INVALID);
        EXPECT_NE(std::string(pz_last_error(a)).find("struct_size"), std::string::npos)
            << pz_last_error(a);
        // A refusal must not store a size either, or a caller who tries again would pass a number
        // it never chose.
        EXPECT_EQ(record.sizeField(), size);
        EXPECT_TRUE(record.untouchedFrom(sizeof(size_t)));
    }
    ScratchDir out;
    const pz_extract_options o = extractOptions(out.path());
    // The same lower limit for the summary, whose smallest accepted size is used in the next test.
    for (size_t size : {size_t(0), kSummaryFirstSize - 1}) {
        SCOPED_TRACE("summary record of " + std::to_string(size) + " bytes");
        MarkedRecord record(size);
        EXPECT_EQ(pz_extract(a, &o, record.as<pz_extract_summary>()), PZ_E_INVALID);
        EXPECT_NE(std::string(pz_last_error(a)).find("struct_size"), std::string::npos)
            << pz_last_error(a);
        EXPECT_TRUE(record.untouchedFrom(sizeof(size_t)));
        // The summary is checked before extraction starts, so a wrong record costs the caller no
        // files.
        EXPECT_TRUE(test_support::tree(out.path()).empty()) << "nothing is extracted";
    }
    pz_close(a);
}

// Two runs by three record sizes into one directory. The filled part must be right after a failure
// too, since a caller reads the summary to learn what happened.
TEST(ModernRecords, ASummaryIsFilledUpToTheCallersSizeOnSuccessAndFailure) {
    TwoMembers fixture;
    pz_archive *a = openOrFail(fixture.path);
    ScratchDir out;
    for (bool failing : {false, true}) {
        for (size_t size : {sizeof(pz_extract_summary), kSummaryFirstSize,
                            sizeof(pz_extract_summary) + 16}) {
            SCOPED_TRACE(std::string(failing ? "a failing" : "a good") + " run, record of " +
                         std::to_string(size) + " bytes");
            pz_extract_options o = extractOptions(out.path());
            // Declared in the loop body and not inside the if, so the array is still alive when
            // pz_extract reads it.
            const char *const missing[] = {"no such member"};
            if (failing) {
                o.include = missing;
                o.include_count = 1;
            }
            MarkedRecord record(size);
            EXPECT_EQ(pz_extract(a, &o, record.as<pz_extract_summary>()),
                      failing ? PZ_E_NO_MATCH : PZ_OK);
            // The record 16 bytes too large is filled only to the library's own size, the short
            // one to its own end.
            const size_t filled = std::min(size, sizeof(pz_extract_summary));
            EXPECT_EQ(record.sizeField(), filled);
            // The zeros of a failing run are proof of a write: the buffer held 0xA5 bytes before,
            // so a summary left alone would give a huge number.
            EXPECT_EQ(record.as<pz_extract_summary>()->selected, failing ? 0u : 2u);
            EXPECT_EQ(record.as<pz_extract_summary>()->extracted, failing ? 0u : 2u);
            EXPECT_TRUE(record.untouchedFrom(filled));
        }
    }
    pz_close(a);
}

// Records handed to callbacks carry the library's own size, so that a caller built against a
// later header can tell which fields are there.
TEST(ModernRecords, EntriesGivenToCallbacksCarryTheLibrarysSize) {
    TwoMembers fixture;
    pz_archive *a = openOrFail(fixture.path);
    ScratchDir out;
    pz_extract_options o = extractOptions(out.path());
    std::vector<size_t> sizes;
    o.user = &sizes;
    // A lambda without captures converts to the plain function pointer the C interface takes, so
    // the vector has to come in through user.
    o.progress = [](const pz_event_info *info, void *user) {
        // The entry is read at each event without a check, so the test also relies on each event
        // of this run carrying one.
        static_cast<std::vector<size_t> *>(user)->push_back(info->entry->struct_size);
        return 0;
    };
    // A null summary is allowed when the caller does not want the numbers.
    ASSERT_EQ(pz_extract(a, &o, nullptr), PZ_OK) << pz_last_error(a);
    // Without this the loop below would pass on a run that reported nothing.
    ASSERT_FALSE(sizes.empty());
    for (size_t s : sizes) EXPECT_EQ(s, sizeof(pz_entry));
    pz_close(a);
}

// Each call that takes an index answers one past the end with PZ_E_BAD_INDEX and a text of
// its own (not the text left by the failure before it).
TEST(ModernContracts, AnIndexPastTheEndFailsWithATextNamingIt) {
    TwoMembers fixture;
    pz_archive *a = openOrFail(fixture.path);
    ScratchDir out;
    const std::string target = out.file("x");
    struct Call {
        const char *name;
        // One shape for four different calls, so that the loop can try each at the same indexes.
        // The lambdas capture nothing and get the archive, target path and index as arguments; a
        // call that has no use for the path leaves it unnamed.
        int (*call)(pz_archive *, const std::string &, uint64_t);
    } calls[] = {
        {"pz_entry_at",
         [](pz_archive *archive, const std::string &, uint64_t index) {
             pz_entry e{sizeof(pz_entry)};
             return pz_entry_at(archive, index, &e);
         }},
        {"pz_extract_entry_to",
         [](pz_archive *archive, const std::string &to, uint64_t index) {
             return pz_extract_entry_to(archive, index, to.c_str(), nullptr);
         }},
        {"pz_reader_open",
         [](pz_archive *archive, const std::string &, uint64_t index) {
             // Starts as null and is closed whatever the result, so a reader opened by mistake
             // would not leak.
             pz_reader *r = nullptr;
             const int result = pz_reader_open(archive, index, nullptr, &r);
             pz_reader_close(r);
             return result;
         }},
        {"pz_extract with indexes",
         [](pz_archive *archive, const std::string &to, uint64_t index) {
             pz_extract_options o{};
             o.struct_size = sizeof o;
             // Cuts the file name off the target: '/tmp/s/x' gives '/tmp/s'. The string needs a
             // name of its own because the options point into it during the call.
             const std::string dir = to.substr(0, to.rfind('/'));
             o.destination = dir.c_str();
             // A list of one, taken from the address of the parameter, which lives until the call
             // returns.
             o.indexes = &index;
             o.index_count = 1;
             return pz_extract(archive, &o, nullptr);
         }},
    };
    for (const Call &c : calls) {
        // 2 is the nearest index past the end. 1 << 40 has its low 32 bits all zero, so code that
        // cut the index to 32 bits would see 0 and wrongly succeed with the first member.
        for (uint64_t index : {uint64_t(2), uint64_t(1) << 40}) {
            SCOPED_TRACE(std::string(c.name) + " at index " + std::to_string(index));
            // Leave a different failure's text behind first.
            pz_entry small{};
            // A struct_size of 0 fails with PZ_E_INVALID and a text about the record, so a call
            // that forgot to set its own text would be caught below.
            ASSERT_EQ(pz_entry_at(a, 0, &small), PZ_E_INVALID);
            EXPECT_EQ(c.call(a, target, index), PZ_E_BAD_INDEX);
            const std::string text = pz_last_error(a);
            // The text has to name the archive, the index as given and the reason, so that it is
            // of use without further context.
            EXPECT_NE(text.find("two.zip"), std::string::npos) << text;
            EXPECT_NE(text.find(std::to_string(index)), std::string::npos) << text;
            EXPECT_NE(text.find("past the last entry"), std::string::npos) << text;
            // The target must not appear, not even as an empty file.
            EXPECT_FALSE(test_support::fileExists(target));
        }
    }
    pz_close(a);
}

// Each case breaks one rule and names the words expected in the error text. The third pairs a good
// flag with a bad one: the text must name 0x4000, and the known bit must not let the other
// through.
TEST(ModernContracts, UnknownFlagBitsAndPoliciesAreRefusedBeforeAnythingIsWritten) {
    TwoMembers fixture;
    pz_archive *a = openOrFail(fixture.path);
    ScratchDir out;
    struct Case {
        const char *what;
        uint32_t flags;
        // An int and not the enum type, so that it can hold 99 and -1, which are no policies.
        int overwrite;
        const char *words;
    } cases[] = {
        {"the highest flag bit", 0x80000000u, PZ_OVERWRITE_ALWAYS, "unknown flag bits 0x80000000"},
        {"the bit after the last flag", PZ_EXTRACT_OWNERS << 1, PZ_OVERWRITE_ALWAYS,
         "unknown flag bits"},
        {"a known flag with an unknown one", PZ_EXTRACT_TEST | 0x4000u, PZ_OVERWRITE_ALWAYS,
         "0x4000"},
        {"overwrite policy 99", 0, 99, "unknown overwrite policy 99"},
        {"a negative overwrite policy", 0, -1, "unknown overwrite policy -1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pz_extract_options o = extractOptions(out.path());
        o.flags = c.flags;
        // Copying the bytes avoids a conversion of an out-of-range number to the enum in C++.
        std::memcpy(&o.overwrite, &c.overwrite, sizeof o.overwrite);  // as a C caller stores it
        pz_extract_summary summary{sizeof summary};
        EXPECT_EQ(pz_extract(a, &o, &summary), PZ_E_INVALID);
        EXPECT_NE(std::string(pz_last_error(a)).find(c.words), std::string::npos)
            << pz_last_error(a);
        EXPECT_EQ(summary.extracted, 0u);
        EXPECT_TRUE(test_support::tree(out.path()).empty());
    }
    // Every known flag together is taken.
    pz_extract_options o = extractOptions(out.path());
    // PZ_EXTRACT_TEST is in the set, so this run reads the members and writes no files.
    o.flags = PZ_EXTRACT_TEST | PZ_EXTRACT_JUNK_PATHS | PZ_EXTRACT_NO_DIRS | PZ_EXTRACT_TEXT |
              PZ_EXTRACT_SETID | PZ_EXTRACT_NO_LINKS | PZ_EXTRACT_CASELESS |
              PZ_EXTRACT_KEEP_GOING | PZ_EXTRACT_NO_TIMES;
    EXPECT_EQ(pz_extract(a, &o, nullptr), PZ_OK) << pz_last_error(a);
    pz_close(a);
}

// Both ways of opening must refuse the bit, and both must leave a text that pz_last_error can find
// after the failure.
TEST(ModernContracts, AnUnknownOpenFlagIsRefused) {
    TwoMembers fixture;
    const std::vector<uint8_t> bytes = test_support::readFile(fixture.path);
    pz_open_options options{sizeof options, 0x100u};
    for (bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "pz_open_memory" : "pz_open_path");
        pz_archive *a = nullptr;
        const int result = fromMemory
                               ? pz_open_memory(bytes.data(), bytes.size(), "two.zip", &options, &a)
                               : pz_open_path(fixture.path.c_str(), &options, &a);
        EXPECT_EQ(result, PZ_E_INVALID);
        EXPECT_NE(std::string(pz_last_error(a)).find("unknown flag bits 0x100"), std::string::npos)
            << pz_last_error(a);
        // The close comes after the text has been read and is made although the open failed, so
        // whatever handle was left is released.
        pz_close(a);
    }
    // The same record with a known flag opens the same file, which shows that the refusal above
    // was due to the bit and not to the record.
    options.flags = PZ_OPEN_LENIENT_COUNT;
    pz_archive *a = nullptr;
    EXPECT_EQ(pz_open_path(fixture.path.c_str(), &options, &a), PZ_OK) << pz_last_error(a);
    pz_close(a);
}

// Readers outlive a pz_close of their archive: the archive lives on until the last reader is
// closed. A small member (decoded whole at the first read), a large one (decoded on the
// reader's own thread) and an archive in memory, closed before any read and in the middle.
TEST(ModernContracts, ReadersGoOnOnTheirThreadsAfterTheirArchiveIsClosed) {
    ScratchDir dir;
    const std::string path = dir.file("big.zip");
    std::string large;
    // Numbers that jump about (0, 7919, 15838 and so on, taken modulo 100003) give well over a
    // million bytes without a short repeating pattern, far more than the 4096-byte buffer below
    // takes at a time.
    for (uint64_t i = 0; i < 300000; ++i) large += std::to_string(i * 7919 % 100003) + ",";
    zip_writer::Archive spec;
    spec.entries = {zip_writer::storedEntry("small.txt", "a small member\n"),
                    zip_writer::deflatedEntry("large.txt", large)};
    // The bytes returned are the ones written to the file, so both ways of opening serve the same
    // archive.
    const zip_writer::Bytes bytes = zip_writer::writeZip(path, spec);
    for (bool fromMemory : {false, true}) {
        for (bool readFirst : {false, true}) {
            SCOPED_TRACE(std::string(fromMemory ? "in memory" : "from a file") +
                         (readFirst ? ", closed in the middle" : ", closed before reading"));
            pz_archive *a = nullptr;
            ASSERT_EQ(fromMemory ? pz_open_memory(bytes.data(), bytes.size(), "big.zip", nullptr, &a)
                                 : pz_open_path(path.c_str(), nullptr, &a),
                      PZ_OK);
            pz_reader *readers[2] = {nullptr, nullptr};
            ASSERT_EQ(pz_reader_open(a, 0, nullptr, &readers[0]), PZ_OK);
            ASSERT_EQ(pz_reader_open(a, 1, nullptr, &readers[1]), PZ_OK);
            std::string got[2];
            char buffer[4096];
            size_t n = 0;
            if (readFirst) {
                for (int k = 0; k < 2; ++k) {
                    // Five bytes from each member, 'a sma' from the small one, so that both
                    // readers have begun but neither has finished when the archive is closed.
                    ASSERT_EQ(pz_read(readers[k], buffer, 5, &n), PZ_OK);
                    got[k].append(buffer, n);
                }
            }
            // From here on nothing but the readers holds the archive, and both loops below must
            // still reach the end of their member.
            pz_close(a);
            // Each rest read on a thread of its own, as the interface allows.
            std::thread second([&] {
                size_t m = 0;
                // PZ_OK with a count of 0 is the end of the member. An error ends the loop as well
                // and shows as a text that is too short in the comparison with large.
                while (pz_read(readers[1], buffer, sizeof buffer, &m) == PZ_OK && m != 0)
                    got[1].append(buffer, m);
            });
            // This thread has its own buffer and count, while the other uses buffer and m, and
            // each fills its own element of got; with nothing shared, no lock is needed.
            char small[64];
            int last = PZ_OK;
            while ((last = pz_read(readers[0], small, sizeof small, &n)) == PZ_OK && n != 0)
                got[0].append(small, n);
            // Must come before got[1] is looked at and before the readers are closed. No ASSERT
            // may stand between the thread's start and this line: it would return with the thread
            // unjoined, which ends the process.
            second.join();
            EXPECT_EQ(last, PZ_OK) << pz_reader_error(readers[0]);
            EXPECT_EQ(got[0], "a small member\n");
            EXPECT_EQ(got[1], large);
            pz_reader_close(readers[1]);
            pz_reader_close(readers[0]);
        }
    }
    // Through pz.hpp: a Reader kept past the Archive that made it.
    pz::Reader kept;
    {
        pz::Archive zip(path);
        // Reader is assigned out of the block, and zip is destroyed at the closing brace before a
        // single byte has been read.
        kept = zip.open(zip.find("large.txt"));
    }
    EXPECT_EQ(kept.readAll(), large);
}

TEST(ModernContracts, TheLibrarysVersionIsTheHeaders) {
    const std::string header = std::to_string(PZ_VERSION_MAJOR) + "." +
                               std::to_string(PZ_VERSION_MINOR) + "." +
                               std::to_string(PZ_VERSION_PATCH);
    // The function answers for the library as built, the macros for the header the test was
    // compiled with; a mismatch means the two do not belong together.
    EXPECT_EQ(std::string(pz_version()), header);
    // The number is also written out here, so a change of version has to change this line too.
    EXPECT_EQ(header, "0.3.0");
}

}  // namespace
