// The media payload module's table: a failing entry leaves nothing up, RTP comes up under it, the
// nine categories read as registered, and the media connections' state is reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MediaPayload/ZelMediaConnectionModule.h"
#include "MediaPayload/ZelMediaPayload.h"
#include "Os/ZelLog.h"
#include "Rtp/ZelRtpModule.h"
#include "Transport/ZelTransportModule.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelProcessFootprint.h"

namespace mediapayloadmodule_test {

TEST(ZelMediaPayloadModule, AFailingEntryLeavesNothingUpAndTheCategoriesReadAsRegistered)
{
    // Taken before anything is started; the later comparisons need this untouched state as their
    // baseline.
    const zeltest::ProcessFootprint down = zeltest::ProcessFootprint::Now();
    const int refused = zeltest::ForEachRefusedEntry(ZelMediaPayloadInitialize, ZelMediaPayloadUninitialize, [&](int n) {
        EXPECT_EQ(zeltest::ProcessFootprint::Now(), down) << "entry " << n << " refused";
        // The RTP category belongs to a lower layer, so its absence shows that modules started
        // before the refused entry were taken down again.
        EXPECT_EQ(ZelLogCategoryFind("ZelRtp"), -1) << "entry " << n << " refused";
    });
    // The module's own table has seven entries, so a greater count must include more than those.
    EXPECT_GT(refused, 7);

    ASSERT_TRUE(ZelMediaPayloadInitialize());
    EXPECT_EQ(ZelMediaConnectionModuleNextInstance(), 1u);
    EXPECT_EQ(ZelMediaConnectionModuleNextInstance(), 2u);
    ASSERT_TRUE(ZelMediaPayloadInitialize()); // counted: no reset
    EXPECT_EQ(ZelMediaConnectionModuleNextInstance(), 3u);
    // Balances the second start only. The module is still up, which the category checks below
    // depend on.
    ZelMediaPayloadUninitialize();
    // The indices are copied by value, so this array has to be built after the start; earlier it
    // would hold -1 throughout.
    const struct {
        ZelInt index;
        const char *name, *description;
    } categories[] = {
        {zelMediaPayloadLogCategory, "ZelMediaPayload", "RTP Payload Formatting"},
        {zelMediaConnectionLogCategory, "ZelMediaConnection", "Media Connection Management"},
        {zelDelayDiffTrackerLogCategory, "ZelDelayDiffTracker", "Delay Difference Calculation"},
        {zelAbaLogCategory, "ZelAba", "Automatic Bandwidth Adjustment Framework"},
        {zelAbaAlgorithmLogCategory, "ZelAbaAlgorithm", "Automatic Bandwidth Adjustment Algorithm"},
        {zelTfrcLossLogCategory, "ZelTfrcLoss", "TCP-Friendly Rate Control Loss Event Rate Calculation"},
        {zelRedRtpLogCategory, "ZelRedRtp", "RED Rtp logging"},
        {zelEnergyRankerLogCategory, "ZelEnergyRanker", "Energy Ranker logging"},
        {zelFecLogCategory, "ZelFec", "Forward Error Correction"},
    };
    for (std::size_t i = 0; i < std::size(categories); ++i) {
        const auto &c = categories[i];
        EXPECT_EQ(ZelLogCategoryFind(c.name), c.index) << c.name;
        EXPECT_STREQ(ZelLogCategoryGetDescription(c.index), c.description) << c.name;
        // Indices must be consecutive from the first category: zelDelayDiffTrackerLogCategory, at
        // i = 2, has to equal the first index plus 2.
        EXPECT_EQ(c.index, zelMediaPayloadLogCategory + ZelInt(i)) << "registered in order";
    }
    EXPECT_NE(ZelLogCategoryFind("ZelRtp"), -1);
    ZelMediaPayloadUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelMediaPayload"), -1);
    EXPECT_EQ(zeltest::ProcessFootprint::Now(), down);

    // A new start resets the media connections' state.
    ASSERT_TRUE(ZelMediaPayloadInitialize());
    // Three numbers were handed out before the shutdown, so without a reset this would be 4.
    EXPECT_EQ(ZelMediaConnectionModuleNextInstance(), 1u);
    ZelMediaPayloadUninitialize();
}

// Looks at the log at the moment the category step comes by. categoriesChecked tells a step that
// never came from one that came while RTP was down.
struct PayloadWatch : zeltest::InitWatch {
    bool categoriesChecked = false;
    bool rtpUpBeforeCategories = false;
    void Check(ZelBool (*initialize)(void)) override
    {
        // The step is recognised by its function address, so the module's table must name this
        // very function.
        if (initialize != ZelMediaPayloadLogCategoriesInitialize) return;
        categoriesChecked = true;
        rtpUpBeforeCategories = ZelLogCategoryFind("ZelRtp") != -1;
    }
};

TEST(ZelMediaPayloadModule, RtpComesUpBeforeThePayloadLayerAndGoesDownAfterIt)
{
    PayloadWatch watch;
    ASSERT_TRUE(watch.Run(ZelMediaPayloadInitialize, ZelMediaPayloadUninitialize));
    EXPECT_TRUE(watch.categoriesChecked);
    EXPECT_TRUE(watch.rtpUpBeforeCategories);
    // In each pair the first function must run before the second. Chained, the two pairs also put
    // the media connections before the transports.
    watch.ExpectDownBefore({{ZelMediaConnectionModuleUninitialize, ZelRtpUninitialize},
                            {ZelRtpUninitialize, ZelTransportUninitialize}});
}

} // namespace mediapayloadmodule_test
