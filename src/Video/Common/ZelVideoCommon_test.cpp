// The video-common module: its table counting up and down (a failing entry leaves nothing up),
// its two categories registered once, the kernels chosen at the first initialisation; the
// version and build texts, the quality levels and the DQ table's look-ups.
#include "Video/Common/ZelVideoCommon.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Utils/ZelUtils.h"
#include "Video/Common/ZelVideoDsp.h"
#include "common/ZelInitTableRefusal.h"
#include "common/ZelProcessFootprint.h"
#include "common/ZelTestText.h"

namespace video_common_module_test {
namespace {

// First each table entry is refused in turn, then the count is taken 0, 1, 2, 1, 0, with the
// categories and the process footprint checked on the way.
TEST(VideoCommonModule, CountsUpAndDownRegisteringItsCategoriesOnceAndChoosingTheKernels)
{
    const zeltest::LayerDownForTheTest base(ZelVideoCommonInitialize, ZelVideoCommonUninitialize);
    // The baseline for every refused round and for the final shutdown.
    const zeltest::ProcessFootprint down = zeltest::ProcessFootprint::Now();
    const int refused = zeltest::ForEachRefusedEntry(ZelVideoCommonInitialize, ZelVideoCommonUninitialize, [&](int n) {
        EXPECT_EQ(zeltest::ProcessFootprint::Now(), down) << "entry " << n << " refused";
        EXPECT_EQ(ZelLogCategoryFind("ZelVideoCommon"), -1) << "entry " << n << " refused";
    });
    // The module's table alone has seven entries; more may be counted.
    EXPECT_GE(refused, 7);

    // Cleared first, so a pointer set earlier cannot pass for one chosen by this initialisation.
    ZelTemporalFilterMacroblock = nullptr;
    ASSERT_TRUE(ZelVideoCommonInitialize());
    EXPECT_NE(ZelTemporalFilterMacroblock, nullptr);
    const ZelInt count = ZelLogCategoryGetCount();
    ASSERT_TRUE(ZelVideoCommonInitialize());
    EXPECT_EQ(ZelLogCategoryGetCount(), count) << "a nested initialisation registers nothing";
    // Brings the count from 2 to 1: the module stays up and its categories can still be found.
    ZelVideoCommonUninitialize();
    // Must come before the look-ups: an unknown name also gives -1, so two failures would compare
    // equal.
    ASSERT_NE(zelVideoCommonLogCategory, -1);
    EXPECT_EQ(ZelLogCategoryFind("ZelVideoCommon"), zelVideoCommonLogCategory);
    EXPECT_EQ(ZelLogCategoryFind("ZelVideoBuffer"), zelVideoBufferLogCategory);
    EXPECT_STREQ(ZelLogCategoryGetDescription(zelVideoCommonLogCategory), "VideoCommon related log");
    EXPECT_STREQ(ZelLogCategoryGetDescription(zelVideoBufferLogCategory), "Video buffer related log");
    ZelVideoCommonUninitialize();
    EXPECT_EQ(ZelLogCategoryFind("ZelVideoCommon"), -1);
    EXPECT_EQ(zeltest::ProcessFootprint::Now(), down);
}

TEST(VideoCommonModule, VersionAndBuildTexts)
{
    ZelString s;
    // The leading "x" has to survive, which shows that the text is appended.
    ZelStringConstructCStr(&s, "x", ZelAllocatorGetDefault());
    ZelVideoCommonAppendVersion(&s);
    const ZelVersion v = ZelVersionGet();
    char expected[32];
    std::snprintf(expected, sizeof expected, "x%u.%u.%u.%u", v >> 24, v >> 16 & 0xFF, v >> 8 & 0xFF, v & 0xFF);
    EXPECT_EQ(zeltest::Str(&s), expected);
    ZelStringAssignCStr(&s, "");
    ZelVideoCommonAppendBuildInfo(&s);
    // Checks the form only, as the compiler's numbers, date and time change between builds. The
    // day may start with a space because __DATE__ pads single digits that way, and the pointer
    // size is fixed at 64 bits.
    const std::regex form(R"(\[\d+\.\d+\.\d+\.\d+\]\[Linux\]\[GCC \d+\.\d+\.\d+\]\[64 bit\]\[Optimized\])"
                          R"(\[[A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d\])");
    EXPECT_TRUE(std::regex_match(zeltest::Str(&s), form)) << zeltest::Str(&s);
    ZelStringDestruct(&s);
}

TEST(VideoCommonModule, QualityLevelsAndTheDqTable)
{
    // Takes both sides of each boundary: 17 and 18, 22 and 23, 32 and 33.
    const std::pair<ZelUint, ZelUint> levels[] = {{0, 4}, {17, 4}, {18, 3}, {22, 3}, {23, 2}, {32, 2}, {33, 1}, {255, 1}};
    for (auto [qp, level] : levels) EXPECT_EQ(ZelVideoQualityFromQp(qp), level) << qp;
    EXPECT_EQ(ZelVideoQualityVp8(), 0u);
    EXPECT_EQ(ZelVideoQualityVp9(), 0u);

    EXPECT_EQ(ZelVideoDqTableConstruct(nullptr), nullptr);
    ZelVideoDqTable t;
    ASSERT_EQ(ZelVideoDqTableConstruct(&t), &t);
    for (ZelInt8 l = 0; l < 8; ++l) EXPECT_EQ(ZelVideoDqTableGetNumDq(&t, l), 1);
    EXPECT_EQ(ZelVideoDqTableGetNumDq(&t, 8), 0);
    EXPECT_EQ(ZelVideoDqTableGetNumDq(&t, -1), 0);
    EXPECT_EQ(ZelVideoDqTableGetNumDq(nullptr, 0), 0);
    EXPECT_EQ(ZelVideoDqTableFindDq(&t, 3, 0), 0);
    EXPECT_EQ(ZelVideoDqTableFindDq(&t, 3, 16), -1);
    // Position 1 lies inside the 128-entry array but past the count of 1, so it is refused.
    EXPECT_EQ(ZelVideoDqTableGetDq(&t, 3, 1), -1);
    EXPECT_EQ(ZelVideoDqTableGetDq(&t, 3, -1), -1);
    EXPECT_EQ(t.layers[7].reserved[0], 1);
    // As the scalable code fills it: two temporal layers, the second with three DQ ids.
    t.numTemporalLayers = 2;
    t.layers[1].numDq = 3;
    // 17 is dependency 1, quality 1 (1 x 16 + 1). It is listed twice so that the search must
    // return the first position, 1, while position 2 can still be read.
    t.layers[1].dq[0] = 0, t.layers[1].dq[1] = 17, t.layers[1].dq[2] = 17;
    EXPECT_EQ(ZelVideoDqTableFindDq(&t, 1, 17), 1);
    EXPECT_EQ(ZelVideoDqTableGetDq(&t, 1, 2), 17);
    // Layer 2 still holds a count of 1 from construction; the answer is 0 because the table now
    // has two layers.
    EXPECT_EQ(ZelVideoDqTableGetNumDq(&t, 2), 0);
    EXPECT_EQ(ZelVideoDqTableFindDq(&t, 2, 0), -1);
    // The list's first byte is still 0, yet with a count of 0 that id must not be found.
    t.layers[0].numDq = 0;
    EXPECT_EQ(ZelVideoDqTableFindDq(&t, 0, 0), -1);
    ZelVideoDqTableDestruct(&t);
}

} // namespace
} // namespace video_common_module_test
