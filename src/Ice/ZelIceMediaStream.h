// The ICE state of one media stream (component 1 RTP, component 2 RTCP). What an ICE restart
// replaces lives in an instance: components, credentials, role and phase states. The stream
// keeps the instance that gathers and checks (active), the one whose checks completed and that
// carries media (completed), and older ones lingering after a restart.
#ifndef ZEL_ICE_MEDIA_STREAM_H
#define ZEL_ICE_MEDIA_STREAM_H

#include "Ice/ZelIceMultimediaSession.h"
#include "Os/ZelCallbackGuard.h"
#include "Os/ZelSharedPtr.h"
#include "Os/ZelTimer.h"
#include "Stun/ZelStunEndpoint.h"
#include "Transport/ZelRtpStreamFramer.h"
#include "Transport/ZelTransport.h"
#include "Transport/ZelIpAddress.h"
#include "Transport/ZelSocketAddress.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelIceMediaStreamInstanceImpl ZelIceMediaStreamInstanceImpl;
/* A shared handle to the instance impl; an empty handle means the current instance. */
typedef ZelSharedPtr ZelIceMediaStreamInstance;
ZEL_WEAK_PTR_DEFINE(ZelIceMediaStreamInstanceImpl)

typedef enum ZelIceMediaStreamPhaseState {
    ZEL_ICEMEDIASTREAM_PHASESTATE_Startup = 0,
    ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress = 1,
    ZEL_ICEMEDIASTREAM_PHASESTATE_Complete = 2
} ZelIceMediaStreamPhaseState;

typedef enum ZelIceCheckState {
    ZEL_ICE_CHECK_InvalidState = 0,
    ZEL_ICE_CHECK_Frozen = 1,
    ZEL_ICE_CHECK_Waiting = 2,
    ZEL_ICE_CHECK_Pending = 3,
    ZEL_ICE_CHECK_InProgress = 4,
    ZEL_ICE_CHECK_Confirmed = 5,
    ZEL_ICE_CHECK_Failed = 6,
    ZEL_ICE_CHECK_Selecting = 7,
    ZEL_ICE_CHECK_Selected = 8
} ZelIceCheckState;

typedef enum ZelIceStunRequestType {
    ZEL_ICE_STUN_NoRequest = 0,
    ZEL_ICE_STUN_BindingRequest = 1,
    ZEL_ICE_STUN_BindingKeepalive = 2,
    ZEL_ICE_STUN_ConnectivityCheck = 3,
    ZEL_ICE_STUN_Nomination = 4
} ZelIceStunRequestType;

typedef enum ZelIceConnectionType {
    ZEL_ICE_CONNECTION_NoConnection = 0,
    ZEL_ICE_CONNECTION_ConnectivityCheck = 2,
    ZEL_ICE_CONNECTION_DefaultConnection = 3,
    ZEL_ICE_CONNECTION_ClosedConnection = 4
} ZelIceConnectionType;

typedef struct ZelIceCandidatePair ZelIceCandidatePair;

typedef struct ZelIceLocalCandidate ZelIceLocalCandidate;

/* The STUN request a candidate or pair has out: the endpoint hands it back with the response or
   the failure. type is ZEL_ICE_STUN_NoRequest exactly while nothing is out. */
typedef struct ZelIceRequestInfo {
    ZelIceStunRequestType type;
    ZelDataBuffer transactionId;         /* the outstanding request's (a shared view), to stop it */
    ZelIceLocalCandidate *cand;          /* the owner, for server-reflexive requests */
    struct ZelIceCandidatePair *candPair; /* the owner, for checks and nominations */
} ZelIceRequestInfo;

/* A local candidate. Host candidates own their socket and the STUN endpoint on it;
   server-reflexive ones ask the STUN server through their base's endpoint. */
struct ZelIceLocalCandidate {
    ZelUint componentNum; /* from 1 */
    ZelTransportAddress address;
    ZelWeakPtr_ZelIceMediaStreamInstanceImpl instance;
    struct {
        ZelTransportSocket *transportSocket;
        ZelStunEndpoint endpoint;
        ZelBool haveEndpoint;
        ZelUint addressIndex;
        ZelBool relayed;
        ZelVector_ZelIpAddressPrefix nat64Prefixes;
        struct ZelHostRequest *nat64Request; /* the NAT64 prefix look-up out, or NULL */
    } host;
    struct {
        ZelIceLocalCandidate *base;
        ZelStunConnection *stunServerConnection;
        ZelBool connectionClosed;
        ZelIceRequestInfo requestInfo;
        ZelTimer keepaliveTimer; /* keeps the mapping at the STUN server alive while Valid */
        ZelBool haveKeepaliveTimer;
        ZelBool doingKeepAlive; /* the keepalive timer runs */
    } srflx;
    ZelBool constructing; /* a template or half built: owns no socket yet */
    ZelBool inProgress;   /* a STUN request or asynchronous start is out */
    ZelBool onDefaultInterface;
};

typedef ZelIceLocalCandidate *ZelIceLocalCandidatePtr;
ZEL_VECTOR_DECLARE(ZelIceLocalCandidatePtr)

/* Candidates keep their addresses for life (pairs point at them). Each is counted in the counter
   of its state: Pending without a request out is waiting, with one in progress. */
typedef struct ZelIceLocalCandidateList {
    ZelVector_ZelIceLocalCandidatePtr candidates; /* in insertion order */
    ZelVector_ZelIceLocalCandidatePtr closedCandidates;
    ZelUint numCandidates;
    ZelUint numCandidatesWaiting;
    ZelUint numCandidatesInProgress;
    ZelUint numCandidatesValid;
    ZelUint numCandidatesResolving;
    ZelIceLocalCandidate *defaultCandidate;
} ZelIceLocalCandidateList;

/* Remote candidate flags: a peer-reflexive candidate made from the source of an incoming check. */
#define ZEL_ICE_REMOTE_LEARNED_FROM_REQUEST 1u
/* The most candidate pairs of a component's check list, and the most remote candidates signalled
   for a component (RFC 8445 section 6.1.2.5): beyond them the lowest priority ones are dropped. */
#define ZEL_ICE_MAX_PAIRS 100u
/* The most TCP connects of checks under way at once in a session (every stream's active instance):
   a further check that has to connect waits for one of them to end. One connect starts per Ta
   (20 ms), so they pile up only where connects take over 16 x 20 ms = 320 ms, longer than the
   round trips of addresses that answer: what waits is behind addresses that never do. A hostile
   offer of silent addresses then holds 16 descriptors and reaches 16 new addresses per connect
   timeout (7.9 s), not one per Ta. */
#define ZEL_ICE_MAX_PENDING_CONNECTS 16u

/* A candidate of the remote side. */
typedef struct ZelIceRemoteCandidate {
    ZelUint componentNum;
    ZelTransportAddress address;
    ZelWeakPtr_ZelIceMediaStreamInstanceImpl instance;
    ZelUint flags;
} ZelIceRemoteCandidate;
typedef ZelIceRemoteCandidate *ZelIceRemoteCandidatePtr;
ZEL_VECTOR_DECLARE(ZelIceRemoteCandidatePtr)

typedef struct ZelIceRemoteCandidateList {
    ZelVector_ZelIceRemoteCandidatePtr candidates;
    ZelVector_ZelIceRemoteCandidatePtr closedCandidates;
    ZelIceRemoteCandidate *defaultCandidate;
} ZelIceRemoteCandidateList;

/* A check: a local host candidate and a remote candidate of one component. */
struct ZelIceCandidatePair {
    ZelUint64 priority;
    ZelIceCheckState state;
    ZelIceLocalCandidate *localCandidate;
    ZelIceRemoteCandidate *remoteCandidate;
    ZelStunConnection *remotePeerConnection; /* opened through the local candidate's endpoint */
    ZelTime checkTime; /* the start while the check runs, then its duration */
    struct ZelIceValidPair *validPair;
    ZelIpAddressPrefix nat64Prefix; /* all-zero IPv6 when the pair needs no synthesis */
    ZelIceRequestInfo requestInfo;
    ZelIceConnectionType connectionType;
    ZelBool inUse;
    ZelBool useCandidateReceived;
    ZelTimer keepaliveTimer;     /* runs from the check's success: a Binding indication after a quiet interval */
    ZelBool sentSinceKeepalive;  /* media went out on the pair since the keepalive timer last fired */
    ZelBool checkControlling;    /* the role the last check of the pair was sent with */
    ZelBool awaitingPeerCheck;   /* failed on a role conflict: the peer's own check may still come */
    ZelRtpStreamFramer framer;   /* frames a stream connection's packets (RFC 4571) */
    ZelBool haveFramer;
};

/* A pair that a check proved: its local candidate may be one the check discovered. */
typedef struct ZelIceValidPair {
    ZelUint64 priority;
    ZelIceCandidatePair *basePair;
    ZelIceLocalCandidate *localCandidate;
    ZelIceRemoteCandidate *remoteCandidate;
} ZelIceValidPair;
typedef ZelIceValidPair *ZelIceValidPairPtr;
ZEL_VECTOR_DECLARE(ZelIceValidPairPtr)

typedef struct ZelIceValidList {
    ZelVector_ZelIceValidPairPtr checks;
    ZelUint numChecks;
} ZelIceValidList;
typedef ZelIceCandidatePair *ZelIceCandidatePairPtr;
ZEL_VECTOR_DECLARE(ZelIceCandidatePairPtr)

/* Pairs in the order they were formed; each counted in the counter of its state. */
typedef struct ZelIceCheckList {
    ZelVector_ZelIceCandidatePairPtr checks;
    ZelVector_ZelIceCandidatePairPtr closedChecks;
    ZelUint numChecks;
    ZelUint numChecksFrozen;
    ZelUint numChecksWaiting;
    ZelUint numChecksInProgress;
    ZelUint numChecksConfirmed;
} ZelIceCheckList;

/* A request the peer sent before checks started: answered, and acted on once they start (when the
   sender's ufrag is the one the remote state gives). */
typedef struct ZelIcePendingPair {
    ZelIceLocalCandidate *localCandidate;
    ZelTransportAddress source;
    ZelString remoteUfrag; /* the part of the request's USERNAME after the colon */
    ZelUint32 priority;
    ZelBool useCandidate;
} ZelIcePendingPair;
typedef ZelIcePendingPair *ZelIcePendingPairPtr;
ZEL_VECTOR_DECLARE(ZelIcePendingPairPtr)

/* One component of an instance. */
typedef struct ZelIceComponent {
    ZelIceLocalCandidateList localCandidateList;
    ZelIceRemoteCandidateList remoteCandidateList;
    ZelIceCheckList checkList;
    ZelIceValidList validList;
    ZelVector_ZelIcePendingPairPtr pendingList; /* in arrival order */
    ZelUint numChecksSelected; /* of the valid list: 0 or 1 */
    ZelIceCandidatePair *selected;
    ZelInt32 precedence;
    ZelBool precedenceSet;
    ZelBool closed;
} ZelIceComponent;
ZEL_VECTOR_DECLARE(ZelIceComponent)

typedef void (*ZelIceMediaStreamActivityCallback)(ZelIceMediaStream *stream, ZelUint componentNum, ZelTime arrival);
typedef void (*ZelIceMediaStreamPacketReceivedCallback)(ZelIceMediaStream *stream, ZelUint componentNum,
                                                        const ZelUint8 *bytes, ZelSizeT length,
                                                        const ZelTransportAddress *source, ZelTime arrival);
typedef void (*ZelIceMediaStreamComponentClosedCallback)(ZelIceMediaStream *stream, ZelUint componentNum);
typedef void (*ZelIceMediaStreamAddressGatheringProgressCallback)(ZelIceMediaStream *stream, ZelBool complete,
                                                                  ZelBool success,
                                                                  const ZelIceMediaStreamInstance *instance,
                                                                  void *data);
typedef void (*ZelIceMediaStreamConnectivityCheckingCompleteCallback)(ZelIceMediaStream *stream, ZelBool success,
                                                                      const ZelIceMediaStreamInstance *instance,
                                                                      void *data);

struct ZelIceMediaStreamInstanceImpl {
    ZelVector_ZelIceComponent components; /* numbered from 1 */
    ZelUint numComponents;
    ZelString localUfrag;
    ZelString localPassword;
    ZelString remoteUfrag;
    ZelString remotePassword;
    ZelUint64 tieBreaker;
    ZelIceMediaStreamPhaseState addressGatheringState;
    ZelIceMediaStreamPhaseState connectivityCheckingState;
    ZelTimer nominationTimer;
    ZelTimer cleanupTimer;
    ZelTimer lingerTimer;
    ZelTimer releaseTimer; /* every Ta while checking: the connections of failed stream checks close */
    ZelIceMediaStreamAddressGatheringProgressCallback addressGatheringProgressCallback;
    void *addressGatheringProgressData;
    ZelIceMediaStreamConnectivityCheckingCompleteCallback connectivityCheckingCompleteCallback;
    void *connectivityCheckingCompleteData;
    ZelWeakPtr_ZelIceMediaStreamInstanceImpl weakSelf;
    ZelBool lingering; /* in the stream's lingering instances */
    ZelUint index;
    ZelIceMediaStream *stream;
    ZelCallbackGuard callbackGuard;
    ZelSocketAddress stunServerV4;
    ZelSocketAddress stunServerV6;
    ZelBool haveV4StunServer;
    ZelBool haveV6StunServer;
    ZelBool controlling;
    ZelBool gotRemoteIceState;
    ZelBool remoteIceSupported;
    ZelBool remoteIceFlag;
    ZelAllocator *allocator;
    /* Checking started before a full ICE peer gave any candidate (it trickles them): until this
       monotonic time checking waits for them instead of completing; 0 when not waiting. */
    ZelTime awaitingCandidatesUntil;
};
ZEL_VECTOR_DECLARE(ZelIceMediaStreamInstance)

/* Plain record, embedded by its owner. */
struct ZelIceMediaStream {
    ZelVector_ZelTransportAddress interfaces;
    ZelIceMediaStreamInstance activeInstance;
    ZelIceMediaStreamInstance completedInstance; /* may be empty */
    ZelVector_ZelIceMediaStreamInstance lingeringInstances; /* replaced by a restart, closed on stop */
    ZelUint nextInstanceIndex;
    ZelIceMultimediaSession session;
    ZelUint streamIdx; /* all ones until added */
    ZelIceMediaStreamActivityCallback activityCallback;
    ZelIceMediaStreamPacketReceivedCallback packetReceivedCallback;
    ZelIceMediaStreamComponentClosedCallback componentClosedCallback;
    void *userData;
    ZelBool wantAddressGatheringTimer;
    ZelBool wantConnectivityCheckingTimer;
    ZelBool connectivityCheckingStarted;
    ZelAllocator *allocator;
};

/* NULL, with nothing left behind, for zero components, no interfaces or a failed allocation. */
ZelIceMediaStream *ZelIceMediaStreamConstruct(ZelIceMediaStream *stream, ZelUint numComponents,
                                              ZelIceMultimediaSession *session,
                                              const ZelVector_ZelTransportAddress *interfaces,
                                              ZelIceMediaStreamActivityCallback activityCallback,
                                              ZelIceMediaStreamPacketReceivedCallback packetCallback,
                                              ZelIceMediaStreamComponentClosedCallback componentClosedCallback,
                                              void *userData, ZelAllocator *allocator);
void ZelIceMediaStreamDestruct(ZelIceMediaStream *stream);
/* Stops every instance: no callback enters them afterwards; phases still running end with a
   last callback reporting failure. */
void ZelIceMediaStreamStop(ZelIceMediaStream *stream);
/* Stops the stream and starts over with a new active instance. */
ZelBool ZelIceMediaStreamReset(ZelIceMediaStream *stream);

ZelUint ZelIceMediaStreamGetNumComponents(ZelIceMediaStream *stream);
ZelBool ZelIceMediaStreamSetNumComponents(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance,
                                          ZelUint n);
ZelBool ZelIceMediaStreamGetLocalCredentials(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance,
                                             ZelString *ufrag, ZelString *password, ZelBool *flag);
ZelBool ZelIceMediaStreamGotRemoteIceState(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance);
/* Addresses of the selected pair of a component (from 1): the valid pair's local or remote
   candidate, or the selected pair's own ("Base") ones; on the given instance (empty: the current
   one) or, for the Active getters, on the active instance. False without a selected pair or for a
   component beyond the active instance's. Local addresses on relaying plug-ins read as relayed,
   except through the Active getter. */
ZelBool ZelIceMediaStreamGetSelectedLocalAddress(ZelIceMediaStream *stream, ZelUint componentNum,
                                                 const ZelIceMediaStreamInstance *instance, ZelTransportAddress *out);
ZelBool ZelIceMediaStreamGetSelectedBaseLocalAddress(ZelIceMediaStream *stream, ZelUint componentNum,
                                                     const ZelIceMediaStreamInstance *instance, ZelTransportAddress *out);
ZelBool ZelIceMediaStreamGetSelectedRemoteAddress(ZelIceMediaStream *stream, ZelUint componentNum,
                                                  const ZelIceMediaStreamInstance *instance, ZelTransportAddress *out);
ZelBool ZelIceMediaStreamGetSelectedBaseRemoteAddress(ZelIceMediaStream *stream, ZelUint componentNum,
                                                      const ZelIceMediaStreamInstance *instance, ZelTransportAddress *out);
ZelBool ZelIceMediaStreamGetActiveSelectedLocalAddress(ZelIceMediaStream *stream, ZelUint componentNum,
                                                       ZelTransportAddress *out);
ZelBool ZelIceMediaStreamGetActiveSelectedRemoteAddress(ZelIceMediaStream *stream, ZelUint componentNum,
                                                        ZelTransportAddress *out);

/* The instance's number, or all ones for an empty handle. */
ZelUint ZelIceMediaStreamInstanceGetIndex(const ZelIceMediaStreamInstance *instance);
/* The current instance's number. */
ZelUint ZelIceMediaStreamGetInstanceNumber(ZelIceMediaStream *stream);

/* Starts gathering on the instance (NULL: the current one; it must be in its startup state):
   host candidates on every interface, for every component. *complete (may be NULL) tells whether
   gathering ended at once; the callback then is not called. False when no interface started. */
ZelBool ZelIceMediaStreamStartAddressGathering(ZelIceMediaStream *stream, ZelIceMediaStreamInstance *instance,
                                               ZelIceMediaStreamAddressGatheringProgressCallback callback,
                                               void *data, ZelBool *complete);
/* Replaces the interface list. While the active instance gathers, each new interface (no current
   one on the same plug-in, socket address and TCP type) is started at once; *gathered (may be
   NULL) tells whether gathering was running. False when a new interface fails to start or the
   list cannot be copied. */
ZelBool ZelIceMediaStreamSetInterfaces(ZelIceMediaStream *stream, const ZelVector_ZelTransportAddress *interfaces,
                                       ZelBool *gathered);
/* Copies of the component's local candidate addresses in list order (only Valid ones when
   asked); relaying plug-ins' addresses read as relayed. False for a component of 0 or beyond. */
ZelBool ZelIceMediaStreamGetLocalCandidates(ZelIceMediaStream *stream, ZelUint componentNum,
                                            const ZelIceMediaStreamInstance *instance,
                                            ZelVector_ZelTransportAddress *out, ZelBool validOnly);
/* For the session's host address index: whether one of the stream's Valid host candidates lies
   on the address (plug-in, IP address and scope; ports aside), and its index; otherwise *index
   becomes at least one more than every index the stream uses. Session lock held. */
ZelBool ZelIceMediaStreamFindAddressIndex(ZelIceMediaStream *stream, const ZelTransportAddress *address,
                                          ZelUint *index);

/* Starts checks on the instance (NULL: the current one) once gathering has started and the
   remote state is known: pairs for every component with remote candidates, the first ones
   Waiting by foundation, the others Frozen. The callback comes once checking completes, at once
   (with success) when no component has remote candidates. */
ZelBool ZelIceMediaStreamStartConnectivityChecking(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance,
                                                   ZelIceMediaStreamConnectivityCheckingCompleteCallback callback,
                                                   void *data);
/* Appends a remote candidate record to the component (the remote state's own insertion); NULL
   when it cannot be made. */
ZelIceRemoteCandidate *ZelIceMediaStreamAddRemoteCandidate_(ZelIceMediaStream *stream,
                                                            const ZelIceMediaStreamInstance *instance,
                                                            ZelUint componentNum, const ZelTransportAddress *address);
/* Sets the NAT64 prefixes of a local candidate's host record; tests and the resolver's answer. */
ZelBool ZelIceMediaStreamSetNat64Prefixes_(ZelIceLocalCandidate *candidate, const ZelVector_ZelIpAddressPrefix *prefixes);
/* The next ordinary check to start: the Waiting pair of highest priority over every component,
   else the Frozen one; ties keep the first found. NULL when none. Session lock held. */
ZelIceCandidatePair *ZelIceMediaStreamFindHighestPriorityWaitingCheck(ZelIceMediaStream *stream,
                                                                      const ZelIceMediaStreamInstance *instance);
/* Whether the active instance checks a pair of these foundations (never for a remote
   foundation beginning with "!"), and unfreezing such pairs. */
ZelBool ZelIceMediaStreamHasCheckFoundation(ZelIceMediaStream *stream, const ZelString *local, const ZelString *remote);
void ZelIceMediaStreamUnfreezeCheckFoundation(ZelIceMediaStream *stream, const ZelString *local, const ZelString *remote);

/* A candidate's priority: type preference t (host 126, server-reflexive 100, peer-reflexive 110,
   relayed 0, plus the adjustment, clamped to 0..127), transport preference e (15 datagram, else 6),
   TCP-type preference f (7 for datagram and untyped stream candidates, active 5, passive 2,
   simultaneous-open 7), address index a (0..63), sub-index b (0..7), component c (1..256):
   t<<24 | e<<20 | f<<17 | (7-b)<<14 | (63-a)<<8 | (256-c), or with the session's addressIndexFirst
   (63-a)<<25 | t<<18 | e<<14 | f<<11 | (7-b)<<8 | (256-c). tcpType NULL: none. */
ZelUint32 ZelIceCalculateCandidatePriority(ZelTransportAddressType type, const ZelIceMediaStream *stream,
                                           ZelUint addressIndex, ZelUint subIndex, ZelUint componentNum,
                                           ZelBool isDatagram, const ZelTransportAddressConnectionMode *tcpType,
                                           ZelInt adjustment);
/* The pair priority from the controlling side's candidate priority g and the controlled side's d:
   2^32 min(g, d) + 2 max(g, d) + (g > d). */
ZelUint64 ZelIceCalcPairPriority(ZelUint32 controlling, ZelUint32 controlled);
/* The foundation texts of local candidates on the host address index: "H<index>" (host),
   "S<index>" (server-reflexive), "St<index>" for static mapping 0 and "St<index>-<n+1>" for
   mapping n >= 1. NULL (x unchanged) when the string cannot grow. */
ZelString *ZelIceFormatHostFoundation(ZelString *x, ZelUint addressIndex);
ZelString *ZelIceFormatServerReflexiveFoundation(ZelString *x, ZelUint addressIndex);
ZelString *ZelIceFormatStaticMappingFoundation(ZelString *x, ZelUint addressIndex, ZelUint mapping);

/* The Binding request of a check, a nomination or a server-reflexive request, attributes in this
   order: USERNAME (username not NULL), PRIORITY (addPriority), USE-CANDIDATE (useCandidate),
   ICE-CONTROLLING or ICE-CONTROLLED with the tie-breaker (addRole), MESSAGE-INTEGRITY (a
   non-empty password), and FINGERPRINT always last. NULL, with an ERROR record and nothing
   held, when a step fails. */
ZelStunMessage *ZelIceBuildBindingRequest(ZelStunMessage *msg, const char *username, ZelSizeT usernameLength,
                                          const char *password, ZelSizeT passwordLength, ZelUint32 priority,
                                          ZelBool addPriority, ZelBool useCandidate, ZelBool addRole,
                                          ZelBool controlling, ZelUint64 tieBreaker, ZelAllocator *allocator);
/* The mapped address of a Binding success response: XOR-MAPPED-ADDRESS when present, else
   MAPPED-ADDRESS. False, with a WARNING record, for another method, an error response (487
   included), another class, a comprehension-required attribute outside those a Binding response
   may carry (USERNAME, which some agents echo, is one it may), or no mapped address. */
ZelBool ZelIceParseBindingResponse(const ZelStunMessage *msg, ZelSocketAddress *mapped);

/* The IP precedence of a component's traffic (from 1; beyond the active instance's components is
   an assertion failure): applied at once to the sockets of its host candidates and the connections
   of its pairs (only the selected pair's once there is one), on the active and on the completed
   instance, and to every socket and connection made for the component later, restarts included.
   True when no socket or connection was there to take it or any of them took it. */
ZelBool ZelIceMediaStreamSetComponentPrecedence(ZelIceMediaStream *stream, ZelUint componentNum, ZelInt32 precedence);

/* Media on the selected pair of a component of the completed instance, through the pair's local
   candidate and connection. False without a completed instance (silently) or without a selected
   pair (with an ERROR record). */
ZelBool ZelIceMediaStreamSend(ZelIceMediaStream *stream, ZelUint componentNum, const void *bytes, ZelUint length);
ZelBool ZelIceMediaStreamSendMsg(ZelIceMediaStream *stream, ZelUint componentNum, const ZelGatherBuffer *buffers,
                                 ZelUint bufferCount);
/* The selected pair's socket and transport connection of a component of the completed instance,
   or NULL. */
ZelTransportSocket *ZelIceMediaStreamGetSocket(ZelIceMediaStream *stream, ZelUint componentNum);
ZelTransportConnection *ZelIceMediaStreamGetConnection(ZelIceMediaStream *stream, ZelUint componentNum);

/* The remote side's ICE state from its description. ufrag and password (either may be NULL) both
   given: the peer does ICE; otherwise it does not and the default candidates carry the media. The
   role: controlling when the remote side is lite or the local side made the offer. instance NULL:
   the current instance; a handle of the stream's: that instance (a second, different state for it
   is refused); an empty handle: the stream's, recognising a restart by the remote side (new
   credentials): a new instance, returned in the handle, replaces the active one, and the local side
   becomes the answerer. False, nothing changed, for a ufrag with an empty password, an instance of
   another stream or a failure. */
ZelBool ZelIceMediaStreamSetRemoteIceState(ZelIceMediaStream *stream, const ZelString *ufrag, const ZelString *password,
                                           ZelBool remoteLite, ZelBool localOfferer, ZelIceMediaStreamInstance *instance);
/* The remote candidates of a component (from 1) on the instance (NULL or empty: the current one).
   Before checks they are stored (with ICE each needs a foundation and a priority); while checks run
   new ones get checks, known ones are updated and peer-reflexive ones learned from checks take the
   signalled form. A completed instance takes none (true). False for a component beyond the active
   instance's, an address without foundation or priority where one is needed, or a failure (the
   candidates before it stay). */
ZelBool ZelIceMediaStreamSetRemoteAddresses(ZelIceMediaStream *stream, ZelUint componentNum,
                                            const ZelIceMediaStreamInstance *instance,
                                            const ZelVector_ZelTransportAddress *addresses);
/* Copies the active instance into an empty handle; false when the handle is NULL or holds one. */
ZelBool ZelIceMediaStreamGetActiveInstance(ZelIceMediaStream *stream, ZelIceMediaStreamInstance *out);
/* The phases of the given (empty: the current) instance; 3 for an instance of another stream. */
ZelIceMediaStreamPhaseState ZelIceMediaStreamGetAddressGatheringState(ZelIceMediaStream *stream,
                                                                      const ZelIceMediaStreamInstance *instance);
ZelIceMediaStreamPhaseState ZelIceMediaStreamGetConnectivityCheckingState(ZelIceMediaStream *stream,
                                                                          const ZelIceMediaStreamInstance *instance);

/* One step of timer A for the stream. */
void ZelIceMediaStreamDoGatheringStep(ZelIceMediaStream *stream);
void ZelIceMediaStreamDoCheckingStep(ZelIceMediaStream *stream);

#ifdef __cplusplus
}
#endif

#endif
