// The media session of one room or call: the media connections (one per negotiated media line,
// each an RTP and RTCP session over sockets or over an ICE media stream of the session's one ICE
// multimedia session), the send rate shapers, the bandwidth estimator, the energy rankers and the
// owner's callbacks. Embedded in its owner and constructed in place (the user object does it with
// its settings); the owner fills its callback slots and listener vectors right after, then
// creates the connections, gathers their local addresses, connects them to the far end's
// descriptions and stops or deletes them again.
//
// Locks: `sendersMutex` before `connectionsMutex`, which comes before a connection's own mutex
// and the estimator's mutex. Owner callbacks are taken under `connectionsMutex` and called after
// it is released.
#ifndef ZEL_CLIENT_CLIENT_MEDIA_SESSION_H
#define ZEL_CLIENT_CLIENT_MEDIA_SESSION_H

#include "Client/ZelResourceManager.h"
#include "Ice/ZelIceMultimediaSession.h"
#include "Media/Common/ZelMediaFrame.h"
#include "MediaPayload/ZelAba.h"
#include "MediaPayload/ZelEnergyRanker.h"
#include "MediaPayload/ZelMediaConnection.h"
#include "MediaPayload/ZelMediaConnectionTransportInfo.h"
#include "MediaPayload/ZelUlpFecPacket.h"
#include "Rtp/ZelRtcpPacket.h"
#include "Rtp/ZelRtpHeader.h"
#include "MediaTransport/ZelConnection.h"
#include "MediaTransport/ZelMedia.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelCallbackGuard.h"
#include "Os/ZelMutex.h"
#include "Os/ZelThreadPool.h"
#include "Os/ZelTimer.h"
#include "RateShaper/ZelBandwidthManager.h"
#include "RateShaper/ZelRateTracker.h"
#include "Signaling/ZelSource.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelString.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The send categories; 1 and 2 are also the delay-tolerance classes of video sources. */
#define ZEL_CLIENTMEDIASESSION_CategoryAudio 0u
#define ZEL_CLIENTMEDIASESSION_CategoryInteractiveVideo 1u
#define ZEL_CLIENTMEDIASESSION_CategoryNoninteractiveVideo 2u
/* Socket buffer floors applied when a connection's destination is set. */
#define ZEL_CLIENTMEDIASESSION_MinSocketBufferSize 65536u
#define ZEL_CLIENTMEDIASESSION_InitialBandwidth 100000000u

/* One connection of the session. `destinationSet` is kept here: the connection itself only knows
   whether a check is pending. */
typedef struct ZelClientMediaConnectionDescription {
    ZelMediaConnection connection; /* a counted reference */
    ZelInt32 numShownSources;
    ZelInt32 precedence[ZEL_MEDIA_CONNECTION_PrecedenceSlots]; /* the last is the RTCP one; -1 unset */
    ZelVector_ZelMedia *media; /* optional copy; NULL here */
    ZelBool destinationSet;
    ZelAllocator *allocator;
} ZelClientMediaConnectionDescription;

ZEL_VECTOR_DECLARE(ZelClientMediaConnectionDescription)

typedef struct ZelClientMediaSession ZelClientMediaSession;
typedef struct ZelClientReceiver ZelClientReceiver;
typedef struct ZelClientReceiverStatistics ZelClientReceiverStatistics;

/* One allocation round in kbps: for audio, interactive and non-interactive video in turn tx-br,
   alloc, enc-br, tar, max, sources; then the interactive delay; the non-interactive delay,
   prospective delay and quality; then total tx-br, alloc, enc-br, maxBw, remoteBw, availBw. */
#define ZEL_BANDWIDTHREALLOCATION_SnapshotValues 28
#define ZEL_BANDWIDTHREALLOCATION_Snapshots 10
typedef struct ZelBandwidthReallocationSnapshot {
    ZelUint32 values[ZEL_BANDWIDTHREALLOCATION_SnapshotValues];
} ZelBandwidthReallocationSnapshot;

/* The receivers by source id and by SSRC: ordered maps on the balanced-tree family
   (Client/ZelClientSourceMap.h). Each entry holds one use of its receiver. */
typedef struct ZelMapNode_ZelString__ZelClientReceiverPtr ZelMapNode_ZelString__ZelClientReceiverPtr;
struct ZelMapNode_ZelString__ZelClientReceiverPtr {
    ZelMapNode_ZelString__ZelClientReceiverPtr *left, *right, *parent, **link;
    ZelInt height;
    ZelString key;
    ZelClientReceiver *value;
};
typedef struct ZelMap_ZelString__ZelClientReceiverPtr {
    ZelMapNode_ZelString__ZelClientReceiverPtr *root;
    ZelSizeT size;
    ZelAllocator *allocator;
} ZelMap_ZelString__ZelClientReceiverPtr;
typedef struct ZelMapNode_ZelRtpSourceId__ZelClientReceiverPtr ZelMapNode_ZelRtpSourceId__ZelClientReceiverPtr;
struct ZelMapNode_ZelRtpSourceId__ZelClientReceiverPtr {
    ZelMapNode_ZelRtpSourceId__ZelClientReceiverPtr *left, *right, *parent, **link;
    ZelInt height;
    ZelUint32 key;
    ZelClientReceiver *value;
};
typedef struct ZelMap_ZelRtpSourceId__ZelClientReceiverPtr {
    ZelMapNode_ZelRtpSourceId__ZelClientReceiverPtr *root;
    ZelSizeT size;
    ZelAllocator *allocator;
} ZelMap_ZelRtpSourceId__ZelClientReceiverPtr;

typedef struct ZelClientSender ZelClientSender;
/* The senders by source id and by SSRC, alike. */
typedef struct ZelMapNode_ZelString__ZelClientSenderPtr ZelMapNode_ZelString__ZelClientSenderPtr;
struct ZelMapNode_ZelString__ZelClientSenderPtr {
    ZelMapNode_ZelString__ZelClientSenderPtr *left, *right, *parent, **link;
    ZelInt height;
    ZelString key;
    ZelClientSender *value;
};
typedef struct ZelMap_ZelString__ZelClientSenderPtr {
    ZelMapNode_ZelString__ZelClientSenderPtr *root;
    ZelSizeT size;
    ZelAllocator *allocator;
} ZelMap_ZelString__ZelClientSenderPtr;
typedef struct ZelMapNode_ZelRtpSourceId__ZelClientSenderPtr ZelMapNode_ZelRtpSourceId__ZelClientSenderPtr;
struct ZelMapNode_ZelRtpSourceId__ZelClientSenderPtr {
    ZelMapNode_ZelRtpSourceId__ZelClientSenderPtr *left, *right, *parent, **link;
    ZelInt height;
    ZelUint32 key;
    ZelClientSender *value;
};
typedef struct ZelMap_ZelRtpSourceId__ZelClientSenderPtr {
    ZelMapNode_ZelRtpSourceId__ZelClientSenderPtr *root;
    ZelSizeT size;
    ZelAllocator *allocator;
} ZelMap_ZelRtpSourceId__ZelClientSenderPtr;

typedef void (*ZelClientMediaSessionSocketStatusCallback)(ZelClientMediaSession *session, const char *status, ZelInt flagA,
                                                          ZelInt flagB, void *ownerData);
typedef void (*ZelClientMediaSessionAddressGatheringCompleteCallback)(ZelClientMediaSession *session, void *ownerData);
typedef void (*ZelClientMediaSessionSetDestinationCompleteCallback)(ZelClientMediaSession *session, ZelBool success,
                                                                    void *ownerData);
typedef void (*ZelClientMediaSessionRtpActivityCallback)(ZelClientMediaSession *session, const ZelSocketPacketInfo *activity,
                                                         void *ownerData);
/* The resource manager's choice for one source (its change bits name what moved). */
typedef void (*ZelClientMediaSessionRmEncoderChangeCallback)(ZelClientMediaSession *session, void *data, void *source,
                                                             const ZelVideoSourceConfigChange *change, void *encoder);
typedef void (*ZelClientMediaSessionRmSourceConfigCallback)(ZelClientMediaSession *session, void *data, const void *configuration);
typedef void (*ZelClientMediaSessionRmValueChangeCallback)(ZelClientMediaSession *session, void *data, ZelInt32 value);
typedef void (*ZelClientMediaSessionRmUpdateCallback)(ZelClientMediaSession *session, void *data);
/* The slots of the parts that are raised by senders, receivers and the resource manager; each
   raiser casts to its own signature. */
typedef void (*ZelClientMediaSessionRaisedCallback)(void);

/* One (callback, user data) pair of a listener vector. */
typedef struct ZelClientMediaSessionListener {
    ZelClientMediaSessionRaisedCallback callback;
    void *userData;
} ZelClientMediaSessionListener;

ZEL_VECTOR_DECLARE(ZelClientMediaSessionListener)

/* The eight listener vectors, in this order. */
typedef enum ZelClientMediaSessionListenerKind {
    ZEL_CLIENTMEDIASESSION_EncoderCreated = 0,
    ZEL_CLIENTMEDIASESSION_EncoderDestroyed,
    ZEL_CLIENTMEDIASESSION_DecoderCreated,
    ZEL_CLIENTMEDIASESSION_DecoderDestroyed,
    ZEL_CLIENTMEDIASESSION_AvailableSendBandwidth,
    ZEL_CLIENTMEDIASESSION_AvailableRecvBandwidth,
    ZEL_CLIENTMEDIASESSION_SourceShowReceived,
    ZEL_CLIENTMEDIASESSION_SourceHideReceived,
    ZEL_CLIENTMEDIASESSION_ListenerKinds
} ZelClientMediaSessionListenerKind;

typedef struct ZelClientMediaSessionIcePendingState {
    ZelBool startupPending;
    ZelBool connectivityPending;
    ZelInt32 numPendingAddrGathering;
    ZelInt32 numStartupComplete;
    ZelInt32 numConnectivityConnections;
    ZelInt32 numConnectivityComplete;
    ZelInt32 numConnectivityConnected; /* of those checked, the connected ones, and those connected at once */
    ZelVector_ZelTransportAddress pendingLocalAddresses;
} ZelClientMediaSessionIcePendingState;

struct ZelClientMediaSession {
    ZelAllocator *allocator;
    ZelBool useIce;
    ZelIceMultimediaSession iceSession; /* only when useIce */
    ZelMediaConnectionRtpParams rtpSessionParams;
    ZelInt32 precedence[3][ZEL_MEDIA_CONNECTION_PrecedenceSlots]; /* per media type; -1 unset */
    ZelVector_ZelClientMediaConnectionDescription connections;
    /* Each session keeps its own shaper configuration: sessions of other rooms and calls in the
       process may be constructed at the same time. */
    ZelRateShaperParams rateShaperParams[ZEL_BANDWIDTHMANAGER_NumCategories];
    ZelBandwidthManager rateShapers;
    ZelUint32 targetEncodeBitRate[3]; /* atomic */
    ZelTimer reallocationTimer;
    ZelUint32 reallocationState;
    /* Shared with the owner's and the timer threads: atomic. */
    ZelUint32 maxSendBandwidth;
    ZelUint32 remoteMaxBandwidth;
    ZelUint32 localCapabilitiesBandwidth;
    ZelMutex sendersMutex;     /* recursive */
    ZelMutex receiversMutex;   /* recursive */
    ZelMutex connectionsMutex; /* recursive; connections, the pending state */
    ZelString participantId;   /* the RTCP CNAME of every connection */
    ZelString displayName;     /* the RTCP NAME of every connection, the estimator's name */
    ZelEnergyRanker localEnergyRanker;
    ZelEnergyRanker remoteEnergyRanker;
    ZelSizeT minRtpReceiveBufferSize;
    ZelSizeT minRtpSendBufferSize;
    ZelAba aba;
    ZelRateTracker receiveRateTracker; /* received bits, 1 s window */
    ZelCallbackGate callbackGate;
    ZelTimerManager *timerManager;
    ZelVector_ZelClientMediaSessionListener listeners[ZEL_CLIENTMEDIASESSION_ListenerKinds];
    /* Owner callback slots; NULL is skipped. */
    ZelClientMediaSessionRaisedCallback processMediaCallback;
    ZelClientMediaSessionSocketStatusCallback socketStatusCallback;
    ZelClientMediaSessionRaisedCallback rtpPacketCallback;
    ZelClientMediaSessionRaisedCallback rtcpNackCallback;
    ZelClientMediaSessionRaisedCallback rtcpFirCallback;
    ZelClientMediaSessionRaisedCallback senderReleasedCallback;
    ZelClientMediaSessionRaisedCallback receiverReleasedCallback;
    ZelClientMediaSessionRaisedCallback senderPacketCallback;
    ZelClientMediaSessionRaisedCallback firRequestCallback;
    ZelClientMediaSessionRaisedCallback unknownSourceCallback;
    ZelClientMediaSessionAddressGatheringCompleteCallback addressGatheringCompleteCallback;
    ZelClientMediaSessionSetDestinationCompleteCallback setDestinationCompleteCallback;
    ZelClientMediaSessionRtpActivityCallback rtpActivityCallback;
    ZelUint32 rtpActivityRunning; /* atomic: activity reports on their way to the callback */
    /* The resource manager's reports, relayed with the session and the slot's own user data. */
    ZelClientMediaSessionRmEncoderChangeCallback rmEncoderChangeCallback;
    void *rmEncoderChangeData;
    ZelClientMediaSessionRmSourceConfigCallback rmSourceConfigCallback;
    void *rmSourceConfigData;
    ZelClientMediaSessionRmValueChangeCallback rmValueChangeCallback;
    void *rmValueChangeData;
    ZelClientMediaSessionRmUpdateCallback rmUpdateCallback;
    void *rmUpdateData;
    ZelClientMediaSessionRaisedCallback activeSpeakerCallback;
    void *activeSpeakerData;
    void *codecRegistry;
    ZelCryptoPlugIn *transportConfig; /* also the RTP sessions' crypto plug-in */
    ZelBool destructing;
    void *ownerData;
    ZelClientMediaSessionIcePendingState icePendingState;
    uintptr_t rmArgument; /* kept for the resource manager's thread */
    ZelResourceManager resourceManager; /* its notifications relay to the rm slots above */
    /* Under receiversMutex. */
    ZelMap_ZelString__ZelClientReceiverPtr receiversById;
    ZelMap_ZelRtpSourceId__ZelClientReceiverPtr receiversBySsrc;
    /* Under sendersMutex. */
    ZelMap_ZelString__ZelClientSenderPtr sendersById;
    ZelMap_ZelRtpSourceId__ZelClientSenderPtr sendersBySsrc;
    /* The decoder cache of video receivers, least recently used first, each holding one use of
       its receiver; under receiversMutex. */
    ZelClientReceiver *decoderLruFirst;
    ZelClientReceiver *decoderLruLast;
    ZelSizeT numDecoders;
    ZelSizeT decoderCacheSize; /* 0: no limit */
    ZelTime decoderExpiryTime; /* a decoder whose source was silent longer goes; infinite: never */
    /* The pool that the receivers' decoders may run their work on (atomic); NULL, the default:
       each decoder runs its own. Owned by whoever set it. */
    ZelThreadPool *decoderThreadPool;
    /* The last allocations, at most one each 500 ms, for the log of a paused encoder; under
       connectionsMutex. The time of the last one is this session's own (atomic). */
    ZelBandwidthReallocationSnapshot reallocationSnapshots[ZEL_BANDWIDTHREALLOCATION_Snapshots];
    ZelUint32 snapshotIndex;
    ZelTime lastSnapshotTime;
};

/* Splits a STUN server text "host", "host:port" or "[v6 address]:port" (a bare IPv6 address
   is all host) into the host (constructed into *host on success) and the port (0: the STUN
   default). False, nothing constructed, for an empty host, a port outside 1..65535, a control
   character or space, or a text longer than 255 bytes. */
ZelBool ZelClientMediaSessionSplitStunServer(const char *text, ZelString *host, ZelUint16 *port, ZelAllocator *allocator);

/* participantId and displayName are zero-terminated; stunServer ("host[:port]", as split above)
   may be NULL (none). NULL, with
   everything taken given back, on failure; a STUN server name the ICE session cannot use is logged
   as ERROR "Bad stun server name". rmFlag and rmParameters (NULL: the defaults) go to the embedded
   resource manager. */
ZelClientMediaSession *ZelClientMediaSessionConstruct(ZelClientMediaSession *session, const char *participantId,
                                                      const char *displayName, ZelBool useIce, const char *stunServer,
                                                      void *codecRegistry, ZelCryptoPlugIn *transportConfig,
                                                      ZelTimerManager *timerManager, ZelBool rmFlag,
                                                      const ZelResourceManagerParameters *rmParameters, uintptr_t rmArgument,
                                                      ZelAllocator *allocator, void *ownerData);
void ZelClientMediaSessionDestruct(ZelClientMediaSession *session);
/* Closes the callback gate and stops every connection and the rate shapers; the record stays
   valid for the destructor. */
void ZelClientMediaSessionTerminate(ZelClientMediaSession *session);

/* One connection per description, in order, after deleting the old ones. False, with no
   connection left, when one cannot be made. */
ZelBool ZelClientMediaSessionCreateConnections(ZelClientMediaSession *session, const ZelVector_ZelConnection *descriptions);
ZelBool ZelClientMediaSessionDeleteConnections(ZelClientMediaSession *session);
/* Appends each connection's current local description (out constructed). False when memory runs
   out (out then holds those appended so far). */
ZelBool ZelClientMediaSessionGetConnections(ZelClientMediaSession *session, ZelVector_ZelConnection *out);
ZelBool ZelClientMediaSessionGetMediaConnections(ZelClientMediaSession *session, ZelVector_ZelMediaConnection *out);

/* ---- Gathering, connecting, new local addresses, stopping ---- */

/* Always true; addressGatheringCompleteCallback follows once every connection has its addresses
   (before the return when none is pending). */
ZelBool ZelClientMediaSessionGatherAddresses(ZelClientMediaSession *session);
/* Connects the connections to the far end's descriptions: connections the list does not name are
   rejected and deleted (their media folded onto a lone survivor), the others connected;
   setDestinationCompleteCallback follows. reassignPayloadTypes goes to every connect. False, with
   an ERROR record and every connection as it was, for a list it cannot use: one that names none
   of the connections, names one twice or gives a named one no RTP or RTCP component. */
ZelBool ZelClientMediaSessionConnect(ZelClientMediaSession *session, const ZelVector_ZelConnection *remote,
                                     ZelBool reassignPayloadTypes);
void HandleSetDestinationSuccess(ZelClientMediaSession *session, ZelMediaConnection *connection);
/* Always true; buffered while ICE is gathering or checking, else an ICE restart as offerer. */
ZelBool ZelClientMediaSessionSetLocalTransportAddresses(ZelClientMediaSession *session,
                                                        const ZelVector_ZelTransportAddress *addresses);
ZelBool ZelClientMediaSessionHasPendingIceActivity(ZelClientMediaSession *session);
ZelBool ZelClientMediaSessionStopMedia(ZelClientMediaSession *session);
/* The embedded resource manager's thread: started when the room is entered or the call connects,
   stopped when it is left or ends (and by the session's destruction). */
/* Tells the resource manager whether the session is a point-to-point call (true) or a conference
   room (false): a call's encoders need no scalable layers. */
void ZelClientMediaSessionSetResourceManagerFlag(ZelClientMediaSession *session, ZelBool pointToPoint);
ZelBool ZelClientMediaSessionStartResourceManager(ZelClientMediaSession *session);
ZelBool ZelClientMediaSessionStopResourceManager(ZelClientMediaSession *session);
/* The embedded resource manager's source and sink operations, with its answers: false while it
   is disabled (a room's session; a call's is enabled when the call is made with the flag). */
ZelBool ZelClientMediaSessionAddVideoSourceConstraints(ZelClientMediaSession *session, const ZelVideoSourceConstraints *constraints,
                                                       const ZelVideoSource *source);
ZelBool ZelClientMediaSessionUpdateVideoSourceConstraints(ZelClientMediaSession *session, const ZelVideoSourceConstraints *constraints,
                                                          const ZelString *sourceId);
ZelBool ZelClientMediaSessionRemoveVideoSourceConstraints(ZelClientMediaSession *session, const ZelString *sourceId);
ZelBool ZelClientMediaSessionUpdateVideoSinkConstraints(ZelClientMediaSession *session, const ZelVideoSinkConstraints *sinkConstraints);
ZelBool ZelClientMediaSessionProcessVideoSinkConstraintsAfterRenderingUpdate(ZelClientMediaSession *session);
ZelBool ZelClientMediaSessionRemoveVideoSinkConstraints(ZelClientMediaSession *session, const ZelVideoSinkKey *key);
ZelBool ZelClientMediaSessionSetMaxSinkCount(ZelClientMediaSession *session, ZelUint32 count);
/* The pool the receivers' decoders are offered for their work from now on (NULL: none, the
   default; decoders then run their work themselves). A decoder asks for it when it is made, so
   set it before the first remote source is registered; the pool must outlive the session's
   decoders. */
void ZelClientMediaSessionSetDecoderThreadPool(ZelClientMediaSession *session, ZelThreadPool *pool);
/* The embedded resource manager's readings: processor use (percent) and pixel rates (per second). */
ZelUint32 ZelClientMediaSessionGetCpuUsage(ZelClientMediaSession *session);
ZelUint64 ZelClientMediaSessionGetCpuEncodePixelRate(ZelClientMediaSession *session);
ZelUint64 ZelClientMediaSessionGetCpuDecodePixelRate(ZelClientMediaSession *session);
ZelUint64 ZelClientMediaSessionGetMaxEncodePixelRate(ZelClientMediaSession *session);
ZelUint64 ZelClientMediaSessionGetMaxSendPixelRate(ZelClientMediaSession *session);
ZelUint64 ZelClientMediaSessionGetMaxDecodePixelRate(ZelClientMediaSession *session);
ZelUint64 ZelClientMediaSessionGetMaxReceivePixelRate(ZelClientMediaSession *session);
/* The send shapers' rates now, bits per second, by the rate-shaper category of a source type (a
   type without one reads the all-categories figure): bits sent, bits received, and the send
   figures of a category. */
ZelUint32 ZelClientMediaSessionGetSendBitRate(ZelClientMediaSession *session, ZelSourceType sourceType);
ZelUint32 ZelClientMediaSessionGetTotalSendBitRate(ZelClientMediaSession *session);
/* 0 for a source type above 5 or without a category. */
ZelUint32 ZelClientMediaSessionGetReceiveBitRate(ZelClientMediaSession *session, ZelSourceType sourceType);
/* Categories 0, 1 and 2 together. */
ZelUint32 ZelClientMediaSessionGetTotalReceiveBitRate(ZelClientMediaSession *session);
/* Nothing for a type without a category; else, in order: the category's shaper rate, its target
   encode rate, the rates offered, resent and sent, and the delay the shaper's normal queue
   reports for (kind, statType). */
void ZelClientMediaSessionGetSendStats(ZelClientMediaSession *session, ZelSourceType sourceType, ZelUint kind, ZelUint statType,
                                       ZelUint32 *shaperRate, ZelUint32 *targetRate, ZelUint32 *offeredRate, ZelUint32 *resentRate,
                                       ZelUint32 *sentRate, ZelUint32 *queueDelay);
/* The entry's handle for the source type (out gets a new reference), or NULL. */
ZelMediaConnection *ZelClientMediaSessionFindConnectionForSourceType(ZelClientMediaSession *session, ZelSourceType type,
                                                                    ZelMediaConnection *out);
void ZelClientMediaSessionOnRateShaperThreshold(void *session, ZelUint thresholdType, ZelUint category, ZelBool crossed);

ZelUint32 ZelClientMediaSessionGetMaxSendBandwidth(ZelClientMediaSession *session);
ZelUint32 ZelClientMediaSessionGetLocalCapabilitiesBandwidth(ZelClientMediaSession *session);
void ZelClientMediaSessionSetLocalCapabilitiesBandwidth(ZelClientMediaSession *session, ZelUint32 value);
ZelUint32 ZelClientMediaSessionGetRemoteMaxBandwidth(ZelClientMediaSession *session);
void ZelClientMediaSessionSetRemoteMaxBandwidth(ZelClientMediaSession *session, ZelUint32 value);
ZelInt ZelClientMediaSessionGetAvailableSendBandwidth(ZelClientMediaSession *session);
ZelInt ZelClientMediaSessionGetAvailableReceiveBandwidth(ZelClientMediaSession *session);

/* ---- What the connections' RTP sessions call ---- */

void ZelClientMediaSessionOnRtpActivity(ZelRtpSession *rtp, const ZelSocketPacketInfo *activity);
void ZelClientMediaSessionOnSocketStatus(ZelRtpSession *rtp, ZelSocketStatus status, ZelInt flagA, ZelInt flagB);
void ZelClientMediaSessionOnStartupProgress(ZelRtpSession *rtp, const ZelIceMediaStreamInstance *reserved, ZelBool complete,
                                            ZelBool success);
void ZelClientMediaSessionOnSetDestinationComplete(ZelRtpSession *rtp, ZelInt reserved, ZelBool success);
/* A received RTP packet: to rtpPacketCallback, else to the receiver of its SSRC (an unknown SSRC
   is offered to unknownSourceCallback first, then logged). */
void ZelClientMediaSessionOnRtpReceived(ZelRtpSession *rtp, const ZelRtpHeader *header, const ZelDataBuffer *packet, ZelBool packetFlag,
                                        const ZelTransportAddress *source, const ZelSocketPacketInfo *receiveInfo);
/* A received RTCP subpacket: FIR entries to the senders of their SSRCs (unless the owner's
   rtcpFirCallback takes them), NACKs expanded to sequence numbers for the owner's
   rtcpNackCallback; requests for unknown or secondary SSRCs are logged. */
void ZelClientMediaSessionOnRtcpReceived(ZelRtpSession *rtp, ZelRtcpSubpacket *subpacket);
/* A peer's request to show (enable set) or hide one of this session's local sources: the show or
   hide listener pairs are called with the parsed parameters, a hide also reaches the resource
   manager. A request without the enable parameter is logged as an ERROR and does nothing. */
void ZelClientMediaSessionProcessShowHideLocalSource(ZelClientMediaSession *session, ZelClientSender *sender,
                                                     const ZelRtcpPsfbAfbShow *show);
/* The show parameters a request carries (out reset first; each value sets its presence bit, a
   size only with both dimensions; unknown types are skipped, a repeated one keeps its last
   value); false when it carries no enable parameter, else *enable holds it. */
ZelBool ZelClientMediaSessionParseShowParameters(const ZelRtcpPsfbAfbShow *show, ZelSourceShowParameters *out, ZelBool *enable);
/* payload (constructed here) holds the packet bytes as "#PKT", sharing them, and the header's
   extension elements parsed with the connection's map; false (nothing held) when it cannot be
   built. A header extension that cannot be used is logged and leaves only "#PKT". */
ZelBool ZelMediaPayloadConstructFromPayload(ZelMediaPayload *payload, const ZelRtpHeader *header, const ZelDataBuffer *packet,
                                            const ZelMediaConnection *connection, ZelAllocator *allocator);

/* ---- Source registration ---- */

/* Makes and files the receiver of a remote source on the connection that fits its type; the
   receiver (its one use is the id map's) or NULL with an ERROR record: no connection fits, the id
   or an SSRC is registered already, or memory ran out. userData goes to the receiver, which runs
   release (when not NULL) on it as it goes; on failure the word stays the caller's. */
ZelClientReceiver *ZelClientMediaSessionRegisterRemoteSource(ZelClientMediaSession *session, const ZelSource *source,
                                                             void *userData, void (*release)(void *userData, ZelAllocator *allocator));
/* Removes the receiver's entries, ends its decoder (its threads joined), takes it out of the
   energy ranking and releases the session's uses; WARNING when the id is not known. A use of the
   receiver held elsewhere outlasts only its memory: it makes no decoder any more. */
void ZelClientMediaSessionUnregisterRemoteSource(ZelClientMediaSession *session, const ZelString *sourceId);
void ZelClientMediaSessionUnregisterAllRemoteSources(ZelClientMediaSession *session);
/* Results of local registration. */
#define ZEL_CLIENTMEDIASESSION_RegisterOk 0
#define ZEL_CLIENTMEDIASESSION_RegisterNoConnection 1
#define ZEL_CLIENTMEDIASESSION_RegisterDuplicate 2
#define ZEL_CLIENTMEDIASESSION_RegisterNoSender 3
#define ZEL_CLIENTMEDIASESSION_RegisterNoMemory 4
/* Makes and files the sender of a local source on the connection that fits its type, and names
   its SSRCs in the connection's RTCP (the session's participant id, the source's name); the
   sender (its one use is the id map's) or NULL, with *result saying why. userData goes to the
   sender, which runs release (when not NULL) on it as it goes; on failure the word stays the
   caller's. */
ZelClientSender *ZelClientMediaSessionRegisterLocalSource(ZelClientMediaSession *session, const ZelSource *source, void *userData,
                                                          void (*release)(void *userData, ZelAllocator *allocator), ZelInt *result);
/* Removes the sender's entries, says goodbye for its SSRCs, drops what it still has queued, gives
   back its connection use when shown, ends its encoder (its thread joined) and releases it;
   WARNING when the id is not known. A use of the sender held elsewhere outlasts only its memory. */
void ZelClientMediaSessionUnregisterLocalSource(ZelClientMediaSession *session, const ZelString *sourceId);
void ZelClientMediaSessionUnregisterAllLocalSources(ZelClientMediaSession *session);
/* The sender with one more use, or NULL; *secondary (may be NULL) tells whether the SSRC is the
   source's secondary one. */
ZelClientSender *ZelClientMediaSessionFindSender(ZelClientMediaSession *session, const ZelString *sourceId);
ZelClientSender *ZelClientMediaSessionFindSenderBySsrc(ZelClientMediaSession *session, ZelUint32 ssrc, ZelBool *secondary);
/* A sender's packet: interactive audio goes out on the connection at once; the byte count sent,
   0 when nothing was sent (no sender for the SSRC, a connection without transport, a failed
   send) or, for the other source types until their shaped path exists, not sent. */
ZelInt32 ZelClientMediaSessionSendRtp(ZelClientMediaSession *session, ZelMediaConnection *connection, ZelSourceType type,
                                      const ZelRtpHeader *header, const ZelDataBuffer *extension, const ZelDataBuffer *payload,
                                      const ZelList_ZelSharedPtr_ZelUlpFecPacket *fecPackets, ZelInt64 captureTime,
                                      ZelUint8 isRetransmission, ZelUint8 isIntra, ZelInt32 sendClass, ZelUint8 sendFlag, ZelUint16 realSeq);
/* The rate shapers' hand-back of a queued packet (a ZelMediaConnectionRtpData they own): sent now
   over its sender's connection (true when it was), or dropped; either way the sender's queued
   intra count and repair-cache mark follow. */
ZelBool ZelClientMediaSessionSendShaped(ZelClientMediaSession *session, void *packet, ZelUint kind);
void ZelClientMediaSessionDropShaped(ZelClientMediaSession *session, void *packet);
/* The send bandwidth available to this end: to every available-send-bandwidth listener pair,
   then to the resource manager with what the shapers send now. */
void ZelClientMediaSessionReportAvailableSendBandwidth(ZelClientMediaSession *session, ZelUint32 bandwidth);
/* The "rtx" format the far end bound to the payload type on the connection (out gets a use);
   false when it offered none. */
ZelBool ZelClientMediaSessionFindRtxMedia(ZelAllocator *allocator, const ZelMediaConnection *connection, ZelUint8 payloadType,
                                          ZelMedia *out);
/* Stores the parameters (may be NULL) and, when the source is not shown yet, shows it: its
   connection gains a use (enabled at the first) and its category a source. False when the
   source has no sender. */
ZelBool ZelClientMediaSessionShowLocalSource(ZelClientMediaSession *session, const ZelString *sourceId,
                                             const ZelSourceShowParameters *parameters);
/* Only stores the parameters. */
ZelBool ZelClientMediaSessionApplySourceShow(ZelClientMediaSession *session, const ZelString *sourceId,
                                             const ZelSourceShowParameters *parameters);
/* A shown source stops being shown: its queued packets are dropped and its connection use given
   back; WARNING when the source has no sender. */
void ZelClientMediaSessionDisableEncoder(ZelClientMediaSession *session, const ZelString *sourceId);
/* Every sender stops being shown and every connection carrying one is disabled; the encoders are
   not touched. */
void ZelClientMediaSessionHideAllLocalSources(ZelClientMediaSession *session);
/* A frame of a local source: 1 no sender; 2 no connection or its destination not yet set;
   otherwise the sender's encode result. */
ZelInt ZelClientMediaSessionSendFrame(ZelClientMediaSession *session, const ZelString *sourceId, const ZelMediaFrame *frame);
/* Forward to the sender's codec selection and encoder removal; false / nothing without a sender. */
ZelBool ZelClientMediaSessionSelectCodec(ZelClientMediaSession *session, const ZelString *sourceId, const ZelMedia *codec,
                                         ZelUint8 payloadType);
void ZelClientMediaSessionClearEncoder(ZelClientMediaSession *session, const ZelString *sourceId);
/* The source's encoder with one encoder use (given back through ReleaseEncoder), or NULL. */
ZelClientPlugInHost *ZelClientMediaSessionGetEncoder(ZelClientMediaSession *session, const ZelString *sourceId);
void ZelClientMediaSessionReleaseEncoder(ZelClientMediaSession *session, const ZelString *sourceId, ZelClientPlugInHost *encoder);
/* The sender's own preferred bit rate when set, else its encoder's; -1 when neither is known. */
ZelInt32 ZelClientMediaSessionGetSourcePreferredBitRate(ZelClientMediaSession *session, const ZelString *sourceId);
/* What the resource manager reads of a source's sender: its type (ZEL_SOURCETYPE_MAX without a
   sender), its target bit rate and its encoder's nominal bit rate (0 without a sender or encoder). */
ZelSourceType ZelClientMediaSessionGetSenderSourceType(ZelClientMediaSession *session, const ZelString *sourceId);
ZelUint32 ZelClientMediaSessionGetSenderTargetBitRate(ZelClientMediaSession *session, const ZelString *sourceId);
ZelUint32 ZelClientMediaSessionGetSenderNominalBitRate(ZelClientMediaSession *session, const ZelString *sourceId);
/* The average pixel rate per unit of processor score of the video encoders (of the senders) and
   of the video decoders (of the receivers) of the two video source types, counting only those
   that give one; 0 when none does. */
ZelUint32 ZelClientMediaSessionGetEncodePpsFactor(ZelClientMediaSession *session);
ZelUint32 ZelClientMediaSessionGetDecodePpsFactor(ZelClientMediaSession *session);
/* Over the senders of a source type: the largest current quality of their video encoders (0
   when none). Over the senders of a rate-shaper category: the bit-rate ranges of their encoders
   added to the two totals; the frames of the last second of the first shown one (0 when none);
   the preferred bit rates of the shown ones (the sender's own when set, else the encoder's; -1
   added for a sender with neither); the number shown. */
ZelUint32 ZelClientMediaSessionGetMaxCurrentQuality(ZelClientMediaSession *session, ZelSourceType sourceType);
void ZelClientMediaSessionGetBitRateRangeSum(ZelClientMediaSession *session, ZelInt32 category, ZelUint32 *minimum, ZelUint32 *maximum);
ZelUint32 ZelClientMediaSessionGetSentFrameRate(ZelClientMediaSession *session, ZelInt32 category);
ZelUint32 ZelClientMediaSessionGetVideoSentFrameRate(ZelClientMediaSession *session);
ZelUint32 ZelClientMediaSessionGetCategoryPreferredBitRate(ZelClientMediaSession *session, ZelInt32 category);
ZelUint32 ZelClientMediaSessionGetEnabledSenderCount(ZelClientMediaSession *session, ZelInt32 category);
/* Hands the resource manager's pacing input to the encoder of the source's sender, when it has
   a video encoder. */
void ZelClientMediaSessionSetEncoderResourceManagerInput(ZelClientMediaSession *session, const ZelString *sourceId,
                                                         ZelPaceUpdateCallback callback, void *callbackData,
                                                         const ZelVideoOperatingPoint *current, const ZelVector_ZelVideoInputConfig *allowed);
/* Keeps a copy of the media as the FEC format of every connection entry with that id; always true. */
ZelBool ZelClientMediaSessionHandleUlpfec(ZelClientMediaSession *session, ZelUint32 connectionId, const ZelMedia *media);
/* ---- Bandwidth reallocation ---- */

/* The share (percent) of a delay given in ms: 5 up to 19 ms, 100 from one second on, between them
   the piecewise line through (1, 5), (2, 10), (5, 20), (30, 30), (50, 50), (60, 60), (90, 75),
   (100, 100) in percent of a second. */
ZelUint32 ZelBandwidthReallocationDelayShare(ZelUint32 delayMs);
void ZelBandwidthReallocationSnapshotInit(ZelBandwidthReallocationSnapshot *snapshot,
                                          const ZelUint32 values[ZEL_BANDWIDTHREALLOCATION_SnapshotValues]);
void ZelBandwidthReallocationSnapshotCopy(ZelBandwidthReallocationSnapshot *to, const ZelBandwidthReallocationSnapshot *from);
/* The snapshot's text at WARNING in ZelClientBitRateDebug. */
void ZelClientMediaSessionBandwidthReallocationSnapshotLog(const ZelBandwidthReallocationSnapshot *snapshot);
/* One round: the smallest of the local cap, the estimate and the peer's cap divided between
   audio, interactive and non-interactive video, their shapers and their senders' targets. */
void ZelClientMediaSessionReallocateBandwidth(ZelClientMediaSession *session);
/* bitRate (bps) divided between the shown senders of the delay class (0 audio, 1 interactive, 2
   non-interactive video); a sender short of its encoder's minimum is set to 0 and paused. */
void ZelClientMediaSessionSetTargetEncodeBitRate(ZelClientMediaSession *session, ZelUint32 delayClass, ZelUint32 bitRate);
/* The estimator's feedback through the RTCP of the session's video connection (else audio, else
   application; a lone connection whatever it carries): kind 1 the feedback with a to g, 0 the
   older form with a to e, 2 the available link bit rate e; other kinds send nothing. */
void ZelClientMediaSessionSendAbaFeedback_(ZelClientMediaSession *session, ZelUint32 a, ZelUint32 b, ZelUint32 c, ZelUint32 d,
                                           ZelUint32 e, ZelInt32 f, ZelUint32 g, ZelInt32 kind);
/* Over the shown senders of the source type: the sum of their encoders' nominal bit rates (0 for a
   sender without one), or of their preferred bit rates (-1 for a sender without one, wrapping). */
ZelUint32 ZelClientMediaSessionGetNominalBitRateSum(ZelClientMediaSession *session, ZelSourceType sourceType);
ZelUint32 ZelClientMediaSessionGetPreferredBitRateSum(ZelClientMediaSession *session, ZelSourceType sourceType);
/* The reallocation timer's callback: one round, then again 100 ms later. */
ZelBool ZelClientMediaSessionReallocationTimerCallback_(ZelTimer *timer, void *session);

/* A video packet of the receiver at `time`: it becomes the most recently used, and the
   decoders of sources silent longer than decoderExpiryTime, then of the least recently used
   beyond decoderCacheSize, are cleared (never the receiver's own). */
void ZelClientMediaSessionUpdateDecoderLruCache(ZelClientMediaSession *session, ZelClientReceiver *receiver, ZelTime time);
/* Takes the receiver out of the decoder cache (its cache use released). */
void ZelClientMediaSessionLeaveDecoderCache_(ZelClientMediaSession *session, ZelClientReceiver *receiver);
/* The receiver with one more use, or NULL. */
ZelClientReceiver *ZelClientMediaSessionFindReceiverBySsrc(ZelClientMediaSession *session, ZelUint32 ssrc);
ZelClientReceiver *ZelClientMediaSessionFindReceiverById(ZelClientMediaSession *session, const ZelString *sourceId);
/* The statistics of the source's receiver (rates of the last second included); false when the
   source has no receiver. */
ZelBool ZelClientMediaSessionGetReceiverStats(ZelClientMediaSession *session, const ZelString *sourceId, ZelClientReceiverStatistics *out);
/* out (constructed) becomes the media description of the source's current decoder (encoding
   name, clock rate, channel count); false when the source has no receiver or its receiver no
   decoder. */
ZelBool ZelClientMediaSessionGetDecoderStats(ZelClientMediaSession *session, const ZelString *sourceId, ZelMedia *out);
/* Appends the transport records of every media connection (RTP, then RTCP, connection by
   connection); false at the first connection whose records cannot be made (what was appended
   stays). */
ZelBool ZelClientMediaSessionGetMediaConnectionStats(ZelClientMediaSession *session, ZelVector_ZelMediaConnectionTransportInfo *out);
/* The shaper queue of the source type's category: the average queue age (ms) and packet count
   and the dropped count, then the largest queue age and packet count, over the shaper's
   statistics window. Zeros for a type without a category or a queue that holds nothing. */
void ZelClientMediaSessionGetRateShaperQueueStats(ZelClientMediaSession *session, ZelSourceType sourceType, ZelUint *averageDelay,
                                                  ZelUint *averagePackets, ZelUint *dropped, ZelUint *maxDelay, ZelUint *maxPackets);
/* The owner's activity callback cleared; returns once no report is still inside it (the owner
   may then free what the callback touches). Never from inside that callback. */
void ZelClientMediaSessionStopRtpActivity(ZelClientMediaSession *session);
/* The same averages (age in ms, packets) of the queue that holds the source type's
   retransmissions, which the shaper keeps apart from new packets. */
void ZelClientMediaSessionGetRateShaperRetransmitStats(ZelClientMediaSession *session, ZelSourceType sourceType, ZelUint *averageDelay,
                                                       ZelUint *averagePackets);

#ifdef __cplusplus
}
#endif

#endif
