// The resource manager's settings (one block of 51 words that every media session of a user
// copies), its module (what it stands on and its three log categories), and the object a media
// session embeds: its life-cycle state and locks, its settings, its measurement rings and the four
// notifications through which it reports to the session. The thread, the constraint model and the
// configurations it decides come with the resource manager's own work.
#ifndef ZEL_CLIENT_RESOURCE_MANAGER_H
#define ZEL_CLIENT_RESOURCE_MANAGER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelCondition.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "Utils/ZelString.h"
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

typedef enum ZelResourceManagerInternalState {
    ZEL_RESOURCEMANAGERINTERNALSTATE_Running = 0,
    ZEL_RESOURCEMANAGERINTERNALSTATE_Stopping = 1,
    ZEL_RESOURCEMANAGERINTERNALSTATE_Stopped = 2
} ZelResourceManagerInternalState;

#define ZEL_RESOURCEMANAGER_TileSamples 30
#define ZEL_RESOURCEMANAGER_CpuSamples 100
#define ZEL_RESOURCEMANAGER_BandwidthSamples 1000

typedef struct ZelResourceManager ZelResourceManager;
struct ZelClientMediaSession;

/* The four notifications, each called with the resource manager and its data word first. */
typedef void (*ZelResourceManagerSourceConfiguredCallback)(ZelResourceManager *rm, void *data, void *source, ZelUint32 change,
                                                           void *encoder);
typedef void (*ZelResourceManagerSourcesChangedCallback)(ZelResourceManager *rm, void *data);
typedef void (*ZelResourceManagerSinkConfiguredCallback)(ZelResourceManager *rm, void *data, const void *sinkConfiguration);
typedef void (*ZelResourceManagerVideoSinkCountChangedCallback)(ZelResourceManager *rm, void *data, ZelInt32 count);

typedef struct ZelResourceManagerBandwidthSample {
    ZelUint32 usage;
    ZelUint32 available;
    ZelTime time;
} ZelResourceManagerBandwidthSample;

struct ZelResourceManager {
    ZelInt32 state; /* ZelResourceManagerInternalState, under stateMutex */
    ZelResourceManagerParameters parameters;
    ZelBool enabled;
    ZelBool peerSameTechnology;
    ZelUint32 lastEntryPoint;
    ZelBool bandwidthChangePending;
    ZelTime steadyStateStart;
    ZelUint32 sendBandwidthUsageLevel;
    ZelString mainVideoSourceId;
    ZelUint32 tileSamples[ZEL_RESOURCEMANAGER_TileSamples];
    ZelUint32 tileSampleIndex;
    ZelBool tileSamplesReset;
    ZelInt32 cpuSamples[ZEL_RESOURCEMANAGER_CpuSamples];
    ZelUint32 cpuSampleIndex;
    ZelInt32 cpuUsage;
    ZelTime cpuTriggerTime;
    ZelResourceManagerBandwidthSample sendSamples[ZEL_RESOURCEMANAGER_BandwidthSamples];
    ZelResourceManagerBandwidthSample recvSamples[ZEL_RESOURCEMANAGER_BandwidthSamples];
    ZelUint32 sendSampleIndex, recvSampleIndex;
    ZelUint32 sendState, recvState;
    ZelTime sendStateStart, sendChangeTime, recvStateStart, recvChangeTime;
    ZelMutex stateMutex; /* plain */
    ZelCondition stateCondition;
    ZelMutex mutex; /* recursive; after stateMutex */
    ZelUint32 cpuCycles, cpuCounter, sendCyclesA, sendCyclesB, sendCounter, recvCyclesA, recvCyclesB, recvCounter, reportCycles,
        reportCounter;
    ZelResourceManagerSourceConfiguredCallback onSourceConfigured;
    void *onSourceConfiguredData;
    ZelResourceManagerSourcesChangedCallback onSourcesChanged;
    void *onSourcesChangedData;
    ZelResourceManagerSinkConfiguredCallback onSinkConfigured;
    void *onSinkConfiguredData;
    ZelResourceManagerVideoSinkCountChangedCallback onVideoSinkCountChanged;
    void *onVideoSinkCountChangedData;
    struct ZelClientMediaSession *session; /* set by the session after construction */
    ZelAllocator *allocator;
};

/* parameters NULL: the defaults. Stopped, the notifications empty. NULL, nothing held, on failure.
   session is not read (the session sets its back pointer itself). */
ZelResourceManager *ZelResourceManagerConstruct(ZelResourceManager *rm, ZelBool enabled, const ZelResourceManagerParameters *parameters,
                                                struct ZelClientMediaSession *session, ZelAllocator *allocator);
void ZelResourceManagerDestruct(ZelResourceManager *rm);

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
