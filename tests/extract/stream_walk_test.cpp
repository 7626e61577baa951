// The forward-only walk: archives as each common writer sends them down a pipe (every form
// of data descriptor they use), stored data that holds what looks like descriptors and whole
// archives, the directory's disagreements with the members met, and streams that are cut
// short, carry a stub in front or hold a damaged member.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "extract/stream_walk.h"
#include "platform/forward_source.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using test_support::ScratchDir;
using zip_writer::Bytes;

struct Walked {
    std::map<std::string, std::string> contents;  // members read well
    std::vector<std::string> names;               // every member met, in order
    std::vector<std::string> failures;            // the error texts of members that failed
    bool directoryFound = false;
    std::vector<extract::Disagreement> disagreements;
    std::vector<std::string> notes;
    std::string error;  // the walk's, when it could not go on
};

bool collect(void *context, const uint8_t *data, size_t count) {
    static_cast<std::string *>(context)->append(reinterpret_cast<const char *>(data), count);
    return true;
}

// Memory handed out at most `piece` bytes a read, as a pipe gives what it holds.
class PieceSource final : public platform::ForwardSource {
public:
    PieceSource(const Bytes &bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
    int64_t read(void *buffer, size_t count) override {
        const size_t n = std::min({count, piece_, bytes_.size() - at_});
        if (n != 0) std::memcpy(buffer, bytes_.data() + at_, n);
        at_ += n;
        return int64_t(n);
    }

private:
    const Bytes &bytes_;
    size_t piece_;
    size_t at_ = 0;
};

Walked walkBytes(const Bytes &bytes, size_t piece = SIZE_MAX) {
    PieceSource source(bytes, piece);
    extract::StreamWalk walk(source, "pipe");
    extract::DecodeScratch scratch;
    Walked out;
    for (;;) {
        const extract::WalkStep step = walk.next();
        if (step == extract::WalkStep::kFailed) {
            out.error = walk.error();
            break;
        }
        if (step == extract::WalkStep::kEnd) break;
        const std::string name = walk.member().entry.name;
        out.names.push_back(name);
        std::string content;
        extract::MemberSink sink{&content, collect, nullptr};
        const extract::MemberOutcome outcome = walk.readMember(scratch, sink);
        if (outcome.result == extract::MemberResult::kOk)
            out.contents[name] = content;
        else
            out.failures.push_back(outcome.error);
    }
    out.directoryFound = walk.directoryFound();
    out.disagreements = walk.disagreements();
    out.notes = walk.notes();
    return out;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string all;
    for (const std::string &line : lines) all += line + "\n";
    return all;
}

// The files every writer packs, made by Python: text that deflates, bytes that do not, a
// member holding descriptor-like bytes, an empty file and a directory.
const char kSourceTree[] =
    "import os, random\n"
    "os.makedirs(root + '/tree/sub', exist_ok=True)\n"
    "open(root + '/tree/text.txt', 'w').write(''.join('line %d of the text\\n' % i for i in range(20000)))\n"
    "random.seed(7)\n"
    "open(root + '/tree/noise.bin', 'wb').write(bytes(random.getrandbits(8) for _ in range(150000)))\n"
    "open(root + '/tree/sub/looks.bin', 'wb').write(b'PK\\x07\\x08' + bytes(12) + b'PK\\x03\\x04' * 8)\n"
    "open(root + '/tree/sub/empty', 'wb').close()\n";

// Python's zipfile writing to a stream it cannot seek in: descriptors with their signature,
// 32-bit sizes (64-bit for the member forced to ZIP64), stored and deflated members.
const char kPythonPipe[] =
    "import zipfile, io\n"
    "class Pipe(io.RawIOBase):\n"
    "    def __init__(self, f): self.f = f\n"
    "    def writable(self): return True\n"
    "    def write(self, b): return self.f.write(b)\n"
    "with open(out, 'wb') as f, zipfile.ZipFile(Pipe(f), 'w') as z:\n"
    "    for name, method in [('text.txt', zipfile.ZIP_DEFLATED), ('noise.bin', zipfile.ZIP_STORED),\n"
    "                         ('sub/looks.bin', zipfile.ZIP_STORED), ('sub/empty', zipfile.ZIP_DEFLATED)]:\n"
    "        info = zipfile.ZipInfo(name)\n"
    "        info.compress_type = method\n"
    "        with z.open(info, 'w', force_zip64=(name == 'noise.bin')) as m:\n"
    "            m.write(open(root + '/tree/' + name, 'rb').read())\n"
    "    z.writestr('sub/', '')\n";

const char kBsdtarPipe[] =
    "import subprocess\n"
    "with open(out, 'wb') as f:\n"
    "    p = subprocess.Popen(['bsdtar', '-cf', '-', '--format', 'zip', '-C', root + '/tree', '.'],\n"
    "                         stdout=subprocess.PIPE)\n"
    "    for block in iter(lambda: p.stdout.read(65536), b''): f.write(block)\n"
    "    assert p.wait() == 0\n";

const char kBsdtarStoredPipe[] =
    "import subprocess\n"
    "with open(out, 'wb') as f:\n"
    "    p = subprocess.Popen(['bsdtar', '-cf', '-', '--format', 'zip', '--options', 'zip:compression=store',\n"
    "                          '-C', root + '/tree', '.'], stdout=subprocess.PIPE)\n"
    "    for block in iter(lambda: p.stdout.read(65536), b''): f.write(block)\n"
    "    assert p.wait() == 0\n";

const char kJar[] =
    "import subprocess\n"
    "subprocess.check_call(['jar', 'cf', out, '-C', root + '/tree', '.'])\n";

const char kJarStored[] =
    "import subprocess\n"
    "subprocess.check_call(['jar', 'cf0', out, '-C', root + '/tree', '.'])\n";

struct Writer {
    const char *name;
    const char *tool;  // a program the writer needs, or null
    const char *script;
};

bool onPath(const std::string &tool) {
    const std::string command = "command -v " + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

TEST(StreamWalk, ReadsEveryWritersDescriptorForms) {
    const Writer writers[] = {
        {"python zipfile to a pipe", nullptr, kPythonPipe},
        {"bsdtar to standard output", "bsdtar", kBsdtarPipe},
        {"bsdtar to standard output, stored", "bsdtar", kBsdtarStoredPipe},
        {"jar", "jar", kJar},
        {"jar, stored", "jar", kJarStored},
    };
    ScratchDir dir;
    test_support::runPython("root = '" + dir.path() + "'\n" + kSourceTree);
    const std::map<std::string, std::string> expected = {
        {"text.txt", test_support::slurp(dir.file("tree/text.txt"))},
        {"noise.bin", test_support::slurp(dir.file("tree/noise.bin"))},
        {"sub/looks.bin", test_support::slurp(dir.file("tree/sub/looks.bin"))},
        {"sub/empty", ""},
    };
    for (const Writer &writer : writers) {
        SCOPED_TRACE(writer.name);
        if (writer.tool != nullptr && !onPath(writer.tool)) {
            std::printf("note: %s is not installed; its archives are not tried\n", writer.tool);
            continue;
        }
        const std::string out = dir.file("made.zip");
        test_support::runPython("root = '" + dir.path() + "'\nout = '" + out + "'\n" + writer.script);
        const Walked walked = walkBytes(test_support::readFile(out));
        EXPECT_EQ(walked.error, "");
        EXPECT_EQ(joined(walked.failures), "");
        EXPECT_TRUE(walked.directoryFound) << joined(walked.notes);
        EXPECT_TRUE(walked.disagreements.empty())
            << walked.disagreements.front().name << ": " << walked.disagreements.front().reason;
        for (const auto &[name, content] : expected) {
            // bsdtar and jar name the members from "./" or with the directory's own entries.
            std::string found;
            bool seen = false;
            for (const auto &[member, bytes] : walked.contents) {
                if (member == name || member == "./" + name) {
                    found = bytes;
                    seen = true;
                }
            }
            EXPECT_TRUE(seen) << name;
            EXPECT_TRUE(found == content) << name << ": " << found.size() << " bytes, "
                                          << content.size() << " expected";
        }
    }
}

// An archive written to a pipe, stored members with descriptors, whose first member is itself
// such an archive: its descriptors and headers lie inside the first member's data.
TEST(StreamWalk, StoredDataHoldingAnArchiveIsOneMember) {
    ScratchDir dir;
    const std::string out = dir.file("outer.zip");
    test_support::runPython(
        "import zipfile, io\n"
        "class Pipe(io.RawIOBase):\n"
        "    def __init__(self): self.data = bytearray()\n"
        "    def writable(self): return True\n"
        "    def write(self, b): self.data += b; return len(b)\n"
        "def piped(members):\n"
        "    p = Pipe()\n"
        "    with zipfile.ZipFile(p, 'w', zipfile.ZIP_STORED) as z:\n"
        "        for name, data in members: z.writestr(zipfile.ZipInfo(name), data)\n"
        "    return bytes(p.data)\n"
        "inner = piped([('inner1.txt', b'one'), ('inner2.txt', b'two' * 100)])\n"
        "# A descriptor that gives the inner data's sizes with a CRC of none of it.\n"
        "fake = b'PK\\x07\\x08' + bytes(4) + (3).to_bytes(4, 'little') * 2 + b'PK\\x03\\x04'\n"
        "open('" + out + "', 'wb').write(piped([('inner.zip', inner + fake), ('last.txt', b'last')]))\n");
    const Walked walked = walkBytes(test_support::readFile(out));
    EXPECT_EQ(walked.error, "");
    EXPECT_EQ(walked.names, (std::vector<std::string>{"inner.zip", "last.txt"}));
    EXPECT_EQ(joined(walked.failures), "");
    EXPECT_EQ(walked.contents.at("last.txt"), "last");
    EXPECT_TRUE(walked.directoryFound);
    EXPECT_TRUE(walked.disagreements.empty());
}

// What the central directory says against what the stream held, one case at a time.
TEST(StreamWalk, ReportsEveryDisagreementWithTheDirectory) {
    using zip_writer::Archive;
    using zip_writer::Entry;
    struct Case {
        const char *what;
        void (*change)(Archive &archive);
        std::vector<std::string> expected;  // "name: reason" of each disagreement
    };
    const Case cases[] = {
        {"a member the directory leaves out",
         [](Archive &a) {
             a.centralHeaders = 1;
             a.end.totalEntries = 1;
             a.end.entriesOnDisk = 1;
         },
         {"b.txt: not listed in the central directory"}},
        {"a member listed under another name",
         [](Archive &a) { a.entries[1].localName = zip_writer::bytesOf("x.txt"); },
         {"x.txt: the central directory names it 'b.txt'"}},
        {"a member listed with another CRC",
         [](Archive &a) { a.entries[0].crc = 0x12345678; a.entries[0].localCrc = zip_writer::crc32Of(a.entries[0].content); },
         {"a.txt: the central directory gives its CRC as 12345678, the stream "}},
        {"an entry that no member answers",
         [](Archive &a) {
             Entry ghost = zip_writer::storedEntry("ghost.txt", "boo");
             ghost.localHeaderOffset = 7;
             a.extraCentral.push_back(ghost);
         },
         {"ghost.txt: listed in the central directory, but no member lies at offset 7"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Archive archive;
        archive.entries = {zip_writer::storedEntry("a.txt", "first"),
                           zip_writer::deflatedEntry("b.txt", std::string(500, 'b'))};
        c.change(archive);
        const Walked walked = walkBytes(zip_writer::build(archive));
        EXPECT_TRUE(walked.directoryFound);
        std::vector<std::string> got;
        for (const extract::Disagreement &d : walked.disagreements) got.push_back(d.name + ": " + d.reason);
        ASSERT_EQ(got.size(), c.expected.size()) << joined(got);
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i].compare(0, c.expected[i].size(), c.expected[i]), 0) << got[i];
    }
}

// A deflated member with a descriptor whose data is damaged: its end is the descriptor that
// gives the distance as its size, and the member after it is read.
TEST(StreamWalk, DamagedDataWithADescriptorEndsAtIt) {
    using zip_writer::Entry;
    Entry bad = zip_writer::deflatedEntry("bad.txt", std::string(4000, 'x'));
    Bytes data = zip_writer::rawDeflate(zip_writer::bytesOf(std::string(4000, 'x')));
    data[0] ^= 0xFF;  // a reserved block type
    bad.stored = data;
    bad.flags = 8;
    bad.localCrc = 0;
    bad.localCompressedSize = 0;
    bad.localUncompressedSize = 0;
    zip_writer::put32(bad.afterData, 0x08074B50);
    zip_writer::put32(bad.afterData, zip_writer::crc32Of(bad.content));
    zip_writer::put32(bad.afterData, uint32_t(data.size()));
    zip_writer::put32(bad.afterData, 4000);
    zip_writer::Archive archive;
    archive.entries = {bad, zip_writer::storedEntry("good.txt", "good")};
    const Walked walked = walkBytes(zip_writer::build(archive));
    EXPECT_EQ(walked.error, "");
    ASSERT_EQ(walked.failures.size(), 1u);
    EXPECT_NE(walked.failures[0].find("'bad.txt': bad deflate data"), std::string::npos) << walked.failures[0];
    EXPECT_EQ(walked.contents.at("good.txt"), "good");
    EXPECT_TRUE(walked.directoryFound);
}

// Bytes that deflate cannot shrink much, so that a member of them has long data.
std::string noise(size_t size) {
    std::string out(size, '\0');
    uint32_t state = 12345;
    for (char &c : out) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 24);
    }
    return out;
}

TEST(StreamWalk, StreamsCutShortOrWithAStubInFront) {
    zip_writer::Archive archive;
    archive.entries = {zip_writer::storedEntry("a.txt", "first"),
                       zip_writer::deflatedEntry("b.txt", noise(3000)),
                       zip_writer::storedEntry("c.txt", "third")};
    archive.prefix = zip_writer::bytesOf("#!/bin/sh\nexit 0\n");
    const zip_writer::Layout layout = zip_writer::layout(archive);

    const Walked whole = walkBytes(layout.bytes);
    EXPECT_EQ(whole.contents.size(), 3u);
    EXPECT_TRUE(whole.directoryFound);
    EXPECT_TRUE(whole.disagreements.empty()) << whole.disagreements.front().reason;
    ASSERT_FALSE(whole.notes.empty());
    EXPECT_EQ(whole.notes[0], "17 bytes at offset 0 before the first local header passed over");

    // Cut inside b.txt's data: a.txt is read, b.txt fails as cut, and nothing is invented.
    const Bytes cut(layout.bytes.begin(), layout.bytes.begin() + layout.localOffsets[1] + 600);
    const Walked partial = walkBytes(cut);
    EXPECT_EQ(partial.names, (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(partial.contents.size(), 1u);
    ASSERT_EQ(partial.failures.size(), 1u);
    EXPECT_EQ(partial.failures[0], "'b.txt': the archive ends inside it");
    EXPECT_FALSE(partial.directoryFound);
    EXPECT_TRUE(partial.disagreements.empty());
}

// Records cut short where the walk expects a length: each stream ends the walk, none hangs it
// (an archive extra data record of four bytes once did).
TEST(StreamWalk, RecordsCutShortEndTheWalk) {
    const char *const streams[] = {
        "PK\x06\x08\x00",            // archive extra data record, no length
        "PK\x06\x08\xff\xff\x00\x00", // ... a length past the end
        "PK\x05\x05\x01",            // digital signature, no length
        "PK\x06\x06\x00\x00",        // ZIP64 end record, no size
        "PK\x01\x02\x00",            // a central header's first bytes
        "PK\x03\x04\x14\x00",        // a local header's first bytes
        "\x00PK",                      // a signature's first bytes after a byte
    };
    for (const char *stream : streams) {
        const std::string text = stream;
        SCOPED_TRACE(testing::PrintToString(text));
        const Walked walked = walkBytes(Bytes(text.begin(), text.end()));
        EXPECT_EQ(walked.error, "");
        EXPECT_TRUE(walked.names.empty());
        EXPECT_FALSE(walked.notes.empty());
    }
}


// Deflated data with a descriptor whose end falls on every byte of a piece the source hands
// out (a pipe gives 997 bytes at a time here): the decoder's bit buffer may then hold bytes
// of the piece before, and the walk must still stand right after the data.
TEST(StreamWalk, DeflateEndingAnywhereInAPieceIsFoundExactly) {
    const std::string content = std::string(3000, 'x') + noise(3000);
    const Bytes packed = zip_writer::rawDeflate(zip_writer::bytesOf(content), 9);
    for (size_t firstSize = 0; firstSize < 997; ++firstSize) {
        SCOPED_TRACE(firstSize);
        zip_writer::Entry first = zip_writer::storedEntry("a.bin", std::string(firstSize, 'a'));
        zip_writer::Entry second = zip_writer::deflatedEntry("b.bin", content);
        second.stored = packed;
        second.flags = 8;
        second.localCrc = 0;
        second.localCompressedSize = 0;
        second.localUncompressedSize = 0;
        zip_writer::put32(second.afterData, 0x08074B50);
        zip_writer::put32(second.afterData, zip_writer::crc32Of(second.content));
        zip_writer::put32(second.afterData, uint32_t(packed.size()));
        zip_writer::put32(second.afterData, uint32_t(content.size()));
        zip_writer::Archive archive;
        archive.entries = {first, second, zip_writer::storedEntry("c.txt", "after")};
        const Walked walked = walkBytes(zip_writer::build(archive), 997);
        ASSERT_EQ(joined(walked.failures), "");
        EXPECT_EQ(walked.contents.size(), 3u);
        EXPECT_TRUE(walked.directoryFound);
    }
}


// Every method whose data ends by itself, with a descriptor after it and nothing in its local
// header: bzip2, LZMA (with its end marker), xz and Zstandard, made by Python's bz2 and lzma
// and the xz and zstd tools. The decoder must stop at its data's end, leaving the descriptor
// for the walk (bzip2 and Zstandard once took its first bytes for a next stream or frame).
TEST(StreamWalk, EveryMethodThatEndsByItselfLeavesItsDescriptor) {
    ScratchDir dir;
    test_support::runPython(
        "import bz2, lzma, shutil, struct, subprocess\n"
        "data = b''.join(b'line %d of the member\\n' % i for i in range(5000))\n"
        "open('" + dir.file("plain") + "', 'wb').write(data)\n"
        "open('" + dir.file("12") + "', 'wb').write(bz2.compress(data))\n"
        "props = lzma._encode_filter_properties({'id': lzma.FILTER_LZMA1})\n"
        "raw = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[{'id': lzma.FILTER_LZMA1}])\n"
        "open('" + dir.file("14") + "', 'wb').write(bytes([16, 2]) + struct.pack('<H', len(props)) + props + raw)\n"
        "if shutil.which('xz'): open('" + dir.file("95") + "', 'wb').write(subprocess.run(['xz', '-c'], input=data, stdout=subprocess.PIPE, check=True).stdout)\n"
        "if shutil.which('zstd'): open('" + dir.file("93") + "', 'wb').write(subprocess.run(['zstd', '-c', '-q'], input=data, stdout=subprocess.PIPE, check=True).stdout)\n");
    const Bytes plain = test_support::readFile(dir.file("plain"));
    for (const uint16_t method : {uint16_t(12), uint16_t(14), uint16_t(95), uint16_t(93)}) {
        SCOPED_TRACE(method);
        const std::string path = dir.file(std::to_string(method));
        if (!test_support::fileExists(path) || !extract::memberMethodSupported(method)) {
            std::printf("note: method %u not tried (no writer or no decoder here)\n", method);
            continue;
        }
        const Bytes packed = test_support::readFile(path);
        zip_writer::Entry e = zip_writer::storedEntry("packed.txt", "");
        e.content = plain;
        e.stored = packed;
        e.method = method;
        e.flags = method == 14 ? 8 | 2 : 8;  // LZMA: with its end marker
        e.localCrc = 0;
        e.localCompressedSize = 0;
        e.localUncompressedSize = 0;
        zip_writer::put32(e.afterData, 0x08074B50);
        zip_writer::put32(e.afterData, zip_writer::crc32Of(plain));
        zip_writer::put32(e.afterData, uint32_t(packed.size()));
        zip_writer::put32(e.afterData, uint32_t(plain.size()));
        zip_writer::Archive archive;
        archive.entries = {e, zip_writer::storedEntry("after.txt", "after")};
        const Walked walked = walkBytes(zip_writer::build(archive));
        EXPECT_EQ(joined(walked.failures), "");
        EXPECT_EQ(walked.contents.size(), 2u);
        EXPECT_TRUE(walked.contents.count("packed.txt") &&
                    walked.contents.at("packed.txt") == std::string(plain.begin(), plain.end()));
        EXPECT_TRUE(walked.directoryFound);
        EXPECT_TRUE(walked.disagreements.empty());
    }
}

}  // namespace
