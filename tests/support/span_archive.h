// Spanned sets for tests. span() lays any single-volume archive out again over volumes, the
// way a spanning compressor writes one: records are never cut between two volumes, member
// data runs on from one volume into the next, every central header's disk number and
// local-header offset name the volume that holds the local header, and the end record on the
// last volume tells where the directory starts. A SpannedDrive then plays the removable drive:
// the archive's path is the one file in it, and the disk in it changes when the message-display
// callback answers a disk prompt.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "punzip.h"
#include "support/test_support.h"

namespace span_archive {

using Bytes = std::vector<uint8_t>;

struct Options {
    // The room on each volume in bytes; the last size stands for every further volume. A
    // record that does not fit into what is left of a volume starts the next one.
    std::vector<size_t> volumeSizes{65536};
    // Start the central directory on a volume of its own.
    bool centralOnNewVolume = false;
    // The end record's number of this disk becomes 0xFFFF: the set does not tell how many
    // volumes it has.
    bool unknownVolumeCount = false;
};

struct Place {
    uint16_t disk = 0;     // from 0
    uint32_t offset = 0;   // within that volume
};

struct Member {
    std::string name;
    Place localHeader;
    Place dataStart;       // the first byte after the local header's name and extra field
    uint16_t lastDisk = 0; // the volume that holds the member's last byte (and descriptor)
    uint32_t compressedSize = 0;
};

struct SpannedSet {
    std::string error;             // empty when the archive was understood
    std::vector<Bytes> volumes;
    std::vector<Member> members;   // in central-directory order
    Place centralDirectory;
    uint16_t endDisk = 0;          // the volume that holds the end record
    uint16_t entriesOnEndDisk = 0;
    Bytes comment;
};

// Lays `archive` (a single-volume archive without zip64 records) out over volumes.
SpannedSet span(const Bytes &archive, const Options &options);

// Writes volume k (from 1) to `directory`/volk/`fileName` and returns the paths in order:
// on a real drive every volume has the same name, so each gets a directory of its own.
std::vector<std::string> writeVolumes(const SpannedSet &set, const std::string &directory,
                                      const std::string &fileName);

// One disk prompt as the callback saw it.
struct DiskPrompt {
    int32_t kind = 0;
    uint32_t style = 0;
    int32_t first = 0;
    int32_t second = 0;
    std::string text;
    std::string title;
    int32_t currentDisk = 0;  // the library's currentDisk when it asked
    int inserted = 0;         // the volume in the drive when it asked (from 1)
};

// How the "user" answers one disk prompt.
struct Reply {
    static constexpr int kRequested = -1;  // insert the volume that the prompt asks for
    static constexpr int kKeep = 0;        // leave the disk in the drive as it is
    int32_t answer = 1;                    // 1 OK, 2 Cancel
    int insert = kRequested;               // or the volume to insert (from 1)
};

// A removable drive with a spanned set: `path` is the file of the disk in the drive.
struct SpannedDrive {
    std::string path;
    std::vector<std::string> volumeFiles;  // volume k (from 1) is volumeFiles[k - 1]
    bool removable = true;
    bool labelled = true;    // every disk carries its label
    bool fatLabels = false;  // labels in the form "PKBACK# 001"
    int inserted = 0;

    std::vector<test_support::MessageCall> messages;  // every message, in order
    std::vector<DiskPrompt> prompts;                   // the disk prompts among them
    std::deque<Reply> replies;                         // answers to the disk prompts, in order
    Reply defaultReply;                                // then this one
    // Beyond this many prompts every answer is Cancel, so that a prompt that comes back for
    // ever ends the test instead of hanging it.
    size_t promptLimit = 40;

    // Puts volume k (from 1) into the drive: its file at `path`, its label on the fake drive.
    void insert(int k);
    // Installs the callback on `cmd` and sets up the fake drive (removable or not).
    void attach(UNZIPCMDSTRUCT &cmd);
    // The volume that a disk prompt asks for (from 1): the last one for the last-disk prompt.
    int requestedVolume(int32_t kind, int32_t first, int32_t second) const;

    static int32_t PUNZIP_API callback(int32_t kind, uint32_t style, int32_t first,
                                       int32_t second, const char *text, const char *title,
                                       uintptr_t userData);
};

}  // namespace span_archive
