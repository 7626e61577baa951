// punzip -l, -v, -1, --json and -z: the listings of the selected members and the archive
// comment, from pz_entry_at and pz_comment. Sizes are 64-bit, names whole, years four digits;
// dates and times in the tables are local time, the JSON's mtime is UTC (ISO 8601). Texts
// from the archive are escaped in the tables; the JSON escapes them its own way and stays
// valid UTF-8 (a byte that is not replaces with U+FFFD).
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "commands.h"
#include "terminal.h"

namespace cli {
namespace {

bool isDirectory(const pz_entry &entry) { return (entry.kind_flags & PZ_ENTRY_DIRECTORY) != 0; }

// Days since 1970-01-01 to a civil date (proleptic Gregorian), so that UTC needs no system
// service and covers every 64-bit second count a member can carry.
void civilFromDays(int64_t days, int64_t &year, unsigned &month, unsigned &day) {
    // Moves day 0 to 0000-03-01. With years that start in March, the leap day is the last day of
    // its year and needs no special case below.
    days += 719468;
    // An era is 400 years, always 146097 days. Subtracting 146096 first makes the division round
    // down for negative days: -1 gives era -1, not 0, so dayOfEra stays within 0 to 146096.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    // Takes the leap days out before dividing by 365. The last day of an era, 146096, gives
    // (146096 - 100 + 4 - 1) / 365 = 399, so the result never reaches 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Month index counted from March (0) to February (11). The 153 is the length of five months
    // from March on, 31+30+31+30+31, which lets one linear formula cover the uneven month lengths.
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the 1. Day 0 of the input
    // ends with yearOfEra 369, era 4 and month 1: 369 + 1600 + 1 = 1970.
    year = int64_t(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

std::string isoUtc(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    // Division truncates towards zero, so times before 1970 leave a negative remainder. For -1
    // second, days 0 and rest -1 become -1 and 86399, which prints as 1969-12-31T23:59:59Z.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int64_t year;
    unsigned month, day;
    civilFromDays(days, year, month, day);
    char text[48];
    // The 04 is only a minimum width: years past 9999 print with all their digits, and the buffer
    // has room for the longest year that 64-bit seconds can reach.
    std::snprintf(text, sizeof text, "%04" PRId64 "-%02u-%02uT%02u:%02u:%02uZ", year, month, day,
                  unsigned(rest / 3600), unsigned(rest / 60 % 60), unsigned(rest % 60));
    return text;
}

// A JSON string: quotes, backslashes and every control character (C0, DEL, C1) escaped;
// bytes that are not valid UTF-8 become U+FFFD, so that the output is always valid JSON.
std::string jsonString(const std::string &text) {
    std::string out = "\"";
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    // The loop header does not advance i. Each branch must move it by the bytes it consumed, or
    // the loop never ends.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = byte(i);
        char code[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n", ++i;
        } else if (c == '\t') {
            out += "\\t", ++i;
        } else if (c == '\r') {
            out += "\\r", ++i;
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(code, sizeof code, "\\u%04x", unsigned(c));
            out += code;
            ++i;
        } else if (c < 0x80) {
            out += char(c);
            ++i;
        } else {
            const size_t length = terminal::utf8SequenceLength(text, i);
            // Only the one offending byte is replaced, and decoding resumes at the next, so a
            // valid character right after it survives.
            if (length == 0) {
                out += "\\ufffd";
                ++i;
            } else if (length == 2 && c == 0xC2 && byte(i + 1) <= 0x9F) {
                // A C1 control (U+0080 to U+009F), whose code is its second byte.
                std::snprintf(code, sizeof code, "\\u%04x", unsigned(byte(i + 1)));
                out += code;
                i += 2;
            } else {
                out.append(text, i, length);
                i += length;
            }
        }
    }
    out += '"';
    return out;
}

// The JSON listing's format: a later version may add keys, and goes up when one changes or
// goes away.
constexpr int kJsonVersion = 1;

// The encryption of a member: for the table ("traditional", "AES-256") or the JSON ("none",
// "traditional", "aes-256").
const char *encryptionName(const pz_entry &entry, bool json) {
    switch (entry.encryption) {
    case PZ_ENCRYPTION_NONE: return json ? "none" : "-";
    case PZ_ENCRYPTION_TRADITIONAL: return "traditional";
    case PZ_ENCRYPTION_AES128: return json ? "aes-128" : "AES-128";
    case PZ_ENCRYPTION_AES192: return json ? "aes-192" : "AES-192";
    case PZ_ENCRYPTION_AES256: return json ? "aes-256" : "AES-256";
    default: return "strong";
    }
}

// The target of a link member, read from its data (with -P's password for an encrypted one);
// false for other members and when it cannot be read.
bool linkTarget(const OpenArchive &archive, const Options &options, const pz_entry &entry,
                std::string &target) {
    if ((entry.kind_flags & PZ_ENTRY_SYMLINK) == 0) return false;
    if (entry.encryption != PZ_ENCRYPTION_NONE && !options.passwordGiven) return false;
    constexpr size_t kLimit = 4096;  // longer is no path a system takes
    if (entry.size > kLimit) return false;
    pz_reader *reader = nullptr;
    if (pz_reader_open(archive.handle, entry.index,
                       options.passwordGiven ? options.password.c_str() : nullptr,
                       &reader) != PZ_OK) {
        pz_reader_close(reader);
        return false;
    }
    target.clear();
    char buffer[kLimit];
    int result = PZ_OK;
    for (;;) {
        size_t got = 0;
        result = pz_read(reader, buffer, sizeof buffer, &got);
        if (result != PZ_OK || got == 0) break;
        if (target.size() + got > kLimit) {
            result = PZ_E_BAD_DATA;
            break;
        }
        target.append(buffer, got);
    }
    pz_reader_close(reader);
    return result == PZ_OK && !target.empty();
}

// The compression ratio in percent, as the other unzip tools show it (saved / size).
int ratio(const pz_entry &entry) {
    // Avoids dividing by zero for empty members and directories, and for a total of nothing.
    if (entry.size == 0) return 0;
    const double saved = 1.0 - double(entry.packed_size) / double(entry.size);
    // The cast truncates, so half a point is added away from zero to round. 1000 bytes packed to
    // 250 give 75; 3 bytes packed to 5 give -67, because packing can also enlarge a member.
    return int(saved * 100.0 + (saved >= 0 ? 0.5 : -0.5));
}

std::string countLine(uint64_t files, uint64_t directories) {
    std::string line = std::to_string(files) + (files == 1 ? " file" : " files");
    if (directories > 0)
        line += ", " + std::to_string(directories) +
                (directories == 1 ? " directory" : " directories");
    return line;
}

std::string archiveComment(const OpenArchive &archive) {
    size_t length = 0;
    const char *text = pz_comment(archive.handle, &length);
    // A null comment and an empty one both come back as an empty string, which the callers take as
    // nothing to print. The explicit length keeps any NUL bytes in the text.
    return text != nullptr ? std::string(text, length) : std::string();
}

void printComment(const std::string &comment) {
    const std::string text = terminal::escape(comment, true);
    std::fputs(text.c_str(), stdout);
    // Ends the output with a line break without doubling one the comment already has.
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
}

}  // namespace

int runList(const Options &options) {
    OpenArchive archive;
    int result = openArchive(options, archive);
    if (result != PZ_OK) return result;

    const uint64_t count = pz_entry_count(archive.handle);
    std::vector<uint64_t> hits;
    uint64_t files = 0, directories = 0, totalSize = 0, totalPacked = 0;
    const Mode mode = options.mode;
    if (mode == Mode::List) {
        std::printf("%12s  %-16s  %s\n", "Length", "Date       Time", "Name");
        std::printf("------------  ----------------  ----\n");
    } else if (mode == Mode::Verbose) {
        std::printf("%12s  %-8s  %12s  %5s  %-16s  %-8s  %s\n", "Length", "Method", "Size",
                    "Cmpr", "Date       Time", "CRC-32", "Name");
        std::printf("------------  --------  ------------  -----  ----------------  --------"
                    "  ----\n");
    } else if (mode == Mode::Json) {
        std::fputs("[", stdout);
    }
    bool first = true;
    bool anyEncrypted = false;
    for (uint64_t i = 0; i < count; ++i) {
        pz_entry entry{sizeof(pz_entry)};
        result = pz_entry_at(archive.handle, i, &entry);
        if (result != PZ_OK) {
            complain(pz_last_error(archive.handle));
            break;
        }
        if (!selected(options, entry, hits)) continue;
        const bool directory = isDirectory(entry);
        (directory ? directories : files) += 1;
        totalSize += entry.size;
        totalPacked += entry.packed_size;
        const std::string name = terminal::escape(entry.name);
        const bool encrypted = entry.encryption != PZ_ENCRYPTION_NONE;
        anyEncrypted = anyEncrypted || encrypted;
        switch (mode) {
        case Mode::List:
            // An encrypted member is marked by a star after its size.
            std::printf("%12" PRIu64 "%c %s  %s\n", entry.size, encrypted ? '*' : ' ',
                        localDateTime(entry.mtime).c_str(), name.c_str());
            break;
        case Mode::Verbose: {
            // An AE-2 member records no CRC-32 (its authentication code stands for it).
            char crc[16];
            if ((entry.kind_flags & PZ_ENTRY_AES) != 0 && entry.crc32 == 0)
                std::snprintf(crc, sizeof crc, "--------");
            else
                std::snprintf(crc, sizeof crc, "%08" PRIx32, entry.crc32);
            std::string target;
            const bool link = linkTarget(archive, options, entry, target);
            std::string after;
            if (link) after = " -> " + terminal::escape(target);
            if (encrypted) after += std::string("  (encrypted: ") + encryptionName(entry, false) + ")";
            std::printf("%12" PRIu64 "  %-8s  %12" PRIu64 "  %4d%%  %s  %s  %s%s\n", entry.size,
                        pz_method_name(entry.method), entry.packed_size, ratio(entry),
                        localDateTime(entry.mtime).c_str(), crc, name.c_str(), after.c_str());
            break;
        }
        case Mode::Names: std::printf("%s\n", name.c_str()); break;
        case Mode::Json: {
            char crc[9];
            std::snprintf(crc, sizeof crc, "%08" PRIx32, entry.crc32);
            std::string target;
            const bool link = linkTarget(archive, options, entry, target);
            const bool owner = (entry.kind_flags & PZ_ENTRY_OWNER) != 0;
            std::printf("%s\n  {\"version\": %d, \"name\": %s, \"size\": %" PRIu64
                        ", \"packed_size\": %" PRIu64
                        ", \"method\": %s, \"method_id\": %u, \"crc32\": \"%s\", \"mtime\": "
                        "\"%s\", \"mode\": %" PRIu32 ", \"is_dir\": %s, \"encrypted\": %s, "
                        "\"encryption\": \"%s\", \"is_link\": %s, \"link_target\": %s, "
                        "\"uid\": %s, \"gid\": %s}",
                        first ? "" : ",", kJsonVersion, jsonString(entry.name).c_str(), entry.size,
                        entry.packed_size, jsonString(pz_method_name(entry.method)).c_str(),
                        unsigned(entry.method), crc, isoUtc(entry.mtime).c_str(), entry.mode,
                        directory ? "true" : "false",
                        (entry.kind_flags & PZ_ENTRY_ENCRYPTED) != 0 ? "true" : "false",
                        encryptionName(entry, true),
                        (entry.kind_flags & PZ_ENTRY_SYMLINK) != 0 ? "true" : "false",
                        link ? jsonString(target).c_str() : "null",
                        owner ? std::to_string(entry.uid).c_str() : "null",
                        owner ? std::to_string(entry.gid).c_str() : "null");
            break;
        }
        default: break;
        }
        first = false;
    }
    if (mode == Mode::List) {
        std::printf("------------                    -------\n");
        std::printf("%12" PRIu64 "                    %s\n", totalSize,
                    countLine(files, directories).c_str());
        if (anyEncrypted) std::printf("* encrypted\n");
    } else if (mode == Mode::Verbose) {
        pz_entry none{sizeof(pz_entry)};
        none.size = totalSize;
        none.packed_size = totalPacked;
        std::printf("------------            ------------  -----                              "
                    "-------\n");
        std::printf("%12" PRIu64 "            %12" PRIu64 "  %4d%%                              %s\n",
                    totalSize, totalPacked, ratio(none), countLine(files, directories).c_str());
        const std::string comment = archiveComment(archive);
        if (!comment.empty()) {
            std::fputc('\n', stdout);
            printComment(comment);
        }
    } else if (mode == Mode::Json) {
        std::fputs(first ? "]\n" : "\n]\n", stdout);
    }
    const int written = finishOutput();
    if (result != PZ_OK) return result;
    const int unmatched = reportUnmatched(options, hits);
    return written != PZ_OK ? written : unmatched;
}

// An archive without a comment prints nothing and is no error; the status is then that of
// finishOutput().
int runComment(const Options &options) {
    OpenArchive archive;
    const int result = openArchive(options, archive);
    if (result != PZ_OK) return result;
    const std::string comment = archiveComment(archive);
    if (!comment.empty()) printComment(comment);
    return finishOutput();
}

}  // namespace cli
