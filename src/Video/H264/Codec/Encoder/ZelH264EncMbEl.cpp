#include "Video/H264/Codec/Encoder/ZelH264EncMbEl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "Os/ZelAssert.h"
#include "Video/CodecCommon/ZelBlkNeighbors.h"
#include "Video/Common/ZelVideoDsp.h"
#include "Video/H264/Codec/Common/ZelH264CodecImage.h"
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"
#include "Video/H264/Codec/Common/ZelH264Reconstruct.h"
#include "Video/H264/Codec/Common/ZelH264Resample.h"
#include "Video/H264/Codec/Encoder/ZelH264ElDecision.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMb.h"
#include "Video/H264/Codec/Encoder/ZelH264EncMbWriter.h"
#include "Video/H264/Codec/Encoder/ZelH264EncoderConfig.h"
#include "Video/H264/Codec/Encoder/ZelH264MbRecon.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"
#include "Video/H264/Codec/Encoder/ZelH264MeMc.h"
#include "Video/H264/Codec/Encoder/ZelH264RateControl.h"
#include "Video/H264/Codec/Encoder/ZelH264ResidualCoding.h"
#include "Video/H264/Common/ZelH264HighLevel.h"
#include "Video/H264/Common/ZelH264Pps.h"

namespace {

constexpr const char *kFile = "Video/H264/Codec/Encoder/ZelH264EncMbEl";

// Where a macroblock coder's two residual outputs go: scratch areas, except the one that a layer
// above predicts from, which is this macroblock's block of the layer's residual picture (cleared
// first, so that what does not write it leaves zero there): the dequantised coefficients for a
// layer above of this size, the spatial residual of inter macroblocks for a larger one.
struct Outputs {
    ZelInt16 *cy, *ccb, *ccr;
    ZelInt32 cys, ccs;
    ZelInt16 *ry, *rcb, *rcr;
    ZelInt32 rys, rcs;
};

Outputs PlaceOutputs(const ZelH264EncSlice *slice, const sLyrData *layer, ZelInt16 *coef, ZelInt16 *residual,
                     bool inter)
{
    Outputs o{coef, coef + 256, coef + 320, 16, 8, residual, residual + 256, residual + 320, 16, 8};
    const sLyrData *upper = layer->upperLayer;
    if (upper == nullptr || layer->ilResidualImage == nullptr) return o;
    const ZelVideoCodecImage &r = *layer->ilResidualImage;
    const ZelInt32 lp = ZelInt32(r.lumaPitch), cp = ZelInt32(r.chromaPitch);
    ZelInt16 *y = r.lumaOriginS16 + std::ptrdiff_t(16 * slice->mbY) * lp + 16 * slice->mbX;
    ZelInt16 *cb = r.uOriginS16 + std::ptrdiff_t(8 * slice->mbY) * cp + 8 * slice->mbX;
    ZelInt16 *cr = r.vOriginS16 + std::ptrdiff_t(8 * slice->mbY) * cp + 8 * slice->mbX;
    for (int k = 0; k < 16; ++k) std::memset(y + k * lp, 0, 16 * sizeof(ZelInt16));
    for (int k = 0; k < 8; ++k) {
        std::memset(cb + k * cp, 0, 8 * sizeof(ZelInt16));
        std::memset(cr + k * cp, 0, 8 * sizeof(ZelInt16));
    }
    if (upper->sMode == 0) o = Outputs{y, cb, cr, lp, cp, o.ry, o.rcb, o.rcr, o.rys, o.rcs};
    else if (inter) o = Outputs{o.cy, o.ccb, o.ccr, o.cys, o.ccs, y, cb, cr, lp, cp};
    return o;
}

// A lower layer's residual picture as this coder reads it: at the records' offsets, so only
// with the geometry of that layer's reconstruction; NULL otherwise.
const ZelVideoCodecImage *ResidualPicture(const sLyrData *l)
{
    const ZelVideoCodecImage *r = l->ilResidualImage;
    if (r == nullptr || l->codedImage == nullptr || !ZelSvcIsResidualPicture(r)) return nullptr;
    const ZelVideoCodecImage &rec = l->codedImage->image;
    return r->lumaPitch == rec.lumaPitch && r->chromaPitch == rec.chromaPitch ? r : nullptr;
}

ZelUint ActiveCodecVersion(const sLyrData *layer)
{
    if (layer->config == nullptr) return 0;
    return ZelUint(ZelH264EncoderConfigS0GetImpl_(&ZelH264EncoderConfigGetImpl_(layer->config)->content)
                       ->activeCodecVersion);
}

// The 2:1 resampling of a layer twice its reference layer's size.
ZelSvcResampleParams DyadicParams(const sLyrData *el)
{
    ZelSvcResampleParams params{};
    params.chromaPhaseX = el->chromaPhaseX;
    params.chromaPhaseY = el->chromaPhaseY;
    params.refChromaPhaseX = el->refChromaPhaseX;
    params.refChromaPhaseY = el->refChromaPhaseY;
    ZelSvcSetResamplePhases_(&params, 1);
    return params;
}

// The residual of spatial layer's reference layer below, upsampled under the current macroblock
// into the slice's baseResidual blocks; false when below has none there.
bool UpsampleResidual(const sLyrData *spatial, const sLyrData *below, ZelH264EncSlice *slice)
{
    const ZelVideoCodecImage *r = ResidualPicture(below);
    if (r == nullptr) return false;
    const ZelSvcResampleParams params = DyadicParams(spatial);
    return ZelResampleResidues1To2_(&params, r, below->mbs, below->widthInMbs, slice) != 0;
}

ZelUint32 ResidualSad(const ZelUint8 *src, ZelInt32 stride, const ZelUint8 *pred, const ZelInt16 *base)
{
    ZelUint32 sad = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            sad += ZelUint32(std::abs(src[y * stride + x] - pred[16 * y + x] - (base ? base[16 * y + x] : 0)));
    return sad;
}

// The reference list an inter macroblock predicts from: the layer's own. A quality layer keeps
// pictures of its own as a decoder that refines the base in place keeps them; the slice layer
// gives it the list whose pictures its decoder holds.
const ZelFrameList *InterRefList(const sLyrData *layer)
{
    return layer->refList;
}

// Residual coding of a macroblock against the prediction in the slice's predY, predCb, predCr:
// the residual (less the upsampled base residual with residualPrediction), its transform, with
// coefficient prediction the base layer's dequantised coefficients taken away, quantisation, and
// the reconstruction with both outputs, as a decoder forms them.
ZelUint8 CodeResidual(ZelH264EncSlice *slice, const sLyrData *base, const ZelH264Mb *mb, const ZelEncMbSamples &s,
                      ZelInt32 qp, ZelInt32 intra, ZelUint8 transform8x8, bool residualPrediction, bool coefPrediction,
                      const Outputs &o)
{
    ZelH264FormResidualMb_(s.srcY, s.srcCb, s.srcCr, s.srcStride, s.srcStrideC, slice, residualPrediction ? 1 : 0);
    const ZelVideoCodecImage *bc = coefPrediction ? ResidualPicture(base) : nullptr;
    slice->baseChromaDc = bc != nullptr && base->ilChromaDc != nullptr ? base->ilChromaDc + 8 * std::size_t(slice->mbAddr)
                                                                       : nullptr;
    if (bc != nullptr) {
        ZelH264TransformMb_(slice, transform8x8);
        if (transform8x8) ZelSubtractBlCoefs8x8_(bc, base->mbs, slice);
        else ZelSubtractBlCoefs_(bc, base->mbs, slice);
        ZelH264QuantMb_(slice, qp, mb->qpCb, mb->qpCr, intra, transform8x8, 0, 15);
    } else {
        // Without coefficients to take away, transform and quantisation in one, expensive lone
        // coefficients removed.
        ZelH264TransQuantMb_(slice, qp, mb->qpCb, mb->qpCr, intra, &transform8x8, 1, nullptr, 0, 15);
    }
    const ZelH264Mb *b = bc ? &base->mbs[slice->mbAddr] : nullptr;
    const ZelInt16 *by = bc ? bc->lumaOriginS16 + b->lumaOffset : nullptr;
    const ZelInt16 *bcb = bc ? bc->uOriginS16 + b->chromaOffset : nullptr;
    const ZelInt16 *bcr = bc ? bc->vOriginS16 + b->chromaOffset : nullptr;
    ZelH264ReconMb_(by, bcb, bcr, bc ? ZelInt32(bc->lumaPitch) : 0, bc ? ZelInt32(bc->chromaPitch) : 0, o.cy, o.ccb,
                    o.ccr, o.cys, o.ccs, o.ry, o.rcb, o.rcr, o.rys, o.rcs, s.recY, s.recCb, s.recCr, s.recStride,
                    s.recStrideC, slice, qp, mb->qpCb, mb->qpCr, transform8x8, residualPrediction ? 1 : 0,
                    bc != nullptr ? 1 : 0);
    return transform8x8;
}

// The non-zero flags of an inter macroblock of a layer over a reference layer, for deblocking:
// 1 for each 4x4 block whose final residual holds a non-zero value (per 8x8 block with the 8x8
// transform from codec version 3 on), 2 added where its dequantised coefficients hold one (per
// 8x8 block with the 8x8 transform).
void SetInterNonZeroFlags(const sLyrData *layer, ZelH264Mb *mb, const Outputs &o)
{
    ZelUint8 r[16], c[16];
    const ZelUint8 t8 = mb->transform_size_8x8_flag ? 1 : 0;
    ZelH264GetNonZeroBlocks_Sse_(o.ry, o.rys, r, ZelUint8(t8 && ActiveCodecVersion(layer) > 2));
    ZelH264GetNonZeroBlocks_Sse_(o.cy, o.cys, c, t8);
    for (int b = 0; b < 16; ++b) mb->nonZeroCoefs[b] = ZelUint8((r[b] ? 1 : 0) | (c[b] ? 2 : 0));
}

void CopyPrediction(ZelH264EncSlice *slice, const ZelEncMbSamples &s)
{
    for (int r = 0; r < 16; ++r) std::memcpy(s.recY + r * s.recStride, slice->predY + 16 * r, 16);
    for (int r = 0; r < 8; ++r) {
        std::memcpy(s.recCb + r * s.recStrideC, slice->predCb + 8 * r, 8);
        std::memcpy(s.recCr + r * s.recStrideC, slice->predCr + 8 * r, 8);
    }
}

// Whether P_Skip describes the motion of the macroblock (16x16 on reference 0 with the
// predicted P_Skip vector).
bool SkipDescribes(const ZelH264EncSlice *slice, const ZelH264Mb *mb, ZelUint8 availability)
{
    if ((mb->mb_type != 0 && mb->mb_type != 9) || mb->ref_idx_l0[0] != 0) return false;
    ZelH264Mv skip{0, 0};
    ZelH264PredictPSkipMv_(slice->nbr.mvCache, slice->nbr.refIdxCache, availability, &skip);
    return mb->mvL0[0].x == skip.x && mb->mvL0[0].y == skip.y;
}

void MakeSkipped(ZelH264EncSlice *slice, ZelH264Mb *mb, const ZelFrameList *rl, const Outputs &o)
{
    mb->mode = ZEL_H264_MB_PSKIP;
    mb->mb_type = 9;
    mb->base_mode_flag = 0;
    mb->residual_prediction_flag = 0;
    mb->transform_size_8x8_flag = 0;
    slice->cbpY = slice->cbpC = 0;
    std::fill(std::begin(mb->refPicId), std::end(mb->refPicId), rl->refPicList0[0]->imageId);
    std::memset(mb->nonZeroCoefs, 0, sizeof mb->nonZeroCoefs);
    // A skipped macroblock leaves nothing for a layer above.
    for (int k = 0; k < 16; ++k) std::memset(o.cy + k * o.cys, 0, 16 * sizeof(ZelInt16));
    for (int k = 0; k < 16; ++k) std::memset(o.ry + k * o.rys, 0, 16 * sizeof(ZelInt16));
    for (int k = 0; k < 8; ++k) {
        std::memset(o.ccb + k * o.ccs, 0, 8 * sizeof(ZelInt16));
        std::memset(o.ccr + k * o.ccs, 0, 8 * sizeof(ZelInt16));
        std::memset(o.rcb + k * o.rcs, 0, 8 * sizeof(ZelInt16));
        std::memset(o.rcr + k * o.rcs, 0, 8 * sizeof(ZelInt16));
    }
}

// Copies an intra macroblock's reconstruction into the layer's inter-layer intra picture for
// the layer above.
void KeepIntraSamples(const ZelH264EncSlice *slice, const sLyrData *layer, const ZelEncMbSamples &s)
{
    if (layer->upperLayer == nullptr || layer->ilIntraImage == nullptr) return;
    const ZelVideoCodecImage &il = *layer->ilIntraImage;
    ZelUint8 *y = il.lumaOrigin + std::ptrdiff_t(16 * slice->mbY) * il.lumaPitch + 16 * slice->mbX;
    ZelUint8 *cb = il.uOrigin + std::ptrdiff_t(8 * slice->mbY) * il.chromaPitch + 8 * slice->mbX;
    ZelUint8 *cr = il.vOrigin + std::ptrdiff_t(8 * slice->mbY) * il.chromaPitch + 8 * slice->mbX;
    for (int r = 0; r < 16; ++r) std::memcpy(y + r * std::ptrdiff_t(il.lumaPitch), s.recY + r * s.recStride, 16);
    for (int r = 0; r < 8; ++r) {
        std::memcpy(cb + r * std::ptrdiff_t(il.chromaPitch), s.recCb + r * s.recStrideC, 8);
        std::memcpy(cr + r * std::ptrdiff_t(il.chromaPitch), s.recCr + r * s.recStrideC, 8);
    }
}

// Whether a coefficient-domain prediction from base macroblock b is possible and useful: the
// base macroblock coded (not skipped) with coefficients or a residual prediction of its own, in a
// transform size this layer can take (the 8x8 transform allowed in its parameter set, and no
// layer above of this size, which predicts per 4x4 block).
bool CoefficientsPredictable(const sLyrData *layer, const sLyrData *base, const ZelH264Mb &b)
{
    if (b.transform_size_8x8_flag &&
        (!layer->pps->transform_8x8_mode_flag || (layer->upperLayer != nullptr && layer->upperLayer->sMode == 0)))
        return false;
    return !layer->tcoeffLevelPrediction && ResidualPicture(base) != nullptr && b.mode != ZEL_H264_MB_PSKIP &&
           b.mode != ZEL_H264_MB_BSKIP && (b.coded_block_pattern != 0 || b.residual_prediction_flag != 0);
}

// The base macroblock under the current one (the covered one for a layer twice its size).
const ZelH264Mb &CoLocated(const sLyrData *layer, const sLyrData *base, const ZelH264EncSlice *slice)
{
    const ZelUint32 shift = layer->sMode != 0 ? 1 : 0;
    return base->mbs[(slice->mbY >> shift) * base->widthInMbs + (slice->mbX >> shift)];
}

// The inter path of both coders, after the motion decision. full: the coder of a layer that a
// larger layer predicts from (no coefficient prediction; its P_Skip test keeps the transform
// size flag).
void CodeInterMb(ZelH264EncSlice *slice, sLyrData *layer, const sLyrData *base, ZelUint32 mbAddr, ZelInt32 qp,
                 const ZelEncMbSamples &s, const Outputs &o, bool full)
{
    ZelH264Mb *mb = &layer->mbs[mbAddr];
    const ZelH264Mb &baseMb = CoLocated(layer, base, slice);
    const ZelUint8 availability = layer->mbAvailability[mbAddr];
    ZelH264MeMbInfo *mbInfo = layer->meMbInfo != nullptr ? &layer->meMbInfo[mbAddr] : nullptr;
    const ZelFrameList *rl = InterRefList(layer);
    // A P_Skip candidate of the search is a 16x16 partition until the skip test.
    const bool skipCandidate = mb->mb_type == 9;
    if (skipCandidate) mb->mb_type = 0;
    mb->mode = ZEL_H264_MB_INTER;
    for (ZelUint q = 0; q < 4; ++q) mb->refPicId[q] = rl->refPicList0[mb->ref_idx_l0[q] & 63]->imageId;
    ZelMEMotionCompensate_(layer, slice, mb, rl, slice->predY, 16, slice->predCb, slice->predCr, 8, 0);

    // Background (and in the coder of a layer predicted from, a P_Skip candidate): skipped
    // where P_Skip describes the motion, whatever the residual.
    const bool background = mbInfo != nullptr && ZelEncodeMbIsBackground_(layer, mbInfo);
    if ((background || (full && skipCandidate)) && SkipDescribes(slice, mb, availability)) {
        CopyPrediction(slice, s);
        MakeSkipped(slice, mb, rl, o);
        return;
    }
    ZelUint8 t8 = mb->transform_size_8x8_flag;
    if (!ZelEncodeMbPartitionsAllow8x8_(mb) || !layer->pps->transform_8x8_mode_flag) t8 = 0;
    // A layer of this size above predicts coefficients per 4x4 block.
    if (layer->upperLayer != nullptr && layer->upperLayer->sMode == 0) t8 = 0;

    // Residual prediction from the base residual upsampled 2:1.
    bool rp = false;
    const sLyrData *spatialBase = layer->sMode != 0 ? base : base->lowerLayer;
    if (layer->sMode != 0) {
        if (UpsampleResidual(layer, base, slice))
            rp = ResidualSad(s.srcY, s.srcStride, slice->predY, slice->baseResidualY) <
                 ResidualSad(s.srcY, s.srcStride, slice->predY, nullptr);
    } else if (spatialBase != nullptr && base->sMode != 0 && baseMb.residual_prediction_flag) {
        // A quality layer over a layer twice its own base's size takes that layer's residual
        // prediction with its coefficients.
        rp = UpsampleResidual(base, spatialBase, slice);
    }
    // Coefficient prediction of a quality layer, in the base's transform size.
    bool cp = false;
    if (layer->sMode == 0 && !full && CoefficientsPredictable(layer, base, baseMb)) {
        cp = true;
        t8 = baseMb.transform_size_8x8_flag ? 1 : 0;
    }
    if (layer->sMode == 0 && baseMb.residual_prediction_flag && !cp) rp = false;
    t8 = CodeResidual(slice, base, mb, s, qp, 0, t8, rp, cp, o);
    mb->residual_prediction_flag = ZelUint8(rp || cp);
    mb->transform_size_8x8_flag = t8;
    if (slice->cbpY == 0) {
        // Without luma levels a residual-predicted macroblock of a quality layer takes its base's
        // transform size; over a layer of another size the residual comes upsampled in samples,
        // and the macroblock filters and counts as a 4x4 one, as a decoder infers it.
        mb->transform_size_8x8_flag =
            mb->residual_prediction_flag && layer->sMode == 0 ? baseMb.transform_size_8x8_flag : 0;
    }
    if (!mb->residual_prediction_flag && slice->cbpY == 0 && slice->cbpC == 0 && mb->ref_idx_l0[0] == 0 &&
        mb->mb_type == 0 && SkipDescribes(slice, mb, availability)) {
        MakeSkipped(slice, mb, rl, o);
        return;
    }
    SetInterNonZeroFlags(layer, mb, o);
}

} // namespace

extern "C" {

ZelBool ZelEncodeMbElIntraRefresh_(const sLyrData *el, const sLyrData *base)
{
    (void)el;
    return base->codingType != 3 && base->upperLayer != nullptr && base->upperLayer->codingType == 3;
}

ZelUint ZelResampleIntraBLPixels(const sLyrData *el, const sLyrData *base, ZelH264EncSlice *slice, ZelUint32 mbAddr)
{
    ZEL_ASSERT_TEXT(el != nullptr, "sLyrDataEl", "ZelResampleIntraBLPixels", kFile);
    if (el->sMode > 1) return ZEL_H264_STATUS_UnsupportedSpatialScalability;
    ZelUint32 x = mbAddr % el->widthInMbs, y = mbAddr / el->widthInMbs;
    if (el->sMode == 1) {
        // Twice the size: the base quadrant upsampled. The resampler reads the inter-layer intra
        // picture at the base records' offsets, so it must have the reconstruction's geometry.
        const ZelVideoCodecImage &r = base->codedImage->image;
        const ZelVideoCodecImage *il = base->ilIntraImage != nullptr ? base->ilIntraImage : &r;
        const ZelH264Mb &quadrantBase = base->mbs[x / 2 + y / 2 * base->widthInMbs];
        if (ZelEncodeMbElIntraRefresh_(el, base) && quadrantBase.mode > ZEL_H264_MB_INTRA_MAX) il = &r;
        if (il->lumaPitch != r.lumaPitch || il->chromaPitch != r.chromaPitch)
            return ZEL_H264_STATUS_UnsupportedSpatialScalability;
        const ZelSvcResampleParams params = DyadicParams(el);
        ZelSvcIntraBlWork work;
        const ZelInt32 st = ZelResampleIntraBl1To2_(&params, il, base->mbs, base->widthInMbs, base->heightInMbs, x, y,
                                                    &work, el->constrainedIntraResampling, slice->intraPredY,
                                                    slice->intraPredCb, slice->intraPredCr, 16, 8);
        return st == 0 ? 0u : ZelUint(ZEL_H264_STATUS_UnsupportedSpatialScalability);
    }
    const ZelH264Mb &baseMb = base->mbs[x + y * base->widthInMbs];
    // Over an I_BL macroblock of a layer that has a reference layer itself, the prediction is
    // that macroblock's own (the two layers' coefficients refine it together).
    if (baseMb.mode == ZEL_H264_MB_INTRABL && base->lowerLayer != nullptr)
        return ZelResampleIntraBLPixels(base, base->lowerLayer, slice, mbAddr);
    // The inter-layer intra picture holds the base's intra macroblocks at their places; an inter
    // base macroblock under a layer intra refresh predicts from the whole reconstruction.
    const bool whole = base->ilIntraImage == nullptr ||
                       (ZelEncodeMbElIntraRefresh_(el, base) && baseMb.mode > ZEL_H264_MB_INTRA_MAX);
    const ZelVideoCodecImage &pic = whole ? base->codedImage->image : *base->ilIntraImage;
    const std::ptrdiff_t ly = whole ? baseMb.lumaOffset : std::ptrdiff_t(16 * y) * pic.lumaPitch + 16 * x;
    const std::ptrdiff_t cy = whole ? baseMb.chromaOffset : std::ptrdiff_t(8 * y) * pic.chromaPitch + 8 * x;
    for (int r = 0; r < 16; ++r) std::memcpy(slice->intraPredY + 16 * r, pic.lumaOrigin + ly + r * pic.lumaPitch, 16);
    for (int r = 0; r < 8; ++r) {
        std::memcpy(slice->intraPredCb + 8 * r, pic.uOrigin + cy + r * pic.chromaPitch, 8);
        std::memcpy(slice->intraPredCr + 8 * r, pic.vOrigin + cy + r * pic.chromaPitch, 8);
    }
    return 0;
}

namespace {

// What both coders check before touching anything: 0 when macroblock mbAddr of layer can be
// coded (its I_BL prediction built into the slice when it is an I_BL candidate), else the status.
ZelUint Prepare(ZelH264EncSlice *slice, const sLyrData *layer, const sLyrData *base, ZelUint32 mbAddr, bool inter)
{
    if (layer->sMode > 1 || layer->tcoeffLevelPrediction) return ZEL_H264_STATUS_UnsupportedSpatialScalability;
    const ZelH264Mb *mb = &layer->mbs[mbAddr];
    const ZelUint32 x = mbAddr % layer->widthInMbs, y = mbAddr / layer->widthInMbs;
    const ZelUint32 shift = layer->sMode != 0 ? 1 : 0;
    if ((y >> shift) >= base->heightInMbs || (x >> shift) >= base->widthInMbs)
        return ZEL_H264_STATUS_UnsupportedSpatialScalability;
    const ZelH264Mb &baseMb = base->mbs[(y >> shift) * base->widthInMbs + (x >> shift)];
    if (mb->mode == ZEL_H264_MB_INTRABL) {
        if (ZelResampleIntraBLPixels(layer, base, slice, mbAddr) != 0) return ZEL_H264_STATUS_UnsupportedSpatialScalability;
        // Refining an I_BL base macroblock needs its coefficients, held per 4x4 block.
        if (layer->sMode == 0 && base->lowerLayer != nullptr && baseMb.mode == ZEL_H264_MB_INTRABL &&
            (ResidualPicture(base) == nullptr || baseMb.transform_size_8x8_flag))
            return ZEL_H264_STATUS_UnsupportedSpatialScalability;
    }
    if (!inter) return 0;
    if (mb->mode <= ZEL_H264_MB_INTRA_MAX || slice->sh.slice_type != ZEL_H264_SLICE_EP || InterRefList(layer) == nullptr)
        return ZEL_H264_STATUS_UnsupportedSpatialScalability;
    if (layer->sMode == 0)
        return baseMb.mode <= ZEL_H264_MB_INTRA_MAX ? ZelUint(ZEL_H264_STATUS_UnsupportedSpatialScalability) : 0u;
    // A layer of another size searches its own motion.
    if (slice->meCtx == nullptr || layer->meMbInfo == nullptr || layer->edgeAvailability == nullptr ||
        layer->mvClampMinX == nullptr || layer->mvClampMinY == nullptr)
        return ZEL_H264_STATUS_UnsupportedSpatialScalability;
    return 0;
}

// The motion of an inter macroblock of a quality layer: the co-located base macroblock's
// partitions, reference indices and vectors (a skipped base macroblock lends its skip vector as
// one 16x16 partition), taken with base_mode_flag.
void TakeBaseMotion(ZelH264Mb *mb, const ZelH264Mb &baseMb)
{
    mb->mb_type = baseMb.mode == ZEL_H264_MB_PSKIP ? ZelUint8(0) : baseMb.mb_type;
    std::copy(std::begin(baseMb.sub_mb_type), std::end(baseMb.sub_mb_type), mb->sub_mb_type);
    std::copy(std::begin(baseMb.ref_idx_l0), std::end(baseMb.ref_idx_l0), mb->ref_idx_l0);
    std::copy(std::begin(baseMb.mvL0), std::end(baseMb.mvL0), mb->mvL0);
    std::fill(std::begin(mb->mvdL0), std::end(mb->mvdL0), ZelH264Mv{0, 0});
}

// The motion search of an inter macroblock of a layer of another size than its base, its result
// written into the record. full: the search of a layer that a larger layer predicts from.
void SearchMotion(ZelH264EncSlice *slice, sLyrData *layer, ZelH264Mb *mb, ZelUint32 mbAddr, ZelUint32 lambda, bool full)
{
    ZelH264MeContext *ctx = slice->meCtx;
    ZelH264MeMbInfo *mbInfo = &layer->meMbInfo[mbAddr];
    ZelUint32 cost = ZEL_H264_ME_NO_COST;
    if (!full)
        ZelMEInterDecisionEl_(ctx, layer, slice, mb, mbInfo, lambda, &cost);
    else if (mb->ref_idx_l0[0] != 0)
        ZelMEInterPredictionEl_(ctx, layer, slice, mb, mbInfo, lambda, &cost);
    else
        ZelMEInterPredictionElFull_(ctx, layer, slice, mb, mbInfo, lambda, layer->mbAvailability[mbAddr], &cost);
    const ZelInt16 *const xBounds[2] = {layer->mvClampMinX, layer->mvClampMaxX};
    const ZelInt16 *const yBounds[2] = {layer->mvClampMinY, layer->mvClampMaxY};
    ZelMEUpdateMBStruct_(xBounds, yBounds, slice, ctx, mb, 1);
}

// The I_BL macroblock: the base's samples (upsampled for a layer twice its size) as prediction,
// the residual coded as an inter macroblock's; over an I_BL macroblock of a layer of this size
// that has a reference layer itself, refining that macroblock's coefficients.
void CodeIntraBl(ZelH264EncSlice *slice, sLyrData *layer, const sLyrData *base, ZelH264Mb *mb, ZelInt32 qp,
                 const ZelEncMbSamples &s, const Outputs &o, ZelUint8 transform8x8)
{
    mb->mode = ZEL_H264_MB_INTRABL;
    mb->base_mode_flag = 1;
    if (slice->sh.slice_type == ZEL_H264_SLICE_EP) mb->mb_type = 5;
    ZelResampleIntraBLPixels(layer, base, slice, slice->mbAddr);
    const ZelH264Mb &baseMb = base->mbs[slice->mbAddr];
    if (layer->upperLayer != nullptr && layer->upperLayer->sMode == 0) transform8x8 = 0;
    if (layer->sMode == 0 && base->lowerLayer != nullptr && baseMb.mode == ZEL_H264_MB_INTRABL) {
        std::memcpy(slice->predY, slice->intraPredY, sizeof slice->predY);
        std::memcpy(slice->predCb, slice->intraPredCb, sizeof slice->predCb);
        std::memcpy(slice->predCr, slice->intraPredCr, sizeof slice->predCr);
        CodeResidual(slice, base, mb, s, qp, 1, 0, false, true, o);
        mb->transform_size_8x8_flag = 0;
        return;
    }
    ZelH264CodeInterMb_(s.srcY, s.srcCb, s.srcCr, s.srcStride, s.srcStrideC, o.cy, o.ccb, o.ccr, o.cys, o.ccs, o.ry,
                        o.rcb, o.rcr, o.rys, o.rcs, s.recY, s.recCb, s.recCr, s.recStride, s.recStrideC,
                        slice->intraPredY, slice->intraPredCb, slice->intraPredCr, slice, qp, mb->qpCb, mb->qpCr, 1,
                        &transform8x8, 0, 1, nullptr, 0, 15);
    mb->transform_size_8x8_flag = transform8x8;
}

// The end of both coders: intra macroblocks without motion, kept for a layer above, and
// restarting the static age; the coded-block summary; the luma blocks' non-zero flags of intra
// macroblocks.
void Finish(ZelH264EncSlice *slice, sLyrData *layer, ZelH264Mb *mb, const ZelEncMbSamples &s, bool intra,
            bool regular, bool intra16)
{
    ZelH264MeMbInfo *mbInfo = layer->meMbInfo != nullptr ? &layer->meMbInfo[slice->mbAddr] : nullptr;
    if (intra) {
        std::fill(std::begin(mb->ref_idx_l0), std::end(mb->ref_idx_l0), ZelUint8(ZEL_H264_NBR_INTRA));
        std::fill(std::begin(mb->mvL0), std::end(mb->mvL0), ZelH264Mv{0, 0});
        std::fill(std::begin(mb->mvdL0), std::end(mb->mvdL0), ZelH264Mv{0, 0});
        KeepIntraSamples(slice, layer, s);
        if (mbInfo != nullptr && layer->temporalLayer == 0 && !(mbInfo->mbFlags & 1u)) mbInfo->staticCount = 0;
    }
    if (slice->cbpY == 0) mb->transform_size_8x8_flag = intra ? 0 : mb->transform_size_8x8_flag;
    mb->coded_block_pattern = ZelUint8(slice->cbpY | slice->cbpC << 4);
    if (intra) ZelEncodeMbSetNonZeroFlags_(slice, mb, regular ? slice->intraCoefY : slice->coefY, intra16);
}

// Both coders: codes macroblock mbAddr of layer over base. full: the coder of a layer that a
// larger layer predicts from.
void EncodeMb(ZelH264EncSlice *slice, sLyrData *layer, const sLyrData *base, ZelUint32 mbAddr, bool inter, bool full)
{
    ZelH264Mb *mb = &layer->mbs[mbAddr];
    const ZelH264Pps *pps = layer->pps;
    const ZelUint8 availability = layer->mbAvailability[mbAddr];
    ZelH264MeMbInfo *mbInfo = layer->meMbInfo != nullptr ? &layer->meMbInfo[mbAddr] : nullptr;
    ZelEncMbSamples samples;
    const ZelInt32 qp = ZelEncodeMbStart_(slice, layer, mbAddr, &samples);
    mb->base_mode_flag = 1;
    mb->residual_prediction_flag = 0;
    mb->transform_size_8x8_flag = ZelUint8(!full && layer->transformSelection != 0 && pps->transform_8x8_mode_flag);
    const ZelUint32 lambda = ZelH264EncMbThresholds[0][qp];
    ZelInt16 coef[384], residual[384];
    const Outputs o = PlaceOutputs(slice, layer, coef, residual, inter);
    // The full-width chroma DC values beside the coefficient planes, cleared like them.
    slice->baseChromaDc = nullptr;
    slice->keptChromaDc = layer->upperLayer != nullptr && layer->ilResidualImage != nullptr && layer->ilChromaDc != nullptr
                              ? layer->ilChromaDc + 8 * std::size_t(mbAddr)
                              : nullptr;
    if (slice->keptChromaDc != nullptr) std::memset(slice->keptChromaDc, 0, 8 * sizeof(ZelInt32));

    if (inter) {
        std::fill(std::begin(mb->motion_prediction_flag_l0), std::end(mb->motion_prediction_flag_l0), ZelUint8(1));
        ZelH264FillMbNeighbours_(mb, availability, layer->widthInMbs, &slice->nbr);
        if (layer->sMode == 0) TakeBaseMotion(mb, base->mbs[mbAddr]);
        else SearchMotion(slice, layer, mb, mbAddr, lambda, full);
        if (full) mb->transform_size_8x8_flag = ZelUint8(layer->transformSelection != 0 && pps->transform_8x8_mode_flag);
        CodeInterMb(slice, layer, base, mbAddr, qp, samples, o, full);
        Finish(slice, layer, mb, samples, false, false, false);
        return;
    }

    std::memset(mb->motion_prediction_flag_l0, 0, sizeof mb->motion_prediction_flag_l0);
    const bool pSlice = slice->sh.slice_type == ZEL_H264_SLICE_EP;
    bool intraBl = mb->mode == ZEL_H264_MB_INTRABL;
    const ZelUint8 intraAvail = ZelEncodeMbIntraAvailability_(layer, mb, availability);
    ZelUint32 lumaCost = 0, chromaCost = 0;
    ZelUint8 lumaMode = ZEL_H264_MB_INTRA16x16, chromaMode = 0;
    bool searched = false;
    const auto chooseIntra = [&] {
        lumaMode = ZelEncodeIntraLumaMode_(slice, layer, mb, intraAvail, samples.srcY, samples.srcStride, samples.recY,
                                           samples.recStride, &lumaCost);
        ZelEncodeIntraChromaMode_(samples.srcCb, samples.srcCr, samples.srcStrideC, samples.recCb, samples.recCr,
                                  samples.recStrideC, intraAvail, lambda, &chromaCost, &chromaMode, slice->intraPredCb,
                                  slice->intraPredCr);
        searched = true;
    };
    const bool notBackground =
        mbInfo != nullptr && (mbInfo->mbFlags & ZEL_H264_ME_STATIC_FLAGS) != ZEL_H264_ME_STATIC_FLAGS;
    if (intraBl && layer->synthetic && pSlice && notBackground) {
        ZelResampleIntraBLPixels(layer, base, slice, mbAddr);
        const ZelUint32 blSad = ZelSad16x16(samples.srcY, samples.srcStride, slice->intraPredY, 16);
        if (full) {
            // Regular intra whenever the base's samples are far from the source.
            intraBl = blSad <= ZelH264EncMbThresholds[4][qp];
        } else if (blSad > ZelH264EncMbThresholds[1][qp]) {
            // Regular intra may beat the base's samples; the searches overwrite the prediction,
            // which is built again for I_BL.
            const ZelUint32 blChroma = ZelSad8x8_Sse_(samples.srcCb, samples.srcStrideC, slice->intraPredCb, 8) +
                                       ZelSad8x8_Sse_(samples.srcCr, samples.srcStrideC, slice->intraPredCr, 8);
            chooseIntra();
            if (lumaCost + chromaCost < blSad + blChroma) intraBl = false;
        }
    }
    if (intraBl) {
        const ZelUint8 t8 = ZelUint8(layer->transformSelection != 0 && pps->transform_8x8_mode_flag);
        CodeIntraBl(slice, layer, base, mb, qp, samples, o, t8);
    } else {
        // Regular intra, as in a base layer, with base_mode_flag cleared.
        if (!searched) chooseIntra();
        mb->base_mode_flag = 0;
        mb->transform_size_8x8_flag = 0;
        ZelEncodeMbCodeIntra_(slice, layer, mb, lumaMode, chromaMode, intraAvail, &samples, residual, qp, pSlice);
    }
    Finish(slice, layer, mb, samples, true, !intraBl, !intraBl && lumaMode == ZEL_H264_MB_INTRA16x16);
}

} // namespace

ZelUint ZelEncodeMbEl_(ZelH264EncSlice *slice, sLyrData *layer, ZelUint32 mbAddr)
{
    const sLyrData *base = layer->lowerLayer;
    if (base == nullptr) return ZEL_H264_STATUS_UnsupportedSpatialScalability;
    ZelH264Mb *mb = &layer->mbs[mbAddr];
    const bool refresh = ZelEncodeMbElIntraRefresh_(layer, base);
    const bool inter = !refresh && mb->mode != ZEL_H264_MB_INTRABL;
    const ZelUint st = Prepare(slice, layer, base, mbAddr, inter);
    if (st != 0) return st;
    // A layer intra refresh makes every macroblock that is no I_BL candidate a regular intra one.
    if (refresh && mb->mode != ZEL_H264_MB_INTRABL) {
        mb->mode = ZEL_H264_MB_INTRA4x4;
        mb->mb_type = 0;
    }
    EncodeMb(slice, layer, base, mbAddr, inter, false);
    return 0;
}

ZelUint ZelEncodeMbElFull_(ZelH264EncSlice *slice, sLyrData *layer, ZelUint32 mbAddr)
{
    const sLyrData *base = layer->lowerLayer;
    ZEL_ASSERT_TEXT(base != nullptr, "sLyrDataSBl", "ZelEncodeMbElFull_", kFile);
    ZEL_ASSERT_TEXT(layer->sMode != 0, "sLyrData->sMode != ZEL_VIDEOSPATIALMODE_OneToOne", "ZelEncodeMbElFull_", kFile);
    ZelH264Mb *mb = &layer->mbs[mbAddr];
    const bool refresh = ZelEncodeMbElIntraRefresh_(layer, base);
    // I_BL candidates take the intra path in every slice: coded as I_BL, or as regular intra
    // when the base's samples are far from the source.
    const bool inter = !refresh && slice->sh.slice_type != ZEL_H264_SLICE_EI && mb->mode != ZEL_H264_MB_INTRABL;
    const ZelUint st = Prepare(slice, layer, base, mbAddr, inter);
    if (st != 0) return st;
    if (!inter && mb->mode != ZEL_H264_MB_INTRABL) {
        mb->mode = ZEL_H264_MB_INTRA4x4;
        mb->mb_type = 0;
    }
    EncodeMb(slice, layer, base, mbAddr, inter, true);
    return 0;
}

} // extern "C"
