// Source registration: the session's senders and receivers, each filed by source id and by each
// SSRC of its source. The id entry holds the object's first use, each SSRC entry one more; a
// source whose id or an SSRC is known already is refused, so one SSRC never names two sources.
// Local and remote sources are filed alike, each kind in its own maps under its own mutex.
#include <type_traits>
#include <vector>

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientMediaSessionInternal.h"
#include "Client/ZelClientReceiver.h"
#include "Client/ZelClientSender.h"
#include "Client/ZelClientSourceMap.h"
#include "MediaPayload/ZelMediaConnectionSend.h"
#include "Os/ZelLog.h"
#include "Video/PlugIn/Client/ZelVideoEncoderPlugIn.h"

constexpr const char *kFile = zel::mediasession::kSessionFile;
using zel::mediasession::Locked;
namespace map = zel::sourcemap;

namespace {

struct RemoteKind {
    using Object = ZelClientReceiver;
    static constexpr const char *kWho = "remote", *kWhoCap = "Remote", *kSecondary = "Remote secondary source %u unregistered.";
    static ZelMutex *Mutex(ZelClientMediaSession *m) { return &m->receiversMutex; }
    static ZelMap_ZelString__ZelClientReceiverPtr *ById(ZelClientMediaSession *m) { return &m->receiversById; }
    static ZelMap_ZelRtpSourceId__ZelClientReceiverPtr *BySsrc(ZelClientMediaSession *m) { return &m->receiversBySsrc; }
    static void Acquire(Object *o) { ZelClientReceiverAcquire(o); }
    static void Release(Object *o) { ZelClientReceiverRelease(o); }
    static Object *Construct(Object *memory, const ZelSource *source, ZelClientMediaSession *m, const ZelMediaConnection *c, void *userData)
    {
        return ZelClientReceiverConstruct(memory, source, m, c, userData, nullptr, m->allocator);
    }
    // A remote source no connection carries is reported; a local one is only refused.
    static void NoConnection(const ZelSource *source)
    {
        ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Cannot find a matching media connection for sourceType: %s",
                      ZelSourceTypeGetName(source->type));
    }
};
struct LocalKind {
    using Object = ZelClientSender;
    static constexpr const char *kWho = "local", *kWhoCap = "Local", *kSecondary = "Local secondary ssrc %u unregistered.";
    static ZelMutex *Mutex(ZelClientMediaSession *m) { return &m->sendersMutex; }
    static ZelMap_ZelString__ZelClientSenderPtr *ById(ZelClientMediaSession *m) { return &m->sendersById; }
    static ZelMap_ZelRtpSourceId__ZelClientSenderPtr *BySsrc(ZelClientMediaSession *m) { return &m->sendersBySsrc; }
    static void Acquire(Object *o) { ZelClientSenderAcquire(o); }
    static void Release(Object *o) { ZelClientSenderRelease(o); }
    static Object *Construct(Object *memory, const ZelSource *source, ZelClientMediaSession *m, const ZelMediaConnection *c, void *userData)
    {
        return ZelClientSenderConstruct(memory, source, m, c, userData, m->allocator);
    }
    static void NoConnection(const ZelSource *) {}
};

// Under the kind's mutex: the SSRC entry's use goes with it.
template <class Kind>
void DropSsrc(ZelClientMediaSession *m, ZelUint32 ssrc, bool warn)
{
    auto *n = map::Find(Kind::BySsrc(m), ssrc);
    if (n == nullptr) {
        if (warn) ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Cannot unregister %s ssrc %u. Not found.", Kind::kWho, ssrc);
        return;
    }
    typename Kind::Object *o = n->value;
    map::Erase(Kind::BySsrc(m), n);
    Kind::Release(o);
}

// Under the kind's mutex: whether the id or an SSRC of the source is filed already (logged).
template <class Kind>
bool Taken(ZelClientMediaSession *m, const ZelSource *source)
{
    const ZelUint32 primary = ZelSourceGetPrimarySsrc(source);
    const bool hasSecondary = ZelSourceHasSecondarySsrc(source);
    const ZelUint32 secondary = hasSecondary ? ZelSourceGetSecondarySsrc(source) : 0;
    const bool taken = map::Find(Kind::ById(m), source->id) != nullptr || map::Find(Kind::BySsrc(m), primary) != nullptr ||
                       (hasSecondary && map::Find(Kind::BySsrc(m), secondary) != nullptr);
    if (!taken) return false;
    const char *id = ZelStringCStr(&source->id);
    if (hasSecondary)
        ZEL_LOG_ERROR(zelClientLogCategory, kFile,
                      "Register of %s source '%s' failed. Source with primary ssrc %u and/or secondary ssrc %u already exists.", Kind::kWho,
                      id, primary, secondary);
    else
        ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Register of %s source '%s' failed. Source with primary ssrc %u already exists.",
                      Kind::kWho, id, primary);
    return true;
}

// Under the kind's mutex: files the object (which holds its one use) by id and SSRCs, or
// releases it and answers the registration's failure result.
template <class Kind>
ZelInt File(ZelClientMediaSession *m, const ZelSource *source, typename Kind::Object *o)
{
    const char *id = ZelStringCStr(&source->id);
    const ZelUint32 primary = ZelSourceGetPrimarySsrc(source);
    if (!map::Insert(Kind::ById(m), source->id, o)) {
        ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Failed while inserting data to source id map with source id %s.", id);
        Kind::Release(o);
        return ZEL_CLIENTMEDIASESSION_RegisterDuplicate;
    }
    ZEL_LOG_INFO(zelClientLogCategory, kFile, "%s source id %s registered.", Kind::kWhoCap, id);
    if (!map::Insert(Kind::BySsrc(m), primary, o)) {
        ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Failed while inserting data to the ssrc map %u.", primary);
        map::Erase(Kind::ById(m), map::Find(Kind::ById(m), source->id));
        Kind::Release(o);
        return ZEL_CLIENTMEDIASESSION_RegisterDuplicate;
    }
    Kind::Acquire(o);
    ZEL_LOG_INFO(zelClientLogCategory, kFile, "%s primary ssrc %u registered.", Kind::kWhoCap, primary);
    if (ZelSourceHasSecondarySsrc(source)) {
        const ZelUint32 secondary = ZelSourceGetSecondarySsrc(source);
        if (!map::Insert(Kind::BySsrc(m), secondary, o)) {
            ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Failed while inserting data to the ssrc map %u (secondary).", secondary);
            DropSsrc<Kind>(m, primary, false);
            map::Erase(Kind::ById(m), map::Find(Kind::ById(m), source->id));
            Kind::Release(o);
            return ZEL_CLIENTMEDIASESSION_RegisterNoMemory;
        }
        Kind::Acquire(o);
        ZEL_LOG_INFO(zelClientLogCategory, kFile, "%s secondary ssrc %u registered.", Kind::kWhoCap, secondary);
    }
    return ZEL_CLIENTMEDIASESSION_RegisterOk;
}

// Makes the object on the connection that carries the source's type and files it; the object (its
// one use is the id map's) or NULL with the registration's result. The owner's word and its
// release go to the object only once it is filed: every failure leaves the word the caller's.
template <class Kind>
typename Kind::Object *Register(ZelClientMediaSession *m, const ZelSource *source, void *userData,
                                void (*release)(void *userData, ZelAllocator *allocator), ZelInt *result)
{
    using Object = typename Kind::Object;
    ZelMediaConnection connection{};
    if (ZelClientMediaSessionFindConnectionForSourceType(m, source->type, &connection) == nullptr) {
        Kind::NoConnection(source);
        *result = ZEL_CLIENTMEDIASESSION_RegisterNoConnection;
        return nullptr;
    }
    {
        Locked lock(Kind::Mutex(m));
        if (Taken<Kind>(m, source)) {
            ZelMediaConnectionDestruct(&connection);
            *result = ZEL_CLIENTMEDIASESSION_RegisterDuplicate;
            return nullptr;
        }
    }
    auto *memory = static_cast<Object *>(ZelAllocatorAllocate(m->allocator, sizeof(Object)));
    Object *o = Kind::Construct(memory, source, m, &connection, userData);
    ZelMediaConnectionDestruct(&connection);
    if (o == nullptr) {
        if (memory != nullptr) ZelAllocatorDeallocate(m->allocator, memory, sizeof(Object));
        *result = ZEL_CLIENTMEDIASESSION_RegisterNoSender;
        return nullptr;
    }
    Locked lock(Kind::Mutex(m));
    // Filing checks again: another registration may have filed the same keys since.
    *result = File<Kind>(m, source, o);
    if (*result != ZEL_CLIENTMEDIASESSION_RegisterOk) return nullptr;
    o->userDataRelease = release;
    return o;
}

// Under the kind's mutex: takes the object of the id out of every map; its id entry's use is
// the caller's. NULL (logged) when the id is not filed.
template <class Kind>
typename Kind::Object *TakeOut(ZelClientMediaSession *m, const ZelString *sourceId)
{
    auto *n = map::Find(Kind::ById(m), *sourceId);
    if (n == nullptr) {
        ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Cannot unregister %s source %s. Not found.", Kind::kWho, ZelStringCStr(sourceId));
        return nullptr;
    }
    typename Kind::Object *o = n->value;
    map::Erase(Kind::ById(m), n);
    ZEL_LOG_INFO(zelClientLogCategory, kFile, "%s source %s unregistered.", Kind::kWhoCap, ZelStringCStr(sourceId));
    const ZelUint32 primary = ZelSourceGetPrimarySsrc(&o->source);
    DropSsrc<Kind>(m, primary, true);
    if (ZelSourceHasSecondarySsrc(&o->source)) {
        const ZelUint32 secondary = ZelSourceGetSecondarySsrc(&o->source);
        DropSsrc<Kind>(m, secondary, false);
        ZEL_LOG_INFO(zelClientLogCategory, kFile, Kind::kSecondary, secondary);
    }
    ZEL_LOG_INFO(zelClientLogCategory, kFile, "%s ssrc %u unregistered.", Kind::kWhoCap, primary);
    return o;
}

// Every object out of the kind's maps, each handed to `each` outside the mutex with its id
// entry's use.
template <class Kind, class Each>
void TakeAll(ZelClientMediaSession *m, Each &&each)
{
    std::remove_pointer_t<decltype(Kind::ById(m))> moved;
    {
        Locked lock(Kind::Mutex(m));
        moved = *Kind::ById(m);
        map::Construct(Kind::ById(m), m->allocator);
        map::Clear(Kind::BySsrc(m), [](typename Kind::Object *o) { Kind::Release(o); });
    }
    map::Clear(&moved, [&](typename Kind::Object *o) {
        ZEL_LOG_INFO(zelClientLogCategory, kFile, "%s source %s unregistered.", Kind::kWhoCap, ZelStringCStr(&o->source.id));
        each(o);
    });
}

template <class Kind>
typename Kind::Object *FindById(ZelClientMediaSession *m, const ZelString *sourceId)
{
    Locked lock(Kind::Mutex(m));
    auto *n = map::Find(Kind::ById(m), *sourceId);
    if (n == nullptr) return nullptr;
    Kind::Acquire(n->value);
    return n->value;
}

template <class Kind>
typename Kind::Object *FindBySsrc(ZelClientMediaSession *m, ZelUint32 ssrc, ZelBool *secondary)
{
    Locked lock(Kind::Mutex(m));
    auto *n = map::Find(Kind::BySsrc(m), ssrc);
    if (secondary != nullptr) *secondary = n != nullptr && ZelSourceGetPrimarySsrc(&n->value->source) != ssrc;
    if (n == nullptr) return nullptr;
    Kind::Acquire(n->value);
    return n->value;
}

// A shown sender's use of its connection ends: the last one disables the connection. True when
// the connection still carries other shown sources, whose bandwidth the caller then divides
// again (after its locks).
bool GiveBackConnection(ZelClientMediaSession *m, ZelClientSender *s)
{
    bool disabled = false;
    {
        Locked lock(&m->connectionsMutex);
        for (ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e) {
            if (e->connection.impl != s->connection->impl || e->numShownSources <= 0) continue;
            disabled = --e->numShownSources == 0;
            break;
        }
    }
    if (disabled) ZelMediaConnectionDisable(s->connection);
    ZelBandwidthManagerDecrementCount(&m->rateShapers, static_cast<ZelUint>(s->shaperCategory), 1);
    return !disabled;
}

// A sender's connection stops carrying shown sources: its category's count and the connection's
// use count go to 0 (under connectionsMutex); true when the connection carried some.
bool ClearShown(ZelClientMediaSession *m, ZelClientSender *s)
{
    Locked lock(&m->connectionsMutex);
    bool cleared = false;
    for (ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e) {
        if (e->connection.impl != s->connection->impl || e->numShownSources == 0) continue;
        ZelBandwidthManagerResetCount(&m->rateShapers, static_cast<ZelUint>(s->shaperCategory));
        e->numShownSources = 0;
        cleared = true;
    }
    return cleared;
}

void ResetThresholds(ZelClientMediaSession *m, ZelClientSender *s)
{
    for (ZelUint type = 0; type < 3; ++type) ZelBandwidthManagerResetThreshold(&m->rateShapers, static_cast<ZelUint>(s->shaperCategory), type);
}

// An unregistered sender lets go of the session with the session's use of it, here: its encoder
// ends (its thread joined, the session's pairs and resource manager told) and it leaves the
// session's energy ranking while the session stands. A use held elsewhere may outlast the
// session's (an encoder thread's send, a loss report, a frame from the capture thread), and the
// last release, on that thread, then frees the sender alone: an encoder thread cannot join
// itself, and the session may be gone by then. A selection still running ends the encoder it
// installs itself (the sender is marked unregistered before).
void LeaveSession(ZelClientSender *s)
{
    ZelClientSenderClearEncoder(s);
    ZelEnergyRankerCandidateLeave(&s->energyCandidate);
}

// A receiver lets go of the session likewise: its decoder ends (its threads joined, the
// session's pairs told) and it leaves the session's energy ranking, while the session stands. A
// use held elsewhere (a receive thread's packet, the resource manager's measurement) may outlast
// the session's, and the last release, on that thread, then frees the receiver alone: a decoder
// thread cannot join itself, and a decoder that outlived its receiver would hand its frames to
// a receiver that is gone.
void LeaveSession(ZelClientReceiver *r)
{
    ZelMutexLock(&r->mutex);
    r->unregistered = true;
    ZelMutexUnlock(&r->mutex);
    ZelClientReceiverClearDecoder(r);
    ZelEnergyRankerCandidateLeave(&r->energyCandidate);
}

} // namespace

ZelClientReceiver *ZelClientMediaSessionRegisterRemoteSource(ZelClientMediaSession *m, const ZelSource *source, void *userData,
                                                             ZelClientReceiverUserDataRelease release)
{
    ZelInt result;
    return Register<RemoteKind>(m, source, userData, release, &result);
}

void ZelClientMediaSessionUnregisterRemoteSource(ZelClientMediaSession *m, const ZelString *sourceId)
{
    ZelClientReceiver *r;
    {
        Locked lock(&m->receiversMutex);
        r = TakeOut<RemoteKind>(m, sourceId);
    }
    if (r == nullptr) return;
    ZelClientMediaSessionLeaveDecoderCache_(m, r);
    LeaveSession(r);
    ZelClientReceiverRelease(r);
}

void ZelClientMediaSessionUnregisterAllRemoteSources(ZelClientMediaSession *m)
{
    TakeAll<RemoteKind>(m, [m](ZelClientReceiver *r) {
        ZelClientMediaSessionLeaveDecoderCache_(m, r);
        LeaveSession(r);
        ZelClientReceiverRelease(r);
    });
}

ZelClientReceiver *ZelClientMediaSessionFindReceiverBySsrc(ZelClientMediaSession *m, ZelUint32 ssrc)
{
    return FindBySsrc<RemoteKind>(m, ssrc, nullptr);
}

ZelClientReceiver *ZelClientMediaSessionFindReceiverById(ZelClientMediaSession *m, const ZelString *sourceId)
{
    return FindById<RemoteKind>(m, sourceId);
}

ZelClientSender *ZelClientMediaSessionRegisterLocalSource(ZelClientMediaSession *m, const ZelSource *source, void *userData,
                                                          void (*release)(void *userData, ZelAllocator *allocator), ZelInt *result)
{
    ZelInt ignored;
    return Register<LocalKind>(m, source, userData, release, result != nullptr ? result : &ignored);
}

void ZelClientMediaSessionUnregisterLocalSource(ZelClientMediaSession *m, const ZelString *sourceId)
{
    ZelClientSender *s;
    {
        Locked lock(&m->sendersMutex);
        s = TakeOut<LocalKind>(m, sourceId);
    }
    if (s == nullptr) return;
    bool reallocate = false;
    // The far end hears the source go; nothing of it stays queued.
    const ZelUint32 primary = ZelSourceGetPrimarySsrc(&s->source);
    if (ZelSourceHasSecondarySsrc(&s->source)) (void)ZelMediaConnectionSendBye(s->connection, ZelSourceGetSecondarySsrc(&s->source), nullptr);
    (void)ZelMediaConnectionSendBye(s->connection, primary, nullptr);
    (void)ZelBandwidthManagerEraseSource(&m->rateShapers, static_cast<ZelUint>(s->shaperCategory), primary, 0, 0);
    {
        // sendersMutex first: the shaper may hand queued packets back from inside these calls.
        Locked sendersLock(&m->sendersMutex);
        Locked senderLock(&s->mutex);
        s->unregistered = true;
        if (s->enabled) reallocate = GiveBackConnection(m, s);
        s->enabled = false;
    }
    ResetThresholds(m, s);
    LeaveSession(s);
    ZelClientSenderRelease(s);
    if (reallocate) ZelClientMediaSessionReallocateBandwidth(m);
}

void ZelClientMediaSessionUnregisterAllLocalSources(ZelClientMediaSession *m)
{
    TakeAll<LocalKind>(m, [m](ZelClientSender *s) {
        {
            Locked senderLock(&s->mutex);
            s->unregistered = true;
            s->enabled = false;
        }
        if (ClearShown(m, s)) ZelMediaConnectionDisable(s->connection);
        ResetThresholds(m, s);
        LeaveSession(s);
        ZelClientSenderRelease(s);
    });
}

ZelClientSender *ZelClientMediaSessionFindSender(ZelClientMediaSession *m, const ZelString *sourceId)
{
    return FindById<LocalKind>(m, sourceId);
}

ZelClientSender *ZelClientMediaSessionFindSenderBySsrc(ZelClientMediaSession *m, ZelUint32 ssrc, ZelBool *secondary)
{
    return FindBySsrc<LocalKind>(m, ssrc, secondary);
}

namespace {

// A video encoder's show parameters and, for a newly shown source, its fresh start; outside the
// session's and sender's locks, as every encoder call.
void TellEncoder(ZelClientSender *s, const ZelSourceShowParameters *parameters, bool reset)
{
    ZelClientPlugInHost *e = ZelClientSenderGetEncoder(s);
    if (e == nullptr) return;
    if (ZelMediaGetImpl(&e->media)->mediaType == ZEL_MEDIATYPE_Video) {
        const auto *table = static_cast<const ZelVideoEncoderPlugIn *>(e->operations);
        auto *object = reinterpret_cast<ZelVideoEncoderObject *>(e);
        if (parameters != nullptr && table->setServerParams != nullptr) table->setServerParams(object, parameters);
        if (reset && table->reset != nullptr) table->reset(object);
    }
    ZelClientSenderReleaseEncoder(s, e);
}

} // namespace

ZelBool ZelClientMediaSessionApplySourceShow(ZelClientMediaSession *m, const ZelString *sourceId, const ZelSourceShowParameters *parameters)
{
    ZelClientSender *s = ZelClientMediaSessionFindSender(m, sourceId);
    if (s == nullptr) return false;
    if (parameters != nullptr) {
        ZelMutexLock(&s->mutex);
        s->showParameters = *parameters;
        ZelMutexUnlock(&s->mutex);
        TellEncoder(s, parameters, false);
    }
    ZelClientSenderRelease(s);
    return true;
}

ZelBool ZelClientMediaSessionShowLocalSource(ZelClientMediaSession *m, const ZelString *sourceId, const ZelSourceShowParameters *parameters)
{
    ZelClientSender *s = ZelClientMediaSessionFindSender(m, sourceId);
    if (s == nullptr) return false;
    // The resource manager takes the parameters into its decisions first, and ends by applying
    // them to the sender and its encoder; without the manager that is done here.
    const bool applied = parameters != nullptr && ZelResourceManagerSetSourceShow(&m->resourceManager, sourceId, parameters);
    bool shown = false;
    {
        // The use is taken under the sender's lock, which an unregistration takes before it
        // looks whether there is a use to give back; sendersMutex comes first, since the shaper
        // may hand queued packets back from inside these calls.
        Locked sendersLock(&m->sendersMutex);
        Locked senderLock(&s->mutex);
        if (parameters != nullptr && !applied) s->showParameters = *parameters;
        if (!s->enabled && !s->unregistered) {
            shown = true;
            s->enabled = true;
            s->hasSent = false;
            bool enable = false;
            {
                Locked lock(&m->connectionsMutex);
                for (ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e)
                    if (e->connection.impl == s->connection->impl) {
                        enable = e->numShownSources++ == 0;
                        break;
                    }
            }
            if (enable) ZelMediaConnectionEnable(s->connection);
            ZelBandwidthManagerIncrementCount(&m->rateShapers, static_cast<ZelUint>(s->shaperCategory), 1);
        }
    }
    TellEncoder(s, applied ? nullptr : parameters, shown);
    ZelClientSenderRelease(s);
    if (shown) ZelClientMediaSessionReallocateBandwidth(m);
    return true;
}

void ZelClientMediaSessionDisableEncoder(ZelClientMediaSession *m, const ZelString *sourceId)
{
    ZelClientSender *s = ZelClientMediaSessionFindSender(m, sourceId);
    if (s == nullptr) {
        ZEL_LOG_WARNING(zelClientLogCategory, kFile, "Cannot find a sender for source: %s", ZelStringCStr(sourceId));
        return;
    }
    bool reallocate = false;
    {
        Locked sendersLock(&m->sendersMutex);
        Locked senderLock(&s->mutex);
        if (s->enabled) {
            s->enabled = false;
            s->hasSent = false;
            (void)ZelBandwidthManagerEraseSource(&m->rateShapers, static_cast<ZelUint>(s->shaperCategory), ZelSourceGetPrimarySsrc(&s->source),
                                                 0, 0);
            reallocate = GiveBackConnection(m, s);
        }
    }
    ZelClientSenderRelease(s);
    if (reallocate) ZelClientMediaSessionReallocateBandwidth(m);
}

void ZelClientMediaSessionHideAllLocalSources(ZelClientMediaSession *m)
{
    Locked lock(&m->sendersMutex);
    for (auto *n = zel::tree::First(m->sendersById.root); n != nullptr; n = zel::tree::Next(n)) {
        ZelClientSender *s = n->value;
        {
            Locked senderLock(&s->mutex);
            s->enabled = false;
            (void)ClearShown(m, s);
        }
        ZelMediaConnectionDisable(s->connection);
    }
}

// Frames and codecs of a local source, by its id. Each holds a use of the sender for the call.
ZelInt ZelClientMediaSessionSendFrame(ZelClientMediaSession *session, const ZelString *sourceId, const ZelMediaFrame *frame)
{
    ZelClientSender *sender = ZelClientMediaSessionFindSender(session, sourceId);
    if (sender == nullptr) return 1;
    bool ready = false;
    if (sender->connection != nullptr && sender->connection->impl != nullptr) {
        Locked lock(&session->connectionsMutex);
        for (const ZelClientMediaConnectionDescription *e = session->connections.begin; e != session->connections.end; ++e)
            if (e->connection.impl == sender->connection->impl) ready = e->destinationSet;
    }
    const ZelInt result = ready ? ZelClientSenderEncode(sender, frame) : 2;
    ZelClientSenderRelease(sender);
    return result;
}

ZelBool ZelClientMediaSessionSelectCodec(ZelClientMediaSession *session, const ZelString *sourceId, const ZelMedia *codec,
                                         ZelUint8 payloadType)
{
    ZelClientSender *sender = ZelClientMediaSessionFindSender(session, sourceId);
    if (sender == nullptr) return false;
    const ZelBool selected = ZelClientSenderSelectCodec(sender, codec, payloadType);
    ZelClientSenderRelease(sender);
    return selected;
}

void ZelClientMediaSessionClearEncoder(ZelClientMediaSession *session, const ZelString *sourceId)
{
    ZelClientSender *sender = ZelClientMediaSessionFindSender(session, sourceId);
    if (sender == nullptr) return;
    ZelClientSenderClearEncoder(sender);
    ZelClientSenderRelease(sender);
}

ZelClientPlugInHost *ZelClientMediaSessionGetEncoder(ZelClientMediaSession *session, const ZelString *sourceId)
{
    ZelClientSender *sender = ZelClientMediaSessionFindSender(session, sourceId);
    if (sender == nullptr) return nullptr;
    ZelClientPlugInHost *encoder = ZelClientSenderGetEncoder(sender);
    ZelClientSenderRelease(sender);
    return encoder;
}

void ZelClientMediaSessionReleaseEncoder(ZelClientMediaSession *, const ZelString *, ZelClientPlugInHost *encoder)
{
    // The encoder's own use count ends it, whether or not its source is still registered.
    if (encoder != nullptr) ZelClientSenderReleaseEncoder(nullptr, encoder);
}

ZelInt32 ZelClientMediaSessionGetSourcePreferredBitRate(ZelClientMediaSession *session, const ZelString *sourceId)
{
    ZelClientSender *sender = ZelClientMediaSessionFindSender(session, sourceId);
    if (sender == nullptr) return -1;
    ZelMutexLock(&sender->mutex);
    ZelInt32 rate = sender->preferredBitRate;
    ZelMutexUnlock(&sender->mutex);
    if (rate == -1) {
        if (ZelClientPlugInHost *e = ZelClientSenderGetEncoder(sender)) {
            if (ZelMediaGetImpl(&e->media)->mediaType == ZEL_MEDIATYPE_Video) {
                const auto *video = static_cast<const ZelVideoEncoderPlugIn *>(e->operations);
                if (video->getMaxBitRate != nullptr) rate = static_cast<ZelInt32>(video->getMaxBitRate(reinterpret_cast<ZelVideoEncoderObject *>(e)));
            } else {
                const auto *audio = static_cast<const ZelAudioEncoderPlugIn *>(e->operations);
                if (audio->getPreferredBitRate != nullptr) rate = static_cast<ZelInt32>(audio->getPreferredBitRate(e));
            }
            ZelClientSenderReleaseEncoder(sender, e);
        }
    }
    ZelClientSenderRelease(sender);
    return rate;
}

// The forward-error-correction format the far end offered on a connection: one copy per entry of
// that connection, replacing an earlier one. A copy that cannot be made leaves the entry without.
ZelBool ZelClientMediaSessionHandleUlpfec(ZelClientMediaSession *session, ZelUint32 connectionId, const ZelMedia *media)
{
    Locked lock(&session->connectionsMutex);
    for (ZelClientMediaConnectionDescription *e = session->connections.begin; e != session->connections.end; ++e) {
        if (e->connection.impl == nullptr || e->connection.impl->connectionId != connectionId) continue;
        if (e->media == nullptr) {
            void *memory = ZelAllocatorAllocate(e->allocator, sizeof(ZelVector_ZelMedia));
            if (memory == nullptr) continue;
            e->media = ZelVector_ZelMediaConstruct(static_cast<ZelVector_ZelMedia *>(memory), e->allocator);
        }
        ZelVector_ZelMediaClear(e->media);
        if (!ZelVector_ZelMediaPushBack(e->media, media))
            ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Cannot keep the FEC format of connection %u.", connectionId);
    }
    return true;
}

ZelInt32 ZelClientMediaSessionSendRtp(ZelClientMediaSession *m, ZelMediaConnection *connection, ZelSourceType type,
                                      const ZelRtpHeader *header, const ZelDataBuffer *extension, const ZelDataBuffer *payload,
                                      const ZelList_ZelSharedPtr_ZelUlpFecPacket *fecPackets, ZelInt64 captureTime, ZelUint8 isRetransmission,
                                      ZelUint8 isIntra, ZelInt32 sendClass, ZelUint8 sendFlag, ZelUint16 realSeq)
{
    const ZelUint kind = isRetransmission != 0 ? 2 : 1;
    ZelTime now = ZelTimeGetCurrentMonotonicTime();
    const ZelUint size = ZelRtpHeaderGetLength(header) + ZelDataBufferGetLength(payload) + ZEL_MEDIA_CONNECTION_IpUdpOverhead;
    ZelClientSender *s = ZelClientMediaSessionFindSenderBySsrc(m, header->ssrc, nullptr);
    if (s == nullptr) return 0;
    const auto category = static_cast<ZelUint>(s->shaperCategory);
    if (isRetransmission == 0) ZelBandwidthManagerUpdateRate(&m->rateShapers, category, 5, size * 8u, now);
    const auto time = static_cast<ZelUint64>(captureTime);
    const auto timeLow = static_cast<ZelUint32>(time), timeHigh = static_cast<ZelUint32>(time >> 32);
    ZelInt32 count = 0;
    if (type == ZEL_SOURCETYPE_InteractiveAudio) {
        // Audio is never shaped: each packet is small and late audio is worth nothing.
        ZelMutexLock(&s->mutex);
        s->sentBytes += ZelRtpHeaderGetLength(header) + ZelDataBufferGetLength(payload);
        ZelMutexUnlock(&s->mutex);
        if (connection != nullptr && connection->impl != nullptr)
            count = static_cast<ZelInt32>(ZelMediaConnectionSendRtp(connection, header, extension, payload, timeLow, timeHigh, sendClass, &m->aba,
                                                                    fecPackets));
        if (count > 0) {
            const ZelUint bits = static_cast<ZelUint>(count) * 8u;
            now = ZelTimeGetCurrentMonotonicTime();
            if (kind == 2) ZelBandwidthManagerUpdateRate(&m->rateShapers, category, 2, bits, now);
            ZelBandwidthManagerUpdateRate(&m->rateShapers, category, 1, bits, now);
            ZelBandwidthManagerUpdateRate(&m->rateShapers, category, 6, bits, now);
        }
    } else if (ZelMediaConnectionRtpData *queued =
                   ZelMediaConnectionRtpDataConstruct(header->ssrc, header, extension, payload, nullptr, nullptr, realSeq, timeLow, timeHigh,
                                                      sendClass, isIntra != 0, fecPackets != nullptr, fecPackets, sendFlag, m->allocator)) {
        // The shaper hands the packet back on its timer thread (ZelClientMediaSessionSendShaped),
        // which waits for sendersMutex: the counts below are in place before it looks at them.
        Locked lock(&m->sendersMutex);
        const ZelUint32 primary = ZelSourceGetPrimarySsrc(&s->source);
        const bool fec = fecPackets != nullptr && ZelSourceHasSecondarySsrc(&s->source) &&
                         header->ssrc == ZelSourceGetSecondarySsrc(&s->source) && header->ssrc != primary;
        // Queued under the source's primary SSRC, resends included: hiding or removing the source
        // erases all of them.
        if (ZelBandwidthManagerFeed(&m->rateShapers, category, queued, size, header->timestamp, realSeq, kind, sendFlag, primary)) {
            if (isIntra != 0) ZelClientSenderIncrementQueuedIntraCount(s);
            if (!fec) (void)ZelClientSenderSetPacketQueued(s, realSeq, true);
            count = static_cast<ZelInt32>(size);
        } else {
            // Refused by the shaper (full, paused or no shaper for the type): nothing is on its way.
            ZelMediaConnectionRtpDataDestruct(queued);
        }
    }
    ZelClientSenderRelease(s);
    return count;
}

ZelSourceType ZelClientMediaSessionGetSenderSourceType(ZelClientMediaSession *session, const ZelString *sourceId)
{
    ZelClientSender *s = ZelClientMediaSessionFindSender(session, sourceId);
    if (s == nullptr) return ZelSourceType(ZEL_SOURCETYPE_MAX);
    const ZelSourceType type = s->source.type;
    ZelClientSenderRelease(s);
    return type;
}

ZelUint32 ZelClientMediaSessionGetSenderTargetBitRate(ZelClientMediaSession *session, const ZelString *sourceId)
{
    ZelClientSender *s = ZelClientMediaSessionFindSender(session, sourceId);
    if (s == nullptr) return 0;
    ZelMutexLock(&s->mutex);
    const ZelUint32 target = s->targetBitRate;
    ZelMutexUnlock(&s->mutex);
    ZelClientSenderRelease(s);
    return target;
}

ZelUint32 ZelClientMediaSessionGetSenderNominalBitRate(ZelClientMediaSession *session, const ZelString *sourceId)
{
    ZelClientSender *s = ZelClientMediaSessionFindSender(session, sourceId);
    if (s == nullptr) return 0;
    const ZelUint32 nominal = ZelClientSenderGetNominalBitRate(s);
    ZelClientSenderRelease(s);
    return nominal;
}

namespace {

bool IsVideoSourceType(ZelSourceType type)
{
    return type == ZEL_SOURCETYPE_InteractiveVideo || type == ZEL_SOURCETYPE_NoninteractiveVideo;
}

// Zeros (no codec, or one that does not say) are left out of the average.
struct FactorAverage {
    ZelUint64 sum = 0;
    ZelUint32 count = 0;
    void Add(ZelUint32 factor)
    {
        if (factor == 0) return;
        sum += factor;
        ++count;
    }
    ZelUint32 Get() const { return count != 0 ? static_cast<ZelUint32>(sum / count) : 0; }
};

ZelUint32 EncodeFactor(ZelClientSender *s)
{
    ZelClientPlugInHost *e = ZelClientSenderGetEncoder(s);
    if (e == nullptr) return 0;
    ZelUint32 factor = 0;
    if (ZelMediaGetImpl(&e->media)->mediaType == ZEL_MEDIATYPE_Video) {
        const auto *video = static_cast<const ZelVideoEncoderPlugIn *>(e->operations);
        if (video->getEncodeCapacity != nullptr) factor = video->getEncodeCapacity(reinterpret_cast<ZelVideoEncoderObject *>(e));
    }
    ZelClientSenderReleaseEncoder(s, e);
    return factor;
}

} // namespace

// The decoders are asked after receiversMutex, as the encoders are after sendersMutex.
ZelUint32 ZelClientMediaSessionGetDecodePpsFactor(ZelClientMediaSession *session)
{
    std::vector<ZelClientReceiver *> receivers;
    {
        Locked lock(&session->receiversMutex);
        for (auto *n = zel::tree::First(session->receiversById.root); n != nullptr; n = zel::tree::Next(n)) {
            if (!IsVideoSourceType(n->value->source.type)) continue;
            ZelClientReceiverAcquire(n->value);
            receivers.push_back(n->value);
        }
    }
    FactorAverage average;
    for (ZelClientReceiver *r : receivers) {
        average.Add(ZelClientReceiverGetDecodePpsFactor(r));
        ZelClientReceiverRelease(r);
    }
    return average.Get();
}

namespace {

// The sender's video encoder with one use, or NULL (no encoder, or an audio one).
ZelClientPlugInHost *VideoEncoderOf(ZelClientSender *s)
{
    ZelClientPlugInHost *e = ZelClientSenderGetEncoder(s);
    if (e != nullptr && ZelMediaGetImpl(&e->media)->mediaType != ZEL_MEDIATYPE_Video) {
        ZelClientSenderReleaseEncoder(s, e);
        return nullptr;
    }
    return e;
}

const ZelVideoEncoderPlugIn *VideoOps(const ZelClientPlugInHost *e) { return static_cast<const ZelVideoEncoderPlugIn *>(e->operations); }
ZelVideoEncoderObject *VideoObject(ZelClientPlugInHost *e) { return reinterpret_cast<ZelVideoEncoderObject *>(e); }

bool Shown(ZelClientSender *s)
{
    Locked lock(&s->mutex);
    return s->enabled != 0;
}

// Each sender of the session in source-id order, with a use taken under sendersMutex and the
// lock released before f runs: an encoder sends its packets (which looks its sender up under
// sendersMutex) with its own lock held, so asking it under sendersMutex could deadlock against
// its thread. f returns false to stop.
template <class F>
void EachSender(ZelClientMediaSession *m, F f)
{
    std::vector<ZelClientSender *> senders;
    {
        Locked lock(&m->sendersMutex);
        for (auto *n = zel::tree::First(m->sendersById.root); n != nullptr; n = zel::tree::Next(n)) {
            ZelClientSenderAcquire(n->value);
            senders.push_back(n->value);
        }
    }
    bool more = true;
    for (ZelClientSender *s : senders) {
        if (more) more = f(s);
        ZelClientSenderRelease(s);
    }
}

} // namespace

ZelUint32 ZelClientMediaSessionGetEncodePpsFactor(ZelClientMediaSession *session)
{
    FactorAverage average;
    EachSender(session, [&](ZelClientSender *s) {
        if (IsVideoSourceType(s->source.type)) average.Add(EncodeFactor(s));
        return true;
    });
    return average.Get();
}

ZelUint32 ZelClientMediaSessionGetMaxCurrentQuality(ZelClientMediaSession *session, ZelSourceType sourceType)
{
    ZelUint32 best = 0;
    EachSender(session, [&](ZelClientSender *s) {
        if (s->source.type != sourceType) return true;
        if (ZelClientPlugInHost *e = VideoEncoderOf(s)) {
            if (VideoOps(e)->getCurrentQuality != nullptr) {
                const ZelUint32 q = VideoOps(e)->getCurrentQuality(VideoObject(e));
                if (q > best) best = q;
            }
            ZelClientSenderReleaseEncoder(s, e);
        }
        return true;
    });
    return best;
}

void ZelClientMediaSessionGetBitRateRangeSum(ZelClientMediaSession *session, ZelInt32 category, ZelUint32 *minimum, ZelUint32 *maximum)
{
    EachSender(session, [&](ZelClientSender *s) {
        if (s->shaperCategory != category) return true;
        ZelClientPlugInHost *e = ZelClientSenderGetEncoder(s);
        if (e == nullptr) return true;
        ZelUint32 lo = 0, hi = 0;
        if (ZelMediaGetImpl(&e->media)->mediaType == ZEL_MEDIATYPE_Video) {
            if (VideoOps(e)->getBitRateRange != nullptr) VideoOps(e)->getBitRateRange(VideoObject(e), &lo, &hi);
        } else {
            const auto *audio = static_cast<const ZelAudioEncoderPlugIn *>(e->operations);
            if (audio->getBitRateRange != nullptr) audio->getBitRateRange(e, &lo, &hi);
        }
        ZelClientSenderReleaseEncoder(s, e);
        *minimum += lo;
        *maximum += hi;
        return true;
    });
}

ZelUint32 ZelClientMediaSessionGetSentFrameRate(ZelClientMediaSession *session, ZelInt32 category)
{
    ZelUint32 rate = 0;
    EachSender(session, [&](ZelClientSender *s) {
        if (s->shaperCategory != category || !Shown(s)) return true;
        rate = ZelFrameRateTrackerCleanUp_(&s->sentFrameRateTracker, ZelTimeGetCurrentMonotonicTime());
        return false;
    });
    return rate;
}

ZelUint32 ZelClientMediaSessionGetVideoSentFrameRate(ZelClientMediaSession *session)
{
    return ZelClientMediaSessionGetSentFrameRate(session, ZelClientSenderShaperCategory(ZEL_SOURCETYPE_InteractiveVideo));
}

ZelUint32 ZelClientMediaSessionGetCategoryPreferredBitRate(ZelClientMediaSession *session, ZelInt32 category)
{
    ZelUint32 sum = 0; // a sender with neither rate adds -1: the unsigned sum wraps, as its readers expect
    EachSender(session, [&](ZelClientSender *s) {
        if (s->shaperCategory != category || !Shown(s)) return true;
        ZelMutexLock(&s->mutex);
        ZelInt64 rate = s->preferredBitRate;
        ZelMutexUnlock(&s->mutex);
        if (rate == -1) {
            if (ZelClientPlugInHost *e = ZelClientSenderGetEncoder(s)) {
                if (ZelMediaGetImpl(&e->media)->mediaType == ZEL_MEDIATYPE_Video) {
                    if (VideoOps(e)->getMaxBitRate != nullptr) rate = VideoOps(e)->getMaxBitRate(VideoObject(e));
                } else {
                    const auto *audio = static_cast<const ZelAudioEncoderPlugIn *>(e->operations);
                    if (audio->getPreferredBitRate != nullptr) rate = audio->getPreferredBitRate(e);
                }
                ZelClientSenderReleaseEncoder(s, e);
            }
        }
        sum += static_cast<ZelUint32>(rate);
        return true;
    });
    return sum;
}

ZelUint32 ZelClientMediaSessionGetEnabledSenderCount(ZelClientMediaSession *session, ZelInt32 category)
{
    ZelUint32 count = 0;
    EachSender(session, [&](ZelClientSender *s) {
        if (s->shaperCategory == category && Shown(s)) ++count;
        return true;
    });
    return count;
}

void ZelClientMediaSessionSetEncoderResourceManagerInput(ZelClientMediaSession *session, const ZelString *sourceId,
                                                         ZelPaceUpdateCallback callback, void *callbackData,
                                                         const ZelVideoOperatingPoint *current, const ZelVector_ZelVideoInputConfig *allowed)
{
    ZelClientSender *s = ZelClientMediaSessionFindSender(session, sourceId);
    if (s == nullptr) return;
    if (ZelClientPlugInHost *e = VideoEncoderOf(s)) {
        if (VideoOps(e)->setResourceManagerInput != nullptr)
            VideoOps(e)->setResourceManagerInput(VideoObject(e), sourceId, callback, callbackData, current, allowed);
        ZelClientSenderReleaseEncoder(s, e);
    }
    ZelClientSenderRelease(s);
}

ZelBool ZelClientMediaSessionGetReceiverStats(ZelClientMediaSession *session, const ZelString *sourceId, ZelClientReceiverStatistics *out)
{
    ZelClientReceiver *r = ZelClientMediaSessionFindReceiverById(session, sourceId);
    if (r == nullptr) return false;
    ZelClientReceiverGetStatistics(r, out);
    ZelClientReceiverRelease(r);
    return true;
}

ZelBool ZelClientMediaSessionGetDecoderStats(ZelClientMediaSession *session, const ZelString *sourceId, ZelMedia *out)
{
    ZelClientReceiver *r = ZelClientMediaSessionFindReceiverById(session, sourceId);
    if (r == nullptr) return false;
    const ZelBool described = ZelClientReceiverGetDecoderInfo(r, out);
    ZelClientReceiverRelease(r);
    return described;
}
