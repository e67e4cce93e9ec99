// The resource manager's settings (one block of 51 words that every media session of a user
// copies), its module (what it stands on, its three log categories and the constraint registry),
// and the object a media session embeds: its life-cycle state and locks, its "Resource Manager"
// thread with the cycle that samples the processor and the two bandwidth monitors, its settings,
// its constraint model and decisions, its measurement rings and the four notifications through
// which it reports to the session.
#ifndef ZEL_CLIENT_RESOURCE_MANAGER_H
#define ZEL_CLIENT_RESOURCE_MANAGER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelCondition.h"
#include "Os/ZelInterruptableSleeper.h"
#include "Os/ZelMutex.h"
#include "Os/ZelProcessor.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Client/ZelResourceManagerRecords.h"
#include "Signaling/ZelSource.h"
#include "Utils/ZelStringVector.h"
#include "Video/CodecCommon/ZelPace.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"
#include "Utils/ZelMediaFormat.h"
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

/* What changed in a source's configuration (bits of `changes`). */
enum {
    ZEL_VSCCHANGE_Resolution = 1u << 0, /* size or frame interval */
    ZEL_VSCCHANGE_OperatingMode = 1u << 1,
    ZEL_VSCCHANGE_EncodingThreads = 1u << 2,
    ZEL_VSCCHANGE_BitRate = 1u << 3,
    ZEL_VSCCHANGE_MinBitRate = 1u << 4
};
typedef struct ZelVideoSourceConfigChange {
    ZelUint32 width;
    ZelUint32 height;
    ZelInt64 frameInterval;
    ZelResourceManagerOperatingMode operatingMode;
    ZelUint32 encodingThreads;
    ZelUint32 bitRate;
    ZelUint32 minBitRate;
    ZelUint32 changes;
} ZelVideoSourceConfigChange;

/* The resource manager's record of one local video source. */
typedef struct ZelVideoSource {
    ZelString sourceId;
    ZelSourceShowParameters showParameters;
    void *pace; /* the source's encoder once reported */
    ZelBool encoderCreated;
    ZelUint32 encoderState; /* 0 none, 1 created, 2 started */
    uintptr_t sourceHandle;
} ZelVideoSource;
typedef ZelVideoSource *ZelVideoSourcePtr;
ZEL_VECTOR_DECLARE(ZelVideoSourcePtr)

/* The four notifications, each called with the resource manager and its data word first. */
typedef void (*ZelResourceManagerSourceConfiguredCallback)(ZelResourceManager *rm, void *data, uintptr_t sourceHandle,
                                                           const ZelVideoSourceConfigChange *change, void *encoder);
typedef void (*ZelResourceManagerSourcesChangedCallback)(ZelResourceManager *rm, void *data);
typedef void (*ZelResourceManagerSinkConfiguredCallback)(ZelResourceManager *rm, void *data, const void *sinkConfiguration);
typedef void (*ZelResourceManagerVideoSinkCountChangedCallback)(ZelResourceManager *rm, void *data, ZelInt32 count);

typedef struct ZelResourceManagerBandwidthSample {
    ZelUint32 usage;
    ZelUint32 available;
    ZelTime time;
} ZelResourceManagerBandwidthSample;

/* What one cycle (or another entry point) hands to the update processing. */
enum {
    ZEL_RMUPDATE_CpuUsage = 0,
    ZEL_RMUPDATE_SendBandwidth = 1,
    ZEL_RMUPDATE_ReceiveBandwidth = 2,
    ZEL_RMUPDATE_ShowChanged = 3,
    ZEL_RMUPDATE_EncoderCreated = 4,
    ZEL_RMUPDATE_PeriodicReport = 5,
    ZEL_RMUPDATE_Pace = 8
};
typedef struct ZelResourceManagerUpdate {
    ZelUint32 previousCpuUsage, cpuUsage;
    ZelUint32 sendUsage, sendAvailable;
    ZelUint32 sendUsageLevel; /* 0 LOW, 1 NORMAL, 2 HIGH */
    ZelUint32 recvUsage, recvAvailable;
    ZelUint32 recvUsageLevel; /* 0 LOW, otherwise HIGH */
    ZelBitSet entry;
    /* Pacing (entry 8): the source by id, copied while its record was looked up. */
    const ZelString *paceSourceId;
    ZelUint32 paceWidth, paceHeight, paceFrameRate, paceMinBitRate;
    ZelUint32 paceResolutionChanged, paceFrameRateChanged, paceBitRateChanged;
    const ZelResourceManagerOperatingMode *paceOperatingMode; /* NULL: unchanged */
    /* Show parameters (entry 3): the source by id with its new parameters. */
    const ZelString *showSourceId;
    ZelSourceShowParameters showParameters;
} ZelResourceManagerUpdate;

/* What the resource manager asks of its session; a missing table or slot answers as a session
   without that sender would (source type 6, rates and factors 0, no estimate -1). */
typedef struct ZelResourceManagerSessionQueries {
    ZelSourceType (*senderSourceType)(void *session, const ZelString *sourceId);
    ZelUint32 (*encodePpsFactor)(void *session);
    ZelUint32 (*decodePpsFactor)(void *session);
    ZelUint32 (*nominalBitRateSum)(void *session, ZelSourceType type);
    ZelUint32 (*preferredBitRateSum)(void *session, ZelSourceType type);
    ZelUint32 (*senderTargetBitRate)(void *session, const ZelString *sourceId);
    ZelUint32 (*senderNominalBitRate)(void *session, const ZelString *sourceId);
    ZelInt32 (*abaEstimate)(void *session);
    /* The encoder of the source's sender with one more use, or NULL; given back by releaseEncoder. */
    void *(*getEncoder)(void *session, const ZelString *sourceId);
    void (*releaseEncoder)(void *session, void *encoder);
    /* Hands the pacing input to the encoder of the source's sender, when there is one. */
    void (*setEncoderResourceManagerInput)(void *session, const ZelString *sourceId, ZelPaceUpdateCallback callback, void *callbackData,
                                           const ZelVideoOperatingPoint *current, const ZelVector_ZelVideoInputConfig *allowed);
    /* Applies the server's show parameters to the source's sender; its result. */
    ZelBool (*applySourceShow)(void *session, const ZelString *sourceId, const ZelSourceShowParameters *parameters);
} ZelResourceManagerSessionQueries;

/* The answers of the media session that embeds the resource manager (data: the session). */
const ZelResourceManagerSessionQueries *ZelResourceManagerGetSessionQueries_(void);

typedef void (*ZelResourceManagerProcessUpdateFn)(ZelResourceManager *rm, const ZelResourceManagerUpdate *update);

struct ZelResourceManager {
    ZelThread thread;
    ZelInterruptableSleeper sleeper;
    ZelInt32 state; /* ZelResourceManagerInternalState, under stateMutex */
    ZelUint32 cycleCount; /* cycles since the last Start, atomic */
    ZelBool threadToJoin; /* a thread that stopped itself still to be joined, under stateMutex */
    const ZelProcessorInfo *processorInfo; /* sampled for the usage; scored for the budgets */
    ZelResourceManagerParameters parameters;
    ZelResourceConstraints constraints;
    ZelVector_ZelVideoSourceConfig videoSourceConfigs;
    ZelVector_ZelVideoSinkConfig videoSinkConfigs;
    ZelVector_ZelVideoSourcePtr videoSources; /* own records, in the order they were added */
    /* The sources whose constraints a stop dropped, under mutex, until their owners remove (or add)
       them again: a removal after the stop (a call's devices leave after its media stopped) is no
       fault, a removal of a source never added or removed twice still is. */
    ZelVector_ZelString stoppedSources;
    ZelInt32 numVideoSinks; /* -1: not decided */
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
    ZelProcessorCpuTimes cpuTimes[2];
    ZelProcessorCpuTimes *olderCpuTimes; /* NULL until the first sample */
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
    const ZelResourceManagerSessionQueries *queries;
    void *queriesData;
    /* Where each cycle's update goes: ZelResourceManagerProcessUpdate unless a test listens. */
    ZelResourceManagerProcessUpdateFn processUpdate;
    ZelAllocator *allocator;
};

/* parameters NULL: the defaults; constraints NULL: an empty model with the default lists of the
   parameters. Stopped, the notifications empty. NULL, nothing held, on failure. session is not
   read (the session sets its back pointer itself). */
ZelResourceManager *ZelResourceManagerConstruct(ZelResourceManager *rm, ZelBool enabled, const ZelResourceManagerParameters *parameters,
                                                const ZelResourceConstraints *constraints, struct ZelClientMediaSession *session,
                                                ZelAllocator *allocator);
/* Stops the thread first. */
void ZelResourceManagerDestruct(ZelResourceManager *rm);

/* Starts the "Resource Manager" thread (true when it runs); waits for a Stop in progress first.
   False, still Stopped, when the thread cannot be made. */
ZelBool ZelResourceManagerStart(ZelResourceManager *rm);
/* Ends the thread and clears every constraint, decision and measurement; the parameters and the
   notifications stay. On the resource manager's own thread (from inside a notification) the
   thread is left to end by itself after its cycle. Always true. */
ZelBool ZelResourceManagerStop(ZelResourceManager *rm);
/* The state, read under its lock (ZelResourceManagerInternalState). */
ZelInt32 ZelResourceManagerGetState(ZelResourceManager *rm);
/* Cycles run since the last Start (tests and diagnostics). */
ZelUint32 ZelResourceManagerGetCycleCount(ZelResourceManager *rm);

/* The cycle length in ms: the largest whole number not above the smallest of the five sampling
   periods and 1000 that divides all six. */
ZelUint32 ZelResourceManagerGetCycleLength(const ZelResourceManagerParameters *parameters);
/* One cycle of the thread: the measurements due, then the update when one is due. The thread
   runs it with stateMutex held; tests run it by hand. */
void ZelResourceManagerRunCycle_(ZelResourceManager *rm);
/* Sets the cycle counters from the parameters, as the thread does when it begins. */
void ZelResourceManagerPrepareCycles_(ZelResourceManager *rm);

/* Handles one update (processor, bandwidth, show, pacing, periodic report). */
void ZelResourceManagerProcessUpdate(ZelResourceManager *rm, const ZelResourceManagerUpdate *update);
/* Subproblems of a solve. */
enum { ZEL_RMSUBPROBLEM_Encode = 1u << 0, ZEL_RMSUBPROBLEM_Decode = 1u << 1, ZEL_RMSUBPROBLEM_NumVideoSinks = 1u << 4 };
/* Solves the requested subproblems on the constraints into result (constructed empty by the
   caller). The caller holds mutex or passes a private copy. True when every one was solved. */
ZelBool ZelResourceManagerProcessConstraints(ZelResourceConstraints *constraints, ZelResourceManager *rm, ZelUint32 subproblems,
                                             ZelResourceConfiguration *result);
/* The local audio sources' formats (always solved; true). */
void ZelResourceManagerProcessAudioSourceConstraints(const ZelResourceConstraints *constraints, ZelVector_ZelAudioSourceConfig *configs);
/* The decode budget shared among the sinks; false when it cannot be. */
ZelBool ZelVideoDecodeConstraintsDistributePixelRate(const ZelVideoDecodeConstraints *set, ZelVector_ZelVideoSinkConfig *configs);

/* Applying a solve's result (each copies under mutex, notifies without it, writes back under it). */
ZelBool ZelResourceManagerUpdateSourceConfiguration(ZelResourceManager *rm, const ZelResourceConfiguration *result, ZelBool applyInteractive,
                                                    ZelBool applyOther);
void ZelResourceManagerUpdateSourceActivity(ZelResourceManager *rm, const ZelResourceConfiguration *result);
ZelBool ZelResourceManagerNotifySourceFail(ZelResourceManager *rm, const ZelResourceConfiguration *result);
void ZelResourceManagerRequestPaceUpdate(ZelResourceManager *rm, const ZelResourceConfiguration *result);
void ZelResourceManagerApplySinkConfiguration(ZelResourceManager *rm, const ZelResourceConfiguration *result);
ZelUint64 ZelResourceManagerComputeTotalPixelRate(ZelResourceManager *rm, const ZelString *sourceId, ZelUint64 pixelRate);
void ZelResourceManagerLogResourceConstraints(const ZelResourceConstraints *constraints, const ZelResourceManagerParameters *parameters);
void ZelResourceManagerLogResourceUpdate(ZelResourceManager *rm, ZelUint32 entryPoint);
/* The name of an entry point, "Unknown" past the last. */
const char *ZelResourceManagerGetEntryPointName(ZelUint32 entryPoint);

/* Re-solves the encode subproblem for a send bit rate. */
void ZelResourceManagerProcessResourceConstraintsReconfigureCapability(ZelResourceManager *rm, ZelUint32 bitRate);
/* The lower and upper steps of the frame-rate ladder F/4, F/3, F/2, 3F/4, F from the rate f. */
float ZelResourceManagerGetLowerFrameRateStep_(float maxFrameRate, float frameRate);
float ZelResourceManagerGetUpperFrameRateStep_(float maxFrameRate, float frameRate);

/* Source and sink operations; each is false (and changes nothing) while the resource manager
   is disabled. */
ZelBool ZelResourceManagerAddVideoSourceConstraints(ZelResourceManager *rm, const ZelVideoSourceConstraints *constraints,
                                                    const ZelVideoSource *source);
ZelBool ZelResourceManagerUpdateVideoSourceConstraints(ZelResourceManager *rm, const ZelVideoSourceConstraints *constraints,
                                                       const ZelString *sourceId);
ZelBool ZelResourceManagerRemoveVideoSourceConstraints(ZelResourceManager *rm, const ZelString *sourceId);
ZelBool ZelResourceManagerUpdateVideoSinkConstraints(ZelResourceManager *rm, const ZelVideoSinkConstraints *sinkConstraints);
ZelBool ZelResourceManagerRemoveVideoSinkConstraints(ZelResourceManager *rm, const ZelVideoSinkKey *key);
ZelBool ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(ZelResourceManager *rm);
ZelBool ZelResourceManagerSetMaxSinkCount(ZelResourceManager *rm, ZelUint32 count);
ZelBool ZelResourceManagerSetSourceShow(ZelResourceManager *rm, const ZelString *sourceId, const ZelSourceShowParameters *parameters);
void ZelResourceManagerSetEncoderStarted(ZelResourceManager *rm, const ZelString *sourceId);
/* The source's encoder is gone: the record no longer names it (a later encoder is kept). */
void ZelResourceManagerSetEncoderDestroyed(ZelResourceManager *rm, const ZelString *sourceId, void *encoder);
/* The processor distribution a first source or sink starts with (percent). */
float ZelResourceManagerGetInitialCpuDistribution_(ZelResourceManager *rm);
/* A camera's configuration from its constraints alone, with the default parameters, on this
   machine's processor; the source's empty default (height 0) when nothing fits. False only when
   memory was refused. */
ZelBool ZelResourceManagerComputeIdealSourceConfiguration(ZelVideoSourceConfig *config, const ZelVideoSourceConstraints *sourceConstraints,
                                                          float distribution, ZelAllocator *allocator);

/* The encoder of a source exists: the source's configuration goes to the session and the encoder
   gets its pacing input. */
void ZelResourceManagerSetEncoderCreated(ZelResourceManager *rm, const ZelString *sourceId, void *encoder);
/* The current point and the allowed points of the source go to its encoder (callback NULL: the
   encoder keeps the callback it has). Only interactive video sources take them. */
void ZelResourceManagerSetupPaceCallback(ZelResourceManager *rm, const ZelString *sourceId, ZelPaceUpdateCallback callback, void *encoder);
/* The encoders' pacing callback; data is the resource manager. */
void ZelResourceManagerProcessPaceCallback(void *data, ZelPaceChange *recommendation);

/* The server hid a local source: nothing to do. */
void ZelResourceManagerSetSourceHide(ZelResourceManager *rm, const ZelString *sourceId);

/* The session's type of a local source, ZEL_SOURCETYPE_MAX when it has none. */
ZelSourceType ZelResourceManagerGetSourceType(ZelResourceManager *rm, const ZelString *sourceId);

/* Budgets (pixels per second) and the average processor usage (percent). */
ZelUint64 ZelResourceManagerGetCpuPixelRate(ZelResourceManager *rm, ZelBool encode);
ZelUint64 ZelResourceManagerGetMaxEncodePixelRate(ZelResourceManager *rm);
ZelUint64 ZelResourceManagerGetMaxSendPixelRate(ZelResourceManager *rm);
ZelUint64 ZelResourceManagerGetMaxDecodePixelRate(ZelResourceManager *rm);
ZelUint64 ZelResourceManagerGetMaxReceivePixelRate(ZelResourceManager *rm);
ZelUint32 ZelResourceManagerGetCpuUsage(ZelResourceManager *rm);
/* The encode budget of the processor alone (cpuDistribution x the encode share x score x 2970). */
ZelUint64 ZelResourceManagerGetIdealEncodePixelRate_(const ZelResourceConstraints *constraints);
/* One bandwidth report each (bits per second); an available send rate of -1 is kept as 0. */
void ZelResourceManagerAddSendBandwidthSample(ZelResourceManager *rm, ZelUint32 available, ZelUint32 usage);
void ZelResourceManagerAddReceiveBandwidthSample(ZelResourceManager *rm, ZelUint32 available, ZelUint32 usage);

/* The three evaluations of a cycle, each under mutex. The processor one yields whether the usage
   changed enough to report; the bandwidth ones yield whether they produced a result. */
ZelBool ZelResourceManagerComputeCpuUtilization(ZelResourceManager *rm, ZelUint32 *previous, ZelUint32 *current);
ZelBool ZelResourceManagerComputeSendBandwidthUtilization(ZelResourceManager *rm, ZelUint32 *usage, ZelUint32 *available, ZelUint32 *level);
ZelBool ZelResourceManagerComputeRecvBandwidthUtilization(ZelResourceManager *rm, ZelUint32 *usage, ZelUint32 *available, ZelUint32 *level);
/* Whether a bandwidth sample leaves headroom: available above usage by at least 11 %. */
ZelBool ZelResourceManagerSampleHasHeadroom(ZelUint32 available, ZelUint32 usage);

/* The defaults every user starts with. */
void ZelResourceManagerParametersConstructDefault(ZelResourceManagerParameters *parameters);
/* Copies all 51 words, those nothing reads included. */
void ZelResourceManagerParametersAssign(ZelResourceManagerParameters *to, const ZelResourceManagerParameters *from);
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
