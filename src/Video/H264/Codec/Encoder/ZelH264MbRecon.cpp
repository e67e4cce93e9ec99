#include "Video/H264/Codec/Encoder/ZelH264MbRecon.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264Reconstruct.h"
#include "Video/H264/Codec/Encoder/ZelH264ResidualCoding.h"
#include "Video/H264/Codec/Encoder/ZelH264TransQuant.h"

static_assert(offsetof(ZelH264EncSlice, intraDcCr) == offsetof(ZelH264EncSlice, intraDcCb) + 4 * sizeof(ZelInt16),
              "the intra chroma DC area is the two planes' values in a row");
static_assert(offsetof(ZelH264EncSlice, intraCoefCr) == offsetof(ZelH264EncSlice, intraCoefCb) + 64 * sizeof(ZelInt16),
              "the intra chroma AC area is the two planes' blocks in a row");

namespace {

constexpr int kSub[4] = {0, 4, 32, 36}; // 4x4 blocks inside an 8x8 array of stride 8

constexpr bool LevelOffsetsMatch()
{
    for (int b = 0; b < 16; ++b)
        if (ZelH264Intra4x4LevelOffset[b] != 64 * (b / 4) + kSub[b % 4]) return false;
    return true;
}
static_assert(LevelOffsetsMatch(), "block b's levels: its quadrant's array, then its place in it");

inline ZelUint8 Clip(int v)
{
    return ZelUint8(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Block position (x, y) in samples of luma block blkIdx (block scan order).
inline void LumaBlockXY(int blkIdx, int &x, int &y)
{
    x = 8 * ((blkIdx / 4) % 2) + 4 * (blkIdx % 2);
    y = 8 * (blkIdx / 8) + 4 * ((blkIdx % 4) / 2);
}

inline void AddClip(const ZelUint8 *pred, ZelInt32 predStride, const ZelInt16 *res, ZelInt32 resStride, ZelUint8 *out,
                    ZelInt32 outStride, int w, int h)
{
    if (w == h) ZelH264AddClipBlock_Sse2_(pred, predStride, res, resStride, out, outStride, ZelUint32(w));
    else ZelH264AddClipBlock_C_(pred, predStride, res, resStride, out, outStride, ZelUint32(w), ZelUint32(h));
}

// Fixed sizes, so that each row is a few stores rather than a library call.
template <int N>
void Copy(const ZelUint8 *pred, ZelInt32 predStride, ZelUint8 *out, ZelInt32 outStride)
{
    for (int r = 0; r < N; ++r) std::memcpy(out + r * outStride, pred + r * predStride, N);
}

template <int W, int H>
void Zero(ZelInt16 *plane, ZelInt32 stride)
{
    for (int r = 0; r < H; ++r) std::memset(plane + r * stride, 0, W * sizeof(ZelInt16));
}

// ZelH264DequantIdctPairDc_'s residual of two side-by-side 4x4 blocks none of whose levels but
// position 0 (replaced by the DC value) is non-zero: a block of DC value d alone transforms to d
// at every position (each butterfly passes it on unchanged), rounded as the transform rounds,
// ((d >> 1) + 16) >> 5, so the pair is two constant blocks.
void DcOnlyPair(ZelInt16 dcLeft, ZelInt16 dcRight, ZelInt16 *residual, ZelInt32 residualStride)
{
    const ZelInt16 left = ZelInt16(((dcLeft >> 1) + 16) >> 5), right = ZelInt16(((dcRight >> 1) + 16) >> 5);
    for (int y = 0; y < 4; ++y) {
        ZelInt16 *row = residual + std::ptrdiff_t(y) * residualStride;
        for (int x = 0; x < 4; ++x) {
            row[x] = left;
            row[x + 4] = right;
        }
    }
}

// Whether every level of a 4x4 block is 0 (a level is 0 exactly when its bits are). Such a
// block scales to zero coefficients and transforms to a zero residual ((0 + 32) >> 6), so its
// scaling and transform are left out and both areas written as zeros.
bool AllZero4x4(const ZelInt16 *levels, ZelInt32 stride)
{
    std::uint64_t any = 0;
    for (int r = 0; r < 4; ++r) {
        std::uint64_t row;
        std::memcpy(&row, levels + r * stride, sizeof row);
        any |= row;
    }
    return any == 0;
}

// The scaled chroma DC levels and their inverse 2x2 transform, as the decoder forms them: 32-bit
// products and sums, since a product may exceed 16 bits while the value a block receives, its
// transformed half, still fits (level 37 at QPc 39: 33152 scaled, 16576 received). The scaled
// values go to wide at full width (the layer above adds them so, as a decoder does) and their
// low 16 bits to scaled, as the coefficient planes hold them.
void ChromaDc(const ZelInt16 *levels, ZelInt32 qp, ZelInt16 *scaled, ZelInt32 *wide, ZelInt16 *recon,
              const ZelInt32 *baseAdd)
{
    const ZelInt32 v = ZelH264DequantTable4x4[qp][0];
    ZelInt32 s[4];
    for (int k = 0; k < 4; ++k) {
        s[k] = levels[k] * v + (baseAdd ? baseAdd[k] : 0);
        scaled[k] = ZelInt16(ZelUint16(ZelUint32(s[k])));
        wide[k] = s[k];
    }
    recon[0] = ZelInt16(ZelUint16(ZelUint32((s[0] + s[1] + s[2] + s[3]) >> 1)));
    recon[1] = ZelInt16(ZelUint16(ZelUint32((s[0] - s[1] + s[2] - s[3]) >> 1)));
    recon[2] = ZelInt16(ZelUint16(ZelUint32((s[0] + s[1] - s[2] - s[3]) >> 1)));
    recon[3] = ZelInt16(ZelUint16(ZelUint32((s[0] - s[1] - s[2] + s[3]) >> 1)));
}

// The kept full-width values of the macroblock for the layer above.
void KeepWide(ZelH264EncSlice *slice)
{
    if (slice->keptChromaDc != nullptr) std::memcpy(slice->keptChromaDc, slice->scaledChromaDc, sizeof slice->scaledChromaDc);
}

inline int ChromaOffset(int k, ZelInt32 stride)
{
    return 4 * (k / 2) * stride + 4 * (k % 2);
}

} // namespace

extern "C" {

void ZelH264ReconLuma8x8_(ZelInt32 qp, ZelUint8 cbpY, const ZelInt16 *levels, ZelInt16 *coefPlane, ZelInt32 coefStride,
                          ZelInt16 *residualPlane, ZelInt32 residualStride)
{
    ZelInt16 scratch[64];
    for (int q = 0; q < 4; ++q) {
        ZelInt16 *coef = coefPlane != nullptr ? coefPlane + 8 * (q / 2) * coefStride + 8 * (q % 2) : scratch;
        const ZelInt32 cs = coefPlane != nullptr ? coefStride : 8;
        ZelInt16 *res = residualPlane + 8 * (q / 2) * residualStride + 8 * (q % 2);
        if (cbpY & (1u << q)) {
            ZelH264Dequant8x8_Sse_(levels + 64 * q, 8, coef, cs, qp);
            ZelH264InvTransform8x8_Sse_(coef, cs, res, residualStride);
        } else {
            if (coefPlane != nullptr) Zero<8, 8>(coef, cs);
            Zero<8, 8>(res, residualStride);
        }
    }
}

void ZelH264ReconLuma4x4_(ZelInt32 qp, ZelUint8 cbpY, const ZelInt16 *levels, ZelInt16 *coefPlane, ZelInt32 coefStride,
                          ZelInt16 *residualPlane, ZelInt32 residualStride)
{
    // Blocks 0 and 1 (2 and 3) of a quadrant stand side by side in the planes and in its level
    // array: each such pair is scaled and transformed in one set of eight-lane registers. A pair
    // without levels scales to zeros and transforms to a zero residual (see AllZero4x4): both are
    // written as zeros.
    for (int q = 0; q < 4; ++q) {
        for (int half = 0; half < 2; ++half) {
            const int x = 8 * (q % 2), y = 8 * (q / 2) + 4 * half;
            const ZelInt16 *pairLevels = levels + 64 * q + 32 * half;
            ZelInt16 scratch[32];
            ZelInt16 *coef = coefPlane != nullptr ? coefPlane + y * coefStride + x : scratch;
            const ZelInt32 cs = coefPlane != nullptr ? coefStride : 8;
            ZelInt16 *res = residualPlane + y * residualStride + x;
            if ((cbpY & (1u << q)) && !(AllZero4x4(pairLevels, 8) && AllZero4x4(pairLevels + 4, 8))) {
                ZelH264Dequant4x4Pair_(pairLevels, 8, coef, cs, qp);
                ZelH264InvTransform4x4Pair_Sse_(coef, cs, res, residualStride);
            } else {
                if (coefPlane != nullptr) Zero<8, 4>(coef, cs);
                Zero<8, 4>(res, residualStride);
            }
        }
    }
}

void ZelH264ReconChromaAc_(ZelInt32 qpCb, ZelUint8 cbpC, ZelInt32 qpCr, const ZelInt16 *levelsCb,
                           const ZelInt16 *levelsCr, const ZelInt16 *dcReconCb, const ZelInt16 *dcReconCr,
                           ZelInt16 *coefPlaneCb, ZelInt16 *coefPlaneCr, ZelInt32 coefStride, ZelInt16 *residualCb,
                           ZelInt16 *residualCr, ZelInt32 residualStride)
{
    const bool keep = coefPlaneCb != nullptr;
    if (cbpC == 0) {
        if (keep)
            for (ZelInt16 *p : {coefPlaneCb, coefPlaneCr}) Zero<8, 8>(p, coefStride);
        for (ZelInt16 *p : {residualCb, residualCr}) Zero<8, 8>(p, residualStride);
        return;
    }
    // Blocks 2j and 2j + 1 of a plane stand side by side in its planes: their levels are scaled
    // and transformed as a pair, each block's DC replaced by its reconstructed value between the
    // two steps. With DC levels alone (cbpC 1) and no coefficient planes kept, the pairs' residual
    // is their DC values'.
    for (int plane = 0; plane < 2; ++plane) {
        const ZelInt16 *levels = plane ? levelsCr : levelsCb;
        const ZelInt16 *dc = plane ? dcReconCr : dcReconCb;
        for (int pair = 0; pair < 2; ++pair) {
            ZelInt16 *coef = keep ? (plane ? coefPlaneCr : coefPlaneCb) + 4 * pair * coefStride : nullptr;
            ZelInt16 *res = (plane ? residualCr : residualCb) + 4 * pair * residualStride;
            if (cbpC == 1 && !keep)
                DcOnlyPair(dc[2 * pair], dc[2 * pair + 1], res, residualStride);
            else
                ZelH264DequantIdctPairDc_(levels + 32 * pair, levels + 32 * pair + 16, 4, plane ? qpCr : qpCb,
                                          dc[2 * pair], dc[2 * pair + 1], coef, coefStride, res, residualStride);
        }
    }
}

void ZelH264CodeInterMb_(const ZelUint8 *srcY, const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStrideY,
                         ZelInt32 srcStrideC, ZelInt16 *coefPlaneY, ZelInt16 *coefPlaneCb, ZelInt16 *coefPlaneCr,
                         ZelInt32 coefPlaneStrideY, ZelInt32 coefPlaneStrideC, ZelInt16 *residualY,
                         ZelInt16 *residualCb, ZelInt16 *residualCr, ZelInt32 residualStrideY,
                         ZelInt32 residualStrideC, ZelUint8 *reconY, ZelUint8 *reconCb, ZelUint8 *reconCr,
                         ZelInt32 reconStrideY, ZelInt32 reconStrideC, const ZelUint8 *predY, const ZelUint8 *predCb,
                         const ZelUint8 *predCr, ZelH264EncSlice *slice, ZelInt32 qp, ZelInt32 qpCb, ZelInt32 qpCr,
                         ZelInt32 intra, const ZelUint8 *transform8x8, ZelUint8 eliminate, ZelUint8 reconstruct,
                         const ZelUint8 *, ZelInt32 scanStart, ZelInt32 scanEnd)
{
    // The residual is formed inside the transform kernels.
    if (*transform8x8) {
        ZelDiffTransQuant8x8x4(srcY, srcStrideY, predY, 16, slice->coefY, qp, intra, &slice->cbpY);
    } else {
        ZelDiffTransQuantLuma4x4x16(srcY, srcStrideY, predY, 16, slice->coefY, qp, intra, &slice->cbpY);
    }
    ZelUint8 acFlag[2] = {0, 0};
    ZelDiffTransQuantChromaAc(srcCb, srcCr, srcStrideC, predCb, predCr, 8, slice->coefCb, slice->dcCb, qpCb, qpCr, intra,
                              &acFlag[0], &acFlag[1]);
    ZelH264TransQuantMbFinish_(slice, qp, qpCb, qpCr, intra, acFlag, eliminate, scanStart, scanEnd);
    if (!reconstruct) return;

    // Without coefficient planes only the reconstruction is kept: the residual planes are the
    // coder's scratch, and a part without levels, whose reconstruction is its prediction, writes
    // nothing to them.
    const bool keep = coefPlaneY != nullptr;
    if (keep || slice->cbpY != 0) {
        if (*transform8x8)
            ZelH264ReconLuma8x8_(qp, slice->cbpY, slice->coefY, coefPlaneY, coefPlaneStrideY, residualY, residualStrideY);
        else
            ZelH264ReconLuma4x4_(qp, slice->cbpY, slice->coefY, coefPlaneY, coefPlaneStrideY, residualY, residualStrideY);
    }
    if (slice->cbpY)
        AddClip(predY, 16, residualY, residualStrideY, reconY, reconStrideY, 16, 16);
    else
        Copy<16>(predY, 16, reconY, reconStrideY);

    ZelInt16 scaledCb[4] = {}, scaledCr[4] = {};
    std::memset(slice->scaledChromaDc, 0, sizeof slice->scaledChromaDc);
    if (slice->cbpC) {
        ChromaDc(slice->dcCb, qpCb, scaledCb, slice->scaledChromaDc, slice->chromaDcReconCb, nullptr);
        ChromaDc(slice->dcCr, qpCr, scaledCr, slice->scaledChromaDc + 4, slice->chromaDcReconCr, nullptr);
    }
    KeepWide(slice);
    if (keep || slice->cbpC != 0)
        ZelH264ReconChromaAc_(qpCb, slice->cbpC, qpCr, slice->coefCb, slice->coefCr, slice->chromaDcReconCb,
                              slice->chromaDcReconCr, keep ? coefPlaneCb : nullptr, keep ? coefPlaneCr : nullptr,
                              coefPlaneStrideC, residualCb, residualCr, residualStrideC);
    if (slice->cbpC == 0) {
        Copy<8>(predCb, 8, reconCb, reconStrideC);
        Copy<8>(predCr, 8, reconCr, reconStrideC);
        return;
    }
    AddClip(predCb, 8, residualCb, residualStrideC, reconCb, reconStrideC, 8, 8);
    AddClip(predCr, 8, residualCr, residualStrideC, reconCr, reconStrideC, 8, 8);
    if (!keep) return;
    // The coefficient planes keep the scaled DC levels, as the next layer predicts from them.
    for (int k = 0; k < 4; ++k) {
        coefPlaneCb[ChromaOffset(k, coefPlaneStrideC)] = scaledCb[k];
        coefPlaneCr[ChromaOffset(k, coefPlaneStrideC)] = scaledCr[k];
    }
}

void ZelH264ReconMb_(const ZelInt16 *baseCoefY, const ZelInt16 *baseCoefCb, const ZelInt16 *baseCoefCr,
                     ZelInt32 baseCoefPlaneStrideY, ZelInt32 baseCoefPlaneStrideC, ZelInt16 *coefPlaneY,
                     ZelInt16 *coefPlaneCb, ZelInt16 *coefPlaneCr, ZelInt32 coefPlaneStrideY,
                     ZelInt32 coefPlaneStrideC, ZelInt16 *residualY, ZelInt16 *residualCb, ZelInt16 *residualCr,
                     ZelInt32 residualStrideY, ZelInt32 residualStrideC, ZelUint8 *reconY, ZelUint8 *reconCb,
                     ZelUint8 *reconCr, ZelInt32 reconStrideY, ZelInt32 reconStrideC, ZelH264EncSlice *slice,
                     ZelInt32 qp, ZelInt32 qpCb, ZelInt32 qpCr, ZelUint8 transform8x8, ZelUint8 residualPrediction,
                     ZelUint8 transformDomain)
{
    auto add16 = [](ZelInt16 *dst, ZelInt32 ds, const ZelInt16 *b, ZelInt32 bs, int n) {
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) dst[r * ds + c] = ZelInt16(ZelUint16(dst[r * ds + c] + b[r * bs + c]));
    };
    // Luma.
    if (!transformDomain) {
        if (transform8x8)
            ZelH264ReconLuma8x8_(qp, slice->cbpY, slice->coefY, coefPlaneY, coefPlaneStrideY, residualY,
                                 residualStrideY);
        else
            ZelH264ReconLuma4x4_(qp, slice->cbpY, slice->coefY, coefPlaneY, coefPlaneStrideY, residualY,
                                 residualStrideY);
    } else if (transform8x8) {
        for (int q = 0; q < 4; ++q) {
            const int x = 8 * (q % 2), y = 8 * (q / 2);
            ZelInt16 *coef = coefPlaneY + y * coefPlaneStrideY + x;
            ZelH264Dequant8x8_Sse_(slice->coefY + 64 * q, 8, coef, coefPlaneStrideY, qp);
            add16(coef, coefPlaneStrideY, baseCoefY + y * baseCoefPlaneStrideY + x, baseCoefPlaneStrideY, 8);
            ZelH264InvTransform8x8_Sse_(coef, coefPlaneStrideY, residualY + y * residualStrideY + x, residualStrideY);
        }
    } else {
        for (int blk = 0; blk < 16; ++blk) {
            int x = 0, y = 0;
            LumaBlockXY(blk, x, y);
            ZelInt16 *coef = coefPlaneY + y * coefPlaneStrideY + x;
            ZelH264Dequant4x4_(slice->coefY + 64 * (blk / 4) + kSub[blk % 4], 8, coef, coefPlaneStrideY, qp);
            add16(coef, coefPlaneStrideY, baseCoefY + y * baseCoefPlaneStrideY + x, baseCoefPlaneStrideY, 4);
            ZelH264InvTransform4x4_Sse_(coef, coefPlaneStrideY, residualY + y * residualStrideY + x, residualStrideY);
        }
    }

    // Chroma DC, with the base layer's DC coefficients added in the transform domain.
    // The base's values at full width where its layer keeps them, else its planes' 16 bits.
    ZelInt16 scaled[2][4] = {};
    ZelInt32 baseDc[2][4] = {};
    if (transformDomain)
        for (int k = 0; k < 4; ++k) {
            baseDc[0][k] = slice->baseChromaDc != nullptr ? slice->baseChromaDc[k]
                                                          : baseCoefCb[ChromaOffset(k, baseCoefPlaneStrideC)];
            baseDc[1][k] = slice->baseChromaDc != nullptr ? slice->baseChromaDc[4 + k]
                                                          : baseCoefCr[ChromaOffset(k, baseCoefPlaneStrideC)];
        }
    ChromaDc(slice->dcCb, qpCb, scaled[0], slice->scaledChromaDc, slice->chromaDcReconCb,
             transformDomain ? baseDc[0] : nullptr);
    ChromaDc(slice->dcCr, qpCr, scaled[1], slice->scaledChromaDc + 4, slice->chromaDcReconCr,
             transformDomain ? baseDc[1] : nullptr);
    // Without transform-domain prediction and without chroma levels the planes keep zeros.
    if (!transformDomain && slice->cbpC == 0) std::memset(slice->scaledChromaDc, 0, sizeof slice->scaledChromaDc);
    if (coefPlaneCb != residualCb) KeepWide(slice);

    const bool distinct = coefPlaneCb != residualCb;
    if (!transformDomain) {
        ZelH264ReconChromaAc_(qpCb, slice->cbpC, qpCr, slice->coefCb, slice->coefCr, slice->chromaDcReconCb,
                              slice->chromaDcReconCr, coefPlaneCb, coefPlaneCr, coefPlaneStrideC, residualCb,
                              residualCr, residualStrideC);
        if (slice->cbpC && distinct)
            for (int k = 0; k < 4; ++k) {
                coefPlaneCb[ChromaOffset(k, coefPlaneStrideC)] = scaled[0][k];
                coefPlaneCr[ChromaOffset(k, coefPlaneStrideC)] = scaled[1][k];
            }
    } else {
        for (int k = 0; k < 4; ++k) {
            for (int plane = 0; plane < 2; ++plane) {
                ZelInt16 *coef = (plane ? coefPlaneCr : coefPlaneCb) + ChromaOffset(k, coefPlaneStrideC);
                const ZelInt16 *base = (plane ? baseCoefCr : baseCoefCb) + ChromaOffset(k, baseCoefPlaneStrideC);
                ZelH264Dequant4x4_((plane ? slice->coefCr : slice->coefCb) + 16 * k, 4, coef, coefPlaneStrideC,
                                   plane ? qpCr : qpCb);
                add16(coef, coefPlaneStrideC, base, baseCoefPlaneStrideC, 4);
                coef[0] = (plane ? slice->chromaDcReconCr : slice->chromaDcReconCb)[k];
                ZelInt16 *res = (plane ? residualCr : residualCb) + ChromaOffset(k, residualStrideC);
                ZelH264InvTransform4x4_Sse_(coef, coefPlaneStrideC, res, residualStrideC);
                if (distinct) coef[0] = scaled[plane][k];
            }
        }
    }

    if (residualPrediction) {
        const bool clip = slice->encoderMode >= 4;
        auto addBase = [clip](ZelInt16 *res, ZelInt32 rs, const ZelInt16 *base, int n) {
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c) {
                    int v = res[r * rs + c] + base[r * n + c];
                    if (clip) v = v < -255 ? -255 : v > 255 ? 255 : v;
                    res[r * rs + c] = ZelInt16(v);
                }
        };
        addBase(residualY, residualStrideY, slice->baseResidualY, 16);
        addBase(residualCb, residualStrideC, slice->baseResidualCb, 8);
        addBase(residualCr, residualStrideC, slice->baseResidualCr, 8);
    }
    AddClip(slice->predY, 16, residualY, residualStrideY, reconY, reconStrideY, 16, 16);
    AddClip(slice->predCb, 8, residualCb, residualStrideC, reconCb, reconStrideC, 8, 8);
    AddClip(slice->predCr, 8, residualCr, residualStrideC, reconCr, reconStrideC, 8, 8);
}

void ZelH264AddClipBlock_C_(const ZelUint8 *pred, ZelInt32 predStride, const ZelInt16 *res, ZelInt32 resStride,
                            ZelUint8 *out, ZelInt32 outStride, ZelUint32 w, ZelUint32 h)
{
    for (ZelUint32 r = 0; r < h; ++r)
        for (ZelUint32 c = 0; c < w; ++c) out[r * outStride + c] = Clip(pred[r * predStride + c] + res[r * resStride + c]);
}

void ZelH264AddClipBlock_Sse2_(const ZelUint8 *pred, ZelInt32 predStride, const ZelInt16 *res, ZelInt32 resStride,
                               ZelUint8 *out, ZelInt32 outStride, ZelUint32 n)
{
#if defined(__x86_64__)
    // The saturating add keeps every sum above 32767 at 32767, which packs to 255 as the clip
    // does; no sum can go below -32768.
    const __m128i zero = _mm_setzero_si128();
    for (ZelUint32 r = 0; r < n; ++r, pred += predStride, res += resStride, out += outStride) {
        if (n == 4) {
            std::int32_t p4;
            std::memcpy(&p4, pred, 4);
            const __m128i p = _mm_unpacklo_epi8(_mm_cvtsi32_si128(p4), zero);
            const __m128i v = _mm_adds_epi16(p, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(res)));
            const std::int32_t o = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
            std::memcpy(out, &o, 4);
            continue;
        }
        for (ZelUint32 c = 0; c < n; c += 8) {
            const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pred + c)), zero);
            const __m128i v = _mm_adds_epi16(p, _mm_loadu_si128(reinterpret_cast<const __m128i *>(res + c)));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + c), _mm_packus_epi16(v, v));
        }
    }
#else
    ZelH264AddClipBlock_C_(pred, predStride, res, resStride, out, outStride, n, n);
#endif
}

void ZelH264CodeIntra4x4Block_(const ZelUint8 *src, ZelInt32 srcStride, ZelInt16 *residual, ZelInt32 residualStride,
                               ZelUint8 *recon, ZelInt32 reconStride, ZelH264EncSlice *slice, ZelInt32 qp,
                               ZelInt32 blkIdx)
{
    const ZelUint b = ZelUint(blkIdx); // 0 to 15
    ZelH264Quant4x4 quant;
    ZelH264Quant4x4Of_(qp, 1, &quant);
    if (ZelH264CodeIntra4x4BlockWith(ZelDiffTransQuant4x4Ready, &quant, src, srcStride, slice->intra4x4Pred[b],
                                     slice->intraCoefY + ZelH264Intra4x4LevelOffset[b], residual, residualStride,
                                     recon, reconStride, qp))
        slice->cbpIntraY = ZelUint8(slice->cbpIntraY | (1u << (b / 4)));
}

void ZelH264CodeIntra16x16Mb_(const ZelUint8 *src, ZelInt32 srcStride, ZelInt16 *residual, ZelInt32 residualStride,
                              ZelUint8 *recon, ZelInt32 reconStride, ZelH264EncSlice *slice, ZelInt32 qp)
{
    // The residual, its sixteen blocks' levels and DC coefficients in one pass; the blocks' own
    // position-0 levels stay in the level area (they are not coded, the DC transform's are).
    ZelUint8 acAny = 0;
    ZelDiffTransQuantLuma16x16(src, srcStride, slice->intraPredY, 16, slice->intraCoefY, slice->lumaDc, qp, &acAny);
    slice->cbpIntraY = acAny ? 15 : 0;
    ZelUint32 dcSummary = 0;
    ZelTransQuantLumaDc_C_(slice->lumaDc, 4, slice->lumaDc, 4, qp, &dcSummary);
    ZelH264InvLumaDc_(slice->lumaDc, 4, slice->lumaDcRecon, 4, qp);
    // Blocks side by side in a quadrant's level array form a pair: scaled and transformed
    // together, each block's DC replaced by its reconstructed value between the two steps.
    for (int q = 0; q < 4; ++q) {
        for (int half = 0; half < 2; ++half) {
            const int x = 8 * (q % 2), y = 8 * (q / 2) + 4 * half;
            const ZelInt16 *pair = slice->intraCoefY + 64 * q + 32 * half;
            // Without AC levels the pair's residual is its DC values'.
            if (acAny)
                ZelH264DequantIdctPairDc_(pair, pair + 4, 8, qp, slice->lumaDcRecon[y + x / 4],
                                          slice->lumaDcRecon[y + x / 4 + 1], nullptr, 0,
                                          residual + y * residualStride + x, residualStride);
            else
                DcOnlyPair(slice->lumaDcRecon[y + x / 4], slice->lumaDcRecon[y + x / 4 + 1],
                           residual + y * residualStride + x, residualStride);
        }
    }
    AddClip(slice->intraPredY, 16, residual, residualStride, recon, reconStride, 16, 16);
}

void ZelH264CodeIntraChroma_(const ZelUint8 *srcCb, const ZelUint8 *srcCr, ZelInt32 srcStride, ZelInt16 *residualCb,
                             ZelInt16 *residualCr, ZelInt32 residualStride, ZelUint8 *reconCb, ZelUint8 *reconCr,
                             ZelInt32 reconStride, ZelH264EncSlice *slice, ZelInt32 qpCb, ZelInt32 qpCr)
{
    // Both planes' residual blocks, their sums and AC levels in one pass (the chroma AC area and
    // the DC sums lie as the inter path's do).
    ZelUint8 acFlag[2] = {0, 0};
    ZelDiffTransQuantChromaAc(srcCb, srcCr, srcStride, slice->intraPredCb, slice->intraPredCr, 8, slice->intraCoefCb,
                              slice->intraDcCb, qpCb, qpCr, 1, &acFlag[0], &acFlag[1]);
    slice->cbpIntraC = (acFlag[0] | acFlag[1]) ? 2 : 0;
    ZelUint32 sCb = 0, sCr = 0;
    ZelTransQuantChromaDc(slice->intraDcCb, slice->intraDcCb, qpCb, qpCr, &sCb, &sCr, 1);
    if (slice->cbpIntraC == 0 && ((sCb | sCr) & 31)) slice->cbpIntraC = 1;
    ZelH264InvChromaDc_(slice->intraDcCb, slice->chromaDcReconCb, qpCb);
    ZelH264InvChromaDc_(slice->intraDcCr, slice->chromaDcReconCr, qpCr);
    // Blocks 2j and 2j + 1 of a plane stand side by side: scaled and transformed as a pair, each
    // block's DC replaced by its reconstructed value between the two steps (as the inter path's
    // chroma); then the plane's prediction and residual added at once.
    for (int plane = 0; plane < 2; ++plane) {
        const ZelInt16 *levels = plane ? slice->intraCoefCr : slice->intraCoefCb;
        const ZelInt16 *dc = plane ? slice->chromaDcReconCr : slice->chromaDcReconCb;
        ZelInt16 *res = plane ? residualCr : residualCb;
        // A plane without AC levels: the pairs' residual is their DC values'.
        for (int pair = 0; pair < 2; ++pair) {
            if (acFlag[plane] != 0)
                ZelH264DequantIdctPairDc_(levels + 32 * pair, levels + 32 * pair + 16, 4, plane ? qpCr : qpCb,
                                          dc[2 * pair], dc[2 * pair + 1], nullptr, 0, res + 4 * pair * residualStride,
                                          residualStride);
            else
                DcOnlyPair(dc[2 * pair], dc[2 * pair + 1], res + 4 * pair * residualStride, residualStride);
        }
        AddClip(plane ? slice->intraPredCr : slice->intraPredCb, 8, res, residualStride, plane ? reconCr : reconCb,
                reconStride, 8, 8);
    }
}

} // extern "C"
