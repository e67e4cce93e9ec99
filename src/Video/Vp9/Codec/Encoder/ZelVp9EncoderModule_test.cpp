// The encoder module's table: a failing entry leaves nothing up, and once up the encoder's two
// categories read as registered with their descriptions; the module is counted.
#include <gtest/gtest.h>

#include "Os/ZelLog.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9Encoder.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelProcessFootprint.h"

namespace vp9_encoder_module_test {

TEST(ZelVp9EncoderModule, AFailingEntryLeavesNothingUpAndTheCategoriesReadAsRegistered)
{
    // Taken before anything is up, this is the state that each refusal, and the last uninitialize,
    // must return to.
    const zeltest::ProcessFootprint down = zeltest::ProcessFootprint::Now();
    const int refused = zeltest::ForEachRefusedEntry(ZelVp9EncoderInitialize, ZelVp9EncoderUninitialize, [&](int n) {
        EXPECT_EQ(zeltest::ProcessFootprint::Now(), down) << "entry " << n << " refused";
        // The third name is not among the two categories read back below. It must be gone as well,
        // whichever entry was refused.
        for (const char *category : {"ZelVp9EncoderSettings", "ZelVp9EncoderSts", "ZelVp9CodecCommon"})
            EXPECT_EQ(ZelLogCategoryFind(category), -1) << category << ", entry " << n << " refused";
    });
    // Without this, a sweep that refused nothing would pass with none of its checks run.
    EXPECT_GE(refused, 6);

    ASSERT_TRUE(ZelVp9EncoderInitialize());
    // Two initializations against one uninitialize leave a count of one, so the categories must
    // still be registered here. The second uninitialize takes the module down.
    ASSERT_TRUE(ZelVp9EncoderInitialize());
    ZelVp9EncoderUninitialize();
    const struct {
        ZelInt index;
        const char *name, *description;
    } categories[] = {
        {zelVp9EncoderSettingsLogCategory, "ZelVp9EncoderSettings", "Encoder settings related log"},
        {zelVp9EncoderStsLogCategory, "ZelVp9EncoderSts", "Background detection, general rate control, and graceful degradation related log"},
    };
    for (const auto &c : categories) {
        EXPECT_EQ(ZelLogCategoryFind(c.name), c.index) << c.name;
        EXPECT_STREQ(ZelLogCategoryGetDescription(c.index), c.description);
    }
    ZelVp9EncoderUninitialize();
    EXPECT_EQ(zeltest::ProcessFootprint::Now(), down);
}

} // namespace vp9_encoder_module_test
