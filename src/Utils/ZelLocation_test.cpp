/*
 * Checks that the location functions set all three fields and return the record they were given.
 */
#include "Utils/ZelLocation.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ZelLocation, ConstructCopyAndAssign)
{
    ZelLocation a;
    // Fills the record with non-zero bytes first, so the zeros below must come from the
    // constructor.
    std::memset(&a, 0xFF, sizeof a);
    EXPECT_EQ(ZelLocationConstructDefault(&a), &a);
    EXPECT_EQ(a.latitude, 0.0);
    EXPECT_EQ(a.longitude, 0.0);
    EXPECT_EQ(a.altitude, 0.0);
    ZelLocation b, c;
    ZelLocationConstruct(&b, 52.5, 13.4, 34.0);
    EXPECT_EQ(ZelLocationConstructCopy(&c, &b), &c);
    EXPECT_EQ(ZelLocationAssign(&a, &c), &a);
    EXPECT_EQ(a.latitude, 52.5);
    EXPECT_EQ(a.longitude, 13.4);
    EXPECT_EQ(a.altitude, 34.0);
}

} // namespace
