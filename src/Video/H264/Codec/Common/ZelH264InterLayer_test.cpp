// Inter-layer motion and mode prediction over small hand-made base records: the equal-size
// mapping by base mode, the dyadic quadrants with doubled vectors and the shape-to-type rule, the
// 3/2 phases with their merges and intra-block copies, the region loop with its offsets, and the
// refusals.
#include "Video/H264/Codec/Common/ZelH264InterLayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Video/H264/Common/ZelH264HighLevel.h"
#include "common/ZelAssertionRegex.h"

namespace h264interlayer_test {
namespace {

ZelH264Mv Mv(int x, int y) { return ZelH264Mv{ZelInt16(x), ZelInt16(y)}; }

::testing::AssertionResult SameMv(ZelH264Mv a, ZelH264Mv b)
{
    if (a.x == b.x && a.y == b.y) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ") != (" << b.x << ", " << b.y << ")";
}

ZelH264Mb Intra(ZelUint8 mode = ZEL_H264_MB_INTRA4x4)
{
    ZelH264Mb m{};
    m.mode = mode;
    for (int i = 0; i < 16; ++i) m.intraPredModes[i] = ZelUint8(i % 9);
    m.intra_chroma_pred_mode = 2;
    return m;
}

// An inter macroblock whose 4x4 block i carries (i, -i) and whose 8x8 block k references k + 1.
ZelH264Mb Inter(ZelUint8 mode = ZEL_H264_MB_INTER, ZelUint8 mbType = 0)
{
    ZelH264Mb m{};
    m.mode = mode;
    m.mb_type = mbType;
    for (int i = 0; i < 16; ++i) m.mvL0[i] = Mv(i, -i);
    for (int k = 0; k < 4; ++k) m.ref_idx_l0[k] = ZelUint8(k + 1);
    return m;
}

// An inter macroblock with one vector and one reference everywhere.
ZelH264Mb Uniform(ZelH264Mv v, ZelUint8 ref)
{
    ZelH264Mb m{};
    m.mode = ZEL_H264_MB_INTER;
    for (auto &mv : m.mvL0) mv = v;
    memset(m.ref_idx_l0, ref, sizeof m.ref_idx_l0);
    return m;
}

ZelH264Mb Marked()
{
    ZelH264Mb m{};
    m.mode = 99;
    m.mb_type = 77;
    m.lumaOffset = 1234;
    m.chromaOffset = 567;
    m.srcLumaOffset = 89;
    m.srcChromaOffset = 10;
    return m;
}

const ZelInt32 kNoOffsets[4] = {0, 0, 0, 0};

ZelInt32 Predict(ZelUint32 mode, const std::vector<ZelH264Mb> &bl, ZelUint32 blW, ZelUint32 blH,
                 std::vector<ZelH264Mb> &el, ZelUint32 elW, ZelUint32 elH, const ZelInt32 *offsets = kNoOffsets,
                 ZelBool allIntra = 0, ZelBool copyIntraModes = 0, ZelBool clear = 1)
{
    return ZelMbPredictFromBl2To3_(allIntra, offsets, mode, copyIntraModes, el.data(), bl.data(), elW, elH, blW, blH,
                                   0, elW * elH, clear);
}

TEST(H264InterLayerEqual, ModesReferencesAndVectorsByBaseKind)
{
    ZelH264Mb p8x8 = Inter(ZEL_H264_MB_INTER, 3);
    memcpy(p8x8.sub_mb_type, "\x01\x02\x03\x00", 4);
    ZelH264Mb coded = Inter();
    coded.coded_block_pattern = 5;
    ZelH264Mb inherited = Inter();
    inherited.residual_prediction_flag = 1;
    struct Case {
        const char *name;
        ZelH264Mb base;
        ZelBool copyIntraModes;
        ZelUint8 mode, mbType, residual;
        bool subCopied, intraCopied;
    } cases[] = {
        {"P_Skip", Inter(ZEL_H264_MB_PSKIP, 5), 0, 159, 0, 0, false, false},
        {"inter 16x8", Inter(ZEL_H264_MB_INTER, 1), 0, 159, 1, 0, false, false},
        {"inter P_8x8", p8x8, 0, 159, 3, 0, true, false},
        {"base-motion inter", Inter(159, 2), 0, 159, 2, 0, false, false},
        {"B_Skip", Inter(ZEL_H264_MB_BSKIP, 0), 0, 191, 3, 0, false, false},
        {"base-motion direct", Inter(191, 1), 0, 191, 1, 0, false, false},
        {"coded residual", coded, 0, 159, 0, 1, false, false},
        {"inherited residual", inherited, 0, 159, 0, 1, false, false},
        {"intra, modes kept", Intra(ZEL_H264_MB_INTRA8x8), 1, 5, 0, 0, false, true},
        {"intra, no copy", Intra(ZEL_H264_MB_INTRA8x8), 0, 15, 0, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ZelH264Mb> bl{c.base}, el{Marked()};
        ASSERT_EQ(Predict(ZEL_H264_SPATIAL_ONE_TO_ONE, bl, 1, 1, el, 1, 1, kNoOffsets, 0, c.copyIntraModes), 0);
        const ZelH264Mb &e = el[0];
        EXPECT_EQ(e.mode, c.mode);
        EXPECT_EQ(e.mb_type, c.mbType);
        EXPECT_EQ(e.residual_prediction_flag, c.residual);
        EXPECT_EQ(0, memcmp(e.ref_idx_l0, c.base.ref_idx_l0, 4));
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(SameMv(e.mvL0[i], c.base.mvL0[i])) << i;
        EXPECT_EQ(0 == memcmp(e.sub_mb_type, c.base.sub_mb_type, 4) && c.subCopied, c.subCopied);
        EXPECT_EQ(e.intraPredModes[5] == 5 && e.intra_chroma_pred_mode == 2, c.intraCopied);
        EXPECT_EQ(e.lumaOffset, 1234); // the sample offsets survive the reset
        EXPECT_EQ(e.srcChromaOffset, 10);
    }
}

TEST(H264InterLayerEqual, OffsetsShiftTheRegionAndNegativesCountAsZero)
{
    // Base 2 x 2 of distinct references under a 3 x 3 layer whose region starts at (1, 1).
    std::vector<ZelH264Mb> bl;
    for (int j = 0; j < 4; ++j) bl.push_back(Uniform(Mv(j, j), ZelUint8(10 + j)));
    std::vector<ZelH264Mb> el(9, Marked());
    const ZelInt32 offsets[4] = {1, 1, -3, -7};
    ASSERT_EQ(Predict(ZEL_H264_SPATIAL_ONE_TO_ONE, bl, 2, 2, el, 3, 3, offsets, 0, 0, 0), 0);
    for (int a = 0; a < 9; ++a) {
        int c = a % 3, r = a / 3;
        SCOPED_TRACE(a);
        if (c == 0 || r == 0) {
            EXPECT_EQ(el[a].mode, 99); // outside the region, untouched without clear
        } else {
            EXPECT_EQ(el[a].mode, 159);
            EXPECT_EQ(el[a].ref_idx_l0[0], 10 + (r - 1) * 2 + (c - 1));
        }
    }
    // A range of one macroblock writes only that one.
    std::vector<ZelH264Mb> one(9, Marked());
    ASSERT_EQ(ZelMbPredictFromBl2To3_(0, offsets, 0, 0, one.data(), bl.data(), 3, 3, 2, 2, 5, 6, 0), 0);
    for (int a = 0; a < 9; ++a) EXPECT_EQ(one[a].mode, a == 5 ? 159 : 99) << a;
}

TEST(H264InterLayerDyadic, QuadrantsDoubleVectorsAndTurnShapesIntoTypes)
{
    ZelH264Mb base = Inter(ZEL_H264_MB_INTER, 3);
    memcpy(base.sub_mb_type, "\x03\x01\x02\x00", 4);
    base.coded_block_pattern = 1;
    std::vector<ZelH264Mb> bl{base}, el(4, Marked());
    ASSERT_EQ(Predict(ZEL_H264_SPATIAL_ONE_TO_TWO, bl, 1, 1, el, 2, 2), 0);
    const ZelUint8 types[4] = {3, 1, 2, 0};
    for (int u = 0; u < 4; ++u) {
        SCOPED_TRACE(u);
        const ZelH264Mb &e = el[u];
        EXPECT_EQ(e.mode, 159);
        EXPECT_EQ(e.mb_type, types[u]);
        EXPECT_EQ(e.residual_prediction_flag, 1);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(e.sub_mb_type[k], 0);
            EXPECT_EQ(e.ref_idx_l0[k], base.ref_idx_l0[u]);
            int i = 4 * u + k; // each 8x8 block takes twice one base 4x4 vector
            for (int j = 0; j < 4; ++j) EXPECT_TRUE(SameMv(e.mvL0[4 * k + j], Mv(2 * i, -2 * i)));
        }
    }
}

TEST(H264InterLayerDyadic, IntraSkipsAllIntraAndBadShapes)
{
    struct Case {
        const char *name;
        ZelH264Mb base;
        ZelBool allIntra;
        ZelUint8 mode, mbType;
    } cases[] = {
        {"intra base", Intra(), 0, 15, 0},
        {"P_Skip", Inter(ZEL_H264_MB_PSKIP), 0, 159, 0},
        {"B_Skip keeps the mode", Inter(ZEL_H264_MB_BSKIP, 1), 0, 2, 0},
        {"direct base motion keeps the mode", Inter(191, 1), 0, 2, 0},
        {"inter under an intra-only slice", Inter(), 1, 15, 0},
        {"B_Skip under an intra-only slice", Inter(ZEL_H264_MB_BSKIP), 1, 15, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ZelH264Mb> bl{c.base}, el(4, Marked());
        ASSERT_EQ(Predict(ZEL_H264_SPATIAL_ONE_TO_TWO, bl, 1, 1, el, 2, 2, kNoOffsets, c.allIntra), 0);
        for (const ZelH264Mb &e : el) {
            EXPECT_EQ(e.mode, c.mode);
            EXPECT_EQ(e.mb_type, c.mbType);
        }
    }
    // A sub_mb_type above 3 in quadrant 1 stops at the second macroblock: the first stays written.
    ZelH264Mb bad = Inter(ZEL_H264_MB_INTER, 4);
    bad.sub_mb_type[1] = 4;
    std::vector<ZelH264Mb> bl{bad}, el(4, Marked());
    EXPECT_EQ(Predict(ZEL_H264_SPATIAL_ONE_TO_TWO, bl, 1, 1, el, 2, 2, kNoOffsets, 0, 0, 0),
              ZEL_H264_STATUS_InvalidBitstream);
    EXPECT_EQ(el[0].mode, 159);
    EXPECT_EQ(el[2].mode, 99);
    EXPECT_EQ(ZelMbPredictFromBl1To2_(1, 0, bl.data(), el.data(), 1, 0, 1, 0, 1), ZEL_H264_STATUS_InvalidBitstream);
}

TEST(H264InterLayer, OtherSpatialModesAreRefusedWithoutWriting)
{
    std::vector<ZelH264Mb> bl{Inter()}, el(4, Marked());
    for (ZelUint32 mode : {3u, 255u}) {
        EXPECT_EQ(Predict(mode, bl, 1, 1, el, 2, 2), ZEL_H264_STATUS_UnsupportedSpatialScalability);
        EXPECT_EQ(ZelMbPredictFromBl1To2_(mode, 0, bl.data(), el.data(), 1, 0, 1, 0, 1),
                  ZEL_H264_STATUS_UnsupportedSpatialScalability);
        EXPECT_EQ(ZelMbPredictFromBl1To2_(mode == 3u ? 2u : mode, 0, bl.data(), el.data(), 1, 0, 1, 0, 1),
                  ZEL_H264_STATUS_UnsupportedSpatialScalability);
        for (const ZelH264Mb &e : el) EXPECT_EQ(e.mode, 99);
    }
}

TEST(H264InterLayerDyadic, BaseSliceFormCoversOddWidthAndHeight)
{
    // Base 2 x 2 under a 3 x 3 layer: the last base column feeds only the left enhancement column,
    // the last base row only the upper row. Reference 10 j + u tells which quadrant landed where.
    std::vector<ZelH264Mb> bl;
    for (int j = 0; j < 4; ++j) {
        ZelH264Mb m = Inter();
        for (int u = 0; u < 4; ++u) m.ref_idx_l0[u] = ZelUint8(10 * j + u);
        bl.push_back(m);
    }
    std::vector<ZelH264Mb> el(9, Marked()); // exactly 3 x 3: a write beyond is caught by ASan
    ASSERT_EQ(ZelMbPredictFromBl1To2_(1, 0, bl.data(), el.data(), 2, 0, 4, 1, 2), 0);
    const int expected[9] = {0, 1, 10, 2, 3, 12, 20, 21, 30};
    for (int a = 0; a < 9; ++a) {
        EXPECT_EQ(el[a].mode, 159) << a;
        EXPECT_EQ(el[a].ref_idx_l0[0], expected[a]) << a;
    }
    // Equal resolution maps record j onto record j, copying intra modes when asked.
    std::vector<ZelH264Mb> same{Marked(), Marked()};
    std::vector<ZelH264Mb> base{Intra(ZEL_H264_MB_INTRA16x16), Inter(ZEL_H264_MB_PSKIP)};
    ASSERT_EQ(ZelMbPredictFromBl1To2_(0, 1, base.data(), same.data(), 2, 0, 2, 0, 1), 0);
    EXPECT_EQ(same[0].mode, 6);
    EXPECT_EQ(same[1].mode, 159);
}

TEST(H264InterLayer2To3, VectorScalingAndEightByEightMerges)
{
    struct Case {
        const char *name;
        ZelUint8 shape;
        ZelUint8 refs[4];
        ZelH264Mv mvs[4];
        ZelUint8 sub, ref;
        ZelH264Mv out[4];
    } cases[] = {
        {"one block", 0, {2, 9, 9, 9}, {Mv(-3, 5), Mv(9, 9), Mv(9, 9), Mv(9, 9)}, 0, 2,
         {Mv(-4, 8), Mv(-4, 8), Mv(-4, 8), Mv(-4, 8)}},
        {"side by side, other references: the smaller wins", 2, {2, 1, 0, 0},
         {Mv(8, 8), Mv(2, 0), Mv(0, 0), Mv(0, 0)}, 0, 1, {Mv(3, 0), Mv(3, 0), Mv(3, 0), Mv(3, 0)}},
        {"side by side, equal references, far apart", 2, {1, 1, 0, 0},
         {Mv(0, 0), Mv(4, 0), Mv(0, 0), Mv(0, 0)}, 2, 1, {Mv(0, 0), Mv(6, 0), Mv(0, 0), Mv(6, 0)}},
        {"stacked, one apart after scaling: averaged", 1, {3, 0, 3, 0},
         {Mv(0, 1), Mv(9, 9), Mv(0, 2), Mv(9, 9)}, 0, 3, {Mv(0, 3), Mv(0, 3), Mv(0, 3), Mv(0, 3)}},
        {"four, the odd reference takes its horizontal neighbour", 3, {1, 0, 0, 0},
         {Mv(10, 10), Mv(2, 0), Mv(0, 20), Mv(20, 0)}, 3, 0, {Mv(3, 0), Mv(3, 0), Mv(0, 30), Mv(30, 0)}},
        {"four, vertical then diagonal replacements merge", 3, {1, 1, 0, 1},
         {Mv(10, 10), Mv(2, 0), Mv(0, 20), Mv(20, 0)}, 0, 0, {Mv(0, 30), Mv(0, 30), Mv(0, 30), Mv(0, 30)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZelH264Mv out[4];
        ZelUint8 sub = c.shape, ref = 77;
        ZelMbMergeBlMotion8x8_(c.refs[0], c.refs[1], c.refs[2], c.refs[3], c.mvs[0], c.mvs[1], c.mvs[2], c.mvs[3],
                               out, &sub, &ref);
        EXPECT_EQ(sub, c.sub);
        EXPECT_EQ(ref, c.ref);
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameMv(out[i], c.out[i])) << i;
    }
}

TEST(H264InterLayer2To3, SubPartitionMergeRule)
{
    struct Case {
        ZelUint8 shape;
        ZelH264Mv in[4];
        ZelUint8 sub;
        ZelH264Mv out[4];
    } cases[] = {
        {1, {Mv(4, 4), Mv(4, 4), Mv(4, 4), Mv(4, 4)}, 0, {Mv(4, 4), Mv(4, 4), Mv(4, 4), Mv(4, 4)}},
        {1, {Mv(4, 4), Mv(4, 4), Mv(5, 4), Mv(5, 4)}, 0, {Mv(5, 4), Mv(5, 4), Mv(5, 4), Mv(5, 4)}},
        {1, {Mv(4, 4), Mv(4, 4), Mv(6, 4), Mv(6, 4)}, 1, {Mv(4, 4), Mv(4, 4), Mv(6, 4), Mv(6, 4)}},
        {2, {Mv(4, 4), Mv(4, 3), Mv(4, 4), Mv(4, 3)}, 0, {Mv(4, 4), Mv(4, 4), Mv(4, 4), Mv(4, 4)}},
        {3, {Mv(-1, -1), Mv(0, -1), Mv(-1, 0), Mv(-1, -1)}, 0, {Mv(-1, -1), Mv(-1, -1), Mv(-1, -1), Mv(-1, -1)}},
        {3, {Mv(4, 4), Mv(5, 4), Mv(4, 5), Mv(5, 5)}, 1, {Mv(5, 4), Mv(5, 4), Mv(5, 5), Mv(5, 5)}},
        {3, {Mv(0, 0), Mv(1, 0), Mv(8, 8), Mv(9, 8)}, 1, {Mv(1, 0), Mv(1, 0), Mv(9, 8), Mv(9, 8)}},
        {3, {Mv(0, 0), Mv(8, 8), Mv(0, 1), Mv(8, 9)}, 2, {Mv(0, 1), Mv(8, 9), Mv(0, 1), Mv(8, 9)}},
        {3, {Mv(0, 0), Mv(8, 0), Mv(0, 8), Mv(8, 8)}, 3, {Mv(0, 0), Mv(8, 0), Mv(0, 8), Mv(8, 8)}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n++);
        ZelH264Mv w[4];
        memcpy(w, c.in, sizeof w);
        ZelUint8 sub = c.shape;
        ZelMbMergeSubPartitions_(w, &sub);
        EXPECT_EQ(sub, c.sub);
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameMv(w[i], c.out[i])) << i;
    }
}

TEST(H264InterLayer2To3, PhaseZeroTakesLiteralReferenceZeroForItsFirstBlock)
{
    std::vector<ZelH264Mb> bl{Uniform(Mv(-3, 5), 2)}, el(1, Marked());
    ASSERT_EQ(Predict(ZEL_H264_SPATIAL_TWO_TO_THREE, bl, 1, 1, el, 1, 1), 0);
    EXPECT_EQ(el[0].mode, 159);
    EXPECT_EQ(el[0].mb_type, 3); // reference 0 next to references 2: no larger partition
    const ZelUint8 refs[4] = {0, 2, 2, 2};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(el[0].ref_idx_l0[k], refs[k]) << k;
        EXPECT_EQ(el[0].sub_mb_type[k], 0) << k;
    }
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(SameMv(el[0].mvL0[i], Mv(-4, 8))) << i;

    // Reference 0 everywhere and one vector: all four 8x8 equal make one 16x16 partition.
    bl[0] = Uniform(Mv(2, 2), 0);
    ASSERT_EQ(Predict(ZEL_H264_SPATIAL_TWO_TO_THREE, bl, 1, 1, el, 1, 1), 0);
    EXPECT_EQ(el[0].mb_type, 0);
    EXPECT_TRUE(SameMv(el[0].mvL0[15], Mv(3, 3)));
}

TEST(H264InterLayer2To3, EveryPhaseTakesTheBaseBlocksUnderItsPartitions)
{
    // Base 2 x 2 inter macroblocks with one reference and vectors far apart (no merging) under a
    // 3 x 3 layer: every phase with all its neighbours. Each enhancement 4x4 block must carry the
    // scaled vector of the base 4x4 block under the top-left corner of the partition holding it
    // (the 8x8, its top or bottom half, its left or right half, or the 4x4 itself).
    std::vector<ZelH264Mb> bl(4);
    for (int m = 0; m < 4; ++m) {
        bl[m] = Uniform(Mv(0, 0), 1);
        for (int n = 0; n < 16; ++n) bl[m].mvL0[n] = Mv(10 * n, 200 * m);
    }
    std::vector<ZelH264Mb> el(9, Marked());
    ASSERT_EQ(Predict(ZEL_H264_SPATIAL_TWO_TO_THREE, bl, 2, 2, el, 3, 3), 0);
    auto scaled = [](int v) { return (3 * v + 1) >> 1; };
    for (int a = 0; a < 9; ++a) {
        const ZelH264Mb &e = el[a];
        ASSERT_EQ(e.mode, 159) << a;
        for (int n = 0; n < 16; ++n) {
            const int k = n / 4, sub = n % 4, shape = e.sub_mb_type[k];
            int rep = shape == 0 ? 0 : shape == 1 ? (sub & 2) : shape == 2 ? (sub & 1) : sub;
            int ex = 16 * (a % 3) + 8 * (k % 2) + 4 * (rep % 2), ey = 16 * (a / 3) + 8 * (k / 2) + 4 * (rep / 2);
            int bx = 2 * ex / 3, by = 2 * ey / 3;
            int mb = (by / 16) * 2 + bx / 16, rx = (bx % 16) / 4, ry = (by % 16) / 4;
            int blk = 4 * ((ry / 2) * 2 + rx / 2) + (ry % 2) * 2 + rx % 2;
            EXPECT_TRUE(SameMv(e.mvL0[n], Mv(scaled(10 * blk), scaled(200 * mb)))) << "macroblock " << a << " block " << n;
            EXPECT_EQ(e.ref_idx_l0[k], a == 0 && k == 0 ? 0 : 1) << a << " " << k;
        }
    }
}

TEST(H264InterLayer2To3, IntraLeftColumnTakesMotionFromTheRight)
{
    // Phase (0, 1): R intra, Rr inter with reference 1 and vector (2, -4) everywhere.
    std::vector<ZelH264Mb> bl{Intra(), Uniform(Mv(2, -4), 1)}, el(2, Marked());
    ASSERT_EQ(Predict(ZEL_H264_SPATIAL_TWO_TO_THREE, bl, 2, 1, el, 2, 1), 0);
    const ZelH264Mb &e = el[1];
    EXPECT_EQ(e.mode, 159);
    EXPECT_EQ(e.procI8x8Blk[0][0], 1);
    EXPECT_EQ(e.procI8x8Blk[0][1], 1);
    EXPECT_EQ(e.procI8x8Blk[1][0], 0);
    EXPECT_EQ(e.procI8x8Blk[1][1], 0);
    // Block 1 takes the reference passed on from block 0: none was derived, so 0. Block 3 keeps
    // Rr's reference. The intra blocks copy their right neighbours, scaled once more.
    const ZelUint8 refs[4] = {0, 0, 1, 1};
    const ZelH264Mv vecs[4] = {Mv(5, -9), Mv(3, -6), Mv(5, -9), Mv(3, -6)};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(e.ref_idx_l0[k], refs[k]);
        EXPECT_EQ(e.sub_mb_type[k], 0);
        for (int j = 0; j < 4; ++j) EXPECT_TRUE(SameMv(e.mvL0[4 * k + j], vecs[k]));
    }
    EXPECT_EQ(e.mb_type, 3);
    // Phase (0, 0) over the intra R: mode 15 with every block flagged.
    EXPECT_EQ(el[0].mode, 15);
    EXPECT_EQ(el[0].procI8x8Blk[1][1], 1);
}

TEST(H264InterLayer2To3, MissingNeighboursLeaveIntraBl)
{
    // One inter base macroblock under 2 x 2: phase (0, 0) predicts, the phases that need the
    // absent right or lower neighbour stay mode 15 without flags.
    std::vector<ZelH264Mb> bl{Uniform(Mv(1, 1), 0)}, el(4, Marked());
    ASSERT_EQ(Predict(ZEL_H264_SPATIAL_TWO_TO_THREE, bl, 1, 1, el, 2, 2), 0);
    EXPECT_EQ(el[0].mode, 159);
    for (int a = 1; a < 4; ++a) {
        EXPECT_EQ(el[a].mode, 15) << a;
        EXPECT_EQ(el[a].mb_type, 0) << a;
        EXPECT_EQ(el[a].procI8x8Blk[0][0], 0) << a;
    }
}

TEST(H264InterLayer2To3, CopyFromNeighboursHandlesEachDirection)
{
    // Only block 3 (bottom right) is inter: block 1 copies vertically from its lower neighbour's
    // bottom row, block 2 horizontally, block 0 from the diagonal corner without scaling.
    ZelH264Mb mb{};
    memset(mb.procI8x8Blk, 1, sizeof mb.procI8x8Blk);
    mb.procI8x8Blk[1][1] = 0;
    mb.ref_idx_l0[3] = 4;
    mb.mvL0[12] = Mv(2, 0);
    mb.mvL0[13] = Mv(2, 0);
    mb.mvL0[14] = Mv(6, 6);
    mb.mvL0[15] = Mv(6, 6);
    ZelMbPredict2To3CopyMvsFromNeighborsForIntra8x8_(&mb);
    EXPECT_EQ(mb.ref_idx_l0[0], 4);
    EXPECT_EQ(mb.sub_mb_type[0], 0);
    EXPECT_TRUE(SameMv(mb.mvL0[0], Mv(2, 0)));  // diagonal's top-left, unscaled
    EXPECT_TRUE(SameMv(mb.mvL0[4], Mv(9, 9)));  // block 1: lower neighbour's bottom row, scaled
    EXPECT_EQ(mb.sub_mb_type[1], 0);
    EXPECT_TRUE(SameMv(mb.mvL0[8], Mv(3, 0)));  // block 2: right neighbour's left column, stacked
    EXPECT_TRUE(SameMv(mb.mvL0[10], Mv(9, 9)));
    EXPECT_EQ(mb.sub_mb_type[2], 1);

    memset(mb.procI8x8Blk, 1, sizeof mb.procI8x8Blk);
    EXPECT_DEATH(ZelMbPredict2To3CopyMvsFromNeighborsForIntra8x8_(&mb),
                 ZelAssertionRegex("!mb->procI8x8Blk[1-xP][1-yP]", "ZelMbPredict2To3CopyMvsFromNeighborsForIntra8x8_",
                                   "Video/H264/Codec/Common/ZelH264Svc"));
}

} // namespace
} // namespace h264interlayer_test
