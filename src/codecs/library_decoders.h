// Today's compression methods, decoded by the formats' own libraries: bzip2 (libbz2), LZMA
// and xz (liblzma), Zstandard (libzstd). Each decoder follows the contract of stream.h: it
// takes the member's bytes as the stream hands them out, passes its output on in blocks of
// at most kLibraryOutputBlock bytes, and returns as soon as the sink answers kStop or the
// cancel test is true. Memory stays bounded: a member whose dictionary or window asks for
// more than kLibraryMemoryLimit ends with kNoMemory and a detail text, before anything is
// allocated for it. A build without one of the libraries keeps the function, which then
// answers kUnsupported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "codecs/decoders.h"
#include "codecs/stream.h"

namespace codecs {

// The ZIP method numbers these decoders serve.
inline constexpr uint16_t kMethodBzip2 = 12;
inline constexpr uint16_t kMethodLzma = 14;
inline constexpr uint16_t kMethodZstdOld = 20;  // the number Zstandard had before 93
inline constexpr uint16_t kMethodZstd = 93;
inline constexpr uint16_t kMethodXz = 95;

// The largest block handed on at once, and the most a member's decoder may ask for
// (LZMA/xz dictionary memory; Zstandard's window, 2^28 bytes).
inline constexpr size_t kLibraryOutputBlock = 64 * 1024;
inline constexpr uint64_t kLibraryMemoryLimit = uint64_t{256} << 20;
inline constexpr int kZstdWindowLogMax = 28;

// Method 12. Streams that follow each other are decoded one after the other, as bzip2 does;
// bytes after the last stream that do not start another one end with kDoneInputLeft.
DecodeResult decodeBzip2(const MemberStream &stream);

// Method 14: the ZIP LZMA header (version, 2 bytes; properties size, 2 bytes; 5 bytes of
// properties) and then raw LZMA. General-purpose flag bit 1 set: the data ends with an
// end-of-stream marker; clear: it ends at the recorded uncompressed size.
DecodeResult decodeLzma(const MemberStream &stream);

// Method 95: one or more xz streams, with stream padding between them.
DecodeResult decodeXz(const MemberStream &stream);

// Methods 93 and 20: one or more Zstandard frames (skippable frames are skipped).
DecodeResult decodeZstd(const MemberStream &stream);

// The same decoders in pull form (decoders.h): each piece is one output block, never empty.
// A build without the library gives a decoder that ends at once with kUnsupported. Null when
// no memory.
std::unique_ptr<PullDecoder::Machine> pullBzip2(const MemberStream &stream);
std::unique_ptr<PullDecoder::Machine> pullLzma(const MemberStream &stream);
std::unique_ptr<PullDecoder::Machine> pullXz(const MemberStream &stream);
std::unique_ptr<PullDecoder::Machine> pullZstd(const MemberStream &stream);

// True when this build links the library that decodes `method` (12, 14, 20, 93, 95), or, for
// a library opened while the process runs, once its functions were handed over.
bool libraryMethodAvailable(uint16_t method);

// A function of a library opened while the process runs, cast to its real type where it is
// used, and how one is found: by its name in the opened library (null when it has none).
using LibraryFunction = void (*)();
using LibraryLookup = LibraryFunction (*)(const char *name);

// A build made where zstd.h was not installed (PUNZIP_ZSTD_LOADED) decodes Zstandard through
// libzstd all the same: the layer above opens the library by its versioned name when the first
// Zstandard member is met and hands over its functions here, found through `find` (the first
// call that finds them all wins; safe from any thread). False, with `missing` naming the first
// function the library lacks, when it lacks one; false in a build that links libzstd or has
// no Zstandard at all, where there is nothing to hand over.
bool useZstdLibrary(LibraryLookup find, std::string &missing);

}  // namespace codecs
