#include "Client/ZelCall.h"

#include <atomic>
#include <limits>
#include <new>
#include <utility>

#include "Client/ZelClientPromoted.h"
#include "Client/ZelClient.h"
#include "Client/ZelClientReceiver.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemoryInternal.h"
#include "Os/ZelTime.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr const char *kFile = "Client/ZelCall";
constexpr ZelTime kWatchdogPeriod = 30000000000LL; // 30 s
constexpr ZelTime kKickInterval = 2000000000LL;    // RTP activity kicks the watchdog at most this often

ZelCallImpl *Impl(const ZelCall *call) { return static_cast<ZelCallImpl *>(call->core.object); }

struct CallLocked : zel::MutexLock {
    explicit CallLocked(ZelCallImpl *call) : MutexLock(&call->mutex) {}
};

// A strong use of the call for the length of a callback path; empty once the application has
// let the call go.
struct Promoted : zel::client::Promoted<ZelCall> {
    explicit Promoted(ZelCallImpl *call) : zel::client::Promoted<ZelCall>(&call->weakSelf) {}
};

ZelUserRaisedCallback Slot(ZelUser *user, ZelUserRaisedCallback ZelUserCallbacks::*slot)
{
    return std::atomic_ref<ZelUserRaisedCallback>(user->callbacks.*slot).load(std::memory_order_acquire);
}

// The user's slot with the user, the call's handle, the arguments and the user's data word,
// between the DEBUG pair naming the callback; nothing once the call is gone.
template <typename... A>
bool Raise(ZelCallImpl *call, ZelUserRaisedCallback ZelUserCallbacks::*slot, const char *name, A... args)
{
    Promoted use(call);
    if (!use.alive) return false;
    ZelUser *user = call->user;
    using Fn = void (*)(ZelUser *, ZelCall *, A..., uintptr_t);
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Enter %s callback", name);
    if (ZelUserRaisedCallback raw = Slot(user, slot)) reinterpret_cast<Fn>(raw)(user, &use.handle, args..., user->userData);
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Leave %s callback", name);
    return true;
}

ZelCallImpl *Owner(void *owner) { return static_cast<ZelCallImpl *>(owner); }

// ---- Life tokens: each "removed" follows its "added" once, children first ----

// The call is connected, so its media starts: the session's resource manager runs from here until
// the call ends (DoDisconnect) or its session goes.
void DoConnect(void *owner)
{
    ZelCallImpl *call = Owner(owner);
    {
        Promoted use(call);
        if (use.alive) (void)ZelClientMediaSessionStartResourceManager(&call->session);
    }
    Raise(call, &ZelUserCallbacks::callAnswered, "CallAnswered");
}
void DoConnectInbound(void *owner)
{
    ZelCallImpl *call = Owner(owner);
    Promoted use(call);
    if (!use.alive) return;
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Starting Resource Controller for inbound call.");
    (void)ZelClientMediaSessionStartResourceManager(&call->session);
}
void DoDisconnect(void *owner)
{
    ZelCallImpl *call = Owner(owner);
    Promoted use(call);
    if (!use.alive) return; // the session's destruction stops the resource manager
    ZelUser *user = call->user;
    using Fn = void (*)(ZelUser *, ZelCall *, ZelInt, uintptr_t);
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Enter CallEnded callback");
    if (ZelUserRaisedCallback raw = Slot(user, &ZelUserCallbacks::callEnded))
        reinterpret_cast<Fn>(raw)(user, &use.handle, ZelInt(call->endReason), user->userData);
    ZelClientMediaSessionStopResourceManager(&call->session);
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Leave CallEnded callback");
}
void DoPeerAdded(const ZelRemoteParticipant *p, void *owner) { Raise(Owner(owner), &ZelUserCallbacks::peerCreated, "PeerCreated", p); }
void DoPeerRemoved(const ZelRemoteParticipant *p, void *owner)
{
    Raise(Owner(owner), &ZelUserCallbacks::peerDestroyed, "PeerDestroyed", p);
}
void DoSourceAdded(const ZelRemoteSource *s, void *owner)
{
    Raise(Owner(owner), &ZelUserCallbacks::peerSourceAdded, "PeerSourceAdded", ZelRemoteSourceGetParticipant(s), s);
}
void DoSourceRemoved(const ZelRemoteSource *s, void *owner)
{
    Raise(Owner(owner), &ZelUserCallbacks::peerSourceRemoved, "PeerSourceRemoved", ZelRemoteSourceGetParticipant(s), s);
}

// Reconciles the peer's sources with the list (empty: every source goes) and, while the peer's
// life lasts, starts the new sources' lives, ends the removed ones' and reports the kept ones.
void UpdatePeerSources(ZelCallImpl *call, const ZelRemoteParticipant *peer, const ZelVector_ZelSource *sources)
{
    ZelVector_ZelRemoteSource added, removed, updated;
    ZelVector_ZelRemoteSourceConstruct(&added, call->allocator);
    ZelVector_ZelRemoteSourceConstruct(&removed, call->allocator);
    ZelVector_ZelRemoteSourceConstruct(&updated, call->allocator);
    ZelRemoteParticipantUpdateSources(peer, sources, &added, &removed, &updated);
    ZelRemoteParticipantLife life;
    if (ZelRemoteParticipantGetLife(peer, &life) != nullptr) {
        for (const ZelRemoteSource *s = added.begin; s != added.end; ++s)
            ZelRemoteSourceStartLife(s, &life, nullptr, DoSourceAdded, DoSourceRemoved, call->allocator);
        for (const ZelRemoteSource *s = removed.begin; s != removed.end; ++s) ZelRemoteSourceEndLife(s);
        if (updated.begin != updated.end) {
            Promoted use(call);
            for (const ZelRemoteSource *s = updated.begin; use.alive && s != updated.end; ++s) {
                ZelRemoteSourceLife sourceLife;
                if (ZelRemoteSourceGetLife(s, &sourceLife) == nullptr) continue;
                ZelUser *user = call->user;
                using Fn = void (*)(ZelUser *, ZelCall *, const ZelRemoteParticipant *, const ZelRemoteSource *, uintptr_t);
                ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Enter PeerSourceUpdated callback");
                if (ZelUserRaisedCallback raw = Slot(user, &ZelUserCallbacks::peerSourceUpdated))
                    reinterpret_cast<Fn>(raw)(user, &use.handle, peer, s, user->userData);
                ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Leave PeerSourceUpdated callback");
                ZelRemoteSourceLifeRelease(&sourceLife);
            }
        }
        ZelRemoteParticipantLifeRelease(&life);
    }
    ZelVector_ZelRemoteSourceDestruct(&updated);
    ZelVector_ZelRemoteSourceDestruct(&removed);
    ZelVector_ZelRemoteSourceDestruct(&added);
}

// The peer's sources go, then its life: peerSourceRemoved and peerDestroyed follow as the last
// copies of the lives go.
void TearDownPeer(ZelCallImpl *call, ZelRemoteParticipant *peer)
{
    if (ZelSharedPtrIsEmpty(&peer->core)) return;
    ZelVector_ZelSource none;
    ZelVector_ZelSourceConstruct(&none, call->allocator);
    UpdatePeerSources(call, peer, &none);
    ZelVector_ZelSourceDestruct(&none);
    ZelRemoteParticipantEndLife(peer);
    ZelRemoteParticipantRelease(peer);
}

ZelBool SendLocalCapabilities(ZelCallImpl *call)
{
    ZelVector_ZelSource sources;
    ZelVector_ZelSourceConstruct(&sources, call->allocator);
    {
        CallLocked lock(call);
        // An ended call has no peer to tell, and its media connections, stopped with it, have no
        // description left to give: the sources that leave it after its end (a hang-up's devices,
        // which leave once the session heard of the end) change nothing on the wire.
        if (call->callLifeState == ZEL_CALLLIFE_Ended) {
            ZelVector_ZelSourceDestruct(&sources);
            return false;
        }
        for (const ZelLocalSource *s = call->localSources.begin; s != call->localSources.end; ++s) ZelLocalSourceAppendSource(s, &sources);
    }
    ZelVector_ZelConnection connections;
    ZelVector_ZelConnectionConstruct(&connections, call->allocator);
    ZelCapabilities capabilities;
    bool made = false;
    if (ZelClientMediaSessionGetConnections(&call->session, &connections) &&
        ZelCapabilitiesConstructWithValues(&capabilities, &sources, &connections,
                                           ZelClientMediaSessionGetLocalCapabilitiesBandwidth(&call->session), 1,
                                           call->allocator) != nullptr) {
        capabilities.limit = 0xFFFFFFFFu; // the further word: no limit
        capabilities.complete = true;     // the source-selection flag
        call->signalingCall->ops->SetLocalCapabilities(call->signalingCall, &capabilities);
        ZelCapabilitiesDestruct(&capabilities);
        made = true;
    }
    ZelVector_ZelConnectionDestruct(&connections);
    ZelVector_ZelSourceDestruct(&sources);
    return made;
}

// Copies of the local-source handles, taken under the mutex.
void CopyLocalSources(ZelCallImpl *call, ZelVector_ZelLocalSource *out)
{
    ZelVector_ZelLocalSourceConstruct(out, call->allocator);
    CallLocked lock(call);
    ZelVector_ZelLocalSourceAssign(out, &call->localSources);
}

// The far end's connections: the session connects to them and every local source chooses the
// codec it sends with from them.
void ApplyRemoteConnections(ZelCallImpl *call, const ZelVector_ZelConnection *connections)
{
    ZelClientMediaSessionConnect(&call->session, connections, false);
    ZelVector_ZelLocalSource sources;
    CopyLocalSources(call, &sources);
    for (const ZelLocalSource *s = sources.begin; s != sources.end; ++s) ZelLocalSourceSetRemoteConnections(s, connections);
    ZelVector_ZelLocalSourceDestruct(&sources);
}

bool FindLocalSource(ZelCallImpl *call, const ZelString *id, ZelLocalSource *out)
{
    CallLocked lock(call);
    for (const ZelLocalSource *s = call->localSources.begin; s != call->localSources.end; ++s)
        if (ZelStringCompare(&ZelLocalSourceGetSource(s)->id, id) == 0) return ZelLocalSourceConstructCopy(out, s) != nullptr;
    return false;
}

void ShowLocalSource(ZelCallImpl *call, const ZelString *id, const ZelSourceShowParameters *parameters)
{
    ZelLocalSource source;
    if (!FindLocalSource(call, id, &source)) return;
    ZelLocalSourceShow_(&source, parameters);
    Raise(call, &ZelUserCallbacks::callLocalSourceShowRequested, "CallLocalSourceShowRequested",
          static_cast<const ZelLocalSource *>(&source), parameters);
    ZelLocalSourceDestruct(&source);
}

void HideLocalSource(ZelCallImpl *call, const ZelString *id)
{
    ZelLocalSource source;
    if (!FindLocalSource(call, id, &source)) return;
    Raise(call, &ZelUserCallbacks::callLocalSourceHideRequested, "CallLocalSourceHideRequested",
          static_cast<const ZelLocalSource *>(&source));
    ZelLocalSourceHide_(&source);
    ZelLocalSourceDestruct(&source);
}

// Brings the peer's sources to the session's remote capabilities as they stand. A report that
// comes while the call connects finds no peer listed yet, and the connection built the peer from
// the capabilities it read before: it marks the sources behind, and the connection reconciles
// them once the peer is listed. One thread reconciles at a time, reading the capabilities afresh
// each round, so that an older reading is never applied after a newer one; a report meanwhile
// sends that thread round again instead of waiting for it.
void ReconcilePeerSources(ZelCallImpl *call)
{
    {
        CallLocked lock(call);
        call->peerSourcesBehind = 1;
        if (call->callLifeState != ZEL_CALLLIFE_Connected || call->reconcilingPeerSources) return;
        call->reconcilingPeerSources = 1;
    }
    for (;;) {
        ZelRemoteParticipant peer;
        {
            CallLocked lock(call);
            // A peer that could not be made leaves the call connected without one.
            const bool have = call->peerSourcesBehind && call->callLifeState == ZEL_CALLLIFE_Connected &&
                              !ZelSharedPtrIsEmpty(&call->peer.core) && ZelRemoteParticipantCopy(&peer, &call->peer) != nullptr;
            call->peerSourcesBehind = 0;
            if (!have) {
                call->reconcilingPeerSources = 0;
                return;
            }
        }
        ZelCapabilities remote;
        ZelCapabilitiesConstruct(&remote, call->allocator);
        if (call->signalingCall->ops->GetRemoteCapabilities(call->signalingCall, &remote) && remote.hasSources)
            UpdatePeerSources(call, &peer, &remote.sources);
        ZelCapabilitiesDestruct(&remote);
        ZelRemoteParticipantRelease(&peer);
    }
}

void UpdateRemoteCapabilities(ZelCallImpl *call)
{
    ZelCapabilities remote;
    ZelCapabilitiesConstruct(&remote, call->allocator);
    if (!call->signalingCall->ops->GetRemoteCapabilities(call->signalingCall, &remote)) {
        ZelCapabilitiesDestruct(&remote);
        return;
    }
    ZelClientMediaSessionSetRemoteMaxBandwidth(&call->session, remote.bandwidth);
    if (remote.hasConnections) ApplyRemoteConnections(call, &remote.connections);
    ZelCapabilitiesDestruct(&remote);
    ReconcilePeerSources(call);
}

// ---- The signalling session's listener ----

ZelCallImpl *Of(ZelSignalingSessionListener *l) { return reinterpret_cast<ZelCallImpl *>(l); }

// The signalling session calls its listener, the call's record, by address, out of its own
// processing on a socket thread. The call is held for the whole path: a last handle that goes on
// the way (the application letting the call go inside a report, a source's life ending) would
// otherwise destroy the record under the path that is still using it. Its end is then finished on
// a teardown thread, as inside a media callback: it releases the very session that is calling.
struct Listening {
    explicit Listening(ZelSignalingSessionListener *l) : use(Of(l)), call(Of(l)) {}
    zel::client::InsideMediaCallback inside;
    zel::client::InsideSignalingReport report;
    Promoted use;
    ZelCallImpl *call;
};

void OnAnswered(ZelSignalingSessionListener *l, ZelSignalingSession *)
{
    Listening in(l);
    if (in.use.alive) ZelCallImplConnect_(in.call, false);
}
void OnTerminated(ZelSignalingSessionListener *l, ZelSignalingSession *, ZelInt reason)
{
    Listening in(l);
    if (in.use.alive) ZelCallImplEnd_(in.call, ZelCallEndReasonFromSessionReason(reason));
}
void OnEnded(ZelSignalingSessionListener *l, ZelSignalingSession *)
{
    Listening in(l);
    if (in.use.alive) ZelCallImplEnd_(in.call, ZEL_CALLENDREASON_Ended);
}
void OnUpdate(ZelSignalingSessionListener *l, ZelSignalingSession *session, ZelBool answerWanted)
{
    Listening in(l);
    if (!in.use.alive) return;
    UpdateRemoteCapabilities(in.call);
    if (!answerWanted) return;
    SendLocalCapabilities(in.call);
    session->ops->AcceptUpdate(session, true);
}
void OnRemoteCapabilities(ZelSignalingSessionListener *l, ZelSignalingSession *, ZelBool)
{
    Listening in(l);
    if (in.use.alive) UpdateRemoteCapabilities(in.call);
}
void OnSourceShow(ZelSignalingSessionListener *l, ZelSignalingSession *, const ZelString *id, const ZelSourceShowParameters *parameters)
{
    Listening in(l);
    if (in.use.alive) ShowLocalSource(in.call, id, parameters);
}
void OnSourceHide(ZelSignalingSessionListener *l, ZelSignalingSession *, const ZelString *id)
{
    Listening in(l);
    if (in.use.alive) HideLocalSource(in.call, id);
}
void OnGenericCommand(ZelSignalingSessionListener *, ZelSignalingSession *, const char *, const char *, ZelSizeT) {}
void OnKeepAlive(ZelSignalingSessionListener *l, ZelSignalingSession *) { ZelWatchdogTimerKick(&Of(l)->watchdog); }
ZelInt64 GetKeepAlivePeriod(ZelSignalingSessionListener *l, ZelSignalingSession *) { return ZelWatchdogTimerGetPeriod(&Of(l)->watchdog); }

const ZelSignalingSessionListenerOps kListenerOps = {
    OnAnswered, OnTerminated, OnEnded, OnUpdate, OnRemoteCapabilities, OnSourceShow, OnSourceHide, OnGenericCommand,
    OnKeepAlive, GetKeepAlivePeriod,
};

// ---- What local sources ask of the call ----

ZelCallImpl *OfLocal(const ZelLocalSourceOps **ops)
{
    return reinterpret_cast<ZelCallImpl *>(reinterpret_cast<char *>(ops) - offsetof(ZelCallImpl, localSourceOps));
}

ZelUint32 NextSourceId(const ZelLocalSourceOps **ops)
{
    ZelCallImpl *call = OfLocal(ops);
    CallLocked lock(call);
    ZelUint32 id = call->nextLocalSourceId;
    if (id == 0) id = 1;
    call->nextLocalSourceId = id + 1;
    return id;
}

void SourceAdded(const ZelLocalSourceOps **ops, const ZelLocalSource *source)
{
    ZelCallImpl *call = OfLocal(ops);
    {
        CallLocked lock(call);
        ZelVector_ZelLocalSourcePushBack(&call->localSources, source);
    }
    // Outside the call's lock: the resource manager may report the source's configuration at once.
    (void)ZelLocalSourceFileVideoConstraints_(source, ZEL_LOCALSOURCE_FILE_Add);
    SendLocalCapabilities(call);
    if (std::atomic_ref<ZelUint8>(call->showAllLocalSources).load(std::memory_order_acquire))
        Raise(call, &ZelUserCallbacks::callLocalSourceShowRequested, "CallLocalSourceShowRequested", source,
              static_cast<const ZelSourceShowParameters *>(nullptr));
}

void SourceRemoved(const ZelLocalSourceOps **ops, const ZelLocalSource *source)
{
    ZelCallImpl *call = OfLocal(ops);
    {
        CallLocked lock(call);
        for (ZelLocalSource *s = call->localSources.begin; s != call->localSources.end; ++s)
            if (s->sp.object == source->sp.object) {
                ZelVector_ZelLocalSourceErase(&call->localSources, s);
                break;
            }
    }
    (void)ZelLocalSourceFileVideoConstraints_(source, ZEL_LOCALSOURCE_FILE_Remove);
    SendLocalCapabilities(call);
}

void SourceUpdated(const ZelLocalSourceOps **ops, const ZelLocalSource *source)
{
    ZelCallImpl *call = OfLocal(ops);
    bool listed = false;
    {
        CallLocked lock(call);
        for (const ZelLocalSource *s = call->localSources.begin; s != call->localSources.end && !listed; ++s)
            listed = s->sp.object == source->sp.object;
    }
    if (listed) (void)ZelLocalSourceFileVideoConstraints_(source, ZEL_LOCALSOURCE_FILE_Update);
    SendLocalCapabilities(call);
}

ZelSizeT CodecChoice(const ZelLocalSourceOps **ops, const ZelLocalSource *source, const ZelVector_ZelPayload *offer)
{
    ZelUser *user = OfLocal(ops)->user;
    using Fn = ZelSizeT (*)(ZelUser *, const ZelLocalSource *, const ZelVector_ZelPayload *, uintptr_t);
    if (ZelUserRaisedCallback raw = Slot(user, &ZelUserCallbacks::codecListReceived))
        return reinterpret_cast<Fn>(raw)(user, source, offer, user->userData);
    return ZelVector_ZelPayloadSize(offer);
}

const ZelLocalSourceOps kLocalSourceOps = {NextSourceId, SourceAdded, SourceRemoved, SourceUpdated, CodecChoice};

// ---- What the peer's sources ask of the call ----

ZelCallImpl *OfRemote(const ZelRemoteSourceOps *const *ops)
{
    return reinterpret_cast<ZelCallImpl *>(const_cast<char *>(reinterpret_cast<const char *>(ops)) - offsetof(ZelCallImpl, remoteSourceOps));
}

ZelBool ShowRemote(const ZelRemoteSourceOps *const *ops, const ZelRemoteSource *s, const ZelSourceShowParameters *parameters)
{
    ZelSignalingSession *sc = OfRemote(ops)->signalingCall;
    return sc != nullptr && sc->ops->ShowSource(sc, &ZelRemoteSourceGetSourceConst(s)->id, parameters);
}
ZelBool RequestUpdate(const ZelRemoteSourceOps *const *, const ZelRemoteSource *) { return false; }
ZelBool HideRemote(const ZelRemoteSourceOps *const *ops, const ZelRemoteSource *s)
{
    ZelSignalingSession *sc = OfRemote(ops)->signalingCall;
    return sc != nullptr && sc->ops->HideSource(sc, &ZelRemoteSourceGetSourceConst(s)->id);
}
ZelBool Control(const ZelRemoteSourceOps *const *, const ZelRemoteSource *, const void *) { return false; }
void Destroyed(const ZelRemoteSourceOps *const *, const ZelRemoteParticipant *, void *) {}

const ZelRemoteSourceOps kRemoteSourceOps = {ShowRemote, RequestUpdate, HideRemote, Control, Destroyed};

// ---- The media session's callbacks ----

template <typename... A>
void RaiseCoder(ZelCallImpl *call, ZelUserRaisedCallback ZelUserCallbacks::*slot, const char *name, A... args)
{
    ZelUser *user = call->user;
    using Fn = void (*)(ZelUser *, A..., uintptr_t);
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Enter %s callback", name);
    if (ZelUserRaisedCallback raw = Slot(user, slot)) reinterpret_cast<Fn>(raw)(user, args..., user->userData);
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Leave %s callback", name);
}
void OnEncoderCreated(ZelClientMediaSession *, const ZelSource *, ZelUint32, void *encoder, void *call, void *senderData)
{
    RaiseCoder(Owner(call), &ZelUserCallbacks::encoderCreated, "EncoderCreated", senderData, encoder);
}
void OnEncoderDestroyed(ZelClientMediaSession *, const ZelSource *, ZelUint32, void *encoder, void *call, void *senderData)
{
    RaiseCoder(Owner(call), &ZelUserCallbacks::encoderDestroyed, "EncoderDestroyed", senderData, encoder);
}
void RaiseDecoder(void *call, void *receiverData, void *decoder, ZelUserRaisedCallback ZelUserCallbacks::*slot, const char *name)
{
    zel::client::InsideMediaCallback inside;
    const auto *source = static_cast<const ZelRemoteSource *>(receiverData);
    ZelRemoteSourceLife life;
    if (source == nullptr || ZelRemoteSourceGetLife(source, &life) == nullptr) return;
    RaiseCoder(Owner(call), slot, name, source, decoder);
    ZelRemoteSourceLifeRelease(&life);
}
void OnDecoderCreated(ZelClientMediaSession *, const ZelSource *, ZelUint32, ZelClientPlugInHost *decoder, void *call, void *receiverData)
{
    RaiseDecoder(call, receiverData, decoder, &ZelUserCallbacks::decoderCreated, "DecoderCreated");
}
void OnDecoderDestroyed(ZelClientMediaSession *, const ZelSource *, ZelUint32, ZelClientPlugInHost *decoder, void *call, void *receiverData)
{
    RaiseDecoder(call, receiverData, decoder, &ZelUserCallbacks::decoderDestroyed, "DecoderDestroyed");
}

// A decoded frame of a peer source whose life lasts; the life copy keeps peerSourceRemoved from
// overtaking it.
void ProcessMediaFromSession(ZelClientMediaSession *, const ZelSource *, ZelUint32, void *owner, void *receiverData, ZelInt32,
                             const ZelMediaFrame *frame)
{
    zel::client::InsideMediaCallback inside;
    const auto *source = static_cast<const ZelRemoteSource *>(receiverData);
    ZelRemoteSourceLife life;
    if (source == nullptr || ZelRemoteSourceGetLife(source, &life) == nullptr) return;
    Raise(Owner(owner), &ZelUserCallbacks::peerMediaReceived, "PeerMediaReceived", source, frame);
    ZelRemoteSourceLifeRelease(&life);
}

void OnRtpActivity(ZelClientMediaSession *, const ZelSocketPacketInfo *activity, void *data)
{
    auto *call = static_cast<ZelCallImpl *>(data);
    ZEL_ASSERT_TEXT(call != nullptr, "impl", "OnRtpActivity", kFile);
    ZelTime now = activity != nullptr ? activity->callbackTime : ZEL_TIME_INFINITE;
    if (now == ZEL_TIME_INFINITE) now = ZelTimeGetCurrentMonotonicTime();
    std::atomic_ref<ZelTime> last(call->lastRtpActivity);
    if (last.load(std::memory_order_relaxed) >= now) return; // the frequent case takes no lock
    CallLocked lock(call);
    if (now - call->lastWatchdogKick > kKickInterval) {
        call->lastWatchdogKick = now;
        ZelWatchdogTimerKick(&call->watchdog);
    }
    if (last.load(std::memory_order_relaxed) < now) last.store(now, std::memory_order_relaxed);
}

void SourceShowReceived(ZelClientMediaSession *, const ZelSource *source, const ZelSourceShowParameters *parameters, void *call)
{
    zel::client::InsideMediaCallback inside;
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Show received for local source %s.", ZelStringCStr(&source->id));
    ShowLocalSource(Owner(call), &source->id, parameters);
}
void SourceHideReceived(ZelClientMediaSession *, const ZelSource *source, void *call)
{
    zel::client::InsideMediaCallback inside;
    ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Hide received for local source: %s", ZelStringCStr(&source->id));
    HideLocalSource(Owner(call), &source->id);
}

// The resource manager's reports reach the application with the call's own handle.
template <typename Fn, typename... A>
void Relay(void *self, Fn ZelCallImpl::*slot, void *ZelCallImpl::*data, A... args)
{
    zel::client::InsideMediaCallback inside;
    ZelCall handle;
    if (ZelWeakPtrLock(static_cast<ZelSharedPtr *>(self), &handle.core) == nullptr) return;
    ZelCallImpl *c = Impl(&handle);
    if (Fn cb = std::atomic_ref<Fn>(c->*slot).load(std::memory_order_acquire)) cb(&handle, c->*data, args...);
    ZelSharedPtrDestruct(&handle.core);
}
void RelayEncoderChange(ZelClientMediaSession *, void *self, void *source, const ZelVideoSourceConfigChange *change, void *encoder)
{
    Relay(self, &ZelCallImpl::rmEncoderChangeCallback, &ZelCallImpl::rmEncoderChangeData, source, change, encoder);
}
void RelaySourceConfig(ZelClientMediaSession *, void *self, const void *configuration)
{
    Relay(self, &ZelCallImpl::rmSourceConfigCallback, &ZelCallImpl::rmSourceConfigData, configuration);
}
void RelayValueChange(ZelClientMediaSession *, void *self, ZelInt32 value)
{
    Relay(self, &ZelCallImpl::rmValueChangeCallback, &ZelCallImpl::rmValueChangeData, value);
}
void RelayUpdate(ZelClientMediaSession *, void *self) { Relay(self, &ZelCallImpl::rmUpdateCallback, &ZelCallImpl::rmUpdateData); }

template <typename Fn>
void StoreCallback(Fn &slot, void *&dataSlot, Fn callback, void *data)
{
    dataSlot = data;
    std::atomic_ref<Fn>(slot).store(callback, std::memory_order_release);
}

// The media of the call could not connect (every ICE check of a connection failed): the call
// ends with a failed connection, and its peer is told why, so that its side ends the same way
// instead of waiting for media that will never come. The end runs on the user's timer thread,
// not inside the media session's ICE callback, where the application's last release of the call
// would destroy the session that is calling.
void OnConnectivityComplete(ZelClientMediaSession *, ZelBool success, void *data)
{
    if (success) return;
    auto *call = static_cast<ZelCallImpl *>(data);
    {
        // An ended call's checks are being stopped: their failure ends nothing.
        CallLocked lock(call);
        if (call->callLifeState == ZEL_CALLLIFE_Ended) return;
    }
    ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Media connectivity failed: ending the call");
    if (!ZelTimerStart(&call->connectivityFailure, 1))
        ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Unable to start the timer ending a call whose media failed");
}

ZelBool EndForFailedConnectivity(ZelTimer *, void *data)
{
    auto *call = static_cast<ZelCallImpl *>(data);
    Promoted use(call);
    if (!use.alive) return false;
    ZelCallImplEnd_(call, ZEL_CALLENDREASON_ConnectionFailed);
    (void)ZelSignalingSessionTerminateWithReason(call->signalingCall, ZEL_SESSIONREASON_ConnectionFailure);
    return false;
}

// Under the session's connectionsMutex: the call's callbacks and listener pairs.
bool Listen(ZelCallImpl *call)
{
    ZelClientMediaSession *m = &call->session;
    zel::MutexLock lock(&m->connectionsMutex);
    m->setDestinationCompleteCallback = OnConnectivityComplete;
    m->processMediaCallback = reinterpret_cast<ZelClientMediaSessionRaisedCallback>(ProcessMediaFromSession);
    std::atomic_ref<ZelClientMediaSessionRtpActivityCallback>(m->rtpActivityCallback).store(OnRtpActivity, std::memory_order_release);
    m->rmEncoderChangeData = m->rmSourceConfigData = &call->weakSelf;
    m->rmValueChangeData = m->rmUpdateData = &call->weakSelf;
    m->rmEncoderChangeCallback = RelayEncoderChange;
    m->rmSourceConfigCallback = RelaySourceConfig;
    m->rmValueChangeCallback = RelayValueChange;
    m->rmUpdateCallback = RelayUpdate;
    const std::pair<int, ZelClientMediaSessionRaisedCallback> pairs[] = {
        {ZEL_CLIENTMEDIASESSION_EncoderCreated, reinterpret_cast<ZelClientMediaSessionRaisedCallback>(OnEncoderCreated)},
        {ZEL_CLIENTMEDIASESSION_EncoderDestroyed, reinterpret_cast<ZelClientMediaSessionRaisedCallback>(OnEncoderDestroyed)},
        {ZEL_CLIENTMEDIASESSION_DecoderCreated, reinterpret_cast<ZelClientMediaSessionRaisedCallback>(OnDecoderCreated)},
        {ZEL_CLIENTMEDIASESSION_DecoderDestroyed, reinterpret_cast<ZelClientMediaSessionRaisedCallback>(OnDecoderDestroyed)},
        {ZEL_CLIENTMEDIASESSION_SourceShowReceived, reinterpret_cast<ZelClientMediaSessionRaisedCallback>(SourceShowReceived)},
        {ZEL_CLIENTMEDIASESSION_SourceHideReceived, reinterpret_cast<ZelClientMediaSessionRaisedCallback>(SourceHideReceived)},
    };
    bool all = true;
    for (const auto &[kind, fn] : pairs) {
        const ZelClientMediaSessionListener pair{fn, call};
        all = ZelVector_ZelClientMediaSessionListenerPushBack(&m->listeners[kind], &pair) && all;
    }
    return all;
}

void StopRtpActivity(ZelCallImpl *call) { ZelClientMediaSessionStopRtpActivity(&call->session); }

void DestroyCall(void *object, ZelAllocator *allocator)
{
    auto *call = static_cast<ZelCallImpl *>(object);
    ZelCallImplDestruct(call);
    ZelAllocatorDeallocate(allocator, call, sizeof(ZelCallImpl));
    // The call's media is torn down and what its threads held is freed: the pages their arenas
    // keep go back to the system, or each call would leave the process larger than the last.
    (void)ZelMemoryReturnFreedPages();
}

// The handle's deleter. The last handle may go inside one of the call's own media callbacks: a
// socket thread delivering a decoded frame, a decoder's creation, a source's show, a resource
// manager's report. The destruction stops the media session, whose ICE stream then destroys the
// very endpoint and connections that thread is calling out of, and waits for their callbacks to
// leave; so there it is finished on a teardown thread, which the library's end waits for.
void DeleteCall(void *object, ZelAllocator *allocator)
{
    if (zel::client::EndsElsewhere() && ZelClientDeferDestruction_(DestroyCall, object, allocator)) return;
    DestroyCall(object, allocator);
}

} // namespace

extern "C" {

ZelCallEndReason ZelCallEndReasonFromSessionReason(ZelInt reason)
{
    static constexpr ZelCallEndReason kMap[] = {
        ZEL_CALLENDREASON_ConnectionFailed,    ZEL_CALLENDREASON_ConnectionLost,      ZEL_CALLENDREASON_MiscError,
        ZEL_CALLENDREASON_MiscError,           ZEL_CALLENDREASON_ParticipantBusy,     ZEL_CALLENDREASON_ParticipantRejected,
        ZEL_CALLENDREASON_ParticipantRejected, ZEL_CALLENDREASON_ParticipantEnded,    ZEL_CALLENDREASON_MiscError,
        ZEL_CALLENDREASON_MiscError,           ZEL_CALLENDREASON_MiscError,           ZEL_CALLENDREASON_Ended,
    };
    return reason >= 0 && reason < ZelInt(std::size(kMap)) ? kMap[reason] : ZEL_CALLENDREASON_MiscError;
}

ZelCall *ZelCallImplConstruct(ZelCall *out, ZelUser *user, ZelSignalingSession *signalingCall, ZelBool rmFlag,
                              const ZelResourceManagerParameters *rmParameters, uintptr_t rmArgument, ZelAllocator *allocator)
{
    ZelSharedPtrConstructEmpty(&out->core);
    if (user == nullptr || signalingCall == nullptr) return nullptr;
    auto *call = static_cast<ZelCallImpl *>(ZelAllocatorAllocate(allocator, sizeof(ZelCallImpl)));
    if (call == nullptr) return nullptr;
    new (call) ZelCallImpl{};
    call->listener = &kListenerOps;
    call->localSourceOps = &kLocalSourceOps;
    call->remoteSourceOps = &kRemoteSourceOps;
    ZelSharedPtrConstructEmpty(&call->weakSelf);
    int made = 0; // what the failure path gives back, in reverse order
    auto fail = [&]() -> ZelCall * {
        if (made >= 3) {
            ZelTimerDestruct(&call->connectivityFailure);
            ZelWatchdogTimerDestruct(&call->watchdog);
        }
        if (made >= 2) {
            ZelVector_ZelConnectionDestruct(&call->connections);
            ZelVector_ZelLocalSourceDestruct(&call->localSources);
            ZelClientMediaSessionDestruct(&call->session);
        }
        if (made >= 1) ZelMutexDestruct(&call->mutex);
        ZelAllocatorDeallocate(allocator, call, sizeof(ZelCallImpl));
        return nullptr;
    };
    if (ZelMutexConstruct(&call->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return fail();
    made = 1;
    if (ZelUserConstructMediaSession(user, &call->session, rmFlag, rmParameters, rmArgument, call) == nullptr) return fail();
    ZelVector_ZelLocalSourceConstruct(&call->localSources, allocator);
    ZelVector_ZelConnectionConstruct(&call->connections, allocator);
    made = 2;
    call->nextLocalSourceId = 1;
    call->showAllLocalSources = 0;
    call->callLifeState = ZEL_CALLLIFE_Idle;
    call->peerSourcesBehind = 0;
    call->reconcilingPeerSources = 0;
    ZelSharedPtrConstructEmpty(&call->callLife.core);
    ZelSharedPtrConstructEmpty(&call->peer.core);
    if (ZelWatchdogTimerConstruct(&call->watchdog, kWatchdogPeriod, ZelCallWatchdogExpired, call, user->timerManager) == nullptr)
        return fail();
    ZelTimerConstruct(&call->connectivityFailure, EndForFailedConnectivity, call, user->timerManager);
    made = 3;
    if (!user->iceEnabled) {
        // Without ICE no keep-alive arrives, so the watchdog would expire falsely.
        ZelWatchdogTimerDisable(&call->watchdog);
        ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Watchdog disabled on call since ICE is not enabled");
    }
    call->lastWatchdogKick = 0;
    call->lastRtpActivity = 0;
    call->signalingCall = signalingCall;
    call->user = user;
    call->allocator = allocator;
    call->userData = 0;
    if (!Listen(call)) return fail();
    // One peer: the solver gives the call's encoders no scalable layers.
    ZelClientMediaSessionSetResourceManagerFlag(&call->session, true);
    ZelSignalingSessionRetain(signalingCall);
    // Counted before the handle: a refusal there runs the full destruction, which counts it out.
    ZelUserCallBuilt_(user);
    // The counts come last: a refusal there runs the full destruction as the last use would.
    if (ZelSharedPtrConstruct(&out->core, call, allocator, DeleteCall) == nullptr) {
        DestroyCall(call, allocator);
        ZelSharedPtrConstructEmpty(&out->core);
        return nullptr;
    }
    ZelWeakPtrConstructFromShared(&call->weakSelf, &out->core);
    return out;
}

ZelCall *ZelCallConstruct(ZelCall *out, ZelUser *user, const ZelString *peer, const void *, ZelBool rmFlag,
                          const ZelResourceManagerParameters *rmParameters, uintptr_t rmArgument, ZelAllocator *allocator)
{
    ZelSharedPtrConstructEmpty(&out->core);
    ZelSignalingSession *session = ZelUserCreateCallSession(user, peer);
    if (session == nullptr) return nullptr;
    ZelCall *made = ZelCallImplConstruct(out, user, session, rmFlag, rmParameters, rmArgument, allocator);
    ZelSignalingSessionRelease(session); // the call holds its own
    if (made == nullptr) return nullptr;
    if (!ZelUserCreateMediaConnections(user, &Impl(out)->session)) {
        ZelCallRelease(out);
        return nullptr;
    }
    return out;
}

void ZelCallImplDestruct(ZelCallImpl *call)
{
    // Stopped first: no session event reaches the record while it goes.
    call->signalingCall->ops->Stop(call->signalingCall);
    StopRtpActivity(call);
    // The watchdog waits for an expiry still running, which promotes and so cannot outlive this;
    // so does the connectivity timer (and either may be the one running this destruction).
    ZelTimerDestruct(&call->connectivityFailure);
    ZelWatchdogTimerDestruct(&call->watchdog);
    // The peer and its sources hold each other: ending their lives (no callback runs for a call
    // that is gone) and unregistering the sources lets them go while the session stands.
    ZelRemoteParticipant peer = call->peer;
    ZelSharedPtrConstructEmpty(&call->peer.core);
    TearDownPeer(call, &peer);
    ZelCallLifeRelease(&call->callLife);
    ZelVector_ZelLocalSourceDestruct(&call->localSources);
    ZelVector_ZelConnectionDestruct(&call->connections);
    ZelClientMediaSessionDestruct(&call->session);
    // Let go once the media is down: the session's use keeps its service, and with it the user's
    // end (which frees what the media uses: the SRTP plug-in, the transports), waiting for a call
    // that ends on a teardown thread.
    ZelSignalingSessionRelease(call->signalingCall);
    ZelMutexDestruct(&call->mutex);
    ZelWeakPtrRelease(&call->weakSelf, "ZelWeakPtr_ZelCallImplDecWeakCount_");
    // Last: the user's end, which frees what the media used, waits for this.
    ZelUserCallDestroyed_(call->user);
}

void ZelCallRelease(ZelCall *call) { ZelSharedPtrReset(&call->core); }
ZelCall *ZelCallCopy(ZelCall *out, const ZelCall *call) { return ZelSharedPtrConstructCopy(&out->core, &call->core) ? out : nullptr; }
ZelCallImpl *ZelCallGetImpl(const ZelCall *call) { return Impl(call); }

ZelBool ZelCallInitiate(ZelCall *handle)
{
    ZelCallImpl *call = Impl(handle);
    SendLocalCapabilities(call);
    if (call->session.useIce) ZelIceMultimediaSessionSetOfferer(&call->session.iceSession, true);
    return call->signalingCall->ops->Initiate(call->signalingCall, reinterpret_cast<ZelSignalingSessionListener *>(call));
}

ZelBool ZelCallAccept(ZelCall *handle)
{
    ZelCallImpl *call = Impl(handle);
    call->signalingCall->ops->SetListener(call->signalingCall, reinterpret_cast<ZelSignalingSessionListener *>(call));
    SendLocalCapabilities(call);
    if (call->session.useIce) ZelIceMultimediaSessionSetOfferer(&call->session.iceSession, false);
    if (!call->signalingCall->ops->Accept(call->signalingCall)) return false;
    return ZelCallImplConnect_(call, true);
}

ZelBool ZelCallReject(ZelCall *handle) { return Impl(handle)->signalingCall->ops->Terminate(Impl(handle)->signalingCall); }
// A call whose signalling can no longer say goodbye (its service is gone, the server with it)
// still ends here: the application hears its end and its media stops. False only for a call that
// had ended already.
ZelBool ZelCallHangUp(ZelCall *handle)
{
    ZelCallImpl *call = Impl(handle);
    if (call->signalingCall->ops->Terminate(call->signalingCall)) return true;
    if (ZelCallGetLifeState(handle) == ZEL_CALLLIFE_Ended) return false;
    ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Hang-up not delivered to the peer: the call ends here");
    ZelCallImplEnd_(call, ZEL_CALLENDREASON_Ended);
    return true;
}
ZelBool ZelCallSendMessage(ZelCall *, const ZelString *) { return true; }
ZelBool ZelCallUpdateVideoSinkConstraints(ZelCall *call, const ZelVideoSinkConstraints *sinkConstraints)
{
    return ZelClientMediaSessionUpdateVideoSinkConstraints(&Impl(call)->session, sinkConstraints);
}
ZelBool ZelCallProcessVideoSinkConstraintsAfterRenderingUpdate(ZelCall *call)
{
    return ZelClientMediaSessionProcessVideoSinkConstraintsAfterRenderingUpdate(&Impl(call)->session);
}
ZelBool ZelCallRemoveVideoSinkConstraints(ZelCall *call, const ZelVideoSinkKey *key)
{
    return ZelClientMediaSessionRemoveVideoSinkConstraints(&Impl(call)->session, key);
}
// The owner clears it at its end while the session's threads read it to find the owner.
void ZelCallSetUserData(ZelCall *call, uintptr_t data) { __atomic_store_n(&Impl(call)->userData, data, __ATOMIC_RELEASE); }
uintptr_t ZelCallGetUserData(ZelCall *call) { return __atomic_load_n(&Impl(call)->userData, __ATOMIC_ACQUIRE); }

const ZelContact *ZelCallGetContact(ZelCall *handle)
{
    ZelSignalingSession *sc = Impl(handle)->signalingCall;
    return sc->ops->GetRemoteContact(sc);
}

ZelBool ZelCallGetId(ZelCall *handle, ZelString *out)
{
    ZelSignalingSession *sc = Impl(handle)->signalingCall;
    return sc->ops->GetDialogId != nullptr && sc->ops->GetDialogId(sc, out, true) && ZelStringLength(out) > 0;
}

ZelUint32 ZelCallGetLifeState(ZelCall *handle)
{
    ZelCallImpl *call = Impl(handle);
    CallLocked lock(call);
    return call->callLifeState;
}

ZelLocalSource *ZelCallCreateLocalSource(ZelCall *handle, ZelLocalSource *out, ZelSourceType type,
                                         const ZelLocalSourceConstraints *constraints, const char *name, uintptr_t userData)
{
    ZelCallImpl *call = Impl(handle);
    return ZelLocalSourceImplConstruct(out, type, constraints, name, userData, &call->session, &call->localSourceOps, call->allocator);
}

void ZelCallSetRmEncoderChangeCallback(ZelCall *handle, ZelCallEncoderChangedCallback callback, void *data)
{
    ZelCallImpl *call = Impl(handle);
    StoreCallback(call->rmEncoderChangeCallback, call->rmEncoderChangeData, callback, data);
}

void ZelCallSetRmUpdateCallback(ZelCall *handle, ZelCallResourcesUpdatedCallback callback, void *data)
{
    ZelCallImpl *call = Impl(handle);
    StoreCallback(call->rmUpdateCallback, call->rmUpdateData, callback, data);
}

ZelBool ZelCallSetConnections(ZelCall *handle, const ZelVector_ZelConnection *connections)
{
    ZelCallImpl *call = Impl(handle);
    CallLocked lock(call);
    return ZelVector_ZelConnectionAssign(&call->connections, connections) != nullptr;
}

ZelBool ZelCallStartConnections(ZelCall *handle)
{
    ZelCallImpl *call = Impl(handle);
    CallLocked lock(call);
    const ZelBool started = ZelClientMediaSessionCreateConnections(&call->session, &call->connections) &&
                            ZelClientMediaSessionGatherAddresses(&call->session);
    ZelVector_ZelConnectionClear(&call->connections);
    return started;
}

ZelBool ZelCallImplConnect_(ZelCallImpl *call, ZelBool inbound)
{
    ZelSignalingSession *sc = call->signalingCall;
    ZelString name, id;
    ZelStringConstructDefault(&name, call->allocator);
    ZelStringConstructDefault(&id, call->allocator);
    ZelCapabilities remote;
    ZelCapabilitiesConstruct(&remote, call->allocator);
    auto done = [&](ZelBool result) {
        ZelCapabilitiesDestruct(&remote);
        ZelStringDestruct(&id);
        ZelStringDestruct(&name);
        return result;
    };
    if (!sc->ops->GetRemoteDisplayText(sc, &name) || !sc->ops->GetRemoteAddress(sc, &id) || !sc->ops->GetRemoteCapabilities(sc, &remote))
        return done(false);
    const ZelContact *contact = sc->ops->GetRemoteContact(sc);
    {
        CallLocked lock(call);
        if (call->callLifeState != ZEL_CALLLIFE_Idle) return done(false);
        call->callLifeState = ZEL_CALLLIFE_Connecting;
    }
    ZelCallLife life;
    ZelSharedPtrConstructEmpty(&life.core);
    // Held to the end: the application may let its last handle go while the call connects, and
    // the record is worked on until this returns.
    Promoted use(call);
    if (!use.alive) {
        // The call is going away: it stays idle, and its destruction has nothing to undo.
        CallLocked lock(call);
        if (call->callLifeState == ZEL_CALLLIFE_Connecting) call->callLifeState = ZEL_CALLLIFE_Idle;
        return done(false);
    }
    if (ZelCallLifeConstruct(&life, &use.handle.core, inbound ? DoConnectInbound : DoConnect, DoDisconnect, call->allocator) == nullptr)
        ZelSharedPtrConstructEmpty(&life.core);
    ZelRemoteParticipant peer;
    const bool havePeer = ZelRemoteParticipantImplConstruct(&peer, &id, &name, nullptr, contact, false,
                                                            remote.hasSources ? &remote.sources : nullptr, &call->session,
                                                            &call->remoteSourceOps, call->allocator) != nullptr;
    if (!havePeer) ZelSharedPtrConstructEmpty(&peer.core);
    if (havePeer && !ZelSharedPtrIsEmpty(&life.core)) {
        ZelRemoteParticipantStartLife(&peer, &life, DoPeerAdded, DoPeerRemoved, call->allocator);
        ZelRemoteParticipantLife peerLife;
        if (ZelRemoteParticipantGetLife(&peer, &peerLife) != nullptr) {
            ZelVector_ZelRemoteSource sources;
            ZelVector_ZelRemoteSourceConstruct(&sources, call->allocator);
            ZelRemoteParticipantGetSources(&peer, &sources);
            for (const ZelRemoteSource *s = sources.begin; s != sources.end; ++s)
                ZelRemoteSourceStartLife(s, &peerLife, nullptr, DoSourceAdded, DoSourceRemoved, call->allocator);
            ZelVector_ZelRemoteSourceDestruct(&sources);
            ZelRemoteParticipantLifeRelease(&peerLife);
        }
    }
    bool ended = false, behind = false;
    {
        CallLocked lock(call);
        if (call->callLifeState == ZEL_CALLLIFE_Connecting) {
            call->callLifeState = ZEL_CALLLIFE_Connected;
            call->callLife = life;
            call->peer = peer;
            behind = call->peerSourcesBehind != 0;
        } else {
            ended = true;
        }
    }
    if (ended) {
        // The call ended while connecting and left its teardown here: nothing more is started.
        TearDownPeer(call, &peer);
        ZelCallLifeRelease(&life);
        return done(false);
    }
    // A capability report while the peer was being made found none listed: its sources now.
    if (behind) ReconcilePeerSources(call);
    ZelClientMediaSessionSetLocalCapabilitiesBandwidth(&call->session, remote.bandwidth);
    if (remote.hasConnections) ApplyRemoteConnections(call, &remote.connections);
    const bool showAll = !remote.complete;
    std::atomic_ref<ZelUint8>(call->showAllLocalSources).store(showAll ? 1 : 0, std::memory_order_release);
    if (showAll) {
        ZelVector_ZelLocalSource sources;
        CopyLocalSources(call, &sources);
        for (const ZelLocalSource *s = sources.begin; s != sources.end; ++s) {
            Raise(call, &ZelUserCallbacks::callLocalSourceShowRequested, "CallLocalSourceShowRequested", s,
                  static_cast<const ZelSourceShowParameters *>(nullptr));
            ZelClientMediaSessionShowLocalSource(&call->session, &ZelLocalSourceGetSource(s)->id, nullptr);
        }
        ZelVector_ZelLocalSourceDestruct(&sources);
    }
    // Started outside the call's lock (a start waits for an expiry in progress, whose report may
    // take it). An end since the call connected (a hang-up, the peer's goodbye, from a report
    // above or on another thread) may have stopped the watchdog before this start: the state is
    // read after the start, so either the end's stop follows the start or the end is seen here
    // and the watchdog stopped again. An ended call keeps no watchdog timing.
    ZelWatchdogTimerStart(&call->watchdog);
    bool endedSince;
    {
        CallLocked lock(call);
        endedSince = call->callLifeState != ZEL_CALLLIFE_Connected;
    }
    if (endedSince) ZelWatchdogTimerStop(&call->watchdog);
    return done(true);
}

} // extern "C"

namespace {

// An ended call's media ends with it: its connections stop, and with them the connectivity checks
// (whose failure would otherwise come, and end the call again, long after its end and perhaps
// after its user's) and the SRTP contexts made over the user's plug-in. Only the record is left
// for the handles still held.
void StopEndedMedia(ZelCallImpl *call) { (void)ZelClientMediaSessionStopMedia(&call->session); }

// Inside one of the call's media callbacks, the stop, which waits for the connections' callbacks,
// is handed to a teardown thread with a handle of its own.
void StopEndedMediaLater(void *object, ZelAllocator *allocator)
{
    auto *held = static_cast<ZelCall *>(object);
    StopEndedMedia(Impl(held));
    ZelSharedPtrDestruct(&held->core);
    ZelAllocatorDeallocate(allocator, held, sizeof(ZelCall));
}

void StopMediaOfEnded(ZelCallImpl *call, const ZelCall *handle)
{
    if (!zel::client::InsideMediaConnectionCallback()) return StopEndedMedia(call);
    auto *held = static_cast<ZelCall *>(ZelAllocatorAllocate(call->allocator, sizeof(ZelCall)));
    if (held != nullptr && ZelCallCopy(held, handle) != nullptr && ZelClientDeferDestruction_(StopEndedMediaLater, held, call->allocator))
        return;
    // No thread could be had: the media stops with the record, as before its end was known.
    ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Unable to stop the media of an ended call before its destruction");
    if (held != nullptr) {
        if (!ZelSharedPtrIsEmpty(&held->core)) ZelSharedPtrDestruct(&held->core);
        ZelAllocatorDeallocate(call->allocator, held, sizeof(ZelCall));
    }
}

} // namespace

extern "C" {

void ZelCallImplEnd_(ZelCallImpl *call, ZelCallEndReason reason)
{
    // Held to the end: a report raised below may let the application's last handle go, and the
    // record is worked on until this returns (the last use then ends the call here).
    Promoted use(call);
    ZelUint32 old;
    ZelRemoteParticipant peer;
    ZelCallLife life;
    ZelSharedPtrConstructEmpty(&peer.core);
    ZelSharedPtrConstructEmpty(&life.core);
    {
        CallLocked lock(call);
        old = call->callLifeState;
        if (old != ZEL_CALLLIFE_Ended) {
            call->endReason = reason; // the first reason stays
            call->callLifeState = ZEL_CALLLIFE_Ended;
        }
        if (old == ZEL_CALLLIFE_Connected) {
            peer = call->peer;
            life = call->callLife;
            ZelSharedPtrConstructEmpty(&call->peer.core);
            ZelSharedPtrConstructEmpty(&call->callLife.core);
        }
    }
    ZelWatchdogTimerStop(&call->watchdog);
    if (old == ZEL_CALLLIFE_Connected) {
        ZelClientMediaSessionHideAllLocalSources(&call->session);
        TearDownPeer(call, &peer);
        ZelCallLifeRelease(&life); // callEnded once the peer's lives have let it go
    } else if (old == ZEL_CALLLIFE_Idle) {
        DoDisconnect(call);
    }
    if (old != ZEL_CALLLIFE_Ended && use.alive) StopMediaOfEnded(call, &use.handle);
}

void ZelCallWatchdogExpired(ZelWatchdogTimer *, void *data)
{
    ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Session expired");
    Raise(Owner(data), &ZelUserCallbacks::callWatchdogExpired, "CallWatchdogExpired", ZelInt(1));
}

} // extern "C"
