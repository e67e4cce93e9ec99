// The record update and the motion compensation after the inter decision.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "common/ZelH264MeTestKit.h"
#include "common/ZelLedgerAllocator.h"
#include "Video/H264/Codec/Encoder/ZelH264MeCost.h"
#include "Video/H264/Codec/Encoder/ZelH264MeMc.h"

namespace {

using zeltest::MeLayer;

struct McFixture {
    ZelLedgerAllocator ledger;
    MeLayer l{3, 3, ledger.get()};
    std::unique_ptr<ZelH264EncSlice> slice = std::make_unique<ZelH264EncSlice>();
    ZelH264MeContext ctx;
    const ZelInt16 *xb[2], *yb[2];
    McFixture()
    {
        ZelH264MeContextInit(&ctx);
        slice->mbX = slice->mbY = 1;
        ZelH264ResetMbNeighbours_(&slice->nbr);
        xb[0] = l.minX.data();
        xb[1] = l.maxX.data();
        yb[0] = l.minY.data();
        yb[1] = l.maxY.data();
    }
};

TEST(H264MeUpdateMb, VectorsDifferencesClampsAndNeighbourCells)
{
    McFixture f;
    ZelH264Mb mb{};
    // Base-layer 16x16 beyond the maximum: clamped into the record, difference from the clamp.
    mb.mb_type = 0;
    f.ctx.mvByShape[ZEL_H264_ME_MV16x16] = ZelH264Mv{2000, -3};
    f.ctx.mvpByShape[ZEL_H264_ME_MVP16x16][0] = ZelH264Mv{4, 1};
    ZelMEUpdateMBStruct_(f.xb, f.yb, f.slice.get(), &f.ctx, &mb, 0);
    const ZelInt16 maxX = f.l.maxX[1]; // (48 - 16) x 4 + 8 = 136
    EXPECT_EQ(maxX, 136);
    for (int b = 0; b < 16; ++b) {
        EXPECT_EQ(mb.mvL0[b].x, maxX);
        EXPECT_EQ(mb.mvdL0[b].x, maxX - 4);
        EXPECT_EQ(mb.mvdL0[b].y, -4);
    }
    // The enhancement layer keeps the vector as it is.
    f.ctx.mvByShape[ZEL_H264_ME_MV16x16] = ZelH264Mv{2000, -3};
    mb.motion_prediction_flag_l0[0] = 1;
    ZelMEUpdateMBStruct_(f.xb, f.yb, f.slice.get(), &f.ctx, &mb, 1);
    EXPECT_EQ(mb.mvL0[15].x, 2000);
    EXPECT_EQ(mb.mvdL0[15].x, 1996); // the driver's predictor kept
    // P_Skip: sixteen P-skip vectors and zero differences.
    mb.mb_type = 9;
    f.ctx.mvByShape[ZEL_H264_ME_MVPSKIP] = ZelH264Mv{-7, 9};
    ZelMEUpdateMBStruct_(f.xb, f.yb, f.slice.get(), &f.ctx, &mb, 0);
    for (int b = 0; b < 16; ++b) {
        EXPECT_EQ(mb.mvL0[b].x, -7);
        EXPECT_EQ(mb.mvL0[b].y, 9);
        EXPECT_EQ(mb.mvdL0[b].x | mb.mvdL0[b].y, 0);
    }
    // 16x8: the lower partition's bounds are 32 quarter samples lower; partition 1's predictor
    // is computed from the cells that partition 0 wrote.
    mb = ZelH264Mb{};
    mb.mb_type = 1;
    f.ctx.mvByShape[ZEL_H264_ME_MV16x8] = ZelH264Mv{8, 0};
    f.ctx.mvByShape[ZEL_H264_ME_MV16x8 + 2] = ZelH264Mv{0, -500};
    ZelMEUpdateMBStruct_(f.xb, f.yb, f.slice.get(), &f.ctx, &mb, 0);
    EXPECT_EQ(mb.mvL0[8].y, f.l.minY[1] - 32);
    EXPECT_EQ(f.slice->nbr.mvCache[13].x, 8);
    ZelH264Mv p1;
    ZelH264PredictMv_(f.slice->nbr.mvCache, f.slice->nbr.refIdxCache, 1, 0, 0, 2, 0, 3, &p1);
    EXPECT_EQ(mb.mvdL0[8].x, 0 - p1.x);
    EXPECT_EQ(mb.mvdL0[8].y, f.l.minY[1] - 32 - p1.y);
    for (int b = 0; b < 8; ++b) EXPECT_EQ(mb.mvL0[b].x, 8);
    // 8x8 with block 0 split into 8x4: the second 8x4 sees the above-right 8x8 as unavailable.
    ZelH264ResetMbNeighbours_(&f.slice->nbr);
    mb = ZelH264Mb{};
    mb.mb_type = 3;
    mb.sub_mb_type[0] = 1;
    mb.ref_idx_l0[1] = 0;
    for (int i = 0; i < 16; ++i) f.ctx.mvByShape[ZEL_H264_ME_MV8x8 + i] = ZelH264Mv{ZelInt16(4 * i), 0};
    f.ctx.mvByShape[ZEL_H264_ME_MV8x4 + 0] = ZelH264Mv{12, 12};
    f.ctx.mvByShape[ZEL_H264_ME_MV8x4 + 2] = ZelH264Mv{-12, 4};
    // Predict the second 8x4 the way the rules say: cells of the first written, cell 6 = 192.
    ZelH264MbNeighbours expect = f.slice->nbr;
    expect.refIdxCache[5] = 0;
    expect.mvCache[7] = expect.mvCache[8] = ZelH264Mv{12, 12};
    expect.refIdxCache[6] = ZEL_H264_NBR_NA;
    ZelH264Mv p;
    ZelH264PredictMv_(expect.mvCache, expect.refIdxCache, 0, 0, 0, 0, 2, 1, &p);
    ZelMEUpdateMBStruct_(f.xb, f.yb, f.slice.get(), &f.ctx, &mb, 0);
    EXPECT_EQ(mb.mvL0[2].x, -12);
    EXPECT_EQ(mb.mvL0[3].x, -12);
    EXPECT_EQ(mb.mvdL0[2].x, -12 - p.x);
    EXPECT_EQ(mb.mvdL0[2].y, 4 - p.y);
    EXPECT_EQ(mb.mvL0[4].x, 16); // block 1 as 8x8
    EXPECT_EQ(f.slice->nbr.mvCache[ZelH264MeBlockCell[13]].x, 48); // block 3 as 8x8
}

TEST(H264MeMotionCompensate, EveryBlockIsTheStandardsPredictionOfItsVector)
{
    McFixture f;
    zeltest::MePlane tex(48, 48, 40);
    tex.FillRandom(12);
    MeLayer::PaintAll(f.l.ref, [&](int x, int y) { return *tex.At(x, y); });
    ZelVideoCodecImage &r = f.l.ref.image;
    for (int y = -16; y < 40; ++y)
        for (int x = -16; x < 40; ++x) {
            r.uOrigin[std::ptrdiff_t(y) * r.chromaPitch + x] = ZelUint8(x * 7 + y * y);
            r.vOrigin[std::ptrdiff_t(y) * r.chromaPitch + x] = ZelUint8(x * x + y * 3);
        }
    ZelH264Mb &mb = f.l.mbs[4];
    mb.chromaOffset = ZelInt32(8 * r.chromaPitch + 8);
    std::mt19937 rng(4);
    for (int trial = 0; trial < 60; ++trial) {
        mb.mb_type = ZelUint8(trial < 4 ? trial : rng() % 5);
        if (trial == 4) mb.mb_type = 9;
        for (int j = 0; j < 4; ++j) mb.sub_mb_type[j] = ZelUint8(rng() % 4);
        for (int b = 0; b < 16; ++b)
            mb.mvL0[b] = ZelH264Mv{ZelInt16(int(rng() % 81) - 40), ZelInt16(int(rng() % 81) - 40)};
        if (trial == 0) mb.mvL0[0] = ZelH264Mv{5, -3}; // luma fractions (1, 1) at (1, -1); chroma (5, 5) at (0, -1)
        // Vectors far beyond the layer's limits (a P_Skip prediction the layer above takes over
        // as a coded partition) are clamped for every partition type, never read past the padding.
        if (trial >= 50)
            for (int b = 0; b < 16; ++b)
                mb.mvL0[b] = ZelH264Mv{ZelInt16(int(rng() % 801) - 400), ZelInt16(int(rng() % 801) - 400)};
        ZelUint8 predY[256], predCb[64], predCr[64];
        ZelMEMotionCompensate_(&f.l.layer, f.slice.get(), &mb, &f.l.list, predY, 16, predCb, predCr, 8, 0);
        // Per 4x4 luma block and 2x2 chroma block: the vector of the partition it lies in.
        for (int b = 0; b < 16; ++b) {
            const int x = 8 * ((b >> 2) & 1) + 4 * (b & 1), y = 8 * (b >> 3) + 4 * ((b >> 1) & 1);
            int first = 0;
            switch (mb.mb_type) {
            case 1: first = y < 8 ? 0 : 8; break;
            case 2: first = x < 8 ? 0 : 4; break;
            case 3:
            case 4: {
                const int j = b >> 2, s = b & 3;
                const int sub = mb.sub_mb_type[j];
                first = 4 * j + (sub == 0 ? 0 : sub == 1 ? (s & 2) : sub == 2 ? (s & 1) : s);
                break;
            }
            default: first = 0;
            }
            ZelH264Mv v = mb.mvL0[first];
            v = ZelMEClampMv_(&f.l.layer, 1, 1, v, 0, 0);
            ZelUint8 want[16];
            const ZelUint8 *src = r.lumaOrigin + mb.lumaOffset + std::ptrdiff_t(y + (v.y >> 2)) * r.lumaPitch + x +
                                  (v.x >> 2);
            if ((v.x | v.y) & 3) ZelH264LumaMc_C_(src, ZelInt32(r.lumaPitch), want, 4, v.x & 3, v.y & 3, 4, 4);
            else
                for (int i = 0; i < 16; ++i) want[i] = src[std::ptrdiff_t(i / 4) * r.lumaPitch + i % 4];
            for (int i = 0; i < 16; ++i)
                ASSERT_EQ(predY[(y + i / 4) * 16 + x + i % 4], want[i]) << "trial " << trial << " block " << b;
            for (int c = 0; c < 2; ++c) {
                const ZelUint8 *plane = c ? r.vOrigin : r.uOrigin;
                const ZelUint8 *cs = plane + mb.chromaOffset + std::ptrdiff_t(y / 2 + (v.y >> 3)) * r.chromaPitch +
                                     x / 2 + (v.x >> 3);
                ZelUint8 cw[4];
                ZelH264ChromaMc_C_(cs, ZelInt32(r.chromaPitch), cw, 2, v.x & 7, v.y & 7, 2, 2);
                const ZelUint8 *got = c ? predCr : predCb;
                for (int i = 0; i < 4; ++i)
                    ASSERT_EQ(got[(y / 2 + i / 2) * 8 + x / 2 + i % 2], cw[i]) << "chroma " << c << " block " << b;
            }
        }
    }
    // An enhancement-layer P_Skip with base_mode_flag becomes P_Skip with a clamped vector.
    mb.mb_type = 0;
    mb.mode = ZEL_H264_MB_PSKIP;
    mb.base_mode_flag = 1;
    ZelUint8 predY[256], predCb[64], predCr[64];
    ZelMEMotionCompensate_(&f.l.layer, f.slice.get(), &mb, &f.l.list, predY, 16, predCb, predCr, 8, 1);
    EXPECT_EQ(mb.mb_type, 9);
}

} // namespace
