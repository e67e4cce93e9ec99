// Inter-layer motion and mode prediction at equal resolution, twice the size and 3/2.
#include "Video/H264/Codec/Common/ZelH264InterLayer.h"

#include <string.h>

#include "Os/ZelAssert.h"
#include "Video/H264/Common/ZelH264HighLevel.h"

namespace {

// Fills enhancement-layer macroblock records from the base layer of a scalable H.264 stream, so
// that modes, reference indices and motion vectors need not be derived afresh. Two entry points
// drive it: one walks enhancement-layer addresses inside an offset region and handles three size
// ratios, the other walks base-layer addresses and handles equal and double size. Both hand each
// macroblock to a per-ratio predictor that writes straight into the target record. The 3/2 path is
// the involved one: a table picks the base blocks, a merge step scales them and reduces them to
// one reference per 8x8, and a last pass fills blocks whose source was intra. No state is kept
// between calls.
constexpr const char *kFile = "Video/H264/Codec/Common/ZelH264Svc";

inline bool IsIntra(const ZelH264Mb &mb) { return mb.mode <= ZEL_H264_MB_INTRA_MAX; }

// The flag also carries over from the base record, so a macroblock with no coefficients of its own
// still counts when it took its residual from a layer below.
inline ZelUint8 HasResidual(const ZelH264Mb &bl)
{
    return (bl.coded_block_pattern != 0 || bl.residual_prediction_flag == 1) ? 1 : 0;
}

// The shift floors, so results are not symmetric around zero: 5 becomes 16 >> 1 = 8, while -5
// becomes -14 >> 1 = -7.
inline ZelH264Mv Scale3To2(ZelH264Mv v)
{
    // floor((3 v + 1) / 2) in 32 bits, kept in 16.
    return ZelH264Mv{ZelInt16((3 * ZelInt32(v.x) + 1) >> 1), ZelInt16((3 * ZelInt32(v.y) + 1) >> 1)};
}

// Sum of absolute component differences, taken in 32 bits because two 16-bit components can lie up
// to 65535 apart. The merge code treats a result of 0 or 1 as close enough to join.
inline ZelInt32 Distance(ZelH264Mv a, ZelH264Mv b)
{
    ZelInt32 dx = ZelInt32(a.x) - b.x, dy = ZelInt32(a.y) - b.y;
    return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
}

// Halves round upward, also below zero: 3 and 4 give 4, -3 and -4 give -3.
inline ZelInt16 Avg2(ZelInt32 a, ZelInt32 b) { return ZelInt16((a + b + 1) >> 1); }

inline ZelH264Mv Avg2(ZelH264Mv a, ZelH264Mv b) { return ZelH264Mv{Avg2(a.x, b.x), Avg2(a.y, b.y)}; }

// Sums in 32 bits before rounding, so four large components cannot overflow: 5, 6, 6, 6 gives (23
// + 2) >> 2 = 6.
inline ZelH264Mv Avg4(ZelH264Mv a, ZelH264Mv b, ZelH264Mv c, ZelH264Mv e)
{
    return ZelH264Mv{ZelInt16((ZelInt32(a.x) + b.x + c.x + e.x + 2) >> 2),
                     ZelInt16((ZelInt32(a.y) + b.y + c.y + e.y + 2) >> 2)};
}

// Returns a record to a default intra 16x16 state. The four offsets are saved around the memset
// because they belong to the record's place in the picture buffers and not to its prediction.
void ResetRecord(ZelH264Mb *mb)
{
    ZelInt32 srcLuma = mb->srcLumaOffset, srcChroma = mb->srcChromaOffset;
    ZelInt32 luma = mb->lumaOffset, chroma = mb->chromaOffset;
    memset(mb, 0, sizeof *mb);
    mb->srcLumaOffset = srcLuma;
    mb->srcChromaOffset = srcChroma;
    mb->lumaOffset = luma;
    mb->chromaOffset = chroma;
    mb->mode = ZEL_H264_MB_INTRA16x16;
    mb->mb_type = 1;
}

// Touches only the mode and type; motion, references and the residual flag keep whatever the
// record held.
void SetIntraBl(ZelH264Mb *el)
{
    el->mode = ZEL_H264_MB_INTRABL;
    el->mb_type = 0;
}

constexpr ZelUint8 kModeInterBase = ZEL_H264_MB_INTER + ZEL_H264_MB_BASEMOTION;                  // 159
constexpr ZelUint8 kModeDirectBase = ZEL_H264_MB_INTER + 32 + ZEL_H264_MB_BASEMOTION;            // 191

// Copies prediction data one to one. The record starts as intra-from-base and keeps that mode when
// the base is intra and copyIntraModes is off; every other case overwrites the mode further down.
void PredictEqual(const ZelH264Mb &bl, ZelH264Mb *el, ZelBool copyIntraModes)
{
    el->mode = ZEL_H264_MB_INTRABL;
    el->mb_type = bl.mb_type;
    el->residual_prediction_flag = HasResidual(bl);
    memcpy(el->ref_idx_l0, bl.ref_idx_l0, sizeof el->ref_idx_l0);
    memcpy(el->mvL0, bl.mvL0, sizeof el->mvL0);
    if (!IsIntra(bl)) {
        // The mask drops bit 7 before comparing, so a base macroblock that itself inherited its
        // motion is matched like one that coded it.
        el->mode = ((bl.mode & 0x7f) == ZEL_H264_MB_INTER || bl.mode == ZEL_H264_MB_PSKIP) ? kModeInterBase
                                                                                           : kModeDirectBase;
        // Skipped macroblocks carry no partition type to copy, so one is set here, and sub_mb_type
        // is left alone.
        if (bl.mode == ZEL_H264_MB_PSKIP) {
            el->mb_type = 0;
        } else if (bl.mode == ZEL_H264_MB_BSKIP) {
            el->mb_type = 3;
        } else {
            memcpy(el->sub_mb_type, bl.sub_mb_type, sizeof el->sub_mb_type);
        }
    } else if (copyIntraModes) {
        // With copying on, the base's intra mode is kept and only shifted by the BASEINTRA offset,
        // so the mode still tells which kind of intra it was.
        el->mode = ZelUint8(bl.mode + ZEL_H264_MB_BASEINTRA);
        memcpy(el->intraPredModes, bl.intraPredModes, sizeof el->intraPredModes);
        el->intra_chroma_pred_mode = bl.intra_chroma_pred_mode;
    }
}

// Steps 1 to 4 of the dyadic rule for quadrant u of the base macroblock.
ZelInt32 PredictDyadic(const ZelH264Mb &bl, ZelUint32 u, ZelH264Mb *el)
{
    el->residual_prediction_flag = HasResidual(bl);
    if (IsIntra(bl)) {
        SetIntraBl(el);
        return ZEL_H264_STATUS_Success;
    }
    // kModeInterBase is accepted too, so a record produced here can act as the base for a further
    // layer.
    if (bl.mode == ZEL_H264_MB_INTER || bl.mode == ZEL_H264_MB_PSKIP || bl.mode == kModeInterBase) {
        el->mode = kModeInterBase;
        memset(el->ref_idx_l0, bl.ref_idx_l0[u], sizeof el->ref_idx_l0);
        ZelScaleMvs2x_(el->mvL0, &bl.mvL0[4 * u]);
        memset(el->sub_mb_type, 0, sizeof el->sub_mb_type);
        // Type 0 is right for 16x16, 16x8 and 8x16 bases: a quadrant never straddles two of their
        // partitions, so its motion is uniform.
        el->mb_type = 0;
        if (bl.mb_type == 3 || bl.mb_type == 4) {
            ZelUint8 sub = bl.sub_mb_type[u];
            // Only the four P sub-types can be mapped to a macroblock type. On failure the mode,
            // references and vectors above have already been written.
            if (sub > 3) return ZEL_H264_STATUS_InvalidBitstream;
            el->mb_type = sub; // 8x8 -> 16x16, 8x4 -> 16x8, 4x8 -> 8x16, 4x4 -> P_8x8 of 8x8 blocks
        }
        return ZEL_H264_STATUS_Success;
    }
    el->mb_type = 0;
    return ZEL_H264_STATUS_Success;
}

// The 3/2 mapping: per phase and 8x8 block, the source macroblock, the shape and the base
// blocks with their reference slots (0-3 the source's ref_idx_l0 entries, kLit0 the literal 0,
// kPrev the reference of the block before). Slots follow ZelMbMergeBlMotion8x8_'s four inputs:
// top/bottom in 0 and 2, left/right in 0 and 1.
enum : ZelUint8 { kR = 0, kRr = 1, kRb = 2, kRd = 3 };
// Both values lie outside 0 to 3, so they can share the ref array with real slot numbers.
enum : ZelUint8 { kLit0 = 4, kPrev = 5 };

// One 8x8 block of the result: src indexes the four candidate macroblocks, shape is the sub-type
// handed to the merge step, and blk holds indices into the source's 16 vectors, in the order top
// left, top right, bottom left, bottom right.
struct Blk {
    ZelUint8 src;
    ZelUint8 shape;
    ZelUint8 blk[4];
    ZelUint8 ref[4];
};

// Each macro repeats its arguments so that all four inputs are filled whatever the shape, which
// lets one loop gather them without special cases.
#define S0(s, b, r) {s, 0, {b, b, b, b}, {r, r, r, r}}
#define S1(s, t, b, rt, rb) {s, 1, {t, t, b, b}, {rt, rt, rb, rb}}
#define S2(s, l, r, rl, rr) {s, 2, {l, r, l, r}, {rl, rr, rl, rr}}
#define S3(s, a, b, c, d, ra, rb, rc, rd) {s, 3, {a, b, c, d}, {ra, rb, rc, rd}}

// The row is py * 3 + px, so the labels read (py, px), and the column is the 8x8 block in raster
// order. A row names kRr only when px is 1, kRb only when py is 1 and kRd only when both are; the
// null pointers in Predict2To3 rely on this.
const Blk kTable2To3[9][4] = {
    // (0, 0)
    {S0(kR, 0, kLit0), S2(kR, 1, 4, 0, 1), S1(kR, 2, 8, 0, 2), S3(kR, 3, 6, 9, 12, 0, 1, 2, 3)},
    // (0, 1)
    {S2(kR, 4, 5, 1, 1), S0(kRr, 0, kPrev), S3(kR, 6, 7, 12, 13, 1, 1, 3, 3), S1(kRr, 2, 8, 0, 2)},
    // (0, 2)
    {S2(kR, 1, 4, 0, 1), S2(kR, 4, 5, 1, 1), S3(kR, 3, 6, 9, 12, 0, 1, 2, 3), S3(kR, 6, 7, 12, 13, 1, 1, 3, 3)},
    // (1, 0)
    {S1(kR, 8, 10, 2, 2), S3(kR, 9, 12, 11, 14, 2, 2, 3, 3), S0(kRb, 0, 0), S2(kRb, 1, 4, 0, 1)},
    // (1, 1)
    {S2(kR, 12, 13, 3, 3), S1(kRr, 8, 10, 2, 2), S2(kRb, 4, 5, 1, 1), S0(kRd, 0, 0)},
    // (1, 2)
    {S3(kR, 9, 12, 11, 14, 2, 3, 2, 3), S3(kR, 12, 13, 14, 15, 3, 3, 3, 3), S2(kRb, 1, 4, 0, 1),
     S2(kRb, 4, 5, 1, 1)},
    // (2, 0)
    {S1(kR, 2, 8, 0, 2), S3(kR, 3, 6, 9, 12, 0, 1, 2, 3), S1(kR, 8, 10, 2, 2), S3(kR, 9, 12, 11, 14, 2, 2, 3, 3)},
    // (2, 1)
    {S3(kR, 6, 7, 12, 13, 1, 1, 3, 3), S1(kRr, 2, 8, 0, 2), S3(kR, 12, 13, 14, 15, 3, 3, 3, 3),
     S1(kRr, 8, 10, 2, 2)},
    // (2, 2)
    {S3(kR, 3, 6, 9, 12, 0, 1, 2, 3), S3(kR, 6, 7, 12, 13, 1, 1, 3, 3), S3(kR, 9, 12, 11, 14, 2, 3, 2, 3),
     S3(kR, 12, 13, 14, 15, 3, 3, 3, 3)},
};

#undef S0
#undef S1
#undef S2
#undef S3

// Three enhancement macroblocks span two base ones, and px and py give the place within that group
// of three. Every early return leaves a complete intra-from-base record, because that state is set
// first.
void Predict2To3(const ZelH264Mb *blMbs, ZelUint32 blWidth, ZelUint32 blHeight, ZelUint32 bc, ZelUint32 br,
                 ZelUint32 px, ZelUint32 py, ZelH264Mb *el)
{
    SetIntraBl(el);
    memset(el->procI8x8Blk, 0, sizeof el->procI8x8Blk);
    if (bc >= blWidth || br >= blHeight) return;
    const ZelH264Mb *src[4] = {&blMbs[br * blWidth + bc], nullptr, nullptr, nullptr};
    el->residual_prediction_flag = HasResidual(*src[kR]);
    // Only the middle phase crosses a base macroblock edge. Columns 16 to 31 map to about 10.7 to
    // 21.3 and cross 16, while phases 0 and 2 stay within 0 to 10.7 and 21.3 to 32.
    bool needRight = px == 1, needBelow = py == 1;
    if ((needRight && bc + 1 >= blWidth) || (needBelow && br + 1 >= blHeight)) return;
    if (needRight) src[kRr] = src[kR] + 1;
    if (needBelow) src[kRb] = src[kR] + blWidth;
    if (needRight && needBelow) src[kRd] = src[kR] + blWidth + 1;

    const Blk *row = kTable2To3[py * 3 + px];
    bool singleSource = !needRight && !needBelow;
    bool allIntra = true;
    for (int k = 0; k < 4; ++k) allIntra = allIntra && IsIntra(*src[row[k].src]);
    // Nothing can donate motion here, so the record stays intra-from-base. Going on would also
    // break the fill pass, which needs at least one inter block.
    if (allIntra) {
        memset(el->procI8x8Blk, 1, sizeof el->procI8x8Blk);
        return;
    }
    el->mode = kModeInterBase;
    el->mb_type = 3;
    // The table's one passed-on reference: R's second entry when R gave block 0, else 0.
    const ZelUint8 passedRef = IsIntra(*src[kR]) ? 0 : src[kR]->ref_idx_l0[1];
    for (int k = 0; k < 4; ++k) {
        const Blk &b = row[k];
        const ZelH264Mb &s = *src[b.src];
        bool intra = !singleSource && IsIntra(s);
        // Indexed by column, then row, as the fill pass reads it. A block marked 1 has no motion
        // yet and is skipped.
        el->procI8x8Blk[k % 2][k / 2] = intra ? 1 : 0;
        if (intra) continue;
        ZelUint8 refs[4];
        ZelH264Mv mvs[4];
        for (int i = 0; i < 4; ++i) {
            ZelUint8 slot = b.ref[i];
            refs[i] = slot == kLit0 ? 0 : slot == kPrev ? passedRef : s.ref_idx_l0[slot];
            mvs[i] = s.mvL0[b.blk[i]];
        }
        ZelUint8 sub = b.shape, ref = 0;
        ZelMbMergeBlMotion8x8_(refs[0], refs[1], refs[2], refs[3], mvs[0], mvs[1], mvs[2], mvs[3], &el->mvL0[4 * k],
                               &sub, &ref);
        el->sub_mb_type[k] = sub;
        el->ref_idx_l0[k] = ref;
    }
    // Must run before the partition check below, which reads the motion of all four blocks. With a
    // single source no block can be marked at this point, so the pass is not needed.
    if (!singleSource) ZelMbPredict2To3CopyMvsFromNeighborsForIntra8x8_(el);

    // Joins 8x8 blocks into 16x16, 16x8 or 8x16 when references and vectors match exactly.
    // Comparing the first vector of each block is enough, since sub-type 0 means its four vectors
    // are equal.
    if (el->sub_mb_type[0] == 0 && el->sub_mb_type[1] == 0 && el->sub_mb_type[2] == 0 && el->sub_mb_type[3] == 0) {
        const ZelUint8 *e = el->ref_idx_l0;
        const ZelH264Mv *v = el->mvL0;
        auto same = [](ZelH264Mv a, ZelH264Mv b) { return a.x == b.x && a.y == b.y; };
        bool rows = e[0] == e[1] && e[2] == e[3] && same(v[0], v[4]) && same(v[8], v[12]);
        bool cols = e[0] == e[2] && e[1] == e[3] && same(v[0], v[8]) && same(v[4], v[12]);
        el->mb_type = (rows && cols) ? 0 : rows ? 1 : cols ? 2 : 3;
    }
}

} // namespace

extern "C" {

// Spreads each of the four input vectors, doubled, over the 16 outputs: input 1 lands in entries 4
// to 7, the top right 8x8 block.
void ZelScaleMvs2x_(ZelH264Mv *outMvs, const ZelH264Mv *blMvs)
{
    for (int i = 0; i < 4; ++i) {
        ZelH264Mv v{ZelInt16(blMvs[i].x * 2), ZelInt16(blMvs[i].y * 2)};
        for (int j = 0; j < 4; ++j) outMvs[4 * i + j] = v;
    }
}

// Reduces the sub-type when vectors are at most 1 apart, so that small differences do not split a
// block. Works in place on four vectors ordered top left, top right, bottom left, bottom right.
// Sub-types: 0 is 8x8, 1 is 8x4, 2 is 4x8 and 3 is 4x4.
void ZelMbMergeSubPartitions_(ZelH264Mv *w, ZelUint8 *subMbType)
{
    switch (*subMbType) {
    case 1: { // top (0, 1) and bottom (2, 3)
        // One entry per half is enough, because the caller has filled both entries of a half with
        // the same vector. At distance 0 the vectors already agree and only the type changes.
        ZelInt32 d = Distance(w[0], w[2]);
        if (d == 0) {
            *subMbType = 0;
        } else if (d == 1) {
            *subMbType = 0;
            ZelH264Mv a = Avg2(w[0], w[2]);
            w[0] = w[1] = w[2] = w[3] = a;
        }
        break;
    }
    case 2: { // left (0, 2) and right (1, 3)
        ZelInt32 d = Distance(w[0], w[1]);
        if (d == 0) {
            *subMbType = 0;
        } else if (d == 1) {
            *subMbType = 0;
            ZelH264Mv a = Avg2(w[0], w[1]);
            w[0] = w[1] = w[2] = w[3] = a;
        }
        break;
    }
    case 3:
        // Closeness is measured against entry 0 only, then tried by rows, then by columns, so rows
        // win when both fit. For (4,0), (5,0), (9,0), (9,0) the full merge fails, the rows pass,
        // and the result is type 1 with (5,0) above (9,0).
        if (Distance(w[1], w[0]) <= 1 && Distance(w[2], w[0]) <= 1 && Distance(w[3], w[0]) <= 1) {
            *subMbType = 0;
            ZelH264Mv a = Avg4(w[0], w[1], w[2], w[3]);
            w[0] = w[1] = w[2] = w[3] = a;
        } else if (Distance(w[1], w[0]) <= 1 && Distance(w[3], w[2]) <= 1) {
            *subMbType = 1;
            ZelH264Mv top = Avg2(w[0], w[1]), bottom = Avg2(w[2], w[3]);
            w[0] = w[1] = top;
            w[2] = w[3] = bottom;
        } else if (Distance(w[2], w[0]) <= 1 && Distance(w[3], w[1]) <= 1) {
            *subMbType = 2;
            ZelH264Mv left = Avg2(w[0], w[2]), right = Avg2(w[1], w[3]);
            w[0] = w[2] = left;
            w[1] = w[3] = right;
        }
        break;
    default:
        break;
    }
}

// Scales the inputs by 3/2 and settles on one reference, as an 8x8 block can hold only one; the
// lowest index wins. On entry subMbType says how the inputs are laid out, on return how the result
// is split. Vectors come in by value, so out may be part of the record they were read from.
void ZelMbMergeBlMotion8x8_(ZelUint8 ref0, ZelUint8 ref1, ZelUint8 ref2, ZelUint8 ref3, ZelH264Mv mv0,
                            ZelH264Mv mv1, ZelH264Mv mv2, ZelH264Mv mv3, ZelH264Mv *out, ZelUint8 *subMbType,
                            ZelUint8 *outRef)
{
    switch (*subMbType) {
    case 0:
        out[0] = out[1] = out[2] = out[3] = Scale3To2(mv0);
        *outRef = ref0;
        break;
    case 1:
    case 2: {
        // Shape 1 pairs entries 0 and 2 (top, bottom), shape 2 entries 0 and 1 (left, right).
        bool stacked = *subMbType == 1;
        ZelUint8 rb = stacked ? ref2 : ref1;
        ZelH264Mv vb = stacked ? mv2 : mv1;
        if (ref0 == rb) {
            ZelH264Mv a = Scale3To2(mv0), b = Scale3To2(vb);
            if (stacked) {
                out[0] = out[1] = a;
                out[2] = out[3] = b;
            } else {
                out[0] = out[2] = a;
                out[1] = out[3] = b;
            }
            *outRef = ref0;
            ZelMbMergeSubPartitions_(out, subMbType);
        } else {
            // With different references the half with the lower index supplies the vector for the
            // whole block, and the split disappears.
            bool first = ref0 <= rb;
            out[0] = out[1] = out[2] = out[3] = Scale3To2(first ? mv0 : vb);
            *outRef = first ? ref0 : rb;
            *subMbType = 0;
        }
        break;
    }
    case 3: {
        const ZelUint8 refs[4] = {ref0, ref1, ref2, ref3};
        // The scaled vectors are kept apart from out, so a replacement below copies an original
        // vector and not one already replaced.
        const ZelH264Mv src[4] = {Scale3To2(mv0), Scale3To2(mv1), Scale3To2(mv2), Scale3To2(mv3)};
        for (int i = 0; i < 4; ++i) out[i] = src[i];
        if (ref0 == ref1 && ref0 == ref2 && ref0 == ref3) {
            *outRef = ref0;
        } else {
            ZelUint8 m = ref0;
            for (int i = 1; i < 4; ++i)
                if (refs[i] < m) m = refs[i];
            for (int i = 0; i < 4; ++i) {
                if (refs[i] == m) continue;
                // Horizontal neighbour in the 8x8, then vertical, then diagonal.
                int n = refs[i ^ 1] == m ? (i ^ 1) : refs[i ^ 2] == m ? (i ^ 2) : (i ^ 3);
                out[i] = src[n];
            }
            *outRef = m;
        }
        ZelMbMergeSubPartitions_(out, subMbType);
        break;
    }
    default:
        ZEL_ASSERT_TEXT(0, "0", "ZelMbMergeBlMotion8x8_", kFile);
    }
}

// Gives each block marked intra the motion of an inter block, looking beside it first, then above
// or below, then diagonally. Marks are not cleared along the way, so a block filled here never
// becomes a donor and the result does not depend on the visiting order.
void ZelMbPredict2To3CopyMvsFromNeighborsForIntra8x8_(ZelH264Mb *mb)
{
    for (int k = 0; k < 4; ++k) {
        int xP = k % 2, yP = k / 2;
        if (!mb->procI8x8Blk[xP][yP]) continue;
        ZelUint8 sub, ref;
        if (!mb->procI8x8Blk[1 - xP][yP]) {
            // Stacked pair from the neighbour's column next to this block.
            int n = yP * 2 + (1 - xP);
            const ZelH264Mv *v = &mb->mvL0[4 * n];
            ref = mb->ref_idx_l0[n];
            sub = 1;
            ZelMbMergeBlMotion8x8_(ref, ref, ref, ref, v[xP], v[xP], v[2 + xP], v[2 + xP], &mb->mvL0[4 * k], &sub,
                                   &ref);
        } else if (!mb->procI8x8Blk[xP][1 - yP]) {
            // Side-by-side pair from the neighbour's row away from this block.
            int n = (1 - yP) * 2 + xP;
            const ZelH264Mv *v = &mb->mvL0[4 * n + 2 * (1 - yP)];
            ref = mb->ref_idx_l0[n];
            sub = 2;
            ZelMbMergeBlMotion8x8_(ref, ref, ref, ref, v[0], v[1], v[0], v[1], &mb->mvL0[4 * k], &sub, &ref);
        } else {
            // Holds when called from Predict2To3, which returns early if all four sources are
            // intra.
            ZEL_ASSERT_TEXT(!mb->procI8x8Blk[1 - xP][1 - yP], "!mb->procI8x8Blk[1-xP][1-yP]",
                            "ZelMbPredict2To3CopyMvsFromNeighborsForIntra8x8_", kFile);
            int n = (1 - yP) * 2 + (1 - xP);
            // Takes the donor's corner that touches this block: for k = 3 the donor is block 0 and
            // the vector is its entry 3, the bottom right.
            ZelH264Mv corner = mb->mvL0[4 * n + 2 * yP + xP];
            ref = mb->ref_idx_l0[n];
            sub = 0;
            for (int i = 0; i < 4; ++i) mb->mvL0[4 * k + i] = corner;
        }
        mb->sub_mb_type[k] = sub;
        mb->ref_idx_l0[k] = ref;
    }
}

// Covers addresses from firstMb up to but not including endMb, limited to the region left by the
// offsets. The first error ends the walk, and macroblocks predicted before it keep their new data.
ZelInt32 ZelMbPredictFromBl2To3_(ZelBool allIntra, const ZelInt32 ilpOffsets[4], ZelUint32 spatialMode,
                                 ZelBool copyIntraModes, ZelH264Mb *elMbs, const ZelH264Mb *blMbs,
                                 ZelUint32 elWidth, ZelUint32 elHeight, ZelUint32 blWidth, ZelUint32 blHeight,
                                 ZelUint32 firstMb, ZelUint32 endMb, ZelBool clear)
{
    if (spatialMode > ZEL_H264_SPATIAL_TWO_TO_THREE) return ZEL_H264_STATUS_UnsupportedSpatialScalability;
    ZelUint32 numEl = elWidth * elHeight;
    if (endMb > numEl) endMb = numEl;
    // Also protects the divisions by elWidth below.
    if (elWidth == 0 || firstMb >= endMb) return ZEL_H264_STATUS_Success;
    // Has to come before prediction. It resets the whole range, including macroblocks outside the
    // region, which then keep the default state; without clear they keep their earlier contents.
    if (clear)
        for (ZelUint32 a = firstMb; a < endMb; ++a) ResetRecord(&elMbs[a]);

    // Signed 64-bit values let a size minus an offset go negative, which gives an empty loop where
    // unsigned 32-bit arithmetic would wrap. Negative offsets count as 0.
    ZelInt64 off[4];
    for (int i = 0; i < 4; ++i) off[i] = ilpOffsets[i] < 0 ? 0 : ilpOffsets[i];
    const ZelInt64 L = off[0], T = off[1], R = off[2], B = off[3];
    const ZelInt64 firstRow = firstMb / elWidth, firstCol = firstMb % elWidth;
    const ZelInt64 lastRow = (endMb - 1) / elWidth;
    ZelInt64 rowEnd = lastRow < ZelInt64(elHeight) - B ? lastRow : ZelInt64(elHeight) - B;
    if (rowEnd > ZelInt64(elHeight) - 1) rowEnd = ZelInt64(elHeight) - 1;
    ZelInt64 colEnd = ZelInt64(elWidth) - 1;
    if (spatialMode != ZEL_H264_SPATIAL_TWO_TO_THREE) {
        // Rows end at the region's right edge; the range's end stops the last one.
        if (ZelInt64(elWidth) - R < colEnd) colEnd = ZelInt64(elWidth) - R;
    }

    for (ZelInt64 r = firstRow > T ? firstRow : T; r <= rowEnd; ++r) {
        ZelInt64 c = L;
        // Only the first row can begin in the middle; later rows start at the left offset.
        if (r == firstRow && firstCol > L) c = firstCol;
        for (; c <= colEnd; ++c) {
            ZelInt64 addr = r * elWidth + c;
            // Addresses rise through the walk, so the first one past the range ends it.
            if (addr >= ZelInt64(endMb)) return ZEL_H264_STATUS_Success;
            ZelH264Mb *el = &elMbs[addr];
            ZelUint64 dx = ZelUint64(c - L), dy = ZelUint64(r - T);
            if (spatialMode == ZEL_H264_SPATIAL_ONE_TO_ONE) {
                if (dx >= blWidth || dy >= blHeight) continue;
                PredictEqual(blMbs[dy * blWidth + dx], el, copyIntraModes);
            } else if (spatialMode == ZEL_H264_SPATIAL_ONE_TO_TWO) {
                ZelUint64 bx = dx / 2, by = dy / 2;
                if (bx >= blWidth || by >= blHeight) continue;
                const ZelH264Mb &bl = blMbs[by * blWidth + bx];
                // For dx = 5, dy = 2 the base is column 2, row 1, and the quadrant is 1 + 2 * 0 =
                // 1, its top right.
                ZelInt32 status = PredictDyadic(bl, ZelUint32((dx % 2) + 2 * (dy % 2)), el);
                if (status != ZEL_H264_STATUS_Success) return status;
                // Replaces the motion mode just chosen with intra-from-base; the copied vectors
                // and the residual flag stay in the record.
                if (allIntra && !IsIntra(bl)) SetIntraBl(el);
            } else {
                // Columns 0, 1, 2, 3 map to base columns 0, 0, 1, 2. A position beyond the base is
                // passed as blWidth or blHeight, which Predict2To3 turns into an intra-from-base
                // record, whereas the other ratios leave such a macroblock untouched.
                ZelUint64 bx = 2 * dx / 3, by = 2 * dy / 3;
                Predict2To3(blMbs, blWidth, blHeight, bx >= blWidth ? blWidth : ZelUint32(bx),
                            by >= blHeight ? blHeight : ZelUint32(by), ZelUint32(dx % 3), ZelUint32(dy % 3), el);
            }
        }
    }
    return ZEL_H264_STATUS_Success;
}

// Goes from base to enhancement layer, so one base macroblock writes up to four records. The
// address limits are used as given, and both arrays must cover them.
ZelInt32 ZelMbPredictFromBl1To2_(ZelUint32 spatialMode, ZelBool copyIntraModes, const ZelH264Mb *blMbs,
                                 ZelH264Mb *elMbs, ZelUint32 blWidth, ZelUint32 firstBlMb, ZelUint32 endBlMb,
                                 ZelBool oddWidth, ZelUint32 fullRowsEnd)
{
    if (spatialMode == ZEL_H264_SPATIAL_ONE_TO_ONE) {
        for (ZelUint32 j = firstBlMb; j < endBlMb; ++j) PredictEqual(blMbs[j], &elMbs[j], copyIntraModes);
        return ZEL_H264_STATUS_Success;
    }
    if (spatialMode != ZEL_H264_SPATIAL_ONE_TO_TWO) return ZEL_H264_STATUS_UnsupportedSpatialScalability;
    if (blWidth == 0) return ZEL_H264_STATUS_Success;
    // An odd enhancement width leaves the last base column with only its left half in use. With
    // blWidth = 5 the width is 9, and base macroblock 9 (x = 4, y = 1) writes addresses 26 and 35
    // only.
    const ZelUint32 elWidth = 2 * blWidth - (oddWidth ? 1 : 0);
    for (ZelUint32 j = firstBlMb; j < endBlMb; ++j) {
        ZelUint32 x = j % blWidth, y = j / blWidth;
        bool right = !(oddWidth && x == blWidth - 1);
        // Base addresses from fullRowsEnd on produce just their upper two macroblocks, which suits
        // an enhancement layer with an odd number of rows.
        bool lower = j < fullRowsEnd;
        for (ZelUint32 u = 0; u < 4; ++u) {
            if ((u & 1) && !right) continue;
            if ((u & 2) && !lower) continue;
            ZelH264Mb *el = &elMbs[(2 * y + (u >> 1)) * elWidth + 2 * x + (u & 1)];
            ZelInt32 status = PredictDyadic(blMbs[j], u, el);
            if (status != ZEL_H264_STATUS_Success) return status;
        }
    }
    return ZEL_H264_STATUS_Success;
}

} // extern "C"
