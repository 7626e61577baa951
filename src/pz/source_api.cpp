// Archives read through the caller's functions (pz_open_source) and from the web
// (pz_open_url). The caller's read_at becomes a byte source (CallerSource) behind the window
// cache, so that however small the reader's pieces, the caller sees few, large, aligned
// requests; a source declared single-threaded is called under a lock of its own.
#include <cstring>
#include <mutex>
#include <new>

#include "platform/batched_source.h"
#include "platform/http_source.h"
#include "pz/handles.h"
#include "pz/results.h"

namespace pzapi {
namespace {

// Both entry points turn their input into an archive handle by one of two routes. Random-access
// input, either the caller's functions or an HTTP source, is wrapped in a BatchedSource and given
// to openFromSource, which sets the reader's options, opens it and tries recovery if that fails.
// Input that can only be read front to back is stored in the handle's stream, and no member is
// read yet. Once a handle has been stored in *out, later failures leave it there with the message
// inside, so the caller still has a handle to close after an error.
class CallerSource final : public platform::ByteSource {
public:
    explicit CallerSource(const pz_source &source) : source_(source) {}
    ~CallerSource() override {
        // Runs without callLock_, so no read may still be in progress when this object is
        // destroyed.
        if (source_.close != nullptr) source_.close(source_.user);
    }
    uint64_t size() const override { return source_.size; }
    bool slow() const override { return (source_.flags & PZ_SOURCE_SLOW) != 0; }
    int64_t readAt(uint64_t offset, void *buffer, size_t count) override {
        int64_t got = 0;
        if ((source_.flags & PZ_SOURCE_SINGLE_THREAD) != 0) {
            // The guard spans all of call(), so the caller's error function is also asked under
            // the lock and its text belongs to the read that has just failed.
            std::lock_guard<std::mutex> guard(callLock_);
            got = call(offset, buffer, count);
        } else {
            got = call(offset, buffer, count);
        }
        return got;
    }

private:
    int64_t call(uint64_t offset, void *buffer, size_t count) {
        const int64_t got = source_.read_at(source_.user, offset, buffer, count);
        // A short count is passed on as it is. For a request of 100 bytes, 0 to 100 are accepted,
        // while 101 or -1 becomes -1. The sign is tested first because a negative count cast to
        // unsigned would look huge.
        if (got < 0 || uint64_t(got) > count) {
            const char *reason = source_.error != nullptr ? source_.error(source_.user) : nullptr;
            if (got >= 0)
                platform::setReadFailure("the read function returned more bytes than asked for");
            else
                platform::setReadFailure(reason != nullptr && *reason != '\0'
                                             ? reason
                                             : "the read function failed");
            return -1;
        }
        return got;
    }

    const pz_source source_;
    std::mutex callLock_;  // held around each call of a single-threaded source
};

bool lenientOpen(const pz_open_options *options) {
    // The size test comes before flags is read, so a smaller options struct, like a null one,
    // counts as not lenient.
    return options != nullptr && options->struct_size >= kOpenFirstSize &&
           (options->flags & PZ_OPEN_LENIENT_COUNT) != 0;
}

int openFromSource(pz_archive *archive, std::unique_ptr<platform::ByteSource> source,
                   const std::string &display, const pz_open_options *options, pz_archive **out) {
    *out = archive;
    // Both settings have to be in place before openSource, which does the reading they govern.
    archive->reader.setLenientCount(lenientOpen(options));
    archive->reader.setKeepBytesWhenDirectoryMissing(recovering(options));
    archive::ReadResult r = archive->reader.openSource(std::move(source), display);
    if (r != archive::ReadResult::kOk) r = recover(archive->reader, r, options);
    if (r != archive::ReadResult::kOk) {
        // The message is taken from the reader before close() is called on it.
        const int result = failWith(archive, pzapi::resultOf(r), archive->reader.error());
        archive->reader.close();  // the source's close runs now, as for any failed open
        return result;
    }
    // A successful open can still carry text here: the reader's warning, empty if there was none.
    archive->error = archive->reader.warning();
    return PZ_OK;
}

}  // namespace
}  // namespace pzapi

extern "C" {

int pz_open_source(const pz_source *source, const pz_open_options *options, pz_archive **out) {
    if (out == nullptr) {
        if (source != nullptr && source->close != nullptr) source->close(source->user);
        return PZ_E_INVALID;
    }
    *out = nullptr;
    if (source == nullptr) return PZ_E_INVALID;
    pz_source copy{};
    // Copies no more than the caller's struct holds, and the rest of copy stays zero. With a
    // struct_size of 8, only 8 bytes are taken and a close beyond them reads as null, so the
    // refusal below does not call it. A larger struct is cut to the fields known here.
    std::memcpy(&copy, source, std::min(sizeof copy, source->struct_size));
    if (source->struct_size < sizeof(pz_source) ||
        (copy.kind == PZ_SOURCE_RANDOM_ACCESS && copy.read_at == nullptr) ||
        (copy.kind == PZ_SOURCE_FORWARD_ONLY && copy.read == nullptr) ||
        (copy.kind != PZ_SOURCE_RANDOM_ACCESS && copy.kind != PZ_SOURCE_FORWARD_ONLY)) {
        // A refused source is closed here as well, so the caller must not close it again after an
        // error.
        if (copy.close != nullptr) copy.close(copy.user);
        return PZ_E_INVALID;
    }
    const std::string display = copy.name != nullptr ? copy.name : "(source)";
    // The text now lives in display; the copy kept for later reads must not hold a pointer the
    // caller may free after this call.
    copy.name = nullptr;
    pz_archive *archive = new (std::nothrow) pz_archive;
    // Without a handle there is nowhere to keep a message, so only the code is returned.
    if (archive == nullptr) {
        if (copy.close != nullptr) copy.close(copy.user);
        return PZ_E_NO_MEMORY;
    }
    try {
        if (copy.kind == PZ_SOURCE_FORWARD_ONLY) return pzapi::openForwardOnly(archive, copy, display, out);
        // From here the CallerSource owns the close call, which runs in its destructor.
        auto caller = std::make_unique<pzapi::CallerSource>(copy);
        return pzapi::openFromSource(
            archive, std::make_unique<platform::BatchedSource>(std::move(caller)), display,
            options, out);
    } catch (const std::bad_alloc &) {
        *out = archive;
        return pzapi::failWith(archive, PZ_E_NO_MEMORY, "'" + display + "': out of memory");
    }
}

int pz_open_url(const char *url, const pz_open_options *options, pz_archive **out) {
    if (out == nullptr) return PZ_E_INVALID;
    *out = nullptr;
    if (url == nullptr) return PZ_E_INVALID;
    pz_archive *archive = new (std::nothrow) pz_archive;
    if (archive == nullptr) return PZ_E_NO_MEMORY;
    const std::string display = platform::displayUrl(url);
    try {
        *out = archive;
        const std::string text(url);
        std::string scheme = text.substr(0, text.find("://") == std::string::npos ? 0 : text.find("://") + 3);
        for (char &c : scheme) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (scheme != "http://" && scheme != "https://")
            return pzapi::failWith(archive, PZ_E_INVALID,
                                   "'" + display + "': not an http:// or https:// URL");
        platform::HttpOpenResult opened;
        platform::HttpSource::Settings settings;
        settings.caFile = pzapi::openCaFile(options);
        std::unique_ptr<platform::HttpSource> http = platform::HttpSource::open(text, opened, settings);
        // Setting archive->stream is what marks the handle as forward-only: pz_is_stream tests it
        // and pz_read_directory chooses its path by it.
        if (!http && opened.status == platform::HttpOpenStatus::kNoRanges) {
            // Read once, front to back, as it downloads: the first extraction walks it.
            auto stream = std::make_unique<pzapi::ForwardArchive>();
            stream->source = std::make_unique<platform::HttpBodyStream>(text, settings.caFile);
            stream->name = display;
            archive->stream = std::move(stream);
            return pzapi::succeed(archive);
        }
        if (!http) {
            const int result = opened.status == platform::HttpOpenStatus::kNotFound      ? PZ_E_NOT_FOUND
                               : opened.status == platform::HttpOpenStatus::kUnavailable ? PZ_E_UNSUPPORTED
                               : opened.status == platform::HttpOpenStatus::kNoRanges    ? PZ_E_UNSUPPORTED
                                                                                         : PZ_E_OPEN;
            return pzapi::failWith(archive, result, "'" + display + "': " + opened.reason);
        }
        auto batched = std::make_unique<platform::BatchedSource>(std::move(http));
        // Hands over the bytes already fetched while opening, before the reader starts, since a
        // ZIP's directory lies at the end of the file.
        batched->seed(opened.tailOffset, std::move(opened.tail));
        return pzapi::openFromSource(archive, std::move(batched), display, options, out);
    } catch (const std::bad_alloc &) {
        // *out was set at the start of the try block, so the caller already has the handle that
        // carries this message.
        return pzapi::failWith(archive, PZ_E_NO_MEMORY, "'" + display + "': out of memory");
    }
}

// Either result pointer may be null, and a null archive gives zeros. The counts come from the
// reader, not from archive->stream.
void pz_source_stats(const pz_archive *archive, uint64_t *requests, uint64_t *bytes) {
    if (requests != nullptr) *requests = archive != nullptr ? archive->reader.sourceRequests() : 0;
    if (bytes != nullptr) *bytes = archive != nullptr ? archive->reader.sourceBytesFetched() : 0;
}

}  // extern "C"
