// The compressed header in the format's order. Every update is optional, so a frame that codes
// none leaves the copied context as it was.
#include "Video/Vp9/Codec/Decoder/ZelVp9DecCompressedHdr.h"

#include <cstddef>

namespace {

const ZelUint32 kDiffUpdateProb = 252;

// Three prefix bits pick a range, and the payload bits that follow give the place within it:
// 0..15, 16..31, 32..63, then 64 and up. The largest result is 254, which is also the last index
// of ZelVp9InvMapTable.
ZelUint32 DecodeTermSubexp(ZelVp9DecCabac *c)
{
    if (!ZelVp9CabacGetBypass_(c)) return ZelVp9CabacGetBypassBits_(c, 4);
    if (!ZelVp9CabacGetBypass_(c)) return ZelVp9CabacGetBypassBits_(c, 4) + 16;
    if (!ZelVp9CabacGetBypass_(c)) return ZelVp9CabacGetBypassBits_(c, 5) + 32;
    const ZelUint32 v = ZelVp9CabacGetBypassBits_(c, 7);
    if (v < 65) return v + 64;
    // From v = 65 on, each 7-bit value stands for two deltas and one more bit picks between them:
    // 65 gives 129 or 130, and 127 gives 253 or 254.
    return (v << 1) - 1 + ZelVp9CabacGetBypass_(c);
}

// Unfolds a distance v into a value around m, with odd v below and even v above. For m = 10, v = 1
// gives 9, v = 2 gives 11 and v = 19 gives 0; past 2 * m the lower side is used up, so v stands
// for itself.
ZelUint32 InvRecenterNonneg(ZelUint32 v, ZelUint32 m)
{
    if (v > 2 * m) return v;
    return (v & 1) ? m - ((v + 1) >> 1) : m + (v >> 1);
}

ZelUint8 InvRemapProb(ZelUint32 delta, ZelUint32 prob)
{
    const ZelUint32 v = ZelVp9InvMapTable[delta];
    // The old probability must be at least 1, since this unsigned subtraction would wrap at 0.
    const ZelUint32 m = prob - 1;
    // Recentre around the old value towards whichever end of 1..255 is nearer.
    if ((m << 1) <= 255) return ZelUint8(1 + InvRecenterNonneg(v, m));
    // The upper half is mirrored, so odd distances move up here: for prob 200, m is 199 and the
    // centre 55, so v = 1 gives 54 and a result of 201.
    return ZelUint8(255 - InvRecenterNonneg(v, 255 - 1 - m));
}

// Tables are walked through their own dimensions, in row-major (layout) order.
void DiffUpdate(ZelVp9DecCabac *c, ZelUint8 &prob) { prob = ZelVp9DiffUpdateProb_(c, prob); }
// Each call peels off one array dimension until the ZelUint8 overload takes a single entry.
template <typename T, size_t N> void DiffUpdate(ZelVp9DecCabac *c, T (&probs)[N])
{
    for (T &p : probs) DiffUpdate(c, p);
}

// Unlike DiffUpdate, this replaces the old value outright. Seven bits and a forced low 1 give odd
// values 1..255, never zero; coded 50 becomes 101.
void MvUpdate(ZelVp9DecCabac *c, ZelUint8 &prob)
{
    if (ZelVp9CabacGetBit_(c, kDiffUpdateProb)) prob = ZelUint8((ZelVp9CabacGetBypassBits_(c, 7) << 1) | 1);
}
template <typename T, size_t N> void MvUpdate(ZelVp9DecCabac *c, T (&probs)[N])
{
    for (T &p : probs) MvUpdate(c, p);
}

void ReadCoefProbs(ZelVp9FrameContext *fc, ZelVp9DecCabac *c, ZelUint32 maxTxSize)
{
    for (ZelUint32 tx = 0; tx <= maxTxSize; ++tx) {
        // The flag covers one transform size only, so later sizes still have their own flag to
        // read.
        if (!ZelVp9CabacGetBypass_(c)) continue;
        for (auto &plane : fc->coef_probs[tx])
            for (auto &ref : plane)
                for (ZelUint32 band = 0; band < 6; ++band)
                    for (ZelUint32 ctx = 0; ctx < (band == 0 ? 3u : 6u); ++ctx) DiffUpdate(c, ref[band][ctx]);
    }
}

// The fixed reference is the one whose sign bias differs from the other two. The biases must not
// all be equal, or the first branch would pick ALTREF regardless; the caller checks this first.
void SetupCompoundReferenceMode(ZelVp9Hdr *hdr)
{
    const ZelUint8 *bias = hdr->ref_frame_sign_bias;
    if (bias[ZEL_VP9_LAST_FRAME] == bias[ZEL_VP9_GOLDEN_FRAME]) {
        hdr->comp_fixed_ref = ZEL_VP9_ALTREF_FRAME;
        hdr->comp_var_ref[0] = ZEL_VP9_LAST_FRAME;
        hdr->comp_var_ref[1] = ZEL_VP9_GOLDEN_FRAME;
    } else if (bias[ZEL_VP9_LAST_FRAME] == bias[ZEL_VP9_ALTREF_FRAME]) {
        hdr->comp_fixed_ref = ZEL_VP9_GOLDEN_FRAME;
        hdr->comp_var_ref[0] = ZEL_VP9_LAST_FRAME;
        hdr->comp_var_ref[1] = ZEL_VP9_ALTREF_FRAME;
    } else {
        hdr->comp_fixed_ref = ZEL_VP9_LAST_FRAME;
        hdr->comp_var_ref[0] = ZEL_VP9_GOLDEN_FRAME;
        hdr->comp_var_ref[1] = ZEL_VP9_ALTREF_FRAME;
    }
}

void ReadMvProbs(ZelVp9Hdr *hdr, ZelVp9FrameContext *fc, ZelVp9DecCabac *c)
{
    MvUpdate(c, fc->mv_joint_probs);
    for (ZelUint32 i = 0; i < 2; ++i) {
        MvUpdate(c, fc->mv_sign_prob[i]);
        MvUpdate(c, fc->mv_class_probs[i]);
        MvUpdate(c, fc->mv_class0_bit_prob[i]);
        MvUpdate(c, fc->mv_bits_prob[i]);
    }
    // Fractions need a second loop because the stream codes the first group for both components
    // before any fraction.
    for (ZelUint32 i = 0; i < 2; ++i) {
        MvUpdate(c, fc->mv_class0_fr_probs[i]);
        MvUpdate(c, fc->mv_fr_probs[i]);
    }
    if (!hdr->allow_high_precision_mv) return;
    for (ZelUint32 i = 0; i < 2; ++i) {
        MvUpdate(c, fc->mv_class0_hp_prob[i]);
        MvUpdate(c, fc->mv_hp_prob[i]);
    }
}

} // namespace

extern "C" {

ZelUint8 ZelVp9DiffUpdateProb_(ZelVp9DecCabac *cabac, ZelUint8 prob)
{
    if (!ZelVp9CabacGetBit_(cabac, kDiffUpdateProb)) return prob;
    return InvRemapProb(DecodeTermSubexp(cabac), prob);
}

// The quantizer, intra, filter, sign bias and high-precision fields of hdr must be set beforehand:
// they decide which elements are present, and one wrong choice shifts every later read.
ZelInt32 ZelVp9HdrReadCompressedHdr_(ZelVp9Hdr *hdr, ZelVp9FrameContext *fc, ZelVp9DecCabac *cabac)
{
    // A lossless frame codes no tx_mode bits, so none may be read.
    const bool lossless = hdr->base_q_idx == 0 && hdr->delta_q_y_dc == 0 && hdr->delta_q_uv_dc == 0 && hdr->delta_q_uv_ac == 0;
    if (lossless) {
        hdr->tx_mode = ZEL_VP9_TX_MODE_ONLY_4x4;
    } else {
        hdr->tx_mode = ZelUint8(ZelVp9CabacGetBypassBits_(cabac, 2));
        // Only the top two-bit value is followed by another bit, which raises it to TX_MODE_SELECT
        // when set.
        if (hdr->tx_mode == ZEL_VP9_TX_MODE_ALLOW_32x32) hdr->tx_mode = ZelUint8(hdr->tx_mode + ZelVp9CabacGetBypass_(cabac));
    }
    // TX_MODE_SELECT also allows 32x32, so it is clamped to that size's index.
    hdr->maxTxSize = hdr->tx_mode < ZEL_VP9_TX_MODE_ALLOW_32x32 ? hdr->tx_mode : ZelUint8(ZEL_VP9_TX_MODE_ALLOW_32x32);
    if (hdr->tx_mode == ZEL_VP9_TX_MODE_SELECT) {
        DiffUpdate(cabac, fc->tx_probs_8x8);
        DiffUpdate(cabac, fc->tx_probs_16x16);
        DiffUpdate(cabac, fc->tx_probs_32x32);
    }
    ReadCoefProbs(fc, cabac, hdr->maxTxSize);
    DiffUpdate(cabac, fc->skip_prob);
    // Set before the intra return, so that an intra frame also leaves with defined values.
    hdr->compoundReferenceAllowed = 0;
    hdr->reference_mode = ZEL_VP9_SINGLE_REFERENCE;
    if (hdr->frameIsIntra) return ZEL_VP9_STATUS_Ok;

    DiffUpdate(cabac, fc->inter_mode_probs);
    if (hdr->interpolation_filter == ZEL_VP9_INTER_FILT_SWITCHABLE) DiffUpdate(cabac, fc->interp_filter_probs);
    DiffUpdate(cabac, fc->is_inter_prob);

    const ZelUint8 *bias = hdr->ref_frame_sign_bias;
    hdr->compoundReferenceAllowed =
        bias[ZEL_VP9_GOLDEN_FRAME] != bias[ZEL_VP9_LAST_FRAME] || bias[ZEL_VP9_ALTREF_FRAME] != bias[ZEL_VP9_LAST_FRAME];
    if (hdr->compoundReferenceAllowed) {
        SetupCompoundReferenceMode(hdr);
        // Bit 0 keeps single reference, 10 means compound and 11 means select.
        if (ZelVp9CabacGetBypass_(cabac))
            hdr->reference_mode = ZelVp9CabacGetBypass_(cabac) ? ZEL_VP9_REFERENCE_MODE_SELECT : ZEL_VP9_COMPOUND_REFERENCE;
    }
    // Select reads all three tables, while single and compound each read just their own.
    if (hdr->reference_mode == ZEL_VP9_REFERENCE_MODE_SELECT) DiffUpdate(cabac, fc->comp_mode_prob);
    if (hdr->reference_mode != ZEL_VP9_COMPOUND_REFERENCE) DiffUpdate(cabac, fc->single_ref_prob);
    if (hdr->reference_mode != ZEL_VP9_SINGLE_REFERENCE) DiffUpdate(cabac, fc->comp_ref_prob);

    DiffUpdate(cabac, fc->y_mode_probs);
    DiffUpdate(cabac, fc->partition_probs);
    ReadMvProbs(hdr, fc, cabac);
    return ZEL_VP9_STATUS_Ok;
}

} // extern "C"
