// What the media stream's source files share: the instance lock and calls, the candidate and pair
// steps that one concern starts and another ends, and the timers' expiries.
#ifndef ZEL_ICE_ICE_MEDIA_STREAM_INTERNAL_H
#define ZEL_ICE_ICE_MEDIA_STREAM_INTERNAL_H

#include "Ice/ZelIceMediaStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Ice/ZelIceModule.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelTime.h"
#include "Stun/ZelStunMessage.h"
#include "Transport/ZelHost.h"
#include "Transport/ZelSocketEngine.h"
#include "Utils/ZelVectorImpl.h"

namespace zel::icestream {

void DestroyPendingPair(ZelIcePendingPair *p, ZelAllocator *allocator);

// A request goes out: its kind and a view of its transaction id, by which it can be stopped.
void BeginRequest(ZelIceRequestInfo *info, ZelIceStunRequestType type, const ZelStunMessage *msg);

// The request is over (answered, failed, stopped or never sent).
void EndRequest(ZelIceRequestInfo *info);

// A closed record's request goes to whoever stops it: the record holds none afterwards, and the
// report of the stop (or of any other end) finds nothing to act on. *id stays empty without one.
void TakeRequest(ZelIceRequestInfo *info, ZelDataBuffer *id);

class SessionLock {
public:
    explicit SessionLock(ZelIceMediaStream *stream)
        : mutex_(&ZelIceMultimediaSessionGetImpl(&stream->session)->mutex)
    {
        ZelMutexLock(mutex_);
    }
    explicit SessionLock(ZelIceMultimediaSessionImpl *impl) : mutex_(&impl->mutex) { ZelMutexLock(mutex_); }
    ~SessionLock() { ZelMutexUnlock(mutex_); }
    SessionLock(const SessionLock &) = delete;
    SessionLock &operator=(const SessionLock &) = delete;

private:
    ZelMutex *mutex_;
};

ZelIceMediaStreamInstanceImpl *Impl(const ZelIceMediaStreamInstance *instance);

// A callback's entry into an instance: a strong reference from the weak one its candidate keeps
// (the instance is alive while its sockets and timers can call) and its callback guard entered;
// false when the instance is gone or stopping. Leaves the guard, then lets go, on the way out.
class InstanceCall {
public:
    explicit InstanceCall(ZelWeakPtr_ZelIceMediaStreamInstanceImpl *weak)
    {
        if (ZelWeakPtr_ZelIceMediaStreamInstanceImplLock(weak, &strong) == nullptr) return;
        if (ZelCallbackGuardEnterCallback(&impl()->callbackGuard)) {
            entered_ = true;
            return;
        }
        ZelSharedPtrDestruct(&strong);
    }
    ~InstanceCall()
    {
        if (!entered_) return;
        ZelCallbackGuardLeaveCallback(&impl()->callbackGuard);
        ZelSharedPtrDestruct(&strong);
    }
    InstanceCall(const InstanceCall &) = delete;
    InstanceCall &operator=(const InstanceCall &) = delete;
    explicit operator bool() const { return entered_; }
    ZelIceMediaStreamInstanceImpl *impl() const { return Impl(&strong); }

    ZelSharedPtr strong;

private:
    bool entered_ = false;
};

// The instance an operation means: the given one when it belongs to the stream, the current
// one for an empty handle, NULL for an instance of another stream. Under the session lock.
ZelIceMediaStreamInstanceImpl *PickInstance(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance);

// Ends what an instance still has running: its timers stop, and phases in progress complete
// with failure through their callbacks (called without the lock).
void CloseOutstandingInstanceState(ZelIceMediaStream *stream, ZelIceMediaStreamInstance *instance);

// A new instance replacing the old one of the stream: the same number of components, each
// keeping the IP precedence chosen for it. Session lock held.
ZelIceMediaStreamInstance *CreateInstanceFrom(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *old,
                                              ZelIceMediaStreamInstance *out);

// What a local restart takes from the instance it replaces, for after the lock.
struct Restart {
    ZelIceMediaStreamInstance old;
    ZelIceMediaStreamAddressGatheringProgressCallback progress = nullptr;
    void *progressData = nullptr;
    ZelIceMediaStreamConnectivityCheckingCompleteCallback complete = nullptr;
    void *completeData = nullptr;
    Restart() { ZelSharedPtrConstructEmpty(&old); }
    ~Restart() { ZelSharedPtrDestruct(&old); }
    Restart(const Restart &) = delete;
    Restart &operator=(const Restart &) = delete;
};

// A local ICE restart: a new active instance with fresh credentials; an active instance that
// already gathered lingers, its running phases ended. Session lock held.
bool RestartActiveInstance(ZelIceMediaStream *stream, Restart *restart);

bool IsRemoteLearned(const ZelIceRemoteCandidate *c);

ZelIceComponent *ComponentOf(ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum);

// The component's precedence, when one was chosen, on a socket or connection made for it.
void ApplyPrecedence(const ZelIceComponent *comp, ZelTransportSocket *socket);

void ApplyPrecedence(const ZelIceComponent *comp, ZelStunConnection *connection);

ZelTransportAddressType TypeOf(const ZelIceLocalCandidate *c);

ZelUint32 PriorityOf(const ZelIceLocalCandidate *c);

void ChangeLocalCandidateState(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c,
                               ZelTransportAddressState state, ZelBool inProgress);

void DestroyLocalCandidate(ZelIceLocalCandidate *c, ZelAllocator *allocator);

void DestroyRemoteCandidate(ZelIceRemoteCandidate *c, ZelAllocator *allocator);

ZelIceLocalCandidate *AddLocalCandidate(const ZelTransportAddress *address, ZelIceMediaStreamInstanceImpl *impl,
                                        ZelUint componentNum, ZelBool onDefaultInterface);

const char *PlugInName(ZelTransport *t);

// The relayed socket started (or failed to): the candidate takes the relayed address as its own,
// with the foundation and priority of its address index, and joins the checks already running.
// Session lock held.
void FinishRelayedHostCandidate(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c, bool success, ZelSocketStatus status);

// One gathering step: the first waiting server-reflexive candidate asks the STUN server for its
// mapped address. Session lock held.
void StartServerReflexiveCandidate(ZelIceMediaStreamInstanceImpl *impl);

// Reports how gathering stands; completes it when nothing is waiting, in progress or resolving.
bool CheckGatherProgress(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance, bool initial);

// Every candidate of the instance goes to the closed lists, stopped; destroyed later outside
// the lock.
void CloseLocalCandidates(ZelIceMediaStreamInstanceImpl *impl);

// Ends what the closed records of the instance still hold, outside the lock (stopping an endpoint,
// a request or a timer waits for its callbacks, which take the lock): the endpoints of closed host
// candidates stop first; then the requests, keepalive timers and connections of closed pairs and of
// closed server-reflexive candidates end; then closed host candidates are destroyed with their
// sockets. Closed pairs and candidates without a socket stay as inert records until the instance
// goes: a live endpoint (the selected pair's) may still be handing one of them an answer.
// A closed record hands its request over to the stop under the lock, so that it never names a
// transaction again: an answer or timeout that ended the transaction while the instance's guard was
// stopping reaches no record, and a record left holding it would have a later pass (the stream
// stopped a second time) stop it at the endpoint of a candidate destroyed meanwhile.
void DestroyClosedInstanceState(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl);

// Closes the connections of failed checks over stream transports (refused, timed out connecting,
// failed or given up), outside the lock: each holds a descriptor, and one still connecting goes on
// sending SYNs, which nothing would stop before the instance's cleanup.
void ReleaseFailedConnections(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl);

bool SameTransport(ZelTransport *a, ZelTransport *b);

void ChangeCheckState(ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair, ZelIceCheckState state);

const ZelString *FoundationOf(const ZelTransportAddress *a);

ZelIceCandidatePair *AddCheck(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *local,
                              ZelIceRemoteCandidate *remote, bool triggered, const ZelIpAddressPrefix *prefix);

const ZelTransportAddressConnectionMode *TcpTypeOf(const ZelTransportAddress *a);

// The pairs of one local candidate with the component's remote candidates; with nat64Only only
// those an IPv6 host candidate forms through its NAT64 prefixes with IPv4 remote candidates.
bool ConstructCheckListForLocalCandidate(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl,
                                         ZelIceLocalCandidate *local, bool nat64Only);

bool HaveWaitingChecks(ZelIceMediaStreamInstanceImpl *impl);

// Whether the pair is a failed check over a stream transport whose connection is done with but
// still open (ReleaseFailedConnections closes it).
bool HoldsFailedConnection(const ZelIceCandidatePair *p);

// Whether starting the pair's check opens a connection: a stream transport's pair without one.
bool NeedsConnect(const ZelIceCandidatePair *p);

// Whether the session has room for one more connect of a check (ZEL_ICE_MAX_PENDING_CONNECTS): the
// connects under way and the failed checks' connections not closed yet count.
// Under the session's lock.
bool MayConnect(ZelIceMediaStream *stream);

// The check a timer A tick starts: the Waiting pair of highest priority, else the Frozen one, of
// those that need no connect while the session has no room for one. Under the session's lock.
ZelIceCandidatePair *NextCheck(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl);

// Fails the checks whose connection has been under way for longer than kCheckConnectTimeout.
// Under the session's lock.
void ExpirePendingConnects(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl);

// Completes checking when every component in use has a selected pair or nothing left to try.
void CheckConnectivityComplete(ZelIceMediaStream *stream, const ZelIceMediaStreamInstance *instance);

std::string RemoteText(const ZelIceRemoteCandidate *c);

std::string AddressText(const ZelIceLocalCandidate *c);

// The first Valid local candidate of the component on the same transport and socket address.
ZelIceLocalCandidate *FindLocalCandidate(ZelTransport *t, ZelIceMediaStreamInstanceImpl *impl, const ZelSocketAddress *sa,
                                         ZelUint componentNum);

const char *Foundation(const ZelTransportAddress *a);

void FailPair(ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair);

void CompleteConnectivityCheck(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair);

// Starts the pair's check. One that has to open a connection does so only on a timer A tick
// (`paced`) with room for it in the session; otherwise it stays Waiting for a tick.
void StartConnectivityCheck(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair,
                            bool paced = false);

std::string ConnectionRemoteText(ZelTransportConnection *c, ZelSocketAddress *out, bool *ok);

// A check's response: the endpoint matched it to the pair's request and checked its integrity.
void ConnectivityCheckResponseReceived(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl,
                                       ZelIceCandidatePair *pair, const ZelStunMessage *msg, ZelStunConnection *connection);

void ConnectivityCheckFailed(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair,
                             ZelStunEndpointRequestStatus status);

bool CompleteDefaultCandidatesForComponent(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl,
                                           ZelIceCandidatePair *pair);

// Connects the component's default candidates directly. False when they cannot be paired or the
// connection fails; a connection still being made completes later.
bool ConnectDefaultCandidatesForComponent(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum);

void BindingRequestResponseReceived(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c, const ZelStunMessage *msg);

// The server's answer to a keepalive: the same mapping keeps the candidate and its timer; a changed
// one (the NAT moved the binding), or none, invalidates it.
void BindingKeepaliveResponseReceived(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c, const ZelStunMessage *msg);

void BindingKeepaliveFailed(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c, ZelStunEndpointRequestStatus status);

// The keepalive timer of a Valid server-reflexive candidate: a bare Binding request to the STUN
// server over the candidate's connection; its answer restarts the timer.
ZelBool StunKeepaliveExpiry(ZelTimer *, void *data);

void BindingRequestFailed(ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *c, ZelStunEndpointRequestStatus status);

void IceOnMessage(ZelStunEndpoint *ep, ZelStunMessage *msg, const ZelDataBuffer *packet, ZelStunConnection *connection, void *,
                  void *requestUserData, const ZelSocketPacketInfo *info);

void IceOnConnectComplete(ZelStunEndpoint *ep, ZelStunConnection *, void *connectionUserData, ZelBool success,
                          ZelSocketStatus status);

// A connection the peer opened to a host candidate. For a peer without ICE a stream connection
// carries the media only when it comes from the IP address of the component's remote default
// candidate; any other is refused. Everything else is accepted as the endpoint would, with the
// endpoint as its data (checks on such connections come with the peer's requests).
void *IceOnNewConnection(ZelStunEndpoint *ep, ZelStunConnection *connection);

// The connection of a pair closed: a check's pair fails; when it carried the selected pair the
// owner hears of the component's loss.
void IceOnConnectionClosed(ZelStunEndpoint *ep, ZelStunConnection *, void *connectionUserData, ZelInt);

// A candidate's socket finished an asynchronous start: a relayed host candidate learns its
// address (or fails), and checks that it brings may want timer A.
void IceOnStartComplete(ZelStunEndpoint *ep, ZelBool success, ZelSocketStatus status);

// A candidate's socket closed under it: the gathering and checking states are looked at again.
void IceOnSocketClosed(ZelStunEndpoint *ep, ZelSocketStatus status);

// The resolver's answer for a candidate's NAT64 prefixes, on a resolver thread.
void Nat64ResolutionCompleted(ZelHostRequest *request, void *data, ZelHostStatus status, ZelHost *result, ZelInt);
// Keeps what a finished NAT64 look-up said for the candidate's address, for every later call.
void ZelIceLearnNat64Prefixes_(const ZelIceLocalCandidate *c, ZelHostStatus status);

void IceOnRequestFailed(ZelStunEndpoint *ep, ZelStunEndpointRequestStatus status, void *requestUserData);

// The component's remote candidate with this transport (the same plug-in or one of its type) and
// socket address, first in list order.
ZelIceRemoteCandidate *FindRemoteCandidate(ZelTransport *t, ZelIceMediaStreamInstanceImpl *impl, const ZelSocketAddress *sa,
                                           ZelUint componentNum);

// A remote peer-reflexive candidate from an incoming check's source, with a session-wide
// foundation "*P<n>"; its priority comes from the request.
ZelIceRemoteCandidate *AddRemotePeerReflexiveCandidate(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl,
                                                       ZelUint componentNum, const ZelTransportAddress *source);

ZelIceCandidatePair *FindCandidatePair(ZelIceMediaStreamInstanceImpl *impl, const ZelIceLocalCandidate *local,
                                       const ZelIceRemoteCandidate *remote);

ZelUint64 PairPriority(const ZelIceMediaStreamInstanceImpl *impl, const ZelIceLocalCandidate *local, const ZelIceRemoteCandidate *remote);

// The pair becomes its component's selected pair unless one of higher priority is selected
// already; the component's defaults follow it and its unfinished checks stop.
void SelectNominatedPair(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair);

// The controlling side nominates a component's best pair once it is confirmed; while a better pair
// is still being checked it waits, bounded by the nomination timer (which takes confirmed pairs only).
void MaybeNominateBestValidCheck(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelUint componentNum,
                                 bool confirmedOnly);

void NominationResponseReceived(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair,
                                const ZelStunMessage *msg);

void NominationFailed(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceCandidatePair *pair,
                      ZelStunEndpointRequestStatus status);

// The source of a message or packet: the remote address of the connection it came on.
bool SourceOf(ZelStunConnection *connection, ZelTransportAddress *out);

// Requests that came before checks started become triggered checks when their sender's ufrag is the
// signalled one.
void ProcessPendingTriggeredChecks(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl);

// A request from the peer: validated as RFC 5245 section 7.2 asks (with this system's codes),
// answered, and acted on. Session lock held.
void ConnectivityCheckMessageReceived(ZelIceMediaStream *stream, ZelIceMediaStreamInstanceImpl *impl, ZelIceLocalCandidate *host,
                                      const ZelStunMessage *msg, const ZelDataBuffer *packet, ZelStunConnection *connection);

// A non-STUN packet (media) on a candidate's socket. Before its component has a selected pair it
// reaches the owner only from one of the component's remote candidates (signalled, or learned from a
// validated check), or from anywhere for a peer without ICE; afterwards only on the selected pair.
void IceOnNonStun(ZelStunEndpoint *ep, const ZelUint8 *bytes, ZelUint length, ZelStunConnection *connection, void *,
                  const ZelSocketPacketInfo *info);

// A pair's keepalive: an indication when nothing went out on the pair for an interval; the timer
// runs on until the pair or its connection closes.
ZelBool PairKeepaliveExpiry(ZelTimer *, void *data);

// The instance's timers; their data is the instance's weak reference.
// The wait for better pairs is over: each component nominates its best confirmed pair.
ZelBool NominationTimerExpiry(ZelTimer *, void *data);

// Every Ta while checking is in progress: the failed checks' connections close. Started with the
// checks and restarted only from its own callback, so that no thread that its closes wait for
// (a connection's callback) ever waits for it in turn.
ZelBool ReleaseTimerExpiry(ZelTimer *, void *data);

// A while after checking completed only the selected pairs and their candidates remain.
ZelBool CleanupTimerExpiry(ZelTimer *, void *data);

// A while after a newer instance replaced it, an instance closes everything it still has and
// leaves the stream's lingering list.
ZelBool LingerTimerExpiry(ZelTimer *, void *data);

} // namespace zel::icestream

#endif
