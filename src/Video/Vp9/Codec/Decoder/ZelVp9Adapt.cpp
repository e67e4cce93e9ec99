/*
 * Turns the symbol counts of a decoded frame into the probabilities stored for later frames.
 * ZelVp9AdaptProbs_ picks the groups to adapt from the header flags, and the Adapt functions walk
 * the context's arrays and send each two-way decision to Merge, directly or through the recursive
 * tree merge. The old probabilities come from the saved context and the results overwrite the
 * working one, so the saved context must stay unchanged until the final copy. Nothing here resets
 * the counts after use; ZelVp9CountsClear_ is a separate call.
 */
#include "Video/Vp9/Codec/Decoder/ZelVp9Adapt.h"

#include <cstring>

#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"

namespace {

// A factor is the weight, out of 256, given to the counted probability once the count reaches the
// saturation: 128 is one half, 112 a little less. Fewer symbols weigh proportionally less.
constexpr ZelUint32 kModeSat = 20, kModeFactor = 128;
constexpr ZelUint32 kCoefSat = 24, kCoefFactor = 112, kCoefFactorAfterKey = 128;

// The divisions by the two saturations, as multiplications: exact for every count up to the
// saturation times the largest factor (20 x 128 and 24 x 128 are far inside the range).
inline ZelUint32 DivSat(ZelUint32 v, ZelUint32 sat)
{
    return sat == 20 ? (v * 3277u) >> 16 : sat == 24 ? (v * 2731u) >> 16 : v / sat;
}

// Blends pre with the observed share of zeros, c0 / (c0 + c1) in 256ths. With pre 128, counts 15
// and 5, saturation 20 and factor 128, p is 192, the weight reaches its full 128 and the result is
// 160.
inline ZelUint8 Merge(ZelUint8 pre, ZelUint32 c0, ZelUint32 c1, ZelUint32 sat, ZelUint32 maxFactor)
{
    // The sum and the shift by 8 are done in 64 bits because large 32-bit counts would overflow
    // either.
    const ZelUint64 den = ZelUint64(c0) + c1;
    if (den == 0) return pre;
    ZelUint64 p = ((ZelUint64(c0) << 8) + den / 2) / den;
    // Both ends need the clamp: no zeros at all gives 0, and only zeros gives 256, which does not
    // fit a byte. Counts 5 and 0 give p = 255 at weight 32, moving a pre of 128 to 144.
    if (p < 1) p = 1;
    if (p > 255) p = 255;
    // The count is capped at sat before the narrowing cast, so the cast loses nothing.
    const ZelUint32 factor = DivSat(maxFactor * ZelUint32(den < sat ? den : sat), sat);
    return ZelUint8(((256 - factor) * pre + factor * ZelUint32(p) + 128) >> 8);
}

inline void Node(ZelUint8 &out, ZelUint8 pre, ZelUint32 c0, ZelUint32 c1) { out = Merge(pre, c0, c1, kModeSat, kModeFactor); }

// Taking both arrays by reference with one N makes the compiler reject mismatched lengths. That
// the tree has N node pairs is not checked.
template <ZelSizeT N>
void Tree(const ZelInt8 *tree, ZelUint8 (&out)[N], const ZelUint8 (&pre)[N], const ZelUint32 *counts)
{
    ZelVp9TreeMergeProbs_(0, tree, out, pre, counts);
}

// A node without counts gets the saved probability back, not the working one, so a forward update
// of a node the frame never used is dropped here. The same holds for every Node and Tree call.
void AdaptCoefs(ZelVp9FrameContext *fc, const ZelVp9FrameContext *pre, const ZelVp9Counts *c, ZelUint32 factor)
{
    // Band 0 has only 3 contexts, the other bands 6.
    for (int t = 0; t < 4; ++t)
        for (int p = 0; p < 2; ++p)
            for (int r = 0; r < 2; ++r)
                for (int b = 0; b < 6; ++b)
                    for (int x = 0; x < (b == 0 ? 3 : 6); ++x) {
                        const ZelUint32 *n = c->coef[t][p][r][b][x];
                        const ZelUint32 more = c->eobBranch[t][p][r][b][x];
                        const ZelUint8 *s = pre->coef_probs[t][p][r][b][x];
                        ZelUint8 *d = fc->coef_probs[t][p][r][b][x];
                        // Three chained decisions: n[3] against the rest of eobBranch, n[0]
                        // against n[1] + n[2], then n[1] against n[2]. The unsigned subtraction
                        // relies on eobBranch being at least n[3]. Counts {10, 6, 4, 3} with
                        // eobBranch 12 give 3:9, 10:10 and 6:4.
                        d[0] = Merge(s[0], n[3], more - n[3], kCoefSat, factor);
                        d[1] = Merge(s[1], n[0], n[1] + n[2], kCoefSat, factor);
                        d[2] = Merge(s[2], n[1], n[2], kCoefSat, factor);
                    }
}

void AdaptMv(ZelVp9FrameContext *fc, const ZelVp9FrameContext *pre, const ZelVp9Counts *c, bool allowHp)
{
    Tree(ZelVp9MvJointTree, fc->mv_joint_probs, pre->mv_joint_probs, c->mvJoint);
    for (int i = 0; i < 2; ++i) {
        Node(fc->mv_sign_prob[i], pre->mv_sign_prob[i], c->mvSign[i][0], c->mvSign[i][1]);
        Tree(ZelVp9MvClassTree, fc->mv_class_probs[i], pre->mv_class_probs[i], c->mvClass[i]);
        Node(fc->mv_class0_bit_prob[i], pre->mv_class0_bit_prob[i], c->mvClass0[i][0], c->mvClass0[i][1]);
        for (int b = 0; b < 10; ++b) Node(fc->mv_bits_prob[i][b], pre->mv_bits_prob[i][b], c->mvBits[i][b][0], c->mvBits[i][b][1]);
        for (int k = 0; k < 2; ++k) Tree(ZelVp9MvFrTree, fc->mv_class0_fr_probs[i][k], pre->mv_class0_fr_probs[i][k], c->mvClass0Fr[i][k]);
        Tree(ZelVp9MvFrTree, fc->mv_fr_probs[i], pre->mv_fr_probs[i], c->mvFr[i]);
        // When skipped, these keep the working context's values, forward updates included, and
        // reach the slot that way.
        if (allowHp) {
            Node(fc->mv_class0_hp_prob[i], pre->mv_class0_hp_prob[i], c->mvClass0Hp[i][0], c->mvClass0Hp[i][1]);
            Node(fc->mv_hp_prob[i], pre->mv_hp_prob[i], c->mvHp[i][0], c->mvHp[i][1]);
        }
    }
}

void AdaptModes(ZelVp9FrameContext *fc, const ZelVp9FrameContext *pre, const ZelVp9Counts *c, const ZelVp9Hdr *hdr)
{
    for (int i = 0; i < 16; ++i) Tree(ZelVp9PartitionTree, fc->partition_probs[i], pre->partition_probs[i], c->partition[i]);
    for (int i = 0; i < 3; ++i) Node(fc->skip_prob[i], pre->skip_prob[i], c->skip[i][0], c->skip[i][1]);
    // Transform-size probabilities are adapted only when the size is chosen per block; otherwise
    // the working values stay, as with the filter probabilities below.
    if (hdr->tx_mode == ZEL_VP9_TX_MODE_SELECT)
        for (int i = 0; i < 2; ++i) {
            Node(fc->tx_probs_8x8[i][0], pre->tx_probs_8x8[i][0], c->tx8x8[i][0], c->tx8x8[i][1]);
            Tree(ZelVp9Tx16Tree, fc->tx_probs_16x16[i], pre->tx_probs_16x16[i], c->tx16x16[i]);
            Tree(ZelVp9Tx32Tree, fc->tx_probs_32x32[i], pre->tx_probs_32x32[i], c->tx32x32[i]);
        }
    for (int i = 0; i < 4; ++i) Tree(ZelVp9IntraModeTree, fc->y_mode_probs[i], pre->y_mode_probs[i], c->yMode[i]);
    for (int i = 0; i < 10; ++i) Tree(ZelVp9IntraModeTree, fc->uv_mode_probs[i], pre->uv_mode_probs[i], c->uvMode[i]);
    for (int i = 0; i < 4; ++i) Node(fc->is_inter_prob[i], pre->is_inter_prob[i], c->isInter[i][0], c->isInter[i][1]);
    if (hdr->interpolation_filter == ZEL_VP9_INTER_FILT_SWITCHABLE)
        for (int i = 0; i < 4; ++i)
            Tree(ZelVp9SwitchableInterpTree, fc->interp_filter_probs[i], pre->interp_filter_probs[i], c->interpFilter[i]);
    for (int i = 0; i < 7; ++i) Tree(ZelVp9InterModeTree, fc->inter_mode_probs[i], pre->inter_mode_probs[i], c->interMode[i]);
    for (int i = 0; i < 5; ++i) {
        Node(fc->comp_mode_prob[i], pre->comp_mode_prob[i], c->compMode[i][0], c->compMode[i][1]);
        Node(fc->comp_ref_prob[i], pre->comp_ref_prob[i], c->compRef[i][0], c->compRef[i][1]);
        for (int k = 0; k < 2; ++k)
            Node(fc->single_ref_prob[i][k], pre->single_ref_prob[i][k], c->singleRef[i][k][0], c->singleRef[i][k][1]);
    }
}

} // namespace

extern "C" {

// The leading 0 is leaf 0, not a jump to the root, which is why the merge tests for <= 0.
const ZelInt8 ZelVp9Tx32Tree[6] = {0, 2, -1, 4, -2, -3};
const ZelInt8 ZelVp9Tx16Tree[4] = {0, 2, -1, -2};

void ZelVp9CountsClear_(ZelVp9Counts *counts) { std::memset(counts, 0, sizeof *counts); }

// sat must not be 0, since it divides, and maxFactor must not exceed 256, or 256 - factor wraps.
ZelUint8 ZelVp9MergeProb_(ZelUint8 pre, ZelUint32 count0, ZelUint32 count1, ZelUint32 sat, ZelUint32 maxFactor)
{
    return Merge(pre, count0, count1, sat, maxFactor);
}

ZelUint32 ZelVp9TreeMergeProbs_(ZelUint32 nodeIndex, const ZelInt8 *tree, ZelUint8 *newProbs, const ZelUint8 *preProbs,
                                const ZelUint32 *counts)
{
    // Children are merged first because a pair needs the totals below it. ZelVp9Tx32Tree with
    // counts {4, 3, 2, 1} merges 2:1 into newProbs[2], 3:3 into newProbs[1] and 4:6 into
    // newProbs[0], and returns 10.
    const ZelInt8 l = tree[nodeIndex], r = tree[nodeIndex + 1];
    const ZelUint32 left = l <= 0 ? counts[-l] : ZelVp9TreeMergeProbs_(ZelUint32(l), tree, newProbs, preProbs, counts);
    const ZelUint32 right = r <= 0 ? counts[-r] : ZelVp9TreeMergeProbs_(ZelUint32(r), tree, newProbs, preProbs, counts);
    newProbs[nodeIndex / 2] = Merge(preProbs[nodeIndex / 2], left, right, kModeSat, kModeFactor);
    return left + right;
}

void ZelVp9AdaptProbs_(ZelVp9FrameContext *saved, ZelVp9FrameContext *context, const ZelVp9Counts *counts, const ZelVp9Hdr *hdr,
                       ZelUint8 lastFrameType)
{
    if (!hdr->refresh_frame_context) return;
    // Key-frame partitions use fixed probabilities; the slot keeps the ones of other frames.
    if (hdr->frameIsIntra)
        std::memcpy(context->partition_probs, ZelVp9DefaultFrameContext.partition_probs, sizeof context->partition_probs);
    if (!hdr->error_resilient_mode && !hdr->frame_parallel_decoding_mode) {
        // The stronger factor applies only to a non-intra frame right after a key frame.
        const ZelUint32 factor = lastFrameType == ZEL_VP9_KEY_FRAME && !hdr->frameIsIntra ? kCoefFactorAfterKey : kCoefFactor;
        AdaptCoefs(context, saved, counts, factor);
        if (!hdr->frameIsIntra) {
            AdaptModes(context, saved, counts, hdr);
            AdaptMv(context, saved, counts, hdr->allow_high_precision_mv != 0);
        }
    }
    // Must come last: until here saved supplies the old probabilities. For intra frames it also
    // stores the default partition probabilities set above.
    std::memcpy(saved, context, sizeof *saved);
}

} // extern "C"
