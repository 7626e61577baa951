// Archives from a forward-only source through the modern interface: extraction and testing as
// the members come (the files, the events, the summary), the selection by pattern and by the
// order met, the central directory's disagreements (the member's file removed, a failed end
// event), a source that fails or ends early, and the source's single use and close.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pz.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using test_support::ScratchDir;
using zip_writer::Bytes;

// Bytes handed out in pieces of at most `piece`, as a pipe would.
struct Pipe {
    Bytes bytes;
    size_t at = 0;
    size_t piece = 1000;
    size_t failAt = SIZE_MAX;  // a read from here on fails
    int closes = 0;

    static int64_t read(void *user, void *buffer, size_t length) {
        Pipe &p = *static_cast<Pipe *>(user);
        if (p.at >= p.failAt) return -1;
        const size_t n = std::min({length, p.piece, p.bytes.size() - p.at});
        std::memcpy(buffer, p.bytes.data() + p.at, n);
        p.at += n;
        return int64_t(n);
    }
    static const char *error(void *) { return "the pipe broke"; }
    static void close(void *user) { ++static_cast<Pipe *>(user)->closes; }

    pz_archive *open() {
        pz_source s{};
        s.struct_size = sizeof s;
        s.kind = PZ_SOURCE_FORWARD_ONLY;
        s.size = PZ_SOURCE_SIZE_UNKNOWN;
        s.read = read;
        s.error = error;
        s.close = close;
        s.user = this;
        s.name = "pipe";
        pz_archive *archive = nullptr;
        EXPECT_EQ(pz_open_source(&s, nullptr, &archive), PZ_OK);
        return archive;
    }
};

struct Events {
    std::vector<std::string> lines;  // "name: result[: error]" for every end event
    static int record(const pz_event_info *info, void *user) {
        if (info->event != PZ_EVENT_END) return 0;
        std::string line = std::string(info->entry->name) + ": " + std::to_string(info->result);
        if (info->error != nullptr && *info->error != '\0') line += std::string(": ") + info->error;
        static_cast<Events *>(user)->lines.push_back(line);
        return 0;
    }
};

struct Ran {
    int result = -1;
    std::string error;
    pz_extract_summary summary{};
    Events events;
};

Ran extractFrom(Pipe &pipe, const std::string &destination, uint32_t flags,
                std::vector<const char *> include = {}, std::vector<uint64_t> indexes = {}) {
    Ran ran;
    pz_archive *archive = pipe.open();
    pz_extract_options o{};
    o.struct_size = sizeof o;
    o.destination = destination.c_str();
    o.flags = flags | PZ_EXTRACT_KEEP_GOING;
    o.include = include.empty() ? nullptr : include.data();
    o.include_count = include.size();
    o.indexes = indexes.empty() ? nullptr : indexes.data();
    o.index_count = indexes.size();
    o.progress = Events::record;
    o.user = &ran.events;
    ran.summary.struct_size = sizeof ran.summary;
    ran.result = pz_extract(archive, &o, &ran.summary);
    ran.error = pz_last_error(archive);
    pz_close(archive);
    EXPECT_EQ(pipe.closes, 1);
    return ran;
}

std::string noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (char &c : out) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 24);
    }
    return out;
}

// Stored and deflated members, each with a data descriptor after its data and nothing in
// its local header but zeros, as a writer that cannot seek back makes them.
zip_writer::Entry described(zip_writer::Entry e) {
    const Bytes stored = e.stored.value_or(e.deflate ? zip_writer::rawDeflate(e.content) : e.content);
    e.flags |= 8;
    e.localCrc = 0;
    e.localCompressedSize = 0;
    e.localUncompressedSize = 0;
    zip_writer::put32(e.afterData, 0x08074B50);
    zip_writer::put32(e.afterData, zip_writer::crc32Of(e.content));
    zip_writer::put32(e.afterData, uint32_t(stored.size()));
    zip_writer::put32(e.afterData, uint32_t(e.content.size()));
    return e;
}

zip_writer::Archive sample() {
    zip_writer::Archive archive;
    archive.entries = {zip_writer::directoryEntry("docs/"),
                       described(zip_writer::storedEntry("docs/a.txt", "the first")),
                       described(zip_writer::deflatedEntry("docs/b.bin", noise(200000, 5))),
                       zip_writer::storedEntry("c.txt", "plain sizes"),
                       described(zip_writer::deflatedEntry("d.txt", std::string(70000, 'd')))};
    return archive;
}

TEST(PzStream, ExtractsAndTestsTheMembersAsTheyCome) {
    ScratchDir dir;
    Pipe pipe;
    pipe.bytes = zip_writer::build(sample());
    const Ran ran = extractFrom(pipe, dir.file("out"), 0);
    EXPECT_EQ(ran.result, PZ_OK) << ran.error;
    EXPECT_EQ(ran.summary.selected, 5u);
    EXPECT_EQ(ran.summary.extracted, 5u);
    EXPECT_EQ(test_support::slurp(dir.file("out/docs/a.txt")), "the first");
    EXPECT_EQ(test_support::slurp(dir.file("out/docs/b.bin")), noise(200000, 5));
    EXPECT_EQ(test_support::slurp(dir.file("out/c.txt")), "plain sizes");
    EXPECT_EQ(test_support::slurp(dir.file("out/d.txt")), std::string(70000, 'd'));
    EXPECT_EQ(pipe.at, pipe.bytes.size());  // read to the end, the directory too

    Pipe again;
    again.bytes = pipe.bytes;
    again.piece = 1;  // a byte at a time
    const Ran tested = extractFrom(again, dir.file("unused"), PZ_EXTRACT_TEST);
    EXPECT_EQ(tested.result, PZ_OK) << tested.error;
    EXPECT_EQ(tested.summary.extracted, 5u);
    EXPECT_FALSE(test_support::fileExists(dir.file("unused")));
}

TEST(PzStream, SelectsByPatternAndByTheOrderMet) {
    ScratchDir dir;
    Pipe byPattern;
    byPattern.bytes = zip_writer::build(sample());
    const Ran patterned = extractFrom(byPattern, dir.file("p"), 0, {"*.txt"});
    EXPECT_EQ(patterned.result, PZ_OK) << patterned.error;
    EXPECT_EQ(test_support::tree(dir.file("p")),
              (std::vector<std::string>{"c.txt", "d.txt", "docs/", "docs/a.txt"}));

    Pipe byIndex;
    byIndex.bytes = byPattern.bytes;
    const Ran indexed = extractFrom(byIndex, dir.file("i"), 0, {}, {2, 4});
    EXPECT_EQ(indexed.result, PZ_OK) << indexed.error;
    EXPECT_EQ(test_support::tree(dir.file("i")),
              (std::vector<std::string>{"d.txt", "docs/", "docs/b.bin"}));
}

TEST(PzStream, TheDirectoryDisagreeingRemovesTheMembersFile) {
    ScratchDir dir;
    zip_writer::Archive archive = sample();
    archive.entries[3].localName = zip_writer::bytesOf("sneaked.txt");  // listed as c.txt
    Pipe pipe;
    pipe.bytes = zip_writer::build(archive);
    const Ran ran = extractFrom(pipe, dir.file("out"), 0);
    EXPECT_EQ(ran.result, PZ_E_BAD_ARCHIVE);
    EXPECT_EQ(ran.summary.extracted, 4u);
    EXPECT_EQ(ran.summary.failed, 1u);
    EXPECT_FALSE(test_support::fileExists(dir.file("out/sneaked.txt")));
    EXPECT_TRUE(test_support::fileExists(dir.file("out/d.txt")));
    ASSERT_EQ(ran.events.lines.size(), 6u);
    EXPECT_EQ(ran.events.lines[3], "sneaked.txt: 0");
    EXPECT_EQ(ran.events.lines[5],
              "sneaked.txt: 3: 'sneaked.txt': the central directory names it 'c.txt'; its file "
              "was removed");

    // A test run reports it the same way (with no file to remove), a directory's too.
    archive.entries[0].localName = zip_writer::bytesOf("odd/");  // listed as docs/
    Pipe tested;
    tested.bytes = zip_writer::build(archive);
    const Ran test = extractFrom(tested, dir.file("unused"), PZ_EXTRACT_TEST);
    EXPECT_EQ(test.result, PZ_E_BAD_ARCHIVE);
    EXPECT_EQ(test.summary.extracted, 3u);
    EXPECT_EQ(test.summary.failed, 2u);
    ASSERT_EQ(test.events.lines.size(), 7u);
    EXPECT_EQ(test.events.lines[5], "odd/: 3: 'odd/': the central directory names it 'docs/'");
    EXPECT_EQ(test.events.lines[6],
              "sneaked.txt: 3: 'sneaked.txt': the central directory names it 'c.txt'");
}

TEST(PzStream, ASourceThatFailsOrEndsEarlyNamesItsReason) {
    ScratchDir dir;
    const zip_writer::Layout layout = zip_writer::layout(sample());
    struct Case {
        const char *what;
        size_t cut;     // bytes the pipe has
        size_t failAt;  // where its reads fail
        int result;
        const char *error;
        uint64_t extracted;
    };
    const Case cases[] = {
        {"a read that fails inside a member", layout.bytes.size(), layout.localOffsets[2] + 2000,
         PZ_E_READ, "'pipe': cannot read: the pipe broke", 2},
        {"a stream that ends inside a member", layout.localOffsets[2] + 2000, SIZE_MAX, PZ_E_READ,
         "'pipe': the archive ends inside 'docs/b.bin'", 2},
        {"a stream that ends before the directory", layout.centralOffset, SIZE_MAX,
         PZ_E_BAD_ARCHIVE,
         "'pipe': the archive ends without a central directory; the members read were checked "
         "by their own CRC-32 only",
         5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pipe pipe;
        pipe.bytes.assign(layout.bytes.begin(), layout.bytes.begin() + c.cut);
        pipe.failAt = c.failAt;
        const Ran ran = extractFrom(pipe, dir.file("out"), PZ_EXTRACT_TEST);
        EXPECT_EQ(ran.result, c.result);
        EXPECT_EQ(ran.error, c.error);
        EXPECT_EQ(ran.summary.extracted, c.extracted);
    }
}

// What a test run with `data` hands on: the bytes of each member between its events, and
// the end event's entry with the sizes and CRC-32 its data descriptor gave.
struct Handed {
    std::vector<std::string> order;  // "begin name", "end name crc size", in event order
    std::string current;             // the bytes of the member in hand
    std::vector<std::string> bytes;  // each member's bytes, as handed on
    int stopAfter = -1;              // answer non-zero on the data call after this many bytes

    static int event(const pz_event_info *info, void *user) {
        Handed &h = *static_cast<Handed *>(user);
        if (info->event == PZ_EVENT_BEGIN) {
            h.current.clear();
            h.order.push_back(std::string("begin ") + info->entry->name);
        } else if (info->event == PZ_EVENT_END) {
            h.bytes.push_back(h.current);
            h.order.push_back(std::string("end ") + info->entry->name + " " +
                              std::to_string(info->entry->crc32) + " " +
                              std::to_string(info->entry->size) + " " + std::to_string(info->result));
        }
        return 0;
    }
    static int data(const pz_entry *entry, const void *bytes, size_t length, void *user) {
        Handed &h = *static_cast<Handed *>(user);
        EXPECT_EQ(h.order.back(), std::string("begin ") + entry->name);
        h.current.append(static_cast<const char *>(bytes), length);
        return h.stopAfter >= 0 && h.current.size() > size_t(h.stopAfter) ? 1 : 0;
    }
};

TEST(PzStream, ATestRunHandsOnEachMembersBytesAsTheyCome) {
    Pipe pipe;
    pipe.bytes = zip_writer::build(sample());
    pz_archive *archive = pipe.open();
    Handed handed;
    pz_extract_options o{};
    o.struct_size = sizeof o;
    o.flags = PZ_EXTRACT_TEST;
    o.progress = Handed::event;
    o.data = Handed::data;
    o.user = &handed;
    EXPECT_EQ(pz_extract(archive, &o, nullptr), PZ_OK) << pz_last_error(archive);
    pz_close(archive);
    const std::string b = noise(200000, 5), d(70000, 'd');
    EXPECT_EQ(handed.bytes, (std::vector<std::string>{"", "the first", b, "plain sizes", d}));
    auto end = [](const char *name, const std::string &content) {
        return std::string("end ") + name + " " + std::to_string(zip_writer::crc32Of(zip_writer::bytesOf(content))) +
               " " + std::to_string(content.size()) + " 0";
    };
    EXPECT_EQ(handed.order[3], end("docs/a.txt", "the first"));  // the descriptor's, not the zeros
    EXPECT_EQ(handed.order[5], end("docs/b.bin", b));
    EXPECT_EQ(handed.order[9], end("d.txt", d));

    // Non-zero from `data` stops the run.
    Pipe again;
    again.bytes = pipe.bytes;
    archive = again.open();
    Handed stopping;
    stopping.stopAfter = 1000;
    o.user = &stopping;
    EXPECT_EQ(pz_extract(archive, &o, nullptr), PZ_E_CANCELLED);
    EXPECT_EQ(stopping.bytes.size(), 3u);  // docs/b.bin ended cancelled, and nothing after it
    pz_close(archive);
}

TEST(PzStream, DataIsRefusedOutsideATestRunOfAStream) {
    ScratchDir dir;
    const Bytes bytes = zip_writer::build(sample());
    Handed handed;
    pz_extract_options o{};
    o.struct_size = sizeof o;
    o.destination = dir.path().c_str();
    o.data = Handed::data;
    o.user = &handed;
    Pipe pipe;
    pipe.bytes = bytes;
    pz_archive *archive = pipe.open();
    EXPECT_EQ(pz_extract(archive, &o, nullptr), PZ_E_INVALID);  // an extraction
    pz_close(archive);
    ASSERT_EQ(pz_open_memory(bytes.data(), bytes.size(), "memory", nullptr, &archive), PZ_OK);
    o.flags = PZ_EXTRACT_TEST;
    EXPECT_EQ(pz_extract(archive, &o, nullptr), PZ_E_INVALID);  // a test over the directory
    EXPECT_EQ(std::string(pz_last_error(archive)),
              "pz_extract: data is handed on only in a test run of a forward-only source");
    pz_close(archive);
    EXPECT_TRUE(handed.order.empty());
}

TEST(PzStream, TheSourceIsReadOnceAndClosedOnce) {
    ScratchDir dir;
    Pipe pipe;
    pipe.bytes = zip_writer::build(sample());
    pz_archive *archive = pipe.open();
    EXPECT_EQ(pz_entry_count(archive), 0u);
    pz_reader *reader = nullptr;
    EXPECT_EQ(pz_reader_open(archive, 0, nullptr, &reader), PZ_E_BAD_INDEX);
    pz_extract_options o{};
    o.struct_size = sizeof o;
    o.flags = PZ_EXTRACT_TEST;
    EXPECT_EQ(pz_extract(archive, &o, nullptr), PZ_OK) << pz_last_error(archive);
    EXPECT_EQ(pz_extract(archive, &o, nullptr), PZ_E_INVALID);
    EXPECT_EQ(std::string(pz_last_error(archive)),
              "'pipe': the source can be read only once, from start to end, and it has been read");
    EXPECT_EQ(pipe.closes, 0);
    pz_close(archive);
    EXPECT_EQ(pipe.closes, 1);
}

// Listing a stream: the central directory's entries and comment, read through to the end
// without writing anything; the data gone by, nothing can be read after; a stream that ends
// before its directory, or holds no archive, is refused with the reason.
TEST(PzStream, ListsTheDirectoryOfAStream) {
    zip_writer::Archive archive = sample();
    archive.comment = zip_writer::bytesOf("the archive's comment");
    Pipe pipe;
    pipe.bytes = zip_writer::build(archive);
    pz_archive *handle = pipe.open();
    ASSERT_EQ(pz_read_directory(handle), PZ_OK) << pz_last_error(handle);
    EXPECT_EQ(pipe.at, pipe.bytes.size());
    ASSERT_EQ(pz_entry_count(handle), 5u);
    const char *names[] = {"docs/", "docs/a.txt", "docs/b.bin", "c.txt", "d.txt"};
    for (uint64_t i = 0; i < 5; ++i) {
        pz_entry entry{sizeof(pz_entry)};
        ASSERT_EQ(pz_entry_at(handle, i, &entry), PZ_OK);
        EXPECT_STREQ(entry.name, names[i]);
    }
    pz_entry b{sizeof(pz_entry)};
    ASSERT_EQ(pz_entry_at(handle, 2, &b), PZ_OK);
    EXPECT_EQ(b.size, 200000u);
    uint64_t found = 0;
    EXPECT_EQ(pz_find(handle, "d.txt", &found), PZ_OK);
    EXPECT_EQ(found, 4u);
    size_t length = 0;
    EXPECT_EQ(std::string(pz_comment(handle, &length)), "the archive's comment");
    pz_reader *reader = nullptr;
    EXPECT_EQ(pz_reader_open(handle, 1, nullptr, &reader), PZ_E_INVALID);
    EXPECT_EQ(std::string(pz_last_error(handle)),
              "'pipe': the source can be read only once, from start to end, and it has been read");
    pz_extract_options o{};
    o.struct_size = sizeof o;
    o.flags = PZ_EXTRACT_TEST;
    EXPECT_EQ(pz_extract(handle, &o, nullptr), PZ_E_INVALID);
    EXPECT_EQ(pz_read_directory(handle), PZ_E_INVALID);
    pz_close(handle);
    EXPECT_EQ(pipe.closes, 1);

    const zip_writer::Layout layout = zip_writer::layout(sample());
    struct Case {
        const char *what;
        Bytes bytes;
        int result;
        const char *error;
    };
    const Case cases[] = {
        {"a stream that ends before its directory",
         Bytes(layout.bytes.begin(), layout.bytes.begin() + layout.centralOffset), PZ_E_BAD_ARCHIVE,
         "'pipe': the archive ends without a central directory; nothing to list"},
        {"a stream that ends inside a member",
         Bytes(layout.bytes.begin(), layout.bytes.begin() + layout.localOffsets[2] + 2000),
         PZ_E_BAD_ARCHIVE, "'pipe': the archive ends inside 'docs/b.bin'"},
        {"no archive at all", zip_writer::bytesOf("just some text"), PZ_E_BAD_ARCHIVE,
         "'pipe': not a ZIP archive (no local header found)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pipe cut;
        cut.bytes = c.bytes;
        pz_archive *opened = cut.open();
        EXPECT_EQ(pz_read_directory(opened), c.result);
        EXPECT_EQ(std::string(pz_last_error(opened)), c.error);
        EXPECT_EQ(pz_entry_count(opened), 0u);
        pz_close(opened);
    }
}

}  // namespace
