// pz_read decodes on the caller's thread. For a member of every method (stored, deflate,
// Deflate64, bzip2, LZMA, xz, Zstandard, shrink, reduce, implode) and under both kinds of
// encryption, one smaller and one larger than the 1 MiB past which a reader once started a
// thread of its own, the process's threads (the entries of /proc/self/task) stay the ones it
// had while the member is read in pieces and after a seek back, and the bytes read are the
// member's. The old methods' members are written here (no tool of today writes them): codes
// that each stand for one byte, and for reduce, runs copied from a distance of one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "methods/method_harness.h"
#include "pz.h"
#include "support/bit_writer.h"
#include "support/zip_writer.h"

#if defined(__linux__)
#include <dirent.h>
#endif

namespace {

using methods_test::Bytes;

constexpr size_t kSmall = 300 * 1000;
constexpr size_t kLarge = 1500 * 1000;  // past the 1 MiB that a member is held whole up to

#if defined(__linux__)
size_t threadCount() {
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    size_t count = 0;
    while (const dirent *e = readdir(tasks))
        if (e->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}
#endif

// Shrink: every byte as a 9-bit code of its own.
Bytes shrunk(const Bytes &content) {
    test_support::LsbBitWriter w;
    for (uint8_t b : content) w.bits(b, 9);
    return w.finish();
}

// Implode with two trees (literals as plain bytes) and a 4 KiB dictionary: the length and
// distance trees each 64 codes of 6 bits, then every byte as a literal (a 1 bit and its 8 bits).
Bytes imploded(const Bytes &content) {
    test_support::LsbBitWriter w;
    for (int tree = 0; tree < 2; ++tree) {
        w.bits(3, 8);  // four bytes of description follow
        for (int k = 0; k < 4; ++k) w.bits(0xF5, 8);  // 16 symbols of length 6
    }
    for (uint8_t b : content) {
        w.bits(1, 1);
        w.bits(b, 8);
    }
    return w.finish();
}

// Reduce with factor 4 and no follower sets: a literal byte, then a copy of 273 bytes from a
// distance of one (0x90, length 15 and 255 more, distance 1), over and over. The content it
// stands for is given back in `content`.
Bytes reduced(size_t size, Bytes &content) {
    test_support::LsbBitWriter w;
    for (int x = 0; x < 256; ++x) w.bits(0, 6);
    content.clear();
    for (uint32_t k = 0; content.size() + 274 <= size; ++k) {
        uint8_t b = uint8_t(k * 37 + 11);
        if (b == 0x90) b = 0x91;
        w.bits(b, 8);
        for (uint32_t code : {0x90u, 0x0Fu, 0xFFu, 0x00u}) w.bits(code, 8);
        content.insert(content.end(), 274, b);
    }
    return w.finish();
}

struct Member {
    std::string name;
    Bytes content;
};

struct Case {
    std::string what;
    std::string archive;
    const char *password = nullptr;
    std::vector<Member> members;
};

class ReadThreads : public ::testing::Test {
protected:
    void SetUp() override {
        small = methods_test::sampleContent(kSmall);
        large = methods_test::sampleContent(kLarge);
        test_support::writeFile(dir.file("small.bin"), small);
        test_support::writeFile(dir.file("large.bin"), large);
    }

    // An archive of the two members written by zip_writer, each stored as `encode` makes it.
    std::string written(const std::string &name, uint16_t method,
                        Bytes (*encode)(const Bytes &)) {
        zip_writer::Archive archive;
        for (const Member &m : plain()) {
            zip_writer::Entry e;
            e.name = zip_writer::bytesOf(m.name);
            e.content = m.content;
            e.stored = encode(m.content);
            e.method = method;
            archive.entries.push_back(e);
        }
        test_support::writeFile(dir.file(name), zip_writer::build(archive));
        return dir.file(name);
    }
    // The same with the members compressed by a command (`tool` reads standard input).
    std::string byCommand(const std::string &name, uint16_t method, const std::string &tool) {
        zip_writer::Archive archive;
        for (const Member &m : plain()) {
            methods_test::run(tool + " < " + dir.file(m.name) + " > " + dir.file(m.name + ".z"));
            zip_writer::Entry e;
            e.name = zip_writer::bytesOf(m.name);
            e.content = m.content;
            e.stored = test_support::readFile(dir.file(m.name + ".z"));
            e.method = method;
            archive.entries.push_back(e);
        }
        test_support::writeFile(dir.file(name), zip_writer::build(archive));
        return dir.file(name);
    }
    std::string byPython(const std::string &name, const std::string &method) {
        methods_test::run("cd " + dir.path() + " && python3 -c \"import zipfile; z = zipfile.ZipFile('" +
                          name + "', 'w', zipfile." + method +
                          "); z.write('small.bin'); z.write('large.bin'); z.close()\"");
        return dir.file(name);
    }
    // 7-Zip's archive, or empty when 7zz is not installed.
    std::string bySevenZip(const std::string &name, const std::string &options) {
        const methods_test::Outcome made = methods_test::inShell(
            dir, "command -v 7zz >/dev/null && 7zz a -tzip -bd -bso0 " + options + " " + name +
                     " small.bin large.bin");
        return made.status == 0 ? dir.file(name) : std::string();
    }
    std::vector<Member> plain() const { return {{"small.bin", small}, {"large.bin", large}}; }

    test_support::ScratchDir dir;
    Bytes small, large;
};

// Reads member `name` in pieces of 10000 bytes, then seeks back to a third of it and reads on;
// the most threads the process had at any point while it did so.
size_t readAndCountThreads(pz_archive *archive, const Member &m, const char *password,
                           Bytes &got, Bytes &again) {
    size_t most = 0;
    pz_reader *reader = nullptr;
    uint64_t index = 0;
    EXPECT_EQ(pz_find(archive, m.name.c_str(), &index), PZ_OK);
    EXPECT_EQ(pz_reader_open(archive, index, password, &reader), PZ_OK) << pz_last_error(archive);
    if (reader == nullptr) return 0;
    std::vector<uint8_t> buffer(10000);
    size_t n = 0;
    int result;
    while ((result = pz_read(reader, buffer.data(), buffer.size(), &n)) == PZ_OK && n != 0) {
        got.insert(got.end(), buffer.begin(), buffer.begin() + long(n));
#if defined(__linux__)
        most = std::max(most, threadCount());
#endif
    }
    EXPECT_EQ(result, PZ_OK) << pz_reader_error(reader);
    uint64_t reached = 0;
    EXPECT_EQ(pz_reader_seek(reader, m.content.size() / 3, &reached), PZ_OK) << pz_reader_error(reader);
    EXPECT_EQ(reached, m.content.size() / 3);
    while ((result = pz_read(reader, buffer.data(), buffer.size(), &n)) == PZ_OK && n != 0) {
        again.insert(again.end(), buffer.begin(), buffer.begin() + long(n));
#if defined(__linux__)
        most = std::max(most, threadCount());
#endif
    }
    EXPECT_EQ(result, PZ_OK) << pz_reader_error(reader);
    pz_reader_close(reader);
    return most;
}

TEST_F(ReadThreads, NoMemberOfAnyMethodIsReadOnAThreadOfItsOwn) {
#if !defined(__linux__)
    GTEST_SKIP() << "counts the threads in /proc/self/task";
#else
    Bytes reducedSmall, reducedLarge;
    const Bytes reducedSmallData = reduced(kSmall, reducedSmall);
    const Bytes reducedLargeData = reduced(kLarge, reducedLarge);
    {
        zip_writer::Archive archive;
        for (const auto &[name, content, data] :
             {std::tuple<const char *, const Bytes &, const Bytes &>{"small.bin", reducedSmall, reducedSmallData},
              {"large.bin", reducedLarge, reducedLargeData}}) {
            zip_writer::Entry e;
            e.name = zip_writer::bytesOf(name);
            e.content = content;
            e.stored = data;
            e.method = 5;
            archive.entries.push_back(e);
        }
        test_support::writeFile(dir.file("reduce.zip"), zip_writer::build(archive));
    }
    std::vector<Case> cases = {
        {"stored", written("stored.zip", 0, [](const Bytes &b) { return b; })},
        {"deflate", byPython("deflate.zip", "ZIP_DEFLATED")},
        {"bzip2", byPython("bzip2.zip", "ZIP_BZIP2")},
        {"lzma", byPython("lzma.zip", "ZIP_LZMA")},
        {"xz", byCommand("xz.zip", 95, "xz -c")},
        {"zstd", byCommand("zstd.zip", 93, "zstd -q -c")},
        {"shrink", written("shrink.zip", 1, shrunk)},
        {"implode", written("implode.zip", 6, imploded)},
        {"reduce", dir.file("reduce.zip"), nullptr,
         {{"small.bin", reducedSmall}, {"large.bin", reducedLarge}}},
        {"deflate64", bySevenZip("deflate64.zip", "-mm=Deflate64")},
        {"traditional encryption", bySevenZip("zipcrypto.zip", "-mem=ZipCrypto -pS3cret"), "S3cret"},
        {"WinZip AES", bySevenZip("aes.zip", "-mem=AES256 -pS3cret"), "S3cret"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.archive.empty()) continue;  // no 7zz on this machine
        if (c.members.empty()) c.members = plain();
        pz_archive *archive = nullptr;
        ASSERT_EQ(pz_open_path(c.archive.c_str(), nullptr, &archive), PZ_OK) << pz_last_error(archive);
        for (const Member &m : c.members) {
            SCOPED_TRACE(m.name);
            uint64_t index = 0;
            ASSERT_EQ(pz_find(archive, m.name.c_str(), &index), PZ_OK);
            pz_entry entry{};
            entry.struct_size = sizeof entry;
            ASSERT_EQ(pz_entry_at(archive, index, &entry), PZ_OK);
            if (entry.method == 99 ? !pz_has_aes() : !pz_has_method(entry.method))
                continue;  // a build without the library
            const size_t before = threadCount();
            Bytes got, again;
            const size_t most = readAndCountThreads(archive, m, c.password, got, again);
            EXPECT_EQ(most, before) << "threads while reading";
            EXPECT_EQ(threadCount(), before) << "threads after closing";
            EXPECT_TRUE(got == m.content) << got.size() << " bytes read of " << m.content.size();
            EXPECT_TRUE(again == Bytes(m.content.begin() + long(m.content.size() / 3), m.content.end()))
                << again.size() << " bytes read after the seek";
        }
        pz_close(archive);
    }
#endif
}

}  // namespace
