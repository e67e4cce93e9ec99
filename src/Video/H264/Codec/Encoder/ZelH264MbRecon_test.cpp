// The encoder's macroblock paths end to end: at QP 0 every path reconstructs its source within a
// small error (a misplaced block or a wrong DC path shows as a large one), a macroblock without
// coded levels reconstructs as its prediction, the base layer's residual and coefficients enter
// as the modes say, and the coefficient planes keep the scaled chroma DC levels.
#include "Video/H264/Codec/Encoder/ZelH264MbRecon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264Reconstruct.h"

namespace h264_mb_recon_test {
namespace {

struct Planes {
    static constexpr int kStrideY = 24, kStrideC = 12;
    std::vector<ZelUint8> srcY = std::vector<ZelUint8>(16 * kStrideY), srcCb = std::vector<ZelUint8>(8 * kStrideC),
                          srcCr = std::vector<ZelUint8>(8 * kStrideC);
    std::vector<ZelInt16> coefY = std::vector<ZelInt16>(16 * kStrideY), coefCb = std::vector<ZelInt16>(8 * kStrideC),
                          coefCr = std::vector<ZelInt16>(8 * kStrideC);
    std::vector<ZelInt16> resY = coefY, resCb = coefCb, resCr = coefCr;
    std::vector<ZelUint8> recY = srcY, recCb = srcCb, recCr = srcCr;
    std::unique_ptr<ZelH264EncSlice> slice = std::make_unique<ZelH264EncSlice>();

    explicit Planes(unsigned seed, int spread)
    {
        std::mt19937 rng(seed);
        for (auto *p : {&srcY, &srcCb, &srcCr})
            for (auto &s : *p) s = ZelUint8(rng());
        // Predictions near the source, as motion compensation gives them.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                slice->predY[16 * y + x] = ZelUint8(std::clamp(srcY[size_t(y * kStrideY + x)] + int(rng() % (2 * spread + 1)) - spread, 0, 255));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                slice->predCb[8 * y + x] = ZelUint8(std::clamp(srcCb[size_t(y * kStrideC + x)] + int(rng() % (2 * spread + 1)) - spread, 0, 255));
                slice->predCr[8 * y + x] = ZelUint8(std::clamp(srcCr[size_t(y * kStrideC + x)] + int(rng() % (2 * spread + 1)) - spread, 0, 255));
            }
    }
    void CodeInter(int qp, ZelUint8 t8, ZelInt32 intra = 0)
    {
        ZelH264CodeInterMb_(srcY.data(), srcCb.data(), srcCr.data(), kStrideY, kStrideC, coefY.data(), coefCb.data(),
                            coefCr.data(), kStrideY, kStrideC, resY.data(), resCb.data(), resCr.data(), kStrideY,
                            kStrideC, recY.data(), recCb.data(), recCr.data(), kStrideY, kStrideC, slice->predY,
                            slice->predCb, slice->predCr, slice.get(), qp, qp, qp, intra, &t8, 0, 1, nullptr, 0, 15);
    }
    int MaxError() const
    {
        int e = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) e = std::max(e, std::abs(srcY[size_t(y * kStrideY + x)] - recY[size_t(y * kStrideY + x)]));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const size_t k = size_t(y * kStrideC + x);
                e = std::max({e, std::abs(srcCb[k] - recCb[k]), std::abs(srcCr[k] - recCr[k])});
            }
        return e;
    }
};

TEST(H264MbReconTest, InterPathReconstructsItsSourceAtQp0)
{
    for (ZelUint8 t8 : {ZelUint8(0), ZelUint8(1)}) {
        for (unsigned seed = 1; seed <= 20; ++seed) {
            Planes p(seed, 40);
            p.CodeInter(0, t8);
            ASSERT_NE(p.slice->cbpY, 0);
            ASSERT_EQ(p.slice->cbpC, 2);
            EXPECT_LE(p.MaxError(), 2) << "transform8x8 " << int(t8) << " seed " << seed;
            // The residual plane holds the decoded residual: prediction + residual is the recon.
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                    ASSERT_EQ(p.recY[size_t(y * 24 + x)],
                              std::clamp(p.slice->predY[16 * y + x] + p.resY[size_t(y * 24 + x)], 0, 255));
        }
    }
}

TEST(H264MbReconTest, UncodedInterMacroblockIsItsPrediction)
{
    Planes p(3, 0); // prediction equals source
    std::fill(p.coefY.begin(), p.coefY.end(), ZelInt16(77));
    std::fill(p.resCb.begin(), p.resCb.end(), ZelInt16(77));
    p.CodeInter(26, 0);
    EXPECT_EQ(p.slice->cbpY, 0);
    EXPECT_EQ(p.slice->cbpC, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(p.recY[size_t(y * 24 + x)], p.srcY[size_t(y * 24 + x)]);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(p.coefY[size_t(y * 24 + x)], 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(p.resCb[size_t(y * 12 + x)], 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) ASSERT_EQ(p.recCr[size_t(y * 12 + x)], p.srcCr[size_t(y * 12 + x)]);
}

// Without coefficient planes the inter path keeps only the reconstruction: its levels, coded
// block pattern and samples equal those with planes, at QPs where luma, chroma AC, chroma DC
// only or nothing is coded; where nothing is coded the residual scratch is left as it was.
TEST(H264MbReconTest, InterPathWithoutCoefficientPlanesReconstructsTheSame)
{
    // chroma: 0 as made, 1 the prediction is the source, 2 it is the source less a constant.
    struct Case {
        unsigned seed;
        int spread, qp;
        ZelUint8 t8;
        int chroma;
    };
    const Case cases[] = {{1, 40, 0, 0, 0},  {2, 40, 0, 1, 0},  {3, 12, 24, 0, 0}, {4, 12, 24, 1, 1},
                          {5, 6, 30, 0, 1},  {6, 3, 36, 0, 2},  {7, 3, 36, 1, 0},  {8, 0, 26, 0, 0},
                          {9, 1, 40, 0, 0},  {10, 25, 18, 1, 2}, {11, 20, 20, 0, 1}, {12, 0, 20, 0, 2}};
    bool sawLumaOnly = false, sawNothing = false, sawChromaDcOnly = false;
    for (const Case &c : cases) {
        Planes with(c.seed, c.spread), without(c.seed, c.spread);
        for (Planes *p : {&with, &without})
            for (int y = 0; y < 8 && c.chroma != 0; ++y)
                for (int x = 0; x < 8; ++x) {
                    const int d = c.chroma == 2 ? 9 : 0;
                    p->slice->predCb[8 * y + x] = ZelUint8(std::max(p->srcCb[size_t(y * Planes::kStrideC + x)] - d, 0));
                    p->slice->predCr[8 * y + x] = ZelUint8(std::max(p->srcCr[size_t(y * Planes::kStrideC + x)] - d, 0));
                }
        with.CodeInter(c.qp, c.t8);
        std::fill(without.resY.begin(), without.resY.end(), ZelInt16(77));
        std::fill(without.resCb.begin(), without.resCb.end(), ZelInt16(77));
        std::fill(without.resCr.begin(), without.resCr.end(), ZelInt16(77));
        ZelUint8 t8 = c.t8;
        ZelH264CodeInterMb_(without.srcY.data(), without.srcCb.data(), without.srcCr.data(), Planes::kStrideY,
                            Planes::kStrideC, nullptr, nullptr, nullptr, 0, 0, without.resY.data(), without.resCb.data(),
                            without.resCr.data(), Planes::kStrideY, Planes::kStrideC, without.recY.data(),
                            without.recCb.data(), without.recCr.data(), Planes::kStrideY, Planes::kStrideC,
                            without.slice->predY, without.slice->predCb, without.slice->predCr, without.slice.get(),
                            c.qp, c.qp, c.qp, 0, &t8, 0, 1, nullptr, 0, 15);
        const ZelH264EncSlice &a = *with.slice, &b = *without.slice;
        ASSERT_EQ(a.cbpY, b.cbpY) << c.seed;
        ASSERT_EQ(a.cbpC, b.cbpC) << c.seed;
        EXPECT_EQ(std::memcmp(a.coefY, b.coefY, sizeof a.coefY), 0) << c.seed;
        EXPECT_EQ(std::memcmp(a.coefCb, b.coefCb, sizeof a.coefCb), 0) << c.seed;
        EXPECT_EQ(std::memcmp(a.coefCr, b.coefCr, sizeof a.coefCr), 0) << c.seed;
        EXPECT_EQ(std::memcmp(a.dcCb, b.dcCb, sizeof a.dcCb), 0) << c.seed;
        EXPECT_EQ(with.recY, without.recY) << c.seed;
        EXPECT_EQ(with.recCb, without.recCb) << c.seed;
        EXPECT_EQ(with.recCr, without.recCr) << c.seed;
        if (a.cbpY == 0) {
            for (ZelInt16 v : without.resY) {
                ASSERT_EQ(v, 77) << c.seed;
            }
        }
        if (a.cbpC == 0) {
            for (ZelInt16 v : without.resCb) {
                ASSERT_EQ(v, 77) << c.seed;
            }
            for (ZelInt16 v : without.resCr) {
                ASSERT_EQ(v, 77) << c.seed;
            }
        }
        sawLumaOnly = sawLumaOnly || (a.cbpY != 0 && a.cbpC == 0);
        sawNothing = sawNothing || (a.cbpY == 0 && a.cbpC == 0);
        sawChromaDcOnly = sawChromaDcOnly || a.cbpC == 1;
    }
    EXPECT_TRUE(sawNothing);
    EXPECT_TRUE(sawLumaOnly);
    EXPECT_TRUE(sawChromaDcOnly);
}

TEST(H264MbReconTest, CoefficientPlanesKeepTheScaledChromaDc)
{
    Planes p(5, 30);
    p.CodeInter(20, 0);
    ASSERT_NE(p.slice->cbpC, 0);
    const int v = ZelH264DequantTable4x4[20][0];
    const int positions[4] = {0, 4, 4 * 12, 4 * 12 + 4};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(p.coefCb[size_t(positions[k])], ZelInt16(p.slice->dcCb[k] * v)) << k;
        EXPECT_EQ(p.coefCr[size_t(positions[k])], ZelInt16(p.slice->dcCr[k] * v)) << k;
    }
}

TEST(H264MbReconTest, ChromaDcReconstructionIsTheDecodersAtFullPrecision)
{
    // Lone DC levels, and four equal ones, at the largest magnitude whose received values fit 16
    // bits at each QPc: the scaled product itself may not fit (37 x 896 = 33152 at QPc 39), the
    // decoder's kernel still gives the standard's value, and the reconstruction must equal it.
    int beyond16Bits = 0;
    for (int qp = 0; qp < 52; ++qp) {
        SCOPED_TRACE(qp);
        const int v = ZelH264DequantTable4x4[qp][0];
        for (int quarter : {0, 1}) {
            // (L, 0, 0, 0) gives L x v / 2 to every block; (L, L, L, L) gives 2 L x v to the first.
            const int largest = quarter ? 32767 / (2 * v) : std::min(65535 / v, 32767);
            for (int sign : {1, -1}) {
                Planes p(13, 0);
                p.slice->cbpC = 2;
                for (int k = 0; k < 4; ++k) {
                    p.slice->dcCb[k] = ZelInt16(k == 0 || quarter ? sign * largest : 0);
                    p.slice->dcCr[k] = ZelInt16(k == 3 || quarter ? -sign * largest : 0);
                }
                beyond16Bits += largest * v > 32767;
                ZelH264ReconMb_(nullptr, nullptr, nullptr, 0, 0, p.coefY.data(), p.coefCb.data(), p.coefCr.data(),
                                24, 12, p.resY.data(), p.resCb.data(), p.resCr.data(), 24, 12, p.recY.data(),
                                p.recCb.data(), p.recCr.data(), 24, 12, p.slice.get(), 26, qp, qp, 0, 0, 0);
                ZelInt16 cb[4], cr[4];
                ZelH264InvChromaDc_(p.slice->dcCb, cb, qp);
                ZelH264InvChromaDc_(p.slice->dcCr, cr, qp);
                for (int k = 0; k < 4; ++k) {
                    ASSERT_EQ(p.slice->chromaDcReconCb[k], cb[k]) << "level " << p.slice->dcCb[0] << " block " << k;
                    ASSERT_EQ(p.slice->chromaDcReconCr[k], cr[k]) << "level " << p.slice->dcCr[3] << " block " << k;
                }
                ASSERT_EQ(cb[0], quarter ? sign * 2 * largest * v : (sign * largest * v) >> 1);
            }
        }
    }
    EXPECT_GT(beyond16Bits, 40);
}

TEST(H264MbReconTest, IntraBaseLayerUsesTheIntraOffset)
{
    // A flat residual of 4 at qp 30: the DC level is 0 with the inter offset and 1 with the
    // intra one ((64 x 13107 + offset) >> 20).
    Planes inter(9, 0), intra(9, 0);
    for (auto *p : {&inter, &intra}) {
        std::fill(p->srcY.begin(), p->srcY.end(), ZelUint8(100));
        std::fill(std::begin(p->slice->predY), std::end(p->slice->predY), ZelUint8(96));
    }
    inter.CodeInter(30, 0, 0);
    intra.CodeInter(30, 0, 1);
    int sumInter = 0, sumIntra = 0;
    for (int k = 0; k < 256; ++k) sumInter += std::abs(inter.slice->coefY[k]), sumIntra += std::abs(intra.slice->coefY[k]);
    EXPECT_EQ(sumInter, 0);
    EXPECT_EQ(sumIntra, 16);
    EXPECT_EQ(intra.slice->cbpY, 15);
}

TEST(H264MbReconTest, BaseLayerResidualAndCoefficientsEnterAsTheModesSay)
{
    for (int mode : {3, 4}) {
        Planes p(11, 0);
        p.slice->encoderMode = mode;
        p.slice->cbpY = 0;
        p.slice->cbpC = 0;
        for (auto &v : p.slice->baseResidualY) v = 300;
        for (auto &v : p.slice->baseResidualCb) v = -300;
        std::vector<ZelInt16> base(16 * 24, 0), baseC(8 * 12, 0);
        ZelH264ReconMb_(base.data(), baseC.data(), baseC.data(), 24, 12, p.coefY.data(), p.coefCb.data(),
                        p.coefCr.data(), 24, 12, p.resY.data(), p.resCb.data(), p.resCr.data(), 24, 12, p.recY.data(),
                        p.recCb.data(), p.recCr.data(), 24, 12, p.slice.get(), 30, 30, 30, 0, 1, 0);
        EXPECT_EQ(p.resY[0], mode >= 4 ? 255 : 300);
        EXPECT_EQ(p.resCb[5], mode >= 4 ? -255 : -300);
        EXPECT_EQ(p.recY[0], 255);
        EXPECT_EQ(p.recCb[0], 0);
    }
    // Transform-domain prediction with no levels: the residual is the inverse transform of the
    // base layer's coefficients.
    for (ZelUint8 t8 : {ZelUint8(0), ZelUint8(1)}) {
        Planes p(12, 0);
        std::mt19937 rng(1);
        std::vector<ZelInt16> base(16 * 24), baseC(8 * 12);
        for (auto &v : base) v = ZelInt16(int(rng() % 201) - 100);
        for (auto &v : baseC) v = ZelInt16(int(rng() % 201) - 100);
        ZelH264ReconMb_(base.data(), baseC.data(), baseC.data(), 24, 12, p.coefY.data(), p.coefCb.data(),
                        p.coefCr.data(), 24, 12, p.resY.data(), p.resCb.data(), p.resCr.data(), 24, 12, p.recY.data(),
                        p.recCb.data(), p.recCr.data(), 24, 12, p.slice.get(), 30, 30, 30, t8, 0, 1);
        std::vector<ZelInt16> expect(16 * 24);
        if (t8) {
            for (int q = 0; q < 4; ++q) {
                const int off = 8 * (q / 2) * 24 + 8 * (q % 2);
                ZelH264InvTransform8x8_Sse_(base.data() + off, 24, expect.data() + off, 24);
            }
        } else {
            for (int by = 0; by < 4; ++by)
                for (int bx = 0; bx < 4; ++bx) {
                    const int off = 4 * by * 24 + 4 * bx;
                    ZelH264InvTransform4x4_Sse_(base.data() + off, 24, expect.data() + off, 24);
                }
        }
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) ASSERT_EQ(p.resY[size_t(y * 24 + x)], expect[size_t(y * 24 + x)]) << int(t8);
    }
}

TEST(H264MbReconTest, IntraPathsReconstructTheirSourceAtQp0)
{
    for (unsigned seed = 1; seed <= 10; ++seed) {
        Planes p(seed, 40);
        // Intra4x4: each block predicted from a shifted source; blocks with no residual too.
        p.slice->cbpIntraY = 0;
        for (int blk = 0; blk < 16; ++blk) {
            const int x = 8 * ((blk / 4) % 2) + 4 * (blk % 2), y = 8 * (blk / 8) + 4 * ((blk % 4) / 2);
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    p.slice->intra4x4Pred[blk][4 * r + c] = blk == 5 ? p.srcY[size_t((y + r) * 24 + x + c)] : p.slice->predY[16 * (y + r) + x + c];
            ZelH264CodeIntra4x4Block_(p.srcY.data() + y * 24 + x, 24, p.resY.data() + y * 24 + x, 24,
                                      p.recY.data() + y * 24 + x, 24, p.slice.get(), 0, blk);
            if (blk == 5) { // predicted exactly: reconstructed all the same, as the prediction
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c) ASSERT_EQ(p.recY[size_t((y + r) * 24 + x + c)], p.slice->intra4x4Pred[5][4 * r + c]);
            }
        }
        EXPECT_EQ(p.slice->cbpIntraY, 15);
        int e = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) e = std::max(e, std::abs(p.srcY[size_t(y * 24 + x)] - p.recY[size_t(y * 24 + x)]));
        EXPECT_LE(e, 2) << "Intra4x4 seed " << seed;

        // Intra16x16 and intra chroma.
        std::memcpy(p.slice->intraPredY, p.slice->predY, 256);
        std::memcpy(p.slice->intraPredCb, p.slice->predCb, 64);
        std::memcpy(p.slice->intraPredCr, p.slice->predCr, 64);
        std::fill(p.recY.begin(), p.recY.end(), ZelUint8(0));
        ZelH264CodeIntra16x16Mb_(p.srcY.data(), 24, p.resY.data(), 24, p.recY.data(), 24, p.slice.get(), 0);
        ZelH264CodeIntraChroma_(p.srcCb.data(), p.srcCr.data(), 12, p.resCb.data(), p.resCr.data(), 12, p.recCb.data(),
                                p.recCr.data(), 12, p.slice.get(), 0, 0);
        EXPECT_TRUE(p.slice->cbpIntraY == 0 || p.slice->cbpIntraY == 15);
        EXPECT_LT(p.slice->cbpIntraC, 3);
        EXPECT_LE(p.MaxError(), 3) << "Intra16x16 and chroma, seed " << seed;
    }
}

// Luma and chroma AC reconstruction, which scale and transform side-by-side blocks as pairs,
// give each block's own two steps (with the chroma DC put in between): every coded-block pattern,
// random levels, a lone non-zero block in a pair, the largest levels, and levels left in a
// quadrant or plane whose pattern says uncoded (its planes must be zeros).
TEST(H264MbReconTest, PairedReconstructionEqualsEachBlocksOwnSteps)
{
    struct Case {
        const char *name;
        int kind;
    };
    const Case cases[] = {{"random", 0}, {"lone block", 1}, {"extremes", 2}, {"all zero", 3}};
    std::mt19937 rng(161);
    constexpr int kCoefStride = 19, kResStride = 21, kStrideC = 13;
    const auto fill = [&rng](ZelInt16 *v, int n, int kind, int lone) {
        for (int i = 0; i < n; ++i) {
            const ZelInt16 r = ZelInt16(int(rng() % 9) - 4);
            v[i] = kind == 0 ? r : kind == 1 ? ((i / 16 == lone / 16) ? r : ZelInt16(0))
                 : kind == 2 ? ZelInt16(i % 2 ? 2063 : -2063) : ZelInt16(0);
        }
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int qp = 0; qp < 52; ++qp) {
            for (int cbp = 0; cbp < 16; ++cbp) {
                SCOPED_TRACE(::testing::Message() << "qp " << qp << " cbp " << cbp);
                // Luma: levels in the four-8x8 layout; the lone block is one 4x4 of quadrant q.
                ZelInt16 levels[256];
                const int lone = int(rng() % 16);
                for (int q = 0; q < 4; ++q)
                    for (int r = 0; r < 8; ++r)
                        for (int x = 0; x < 8; ++x) {
                            const int blk = 4 * q + (r / 4) * 2 + x / 4;
                            ZelInt16 v = 0;
                            fill(&v, 1, c.kind, c.kind == 1 ? (blk == lone ? 0 : 16) : 0);
                            levels[64 * q + 8 * r + x] = v;
                        }
                std::vector<ZelInt16> coef(16 * kCoefStride, 77), res(16 * kResStride, 77);
                std::vector<ZelInt16> coefE(16 * kCoefStride, 77), resE(16 * kResStride, 77);
                ZelH264ReconLuma4x4_(qp, ZelUint8(cbp), levels, coef.data(), kCoefStride, res.data(), kResStride);
                for (int blk = 0; blk < 16; ++blk) {
                    const int q = blk / 4, b = blk % 4, x = 8 * (q % 2) + 4 * (b % 2), y = 8 * (q / 2) + 4 * (b / 2);
                    ZelInt16 *ce = coefE.data() + y * kCoefStride + x, *re = resE.data() + y * kResStride + x;
                    if (cbp & (1 << q)) {
                        ZelH264Dequant4x4_(levels + 64 * q + 32 * (b / 2) + 4 * (b % 2), 8, ce, kCoefStride, qp);
                        ZelH264InvTransform4x4_Sse_(ce, kCoefStride, re, kResStride);
                    } else {
                        for (int r = 0; r < 4; ++r)
                            for (int k = 0; k < 4; ++k) ce[r * kCoefStride + k] = re[r * kResStride + k] = 0;
                    }
                }
                ASSERT_EQ(coef, coefE);
                ASSERT_EQ(res, resE);

                // Chroma AC: the pattern's low two bits choose 0 (uncoded) or coded.
                ZelInt16 lc[64], lr[64], dcCb[4], dcCr[4];
                fill(lc, 64, c.kind, lone * 4);
                fill(lr, 64, c.kind, 60 - lone * 4);
                for (auto *d : {dcCb, dcCr})
                    for (int k = 0; k < 4; ++k) d[k] = ZelInt16(int(rng() % 4001) - 2000);
                const int qpCr = (qp * 5 + 1) % 52;
                const ZelUint8 cbpC = ZelUint8(cbp & 3);
                std::vector<ZelInt16> cCb(8 * kStrideC, 5), cCr = cCb, rCb = cCb, rCr = cCb;
                std::vector<ZelInt16> eCb = cCb, eCr = cCb, fCb = cCb, fCr = cCb;
                ZelH264ReconChromaAc_(qp, cbpC, qpCr, lc, lr, dcCb, dcCr, cCb.data(), cCr.data(), kStrideC, rCb.data(),
                                      rCr.data(), kStrideC);
                for (int plane = 0; plane < 2; ++plane) {
                    for (int k = 0; k < 4; ++k) {
                        const int off = 4 * (k / 2) * kStrideC + 4 * (k % 2);
                        ZelInt16 *ce = (plane ? eCr : eCb).data() + off, *re = (plane ? fCr : fCb).data() + off;
                        if (cbpC) {
                            ZelH264Dequant4x4_((plane ? lr : lc) + 16 * k, 4, ce, kStrideC, plane ? qpCr : qp);
                            ce[0] = (plane ? dcCr : dcCb)[k];
                            ZelH264InvTransform4x4_Sse_(ce, kStrideC, re, kStrideC);
                        } else {
                            for (int r = 0; r < 4; ++r)
                                for (int x = 0; x < 4; ++x) ce[r * kStrideC + x] = re[r * kStrideC + x] = 0;
                        }
                    }
                }
                ASSERT_EQ(cCb, eCb);
                ASSERT_EQ(cCr, eCr);
                ASSERT_EQ(rCb, fCb);
                ASSERT_EQ(rCr, fCr);
            }
        }
    }
}

// Chroma with DC levels alone (pattern 1) and no coefficient planes: each block's residual is
// what its own scaling and transform give its DC value, across the DC values where the
// transform's rounding steps or a 16-bit sum would wrap, and nothing is written beside the
// blocks.
TEST(H264MbReconTest, DcOnlyChromaResidualEqualsEachBlocksOwnSteps)
{
    constexpr int kStride = 11;
    const ZelInt16 values[] = {-32768, -32767, -2049, -33, -32, -31, -1, 0, 1, 31, 32, 33, 2047, 32735, 32736, 32767};
    ZelInt16 levels[64] = {}; // no AC level; position 0 is replaced by the DC value
    for (std::size_t v = 0; v < std::size(values); ++v) {
        ZelInt16 dcCb[4], dcCr[4];
        for (int k = 0; k < 4; ++k) {
            dcCb[k] = values[(v + std::size_t(k)) % std::size(values)];
            dcCr[k] = values[(v + std::size_t(3 * k + 1)) % std::size(values)];
        }
        SCOPED_TRACE(::testing::Message() << "first DC " << dcCb[0]);
        std::vector<ZelInt16> rCb(9 * kStride, 5), rCr = rCb, eCb = rCb, eCr = rCb;
        ZelH264ReconChromaAc_(20, 1, 23, levels, levels, dcCb, dcCr, nullptr, nullptr, 0, rCb.data(), rCr.data(), kStride);
        for (int plane = 0; plane < 2; ++plane)
            for (int k = 0; k < 4; ++k) {
                ZelInt16 c[16] = {};
                c[0] = (plane ? dcCr : dcCb)[k];
                ZelH264InvTransform4x4_Sse_(c, 4, (plane ? eCr : eCb).data() + 4 * (k / 2) * kStride + 4 * (k % 2), kStride);
            }
        ASSERT_EQ(rCb, eCb);
        ASSERT_EQ(rCr, eCr);
    }
}

// The vector reconstruction add gives the plain one's samples at every block size, on random
// residuals and on the extremes where a 16-bit sum would wrap.
TEST(H264MbReconTest, VectorAddClipEqualsItsPlainTwin)
{
    std::mt19937 rng(15);
    constexpr int kStride = 40;
    for (int round = 0; round < 300; ++round) {
        std::vector<ZelUint8> pred(kStride * 16);
        std::vector<ZelInt16> res(kStride * 16);
        for (std::size_t i = 0; i < pred.size(); ++i) {
            pred[i] = ZelUint8(round < 20 ? (i % 2 ? 255 : 0) : rng());
            const ZelInt16 extremes[] = {32767, -32768, 32767 - 254, -256, 255, -255};
            res[i] = round < 20 ? extremes[(i + std::size_t(round)) % 6] : ZelInt16(int(rng() % 1024) - 512);
        }
        for (ZelUint32 n : {4u, 8u, 16u}) {
            std::vector<ZelUint8> plain(kStride * 16, 0xA5), vector(kStride * 16, 0xA5);
            ZelH264AddClipBlock_C_(pred.data() + 1, kStride, res.data() + 2, kStride, plain.data() + 3, kStride, n, n);
            ZelH264AddClipBlock_Sse2_(pred.data() + 1, kStride, res.data() + 2, kStride, vector.data() + 3, kStride, n);
            ASSERT_EQ(plain, vector) << "round " << round << " size " << n;
        }
    }
}

// Transform-domain refinement at a high chroma QP: a base layer's scaled chroma DC values of more
// than 16 bits (kept at full width beside its coefficient planes) join this layer's at full width,
// as a decoder adds them, before the 2x2 transform; the values kept for a layer above are the full
// sums, and the planes' DC positions their low 16 bits. The planes' 16 bits alone would give
// another picture.
TEST(H264MbReconTest, TransformDomainChromaDcAddsTheBasesFullWidthValues)
{
    const int qp = 39, v = ZelH264DequantTable4x4[qp][0];
    struct Case {
        ZelInt32 base[8];
        ZelInt16 levels[8];
    } cases[] = {
        // 37 x 896 = 33152 in the base's first block, refined by one level.
        {{33152, 0, 0, 0, -33152, 0, 0, 0}, {1, 0, 0, 0, -1, 0, 0, 0}},
        // Four values that pass 16 bits, received as halves that fit.
        {{32768, 1000, -2000, 500, -40000, 7000, 7000, 2000}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {{33000, 1000, 1000, -1000, -34000, -2000, 0, 0}, {-2, 2, 0, 0, 3, -3, 0, 0}},
    };
    for (const Case &c : cases) {
        Planes p(21, 0);
        p.slice->cbpY = 0;
        p.slice->cbpC = 1;
        std::memset(p.slice->coefY, 0, sizeof p.slice->coefY);
        std::memset(p.slice->coefCb, 0, sizeof p.slice->coefCb);
        std::memset(p.slice->coefCr, 0, sizeof p.slice->coefCr);
        for (int k = 0; k < 4; ++k) {
            p.slice->dcCb[k] = c.levels[k];
            p.slice->dcCr[k] = c.levels[4 + k];
        }
        // The base planes hold the low 16 bits, as the layer below writes them.
        std::vector<ZelInt16> base(16 * 24, 0), baseCb(8 * 12, 0), baseCr(8 * 12, 0);
        const int at[4] = {0, 4, 4 * 12, 4 * 12 + 4};
        for (int k = 0; k < 4; ++k) {
            baseCb[size_t(at[k])] = ZelInt16(ZelUint16(ZelUint32(c.base[k])));
            baseCr[size_t(at[k])] = ZelInt16(ZelUint16(ZelUint32(c.base[4 + k])));
        }
        ZelInt32 kept[8] = {};
        p.slice->baseChromaDc = c.base;
        p.slice->keptChromaDc = kept;
        ZelH264ReconMb_(base.data(), baseCb.data(), baseCr.data(), 24, 12, p.coefY.data(), p.coefCb.data(),
                        p.coefCr.data(), 24, 12, p.resY.data(), p.resCb.data(), p.resCr.data(), 24, 12, p.recY.data(),
                        p.recCb.data(), p.recCr.data(), 24, 12, p.slice.get(), 26, qp, qp, 0, 0, 1);
        for (int plane = 0; plane < 2; ++plane) {
            ZelInt64 s[4];
            for (int k = 0; k < 4; ++k) s[k] = ZelInt64(c.levels[4 * plane + k]) * v + c.base[4 * plane + k];
            const ZelInt64 want[4] = {(s[0] + s[1] + s[2] + s[3]) >> 1, (s[0] - s[1] + s[2] - s[3]) >> 1,
                                      (s[0] + s[1] - s[2] - s[3]) >> 1, (s[0] - s[1] - s[2] + s[3]) >> 1};
            const ZelInt16 *recon = plane ? p.slice->chromaDcReconCr : p.slice->chromaDcReconCb;
            const std::vector<ZelInt16> &coef = plane ? p.coefCr : p.coefCb;
            for (int k = 0; k < 4; ++k) {
                SCOPED_TRACE(::testing::Message() << "plane " << plane << " block " << k);
                ASSERT_GE(want[k], -32768);
                ASSERT_LE(want[k], 32767);
                EXPECT_EQ(recon[k], want[k]);
                EXPECT_EQ(kept[4 * plane + k], s[k]);
                EXPECT_EQ(coef[size_t(at[k])], ZelInt16(ZelUint16(ZelUint32(s[k]))));
            }
        }
    }
}

} // namespace
} // namespace h264_mb_recon_test
