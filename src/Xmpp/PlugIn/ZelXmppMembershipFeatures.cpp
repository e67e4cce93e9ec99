// The room features: properties, clearances, kicking, history, the message cursor, camera control,
// display name, identities and join options.
#include "Xmpp/PlugIn/ZelXmppMembershipInternal.h"

using namespace zel::xmppmembership;

constexpr const char *kFile = kMembershipFile;

namespace zel::xmppmembership {

// ---- room features ----

// The first stanza error condition of an error response (0 without one).
ZelUint32 ErrorCondition(const ZelXmppIq *response)
{
    // The pointers come straight out of the caller's response and stay valid only as long as it
    // does. The response must not be null, so both callers test for that first.
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(response)->S0);
    // Bit 1 of the presence mask tells whether the error child was received; without it the error
    // field holds no answer and is not looked into.
    if ((s0->presence[0] & 2u) == 0) return 0;
    return ZelXmppStanzaErrorCodeGetChoice(&ZelXmppStanzaErrorS0GetImpl_(&ZelXmppStanzaErrorGetImpl_(&s0->error)->S0)->condition);
}

bool IsError(const ZelXmppIq *response)
{
    // A null response is no error here, so callers must tell "no answer" apart themselves before
    // they use the negation of this.
    return response != nullptr && ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(response)->attrs)->type == ZEL_XMPPIQATTRSTYPE_Error;
}

// The result of a request that changes the room: OK for a result, the error's condition, else a
// remote fault; no answer at all is No Response.
ZelInt SetResult(const ZelXmppIq *response)
{
    // The null test has to come first: a missing answer would otherwise fall through to
    // RemoteError, and the caller could not tell silence from a refusal.
    if (response == nullptr) return ZEL_XMPPMEMBERSHIPSETRESULT_NoResponse;
    if (IsResult(response)) return ZEL_XMPPMEMBERSHIPSETRESULT_OK;
    // An answer that is neither a result nor an error carries no condition to read, so it ends
    // here, before ErrorCondition is asked.
    if (!IsError(response)) return ZEL_XMPPMEMBERSHIPSETRESULT_RemoteError;
    // Two conditions share one outcome: Forbidden and NotAuthorized both become Unauthorized. A
    // condition without a case of its own becomes RemoteError.
    switch (ErrorCondition(response)) {
    case ZEL_XMPPSTANZAERRORCODE_Conflict: return ZEL_XMPPMEMBERSHIPSETRESULT_Conflict;
    case ZEL_XMPPSTANZAERRORCODE_Forbidden:
    case ZEL_XMPPSTANZAERRORCODE_NotAuthorized: return ZEL_XMPPMEMBERSHIPSETRESULT_Unauthorized;
    case ZEL_XMPPSTANZAERRORCODE_NotAcceptable: return ZEL_XMPPMEMBERSHIPSETRESULT_NotAcceptable;
    case ZEL_XMPPSTANZAERRORCODE_NotAllowed: return ZEL_XMPPMEMBERSHIPSETRESULT_NotAllowed;
    default: return ZEL_XMPPMEMBERSHIPSETRESULT_RemoteError;
    }
}

// The result of a request that reads the room, for anything but a result.
ZelInt GetResult(const ZelXmppIq *response)
{
    if (response == nullptr) return ZEL_XMPPMEMBERSHIPGETRESULT_NoResponse;
    // Reads know fewer outcomes than writes. A NotAllowed condition gives NotAllowed in SetResult
    // but RemoteError here, because only the two permission conditions are singled out.
    if (IsError(response)) {
        const ZelUint32 condition = ErrorCondition(response);
        if (condition == ZEL_XMPPSTANZAERRORCODE_Forbidden || condition == ZEL_XMPPSTANZAERRORCODE_NotAuthorized)
            return ZEL_XMPPMEMBERSHIPGETRESULT_Unauthorized;
    }
    return ZEL_XMPPMEMBERSHIPGETRESULT_RemoteError;
}

// One outstanding room-feature request: the caller's callback and data, and what the answer
// needs of the request. It is the transaction's data, so the answer can only reach its own
// request; it holds one reference on the membership until the answer (or its absence) is handled.
struct Request {
    // Not counted when the record is made: NewRequest only stores the pointer, SendRequest takes
    // the reference, and Finish gives it back.
    Membership *m;
    ZelInt kind; // 1 get properties, 2 set properties, 3 users by clearance, 4 set clearances, 5 history, 6 cursor
    // Stored without its type. The handler given to SendRequest casts it back, so each request
    // function must pair its callback type with the handler that expects just that type.
    void *callback;
    void *data;
    // Set only by GetUsersByClearance, and handed back to its callback with the list.
    ZelUint32 clearance;
    // True only once the copy in properties is constructed; FreeRequest relies on it to know
    // whether there is something to destruct.
    bool hasProperties;
    // A copy of what was submitted, kept because the caller's object may be gone by the time the
    // room answers; an accepted change is stored in the membership from here.
    ZelRoomProperties properties;
    // The same guard as hasProperties, for the clearance list.
    bool hasClearances;
    ZelVector_ZelPair_ZelString__ZelRoomClearance clearances;
};

// Frees the record but leaves the membership's reference count alone, so it also serves the paths
// on which nothing was sent. The allocator is reached through r->m, so the membership must still
// be alive.
void FreeRequest(Request *r)
{
    if (r->hasProperties) ZelRoomPropertiesDestruct(&r->properties);
    if (r->hasClearances) ZelVector_ZelPair_ZelString__ZelRoomClearanceDestruct(&r->clearances);
    ZelAllocatorDeallocate(r->m->allocator, r, sizeof *r);
}

// Takes no reference on the membership. The caller owns the record until it passes it to
// SendRequest, and must call FreeRequest if it gives up before that.
Request *NewRequest(Membership *m, ZelInt kind, void *callback, void *data)
{
    auto *r = static_cast<Request *>(ZelAllocatorAllocate(m->allocator, sizeof(Request)));
    if (r == nullptr) return nullptr;
    // Zeroing leaves hasProperties and hasClearances false, so FreeRequest is correct even if a
    // later copy fails or is never made.
    std::memset(static_cast<void *>(r), 0, sizeof *r);
    r->m = m;
    r->kind = kind;
    r->callback = callback;
    r->data = data;
    return r;
}

// Sends the request's IQ to the room; false (the record freed, nothing taken) when it cannot go.
bool SendRequest(Request *r, ZelXmppIqAttrsType type, ZelXmppIqContent *content, ZelXmppIqCallback handler)
{
    // Read now because r may no longer exist once the IQ is sent: its handler ends in Finish,
    // which frees the record.
    Membership *m = r->m;
    // The room's JID is shared state. It is copied under the mutex so that building and sending
    // the IQ can happen with the mutex released.
    ZelMutexLock(&m->mutex);
    ZelString room;
    const bool copied = ZelStringConstructCopy(&room, &m->roomJid) != nullptr;
    ZelMutexUnlock(&m->mutex);
    bool sent = false;
    ZelXmppIq iq;
    if (copied && ZelXmppIqConstructWithValues(&iq, "0", type, m->allocator) != nullptr) {
        if (ZelXmppIqSetContent(&iq, content) != nullptr && ZelXmppIqSetTo(&iq, &room) != nullptr) {
            // The reference is taken before the send, not after it. If the answer were handled
            // before the send call returned, Finish would otherwise release a reference that had
            // not been taken yet.
            Retain(m);
            sent = ZelXmppSignalingConnectionSendIq(ConnectionOf(m), &iq, handler, r) != nullptr;
            // Without a transaction no handler will run Finish, so the reference is given back
            // here.
            if (!sent) Release(m);
        }
        ZelXmppIqDestruct(&iq);
    }
    if (copied) ZelStringDestruct(&room);
    // The record is used up either way: freed here on failure, or by the handler through Finish
    // after a successful send. Callers must not touch r afterwards, but they still own content and
    // destruct it in both cases.
    if (!sent) FreeRequest(r);
    return sent;
}

// Runs a callback inside the gate (none once Shutdown closed it, none without a callback).
template <typename F> void Answer(Membership *m, const Request *r, F call)
{
    // The callback is tested before the gate, so a request without one never enters it. Entering
    // and leaving stay paired: a refused entry returns without a Leave.
    if (r->callback == nullptr || !ZelCallbackGateEnter(&m->callbackGate)) return;
    call();
    ZelCallbackGateLeave(&m->callbackGate);
}

// The end of every handler: the record goes, then the request's reference.
void Finish(Request *r)
{
    // The order matters. The pointer is saved because the record is about to go, and the release
    // comes last because FreeRequest still needs the membership's allocator and this may be the
    // final reference.
    Membership *m = r->m;
    FreeRequest(r);
    Release(m);
}

// The text is used only when there is a response, so a caller that already knows the answer is
// missing may pass null for it.
void LogFailure(Membership *m, const char *what, const ZelXmppIq *response, const char *text)
{
    ZEL_LOG_ERROR(Signaling(), kFile, "%s failed for room: %s, reason: %s", what, ZelStringCStr(&m->roomJid),
                  response == nullptr ? "No Response from server" : text);
}

// The muc#owner query of an IQ result, or NULL.
const ZelXmppMucOwnerQuery *OwnerQueryOf(const ZelXmppIq *response)
{
    const ZelXmppIqContentImpl *c = ResultContent(response);
    // The choice is checked before the value is touched, since only the member it selects is
    // meaningful. The returned pointer lies inside the response and must not outlive it.
    return c != nullptr && c->choice == ZEL_XMPPIQCONTENT_MucOwnerQuery ? &c->value.mucOwnerQuery : nullptr;
}

// An owner query holding the form (or nothing for an empty get) as IQ content.
bool OwnerQueryContent(const ZelXmppDataElement *form, ZelXmppIqContent *content, ZelAllocator *a)
{
    ZelXmppMucOwnerQuery query;
    // On every false return content is left unconstructed; the caller destructs it only after
    // true.
    if (ZelXmppMucOwnerQueryConstructWithValues(&query, a) == nullptr) return false;
    bool ok = true;
    // The form is wrapped from the inside out: form into c0, c0 into s0, s0 into the query, and
    // the query into the content. Each layer is destructed only if its own construction succeeded.
    if (form != nullptr) {
        ZelXmppMucOwnerQueryS0 s0;
        ZelXmppMucOwnerQueryS0C0 c0;
        // With a form the outcome starts as failure and turns true only when the last setter
        // succeeds, so a half-wrapped query is never sent as if it were an empty one.
        ok = false;
        if (ZelXmppMucOwnerQueryS0Construct(&s0, a) != nullptr) {
            if (ZelXmppMucOwnerQueryS0C0ConstructX(&c0, form, a) != nullptr) {
                ok = ZelXmppMucOwnerQueryS0SetC0(&s0, &c0) != nullptr && ZelXmppMucOwnerQuerySetS0(&query, &s0) != nullptr;
                ZelXmppMucOwnerQueryS0C0Destruct(&c0);
            }
            ZelXmppMucOwnerQueryS0Destruct(&s0);
        }
    }
    // The && keeps the content from being constructed out of an incomplete query; the query itself
    // is destructed in either case.
    ok = ok && ZelXmppIqContentConstructMucOwnerQuery(content, &query, a) != nullptr;
    ZelXmppMucOwnerQueryDestruct(&query);
    return ok;
}

// Runs once the room has answered, or with a null response when it did not. The order is log,
// callback, store, Finish.
void OnSetPropertiesResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *r = static_cast<Request *>(data);
    Membership *m = r->m;
    const ZelInt result = SetResult(response);
    if (result != ZEL_XMPPMEMBERSHIPSETRESULT_OK) LogFailure(m, "Set properties", response, kSetResultTexts[result]);
    // Called without the mutex held, so the callback may use methods of this membership that lock
    // it.
    Answer(m, r, [&] { reinterpret_cast<ZelRoomMembershipResultCallback>(r->callback)(result, r->data); });
    // The membership's own record changes only after the room has accepted the submit; after a
    // refusal it keeps its earlier values.
    if (result == ZEL_XMPPMEMBERSHIPSETRESULT_OK) {
        ZelMutexLock(&m->mutex);
        // Running out of memory here is only logged, since the room did accept the change and the
        // callback has already been told OK.
        if (ZelRoomPropertiesUpdate(&m->roomProperties, &r->properties) == nullptr)
            ZEL_LOG_ERROR(Signaling(), kFile, "Properties of room %s not kept: out of memory", ZelStringCStr(&m->roomJid));
        ZelMutexUnlock(&m->mutex);
    }
    Finish(r);
}

// A submit of the properties' present fields (those the room's form offered, once it was read),
// typed as a room configuration: servers refuse an untyped configuration form.
ZelBool SetProperties(ZelRoomMembership *i, const ZelRoomProperties *properties, ZelRoomMembershipResultCallback callback, void *data)
{
    Membership *m = Of(i);
    ZelAllocator *a = m->allocator;
    // Checked before anything is allocated, so this return has nothing to clean up.
    if (properties == nullptr) return false;
    Request *r = NewRequest(m, 2, reinterpret_cast<void *>(callback), data);
    if (r == nullptr) return false;
    // A failed copy is not returned on at once: it turns ok false, every later step is skipped,
    // and the common cleanup below frees the record.
    r->hasProperties = ZelRoomPropertiesConstructCopy(&r->properties, properties) != nullptr;
    ZelVector_ZelXmppDataField fields;
    ZelVector_ZelXmppDataFieldConstruct(&fields, a);
    bool ok = r->hasProperties;
    // Builds the hidden FORM_TYPE field, which names the form as a room configuration, and puts it
    // in the list ahead of the fields made from the properties.
    if (ok) {
        ZelXmppDataField f;
        ZelVector_ZelString values;
        ZelVector_ZelStringConstruct(&values, a);
        ZelString value;
        ok = ZelStringConstructCStr(&value, "http://jabber.org/protocol/muc#roomconfig", a) != nullptr;
        if (ok) {
            ok = ZelVector_ZelStringPushBack(&values, &value);
            ZelStringDestruct(&value);
        }
        // The assignment inside the condition is intended: ok becomes false when the field cannot
        // be constructed, and the body, which destructs f, runs only when it was.
        if (ok && (ok = ZelXmppDataFieldConstructWithValues(&f, a) != nullptr)) {
            ok = ZelXmppDataFieldSetVarCStr(&f, "FORM_TYPE") != nullptr && ZelXmppDataFieldSetType(&f, ZEL_XMPPDATAFIELDATTRSTYPE_Hidden) != nullptr &&
                 ZelXmppDataFieldSetValue(&f, &values) != nullptr && ZelVector_ZelXmppDataFieldPushBack(&fields, &f);
            ZelXmppDataFieldDestruct(&f);
        }
        ZelVector_ZelStringDestruct(&values);
    }
    // Held across the conversion because configFields is shared state and is handed over by
    // pointer, not as a copy.
    ZelMutexLock(&m->mutex);
    // An empty list means that the room's form has not been read, so null is passed and the submit
    // is not narrowed to offered fields.
    const bool formKnown = ZelVector_ZelUint64Size(&m->configFields) != 0;
    ok = ok && ZelXmppRoomFormFromProperties(properties, &fields, false, formKnown ? &m->configFields : nullptr, a);
    ZelMutexUnlock(&m->mutex);
    ZelXmppDataElement form;
    ZelXmppIqContent content;
    bool built = false;
    // The form is needed only until the content is built from it, so it is destructed right away
    // whatever the outcome.
    if (ok && ZelXmppDataElementConstructWithValues(&form, ZEL_XMPPDATAELEMENTATTRSTYPE_Submit, a) != nullptr) {
        built = ZelXmppDataElementSetField(&form, &fields) != nullptr && OwnerQueryContent(&form, &content, a);
        ZelXmppDataElementDestruct(&form);
    }
    ZelVector_ZelXmppDataFieldDestruct(&fields);
    // Any failure above ends here: the request was never sent, so the record is freed directly,
    // without Finish, and the callback does not run.
    if (!built) {
        FreeRequest(r);
        return false;
    }
    const bool sent = SendRequest(r, ZEL_XMPPIQATTRSTYPE_Set, &content, OnSetPropertiesResponse);
    // The content is destructed whether or not the IQ went out, as SendRequest takes over the
    // record only.
    ZelXmppIqContentDestruct(&content);
    return sent;
}

// Turns the room's configuration form into a property set for the callback. The callback is given
// the set together with a result code; the membership's stored properties are not changed here.
void OnGetPropertiesResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *r = static_cast<Request *>(data);
    Membership *m = r->m;
    ZelRoomProperties properties;
    // Remembered because every later use of properties, including its destruction, depends on the
    // construction having worked.
    const bool made = ZelRoomPropertiesConstruct(&properties, m->allocator) != nullptr;
    // The starting value also covers a successful IQ whose content is not an owner query, or whose
    // query has no form: no branch below changes it then.
    ZelInt result = ZEL_XMPPMEMBERSHIPGETRESULT_RemoteError;
    if (response == nullptr) {
        LogFailure(m, "Get properties", response, nullptr);
        result = ZEL_XMPPMEMBERSHIPGETRESULT_NoResponse;
    } else if (const ZelXmppMucOwnerQuery *q = OwnerQueryOf(response)) {
        const ZelXmppMucOwnerQueryS0Impl *s0 = ZelXmppMucOwnerQueryS0GetImpl_(&ZelXmppMucOwnerQueryGetImpl_(q)->S0);
        // Bit 1 of the mask tells whether the query has a child at all. A null c0 therefore stands
        // for a query without one, and the result stays RemoteError.
        const ZelXmppMucOwnerQueryS0C0Impl *c0 = (s0->presence[0] & 2u) != 0 ? ZelXmppMucOwnerQueryS0C0GetImpl_(&s0->C0) : nullptr;
        if (c0 != nullptr && c0->choice == ZEL_XMPPMUCOWNERQUERYS0C0_X) {
            const ZelXmppDataElementS0Impl *form = ZelXmppDataElementS0GetImpl_(&ZelXmppDataElementGetImpl_(&c0->value.x)->S0);
            // A form that came without a field list still counts as OK, and the callback then gets
            // the properties as they were first constructed.
            result = ZEL_XMPPMEMBERSHIPGETRESULT_OK;
            if (!made || ((form->presence[0] & 4u) != 0 && !ZelXmppRoomPropertiesFromForm(m->allocator, &properties, &form->field, m->allocator)))
                result = ZEL_XMPPMEMBERSHIPGETRESULT_LocalError;
        }
    } else if (!IsResult(response)) {
        result = GetResult(response);
    }
    // This overrides whatever was decided above. For example, if no answer came and the
    // construction had failed too, the callback gets a null set with LocalError, not NoResponse.
    if (!made) result = ZEL_XMPPMEMBERSHIPGETRESULT_LocalError;
    if (made && result != ZEL_XMPPMEMBERSHIPGETRESULT_OK) {
        // Nothing of a failed answer is handed on.
        ZelRoomPropertiesDestruct(&properties);
        (void)ZelRoomPropertiesConstruct(&properties, m->allocator);
    }
    // The pointer is good only during the call, as the set is destructed on the next line; a
    // callback that wants to keep values must copy them.
    Answer(m, r, [&] { reinterpret_cast<ZelRoomMembershipPropertiesCallback>(r->callback)(made ? &properties : nullptr, result, r->data); });
    if (made) ZelRoomPropertiesDestruct(&properties);
    Finish(r);
}

ZelBool GetProperties(ZelRoomMembership *i, ZelRoomMembershipPropertiesCallback callback, void *data)
{
    Membership *m = Of(i);
    Request *r = NewRequest(m, 1, reinterpret_cast<void *>(callback), data);
    if (r == nullptr) return false;
    ZelXmppIqContent content;
    // A null form gives an empty owner query, which in a get asks the room for its configuration
    // form.
    if (!OwnerQueryContent(nullptr, &content, m->allocator)) {
        FreeRequest(r);
        return false;
    }
    const bool sent = SendRequest(r, ZEL_XMPPIQATTRSTYPE_Get, &content, OnGetPropertiesResponse);
    ZelXmppIqContentDestruct(&content);
    return sent;
}

// An admin query of the items as IQ content.
bool AdminQueryContent(const ZelVector_ZelXmppMucAdminItem *items, ZelXmppIqContent *content, ZelAllocator *a)
{
    ZelXmppMucAdminQuery query;
    // The same contract as OwnerQueryContent: content is constructed only when the result is true,
    // and only then may the caller destruct it.
    if (ZelXmppMucAdminQueryConstructWithValues(&query, items, a) == nullptr) return false;
    const bool ok = ZelXmppIqContentConstructMucAdminQuery(content, &query, a) != nullptr;
    ZelXmppMucAdminQueryDestruct(&query);
    return ok;
}

// The admin item of a clearance: its affiliation, or the moderator role; nothing for a value
// outside the table (an empty item).
bool PushClearanceItem(ZelVector_ZelXmppMucAdminItem *items, const ZelString *jid, ZelInt clearance, ZelAllocator *a)
{
    ZelXmppMucAdminItem item;
    if (ZelXmppMucAdminItemConstructWithValues(&item, a) == nullptr) return false;
    // Without a JID the item names a class of users, not one user; GetUsersByClearance asks for a
    // list in this way.
    bool ok = jid == nullptr || ZelXmppMucAdminItemSetJid(&item, jid) != nullptr;
    switch (clearance) {
    case ZEL_ROOMCLEARANCE_OUTCAST: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Outcast); break;
    case ZEL_ROOMCLEARANCE_NONMEMBER: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_None); break;
    case ZEL_ROOMCLEARANCE_MEMBER: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Member); break;
    // The odd one out: in multi-user chat a moderator is a role held while present in the room,
    // whereas the other clearances here are lasting affiliations.
    case ZEL_ROOMCLEARANCE_MODERATOR: ok = ok && ZelXmppMucAdminItemSetRole(&item, ZEL_XMPPMUCADMINITEMATTRSROLE_Moderator); break;
    case ZEL_ROOMCLEARANCE_ADMIN: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Admin); break;
    case ZEL_ROOMCLEARANCE_OWNER: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Owner); break;
    default: break;
    }
    // Pushed only when every setter succeeded; the local item is destructed in both cases.
    ok = ok && ZelVector_ZelXmppMucAdminItemPushBack(items, &item);
    ZelXmppMucAdminItemDestruct(&item);
    return ok;
}

// The nick of the occupant whose real JID is the user's (bare or full); false when none is.
bool OccupantNickOf(Membership *m, const ZelString *user, ZelString *nick)
{
    ZelString bare;
    // Occupants are compared by bare JID, so a full JID such as amy@example/phone has to be cut
    // down to amy@example before it can match.
    if (!Bare(&bare, user)) return false;
    bool found = false;
    // Held for the whole walk: the map and the occupants its values point to are shared, and the
    // nick is copied out before the lock is released.
    ZelMutexLock(&m->mutex);
    ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrBegin(&m->occupants);
    const ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(&m->occupants);
    for (; !found && !ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end); it = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(&it)) {
        const auto *o = static_cast<const Occupant *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
        // Anonymous occupants are passed over. The assignment is part of the test, so running out
        // of memory while copying the nick counts as not found. The walk ends with the first
        // match.
        found = !o->anonymous && ZelStringEqual(&o->bareJid, &bare) && ZelStringAssign(nick, &o->nick) != nullptr;
    }
    ZelMutexUnlock(&m->mutex);
    ZelStringDestruct(&bare);
    return found;
}

// Both names are optional here; SetClearances passes exactly one of them, the nick for a present
// occupant or the JID for somebody else.
bool PushModeratorItem(ZelVector_ZelXmppMucAdminItem *items, const ZelString *jid, const ZelString *nick, ZelAllocator *a)
{
    ZelXmppMucAdminItem item;
    if (ZelXmppMucAdminItemConstructWithValues(&item, a) == nullptr) return false;
    const bool ok = (jid == nullptr || ZelXmppMucAdminItemSetJid(&item, jid) != nullptr) &&
                    (nick == nullptr || ZelXmppMucAdminItemSetNick(&item, nick) != nullptr) &&
                    ZelXmppMucAdminItemSetRole(&item, ZEL_XMPPMUCADMINITEMATTRSROLE_Moderator) != nullptr &&
                    ZelVector_ZelXmppMucAdminItemPushBack(items, &item);
    ZelXmppMucAdminItemDestruct(&item);
    return ok;
}

// The same sequence as OnSetPropertiesResponse, with the clearance list as the part that is
// stored.
void OnSetClearancesResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *r = static_cast<Request *>(data);
    Membership *m = r->m;
    const ZelInt result = SetResult(response);
    if (result != ZEL_XMPPMEMBERSHIPSETRESULT_OK) LogFailure(m, "Set clearances", response, kSetResultTexts[result]);
    Answer(m, r, [&] { reinterpret_cast<ZelRoomMembershipResultCallback>(r->callback)(result, r->data); });
    // The list kept in the request is stored only after the room accepted it, and under the mutex,
    // which the callback above ran without.
    if (result == ZEL_XMPPMEMBERSHIPSETRESULT_OK) {
        ZelMutexLock(&m->mutex);
        if (!ZelRoomPropertiesSetClearances(&m->roomProperties, &r->clearances))
            ZEL_LOG_ERROR(Signaling(), kFile, "Clearances of room %s not kept: out of memory", ZelStringCStr(&m->roomJid));
        ZelMutexUnlock(&m->mutex);
    }
    Finish(r);
}

ZelBool SetClearances(ZelRoomMembership *i, const void *list, ZelRoomMembershipResultCallback callback, void *data)
{
    Membership *m = Of(i);
    ZelAllocator *a = m->allocator;
    const auto *clearances = static_cast<const ZelVector_ZelPair_ZelString__ZelRoomClearance *>(list);
    // An empty list is refused, not sent, so the callback never runs for it.
    if (clearances == nullptr || ZelVector_ZelPair_ZelString__ZelRoomClearanceSize(clearances) == 0) return false;
    Request *r = NewRequest(m, 4, reinterpret_cast<void *>(callback), data);
    if (r == nullptr) return false;
    // Copied for OnSetClearancesResponse, which needs the list after this function has returned
    // and the caller's list may be gone.
    r->hasClearances = ZelVector_ZelPair_ZelString__ZelRoomClearanceConstructCopy(&r->clearances, clearances) != nullptr;
    ZelVector_ZelXmppMucAdminItem items;
    ZelVector_ZelXmppMucAdminItemConstruct(&items, a);
    bool ok = r->hasClearances;
    // All entries go into one IQ. With amy@example as MEMBER and bob@example as MODERATOR, Bob
    // being present as "bob", the items are jid amy@example with affiliation member, and nick
    // "bob" with role moderator.
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelPair_ZelString__ZelRoomClearanceSize(clearances); ++n) {
        const ZelPair_ZelString__ZelRoomClearance *p = ZelVector_ZelPair_ZelString__ZelRoomClearanceAt(clearances, n);
        if (p->second == ZEL_ROOMCLEARANCE_MODERATOR) {
            // A role belongs to a present occupant and is changed by its nick; a user who is not
            // in the room is named by the JID, which the room refuses.
            ZelString nick;
            ZelStringConstructDefault(&nick, a);
            // The lookup takes and releases the mutex itself, so the mutex must not be held around
            // this loop.
            const bool present = OccupantNickOf(m, &p->first, &nick);
            ok = PushModeratorItem(&items, present ? nullptr : &p->first, present ? &nick : nullptr, a);
            ZelStringDestruct(&nick);
        } else {
            ok = PushClearanceItem(&items, &p->first, p->second, a);
        }
    }
    ZelXmppIqContent content;
    // Tried only if every entry was converted; a list is sent whole or not at all.
    ok = ok && AdminQueryContent(&items, &content, a);
    ZelVector_ZelXmppMucAdminItemDestruct(&items);
    if (!ok) {
        FreeRequest(r);
        return false;
    }
    const bool sent = SendRequest(r, ZEL_XMPPIQATTRSTYPE_Set, &content, OnSetClearancesResponse);
    ZelXmppIqContentDestruct(&content);
    return sent;
}

void OnUsersByClearanceResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *r = static_cast<Request *>(data);
    Membership *m = r->m;
    ZelVector_ZelString jids;
    // Constructed before the answer is looked at, so the callback always gets a list, if need be
    // an empty one.
    ZelVector_ZelStringConstruct(&jids, m->allocator);
    const ZelXmppIqContentImpl *c = ResultContent(response);
    ZelInt result;
    if (c != nullptr && c->choice == ZEL_XMPPIQCONTENT_MucAdminQuery) {
        result = ZEL_XMPPMEMBERSHIPGETRESULT_OK;
        const ZelXmppMucAdminQueryS0Impl *s0 = ZelXmppMucAdminQueryS0GetImpl_(&ZelXmppMucAdminQueryGetImpl_(&c->value.mucAdminQuery)->S0);
        for (ZelSizeT n = 0; n < ZelVector_ZelXmppMucAdminItemSize(&s0->item); ++n) {
            const ZelXmppMucAdminItemAttrsImpl *ia =
                ZelXmppMucAdminItemAttrsGetImpl_(&ZelXmppMucAdminItemGetImpl_(ZelVector_ZelXmppMucAdminItemAt(&s0->item, n))->attrs);
            // Bit 1 marks an item that carries a JID; items without one are skipped and do not
            // spoil the result. Failing to store a JID does, and ends the loop.
            if ((ia->presence[0] & 2u) != 0 && !ZelVector_ZelStringPushBack(&jids, &ia->jid)) {
                result = ZEL_XMPPMEMBERSHIPGETRESULT_LocalError;
                break;
            }
        }
    } else {
        // A successful IQ with some other content is a remote fault. GetResult is only asked about
        // answers that are not results.
        result = IsResult(response) ? ZEL_XMPPMEMBERSHIPGETRESULT_RemoteError : GetResult(response);
        LogFailure(m, "Get users by clearance", response, kGetResultTexts[result]);
    }
    // A list cut short by lack of memory is emptied, so the callback never takes part of the users
    // for all of them.
    if (result != ZEL_XMPPMEMBERSHIPGETRESULT_OK) ZelVector_ZelStringClear(&jids);
    // The requested clearance goes along, so one callback can serve several lists. The list itself
    // lives only until the call returns.
    Answer(m, r, [&] { reinterpret_cast<ZelXmppMembershipClearanceCallback>(r->callback)(r->clearance, &jids, result, r->data); });
    ZelVector_ZelStringDestruct(&jids);
    Finish(r);
}

ZelBool GetUsersByClearance(ZelRoomMembership *i, ZelUint32 clearance, void *callback, void *data)
{
    Membership *m = Of(i);
    // This leans on the numeric order of the clearance values: whatever lies between MEMBER and
    // OWNER is accepted, so a reordering of them would change what can be asked.
    if (clearance < ZEL_ROOMCLEARANCE_MEMBER || clearance > ZEL_ROOMCLEARANCE_OWNER) return false;
    Request *r = NewRequest(m, 3, callback, data);
    if (r == nullptr) return false;
    // Must be set before SendRequest, after which the record belongs to the answer's handler.
    r->clearance = clearance;
    ZelVector_ZelXmppMucAdminItem items;
    ZelVector_ZelXmppMucAdminItemConstruct(&items, m->allocator);
    ZelXmppIqContent content;
    // A null JID leaves just the affiliation or role in the item, which in a get asks who holds
    // it.
    const bool ok = PushClearanceItem(&items, nullptr, static_cast<ZelInt>(clearance), m->allocator) &&
                    AdminQueryContent(&items, &content, m->allocator);
    ZelVector_ZelXmppMucAdminItemDestruct(&items);
    if (!ok) {
        FreeRequest(r);
        return false;
    }
    const bool sent = SendRequest(r, ZEL_XMPPIQATTRSTYPE_Get, &content, OnUsersByClearanceResponse);
    ZelXmppIqContentDestruct(&content);
    return sent;
}

// A role change goes by the occupant's nick: role "none" removes the occupant from the room.
ZelBool KickParticipant(ZelRoomMembership *i, const ZelString *name, const ZelString *reason)
{
    Membership *m = Of(i);
    ZelAllocator *a = m->allocator;
    if (name == nullptr || ZelStringLength(name) == 0) return false;
    ZelMutexLock(&m->mutex);
    // The state and the room's JID are read under one lock, so they belong together.
    const bool joined = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED;
    ZelString room;
    // The room string is constructed only when joined, so the early return below has nothing to
    // destruct, whichever of the two tests failed.
    const bool copied = joined && ZelStringConstructCopy(&room, &m->roomJid) != nullptr;
    ZelMutexUnlock(&m->mutex);
    if (!copied) return false;
    ZelXmppMucAdminItem item;
    ZelVector_ZelXmppMucAdminItem items;
    ZelVector_ZelXmppMucAdminItemConstruct(&items, a);
    bool ok = false;
    if (ZelXmppMucAdminItemConstructWithValues(&item, a) != nullptr) {
        // The reason is optional: null leaves it out and does not fail the kick.
        ok = ZelXmppMucAdminItemSetNick(&item, name) != nullptr && ZelXmppMucAdminItemSetRole(&item, ZEL_XMPPMUCADMINITEMATTRSROLE_None) != nullptr &&
             (reason == nullptr || ZelXmppMucAdminItemSetReason(&item, reason) != nullptr) && ZelVector_ZelXmppMucAdminItemPushBack(&items, &item);
        ZelXmppMucAdminItemDestruct(&item);
    }
    ZelXmppIqContent content;
    ok = ok && AdminQueryContent(&items, &content, a);
    ZelVector_ZelXmppMucAdminItemDestruct(&items);
    bool sent = false;
    if (ok) {
        ZelXmppIq iq;
        if (ZelXmppIqConstructWithValues(&iq, "0", ZEL_XMPPIQATTRSTYPE_Set, a) != nullptr) {
            // Sent with neither handler nor data, so no Request is made and no reference taken. A
            // true return says that the IQ was sent, not that the room agreed to remove the
            // occupant.
            sent = ZelXmppIqSetContent(&iq, &content) != nullptr && ZelXmppIqSetTo(&iq, &room) != nullptr &&
                   ZelXmppSignalingConnectionSendIq(ConnectionOf(m), &iq, nullptr, nullptr) != nullptr;
            ZelXmppIqDestruct(&iq);
        }
        ZelXmppIqContentDestruct(&content);
    }
    ZelStringDestruct(&room);
    return sent;
}

// A history item's sender: with the real JID ("ofrom") an occupant made of the item's nick and
// that JID, else the occupant recorded for "from" (NULL when neither).
bool HistorySender(Membership *m, const ZelXmppMucHistoryItemTypeAttrsImpl *item, ZelOccupant *out)
{
    // Both the presence bit and a non-empty value are needed; an "ofrom" that is present but empty
    // falls through to the lookup by "from".
    if ((item->presence[0] & 1u) != 0 && ZelStringLength(&item->ofrom) != 0) return AuthorOccupant(m, &item->from, &item->ofrom, out);
    ZelString key;
    // The occupant table is searched by normalized JID, so the raw "from" is normalized before the
    // lookup.
    if (ZelXmppJidConstructNormalized(&key, &item->from) == nullptr) return false;
    // The occupant found belongs to the shared table, so the caller's copy is made before the
    // mutex is released.
    ZelMutexLock(&m->mutex);
    const Occupant *o = FindOccupant(m, &key);
    const bool found = o != nullptr && MakeOccupant(m, o, out);
    ZelMutexUnlock(&m->mutex);
    ZelStringDestruct(&key);
    return found;
}

// The messages of a history answer, in order; false when one cannot be made.
bool HistoryMessages(Membership *m, const ZelXmppMucHistoryHistoryType *history, ZelVector_ZelChatMessage *out)
{
    const ZelXmppMucHistoryHistoryTypeS0Impl *s0 = ZelXmppMucHistoryHistoryTypeS0GetImpl_(&ZelXmppMucHistoryHistoryTypeGetImpl_(history)->S0);
    // The presence bit is tested in the loop condition, so a history without items gives no
    // messages and still counts as success.
    for (ZelSizeT n = 0; (s0->presence[0] & 1u) != 0 && n < ZelVector_ZelXmppMucHistoryItemTypeSize(&s0->item); ++n) {
        const ZelXmppMucHistoryItemTypeAttrsImpl *item =
            ZelXmppMucHistoryItemTypeAttrsGetImpl_(&ZelXmppMucHistoryItemTypeGetImpl_(ZelVector_ZelXmppMucHistoryItemTypeAt(&s0->item, n))->attrs);
        // A timestamp that cannot be read costs a warning, not the message.
        ZelTime time = 0;
        if (ZelXmppDateTimeConstructFromString(&time, ZelStringCStr(&item->timestamp)) == nullptr)
            ZEL_LOG_WARNING(Signaling(), kFile, "History item of room %s has no time: %s", ZelStringCStr(&m->roomJid), ZelStringCStr(&item->timestamp));
        // Chat is also the answer for an item without a type, or with one that is neither of the
        // two media kinds.
        ZelChatMessageType type = ZEL_CHATMESSAGETYPE_Chat;
        if ((item->presence[0] & 2u) != 0) {
            if (item->type == ZEL_XMPPMUCHISTORYMESSAGETYPE_Mediastart) type = ZEL_CHATMESSAGETYPE_MediaStart;
            else if (item->type == ZEL_XMPPMUCHISTORYMESSAGETYPE_Mediastop) type = ZEL_CHATMESSAGETYPE_MediaStop;
        }
        ZelOccupant sender;
        const bool hasSender = HistorySender(m, item, &sender);
        ZelChatMessage chat;
        bool made;
        // sender is constructed only when hasSender is true, so it is both read and destructed
        // inside this branch alone.
        if (hasSender) {
            // The optional parts are passed as null unless their flags are set, so an unset user
            // ID does not turn into an empty string.
            made = ZelChatMessageConstruct(&chat, ZelStringCStr(&sender.name), sender.hasUserId ? ZelStringCStr(&sender.userId) : nullptr,
                                           sender.isLocal, ZelStringCStr(&sender.displayName), sender.hasContact ? &sender.contact : nullptr,
                                           ZEL_CHATMESSAGESENDERTYPE_User, ZelStringCStr(&item->body), type, &time, m->allocator) != nullptr;
            ZelOccupantDestruct(&sender);
        } else {
            // Without a known occupant the message is credited to the room if "from" is the room's
            // own JID, and otherwise to the system.
            const bool room = SameJid(&item->from, &m->roomJid);
            made = ZelChatMessageConstructWithoutSender(&chat, room ? ZEL_CHATMESSAGESENDERTYPE_Room : ZEL_CHATMESSAGESENDERTYPE_System,
                                                        ZelStringCStr(&item->body), type, &time, m->allocator) != nullptr;
        }
        // Messages already added stay in the list on failure; OnHistoryResponse clears them.
        if (!made) return false;
        ZelChatMessageSetId(&chat, static_cast<ZelUint64>(item->messageid));
        const bool pushed = ZelVector_ZelChatMessagePushBack(out, &chat);
        // A chat message is a shared pointer, so this lets go of the local handle while the list
        // keeps its own.
        ZelSharedPtrDestruct(&chat);
        if (!pushed) return false;
    }
    return true;
}

void OnHistoryResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *r = static_cast<Request *>(data);
    Membership *m = r->m;
    ZelVector_ZelChatMessage messages;
    ZelVector_ZelChatMessageConstruct(&messages, m->allocator);
    // Taken from the answer's own attribute, not from the number of messages delivered, so the two
    // need not agree.
    ZelInt64 count = 0;
    ZelInt result = ZEL_XMPPMEMBERSHIPGETRESULT_RemoteError;
    const ZelXmppIqContentImpl *c = ResultContent(response);
    if (c != nullptr && c->choice == ZEL_XMPPIQCONTENT_MucHistoryQuery) {
        const ZelXmppMucHistoryQueryChoiceImpl *q =
            ZelXmppMucHistoryQueryChoiceGetImpl_(&ZelXmppMucHistoryQueryGetImpl_(&c->value.mucHistoryQuery)->queryChoice);
        // An answer of the right query type with another choice inside keeps the RemoteError it
        // started with.
        if (q->choice == ZEL_XMPPMUCHISTORYQUERYCHOICE_History) {
            count = ZelXmppMucHistoryHistoryTypeAttrsGetImpl_(&ZelXmppMucHistoryHistoryTypeGetImpl_(&q->value.history)->attrs)->count;
            result = HistoryMessages(m, &q->value.history, &messages) ? ZEL_XMPPMEMBERSHIPGETRESULT_OK : ZEL_XMPPMEMBERSHIPGETRESULT_LocalError;
        }
    } else if (!IsResult(response)) {
        result = GetResult(response);
    }
    // Clearing both the list and the count keeps a failure from reaching the callback with half a
    // history or a count that has no messages to go with it.
    if (result != ZEL_XMPPMEMBERSHIPGETRESULT_OK) {
        LogFailure(m, "Get room history", response, kGetResultTexts[result]);
        ZelVector_ZelChatMessageClear(&messages);
        count = 0;
    }
    Answer(m, r, [&] {
        reinterpret_cast<ZelRoomMembershipHistoryCallback>(r->callback)(&messages, count, result, r->data);
    });
    ZelVector_ZelChatMessageDestruct(&messages);
    Finish(r);
}

ZelBool GetHistory(ZelRoomMembership *i, const ZelRoomHistoryQuery *range, ZelRoomMembershipHistoryCallback callback, void *data)
{
    Membership *m = Of(i);
    ZelAllocator *a = m->allocator;
    // An apex of neither kind names nothing the room service could look up.
    if (range == nullptr || (range->byTime != 0 && range->byTime != 1) || !HasFeature(m, ZEL_XMPPSERVICE_FEATURE_History)) return false;
    // Worked example: byTime 0, value 500, before 20 and after 0 ask for history around message ID
    // 500, with "before" set to 20 and "after" left out.
    ZelXmppMucHistoryApexChoice apex;
    bool ok;
    // The flag decides how value is read: as a time, which is printed to text for the request, or
    // as a message ID, which is passed on as a number.
    if (range->byTime == 1) {
        char text[64];
        const ZelTime apexTime = range->value;
        // Zero or less from the print means that there is no usable text, so the apex is not
        // constructed from the buffer.
        ok = ZelXmppDateTimePrint(&apexTime, text, sizeof text) > 0 &&
             ZelXmppMucHistoryApexChoiceConstructApextimestampCStr(&apex, text, a) != nullptr;
    } else {
        ok = ZelXmppMucHistoryApexChoiceConstructApexmessageid(&apex, range->value, a) != nullptr;
    }
    // The apex does not exist when this returns, so there is nothing to destruct yet.
    if (!ok) return false;
    ZelXmppMucHistoryGetHistoryType get;
    ZelXmppIqContent content;
    bool built = false;
    if (ZelXmppMucHistoryGetHistoryTypeConstructWithValues(&get, &apex, a) != nullptr) {
        ZelXmppMucHistoryQueryChoice choice;
        // Zero means "not given": the attribute is left out, so an explicit zero cannot be asked
        // for.
        ok = (range->before == 0 || ZelXmppMucHistoryGetHistoryTypeSetBefore(&get, range->before) != nullptr) &&
             (range->after == 0 || ZelXmppMucHistoryGetHistoryTypeSetAfter(&get, range->after) != nullptr);
        if (ok && ZelXmppMucHistoryQueryChoiceConstructGethistory(&choice, &get, a) != nullptr) {
            ZelXmppMucHistoryQuery q;
            if (ZelXmppMucHistoryQueryConstructWithValues(&q, &choice, a) != nullptr) {
                built = ZelXmppIqContentConstructMucHistoryQuery(&content, &q, a) != nullptr;
                ZelXmppMucHistoryQueryDestruct(&q);
            }
            ZelXmppMucHistoryQueryChoiceDestruct(&choice);
        }
        ZelXmppMucHistoryGetHistoryTypeDestruct(&get);
    }
    ZelXmppMucHistoryApexChoiceDestruct(&apex);
    if (!built) return false;
    // The record is made last, so the failures above need no FreeRequest. If it cannot be made,
    // the && skips the send, and the content is still destructed below.
    Request *r = NewRequest(m, 5, reinterpret_cast<void *>(callback), data);
    const bool sent = r != nullptr && SendRequest(r, ZEL_XMPPIQATTRSTYPE_Set, &content, OnHistoryResponse);
    ZelXmppIqContentDestruct(&content);
    return sent;
}

void OnCursorResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *r = static_cast<Request *>(data);
    Membership *m = r->m;
    std::vector<ZelXmppMembershipCursor> cursors;
    ZelInt result = ZEL_XMPPMEMBERSHIPGETRESULT_RemoteError;
    const ZelXmppIqContentImpl *c = ResultContent(response);
    if (c != nullptr && c->choice == ZEL_XMPPIQCONTENT_MessageCursorQuery) {
        const ZelXmppMessageCursorQueryChoiceImpl *q =
            ZelXmppMessageCursorQueryChoiceGetImpl_(&ZelXmppMessageCursorQueryGetImpl_(&c->value.messageCursorQuery)->queryChoice);
        if (q->choice == ZEL_XMPPMESSAGECURSORQUERYCHOICE_Cursorpos) {
            // Set before the loop, so an answer that lists no participants is a success with an
            // empty list.
            result = ZEL_XMPPMEMBERSHIPGETRESULT_OK;
            const ZelXmppMessageCursorCursorPosTypeS0Impl *s0 =
                ZelXmppMessageCursorCursorPosTypeS0GetImpl_(&ZelXmppMessageCursorCursorPosTypeGetImpl_(&q->value.cursorpos)->S0);
            for (ZelSizeT n = 0; n < ZelVector_ZelXmppMessageCursorParticipantPosTypeSize(&s0->participantpos); ++n) {
                const ZelXmppMessageCursorParticipantPosTypeAttrsImpl *p = ZelXmppMessageCursorParticipantPosTypeAttrsGetImpl_(
                    &ZelXmppMessageCursorParticipantPosTypeGetImpl_(ZelVector_ZelXmppMessageCursorParticipantPosTypeAt(&s0->participantpos, n))->attrs);
                // Each entry points at the participant string inside the response and does not
                // copy it, so the entries must not be used once the callback has returned.
                cursors.push_back({&p->participant, p->pos});
            }
        }
    } else if (!IsResult(response)) {
        result = GetResult(response);
    }
    if (result != ZEL_XMPPMEMBERSHIPGETRESULT_OK) {
        LogFailure(m, "Get message cursor", response, kGetResultTexts[result]);
        cursors.clear();
    }
    Answer(m, r, [&] {
        // An empty list is passed as a null pointer with size 0, so the callback must go by the
        // size and the result.
        reinterpret_cast<ZelXmppMembershipCursorCallback>(r->callback)(cursors.empty() ? nullptr : cursors.data(), cursors.size(), result, r->data);
    });
    Finish(r);
}

ZelBool GetMessageCursor(ZelRoomMembership *i, void *callback, void *data)
{
    Membership *m = Of(i);
    ZelAllocator *a = m->allocator;
    // Nothing is sent to a service without the cursor feature; the caller just gets false and its
    // callback does not run.
    if (!HasFeature(m, ZEL_XMPPSERVICE_FEATURE_Cursors)) return false;
    ZelXmppMessageCursorGetCursorType get;
    ZelXmppIqContent content;
    bool built = false;
    // Four layers are nested: get, choice, query, content. Each one is destructed once the next
    // has been tried, and only content survives the block, when built is true.
    if (ZelXmppMessageCursorGetCursorTypeConstructWithValues(&get, a) != nullptr) {
        ZelXmppMessageCursorQueryChoice choice;
        if (ZelXmppMessageCursorQueryChoiceConstructGetcursor(&choice, &get, a) != nullptr) {
            ZelXmppMessageCursorQuery q;
            if (ZelXmppMessageCursorQueryConstructWithValues(&q, &choice, a) != nullptr) {
                built = ZelXmppIqContentConstructMessageCursorQuery(&content, &q, a) != nullptr;
                ZelXmppMessageCursorQueryDestruct(&q);
            }
            ZelXmppMessageCursorQueryChoiceDestruct(&choice);
        }
        ZelXmppMessageCursorGetCursorTypeDestruct(&get);
    }
    if (!built) return false;
    // As in GetHistory, the record comes after everything that can fail without being sent.
    Request *r = NewRequest(m, 6, callback, data);
    const bool sent = r != nullptr && SendRequest(r, ZEL_XMPPIQATTRSTYPE_Set, &content, OnCursorResponse);
    ZelXmppIqContentDestruct(&content);
    return sent;
}

// One camera command of the far-end camera control schema; false for another kind or no memory.
bool PushFeccCommand(ZelVector_ZelXmppFeccCommandChoice *out, const ZelFeccCommand *c, ZelAllocator *a)
{
    ZelXmppFeccCommandChoice choice;
    const char *axis = ZelStringCStr(&c->axis);
    bool made = false;
    // The type decides which member of the union u is meaningful: Go reads velocity, Nudge reads
    // nudges, Set reads value, and Stop reads none. A new command kind needs a case that reads the
    // member belonging to it.
    switch (c->type) {
    case ZEL_FECCCOMMANDTYPE_Go: {
        ZelXmppFeccGo go;
        if (ZelXmppFeccGoConstructWithValues(&go, axis, c->u.velocity, a) != nullptr) {
            made = ZelXmppFeccCommandChoiceConstructGo(&choice, &go, a) != nullptr;
            ZelXmppFeccGoDestruct(&go);
        }
        break;
    }
    case ZEL_FECCCOMMANDTYPE_Stop: {
        ZelXmppFeccStop stop;
        if (ZelXmppFeccStopConstructWithValues(&stop, axis, a) != nullptr) {
            made = ZelXmppFeccCommandChoiceConstructStop(&choice, &stop, a) != nullptr;
            ZelXmppFeccStopDestruct(&stop);
        }
        break;
    }
    case ZEL_FECCCOMMANDTYPE_Nudge: {
        ZelXmppFeccNudge nudge;
        if (ZelXmppFeccNudgeConstructWithValues(&nudge, axis, c->u.nudges, a) != nullptr) {
            made = ZelXmppFeccCommandChoiceConstructNudge(&choice, &nudge, a) != nullptr;
            ZelXmppFeccNudgeDestruct(&nudge);
        }
        break;
    }
    case ZEL_FECCCOMMANDTYPE_Set: {
        ZelXmppFeccSet set;
        if (ZelXmppFeccSetConstructWithValues(&set, axis, c->u.value, a) != nullptr) {
            made = ZelXmppFeccCommandChoiceConstructSet(&choice, &set, a) != nullptr;
            ZelXmppFeccSetDestruct(&set);
        }
        break;
    }
    default: break;
    }
    // Here choice was never constructed, so it must not be destructed.
    if (!made) return false;
    const bool pushed = ZelVector_ZelXmppFeccCommandChoicePushBack(out, &choice);
    ZelXmppFeccCommandChoiceDestruct(&choice);
    return pushed;
}

// Camera commands to an occupant whose real JID is known, in a message of type normal.
ZelBool ControlCamera(ZelRoomMembership *i, const ZelString *name, const ZelString *source, const void *list)
{
    Membership *m = Of(i);
    ZelAllocator *a = m->allocator;
    const auto *commands = static_cast<const ZelVector_ZelFeccCommand *>(list);
    if (name == nullptr || source == nullptr) return false;
    ZelMutexLock(&m->mutex);
    ZelString key, target;
    // Constructed empty before any test, so every path below may destruct it whether or not an
    // occupant was found.
    ZelStringConstructDefault(&target, a);
    bool found = false;
    if (ZelStringConstructCopy(&key, &m->roomJid) != nullptr) {
        // Occupants are keyed by room JID, slash and nick: for room@example and the name "amy" the
        // key is room@example/amy, normalized before the lookup.
        if (ZelStringAppendChar(&key, '/') != nullptr && ZelStringAppend(&key, name) != nullptr && ZelXmppJidNormalize(&key)) {
            const Occupant *o = FindOccupant(m, &key);
            // The occupant must be known by a real JID, because the message goes to that address
            // and not through the room. The JID is copied out while the mutex is held.
            found = o != nullptr && !o->anonymous && ZelStringLength(&o->jid) != 0 && ZelStringAssign(&target, &o->jid) != nullptr;
        }
        ZelStringDestruct(&key);
    }
    ZelMutexUnlock(&m->mutex);
    if (!found) {
        ZEL_LOG_ERROR(Signaling(), kFile, "ControlCamera failed. Could not find participant %s.", ZelStringCStr(name));
        ZelStringDestruct(&target);
        return false;
    }
    ZelVector_ZelXmppFeccCommandChoice choices;
    ZelVector_ZelXmppFeccCommandChoiceConstruct(&choices, a);
    // A null list gives no choices, and so false below. Conversion stops at the first command that
    // cannot be made, while the ones before it are kept, so the order in which the camera gets
    // them is preserved.
    for (ZelSizeT n = 0; commands != nullptr && n < ZelVector_ZelFeccCommandSize(commands); ++n)
        if (!PushFeccCommand(&choices, ZelVector_ZelFeccCommandAt(commands, n), a)) break;
    bool sent = false;
    // With no command converted there is nothing to send, and sent stays false.
    if (ZelVector_ZelXmppFeccCommandChoiceSize(&choices) != 0) {
        ZelXmppFeccCommands cmds;
        if (ZelXmppFeccCommandsConstructWithValues(&cmds, ZelStringCStr(source), a) != nullptr) {
            ZelXmppFeccMessageS0 s0;
            ZelXmppFeccMessage fecc;
            ZelXmppMessageS0C0 child;
            ZelVector_ZelXmppMessageS0C0 payload;
            ZelVector_ZelXmppMessageS0C0Construct(&payload, a);
            // s0 is constructed last in this condition, so it exists exactly when the block is
            // entered, and its destruction at the end of the block matches that.
            if (ZelXmppFeccCommandsSetCommandChoice(&cmds, &choices) != nullptr && ZelXmppFeccMessageS0Construct(&s0, a) != nullptr) {
                if (ZelXmppFeccMessageS0SetCmds(&s0, &cmds) != nullptr && ZelXmppFeccMessageConstructWithValues(&fecc, a) != nullptr) {
                    if (ZelXmppFeccMessageSetS0(&fecc, &s0) != nullptr &&
                        PushPayload(&payload, &child, ZelXmppMessageS0C0ConstructFecc(&child, &fecc, a) != nullptr))
                        sent = SendMessage(m, &target, ZEL_XMPPMESSAGEATTRSTYPE_Normal, &payload, nullptr);
                    ZelXmppFeccMessageDestruct(&fecc);
                }
                ZelXmppFeccMessageS0Destruct(&s0);
            }
            // Outside the inner blocks because the payload vector is constructed before them and
            // has to go on every path.
            ZelVector_ZelXmppMessageS0C0Destruct(&payload);
            ZelXmppFeccCommandsDestruct(&cmds);
        }
    }
    ZelVector_ZelXmppFeccCommandChoiceDestruct(&choices);
    ZelStringDestruct(&target);
    return sent;
}

ZelBool SetDisplayName(ZelRoomMembership *i, const ZelString *name)
{
    Membership *m = Of(i);
    if (name == nullptr) return false;
    ZelMutexLock(&m->mutex);
    // The name can be set only while the membership has no occupant JID; afterwards the call
    // returns false and the name stays as it was.
    const bool ok = ZelStringLength(&m->occupantJid) == 0 && ZelStringAssign(&m->displayName, name) != nullptr;
    ZelMutexUnlock(&m->mutex);
    return ok;
}

ZelBool SetIdentities(ZelRoomMembership *i, const ZelVector_ZelIdentity *identities)
{
    Membership *m = Of(i);
    if (identities == nullptr) return false;
    ZelMutexLock(&m->mutex);
    // Identities are open to change only while no enter request is recorded. The test and the
    // assignment share one lock, so a request cannot slip in between them.
    const bool ok = m->enterRequest == ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE && ZelVector_ZelIdentityAssign(&m->identities, identities) != nullptr;
    ZelMutexUnlock(&m->mutex);
    return ok;
}

// The present flags are merged into those the conference join will carry.
ZelBool SetJoinOptions(ZelRoomMembership *i, const void *options)
{
    Membership *m = Of(i);
    const auto *o = static_cast<const ZelXmppMembershipJoinOptions *>(options);
    if (o == nullptr) return false;
    ZelMutexLock(&m->mutex);
    // An option that is not marked present keeps its earlier value. If the first call sets option
    // 0 and the second only option 2, both are in force afterwards.
    for (int n = 0; n < 3; ++n)
        if (o->option[n].present != 0) m->joinOptions.option[n] = o->option[n];
    ZelConfMembership *c = m->confMembership;
    // Retained while the mutex still protects the pointer, so the conference membership stays
    // alive for the call made after unlocking.
    if (c != nullptr) ZelConfMembershipRetain(c);
    ZelMutexUnlock(&m->mutex);
    // Without a conference membership, storing the options is all there is to do, and that counts
    // as success.
    if (c == nullptr) return true;
    // Called with the mutex released, and given only the caller's options, not the merged set.
    const ZelBool answer = c->ops->SetJoinOptions(c, o);
    ZelConfMembershipUnref(c);
    return answer;
}
// The same feature test that GetHistory applies, so when this is false a history request is
// refused without being sent.
ZelBool SupportsHistory(ZelRoomMembership *i) { return HasFeature(Of(i), ZEL_XMPPSERVICE_FEATURE_History); }
ZelBool SupportsMessageReceipts(ZelRoomMembership *i) { return HasFeature(Of(i), ZEL_XMPPSERVICE_FEATURE_Receipts); }
// Matches the test in GetMessageCursor in the same way.
ZelBool SupportsMessageCursor(ZelRoomMembership *i) { return HasFeature(Of(i), ZEL_XMPPSERVICE_FEATURE_Cursors); }
ZelBool SetFavorite(ZelRoomMembership *, ZelBool) { return false; }
ZelBool Delete(ZelRoomMembership *) { return false; }

} // namespace zel::xmppmembership
