// The statistics tree of an endpoint: plain records that own their texts and vectors, rooted in
// TesmoEndpointStats, with their construction, copy, assignment and destruction, the vectors of
// each record, and the JSON form of the tree. Every record and everything in it lives on the
// allocator it was constructed with. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_STATS_H
#define TESMO_CLIENT_INTERNAL_TESMO_STATS_H

#include "Os/ZelAllocator.h"
#include "TesmoClient/TesmoMediaFormat.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"
#include "Web/ZelJson.h"


typedef struct TesmoNetworkInterfaceStats {
    ZelString name;
    ZelString type; /* "OTHER", "WIRED", "WIFI", "WWAN", "LOOPBACK", "TUNNELED", "N/A" or empty */
    ZelBool isUp;
    ZelString address; /* the interface's address as the log shows it ("127.0.0.1"; hashed when the log hashes) */
} TesmoNetworkInterfaceStats;

typedef struct TesmoLocalRendererStreamStats {
    ZelString name;
    ZelString id;
    ZelUint32 width, height, bufferSize, bufferDropped;
} TesmoLocalRendererStreamStats;

typedef struct TesmoRemoteRendererStreamStats {
    ZelString name;
    ZelUint32 width, height, fps, fpsInput, fpsSent, framesDropped, lastWidth, lastHeight;
    ZelString codecName;
    ZelUint32 codecIFrames, codecFir, codecNacks, codecLayers, sendNetworkBitRate;
    ZelUint64 sendNetworkRtt;
} TesmoRemoteRendererStreamStats;

typedef struct TesmoLocalSpeakerStreamStats {
    ZelString name;
    ZelUint32 sampleRate, bitsPerSample, numberOfChannels;
    TesmoMediaFormat format;
    ZelUint64 delay, lowestThreshold, lowThreshold, highThreshold, highestThreshold, maxThreshold;
    ZelUint64 played, underrun, overrun, lastPlayed;
    ZelInt32 lastEnergy; /* the one signed number of the tree */
} TesmoLocalSpeakerStreamStats;

typedef struct TesmoRemoteSpeakerStreamStats {
    ZelString name;
    ZelUint32 sampleRate, bitsPerSample, numberOfChannels;
    ZelString codecName;
    ZelUint32 codecQualitySetting, codecDtx, sendNetworkBitRate;
    ZelUint64 sendNetworkRtt;
} TesmoRemoteSpeakerStreamStats;

typedef struct TesmoBandwidthSummaryStats {
    ZelUint32 availableBandwidth, targetEncoderBitRate, actualEncoderBitRate, retransmitBitRate, totalTransmitBitRate,
        leakyBucketDelay;
} TesmoBandwidthSummaryStats;

typedef struct TesmoRateShaperStats {
    ZelUint32 delayNormal, packetsNormal, dropNormal, delayRetransmit, packetsRetransmit;
} TesmoRateShaperStats;

typedef struct TesmoParticipantGenerationStats {
    ZelString name, id, cameraName, cameraId;
    ZelUint32 width, height;
    ZelUint64 frameInterval, pixelRate;
    ZelBool enabled;
} TesmoParticipantGenerationStats;

typedef struct TesmoMediaConnectionTransportInfo {
    ZelUint32 connectionId;
    ZelString componentType, connectionType, internalLocalAddr, internalRemoteAddr, externalLocalAddr, externalRemoteAddr,
        interfaceName, interfaceType, addressType, transportPlugIn;
} TesmoMediaConnectionTransportInfo;

typedef struct TesmoLocalSpeakerStats {
    ZelString name, id;
    ZelUint32 sampleRateSet, sampleRateMeasured, bitsPerSample, numberOfChannels;
    TesmoMediaFormat format;
} TesmoLocalSpeakerStats;

typedef struct TesmoLocalRendererStats {
    ZelString name, id;
    ZelUint32 width, height;
    ZelUint64 frameIntervalSet, frameIntervalMeasured; /* 0x7FFFFFFFFFFFFFFF until measured */
    ZelUint32 totalFrames, totalPixels;
    TesmoMediaFormat format;
} TesmoLocalRendererStats;

extern "C" {
ZEL_VECTOR_DECLARE(TesmoNetworkInterfaceStats)
ZEL_VECTOR_DECLARE(TesmoLocalRendererStreamStats)
ZEL_VECTOR_DECLARE(TesmoRemoteRendererStreamStats)
ZEL_VECTOR_DECLARE(TesmoLocalSpeakerStreamStats)
ZEL_VECTOR_DECLARE(TesmoRemoteSpeakerStreamStats)
ZEL_VECTOR_DECLARE(TesmoParticipantGenerationStats)
ZEL_VECTOR_DECLARE(TesmoMediaConnectionTransportInfo)
ZEL_VECTOR_DECLARE(TesmoLocalSpeakerStats)
ZEL_VECTOR_DECLARE(TesmoLocalRendererStats)
}

typedef struct TesmoRemoteVideoSourceStats {
    ZelString name, id;
    ZelUint32 width, height;
    ZelString showState;
    ZelUint32 maxStreamWidth, maxStreamHeight, maxStreamFrameRate, showWidth, showHeight, showFrameRate;
    ZelUint64 showPixelRate;
    ZelUint32 fpsDecoderInput, fpsDecoded, fpsRendered;
    ZelString codecName;
    ZelUint32 codecIFrames, codecFir, codecNacks, codecLayers;
    ZelUint32 receiveNetworkPacketsLost, receiveNetworkPacketsConcealed, receiveNetworkPacketsReordered,
        receiveNetworkBitRate, receiveNetworkRecoveredWithFec;
    ZelVector_TesmoLocalRendererStreamStats localRendererStreams;
} TesmoRemoteVideoSourceStats;

typedef struct TesmoRemoteMicrophoneStats {
    ZelString name, id;
    ZelUint32 sampleRateSet, sampleRateMeasured, bitsPerSample, numberOfChannels;
    ZelString codecName;
    ZelUint32 codecQualitySetting, codecDtx, receiveNetworkBitRate, receiveNetworkJitter, receiveNetworkDroppedPackets;
    ZelUint64 receiveNetworkDelay;
    ZelVector_TesmoLocalSpeakerStreamStats localSpeakerStreams;
} TesmoRemoteMicrophoneStats;

typedef struct TesmoLocalVideoSourceStats {
    ZelString name, id;
    ZelUint32 width, height;
    ZelUint64 frameIntervalSet, frameIntervalMeasured;
    ZelUint32 totalFrames;
    TesmoMediaFormat format;
    ZelVector_TesmoLocalRendererStreamStats localRendererStreams;
    ZelVector_TesmoRemoteRendererStreamStats remoteRendererStreams;
} TesmoLocalVideoSourceStats;

typedef struct TesmoLocalMicrophoneStats {
    ZelString name, id;
    ZelUint32 sampleRateSet, sampleRateMeasured, bitsPerSample, numberOfChannels;
    TesmoMediaFormat format;
    ZelUint32 aecEchoCoupling, agcAverageGain, noiseSuppressionSnr;
    ZelVector_TesmoLocalSpeakerStreamStats localSpeakerStreams;
    ZelVector_TesmoRemoteSpeakerStreamStats remoteSpeakerStreams;
} TesmoLocalMicrophoneStats;

extern "C" {
ZEL_VECTOR_DECLARE(TesmoRemoteVideoSourceStats)
ZEL_VECTOR_DECLARE(TesmoRemoteMicrophoneStats)
ZEL_VECTOR_DECLARE(TesmoLocalVideoSourceStats)
ZEL_VECTOR_DECLARE(TesmoLocalMicrophoneStats)
}

typedef struct TesmoParticipantStats {
    ZelString name, id, userId;
    ZelVector_TesmoRemoteVideoSourceStats remoteCameraStats;
    ZelVector_TesmoRemoteMicrophoneStats remoteMicrophoneStats;
    ZelVector_TesmoRemoteVideoSourceStats remoteWindowShareStats;
} TesmoParticipantStats;

extern "C" {
ZEL_VECTOR_DECLARE(TesmoParticipantStats)
}

typedef struct TesmoRoomStats {
    ZelString id;
    ZelUint32 cpuUsage;
    ZelUint64 maxEncodePixelRate, currentCpuEncodePixelRate, currentBandwidthEncodePixelRate;
    ZelUint64 maxDecodePixelRate, currentCpuDecodePixelRate, currentBandwidthDecodePixelRate;
    ZelUint64 sendBitRateTotal, sendBitRateAvailable, receiveBitRateTotal, receiveBitRateAvailable;
    ZelUint32 maxVideoSources, staticSources;
    TesmoBandwidthSummaryStats bandwidthAudio, bandwidthVideo, bandwidthApp;
    TesmoRateShaperStats rateShaperAudio, rateShaperVideo, rateShaperApp;
    ZelVector_TesmoParticipantStats participantStats;
    ZelVector_TesmoParticipantGenerationStats participantGenerationStats;
    ZelString reflectorId, conferenceId;
    ZelVector_TesmoMediaConnectionTransportInfo transportInformation;
} TesmoRoomStats;

extern "C" {
ZEL_VECTOR_DECLARE(TesmoRoomStats)
}

typedef struct TesmoUserStats {
    ZelString id, serviceType, host;
    ZelUint32 port;
    ZelVector_TesmoRoomStats roomStats;
    ZelVector_TesmoRoomStats callStats; /* each entered call, in the rooms' shape, under its own key */
} TesmoUserStats;

extern "C" {
ZEL_VECTOR_DECLARE(TesmoUserStats)
}

typedef struct TesmoEndpointStats {
    ZelString id;
    ZelString timeStamp; /* "%04d-%02d-%02d %02d:%02d:%02d.%03d", local time */
    ZelString applicationTag, libraryVersion, buildTag, osName, osVersion, processorBrand, processorModel;
    ZelUint32 processorSpeed, processorPhysicalCores, processorLogicalCores;
    ZelVector_TesmoNetworkInterfaceStats networkInterfaceStats;
    ZelVector_TesmoUserStats userStats;
    ZelVector_TesmoLocalVideoSourceStats localCameraStats;
    ZelVector_TesmoLocalMicrophoneStats localMicrophoneStats;
    ZelVector_TesmoLocalSpeakerStats localSpeakerStats;
    ZelVector_TesmoLocalRendererStats localRendererStats;
    ZelVector_TesmoLocalVideoSourceStats localWindowShareStats;
    ZelVector_TesmoLocalVideoSourceStats localMonitorStats;
} TesmoEndpointStats;

/* Every record has the same four operations. Construct: texts and vectors empty on the
   allocator (nothing allocated, so it cannot fail), numbers 0, flags false, formats
   TESMO_MEDIAFORMAT_NULL; a local renderer's frame intervals start at 0x7FFFFFFFFFFFFFFF.
   ConstructCopy: every member copied (texts and vectors on the source's allocators); the
   destination is returned valid even when a member could not be copied. Assign: texts, vectors
   and numbers replaced by the source's. Destruct: texts and vectors given back. */
#define TESMO_STATS_OPERATIONS(T)                          \
    T *T##Construct(T *stats, ZelAllocator *allocator);    \
    T *T##ConstructCopy(T *stats, const T *other);         \
    T *T##Assign(T *stats, const T *other);                \
    void T##Destruct(T *stats);

TESMO_STATS_OPERATIONS(TesmoLocalRendererStreamStats)
TESMO_STATS_OPERATIONS(TesmoRemoteRendererStreamStats)
TESMO_STATS_OPERATIONS(TesmoLocalSpeakerStreamStats)
TESMO_STATS_OPERATIONS(TesmoRemoteSpeakerStreamStats)
TESMO_STATS_OPERATIONS(TesmoParticipantGenerationStats)
TESMO_STATS_OPERATIONS(TesmoMediaConnectionTransportInfo)
TESMO_STATS_OPERATIONS(TesmoLocalSpeakerStats)
TESMO_STATS_OPERATIONS(TesmoLocalRendererStats)
TESMO_STATS_OPERATIONS(TesmoRemoteVideoSourceStats)
TESMO_STATS_OPERATIONS(TesmoRemoteMicrophoneStats)
TESMO_STATS_OPERATIONS(TesmoLocalVideoSourceStats)
TESMO_STATS_OPERATIONS(TesmoLocalMicrophoneStats)
TESMO_STATS_OPERATIONS(TesmoParticipantStats)
TESMO_STATS_OPERATIONS(TesmoRoomStats)
TESMO_STATS_OPERATIONS(TesmoUserStats)
TESMO_STATS_OPERATIONS(TesmoEndpointStats)

/* A network interface's record is made with its values (the texts copied as far as memory allows). */
TesmoNetworkInterfaceStats *TesmoNetworkInterfaceStatsConstruct(TesmoNetworkInterfaceStats *stats, const char *name,
                                                                const char *type, ZelBool isUp, ZelAllocator *allocator);
TesmoNetworkInterfaceStats *TesmoNetworkInterfaceStatsConstructCopy(TesmoNetworkInterfaceStats *stats,
                                                                    const TesmoNetworkInterfaceStats *other);
void TesmoNetworkInterfaceStatsDestruct(TesmoNetworkInterfaceStats *stats);

/* The JSON form: the record's members added to the caller's object, alphabetically by name; texts
   as strings, numbers as unsigned numbers (lastEnergy signed), flags as booleans, formats by
   their names (none for a value outside the table), vectors as arrays of objects (empty arrays
   included), the bandwidth and rate-shaper blocks as nested objects. A member whose adding fails
   is missing; the object is returned. */
ZelJson *TesmoEndpointStatsToJson(const TesmoEndpointStats *stats, ZelJson *json, ZelAllocator *allocator);
ZelJson *TesmoUserStatsToJson(const TesmoUserStats *stats, ZelJson *json, ZelAllocator *allocator);
ZelJson *TesmoRoomStatsToJson(const TesmoRoomStats *stats, ZelJson *json, ZelAllocator *allocator);
ZelJson *TesmoParticipantStatsToJson(const TesmoParticipantStats *stats, ZelJson *json, ZelAllocator *allocator);
ZelJson *TesmoParticipantGenerationStatsToJson(const TesmoParticipantGenerationStats *stats, ZelJson *json);
ZelJson *TesmoMediaConnectionTransportInfoToJson(const TesmoMediaConnectionTransportInfo *stats, ZelJson *json);
ZelJson *TesmoRemoteVideoSourceStatsToJson(const TesmoRemoteVideoSourceStats *stats, ZelJson *json, ZelAllocator *allocator);
ZelJson *TesmoRemoteMicrophoneStatsToJson(const TesmoRemoteMicrophoneStats *stats, ZelJson *json, ZelAllocator *allocator);
ZelJson *TesmoLocalVideoSourceStatsToJson(const TesmoLocalVideoSourceStats *stats, ZelJson *json, ZelAllocator *allocator);
ZelJson *TesmoRemoteRendererStreamStatsToJson(const TesmoRemoteRendererStreamStats *stats, ZelJson *json);
ZelJson *TesmoLocalMicrophoneStatsToJson(const TesmoLocalMicrophoneStats *stats, ZelJson *json, ZelAllocator *allocator);
ZelJson *TesmoLocalSpeakerStreamStatsToJson(const TesmoLocalSpeakerStreamStats *stats, ZelJson *json);
ZelJson *TesmoRemoteSpeakerStreamStatsToJson(const TesmoRemoteSpeakerStreamStats *stats, ZelJson *json);
ZelJson *TesmoLocalSpeakerStatsToJson(const TesmoLocalSpeakerStats *stats, ZelJson *json);
ZelJson *TesmoLocalRendererStatsToJson(const TesmoLocalRendererStats *stats, ZelJson *json);

/* A stream's codecName from the encoding name its media description carries: the payload
   format's own name, without the "pre" that marks the name a pre-standard format is offered
   under on the wire ("preVP9" reads "VP9", "preH265" "H265"); other names as they are. NULL when
   the text cannot be stored. */
ZelString *TesmoStatsAssignCodecName_(ZelString *codecName, const ZelString *encodingName);

#endif
