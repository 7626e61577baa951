// PUNZIPNT.DLL as a legacy application uses it: loaded with LoadLibraryA, its two entry points
// found by name with GetProcAddress, records laid out by hand. Runs every function code on the
// test archives, checks the results against the archives' manifest and the extracted files
// against their CRC-32, and checks the behaviours that only Windows has: sharing modes, upper-
// cased output names, drive letters, the system message box, real status-control windows, the
// log in the Windows directory and removable drives.
//
// Usage: loader_test DLL FIXTURES SCRATCH [FLOPPY]
//   DLL       path of PUNZIPNT.DLL
//   FIXTURES  the folder of the test archives (with MANIFEST.tsv)
//   SCRATCH   an empty folder on a fixed drive, with its drive letter (C:\...)
//   FLOPPY    optional: a drive letter configured as a removable drive, its root a folder this
//             program may write (A:)
// Exit status 0 when every check passed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "punzip.h"

namespace {

using PunzipFn = int32_t(__stdcall *)(UNZIPCMDSTRUCT *);
using PunzipVBFn = int32_t(__stdcall *)(UNZIPCMDSTRUCT *, UNZIPVBSTRINGS *, ZINFOSTRUCT *,
                                        VBSTATUSCONTROLS *);

// Both pointers stay null until main has looked up the exports. The cases call them without a
// test, which is sound only because main returns early when either lookup failed.
PunzipFn punzipEntry = nullptr;
PunzipVBFn punzipVBEntry = nullptr;

// A failed check is counted and the run goes on, and main turns this count into the exit status.
int failures = 0;
int checks = 0;
// Each case sets this before its first check, so that a failure line tells where it happened. Some
// cases change it midway for a new topic.
std::string currentCase;

// Does not stop the case, so code after a failed check must cope with the failure or return by
// itself. The flush gets the line out even if the library crashes the process in the next call.
void check(bool ok, const std::string &what) {
    ++checks;
    if (!ok) {
        ++failures;
        std::printf("FAIL [%s] %s\n", currentCase.c_str(), what.c_str());
        std::fflush(stdout);
    }
}

// Needs both an equality and a stream operator for the two types. The message is built on every
// call, also when the values agree.
template <typename A, typename B>
void checkEq(const A &got, const B &want, const std::string &what) {
    std::ostringstream s;
    s << what << ": got " << got << ", want " << want;
    check(got == want, s.str());
}

// ---- helpers -----------------------------------------------------------------------------

uint32_t crcTable[256];
// Fills the table for the reflected CRC-32 and must run before crc32Of is used. Each entry is the
// effect of eight bit steps: for n = 128 seven shifts bring the set bit down to 1, and the eighth
// step yields 0xEDB88320.
void initCrc() {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crcTable[n] = c;
    }
}
// Starts from all ones and inverts the result at the end, as ZIP archives store it. Empty input
// therefore gives 0.
uint32_t crc32Of(const std::string &bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = crcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Opens in binary mode so that line ends reach the CRC unchanged. When the file cannot be opened,
// out keeps its old content, which matters to callers that reuse one string for several reads. An
// empty file counts as a success.
bool readFile(const std::string &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}
// The stream is closed on return, so the library can open the file straight away without meeting a
// handle of this process.
bool writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}
// Is true for a directory as well as for a file.
bool exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The name a directory entry really has on disk (FindFirstFileA reports the stored spelling).
std::string storedName(const std::string &path) {
    // The search ignores letter case but reports the spelling on disk, which is how the tests tell
    // README.TXT from readme.txt. Only the last part of the path comes back, and nothing when
    // there is no such entry.
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(path.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return std::string();
    FindClose(h);
    return data.cFileName;
}

std::string winPath(std::string path) {
    for (char &c : path)
        if (c == '/') c = '\\';
    return path;
}

// One row of the manifest. Size and CRC are those of the unpacked content, so they can be compared
// both with the item information and with the extracted file.
struct Member {
    std::string name;
    int method = 0;
    uint32_t size = 0;
    uint32_t crc = 0;
};
// The keys use forward slashes, as the manifest does. The members of an archive keep the order of
// the rows, which must be the order in the archive, because item i is compared with element i.
std::map<std::string, std::vector<Member>> manifest;  // archive (with folder) -> members

// Splits each row at its tabs: archive, name, method, a fourth cell that is not used, size in
// decimal and CRC in hexadecimal. Rows with fewer than six cells are passed over.
bool loadManifest(const std::string &fixtures) {
    std::ifstream in(fixtures + "\\MANIFEST.tsv");
    if (!in) return false;
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> f;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, '\t')) f.push_back(cell);
        if (f.size() < 6) continue;
        Member m;
        m.name = f[1];
        m.method = std::stoi(f[2]);
        m.size = static_cast<uint32_t>(std::stoul(f[4]));
        m.crc = static_cast<uint32_t>(std::stoul(f[5], nullptr, 16));
        manifest[f[0]].push_back(m);
    }
    // A manifest without usable rows counts as unreadable; otherwise the loop over the archives
    // would do nothing and the run would look like a success.
    return !manifest.empty();
}

// A stored archive of the given members, written by hand.
std::string storedZip(const std::vector<std::pair<std::string, std::string>> &members,
                      const std::map<std::string, uint32_t> &attributes = {}) {
    // ZIP fields are stored low byte first, and writing them byte by byte also avoids any padding
    // a struct would bring in.
    auto le16 = [](std::string &o, uint32_t v) { o += char(v & 0xFF); o += char((v >> 8) & 0xFF); };
    auto le32 = [&](std::string &o, uint32_t v) { le16(o, v & 0xFFFF); le16(o, v >> 16); };
    // One loop builds both parts: local headers and data go to out, the matching directory entries
    // to central, which is appended once all the offsets are known.
    std::string out, central;
    for (const auto &[name, data] : members) {
        // Taken before the local header is written, since the directory entry must point at its
        // first byte. After docs/Readme.txt with 8 bytes of data, the next member starts at 30 +
        // 15 + 8 = 53.
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t crc = crc32Of(data);
        // Method 0 means stored, so the compressed and the plain size below are the same number.
        le32(out, 0x04034b50); le16(out, 10); le16(out, 0); le16(out, 0);
        // In MS-DOS form 0x6000 has 12 in its top five bits, the hour. 0x5A21 splits into 45 years
        // after 1980, month 1 and day 1.
        le16(out, 0x6000); le16(out, 0x5A21);  // 12:00, 2025-01-01
        le32(out, crc); le32(out, uint32_t(data.size())); le32(out, uint32_t(data.size()));
        le16(out, uint32_t(name.size())); le16(out, 0);
        out += name;
        out += data;
        le32(central, 0x02014b50); le16(central, 20); le16(central, 10); le16(central, 0);
        le16(central, 0); le16(central, 0x6000); le16(central, 0x5A21);
        le32(central, crc); le32(central, uint32_t(data.size())); le32(central, uint32_t(data.size()));
        le16(central, uint32_t(name.size())); le16(central, 0); le16(central, 0);
        // A member without an entry in the map gets attributes 0, so callers name only those they
        // care about.
        const auto attribute = attributes.find(name);
        le16(central, 0); le16(central, 0);
        le32(central, attribute == attributes.end() ? 0 : attribute->second);
        le32(central, offset);
        central += name;
    }
    // Must be read before the directory is appended, because the end record states where the
    // directory begins.
    const uint32_t cdOffset = static_cast<uint32_t>(out.size());
    out += central;
    le32(out, 0x06054b50); le16(out, 0); le16(out, 0);
    le16(out, uint32_t(members.size())); le16(out, uint32_t(members.size()));
    le32(out, uint32_t(central.size())); le32(out, cdOffset); le16(out, 0);
    return out;
}

// ---- the message display and the status callbacks ---------------------------------------

struct Messages {
    // Every text the library reports, in order of arrival, with its kind at the same position in
    // the second list. A null text is kept as an empty one.
    std::vector<std::string> texts;
    std::vector<int32_t> kinds;
    // What the callback returns to the library. It holds for all later messages too, until the
    // test or the handler changes it.
    int32_t answer = UZ_ID_OK;
    std::function<void(int32_t kind, int32_t first, int32_t second)> onPrompt;
};

// The order of the steps matters: the text is stored first, so the handler can read it as the last
// entry, and the answer is read last, so the handler can still decide the reply to this very
// message.
int32_t __stdcall recordMessage(int32_t kind, uint32_t, int32_t first, int32_t second,
                                const char *text, const char *, uintptr_t userData) {
    auto *m = reinterpret_cast<Messages *>(userData);
    m->texts.push_back(text != nullptr ? text : "");
    m->kinds.push_back(kind);
    if (m->onPrompt) m->onPrompt(kind, first, second);
    return m->answer;
}

bool anyTextContains(const Messages &m, const char *part) {
    for (const std::string &t : m.texts)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

// Zeroes the whole record, so every flag, pointer and callback a case does not set is off. The
// record keeps a pointer into the caller's string, which must therefore outlive the calls made
// with it; a temporary would not do.
UNZIPCMDSTRUCT command(int32_t function, const std::string &archive) {
    UNZIPCMDSTRUCT cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
    cmd.Function = function;
    cmd.lpszZIPFile = archive.c_str();
    return cmd;
}

// Has to be repeated whenever the record is rebuilt with command, because that clears the
// callback. The Messages object must live as long as the record is used.
void withMessages(UNZIPCMDSTRUCT &cmd, Messages &m) {
    cmd.lpMessageDisplay = &recordMessage;
    cmd.lpMessageDisplayData = reinterpret_cast<uintptr_t>(&m);
}

// ---- the cases -----------------------------------------------------------------------------

// The entry points are exported by their plain names, and punzip removes its own argument
// from the stack (the standard calling convention).
void exportsAndConvention(HMODULE dll, const std::string &archive) {
    currentCase = "exports";
    check(punzipEntry != nullptr, "punzip is exported by name");
    check(punzipVBEntry != nullptr, "punzipVB is exported by name");
    // A 32-bit __stdcall function with one pointer argument is decorated with @4, the number of
    // bytes it pops. Applications that look the function up by its plain name would not find it
    // under such a name.
    check(GetProcAddress(dll, "punzip@4") == nullptr, "no decorated export");
    check(GetProcAddress(dll, "_punzip@4") == nullptr, "no decorated export");
    if (punzipEntry == nullptr) return;

    UNZIPCMDSTRUCT cmd = command(UZF_COUNT_ITEMS, archive);
    uint32_t before = 0, after = 0;
    int32_t result = -1;
    UNZIPCMDSTRUCT *arg = &cmd;
    // The assembler block calls a bare address, so the type and its calling convention are
    // stripped here and the convention is tested by hand.
    void *fn = reinterpret_cast<void *>(punzipEntry);
    // EBX keeps the stack pointer from before the push, and EDI takes it right after the call. If
    // the callee removed its argument, both are equal; if the caller were meant to do so, EDI
    // would be 4 lower. The pointer is restored from EBX in either case, so the program can go on
    // and report. ECX and EDX are listed as outputs because the call may change them.
    __asm__ volatile(
        "movl %%esp, %%ebx\n\t"
        "pushl %[arg]\n\t"
        "call *%[fn]\n\t"
        "movl %%esp, %%edi\n\t"
        "movl %%ebx, %%esp\n\t"
        : "=a"(result), "=b"(before), "=D"(after), [arg] "+c"(arg), [fn] "+d"(fn)
        :
        : "memory", "cc");
    checkEq(result, 0, "count through a raw call");
    checkEq(after, before, "stack pointer after the call (the callee pops its argument)");
    checkEq(cmd.returnCount, 15, "items counted through the raw call");
    // sizeof may exceed 110 through padding at the end of the struct, so it is only bounded from
    // below, while the two sizes passed in the record must be exact.
    check(sizeof(UNZIPCMDSTRUCT) >= 110 && UNZIPCMDSTRUCT_SIZE_FULL == 110 &&
              UNZIPCMDSTRUCT_SIZE_SHORT == 100,
          "record sizes 100 and 110");
}

// Functions 1, 2, 7 and 8 (test and extract) on every archive of the manifest that needs no
// password, each member checked against the manifest and its extracted CRC-32.
void everyArchive(const std::string &fixtures, const std::string &scratch) {
    int archiveNumber = 0;
    for (const auto &[relative, members] : manifest) {
        // These archives need a password, and the encrypted case covers them.
        if (relative.rfind("encrypted/", 0) == 0) continue;
        currentCase = relative;
        const std::string archive = fixtures + "\\" + winPath(relative);
        const int32_t count = static_cast<int32_t>(members.size());

        UNZIPCMDSTRUCT cmd = command(UZF_COUNT_ITEMS, archive);
        checkEq(punzipEntry(&cmd), 0, "count");
        checkEq(cmd.returnCount, count, "item count");

        for (int32_t i = 0; i < count; ++i) {
            // Both records start blank on every turn and no index is passed, so the library itself
            // has to remember which item comes next. This loop shows that the sequence runs from
            // the first item to the last in directory order.
            ZINFOSTRUCT info;
            std::memset(&info, 0, sizeof info);
            cmd = command(UZF_NEXT_ITEM, archive);
            cmd.zInfo = &info;
            checkEq(punzipEntry(&cmd), 0, "next item " + std::to_string(i));
            // Either separator is accepted in the reported name; both sides are compared with
            // forward slashes, as the manifest has them.
            std::string name = info.szFileName;
            for (char &c : name)
                if (c == '\\') c = '/';
            checkEq(name, members[size_t(i)].name, "name of item " + std::to_string(i));
            checkEq(info.dwCrc32, members[size_t(i)].crc, "CRC of " + name);
            checkEq(info.dwUncompressedSize, members[size_t(i)].size, "size of " + name);
            checkEq(int(info.wMethod), members[size_t(i)].method, "method of " + name);
        }

        // Indexes count from 0, so with 15 items 14 is the last and 15 must give UZ_BAD_INDEX.
        // back() is fine here because an archive enters the manifest only together with a member.
        ZINFOSTRUCT last;
        std::memset(&last, 0, sizeof last);
        cmd = command(UZF_ITEM_INFO, archive);
        cmd.zInfo = &last;
        cmd.index = count - 1;
        checkEq(punzipEntry(&cmd), 0, "item info by index");
        checkEq(last.dwCrc32, members.back().crc, "CRC of the last item by index");
        checkEq(int(last.wIndex), count - 1, "index of the last item");
        cmd = command(UZF_ITEM_INFO, archive);
        cmd.zInfo = &last;
        cmd.index = count;
        checkEq(punzipEntry(&cmd), UZ_BAD_INDEX, "index past the end");

        // Testing needs no destination: the members are unpacked and verified by the library
        // itself, and only the result code is checked.
        cmd = command(UZF_EXTRACT, archive);
        cmd.lpszFilespec = "*.*";
        cmd.testFlag = 1;
        cmd.quietFlag = 1;
        checkEq(punzipEntry(&cmd), 0, "test all");

        // Each archive gets a folder of its own. In a shared one, a file of the same name from an
        // earlier archive could hide that this one was not extracted.
        const std::string destination = scratch + "\\all" + std::to_string(++archiveNumber);
        CreateDirectoryA(destination.c_str(), nullptr);
        cmd = command(UZF_EXTRACT, archive);
        cmd.lpszFilespec = "*.*";
        cmd.lpszDestination = destination.c_str();
        cmd.overWriteFlag = 1;
        cmd.quietFlag = 1;
        checkEq(punzipEntry(&cmd), 0, "extract all");
        for (const Member &m : members) {
            // Declared inside the loop so that a file which cannot be read leaves it empty, and
            // does not get judged by the content of the member before.
            std::string bytes;
            const std::string path = destination + "\\" + winPath(m.name);
            check(readFile(path, bytes), "extracted " + m.name);
            checkEq(bytes.size(), size_t(m.size), "extracted size of " + m.name);
            checkEq(crc32Of(bytes), m.crc, "extracted CRC of " + m.name);
        }
    }
}

// Functions 3 and 4 with an item list, 5 and 6 with the archive comment.
void selectionAndComment(const std::string &fixtures) {
    currentCase = "selection";
    const std::string archive = fixtures + "\\generated\\IMPLODE0.ZIP";
    // The expected number of matches is worked out from the manifest and not written down, so it
    // follows the test archive.
    const auto &members = manifest["generated/IMPLODE0.ZIP"];
    int32_t txt = 0;
    for (const Member &m : members) {
        // Looks only at the part after the last slash. Without a slash, find_last_of gives npos,
        // and adding 1 wraps to 0, so the whole name is taken.
        const std::string base = m.name.substr(m.name.find_last_of('/') + 1);
        if (base.size() > 4 && base.compare(base.size() - 4, 4, ".TXT") == 0) ++txt;
    }
    UNZIPCMDSTRUCT cmd = command(UZF_COUNT_MATCHES, archive);
    cmd.lpszFilespec = "*.txt";
    checkEq(punzipEntry(&cmd), 0, "count matches");
    checkEq(cmd.returnCount, txt, "items matching *.txt");
    cmd = command(UZF_COUNT_MATCHES, archive);
    // One filespec may hold several entries separated by a space. Both differ from the stored
    // names in letter case, and the second also in its separator.
    cmd.lpszFilespec = "x.txt lib\\ls.bin";
    checkEq(punzipEntry(&cmd), 0, "count matches of two entries");
    checkEq(cmd.returnCount, 2, "items matching x.txt lib\\ls.bin");

    ZINFOSTRUCT info;
    std::memset(&info, 0, sizeof info);
    cmd = command(UZF_NEXT_MATCH, archive);
    cmd.lpszFilespec = "lib\\ls.bin";
    cmd.zInfo = &info;
    checkEq(punzipEntry(&cmd), 0, "next match");
    std::string name = info.szFileName;
    check(name == "lib/LS.BIN" || name == "lib\\LS.BIN", "next match is lib/LS.BIN, got " + name);

    currentCase = "comment";
    const std::string commented = fixtures + "\\other\\IMPLODE.ZIP";
    std::string bytes;
    check(readFile(commented, bytes), "read IMPLODE.ZIP");
    // Searches from the end, because the end record comes last and the same four bytes could also
    // occur earlier, in packed data.
    size_t eocd = bytes.rfind(std::string("PK\x05\x06", 4));
    check(eocd != std::string::npos && eocd + 22 <= bytes.size(), "end record found");
    // The failed check above does not stop the case, so it has to leave here: the length field
    // lies at offset 20 of the record and reading it would run past the end.
    if (eocd == std::string::npos || eocd + 22 > bytes.size()) return;
    // Two bytes, low byte first. The casts keep a byte above 0x7F from turning negative and
    // spoiling the sum.
    const size_t length = static_cast<unsigned char>(bytes[eocd + 20]) |
                          (static_cast<unsigned char>(bytes[eocd + 21]) << 8);
    const std::string comment = bytes.substr(eocd + 22, length);
    check(length > 0, "the archive has a comment");
    cmd = command(UZF_COMMENT_LENGTH, commented);
    checkEq(punzipEntry(&cmd), 0, "comment length");
    checkEq(cmd.returnCount, int32_t(length), "comment length");
    // Longer than the comment and prefilled with a byte other than zero, so characters the library
    // did not write do not look like a cleared buffer.
    std::vector<char> buffer(length + 64, '\x7f');
    cmd = command(UZF_GET_COMMENT, commented);
    cmd.lpszReturnString = buffer.data();
    // Here the field is an input, the size of the buffer, whereas for the comment length it
    // carries the result.
    cmd.returnCount = int32_t(buffer.size());
    checkEq(punzipEntry(&cmd), 0, "get comment");
    checkEq(std::string(buffer.data(), length), comment, "comment text");
}

// Traditional encryption: the right password extracts, a wrong one is refused.
void encrypted(const std::string &fixtures, const std::string &scratch) {
    currentCase = "encrypted";
    const std::string archive = fixtures + "\\encrypted\\CRYPT7.ZIP";
    const std::string destination = scratch + "\\crypt";
    CreateDirectoryA(destination.c_str(), nullptr);
    UNZIPCMDSTRUCT cmd = command(UZF_EXTRACT, archive);
    cmd.lpszFilespec = "*.*";
    cmd.lpszDestination = destination.c_str();
    cmd.overWriteFlag = 1;
    cmd.quietFlag = 1;
    cmd.decryptFlag = 1;
    cmd.lpszDecryptCode = "Tr1cky!Pass";
    checkEq(punzipEntry(&cmd), 0, "extract with the password");
    // A stored CRC that matches proves the whole path, since a wrong key would produce other
    // bytes.
    for (const Member &m : manifest["encrypted/CRYPT7.ZIP"]) {
        std::string bytes;
        check(readFile(destination + "\\" + winPath(m.name), bytes), "extracted " + m.name);
        checkEq(crc32Of(bytes), m.crc, "CRC of " + m.name);
    }
    Messages messages;
    // Cancel is the answer that ends the exchange over the password. With the default OK the
    // callback would give the same reply to every further question.
    messages.answer = UZ_ID_CANCEL;
    cmd = command(UZF_EXTRACT, archive);
    cmd.lpszFilespec = "X.TXT";
    cmd.lpszDestination = destination.c_str();
    cmd.overWriteFlag = 1;
    cmd.decryptFlag = 1;
    cmd.lpszDecryptCode = "wrong";
    withMessages(cmd, messages);
    checkEq(punzipEntry(&cmd), UZ_BAD_KEY, "a wrong password, Cancel at the question");
}

// The destination must name its drive: a letter and a colon.
void driveLetters(const std::string &fixtures, const std::string &scratch) {
    currentCase = "drive letters";
    const std::string archive = fixtures + "\\legacy\\PKZ204EN.ZIP";
    // The single letter is too short to hold a drive and a colon and has its own message. The
    // other two are long enough but name no drive; a leading backslash does not replace one.
    struct Case {
        const char *destination;
        int32_t result;
        const char *text;
    } cases[] = {
        {"C", UZ_SYNTAX_ERROR, "Destination path not complete"},
        {"OUT", UZ_SYNTAX_ERROR, "Destination path must include drive letter"},
        {"\\OUT", UZ_SYNTAX_ERROR, "Destination path must include drive letter"},
    };
    for (const Case &c : cases) {
        Messages messages;
        UNZIPCMDSTRUCT cmd = command(UZF_EXTRACT, archive);
        cmd.lpszFilespec = "*.*";
        cmd.lpszDestination = c.destination;
        withMessages(cmd, messages);
        checkEq(punzipEntry(&cmd), c.result, std::string("destination ") + c.destination);
        check(anyTextContains(messages, c.text),
              std::string("destination ") + c.destination + " reports: " + c.text);
    }
    // With a drive letter the same call works.
    const std::string destination = scratch + "\\drive";
    // The result is not checked: the folder may already exist, and the extraction below shows
    // whether it can be used.
    CreateDirectoryA(destination.c_str(), nullptr);
    UNZIPCMDSTRUCT cmd = command(UZF_EXTRACT, archive);
    cmd.lpszFilespec = "TEST.TXT";
    cmd.lpszDestination = destination.c_str();
    cmd.quietFlag = 1;
    checkEq(punzipEntry(&cmd), 0, "destination with its drive letter");
    check(exists(destination + "\\TEST.TXT"), "TEST.TXT extracted");
    // Freshen needs a drive letter too.
    Messages messages;
    ZINFOSTRUCT info;
    std::memset(&info, 0, sizeof info);
    // The destination is examined even though this function only looks for the next item and
    // extracts nothing, because freshening has to compare with the files there.
    cmd = command(UZF_NEXT_MATCH, archive);
    cmd.zInfo = &info;
    cmd.lpszFilespec = "*.*";
    cmd.freshenFlag = 1;
    cmd.lpszDestination = "OUT";
    withMessages(cmd, messages);
    checkEq(punzipEntry(&cmd), UZ_SYNTAX_ERROR, "freshen with destination OUT");
    check(anyTextContains(messages, "Destination path must include drive letter"),
          "freshen reports the missing drive letter");
}

// The output file is created under its path in upper case; the directories on the way are
// made before that, as the item and the destination spell them.
void upperCaseNames(const std::string &scratch) {
    currentCase = "upper case";
    const std::string dir = scratch + "\\case";
    CreateDirectoryA(dir.c_str(), nullptr);
    const std::string archive = dir + "\\CASE.ZIP";
    writeFile(archive, storedZip({{"docs/Readme.txt", "read me\n"}, {"lower.txt", "lower\n"}}));
    // Neither out nor sub exists yet, so the extraction has to make both levels, and their
    // spelling on disk shows how it did so.
    const std::string destination = dir + "\\out\\sub";
    UNZIPCMDSTRUCT cmd = command(UZF_EXTRACT, archive);
    cmd.lpszFilespec = "*.*";
    cmd.lpszDestination = destination.c_str();
    cmd.quietFlag = 1;
    checkEq(punzipEntry(&cmd), 0, "extract names in lower case");
    checkEq(storedName(dir + "\\out"), std::string("out"), "missing destination created as");
    checkEq(storedName(destination + "\\docs"), std::string("docs"), "item directory created as");
    // Asked for in lower case on purpose: the lookup finds the file in any spelling, and the
    // returned name then proves that it was created in upper case.
    checkEq(storedName(destination + "\\docs\\readme.txt"), std::string("README.TXT"), "file created as");
    checkEq(storedName(destination + "\\lower.txt"), std::string("LOWER.TXT"), "file created as");
    std::string bytes;
    readFile(destination + "\\lower.txt", bytes);
    checkEq(bytes, std::string("lower\n"), "content of LOWER.TXT");

    // The time stamp of the item (12:00:00 on 1 January 2025, local time) and its MS-DOS
    // attributes: read-only, hidden and system are applied, with the archive bit.
    currentCase = "time and attributes";
    HANDLE h = CreateFileA((destination + "\\lower.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    // The file system keeps UTC, while an MS-DOS stamp is local time without a zone. The time read
    // is converted to local before its parts are compared, so the check does not depend on the
    // zone of the machine.
    FILETIME written = {}, local = {};
    SYSTEMTIME st = {};
    check(h != INVALID_HANDLE_VALUE && GetFileTime(h, nullptr, nullptr, &written), "file time read");
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    FileTimeToLocalFileTime(&written, &local);
    FileTimeToSystemTime(&local, &st);
    check(st.wYear == 2025 && st.wMonth == 1 && st.wDay == 1 && st.wHour == 12 && st.wMinute == 0 &&
              st.wSecond == 0,
          "modification time is 2025-01-01 12:00:00 local, got " + std::to_string(st.wYear) + "-" +
              std::to_string(st.wMonth) + "-" + std::to_string(st.wDay) + " " +
              std::to_string(st.wHour) + ":" + std::to_string(st.wMinute));
    // In MS-DOS terms 0x21 is read-only plus archive, 0x02 hidden, 0x04 system and 0x10 directory.
    // The last one sits on an ordinary file to show that this bit is not carried over.
    const std::string attributed = dir + "\\ATTRS.ZIP";
    writeFile(attributed, storedZip({{"RO.TXT", "ro"}, {"HIDDEN.TXT", "h"}, {"SYS.TXT", "s"},
                                     {"DIRBIT.TXT", "d"}},
                                    {{"RO.TXT", 0x21}, {"HIDDEN.TXT", 0x02}, {"SYS.TXT", 0x04},
                                     {"DIRBIT.TXT", 0x10}}));
    const std::string attributeOut = dir + "\\attrs";
    cmd = command(UZF_EXTRACT, attributed);
    cmd.lpszFilespec = "*.*";
    cmd.lpszDestination = attributeOut.c_str();
    cmd.quietFlag = 1;
    checkEq(punzipEntry(&cmd), 0, "extract items with attributes");
    // Only these bits are compared, so others that the file system sets on its own account do not
    // disturb the result. The directory bit is included to catch DIRBIT.TXT if it were applied.
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                       FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_DIRECTORY;
    struct { const char *name; DWORD want; } expected[] = {
        {"RO.TXT", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE},
        {"HIDDEN.TXT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
        {"SYS.TXT", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
        {"DIRBIT.TXT", FILE_ATTRIBUTE_ARCHIVE},
    };
    // The archive bit is expected on all four files although only RO.TXT has it in the archive,
    // since the extraction adds it.
    for (const auto &e : expected) {
        const DWORD got = GetFileAttributesA((attributeOut + "\\" + e.name).c_str());
        checkEq(got == INVALID_FILE_ATTRIBUTES ? 0xFFFFFFFFu : (got & kept), e.want,
                std::string("attributes of ") + e.name);
    }
    // Hidden and system files are replaced like any other.
    cmd = command(UZF_EXTRACT, attributed);
    cmd.lpszFilespec = "HIDDEN.TXT SYS.TXT";
    cmd.lpszDestination = attributeOut.c_str();
    cmd.overWriteFlag = 1;
    cmd.quietFlag = 1;
    checkEq(punzipEntry(&cmd), 0, "extract over hidden and system files");
    // Extracting the read-only file again asks the read-only question; Yes makes it writable.
    Messages messages;
    // overWriteFlag stays 0 in this command, so the library has to ask, and Yes answers whatever
    // it asks.
    messages.answer = UZ_ID_YES;
    cmd = command(UZF_EXTRACT, attributed);
    cmd.lpszFilespec = "RO.TXT";
    cmd.lpszDestination = attributeOut.c_str();
    withMessages(cmd, messages);
    checkEq(punzipEntry(&cmd), 0, "extract over the read-only file, Yes");
    // Exactly one message: the read-only question stands in for the plain overwrite question and
    // does not come on top of it.
    check(messages.texts.size() == 1 && messages.texts[0].find("Read Only") != std::string::npos,
          "the read-only question was asked");
    // The special attributes are taken off again, because DeleteFile refuses a read-only file and
    // the scratch folder could not be emptied by simple means.
    for (const char *name : {"RO.TXT", "HIDDEN.TXT", "SYS.TXT"})
        SetFileAttributesA((attributeOut + "\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);

    // Letters beyond ASCII follow the system code page (1252 here: e acute is E9, its capital
    // C9), in matching and in the output name.
    currentCase = "code page";
    // The two checks on the accented name hold only under this code page, so a failure here
    // explains failures below it.
    check(GetACP() == 1252, "the system code page is 1252");
    const std::string accented = dir + "\\ACCENT.ZIP";
    // The full stop ends the hexadecimal escape; a following letter from a to f would be taken as
    // part of the number.
    writeFile(accented, storedZip({{"caf\xE9.txt", "coffee\n"}}));
    cmd = command(UZF_COUNT_MATCHES, accented);
    cmd.lpszFilespec = "CAF\xC9.TXT";
    checkEq(punzipEntry(&cmd), 0, "count matches of an accented name");
    checkEq(cmd.returnCount, 1, "an accented capital matches its small letter");
    const std::string accentOut = dir + "\\accent";
    cmd = command(UZF_EXTRACT, accented);
    cmd.lpszFilespec = "*.*";
    cmd.lpszDestination = accentOut.c_str();
    cmd.quietFlag = 1;
    checkEq(punzipEntry(&cmd), 0, "extract an accented name");
    checkEq(storedName(accentOut + "\\caf\xE9.txt"), std::string("CAF\xC9.TXT"),
            "accented file created as");
}

// A file that another opening holds with writers denied is not overwritten: 28, content kept.
// The archive itself is held that way while an item is extracted.
void sharingModes(const std::string &scratch) {
    currentCase = "sharing";
    const std::string dir = scratch + "\\share";
    CreateDirectoryA(dir.c_str(), nullptr);
    const std::string archive = dir + "\\ITEMS.ZIP";
    check(writeFile(archive, storedZip({{"HELD.TXT", "new content\n"}})), "archive written");
    const std::string held = dir + "\\HELD.TXT";
    check(writeFile(held, "old content\n"), "held file written");
    // Sharing allows other readers only, so as long as this handle is open, any attempt to open
    // the file for writing fails with a sharing violation.
    HANDLE h = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    check(h != INVALID_HANDLE_VALUE, "held file opened with writers denied");
    UNZIPCMDSTRUCT cmd = command(UZF_EXTRACT, archive);
    cmd.lpszFilespec = "*.*";
    cmd.lpszDestination = dir.c_str();
    cmd.overWriteFlag = 1;
    cmd.quietFlag = 1;
    checkEq(punzipEntry(&cmd), UZ_CREATE_FAILED, "overwriting a file held with writers denied");
    // Must happen before the second extraction. The same command then succeeds, which shows that
    // the open handle alone caused the refusal.
    CloseHandle(h);
    std::string bytes;
    readFile(held, bytes);
    checkEq(bytes, std::string("old content\n"), "held file kept");
    cmd = command(UZF_EXTRACT, archive);
    cmd.lpszFilespec = "*.*";
    cmd.lpszDestination = dir.c_str();
    cmd.overWriteFlag = 1;
    cmd.quietFlag = 1;
    checkEq(punzipEntry(&cmd), 0, "the same file once released");
    readFile(held, bytes);
    checkEq(bytes, std::string("new content\n"), "released file overwritten");

    // An archive holding an item of its own name, extracted into its own folder.
    currentCase = "self-overwrite";
    // Output names are put in upper case, so an archive path in upper case is, character for
    // character, the path its own item would be written to.
    std::string upperDir = dir;
    CharUpperBuffA(upperDir.data(), DWORD(upperDir.size()));
    const std::string self = upperDir + "\\SELF.ZIP";
    // The item carries the archive's name, so extracting it into the same folder aims at the
    // archive that is being read.
    const std::string selfBytes = storedZip({{"SELF.ZIP", "not an archive"}});
    check(writeFile(self, selfBytes), "SELF.ZIP written");
    Messages messages;
    cmd = command(UZF_EXTRACT, self);
    cmd.lpszFilespec = "*.*";
    cmd.lpszDestination = upperDir.c_str();
    cmd.overWriteFlag = 1;
    withMessages(cmd, messages);
    checkEq(punzipEntry(&cmd), UZ_USER_SKIPPED, "archive path spelled as the output path");
    check(anyTextContains(messages, "on top of itself"), "the self-overwrite text is reported");
    // The same file under another spelling: comparing the two paths as text no longer finds it
    // out. Now the open archive itself, which denies writers, makes the creation fail.
    std::string lowerDir = dir;
    CharLowerBuffA(lowerDir.data(), DWORD(lowerDir.size()));
    const std::string selfLower = lowerDir + "\\self.zip";
    // Drops the texts and the answer of the previous call, so that the check for a question counts
    // only new messages.
    messages = Messages{};
    messages.answer = UZ_ID_YES;
    cmd = command(UZF_EXTRACT, selfLower);
    cmd.lpszFilespec = "*.*";
    cmd.lpszDestination = lowerDir.c_str();
    withMessages(cmd, messages);
    checkEq(punzipEntry(&cmd), UZ_CREATE_FAILED, "archive spelled otherwise, Yes to overwrite");
    check(!messages.texts.empty(), "the overwrite question was asked");
    cmd = command(UZF_EXTRACT, selfLower);
    cmd.lpszFilespec = "*.*";
    cmd.lpszDestination = lowerDir.c_str();
    cmd.overWriteFlag = 1;
    cmd.quietFlag = 1;
    checkEq(punzipEntry(&cmd), UZ_CREATE_FAILED, "archive spelled otherwise, overwrite flag");
    // Read back after all three attempts, through the upper-case path, so any damage done by one
    // of them shows here.
    readFile(self, bytes);
    check(bytes == selfBytes, "the archive is intact");
}

// Without a message-display callback the system's message box is used; where it cannot be
// shown (no desktop) its answer counts as 0: an overwrite question then keeps the file.
void messageBoxFallback(const std::string &scratch) {
    currentCase = "message box";
    const std::string dir = scratch + "\\box";
    CreateDirectoryA(dir.c_str(), nullptr);
    const std::string archive = dir + "\\BOX.ZIP";
    writeFile(archive, storedZip({{"KEEP.TXT", "from the archive"}}));
    const std::string kept = dir + "\\KEEP.TXT";
    // An existing file under the item's name is what makes the library ask; without it the
    // extraction would simply succeed.
    writeFile(kept, "the user's file");
    // Runs with both record sizes the library accepts. Neither record has a callback set, so both
    // take the way through the system's message box.
    for (int32_t size : {UNZIPCMDSTRUCT_SIZE_SHORT, UNZIPCMDSTRUCT_SIZE_FULL}) {
        UNZIPCMDSTRUCT cmd = command(UZF_EXTRACT, archive);
        cmd.structSize = size;
        cmd.lpszFilespec = "*.*";
        cmd.lpszDestination = dir.c_str();
        const DWORD start = GetTickCount();
        checkEq(punzipEntry(&cmd), UZ_USER_SKIPPED,
                "overwrite question answered by the message box, record of " + std::to_string(size));
        // The unsigned difference stays right even when the tick counter wraps round to 0 between
        // the two readings. The limit is in milliseconds, so 20 seconds.
        check(GetTickCount() - start < 20000, "the message box did not wait");
        std::string bytes;
        readFile(kept, bytes);
        checkEq(bytes, std::string("the user's file"), "the existing file is kept");
    }
}

// A status control of a Visual Basic form: a real window whose class name contains
// PVL_VBSTATCONTROL (in any case), answering the control's messages.
struct Control {
    // The window procedure fills these fields while the library's call runs, and the case reads
    // them afterwards. All of it happens on one thread, so no lock is needed.
    std::string text;
    std::vector<std::string> texts;
    int percentMessages = 0;
    int lastPercent = -1;
    // Handed back unchanged for kGetFlags, so a case could set it before the call to present
    // another kind of control.
    int flags = 1;
    int paints = 0;
    int posted = 0;
    // Counts messages from the WM_USER range that the procedure has no branch for, to detect
    // anything sent to a window that should be left alone.
    int unknown = 0;
};
// The first five lie in the WM_USER range, which starts at 1024, and must agree with what the
// library sends. kPosted is this program's own and lies above WM_APP, so it is never counted as
// unknown.
constexpr UINT kSetText = 1052, kGetText = 1053, kSetPercent = 1054, kGetFlags = 1058,
               kQueryCancel = 1060, kPosted = WM_APP + 7;

// The Control is reached through the window's user data, which is still null while CreateWindowExA
// runs. Messages of that time go to the default procedure.
LRESULT CALLBACK controlProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto *c = reinterpret_cast<Control *>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (c != nullptr) {
        switch (message) {
        case kSetText:
            // The pointer belongs to the sender and is valid only during the message, so the text
            // is copied before returning.
            c->text = reinterpret_cast<const char *>(lParam);
            c->texts.push_back(c->text);
            return 1;
        case kGetText: {
            char *out = reinterpret_cast<char *>(lParam);
            // Writes at most 255 characters and the terminating zero into the sender's buffer,
            // which must have room for 256.
            std::snprintf(out, 256, "%s", c->text.c_str());
            return LRESULT(c->text.size());
        }
        case kSetPercent:
            ++c->percentMessages;
            c->lastPercent = int(wParam & 0xFFFF);
            return 1;
        case kGetFlags: return c->flags;
        case kQueryCancel: return 0;
        case kPosted: ++c->posted; return 0;
        // BeginPaint marks the window as painted. Without it Windows would keep producing
        // WM_PAINT, and a loop that empties the message queue would not come to an end.
        case WM_PAINT: {
            ++c->paints;
            PAINTSTRUCT ps;
            BeginPaint(window, &ps);
            EndPaint(window, &ps);
            return 0;
        }
        default:
            if (message >= WM_USER && message < WM_APP) ++c->unknown;
            break;
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Registering a class name twice merely fails, and the window is then made from the class already
// there. The control must outlive its window, which keeps its address.
HWND makeControl(const char *className, Control &control) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = controlProcedure;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = className;
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, className, "", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    // Falls back to a message-only window, which needs no visible desktop but still receives
    // everything sent or posted to it directly.
    if (window == nullptr)
        window = CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    if (window != nullptr) SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&control));
    return window;
}

// Imitates the fixed-length strings of Visual Basic: filled up with spaces and without a
// terminating zero. Text longer than the field is cut off at its end.
void padded(char *field, size_t size, const std::string &text) {
    std::memset(field, ' ', size);
    std::memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

void statusControls(const std::string &fixtures, const std::string &scratch) {
    currentCase = "status controls";
    // Declared before the windows are made and still alive when these are destroyed below, because
    // the window procedure writes into them until then.
    Control minor, major, other;
    // The two class names spell the required part in different letter case and place it at the
    // start and at the end, so the library has to search for it anywhere and regardless of case.
    HWND minorWindow = makeControl("pvl_VBStatControl.Minor", minor);
    HWND majorWindow = makeControl("ThunderPVL_VBSTATCONTROL", major);
    HWND otherWindow = makeControl("SomeOtherControl", other);
    check(minorWindow != nullptr && majorWindow != nullptr && otherWindow != nullptr, "windows made");
    if (minorWindow == nullptr || majorWindow == nullptr || otherWindow == nullptr) return;
    // This program runs no message loop, so the message waits in the queue until the library
    // handles it. That it was counted after the call proves that the library keeps the form
    // responsive while it works.
    PostMessageA(minorWindow, kPosted, 0, 0);  // waiting when the first report comes

    const std::string destination = scratch + "\\vb";
    CreateDirectoryA(destination.c_str(), nullptr);
    // Built by hand and not with command, because the archive, filespec and destination travel in
    // the separate string record.
    UNZIPCMDSTRUCT cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.structSize = UNZIPCMDSTRUCT_SIZE_FULL;
    cmd.Function = UZF_EXTRACT;
    cmd.overWriteFlag = 1;
    cmd.quietFlag = 1;
    UNZIPVBSTRINGS texts;
    padded(texts.szZIPFile, sizeof texts.szZIPFile, fixtures + "\\legacy\\PKZ204EN.ZIP");
    padded(texts.szFilespec, sizeof texts.szFilespec, "TEST.BMP TEST.TXT");
    padded(texts.szDestination, sizeof texts.szDestination, destination);
    padded(texts.szReturnString, sizeof texts.szReturnString, "");
    padded(texts.szDecryptCode, sizeof texts.szDecryptCode, "");
    ZINFOSTRUCT info;
    std::memset(&info, ' ', sizeof info);
    VBSTATUSCONTROLS controls{minorWindow, majorWindow};
    checkEq(punzipVBEntry(&cmd, &texts, &info, &controls), 0, "punzipVB extract");
    check(exists(destination + "\\TEST.BMP"), "TEST.BMP extracted");
    bool sawExtracting = false;
    for (const std::string &t : minor.texts)
        if (t.rfind("Extracting: ", 0) == 0) sawExtracting = true;
    check(sawExtracting, "the minor control showed Extracting: ...");
    check(!major.texts.empty() && major.texts.front() == "Item 1 of 2",
          "the major control showed Item 1 of 2, got " + (major.texts.empty() ? std::string("nothing") : major.texts.front()));
    check(minor.percentMessages > 0 && major.percentMessages > 0, "percentages were sent");
    checkEq(minor.posted, 1, "the waiting window message ran during a report");

    // A window of another class is left alone.
    controls.hMinorStatusWnd = otherWindow;
    controls.hMajorStatusWnd = otherWindow;
    padded(texts.szFilespec, sizeof texts.szFilespec, "TEST.TXT");
    std::memset(&info, ' ', sizeof info);
    checkEq(punzipVBEntry(&cmd, &texts, &info, &controls), 0, "punzipVB with another window class");
    // Adds up unknown messages, percentages and texts, so one comparison with 0 covers every kind
    // of report.
    checkEq(other.unknown + other.percentMessages + int(other.texts.size()), 0,
            "messages sent to a window of another class");
    DestroyWindow(minorWindow);
    DestroyWindow(majorWindow);
    DestroyWindow(otherWindow);
}

// The status callbacks of a plain call, in the standard calling convention: the major one
// before each item, the minor one with the item's progress; a non-zero major answer stops the
// loop with 40 in a full-size record.
struct StatusLog {
    std::vector<std::string> majorTexts;
    std::vector<int32_t> majorPercents;
    int minorCalls = 0;
    // Both start outside the range of percentages, so the first report replaces each of them. If
    // no report came they would stay there, which is why the number of calls is checked too.
    int32_t minorMin = 1000, minorMax = -1000;
    int32_t majorAnswer = 0;
};
// The answer comes from the log object, so one callback serves both the run that goes on and the
// run that is stopped.
int32_t __stdcall majorStatus(const char *text, int32_t percent, uintptr_t data) {
    auto *log = reinterpret_cast<StatusLog *>(data);
    log->majorTexts.push_back(text != nullptr ? text : "");
    log->majorPercents.push_back(percent);
    return log->majorAnswer;
}
int32_t __stdcall minorStatus(const char *, int32_t percent, uintptr_t data) {
    auto *log = reinterpret_cast<StatusLog *>(data);
    ++log->minorCalls;
    if (percent < log->minorMin) log->minorMin = percent;
    if (percent > log->minorMax) log->minorMax = percent;
    return 0;
}

// One command record is used for both calls; between them only the log object behind its user-data
// pointers changes.
void statusCallbacks(const std::string &fixtures, const std::string &scratch) {
    currentCase = "status callbacks";
    const std::string archive = fixtures + "\\legacy\\PKZ204EN.ZIP";
    const std::string destination = scratch + "\\status";
    CreateDirectoryA(destination.c_str(), nullptr);
    StatusLog log;
    UNZIPCMDSTRUCT cmd = command(UZF_EXTRACT, archive);
    cmd.lpszFilespec = "TEST.BMP TEST.EXE";
    cmd.lpszDestination = destination.c_str();
    cmd.overWriteFlag = 1;
    cmd.quietFlag = 1;
    cmd.lpMajorStatus = &majorStatus;
    cmd.lpMajorUserData = reinterpret_cast<uintptr_t>(&log);
    cmd.lpMinorStatus = &minorStatus;
    cmd.lpMinorUserData = reinterpret_cast<uintptr_t>(&log);
    checkEq(punzipEntry(&cmd), 0, "extract two items with status callbacks");
    check(log.majorTexts.size() == 2 && log.majorTexts[0] == "Item 1 of 2" &&
              log.majorTexts[1] == "Item 2 of 2",
          "major status texts Item 1 of 2, Item 2 of 2");
    // The percentage counts the item about to start as well: 1 of 2 gives 50 and 2 of 2 gives 100,
    // before the second has been unpacked.
    check(log.majorPercents.size() == 2 && log.majorPercents[0] == 50 && log.majorPercents[1] == 100,
          "major percentages 50 and 100");
    check(log.minorCalls > 0 && log.minorMin >= 0 && log.minorMax <= 100, "minor percentages 0 to 100");
    // Assigned in place, so the address stored in the command stays valid for the second call.
    log = StatusLog{};
    log.majorAnswer = 1;
    // The first call left this file behind. Unless it is removed, its presence would say nothing
    // about the second call.
    DeleteFileA((destination + "\\TEST.BMP").c_str());
    checkEq(punzipEntry(&cmd), UZ_APP_CANCELLED, "a non-zero major answer stops the loop");
    check(!exists(destination + "\\TEST.BMP"), "no item was extracted after the stop");
}

// The diagnostic log: the file PARVEL.LOG in the Windows directory, appended to.
void diagnosticLog(const std::string &fixtures) {
    currentCase = "log";
    char windows[MAX_PATH];
    UINT n = GetWindowsDirectoryA(windows, sizeof windows);
    // The function returns 0 on failure and at least the buffer size when the path did not fit, so
    // both ends are checked.
    check(n > 0 && n < sizeof windows, "Windows directory");
    std::string log = std::string(windows) + "\\PARVEL.LOG";
    std::string before;
    // The log may not exist yet; before then stays empty and the comparisons below hold all the
    // same.
    readFile(log, before);
    const std::string archive = fixtures + "\\legacy\\PKZ204EN.ZIP";
    UNZIPCMDSTRUCT cmd = command(UZF_COUNT_ITEMS, archive);
    cmd.diagnosticLogFlag = 1;
    checkEq(punzipEntry(&cmd), 0, "count with the log on");
    std::string first;
    check(readFile(log, first), "the log exists in the Windows directory");
    check(first.size() > before.size(), "the log grew");
    // The old content must be an unchanged beginning of the new one. Growth alone would not rule
    // out a log that was rewritten with more text.
    check(first.compare(0, before.size(), before) == 0, "the log was appended to");
    cmd = command(UZF_COUNT_ITEMS, archive);
    cmd.diagnosticLogFlag = 1;
    punzipEntry(&cmd);
    std::string second;
    readFile(log, second);
    check(second.size() > first.size() && second.compare(0, first.size(), first) == 0,
          "a second call appends");
}

// A removable drive: archives on it are found and read, and a spanned set is followed disk by
// disk while the message-display callback swaps the disk in the drive. Wine reads a drive's
// label once per process, so the label is the one the script gave the drive before it started
// this program (LOADER_TEST_LABEL): the disks share it. The second volume is only taken when
// the label names it (PKBACK#.002 or PKBACK# 002); with any other label the library asks again.
void clearDisk(const std::string &floppy) {
    // Removes the files directly in the root. DeleteFileA does not remove directories, so any
    // folder there stays.
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((floppy + "\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        std::string name = data.cFileName;
        // Wine takes a drive's label from the file .windows-label in its root, so clearing the
        // disk must leave that file alone.
        if (name == "." || name == ".." || name == ".windows-label") continue;
        DeleteFileA((floppy + "\\" + name).c_str());
    } while (FindNextFileA(h, &data));
    FindClose(h);
}

// First uses an ordinary archive to show that the drive can be read at all, then builds a set of
// two volumes by hand and lets the message callback act as the person changing disks.
void removableDrive(const std::string &fixtures, const std::string &scratch, const std::string &drive) {
    currentCase = "removable drive";
    const char *labelSetting = std::getenv("LOADER_TEST_LABEL");
    const std::string expectedLabel = labelSetting != nullptr ? labelSetting : "";
    // Decides which outcome the extraction of the set must have: complete when the label names the
    // second volume, refused otherwise. Running with both kinds of label covers both branches.
    const bool labelNamesVolume2 = expectedLabel == "PKBACK#.002" || expectedLabel == "PKBACK# 002";
    // GetDriveTypeA and GetVolumeInformationA expect the root with its trailing backslash, while
    // the file paths are built from the drive without it.
    const std::string root = drive + "\\";
    checkEq(GetDriveTypeA(root.c_str()), UINT(DRIVE_REMOVABLE), "drive type of " + root);
    const std::string floppy = drive;
    clearDisk(floppy);
    char label[32] = {};
    check(GetVolumeInformationA(root.c_str(), label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0) != 0,
          "volume label readable");
    checkEq(std::string(label), expectedLabel, "volume label");

    std::string bytes;
    readFile(fixtures + "\\legacy\\PKZ204EN.ZIP", bytes);
    const std::string archive = floppy + "\\PKZ204EN.ZIP";
    check(writeFile(archive, bytes), "archive copied to the removable drive");
    const auto &members = manifest["legacy/PKZ204EN.ZIP"];
    UNZIPCMDSTRUCT cmd = command(UZF_COUNT_ITEMS, archive);
    checkEq(punzipEntry(&cmd), 0, "count on the removable drive");
    checkEq(cmd.returnCount, int32_t(members.size()), "items on the removable drive");
    const std::string destination = scratch + "\\fromfloppy";
    CreateDirectoryA(destination.c_str(), nullptr);
    cmd = command(UZF_EXTRACT, archive);
    cmd.lpszFilespec = "*.*";
    cmd.lpszDestination = destination.c_str();
    cmd.overWriteFlag = 1;
    cmd.quietFlag = 1;
    checkEq(punzipEntry(&cmd), 0, "extract from the removable drive");
    for (const Member &m : members) {
        std::string out;
        readFile(destination + "\\" + m.name, out);
        checkEq(crc32Of(out), m.crc, "CRC of " + m.name + " from the removable drive");
    }

    // A set of two volumes: the first holds the start of BIG.DAT, the second its rest, the
    // central directory and the end record.
    currentCase = "spanned set, label " + expectedLabel;
    std::string big;
    // The lines add up to 158890 bytes, and each one differs from the others, so a lost, repeated
    // or shifted piece shows in the comparison.
    for (int i = 0; i < 5000; ++i) big += "line " + std::to_string(i) + " of the spanned member\n";
    const std::string whole = storedZip({{"BIG.DAT", big}});
    const size_t eocd = whole.rfind(std::string("PK\x05\x06", 4));
    auto le32At = [&](const std::string &s, size_t at) {
        return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
               uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
    };
    // Offset 16 of the end record holds the start of the directory: 30 + 7 bytes of local header
    // and name plus 158890 bytes of data make 158927.
    const uint32_t cdOffset = le32At(whole, eocd + 16);
    // Disk 1 holds the 37 bytes of header and name and the first 3963 bytes of data, so the
    // library must change disks in the middle of the member.
    const size_t split = 4000;  // inside the member's data
    const std::string disk1 = whole.substr(0, split);
    std::string disk2 = whole.substr(split, cdOffset - split);
    const std::string central = whole.substr(cdOffset, eocd - cdOffset);
    // The directory's position counts from the start of the disk it lies on. The rest of the
    // member takes 158927 - 4000 = 154927 bytes of disk 2, and the directory follows there.
    const uint32_t newCdOffset = uint32_t(disk2.size());
    std::string end = whole.substr(eocd);
    auto put16 = [](std::string &s, size_t at, uint32_t v) { s[at] = char(v & 0xFF); s[at + 1] = char(v >> 8); };
    // Disks count from 0 in the record, so 1 means the second. The directory entry needs no
    // change: the member starts on disk 0 at offset 0.
    put16(end, 4, 1);  // this disk
    put16(end, 6, 1);  // the disk of the central directory
    // The 32-bit offset is written as two halves, low one first: 154927 is 0x25D2F, so 0x5D2F goes
    // to 16 and 2 to 18.
    put16(end, 16, newCdOffset & 0xFFFF);
    put16(end, 18, newCdOffset >> 16);
    disk2 += central + end;

    // Both disks carry the file under the same name, so changing disks replaces the content behind
    // one path. The label stays as it is.
    auto insert = [&](int disk) {
        clearDisk(floppy);
        writeFile(floppy + "\\SPAN.ZIP", disk == 1 ? disk1 : disk2);
    };
    // Begins with the first disk, which has no end record, so even counting the items has to ask
    // for the last one.
    insert(1);
    Messages messages;
    int prompts = 0;
    std::vector<int> asked;
    // Runs inside the library's call, at the moment a user would change the disk. It refers to the
    // variables around it, so they must outlive every call made with this handler.
    messages.onPrompt = [&](int32_t kind, int32_t first, int32_t second) {
        // Messages other than disk requests are only recorded, and leave the answer of the last
        // request in force.
        if (messages.texts.back().find("Please insert") == std::string::npos) return;
        // A run that keeps asking is a failure, never a hang.
        if (++prompts > 6) {
            messages.answer = UZ_ID_CANCEL;
            return;
        }
        messages.answer = UZ_ID_OK;
        // "Insert the last disk" (0, -1), "disk n of m" (1, n, m) or "disk n" (0, n, 0).
        const int disk = second == -1 ? 2 : first;
        asked.push_back(disk);
        if (kind == 0 || kind == 1) insert(disk);
    };
    const std::string span = floppy + "\\SPAN.ZIP";
    cmd = command(UZF_COUNT_ITEMS, span);
    withMessages(cmd, messages);
    checkEq(punzipEntry(&cmd), 0, "count of the spanned set");
    checkEq(cmd.returnCount, 1, "items of the spanned set");
    // The texts are still only those of the count, so the first one must be the request for the
    // last disk.
    check(asked.size() == 1 && asked[0] == 2 &&
              messages.texts.front().find("last disk") != std::string::npos,
          "the last disk was asked for once");
    const std::string spanOut = scratch + "\\span";
    CreateDirectoryA(spanOut.c_str(), nullptr);
    DeleteFileA((spanOut + "\\BIG.DAT").c_str());
    // Counting left disk 2 in the drive. The extraction is judged on its own requests, so the
    // counter and the list start afresh.
    prompts = 0;
    asked.clear();
    cmd = command(UZF_EXTRACT, span);
    cmd.lpszFilespec = "*.*";
    cmd.lpszDestination = spanOut.c_str();
    cmd.overWriteFlag = 1;
    withMessages(cmd, messages);
    // Kept and judged later, because the expected result depends on the label.
    const int32_t result = punzipEntry(&cmd);
    std::string got;
    readFile(spanOut + "\\BIG.DAT", got);
    if (labelNamesVolume2) {
        checkEq(result, 0, "extract from the spanned set");
        checkEq(got.size(), big.size(), "size of the spanned member");
        check(got == big, "content of the spanned member");
        // Back to disk 1 for the local header, then on to disk 2 when the data of the first disk
        // runs out.
        check(asked.size() == 2 && asked[0] == 1 && asked[1] == 2,
              "disk 1 and then disk 2 were asked for");
    } else {
        check(result != 0, "a second disk without the volume's label is refused");
        // One request for disk 1 and one for disk 2 make two; a third means that the disk was
        // rejected for its label. The handler cancels from the seventh request on, which ends the
        // call.
        check(prompts > 2, "the library asked again for the second disk");
        check(got != big, "nothing complete was written from the wrong disk");
    }
    // A destination on the set's own drive is refused.
    insert(2);
    // The last disk is in the drive already, and the handler is taken out so that no disk is
    // swapped during this call.
    messages.onPrompt = nullptr;
    messages.answer = UZ_ID_CANCEL;  // no disk is to be asked for here
    messages.texts.clear();
    cmd = command(UZF_EXTRACT, span);
    cmd.lpszFilespec = "*.*";
    cmd.lpszDestination = root.c_str();
    cmd.overWriteFlag = 1;
    withMessages(cmd, messages);
    const int32_t guard = punzipEntry(&cmd);
    checkEq(guard, UZ_SAME_VOLUME, "destination on the set's drive");
    check(anyTextContains(messages, "same disk volume"), "the same-drive message is shown");
    clearDisk(floppy);
}

}  // namespace

// Returns 2 when the run could not start (arguments, manifest or library), 1 when a check failed
// or an export is missing, and 0 otherwise.
int main(int argc, char **argv) {
    if (argc < 4) {
        std::printf("usage: loader_test DLL FIXTURES SCRATCH [FLOPPY]\n");
        return 2;
    }
    // Has to come before the cases: both the checks on extracted files and the archives built by
    // hand depend on the table.
    initCrc();
    const std::string fixtures = argv[2], scratch = argv[3];
    if (!loadManifest(fixtures)) {
        std::printf("cannot read %s\\MANIFEST.tsv\n", fixtures.c_str());
        return 2;
    }
    CreateDirectoryA(scratch.c_str(), nullptr);
    HMODULE dll = LoadLibraryA(argv[1]);
    if (dll == nullptr) {
        std::printf("cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 2;
    }
    // The cast cannot verify the signature. If PunzipFn disagreed with the library in its
    // arguments or calling convention, only the calls would show it.
    punzipEntry = reinterpret_cast<PunzipFn>(reinterpret_cast<void *>(GetProcAddress(dll, "punzip")));
    punzipVBEntry =
        reinterpret_cast<PunzipVBFn>(reinterpret_cast<void *>(GetProcAddress(dll, "punzipVB")));
    // Runs whatever selection is set, because every other case depends on its two lookups.
    exportsAndConvention(dll, fixtures + "\\legacy\\PKZ204EN.ZIP");
    if (punzipEntry == nullptr || punzipVBEntry == nullptr) return 1;

    const char *only = std::getenv("LOADER_TEST_ONLY");
    // Looks for the case's name inside the setting, so one value can list several, such as
    // "archives log". Without the setting all cases run; with one that names none, only the export
    // checks do.
    auto wanted = [&](const char *name) { return only == nullptr || std::strstr(only, name) != nullptr; };
    if (wanted("archives")) everyArchive(fixtures, scratch);
    if (wanted("selection")) selectionAndComment(fixtures);
    if (wanted("encrypted")) encrypted(fixtures, scratch);
    if (wanted("drive")) driveLetters(fixtures, scratch);
    if (wanted("upper")) upperCaseNames(scratch);
    if (wanted("sharing")) sharingModes(scratch);
    if (wanted("box")) messageBoxFallback(scratch);
    if (wanted("status")) statusControls(fixtures, scratch);
    if (wanted("callbacks")) statusCallbacks(fixtures, scratch);
    if (wanted("log")) diagnosticLog(fixtures);
    // Needs both the fourth argument and the selection; without a removable drive the case is
    // passed over silently and does not count as a failure.
    if (argc > 4 && wanted("removable")) removableDrive(fixtures, scratch, argv[4]);

    // The two entry pointers are invalid from here on, so no case may be added below this line.
    FreeLibrary(dll);
    std::printf("%d checks, %d failed\n", checks, failures);
    return failures == 0 ? 0 : 1;
}
