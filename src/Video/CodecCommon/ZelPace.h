// The operating-point controller of one sending video source: from the limits the conference
// server announces for the stream (resolution, frame rate, pixel rate and bandwidth), the operating
// points the resource manager allows, the encoder's own state and its graceful-degradation notices,
// it recommends a resolution, a frame rate, an operating mode and a minimum bit rate, handed to a
// callback as a change record. Every decision is damped by a time-window hysteresis on nine
// thresholds per operating point, so that a recommendation changes only after its condition held
// for most of a 20-second window; full evaluations are more than 5 s apart.
//
// Times are monotonic nanoseconds. One recursive mutex guards the controller; the callback runs
// with it held and may call back in. The controller is one fixed block; nothing is allocated after
// construction.
#ifndef ZEL_VIDEO_CODECCOMMON_PACE_H
#define ZEL_VIDEO_CODECCOMMON_PACE_H

#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Xsd/ZelVideoCodecCommonConfigAutoXsd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_PACE_MAX_RESOLUTIONS 100
#define ZEL_PACE_MAX_FRAMERATES 60
#define ZEL_PACE_THRESHOLDS 9
#define ZEL_PACE_MAX_LAYER_RATES 4

/* Threshold kinds. */
#define ZEL_PACE_PR_MIN_TO_ALLOW_1SL 0
#define ZEL_PACE_PR_MIN_TO_FORCE_3SL 1
#define ZEL_PACE_BW_MIN_TO_FORCE_AT_LEAST_2SL 2
#define ZEL_PACE_BW_MIN_TO_FORCE_3SL 3
#define ZEL_PACE_BW_MIN_TO_ALLOW_LOW_BITRATE 4
#define ZEL_PACE_TARGET_MAX_FOR_RESOLUTION_CHANGE 5
#define ZEL_PACE_TARGET_MAX_FOR_LOW_BITRATE 6
#define ZEL_PACE_TARGET_MIN_TO_ALLOW_2SL 7
#define ZEL_PACE_TARGET_MIN_TO_ALLOW_3SL 8

/* kbit/s an encoder needs at width x height, fps frames per second and level (1 low, 2 normal, 3 high). */
typedef ZelUint32 (*ZelPaceBitRateFn)(ZelUint32 width, ZelUint32 height, ZelUint32 fps, ZelInt level);
/* A pixel-rate threshold from a pixel rate, a mode and a level. */
typedef ZelUint32 (*ZelPacePixelRateDivisorFn)(ZelUint32 pixelRate, ZelUint32 mode, ZelUint32 level);
/* Fills an operating mode for numSLs spatial layers, in low-bit-rate mode or not. */
typedef void (*ZelPaceOperatingModeFn)(ZelVideoOperatingMode *mode, ZelUint32 numSLs, ZelBool lowBitrate);

typedef struct ZelPaceServerParams {
    ZelUint32 resMinWidth, resMinHeight;
    ZelBool resMinValid;
    ZelUint32 resMaxWidth, resMaxHeight;
    ZelBool resMaxValid;
    ZelUint32 frMin;
    ZelBool frMinValid;
    ZelUint32 frMax;
    ZelBool frMaxValid;
    ZelUint32 prMin; /* minimum pixel rate, pixels per second */
    ZelBool prMinValid;
    ZelUint32 prMax;
    ZelBool prMaxValid;
    ZelUint32 bwMin; /* bps; BWmax stands in when BWmin is not valid */
    ZelBool bwMinValid;
    ZelUint32 bwMax;
    ZelBool bwMaxValid;
    ZelBool received;         /* given at least once */
    ZelBool bandwidthChanged; /* since the last minimum-bandwidth response */
} ZelPaceServerParams;

/* One table row: one resolution, its frame-rate slots (highest first, 0 ends the list). */
typedef struct ZelPaceOperatingPoint {
    ZelUint32 width, height;
    ZelUint32 fps[ZEL_PACE_MAX_FRAMERATES];
    ZelUint32 numSLs[ZEL_PACE_MAX_FRAMERATES]; /* decided spatial layers; 0: the cell is not allowed */
    ZelUint32 maxSLs[ZEL_PACE_MAX_FRAMERATES]; /* default spatial layers by picture size */
    ZelUint32 inRmList[ZEL_PACE_MAX_FRAMERATES];
    ZelUint32 thresholds[ZEL_PACE_MAX_FRAMERATES][ZEL_PACE_THRESHOLDS];
    ZelBool levels[ZEL_PACE_MAX_FRAMERATES][ZEL_PACE_THRESHOLDS]; /* 1 over, 0 under */
    ZelTime timeOver[ZEL_PACE_MAX_FRAMERATES][ZEL_PACE_THRESHOLDS];
} ZelPaceOperatingPoint;

typedef struct ZelPaceEncoderParams {
    ZelPaceOperatingPoint ops[ZEL_PACE_MAX_RESOLUTIONS];
    ZelUint32 numResolutions, numFramerates; /* rows and frame-rate columns in use */
    ZelUint32 opIdx, frIdx;                  /* the encoder's current row and column */
    ZelUint32 fps, numSLs;
    ZelUint32 targetBitrate; /* 0xFFFFFFFF: none yet */
    ZelUint32 lastBWmin;     /* the last bandwidth fed to the hysteresis */
    ZelUint32 minOpIdx;      /* the lowest row that may be chosen, raised by graceful degradation */
    ZelUint32 minRmOpIdx;    /* the resource manager's row; rows above it are never chosen */
    ZelUint32 minFrIdx;      /* the resource manager's column */
    ZelVideoOperatingMode currentMode;
    ZelTime lastUpdate[ZEL_PACE_THRESHOLDS];
    ZelTime lastSample[ZEL_PACE_THRESHOLDS];
    ZelBool paramsSet;
} ZelPaceEncoderParams;

typedef struct ZelPaceChange {
    ZelBool resolution, frameRate, bitrate, opmode; /* which recommendations changed */
    ZelUint32 width, height, fps;
    ZelVideoOperatingMode mode;
    ZelUint32 minBitrate, maxBitrate; /* bps; the maximum is always 0 (none) */
    ZelUint32 currentWidth, currentHeight;
    ZelString sourceId;
} ZelPaceChange;

typedef void (*ZelPaceUpdateCallback)(void *data, ZelPaceChange *change);

typedef struct ZelPace {
    ZelPaceServerParams server;
    ZelPaceEncoderParams encoder;
    ZelPaceChange change;
    ZelPaceUpdateCallback callback;
    void *callbackData;
    ZelMutex mutex;
    ZelBool enabled;
    ZelPaceBitRateFn bitRate;
    ZelPacePixelRateDivisorFn pixelRateDivisor;
    ZelPaceOperatingModeFn operatingMode;
    ZelAllocator *allocator;
    ZelUint32 layerRates[ZEL_PACE_MAX_LAYER_RATES];
    ZelUint32 layerRateCount;
    ZelTime lastFullResponse;
    ZelBool allowClosest, rmConfigured, holdFrameRate, singleResolution;
} ZelPace;

/* One of the resource manager's operating points. */
typedef struct ZelPaceRmOperatingPoint {
    ZelUint32 width, height, fps;
} ZelPaceRmOperatingPoint;

/* Null hooks take the defaults; a null bit-rate function leaves the controller without a table.
   Null when an allocation or the mutex fails, with nothing left behind. */
ZelPace *ZelPaceConstruct(ZelPace *pace, ZelPaceBitRateFn bitRate, ZelPacePixelRateDivisorFn pixelRateDivisor,
                          ZelPaceOperatingModeFn operatingMode, ZelAllocator *allocator);
void ZelPaceDestruct(ZelPace *pace);

void ZelPaceSetEnabled(ZelPace *pace, ZelBool enable);
/* Builds the table from the resource manager's points: the distinct resolutions, largest first,
   as rows and the distinct frame rates, highest first, as the columns of every row. False without
   a bit-rate function. Not locked: the resource manager builds it before the encoder runs. */
ZelBool ZelPaceConfigureFromRmList(ZelPace *pace, const ZelPaceRmOperatingPoint *points, ZelUint count);
/* True only when the closest configured resolution was substituted. mode may be null. */
ZelBool ZelPaceSetEncoderParams(ZelPace *pace, ZelUint32 width, ZelUint32 height, ZelUint32 fps, ZelUint32 numSLs,
                                const ZelVideoOperatingMode *mode, ZelBool resetHisteresis);
void ZelPaceSetInputFrameRate(ZelPace *pace, ZelUint32 fps);
void ZelPaceSetTargetBitrate(ZelPace *pace, ZelUint32 bps);
void ZelPaceSetServerParams(ZelPace *pace, ZelUint32 resMinWidth, ZelUint32 resMinHeight, ZelUint32 resMaxWidth,
                            ZelUint32 resMaxHeight, ZelUint32 frMin, ZelUint32 frMax, ZelUint32 prMin, ZelUint32 prMax,
                            ZelUint32 bwMin, ZelUint32 bwMax);
/* The periodic evaluation, after every encoded frame, with each spatial layer's bit rate (bps). */
void ZelPaceServerResponse(ZelPace *pace, const ZelUint32 *layerRates, ZelUint count);
/* A graceful-degradation notice: direction 1 downsample, 2 upsample. */
void ZelPaceSetGdParams(ZelPace *pace, ZelUint32 width, ZelUint32 height, ZelInt32 direction, const ZelInt64 *values0,
                        const ZelInt64 *values1);
void ZelGpaceSetMinOpIdxFromRmInput(ZelPace *pace, ZelUint32 width, ZelUint32 height, ZelUint32 fps);
/* The nine thresholds of cell (row, t); false when t > 59. */
ZelBool ZelPaceConfigureOperatingPoint_(ZelPace *pace, ZelPaceOperatingPoint *row, ZelPaceBitRateFn bitRate,
                                        ZelPacePixelRateDivisorFn pixelRateDivisor, ZelUint32 mode, ZelUint32 t);
void ZelPaceEncodeParamsResetHisteresis(ZelPace *pace);
void ZelPaceEncodeParamsResetAll(ZelPace *pace);
void ZelPaceSetSingleResolution(ZelPace *pace, ZelBool flag);
void ZelPaceSetHoldFrameRate(ZelPace *pace, ZelBool flag);
void ZelPaceSetAllowClosestResolution(ZelPace *pace, ZelBool flag);
/* The encoder is running: the closest configured resolution stands in for one not in the table. */
void ZelPaceSetEncoderActive(ZelPace *pace, ZelBool active);
/* Server parameters were received. */
ZelBool ZelPaceIsActive(ZelPace *pace);
void ZelPaceSetUpdateCallback(ZelPace *pace, ZelPaceUpdateCallback callback);
void ZelPaceSetUpdateCallbackData(ZelPace *pace, void *data);
ZelBool ZelPaceHasUpdateCallback(ZelPace *pace);

/* The feeders of the hysteresis; each returns whether a level flipped. The pixel-rate one relies on
   its caller's lock. */
ZelBool ZelPaceEncoderParamsUpdateMinPixelRate(ZelPace *pace, ZelUint32 prMin);
ZelBool ZelPaceEncoderParamsUpdateBWmin(ZelPace *pace, ZelUint32 bwMin);
ZelBool ZelPaceEncoderParamsUpdateTargetBitrate(ZelPace *pace, ZelUint32 bps);

/* The threshold kind's name in the log; "error" above 8. */
const char *ZelPaceThresholdName(ZelUint32 kind);
/* The default hooks. */
ZelUint32 ZelPaceDefaultPixelRateDivisor(ZelUint32 pixelRate, ZelUint32 mode, ZelUint32 level);
void ZelPaceDefaultOperatingMode(ZelVideoOperatingMode *mode, ZelUint32 numSLs, ZelBool lowBitrate);

/* The change record, for the callback. */
ZelBool ZelPaceChangeGetResolutionChanged(const ZelPaceChange *c);
ZelBool ZelPaceChangeGetFrameRateChanged(const ZelPaceChange *c);
ZelBool ZelPaceChangeGetBitrateChanged(const ZelPaceChange *c);
ZelBool ZelPaceChangeGetOperatingModeChanged(const ZelPaceChange *c);
ZelUint32 ZelPaceChangeGetWidth(const ZelPaceChange *c);
ZelUint32 ZelPaceChangeGetHeight(const ZelPaceChange *c);
ZelUint32 ZelPaceChangeGetFrameRate(const ZelPaceChange *c);
ZelUint32 ZelPaceChangeGetMinBitrate(const ZelPaceChange *c);
ZelUint32 ZelPaceChangeGetMaxBitrate(const ZelPaceChange *c);
const ZelVideoOperatingMode *ZelPaceChangeGetOperatingMode(const ZelPaceChange *c);
const ZelString *ZelPaceChangeGetSourceId(const ZelPaceChange *c);
ZelBool ZelPaceChangeSetSourceId(ZelPaceChange *c, const ZelString *sourceId);

#ifdef __cplusplus
}
#endif

#endif
