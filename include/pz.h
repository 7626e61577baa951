/* pz.h: punzip's modern C interface.
 *
 * One handle per open archive (`pz_archive`), one per member being read (`pz_reader`).
 * Sizes and offsets are 64-bit, names are whole UTF-8 strings, every function returns an
 * explicit result (`pz_result`), and `pz_result_text` turns any result into a short text.
 * The record interface of punzip.h is a separate door to the same library; the two can be
 * used side by side in one process.
 *
 * Threads: the library keeps no process-wide state for this interface. Any number of
 * archives may be open at once on any number of threads. One `pz_archive` is used by one
 * thread at a time (the caller serialises calls on the same handle), except that readers
 * opened from one archive may each be driven on their own thread at the same time: each
 * reader has its own read position and decoder state. `pz_result_text` and `pz_match` may be
 * called from any thread at any time.
 *
 * Errors: when a function fails, `pz_last_error(archive)` gives a text that names the archive
 * or the path concerned and, where the operating system gave one, its reason (for example
 * "'a.zip': No such file or directory"). The text is owned by the archive and is
 * valid until the next call on that archive (or on a reader of it, for `pz_reader_error`).
 *
 * Null arguments: a required pointer that is null gives PZ_E_INVALID; optional ones say so.
 * Strings passed in are read during the call only; strings handed out are owned by the
 * library and live as long as the function's comment says.
 */
#ifndef PZ_H
#define PZ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define PZ_EXPORT
#elif defined(__GNUC__)
#define PZ_EXPORT __attribute__((visibility("default")))
#else
#define PZ_EXPORT
#endif

/* Results. The numbers that the record interface also has keep its meaning and value, so a
 * program may use them as exit statuses that scripts already know (9 not found, 11 nothing
 * matched, 50 disk full). */
typedef enum pz_result {
    PZ_OK = 0,
    PZ_E_BAD_ARCHIVE = 3,     /* not a ZIP archive, or its directory is damaged */
    PZ_E_NO_MEMORY = 4,       /* memory ran short, or a member asks for more than the limit */
    PZ_E_NOT_FOUND = 9,       /* the archive (or a named member) does not exist */
    PZ_E_NO_MATCH = 11,       /* nothing matched the selection */
    PZ_E_BAD_INDEX = 25,      /* an entry index past the end */
    PZ_E_CREATE = 28,         /* an output file or directory could not be made, or was refused
                                 because its path would leave the destination or follow a link */
    PZ_E_OPEN = 29,           /* the archive could not be opened or read */
    PZ_E_BAD_CRC = 39,        /* the member's CRC-32 (or its authentication code) is wrong */
    PZ_E_CANCELLED = 40,      /* a callback asked to stop */
    PZ_E_ENCRYPTED = 41,      /* the member is encrypted and no password was given */
    PZ_E_UNSUPPORTED = 42,    /* a compression method or encryption this build cannot decode */
    PZ_E_BAD_PASSWORD = 44,   /* the password is wrong */
    PZ_E_INVALID = 47,        /* a bad argument (a null pointer, an unknown option) */
    PZ_E_SKIPPED = 49,        /* the member was skipped (an answer, a policy, an unsafe name) */
    PZ_E_DISK_FULL = 50,      /* writing the output failed (disk full, file too large) */
    PZ_E_READ = 51,           /* reading the archive failed, or the archive ends too soon */
    PZ_E_BAD_DATA = 2         /* the member's data is damaged (bad compressed data, or more or
                                 fewer bytes than its recorded size) */
} pz_result;

/* The version of this header, and of the library built with it: the one place the version is
 * set (the build takes the library's, its CMake package's and its pkg-config file's from here).
 * While the major version is 0, a new minor version may change the interface. */
#define PZ_VERSION_MAJOR 0
#define PZ_VERSION_MINOR 3
#define PZ_VERSION_PATCH 0

/* A short English text for any result (never null; unknown codes give "unknown result"). The
 * text is static. */
PZ_EXPORT const char *pz_result_text(int result);

/* The library's version, "MAJOR.MINOR.PATCH" (static): the PZ_VERSION_ numbers it was built
 * with, which may differ from those of the header a program was compiled against. */
PZ_EXPORT const char *pz_version(void);

/* The number of threads an extraction should use when the caller has no better idea: the
 * processors this process may run on (its CPU affinity, and no more than its cgroup's CPU
 * quota allows), at least 1. Asked afresh on every call. */
PZ_EXPORT unsigned pz_default_threads(void);

/* ---- Opening ------------------------------------------------------------------------ */

typedef struct pz_archive pz_archive;

typedef struct pz_open_options {
    size_t struct_size; /* sizeof(pz_open_options): set it, so that later fields can be added */
    uint32_t flags;     /* PZ_OPEN_... */
    const char *ca_file; /* pz_open_url: a file of PEM certificates that an https:// server's
                            certificate is checked against in place of the system's (as
                            curl's --cacert); null: the system's. Read during the call only */
} pz_open_options;

/* Open even when the central directory's entry count and its headers disagree (the damage is
 * still reported through pz_last_error after the open). By default such an archive is
 * refused with PZ_E_BAD_ARCHIVE. */
#define PZ_OPEN_LENIENT_COUNT 0x0001u

/* An archive whose end record or central directory is missing or cannot be read (a
 * truncated download, say) is opened from its local headers instead: the members found
 * whole, in file order, become its entries, and pz_last_error after the open says that the
 * directory was not found and names them. This flag turns that off: such an archive is
 * then refused (PZ_E_BAD_ARCHIVE or PZ_E_READ). Recovered entries know what local headers
 * know: no comments, attributes or Unix modes. */
#define PZ_OPEN_NO_RECOVER 0x0002u

/* Opens the archive at `path` (UTF-8 on every platform). `options` may be null (defaults).
 * On success `*out` is a new handle that the caller closes with pz_close; on failure `*out`
 * is a handle in the failed state when one could be made (its pz_last_error says why; close
 * it too), else null. The archive file is held open (close-on-exec) until pz_close. */
PZ_EXPORT int pz_open_path(const char *path, const pz_open_options *options, pz_archive **out);

/* Opens an archive that lies in memory. The `size` bytes at `data` are not copied: they must
 * stay unchanged until pz_close (and the close of its last reader, see pz_close). `name` (optional) is used in error texts. `*out` as for
 * pz_open_path. */
PZ_EXPORT int pz_open_memory(const void *data, size_t size, const char *name,
                             const pz_open_options *options, pz_archive **out);

/* ---- Sources -------------------------------------------------------------------------- */

/* An archive read through the caller's own functions: a file object, an object store, a
 * buffer cache. Two kinds:
 *
 *  - PZ_SOURCE_RANDOM_ACCESS: the caller gives the archive's `size` and `read_at`, which reads
 *    up to `length` bytes at `offset` into `buffer` and returns the count read (short only at
 *    the end of the archive), or -1 on a failure. `read_at` may be called from several
 *    threads at once (readers on their own threads, extraction workers), unless `flags` holds
 *    PZ_SOURCE_SINGLE_THREAD: the library then makes one call at a time.
 *  - PZ_SOURCE_FORWARD_ONLY: bytes that can be read once from start to end (a pipe, a socket,
 *    a download): `read` gives the next up to `length` bytes and returns the count, 0 at the
 *    end, -1 on a failure. `size` is the total when known, else PZ_SOURCE_SIZE_UNKNOWN.
 *    Opening reads nothing and the archive has no entries (pz_entry_count gives 0). The
 *    first pz_extract reads the source once, in constant memory: each member as its local
 *    header comes (sizes that follow the data are taken from its data descriptor), selected
 *    as usual (`indexes` count the members in the order they come), written and checked;
 *    local headers carry no Unix modes, so files are written with the default mode and link
 *    members as files holding their target until the central directory arrives at the end:
 *    then the members it vouches for get its modes, and its links are made as in any run
 *    (a dangerous one stays a file, with the warning), each change a further PZ_EVENT_END
 *    of the member with PZ_OK (a made link's target in link_target). A
 *    member it does not list or lists differently, or an entry no member answers, is a
 *    further PZ_EVENT_END with PZ_E_BAD_ARCHIVE (and that member's file is removed). A
 *    source that ends without a directory gives PZ_E_BAD_ARCHIVE once its whole members
 *    are out. A test run with pz_extract_options.data hands the caller each member's bytes
 *    as they come, which is how a stream's members are read. Encrypted members
 *    (traditional, WinZip AES) are decrypted as they come, with the password as for any
 *    archive (`password`, then `ask_password`), except stored data whose sizes follow it,
 *    whose end cannot be found in ciphertext (PZ_E_UNSUPPORTED, and the member is passed
 *    over by its descriptor); a second pz_extract
 *    gives PZ_E_INVALID, and pz_reader_open and pz_extract_entry_to, with no entries to
 *    take, PZ_E_BAD_INDEX. To list such an archive instead, see pz_read_directory.
 *
 * The library batches its reads so that a slow source sees few, large requests; with
 * PZ_SOURCE_SLOW (every request costs a round trip) it also leaves out reads that only a fast
 * source can afford: the local headers are then checked one by one as members are read,
 * not all at open.
 *
 * `error` (optional) gives the text of the source's last failure on the calling thread; it is
 * taken into the error text, after `name`. `close` (optional) is called exactly once, as soon
 * as the library no longer needs the source: by pz_close, or before pz_open_source returns
 * when the open fails (also for an invalid `source`). The callbacks get `user`. The struct itself is copied during the call;
 * `name` (optional, for error texts) is copied too. */
typedef enum pz_source_kind {
    PZ_SOURCE_RANDOM_ACCESS = 0,
    PZ_SOURCE_FORWARD_ONLY = 1
} pz_source_kind;

#define PZ_SOURCE_SINGLE_THREAD 0x0001u /* read_at is called by one thread at a time */
#define PZ_SOURCE_SLOW 0x0002u          /* each call costs a round trip (a remote store) */

#define PZ_SOURCE_SIZE_UNKNOWN UINT64_MAX

typedef int64_t (*pz_read_at_fn)(void *user, uint64_t offset, void *buffer, size_t length);
typedef int64_t (*pz_read_fn)(void *user, void *buffer, size_t length);

typedef struct pz_source {
    size_t struct_size;    /* sizeof(pz_source) */
    pz_source_kind kind;
    uint32_t flags;        /* PZ_SOURCE_... */
    uint64_t size;         /* the archive's size in bytes */
    pz_read_at_fn read_at; /* PZ_SOURCE_RANDOM_ACCESS */
    pz_read_fn read;       /* PZ_SOURCE_FORWARD_ONLY */
    const char *(*error)(void *user);  /* optional */
    void (*close)(void *user);         /* optional */
    void *user;
    const char *name;      /* optional: the archive's name in error texts ("(source)" if null) */
} pz_source;

/* Opens the archive that `source` reads. `options` may be null. `*out` as for pz_open_path. */
PZ_EXPORT int pz_open_source(const pz_source *source, const pz_open_options *options,
                             pz_archive **out);

/* For an archive opened from a forward-only source (or from a URL whose server cuts no
 * ranges, see pz_open_url): reads the source once to its end, passing over the members (a
 * member whose sizes follow its data is decoded, into nothing, to find its end; memory stays
 * one input window), and makes the central directory's entries and comment the archive's:
 * pz_entry_count, pz_entry_at, pz_find and pz_comment then answer as for any archive. Their
 * data has gone by: pz_extract, pz_reader_open and pz_extract_entry_to give PZ_E_INVALID
 * afterwards, and so does a second call. PZ_E_BAD_ARCHIVE when the source ends without a
 * central directory. For any other archive: PZ_OK, nothing done. */
PZ_EXPORT int pz_read_directory(pz_archive *archive);

/* 1 when the archive is read from a forward-only source (see pz_source: its members come once,
 * through pz_extract; or are listed by pz_read_directory), else 0 (also for null). */
PZ_EXPORT int pz_is_stream(const pz_archive *archive);

/* Opens the archive at an http:// or https:// URL, read with ranged requests: one request
 * finds the archive's size and reads its end, one more (for a large directory) the central
 * directory; members are fetched as they are read, neighbours together, several at once for
 * an extraction with threads. Every request is held to the version of the file the first
 * one saw (its ETag or Last-Modified time): a file that changes on the server is an error
 * that says so. Transient failures (a dropped connection, a 5xx answer, a timeout) are
 * retried a few times, resuming where the transfer broke. A server that cuts no ranges:
 * a file of up to 64 MiB is held in memory from its first answer; a larger one is opened as
 * a forward-only source (see pz_source), downloaded once as the first pz_extract walks it
 * (nothing to list before pz_read_directory). Redirects, proxies (the usual
 * environment variables), certificate checks and ~/.netrc work as in libcurl, which is loaded
 * when the first URL is opened (PZ_E_UNSUPPORTED when it cannot be). Error texts show the URL
 * without any user name, password or query. `*out` as for pz_open_path. */
PZ_EXPORT int pz_open_url(const char *url, const pz_open_options *options, pz_archive **out);

/* What the archive's source has fetched so far: requests made and bytes received (both 0 for
 * a local file or memory). Either pointer may be null. */
PZ_EXPORT void pz_source_stats(const pz_archive *archive, uint64_t *requests, uint64_t *bytes);

/* Closes the archive handle: no call may use it afterwards. Readers still open from it go on
 * working: the archive (its file held open, or the caller's bytes of pz_open_memory, which
 * must then stay unchanged) lives until the last of them is closed, and is freed then.
 * Null is allowed (nothing happens). */
PZ_EXPORT void pz_close(pz_archive *archive);

/* The text of the last failure on `archive` (see "Errors" above); "" after a success. Null
 * gives a static text saying that no archive could be made. */
PZ_EXPORT const char *pz_last_error(const pz_archive *archive);

/* ---- Entries ------------------------------------------------------------------------ */

/* Host systems (the upper byte of "version made by"). */
#define PZ_HOST_DOS 0
#define PZ_HOST_UNIX 3
#define PZ_HOST_NTFS 10
#define PZ_HOST_VFAT 14
#define PZ_HOST_MACOSX 19

/* Entry flags (pz_entry.kind_flags). */
#define PZ_ENTRY_DIRECTORY 0x0001u
#define PZ_ENTRY_SYMLINK 0x0002u
#define PZ_ENTRY_ENCRYPTED 0x0004u     /* traditional or AES encryption */
#define PZ_ENTRY_AES 0x0008u           /* WinZip AES (method 99) */
#define PZ_ENTRY_STRONG 0x0010u        /* strong encryption (flag bit 6): not supported */
#define PZ_ENTRY_TEXT 0x0020u          /* the archive marks the member as text */
#define PZ_ENTRY_UTC_TIME 0x0040u      /* mtime came from an exact UTC field */
#define PZ_ENTRY_VOLUME_LABEL 0x0080u  /* an MS-DOS volume label: nothing to extract */
#define PZ_ENTRY_UTF8_NAME 0x0100u     /* the name was stored as UTF-8 (flag bit 11 or 0x7075) */
#define PZ_ENTRY_OWNER 0x0200u         /* uid and gid hold the owner the central directory
                                          records (Unix owner field 0x7875, else 0x7855) */

/* How a member is encrypted (pz_entry.encryption). */
#define PZ_ENCRYPTION_NONE 0
#define PZ_ENCRYPTION_TRADITIONAL 1 /* PKWARE's traditional stream cipher ("ZipCrypto") */
#define PZ_ENCRYPTION_AES128 2      /* WinZip AES, 128-bit key */
#define PZ_ENCRYPTION_AES192 3
#define PZ_ENCRYPTION_AES256 4
#define PZ_ENCRYPTION_STRONG 5      /* PKWARE's strong encryption: not supported */

/* Records the library fills (pz_entry, pz_extract_summary) begin with `struct_size`, as the
 * option records do, so that later versions can add fields at their end: the caller sets it to
 * sizeof the record before the call; the library fills no more than that many bytes and sets
 * it to the number it filled (the smaller of the caller's size and its own). A record the
 * library hands to a callback carries the library's own size: read a field that a later
 * version added only when `struct_size` reaches past it. A size too small for the fields
 * through `disk` (through `failed` for the summary) gives PZ_E_INVALID. */
typedef struct pz_entry {
    size_t struct_size;      /* sizeof(pz_entry): set it before pz_entry_at (see above) */
    const char *name;        /* the full name, UTF-8, '/' as separator, zero-terminated */
    const char *comment;     /* the entry's comment ("" when none), UTF-8 */
    uint64_t index;          /* position in the central directory */
    uint64_t size;           /* uncompressed size */
    uint64_t packed_size;    /* compressed size (with any encryption header) */
    uint64_t header_offset;  /* the local header's offset in the file */
    uint32_t crc32;
    uint16_t method;         /* the compression method (the real one for AES members) */
    uint16_t flags;          /* the general-purpose bit flag as stored */
    int64_t mtime;           /* modification time, seconds since 1970-01-01 UTC */
    uint32_t mtime_nsec;     /* its fraction, when an exact field gave one */
    uint32_t external_attributes;
    uint32_t mode;           /* Unix mode (type and permissions); 0 when the host gave none */
    uint8_t host;            /* PZ_HOST_... */
    uint8_t version_made_by; /* the lower byte of "version made by" */
    uint16_t version_needed;
    uint32_t kind_flags;     /* PZ_ENTRY_... */
    uint32_t disk;           /* the disk the entry starts on */
    uint32_t encryption;     /* PZ_ENCRYPTION_... */
    uint32_t uid;            /* the owner's user and group ids, when kind_flags has */
    uint32_t gid;            /* PZ_ENTRY_OWNER (0 otherwise) */
} pz_entry;

/* The number of entries in the central directory. Null gives 0. */
PZ_EXPORT uint64_t pz_entry_count(const pz_archive *archive);

/* Fills `*out` for entry `index`; set `out->struct_size` first. The strings it points to are
 * owned by the archive and stay valid until pz_close. PZ_E_BAD_INDEX past the end. */
PZ_EXPORT int pz_entry_at(const pz_archive *archive, uint64_t index, pz_entry *out);

/* What an entry's central header holds as stored, for callers that show the archive's own
 * fields (a reader compatible with other libraries' listings): the name's bytes before any
 * conversion, the extra field, the MS-DOS time and date, the whole "version made by" and the
 * internal attributes. */
typedef struct pz_entry_stored {
    size_t struct_size;          /* sizeof(pz_entry_stored): set it before the call */
    const char *raw_name;        /* the name's bytes as stored (not zero-terminated) */
    size_t raw_name_length;
    const uint8_t *extra;        /* the central header's extra field */
    size_t extra_length;
    uint16_t dos_time;           /* MS-DOS time: hour << 11 | minute << 5 | second / 2 */
    uint16_t dos_date;           /* MS-DOS date: (year - 1980) << 9 | month << 5 | day */
    uint16_t version_made_by;    /* host << 8 | version */
    uint16_t internal_attributes;
} pz_entry_stored;

/* Fills `*out` for entry `index` (set `out->struct_size` first; a smaller size from an older
 * caller is filled that far). The bytes it points to are owned by the archive and stay valid
 * until pz_close. PZ_E_BAD_INDEX past the end. */
PZ_EXPORT int pz_entry_stored_at(const pz_archive *archive, uint64_t index, pz_entry_stored *out);

/* The same for `count` entries from `first` on, into the array `out` of records that are each
 * `out[0].struct_size` bytes long (set that one; the library sets the others'): one call for
 * a whole directory. PZ_E_BAD_INDEX when the range runs past the end (nothing is filled). */
PZ_EXPORT int pz_entries_stored(const pz_archive *archive, uint64_t first, uint64_t count,
                                pz_entry_stored *out);

/* Finds the entry whose name is exactly `name` (byte for byte, UTF-8). PZ_E_NOT_FOUND when
 * none; `*index` is then unchanged. The first such entry when a name repeats. */
PZ_EXPORT int pz_find(const pz_archive *archive, const char *name, uint64_t *index);

/* The archive's comment as stored (not converted), and its length. Valid until pz_close. */
PZ_EXPORT const char *pz_comment(const pz_archive *archive, size_t *length);

/* The name of a compression method ("deflate", "shrink", ...; "unknown" for others). Static. */
PZ_EXPORT const char *pz_method_name(uint16_t method);

/* Whether this build can decode `method` (AES is a separate question: pz_has_aes, which opens
   libcrypto the first time it is asked and answers 0 when the library cannot be loaded). A
   build made without libzstd's headers opens libzstd the first time it is asked about
   Zstandard (93, 20) in the same way. */
PZ_EXPORT int pz_has_method(uint16_t method);
PZ_EXPORT int pz_has_aes(void);

/* ---- Reading one member ------------------------------------------------------------- */

typedef struct pz_reader pz_reader;

/* Opens entry `index` for reading. `password` (optional) is read during the call only; it is
 * needed for encrypted members (PZ_E_ENCRYPTED without it, PZ_E_BAD_PASSWORD when the check
 * bytes show it is wrong). Directories and links read as their stored bytes (a link's
 * target). On success `*out` is a new reader that the caller closes with pz_reader_close
 * (before or after pz_close of its archive). A reader may be driven on another thread than the archive's. */
PZ_EXPORT int pz_reader_open(pz_archive *archive, uint64_t index, const char *password,
                             pz_reader **out);

/* Reads up to `capacity` decoded bytes into `buffer`; `*got` receives the count, 0 only at the
 * member's end. The member's CRC-32 and size (and an AES authentication code) are checked
 * before the end is reported: a damaged member gives PZ_E_BAD_CRC or PZ_E_BAD_DATA instead
 * of its last 0-byte read, and the reader then keeps failing. Bytes already delivered may
 * belong to a member that later fails its check.
 * Threads: pz_read decodes on the calling thread and starts none, whatever the member's size
 * or method. A member of up to 1 MiB is decoded whole at its first read (its checks are then
 * made before its first byte is delivered); a larger one is decoded a piece at a time as the
 * reads ask for it, so that a read decodes at most 64 KiB more than it delivers (kept for the
 * next read).
 * Memory per reader: the member itself while it is held whole (up to 1 MiB); while a larger
 * member is read, a 64 KiB input buffer and its decoder's state (about 430 KiB for deflate and
 * Deflate64, 420 KiB for shrink, 32 KiB for reduce and implode; for bzip2, LZMA, xz and
 * Zstandard a 64 KiB output block and the library's own state: up to 3.7 MB for
 * bzip2, the member's dictionary or window for the others, refused past 256 MiB), which go
 * back to the archive for other readers once the member has ended; and a deflated member's
 * index points (see pz_reader_seek). */
PZ_EXPORT int pz_read(pz_reader *reader, void *buffer, size_t capacity, size_t *got);

/* Moves the read position to `offset` bytes into the member's decoded data; `*reached`
 * (optional) receives where it got to: `offset`, or the member's end when it is shorter. A
 * member of up to 1 MiB is held whole after its first read and moves at once; otherwise a seek
 * forward decodes and drops the bytes in between, and a seek back decodes again from the
 * member's start (a reader therefore keeps its password until pz_reader_close). A deflated or
 * Deflate64 member that is not encrypted keeps index points as it is decoded, one per 4 MiB of
 * output (its window: 32 KiB, 64 KiB for Deflate64), at most 512 of them (past 2 GiB they
 * thin out and their spacing doubles): a seek back, or far forward into what was decoded
 * before, starts again from the nearest point, so that once the member has been read through
 * a seek anywhere decodes at most a few MiB. The CRC-32 and size checks still cover the whole
 * member: the read that reaches its end reports them.
 * A failure while getting there is the failure pz_read would give, and the reader keeps it
 * until a seek back starts over. */
PZ_EXPORT int pz_reader_seek(pz_reader *reader, uint64_t offset, uint64_t *reached);

/* The read position: bytes into the member's decoded data (0 for null). */
PZ_EXPORT uint64_t pz_reader_tell(const pz_reader *reader);

/* The text of the reader's last failure, as pz_last_error; valid until the next call on it. */
PZ_EXPORT const char *pz_reader_error(const pz_reader *reader);

/* Closes the reader. Null is allowed. */
PZ_EXPORT void pz_reader_close(pz_reader *reader);

/* ---- Selection ---------------------------------------------------------------------- */

/* Shell-style matching of a whole stored name: '*' any run of characters, '?' one character
 * (a whole UTF-8 sequence), '[...]' a set ('!' or '^' first negates, ranges a-z), '\' makes
 * the next character literal. Unless PZ_MATCH_WILD_SLASH, '*' and '?' do not match '/' when
 * the pattern holds a '/' (a pattern without '/' matches at any depth against the whole
 * name, so '*.txt' selects 'a/b.txt'). A '/' is matched only by a '/' of the pattern then, not by
 * a set either. A pattern that ends in '/' names a directory: it also matches every name below
 * that directory ('docs/' selects 'docs/' and 'docs/a/b.txt'). A byte that is not valid UTF-8
 * is a character of its own. Returns 1 for a match, 0 otherwise (also for a null argument). */
#define PZ_MATCH_CASELESS 0x0001u   /* ASCII letters match without regard to case */
#define PZ_MATCH_WILD_SLASH 0x0002u /* '*' and '?' match '/' too */
PZ_EXPORT int pz_match(const char *pattern, const char *name, uint32_t flags);

/* ---- Extraction ---------------------------------------------------------------------- */

/* What the overwrite question may answer (pz_extract_options.ask). */
typedef enum pz_answer {
    PZ_ANSWER_YES = 0,   /* replace this file */
    PZ_ANSWER_NO = 1,    /* keep it, skip the member */
    PZ_ANSWER_ALL = 2,   /* replace this and every later file without asking */
    PZ_ANSWER_NONE = 3,  /* keep this and every later file without asking */
    PZ_ANSWER_RENAME = 4, /* write under the name placed in the rename buffer */
    PZ_ANSWER_CANCEL = 5 /* stop the run (PZ_E_CANCELLED) */
} pz_answer;

/* Existing files. */
typedef enum pz_overwrite {
    PZ_OVERWRITE_ASK = 0,    /* ask through `ask`; without `ask`, keep the file (skip) */
    PZ_OVERWRITE_ALWAYS = 1,
    PZ_OVERWRITE_NEVER = 2,
    PZ_OVERWRITE_FRESHEN = 3, /* only replace existing files that are older than the member */
    PZ_OVERWRITE_UPDATE = 4   /* replace older files and create missing ones */
} pz_overwrite;

/* Extraction flags. */
#define PZ_EXTRACT_TEST 0x0001u        /* decode and check, write nothing */
#define PZ_EXTRACT_JUNK_PATHS 0x0002u  /* drop directory names */
#define PZ_EXTRACT_NO_DIRS 0x0004u     /* leave directory entries out */
#define PZ_EXTRACT_TEXT 0x0008u        /* CR LF to LF for members marked as text */
#define PZ_EXTRACT_SETID 0x0010u       /* keep set-user-id, set-group-id and sticky bits */
#define PZ_EXTRACT_NO_LINKS 0x0020u    /* write link entries as files holding the target */
#define PZ_EXTRACT_CASELESS 0x0040u    /* patterns match without regard to ASCII case */
#define PZ_EXTRACT_KEEP_GOING 0x0080u  /* a failed member does not stop the run */
#define PZ_EXTRACT_NO_TIMES 0x0100u    /* leave modification times as the system sets them */
#define PZ_EXTRACT_OWNERS 0x0200u      /* give files, directories and links the owner and group
                                          the archive records (0x7875, else 0x7855, in the
                                          central header, or in the local one when an empty
                                          central 0x7855 says so); needs the privilege to
                                          (root): a refusal is a warning. A link is changed
                                          itself, never what it points to. Ignored on Windows */

/* Events that the progress callback sees. */
typedef enum pz_event {
    PZ_EVENT_BEGIN = 0,   /* a member starts: done = 0, total = its size */
    PZ_EVENT_PROGRESS = 1, /* bytes decoded so far of total (at least once per 64 KiB) */
    PZ_EVENT_END = 2      /* a member ended with `result` (PZ_OK, a failure, PZ_E_SKIPPED) */
} pz_event;

typedef struct pz_event_info {
    pz_event event;
    const pz_entry *entry;   /* valid during the call */
    const char *path;        /* the output path relative to the destination (UTF-8), or the
                                name in test mode; valid during the call */
    uint64_t done;
    uint64_t total;
    int result;              /* for PZ_EVENT_END */
    const char *error;       /* for a failed PZ_EVENT_END: the member's error text; for a
                                successful one a warning, or "" */
    const char *link_target; /* for PZ_EVENT_END of a member made as a symbolic link: its
                                target; null otherwise */
} pz_event_info;

/* The progress callback: return 0 to go on, non-zero to stop the run (PZ_E_CANCELLED). It is
 * called on the thread that called pz_extract, in archive order, whatever `threads` is. */
typedef int (*pz_progress_fn)(const pz_event_info *info, void *user);

/* The overwrite question: `path` is the output path relative to the destination, `entry` the
 * member. For PZ_ANSWER_RENAME write the new relative path (UTF-8, zero-terminated) into
 * `rename_to`, which holds `rename_capacity` bytes. Called on the calling thread. */
typedef pz_answer (*pz_ask_fn)(const pz_entry *entry, const char *path, char *rename_to,
                               size_t rename_capacity, void *user);

/* The password question, asked when an encrypted member is met and the given password is
 * missing or wrong, again after each wrong answer until the callback gives up (a caller that
 * wants a limit counts `attempt`); a password that worked is kept for later members.
 * `attempt` counts from 1. Write the password (zero-terminated) into
 * `buffer` of `capacity` bytes and return 1, or return 0 to give up (the member is then
 * skipped with PZ_E_ENCRYPTED or PZ_E_BAD_PASSWORD). The library wipes the buffer after use. */
typedef int (*pz_password_fn)(const pz_entry *entry, int attempt, char *buffer,
                              size_t capacity, void *user);

/* The decoded bytes of a member in a test run that asked for them (pz_extract_options.data):
 * the next `length` bytes of `entry` (both valid during the call), in order, from the member's
 * PZ_EVENT_BEGIN to its PZ_EVENT_END, whose result then says whether they were whole and
 * checked (size, CRC-32). Called on the thread that called pz_extract. Return 0 to go on,
 * non-zero to stop the run (PZ_E_CANCELLED). */
typedef int (*pz_data_fn)(const pz_entry *entry, const void *data, size_t length, void *user);

typedef struct pz_extract_options {
    size_t struct_size;            /* sizeof(pz_extract_options); a smaller size from an older
                                      caller is taken, with the fields past it as zero */
    const char *destination;       /* the directory to extract into; null means "." */
    const char *const *include;    /* patterns (pz_match); null or none: every entry */
    size_t include_count;
    const char *const *exclude;    /* patterns of entries to leave out */
    size_t exclude_count;
    uint32_t flags;                /* PZ_EXTRACT_... */
    pz_overwrite overwrite;
    const char *password;          /* optional */
    unsigned threads;              /* 0 or 1: everything on the calling thread; N: N workers
                                      (at most PZ_MAX_THREADS)
                                      that decode members (when extracting, also write
                                      them into their temporary files) ahead of the calling
                                      thread, which still asks, reports and puts each file
                                      in place in archive order: events, answers, results
                                      and the files left are those of one thread. Memory:
                                      each worker holds one member's decoder state (about
                                      half a MiB for deflate and the old methods; for bzip2,
                                      LZMA, xz and Zstandard what the member's stream asks,
                                      within the 256 MiB limit per member) and a 64 KiB
                                      buffer; at most 8 members per worker are in flight */
    pz_progress_fn progress;       /* optional */
    pz_ask_fn ask;                 /* optional */
    pz_password_fn ask_password;   /* optional */
    void *user;                    /* handed to the callbacks */
    uint64_t *pattern_hits;        /* optional: include_count counters, each set to the
                                      number of entries its pattern selected */
    const uint64_t *indexes;       /* optional: when index_count is not 0, exactly these
                                      entries are selected (in archive order, each once), and
                                      include, exclude and PZ_EXTRACT_NO_DIRS are not consulted */
    size_t index_count;
    pz_data_fn data;               /* optional: for an archive from a forward-only source, in a
                                      test run (PZ_EXTRACT_TEST), each selected member's
                                      decoded bytes as they are checked (the way to read the
                                      members of a stream, which has no pz_reader). Given for
                                      any other run: PZ_E_INVALID */
} pz_extract_options;

/* The most worker threads a run starts, whatever `threads` asks. */
#define PZ_MAX_THREADS 256u

/* Summary of a run. */
typedef struct pz_extract_summary {
    size_t struct_size;  /* sizeof(pz_extract_summary): set it before pz_extract (see pz_entry) */
    uint64_t selected;   /* entries selected */
    uint64_t extracted;  /* files, directories and links written (or tested OK) */
    uint64_t skipped;    /* left out by an answer or policy */
    uint64_t failed;     /* failed members */
} pz_extract_summary;

/* Extracts (or tests) the selected entries into the destination. Every output path stays
 * within the destination: names are taken apart at '/' (and at '\' for names from DOS and
 * Windows hosts), '..' components and absolute prefixes are refused or dropped, existing
 * links inside the destination are never followed, and each file is written under a
 * temporary name in its directory and renamed into place only after its checks pass, so that
 * a failure, a cancel or a signal never leaves a partial file nor loses the old copy.
 * Modes apply under the umask; times from the archive are set, directories' after their
 * contents. With PZ_EXTRACT_KEEP_GOING every selected member is tried; the result is then
 * the first failure's (PZ_OK when none). `summary` is optional; when given, set its
 * struct_size. */
PZ_EXPORT int pz_extract(pz_archive *archive, const pz_extract_options *options,
                         pz_extract_summary *summary);

/* Extracts entry `index` to `path` (a file path, not a directory), replacing what is there.
 * `password` is optional. */
PZ_EXPORT int pz_extract_entry_to(pz_archive *archive, uint64_t index, const char *path,
                                  const char *password);

#ifdef __cplusplus
}
#endif

#endif /* PZ_H */
