// The codec-common module: its table counting up and down (a failing entry leaves nothing up),
// its two categories registered once and in order, a full log leaving them unregistered without
// failing, and the sample aspect ratios of every aspect-ratio code.
#include "Video/CodecCommon/ZelVideoCodecCommon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelProcessFootprint.h"

namespace codec_common_module_test {
namespace {

TEST(VideoCodecCommonModule, CountsUpAndDownRegisteringItsCategoriesOnce)
{
    const zeltest::ProcessFootprint down = zeltest::ProcessFootprint::Now();
    const int refused = zeltest::ForEachRefusedEntry(ZelVideoCodecCommonInitialize, ZelVideoCodecCommonUninitialize, [&](int n) {
        EXPECT_EQ(zeltest::ProcessFootprint::Now(), down) << "entry " << n << " refused";
        EXPECT_EQ(ZelLogCategoryFind("ZelVideoCodecCommon"), -1) << "entry " << n << " refused";
    });
    EXPECT_GE(refused, 4);

    ASSERT_TRUE(ZelVideoCodecCommonInitialize());
    const ZelInt count = ZelLogCategoryGetCount();
    ASSERT_TRUE(ZelVideoCodecCommonInitialize());
    EXPECT_EQ(ZelLogCategoryGetCount(), count) << "a nested initialisation registers nothing";
    ZelVideoCodecCommonUninitialize();
    // Still counted once: the log (and the layers under it) stay up with the categories.
    ASSERT_NE(zelVideoCodecCommonLogCategory, -1);
    EXPECT_EQ(ZelLogCategoryFind("ZelVideoCodecCommon"), zelVideoCodecCommonLogCategory);
    EXPECT_EQ(ZelLogCategoryFind("ZelPace"), zelPaceLogCategory);
    EXPECT_GT(zelPaceLogCategory, zelVideoCodecCommonLogCategory);
    EXPECT_STREQ(ZelLogCategoryGetDescription(zelVideoCodecCommonLogCategory), "Video codec common related log");
    EXPECT_STREQ(ZelLogCategoryGetDescription(zelPaceLogCategory), "PACE related log");
    ZelVideoCodecCommonUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelPace"), -1);
    EXPECT_EQ(zeltest::ProcessFootprint::Now(), down);
}

TEST(VideoCodecCommonModule, AFullLogLeavesTheCategoriesUnregisteredAndTheNextStartTriesAgain)
{
    ASSERT_TRUE(ZelOsInitialize());
    // The log keeps the names it is given: they live as long as the log is up.
    std::vector<std::string> fillers;
    fillers.reserve(ZEL_LOG_MAX_CATEGORIES + 1);
    for (int i = 0; i <= ZEL_LOG_MAX_CATEGORIES; ++i) {
        fillers.push_back("Filler" + std::to_string(i));
        if (ZelLogRegisterCategory(fillers.back().c_str(), "fills the log") == -1) break;
    }
    ASSERT_EQ(ZelLogCategoryGetCount(), ZEL_LOG_MAX_CATEGORIES);
    ASSERT_TRUE(ZelVideoCodecCommonInitialize());
    EXPECT_EQ(ZelLogCategoryFind("ZelVideoCodecCommon"), -1);
    ZelVideoCodecCommonUninitialize();
    ZelOsUninitialize(); // the log goes down and forgets every category

    ASSERT_TRUE(ZelVideoCodecCommonInitialize());
    EXPECT_NE(ZelLogCategoryFind("ZelVideoCodecCommon"), -1);
    EXPECT_EQ(ZelLogCategoryFind("ZelVideoCodecCommon"), zelVideoCodecCommonLogCategory);
    EXPECT_EQ(ZelLogCategoryFind("ZelPace"), zelPaceLogCategory);
    ZelVideoCodecCommonUninitialize();
}

TEST(VideoSampleAspectRatio, EveryCodeGivesItsRatioAndTheExtendedCodeKeepsTheCallersPair)
{
    struct Case {
        ZelUint idc;
        ZelUint16 width, height;
    };
    const Case cases[] = {{0, 1, 1},    {1, 1, 1},   {2, 12, 11},  {3, 10, 11}, {4, 16, 11},  {5, 40, 33},
                          {6, 24, 11},  {7, 20, 11}, {8, 32, 11},  {9, 80, 33}, {10, 18, 11}, {11, 15, 11},
                          {12, 64, 33}, {13, 160, 99}, {14, 4, 3}, {15, 3, 2},  {16, 2, 1},   {17, 1, 1},
                          {254, 1, 1},  {255, 7, 9},   {256, 1, 1}};
    for (const Case &c : cases) {
        ZelUint16 w = 7, h = 9;
        ZelVideoSampleAspectRatioFromIdc(c.idc, &w, &h);
        EXPECT_EQ(w, c.width) << c.idc;
        EXPECT_EQ(h, c.height) << c.idc;
    }
}

} // namespace
} // namespace codec_common_module_test
