// The encoder's module: counted up and down through its table (a refused entry leaves nothing
// up), its log categories registered with the first count and gone with the last, and the kernel
// slots filled for this processor.
#include "Video/H264/Codec/Encoder/ZelH264EncoderModule.h"

#include <gtest/gtest.h>

#include "Os/ZelLog.h"
#include "Os/ZelProcessor.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264TransQuant.h"
#include "common/ZelAssertionRegex.h"
#include "common/ZelInitTableRefusal.h"

namespace h264_encoder_module_test {
namespace {

const char *const kCategories[] = {"ZelH264EncoderSts", "ZelH264EncoderSettings", "ZelH264EncoderAppSharing"};

TEST(H264EncoderModule, CountsUpAndDownWithItsCategoriesAndKernels)
{
    const int refused = zeltest::ForEachRefusedEntry(ZelH264EncoderInitialize, ZelH264EncoderUninitialize, [&](int n) {
        for (const char *name : kCategories) EXPECT_EQ(ZelLogCategoryFind(name), -1) << name << ", entry " << n;
    });
    EXPECT_GE(refused, 6);

    // Slots left with the plain kernels show that the initialisation chose them again.
    ZelProcessorInfo plain{};
    ZelH264EncoderSelectKernels_(&plain);
    const ZelTransQuant4x4Fn plain4x4 = ZelTransQuant4x4;
    ASSERT_TRUE(ZelH264EncoderInitialize());
    ZelH264EncoderSelectKernels_(ZelProcessorGetInfo());
    const ZelTransQuant4x4Fn chosen4x4 = ZelTransQuant4x4;
    const ZelTransQuant8x8x4Fn chosen8x8 = ZelTransQuant8x8x4;
    ZelH264EncoderSelectKernels_(&plain);
    EXPECT_EQ(ZelTransQuant4x4, plain4x4);
    ASSERT_TRUE(ZelH264EncoderInitializeModule_());
    EXPECT_EQ(ZelTransQuant4x4, chosen4x4);
    EXPECT_EQ(ZelTransQuant8x8x4, chosen8x8);
    ZelH264EncoderUninitializeModule_();

    for (const char *name : kCategories) EXPECT_NE(ZelLogCategoryFind(name), -1) << name;
    EXPECT_EQ(ZelLogCategoryFind("ZelH264EncoderSts"), zelH264EncoderStsLogCategory);
    const ZelInt count = ZelLogCategoryGetCount();
    ASSERT_TRUE(ZelH264EncoderInitialize());
    EXPECT_EQ(ZelLogCategoryGetCount(), count) << "a nested count registers nothing";
    ZelH264EncoderUninitialize();
    EXPECT_NE(ZelLogCategoryFind("ZelH264EncoderSts"), -1) << "still counted once";
    ZelH264EncoderUninitialize();
    for (const char *name : kCategories) EXPECT_EQ(ZelLogCategoryFind(name), -1) << name << " after the last count";

    // Up again after the log went down: the categories come back.
    ASSERT_TRUE(ZelH264EncoderInitialize());
    for (const char *name : kCategories) EXPECT_NE(ZelLogCategoryFind(name), -1) << name << " the second time";
    ZelH264EncoderUninitialize();
}

TEST(H264EncoderModuleDeathTest, OneUninitialiseTooManyStopsTheProcess)
{
    EXPECT_DEATH(ZelH264EncoderUninitialize(), ZelAssertionRegex("*initCount >= 0", "ZelInitTableUninitializeEx", "Utils/ZelMisc"));
}

} // namespace
} // namespace h264_encoder_module_test
