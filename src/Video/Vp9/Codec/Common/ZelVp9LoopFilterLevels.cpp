#include "Video/Vp9/Codec/Common/ZelVp9LoopFilterLevels.h"

#include <algorithm>
#include <cstring>

#include "Os/ZelAssert.h"

namespace {

constexpr const char *kFile = "Video/Vp9/Codec/Common/ZelVp9LoopFilterLevels";

// Per transform size, eight 4-bit groups by unit position inside the superblock (position 0 in
// the lowest bits): bits 0-1 the outer edge's length code, bits 2-3 the internal-edge flags.
constexpr ZelUint32 kLumaPattern[4] = {0xDDDEDDDEu, 0x22222222u, 0x03030303u, 0x00030003u};
// Chroma units sit at even positions only.
constexpr ZelUint32 kChromaPattern[4] = {0x0D0D0D0Eu, 0x02020202u, 0x00030003u, 0x00000003u};

ZelUint32 Clamp63(ZelInt32 v) { return ZelUint32(std::clamp(v, 0, 63)); }

// A pattern seen from a unit position: the frame's first row or column has no outer edge.
ZelUint32 Stream(ZelUint32 pattern, ZelUint32 mi, bool clearAtZero, ZelInt32 edgeMask)
{
    if (clearAtZero && mi == 0) pattern &= ~3u;
    return (pattern >> (4 * (mi & 7))) & ZelUint32(edgeMask);
}

ZelUint32 EdgeByte(ZelUint32 row, ZelUint32 col, ZelUint32 thr)
{
    return (row & 0xC) | thr | ((row & 3) << 4) | ((col & 3) << 6);
}

// The patterns' bits placed where the edge word holds them, by transform size and unit position
// (positions 8-15 zero, as the shifted pattern gives): a unit's column part (the left edges'
// length codes) and row part (the internal flags and the top edges' length codes).
struct EdgeParts {
    ZelUint32 col[4][16], row[4][16];
};
constexpr EdgeParts kEdgeParts = [] {
    EdgeParts t{};
    for (ZelUint32 tx = 0; tx < 4; ++tx)
        for (ZelUint32 p = 0; p < 8; ++p) {
            const ZelUint32 l = (kLumaPattern[tx] >> (4 * p)) & 0xF, c = (kChromaPattern[tx] >> (4 * p)) & 0xF;
            t.col[tx][p] = ((l & 3) << 22) | ((c & 3) << 30);
            t.row[tx][p] = (((l & 0xC) | ((l & 3) << 4)) << 16) | (((c & 0xC) | ((c & 3) << 4)) << 24);
        }
    return t;
}();
// The column parts hold luma and chroma of one transform size each: a word's are the luma one's
// luma bits and the chroma one's chroma bits.
constexpr ZelUint32 kLumaBits = (0xFFu << 16), kChromaBits = (0xFFu << 24);

// The rows of a block Cols units wide: one OR of the row's and the column's part per unit.
template <ZelUint32 Cols>
void FillRows(ZelUint32 *first, ZelUint32 stride, ZelUint32 rows, const ZelUint32 *rowPart, const ZelUint32 *colPart)
{
    for (ZelUint32 j = 0; j < rows; ++j) {
        ZelUint32 *word = first + std::size_t(j) * stride;
        for (ZelUint32 k = 0; k < Cols; ++k) word[k] = rowPart[j] | colPart[k];
    }
}

} // namespace

extern "C" {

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

void ZelVp9LoopFilterDestruct_(ZelVp9LoopFilterCtx *ctx, ZelUint32 rowsUnits, ZelAllocator *allocator)
{
    if (ctx->levels != nullptr) ZelAllocatorDeallocate(allocator, ctx->levels, ZEL_VP9_LF_LEVELS * sizeof(ZelUint32));
    if (ctx->edges != nullptr)
        ZelAllocatorDeallocate(allocator, ctx->edges, std::size_t(ctx->stride) * rowsUnits * sizeof(ZelUint32));
    ctx->levels = nullptr;
    ctx->edges = nullptr;
}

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
        if (hdr->feature_enabled[s][ZEL_VP9_SEG_LVL_ALT_L] == 1)
            lvlSeg = ZelInt32(Clamp63(hdr->feature_value[s][ZEL_VP9_SEG_LVL_ALT_L] + (hdr->segmentation_abs_or_delta_update ? 0 : L)));
        ZelUint32 *w = levelTable + 8 * s;
        if (!hdr->loop_filter_delta_enabled) {
            const ZelUint32 word = ZelVp9LoopFilterLevelWord_(ZelUint32(lvlSeg), S);
            for (int i = 0; i < 8; ++i) w[i] = word;
            continue;
        }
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
    const ZelUint32 rows = ((1u << (heightLog2 - 2)) + 1) >> 1;
    const ZelUint32 cols = ((1u << (widthLog2 - 2)) + 1) >> 1;
    ZelUint32 *first = ctx->edges + std::size_t(miRow) * ctx->stride + miCol;
    if ((w >> 24) == 0) {
        for (ZelUint32 j = 0; j < rows; ++j) std::memset(first + std::size_t(j) * ctx->stride, 0, cols * sizeof(ZelUint32));
        return;
    }
    if (edgeMask != -1 && edgeMask != 3)
        ZelAssertionFailed("edgeMask == -1 || edgeMask == 3", "ZelVp9LoopFilterSetBlockEdges_", kFile, __LINE__);
    // A word is its row's part (strengths, thresholds, internal flags, the top edges' length
    // codes) joined with its column's part (the left edges' length codes): each part is taken
    // once, and every word is one OR of the two. Blocks sit at multiples of their size, so their
    // units' positions run on from the first one's inside the superblock.
    const ZelUint32 pc = miCol & 7, pr = miRow & 7, thr = (w >> 16) & 3;
    const ZelUint32 *colL = kEdgeParts.col[txSize] + pc, *colC = kEdgeParts.col[uvTxSize] + pc;
    const ZelUint32 *rowL = kEdgeParts.row[txSize] + pr, *rowC = kEdgeParts.row[uvTxSize] + pr;
    ZelUint32 colPart[8], rowPart[8];
    for (ZelUint32 k = 0; k < 8; ++k) colPart[k] = (colL[k] & kLumaBits) | (colC[k] & kChromaBits);
    const ZelUint32 base = (w & 0xFFFF) | (thr << 16) | (thr << 24);
    for (ZelUint32 j = 0; j < 8; ++j) rowPart[j] = base | (rowL[j] & kLumaBits) | (rowC[j] & kChromaBits);
    if (edgeMask == 3) {
        // A skipped inter block: its outer edges only, no internal flag.
        for (ZelUint32 k = 1; k < 8; ++k) colPart[k] = 0;
        rowPart[0] &= ~((0xCu << 16) | (0xCu << 24));
        for (ZelUint32 j = 1; j < 8; ++j) rowPart[j] = base;
    }
    // The frame's first column and row have no outer edge.
    if (miCol == 0) colPart[0] = 0;
    if (miRow == 0) rowPart[0] &= ~((3u << 20) | (3u << 28));
    switch (cols) {
    case 1: FillRows<1>(first, ctx->stride, rows, rowPart, colPart); break;
    case 2: FillRows<2>(first, ctx->stride, rows, rowPart, colPart); break;
    case 4: FillRows<4>(first, ctx->stride, rows, rowPart, colPart); break;
    default: FillRows<8>(first, ctx->stride, rows, rowPart, colPart); break;
    }
    // A chroma unit half outside the picture (odd unit count) has no internal chroma edge and
    // never takes the sixteen-sample filter across its outer one.
    constexpr ZelUint32 kInternalH = 1u << 26, kInternalV = 1u << 27;
    if ((miCols & 1) != 0 && miCol + cols > miCols - 1 && miCol <= miCols - 1) {
        for (ZelUint32 j = 0; j < rows; ++j) {
            ZelUint32 &x = first[std::size_t(j) * ctx->stride + (miCols - 1 - miCol)];
            x &= ~(kInternalH | kInternalV);
            if (((x >> 30) & 3) == 3) x = (x & ~(3u << 30)) | (2u << 30);
        }
    }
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
    if ((miCol & 1) != 0 || (miRow & 1) != 0 || widthLog2 < 4 || heightLog2 < 4) return;
    const ZelUint32 w = ctx->levels[segmentId * 8 + refFrame * 2];
    const ZelUint32 across = (1u << widthLog2) / 16, down = (1u << heightLog2) / 16;
    const ZelUint32 thr = (w >> 16) & 3;
    ZelUint32 row = Stream(kLumaPattern[txSize], miRow, false, edgeMask);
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
