// The ICE module's table: a failing entry leaves nothing up, STUN comes up under it, and counting
// keeps both up until the last uninitialise.
#include <gtest/gtest.h>

#include "Ice/ZelIceModule.h"
#include "Os/ZelLog.h"
#include "Stun/ZelStunModule.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelProcessFootprint.h"

namespace {

TEST(ZelIceModule, AFailingEntryLeavesNothingUpAndStunComesUpUnderIce)
{
    const zeltest::ProcessFootprint down = zeltest::ProcessFootprint::Now();
    const int refused = zeltest::ForEachRefusedEntry(ZelIceInitialize, ZelIceUninitialize, [&](int n) {
        EXPECT_EQ(zeltest::ProcessFootprint::Now(), down) << "entry " << n << " refused";
        EXPECT_EQ(ZelLogCategoryFind("ZelIce"), -1) << "entry " << n << " refused";
        EXPECT_EQ(ZelLogCategoryFind("ZelStun"), -1) << "entry " << n << " refused";
    });
    EXPECT_GT(refused, 5);

    ASSERT_TRUE(ZelIceInitialize());
    ASSERT_TRUE(ZelIceInitialize());
    ZelIceUninitialize();
    ASSERT_NE(ZelLogCategoryFind("ZelIce"), -1);
    EXPECT_EQ(ZelLogCategoryFind("ZelIce"), zelIceLogCategory);
    EXPECT_STREQ(ZelLogCategoryGetDescription(zelIceLogCategory), "Interactive Connectivity Establishment (ICE)");
    EXPECT_NE(ZelLogCategoryFind("ZelStun"), -1);

    // STUN's own count is apart from ICE's: ICE going down leaves a STUN user's module up.
    ASSERT_TRUE(ZelStunInitialize());
    ZelIceUninitialize();
    EXPECT_NE(ZelLogCategoryFind("ZelStun"), -1);
    ZelStunUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelIce"), -1);
    EXPECT_EQ(ZelLogCategoryFind("ZelStun"), -1);
    EXPECT_EQ(zeltest::ProcessFootprint::Now(), down);
}

} // namespace
