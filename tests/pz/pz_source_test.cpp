// Archives read through the caller's read function (pz_open_source): the entries and members
// are those of the same bytes opened from memory; the caller sees few, aligned requests
// (and for a slow source none of the local headers at open); a source declared
// single-threaded is never entered twice at once; a failing read names the source and the
// caller's reason; the close function runs exactly once on every path.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pz.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using zip_writer::Bytes;

// The archive's bytes behind read_at, with what the calls were.
struct Store {
    Bytes bytes;
    uint64_t failBelow = 0;  // a read starting below this offset fails
    std::mutex lock;
    std::vector<std::pair<uint64_t, size_t>> calls;  // offset, length
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    int closes = 0;

    static int64_t readAt(void *user, uint64_t offset, void *buffer, size_t length) {
        Store &s = *static_cast<Store *>(user);
        const int now = ++s.inside;
        for (int seen = s.mostInside.load(); now > seen && !s.mostInside.compare_exchange_weak(seen, now);) {
        }
        std::this_thread::yield();
        {
            std::lock_guard<std::mutex> guard(s.lock);
            s.calls.emplace_back(offset, length);
        }
        int64_t result = 0;
        if (offset < s.failBelow) {
            result = -1;
        } else if (offset < s.bytes.size()) {
            const size_t n = std::min<uint64_t>(length, s.bytes.size() - offset);
            std::memcpy(buffer, s.bytes.data() + offset, n);
            result = int64_t(n);
        }
        --s.inside;
        return result;
    }
    static const char *error(void *) { return "the disk is on fire"; }
    static void close(void *user) { ++static_cast<Store *>(user)->closes; }

    pz_source source(uint32_t flags) {
        pz_source s{};
        s.struct_size = sizeof s;
        s.kind = PZ_SOURCE_RANDOM_ACCESS;
        s.flags = flags;
        s.size = bytes.size();
        s.read_at = readAt;
        s.error = error;
        s.close = close;
        s.user = this;
        s.name = "store.zip";
        return s;
    }
};

std::string content(int i) {
    std::string text;
    for (int k = 0; k < 3000 + 97 * i; ++k) text += char('a' + (k * (i + 3) + k / 7) % 26);
    return text;
}

// Forty members, deflated and stored, about 150 KiB of data and a directory of 2 KiB.
Bytes manyMembers() {
    zip_writer::Archive a;
    for (int i = 0; i < 40; ++i) {
        const std::string name = zip_writer::numberedName("dir/member", i);
        a.entries.push_back(i % 3 == 0 ? zip_writer::storedEntry(name, content(i))
                                       : zip_writer::deflatedEntry(name, content(i)));
    }
    return zip_writer::build(a);
}

std::string readWhole(pz_archive *a, uint64_t index) {
    pz_reader *r = nullptr;
    if (pz_reader_open(a, index, nullptr, &r) != PZ_OK) return "(open failed)";
    std::string out;
    char buffer[5000];
    for (;;) {
        size_t got = 0;
        const int result = pz_read(r, buffer, sizeof buffer, &got);
        if (result != PZ_OK) {
            out = std::string("(failed: ") + pz_reader_error(r) + ")";
            break;
        }
        if (got == 0) break;
        out.append(buffer, got);
    }
    pz_reader_close(r);
    return out;
}

struct SourceCase {
    const char *what;
    uint32_t flags;
};

void PrintTo(const SourceCase &c, std::ostream *os) { *os << c.what; }

class Sources : public ::testing::TestWithParam<SourceCase> {};

TEST_P(Sources, ReadLikeTheSameBytesInMemoryInFewAlignedRequests) {
    Store store;
    store.bytes = manyMembers();
    pz_source source = store.source(GetParam().flags);
    pz_archive *a = nullptr;
    ASSERT_EQ(pz_open_source(&source, nullptr, &a), PZ_OK) << pz_last_error(a);
    pz_archive *m = nullptr;
    ASSERT_EQ(pz_open_memory(store.bytes.data(), store.bytes.size(), "m", nullptr, &m), PZ_OK);
    ASSERT_EQ(pz_entry_count(a), 40u);
    for (uint64_t i = 0; i < 40; ++i) {
        pz_entry e{}, f{};
        e.struct_size = f.struct_size = sizeof e;
        ASSERT_EQ(pz_entry_at(a, i, &e), PZ_OK);
        ASSERT_EQ(pz_entry_at(m, i, &f), PZ_OK);
        EXPECT_STREQ(e.name, f.name);
        EXPECT_EQ(e.header_offset, f.header_offset);
        EXPECT_EQ(readWhole(a, i), content(int(i))) << e.name;
    }
    // Every member read, in about 220 KiB: a few windows, each starting on a 4 KiB boundary.
    EXPECT_LE(store.calls.size(), 8u);
    for (const auto &call : store.calls) EXPECT_EQ(call.first % 4096, 0u) << call.first;
    uint64_t requests = 0, bytes = 0;
    pz_source_stats(a, &requests, &bytes);
    EXPECT_EQ(requests, store.calls.size());
    EXPECT_GE(bytes, store.bytes.size());
    pz_close(m);
    pz_close(a);
    EXPECT_EQ(store.closes, 1);
}

const SourceCase kSourceCases[] = {
    {"ManyThreadsMayCall", 0},
    {"SingleThreaded", PZ_SOURCE_SINGLE_THREAD},
    {"Slow", PZ_SOURCE_SLOW},
    {"SlowAndSingleThreaded", PZ_SOURCE_SLOW | PZ_SOURCE_SINGLE_THREAD},
};

INSTANTIATE_TEST_SUITE_P(Flags, Sources, ::testing::ValuesIn(kSourceCases),
                         [](const ::testing::TestParamInfo<SourceCase> &p) {
                             return std::string(p.param.what);
                         });

// A slow source is asked at open for the end and the directory only, not the local headers.
TEST(SlowSource, OpensWithoutReadingTheMembers) {
    Store store;
    zip_writer::Archive big;
    for (int i = 0; i < 30; ++i)
        big.entries.push_back(zip_writer::storedEntry(zip_writer::numberedName("m", i),
                                                      std::string(20000, char('a' + i))));
    store.bytes = zip_writer::build(big);
    const uint64_t directory = zip_writer::layout(big).centralOffset;
    pz_source source = store.source(PZ_SOURCE_SLOW);
    pz_archive *a = nullptr;
    ASSERT_EQ(pz_open_source(&source, nullptr, &a), PZ_OK) << pz_last_error(a);
    EXPECT_EQ(pz_entry_count(a), 30u);
    ASSERT_GE(store.calls.size(), 1u);
    EXPECT_LE(store.calls.size(), 2u);
    for (const auto &call : store.calls) EXPECT_GE(call.first + call.second, directory);
    // One member then costs one request of about its size.
    store.calls.clear();
    EXPECT_EQ(readWhole(a, 7), std::string(20000, char('a' + 7)));
    ASSERT_EQ(store.calls.size(), 1u);
    EXPECT_LE(store.calls[0].second, 20000u + 30 + 8 + 8192);
    pz_close(a);
}

TEST(SlowSource, ADataRangeRunningIntoTheNextHeaderIsRefusedWhenRead) {
    // The local header of the first member claims a longer extra field than there is room for
    // before the next member: only the member's own read can see it.
    zip_writer::Archive a;
    a.entries.push_back(zip_writer::storedEntry("one", std::string(100, '1')));
    a.entries.push_back(zip_writer::storedEntry("two", std::string(100, '2')));
    Store store;
    store.bytes = zip_writer::build(a);
    store.bytes[28] = 50;  // the local extra length of "one"
    pz_source source = store.source(PZ_SOURCE_SLOW);
    pz_archive *archive = nullptr;
    ASSERT_EQ(pz_open_source(&source, nullptr, &archive), PZ_OK) << pz_last_error(archive);
    EXPECT_EQ(readWhole(archive, 0),
              "(failed: 'store.zip': the data of 'one' runs into the next entry's local header)");
    EXPECT_EQ(readWhole(archive, 1), std::string(100, '2'));
    pz_close(archive);
}

TEST(CallerSource, ASingleThreadedSourceIsNeverEnteredTwiceAtOnce) {
    for (const uint32_t flags : {uint32_t(PZ_SOURCE_SINGLE_THREAD), uint32_t(0)}) {
        Store store;
        store.bytes = manyMembers();
        pz_source source = store.source(flags);
        pz_archive *a = nullptr;
        ASSERT_EQ(pz_open_source(&source, nullptr, &a), PZ_OK);
        test_support::ScratchDir dir;
        pz_extract_options options{};
        options.struct_size = sizeof options;
        options.destination = dir.path().c_str();
        options.threads = 6;
        pz_extract_summary summary{};
        summary.struct_size = sizeof summary;
        ASSERT_EQ(pz_extract(a, &options, &summary), PZ_OK) << pz_last_error(a);
        EXPECT_EQ(summary.extracted, 40u);
        EXPECT_EQ(test_support::slurp(dir.file("dir/member7")), content(7));
        if (flags != 0) EXPECT_EQ(store.mostInside.load(), 1);
        pz_close(a);
    }
}

TEST(CallerSource, AFailedReadNamesTheSourceAndTheCallersReason) {
    Store store;
    store.bytes = manyMembers();
    store.failBelow = 10;  // the first member fails, the end and the directory do not
    pz_source source = store.source(PZ_SOURCE_SLOW);
    pz_archive *a = nullptr;
    ASSERT_EQ(pz_open_source(&source, nullptr, &a), PZ_OK) << pz_last_error(a);
    const std::string failed = readWhole(a, 0);
    EXPECT_NE(failed.find("store.zip"), std::string::npos) << failed;
    EXPECT_NE(failed.find("the disk is on fire"), std::string::npos) << failed;
    pz_close(a);

    store.failBelow = UINT64_MAX;  // now the open fails too
    a = nullptr;
    EXPECT_EQ(pz_open_source(&source, nullptr, &a), PZ_E_READ);
    EXPECT_EQ(std::string(pz_last_error(a)), "'store.zip': cannot read: the disk is on fire");
    EXPECT_EQ(store.closes, 2);  // the second at the failed open, before pz_close
    pz_close(a);
    EXPECT_EQ(store.closes, 2);
}

TEST(CallerSource, CloseRunsOnceOnEveryPath) {
    Store store;
    store.bytes = manyMembers();
    pz_source source = store.source(0);
    pz_archive *a = nullptr;

    pz_source noRead = source;
    noRead.read_at = nullptr;
    EXPECT_EQ(pz_open_source(&noRead, nullptr, &a), PZ_E_INVALID);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(store.closes, 1);

    // A struct from a caller that knows fewer fields: no close function to call.
    pz_source old = source;
    old.struct_size = sizeof(size_t);
    EXPECT_EQ(pz_open_source(&old, nullptr, &a), PZ_E_INVALID);
    EXPECT_EQ(store.closes, 1);

    EXPECT_EQ(pz_open_source(&source, nullptr, nullptr), PZ_E_INVALID);
    EXPECT_EQ(store.closes, 2);

    Store junk;
    junk.bytes = zip_writer::bytesOf("not an archive at all");
    pz_source bad = junk.source(0);
    EXPECT_EQ(pz_open_source(&bad, nullptr, &a), PZ_E_BAD_ARCHIVE);
    EXPECT_EQ(junk.closes, 1);
    EXPECT_NE(std::string(pz_last_error(a)).find("'store.zip': not a ZIP archive"), std::string::npos);
    pz_close(a);
    EXPECT_EQ(junk.closes, 1);
}

}  // namespace
