// One remote source of a media session: its description, its name, the connection its packets
// come over, and the decoder plug-in chosen by the payload type of its packets. Counted:
// constructed with one use, the release that reaches zero tears it down. Retransmissions (RFC
// 4588) on the secondary SSRC are unwrapped before they reach the decoder.
#ifndef ZEL_CLIENT_CLIENT_RECEIVER_H
#define ZEL_CLIENT_CLIENT_RECEIVER_H

#include "Audio/G711/ZelAudioCodecPlugIn.h"
#include "MediaPayload/ZelMediaConnection.h"
#include "MediaPayload/ZelMediaPayload.h"
#include "MediaPayload/ZelUlpFecReceiver.h"
#include "Rtp/ZelRtpHeader.h"
#include "Os/ZelAllocator.h"
#include "MediaPayload/ZelEnergyRanker.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "RateShaper/ZelFrameRateTracker.h"
#include "RateShaper/ZelRateTracker.h"
#include "Signaling/ZelSource.h"
#include "Utils/ZelString.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelClientMediaSession ZelClientMediaSession;

/* Gives back the owner's word when the receiver goes. */
typedef void (*ZelClientReceiverUserDataRelease)(void *userData, ZelAllocator *allocator);

/* What the receiver counted, 26 words; the rate words and discontinuousTransmission are filled in
   the statistics' copy only. */
typedef struct ZelClientReceiverStatistics {
    ZelUint32 bytesReceived; /* RTP header and payload */
    ZelUint32 payloadBytesReceived;
    ZelUint32 packetsReceived;
    ZelUint32 packetClassBytes[3];
    ZelUint32 firsSent;
    ZelUint32 nacksSent;
    ZelUint32 newNacksSent;
    ZelUint32 nackTrackerCount;
    ZelUint32 receivedFrameRate;
    ZelUint32 displayRate;
    ZelUint32 decodeRate;
    ZelUint32 deliveredRate;
    ZelUint32 deliveredDecodedRate;
    ZelUint32 packetRate;
    ZelUint32 bitRate;
    ZelUint32 frameWidth;
    ZelUint32 frameHeight;
    ZelUint32 lostPackets;      /* added to without the mutex (atomic) */
    ZelUint32 concealedPackets; /* likewise */
    ZelUint32 fecRecoveredPackets;
    ZelUint32 lossFraction;
    /* Media packets of the primary SSRC, and of those the ones whose sequence number went beyond
       every earlier one's: what the first counts above the second came late (reordered or
       repeated). */
    ZelUint32 sequencedPackets;
    ZelUint32 inOrderPackets;
    /* 1 while the sender is seen to pause between packets: within the last
       ZEL_CLIENTRECEIVER_DtxWindow two consecutive media packets of the primary SSRC were further
       apart in RTP time than twice the packet duration the stream otherwise keeps (a sender in
       discontinuous transmission withholds its packets of silence but numbers the ones it sends
       consecutively). A sequence gap (loss) or a packet that comes late is never taken for one. */
    ZelUint32 discontinuousTransmission;
} ZelClientReceiverStatistics;

/* How long a pause seen keeps discontinuousTransmission at 1: a few of the comfort packets a
   silent sender still sends, and long enough that a stream flowing without a pause for that long
   reads 0. */
#define ZEL_CLIENTRECEIVER_DtxWindow ((ZelTime)5 * ZEL_NSECS_PER_SEC)

/* No payload type stands in the payload-type fields. */
#define ZEL_CLIENTRECEIVER_NoPayloadType 257

/* The first word of a receiver (see ZEL_CLIENTSENDER_HostKind). */
#define ZEL_CLIENTRECEIVER_HostKind 0x52454356u /* "RECV" */

typedef struct ZelClientReceiver {
    ZelUint32 hostKind; /* first: ZEL_CLIENTRECEIVER_HostKind once constructed */
    ZelMutex mutex; /* recursive; guards the fields */
    ZelSource source;
    ZelString name;
    ZelInt32 useCount; /* atomic */
    ZelClientMediaSession *session;
    void *userData; /* the owner's word for this source */
    ZelClientReceiverUserDataRelease userDataRelease; /* NULL: the word is not freed here */
    ZelAllocator *allocator;
    ZelMediaConnection *connection; /* owned handle: the connection of the last packet */
    ZelClientReceiverStatistics statistics;
    ZelUint16 highestSequence; /* of the primary SSRC's packets, once sequenceSeen */
    ZelUint8 sequenceSeen;
    /* Pauses of the sender (under the mutex): the RTP timestamp of the packet numbered
       highestSequence, the step between the last two consecutive packets that was no pause (0:
       none yet), and when the last pause was seen (infinite: never). */
    ZelUint32 highestTimestamp;
    ZelUint32 packetDuration;
    ZelTime pauseTime;
    ZelClientPlugInHost *decoder; /* NULL: none yet (or cleared) */
    ZelUint8 decoderSwitching;    /* a replacement is running; others give up */
    ZelBool unregistered;         /* the session let go of it: no decoder is made any more */
    ZelInt32 decoderPayloadType;
    ZelInt32 rtxPayloadType; /* the "rtx" format that retransmits the decoder's codec */
    ZelInt32 fecPayloadType; /* the connection's "ulpfec" format */
    ZelInt32 generationRank; /* from the source-generation extension; -1: none */
    ZelInt32 generationRound;
    ZelInt32 generationSize;
    ZelUlpFecReceiver fecReceiver; /* for the primary SSRC, window 256; guarded by the mutex */
    /* The session's decoder cache of video receivers, least recently used first; under the
       session's receiversMutex. */
    ZelTime lastPacketTime; /* infinite until the first packet */
    ZelBool inDecoderCache;
    struct ZelClientReceiver *lruPrevious;
    struct ZelClientReceiver *lruNext;
    /* Timing: sender reports arrive on socket threads and are read on the decoder's, without the
       mutex (relaxed atomics). */
    ZelTime srReferenceTime; /* wall-clock ns of srRtpTimestamp; infinite until a report with an NTP time */
    ZelUint32 srRtpTimestamp;
    ZelTime elapsedTime; /* infinite until the first elapsed-time call */
    ZelUint32 lastRtpTimestamp;
    /* Rates of the last second (under the mutex): RTP timestamps of primary packets, then
       displayed, decoded, delivered, delivered-and-decoded frames, packets and bits. */
    ZelFrameRateTracker receivedFrameRateTracker;
    ZelRateTracker displayRateTracker;
    ZelRateTracker decodeRateTracker;
    ZelRateTracker deliveredRateTracker;
    ZelRateTracker deliveredDecodedRateTracker;
    ZelRateTracker packetRateTracker;
    ZelRateTracker bitRateTracker;
    /* Loudness among the session's remote audio sources. */
    ZelEnergyRankerCandidate energyCandidate;
    ZelUint8 speechDetected;
    ZelTime rankChangeTime; /* infinite once rank 1 was reported */
} ZelClientReceiver;

/* A sender report's NTP time (seconds in the high half, fraction in the low) and RTP timestamp. */
typedef struct ZelClientReceiverSenderReport {
    ZelUint64 ntpTime;
    ZelUint32 rtpTimestamp;
} ZelClientReceiverSenderReport;

/* The session's processMediaCallback slot, as receivers raise it. */
typedef void (*ZelClientMediaSessionProcessMediaCallback)(ZelClientMediaSession *session, const ZelSource *source, ZelUint32 ssrc,
                                                          void *ownerData, void *userData, ZelInt32 payloadType,
                                                          const ZelMediaFrame *frame);

/* The receiver in `memory` (allocated from `allocator`, freed by the last release), or NULL with
   everything built given back. */
ZelClientReceiver *ZelClientReceiverConstruct(ZelClientReceiver *memory, const ZelSource *source, ZelClientMediaSession *session,
                                              const ZelMediaConnection *connection, void *userData,
                                              ZelClientReceiverUserDataRelease userDataRelease, ZelAllocator *allocator);
void ZelClientReceiverAcquire(ZelClientReceiver *receiver);
void ZelClientReceiverRelease(ZelClientReceiver *receiver);
/* name is zero-terminated; false when it cannot be stored (the old name stays). */
ZelBool ZelClientReceiverSetName(ZelClientReceiver *receiver, const char *name);

/* One RTP packet of one of the source's SSRCs; the payload's "#PKT" entry holds its bytes. Every
   refusal is logged and the packet dropped. */
void ZelClientReceiverReceivePacket(ZelClientReceiver *receiver, const ZelMediaConnection *connection, const ZelRtpHeader *header,
                                    const ZelMediaPayload *payload);
/* The decoder for the payload type with one more use (give it back with
   ZelClientReceiverReleaseDecoder), made or replaced as the payload type asks; NULL when none can
   serve (logged). A secondary packet never replaces the decoder. */
ZelClientPlugInHost *ZelClientReceiverGetDecoder(ZelClientReceiver *receiver, ZelInt32 payloadType, ZelBool isSecondary);
void ZelClientReceiverReleaseDecoder(ZelClientReceiver *receiver, ZelClientPlugInHost *decoder);
/* Drops the decoder, with its pending RTCP requests. */
void ZelClientReceiverClearDecoder(ZelClientReceiver *receiver);
/* out (constructed) becomes the decoder's media; false without a decoder. */
ZelBool ZelClientReceiverGetDecoderInfo(ZelClientReceiver *receiver, ZelMedia *out);
/* The decoder's pixel rate per unit of processor score; 0 without a video decoder. */
ZelUint32 ZelClientReceiverGetDecodePpsFactor(ZelClientReceiver *receiver);
/* The decoder table registered in the session's codec registry for the codec (NULL when none),
   with the word registered beside it. */
const void *ZelClientReceiverLookupDecoderFor_(ZelClientReceiver *receiver, const ZelMedia *codec, ZelUintPtr *value);
/* A decoded frame from the decoder: to the session's owner. */
void ZelClientReceiverProcessMedia(ZelClientReceiver *receiver, const ZelMediaFrame *frame);
/* Intra-frame request for the primary SSRC through the connection's RTCP (or the session's
   firRequestCallback), once while one is pending; and its withdrawal. */
void ZelClientReceiverSendFir(ZelClientReceiver *receiver);
void ZelClientReceiverClearFir(ZelClientReceiver *receiver);
/* The connection's answers. */
ZelBool ZelClientReceiverSendNack(ZelClientReceiver *receiver, ZelUint16 seq);
ZelBool ZelClientReceiverClearNack(ZelClientReceiver *receiver, ZelUint16 seq);
ZelBool ZelClientReceiverIsNackRequested(ZelClientReceiver *receiver, ZelUint16 seq);
/* The report becomes the reference that maps RTP timestamps to wall-clock time; an NTP time of 0
   forgets it. */
void ZelClientReceiverProcessSenderReport(ZelClientReceiver *receiver, const ZelClientReceiverSenderReport *report);
/* Wall-clock ns of the timestamp, ZEL_TIME_INFINITE without a reference or a decoder clock rate. */
ZelTime ZelClientReceiverGetTimeFromRtpTimestamp(ZelClientReceiver *receiver, ZelUint32 rtpTimestamp);
/* Running media time: 0 at the first call, then advanced by each timestamp step (a wrap of the
   32-bit timestamp counts forward); a clock rate of 0 is taken as 90000. */
ZelTime ZelClientReceiverGetElapsedTime(ZelClientReceiver *receiver, ZelUint32 rtpTimestamp, ZelUint32 clockRate);
/* One frame shown by a renderer the decoder serves itself. */
void ZelClientReceiverFrameDisplayed(ZelClientReceiver *receiver, ZelUint8 interpolated);
/* Adds to word index (0 to 2) of packetClassBytes; others are ignored. */
void ZelClientReceiverAddPacketStat(ZelClientReceiver *receiver, ZelUint32 index, ZelInt32 bytes);
void *ZelClientReceiverGetThreadPool(ZelClientReceiver *receiver);
void ZelClientReceiverAddLostPackets(ZelClientReceiver *receiver, ZelInt32 count);
void ZelClientReceiverAddConcealedPackets(ZelClientReceiver *receiver, ZelInt32 count);
/* A copy of the counters with the rates of the last second, the connection's NACK count and loss
   fraction for the primary SSRC. */
void ZelClientReceiverGetStatistics(ZelClientReceiver *receiver, ZelClientReceiverStatistics *out);
/* The same as seen at the monotonic time `now`. */
void ZelClientReceiverGetStatisticsWithTime_(ZelClientReceiver *receiver, ZelClientReceiverStatistics *out, ZelTime now);

#ifdef __cplusplus
}
#endif

#endif
