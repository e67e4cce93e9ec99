// Inter-layer preparation of a finished reference layer's picture.
#include "Video/H264/Codec/Decoder/ZelH264DecInterLayer.h"

#include "Video/H264/Codec/Common/ZelH264Deblock.h"
#include "Video/H264/Codec/Common/ZelH264IntraPred.h"
#include "Video/H264/Codec/Decoder/ZelH264DecLayer.h"

namespace {

bool ConstrainedIntra(const ZelH264DecSLyrData *s) { return s != nullptr && s->pps != nullptr && s->pps->constrained_intra_pred_flag; }

} // namespace

extern "C" {

ZelBool ZelH264DecIsSingleLoop(const ZelH264DecSLyrData *upper, const ZelH264DecSLyrData *ref, ZelBool isTl0,
                               ZelUint32 decLoopMode)
{
    const bool loop = decLoopMode == 0 || (decLoopMode == 1 && !isTl0);
    const bool constrained = ConstrainedIntra(ref != nullptr ? ref : upper);
    return loop && constrained && !upper->store_ref_base_pic_flag;
}

void ZelFinishSLyrPicture(ZelH264DecSLyrData *u, ZelH264DecSLyrData *r, ZelBool isTl0, ZelUint32 decLoopMode)
{
    if (r == nullptr || r->curPic == nullptr || r->mbs == nullptr || r->numMbs == 0) return;
    const bool singleLoop = ZelH264DecIsSingleLoop(u, r, isTl0, decLoopMode);
    const bool ownDeblock =
        r->upperLayer != nullptr && !singleLoop && !ConstrainedIntra(r) && u->intraPicture && !r->intraPicture;
    const bool dyadic = u->resamplingMode == 1;
    if (dyadic && r->intraBlImg != nullptr) {
        r->intraBlSrc = r->intraBlImg;
        if (!r->intraCopyDone) {
            ZelH264CopyIntraMbs_(&r->curPic->image, r->intraBlImg, r->mbs, r->numMbs);
            r->intraCopyDone = 1;
        }
    }
    const ZelUint8 intraBl = ZelUint8(r->resamplingMode);
    if (ownDeblock) {
        if (r->refLayer == nullptr) ZelH264DecPrepareNonZeroFlags_(r);
        ZelH264DeblockMbs_(&r->curPic->image, r->mbs, r->mbAvailMap, r->mbWidth, 0, r->numMbs - 1, intraBl);
        if (!r->secondDeblockDone && r->mbs[0].disable_deblocking_filter_idc == 3) {
            ZelH264DeblockPicture_(&r->curPic->image, r->mbs, r->mbAvailMap, r->mbWidth, r->numMbs, intraBl);
            r->secondDeblockDone = 1;
        }
    }
    if (u->resamplingMode == 0) {
        r->intraBlSrc = &r->curPic->image;
    } else if (!r->interLayerDeblockDone && r->intraBlSrc != nullptr) {
        if (u->disable_deblocking_filter_idc_inter_layer != 1)
            ZelH264DeblockMbRange_(r->intraBlSrc, r->mbs, r->mbAvailMap, r->mbWidth, 0, r->numMbs - 1, intraBl,
                                   u->disable_deblocking_filter_idc_inter_layer,
                                   ZelInt8(2 * u->inter_layer_slice_alpha_c0_offset_div2),
                                   ZelInt8(2 * u->inter_layer_slice_beta_offset_div2));
        r->interLayerDeblockDone = 1;
    }
}

} // extern "C"
