// What every video encoder shares for its bit-rate decisions: the bit-rate model (the nominal or
// maximum rate a codec needs for a resolution and frame rate) and ZelRC, the per-spatial-layer
// rate-control record with its codec-independent steps (construction defaults, the split of a
// temporal period's bits over the temporal layers, the moves of the layers' shares, a Q20 base-2
// logarithm and two QP functions). The frame-QP decisions belong to the encoders, which read and
// write the same record: the words marked encoder-owned are theirs.
//
// Q20 values are 32-bit with 20 fraction bits (1.0 = 1048576).
#ifndef ZEL_VIDEO_CODECCOMMON_RATE_CONTROL_H
#define ZEL_VIDEO_CODECCOMMON_RATE_CONTROL_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Codecs of the bit-rate model. */
#define ZEL_VIDEO_BITRATE_CODEC_H264 0
#define ZEL_VIDEO_BITRATE_CODEC_VP8 2
#define ZEL_VIDEO_BITRATE_CODEC_VP9 3
/* Kinds. */
#define ZEL_VIDEO_BITRATE_Nominal 0
#define ZEL_VIDEO_BITRATE_Maximum 1

/* kbit/s for codec 0..3 and kind 0 (nominal) or 1 (maximum) at width x height, one frame each
   frameInterval ns, at level (1 low, 2 normal, 3 high) and, for the maximum, a percentage (0:
   none). Never below the codec's floor; 0 for a codec or kind outside the table. */
ZelUint32 ZelVideoCodecCommonGetBitRate(ZelUint codec, ZelUint kind, ZelUint width, ZelUint height, ZelInt64 frameInterval,
                                        ZelInt level, ZelUint percentage);

typedef struct ZelRC ZelRC;
struct ZelRC {
    ZelUint32 periodBits; /* bits of one temporal period */
    ZelInt32 encoderState[60];
    ZelInt32 layerIndex;
    ZelInt32 lastValue; /* the constructor's last argument */
    ZelInt32 encoderWord0;
    ZelInt32 frameQp;       /* QP of the current frame */
    ZelInt32 degradationQp; /* what graceful degradation compares with its thresholds */
    ZelInt32 encoderQp;
    ZelInt32 copyDisabled; /* 0: every split also copies targetBits to referenceTargetBits */
    ZelInt32 method;       /* ZelVideoRateControllerMethod: 3 ("FrameBased2") takes the wider band */
    ZelInt32 reserved0;
    ZelInt32 qpInit;
    ZelUint32 bitrate; /* bit/s */
    ZelInt32 qpHigh, qpLow;
    ZelInt64 frameInterval; /* ns */
    ZelInt32 qpMin, qpMax;
    ZelInt32 reserved1;
    ZelInt32 encoderWords1[4];
    ZelUint32 targetBits[4]; /* per temporal-layer slot */
    ZelUint32 currentTargetB;
    ZelInt32 initial750;
    ZelInt32 layerInitial250[4], layerInitial6000[4], layerInitial15000[4];
    ZelUint32 referenceTargetBits[4];
    ZelInt32 layerQpInit[4];
    ZelInt32 reserved2[8];
    ZelInt32 bufferLevel; /* bits in the layer's rate-control buffer */
    ZelInt32 reserved3[3];
    ZelInt32 bufferBand;
    ZelInt32 encoderWords2[3];
    ZelInt32 negativeBufferBand;
    ZelInt32 encoderWords3[8];
    ZelInt32 shares[4];        /* Q20: TL0, a second TL0, TL1, each TL2 frame */
    ZelInt32 defaultShares[4]; /* Q20 */
    ZelInt32 shareRequest;     /* 0 reset, 2 towards TL0, 3 away from TL0; the update leaves 1 */
    ZelInt32 encoderWord4;
    ZelInt32 maxTl0Share, minTl2Share; /* Q20 */
    ZelInt32 encoderWords5[2];
    ZelInt32 initial250;
    ZelInt32 initialFirstTarget;
    ZelInt32 firstQpInit;
    ZelInt32 reserved4[7];
    ZelInt32 encoderWords6[2];
    ZelInt32 reserved5;
    ZelInt32 initial37;
    ZelInt32 spatialFilterMode; /* 0 level 0, 1 adaptive, 2 level 2, other level 3 */
    ZelInt32 longTermQp;        /* normalised QP average, 0 to 100000 */
    ZelInt32 spatialFilterLevel;
    ZelBool lowFrameRateMode;
    ZelRC *lowerLayer, *upperLayer; /* the spatial layers below and above, set by the encoder */
    ZelInt32 enhancementLayerSwitch; /* the encoder's efficient-enhancement-layer switch (0 off) */
};

/* temporalMode 1 to 4 (any other stops the process: "0"). */
ZelRC *ZelRCConstruct(ZelRC *rc, ZelInt32 method, ZelInt32 temporalMode, ZelInt32 qpInit, ZelInt32 secondQpInit,
                      ZelInt32 qpMin, ZelInt32 qpMax, ZelInt32 lowerQpLimit, ZelInt32 upperQpLimit, ZelInt32 layerIndex,
                      ZelInt32 lastValue);
void ZelRCDestruct(ZelRC *rc);
void ZelRCSetLowFrameRateMode(ZelRC *rc, ZelBool flag);
/* Stores the encoder's efficient-enhancement-layer switch. */
void ZelRCSetEnhancementLayerSwitch(ZelRC *rc, ZelInt32 value);
/* Fills periodBits and targetBits for the temporal mode; mode 4 needs treatTl1asTl0. */
void ZelRCCalculateTargetFrameBits_(ZelRC *rc, ZelInt32 temporalMode, ZelInt32 unused, ZelBool treatTl1asTl0);
/* Applies shareRequest, then the split; true. */
ZelBool ZelRCUpdateLayerShares(ZelRC *rc, ZelInt32 temporalMode, ZelInt32 unused, ZelBool treatTl1asTl0);
/* log2(x) in Q20; 1 for x <= 0. */
ZelInt64 ZelRCLog2Q20(ZelInt64 x);
/* base plus a step that shrinks as v moves from lo towards hi, capped; below lo base +
   negativeAdd, capped by negativeCap. */
ZelUint32 ZelRCQpCeiling(ZelInt32 v, ZelInt32 lo, ZelInt32 hi, ZelUint32 base, ZelUint32 cap, ZelUint32 negativeAdd,
                         ZelUint32 negativeCap);
/* a - step, raised to lower, then lowered to upper. */
ZelInt32 ZelRCClampQp(ZelInt32 a, ZelInt32 lower, ZelInt32 upper, ZelInt32 step);

/* The highest QP a layer may use at a target rate (kbit/s) between its nominal and maximum
   rates: base plus a step that grows from 0 (the target more than 40 % of the way from nominal
   to maximum, or no room between them) to 10 (at the nominal rate), at most cap. Below the
   nominal rate, base + adjustment, at most upper. */
ZelInt32 ZelRCMaxQp_(ZelUint32 target, ZelUint32 nominal, ZelUint32 maximum, ZelInt32 base, ZelInt32 cap,
                     ZelInt32 adjustment, ZelInt32 upper);
/* The lowest QP: a - d, raised to b, then lowered to c. */
ZelInt32 ZelRCMinQp_(ZelInt32 a, ZelInt32 b, ZelInt32 c, ZelInt32 d);

#ifdef __cplusplus
}
#endif

#endif
