// Compressed header: probability updates checked against libvpx's own update routine for every
// old probability and coded delta, and crafted headers of key and inter frames showing which
// tables each mode reads and how the reference modes are set.
#include "Video/Vp9/Codec/Decoder/ZelVp9DecCompressedHdr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "common/ZelVp9BoolEncoder.h"

extern "C" {
void vpx_reader_init(void *reader, const uint8_t *buffer, size_t size, void *decrypt, void *state);
void vp9_diff_update_prob(void *reader, uint8_t *prob);
}

namespace vp9_dec_compressed_hdr_test {
namespace {

using zeltest::BoolEncoder;

void PutBits(BoolEncoder &enc, unsigned v, unsigned n)
{
    while (n-- > 0) enc.Put((v >> n) & 1, 128);
}

// The format's sub-exponential code of a delta 0..254, after the update flag.
void PutUpdate(BoolEncoder &enc, unsigned delta)
{
    enc.Put(1, 252);
    if (delta < 16) {
        PutBits(enc, delta, 5);
    } else if (delta < 32) {
        PutBits(enc, 2, 2);
        PutBits(enc, delta - 16, 4);
    } else if (delta < 64) {
        PutBits(enc, 6, 3);
        PutBits(enc, delta - 32, 5);
    } else {
        const unsigned v = delta - 64;
        PutBits(enc, 7, 3);
        if (v < 65) {
            PutBits(enc, v, 7);
        } else {
            PutBits(enc, 65 + ((v - 65) >> 1), 7);
            enc.Put((v - 65) & 1, 128);
        }
    }
}

struct Partition {
    std::vector<uint8_t> bytes;
    ZelBitstream reader{};
    ZelVp9DecCabac cabac{};
    explicit Partition(std::vector<uint8_t> b) : bytes(std::move(b))
    {
        ZelBitstreamConstruct(&reader, bytes.data(), ZelUint(bytes.size()), 0);
        reader.size = ZelUint(bytes.size());
        EXPECT_TRUE(ZelVp9CabacInit_(&cabac, &reader, ZelUint32(bytes.size())));
    }
};

TEST(Vp9DecCompressedHdr, UpdatesMatchLibvpxForEveryOldProbabilityAndDelta)
{
    // One stream per old probability: a no-update flag, then every delta in turn; each update is
    // applied to the old value so the whole recentring range is covered.
    for (unsigned old = 1; old <= 255; ++old) {
        BoolEncoder enc;
        enc.Put(0, 252);
        for (unsigned delta = 0; delta < 255; ++delta) PutUpdate(enc, delta);
        std::vector<uint8_t> bytes = enc.Finish();

        alignas(16) unsigned char lib[512] = {};
        vpx_reader_init(lib, bytes.data(), bytes.size(), nullptr, nullptr);
        Partition ours(bytes);
        for (unsigned i = 0; i < 256; ++i) {
            uint8_t expect = uint8_t(old);
            vp9_diff_update_prob(lib, &expect);
            const ZelUint8 got = ZelVp9DiffUpdateProb_(&ours.cabac, ZelUint8(old));
            ASSERT_EQ(unsigned(got), unsigned(expect)) << "old " << old << " symbol " << i;
            if (i == 0) EXPECT_EQ(unsigned(got), old) << "no update keeps the value";
            EXPECT_GE(unsigned(got), 1u);
        }
    }
}

ZelVp9Hdr InterHeader()
{
    ZelVp9Hdr hdr{};
    hdr.frame_type = ZEL_VP9_NON_KEY_FRAME;
    hdr.base_q_idx = 60;
    hdr.interpolation_filter = ZEL_VP9_INTER_FILT_SWITCHABLE;
    hdr.allow_high_precision_mv = 1;
    hdr.ref_frame_sign_bias[ZEL_VP9_ALTREF_FRAME] = 1;
    return hdr;
}

TEST(Vp9DecCompressedHdr, NoUpdatesKeepTheContextAndSetTheModes)
{
    struct Case {
        const char *name;
        ZelUint8 baseQ, intra, altBias, goldBias;
        unsigned txBits, txBitCount; // tx_mode as coded
        unsigned refBits, refBitCount;
        ZelUint8 txMode, maxTx, allowed, refMode, fixed, var0, var1;
    } cases[] = {
        {"lossless key", 0, 1, 0, 0, 0, 0, 0, 0, ZEL_VP9_TX_MODE_ONLY_4x4, 0, 0, ZEL_VP9_SINGLE_REFERENCE, 0, 0, 0},
        {"key allow16", 60, 1, 0, 0, 2, 2, 0, 0, ZEL_VP9_TX_MODE_ALLOW_16x16, 2, 0, ZEL_VP9_SINGLE_REFERENCE, 0, 0, 0},
        {"key select", 60, 1, 0, 0, 7, 3, 0, 0, ZEL_VP9_TX_MODE_SELECT, 3, 0, ZEL_VP9_SINGLE_REFERENCE, 0, 0, 0},
        {"inter no compound", 60, 0, 0, 0, 6, 3, 0, 0, ZEL_VP9_TX_MODE_ALLOW_32x32, 3, 0, ZEL_VP9_SINGLE_REFERENCE, 0, 0, 0},
        // LAST's sign bias equal to GOLDEN's: ALTREF is the fixed reference
        {"inter single", 60, 0, 1, 0, 1, 2, 0, 1, 1, 1, 1, ZEL_VP9_SINGLE_REFERENCE, ZEL_VP9_ALTREF_FRAME,
         ZEL_VP9_LAST_FRAME, ZEL_VP9_GOLDEN_FRAME},
        {"inter compound", 60, 0, 1, 0, 1, 2, 2, 2, 1, 1, 1, ZEL_VP9_COMPOUND_REFERENCE, ZEL_VP9_ALTREF_FRAME,
         ZEL_VP9_LAST_FRAME, ZEL_VP9_GOLDEN_FRAME},
        {"inter select, fixed altref", 60, 0, 1, 0, 1, 2, 3, 2, 1, 1, 1, ZEL_VP9_REFERENCE_MODE_SELECT,
         ZEL_VP9_ALTREF_FRAME, ZEL_VP9_LAST_FRAME, ZEL_VP9_GOLDEN_FRAME},
        // LAST's equal to ALTREF's: GOLDEN is fixed
        {"inter select, fixed golden", 60, 0, 0, 1, 1, 2, 3, 2, 1, 1, 1, ZEL_VP9_REFERENCE_MODE_SELECT,
         ZEL_VP9_GOLDEN_FRAME, ZEL_VP9_LAST_FRAME, ZEL_VP9_ALTREF_FRAME},
        // GOLDEN and ALTREF both differ from LAST: LAST is fixed
        {"inter select, fixed last", 60, 0, 1, 1, 1, 2, 3, 2, 1, 1, 1, ZEL_VP9_REFERENCE_MODE_SELECT,
         ZEL_VP9_LAST_FRAME, ZEL_VP9_GOLDEN_FRAME, ZEL_VP9_ALTREF_FRAME},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BoolEncoder enc;
        PutBits(enc, c.txBits, c.txBitCount);
        // every flag after the modes is "no update" (0 at 252 or a 0 bypass bit), i.e. zeros
        if (!c.intra && c.allowed) {
            // the coefficient, skip, inter-mode, filter and is-inter flags before the reference
            // mode, all "no update"
            for (unsigned tx = 0; tx <= c.maxTx; ++tx) enc.Put(0, 128);
            for (unsigned i = 0; i < 3 + 21 + 8 + 4; ++i) enc.Put(0, 252);
            PutBits(enc, c.refBits, c.refBitCount);
        }
        Partition p(enc.Finish());
        ZelVp9Hdr hdr = InterHeader();
        hdr.base_q_idx = c.baseQ;
        hdr.frameIsIntra = c.intra;
        hdr.frame_type = c.intra ? ZelUint8(ZEL_VP9_KEY_FRAME) : ZelUint8(ZEL_VP9_NON_KEY_FRAME);
        hdr.ref_frame_sign_bias[ZEL_VP9_ALTREF_FRAME] = c.altBias;
        hdr.ref_frame_sign_bias[ZEL_VP9_GOLDEN_FRAME] = c.goldBias;
        ZelVp9FrameContext fc = ZelVp9DefaultFrameContext;
        EXPECT_EQ(ZelVp9HdrReadCompressedHdr_(&hdr, &fc, &p.cabac), 0);
        EXPECT_EQ(hdr.tx_mode, c.txMode);
        EXPECT_EQ(hdr.maxTxSize, c.maxTx);
        EXPECT_EQ(hdr.compoundReferenceAllowed, c.allowed);
        EXPECT_EQ(hdr.reference_mode, c.refMode);
        if (c.allowed) {
            EXPECT_EQ(hdr.comp_fixed_ref, c.fixed);
            EXPECT_EQ(hdr.comp_var_ref[0], c.var0);
            EXPECT_EQ(hdr.comp_var_ref[1], c.var1);
        }
        EXPECT_EQ(std::memcmp(&fc, &ZelVp9DefaultFrameContext, sizeof fc), 0) << "no update changes nothing";
    }
}

// An inter frame with every table present (select tx, all coefficient sizes, switchable filter,
// reference select, high precision): the update of a table's last entry lands there and nowhere
// else, which pins the order and count of every table read.
TEST(Vp9DecCompressedHdr, EachTablesLastEntryIsReadInTheFormatsOrder)
{
    ZelVp9FrameContext base = ZelVp9DefaultFrameContext;
    struct Table {
        const char *name;
        ZelUint8 *first;
        unsigned count;
        bool mv;
    };
    ZelVp9FrameContext layout{};
    const auto off = [&](const ZelUint8 *p) { return size_t(p - reinterpret_cast<const ZelUint8 *>(&layout)); };
    const Table tables[] = {
        {"tx", &layout.tx_probs_8x8[0][0], 12, false},
        {"coef", nullptr, 0, false}, // written separately
        {"skip", layout.skip_prob, 3, false},
        {"inter mode", &layout.inter_mode_probs[0][0], 21, false},
        {"filter", &layout.interp_filter_probs[0][0], 8, false},
        {"is inter", layout.is_inter_prob, 4, false},
        {"comp mode", layout.comp_mode_prob, 5, false},
        {"single ref", &layout.single_ref_prob[0][0], 10, false},
        {"comp ref", layout.comp_ref_prob, 5, false},
        {"y mode", &layout.y_mode_probs[0][0], 36, false},
        {"partition", &layout.partition_probs[0][0], 48, false},
        {"mv joints", layout.mv_joint_probs, 3, true},
    };
    for (const Table &target : tables) {
        if (!target.first) continue;
        SCOPED_TRACE(target.name);
        BoolEncoder enc;
        PutBits(enc, 7, 3); // TX_MODE_SELECT
        const auto flags = [&](const Table &t, unsigned n) {
            for (unsigned i = 0; i < n; ++i) {
                if (&t == &target && i == n - 1) {
                    if (t.mv) {
                        enc.Put(1, 252);
                        PutBits(enc, 50, 7); // (50 << 1) | 1 = 101
                    } else {
                        PutUpdate(enc, 0); // inv_map_table[0] recentred around the old value
                    }
                } else {
                    enc.Put(0, 252);
                }
            }
        };
        flags(tables[0], 12);
        for (unsigned tx = 0; tx < 4; ++tx) enc.Put(0, 128);
        flags(tables[2], 3);
        flags(tables[3], 21);
        flags(tables[4], 8);
        flags(tables[5], 4);
        PutBits(enc, 3, 2); // REFERENCE_MODE_SELECT
        for (unsigned t = 6; t < 12; ++t) flags(tables[t], tables[t].count);
        for (unsigned i = 0; i < 2 * (1 + 10 + 1 + 10) + 2 * 9 + 4; ++i) enc.Put(0, 252);
        Partition p(enc.Finish());
        ZelVp9Hdr hdr = InterHeader();
        ZelVp9FrameContext fc = base;
        ASSERT_EQ(ZelVp9HdrReadCompressedHdr_(&hdr, &fc, &p.cabac), 0);
        EXPECT_EQ(hdr.tx_mode, ZEL_VP9_TX_MODE_SELECT);
        EXPECT_EQ(hdr.reference_mode, ZEL_VP9_REFERENCE_MODE_SELECT);
        const size_t at = off(target.first) + target.count - 1;
        const auto *got = reinterpret_cast<const ZelUint8 *>(&fc);
        const auto *was = reinterpret_cast<const ZelUint8 *>(&base);
        for (size_t i = 0; i < sizeof fc; ++i) {
            if (i == at) EXPECT_NE(got[i], was[i]) << "entry " << i;
            else ASSERT_EQ(got[i], was[i]) << "entry " << i;
        }
        if (target.mv) EXPECT_EQ(got[at], 101);
    }
}

// Coefficient updates of one transform size: band 0 codes three contexts only, so the tenth
// update of the size lands in band 1, and the last in the last entry of the size.
TEST(Vp9DecCompressedHdr, CoefficientUpdatesSkipBandZerosUnusedContexts)
{
    const unsigned perSize = 2 * 2 * (3 + 5 * 6) * 3;
    for (const unsigned which : {9u, perSize - 1}) {
        SCOPED_TRACE(which);
        BoolEncoder enc;
        PutBits(enc, 1, 2); // ALLOW_8X8: sizes 4x4 and 8x8
        enc.Put(0, 128);    // no 4x4 updates
        enc.Put(1, 128);    // 8x8 updates
        for (unsigned i = 0; i < perSize; ++i) {
            if (i == which) PutUpdate(enc, 0);
            else enc.Put(0, 252);
        }
        Partition p(enc.Finish());
        ZelVp9Hdr hdr = InterHeader();
        hdr.frameIsIntra = 1;
        ZelVp9FrameContext fc = ZelVp9DefaultFrameContext;
        ASSERT_EQ(ZelVp9HdrReadCompressedHdr_(&hdr, &fc, &p.cabac), 0);
        const ZelUint8 *got = which == 9 ? &fc.coef_probs[1][0][0][1][0][0] : &fc.coef_probs[1][1][1][5][5][2];
        const ZelUint8 *was = which == 9 ? &ZelVp9DefaultFrameContext.coef_probs[1][0][0][1][0][0]
                                         : &ZelVp9DefaultFrameContext.coef_probs[1][1][1][5][5][2];
        EXPECT_NE(*got, *was);
        ZelVp9FrameContext back = fc;
        back.coef_probs[1][which == 9 ? 0 : 1][which == 9 ? 0 : 1][which == 9 ? 1 : 5][which == 9 ? 0 : 5][which == 9 ? 0 : 2] = *was;
        EXPECT_EQ(std::memcmp(&back, &ZelVp9DefaultFrameContext, sizeof back), 0) << "only that entry changes";
    }
}

// Every vector probability updated, each to its own value, in the format's order: joints; per
// component sign, classes, class-0 bit, bits; per component class-0 fractions and fractions; per
// component the high-precision pair, which a frame without high precision does not read.
TEST(Vp9DecCompressedHdr, VectorProbabilitiesFollowTheFormatsOrder)
{
    for (const ZelUint8 hp : {ZelUint8(1), ZelUint8(0)}) {
        SCOPED_TRACE(int(hp));
        BoolEncoder enc;
        PutBits(enc, 0, 2); // ONLY_4X4
        enc.Put(0, 128);    // no 4x4 coefficient updates
        for (unsigned i = 0; i < 3 + 21 + 8 + 4; ++i) enc.Put(0, 252);
        PutBits(enc, 0, 1); // single reference
        for (unsigned i = 0; i < 10 + 36 + 48; ++i) enc.Put(0, 252);
        unsigned next = 0;
        std::vector<unsigned> order;
        const auto put = [&](unsigned n) {
            for (unsigned i = 0; i < n; ++i) {
                enc.Put(1, 252);
                PutBits(enc, next, 7);
                order.push_back((next << 1) | 1);
                next = (next + 1) & 127;
            }
        };
        put(3);
        for (int comp = 0; comp < 2; ++comp) put(1 + 10 + 1 + 10);
        for (int comp = 0; comp < 2; ++comp) put(6 + 3);
        for (int comp = 0; comp < 2; ++comp) put(2);
        Partition p(enc.Finish());
        ZelVp9Hdr hdr = InterHeader();
        hdr.allow_high_precision_mv = hp;
        ZelVp9FrameContext fc = ZelVp9DefaultFrameContext;
        ASSERT_EQ(ZelVp9HdrReadCompressedHdr_(&hdr, &fc, &p.cabac), 0);
        size_t k = 0;
        const auto expect = [&](const ZelUint8 *probs, unsigned n, const char *what) {
            for (unsigned i = 0; i < n; ++i, ++k) EXPECT_EQ(unsigned(probs[i]), order[k]) << what << " " << i;
        };
        expect(fc.mv_joint_probs, 3, "joints");
        for (int comp = 0; comp < 2; ++comp) {
            expect(&fc.mv_sign_prob[comp], 1, "sign");
            expect(fc.mv_class_probs[comp], 10, "classes");
            expect(&fc.mv_class0_bit_prob[comp], 1, "class0 bit");
            expect(fc.mv_bits_prob[comp], 10, "bits");
        }
        for (int comp = 0; comp < 2; ++comp) {
            expect(&fc.mv_class0_fr_probs[comp][0][0], 6, "class0 fr");
            expect(fc.mv_fr_probs[comp], 3, "fr");
        }
        if (hp) {
            for (int comp = 0; comp < 2; ++comp) {
                expect(&fc.mv_class0_hp_prob[comp], 1, "class0 hp");
                expect(&fc.mv_hp_prob[comp], 1, "hp");
            }
        } else {
            EXPECT_EQ(std::memcmp(fc.mv_class0_hp_prob, ZelVp9DefaultFrameContext.mv_class0_hp_prob, 2), 0);
            EXPECT_EQ(std::memcmp(fc.mv_hp_prob, ZelVp9DefaultFrameContext.mv_hp_prob, 2), 0);
        }
    }
}

} // namespace
} // namespace vp9_dec_compressed_hdr_test
