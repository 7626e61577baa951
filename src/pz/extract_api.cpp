// The modern interface's extraction entry points: pz_extract, whose options record is
// checked here (its size, flags, policy and counts) before an ExtractRun (or, for an archive
// read from a forward-only source, the stream's run) does the work, and pz_extract_entry_to,
// which writes one member to a path the caller names.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#if defined(__GLIBC__)
#include <cxxabi.h>
#endif

#include "extract/member_decoder.h"
#include "extract/output_tree.h"
#include "pz/extract_run.h"
#include "pz/handles.h"
#include "pz/results.h"

namespace {

// pz_extract after its record checks: runs the extraction, its counts in `out`.
int extractWith(pz_archive *archive, const pz_extract_options *options, pz_extract_summary &out) {
    // An older caller's smaller record: the fields it does not know stay zero.
    constexpr size_t kFirstVersionSize = offsetof(pz_extract_options, pattern_hits) + sizeof(uint64_t *);
    if (options->struct_size < kFirstVersionSize)
        return pzapi::failWith(archive, PZ_E_INVALID, "pz_extract: struct_size is too small");
    pz_extract_options known{};
    std::memcpy(&known, options, std::min(options->struct_size, sizeof known));
    // Every flag this version knows: a bit past them is a caller's mistake or a newer
    // caller's wish that would be dropped unseen.
    constexpr uint32_t kKnownFlags = PZ_EXTRACT_TEST | PZ_EXTRACT_JUNK_PATHS | PZ_EXTRACT_NO_DIRS |
                                     PZ_EXTRACT_TEXT | PZ_EXTRACT_SETID | PZ_EXTRACT_NO_LINKS |
                                     PZ_EXTRACT_CASELESS | PZ_EXTRACT_KEEP_GOING |
                                     PZ_EXTRACT_NO_TIMES | PZ_EXTRACT_OWNERS;
    if ((known.flags & ~kKnownFlags) != 0)
        return pzapi::failUnknownFlags(archive, "pz_extract", known.flags & ~kKnownFlags);
    // The policy as the int a C caller stored: a value past the enumerators is no value of the
    // enum type here, so it is looked at before it is taken as one.
    static_assert(sizeof(pz_overwrite) == sizeof(int), "a C enum is an int");
    int policy = 0;
    std::memcpy(&policy, &known.overwrite, sizeof policy);
    switch (policy) {
    case PZ_OVERWRITE_ASK: case PZ_OVERWRITE_ALWAYS: case PZ_OVERWRITE_NEVER:
    case PZ_OVERWRITE_FRESHEN: case PZ_OVERWRITE_UPDATE:
        break;
    default:
        return pzapi::failWith(archive, PZ_E_INVALID,
                               "pz_extract: unknown overwrite policy " + std::to_string(policy));
    }
    if (known.include_count != 0 && known.include == nullptr)
        return pzapi::failWith(archive, PZ_E_INVALID, "pz_extract: include_count without include");
    if (known.index_count != 0 && known.indexes == nullptr)
        return pzapi::failWith(archive, PZ_E_INVALID, "pz_extract: index_count without indexes");
    if (known.data != nullptr && (archive->stream == nullptr || (known.flags & PZ_EXTRACT_TEST) == 0))
        return pzapi::failWith(archive, PZ_E_INVALID,
                               "pz_extract: data is handed on only in a test run of a forward-only source");
    // An archive that can only be read once, front to back, is extracted as it comes.
    if (archive->stream != nullptr) return pzapi::extractStream(archive, known, out);
    try {
        pzapi::ExtractRun run(archive, known);
        return run.go(out);
    } catch (const std::bad_alloc &) {
        return pzapi::failWith(archive, PZ_E_NO_MEMORY, "'" + archive->reader.path() + "': out of memory");
#if defined(__GLIBC__)
    } catch (abi::__forced_unwind &) {
        // The thread is being ended (pthread_exit, as Python does to a daemon thread at its
        // exit, or a cancel): the unwinding must go on, never be taken for a callback's throw.
        throw;
#endif
    } catch (...) {
        // A callback threw (or a thread could not be started): the run's objects have
        // already discarded their temporary files and stopped their workers on the way out.
        return pzapi::failWith(archive, PZ_E_CANCELLED,
                               "'" + archive->reader.path() + "': stopped by an exception");
    }
}

}  // namespace

extern "C" {

int pz_extract(pz_archive *archive, const pz_extract_options *options, pz_extract_summary *summary) {
    if (archive == nullptr || options == nullptr) return PZ_E_INVALID;
    if (summary != nullptr && !pzapi::sizeAccepted(*summary, pzapi::kSummaryFirstSize)) {
        return pzapi::failWith(archive, PZ_E_INVALID,
                               "pz_extract: the summary's struct_size is too small (set it to "
                               "sizeof(pz_extract_summary))");
    }
    pz_extract_summary out{};
    out.struct_size = sizeof out;
    const int result = extractWith(archive, options, out);
    out.struct_size = sizeof out;
    if (summary != nullptr) pzapi::handOut(out, *summary);
    return result;
}

int pz_extract_entry_to(pz_archive *archive, uint64_t index, const char *path, const char *password) {
    if (archive == nullptr || path == nullptr) return PZ_E_INVALID;
    if (index >= archive->reader.entryCount()) return pzapi::failBadIndex(archive, index);
    if (archive->stream != nullptr) return pzapi::refuseReadStream(archive);  // listed, passed
    const std::string full = path;
    const size_t slash = full.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
    const std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return pzapi::failWith(archive, PZ_E_INVALID, "'" + full + "': not a file path");
    try {
        extract::OutputTree tree;
        std::string error;
        extract::TreeResult r = tree.open(directory, error);
        if (r != extract::TreeResult::kOk) return pzapi::failWith(archive, pzapi::resultOf(r), error);
        std::unique_ptr<extract::OutputFile> file = tree.createFile(name, r, error);
        if (file == nullptr) return pzapi::failWith(archive, pzapi::resultOf(r), error);
        extract::DecodeScratch scratch;
        extract::MemberSink sink{file.get(),
                                 [](void *c, const uint8_t *d, size_t n) {
                                     return static_cast<extract::OutputFile *>(c)->write(d, n);
                                 },
                                 nullptr};
        const extract::MemberOutcome outcome =
            extract::decodeMember(archive->reader, size_t(index), password, scratch, sink);
        if (outcome.result != extract::MemberResult::kOk) {
            const std::string text = outcome.result == extract::MemberResult::kOutputFailed
                                         ? file->error()
                                         : outcome.error;
            file->discard();
            return pzapi::failWith(archive, pzapi::resultOf(outcome.result), text);
        }
        const archive::ZipEntry &entry = archive->reader.entry(size_t(index));
        r = file->commit(entry.unixMode & 0777, entry.mtime, entry.mtimeNanoseconds);
        if (r != extract::TreeResult::kOk) return pzapi::failWith(archive, pzapi::resultOf(r), file->error());
        return pzapi::succeed(archive);
    } catch (const std::bad_alloc &) {
        return pzapi::failWith(archive, PZ_E_NO_MEMORY, "out of memory");
    }
}

}  // extern "C"
