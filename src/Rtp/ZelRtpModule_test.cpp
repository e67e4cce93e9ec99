// The RTP module's table: a failing entry leaves nothing up, what RTP stands on comes up under it
// and goes down after it, and the four categories read as registered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Ice/ZelIceModule.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "Os/ZelOsInternal.h"
#include "RateShaper/ZelRateShaperModule.h"
#include "Rtp/ZelRtpModule.h"
#include "Stun/ZelStunModule.h"
#include "Transport/ZelTransportModule.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelProcessFootprint.h"

namespace rtpmodule_test {

TEST(ZelRtpModule, AFailingEntryLeavesNothingUpAndTheCategoriesReadAsRegistered)
{
    // The state before anything is up; each refused run and the final shutdown must lead back to
    // it.
    const zeltest::ProcessFootprint down = zeltest::ProcessFootprint::Now();
    const int refused = zeltest::ForEachRefusedEntry(ZelRtpInitialize, ZelRtpUninitialize, [&](int n) {
        EXPECT_EQ(zeltest::ProcessFootprint::Now(), down) << "entry " << n << " refused";
        for (const char *category : {"ZelRtp", "ZelRateShaper", "ZelRateTracker", "ZelIce"})
            EXPECT_EQ(ZelLogCategoryFind(category), -1) << category << ", entry " << n << " refused";
    });
    // RTP's own table has eight entries, so more than eight refusals means that entries of the
    // nested tables were refused as well.
    EXPECT_GT(refused, 8);

    ASSERT_TRUE(ZelRtpInitialize());
    // The second call only raises the count, so the single uninitialise that follows must leave
    // the module up for the checks below.
    ASSERT_TRUE(ZelRtpInitialize());
    ZelRtpUninitialize();
    const struct {
        ZelInt index;
        const char *name, *description;
    } categories[] = {
        {zelRtpLogCategory, "ZelRtp", "The Real-Time Transport Protocol (RTP)"},
        {zelRtcpLogCategory, "ZelRtcp", "The Real-Time Transport Control Protocol (RTCP), ordinary traffic"},
        {zelRtcpFeedbackLogCategory, "ZelRtcpFeedback", "Real-Time Transport Control Protocol (RTCP) feedback (AVPF) traffic"},
        {zelRtpNackLogCategory, "ZelRtpNack", "Real-Time Transport Control Protocol (RTCP) NACK feedback traffic"},
    };
    // Looks each category up by name and expects the index held in the global, then reads the
    // description back through that index.
    for (const auto &c : categories) {
        EXPECT_EQ(ZelLogCategoryFind(c.name), c.index) << c.name;
        EXPECT_STREQ(ZelLogCategoryGetDescription(c.index), c.description);
    }
    // Registered in the table's order, one after the other.
    EXPECT_EQ(zelRtcpLogCategory, zelRtpLogCategory + 1);
    // Four categories registered in a row put the last one three behind the first.
    EXPECT_EQ(zelRtpNackLogCategory, zelRtpLogCategory + 3);
    EXPECT_NE(ZelLogCategoryFind("ZelRateShaperDelayStats"), -1);
    // The second uninitialise matches the first initialise and takes the whole table down.
    ZelRtpUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelRtp"), -1);
    EXPECT_EQ(zeltest::ProcessFootprint::Now(), down);
}

// Looks at the log while the table runs: when the turn of RTP's own categories comes, those of the
// modules below must already be found.
struct RtpWatch : zeltest::InitWatch {
    void Check(ZelBool (*initialize)(void)) override
    {
        // Other entries are passed over, since only RTP's last entry depends on all the rest.
        if (initialize == ZelRtpLogCategoriesInitialize) {
            for (const char *category : {"ZelIce", "ZelStun", "ZelRateShaper", "ZelTransport"})
                if (ZelLogCategoryFind(category) == -1) failures.push_back(std::string(category) + " not up before RTP");
        }
    }
};

TEST(ZelRtpModule, WhatRtpStandsOnComesUpBeforeItAndGoesDownAfterIt)
{
    RtpWatch watch;
    ASSERT_TRUE(watch.Run(ZelRtpInitialize, ZelRtpUninitialize));
    // Comparing with an empty vector prints the collected messages when the check fails.
    EXPECT_EQ(watch.failures, std::vector<std::string>{});
    // Nested tables go down inside their module's entry, so only the RTP table's own order is
    // read here.
    watch.ExpectDownBefore({
        {ZelMediaTransportUninitialize, ZelRateShaperUninitialize},
        {ZelRateShaperUninitialize, ZelIceUninitialize},
        {ZelIceUninitialize, ZelStunUninitialize},
    });
}

} // namespace rtpmodule_test
