// The room's media session: the media route the room asks the service for, the Jingle session
// and its listener, and starting, stopping and updating the media.
#include "Xmpp/PlugIn/ZelXmppMembershipInternal.h"

using namespace zel::xmppmembership;

// Drives a room's media through one state machine, guarded by the membership's mutex.
// AcquireMediaRoute asks the room's component for a conference, ProcessConference records the
// router and reports the route, and StartMedia then opens a Jingle session to that router. When
// the session is accepted, a conference member is made on top of it and told to join; on the way
// down the member goes first and the session after it, until SessionCleanup is back in IDLE. State
// changes and pointer hand-overs happen under the mutex, while listener calls and most calls into
// the session or the member run after it is released. Code that unlocks for such a call therefore
// takes its own reference first and compares the state again afterwards.
constexpr const char *kFile = kMembershipFile;

namespace zel::xmppmembership {

// ---- the media route ----

const char *SessionStateText(ZelInt state)
{
    // The index is the state's numeric value, so the texts must stay in the order of the state
    // constants, with TERMINATING last because it is the upper bound of the check below. A value
    // outside the range gives "?" and does not read past the table.
    static const char *const kTexts[] = {"IDLE",    "WAITCONNECTED", "GETTINGCONF", "WAITSTART",  "INITIATING",
                                         "JOINING", "CONNECTED",     "LEAVING",     "TERMINATING"};
    return state >= 0 && state <= ZEL_XMPPMEMBERSHIPSESSIONSTATE_TERMINATING ? kTexts[state] : "?";
}

// The session exists exactly from INITIATING on, the conference membership from JOINING to
// LEAVING; under the mutex after every change.
void Check(Membership *xms)
{
    // Both sides are compared for equality, so a session held in WAITSTART trips the assertion
    // just as a missing one in INITIATING does. In TERMINATING the session must still be held
    // although the conference member is already gone.
    ZEL_ASSERT_TEXT((xms->session == NULL) == (xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE ||
                                               xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITCONNECTED ||
                                               xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF ||
                                               xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART),
                    "(xms->session == NULL) == ( xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE || xms->sessionState == "
                    "ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITCONNECTED || xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF || "
                    "xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART)",
                    "Check", kFile);
    // LEAVING still counts as having a member, because the member is needed until its leave is
    // finished; EndConference clears it on the way to TERMINATING.
    ZEL_ASSERT_TEXT((xms->confMembership != NULL) == (xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING ||
                                                      xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED ||
                                                      xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING),
                    "(xms->confMembership != NULL) == ( xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING || xms->sessionState == "
                    "ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED || xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING)",
                    "Check", kFile);
}

// Under the mutex.
void SetSessionState(Membership *m, ZelInt state)
{
    // The session and confMembership pointers must already fit the new state when this is called,
    // since Check runs right after the assignment. StartMedia therefore stores the session before
    // it sets INITIATING, and SessionCleanup clears both pointers before it sets IDLE.
    m->sessionState = state;
    Check(m);
    ZEL_LOG_DEBUG(Signaling(), kFile, "Session state = %s", SessionStateText(state));
}

// Call it with the mutex released: Tell takes the mutex itself to read the listener.
// MediaEnableFailed is called without a null test, unlike MediaDisabled, so a listener has to
// supply it.
void TellMediaEnableFailed(Membership *m, ZelInt reason)
{
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->MediaEnableFailed(l, &m->iface, reason); });
}

// The start request failed, was refused or not answered: the route is not had.
void GetConferenceFailed(Membership *m)
{
    // The state is tested and reset under one lock, so a failure that comes in after DisableMedia
    // or after the conference has arrived changes nothing and is not reported. Only a request
    // still in GETTINGCONF ends in IDLE with reason 1.
    ZelMutexLock(&m->mutex);
    const bool waiting = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF;
    if (waiting) SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE);
    ZelMutexUnlock(&m->mutex);
    if (waiting) TellMediaEnableFailed(m, 1);
}

// A positive answer moves nothing: the state stays GETTINGCONF until ProcessConference gets the
// conference itself. A null response means that no answer came and is treated like a refusal.
void OnGetConferenceResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *m = static_cast<Membership *>(data);
    if (!IsResult(response)) {
        ZEL_LOG_WARNING(Signaling(), kFile, "Media start of room %s %s", ZelStringCStr(&m->roomJid), response == nullptr ? "not answered" : "refused");
        GetConferenceFailed(m);
    }
    // Gives up the reference that travelled with the request as data. It has to come last, because
    // the membership may be destroyed by it.
    Release(m);
}

// A media request of the room's component kind (start or stop) to the own occupant JID.
bool SendMediaRequest(Membership *m, bool start)
{
    // The JID and the request content are built under the mutex because they are read from members
    // that AcquireMediaRoute and others change. Sending waits until the mutex is released and
    // works on these local objects alone.
    ZelMutexLock(&m->mutex);
    ZelString to;
    ZelStringConstructCopy(&to, &m->occupantJid);
    ZelXmppIqContent content;
    bool built;
    if (start) {
        // Without a stored mediaStart there is nothing to ask with, and the function returns false
        // without sending. The && also keeps an unconstructed mediaStart from being read.
        built = m->hasMediaStart && ZelXmppIqContentConstructStart(&content, &m->mediaStart, m->allocator) != nullptr;
    } else {
        ZelXmppMucMediaStop stop;
        built = ZelXmppMucMediaStopConstructWithValues(&stop, m->allocator) != nullptr;
        if (built) {
            built = ZelXmppIqContentConstructStop(&content, &stop, m->allocator) != nullptr;
            // The local stop element is destructed whether or not the content could be made from
            // it; content itself is destructed further down only when built is true.
            ZelXmppMucMediaStopDestruct(&stop);
        }
    }
    ZelMutexUnlock(&m->mutex);
    bool sent = false;
    if (built) {
        if (start) {
            // The start is followed up, as a refusal or silence has to bring the state back to
            // IDLE through OnGetConferenceResponse.
            sent = SendIq(m, &to, ZEL_XMPPIQATTRSTYPE_Set, &content, OnGetConferenceResponse);
        } else {
            ZelXmppIq iq;
            if (ZelXmppIqConstructWithValues(&iq, "0", ZEL_XMPPIQATTRSTYPE_Set, m->allocator) != nullptr) {
                // The stop goes out with neither callback nor data: no state depends on its
                // answer, so no membership reference has to be held for it.
                sent = ZelXmppIqSetContent(&iq, &content) != nullptr && ZelXmppIqSetTo(&iq, &to) != nullptr &&
                       ZelXmppSignalingConnectionSendIq(ConnectionOf(m), &iq, nullptr, nullptr) != nullptr;
                ZelXmppIqDestruct(&iq);
            }
        }
        ZelXmppIqContentDestruct(&content);
    }
    ZelStringDestruct(&to);
    return sent;
}

void SendGetConference(Membership *m)
{
    // A request that could not be built or sent will get no answer, so the failure is handled here
    // the same way as a refused one. Without this the state would stay in GETTINGCONF.
    if (!SendMediaRequest(m, true)) {
        ZEL_LOG_WARNING(Signaling(), kFile, "Media start of room %s not sent", ZelStringCStr(&m->roomJid));
        GetConferenceFailed(m);
    }
}

// The component's conference: the media router and the conference id, with its properties.
void ProcessConference(Membership *m, const ZelXmppMucMediaConference *conf)
{
    const ZelXmppMucMediaConferenceImpl *c = ZelXmppMucMediaConferenceGetImpl_(conf);
    const ZelXmppMucMediaConferenceAttrsImpl *a = ZelXmppMucMediaConferenceAttrsGetImpl_(&c->attrs);
    ZelMutexLock(&m->mutex);
    // Only the first conference after a start request is taken. A second one finds WAITSTART or a
    // later state and is dropped, so it cannot swap the router under a session being set up; one
    // that arrives after DisableMedia finds IDLE.
    if (m->sessionState != ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF) {
        ZelMutexUnlock(&m->mutex);
        ZEL_LOG_DEBUG(Signaling(), kFile, "Conference of room %s dropped in session state %s", ZelStringCStr(&m->roomJid),
                      SessionStateText(m->sessionState));
        return;
    }
    // Kept for later steps: StartMedia opens the session to reflectorJid, and OnSessionAccepted
    // creates the conference member with both values.
    bool ok = ZelStringAssign(&m->reflectorJid, &a->reflector) != nullptr && ZelStringAssign(&m->conferenceId, &a->id) != nullptr;
    // Set before the listener hears of the route, because StartMedia does nothing outside
    // WAITSTART. A listener may thus call StartMedia from within MediaRouteAcquired.
    SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART);
    ZelMutexUnlock(&m->mutex);
    ZelReflectorInfo info;
    ok = ok && ZelReflectorInfoConstruct(&info, ZelStringCStr(&a->reflector), ZelStringCStr(&a->id), m->allocator) != nullptr;
    if (!ok) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Media route of room %s not reported: out of memory", ZelStringCStr(&m->roomJid));
        return;
    }
    const ZelXmppMucMediaConferenceS0Impl *s0 = ZelXmppMucMediaConferenceS0GetImpl_(&c->S0);
    // Bit 0 of presence says whether the property list was given at all. When it is clear the loop
    // ends before the vector is looked at, and the route is reported without extra properties.
    for (ZelSizeT n = 0; (s0->presence[0] & 1u) != 0 && n < ZelVector_ZelXmppMucMediaPropertySize(&s0->prop); ++n) {
        const ZelXmppMucMediaPropertyAttrsImpl *p =
            ZelXmppMucMediaPropertyAttrsGetImpl_(&ZelXmppMucMediaPropertyGetImpl_(ZelVector_ZelXmppMucMediaPropertyAt(&s0->prop, n))->attrs);
        const char *value = ZelStringCStr(&p->value);
        // Stays false for a type the switch does not know, so such a property ends in the warning
        // below and the remaining ones are still read.
        bool set = false;
        switch (p->type) {
        case ZEL_XMPPMUCMEDIAPROPERTYTYPE_String: set = ZelPropertiesSetString(&info.properties, &p->name, &p->value, true); break;
        // Only the exact text "true" counts as true. "TRUE" and "1" are stored as false, without a
        // warning.
        case ZEL_XMPPMUCMEDIAPROPERTYTYPE_Bool: set = ZelPropertiesSetBool(&info.properties, &p->name, std::strcmp(value, "true") == 0, true); break;
        case ZEL_XMPPMUCMEDIAPROPERTYTYPE_Int:
            // strtol stops at the first character that is no digit and reports nothing here: "42x"
            // is stored as 42 and "x" as 0.
            set = ZelPropertiesSetInt(&info.properties, &p->name, static_cast<ZelInt>(std::strtol(value, nullptr, 10)), true);
            break;
        case ZEL_XMPPMUCMEDIAPROPERTYTYPE_Uint:
            set = ZelPropertiesSetUintCStr(&info.properties, ZelStringCStr(&p->name), static_cast<ZelUint>(std::strtoul(value, nullptr, 10)), true);
            break;
        case ZEL_XMPPMUCMEDIAPROPERTYTYPE_Double:
            set = ZelPropertiesSetFloat64(&info.properties, &p->name, ZelStrToDouble(value, nullptr, nullptr), true);
            break;
        default: break;
        }
        if (!set) ZEL_LOG_WARNING(Signaling(), kFile, "Conference property %s of room %s not taken", ZelStringCStr(&p->name), ZelStringCStr(&m->roomJid));
    }
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->MediaRouteAcquired(l, &m->iface, &info); });
    // The info exists only for the length of the callback, so a listener that needs it later must
    // copy what it wants.
    ZelReflectorInfoDestruct(&info);
}

} // namespace zel::xmppmembership

namespace zel::xmppmembership {

// Returns false only when the request could not be built. A request that was built but not sent
// still returns true, and the listener learns of it through MediaEnableFailed.
ZelBool AcquireMediaRoute(ZelRoomMembership *i, const ZelVector_ZelNetworkInterface *interfaces, const ZelLocation *location)
{
    Membership *m = Of(i);
    ZelAllocator *a = m->allocator;
    ZelMutexLock(&m->mutex);
    // Asking again while a route is being had or media is running is harmless to the running
    // attempt: nothing is rebuilt, and the caller gets true.
    if (m->sessionState != ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE) {
        ZEL_LOG_INFO(Signaling(), kFile, "Media route of room %s asked for in session state %s", ZelStringCStr(&m->roomJid),
                     SessionStateText(m->sessionState));
        ZelMutexUnlock(&m->mutex);
        return true;
    }
    // The start request of an earlier attempt is kept after use, so it is destructed before a new
    // one is constructed in its place. hasMediaStart records whether the member is constructed,
    // also when construction fails now.
    if (m->hasMediaStart) ZelXmppMucMediaStartDestruct(&m->mediaStart);
    m->hasMediaStart = ZelXmppMucMediaStartConstructWithValues(&m->mediaStart, a) != nullptr;
    bool ok = m->hasMediaStart;
    ZelVector_ZelString ips;
    ZelVector_ZelStringConstruct(&ips, a);
    for (ZelSizeT n = 0; ok && interfaces != nullptr && n < ZelVector_ZelNetworkInterfaceSize(interfaces); ++n) {
        const ZelNetworkInterface *nic = ZelVector_ZelNetworkInterfaceAt(interfaces, n);
        char text[64];
        // A disabled interface, or one whose address does not fit or cannot be written as text, is
        // passed over and does not fail the request.
        if (!nic->enabled || ZelIpAddressAsStr(&nic->address.ip, text, sizeof text) == 0) continue;
        ZelString ip;
        ok = ZelStringConstructCStr(&ip, text, a) != nullptr;
        if (ok) {
            ok = ZelVector_ZelStringPushBack(&ips, &ip);
            ZelStringDestruct(&ip);
        }
    }
    // With no usable address the list is left unset in the request, instead of being sent empty.
    if (ok && ZelVector_ZelStringSize(&ips) != 0) ok = ZelXmppMucMediaStartSetIp(&m->mediaStart, &ips) != nullptr;
    ZelVector_ZelStringDestruct(&ips);
    if (ok && location != nullptr) {
        ZelXmppMucMediaLocation loc;
        ok = ZelXmppMucMediaLocationConstructWithValues(&loc, location->latitude, location->longitude, a) != nullptr;
        if (ok) {
            ok = ZelXmppMucMediaStartSetLoc(&m->mediaStart, &loc) != nullptr;
            ZelXmppMucMediaLocationDestruct(&loc);
        }
    }
    // The state has not been touched yet and is still IDLE, so the caller may simply try again. A
    // half-filled mediaStart is replaced by that next call.
    if (!ok) {
        ZelMutexUnlock(&m->mutex);
        ZEL_LOG_ERROR(Signaling(), kFile, "Media start of room %s not built: out of memory", ZelStringCStr(&m->roomJid));
        return false;
    }
    // Before the room is joined the request only waits in mediaStart under WAITCONNECTED. When
    // joined, the state is already GETTINGCONF before anything is sent, so an early answer finds
    // the state it needs.
    const bool joined = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED;
    SetSessionState(m, joined ? ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF : ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITCONNECTED);
    ZelMutexUnlock(&m->mutex);
    if (joined) SendGetConference(m);
    return true;
}

// ---- the media session ----

Membership *OfSessionListener(ZelSignalingSessionListener *l)
{
    // The listener handed to Initiate is the address of the sessionListener member, so taking off
    // that member's offset gives the membership around it. It is valid only for a pointer to that
    // very member.
    return reinterpret_cast<Membership *>(reinterpret_cast<char *>(l) - offsetof(Membership, sessionListener));
}
Membership *OfConfListener(ZelConfMembershipListener *l)
{
    return reinterpret_cast<Membership *>(reinterpret_cast<char *>(l) - offsetof(Membership, confListener));
}

// The conference member let go of: its activity ended, then its reference.
void DropConf(ZelConfMembership *c)
{
    // Null is accepted, so callers can pass on whatever they took out of the membership.
    if (c == nullptr) return;
    c->ops->Release(c);
    ZelConfMembershipUnref(c);
}

// A session the membership let go of: stopped (it calls the membership no more), then its
// reference and the one it held on the membership.
void ReleaseSession(Membership *m, ZelSignalingSession *session)
{
    if (session == nullptr) return;
    // Stop must come before the references go: after it the session makes no more calls into a
    // membership that may be about to disappear.
    session->ops->Stop(session);
    ZelSignalingSessionRelease(session);
    // Balances the Retain in StartMedia. It may be the last reference, so a caller without one of
    // its own must not use the membership afterwards.
    Release(m);
}

// Back to IDLE with nothing held: media disabled (when it had been enabled) or its enabling
// failed, with the reason recorded. Nothing happens in IDLE.
void SessionCleanup(Membership *m)
{
    // May be reached from several paths for the same session, such as its end report and a refused
    // Terminate. Both pointers are taken out under the same lock that sets IDLE, so whoever comes
    // second returns early and nothing is released twice.
    ZelMutexLock(&m->mutex);
    if (m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE) {
        ZelMutexUnlock(&m->mutex);
        return;
    }
    ZelSignalingSession *session = m->session;
    ZelConfMembership *conf = m->confMembership;
    m->session = nullptr;
    m->confMembership = nullptr;
    SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE);
    const bool enabled = m->mediaWasEnabled;
    // For example, when no conference member could be made, mediaWasEnabled is false and
    // mediaFailReason is 2, so the listener gets MediaEnableFailed with 2. Once media had been
    // enabled, it gets MediaDisabled with mediaEndReason instead.
    const ZelInt reason = enabled ? m->mediaEndReason : m->mediaFailReason;
    m->mediaWasEnabled = false;
    m->mediaFailReason = 0;
    ZelMutexUnlock(&m->mutex);
    if (enabled)
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
            if (ops->MediaDisabled != nullptr) ops->MediaDisabled(l, &m->iface, reason);
        });
    else TellMediaEnableFailed(m, reason);
    // The references go after the listener was told, the session's last, because that step also
    // gives up the session's hold on the membership that the calls above use.
    DropConf(conf);
    ReleaseSession(m, session);
}

// Ends the media at once without a word to the listener (the membership shuts down).
void ShutdownMedia(Membership *m)
{
    ZelMutexLock(&m->mutex);
    ZelSignalingSession *session = m->session;
    ZelConfMembership *conf = m->confMembership;
    m->session = nullptr;
    m->confMembership = nullptr;
    // A session accepted at this moment then finds no request to carry on with.
    m->mediaRequested = false;
    if (m->sessionState != ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE) SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE);
    ZelMutexUnlock(&m->mutex);
    DropConf(conf);
    ReleaseSession(m, session);
}

// Ends the session of a membership now in TERMINATING; when the session refuses, the cleanup
// runs at once (else when the session reports its end).
void TerminateSession(Membership *m, ZelSignalingSession *session)
{
    // Call it with the mutex released, since SessionCleanup locks it. When Terminate succeeds, the
    // reference in the membership stays until OnSessionTerminated or OnSessionTerminateCompleted
    // runs the cleanup.
    if (session == nullptr || !session->ops->Terminate(session)) SessionCleanup(m);
}

// The conference member leaves or has left: TERMINATING, the member dropped, the session ended.
// Under the mutex; returns what the caller drops and terminates once unlocked.
void EndConference(Membership *m, ZelConfMembership **conf, ZelSignalingSession **session)
{
    *conf = m->confMembership;
    // Cleared before the state is set, because Check allows no conference member in TERMINATING.
    // The reference passes to the caller through conf.
    m->confMembership = nullptr;
    SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_TERMINATING);
    *session = m->session;
    // An extra reference for the caller: once the mutex is released, the session's own end report
    // may run SessionCleanup and drop the membership's reference before FinishConference is done.
    if (*session != nullptr) ZelSignalingSessionRetain(*session);
}

void FinishConference(Membership *m, ZelConfMembership *conf, ZelSignalingSession *session)
{
    // The member works over the session, so it is let go of before the session is ended. The pair
    // comes from EndConference, and the extra session reference is returned at the end.
    DropConf(conf);
    TerminateSession(m, session);
    if (session != nullptr) ZelSignalingSessionRelease(session);
}

// The conference member asked to leave (LEAVING); one that cannot leave is done at once.
void LeaveConference(Membership *m, ZelConfMembership *conf);

void TellRemoteCapabilities(Membership *m, ZelSignalingSession *session, bool pending)
{
    ZelCapabilities caps;
    ZelCapabilitiesConstruct(&caps, m->allocator);
    // When the session has no capabilities to give, the listener hears nothing, not even of a
    // pending update. The caps object is destructed on return, so listeners must copy what they
    // keep.
    if (session->ops->GetRemoteCapabilities(session, &caps)) {
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
            if (ops->RemoteCapabilities != nullptr) ops->RemoteCapabilities(l, &m->iface, &caps);
        });
        // The pending notice comes second and with the same set, so the listener already knows the
        // new capabilities when it hears that an update is pending.
        if (pending)
            Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
                if (ops->RemoteUpdatePending != nullptr) ops->RemoteUpdatePending(l, &m->iface, &caps);
            });
    }
    ZelCapabilitiesDestruct(&caps);
}

// ---- the Jingle session's listener ----

void OnSessionAccepted(ZelSignalingSessionListener *l, ZelSignalingSession *s)
{
    Membership *m = OfSessionListener(l);
    ZelMutexLock(&m->mutex);
    // An acceptance that comes late, or from a session the membership no longer holds, is ignored.
    if (m->sessionState != ZEL_XMPPMEMBERSHIPSESSIONSTATE_INITIATING || m->session != s) {
        ZelMutexUnlock(&m->mutex);
        return;
    }
    if (!m->mediaRequested) {
        // Disabled while the router was answering: the session goes again.
        SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_TERMINATING);
        ZelSignalingSessionRetain(s);
        ZelMutexUnlock(&m->mutex);
        TerminateSession(m, s);
        ZelSignalingSessionRelease(s);
        return;
    }
    // Copies are taken because the member is made and set up without the mutex, when the originals
    // may change.
    ZelString reflector, conference, name;
    ZelStringConstructCopy(&reflector, &m->reflectorJid);
    ZelStringConstructCopy(&conference, &m->conferenceId);
    ZelStringConstructCopy(&name, ZelStringLength(&m->displayName) != 0 ? &m->displayName : &m->nickname);
    const ZelUint32 ghost = m->ghostMode;
    const ZelConfMembershipJoinOptions options = m->joinOptions;
    // Keeps the session alive through the unlocked stretch, in which a cleanup on another thread
    // could drop the membership's reference.
    ZelSignalingSessionRetain(s);
    ZelMutexUnlock(&m->mutex);
    // Made outside the mutex: the maker reaches into the conference-control engine.
    ZelConfMembership *conf = ZelXmppServiceCreateConfMembership(m->service, s, &reflector, &conference);
    ZelMutexLock(&m->mutex);
    // The state may have moved while the mutex was free. If it did, whoever moved it owns the
    // ending, and only the new member is dropped here. If only the request was withdrawn, the
    // session is terminated as well and the fail reason stays 0.
    const bool still = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_INITIATING && m->session == s;
    const bool wanted = still && m->mediaRequested;
    if (still && wanted && conf != nullptr) {
        m->confMembership = conf;
        SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING);
    } else if (still) {
        if (wanted) m->mediaFailReason = 2; // no conference member to join with
        SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_TERMINATING);
    }
    ZelMutexUnlock(&m->mutex);
    ZelStringDestruct(&reflector);
    ZelStringDestruct(&conference);
    if (!(still && wanted && conf != nullptr)) {
        if (conf == nullptr && wanted) ZEL_LOG_ERROR(Signaling(), kFile, "Conference of room %s not joined: no conference member", ZelStringCStr(&m->roomJid));
        DropConf(conf);
        if (still) TerminateSession(m, s);
        ZelStringDestruct(&name);
        ZelSignalingSessionRelease(s);
        return;
    }
    (void)conf->ops->SetDisplayText(conf, &name);
    (void)conf->ops->SetGhostMode(conf, ghost);
    (void)conf->ops->SetJoinOptions(conf, &options);
    ZelStringDestruct(&name);
    TellRemoteCapabilities(m, s, false);
    ZelSignalingSessionRelease(s);
    // Join may end in callbacks that make the membership drop its reference, so a local one spans
    // the call and the failure path after it.
    ZelConfMembershipRetain(conf);
    if (!conf->ops->Join(conf, &m->confListener)) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Conference of room %s not joined: the join was not sent", ZelStringCStr(&m->roomJid));
        ZelMutexLock(&m->mutex);
        // Checked again because the conference may already have been ended by another path while
        // Join ran. Only the path that still finds JOINING with this member ends it, so it is
        // dropped once.
        const bool joining = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING && m->confMembership == conf;
        ZelConfMembership *dropped = nullptr;
        ZelSignalingSession *session = nullptr;
        if (joining) {
            m->mediaFailReason = 2;
            EndConference(m, &dropped, &session);
        }
        ZelMutexUnlock(&m->mutex);
        if (joining) FinishConference(m, dropped, session);
    }
    ZelConfMembershipUnref(conf);
}

// The session may end in any state, so unlike OnSessionTerminateCompleted this does not ask for
// TERMINATING. The component is sent a stop first, whichever session reported.
void OnSessionTerminated(ZelSignalingSessionListener *l, ZelSignalingSession *s, ZelInt reason)
{
    Membership *m = OfSessionListener(l);
    ZEL_LOG_INFO(Signaling(), kFile, "Media session of room %s ended: %s", ZelStringCStr(&m->roomJid),
                 ZelSessionReasonGetString(static_cast<ZelSessionReason>(reason)));
    (void)SendMediaRequest(m, false);
    ZelMutexLock(&m->mutex);
    const bool ours = m->session == s;
    ZelMutexUnlock(&m->mutex);
    if (ours) SessionCleanup(m);
}

void OnSessionTerminateCompleted(ZelSignalingSessionListener *l, ZelSignalingSession *s)
{
    Membership *m = OfSessionListener(l);
    ZelMutexLock(&m->mutex);
    // Completion counts only for an ending the membership itself began. If OnSessionTerminated has
    // already cleaned up, m->session is null and nothing more happens.
    const bool ours = m->session == s && m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_TERMINATING;
    ZelMutexUnlock(&m->mutex);
    if (ours) SessionCleanup(m);
}

void OnRemoteUpdated(ZelSignalingSessionListener *l, ZelSignalingSession *s, ZelBool offer)
{
    Membership *m = OfSessionListener(l);
    // The listener is told before the update is accepted, and its callbacks return nothing that is
    // looked at: the update is accepted in any case. Only an offer is announced as pending.
    TellRemoteCapabilities(m, s, offer != 0);
    (void)s->ops->AcceptUpdate(s, true);
}

void OnUpdateCompleted(ZelSignalingSessionListener *l, ZelSignalingSession *s, ZelBool) { TellRemoteCapabilities(OfSessionListener(l), s, false); }

void OnSourceShow(ZelSignalingSessionListener *l, ZelSignalingSession *, const ZelString *id, const ZelSourceShowParameters *p)
{
    Membership *m = OfSessionListener(l);
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
        if (ops->SourceShowRequested != nullptr) ops->SourceShowRequested(r, &m->iface, id, p);
    });
}
void OnSourceHide(ZelSignalingSessionListener *l, ZelSignalingSession *, const ZelString *id)
{
    Membership *m = OfSessionListener(l);
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
        if (ops->SourceHideRequested != nullptr) ops->SourceHideRequested(r, &m->iface, id);
    });
}
void OnGenericCommand(ZelSignalingSessionListener *l, ZelSignalingSession *, const char *protocol, const char *content, ZelSizeT length)
{
    Membership *m = OfSessionListener(l);
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
        if (ops->GenericCommandReceived != nullptr) ops->GenericCommandReceived(r, &m->iface, protocol, content, length);
    });
}
void OnPeerAlive(ZelSignalingSessionListener *l, ZelSignalingSession *)
{
    Membership *m = OfSessionListener(l);
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
        if (ops->PeerAlive != nullptr) ops->PeerAlive(r, &m->iface);
    });
}
// The room listener's session time-out, else the session's own default.
ZelInt64 OnGetRefreshPeriod(ZelSignalingSessionListener *l, ZelSignalingSession *)
{
    Membership *m = OfSessionListener(l);
    // Stays 0 when there is no listener, the callback gate is closed or the listener has no
    // GetSessionTimeout, and 0 leads to the default below.
    ZelInt64 period = 0;
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
        if (ops->GetSessionTimeout != nullptr) period = ops->GetSessionTimeout(r, &m->iface);
    });
    constexpr ZelInt64 kLeast = 2000000000LL;
    // A period below the least value is replaced, not raised to it: 1999999999 becomes
    // 30000000000, while 2000000000 is returned as it is.
    return period < kLeast ? 30 * 1000000000LL : period;
}

// The entries are matched by position, so their order has to follow the members of
// ZelSignalingSessionListenerOps.
const ZelSignalingSessionListenerOps kSessionListenerOps = {OnSessionAccepted, OnSessionTerminated, OnSessionTerminateCompleted, OnRemoteUpdated,
                                                            OnUpdateCompleted, OnSourceShow,        OnSourceHide,                OnGenericCommand,
                                                            OnPeerAlive,       OnGetRefreshPeriod};

} // namespace zel::xmppmembership

namespace zel::xmppmembership {

ZelBool StartMedia(ZelRoomMembership *i, const ZelCapabilities *capabilities, const ZelReflectorInfo *)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    if (m->sessionState != ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART) {
        ZEL_LOG_INFO(Signaling(), kFile, "Media of room %s asked to start in session state %s", ZelStringCStr(&m->roomJid),
                     SessionStateText(m->sessionState));
        ZelMutexUnlock(&m->mutex);
        return true;
    }
    // Copied because the session is created after the mutex is released.
    const std::string reflector = ZelStringCStr(&m->reflectorJid);
    ZelMutexUnlock(&m->mutex);
    ZelXmppServiceSession *routed = ZelXmppServiceCreateJingleSession(m->service, reflector.c_str());
    ZelSignalingSession *session = routed != nullptr ? routed->ops->GetInterface(routed) : nullptr;
    if (session == nullptr) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Media session of room %s to %s not made", ZelStringCStr(&m->roomJid), reflector.c_str());
        if (routed != nullptr) {
            routed->ops->Shutdown(routed);
            routed->ops->RemoveReference(routed);
        }
        return true;
    }
    ZelMutexLock(&m->mutex);
    // DisableMedia or a shutdown may have run while the session was being made. The new session
    // was not stored yet, so it is stopped and released here and no cleanup is owed.
    if (m->sessionState != ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART) {
        ZelMutexUnlock(&m->mutex);
        session->ops->Stop(session);
        ZelSignalingSessionRelease(session);
        return true;
    }
    // The display name is preferred and the nickname stands in when it is empty, the same choice
    // OnSessionAccepted makes for the conference. These settings are made before Initiate so that
    // they are in place when the session starts.
    session->ops->SetLocalDisplayText(session, ZelStringLength(&m->displayName) != 0 ? &m->displayName : &m->nickname);
    if (ZelVector_ZelIdentitySize(&m->identities) != 0) session->ops->SetLocalIdentities(session, &m->identities);
    if (capabilities != nullptr) session->ops->SetLocalCapabilities(session, capabilities);
    m->session = session;
    Retain(m); // the session calls the membership until it is let go of
    m->mediaRequested = true;
    SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_INITIATING);
    // Initiate may call back and lead to a cleanup that drops the membership's reference; this one
    // keeps the session usable up to the end of the function.
    ZelSignalingSessionRetain(session);
    ZelMutexUnlock(&m->mutex);
    if (!session->ops->Initiate(session, &m->sessionListener)) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Media session of room %s to %s not initiated", ZelStringCStr(&m->roomJid), reflector.c_str());
        ZelMutexLock(&m->mutex);
        // Only an attempt that is still ours is cleaned up. If a callback has already ended it,
        // the state or the session differs and nothing is done twice.
        const bool ours = m->session == session && m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_INITIATING;
        if (ours) SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_TERMINATING);
        ZelMutexUnlock(&m->mutex);
        if (ours) SessionCleanup(m);
    }
    ZelSignalingSessionRelease(session);
    return true;
}

// To be called under the mutex, with the result given to RunMediaStop after unlocking. Without
// initiatingToo only CONNECTED is acted on; with it JOINING is left like CONNECTED, and INITIATING
// is terminated directly because it has no conference member yet.
MediaStop StopSessionUnderWay(Membership *m, bool initiatingToo)
{
    MediaStop stop;
    const ZelInt state = m->sessionState;
    if (state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED ||
        (initiatingToo && state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING)) {
        m->mediaEndReason = 0;
        SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING);
        stop.leave = m->confMembership;
        // The reference belongs to the returned MediaStop and is given back by RunMediaStop, so a
        // result must not be thrown away.
        ZelConfMembershipRetain(stop.leave);
    } else if (initiatingToo && state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_INITIATING) {
        SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_TERMINATING);
        stop.terminate = m->session;
        ZelSignalingSessionRetain(stop.terminate);
    }
    return stop;
}
void RunMediaStop(Membership *m, const MediaStop &stop)
{
    // At most one of the two is set, and an empty MediaStop does nothing. The mutex must be free
    // here, since TerminateSession may go on to SessionCleanup.
    if (stop.leave != nullptr) {
        LeaveConference(m, stop.leave);
        ZelConfMembershipUnref(stop.leave);
    }
    if (stop.terminate != nullptr) {
        TerminateSession(m, stop.terminate);
        ZelSignalingSessionRelease(stop.terminate);
    }
}

ZelBool DisableMedia(ZelRoomMembership *i)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    // OnSessionAccepted reads this flag both before and after it makes the conference member,
    // which is how a disable during INITIATING takes effect.
    m->mediaRequested = false;
    const ZelInt state = m->sessionState;
    // In these three states no session exists yet, so going back to IDLE is all the local work,
    // and StopSessionUnderWay then finds IDLE and returns an empty result.
    const bool before = state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITCONNECTED || state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF ||
                        state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART;
    if (before) SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE);
    else if (state != ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE) m->mediaEndReason = 0;
    // INITIATING and JOINING see the cleared request when the router or the conference answers.
    const MediaStop stop = StopSessionUnderWay(m, false);
    ZelMutexUnlock(&m->mutex);
    if (before) {
        TellMediaEnableFailed(m, 0);
        // In WAITCONNECTED AcquireMediaRoute has sent no start, so there is nothing to stop at the
        // component. In GETTINGCONF and WAITSTART a start went out, and a conference that still
        // arrives is dropped by ProcessConference.
        if (state != ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITCONNECTED) (void)SendMediaRequest(m, false);
    }
    RunMediaStop(m, stop);
    return true;
}

ZelBool GetRemoteIdentities(ZelRoomMembership *i, ZelVector_ZelIdentity *out)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    // Outside CONNECTED the output is left as it was and the result is still true, so the return
    // value does not tell whether identities were read.
    ZelSignalingSession *session = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED ? m->session : nullptr;
    if (session != nullptr) ZelSignalingSessionRetain(session);
    ZelMutexUnlock(&m->mutex);
    if (session != nullptr) {
        if (out != nullptr) (void)session->ops->GetRemoteIdentities(session, out);
        ZelSignalingSessionRelease(session);
    }
    return true;
}

void UpdateLocalCapabilities(ZelRoomMembership *i, const ZelCapabilities *capabilities)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    const ZelInt state = m->sessionState;
    // Before INITIATING there is no session to update, and StartMedia is handed the capabilities
    // itself. In LEAVING and TERMINATING a session exists but is on its way out, so the change is
    // dropped.
    ZelSignalingSession *session = state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_INITIATING || state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING ||
                                           state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED
                                       ? m->session
                                       : nullptr;
    if (session != nullptr) ZelSignalingSessionRetain(session);
    ZelMutexUnlock(&m->mutex);
    if (session != nullptr) {
        if (capabilities != nullptr) session->ops->SetLocalCapabilities(session, capabilities);
        ZelSignalingSessionRelease(session);
    }
}

// The conference member of the connected media (one reference for the caller), or NULL.

} // namespace zel::xmppmembership
