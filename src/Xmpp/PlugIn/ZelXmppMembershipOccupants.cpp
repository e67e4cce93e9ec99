// The room's occupants as its presences tell them: our own (entered, refused, kicked, gone) and
// the others', and the presence we send to the room.
#include "Xmpp/PlugIn/ZelXmppMembershipInternal.h"

using namespace zel::xmppmembership;

// Turns the presences a room sends into changes of the membership's state and of its table of
// occupants, and tells the listeners about them. ProcessPresence is the way in: it flattens the
// stanza with ReadPresence, ends a refused entry itself, and otherwise passes the items to
// OwnPresence or OtherPresence, depending on whether the sender is our occupantJid. OwnPresence
// moves roomState on and OtherPresence keeps the records in m->occupants. Both work under m->mutex
// but unlock before they call listeners, send anything or stop media, so what a listener is shown
// is built beforehand as a separate value. SetPresence goes the other way, from a caller's state
// and text to a presence sent to the room.
constexpr const char *kFile = kMembershipFile;

namespace zel::xmppmembership {

// ---- occupants ----

void FreeOccupant(Membership *m, Occupant *o)
{
    // The record is a raw block from m->allocator, so its strings are destructed by hand before
    // the block goes back. A string added to Occupant needs a line here and a construction in
    // OtherPresence. The map is not touched, so the entry has to be out of it by the caller's
    // doing.
    ZelStringDestruct(&o->nick);
    ZelStringDestruct(&o->jid);
    ZelStringDestruct(&o->bareJid);
    ZelStringDestruct(&o->displayName);
    ZelAllocatorDeallocate(m->allocator, o, sizeof *o);
}

// The lookup needs the normalized JID, because OtherPresence stores its records under normalized
// keys. The record returned still belongs to the map and is good only until it is erased, so the
// caller keeps the mutex while using it.
Occupant *FindOccupant(Membership *m, const ZelString *occupantJid)
{
    ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrFind(&m->occupants, occupantJid);
    const ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(&m->occupants);
    return ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end) ? nullptr
                                                                       : static_cast<Occupant *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
}

void ClearOccupants(Membership *m)
{
    // Begin is asked for anew each round, so no iterator is used after its entry was erased. The
    // callers in this file hold m->mutex.
    for (;;) {
        ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrBegin(&m->occupants);
        const ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(&m->occupants);
        if (ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end)) return;
        auto *o = static_cast<Occupant *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
        // The entry goes before the record is freed, so the map never points at freed memory.
        ZelUnordered_ZelString__ZelVoidPtrErase(&m->occupants, it);
        FreeOccupant(m, o);
    }
}

// The occupant value of a record: nick, display name; the real JID and its contact unless
// anonymous.
bool MakeOccupant(Membership *m, const Occupant *o, ZelOccupant *out)
{
    // On true the caller owns *out and must destruct it; on false there is nothing to destruct,
    // since a half-built value is taken down at the end.
    if (ZelOccupantConstruct(out, ZelStringCStr(&o->nick), m->allocator) == nullptr) return false;
    bool ok = ZelStringAssign(&out->displayName, &o->displayName) != nullptr;
    // Both tests are needed: OtherPresence clears anonymous as soon as the real JID normalizes,
    // even if no bare JID could be made from it.
    if (ok && !o->anonymous && ZelStringLength(&o->bareJid) != 0) {
        ok = ZelOccupantSetUserId(out, ZelStringCStr(&o->bareJid));
        ZelContact contact;
        // Having no contact for the JID is no failure: ok stays true and the occupant goes out
        // with its user id alone.
        if (ok && FindContact(m->service, &o->bareJid, &contact)) {
            ok = ZelOccupantSetContact(out, &contact);
            ZelContactDestruct(&contact);
        }
    }
    if (!ok) ZelOccupantDestruct(out);
    return ok;
}

// The own occupant: nickname, display name, local, the bound JID with its contact.
bool MakeSelfOccupant(Membership *m, ZelOccupant *out)
{
    // Ownership is as in MakeOccupant: *out is the caller's on true and already gone on false.
    if (ZelOccupantConstruct(out, ZelStringCStr(&m->nickname), m->allocator) == nullptr) return false;
    out->isLocal = true;
    bool ok = ZelStringAssign(&out->displayName, &m->displayName) != nullptr;
    ZelXmppSignalingConnection *c = ConnectionOf(m);
    ZelString own;
    bool hasOwn = false;
    // ownJid belongs to the connection and is guarded by its stateMutex, so it is copied and the
    // contact lookup runs with that lock released. OwnPresence calls this with m->mutex held,
    // which fixes the order as m->mutex first, then stateMutex; taking them the other way round
    // elsewhere could deadlock.
    ZelMutexLock(&c->stateMutex);
    if (ZelStringLength(&c->ownJid) != 0) hasOwn = ZelStringConstructCopy(&own, &c->ownJid) != nullptr;
    ZelMutexUnlock(&c->stateMutex);
    // Without a bound JID the occupant is still made, with its names and the local mark only.
    if (hasOwn) {
        ok = ok && ZelOccupantSetUserId(out, ZelStringCStr(&own));
        ZelString bare;
        if (ok && Bare(&bare, &own)) {
            ZelContact contact;
            if (FindContact(m->service, &bare, &contact)) {
                ok = ZelOccupantSetContact(out, &contact);
                ZelContactDestruct(&contact);
            }
            ZelStringDestruct(&bare);
        }
        ZelStringDestruct(&own);
    }
    if (!ok) ZelOccupantDestruct(out);
    return ok;
}

// A vector of one occupant (for listener operation 4).
struct OneOccupant {
    ZelVector_ZelOccupant vector;
    explicit OneOccupant(ZelAllocator *a) { ZelVector_ZelOccupantConstruct(&vector, a); }
    // The vector lives as long as the scope that declares it, so a listener may read it during the
    // call but not keep the pointer.
    ~OneOccupant() { ZelVector_ZelOccupantDestruct(&vector); }
    // Uses up the occupant whether or not the push succeeds. That lets callers chain
    // "MakeOccupant(...) && Take(...)": wherever the chain stops, no value is left to destruct.
    bool Take(ZelOccupant *o)
    {
        const bool pushed = ZelVector_ZelOccupantPushBack(&vector, o);
        ZelOccupantDestruct(o);
        return pushed;
    }
};

} // namespace zel::xmppmembership

namespace zel::xmppmembership {

// ---- presences ----

ZelInt JoinErrorResult(const ZelXmppStanzaError *error)
{
    // A presence of type error may come without an error child, and ReadPresence then leaves the
    // pointer null. That gives the same result as an error child whose condition choice is 0.
    if (error == nullptr) return ZEL_ROOMMEMBERSHIPENTERRESULT_NoCondition;
    const ZelXmppStanzaErrorS0Impl *s0 = ZelXmppStanzaErrorS0GetImpl_(&ZelXmppStanzaErrorGetImpl_(error)->S0);
    switch (ZelXmppStanzaErrorCodeGetChoice(&s0->condition)) {
    case ZEL_XMPPSTANZAERRORCODE_NotAuthorized: return ZEL_ROOMMEMBERSHIPENTERRESULT_NotAuthorized;
    case ZEL_XMPPSTANZAERRORCODE_ItemNotFound: return ZEL_ROOMMEMBERSHIPENTERRESULT_RoomNotFound;
    case ZEL_XMPPSTANZAERRORCODE_ServiceUnavailable: return ZEL_ROOMMEMBERSHIPENTERRESULT_ServiceUnavailable;
    case ZEL_XMPPSTANZAERRORCODE_RegistrationRequired: return ZEL_ROOMMEMBERSHIPENTERRESULT_RegistrationRequired;
    case ZEL_XMPPSTANZAERRORCODE_Forbidden: return ZEL_ROOMMEMBERSHIPENTERRESULT_Forbidden;
    case 0: return ZEL_ROOMMEMBERSHIPENTERRESULT_NoCondition;
    // Conditions without a case of their own end up here, so a new enter result needs a case above
    // to be told apart.
    default: return ZEL_ROOMMEMBERSHIPENTERRESULT_OtherError;
    }
}

// What a room presence carries for the membership.
struct RoomPresence {
    // The pointers in this struct borrow from the presence that was read, so it must not outlive
    // that stanza.
    const ZelXmppPresenceAttrsImpl *attrs = nullptr;
    // When both this and error are false, the presence is taken as one of an occupant who is in
    // the room.
    bool unavailable = false;
    bool error = false;
    const ZelXmppStanzaError *errorChild = nullptr;
    bool hasShow = false;
    ZelXmppShow show = 0;
    const ZelString *status = nullptr;
    const ZelXmppMucUserElementImpl *user = nullptr;
    const ZelString *propsName = nullptr;
};

// Collects everything in one pass over the children. For error, status and the MUC user element
// the first child counts; for show and the properties' name the last one does. With two status
// children "a" and "b", status points at "a"; with two show children, show holds the second.
RoomPresence ReadPresence(const ZelXmppPresence *presence)
{
    RoomPresence r;
    const ZelXmppPresenceImpl *p = ZelXmppPresenceGetImpl_(presence);
    r.attrs = ZelXmppPresenceAttrsGetImpl_(&p->attrs);
    // Bit 8 says that the type attribute was given. Without it type is not read and both flags
    // stay false, which fits XMPP, where a presence without a type means available.
    if ((r.attrs->presence[0] & 8u) != 0) {
        r.unavailable = r.attrs->type == ZEL_XMPPPRESENCEATTRSTYPE_Unavailable;
        r.error = r.attrs->type == ZEL_XMPPPRESENCEATTRSTYPE_Error;
    }
    // Bit 1 says that the child list is there at all; without it the loop does not run once.
    for (ZelSizeT n = 0; (p->presence[0] & 1u) != 0 && n < ZelVector_ZelXmppPresenceC0Size(&p->C0); ++n) {
        const ZelXmppPresenceC0Impl *c = ZelXmppPresenceC0GetImpl_(ZelVector_ZelXmppPresenceC0At(&p->C0, n));
        switch (c->choice) {
        case ZEL_XMPPPRESENCEC0_Error:
            if (r.errorChild == nullptr) r.errorChild = &c->value.error;
            break;
        case ZEL_XMPPPRESENCEC0_Show:
            r.hasShow = true;
            r.show = c->value.show;
            break;
        case ZEL_XMPPPRESENCEC0_Status:
            if (r.status == nullptr) r.status = &ZelXmppStatusGetImpl_(&c->value.status)->text;
            break;
        case ZEL_XMPPPRESENCEC0_MucUserElement:
            if (r.user == nullptr) r.user = ZelXmppMucUserElementGetImpl_(&c->value.mucUserElement);
            break;
        case ZEL_XMPPPRESENCEC0_Props: {
            const ZelComponentPropertiesS0Impl *s0 = ZelComponentPropertiesS0GetImpl_(&ZelComponentPropertiesGetImpl_(&c->value.props)->content);
            // Properties without a name leave an earlier name in place.
            if ((s0->presence[0] & 1u) != 0) r.propsName = &s0->name;
            break;
        }
        default: break;
        }
    }
    return r;
}

// Whether the room's presence carries the status code (201: the presence made the room).
bool HasStatus(const RoomPresence &r, ZelInt code)
{
    // A presence with no MUC user element, or with one that has no children, carries no codes.
    if (r.user == nullptr || (r.user->presence[0] & 1u) == 0) return false;
    for (ZelSizeT n = 0; n < ZelVector_ZelXmppMucUserElementC0Size(&r.user->C0); ++n) {
        const ZelXmppMucUserElementC0Impl *c = ZelXmppMucUserElementC0GetImpl_(ZelVector_ZelXmppMucUserElementC0At(&r.user->C0, n));
        if (c->choice != ZEL_XMPPMUCUSERELEMENTC0_Status) continue;
        if (ZelXmppMucUserStatusAttrsGetImpl_(&ZelXmppMucUserStatusGetImpl_(&c->value.status)->attrs)->code == code) return true;
    }
    return false;
}

void LogItem(const RoomPresence &r, const ZelXmppMucUserItemAttrsImpl *item)
{
    // Leaves before any text is put together when the level is off.
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, Signaling())) return;
    // Names the real JID if the item gives it, otherwise the sender's address in the room.
    // "entered" is logged for every presence that is not unavailable, so a mere change of show or
    // status logs it too. In item->presence, bit 1 marks the affiliation, bit 2 the JID and bit 8
    // the role.
    std::string text = std::string(ZelStringCStr((item->presence[0] & 2u) != 0 ? &item->jid : &r.attrs->from)) + " has " +
                       (r.unavailable ? "exited" : "entered") + " room.";
    if ((item->presence[0] & 1u) != 0) text += std::string(" Affiliation: ") + ZelXmppMucUserItemAttrsAffiliationGetString(item->affiliation) + ".";
    if ((item->presence[0] & 8u) != 0) text += std::string(" Role: ") + ZelXmppMucUserItemAttrsRoleGetString(item->role) + ".";
    // The text goes in as an argument and not as the format, because it contains a JID from the
    // stanza that may hold percent signs.
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, Signaling(), kFile, __LINE__, "ZelXmppMembershipProcessMucUserItem", "%s", text.c_str());
}

MediaStop StopSessionUnderWay(Membership *m, bool initiatingToo);
void RunMediaStop(Membership *m, const MediaStop &stop);
void ShutdownMedia(Membership *m);
// The media goes with the room (under the mutex): a route being had at once, a conference
// left, a session being initiated ended.
MediaStop MediaGoesWithTheRoom(Membership *m)
{
    // These three states are simply set back to idle; whatever else is running is left to
    // StopSessionUnderWay.
    if (m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITCONNECTED || m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF ||
        m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART)
        SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE);
    m->mediaRequested = false;
    // The result only says what is to be stopped. The caller passes it to RunMediaStop once the
    // mutex is released, as OwnPresence does.
    return StopSessionUnderWay(m, true);
}

// The own occupant's presence.
void OwnPresence(Membership *m, const RoomPresence &r, const ZelXmppMucUserItemAttrsImpl *item)
{
    ZelMutexLock(&m->mutex);
    // The branches below decide by this one reading, and each path unlocks exactly once, before
    // its calls to listeners, the connection or the media.
    const ZelInt state = m->roomState;
    if (r.unavailable) {
        // The room confirms a leave that we asked for. Listeners hear of it only if the request
        // was EXITING; any other leave ends silently.
        if (state == ZEL_XMPPMEMBERSHIPROOMSTATE_LEAVING) {
            m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
            // Kept aside because the field is reset here, while the choice to report is made after
            // the unlock.
            const ZelInt request = m->enterRequest;
            m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE;
            ClearOccupants(m);
            OneOccupant self(m->allocator);
            ZelOccupant o;
            // Built while the mutex is still held, since it reads the membership's nickname and
            // display name. If it fails, only the OccupantsChanged call is dropped and Left is
            // still told.
            const bool made = request == ZEL_XMPPMEMBERSHIPENTERREQUEST_EXITING && MakeSelfOccupant(m, &o) && self.Take(&o);
            ZelMutexUnlock(&m->mutex);
            Unregister(m);
            if (request == ZEL_XMPPMEMBERSHIPENTERREQUEST_EXITING) {
                if (made)
                    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
                        ops->OccupantsChanged(l, &m->iface, nullptr, nullptr, &self.vector);
                    });
                Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->Left(l, &m->iface, 1); });
            }
        } else if (state == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED) {
            m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
            m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE;
            ClearOccupants(m);
            // Out of the room, out of its conference.
            const MediaStop mediaStop = MediaGoesWithTheRoom(m);
            ZelMutexUnlock(&m->mutex);
            if (m->hasTimer) (void)ZelTimerStop(&m->pingTimer);
            Unregister(m);
            Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->ThrownOut(l, &m->iface, 2); });
            RunMediaStop(m, mediaStop);
        } else if (state == ZEL_XMPPMEMBERSHIPROOMSTATE_CREATED) {
            // We left a room just created. If an entry was requested meanwhile, the join goes out
            // now; otherwise the membership rests in READY.
            const bool enter = m->enterRequest == ZEL_XMPPMEMBERSHIPENTERREQUEST_REQUESTED;
            m->roomState = enter ? ZEL_XMPPMEMBERSHIPROOMSTATE_JOINING : ZEL_XMPPMEMBERSHIPROOMSTATE_READY;
            ClearOccupants(m);
            ZelMutexUnlock(&m->mutex);
            // roomState is already JOINING when the join is sent, so an answer that comes at once
            // finds the state it needs.
            if (enter && !SendJoin(m)) {
                ZelMutexLock(&m->mutex);
                m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
                m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE;
                ZelMutexUnlock(&m->mutex);
                Unregister(m);
                TellEnterResult(m, ZEL_ROOMMEMBERSHIPENTERRESULT_OtherError);
            }
        } else {
            ZelMutexUnlock(&m->mutex);
        }
        return;
    }
    // The first available presence of our own while JOINING means that the entry went through.
    // Later ones find JOINED and change nothing.
    if (state == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINING) {
        m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED;
        ZelMutexUnlock(&m->mutex);
        // The join made the room anew (its creator's leave before the entry ended a room that
        // does not persist): the server keeps a new room locked to everyone else until its
        // owner configures it, so it is configured again as at its creation.
        const bool owner = (item->presence[0] & 1u) != 0 && item->affiliation == ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Owner;
        // Reconfigure runs only for an owner whose presence carries 201. A plain member, an owner
        // without 201, or a Reconfigure that returns false all go straight on to Joined.
        if (!(owner && HasStatus(r, 201) && Reconfigure(m))) Joined(m, false);
    } else if (state == ZEL_XMPPMEMBERSHIPROOMSTATE_CREATING) {
        const bool owner = (item->presence[0] & 1u) != 0 && item->affiliation == ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Owner;
        // Set before SendOwnerGet for the same reason as with the join: the reply must find the
        // state waiting for it.
        if (owner) m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGCONFIG;
        ZelMutexUnlock(&m->mutex);
        if (!owner) {
            ZEL_LOG_INFO(Signaling(), kFile, "Room %s already exists and %s is not the owner. Skipping configuration step.", ZelStringCStr(&m->roomJid),
                         ZelStringCStr(&m->nickname));
            CreationDone(m);
        } else if (!SendOwnerGet(m)) {
            CreationFailed(m);
        }
    } else {
        ZelMutexUnlock(&m->mutex);
    }
}

// Another occupant's presence.
void OtherPresence(Membership *m, const RoomPresence &r, const ZelXmppMucUserItemAttrsImpl *item)
{
    const ZelString *from = &r.attrs->from;
    ZelString key;
    // Normalizing makes different spellings of one address meet the same record. A sender whose
    // address cannot be normalized is ignored.
    if (ZelXmppJidConstructNormalized(&key, from) == nullptr) return;
    ZelMutexLock(&m->mutex);
    // Until our own entry is through, records are kept but nothing is reported. A MUC service
    // sends the presences of those already inside before our own, so the table fills quietly
    // during JOINING.
    const bool joined = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED;
    Occupant *o = FindOccupant(m, &key);
    OneOccupant one(m->allocator);
    ZelOccupant value;
    enum { kNothing, kJoined, kLeft, kChanged } report = kNothing;
    if (r.unavailable) {
        if (o != nullptr) {
            // The value for the listener is made from the record, so this has to come before the
            // record is erased and freed.
            if (joined && MakeOccupant(m, o, &value) && one.Take(&value)) report = kLeft;
            (void)ZelUnordered_ZelString__ZelVoidPtrEraseKey(&m->occupants, &key);
            FreeOccupant(m, o);
        }
    } else if (o == nullptr) {
        // Raw memory: no constructor runs, so every field is set below before the record is used
        // or freed. If the allocation fails, the presence has no effect.
        o = static_cast<Occupant *>(ZelAllocatorAllocate(m->allocator, sizeof(Occupant)));
        if (o != nullptr) {
            // The nick is the resource of the room address: a sender ending in "/anna" gets the
            // nick "anna".
            const std::string nick = ResourceOf(&key);
            ZelStringConstructCStr(&o->nick, nick.c_str(), m->allocator);
            ZelStringConstructDefault(&o->jid, m->allocator);
            ZelStringConstructDefault(&o->bareJid, m->allocator);
            ZelStringConstructDefault(&o->displayName, m->allocator);
            // Anonymous until the item shows a real JID that can be normalized.
            o->anonymous = true;
            if ((item->presence[0] & 2u) != 0 && ZelStringLength(&item->jid) != 0) {
                ZelString real, bare;
                if (ZelXmppJidConstructNormalized(&real, &item->jid) != nullptr) {
                    ZelStringAssign(&o->jid, &real);
                    if (Bare(&bare, &real)) {
                        ZelStringAssign(&o->bareJid, &bare);
                        ZelStringDestruct(&bare);
                    }
                    o->anonymous = false;
                    ZelStringDestruct(&real);
                }
            }
            if (r.propsName != nullptr) ZelStringAssign(&o->displayName, r.propsName);
            ZelPair_ZelString__ZelVoidPtr pair = {key, o};
            const ZelUnorderedInsertResult_ZelString__ZelVoidPtr inserted = ZelUnordered_ZelString__ZelVoidPtrInsert(&m->occupants, &pair);
            // The map did not take the record, so it is still ours to free, and nothing is
            // reported.
            if (!inserted.inserted) {
                FreeOccupant(m, o);
                o = nullptr;
            } else if (joined && MakeOccupant(m, o, &value) && one.Take(&value)) {
                report = kJoined;
            }
        }
    } else {
        // For a known occupant only the real JID is refreshed; nick and display name stay as first
        // recorded. An item without a JID takes nothing away, so a record once known by its JID
        // does not turn anonymous again.
        if ((item->presence[0] & 2u) != 0 && ZelStringLength(&item->jid) != 0) {
            ZelString real, bare;
            if (ZelXmppJidConstructNormalized(&real, &item->jid) != nullptr) {
                ZelStringAssign(&o->jid, &real);
                if (Bare(&bare, &real)) {
                    ZelStringAssign(&o->bareJid, &bare);
                    ZelStringDestruct(&bare);
                }
                o->anonymous = false;
                ZelStringDestruct(&real);
            }
        }
        // Any further available presence counts as a change, even if it repeats the last one.
        if (joined && MakeOccupant(m, o, &value) && one.Take(&value)) report = kChanged;
    }
    // From here on only the value in the vector is used, not the record, which another thread may
    // free once the mutex is open.
    ZelMutexUnlock(&m->mutex);
    ZelStringDestruct(&key);
    switch (report) {
    case kJoined:
        // The first of the three vectors carries those who came in and the last those who are
        // gone.
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->OccupantsChanged(l, &m->iface, &one.vector, nullptr, nullptr); });
        break;
    case kLeft:
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->OccupantsChanged(l, &m->iface, nullptr, nullptr, &one.vector); });
        break;
    case kChanged: {
        // A presence without a show child means plainly available.
        const ZelContactPresenceState state =
            static_cast<ZelContactPresenceState>(r.hasShow ? ZelXmppPresenceStateFromShow(r.show) : ZEL_XMPPPRESENCESTATE_Available);
        // The listener is handed a string in either case; without a status child it stays as
        // default-constructed.
        ZelString status;
        ZelStringConstructDefault(&status, m->allocator);
        if (r.status != nullptr) ZelStringAssign(&status, r.status);
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
            ops->OccupantPresenceChanged(l, &m->iface, ZelVector_ZelOccupantAt(&one.vector, 0), state, &status);
        });
        ZelStringDestruct(&status);
        break;
    }
    case kNothing: break;
    }
}

void ProcessPresence(ZelXmppMembership *route, const ZelXmppPresence *presence)
{
    Membership *m = Of(route);
    const RoomPresence r = ReadPresence(presence);
    if (r.error) {
        ZelMutexLock(&m->mutex);
        // An error counts as a refusal only while a creation or a join awaits its answer; in other
        // states it is ignored.
        const bool refused = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_CREATING || m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINING;
        if (refused) {
            // Changed under the same lock as the test, so a second error finds LEFT and the enter
            // result is not told twice.
            m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
            m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE;
            ClearOccupants(m);
        }
        ZelMutexUnlock(&m->mutex);
        if (!refused) return;
        if (m->hasTimer) (void)ZelTimerStop(&m->pingTimer);
        Unregister(m);
        TellEnterResult(m, JoinErrorResult(r.errorChild));
        return;
    }
    if (r.user == nullptr || (r.user->presence[0] & 1u) == 0) return;
    ZelMutexLock(&m->mutex);
    // Compared once under the mutex that guards occupantJid; the answer then holds for all items
    // of this presence.
    const bool own = SameJid(&r.attrs->from, &m->occupantJid);
    ZelMutexUnlock(&m->mutex);
    for (ZelSizeT n = 0; n < ZelVector_ZelXmppMucUserElementC0Size(&r.user->C0); ++n) {
        const ZelXmppMucUserElementC0Impl *c = ZelXmppMucUserElementC0GetImpl_(ZelVector_ZelXmppMucUserElementC0At(&r.user->C0, n));
        // Status children are passed over here; OwnPresence looks for the one it needs through
        // HasStatus.
        if (c->choice != ZEL_XMPPMUCUSERELEMENTC0_Item) continue;
        const ZelXmppMucUserItemAttrsImpl *item = ZelXmppMucUserItemAttrsGetImpl_(&ZelXmppMucUserItemGetImpl_(&c->value.item)->attrs);
        LogItem(r, item);
        if (own) OwnPresence(m, r, item);
        else OtherPresence(m, r, item);
    }
}

} // namespace zel::xmppmembership

namespace zel::xmppmembership {

ZelBool SetPresence(ZelRoomMembership *i, ZelContactPresenceState show, const ZelString *status)
{
    Membership *m = Of(i);
    if (show == 0) return false;
    ZelAllocator *a = m->allocator;
    ZelVector_ZelXmppPresenceC0 children;
    ZelVector_ZelXmppPresenceC0Construct(&children, a);
    bool ok = true;
    ZelXmppShow value;
    // A state without a matching show value adds no child, so the presence goes out without a
    // show.
    if (ZelXmppShowFromPresenceState(show, &value)) {
        ZelXmppPresenceC0 c;
        ok = PushPresenceChild(&children, &c, ZelXmppPresenceC0ConstructShow(&c, value, a) != nullptr);
    }
    // A null or empty text adds no status child.
    if (ok && status != nullptr && ZelStringLength(status) != 0) {
        ZelXmppStatus s;
        if ((ok = ZelXmppStatusConstructWithValues(&s, ZelStringCStr(status), a) != nullptr)) {
            ZelXmppPresenceC0 c;
            ok = PushPresenceChild(&children, &c, ZelXmppPresenceC0ConstructStatus(&c, &s, a) != nullptr);
            ZelXmppStatusDestruct(&s);
        }
    }
    ZelMutexLock(&m->mutex);
    ZelString to;
    // Copied so that the presence is sent without holding the mutex.
    ZelStringConstructCopy(&to, &m->occupantJid);
    ZelMutexUnlock(&m->mutex);
    // If a child could not be built, nothing is sent rather than a presence lacking its show or
    // status. An empty occupantJid also gives false, as there is no one to address. The copy and
    // the children are released on every outcome.
    const bool sent = ok && ZelStringLength(&to) != 0 && SendPresence(m, &to, -1, &children);
    ZelStringDestruct(&to);
    ZelVector_ZelXmppPresenceC0Destruct(&children);
    return sent;
}

// A groupchat message to the room with the payload, only while joined.

} // namespace zel::xmppmembership
