// The two status reports: the percentages they compute, when the callbacks are called, and
// when their results stop the operation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api_fixture.h"
#include "record/api/entry.h"
#include "record/extract/pipeline.h"
#include "record/extract/progress.h"
#include "record/report/settings.h"
#include "record/report/status.h"
#include "support/test_support.h"

using api_test::ApiTest;
using test_support::StatusRecorder;

namespace {

class ProgressTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        api::recordSession().status.minorStatus = &StatusRecorder::callback;
        api::recordSession().status.minorUserData = reinterpret_cast<uintptr_t>(&minor);
        api::recordSession().status.majorStatus = &StatusRecorder::callback;
        api::recordSession().status.majorUserData = reinterpret_cast<uintptr_t>(&major);
        std::strcpy(api::recordSession().status.statusText, "Extracting: /out/a.txt");
    }
    void TearDown() override {
        api::recordSession().pipeline.uncompressedSize = 0;
        ApiTest::TearDown();
    }
    // Feeds the byte counts 1 to `size` as the stored copy does, and returns for every call
    // of the callback the count that caused it and the percentage it got.
    std::vector<std::pair<int32_t, int32_t>> feedMember(int32_t size) {
        api::recordSession().pipeline.uncompressedSize = size;
        api::recordSession().status.lastPercent = 0;  // as at the start of every item
        minor.reports.clear();
        std::vector<std::pair<int32_t, int32_t>> calls;
        for (int32_t done = 1; done <= size; ++done) {
            size_t before = minor.reports.size();
            extract::reportProgress(api::recordSession(), done);
            if (minor.reports.size() != before) calls.emplace_back(done, minor.reports.back().second);
        }
        return calls;
    }
    StatusRecorder minor;
    StatusRecorder major;
};

// 200 bytes: 1 at the first byte, 2 at the second, 3 at the fourth, ... 100 at byte 198, and
// 100 once more at byte 200, where the computed value is 101.
TEST_F(ProgressTest, TwoHundredByteMember) {
    auto calls = feedMember(200);
    ASSERT_EQ(calls.size(), 101u);
    EXPECT_EQ(calls[0], std::make_pair(1, 1));
    EXPECT_EQ(calls[1], std::make_pair(2, 2));
    EXPECT_EQ(calls[2], std::make_pair(4, 3));
    for (int32_t p = 2; p <= 100; ++p) EXPECT_EQ(calls[p - 1], std::make_pair(2 * (p - 1), p));
    EXPECT_EQ(calls[99], std::make_pair(198, 100));
    EXPECT_EQ(calls[100], std::make_pair(200, 100));
    EXPECT_EQ(api::recordSession().status.lastPercent, 101);
    for (const auto &report : minor.reports) EXPECT_EQ(report.first, "Extracting: /out/a.txt");
}

// Above 100000 bytes the percentage rises by one every size / 100 bytes.
TEST_F(ProgressTest, LargeMemberRisesEveryHundredthPart) {
    auto calls = feedMember(150000);
    ASSERT_EQ(calls.size(), 101u);
    EXPECT_EQ(calls[0], std::make_pair(1, 1));
    for (int32_t p = 2; p <= 100; ++p) EXPECT_EQ(calls[p - 1], std::make_pair(1500 * (p - 1), p));
    EXPECT_EQ(calls[100], std::make_pair(150000, 100));
}

// Members shorter than 100 bytes skip values; an empty member gets no call from here.
TEST_F(ProgressTest, ShortAndEmptyMembers) {
    auto calls = feedMember(3);
    EXPECT_EQ(calls, (std::vector<std::pair<int32_t, int32_t>>{{1, 34}, {2, 67}, {3, 100}}));
    calls = feedMember(0);
    extract::reportProgress(api::recordSession(), 0);
    EXPECT_TRUE(minor.reports.empty());
}

// Counts beyond the member's size (a corrupt member) and sizes of 2 GiB and more keep the
// percentage rising and limited to 100 in the call.
TEST_F(ProgressTest, CountsBeyondTheSizeAndHugeSizes) {
    api::recordSession().pipeline.uncompressedSize = 1000;
    api::recordSession().status.lastPercent = 0;
    extract::reportProgress(api::recordSession(), 50000000);
    ASSERT_EQ(minor.reports.size(), 1u);
    EXPECT_EQ(minor.reports[0].second, 100);

    minor.reports.clear();
    api::recordSession().pipeline.uncompressedSize = static_cast<int32_t>(3000000000u);  // 3 GB
    api::recordSession().status.lastPercent = 0;
    extract::reportProgress(api::recordSession(), static_cast<int32_t>(1500000000u));
    ASSERT_EQ(minor.reports.size(), 1u);
    EXPECT_EQ(minor.reports[0].second, 51);
}

TEST_F(ProgressTest, NoMinorCallbackNoCall) {
    api::recordSession().status.minorStatus = nullptr;
    api::recordSession().pipeline.uncompressedSize = 10;
    extract::reportProgress(api::recordSession(), 5);
    EXPECT_EQ(api::recordSession().status.lastPercent, 0);
}

// Only at interface level 200 with sub-option bit 1 does the minor callback's non-zero
// result set the cancel flag; the major callback's result counts at level 200.
TEST_F(ProgressTest, WhenCallbackResultsCount) {
    struct Case {
        int32_t level;
        bool minorCancelBit;
        int32_t answer;
        bool cancels;
    };
    const Case minorCases[] = {
        {report::kInterfaceLevelFull, true, 1, true},
        {report::kInterfaceLevelFull, true, -7, true},
        {report::kInterfaceLevelFull, true, 0, false},
        {report::kInterfaceLevelFull, false, 1, false},
        {report::kInterfaceLevelShort, true, 1, false},
        {report::kInterfaceLevelShort, false, 1, false},
    };
    for (const Case &c : minorCases) {
        api::recordSession().settings.interfaceLevel = c.level;
        api::recordSession().settings.subOptionMinorCancel = c.minorCancelBit;
        api::recordSession().status.cancelFlag = false;
        minor.answer = c.answer;
        feedMember(10);
        EXPECT_EQ(api::recordSession().status.cancelFlag, c.cancels)
            << "level " << c.level << " bit " << c.minorCancelBit << " answer " << c.answer;
    }

    const Case majorCases[] = {
        {report::kInterfaceLevelFull, false, 1, true},
        {report::kInterfaceLevelFull, false, 0, false},
        {report::kInterfaceLevelShort, false, 1, false},
        {report::kInterfaceLevelShort, true, 1, false},
    };
    for (const Case &c : majorCases) {
        api::recordSession().settings.interfaceLevel = c.level;
        api::recordSession().settings.subOptionMinorCancel = c.minorCancelBit;
        api::recordSession().status.cancelFlag = false;
        major.answer = c.answer;
        EXPECT_EQ(report::reportMajorStatus(api::recordSession(), "Item 1 of 2", 2, 1), c.cancels)
            << c.level;
        EXPECT_FALSE(api::recordSession().status.cancelFlag)
            << "the major report never sets the flag";
    }
    // A stop already requested stops the loop whatever the callback says, at every level.
    for (int32_t level : {report::kInterfaceLevelShort, report::kInterfaceLevelFull}) {
        api::recordSession().settings.interfaceLevel = level;
        api::recordSession().status.cancelFlag = true;
        major.answer = 0;
        EXPECT_TRUE(report::reportMajorStatus(api::recordSession(), "Item 1 of 2", 2, 1));
        api::recordSession().status.majorStatus = nullptr;
        EXPECT_FALSE(report::reportMajorStatus(api::recordSession(), "Item 1 of 2", 2, 1))
            << "no callback: no stop";
        api::recordSession().status.majorStatus = &StatusRecorder::callback;
    }
}

TEST_F(ProgressTest, MajorStatusPercentages) {
    for (int32_t position = 1; position <= 3; ++position)
        report::reportMajorStatus(api::recordSession(), "Item", 3, position);
    std::vector<int32_t> percents;
    for (const auto &r : major.reports) percents.push_back(r.second);
    EXPECT_EQ(percents, (std::vector<int32_t>{33, 66, 100}));
    EXPECT_EQ(major.reports[0].first, "Item");

    major.reports.clear();
    report::reportMajorStatus(api::recordSession(), "t", 0, 1);
    report::reportMajorStatus(api::recordSession(), "t", 200000,
                              1999);  // above 100000: position / (total / 100)
    report::reportMajorStatus(api::recordSession(), "t", 200000, 200000);
    report::reportMajorStatus(api::recordSession(), "t", 100000, 99999);
    ASSERT_EQ(major.reports.size(), 4u);
    EXPECT_EQ(major.reports[0].second, 0);
    EXPECT_EQ(major.reports[1].second, 0);
    EXPECT_EQ(major.reports[2].second, 100);
    EXPECT_EQ(major.reports[3].second, 99);
}

}  // namespace
