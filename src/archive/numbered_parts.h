// Split sets named by number. Two families of names exist:
//
//  - Byte splits, x.zip.001, x.zip.002, ... (7-Zip's -v switch and the `split` command): the
//    archive cut into pieces with nothing added, its records saying disk 0 throughout. Such a
//    set is one run of bytes, the parts one after another; naming any part, or the set (x.zip
//    when only the parts exist), opens the whole.
//  - Disk-numbered sets, x.z01, x.z02, ..., x.zip (and WinZip's x.zx01, ..., x.zipx), whose
//    records count disks: the reader opens their earlier parts from the last one
//    (ZipReader::openEarlierParts); naming an earlier part finds the last one here.
//
// A byte-split set is read through JoinedSource, which opens each part only when a read first
// reaches it and keeps it open from then on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/byte_source.h"

namespace archive {

struct NumberedSet {
    std::vector<std::string> parts;  // the part names in order
    std::vector<uint64_t> sizes;     // each part's size when the set was found
    std::string missing;             // the name of the first part that is not there ("" if none)
};

enum class NumberedLookup : uint8_t {
    kNone,     // `path` names no part of a byte-split set
    kFound,    // set.parts holds the whole set
    kMissing,  // the set lacks a part that `set.missing` names
};

// Finds the byte-split set that `path` names (a part, or the set's own name when no file has
// it).
NumberedLookup findNumberedSet(const std::string &path, NumberedSet &set);

// The last part of the disk-numbered set whose earlier part `path` names (x.z01 -> x.zip,
// x.zx01 -> x.zipx), when that last part exists; "" otherwise.
std::string lastPartOf(const std::string &path);

class JoinedSource final : public platform::ByteSource {
public:
    explicit JoinedSource(NumberedSet set);
    uint64_t size() const override { return total_; }
    int64_t readAt(uint64_t offset, void *buffer, size_t count) override;

private:
    // The open part `index`, opened now if this is the first read of it; null on failure.
    platform::ByteSource *part(size_t index);

    const NumberedSet set_;
    std::vector<uint64_t> starts_;  // where each part starts in the run of bytes
    uint64_t total_ = 0;
    std::mutex openLock_;           // guards opened_ while a part is being opened
    std::vector<std::unique_ptr<platform::ByteSource>> opened_;  // null until first read
};

}  // namespace archive
