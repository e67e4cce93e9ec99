// The tile writers' and the forward updates' own rules, each against the bits or counts the rule
// gives: the implied and one-boolean partitions at picture edges, a vector difference, the cached
// and recomputed contexts, the all-zero update flags, the buffer room, the background segment,
// the backward adaptation and the layer coder's tables.
#include <gtest/gtest.h>

#include <vector>

#include "Video/Vp9/Codec/Decoder/ZelVp9DecCompressedHdr.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9Adapt.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncTables.h"
#include "common/ZelVp9SyntaxHarness.h"

namespace vp9_enc_syntax_rules_test {
namespace {

ZelVp9Hdr KeyHdr(ZelUint8 q)
{
    ZelVp9Hdr h;
    std::memset(&h, 0, sizeof h);
    h.frame_type = ZEL_VP9_KEY_FRAME;
    h.show_frame = 1;
    h.error_resilient_mode = 1;
    h.frameIsIntra = 1;
    h.color_space = ZEL_VP9_CS_BT_601;
    h.frame_parallel_decoding_mode = 1;
    h.base_q_idx = q;
    h.tx_mode = ZEL_VP9_TX_MODE_ALLOW_32x32;
    h.maxTxSize = 3;
    return h;
}

ZelVp9Hdr InterHdr(ZelUint8 q)
{
    ZelVp9Hdr h = KeyHdr(q);
    h.frame_type = ZEL_VP9_NON_KEY_FRAME;
    h.frameIsIntra = 0;
    h.refresh_frame_flags = 1;
    h.interpolation_filter = ZEL_VP9_INTER_FILT_SWITCHABLE;
    return h;
}

// A coder over its own buffer.
struct Coder {
    std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 16, 0);
    ZelBitstream bs{};
    ZelVp9Cabac c{};
    Coder()
    {
        ZelBitstreamConstruct(&bs, buf.data(), ZelUint(buf.size()), 0);
        ZelVp9CabacStart_(&c, &bs);
    }
    std::vector<uint8_t> Finish()
    {
        ZelVp9CabacFinish_(&c);
        return std::vector<uint8_t>(buf.begin(), buf.begin() + bs.bytePos);
    }
};

// A skipped DC block of one size.
void Block(zeltest::Vp9SyntaxHarness &x, ZelUint32 col, ZelUint32 row, ZelUint32 log2, ZelUint32 depth)
{
    ZelVp9Mi m{};
    m.depth = ZelUint8(depth);
    m.skip = 1;
    m.tx_size = ZelUint8(log2 >= 5 ? 3 : log2 - 2);
    m.interp_filter = ZEL_VP9_INTER_FILT_BILINEAR;
    x.Fill({col, row, log2, log2, 0}, m, ZelVp9MiInter{});
}

TEST(Vp9EncSyntaxRules, RightEdgeSplitIsOneBooleanWithTheSecondProbability)
{
    // 96x64: the second superblock's right half lies outside, its lower half inside; its left
    // half holds two 32x32 blocks.
    zeltest::Vp9SyntaxHarness x(96, 64, 0);
    x.layer.hdr = KeyHdr(60);
    Block(x, 0, 0, 6, 0);
    Block(x, 8, 0, 5, 1);
    Block(x, 8, 4, 5, 1);
    x.layer.speedLevel = 3; // no count pass: the writer works out its contexts
    ZelVp9EncTile tile = x.Tile(0);
    ZelVp9EncTileClearLeftContext(&tile);
    Coder ours;
    for (ZelUint16 c = 0; c < 2; ++c) {
        tile.sbCol = c;
        tile.sbIdx = c;
        ASSERT_EQ(ZelVp9WriteSb_(&x.layer, &tile, &ZelVp9DefaultFrameContext, &ours.c), 0);
    }
    const ZelVp9FrameContext &fc = ZelVp9DefaultFrameContext;
    Coder want;
    // 64x64 NONE (context 12), skip (context 0), DC and DC.
    ZelVp9WriteSimpleTreeWith4Leaves_(ZEL_VP9_PART_NONE, &want.c, ZelVp9KfPartitionProbs[12]);
    ZelVp9CabacPut_(&want.c, 1, fc.skip_prob[0]);
    ZelVp9CabacPut_(&want.c, 0, ZelVp9KfYModeProbs[0][0][0]);
    ZelVp9CabacPut_(&want.c, 0, ZelVp9KfUvModeProbs[0][0]);
    // The split at the edge: one boolean 1 with the context's probability 2, nothing for the
    // outside quadrants.
    ZelVp9CabacPut_(&want.c, 1, ZelVp9KfPartitionProbs[12][2]);
    ZelVp9WriteSimpleTreeWith4Leaves_(ZEL_VP9_PART_NONE, &want.c, ZelVp9KfPartitionProbs[8]);
    ZelVp9CabacPut_(&want.c, 1, fc.skip_prob[1]);
    ZelVp9CabacPut_(&want.c, 0, ZelVp9KfYModeProbs[0][0][0]);
    ZelVp9CabacPut_(&want.c, 0, ZelVp9KfUvModeProbs[0][0]);
    // A 32x32 block above is not narrower than this one: the context stays 8.
    ZelVp9WriteSimpleTreeWith4Leaves_(ZEL_VP9_PART_NONE, &want.c, ZelVp9KfPartitionProbs[8]);
    ZelVp9CabacPut_(&want.c, 1, fc.skip_prob[2]);
    ZelVp9CabacPut_(&want.c, 0, ZelVp9KfYModeProbs[0][0][0]);
    ZelVp9CabacPut_(&want.c, 0, ZelVp9KfUvModeProbs[0][0]);
    EXPECT_EQ(ours.Finish(), want.Finish());
}

TEST(Vp9EncSyntaxRules, CornerSuperblockCountsItsImpliedSplits)
{
    // 72x72: the last superblock holds one 8x8 unit; the 64, 32 and 16 levels are implied splits.
    zeltest::Vp9SyntaxHarness x(72, 72, 0);
    x.layer.hdr = KeyHdr(60);
    Block(x, 0, 0, 6, 0);
    for (ZelUint32 i = 0; i < 8; ++i) {
        Block(x, 8, i, 3, 3);
        Block(x, i, 8, 3, 3);
    }
    Block(x, 8, 8, 3, 3);
    ZelVp9EncTile tile = x.Tile(0);
    tile.sbCol = tile.sbRow = 1;
    tile.sbIdx = 3;
    ZelVp9EncTileClearLeftContext(&tile);
    ZelVp9EncCounts counts;
    ZelVp9EncCountsClear_(&counts);
    ASSERT_EQ(ZelVp9UpdateCountsSb_(&x.layer, &tile, &counts), 0);
    ZelUint32 expected[16][4] = {};
    expected[12][ZEL_VP9_PART_SPLIT] = 1; // 64x64, above and left contexts 0
    expected[8][ZEL_VP9_PART_SPLIT] = 1;
    expected[4][ZEL_VP9_PART_SPLIT] = 1;
    expected[0][ZEL_VP9_PART_NONE] = 1;
    EXPECT_EQ(0, std::memcmp(counts.c.partition, expected, sizeof expected));
    // The writer codes only the 8x8 partition there.
    ZelVp9EncTileClearLeftContext(&tile);
    x.ClearAbove();
    Coder ours, want;
    ASSERT_EQ(ZelVp9WriteSb_(&x.layer, &tile, &ZelVp9DefaultFrameContext, &ours.c), 0);
    ZelVp9WriteSimpleTreeWith4Leaves_(ZEL_VP9_PART_NONE, &want.c, ZelVp9KfPartitionProbs[0]);
    ZelVp9CabacPut_(&want.c, 1, ZelVp9DefaultFrameContext.skip_prob[2]);
    ZelVp9CabacPut_(&want.c, 0, ZelVp9KfYModeProbs[0][0][0]);
    ZelVp9CabacPut_(&want.c, 0, ZelVp9KfUvModeProbs[0][0]);
    EXPECT_EQ(ours.Finish(), want.Finish());
}

TEST(Vp9EncSyntaxRules, VectorDifferencesAndTheirCounts)
{
    const ZelVp9FrameContext &fc = ZelVp9DefaultFrameContext;
    // +2 in x only: joint 1 0, sign 0, class 0, class-0 bit 0, fraction 0.
    Coder ours, want;
    const ZelVp9Mv best{10, -6}, mv{12, -6};
    ZelVp9WriteMv_(&best, &mv, &fc, &ours.c);
    ZelVp9CabacPut_(&want.c, 1, fc.mv_joint_probs[0]);
    ZelVp9CabacPut_(&want.c, 0, fc.mv_joint_probs[1]);
    ZelVp9CabacPut_(&want.c, 0, fc.mv_sign_prob[1]);
    ZelVp9CabacPut_(&want.c, 0, fc.mv_class_probs[1][0]);
    ZelVp9CabacPut_(&want.c, 0, fc.mv_class0_bit_prob[1]);
    ZelVp9CabacPut_(&want.c, 0, fc.mv_class0_fr_probs[1][0][0]);
    EXPECT_EQ(ours.Finish(), want.Finish());

    // Counts: (difference x, difference y) -> the entries that grow.
    struct Case {
        ZelInt16 dx, dy;
        ZelUint32 joint;
    } cases[] = {{0, 0, 0}, {2, 0, 1}, {0, -2, 2}, {-36, 520, 3}};
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.dx << "," << k.dy);
        ZelVp9Counts c{};
        const ZelVp9Mv v{ZelInt16(best.x + k.dx), ZelInt16(best.y + k.dy)};
        ZelVp9CountMv_(&v, &best, &c);
        ZelVp9Counts want2{};
        ++want2.mvJoint[k.joint];
        if (k.joint == 1) {
            ++want2.mvSign[1][0];
            ++want2.mvClass[1][0];
            ++want2.mvClass0[1][0];
            ++want2.mvClass0Fr[1][0][0];
            ++want2.mvClass0Hp[1][1];
        } else if (k.joint == 2) {
            ++want2.mvSign[0][1];
            ++want2.mvClass[0][0];
            ++want2.mvClass0[0][0];
            ++want2.mvClass0Fr[0][0][0];
            ++want2.mvClass0Hp[0][1];
        } else if (k.joint == 3) {
            // y 520: z 518, integer 64 (class 6, offset bits of 64 - 64 = 0), fraction 3.
            ++want2.mvSign[0][0];
            ++want2.mvClass[0][6];
            for (int i = 0; i < 6; ++i) ++want2.mvBits[0][i][0];
            ++want2.mvFr[0][3];
            ++want2.mvHp[0][1];
            // x -36: z 34, integer 4 (class 2, offset 0), fraction 1.
            ++want2.mvSign[1][1];
            ++want2.mvClass[1][2];
            ++want2.mvBits[1][0][0];
            ++want2.mvBits[1][1][0];
            ++want2.mvFr[1][1];
            ++want2.mvHp[1][1];
        }
        EXPECT_EQ(0, std::memcmp(&c, &want2, sizeof c));
    }
}

// A random inter frame for the frame-level rules.
struct InterFrame {
    zeltest::Vp9SyntaxHarness x;
    InterFrame(ZelUint32 w, ZelUint32 h, ZelUint32 tiles, unsigned seed, bool txSelect, bool key = false) : x(w, h, tiles)
    {
        x.layer.hdr = key ? KeyHdr(70) : InterHdr(70);
        if (!key) zeltest::Vp9Segments(x.layer.hdr);
        std::mt19937 rng(seed);
        zeltest::Vp9RandomFrame(x, rng, txSelect);
    }
};

TEST(Vp9EncSyntaxRules, CachedAndRecomputedContextsWriteTheSameBits)
{
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        InterFrame f(1281, 721, seed % 3, seed, seed & 1);
        ZelInt32 status;
        const auto cached = f.x.Write(true, &status);
        ASSERT_EQ(status, 0);
        // Speed level 3 has no count pass: a cache of garbage is never read.
        std::memset(static_cast<void *>(f.x.cache.data()), 0xA5, f.x.cache.size() * sizeof f.x.cache[0]);
        f.x.layer.speedLevel = 3;
        const auto recomputed = f.x.Write(true, &status, 0, false);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(cached, recomputed);
    }
}

TEST(Vp9EncSyntaxRules, TaskCountsAddUpToTheFrameCounts)
{
    // Each tile counted into its own record and added equals one record for the whole frame.
    InterFrame f(1281, 721, 2, 9, true);
    f.x.Count();
    ZelVp9EncCounts sum;
    ZelVp9EncCountsClear_(&sum);
    f.x.ClearAbove();
    for (ZelUint32 t = 0; t < f.x.Tiles(); ++t) {
        ZelVp9EncCounts task;
        ZelVp9EncCountsClear_(&task);
        ZelVp9EncTile tile = f.x.Tile(t);
        for (ZelUint32 r = 0; r < f.x.sbRows; ++r) {
            ZelVp9EncTileClearLeftContext(&tile);
            for (ZelUint32 c = tile.miColStart / 8; c * 8 < tile.miColEnd; ++c) {
                tile.sbCol = ZelUint16(c);
                tile.sbRow = ZelUint16(r);
                tile.sbIdx = r * f.x.sbCols + c;
                ASSERT_EQ(ZelVp9UpdateCountsSb_(&f.x.layer, &tile, &task), 0);
            }
        }
        ZelVp9EncCountsAdd_(&sum, &task);
    }
    EXPECT_EQ(0, std::memcmp(&sum, &f.x.counts, sizeof sum));
    EXPECT_GT(sum.txTotals[0] + sum.txTotals[1] + sum.txTotals[2] + sum.txTotals[3], 100u);
}

TEST(Vp9EncSyntaxRules, NoCountUpdateWritesOnlyZeroFlags)
{
    for (bool intra : {true, false}) {
        SCOPED_TRACE(intra);
        InterFrame f(200, 120, 0, 7, true, intra);
        f.x.layer.hdr.tx_mode = ZEL_VP9_TX_MODE_SELECT;
        f.x.Count();
        ZelVp9FrameContext fc = ZelVp9DefaultFrameContext;
        Coder ours, want;
        ASSERT_EQ(ZelVp9HdrWriteCompressedHdr_(&f.x.layer.hdr, &fc, &f.x.counts, &ours.c, true), 0);
        EXPECT_EQ(0, std::memcmp(&fc, &ZelVp9DefaultFrameContext, sizeof fc));
        ZelVp9CabacPutLiteral_(&want.c, 3, 2);
        ZelVp9CabacPutBypass_(&want.c, 1); // TX_MODE_SELECT
        for (int i = 0; i < 12; ++i) ZelVp9CabacPut_(&want.c, 0, 252);
        for (int i = 0; i < 4; ++i) ZelVp9CabacPutBypass_(&want.c, 0);
        ZelUint32 flags = 3;
        if (!intra) flags += 21 + 8 + 4 + 10 + 36 + 48 + 3 + 2 * 22 + 2 * 9;
        for (ZelUint32 i = 0; i < flags; ++i) ZelVp9CabacPut_(&want.c, 0, 252);
        EXPECT_EQ(ours.Finish(), want.Finish());
    }
}

TEST(Vp9EncSyntaxRules, UpdatesFollowTheCountsAndDecoderReadsThem)
{
    // With updates on, the frame's context after the header equals what our decoder's compressed
    // header reader makes of the same bytes, and some probabilities did change.
    InterFrame f(1281, 721, 0, 11, true);
    f.x.layer.hdr.tx_mode = ZEL_VP9_TX_MODE_SELECT;
    f.x.Count();
    ZelVp9FrameContext fc = ZelVp9DefaultFrameContext;
    Coder ours;
    ASSERT_EQ(ZelVp9HdrWriteCompressedHdr_(&f.x.layer.hdr, &fc, &f.x.counts, &ours.c, false), 0);
    const auto bytes = ours.Finish();
    EXPECT_NE(0, std::memcmp(&fc, &ZelVp9DefaultFrameContext, sizeof fc));
    ZelBitstream bs{};
    std::vector<uint8_t> copy = bytes;
    ZelBitstreamConstruct(&bs, copy.data(), ZelUint(copy.size()), 0);
    bs.size = ZelUint(copy.size());
    ZelVp9DecCabac dc{};
    ASSERT_TRUE(ZelVp9CabacInit_(&dc, &bs, ZelUint32(copy.size())));
    ZelVp9Hdr h = f.x.layer.hdr;
    ZelVp9FrameContext read = ZelVp9DefaultFrameContext;
    ASSERT_EQ(ZelVp9HdrReadCompressedHdr_(&h, &read, &dc), 0);
    EXPECT_EQ(h.tx_mode, ZEL_VP9_TX_MODE_SELECT);
    EXPECT_EQ(0, std::memcmp(&fc, &read, sizeof fc));
}

TEST(Vp9EncSyntaxRules, UpdateSearchEdgeCases)
{
    EXPECT_EQ(ZelVp9EmpiricalProb_(0, 0), 128);
    EXPECT_EQ(ZelVp9EmpiricalProb_(30, 0), 255);
    EXPECT_EQ(ZelVp9EmpiricalProb_(0, 30), 1);
    // term_subexp: 0 -> 0 0000; 20 -> 1 0 0100; 200 -> 1 1 1, 65 + 35 in 7 bits, 1.
    struct Case {
        ZelUint32 delP;
        std::vector<int> bits;
    } cases[] = {{0, {0, 0, 0, 0, 0}}, {20, {1, 0, 0, 1, 0, 0}}, {200, {1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1}}};
    for (const Case &k : cases) {
        Coder ours, want;
        ZelVp9WriteDiffUpdateProb_(&ours.c, k.delP);
        for (int b : k.bits) ZelVp9CabacPutBypass_(&want.c, ZelUint32(b));
        EXPECT_EQ(ours.Finish(), want.Finish()) << k.delP;
    }
    // Every new probability against every old one reads back through our decoder's update.
    for (ZelUint32 m = 1; m <= 255; ++m) {
        Coder w;
        for (ZelUint32 v = 1; v <= 255; ++v) {
            if (v == m) continue;
            const ZelUint32 d = ZelVp9ProbDelP_(v, m);
            ASSERT_LE(d, 253u);
            ZelVp9CabacPut_(&w.c, 1, 252);
            ZelVp9WriteDiffUpdateProb_(&w.c, d);
        }
        std::vector<uint8_t> bytes = w.Finish();
        ZelBitstream bs{};
        ZelBitstreamConstruct(&bs, bytes.data(), ZelUint(bytes.size()), 0);
        bs.size = ZelUint(bytes.size());
        ZelVp9DecCabac dc{};
        ASSERT_TRUE(ZelVp9CabacInit_(&dc, &bs, ZelUint32(bytes.size())));
        for (ZelUint32 v = 1; v <= 255; ++v)
            if (v != m) ASSERT_EQ(ZelVp9DiffUpdateProb_(&dc, ZelUint8(m)), v) << "old " << m;
    }
    // Too few counts for the update's own cost: never updated, whatever the start.
    ZelUint8 best = 1;
    ZelUint32 delP = 0;
    EXPECT_EQ(ZelVp9ProbDiffUpdateSavingsSearch_(2, 0, 128, 252, &best, &delP), 0);
    EXPECT_EQ(best, 128);
    // The empirical probability equal to the old one: nothing to gain.
    best = 200;
    EXPECT_EQ(ZelVp9ProbDiffUpdateSavingsSearch_(1000, 280, 200, 252, &best, &delP), 0);
    // Plenty of counts far from the old probability: an update that pays.
    best = ZelVp9EmpiricalProb_(1000, 10);
    EXPECT_GT(ZelVp9ProbDiffUpdateSavingsSearch_(1000, 10, 128, 252, &best, &delP), 0);
    EXPECT_GT(best, 200);
    EXPECT_EQ(delP, ZelVp9ProbDelP_(best, 128));
}

TEST(Vp9EncSyntaxRules, RoomIsCheckedBeforeEverySuperblock)
{
    // Every capacity either writes a frame that decodes as before or stops with 14; nothing is
    // ever written past the capacity (the buffer is exactly that large).
    InterFrame f(200, 120, 0, 5, true);
    ZelInt32 status;
    const auto full = f.x.Write(false, &status);
    ASSERT_EQ(status, 0);
    bool refused = false;
    for (ZelSizeT cap = 40; cap < full.size() + 40000; cap += 997) {
        const auto frame = f.x.Write(false, &status, cap);
        if (status == ZEL_VP9_STATUS_DataBufferTooSmall) {
            refused = true;
            continue;
        }
        ASSERT_EQ(status, 0) << cap;
        EXPECT_EQ(frame, full) << cap;
    }
    EXPECT_TRUE(refused);
}

TEST(Vp9EncSyntaxRules, BackgroundBlockMustBeASkippedZeroMvBlock)
{
    for (int fault = 0; fault < 3; ++fault) {
        SCOPED_TRACE(fault);
        InterFrame f(200, 120, 0, 3, false);
        // The first background block of 8x8 or more breaks the rule.
        bool found = false;
        for (const auto &b : f.x.blocks) {
            ZelVp9Mi m = f.x.MiAt(b.col, b.row);
            if (m.segment_id != 1) continue;
            ZelVp9MiInter mi = f.x.inter[b.row * f.x.stride + b.col];
            if (fault == 0) m.skip = 0;
            if (fault == 1)
                for (auto &y : m.y_modes) y = ZEL_VP9_NEARESTMV;
            if (fault == 2) {
                mi.ref_frame[0] = ZEL_VP9_NONE;
                for (auto &y : m.y_modes) y = ZEL_VP9_DC_PRED;
            }
            f.x.Fill(b, m, mi);
            found = true;
            break;
        }
        ASSERT_TRUE(found);
        ZelInt32 status;
        EXPECT_TRUE(f.x.Write(true, &status).empty());
        EXPECT_EQ(status, ZEL_VP9_STATUS_GeneralError);
    }
}

TEST(Vp9EncAdapt, MergesAndStores)
{
    EXPECT_EQ(ZelVp9MergeProb_(128, 30, 0, 20, 128), 192);
    EXPECT_EQ(ZelVp9MergeProb_(77, 0, 0, 20, 128), 77);
    // Below saturation the factor shrinks: 10 counts of 20 give 64.
    EXPECT_EQ(ZelVp9MergeProb_(128, 10, 0, 20, 128), (192 * 128 + 64 * 255 + 128) >> 8);

    ZelVp9FrameContext saved = ZelVp9DefaultFrameContext;
    saved.skip_prob[0] = 128;
    saved.coef_probs[0][0][0][1][0][1] = 128;
    saved.mv_hp_prob[0] = 99;
    ZelVp9Counts counts{};
    counts.skip[0][0] = 30;
    counts.coef[0][0][0][1][0][0] = 100; // node 1: 100 zeros, no larger token
    counts.mvHp[0][1] = 50;
    struct Case {
        const char *name;
        bool intra, er, refresh;
        ZelUint8 last;
        ZelUint8 skip, coefNode1;
    } cases[] = {
        {"first inter frame after a key frame", false, false, true, ZEL_VP9_KEY_FRAME, 192, 192},
        {"a later inter frame", false, false, true, ZEL_VP9_NON_KEY_FRAME, 192, 184},
        {"a key frame", true, false, true, ZEL_VP9_KEY_FRAME, 128, 184},
        {"an error-resilient frame", false, true, true, ZEL_VP9_NON_KEY_FRAME, 128, 128},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        ZelVp9FrameContext slot = saved, context = saved;
        context.partition_probs[5][1] = 3; // a forward update of the frame
        ZelVp9Hdr h = k.intra ? KeyHdr(60) : InterHdr(60);
        h.error_resilient_mode = k.er;
        h.frame_parallel_decoding_mode = 0;
        h.refresh_frame_context = k.refresh;
        ZelVp9AdaptProbs_(&slot, &context, &counts, &h, k.last);
        EXPECT_EQ(0, std::memcmp(&slot, &context, sizeof slot)) << "stored";
        EXPECT_EQ(slot.skip_prob[0], k.skip);
        EXPECT_EQ(slot.coef_probs[0][0][0][1][0][1], k.coefNode1);
        EXPECT_EQ(slot.mv_hp_prob[0], 99) << "no high precision";
        EXPECT_EQ(slot.partition_probs[5][1], k.intra ? ZelVp9DefaultFrameContext.partition_probs[5][1] : (k.er ? 3 : slot.partition_probs[5][1]));
    }
    // refresh_frame_context 0: the slot stays as it was.
    ZelVp9FrameContext slot = saved, context = ZelVp9DefaultFrameContext;
    ZelVp9Hdr h = InterHdr(60);
    h.frame_parallel_decoding_mode = 0;
    ZelVp9AdaptProbs_(&slot, &context, &counts, &h, ZEL_VP9_KEY_FRAME);
    EXPECT_EQ(0, std::memcmp(&slot, &saved, sizeof slot));
    // A tree: the inter-mode node probabilities from their subtree counts.
    ZelUint32 leaf[4] = {30, 0, 0, 0}; // NEARESTMV only
    ZelUint8 pre[3] = {128, 128, 128}, out[3];
    EXPECT_EQ(ZelVp9TreeMergeProbs_(0, ZelVp9InterModeTree, out, pre, leaf), 30u);
    EXPECT_EQ(out[0], 65); // ZEROMV vs the rest: (0, 30), the empirical probability limited to 1
    EXPECT_EQ(out[1], 192); // NEARESTMV vs NEARMV/NEWMV: (30, 0)
    EXPECT_EQ(out[2], 128); // no counts
}

TEST(Vp9EncTables, LayerCoderTables)
{
    EXPECT_EQ(ZelVp9LoopFilterLevelTable[0], 0);
    EXPECT_EQ(ZelVp9LoopFilterLevelTable[76], 0);
    EXPECT_EQ(ZelVp9LoopFilterLevelTable[77], 1);
    EXPECT_EQ(ZelVp9LoopFilterLevelTable[81], 10);
    EXPECT_EQ(ZelVp9LoopFilterLevelTable[255], 61);
    EXPECT_EQ(ZelVp9LambdaTable[ZEL_VP9_LAMBDA_INTRA][0], 1);
    EXPECT_EQ(ZelVp9LambdaTable[ZEL_VP9_LAMBDA_INTRA][100], 11);
    EXPECT_EQ(ZelVp9LambdaTable[ZEL_VP9_LAMBDA_INTRA][252], 23105);
    EXPECT_EQ(ZelVp9LambdaTable[ZEL_VP9_LAMBDA_INTRA][255], 29776);
    EXPECT_EQ(ZelVp9LambdaTable[ZEL_VP9_LAMBDA_INTER][0], 6);
    EXPECT_EQ(ZelVp9LambdaTable[ZEL_VP9_LAMBDA_INTER][255], 50);
    EXPECT_EQ(ZelVp9LambdaTableFor(true), ZelVp9LambdaTable[ZEL_VP9_LAMBDA_INTRA]);
    EXPECT_EQ(ZelVp9LambdaTableFor(false), ZelVp9LambdaTable[ZEL_VP9_LAMBDA_INTER]);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ZelVp9InterRejectThreshold[i], 0u);
    EXPECT_EQ(ZelVp9InterRejectThreshold[8], 32u);
    EXPECT_EQ(ZelVp9InterRejectThreshold[38], 102u);
    EXPECT_EQ(ZelVp9InterRejectThreshold[63], 340u);
}

TEST(Vp9EncTables, TileBoundsAndZOrder)
{
    struct Case {
        ZelUint32 log2, sbCols, miCols;
        std::vector<ZelUint32> starts;
    } cases[] = {{0, 10, 79, {0}}, {2, 10, 79, {0, 16, 40, 56}}, {1, 21, 161, {0, 80}}};
    for (const Case &k : cases) {
        for (ZelUint32 j = 0; j < k.starts.size(); ++j) {
            ZelVp9EncTile t{};
            ZelVp9EncTileSetBounds_(&t, j, k.log2, k.sbCols, k.miCols, 45);
            EXPECT_EQ(t.miColStart, k.starts[j]);
            EXPECT_EQ(t.miColEnd, j + 1 < k.starts.size() ? k.starts[j + 1] : k.miCols);
            EXPECT_EQ(t.miRowStart, 0u);
            EXPECT_EQ(t.miRowEnd, 45u);
        }
    }
    // Every aligned run of 4 (a 16x16 block) and of 16 (a 32x32 block) is one square; all 64 once.
    ZelUint64 seen = 0;
    for (ZelUint32 i = 0; i < 64; ++i) seen |= ZelUint64(1) << ZelVp9ZOrder8x8[i];
    EXPECT_EQ(seen, ~ZelUint64(0));
    for (ZelUint32 run : {4u, 16u})
        for (ZelUint32 i = 0; i < 64; i += run) {
            const ZelUint32 side = run == 4 ? 2 : 4, c0 = ZelVp9ZOrder8x8[i] & 7, r0 = ZelVp9ZOrder8x8[i] >> 3;
            EXPECT_EQ(c0 % side, 0u);
            EXPECT_EQ(r0 % side, 0u);
            for (ZelUint32 k = 0; k < run; ++k) {
                EXPECT_LT((ZelVp9ZOrder8x8[i + k] & 7) - c0, side);
                EXPECT_LT((ZelVp9ZOrder8x8[i + k] >> 3) - r0, side);
            }
        }
    EXPECT_EQ(ZelVp9ZOrder8x8[1], 1);
    EXPECT_EQ(ZelVp9ZOrder8x8[2], 8);
    EXPECT_EQ(ZelVp9ZOrder8x8[63], 63);
}

} // namespace
} // namespace vp9_enc_syntax_rules_test
