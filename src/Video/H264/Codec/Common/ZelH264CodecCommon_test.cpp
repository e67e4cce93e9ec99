// The module of the common codec tools: counted up and down through its table (a refused entry
// leaves nothing up), its category registered once, nested calls only counting, and an extra
// uninitialise stopping the process.
#include "Video/H264/Codec/Common/ZelH264CodecCommon.h"

#include <gtest/gtest.h>

#include "Os/ZelLog.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelInitTableRefusal.h"

namespace h264_codec_common_module_test {
namespace {

TEST(H264CodecCommonModule, CountsUpAndDownRegisteringItsCategoryOnce)
{
    const int refused =
        zeltest::ForEachRefusedEntry(ZelH264CodecCommonInitialize, ZelH264CodecCommonUninitialize, [&](int n) {
            EXPECT_EQ(ZelLogCategoryFind("ZelH264CodecCommon"), -1) << "entry " << n << " refused";
        });
    EXPECT_GE(refused, 6);

    ASSERT_TRUE(ZelH264CodecCommonInitialize());
    const ZelInt category = zelH264CodecCommonLogCategory;
    ASSERT_NE(category, -1);
    EXPECT_EQ(ZelLogCategoryFind("ZelH264CodecCommon"), category);
    EXPECT_STREQ(ZelLogCategoryGetDescription(category), "H264CodecCommon related log");
    const ZelInt count = ZelLogCategoryGetCount();
    ASSERT_TRUE(ZelH264CodecCommonInitialize());
    ASSERT_TRUE(ZelH264CodecCommonInitializeModule_());
    EXPECT_EQ(ZelLogCategoryGetCount(), count) << "later calls register nothing";
    EXPECT_EQ(zelH264CodecCommonLogCategory, category);
    ZelH264CodecCommonUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelH264CodecCommon"), category) << "still counted once";
    ZelH264CodecCommonUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelH264CodecCommon"), -1) << "the log went down with the last count";
}

TEST(H264CodecCommonModuleDeathTest, OneUninitialiseTooManyStopsTheProcess)
{
    EXPECT_DEATH(ZelH264CodecCommonUninitialize(), ZelAssertionRegex("*initCount >= 0", "ZelInitTableUninitializeEx", "Utils/ZelMisc"));
}

} // namespace
} // namespace h264_codec_common_module_test
