// The ICE agent state that every media stream of one client media session shares: the local
// credentials and tie-breaker, the STUN server, the one recursive lock of all its streams, the
// table of streams (their order for foundation sharing) and timer A, which paces the STUN
// transactions of all streams to one per Ta.
#ifndef ZEL_ICE_MULTIMEDIA_SESSION_H
#define ZEL_ICE_MULTIMEDIA_SESSION_H

#include "Os/ZelAllocator.h"
#include "Os/ZelCallbackGuard.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSharedPtr.h"
#include "Os/ZelTime.h"
#include "Os/ZelTimer.h"
#include "Transport/ZelHost.h"
#include "Transport/ZelSocketAddress.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelIceMediaStream ZelIceMediaStream;
typedef struct ZelIceMultimediaSessionImpl ZelIceMultimediaSessionImpl;

/* A shared handle to the impl. */
typedef ZelSharedPtr ZelIceMultimediaSession;

ZEL_WEAK_PTR_DEFINE(ZelIceMultimediaSessionImpl)

typedef ZelIceMediaStream *ZelIceMediaStreamPtr;
ZEL_VECTOR_DECLARE(ZelIceMediaStreamPtr)

/* A configured one-to-one NAT mapping of a local address. */
typedef struct ZelIceStaticMapping {
    ZelTransportAddress local;
    ZelTransportAddress mapped;
} ZelIceStaticMapping;
ZEL_VECTOR_DECLARE(ZelIceStaticMapping)

/* Gives the static-mapping addresses of a host candidate. */
typedef ZelBool (*ZelIceStaticMappingCallback)(void *data, const ZelTransportAddress *host,
                                               ZelVector_ZelTransportAddress *mapped);

/* Sees every timer A step before it runs (gathering true, else checking); tests only. */
typedef void (*ZelIceMultimediaSessionStepObserver_)(void *data, ZelIceMediaStream *stream, ZelBool gathering);

struct ZelIceMultimediaSessionImpl {
    ZelMutex mutex; /* recursive; the lock of every stream of the session */
    ZelCallbackGuard callbackGuard; /* timer A's callback */
    ZelString localUfrag;           /* 4 characters */
    ZelString localPassword;        /* 22 characters */
    ZelUint64 tieBreaker;
    ZelTime timerAInterval; /* Ta, 20 ms */
    ZelTimer timerA;
    ZelTime keepaliveInterval; /* 15 s */
    ZelTime lingerInterval;    /* 1 s */
    ZelWeakPtr_ZelIceMultimediaSessionImpl weakSelf; /* timer A's data */
    ZelVector_ZelIceMediaStreamPtr mediaStreams;      /* a removed stream leaves a null slot */
    ZelUint streamCount;
    ZelUint streamTimerACount; /* streamTimerACount <= streamCount <= size of mediaStreams */
    ZelUint streamTimerAIdx;
    ZelUint remotePeerReflexiveCount;
    ZelIceStaticMappingCallback staticMappingCallback;
    void *staticMappingData;
    ZelVector_ZelIceStaticMapping staticMappings;
    ZelBool addressIndexFirst;
    ZelBool nat64Discovery;
    ZelHost stunServerHost;
    ZelBool haveStunServer;
    ZelSocketAddress *stunServerV4; /* inside stunServerHost, or NULL */
    ZelSocketAddress *stunServerV6;
    ZelBool offerer;
    ZelBool offererSet;
    ZelBool nominateAfterAllChecks;
    ZelTimerManager *timerManager;
    ZelAllocator *allocator;
    ZelIceMultimediaSessionStepObserver_ stepObserver_; /* tests only */
    void *stepObserverData_;
};

/* The impl behind a handle. */
static inline ZelIceMultimediaSessionImpl *ZelIceMultimediaSessionGetImpl(const ZelIceMultimediaSession *s)
{
    return (ZelIceMultimediaSessionImpl *)ZelSharedPtrGet(s);
}

/* Builds the impl and the handle; NULL, with nothing taken, on any failure. */
ZelIceMultimediaSession *ZelIceMultimediaSessionConstruct(ZelIceMultimediaSession *s, ZelTimerManager *timerManager,
                                                          ZelAllocator *allocator);
/* Releases this handle; the last one destroys the impl. */
void ZelIceMultimediaSessionDestruct(ZelIceMultimediaSession *s);

/* Resolves the STUN server (port 0 means 3478); a NULL name clears it and succeeds. False when
   the name does not resolve to any address. */
ZelBool ZelIceMultimediaSessionSetStunServer(ZelIceMultimediaSession *s, const char *name, ZelUint16 port);

/* Called by the stream's construction and destruction. */
ZelBool ZelIceMultimediaSessionAddMediaStream(ZelIceMultimediaSession *s, ZelIceMediaStream *stream);
void ZelIceMultimediaSessionRemoveMediaStream(ZelIceMultimediaSession *s, ZelIceMediaStream *stream);

/* The stream's wants of timer A; the timer runs while any stream wants it. */
void ZelIceMultimediaSessionSetWantAddressGatheringTimer(ZelIceMultimediaSession *s, ZelIceMediaStream *stream,
                                                         ZelBool want);
void ZelIceMultimediaSessionSetWantConnectivityCheckingTimer(ZelIceMultimediaSession *s, ZelIceMediaStream *stream,
                                                             ZelBool want);
void ZelIceMultimediaSessionSetStreamCheckingStarted(ZelIceMultimediaSession *s, ZelIceMediaStream *stream,
                                                     ZelBool started);

/* The small number of a local host address shared by all streams: the index of a Valid host
   candidate of a stream with the current credentials on the same plug-in, IP address and scope,
   else one more than the largest in use (0 when none). Always true. */
ZelBool ZelIceMultimediaSessionGetHostAddressIndex(ZelIceMultimediaSession *s, const ZelTransportAddress *address,
                                                   ZelUint *index);

/* Foundation sharing between streams that check: whether no earlier checking stream has a pair of
   these foundations, and unfreezing them in the other checking streams. Session lock held. */
ZelBool ZelIceMultimediaSessionStreamIsFirstWithCheckFoundation(ZelIceMultimediaSession *s, ZelIceMediaStream *stream,
                                                                 const ZelString *local, const ZelString *remote);
void ZelIceMultimediaSessionUnfreezeCheckFoundation(ZelIceMultimediaSession *s, ZelIceMediaStream *stream,
                                                    const ZelString *local, const ZelString *remote);

/* Diagnostic, when WARNING records of "ZelIce" are wanted: warns of every component of another
   stream (or another component of this one) whose selected pair has other foundations than a
   component of this stream, except for pairs learned as peer-reflexive on both sides. */
void ZelIceMultimediaSessionCompareSelectedFoundations(ZelIceMultimediaSession *s, ZelIceMediaStream *stream);

/* The source of static-mapping addresses of host candidates (NULL: none), asked for each host
   candidate that gathering makes from then on. */
void ZelIceMultimediaSessionSetStaticMappingCallback(ZelIceMultimediaSession *s, ZelIceStaticMappingCallback callback,
                                                     void *data);
/* Adds a configured one-to-one NAT mapping: host candidates on the local address's plug-in (or one
   of its type) and IP address get a candidate on the mapped IP address with their own port. False,
   nothing added, when the copy fails. */
ZelBool ZelIceMultimediaSessionAddStaticMapping(ZelIceMultimediaSession *s, const ZelTransportAddress *local,
                                                const ZelTransportAddress *mapped);
/* Whether IPv6 host candidates look for NAT64 prefixes (true at construction), and whether the
   address index ranks above the type preference in candidate priorities (false at construction). */
void ZelIceMultimediaSessionSetNat64Discovery(ZelIceMultimediaSession *s, ZelBool discover);
void ZelIceMultimediaSessionSetAddressIndexFirst(ZelIceMultimediaSession *s, ZelBool first);
/* Whether a component is nominated only once it has no frozen, waiting or running checks (false at
   construction). */
void ZelIceMultimediaSessionSetNominateAfterAllChecks(ZelIceMultimediaSession *s, ZelBool after);
void ZelIceMultimediaSessionSetOfferer(ZelIceMultimediaSession *s, ZelBool offerer);
/* True, with a WARNING record, while no side has been set. */
ZelBool ZelIceMultimediaSessionGetOfferer(ZelIceMultimediaSession *s);

/* New ufrag, password and tie-breaker; the offerer is unset again. False, nothing changed, when
   a step fails. */
ZelBool ZelIceMultimediaSessionRegenerateCredentials(ZelIceMultimediaSession *s);
/* Regenerates only when the given credentials are the session's current ones; true otherwise. */
ZelBool ZelIceMultimediaSessionRenewCredentialsIfCurrent(ZelIceMultimediaSession *s, const ZelString *ufrag,
                                                          const ZelString *password);

/* A random text of `bits` bits of the base64 alphabet: floor((bits - 1) / 6) + 1 characters.
   NULL (x emptied) when the random source or the string fails. */
ZelString *ZelIceMultimediaSessionMakeRandomString_(ZelString *x, ZelUint bits);

void ZelIceMultimediaSessionSetStepObserver_(ZelIceMultimediaSession *s, ZelIceMultimediaSessionStepObserver_ observer,
                                             void *data);

#ifdef __cplusplus
}
#endif

#endif
