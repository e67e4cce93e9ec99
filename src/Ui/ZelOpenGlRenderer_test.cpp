#include "Ui/ZelOpenGlRenderer.h"

#include <gtest/gtest.h>

#include <map>

#include "Ui/ZelUi.h"
#include "Ui/ZelWindow.h"
#include "common/ZelLedgerAllocator.h"

namespace {

// The dithering noise: 512 x 512 values from 33 to 69 with the fixed bell-shaped histogram,
// symmetric about 51 (the offset the shader takes off).
TEST(OpenGlRendererNoise, HasItsFixedHistogram)
{
    const int counts[19] = {1, 3, 9, 24, 59, 136, 297, 606, 1164, 2102, 3566, 5685, 8516, 11988, 15858, 19713, 23028, 25279, 26076};
    std::map<int, int> histogram;
    const ZelUint8 *noise = ZelOpenGlRendererNoise_();
    for (int i = 0; i < 512 * 512; ++i) ++histogram[noise[i]];
    ASSERT_EQ(histogram.size(), 37u);
    for (int v = 33; v <= 69; ++v) EXPECT_EQ(histogram[v], counts[v <= 51 ? v - 33 : 69 - v]) << v;
    EXPECT_EQ(ZelOpenGlRendererNoise_(), noise) << "one table";
    int firstRowLevels = 0; // shuffled, not sorted
    for (int i = 1; i < 512; ++i) firstRowLevels += noise[i] != noise[i - 1];
    EXPECT_GT(firstRowLevels, 300);
}

// Without a view a window's renderer has no surface to draw on: construction fails, nothing
// stays behind, and the window's frame step reports 4.
TEST(OpenGlRendererWindow, WithoutAViewTheFrameStepGivesFour)
{
    ASSERT_TRUE(ZelUiInitialize());
    ZelLedgerAllocator ledger;
    ZelWindow w;
    ASSERT_NE(ZelWindowConstruct(&w, 16, 16, nullptr, nullptr, ledger), nullptr);
    EXPECT_EQ(w.ditherMode, 2);
    ZelOpenGlRenderer r;
    EXPECT_EQ(ZelOpenGlRendererConstruct(&r, &w, ledger), nullptr);
    ZelMediaFormat f;
    ZelMediaFormatConstructFromString(&f, "I420");
    ZelVideoFrame frame;
    ASSERT_NE(ZelVideoFrameConstructWithFormat(&frame, &f, 16, 16, nullptr, 0, nullptr, ledger), nullptr);
    const ZelWindowRect dest = {0, 0, 16, 16};
    EXPECT_EQ(ZelWindowRenderImage_(&w, &frame, &dest), 4);
    EXPECT_EQ(w.renderer, nullptr);
    ZelVideoFrameDestruct(&frame);
    ZelWindowDestruct(&w);
    ZelUiUninitialize();
}

} // namespace
