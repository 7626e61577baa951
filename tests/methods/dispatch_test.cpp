// The method dispatch (codecs::decode) for today's methods: each number reaches its library
// decoder (20 and 93 both Zstandard), and methods without a decoder, PPMd (98) from 7-Zip
// among them, are refused with kUnsupported before any byte is handed on.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "codecs/decoders.h"
#include "codecs/library_decoders.h"
#include "methods/method_harness.h"

namespace {

using codecs::DecodeResult;
using methods_test::Bytes;
using methods_test::Decoded;
using methods_test::Feed;
using methods_test::toText;

// Checks codecs::decode by sending one content, packed by outside programs, through it and
// comparing what comes out. The packed forms are made on first use and kept in memory; each test
// picks one, describes it in a Feed and hands both to decodeBytes, which calls the dispatch
// through a small adapter. The decodes share one workspace, so a member also runs on whatever
// state the previous one left there.
codecs::Workspace &workspace() {
    static std::unique_ptr<codecs::Workspace> w = codecs::makeWorkspace();
    return *w;
}

// decodeBytes takes a decoder with the stream as its one argument; this supplies the workspace
// that the dispatch wants as well.
DecodeResult throughDispatch(const codecs::MemberStream &stream) {
    return codecs::decode(stream, workspace());
}

struct Made {
    Bytes content;
    methods_test::ZipMember bzip2, lzma, ppmd;
    Bytes xz, zstd;
};

const Made &made() {
    // The first call packs every form, so even a test of one method needs 7zz, xz and zstd
    // installed.
    static const Made m = [] {
        Made r;
        r.content = methods_test::sampleContent(50 * 1000);
        test_support::ScratchDir dir;
        test_support::writeFile(dir.file("content.bin"), r.content);
        const std::string cd = "cd " + dir.path() + " && ";
        methods_test::run(cd + "7zz a -tzip -bso0 -bsp0 -mm=BZip2 b.zip content.bin");
        methods_test::run(cd + "7zz a -tzip -bso0 -bsp0 -mm=LZMA l.zip content.bin");
        methods_test::run(cd + "7zz a -tzip -bso0 -bsp0 -mm=PPMd p.zip content.bin");
        // These are bare streams with no ZIP header, so their method number comes from the Route.
        methods_test::run(cd + "xz -c content.bin > c.xz && zstd -q -c content.bin > c.zst");
        r.bzip2 = methods_test::firstMember(test_support::readFile(dir.file("b.zip")));
        r.lzma = methods_test::firstMember(test_support::readFile(dir.file("l.zip")));
        r.ppmd = methods_test::firstMember(test_support::readFile(dir.file("p.zip")));
        r.xz = test_support::readFile(dir.file("c.xz"));
        r.zstd = test_support::readFile(dir.file("c.zst"));
        return r;
    }();
    return m;
}

struct Route {
    const char *name;
    uint16_t method;
};

void PrintTo(const Route &r, std::ostream *os) { *os << r.name; }

class Dispatch : public ::testing::TestWithParam<Route> {};

TEST_P(Dispatch, EachLibraryMethodReachesItsDecoder) {
    const uint16_t method = GetParam().method;
    if (!codecs::libraryMethodAvailable(method)) GTEST_SKIP() << "no library for " << method;
    Feed feed;
    feed.method = method;
    feed.uncompressedSize = made().content.size();
    Bytes data;
    switch (method) {
    case 12: data = made().bzip2.data; break;
    // LZMA needs its member's flags too, as bit 0x0002 says whether an end marker closes the data.
    case 14: data = made().lzma.data; feed.flags = made().lzma.flags; break;
    case 95: data = made().xz; break;
    // Methods 93 and 20 both land here and get the same bytes.
    default: data = made().zstd; break;
    }
    EXPECT_TRUE(codecs::hasDecoder(method));
    const Decoded d = methods_test::decodeBytes(throughDispatch, data, feed);
    EXPECT_EQ(toText(d.result), toText(DecodeResult::kDone)) << d.detail;
    EXPECT_TRUE(d.output == made().content);
}

INSTANTIATE_TEST_SUITE_P(Methods, Dispatch,
                         ::testing::Values(Route{"Bzip2", 12}, Route{"Lzma", 14}, Route{"Xz", 95},
                                           Route{"Zstd", 93}, Route{"ZstdAsMethod20", 20}),
                         [](const ::testing::TestParamInfo<Route> &p) { return std::string(p.param.name); });

TEST(DispatchRefusal, PpmdFromSevenZipIsUnsupported) {
    const methods_test::ZipMember &m = made().ppmd;
    // If 7-Zip had chosen another method, the refusal below would prove nothing about PPMd.
    ASSERT_EQ(m.method, 98);
    EXPECT_FALSE(codecs::hasDecoder(98));
    Feed feed;
    feed.method = 98;
    feed.uncompressedSize = m.uncompressedSize;
    const Decoded d = methods_test::decodeBytes(throughDispatch, m.data, feed);
    EXPECT_EQ(toText(d.result), toText(DecodeResult::kUnsupported));
    EXPECT_TRUE(d.output.empty());
    // Empty output alone would not rule out a hand-on of zero bytes.
    EXPECT_EQ(d.handOns, 0u);
    EXPECT_FALSE(d.detail.empty());
}

// A build without a method's library refuses that method like any method without a decoder.
TEST(DispatchRefusal, LibraryMethodsFollowTheLibrariesOfTheBuild) {
    // Equality covers both kinds of build: without Zstandard, 20 and 93 must give false on both
    // sides.
    for (uint16_t method : {12, 14, 20, 93, 95})
        EXPECT_EQ(codecs::hasDecoder(method), codecs::libraryMethodAvailable(method)) << method;
}

}  // namespace
