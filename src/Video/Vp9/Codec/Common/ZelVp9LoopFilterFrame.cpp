/*
 * Finds the block edges of a picture that are to be smoothed and passes them to the kernels in
 * ZelVp9LoopFilterKernels, which must already be filled. One 32-bit word per 8x8 luma block
 * carries the strengths, the filter types of its top and left edges and flags for the edges in its
 * middle, with separate fields for luma and chroma. Region goes through 64x64 superblocks and
 * calls the four walkers, which decode the words and let Pair and PairChroma join neighbouring
 * pieces into fewer kernel calls. Samples change in place and nearby edges overlap, so the order
 * of edges is part of the result. Two simpler passes filter luma only, starting from superblocks
 * off the border.
 */
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterFrame.h"

#include <algorithm>

#include "Video/Vp9/Codec/Common/ZelVp9LoopFilter.h"

namespace {

// The strengths of an edge word; the threshold from the luma or the chroma copy.
struct Set {
    ZelInt32 limit, blimit, thresh;
};
// Luma takes its threshold from bits 16-17 and chroma from bits 24-25, while limit and blimit are
// common to both.
Set Luma(ZelUint32 w) { return {ZelInt32(w & 0xFF), ZelInt32((w >> 8) & 0xFF), ZelInt32((w >> 16) & 3)}; }
Set Chroma(ZelUint32 w) { return {ZelInt32(w & 0xFF), ZelInt32((w >> 8) & 0xFF), ZelInt32((w >> 24) & 3)}; }

// Bit positions within an edge word. Top and left are two-bit filter types and the internal ones
// are single flags, so luma fills bits 18-23 and chroma bits 26-31, each above its own threshold.
constexpr int kLumaTop = 20, kLumaLeft = 22, kLumaInternalH = 18, kLumaInternalV = 19;
constexpr int kChromaTop = 28, kChromaLeft = 30, kChromaInternalH = 26, kChromaInternalV = 27;

// Zero means the edge is not filtered; 1 to 3 are the kernel's filter types.
ZelInt32 Code(ZelUint32 w, int bit) { return ZelInt32((w >> bit) & 3); }
// Where the result is passed on as a type, true becomes 1, so edges inside a block get the 4-tap
// filter.
bool Flag(ZelUint32 w, int bit) { return ((w >> bit) & 1) != 0; }

using EdgeFn = ZelVp9LoopFilterEdgeFn;

void Call(EdgeFn f, ZelUint32 count, ZelUint8 *s, ZelInt32 pitch, ZelInt32 code, Set a, Set b)
{
    f(count, s, pitch, code, a.limit, a.blimit, a.thresh, b.limit, b.blimit, b.thresh);
}

// A piece's strengths packed for the piece kernels: limit, blimit, thresh in bytes 0-2.
ZelUint32 LumaSet(ZelUint32 w) { return w & 0x3FFFF; }
// Moves the chroma threshold from bits 24-25 down to 16-17: 0x02001410 becomes 0x21410, which is
// limit 16, blimit 20, thresh 2.
ZelUint32 ChromaSet(ZelUint32 w) { return (w & 0xFFFF) | ((w >> 8) & 0x30000); }

// Two pieces of one edge that follow each other (the second `step` samples on), each with its
// type: one call when both types are equal and non-zero, else one call per piece.
void Pair(ZelVp9LoopFilterPiecesFn f, ZelUint8 *s, std::ptrdiff_t step, ZelInt32 pitch, ZelInt32 typeA, ZelInt32 typeB,
          ZelUint32 setA, ZelUint32 setB)
{
    if (typeA != 0 && typeA == typeB) {
        f(typeA, s, s + step, pitch, setA, setB);
        return;
    }
    // With a null second piece the last argument is ignored, so setA is simply repeated.
    if (typeA != 0) f(typeA, s, nullptr, pitch, setA, setA);
    if (typeB != 0) f(typeB, s + step, nullptr, pitch, setB, setB);
}

// Chroma: two pieces that follow each other on each plane in one call per plane when their types
// are equal, else each piece on both planes in one call.
void PairChroma(ZelVp9LoopFilterPiecesFn f, ZelUint8 *u, ZelUint8 *v, std::ptrdiff_t step, ZelInt32 pitch, ZelInt32 typeA,
                ZelInt32 typeB, ZelUint32 setA, ZelUint32 setB)
{
    if (typeA != 0 && typeA == typeB) {
        f(typeA, u, u + step, pitch, setA, setB);
        f(typeA, v, v + step, pitch, setA, setB);
        return;
    }
    // U and V share their types and strengths, so with unequal types the two planes can still fill
    // one call per piece.
    if (typeA != 0) f(typeA, u, v, pitch, setA, setA);
    if (typeB != 0) f(typeB, u + step, v + step, pitch, setB, setB);
}

using SbWalker = void (*)(ZelUint32, ZelUint32, ZelUint8 *, ZelInt32, const ZelUint32 *, ZelUint32);
using SbChromaWalker = void (*)(ZelUint32, ZelUint32, ZelUint8 *, ZelUint8 *, ZelInt32, const ZelUint32 *, ZelUint32);

// The superblocks of a rectangle in raster order; luma and chroma each when asked.
void Region(ZelUint32 sbCol0, ZelUint32 sbRow0, ZelUint32 sbCols, ZelUint32 sbRows, const ZelVp9LoopFilterCtx *lf,
            ZelVideoCodecImage *p, ZelUint32 widthPx, ZelUint32 heightPx, bool luma, bool chroma)
{
    const auto yPitch = ZelInt32(p->lumaPitch), uvPitch = ZelInt32(p->chromaPitch);
    for (ZelUint32 row = sbRow0; row < sbRow0 + sbRows; ++row) {
        for (ZelUint32 col = sbCol0; col < sbCol0 + sbCols; ++col) {
            // Shortens the last row and column of superblocks: a height of 200 leaves 200 - 192 =
            // 8 lines for row 3. The subtraction is unsigned and would wrap for a superblock that
            // starts beyond the picture, so the rectangle must lie inside it.
            const ZelUint32 rows = std::min<ZelUint32>(64, heightPx - 64 * row), cols = std::min<ZelUint32>(64, widthPx - 64 * col);
            // A superblock covers 8 by 8 words, and stride is the number of words from one row of
            // blocks to the next.
            const ZelUint32 *words = lf->edges + std::size_t(row) * 8 * lf->stride + col * 8;
            ZelUint8 *y = p->lumaOrigin + std::ptrdiff_t(row) * 64 * yPitch + col * 64;
            // Chroma has half the luma size in both directions, so a superblock is 32 by 32
            // samples there.
            ZelUint8 *u = p->uOrigin + std::ptrdiff_t(row) * 32 * uvPitch + col * 32;
            ZelUint8 *v = p->vOrigin + std::ptrdiff_t(row) * 32 * uvPitch + col * 32;
            // Vertical edges of the whole superblock come before its horizontal ones, because the
            // horizontal pass takes the output of the vertical pass as input. Luma and chroma
            // share no samples, so their calls may interleave.
            if (luma) ZelVp9LoopFilterSbLumaVer_(rows, cols, y, yPitch, words, lf->stride);
            if (chroma) ZelVp9LoopFilterSbChromaVer_(rows, cols, u, v, uvPitch, words, lf->stride);
            if (luma) ZelVp9LoopFilterSbLumaHor_(rows, cols, y, yPitch, words, lf->stride);
            if (chroma) ZelVp9LoopFilterSbChromaHor_(rows, cols, u, v, uvPitch, words, lf->stride);
        }
    }
}

// The superblocks off the picture border, each as a whole 64x64 block: f(luma origin, words).
template <class F>
void Interior(ZelUint32 sbCols, ZelUint32 sbRows, const ZelVp9LoopFilterCtx *lf, ZelVideoCodecImage *p, F f)
{
    // Written as row + 1 < sbRows so that a count of zero does not wrap. Pictures with fewer than
    // three superblocks in either direction have no interior, and f is not called. The words
    // pointer is null when lf is null, so f must not read it then.
    for (ZelUint32 row = 1; row + 1 < sbRows; ++row)
        for (ZelUint32 col = 1; col + 1 < sbCols; ++col)
            f(p->lumaOrigin + std::ptrdiff_t(row) * 64 * ZelInt32(p->lumaPitch) + col * 64,
              lf == nullptr ? nullptr : lf->edges + std::size_t(row) * 8 * lf->stride + col * 8);
}

} // namespace

extern "C" {

// Filters the vertical luma edges of one superblock. Two rows of blocks can share a kernel call
// because a vertical edge changes samples only in its own lines. Within a row the edges have to go
// from left to right, since the filters of neighbouring edges overlap.
void ZelVp9LoopFilterSbLumaVer_(ZelUint32 rows, ZelUint32 cols, ZelUint8 *y, ZelInt32 pitch, const ZelUint32 *words,
                                ZelUint32 stride)
{
    const ZelVp9LoopFilterPiecesFn f = ZelVp9LoopFilterKernels.lpfVerPieces;
    const ZelUint32 nRows = rows / 8, nCols = cols / 8;
    const std::ptrdiff_t down8 = std::ptrdiff_t(8) * pitch;
    ZelUint32 r = 0;
    for (; r + 1 < nRows; r += 2) {
        for (ZelUint32 c = 0; c < nCols; ++c) {
            const ZelUint32 a = words[r * stride + c], b = words[(r + 1) * stride + c];
            ZelUint8 *s = y + std::ptrdiff_t(r) * down8 + c * 8;
            // The left edge goes first and the middle edge, four samples on, second; the middle
            // filter reads samples that the left one may have changed.
            Pair(f, s, down8, pitch, Code(a, kLumaLeft), Code(b, kLumaLeft), LumaSet(a), LumaSet(b));
            Pair(f, s + 4, down8, pitch, Flag(a, kLumaInternalV), Flag(b, kLumaInternalV), LumaSet(a), LumaSet(b));
        }
    }
    // An odd last row of blocks, which occurs at the bottom of a picture, has no partner and is
    // filtered in pieces of 8 lines.
    if (r < nRows) {
        for (ZelUint32 c = 0; c < nCols; ++c) {
            const ZelUint32 a = words[r * stride + c];
            ZelUint8 *s = y + std::ptrdiff_t(r) * down8 + c * 8;
            Pair(f, s, down8, pitch, Code(a, kLumaLeft), 0, LumaSet(a), 0);
            Pair(f, s + 4, down8, pitch, Flag(a, kLumaInternalV), 0, LumaSet(a), 0);
        }
    }
}

// Mirrors the vertical walker: neighbouring columns are paired, and the order that counts is top
// to bottom.
void ZelVp9LoopFilterSbLumaHor_(ZelUint32 rows, ZelUint32 cols, ZelUint8 *y, ZelInt32 pitch, const ZelUint32 *words,
                                ZelUint32 stride)
{
    const ZelVp9LoopFilterPiecesFn f = ZelVp9LoopFilterKernels.lpfHorPieces;
    const ZelUint32 nRows = rows / 8, nCols = cols / 8;
    const std::ptrdiff_t four = std::ptrdiff_t(4) * pitch;
    for (ZelUint32 r = 0; r < nRows; ++r) {
        ZelUint8 *line = y + std::ptrdiff_t(r) * 8 * pitch;
        const ZelUint32 *w = words + r * stride;
        ZelUint32 c = 0;
        for (; c + 1 < nCols; c += 2) {
            ZelUint8 *s = line + c * 8;
            const ZelUint32 a = w[c], b = w[c + 1];
            // Both top edges are done before the middle edges four lines below. Finishing one pair
            // of columns before the next is fine, as columns do not affect each other in this
            // pass.
            Pair(f, s, 8, pitch, Code(a, kLumaTop), Code(b, kLumaTop), LumaSet(a), LumaSet(b));
            Pair(f, s + four, 8, pitch, Flag(a, kLumaInternalH), Flag(b, kLumaInternalH), LumaSet(a), LumaSet(b));
        }
        if (c < nCols) {
            ZelUint8 *s = line + c * 8;
            Pair(f, s, 8, pitch, Code(w[c], kLumaTop), 0, LumaSet(w[c]), 0);
            Pair(f, s + four, 8, pitch, Flag(w[c], kLumaInternalH), 0, LumaSet(w[c]), 0);
        }
    }
}

// A chroma unit of 8 by 8 samples spans 2 by 2 luma blocks, and its decisions come from the word
// of the top left one. The words in odd rows and columns are therefore not read for chroma.
void ZelVp9LoopFilterSbChromaVer_(ZelUint32 rows, ZelUint32 cols, ZelUint8 *u, ZelUint8 *v, ZelInt32 pitchUv,
                                  const ZelUint32 *words, ZelUint32 stride)
{
    const EdgeFn f16 = ZelVp9LoopFilterKernels.lpfVerEdge;
    const ZelVp9LoopFilterPiecesFn f = ZelVp9LoopFilterKernels.lpfVerPieces;
    const ZelUint32 nRows = rows / 8, nCols = cols / 8;
    const std::ptrdiff_t down8 = std::ptrdiff_t(8) * pitchUv;
    ZelUint32 r = 0;
    // Two chroma unit rows (four luma unit rows) at a time.
    for (; r + 4 <= nRows; r += 4) {
        for (ZelUint32 c = 0; c < nCols; c += 2) {
            const ZelUint32 a = words[r * stride + c], b = words[(r + 2) * stride + c];
            const std::ptrdiff_t at = std::ptrdiff_t(r / 2) * down8 + (c / 2) * 8;
            PairChroma(f, u + at, v + at, down8, pitchUv, Code(a, kChromaLeft), Code(b, kChromaLeft), ChromaSet(a), ChromaSet(b));
            PairChroma(f, u + at + 4, v + at + 4, down8, pitchUv, Flag(a, kChromaInternalV), Flag(b, kChromaInternalV), ChromaSet(a),
                       ChromaSet(b));
        }
    }
    // With 56 luma lines nRows is 7: the loop above covers rows 0 to 3, this step covers 4 and 5,
    // and row 6 is left for the half unit below.
    if (r + 2 <= nRows) {
        for (ZelUint32 c = 0; c < nCols; c += 2) {
            const ZelUint32 a = words[r * stride + c];
            const std::ptrdiff_t at = std::ptrdiff_t(r / 2) * down8 + (c / 2) * 8;
            PairChroma(f, u + at, v + at, down8, pitchUv, Code(a, kChromaLeft), 0, ChromaSet(a), 0);
            PairChroma(f, u + at + 4, v + at + 4, down8, pitchUv, Flag(a, kChromaInternalV), 0, ChromaSet(a), 0);
        }
        r += 2;
    }
    // Half a chroma unit row: the picture's last four chroma rows.
    if (r < nRows) {
        for (ZelUint32 c = 0; c < nCols; c += 2) {
            const ZelUint32 a = words[r * stride + c];
            const std::ptrdiff_t at = std::ptrdiff_t(r / 2) * down8 + (c / 2) * 8;
            // The piece kernels handle 8 lines at a time and would run past the four that are
            // left, so the edge kernel is called with a count of 4. Such a count uses only the
            // first set.
            for (ZelUint8 *plane : {u, v}) {
                if (Code(a, kChromaLeft) != 0) Call(f16, 4, plane + at, pitchUv, Code(a, kChromaLeft), Chroma(a), Chroma(a));
                if (Flag(a, kChromaInternalV)) Call(f16, 4, plane + at + 4, pitchUv, 1, Chroma(a), Chroma(a));
            }
        }
    }
}

// Works as the vertical chroma walker does, but pairs units side by side and advances one unit row
// at a time, so that upper edges are finished before the ones below them.
void ZelVp9LoopFilterSbChromaHor_(ZelUint32 rows, ZelUint32 cols, ZelUint8 *u, ZelUint8 *v, ZelInt32 pitchUv,
                                  const ZelUint32 *words, ZelUint32 stride)
{
    const EdgeFn f16 = ZelVp9LoopFilterKernels.lpfHorEdge;
    const ZelVp9LoopFilterPiecesFn f = ZelVp9LoopFilterKernels.lpfHorPieces;
    const ZelUint32 nRows = rows / 8, nCols = cols / 8;
    for (ZelUint32 r = 0; r < nRows; r += 2) {
        const ZelUint32 *w = words + r * stride;
        const std::ptrdiff_t line = std::ptrdiff_t(r / 2) * 8 * pitchUv, four = std::ptrdiff_t(4) * pitchUv;
        ZelUint32 c = 0;
        // Four luma blocks are two chroma units. With 40 luma columns nCols is 5: this loop takes
        // blocks 0 to 3, the single-unit step does not apply, and block 4 becomes the half unit at
        // chroma column 16.
        for (; c + 4 <= nCols; c += 4) {
            const std::ptrdiff_t at = line + (c / 2) * 8;
            const ZelUint32 a = w[c], b = w[c + 2];
            PairChroma(f, u + at, v + at, 8, pitchUv, Code(a, kChromaTop), Code(b, kChromaTop), ChromaSet(a), ChromaSet(b));
            PairChroma(f, u + at + four, v + at + four, 8, pitchUv, Flag(a, kChromaInternalH), Flag(b, kChromaInternalH), ChromaSet(a),
                       ChromaSet(b));
        }
        if (c + 2 <= nCols) {
            const std::ptrdiff_t at = line + (c / 2) * 8;
            PairChroma(f, u + at, v + at, 8, pitchUv, Code(w[c], kChromaTop), 0, ChromaSet(w[c]), 0);
            PairChroma(f, u + at + four, v + at + four, 8, pitchUv, Flag(w[c], kChromaInternalH), 0, ChromaSet(w[c]), 0);
            c += 2;
        }
        // Half a chroma unit column: the picture's last four chroma columns.
        if (c < nCols) {
            const std::ptrdiff_t at = line + (c / 2) * 8;
            // Only four columns remain, so again the edge kernel is used with a count of 4 instead
            // of a piece kernel with its fixed 8.
            for (ZelUint8 *plane : {u, v}) {
                if (Code(w[c], kChromaTop) != 0) Call(f16, 4, plane + at, pitchUv, Code(w[c], kChromaTop), Chroma(w[c]), Chroma(w[c]));
                if (Flag(w[c], kChromaInternalH)) Call(f16, 4, plane + at + four, pitchUv, 1, Chroma(w[c]), Chroma(w[c]));
            }
        }
    }
}

void ZelVp9LoopFilterRegion_(ZelUint32 sbCol0, ZelUint32 sbRow0, ZelUint32 sbCols, ZelUint32 sbRows, const ZelVp9LoopFilterCtx *lf,
                             ZelVideoCodecImage *picture, ZelUint32 widthPx, ZelUint32 heightPx)
{
    Region(sbCol0, sbRow0, sbCols, sbRows, lf, picture, widthPx, heightPx, true, true);
}

// Running this and the chroma version over the same rectangle gives the same samples as
// ZelVp9LoopFilterRegion_, in whichever order they run.
void ZelVp9LoopFilterRegionLuma_(ZelUint32 sbCol0, ZelUint32 sbRow0, ZelUint32 sbCols, ZelUint32 sbRows,
                                 const ZelVp9LoopFilterCtx *lf, ZelVideoCodecImage *picture, ZelUint32 widthPx, ZelUint32 heightPx)
{
    Region(sbCol0, sbRow0, sbCols, sbRows, lf, picture, widthPx, heightPx, true, false);
}

void ZelVp9LoopFilterRegionChroma_(ZelUint32 sbCol0, ZelUint32 sbRow0, ZelUint32 sbCols, ZelUint32 sbRows,
                                   const ZelVp9LoopFilterCtx *lf, ZelVideoCodecImage *picture, ZelUint32 widthPx,
                                   ZelUint32 heightPx)
{
    Region(sbCol0, sbRow0, sbCols, sbRows, lf, picture, widthPx, heightPx, false, true);
}

// Cheaper luma pass over the interior superblocks. Any non-zero type is reduced to the 4-tap
// filter, and one word decides for 16 positions at a time. Chroma is not changed.
void ZelVp9LoopFilterFrameSimple_(ZelUint32 sbCols, ZelUint32 sbRows, const ZelVp9LoopFilterCtx *lf, ZelVideoCodecImage *picture)
{
    const EdgeFn ver = ZelVp9LoopFilterKernels.lpfVerEdge, hor = ZelVp9LoopFilterKernels.lpfHorEdge;
    const auto pitch = ZelInt32(picture->lumaPitch);
    const ZelUint32 stride = lf->stride;
    Interior(sbCols, sbRows, lf, picture, [&](ZelUint8 *y, const ZelUint32 *words) {
        // Only words in even rows are read, and each one stands for its own block and the one
        // below.
        for (ZelUint32 r = 0; r < 8; r += 2) {
            for (ZelUint32 c = 0; c < 8; ++c) {
                const ZelUint32 w = words[r * stride + c];
                ZelUint8 *s = y + std::ptrdiff_t(r) * 8 * pitch + c * 8;
                // With a count of 16 the kernel switches to its second set halfway, so the same
                // strengths must be passed twice.
                if (Code(w, kLumaLeft) != 0) Call(ver, 16, s, pitch, 1, Luma(w), Luma(w));
                if (Flag(w, kLumaInternalV)) Call(ver, 16, s + 4, pitch, 1, Luma(w), Luma(w));
            }
        }
        for (ZelUint32 r = 0; r < 8; ++r) {
            // Here the word of an even column also decides for the block to its right.
            for (ZelUint32 c = 0; c < 8; c += 2) {
                const ZelUint32 w = words[r * stride + c];
                ZelUint8 *s = y + std::ptrdiff_t(r) * 8 * pitch + c * 8;
                if (Code(w, kLumaTop) != 0) Call(hor, 16, s, pitch, 1, Luma(w), Luma(w));
                if (Flag(w, kLumaInternalH)) Call(hor, 16, s + std::ptrdiff_t(4) * pitch, pitch, 1, Luma(w), Luma(w));
            }
        }
    });
}

// Needs no edge words: every edge of the 4x4 luma grid in the interior superblocks gets the 4-tap
// filter with a single strength derived from level. The context argument is ignored.
void ZelVp9DeblockConcealedFrame_(ZelUint32 sbCols, ZelUint32 sbRows, const ZelVp9LoopFilterCtx *, ZelVideoCodecImage *picture,
                                  ZelUint8 level)
{
    const EdgeFn ver = ZelVp9LoopFilterKernels.lpfVerEdge, hor = ZelVp9LoopFilterKernels.lpfHorEdge;
    const auto pitch = ZelInt32(picture->lumaPitch);
    // Level 0 is raised to 1 for the limit only; the other two strengths use level as given.
    const ZelInt32 lvl = level != 0 ? level : 1;
    const ZelInt32 limit = std::min(lvl, 63);
    // Level 32 gives limit 32, blimit 32 + 64 + 4 = 100 and thresh 2; level 0 gives 1, 5 and 0. Up
    // to level 63 the sum fits in a byte, as 63 + 126 + 4 = 193.
    const Set set = {limit, (limit + 2 * level + 4) & 0xFF, level >> 4};
    Interior(sbCols, sbRows, nullptr, picture, [&](ZelUint8 *y, const ZelUint32 *) {
        // Column 0 is the border with the superblock to the left, so the pass also changes up to
        // two samples there. All vertical edges are finished before the horizontal ones start, as
        // in the regular filter.
        for (ZelUint32 x = 0; x < 64; x += 4)
            for (ZelUint32 r = 0; r < 64; r += 16) Call(ver, 16, y + std::ptrdiff_t(r) * pitch + x, pitch, 1, set, set);
        for (ZelUint32 yy = 0; yy < 64; yy += 4)
            for (ZelUint32 c = 0; c < 64; c += 16) Call(hor, 16, y + std::ptrdiff_t(yy) * pitch + c, pitch, 1, set, set);
    });
}

} // extern "C"
