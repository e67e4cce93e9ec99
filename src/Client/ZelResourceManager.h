// The resource manager's settings (one block of 51 words that every media session of a user
// copies) and its module: what it stands on and its three log categories.
#ifndef ZEL_CLIENT_RESOURCE_MANAGER_H
#define ZEL_CLIENT_RESOURCE_MANAGER_H

#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One direction's bandwidth monitor: periods, windows and holds in milliseconds. */
typedef struct ZelResourceManagerMonitorParameters {
    ZelUint32 fastPeriod;
    ZelUint32 slowPeriod;
    ZelUint32 fastWindow;
    ZelUint32 slowHeadroomWindow;
    ZelUint32 slowOverloadWindow;
    ZelUint32 fastHold;
    ZelUint32 slowHold;
    ZelUint32 fastPhaseTime;
    ZelUint32 initialMaxBandwidth; /* bits per second */
} ZelResourceManagerMonitorParameters;

/* Words marked reserved keep their places and defaults; nothing reads them. */
typedef struct ZelResourceManagerParameters {
    ZelUint32 pixelsPerBit;       /* 0 */
    ZelUint32 cpuEncodePpsFactor; /* 1 */
    ZelUint32 cpuDecodePpsFactor; /* 2 */
    ZelUint32 reserved3;
    ZelUint32 reserved4;
    ZelUint32 reserved5;
    ZelUint64 videoSinkPixelRate; /* 6 and 7 */
    ZelUint32 steadyStateTime;    /* 8, ms */
    ZelUint32 reserved9;
    ZelUint32 reserved10;
    ZelUint32 minHeight; /* 11 */
    ZelUint32 heightStep;
    ZelUint32 maxHeight;
    ZelUint32 minFrameRate; /* 14 */
    ZelUint32 firstFrameRateDivisor;
    ZelUint32 defaultMaxFrameRate; /* 16 */
    ZelUint32 defaultAspectWidth;
    ZelUint32 defaultAspectHeight;
    ZelUint32 frameRateStepNumerator; /* 19 */
    ZelUint32 frameRateStepDenominator;
    ZelUint32 cpuSamplePeriod; /* 21, ms */
    ZelUint32 cpuWindow;       /* samples, at most 100 */
    ZelUint32 reserved23;
    ZelUint32 cpuSilence; /* 24, ms */
    ZelUint32 cpuHighThreshold;
    ZelUint32 cpuLowThreshold;
    ZelUint32 reserved27;
    ZelUint32 reserved28;
    ZelUint32 cpuDistributionStep; /* 29 */
    float cpuDistributionMin;      /* 30 */
    float cpuDistributionDecrease;
    float reserved32;
    ZelResourceManagerMonitorParameters sendMonitor;    /* 33 to 41 */
    ZelResourceManagerMonitorParameters receiveMonitor; /* 42 to 50 */
} ZelResourceManagerParameters;

/* The defaults every user starts with. */
void ZelResourceManagerParametersConstructDefault(ZelResourceManagerParameters *parameters);
/* False for a block the resource manager cannot run on: a zero sampling or monitor period (the
   thread's cycle divides them), a zero minimum frame rate or frame-rate step denominator. */
ZelBool ZelResourceManagerParametersAreUsable(const ZelResourceManagerParameters *parameters);

/* Counted module pair; the first call brings up the utilities and the OS layer and registers
   the categories. */
ZelBool ZelResourceManagerInitialize(void);
void ZelResourceManagerUninitialize(void);

/* -1 while the module is down. */
extern ZelInt zelResourceManagerLogCategory;
extern ZelInt zelResourceManagerUpdatesLogCategory;
extern ZelInt zelResourceManagerInputsLogCategory;

#ifdef __cplusplus
}
#endif

#endif
