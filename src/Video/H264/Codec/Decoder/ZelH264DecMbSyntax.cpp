// The CAVLC macroblock layer parser: macroblock type, prediction (intra modes, partitions,
// reference indices, motion vector differences with the vectors they give), the SVC macroblock
// flags, coded block pattern, QP change and the residual blocks with their nC contexts.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "Os/ZelLog.h"
#include "Video/H264/Codec/Common/ZelH264ZeroBytes.h"
#include "Video/H264/Codec/Decoder/ZelH264DecSyntax.h"
#include "Video/H264/Codec/Decoder/ZelH264DecVlc.h"

namespace {

// Turns the bits of one CAVLC macroblock into a filled macroblock record and its coefficient
// levels. ZelGetMbDataCavlc opens a reader on the slice's bitstream, MbDataCavlc walks the syntax
// strictly in stream order, and the stream position is stored back at the end. The record array is
// input as well as output: the left and upper records supply motion, coefficient counts and
// sometimes the coded block pattern, so they must be parsed first. Levels go to the context's
// scratch or the layer's coefficient picture, and the clearing functions zero those areas again.
constexpr const char *kFile = "Video/H264/Codec/Decoder/ZelH264DecMbSyntax";

// Contains a return, so it leaves the enclosing function with 0, the refusal value of the parser.
// The do/while wrapper makes it a single statement, which lets it stand under an if without
// braces.
#define ZEL_MB_REFUSE(...)                                                                                             \
    do {                                                                                                               \
        ZEL_LOG(ZEL_LOGLEVEL_DEBUG, zelH264DecoderLogCategory, kFile, __VA_ARGS__);                                    \
        return 0;                                                                                                      \
    } while (0)

// coded_block_pattern by code number: Intra_4x4 and Intra_8x8, then inter macroblocks.
constexpr ZelUint8 kCbpIntra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                                    16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                                    8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
constexpr ZelUint8 kCbpInter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                                    14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                                    17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

// Position of the 4x4 block of z-order index b, in 4x4 units.
constexpr ZelUint BlkX(ZelUint b) { return (b & 1) | ((b >> 1) & 2); }
constexpr ZelUint BlkY(ZelUint b) { return ((b >> 1) & 1) | ((b >> 2) & 2); }
// Inverse of BlkX and BlkY: x 3, y 1 gives 0 + 4 + 2 + 1 = 7, and block 7 maps back to column 3,
// row 1.
constexpr ZelUint ZIdx(ZelUint x, ZelUint y) { return (y / 2) * 8 + (x / 2) * 4 + (y % 2) * 2 + (x % 2); }
// The vector cache is six cells wide with a border row above and a border column on the left.
// Block (0, 0) is cell 7, so its left neighbour is cell 6 and its upper one cell 1.
constexpr int MvCell(ZelUint x, ZelUint y) { return int((y + 1) * 6 + x + 1); }
// The same idea for references, four cells wide: quadrant 0 is cell 5 and quadrant 3 is cell 10,
// leaving row 0 and column 0 for the neighbouring macroblocks.
constexpr int RefCell(ZelUint quadrant) { return int((quadrant / 2 + 1) * 4 + quadrant % 2 + 1); }

bool IsIntra(const ZelH264MbRecord &m) { return m.mode < ZEL_H264_MB_INTER; }

// Groups nC into the four ranges that select a coefficient token table: 0 to 1, 2 to 3, 4 to 7,
// and 8 upwards. An nC of 3 gives class 1.
ZelUint NcClass(int nC)
{
    return nC < 2 ? 0u : nC < 4 ? 1u : nC < 8 ? 2u : 3u;
}

// The reference and vector a neighbouring macroblock's block gives a prediction, as the neighbour
// caches hold them: unavailable, intra, or the 8x8 partition's reference with the block's vector
// (none without a reference).
struct NeighbourMotion {
    // Either a reference index or one of the ZEL_H264_NBR markers, so it has to be compared with
    // ZEL_H264_NBR_NOREF before it is used as an index.
    ZelUint8 ref;
    ZelH264Mv mv;
};

inline NeighbourMotion MotionOf(const ZelH264MbRecord *n, ZelUint part, ZelUint blk)
{
    // A null record is how callers express an unavailable neighbour, so this test has to come
    // before the first access to the record.
    if (n == nullptr) return {ZelUint8(ZEL_H264_NBR_NA), {0, 0}};
    if (n->mode <= ZEL_H264_MB_INTRA_MAX) return {ZelUint8(ZEL_H264_NBR_INTRA), {0, 0}};
    const ZelUint8 ref = n->ref_idx_l0[part];
    // The record may still hold a vector for a partition without a reference; substituting zero
    // keeps that leftover out of the prediction.
    return {ref, ref < ZEL_H264_NBR_NOREF ? n->mvL0[blk] : ZelH264Mv{0, 0}};
}

struct Partitioning {
    bool is16x8, is8x16;
    ZelUint count; // partitions of mb_type 0 to 2
};

} // namespace

extern "C" {

void ZelH264DecContextClearCoefficients(ZelH264DecContext *ctx)
{
    // The scratch arrays follow one another: one call clears them all.
    constexpr ZelSizeT kBytes =
        offsetof(ZelH264DecContext, extraCoefs8) + sizeof ctx->extraCoefs8 - offsetof(ZelH264DecContext, lumaCoefs);
    // Proves that the seven arrays lie next to each other with nothing between them. A member or
    // padding inserted there would make the span larger than the sum of the sizes and stop the
    // build, instead of being silently zeroed by the call below.
    static_assert(kBytes == sizeof ctx->lumaCoefs + sizeof ctx->cbCoefs + sizeof ctx->crCoefs +
                                sizeof ctx->lumaDcCoefs + sizeof ctx->chromaDcCoefs + sizeof ctx->extraCoefs16 +
                                sizeof ctx->extraCoefs8,
                  "the coefficient scratch is one block");
    ZelH264ZeroBytes<kBytes>(ctx->lumaCoefs);
}

// Zeroes only what the coded block pattern says was filled, so it relies on the pattern still
// being the one the parser recorded. The quadrant path touches neither lumaDcCoefs nor the extra
// arrays, which is why the modes tested first, and a full luma pattern, take the complete clear.
void ZelH264DecContextClearMbCoefficients(ZelH264DecContext *ctx, const ZelH264MbRecord *mb)
{
    const ZelUint cbpY = mb->coded_block_pattern & 15u, cbpC = mb->coded_block_pattern >> 4;
    const bool intra = mb->mode <= ZEL_H264_MB_INTRA_MAX;
    if (mb->mode == ZEL_H264_MB_IPCM || (intra && (mb->mode & 3) == 2) || cbpY == 15) {
        ZelH264DecContextClearCoefficients(ctx);
        return;
    }
    for (ZelUint q = 0; q < 4; ++q) {
        if (!(cbpY & (1u << q))) continue;
        // The scratch is a 16 wide raster, so quadrant 3 starts at 8 + 128 = 136. Its rows are 16
        // entries apart, hence eight short clears instead of one long one.
        ZelInt16 *block = ctx->lumaCoefs + 8 * (q % 2) + 8 * 16 * (q / 2);
        for (int y = 0; y < 8; ++y) std::memset(block + 16 * y, 0, 8 * sizeof *block);
    }
    // A chroma value of 1 or 2 clears both planes and the DC levels alike; with 0 the chroma
    // scratch is left as it is.
    if (cbpC != 0) {
        static_assert(offsetof(ZelH264DecContext, crCoefs) == offsetof(ZelH264DecContext, cbCoefs) + sizeof ctx->cbCoefs,
                      "the chroma scratch is one block");
        ZelH264ZeroBytes<sizeof ctx->cbCoefs + sizeof ctx->crCoefs>(ctx->cbCoefs);
        std::memset(ctx->chromaDcCoefs, 0, sizeof ctx->chromaDcCoefs);
    }
}

// The strides count ZelInt16 entries, not bytes, because they are added to typed pointers.
// Clearing row by row leaves the neighbouring macroblocks of a wider picture untouched.
void ZelH264DecClearMbResidual(ZelInt16 *luma, ZelInt16 *cb, ZelInt16 *cr, ZelInt32 lumaStride, ZelInt32 chromaStride)
{
    for (int y = 0; y < 16; ++y) std::memset(luma + y * lumaStride, 0, 16 * sizeof *luma);
    for (int y = 0; y < 8; ++y) {
        std::memset(cb + y * chromaStride, 0, 8 * sizeof *cb);
        std::memset(cr + y * chromaStride, 0, 8 * sizeof *cr);
    }
}

} // extern "C"

namespace {

// Parses one macroblock and returns the number of bits it took, or 0 through the refusal macro.
// Each read depends on those before it, so the order of the steps is the order of the syntax and
// cannot be changed. Fields are written as they are parsed: after a refusal the record, the
// neighbour caches and the running QP may be partly updated.
__attribute__((always_inline)) inline ZelUint MbDataCavlc(ZelH264CavlcReader &r, ZelH264DecSLyrData *s,
                                                          ZelH264DecContext *ctx, ZelUint32 mbAddr)
{
    ZelH264EncSlice &sl = ctx->slice;
    ZelBitstream *bs = &sl.bitstream;
    const ZelUint start = bs->bitPos;
    const ZelH264SliceHeader &sh = sl.sh;
    const ZelH264Pps *pps = ZelH264DecContextPps(ctx, s);
    const ZelH264SvcNalHeader &nal = s->nalHeader;
    ZelH264MbRecord *mb = &s->mbs[mbAddr];
    ZelH264MbNeighbours &nbr = sl.nbr;

    // One less than the number of scan positions in the slice's range. Positions 4 to 7 give n =
    // 3, tcBound 5 (one more than the four coefficients possible) and t1Bound 4. The full range 0
    // to 15 gives n = 15, bounds of 0 and narrowed false. If start exceeds end the subtraction
    // wraps, but the function returns before these values are used.
    const ZelUint n = ZelUint(sh.scan_idx_end) - sh.scan_idx_start;
    const ZelUint tcBound = n <= 14 ? n + 2 : 0, t1Bound = n <= 14 ? std::min<ZelUint>(n + 2, 4) : 0;
    const bool narrowed = n < 15;
    const bool enhancement = nal.dependency_id != 0 || nal.quality_id != 0;
    const bool interLayer = enhancement && !nal.no_inter_layer_pred_flag;
    const bool hasRef = s->refLayer != nullptr;
    const ZelInt32 col = ZelInt32(mbAddr % s->mbWidth), row = ZelInt32(mbAddr / s->mbWidth);
    const ZelInt32 *off = s->scaledRefLayerOffsets;
    // The offsets are left, top, right and bottom margins in macroblocks. With a width of 20, a
    // left offset of 2 and a right one of 3, columns 2 to 16 are inside. Only there are the
    // inter-layer flags read or inferred from the slice defaults.
    const bool inCrop = interLayer && col - off[0] >= 0 && col - off[0] < ZelInt32(s->mbWidth) - off[0] - off[2] &&
                        row - off[1] >= 0 && row - off[1] < ZelInt32(s->mbHeight) - off[1] - off[3];
    const bool pSlice = sh.slice_type == ZEL_H264_SLICE_P || sh.slice_type == ZEL_H264_SLICE_EP;

    // Blocks that turn out not to be coded must count as 0 when later macroblocks derive their nC
    // from this record.
    std::memset(mb->totalCoeff, 0, sizeof mb->totalCoeff);
    // The flags are present in the stream only under certain conditions; clearing them first gives
    // the absent ones their inferred value and removes what the record held before.
    mb->base_mode_flag = 0;
    mb->transform_size_8x8_flag = 0;
    mb->residual_prediction_flag = 0;
    mb->intra_chroma_pred_mode = 0;
    if (inCrop) {
        mb->base_mode_flag = sh.adaptive_base_mode_flag ? ZelUint8(r.Bits(1)) : sh.default_base_mode_flag;
        if (mb->base_mode_flag && !hasRef) ZEL_MB_REFUSE("Invalid set of base_mode_flag when there is no base layer");
    }
    bool noSubMbPartSizeLessThan8x8 = true;
    // The coded block pattern as the parse finds it, kept apart from the slice's copy: the slice's
    // two bytes, written one by one, were read back as one wider value, which waits for both.
    ZelUint8 cbpY = sl.cbpY, cbpC = sl.cbpC;
    if (mb->base_mode_flag) {
        // No mb_type is read here and mb->mode is not set, so the later tests on the mode are each
        // paired with base_mode_flag.
        std::fill(std::begin(mb->motion_prediction_flag_l0), std::end(mb->motion_prediction_flag_l0), ZelUint8(1));
    } else {
        ZelUint32 mbType = 0;
        // In P slices 0 to 4 are inter types and 5 to 30 are the intra types 0 to 25 shifted by
        // five; other slices use 0 to 25 directly. The check also keeps the value within the table
        // indices and the byte it is stored in.
        if (r.Ue32(&mbType) == 0 || mbType > (pSlice ? 30u : 25u))
            ZEL_MB_REFUSE("Invalid mb_type (%u)", mbType);
        mb->mb_type = ZelUint8(mbType);
        std::fill(std::begin(mb->motion_prediction_flag_l0), std::end(mb->motion_prediction_flag_l0), ZelUint8(0));
        if (pSlice && mbType < 5) {
            mb->mode = ZEL_H264_MB_INTER;
            const ZelUint numRefMinus1 = sh.num_ref_idx_l0_active_minus1;
            // The macroblock's neighbours as the block maps hold them: A, B and D those of block
            // 0, C that of block 5 (the upper right one). A 16x16 partition predicts from the
            // neighbouring records; the others fill the neighbour caches first.
            const ZelUint8 avail = ZelUint8((sl.blkNeighborsY[0] & (ZEL_H264_AVAIL_A | ZEL_H264_AVAIL_B | ZEL_H264_AVAIL_D)) |
                                            (sl.blkNeighborsY[5] & ZEL_H264_AVAIL_C));
            // A 16x16 partition outside the region covered by the reference layer skips this fill,
            // because its vector comes from the records. The condition is the exact opposite of
            // the one that selects ZelH264DecMbMvFromRecords_ below; the two must change together,
            // or a prediction would read caches not filled for this macroblock.
            if (mbType != 0 || inCrop) ZelH264FillMbNeighbours_(mb, avail, s->mbWidth, &nbr);
            auto motionFlag = [&]() __attribute__((always_inline)) -> ZelUint8 {
                if (!inCrop) return 0;
                return sh.adaptive_motion_prediction_flag ? ZelUint8(r.Bits(1))
                                                          : sh.default_motion_prediction_flag;
            };
            auto refIdx = [&](ZelUint8 *out) __attribute__((always_inline)) -> bool {
                // With a single active reference the index is not in the stream, so no bit may be
                // consumed.
                if (numRefMinus1 == 0) {
                    *out = 0;
                    return true;
                }
                ZelUint8 v = 0;
                if (r.Te8(ZelUint8(numRefMinus1), &v) == 0 || v > numRefMinus1) return false;
                *out = v;
                return true;
            };
            // The vector of a partition: prediction (or the reference layer's vector under
            // motion_prediction_flag_l0) plus mvd, into every 4x4 block it covers.
            auto vector = [&](ZelUint quadrant, ZelUint firstBlk, ZelUint w4, ZelUint h4, const ZelH264Mv &mvp,
                              bool fromBase) __attribute__((always_inline)) -> bool {
                ZelInt16 dx = 0, dy = 0;
                if (r.Se16(&dx) == 0 || r.Se16(&dy) == 0) return false;
                const ZelUint fx = BlkX(firstBlk), fy = BlkY(firstBlk);
                // For a partition taken from the reference layer, the record must already hold
                // that layer's vector. It is read before the writes below replace it.
                const ZelH264Mv base = fromBase ? mb->mvL0[firstBlk] : mvp;
                // The sum is formed in 32 bits so that an overflow is seen rather than wrapped:
                // 32760 + 10 = 32770 is refused.
                const ZelInt32 vx = ZelInt32(base.x) + dx, vy = ZelInt32(base.y) + dy;
                if (vx < -32768 || vx > 32767 || vy < -32768 || vy > 32767) return false;
                const ZelH264Mv v{ZelInt16(vx), ZelInt16(vy)};
                if (w4 == 4 && h4 == 4) {
                    // The whole macroblock: every block in z order. The cache is not written: no
                    // other partition of this macroblock predicts from it.
                    std::fill(std::begin(mb->mvL0), std::end(mb->mvL0), v);
                    std::fill(std::begin(mb->mvdL0), std::end(mb->mvdL0), ZelH264Mv{dx, dy});
                    return true;
                }
                // Walks the partition in raster coordinates and converts each block back to z
                // order. The right half of an 8x16 split has firstBlk 4, w4 2 and h4 4, so it
                // covers blocks 4 to 7 and 12 to 15. Writing the cache as well lets the next
                // partition predict from this one.
                for (ZelUint y = fy; y < fy + h4; ++y)
                    for (ZelUint x = fx; x < fx + w4; ++x) {
                        const ZelUint z = ZIdx(x, y);
                        mb->mvL0[z] = v;
                        mb->mvdL0[z] = ZelH264Mv{dx, dy};
                        nbr.mvCache[MvCell(x, y)] = v;
                    }
                (void)quadrant;
                return true;
            };
            if (mbType < 3) {
                const Partitioning p{mbType == 1, mbType == 2, mbType == 0 ? 1u : 2u};
                // Quadrants of each partition.
                static constexpr ZelUint kQuads[3][2][4] = {{{0, 1, 2, 3}, {}}, {{0, 1}, {2, 3}}, {{0, 2}, {1, 3}}};
                const ZelUint perPart = mbType == 0 ? 4 : 2;
                ZelUint8 mpf[2] = {0, 0}, ref[2] = {0, 0};
                // The stream holds the motion flags of all partitions, then all reference indices,
                // then all vector differences. Hence three loops over the partitions, which cannot
                // be merged into one.
                for (ZelUint k = 0; k < p.count; ++k) {
                    mpf[k] = motionFlag();
                    for (ZelUint q = 0; q < perPart; ++q) mb->motion_prediction_flag_l0[kQuads[mbType][k][q]] = mpf[k];
                }
                for (ZelUint k = 0; k < p.count; ++k) {
                    // Starts from the index already in the record, which is kept when the motion
                    // flag is set; otherwise refIdx replaces it.
                    ref[k] = mb->ref_idx_l0[kQuads[mbType][k][0]];
                    if (!mpf[k] && !refIdx(&ref[k])) ZEL_MB_REFUSE("Invalid ref_idx_l0");
                    for (ZelUint q = 0; q < perPart; ++q) {
                        mb->ref_idx_l0[kQuads[mbType][k][q]] = ref[k];
                        nbr.refIdxCache[RefCell(kQuads[mbType][k][q])] = ref[k];
                    }
                }
                for (ZelUint k = 0; k < p.count; ++k) {
                    ZelH264Mv mvp{0, 0};
                    const ZelUint quad = kQuads[mbType][k][0];
                    // With the motion flag set, mvp stays zero and is ignored, since vector() then
                    // takes its base from the record.
                    if (!mpf[k]) {
                        if (mbType == 0 && !inCrop) mvp = ZelH264DecMbMvFromRecords_(mb, avail, s->mbWidth, ref[k]);
                        else if (mbType == 0) ZelH264MedianMvPred_(nbr.mvCache, nbr.refIdxCache, ref[k], &mvp);
                        else
                            ZelH264PredictMv_(nbr.mvCache, nbr.refIdxCache, p.is16x8, p.is8x16, ref[k], quad, 0,
                                              p.is16x8 || mbType == 0 ? 3 : 1, &mvp);
                    }
                    const ZelUint w4 = mbType == 2 ? 2 : 4, h4 = mbType == 1 ? 2 : 4;
                    // 4 * quad is the z-order index of a quadrant's first block: the lower 16x8
                    // partition has quad 2 and starts at block 8, column 0, row 2.
                    if (!vector(quad, 4 * quad, w4, h4, mvp, mpf[k] != 0)) ZEL_MB_REFUSE("Invalid mvd_l0");
                }
            } else {
                for (ZelUint q = 0; q < 4; ++q) {
                    ZelUint32 sub = 0;
                    if (r.Ue32(&sub) == 0 || sub > 3) ZEL_MB_REFUSE("Invalid sub_mb_type (%u)", sub);
                    mb->sub_mb_type[q] = ZelUint8(sub);
                    // One quadrant split below 8x8 is enough to rule out the 8x8 transform, so the
                    // flag for it is not read later.
                    noSubMbPartSizeLessThan8x8 = noSubMbPartSizeLessThan8x8 && sub == 0;
                }
                for (ZelUint q = 0; q < 4; ++q) mb->motion_prediction_flag_l0[q] = motionFlag();
                for (ZelUint q = 0; q < 4; ++q) {
                    // Type 4 carries no reference indices and uses 0 for every quadrant. This r
                    // hides the bit reader inside the loop, while refIdx still reads through the
                    // reader it captured.
                    ZelUint8 r = mbType == 4 ? 0 : mb->ref_idx_l0[q];
                    if (mbType == 3 && !mb->motion_prediction_flag_l0[q] && !refIdx(&r))
                        ZEL_MB_REFUSE("Invalid ref_idx_l0");
                    mb->ref_idx_l0[q] = r;
                    nbr.refIdxCache[RefCell(q)] = r;
                }
                for (ZelUint q = 0; q < 4; ++q) {
                    const ZelUint sub = mb->sub_mb_type[q];
                    const ZelUint parts = sub == 0 ? 1 : sub == 3 ? 4 : 2;
                    // Sizes in 4x4 units: sub type 0 is 2x2, type 1 two parts of 2x1, type 2 two
                    // parts of 1x2, and type 3 four single blocks.
                    const ZelUint w4 = sub == 0 || sub == 1 ? 2 : 1, h4 = sub == 0 || sub == 2 ? 2 : 1;
                    for (ZelUint k = 0; k < parts; ++k) {
                        // The second 8x4 part begins one row down, which is z index 2 within the
                        // quadrant, not 1. For quadrant 1 that is block 6, at column 2, row 1. The
                        // other shapes advance by one.
                        const ZelUint subBlk = sub == 1 ? 2 * k : k;
                        ZelH264Mv mvp{0, 0};
                        if (!mb->motion_prediction_flag_l0[q])
                            ZelH264PredictMv_(nbr.mvCache, nbr.refIdxCache, false, false, mb->ref_idx_l0[q], q, subBlk,
                                              w4 - 1, &mvp);
                        if (!vector(q, 4 * q + subBlk, w4, h4, mvp, mb->motion_prediction_flag_l0[q] != 0))
                            ZEL_MB_REFUSE("Invalid mvd_l0");
                    }
                }
            }
        } else {
            const ZelUint intraType = pSlice ? mbType - 5 : mbType;
            // Replaces the motion the record held before, since nothing else on the intra path
            // writes these fields.
            std::fill(std::begin(mb->ref_idx_l0), std::end(mb->ref_idx_l0), ZelUint8(128));
            std::fill(std::begin(mb->mvL0), std::end(mb->mvL0), ZelH264Mv{0, 0});
            if (intraType == 25) {
                // ZelH264DecReadPcmMb_ reads from the bitstream itself, so the reader's position
                // has to be stored first and loaded again afterwards. Without the reload, the
                // final store would move the stream back to before the samples. I_PCM has no
                // prediction modes, pattern or QP change, hence the early return.
                r.Store(bs);
                ZelH264DecReadPcmMb_(ctx, mb, bs);
                r.Load(bs);
                if (r.PastEnd()) ZEL_MB_REFUSE("Invalid bitstream: I_PCM samples run past the data");
                return r.Pos() - start;
            }
            if (intraType == 0) {
                // Has to be read before the prediction modes, because it decides whether 4 or 16
                // of them follow.
                if (pps->transform_8x8_mode_flag) mb->transform_size_8x8_flag = ZelUint8(r.Bits(1));
                mb->mode = mb->transform_size_8x8_flag ? ZEL_H264_MB_INTRA8x8 : ZEL_H264_MB_INTRA4x4;
                const ZelUint blocks = mb->transform_size_8x8_flag ? 4 : 16;
                // prev_intra_pred_mode_flag and rem_intra_pred_mode from one peek: a 1 alone, or
                // 0 and three bits. Without a branch: the flag is as likely one as the other.
                for (ZelUint k = 0; k < blocks; ++k) {
                    const ZelUint32 w = r.Peek32();
                    const ZelUint32 prev = w >> 31;
                    // When prev is 0, prev - 1 is all ones and the three bits pass: 0101 stores 5
                    // and skips 4 bits. When prev is 1 the mask is 0, so 128 is stored and one bit
                    // is skipped. Bit 7 thus marks the use of the predicted mode.
                    mb->intraPredModes[k] = ZelUint8(prev << 7 | ((w >> 28) & 7u & (prev - 1)));
                    r.Skip(4 - 3 * prev);
                }
            } else {
                mb->mode = ZEL_H264_MB_INTRA16x16;
                // The type packs the prediction mode, chroma pattern and luma pattern. Type 18
                // gives mode 17 % 4 = 1, luma 15 as it is above 12, and chroma (18 - 13) / 4 = 1.
                // The luma pattern can only be 0 or 15.
                mb->intraPredModes[0] = ZelUint8((intraType - 1) % 4);
                cbpY = intraType > 12 ? 15 : 0;
                cbpC = ZelUint8(intraType <= 12 ? (intraType - 1) / 4 : (intraType - 13) / 4);
                sl.cbpY = cbpY;
                sl.cbpC = cbpC;
            }
            ZelUint32 chroma = 0;
            if (r.Ue32(&chroma) == 0 || chroma > 3)
                ZEL_MB_REFUSE("Invalid intra_chroma_pred_mode (%u)", chroma);
            mb->intra_chroma_pred_mode = ZelUint8(chroma);
        }
    }

    // Residual prediction, only for inter and base-mode macroblocks of inter slices.
    if (inCrop && sh.slice_type != ZEL_H264_SLICE_EI && (mb->base_mode_flag || !IsIntra(*mb))) {
        mb->residual_prediction_flag = sh.adaptive_residual_prediction_flag ? ZelUint8(r.Bits(1))
                                                                            : sh.default_residual_prediction_flag;
        if (mb->residual_prediction_flag && !hasRef)
            ZEL_MB_REFUSE("Invalid set residual_prediction_flag when there is no base layer");
    }
    // An empty scan range means no pattern, QP change or levels follow; the counts stay at the
    // zeros set above.
    if (sh.scan_idx_start > sh.scan_idx_end) return r.Pos() - start;

    const bool intra16 = !mb->base_mode_flag && mb->mode == ZEL_H264_MB_INTRA16x16;
    if (!intra16) {
        ZelUint32 code = 0;
        if (r.Ue32(&code) == 0) ZEL_MB_REFUSE("Invalid cbp code num");
        const bool intraNxN = !mb->base_mode_flag && mb->mode < ZEL_H264_MB_INTRA16x16;
        ZelUint8 cbp = 0;
        if (interLayer && hasRef && narrowed) {
            // In a narrowed scan range the code numbers are shifted by one. Code 0 copies the
            // pattern of the left macroblock, or of the upper one if there is no left one, or
            // gives 0 with neither. Code 1 then reads table entry 0, and 48 is the highest code
            // accepted.
            if (code == 0) {
                const ZelUint8 avail = sl.blkNeighborsY[0];
                if (avail & ZEL_H264_AVAIL_A) cbp = mb[-1].coded_block_pattern;
                else if (avail & ZEL_H264_AVAIL_B) cbp = mb[-std::ptrdiff_t(s->mbWidth)].coded_block_pattern;
            } else {
                if (code - 1 > 47) ZEL_MB_REFUSE("Invalid cbp code num");
                cbp = intraNxN ? kCbpIntra[code - 1] : kCbpInter[code - 1];
            }
        } else {
            if (code > 47) ZEL_MB_REFUSE("Invalid cbp code num");
            cbp = intraNxN ? kCbpIntra[code] : kCbpInter[code];
        }
        // The low four bits have one flag per luma quadrant and the rest is the chroma value: 47
        // splits into 15 and 2.
        cbpY = cbp & 15;
        cbpC = cbp >> 4;
        sl.cbpY = cbpY;
        sl.cbpC = cbpC;
        // Intra NxN macroblocks have read this flag already, ahead of their modes, so they must
        // not read it again. Without luma levels there is nothing to transform and the flag is
        // absent.
        if (cbpY != 0 && pps->transform_8x8_mode_flag &&
            (mb->base_mode_flag || (noSubMbPartSizeLessThan8x8 && !intraNxN)))
            mb->transform_size_8x8_flag = ZelUint8(r.Bits(1));
    }
    // Stored for Intra 16x16 too, where it was derived from the type, because a later macroblock
    // may copy its neighbour's pattern.
    mb->coded_block_pattern = ZelUint8(cbpY | cbpC << 4);
    mb->mb_qp_delta = 0;
    // Intra 16x16 carries a QP change even with an empty pattern, since its DC levels are parsed
    // separately from the pattern.
    if (cbpY != 0 || cbpC != 0 || intra16) {
        ZelInt32 delta = 0;
        if (r.Se32(&delta) == 0 || delta < -26 || delta > 25) ZEL_MB_REFUSE("Invalid mb_qp_delta (%d)", delta);
        mb->mb_qp_delta = ZelInt8(delta);
        // Wraps within 0 to 51: QP 50 with a delta of 5 becomes 107 % 52 = 3. Adding 52 first
        // keeps the dividend positive down to the lowest delta of -26. The result is the starting
        // value for the next macroblock.
        ctx->sliceQpY = ZelUint8((ctx->sliceQpY + 52 + delta) % 52);
    }

    // Residual blocks, through the same window.
    ZelInt16 *luma = ctx->lumaCoefs, *cb = ctx->cbCoefs, *cr = ctx->crCoefs;
    ZelUint lumaStride = 16, chromaStride = 8;
    // With a coefficient picture the block levels go straight to the macroblock's place in it,
    // using the picture's pitches. The luma and chroma DC levels go to the context's scratch in
    // either case.
    if (s->tcoeffImg != nullptr) {
        luma = s->tcoeffImg->lumaOriginS16 + mb->lumaOffset;
        cb = s->tcoeffImg->uOriginS16 + mb->chromaOffset;
        cr = s->tcoeffImg->vOriginS16 + mb->chromaOffset;
        lumaStride = s->tcoeffImg->lumaPitch;
        chromaStride = s->tcoeffImg->chromaPitch;
    }
    const ZelUint8 *nbrY = sl.blkNeighborsY;
    const ZelUint remap = narrowed ? 1 : 0;
    // The luma blocks' counts on a 5x5 grid: row 0 and column 0 what the upper and left
    // macroblocks' edge blocks contribute (kNone where unavailable), the rest this macroblock's
    // as they are parsed. nC: the rounded mean of the left and upper counts, or the one that is
    // there, or 0.
    constexpr ZelUint8 kNone = 0xFF;
    ZelUint8 counts[25];
    if (cbpY != 0 || intra16) {
        std::memset(counts, 0, sizeof counts);
        counts[0] = kNone;
        // The left column's blocks have the left macroblock exactly when block 0 has, the upper
        // row's the upper one: each neighbour's mode is looked at once.
        if (nbrY[0] & ZEL_H264_AVAIL_A) {
            const ZelH264MbRecord &a = mb[-1];
            const bool pcm = a.mode == ZEL_H264_MB_IPCM;
            // The right column of the left macroblock is blocks 5, 7, 13 and 15. An I_PCM
            // neighbour counts as 16 for each block.
            for (ZelUint i = 0; i < 4; ++i) counts[5 * (i + 1)] = pcm ? ZelUint8(16) : a.totalCoeff[ZIdx(3, i)];
        } else {
            for (ZelUint i = 0; i < 4; ++i) counts[5 * (i + 1)] = kNone;
        }
        if (nbrY[0] & ZEL_H264_AVAIL_B) {
            const ZelH264MbRecord &b = mb[-std::ptrdiff_t(s->mbWidth)];
            const bool pcm = b.mode == ZEL_H264_MB_IPCM;
            // The lower row of the upper macroblock is blocks 10, 11, 14 and 15 in z order.
            for (ZelUint i = 0; i < 4; ++i) counts[1 + i] = pcm ? ZelUint8(16) : b.totalCoeff[ZIdx(i, 3)];
        } else {
            for (ZelUint i = 0; i < 4; ++i) counts[1 + i] = kNone;
        }
    }
    // Valid only once the grid is filled. Block 0 is cell 6, with left cell 5 and upper cell 1;
    // counts of 3 and 4 there give (3 + 4 + 1) >> 1 = 4.
    const auto lumaNc = [&counts](ZelUint b) {
        const ZelUint cell = 5 * (BlkY(b) + 1) + BlkX(b) + 1;
        const ZelUint nA = counts[cell - 1], nB = counts[cell - 5];
        return int(nA != kNone && nB != kNone ? (nA + nB + 1) >> 1 : nA != kNone ? nA : nB != kNone ? nB : 0);
    };
    // The block parsers take a reader by reference: each reads on a copy of the macroblock's, so
    // that the macroblock's reader (its address never taken) stays in registers.
    if (intra16 && sh.scan_idx_start == 0) {
        // The DC block uses the context of block 0. Its own count ends in the local tc and is
        // dropped, so it does not influence the nC of later blocks.
        const int nC = lumaNc(0);
        ZelUint8 tc = 0;
        if (r.OnCopy<ZelUint>([&](ZelH264CavlcReader &t) {
                return ZelH264CavlcResidualBlock_(t, ctx->lumaDcCoefs, 4, 0, 15, 16, NcClass(nC), 0, 0, 0, &tc, false, 0);
            }) == 0)
            ZEL_MB_REFUSE("Invalid coefficient bits");
    }
    // The DC position of Intra 16x16 has just been read on its own, so its luma blocks start at
    // position 1 at the earliest.
    const ZelUint lumaStart = intra16 ? std::max<ZelUint>(sh.scan_idx_start, 1) : sh.scan_idx_start;
    if (!r.OnCopy<bool>([&](ZelH264CavlcReader &t) {
            return ZelH264CavlcLumaBlocks_(t, luma, lumaStride, lumaStart, sh.scan_idx_end, cbpY,
                                           mb->transform_size_8x8_flag != 0, remap != 0, tcBound, t1Bound, counts,
                                           mb->totalCoeff);
        }))
        ZEL_MB_REFUSE("Invalid coefficient bits");
    // Chroma value 1 stands for DC levels alone and 2 for DC and AC. A scan range that starts
    // after 0 has no DC part, and one that ends at 0 has no AC part.
    const bool dcCoded = cbpC != 0 && sh.scan_idx_start == 0, acCoded = cbpC == 2 && sh.scan_idx_end != 0;
    if (dcCoded || acCoded) {
        // Each plane's counts on a 3x3 grid as the luma ones: the upper macroblock's lower
        // blocks in row 0, the left one's right blocks in column 0.
        ZelUint8 chromaCounts[18];
        if (acCoded) {
            std::memset(chromaCounts, 0, sizeof chromaCounts);
            // As the luma ones: the left and upper macroblocks as a whole.
            const ZelUint8 *nbrC = sl.blkNeighborsC;
            const bool hasA = (nbrC[0] & ZEL_H264_AVAIL_A) != 0, hasB = (nbrC[0] & ZEL_H264_AVAIL_B) != 0;
            const ZelH264MbRecord *a = hasA ? mb - 1 : nullptr;
            const ZelH264MbRecord *b = hasB ? mb - std::ptrdiff_t(s->mbWidth) : nullptr;
            const bool pcmA = hasA && a->mode == ZEL_H264_MB_IPCM, pcmB = hasB && b->mode == ZEL_H264_MB_IPCM;
            for (ZelUint c = 0; c < 2; ++c) {
                ZelUint8 *grid = chromaCounts + 9 * c;
                // Cb counts are entries 16 to 19 of totalCoeff and Cr counts 20 to 23. The lower
                // blocks of a plane are base + 2 and base + 3, the right ones base + 1 and base +
                // 3.
                const ZelUint base = 16 + 4 * c;
                grid[0] = kNone;
                for (ZelUint i = 0; i < 2; ++i) {
                    grid[1 + i] = !hasB ? kNone : pcmB ? ZelUint8(16) : b->totalCoeff[base + 2 + i];
                    grid[3 * (i + 1)] = !hasA ? kNone : pcmA ? ZelUint8(16) : a->totalCoeff[base + 2 * i + 1];
                }
            }
        }
        if (!r.OnCopy<bool>([&](ZelH264CavlcReader &t) {
                return ZelH264CavlcChromaBlocks_(t, ctx->chromaDcCoefs[0], ctx->chromaDcCoefs[1], cb, cr, chromaStride,
                                                 std::max<ZelUint>(sh.scan_idx_start, 1), sh.scan_idx_end, dcCoded,
                                                 acCoded, remap != 0, tcBound, t1Bound, chromaCounts,
                                                 mb->totalCoeff + 16);
            }))
            ZEL_MB_REFUSE("Invalid coefficient bits");
    }
    // Not every read above checks for the end of the data, so this test turns an overrun anywhere
    // in the macroblock into a refusal.
    if (r.PastEnd()) ZEL_MB_REFUSE("Invalid bitstream: the macroblock runs past the data");
    return r.Pos() - start;
}

} // namespace

// Expects the slice's bitstream, the neighbour availability maps and the running QP to be set for
// this macroblock. Where motion is taken from the reference layer, the record must already contain
// it.
extern "C" ZelUint ZelGetMbDataCavlc(ZelH264DecSLyrData *s, ZelH264DecContext *ctx, ZelUint32 mbAddr)
{
    // The macroblock's syntax, its residual blocks too, through one window; the stream's
    // position follows on every return.
    ZelBitstream *bs = &ctx->slice.bitstream;
    ZelH264CavlcReader r(bs);
    const ZelUint bits = MbDataCavlc(r, s, ctx, mbAddr);
    r.Store(bs);
    return bits;
}

// Gets the 16x16 prediction directly from the neighbouring records, without the caches. Records
// are addressed relative to mb in a raster of widthInMbs, so the availability bits are what keeps
// these pointers inside the array.
ZelH264Mv ZelH264DecMbMvFromRecords_(const ZelH264MbRecord *mb, ZelUint8 availability, ZelUint32 widthInMbs,
                                     ZelUint8 refIdx)
{
    // A's block right of block 0 (its 5), B's below it (10); C's lower left (10), or D's lower
    // right (15) where C is not available.
    const std::ptrdiff_t up = -std::ptrdiff_t(widthInMbs);
    const NeighbourMotion a = MotionOf((availability & ZEL_H264_AVAIL_A) ? mb - 1 : nullptr, 1, 5);
    const NeighbourMotion b = MotionOf((availability & ZEL_H264_AVAIL_B) ? mb + up : nullptr, 2, 10);
    const NeighbourMotion c = (availability & ZEL_H264_AVAIL_C)   ? MotionOf(mb + up + 1, 2, 10)
                              : (availability & ZEL_H264_AVAIL_D) ? MotionOf(mb + up - 1, 3, 15)
                                                                  : MotionOf(nullptr, 0, 0);
    return ZelH264MedianRule_(a.ref, a.mv, b.ref, b.mv, c.ref, c.mv, refIdx);
}

ZelH264Mv ZelH264DecPSkipMvFromRecords_(const ZelH264MbRecord *mb, ZelUint8 availability, ZelUint32 widthInMbs)
{
    constexpr ZelUint8 kAB = ZEL_H264_AVAIL_A | ZEL_H264_AVAIL_B;
    // Checked before the records are touched: with the left or upper macroblock missing, the skip
    // vector is zero.
    if ((availability & kAB) != kAB) return ZelH264Mv{0, 0};
    const std::ptrdiff_t up = -std::ptrdiff_t(widthInMbs);
    const NeighbourMotion a = MotionOf(mb - 1, 1, 5), b = MotionOf(mb + up, 2, 10);
    // The reference is tested along with the vector because MotionOf also reports a zero vector
    // for intra neighbours. One neighbour with index 0 and vector (0, 0) forces the result to
    // zero, even if the other one moves.
    const auto zero = [](const NeighbourMotion &m) { return m.ref == 0 && m.mv.x == 0 && m.mv.y == 0; };
    if (zero(a) || zero(b)) return ZelH264Mv{0, 0};
    return ZelH264DecMbMvFromRecords_(mb, availability, widthInMbs, 0);
}

void ZelH264DecReadPcmMb_(ZelH264DecContext *ctx, ZelH264MbRecord *mb, ZelBitstream *bs)
{
    mb->mode = ZEL_H264_MB_IPCM;
    // Samples start on a byte boundary: with lastByteBit at 3, five bits are skipped, and with 0
    // none are.
    if (bs->lastByteBit != 0) ZelH264GetBits(bs, 8 - bs->lastByteBit);
    // The raw samples, 256 luma and 64 for each chroma plane, use the coefficient scratch as their
    // carrier, even when the layer has a coefficient picture.
    for (int i = 0; i < 256; ++i) ctx->lumaCoefs[i] = ZelInt16(ZelH264GetBits(bs, 8));
    for (int i = 0; i < 64; ++i) ctx->cbCoefs[i] = ZelInt16(ZelH264GetBits(bs, 8));
    for (int i = 0; i < 64; ++i) ctx->crCoefs[i] = ZelInt16(ZelH264GetBits(bs, 8));
    // Counts of 16 and a pattern of 0x2F (luma 15, chroma 2) make the macroblock look fully coded
    // to its neighbours. The running QP is not changed.
    std::fill(std::begin(mb->totalCoeff), std::end(mb->totalCoeff), ZelUint8(16));
    mb->coded_block_pattern = 0x2F;
    mb->mb_qp_delta = 0;
}
