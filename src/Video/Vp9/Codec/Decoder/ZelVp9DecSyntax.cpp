/*
 * Reads the block-level syntax of a VP9 frame from the boolean decoder: segment, skip flag,
 * transform size, prediction modes, references, motion vectors and coefficient tokens. A header
 * reader has to run first for a block, because it stores the segment, skip flag and transform size
 * that the mode readers build on; references come before vectors, and luma modes before chroma.
 * Contexts come from the blocks above and left, so what is stored in a block's record steers the
 * parsing of later ones. Adaptive symbols are counted as they are read, with the same context that
 * chose their probability. Coefficient tokens have their own reader in the second half, driven by
 * a scan table built once.
 */
#include "Video/Vp9/Codec/Decoder/ZelVp9DecSyntax.h"

#include <cstring>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Video/Vp9/Codec/Common/ZelVp9CabacInLine.h"
#include "Video/Vp9/Codec/Common/ZelVp9CodecCommonInter_.h"
#include "Video/Vp9/Codec/Common/ZelVp9DefaultProbs.h"
#include "Video/Vp9/Codec/Common/ZelVp9TokenTables.h"
#include "Video/Vp9/Codec/Decoder/ZelVp9DecHdr.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Decoder/ZelVp9DecSyntax";

// The inter-frame readers work on a copy of the tile's decoder taken at their start and put back
// at their end (c below): a copy whose address goes nowhere, so that the stores between the reads
// (counts, the block's record bytes) cannot alias it and its state stays in registers.
ZEL_VP9_CABAC_HOT ZelUint32 Bit(ZelVp9DecCabac *c, ZelUint32 p) { return ZelVp9CabacGetBitInline(c, p); }


// With segmentation off the feature tables are ignored, whatever they hold, so callers need not
// test the enable flag themselves.
bool SegFeature(const ZelVp9Hdr *h, ZelUint32 seg, ZelUint32 feature)
{
    return h->segmentation_enabled && h->feature_enabled[seg][feature];
}

// Inter modes are numbered from ZEL_VP9_MAX_PRED upwards. A block is wholly intra or wholly inter,
// so its first quarter answers for the other three.
bool IsInter(const ZelVp9Mi *mi) { return mi->y_modes[0] >= ZEL_VP9_MAX_PRED; }
bool HasSecond(const ZelVp9MiInter *m) { return m->ref_frame[1] > ZEL_VP9_NONE; }
// ZEL_VP9_NONE in the first slot is how MarkIntra records an intra block; the reference contexts
// below rely on this rather than on the modes.
bool IntraRef(const ZelVp9MiInter *m) { return m->ref_frame[0] <= ZEL_VP9_NONE; }

// The block's largest transform (by its smaller side) and its size group of luma modes.
ZelUint32 LargestTx(const ZelVp9BlockCtx *b)
{
    // Sizes are log2 of samples. A 16x8 block has a smaller side of 3 and gives 1 (8x8); a 64x32
    // block has 5 and gives 3 (32x32), the cap for larger sides. The side must be at least 2, or
    // the unsigned subtraction wraps.
    const ZelUint32 s = b->widthLog2 < b->heightLog2 ? b->widthLog2 : b->heightLog2;
    return s >= 5 ? 3u : s - 2;
}
// The two scales coincide: 0 below 8x8, then 1, 2 and 3 for a smaller side of 8, 16 and 32 or
// more.
ZelUint32 SizeGroup(const ZelVp9BlockCtx *b) { return LargestTx(b); }

// The tree probabilities come from the frame header and no count is kept, so segment identifiers
// play no part in the adaptation counts.
ZEL_VP9_CABAC_HOT ZelUint32 ReadSegmentId(ZelVp9BlockCtx *b, ZelVp9DecCabac *c)
{
    return ZelVp9ReadSegmentTreeInline(c, b->hdr->segmentation_tree_probs);
}

// Logs and hands back the status in one step, so that a reader can return the call's result
// directly.
ZelInt32 InvalidSegment()
{
    ZEL_LOG(ZEL_LOGLEVEL_ERROR, zelVp9DecoderLogCategory, kFile, "%s: The segment_id parsed is invalid",
            ZelVp9GetErrorString(ZEL_VP9_STATUS_InvalidBitstream));
    return ZEL_VP9_STATUS_InvalidBitstream;
}

// The bitstream's get_segment_id: the smallest previous identifier over the block's units that lie
// in the frame and in the stored map; 7 when none does.
ZelUint32 PredictedSegmentId(const ZelVp9BlockCtx *b)
{
    // Without a stored map the prediction is segment 0, not the 7 that a block lying outside the
    // map gets.
    if (b->prevSegmentIds == nullptr) return 0;
    // The map holds one byte per 8x8 unit: a 64-sample side covers 8 units, and a 4-sample side
    // still counts as one.
    const ZelUint32 bw = b->widthLog2 > 3 ? 1u << (b->widthLog2 - 3) : 1u;
    const ZelUint32 bh = b->heightLog2 > 3 ? 1u << (b->heightLog2 - 3) : 1u;
    ZelUint32 seg = 7;
    for (ZelUint32 y = 0; y < bh; ++y) {
        const ZelUint32 row = b->miRow + y;
        // Rows only grow from here, so the first one outside the frame or the stored map ends the
        // search. Both limits are tested because the stored map can differ in size from the
        // current frame.
        if (row >= b->miRows || row >= b->prevSegmentIdMiRows) break;
        for (ZelUint32 x = 0; x < bw; ++x) {
            const ZelUint32 col = b->miCol + x;
            if (col >= b->miCols || col >= b->prevSegmentIdMiCols) break;
            const ZelUint32 v = b->prevSegmentIds[row * b->prevSegmentIdStride + col];
            if (v < seg) {
                // Nothing is below 0: the rest of the block need not be read.
                if (v == 0) return 0;
                // Units holding 3, 5 and 2 give 2: the minimum wins, not the first or the most
                // frequent.
                seg = v;
            }
        }
    }
    return seg;
}

// Writes the flag along the block's whole top and left edge in 8x8 units, so that a later block of
// another size finds it at its own first unit. Nothing is clipped at the frame edge, so the arrays
// need room for the full block. A null array is passed over.
void SetSegPred(ZelVp9BlockCtx *b, ZelUint8 flag)
{
    const ZelUint32 bw = b->widthLog2 > 3 ? 1u << (b->widthLog2 - 3) : 1u;
    const ZelUint32 bh = b->heightLog2 > 3 ? 1u << (b->heightLog2 - 3) : 1u;
    if (b->aboveSegPred != nullptr)
        for (ZelUint32 i = 0; i < bw; ++i) b->aboveSegPred[i] = flag;
    if (b->leftSegPred != nullptr)
        for (ZelUint32 i = 0; i < bh; ++i) b->leftSegPred[i] = flag;
}

ZEL_VP9_CABAC_HOT ZelUint8 ReadSkip(ZelVp9BlockCtx *b, ZelVp9DecCabac *c)
{
    // The segment forces the skip without a bit in the stream and without a count. This reads
    // segment_id from the record, which must therefore be stored before the call.
    if (SegFeature(b->hdr, b->mi->segment_id, ZEL_VP9_SEG_LVL_SKIP)) return 1;
    // The context is the number of skipped neighbours, 0 to 2; a missing neighbour counts as not
    // skipped.
    const ZelUint32 ctx = (b->above != nullptr ? b->above->skip : 0u) + (b->left != nullptr ? b->left->skip : 0u);
    const ZelUint32 skip = Bit(c, b->fc->skip_prob[ctx]);
    ++b->counts->skip[ctx][skip];
    return ZelUint8(skip);
}

ZEL_VP9_CABAC_HOT ZelUint32 ReadIntraMode(ZelVp9DecCabac *c, const ZelUint8 *probs)
{
    return ZelVp9ReadIntraModeTreeInline(c, probs);
}

// Modes of the 4x4 quarter above and left of quarter q in an intra frame; a missing or inter
// neighbour counts as DC_PRED.
ZelUint32 AboveMode(const ZelVp9BlockCtx *b, ZelUint32 q)
{
    // Quarters are numbered 0 1 over 2 3. The lower two look up inside their own block, so the
    // upper modes must already be stored when they are read.
    if (q >= 2) return b->mi->y_modes[q - 2];
    if (b->above == nullptr || IsInter(b->above)) return ZEL_VP9_DC_PRED;
    // The quarter touching this one lies in the bottom row of the block above: 2 for q 0, 3 for q
    // 1.
    return b->above->y_modes[q + 2];
}
ZelUint32 LeftMode(const ZelVp9BlockCtx *b, ZelUint32 q)
{
    // Odd quarters look at the one just read in their own block; even ones look at the right
    // column of the left block, so q 2 takes its quarter 3.
    if (q & 1) return b->mi->y_modes[q - 1];
    if (b->left == nullptr || IsInter(b->left)) return ZEL_VP9_DC_PRED;
    return b->left->y_modes[q + 1];
}

// Intra frames use a fixed table indexed by the two neighbouring modes, so nothing is counted
// here, unlike in ReadInterYMode.
ZEL_VP9_CABAC_HOT ZelUint32 ReadKfYMode(ZelVp9BlockCtx *b, ZelVp9DecCabac *c, ZelUint32 q)
{
    return ReadIntraMode(c, ZelVp9KfYModeProbs[AboveMode(b, q)][LeftMode(b, q)]);
}

// Intra blocks of inter frames take their context from the block's size group instead of from
// neighbouring modes, and their modes are counted.
ZEL_VP9_CABAC_HOT ZelUint32 ReadInterYMode(ZelVp9BlockCtx *b, ZelVp9DecCabac *c, ZelUint32 group)
{
    const ZelUint32 m = ReadIntraMode(c, b->fc->y_mode_probs[group]);
    ++b->counts->yMode[group][m];
    return m;
}

// Sub-blocks of an 8x8 unit in raster order, each copied into the quarters it covers.
template <typename Read>
ZEL_VP9_CABAC_HOT void ReadSubModes(ZelVp9BlockCtx *b, Read read)
{
    // A side of 8 samples is crossed in one step of two quarters. A 4x8 block reads q 0 and 1 and
    // copies them down to 2 and 3; an 8x4 block reads q 0 and 2 and copies them right. With both
    // sides at 8 quarter 3 would stay unwritten, so this suits blocks with a 4-sample side.
    const ZelUint32 stepX = b->widthLog2 == 3 ? 2u : 1u, stepY = b->heightLog2 == 3 ? 2u : 1u;
    for (ZelUint32 y = 0; y < 2; y += stepY)
        for (ZelUint32 x = 0; x < 2; x += stepX) {
            const ZelUint32 q = y * 2 + x;
            const ZelUint8 m = ZelUint8(read(q));
            // The mode is stored before the next read because AboveMode and LeftMode look back at
            // it for the following quarters.
            b->mi->y_modes[q] = m;
            if (stepX == 2) b->mi->y_modes[q + 1] = m;
            if (stepY == 2) b->mi->y_modes[q + 2] = m;
        }
}

void SetAllModes(ZelVp9Mi *mi, ZelUint8 m)
{
    for (ZelUint8 &v : mi->y_modes) v = m;
}

// Gives an intra block a complete inter record. Its neighbours read the references for their
// contexts without first asking whether the block is intra, so values left over from an earlier
// use of the record would change how they are parsed.
void MarkIntra(ZelVp9BlockCtx *b)
{
    b->miInter->ref_frame[0] = ZEL_VP9_NONE;
    b->miInter->ref_frame[1] = ZEL_VP9_NONE;
    for (auto &q : b->miInter->mv) q[0] = q[1] = ZelVp9Mv{0, 0};
    b->mi->interp_filter = ZEL_VP9_INTER_FILT_BILINEAR; // "no filter" for the neighbours' context
}

ZEL_VP9_CABAC_HOT ZelUint32 ReadUvMode(ZelVp9BlockCtx *b, ZelVp9DecCabac *c, bool interFrame)
{
    // Chroma is conditioned on the luma mode of the bottom right quarter, so the luma modes must
    // be stored first. For undivided blocks the four quarters are equal and the choice makes no
    // difference.
    const ZelUint32 y = b->mi->y_modes[3];
    // Intra frames use the fixed chroma table and leave the counts alone.
    if (!interFrame) return ReadIntraMode(c, ZelVp9KfUvModeProbs[y]);
    const ZelUint32 m = ReadIntraMode(c, b->fc->uv_mode_probs[y]);
    ++b->counts->uvMode[y][m];
    return m;
}

// ---- Reference contexts ----------------------------------------------------------------------

const ZelVp9MiInter *Above(const ZelVp9BlockCtx *b) { return b->above != nullptr ? b->aboveInter : nullptr; }
// Whether a neighbour exists is decided by left, not by leftInter, so the latter is not looked at
// when there is no block on that side. Above follows the same rule.
const ZelVp9MiInter *Left(const ZelVp9BlockCtx *b) { return b->left != nullptr ? b->leftInter : nullptr; }

// Context of the intra/inter bit. With two neighbours it is 3 when both are intra, 1 when one is
// and 0 when neither is; a lone neighbour gives 2 for intra and 0 for inter.
ZelUint32 IsInterCtx(const ZelVp9BlockCtx *b)
{
    const ZelVp9MiInter *a = Above(b), *l = Left(b);
    if (a && l) {
        const bool ai = IntraRef(a), li = IntraRef(l);
        return ai && li ? 3u : (ai || li ? 1u : 0u);
    }
    if (a || l) return IntraRef(a ? a : l) ? 2u : 0u;
    return 0;
}

// Context, 0 to 4, of the bit that chooses between one reference and two. It rises with the signs
// of compound prediction nearby, and a single reference to comp_fixed_ref counts as such a sign.
ZelUint32 CompModeCtx(const ZelVp9BlockCtx *b)
{
    const ZelVp9MiInter *a = Above(b), *l = Left(b);
    const ZelInt8 fixed = ZelInt8(b->hdr->comp_fixed_ref);
    if (a && l) {
        // Both neighbours use one reference: 1 if exactly one of them uses the fixed reference, 0
        // if both or neither do.
        if (!HasSecond(a) && !HasSecond(l)) return ZelUint32((a->ref_frame[0] == fixed) ^ (l->ref_frame[0] == fixed));
        // The other neighbour is compound, so the result is 2, or 3 when this one is intra or
        // points to the fixed reference.
        if (!HasSecond(a)) return 2u + (a->ref_frame[0] == fixed || IntraRef(a));
        if (!HasSecond(l)) return 2u + (l->ref_frame[0] == fixed || IntraRef(l));
        return 4;
    }
    if (a || l) {
        const ZelVp9MiInter *e = a ? a : l;
        return HasSecond(e) ? 3u : ZelUint32(e->ref_frame[0] == fixed);
    }
    // With no neighbours the context is 1, the same as for a lone neighbour using the fixed
    // reference.
    return 1;
}

// Context, 0 to 4, of the bit that picks between the two variable references of a compound block;
// a set bit means comp_var_ref[1]. Neighbours that use that reference pull the context towards 0.
ZelUint32 CompRefCtx(const ZelVp9BlockCtx *b)
{
    const ZelVp9MiInter *a = Above(b), *l = Left(b);
    const ZelVp9Hdr *h = b->hdr;
    // The slot of a compound pair that holds the variable reference. It must stay the opposite of
    // idx in ReadRefFramesOn, which puts the fixed reference in slot 1 when its sign bias is set
    // and in slot 0 otherwise.
    const ZelUint32 varIdx = h->ref_frame_sign_bias[h->comp_fixed_ref] ? 0u : 1u;
    const ZelInt8 fixed = ZelInt8(h->comp_fixed_ref), var0 = ZelInt8(h->comp_var_ref[0]), var1 = ZelInt8(h->comp_var_ref[1]);
    if (a && l) {
        const bool ai = IntraRef(a), li = IntraRef(l);
        if (ai && li) return 2;
        if (ai || li) {
            // One neighbour is intra, so the inter one decides alone: 1 if its reference is var1,
            // otherwise 3.
            const ZelVp9MiInter *e = ai ? l : a;
            if (!HasSecond(e)) return 1u + 2u * (e->ref_frame[0] != var1);
            return 1u + 2u * (e->ref_frame[varIdx] != var1);
        }
        const bool lSg = !HasSecond(l), aSg = !HasSecond(a);
        // Each side is reduced to one reference: its only one, or the variable one of its pair.
        const ZelInt8 vrfa = aSg ? a->ref_frame[0] : a->ref_frame[varIdx];
        const ZelInt8 vrfl = lSg ? l->ref_frame[0] : l->ref_frame[varIdx];
        if (vrfa == vrfl && var1 == vrfa) return 0;
        if (lSg && aSg) {
            // Two single references that together make up the fixed and the first variable one
            // give 4. Otherwise equal ones give 3 and different ones 1; both being var1 has
            // already returned 0.
            if ((vrfa == fixed && vrfl == var0) || (vrfl == fixed && vrfa == var0)) return 4;
            return vrfa == vrfl ? 3u : 1u;
        }
        if (lSg || aSg) {
            // Exactly one side is compound: vrfc is that side's variable reference and rfs the
            // other side's only one. If just the compound side has var1 the result is 1, if just
            // the single side has it 2, and 4 when neither does.
            const ZelInt8 vrfc = lSg ? vrfa : vrfl;
            const ZelInt8 rfs = aSg ? vrfa : vrfl;
            if (vrfc == var1 && rfs != var1) return 1;
            if (rfs == var1 && vrfc != var1) return 2;
            return 4;
        }
        return vrfa == vrfl ? 4u : 2u;
    }
    if (a || l) {
        const ZelVp9MiInter *e = a ? a : l;
        if (IntraRef(e)) return 2;
        if (HasSecond(e)) return 4u * (e->ref_frame[varIdx] != var1);
        return 3u * (e->ref_frame[0] != var1);
    }
    return 2;
}

// Context of the first single-reference bit, which separates LAST from the other two. Evidence for
// LAST raises it: two single-reference neighbours both on LAST give 4, one of them gives 2 and
// none gives 0. Having no neighbours, or only intra ones, gives the middle value 2.
ZelUint32 SingleRefP1Ctx(const ZelVp9BlockCtx *b)
{
    constexpr ZelInt8 kLast = ZEL_VP9_LAST_FRAME;
    const ZelVp9MiInter *a = Above(b), *l = Left(b);
    if (a && l) {
        const bool ai = IntraRef(a), li = IntraRef(l);
        if (ai && li) return 2;
        if (ai || li) {
            const ZelVp9MiInter *e = ai ? l : a;
            if (!HasSecond(e)) return 4u * (e->ref_frame[0] == kLast);
            return 1u + (e->ref_frame[0] == kLast || e->ref_frame[1] == kLast);
        }
        const bool as = HasSecond(a), ls = HasSecond(l);
        const ZelInt8 a0 = a->ref_frame[0], a1 = a->ref_frame[1], l0 = l->ref_frame[0], l1 = l->ref_frame[1];
        // Two compound neighbours give weaker evidence and stay at 1 or 2, however many of their
        // four references are LAST.
        if (as && ls) return 1u + (a0 == kLast || a1 == kLast || l0 == kLast || l1 == kLast);
        if (as || ls) {
            // One side is compound and the other single: rfs is the single side's reference, crf1
            // and crf2 are the compound pair. The single one weighs more: LAST there gives 3 or 4,
            // otherwise 0 or 1.
            const ZelInt8 rfs = !as ? a0 : l0, crf1 = as ? a0 : l0, crf2 = as ? a1 : l1;
            if (rfs == kLast) return 3u + (crf1 == kLast || crf2 == kLast);
            return ZelUint32(crf1 == kLast || crf2 == kLast);
        }
        return 2u * (a0 == kLast) + 2u * (l0 == kLast);
    }
    if (a || l) {
        const ZelVp9MiInter *e = a ? a : l;
        if (IntraRef(e)) return 2;
        if (!HasSecond(e)) return 4u * (e->ref_frame[0] == kLast);
        return 1u + (e->ref_frame[0] == kLast || e->ref_frame[1] == kLast);
    }
    return 2;
}

// Context of the second single-reference bit, GOLDEN against ALTREF, which is read after the first
// bit has ruled out LAST. GOLDEN nearby raises it and ALTREF lowers it, while a neighbour on LAST
// says little and yields mostly middling values.
ZelUint32 SingleRefP2Ctx(const ZelVp9BlockCtx *b)
{
    constexpr ZelInt8 kLast = ZEL_VP9_LAST_FRAME, kGolden = ZEL_VP9_GOLDEN_FRAME, kAlt = ZEL_VP9_ALTREF_FRAME;
    const ZelVp9MiInter *a = Above(b), *l = Left(b);
    if (a && l) {
        const bool ai = IntraRef(a), li = IntraRef(l);
        if (ai && li) return 2;
        if (ai || li) {
            const ZelVp9MiInter *e = ai ? l : a;
            // The lone inter neighbour gives 3 for LAST, 4 for GOLDEN and 0 for ALTREF.
            if (!HasSecond(e)) return e->ref_frame[0] == kLast ? 3u : 4u * (e->ref_frame[0] == kGolden);
            return 1u + 2u * (e->ref_frame[0] == kGolden || e->ref_frame[1] == kGolden);
        }
        const bool as = HasSecond(a), ls = HasSecond(l);
        const ZelInt8 a0 = a->ref_frame[0], a1 = a->ref_frame[1], l0 = l->ref_frame[0], l1 = l->ref_frame[1];
        if (as && ls) {
            // Two compound neighbours count only if their pairs match slot by slot: 3 when the
            // shared pair holds GOLDEN, 0 when it does not. Differing pairs give 2.
            if (a0 == l0 && a1 == l1) return 3u * (a0 == kGolden || a1 == kGolden || l0 == kGolden || l1 == kGolden);
            return 2;
        }
        if (as || ls) {
            const ZelInt8 rfs = !as ? a0 : l0, crf1 = as ? a0 : l0, crf2 = as ? a1 : l1;
            const bool g = crf1 == kGolden || crf2 == kGolden;
            // The single side leads and the pair adjusts: GOLDEN gives 3 or 4, ALTREF 0 or 1, and
            // LAST 1 or 3.
            if (rfs == kGolden) return 3u + g;
            if (rfs == kAlt) return ZelUint32(g);
            return 1u + 2u * g;
        }
        if (a0 == kLast && l0 == kLast) return 3;
        // Just one side is on LAST, so the other decides: 4 for GOLDEN, 0 for ALTREF. The case of
        // both on LAST has to be taken out first, as it would otherwise end up as 0 instead of 3.
        if (a0 == kLast || l0 == kLast) return 4u * ((a0 == kLast ? l0 : a0) == kGolden);
        return 2u * (a0 == kGolden) + 2u * (l0 == kGolden);
    }
    if (a || l) {
        const ZelVp9MiInter *e = a ? a : l;
        // A lone neighbour that is intra or uses only LAST tells nothing about GOLDEN against
        // ALTREF, so it counts like no neighbour.
        if (IntraRef(e) || (e->ref_frame[0] == kLast && !HasSecond(e))) return 2;
        if (!HasSecond(e)) return 4u * (e->ref_frame[0] == kGolden);
        return 3u * (e->ref_frame[0] == kGolden || e->ref_frame[1] == kGolden);
    }
    return 2;
}

// ---- Inter modes -------------------------------------------------------------------------------

ZEL_VP9_CABAC_HOT ZelUint32 ReadInterModeSymbol(ZelVp9BlockCtx *b, ZelVp9DecCabac *c, ZelUint32 ctx)
{
    // The tree yields an offset from ZEL_VP9_NEARESTMV. The counts are indexed by that offset,
    // whereas the returned value is the mode itself.
    const ZelUint32 off = ZelVp9ReadInterModeTreeInline(c, b->fc->inter_mode_probs[ctx]);
    ++b->counts->interMode[ctx][off];
    return ZEL_VP9_NEARESTMV + off;
}

ZEL_VP9_CABAC_HOT ZelUint8 ReadInterpFilter(ZelVp9BlockCtx *b, ZelVp9DecCabac *c)
{
    const ZelUint8 frame = b->hdr->interpolation_filter;
    // A filter fixed for the whole frame is used as it stands, with no symbol read and no count.
    if (frame != ZEL_VP9_INTER_FILT_SWITCHABLE) return frame;
    const ZelUint32 l = b->left != nullptr ? ZelVp9InterFilterToSwitchable(b->left->interp_filter) : 3u;
    const ZelUint32 a = b->above != nullptr ? ZelVp9InterFilterToSwitchable(b->above->interp_filter) : 3u;
    // 3 stands for no information from a side. Equal sides give their value, one known side wins
    // (left 1 and above 3 give 1), and two different known filters, such as 0 and 1, give 3.
    const ZelUint32 ctx = l == a ? l : (l == 3 ? a : (a == 3 ? l : 3u));
    const ZelUint32 type = ZelVp9ReadInterpTreeInline(c, b->fc->interp_filter_probs[ctx]);
    ++b->counts->interpFilter[ctx][type];
    // The function that turned the neighbours' filters into types also turns the type into the
    // stored filter. It has to undo itself on the three types, or later contexts would name the
    // wrong filter.
    return ZelVp9InterFilterToSwitchable(ZelUint8(type));
}

// One component's difference on the caller's copy of the decoder: a copy whose address goes
// nowhere, so that the counts' stores between the reads cannot alias it and its state stays in
// registers from one read to the next.
ZEL_VP9_CABAC_HOT ZelInt32 ReadMvComponentOn(ZelVp9DecCabac *cabac, const ZelVp9FrameContext *fc, ZelVp9Counts *counts, ZelUint32 c,
                                             ZelBool useHp)
{
    // The sign comes first in the stream and is applied last. No zero needs coding, since the
    // joint symbol already says whether this component differs at all.
    const ZelUint32 sign = ZelVp9CabacGetBitInline(cabac, fc->mv_sign_prob[c]);
    ++counts->mvSign[c][sign];
    const ZelUint32 cls = ZelVp9ReadMvClassTreeInline(cabac, fc->mv_class_probs[c]);
    ++counts->mvClass[c][cls];
    ZelUint32 d = 0, fr, hp;
    if (cls == 0) {
        // Class 0 has a single whole-sample bit, and that bit also selects the probabilities of
        // the fraction that follows.
        d = ZelVp9CabacGetBitInline(cabac, fc->mv_class0_bit_prob[c]);
        ++counts->mvClass0[c][d];
        fr = ZelVp9ReadChainOf4Inline(cabac, fc->mv_class0_fr_probs[c][d]);
        ++counts->mvClass0Fr[c][d][fr];
        // When the finest bit is not in the stream it is taken as 1, which makes the magnitude
        // below even, that is, a multiple of a quarter sample. The value 1 is counted in that case
        // too.
        hp = useHp ? ZelVp9CabacGetBitInline(cabac, fc->mv_class0_hp_prob[c]) : 1u;
        ++counts->mvClass0Hp[c][hp];
    } else {
        // Higher classes carry as many whole-sample bits as their number, lowest bit first, each
        // position with its own probability.
        for (ZelUint32 i = 0; i < cls; ++i) {
            const ZelUint32 bit = ZelVp9CabacGetBitInline(cabac, fc->mv_bits_prob[c][i]);
            ++counts->mvBits[c][i][bit];
            d |= bit << i;
        }
        fr = ZelVp9ReadChainOf4Inline(cabac, fc->mv_fr_probs[c]);
        ++counts->mvFr[c][fr];
        hp = useHp ? ZelVp9CabacGetBitInline(cabac, fc->mv_hp_prob[c]) : 1u;
        ++counts->mvHp[c][hp];
    }
    // Class 0 spans magnitudes 1 to 16 and class 1 starts after 16, since 2 << 3 is 16. Class 1
    // with d 1, fraction 3 and last bit 1 gives 16 + (8 | 6 | 1) + 1 = 32, the top of its range;
    // class 2 then goes on from 33.
    const ZelInt32 base = cls == 0 ? 0 : ZelInt32(2u << (cls + 2));
    const ZelInt32 mag = base + ZelInt32((d << 3) | (fr << 1) | hp) + 1;
    return sign ? -mag : mag;
}

ZEL_VP9_CABAC_HOT void ReadRefFramesOn(ZelVp9BlockCtx *b, ZelVp9DecCabac *c)
{
    const ZelVp9Hdr *h = b->hdr;
    ZelInt8 *ref = b->miInter->ref_frame;
    const ZelUint32 seg = b->mi->segment_id;
    // The segment dictates the reference, so nothing is read or counted, and such a block has no
    // second reference.
    if (SegFeature(h, seg, ZEL_VP9_SEG_LVL_REF_FRAME)) {
        ref[0] = ZelInt8(h->feature_value[seg][ZEL_VP9_SEG_LVL_REF_FRAME]);
        ref[1] = ZEL_VP9_NONE;
        return;
    }
    ZelUint32 mode = h->reference_mode;
    // The per-block choice is coded only when the frame allows both forms; otherwise the frame's
    // mode applies without a bit.
    if (mode == ZEL_VP9_REFERENCE_MODE_SELECT) {
        const ZelUint32 ctx = CompModeCtx(b);
        mode = Bit(c, b->fc->comp_mode_prob[ctx]);
        ++b->counts->compMode[ctx][mode];
    }
    if (mode == ZEL_VP9_COMPOUND_REFERENCE) {
        // The sign bias decides which slot the fixed reference takes, and the variable one gets
        // the other. CompRefCtx finds the variable one again by the same rule when this block
        // becomes a neighbour.
        const ZelUint32 idx = h->ref_frame_sign_bias[h->comp_fixed_ref] ? 1u : 0u;
        const ZelUint32 ctx = CompRefCtx(b);
        const ZelUint32 bit = Bit(c, b->fc->comp_ref_prob[ctx]);
        ++b->counts->compRef[ctx][bit];
        ref[idx] = ZelInt8(h->comp_fixed_ref);
        ref[!idx] = ZelInt8(h->comp_var_ref[bit]);
        return;
    }
    // Up to two bits: 0 is LAST, 1 then 0 is GOLDEN, 1 then 1 is ALTREF. The second bit has its
    // own context and its own column of probabilities and counts.
    const ZelUint32 ctx1 = SingleRefP1Ctx(b);
    const ZelUint32 bit1 = Bit(c, b->fc->single_ref_prob[ctx1][0]);
    ++b->counts->singleRef[ctx1][0][bit1];
    if (bit1) {
        const ZelUint32 ctx2 = SingleRefP2Ctx(b);
        const ZelUint32 bit2 = Bit(c, b->fc->single_ref_prob[ctx2][1]);
        ++b->counts->singleRef[ctx2][1][bit2];
        ref[0] = bit2 ? ZEL_VP9_ALTREF_FRAME : ZEL_VP9_GOLDEN_FRAME;
    } else {
        ref[0] = ZEL_VP9_LAST_FRAME;
    }
    ref[1] = ZEL_VP9_NONE;
}

ZEL_VP9_CABAC_HOT ZelUint8 ReadTxSizeOn(ZelVp9BlockCtx *b, ZelVp9DecCabac *c, ZelBool allowSelect)
{
    const ZelVp9Hdr *h = b->hdr;
    const ZelUint32 largest = LargestTx(b);
    // Blocks with a 4-sample side have just one possible size, so no symbol is present for them
    // even in select mode.
    if (allowSelect && h->tx_mode == ZEL_VP9_TX_MODE_SELECT && b->widthLog2 >= 3 && b->heightLog2 >= 3) {
        // A neighbour that is missing or skipped counts as having used the largest size possible
        // for this block.
        ZelUint32 a = b->above != nullptr && !b->above->skip ? b->above->tx_size : largest;
        ZelUint32 l = b->left != nullptr && !b->left->skip ? b->left->tx_size : largest;
        // A missing side copies the other one. If both are missing, both already hold the largest
        // size and the context becomes 1.
        if (b->left == nullptr) l = a;
        if (b->above == nullptr) a = l;
        // With a largest size of 3, neighbours of 1 and 2 add up to 3 and give context 0; 2 and 2
        // give 1.
        const ZelUint32 ctx = a + l > largest ? 1u : 0u;
        const ZelUint8 *p = largest == 1 ? b->fc->tx_probs_8x8[ctx] : largest == 2 ? b->fc->tx_probs_16x16[ctx] : b->fc->tx_probs_32x32[ctx];
        // The size is a run of set bits, cut short at the block's largest size. For a largest of 3
        // the bits 1, 1, 0 give 2 (16x16); an 8x8 block reads one bit at most.
        ZelUint32 tx = Bit(c, p[0]);
        if (tx != 0 && largest >= 2) {
            tx += Bit(c, p[1]);
            if (tx != 1 && largest >= 3) tx += Bit(c, p[2]);
        }
        if (largest == 1) ++b->counts->tx8x8[ctx][tx];
        else if (largest == 2) ++b->counts->tx16x16[ctx][tx];
        else ++b->counts->tx32x32[ctx][tx];
        return ZelUint8(tx);
    }
    if (h->tx_mode == ZEL_VP9_TX_MODE_SELECT && h->maxTxSize != ZEL_VP9_TX_MODE_ALLOW_32x32)
        ZelAssertionFailed("hdr->maxTxSize == ZEL_VP9_TX_MODE_ALLOW_32x32", "ZelVp9ReadTxSize_", kFile, __LINE__);
    // The smaller of the block's and the frame's limit. In select mode the frame's limit must be
    // 32x32, so a block that may not select simply gets its own largest size.
    return ZelUint8(largest < h->maxTxSize ? largest : h->maxTxSize);
}

ZEL_VP9_CABAC_HOT void ReadMvOn(ZelVp9DecCabac *c, const ZelVp9FrameContext *fc, ZelVp9Counts *counts, ZelBool allowHp,
                                 const ZelVp9Mv *best, ZelVp9Mv *mv)
{
    // The joint symbol says which components differ from the prediction: 0 none, 1 horizontal, 2
    // vertical, 3 both.
    const ZelUint32 joint = ZelVp9ReadChainOf4Inline(c, fc->mv_joint_probs);
    ++counts->mvJoint[joint];
    // Vectors are in eighths of a sample, so this accepts predictions of less than 8 whole
    // samples: 63 passes, 64 does not.
    const auto small = [](ZelInt32 v) { return (v < 0 ? -v : v) >> 3 < 8; };
    // One large component turns off the finest bit for both, even if the frame allows it.
    const bool useHp = allowHp && small(best->x) && small(best->y);
    ZelInt32 dy = 0, dx = 0;
    // Vertical is read before horizontal. Swapping the two calls would take the bits of one for
    // the other.
    if (joint == 2 || joint == 3) dy = ReadMvComponentOn(c, fc, counts, 0, useHp);
    if (joint == 1 || joint == 3) dx = ReadMvComponentOn(c, fc, counts, 1, useHp);
    mv->x = ZelInt16(best->x + dx);
    mv->y = ZelInt16(best->y + dy);
}

ZEL_VP9_CABAC_HOT void AssignMvOn(ZelVp9BlockCtx *b, ZelVp9DecCabac *c, ZelUint32 mode, const ZelVp9Mv nearest[2],
                                   const ZelVp9Mv near[2], const ZelVp9Mv best[2], ZelVp9Mv mv[2])
{
    // Depends on the references already being in the record. A second vector that is not used
    // stays zero instead of holding leftovers.
    const ZelUint32 n = HasSecond(b->miInter) ? 2u : 1u;
    for (ZelUint32 i = 0; i < 2; ++i) mv[i] = ZelVp9Mv{0, 0};
    for (ZelUint32 i = 0; i < n; ++i) {
        switch (mode) {
        case ZEL_VP9_ZEROMV: break;
        case ZEL_VP9_NEARESTMV: mv[i] = nearest[i]; break;
        case ZEL_VP9_NEARMV: mv[i] = near[i]; break;
        default:
            if (mode != ZEL_VP9_NEWMV)
                ZelAssertionFailed("mi->y_modes[curSubBlkIdx] == ZEL_VP9_NEWMV", "ZelVp9AssignMv_", kFile, __LINE__);
            // A new vector is coded as a difference from best, separately for each reference. The
            // other modes take nothing from the stream here.
            ReadMvOn(c, b->fc, b->counts, b->hdr->allow_high_precision_mv, &best[i], &mv[i]);
        }
    }
}

// Results of one candidate search. The vector arrays are indexed by reference slot and start at
// zero.
struct Candidates {
    ZelVp9Mv nearest[2] = {}, near[2] = {}, best[2] = {};
    ZelUint8 modeCtx[2] = {};
};

// The search gets the block's reference_frame slots, so ReadRefFramesOn must have filled them. The
// size is passed apart from the block's own because blocks below 8x8 search as a full 8x8 unit.
Candidates FindCandidates(ZelVp9BlockCtx *b, ZelUint32 wLog2, ZelUint32 hLog2)
{
    Candidates c;
    ZelVp9FindBestRefMvs_(b->hdr, b->mi, b->miInter, b->prevMiInter, b->miStride, b->miInter->ref_frame, b->miCol,
                          b->miRow, wLog2, hLog2, b->colLimit, b->rowLimit, b->aAvailNum, b->lAvailNum, c.nearest, c.near,
                          c.best, c.modeCtx);
    return c;
}

// Reads the header part shared by intra and inter blocks of an inter frame. The order is that of
// the stream: segment, skip, intra/inter, transform size, and later steps use the results of
// earlier ones.
ZEL_VP9_CABAC_HOT ZelInt32 PreInterOn(ZelVp9BlockCtx *b, ZelVp9DecCabac *c, bool *isInter)
{
    const ZelVp9Hdr *h = b->hdr;
    ZelUint32 seg = 0;
    if (h->segmentation_enabled) {
        // The previous map is read only where the identifier comes from it: a frame that codes
        // every identifier (the usual map update) never looks at it.
        if (!h->segmentation_update_map) {
            seg = PredictedSegmentId(b);
        } else if (h->segmentation_temporal_update) {
            // The context counts the neighbours whose identifier was predicted, 0 to 2. A stored
            // flag is used only if the block on that side exists, so entries left from elsewhere
            // do not count.
            const ZelUint32 ctx = (b->aboveSegPred != nullptr && b->above != nullptr ? b->aboveSegPred[0] : 0u) +
                                  (b->leftSegPred != nullptr && b->left != nullptr ? b->leftSegPred[0] : 0u);
            if (!(ctx < 3)) ZelAssertionFailed("ctx < 3", "ZelVp9ReadPreInterFrameMode_", kFile, __LINE__);
            const ZelUint8 predictedFlag = ZelUint8(Bit(c, h->segmentation_pred_prob[ctx]));
            seg = predictedFlag ? PredictedSegmentId(b) : ReadSegmentId(b, c);
            // The flag is kept whether it was 0 or 1, because later blocks form their context from
            // it.
            SetSegPred(b, predictedFlag);
        } else {
            seg = ReadSegmentId(b, c);
        }
    }
    if (seg >= ZEL_VP9_MAX_SEGMENTS) return InvalidSegment();
    // Must precede ReadSkip, which looks up the segment's features through the record.
    b->mi->segment_id = ZelUint8(seg);
    b->mi->skip = ReadSkip(b, c);
    bool inter;
    if (SegFeature(h, seg, ZEL_VP9_SEG_LVL_REF_FRAME)) {
        // A segment with a fixed reference settles intra or inter too, so no bit is read for it.
        inter = h->feature_value[seg][ZEL_VP9_SEG_LVL_REF_FRAME] != ZEL_VP9_NONE;
    } else {
        const ZelUint32 ctx = IsInterCtx(b);
        const ZelUint32 bit = Bit(c, b->fc->is_inter_prob[ctx]);
        ++b->counts->isInter[ctx][bit];
        inter = bit != 0;
    }
    *isInter = inter;
    // A skipped inter block has no residual and codes no transform size; a skipped intra block may
    // still code one. That is why this comes after both flags.
    b->mi->tx_size = ReadTxSizeOn(b, c, !b->mi->skip || !inter);
    return ZEL_VP9_STATUS_Ok;
}

ZEL_VP9_CABAC_HOT void InterModeOn(ZelVp9BlockCtx *b, ZelVp9DecCabac *c)
{
    if (!(b->widthLog2 >= 3 && b->heightLog2 >= 3))
        ZelAssertionFailed("widthLog2 >= 3 && heightLog2 >= 3", "ZelVp9ReadInterMode_", kFile, __LINE__);
    ReadRefFramesOn(b, c);
    // The candidates depend on the references just read, and their mode context is needed for the
    // next symbol.
    const Candidates cand = FindCandidates(b, b->widthLog2, b->heightLog2);
    // A segment with the skip feature codes no mode and stays at the zero vector.
    ZelUint32 mode = ZEL_VP9_ZEROMV;
    if (!SegFeature(b->hdr, b->mi->segment_id, ZEL_VP9_SEG_LVL_SKIP)) mode = ReadInterModeSymbol(b, c, cand.modeCtx[0]);
    // The filter lies between the mode and the vector differences in the stream, so it has to be
    // read before AssignMvOn.
    b->mi->interp_filter = ReadInterpFilter(b, c);
    ZelVp9Mv mv[2];
    AssignMvOn(b, c, mode, cand.nearest, cand.near, cand.best, mv);
    // The four quarters are filled even for an undivided block, since neighbours look at the
    // quarter that touches them and IsInter at the first.
    SetAllModes(b->mi, ZelUint8(mode));
    b->mi->uv_mode = ZEL_VP9_DC_PRED;
    for (auto &q : b->miInter->mv) {
        q[0] = mv[0];
        q[1] = mv[1];
    }
}

} // namespace

extern "C" {

// These trees store pairs. The entry at the current index plus the bit is either the index of the
// next pair or, when 0 or negative, the negated leaf. No entry leads back to index 0, so 0 can
// stand for leaf 0.
const ZelInt8 ZelVp9PartitionTree[6] = {-ZEL_VP9_PART_NONE, 2, -ZEL_VP9_PART_HORZ, 4, -ZEL_VP9_PART_VERT, -ZEL_VP9_PART_SPLIT};
const ZelInt8 ZelVp9IntraModeTree[18] = {-ZEL_VP9_DC_PRED,   2,  -ZEL_VP9_TM_PRED,   4,  -ZEL_VP9_V_PRED,    6,
                                         8,                  12, -ZEL_VP9_H_PRED,    10, -ZEL_VP9_D135_PRED, -ZEL_VP9_D117_PRED,
                                         -ZEL_VP9_D45_PRED,  14, -ZEL_VP9_D63_PRED,  16, -ZEL_VP9_D153_PRED, -ZEL_VP9_D207_PRED};
// A balanced tree of three bits, highest first: 1, 0, 1 goes from 0 to 4 to 10 and ends at -5,
// which is segment 5.
const ZelInt8 ZelVp9SegmentTree[14] = {2, 4, 6, 8, 10, 12, 0, -1, -2, -3, -4, -5, -6, -7};
// Leaves are offsets from ZEL_VP9_NEARESTMV, and the shortest code, a single 0, belongs to offset
// 2.
const ZelInt8 ZelVp9InterModeTree[6] = {-2, 2, 0, 4, -1, -3};
const ZelInt8 ZelVp9SwitchableInterpTree[4] = {0, 2, -1, -2};
const ZelInt8 ZelVp9MvJointTree[6] = {0, 2, -1, 4, -2, -3};
const ZelInt8 ZelVp9MvClassTree[20] = {0, 2, -1, 4, 6, 8, -2, -3, 10, 12, -4, -5, -6, 14, 16, 18, -7, -8, -9, -10};
const ZelInt8 ZelVp9MvFrTree[6] = {0, 2, -1, 4, -2, -3};
// Leaves are the tokens 2 to 10. The bits 1, 0, 1 go from 0 to 6 to 8 and end at -6, token 6,
// which ReadTokensOn expands to 7 plus two extra bits.
const ZelInt8 ZelVp9TokenTreeAboveTwo[16] = {2, 6, -2, 4, -3, -4, 8, 10, -5, -6, 12, 14, -7, -8, -9, -10};
// Indexed by intra mode; the result, 0 to 3, selects the scan order of the coefficients for
// transforms below 32x32.
const ZelUint8 ZelVp9IntraModeTxType[10] = {0, 1, 2, 0, 3, 1, 2, 2, 1, 3};

ZelUint32 ZelVp9ReadPartition_(ZelVp9DecCabac *cabac, const ZelVp9FrameContext *fc, ZelVp9Counts *counts,
                               ZelUint8 aboveCtx, ZelUint8 leftCtx, ZelUint32 widthLog2, ZelBool hasRows, ZelBool hasCols)
{
    return ZelVp9ReadPartitionInline(cabac, fc, counts, aboveCtx, leftCtx, widthLog2, hasRows, hasCols);
}

// Narrower blocks set more of the four bits: log2 width 6 gives 0, 5 gives 8, 4 gives 12 and 3
// gives 14. The width must be at least 4 samples, or the shift count wraps.
ZelUint8 ZelVp9PartitionCtxAbove_(ZelUint32 widthLog2) { return ZelUint8((0xFu << (widthLog2 - 2)) & 0xFu); }

ZelInt32 ZelVp9ReadPreIntraFrameMode_(ZelVp9BlockCtx *b)
{
    const ZelVp9Hdr *h = b->hdr;
    ZelUint32 seg = 0;
    ZelVp9DecCabac local = *b->cabac, *c = &local;
    // The identifier is coded only when the frame updates the map. Otherwise an intra frame uses
    // segment 0 and does not consult the previous map.
    if (h->segmentation_enabled && h->segmentation_update_map) seg = ReadSegmentId(b, c);
    if (seg >= ZEL_VP9_MAX_SEGMENTS) {
        *b->cabac = local;
        return InvalidSegment();
    }
    b->mi->segment_id = ZelUint8(seg);
    b->mi->skip = ReadSkip(b, c);
    // Selection is allowed even for a skipped block, in line with the rule for intra blocks in
    // PreInterOn.
    b->mi->tx_size = ReadTxSizeOn(b, c, true);
    *b->cabac = local;
    MarkIntra(b);
    return ZEL_VP9_STATUS_Ok;
}

void ZelVp9ReadIntraModes_(ZelVp9BlockCtx *b)
{
    ZelVp9DecCabac local = *b->cabac;
    // One mode is read with the context of quarter 0 and then spread over the block.
    SetAllModes(b->mi, ZelUint8(ReadKfYMode(b, &local, 0)));
    b->mi->uv_mode = ZelUint8(ReadUvMode(b, &local, false));
    *b->cabac = local;
}

void ZelVp9ReadIntraSubModes_(ZelVp9BlockCtx *b)
{
    ZelVp9DecCabac local = *b->cabac;
    ReadSubModes(b, [b, &local](ZelUint32 q) { return ReadKfYMode(b, &local, q); });
    b->mi->uv_mode = ZelUint8(ReadUvMode(b, &local, false));
    *b->cabac = local;
}

ZelInt32 ZelVp9ReadPreInterFrameMode_(ZelVp9BlockCtx *b, ZelBool *isInter)
{
    ZelVp9DecCabac local = *b->cabac;
    bool inter = false;
    // On failure isInter comes out false unless the reader got as far as setting it, and the
    // decoder's state is put back either way.
    const ZelInt32 status = PreInterOn(b, &local, &inter);
    *b->cabac = local;
    *isInter = inter;
    return status;
}

void ZelVp9ReadIntraModesInter_(ZelVp9BlockCtx *b)
{
    ZelVp9DecCabac local = *b->cabac;
    SetAllModes(b->mi, ZelUint8(ReadInterYMode(b, &local, SizeGroup(b))));
    b->mi->uv_mode = ZelUint8(ReadUvMode(b, &local, true));
    *b->cabac = local;
    MarkIntra(b);
}

void ZelVp9ReadIntraSubModesInter_(ZelVp9BlockCtx *b)
{
    ZelVp9DecCabac local = *b->cabac;
    // Blocks below 8x8 belong to size group 0 whichever quarter is read, so the quarter number is
    // not needed.
    ReadSubModes(b, [b, &local](ZelUint32) { return ReadInterYMode(b, &local, 0); });
    b->mi->uv_mode = ZelUint8(ReadUvMode(b, &local, true));
    *b->cabac = local;
    MarkIntra(b);
}

void ZelVp9ReadRefFrames_(ZelVp9BlockCtx *b)
{
    ZelVp9DecCabac local = *b->cabac;
    ReadRefFramesOn(b, &local);
    *b->cabac = local;
}

ZelUint8 ZelVp9ReadTxSize_(ZelVp9BlockCtx *b, ZelBool allowSelect)
{
    ZelVp9DecCabac local = *b->cabac;
    const ZelUint8 tx = ReadTxSizeOn(b, &local, allowSelect);
    *b->cabac = local;
    return tx;
}

ZelInt32 ZelVp9ReadMvComponent_(ZelVp9DecCabac *cabac, const ZelVp9FrameContext *fc, ZelVp9Counts *counts,
                                ZelUint32 c, ZelBool useHp)
{
    ZelVp9DecCabac local = *cabac;
    const ZelInt32 v = ReadMvComponentOn(&local, fc, counts, c, useHp);
    *cabac = local;
    return v;
}

void ZelVp9ReadMv_(ZelVp9DecCabac *cabac, const ZelVp9FrameContext *fc, ZelVp9Counts *counts, ZelBool allowHp,
                   const ZelVp9Mv *best, ZelVp9Mv *mv)
{
    ZelVp9DecCabac local = *cabac;
    ReadMvOn(&local, fc, counts, allowHp, best, mv);
    *cabac = local;
}

void ZelVp9AssignMv_(ZelVp9BlockCtx *b, ZelUint32 mode, const ZelVp9Mv nearest[2], const ZelVp9Mv near[2],
                     const ZelVp9Mv best[2], ZelVp9Mv mv[2])
{
    ZelVp9DecCabac local = *b->cabac;
    AssignMvOn(b, &local, mode, nearest, near, best, mv);
    *b->cabac = local;
}

void ZelVp9ReadInterMode_(ZelVp9BlockCtx *b)
{
    ZelVp9DecCabac local = *b->cabac;
    InterModeOn(b, &local);
    *b->cabac = local;
}

ZelInt32 ZelVp9ReadInterFrameModes_(ZelVp9BlockCtx *b, ZelBool *isInter)
{
    // The common block, inter and 8x8 or more, reads its header and its modes on one copy of the
    // decoder; the others put it back and go on with their own readers.
    ZelVp9DecCabac local = *b->cabac;
    bool inter = false;
    const ZelInt32 status = PreInterOn(b, &local, &inter);
    *isInter = inter;
    // One side under 8 samples is enough: 8x4 and 4x8 blocks have sub-block modes as well.
    const bool sub8x8 = b->widthLog2 < 3 || b->heightLog2 < 3;
    if (status == ZEL_VP9_STATUS_Ok && inter && !sub8x8) {
        InterModeOn(b, &local);
        *b->cabac = local;
        return ZEL_VP9_STATUS_Ok;
    }
    *b->cabac = local;
    if (status != ZEL_VP9_STATUS_Ok) return status;
    // The readers called from here take their own copy from b->cabac. Had the state not been put
    // back above, they would parse the header bits a second time.
    if (inter) return ZelVp9ReadInterSubModes_(b);
    if (sub8x8) ZelVp9ReadIntraSubModesInter_(b);
    else ZelVp9ReadIntraModesInter_(b);
    return ZEL_VP9_STATUS_Ok;
}

ZelInt32 ZelVp9ReadInterSubModes_(ZelVp9BlockCtx *b)
{
    ZelVp9DecCabac local = *b->cabac;
    ReadRefFramesOn(b, &local);
    // A skip segment codes no mode, and a divided block cannot do without its sub-block modes, so
    // the combination is rejected as a broken stream.
    if (SegFeature(b->hdr, b->mi->segment_id, ZEL_VP9_SEG_LVL_SKIP)) {
        *b->cabac = local;
        ZEL_LOG(ZEL_LOGLEVEL_ERROR, zelVp9DecoderLogCategory, kFile, "Error in the bitstream: cannot skip if the block is < 8x8");
        return ZEL_VP9_STATUS_InvalidBitstream;
    }
    // One search for the whole 8x8 unit supplies the mode context and the base of new vectors for
    // all its sub-blocks.
    const Candidates c = FindCandidates(b, 3, 3);
    b->mi->interp_filter = ReadInterpFilter(b, &local);
    b->mi->uv_mode = ZEL_VP9_DC_PRED;
    const ZelUint32 stepX = b->widthLog2 == 3 ? 2u : 1u, stepY = b->heightLog2 == 3 ? 2u : 1u;
    for (ZelUint32 y = 0; y < 2; y += stepY)
        for (ZelUint32 x = 0; x < 2; x += stepX) {
            const ZelUint32 q = y * 2 + x;
            const ZelUint32 mode = ReadInterModeSymbol(b, &local, c.modeCtx[0]);
            // A fresh copy for each sub-block, because the call below changes nearest and near;
            // without it one sub-block's candidates would carry over to the next.
            Candidates sub = c;
            // Only these two modes use the refined candidates. Zero needs none and a new vector
            // starts from the unit's own best.
            if (mode == ZEL_VP9_NEARESTMV || mode == ZEL_VP9_NEARMV) {
                ZelUint8 ctx[2];
                ZelVp9AppendSub8x8Mvs_(b->hdr, b->mi, b->miInter, b->prevMiInter, b->miStride, b->miInter->ref_frame,
                                       b->miCol, b->miRow, b->colLimit, b->rowLimit, b->aAvailNum, b->lAvailNum, q,
                                       sub.nearest, sub.near, ctx);
            }
            ZelVp9Mv mv[2];
            AssignMvOn(b, &local, mode, sub.nearest, sub.near, c.best, mv);
            ZelVp9MiInter *m = b->miInter;
            // Vectors go into the record before the next sub-block is read, since its candidates
            // can come from the earlier sub-blocks of the same unit. An 8x4 block writes q 0 and 1
            // first, then 2 and 3.
            for (ZelUint32 r = 0; r < 2; ++r) {
                m->mv[q][r] = mv[r];
                if (stepX == 2) m->mv[q + 1][r] = mv[r];
                if (stepY == 2) m->mv[q + 2][r] = mv[r];
            }
            b->mi->y_modes[q] = ZelUint8(mode);
            if (stepX == 2) b->mi->y_modes[q + 1] = ZelUint8(mode);
            if (stepY == 2) b->mi->y_modes[q + 2] = ZelUint8(mode);
        }
    *b->cabac = local;
    return ZEL_VP9_STATUS_Ok;
}

} // extern "C"

namespace {

// Each scan order by coding position: the coefficient's raster position in its block, its two
// context neighbours' raster positions, and its (row << 8) | column. One load gives a token's
// context and where it goes, instead of the scan entry, then its raster position, then the
// neighbour pair.
struct TokenPos {
    // The neighbour fields index the token cache, which is laid out by the transform's own width.
    // rowCol serves the coefficient buffer instead, whose stride may be different.
    ZelUint16 raster, nb0, nb1, rowCol;
};

struct TokenScans {
    // Room for four orders each of 4x4, 8x8 and 16x16, plus a single one of 1024 entries for
    // 32x32.
    TokenPos pos[4 * (16 + 64 + 256) + 1024];
    const TokenPos *order[4][4]; // [tx size][tx type]; every type of 32x32 takes its default scan
};

const TokenScans kTokenScans = [] {
    TokenScans t{};
    ZelUint32 at = 0;
    for (ZelUint32 tx = 0; tx < 4; ++tx) {
        const ZelUint32 side = 4u << tx;
        for (ZelUint32 type = 0; type < 4; ++type) {
            if (tx == 3 && type > 0) {
                t.order[tx][type] = t.order[tx][0];
                continue;
            }
            const ZelUint16 *scan, *nb;
            ZelVp9GetScanOrder_(tx, type, &scan, &nb);
            t.order[tx][type] = t.pos + at;
            for (ZelUint32 c = 0; c < side * side; ++c, ++at) {
                // A scan entry has its row in the high byte and its column in the low one: in an
                // 8x8 block, 0x0203 becomes 2 * 8 + 3 = 19.
                const ZelUint32 raster = ZelUint32(scan[c] >> 8) * side + (scan[c] & 0xFFu);
                // The neighbour table is indexed by raster position, not by coding position, hence
                // the lookup through raster.
                t.pos[at] = TokenPos{ZelUint16(raster), nb[2 * raster], nb[2 * raster + 1], scan[c]};
            }
        }
    }
    return t;
}();

// The first token's context with one load of each side's flags: whether any of the n (1, 2, 4
// or 8) flags is set is whether the n bytes read as one number are not 0. Another size goes to
// the shared form, which stops the process.
inline ZelUint32 Token0Ctx(const ZelUint8 *above, const ZelUint8 *left, ZelUint32 txWidthLog2)
{
    if (txWidthLog2 < 2 || txWidthLog2 > 5) return ZelVp9GetToken0Ctx_(above, left, txWidthLog2);
    const ZelUint32 n = 1u << (txWidthLog2 - 2);
    // The sum is 0, 1 or 2: how many sides have a coded coefficient along this block's edge.
    return ZelUint32(ZelVp9AnyContextFlag(above, n)) + ZelUint32(ZelVp9AnyContextFlag(left, n));
}

// The token reader, with or without counting its symbols.
template <bool Count>
__attribute__((always_inline)) inline ZelUint32 ReadTokensOn(ZelInt16 *coef, ZelUint32 stride, ZelUint8 *tokenCache, const ZelUint8 *above,
                                           const ZelUint8 *left, ZelUint32 txWidthLog2, ZelUint32 planeType,
                                           ZelUint32 isInter, ZelUint32 intraMode, const ZelVp9FrameContext *fc,
                                           ZelVp9Counts *counts, ZelVp9DecCabac *cabac)
{
    const ZelUint32 tx = txWidthLog2 - 2;
    const ZelUint8 *bands = tx == 0 ? ZelVp9CoefBand4x4 : ZelVp9CoefBand8x8Plus;
    const ZelUint8(*probs)[6][3] = fc->coef_probs[tx][planeType][isInter];
    // Without counting the pointers are null and the tests on Count remove their uses at compile
    // time, so a caller may then pass null counts.
    ZelUint32(*cnt)[6][4] = Count ? counts->coef[tx][planeType][isInter] : nullptr;
    ZelUint32(*eobBranch)[6] = Count ? counts->eobBranch[tx][planeType][isInter] : nullptr;
    // The number of coefficients: 16, 64, 256 or 1024 for tx 0 to 3.
    const ZelUint32 maxEob = 16u << (2 * tx);
    ZelUint32 ctx = Token0Ctx(above, left, txWidthLog2); // stops on a size outside 4x4..32x32
    // intraMode is looked up only below 32x32, where it must be less than 10; a 32x32 block uses
    // its single order whatever the mode.
    const TokenPos *scan = kTokenScans.order[tx][tx == 3 ? 0u : ZelVp9IntraModeTxType[intraMode] & 3u];
    // The rounded mean of two neighbours' energies: 2 and 1 give 2. Energies reach 5 at most, so
    // the context stays within the six that the tables hold. Both neighbours come earlier in the
    // scan, so their cache entries are already written.
    const auto nextCtx = [&](ZelUint32 c) { return (1u + tokenCache[scan[c].nb0] + tokenCache[scan[c].nb1]) >> 1; };
    ZelUint32 c = 0;
    while (c < maxEob) {
        ZelUint32 band = bands[c];
        if (Count) ++eobBranch[band][ctx];
        // A 0 here ends the block. It is counted in column 3, apart from the columns for zero, one
        // and larger tokens.
        if (!ZelVp9CabacGetBitInline(cabac, probs[band][ctx][0])) {
            if (Count) ++cnt[band][ctx][3];
            break;
        }
        // After a zero token the end of the block is not asked for again, because a zero cannot be
        // the last token. This inner loop therefore goes straight to the next zero test, and
        // eobBranch counts only the places where the question was put.
        while (!ZelVp9CabacGetBitInline(cabac, probs[band][ctx][1])) {
            if (Count) ++cnt[band][ctx][0];
            // Zeros must be entered too, since later contexts read them and the cache may hold an
            // earlier block's values. The coefficient itself is not written, so the buffer has to
            // be zero on entry.
            tokenCache[scan[c].raster] = 0;
            // A run of zeros may reach the end of the block; the full length is then returned
            // without an end symbol.
            if (++c >= maxEob) return c;
            ctx = nextCtx(c);
            band = bands[c];
        }
        ZelInt32 value;
        ZelUint8 energy;
        if (!ZelVp9CabacGetBitInline(cabac, probs[band][ctx][1 + 1])) {
            if (Count) ++cnt[band][ctx][1];
            value = 1;
            energy = 1;
        } else {
            if (Count) ++cnt[band][ctx][2];
            // Tokens above 1 share a fixed table row selected by the third probability. That
            // probability must be at least 1, since row 0 belongs to 1. The counts record just
            // "more than one", not which token it was.
            const ZelUint32 token =
                ZelVp9CabacGetTreeInline(cabac, ZelVp9TokenTreeAboveTwo, ZelVp9Pareto8Full[probs[band][ctx][2] - 1]);
            // Base value and number of extra bits for tokens 5 to 10. Token 5 covers 5 and 6,
            // token 6 covers 7 to 10, and token 10 adds 14 bits to 67, up to 16450, which still
            // fits in 16 bits.
            static constexpr ZelInt32 kBase[6] = {5, 7, 11, 19, 35, 67};
            static constexpr ZelUint32 kBits[6] = {1, 2, 3, 4, 5, 14};
            static constexpr ZelUint8 kEnergy[11] = {0, 1, 2, 3, 3, 4, 4, 5, 5, 5, 5};
            if (token <= 4) {
                value = ZelInt32(token);
            } else {
                const ZelUint32 cat = token - 5;
                if (cat >= 5 && token != 10) ZelAssertionFailed("token == 10", "ZelVp9ReadCoefTokenGreaterThan4_", kFile, __LINE__);
                ZelInt32 extra = 0;
                // Extra bits arrive highest first, each with its own probability: for token 6, the
                // bits 1, 0 give 7 + 2 = 9.
                for (ZelUint32 i = 0; i < kBits[cat]; ++i)
                    extra = extra << 1 | ZelInt32(ZelVp9CabacGetBitInline(cabac, ZelVp9CatProbs[cat][i]));
                value = kBase[cat] + extra;
            }
            energy = kEnergy[token];
        }
        const TokenPos &s = scan[c];
        // The sign applied as (value ^ -sign) + sign: a select here could become the branch the
        // bypass read leaves out.
        const ZelInt32 negative = -ZelInt32(ZelVp9CabacGetBypassInline(cabac));
        // For value 5 with the sign set, 5 ^ -1 is -6, and subtracting -1 gives -5; with the sign
        // clear both steps leave 5 as it is.
        coef[ZelUint32(s.rowCol >> 8) * stride + (s.rowCol & 0xFFu)] = ZelInt16((value ^ negative) - negative);
        tokenCache[s.raster] = energy;
        // The last position needs no end symbol, and looking up the next context would run past
        // this scan.
        if (++c >= maxEob) break;
        ctx = nextCtx(c);
    }
    // The number of coding positions consumed, zeros between them included; 0 means the block was
    // empty.
    return c;
}

// The boolean decoder's state is copied into a local for the block: the token cache's byte
// stores could otherwise alias it, and every symbol would load and store it again.
template <bool Count>
ZelUint32 ReadTokens(ZelInt16 *coef, ZelUint32 stride, ZelUint8 *tokenCache, const ZelUint8 *above, const ZelUint8 *left,
                     ZelUint32 txWidthLog2, ZelUint32 planeType, ZelUint32 isInter, ZelUint32 intraMode,
                     const ZelVp9FrameContext *fc, ZelVp9Counts *counts, ZelVp9DecCabac *cabac)
{
    ZelVp9DecCabac local = *cabac;
    const ZelUint32 eob = ReadTokensOn<Count>(coef, stride, tokenCache, above, left, txWidthLog2, planeType, isInter, intraMode,
                                              fc, counts, &local);
    *cabac = local;
    return eob;
}

// The reader without counts for one transform size and coefficient stride (the decoder's luma and
// chroma blocks): the size's bands, scan length and first context and the stride's placement are
// constants, which leaves the loop the registers it would otherwise spill its values to.
template <ZelUint32 TxWidthLog2, ZelUint32 Stride>
ZelUint32 ReadTokensFixed(ZelInt16 *coef, ZelUint8 *tokenCache, const ZelUint8 *above, const ZelUint8 *left, ZelUint32 planeType,
                          ZelUint32 isInter, ZelUint32 intraMode, const ZelVp9FrameContext *fc, ZelVp9DecCabac *cabac)
{
    ZelVp9DecCabac local = *cabac;
    const ZelUint32 eob = ReadTokensOn<false>(coef, Stride, tokenCache, above, left, TxWidthLog2, planeType, isInter, intraMode, fc,
                                              nullptr, &local);
    *cabac = local;
    return eob;
}

// Turns the run-time size into a template argument. The stride is already fixed by the caller, so
// each pairing of size and stride gets its own copy of the token loop.
template <ZelUint32 Stride>
ZelUint32 ReadTokensByStride(ZelInt16 *coef, ZelUint8 *tokenCache, const ZelUint8 *above, const ZelUint8 *left,
                             ZelUint32 txWidthLog2, ZelUint32 planeType, ZelUint32 isInter, ZelUint32 intraMode,
                             const ZelVp9FrameContext *fc, ZelVp9DecCabac *cabac)
{
    switch (txWidthLog2) {
    case 2: return ReadTokensFixed<2, Stride>(coef, tokenCache, above, left, planeType, isInter, intraMode, fc, cabac);
    case 3: return ReadTokensFixed<3, Stride>(coef, tokenCache, above, left, planeType, isInter, intraMode, fc, cabac);
    case 4: return ReadTokensFixed<4, Stride>(coef, tokenCache, above, left, planeType, isInter, intraMode, fc, cabac);
    default: // another size stops the process in the first context's look-up
        return ReadTokens<false>(coef, Stride, tokenCache, above, left, txWidthLog2, planeType, isInter, intraMode, fc, nullptr,
                                 cabac);
    case 5: return ReadTokensFixed<5, Stride>(coef, tokenCache, above, left, planeType, isInter, intraMode, fc, cabac);
    }
}

} // namespace

extern "C" {

// Reads a whole transform block of tokens, small ones as well as large, and returns how many
// coding positions were used. Null counts select the readers that skip counting.
ZelUint32 ZelVp9ReadCoefTokenGreaterThan4_(ZelInt16 *coef, ZelUint32 stride, ZelUint8 *tokenCache, const ZelUint8 *above,
                                           const ZelUint8 *left, ZelUint32 txWidthLog2, ZelUint32 planeType,
                                           ZelUint32 isInter, ZelUint32 intraMode, const ZelVp9FrameContext *fc,
                                           ZelVp9Counts *counts, ZelVp9DecCabac *cabac)
{
    if (counts != nullptr)
        return ReadTokens<true>(coef, stride, tokenCache, above, left, txWidthLog2, planeType, isInter, intraMode, fc, counts, cabac);
    // These two strides have specialised readers; any other takes the general one, with the same
    // result.
    if (stride == 64) return ReadTokensByStride<64>(coef, tokenCache, above, left, txWidthLog2, planeType, isInter, intraMode, fc, cabac);
    if (stride == 32) return ReadTokensByStride<32>(coef, tokenCache, above, left, txWidthLog2, planeType, isInter, intraMode, fc, cabac);
    return ReadTokens<false>(coef, stride, tokenCache, above, left, txWidthLog2, planeType, isInter, intraMode, fc, nullptr, cabac);
}

} // extern "C"
