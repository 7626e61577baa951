// Archives from a forward-only source through the modern interface: extraction and testing as
// the members come (the files, the events, the summary), the selection by pattern and by the
// order met, the central directory's disagreements (the member's file removed, a failed end
// event), a source that fails or ends early, and the source's single use and close.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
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

// PKWARE's traditional cipher, as the application note describes it, to make the encrypted
// members of the tests below: three keys stepped by the CRC-32 table with each plain byte.
struct TraditionalCipher {
    uint32_t keys[3] = {0x12345678u, 0x23456789u, 0x34567890u};
    static uint32_t crcByte(uint32_t crc, uint8_t b) {
        crc ^= b;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        return crc;
    }
    void update(uint8_t plain) {
        keys[0] = crcByte(keys[0], plain);
        keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
        keys[2] = crcByte(keys[2], uint8_t(keys[1] >> 24));
    }
    explicit TraditionalCipher(const std::string &password) {
        for (char c : password) update(uint8_t(c));
    }
    uint8_t encrypt(uint8_t plain) {
        const uint32_t t = uint16_t(keys[2] | 2);  // unsigned: the product passes INT_MAX
        const uint8_t out = uint8_t(plain ^ uint8_t((t * (t ^ 1u)) >> 8));
        update(plain);
        return out;
    }
};

// `e` encrypted with `password`: its stored bytes behind the 12-byte header, whose last byte
// is the check byte (the CRC's high byte, or the time's when sizes follow the data).
zip_writer::Entry encrypted(zip_writer::Entry e, const std::string &password) {
    const Bytes data = e.stored.value_or(e.deflate ? zip_writer::rawDeflate(e.content) : e.content);
    const bool follows = (e.flags & 8) != 0;
    TraditionalCipher cipher(password);
    Bytes out;
    for (int i = 0; i < 11; ++i) out.push_back(cipher.encrypt(uint8_t(i * 37 + 5)));
    out.push_back(cipher.encrypt(follows ? uint8_t(e.dosTime >> 8)
                                         : uint8_t(zip_writer::crc32Of(e.content) >> 24)));
    for (uint8_t b : data) out.push_back(cipher.encrypt(b));
    e.stored = out;
    e.method = e.deflate ? 8 : 0;
    e.flags |= 1;
    if (follows) {
        // The descriptor's compressed size counts the header too.
        e.afterData.clear();
        zip_writer::put32(e.afterData, 0x08074B50);
        zip_writer::put32(e.afterData, zip_writer::crc32Of(e.content));
        zip_writer::put32(e.afterData, uint32_t(out.size()));
        zip_writer::put32(e.afterData, uint32_t(e.content.size()));
    }
    return e;
}

zip_writer::Archive encryptedSample() {
    zip_writer::Archive archive;
    archive.entries = {
        encrypted(zip_writer::deflatedEntry("sized.txt", std::string(5000, 's')), "S3cret"),
        encrypted(described(zip_writer::deflatedEntry("follows.bin", noise(90000, 7))), "S3cret"),
        encrypted(described(zip_writer::storedEntry("stored.txt", "stored and streamed")), "S3cret"),
        zip_writer::storedEntry("plain.txt", "in the clear")};
    return archive;
}

struct Answers {
    std::vector<std::string> given;  // handed out in turn
    int asked = 0;
    static int answer(const pz_entry *, int, char *buffer, size_t capacity, void *user) {
        Answers &a = *static_cast<Answers *>(user);
        if (size_t(a.asked) >= a.given.size()) return 0;
        std::snprintf(buffer, capacity, "%s", a.given[size_t(a.asked++)].c_str());
        return 1;
    }
};

// Encrypted members from a stream, decrypted as they come: with the sizes in the header or
// after the data (a deflated member finds its own end); stored data whose sizes follow it is
// refused with the reason and passed over; without the password, or with a wrong one, each
// is refused and the walk goes on; the question is asked until an answer opens it.
TEST(PzStream, DecryptsTraditionalMembersAsTheyCome) {
    struct Case {
        const char *what;
        const char *password;
        std::vector<std::string> answers;
        std::vector<std::string> ends;  // the end events
        int asked;
    };
    const std::string refusedStored =
        "stored.txt: 42: 'stored.txt': encrypted stored data whose sizes follow it cannot be "
        "read from a stream (its end cannot be told inside the ciphertext)";
    const Case cases[] = {
        {"the right password", "S3cret", {}, {"sized.txt: 0", "follows.bin: 0", refusedStored, "plain.txt: 0"}, 0},
        {"no password",
         nullptr,
         {},
         {"sized.txt: 41: 'sized.txt': encrypted, password required",
          "follows.bin: 41: 'follows.bin': encrypted, password required", refusedStored,
          "plain.txt: 0"},
         0},
        {"a wrong password",
         "guess",
         {},
         {"sized.txt: 44: 'sized.txt': incorrect password",
          "follows.bin: 44: 'follows.bin': incorrect password", refusedStored, "plain.txt: 0"},
         0},
        {"answers: a wrong one, then the right one (kept for the next member)",
         nullptr,
         {"guess", "S3cret"},
         {"sized.txt: 0", "follows.bin: 0", refusedStored, "plain.txt: 0"},
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        Pipe pipe;
        pipe.bytes = zip_writer::build(encryptedSample());
        pz_archive *archive = pipe.open();
        Answers answers{c.answers};
        Events events;
        pz_extract_options o{};
        o.struct_size = sizeof o;
        o.destination = dir.path().c_str();
        o.flags = PZ_EXTRACT_KEEP_GOING;
        o.password = c.password;
        o.progress = Events::record;
        o.ask_password = c.answers.empty() ? nullptr : Answers::answer;
        // The callbacks share `user`: the events go through a record of both.
        struct Both {
            Events *events;
            Answers *answers;
        } both{&events, &answers};
        o.user = &both;
        o.progress = [](const pz_event_info *info, void *user) {
            return Events::record(info, static_cast<Both *>(user)->events);
        };
        if (o.ask_password != nullptr)
            o.ask_password = [](const pz_entry *entry, int attempt, char *buffer, size_t capacity,
                                void *user) {
                return Answers::answer(entry, attempt, buffer, capacity,
                                       static_cast<Both *>(user)->answers);
            };
        EXPECT_NE(pz_extract(archive, &o, nullptr), PZ_OK);  // the stored member fails
        pz_close(archive);
        EXPECT_EQ(events.lines, c.ends);
        EXPECT_EQ(answers.asked, c.asked);
        const bool opened = c.ends[0] == "sized.txt: 0";
        EXPECT_EQ(test_support::fileExists(dir.file("sized.txt")), opened);
        if (opened) {
            EXPECT_EQ(test_support::slurp(dir.file("sized.txt")), std::string(5000, 's'));
            EXPECT_EQ(test_support::slurp(dir.file("follows.bin")), noise(90000, 7));
        }
        EXPECT_FALSE(test_support::fileExists(dir.file("stored.txt")));
        EXPECT_EQ(test_support::slurp(dir.file("plain.txt")), "in the clear");
    }
}

// WinZip AES from a stream (7-Zip's archive, sent through the pipe): decrypted and its
// authentication code checked as it comes; a wrong password is refused; a byte changed in the
// ciphertext fails the code.
TEST(PzStream, DecryptsWinZipAesMembersAsTheyCome) {
    if (!pz_has_aes()) GTEST_SKIP() << "no libcrypto";
    if (std::system("command -v 7zz >/dev/null 2>&1") != 0) GTEST_SKIP() << "no 7zz";
    ScratchDir dir;
    test_support::writeFile(dir.file("a.txt"), std::string(20000, 'a'));
    test_support::writeFile(dir.file("b.bin"), noise(50000, 9));
    const std::string make = "cd '" + dir.path() +
                             "' && 7zz a -tzip -mem=AES256 -pS3cret aes.zip a.txt b.bin >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string bytes = test_support::slurp(dir.file("aes.zip"));
    struct Case {
        const char *what;
        const char *password;
        bool tamper;
        std::vector<std::string> ends;
    };
    const Case cases[] = {
        {"the right password", "S3cret", false, {"a.txt: 0", "b.bin: 0"}},
        {"a wrong password",
         "guess",
         false,
         {"a.txt: 44: 'a.txt': incorrect password", "b.bin: 44: 'b.bin': incorrect password"}},
        {"a changed byte",
         "S3cret",
         true,
         {"a.txt: 0",
          "b.bin: 39: 'b.bin': bad authentication code (the data is damaged or was changed)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Pipe pipe;
        pipe.bytes.assign(bytes.begin(), bytes.end());
        if (c.tamper) {
            // A byte in the middle of b.bin's data (its local header is the second).
            const size_t second = bytes.find("PK\x03\x04", 4);
            pipe.bytes[second + 200] ^= 0x01;
        }
        pz_archive *archive = pipe.open();
        Events events;
        pz_extract_options o{};
        o.struct_size = sizeof o;
        o.flags = PZ_EXTRACT_TEST | PZ_EXTRACT_KEEP_GOING;
        o.password = c.password;
        o.progress = Events::record;
        o.user = &events;
        pz_extract(archive, &o, nullptr);
        pz_close(archive);
        EXPECT_EQ(events.lines, c.ends);
    }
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
