/*
 * Turns the frame header's loop-filter fields and each block's size, transforms and mode into one
 * 32-bit edge word per 8x8 unit, which the frame filter reads. The level table must be filled
 * before any block is set, because the block setters take their strengths from it by segment,
 * reference and mode class. They then cut edge codes out of constant patterns by the block's
 * position in its superblock. From the lowest byte up, a full word holds limit, blimit, luma edge
 * byte and chroma edge byte.
 */
#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterLevels.h"

#include <algorithm>
#include <cstring>

namespace {

// Per transform size, eight 4-bit groups by unit position inside the superblock (position 0 in
// the lowest bits): bits 0-1 the outer edge's length code, bits 2-3 the internal-edge flags.
constexpr ZelUint32 kLumaPattern[4] = {0xDDDEDDDEu, 0x22222222u, 0x03030303u, 0x00030003u};
// Chroma units sit at even positions only.
constexpr ZelUint32 kChromaPattern[4] = {0x0D0D0D0Eu, 0x02020202u, 0x00030003u, 0x00000003u};

// The upper bound also keeps level >> 4 within the two threshold bits of an edge byte.
ZelUint32 Clamp63(ZelInt32 v) { return ZelUint32(std::clamp(v, 0, 63)); }

// A pattern seen from a unit position: the frame's first row or column has no outer edge.
ZelUint32 Stream(ZelUint32 pattern, ZelUint32 mi, bool clearAtZero, ZelInt32 edgeMask)
{
    if (clearAtZero && mi == 0) pattern &= ~3u;
    // Nibble 0 of the result is the block's first unit. A mask of -1 keeps everything; 3 keeps
    // only that unit's length code, so the block's outer edge stays and all edges inside it go.
    // Pattern 0x03030303 at mi 2 gives 0x00030303, or 3 under mask 3.
    return (pattern >> (4 * (mi & 7))) & ZelUint32(edgeMask);
}

// Bits 0-1 threshold, 2-3 internal flags, 4-5 top code, 6-7 left code. The internal flags come
// from the row nibble alone. Row 0xE, column 0x2 and threshold 1 give 0xAD.
ZelUint32 EdgeByte(ZelUint32 row, ZelUint32 col, ZelUint32 thr)
{
    return (row & 0xC) | thr | ((row & 3) << 4) | ((col & 3) << 6);
}

// The words of a block N units wide (N = 1, 2, 4 or 8), rows units down: each word is its row's
// part (the strengths, the row nibbles of the two edge bytes and the threshold) with its column's
// part (the column nibbles' length codes), the same in every row, so the row loop only joins them.
template <ZelUint32 N>
void BlockWords(ZelUint32 *first, std::size_t stride, ZelUint32 rows, ZelUint32 strengths, ZelUint32 thr, ZelUint32 rowL,
                ZelUint32 rowC, ZelUint32 colL, ZelUint32 colC)
{
    ZelUint32 column[N];
    // Row nibble and threshold are zero here, so a column part sets only the left codes and can be
    // ORed with any row part.
    for (ZelUint32 k = 0; k < N; ++k)
        column[k] = (EdgeByte(0, (colL >> (4 * k)) & 0xF, 0) << 16) | (EdgeByte(0, (colC >> (4 * k)) & 0xF, 0) << 24);
    for (ZelUint32 j = 0; j < rows; ++j, rowL >>= 4, rowC >>= 4) {
        const ZelUint32 row = strengths | (EdgeByte(rowL & 0xF, 0, thr) << 16) | (EdgeByte(rowC & 0xF, 0, thr) << 24);
        ZelUint32 *word = first + j * stride;
        for (ZelUint32 k = 0; k < N; ++k) word[k] = row | column[k];
    }
}

} // namespace

extern "C" {

// Returns null on failure with both pointers null, so the context can still go to the destructor.
// The block setters write whole blocks even past the picture's edge, so both sizes should cover
// whole superblocks.
ZelVp9LoopFilterCtx *ZelVp9LoopFilterConstruct_(ZelVp9LoopFilterCtx *ctx, ZelUint32 strideUnits, ZelUint32 rowsUnits,
                                                ZelAllocator *allocator)
{
    ctx->stride = strideUnits;
    ctx->levels = static_cast<ZelUint32 *>(ZelAllocatorAllocate(allocator, ZEL_VP9_LF_LEVELS * sizeof(ZelUint32)));
    ctx->edges = nullptr;
    if (ctx->levels == nullptr) return nullptr;
    ctx->edges = static_cast<ZelUint32 *>(ZelAllocatorAllocate(allocator, std::size_t(strideUnits) * rowsUnits * sizeof(ZelUint32)));
    if (ctx->edges == nullptr) {
        ZelAllocatorDeallocate(allocator, ctx->levels, ZEL_VP9_LF_LEVELS * sizeof(ZelUint32));
        ctx->levels = nullptr;
        return nullptr;
    }
    return ctx;
}

// The edge array's size is computed again from stride and rowsUnits, so both must match the
// construction.
void ZelVp9LoopFilterDestruct_(ZelVp9LoopFilterCtx *ctx, ZelUint32 rowsUnits, ZelAllocator *allocator)
{
    if (ctx->levels != nullptr) ZelAllocatorDeallocate(allocator, ctx->levels, ZEL_VP9_LF_LEVELS * sizeof(ZelUint32));
    if (ctx->edges != nullptr)
        ZelAllocatorDeallocate(allocator, ctx->edges, std::size_t(ctx->stride) * rowsUnits * sizeof(ZelUint32));
    ctx->levels = nullptr;
    ctx->edges = nullptr;
}

// Level 24 with sharpness 1 gives limit min(12, 8) = 8, blimit 2 * 26 + 8 = 60 and threshold 1.
// Level 63 with sharpness 0 gives the largest blimit, 193, which still fits its byte. The level
// itself goes in the top byte, where the block setters test it for zero.
ZelUint32 ZelVp9LoopFilterLevelWord_(ZelUint32 level, ZelUint32 sharpness)
{
    const ZelUint32 shift = sharpness > 4 ? 2 : sharpness > 0 ? 1 : 0;
    ZelUint32 limit = level >> shift;
    if (sharpness > 0) limit = std::min(limit, 9 - sharpness);
    limit = std::max(limit, 1u);
    const ZelUint32 blimit = 2 * (level + 2) + limit;
    return limit | (blimit << 8) | ((level >> 4) << 16) | (level << 24);
}

ZelUint32 ZelVp9LoopFilterModeClass_(ZelUint8 yMode)
{
    return yMode < ZEL_VP9_MAX_PRED || yMode == ZEL_VP9_ZEROMV ? 0 : 1;
}

void ZelVp9LoopFilterSetLevels_(const ZelVp9Hdr *hdr, ZelUint32 levelTable[ZEL_VP9_LF_LEVELS])
{
    const ZelInt32 L = hdr->loop_filter_level;
    const ZelUint32 S = hdr->loop_filter_sharpness;
    // The frame level sets the scale of the deltas for every segment.
    const ZelInt32 scale = 1 << (L >> 5);
    for (int s = 0; s < ZEL_VP9_MAX_SEGMENTS; ++s) {
        ZelInt32 lvlSeg = L;
        // The segment level is clamped before the deltas are added and again after. With L = 60, a
        // segment delta of 10 and a reference delta of -1 at scale 2, 70 becomes 63 and then 61.
        if (hdr->feature_enabled[s][ZEL_VP9_SEG_LVL_ALT_L] == 1)
            lvlSeg = ZelInt32(Clamp63(hdr->feature_value[s][ZEL_VP9_SEG_LVL_ALT_L] + (hdr->segmentation_abs_or_delta_update ? 0 : L)));
        ZelUint32 *w = levelTable + 8 * s;
        if (!hdr->loop_filter_delta_enabled) {
            const ZelUint32 word = ZelVp9LoopFilterLevelWord_(ZelUint32(lvlSeg), S);
            for (int i = 0; i < 8; ++i) w[i] = word;
            continue;
        }
        // Reference 0 takes no mode delta and entry 1 is not written here, so a block with
        // reference 0 must have a mode of class 0.
        w[0] = ZelVp9LoopFilterLevelWord_(Clamp63(lvlSeg + hdr->loop_filter_ref_deltas[0] * scale), S);
        for (int r = 1; r < 4; ++r)
            for (int m = 0; m < 2; ++m)
                w[2 * r + m] = ZelVp9LoopFilterLevelWord_(
                    Clamp63(lvlSeg + hdr->loop_filter_ref_deltas[r] * scale + hdr->loop_filter_mode_deltas[m] * scale), S);
    }
}

void ZelVp9LoopFilterSetBlockEdges_(ZelVp9LoopFilterCtx *ctx, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 widthLog2,
                                    ZelUint32 heightLog2, ZelUint32 miCols, ZelUint32 miRows, ZelUint32 txSize, ZelUint32 uvTxSize,
                                    ZelUint32 segmentId, ZelUint32 refFrame, ZelUint8 yMode, ZelInt32 edgeMask)
{
    const ZelUint32 w = ctx->levels[segmentId * 8 + refFrame * 2 + ZelVp9LoopFilterModeClass_(yMode)];
    // Sizes are log2 of samples, at least 2. A 4-sample side rounds up to one unit; 64 samples
    // give eight.
    const ZelUint32 rows = ((1u << (heightLog2 - 2)) + 1) >> 1;
    const ZelUint32 cols = ((1u << (widthLog2 - 2)) + 1) >> 1;
    ZelUint32 *first = ctx->edges + std::size_t(miRow) * ctx->stride + miCol;
    // Level 0 means no filtering, but the words must still be zeroed or the edges of an earlier
    // block would remain.
    if ((w >> 24) == 0) {
        for (ZelUint32 j = 0; j < rows; ++j) std::memset(first + std::size_t(j) * ctx->stride, 0, cols * sizeof(ZelUint32));
        return;
    }
    const ZelUint32 thr = (w >> 16) & 3, strengths = w & 0xFFFF;
    const ZelUint32 rowL = Stream(kLumaPattern[txSize], miRow, true, edgeMask);
    const ZelUint32 rowC = Stream(kChromaPattern[uvTxSize], miRow, true, edgeMask);
    const ZelUint32 colL = Stream(kLumaPattern[txSize], miCol, true, edgeMask);
    const ZelUint32 colC = Stream(kChromaPattern[uvTxSize], miCol, true, edgeMask);
    switch (cols) {
    case 1: BlockWords<1>(first, ctx->stride, rows, strengths, thr, rowL, rowC, colL, colC); break;
    case 2: BlockWords<2>(first, ctx->stride, rows, strengths, thr, rowL, rowC, colL, colC); break;
    case 4: BlockWords<4>(first, ctx->stride, rows, strengths, thr, rowL, rowC, colL, colC); break;
    default: BlockWords<8>(first, ctx->stride, rows, strengths, thr, rowL, rowC, colL, colC); break;
    }
    // A chroma unit half outside the picture (odd unit count) has no internal chroma edge and
    // never takes the sixteen-sample filter across its outer one.
    constexpr ZelUint32 kInternalH = 1u << 26, kInternalV = 1u << 27;
    // This must follow BlockWords, which overwrites whole words. With 25 columns, a block covering
    // column 24 loses both internal chroma flags there, and a left code of 3 becomes 2.
    if ((miCols & 1) != 0 && miCol + cols > miCols - 1 && miCol <= miCols - 1) {
        for (ZelUint32 j = 0; j < rows; ++j) {
            ZelUint32 &x = first[std::size_t(j) * ctx->stride + (miCols - 1 - miCol)];
            x &= ~(kInternalH | kInternalV);
            if (((x >> 30) & 3) == 3) x = (x & ~(3u << 30)) | (2u << 30);
        }
    }
    // Unlike the column case, the vertical internal flag stays: with 17 rows, the last chroma unit
    // has four rows inside the picture, and that edge still crosses them.
    if ((miRows & 1) != 0 && miRow + rows > miRows - 1 && miRow <= miRows - 1) {
        ZelUint32 *row = first + std::size_t(miRows - 1 - miRow) * ctx->stride;
        for (ZelUint32 k = 0; k < cols; ++k) {
            row[k] &= ~kInternalH;
            if (((row[k] >> 28) & 3) == 3) row[k] = (row[k] & ~(3u << 28)) | (2u << 28);
        }
    }
}

void ZelVp9LoopFilterSetBlockEdgesSimple_(ZelVp9LoopFilterCtx *ctx, ZelUint32 miCol, ZelUint32 miRow, ZelUint32 widthLog2,
                                          ZelUint32 heightLog2, ZelUint32 txSize, ZelUint32 segmentId, ZelUint32 refFrame,
                                          ZelInt32 edgeMask)
{
    // Smaller or unaligned blocks leave their words as they were.
    if ((miCol & 1) != 0 || (miRow & 1) != 0 || widthLog2 < 4 || heightLog2 < 4) return;
    const ZelUint32 w = ctx->levels[segmentId * 8 + refFrame * 2];
    const ZelUint32 across = (1u << widthLog2) / 16, down = (1u << heightLog2) / 16;
    const ZelUint32 thr = (w >> 16) & 3;
    ZelUint32 row = Stream(kLumaPattern[txSize], miRow, false, edgeMask);
    // Each step moves two units, one 16-sample grid line, hence the shift by two nibbles; the
    // words between are not touched. The top byte keeps the level instead of chroma edges, so
    // these words suit only a luma filter.
    for (ZelUint32 j = 0; j < down; ++j, row >>= 8) {
        ZelUint32 col = Stream(kLumaPattern[txSize], miCol, false, edgeMask);
        ZelUint32 *word = ctx->edges + std::size_t(miRow + 2 * j) * ctx->stride + miCol;
        for (ZelUint32 k = 0; k < across; ++k, col >>= 8) {
            ZelUint32 &x = word[2 * k];
            if ((w >> 24) == 0)
                x &= ~(0xFFu << 16);
            else
                x = (w & ~(0xFFu << 16)) | (EdgeByte(row & 0xF, col & 0xF, thr) << 16);
        }
    }
}

} // extern "C"
