// The CABAC engine and element decoders on bin strings written by a small arithmetic encoder of
// the test's own (the standard's encoding process, sharing only the state tables), so each case
// says exactly which bins the decoder meets: binarisations and their ends, the engine after an
// I_PCM macroblock, residual scan ranges, and the guards of unary codes at the end of the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264Cabac.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Decoder/ZelH264DecCabac.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"
#include "Video/H264/Common/ZelH264CavlcTables.h"
#include "common/ZelH264CabacBinWriter.h"
#include "common/ZelLogCapture.h"

namespace h264_dec_cabac_test {
namespace {

using zel::test::BinWriter;

// A decoder on the writer's bytes: the same initial contexts, the engine started.
struct Reader {
    Reader(const BinWriter &w, ZelUint32 sliceType = ZEL_H264_SLICE_I, ZelInt32 qp = 26)
    {
        bytes = w.Bytes(&size);
        ZelBitstreamConstruct(&bs, bytes.data(), size, 0);
        bs.bufSize = ZelUint(bytes.size());
        ZelH264CabacInitContexts(&ctx, sliceType, qp, 0);
        ZelCabacDecoderInit(&engine, &bs);
    }
    ZelCabacContext *At(ZelUint entry) { return &ctx.ctx[entry]; }
    std::vector<ZelUint8> bytes;
    ZelUint size = 0;
    ZelBitstream bs{};
    ZelH264CabacContexts ctx{};
    ZelCabacDecoder engine{};
};

// Writes a value's bins and one end bin, which the reader must find right after the value.
constexpr ZelUint kEndEntry = ZEL_H264_CABAC_MB_SKIP;

TEST(H264DecCabac, MbQpDeltaMapsItsUnaryCode)
{
    struct Case {
        std::vector<ZelUint> bins;
        ZelInt32 value;
    };
    const Case cases[] = {{{0}, 0}, {{1, 0}, 1}, {{1, 1, 0}, -1}, {{1, 1, 1, 0}, 2}, {{1, 1, 1, 1, 0}, -2}};
    for (const Case &c : cases) {
        for (ZelUint inc : {0u, 1u}) {
            BinWriter w;
            for (std::size_t i = 0; i < c.bins.size(); ++i)
                w.Decision(ZEL_H264_CABAC_MB_QP_DELTA + (i == 0 ? inc : i == 1 ? 2 : 3), c.bins[i]);
            w.Decision(kEndEntry, 1);
            w.Terminate(1);
            Reader r(w);
            ZelInt32 v = 99;
            ASSERT_EQ(ZelGetAeMbQpDelta_(&r.engine, &r.bs, r.At(ZEL_H264_CABAC_MB_QP_DELTA), inc, &v), 1u);
            EXPECT_EQ(v, c.value) << c.bins.size() << " bins, inc " << inc;
            EXPECT_EQ(ZelCabacDecodeDecision(&r.engine, &r.bs, r.At(kEndEntry)), 1u);
        }
    }
}

// Unary codes stop: past the longest valid code, and at the end of the data.
TEST(H264DecCabac, UnaryCodesStopAtTheirBoundAndAtTheDataEnd)
{
    {
        BinWriter w;
        w.Decision(ZEL_H264_CABAC_MB_QP_DELTA, 1);
        for (int i = 0; i < 60; ++i) w.Decision(ZEL_H264_CABAC_MB_QP_DELTA + (i == 0 ? 2 : 3), 1);
        w.Terminate(1);
        Reader r(w);
        ZelInt32 v = 0;
        EXPECT_EQ(ZelGetAeMbQpDelta_(&r.engine, &r.bs, r.At(ZEL_H264_CABAC_MB_QP_DELTA), 0, &v), 0u);
    }
    {
        // ref_idx_l0 with three ones where at most 2 may come.
        BinWriter w(ZEL_H264_SLICE_P);
        w.Bins(ZEL_H264_CABAC_REF_IDX, {1});
        w.Bins(ZEL_H264_CABAC_REF_IDX + 4, {1});
        w.Bins(ZEL_H264_CABAC_REF_IDX + 5, {1, 0});
        w.Terminate(1);
        for (ZelUint maxValue : {2u, 3u}) {
            Reader r(w, ZEL_H264_SLICE_P);
            ZelUint v = 0;
            EXPECT_EQ(ZelGetAeRefIdx_(&r.engine, &r.bs, r.At(ZEL_H264_CABAC_REF_IDX), 0, maxValue, &v),
                      maxValue == 3 ? 1u : 0u);
            if (maxValue == 3) {
                EXPECT_EQ(v, 3u);
            }
        }
    }
    // Contexts certain of 1 on zero data decode ones for ever: the codes end only through their
    // guards, and nothing is read beyond the buffer.
    {
        std::vector<ZelUint8> data(6, 0);
        ZelBitstream bs;
        ZelBitstreamConstruct(&bs, data.data(), 2, 0);
        bs.bufSize = ZelUint(data.size());
        ZelH264CabacContexts ctx{};
        ZelH264CabacInitContexts(&ctx, ZEL_H264_SLICE_P, 26, 0);
        for (ZelCabacContext &c : ctx.ctx) c = ZelCabacContext{62, 1}; // the most probable symbol is 1
        ZelCabacDecoder e;
        ZelCabacDecoderInit(&e, &bs);
        ZelInt32 qpd = 0, mvd = 0;
        ZelUint ref = 0;
        EXPECT_EQ(ZelGetAeMbQpDelta_(&e, &bs, &ctx.ctx[ZEL_H264_CABAC_MB_QP_DELTA], 0, &qpd), 0u);
        EXPECT_EQ(ZelGetAeRefIdx_(&e, &bs, &ctx.ctx[ZEL_H264_CABAC_REF_IDX], 0, 1000, &ref), 0u);
        ZelGetAeMvd_(&e, &bs, &ctx.ctx[ZEL_H264_CABAC_MVD_X], 0, &mvd);
        EXPECT_LE(bs.bytePos, 8u) << "bounded by the end of the data";
    }
}

TEST(H264DecCabac, MvdPrefixAndExpGolombSuffix)
{
    struct Case {
        ZelUint prefixOnes; // 0 to 9
        std::vector<ZelUint> suffix;
        ZelUint sign;
        ZelInt32 value;
    };
    const Case cases[] = {
        {0, {}, 0, 0},
        {1, {}, 1, -1},
        {4, {}, 0, 4},
        {8, {}, 1, -8},
        {9, {0, 0, 0, 0}, 0, 9},           // suffix prefix 0, three 0 bits: magnitude 9
        {9, {0, 1, 1, 1}, 1, -16},          // 9 + 7
        {9, {1, 0, 0, 0, 0, 1}, 0, 18},     // 9 + 8 + 1 (order 4 after one prefix 1)
        {9, {1, 0, 1, 1, 1, 1}, 1, -32},    // 9 + 8 + 15: the longest suffix of seven bins
        {9, {1, 1, 0, 0, 0, 0, 0, 1}, 1, -34},          // 9 + 8 + 16 + 1 (order 5)
        {9, {1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 1}, 0, 9 + 8 + 16 + 32 + 64 + 65}, // order 7
    };
    for (const Case &c : cases) {
        for (ZelUint absSum : {0u, 3u, 33u}) {
            BinWriter w(ZEL_H264_SLICE_P);
            const ZelUint inc0 = absSum < 3 ? 0 : absSum <= 32 ? 1 : 2;
            w.Decision(ZEL_H264_CABAC_MVD_X + inc0, c.prefixOnes > 0);
            for (ZelUint i = 1; i < 9 && i <= c.prefixOnes; ++i)
                w.Decision(ZEL_H264_CABAC_MVD_X + std::min<ZelUint>(i + 2, 6), i < c.prefixOnes ? 1 : 0);
            for (ZelUint b : c.suffix) w.Bypass(b);
            if (c.value != 0) w.Bypass(c.sign);
            w.Decision(kEndEntry, 1);
            w.Terminate(1);
            Reader r(w, ZEL_H264_SLICE_P);
            ZelInt32 v = 99;
            ASSERT_EQ(ZelGetAeMvd_(&r.engine, &r.bs, r.At(ZEL_H264_CABAC_MVD_X), absSum, &v), 1u);
            EXPECT_EQ(v, c.value) << c.prefixOnes << " ones, sum " << absSum;
            EXPECT_EQ(ZelCabacDecodeDecision(&r.engine, &r.bs, r.At(kEndEntry)), 1u);
            // The macroblock parser's read-ahead engine, which decodes the suffix's bypass bins
            // a run at a time, finds the same value and the end bin after it.
            Reader wide(w, ZEL_H264_SLICE_P);
            const ZelCabacElementOp ops[] = {{ZEL_CABAC_OP_MVD, {0, absSum, 0, 0}},
                                             {ZEL_CABAC_OP_DECISION, {kEndEntry, 0, 0, 0}}};
            ZelInt32 values[2] = {99, 99};
            ZelInt16 coefs[128] = {};
            ASSERT_EQ(ZelCabacDecodeElements_(&wide.engine, &wide.bs, wide.ctx.ctx, ops, 2, values, coefs, 1), 2u);
            EXPECT_EQ(values[0], c.value) << c.prefixOnes << " ones, sum " << absSum;
            EXPECT_EQ(values[1], 1);
        }
    }
}

// Residual blocks: a significance map that reaches endIdx places the last level there; an 8x8
// block of a quality layer scans positions 4 to 10 only and may end at 11.
TEST(H264DecCabac, ResidualScanRanges)
{
    struct Case {
        ZelUint maxNumCoefs, startIdx, endIdx;
        std::vector<ZelUint> significant; // scan positions before endIdx with a 1, the last marked by lastAt
        int lastAt;                       // scan position whose last flag is 1; -1: none
        std::vector<ZelUint> expected;    // scan positions holding levels
    };
    const Case cases[] = {
        {16, 0, 15, {0, 3}, 3, {0, 3}},
        {16, 0, 15, {2, 14}, -1, {2, 14, 15}},
        {16, 0, 15, {}, -1, {15}},
        {16, 1, 15, {1, 5}, 5, {1, 5}},
        {4, 0, 3, {1}, -1, {1, 3}},
        {64, 4, 11, {4, 9}, -1, {4, 9, 11}},
        {64, 4, 11, {6}, 6, {6}},
        {64, 0, 63, {0, 62}, -1, {0, 62, 63}},
    };
    const ZelUint sig16 = ZEL_H264_CABAC_SIG_CAT2, last16 = ZEL_H264_CABAC_LAST_CAT2, lev16 = ZEL_H264_CABAC_ABS_CAT2;
    for (const Case &c : cases) {
        const bool is8x8 = c.maxNumCoefs == 64, isDc = c.maxNumCoefs == 4;
        const ZelUint sig = is8x8 ? ZelUint(ZEL_H264_CABAC_SIG_CAT5) : isDc ? ZelUint(ZEL_H264_CABAC_SIG_CAT3) : sig16;
        const ZelUint last = is8x8 ? ZelUint(ZEL_H264_CABAC_LAST_CAT5) : isDc ? ZelUint(ZEL_H264_CABAC_LAST_CAT3) : last16;
        const ZelUint lev = is8x8 ? ZelUint(ZEL_H264_CABAC_ABS_CAT5) : isDc ? ZelUint(ZEL_H264_CABAC_ABS_CAT3) : lev16;
        const ZelUint cbf = ZEL_H264_CABAC_CBF + (isDc ? 12 : 8);
        // Increments of 8x8 significance and last flags, frame coding, by scan position.
        static constexpr ZelUint8 kSig8[63] = {0,  1,  2,  3,  4,  5,  5,  4,  4,  3,  3,  4,  4,  4,  5,  5,
                                               4,  4,  4,  4,  3,  3,  6,  7,  7,  7,  8,  9,  10, 9,  8,  7,
                                               7,  6,  11, 12, 13, 11, 6,  7,  8,  9,  14, 10, 9,  8,  6,  11,
                                               12, 13, 11, 6,  9,  14, 10, 9,  11, 12, 13, 11, 14, 10, 12};
        static constexpr ZelUint8 kLast8[63] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2,
                                                2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4,
                                                4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7, 8, 8, 8};
        BinWriter w;
        if (!is8x8) w.Decision(cbf, 1);
        for (ZelUint i = c.startIdx; i < c.endIdx; ++i) {
            const bool s = std::find(c.significant.begin(), c.significant.end(), i) != c.significant.end();
            w.Decision(sig + (is8x8 ? kSig8[i] : i), s);
            if (!s) continue;
            w.Decision(last + (is8x8 ? kLast8[i] : i), int(i) == c.lastAt);
            if (int(i) == c.lastAt) break;
        }
        // Levels in reverse: all 1 (first bin 0), signs alternating from +.
        for (std::size_t k = 0; k < c.expected.size(); ++k) {
            const ZelUint eq1 = ZelUint(k);
            w.Decision(lev + std::min<ZelUint>(4, 1 + eq1), 0);
            w.Bypass(k % 2);
        }
        w.Decision(kEndEntry, 1);
        w.Terminate(1);
        Reader r(w);
        ZelInt16 coefs[64] = {};
        ZelUint8 count = 0;
        const ZelUint stride = is8x8 ? 8 : isDc ? 2 : 4;
        ASSERT_EQ(ZelGetResidualBlockCabac_(&r.engine, &r.bs, r.At(cbf), 0, r.At(sig), r.At(last), r.At(lev), coefs,
                                            stride, c.startIdx, c.endIdx, c.maxNumCoefs, &count),
                  1u);
        EXPECT_EQ(count, c.expected.size());
        ZelInt16 want[64] = {};
        for (std::size_t k = 0; k < c.expected.size(); ++k) {
            const ZelUint p = c.expected[c.expected.size() - 1 - k];
            const zel::h264::ScanPos s =
                is8x8 ? zel::h264::kScan8x8[p] : isDc ? zel::h264::kScan2x2[p] : zel::h264::kScan4x4[p];
            want[s.x + stride * s.y] = ZelInt16(k % 2 ? -1 : 1);
        }
        EXPECT_EQ(std::memcmp(coefs, want, sizeof want), 0) << c.maxNumCoefs << " " << c.startIdx << "-" << c.endIdx;
        EXPECT_EQ(ZelCabacDecodeDecision(&r.engine, &r.bs, r.At(kEndEntry)), 1u);
    }
}

// A level of 15 or more: fourteen prefix ones and an order-0 Exp-Golomb suffix.
TEST(H264DecCabac, LargeLevelsUseTheirSuffix)
{
    for (ZelInt32 level : {2, 14, 15, 16, 300, -3000}) {
        BinWriter w;
        const ZelUint lev = ZEL_H264_CABAC_ABS_CAT2;
        w.Decision(ZEL_H264_CABAC_CBF + 8, 1);
        w.Decision(ZEL_H264_CABAC_SIG_CAT2, 1);
        w.Decision(ZEL_H264_CABAC_LAST_CAT2, 1);
        const ZelInt32 minus1 = std::abs(level) - 1;
        w.Decision(lev + 1, 1);
        for (ZelInt32 i = 1; i < 14; ++i) {
            w.Decision(lev + 5, i < minus1 ? 1 : 0);
            if (i >= minus1) break;
        }
        if (minus1 >= 14) {
            ZelInt32 rest = minus1 - 14, k = 0;
            while (rest >= (1 << k)) {
                w.Bypass(1);
                rest -= 1 << k;
                ++k;
            }
            w.Bypass(0);
            while (k-- > 0) w.Bypass((rest >> k) & 1);
        }
        w.Bypass(level < 0);
        w.Terminate(1);
        Reader r(w);
        ZelInt16 coefs[16] = {};
        ZelUint8 count = 0;
        ASSERT_EQ(ZelGetResidualBlockCabac_(&r.engine, &r.bs, r.At(ZEL_H264_CABAC_CBF + 8), 0,
                                            r.At(ZEL_H264_CABAC_SIG_CAT2), r.At(ZEL_H264_CABAC_LAST_CAT2), r.At(lev),
                                            coefs, 4, 0, 15, 16, &count),
                  1u);
        EXPECT_EQ(coefs[0], level);
        EXPECT_EQ(ZelCabacDecodeTerminate(&r.engine, &r.bs), 1u);
    }
}

// Where a read-ahead decoder and its plain twin start from: data no encoder wrote (random, all
// ones, all zeros; buffers that end a few bytes in, data shorter than the buffer), contexts in
// random and extreme states, a reader at any bit of a byte, and an engine whose offset may not be
// below its range.
enum TwinFill { kRandom, kOnes, kZeros };
enum TwinStates { kInitial, kRandomStates, kAllZero, kAllTop };
struct TwinCase {
    TwinFill fill;
    ZelUint bufSize, size; // size: data bytes, at most bufSize
    TwinStates states;
    bool badOffset; // codIOffset 511 against codIRange 510
};
struct TwinStart {
    std::vector<ZelUint8> bytes;
    ZelH264CabacContexts ctx{};
    ZelBitstream bs{};
    ZelCabacDecoder engine{};
    TwinStart(const TwinCase &c, ZelUint startBit) : bytes(c.bufSize)
    {
        for (ZelUint8 &b : bytes)
            b = c.fill == kOnes ? 0xff : c.fill == kZeros ? 0 : ZelUint8(std::rand() & 0xff);
        ZelH264CabacInitContexts(&ctx, ZEL_H264_SLICE_P, 30, 1);
        for (ZelCabacContext &x : ctx.ctx) {
            if (c.states == kRandomStates) x = {ZelUint16(std::rand() % 63), ZelUint16(std::rand() & 1)};
            if (c.states == kAllZero) x.pStateIdx = 0;
            if (c.states == kAllTop) x.pStateIdx = 62;
        }
        ZelBitstreamConstruct(&bs, bytes.data(), c.size, 0);
        bs.bufSize = c.bufSize;
        if (startBit != 0) ZelH264GetBits(&bs, startBit);
        ZelCabacDecoderInit(&engine, &bs);
        if (c.badOffset) engine.codIOffset = 511;
    }
    TwinStart(const TwinStart &) = delete; // the reader points into the bytes
    TwinStart &operator=(const TwinStart &) = delete;
};

// The residual decoder reads ahead of the engine; its plain twin reads each renormalisation's
// bits as they are needed. On data no encoder wrote (random, all ones, all zeros, buffers that
// end a few bytes in, data shorter than the buffer, reads starting at every bit of a byte,
// contexts in random and extreme states, and an engine whose offset is not below its range), a
// run of blocks of every size and scan range must leave the same levels, counts, contexts,
// engine and reader, block after block, until well past the end of the buffer.
TEST(H264DecCabac, ReadAheadResidualDecoderEqualsItsPlainTwin)
{
    using Case = TwinCase;
    const Case cases[] = {
        {kRandom, 4096, 4096, kInitial, false}, {kRandom, 4096, 4000, kRandomStates, false},
        {kRandom, 9, 9, kRandomStates, false},  {kRandom, 3, 2, kInitial, false},
        {kRandom, 1, 1, kRandomStates, false},  {kOnes, 64, 64, kInitial, false},
        {kOnes, 64, 60, kAllTop, false},        {kZeros, 64, 64, kAllZero, false},
        {kRandom, 200, 200, kAllTop, false},    {kRandom, 200, 200, kAllZero, false},
        {kRandom, 300, 300, kRandomStates, true}, {kOnes, 40, 40, kInitial, true},
    };
    struct Block {
        ZelUint maxNumCoefs, startIdx, endIdx, sig, last, lev, cbf;
    };
    const Block blocks[] = {
        {16, 0, 15, ZEL_H264_CABAC_SIG_CAT2, ZEL_H264_CABAC_LAST_CAT2, ZEL_H264_CABAC_ABS_CAT2, ZEL_H264_CABAC_CBF + 8},
        {16, 1, 15, ZEL_H264_CABAC_SIG_CAT1, ZEL_H264_CABAC_LAST_CAT1, ZEL_H264_CABAC_ABS_CAT1, ZEL_H264_CABAC_CBF + 4},
        {4, 0, 3, ZEL_H264_CABAC_SIG_CAT3, ZEL_H264_CABAC_LAST_CAT3, ZEL_H264_CABAC_ABS_CAT3, ZEL_H264_CABAC_CBF + 12},
        {64, 0, 63, ZEL_H264_CABAC_SIG_CAT5, ZEL_H264_CABAC_LAST_CAT5, ZEL_H264_CABAC_ABS_CAT5, 0},
        {16, 3, 9, ZEL_H264_CABAC_SIG_CAT2, ZEL_H264_CABAC_LAST_CAT2, ZEL_H264_CABAC_ABS_CAT2, ZEL_H264_CABAC_CBF + 9},
        {64, 8, 40, ZEL_H264_CABAC_SIG_CAT5, ZEL_H264_CABAC_LAST_CAT5, ZEL_H264_CABAC_ABS_CAT5, 0},
    };
    std::srand(161);
    for (const Case &c : cases) {
        for (ZelUint startBit = 0; startBit < 8; ++startBit) {
            TwinStart start(c, startBit);
            ZelH264CabacContexts &ctx = start.ctx;
            ZelBitstream &bs = start.bs;
            ZelCabacDecoder &engine = start.engine;
            ZelH264CabacContexts ctxPlain = ctx;
            ZelBitstream bsPlain = bs;
            ZelCabacDecoder enginePlain = engine;
            for (ZelUint n = 0; n < 4000 && bs.bitPos < 8 * c.bufSize + 300; ++n) {
                const Block &b = blocks[ZelUint(std::rand()) % std::size(blocks)];
                const ZelUint cbfInc = ZelUint(std::rand()) % 4;
                ZelInt16 coefs[64], coefsPlain[64];
                std::memset(coefs, 0, sizeof coefs);
                std::memset(coefsPlain, 0, sizeof coefsPlain);
                ZelUint8 count = 0xee, countPlain = 0xee;
                const ZelUint stride = b.maxNumCoefs == 64 ? 8 : b.maxNumCoefs == 4 ? 2 : 4;
                const ZelUint r = ZelGetResidualBlockCabac_(&engine, &bs, &ctx.ctx[b.cbf], cbfInc, &ctx.ctx[b.sig],
                                                            &ctx.ctx[b.last], &ctx.ctx[b.lev], coefs, stride,
                                                            b.startIdx, b.endIdx, b.maxNumCoefs, &count);
                const ZelUint rPlain = ZelGetResidualBlockCabacBitwise_(
                    &enginePlain, &bsPlain, &ctxPlain.ctx[b.cbf], cbfInc, &ctxPlain.ctx[b.sig], &ctxPlain.ctx[b.last],
                    &ctxPlain.ctx[b.lev], coefsPlain, stride, b.startIdx, b.endIdx, b.maxNumCoefs, &countPlain);
                const std::string where = "case " + std::to_string(&c - cases) + " start bit " +
                                          std::to_string(startBit) + " block " + std::to_string(n);
                ASSERT_EQ(r, rPlain) << where;
                ASSERT_EQ(count, countPlain) << where;
                ASSERT_EQ(std::memcmp(coefs, coefsPlain, sizeof coefs), 0) << where;
                ASSERT_EQ(std::memcmp(&ctx, &ctxPlain, sizeof ctx), 0) << where;
                ASSERT_EQ(engine.codIRange, enginePlain.codIRange) << where;
                ASSERT_EQ(engine.codIOffset, enginePlain.codIOffset) << where;
                ASSERT_EQ(bs.bitPos, bsPlain.bitPos) << where;
                ASSERT_EQ(bs.bytePos, bsPlain.bytePos) << where;
                ASSERT_EQ(bs.lastByteBit, bsPlain.lastByteBit) << where;
            }
        }
    }
}

// The macroblock parser runs its elements and residual blocks on one read-ahead engine, over
// its contexts as bytes; the element decoders' plain twins read each renormalisation's bits as
// they are needed, over the slice record's contexts. Runs of
// random element sequences (every element with its increments, failing unary codes, terminating
// bins, residual blocks of every category between them) on data no encoder wrote must leave the
// same values, levels, contexts, engine and reader after every run, until well past the end of
// the buffer; after a terminating 1 both engines start again, as after I_PCM.
TEST(H264DecCabac, ReadAheadElementDecodersEqualTheirPlainTwins)
{
    using Case = TwinCase;
    const Case cases[] = {
        {kRandom, 4096, 4096, kInitial, false}, {kRandom, 4096, 3000, kRandomStates, false},
        {kRandom, 9, 9, kRandomStates, false},  {kRandom, 3, 2, kInitial, false},
        {kRandom, 1, 1, kRandomStates, false},  {kOnes, 64, 64, kInitial, false},
        {kOnes, 64, 60, kAllTop, false},        {kZeros, 64, 64, kAllZero, false},
        {kRandom, 300, 300, kAllTop, false},    {kRandom, 300, 300, kAllZero, false},
        {kRandom, 300, 300, kRandomStates, true},
    };
    // Scan ranges of each residual category.
    const ZelUint ranges[6][2][2] = {{{0, 15}, {2, 9}}, {{1, 15}, {3, 12}}, {{0, 15}, {5, 5}},
                                     {{0, 3}, {1, 2}},  {{1, 15}, {1, 4}},  {{0, 63}, {8, 40}}};
    std::srand(1612);
    for (const Case &c : cases) {
        for (ZelUint startBit = 0; startBit < 8; startBit += 3) {
            TwinStart start(c, startBit);
            ZelH264CabacContexts &ctx = start.ctx;
            ZelBitstream &bs = start.bs;
            ZelCabacDecoder &engine = start.engine;
            ZelH264CabacContexts ctxPlain = ctx;
            ZelBitstream bsPlain = bs;
            ZelCabacDecoder enginePlain = engine;
            for (ZelUint run = 0; run < 3000 && bs.bitPos < 8 * c.bufSize + 300; ++run) {
                ZelCabacElementOp ops[24];
                const ZelUint n = 1 + ZelUint(std::rand()) % 24;
                for (ZelUint k = 0; k < n; ++k) {
                    ZelCabacElementOp &op = ops[k];
                    op.kind = ZelUint(std::rand()) % ZEL_CABAC_OP_COUNT;
                    for (ZelUint &a : op.arg) a = ZelUint(std::rand());
                    switch (op.kind) {
                    case ZEL_CABAC_OP_DECISION: op.arg[0] %= ZEL_H264_CABAC_NUM_CONTEXTS; break;
                    case ZEL_CABAC_OP_MB_TYPE_I: op.arg[0] %= 3; break;
                    case ZEL_CABAC_OP_CBP_LUMA:
                        op.arg[0] %= 2, op.arg[1] %= 2;
                        op.arg[2] = 2 * (op.arg[2] % 2), op.arg[3] = 2 * (op.arg[3] % 2);
                        break;
                    case ZEL_CABAC_OP_CBP_CHROMA: op.arg[0] %= 4, op.arg[1] = 4 + op.arg[1] % 4; break;
                    case ZEL_CABAC_OP_MB_QP_DELTA: op.arg[0] %= 2; break;
                    case ZEL_CABAC_OP_INTRA_CHROMA_PRED: op.arg[0] %= 3; break;
                    case ZEL_CABAC_OP_REF_IDX: op.arg[0] %= 4, op.arg[1] %= 32; break;
                    case ZEL_CABAC_OP_MVD: op.arg[0] %= 2, op.arg[1] %= 100; break;
                    case ZEL_CABAC_OP_RESIDUAL: {
                        op.arg[0] %= 6;
                        const ZelUint *r = ranges[op.arg[0]][op.arg[2] % 2];
                        op.arg[1] %= 4, op.arg[2] = r[0], op.arg[3] = r[1];
                        break;
                    }
                    default: break;
                    }
                }
                std::vector<ZelInt16> coefs(64 * n), coefsPlain(64 * n);
                ZelInt32 values[24] = {}, valuesPlain[24] = {};
                const ZelUint done = ZelCabacDecodeElements_(&engine, &bs, ctx.ctx, ops, n, values, coefs.data(), 1);
                const ZelUint donePlain = ZelCabacDecodeElements_(&enginePlain, &bsPlain, ctxPlain.ctx, ops, n,
                                                                  valuesPlain, coefsPlain.data(), 0);
                const std::string where =
                    "case " + std::to_string(&c - cases) + " start bit " + std::to_string(startBit) + " run " +
                    std::to_string(run);
                ASSERT_EQ(done, donePlain) << where;
                ASSERT_EQ(std::memcmp(values, valuesPlain, sizeof values), 0) << where;
                ASSERT_EQ(coefs, coefsPlain) << where;
                ASSERT_EQ(std::memcmp(&ctx, &ctxPlain, sizeof ctx), 0) << where;
                ASSERT_EQ(engine.codIRange, enginePlain.codIRange) << where;
                ASSERT_EQ(engine.codIOffset, enginePlain.codIOffset) << where;
                ASSERT_EQ(bs.bitPos, bsPlain.bitPos) << where;
                ASSERT_EQ(bs.bytePos, bsPlain.bytePos) << where;
                ASSERT_EQ(bs.lastByteBit, bsPlain.lastByteBit) << where;
                const ZelUint lastKind = done > 0 ? ops[done - 1].kind : ZelUint(ZEL_CABAC_OP_COUNT);
                const ZelInt32 lastValue = done > 0 ? values[done - 1] : 0;
                const bool terminated = (lastKind == ZEL_CABAC_OP_TERMINATE && lastValue == 1) ||
                                        (lastKind == ZEL_CABAC_OP_MB_TYPE_I && lastValue == 25) ||
                                        (lastKind == ZEL_CABAC_OP_MB_TYPE_P && lastValue == 30);
                if (terminated) {
                    ZelCabacDecoderInit(&engine, &bs);
                    ZelCabacDecoderInit(&enginePlain, &bsPlain);
                }
            }
        }
    }
}

// An I_PCM macroblock in an I slice: the samples come from the byte boundary after the
// terminating bin, and the engine starts again on the 9 bits after them.
TEST(H264DecCabac, EngineStartsAgainAfterIPcm)
{
    ASSERT_TRUE(ZelH264DecoderInitialize());
    BinWriter w;
    w.Decision(ZEL_H264_CABAC_MB_TYPE + 0, 1);
    w.Terminate(1);
    w.Align();
    for (int i = 0; i < 384; ++i) w.Raw(ZelUint(i * 7 + 3) & 0xFF, 8);
    w.Raw(0x1A5, 9); // the first 9 bits after the samples
    w.Raw(0x3F, 7);
    ZelH264Sps sps{};
    ZelH264Pps pps{};
    ZelH264DecSLyrData layer{};
    layer.sps = &sps;
    layer.pps = &pps;
    std::vector<ZelH264MbRecord> mbs(1);
    layer.mbs = mbs.data();
    layer.mbWidth = layer.mbHeight = 1;
    layer.numMbs = 1;
    auto ctx = std::make_unique<ZelH264DecContext>();
    ZelUint size = 0;
    std::vector<ZelUint8> bytes = w.Bytes(&size);
    ZelBitstreamConstruct(&ctx->slice.bitstream, bytes.data(), size, 0);
    ctx->slice.bitstream.bufSize = ZelUint(bytes.size());
    ctx->slice.sh.slice_type = ZEL_H264_SLICE_I;
    ctx->sliceQpY = 26;
    ZelH264DecCabacStartSlice(ctx.get());
    ZelH264SliceSetMb_(&ctx->slice, 0, 0, 1);
    ZelH264FillMbNeighboursCabac_(&mbs[0], 0, 1, &ctx->slice);
    ASSERT_NE(ZelGetMbDataCabac(&layer, ctx.get(), 0), 0u);
    EXPECT_EQ(mbs[0].mode, ZEL_H264_MB_IPCM);
    EXPECT_EQ(mbs[0].mb_type, 25);
    EXPECT_EQ(ctx->lumaCoefs[0], 3);
    EXPECT_EQ(ctx->lumaCoefs[255], (255 * 7 + 3) & 0xFF);
    EXPECT_EQ(ctx->crCoefs[63], (383 * 7 + 3) & 0xFF);
    EXPECT_EQ(ctx->cabac.codIRange, 510);
    EXPECT_EQ(ctx->cabac.codIOffset, 0x1A5);
    EXPECT_EQ(ctx->cabac.spare, 0u);

    // The same macroblock with its data ending right after the samples: the engine cannot start
    // again within the data, and the macroblock is refused.
    ZelBitstreamConstruct(&ctx->slice.bitstream, bytes.data(), size - 2, 0);
    ctx->slice.bitstream.bufSize = ZelUint(bytes.size());
    ZelH264DecCabacStartSlice(ctx.get());
    ZelH264FillMbNeighboursCabac_(&mbs[0], 0, 1, &ctx->slice);
    ZelLogCapture log("debug@ZelH264Decoder");
    EXPECT_EQ(ZelGetMbDataCabac(&layer, ctx.get(), 0), 0u);
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].message, "Invalid bitstream: I_PCM samples run past the data");
    ZelH264DecoderUninitialize();
}

// Refused macroblocks, each with its log line: the scalable flags without a reference layer, and
// a QP change beyond its range.
TEST(H264DecCabac, RefusedMacroblocksSayWhy)
{
    ASSERT_TRUE(ZelH264DecoderInitialize());
    struct Case {
        const char *what;
        ZelUint32 sliceType;
        bool enhancement;
        void (*header)(ZelH264SliceHeader &);
        void (*bins)(BinWriter &);
        const char *log;
    };
    const Case cases[] = {
        {"base mode", ZEL_H264_SLICE_EI, true, [](ZelH264SliceHeader &sh) { sh.default_base_mode_flag = 1; },
         [](BinWriter &) {}, "Invalid set of base_mode_flag when there is no base layer"},
        {"residual prediction", ZEL_H264_SLICE_EP, true,
         [](ZelH264SliceHeader &sh) { sh.default_residual_prediction_flag = 1; },
         [](BinWriter &w) {
             w.Bins(ZEL_H264_CABAC_MB_TYPE, {0});     // P_L0_16x16: 0, 0, 0
             w.Bins(ZEL_H264_CABAC_MB_TYPE + 1, {0});
             w.Bins(ZEL_H264_CABAC_MB_TYPE + 2, {0});
             w.Bins(ZEL_H264_CABAC_MVD_X, {0});
             w.Bins(ZEL_H264_CABAC_MVD_Y, {0});
         },
         "Invalid set residual_prediction_flag when there is no base layer"},
        {"QP change of 26", ZEL_H264_SLICE_I, false, [](ZelH264SliceHeader &) {},
         [](BinWriter &w) {
             const ZelUint g = ZEL_H264_CABAC_MB_TYPE;
             w.Decision(g, 1); // Intra_16x16, no coded luma or chroma, prediction mode 0
             w.Terminate(0);
             w.Bins(g + 3, {0});
             w.Bins(g + 4, {0});
             w.Bins(g + 6, {0});
             w.Bins(g + 7, {0});
             w.Bins(ZEL_H264_CABAC_INTRA_CHROMA, {0});
             w.Bins(ZEL_H264_CABAC_MB_QP_DELTA, {1});
             w.Bins(ZEL_H264_CABAC_MB_QP_DELTA + 2, {1});
             for (int i = 2; i < 51; ++i) w.Bins(ZEL_H264_CABAC_MB_QP_DELTA + 3, {1});
             w.Bins(ZEL_H264_CABAC_MB_QP_DELTA + 3, {0});
         },
         "Invalid mb_qp_delta (26)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BinWriter w(c.sliceType);
        c.bins(w);
        w.Terminate(1);
        ZelH264Sps sps{};
        ZelH264Pps pps{};
        ZelH264DecSLyrData layer{};
        layer.sps = &sps;
        layer.pps = &pps;
        layer.nalHeader.dependency_id = c.enhancement ? 1 : 0;
        std::vector<ZelH264MbRecord> mbs(1);
        layer.mbs = mbs.data();
        layer.mbWidth = layer.mbHeight = 1;
        layer.numMbs = 1;
        auto ctx = std::make_unique<ZelH264DecContext>();
        ZelUint size = 0;
        std::vector<ZelUint8> bytes = w.Bytes(&size);
        ZelBitstreamConstruct(&ctx->slice.bitstream, bytes.data(), size, 0);
        ctx->slice.bitstream.bufSize = ZelUint(bytes.size());
        ctx->slice.sh.slice_type = ZelUint8(c.sliceType);
        ctx->slice.sh.scan_idx_end = 15;
        c.header(ctx->slice.sh);
        ctx->sliceQpY = 26;
        ZelH264DecCabacStartSlice(ctx.get());
        ZelH264SliceSetMb_(&ctx->slice, 0, 0, 1);
        ZelH264FillMbNeighboursCabac_(&mbs[0], 0, 1, &ctx->slice);
        ZelLogCapture log("debug@ZelH264Decoder");
        EXPECT_EQ(ZelGetMbDataCabac(&layer, ctx.get(), 0), 0u);
        ASSERT_EQ(log.records.size(), 1u);
        EXPECT_EQ(log.records[0].message, c.log);
    }
    ZelH264DecoderUninitialize();
}

// Macroblock types of I and P slices through their binarisations, with the first bin's
// neighbour increment.
TEST(H264DecCabac, MacroblockTypesOfIAndPSlices)
{
    // I slices: I_NxN, and Intra_16x16 types from their luma, chroma and prediction-mode bins.
    struct ICase {
        ZelUint luma, chroma, pred, type;
    };
    const ICase iCases[] = {{0, 0, 0, 1}, {0, 1, 3, 8}, {0, 2, 1, 10}, {1, 0, 2, 15}, {1, 2, 3, 24}};
    for (ZelUint inc : {0u, 2u}) {
        for (const ICase &c : iCases) {
            BinWriter w;
            const ZelUint g = ZEL_H264_CABAC_MB_TYPE;
            w.Decision(g + inc, 1);
            w.Terminate(0);
            w.Decision(g + 3, c.luma);
            w.Decision(g + 4, c.chroma != 0);
            if (c.chroma) w.Decision(g + 5, c.chroma == 2);
            w.Decision(g + 6, c.pred >> 1);
            w.Decision(g + 7, c.pred & 1);
            w.Decision(kEndEntry, 1);
            w.Terminate(1);
            Reader r(w);
            EXPECT_EQ(ZelGetAeMbTypeI_(&r.engine, &r.bs, r.At(g), inc), c.type);
            EXPECT_EQ(ZelCabacDecodeDecision(&r.engine, &r.bs, r.At(kEndEntry)), 1u);
        }
        BinWriter w;
        w.Decision(ZEL_H264_CABAC_MB_TYPE + inc, 0);
        w.Terminate(1);
        Reader r(w);
        EXPECT_EQ(ZelGetAeMbTypeI_(&r.engine, &r.bs, r.At(ZEL_H264_CABAC_MB_TYPE), inc), 0u);
    }
    // P slices: the four prefixes, then an intra suffix (I_NxN 5, I_PCM 30, Intra_16x16).
    struct PCase {
        std::vector<std::pair<ZelUint, ZelUint>> bins; // (offset in the group, bin); offset 99 terminates
        ZelUint type;
    };
    const PCase pCases[] = {
        {{{0, 0}, {1, 0}, {2, 0}}, 0},
        {{{0, 0}, {1, 1}, {3, 1}}, 1},
        {{{0, 0}, {1, 1}, {3, 0}}, 2},
        {{{0, 0}, {1, 0}, {2, 1}}, 3},
        {{{0, 1}, {3, 0}}, 5},
        {{{0, 1}, {3, 1}, {99, 1}}, 30},
        {{{0, 1}, {3, 1}, {99, 0}, {4, 1}, {5, 1}, {5, 0}, {6, 1}, {6, 0}}, 5 + 1 + 2 + 4 + 12},
    };
    for (const PCase &c : pCases) {
        BinWriter w(ZEL_H264_SLICE_P);
        for (auto [off, bin] : c.bins) {
            if (off == 99) w.Terminate(bin);
            else w.Decision(ZEL_H264_CABAC_MB_TYPE + off, bin);
        }
        if (c.type != 30) w.Decision(kEndEntry, 1);
        w.Terminate(1);
        Reader r(w, ZEL_H264_SLICE_P);
        EXPECT_EQ(ZelGetAeMbTypeP_(&r.engine, &r.bs, r.At(ZEL_H264_CABAC_MB_TYPE)), c.type);
        if (c.type != 30) {
            EXPECT_EQ(ZelCabacDecodeDecision(&r.engine, &r.bs, r.At(kEndEntry)), 1u);
        }
    }
}

} // namespace
} // namespace h264_dec_cabac_test
