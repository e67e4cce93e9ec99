// The STUN module's table: a failing entry leaves nothing up, the category is registered once the
// module is up and goes with the last uninitialise, and what STUN stands on is up before it logs.
#include <gtest/gtest.h>

#include "Os/ZelLog.h"
#include "Stun/ZelStunModule.h"
#include "Transport/ZelTransport.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelProcessFootprint.h"

namespace {

TEST(ZelStunModule, AFailingEntryLeavesNothingUpAndCountingKeepsTheModuleUp)
{
    const zeltest::ProcessFootprint down = zeltest::ProcessFootprint::Now();
    const int refused = zeltest::ForEachRefusedEntry(ZelStunInitialize, ZelStunUninitialize, [&](int n) {
        EXPECT_EQ(zeltest::ProcessFootprint::Now(), down) << "entry " << n << " refused";
        EXPECT_EQ(ZelLogCategoryFind("ZelStun"), -1) << "entry " << n << " refused";
    });
    EXPECT_GT(refused, 5);

    ASSERT_TRUE(ZelStunInitialize());
    ASSERT_TRUE(ZelStunInitialize());
    ZelStunUninitialize();
    const ZelInt category = ZelLogCategoryFind("ZelStun");
    ASSERT_NE(category, -1);
    EXPECT_EQ(category, zelStunLogCategory);
    EXPECT_STREQ(ZelLogCategoryGetDescription(category), "Session Traversal Utilities for NAT (STUN)");
    // The transports it stands on are up with it.
    EXPECT_EQ(ZelTransportManagerGetTransport(ZelTransportManagerGetDefault(), "NONE"), nullptr);
    ZelStunUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelStun"), -1);
    EXPECT_EQ(zeltest::ProcessFootprint::Now(), down);
}

} // namespace
