// Reading an archive front to back without its central directory first: from a pipe, standard
// input, a download that cannot be read at an offset, or a damaged file whose directory is
// gone. The walk meets each member at its local header, in the order they lie, and decodes it
// as it comes, so memory stays one input buffer and one decoder's state whatever the
// archive's size.
//
// Where a member's data ends is what decides everything else, since the next header is only
// looked for after it (a member stored inside another member's data is never taken for one):
// - the local header gives the compressed size: the data is exactly that many bytes;
// - encrypted data is decrypted in a copy as the decoder takes it, so that the bytes after
//   the data (a descriptor, in the clear) stay as they came;
// - flag bit 3 (the CRC and sizes follow the data in a data descriptor): a method whose data
//   ends by itself (deflate, Deflate64, bzip2, LZMA, xz, Zstandard) is decoded to its end and
//   the descriptor after it is checked against what decoding gave; stored data is read up to a
//   descriptor signature whose sizes give exactly the bytes read and whose CRC is theirs;
//   data that fails to decode ends at the first descriptor whose compressed size is the
//   distance from the data's start. When none of these finds the end, the walk stops there:
//   nothing after it can be told apart from the member's own bytes.
// Bytes between members that are no header (an extractor stub in front, padding) are passed
// over to the next local header signature, and said.
//
// When the central directory arrives, each of its entries is checked against the member met
// at its offset (name, method, CRC, sizes): a member it does not list, or lists differently,
// and an entry no member answers, are disagreements, which whoever runs the walk reports.
//
// One object per walk, used by one thread; it owns its buffer, the records of the members met
// (a few dozen bytes and the name each) and, when asked, the directory's entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "archive/zip_reader.h"
#include "extract/member_decoder.h"
#include "platform/forward_source.h"

namespace extract {

// A member as its local header describes it.
struct WalkedMember {
    archive::ZipEntry entry;    // localHeaderOffset: the header's offset in the stream; index:
                                // the member's number in the walk's order; the CRC and sizes
                                // are the descriptor's once the data was read
    bool sizesFollow = false;   // flag bit 3: they come in a data descriptor after the data
    bool zip64 = false;         // the header has a ZIP64 field: a descriptor's sizes are 64-bit
};

// A member and the directory that disagree.
struct Disagreement {
    static constexpr size_t kNoMember = SIZE_MAX;
    size_t member = kNoMember;  // the member's number in the walk's order; kNoMember for an
                                // entry of the directory that no member answers
    std::string name;
    std::string reason;         // "not listed in the central directory", ...
};

// What the central directory says of a member it lists as the stream had it, which no local
// header carries: its Unix mode (st_mode bits, 0 when it records none).
struct Vouched {
    size_t member = 0;  // the member's number in the walk's order
    uint32_t unixMode = 0;
    bool isSymlink = false;
};

enum class WalkStep : uint8_t {
    kMember,  // member() is the next member: read or skip it before the next step
    kEnd,     // no member follows: the directory was read, or the stream ended (endNote())
    kFailed,  // the walk cannot go on (error()): a read failure, a member without a known end
};

class StreamWalk {
public:
    // `name` is the source's name for the texts ("standard input", a path).
    StreamWalk(platform::ForwardSource &source, std::string name);
    ~StreamWalk();
    StreamWalk(const StreamWalk &) = delete;
    StreamWalk &operator=(const StreamWalk &) = delete;

    // Keeps the directory's entries (directory()) and the archive comment (comment()) as well
    // as checking them.
    void setKeepDirectory(bool keep) { keepDirectory_ = keep; }

    WalkStep next();
    const WalkedMember &member() const { return member_; }
    size_t memberNumber() const { return met_.size() - 1; }  // of member(), from 0
    size_t membersMet() const { return met_.size(); }

    // Decodes member()'s data into `sink` (sink.write may be null: decode and check only),
    // checks its size and CRC (against the data descriptor when one follows) and moves past
    // its data. An encrypted member (traditional or WinZip AES) is decrypted with `password`
    // as it comes (and its AES authentication code checked); without the right one it is
    // refused (kEncrypted, kBadPassword) and passed over. Encrypted data whose sizes follow
    // it and whose method has no end of its own (stored data) is refused (kUnsupported): a
    // descriptor signature cannot be told apart inside ciphertext. Whatever the outcome, the
    // next step starts after the member when its end is known; when it is not, the next step
    // is kFailed.
    MemberOutcome readMember(DecodeScratch &scratch, const MemberSink &sink,
                             const char *password = nullptr);
    // For an encrypted member(): whether `password` opens it (the traditional header's check
    // byte, AES's password verifier), reading ahead but taking nothing, so that it may be
    // asked again with another: kOk, kEncrypted (no password), kBadPassword, or why the member
    // cannot be read from a stream at all (kUnsupported, kBadData, kReadFailed).
    MemberOutcome checkPassword(const char *password);
    bool encrypted() const {
        return member_.entry.encrypted || member_.entry.aes || member_.entry.strongEncryption;
    }
    // Moves past member()'s data without handing it on: by its size when the header gives it,
    // else as readMember does to find its end.
    MemberOutcome skipMember(DecodeScratch &scratch);

    // After readMember or skipMember: whether the walk stands after the member's data (its
    // end was found), ready for the next step.
    bool atMemberEnd() const { return state_ == State::kBetween; }
    // Then: member()'s entry, moved out (member() is left without it).
    archive::ZipEntry takeEntry() { return std::move(member_.entry); }

    const std::string &error() const { return error_; }
    const std::string &name() const { return name_; }
    // After kEnd: whether the central directory came (read through its end record), what was
    // unusual on the way ("12 bytes before the first local header", "the stream ends without
    // a central directory"), and the disagreements found.
    bool directoryFound() const { return directoryFound_; }
    const std::vector<std::string> &notes() const { return notes_; }
    const std::vector<Disagreement> &disagreements() const { return disagreements_; }
    // Each member the directory lists without a disagreement (when it listed the member
    // twice, that is a disagreement too), in the directory's order.
    const std::vector<Vouched> &vouched() const { return vouched_; }
    const std::vector<archive::ZipEntry> &directory() const { return directory_; }
    // The same, moved out (directory() is left empty).
    std::vector<archive::ZipEntry> takeDirectory() { return std::move(directory_); }
    // With setKeepDirectory: the archive comment of the end record, as stored.
    const std::string &comment() const { return comment_; }
    // Where the data of the last member read ends (the directory's start, when it came).
    uint64_t dataEnd() const { return dataEnd_; }
    uint64_t offset() const;  // the stream offset of the next unread byte

    struct Input;
    struct Cipher;

private:
    enum class State : uint8_t { kBetween, kInMember, kEnded, kFailed };

    WalkStep fail(const std::string &reason);
    WalkStep readDirectory();
    // Passes over bytes that are no record, up to the next signature worth a look.
    bool skipToSignature();
    MemberOutcome finishMember(MemberOutcome outcome, bool endKnown);
    MemberOutcome decodeData(DecodeScratch &scratch, const MemberSink *sink, Cipher *cipher);
    // Readies `cipher` for member()'s data with `password` from the encryption header ahead
    // in the window (not taken).
    MemberOutcome openCipher(const char *password, Cipher &cipher);
    // Whether member()'s data has a size known before it: the header's, or a stored member's
    // size given with its descriptor all the same.
    bool sizeKnown() const;
    MemberOutcome readStoredToDescriptor(const MemberSink *sink);
    bool seekDescriptorBySize();
    MemberOutcome checkDescriptor(MemberOutcome outcome, uint32_t crc, uint64_t packed,
                                  uint64_t size);
    void compareWithDirectory(archive::ZipEntry &listed);
    void closeDirectory();

    // What the walk remembers of each member met, to check the directory against.
    struct Met {
        uint64_t offset = 0;
        std::string name;
        std::string rawName;  // the name's bytes as stored, when they differ from `name`
        uint16_t method = 0;
        uint32_t crc = 0;
        uint64_t packed = 0;
        uint64_t size = 0;
        bool known = false;   // its CRC and sizes are known (the descriptor read, or the header's)
        bool listed = false;  // a directory entry answered it
    };

    std::unique_ptr<Input> in_;
    std::string name_;
    State state_ = State::kBetween;
    WalkedMember member_;
    std::string error_;
    std::vector<std::string> notes_;
    std::vector<Met> met_;
    std::unordered_map<uint64_t, size_t> metAt_;  // a member's header offset -> its number
    std::vector<Disagreement> disagreements_;
    std::vector<Vouched> vouched_;
    std::vector<archive::ZipEntry> directory_;
    std::string comment_;
    bool keepDirectory_ = false;
    bool directoryFound_ = false;
    uint64_t firstHeader_ = UINT64_MAX;  // the stream offset of the first local header
    uint64_t dataStart_ = 0;             // the stream offset of member()'s data
    uint64_t dataEnd_ = 0;
};

// The members of a file whose directory is missing, found by walking its local headers from
// the start (readable members only: one whose data runs past the file's end is left out). The
// entries carry what the local headers and descriptors say; `dataEnd` is where the last one's
// data ends. `why` gets what stopped the walk early, if anything.
// `reader` is one whose open failed for want of its directory (directoryMissing()).
std::vector<archive::ZipEntry> scanLocalHeaders(const archive::ZipReader &reader,
                                                uint64_t &dataEnd, std::string &why);

}  // namespace extract
