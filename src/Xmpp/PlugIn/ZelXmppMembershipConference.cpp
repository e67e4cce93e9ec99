// The conference member of the room's media session: its listener, and the conference controls
// the room forwards to it once the media connects.
#include "Xmpp/PlugIn/ZelXmppMembershipInternal.h"

using namespace zel::xmppmembership;

// Connects the room membership with the conference member that carries its media. The member's
// callbacks move sessionState from joining to connected and on to leaving or the end, and pass
// participant news to the room's listeners. In the other direction, control calls are forwarded
// only while the state is connected, with some settings stored for a later connection. State
// changes happen under the membership's mutex, while listeners, the conference member and
// FinishConference are called after it is released.
constexpr const char *kFile = kMembershipFile;

namespace zel::xmppmembership {

// ---- the conference member's listener ----

void LeaveConference(Membership *m, ZelConfMembership *conf)
{
    if (conf->ops->Leave(conf)) return;
    ZelMutexLock(&m->mutex);
    // The mutex was free during Leave, so state and member are checked again. If the conference
    // has already been ended elsewhere, it is not ended twice.
    const bool leaving = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING && m->confMembership == conf;
    ZelConfMembership *dropped = nullptr;
    ZelSignalingSession *session = nullptr;
    // EndConference does its part under the lock and hands out what has to be let go;
    // FinishConference then deals with that unlocked.
    if (leaving) EndConference(m, &dropped, &session);
    ZelMutexUnlock(&m->mutex);
    if (leaving) FinishConference(m, dropped, session);
}

void OnJoinCompleted(ZelConfMembershipListener *l, ZelConfMembership *c, ZelInt result)
{
    Membership *m = OfConfListener(l);
    ZelMutexLock(&m->mutex);
    // Only the member currently joining counts. A late answer from an earlier conference, or one
    // arriving in another state, must not connect or end the present one.
    if (m->sessionState != ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING || m->confMembership != c) {
        ZelMutexUnlock(&m->mutex);
        return;
    }
    if (result == 0 && m->mediaRequested) {
        SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED);
        m->mediaWasEnabled = true;
        // The settings are read in the same lock that sets the state to connected. A setter that
        // stores its value later finds the connected state and forwards the value itself, so no
        // change falls between the two.
        const ZelUint32 maxAudio = m->maxAudioSources, selfView = m->selfViewPolicy, dynamicView = m->dynamicViewPolicy;
        // Once the mutex is released another thread may end the conference, so the extra reference
        // keeps c alive through the calls below.
        ZelConfMembershipRetain(c);
        ZelMutexUnlock(&m->mutex);
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
            if (ops->MediaConnected != nullptr) ops->MediaConnected(r, &m->iface);
        });
        // Only values that differ from 0, 2 and 1 respectively are replayed; the others are taken
        // as what the conference already has. Ghost mode is missing here because it has to be
        // known before joining.
        if (maxAudio != 0) (void)c->ops->SetMaxAudioSources(c, maxAudio);
        if (selfView != 2) (void)c->ops->SetSelfViewPolicy(c, selfView);
        if (dynamicView != 1) (void)c->ops->SetDynamicViewPolicy(c, dynamicView);
        ZelConfMembershipUnref(c);
    } else if (result == 0) {
        // Disabled while joining: the conference is left again.
        SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING);
        ZelConfMembershipRetain(c);
        ZelMutexUnlock(&m->mutex);
        LeaveConference(m, c);
        ZelConfMembershipUnref(c);
    } else {
        // Results 5 and 8 become fail reason 3 and any other failure becomes 2, so 5 gives 3 while
        // 7 gives 2. It is set before EndConference, under the same lock.
        m->mediaFailReason = result == 5 || result == 8 ? 3 : 2;
        ZelConfMembership *dropped = nullptr;
        ZelSignalingSession *session = nullptr;
        EndConference(m, &dropped, &session);
        ZelMutexUnlock(&m->mutex);
        ZEL_LOG_ERROR(Signaling(), kFile, "Conference of room %s not joined: result %d", ZelStringCStr(&m->roomJid), static_cast<int>(result));
        FinishConference(m, dropped, session);
    }
}

void OnLeaveCompleted(ZelConfMembershipListener *l, ZelConfMembership *c)
{
    Membership *m = OfConfListener(l);
    ZelMutexLock(&m->mutex);
    // Acts only on the conference being left. If LeaveConference has already ended it after a
    // refusal, this completion finds nothing to do.
    const bool leaving = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING && m->confMembership == c;
    ZelConfMembership *dropped = nullptr;
    ZelSignalingSession *session = nullptr;
    if (leaving) EndConference(m, &dropped, &session);
    ZelMutexUnlock(&m->mutex);
    if (leaving) FinishConference(m, dropped, session);
}

void OnConfTerminated(ZelConfMembershipListener *l, ZelConfMembership *c, ZelInt reason)
{
    Membership *m = OfConfListener(l);
    // Indexed by the termination reason: 0 becomes 1, 1 becomes 6, and 2 to 7 keep their number. A
    // value outside the table, such as 9, is reported as 6.
    static constexpr ZelInt kEndReasons[] = {1, 6, 2, 3, 4, 5, 6, 7};
    ZelMutexLock(&m->mutex);
    // A termination counts only while connected. During joining or leaving, the completion
    // callbacks above are the ones that end the conference.
    const bool connected = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED && m->confMembership == c;
    ZelConfMembership *dropped = nullptr;
    ZelSignalingSession *session = nullptr;
    if (connected) {
        ZEL_ASSERT_TEXT(m->mediaWasEnabled, "xms->mediaWasEnabled", "ZelXmppMembershipConfMembershipTerminated", kFile);
        m->mediaEndReason = reason >= 0 && reason <= 7 ? kEndReasons[reason] : 6;
        EndConference(m, &dropped, &session);
    }
    ZelMutexUnlock(&m->mutex);
    if (connected) FinishConference(m, dropped, session);
}

void OnParticipantInfo(ZelConfMembershipListener *l, ZelConfMembership *, const void *a)
{
    Membership *m = OfConfListener(l);
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
        // The whole participant list goes into the first argument, with null for the other two.
        // OnParticipantInfoChanges uses the same listener entry with all three filled in, so
        // listeners tell the two cases apart by the nulls.
        if (ops->ConferenceMemberInfo != nullptr) ops->ConferenceMemberInfo(r, &m->iface, static_cast<const ZelVector_ZelMemberInfo *>(a), nullptr, nullptr);
    });
}
void OnParticipantInfoChanges(ZelConfMembershipListener *l, ZelConfMembership *, const void *a, const void *b, const void *d)
{
    Membership *m = OfConfListener(l);
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
        if (ops->ConferenceMemberInfo != nullptr)
            ops->ConferenceMemberInfo(r, &m->iface, static_cast<const ZelVector_ZelMemberInfo *>(a), static_cast<const ZelVector_ZelMemberInfo *>(b),
                                      static_cast<const ZelVector_ZelString *>(d));
    });
}
void OnSelectedParticipants(ZelConfMembershipListener *l, ZelConfMembership *, const void *a, const void *b)
{
    Membership *m = OfConfListener(l);
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
        if (ops->SelectedParticipantsChanged != nullptr) ops->SelectedParticipantsChanged(r, &m->iface, a, b);
    });
}
// The four callbacks from here on only leave a log line. They fill their places in the table below
// and do not touch the membership.
void OnSetMeshRoster(ZelConfMembershipListener *, ZelConfMembership *, const void *)
{
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, Signaling(), kFile, __LINE__, "ZelXmppMembershipSetMeshRoster", "ZelXmppMembershipSetMeshRoster");
}
void OnModifyMeshRoster(ZelConfMembershipListener *, ZelConfMembership *, const void *)
{
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, Signaling(), kFile, __LINE__, "ZelXmppMembershipModifyMeshRoster", "ZelXmppMembershipModifyMeshRoster");
}
void OnGenericData(ZelConfMembershipListener *, ZelConfMembership *, const void *)
{
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, Signaling(), kFile, __LINE__, "ZelXmppMembershipGenericDataReceived", "ZelXmppMembershipGenericDataReceived");
}
void OnConfAlive(ZelConfMembershipListener *, ZelConfMembership *)
{
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, Signaling(), kFile, __LINE__, "ZelXmppMembershipConfMembershipAlive", "ZelXmppMembershipConfMembershipAlive");
}

// The entries are matched by position, not by name, so their order must follow the declaration of
// the struct. Several handlers share a signature, and swapping two of those would compile without
// complaint.
const ZelConfMembershipListenerOps kConfListenerOps = {OnJoinCompleted,      OnLeaveCompleted, OnConfTerminated, OnParticipantInfo,
                                                       OnParticipantInfoChanges, OnSelectedParticipants, OnSetMeshRoster, OnModifyMeshRoster,
                                                       OnGenericData,        OnConfAlive};

// The Jingle session to the router named by the component, initiated with the local
// capabilities; a session that cannot be made leaves everything as it was.

} // namespace zel::xmppmembership

namespace zel::xmppmembership {

// Returns the member with a reference added under the mutex, or null unless the media is
// connected. The caller has to release that reference; Forward does so.
ZelConfMembership *ConnectedConf(Membership *m)
{
    ZelMutexLock(&m->mutex);
    ZelConfMembership *c = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED ? m->confMembership : nullptr;
    if (c != nullptr) ZelConfMembershipRetain(c);
    ZelMutexUnlock(&m->mutex);
    return c;
}

// A conference-control forward: false (or `idle` for the settings kept) when not connected.
template <typename F> ZelBool Forward(Membership *m, bool idle, F call)
{
    // The call runs without the mutex, kept valid by the reference from ConnectedConf. The answer
    // is the conference member's own when connected, and idle otherwise.
    ZelConfMembership *c = ConnectedConf(m);
    if (c == nullptr) return idle;
    const ZelBool answer = call(c);
    ZelConfMembershipUnref(c);
    return answer;
}

// Conference control goes to the conference member of the connected media; the settings that
// hold for the whole conference are kept and replayed once the media connects.
ZelBool ShowSource(ZelRoomMembership *i, const ZelSource *source, const ZelSourceShowParameters *p)
{
    // Requests about sources are not stored. False while unconnected tells the caller that nothing
    // was asked and that the request has to be repeated once the media is connected.
    return Forward(Of(i), false, [&](ZelConfMembership *c) { return c->ops->ShowSource(c, source, p); });
}
ZelBool HideSource(ZelRoomMembership *i, const ZelSource *source)
{
    return Forward(Of(i), false, [&](ZelConfMembership *c) { return c->ops->HideSource(c, source); });
}
ZelBool AutoShowSource(ZelRoomMembership *i, const ZelSource *source)
{
    return Forward(Of(i), false, [&](ZelConfMembership *c) { return c->ops->AutoShowSource(c, source); });
}
ZelBool SetMaxAudioSources(ZelRoomMembership *i, ZelUint32 count)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    // Stored before forwarding, and the order matters: a join completing in between either reads
    // the new value or has already set the connected state, in which case Forward delivers it.
    // True without a connection means kept for later.
    m->maxAudioSources = count;
    ZelMutexUnlock(&m->mutex);
    return Forward(m, true, [&](ZelConfMembership *c) { return c->ops->SetMaxAudioSources(c, count); });
}
ZelBool SelectVideoGenerations(ZelRoomMembership *i, const ZelSourceShowParameters *p, ZelUint32 a, ZelBool show, ZelUint32 b, ZelUint32 d,
                               ZelBool flag)
{
    // Concerns the videos shown at this moment, so like the source requests it is not kept and
    // gives false without a connection.
    return Forward(Of(i), false, [&](ZelConfMembership *c) { return c->ops->SelectVideoGenerations(c, p, a, show, b, d, flag); });
}
ZelBool SetSelfViewPolicy(ZelRoomMembership *i, ZelUint32 policy)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    m->selfViewPolicy = policy;
    ZelMutexUnlock(&m->mutex);
    return Forward(m, true, [&](ZelConfMembership *c) { return c->ops->SetSelfViewPolicy(c, policy); });
}
ZelBool SetDynamicViewPolicy(ZelRoomMembership *i, ZelUint32 policy)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    m->dynamicViewPolicy = policy;
    ZelMutexUnlock(&m->mutex);
    return Forward(m, true, [&](ZelConfMembership *c) { return c->ops->SetDynamicViewPolicy(c, policy); });
}
// Taken by the conference member before it joins.
ZelBool SetGhostMode(ZelRoomMembership *i, ZelUint32 mode)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    // Kept like the policies above, but OnJoinCompleted does not replay it, since it takes effect
    // before the join.
    m->ghostMode = mode;
    ZelMutexUnlock(&m->mutex);
    return Forward(m, true, [&](ZelConfMembership *c) { return c->ops->SetGhostMode(c, mode); });
}
ZelBool SetParticipantBlocks(ZelRoomMembership *i, const void *blocks)
{
    return Forward(Of(i), true, [&](ZelConfMembership *c) { return c->ops->SetParticipantBlocks(c, blocks); });
}

} // namespace zel::xmppmembership
