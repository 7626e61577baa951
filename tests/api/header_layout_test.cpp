/*
 * Checks the public record sizes: the two command sizes are picked by pointer width, while the
 * other two records must measure the same under both.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "punzip.h"

// The record sizes that callers pass in structSize.
TEST(HeaderLayout, CommandRecordSizesFollowThePointerWidth) {
    if (sizeof(void *) == 8) {
        EXPECT_EQ(UNZIPCMDSTRUCT_SIZE_SHORT, 152);
        EXPECT_EQ(UNZIPCMDSTRUCT_SIZE_FULL, 170);
    } else {
        EXPECT_EQ(UNZIPCMDSTRUCT_SIZE_SHORT, 100);
        EXPECT_EQ(UNZIPCMDSTRUCT_SIZE_FULL, 110);
    }
    EXPECT_EQ(sizeof(ZINFOSTRUCT), 168u);
    EXPECT_EQ(sizeof(UNZIPVBSTRINGS), 2882u);
}
