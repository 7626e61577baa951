// The default number of threads follows what the process may use: its CPU affinity and its
// cgroup's CPU quota, not the machine's processor count.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <ostream>
#include <string>

#include "platform/worker_threads.h"
#include "pz.h"
#include "support/test_support.h"

namespace {

using test_support::ScratchDir;
using test_support::writeFile;

// Narrows the calling thread's mask to two processors, asks again, and restores the mask before
// the EXPECT lines.
TEST(DefaultThreads, FollowTheCallersAffinityMask) {
    cpu_set_t saved;
    CPU_ZERO(&saved);
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    // With fewer than three processors allowed, a mask of two would narrow nothing.
    if (CPU_COUNT(&saved) < 3) GTEST_SKIP() << "needs three processors to narrow the mask";
    // Two of the allowed processors.
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    // Picks from the saved mask, since processors 0 and 1 need not be among those allowed.
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    const unsigned before = pz_default_threads();
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const unsigned narrowed = pz_default_threads();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_LE(narrowed, 2u);
    // One is a fair answer when a CPU quota is tighter than the mask.
    EXPECT_GE(narrowed, 1u);
    EXPECT_GE(before, narrowed);
    // The number rises again with the mask, so it must not be remembered from an earlier call.
    EXPECT_EQ(pz_default_threads(), before);
}

// A cgroup tree planted in a scratch directory: each case writes its files and names the
// process's group.
struct CgroupCase {
    const char *name;
    // Rows a case does not fill are null pointers.
    const char *files[3][2];  // relative path, contents
    const char *group;
    // The limit in whole processors, 0 for none.
    unsigned limit;
};

// A limit is quota divided by period, rounded up: 250000 / 100000 = 2.5 gives 3. Along the path
// the smallest wins: 800000 / 100000 = 8 above and 300000 / 50000 = 6 below give 6, though the
// lower group's quota is the smaller number only in part because of its shorter period.
const CgroupCase kCgroupCases[] = {
    {"NoQuotaAtTheRoot", {{"cpu.max", "max 100000\n"}}, "/", 0},
    {"AQuotaOfTwoPeriodsGivesTwo", {{"cpu.max", "200000 100000\n"}}, "/", 2},
    {"APartPeriodRoundsUp", {{"a/cpu.max", "250000 100000\n"}}, "/a", 3},
    {"AnAncestorsQuotaBindsItsDescendants",
     {{"a/cpu.max", "100000 100000\n"}, {"a/b/cpu.max", "400000 100000\n"}},
     "/a/b",
     1},
    {"TheTighterOfGroupAndAncestorWins",
     {{"a/cpu.max", "800000 100000\n"}, {"a/b/cpu.max", "300000 50000\n"}},
     "/a/b",
     6},
    {"VersionOneWithoutQuota",
     {{"cpu.cfs_quota_us", "-1\n"}, {"cpu.cfs_period_us", "100000\n"}},
     "/",
     0},
    {"VersionOneQuota",
     {{"g/cpu.cfs_quota_us", "150000\n"}, {"g/cpu.cfs_period_us", "100000\n"}},
     "/g",
     2},
    {"UnreadableTextIsNoLimit", {{"cpu.max", "lots often\n"}}, "/", 0},
    {"NoFilesAtAll", {}, "/x/y", 0},
};

// googletest finds this by argument type and prints the case's name in place of its raw bytes.
void PrintTo(const CgroupCase &c, std::ostream *out) { *out << c.name; }

class CgroupLimit : public ::testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupLimit, IsTheSmallestQuotaRoundedUp) {
    const CgroupCase &c = GetParam();
    ScratchDir root;
    for (const auto &file : c.files) {
        if (file[0] == nullptr) continue;
        const std::string path = root.file(file[0]);
        // Makes each parent in turn, root/a and then root/a/b for 'a/b/cpu.max'. A directory left
        // by the case's previous file makes mkdir fail harmlessly.
        for (size_t slash = path.find('/', root.path().size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            ::mkdir(path.substr(0, slash).c_str(), 0755);
        writeFile(path, std::string(file[1]));
    }
    EXPECT_EQ(platform::cgroupCpuLimit(root.path(), c.group), c.limit);
}

INSTANTIATE_TEST_SUITE_P(Cases, CgroupLimit, ::testing::ValuesIn(kCgroupCases),
                         [](const ::testing::TestParamInfo<CgroupCase> &param) {
                             // googletest accepts only letters, digits and underscores here, and
                             // the names must differ.
                             return std::string(param.param.name);
                         });

}  // namespace
