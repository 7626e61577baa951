// punzip -p and -c: the selected members' data on standard output, read through
// pz_reader_open and pz_read; from an archive read as it comes (standard input, a server that
// cuts no ranges), through a test run that hands each member's bytes on as they are checked.
// -p writes the raw bytes and nothing else; -c puts a line naming the member before each.
// Encrypted members take -P's password or ask the terminal (three tries a member, the last
// password that worked tried first). A member that fails is reported on standard error and
// the others still follow; the exit status is the first failure's.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "password.h"
#include "terminal.h"

namespace cli {
namespace {

// What -c says before a member, by method, as the other unzip tools say it.
const char *verb(uint16_t method) {
    switch (method) {
    case 0: return "extracting";
    case 1: return "unshrinking";
    case 2: case 3: case 4: case 5: return "unreducing";
    case 6: return "exploding";
    case 8: case 9: return "inflating";
    default: return "extracting";
    }
}

// CR LF to LF across buffer boundaries, for -a on members marked as text.
struct TextConverter {
    bool pendingCr = false;
    void convert(const char *data, size_t size, std::string &out) {
        out.clear();
        for (size_t i = 0; i < size; ++i) {
            const char c = data[i];
            if (pendingCr) {
                pendingCr = false;
                if (c != '\n') out.push_back('\r');
            }
            if (c == '\r') pendingCr = true;
            else out.push_back(c);
        }
    }
    void finish(std::string &out) {
        out.clear();
        if (pendingCr) out.push_back('\r');
        pendingCr = false;
    }
};

bool writeOut(const char *data, size_t size) {
    return size == 0 || std::fwrite(data, 1, size, stdout) == size;
}

// A stream's members, piped as the test run checks them.
struct StreamPipe {
    explicit StreamPipe(const Options &o) : options(o), passwords(o) {}
    const Options &options;
    PasswordAsker passwords;
    bool named = false;
    bool convert = false;  // the member in hand is text to convert (-a)
    TextConverter converter;
    std::string converted;
    bool writeFailed = false;
    int firstFailure = PZ_OK;
    std::string pending;  // a typed password, until its member ends well
    ~StreamPipe() { terminal::wipe(pending); }

    static int data(const pz_entry *, const void *bytes, size_t length, void *user) {
        StreamPipe &p = *static_cast<StreamPipe *>(user);
        const char *text = static_cast<const char *>(bytes);
        if (p.convert) {
            p.converter.convert(text, length, p.converted);
            p.writeFailed = !writeOut(p.converted.data(), p.converted.size());
        } else {
            p.writeFailed = !writeOut(text, length);
        }
        return p.writeFailed ? 1 : 0;
    }
    static int progress(const pz_event_info *info, void *user) {
        StreamPipe &p = *static_cast<StreamPipe *>(user);
        const pz_entry &entry = *info->entry;
        const bool hasData = (entry.kind_flags & (PZ_ENTRY_DIRECTORY | PZ_ENTRY_VOLUME_LABEL)) == 0;
        if (info->event == PZ_EVENT_BEGIN && hasData) {
            p.convert = p.options.textMode && (entry.kind_flags & PZ_ENTRY_TEXT) != 0;
            p.converter = TextConverter();
            if (p.named)
                std::printf("%11s: %s\n", verb(entry.method), terminal::escape(entry.name).c_str());
        } else if (info->event == PZ_EVENT_END) {
            if (p.convert && info->result == PZ_OK) {
                p.converter.finish(p.converted);
                p.writeFailed = p.writeFailed || !writeOut(p.converted.data(), p.converted.size());
            }
            p.convert = false;
            if (info->result == PZ_OK && !p.pending.empty()) p.passwords.worked(p.pending);
            terminal::wipe(p.pending);
            if (info->result != PZ_OK && info->result != PZ_E_CANCELLED && !p.writeFailed) {
                std::fflush(stdout);
                complain(info->error != nullptr && *info->error ? info->error
                                                                : pz_result_text(info->result));
                if (p.firstFailure == PZ_OK) p.firstFailure = info->result;
            }
        }
        return p.writeFailed || terminal::interrupted() ? 1 : 0;
    }
    static int password(const pz_entry *entry, int attempt, char *buffer, size_t capacity,
                        void *user) {
        StreamPipe &p = *static_cast<StreamPipe *>(user);
        std::string typed;
        if (capacity == 0 || !p.passwords.next(*entry, attempt, typed, capacity - 1)) return 0;
        std::memcpy(buffer, typed.c_str(), typed.size() + 1);
        terminal::wipe(p.pending);
        p.pending = typed;  // tried first on the next member once this one ends well
        terminal::wipe(typed);
        return 1;
    }
};

int pipeStream(const Options &options, OpenArchive &archive, bool named) {
    StreamPipe pipe(options);
    pipe.named = named;
    Patterns patterns(options);
    pz_extract_options o{};
    o.struct_size = sizeof o;
    patterns.into(o);
    o.flags = PZ_EXTRACT_TEST | PZ_EXTRACT_KEEP_GOING;
    if (options.caseless) o.flags |= PZ_EXTRACT_CASELESS;
    if (options.noDirectories) o.flags |= PZ_EXTRACT_NO_DIRS;
    o.password = options.passwordGiven ? options.password.c_str() : nullptr;
    o.progress = StreamPipe::progress;
    o.ask_password = StreamPipe::password;
    o.data = StreamPipe::data;
    o.user = &pipe;
    const int result = pz_extract(archive.handle, &o, nullptr);
    if (pipe.writeFailed) {
        complain(std::string("cannot write to standard output: ") + std::strerror(errno));
        return PZ_E_DISK_FULL;
    }
    const int written = finishOutput();
    // A failure past the members (the stream cut, no central directory): the library says why.
    if (result != PZ_OK && result != PZ_E_NO_MATCH && pipe.firstFailure == PZ_OK) {
        complain(pz_last_error(archive.handle));
        pipe.firstFailure = result;
    }
    const int unmatched = reportUnmatched(options, patterns.hits);
    if (pipe.firstFailure != PZ_OK) return pipe.firstFailure;
    return written != PZ_OK ? written : unmatched;
}

}  // namespace

int runPipe(const Options &options) {
    OpenArchive archive;
    int result = openArchive(options, archive);
    if (result != PZ_OK) return result;
    const bool named = options.mode == Mode::PipeNamed;
    if (named) std::printf("Archive:  %s\n", terminal::escape(archive.shownName).c_str());
    if (pz_is_stream(archive.handle)) return pipeStream(options, archive, named);

    PasswordAsker passwords(options);
    std::vector<uint64_t> hits;
    int firstFailure = PZ_OK;
    const auto fail = [&](int code, const std::string &text) {
        std::fflush(stdout);
        complain(text);
        if (firstFailure == PZ_OK) firstFailure = code;
    };
    std::vector<char> buffer(size_t(1) << 16);
    std::string converted;
    const uint64_t count = pz_entry_count(archive.handle);
    for (uint64_t i = 0; i < count; ++i) {
        pz_entry entry{sizeof(pz_entry)};
        result = pz_entry_at(archive.handle, i, &entry);
        if (result != PZ_OK) {
            fail(result, pz_last_error(archive.handle));
            break;
        }
        if (!selected(options, entry, hits)) continue;
        if ((entry.kind_flags & (PZ_ENTRY_DIRECTORY | PZ_ENTRY_VOLUME_LABEL)) != 0) continue;
        if (named)
            std::printf("%11s: %s\n", verb(entry.method), terminal::escape(entry.name).c_str());

        // Open, with the password questions an encrypted member needs.
        pz_reader *reader = nullptr;
        const bool encrypted = (entry.kind_flags & PZ_ENTRY_ENCRYPTED) != 0;
        std::string password = options.password;
        int attempt = 0;
        for (;;) {
            result = pz_reader_open(archive.handle, i, encrypted && !password.empty()
                                                           ? password.c_str()
                                                           : nullptr,
                                    &reader);
            if (result != PZ_E_ENCRYPTED && result != PZ_E_BAD_PASSWORD) break;
            if (!passwords.next(entry, ++attempt, password)) break;
        }
        if (result != PZ_OK) {
            fail(result, pz_last_error(archive.handle));
            terminal::wipe(password);
            continue;
        }
        if (encrypted) passwords.worked(password);
        terminal::wipe(password);

        const bool convert = options.textMode && (entry.kind_flags & PZ_ENTRY_TEXT) != 0;
        TextConverter converter;
        bool written = true;
        for (;;) {
            size_t got = 0;
            result = pz_read(reader, buffer.data(), buffer.size(), &got);
            if (result != PZ_OK) {
                fail(result, pz_reader_error(reader));
                break;
            }
            if (got == 0) {
                if (convert) {
                    converter.finish(converted);
                    written = writeOut(converted.data(), converted.size());
                }
                break;
            }
            if (convert) {
                converter.convert(buffer.data(), got, converted);
                written = writeOut(converted.data(), converted.size());
            } else {
                written = writeOut(buffer.data(), got);
            }
            if (!written) break;
        }
        pz_reader_close(reader);
        if (!written || std::fflush(stdout) != 0) {
            fail(PZ_E_DISK_FULL,
                 std::string("cannot write to standard output: ") + std::strerror(errno));
            return firstFailure;
        }
    }
    const int written = finishOutput();
    if (firstFailure == PZ_OK) firstFailure = written;
    const int unmatched = reportUnmatched(options, hits);
    return firstFailure != PZ_OK ? firstFailure : unmatched;
}

}  // namespace cli
