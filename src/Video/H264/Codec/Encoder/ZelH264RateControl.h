// Rate control of the H.264 encoder on the codec-common rate-control record (ZelRC): the QP of
// each layer picture from its bit budget, the previous pictures of its temporal layer and its
// complexity; the QP of each macroblock (long-static macroblocks and motion boundaries get
// less); the statistics and virtual buffer after each picture; and, once per input frame, the
// long-term QP average that steers the spatial pre-filter.
//
// Integer arithmetic throughout, fractions in Q20 (1.0 = 2^20), 64-bit where products need it.
// The H.264 state beyond the common fields lives in the record's encoder-owned words, read and
// written as a ZelH264RcWords with ZelH264RcLoad/ZelH264RcStore.
//
// Threads: ZelRCFrameQp_, ZelH264RcEndPicture_ and ZelRCCalculateLongTermAvgQp run on the thread
// that codes the layer picture, before and after its slices; ZelH264RcMbQp_ runs on the slice
// threads and writes only its own macroblock's staticCount, mbFlags and boundaryFlags entry.
#ifndef ZEL_VIDEO_H264_CODEC_ENCODER_H264_RATE_CONTROL_H
#define ZEL_VIDEO_H264_CODEC_ENCODER_H264_RATE_CONTROL_H

#include "Utils/ZelTypes.h"
#include "Video/CodecCommon/ZelRateControl.h"
#include "Video/H264/Codec/Common/ZelH264Mb.h"
#include "Video/H264/Codec/Common/ZelH264Slice.h"
#include "Video/H264/Codec/Encoder/ZelH264MeHme.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The H.264 encoder's words of a ZelRC. */
typedef struct ZelH264RcWords {
    ZelInt32 frameFlags;   /* flags of the picture being coded; the low two bits are tested */
    ZelInt32 unclippedQp;  /* the model QP limited to 0..51 only */
    ZelInt32 frameCount;   /* pictures coded, counted up to 8 */
    ZelInt32 avgComplexity; /* mean macroblock complexity of the picture (at least 10) */
    ZelInt64 complexitySum;
    ZelInt32 lastComplexity[4]; /* per temporal layer: of its last picture */
    ZelInt32 lastBits[4];
    ZelInt32 lastQp[4];
    ZelInt32 altLastComplexity; /* TL0 under the alternative statistics */
    ZelInt32 altLastBits;
    ZelInt32 altLastQp;
    ZelInt64 qpRemainder[4];    /* Q20 rounding carry of the QP model per temporal layer */
    ZelInt32 drainFrames;       /* mode 3: pictures and bits since the last drain */
    ZelInt32 bitsProduced;
    ZelInt32 partnerDrainFrames;
    ZelInt32 tlPenalty[4];      /* mode 3: share of the buffer excess per temporal layer */
    ZelInt32 mbQpSum;           /* sum of the macroblock QPs of the picture */
    ZelInt32 weightAdapt;       /* the temporal-layer shares adapt */
    ZelInt32 halveTl0Target;    /* TL0 gets half its budget and counts twice in the buffer */
    ZelInt32 tlQpSpreadMode;    /* share moves follow the QP spread of TL2 against TL0 */
    ZelInt32 limitIntraQp;      /* intra pictures at most QP 26 */
    ZelInt32 staticQpCounter;   /* TL0 pictures, wrapping at staticQpPeriod */
    ZelInt32 staticQpPeriod;
    ZelInt32 replayMode; /* the configuration's tesmoReplayMode, copied at every layer picture */
    ZelInt32 tl0ModelQp;    /* the model QP of the last temporal-level-0 picture ... */
    ZelInt32 tl0ModelQpSet; /* ... once one was modelled */
    ZelInt32 startNearFloor; /* the lowest layer's first picture, intra, cost more than a level-0 budget */
} ZelH264RcWords;

void ZelH264RcLoad(const ZelRC *rc, ZelH264RcWords *words);
void ZelH264RcStore(ZelRC *rc, const ZelH264RcWords *words);

/* The encoder's per-frame state as rate control reads and writes it. */
typedef struct ZelH264EncFrameState {
    ZelInt32 tlStructure; /* 1 to 4 */
    ZelInt32 valueA;      /* not 0: the temporal-layer shares are reset */
    ZelInt32 valueB;      /* equal to valueA: narrower bits-ratio bounds */
    ZelUint8 saturate;
    ZelUint8 reset;       /* cleared by ZelRCCalculateLongTermAvgQp */
    ZelInt32 maxLongTermQpAvg; /* the largest long-term average of the layers */
} ZelH264EncFrameState;

#define ZEL_H264_RC_BAD_MODE 40

extern const ZelInt32 ZelH264QpScale[52];
extern const ZelUint8 ZelH264StaticQpPos[52];
extern const ZelUint8 ZelH264StaticQpRamp[221];
extern const ZelUint8 ZelH264BoundaryQp[52];
extern const ZelInt32 ZelH264TlQpThreshold[4];

/* The QP of the layer's next picture into rc->frameQp, and into rc->degradationQp the QP that
   graceful degradation compares with its thresholds (the model's QP within 0..51 before the
   layer's range clips it; the chosen QP for fixed-QP, first and intra pictures), for a picture
   above temporal level 0 the model QP of the last level-0 picture once there is one. 0, or 40
   for a method other than 0..3.
   A stream whose first picture cost more than a level-0 budget is near its floor: there, in
   methods 1 and 2, a temporal level none of whose predicted pictures was measured yet models
   from the layer's last QP within its range at its own budget (as though that picture had met
   it), and graceful degradation is given the chosen QP, which no measurement backs yet.
   Steps the static ramp's TL0 picture counter. */
ZelInt32 ZelRCFrameQp_(ZelRC *rc, sLyrData *layer, ZelInt32 tlStructure, const ZelH264EncFrameState *frameState,
                       ZelInt32 sLyr, ZelInt32 flags);
/* The QP of macroblock mbAddr of the picture. */
ZelInt32 ZelH264RcMbQp_(const ZelRC *rc, const sLyrData *layer, ZelUint32 mbAddr, const ZelH264Mb *mb,
                        ZelH264MeMbInfo *mbInfo);
/* After the picture: statistics, buffer, and the motion-boundary marks for the next picture.
   0, or 40 for a method other than 0..3. */
ZelInt32 ZelH264RcEndPicture_(ZelRC *rc, sLyrData *layer, ZelInt32 sLyr, ZelInt32 flags, ZelInt32 tlStructure,
                              ZelInt32 bits, ZelBool bitsExact, ZelInt32 extraBits);
void ZelH264RcUpdateStats_(sLyrData *layer, ZelRC *rc, ZelInt32 bits, ZelBool bitsExact);
/* A frame the layer did not code, for method 3 ("FrameBased2"): it counts towards the next drain
   of the layer's buffer and towards the drain its partner layer may take, with the bits it still
   cost (0 for a dropped frame). */
void ZelH264RcCountSkippedFrame_(ZelRC *rc, ZelInt32 bits);
/* Once per input frame over the spatial layers 0..count-1 (lowest first), one frame every
   frameInterval ns: the long-term QP averages, the largest into the frame state, and the
   spatial filter levels. A frameInterval of 0 changes nothing. Returns 0. */
ZelInt32 ZelRCCalculateLongTermAvgQp(sLyrData *const *layers, ZelUint32 count, ZelH264EncFrameState *frameState,
                                     ZelInt64 frameInterval);

#ifdef __cplusplus
}
#endif

#endif
