// The module of the VP9 sample kernels: counted up and down through its table (a refused entry
// leaves nothing up), its category registered once, and the loop-filter kernel table filled from
// the processor record when it comes up.
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommon.h"

#include <gtest/gtest.h>

#include "Os/ZelLog.h"
#include "Os/ZelProcessor.h"
#include "Video/Common/ZelVideoCommon.h"
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilter.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelInitTableRefusal.h"

namespace vp9_codec_common_module_test {
namespace {

TEST(Vp9CodecCommonModule, CountsUpAndDownRegisteringItsCategoryOnce)
{
    // Utilities, log, operating system, video common, video codec common, its own entry (and the
    // entries of the tables those run, each refused in turn too).
    const int refused = zeltest::ForEachRefusedEntry(ZelVp9CodecCommonInitialize, ZelVp9CodecCommonUninitialize, [&](int n) {
        for (const char *name : {"ZelVp9CodecCommon", "ZelVideoCodecCommon", "ZelPace", "ZelVideoCommon"})
            EXPECT_EQ(ZelLogCategoryFind(name), -1) << name << ", entry " << n << " refused";
    });
    EXPECT_GE(refused, 6);

    ASSERT_TRUE(ZelVp9CodecCommonInitialize());
    // Used alone, the module brings up the codec-common module it stands on.
    for (const char *name : {"ZelVideoCodecCommon", "ZelPace", "ZelVideoCommon"}) EXPECT_NE(ZelLogCategoryFind(name), -1) << name;
    const ZelInt category = zelVp9CodecCommonLogCategory;
    ASSERT_NE(category, -1);
    EXPECT_EQ(ZelLogCategoryFind("ZelVp9CodecCommon"), category);
    EXPECT_STREQ(ZelLogCategoryGetDescription(category), "Vp9CodecCommon related log");
    const ZelInt count = ZelLogCategoryGetCount();
    ASSERT_TRUE(ZelVp9CodecCommonInitialize());
    ASSERT_TRUE(ZelVp9CodecCommonInitializeModule_());
    EXPECT_EQ(ZelLogCategoryGetCount(), count) << "later calls register nothing";
    EXPECT_EQ(zelVp9CodecCommonLogCategory, category);
    ZelVp9CodecCommonUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelVp9CodecCommon"), category) << "still counted once";
    ZelVp9CodecCommonUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelVp9CodecCommon"), -1) << "the log went down with the last count";
    EXPECT_EQ(ZelLogCategoryFind("ZelVideoCodecCommon"), -1);
}

TEST(Vp9CodecCommonModule, StartFillsTheKernelTableForThisProcessor)
{
    // The processor record is read when the Os layer comes up: held up here (through the
    // video-common module) so that the record is this machine's before the module's own start.
    ASSERT_TRUE(ZelVideoCommonInitialize());
    // What the setter chooses for this machine's record, then an empty table for the start to fill.
    ZelVp9CodecCommonSetSimdFunctions_(ZelProcessorGetInfo());
    const ZelVp9LoopFilterKernelTable chosen = ZelVp9LoopFilterKernels;
    ZelVp9LoopFilterKernels = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(ZelVp9CodecCommonInitialize());
    EXPECT_EQ(ZelVp9LoopFilterKernels.lpfHorEdgeChroma, chosen.lpfHorEdgeChroma);
    EXPECT_EQ(ZelVp9LoopFilterKernels.lpfHorEdge, chosen.lpfHorEdge);
    EXPECT_EQ(ZelVp9LoopFilterKernels.lpfVerEdgeChroma, chosen.lpfVerEdgeChroma);
    EXPECT_EQ(ZelVp9LoopFilterKernels.lpfVerEdge, chosen.lpfVerEdge);
    if (ZelProcessorGetInfo()->hasAvx2) {
        EXPECT_EQ(ZelVp9LoopFilterKernels.lpfVerEdge, ZelVp9LoopFilterVerEdgeAvx2_);
    } else if (ZelProcessorGetInfo()->hasSse41) {
        EXPECT_EQ(ZelVp9LoopFilterKernels.lpfVerEdge, ZelVp9LoopFilterVerEdgeSse41_);
    }
    EXPECT_NE(ZelVp9LoopFilterKernels.lpfVerEdge, nullptr);
    ZelVp9CodecCommonUninitialize();
    ZelVideoCommonUninitialize();
}

TEST(Vp9CodecCommonModuleDeathTest, OneUninitialiseTooManyStopsTheProcess)
{
    EXPECT_DEATH(ZelVp9CodecCommonUninitialize(), ZelAssertionRegex("*initCount >= 0", "ZelInitTableUninitializeEx", "Utils/ZelMisc"));
}

} // namespace
} // namespace vp9_codec_common_module_test
