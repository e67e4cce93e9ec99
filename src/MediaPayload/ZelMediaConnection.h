// ZelMediaConnection: one RTP and RTCP path of one kind of media (audio, video or application
// data) between this endpoint and one remote party. It owns an RTP session with its RTCP session
// (over plain sockets or an ICE media stream), the local description it offers and a copy of the
// remote description it was last connected to; it agrees the send-side header-extension IDs and
// the receive payload types with them, registers the receive-side extension parsers, counts sent
// and received bits, and forwards FIR, NACK and BYE requests to its RTCP session.
//
// The handle is one pointer to a shared, reference-counted implementation. The client media
// session owns the connections; the RTP-session callbacks it supplies get the implementation as
// their user data and turn it back into a handle with ZelMediaConnectionConstructWithImpl, which
// refuses once the last handle is gone. Such a handle may turn out to be the last one when the
// owner lets go at the same moment, and the connection would then be destroyed on the socket or
// timer thread inside its own callback: an owner whose callbacks take handles stops the
// connection (ZelMediaConnectionStop, which waits for running callbacks) before it releases its
// last handle.
//
// Locks: the connection's recursive mutex guards the descriptions, the flags and the credentials;
// the RTP session has its own lock and is called with or without the connection's mutex, never
// the other way round. The send-side IDs and the precedence values are read without the mutex
// (relaxed atomics). Log records go to the "ZelMediaConnection" category.
#ifndef ZEL_MEDIAPAYLOAD_MEDIA_CONNECTION_H
#define ZEL_MEDIAPAYLOAD_MEDIA_CONNECTION_H

#include "Ice/ZelIceMediaStream.h"
#include "MediaPayload/ZelRtpExtensionHeader.h"
#include "MediaTransport/ZelConnection.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "RateShaper/ZelRateTracker.h"
#include "Rtp/ZelLatencyStats.h"
#include "Rtp/ZelRtpSession.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A send-side extension ID that was not agreed. */
#define ZEL_MEDIA_CONNECTION_NoExtensionId 15u
/* The socket buffer sizes a ready transport is raised to. */
#define ZEL_MEDIA_CONNECTION_SocketBufferSize 65536u
/* The reason of the BYE sent when the last handle goes. */
#define ZEL_MEDIA_CONNECTION_ClosedByeReason "Session closed"

/* The RTP session's own construction parameters, which the owner fills and the connection passes
   through unchanged. Every callback gets the connection's implementation as the session's user
   data. */
typedef struct ZelMediaConnectionRtpParams {
    ZelUint32 listenerVersion; /* 1 */
    ZelRtpSessionActivityCallback onActivity;
    ZelRtpSessionRtpReceivedCallback onRtpReceived;
    ZelRtpSessionRtcpSubpacketCallback onRtcpSubpacketReceived;
    ZelRtpSessionSendErrorCallback onSendError;
    ZelRtpSessionStartCompleteCallback onStartComplete;
    ZelRtpSessionConnectCompleteCallback onConnectComplete;
    ZelTimerManager *timerManager;
    ZelTime minRtcpInterval; /* ns */
    ZelBool reducedSizeRtcp;
    ZelCryptoPlugIn *cryptoPlugIn; /* NULL: no SRTP */
    ZelAllocator *allocator;
} ZelMediaConnectionRtpParams;

/* Precedence slots: RTP of traffic class 0, 1 and 2, then RTCP; -1 leaves a socket unchanged. */
#define ZEL_MEDIA_CONNECTION_PrecedenceSlots 4

typedef struct ZelMediaConnectionImpl {
    ZelConnection localConnection; /* first: the RTP session's view of the local description */
    ZelConnection *remoteConnection; /* owned copy of the last connect's remote description, or NULL */
    ZelRtpSession rtpSession;
    ZelRtpExtensionHeaderParser extensionParsers; /* receive side, by ID */
    ZelRateTracker sendRateTracker;               /* bits sent, 1 s window */
    ZelRateTracker receiveRateTracker;            /* bits received (the owner adds them), 1 s window */
    ZelUint32 receiveBufferSize;
    ZelUint32 sendBufferSize;
    ZelBool socketsReady;
    ZelAllocator *allocator;
    ZelUint32 ssrc;
    ZelString cname;
    ZelString name;
    void *owner;
    ZelBool enabled;
    ZelUint16 sendExtensionMask; /* bit id - 1 for every ID agreed for sending */
    /* Send-side IDs, ZEL_MEDIA_CONNECTION_NoExtensionId when not agreed (relaxed atomics). */
    ZelUint8 tfrcExtensionId;
    ZelUint8 sessionSequenceExtensionId;
    ZelUint8 energyExtensionId;
    ZelUint8 selSourceIdentifierExtensionId;
    ZelUint8 selSourceGenerationExtensionId;
    ZelString remoteAddressText; /* cache, guarded by the mutex */
    ZelInt32 precedence[ZEL_MEDIA_CONNECTION_PrecedenceSlots]; /* relaxed atomics */
    ZelUint32 connectionId;
    ZelMediaType mediaType;
    ZelInt32 refCount; /* atomic */
    ZelBool stopped;
    ZelBool gatherPending;
    ZelBool connectPending; /* atomic: read by the RTP session's connectivity completion (below) */
    ZelIceMediaStreamInstance iceMediaStream; /* the instance the last connect returned; empty over sockets */
    ZelLatencyStats latencyStats;
    ZelMutex mutex; /* recursive */
    ZelUint instanceNumber; /* 1, 2, 3 ... in construction order since the module came up */
} ZelMediaConnectionImpl;

typedef struct ZelMediaConnection {
    ZelMediaConnectionImpl *impl; /* NULL: the empty handle */
} ZelMediaConnection;

/* The connection's checks are still running. The RTP session may tell of their end while it holds
   its own mutex, which the connection's holders take after theirs: the flag is read and written
   atomically, never under the connection's mutex from there. */
static inline ZelBool ZelMediaConnectionIsConnectPending_(const ZelMediaConnectionImpl *impl)
{
    return __atomic_load_n(&impl->connectPending, __ATOMIC_ACQUIRE);
}
static inline void ZelMediaConnectionSetConnectPending_(ZelMediaConnectionImpl *impl, ZelBool pending)
{
    __atomic_store_n(&impl->connectPending, pending, __ATOMIC_RELEASE);
}

/* ---- Handle family ---- */

ZelMediaConnection *ZelMediaConnectionConstructDefault(ZelMediaConnection *mc);
ZelMediaConnection *ZelMediaConnectionConstructCopy(ZelMediaConnection *mc, const ZelMediaConnection *other);
ZelMediaConnection *ZelMediaConnectionAssign(ZelMediaConnection *mc, const ZelMediaConnection *other);
/* The last handle sends BYE "Session closed" for the local members, stops the RTP session and
   frees everything. */
void ZelMediaConnectionDestruct(ZelMediaConnection *mc);
ZelBool ZelMediaConnectionEqual(const ZelMediaConnection *a, const ZelMediaConnection *b);
/* A handle on the implementation while its count is at least 1; the empty handle (NULL returned)
   once the connection is being destroyed. */
ZelMediaConnection *ZelMediaConnectionConstructWithImpl(ZelMediaConnection *mc, ZelMediaConnectionImpl *impl);

ZEL_VECTOR_DECLARE(ZelMediaConnection)

/* ---- The connection ---- */

/* Builds the connection and its RTP session from the local description (its RTP and RTCP
   components' addresses; over an ICE media stream of iceSession when one is given). The receive
   payload types are assigned at once. NULL (nothing held) when anything cannot be made, and when
   the local description maps a known extension URI to an ID outside 1 to 14. */
ZelMediaConnection *ZelMediaConnectionConstruct(ZelMediaConnection *mc, const ZelMediaConnectionRtpParams *params,
                                                const ZelConnection *local, const ZelConnection *remote, const char *cname,
                                                const char *name, ZelUint32 ssrc, ZelIceMultimediaSession *iceSession,
                                                ZelRateTracker *receiveRateTracker, void *owner, ZelAllocator *allocator);

/* Sets the local source and its SDES items, draws fresh SRTP master key material when the local
   description asks for SRTP, and starts the RTP session, which gathers the local addresses;
   *complete (may be NULL) tells whether gathering ended at once. */
ZelBool ZelMediaConnectionGatherAddresses(ZelMediaConnection *mc, ZelBool *complete);
/* Connects to the remote description (it must have an RTP and an RTCP component): agrees the
   send-side extension IDs (feedback profile only; IDs are only ever added), sets the RTP
   session's destinations, raises the socket buffers once the transport is ready, refreshes the
   local description and keeps a copy of the remote one; reassignPayloadTypes reassigns the receive
   payload types. *ready (may be NULL) tells whether the transport is ready. */
ZelBool ZelMediaConnectionConnect(ZelMediaConnection *mc, const ZelConnection *remote, ZelBool reassignPayloadTypes,
                                  ZelUint8 iceFlag, ZelBool *ready);
/* Both expect the mutex held. */
void ZelMediaConnectionUpdateConnection_(ZelMediaConnection *mc);
void ZelMediaConnectionUpdateReceiveMedia_(ZelMediaConnection *mc);
/* out (constructed) becomes the media of the local description's payloads in order, read under
   the mutex; NULL when memory runs out. */
ZelVector_ZelMedia *ZelMediaConnectionGetMediaList(ZelMediaConnection *mc, ZelVector_ZelMedia *out);
/* The local description's media become the vector's, and their payload types are assigned. */
ZelBool ZelMediaConnectionSetLocalReceiveMedia(ZelMediaConnection *mc, const ZelVector_ZelMedia *medias);

void ZelMediaConnectionEnable(ZelMediaConnection *mc);
void ZelMediaConnectionDisable(ZelMediaConnection *mc);
/* Stop also waits for the RTP session's running callbacks. An empty handle does nothing. */
void ZelMediaConnectionStop(ZelMediaConnection *mc);

ZelBool ZelMediaConnectionSendFir(ZelMediaConnection *mc, ZelUint32 ssrc);
ZelBool ZelMediaConnectionClearFir(ZelMediaConnection *mc, ZelUint32 ssrc);
ZelBool ZelMediaConnectionSendNack(ZelMediaConnection *mc, ZelUint32 ssrc, ZelUint16 sequenceNumber);
ZelBool ZelMediaConnectionClearNack(ZelMediaConnection *mc, ZelUint32 ssrc, ZelUint16 sequenceNumber);
/* BYE for one local source; for the local receiver while the session holds fewer than 2 local
   members nothing is sent and the result is true. False on an empty handle. */
ZelBool ZelMediaConnectionSendBye(ZelMediaConnection *mc, ZelUint32 ssrc, const char *reason);

/* Forwarders to the RTCP session. */
ZelBool ZelMediaConnectionIsFirPending(ZelMediaConnection *mc, ZelUint32 ssrc);
ZelBool ZelMediaConnectionSetNackTracking(ZelMediaConnection *mc, ZelUint32 ssrc, ZelSizeT windowSize);
ZelBool ZelMediaConnectionIsNackRequested(ZelMediaConnection *mc, ZelUint32 ssrc, ZelUint16 sequenceNumber);
ZelUint32 ZelMediaConnectionGetNackCount(ZelMediaConnection *mc, ZelUint32 ssrc);
ZelUint32 ZelMediaConnectionGetLossFraction(ZelMediaConnection *mc, ZelUint32 ssrc);
void ZelMediaConnectionRemoveSource(ZelMediaConnection *mc, ZelUint32 ssrc);

/* ZEL_RTCPSESSIONPROFILE_AVPF when the local description's profile is the feedback one, else
   ZEL_RTCPSESSIONPROFILE_AVP. */
ZelUint32 ZelMediaConnectionGetRtcpProfile(ZelMediaConnection *mc);
/* The remote RTP address as text (cached until the next connect or stop), or "unknown" (not
   cached) while none is known. Valid until the next connect or stop. */
const char *ZelMediaConnectionGetRemoteAddressString(ZelMediaConnection *mc);

#ifdef __cplusplus
}
#endif

#endif
