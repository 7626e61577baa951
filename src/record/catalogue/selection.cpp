// Selection of items by an item list: blank-separated entries that are 8.3 name patterns,
// directory paths, or directory paths with a pattern, with recursion, directory items and
// the freshen and update tests against the files in the destination.
#include "record/catalogue/selection.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "archive/records.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/separator.h"
#include "platform/text.h"
#include "record/catalogue/catalogue.h"
#include "record/catalogue/catalogue_session.h"
#include "record/catalogue/fault_points.h"
#include "record/catalogue/queries.h"
#include "record/report/messages.h"

namespace archive {

namespace {

constexpr char kSep = platform::kSeparator;
constexpr size_t kPartLimit = 255;

std::string upperCase(std::string text) { return platform::upperText(std::move(text)); }

bool startsWith(const std::string &text, const std::string &prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The entries of the item list, upper case; blanks end entries, so two blanks in a row give
// an empty entry (which selects nothing). The list is upper-cased whole, as one text.
std::vector<std::string> splitItemList(const std::string &list) {
    std::vector<std::string> entries(1);
    for (char c : upperCase(list)) {
        if (c == ' ') entries.emplace_back();
        else entries.back().push_back(c);
    }
    return entries;
}

// The item lies directly in `prefix` (its last separator ends the prefix).
bool directlyIn(const std::string &fullName, const std::string &prefix) {
    size_t last = fullName.find_last_of(kSep);
    return last != std::string::npos && last + 1 == prefix.size();
}

struct Item {
    std::string fullName;  // upper case, platform separators
    std::string baseName;  // 8.3 form of its final component, upper case
    bool directory = false;
    bool newer = true;
};

bool entrySelects(const std::string &entry, const Item &item, bool recurse) {
    if (entry.empty()) return false;
    const bool hasSep = entry.find(kSep) != std::string::npos;
    if (!hasSep) {
        if (item.directory) return entry == "*.*";
        return matchName83(item.baseName, entry) && item.newer;
    }
    const std::string pattern = upperCase(fileNamePart(entry));
    if (!pattern.empty()) {
        const std::string dir = entry.substr(0, entry.find_last_of(kSep) + 1);
        if (!startsWith(item.fullName, dir)) return false;
        if (item.directory) return item.fullName == dir || (recurse && pattern == "*.*");
        if (!recurse && !directlyIn(item.fullName, dir)) return false;
        return matchName83(item.baseName, pattern) && item.newer;
    }
    if (!startsWith(item.fullName, entry)) return false;
    if (item.directory) return item.fullName == entry || recurse;
    if (!recurse && !directlyIn(item.fullName, entry)) return false;
    return item.newer;
}

}  // namespace

int32_t findNextMatchingItem(CatalogueSession &session, UNZIPCMDSTRUCT &cmd) {
    if (cmd.lpszFilespec == nullptr || *cmd.lpszFilespec == '\0') {
        report::reportError(session, UZ_SYNTAX_ERROR, report::kTextNameOrSpecMissing,
                            cmd.quietFlag);
        return UZ_SYNTAX_ERROR;
    }
    if (cmd.zInfo == nullptr) {
        report::reportError(session, UZ_SYNTAX_ERROR, report::kTextNoCommandStructure,
                            cmd.quietFlag);
        return UZ_SYNTAX_ERROR;
    }
    if (cmd.freshenFlag || cmd.updateFlag) {
        if (cmd.lpszDestination == nullptr) {
            report::reportError(session, UZ_SYNTAX_ERROR, report::kTextNeedDestination,
                                cmd.quietFlag);
            return UZ_SYNTAX_ERROR;
        }
        const std::string destination = cmd.lpszDestination;
        if (destination.empty() || !platform::destinationIsComplete(destination)) {
            report::reportError(session, UZ_SYNTAX_ERROR, report::kTextDestinationIncomplete,
                                cmd.quietFlag);
            return UZ_SYNTAX_ERROR;
        }
        // A complete destination is an absolute path (on Windows: one with its drive letter).
        if (!platform::isAbsolutePath(destination)) {
            report::reportError(session, UZ_SYNTAX_ERROR, report::kTextDestinationNotAbsolute,
                                cmd.quietFlag);
            return UZ_SYNTAX_ERROR;
        }
        session.selection.destinationDirectory = destination;
        if (destination.back() != kSep) session.selection.destinationDirectory.push_back(kSep);
    }
    std::vector<std::string> entries;
    try {
        if (allocationFails(Allocation::ItemList)) throw std::bad_alloc();
        entries = splitItemList(cmd.lpszFilespec);
    } catch (const std::bad_alloc &) {
        report::reportError(session, UZ_NO_MEMORY, report::kTextNoLocalMemory, cmd.quietFlag);
        return UZ_NO_MEMORY;
    }
    for (;;) {
        // The walk ends with 2 (past the last item, or the directory cannot be read).
        if (getNextItemInfo(session, cmd) != UZ_OK) return UZ_UNEXPECTED_END;
        ZINFOSTRUCT &info = *cmd.zInfo;
        for (char &c : info.szFileName)
            if (c == '/') c = kSep;
        Item item;
        item.fullName = session.catalogue.itemName;
        for (char &c : item.fullName)
            if (c == '/') c = kSep;
        item.fullName = upperCase(item.fullName);
        item.baseName = upperCase(fileNamePart(item.fullName));
        item.directory = !item.fullName.empty() && item.fullName.back() == kSep;
        if (cmd.noDirectoryItemsFlag && item.baseName.empty()) continue;
        if (session.catalogue.currentHeader.externalAttributes & kAttrVolumeLabel) continue;
        ItemTimes times = itemIsNewer(session, info, cmd);
        item.newer = times.existingTime < times.itemTime;
        for (const std::string &entry : entries)
            if (entrySelects(entry, item, cmd.recurseFlag != 0)) return UZ_OK;
    }
}

std::string fileNamePart(const std::string &path) {
    if (path.empty() || path.back() == '\\' || path.back() == '/') return std::string();
    size_t start = (path.size() >= 2 && path[1] == ':') ? 2 : 0;
    size_t sep = path.find_last_of("\\/");
    if (sep != std::string::npos && sep + 1 > start) start = sep + 1;
    const std::string last = path.substr(start);
    size_t dot = last.find_last_of('.');
    std::string base = dot == std::string::npos ? last : last.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : last.substr(dot);
    if (base.size() > 8) base.resize(8);
    if (extension.size() > 4) extension.resize(4);
    return base + extension;
}

bool matchName83(const std::string &name, const std::string &pattern) {
    if (pattern.empty() || name.empty()) return false;
    if (pattern == "*.*") return true;
    auto basePart = [](const std::string &text) {
        return text.substr(0, std::min<size_t>(text.find('.'), 8));
    };
    auto extensionPart = [](const std::string &text) {
        size_t dot = text.find('.');
        if (dot == std::string::npos) return std::string();
        std::string rest = text.substr(dot + 1);
        return rest.substr(0, std::min<size_t>(rest.find('.'), 3));
    };
    if (!matchNamePart(basePart(name), basePart(pattern))) return false;
    const std::string nameExtension = extensionPart(name);
    const std::string patternExtension = extensionPart(pattern);
    if (nameExtension.empty() && patternExtension.empty()) return true;
    return matchNamePart(nameExtension, patternExtension);
}

bool matchNamePart(const std::string &part, const std::string &pattern) {
    if (pattern.empty() || part.empty()) return false;
    if (pattern[0] == '*') return true;
    std::string partCopy = part.substr(0, kPartLimit);
    std::string patternCopy = pattern.substr(0, kPartLimit);
    // Both copies are stepped a character at a time, which in a double-byte code page can be
    // two bytes in one and one in the other: "?" stands for one character, whatever its width.
    size_t i = 0;  // in partCopy
    size_t j = 0;  // in patternCopy
    while (i < partCopy.size() && j < patternCopy.size()) {
        size_t nextInPart = platform::nextCharacter(partCopy, i);
        const size_t nextInPattern = platform::nextCharacter(patternCopy, j);
        if (patternCopy[j] == '?') {
            partCopy.replace(i, nextInPart - i, 1, '?');
            nextInPart = i + 1;
        } else if (patternCopy[j] == '*') {
            partCopy.resize(i);
            patternCopy.resize(j);
            break;
        }
        i = nextInPart;
        j = nextInPattern;
    }
    return platform::equalIgnoringCase(partCopy, patternCopy);
}

ItemTimes itemIsNewer(CatalogueSession &session, const ZINFOSTRUCT &item,
                      const UNZIPCMDSTRUCT &cmd) {
    if (!cmd.freshenFlag && !cmd.updateFlag) return {0, 1};
    // The file as extraction writes it: the item's full name as the archive spells it
    // (upper-casing it would name another file on a case-sensitive file system), or without
    // directory names its whole final component (an 8.3 cut would name another file).
    std::string name = session.catalogue.itemName;
    for (char &c : name)
        if (c == '/') c = kSep;
    if (cmd.noDirectoryNamesFlag) {
        const size_t last = name.find_last_of(kSep);
        if (last != std::string::npos) name.erase(0, last + 1);
    }
    const std::string path = session.selection.destinationDirectory + name;
    // Only a regular file is opened: a FIFO or a device would block, a link is not followed.
    platform::FileInfo info;
    bool readable = platform::lstatPath(path, info) && info.isRegular;
    if (readable) {
        std::FILE *probe = platform::openReadStream(path);
        readable = probe != nullptr;
        if (probe != nullptr) std::fclose(probe);
    }
    if (!readable) return cmd.freshenFlag ? ItemTimes{1, 0} : ItemTimes{0, 1};
    ItemTimes times;
    platform::LocalTime local;
    if (platform::epochToLocalTime(info.mtimeSeconds, local))
        times.existingTime =
            packDateTime(local.year, local.month, local.day, local.hour, local.minute, local.second);
    const char *d = item.szDateTime;
    std::string digits;
    for (size_t at : {0u, 3u, 6u, 10u, 13u}) digits.append(d + at, 2);
    digits += "00";
    times.itemTime = parseItemDateText(digits);
    return times;
}

uint32_t parseItemDateText(const std::string &digits) {
    if (digits.size() != 12) return 0;
    int value[6];
    for (int i = 0; i < 6; ++i) {
        char hi = digits[size_t(2 * i)], lo = digits[size_t(2 * i + 1)];
        if (hi < '0' || hi > '9' || lo < '0' || lo > '9') return 0;
        value[i] = (hi - '0') * 10 + (lo - '0');
    }
    const int month = value[0], day = value[1], year = value[2];
    const int hour = value[3], minute = value[4], second = value[5];
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 ||
        second > 60)
        return 0;
    return packDateTime(year < 80 ? 2000 + year : 1900 + year, month, day, hour, minute, second);
}

uint32_t packDateTime(int year, int month, int day, int hour, int minute, int second) {
    if (year < 1980) return 0x00210000;
    // The packing holds years up to 2107; a later one counts as the latest it can say.
    if (year > 2107) return 0xFF9FBF7Du;
    return (uint32_t(year - 1980) << 25) | (uint32_t(month) << 21) | (uint32_t(day) << 16) |
           (uint32_t(hour) << 11) | (uint32_t(minute) << 5) | (uint32_t(second) / 2);
}

}  // namespace archive
