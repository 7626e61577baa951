// Shared ground for the reader's tests: a scratch directory, Python run with the archive's
// path bound (Python's zipfile is the oracle that makes archives and says what they hold),
// the facts a script writes as key=value lines, and a member's bytes read back through
// locateData (raw deflate undone with zlib).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <vector>

#include "archive/zip_reader.h"
#include "support/test_support.h"
#include "support/zip_writer.h"

namespace reader_test {

using zip_writer::Bytes;

// Prepended to every script: the modules, `path` (the archive to write), `facts_path`, and
// fact(key, value), which records one line for the test to read.
inline std::string pythonPreamble(const std::string &archive, const std::string &facts) {
    return "import os, struct, sys, time, zipfile, zlib\n"
           "path = '" + archive + "'\n"
           "facts_path = '" + facts + "'\n"
           "_facts = open(facts_path, 'w', encoding='utf-8')\n"
           "def fact(key, value):\n"
           "    _facts.write('%s=%s\\n' % (key, value))\n"
           "    _facts.flush()\n";
}

// A path or name in quotes, as the reader's texts show it.
inline std::string quoted(const std::string &text) {
    std::string out = "'";
    out += text;
    out += "'";
    return out;
}

inline Bytes bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }
inline std::string text(const Bytes &data) { return std::string(data.begin(), data.end()); }

// key=value lines as a map (values may hold '=').
inline std::map<std::string, std::string> readFacts(const std::string &path) {
    std::map<std::string, std::string> facts;
    const std::string all = text(test_support::readFile(path));
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(at, end - at);
        const size_t equals = line.find('=');
        if (equals != std::string::npos) facts[line.substr(0, equals)] = line.substr(equals + 1);
        at = end + 1;
    }
    return facts;
}

// The member's stored bytes, through locateData and readAt; empty (and a failure) on an error.
inline Bytes storedBytes(const archive::ZipReader &reader, size_t index) {
    archive::DataRange range;
    std::string error;
    const archive::ReadResult r = reader.locateData(index, range, error);
    EXPECT_EQ(r, archive::ReadResult::kOk) << error;
    if (r != archive::ReadResult::kOk) return {};
    Bytes data(size_t(range.size));
    EXPECT_EQ(reader.readAt(range.offset, data.data(), data.size()), int64_t(data.size()));
    return data;
}

// Its content: stored bytes as they are, deflated ones inflated.
inline Bytes memberContent(const archive::ZipReader &reader, size_t index) {
    const Bytes data = storedBytes(reader, index);
    const archive::ZipEntry &e = reader.entry(index);
    if (e.realMethod() != 8) return data;
    Bytes out(size_t(e.uncompressedSize));
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return {};
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    EXPECT_EQ(r, Z_STREAM_END) << e.name;
    out.resize(out.size() - z.avail_out);
    return out;
}

class ReaderTest : public ::testing::Test {
protected:
    test_support::ScratchDir dir;
    std::string archivePath() const { return dir.file("a.zip"); }
    std::string factsPath() const { return dir.file("facts.txt"); }

    // Runs `body` after the preamble; true when Python succeeded.
    bool python(const std::string &body) {
        test_support::runPython(pythonPreamble(archivePath(), factsPath()) + body);
        return !::testing::Test::HasFatalFailure();
    }
    std::map<std::string, std::string> facts() const { return readFacts(factsPath()); }
    // Writes the crafted archive to a.zip and opens it (closing what the reader held first,
    // which Windows would not let the test replace).
    archive::ReadResult openBuilt(archive::ZipReader &reader, const zip_writer::Archive &a) {
        reader.close();
        zip_writer::writeZip(archivePath(), a);
        return reader.openPath(archivePath());
    }
};

}  // namespace reader_test
