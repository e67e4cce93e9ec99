// What the session does with its connections once they exist: gathering, connecting to the far
// end's descriptions (rejected connections deleted, their media folded onto a lone survivor),
// finishing a connection whose destination is set, new local addresses (an ICE restart), stopping,
// and choosing the connection of a source type.
#include <atomic>
#include <cstring>

#include "Client/ZelClient.h"
#include "Client/ZelClientMediaSession.h"
#include "Client/ZelClientMediaSessionInternal.h"
#include "Ice/ZelIceModule.h"
#include "Os/ZelLog.h"

namespace {

constexpr const char *kFile = zel::mediasession::kSessionFile;
using zel::mediasession::Locked;
using zel::mediasession::Snapshot;

constexpr ZelTime kReallocationPeriod = 100000000;
constexpr ZelUint kFramesWaiting = 1;

// The result is used as a row index into kFallback in FindConnectionForSourceType, so it has to
// stay within that table's three rows. A source type not listed here is treated as application
// media.
ZelMediaType WantedMediaType(ZelSourceType type)
{
    switch (type) {
    case ZEL_SOURCETYPE_InteractiveAudio:
    case ZEL_SOURCETYPE_NoninteractiveAudio:
        return ZEL_MEDIATYPE_Audio;
    case ZEL_SOURCETYPE_InteractiveVideo:
        return ZEL_MEDIATYPE_Video;
    default:
        return ZEL_MEDIATYPE_Application;
    }
}

// Takes the connection's own mutex for the read. Callers that hold connectionsMutex as well have
// taken it first, and that order (session list, then connection) is the one used throughout these
// functions.
ZelUint32 IdOf(ZelMediaConnection *mc)
{
    Locked own(&mc->impl->mutex);
    return mc->impl->connectionId;
}

// The pointer returned points into the caller's list and holds only as long as that list is
// unchanged; null means the far end did not name the id.
const ZelConnection *FindRemote(const ZelVector_ZelConnection *remote, ZelUint32 id)
{
    for (const ZelConnection *r = remote->begin; r != remote->end; ++r)
        if (r->id == id) return r;
    return nullptr;
}

// Why the far end's list cannot be used against these connections, or NULL. Under connectionsMutex.
const char *RefusalOf(ZelClientMediaSession *m, const ZelVector_ZelConnection *remote)
{
    // Each entry is compared with the ones before it, so ids 1, 2, 1 are refused at the third
    // entry. Unique ids matter later: DeleteRejectedConnections_ strikes out one remote entry per
    // local connection, and Connect would otherwise connect the same local connection twice.
    for (const ZelConnection *r = remote->begin; r != remote->end; ++r)
        for (const ZelConnection *q = remote->begin; q != r; ++q)
            if (q->id == r->id) return "a connection id is named twice";
    // A local connection that is not named is acceptable, since that is how a rejection is
    // expressed, but at least one must be named or the deletion would empty the session. Remote
    // ids without a local counterpart are no reason for refusal; Connect skips them.
    bool named = false;
    for (ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e) {
        const ZelConnection *r = FindRemote(remote, IdOf(&e->connection));
        if (r == nullptr) continue;
        named = true;
        if (ZelConnectionGetComponent(r, ZEL_COMPONENT_RTP) == nullptr || ZelConnectionGetComponent(r, ZEL_COMPONENT_RTCP) == nullptr)
            return "a named connection has no RTP or no RTCP component";
    }
    return named ? nullptr : "no local connection is named";
}

// 2 when "albr" comes before any "abafb" in a given feedback list, else 1.
ZelInt32 FeedbackTypeOf(const ZelConnection *r)
{
    if (!r->hasFeedbackMessages) return 1;
    // The first of the two known names decides and other names are passed over, so the order of
    // the far end's list is significant.
    for (const ZelFeedbackMessage *f = r->feedbackMessages.begin; f != r->feedbackMessages.end; ++f) {
        const char *type = ZelStringCStr(&f->type);
        if (std::strcmp(type, "albr") == 0) return 2;
        if (std::strcmp(type, "abafb") == 0) return 1;
    }
    return 1;
}

// Erases the connections the far end did not name (each stopped already) and folds the media of
// all onto a lone survivor. True when media were folded: the survivor's payload types are then
// chosen again against the far end's description of it, for its own numbering (made before that
// description was known) would hand a folded codec a payload type the far end uses for another
// codec in this RTP session. Under connectionsMutex.
bool DeleteRejectedConnections_(ZelClientMediaSession *m, const ZelVector_ZelConnection *remote)
{
    // Working copy of the remote list from which each matched entry is struck out, leaving the
    // caller's list untouched for the connect loop that follows. If the copy cannot be made,
    // nothing is erased and nothing is folded.
    ZelVector_ZelConnection left;
    if (ZelVector_ZelConnectionConstructCopy(&left, remote) == nullptr) {
        ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Out of memory while deleting rejected media connections");
        return false;
    }
    ZelVector_ZelMedia media;
    ZelVector_ZelMediaConstruct(&media, m->allocator);
    bool mediaOk = true;
    int erased = 0;
    // The step forward is made in the body: a kept connection advances the iterator, while an
    // erased one continues from the position the erase returns, because erasing invalidates the
    // old position.
    for (ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end;) {
        ZelMediaConnection *mc = &e->connection;
        {
            // The connection's mutex is held for the update alone. It is released before the media
            // are read and before IdOf, which takes the same mutex itself.
            Locked own(&mc->impl->mutex);
            ZelMediaConnectionUpdateConnection_(mc);
        }
        ZelVector_ZelMedia mine;
        ZelVector_ZelMediaConstruct(&mine, m->allocator);
        // Media are collected from kept and rejected connections alike, and before a possible
        // erase, after which the description is gone. mediaOk stays false after the first failure;
        // the loop still runs to the end so that the rejected connections are erased regardless.
        if (ZelMediaConnectionGetMediaList(mc, &mine) == nullptr) mediaOk = false;
        else mediaOk = mediaOk && ZelVector_ZelMediaInsertRange(&media, media.end, mine.begin, mine.end);
        ZelVector_ZelMediaDestruct(&mine);
        const ZelUint32 id = IdOf(mc);
        ZelConnection *r = left.begin;
        while (r != left.end && r->id != id) ++r;
        if (r != left.end) {
            ZelVector_ZelConnectionErase(&left, r);
            ++e;
            continue;
        }
        e = ZelVector_ZelClientMediaConnectionDescriptionErase(&m->connections, e);
        ++erased;
    }
    bool folded = false;
    // Folding needs both an erased connection and exactly one left. With local ids 1, 2, 3 and a
    // remote list naming only 2, connection 2 receives the media of all three. If the list names 1
    // and 2, connection 3 is erased, two remain, its media are not moved and the result is false.
    if (erased != 0 && ZelVector_ZelClientMediaConnectionDescriptionSize(&m->connections) == 1) {
        if (mediaOk) {
            // The survivor's own media are in the collected list too, and several connections may
            // offer the same codec, so repeats are removed before the list is set.
            ZelVector_ZelMediaRemoveDuplicates(&media);
            folded = ZelMediaConnectionSetLocalReceiveMedia(&m->connections.begin->connection, &media);
            if (!folded) ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Folding the rejected connections' media failed");
        } else {
            ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Out of memory while folding the rejected connections' media");
        }
    }
    // Senders move off rejected connections here once local sources register with the session.
    ZelVector_ZelMediaDestruct(&media);
    ZelVector_ZelConnectionDestruct(&left);
    return folded;
}

} // namespace

extern "C" {

// Asks each connection to gather and counts those still busy. If none is, the completion callback
// is called from here, after connectionsMutex is released, so the owner's code does not run under
// this lock.
ZelBool ZelClientMediaSessionGatherAddresses(ZelClientMediaSession *m)
{
    ZelClientMediaSessionAddressGatheringCompleteCallback cb = nullptr;
    {
        Locked lock(&m->connectionsMutex);
        ZelClientMediaSessionIcePendingState *s = &m->icePendingState;
        // startupPending is down while the counters are reset and rebuilt, and goes up only after
        // every connection has been asked, so a half-built count is never marked as a startup in
        // progress.
        s->startupPending = false;
        s->numPendingAddrGathering = s->numStartupComplete = 0;
        for (ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e) {
            ZelBool complete = false;
            // Only a gather that was accepted and is unfinished is counted. A connection whose
            // gather fails is not waited for, so with one failed and one finished the count is 0
            // and completion is reported at once.
            if (ZelMediaConnectionGatherAddresses(&e->connection, &complete) && !complete) ++s->numPendingAddrGathering;
        }
        s->startupPending = true;
        if (s->numPendingAddrGathering == 0) {
            cb = m->addressGatheringCompleteCallback;
            s->startupPending = false;
        }
        // The session pointer is registered as the callback's context and comes back as the first
        // argument of ZelClientMediaSessionOnRateShaperThreshold.
        for (ZelUint category = 0; category < ZEL_BANDWIDTHMANAGER_NumCategories; ++category)
            ZelBandwidthManagerRegisterThreshold(&m->rateShapers, category, kFramesWaiting, 2, ZelClientMediaSessionOnRateShaperThreshold, m);
    }
    if (cb != nullptr) cb(m, m->ownerData);
    return true;
}

void ZelClientMediaSessionOnRateShaperThreshold(void *session, ZelUint, ZelUint category, ZelBool)
{
    auto *m = static_cast<ZelClientMediaSession *>(session);
    Locked lock(&m->sendersMutex);
    // The congestion flag reaches the encoders of the senders of the category's source type
    // (audio, interactive video, non-interactive video); there are none before local sources
    // register.
    (void)category;
}

// Works in stages: check the remote list, stop the rejected connections, then under
// connectionsMutex erase them and connect the rest, and finally report and start the timer. False
// is returned only for a refused list, before anything has been changed; a single connection that
// fails to connect does not alter the result. An empty list skips checking and deletion and leaves
// the connections as they are.
ZelBool ZelClientMediaSessionConnect(ZelClientMediaSession *m, const ZelVector_ZelConnection *remote, ZelBool reassignPayloadTypes)
{
    // Without ICE there is no negotiated role, and the session acts as the offerer.
    const ZelBool offerer = m->useIce ? ZelIceMultimediaSessionGetOfferer(&m->iceSession) : true;
    const bool haveList = !ZelVector_ZelConnectionEmpty(remote);
    if (haveList) {
        const char *refusal;
        {
            Locked lock(&m->connectionsMutex);
            refusal = RefusalOf(m, remote);
        }
        // The reason is a string literal, so it can still be logged after the lock is released.
        if (refusal != nullptr) {
            ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Remote connection descriptions refused: %s", refusal);
            return false;
        }
        // Rejected connections stop first, outside the lock: stopping waits for their callbacks.
        Snapshot snapshot(m);
        for (ZelMediaConnection *mc = snapshot.begin(); mc != snapshot.end(); ++mc)
            if (FindRemote(remote, IdOf(mc)) == nullptr) ZelRtpSessionStop(&mc->impl->rtpSession, nullptr);
    }
    // Locked by hand because the lock must end before the callback further down. An early return
    // added between here and the unlock would leave the mutex held.
    ZelMutexLock(&m->connectionsMutex);
    const bool folded = haveList && DeleteRejectedConnections_(m, remote);
    ZelClientMediaSessionIcePendingState *s = &m->icePendingState;
    int connectedNow = 0;
    for (const ZelConnection *r = remote->begin; r != remote->end; ++r) {
        ZelClientMediaConnectionDescription *e = m->connections.begin;
        while (e != m->connections.end && IdOf(&e->connection) != r->id) ++e;
        if (e == m->connections.end) continue;
        // A second handle on the same implementation, which is why HandleSetDestinationSuccess can
        // find the list entry by comparing impl pointers. It must be destructed at the end of each
        // pass.
        ZelMediaConnection mc;
        ZelMediaConnectionConstructCopy(&mc, &e->connection);
        // These values are taken before the connect so that the code below can tell a change made
        // by this call from a state that already existed.
        const ZelInt32 shown = e->numShownSources;
        const bool wasSet = e->destinationSet;
        const bool wasPending = ZelMediaConnectionIsConnectPending_(mc.impl);
        ZelBool ready = false;
        // After folding, payload types are reassigned even if the caller did not ask for it.
        if (ZelMediaConnectionConnect(&mc, r, reassignPayloadTypes || folded, offerer, &ready)) {
            bool enabled;
            {
                Locked own(&mc.impl->mutex);
                enabled = mc.impl->enabled;
            }
            // A connection is switched on only if sources are shown on it; otherwise it is
            // connected but stays disabled.
            if (!enabled && shown != 0) ZelMediaConnectionEnable(&mc);
            {
                // The estimator belongs to the session, not to a connection, so each successful
                // connect overwrites the version and the last one in the remote list's order
                // decides.
                Locked estimator(&m->aba.mutex);
                m->aba.feedbackVersion = FeedbackTypeOf(r);
            }
            // Only the first time a destination becomes set is handled and counted; connecting
            // again with a destination already set neither repeats the setup nor triggers the
            // completion callback.
            if (ready && !wasSet) {
                HandleSetDestinationSuccess(m, &mc);
                ++connectedNow;
            }
            // A connection already waiting from an earlier call is in the count, so it is not
            // added again; a double count could not be matched by its single completion.
            if (!ready && !wasPending) {
                ZelMediaConnectionSetConnectPending_(mc.impl, true);
                ++s->numConnectivityConnections;
            }
        }
        ZelMediaConnectionDestruct(&mc);
    }
    ZelClientMediaSessionSetDestinationCompleteCallback cb = nullptr;
    // Completion is reported here only when nothing is waiting. With three connections, one ready
    // at once and two still checking, the waiting count is 2, the connected count grows by 1 and
    // no callback is made. With all three newly ready the callback follows directly after the
    // unlock.
    if (s->numConnectivityConnections != 0) {
        ZEL_LOG_INFO(zelClientLogCategory, kFile, "Media connectivity checking in progress for %d connections",
                     int(s->numConnectivityConnections));
        s->connectivityPending = true;
        s->numConnectivityConnected += connectedNow;
    } else if (connectedNow != 0) {
        cb = m->setDestinationCompleteCallback;
    }
    ZelMutexUnlock(&m->connectionsMutex);
    if (cb != nullptr) cb(m, true, m->ownerData);
    (void)ZelTimerStart(&m->reallocationTimer, kReallocationPeriod);
    return true;
}

// Finishes a connection whose destination is known: raises its socket buffers to the session's
// minimums, applies the RTCP precedence and marks the list entry. Connect calls it while holding
// connectionsMutex, which is locked again below, so that mutex has to be re-entrant.
void HandleSetDestinationSuccess(ZelClientMediaSession *m, ZelMediaConnection *mc)
{
    ZelRtpSession *rtp = &mc->impl->rtpSession;
    const ZelUint32 id = IdOf(mc);
    ZelInt32 size = 0;
    // Buffers are only ever raised. With a minimum of 65536, a size of 8192 is increased while
    // 100000 is kept. If the current size cannot be read, the buffer is left alone.
    if (ZelRtpSessionGetReceiveBufferSize(rtp, &size) && ZelSizeT(size) < m->minRtpReceiveBufferSize) {
        ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "RTP receive buffer for connection %d: was %zu bytes, increasing to %zu", int(id),
                      ZelSizeT(size), m->minRtpReceiveBufferSize);
        (void)ZelRtpSessionSetReceiveBufferSize(rtp, ZelInt32(m->minRtpReceiveBufferSize));
    }
    if (ZelRtpSessionGetSendBufferSize(rtp, &size) && ZelSizeT(size) < m->minRtpSendBufferSize) {
        ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "RTP send buffer for connection %d: was %zu bytes, increasing to %zu", int(id),
                      ZelSizeT(size), m->minRtpSendBufferSize);
        (void)ZelRtpSessionSetSendBufferSize(rtp, ZelInt32(m->minRtpSendBufferSize));
    }
    Locked lock(&m->connectionsMutex);
    for (ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e) {
        if (e->connection.impl != mc->impl) continue;
        // The last precedence slot holds the RTCP value, and -1 there means that none was chosen,
        // so the session keeps its current one.
        const ZelInt32 rtcp = e->precedence[ZEL_MEDIA_CONNECTION_PrecedenceSlots - 1];
        if (rtcp != -1) (void)ZelRtpSessionSetRtcpPrecedence(rtp, rtcp);
        // Connect reads this flag as wasSet, which keeps a later call from running this setup
        // again.
        e->destinationSet = true;
        break;
    }
}

// True as soon as one connection is gathering or waiting for its connect.
// SetLocalTransportAddresses calls it with connectionsMutex already held, so this too relies on
// the mutex being re-entrant.
ZelBool ZelClientMediaSessionHasPendingIceActivity(ZelClientMediaSession *m)
{
    if (!m->useIce) return false;
    Locked lock(&m->connectionsMutex);
    for (ZelClientMediaConnectionDescription *e = m->connections.begin; e != m->connections.end; ++e) {
        Locked own(&e->connection.impl->mutex);
        if (e->connection.impl->gatherPending || ZelMediaConnectionIsConnectPending_(e->connection.impl)) return true;
    }
    return false;
}

ZelBool ZelClientMediaSessionSetLocalTransportAddresses(ZelClientMediaSession *m, const ZelVector_ZelTransportAddress *addresses)
{
    ZelClientMediaSessionAddressGatheringCompleteCallback cb = nullptr;
    {
        Locked lock(&m->connectionsMutex);
        Snapshot snapshot(m);
        // With no connections the call succeeds without storing the addresses.
        if (snapshot.size() == 0) return true;
        ZEL_LOG_DEBUG(zelClientLogCategory, kFile, "Setting new set of local transport addresses on client media session");
        ZelClientMediaSessionIcePendingState *s = &m->icePendingState;
        // Addresses cannot be changed in the middle of a gather or connect, so they are put aside.
        // The assignment replaces the buffered list, so of several calls made during that time the
        // last set is the one kept.
        if (ZelClientMediaSessionHasPendingIceActivity(m)) {
            ZEL_LOG_DEBUG(zelClientLogCategory, kFile,
                          "Buffering set local addresses on media session: %p since there is pending ICE activity", static_cast<void *>(m));
            if (ZelVector_ZelTransportAddressAssign(&s->pendingLocalAddresses, addresses) == nullptr)
                ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Out of memory while buffering local transport addresses");
            return true;
        }
        // Same counting scheme as in GatherAddresses: flag down, counters rebuilt, flag up.
        s->startupPending = false;
        s->numPendingAddrGathering = s->numStartupComplete = 0;
        for (ZelMediaConnection *mc = snapshot.begin(); mc != snapshot.end(); ++mc) {
            ZelMediaConnectionImpl *impl = mc->impl;
            // The call below runs without the connection's mutex, so it works on its own reference
            // to the stream instance, which keeps the instance alive meanwhile. The call may put
            // another instance in its place; the comparison of ref afterwards detects this and
            // stores the new one in the connection.
            ZelIceMediaStreamInstance instance;
            {
                Locked own(&impl->mutex);
                ZelSharedPtrConstructCopy(&instance, &impl->iceMediaStream);
            }
            // Starts as true so that a call which does not write to it counts as finished and
            // nobody waits for it.
            ZelBool complete = true;
            const ZelBool ok = ZelRtpSessionSetReceiveAddresses(&impl->rtpSession, addresses, addresses, &instance, &complete);
            {
                Locked own(&impl->mutex);
                if (instance.ref != impl->iceMediaStream.ref) (void)ZelSharedPtrAssign(&impl->iceMediaStream, &instance);
                // This mark makes HasPendingIceActivity answer true, so that further address
                // changes are buffered until it is cleared.
                if (ok && !complete) impl->gatherPending = true;
            }
            ZelSharedPtrDestruct(&instance);
            if (!ok) {
                ZEL_LOG_ERROR(zelClientLogCategory, kFile, "Set receive address on RTP session failed for media connection: %s",
                              ZelStringCStr(&impl->name));
            } else if (!complete) {
                ++s->numPendingAddrGathering;
            }
        }
        s->startupPending = true;
        // Connect asks the ICE session for this role, so the next remote descriptions are handled
        // with this side as offerer.
        if (m->useIce) {
            ZelIceMultimediaSessionSetOfferer(&m->iceSession, true);
            ZEL_LOG_DEBUG(zelClientLogCategory, kFile,
                          "Setting the client as offerer since setting new local addresses will initiate ICE restart");
        }
        // A connection that failed was logged and not counted; if no connection is left to wait
        // for, completion is reported right after the lock ends.
        if (s->numPendingAddrGathering != 0) {
            ZEL_LOG_INFO(zelClientLogCategory, kFile, "Media startup begun for %d connections", int(s->numPendingAddrGathering));
        } else {
            cb = m->addressGatheringCompleteCallback;
            s->startupPending = false;
        }
    }
    if (cb != nullptr) cb(m, m->ownerData);
    return true;
}

// Stops the timer, then the connections, and only then renews the ICE credentials and resets the
// bandwidth estimator, so both are changed when the media no longer run. Failures along the way do
// not change the result. The timer starts again with the next successful Connect.
ZelBool ZelClientMediaSessionStopMedia(ZelClientMediaSession *m)
{
    (void)ZelTimerStop(&m->reallocationTimer);
    {
        // The loop walks a snapshot and takes no lock on the list here, because stopping can wait
        // for callbacks that may need connectionsMutex.
        Snapshot snapshot(m);
        for (ZelMediaConnection *mc = snapshot.begin(); mc != snapshot.end(); ++mc) ZelMediaConnectionStop(mc);
    }
    // The encoders of the senders are taken out here once local sources register.
    if (m->useIce && !ZelIceMultimediaSessionRegenerateCredentials(&m->iceSession))
        ZEL_LOG_ERROR(zelClientLogCategory, kFile, "New ICE credentials could not be made");
    (void)ZelAbaReset(&m->aba);
    return true;
}

// Returns a pointer into the session's list, which holds only until the list changes, and gives
// the caller a handle of its own in out. Null means that no connection fits or that the handle
// could not be assigned.
ZelMediaConnection *ZelClientMediaSessionFindConnectionForSourceType(ZelClientMediaSession *m, ZelSourceType type,
                                                                    ZelMediaConnection *out)
{
    const ZelMediaType wanted = WantedMediaType(type);
    Locked lock(&m->connectionsMutex);
    ZelClientMediaConnectionDescription *chosen = nullptr;
    // A lone connection carries every source type, whatever its own media type, which is the
    // situation after folding.
    if (ZelVector_ZelClientMediaConnectionDescriptionSize(&m->connections) == 1) {
        chosen = m->connections.begin;
    } else {
        // Remembers the last connection seen of each other media type in case no exact match turns
        // up; an exact match ends the search at the first one found.
        ZelClientMediaConnectionDescription *last[3] = {nullptr, nullptr, nullptr};
        for (ZelClientMediaConnectionDescription *e = m->connections.begin; chosen == nullptr && e != m->connections.end; ++e) {
            ZelMediaType t;
            {
                Locked own(&e->connection.impl->mutex);
                t = e->connection.impl->mediaType;
            }
            if (t == wanted) chosen = e;
            else if (t >= 0 && t <= 2) last[t] = e;
        }
        if (chosen == nullptr) {
            // Indexed by the wanted type, with the substitutes in order of preference. For video
            // with only audio and application connections, audio is chosen. For application with
            // two audio connections and no video, the first choice is empty and the second audio
            // connection is taken.
            static constexpr ZelMediaType kFallback[3][2] = {
                {ZEL_MEDIATYPE_Video, ZEL_MEDIATYPE_Application},
                {ZEL_MEDIATYPE_Audio, ZEL_MEDIATYPE_Application},
                {ZEL_MEDIATYPE_Video, ZEL_MEDIATYPE_Audio},
            };
            const ZelMediaType *order = kFallback[wanted];
            chosen = last[order[0]] != nullptr ? last[order[0]] : last[order[1]];
        }
    }
    // Reached with null when the list is empty or when the connections have types outside the
    // three known ones.
    if (chosen == nullptr) return nullptr;
    if (ZelMediaConnectionAssign(out, &chosen->connection) == nullptr) return nullptr;
    return &chosen->connection;
}

// The bandwidth fields are plain integers accessed through atomic_ref, so other concurrent
// accesses must use it too. Relaxed order makes each value whole but does not order any other data
// around it.
ZelUint32 ZelClientMediaSessionGetMaxSendBandwidth(ZelClientMediaSession *m)
{
    return std::atomic_ref<ZelUint32>(m->maxSendBandwidth).load(std::memory_order_relaxed);
}

ZelUint32 ZelClientMediaSessionGetLocalCapabilitiesBandwidth(ZelClientMediaSession *m)
{
    return std::atomic_ref<ZelUint32>(m->localCapabilitiesBandwidth).load(std::memory_order_relaxed);
}

void ZelClientMediaSessionSetLocalCapabilitiesBandwidth(ZelClientMediaSession *m, ZelUint32 value)
{
    std::atomic_ref<ZelUint32>(m->localCapabilitiesBandwidth).store(value, std::memory_order_relaxed);
}

ZelUint32 ZelClientMediaSessionGetRemoteMaxBandwidth(ZelClientMediaSession *m)
{
    return std::atomic_ref<ZelUint32>(m->remoteMaxBandwidth).load(std::memory_order_relaxed);
}

// Only records the value; nothing is recalculated or notified here.
void ZelClientMediaSessionSetRemoteMaxBandwidth(ZelClientMediaSession *m, ZelUint32 value)
{
    std::atomic_ref<ZelUint32>(m->remoteMaxBandwidth).store(value, std::memory_order_relaxed);
}

// -1 means that the sender side of the estimator is off, which keeps it distinct from an estimate
// of 0.
ZelInt ZelClientMediaSessionGetAvailableSendBandwidth(ZelClientMediaSession *m)
{
    Locked estimator(&m->aba.mutex);
    return m->aba.senderEnabled ? ZelInt(m->aba.senderBandwidth) : -1;
}

ZelInt ZelClientMediaSessionGetAvailableReceiveBandwidth(ZelClientMediaSession *m)
{
    Locked estimator(&m->aba.mutex);
    return m->aba.receiverEnabled ? ZelInt(m->aba.receiverBandwidth) : -1;
}

} // extern "C"
