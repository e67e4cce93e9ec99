// Graceful degradation: when an encoder cannot hold its quality (its QP stays high or, with the
// "FrameBased2" rate controller, its buffer overflows) it lowers its load along a two-step ladder:
// first the upper temporal sub-layers of the top spatial layer (layer mode 0 -> 1 -> 2), then whole
// frames (temporal level T = 0..3, the frames dropped per encoded frame) with the layer modes
// started again from their base. Recovery walks the ladder back. It also keeps a long-term
// average of each layer's normalised QP, which sets the spatial pre-filter's strength and tells
// the encoder plug-in, through a callback, when the input picture should be downsampled or
// upsampled.
//
// Each encoder drives its own record from its encoding thread; nothing here locks, allocates or
// fails.
#ifndef ZEL_VIDEO_CODECCOMMON_GRACEFUL_DEGRADATION_H
#define ZEL_VIDEO_CODECCOMMON_GRACEFUL_DEGRADATION_H

#include "Utils/ZelTypes.h"
#include "Video/CodecCommon/ZelRateControl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_GD_MAX_LAYERS 6
#define ZEL_GD_THRESHOLDS 4
#define ZEL_GD_RING_SIZE 96

/* Notice directions. */
#define ZEL_GD_RESOLUTION_MAINTAIN 0
#define ZEL_GD_RESOLUTION_DOWNSAMPLE 1
#define ZEL_GD_RESOLUTION_UPSAMPLE 2

/* Results of a level calculation. */
#define ZEL_GD_NO_CHANGE 0
#define ZEL_GD_QUALITY_UP 1
#define ZEL_GD_QUALITY_DOWN 2

/* One entry per input frame: 1 encoded, 0 dropped by graceful degradation. */
typedef struct ZelGdFrameRing {
    ZelUint8 frames[ZEL_GD_RING_SIZE];
    ZelUint32 tail, head;
} ZelGdFrameRing;

typedef struct ZelGdResolutionNotice {
    ZelInt32 direction; /* ZEL_GD_RESOLUTION_... */
    ZelInt32 width, height;
    ZelInt64 layerValues[2][ZEL_GD_MAX_LAYERS]; /* the encoder's own, per layer */
} ZelGdResolutionNotice;

typedef void (*ZelGdResolutionCallback)(const ZelGdResolutionNotice *notice, void *data);

typedef struct ZelGd {
    ZelInt32 numLayers;
    ZelInt32 mode[ZEL_GD_MAX_LAYERS];     /* 0 all sub-layers, 1 the fourth dropped, 2 the third and fourth */
    ZelInt32 maxMode[ZEL_GD_MAX_LAYERS];  /* the most degraded mode allowed */
    ZelInt32 baseMode[ZEL_GD_MAX_LAYERS]; /* the least degraded mode */
    ZelInt32 temporalLevel, maxTemporalLevel, minTemporalLevel;
    ZelInt32 previousTemporalLevel; /* the level before the last calculation */
    ZelUint8 layerFlags[ZEL_GD_MAX_LAYERS][4]; /* sub-layer enable flags per spatial layer */
    ZelGdFrameRing ring;
    ZelBool assumeHighQp; /* every layer counts as at the top of its QP range */
    ZelInt32 qpCounter;   /* shared hysteresis of the QP rule, 3 at rest */
    ZelInt32 reserved;
    ZelInt32 qpDegrade[ZEL_GD_THRESHOLDS], qpDegradeFast[ZEL_GD_THRESHOLDS], qpUpgrade[ZEL_GD_THRESHOLDS];
    ZelInt32 longTermMax; /* the largest long-term normalised QP at the last update */
    ZelGdResolutionNotice notice;
    ZelBool resolutionChanged; /* the next long-term update restarts the averages */
    void *callbackData;
    ZelGdResolutionCallback callback;
    ZelBool maintainPending; /* the first notice from the neutral band is still to be sent */
    /* Kept for the encoder that owns the record: whether graceful degradation is on (its
       configuration's enable), whether it dropped the last frame, and the spatial levels the
       encoder gives each layer at a rebuild (the lowest and the highest it may code). Nothing
       here reads them. */
    ZelUint8 enable;
    ZelUint8 frameDropped;
    ZelUint8 lowestSpatialLevel[ZEL_GD_MAX_LAYERS];
    ZelUint8 highestSpatialLevel[ZEL_GD_MAX_LAYERS];
    /* The temporal mode the encoder codes with for the coming frame (1 to 4; 2 where a four-layer
       pattern leaves out its top level at a low frame rate); 0 until the encoder tells it. */
    ZelInt32 temporalMode;
} ZelGd;

ZelGd *ZelGdConstruct(ZelGd *gd, ZelInt32 numLayers, const ZelInt32 qpDegradeFast[4], const ZelInt32 qpDegrade[4],
                      const ZelInt32 qpUpgrade[4]);
void ZelGdDestruct(ZelGd *gd);
void ZelGdSetResolutionCallback(ZelGd *gd, ZelGdResolutionCallback callback, void *data);
/* All layer flags to 1. */
void ZelGdResetLevels(ZelGd *gd);
ZelInt ZelGdSetLayerBaseMode(ZelGd *gd, ZelUint layer, ZelInt32 mode);
ZelInt ZelGdSetLayerMaxMode(ZelGd *gd, ZelUint layer, ZelInt32 mode);
ZelInt ZelGdSetMaxTemporalLevel(ZelGd *gd, ZelInt32 level);
/* Stores the encoder's temporal mode; returns 0. */
ZelInt ZelGdSetTemporalMode(ZelGd *gd, ZelInt32 temporalMode);
/* The layer's threshold <- value clamped to [lower, upper]. */
ZelInt ZelGdSetQpDegrade(ZelGd *gd, ZelUint layer, ZelInt32 value, ZelInt32 lower, ZelInt32 upper);
ZelInt ZelGdSetQpDegradeFast(ZelGd *gd, ZelUint layer, ZelInt32 value, ZelInt32 lower, ZelInt32 upper);
ZelInt ZelGdSetQpUpgrade(ZelGd *gd, ZelUint layer, ZelInt32 value, ZelInt32 lower, ZelInt32 upper);

/* Records an input frame (1 encoded, 0 dropped); the oldest entry goes when the ring is full. */
void ZelGdRingPush(ZelGdFrameRing *ring, ZelUint8 value);

/* One step of the ladder from the layer's rate-control record: by buffer level for the
   "FrameBased2" method (always 0), otherwise by the layer's degradation QP against its thresholds
   (only layer 0 decides; the other layers move the shared counter). skip: the frame does not count.
   ZEL_GD_NO_CHANGE, ZEL_GD_QUALITY_UP or ZEL_GD_QUALITY_DOWN. layer < 4. */
ZelInt ZelGdCalculateNextLevel_(ZelGd *gd, ZelBool skip, ZelUint layer, ZelRC *rc);

/* Whether the coming frame is to be dropped: one frame in T + 1 is encoded. */
ZelBool ZelGdIsFrameDropped(const ZelGd *gd);
/* The frame interval in force while frames are dropped, at most one second. */
ZelInt64 ZelGdScaleFrameInterval(const ZelGd *gd, ZelInt64 interval);
ZelInt32 ZelGdFrameRateDivisor(const ZelGd *gd);

/* Drains every layer's buffer by the row layer's target for the column's temporal slot shared over
   count layers (count >= 1), not below the row layer's floor; nothing in low-frame-rate mode. */
void ZelGdDrainTargetBits(const ZelGd *gd, ZelRC *const *layers, ZelUint count, ZelUint row, ZelUint column);
/* After a level change, drains each layer's buffer by the bits of the frames dropped: the layer's
   rate (rates[2 x layerIndex + lastValue], kbit/s) over one interval, not below its own floor. */
void ZelGdDrainDroppedFrame(const ZelGd *gd, ZelRC *const *layers, ZelUint count, const ZelUint32 *rates,
                            ZelInt64 interval);

/* Long-term normalised QP (0 to 100000) of each layer over about 5.4 s, and the spatial filter
   levels of the top layer (adaptTopLayer) and of the base layer (adaptBaseLayer) from it. */
void ZelGdCalculateLongTermAvgQp_(ZelGd *gd, ZelRC *const *layers, ZelUint count, ZelBool skip, ZelInt64 interval,
                                  ZelBool adaptTopLayer, ZelBool adaptBaseLayer);
/* Sends a downsample, upsample or (once) maintain notice by the long-term maximum. */
void ZelGdResolutionChangeUpdate_(ZelGd *gd, ZelInt32 width, ZelInt32 height);

#ifdef __cplusplus
}
#endif

#endif
