// The video encoder plug-in table and the generic encoder base that every video encoder object
// begins with.
//
// The client media session drives every video codec through one table of 27 operations: it
// constructs an encoder object through slot 0, feeds it raw frames through slot 2 and steers it
// through the others. Slots that behave the same for every codec point to the generic functions
// of this module. The base holds the two-entry input queue between the caller's thread and the
// encoder thread, the aged-frame rule, the intra-request state with its FIR rate limit, the
// statistics and rate trackers, the PACE controller with the conversion of the resource manager's
// input configurations into its operating-point table, the temporal-filter pass, the layer
// priority and class tables and the frame-size budget controller.
//
// Locks: the plug-in mutex (recursive) is taken before a codec's configuration mutex, and that
// before PACE's mutex. The discard flag is an atomic byte: slot 20 and Reset write it, SendFrame
// reads it without the plug-in mutex.
#ifndef ZEL_VIDEO_PLUGIN_CLIENT_VIDEO_ENCODER_PLUG_IN_H
#define ZEL_VIDEO_PLUGIN_CLIENT_VIDEO_ENCODER_PLUG_IN_H

#include <atomic>

#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelMutex.h"
#include "Os/ZelQueue.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "RateShaper/ZelRateTracker.h"
#include "Signaling/ZelSource.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelVector.h"
#include "Video/CodecCommon/ZelPace.h"
#include "Video/Common/ZelVideoFrame.h"

extern "C" {

struct ZelTemporalFilter;

/* Frame types an encoder is asked for or encodes. */
enum {
    ZEL_VIDEOCODECFRAMETYPE_Normal = 0,
    ZEL_VIDEOCODECFRAMETYPE_Tl0 = 1,
    ZEL_VIDEOCODECFRAMETYPE_Intra = 3
};

/* The resource manager's input configurations: (width, height, frame rate). */
typedef struct ZelVideoInputConfig {
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 frameRate;
} ZelVideoInputConfig;
ZEL_VECTOR_DECLARE(ZelVideoInputConfig)

/* The resource manager's operating point of the source. */
typedef struct ZelVideoOperatingPoint {
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 frameRate;
} ZelVideoOperatingPoint;

/* Asked for by GetBitRateRangeForResolution. */
typedef struct ZelVideoResolution {
    ZelUint32 width;
    ZelUint32 height;
    ZelUint32 frameRate;
} ZelVideoResolution;

/* One slice of a per-thread list: a shared buffer reference with the view's start and length. */
typedef struct ZelVideoEncoderPlugInNonAsoSliceData {
    ZelDataBuffer buffer;
    ZelUint32 start;
    ZelUint32 length;
    ZelUint32 cleared; /* 0 after every copy */
    ZelUint32 codecValue;
    ZelUint8 codecFlag;
} ZelVideoEncoderPlugInNonAsoSliceData;
ZEL_VECTOR_DECLARE(ZelVideoEncoderPlugInNonAsoSliceData)

typedef struct ZelVideoEncoderPlugInNonAsoThreadData {
    ZelVector_ZelVideoEncoderPlugInNonAsoSliceData slices;
    ZelUint8 flag;
} ZelVideoEncoderPlugInNonAsoThreadData;
ZEL_VECTOR_DECLARE(ZelVideoEncoderPlugInNonAsoThreadData)

/* One queued frame; a heap block of the base's allocator, freed by whoever takes it off. */
typedef struct ZelVideoEncoderPlugInQueueEntry {
    ZelVideoFrame frame; /* always I420 */
    ZelInt64 timestamp;
    ZelInt64 elapsedTime;
    ZelTime pushTime;
    ZelUint32 pixelWidth;
    ZelUint32 pixelHeight;
} ZelVideoEncoderPlugInQueueEntry;

/* The codec's per-frame statistics. */
typedef struct ZelVideoEncoderPlugInStats {
    ZelUint8 qp[3];
    ZelInt32 temporalId;
    ZelUint8 droppedByGd[3];
    ZelInt32 temporalMode;
    ZelInt32 numSpatialLayers;
} ZelVideoEncoderPlugInStats;

/* The frame-size budget and skip controller. */
typedef struct ZelVideoEncoderPlugInFrameBudget {
    ZelUint32 bitRate[6];
    ZelUint32 budget[6];
    ZelUint32 frameInterval;
    ZelUint32 upperQp;
    ZelUint32 lowerQp;
    ZelUint32 maxSkipLevel;
    ZelUint32 skipLevel;
    ZelUint32 skipped;
} ZelVideoEncoderPlugInFrameBudget;

typedef struct ZelVideoEncoderPlugInBase ZelVideoEncoderPlugInBase;
typedef ZelVideoEncoderPlugInBase ZelVideoEncoderObject;

/* The 27 operations, by position. */
typedef struct ZelVideoEncoderPlugIn {
    ZelVideoEncoderObject *(*construct)(const ZelSource *source, const ZelMedia *media, void *host,
                                        ZelUintPtr registration, ZelAllocator *allocator);      /* 0 */
    void (*destruct)(ZelVideoEncoderObject *x);                                                /* 1 */
    ZelBool (*sendFrame)(ZelVideoEncoderObject *x, const ZelMediaFrame *frame);                /* 2 */
    ZelBool (*getInputFormats)(ZelVideoEncoderObject *x, ZelVector_ZelMediaFormat *formats);   /* 3 */
    ZelBool (*getSupportedFormats)(ZelVideoEncoderObject *x, ZelVector_ZelMediaFormat *formats); /* 4 */
    void (*setServerParams)(ZelVideoEncoderObject *x, const ZelSourceShowParameters *params); /* 5 */
    void (*setResourceManagerInput)(ZelVideoEncoderObject *x, const ZelString *sourceId,
                                    ZelPaceUpdateCallback callback, void *callbackData,
                                    const ZelVideoOperatingPoint *point,
                                    const ZelVector_ZelVideoInputConfig *configs);              /* 6 */
    void (*setTargetBitRate)(ZelVideoEncoderObject *x, ZelUint32 bitsPerSecond);               /* 7 */
    ZelUint32 (*getCurrentFrameRate)(ZelVideoEncoderObject *x);                                /* 8 */
    ZelUint32 (*getNominalBitRate)(ZelVideoEncoderObject *x);                                  /* 9 */
    ZelUint32 (*getMaxBitRate)(ZelVideoEncoderObject *x);                                      /* 10 */
    void (*getBitRateRange)(ZelVideoEncoderObject *x, ZelUint32 *minimum, ZelUint32 *maximum); /* 11 */
    ZelUint32 (*getBitRateRangeForResolution)(ZelVideoEncoderObject *x, const ZelVideoResolution *resolution,
                                              ZelUint32 level, ZelUint32 out[2]);               /* 12 */
    ZelUint32 (*getEncodeCapacity)(ZelVideoEncoderObject *x);                                  /* 13 */
    ZelUint32 (*getPacketCacheSize)(ZelVideoEncoderObject *x);                                 /* 14 */
    ZelBool (*isNackNecessary)(ZelVideoEncoderObject *x);                                      /* 15 */
    void (*processFir)(ZelVideoEncoderObject *x);                                              /* 16 */
    void (*processShowHide)(ZelVideoEncoderObject *x, ZelInt32 value, const void *showHide);   /* 17 */
    void (*reset)(ZelVideoEncoderObject *x);                                                   /* 18 */
    void (*stopAndJoin)(ZelVideoEncoderObject *x);                                             /* 19 */
    void (*setDiscardFrames)(ZelVideoEncoderObject *x, ZelUint8 discard);                      /* 20 */
    ZelInt32 (*reserved21)(ZelVideoEncoderObject *x);                                          /* 21 */
    void (*reserved22)(ZelVideoEncoderObject *x);                                              /* 22 */
    void (*pause)(ZelVideoEncoderObject *x);                                                   /* 23 */
    void (*resume)(ZelVideoEncoderObject *x);                                                  /* 24 */
    ZelBool (*isSvc)(ZelVideoEncoderObject *x);                                                /* 25 */
    ZelUint32 (*getCurrentQuality)(ZelVideoEncoderObject *x);                                  /* 26 */
} ZelVideoEncoderPlugIn;

/* The generic encoder base; the codec plug-in's own state follows it. */
struct ZelVideoEncoderPlugInBase {
    ZelClientPlugInHost header; /* media copy, base mutex, use count, table, host, frame callback */
    void *reserved;
    ZelThread thread;           /* made and started by the codec plug-in, joined by slot 19 */
    ZelUint8 layerSwitches[3];  /* forward error correction per spatial layer: 1, 0, 0 */
    ZelUint8 switches[6];       /* the codec's further switches: 1, 1, 0, 0, 1, 1 */
    ZelInt32 codecValue;        /* -1 */
    ZelInt32 sourceType;        /* 3: shared content */
    ZelUint32 ssrc;
    ZelQueue queue;             /* two entries */
    ZelMutex mutex;             /* the plug-in mutex, recursive */
    ZelInt32 layerQp[3];
    ZelUint8 tl0PicIdx;
    ZelUint16 pictureId;
    ZelUint32 width;
    ZelUint32 height;
    ZelInt64 frameInterval;
    ZelUint32 numSpatialLayers;
    ZelInt32 level;
    ZelUint32 maxPayloadSize; /* 1200 */
    ZelUint32 clockRate;
    ZelTime constructionTime;
    ZelInt64 sampleWallTime;
    ZelInt64 previousSampleTime; /* INT64_MAX: none yet */
    ZelUint32 accumulatedIncrement;
    ZelInt32 requestedFrameType;
    ZelInt32 currentFrameType;
    ZelVector_ZelDataBuffer pendingSlices;
    ZelUint32 pendingSliceSize;
    ZelVector_ZelVideoEncoderPlugInNonAsoThreadData threadData;
    ZelUint8 frameSwitches[6];
    ZelUint32 encodedBytes;
    ZelUint32 sentBytes;
    ZelUint32 ssrc2;
    void *host2;
    ZelAllocator *allocator;
    std::atomic<ZelUint8> discard;
    ZelRateTracker frameRateTracker;
    ZelRateTracker encodedFrameTracker;
    ZelRateTracker intraFrameTracker;
    ZelTime lastFrameRateUpdate;
    ZelInt32 smoothedAge;   /* ms */
    ZelUintPtr registration; /* handed to the host with every packet */
    ZelPace pace;           /* made and ended by the codec plug-in */
    ZelInt32 ageLimit;      /* 40 ms */
    ZelUint8 newResolution;
    ZelUint8 synchronousEncode;
    /* Frames that were queued and released without being encoded: those a change of the input's
       size flushes and those age-based encoding skips (frames waiting at destruction are not
       counted). Read with ZelVideoEncoderPlugInGetUnencodedFrames. */
    std::atomic<ZelUint32> unencodedFrames;
};

/* Log categories (-1 before initialisation). */
ZelInt ZelVideoEncoderPlugInGetLogCategory(void);
ZelInt ZelVideoEncoderPlugInGetFrameDropLogCategory(void);
ZelInt ZelVideoDecoderPlugInGetLogCategory(void);
/* Registers the three categories of the video plug-ins (each only while unregistered) with what
   they stand on. */
ZelBool ZelVideoPlugInInitialize(void);
void ZelVideoPlugInUninitialize(void);

/* The base. Construct gives null with everything undone when any part fails. */
ZelVideoEncoderPlugInBase *ZelVideoEncoderPlugInConstruct(ZelVideoEncoderPlugInBase *x, const ZelSource *source,
                                                          const ZelMedia *media, void *host,
                                                          const ZelVideoEncoderPlugIn *table, ZelUintPtr registration,
                                                          ZelUint32 threadCount, ZelAllocator *allocator);
void ZelVideoEncoderPlugInDestruct(ZelVideoEncoderPlugInBase *x);
ZelBool ZelVideoEncoderPlugInSendFrameWithQueue_(ZelVideoEncoderPlugInBase *x, const ZelVideoFrame *frame,
                                                 ZelBool nonBlocking);
/* Releases every frame waiting in the queue, counts them as unencoded and logs their number on the
   frame-drop category. */
void ZelVideoEncoderPlugInFlushQueue_(ZelVideoEncoderPlugInBase *x);
/* The number of queued frames released without being encoded since construction. */
ZelUint32 ZelVideoEncoderPlugInGetUnencodedFrames(const ZelVideoEncoderPlugInBase *x);
void ZelVideoEncoderPlugInFreeQueueEntry_(ZelVideoEncoderPlugInBase *x, ZelVideoEncoderPlugInQueueEntry *entry);
ZelBool ZelVideoEncoderPlugHasFrameAged_(ZelVideoEncoderPlugInBase *x, const ZelVideoEncoderPlugInQueueEntry *entry,
                                         ZelTime now, ZelTime age);
void ZelVideoEncoderPlugInSetStats_(ZelVideoEncoderPlugInBase *x, ZelVideoEncoderPlugInStats *stats,
                                    ZelUint32 numSpatialLayers, ZelInt32 temporalId, ZelBool droppedByGd,
                                    ZelInt32 temporalMode, ZelTime now);
/* 8 x (sent bytes - encoded bytes) since the last call; both counters then 0. */
ZelUint32 ZelVideoEncoderPlugInGetAndResetSentBits(ZelVideoEncoderPlugInBase *x);
void ZelVideoEncoderPlugInAppyTemporalFilter_(const struct ZelTemporalFilter *settings, const ZelVideoFrame *source,
                                              const ZelVideoFrame *previous, const ZelVideoFrame *destination,
                                              ZelBool copyOnly);

/* The generic slots. */
ZelBool ZelVideoEncoderPlugInGetInputFormats(ZelVideoEncoderObject *x, ZelVector_ZelMediaFormat *formats);
ZelBool ZelVideoEncoderPlugInGetSupportedFormats(ZelVideoEncoderObject *x, ZelVector_ZelMediaFormat *formats);
void ZelVideoEncoderPlugInSetServerParams(ZelVideoEncoderObject *x, const ZelSourceShowParameters *params);
void ZelVideoEncoderPlugInConvertInputConfigSettoPaceOperatingPoints(ZelVideoEncoderObject *x,
                                                                     const ZelString *sourceId,
                                                                     ZelPaceUpdateCallback callback,
                                                                     void *callbackData,
                                                                     const ZelVideoOperatingPoint *point,
                                                                     const ZelVector_ZelVideoInputConfig *configs);
ZelUint32 ZelVideoEncoderPlugInGetCurrentFrameRate(ZelVideoEncoderObject *x);
ZelUint32 ZelVideoEncoderPlugInGetEncodeCapacity(ZelVideoEncoderObject *x);
ZelUint32 ZelVideoEncoderPlugInGetPacketCacheSize(ZelVideoEncoderObject *x);
ZelBool ZelVideoEncoderPlugInIsNackNecessary(ZelVideoEncoderObject *x);
void ZelVideoEncoderPlugInProcessFir(ZelVideoEncoderObject *x);
void ZelVideoEncoderPlugInProcessShowHide(ZelVideoEncoderObject *x, ZelInt32 value, const void *showHide);
void ZelVideoEncoderPlugInReset(ZelVideoEncoderObject *x);
void ZelVideoEncoderPlugInStopAndJoin(ZelVideoEncoderObject *x);
void ZelVideoEncoderPlugInSetDiscardFrames(ZelVideoEncoderObject *x, ZelUint8 discard);
ZelInt32 ZelVideoEncoderPlugInReserved21(ZelVideoEncoderObject *x);
void ZelVideoEncoderPlugInReserved22(ZelVideoEncoderObject *x);
void ZelVideoEncoderPlugInPause(ZelVideoEncoderObject *x);
void ZelVideoEncoderPlugInResume(ZelVideoEncoderObject *x);
ZelBool ZelVideoEncoderPlugInIsSvc(ZelVideoEncoderObject *x);

/* Layer tables: priority by (S, T) and class by (source type, S, T). */
ZelUint32 ZelVideoEncoderPlugInGetLayerPriority(ZelUint32 spatialLayer, ZelUint32 temporalLayer);
ZelUint8 ZelVideoEncoderPlugInGetLayerClass(ZelInt32 sourceType, ZelUint32 spatialLayer, ZelUint32 temporalLayer);

/* The frame-size budget and skip controller. */
void ZelVideoEncoderPlugInFrameBudgetConstruct(ZelVideoEncoderPlugInFrameBudget *b, ZelUint32 frameInterval,
                                               ZelUint32 upperQp, ZelUint32 lowerQp, ZelUint32 maxSkipLevel);
void ZelVideoEncoderPlugInFrameBudgetSetLayerBitRate(ZelVideoEncoderPlugInFrameBudget *b, ZelUint32 layer,
                                                     ZelUint32 kbps);
void ZelVideoEncoderPlugInFrameBudgetSetFrameInterval(ZelVideoEncoderPlugInFrameBudget *b, ZelUint32 ms);
void ZelVideoEncoderPlugInFrameBudgetUpdate(ZelVideoEncoderPlugInFrameBudget *b, ZelBool skipUpdate, ZelUint32 layer,
                                            ZelInt32 qp, ZelUint32 frameBytes);
ZelBool ZelVideoEncoderPlugInFrameBudgetShouldSkip(ZelVideoEncoderPlugInFrameBudget *b);
void ZelVideoEncoderPlugInFrameBudgetResetSkipCount(ZelVideoEncoderPlugInFrameBudget *b);

/* The host calls that video plug-ins make besides those of the audio plug-ins. */
void ZelClientPlugInHostFrameDisplayed(ZelClientPlugInHost *context, ZelBool interpolated);
void ZelClientPlugInHostAddPacketStat(ZelClientPlugInHost *context, ZelUint32 packetClass, ZelUint32 bytes);
void *ZelClientPlugInHostGetThreadPool(ZelClientPlugInHost *context);
void ZelClientPlugInHostSendFir(ZelClientPlugInHost *context);
void ZelClientPlugInHostClearFir(ZelClientPlugInHost *context);
ZelBool ZelClientPlugInHostSendNack(ZelClientPlugInHost *context, ZelUint16 sequenceNumber);
void ZelClientPlugInHostClearNack(ZelClientPlugInHost *context, ZelUint16 sequenceNumber);
ZelBool ZelClientPlugInHostIsNackRequested(ZelClientPlugInHost *context, ZelUint16 sequenceNumber);
/* The same calls as a table, installed as the audio host calls are (ZelClientPlugInHostSetCalls_):
   until then no FIR or NACK is sent and nothing is counted. */
typedef struct ZelClientVideoPlugInHostCalls {
    void (*frameDisplayed)(ZelClientPlugInHost *context, ZelBool interpolated);
    void (*addPacketStat)(ZelClientPlugInHost *context, ZelUint32 packetClass, ZelUint32 bytes);
    void *(*getThreadPool)(ZelClientPlugInHost *context);
    void (*sendFir)(ZelClientPlugInHost *context);
    void (*clearFir)(ZelClientPlugInHost *context);
    ZelBool (*sendNack)(ZelClientPlugInHost *context, ZelUint16 sequenceNumber);
    void (*clearNack)(ZelClientPlugInHost *context, ZelUint16 sequenceNumber);
    ZelBool (*isNackRequested)(ZelClientPlugInHost *context, ZelUint16 sequenceNumber);
} ZelClientVideoPlugInHostCalls;
const ZelClientVideoPlugInHostCalls *ZelClientVideoPlugInHostSetCalls_(const ZelClientVideoPlugInHostCalls *calls);

} // extern "C"

#endif
