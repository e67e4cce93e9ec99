// Entering a room: creation (unique or random name, owner configuration), discovery of an
// existing room, the join presence, and the table's create, enter and leave.
#include "Xmpp/PlugIn/ZelXmppMembershipInternal.h"

using namespace zel::xmppmembership;

constexpr const char *kFile = kMembershipFile;

namespace zel::xmppmembership {

// ---- joining ----

bool HasFeature(Membership *m, ZelUint bit) { return ZelXmppServiceHasFeature(m->service, ZelStringCStr(&m->mucService), bit); }

// A fresh random nickname and the occupant JID made of it (under the mutex).
bool MakeOccupantJid(Membership *m)
{
    if (!ZelXmppMakeRandomId(&m->nickname)) return false;
    return ZelStringAssign(&m->occupantJid, &m->roomJid) != nullptr && ZelStringAppendChar(&m->occupantJid, '/') != nullptr &&
           ZelStringAppend(&m->occupantJid, &m->nickname) != nullptr;
}

// The join presence to the occupant JID: the room element (history when the service keeps the
// system's room history; the password whenever one is set), then the component properties.
bool SendJoin(Membership *m)
{
    ZelAllocator *a = m->allocator;
    ZelMutexLock(&m->mutex);
    ZelString to, password, name;
    ZelStringConstructCopy(&to, &m->occupantJid);
    ZelStringConstructDefault(&password, a);
    ZelStringConstructDefault(&name, a);
    if (ZelStringLength(&m->roomProperties.password) != 0) ZelStringAssign(&password, &m->roomProperties.password);
    if (ZelStringLength(&m->displayName) != 0 && !ZelStringEqual(&m->displayName, &m->nickname)) ZelStringAssign(&name, &m->displayName);
    m->pingAnswered = true;
    ZelMutexUnlock(&m->mutex);
    const bool history = HasFeature(m, ZEL_XMPPSERVICE_FEATURE_History);

    ZelVector_ZelXmppPresenceC0 children;
    ZelVector_ZelXmppPresenceC0Construct(&children, a);
    bool ok = true;
    ZelXmppMucElement x;
    if ((ok = ZelXmppMucElementConstructWithValues(&x, a) != nullptr)) {
        if (history) {
            ZelXmppMucHistory h;
            ok = ZelXmppMucHistoryConstructWithValues(&h, 0, a) != nullptr;
            if (ok) {
                ok = ZelXmppMucHistorySetMaxstanzas(&h, 0) != nullptr && ZelXmppMucElementSetHistory(&x, &h) != nullptr;
                ZelXmppMucHistoryDestruct(&h);
            }
        }
        if (ok && ZelStringLength(&password) != 0) ok = ZelXmppMucElementSetPassword(&x, &password) != nullptr;
        ZelXmppPresenceC0 c;
        ok = ok && PushPresenceChild(&children, &c, ZelXmppPresenceC0ConstructMucElement(&c, &x, a) != nullptr);
        ZelXmppMucElementDestruct(&x);
    }
    ZelComponentProperties props;
    if (ok && (ok = ZelComponentPropertiesConstructDefault(&props, a) != nullptr)) {
        if (ZelStringLength(&name) != 0) ok = ZelComponentPropertiesSetName(&props, &name) != nullptr;
        // Location and pool as the service announces them.
        ZelMutexLock(&m->service->servicesMutex);
        const ZelComponentPropertiesS0Impl *own =
            ZelComponentPropertiesS0GetImpl_(&ZelComponentPropertiesGetImpl_(&m->service->componentProperties)->content);
        if (ok && (own->presence[0] & 2u) != 0) ok = ZelComponentPropertiesSetLoc(&props, &own->loc) != nullptr;
        if (ok && (own->presence[0] & 4u) != 0) ok = ZelComponentPropertiesSetPool(&props, &own->pool) != nullptr;
        ZelMutexUnlock(&m->service->servicesMutex);
        ZelXmppPresenceC0 c;
        ok = ok && PushPresenceChild(&children, &c, ZelXmppPresenceC0ConstructProps(&c, &props, a) != nullptr);
        ZelComponentPropertiesDestruct(&props);
    }
    const bool sent = ok && SendPresence(m, &to, -1, &children);
    ZelVector_ZelXmppPresenceC0Destruct(&children);
    ZelStringDestruct(&name);
    ZelStringDestruct(&password);
    ZelStringDestruct(&to);
    if (m->hasTimer) (void)ZelTimerStart(&m->pingTimer, ZEL_XMPPMEMBERSHIP_PING_PERIOD);
    if (!sent) ZEL_LOG_WARNING(Signaling(), kFile, "Join presence to %s not sent", ZelStringCStr(&m->roomJid));
    return sent;
}

void SetSessionState(Membership *m, ZelInt state);
void SendGetConference(Membership *m);

// Unregisters from the service (under the mutex or not; the service has its own).
void Unregister(Membership *m) { ZelXmppServiceRemoveMembership(m->service, &m->route, &m->roomJid); }

// Listener operations 0 (when just created), 1 (0) and 4 with the own occupant and every
// recorded one. Enter request ENTERED; called unlocked.
void Joined(Membership *m, bool created)
{
    ZelVector_ZelOccupant list;
    ZelVector_ZelOccupantConstruct(&list, m->allocator);
    ZelMutexLock(&m->mutex);
    m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_ENTERED;
    const bool media = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITCONNECTED;
    if (media) SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF);
    ZelOccupant self;
    bool ok = MakeSelfOccupant(m, &self);
    if (ok) {
        ok = ZelVector_ZelOccupantPushBack(&list, &self);
        ZelOccupantDestruct(&self);
    }
    ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrBegin(&m->occupants);
    const ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(&m->occupants);
    for (; ok && !ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end); it = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(&it)) {
        ZelOccupant o;
        if (MakeOccupant(m, static_cast<const Occupant *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second), &o)) {
            ok = ZelVector_ZelOccupantPushBack(&list, &o);
            ZelOccupantDestruct(&o);
        }
    }
    ZelMutexUnlock(&m->mutex);
    if (!ok) ZEL_LOG_ERROR(Signaling(), kFile, "Occupants of %s not all reported: out of memory", ZelStringCStr(&m->roomJid));
    if (created) Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->RoomCreated(l, &m->iface, 0); });
    TellEnterResult(m, ZEL_ROOMMEMBERSHIPENTERRESULT_Entered);
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->OccupantsChanged(l, &m->iface, &list, nullptr, nullptr); });
    ZelVector_ZelOccupantDestruct(&list);
    if (media) SendGetConference(m);
}

} // namespace zel::xmppmembership

namespace zel::xmppmembership {

// ---- creation ----

void CreationDone(Membership *m);
void CreationFailed(Membership *m);

void OnOwnerConfigSubmitted(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *m = static_cast<Membership *>(data);
    ZelMutexLock(&m->mutex);
    const bool configuring = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_CONFIGURING;
    ZelMutexUnlock(&m->mutex);
    if (configuring) {
        if (IsResult(response)) CreationDone(m);
        else CreationFailed(m);
    }
    Release(m);
}

// The submit form: FORM_TYPE when the room's form had one, then the fields of the properties
// that the room's form carried.
bool BuildSubmit(Membership *m, bool formType, ZelXmppIqContent *content)
{
    ZelAllocator *a = m->allocator;
    ZelVector_ZelXmppDataField fields;
    ZelVector_ZelXmppDataFieldConstruct(&fields, a);
    bool ok = true;
    if (formType) {
        ZelXmppDataField f;
        ZelVector_ZelString values;
        ZelVector_ZelStringConstruct(&values, a);
        ZelString value;
        ok = ZelStringConstructCStr(&value, "http://jabber.org/protocol/muc#roomconfig", a) != nullptr;
        if (ok) {
            ok = ZelVector_ZelStringPushBack(&values, &value);
            ZelStringDestruct(&value);
        }
        if (ok && (ok = ZelXmppDataFieldConstructWithValues(&f, a) != nullptr)) {
            ok = ZelXmppDataFieldSetVarCStr(&f, "FORM_TYPE") != nullptr && ZelXmppDataFieldSetType(&f, ZEL_XMPPDATAFIELDATTRSTYPE_Hidden) != nullptr &&
                 ZelXmppDataFieldSetValue(&f, &values) != nullptr && ZelVector_ZelXmppDataFieldPushBack(&fields, &f);
            ZelXmppDataFieldDestruct(&f);
        }
        ZelVector_ZelStringDestruct(&values);
    }
    ZelMutexLock(&m->mutex);
    ok = ok && ZelXmppRoomFormFromProperties(&m->roomProperties, &fields, false, &m->configFields, a);
    ZelMutexUnlock(&m->mutex);
    ZelXmppDataElement form;
    ZelXmppMucOwnerQuery query;
    bool built = false;
    if (ok && ZelXmppDataElementConstructWithValues(&form, ZEL_XMPPDATAELEMENTATTRSTYPE_Submit, a) != nullptr) {
        if ((ZelVector_ZelXmppDataFieldSize(&fields) == 0 || ZelXmppDataElementSetField(&form, &fields) != nullptr) &&
            ZelXmppMucOwnerQueryConstructWithValues(&query, a) != nullptr) {
            ZelXmppMucOwnerQueryS0 s0;
            ZelXmppMucOwnerQueryS0C0 c0;
            if (ZelXmppMucOwnerQueryS0Construct(&s0, a) != nullptr) {
                if (ZelXmppMucOwnerQueryS0C0ConstructX(&c0, &form, a) != nullptr) {
                    built = ZelXmppMucOwnerQueryS0SetC0(&s0, &c0) != nullptr && ZelXmppMucOwnerQuerySetS0(&query, &s0) != nullptr &&
                            ZelXmppIqContentConstructMucOwnerQuery(content, &query, a) != nullptr;
                    ZelXmppMucOwnerQueryS0C0Destruct(&c0);
                }
                ZelXmppMucOwnerQueryS0Destruct(&s0);
            }
            ZelXmppMucOwnerQueryDestruct(&query);
        }
        ZelXmppDataElementDestruct(&form);
    }
    ZelVector_ZelXmppDataFieldDestruct(&fields);
    return built;
}

// The room's configuration form: its fields are what a submit may carry.
void OnOwnerConfigForm(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *m = static_cast<Membership *>(data);
    const ZelXmppIqContentImpl *c = ResultContent(response);
    ZelMutexLock(&m->mutex);
    const bool waiting = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGCONFIG;
    bool formType = false;
    if (waiting && IsResult(response)) {
        m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_CONFIGURING;
        if (c != nullptr && c->choice == ZEL_XMPPIQCONTENT_MucOwnerQuery) {
            const ZelXmppMucOwnerQueryS0Impl *s0 = ZelXmppMucOwnerQueryS0GetImpl_(&ZelXmppMucOwnerQueryGetImpl_(&c->value.mucOwnerQuery)->S0);
            const ZelXmppMucOwnerQueryS0C0Impl *c0 = (s0->presence[0] & 2u) != 0 ? ZelXmppMucOwnerQueryS0C0GetImpl_(&s0->C0) : nullptr;
            if (c0 != nullptr && c0->choice == ZEL_XMPPMUCOWNERQUERYS0C0_X) {
                const ZelXmppDataElementS0Impl *form = ZelXmppDataElementS0GetImpl_(&ZelXmppDataElementGetImpl_(&c0->value.x)->S0);
                if ((form->presence[0] & 4u) != 0) {
                    (void)ZelXmppRoomFormRequestedFields(&form->field, &m->configFields, m->allocator);
                    for (ZelSizeT n = 0; n < ZelVector_ZelXmppDataFieldSize(&form->field); ++n) {
                        const ZelXmppDataFieldImpl *f = ZelXmppDataFieldGetImpl_(ZelVector_ZelXmppDataFieldAt(&form->field, n));
                        if (ZelStringEqualCStr(&ZelXmppDataFieldAttrsGetImpl_(&f->attrs)->var, "FORM_TYPE")) formType = true;
                    }
                }
            }
        }
    }
    const bool configuring = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_CONFIGURING;
    ZelString room;
    ZelStringConstructCopy(&room, &m->roomJid);
    ZelMutexUnlock(&m->mutex);
    if (waiting && !configuring) {
        CreationFailed(m);
    } else if (waiting) {
        ZelXmppIqContent content;
        const bool sent = BuildSubmit(m, formType, &content);
        const bool out = sent && SendIq(m, &room, ZEL_XMPPIQATTRSTYPE_Set, &content, OnOwnerConfigSubmitted);
        if (sent) ZelXmppIqContentDestruct(&content);
        if (!out) {
            ZEL_LOG_WARNING(Signaling(), kFile, "Configuration of %s not sent", ZelStringCStr(&room));
            CreationFailed(m);
        }
    }
    ZelStringDestruct(&room);
    Release(m);
}

// The entry is reported once the server has the re-made room's configuration: until then the
// room is locked to everyone but its owner, and others told of the entry would be refused.
void OnReconfigured(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *m = static_cast<Membership *>(data);
    if (!IsResult(response)) ZEL_LOG_WARNING(Signaling(), kFile, "Configuration of the re-made room %s refused", ZelStringCStr(&m->roomJid));
    ZelMutexLock(&m->mutex);
    const bool joined = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED;
    m->reconfiguring = false;
    ZelString subject;
    const bool held = m->subjectHeld && ZelStringConstructCopy(&subject, &m->heldSubject) != nullptr;
    m->subjectHeld = false;
    ZelMutexUnlock(&m->mutex);
    if (joined) Joined(m, false);
    if (held) {
        if (joined) Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->SubjectChanged(l, &m->iface, &subject); });
        ZelStringDestruct(&subject);
    }
    Release(m);
}

// The configuration the creation submitted, submitted again for a room its owner's join made
// anew; false when it could not be sent.
bool Reconfigure(Membership *m)
{
    ZelMutexLock(&m->mutex);
    ZelString room;
    const bool copied = ZelStringConstructCopy(&room, &m->roomJid) != nullptr;
    ZelMutexUnlock(&m->mutex);
    if (!copied) return false;
    ZelXmppIqContent content;
    const bool built = BuildSubmit(m, true, &content);
    ZelMutexLock(&m->mutex);
    m->reconfiguring = built;
    ZelMutexUnlock(&m->mutex);
    const bool sent = built && SendIq(m, &room, ZEL_XMPPIQATTRSTYPE_Set, &content, OnReconfigured);
    if (built) ZelXmppIqContentDestruct(&content);
    if (built && !sent) {
        ZelMutexLock(&m->mutex);
        m->reconfiguring = false;
        ZelMutexUnlock(&m->mutex);
    }
    if (!sent) ZEL_LOG_WARNING(Signaling(), kFile, "Configuration of the re-made room %s not sent", ZelStringCStr(&room));
    ZelStringDestruct(&room);
    return sent;
}

bool SendOwnerGet(Membership *m)
{
    ZelXmppMucOwnerQuery query;
    ZelXmppIqContent content;
    if (ZelXmppMucOwnerQueryConstructWithValues(&query, m->allocator) == nullptr) return false;
    const bool built = ZelXmppIqContentConstructMucOwnerQuery(&content, &query, m->allocator) != nullptr;
    ZelXmppMucOwnerQueryDestruct(&query);
    if (!built) return false;
    ZelMutexLock(&m->mutex);
    ZelString room;
    ZelStringConstructCopy(&room, &m->roomJid);
    ZelMutexUnlock(&m->mutex);
    const bool sent = SendIq(m, &room, ZEL_XMPPIQATTRSTYPE_Get, &content, OnOwnerConfigForm);
    ZelStringDestruct(&room);
    ZelXmppIqContentDestruct(&content);
    return sent;
}

// The room exists and is configured: entered when that was asked, else left again.
void CreationDone(Membership *m)
{
    ZelVector_ZelString pending;
    ZelVector_ZelStringConstruct(&pending, m->allocator);
    ZelMutexLock(&m->mutex);
    ZelVector_ZelStringSwap(&pending, &m->pendingInvites);
    const bool enter = m->enterRequest == ZEL_XMPPMEMBERSHIPENTERREQUEST_REQUESTED;
    m->roomState = enter ? ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED : ZEL_XMPPMEMBERSHIPROOMSTATE_CREATED;
    ZelString occupant;
    ZelStringConstructCopy(&occupant, &m->occupantJid);
    // The subject that came with the creation's own entry: told after the entry when the room is
    // entered, else gone with the entry that is left again.
    ZelString subject;
    const bool held = enter && m->subjectHeld && ZelStringConstructCopy(&subject, &m->heldSubject) != nullptr;
    m->subjectHeld = false;
    ZelMutexUnlock(&m->mutex);
    if (enter) {
        Joined(m, true);
        if (held) {
            Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->SubjectChanged(l, &m->iface, &subject); });
            ZelStringDestruct(&subject);
        }
    } else {
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->RoomCreated(l, &m->iface, 0); });
        if (m->hasTimer) (void)ZelTimerStop(&m->pingTimer);
        (void)SendUnavailable(m, &occupant);
    }
    SendQueuedInvitations(m, &pending);
    ZelStringDestruct(&occupant);
    ZelVector_ZelStringDestruct(&pending);
}

// The owner form could not be had or was not taken: the creation ends (nothing left waiting).
void CreationFailed(Membership *m)
{
    ZelMutexLock(&m->mutex);
    m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
    const bool cancelled = m->enterRequest == ZEL_XMPPMEMBERSHIPENTERREQUEST_CANCELLED;
    m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE;
    ZelVector_ZelStringClear(&m->pendingInvites);
    ZelString occupant;
    ZelStringConstructCopy(&occupant, &m->occupantJid);
    ZelMutexUnlock(&m->mutex);
    ZEL_LOG_WARNING(Signaling(), kFile, "Creation of room %s failed", ZelStringCStr(&m->roomJid));
    if (m->hasTimer) (void)ZelTimerStop(&m->pingTimer);
    (void)SendUnavailable(m, &occupant);
    Unregister(m);
    if (!cancelled) TellEnterResult(m, ZEL_ROOMMEMBERSHIPENTERRESULT_OtherError);
    ZelStringDestruct(&occupant);
}

// In GETTINGNAME: the room takes the name and is entered to be created.
bool SetRoomName(Membership *m, const ZelString *name)
{
    ZelMutexLock(&m->mutex);
    if (m->roomState != ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGNAME) {
        ZelMutexUnlock(&m->mutex);
        return false;
    }
    bool ok = ZelStringAssign(&m->roomJid, name) != nullptr && ZelStringAppendChar(&m->roomJid, '@') != nullptr &&
              ZelStringAppend(&m->roomJid, &m->mucService) != nullptr && ZelXmppJidNormalize(&m->roomJid) && MakeOccupantJid(m);
    if (ok) m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_CREATING;
    else m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
    ZelMutexUnlock(&m->mutex);
    if (ok) ok = ZelXmppServiceAddMembership(m->service, &m->route, &m->roomJid);
    if (ok) ok = SendJoin(m);
    if (!ok) {
        ZelMutexLock(&m->mutex);
        m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
        m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE;
        ZelMutexUnlock(&m->mutex);
        Unregister(m);
    }
    return ok;
}

bool SetRandomRoomName(Membership *m)
{
    ZelString name;
    ZelStringConstructDefault(&name, m->allocator);
    const bool ok = ZelXmppMakeRandomId(&name) && SetRoomName(m, &name);
    ZelStringDestruct(&name);
    return ok;
}

void OnUniqueResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *m = static_cast<Membership *>(data);
    const ZelXmppIqContentImpl *c = ResultContent(response);
    bool named = false;
    if (c != nullptr && c->choice == ZEL_XMPPIQCONTENT_Unique && ZelStringLength(&c->value.unique) != 0) {
        ZelString name;
        if (ZelStringConstructCopy(&name, &c->value.unique) != nullptr) {
            named = true;
            if (!SetRoomName(m, &name)) ZEL_LOG_WARNING(Signaling(), kFile, "Room named %s not entered", ZelStringCStr(&name));
            ZelStringDestruct(&name);
        }
    }
    if (!named && !SetRandomRoomName(m)) ZEL_LOG_WARNING(Signaling(), kFile, "Room with a random name not entered");
    Release(m);
}

// ---- existing rooms ----

void ProcessRoomDisco(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *m = static_cast<Membership *>(data);
    const ZelXmppIqContentImpl *c = ResultContent(response);
    ZelMutexLock(&m->mutex);
    // A query with nothing the schema knows in it (empty, or only unknown children) has no
    // sequence at all: there is nothing to read, and the room stays unnamed.
    const ZelXmppDiscoInfoQueryImpl *q =
        c != nullptr && c->choice == ZEL_XMPPIQCONTENT_DiscoInfoQuery ? ZelXmppDiscoInfoQueryGetImpl_(&c->value.discoInfoQuery) : nullptr;
    if (q != nullptr && (q->presence[0] & 1u) != 0) {
        const ZelXmppDiscoInfoQueryS0Impl *s0 = ZelXmppDiscoInfoQueryS0GetImpl_(&q->S0);
        const ZelString *identityName = nullptr;
        for (ZelSizeT n = 0; n < ZelVector_ZelXmppDiscoInfoIdentitySize(&s0->identity); ++n) {
            const ZelXmppDiscoInfoIdentityAttrsImpl *id =
                ZelXmppDiscoInfoIdentityAttrsGetImpl_(&ZelXmppDiscoInfoIdentityGetImpl_(ZelVector_ZelXmppDiscoInfoIdentityAt(&s0->identity, n))->attrs);
            if (ZelStringEqualCStr(&id->category, "conference") && (id->presence[0] & 1u) != 0) {
                identityName = &id->name;
                break;
            }
        }
        for (ZelSizeT n = 0; (s0->presence[0] & 1u) != 0 && n < ZelVector_ZelXmppDiscoInfoQueryS0C0Size(&s0->C0); ++n) {
            const ZelXmppDiscoInfoQueryS0C0Impl *f = ZelXmppDiscoInfoQueryS0C0GetImpl_(ZelVector_ZelXmppDiscoInfoQueryS0C0At(&s0->C0, n));
            const ZelXmppDataElementS0Impl *form = ZelXmppDataElementS0GetImpl_(&ZelXmppDataElementGetImpl_(&f->value.x)->S0);
            if ((form->presence[0] & 4u) == 0) continue;
            (void)ZelXmppRoomPropertiesFromForm(m->allocator, &m->roomProperties, &form->field, m->allocator);
            (void)ZelXmppRoomFormRequestedFields(&form->field, &m->configFields, m->allocator);
        }
        if (ZelStringLength(&m->roomProperties.name) == 0 && identityName != nullptr && ZelStringLength(identityName) != 0 &&
            ZelStringAssign(&m->roomProperties.name, identityName) != nullptr)
            (void)ZelBitSetSet(&m->roomProperties.present, ZEL_ROOMPROPERTY_Name);
    }
    ZEL_LOG_INFO(Signaling(), kFile, "Discovery for room %s: Name = {%s} Description = {%s}", ZelStringCStr(&m->roomJid),
                 ZelStringLength(&m->roomProperties.name) != 0 ? ZelStringCStr(&m->roomProperties.name) : "(None)",
                 ZelStringLength(&m->roomProperties.description) != 0 ? ZelStringCStr(&m->roomProperties.description) : "(None)");
    bool raise = false;
    if (m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_INVITEDDISCOVERING) {
        m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_READY;
        raise = true;
    } else if (m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERING) {
        m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERED;
    }
    ZelMutexUnlock(&m->mutex);
    if (raise) RaiseInvitation(m);
    Release(m);
}

bool SendRoomDisco(Membership *m)
{
    ZelXmppDiscoInfoQuery query;
    ZelXmppIqContent content;
    if (ZelXmppDiscoInfoQueryConstruct(&query, m->allocator) == nullptr) return false;
    const bool built = ZelXmppIqContentConstructDiscoInfoQuery(&content, &query, m->allocator) != nullptr;
    ZelXmppDiscoInfoQueryDestruct(&query);
    if (!built) return false;
    const bool sent = SendIq(m, &m->roomJid, ZEL_XMPPIQATTRSTYPE_Get, &content, ProcessRoomDisco);
    ZelXmppIqContentDestruct(&content);
    return sent;
}

} // namespace zel::xmppmembership

namespace zel::xmppmembership {

// ---- the room-membership table ----

ZelBool Create(ZelRoomMembership *i, ZelRoomMembershipListener *listener)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    if (m->roomState != ZEL_XMPPMEMBERSHIPROOMSTATE_NEW) {
        ZelMutexUnlock(&m->mutex);
        return false;
    }
    m->listener = listener;
    const bool named = ZelStringLength(&m->roomJid) != 0;
    bool ok = true;
    if (named) {
        ok = MakeOccupantJid(m);
        m->roomState = ok ? ZEL_XMPPMEMBERSHIPROOMSTATE_CREATING : ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
    } else {
        m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGNAME;
    }
    const bool unique = m->uniqueSupported;
    ZelMutexUnlock(&m->mutex);
    if (named) return ok && SendJoin(m);
    if (unique) {
        ZelXmppIqContent content;
        if (ZelXmppIqContentConstructUniqueCStr(&content, "", m->allocator) != nullptr) {
            const bool sent = SendIq(m, &m->mucService, ZEL_XMPPIQATTRSTYPE_Get, &content, OnUniqueResponse);
            ZelXmppIqContentDestruct(&content);
            if (sent) return true;
        }
    }
    return SetRandomRoomName(m);
}

ZelBool Enter(ZelRoomMembership *i, ZelRoomMembershipListener *listener)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    const ZelInt state = m->roomState;
    if (m->enterRequest != ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE) {
        ZelMutexUnlock(&m->mutex);
        return false;
    }
    if (state >= ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGNAME && state <= ZEL_XMPPMEMBERSHIPROOMSTATE_CREATED) {
        m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_REQUESTED;
        m->listener = listener;
        ZelMutexUnlock(&m->mutex);
        return true;
    }
    const bool left = state == ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
    if (!left && (state < ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERING || state > ZEL_XMPPMEMBERSHIPROOMSTATE_READY)) {
        ZelMutexUnlock(&m->mutex);
        return false;
    }
    m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_REQUESTED;
    m->listener = listener;
    m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_JOINING;
    bool ok = ZelStringLength(&m->occupantJid) != 0 || MakeOccupantJid(m);
    ZelMutexUnlock(&m->mutex);
    if (ok && left) ok = ZelXmppServiceAddMembership(m->service, &m->route, &m->roomJid);
    if (ok) ok = SendJoin(m);
    if (!ok) {
        ZelMutexLock(&m->mutex);
        const bool still = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINING;
        if (still) {
            m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
            m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE;
        }
        ZelMutexUnlock(&m->mutex);
        if (still) Unregister(m);
    }
    return ok;
}

ZelBool Leave(ZelRoomMembership *i)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    const ZelInt state = m->roomState;
    const ZelInt request = m->enterRequest;
    bool notice = false, presence = false;
    if (request == ZEL_XMPPMEMBERSHIPENTERREQUEST_REQUESTED || request == ZEL_XMPPMEMBERSHIPENTERREQUEST_ENTERED) {
        if (state >= ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGNAME && state <= ZEL_XMPPMEMBERSHIPROOMSTATE_CONFIGURING) {
            m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_CANCELLED;
            notice = true;
        } else if (state == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINING || state == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED) {
            m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEAVING;
            if (request == ZEL_XMPPMEMBERSHIPENTERREQUEST_REQUESTED) {
                m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_CANCELLED;
                notice = true;
            } else {
                m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_EXITING;
            }
            presence = true;
        }
    }
    const MediaStop mediaStop = MediaGoesWithTheRoom(m);
    ZelString occupant;
    ZelStringConstructCopy(&occupant, &m->occupantJid);
    ZelMutexUnlock(&m->mutex);
    RunMediaStop(m, mediaStop);
    if (!notice && !presence) {
        ZelStringDestruct(&occupant);
        return false;
    }
    bool result = true;
    if (presence) {
        if (m->hasTimer) (void)ZelTimerStop(&m->pingTimer);
        if (!SendUnavailable(m, &occupant)) {
            ZelMutexLock(&m->mutex);
            const bool still = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_LEAVING;
            if (still) {
                m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
                ClearOccupants(m);
            }
            ZelMutexUnlock(&m->mutex);
            if (still) Unregister(m);
            result = false;
        }
    }
    if (notice) {
        TellEnterResult(m, ZEL_ROOMMEMBERSHIPENTERRESULT_Cancelled);
        ZelMutexLock(&m->mutex);
        if (m->enterRequest == ZEL_XMPPMEMBERSHIPENTERREQUEST_CANCELLED) m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE;
        ZelMutexUnlock(&m->mutex);
    }
    ZelStringDestruct(&occupant);
    return result;
}

void Shutdown(ZelRoomMembership *i)
{
    Membership *m = Of(i);
    if (m->hasTimer) (void)ZelTimerStop(&m->pingTimer);
    (void)ZelCallbackGateClose(&m->callbackGate);
    ShutdownMedia(m);
}

const ZelString *GetId(ZelRoomMembership *i)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    const ZelString *id = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGNAME ? nullptr : &m->roomJid;
    ZelMutexUnlock(&m->mutex);
    return id;
}

const ZelString *GetName(ZelRoomMembership *i)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    const bool discovering =
        m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERING || m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_INVITEDDISCOVERING;
    const ZelString *name = discovering || ZelStringLength(&m->roomProperties.name) == 0 ? nullptr : &m->roomProperties.name;
    ZelMutexUnlock(&m->mutex);
    return name;
}

} // namespace zel::xmppmembership
