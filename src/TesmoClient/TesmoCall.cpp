// The call object: its construction around a client call (placed by its user or brought by an
// invitation), its three public states with the sinks that exist while it is entered, and the
// client call's answer, peer and end turned into the application's callbacks.
#include "TesmoClient/Internal/TesmoContact.h"
#include "TesmoClient/Internal/TesmoCallInternal.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoEndpointSelection.h"
#include "TesmoClient/Internal/TesmoLocalCameraInternal.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoRemoteCameraInternal.h"
#include "TesmoClient/Internal/TesmoRemoteMicrophoneInternal.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/Internal/TesmoRemoteSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"

namespace tesmo_call {


// Whether the text can name a peer at all: never empty, no blank or control character (no user
// id holds one), and over XMPP a user's address, localpart@domain with an optional resource
// (RFC 7622: the resource starts at the first "/"; the localpart holds none of "&'/:<>@ and the
// double quote).
bool CanBePeer(TesmoUserImpl *u, const char *peer)
{
    if (peer[0] == '\0') return false;
    for (const char *p = peer; *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) <= 0x20 || *p == 0x7F) return false;
    bool xmpp;
    {
        tesmo::Locked lock(&u->serviceMutex);
        xmpp = ZelStringEqualCStr(&u->signalingKind, "xmpp");
    }
    if (!xmpp) return true;
    const char *slash = std::strchr(peer, '/');
    const std::size_t bare = slash != nullptr ? std::size_t(slash - peer) : std::strlen(peer);
    const char *at = static_cast<const char *>(std::memchr(peer, '@', bare));
    if (at == nullptr || at == peer || std::size_t(at - peer) + 1 >= bare) return false;
    for (const char *p = peer; p != at; ++p)
        if (std::strchr("\"&'/:<>@", *p) != nullptr) return false;
    // The domain holds no second at sign; a resource, when there is one, is not empty.
    if (std::memchr(at + 1, '@', bare - std::size_t(at - peer) - 1) != nullptr) return false;
    return slash == nullptr || slash[1] != '\0';
}

constexpr char kFile[] = "TesmoClient/TesmoCall";
constexpr char kWeakRelease[] = "ZelWeakPtr_TesmoCallImplDecWeakCount_";

using tesmo::Locked;

TesmoCallImpl *CallImpl(const TesmoCall *call)
{
    return call == nullptr || ZelSharedPtrIsEmpty(call) ? nullptr : static_cast<TesmoCallImpl *>(ZelSharedPtrGet(call));
}

const char *IdText(const TesmoCallImpl *c) { return ZelStringCStr(&c->id); }

std::atomic<TesmoCallSinkMaker_> gSinkGate{nullptr};
std::atomic<void *> gSinkGateData{nullptr};

bool SinkAllowed(bool renderer)
{
    TesmoCallSinkMaker_ gate = gSinkGate.load();
    return gate == nullptr || gate(renderer, gSinkGateData.load());
}

// A client call's owner word points into the public call's record, which its end frees while
// the session's threads may be reading the word: the word is read and locked, and cleared, under
// one of these locks (chosen by the client call), so that a reader either finds it cleared or
// locks the record before it goes.
std::mutex gOwnerLocks[16];
std::mutex &OwnerLock(ZelCall *clientCall)
{
    return gOwnerLocks[(reinterpret_cast<uintptr_t>(ZelCallGetImpl(clientCall)) >> 6) % 16];
}

const tesmo::WeakSelf *OwnerOf(ZelCall *clientCall, ZelSharedPtr *strong, bool *ok)
{
    *ok = false;
    if (clientCall == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(OwnerLock(clientCall));
    const auto *self = reinterpret_cast<const tesmo::WeakSelf *>(ZelCallGetUserData(clientCall));
    *ok = self != nullptr && tesmo::WeakSelfLock(self, strong);
    return self;
}

// The public call of a client call's event, as a strong handle for the event's run; empty once
// the call is being destroyed.
class CallOf {
public:
    explicit CallOf(ZelCall *clientCall) { OwnerOf(clientCall, &handle_, &ok_); }
    ~CallOf()
    {
        if (ok_) ZelSharedPtrDestruct(&handle_);
    }
    CallOf(const CallOf &) = delete;
    CallOf &operator=(const CallOf &) = delete;
    bool ok() const { return ok_; }
    ZelSharedPtr *handle() { return &handle_; }
    TesmoCallImpl *impl() const { return ok_ ? static_cast<TesmoCallImpl *>(ZelSharedPtrGet(&handle_)) : nullptr; }
    const ZelSharedPtr *get() const { return &handle_; }

private:
    ZelSharedPtr handle_{};
    bool ok_ = false;
};

// A strong copy of the call's endpoint for one step, or an empty one when it is gone.
class EndpointOf : public tesmo::StrongOf<void> {
public:
    explicit EndpointOf(TesmoCallImpl *c) : StrongOf(&c->endpoint) {}
};

ZelInt32 State(TesmoCallImpl *c)
{
    Locked lock(&c->callMutex);
    return c->state;
}

void TakeSinksDown(TesmoCallImpl *c);

void Destruct(TesmoCallImpl *c)
{
    if (c->constructed == 0) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCallDestruct %p %s", static_cast<void *>(c), IdText(c));
    TesmoUserRemoveCall_(&c->user, &c->id);
    TakeSinksDown(c);
    ZelList_TesmoLocalWindowShareDestruct(&c->windowShares);
    ZelList_TesmoLocalMonitorDestruct(&c->monitors);
    ZelList_TesmoLocalRendererDestruct(&c->renderers);
    ZelList_TesmoLocalCameraDestruct(&c->cameras);
    ZelList_TesmoLocalSpeakerDestruct(&c->speakers);
    ZelList_TesmoLocalMicrophoneDestruct(&c->microphones);
    ZelSharedPtrDestruct(&c->remoteRenderer);
    ZelSharedPtrDestruct(&c->remoteSpeaker);
    ZelSharedPtrDestruct(&c->peer);
    // The client call may outlive this record (its session holds it until the end): its events
    // must find nothing here any more.
    {
        std::lock_guard<std::mutex> lock(OwnerLock(&c->clientCall));
        ZelCallSetUserData(&c->clientCall, 0);
    }
    ZelCallSetRmEncoderChangeCallback(&c->clientCall, nullptr, nullptr);
    ZelCallSetRmUpdateCallback(&c->clientCall, nullptr, nullptr);
    ZelCallRelease(&c->clientCall);
    ZelStringDestruct(&c->subject);
    ZelStringDestruct(&c->creationText);
    ZelStringDestruct(&c->id);
    ZelMutexDestruct(&c->staticSourceCountMutex);
    ZelMutexDestruct(&c->callMutex);
    ZelSharedPtrDestruct(&c->user);
    ZelWeakPtrRelease(&c->endpoint, kWeakRelease);
    tesmo::WeakSelfRelease(&c->self, kWeakRelease);
}

// The members shared by both constructors, in their order; the client call is copied. On
// failure everything built is undone.
bool Build(TesmoCallImpl *c, TesmoCall *handle, const TesmoUser *user, const ZelCall *clientCall, const ZelString *creationText)
{
    tesmo::MakeWeakSelf(&c->self, handle);
    c->allocator = handle->allocator;
    TesmoLastErrorInit(&c->lastError);
    c->userData = nullptr;
    const auto undoSelf = [&] { tesmo::WeakSelfRelease(&c->self, kWeakRelease); };
    if (ZelStringConstructDefault(&c->id, c->allocator) == nullptr) return undoSelf(), false;
    if (!ZelCallGetId(const_cast<ZelCall *>(clientCall), &c->id)) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoCallConstruct %p the call has no id", static_cast<void *>(c));
        ZelStringDestruct(&c->id);
        return undoSelf(), false;
    }
    const bool text = creationText != nullptr ? ZelStringConstructCopy(&c->creationText, creationText) != nullptr
                                              : ZelStringConstructDefault(&c->creationText, c->allocator) != nullptr;
    if (!text) {
        ZelStringDestruct(&c->id);
        return undoSelf(), false;
    }
    if (ZelStringConstructDefault(&c->subject, c->allocator) == nullptr) {
        ZelStringDestruct(&c->creationText);
        ZelStringDestruct(&c->id);
        return undoSelf(), false;
    }
    if (ZelMutexConstruct(&c->callMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelStringDestruct(&c->subject);
        ZelStringDestruct(&c->creationText);
        ZelStringDestruct(&c->id);
        return undoSelf(), false;
    }
    if (ZelMutexConstruct(&c->staticSourceCountMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelMutexDestruct(&c->callMutex);
        ZelStringDestruct(&c->subject);
        ZelStringDestruct(&c->creationText);
        ZelStringDestruct(&c->id);
        return undoSelf(), false;
    }
    // The user's own kind of handle: a call the application keeps does not keep its user signed in.
    TesmoUserCopyOwnHandle_(user, &c->user);
    ZelWeakPtrConstructFromShared(&c->endpoint, TesmoUserGetEndpoint(user));
    c->onInitiated.store(nullptr);
    c->onEnded.store(nullptr);
    c->onSetSubject = nullptr;
    c->onReceived = nullptr;
    c->onAcknowledged = nullptr;
    c->onRead = nullptr;
    c->onTypingIndication = nullptr;
    ZelCallCopy(&c->clientCall, clientCall);
    ZelCallSetUserData(&c->clientCall, reinterpret_cast<uintptr_t>(&c->self));
    // The resource manager's choices find the call through the client call's user data, so they
    // find nothing once this record goes.
    ZelCallSetRmEncoderChangeCallback(&c->clientCall, TesmoCallOnEncoderConfigurationCallback, nullptr);
    ZelCallSetRmUpdateCallback(&c->clientCall, TesmoCallOnReconfigureLocalVideoSourcesCallback, nullptr);
    TesmoCallInstallClientCallbacks_(&TesmoUserGetClientUser(user)->callbacks);
    c->peerPresent = 0;
    ZelSharedPtrConstructEmpty(&c->peer);
    c->state = TESMO_CALL_Calling;
    c->mediaEnabled = 0;
    c->endReported = 0;
    c->endHeard = 0;
    c->endReason = TESMO_CALLENDREASON_Ended;
    c->staticSourceCount = 0;
    ZelSharedPtrConstructEmpty(&c->remoteRenderer);
    ZelSharedPtrConstructEmpty(&c->remoteSpeaker);
    ZelList_TesmoLocalMicrophoneConstruct(&c->microphones, c->allocator);
    ZelList_TesmoLocalSpeakerConstruct(&c->speakers, c->allocator);
    ZelList_TesmoLocalCameraConstruct(&c->cameras, c->allocator);
    ZelList_TesmoLocalRendererConstruct(&c->renderers, c->allocator);
    ZelList_TesmoLocalMonitorConstruct(&c->monitors, c->allocator);
    ZelList_TesmoLocalWindowShareConstruct(&c->windowShares, c->allocator);
    c->constructed = 1;
    TesmoUserOnCallAdded(&c->user, handle, &c->id);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCallConstruct %p %s", static_cast<void *>(c), IdText(c));
    return true;
}

// The local sources of the call's remote speaker and renderer: made over the client call's media
// session. The data is the sink's own weak reference to its call, which lives as long as the sink.
ZelLocalSource *MakeCallSource(void *data, ZelLocalSource *out, const char *name, ZelSourceType type, ZelAllocator *)
{
    tesmo::StrongOf<TesmoCallImpl> call(static_cast<const ZelSharedPtr *>(data));
    TesmoCallImpl *c = call.impl();
    if (c == nullptr) return nullptr;
    return ZelCallCreateLocalSource(&c->clientCall, out, type, nullptr, name, 0);
}

// The size a call's camera stream is sent at when the call's resource manager gives it no
// configuration: the camera's own first choice. The peer of a call takes what it is sent.
constexpr ZelUint32 kCallVideoWidth = 1280;
constexpr ZelUint32 kCallVideoHeight = 720;
constexpr ZelInt64 kCallVideoInterval = 33333333;

bool Configured(const TesmoRemoteRendererStream *stream)
{
    auto *impl = static_cast<TesmoRemoteRendererStreamImpl *>(ZelSharedPtrGet(stream));
    Locked lock(&impl->configurationLock);
    return impl->configurationReceived != 0;
}

// Sends the camera through the call's remote renderer; a stream the call's resource manager has
// not configured (it is disabled, or knows no sink yet) gets the call's own configuration, or it
// would drop every frame.
void AttachCamera(const TesmoLocalCamera *camera, const TesmoRemoteRenderer *renderer)
{
    TesmoLocalCameraAddToRemoteRenderer(camera, renderer);
    TesmoRemoteRendererStream stream;
    if (!TesmoLocalCameraGetRemoteRendererStream_(camera, renderer, &stream)) return;
    if (!Configured(&stream)) {
        ZelEncoderConfiguration configuration{};
        configuration.width = kCallVideoWidth;
        configuration.height = kCallVideoHeight;
        configuration.frameInterval = kCallVideoInterval;
        configuration.changes = ZEL_VSCCHANGE_Resolution;
        TesmoRemoteRendererStreamUpdateEncoderConfiguration(&stream, &configuration, nullptr);
    }
    ZelSharedPtrDestruct(&stream);
}

// The first node of a list of strong device handles that holds the device object.
#define TESMO_CALL_FIND(T, list, device, found)                                                                  \
    for (found = ZelList_##T##Begin(list); found.node != ZelList_##T##End(list).node; found.node = found.node->next) \
        if (reinterpret_cast<ZelListNode_##T *>(found.node)->element.object == (device)->object) break

// Calls f(handle) for each node of a list of strong device handles.
#define TESMO_CALL_EACH(T, list, f)                                                                                     \
    for (ZelListLink *link_ = ZelList_##T##Begin(list).node; link_ != ZelList_##T##End(list).node; link_ = link_->next) \
    f(&reinterpret_cast<ZelListNode_##T *>(link_)->element)

// The peer's microphones, when a peer is present. Under the call mutex.
std::vector<ZelSharedPtr> PeerMicrophones(TesmoCallImpl *c)
{
    std::vector<ZelSharedPtr> out;
    if (c->peerPresent == 0 || ZelSharedPtrIsEmpty(&c->peer)) return out;
    ZelVector_TesmoRemoteMicrophone mics;
    ZelVector_TesmoRemoteMicrophoneConstruct(&mics, c->allocator);
    TesmoParticipantGetRemoteMicrophones(&c->peer, &mics);
    for (const TesmoRemoteMicrophone *it = mics.begin; it != mics.end; ++it) {
        ZelSharedPtr copy;
        if (ZelSharedPtrConstructCopy(&copy, it) != nullptr) out.push_back(copy);
    }
    ZelVector_TesmoRemoteMicrophoneDestruct(&mics);
    return out;
}

// The peer's cameras, when a peer is present. Under the call mutex.
std::vector<ZelSharedPtr> PeerCameras(TesmoCallImpl *c)
{
    std::vector<ZelSharedPtr> out;
    if (c->peerPresent == 0 || ZelSharedPtrIsEmpty(&c->peer)) return out;
    ZelVector_TesmoRemoteCamera cameras;
    ZelVector_TesmoRemoteCameraConstruct(&cameras, c->allocator);
    TesmoParticipantGetRemoteCameras(&c->peer, &cameras);
    for (const TesmoRemoteCamera *it = cameras.begin; it != cameras.end; ++it) {
        ZelSharedPtr copy;
        if (ZelSharedPtrConstructCopy(&copy, it) != nullptr) out.push_back(copy);
    }
    ZelVector_TesmoRemoteCameraDestruct(&cameras);
    return out;
}

// Strong copies of the handles a list holds, for calls made after the call mutex: every call
// into the client layer (a stream's source made, stopped, shown or hidden) may take the client
// call's locks, which its own events hold while they take the call mutex.
#define TESMO_CALL_SNAPSHOT(T, list, out)                                                 \
    do {                                                                                 \
        const auto keep_ = [&](const ZelSharedPtr *h) {                                  \
            ZelSharedPtr copy_;                                                          \
            if (ZelSharedPtrConstructCopy(&copy_, h) != nullptr) (out).push_back(copy_); \
        };                                                                               \
        TESMO_CALL_EACH(T, list, keep_);                                                 \
    } while (0)

void ReleaseAll(std::vector<ZelSharedPtr> &handles)
{
    for (ZelSharedPtr &h : handles) ZelSharedPtrDestruct(&h);
    handles.clear();
}

// The sent screens and windows, snapshotted with the cameras and sent through the same remote
// renderer.
struct Screens {
    std::vector<ZelSharedPtr> monitors, shares;
    void Take(TesmoCallImpl *c) // under the call mutex
    {
        TESMO_CALL_SNAPSHOT(TesmoLocalMonitor, &c->monitors, monitors);
        TESMO_CALL_SNAPSHOT(TesmoLocalWindowShare, &c->windowShares, shares);
    }
    void To(const ZelSharedPtr *renderer, bool attach) const
    {
        for (const ZelSharedPtr &m : monitors)
            attach ? (void)TesmoLocalMonitorAddToRemoteRenderer(&m, renderer) : (void)TesmoLocalMonitorRemoveFromRemoteRenderer(&m, renderer);
        for (const ZelSharedPtr &w : shares)
            attach ? (void)TesmoLocalWindowShareAddToRemoteRenderer(&w, renderer)
                   : (void)TesmoLocalWindowShareRemoveFromRemoteRenderer(&w, renderer);
    }
    ~Screens()
    {
        ReleaseAll(monitors);
        ReleaseAll(shares);
    }
};

// A call let go while Entered (no hang-up, no end) still has its sinks, which the local devices
// it sends feed through streams of their own: those streams hold sources of the client call that
// goes with this record. The devices come off the sinks and the sinks are disabled, as at an end,
// so that no device keeps a stream into a call that is gone.
void TakeSinksDown(TesmoCallImpl *c)
{
    ZelSharedPtr speaker = c->remoteSpeaker, renderer = c->remoteRenderer;
    ZelSharedPtrConstructEmpty(&c->remoteSpeaker);
    ZelSharedPtrConstructEmpty(&c->remoteRenderer);
    std::vector<ZelSharedPtr> mics, cams;
    Screens screens;
    {
        Locked lock(&c->callMutex);
        TESMO_CALL_SNAPSHOT(TesmoLocalMicrophone, &c->microphones, mics);
        TESMO_CALL_SNAPSHOT(TesmoLocalCamera, &c->cameras, cams);
        screens.Take(c);
    }
    if (!ZelSharedPtrIsEmpty(&renderer)) {
        for (const ZelSharedPtr &cam : cams) TesmoLocalCameraRemoveFromRemoteRenderer(&cam, &renderer);
        screens.To(&renderer, false);
        TesmoRemoteRendererSetSourceMaker_(&renderer, nullptr, nullptr);
        TesmoRemoteRendererDisable(&renderer);
    }
    if (!ZelSharedPtrIsEmpty(&speaker)) {
        for (const ZelSharedPtr &m : mics) TesmoLocalMicrophoneRemoveFromRemoteSpeaker(&m, &speaker);
        TesmoRemoteSpeakerSetSourceMaker_(&speaker, nullptr, nullptr);
        TesmoRemoteSpeakerDisable(&speaker);
    }
    ReleaseAll(cams);
    ReleaseAll(mics);
    ZelSharedPtrDestruct(&renderer);
    ZelSharedPtrDestruct(&speaker);
}

// One kind of sent screen: its list and its two operations on the remote renderer.
struct MonitorSent {
    using List = ZelList_TesmoLocalMonitor;
    using Iterator = ZelListIterator_TesmoLocalMonitor;
    static List *Of(TesmoCallImpl *c) { return &c->monitors; }
    static bool Push(List *l, const ZelSharedPtr *d) { return ZelList_TesmoLocalMonitorPushBack(l, d); }
    static bool Find(List *l, const ZelSharedPtr *d, Iterator *found)
    {
        Iterator it;
        TESMO_CALL_FIND(TesmoLocalMonitor, l, d, it);
        *found = it;
        return it.node != ZelList_TesmoLocalMonitorEnd(l).node;
    }
    static void Erase(List *l, Iterator it) { ZelList_TesmoLocalMonitorErase(l, it); }
    static ZelSizeT Size(List *l) { return ZelList_TesmoLocalMonitorSize(l); }
    static void Attach(const ZelSharedPtr *d, const ZelSharedPtr *r) { TesmoLocalMonitorAddToRemoteRenderer(d, r); }
    static void Detach(const ZelSharedPtr *d, const ZelSharedPtr *r) { TesmoLocalMonitorRemoveFromRemoteRenderer(d, r); }
};
struct WindowShareSent {
    using List = ZelList_TesmoLocalWindowShare;
    using Iterator = ZelListIterator_TesmoLocalWindowShare;
    static List *Of(TesmoCallImpl *c) { return &c->windowShares; }
    static bool Push(List *l, const ZelSharedPtr *d) { return ZelList_TesmoLocalWindowSharePushBack(l, d); }
    static bool Find(List *l, const ZelSharedPtr *d, Iterator *found)
    {
        Iterator it;
        TESMO_CALL_FIND(TesmoLocalWindowShare, l, d, it);
        *found = it;
        return it.node != ZelList_TesmoLocalWindowShareEnd(l).node;
    }
    static void Erase(List *l, Iterator it) { ZelList_TesmoLocalWindowShareErase(l, it); }
    static ZelSizeT Size(List *l) { return ZelList_TesmoLocalWindowShareSize(l); }
    static void Attach(const ZelSharedPtr *d, const ZelSharedPtr *r) { TesmoLocalWindowShareAddToRemoteRenderer(d, r); }
    static void Detach(const ZelSharedPtr *d, const ZelSharedPtr *r) { TesmoLocalWindowShareRemoveFromRemoteRenderer(d, r); }
};

// The call's sinks of one kind and the peer's sources that feed them: the local speakers with
// the peer's microphones, the local renderers with the peer's cameras. A call has no conference
// to pick its sources, so every source of the peer goes to every sink, in static mode.
struct SpeakerRoute {
    using List = ZelList_TesmoLocalSpeaker;
    using Iterator = ZelListIterator_TesmoLocalSpeaker;
    static List *Sinks(TesmoCallImpl *c) { return &c->speakers; }
    static std::vector<ZelSharedPtr> Sources(TesmoCallImpl *c) { return PeerMicrophones(c); }
    static bool Push(List *l, const ZelSharedPtr *sink) { return ZelList_TesmoLocalSpeakerPushBack(l, sink); }
    static void Clear(List *l) { ZelList_TesmoLocalSpeakerClear(l); }
    static void Erase(List *l, Iterator it) { ZelList_TesmoLocalSpeakerErase(l, it); }
    static void Snapshot(List *l, std::vector<ZelSharedPtr> &out) { TESMO_CALL_SNAPSHOT(TesmoLocalSpeaker, l, out); }
    static bool Find(List *l, const ZelSharedPtr *sink, Iterator *found)
    {
        Iterator it;
        TESMO_CALL_FIND(TesmoLocalSpeaker, l, sink, it);
        *found = it;
        return it.node != ZelList_TesmoLocalSpeakerEnd(l).node;
    }
    static void Attach(const ZelSharedPtr *source, const ZelSharedPtr *sink)
    {
        TesmoRemoteMicrophoneAddToLocalSpeaker(source, sink, TESMO_REMOTEMICROPHONEMODE_Static);
    }
    static void Detach(const ZelSharedPtr *source, const ZelSharedPtr *sink) { TesmoRemoteMicrophoneRemoveFromLocalSpeaker(source, sink); }
};

struct RendererRoute {
    using List = ZelList_TesmoLocalRenderer;
    using Iterator = ZelListIterator_TesmoLocalRenderer;
    static List *Sinks(TesmoCallImpl *c) { return &c->renderers; }
    static std::vector<ZelSharedPtr> Sources(TesmoCallImpl *c) { return PeerCameras(c); }
    static bool Push(List *l, const ZelSharedPtr *sink) { return ZelList_TesmoLocalRendererPushBack(l, sink); }
    static void Clear(List *l) { ZelList_TesmoLocalRendererClear(l); }
    static void Erase(List *l, Iterator it) { ZelList_TesmoLocalRendererErase(l, it); }
    static void Snapshot(List *l, std::vector<ZelSharedPtr> &out) { TESMO_CALL_SNAPSHOT(TesmoLocalRenderer, l, out); }
    static bool Find(List *l, const ZelSharedPtr *sink, Iterator *found)
    {
        Iterator it;
        TESMO_CALL_FIND(TesmoLocalRenderer, l, sink, it);
        *found = it;
        return it.node != ZelList_TesmoLocalRendererEnd(l).node;
    }
    static void Attach(const ZelSharedPtr *source, const ZelSharedPtr *sink)
    {
        TesmoRemoteCameraAddToLocalRenderer(source, sink, TESMO_REMOTECAMERAMODE_Static);
    }
    static void Detach(const ZelSharedPtr *source, const ZelSharedPtr *sink) { TesmoRemoteCameraRemoveFromLocalRenderer(source, sink); }
};

// Adds a sink (first dropping the others when exclusive) and gives it the peer's sources.
template <class Route>
void AddSink(TesmoCallImpl *c, const ZelSharedPtr *sink, bool exclusive)
{
    std::vector<ZelSharedPtr> sources, dropped;
    bool listed;
    {
        Locked lock(&c->callMutex);
        sources = Route::Sources(c);
        if (exclusive) {
            Route::Snapshot(Route::Sinks(c), dropped);
            Route::Clear(Route::Sinks(c));
        }
        listed = Route::Push(Route::Sinks(c), sink);
    }
    for (const ZelSharedPtr &old : dropped)
        for (const ZelSharedPtr &source : sources) Route::Detach(&source, &old);
    if (listed)
        for (const ZelSharedPtr &source : sources) Route::Attach(&source, sink);
    ReleaseAll(dropped);
    ReleaseAll(sources);
}

// Takes a listed sink out and the peer's sources out of it.
template <class Route>
void RemoveSink(TesmoCallImpl *c, const ZelSharedPtr *sink)
{
    std::vector<ZelSharedPtr> sources;
    {
        Locked lock(&c->callMutex);
        typename Route::Iterator it;
        if (!Route::Find(Route::Sinks(c), sink, &it)) return;
        sources = Route::Sources(c);
        Route::Erase(Route::Sinks(c), it);
    }
    for (const ZelSharedPtr &source : sources) Route::Detach(&source, sink);
    ReleaseAll(sources);
}

std::atomic<TesmoCallSinksTakenHook_> gSinksTakenHook{nullptr};

// A source of the peer came (attach) or went (detach): every sink of the call is told. The
// attaches run after the call mutex: a sink taken out of the call meanwhile (a removal, an
// exclusive add) or the peer dropped had its detach run before this attach, and nothing else
// would ever undo it (a stream holds its source, which holds its streams). So, once attached,
// each sink is looked up again under the mutex those steps take: one still listed, with the
// source still the peer's, is theirs to detach later; any other is detached here.
template <class Route>
void SourceToSinks(TesmoCallImpl *c, const ZelSharedPtr *source, bool attach)
{
    std::vector<ZelSharedPtr> sinks;
    {
        Locked lock(&c->callMutex);
        Route::Snapshot(Route::Sinks(c), sinks);
    }
    if (!attach) {
        for (const ZelSharedPtr &sink : sinks) Route::Detach(source, &sink);
        ReleaseAll(sinks);
        return;
    }
    if (TesmoCallSinksTakenHook_ hook = gSinksTakenHook.load()) hook(source);
    for (const ZelSharedPtr &sink : sinks) Route::Attach(source, &sink);
    std::vector<bool> stale(sinks.size(), true);
    std::vector<ZelSharedPtr> sources;
    {
        Locked lock(&c->callMutex);
        sources = Route::Sources(c);
        bool fed = false;
        for (const ZelSharedPtr &s : sources) fed = fed || s.object == source->object;
        for (std::size_t i = 0; fed && i < sinks.size(); ++i) {
            typename Route::Iterator it;
            stale[i] = !Route::Find(Route::Sinks(c), &sinks[i], &it);
        }
    }
    ReleaseAll(sources);
    for (std::size_t i = 0; i < sinks.size(); ++i)
        if (stale[i]) Route::Detach(source, &sinks[i]);
    ReleaseAll(sinks);
}

// The peer of a client call's event, as a strong copy, when the event's remote participant is
// the call's peer.
bool PeerOf(TesmoCallImpl *c, const ZelRemoteParticipant *remote, ZelSharedPtr *out)
{
    Locked lock(&c->callMutex);
    if (c->peerPresent == 0 || ZelSharedPtrIsEmpty(&c->peer)) return false;
    if (remote != nullptr && TesmoParticipantGetRemoteParticipant_(&c->peer)->core.object != remote->core.object) return false;
    return ZelSharedPtrConstructCopy(out, &c->peer) != nullptr;
}

// Takes the peer out of the call: its audio thread stopped, its microphones disabled, the
// call's hold on it dropped (the peer holds the call too).
void DropPeer(TesmoCallImpl *c, const ZelRemoteParticipant *only)
{
    ZelSharedPtr peer;
    ZelSharedPtrConstructEmpty(&peer);
    std::vector<ZelSharedPtr> cams, renderers, mics, speakers;
    {
        Locked lock(&c->callMutex);
        if (only == nullptr || (!ZelSharedPtrIsEmpty(&c->peer) && TesmoParticipantGetRemoteParticipant_(&c->peer)->core.object == only->core.object)) {
            cams = PeerCameras(c);
            mics = PeerMicrophones(c);
            TESMO_CALL_SNAPSHOT(TesmoLocalRenderer, &c->renderers, renderers);
            TESMO_CALL_SNAPSHOT(TesmoLocalSpeaker, &c->speakers, speakers);
            peer = c->peer;
            ZelSharedPtrConstructEmpty(&c->peer);
        }
        c->peerPresent = 0;
    }
    // The peer's cameras leave the renderers, and its microphones the speakers, with the peer: a
    // renderer's stream holds its camera, a speaker's its microphone.
    for (const ZelSharedPtr &cam : cams)
        for (const ZelSharedPtr &renderer : renderers) TesmoRemoteCameraRemoveFromLocalRenderer(&cam, &renderer);
    for (const ZelSharedPtr &mic : mics)
        for (const ZelSharedPtr &speaker : speakers) TesmoRemoteMicrophoneRemoveFromLocalSpeaker(&mic, &speaker);
    ReleaseAll(cams);
    ReleaseAll(renderers);
    ReleaseAll(mics);
    ReleaseAll(speakers);
    if (ZelSharedPtrIsEmpty(&peer)) return;
    TesmoParticipantStopAudio(&peer);
    TesmoParticipantDisableRemoteSources(&peer);
    ZelSharedPtrDestruct(&peer);
}

constexpr const char *kEndedLines[] = {
    "TesmoCallOnEndedCallback TESMO_CALLENDREASON_Ended %p %s",
    "TesmoCallOnEndedCallback TESMO_CALLENDREASON_ConnectionFailed %p %s",
    "TesmoCallOnEndedCallback TESMO_CALLENDREASON_ConnectionLost %p %s",
    "TesmoCallOnEndedCallback TESMO_CALLENDREASON_ParticipantBusy %p %s",
    "TesmoCallOnEndedCallback TESMO_CALLENDREASON_ParticipantRejected %p %s",
    "TesmoCallOnEndedCallback TESMO_CALLENDREASON_ParticipantEnded %p %s",
    "TesmoCallOnEndedCallback TESMO_CALLENDREASON_MiscError %p %s",
};

template <typename F> ZelUserRaisedCallback Raised(F f) { return reinterpret_cast<ZelUserRaisedCallback>(f); }

} // namespace tesmo_call

using namespace tesmo_call;

namespace {

// A new call starts with the endpoint's selection, as a new room does.
void TakeSelection(TesmoCall *call)
{
    TesmoCallImpl *c = CallImpl(call);
    const TesmoEndpoint *endpoint = TesmoUserGetEndpoint(&c->user);
    if (endpoint != nullptr && !ZelSharedPtrIsEmpty(endpoint)) TesmoEndpointRouteSelectedToCall_(endpoint, call);
}

} // namespace

TesmoCall *TesmoCallConstructOutgoing(TesmoCall *call, const TesmoUser *user, const ZelString *peer, const ZelString *creationText,
                                      ZelAllocator *allocator)
{
    ZelSharedPtrConstructEmpty(call);
    if (user == nullptr || ZelSharedPtrIsEmpty(user) || peer == nullptr) return nullptr;
    if (allocator == nullptr) allocator = ZelMallocAllocatorGetDefault();
    ZelCall clientCall;
    if (ZelCallConstruct(&clientCall, TesmoUserGetClientUser(user), peer, nullptr, true, nullptr, 0, allocator) == nullptr) return nullptr;
    TesmoCall *made = tesmo::ConstructObject<TesmoCallImpl, Destruct>(call, allocator, [&](TesmoCallImpl *c, TesmoCall *handle) {
        return Build(c, handle, user, &clientCall, creationText);
    });
    if (made == nullptr) {
        // The session knows of no call yet: letting the client call go ends it quietly.
        ZelCallRelease(&clientCall);
        return nullptr;
    }
    ZelCallRelease(&clientCall);
    TakeSelection(call);
    // Sends the invitation; the peer's answer comes as the client call's initiated event.
    if (!ZelCallInitiate(&CallImpl(call)->clientCall)) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoCallConstruct %p %s the invitation could not be sent",
                      static_cast<void *>(CallImpl(call)), IdText(CallImpl(call)));
        ZelSharedPtrReset(call);
        return nullptr;
    }
    return call;
}

TesmoCall *TesmoCallConstructIncoming(TesmoCall *call, const TesmoUser *user, const ZelCall *clientCall, ZelAllocator *allocator)
{
    ZelSharedPtrConstructEmpty(call);
    if (user == nullptr || ZelSharedPtrIsEmpty(user) || clientCall == nullptr) return nullptr;
    TesmoCall *made = tesmo::ConstructObject<TesmoCallImpl, Destruct>(call, allocator, [&](TesmoCallImpl *c, TesmoCall *handle) {
        return Build(c, handle, user, clientCall, nullptr);
    });
    if (made != nullptr) TakeSelection(call);
    return made;
}

void TesmoCallOnEncoderConfigurationCallback(ZelCall *clientCall, void *, void *source, const ZelVideoSourceConfigChange *change,
                                             void *encoder)
{
    CallOf call(clientCall);
    TesmoCallImpl *c = call.impl();
    if (c == nullptr || source == nullptr || change == nullptr) return;
    TesmoRemoteRenderer renderer;
    {
        Locked lock(&c->callMutex);
        if (ZelSharedPtrConstructCopy(&renderer, &c->remoteRenderer) == nullptr) ZelSharedPtrConstructEmpty(&renderer);
    }
    if (ZelSharedPtrIsEmpty(&renderer)) return;
    // The word names a stream's source; the renderer looks it up among its live streams without
    // following it, so a stream that went meanwhile is simply not found. The stream takes the size
    // and rate, and the encoder its mode, threads and floor: the manager holds a use of the
    // encoder through this call, and the H.264 and VP9 plug-ins' setters land between two of their
    // frames from any thread. Another plug-in's encoder is not handed on.
    TesmoRemoteRendererEncoder_ codec;
    const bool haveEncoder = TesmoRemoteRendererEncoderOf_(encoder, &codec) != 0;
    TesmoRemoteRendererStream stream;
    if (TesmoRemoteRendererFindStreamBySourceHandle_(&renderer, reinterpret_cast<uintptr_t>(source), &stream))
        TesmoRemoteRendererStreamUpdateEncoderConfiguration(&stream, change, haveEncoder ? &codec : nullptr);
    ZelSharedPtrDestruct(&stream);
    ZelSharedPtrDestruct(&renderer);
}

void TesmoCallOnReconfigureLocalVideoSourcesCallback(ZelCall *clientCall, void *)
{
    CallOf call(clientCall);
    TesmoCallImpl *c = call.impl();
    if (c == nullptr) return;
    EndpointOf endpoint(c);
    if (endpoint.ok()) (void)TesmoEndpointReconfigureLocalVideoSources(endpoint.get());
}

TesmoRemoteRenderer *TesmoRemoteRendererConstructFromCall(TesmoRemoteRenderer *renderer, const TesmoCall *call, ZelAllocator *allocator)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr || !SinkAllowed(true)) {
        ZelSharedPtrConstructEmpty(renderer);
        return nullptr;
    }
    if (TesmoRemoteRendererConstruct_(renderer, &c->id, allocator) == nullptr) return nullptr;
    TesmoRemoteRendererSetOwner_(renderer, &c->self.core, false);
    return renderer;
}

TesmoRemoteSpeaker *TesmoRemoteSpeakerConstructFromCall(TesmoRemoteSpeaker *speaker, const TesmoCall *call, ZelAllocator *allocator)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr || !SinkAllowed(false)) {
        ZelSharedPtrConstructEmpty(speaker);
        return nullptr;
    }
    if (TesmoRemoteSpeakerConstruct_(speaker, &c->id, allocator) == nullptr) return nullptr;
    TesmoRemoteSpeakerSetOwner_(speaker, &c->self.core, false);
    return speaker;
}

void TesmoCallSetSinkGate_(TesmoCallSinkMaker_ gate, void *data)
{
    gSinkGateData.store(data);
    gSinkGate.store(gate);
}

void TesmoCallSetState_(TesmoCall *call, TesmoCallState state)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr) return;
    EndpointOf endpoint(c);
    if (!endpoint.ok()) return;
    bool sinksFailed = false;
    // The microphones to attach to (entered) or detach from (ended) the remote speaker, and that
    // speaker; both acted on after the call mutex.
    std::vector<ZelSharedPtr> mics, cams;
    Screens screens;
    ZelSharedPtr speaker, renderer;
    ZelSharedPtrConstructEmpty(&speaker);
    ZelSharedPtrConstructEmpty(&renderer);
    bool attach = false, detach = false;
    {
        Locked lock(&c->callMutex);
        switch (state) {
        case TESMO_CALL_Calling:
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCallSetState_ TESMO_CALL_Calling %p %s", static_cast<void *>(c), IdText(c));
            break;
        case TESMO_CALL_Entered: {
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCallSetState_ TESMO_CALL_Entered %p %s", static_cast<void *>(c), IdText(c));
            // Only a call still being set up enters: a late answer to an ended call, or a second
            // one, builds nothing.
            if (c->state != TESMO_CALL_Calling) break;
            TesmoRemoteRenderer madeRenderer;
            TesmoRemoteSpeaker madeSpeaker;
            if (TesmoRemoteRendererConstructFromCall(&madeRenderer, call, c->allocator) == nullptr) {
                sinksFailed = true;
                break;
            }
            if (TesmoRemoteSpeakerConstructFromCall(&madeSpeaker, call, c->allocator) == nullptr) {
                ZelSharedPtrDestruct(&madeRenderer);
                sinksFailed = true;
                break;
            }
            c->remoteRenderer = madeRenderer;
            c->remoteSpeaker = madeSpeaker;
            TesmoRemoteSpeakerSetSourceMaker_(&c->remoteSpeaker, MakeCallSource, const_cast<ZelSharedPtr *>(TesmoRemoteSpeakerGetCall(&c->remoteSpeaker)));
            TesmoRemoteRendererSetSourceMaker_(&c->remoteRenderer, MakeCallSource,
                                               const_cast<ZelSharedPtr *>(TesmoRemoteRendererGetCall(&c->remoteRenderer)));
            TesmoEndpointOnRemoteRendererAdded_(endpoint.get(), &c->remoteRenderer, &c->user, call, nullptr);
            TesmoEndpointOnRemoteSpeakerAdded_(endpoint.get(), &c->remoteSpeaker, &c->user, call, nullptr);
            c->state = TESMO_CALL_Entered;
            c->mediaEnabled = 1;
            attach = true;
            ZelSharedPtrConstructCopy(&speaker, &c->remoteSpeaker);
            ZelSharedPtrConstructCopy(&renderer, &c->remoteRenderer);
            TESMO_CALL_SNAPSHOT(TesmoLocalMicrophone, &c->microphones, mics);
            TESMO_CALL_SNAPSHOT(TesmoLocalCamera, &c->cameras, cams);
            screens.Take(c);
            break;
        }
        case TESMO_CALL_Ended:
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCallSetState_ TESMO_CALL_Ended %p %s", static_cast<void *>(c), IdText(c));
            if (c->state == TESMO_CALL_Ended) break;
            if (c->state == TESMO_CALL_Entered) {
                // The sinks leave the call now; the devices come off them, and they are
                // disabled, once the mutex is given back.
                if (!ZelSharedPtrIsEmpty(&c->remoteRenderer))
                    TesmoEndpointOnRemoteRendererRemoved_(endpoint.get(), &c->remoteRenderer, &c->user, call, nullptr);
                if (!ZelSharedPtrIsEmpty(&c->remoteSpeaker))
                    TesmoEndpointOnRemoteSpeakerRemoved_(endpoint.get(), &c->remoteSpeaker, &c->user, call, nullptr);
                renderer = c->remoteRenderer;
                speaker = c->remoteSpeaker;
                ZelSharedPtrConstructEmpty(&c->remoteRenderer);
                ZelSharedPtrConstructEmpty(&c->remoteSpeaker);
                detach = c->mediaEnabled != 0;
                if (detach) {
                    TESMO_CALL_SNAPSHOT(TesmoLocalMicrophone, &c->microphones, mics);
                    TESMO_CALL_SNAPSHOT(TesmoLocalCamera, &c->cameras, cams);
                    screens.Take(c);
                }
            }
            c->state = TESMO_CALL_Ended;
            break;
        default:
            break;
        }
    }
    if (attach) {
        for (const ZelSharedPtr &cam : cams) AttachCamera(&cam, &renderer);
        screens.To(&renderer, true);
        for (const ZelSharedPtr &m : mics) TesmoLocalMicrophoneAddToRemoteSpeaker(&m, &speaker);
        // An end that came meanwhile detached what it found: what was attached after it comes
        // off here.
        if (State(c) == TESMO_CALL_Ended) {
            for (const ZelSharedPtr &cam : cams) TesmoLocalCameraRemoveFromRemoteRenderer(&cam, &renderer);
            screens.To(&renderer, false);
            for (const ZelSharedPtr &m : mics) TesmoLocalMicrophoneRemoveFromRemoteSpeaker(&m, &speaker);
        }
    }
    if (!ZelSharedPtrIsEmpty(&renderer) && state == TESMO_CALL_Ended) {
        if (detach) {
            for (const ZelSharedPtr &cam : cams) TesmoLocalCameraRemoveFromRemoteRenderer(&cam, &renderer);
            screens.To(&renderer, false);
        }
        TesmoRemoteRendererSetSourceMaker_(&renderer, nullptr, nullptr);
    }
    if (!ZelSharedPtrIsEmpty(&speaker) && state == TESMO_CALL_Ended) {
        if (detach)
            for (const ZelSharedPtr &m : mics) TesmoLocalMicrophoneRemoveFromRemoteSpeaker(&m, &speaker);
        TesmoRemoteSpeakerSetSourceMaker_(&speaker, nullptr, nullptr);
        TesmoRemoteSpeakerDisable(&speaker);
    }
    if (!ZelSharedPtrIsEmpty(&renderer) && state == TESMO_CALL_Ended) TesmoRemoteRendererDisable(&renderer);
    ReleaseAll(cams);
    ReleaseAll(mics);
    ZelSharedPtrDestruct(&renderer);
    ZelSharedPtrDestruct(&speaker);
    if (sinksFailed) {
        // A call that cannot carry media is no call: it is ended and the application told,
        // instead of waiting in Calling for nothing.
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoCallSetState_ %p %s Failed to create the call's remote renderer and speaker",
                      static_cast<void *>(c), IdText(c));
        ZelCallHangUp(&c->clientCall);
        TesmoCallReportEnded_(call, TESMO_CALLENDREASON_MiscError);
    }
}

void TesmoCallReportEnded_(TesmoCall *call, TesmoCallEndReason reason)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr) return;
    {
        EndpointOf endpoint(c);
        if (!endpoint.ok()) return;
        Locked lock(&c->callMutex);
        // Hanging up and the client call's own end may both report: the application hears once.
        if (c->endReported == 0) {
            c->endReported = 1;
            c->endReason = reason;
            if (TesmoCallOnEnded cb = c->onEnded.load()) {
                c->endHeard = 1;
                cb(call, c->peerPresent != 0 && !ZelSharedPtrIsEmpty(&c->peer) ? &c->peer : nullptr, reason);
            }
        }
    }
    TesmoCallSetState_(call, TESMO_CALL_Ended);
    // An ended call has no peer: the peer and the call hold each other until here.
    DropPeer(c, nullptr);
}

void TesmoCallUpdateStaticSourceCount_(TesmoCall *call, ZelBool increment)
{
    TesmoCallImpl *c = CallImpl(call);
    Locked lock(&c->staticSourceCountMutex);
    if (increment) {
        ++c->staticSourceCount;
    } else if (c->staticSourceCount == 0) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "Currently static source count is invalid");
    } else {
        --c->staticSourceCount;
    }
}

ZelUint32 TesmoCallGetStaticSourceCount_(TesmoCall *call)
{
    TesmoCallImpl *c = CallImpl(call);
    Locked lock(&c->staticSourceCountMutex);
    return c->staticSourceCount;
}

const ZelSharedPtr *TesmoCallGetSelf_(const TesmoCall *call) { return &CallImpl(call)->self.core; }
const ZelSharedPtr *TesmoCallGetEndpoint_(const TesmoCall *call) { return &CallImpl(call)->endpoint; }
const ZelCall *TesmoCallGetClientCall_(const TesmoCall *call) { return &CallImpl(call)->clientCall; }
const ZelString *TesmoCallGetCreationText_(const TesmoCall *call) { return &CallImpl(call)->creationText; }

void TesmoCallOnInitiatedCallback(ZelUser *, ZelCall *clientCall, uintptr_t)
{
    CallOf call(clientCall);
    TesmoCallImpl *c = call.impl();
    if (c == nullptr) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCallOnInitiatedCallback %p %s", static_cast<void *>(c), IdText(c));
    {
        Locked lock(&c->staticSourceCountMutex);
        c->staticSourceCount = 0;
    }
    TesmoCallSetState_(call.handle(), TESMO_CALL_Entered);
}

void TesmoCallOnEndedCallback(ZelUser *, ZelCall *clientCall, ZelInt reason, uintptr_t)
{
    CallOf call(clientCall);
    TesmoCallImpl *c = call.impl();
    if (c == nullptr) return;
    // The client's reasons are ours, number for number; anything else is an error of its own.
    if (reason < TESMO_CALLENDREASON_Ended || reason > TESMO_CALLENDREASON_MiscError) reason = TESMO_CALLENDREASON_MiscError;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, kEndedLines[reason], static_cast<void *>(c), IdText(c));
    TesmoCallReportEnded_(call.handle(), static_cast<TesmoCallEndReason>(reason));
}

// Nothing came from the peer for the call's watchdog period, neither media nor a signalling
// keep-alive: the peer is gone (its server with it, or its network). The call ends as lost and
// the session is ended, telling the peer why should it still be listening.
void TesmoCallOnWatchdogExpiredCallback(ZelUser *, ZelCall *clientCall, ZelInt, uintptr_t)
{
    CallOf call(clientCall);
    TesmoCallImpl *c = call.impl();
    if (c == nullptr) return;
    ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoCallOnWatchdogExpiredCallback %p %s: the peer is gone", static_cast<void *>(c),
                    IdText(c));
    ZelCallImpl *impl = ZelCallGetImpl(clientCall);
    ZelCallImplEnd_(impl, ZEL_CALLENDREASON_ConnectionLost);
    (void)ZelSignalingSessionTerminateWithReason(impl->signalingCall, ZEL_SESSIONREASON_NoResponse);
}

void TesmoCallPeerCreatedCallback(ZelUser *, ZelCall *clientCall, const ZelRemoteParticipant *remote, uintptr_t)
{
    CallOf call(clientCall);
    TesmoCallImpl *c = call.impl();
    if (c == nullptr) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCallPeerCreatedCallback %p %s", static_cast<void *>(c), IdText(c));
    // The peer handle is copied under the lock: a peer-destroyed event on another thread resets it.
    ZelSharedPtr peer;
    {
        Locked lock(&c->callMutex);
        // An ended call takes no peer: nothing would end the peer's hold on it.
        if (c->state == TESMO_CALL_Ended || remote == nullptr) return;
        TesmoParticipant made;
        if (TesmoParticipantConstructForCall(&made, call.handle(), remote, c->allocator) == nullptr) return;
        ZelSharedPtr old = c->peer;
        c->peer = made;
        c->peerPresent = 1;
        ZelSharedPtrConstructCopy(&peer, &c->peer);
        lock.Unlock();
        // A second peer-created event replaces the first peer.
        if (!ZelSharedPtrIsEmpty(&old)) {
            TesmoParticipantStopAudio(&old);
            TesmoParticipantDisableRemoteSources(&old);
        }
        ZelSharedPtrDestruct(&old);
    }
    if (TesmoCallOnInitiated cb = c->onInitiated.load()) cb(call.handle(), TESMO_CALLINITIATEDRESULT_OK, ZelSharedPtrIsEmpty(&peer) ? nullptr : &peer);
    ZelSharedPtrDestruct(&peer);
}

void TesmoCallPeerDestroyedCallback(ZelUser *, ZelCall *clientCall, const ZelRemoteParticipant *remote, uintptr_t)
{
    CallOf call(clientCall);
    TesmoCallImpl *c = call.impl();
    if (c == nullptr) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCallPeerDestroyedCallback %p %s", static_cast<void *>(c), IdText(c));
    // Only the call's own peer is dropped; the call has no peer afterwards either way.
    if (remote == nullptr) {
        Locked lock(&c->callMutex);
        c->peerPresent = 0;
        return;
    }
    DropPeer(c, remote);
}

namespace {

// Hands a peer source's event to the call's participant for that peer, when it is the call's.
void ToPeer(ZelCall *clientCall, const ZelRemoteParticipant *remote, const ZelRemoteSource *source,
            ZelBool (*deliver)(const TesmoParticipant *, const ZelRemoteSource *))
{
    CallOf call(clientCall);
    TesmoCallImpl *c = call.impl();
    ZelSharedPtr peer;
    if (c == nullptr || !PeerOf(c, remote, &peer)) return;
    deliver(&peer, source);
    ZelSharedPtrDestruct(&peer);
}

} // namespace

void TesmoCallPeerSourceAddedCallback(ZelUser *, ZelCall *clientCall, const ZelRemoteParticipant *remote, const ZelRemoteSource *source,
                                      uintptr_t)
{
    ToPeer(clientCall, remote, source, TesmoParticipantAddRemoteSource);
}

void TesmoCallPeerSourceUpdatedCallback(ZelUser *, ZelCall *clientCall, const ZelRemoteParticipant *remote, const ZelRemoteSource *source,
                                        uintptr_t)
{
    ToPeer(clientCall, remote, source, TesmoParticipantUpdateRemoteSource);
}

void TesmoCallPeerSourceRemovedCallback(ZelUser *, ZelCall *clientCall, const ZelRemoteParticipant *remote, const ZelRemoteSource *source,
                                        uintptr_t)
{
    ToPeer(clientCall, remote, source, TesmoParticipantRemoveRemoteSource);
}

void TesmoCallMediaReceivedCallback(ZelUser *, ZelCall *clientCall, const ZelRemoteSource *source, const ZelMediaFrame *frame, uintptr_t)
{
    CallOf call(clientCall);
    TesmoCallImpl *c = call.impl();
    ZelSharedPtr peer;
    if (c == nullptr || source == nullptr || !PeerOf(c, ZelRemoteSourceGetParticipant(source), &peer)) return;
    TesmoParticipantMediaReceived(&peer, source, frame);
    ZelSharedPtrDestruct(&peer);
}

void TesmoCallAttachLocalDevices_(TesmoCall *call, ZelBool attach)
{
    TesmoCallImpl *c = CallImpl(call);
    std::vector<ZelSharedPtr> mics, cams;
    Screens screens;
    ZelSharedPtr speaker, renderer;
    {
        Locked lock(&c->callMutex);
        if (ZelSharedPtrIsEmpty(&c->remoteSpeaker) || ZelSharedPtrIsEmpty(&c->remoteRenderer)) return;
        ZelSharedPtrConstructCopy(&speaker, &c->remoteSpeaker);
        ZelSharedPtrConstructCopy(&renderer, &c->remoteRenderer);
        TESMO_CALL_SNAPSHOT(TesmoLocalMicrophone, &c->microphones, mics);
        TESMO_CALL_SNAPSHOT(TesmoLocalCamera, &c->cameras, cams);
        screens.Take(c);
    }
    for (const ZelSharedPtr &cam : cams) {
        if (attach)
            AttachCamera(&cam, &renderer);
        else
            TesmoLocalCameraRemoveFromRemoteRenderer(&cam, &renderer);
    }
    ReleaseAll(cams);
    screens.To(&renderer, attach != 0);
    ZelSharedPtrDestruct(&renderer);
    for (const ZelSharedPtr &m : mics) {
        if (attach)
            TesmoLocalMicrophoneAddToRemoteSpeaker(&m, &speaker);
        else
            TesmoLocalMicrophoneRemoveFromRemoteSpeaker(&m, &speaker);
    }
    ReleaseAll(mics);
    ZelSharedPtrDestruct(&speaker);
}

void TesmoCallAddLocalMicrophone_(TesmoCall *call, const TesmoLocalMicrophone *microphone)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr || microphone == nullptr) return;
    ZelSharedPtr speaker;
    ZelSharedPtrConstructEmpty(&speaker);
    {
        Locked lock(&c->callMutex);
        if (!ZelList_TesmoLocalMicrophonePushBack(&c->microphones, microphone)) return;
        if (c->state == TESMO_CALL_Entered) ZelSharedPtrConstructCopy(&speaker, &c->remoteSpeaker);
    }
    if (ZelSharedPtrIsEmpty(&speaker)) return;
    TesmoLocalMicrophoneAddToRemoteSpeaker(microphone, &speaker);
    // The call ended meanwhile: its end may have missed this microphone.
    if (State(c) == TESMO_CALL_Ended) TesmoLocalMicrophoneRemoveFromRemoteSpeaker(microphone, &speaker);
    ZelSharedPtrDestruct(&speaker);
}

void TesmoCallRemoveLocalMicrophone(TesmoCall *call, const TesmoLocalMicrophone *microphone)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr || microphone == nullptr) return;
    ZelSharedPtr speaker;
    ZelSharedPtrConstructEmpty(&speaker);
    {
        Locked lock(&c->callMutex);
        ZelListIterator_TesmoLocalMicrophone it;
        TESMO_CALL_FIND(TesmoLocalMicrophone, &c->microphones, microphone, it);
        if (it.node == ZelList_TesmoLocalMicrophoneEnd(&c->microphones).node) return;
        if (!ZelSharedPtrIsEmpty(&c->remoteSpeaker)) ZelSharedPtrConstructCopy(&speaker, &c->remoteSpeaker);
        ZelList_TesmoLocalMicrophoneErase(&c->microphones, it);
    }
    // Unconditional: a microphone not attached to the sink is not affected.
    if (!ZelSharedPtrIsEmpty(&speaker)) TesmoLocalMicrophoneRemoveFromRemoteSpeaker(microphone, &speaker);
    ZelSharedPtrDestruct(&speaker);
}

void TesmoCallRemoveLocalMicrophone_(TesmoCall *call, const TesmoLocalMicrophone *microphone)
{
    TesmoCallRemoveLocalMicrophone(call, microphone);
}

void TesmoCallAddLocalSpeaker(TesmoCall *call, const TesmoLocalSpeaker *speaker, ZelBool exclusive)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr || speaker == nullptr) return;
    AddSink<SpeakerRoute>(c, speaker, exclusive);
}

void TesmoCallAddLocalSpeaker_(TesmoCall *call, const TesmoLocalSpeaker *speaker) { TesmoCallAddLocalSpeaker(call, speaker, false); }

void TesmoCallRemoveLocalSpeaker(TesmoCall *call, const TesmoLocalSpeaker *speaker)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr || speaker == nullptr) return;
    RemoveSink<SpeakerRoute>(c, speaker);
}

void TesmoCallRemoveLocalSpeaker_(TesmoCall *call, const TesmoLocalSpeaker *speaker) { TesmoCallRemoveLocalSpeaker(call, speaker); }

void TesmoCallSetSinksTakenHook_(TesmoCallSinksTakenHook_ hook) { gSinksTakenHook.store(hook); }

ZelSizeT TesmoCallGetLocalMicrophoneCount_(TesmoCall *call)
{
    TesmoCallImpl *c = CallImpl(call);
    Locked lock(&c->callMutex);
    return ZelList_TesmoLocalMicrophoneSize(&c->microphones);
}

ZelSizeT TesmoCallGetLocalSpeakerCount_(TesmoCall *call)
{
    TesmoCallImpl *c = CallImpl(call);
    Locked lock(&c->callMutex);
    return ZelList_TesmoLocalSpeakerSize(&c->speakers);
}

void TesmoCallOnRemoteMicrophoneAdded_(TesmoCall *call, const TesmoRemoteMicrophone *microphone, const TesmoParticipant *participant)
{
    TesmoCallImpl *c = CallImpl(call);
    EndpointOf endpoint(c);
    if (!endpoint.ok()) return;
    SourceToSinks<SpeakerRoute>(c, microphone, true);
    TesmoEndpointOnRemoteMicrophoneAdded_(endpoint.get(), microphone, &c->user, call, nullptr, participant);
}

void TesmoCallOnRemoteMicrophoneRemoved_(TesmoCall *call, const TesmoRemoteMicrophone *microphone, const TesmoParticipant *participant)
{
    TesmoCallImpl *c = CallImpl(call);
    // Off the sinks even with the endpoint gone: a sink's stream holds its source.
    SourceToSinks<SpeakerRoute>(c, microphone, false);
    EndpointOf endpoint(c);
    if (!endpoint.ok()) return;
    TesmoEndpointOnRemoteMicrophoneRemoved_(endpoint.get(), microphone, &c->user, call, nullptr, participant);
}

void TesmoCallOnRemoteMicrophoneUpdated_(TesmoCall *call, const TesmoRemoteMicrophone *microphone, const TesmoParticipant *participant,
                                         ZelInt32 state)
{
    TesmoCallImpl *c = CallImpl(call);
    EndpointOf endpoint(c);
    if (!endpoint.ok()) return;
    TesmoEndpointOnRemoteMicrophoneUpdated_(endpoint.get(), microphone, &c->user, call, nullptr, participant, state);
}

void TesmoCallAddLocalCamera_(TesmoCall *call, const TesmoLocalCamera *camera)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr || camera == nullptr) return;
    ZelSharedPtr renderer;
    ZelSharedPtrConstructEmpty(&renderer);
    {
        Locked lock(&c->callMutex);
        if (!ZelList_TesmoLocalCameraPushBack(&c->cameras, camera)) return;
        if (c->state == TESMO_CALL_Entered) ZelSharedPtrConstructCopy(&renderer, &c->remoteRenderer);
    }
    if (ZelSharedPtrIsEmpty(&renderer)) return;
    AttachCamera(camera, &renderer);
    // The call ended meanwhile: its end may have missed this camera.
    if (State(c) == TESMO_CALL_Ended) TesmoLocalCameraRemoveFromRemoteRenderer(camera, &renderer);
    ZelSharedPtrDestruct(&renderer);
}

void TesmoCallRemoveLocalCamera(TesmoCall *call, const TesmoLocalCamera *camera)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr || camera == nullptr) return;
    ZelSharedPtr renderer;
    ZelSharedPtrConstructEmpty(&renderer);
    {
        Locked lock(&c->callMutex);
        ZelListIterator_TesmoLocalCamera it;
        TESMO_CALL_FIND(TesmoLocalCamera, &c->cameras, camera, it);
        if (it.node == ZelList_TesmoLocalCameraEnd(&c->cameras).node) return;
        if (!ZelSharedPtrIsEmpty(&c->remoteRenderer)) ZelSharedPtrConstructCopy(&renderer, &c->remoteRenderer);
        ZelList_TesmoLocalCameraErase(&c->cameras, it);
    }
    // Unconditional: a camera the sink does not send is not affected.
    if (!ZelSharedPtrIsEmpty(&renderer)) TesmoLocalCameraRemoveFromRemoteRenderer(camera, &renderer);
    ZelSharedPtrDestruct(&renderer);
}

void TesmoCallRemoveLocalCamera_(TesmoCall *call, const TesmoLocalCamera *camera) { TesmoCallRemoveLocalCamera(call, camera); }

void TesmoCallAddLocalRenderer(TesmoCall *call, const TesmoLocalRenderer *renderer, ZelBool exclusive)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr || renderer == nullptr) return;
    AddSink<RendererRoute>(c, renderer, exclusive);
}

void TesmoCallAddLocalRenderer_(TesmoCall *call, const TesmoLocalRenderer *renderer) { TesmoCallAddLocalRenderer(call, renderer, false); }

void TesmoCallRemoveLocalRenderer(TesmoCall *call, const TesmoLocalRenderer *renderer)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr || renderer == nullptr) return;
    RemoveSink<RendererRoute>(c, renderer);
}

void TesmoCallRemoveLocalRenderer_(TesmoCall *call, const TesmoLocalRenderer *renderer) { TesmoCallRemoveLocalRenderer(call, renderer); }

ZelSizeT TesmoCallGetLocalCameraCount_(TesmoCall *call)
{
    TesmoCallImpl *c = CallImpl(call);
    Locked lock(&c->callMutex);
    return ZelList_TesmoLocalCameraSize(&c->cameras);
}

ZelSizeT TesmoCallGetLocalRendererCount_(TesmoCall *call)
{
    TesmoCallImpl *c = CallImpl(call);
    Locked lock(&c->callMutex);
    return ZelList_TesmoLocalRendererSize(&c->renderers);
}

void TesmoCallOnRemoteCameraAdded_(TesmoCall *call, const TesmoRemoteCamera *camera, const TesmoParticipant *participant)
{
    TesmoCallImpl *c = CallImpl(call);
    EndpointOf endpoint(c);
    if (!endpoint.ok()) return;
    SourceToSinks<RendererRoute>(c, camera, true);
    TesmoEndpointOnRemoteCameraAdded_(endpoint.get(), camera, &c->user, call, nullptr, participant);
}

void TesmoCallOnRemoteCameraRemoved_(TesmoCall *call, const TesmoRemoteCamera *camera, const TesmoParticipant *participant)
{
    TesmoCallImpl *c = CallImpl(call);
    // Off the sinks even with the endpoint gone: a sink's stream holds its source.
    SourceToSinks<RendererRoute>(c, camera, false);
    EndpointOf endpoint(c);
    if (!endpoint.ok()) return;
    TesmoEndpointOnRemoteCameraRemoved_(endpoint.get(), camera, &c->user, call, nullptr, participant);
}

void TesmoCallOnRemoteCameraUpdated_(TesmoCall *call, const TesmoRemoteCamera *camera, const TesmoParticipant *participant, ZelInt32 state)
{
    TesmoCallImpl *c = CallImpl(call);
    EndpointOf endpoint(c);
    if (!endpoint.ok()) return;
    TesmoEndpointOnRemoteCameraUpdated_(endpoint.get(), camera, &c->user, call, nullptr, participant, state);
}

namespace {

// A sent screen listed, and attached to the remote renderer while the call is Entered.
template <class Kind>
void AddSent(TesmoCall *call, const ZelSharedPtr *device)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr || device == nullptr || ZelSharedPtrGet(device) == nullptr) return;
    ZelSharedPtr renderer;
    ZelSharedPtrConstructEmpty(&renderer);
    {
        Locked lock(&c->callMutex);
        if (!Kind::Push(Kind::Of(c), device)) return;
        if (c->state == TESMO_CALL_Entered) ZelSharedPtrConstructCopy(&renderer, &c->remoteRenderer);
    }
    if (ZelSharedPtrIsEmpty(&renderer)) return;
    Kind::Attach(device, &renderer);
    // The call ended meanwhile: its end may have missed this device.
    if (State(c) == TESMO_CALL_Ended) Kind::Detach(device, &renderer);
    ZelSharedPtrDestruct(&renderer);
}

// The first node holding the device dropped; the device comes off the sink whether or not it
// was attached.
template <class Kind>
void RemoveSent(TesmoCall *call, const ZelSharedPtr *device)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr || device == nullptr) return;
    ZelSharedPtr renderer;
    ZelSharedPtrConstructEmpty(&renderer);
    {
        Locked lock(&c->callMutex);
        typename Kind::Iterator it;
        if (!Kind::Find(Kind::Of(c), device, &it)) return;
        if (!ZelSharedPtrIsEmpty(&c->remoteRenderer)) ZelSharedPtrConstructCopy(&renderer, &c->remoteRenderer);
        Kind::Erase(Kind::Of(c), it);
    }
    if (!ZelSharedPtrIsEmpty(&renderer)) Kind::Detach(device, &renderer);
    ZelSharedPtrDestruct(&renderer);
}

template <class Kind>
ZelSizeT CountSent(TesmoCall *call)
{
    TesmoCallImpl *c = CallImpl(call);
    Locked lock(&c->callMutex);
    return Kind::Size(Kind::Of(c));
}

// The peer's share shown in (attach) or taken from every listed renderer.
void ShareToRenderers(TesmoCallImpl *c, const ZelSharedPtr *share, bool attach)
{
    std::vector<ZelSharedPtr> renderers;
    {
        Locked lock(&c->callMutex);
        TESMO_CALL_SNAPSHOT(TesmoLocalRenderer, &c->renderers, renderers);
    }
    for (const ZelSharedPtr &r : renderers)
        attach ? (void)TesmoRemoteWindowShareAddToLocalRenderer(share, &r) : (void)TesmoRemoteWindowShareRemoveFromLocalRenderer(share, &r);
    ReleaseAll(renderers);
}

} // namespace

void TesmoCallAddLocalMonitor_(TesmoCall *call, const TesmoLocalMonitor *monitor) { AddSent<MonitorSent>(call, monitor); }
void TesmoCallRemoveLocalMonitor(TesmoCall *call, const TesmoLocalMonitor *monitor) { RemoveSent<MonitorSent>(call, monitor); }
void TesmoCallRemoveLocalMonitor_(TesmoCall *call, const TesmoLocalMonitor *monitor) { RemoveSent<MonitorSent>(call, monitor); }
void TesmoCallAddLocalWindowShare_(TesmoCall *call, const TesmoLocalWindowShare *windowShare)
{
    AddSent<WindowShareSent>(call, windowShare);
}
void TesmoCallRemoveLocalWindowShare(TesmoCall *call, const TesmoLocalWindowShare *windowShare)
{
    RemoveSent<WindowShareSent>(call, windowShare);
}
void TesmoCallRemoveLocalWindowShare_(TesmoCall *call, const TesmoLocalWindowShare *windowShare)
{
    RemoveSent<WindowShareSent>(call, windowShare);
}
ZelSizeT TesmoCallGetLocalMonitorCount_(TesmoCall *call) { return CountSent<MonitorSent>(call); }
ZelSizeT TesmoCallGetLocalWindowShareCount_(TesmoCall *call) { return CountSent<WindowShareSent>(call); }

void TesmoCallOnRemoteWindowShareAdded_(TesmoCall *call, const TesmoRemoteWindowShare *share, const TesmoParticipant *participant)
{
    TesmoCallImpl *c = CallImpl(call);
    EndpointOf endpoint(c);
    if (!endpoint.ok() || share == nullptr) return;
    ShareToRenderers(c, share, true);
    TesmoEndpointOnRemoteWindowShareAdded_(endpoint.get(), share, &c->user, call, nullptr, participant);
}

void TesmoCallOnRemoteWindowShareRemoved_(TesmoCall *call, const TesmoRemoteWindowShare *share, const TesmoParticipant *participant)
{
    TesmoCallImpl *c = CallImpl(call);
    EndpointOf endpoint(c);
    if (!endpoint.ok() || share == nullptr) return;
    ShareToRenderers(c, share, false);
    TesmoEndpointOnRemoteWindowShareRemoved_(endpoint.get(), share, &c->user, call, nullptr, participant);
}

void TesmoCallOnRemoteWindowShareUpdated_(TesmoCall *call, const TesmoRemoteWindowShare *share, const TesmoParticipant *participant,
                                          ZelInt32 state)
{
    TesmoCallImpl *c = CallImpl(call);
    EndpointOf endpoint(c);
    if (!endpoint.ok() || share == nullptr) return;
    TesmoEndpointOnRemoteWindowShareUpdated_(endpoint.get(), share, &c->user, call, nullptr, participant, state);
}

ZelBool TesmoCallUpdateVideoSinkConstraints(TesmoCall *call, const ZelVideoSinkConstraints *constraints)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c != nullptr) ZelCallUpdateVideoSinkConstraints(&c->clientCall, constraints);
    return true;
}

ZelBool TesmoCallProcessVideoSinkConstraintsAfterRenderingUpdate(TesmoCall *call)
{
    TesmoCallImpl *c = CallImpl(call);
    return c != nullptr && ZelCallProcessVideoSinkConstraintsAfterRenderingUpdate(&c->clientCall);
}

ZelBool TesmoCallRemoveVideoSinkConstraints(TesmoCall *call, const ZelVideoSinkKey *key)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c != nullptr) ZelCallRemoveVideoSinkConstraints(&c->clientCall, key);
    return true;
}

void TesmoCallInstallClientCallbacks_(ZelUserCallbacks *callbacks)
{
    // Every call of a user writes the same entries; the stores are atomic for the client call's
    // threads that read them.
    const auto store = [](ZelUserRaisedCallback *slot, ZelUserRaisedCallback value) {
        std::atomic_ref<ZelUserRaisedCallback>(*slot).store(value, std::memory_order_release);
    };
    store(&callbacks->callAnswered, Raised(TesmoCallOnInitiatedCallback));
    store(&callbacks->callEnded, Raised(TesmoCallOnEndedCallback));
    store(&callbacks->callWatchdogExpired, Raised(TesmoCallOnWatchdogExpiredCallback));
    store(&callbacks->peerCreated, Raised(TesmoCallPeerCreatedCallback));
    store(&callbacks->peerDestroyed, Raised(TesmoCallPeerDestroyedCallback));
    store(&callbacks->peerSourceAdded, Raised(TesmoCallPeerSourceAddedCallback));
    store(&callbacks->peerSourceUpdated, Raised(TesmoCallPeerSourceUpdatedCallback));
    store(&callbacks->peerSourceRemoved, Raised(TesmoCallPeerSourceRemovedCallback));
    store(&callbacks->peerMediaReceived, Raised(TesmoCallMediaReceivedCallback));
    std::atomic_ref<decltype(callbacks->feccCommandReceived)>(callbacks->feccCommandReceived)
        .store(TesmoRoomOnRemoteFeccCallback, std::memory_order_release);
}

void TesmoUserOnRemoteFeccCallback_(ZelUser *clientUser, const void *message, uintptr_t userReference)
{
    TesmoRoomOnRemoteFeccCallback(clientUser, message, userReference);
}

void TesmoUserInviteToCallCallback(ZelUser *, const void *clientCall, uintptr_t userReference)
{
    TesmoUser user;
    if (!tesmo::WeakSelfLock(reinterpret_cast<const tesmo::WeakSelf *>(userReference), &user)) return;
    auto *u = static_cast<TesmoUserImpl *>(ZelSharedPtrGet(&user));
    ZEL_LOG_INFO(tesmoClientLogCategory, "TesmoClient/TesmoUser", "TesmoUserInviteToCallCallback %p", static_cast<void *>(u));
    TesmoCall call;
    if (TesmoCallConstructIncoming(&call, &user, static_cast<const ZelCall *>(clientCall), u->allocator) == nullptr) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoUserInviteToCallCallback %p Failed to create call", static_cast<void *>(u));
        ZelSharedPtrDestruct(&user);
        return;
    }
    // The caller as the call's session knows it: its roster entry, or, for a caller the roster
    // does not hold, a contact named by the address the session was offered from (the one the
    // service authenticated), so that the application always learns who calls.
    ZelCall *client = const_cast<ZelCall *>(static_cast<const ZelCall *>(clientCall));
    const ZelContact *remote = ZelCallGetContact(client);
    ZelContact byAddress;
    bool haveByAddress = false;
    if (remote == nullptr) {
        ZelString address;
        ZelStringConstructDefault(&address, u->allocator);
        ZelSignalingSession *sc = ZelCallGetImpl(client) != nullptr ? ZelCallGetImpl(client)->signalingCall : nullptr;
        if (sc != nullptr && sc->ops->GetRemoteAddress(sc, &address) && ZelStringLength(&address) > 0)
            haveByAddress = ZelContactConstruct(&byAddress, &address, u->allocator) != nullptr;
        ZelStringDestruct(&address);
        if (haveByAddress) remote = &byAddress;
    }
    TesmoContact caller;
    const bool known = remote != nullptr && TesmoContactConstructFromZelContact(&caller, remote, u->allocator) != nullptr;
    if (haveByAddress) ZelContactDestruct(&byAddress);
    u->callListeners.Raise(&u->self, [&](const TesmoUserCallSlots &slots, TesmoUser *owner) {
        if (slots.onCallCreatedByInvite != nullptr) slots.onCallCreatedByInvite(owner, &call, known ? &caller : nullptr);
    });
    if (known) TesmoContactDestruct(&caller);
    // Unless the application kept it, the call goes here and its client call with it.
    ZelSharedPtrDestruct(&call);
    ZelSharedPtrDestruct(&user);
}

extern "C" {

ZelBool TesmoUserCreateCall(TesmoUser *user, const char *peer, const char *creationText, TesmoUserOnCallCreated onCreated)
{
    if (user == nullptr || ZelSharedPtrIsEmpty(user)) return false;
    auto *u = static_cast<TesmoUserImpl *>(ZelSharedPtrGet(user));
    // Without the callback the call's handle would never reach the program, which could then
    // neither hang it up nor let it go.
    for (const auto &[missing, what] : {std::pair{peer == nullptr, "peer is NULL"}, std::pair{onCreated == nullptr, "onCreated is NULL"}}) {
        if (!missing) continue;
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "TesmoUserCreateCall %p refused: %s", static_cast<void *>(u), what);
        TesmoLastErrorSet(&u->lastError, TESMO_ERROR_InvalidArgument, "TesmoUserCreateCall refused: %s", what);
        return false;
    }
    if (!tesmo_call::CanBePeer(u, peer)) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoUserCreateCall refused: \"%.200s\" cannot be the address of a peer", peer);
        TesmoLastErrorSet(&u->lastError, TESMO_ERROR_InvalidArgument, "TesmoUserCreateCall refused: \"%.200s\" cannot be the address of a peer",
                          peer);
        return false;
    }
    ZelString peerText, text;
    if (ZelStringConstructCStr(&peerText, peer, u->allocator) == nullptr) return false;
    if (ZelStringConstructCStr(&text, creationText != nullptr ? creationText : "", u->allocator) == nullptr) {
        ZelStringDestruct(&peerText);
        return false;
    }
    TesmoCall call;
    TesmoCall *made = TesmoCallConstructOutgoing(&call, user, &peerText, &text, u->allocator);
    ZelStringDestruct(&peerText);
    ZelStringDestruct(&text);
    if (made == nullptr) {
        ZEL_LOG_ERROR(tesmoClientLogCategory, kFile, "Failed to create call");
        TesmoLastErrorSet(&u->lastError, TESMO_ERROR_Failed, "Failed to create call");
        return false;
    }
    onCreated(user, &call, 0, TesmoCallGetCreationText_(&call));
    ZelSharedPtrDestruct(&call);
    return true;
}

ZelBool TesmoCallInitiate(TesmoCall *call, TesmoCallOnInitiated onInitiated, TesmoCallOnEnded onEnded)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr) return false;
    c->onInitiated.store(onInitiated);
    c->onEnded.store(onEnded);
    {
        // An outgoing call is placed when it is created: its peer or server may have ended it
        // before the application came here to listen. That end is told now, not lost.
        EndpointOf endpoint(c);
        if (!endpoint.ok()) return false;
        Locked lock(&c->callMutex);
        if (c->endReported != 0 && c->endHeard == 0 && onEnded != nullptr) {
            c->endHeard = 1;
            onEnded(call, c->peerPresent != 0 && !ZelSharedPtrIsEmpty(&c->peer) ? &c->peer : nullptr,
                    static_cast<TesmoCallEndReason>(c->endReason));
            return true;
        }
    }
    TesmoCallEnableMedia(call);
    return true;
}

ZelBool TesmoCallAccept(TesmoCall *call, TesmoCallOnInitiated onInitiated, TesmoCallOnEnded onEnded)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCallAccept %p %s", static_cast<void *>(c), IdText(c));
    // Only an invitation not yet answered can be accepted.
    if (State(c) != TESMO_CALL_Calling) return false;
    c->onInitiated.store(onInitiated);
    c->onEnded.store(onEnded);
    TesmoCallSetState_(call, TESMO_CALL_Entered);
    if (State(c) != TESMO_CALL_Entered) return false;
    TesmoCallEnableMedia(call);
    return ZelCallAccept(&c->clientCall);
}

ZelBool TesmoCallReject(TesmoCall *call)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCallReject %p %s", static_cast<void *>(c), IdText(c));
    TesmoCallSetState_(call, TESMO_CALL_Ended);
    return ZelCallReject(&c->clientCall);
}

ZelBool TesmoCallHangUp(TesmoCall *call)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr) return false;
    // A call that ended (hung up here, or its end told through onEnded) has nothing left to end:
    // the program hears so. The steps still run, as harmless as they are for the library's own
    // hang-up after a reported end.
    bool ended;
    {
        // The end is told (onEnded) before the state reads Ended: either says it has ended.
        Locked lock(&c->callMutex);
        ended = c->state == TESMO_CALL_Ended || c->endReported != 0;
    }
    const ZelBool hungUp = TesmoCallHangUp_(call);
    if (!ended) return hungUp;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCallHangUp %p %s refused: the call has ended already", static_cast<void *>(c),
                 IdText(c));
    TesmoLastErrorSet(&c->lastError, TESMO_ERROR_InvalidState, "TesmoCallHangUp refused: the call has ended already");
    return false;
}

TesmoError TesmoCallGetLastError(const TesmoCall *call, char *text, ZelSizeT size)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr) {
        if (text != nullptr && size > 0) text[0] = '\0';
        return TESMO_ERROR_InvalidArgument;
    }
    return TesmoLastErrorGet(&c->lastError, text, size);
}

ZelBool TesmoCallHangUp_(TesmoCall *call)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCallHangUp %p %s", static_cast<void *>(c), IdText(c));
    // The session hears of the end before the devices leave the call: their removals would
    // otherwise go out as a content update first, and one that cannot be sent (the signalling
    // server is gone) ends the session as lost, so that the hang-up found it ended and failed.
    const ZelBool hungUp = ZelCallHangUp(&c->clientCall);
    TesmoCallSetState_(call, TESMO_CALL_Ended);
    // The peer's participant holds the call, which holds the user, until the client call reports
    // the peer gone: that report comes with the peer's answer to the end, or at the end's own
    // deadline when the peer never answers. A call ended here has no peer any more, so that an
    // application that lets go of the call and the user right away ends them now, and with the
    // user its service, whose stop ends the session.
    // Its devices leave first, told through the call as their own removals would be.
    if (hungUp) {
        ZelSharedPtr peer;
        ZelSharedPtrConstructEmpty(&peer);
        {
            Locked lock(&c->callMutex);
            if (!ZelSharedPtrIsEmpty(&c->peer)) (void)ZelSharedPtrConstructCopy(&peer, &c->peer);
        }
        if (!ZelSharedPtrIsEmpty(&peer)) TesmoParticipantRemoveDevices_(&peer);
        ZelSharedPtrDestruct(&peer);
        DropPeer(c, nullptr);
    }
    return hungUp;
}


ZelBool TesmoCallEnableMedia(TesmoCall *call)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr) return false;
    EndpointOf endpoint(c);
    if (!endpoint.ok()) return false;
    Locked lock(&c->callMutex);
    if (c->mediaEnabled != 0) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoCallEnableMedia %p %s", static_cast<void *>(c), IdText(c));
    c->mediaEnabled = 1;
    return true;
}

ZelBool TesmoCallGetRemoteRenderers(TesmoCall *call, ZelVector_TesmoRemoteRenderer *renderers)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr) return false;
    Locked lock(&c->callMutex);
    if (c->state != TESMO_CALL_Entered) return false;
    ZelVector_TesmoRemoteRendererPushBack(renderers, &c->remoteRenderer);
    return true;
}

ZelBool TesmoCallGetRemoteSpeakers(TesmoCall *call, ZelVector_TesmoRemoteSpeaker *speakers)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr) return false;
    Locked lock(&c->callMutex);
    if (c->state != TESMO_CALL_Entered) return false;
    ZelVector_TesmoRemoteSpeakerPushBack(speakers, &c->remoteSpeaker);
    return true;
}

ZelBool TesmoCallGetParticipants(TesmoCall *call, ZelVector_TesmoParticipant *participants)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr) return false;
    Locked lock(&c->callMutex);
    if (c->peerPresent == 0 || ZelSharedPtrIsEmpty(&c->peer)) return false;
    (void)ZelVector_TesmoParticipantPushBack(participants, &c->peer);
    return true;
}

TesmoCallState TesmoCallGetState(TesmoCall *call)
{
    TesmoCallImpl *c = CallImpl(call);
    return c == nullptr ? TESMO_CALL_Ended : static_cast<TesmoCallState>(State(c));
}

const ZelString *TesmoCallGetId(const TesmoCall *call) { return &CallImpl(call)->id; }
const TesmoUser *TesmoCallGetUser(const TesmoCall *call) { return &CallImpl(call)->user; }
void TesmoCallSetUserData(TesmoCall *call, void *userData) { CallImpl(call)->userData = userData; }
void *TesmoCallGetUserData(const TesmoCall *call) { return CallImpl(call)->userData; }
const ZelString *TesmoCallGetSubject(const TesmoCall *call) { return &CallImpl(call)->subject; }
ZelBool TesmoCallSetSubject(TesmoCall *, const char *) { return false; }

ZelBool TesmoCallRegisterSubjectEventListener(TesmoCall *call, TesmoCallOnSetSubject onSetSubject)
{
    CallImpl(call)->onSetSubject = onSetSubject;
    return true;
}

ZelBool TesmoCallRegisterMessageEventListener(TesmoCall *call, TesmoCallOnMessageReceived onReceived,
                                              TesmoCallOnMessageAcknowledged onAcknowledged, TesmoCallOnMessageRead onRead,
                                              TesmoCallOnTypingIndication onTypingIndication)
{
    TesmoCallImpl *c = CallImpl(call);
    c->onReceived = onReceived;
    c->onAcknowledged = onAcknowledged;
    c->onRead = onRead;
    c->onTypingIndication = onTypingIndication;
    return true;
}

// The client call takes the message and sends nothing: reporting success would tell the
// application a message went that never did.
ZelBool TesmoCallSendMessage(TesmoCall *, const char *) { return false; }

} // extern "C"

void TesmoCallEndAtLibraryEnd_(TesmoCall *call)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr) return;
    if (State(c) != TESMO_CALL_Ended) (void)TesmoCallHangUp_(call);
    DropPeer(c, nullptr);
}

void TesmoCallEndWithItsUser_(TesmoCall *call, bool hangUp)
{
    TesmoCallImpl *c = CallImpl(call);
    if (c == nullptr) return;
    if (hangUp && State(c) != TESMO_CALL_Ended) (void)TesmoCallHangUp_(call);
    TesmoCallReportEnded_(call, TESMO_CALLENDREASON_Ended);
}
