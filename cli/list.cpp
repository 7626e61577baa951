// punzip -l (list the items) and punzip -z (show the archive comment), through punzip()
// only: function codes 1 and 2, or 3 and 4 with patterns, and 5 and 6 for the comment.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "punzip.h"

namespace cli {
namespace {

// Texts from an archive can hold any byte: control characters are shown as \xHH so that a
// name or a comment cannot drive the terminal. The line breaks of a comment are kept.
std::string escaped(const char *text, size_t length, bool keepLineBreaks) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (keepLineBreaks && (c == '\n' || c == '\t')) {
            out.push_back(char(c));
        } else if (keepLineBreaks && c == '\r' && i + 1 < length && text[i + 1] == '\n') {
            continue;  // a CR LF line end is shown as a line end
        } else if (c < 0x20 || c == 0x7F) {
            char code[5];
            std::snprintf(code, sizeof code, "\\x%02X", unsigned(c));
            out += code;
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

std::string escaped(const char *text, bool keepLineBreaks = false) {
    return text ? escaped(text, std::strlen(text), keepLineBreaks) : std::string();
}

// The library's reports and file errors go to stderr; a question (a disk prompt) is left to
// the library's own prompt on the terminal.
int32_t PUNZIP_API showOnStderr(int32_t kind, uint32_t style, int32_t, int32_t, const char *text,
                                const char *title, uintptr_t) {
    if ((style & 15u) != 0) return 0;
    std::string line = escaped(text && *text ? text : title, true);
    if (kind != 11 && title && *title) line = escaped(title) + " " + line;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) std::fprintf(stderr, "punzip: %s\n", line.c_str());
    return 1;
}

UNZIPCMDSTRUCT command(const Options &options, int32_t function) {
    UNZIPCMDSTRUCT cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
    cmd.Function = function;
    cmd.lpszZIPFile = options.archive.c_str();
    cmd.quietFlag = options.quiet ? 1 : 0;
    cmd.recurseFlag = options.recurse ? 1 : 0;
    cmd.noDirectoryItemsFlag = options.noDirectoryItems ? 1 : 0;
    cmd.lpMessageDisplay = &showOnStderr;
    return cmd;
}

std::string methodName(uint16_t method) {
    switch (method) {
    case 0: return "Stored";
    case 1: return "Shrunk";
    case 2: case 3: case 4: case 5: return "Reduce" + std::to_string(method - 1);
    case 6: return "Implode";
    case 7: return "Token";
    case 8: return "Deflate";
    case 9: return "Deflat64";
    case 12: return "BZip2";
    case 14: return "LZMA";
    default: {
        char text[16];
        std::snprintf(text, sizeof text, "Unk:%03u", unsigned(method));
        return text;
    }
    }
}

int failed(const Options &options, const char *what, int32_t result) {
    std::fprintf(stderr, "punzip: %s: %s failed (result %d)\n",
                 escaped(options.archive.c_str()).c_str(), what, int(result));
    return result;
}

}  // namespace

int runList(const Options &options) {
    const std::string list = itemList(options);
    const bool byPattern = !list.empty();
    UNZIPCMDSTRUCT cmd = command(options, byPattern ? UZF_COUNT_MATCHES : UZF_COUNT_ITEMS);
    cmd.lpszFilespec = byPattern ? list.c_str() : nullptr;
    int32_t result = punzip(&cmd);
    if (result != 0) return failed(options, "listing", result);
    const int32_t count = cmd.returnCount;

    std::printf("%10s %10s %-8s %-15s  %-8s  %s\n", "Size", "Packed", "Method", "Date      Time",
                "CRC-32", "Name");
    std::printf("---------- ---------- -------- ---------------  --------  ----\n");
    ZINFOSTRUCT info;
    std::memset(&info, 0, sizeof info);
    cmd.Function = byPattern ? UZF_NEXT_MATCH : UZF_NEXT_ITEM;
    cmd.zInfo = &info;
    uint64_t totalSize = 0, totalPacked = 0;
    int32_t shown = 0;
    for (int32_t i = 0; i < count; ++i) {
        result = punzip(&cmd);
        if (result != 0) break;
        ++shown;
        totalSize += info.dwUncompressedSize;
        totalPacked += info.dwCompressedSize;
        char date[sizeof info.szDateTime + 1];
        std::memcpy(date, info.szDateTime, sizeof info.szDateTime);
        date[sizeof info.szDateTime] = '\0';
        std::printf("%10u %10u %-8s %-15s  %08x  %s\n", unsigned(info.dwUncompressedSize),
                    unsigned(info.dwCompressedSize), methodName(info.wMethod).c_str(),
                    escaped(date).c_str(), unsigned(info.dwCrc32),
                    escaped(info.szFileName).c_str());
    }
    std::printf("---------- ---------- %36s----\n", "");
    std::printf("%10llu %10llu %36s%d file%s\n",
                static_cast<unsigned long long>(totalSize),
                static_cast<unsigned long long>(totalPacked), "", int(shown),
                shown == 1 ? "" : "s");
    if (result != 0) return failed(options, "listing", result);
    return 0;
}

int runComment(const Options &options) {
    UNZIPCMDSTRUCT cmd = command(options, UZF_COMMENT_LENGTH);
    int32_t result = punzip(&cmd);
    if (result != 0) return failed(options, "reading the comment", result);
    const int32_t length = cmd.returnCount;
    if (length <= 0) return 0;
    std::vector<char> buffer(size_t(length) + 1, '\0');
    cmd = command(options, UZF_GET_COMMENT);
    cmd.lpszReturnString = buffer.data();
    cmd.returnCount = length;
    result = punzip(&cmd);
    if (result != 0) return failed(options, "reading the comment", result);
    std::string text = escaped(buffer.data(), size_t(cmd.returnCount), true);
    std::fputs(text.c_str(), stdout);
    if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
    return 0;
}

}  // namespace cli
