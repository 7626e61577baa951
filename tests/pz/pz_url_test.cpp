// Archives on a web server (pz_open_url), against the test server on 127.0.0.1: listing and
// reading match the local file, in the few requests and bytes promised (the end and the
// directory in at most two requests, one member in one request of about its size); the
// faults a real server or network shows end in a clear result, either read through (ranges
// without Accept-Ranges, no ETag, a dropped connection, 503 then success, a slow first byte,
// a redirect) or refused with a text naming the URL and the reason (no ranges, a wrong
// Content-Range, 404, a file replaced on the server while it is read, which never leaves a
// file made of two versions); no credential of the URL ever shows in a text.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pz.h"
#include "pz.hpp"
#include "support/range_server.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace {

using test_support::RangeServer;
using test_support::ScratchDir;

// Bytes that do not compress: the archive is as large as its members.
std::string content(int i) {
    std::string text;
    uint32_t state = 2463534242u + uint32_t(i);
    for (int k = 0; k < 9000 + 131 * i; ++k) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        text += char(state >> 24);
    }
    return text;
}

zip_writer::Archive sixtyMembers() {
    zip_writer::Archive a;
    for (int i = 0; i < 60; ++i) {
        const std::string name = zip_writer::numberedName("docs/file", i);
        a.entries.push_back(i % 4 == 0 ? zip_writer::storedEntry(name, content(i))
                                       : zip_writer::deflatedEntry(name, content(i)));
    }
    return a;
}

std::string readWhole(pz_archive *a, uint64_t index) {
    pz_reader *r = nullptr;
    if (pz_reader_open(a, index, nullptr, &r) != PZ_OK)
        return std::string("(failed: ") + pz_last_error(a) + ")";
    std::string out;
    char buffer[16384];
    for (;;) {
        size_t got = 0;
        if (pz_read(r, buffer, sizeof buffer, &got) != PZ_OK) {
            out = std::string("(failed: ") + pz_reader_error(r) + ")";
            break;
        }
        if (got == 0) break;
        out.append(buffer, got);
    }
    pz_reader_close(r);
    return out;
}

class UrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        archive = sixtyMembers();
        bytes = zip_writer::writeZip(dir.file("a.zip"), archive);
        if (!server.started()) GTEST_SKIP() << "the test server could not be started";
        pz_archive *probe = nullptr;
        const int result = pz_open_url(server.url("a.zip").c_str(), nullptr, &probe);
        if (result == PZ_E_UNSUPPORTED && std::string(pz_last_error(probe)).find("cannot load") != std::string::npos) {
            pz_close(probe);
            GTEST_SKIP() << "libcurl is not installed";
        }
        pz_close(probe);
        server.reset();
    }
    void TearDown() override { pz_close(handle); }

    int open(const std::string &path) { return pz_open_url(server.url(path).c_str(), nullptr, &handle); }
    uint64_t requests() const {
        uint64_t r = 0, b = 0;
        server.stats(r, b);
        return r;
    }
    uint64_t served() const {
        uint64_t r = 0, b = 0;
        server.stats(r, b);
        return b;
    }

    ScratchDir dir;
    RangeServer server{dir.path()};
    zip_writer::Archive archive;
    zip_writer::Bytes bytes;
    pz_archive *handle = nullptr;
};

TEST_F(UrlTest, ListsAndReadsLikeTheLocalFileInFewRequests) {
    ASSERT_EQ(open("a.zip"), PZ_OK) << pz_last_error(handle);
    // The archive (about 800 KiB) is larger than the first request's 128 KiB, which holds its
    // whole directory: one request lists it.
    EXPECT_EQ(requests(), 1u);
    EXPECT_LE(served(), 128u * 1024);
    ASSERT_EQ(pz_entry_count(handle), 60u);
    pz_entry e{};
    e.struct_size = sizeof e;
    ASSERT_EQ(pz_entry_at(handle, 7, &e), PZ_OK);
    EXPECT_STREQ(e.name, "docs/file7");

    // One member: one request, about its compressed size.
    server.reset();
    EXPECT_EQ(readWhole(handle, 7), content(7));
    EXPECT_EQ(requests(), 1u);
    EXPECT_LE(served(), e.packed_size + 64 * 1024);
    uint64_t fetchedRequests = 0, fetchedBytes = 0;
    pz_source_stats(handle, &fetchedRequests, &fetchedBytes);
    EXPECT_EQ(fetchedRequests, 2u);

    for (uint64_t i = 0; i < 60; ++i) EXPECT_EQ(readWhole(handle, i), content(int(i))) << i;
}

TEST_F(UrlTest, ALargeDirectoryTakesOneMoreRequest) {
    zip_writer::Archive many;
    for (int i = 0; i < 3000; ++i)
        many.entries.push_back(zip_writer::storedEntry(
            "a/rather/long/directory/name/for/every/member/number_" + std::to_string(i), "x"));
    const zip_writer::Layout layout = zip_writer::layout(many);
    zip_writer::writeBytes(dir.file("many.zip"), layout.bytes);
    ASSERT_GT(layout.centralSize, 128u * 1024);
    ASSERT_EQ(open("many.zip"), PZ_OK) << pz_last_error(handle);
    EXPECT_EQ(pz_entry_count(handle), 3000u);
    EXPECT_EQ(requests(), 2u);
    EXPECT_LE(served(), layout.centralSize + 256u * 1024);
}

TEST_F(UrlTest, ExtractionFetchesNeighboursTogetherOnSeveralThreads) {
    ASSERT_EQ(open("a.zip"), PZ_OK) << pz_last_error(handle);
    server.reset();
    ScratchDir out;
    pz_extract_options options{};
    options.struct_size = sizeof options;
    options.destination = out.path().c_str();
    options.threads = 4;
    pz_extract_summary summary{};
    summary.struct_size = sizeof summary;
    ASSERT_EQ(pz_extract(handle, &options, &summary), PZ_OK) << pz_last_error(handle);
    EXPECT_EQ(summary.extracted, 60u);
    for (int i = 0; i < 60; i += 7)
        EXPECT_EQ(test_support::slurp(out.file("docs/file" + std::to_string(i))), content(i));
    // About 600 KiB of members, fetched in windows of many members each, and no byte twice.
    EXPECT_LE(requests(), 8u);
    EXPECT_LE(served(), bytes.size());
}

struct FaultCase {
    const char *what;
    const char *fault;
    int times;
    int skip;        // requests after the fault is set, before it applies (0: the first)
    const char *value;
    bool beforeOpen; // the fault is set before the open (else before reading a member)
    int result;      // PZ_OK when the read goes through
    const char *reason;  // in the error text otherwise
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.what; }

class Faults : public UrlTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, EndInAClearResult) {
    const FaultCase &c = GetParam();
    if (c.beforeOpen) server.fault(c.fault, c.times, c.skip, c.value);
    const int opened = open("a.zip");
    if (c.beforeOpen && c.result != PZ_OK) {
        EXPECT_EQ(opened, c.result);
        const std::string error = pz_last_error(handle);
        EXPECT_EQ(error.rfind("'" + server.url("a.zip") + "': " + c.reason, 0), 0u) << error;
        return;
    }
    ASSERT_EQ(opened, PZ_OK) << pz_last_error(handle);
    if (!c.beforeOpen) server.fault(c.fault, c.times, c.skip, c.value);
    const std::string got = readWhole(handle, 30);
    if (c.result == PZ_OK) {
        EXPECT_EQ(got, content(30));
    } else {
        EXPECT_NE(got.find("docs/file30"), std::string::npos) << got.substr(0, 300);
        EXPECT_NE(got.find(c.reason), std::string::npos) << got;
    }
    if (c.times != 0) EXPECT_EQ(readWhole(handle, 31), content(31));  // the fault is over
}

const FaultCase kFaults[] = {
    {"NoRangeSupportForASmallFile", "noranges", 0, 0, "", true, PZ_OK, ""},
    {"RangesWithoutAcceptRanges", "noaccept", 0, 0, "", true, PZ_OK, ""},
    {"NoETagButLastModified", "noetag", 0, 0, "", true, PZ_OK, ""},
    {"AConnectionDroppedMidRange", "drop", 1, 0, "", false, PZ_OK, ""},
    {"AConnectionDroppedAtTheFirstRequest", "drop", 1, 0, "", true, PZ_OK, ""},
    {"Unavailable503ThenSuccess", "status", 2, 0, "503", false, PZ_OK, ""},
    {"Unavailable503AtOpenThenSuccess", "status", 1, 0, "503", true, PZ_OK, ""},
    {"Unavailable503Always", "status", 0, 0, "503", false, PZ_E_READ,
     "gave up after 5 tries: the server answered HTTP 503 Service Unavailable"},
    {"ASlowFirstByte", "slow", 1, 0, "1.5", false, PZ_OK, ""},
    {"AWrongContentRange", "badrange", 0, 0, "", false, PZ_E_READ,
     "the server answered with the wrong range (asked for bytes "},
    {"AWrongContentRangeAtOpen", "badrange", 1, 0, "", true, PZ_E_OPEN,
     "the server answered with the wrong range (asked for the last 131072 bytes, got Content-Range '"},
    {"Forbidden", "status", 0, 0, "403", true, PZ_E_OPEN, "the server answered HTTP 403 Forbidden"},
};

INSTANTIATE_TEST_SUITE_P(Server, Faults, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase> &p) {
                             return std::string(p.param.what);
                         });

TEST_F(UrlTest, AServerWithoutRangesGivesASmallFileInOneAnswer) {
    server.fault("noranges", 0);
    ASSERT_EQ(open("a.zip"), PZ_OK) << pz_last_error(handle);
    for (uint64_t i = 0; i < 60; i += 11) EXPECT_EQ(readWhole(handle, i), content(int(i)));
    EXPECT_EQ(requests(), 1u);
}

// An archive larger than a whole file taken from the first answer may be: 66 MiB stored
// between two small members.
zip_writer::Archive overTheLimit() {
    zip_writer::Archive large;
    large.entries.push_back(zip_writer::deflatedEntry("first.txt", content(1)));
    large.entries.push_back(zip_writer::storedEntry("big.bin", std::string(66u << 20, 'z')));
    large.entries.push_back(zip_writer::deflatedEntry("last.txt", content(2)));
    return large;
}

TEST_F(UrlTest, AServerWithoutRangesStreamsALargeFileOnceAsItDownloads) {
    const zip_writer::Bytes written = zip_writer::writeZip(dir.file("large.zip"), overTheLimit());
    server.fault("noranges", 0);
    ASSERT_EQ(open("large.zip"), PZ_OK) << pz_last_error(handle);
    ScratchDir out;
    pz_extract_options options{};
    options.struct_size = sizeof options;
    options.destination = out.path().c_str();
    pz_extract_summary summary{};
    summary.struct_size = sizeof summary;
    ASSERT_EQ(pz_extract(handle, &options, &summary), PZ_OK) << pz_last_error(handle);
    EXPECT_EQ(summary.extracted, 3u);
    EXPECT_EQ(test_support::slurp(out.file("last.txt")), content(2));
    EXPECT_EQ(test_support::slurp(out.file("big.bin")).size(), size_t(66u << 20));
    // The first answer, dropped at its first bytes, and the whole file once.
    EXPECT_EQ(requests(), 2u);
    EXPECT_LT(served(), written.size() + (16u << 20));
    EXPECT_EQ(pz_entry_count(handle), 0u);  // a stream has no directory to list up front
}

TEST_F(UrlTest, AServerWithoutRangesListsALargeFileFromItsDirectory) {
    const zip_writer::Bytes written = zip_writer::writeZip(dir.file("large.zip"), overTheLimit());
    server.fault("noranges", 0);
    ASSERT_EQ(open("large.zip"), PZ_OK) << pz_last_error(handle);
    ASSERT_EQ(pz_read_directory(handle), PZ_OK) << pz_last_error(handle);
    ASSERT_EQ(pz_entry_count(handle), 3u);
    pz_entry entry{sizeof(pz_entry)};
    ASSERT_EQ(pz_entry_at(handle, 1, &entry), PZ_OK);
    EXPECT_STREQ(entry.name, "big.bin");
    EXPECT_EQ(entry.size, uint64_t(66u) << 20);
    // Its data went by: nothing can be read from it any more.
    pz_reader *reader = nullptr;
    EXPECT_EQ(pz_reader_open(handle, 1, nullptr, &reader), PZ_E_INVALID);
    EXPECT_NE(std::string(pz_last_error(handle)).find("can be read only once"), std::string::npos);
    EXPECT_EQ(requests(), 2u);
    EXPECT_LT(served(), written.size() + (16u << 20));
}

TEST_F(UrlTest, TheCppInterfaceOpensAUrlAndThrowsWhatFails) {
    pz::Archive archive = pz::Archive::fromUrl(server.url("a.zip"));
    EXPECT_EQ(archive.size(), 60u);
    try {
        pz::Archive::fromUrl(server.url("missing.zip"));
        ADD_FAILURE() << "no exception";
    } catch (const pz::Error &e) {
        EXPECT_EQ(e.result(), PZ_E_NOT_FOUND);
        EXPECT_NE(std::string(e.what()).find("HTTP 404 Not Found"), std::string::npos) << e.what();
    }
}

TEST_F(UrlTest, ARedirectIsFollowed) {
    ASSERT_EQ(open("redirect/a.zip"), PZ_OK) << pz_last_error(handle);
    EXPECT_EQ(pz_entry_count(handle), 60u);
    EXPECT_EQ(readWhole(handle, 12), content(12));
}

TEST_F(UrlTest, AMissingFileIsNotFound) {
    EXPECT_EQ(open("missing.zip"), PZ_E_NOT_FOUND);
    EXPECT_EQ(std::string(pz_last_error(handle)),
              "'" + server.url("missing.zip") + "': the server answered HTTP 404 Not Found");
}

TEST_F(UrlTest, AFileReplacedOnTheServerIsAnErrorAndNeverAMix) {
    for (const bool withEtag : {true, false}) {
        SCOPED_TRACE(withEtag ? "ETag" : "Last-Modified");
        zip_writer::writeZip(dir.file("a.zip"), archive);
        server.reset();
        if (!withEtag) server.fault("noetag", 0);
        pz_close(handle);
        handle = nullptr;
        ASSERT_EQ(open("a.zip"), PZ_OK) << pz_last_error(handle);
        // The same archive, its members' bytes changed, written a second later (so that
        // the date changes too).
        zip_writer::Archive other = archive;
        for (auto &entry : other.entries) entry.content = zip_writer::Bytes(entry.content.size(), 'X');
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        zip_writer::writeZip(dir.file("a.zip"), other);

        ScratchDir out;
        pz_extract_options options{};
        options.struct_size = sizeof options;
        options.destination = out.path().c_str();
        options.flags = PZ_EXTRACT_KEEP_GOING;
        std::vector<std::string> errors;
        options.user = &errors;
        options.progress = [](const pz_event_info *info, void *user) {
            if (info->event == PZ_EVENT_END && info->result != PZ_OK)
                static_cast<std::vector<std::string> *>(user)->push_back(info->error);
            return 0;
        };
        EXPECT_EQ(pz_extract(handle, &options, nullptr), PZ_E_READ);
        // The members fetched before the change (the end of the file came with the first
        // answer) are whole and of the first version; every later one fails saying why.
        ASSERT_FALSE(errors.empty());
        EXPECT_NE(errors[0].find("the file changed on the server while it was being read ("),
                  std::string::npos)
            << errors[0];
        size_t written = 0;
        for (int i = 0; i < 60; ++i) {
            const std::string path = out.file("docs/file" + std::to_string(i));
            if (!test_support::fileExists(path)) continue;
            ++written;
            EXPECT_EQ(test_support::slurp(path), content(i)) << path;
        }
        EXPECT_EQ(written + errors.size(), 60u);
    }
}

TEST_F(UrlTest, CredentialsAndQueriesNeverShowInTexts) {
    const std::string url = "http://someone:s3cr3tpass@127.0.0.1:" +
                            server.url("missing.zip?X-Signature=t0ken").substr(17);
    EXPECT_EQ(pz_open_url(url.c_str(), nullptr, &handle), PZ_E_NOT_FOUND);
    const std::string error = pz_last_error(handle);
    EXPECT_EQ(error.find("s3cr3tpass"), std::string::npos) << error;
    EXPECT_EQ(error.find("someone"), std::string::npos) << error;
    EXPECT_EQ(error.find("t0ken"), std::string::npos) << error;
    EXPECT_EQ(error, "'" + server.url("missing.zip") + "': the server answered HTTP 404 Not Found");
}

TEST_F(UrlTest, TheSchemeIsReadWithoutRegardToCase) {
    const std::string url = "HTTP://" + server.url("a.zip").substr(7);
    ASSERT_EQ(pz_open_url(url.c_str(), nullptr, &handle), PZ_OK) << pz_last_error(handle);
    EXPECT_EQ(pz_entry_count(handle), 60u);
}

TEST_F(UrlTest, NotAWebUrlIsRefused) {
    EXPECT_EQ(pz_open_url("file:///etc/passwd", nullptr, &handle), PZ_E_INVALID);
    EXPECT_EQ(std::string(pz_last_error(handle)), "'file:///etc/passwd': not an http:// or https:// URL");
}

}  // namespace

#endif
