// Loop-filter levels and edge words: strengths by sharpness, the delta scale of the frame level,
// clamped segment levels, the edge words of the standard's transform and skip rules, the frame's
// top row and left column, the half-outside chroma units of odd layer sizes, filter level 0, and
// the decoder's simplified 16-sample grid.
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/ZelLedgerAllocator.h"

namespace {

ZelUint32 Limit(ZelUint32 w) { return w & 0xFF; }
ZelUint32 Blimit(ZelUint32 w) { return (w >> 8) & 0xFF; }
// Four bits wide, as in a level word. In an edge word bits 18 and 19 are the internal-edge flags,
// so a test that wants the threshold there masks the result with 3 again.
ZelUint32 Thr(ZelUint32 w) { return (w >> 16) & 0xF; }
// Gives a level for level words and simplified edge words only; in a normal edge word the same
// byte holds the chroma threshold, flags and length codes.
ZelUint32 Lvl(ZelUint32 w) { return w >> 24; }
ZelUint32 Top(ZelUint32 w) { return (w >> 20) & 3; }
ZelUint32 Left(ZelUint32 w) { return (w >> 22) & 3; }
// Bit 0 of the result is the internal horizontal edge and bit 1 the vertical one, so 3 means that
// both are filtered.
ZelUint32 Internal(ZelUint32 w) { return (w >> 18) & 3; }
ZelUint32 ChromaTop(ZelUint32 w) { return (w >> 28) & 3; }
ZelUint32 ChromaLeft(ZelUint32 w) { return (w >> 30) & 3; }
ZelUint32 ChromaInternal(ZelUint32 w) { return (w >> 26) & 3; }

TEST(Vp9LoopFilterLevels, LevelWordsFollowTheSharpness)
{
    struct Case {
        ZelUint32 level, sharpness, limit, blimit, thr;
    };
    // Level 50 at sharpness 5: 50 >> 2 is 12, capped at 9 - 5 = 4, and blimit is 2 * (50 + 2) + 4
    // = 108. Sharpness 2 shifts by 1 and caps at 7; sharpness 0 does neither. Level 0 shows the
    // floor: its limit is 1, not 0, so blimit is 2 * 2 + 1 = 5.
    for (const Case k : {Case{50, 5, 4, 108, 3}, Case{50, 0, 50, 154, 3}, Case{50, 2, 7, 111, 3}, Case{3, 4, 1, 11, 0},
                         Case{0, 0, 1, 5, 0}, Case{63, 7, 2, 132, 3}}) {
        const ZelUint32 w = ZelVp9LoopFilterLevelWord_(k.level, k.sharpness);
        EXPECT_EQ(Limit(w), k.limit) << k.level << "/" << k.sharpness;
        EXPECT_EQ(Blimit(w), k.blimit) << k.level << "/" << k.sharpness;
        EXPECT_EQ(Thr(w), k.thr);
        EXPECT_EQ(Lvl(w), k.level);
    }
    EXPECT_EQ(ZelVp9LoopFilterModeClass_(ZEL_VP9_TM_PRED), 0u);
    EXPECT_EQ(ZelVp9LoopFilterModeClass_(ZEL_VP9_ZEROMV), 0u);
    EXPECT_EQ(ZelVp9LoopFilterModeClass_(ZEL_VP9_NEARESTMV), 1u);
    EXPECT_EQ(ZelVp9LoopFilterModeClass_(ZEL_VP9_NEWMV), 1u);
}

TEST(Vp9LoopFilterLevels, AFrameLevelOfFortyDoublesEveryDeltaAndSegmentLevelsAreClamped)
{
    ZelVp9Hdr h{};
    // Deltas are scaled by 1 << (40 >> 5) = 2. A frame level below 32 would leave them unscaled.
    h.loop_filter_level = 40;
    h.loop_filter_sharpness = 0;
    h.loop_filter_delta_enabled = 1;
    const ZelInt8 ref[4] = {1, 0, -1, -1}, mode[2] = {3, -2};
    for (int i = 0; i < 4; ++i) h.loop_filter_ref_deltas[i] = ref[i];
    h.loop_filter_mode_deltas[0] = mode[0];
    h.loop_filter_mode_deltas[1] = mode[1];
    // With 1 a segment's value replaces the frame level; with 0, as further down, it is added to
    // it.
    h.segmentation_abs_or_delta_update = 1;
    h.feature_enabled[1][ZEL_VP9_SEG_LVL_ALT_L] = 1;
    h.feature_value[1][ZEL_VP9_SEG_LVL_ALT_L] = 20; // below 32: still scaled by the frame's level
    h.feature_enabled[2][ZEL_VP9_SEG_LVL_ALT_L] = 1;
    h.feature_value[2][ZEL_VP9_SEG_LVL_ALT_L] = 70;
    ZelUint32 table[ZEL_VP9_LF_LEVELS];
    ZelVp9LoopFilterSetLevels_(&h, table);
    auto level = [&](int s, int r, int m) { return Lvl(table[s * 8 + r * 2 + m]); };
    // Reference 0 takes its own delta but no mode delta: 40 + 1 * 2 = 42.
    EXPECT_EQ(level(0, 0, 0), 42u);
    EXPECT_EQ(level(0, 1, 0), 46u);
    EXPECT_EQ(level(0, 1, 1), 36u);
    EXPECT_EQ(level(0, 3, 0), 44u);
    // 20 + 1 * 2: a scale taken from the segment's own level 20 would be 1 and give 21.
    EXPECT_EQ(level(1, 0, 0), 22u);
    EXPECT_EQ(level(1, 2, 1), 14u) << "20 - 2 - 4";
    EXPECT_EQ(level(2, 0, 0), 63u) << "70 clamped before and after the deltas";
    // 63 - 2 - 4. Without the first clamp 70 - 6 = 64 would end at 63, so this entry is the one
    // that shows it.
    EXPECT_EQ(level(2, 2, 1), 57u);
    EXPECT_EQ(level(7, 1, 1), 36u);
    // Delta updates add to the frame level; without deltas every word of a segment is the same.
    h.segmentation_abs_or_delta_update = 0;
    h.feature_value[1][ZEL_VP9_SEG_LVL_ALT_L] = -50;
    h.loop_filter_delta_enabled = 0;
    ZelVp9LoopFilterSetLevels_(&h, table);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(level(0, 0, 0), 40u);
        // Compares whole words, so limits and thresholds agree over the four references and two
        // mode classes, not just the levels.
        EXPECT_EQ(table[8 + i], table[8]) << i;
        EXPECT_EQ(table[16 + i], table[16]) << i;
    }
    EXPECT_EQ(level(1, 0, 0), 0u) << "40 - 50 clamped to 0";
    EXPECT_EQ(level(2, 3, 1), 63u);
}

// Holds a context of 24 x 16 units, three by two superblocks, with the same strength in every
// table entry. Each edge word starts as all ones. No block writes that value, since its limit byte
// would have to be 255, so a word that still holds it was not touched.
class Vp9EdgeWords : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(ZelVp9LoopFilterConstruct_(&ctx_, kStride, kRows, ledger_), nullptr);
        ZelVp9Hdr h{};
        h.loop_filter_level = 36; // threshold 2
        ZelVp9LoopFilterSetLevels_(&h, ctx_.levels);
        std::fill(ctx_.edges, ctx_.edges + kStride * kRows, 0xFFFFFFFFu);
    }
    void TearDown() override { ZelVp9LoopFilterDestruct_(&ctx_, kRows, ledger_); }
    // Takes the row first, while the block writers take the column first.
    ZelUint32 At(ZelUint32 row, ZelUint32 col) const { return ctx_.edges[row * kStride + col]; }

    static constexpr ZelUint32 kStride = 24, kRows = 16;
    ZelLedgerAllocator ledger_;
    ZelVp9LoopFilterCtx ctx_{};
};

TEST_F(Vp9EdgeWords, ASkipped32x32InterBlockFiltersOnlyItsOuterBoundary)
{
    // Mask 3 keeps only the length codes of the block's first row and first column; -1 keeps the
    // 8x8 transform edges inside the block as well, so each of the 4 x 4 units then has code 2 on
    // both sides.
    for (const ZelInt32 mask : {3, -1}) {
        SCOPED_TRACE(mask);
        ZelVp9LoopFilterSetBlockEdges_(&ctx_, 8, 8, 5, 5, 24, 16, ZEL_VP9_TX_MODE_ALLOW_8x8, ZEL_VP9_TX_MODE_ALLOW_8x8, 0,
                                       ZEL_VP9_LAST_FRAME, ZEL_VP9_NEARESTMV, mask);
        for (ZelUint32 j = 0; j < 4; ++j) {
            for (ZelUint32 k = 0; k < 4; ++k) {
                const ZelUint32 w = At(8 + j, 8 + k);
                EXPECT_EQ(Top(w), mask == -1 || j == 0 ? 2u : 0u) << j << "," << k;
                EXPECT_EQ(Left(w), mask == -1 || k == 0 ? 2u : 0u) << j << "," << k;
                EXPECT_EQ(Internal(w), 0u);
                // Drops the two internal-edge flags that Thr also picks up from an edge word.
                EXPECT_EQ(Thr(w) & 3, 2u);
                EXPECT_EQ(Limit(w), 36u);
                // With sharpness 0 the limit is the level itself, 36, and blimit is 2 * (36 + 2) +
                // 36 = 112.
                EXPECT_EQ(Blimit(w), 2u * 38 + 36);
            }
        }
        EXPECT_EQ(At(12, 8), 0xFFFFFFFFu) << "below the block";
        EXPECT_EQ(At(8, 12), 0xFFFFFFFFu) << "right of the block";
    }
}

TEST_F(Vp9EdgeWords, FourByFourTransformsOfA16x16BlockAtTheSuperblockCorner)
{
    ZelVp9LoopFilterSetBlockEdges_(&ctx_, 8, 8, 4, 4, 24, 16, ZEL_VP9_TX_MODE_ONLY_4x4, ZEL_VP9_TX_MODE_ONLY_4x4, 0, 0,
                                   ZEL_VP9_DC_PRED, -1);
    // Indexed by the unit's offset in the block. The edge at unit 8, on the superblock boundary,
    // takes the eight-sample filter; the one at unit 9 lies between two 4x4 transforms inside the
    // block and takes the four-sample filter.
    const ZelUint32 code[2] = {2, 1};
    for (ZelUint32 j = 0; j < 2; ++j) {
        for (ZelUint32 k = 0; k < 2; ++k) {
            const ZelUint32 w = At(8 + j, 8 + k);
            EXPECT_EQ(Top(w), code[j]) << j << "," << k;
            EXPECT_EQ(Left(w), code[k]) << j << "," << k;
            EXPECT_EQ(Internal(w), 3u);
        }
    }
    // Chroma: one 8x8 chroma unit in the word of the top-left luma unit.
    EXPECT_EQ(ChromaTop(At(8, 8)), 2u);
    EXPECT_EQ(ChromaLeft(At(8, 8)), 2u);
    EXPECT_EQ(ChromaInternal(At(8, 8)), 3u);
    // In the frame's first row and column the outer edges go, the internal ones stay.
    ZelVp9LoopFilterSetBlockEdges_(&ctx_, 0, 0, 4, 4, 24, 16, ZEL_VP9_TX_MODE_ONLY_4x4, ZEL_VP9_TX_MODE_ONLY_4x4, 0, 0,
                                   ZEL_VP9_DC_PRED, -1);
    EXPECT_EQ(Top(At(0, 0)), 0u);
    EXPECT_EQ(Left(At(0, 0)), 0u);
    // Unit (0, 1) shows that the two directions are separate: its top edge is the frame's border,
    // its left edge an ordinary one inside the block.
    EXPECT_EQ(Top(At(0, 1)), 0u);
    EXPECT_EQ(Left(At(0, 1)), 1u);
    EXPECT_EQ(Top(At(1, 0)), 1u);
    EXPECT_EQ(Internal(At(0, 0)), 3u);
    EXPECT_EQ(ChromaTop(At(0, 0)) + ChromaLeft(At(0, 0)), 0u);
    EXPECT_EQ(ChromaInternal(At(0, 0)), 3u);
}

TEST_F(Vp9EdgeWords, TheHalfOutsideChromaUnitOfAnOddLayerSize)
{
    // A layer of 9 x 9 units: the chroma unit at unit column (row) 8 is half outside.
    struct Case {
        ZelUint32 tx, uvTx;
        ZelUint32 edgeCode, internal;
    };
    // With 32x32 transforms the chroma edge would have code 3 and is lowered to 2; with 4x4
    // transforms the code is 2 already, and it is the internal flags that go.
    for (const Case k : {Case{ZEL_VP9_TX_MODE_ALLOW_32x32, ZEL_VP9_TX_MODE_ALLOW_32x32, 2, 0},
                         Case{ZEL_VP9_TX_MODE_ONLY_4x4, ZEL_VP9_TX_MODE_ONLY_4x4, 2, 0}}) {
        SCOPED_TRACE(k.tx);
        // The 64x64 block starts in the layer's last column and row and hangs over both. Words are
        // still written for its full 8 x 8 units, so the array must have room for them.
        ZelVp9LoopFilterSetBlockEdges_(&ctx_, 8, 8, 6, 6, 9, 9, k.tx, k.uvTx, 0, 0, ZEL_VP9_DC_PRED, -1);
        EXPECT_EQ(ChromaLeft(At(8, 8)), k.edgeCode) << "never the sixteen-sample filter";
        EXPECT_EQ(ChromaTop(At(8, 8)), k.edgeCode);
        EXPECT_EQ(ChromaInternal(At(8, 8)), k.internal);
        // The units inside the layer keep their chroma flags.
        ZelVp9LoopFilterSetBlockEdges_(&ctx_, 8, 8, 6, 6, 24, 16, k.tx, k.uvTx, 0, 0, ZEL_VP9_DC_PRED, -1);
        EXPECT_EQ(ChromaLeft(At(8, 8)), k.tx == ZEL_VP9_TX_MODE_ALLOW_32x32 ? 3u : 2u);
        if (k.tx == ZEL_VP9_TX_MODE_ONLY_4x4) EXPECT_EQ(ChromaInternal(At(8, 8)), 3u);
    }
    // Only the last column changes: a block reaching it keeps its chroma unit before it.
    ZelVp9LoopFilterSetBlockEdges_(&ctx_, 6, 2, 5, 3, 9, 16, ZEL_VP9_TX_MODE_ONLY_4x4, ZEL_VP9_TX_MODE_ONLY_4x4, 0, 0,
                                   ZEL_VP9_DC_PRED, -1);
    // The block covers columns 6 to 9: the chroma unit at 6 lies wholly inside the 9 columns, the
    // one at 8 has only its left half there.
    EXPECT_EQ(ChromaInternal(At(2, 6)), 3u);
    EXPECT_EQ(ChromaInternal(At(2, 8)), 0u);
}

TEST_F(Vp9EdgeWords, FilterLevelZeroClearsTheBlocksWords)
{
    ZelVp9Hdr h{};
    h.loop_filter_level = 10;
    h.feature_enabled[3][ZEL_VP9_SEG_LVL_ALT_L] = 1;
    // Added to the frame level, as segmentation_abs_or_delta_update is 0: 10 - 10 = 0.
    h.feature_value[3][ZEL_VP9_SEG_LVL_ALT_L] = -10;
    ZelVp9LoopFilterSetLevels_(&h, ctx_.levels);
    ZelVp9LoopFilterSetBlockEdges_(&ctx_, 2, 2, 4, 3, 24, 16, 1, 1, 3, 0, ZEL_VP9_DC_PRED, -1);
    // The words are set to 0, not left alone: the frame filter acts on whatever a word names, so
    // an old word would still be filtered.
    EXPECT_EQ(At(2, 2), 0u);
    EXPECT_EQ(At(2, 3), 0u);
    EXPECT_EQ(At(3, 2), 0xFFFFFFFFu);
    // Blocks below 8x8 cover their one unit.
    ZelVp9LoopFilterSetBlockEdges_(&ctx_, 5, 5, 3, 3, 24, 16, 0, 0, 0, 0, ZEL_VP9_DC_PRED, -1);
    // Row 5 and column 5 are odd, where no chroma unit starts, and the threshold of level 10 is 10
    // >> 4 = 0, so the whole top byte is 0.
    EXPECT_EQ(Lvl(At(5, 5)), 0u) << "no level byte in a normal word";
    EXPECT_EQ(Limit(At(5, 5)), 10u);
    EXPECT_EQ(At(5, 6), 0xFFFFFFFFu);
}

TEST_F(Vp9EdgeWords, TheSimplifiedModeWritesOneWordPer16x16Cell)
{
    // Zeros instead of the fixture's all ones, so that a unit the simplified mode leaves out reads
    // as 0.
    std::fill(ctx_.edges, ctx_.edges + kStride * kRows, 0u);
    ZelVp9LoopFilterSetBlockEdgesSimple_(&ctx_, 0, 0, 5, 5, ZEL_VP9_TX_MODE_ALLOW_8x8, 0, 0, -1);
    for (ZelUint32 r = 0; r < 4; ++r) {
        for (ZelUint32 c = 0; c < 4; ++c) {
            const ZelUint32 w = At(r, c);
            // A cell is 2 x 2 units and its word sits in the top-left one.
            if (r % 2 != 0 || c % 2 != 0) {
                EXPECT_EQ(w, 0u) << r << "," << c;
                continue;
            }
            EXPECT_EQ(Top(w), 2u) << "no clearing at the frame's top row";
            EXPECT_EQ(Left(w), 2u);
            EXPECT_EQ(Lvl(w), 36u) << "the level byte instead of chroma flags";
        }
    }
    // Odd positions and blocks below 16 samples write nothing.
    ZelVp9LoopFilterSetBlockEdgesSimple_(&ctx_, 5, 4, 5, 5, 1, 0, 0, -1);
    // Width 8 samples at an even position: here the size alone rules the block out. The call
    // before it has the size but an odd column.
    ZelVp9LoopFilterSetBlockEdgesSimple_(&ctx_, 6, 4, 3, 5, 1, 0, 0, -1);
    for (ZelUint32 r = 4; r < 8; ++r)
        for (ZelUint32 c = 4; c < 10; ++c) EXPECT_EQ(At(r, c), 0u) << r << "," << c;
    // Level 0 clears only the edge byte of the cell's word.
    ZelVp9Hdr h{};
    ZelVp9LoopFilterSetLevels_(&h, ctx_.levels);
    ZelVp9LoopFilterSetBlockEdgesSimple_(&ctx_, 0, 0, 4, 4, 1, 0, 0, -1);
    EXPECT_EQ(Top(At(0, 0)) + Left(At(0, 0)), 0u);
    // The level byte is left from the first call, so a nonzero level in a simplified word does not
    // mean that the cell is filtered; the length codes decide that.
    EXPECT_EQ(Lvl(At(0, 0)), 36u);
    EXPECT_EQ(Top(At(0, 2)), 2u);
}

// The words of a block unit by unit, each from its row's and its column's nibble of the transform
// size's pattern (the form the block writer joins per row): the model of the next test.
void ModelBlockWords(ZelVp9LoopFilterCtx *ctx, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 widthLog2, ZelUint32 heightLog2,
                     ZelUint32 miCols, ZelUint32 miRows, ZelUint32 txSize, ZelUint32 uvTxSize, ZelUint32 segmentId,
                     ZelUint32 refFrame, ZelUint8 yMode, ZelInt32 edgeMask)
{
    // One pattern per transform size, one nibble per unit of a superblock, the lowest for unit 0.
    // The low two bits of a nibble are the length code, the high two the internal-edge flags. In
    // 0x03030303 unit 2 has nibble 3 and unit 3 has 0: an edge at every second unit.
    static constexpr ZelUint32 kLuma[4] = {0xDDDEDDDEu, 0x22222222u, 0x03030303u, 0x00030003u};
    static constexpr ZelUint32 kChroma[4] = {0x0D0D0D0Eu, 0x02020202u, 0x00030003u, 0x00000003u};
    // Tests mi itself rather than mi & 7, so only the frame's border loses its code, not the start
    // of each superblock. The mask comes after the shift, so mask 3 keeps the code of the block's
    // first unit wherever the block lies.
    const auto stream = [&](ZelUint32 pattern, ZelUint32 mi) {
        if (mi == 0) pattern &= ~3u;
        return (pattern >> (4 * (mi & 7))) & ZelUint32(edgeMask);
    };
    // The internal flags of both directions come from the row's nibble alone. Row 0xE, column 0xD
    // and threshold 2 give 0xC | 2 | 2 << 4 | 1 << 6 = 0x6E.
    const auto edgeByte = [](ZelUint32 row, ZelUint32 col, ZelUint32 thr) {
        return (row & 0xC) | thr | ((row & 3) << 4) | ((col & 3) << 6);
    };
    const ZelUint32 w = ctx->levels[segmentId * 8 + refFrame * 2 + ZelVp9LoopFilterModeClass_(yMode)];
    // Sizes in units, rounded up: log2 2 gives (1 + 1) >> 1 = 1, log2 3 gives (2 + 1) >> 1 = 1 and
    // log2 6 gives (16 + 1) >> 1 = 8.
    const ZelUint32 rows = ((1u << (heightLog2 - 2)) + 1) >> 1, cols = ((1u << (widthLog2 - 2)) + 1) >> 1;
    for (ZelUint32 j = 0; j < rows; ++j) {
        for (ZelUint32 k = 0; k < cols; ++k) {
            ZelUint32 &x = ctx->edges[std::size_t(miRow + j) * ctx->stride + miCol + k];
            if ((w >> 24) == 0) {
                x = 0;
                continue;
            }
            const ZelUint32 rowL = stream(kLuma[txSize], miRow) >> (4 * j), rowC = stream(kChroma[uvTxSize], miRow) >> (4 * j);
            const ZelUint32 colL = stream(kLuma[txSize], miCol) >> (4 * k), colC = stream(kChroma[uvTxSize], miCol) >> (4 * k);
            const ZelUint32 thr = (w >> 16) & 3;
            x = (w & 0xFFFF) | (edgeByte(rowL & 0xF, colL & 0xF, thr) << 16) | (edgeByte(rowC & 0xF, colC & 0xF, thr) << 24);
            // The half-outside chroma unit of an odd size.
            if ((miCols & 1) != 0 && miCol + k == miCols - 1) {
                // The last column loses both internal flags, the last row below only bit 26, the
                // horizontal one. In both cases code 3 drops to 2.
                x &= ~(3u << 26);
                if (((x >> 30) & 3) == 3) x = (x & ~(3u << 30)) | (2u << 30);
            }
            if ((miRows & 1) != 0 && miRow + j == miRows - 1) {
                x &= ~(1u << 26);
                if (((x >> 28) & 3) == 3) x = (x & ~(3u << 28)) | (2u << 28);
            }
        }
    }
}

TEST_F(Vp9EdgeWords, EveryBlockShapePlaceAndTransformEqualsTheUnitByUnitWords)
{
    // Every block shape at every unit position of two superblocks (the frame's first row and
    // column among them), every luma and chroma transform size, both edge masks, odd and even
    // layer sizes, a level of 0: the words and nothing around them.
    ZelVp9LoopFilterCtx model{};
    ASSERT_NE(ZelVp9LoopFilterConstruct_(&model, kStride, kRows, ledger_), nullptr);
    std::copy(ctx_.levels, ctx_.levels + ZEL_VP9_LF_LEVELS, model.levels);
    model.levels[8 * 3] = 0; // segment 3, intra: level 0
    ctx_.levels[8 * 3] = 0;
    int cases = 0;
    for (ZelUint32 wl = 2; wl <= 6; ++wl)
        for (ZelUint32 hl = 2; hl <= 6; ++hl) {
            // VP9 has no block whose sides are further apart than 2:1.
            if (wl > hl + 1 || hl > wl + 1) continue;
            // The maximum keeps 4-sample sides at one unit, where 4 / 8 would give 0 and the loops
            // would never advance.
            const ZelUint32 span = std::max<ZelUint32>(1, (1u << wl) / 8), down = std::max<ZelUint32>(1, (1u << hl) / 8);
            for (ZelUint32 row = 0; row + down <= kRows; row += down)
                for (ZelUint32 col = 0; col + span <= kStride; col += span)
                    for (ZelUint32 tx = 0; tx < 4; ++tx) {
                        // Differs from tx only for 32x32, where an odd row + col + tx makes it
                        // 16x16, the chroma size of a 32x32 luma block.
                        const ZelUint32 uvTx = std::min(tx, 3u - (row + col + tx) % 2);
                        const ZelInt32 mask = (row + col) % 3 == 0 ? 3 : -1;
                        const ZelUint32 miCols = (row + tx) % 2 ? kStride - 1 : kStride, miRows = col % 2 ? kRows - 1 : kRows;
                        const ZelUint32 segment = (row * 7 + col) % 4, ref = (col + tx) % 4;
                        const ZelUint8 mode = ZelUint8((row + col + tx) % 2 ? ZEL_VP9_NEARESTMV : ZEL_VP9_DC_PRED);
                        // Both arrays get the same fill before each case, so comparing them whole
                        // also finds a word written outside the block.
                        std::fill(ctx_.edges, ctx_.edges + kStride * kRows, 0xA5A5A5A5u);
                        std::fill(model.edges, model.edges + kStride * kRows, 0xA5A5A5A5u);
                        ZelVp9LoopFilterSetBlockEdges_(&ctx_, col, row, wl, hl, miCols, miRows, tx, uvTx, segment, ref, mode, mask);
                        ModelBlockWords(&model, col, row, wl, hl, miCols, miRows, tx, uvTx, segment, ref, mode, mask);
                        ASSERT_TRUE(std::equal(ctx_.edges, ctx_.edges + kStride * kRows, model.edges))
                            << wl << "x" << hl << " at " << col << "," << row << " tx " << tx << "/" << uvTx;
                        ++cases;
                    }
        }
    EXPECT_GT(cases, 2000);
    ZelVp9LoopFilterDestruct_(&model, kRows, ledger_);
}

TEST(Vp9LoopFilterContext, ConstructionGivesBackWhatItTook)
{
    ZelForEachRefusal([](ZelLedgerAllocator &l) {
        ZelVp9LoopFilterCtx ctx;
        if (ZelVp9LoopFilterConstruct_(&ctx, 16, 8, l) == nullptr) return;
        EXPECT_EQ(ctx.stride, 16u);
        // The row count has to be the one given to the constructor, as the context stores only the
        // stride.
        ZelVp9LoopFilterDestruct_(&ctx, 8, l);
    });
}

} // namespace
