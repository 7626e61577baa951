// Reads the members of the archives under tests/data/fixtures straight from their bytes
// (central directory, then each local header), and the manifest that states each member's
// method, flags, size and CRC-32. Shared by the decoder and the decryption tests.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace fixture_members {

// Archives are parsed from their raw bytes and joined with the rows of a manifest, so tests get
// each member's stored data next to independently stated facts about it. loadFixtureCases() drives
// this: it reads the manifest, opens each archive it names, and pairs row and member by name.
// Anything missing or malformed that is noticed on the way throws std::runtime_error, so a broken
// fixture stops a test instead of quietly shrinking its set of cases.
struct Member {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t modTime = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    std::vector<uint8_t> data;  // the stored bytes, encryption header included
};

// ZIP fields are little-endian: bytes 50 4B read as 0x4B50. The bounds check here also covers
// le32, which is made of two calls.
inline uint16_t le16(const std::vector<uint8_t> &b, size_t at) {
    if (at + 2 > b.size()) throw std::runtime_error("archive cut short");
    return uint16_t(b[at] | (b[at + 1] << 8));
}
inline uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return uint32_t(le16(b, at)) | (uint32_t(le16(b, at + 2)) << 16);
}

// Every member of one archive, in central directory order.
inline std::vector<Member> readArchive(const std::string &path) {
    const std::vector<uint8_t> bytes = test_support::readFile(path);
    if (bytes.size() < 22) throw std::runtime_error("not an archive: " + path);
    // The end record is 22 bytes plus an optional comment, so the search starts at the last place
    // it could fit and moves back. The size check above keeps this subtraction from wrapping.
    size_t end = bytes.size() - 22;
    while (le32(bytes, end) != 0x06054B50u) {
        // Checked before the decrement, because an unsigned position would wrap below zero.
        if (end == 0) throw std::runtime_error("no end record: " + path);
        --end;
    }
    const uint16_t entries = le16(bytes, end + 10);
    // Offsets are used as positions in the file, so the archive must begin at its first byte.
    size_t at = le32(bytes, end + 16);
    std::vector<Member> members;
    for (uint16_t i = 0; i < entries; ++i) {
        if (le32(bytes, at) != 0x02014B50u) throw std::runtime_error("bad central header");
        Member m;
        m.flags = le16(bytes, at + 8);
        m.method = le16(bytes, at + 10);
        m.crc = le32(bytes, at + 16);
        // Sizes and CRC come from the central directory, because a local header may hold zeros
        // when they were written after the data.
        m.compressedSize = le32(bytes, at + 20);
        m.uncompressedSize = le32(bytes, at + 24);
        const uint16_t nameLength = le16(bytes, at + 28);
        const uint16_t extraLength = le16(bytes, at + 30);
        const uint16_t commentLength = le16(bytes, at + 32);
        const size_t local = le32(bytes, at + 42);
        m.name.assign(bytes.begin() + long(at + 46), bytes.begin() + long(at + 46 + nameLength));
        if (le32(bytes, local) != 0x04034B50u) throw std::runtime_error("bad local header");
        m.modTime = le16(bytes, local + 10);  // the local header's time
        // The local header's own name and extra lengths are used, since its extra field may differ
        // from the central one. With a name of 8 and no extra field, data starts at local + 38.
        const size_t data = local + 30 + le16(bytes, local + 26) + le16(bytes, local + 28);
        if (data + m.compressedSize > bytes.size()) throw std::runtime_error("member cut short");
        m.data.assign(bytes.begin() + long(data), bytes.begin() + long(data + m.compressedSize));
        members.push_back(std::move(m));
        // The next header follows the 46 fixed bytes and three variable fields; the signature
        // check at the top of the loop catches a wrong step.
        at += 46 + nameLength + extraLength + commentLength;
    }
    return members;
}

struct ManifestRow {
    std::string archive;  // relative to tests/data/fixtures
    std::string member;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t size = 0;
    uint32_t crc = 0;
};

inline std::string fixturePath(const std::string &archive) {
    return test_support::dataPath("fixtures/" + archive);
}

// Columns are read by position: archive, member, method, flags, size, CRC. Flags and CRC are
// hexadecimal, the others decimal. An empty or non-numeric number field makes std::stoul throw.
inline std::vector<ManifestRow> readManifest() {
    std::ifstream in(fixturePath("MANIFEST.tsv"));
    if (!in) throw std::runtime_error("no manifest");
    std::vector<ManifestRow> rows;
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        ManifestRow row;
        std::string method, flags, size, crc;
        std::getline(fields, row.archive, '\t');
        std::getline(fields, row.member, '\t');
        std::getline(fields, method, '\t');
        std::getline(fields, flags, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, crc, '\t');
        row.method = uint16_t(std::stoul(method));
        row.flags = uint16_t(std::stoul(flags, nullptr, 16));
        row.size = uint32_t(std::stoul(size));
        row.crc = uint32_t(std::stoul(crc, nullptr, 16));
        rows.push_back(row);
    }
    return rows;
}

// A manifest row with its member's bytes.
struct FixtureCase {
    // What the manifest states, kept apart from what the archive's own headers say in member.
    ManifestRow row;
    Member member;
};

// Every manifest row, joined with the member of that name read from its archive.
inline std::vector<FixtureCase> loadFixtureCases() {
    // Each archive is parsed once, however many rows name it.
    std::map<std::string, std::vector<Member>> archives;
    std::vector<FixtureCase> cases;
    for (const ManifestRow &row : readManifest()) {
        auto found = archives.find(row.archive);
        if (found == archives.end())
            found = archives.emplace(row.archive, readArchive(fixturePath(row.archive))).first;
        bool matched = false;
        for (const Member &m : found->second) {
            if (m.name == row.member) {
                // The member is copied, as the parsed archives go away on return and another row
                // may name the same one. If a name occurs twice in an archive, the first in
                // directory order is taken.
                cases.push_back({row, m});
                matched = true;
                break;
            }
        }
        if (!matched) throw std::runtime_error("manifest member missing: " + row.member);
    }
    return cases;
}

}  // namespace fixture_members
