// Finding the parts of a numbered split set by name, and reading a byte-split set as one run
// of bytes. The parts are looked for from number 1 up until one is missing; a part found
// after the gap, or a part named past it, means the set lacks that part, and the name of the
// missing one is what the error gives.
#include "archive/numbered_parts.h"

#include <algorithm>
#include <cctype>

#include "platform/files.h"

namespace archive {
namespace {

constexpr size_t kMaxParts = 100000;

bool allDigits(const std::string &text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string numbered(const std::string &stem, size_t number, size_t width) {
    std::string digits = std::to_string(number);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return stem + "." + digits;
}

bool archiveName(const std::string &stem) {
    std::string tail = stem.substr(stem.size() - std::min<size_t>(stem.size(), 5));
    for (char &c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail.size() >= 4 && (tail.compare(tail.size() - 4, 4, ".zip") == 0 || tail == ".zipx");
}

bool isFile(const std::string &path, uint64_t &size) {
    platform::FileInfo info;
    if (!platform::statPath(path, info) || info.isDirectory) return false;
    size = info.size;
    return true;
}

}  // namespace

NumberedLookup findNumberedSet(const std::string &path, NumberedSet &set) {
    set = NumberedSet{};
    std::string stem;
    size_t width = 3;
    size_t named = 0;  // the part number the path names; 0 for the set's own name
    const size_t dot = path.find_last_of("./\\");
    uint64_t ignored = 0;
    if (dot != std::string::npos && path[dot] == '.' && path.size() - dot - 1 == 3 &&
        allDigits(path.substr(dot + 1)) && dot > 0) {
        stem = path.substr(0, dot);
        width = path.size() - dot - 1;
        named = size_t(std::min<unsigned long long>(std::stoull(path.substr(dot + 1)), kMaxParts + 1));
        if (named == 0) return NumberedLookup::kNone;
    } else if (!isFile(path, ignored) && isFile(numbered(path, 1, 3), ignored)) {
        stem = path;
    } else {
        return NumberedLookup::kNone;
    }
    for (size_t number = 1; number <= kMaxParts; ++number) {
        const std::string name = numbered(stem, number, width);
        uint64_t size = 0;
        if (!isFile(name, size)) {
            const bool gap = number <= named || isFile(numbered(stem, number + 1, width), size);
            // Without a first part, a name like photo.123 is a file of its own, unless it is
            // plainly a part of a split archive (x.zip.002).
            if (set.parts.empty() && named != 0 && (!isFile(path, size) || !archiveName(stem)))
                return NumberedLookup::kNone;
            if (gap || set.parts.empty()) {
                set.missing = name;
                return NumberedLookup::kMissing;
            }
            break;
        }
        set.parts.push_back(name);
        set.sizes.push_back(size);
    }
    return NumberedLookup::kFound;
}

std::string lastPartOf(const std::string &path) {
    // x.z01 -> x.zip, x.zx01 -> x.zipx (keeping the case of the 'z').
    const size_t dot = path.find_last_of("./\\");
    if (dot == std::string::npos || path[dot] != '.' || dot == 0) return "";
    const std::string extension = path.substr(dot + 1);
    if (extension.size() < 3 || (extension[0] != 'z' && extension[0] != 'Z')) return "";
    const bool upper = extension[0] == 'Z';
    std::string last;
    if (allDigits(extension.substr(1)))
        last = path.substr(0, dot + 1) + (upper ? "ZIP" : "zip");
    else if (extension.size() >= 4 && (extension[1] == 'x' || extension[1] == 'X') &&
             allDigits(extension.substr(2)))
        last = path.substr(0, dot + 1) + (upper ? "ZIPX" : "zipx");
    else
        return "";
    uint64_t size = 0;
    return isFile(last, size) ? last : "";
}

JoinedSource::JoinedSource(NumberedSet set) : set_(std::move(set)) {
    for (const uint64_t size : set_.sizes) {
        starts_.push_back(total_);
        total_ += size;
    }
    opened_.resize(set_.parts.size());
}

platform::ByteSource *JoinedSource::part(size_t index) {
    std::lock_guard<std::mutex> guard(openLock_);
    if (!opened_[index]) {
        platform::OpenResult result;
        opened_[index] = platform::openFileSource(set_.parts[index], result);
        if (!opened_[index]) {
            platform::setReadFailure("cannot open part '" + set_.parts[index] + "': " + result.reason);
            return nullptr;
        }
        if (opened_[index]->size() != set_.sizes[index]) {
            opened_[index].reset();
            platform::setReadFailure("part '" + set_.parts[index] + "' changed size");
            return nullptr;
        }
    }
    return opened_[index].get();
}

int64_t JoinedSource::readAt(uint64_t offset, void *buffer, size_t count) {
    size_t index = size_t(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin());
    if (index == 0 || offset >= total_) return 0;
    --index;
    auto *out = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    while (done < count && index < starts_.size()) {
        const uint64_t inPart = offset + done - starts_[index];
        if (inPart < set_.sizes[index]) {
            platform::ByteSource *source = part(index);
            if (source == nullptr) return -1;
            const size_t piece = size_t(std::min<uint64_t>(count - done, set_.sizes[index] - inPart));
            const int64_t got = source->readAt(inPart, out + done, piece);
            if (got < 0) return -1;
            done += size_t(got);
            if (size_t(got) < piece) break;
        }
        ++index;
    }
    return int64_t(done);
}

}  // namespace archive
