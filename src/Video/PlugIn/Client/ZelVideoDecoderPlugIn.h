// The video decoder plug-in table and the generic decoder base that every video decoder object
// begins with.
//
// The receiver of the client media session reaches a remote source's decoder through a table of
// 8 operations: it constructs the object through slot 0 once the source's codec is known, hands
// it every RTP packet through slot 2 and drops it through slot 1. The base holds what the codecs
// share: a packet cache of 1024 entries addressed by RTP sequence number, the bookkeeping of the
// frame being decoded and of the latest base-layer (TL0) frame, the layer structure, the decoder's
// own thread pool with the semaphore on which destruction waits for the last decode task, the
// clock-rate tracker of the displayed stream, the admission checks that decide for each cached
// packet whether it goes to the codec now, waits, or is dropped (and whether an intra frame must
// be requested), the display decision, the delivery of decoded frames and the debug recording.
//
// Locks: the decoder mutex (recursive) guards the task counters, the destructing flag and the FIR
// gate. The cache and the decoding state are the codec plug-in's to serialise: the checks run
// under its own locking.
#ifndef ZEL_VIDEO_PLUGIN_CLIENT_VIDEO_DECODER_PLUG_IN_H
#define ZEL_VIDEO_PLUGIN_CLIENT_VIDEO_DECODER_PLUG_IN_H

#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelThreadPool.h"
#include "Os/ZelTime.h"
#include "RateShaper/ZelClockRateTracker.h"
#include "Rtp/ZelRtpHeader.h"
#include "Signaling/ZelSource.h"
#include "Utils/ZelVector.h"
#include "Video/CodecCommon/ZelDecodedImgInfo.h"
#include "Video/Common/ZelVideoFrame.h"

extern "C" {

#define ZEL_VIDEODECODER_CACHE_SIZE 1024
#define ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS 8
#define ZEL_VIDEODECODER_MAX_TEMPORAL_LEVELS 8
#define ZEL_VIDEODECODER_MAX_LAYERS_PER_LEVEL 128
#define ZEL_VIDEODECODER_NO_SS_INDEX 64
#define ZEL_VIDEODECODER_NO_LAYER 255
/* Needed temporal level: 0..7 that level first, 8 an intra frame, 9 nothing. */
#define ZEL_VIDEODECODER_NEED_INTRA 8
#define ZEL_VIDEODECODER_NEED_NOTHING 9
#define ZEL_VIDEODECODER_DECODE_CAPACITY 8910

typedef struct ZelVideoDecoderCacheEntry {
    ZelDataBuffer data; /* shared view; empty when data stands at the end of the storage */
    ZelTime arrivalTime;
    ZelUint32 codecValue;
    ZelUint32 rtpTimestamp;
    ZelUint16 sequenceNumber;
    ZelUint8 isValid;
    ZelUint8 decodeStarted;
    ZelUint8 intra;
    ZelUint16 idrPicId;
    ZelUint8 tl0PicIdx;
    ZelUint8 tl0PicIdxValid;
    ZelUint8 tLevel;
    ZelUint8 dLevel;
    ZelUint8 qLevel;
    ZelUint8 layerInfoValid;
    ZelUint8 reserved;
    ZelUint8 interLayerDependency;
    ZelUint8 marker;
    ZelUint8 startOfFrame;
    ZelUint8 endOfFrame;
    ZelUint8 frameBoundariesValid;
    ZelUint8 ssIndex; /* 64: none */
    ZelUint8 firstFragment;
    ZelUint8 lastFragment;
} ZelVideoDecoderCacheEntry;
ZEL_VECTOR_DECLARE(ZelVideoDecoderCacheEntry)

/* RTP sequence numbers and timestamps in stream order: a comes before b when their difference,
   taken as a signed 16-bit (32-bit) value, is negative; so 65535 comes before 0. */
static inline ZelBool ZelSeqLess(ZelUint16 a, ZelUint16 b) { return (ZelInt16)(ZelUint16)(a - b) < 0; }
static inline ZelBool ZelTimestampLess(ZelUint32 a, ZelUint32 b) { return (ZelInt32)(a - b) < 0; }

/* One constant record per codec plug-in. */
typedef struct ZelVideoDecoderTimingConfig {
    ZelInt64 maxPacketAge;      /* ns */
    ZelInt64 maxFrameAgeType2;  /* ns, sources of type 2 */
    ZelInt64 maxFrameAge;       /* ns; INT64_MAX switches the check off */
    ZelUint8 clockRateCheck;
    ZelUint32 maxClockRate;     /* samples per second */
    ZelUint32 clockRateCutoff;  /* frames */
    ZelUint8 multipleConcealment;
} ZelVideoDecoderTimingConfig;

/* The values every codec plug-in uses. */
extern const ZelVideoDecoderTimingConfig zelVideoDecoderDefaultTiming;

/* Debug-recording events. */
enum {
    ZEL_VIDEODECODEREVENT_CodedUnit = 0,
    ZEL_VIDEODECODEREVENT_PictureTaken = 1,
    ZEL_VIDEODECODEREVENT_FrameReset = 2,
    ZEL_VIDEODECODEREVENT_FrameDisplayed = 3,
    ZEL_VIDEODECODEREVENT_Value16 = 4,
    ZEL_VIDEODECODEREVENT_Value8 = 5,
    ZEL_VIDEODECODEREVENT_Value32 = 6
};

typedef struct ZelVideoDecoderEvent {
    ZelUint8 kind;
    const ZelDataBuffer *unit; /* kind 0: the coded unit's bytes (length of the view) */
    ZelUint8 intra;            /* kind 0 */
    ZelUint8 spatialLayer;     /* kind 0 */
    ZelUint8 temporalLevel;    /* kind 0 */
    ZelUint16 sequenceNumber;  /* kind 0 */
    ZelUint32 timestamp;       /* kind 0 */
    ZelUint8 value8;           /* kinds 1 and 5 */
    ZelUint16 value16;         /* kind 4 */
    ZelUint32 value32;         /* kind 6 */
} ZelVideoDecoderEvent;

typedef struct ZelVideoDecoder ZelVideoDecoder;
typedef void (*ZelVideoDecoderRecordingWriter)(ZelVideoDecoder *decoder, const void *bytes, ZelUint32 length);

/* The 8 operations, by position. */
typedef struct ZelVideoDecoderPlugIn {
    ZelVideoDecoder *(*construct)(const ZelSource *source, const ZelMedia *media, void *host, ZelUintPtr registration,
                                  ZelAllocator *allocator);                                     /* 0 */
    void (*destruct)(ZelVideoDecoder *x);                                                      /* 1 */
    ZelBool (*decode)(ZelVideoDecoder *x, const ZelRtpHeader *header, const ZelDataBuffer *payload); /* 2 */
    void *none3;                                                                               /* 3: null */
    ZelInt32 (*reserved4)(ZelVideoDecoder *x);                                                 /* 4 */
    void (*reserved5)(ZelVideoDecoder *x);                                                     /* 5 */
    ZelUint32 (*getDecodeCapacity)(ZelVideoDecoder *x);                                        /* 6 */
    ZelUint32 (*getNackWindowSize)(ZelVideoDecoder *x);                                        /* 7: may be null */
} ZelVideoDecoderPlugIn;

typedef struct ZelVideoDecoderLevelLayers {
    ZelUint32 count;
    ZelUint8 pairs[ZEL_VIDEODECODER_MAX_LAYERS_PER_LEVEL][2]; /* (spatial, quality) */
} ZelVideoDecoderLevelLayers;

/* The generic decoder base; the codec plug-in's own state follows it. */
struct ZelVideoDecoder {
    ZelClientPlugInHost header; /* media copy, base mutex, use count, table, host, frame callback */
    ZelMutex decoderMutex;      /* recursive */
    ZelInt32 maxLayers;         /* 6 */
    ZelUint32 sourceType;       /* 3: shared content */
    ZelUint32 ssrc;
    ZelThreadPool pool;         /* "Video decoder (source %u)", no threads until the codec sets them */
    ZelUint32 outstandingTasks;
    ZelUint32 outstandingIntraTasks; /* no FIR while not 0 */
    ZelUint8 cachePositionValid;
    ZelUint16 latestReceivedSeq;
    ZelUint32 latestReceivedTimestamp;
    ZelVector_ZelVideoDecoderCacheEntry cache;
    ZelUint8 lastDecodedValid;
    ZelUint8 earliestLateValid;
    ZelUint8 intraStartValid;
    ZelUint16 lastDecodedSeq;
    ZelUint16 earliestLateSeq;
    ZelUint16 intraStartSeq;
    ZelUint32 neededTLevel;
    ZelUint8 frameHasDecodedLayer;
    ZelUint32 packetsDecoding;        /* pending decodes */
    ZelUint32 currentPacketsDecoding; /* packets decoding now */
    ZelUint32 decodingTimestamp;
    ZelUint8 decodingDLevel;
    ZelUint8 decodingQLevel;
    ZelUint8 decodingIdrStart;
    ZelUint8 destructing;
    ZelSemaphore semaphore; /* posted by the last task to end while destructing */
    struct {
        ZelUint32 timestamp;
        ZelUint32 layersCompleted;
        ZelUint32 layersRendered;
        ZelUint8 intra;
        ZelUint8 tLevel;
    } currentFrame;
    struct {
        ZelUint32 timestamp;
        ZelUint32 layersCompleted;
    } tl0Frame;
    struct {
        ZelUint16 idrPicId;
        ZelUint8 tl0PicIdx;
        ZelUint8 valid;
    } tl0Info[ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS];
    ZelInt8 layersActive;
    ZelInt8 layersExpected;
    ZelVideoDecoderLevelLayers levels[ZEL_VIDEODECODER_MAX_TEMPORAL_LEVELS];
    ZelUint32 numTLevels;
    struct {
        ZelUint32 width;
        ZelUint32 height;
        ZelInt64 frameInterval;
    } spatial[ZEL_VIDEODECODER_MAX_SPATIAL_LAYERS];
    ZelUint32 numSpatialLayers;
    ZelClockRateTracker clockRateTracker; /* 8 samples */
    ZelUint32 clockRateExcess;
    void *host2;
    ZelUint32 clockRate; /* 90000 */
    ZelUint32 reserved;
    ZelUintPtr registration;
    ZelVideoDecoderRecordingWriter recordingWriter; /* null */
    ZelUint8 reserved2;
    ZelAllocator *allocator;
};

/* What the shared display loop asks of a codec plug-in: abandon the picture being decoded, take
   the picture of a layer (status 0 on success; *more set when another picture follows), the
   text of a status, and the per-layer sizes of the frame shown (decoded size, the crop sums that
   the delivery adds back, and the pixel aspect ratio). */
typedef struct ZelVideoDecoderCodecOutput {
    void (*resetFrame)(ZelVideoDecoder *x);
    ZelInt32 (*getVideoFrame)(ZelVideoDecoder *x, ZelUint32 layer, ZelVideoFrame *frame, ZelDecodedImageInfo *info,
                              ZelBool *more);
    const char *(*statusText)(ZelInt32 status);
    void (*layerSizes)(ZelVideoDecoder *x, ZelUint32 *widths, ZelUint32 *heights, ZelUint32 *widthMargins,
                       ZelUint32 *heightMargins, ZelUint32 *pixelWidth, ZelUint32 *pixelHeight);
} ZelVideoDecoderCodecOutput;

/* Null, with everything undone, for a source without an SSRC, a clock rate other than 90000
   (ERROR) or any failed step. */
ZelVideoDecoder *ZelVideoDecoderConstruct(ZelVideoDecoder *x, const ZelSource *source, const ZelMedia *media,
                                          void *host, const ZelVideoDecoderPlugIn *table, ZelUintPtr registration,
                                          ZelAllocator *allocator);
/* Waits once for the last running decode task, then releases everything. */
void ZelVideoDecoderDestruct(ZelVideoDecoder *x);
void ZelVideoDecoderReset(ZelVideoDecoder *x);
/* The entry at sequenceNumber modulo 1024; it may hold another number. */
ZelVideoDecoderCacheEntry *ZelVideoDecoderGetCacheEntry(ZelVideoDecoder *x, ZelUint16 sequenceNumber);
/* Takes a new reference on the view's data and sets every field; valid 1, decode started 0. */
void ZelVideoDecoderCacheEntrySet(ZelVideoDecoderCacheEntry *e, const ZelDataBuffer *data, ZelUint32 timestamp,
                                  ZelUint16 sequenceNumber, ZelUint8 intra, ZelUint16 idrPicId, ZelUint8 tl0PicIdx,
                                  ZelUint8 tl0PicIdxValid, ZelUint32 codecValue, ZelUint8 tLevel, ZelUint8 dLevel,
                                  ZelUint8 qLevel, ZelUint8 layerInfoValid, ZelUint8 reserved,
                                  ZelUint8 interLayerDependency, ZelUint8 marker, ZelUint8 start, ZelUint8 end,
                                  ZelUint8 frameBoundariesValid, ZelUint8 ssIndex, ZelUint8 firstFragment,
                                  ZelUint8 lastFragment, ZelTime arrivalTime);
ZelBool ZelVideoDecoderCacheEntryHasData(const ZelVideoDecoderCacheEntry *e);
void ZelVideoDecoderCacheEntryRelease(ZelVideoDecoderCacheEntry *e);
void ZelVideoDecoderCheckAndPurgeCacheEntry(ZelVideoDecoder *x, ZelVideoDecoderCacheEntry *e, ZelUint16 currentSeq);
void ZelVideoDecoderMarkPacketDecoded(ZelVideoDecoder *x, ZelUint16 sequenceNumber, ZelBool subsequentFragment);
void ZelVideoDecoderMarkPacketsDecoded(ZelVideoDecoder *x, ZelUint16 first, ZelUint16 last);
void ZelVideoDecoderSendFir(ZelVideoDecoder *x);
ZelInt32 ZelVideoDecoderGetLayerIndex(const ZelVideoDecoder *x, ZelUint32 tLevel, ZelUint8 dLevel, ZelUint8 qLevel);
ZelInt32 ZelVideoDecoderGetNumLayers(const ZelVideoDecoder *x, ZelUint32 tLevel);
/* The packet's two log characters: layer (L, S, T, '*', ...) and level ('I' or the digit). */
char ZelVideoDecoderLayerChar(ZelUint8 dLevel);
char ZelVideoDecoderLevelChar(const ZelVideoDecoderCacheEntry *e);

/* The admission checks, in the order the codecs apply them; true: the packet may go on. */
ZelBool ZelVideoDecoderFragmentMatch(ZelVideoDecoder *x, const ZelVideoDecoderCacheEntry *reference,
                                     const ZelVideoDecoderCacheEntry *candidate, ZelBool compareIntra,
                                     const char *which);
ZelBool ZelVideoDecoderCheckCurrentDecode(ZelVideoDecoder *x, const ZelVideoDecoderCacheEntry *e, ZelBool *late,
                                          const ZelVideoDecoderTimingConfig *timing);
ZelBool ZelVideoDecoderCheckTl0Index(ZelVideoDecoder *x, const ZelVideoDecoderCacheEntry *e,
                                     const ZelVideoDecoderTimingConfig *timing, ZelBool oneTl0LayerEnough);
ZelBool ZelVideoDecoderCheckPacketAge(ZelVideoDecoder *x, ZelVideoDecoderCacheEntry *e,
                                      const ZelVideoDecoderTimingConfig *timing);
ZelBool ZelVideoDecoderCheckTLayer(ZelVideoDecoder *x, ZelVideoDecoderCacheEntry *e);
ZelBool ZelVideoDecoderCheckDqLayer(ZelVideoDecoder *x, const ZelVideoDecoderCacheEntry *e, ZelBool *late,
                                    const ZelVideoDecoderTimingConfig *timing);
ZelBool ZelVideoDecoderCheckIntra(ZelVideoDecoder *x, const ZelVideoDecoderCacheEntry *e);

/* Whether the decoded picture is shown; *measuredRate is the display clock rate (-1: none). */
ZelBool ZelVideoDecoderDisplayCurrentFrame(ZelVideoDecoder *x, const ZelDecodedImageInfo *info, ZelTime now,
                                           ZelInt64 *measuredRate, const ZelVideoDecoderTimingConfig *timing);
/* Fills the frame's properties and delivers it to the host. */
void ZelVideoDecoderDisplayVideoFrame(ZelVideoDecoder *x, const ZelDecodedImageInfo *info, const ZelVideoFrame *frame,
                                      const ZelUint32 *decodedWidths, const ZelUint32 *decodedHeights,
                                      const ZelUint32 *widthMargins, const ZelUint32 *heightMargins,
                                      ZelUint32 pixelWidth, ZelUint32 pixelHeight, ZelUint32 rotation, ZelTime now,
                                      ZelInt64 displayClockRate);
/* Writes the event to the recording writer, when one is installed. */
void ZelVideoDecoderWriteEvent(ZelVideoDecoder *x, const ZelVideoDecoderEvent *event);

/* ---- What the codec plug-ins share; every one of these runs with the decoder mutex held unless
   it says otherwise, and logs under the category the codec gives. ---- */

/* The packet tracker's answers: the needed one asks the host for a retransmission (its result);
   the not-needed one withdraws the request (a received packet must have none left) and, for a
   packet that was purged while still needed, asks for an intra frame. tracker names the tracker
   in the DEBUG lines ("VP9", "H.264 SVC"). Called inside the tracker, with the mutex held. */
ZelBool ZelVideoDecoderPacketNeeded(ZelVideoDecoder *x, ZelUint16 sequenceNumber, const char *tracker, ZelInt category);
void ZelVideoDecoderPacketNotNeeded(ZelVideoDecoder *x, ZelUint16 sequenceNumber, ZelUint32 reason,
                                    const char *reasonText, const char *tracker, ZelInt category);

/* Hands a received packet's record to a dispatcher: the receiver's pool when it has a thread
   (the own pool is stopped first while none of the object's tasks is queued or running), else
   the own one-thread pool. Counts the task (and an intra one) before; false, the counts undone
   and the record left to the caller, when no pool takes it. Called without the mutex. */
ZelBool ZelVideoDecoderQueueReceivedPacket(ZelVideoDecoder *x, ZelThreadPoolFunction task, void *record, ZelBool intra,
                                           ZelInt category);
/* Queues a wakeup of the dispatcher (the data is x), counted as a task: on the receiver's pool
   when it has a thread, else on the own pool. A refusal is logged and uncounted. */
void ZelVideoDecoderWakeupDispatcher(ZelVideoDecoder *x, ZelThreadPoolFunction task, ZelInt category);
/* A received-packet or wakeup task ends: uncounted. True when it was the last task of an object
   being destroyed: the caller posts the semaphore (ZelVideoDecoderPostIfLast) once unlocked. */
ZelBool ZelVideoDecoderEndTask(ZelVideoDecoder *x);
void ZelVideoDecoderPostIfLast(ZelVideoDecoder *x, ZelBool last);

/* The receive position for a packet about to be cached in entry (its slot): a timestamp jump of
   more than 60 s resets the codec (resetCodec) and the base and, for a packet that is not intra,
   asks for an intra frame; a packet as old as the cache or older is refused (false) before its
   slot is touched, so that it never empties the slot of the newer packet it shares; otherwise
   the slot is emptied, the numbers skipped since the newest are purged, and the newest sequence
   number and timestamp move forward. */
ZelBool ZelVideoDecoderUpdateCachePosition(ZelVideoDecoder *x, ZelVideoDecoderCacheEntry *entry, ZelUint16 sequenceNumber,
                                           ZelUint32 timestamp, ZelBool intra, void (*resetCodec)(ZelVideoDecoder *x),
                                           ZelInt category);

/* A copy of an entry that holds its own reference to the payload (release it with
   ZelVideoDecoderCacheEntryRelease): a decode keeps its bytes while the slot is purged. */
void ZelVideoDecoderCacheEntryCopy(ZelVideoDecoderCacheEntry *copy, const ZelVideoDecoderCacheEntry *e);

/* Decode-task bookkeeping: a task for entry e is dispatched (the frame and layer in decode taken
   from the first one, a deferred packet that is dispatched forgotten, the IDR start marked), and
   a task ends (true when it was the last task of an object being destroyed). A late TL0 task
   with multiple concealment does not count as one of the current frame. */
void ZelVideoDecoderDecodeTaskBegin(ZelVideoDecoder *x, const ZelVideoDecoderCacheEntry *e, ZelBool idrStart,
                                    ZelBool late, const ZelVideoDecoderTimingConfig *timing);
ZelBool ZelVideoDecoderDecodeTaskEnd(ZelVideoDecoder *x, ZelBool idrStart, ZelBool late,
                                     const ZelVideoDecoderTimingConfig *timing);

/* Shows the current frame or drops it: without a complete layer the codec's picture is reset
   ("Discarding level %c frame ..."); otherwise the pictures of the top active layer are taken,
   checked and either delivered or reported as not displayed. The frame is no longer current
   afterwards (unless no video frame could be made). */
void ZelVideoDecoderDisplayOrResetCurrentFrame(ZelVideoDecoder *x, const ZelVideoDecoderCodecOutput *codec,
                                               const ZelVideoDecoderTimingConfig *timing, ZelInt category);

/* The constant slots. */
ZelInt32 ZelVideoDecoderReserved4(ZelVideoDecoder *x);
void ZelVideoDecoderReserved5(ZelVideoDecoder *x);
ZelUint32 ZelVideoDecoderGetDecodeCapacity(ZelVideoDecoder *x);
ZelUint32 ZelVideoDecoderGetNackWindowSize(ZelVideoDecoder *x);

} // extern "C"

#endif
