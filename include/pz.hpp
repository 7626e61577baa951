// pz.hpp: a C++ face for the modern interface of pz.h.
//
// pz::Archive owns a pz_archive (move-only; closes itself), pz::Reader owns a
// pz_reader, failures throw pz::Error carrying the result code and the library's text.
// The thread rules are pz.h's: one Archive per thread at a time, Readers on their own threads.
//
//     pz::Archive zip("a.zip");
//     for (const pz_entry &e : zip.entries()) std::cout << e.name << ' ' << e.size << '\n';
//     pz::Reader r = zip.open(zip.find("docs/readme.txt"));
//     std::string text = r.readAll();
#ifndef PZ_HPP
#define PZ_HPP

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "pz.h"

namespace pz {

class Error : public std::runtime_error {
public:
    Error(int result, const std::string &text)
        : std::runtime_error(text.empty() ? std::string(pz_result_text(result)) : text),
          result_(result) {}
    int result() const noexcept { return result_; }

private:
    int result_;
};

class Reader {
public:
    Reader() = default;
    explicit Reader(pz_reader *handle) noexcept : handle_(handle) {}
    Reader(Reader &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Reader &operator=(Reader &&other) noexcept {
        if (this != &other) {
            pz_reader_close(handle_);
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader() { pz_reader_close(handle_); }

    // Reads up to `capacity` bytes; 0 only at the end. Throws Error on a damaged member.
    size_t read(void *buffer, size_t capacity) {
        size_t got = 0;
        const int r = pz_read(handle_, buffer, capacity, &got);
        if (r != PZ_OK) throw Error(r, pz_reader_error(handle_));
        return got;
    }
    // Moves to `offset` bytes into the member (its end when shorter); returns where it got.
    uint64_t seek(uint64_t offset) {
        uint64_t reached = 0;
        const int r = pz_reader_seek(handle_, offset, &reached);
        if (r != PZ_OK) throw Error(r, pz_reader_error(handle_));
        return reached;
    }
    uint64_t tell() const noexcept { return pz_reader_tell(handle_); }
    // The whole rest of the member.
    std::string readAll() {
        std::string out;
        char block[65536];
        for (size_t n; (n = read(block, sizeof block)) != 0;) out.append(block, n);
        return out;
    }
    pz_reader *get() const noexcept { return handle_; }

private:
    pz_reader *handle_ = nullptr;
};

class Archive {
public:
    // Opens a path; throws Error on failure.
    explicit Archive(const std::string &path, uint32_t openFlags = 0) {
        pz_open_options options{sizeof(pz_open_options), openFlags, nullptr};
        opened(pz_open_path(path.c_str(), &options, &handle_));
    }
    // Opens bytes in memory, which must outlive the Archive.
    Archive(const void *data, size_t size, const std::string &name = "(memory)",
            uint32_t openFlags = 0) {
        pz_open_options options{sizeof(pz_open_options), openFlags, nullptr};
        opened(pz_open_memory(data, size, name.c_str(), &options, &handle_));
    }
    // Opens an http:// or https:// URL (pz_open_url); throws Error on failure.
    static Archive fromUrl(const std::string &url, uint32_t openFlags = 0) {
        Archive archive;
        pz_open_options options{sizeof(pz_open_options), openFlags, nullptr};
        archive.opened(pz_open_url(url.c_str(), &options, &archive.handle_));
        return archive;
    }
    // Opens what the caller's source reads (pz_open_source); throws Error on failure.
    static Archive fromSource(const pz_source &source, uint32_t openFlags = 0) {
        Archive archive;
        pz_open_options options{sizeof(pz_open_options), openFlags, nullptr};
        archive.opened(pz_open_source(&source, &options, &archive.handle_));
        return archive;
    }
    Archive(Archive &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Archive &operator=(Archive &&other) noexcept {
        if (this != &other) {
            pz_close(handle_);
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;
    ~Archive() { pz_close(handle_); }

    uint64_t size() const noexcept { return pz_entry_count(handle_); }
    pz_entry at(uint64_t index) const {
        pz_entry e{};
        e.struct_size = sizeof e;
        check(pz_entry_at(handle_, index, &e));
        return e;
    }
    // The index of the entry named exactly `name`; throws Error (PZ_E_NOT_FOUND) when none.
    uint64_t find(const std::string &name) const {
        uint64_t index = 0;
        const int r = pz_find(handle_, name.c_str(), &index);
        if (r != PZ_OK) throw Error(r, "'" + name + "': no such entry");
        return index;
    }
    std::string comment() const {
        size_t length = 0;
        const char *text = pz_comment(handle_, &length);
        return std::string(text, length);
    }
    Reader open(uint64_t index, const char *password = nullptr) {
        pz_reader *r = nullptr;
        check(pz_reader_open(handle_, index, password, &r));
        return Reader(r);
    }
    Reader open(const pz_entry &entry, const char *password = nullptr) {
        return open(entry.index, password);
    }
    // Extracts with the given options (struct_size is filled in); returns the summary.
    pz_extract_summary extract(pz_extract_options options) {
        options.struct_size = sizeof(pz_extract_options);
        pz_extract_summary summary{};
        summary.struct_size = sizeof summary;
        check(pz_extract(handle_, &options, &summary));
        return summary;
    }
    pz_archive *get() const noexcept { return handle_; }

    // A range over the entries, in directory order.
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = pz_entry;
        using difference_type = std::ptrdiff_t;
        using pointer = const pz_entry *;
        using reference = const pz_entry &;
        iterator(const Archive *archive, uint64_t index) : archive_(archive), index_(index) {
            load();
        }
        reference operator*() const { return entry_; }
        pointer operator->() const { return &entry_; }
        iterator &operator++() {
            ++index_;
            load();
            return *this;
        }
        bool operator==(const iterator &other) const { return index_ == other.index_; }
        bool operator!=(const iterator &other) const { return index_ != other.index_; }

    private:
        void load() {
            if (index_ < archive_->size()) entry_ = archive_->at(index_);
        }
        const Archive *archive_;
        uint64_t index_;
        pz_entry entry_{};
    };
    struct Entries {
        const Archive *archive;
        iterator begin() const { return iterator(archive, 0); }
        iterator end() const { return iterator(archive, archive->size()); }
    };
    Entries entries() const { return Entries{this}; }

private:
    // A failed open leaves a handle that only carries the error text: close it before throwing,
    // since no destructor runs for a constructor that throws.
    Archive() = default;
    void opened(int r) {
        if (r == PZ_OK) return;
        const std::string text = pz_last_error(handle_);
        pz_close(handle_);
        handle_ = nullptr;
        throw Error(r, text);
    }
    void check(int r) const {
        if (r != PZ_OK) throw Error(r, pz_last_error(handle_));
    }
    pz_archive *handle_ = nullptr;
};

}  // namespace pz

#endif  // PZ_HPP
