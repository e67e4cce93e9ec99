// The constant tables of the VP9 layer coder: the rate weight (lambda) of intra and inter
// pictures and the loop-filter level of a frame by quantiser index, and the cost below which an
// inter candidate is taken without trying intra.
#ifndef ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_TABLES_H
#define ZEL_VIDEO_VP9_CODEC_ENCODER_VP9_ENC_TABLES_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Which lambda table a picture codes with. */
enum { ZEL_VP9_LAMBDA_INTRA = 0, ZEL_VP9_LAMBDA_INTER = 1 };
/* By quantiser index: [ZEL_VP9_LAMBDA_INTRA] for intra pictures, [ZEL_VP9_LAMBDA_INTER] for the others. */
extern const ZelInt32 ZelVp9LambdaTable[2][256];
/* By quantiser index >> 2. */
extern const ZelUint32 ZelVp9InterRejectThreshold[64];
/* loop_filter_level by base_q_idx: 0 up to 76. */
extern const ZelUint8 ZelVp9LoopFilterLevelTable[256];

/* The lambda table of a picture: the intra one for intra pictures (frameType
   ZEL_VIDEOCODECFRAMETYPE_Intra, passed as isIntra), else the inter one. */
static inline const ZelInt32 *ZelVp9LambdaTableFor(ZelBool isIntra)
{
    return ZelVp9LambdaTable[isIntra ? ZEL_VP9_LAMBDA_INTRA : ZEL_VP9_LAMBDA_INTER];
}

#ifdef __cplusplus
}
#endif

#endif
