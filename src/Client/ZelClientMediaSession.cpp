/*
 * Builds and tears down a media session, hands its connections out, and turns reports from the
 * transport and the resource manager into calls to the session's owner. Construction advances a
 * stage number past each finished step, and Undo walks back from that number, both after a failed
 * step and at the normal end. Connections live in a vector under connectionsMutex. Work that may
 * wait for a connection's running callbacks goes through a Snapshot of the handles, taken under
 * that mutex and used after its release. Completion reports are counted under the same mutex,
 * while the owner's callback runs after it is released.
 */
#include "Client/ZelClientMediaSession.h"

#include <string_view>

#include <atomic>

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSessionInternal.h"
#include "Client/ZelClientSourceMap.h"
#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "Transport/ZelSocket.h"
#include "Utils/ZelVectorImpl.h"

namespace {

using zel::mediasession::CallingConnection;
constexpr const char *kFile = zel::mediasession::kSessionFile;
using zel::mediasession::Locked;

constexpr ZelTime kMinRtcpInterval = 5 * ZEL_NSECS_PER_SEC;
constexpr ZelTime kDecoderExpiry = 5 * ZEL_NSECS_PER_SEC;
// Fills the first two places in the eight-value list of either video category below.
constexpr ZelUint kNone = 0xFFFFFFFFu;

// How the connection vector copies, assigns and destroys an entry. The connection handle goes
// through its own copy and destruct functions; the other fields are plain values, except media,
// which belongs to one entry alone.
struct DescriptionTraits {
    using Type = ZelClientMediaConnectionDescription;
    // The whole struct is copied first, which also copies the raw bytes of the connection handle.
    // The copy constructor at the end then builds a proper handle over those bytes, so it has to
    // come last.
    static bool Copy(Type *slot, const Type *src)
    {
        *slot = *src;
        slot->media = nullptr; // the optional copy stays with its entry
        return ZelMediaConnectionConstructCopy(&slot->connection, &src->connection) != nullptr;
    }
    // Unlike Copy, this leaves the target's allocator and media as they are: the target's media
    // was allocated from its own allocator and has to be freed there.
    static bool Assign(Type *x, const Type *src)
    {
        // The step that can fail goes first, so a failure leaves the plain fields below unchanged.
        if (ZelMediaConnectionAssign(&x->connection, &src->connection) == nullptr) return false;
        x->numShownSources = src->numShownSources;
        for (int i = 0; i < ZEL_MEDIA_CONNECTION_PrecedenceSlots; ++i) x->precedence[i] = src->precedence[i];
        x->destinationSet = src->destinationSet;
        return true;
    }
    static void Destroy(Type *x)
    {
        // The vector's contents go before the block that holds it. The block is returned to the
        // entry's own allocator with the size it was taken with, which is why an entry needs its
        // allocator set before it is given a media list.
        if (x->media != nullptr) {
            ZelVector_ZelMediaDestruct(x->media);
            ZelAllocatorDeallocate(x->allocator, x->media, sizeof(ZelVector_ZelMedia));
            x->media = nullptr;
        }
        ZelMediaConnectionDestruct(&x->connection);
    }
};

// A listener is a plain value with nothing to own, so copying cannot fail and destroying has
// nothing to do.
struct ListenerTraits {
    using Type = ZelClientMediaSessionListener;
    static bool Copy(Type *slot, const Type *src)
    {
        *slot = *src;
        return true;
    }
    static bool Assign(Type *x, const Type *src)
    {
        *x = *src;
        return true;
    }
    static void Destroy(Type *) {}
};

// The shaper settings of the two video categories; audio has none.
void FillRateShaperParams(ZelRateShaperParams params[ZEL_BANDWIDTHMANAGER_NumCategories])
{
    // The index is the bandwidth category, so the order of these three lines matters. Category 0
    // keeps all fields at their empty values.
    params[0] = ZelRateShaperParams{};
    params[1] = ZelRateShaperParams{2000, {kNone, kNone, 200, 150, 120, 100, 80, 60}, false, 2, 2000, true};
    params[2] = ZelRateShaperParams{4000, {kNone, kNone, 2500, 2000, 1800, 1600, 1200, 800}, true, 2, 10000, true};
}

// The shapers carry the session as an untyped pointer, the one given to
// ZelBandwidthManagerConstruct. This casts it back, and the shaper's last argument is not passed
// on.
ZelBool SendShaped(void *session, void *packet, ZelUint queue, ZelUint)
{
    return ZelClientMediaSessionSendShaped(static_cast<ZelClientMediaSession *>(session), packet, queue);
}
void DropShaped(void *session, void *packet)
{
    ZelClientMediaSessionDropShaped(static_cast<ZelClientMediaSession *>(session), packet);
}
ZelBool Reallocate(ZelTimer *timer, void *m) { return ZelClientMediaSessionReallocationTimerCallback_(timer, m); }
void SendAbaFeedback(void *m, ZelUint32 a, ZelUint32 b, ZelUint32 c, ZelUint32 d, ZelUint32 e, ZelInt32 f, ZelUint32 g, ZelInt32 version)
{
    ZelClientMediaSessionSendAbaFeedback_(static_cast<ZelClientMediaSession *>(m), a, b, c, d, e, f, g, version);
}

// The resource manager's four notifications, in its order, each relayed to the owner's slot with
// the slot's own user data; a slot left empty takes nothing.
template <class Slot>
Slot Load(Slot const &slot)
{
    // Reads the slot once, so that the null check and the call in a relay use the same pointer
    // even if another thread changes the slot in between. The cast is there because atomic_ref is
    // used on a non-const object. The relays read the user data after this acquire load, so
    // whoever fills a slot has to write the data first and then store the callback with release
    // order.
    return std::atomic_ref<Slot>(const_cast<Slot &>(slot)).load(std::memory_order_acquire);
}
// The source travels as an integer in the manager's notification and becomes a pointer again for
// the owner.
void RelaySourceConfigured(ZelResourceManager *, void *data, uintptr_t source, const ZelVideoSourceConfigChange *change, void *encoder)
{
    auto *m = static_cast<ZelClientMediaSession *>(data);
    if (auto cb = Load(m->rmEncoderChangeCallback)) cb(m, m->rmEncoderChangeData, reinterpret_cast<void *>(source), change, encoder);
}
void RelaySourcesChanged(ZelResourceManager *, void *data)
{
    auto *m = static_cast<ZelClientMediaSession *>(data);
    if (auto cb = Load(m->rmUpdateCallback)) cb(m, m->rmUpdateData);
}
void RelaySinkConfigured(ZelResourceManager *, void *data, const void *configuration)
{
    auto *m = static_cast<ZelClientMediaSession *>(data);
    if (auto cb = Load(m->rmSourceConfigCallback)) cb(m, m->rmSourceConfigData, configuration);
}
void RelayVideoSinkCountChanged(ZelResourceManager *, void *data, ZelInt32 count)
{
    auto *m = static_cast<ZelClientMediaSession *>(data);
    if (auto cb = Load(m->rmValueChangeCallback)) cb(m, m->rmValueChangeData, count);
}
// Points the manager's notifications and its queries at this session. The user data is the session
// in each case; the relays look up the owner's own data when they run.
void FillResourceManagerOwner(ZelClientMediaSession *m)
{
    ZelResourceManager *rm = &m->resourceManager;
    rm->onSourceConfigured = RelaySourceConfigured;
    rm->onSourceConfiguredData = m;
    rm->onSourcesChanged = RelaySourcesChanged;
    rm->onSourcesChangedData = m;
    rm->onSinkConfigured = RelaySinkConfigured;
    rm->onSinkConfiguredData = m;
    rm->onVideoSinkCountChanged = RelayVideoSinkCountChanged;
    rm->onVideoSinkCountChangedData = m;
    rm->session = m;
    rm->queries = ZelResourceManagerGetSessionQueries_();
    rm->queriesData = m;
}

const char *TrueFalse(bool b) { return b ? "TRUE" : "FALSE"; }

// The construction steps, undone from the last finished one.
enum Stage {
    // Undo compares these values with >=, so their order has to match the order of the steps in
    // the constructor. For example, if ZelAbaConstruct fails, the stage is still kRemoteRanker,
    // and Undo starts with the remote ranker and leaves the aba member alone. A new step needs its
    // place here, in the constructor and in Undo.
    kNothing,
    kIce,
    kRateShapers,
    kSendersMutex,
    kReceiversMutex,
    kParticipantId,
    kDisplayName,
    kReallocationTimer,
    kLocalRanker,
    kRemoteRanker,
    kAba,
    kRateTracker,
    kConnectionsMutex,
    kResourceManager,
    kCallbackGate,
};

// Takes down the steps up to and including the given stage, in reverse order apart from the
// resource manager and the gate. The constructor calls it with the last stage reached, the
// destructor with kCallbackGate for everything. It does not free the session's own memory.
void Undo(ZelClientMediaSession *m, int stage)
{
    // The resource manager's thread reaches the session's callbacks through the gate (its
    // notifications' relays, the queries it asks of the senders): it is joined before the gate goes.
    if (stage >= kResourceManager) ZelResourceManagerDestruct(&m->resourceManager);
    if (stage >= kCallbackGate) ZelCallbackGateDestruct(&m->callbackGate);
    // One stage covers the connections mutex, the listener vectors, the pending addresses and the
    // connection vector, because the constructor raises the stage once all of them exist.
    if (stage >= kConnectionsMutex) {
        for (int i = ZEL_CLIENTMEDIASESSION_ListenerKinds - 1; i >= 0; --i) ZelVector_ZelClientMediaSessionListenerDestruct(&m->listeners[i]);
        ZelMutexDestruct(&m->connectionsMutex);
        ZelVector_ZelTransportAddressDestruct(&m->icePendingState.pendingLocalAddresses);
        while (!ZelVector_ZelClientMediaConnectionDescriptionEmpty(&m->connections))
            ZelVector_ZelClientMediaConnectionDescriptionPopBack(&m->connections);
        ZelVector_ZelClientMediaConnectionDescriptionDestruct(&m->connections);
    }
    if (stage >= kRateTracker) ZelRateTrackerDestruct(&m->receiveRateTracker);
    if (stage >= kAba) ZelAbaDestruct(&m->aba);
    if (stage >= kRemoteRanker) ZelEnergyRankerDestruct(&m->remoteEnergyRanker);
    if (stage >= kLocalRanker) ZelEnergyRankerDestruct(&m->localEnergyRanker);
    if (stage >= kReallocationTimer) ZelTimerDestruct(&m->reallocationTimer);
    if (stage >= kDisplayName) ZelStringDestruct(&m->displayName);
    if (stage >= kParticipantId) ZelStringDestruct(&m->participantId);
    if (stage >= kReceiversMutex) ZelMutexDestruct(&m->receiversMutex);
    if (stage >= kSendersMutex) ZelMutexDestruct(&m->sendersMutex);
    if (stage >= kRateShapers) ZelBandwidthManagerDestruct(&m->rateShapers);
    // These fields are cleared at any stage, even when the constructor failed before it filled
    // them; the session starts out zeroed, so that does no harm.
    m->rtpSessionParams.onActivity = nullptr;
    m->rtpSessionParams.onSendError = nullptr;
    m->rtpSessionParams.onStartComplete = nullptr;
    m->rtpSessionParams.onConnectComplete = nullptr;
    m->rtpSessionParams.allocator = nullptr;
    // The ICE session goes last because connections are built with a pointer to it. The useIce
    // test is needed because the constructor reaches kIce without ICE as well, and then there is
    // no ICE session to destruct.
    if (stage >= kIce && m->useIce) ZelIceMultimediaSessionDestruct(&m->iceSession);
}

// Works on a snapshot so that connectionsMutex is free while a stop waits: a callback the stop is
// waiting for may need that mutex to finish.
void StopConnections(ZelClientMediaSession *m)
{
    zel::mediasession::Snapshot snapshot(m);
    for (ZelMediaConnection *mc = snapshot.begin(); mc != snapshot.end(); ++mc) ZelMediaConnectionStop(mc);
}

} // namespace

namespace zel::mediasession {

// Copies the connection handles out under connectionsMutex, which is released when the constructor
// returns. Room is reserved first, and ok_ turns false at the first step that fails, which also
// ends the loop.
Snapshot::Snapshot(ZelClientMediaSession *m)
{
    ZelVector_ZelMediaConnectionConstruct(&handles_, m->allocator);
    Locked lock(&m->connectionsMutex);
    const ZelSizeT n = ZelVector_ZelClientMediaConnectionDescriptionSize(&m->connections);
    ok_ = ZelVector_ZelMediaConnectionReserve(&handles_, n);
    for (ZelSizeT i = 0; ok_ && i < n; ++i)
        ok_ = ZelVector_ZelMediaConnectionPushBack(&handles_, &ZelVector_ZelClientMediaConnectionDescriptionAt(&m->connections, i)->connection);
}

// Call with connectionsMutex held. Moves the waiting addresses to `out` and returns true when
// there are any and no ICE activity is pending. Otherwise they stay where they are for a later
// completion to pick up. `out` has to be built on the session's allocator, as the swap relies on
// it, and should be empty, since its old contents end up in the pending list.
bool TakePendingLocalAddresses(ZelClientMediaSession *m, ZelVector_ZelTransportAddress *out)
{
    ZelVector_ZelTransportAddress *pending = &m->icePendingState.pendingLocalAddresses;
    if (ZelVector_ZelTransportAddressEmpty(pending) || ZelClientMediaSessionHasPendingIceActivity(m)) return false;
    // Swapping on one allocator exchanges the records: nothing can fail.
    (void)ZelVector_ZelTransportAddressSwap(out, pending);
    return true;
}

// Called at the end of both completion reports, as either may have been the activity that held the
// addresses back. Calling it with nothing waiting does nothing.
void ApplyPendingLocalAddresses(ZelClientMediaSession *m)
{
    ZelVector_ZelTransportAddress addresses;
    ZelVector_ZelTransportAddressConstruct(&addresses, m->allocator);
    bool take;
    {
        Locked lock(&m->connectionsMutex);
        take = TakePendingLocalAddresses(m, &addresses);
    }
    // Applied after the lock is released, from the local copy. The result is dropped, as there is
    // no caller here to report it to.
    if (take) (void)ZelClientMediaSessionSetLocalTransportAddresses(m, &addresses);
    ZelVector_ZelTransportAddressDestruct(&addresses);
}

} // namespace zel::mediasession

extern "C" {

ZEL_VECTOR_DEFINE(ZelClientMediaConnectionDescription, DescriptionTraits, kFile)
ZEL_VECTOR_DEFINE(ZelClientMediaSessionListener, ListenerTraits, kFile)

ZelBool ZelClientMediaSessionSplitStunServer(const char *text, ZelString *host, ZelUint16 *port, ZelAllocator *allocator)
{
    // Splits the text into a host and a port, where port 0 stands for no port given. "name:3478"
    // gives "name" and 3478, and "name" alone gives "name" and 0. On false `host` has not been
    // constructed and must not be destructed; on true the caller owns it.
    if (text == nullptr) return false;
    const std::string_view all(text);
    if (all.empty() || all.size() > 255) return false;
    // Control characters, blanks and DEL are refused anywhere in the text. The cast keeps bytes
    // above 127 from turning negative where char is signed and being refused by the first test.
    for (const char c : all)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
    std::string_view name = all, digits;
    // Brackets allow a host that itself contains colons. After the closing one there may be
    // nothing, or a colon and at least one digit; "[a:b]:80" gives "a:b" and 80, while "[a:b]80"
    // and "[a:b]:" are refused.
    if (all.front() == '[') {
        const std::size_t close = all.find(']');
        if (close == std::string_view::npos) return false;
        name = all.substr(1, close - 1);
        const std::string_view rest = all.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            digits = rest.substr(1);
            if (digits.empty()) return false;
        }
    } else if (const std::size_t colon = all.find(':'); colon != std::string_view::npos && all.find(':', colon + 1) == std::string_view::npos) {
        // Reached when the text has exactly one colon. With two or more and no brackets the whole
        // text is taken as the host, so "a:b:c" gives that host and port 0.
        name = all.substr(0, colon);
        digits = all.substr(colon + 1);
        if (digits.empty()) return false;
    }
    // Catches texts such as "[]" and ":80", which pass the checks above with nothing left for the
    // host.
    if (name.empty()) return false;
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
        // Checked after each digit, so the value cannot overflow however long the digits are: it
        // is at most 65535 before a step and at most 655359 after it.
        if (value > 65535) return false;
    }
    // A written port of 0 is refused because 0 is what the caller gets when no port was given.
    if (!digits.empty() && value == 0) return false;
    if (ZelStringConstructCStrLen(host, name.data(), ZelUint(name.size()), allocator) == nullptr) return false;
    *port = static_cast<ZelUint16>(value);
    return true;
}

// Builds the session in memory the caller provides and returns it, or undoes what was built and
// returns nullptr. The memory stays the caller's in both cases. It must not hold a live session,
// since the first statement overwrites everything.
ZelClientMediaSession *ZelClientMediaSessionConstruct(ZelClientMediaSession *m, const char *participantId,
                                                      const char *displayName, ZelBool useIce, const char *stunServer,
                                                      void *codecRegistry, ZelCryptoPlugIn *transportConfig,
                                                      ZelTimerManager *timerManager, ZelBool rmFlag,
                                                      const ZelResourceManagerParameters *rmParameters, uintptr_t rmArgument,
                                                      ZelAllocator *allocator, void *ownerData)
{
    *m = ZelClientMediaSession{};
    // Set ahead of the first step that can fail, because Undo reads useIce.
    m->allocator = allocator;
    m->useIce = useIce;
    int stage = kNothing;
    // Captures the stage by reference, so it uses the value at the time of the failure and not the
    // one from here.
    auto fail = [&]() -> ZelClientMediaSession * {
        Undo(m, stage);
        return nullptr;
    };
    if (useIce) {
        // The stage is raised after success, so a failed construction is not followed by a
        // destruct of the same object. The steps below follow the same pattern.
        if (ZelIceMultimediaSessionConstruct(&m->iceSession, timerManager, allocator) == nullptr) return fail();
        stage = kIce;
        // A null server name means that none is set. A name that is given but cannot be split, an
        // empty one included, makes the whole construction fail.
        if (stunServer != nullptr) {
            ZelString host;
            ZelUint16 port = 0;
            const bool split = ZelClientMediaSessionSplitStunServer(stunServer, &host, &port, allocator);
            const bool set = split && ZelIceMultimediaSessionSetStunServer(&m->iceSession, ZelStringCStr(&host), port);
            // The host exists if the split succeeded, whether or not the ICE session then accepted
            // it, so it is released on both outcomes before the failure is handled.
            if (split) ZelStringDestruct(&host);
            if (!set) {
                ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Bad stun server name");
                return fail();
            }
        }
        ZelIceMultimediaSessionSetOfferer(&m->iceSession, true);
    }
    // Raised without ICE too, so that the later stages keep one order; Undo checks useIce before
    // it touches the ICE session.
    stage = kIce;

    // One parameter block for the whole session: CreateConnections passes its address for each
    // connection it builds. The callbacks receive the RTP session and find their way back to this
    // session through CallingConnection.
    ZelMediaConnectionRtpParams *p = &m->rtpSessionParams;
    p->listenerVersion = 1;
    p->onActivity = ZelClientMediaSessionOnRtpActivity;
    p->onRtpReceived = ZelClientMediaSessionOnRtpReceived;
    p->onRtcpSubpacketReceived = ZelClientMediaSessionOnRtcpReceived;
    p->onSendError = ZelClientMediaSessionOnSocketStatus;
    p->onStartComplete = ZelClientMediaSessionOnStartupProgress;
    p->onConnectComplete = ZelClientMediaSessionOnSetDestinationComplete;
    p->timerManager = timerManager;
    p->minRtcpInterval = kMinRtcpInterval;
    p->reducedSizeRtcp = true;
    p->cryptoPlugIn = transportConfig;
    p->allocator = allocator;

    FillRateShaperParams(m->rateShaperParams);
    // Both callbacks get the session as their user data, and SendShaped and DropShaped cast it
    // back.
    if (ZelBandwidthManagerConstruct(&m->rateShapers, allocator, timerManager, m, SendShaped, DropShaped, m->rateShaperParams) ==
        nullptr)
        return fail();
    stage = kRateShapers;
    ZelBandwidthManagerSetName(&m->rateShapers, ZEL_CLIENTMEDIASESSION_CategoryInteractiveVideo, "Int-Video");
    ZelBandwidthManagerSetName(&m->rateShapers, ZEL_CLIENTMEDIASESSION_CategoryNoninteractiveVideo, "Non-int Video");

    if (ZelMutexConstruct(&m->sendersMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return fail();
    stage = kSendersMutex;
    if (ZelMutexConstruct(&m->receiversMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return fail();
    stage = kReceiversMutex;
    // No stage follows the source maps. They are still empty if a later step here fails, and the
    // destructor unregisters the local and remote sources before it runs Undo.
    zel::sourcemap::Construct(&m->receiversById, allocator);
    zel::sourcemap::Construct(&m->receiversBySsrc, allocator);
    zel::sourcemap::Construct(&m->sendersById, allocator);
    zel::sourcemap::Construct(&m->sendersBySsrc, allocator);
    m->decoderLruFirst = m->decoderLruLast = nullptr;
    m->numDecoders = 0;
    m->decoderCacheSize = 0;
    m->decoderExpiryTime = kDecoderExpiry;
    m->decoderThreadPool = nullptr;
    for (ZelBandwidthReallocationSnapshot &snapshot : m->reallocationSnapshots) snapshot = ZelBandwidthReallocationSnapshot{};
    m->snapshotIndex = 0;
    m->lastSnapshotTime = 0;

    // A null id or name is stored as an empty string, so later code can take the text without a
    // null check.
    if (ZelStringConstructCStr(&m->participantId, participantId != nullptr ? participantId : "", allocator) == nullptr) return fail();
    stage = kParticipantId;
    if (ZelStringConstructCStr(&m->displayName, displayName != nullptr ? displayName : "", allocator) == nullptr) return fail();
    stage = kDisplayName;
    if (ZelTimerConstruct(&m->reallocationTimer, Reallocate, m, timerManager) == nullptr) return fail();
    stage = kReallocationTimer;
    if (ZelEnergyRankerConstruct(&m->localEnergyRanker, allocator) == nullptr) return fail();
    stage = kLocalRanker;
    if (ZelEnergyRankerConstruct(&m->remoteEnergyRanker, allocator) == nullptr) return fail();
    stage = kRemoteRanker;
    // Takes the text of the display name, so the name has to be constructed before this step, and
    // Undo destructs it after this one.
    if (ZelAbaConstruct(&m->aba, SendAbaFeedback, ZelStringCStr(&m->displayName), m, allocator) == nullptr) return fail();
    stage = kAba;
    // Shared by the session's connections: CreateConnections hands this one tracker to each of
    // them.
    if (ZelRateTrackerConstruct(&m->receiveRateTracker, ZEL_NSECS_PER_SEC, allocator) == nullptr) return fail();
    stage = kRateTracker;

    // Matches the -1 that CreateConnections puts in a fresh entry, so a connection made before any
    // precedence is set holds -1 in its slots whichever media type it has.
    for (auto &type : m->precedence)
        for (ZelInt32 &word : type) word = -1;
    ZelVector_ZelClientMediaConnectionDescriptionConstruct(&m->connections, allocator);
    ZelVector_ZelTransportAddressConstruct(&m->icePendingState.pendingLocalAddresses, allocator);
    if (ZelMutexConstruct(&m->connectionsMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        // The stage is still kRateTracker here, and Undo would skip these two vectors, so they are
        // released by hand.
        ZelVector_ZelTransportAddressDestruct(&m->icePendingState.pendingLocalAddresses);
        ZelVector_ZelClientMediaConnectionDescriptionDestruct(&m->connections);
        return fail();
    }
    for (auto &v : m->listeners) ZelVector_ZelClientMediaSessionListenerConstruct(&v, allocator);
    stage = kConnectionsMutex;
    if (ZelResourceManagerConstruct(&m->resourceManager, rmFlag, rmParameters, nullptr, m, allocator) == nullptr) return fail();
    stage = kResourceManager;
    // The last step that can fail. The stage is not raised after it, because no failure can
    // follow; kCallbackGate is used by the destructor.
    if (ZelCallbackGateConstruct(&m->callbackGate, false, allocator) == nullptr) return fail();

    m->rmArgument = rmArgument;
    FillResourceManagerOwner(m);
    m->codecRegistry = codecRegistry;
    m->transportConfig = transportConfig;
    m->destructing = false;
    m->ownerData = ownerData;
    m->maxSendBandwidth = m->remoteMaxBandwidth = m->localCapabilitiesBandwidth = ZEL_CLIENTMEDIASESSION_InitialBandwidth;
    m->reallocationState = 0;
    m->timerManager = timerManager;
    m->minRtpReceiveBufferSize = m->minRtpSendBufferSize = ZEL_CLIENTMEDIASESSION_MinSocketBufferSize;
    return m;
}

// Writes straight into the manager's constraints, so it takes the manager's own mutex and not one
// of the session's. It stores the value as exactly 1 or 0 and does nothing further.
void ZelClientMediaSessionSetResourceManagerFlag(ZelClientMediaSession *m, ZelBool pointToPoint)
{
    ZelResourceManager *rm = &m->resourceManager;
    Locked lock(&rm->mutex);
    rm->constraints.pointToPoint = pointToPoint ? 1 : 0;
}

ZelBool ZelClientMediaSessionStartResourceManager(ZelClientMediaSession *m) { return ZelResourceManagerStart(&m->resourceManager); }

ZelBool ZelClientMediaSessionStopResourceManager(ZelClientMediaSession *m) { return ZelResourceManagerStop(&m->resourceManager); }

ZelBool ZelClientMediaSessionAddVideoSourceConstraints(ZelClientMediaSession *m, const ZelVideoSourceConstraints *constraints,
                                                       const ZelVideoSource *source)
{
    return ZelResourceManagerAddVideoSourceConstraints(&m->resourceManager, constraints, source);
}

ZelBool ZelClientMediaSessionUpdateVideoSourceConstraints(ZelClientMediaSession *m, const ZelVideoSourceConstraints *constraints,
                                                          const ZelString *sourceId)
{
    return ZelResourceManagerUpdateVideoSourceConstraints(&m->resourceManager, constraints, sourceId);
}

ZelBool ZelClientMediaSessionRemoveVideoSourceConstraints(ZelClientMediaSession *m, const ZelString *sourceId)
{
    return ZelResourceManagerRemoveVideoSourceConstraints(&m->resourceManager, sourceId);
}

ZelBool ZelClientMediaSessionUpdateVideoSinkConstraints(ZelClientMediaSession *m, const ZelVideoSinkConstraints *sinkConstraints)
{
    return ZelResourceManagerUpdateVideoSinkConstraints(&m->resourceManager, sinkConstraints);
}

ZelBool ZelClientMediaSessionProcessVideoSinkConstraintsAfterRenderingUpdate(ZelClientMediaSession *m)
{
    return ZelResourceManagerProcessVideoSinkConstraintsAfterRenderingUpdate(&m->resourceManager);
}

ZelBool ZelClientMediaSessionRemoveVideoSinkConstraints(ZelClientMediaSession *m, const ZelVideoSinkKey *key)
{
    return ZelResourceManagerRemoveVideoSinkConstraints(&m->resourceManager, key);
}

ZelBool ZelClientMediaSessionSetMaxSinkCount(ZelClientMediaSession *m, ZelUint32 count)
{
    return ZelResourceManagerSetMaxSinkCount(&m->resourceManager, count);
}

void ZelClientMediaSessionSetDecoderThreadPool(ZelClientMediaSession *m, ZelThreadPool *pool)
{
    // The release store makes a pool set up before this call visible to a thread that loads the
    // pointer with acquire order. The session does not own the pool: Undo leaves it alone, so the
    // caller has to keep it alive while it is in use here.
    std::atomic_ref<ZelThreadPool *>(m->decoderThreadPool).store(pool, std::memory_order_release);
}

ZelUint32 ZelClientMediaSessionGetCpuUsage(ZelClientMediaSession *m) { return ZelResourceManagerGetCpuUsage(&m->resourceManager); }
ZelUint64 ZelClientMediaSessionGetCpuEncodePixelRate(ZelClientMediaSession *m) { return ZelResourceManagerGetCpuPixelRate(&m->resourceManager, true); }
ZelUint64 ZelClientMediaSessionGetCpuDecodePixelRate(ZelClientMediaSession *m) { return ZelResourceManagerGetCpuPixelRate(&m->resourceManager, false); }
ZelUint64 ZelClientMediaSessionGetMaxEncodePixelRate(ZelClientMediaSession *m) { return ZelResourceManagerGetMaxEncodePixelRate(&m->resourceManager); }
ZelUint64 ZelClientMediaSessionGetMaxSendPixelRate(ZelClientMediaSession *m) { return ZelResourceManagerGetMaxSendPixelRate(&m->resourceManager); }
ZelUint64 ZelClientMediaSessionGetMaxDecodePixelRate(ZelClientMediaSession *m) { return ZelResourceManagerGetMaxDecodePixelRate(&m->resourceManager); }
ZelUint64 ZelClientMediaSessionGetMaxReceivePixelRate(ZelClientMediaSession *m) { return ZelResourceManagerGetMaxReceivePixelRate(&m->resourceManager); }

// The third argument picks the kind of rate. As used in this file, 0 is received, 1 sent, 2 resent
// and 5 offered. The category is not checked here: an index equal to
// ZEL_BANDWIDTHMANAGER_NumCategories asks for the total that the next function returns.
ZelUint32 ZelClientMediaSessionGetSendBitRate(ZelClientMediaSession *m, ZelSourceType sourceType)
{
    return ZelBandwidthManagerGetRate(&m->rateShapers, ZelRateShaperGetCategory(sourceType), 1, ZelTimeGetCurrentMonotonicTime());
}

ZelUint32 ZelClientMediaSessionGetTotalSendBitRate(ZelClientMediaSession *m)
{
    return ZelBandwidthManagerGetRate(&m->rateShapers, ZEL_BANDWIDTHMANAGER_NumCategories, 1, ZelTimeGetCurrentMonotonicTime());
}

ZelUint32 ZelClientMediaSessionGetReceiveBitRate(ZelClientMediaSession *m, ZelSourceType sourceType)
{
    // The all-categories figure counts bits sent: a type without a category has no receive figure.
    const ZelUint category = ZelRateShaperGetCategory(sourceType);
    // The cast turns a negative type into a very large number, so this one comparison refuses
    // values on both sides of 0 to 5.
    if (static_cast<ZelUint>(sourceType) > 5 || category >= ZEL_BANDWIDTHMANAGER_NumCategories) return 0;
    return ZelBandwidthManagerGetRate(&m->rateShapers, category, 0, ZelTimeGetCurrentMonotonicTime());
}

ZelUint32 ZelClientMediaSessionGetTotalReceiveBitRate(ZelClientMediaSession *m)
{
    // One time for all categories, so that the rates being added are measured at the same moment.
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    ZelUint32 sum = 0;
    for (ZelUint c = 0; c < ZEL_BANDWIDTHMANAGER_NumCategories; ++c) sum += ZelBandwidthManagerGetRate(&m->rateShapers, c, 0, now);
    return sum;
}

void ZelClientMediaSessionGetSendStats(ZelClientMediaSession *m, ZelSourceType sourceType, ZelUint kind, ZelUint statType,
                                       ZelUint32 *shaperRate, ZelUint32 *targetRate, ZelUint32 *offeredRate, ZelUint32 *resentRate,
                                       ZelUint32 *sentRate, ZelUint32 *queueDelay)
{
    const ZelUint category = ZelRateShaperGetCategory(sourceType);
    // A type without a category leaves all six outputs as they were, so the caller has to give
    // them a value beforehand.
    if (category >= ZEL_BANDWIDTHMANAGER_NumCategories) return;
    const ZelTime now = ZelTimeGetCurrentMonotonicTime();
    *shaperRate = ZelBandwidthManagerGetAvailableBandwidth(&m->rateShapers, category);
    *targetRate = std::atomic_ref<ZelUint32>(m->targetEncodeBitRate[category]).load(std::memory_order_relaxed);
    *offeredRate = ZelBandwidthManagerGetRate(&m->rateShapers, category, 5, now);
    *resentRate = ZelBandwidthManagerGetRate(&m->rateShapers, category, 2, now);
    *sentRate = ZelBandwidthManagerGetRate(&m->rateShapers, category, 1, now);
    // The queue statistics come as four values and one is handed out. The other three are here
    // because the call needs somewhere to write them.
    ZelUint delay = 0, packets = 0, dropped = 0, dropLevel = 0;
    ZelBandwidthManagerGetQueueStats(&m->rateShapers, category, ZEL_RATESHAPER_QUEUE_Normal, kind, statType, &delay, &packets, &dropped,
                                     &dropLevel);
    *queueDelay = delay;
}

void ZelClientMediaSessionGetRateShaperQueueStats(ZelClientMediaSession *m, ZelSourceType sourceType, ZelUint *averageDelay,
                                                  ZelUint *averagePackets, ZelUint *dropped, ZelUint *maxDelay, ZelUint *maxPackets)
{
    *averageDelay = *averagePackets = *dropped = *maxDelay = *maxPackets = 0;
    const ZelUint category = ZelRateShaperGetCategory(sourceType);
    // The outputs were set to zero above, so a type without a category reads as an empty queue.
    if (category >= ZEL_BANDWIDTHMANAGER_NumCategories) return;
    // The queue's own age (kind 1): a figure that needs no bandwidth estimate.
    constexpr ZelUint kQueueAge = 1;
    // Two queries follow, statistic 1 for the averages and 2 for the maxima. Both also report a
    // drop count; the first one's goes to the caller and the second one's to a local, so that it
    // does not overwrite the first.
    ZelUint dropLevel = 0, alsoDropped = 0;
    ZelBandwidthManagerGetQueueStats(&m->rateShapers, category, ZEL_RATESHAPER_QUEUE_Normal, kQueueAge, 1, averageDelay, averagePackets,
                                     dropped, &dropLevel);
    ZelBandwidthManagerGetQueueStats(&m->rateShapers, category, ZEL_RATESHAPER_QUEUE_Normal, kQueueAge, 2, maxDelay, maxPackets,
                                     &alsoDropped, &dropLevel);
}

void ZelClientMediaSessionGetRateShaperRetransmitStats(ZelClientMediaSession *m, ZelSourceType sourceType, ZelUint *averageDelay,
                                                       ZelUint *averagePackets)
{
    *averageDelay = *averagePackets = 0;
    const ZelUint category = ZelRateShaperGetCategory(sourceType);
    if (category >= ZEL_BANDWIDTHMANAGER_NumCategories) return;
    // Resends are fed as kind 2, which is the shaper's high queue.
    constexpr ZelUint kQueueAge = 1, kAverage = 1;
    ZelUint dropped = 0, dropLevel = 0;
    ZelBandwidthManagerGetQueueStats(&m->rateShapers, category, ZEL_RATESHAPER_QUEUE_High, kQueueAge, kAverage, averageDelay, averagePackets, &dropped,
                                     &dropLevel);
}

// Appends to `out` and keeps what it already holds. With 3 records present and 2 connections, room
// is made for 3 + 2 * 2 = 7. After a false return `out` may hold the records of some connections.
ZelBool ZelClientMediaSessionGetMediaConnectionStats(ZelClientMediaSession *m, ZelVector_ZelMediaConnectionTransportInfo *out)
{
    zel::MutexLock lock(&m->connectionsMutex);
    const ZelSizeT connections = ZelVector_ZelClientMediaConnectionDescriptionSize(&m->connections);
    // Two records (RTP and RTCP) for each connection.
    if (!ZelVector_ZelMediaConnectionTransportInfoReserve(out, ZelVector_ZelMediaConnectionTransportInfoSize(out) + 2 * connections))
        return false;
    // An entry whose connection has no impl is passed over and does not count as a failure.
    for (ZelClientMediaConnectionDescription *c = m->connections.begin; c != m->connections.end; ++c)
        if (c->connection.impl != nullptr && !ZelMediaConnectionGetTransportInfo(&c->connection, out)) return false;
    return true;
}

// Closes the gate first, so that the callbacks which enter it stop reaching the owner, then stops
// the connections and last the shapers. The destructor calls this again even if the owner already
// has, so each step has to bear being repeated. OnRtpActivity does not use the gate;
// ZelClientMediaSessionStopRtpActivity is what ends those reports.
void ZelClientMediaSessionTerminate(ZelClientMediaSession *m)
{
    (void)ZelCallbackGateClose(&m->callbackGate);
    StopConnections(m);
    ZelBandwidthManagerStop(&m->rateShapers);
}

void ZelClientMediaSessionDestruct(ZelClientMediaSession *m)
{
    // The shapers' drop path reads it on their timer threads.
    std::atomic_ref<ZelBool>(m->destructing).store(true, std::memory_order_release);
    (void)ZelTimerStop(&m->reallocationTimer);
    // Traffic ends before the sources are unregistered, and the sources go before Undo, which
    // destroys the mutexes, shapers and resource manager they were used with.
    ZelClientMediaSessionTerminate(m);
    ZelClientMediaSessionUnregisterAllLocalSources(m);
    ZelClientMediaSessionUnregisterAllRemoteSources(m);
    Undo(m, kCallbackGate);
}

// Replaces the session's connections with one for each description. It is all or nothing: if any
// step fails, the connections made so far are deleted too, and the old ones are already gone.
ZelBool ZelClientMediaSessionCreateConnections(ZelClientMediaSession *m, const ZelVector_ZelConnection *descriptions)
{
    ZelMutexLock(&m->connectionsMutex);
    if (!ZelVector_ZelClientMediaConnectionDescriptionEmpty(&m->connections)) {
        // Deleting waits for running callbacks that take this mutex, so holding it across the call
        // could block both sides for good. The failure path below lets go of it for the same
        // reason.
        ZelMutexUnlock(&m->connectionsMutex);
        ZelClientMediaSessionDeleteConnections(m);
        ZelMutexLock(&m->connectionsMutex);
    }
    ZelClientMediaSessionIcePendingState *s = &m->icePendingState;
    s->startupPending = false;
    s->numPendingAddrGathering = s->numStartupComplete = 0;
    bool ok = true;
    for (const ZelConnection *d = descriptions->begin; ok && d != descriptions->end; ++d) {
        // A local entry that the vector copies. The allocator is set because
        // DescriptionTraits::Destroy frees the media list with it.
        ZelClientMediaConnectionDescription entry{};
        entry.allocator = m->allocator;
        for (ZelInt32 &word : entry.precedence) word = -1;
        if (ZelMediaConnectionConstruct(&entry.connection, &m->rtpSessionParams, d, nullptr, ZelStringCStr(&m->participantId),
                                        ZelStringCStr(&m->displayName), 1, m->useIce ? &m->iceSession : nullptr,
                                        &m->receiveRateTracker, m, m->allocator) == nullptr) {
            // Nothing was constructed, so the break skips the stop and destruct below.
            ok = false;
            break;
        }
        ZelMediaConnectionImpl *impl = entry.connection.impl;
        ZelMutexLock(&impl->mutex);
        const ZelMediaType type = impl->mediaType;
        ZelMutexUnlock(&impl->mutex);
        // Types 0 to 2 have a row in the session's precedence table; type 1, for example, takes
        // row 1. Any other value would index outside those rows, and such a connection keeps -1 in
        // its entry.
        if (type >= 0 && type <= 2) {
            for (int i = 0; i < ZEL_MEDIA_CONNECTION_PrecedenceSlots; ++i) {
                entry.precedence[i] = m->precedence[type][i];
                // The entry's copy is read under connectionsMutex, but the one in impl is stored
                // atomically, as impl->mutex has already been released here. Relaxed order is
                // enough because the slots are independent numbers.
                __atomic_store_n(&impl->precedence[i], m->precedence[type][i], __ATOMIC_RELAXED);
            }
        }
        ok = ZelVector_ZelClientMediaConnectionDescriptionPushBack(&m->connections, &entry);
        // A connection that did not get into the vector would be missed by DeleteConnections
        // below, so it is stopped here.
        if (!ok) ZelMediaConnectionStop(&entry.connection);
        // Releases the local handle on success as well, since the vector's entry holds its own
        // copy.
        ZelMediaConnectionDestruct(&entry.connection);
    }
    if (!ok) {
        ZelMutexUnlock(&m->connectionsMutex);
        ZelClientMediaSessionDeleteConnections(m);
        return false;
    }
    ZEL_ASSERT_TEXT(s->numPendingAddrGathering == 0, "m->icePendingState.numPendingAddrGathering == 0",
                    "ZelClientMediaSessionCreateConnections", kFile);
    ZelMutexUnlock(&m->connectionsMutex);
    return true;
}

ZelBool ZelClientMediaSessionDeleteConnections(ZelClientMediaSession *m)
{
    // Stopping waits for the connections' running callbacks, which take connectionsMutex.
    StopConnections(m);
    // Taken just for emptying the vector, after the stops have finished without it. There is no
    // failure to report, so the result is true in every case.
    Locked lock(&m->connectionsMutex);
    while (!ZelVector_ZelClientMediaConnectionDescriptionEmpty(&m->connections))
        ZelVector_ZelClientMediaConnectionDescriptionPopBack(&m->connections);
    return true;
}

// Appends the current description of each connection to `out`. If room cannot be made, `out` gains
// nothing; if a later copy fails, it keeps those already added.
ZelBool ZelClientMediaSessionGetConnections(ZelClientMediaSession *m, ZelVector_ZelConnection *out)
{
    Locked lock(&m->connectionsMutex);
    const ZelSizeT n = ZelVector_ZelClientMediaConnectionDescriptionSize(&m->connections);
    if (!ZelVector_ZelConnectionReserve(out, ZelVector_ZelConnectionSize(out) + n)) return false;
    for (ZelSizeT i = 0; i < n; ++i) {
        ZelMediaConnection *mc = &ZelVector_ZelClientMediaConnectionDescriptionAt(&m->connections, i)->connection;
        // Taken inside connectionsMutex, the same order as in OnStartupProgress. Taking the two
        // the other way round elsewhere could deadlock. The lock covers both the refresh and the
        // copy, so the copied description is the one just brought up to date.
        Locked own(&mc->impl->mutex);
        ZelMediaConnectionUpdateConnection_(mc);
        if (!ZelVector_ZelConnectionPushBack(out, &mc->impl->localConnection)) return false;
    }
    return true;
}

// Appends handles, not descriptions, and without reserving first, so after a false return `out`
// may hold the first few.
ZelBool ZelClientMediaSessionGetMediaConnections(ZelClientMediaSession *m, ZelVector_ZelMediaConnection *out)
{
    Locked lock(&m->connectionsMutex);
    for (const ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e)
        if (!ZelVector_ZelMediaConnectionPushBack(out, &e->connection)) return false;
    return true;
}

// Called for RTP activity on any connection of the session. It takes no session lock of its own;
// the rtpActivityRunning count is what lets StopRtpActivity know when the last call has left.
void ZelClientMediaSessionOnRtpActivity(ZelRtpSession *rtp, const ZelSocketPacketInfo *activity)
{
    CallingConnection c(rtp);
    ZelClientMediaSession *m = c.session();
    if (m == nullptr) return;
    // Counted before the callback is read: a stop that cleared it and then saw no report running
    // is never followed by one that read it before (both sequentially consistent).
    std::atomic_ref<ZelUint32> running(m->rtpActivityRunning);
    running.fetch_add(1, std::memory_order_seq_cst);
    const ZelClientMediaSessionRtpActivityCallback cb =
        std::atomic_ref<ZelClientMediaSessionRtpActivityCallback>(m->rtpActivityCallback).load(std::memory_order_seq_cst);
    if (cb != nullptr) cb(m, activity, m->ownerData);
    // Reached with or without a callback, since a missed decrement would leave StopRtpActivity
    // waiting for good. The release order makes the callback's writes visible to the thread that
    // then reads zero. The session is not touched after this line.
    running.fetch_sub(1, std::memory_order_release);
}

// When this returns, no activity callback is running and no new one will start unless a callback
// is set again. It must not be called from inside the activity callback: that call is itself
// counted, so the wait would not end.
void ZelClientMediaSessionStopRtpActivity(ZelClientMediaSession *m)
{
    {
        // Released before the wait below, because a callback being waited for may itself take
        // connectionsMutex, for example through GetMediaConnections.
        zel::MutexLock lock(&m->connectionsMutex);
        std::atomic_ref<ZelClientMediaSessionRtpActivityCallback>(m->rtpActivityCallback).store(nullptr, std::memory_order_seq_cst);
    }
    // A report on a socket thread may have read the callback just before: it is waited for.
    while (std::atomic_ref<ZelUint32>(m->rtpActivityRunning).load(std::memory_order_seq_cst) != 0) ZelThreadSleep(100000);
}

void ZelClientMediaSessionOnSocketStatus(ZelRtpSession *rtp, ZelSocketStatus status, ZelInt flagA, ZelInt flagB)
{
    CallingConnection c(rtp);
    ZelClientMediaSession *m = c.session();
    // A closed gate drops the report. Once entered, the gate must be left on every path, so there
    // is no return between here and the Leave call.
    if (m == nullptr || !ZelCallbackGateEnter(&m->callbackGate)) return;
    const ZelClientMediaSessionSocketStatusCallback cb =
        std::atomic_ref<ZelClientMediaSessionSocketStatusCallback>(m->socketStatusCallback).load(std::memory_order_acquire);
    if (cb != nullptr) cb(m, ZelSocketStatusGetString(status), flagA, flagB, m->ownerData);
    ZelCallbackGateLeave(&m->callbackGate);
}

// Counts the connections whose address gathering has finished and tells the owner once, when the
// last is in. With two gathering, the first report makes it 1 of 2 and is silent; the second makes
// it 2 of 2, picks up the callback and resets the counters for the next round.
void ZelClientMediaSessionOnStartupProgress(ZelRtpSession *rtp, const ZelIceMediaStreamInstance *, ZelBool complete, ZelBool success)
{
    CallingConnection c(rtp);
    ZelClientMediaSession *m = c.session();
    if (m == nullptr) return;
    ZelClientMediaSessionAddressGatheringCompleteCallback cb = nullptr;
    {
        Locked lock(&m->connectionsMutex);
        ZelClientMediaSessionIcePendingState *s = &m->icePendingState;
        ZelMediaConnectionImpl *impl = c.impl();
        bool pending;
        ZelUint32 id;
        {
            Locked own(&impl->mutex);
            pending = impl->gatherPending;
            id = impl->connectionId;
        }
        // A progress report that is not the final one, or a second final one for the same
        // connection, is logged but not counted.
        const bool counts = pending && complete;
        // The logged number already includes this connection, although the counter itself is
        // raised further down.
        ZEL_LOG_INFO(zelClientLogCategory, kFile,
                     "Media startup progress for connection %d: complete=%s, success=%s. %d of %d connections complete.", int(id),
                     TrueFalse(complete), TrueFalse(success), int(s->numStartupComplete + (counts ? 1 : 0)),
                     int(s->numPendingAddrGathering));
        if (counts) {
            ++s->numStartupComplete;
            // While startupPending is false the completion is counted but the owner is not told,
            // even if the numbers already match.
            if (s->startupPending && s->numStartupComplete >= s->numPendingAddrGathering) {
                // Only copied here and called after the lock is released, so that the owner's code
                // does not run with connectionsMutex held.
                cb = m->addressGatheringCompleteCallback;
                s->numStartupComplete = s->numPendingAddrGathering = 0;
                s->startupPending = false;
            }
            Locked own(&impl->mutex);
            // Clearing the flag is what keeps a repeated report for this connection from being
            // counted twice.
            impl->gatherPending = false;
            ZelMediaConnectionUpdateConnection_(c.handle());
        }
    }
    if (cb != nullptr) cb(m, m->ownerData);
    // Addresses that arrived while this gathering ran restart it now, after the owner heard.
    if (complete) zel::mediasession::ApplyPendingLocalAddresses(m);
}

// Collects the outcome of the connectivity checks and gives the owner one answer for all of them.
// With three connections of which two fail and one succeeds, the third report calls back with
// true; with three failures it calls back with false.
void ZelClientMediaSessionOnSetDestinationComplete(ZelRtpSession *rtp, ZelInt, ZelBool success)
{
    CallingConnection c(rtp);
    ZelClientMediaSession *m = c.session();
    if (m == nullptr) return;
    ZelMediaConnectionImpl *impl = c.impl();
    ZelClientMediaSessionSetDestinationCompleteCallback cb = nullptr;
    bool pending, connected = false;
    {
        // Taken before the flag: connecting holds it until every connection's check is counted.
        Locked lock(&m->connectionsMutex);
        ZelClientMediaSessionIcePendingState *s = &m->icePendingState;
        // Not under the connection's mutex: this can run inside the RTP session's (see
        // ZelMediaConnectionIsConnectPending_); the id never changes after construction.
        pending = ZelMediaConnectionIsConnectPending_(impl);
        const ZelUint32 id = impl->connectionId;
        // Logged before the counter is raised, so unlike the startup message the number does not
        // include this connection.
        ZEL_LOG_INFO(zelClientLogCategory, kFile, "Media connectivity complete for connection %d: success=%s. %d of %d connections complete.",
                     int(id), TrueFalse(success), int(s->numConnectivityComplete), int(s->numConnectivityConnections));
        // A report for a connection that is not waiting changes no counter, so a repeated one
        // cannot end the round early.
        if (pending && s->connectivityPending) {
            ++s->numConnectivityComplete;
            if (success) ++s->numConnectivityConnected;
            // One connection that fails while others still check or carry media ends nothing: the
            // owner hears once every check is done, of a failure only when none connected.
            if (!success)
                ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Media connectivity failed for connection %d: %d of %d connections checked, %d connected",
                                int(id), int(s->numConnectivityComplete), int(s->numConnectivityConnections), int(s->numConnectivityConnected));
            if (s->numConnectivityComplete >= s->numConnectivityConnections) {
                cb = m->setDestinationCompleteCallback;
                // Read before the next line sets the counter to zero. The callback runs later,
                // outside the lock, and gets this saved result.
                connected = s->numConnectivityConnected != 0;
                s->numConnectivityComplete = s->numConnectivityConnections = s->numConnectivityConnected = 0;
                s->connectivityPending = false;
            }
        }
        // Cleared after the counting and under the same lock, also when no round is pending for
        // the session as a whole.
        if (pending) ZelMediaConnectionSetConnectPending_(impl, false);
    }
    if (cb != nullptr) cb(m, connected, m->ownerData);
    // Done for each connection that succeeds, not once for the round. The owner's callback comes
    // first if this report completed the round. The pending test keeps a repeated success from
    // running this again.
    if (pending && success) HandleSetDestinationSuccess(m, c.handle());
    // Runs after a failure too, as a failed check also ends the activity that new local addresses
    // may have been waiting for.
    zel::mediasession::ApplyPendingLocalAddresses(m);
}

} // extern "C"
