// The quantiser index of one spatial layer's picture, chosen from the layer's rate controller.
// The frame-based methods move the last index of the same temporal layer by 30 units per
// doubling of the picture's activity and 15 units per doubling of that layer's last bits against
// the new target, then keep it inside windows around the last index that follow the method, the
// temporal layer and the buffer. All of it is integer arithmetic (Q20 ratios).
//
// Threads: runs on the thread that codes the picture, lowest layer first, under the encoder's
// configuration lock; it reads the lower layer's index of the same picture and writes the upper
// layer's FrameBased2 account.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_FRAME_QP_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_FRAME_QP_H

#include "Video/CodecCommon/ZelGracefulDegradation.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/Vp9/Codec/Encoder/ZelVp9EncLayer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The VP9 encoder's words of a ZelRC (kept in its encoderState). */
typedef struct ZelVp9RcWords {
    ZelUint32 frameCount; /* pictures of the layer coded so far (raised by the update) */
    ZelInt32 recTId;      /* temporal layer of the picture being coded */
    ZelInt32 qIdxWide;    /* the chosen index kept only within the outer range */
    ZelInt32 frameTargetBits;
    ZelUint32 sadTotal;
    ZelInt32 qIdxSum; /* the layer coder's accumulator */
    ZelInt64 tlQpResidue[4]; /* Q20 rounding carry of the model per temporal layer */
    ZelInt32 tlFrameBits[4]; /* bits booked for the last picture of each temporal layer */
    ZelInt32 snapAvgSad, snapFrameBits, snapAvgQp; /* temporal-layer-0 snapshot */
    ZelInt32 m3FrameCount, m3SkipCount, m3BitSum;  /* FrameBased2 account since the last TL0 */
    ZelInt32 excessShare[3];
    ZelUint8 atba;
    ZelUint8 altShares;
    ZelInt32 baseLayerDouble; /* 1: temporal-layer-0 pictures count twice */
} ZelVp9RcWords;

void ZelVp9RcLoad(const ZelRC *rc, ZelVp9RcWords *words);
void ZelVp9RcStore(ZelRC *rc, const ZelVp9RcWords *words);

/* The quantiser index of the layer's picture (temporal layer recTId), left in rc->frameQp and,
   as its low 8 bits, in layer->qIdx; never below 1 (index 0 is a lossless picture). 0, or
   ZEL_VP9_STATUS_UnknownError (26) for FrameBased0 or a method above 3, indexes unchanged.
   tempMode 1 to 3; gd may be NULL (no temporal drop). */
ZelInt32 ZelRCGetFrameQpForVp9(ZelRC *rc, ZelVp9EncSLyrData *layer, ZelInt32 tempMode, const ZelGd *gd, ZelInt32 sId,
                               ZelInt32 recTId);

#ifdef __cplusplus
}
#endif

#endif
