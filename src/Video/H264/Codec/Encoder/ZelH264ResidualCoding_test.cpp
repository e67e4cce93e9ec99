// Macroblock residual coding on the slice record's work buffers: the residual layouts, the split
// route against the fused one, coefficient elimination and chroma DC thinning on residuals whose
// levels are known, and the trial cost of the transform-size choice.
#include "Video/H264/Codec/Encoder/ZelH264ResidualCoding.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "Video/H264/Codec/Encoder/ZelH264TransQuant.h"

namespace h264_residual_coding_test {
namespace {

std::unique_ptr<ZelH264EncSlice> NewSlice()
{
    return std::make_unique<ZelH264EncSlice>();
}

// Sets one 4x4 luma block (quadrant q, sub-block b) of the residual to a flat value.
void FlatLumaBlock(ZelH264EncSlice &s, int q, int b, int value)
{
    static constexpr int kSub[4] = {0, 4, 32, 36};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) s.coefY[64 * q + kSub[b] + 8 * r + c] = ZelInt16(value);
}

TEST(H264ResidualCodingTest, ResidualTakesTheQuadrantAndChromaLayouts)
{
    auto s = NewSlice();
    std::vector<ZelUint8> y(16 * 20), cb(8 * 10), cr(8 * 10);
    for (size_t k = 0; k < y.size(); ++k) y[k] = ZelUint8(k % 251);
    for (size_t k = 0; k < cb.size(); ++k) cb[k] = ZelUint8(3 * k), cr[k] = ZelUint8(5 * k);
    for (int k = 0; k < 256; ++k) s->predY[k] = ZelUint8(k / 3), s->baseResidualY[k] = ZelInt16(k % 7 - 3);
    for (int k = 0; k < 64; ++k) s->predCb[k] = ZelUint8(k), s->predCr[k] = ZelUint8(2 * k), s->baseResidualCb[k] = 1;
    for (int withBase = 0; withBase < 2; ++withBase) {
        ZelH264FormResidualMb_(y.data(), cb.data(), cr.data(), 20, 10, s.get(), ZelUint8(withBase));
        // Row 9, column 13 lies in quadrant 3 at (5, 1).
        const int expectY = y[9 * 20 + 13] - s->predY[9 * 16 + 13] - (withBase ? s->baseResidualY[9 * 16 + 13] : 0);
        EXPECT_EQ(s->coefY[64 * 3 + 8 * 1 + 5], expectY);
        // Chroma row 5, column 6: block 3 at (2, 1).
        EXPECT_EQ(s->coefCb[16 * 3 + 4 * 1 + 2], cb[5 * 10 + 6] - s->predCb[5 * 8 + 6] - (withBase ? 1 : 0));
        EXPECT_EQ(s->coefCr[16 * 3 + 4 * 1 + 2], cr[5 * 10 + 6] - s->predCr[5 * 8 + 6]);
        int sum = 0;
        for (int k = 0; k < 16; ++k) sum += s->coefCb[16 * 2 + k];
        EXPECT_EQ(s->dcCb[2], sum);
    }
}

TEST(H264ResidualCodingTest, SplitRouteEqualsTheFusedRouteWithoutElimination)
{
    std::mt19937 rng(6);
    for (int round = 0; round < 200; ++round) {
        auto fused = NewSlice();
        for (auto &v : fused->coefY) v = ZelInt16(int(rng() % 41) - 20);
        for (auto &v : fused->coefCb) v = ZelInt16(int(rng() % 21) - 10);
        for (auto &v : fused->coefCr) v = ZelInt16(int(rng() % 21) - 10);
        for (int k = 0; k < 4; ++k) {
            int a = 0, b = 0;
            for (int i = 0; i < 16; ++i) a += fused->coefCb[16 * k + i], b += fused->coefCr[16 * k + i];
            fused->dcCb[k] = ZelInt16(a), fused->dcCr[k] = ZelInt16(b);
        }
        auto split = std::make_unique<ZelH264EncSlice>(*fused);
        const int qp = int(rng() % 52), qpCb = int(rng() % 52), qpCr = int(rng() % 52), intra = int(rng() % 2);
        const ZelUint8 t8 = ZelUint8(rng() % 2);
        ZelH264TransQuantMb_(fused.get(), qp, qpCb, qpCr, intra, &t8, 0, nullptr, 0, 15);
        ZelH264TransformMb_(split.get(), t8);
        ZelH264QuantMb_(split.get(), qp, qpCb, qpCr, intra, t8, 0, 15);
        ASSERT_EQ(0, std::memcmp(fused->coefY, split->coefY, sizeof fused->coefY)) << round;
        ASSERT_EQ(0, std::memcmp(fused->coefCb, split->coefCb, sizeof fused->coefCb));
        ASSERT_EQ(0, std::memcmp(fused->coefCr, split->coefCr, sizeof fused->coefCr));
        ASSERT_EQ(0, std::memcmp(fused->dcCb, split->dcCb, 8 * sizeof(ZelInt16)));
        ASSERT_EQ(fused->cbpY, split->cbpY);
        ASSERT_EQ(fused->cbpC, split->cbpC);
    }
}

// At qp 30, inter: a flat 4x4 residual of 5 quantises to a lone DC level of 1, of 10 to 2.
TEST(H264ResidualCodingTest, EliminationClearsCheapIsolatedLevels)
{
    const ZelUint8 no8x8 = 0;
    struct Case {
        const char *name;
        std::vector<std::array<int, 3>> blocks; // quadrant, sub-block, flat value
        ZelInt32 intra, scanEnd;
        ZelUint8 eliminate, expectCbpY;
    };
    const Case cases[] = {
        {"one lone 1: the whole macroblock cleared", {{0, 2, 5}}, 0, 15, 1, 0},
        {"two lone 1s: total 6, each quadrant cleared", {{0, 0, 5}, {3, 1, 5}}, 0, 15, 1, 0},
        {"a 2 keeps its quadrant and the macroblock", {{0, 0, 5}, {1, 3, 10}}, 0, 15, 1, 2},
        {"no elimination for intra base-layer macroblocks", {{0, 2, 5}}, 1, 15, 1, 1},
        {"no elimination for a partial scan", {{0, 2, 5}}, 0, 14, 1, 1},
        {"no elimination when the layer turns it off", {{0, 2, 5}}, 0, 15, 0, 1},
    };
    for (const Case &c : cases) {
        auto s = NewSlice();
        for (const auto &b : c.blocks) FlatLumaBlock(*s, b[0], b[1], b[2]);
        ZelH264TransQuantMb_(s.get(), 30, 30, 30, c.intra, &no8x8, c.eliminate, nullptr, 0, c.scanEnd);
        EXPECT_EQ(s->cbpY, c.expectCbpY) << c.name;
        if (c.expectCbpY == 0) {
            for (ZelInt16 v : s->coefY) ASSERT_EQ(v, 0) << c.name;
        }
    }
}

TEST(H264ResidualCodingTest, LoneChromaDcLevelsAreThinnedAtLowQp)
{
    for (int qp : {17, 18}) {
        for (int route = 0; route < 2; ++route) {
            auto s = NewSlice();
            // Every Cb block flat -1: the only DC level after the Hadamard is f00 = -64, level -1.
            for (auto &v : s->coefCb) v = -1;
            for (auto &d : s->dcCb) d = -16;
            const ZelUint8 no8x8 = 0;
            if (route == 0) {
                ZelH264TransQuantMb_(s.get(), qp, qp, qp, 0, &no8x8, 1, nullptr, 0, 15);
            } else {
                ZelH264TransformMb_(s.get(), 0);
                ZelH264QuantMb_(s.get(), qp, qp, qp, 0, 0, 0, 15);
            }
            EXPECT_EQ(s->cbpC, qp == 17 ? 0 : 1) << "qp " << qp << " route " << route;
            EXPECT_EQ(s->dcCb[0], qp == 17 ? 0 : -1);
        }
    }
    // The thinning step alone: sums capped at 255 per level, the Cb sum returned.
    ZelInt16 dc[8] = {1, 0, 0, 0, 0, -1, 1, 0};
    ZelUint8 cbpC = 1;
    EXPECT_EQ(ZelThinChromaDc_Sse2_(dc, &cbpC), 1u);
    EXPECT_EQ(cbpC, 1) << "Cr keeps its two levels";
    EXPECT_EQ(dc[0], 0);
    EXPECT_EQ(dc[5], -1);
    ZelInt16 big[8] = {-1000, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ZelThinChromaDc_Sse2_(big, &cbpC), 255u);
}

TEST(H264ResidualCodingTest, TrialCostIsTheSadPlusTheWeightedRate)
{
    auto s = NewSlice();
    std::vector<ZelUint8> src(16 * 16, 100), recon(16 * 20, 97);
    // cbpY 0: the distortion alone.
    EXPECT_EQ(ZelH264ResidualCostMb_(s.get(), 0, 30, src.data(), 16, recon.data(), 20), 256u * 3u);
    // One level of 3 at the first position of quadrant 0: 255 zeros trail, rate 3 + 4 + 0.
    s->coefY[0] = 3;
    s->cbpY = 1;
    EXPECT_EQ(ZelH264ResidualCostMb_(s.get(), 1, 30, src.data(), 16, recon.data(), 20),
              256u * 3u + ZelH264MeLambdaTable[30] * 7u);
    // A level at the last position of quadrant 2: no trailing zeros there.
    s->coefY[128 + 63] = -2;
    s->cbpY = 5;
    const ZelUint32 rate = (3 + 2) + 4 * 2 + (256 - 2 - (63 + 64 + 0 + 64)) / 8;
    EXPECT_EQ(ZelH264ResidualCostMb_(s.get(), 1, 51, src.data(), 16, recon.data(), 20),
              256u * 3u + ZelH264MeLambdaTable[51] * rate);
    EXPECT_EQ(ZelH264MeLambdaTable[17], 1u);
    EXPECT_EQ(ZelH264MeLambdaTable[18], 2u);
}

} // namespace
} // namespace h264_residual_coding_test
