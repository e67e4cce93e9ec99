// The contacts of the XMPP service: the login's roster ("jabber:iq:roster"), fetched at every
// login and kept current by the server's pushes, the presences of its contacts (one entry per
// sending resource) and the user's own presence. The contacts live in a map keyed by bare JID,
// guarded by the contact mutex; the listener is called under the listener mutex only, after the
// contact mutex is let go, and nothing is sent while either is held.
#include "Os/ZelLog.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "Xmpp/PlugIn/ZelXmppTranslation.h"
#include "Xmpp/ZelXmppDateTime.h"
#include "Xmpp/ZelXmppJid.h"
#include "Xsd/ZelXmppDelayXsd.h"
#include "Xsd/ZelXmppRosterXsd.h"

namespace {

constexpr const char *kFile = "Xmpp/PlugIn/ZelXmppServiceContacts";

ZelInt Signaling() { return ZelProtocolStackGetSignalingLogCategory(); }

ZelXmppService *Of(ZelContactManagement *contacts) { return static_cast<ZelXmppService *>(contacts->owner); }

// The bare, normalised form of a JID into *out (constructed); false when it does not normalise.
bool Bare(ZelString *out, const ZelString *jid)
{
    if (ZelXmppJidConstructNormalized(out, jid) == nullptr) return false;
    if (ZelXmppJidToBare(out)) return true;
    ZelStringDestruct(out);
    return false;
}

// Calls the listener (if any) under the listener mutex.
template <typename F> void Tell(ZelXmppService *s, F call)
{
    ZelMutexLock(&s->listenerMutex);
    if (s->contactListener != nullptr) call(s->contactListener);
    ZelMutexUnlock(&s->listenerMutex);
}

// Folds the contact into the map; the contact is given the merged state.
bool Merge(ZelXmppService *s, ZelContact *contact)
{
    ZelMutexLock(&s->contactMutex);
    const bool ok = ZelContactMapMerge(&s->contacts, contact);
    ZelMutexUnlock(&s->contactMutex);
    if (!ok) ZEL_LOG_ERROR(Signaling(), kFile, "Contact %s not stored: out of memory", ZelStringCStr(&contact->id));
    return ok;
}

// A roster item as a contact: bare JID, name, groups and both subscription states.
bool FromRosterItem(ZelContact *contact, const ZelXmppRosterItem *item, ZelAllocator *allocator)
{
    const ZelXmppRosterItemImpl *impl = ZelXmppRosterItemGetImpl_(item);
    const ZelXmppRosterItemAttrsImpl *a = ZelXmppRosterItemAttrsGetImpl_(&impl->attrs);
    ZelString jid;
    if (!Bare(&jid, &a->jid)) return false;
    const bool made = ZelContactConstruct(contact, &jid, allocator) != nullptr;
    ZelStringDestruct(&jid);
    if (!made) return false;
    bool ok = true;
    if ((a->presence[0] & 4u) != 0) ok = ZelStringAssign(&contact->name, &a->name) != nullptr;
    const ZelXmppRosterItemS0Impl *g = ZelXmppRosterItemS0GetImpl_(&impl->S0);
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelStringSize(&g->group); ++n)
        ok = ZelVector_ZelStringPushBack(&contact->groups, ZelVector_ZelStringAt(&g->group, n));
    if (!ok) {
        ZelContactDestruct(contact);
        return false;
    }
    const ZelUint32 sub = (a->presence[0] & 8u) != 0 ? a->subscription : ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_None;
    const bool to = sub == ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_Both || sub == ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_To;
    const bool from = sub == ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_Both || sub == ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_From;
    // The user's subscription to them.
    contact->subscriptionState = to ? ZEL_CONTACTSUBSCRIPTIONSTATE_Subscribed
                                 : (a->presence[0] & 2u) != 0 ? ZEL_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval
                                                             : ZEL_CONTACTSUBSCRIPTIONSTATE_NotSubscribed;
    contact->hasSubscriptionState = true;
    // Theirs to the user; without pre-approval a "none" is only the weaker guess of a merge.
    const bool approved = (a->presence[0] & 1u) != 0 && a->approved;
    contact->publicationState = from ? ZEL_CONTACTSUBSCRIPTIONSTATE_Subscribed
                                : approved ? ZEL_CONTACTSUBSCRIPTIONSTATE_Preapproved
                                           : ZEL_CONTACTSUBSCRIPTIONSTATE_NotSubscribed;
    contact->hasPublicationState = true;
    contact->publicationStateInferred = !from && !approved;
    return true;
}

const ZelXmppRosterQuery *RosterOf(const ZelXmppIq *iq)
{
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(iq)->S0);
    if ((s0->presence[0] & 1u) == 0) return nullptr;
    const ZelXmppIqContentImpl *c = ZelXmppIqContentGetImpl_(&s0->content);
    return c->choice == ZEL_XMPPIQCONTENT_RosterQuery ? &c->value.rosterQuery : nullptr;
}

const ZelVector_ZelXmppRosterItem *ItemsOf(const ZelXmppRosterQuery *query)
{
    const ZelXmppRosterQueryS0Impl *s0 = ZelXmppRosterQueryS0GetImpl_(&ZelXmppRosterQueryGetImpl_(query)->S0);
    return &s0->item;
}

// A presence of `type` (no type when negative) to `to`; `to` NULL sends it to the server.
ZelInt SendPresence(ZelXmppService *s, const ZelString *to, ZelInt type, const ZelVector_ZelXmppPresenceC0 *children)
{
    ZelXmppPresence p;
    if (ZelXmppPresenceConstructWithValues(&p, s->allocator) == nullptr) return 0;
    bool ok = true;
    if (to != nullptr) ok = ZelXmppPresenceSetTo(&p, to) != nullptr;
    if (ok && type >= 0) ok = ZelXmppPresenceSetType(&p, static_cast<ZelXmppPresenceAttrsType>(type)) != nullptr;
    if (ok && children != nullptr && ZelVector_ZelXmppPresenceC0Size(children) != 0) ok = ZelXmppPresenceSetC0(&p, children) != nullptr;
    const ZelInt sent = ok ? ZelXmppSignalingConnectionSendPresence(&s->connection, &p) : 0;
    ZelXmppPresenceDestruct(&p);
    return sent;
}

void OnRosterResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *s = static_cast<ZelXmppService *>(data);
    const ZelXmppIqAttrsImpl *a = response != nullptr ? ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(response)->attrs) : nullptr;
    const ZelXmppRosterQuery *query = a != nullptr && a->type == ZEL_XMPPIQATTRSTYPE_Result ? RosterOf(response) : nullptr;
    if (query == nullptr) {
        ZEL_LOG_WARNING(Signaling(), kFile, "Roster not received");
        ZelXmppServiceRemoveReference(s);
        return;
    }
    ZelVector_ZelContact received;
    ZelVector_ZelContactConstruct(&received, s->allocator);
    ZelVector_ZelString unsubscribed;
    ZelVector_ZelStringConstruct(&unsubscribed, s->allocator);
    const ZelVector_ZelXmppRosterItem *items = ItemsOf(query);
    for (ZelSizeT n = 0; n < ZelVector_ZelXmppRosterItemSize(items); ++n) {
        ZelContact contact;
        if (!FromRosterItem(&contact, ZelVector_ZelXmppRosterItemAt(items, n), s->allocator)) {
            ZEL_LOG_WARNING(Signaling(), kFile, "Roster item %zu skipped", static_cast<size_t>(n));
            continue;
        }
        if (Merge(s, &contact)) {
            if (contact.subscriptionState == ZEL_CONTACTSUBSCRIPTIONSTATE_NotSubscribed)
                (void)ZelVector_ZelStringPushBack(&unsubscribed, &contact.id);
            if (!ZelVector_ZelContactPushBack(&received, &contact))
                ZEL_LOG_ERROR(Signaling(), kFile, "Roster contact %s not reported: out of memory", ZelStringCStr(&contact.id));
        }
        ZelContactDestruct(&contact);
    }
    // Ask every contact the user does not follow yet, outside every lock.
    for (ZelSizeT n = 0; n < ZelVector_ZelStringSize(&unsubscribed); ++n)
        (void)SendPresence(s, ZelVector_ZelStringAt(&unsubscribed, n), ZEL_XMPPPRESENCEATTRSTYPE_Subscribe, nullptr);
    ZelVector_ZelStringDestruct(&unsubscribed);
    Tell(s, [&](ZelContactManagementListener *l) { (*l)->ContactsReceived(l, &s->contactsIface, &received, nullptr); });
    ZelVector_ZelContactDestruct(&received);
    ZelXmppServiceRemoveReference(s);
}

// --- the contact-management table ----------------------------------------------------------

void SetListener(ZelContactManagement *contacts, ZelContactManagementListener *listener)
{
    ZelXmppService *s = Of(contacts);
    ZelMutexLock(&s->listenerMutex);
    s->contactListener = listener;
    ZelMutexUnlock(&s->listenerMutex);
}

ZelContact *GetContact(ZelContactManagement *contacts, const ZelString *contactId, ZelContact *out)
{
    ZelXmppService *s = Of(contacts);
    ZelString id;
    if (contactId == nullptr || !Bare(&id, contactId)) return nullptr;
    ZelMutexLock(&s->contactMutex);
    const ZelContact *known = ZelContactMapFind(&s->contacts, &id);
    ZelContact *copy = known != nullptr ? ZelContactConstructCopy(out, known) : nullptr;
    ZelMutexUnlock(&s->contactMutex);
    ZelStringDestruct(&id);
    return copy;
}

// The own presence: NULL is available without status, else a ZelContactResource whose state
// and status are sent (its name is not used).
ZelBool UpdatePresence(ZelContactManagement *contacts, const void *presence)
{
    const auto *r = static_cast<const ZelContactResource *>(presence);
    return ZelXmppServiceContactsSetOwnPresence(Of(contacts), r != nullptr ? r->presenceState : ZEL_CONTACTPRESENCESTATE_Available,
                                                r != nullptr ? &r->presenceStatus : nullptr) == 1;
}

// Not served yet: adding and removing roster contacts, server look-ups and answering
// subscription requests.
ZelBool AddRosterContact(ZelContactManagement *, const ZelContact *) { return false; }
ZelBool RemoveRosterContact(ZelContactManagement *, const ZelContact *) { return false; }
ZelBool GetContactFromServer(ZelContactManagement *, const ZelString *, ZelContactManagementGetContactCallback, void *) { return false; }
void AllowSubscriber(ZelContactManagement *, const ZelString *) {}
void BlockSubscriber(ZelContactManagement *, const ZelString *) {}

constexpr ZelContactManagementOps kContactOps = {SetListener,   AddRosterContact, RemoveRosterContact, GetContact, GetContactFromServer,
                                                 UpdatePresence, AllowSubscriber,  BlockSubscriber};

} // namespace

ZelBool ZelXmppServiceContactsConstruct(ZelXmppService *s)
{
    s->contactsIface.ops = &kContactOps;
    s->contactsIface.owner = s;
    s->contactListener = nullptr;
    if (ZelMutexConstruct(&s->contactMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    ZelContactMapConstruct(&s->contacts, s->allocator);
    return true;
}

void ZelXmppServiceContactsDestruct(ZelXmppService *s)
{
    ZelContactMapDestruct(&s->contacts);
    ZelMutexDestruct(&s->contactMutex);
}

void ZelXmppServiceContactsGetRoster(ZelXmppService *s)
{
    ZelXmppRosterQuery query;
    ZelXmppIqContent content;
    ZelXmppIq iq;
    if (ZelXmppRosterQueryConstructWithValues(&query, s->allocator) == nullptr) return;
    bool sent = false;
    if (ZelXmppIqContentConstructRosterQuery(&content, &query, s->allocator) != nullptr) {
        if (ZelXmppIqConstructWithValues(&iq, "1", ZEL_XMPPIQATTRSTYPE_Get, s->allocator) != nullptr) {
            if (ZelXmppIqSetContent(&iq, &content) != nullptr) {
                ZelXmppServiceAddReference(s);
                sent = ZelXmppSignalingConnectionSendIq(&s->connection, &iq, OnRosterResponse, s) != nullptr;
                if (!sent) ZelXmppServiceRemoveReference(s);
            }
            ZelXmppIqDestruct(&iq);
        }
        ZelXmppIqContentDestruct(&content);
    }
    ZelXmppRosterQueryDestruct(&query);
    if (!sent) ZEL_LOG_ERROR(Signaling(), kFile, "Roster request not sent");
}

void ZelXmppServiceContactsProcessRosterPush(ZelXmppService *s, const ZelXmppIq *request)
{
    const ZelXmppRosterQuery *query = RosterOf(request);
    if (query == nullptr) return;
    const ZelVector_ZelXmppRosterItem *items = ItemsOf(query);
    for (ZelSizeT n = 0; n < ZelVector_ZelXmppRosterItemSize(items); ++n) {
        const ZelXmppRosterItem *item = ZelVector_ZelXmppRosterItemAt(items, n);
        const ZelXmppRosterItemAttrsImpl *a = ZelXmppRosterItemAttrsGetImpl_(&ZelXmppRosterItemGetImpl_(item)->attrs);
        if ((a->presence[0] & 8u) != 0 && a->subscription == ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_Remove) {
            ZelString jid;
            if (!Bare(&jid, &a->jid)) continue;
            ZelMutexLock(&s->contactMutex);
            (void)ZelContactMapErase(&s->contacts, &jid);
            ZelMutexUnlock(&s->contactMutex);
            Tell(s, [&](ZelContactManagementListener *l) { (*l)->ContactRemoved(l, &s->contactsIface, &jid); });
            ZelStringDestruct(&jid);
            continue;
        }
        ZelContact contact;
        if (!FromRosterItem(&contact, item, s->allocator)) continue;
        if (Merge(s, &contact)) Tell(s, [&](ZelContactManagementListener *l) { (*l)->ContactUpdated(l, &s->contactsIface, &contact); });
        ZelContactDestruct(&contact);
    }
}

void ZelXmppServiceContactsProcessPresence(ZelXmppService *s, const ZelXmppPresence *presence)
{
    const ZelXmppPresenceImpl *impl = ZelXmppPresenceGetImpl_(presence);
    const ZelXmppPresenceAttrsImpl *a = ZelXmppPresenceAttrsGetImpl_(&impl->attrs);
    if ((a->presence[0] & 1u) == 0 || ZelStringLength(&a->from) == 0) return;
    ZelString bare;
    if (!Bare(&bare, &a->from)) {
        ZEL_LOG_WARNING(Signaling(), kFile, "Presence from %s ignored: not a JID", ZelStringCStr(&a->from));
        return;
    }
    ZelContact contact;
    const bool made = ZelContactConstruct(&contact, &bare, s->allocator) != nullptr;
    ZelStringDestruct(&bare);
    if (!made) return;
    const bool typed = (a->presence[0] & 8u) != 0;
    bool changed = false;
    if (typed && a->type == ZEL_XMPPPRESENCEATTRSTYPE_Error) {
        ZEL_LOG_ERROR(Signaling(), kFile, "<presence> message failed");
    } else if (typed && a->type == ZEL_XMPPPRESENCEATTRSTYPE_Subscribe) {
        contact.publicationState = ZEL_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval;
        contact.hasPublicationState = true;
        changed = true;
    } else if (typed && a->type == ZEL_XMPPPRESENCEATTRSTYPE_Subscribed) {
        contact.subscriptionState = ZEL_CONTACTSUBSCRIPTIONSTATE_Subscribed;
        contact.hasSubscriptionState = true;
        changed = true;
    } else if (typed && a->type == ZEL_XMPPPRESENCEATTRSTYPE_Unsubscribed) {
        contact.subscriptionState = ZEL_CONTACTSUBSCRIPTIONSTATE_NotSubscribed;
        contact.hasSubscriptionState = true;
        changed = true;
    } else if (!typed || a->type == ZEL_XMPPPRESENCEATTRSTYPE_Unavailable) {
        const bool available = !typed;
        ZelInt state = available ? ZEL_CONTACTPRESENCESTATE_Available : ZEL_CONTACTPRESENCESTATE_Unavailable;
        const ZelString *status = nullptr;
        ZelTime when = ZEL_TIME_INFINITE;
        const ZelSizeT count = (impl->presence[0] & 1u) != 0 ? ZelVector_ZelXmppPresenceC0Size(&impl->C0) : 0;
        for (ZelSizeT n = 0; n < count; ++n) {
            const ZelXmppPresenceC0Impl *c = ZelXmppPresenceC0GetImpl_(ZelVector_ZelXmppPresenceC0At(&impl->C0, n));
            if (c->choice == ZEL_XMPPPRESENCEC0_Show && available) state = ZelXmppPresenceStateFromShow(c->value.show);
            else if (c->choice == ZEL_XMPPPRESENCEC0_Status) status = &ZelXmppStatusGetImpl_(&c->value.status)->text;
            else if (c->choice == ZEL_XMPPPRESENCEC0_Delay) {
                const ZelString *stamp = &ZelXmppDelayElementAttrsGetImpl_(&ZelXmppDelayElementGetImpl_(&c->value.delay)->attrs)->stamp;
                ZelTime t;
                if (ZelXmppDateTimeConstructFromString(&t, ZelStringCStr(stamp)) != nullptr) when = t;
            }
        }
        ZelString empty;
        ZelStringConstructDefault(&empty, s->allocator);
        changed = ZelContactSetResourcePresence(&contact, &a->from, static_cast<ZelContactPresenceState>(state),
                                                status != nullptr ? status : &empty, when == ZEL_TIME_INFINITE ? nullptr : &when);
        ZelStringDestruct(&empty);
    }
    // "probe" and "unsubscribe" change nothing here.
    if (changed && Merge(s, &contact)) Tell(s, [&](ZelContactManagementListener *l) { (*l)->ContactUpdated(l, &s->contactsIface, &contact); });
    ZelContactDestruct(&contact);
}

ZelInt ZelXmppServiceContactsSetOwnPresence(ZelXmppService *s, ZelInt state, const ZelString *status)
{
    ZelVector_ZelXmppPresenceC0 children;
    ZelVector_ZelXmppPresenceC0Construct(&children, s->allocator);
    bool ok = true;
    ZelXmppShow show;
    if (state != ZEL_CONTACTPRESENCESTATE_Unavailable && ZelXmppShowFromPresenceState(state, &show)) {
        ZelXmppPresenceC0 child;
        ok = ZelXmppPresenceC0ConstructShow(&child, show, s->allocator) != nullptr;
        if (ok) {
            ok = ZelVector_ZelXmppPresenceC0PushBack(&children, &child);
            ZelXmppPresenceC0Destruct(&child);
        }
    }
    if (ok && status != nullptr && ZelStringLength(status) != 0) {
        ZelXmppStatus text;
        ok = ZelXmppStatusConstructWithValues(&text, ZelStringCStr(status), s->allocator) != nullptr;
        if (ok) {
            ZelXmppPresenceC0 child;
            ok = ZelXmppPresenceC0ConstructStatus(&child, &text, s->allocator) != nullptr;
            if (ok) {
                ok = ZelVector_ZelXmppPresenceC0PushBack(&children, &child);
                ZelXmppPresenceC0Destruct(&child);
            }
            ZelXmppStatusDestruct(&text);
        }
    }
    ZelInt sent = 0;
    if (ok)
        sent = SendPresence(s, nullptr, state == ZEL_CONTACTPRESENCESTATE_Unavailable ? static_cast<ZelInt>(ZEL_XMPPPRESENCEATTRSTYPE_Unavailable) : -1,
                            &children);
    ZelVector_ZelXmppPresenceC0Destruct(&children);
    return sent > 0 ? 1 : 0;
}
