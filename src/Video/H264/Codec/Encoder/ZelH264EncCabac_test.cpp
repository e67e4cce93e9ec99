// The CABAC writer: its coder and element writers bin for bin against the reference arithmetic
// encoder of the tests (the cases whose bins matter: mvd prefixes and suffixes, mb_qp_delta's
// mapping, a block whose only level sits at its scan end, chroma DC level contexts, P_8x8ref0,
// long runs of outstanding bits), and random element streams read back by the decoder's CABAC
// element readers value for value.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Video/H264/Codec/Common/ZelH264Cabac.h"
#include "Video/H264/Codec/Decoder/ZelH264DecCabac.h"
#include "Video/H264/Codec/Encoder/ZelH264EncCabac.h"
#include "Video/H264/Codec/Encoder/ZelH264EncSyntax.h"
#include "Video/H264/Common/ZelH264CavlcTables.h"
#include "common/ZelH264CabacBinWriter.h"

namespace h264_enc_cabac_test {
namespace {

using zel::test::BinWriter;

// The writer under test on a buffer, with the contexts of an I slice at qp 26 as BinWriter has.
struct Coder {
    // The slice type selects the initial context states, so whatever is compared with this coder
    // has to start from the same type and qp. The round-trip test repeats the arguments 26 and 0
    // when it sets up the reader's contexts.
    explicit Coder(ZelUint32 sliceType = ZEL_H264_SLICE_I) : buf(8192, 0)
    {
        ZelBitstreamConstruct(&bs, buf.data(), ZelUint(buf.size()), 0);
        ZelH264CabacInitContexts(&ctx, sliceType, 26, 0);
        ZelCabacEncoderInit(&e);
    }
    // Hands out a pointer into the coder's own context set, not a copy, so a bin written through
    // it adapts the state that later elements of the same coder see.
    ZelH264CabacContext *At(ZelUint entry) { return &ctx.ctx[entry]; }
    // end_of_slice_flag 1 and the flush: the bytes written.
    std::vector<ZelUint8> Finish()
    {
        // The order matters: the flush ends the arithmetic code only after a terminating 1. It
        // leaves the stream on a byte boundary, which the check on lastByteBit confirms, because
        // bytePos counts whole bytes and a partly filled last byte would be missing from the
        // returned vector.
        ZelPutAeTerminate_(&e, &bs, 1);
        ZelCabacEncoderFlush(&e, &bs);
        EXPECT_EQ(bs.lastByteBit, 0u);
        return std::vector<ZelUint8>(buf.begin(), buf.begin() + bs.bytePos);
    }
    std::vector<ZelUint8> buf;
    ZelBitstream bs{};
    ZelH264CabacContexts ctx{};
    ZelCabacEncoder e{};
};

// Ends the reference stream the way Coder::Finish ends the tested one, with a terminating 1 and
// then the alignment. The vector is cut to the size that Bytes reports, so comparing two results
// compares their lengths as well as their contents.
std::vector<ZelUint8> Expected(BinWriter &w)
{
    w.Terminate(1);
    w.Align();
    ZelUint size = 0;
    std::vector<ZelUint8> bytes = w.Bytes(&size);
    bytes.resize(size);
    return bytes;
}

// These are entry numbers in the packed context set, not pointers: BinWriter takes them directly,
// and the tested writer gets them through Coder::At or as offsets from the first context.
constexpr ZelUint kMvd = ZEL_H264_CABAC_MVD_X, kQp = ZEL_H264_CABAC_MB_QP_DELTA;
constexpr ZelUint kAbs3 = ZEL_H264_CABAC_ABS_CAT3, kAbs2 = ZEL_H264_CABAC_ABS_CAT2;

TEST(H264EncCabac, ElementsCodeTheirBinsExactly)
{
    // One case describes the same elements twice: write calls the element writer under test, while
    // bins spells out by hand the decisions, bypass bins and terminating bins that must result.
    // sliceType sets the starting contexts of both.
    struct Case {
        const char *name;
        ZelUint32 sliceType;
        std::function<void(Coder &)> write;
        std::function<void(BinWriter &)> bins;
    };
    const Case cases[] = {
        {"mvd 0 is one bin", ZEL_H264_SLICE_P, [](Coder &c) { ZelPutAeMvd_(&c.e, &c.bs, c.At(kMvd), 0, 0); },
         [](BinWriter &w) { w.Decision(kMvd, 0); }},
        {"mvd 9: nine ones, suffix 0 as 0000, sign", ZEL_H264_SLICE_P,
         [](Coder &c) { ZelPutAeMvd_(&c.e, &c.bs, c.At(kMvd), 2, 9); },
         [](BinWriter &w) {
             // The neighbour sum 2 is below 3, so the first bin uses context 0 of the group. The
             // eight later ones take contexts 3, 4, 5 and then 6 for the rest, which makes nine
             // ones, the full length of the prefix, so no zero ends it.
             w.Decision(kMvd + 0, 1);
             for (ZelUint k : {3u, 4u, 5u, 6u, 6u, 6u, 6u, 6u}) w.Decision(kMvd + k, 1);
             // Four of the zeros are the suffix: 9 - 9 = 0 in Exp-Golomb of order 3 is a 0 and
             // three value bits. The fifth is the sign of a positive component.
             for (int i = 0; i < 5; ++i) w.Bypass(0);
         }},
        {"mvd -20 with a large neighbour sum", ZEL_H264_SLICE_P,
         [](Coder &c) { ZelPutAeMvd_(&c.e, &c.bs, c.At(kMvd), 33, -20); },
         [](BinWriter &w) {
             // A sum of 33 is just past the middle band, which ends at 32, so the first bin moves
             // to context 2. The sum affects no later bin.
             w.Decision(kMvd + 2, 1);
             for (ZelUint k : {3u, 4u, 5u, 6u, 6u, 6u, 6u, 6u}) w.Decision(kMvd + k, 1);
             // 11 in Exp-Golomb of order 3: 1 0 then 0011.
             for (ZelUint b : {1u, 0u, 0u, 0u, 1u, 1u}) w.Bypass(b);
             // The sign comes last, after the suffix, and is 1 for a negative component.
             w.Bypass(1);
         }},
        {"mvd 3 in the middle band", ZEL_H264_SLICE_P, [](Coder &c) { ZelPutAeMvd_(&c.e, &c.bs, c.At(kMvd), 32, 3); },
         [](BinWriter &w) {
             // 32 is the upper edge of the middle band and still selects context 1. The value 3
             // stays below the prefix limit of 9, so its three ones are closed by a zero and the
             // sign follows without a suffix.
             w.Decision(kMvd + 1, 1);
             w.Bins(kMvd + 3, {1});
             w.Bins(kMvd + 4, {1});
             w.Bins(kMvd + 5, {0});
             w.Bypass(0);
         }},
        {"mb_qp_delta -1 is 1 1 0", ZEL_H264_SLICE_I,
         [](Coder &c) { ZelPutAeMbQpDelta_(&c.e, &c.bs, c.At(kQp), 1, -1); },
         [](BinWriter &w) {
             // The signed value is mapped to an unsigned one before the unary code: a positive d
             // becomes 2d - 1, others become -2d. So -1 becomes 2, written 1 1 0. Bin 0 takes the
             // neighbour context, bin 1 context 2 and the bins after it context 3.
             w.Decision(kQp + 1, 1);
             w.Decision(kQp + 2, 1);
             w.Decision(kQp + 3, 0);
         }},
        {"mb_qp_delta 0 and 1", ZEL_H264_SLICE_I,
         [](Coder &c) {
             ZelPutAeMbQpDelta_(&c.e, &c.bs, c.At(kQp), 0, 0);
             ZelPutAeMbQpDelta_(&c.e, &c.bs, c.At(kQp), 0, 1);
         },
         [](BinWriter &w) {
             // Delta 0 is the single bin 0; delta 1 maps to 1 and is written 1 0. Both first bins
             // use the same context, so the second element also checks that the adaptation made by
             // the first one carries over.
             w.Decision(kQp, 0);
             w.Decision(kQp, 1);
             w.Decision(kQp + 2, 0);
         }},
        {"P_8x8ref0 is written as P_8x8", ZEL_H264_SLICE_P,
         [](Coder &c) { ZelPutAeMbTypeP_(&c.e, &c.bs, c.At(ZEL_H264_CABAC_MB_TYPE), 4); },
         [](BinWriter &w) { w.Bins(ZEL_H264_CABAC_MB_TYPE, {0}), w.Decision(ZEL_H264_CABAC_MB_TYPE + 1, 0),
                                                                 w.Decision(ZEL_H264_CABAC_MB_TYPE + 2, 1); }},
        {"I 16x16 type 23 (luma coded, chroma 2, mode 2)", ZEL_H264_SLICE_I,
         [](Coder &c) { ZelPutAeMbTypeI_(&c.e, &c.bs, c.At(ZEL_H264_CABAC_MB_TYPE), 2, 23); },
         [](BinWriter &w) {
             // 23 - 1 = 22 = 12 + 4 * 2 + 2, which gives luma coded, chroma 2 and prediction mode
             // 2. After the first bin and the terminating 0 that rules out I_PCM come one luma
             // bin, two chroma bins (non-zero, then 2 rather than 1) and the mode as the two bits
             // 1 0.
             w.Decision(ZEL_H264_CABAC_MB_TYPE + 2, 1);
             w.Terminate(0);
             w.Decision(ZEL_H264_CABAC_MB_TYPE + 3, 1);
             w.Decision(ZEL_H264_CABAC_MB_TYPE + 4, 1);
             w.Decision(ZEL_H264_CABAC_MB_TYPE + 5, 1);
             w.Decision(ZEL_H264_CABAC_MB_TYPE + 6, 1);
             w.Decision(ZEL_H264_CABAC_MB_TYPE + 7, 0);
         }},
        {"a 4x4 block whose only level is at its scan end", ZEL_H264_SLICE_I,
         [](Coder &c) {
             ZelInt16 coefs[16] = {};
             coefs[15] = -1; // scan position 15 is the last zig-zag cell
             ZelUint8 n = 0;
             EXPECT_EQ(ZelPutResidualBlockCabac_(&c.e, &c.bs, c.At(ZEL_H264_CABAC_CBF + 8), 3,
                                                 c.At(ZEL_H264_CABAC_SIG_CAT2), c.At(ZEL_H264_CABAC_LAST_CAT2),
                                                 c.At(kAbs2), coefs, 4, 0, 15, 16, &n),
                       1u);
             EXPECT_EQ(n, 1u);
         },
         [](BinWriter &w) {
             w.Decision(ZEL_H264_CABAC_CBF + 8 + 3, 1);
             // Positions 0 to 14 are each coded as not significant, and no last flag appears
             // because one follows only a significant position. Position 15 gets no bin at all:
             // with the block flagged as coded and nothing found so far, the level must be there.
             for (ZelUint i = 0; i < 15; ++i) w.Decision(ZEL_H264_CABAC_SIG_CAT2 + i, 0);
             // The absolute value minus 1 is 0, so the prefix is one zero bin, in context 1
             // because no level above 1 came before it. The bypass 1 after it is the minus sign.
             w.Decision(kAbs2 + 1, 0);
             w.Bypass(1);
         }},
        {"chroma DC of four levels above 1: the fourth prefix at 5 + 3", ZEL_H264_SLICE_I,
         [](Coder &c) {
             const ZelInt16 coefs[4] = {2, 3, 2, 2};
             ZelUint8 n = 0;
             ZelPutResidualBlockCabac_(&c.e, &c.bs, c.At(ZEL_H264_CABAC_CBF + 12), 0, c.At(ZEL_H264_CABAC_SIG_CAT3),
                                       c.At(ZEL_H264_CABAC_LAST_CAT3), c.At(kAbs3), coefs, 2, 0, 3, 4, &n);
             EXPECT_EQ(n, 4u);
         },
         [](BinWriter &w) {
             w.Decision(ZEL_H264_CABAC_CBF + 12, 1);
             // Three positions are significant and not the last, which leaves the fourth implied
             // without bins of its own.
             for (ZelUint i = 0; i < 3; ++i) {
                 w.Decision(ZEL_H264_CABAC_SIG_CAT3 + i, 1);
                 w.Decision(ZEL_H264_CABAC_LAST_CAT3 + i, 0);
             }
             // Reverse order: 2, 2, 3, 2.
             w.Decision(kAbs3 + 1, 1), w.Decision(kAbs3 + 5, 0), w.Bypass(0);
             // Once a level above 1 has been coded, the first prefix bin of the later levels uses
             // context 0. The remaining prefix bins use 5 plus the number of earlier levels above
             // 1, hence 6 here, then 7 and 8.
             w.Decision(kAbs3 + 0, 1), w.Decision(kAbs3 + 6, 0), w.Bypass(0);
             w.Decision(kAbs3 + 0, 1), w.Decision(kAbs3 + 7, 1), w.Decision(kAbs3 + 7, 0), w.Bypass(0);
             w.Decision(kAbs3 + 0, 1), w.Decision(kAbs3 + 8, 0), w.Bypass(0);
         }},
        {"a level of 20: prefix 14 then suffix 5 in Exp-Golomb 0", ZEL_H264_SLICE_I,
         [](Coder &c) {
             ZelInt16 coefs[16] = {};
             coefs[0] = 20;
             ZelUint8 n = 0;
             ZelPutResidualBlockCabac_(&c.e, &c.bs, c.At(ZEL_H264_CABAC_CBF + 8), 0, c.At(ZEL_H264_CABAC_SIG_CAT2),
                                       c.At(ZEL_H264_CABAC_LAST_CAT2), c.At(kAbs2), coefs, 4, 0, 15, 16, &n);
         },
         [](BinWriter &w) {
             // The level sits at scan position 0 and its last flag is 1, so the significance map
             // ends after two bins.
             w.Decision(ZEL_H264_CABAC_CBF + 8, 1);
             w.Decision(ZEL_H264_CABAC_SIG_CAT2, 1);
             w.Decision(ZEL_H264_CABAC_LAST_CAT2, 1);
             // 20 - 1 = 19 exceeds the prefix limit of 14, so the prefix is 14 ones without a
             // closing zero: one in context 1 and thirteen in context 5. The suffix carries 19 -
             // 14 = 5.
             w.Decision(kAbs2 + 1, 1);
             for (int i = 0; i < 13; ++i) w.Decision(kAbs2 + 5, 1);
             for (ZelUint b : {1u, 1u, 0u, 1u, 0u}) w.Bypass(b); // 5 = 1+2, then 2 in two bits
             w.Bypass(0);
         }},
        {"an empty block is one coded_block_flag", ZEL_H264_SLICE_I,
         [](Coder &c) {
             const ZelInt16 coefs[16] = {};
             // Starts at 9 so that the check for 0 fails unless the writer stores the count for an
             // empty block too.
             ZelUint8 n = 9;
             // The significance and last groups are passed one entry early because they are
             // indexed by scan position and this block starts at position 1, which then lands on
             // the first context of the category.
             EXPECT_EQ(ZelPutResidualBlockCabac_(&c.e, &c.bs, c.At(ZEL_H264_CABAC_CBF + 4), 1,
                                                 c.At(ZEL_H264_CABAC_SIG_CAT1 - 1), c.At(ZEL_H264_CABAC_LAST_CAT1 - 1),
                                                 c.At(ZEL_H264_CABAC_ABS_CAT1), coefs, 4, 1, 15, 16, &n),
                       0u);
             EXPECT_EQ(n, 0u);
         },
         [](BinWriter &w) { w.Decision(ZEL_H264_CABAC_CBF + 5, 0); }},
    };
    // A fresh coder and reference are built for each case, so no adaptation leaks from one case
    // into the next and a failure can be looked at alone.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Coder coder(c.sliceType);
        c.write(coder);
        BinWriter w(c.sliceType, 26);
        c.bins(w);
        EXPECT_EQ(coder.Finish(), Expected(w));
    }
}

// Bypass bins chosen to keep the interval straddling the midpoint hold back more than 32 bits;
// the bit that finally decides them is followed by all of them.
TEST(H264EncCabac, LongRunsOfOutstandingBits)
{
    // Runs the whole sequence twice so that the held-back run is followed by a zero bin once and
    // by a one bin once.
    for (ZelUint lastBin : {0u, 1u}) {
        SCOPED_TRACE(lastBin);
        Coder coder;
        BinWriter w;
        // Decisions first, so that the interval's width lets the bypass bins straddle.
        for (ZelUint i = 0; i < 3; ++i) {
            ZelPutAeBin_(&coder.e, &coder.bs, coder.At(ZEL_H264_CABAC_MB_SKIP), 1);
            w.Decision(ZEL_H264_CABAC_MB_SKIP, 1);
        }
        ZelUint most = 0;
        // Stops as soon as 41 bits are held back. The limit of 400 bins only keeps the loop
        // finite; the assertion after it tells a run that got there from one that gave up.
        for (int i = 0; i < 400 && most <= 40; ++i) {
            // Tries a 0 on copies of the coder and the stream state. If that raises the
            // outstanding count, 0 is the bin to send, otherwise 1. Bypass bins use no context, so
            // none needs to be copied, and the reference writer sees only the bin finally chosen.
            ZelCabacEncoder probe = coder.e;
            ZelBitstream probeBs = coder.bs;
            ZelPutAeBypass_(&probe, &probeBs, 0);
            const ZelUint bin = probe.bitsOutstanding > coder.e.bitsOutstanding ? 0u : 1u;
            ZelPutAeBypass_(&coder.e, &coder.bs, bin);
            w.Bypass(bin);
            // Keeps the maximum rather than the latest count, since the count drops again when an
            // output bit settles the run.
            most = std::max<ZelUint>(most, coder.e.bitsOutstanding);
        }
        ASSERT_GT(most, 32u);
        ZelPutAeBypass_(&coder.e, &coder.bs, lastBin);
        w.Bypass(lastBin);
        EXPECT_EQ(coder.Finish(), Expected(w));
        // The flush ends on the byte boundary: the slice's trailing bits are the zero word alone.
        EXPECT_EQ(ZelPutSliceTrailingBits(&coder.bs, true), 16u);
    }
}

// Streams of random elements in P-slice contexts, read back by the decoder's readers.
TEST(H264EncCabac, RandomElementsReadBackByTheDecoder)
{
    // The fixed seed repeats the same streams from run to run with the same standard library, so a
    // failing round can be reproduced. The distribution's results may differ between library
    // implementations.
    std::mt19937 rng(44);
    // Both bounds are included: pick(0, 3) can return 3.
    auto pick = [&](int lo, int hi) { return int(std::uniform_int_distribution<int>(lo, hi)(rng)); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const ZelUint32 sliceType = round % 2 ? ZEL_H264_SLICE_P : ZEL_H264_SLICE_I;
        // The meaning of the fields depends on kind. inc is usually the context increment of the
        // first bin, but for an mvd it is the neighbours' sum; aux is the second neighbour term of
        // the two coded_block_pattern parts. The block fields serve residual items only.
        struct Item {
            int kind;
            ZelInt32 value, inc, aux;
            std::array<ZelInt16, 64> coefs;
            ZelUint start, end, max, cat;
        };
        std::vector<Item> items(60);
        Coder coder(sliceType);
        ZelH264CabacContext *cc = coder.ctx.ctx;
        // Has five entries, one fewer than the tables below, because category 5 has no
        // coded_block_flag. The others have four contexts each, matching increments 0 to 3.
        static constexpr ZelUint kCbf[5] = {0, 4, 8, 12, 16};
        // Categories 1 and 4 start at scan position 1, so their bases are moved back by one. The
        // level bases need no such shift, as they are indexed by counts of levels already coded
        // and not by position.
        static constexpr ZelUint kSig[6] = {ZEL_H264_CABAC_SIG_CAT0, ZEL_H264_CABAC_SIG_CAT1 - 1,
                                            ZEL_H264_CABAC_SIG_CAT2, ZEL_H264_CABAC_SIG_CAT3,
                                            ZEL_H264_CABAC_SIG_CAT4 - 1, ZEL_H264_CABAC_SIG_CAT5};
        static constexpr ZelUint kLast[6] = {ZEL_H264_CABAC_LAST_CAT0, ZEL_H264_CABAC_LAST_CAT1 - 1,
                                             ZEL_H264_CABAC_LAST_CAT2, ZEL_H264_CABAC_LAST_CAT3,
                                             ZEL_H264_CABAC_LAST_CAT4 - 1, ZEL_H264_CABAC_LAST_CAT5};
        static constexpr ZelUint kLevel[6] = {ZEL_H264_CABAC_ABS_CAT0, ZEL_H264_CABAC_ABS_CAT1,
                                              ZEL_H264_CABAC_ABS_CAT2, ZEL_H264_CABAC_ABS_CAT3,
                                              ZEL_H264_CABAC_ABS_CAT4, ZEL_H264_CABAC_ABS_CAT5};
        for (Item &it : items) {
            it = Item{};
            it.kind = pick(0, 9);
            switch (it.kind) {
            case 0: // mb_type
                it.value = sliceType == ZEL_H264_SLICE_P ? pick(0, 29) : pick(0, 24);
                if (sliceType == ZEL_H264_SLICE_I) it.inc = pick(0, 2);
                break;
            case 1: it.value = pick(0, 3); break;                  // sub_mb_type
            case 2: it.value = pick(0, 15), it.inc = pick(0, 1), it.aux = pick(0, 1) * 2; break; // cbp luma
            case 3: it.value = pick(0, 2), it.inc = pick(0, 3), it.aux = 4 + pick(0, 3); break;  // cbp chroma
            case 4: it.value = pick(-26, 25), it.inc = pick(0, 1); break;                        // mb_qp_delta
            case 5: it.value = pick(0, 7); break;                                                // rem mode
            case 6: it.value = pick(0, 3), it.inc = pick(0, 2); break;                           // chroma mode
            case 7: it.value = pick(0, 15), it.inc = pick(0, 3); break;                          // ref_idx
            case 8: // mvd
                // About one vector in four comes from the wide range, to exercise long suffixes;
                // the others stay near the prefix limit of 9. Sums from 0 to 80 reach all three
                // context bands.
                it.value = pick(0, 3) == 0 ? pick(-3000, 3000) : pick(-40, 40);
                it.inc = pick(0, 80);
                break;
            default: { // residual block of a random category and scan range
                it.cat = ZelUint(pick(0, 5));
                it.max = it.cat == 3 ? 4 : it.cat == 5 ? 64 : 16;
                const ZelUint first = it.cat == 1 || it.cat == 4 ? 1 : 0;
                // The range may shrink to a single position, where the significance map has no
                // bins and the coded_block_flag alone tells whether a level is there. Category 5
                // is always the full 0 to 63.
                it.start = it.cat == 5 ? 0 : ZelUint(pick(int(first), int(it.max - 1)));
                it.end = it.cat == 5 ? 63 : ZelUint(pick(int(it.start), int(it.max - 1)));
                // Sets how full the block gets: 0 visits about a quarter of the positions and 3
                // visits all of them. A visited position can still draw the level 0, so blocks of
                // the other categories may end up empty.
                const int density = pick(0, 3);
                const ZelUint side = it.max == 4 ? 2 : it.max == 16 ? 4 : 8;
                for (ZelUint p = it.start; p <= it.end; ++p) {
                    if (pick(0, 3) > density) continue;
                    const zel::h264::ScanPos s = it.max == 64 ? zel::h264::kScan8x8[p]
                                                 : it.max == 4 ? zel::h264::kScan2x2[p]
                                                               : zel::h264::kScan4x4[p];
                    // About one level in six may reach 300 in size, which takes it past the prefix
                    // limit of 14 and into the suffix; the others stay within 3.
                    const int v = pick(0, 5) == 0 ? pick(-300, 300) : pick(-3, 3);
                    // side is also the stride later given to the writer and the reader. In a 4x4
                    // block the cell x 1, y 2 is entry 1 + 4 * 2 = 9.
                    it.coefs[s.x + side * s.y] = ZelInt16(v);
                }
                // An 8x8 block is only written when it holds a level: it has no coded_block_flag.
                if (it.cat == 5) it.coefs[ZelUint(pick(0, 63))] = ZelInt16(pick(0, 1) ? 1 : -2);
                it.inc = pick(0, 3);
                break;
            }
            }
            ZelCabacEncoder *e = &coder.e;
            ZelBitstream *bs = &coder.bs;
            // Items are written as they are drawn, into one stream with shared contexts, so the
            // reader has to take them in the same order for its contexts to adapt in step.
            switch (it.kind) {
            case 0:
                if (sliceType == ZEL_H264_SLICE_P) ZelPutAeMbTypeP_(e, bs, cc + ZEL_H264_CABAC_MB_TYPE, ZelUint(it.value));
                else ZelPutAeMbTypeI_(e, bs, cc + ZEL_H264_CABAC_MB_TYPE, ZelUint(it.inc), ZelUint(it.value));
                break;
            case 1: ZelPutAeSubMbTypeP_(e, bs, cc + ZEL_H264_CABAC_SUB_MB_TYPE, ZelUint(it.value)); break;
            case 2:
                // The two left terms are opposites, as are the two upper ones, so mixing up
                // neighbours changes the contexts. With inc 1 and aux 2 the terms are a0 1, a2 0,
                // b0 2 and b1 0.
                ZelPutAeCbpLuma_(e, bs, cc + ZEL_H264_CABAC_CBP_LUMA, ZelUint(it.inc), ZelUint(it.inc ^ 1),
                                 ZelUint(it.aux), ZelUint(2 - it.aux), ZelUint(it.value));
                break;
            case 3:
                ZelPutAeCbpChroma_(e, bs, cc + ZEL_H264_CABAC_CBP_CHROMA, ZelUint(it.inc), ZelUint(it.aux),
                                   ZelUint(it.value));
                break;
            case 4: ZelPutAeMbQpDelta_(e, bs, cc + kQp, ZelUint(it.inc), it.value); break;
            case 5: ZelPutAeRemIntraPredMode_(e, bs, cc + ZEL_H264_CABAC_REM_INTRA8x8, ZelUint(it.value)); break;
            case 6: ZelPutAeChromaPredMode_(e, bs, cc + ZEL_H264_CABAC_INTRA_CHROMA, ZelUint(it.inc), ZelUint(it.value)); break;
            case 7: ZelPutAeRefIdx_(e, bs, cc + ZEL_H264_CABAC_REF_IDX, ZelUint(it.inc), ZelUint(it.value)); break;
            case 8: ZelPutAeMvd_(e, bs, cc + kMvd, ZelUint(it.inc), it.value); break;
            default: {
                ZelUint8 n = 0;
                ZelPutResidualBlockCabac_(e, bs, it.cat == 5 ? nullptr : cc + ZEL_H264_CABAC_CBF + kCbf[it.cat],
                                          ZelUint(it.inc), cc + kSig[it.cat], cc + kLast[it.cat],
                                          cc + kLevel[it.cat], it.coefs.data(),
                                          it.max == 4 ? 2 : it.max == 16 ? 4 : 8, it.start, it.end, it.max, &n);
                int expected = 0;
                // Counting over the whole array is right because levels were placed only at scan
                // positions from start to end.
                for (ZelInt16 v : it.coefs) expected += v != 0;
                EXPECT_EQ(n, expected);
                break;
            }
            }
        }
        std::vector<ZelUint8> bytes = coder.Finish();
        const ZelUint size = ZelUint(bytes.size());
        // Adds four zero bytes for the reader to run into past the coded data. This has to come
        // before data() is taken, since growing the vector may move its storage. size keeps the
        // coded length for the checks at the end.
        bytes.resize(bytes.size() + 4, 0);
        ZelBitstream rbs{};
        ZelBitstreamConstruct(&rbs, bytes.data(), size, 0);
        // Raises the limit to the padded length, so that the added bytes count as part of the
        // buffer.
        rbs.bufSize = ZelUint(bytes.size());
        ZelH264CabacContexts rctx{};
        // The arguments must equal those in Coder's constructor; with other starting states the
        // reader would soon decode different bins.
        ZelH264CabacInitContexts(&rctx, sliceType, 26, 0);
        ZelH264CabacContext *rc = rctx.ctx;
        ZelCabacDecoder d{};
        ZelCabacDecoderInit(&d, &rbs);
        for (std::size_t i = 0; i < items.size(); ++i) {
            const Item &it = items[i];
            // The checks on values do not stop the round. After a wrong bin the reader is out of
            // step with the stream, so the first failing item is the one to look at.
            SCOPED_TRACE(testing::Message() << "item " << i << " kind " << it.kind << " value " << it.value);
            switch (it.kind) {
            case 0: {
                const ZelUint got = sliceType == ZEL_H264_SLICE_P
                                        ? ZelGetAeMbTypeP_(&d, &rbs, rc + ZEL_H264_CABAC_MB_TYPE)
                                        : ZelGetAeMbTypeI_(&d, &rbs, rc + ZEL_H264_CABAC_MB_TYPE, ZelUint(it.inc));
                // Type 4 comes back as 3 because the writer codes P_8x8ref0 with the bins of
                // P_8x8.
                EXPECT_EQ(got, sliceType == ZEL_H264_SLICE_P && it.value == 4 ? 3u : ZelUint(it.value));
                break;
            }
            case 1: EXPECT_EQ(ZelGetAeSubMbTypeP_(&d, &rbs, rc + ZEL_H264_CABAC_SUB_MB_TYPE), ZelUint(it.value)); break;
            case 2:
                EXPECT_EQ(ZelGetAeCbpLuma_(&d, &rbs, rc + ZEL_H264_CABAC_CBP_LUMA, ZelUint(it.inc), ZelUint(it.inc ^ 1),
                                           ZelUint(it.aux), ZelUint(2 - it.aux)),
                          ZelUint(it.value));
                break;
            case 3:
                EXPECT_EQ(ZelGetAeCbpChroma_(&d, &rbs, rc + ZEL_H264_CABAC_CBP_CHROMA, ZelUint(it.inc), ZelUint(it.aux)),
                          ZelUint(it.value));
                break;
            case 4: {
                // 99 lies outside the drawn range of -26 to 25, so a reader that leaves the value
                // untouched fails the comparison.
                ZelInt32 v = 99;
                EXPECT_EQ(ZelGetAeMbQpDelta_(&d, &rbs, rc + kQp, ZelUint(it.inc), &v), 1u);
                EXPECT_EQ(v, it.value);
                break;
            }
            case 5: EXPECT_EQ(ZelGetAeRemIntraPredMode_(&d, &rbs, rc + ZEL_H264_CABAC_REM_INTRA8x8), ZelUint(it.value)); break;
            case 6:
                EXPECT_EQ(ZelGetAeIntraChromaPredMode_(&d, &rbs, rc + ZEL_H264_CABAC_INTRA_CHROMA, ZelUint(it.inc)),
                          ZelUint(it.value));
                break;
            case 7: {
                ZelUint v = 99;
                // The 15 passed here equals the largest ref_idx drawn for these items, so the top
                // of the range is read back too.
                EXPECT_EQ(ZelGetAeRefIdx_(&d, &rbs, rc + ZEL_H264_CABAC_REF_IDX, ZelUint(it.inc), 15, &v), 1u);
                EXPECT_EQ(v, ZelUint(it.value));
                break;
            }
            case 8: {
                ZelInt32 v = 99;
                EXPECT_EQ(ZelGetAeMvd_(&d, &rbs, rc + kMvd, ZelUint(it.inc), &v), 1u);
                EXPECT_EQ(v, it.value);
                break;
            }
            default: {
                // Starts all zero and is later compared over all 64 cells, so a level put in the
                // wrong cell fails as well as a wrong value.
                std::array<ZelInt16, 64> got{};
                ZelUint8 n = 0;
                const ZelUint cbf = ZelGetResidualBlockCabac_(
                    &d, &rbs, it.cat == 5 ? nullptr : rc + ZEL_H264_CABAC_CBF + kCbf[it.cat], ZelUint(it.inc),
                    rc + kSig[it.cat], rc + kLast[it.cat], rc + kLevel[it.cat], got.data(),
                    it.max == 4 ? 2 : it.max == 16 ? 4 : 8, it.start, it.end, it.max, &n);
                bool any = false;
                for (ZelInt16 v : it.coefs) any = any || v != 0;
                // For category 5 no flag is in the stream, so the returned value is not compared.
                if (it.cat != 5) {
                    EXPECT_EQ(cbf, any ? 1u : 0u);
                }
                EXPECT_EQ(got, it.coefs);
                break;
            }
            }
        }
        // Reading the terminating 1 here shows that the items used up exactly the bins that were
        // written.
        EXPECT_EQ(ZelCabacDecodeTerminate(&d, &rbs), 1u);
        // The reader stands right after the stop bit; only alignment zeros follow.
        ASSERT_GT(rbs.bitPos, 8 * size - 8);
        ASSERT_LE(rbs.bitPos, 8 * size);
        // The last bit read is the stop bit. Bits count from the most significant end: at position
        // 77, p is 76, which is byte 9 shifted right by 7 - 4 = 3.
        const ZelUint p = rbs.bitPos - 1;
        EXPECT_EQ((bytes[p / 8] >> (7 - p % 8)) & 1, 1);
        // At position 77 of 80 three bits remain, and the mask is 7. When the stop bit is the very
        // last bit, there is nothing left to check.
        if (rbs.bitPos < 8 * size) {
            EXPECT_EQ(bytes[size - 1] & ((1u << (8 * size - rbs.bitPos)) - 1), 0u);
        }
    }
}

} // namespace
} // namespace h264_enc_cabac_test
