// The sample filters work line by line across an edge; the strengths follow the position tables
// so that one loop serves both directions.
#include "Video/H264/Codec/Common/ZelH264Deblock.h"

#include <cstdlib>
#include <cstring>

namespace {

// Smooths block edges in place in a decoded picture. The pass functions walk macroblock addresses
// in rising order and decide which outer edges take part; the strength functions then give each
// direction sixteen values, four segments for each of four edges, and Edges hands them to the
// selected edge routine. The plain routine turns quantisers and offsets into thresholds from the
// constant tables and filters line by line. Vertical edges must be finished before horizontal
// ones, and earlier macroblocks before later ones, because each step reads samples the previous
// ones changed.
constexpr ZelUint8 kVerticalBlocks[16] = {0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15};
// Position 4k + s names the block just after edge k at segment s, so the block before an inner
// edge is four positions back and a neighbour's touching block is at 12 + s. In the vertical table
// position 5 is block 3 and position 1 is block 2, its left neighbour.
constexpr ZelUint8 kHorizontalBlocks[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

constexpr ZelH264DeblockOrder MakeOrder(const ZelUint8 *blocks)
{
    ZelH264DeblockOrder o{};
    for (int i = 0; i < 16; ++i) {
        o.block[i] = blocks[i];
        // Blocks are numbered four to an 8x8 partition, so block 11 lies in partition 2 at index
        // 3.
        o.partition[i] = ZelUint8(blocks[i] / 4);
        o.sub[i] = ZelUint8(blocks[i] % 4);
    }
    return o;
}

constexpr ZelUint8 kAlpha[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   4,   4,
                                 5,  6,  7,  8,  9,  10, 12, 13, 15, 17, 20,  22,  25,  28,  32,  36,  40,  45,
                                 50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
constexpr ZelUint8 kBeta[52] = {0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  2,  2,
                                2, 3, 3, 3, 3, 4, 4,  4,  6,  6,  7,  7,  8,  8,  9,  9,  10, 10,
                                11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// tC0 for bS 1, 2, 3 from index 17 on (below it every entry is 0).
constexpr ZelUint8 kTc0From17[35][3] = {
    {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 1, 1}, {0, 1, 1}, {1, 1, 1},   {1, 1, 1},   {1, 1, 1},
    {1, 1, 1}, {1, 1, 2}, {1, 1, 2}, {1, 1, 2}, {1, 1, 2}, {1, 2, 3}, {1, 2, 3},   {2, 2, 3},   {2, 2, 4},
    {2, 3, 4}, {2, 3, 4}, {3, 3, 5}, {3, 4, 6}, {3, 4, 6}, {4, 5, 7}, {4, 5, 8},   {4, 6, 9},   {5, 7, 10},
    {6, 8, 11}, {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

constexpr ZelH264DeblockTables MakeTables()
{
    ZelH264DeblockTables t{};
    t.vertical = MakeOrder(kVerticalBlocks);
    t.horizontal = MakeOrder(kHorizontalBlocks);
    for (int i = 0; i < 52; ++i) {
        t.alpha[i] = kAlpha[i];
        t.beta[i] = kBeta[i];
        // Columns 0 and 4 keep the zero from the initialiser, so a strength of 0 to 4 can index
        // the row directly. The strong filter takes no tc0, so column 4 needs no value.
        for (int b = 1; b <= 3; ++b) t.tc0[i][b] = i >= 17 ? kTc0From17[i - 17][b - 1] : 0;
    }
    return t;
}

inline int Clip3(int lo, int hi, int v)
{
    return v < lo ? lo : v > hi ? hi : v;
}

inline ZelUint8 Clip1(int v)
{
    return ZelUint8(Clip3(0, 255, v));
}

// One line across an edge: p_i at -(i + 1) steps, q_i at i steps.
void FilterLine(ZelUint8 *q0p, ZelInt32 step, int bS, int alpha, int beta, int tc0, bool strong, bool chroma)
{
    if (bS == 0) return;
    // The samples are copied before anything is written, so every formula below works on
    // unfiltered values whatever the order of the stores.
    const int p0 = q0p[-step], p1 = q0p[-2 * step], q0 = q0p[0], q1 = q0p[step];
    // The comparisons are strict, so an alpha or beta of 0 switches the line off. That covers
    // table indices below 16 and threshold slots that were never filled. A step of alpha or more
    // is taken as real picture content and kept.
    if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta)) return;
    if (chroma) {
        if (strong) {
            q0p[-step] = ZelUint8((2 * p1 + p0 + q1 + 2) >> 2);
            q0p[0] = ZelUint8((2 * q1 + q0 + p1 + 2) >> 2);
        } else {
            const int tc = tc0 + 1;
            // Chroma moves only p0 and q0, by at most tc0 + 1. With p1 = p0 = 60, q0 = q1 = 68 and
            // tc0 = 1, delta is (32 - 8 + 4) >> 3 = 3, clipped to 2, which gives 62 and 66.
            const int delta = Clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
            q0p[-step] = Clip1(p0 + delta);
            q0p[0] = Clip1(q0 - delta);
        }
        return;
    }
    const int p2 = q0p[-3 * step], q2 = q0p[2 * step];
    // ap and aq tell whether each side is flat up to its third sample; only a flat side has more
    // than its edge sample changed.
    const bool ap = std::abs(p2 - p0) < beta, aq = std::abs(q2 - q0) < beta;
    if (strong) {
        // The long smoothing also needs a small step over the edge: with alpha 40 the difference
        // must be below 12. Otherwise the side falls back to changing its edge sample alone.
        const bool small = std::abs(p0 - q0) < ((alpha >> 2) + 2);
        if (ap && small) {
            const int p3 = q0p[-4 * step];
            q0p[-step] = ZelUint8((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
            q0p[-2 * step] = ZelUint8((p2 + p1 + p0 + q0 + 2) >> 2);
            q0p[-3 * step] = ZelUint8((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
        } else {
            q0p[-step] = ZelUint8((2 * p1 + p0 + q1 + 2) >> 2);
        }
        if (aq && small) {
            const int q3 = q0p[3 * step];
            q0p[0] = ZelUint8((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
            q0p[step] = ZelUint8((p0 + q0 + q1 + q2 + 2) >> 2);
            q0p[2 * step] = ZelUint8((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
        } else {
            q0p[0] = ZelUint8((2 * q1 + q0 + p1 + 2) >> 2);
        }
        return;
    }
    // Each flat side widens the clipping range by one. With 60 60 60 | 68 68 68, tc0 = 1 and both
    // sides flat, tc is 3 and delta 3, so p0 and q0 become 63 and 65, and the lines below move p1
    // to 61 and q1 to 67.
    const int tc = tc0 + ap + aq;
    const int delta = Clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
    q0p[-step] = Clip1(p0 + delta);
    q0p[0] = Clip1(q0 - delta);
    // No clip to 0..255 is needed: unclipped, the sum is the mean of p2 and the p0/q0 average, and
    // limiting the change by tc0 only keeps it nearer to p1.
    if (ap) q0p[-2 * step] = ZelUint8(p1 + Clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1));
    if (aq) q0p[step] = ZelUint8(q1 + Clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1));
}

bool AllFour(const ZelUint8 *bS, int v)
{
    return bS[0] == v && bS[1] == v && bS[2] == v && bS[3] == v;
}

bool AnyOfFour(const ZelUint8 *bS)
{
    return (bS[0] | bS[1] | bS[2] | bS[3]) != 0;
}

// across: the step across an edge; along: the step from one line to the next.
void Luma(ZelUint8 *pixels, ZelInt32 across, ZelInt32 along, const ZelUint8 *alpha, const ZelUint8 *beta,
          const ZelUint8 *tc0, const ZelUint8 *bS)
{
    // One test serves the whole edge because the strength functions set 4 for all four segments of
    // a macroblock edge or for none. Inner edges never reach 4.
    const bool strong = AllFour(bS, 4);
    for (int k = 0; k < 4; ++k) {
        if (!AnyOfFour(bS + 4 * k)) continue;
        // Threshold slot 0 belongs to the macroblock edge, whose quantiser is averaged with the
        // neighbour's; slot 1 serves all three inner edges.
        const int e = k ? 1 : 0;
        for (int line = 0; line < 16; ++line) {
            const int i = 4 * k + line / 4;
            FilterLine(pixels + 4 * k * across + line * along, across, bS[i], alpha[e], beta[e], tc0[i],
                       k == 0 && strong, false);
        }
    }
}

void Chroma(ZelUint8 *pixels, ZelInt32 across, ZelInt32 along, const ZelUint8 *alpha, const ZelUint8 *beta,
            const ZelUint8 *tc0, const ZelUint8 *bS)
{
    const bool strong = AllFour(bS, 4);
    for (int k = 0; k < 2; ++k) {
        const ZelUint8 *b = bS + 8 * k;
        if (!AnyOfFour(b)) continue;
        for (int line = 0; line < 8; ++line) {
            const int s = line / 2;
            FilterLine(pixels + 4 * k * across + line * along, across, b[s], alpha[k], beta[k], tc0[4 * k + s],
                       k == 0 && strong, true);
        }
    }
}

inline bool Intra(const ZelH264Mb *mb)
{
    // This relies on all intra modes being numbered at or below ZEL_H264_MB_INTRA_MAX and all
    // others above it.
    return mb->mode <= ZEL_H264_MB_INTRA_MAX;
}

inline bool MotionCompared(int mode)
{
    // Both sides of a macroblock edge must have one of these modes before their motion is
    // compared; otherwise the strength from coefficients stands.
    return mode == 31 || mode == 47 || mode == 159;
}

inline bool SingleMotion(const ZelH264Mb *mb)
{
    // Such a macroblock is treated as having one vector and one reference, so entry 0 speaks for
    // every block.
    return mb->mode == ZEL_H264_MB_PSKIP || mb->mb_type == 0;
}

inline bool FarApart(const ZelH264Mv &a, const ZelH264Mv &b)
{
    // Both halves set the same limit, since for integers above 3 means at least 4: a difference of
    // 3 is near, 4 is far. In H.264's quarter-sample units that is one whole luma sample.
    return std::abs(ZelInt32(a.x) - ZelInt32(b.x)) > 3 || std::abs(ZelInt32(a.y) - ZelInt32(b.y)) >= 4;
}

// Filters one direction of mb with the given strengths; chroma only when wanted.
void Edges(ZelVideoCodecImage *image, ZelH264Mb *mb, bool vertical, const ZelH264Mb *neighbour, const ZelUint8 *bS,
           ZelInt8 offsetA, ZelInt8 offsetB, bool chroma)
{
    // The order Y, Cb, Cr is fixed: the edge routine reads entry 0 for luma and entry 1 + plane
    // for chroma.
    const ZelUint8 qps[3] = {mb->deblockQp, mb->deblockQpCb, mb->deblockQpCr};
    ZelUint8 *luma = image->lumaOrigin + mb->lumaOffset;
    ZelUint8 *cb = chroma ? image->uOrigin + mb->chromaOffset : nullptr;
    ZelUint8 *cr = chroma ? image->vOrigin + mb->chromaOffset : nullptr;
    ZelH264DeblockMbEdges(luma, vertical, ZelInt32(image->lumaPitch), cb, cr, ZelInt32(image->chromaPitch), qps,
                          neighbour, bS, offsetA, offsetB);
}

void DeblockMb(ZelVideoCodecImage *image, ZelH264Mb *mb, bool leftFlag, bool topFlag, ZelUint32 widthInMbs,
               ZelInt8 offsetA, ZelInt8 offsetB, ZelUint8 intraBlFlag, bool chroma)
{
    // A null neighbour is how an edge that must stay unfiltered is passed on; the pointers assume
    // mb sits in the picture's row-by-row array.
    ZelH264DeblockMbDirections(image, mb, leftFlag ? mb - 1 : nullptr, topFlag ? mb - widthInMbs : nullptr, offsetA,
                               offsetB, intraBlFlag, chroma);
}

void DeblockIntraMb(ZelVideoCodecImage *image, ZelH264Mb *mb, bool leftFlag, bool topFlag, ZelUint32 widthInMbs,
                    ZelInt8 offsetA, ZelInt8 offsetB, ZelUint8 intraBlFlag, bool chroma)
{
    const ZelH264DeblockTables &t = ZelH264DeblockTable;
    for (int dir = 0; dir < 2; ++dir) {
        const bool vertical = dir == 0;
        const ZelH264DeblockOrder &o = vertical ? t.vertical : t.horizontal;
        const bool flag = vertical ? leftFlag : topFlag;
        const ZelH264Mb *n = flag ? (vertical ? mb - 1 : mb - widthInMbs) : nullptr;
        ZelUint8 bS[16] = {};
        // An outer edge towards a non-intra neighbour keeps strength 0 and is left alone, so this
        // path changes outer edges only between two intra macroblocks.
        if (n && Intra(n)) {
            const bool bothBl = intraBlFlag && mb->mode == ZEL_H264_MB_INTRABL && n->mode == ZEL_H264_MB_INTRABL;
            for (int s = 0; s < 4; ++s)
                bS[s] = bothBl ? ZelUint8((mb->nonZeroCoefs[o.block[s]] | n->nonZeroCoefs[o.block[12 + s]]) != 0) : 4;
        }
        ZelH264DeblockIntraInnerStrength_(mb, o.block, intraBlFlag, bS);
        // With the 8x8 transform there is no block boundary at luma edges 1 and 3, so their
        // strengths are cleared. This has to follow the inner strengths, which write all of 4 to
        // 15. Chroma reads only edges 0 and 2 and is not affected.
        if (mb->transform_size_8x8_flag) {
            std::memset(bS + 4, 0, 4);
            std::memset(bS + 12, 0, 4);
        }
        Edges(image, mb, vertical, AnyOfFour(bS) ? n : nullptr, bS, offsetA, offsetB, chroma);
    }
}

void DeblockBoundary(ZelVideoCodecImage *image, ZelH264Mb *mb, bool leftFlag, bool topFlag, ZelUint32 widthInMbs,
                     ZelInt8 offsetA, ZelInt8 offsetB, ZelUint8 intraBlFlag, bool chroma)
{
    if (leftFlag) {
        // Entries 4 to 15 stay zero, so the inner edges are not filtered by this pass.
        ZelUint8 bS[16] = {};
        ZelH264DeblockEdgeStrength_Sse_(mb, 1, mb - 1, intraBlFlag, bS);
        Edges(image, mb, true, mb - 1, bS, offsetA, offsetB, chroma);
    }
    if (topFlag) {
        ZelUint8 bS[16] = {};
        ZelH264DeblockEdgeStrength_Sse_(mb, 0, mb - widthInMbs, intraBlFlag, bS);
        Edges(image, mb, false, mb - widthInMbs, bS, offsetA, offsetB, chroma);
    }
}

// Modes 4 to 6 filter luma as 0, 2 and 3 and leave chroma alone.
inline int LumaMode(int mode)
{
    return mode >= 4 && mode <= 6 ? (mode == 4 ? 0 : mode - 3) : mode;
}

inline bool ChromaFiltered(int mode)
{
    return !(mode >= 4 && mode <= 6);
}

} // namespace

extern "C" {

// MakeTables is constexpr over constant data, so the table is ready before any run-time
// initialiser could read it.
const ZelH264DeblockTables ZelH264DeblockTable = MakeTables();

void ZelH264DeblockEdgeStrength_(const ZelH264Mb *mb, ZelUint8, const ZelH264Mb *n, const ZelUint8 *blockOrder,
                                 const ZelUint8 *partitionOrder, const ZelUint8 *, ZelUint8 intraBlFlag, ZelUint8 *bS)
{
    // Only bS[0..3] are written. Entry s pairs this macroblock's first column or row with the
    // neighbour's last: for the left edge, segment 1 compares block 2 here with block 7 of the
    // neighbour.
    const ZelUint8 *bo = blockOrder;
    // Intra on either side settles the matter before motion is looked at. Without intraBlFlag the
    // result is 4. With it, two I_BL sides give 0 or 1 by coefficients, and I_BL beside a mode of
    // 16 or more gives 1, or 2 when the low bit of that other side's flag is set.
    if (Intra(mb) || Intra(n)) {
        const bool mBl = mb->mode == ZEL_H264_MB_INTRABL, nBl = n->mode == ZEL_H264_MB_INTRABL;
        for (int s = 0; s < 4; ++s) {
            const int mFlag = mb->nonZeroCoefs[bo[s]], nFlag = n->nonZeroCoefs[bo[12 + s]];
            if (!intraBlFlag)
                bS[s] = 4;
            else if (mBl && nBl)
                bS[s] = ZelUint8((mFlag | nFlag) != 0);
            else if (mBl && n->mode >= 16)
                bS[s] = ZelUint8(1 + (nFlag & 1));
            else if (nBl && mb->mode >= 16)
                bS[s] = ZelUint8(1 + (mFlag & 1));
            else
                bS[s] = 4;
        }
        return;
    }
    // Coefficients on either side give 2 and outrank motion; the steps below only raise a 0 to 1.
    for (int s = 0; s < 4; ++s) bS[s] = (mb->nonZeroCoefs[bo[s]] | n->nonZeroCoefs[bo[12 + s]]) ? 2 : 0;
    if (!MotionCompared(mb->mode) || !MotionCompared(n->mode)) return;
    if (SingleMotion(mb) && SingleMotion(n)) {
        if (FarApart(mb->mvL0[0], n->mvL0[0]) || mb->refPicId[0] != n->refPicId[0]) {
            for (int s = 0; s < 4; ++s)
                if (bS[s] == 0) bS[s] = 1;
        }
        return;
    }
    for (int s = 0; s < 4; ++s) {
        if (bS[s]) continue;
        const bool far = FarApart(mb->mvL0[bo[s]], n->mvL0[bo[12 + s]]);
        // References are stored per 8x8 partition and vectors per 4x4 block, hence the two order
        // tables.
        const bool other = mb->refPicId[partitionOrder[s]] != n->refPicId[partitionOrder[12 + s]];
        bS[s] = ZelUint8(far || other);
    }
}

void ZelH264DeblockInnerStrength_(const ZelH264Mb *mb, const ZelUint8 *blockOrder, const ZelUint8 *partitionOrder,
                                  const ZelUint8 *, ZelUint8, ZelUint8 intraBlFlag, ZelUint8 *bS)
{
    const ZelUint8 *bo = blockOrder;
    const int mode = mb->mode;
    for (int i = 4; i < 16; ++i) {
        // a and b are the blocks before and after the edge within this macroblock. For vertical
        // edges, position 6 compares block 8 with block 9.
        const int a = bo[i - 4], b = bo[i];
        const bool coefs = (mb->nonZeroCoefs[a] | mb->nonZeroCoefs[b]) != 0;
        if (mode == ZEL_H264_MB_INTRABL && intraBlFlag) {
            bS[i] = ZelUint8(coefs);
        } else if (mode <= ZEL_H264_MB_INTRA_MAX) {
            // Every intra mode (I_BL without its own rules included).
            bS[i] = 3;
        } else if (mode == ZEL_H264_MB_PSKIP || mode == ZEL_H264_MB_BSKIP) {
            // B_Skip takes the skipped macroblock's rule: one motion, no coefficients.
            bS[i] = 0;
        } else {
            // 31, 159, 191 and every other inter mode: coefficients, then motion inside.
            bS[i] = coefs ? 2 : 0;
            // mb_type 0 means one motion for the whole macroblock, so there is no difference to
            // look for and a segment without coefficients stays 0.
            if (!bS[i] && mb->mb_type != 0) {
                const bool far = FarApart(mb->mvL0[a], mb->mvL0[b]);
                bS[i] = ZelUint8(far || mb->refPicId[partitionOrder[i - 4]] != mb->refPicId[partitionOrder[i]]);
            }
        }
    }
}

void ZelH264DeblockIntraInnerStrength_(const ZelH264Mb *mb, const ZelUint8 *blockOrder, ZelUint8 intraBlFlag,
                                       ZelUint8 *bS)
{
    // The macroblock's mode is tested only for I_BL; anything else gets 3, so the caller must
    // already know that it is intra.
    const bool bl = intraBlFlag && mb->mode == ZEL_H264_MB_INTRABL;
    for (int i = 4; i < 16; ++i)
        bS[i] = bl ? ZelUint8((mb->nonZeroCoefs[blockOrder[i - 4]] | mb->nonZeroCoefs[blockOrder[i]]) != 0) : 3;
}

void ZelH264DeblockMbDirections_(ZelVideoCodecImage *image, ZelH264Mb *mb, const ZelH264Mb *left,
                                 const ZelH264Mb *top, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB,
                                 ZelUint8 intraBlFlag, ZelUint8 chroma)
{
    for (int dir = 0; dir < 2; ++dir) {
        const bool vertical = dir == 0;
        const ZelH264Mb *n = vertical ? left : top;
        ZelUint8 bS[16] = {};
        // Without a neighbour the first four strengths stay 0, which switches the outer edge off
        // while the inner edges still run.
        if (n) ZelH264DeblockEdgeStrength_Sse_(mb, vertical, n, intraBlFlag, bS);
        ZelH264DeblockInnerStrength_Sse_(mb, vertical, intraBlFlag, bS);
        if (mb->transform_size_8x8_flag) {
            std::memset(bS + 4, 0, 4);
            std::memset(bS + 12, 0, 4);
        }
        Edges(image, mb, vertical, n, bS, filterOffsetA, filterOffsetB, chroma != 0);
    }
}

void ZelH264DeblockMbEdges_C_(ZelUint8 *luma, ZelUint8 vertical, ZelInt32 lumaPitch, ZelUint8 *cb, ZelUint8 *cr,
                              ZelInt32 chromaPitch, const ZelUint8 *qps, const ZelH264Mb *neighbour, const ZelUint8 *bS,
                            ZelInt8 filterOffsetA, ZelInt8 filterOffsetB)
{
    const ZelH264DeblockTables &t = ZelH264DeblockTable;
    const bool b0 = AnyOfFour(bS), b1 = AnyOfFour(bS + 4), b2 = AnyOfFour(bS + 8), b3 = AnyOfFour(bS + 12);
    if (!b0 && !b2 && !b1 && !b3) return;
    // Chroma uses strengths of edges 0 and 2 only, so it has nothing to do when both are zero,
    // even if edges 1 or 3 are active in luma.
    const bool chroma = (b0 || b2) && cb && cr;
    auto params = [&](int qpav, ZelUint8 &alpha, ZelUint8 &beta, const ZelUint8 *strengths, ZelUint8 *tc0, int n) {
        // The clip keeps quantiser plus offset inside the 52-entry tables. Offset A drives alpha
        // and tc0, offset B drives beta.
        const int indexA = Clip3(0, 51, qpav + filterOffsetA), indexB = Clip3(0, 51, qpav + filterOffsetB);
        alpha = t.alpha[indexA];
        beta = t.beta[indexB];
        for (int s = 0; s < n; ++s) tc0[s] = t.tc0[indexA][strengths[s] > 4 ? 4 : strengths[s]];
    };
    ZelUint8 alpha[2] = {}, beta[2] = {}, tc0[16] = {};
    // The outer edge uses the rounded mean of both quantisers. With 28 and 33 and zero offsets the
    // index is 31, so alpha is 28, beta 8, and tc0 is 1, 2 or 3 for strengths 1, 2 or 3.
    if (b0 && neighbour) params((qps[0] + neighbour->deblockQp + 1) >> 1, alpha[0], beta[0], bS, tc0, 4);
    if (b1 || b2 || b3) params(qps[0], alpha[1], beta[1], bS + 4, tc0 + 4, 12);
    ZelUint8 bSLuma[16];
    // bS belongs to the caller and is const, so the outer edge of a macroblock without a neighbour
    // is cleared in a copy.
    std::memcpy(bSLuma, bS, 16);
    if (!neighbour) std::memset(bSLuma, 0, 4);
    if (vertical)
        ZelH264DeblockLumaV_C_(luma, lumaPitch, alpha, beta, tc0, bSLuma);
    else
        ZelH264DeblockLumaH_C_(luma, lumaPitch, alpha, beta, tc0, bSLuma);
    if (!chroma) return;
    for (int plane = 0; plane < 2; ++plane) {
        // Each plane averages its own chroma quantiser with the neighbour's for the same plane, so
        // Cb and Cr can get different thresholds from the same strengths.
        const int own = qps[1 + plane];
        ZelUint8 ca[2] = {}, cbeta[2] = {}, ctc0[8] = {};
        if (b0 && neighbour) {
            const int other = plane ? neighbour->deblockQpCr : neighbour->deblockQpCb;
            params((own + other + 1) >> 1, ca[0], cbeta[0], bSLuma, ctc0, 4);
        }
        if (b2) params(own, ca[1], cbeta[1], bS + 8, ctc0 + 4, 4);
        ZelUint8 *p = plane ? cr : cb;
        if (vertical)
            ZelH264DeblockChromaV_C_(p, chromaPitch, ca, cbeta, ctc0, bSLuma);
        else
            ZelH264DeblockChromaH_C_(p, chromaPitch, ca, cbeta, ctc0, bSLuma);
    }
}

void ZelH264DeblockLumaV_C_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                              const ZelUint8 *tc0, const ZelUint8 *bS)
{
    // A vertical edge is crossed by stepping one sample and followed by stepping one row; the
    // horizontal kernels swap the two steps.
    Luma(pixels, 1, pitch, alpha, beta, tc0, bS);
}

void ZelH264DeblockLumaH_C_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                              const ZelUint8 *tc0, const ZelUint8 *bS)
{
    Luma(pixels, pitch, 1, alpha, beta, tc0, bS);
}

void ZelH264DeblockChromaV_C_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                                const ZelUint8 *tc0, const ZelUint8 *bS)
{
    Chroma(pixels, 1, pitch, alpha, beta, tc0, bS);
}

void ZelH264DeblockChromaH_C_(ZelUint8 *pixels, ZelInt32 pitch, const ZelUint8 *alpha, const ZelUint8 *beta,
                                const ZelUint8 *tc0, const ZelUint8 *bS)
{
    Chroma(pixels, pitch, 1, alpha, beta, tc0, bS);
}

void ZelH264DeblockMb_(ZelVideoCodecImage *image, ZelH264Mb *mb, ZelUint8 leftFlag, ZelUint8 topFlag,
                       ZelUint32 widthInMbs, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB, ZelUint8 intraBlFlag)
{
    // disable_deblocking_filter_idc decides only about chroma here; whether to filter at all, and
    // which outer edges, is the caller's choice through the call and its flags.
    DeblockMb(image, mb, leftFlag, topFlag, widthInMbs, filterOffsetA, filterOffsetB, intraBlFlag,
              ChromaFiltered(mb->disable_deblocking_filter_idc));
}

void ZelH264DeblockIntraMb_(ZelVideoCodecImage *image, ZelH264Mb *mb, ZelUint8 leftFlag, ZelUint8 topFlag,
                            ZelUint32 widthInMbs, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB, ZelUint8 intraBlFlag)
{
    DeblockIntraMb(image, mb, leftFlag, topFlag, widthInMbs, filterOffsetA, filterOffsetB, intraBlFlag, true);
}

void ZelH264DeblockMbBoundary_(ZelVideoCodecImage *image, ZelH264Mb *mb, ZelUint8 leftFlag, ZelUint8 topFlag,
                               ZelUint32 widthInMbs, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB,
                               ZelUint8 intraBlFlag)
{
    DeblockBoundary(image, mb, leftFlag, topFlag, widthInMbs, filterOffsetA, filterOffsetB, intraBlFlag,
                    ChromaFiltered(mb->disable_deblocking_filter_idc));
}

void ZelH264DeblockMbs_(ZelVideoCodecImage *image, ZelH264Mb *mbs, const ZelUint8 *availability, ZelUint32 widthInMbs,
                        ZelUint32 firstMb, ZelUint32 lastMb, ZelUint8 intraBlFlag)
{
    for (ZelUint32 a = firstMb; a <= lastMb; ++a) {
        ZelH264Mb *mb = &mbs[a];
        const int mode = LumaMode(mb->disable_deblocking_filter_idc);
        if (mb->deblocked || mode == 1) continue;
        // Taking over decoded here keeps a later call over an overlapping range from filtering a
        // finished macroblock again, which would smooth its samples twice.
        mb->deblocked = mb->decoded;
        // Picture borders have no neighbour to filter against. With 20 macroblocks per row,
        // address 40 is column 0 of row 2: no left edge, but a top one.
        bool left = a % widthInMbs > 0, top = a / widthInMbs > 0;
        // Modes 2 and 3 keep an outer edge only if the neighbour is marked available; mode 0
        // ignores availability and stops only at the picture border.
        if (mode == 2 || mode == 3) {
            left = left && (availability[a] & ZEL_H264_AVAIL_A);
            top = top && (availability[a] & ZEL_H264_AVAIL_B);
        }
        DeblockMb(image, mb, left, top, widthInMbs, mb->filterOffsetA, mb->filterOffsetB, intraBlFlag,
                  ChromaFiltered(mb->disable_deblocking_filter_idc));
    }
}

void ZelH264DeblockPicture_(ZelVideoCodecImage *image, ZelH264Mb *mbs, const ZelUint8 *availability,
                            ZelUint32 widthInMbs, ZelUint32 numMbs, ZelUint8 intraBlFlag)
{
    for (ZelUint32 a = 0; a < numMbs; ++a) {
        // This is the complement of the test for modes 2 and 3 in ZelH264DeblockMbs_: the
        // neighbour lies inside the picture but is not marked available. The two passes together
        // therefore cover each such outer edge once.
        const bool leftCross = a % widthInMbs > 0 && !(availability[a] & ZEL_H264_AVAIL_A);
        const bool topCross = a / widthInMbs > 0 && !(availability[a] & ZEL_H264_AVAIL_B);
        if (!leftCross && !topCross) continue;
        ZelH264Mb *mb = &mbs[a];
        DeblockBoundary(image, mb, leftCross, topCross, widthInMbs, mb->filterOffsetA, mb->filterOffsetB, intraBlFlag,
                        ChromaFiltered(mb->disable_deblocking_filter_idc));
    }
}

void ZelH264DeblockMbRange_(ZelVideoCodecImage *image, ZelH264Mb *mbs, const ZelUint8 *availability,
                            ZelUint32 widthInMbs, ZelUint32 firstMb, ZelUint32 lastMb, ZelUint8 intraBlFlag,
                            ZelUint8 mode, ZelInt8 filterOffsetA, ZelInt8 filterOffsetB)
{
    // One mode and one pair of offsets, given by the caller, apply to the whole range; the
    // macroblocks' own filter settings and their deblocked flags are neither read nor changed.
    const int lumaMode = LumaMode(mode);
    if (lumaMode == 1) return;
    for (ZelUint32 a = firstMb; a <= lastMb; ++a) {
        ZelH264Mb *mb = &mbs[a];
        if (!Intra(mb)) continue;
        bool left = a % widthInMbs > 0, top = a / widthInMbs > 0;
        if (lumaMode == 2 || lumaMode == 3) {
            left = left && (availability[a] & ZEL_H264_AVAIL_A);
            top = top && (availability[a] & ZEL_H264_AVAIL_B);
        }
        DeblockIntraMb(image, mb, left, top, widthInMbs, filterOffsetA, filterOffsetB, intraBlFlag,
                       ChromaFiltered(mode));
    }
}

} // extern "C"
