// Positioned reads of a file or a memory buffer: counts at and past the end, "not found" told
// from "cannot open" with the system's reason, ownership moving with the object, reads from
// several threads at once, and a handle that a child process does not inherit.
#include "zip_reader_fixture.h"

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/random_access.h"

namespace reader_test {
namespace {

using platform::OpenStatus;
using platform::RandomAccessFile;

Bytes pattern(size_t size) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = uint8_t((i * 7 + i / 251) & 0xFF);
    return data;
}

class RandomAccess : public ReaderTest {
protected:
    Bytes data = pattern(300000);
    std::string file() {
        const std::string p = dir.file("data.bin");
        test_support::writeFile(p, data);
        return p;
    }
};

// The same reads on a file and on memory.
void expectReads(const RandomAccessFile &f, const Bytes &data) {
    ASSERT_EQ(f.size(), data.size());
    struct Read {
        uint64_t offset;
        size_t count;
        int64_t got;
    };
    const uint64_t n = data.size();
    const Read reads[] = {
        {0, 0, 0},
        {0, 10, 10},
        {12345, 100000, 100000},
        {n - 5, 5, 5},
        {n - 5, 50, 5},          // short at the end
        {n, 10, 0},              // at the end
        {n + 1000, 10, 0},       // past it
        {0, size_t(n) + 99, int64_t(n)},
        {uint64_t(1) << 62, 4, 0},
    };
    for (const Read &r : reads) {
        SCOPED_TRACE(r.offset);
        Bytes buffer(r.count + 1, 0xEE);
        ASSERT_EQ(f.readAt(r.offset, buffer.data(), r.count), r.got);
        for (int64_t i = 0; i < r.got; ++i) ASSERT_EQ(buffer[size_t(i)], data[size_t(r.offset) + size_t(i)]);
        EXPECT_EQ(buffer[size_t(r.got)], 0xEE);  // nothing written past the count
    }
}

TEST_F(RandomAccess, ReadsAFileAtAnyOffset) {
    RandomAccessFile f;
    ASSERT_TRUE(f.open(file()).ok());
    EXPECT_TRUE(f.isOpen());
    expectReads(f, data);
}

TEST_F(RandomAccess, ReadsMemoryAtAnyOffset) {
    RandomAccessFile f;
    f.wrap(data.data(), data.size());
    EXPECT_TRUE(f.isOpen());
    expectReads(f, data);
    RandomAccessFile empty;
    empty.wrap(nullptr, 0);
    uint8_t byte = 0;
    EXPECT_EQ(empty.readAt(0, &byte, 1), 0);
}

TEST_F(RandomAccess, TellsNotFoundFromCannotOpen) {
    RandomAccessFile f;
    platform::OpenResult r = f.open(dir.file("absent.bin"));
    EXPECT_EQ(r.status, OpenStatus::kNotFound);
#if !defined(_WIN32)
    EXPECT_EQ(r.reason, "No such file or directory");
#endif
    EXPECT_FALSE(r.reason.empty());
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(f.open(dir.file("absent/inner.bin")).status, OpenStatus::kNotFound);
    r = f.open(dir.path());
    EXPECT_EQ(r.status, OpenStatus::kFailed);
    EXPECT_FALSE(r.reason.empty());
    EXPECT_FALSE(f.isOpen());
    uint8_t byte = 0;
    EXPECT_EQ(f.readAt(0, &byte, 1), -1);
    EXPECT_FALSE(RandomAccessFile::lastErrorText().empty());
}

#if !defined(_WIN32)
// A FIFO would block an ordinary open until some writer came; the archive must not hang.
TEST_F(RandomAccess, AFifoIsRefusedWithoutWaiting) {
    const std::string fifo = dir.file("fifo");
    ASSERT_TRUE(python("os.mkfifo('" + fifo + "')\n"));
    RandomAccessFile f;
    const platform::OpenResult r = f.open(fifo);
    EXPECT_EQ(r.status, OpenStatus::kFailed);
    EXPECT_EQ(r.reason, "not a regular file");
}

// The handle is not inherited: a child's open files do not include it.
TEST_F(RandomAccess, AChildProcessDoesNotInheritTheHandle) {
    const std::string path = file();
    RandomAccessFile f;
    ASSERT_TRUE(f.open(path).ok());
    const std::string listing = dir.file("fds.txt");
    ASSERT_EQ(std::system(("ls -l /proc/self/fd/ > '" + listing + "' 2>&1").c_str()), 0);
    const std::string fds = text(test_support::readFile(listing));
    EXPECT_NE(fds.find("/proc/"), std::string::npos) << fds;  // the listing saw its own fds
    EXPECT_EQ(fds.find(path), std::string::npos) << fds;
}
#endif

TEST_F(RandomAccess, OwnershipMovesWithTheObject) {
    RandomAccessFile a;
    ASSERT_TRUE(a.open(file()).ok());
    RandomAccessFile b(std::move(a));
    EXPECT_FALSE(a.isOpen());
    EXPECT_EQ(a.size(), 0u);
    expectReads(b, data);
    RandomAccessFile c;
    const Bytes other = pattern(200000);
    c.wrap(other.data(), other.size());
    c = std::move(b);
    EXPECT_FALSE(b.isOpen());
    expectReads(c, data);
    c.close();
    EXPECT_FALSE(c.isOpen());
    // Reopening replaces what was open.
    ASSERT_TRUE(c.open(file()).ok());
    c.wrap(other.data(), other.size());
    expectReads(c, other);
}

TEST_F(RandomAccess, ThreadsReadAtTheirOwnOffsets) {
    RandomAccessFile f;
    ASSERT_TRUE(f.open(file()).ok());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            Bytes buffer(4096);
            for (int round = 0; round < 400; ++round) {
                const uint64_t offset = uint64_t((t * 7919 + round * 104729) % (data.size() - 4096));
                if (f.readAt(offset, buffer.data(), buffer.size()) != 4096 ||
                    !std::equal(buffer.begin(), buffer.end(), data.begin() + long(offset)))
                    ++wrong;
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace reader_test
