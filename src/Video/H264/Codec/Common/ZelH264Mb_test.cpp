// Neighbour fills (CAVLC and CABAC, with their context increments) over a 3 x 3 layer whose
// centre macroblock is the current one, and motion-vector prediction over hand-made contexts:
// the choice of C and its replacement by D, the directional rules, the median rule and the
// P_Skip vector.
#include "Video/H264/Codec/Common/ZelH264Mb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264Slice.h"

namespace h264mb_test {
namespace {

constexpr ZelUint32 kWidth = 3;
constexpr int kCur = 4, kA = 3, kB = 1, kC = 2, kD = 0;
constexpr ZelUint8 kAll = 15;

bool operator==(ZelH264Mv a, ZelH264Mv b) { return a.x == b.x && a.y == b.y; }

ZelH264Mv Mv(int x, int y) { return ZelH264Mv{ZelInt16(x), ZelInt16(y)}; }

// An inter macroblock whose block k carries vector (base + k, -(base + k)) and mvd (k, 2k).
ZelH264Mb Inter(int base, ZelUint8 ref, ZelUint8 mode = ZEL_H264_MB_INTER)
{
    ZelH264Mb m{};
    m.mode = mode;
    for (int k = 0; k < 16; ++k) {
        m.mvL0[k] = Mv(base + k, -(base + k));
        m.mvdL0[k] = Mv(k, 2 * k);
    }
    for (auto &r : m.ref_idx_l0) r = ref;
    return m;
}

struct Layer {
    std::vector<ZelH264Mb> mbs = std::vector<ZelH264Mb>(9);
    const ZelH264Mb *Current() const { return &mbs[kCur]; }
};

ZelH264MbNeighbours Cavlc(const Layer &l, ZelUint8 avail)
{
    ZelH264MbNeighbours n;
    std::memset(&n, 0x5A, sizeof n); // stale bytes that the fill must overwrite
    ZelH264FillMbNeighbours_(l.Current(), avail, kWidth, &n);
    return n;
}

ZelH264MbNeighbours Cabac(const Layer &l, ZelUint8 avail, ZelUint8 sliceType = ZEL_H264_SLICE_P)
{
    ZelH264EncSlice slice;
    std::memset(&slice, 0x5A, sizeof slice);
    slice.sh.slice_type = sliceType;
    ZelH264FillMbNeighboursCabac_(l.Current(), avail, kWidth, &slice);
    return slice.nbr;
}

TEST(ZelH264MbNeighbours, FirstMacroblockOfASliceSeesNoNeighbour)
{
    Layer l;
    for (int k : {kA, kB, kC, kD}) l.mbs[k] = Inter(100 * k, 0);
    for (bool cabac : {false, true}) {
        const ZelH264MbNeighbours n = cabac ? Cabac(l, 0) : Cavlc(l, 0);
        for (int c = 0; c < 12; ++c) {
            const bool current = c == 5 || c == 6 || c == 9 || c == 10;
            EXPECT_EQ(n.refIdxCache[c], current ? 0 : ZEL_H264_NBR_NA) << c;
        }
        for (const ZelH264Mv &v : n.mvCache) EXPECT_TRUE(v == Mv(0, 0));
        if (!cabac) continue;
        for (const ZelH264Mv &v : n.mvdCache) EXPECT_TRUE(v == Mv(0, 0));
        EXPECT_EQ(n.mbSkipFlagCtxInc, 0);
        EXPECT_EQ(n.mbTypeCtxInc, 0);
        EXPECT_EQ(n.cbpLumaA[0] + n.cbpLumaA[1] + n.cbpLumaB[0] + n.cbpLumaB[1], 0);
        EXPECT_EQ(n.cbpChromaBin0CtxInc, 0);
        EXPECT_EQ(n.cbpChromaBin1CtxInc, 4); // no neighbour term, the constant of bin 1 only
        EXPECT_EQ(n.intraChromaPredModeCtxInc, 0);
        EXPECT_EQ(n.cbfDcYCtxInc + n.cbfDcCbCtxInc + n.cbfDcCrCtxInc, 0);
        EXPECT_EQ(n.baseModeFlagCtxInc, 2);
        for (int c : {1, 2, 4, 8}) EXPECT_EQ(n.refIdxCtxCache[c], ZEL_H264_NBR_NA);
    }
}

TEST(ZelH264MbNeighbours, InterNeighboursFillTheirCells)
{
    Layer l;
    l.mbs[kA] = Inter(100, 1);
    l.mbs[kA].ref_idx_l0[3] = 2;
    l.mbs[kB] = Inter(200, 0);
    l.mbs[kB].ref_idx_l0[3] = 3;
    l.mbs[kC] = Inter(300, 4);
    l.mbs[kD] = Inter(400, 5);
    // (cell, neighbour base, block) of every vector the fill copies.
    const struct {
        int cell, base, blk;
    } cells[] = {{0, 400, 15}, {1, 200, 10}, {2, 200, 11}, {3, 200, 14}, {4, 200, 15}, {5, 300, 10},
                 {6, 100, 5},  {12, 100, 7}, {18, 100, 13}, {24, 100, 15}};
    for (bool cabac : {false, true}) {
        const ZelH264MbNeighbours n = cabac ? Cabac(l, kAll) : Cavlc(l, kAll);
        const ZelUint8 refs[12] = {5, 0, 3, 4, 1, 0, 0, 192, 2, 0, 0, 192};
        for (int c = 0; c < 12; ++c) EXPECT_EQ(n.refIdxCache[c], refs[c]) << c;
        int copied = 0;
        for (const auto &c : cells) {
            EXPECT_TRUE(n.mvCache[c.cell] == Mv(c.base + c.blk, -(c.base + c.blk))) << c.cell;
            if (cabac) { EXPECT_TRUE(n.mvdCache[c.cell] == Mv(c.blk, 2 * c.blk)) << c.cell; }
            ++copied;
        }
        for (int c = 0; c < 30; ++c) {
            bool listed = false;
            for (const auto &e : cells) listed = listed || e.cell == c;
            if (!listed) { EXPECT_TRUE(n.mvCache[c] == Mv(0, 0)) << c; }
        }
        EXPECT_EQ(copied, 10);
    }
}

TEST(ZelH264MbNeighbours, IntraAndMarkedNeighboursKeepZeroVectors)
{
    Layer l;
    l.mbs[kA] = Inter(100, 0, ZEL_H264_MB_INTRA16x16); // stale vectors of an intra macroblock
    l.mbs[kB] = Inter(200, 0, ZEL_H264_MB_INTRABL);
    l.mbs[kC] = Inter(300, ZEL_H264_NBR_NOREF);       // inter, but no reference index
    l.mbs[kD] = Inter(400, ZEL_H264_NBR_INTRA);
    for (bool cabac : {false, true}) {
        const ZelH264MbNeighbours n = cabac ? Cabac(l, kAll) : Cavlc(l, kAll);
        EXPECT_EQ(n.refIdxCache[4], ZEL_H264_NBR_INTRA);
        EXPECT_EQ(n.refIdxCache[8], ZEL_H264_NBR_INTRA);
        EXPECT_EQ(n.refIdxCache[1], ZEL_H264_NBR_INTRA);
        EXPECT_EQ(n.refIdxCache[2], ZEL_H264_NBR_INTRA);
        EXPECT_EQ(n.refIdxCache[3], ZEL_H264_NBR_NOREF);
        EXPECT_EQ(n.refIdxCache[0], ZEL_H264_NBR_INTRA);
        for (const ZelH264Mv &v : n.mvCache) EXPECT_TRUE(v == Mv(0, 0));
        if (cabac) {
            EXPECT_EQ(n.refIdxCtxCache[4], ZEL_H264_NBR_NA); // intra A leaves its cells
            EXPECT_EQ(n.refIdxCtxCache[1], ZEL_H264_NBR_NA);
            EXPECT_TRUE(n.mvdCache[6] == Mv(0, 0));
        }
    }
}

TEST(ZelH264MbNeighbours, SkippedNeighboursAreInterButAddNoSkipIncrement)
{
    for (ZelUint8 mode : {ZelUint8(ZEL_H264_MB_PSKIP), ZelUint8(ZEL_H264_MB_BSKIP)}) {
        Layer l;
        l.mbs[kA] = Inter(10, 0, mode);
        l.mbs[kB] = Inter(20, 0, mode);
        const ZelH264MbNeighbours n = Cabac(l, ZEL_H264_AVAIL_A | ZEL_H264_AVAIL_B);
        EXPECT_EQ(n.mbSkipFlagCtxInc, 0) << int(mode);
        EXPECT_EQ(n.refIdxCache[4], 0);
        EXPECT_TRUE(n.mvCache[6] == Mv(15, -15));
        EXPECT_TRUE(n.mvCache[1] == Mv(30, -30));
    }
    Layer l;
    l.mbs[kA] = Inter(10, 0);
    l.mbs[kB] = Inter(20, 0, ZEL_H264_MB_INTRA4x4);
    EXPECT_EQ(Cabac(l, ZEL_H264_AVAIL_A).mbSkipFlagCtxInc, 1);
    EXPECT_EQ(Cabac(l, ZEL_H264_AVAIL_B).mbSkipFlagCtxInc, 1);
    EXPECT_EQ(Cabac(l, ZEL_H264_AVAIL_A | ZEL_H264_AVAIL_B).mbSkipFlagCtxInc, 2);
}

TEST(ZelH264MbNeighbours, PcmNeighbourGivesFullCodedBlockTerms)
{
    Layer l;
    l.mbs[kA].mode = ZEL_H264_MB_IPCM;
    l.mbs[kA].coded_block_pattern = 0; // ignored for I_PCM
    ZelH264MbNeighbours n = Cabac(l, ZEL_H264_AVAIL_A, ZEL_H264_SLICE_I);
    EXPECT_EQ(n.cbpChromaBin1CtxInc, 5);
    EXPECT_EQ(n.cbpChromaBin0CtxInc, 1);
    EXPECT_EQ(n.cbpLumaA[0] + n.cbpLumaA[1], 0);
    EXPECT_EQ(n.intraChromaPredModeCtxInc, 0);
    EXPECT_EQ(n.cbfDcYCtxInc, 1);
    EXPECT_EQ(n.cbfDcCbCtxInc, 1);
    EXPECT_EQ(n.cbfDcCrCtxInc, 1);
    EXPECT_EQ(n.mbTypeCtxInc, 1);
    for (int c : {5, 10, 15, 20}) EXPECT_EQ(n.cbfCacheY[c], 1);
    for (int p = 0; p < 2; ++p)
        for (int c : {3, 6}) EXPECT_EQ(n.cbfCacheC[p][c], 1);
    EXPECT_EQ(n.refIdxCache[4], ZEL_H264_NBR_INTRA);

    l.mbs[kB].mode = ZEL_H264_MB_IPCM;
    n = Cabac(l, ZEL_H264_AVAIL_A | ZEL_H264_AVAIL_B, ZEL_H264_SLICE_I);
    EXPECT_EQ(n.cbpChromaBin0CtxInc, 3);
    EXPECT_EQ(n.cbpChromaBin1CtxInc, 7);
    EXPECT_EQ(n.cbfDcYCtxInc, 3);
    EXPECT_EQ(n.mbTypeCtxInc, 2);
    EXPECT_EQ(n.cbpLumaB[0] + n.cbpLumaB[1], 0);
    for (int c : {1, 2, 3, 4}) EXPECT_EQ(n.cbfCacheY[c], 1);
    for (int p = 0; p < 2; ++p)
        for (int c : {1, 2}) EXPECT_EQ(n.cbfCacheC[p][c], 1);
}

TEST(ZelH264MbNeighbours, CabacIncrementsWeighAAndB)
{
    Layer l;
    ZelH264Mb &a = l.mbs[kA];
    a = Inter(10, 1);
    a.coded_block_pattern = 0x20 | 0x2; // chroma 2, luma block 1 coded
    a.codedBlockFlagDcY = 1;
    a.codedBlockFlagDcCr = 1;
    for (int k = 0; k < 16; ++k) a.codedBlockFlagsY[k] = ZelUint8(k & 1);
    for (int k = 0; k < 8; ++k) a.codedBlockFlagsC[k] = ZelUint8(k >= 4);
    a.base_mode_flag = 1;
    ZelH264Mb &b = l.mbs[kB];
    b = Inter(20, 2);
    b.coded_block_pattern = 0x10 | 0x8; // chroma 1, luma block 3 coded
    b.codedBlockFlagDcCb = 1;
    for (int k = 0; k < 16; ++k) b.codedBlockFlagsY[k] = ZelUint8(k == 10 || k == 15);
    b.codedBlockFlagsC[3] = 1;
    b.motion_prediction_flag_l0[2] = 1;
    const ZelH264MbNeighbours n = Cabac(l, kAll, ZEL_H264_SLICE_EP);
    EXPECT_EQ(n.mbSkipFlagCtxInc, 2);
    EXPECT_EQ(n.mbTypeCtxInc, 0); // P slices leave it
    EXPECT_EQ(n.cbpLumaA[0], 0);  // A's block 1 coded
    EXPECT_EQ(n.cbpLumaA[1], 1);  // A's block 3 not
    EXPECT_EQ(n.cbpLumaB[0], 2);  // B's block 2 not coded
    EXPECT_EQ(n.cbpLumaB[1], 0);  // B's block 3 coded
    EXPECT_EQ(n.cbpChromaBin0CtxInc, 1 + 2);
    EXPECT_EQ(n.cbpChromaBin1CtxInc, 1 + 0 + 4);
    EXPECT_EQ(n.cbfDcYCtxInc, 1);
    EXPECT_EQ(n.cbfDcCbCtxInc, 2);
    EXPECT_EQ(n.cbfDcCrCtxInc, 1);
    EXPECT_EQ(n.baseModeFlagCtxInc, 0 + 1);
    const ZelUint8 rowsY[25] = {0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    for (int c = 0; c < 25; ++c) EXPECT_EQ(n.cbfCacheY[c], rowsY[c]) << c;
    EXPECT_EQ(n.cbfCacheC[0][2], 1); // B's Cb block 3
    EXPECT_EQ(n.cbfCacheC[0][3] + n.cbfCacheC[0][6], 0);
    EXPECT_EQ(n.cbfCacheC[1][3] + n.cbfCacheC[1][6], 2); // A's Cr blocks 1 and 3
    EXPECT_EQ(n.refIdxCtxCache[4], 0); // A's base_mode_flag
    EXPECT_EQ(n.refIdxCtxCache[8], 0);
    EXPECT_EQ(n.refIdxCtxCache[1], 0); // B's motion_prediction_flag_l0[2]
    EXPECT_EQ(n.refIdxCtxCache[2], 2);

    l.mbs[kA] = Inter(0, 0, ZEL_H264_MB_INTRA4x4);
    l.mbs[kA].intra_chroma_pred_mode = 3;
    l.mbs[kB] = Inter(0, 0, ZEL_H264_MB_INTRA16x16);
    l.mbs[kB].intra_chroma_pred_mode = 1;
    const ZelH264MbNeighbours i = Cabac(l, kAll, ZEL_H264_SLICE_EI);
    EXPECT_EQ(i.intraChromaPredModeCtxInc, 2);
    EXPECT_EQ(i.mbTypeCtxInc, 1); // A is I_NxN, B is not
}

// The decoder fills a macroblock's vectors first and its CABAC contexts only when it is coded:
// the two parts together must leave every byte the whole fill leaves, and the skip increment
// alone must be the fill's, whatever the neighbours are.
TEST(ZelH264MbNeighbours, SplitCabacFillEqualsTheWholeFill)
{
    const ZelUint8 kModes[] = {ZEL_H264_MB_PSKIP,      ZEL_H264_MB_BSKIP, ZEL_H264_MB_INTRA4x4, ZEL_H264_MB_INTRA8x8,
                               ZEL_H264_MB_INTRA16x16, ZEL_H264_MB_IPCM,  ZEL_H264_MB_INTER};
    const ZelUint8 kSliceTypes[] = {ZEL_H264_SLICE_P, ZEL_H264_SLICE_I, ZEL_H264_SLICE_EP, ZEL_H264_SLICE_EI};
    std::mt19937 rng(11);
    auto draw = [&](ZelUint32 n) { return ZelUint8(rng() % n); };
    for (int round = 0; round < 300; ++round) {
        Layer l;
        for (int k : {kA, kB, kC, kD}) {
            ZelH264Mb &m = l.mbs[ZelSizeT(k)];
            m = Inter(draw(40) - 20, draw(3) == 0 ? ZelUint8(ZEL_H264_NBR_NOREF) : draw(4),
                      kModes[draw(sizeof kModes)]);
            for (auto &d : m.mvdL0) d = Mv(draw(80) - 40, draw(80) - 40);
            for (auto &r : m.ref_idx_l0) r = draw(5);
            for (auto &f : m.codedBlockFlagsY) f = draw(2);
            for (auto &f : m.codedBlockFlagsC) f = draw(2);
            for (auto &f : m.motion_prediction_flag_l0) f = draw(4) == 0;
            m.codedBlockFlagDcY = draw(2);
            m.codedBlockFlagDcCb = draw(2);
            m.codedBlockFlagDcCr = draw(2);
            m.coded_block_pattern = ZelUint8(draw(16) | draw(3) << 4);
            m.intra_chroma_pred_mode = draw(4);
            m.transform_size_8x8_flag = draw(2);
            m.base_mode_flag = draw(4) == 0;
        }
        const ZelUint8 avail = draw(16), sliceType = kSliceTypes[draw(sizeof kSliceTypes)];
        SCOPED_TRACE("round " + std::to_string(round) + ", availability " + std::to_string(avail));
        const ZelH264MbNeighbours whole = Cabac(l, avail, sliceType);
        ZelH264MbNeighbours split;
        std::memset(&split, 0x5A, sizeof split); // the stale bytes Cabac() starts from
        ZelH264FillMbNeighbours_(l.Current(), avail, kWidth, &split);
        ZelH264FillMbCabacContexts_(l.Current(), avail, kWidth, sliceType, &split);
        EXPECT_EQ(std::memcmp(&whole, &split, sizeof whole), 0);
        EXPECT_EQ(ZelH264CabacSkipFlagCtxInc_(l.Current(), avail, kWidth), whole.mbSkipFlagCtxInc);
    }
}

// A context with every neighbour unavailable and the current macroblock empty.
struct Context {
    ZelH264Mv mv[30] = {};
    ZelUint8 ref[12] = {192, 192, 192, 192, 192, 0, 0, 192, 192, 0, 0, 192};
    void Set(int cell, int refCell, ZelUint8 r, ZelH264Mv v)
    {
        mv[cell] = v;
        ref[refCell] = r;
    }
    ZelH264Mv Predict(bool is16x8, bool is8x16, ZelUint8 refIdx, int part, int sub, int wm1) const
    {
        ZelH264Mv out{99, 99};
        ZelH264PredictMv_(mv, ref, is16x8, is8x16, refIdx, ZelUint32(part), ZelUint32(sub), ZelUint32(wm1), &out);
        if (!is16x8 && !is8x16) {
            // The searches' entry by first block predicts the same.
            ZelH264Mv block{99, 99};
            ZelH264PredictMvBlock_(mv, ref, refIdx, ZelUint32(4 * part + sub), ZelUint32(wm1), &block);
            EXPECT_TRUE(block == out) << part << "/" << sub << "/" << wm1;
        }
        return out;
    }
    ZelH264Mv Median(ZelUint8 refIdx) const
    {
        ZelH264Mv out{99, 99};
        ZelH264MedianMvPred_(mv, ref, refIdx, &out);
        return out;
    }
    ZelH264Mv Skip(ZelUint8 avail) const
    {
        ZelH264Mv out{99, 99};
        ZelH264PredictPSkipMv_(mv, ref, avail, &out);
        return out;
    }
};

// Every partition shape: (16x8, 8x16, mbPartIdx, subBlk, widthMinus1).
const int kShapes[][5] = {{0, 0, 0, 0, 3}, {1, 0, 0, 0, 3}, {1, 0, 2, 0, 3}, {0, 1, 0, 0, 1}, {0, 1, 1, 0, 1},
                          {0, 0, 0, 0, 1}, {0, 0, 1, 0, 1}, {0, 0, 2, 0, 1}, {0, 0, 3, 0, 1}, {0, 0, 0, 2, 1},
                          {0, 0, 3, 1, 0}, {0, 0, 2, 3, 0}, {0, 0, 1, 2, 0}};

TEST(ZelH264MvPrediction, FirstMacroblockPredictsZero)
{
    Context c;
    for (const auto &s : kShapes) EXPECT_TRUE(c.Predict(s[0], s[1], 0, s[2], s[3], s[4]) == Mv(0, 0));
    EXPECT_TRUE(c.Median(0) == Mv(0, 0));
    EXPECT_TRUE(c.Skip(0) == Mv(0, 0));
}

TEST(ZelH264MvPrediction, OnlyAAvailableGivesAsVector)
{
    Context c;
    c.Set(6, 4, 3, Mv(7, -9));
    c.Set(18, 8, 3, Mv(7, -9));
    for (ZelUint8 refIdx : {0, 3})
        for (int s : {0, 1, 3, 5}) // partitions whose neighbours all lie outside the macroblock
            EXPECT_TRUE(c.Predict(kShapes[s][0], kShapes[s][1], refIdx, kShapes[s][2], kShapes[s][3], kShapes[s][4]) ==
                        Mv(7, -9))
                << s << " ref " << int(refIdx);
    EXPECT_TRUE(c.Median(0) == Mv(7, -9));
}

TEST(ZelH264MvPrediction, DReplacesAMissingC)
{
    Context c;
    c.Set(6, 4, 1, Mv(4, 4));
    c.Set(1, 1, 1, Mv(8, 8));
    c.Set(0, 0, 0, Mv(5, -3)); // D, the only match
    EXPECT_TRUE(c.Median(0) == Mv(5, -3));
    EXPECT_TRUE(c.Predict(false, false, 0, 0, 0, 3) == Mv(5, -3));

    // An intra C stays: a non-matching zero vector; D would have changed the median.
    c.Set(6, 4, 0, Mv(4, 4));
    c.Set(1, 1, 0, Mv(8, 8));
    c.Set(5, 3, ZEL_H264_NBR_INTRA, Mv(0, 0));
    c.Set(0, 0, 0, Mv(100, 100));
    EXPECT_TRUE(c.Median(0) == Mv(4, 4));
}

TEST(ZelH264MvPrediction, LaterBlocksInDecodingOrderUseD)
{
    // Blocks 3 and 11 and 8x8 partition 3: C would be a block decided later (cells 9, 21) or
    // right of the macroblock; a stale vector there must not count.
    struct Case {
        int part, sub, wm1, a, ra, b, rb, d, rd, c, rc;
    } cases[] = {{0, 3, 0, 13, 5, 8, 5, 7, 5, 9, 6}, {2, 3, 0, 25, 9, 20, 9, 19, 9, 21, 10},
                 {3, 0, 1, 20, 9, 15, 6, 14, 5, 17, 7}};
    for (const Case &k : cases) {
        Context c;
        c.Set(k.a, k.ra, 0, Mv(1, 1));
        c.Set(k.b, k.rb, 0, Mv(3, 3));
        c.Set(k.d, k.rd, 0, Mv(-5, -5));
        c.mv[k.c] = Mv(50, 50);
        if (k.rc != 7) c.ref[k.rc] = 0;
        EXPECT_TRUE(c.Predict(false, false, 0, k.part, k.sub, k.wm1) == Mv(1, 1)) << k.part << "/" << k.sub;
    }
}

TEST(ZelH264MvPrediction, DirectionalRules)
{
    Context c;
    c.Set(6, 4, 0, Mv(1, 0));   // A of the upper half
    c.Set(18, 8, 2, Mv(2, 0));  // A of the lower half
    c.Set(1, 1, 2, Mv(3, 0));   // B
    c.Set(3, 2, 1, Mv(4, 0));   // B of the right half
    c.Set(5, 3, 1, Mv(5, 0));   // C
    c.Set(0, 0, 2, Mv(6, 0));   // D
    EXPECT_TRUE(c.Predict(true, false, 2, 0, 0, 3) == Mv(3, 0));  // 16x8 upper: B
    EXPECT_TRUE(c.Predict(true, false, 2, 2, 0, 3) == Mv(2, 0));  // 16x8 lower: A
    EXPECT_TRUE(c.Predict(false, true, 0, 0, 0, 1) == Mv(1, 0));  // 8x16 left: A
    EXPECT_TRUE(c.Predict(false, true, 1, 1, 0, 1) == Mv(5, 0));  // 8x16 right: C
    // Not matching: the median rule. Upper 16x8 with ref 1: only C matches.
    EXPECT_TRUE(c.Predict(true, false, 1, 0, 0, 3) == Mv(5, 0));
    // The lower 16x8 half takes D (cell 12, the left macroblock's block 7 with reference 0 and a
    // zero vector) for C; its B is the upper half (cell 13): B and D match, the median follows.
    c.Set(13, 5, 0, Mv(9, 0));
    EXPECT_TRUE(c.Predict(true, false, 0, 2, 0, 3) == Mv(2, 0));
}

TEST(ZelH264MvPrediction, MedianIsComponentWise)
{
    Context c;
    c.Set(6, 4, 0, Mv(-32768, 7));
    c.Set(1, 1, 0, Mv(32767, -3));
    c.Set(5, 3, 0, Mv(0, 100));
    EXPECT_TRUE(c.Median(0) == Mv(0, 7));
    // No match, A available, B and C not: A.
    Context d;
    d.Set(6, 4, 4, Mv(11, 12));
    EXPECT_TRUE(d.Median(0) == Mv(11, 12));
}

#ifdef __SSE2__
// Every ordering of three values at the ends and the middle of the 16-bit range, each
// component on its own triple, then random vectors: the vector median equals its plain twin.
TEST(ZelH264MvPrediction, VectorMedianEqualsItsPlainTwin)
{
    const ZelInt16 edges[] = {-32768, -32767, -2, -1, 0, 1, 2, 32766, 32767};
    std::vector<ZelH264Mv> vs;
    for (ZelInt16 x : edges)
        for (ZelInt16 y : edges) vs.push_back(Mv(x, y));
    for (const ZelH264Mv &a : vs)
        for (const ZelH264Mv &b : vs)
            for (const ZelH264Mv &c : vs) {
                const ZelH264Mv plain = ZelH264MvMedian_C_(a, b, c), vec = ZelH264MvMedian_Sse2_(a, b, c);
                ASSERT_TRUE(plain == vec) << a.x << "," << a.y << " " << b.x << "," << b.y << " " << c.x << "," << c.y;
            }
    std::mt19937 rng(5);
    const auto draw = [&] { return Mv(ZelInt16(rng()), ZelInt16(rng())); };
    for (int i = 0; i < 100000; ++i) {
        const ZelH264Mv a = draw(), b = draw(), c = draw();
        ASSERT_TRUE(ZelH264MvMedian_C_(a, b, c) == ZelH264MvMedian_Sse2_(a, b, c)) << i;
    }
    // The plain one is the median indeed.
    EXPECT_TRUE(ZelH264MvMedian_C_(Mv(-32768, 5), Mv(32767, -5), Mv(3, 0)) == Mv(3, 0));
    EXPECT_TRUE(ZelH264MvMedian_C_(Mv(9, 1), Mv(2, 3), Mv(-7, 2)) == Mv(2, 2));
}
#endif

TEST(ZelH264MvPrediction, PSkipVector)
{
    Context c;
    c.Set(6, 4, 0, Mv(0, 0));
    c.Set(1, 1, 1, Mv(9, 9));
    c.Set(5, 3, 0, Mv(8, 8));
    EXPECT_TRUE(c.Skip(kAll) == Mv(0, 0)); // A of reference 0 and zero vector
    c.Set(6, 4, 0, Mv(2, 2));
    EXPECT_TRUE(c.Skip(kAll) == Mv(8, 8)) << "median(2, 9, 8) per component";
    EXPECT_TRUE(c.Skip(ZEL_H264_AVAIL_A | ZEL_H264_AVAIL_C) == Mv(0, 0));
    EXPECT_TRUE(c.Skip(ZEL_H264_AVAIL_B | ZEL_H264_AVAIL_C) == Mv(0, 0));
    c.Set(6, 4, ZEL_H264_NBR_INTRA, Mv(0, 0)); // intra never forces zero
    c.Set(1, 1, 0, Mv(3, 3));
    EXPECT_TRUE(c.Skip(kAll) == Mv(3, 3));
}

// The fill and the predictions together, as a decoder runs them over a skipped macroblock.
TEST(ZelH264MvPrediction, SkipAfterFill)
{
    Layer l;
    l.mbs[kA] = Inter(0, 0);
    l.mbs[kA].mvL0[5] = Mv(4, 8);
    l.mbs[kB] = Inter(0, 0);
    l.mbs[kB].mvL0[10] = Mv(6, 2);
    l.mbs[kC] = Inter(0, 0);
    l.mbs[kC].mvL0[10] = Mv(5, 5);
    const ZelH264MbNeighbours n = Cavlc(l, kAll);
    ZelH264Mv out{};
    ZelH264PredictPSkipMv_(n.mvCache, n.refIdxCache, kAll, &out);
    EXPECT_TRUE(out == Mv(5, 5));
}

} // namespace
} // namespace h264mb_test

namespace h264mb_test {
namespace {

// The prediction worked out from the partition geometry alone, neighbour by neighbour, with
// the standard's substitution of A for B and C when only A is available.
struct Reference {
    const ZelH264Mv *mv;
    const ZelUint8 *ref;

    static int Blk(int x, int y) { return (y / 2) * 8 + (x / 2) * 4 + (y % 2) * 2 + (x % 2); }
    static int Half(int v) { return v < 0 ? -1 : v / 2; }
    struct N {
        ZelH264Mv v;
        ZelUint8 r;
    };
    N At(int x, int y) const { return N{mv[(y + 1) * 6 + x + 1], ref[(Half(y) + 1) * 4 + Half(x) + 1]}; }

    ZelH264Mv Median(N a, N b, N c, ZelUint8 refIdx) const
    {
        if (b.r == ZEL_H264_NBR_NA && c.r == ZEL_H264_NBR_NA && a.r != ZEL_H264_NBR_NA) b = c = a;
        const int m = int(a.r == refIdx) + int(b.r == refIdx) + int(c.r == refIdx);
        if (m == 1) return a.r == refIdx ? a.v : (b.r == refIdx ? b.v : c.v);
        const auto med = [](int p, int q, int s) { return std::max(std::min(p, q), std::min(std::max(p, q), s)); };
        return Mv(med(a.v.x, b.v.x, c.v.x), med(a.v.y, b.v.y, c.v.y));
    }

    ZelH264Mv Predict(bool is16x8, bool is8x16, ZelUint8 refIdx, int part, int sub, int wm1) const
    {
        const int b = 4 * part + sub;
        int x = 0, y = 0;
        for (int yy = 0; yy < 4; ++yy)
            for (int xx = 0; xx < 4; ++xx)
                if (Blk(xx, yy) == b) x = xx, y = yy;
        const N a = At(x - 1, y), up = At(x, y - 1), d = At(x - 1, y - 1);
        const int cx = x + wm1 + 1, cy = y - 1;
        bool cAvailable;
        if (cy < 0) cAvailable = true;                 // the row above (cx 4: the macroblock C)
        else if (cx >= 4) cAvailable = false;          // right of the macroblock
        else cAvailable = Blk(cx, cy) < b;             // decided before this partition
        N c = cAvailable ? At(cx, cy) : N{Mv(0, 0), ZelUint8(ZEL_H264_NBR_NA)};
        if (c.r == ZEL_H264_NBR_NA) c = d;
        if (is16x8 && part == 0 && up.r == refIdx) return up.v;
        if (is16x8 && part != 0 && a.r == refIdx) return a.v;
        if (is8x16 && part == 0 && a.r == refIdx) return a.v;
        if (is8x16 && part != 0 && c.r == refIdx) return c.v;
        return Median(a, up, c, refIdx);
    }
};

TEST(ZelH264MvPrediction, AgreesWithTheGeometryOnRandomContexts)
{
    std::uint32_t seed = 2024;
    const auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const ZelUint8 refs[] = {0, 1, 2, ZEL_H264_NBR_INTRA, ZEL_H264_NBR_NA};
    for (int round = 0; round < 3000; ++round) {
        Context c;
        for (auto &v : c.mv) v = Mv(int(next() % 9) - 4, int(next() % 9) - 4);
        for (int k = 0; k < 12; ++k) c.ref[k] = refs[next() % 5];
        c.ref[7] = c.ref[11] = ZEL_H264_NBR_NA;
        for (int k : {5, 6, 9, 10}) c.ref[k] = ZelUint8(next() % 3);
        // Unavailable and intra cells carry zero vectors, as the fills leave them.
        const int rowAbove[] = {0, 1, 1, 2, 2, 3};
        for (int cell = 0; cell < 6; ++cell)
            if (c.ref[rowAbove[cell]] >= ZEL_H264_NBR_NOREF) c.mv[cell] = Mv(0, 0);
        for (int row = 1; row <= 4; ++row)
            if (c.ref[row <= 2 ? 4 : 8] >= ZEL_H264_NBR_NOREF) c.mv[row * 6] = Mv(0, 0);
        const Reference r{c.mv, c.ref};
        const ZelUint8 refIdx = ZelUint8(next() % 3);
        for (const auto &s : kShapes) {
            const ZelH264Mv got = c.Predict(s[0], s[1], refIdx, s[2], s[3], s[4]);
            const ZelH264Mv want = r.Predict(s[0], s[1], refIdx, s[2], s[3], s[4]);
            ASSERT_TRUE(got == want) << "round " << round << " shape " << s[0] << s[1] << s[2] << s[3] << s[4];
        }
        // Every sub-macroblock partition of every 8x8 block.
        for (int part = 0; part < 4; ++part)
            for (int sub = 0; sub < 4; ++sub)
                for (int wm1 : {0, 1}) {
                    if (wm1 == 1 && sub % 2 == 1) continue;
                    ASSERT_TRUE(c.Predict(false, false, refIdx, part, sub, wm1) ==
                                r.Predict(false, false, refIdx, part, sub, wm1))
                        << round << " " << part << sub << wm1;
                }
        ASSERT_TRUE(c.Median(refIdx) == r.Predict(false, false, refIdx, 0, 0, 3)) << round;
        const ZelUint8 avail = ZelUint8(next() % 16);
        ZelH264Mv skip = c.Skip(avail);
        ZelH264Mv want = Mv(0, 0);
        const bool zeroA = c.ref[4] == 0 && c.mv[6] == Mv(0, 0), zeroB = c.ref[1] == 0 && c.mv[1] == Mv(0, 0);
        if ((avail & 12) == 12 && !zeroA && !zeroB) want = r.Predict(false, false, 0, 0, 0, 3);
        ASSERT_TRUE(skip == want) << round;
    }
}

} // namespace
} // namespace h264mb_test
