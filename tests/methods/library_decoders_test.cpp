// bzip2, LZMA, xz and Zstandard members through decodeBzip2, decodeLzma, decodeXz and
// decodeZstd, on data made at test time by other programs: Python's zipfile (bzip2, LZMA with
// its end marker), 7-Zip (bzip2, LZMA with and without the marker) and the bzip2, xz and
// zstd commands, whose output the test zip writer wraps into archives. Each decoded result is
// compared byte for byte with the content; cut, damaged and oversized members must end with
// the right result and a detail text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>

#include "codecs/library_decoders.h"
#include "methods/method_harness.h"
#include "support/zip_writer.h"

namespace {

using codecs::DecodeResult;
using methods_test::Bytes;
using methods_test::Decoded;
using methods_test::Decoder;
using methods_test::Feed;
using methods_test::decodeBytes;
using methods_test::toText;

constexpr size_t kContentSize = 300 * 1000;  // several output blocks
constexpr size_t kSecondSize = 20 * 1000;

// One member's data as a decoder gets it.
struct Sample {
    Bytes data;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint64_t size = 0;  // the recorded uncompressed size
    Bytes content;      // what it decodes to
};

Decoder decoderFor(uint16_t method) {
    switch (method) {
    case codecs::kMethodBzip2: return codecs::decodeBzip2;
    case codecs::kMethodLzma: return codecs::decodeLzma;
    case codecs::kMethodXz: return codecs::decodeXz;
    default: return codecs::decodeZstd;
    }
}

Decoded decodeSample(const Sample &s, Feed feed = {}) {
    feed.method = s.method;
    feed.flags = s.flags;
    feed.uncompressedSize = s.size;
    return decodeBytes(decoderFor(s.method), s.data, feed);
}

Bytes concat(const Bytes &a, const Bytes &b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

Bytes readAll(const std::string &path) { return test_support::readFile(path); }

// A member of another program's archive as a sample.
Sample fromZip(const std::string &path, const Bytes &content) {
    const methods_test::ZipMember m = methods_test::firstMember(readAll(path));
    return {m.data, m.method, m.flags, m.uncompressedSize, content};
}

// A compressed stream wrapped into an archive by the test zip writer and read back from it.
Sample wrapped(const Bytes &compressed, uint16_t method, const Bytes &content) {
    zip_writer::Entry e;
    e.name = zip_writer::bytesOf("content.bin");
    e.content = content;
    e.stored = compressed;
    e.method = method;
    zip_writer::Archive archive;
    archive.entries.push_back(e);
    const methods_test::ZipMember m = methods_test::firstMember(zip_writer::build(archive));
    return {m.data, m.method, m.flags, m.uncompressedSize, content};
}

// Every sample, made once for the whole program.
const std::map<std::string, Sample> &samples() {
    static const std::map<std::string, Sample> made = [] {
        std::map<std::string, Sample> s;
        test_support::ScratchDir dir;
        const Bytes content = methods_test::sampleContent(kContentSize);
        Bytes second = methods_test::sampleContent(kSecondSize + 7);
        second.erase(second.begin(), second.begin() + 7);
        test_support::writeFile(dir.file("content.bin"), content);
        test_support::writeFile(dir.file("second.bin"), second);
        test_support::writeFile(dir.file("empty.bin"), Bytes{});
        const std::string d = dir.path();

        test_support::runPython(
            "import zipfile\n"
            "d = '" + d + "'\n"
            "data = open(d + '/content.bin', 'rb').read()\n"
            "for name, kind in (('py-bzip2', zipfile.ZIP_BZIP2), ('py-lzma', zipfile.ZIP_LZMA)):\n"
            "    for suffix, payload in (('', data), ('-empty', b'')):\n"
            "        with zipfile.ZipFile(d + '/' + name + suffix + '.zip', 'w', kind) as z:\n"
            "            z.writestr('content.bin', payload)\n");
        const std::string in = " " + d + "/content.bin";
        methods_test::run("cd " + d + " && 7zz a -tzip -bso0 -bsp0 -mm=BZip2 7z-bzip2.zip content.bin");
        methods_test::run("cd " + d + " && 7zz a -tzip -bso0 -bsp0 -mm=LZMA 7z-lzma.zip content.bin");
        methods_test::run("cd " + d + " && 7zz a -tzip -bso0 -bsp0 -mm=LZMA:eos=off 7z-lzma-nomarker.zip content.bin");
        for (const char *f : {"content", "second", "empty"}) {
            const std::string base = d + "/" + f;
            methods_test::run("bzip2 -c " + base + ".bin > " + base + ".bz2");
            methods_test::run("xz -c " + base + ".bin > " + base + ".xz");
            methods_test::run("zstd -q -c " + base + ".bin > " + base + ".zst");
        }

        s["Bzip2FromPythonZipfile"] = fromZip(d + "/py-bzip2.zip", content);
        s["Bzip2FromSevenZip"] = fromZip(d + "/7z-bzip2.zip", content);
        s["LzmaWithEndMarkerFromPythonZipfile"] = fromZip(d + "/py-lzma.zip", content);
        s["LzmaWithEndMarkerFromSevenZip"] = fromZip(d + "/7z-lzma.zip", content);
        s["LzmaWithoutEndMarkerFromSevenZip"] = fromZip(d + "/7z-lzma-nomarker.zip", content);
        s["XzFromXzCommand"] = wrapped(readAll(d + "/content.xz"), codecs::kMethodXz, content);
        s["ZstdFromZstdCommand"] = wrapped(readAll(d + "/content.zst"), codecs::kMethodZstd, content);
        s["ZstdAsMethod20"] = wrapped(readAll(d + "/content.zst"), codecs::kMethodZstdOld, content);
        s["Bzip2FromBzip2Command"] = wrapped(readAll(d + "/content.bz2"), codecs::kMethodBzip2, content);

        s["EmptyBzip2"] = fromZip(d + "/py-bzip2-empty.zip", {});
        s["EmptyLzma"] = fromZip(d + "/py-lzma-empty.zip", {});
        s["EmptyXz"] = wrapped(readAll(d + "/empty.xz"), codecs::kMethodXz, {});
        s["EmptyZstd"] = wrapped(readAll(d + "/empty.zst"), codecs::kMethodZstd, {});

        // Two streams one after the other, as `cat a.bz2 b.bz2` makes them.
        const Bytes both = concat(content, second);
        s["TwoBzip2Streams"] = wrapped(concat(readAll(d + "/content.bz2"), readAll(d + "/second.bz2")),
                                       codecs::kMethodBzip2, both);
        s["TwoXzStreamsWithPadding"] =
            wrapped(concat(concat(readAll(d + "/content.xz"), Bytes(8, 0)), readAll(d + "/second.xz")),
                    codecs::kMethodXz, both);
        // A skippable frame (magic 0x184D2A50, 5 bytes of payload) between two frames.
        const Bytes skippable = {0x50, 0x2A, 0x4D, 0x18, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
        s["TwoZstdFramesAndASkippableOne"] =
            wrapped(concat(concat(readAll(d + "/content.zst"), skippable), readAll(d + "/second.zst")),
                    codecs::kMethodZstd, both);
        return s;
    }();
    return made;
}

const Sample &sample(const std::string &name) {
    auto it = samples().find(name);
    EXPECT_NE(it, samples().end()) << name;
    return it->second;
}

bool available(uint16_t method) { return codecs::libraryMethodAvailable(method); }

#define SKIP_WITHOUT_LIBRARY(method) \
    if (!available(method)) GTEST_SKIP() << "this build has no library for method " << (method)

bool isPrefixOf(const Bytes &prefix, const Bytes &whole) {
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// ---- decoding whole members, in spans of every size ----

struct RoundTrip {
    const char *sample;
    size_t span;
    const char *spanName;
};

void PrintTo(const RoundTrip &c, std::ostream *os) { *os << c.sample << c.spanName; }

class LibraryRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(LibraryRoundTrip, DecodesTheContentByteForByte) {
    const Sample &s = sample(GetParam().sample);
    SKIP_WITHOUT_LIBRARY(s.method);
    Feed feed;
    feed.span = GetParam().span;
    const Decoded d = decodeSample(s, feed);
    ASSERT_EQ(toText(d.result), toText(DecodeResult::kDone)) << d.detail;
    EXPECT_EQ(d.output.size(), s.content.size());
    EXPECT_TRUE(d.output == s.content) << "decoded bytes differ from the content";
    EXPECT_LE(d.largestHandOn, codecs::kLibraryOutputBlock);
    EXPECT_EQ(d.consumed, s.data.size()) << "every byte of the member is used";
    EXPECT_FALSE(d.overConsumed);
}

std::vector<RoundTrip> roundTrips() {
    std::vector<RoundTrip> cases;
    for (const char *name :
         {"Bzip2FromPythonZipfile", "Bzip2FromSevenZip", "Bzip2FromBzip2Command",
          "LzmaWithEndMarkerFromPythonZipfile", "LzmaWithEndMarkerFromSevenZip",
          "LzmaWithoutEndMarkerFromSevenZip", "XzFromXzCommand", "ZstdFromZstdCommand",
          "ZstdAsMethod20", "EmptyBzip2", "EmptyLzma", "EmptyXz", "EmptyZstd", "TwoBzip2Streams",
          "TwoXzStreamsWithPadding", "TwoZstdFramesAndASkippableOne"}) {
        cases.push_back({name, SIZE_MAX, "InOneSpan"});
        cases.push_back({name, 4093, "InSpansOf4093Bytes"});
        cases.push_back({name, 1, "ByteByByte"});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Methods, LibraryRoundTrip, ::testing::ValuesIn(roundTrips()),
                         [](const ::testing::TestParamInfo<RoundTrip> &p) {
                             return std::string(p.param.sample) + p.param.spanName;
                         });

// ---- bytes after the end ----

struct Trailing {
    const char *name;
    const char *sample;
    Bytes after;
};

void PrintTo(const Trailing &c, std::ostream *os) { *os << c.name; }

class LibraryTrailingBytes : public ::testing::TestWithParam<Trailing> {};

TEST_P(LibraryTrailingBytes, DecodeEverythingAndSayBytesAreLeft) {
    Sample s = sample(GetParam().sample);
    SKIP_WITHOUT_LIBRARY(s.method);
    s.data = concat(s.data, GetParam().after);
    const Decoded d = decodeSample(s);
    EXPECT_EQ(toText(d.result), toText(DecodeResult::kDoneInputLeft)) << d.detail;
    EXPECT_TRUE(d.output == s.content) << "the content before the extra bytes is whole";
    EXPECT_FALSE(d.detail.empty());
}

const Bytes kText = zip_writer::bytesOf("trailing text, not a stream\n");

INSTANTIATE_TEST_SUITE_P(
    Methods, LibraryTrailingBytes,
    ::testing::Values(
        Trailing{"Bzip2ThenText", "Bzip2FromBzip2Command", kText},
        Trailing{"Bzip2ThenTheStartOfASignature", "Bzip2FromBzip2Command", {'B', 'Z'}},
        Trailing{"LzmaWithEndMarkerThenText", "LzmaWithEndMarkerFromPythonZipfile", kText},
        Trailing{"LzmaWithoutEndMarkerThenText", "LzmaWithoutEndMarkerFromSevenZip", kText},
        Trailing{"XzThenText", "XzFromXzCommand", kText},
        Trailing{"XzThenPaddingOfThreeBytes", "XzFromXzCommand", {0, 0, 0}},
        Trailing{"XzThenTheStartOfASignature", "XzFromXzCommand", {0xFD, '7', 'z'}},
        Trailing{"ZstdThenText", "ZstdFromZstdCommand", kText},
        Trailing{"ZstdThenTheStartOfASignature", "ZstdFromZstdCommand", {0x28, 0xB5}}),
    [](const ::testing::TestParamInfo<Trailing> &p) { return std::string(p.param.name); });

// ---- cut short ----

struct Cut {
    const char *name;
    const char *sample;
    double keep;       // the fraction of the member kept
    size_t keepBytes;  // or this many bytes, when keep is 0
};

void PrintTo(const Cut &c, std::ostream *os) { *os << c.name; }

class LibraryTruncated : public ::testing::TestWithParam<Cut> {};

TEST_P(LibraryTruncated, EndsWithBadDataAndOnlyTrueBytes) {
    Sample s = sample(GetParam().sample);
    SKIP_WITHOUT_LIBRARY(s.method);
    const size_t keep = GetParam().keep > 0
                            ? static_cast<size_t>(static_cast<double>(s.data.size()) * GetParam().keep)
                            : std::min(GetParam().keepBytes, s.data.size());
    s.data.resize(keep == s.data.size() ? keep - 1 : keep);
    for (size_t span : {size_t{SIZE_MAX}, size_t{1}}) {
        Feed feed;
        feed.span = span;
        const Decoded d = decodeSample(s, feed);
        EXPECT_EQ(toText(d.result), toText(DecodeResult::kBadData))
            << "span " << span << ": " << d.detail;
        EXPECT_FALSE(d.detail.empty());
        EXPECT_TRUE(isPrefixOf(d.output, s.content)) << "no byte but the content's own";
    }
}

std::vector<Cut> cuts() {
    std::vector<Cut> cases;
    const std::pair<const char *, const char *> methods[] = {
        {"Bzip2", "Bzip2FromPythonZipfile"},
        {"LzmaWithEndMarker", "LzmaWithEndMarkerFromPythonZipfile"},
        {"LzmaWithoutEndMarker", "LzmaWithoutEndMarkerFromSevenZip"},
        {"Xz", "XzFromXzCommand"},
        {"Zstd", "ZstdFromZstdCommand"}};
    static std::vector<std::string> names;  // the names outlive the cases
    names.reserve(32);
    for (const auto &[prefix, sampleName] : methods) {
        names.push_back(std::string(prefix) + "NothingButThreeBytes");
        cases.push_back({names.back().c_str(), sampleName, 0, 3});
        names.push_back(std::string(prefix) + "HalfOfIt");
        cases.push_back({names.back().c_str(), sampleName, 0.5, 0});
        names.push_back(std::string(prefix) + "OneByteShort");
        cases.push_back({names.back().c_str(), sampleName, 1.0, 0});
        names.push_back(std::string(prefix) + "Empty");
        cases.push_back({names.back().c_str(), sampleName, 0, 0});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Methods, LibraryTruncated, ::testing::ValuesIn(cuts()),
                         [](const ::testing::TestParamInfo<Cut> &p) {
                             return std::string(p.param.name);
                         });

// ---- damaged ----

struct Damage {
    const char *name;
    const char *sample;
    double at;  // where the byte is changed, as a fraction of the member
};

void PrintTo(const Damage &c, std::ostream *os) { *os << c.name; }

class LibraryCorrupted : public ::testing::TestWithParam<Damage> {};

// bzip2 blocks, xz blocks and the zstd command's frames carry check values, so that a changed
// byte anywhere is found.
TEST_P(LibraryCorrupted, EndsWithBadData) {
    Sample s = sample(GetParam().sample);
    SKIP_WITHOUT_LIBRARY(s.method);
    const size_t at = static_cast<size_t>(static_cast<double>(s.data.size()) * GetParam().at);
    s.data[at] ^= 0x55;
    const Decoded d = decodeSample(s);
    EXPECT_EQ(toText(d.result), toText(DecodeResult::kBadData)) << "byte " << at << ": " << d.detail;
    EXPECT_FALSE(d.detail.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Methods, LibraryCorrupted,
    ::testing::Values(Damage{"Bzip2Signature", "Bzip2FromPythonZipfile", 0.0},
                      Damage{"Bzip2FirstQuarter", "Bzip2FromPythonZipfile", 0.25},
                      Damage{"Bzip2Middle", "Bzip2FromPythonZipfile", 0.5},
                      Damage{"Bzip2LastQuarter", "Bzip2FromPythonZipfile", 0.75},
                      Damage{"XzSignature", "XzFromXzCommand", 0.0},
                      Damage{"XzFirstQuarter", "XzFromXzCommand", 0.25},
                      Damage{"XzMiddle", "XzFromXzCommand", 0.5},
                      Damage{"XzLastQuarter", "XzFromXzCommand", 0.75},
                      Damage{"XzFooter", "XzFromXzCommand", 0.999},
                      Damage{"ZstdSignature", "ZstdFromZstdCommand", 0.0},
                      Damage{"ZstdFirstQuarter", "ZstdFromZstdCommand", 0.25},
                      Damage{"ZstdMiddle", "ZstdFromZstdCommand", 0.5},
                      Damage{"ZstdLastQuarter", "ZstdFromZstdCommand", 0.75},
                      Damage{"ZstdChecksum", "ZstdFromZstdCommand", 0.999}),
    [](const ::testing::TestParamInfo<Damage> &p) { return std::string(p.param.name); });

// ZIP's LZMA header is checked before any data: the properties' size and their values.
TEST(LibraryLzmaHeader, RefusesAWrongPropertiesSizeOrInvalidProperties) {
    SKIP_WITHOUT_LIBRARY(codecs::kMethodLzma);
    const Sample &good = sample("LzmaWithEndMarkerFromPythonZipfile");
    Sample wrongSize = good;
    wrongSize.data[2] = 6;
    Sample invalid = good;
    invalid.data[4] = 225;  // lc, lp and pb beyond their ranges (9 * 5 * 5 values)
    for (const Sample *s : {&wrongSize, &invalid}) {
        const Decoded d = decodeSample(*s);
        EXPECT_EQ(toText(d.result), toText(DecodeResult::kBadData)) << d.detail;
        EXPECT_FALSE(d.detail.empty());
        EXPECT_TRUE(d.output.empty());
    }
}

// Without the end marker the member ends at its recorded size; a recorded size shorter than
// the data must not pass for a complete member.
TEST(LibraryLzmaSize, ARecordedSizeShorterThanTheDataIsNotDone) {
    SKIP_WITHOUT_LIBRARY(codecs::kMethodLzma);
    Sample s = sample("LzmaWithoutEndMarkerFromSevenZip");
    s.size = s.content.size() / 2;
    const Decoded d = decodeSample(s);
    EXPECT_NE(toText(d.result), toText(DecodeResult::kDone)) << d.detail;
    EXPECT_LE(d.output.size(), s.size);
    EXPECT_TRUE(isPrefixOf(d.output, s.content));
}

// The end marker flag tells how the data ends: a member that claims a marker it lacks is cut
// short, refused however the bytes arrive. A marker the flag does not announce is taken where
// it stands at the recorded size (some writers end every member with one, an empty member
// too), and refused anywhere else.
TEST(LibraryLzmaSize, TheEndMarkerFlagDecidesWhereTheDataEnds) {
    SKIP_WITHOUT_LIBRARY(codecs::kMethodLzma);
    Sample claimsMarker = sample("LzmaWithoutEndMarkerFromSevenZip");
    claimsMarker.flags |= 0x0002;
    Sample unannounced = sample("LzmaWithEndMarkerFromSevenZip");
    unannounced.flags &= static_cast<uint16_t>(~0x0002);
    Sample unannouncedEmpty = sample("EmptyLzma");
    unannouncedEmpty.flags &= static_cast<uint16_t>(~0x0002);
    Sample markerPastTheSize = unannounced;
    markerPastTheSize.size = unannounced.content.size() - 100;
    for (size_t span : {size_t{SIZE_MAX}, size_t{4093}, size_t{20}, size_t{5}, size_t{1}}) {
        SCOPED_TRACE(span);
        Feed feed;
        feed.span = span;
        Decoded d = decodeSample(claimsMarker, feed);
        EXPECT_EQ(toText(d.result), toText(DecodeResult::kBadData)) << d.detail;
        EXPECT_TRUE(isPrefixOf(d.output, claimsMarker.content));
        for (const Sample *s : {&unannounced, &unannouncedEmpty}) {
            d = decodeSample(*s, feed);
            EXPECT_TRUE(d.result == DecodeResult::kDone || d.result == DecodeResult::kDoneInputLeft)
                << toText(d.result) << ": " << d.detail;
            EXPECT_TRUE(d.output == s->content);
        }
        d = decodeSample(markerPastTheSize, feed);
        EXPECT_NE(toText(d.result), toText(DecodeResult::kDone)) << d.detail;
        EXPECT_NE(toText(d.result), toText(DecodeResult::kDoneInputLeft)) << d.detail;
        EXPECT_LE(d.output.size(), markerPastTheSize.size);
    }
}

// ---- memory limits ----

// An LZMA header with the dictionary size set to `dictionary`, then the sample's data.
Sample withLzmaDictionary(uint32_t dictionary) {
    Sample s = sample("LzmaWithEndMarkerFromPythonZipfile");
    for (int i = 0; i < 4; ++i) s.data[5 + i] = static_cast<uint8_t>(dictionary >> (8 * i));
    return s;
}

TEST(LibraryMemoryLimit, LzmaDictionaryBeyondTheLimitIsRefusedBeforeDecoding) {
    SKIP_WITHOUT_LIBRARY(codecs::kMethodLzma);
    // The same data with a 1 MiB dictionary decodes: only the size makes the difference.
    const Decoded fits = decodeSample(withLzmaDictionary(1u << 20));
    EXPECT_EQ(toText(fits.result), toText(DecodeResult::kDone)) << fits.detail;
    for (uint32_t dictionary : {uint32_t{257} << 20, uint32_t{0xFFFFFFFF}}) {
        const Decoded d = decodeSample(withLzmaDictionary(dictionary));
        EXPECT_EQ(toText(d.result), toText(DecodeResult::kNoMemory)) << dictionary;
        EXPECT_NE(d.detail.find("MiB"), std::string::npos) << d.detail;
        EXPECT_TRUE(d.output.empty());
    }
}

TEST(LibraryMemoryLimit, XzDictionaryBeyondTheLimitIsRefused) {
    SKIP_WITHOUT_LIBRARY(codecs::kMethodXz);
    // A small stream whose block header is changed to claim a 3 GiB LZMA2 dictionary, its
    // CRC-32 made anew: the change is valid, only too big.
    test_support::ScratchDir dir;
    test_support::runPython(
        "import lzma, zlib\n"
        "x = bytearray(lzma.compress(b'hello world ' * 1000, format=lzma.FORMAT_XZ))\n"
        "size = (x[12] + 1) * 4\n"
        "flags = x[13]\n"
        "at = 14\n"
        "for bit in (0x40, 0x80):\n"
        "    if flags & bit:\n"
        "        while x[at] & 0x80: at += 1\n"
        "        at += 1\n"
        "assert x[at] == 0x21 and x[at + 1] == 1, 'one LZMA2 filter'\n"
        "open('" + dir.file("fits.xz") + "', 'wb').write(x)\n"
        "x[at + 2] = 39\n"
        "x[12 + size - 4:12 + size] = zlib.crc32(bytes(x[12:12 + size - 4])).to_bytes(4, 'little')\n"
        "open('" + dir.file("huge.xz") + "', 'wb').write(x)\n");
    const Bytes expected = [] {
        Bytes b;
        for (int i = 0; i < 1000; ++i) {
            const Bytes w = zip_writer::bytesOf("hello world ");
            b.insert(b.end(), w.begin(), w.end());
        }
        return b;
    }();
    Feed feed;
    feed.method = codecs::kMethodXz;
    const Decoded fits = decodeBytes(codecs::decodeXz, test_support::readFile(dir.file("fits.xz")), feed);
    EXPECT_EQ(toText(fits.result), toText(DecodeResult::kDone)) << fits.detail;
    EXPECT_TRUE(fits.output == expected);
    const Decoded huge = decodeBytes(codecs::decodeXz, test_support::readFile(dir.file("huge.xz")), feed);
    EXPECT_EQ(toText(huge.result), toText(DecodeResult::kNoMemory)) << huge.detail;
    EXPECT_NE(huge.detail.find("MiB"), std::string::npos) << huge.detail;
    EXPECT_TRUE(huge.output.empty());
}

// A Zstandard frame made by hand: magic, a frame header with only a window descriptor (window
// 2^windowLog), one raw last block holding "x".
Bytes zstdFrameWithWindowLog(int windowLog) {
    return {0x28, 0xB5, 0x2F, 0xFD, 0x00, static_cast<uint8_t>((windowLog - 10) << 3),
            0x09, 0x00, 0x00, 'x'};
}

TEST(LibraryMemoryLimit, ZstdWindowBeyondTwoTo28IsRefused) {
    SKIP_WITHOUT_LIBRARY(codecs::kMethodZstd);
    Feed feed;
    feed.method = codecs::kMethodZstd;
    for (int windowLog : {20, 28}) {
        const Decoded d = decodeBytes(codecs::decodeZstd, zstdFrameWithWindowLog(windowLog), feed);
        EXPECT_EQ(toText(d.result), toText(DecodeResult::kDone)) << windowLog << ": " << d.detail;
        EXPECT_TRUE(d.output == Bytes{'x'});
    }
    for (int windowLog : {29, 31}) {
        const Decoded d = decodeBytes(codecs::decodeZstd, zstdFrameWithWindowLog(windowLog), feed);
        EXPECT_EQ(toText(d.result), toText(DecodeResult::kNoMemory)) << windowLog << ": " << d.detail;
        EXPECT_NE(d.detail.find("MiB"), std::string::npos) << d.detail;
        EXPECT_TRUE(d.output.empty());
    }
}

// A frame whose header declares its content size must produce exactly that many bytes, however
// its bytes arrive: libzstd checks the size only of a frame it gets in one piece.
TEST(LibraryZstdFrame, AFrameShorterThanItsDeclaredSizeIsBadDataInEverySpan) {
    SKIP_WITHOUT_LIBRARY(codecs::kMethodZstd);
    // Magic, a single-segment descriptor with a 1-byte content size, one raw last block.
    const Bytes declares204 = {0x28, 0xB5, 0x2F, 0xFD, 0x20, 204, 0x01, 0x00, 0x00};
    const Bytes declares1 = {0x28, 0xB5, 0x2F, 0xFD, 0x20, 1, 0x09, 0x00, 0x00, 'x'};
    Feed feed;
    feed.method = codecs::kMethodZstd;
    for (size_t span : {size_t{SIZE_MAX}, size_t{7}, size_t{2}, size_t{1}}) {
        feed.span = span;
        const Decoded bad = decodeBytes(codecs::decodeZstd, declares204, feed);
        EXPECT_EQ(toText(bad.result), toText(DecodeResult::kBadData)) << span << ": " << bad.detail;
        EXPECT_FALSE(bad.detail.empty());
        const Decoded good = decodeBytes(codecs::decodeZstd, declares1, feed);
        EXPECT_EQ(toText(good.result), toText(DecodeResult::kDone)) << span << ": " << good.detail;
        EXPECT_TRUE(good.output == Bytes{'x'});
    }
}

// Only Zstandard frames (and skippable ones) are taken, whatever the span size: libzstd also
// reads the frames of its versions before 1.0, but only when such a frame arrives in one piece.
TEST(LibraryZstdFrame, FramesOfVersionsBefore1AreNotZstandardInEverySpan) {
    SKIP_WITHOUT_LIBRARY(codecs::kMethodZstd);
    // Magic 0xFD2FB527 (version 0.7) and what a fuzzer left behind it.
    const Bytes legacy = {0x27, 0xB5, 0x2F, 0xFD, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
                          0x00, 0xD0, 0x24, 0x00, 0x01, 0xFF, 0xFF, 0x77, 0x02, 0x00, 0x08,
                          0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x99, 0xE9, 0xD8, 0x51};
    const Bytes frame = {0x28, 0xB5, 0x2F, 0xFD, 0x20, 1, 0x09, 0x00, 0x00, 'x'};
    Feed feed;
    feed.method = codecs::kMethodZstd;
    for (size_t span : {size_t{SIZE_MAX}, size_t{7}, size_t{2}, size_t{1}}) {
        feed.span = span;
        const Decoded alone = decodeBytes(codecs::decodeZstd, legacy, feed);
        EXPECT_EQ(toText(alone.result), toText(DecodeResult::kBadData)) << span << ": " << alone.detail;
        EXPECT_TRUE(alone.output.empty());
        const Decoded after = decodeBytes(codecs::decodeZstd, concat(frame, legacy), feed);
        EXPECT_EQ(toText(after.result), toText(DecodeResult::kDoneInputLeft)) << span << ": " << after.detail;
        EXPECT_TRUE(after.output == Bytes{'x'});
    }
}

// ---- the sink and the cancel test ----

struct Interruption {
    const char *name;
    const char *sample;
    bool cancel;  // true: the cancel test after the first hand-on; false: the sink stops at the second
};

void PrintTo(const Interruption &c, std::ostream *os) { *os << c.name; }

class LibraryInterrupted : public ::testing::TestWithParam<Interruption> {};

TEST_P(LibraryInterrupted, ReturnsStoppedAtOnce) {
    const Sample &s = sample(GetParam().sample);
    SKIP_WITHOUT_LIBRARY(s.method);
    Feed feed;
    if (GetParam().cancel)
        feed.cancelAfterHandOns = 1;
    else
        feed.stopAtHandOn = 2;
    const Decoded d = decodeSample(s, feed);
    EXPECT_EQ(toText(d.result), toText(DecodeResult::kStopped)) << d.detail;
    EXPECT_EQ(d.handOns, GetParam().cancel ? 1u : 2u);
    EXPECT_EQ(d.handOnsAfterStop, 0u);
    EXPECT_TRUE(isPrefixOf(d.output, s.content));
}

std::vector<Interruption> interruptions() {
    std::vector<Interruption> cases;
    static const std::pair<const char *, const char *> methods[] = {
        {"Bzip2", "Bzip2FromPythonZipfile"},
        {"Lzma", "LzmaWithEndMarkerFromPythonZipfile"},
        {"Xz", "XzFromXzCommand"},
        {"Zstd", "ZstdFromZstdCommand"}};
    static std::vector<std::string> names;
    names.reserve(8);
    for (const auto &[prefix, sampleName] : methods) {
        names.push_back(std::string(prefix) + "CancelledAfterTheFirstBlock");
        cases.push_back({names.back().c_str(), sampleName, true});
        names.push_back(std::string(prefix) + "SinkStopsAtTheSecondBlock");
        cases.push_back({names.back().c_str(), sampleName, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Methods, LibraryInterrupted, ::testing::ValuesIn(interruptions()),
                         [](const ::testing::TestParamInfo<Interruption> &p) {
                             return std::string(p.param.name);
                         });

// ---- the detail text ----

// The caller may give no detail buffer, or a small one: the text is cut to fit, terminated,
// and nothing is written past it.
TEST(LibraryDetail, TheTextIsOptionalAndStaysWithinItsBuffer) {
    for (const char *name : {"Bzip2FromPythonZipfile", "LzmaWithEndMarkerFromPythonZipfile",
                             "XzFromXzCommand", "ZstdFromZstdCommand"}) {
        Sample s = sample(name);
        if (!available(s.method)) continue;
        s.data.resize(s.data.size() / 2);
        for (size_t capacity : {size_t{0}, size_t{1}, size_t{8}}) {
            Feed feed;
            feed.detailCapacity = capacity;
            const Decoded d = decodeSample(s, feed);
            EXPECT_EQ(toText(d.result), toText(DecodeResult::kBadData)) << name;
            EXPECT_TRUE(d.detailTerminated) << name << " capacity " << capacity;
            EXPECT_TRUE(d.detailGuardIntact) << name << " capacity " << capacity;
            if (capacity > 0) {
                EXPECT_LT(d.detail.size(), capacity);
            }
            if (capacity == 8) {
                EXPECT_EQ(d.detail.size(), 7u) << "the text is cut, not left out";
            }
        }
    }
}

// ---- builds without a library ----

TEST(LibraryAvailability, EachMethodIsAvailableExactlyWhenItsLibraryIsLinked) {
    struct Expected {
        uint16_t method;
        bool linked;
        Decoder decoder;
    };
#if defined(PUNZIP_HAVE_BZIP2)
    constexpr bool kBzip2 = true;
#else
    constexpr bool kBzip2 = false;
#endif
#if defined(PUNZIP_HAVE_LZMA)
    constexpr bool kLzma = true;
#else
    constexpr bool kLzma = false;
#endif
#if defined(PUNZIP_HAVE_ZSTD) || defined(PUNZIP_ZSTD_LOADED)
    constexpr bool kZstd = true;  // linked, or opened before the first test
#else
    constexpr bool kZstd = false;
#endif
    const Expected table[] = {{12, kBzip2, codecs::decodeBzip2}, {14, kLzma, codecs::decodeLzma},
                              {95, kLzma, codecs::decodeXz},     {93, kZstd, codecs::decodeZstd},
                              {20, kZstd, codecs::decodeZstd}};
    for (const Expected &e : table) {
        EXPECT_EQ(codecs::libraryMethodAvailable(e.method), e.linked) << e.method;
        if (e.linked) continue;
        Feed feed;
        feed.method = e.method;
        const Decoded d = decodeBytes(e.decoder, Bytes{1, 2, 3}, feed);
        EXPECT_EQ(toText(d.result), toText(DecodeResult::kUnsupported)) << e.method;
        EXPECT_FALSE(d.detail.empty());
    }
    for (uint16_t other : {0, 8, 9, 19, 21, 94, 96, 98, 99})
        EXPECT_FALSE(codecs::libraryMethodAvailable(other)) << other;
}

}  // namespace
