// Archives as today's tools write them, extracted through the modern interface: ZIP64
// records, bytes in front of the archive, links that stay inside the destination and links
// that would leave it, empty archives and the longest comment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pz.h"
#include "pz.hpp"
#include "support/test_support.h"

namespace {

using test_support::ScratchDir;

using test_support::slurp;

// Gathers the error text of the members that ended badly. The run reaches its own Events through
// the user pointer, so no state passes between runs.
struct Events {
    std::vector<std::string> notes;
    static int progress(const pz_event_info *info, void *user) {
        // A null text and an empty one both mean that nothing went wrong, and events other than
        // the end of a member are ignored.
        if (info->event == PZ_EVENT_END && info->error != nullptr && *info->error != '\0')
            static_cast<Events *>(user)->notes.push_back(info->error);
        return 0;
    }
};

// Opens the archive afresh, extracts it whole and closes it on return. The result code goes back
// unasserted, since a test may expect failures; members after a failed one are still tried because
// of PZ_EXTRACT_KEEP_GOING.
int extractAll(const std::string &archive, const std::string &destination, Events &events,
               pz_extract_summary &summary) {
    pz::Archive zip(archive);
    pz_extract_options o{};
    o.struct_size = sizeof o;
    // The record holds a bare pointer, so the destination string must live until pz_extract
    // returns.
    o.destination = destination.c_str();
    o.flags = PZ_EXTRACT_KEEP_GOING;
    o.progress = Events::progress;
    o.user = &events;
    return pz_extract(zip.get(), &o, &summary);
}

TEST(ModernContainer, Zip64AndFrontBytesExtractLikeAPlainArchive) {
    ScratchDir dir;
    // force_zip64 gives even these tiny members ZIP64 fields. The second file puts 20 + 4000 bytes
    // before the same archive without touching its recorded offsets, so each offset is 4020 too
    // small and the reader has to make up the difference.
    test_support::runPython(
        "import zipfile\n"
        "d = '" + dir.path() + "'\n"
        "with zipfile.ZipFile(d + '/z64.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "  for n in ('a.txt', 'b/c.txt'):\n"
        "    with z.open(n, 'w', force_zip64=True) as f: f.write(n.encode() * 500)\n"
        "open(d + '/sfx.zip', 'wb').write(b'#!/bin/sh\\necho stub\\n' + bytes(4000) + open(d + '/z64.zip', 'rb').read())\n");
    for (const char *name : {"z64.zip", "sfx.zip"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.file(std::string("out-") + name);
        Events events;
        // Sets struct_size, the first field, and zeroes the rest; the library needs the size to
        // know how much it may fill.
        pz_extract_summary summary{sizeof(pz_extract_summary)};
        ASSERT_EQ(extractAll(dir.file(name), out, events, summary), PZ_OK);
        EXPECT_EQ(summary.extracted, 2u);
        std::string expected;
        for (int i = 0; i < 500; ++i) expected += "b/c.txt";
        EXPECT_EQ(slurp(out + "/b/c.txt"), expected);
    }
}

TEST(ModernContainer, LinksInsideBecomeLinksAndLinksOutsideBecomeFiles) {
    ScratchDir dir;
    // A link is a member whose upper attribute half holds a Unix mode of type 0o120000 and whose
    // data is the target text. 'up' and 'up/escape.txt' work as a pair: were the first made a link
    // to '..', the second would be written beside the destination.
    test_support::runPython(
        "import zipfile\n"
        "d = '" + dir.path() + "'\n"
        "with zipfile.ZipFile(d + '/l.zip', 'w') as z:\n"
        "  def link(name, target):\n"
        "    i = zipfile.ZipInfo(name); i.create_system = 3; i.external_attr = 0o120777 << 16\n"
        "    z.writestr(i, target)\n"
        "  z.writestr('docs/real.txt', b'real')\n"
        "  link('docs/inside', 'real.txt')\n"
        "  link('outside', '../../etc/passwd')\n"
        "  link('absolute', '/etc/passwd')\n"
        "  link('up', '..')\n"
        "  z.writestr('up/escape.txt', b'two-entry escape')\n");
    const std::string out = dir.file("out");
    Events events;
    pz_extract_summary summary{sizeof(pz_extract_summary)};
    // The result is left open: 'up' ends as a regular file, so 'up/escape.txt' has no directory to
    // go into.
    extractAll(dir.file("l.zip"), out, events, summary);
    char target[256] = {};
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(readlink((out + "/docs/inside").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "real.txt");
    struct stat st;
    for (const char *name : {"outside", "absolute", "up"}) {
        SCOPED_TRACE(name);
        // lstat looks at the name itself, where stat would follow a link and report on its target.
        ASSERT_EQ(lstat((out + "/" + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));  // the target text, not a link
    }
    EXPECT_EQ(slurp(out + "/absolute"), "/etc/passwd");
    EXPECT_FALSE(test_support::fileExists(dir.file("escape.txt")));
    // A lower bound, because 'up/escape.txt' may add a note of its own.
    EXPECT_GE(events.notes.size(), 3u);  // each refused link says so
    EXPECT_NE(std::find(events.notes.begin(), events.notes.end(),
                        "'outside': dangerous link to '../../etc/passwd' written as a file "
                        "(the target leaves the destination)"),
              events.notes.end())
        << ::testing::PrintToString(events.notes);
}

TEST(ModernContainer, EmptyArchivesAndTheLongestCommentOpen) {
    ScratchDir dir;
    // The longest comment is 4 + 65531 = 65535 bytes, the most a 16-bit length can state. It
    // starts with the signature of the end record, so a search backwards from the end of the file
    // meets a false record before the real one.
    test_support::runPython(
        "import zipfile\n"
        "d = '" + dir.path() + "'\n"
        "with zipfile.ZipFile(d + '/empty.zip', 'w') as z: pass\n"
        "with zipfile.ZipFile(d + '/commented.zip', 'w') as z: z.comment = b'c' * 100\n"
        "with zipfile.ZipFile(d + '/longest.zip', 'w') as z:\n"
        "  z.writestr('x.txt', b'x')\n"
        "  z.comment = b'PK\\x05\\x06' + b'z' * 65531\n");
    for (const char *name : {"empty.zip", "commented.zip"}) {
        pz::Archive zip(dir.file(name));
        EXPECT_EQ(zip.size(), 0u) << name;
    }
    pz::Archive longest(dir.file("longest.zip"));
    EXPECT_EQ(longest.size(), 1u);
    EXPECT_EQ(longest.comment().size(), 65535u);
    EXPECT_EQ(longest.open(longest.find("x.txt")).readAll(), "x");
}

TEST(ModernContainer, ModesApplyUnderTheUmaskWithoutSetIdUnlessAsked) {
    ScratchDir dir;
    test_support::runPython(
        "import zipfile\n"
        "d = '" + dir.path() + "'\n"
        "with zipfile.ZipFile(d + '/m.zip', 'w') as z:\n"
        "  for n, m in (('exec', 0o755), ('setuid', 0o4755), ('private', 0o600)):\n"
        "    i = zipfile.ZipInfo(n); i.create_system = 3; i.external_attr = (0o100000 | m) << 16\n"
        "    z.writestr(i, n)\n"
        "  i = zipfile.ZipInfo('dosfile'); i.create_system = 0; i.external_attr = 0x20\n"
        "  z.writestr(i, b'dos')\n");
    // umask can be read only by setting it, so the old value is put back at once; it belongs to
    // the whole process.
    const mode_t mask = umask(0);
    umask(mask);
    const std::string out = dir.file("out");
    Events events;
    pz_extract_summary summary{sizeof(pz_extract_summary)};
    ASSERT_EQ(extractAll(dir.file("m.zip"), out, events, summary), PZ_OK);
    struct Case {
        const char *name;
        mode_t mode;
    } cases[] = {{"exec", 0755}, {"setuid", 0755}, {"private", 0600}, {"dosfile", 0666}};
    for (const Case &c : cases) {
        struct stat st;
        ASSERT_EQ(stat((out + "/" + c.name).c_str(), &st), 0);
        // The mask 07777 keeps the set-id bits in view, so a surviving 04000 on 'setuid' would
        // show. With a umask of 022, 'dosfile' comes to 0666 & ~022 = 0644.
        EXPECT_EQ(st.st_mode & 07777, c.mode & ~mask) << c.name;
    }
}

}  // namespace
