// The contacts of the XMPP service: the login's roster ("jabber:iq:roster"), fetched at every
// login and kept current by the server's pushes, the presences of its contacts (one entry per
// sending resource) and the user's own presence. The contacts live in a map keyed by bare JID,
// guarded by the contact mutex; the listener is called under the listener mutex only, after the
// contact mutex is let go, and nothing is sent while either is held.
#include <strings.h>

#include <cstring>
#include <initializer_list>

#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "Utils/ZelBase64.h"
#include "Xmpp/PlugIn/ZelXmppMembershipInternal.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "Xmpp/PlugIn/ZelXmppTranslation.h"
#include "Xmpp/ZelXmppDateTime.h"
#include "Xmpp/ZelXmppJid.h"
#include "Xsd/ZelXmppDelayXsd.h"
#include "Xsd/ZelXmppRosterXsd.h"
#include "Xsd/ZelXmppVCardXsd.h"

namespace {

// Keeps the contact map in step with the server and passes changes to the application's listener.
// Roster items, presences and vCards are turned into a ZelContact holding just what arrived; Merge
// folds it into the map and fills it with the merged state, and Tell hands that to the listener.
// Requests in flight hold a service reference, which their response handler drops. The map and its
// mutex must be constructed first; ZelXmppServiceContactsGetRoster then starts the exchange, and
// pushes and presences update the result one by one.
constexpr const char *kFile = "Xmpp/PlugIn/ZelXmppServiceContacts";

using zel::protocolstack::Signaling;

// The owner is set in ZelXmppServiceContactsConstruct, so the table's functions work only on an
// interface prepared there.
ZelXmppService *Of(ZelContactManagement *contacts) { return static_cast<ZelXmppService *>(contacts->owner); }

using zel::xmppmembership::Bare;

// Calls the listener (if any) under the listener mutex.
template <typename F> void Tell(ZelXmppService *s, F call)
{
    // The mutex is held for the whole call, not just for reading the pointer. Calls to the
    // listener therefore never overlap, and SetListener waits for one running on another thread. A
    // slow listener delays everyone who has something to report.
    ZelMutexLock(&s->listenerMutex);
    if (s->contactListener != nullptr) call(s->contactListener);
    ZelMutexUnlock(&s->listenerMutex);
}

// Folds the contact into the map; the contact is given the merged state.
bool Merge(ZelXmppService *s, ZelContact *contact)
{
    // Callers go on using the contact afterwards and rely on its merged state: a presence that
    // brought one status is reported as the full contact. On false the contact must not be
    // reported as stored, but the caller still has to destruct it.
    ZelMutexLock(&s->contactMutex);
    const bool ok = ZelContactMapMerge(&s->contacts, contact);
    ZelMutexUnlock(&s->contactMutex);
    if (!ok) ZEL_LOG_ERROR(Signaling(), kFile, "Contact %s not stored: out of memory", ZelStringCStr(&contact->id));
    return ok;
}

// A roster item as a contact: bare JID, name, groups and both subscription states.
bool FromRosterItem(ZelContact *contact, const ZelXmppRosterItem *item, ZelAllocator *allocator)
{
    // Expects raw memory in contact. On true the caller must destruct it; on false nothing is left
    // to clean up, whether the JID was bad or an allocation failed.
    const ZelXmppRosterItemImpl *impl = ZelXmppRosterItemGetImpl_(item);
    const ZelXmppRosterItemAttrsImpl *a = ZelXmppRosterItemAttrsGetImpl_(&impl->attrs);
    ZelString jid;
    if (!Bare(&jid, &a->jid)) return false;
    const bool made = ZelContactConstruct(contact, &jid, allocator) != nullptr;
    ZelStringDestruct(&jid);
    if (!made) return false;
    bool ok = true;
    // The presence bits tell an absent attribute from an empty one. Without this bit the name
    // stays as the constructor left it.
    if ((a->presence[0] & 4u) != 0) ok = ZelStringAssign(&contact->name, &a->name) != nullptr;
    const ZelXmppRosterItemS0Impl *g = ZelXmppRosterItemS0GetImpl_(&impl->S0);
    // Stops at the first group that cannot be stored; the block below then discards the whole
    // contact, so that a partial group list is never merged.
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelStringSize(&g->group); ++n)
        ok = ZelVector_ZelStringPushBack(&contact->groups, ZelVector_ZelStringAt(&g->group, n));
    if (!ok) {
        ZelContactDestruct(contact);
        return false;
    }
    // An item without a subscription attribute counts as "none".
    const ZelUint32 sub = (a->presence[0] & 8u) != 0 ? a->subscription : ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_None;
    const bool to = sub == ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_Both || sub == ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_To;
    // "both" sets each direction. For example, "to" alone gives to = true and from = false: the
    // user is subscribed to them, while their state toward the user is preapproved or not
    // subscribed, depending on the approved attribute.
    const bool from = sub == ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_Both || sub == ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_From;
    // The user's subscription to them.
    contact->subscriptionState = to ? ZEL_CONTACTSUBSCRIPTIONSTATE_Subscribed
                                 : (a->presence[0] & 2u) != 0 ? ZEL_CONTACTSUBSCRIPTIONSTATE_AwaitingApproval
                                                             : ZEL_CONTACTSUBSCRIPTIONSTATE_NotSubscribed;
    contact->hasSubscriptionState = true;
    // Theirs to the user; without pre-approval a "none" is only the weaker guess of a merge.
    const bool approved = (a->presence[0] & 1u) != 0 && a->approved;
    // A real subscription outranks the approval flag: with "from" or "both" the state is
    // subscribed even if approved is set too.
    contact->publicationState = from ? ZEL_CONTACTSUBSCRIPTIONSTATE_Subscribed
                                : approved ? ZEL_CONTACTSUBSCRIPTIONSTATE_Preapproved
                                           : ZEL_CONTACTSUBSCRIPTIONSTATE_NotSubscribed;
    contact->hasPublicationState = true;
    // Marks the state as inferred only for the plain "not subscribed" result. Subscribed and
    // preapproved were stated by the server and are not marked.
    contact->publicationStateInferred = !from && !approved;
    return true;
}

// Returns null unless the IQ has content and that content is a roster query, so callers can use it
// as the type check. The result points into the IQ and is valid only as long as the IQ is.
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
    // Returns 0 when the stanza could not be built, else the connection's result. Building stops
    // at the first failed setter, so an incomplete presence is never sent.
    ZelXmppPresence p;
    if (ZelXmppPresenceConstructWithValues(&p, s->allocator) == nullptr) return 0;
    bool ok = true;
    if (to != nullptr) ok = ZelXmppPresenceSetTo(&p, to) != nullptr;
    // Zero may be a valid enumerator, so a negative value stands for "no type"; a presence without
    // a type announces availability.
    if (ok && type >= 0) ok = ZelXmppPresenceSetType(&p, static_cast<ZelXmppPresenceAttrsType>(type)) != nullptr;
    if (ok && children != nullptr && ZelVector_ZelXmppPresenceC0Size(children) != 0) ok = ZelXmppPresenceSetC0(&p, children) != nullptr;
    const ZelInt sent = ok ? ZelXmppSignalingConnectionSendPresence(&s->connection, &p) : 0;
    ZelXmppPresenceDestruct(&p);
    return sent;
}

// Declared ahead because the roster answer below starts vCard requests.
bool RequestVCard(ZelXmppService *s, const ZelString *jid, ZelContactManagementGetContactCallback callback, void *data);

// Takes over the service reference that ZelXmppServiceContactsGetRoster added before sending, and
// must release it on each way out, the early return included. An error IQ, an answer without a
// roster query and no answer at all are handled alike, apart from the log line.
void OnRosterResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *s = static_cast<ZelXmppService *>(data);
    const ZelXmppIqAttrsImpl *a = response != nullptr ? ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(response)->attrs) : nullptr;
    const ZelXmppRosterQuery *query = a != nullptr && a->type == ZEL_XMPPIQATTRSTYPE_Result ? RosterOf(response) : nullptr;
    if (query == nullptr) {
        // No answer at all, with the logout under way: the close ended the request.
        if (response == nullptr && ZelXmppSignalingConnectionIsLeaving(&s->connection))
            ZEL_LOG_INFO(Signaling(), kFile, "Roster request cancelled by the logout");
        else
            ZEL_LOG_WARNING(Signaling(), kFile, "Roster not received");
        ZelXmppServiceRemoveReference(s);
        return;
    }
    // The received contacts go to the listener in one call after the loop, so the application gets
    // the roster as a whole rather than item by item.
    ZelVector_ZelContact received;
    ZelVector_ZelContactConstruct(&received, s->allocator);
    ZelVector_ZelString unsubscribed;
    ZelVector_ZelStringConstruct(&unsubscribed, s->allocator);
    const ZelVector_ZelXmppRosterItem *items = ItemsOf(query);
    for (ZelSizeT n = 0; n < ZelVector_ZelXmppRosterItemSize(items); ++n) {
        ZelContact contact;
        if (!FromRosterItem(&contact, ZelVector_ZelXmppRosterItemAt(items, n), s->allocator)) {
            ZEL_LOG_WARNING(Signaling(), kFile, "Roster item %zu skipped", static_cast<size_t>(n));
            // Nothing has to be destructed here, since FromRosterItem leaves no contact behind
            // when it fails. One bad item does not cost the rest of the roster.
            continue;
        }
        if (Merge(s, &contact)) {
            // Tested after the merge, so it sees the merged state. "Awaiting approval" does not
            // match, which keeps a request that is already pending from being sent again at each
            // login.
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
    // The null callback makes each answer go into the map and to ContactUpdated instead of to a
    // single caller. A failed request is ignored: the contact just stays without vCard data.
    for (ZelSizeT n = 0; n < ZelVector_ZelContactSize(&received); ++n)
        (void)RequestVCard(s, &ZelVector_ZelContactAt(&received, n)->id, nullptr, nullptr);
    ZelVector_ZelStringDestruct(&unsubscribed);
    // Made even when the roster is empty, so the listener learns that the fetch is complete. The
    // vector is destructed right after the call and must not be kept by pointer.
    Tell(s, [&](ZelContactManagementListener *l) { (*l)->ContactsReceived(l, &s->contactsIface, &received, nullptr); });
    ZelVector_ZelContactDestruct(&received);
    ZelXmppServiceRemoveReference(s);
}

// One vCard request: whose vCard was asked (bare and normalised; empty for the user's own) and,
// for a look-up of the application, where its answer goes.
struct VCardRequest {
    // Kept alive by the reference that RequestVCard adds and OnVCardResponse drops.
    ZelXmppService *service;
    // Doubles as the mark of an own-vCard request: length zero makes OnVCardResponse expect the
    // user's own JID.
    ZelString jid;
    // Null for requests made by the service itself; this alone decides whether the answer is
    // handed out or merged.
    ZelContactManagementGetContactCallback callback;
    void *data;
};

void OnVCardResponse(ZelTransaction *, const ZelXmppIq *response, void *data);

// Sends a vCard "get" to `jid` (NULL: the user's own); the request record is the callback's.
bool RequestVCard(ZelXmppService *s, const ZelString *jid, ZelContactManagementGetContactCallback callback, void *data)
{
    // The record has to outlive this function, so it is allocated rather than kept on the stack.
    // It changes hands only if the send succeeds; on every other path this function frees it and
    // returns false without calling the callback.
    auto *r = static_cast<VCardRequest *>(ZelAllocatorAllocate(s->allocator, sizeof(VCardRequest)));
    if (r == nullptr) return false;
    r->service = s;
    r->callback = callback;
    r->data = data;
    bool ok = jid != nullptr ? Bare(&r->jid, jid) : ZelStringConstructDefault(&r->jid, s->allocator) != nullptr;
    // The record holds no constructed string at this point, so only its memory is given back.
    if (!ok) {
        ZelAllocatorDeallocate(s->allocator, r, sizeof *r);
        return false;
    }
    ZelXmppVCard vcard;
    ZelXmppIqContent content;
    ZelXmppIq iq;
    bool sent = false;
    // Each level constructs one part and destructs it on leaving, so a failure at any depth
    // releases just what was built. The flag sent stays false unless the innermost step succeeds.
    if (ZelXmppVCardConstructWithValues(&vcard, s->allocator) != nullptr) {
        if (ZelXmppIqContentConstructVCard(&content, &vcard, s->allocator) != nullptr) {
            if (ZelXmppIqConstructWithValues(&iq, "1", ZEL_XMPPIQATTRSTYPE_Get, s->allocator) != nullptr) {
                // The user's own vCard is requested without a "to", which is how XMPP addresses
                // the user's own account.
                if (ZelXmppIqSetContent(&iq, &content) != nullptr && (jid == nullptr || ZelXmppIqSetTo(&iq, &r->jid) != nullptr)) {
                    // Taken before the send because the answer handler releases it and may run
                    // before this function returns. If the send fails, no handler will run and the
                    // reference is taken back here.
                    ZelXmppServiceAddReference(s);
                    sent = ZelXmppSignalingConnectionSendIq(&s->connection, &iq, OnVCardResponse, r) != nullptr;
                    if (!sent) ZelXmppServiceRemoveReference(s);
                }
                ZelXmppIqDestruct(&iq);
            }
            ZelXmppIqContentDestruct(&content);
        }
        ZelXmppVCardDestruct(&vcard);
    }
    // After a successful send the record may already be gone, so it is touched only on failure.
    if (!sent) {
        ZelStringDestruct(&r->jid);
        ZelAllocatorDeallocate(s->allocator, r, sizeof *r);
    }
    return sent;
}

// The image type of an inline photo: the declared one when it is JPEG or PNG (as written),
// else what its first bytes say; NULL when they cannot be read (the photo is skipped). Line
// breaks inside the Base64 text, which vCard writers may fold it with, are passed over.
const char *PhotoType(const ZelString *declared, const ZelString *binval)
{
    // The result is either a literal or a pointer into the declared string, so it must be used
    // while the vCard is still there.
    const char *type = ZelStringCStr(declared) != nullptr ? ZelStringCStr(declared) : "";
    if (strcasecmp(type, "image/jpeg") == 0 || strcasecmp(type, "image/png") == 0) return type;
    // Twelve Base64 characters are three full groups of four and decode to 9 bytes, enough for the
    // longest signature below, which has 8. The thirteenth place is for the terminator.
    char head[13];
    ZelSizeT taken = 0;
    for (const char *c = ZelStringCStr(binval); c != nullptr && *c != 0 && taken < 12; ++c)
        if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n') head[taken++] = *c;
    head[taken] = 0;
    // Only the head is decoded, so a large photo costs no more than a small one, and bad
    // characters further on go unnoticed here.
    unsigned char bytes[ZEL_BASE64_DECODED_SIZE(12)];
    ZelSizeT length = 0;
    if (!ZelBase64Decode(head, bytes, &length)) return nullptr;
    static constexpr unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
    static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Guards the four-byte comparison below. For example, the text "AAAA" decodes to 3 bytes and
    // gets the generic type.
    if (length < 4) return "application/octet-stream";
    if (std::memcmp(bytes, kJpeg, sizeof kJpeg) == 0) return "image/jpeg";
    if (length >= sizeof kPng && std::memcmp(bytes, kPng, sizeof kPng) == 0) return "image/png";
    return "application/octet-stream";
}

// Stores either kind of photo as one URI string: an external one as given, an inline one as a data
// URI. The contact's photo is left alone when there is nothing to store.
bool ReadPhoto(ZelContact *contact, const ZelXmppPHOTO *photo)
{
    const ZelXmppPHOTOC0Impl *c = ZelXmppPHOTOC0GetImpl_(&ZelXmppPHOTOGetImpl_(photo)->C0);
    if (c->choice == ZEL_XMPPPHOTOC0_EXTVAL) return ZelStringLength(&c->value.EXTVAL) != 0 && ZelStringAssign(&contact->photo, &c->value.EXTVAL) != nullptr;
    if (c->choice != ZEL_XMPPPHOTOC0_S0) return false;
    const ZelXmppPHOTOC0S0Impl *inline_ = ZelXmppPHOTOC0S0GetImpl_(&c->value.S0);
    if (ZelStringLength(&inline_->BINVAL) == 0) return false;
    const char *type = PhotoType(&inline_->TYPE, &inline_->BINVAL);
    if (type == nullptr) {
        ZEL_LOG_WARNING(Signaling(), kFile, "vCard photo of %s skipped: its data is not Base64", ZelStringCStr(&contact->id));
        return false;
    }
    // With no declared type, the data "AAAA" becomes "data:application/octet-stream;base64,AAAA".
    // The URI is put together aside and assigned last, so a failed append cannot leave half a URI
    // in the contact.
    ZelString uri;
    if (ZelStringConstructCStr(&uri, "data:", contact->allocator) == nullptr) return false;
    const bool ok = ZelStringAppendCStr(&uri, type) != nullptr && ZelStringAppendCStr(&uri, ";base64,") != nullptr &&
                    ZelStringAppend(&uri, &inline_->BINVAL) != nullptr && ZelStringAssign(&contact->photo, &uri) != nullptr;
    ZelStringDestruct(&uri);
    return ok;
}

// A telephone number or e-mail address with the names of its flags, in the flags' order.
bool AppendProperty(ZelVector_ZelContactProperty *to, const ZelString *value, ZelUint32 presence, std::initializer_list<const char *> names,
                    ZelAllocator *allocator)
{
    // An empty number or address is not stored, and the false result keeps it from counting as
    // something read from the vCard.
    if (ZelStringLength(value) == 0) return false;
    ZelVector_ZelString types;
    ZelVector_ZelStringConstruct(&types, allocator);
    bool ok = true;
    ZelUint32 bit = 0;
    // The position of a name is the number of its presence bit, so the lists given by ReadVCard
    // must keep the order of the flags. For telephones, presence 0x41 has bits 0 and 6 set and
    // yields HOME and CELL.
    for (const char *name : names) {
        if (ok && (presence & (1u << bit)) != 0) {
            ZelString text;
            ok = ZelStringConstructCStr(&text, name, allocator) != nullptr;
            if (ok) {
                ok = ZelVector_ZelStringPushBack(&types, &text);
                ZelStringDestruct(&text);
            }
        }
        // Advanced for every name, set or not; otherwise the later names would be matched with the
        // wrong bits.
        ++bit;
    }
    ZelContactProperty property;
    // Constructed only if all the flag names were collected, and destructed only if constructed,
    // which is why the next block tests ok again.
    ok = ok && ZelContactPropertyConstruct(&property, ZelStringCStr(value), &types, allocator) != nullptr;
    if (ok) {
        ok = ZelVector_ZelContactPropertyPushBack(to, &property);
        ZelContactPropertyDestruct(&property);
    }
    ZelVector_ZelStringDestruct(&types);
    return ok;
}

// Reads the names, photo, telephone numbers and e-mail addresses of a vCard into the contact;
// false when it holds none of them.
bool ReadVCard(ZelContact *contact, const ZelXmppVCard *vcard)
{
    // Fields are taken in document order. A repeated name or photo replaces the earlier one, while
    // telephones and e-mail addresses add up.
    const ZelXmppVCardImpl *v = ZelXmppVCardGetImpl_(vcard);
    bool taken = false;
    for (ZelSizeT n = 0; (v->presence[0] & 1u) != 0 && n < ZelVector_ZelXmppVCardFieldSize(&v->vCardField); ++n) {
        const ZelXmppVCardFieldImpl *f = ZelXmppVCardFieldGetImpl_(ZelVector_ZelXmppVCardFieldAt(&v->vCardField, n));
        // The new result stands to the left of "|| taken" on purpose: the other way round, the
        // short circuit would skip reading every field after the first success.
        if (f->choice == ZEL_XMPPVCARDFIELD_FN) taken = ZelStringAssign(&contact->handle, &f->value.FN) != nullptr || taken;
        else if (f->choice == ZEL_XMPPVCARDFIELD_NICKNAME) taken = ZelStringAssign(&contact->nickname, &f->value.NICKNAME) != nullptr || taken;
        else if (f->choice == ZEL_XMPPVCARDFIELD_PHOTO) taken = ReadPhoto(contact, &f->value.PHOTO) || taken;
        else if (f->choice == ZEL_XMPPVCARDFIELD_TEL) {
            // The presence bits of the element serve directly as the set of type flags that
            // AppendProperty turns into names.
            const ZelXmppTELS0Impl *t = ZelXmppTELS0GetImpl_(&ZelXmppTELGetImpl_(&f->value.TEL)->S0);
            taken = AppendProperty(&contact->telephones, &t->NUMBER, t->presence[0],
                                   {"HOME", "WORK", "VOICE", "FAX", "PAGER", "MSG", "CELL", "VIDEO", "BBS", "MODEM", "ISDN", "PCS", "PREF"},
                                   contact->allocator) ||
                    taken;
        } else if (f->choice == ZEL_XMPPVCARDFIELD_EMAIL) {
            const ZelXmppEMAILS0Impl *e = ZelXmppEMAILS0GetImpl_(&ZelXmppEMAILGetImpl_(&f->value.EMAIL)->S0);
            taken = AppendProperty(&contact->emails, &e->USERID, e->presence[0], {"HOME", "WORK", "INTERNET", "PREF", "X400"}, contact->allocator) ||
                    taken;
        }
    }
    return taken;
}

// The answer counts only from the entity asked: the user's own vCard comes without "from" or
// from the own bare JID, a contact's from the contact's bare JID. Result codes: 0 read, 1 no
// answer, 4 no vCard (an error, a stranger's answer, or nothing in it to read).
void OnVCardResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    // From here on this function owns the record and one service reference, and gives both back at
    // the end on every path. The reference goes last, since the allocator and the mutexes belong
    // to the service.
    auto *r = static_cast<VCardRequest *>(data);
    ZelXmppService *s = r->service;
    ZelInt code = response == nullptr ? 1 : 4;
    // Raw memory until made is true. Code 0 and taken are set only in the branch that constructs
    // it, so testing either of them below is enough before using it.
    ZelContact contact;
    bool made = false;
    bool taken = false;
    if (response != nullptr) {
        const ZelXmppIqAttrsImpl *a = ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(response)->attrs);
        const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(response)->S0);
        const ZelXmppIqContentImpl *c = (s0->presence[0] & 1u) != 0 ? ZelXmppIqContentGetImpl_(&s0->content) : nullptr;
        ZelString own, from;
        bool ownMade = false, fromMade = false;
        // The own JID is shared connection state, so a bare copy is taken under its mutex and the
        // comparison and logging are done without the lock.
        ZelMutexLock(&s->connection.stateMutex);
        ownMade = Bare(&own, &s->connection.ownJid);
        ZelMutexUnlock(&s->connection.stateMutex);
        const bool hasFrom = (a->presence[0] & 1u) != 0 && ZelStringLength(&a->from) != 0;
        if (hasFrom) fromMade = Bare(&from, &a->from);
        // For a contact this is the JID stored with the request, for the user's own vCard the own
        // bare JID. It is null if that could not be obtained, and then no answer matches.
        const ZelString *expected = ZelStringLength(&r->jid) != 0 ? &r->jid : ownMade ? &own : nullptr;
        // A missing "from" stands for the own account only if the own vCard was requested; for a
        // contact's request it leaves the sender null and the answer is refused. A "from" that is
        // no JID is refused too. Both sides are compared in bare form, so a resource in "from"
        // does no harm.
        const ZelString *sender = hasFrom ? (fromMade ? &from : nullptr) : (ZelStringLength(&r->jid) == 0 && ownMade ? &own : nullptr);
        const bool matched = expected != nullptr && sender != nullptr && ZelStringEqual(expected, sender);
        if (!matched)
            ZEL_LOG_WARNING(Signaling(), kFile, "vCard answer from %s does not answer the request for %s", hasFrom ? ZelStringCStr(&a->from) : "(self)",
                            ZelStringLength(&r->jid) != 0 ? ZelStringCStr(&r->jid) : "(self)");
        else if (a->type == ZEL_XMPPIQATTRSTYPE_Result && c != nullptr && c->choice == ZEL_XMPPIQCONTENT_VCard &&
                 ZelContactConstruct(&contact, sender, s->allocator) != nullptr) {
            made = true;
            taken = ReadVCard(&contact, &c->value.vCard);
            // An empty vCard is no vCard.
            const ZelXmppVCardImpl *v = ZelXmppVCardGetImpl_(&c->value.vCard);
            // The code depends on whether the vCard has fields at all, taken on whether one was
            // read. A vCard holding only field kinds that ReadVCard passes over gives a look-up
            // code 0, but causes no merge and no report.
            code = (v->presence[0] & 1u) != 0 && ZelVector_ZelXmppVCardFieldSize(&v->vCardField) != 0 ? 0 : 4;
        }
        if (fromMade) ZelStringDestruct(&from);
        if (ownMade) ZelStringDestruct(&own);
    }
    // A look-up gets the contact as the vCard describes it, without merging it into the map or
    // telling the listener. The pointer is valid only during the callback, because the contact is
    // destructed below. Without a callback, the user's own vCard is merged like any other, under
    // the own bare JID.
    if (r->callback != nullptr) {
        r->callback(code == 0 ? &contact : nullptr, code, r->data);
    } else if (taken && Merge(s, &contact)) {
        Tell(s, [&](ZelContactManagementListener *l) { (*l)->ContactUpdated(l, &s->contactsIface, &contact); });
    }
    if (made) ZelContactDestruct(&contact);
    ZelStringDestruct(&r->jid);
    ZelAllocatorDeallocate(s->allocator, r, sizeof *r);
    ZelXmppServiceRemoveReference(s);
}

// --- the contact-management table ----------------------------------------------------------

void SetListener(ZelContactManagement *contacts, ZelContactManagementListener *listener)
{
    // Once this returns, no other thread is still inside the previous listener through Tell, so
    // its owner may then dispose of it. Null switches reporting off.
    ZelXmppService *s = Of(contacts);
    ZelMutexLock(&s->listenerMutex);
    s->contactListener = listener;
    ZelMutexUnlock(&s->listenerMutex);
}

// Accepts a full or bare JID and looks up the bare one. On success out is a constructed copy that
// the caller must destruct; on null it was not constructed.
ZelContact *GetContact(ZelContactManagement *contacts, const ZelString *contactId, ZelContact *out)
{
    ZelXmppService *s = Of(contacts);
    ZelString id;
    if (contactId == nullptr || !Bare(&id, contactId)) return nullptr;
    ZelMutexLock(&s->contactMutex);
    const ZelContact *known = ZelContactMapFind(&s->contacts, &id);
    // Copied while the mutex is held, because another thread may change or erase the map entry as
    // soon as it is released.
    ZelContact *copy = known != nullptr ? ZelContactConstructCopy(out, known) : nullptr;
    ZelMutexUnlock(&s->contactMutex);
    ZelStringDestruct(&id);
    return copy;
}

// The own presence: NULL is available without status, else a ZelContactResource whose state
// and status are sent (its name is not used).
ZelBool UpdatePresence(ZelContactManagement *contacts, const void *presence)
{
    // Null selects the available state and no status text. The own-presence function reports 1 for
    // sent, which becomes the boolean here.
    const auto *r = static_cast<const ZelContactResource *>(presence);
    return ZelXmppServiceContactsSetOwnPresence(Of(contacts), r != nullptr ? r->presenceState : ZEL_CONTACTPRESENCESTATE_Available,
                                                r != nullptr ? &r->presenceStatus : nullptr) == 1;
}

ZelBool GetContactFromServer(ZelContactManagement *contacts, const ZelString *contactId, ZelContactManagementGetContactCallback callback,
                             void *data)
{
    ZelXmppService *s = Of(contacts);
    // A callback is required: with a null one, RequestVCard would treat the request as the
    // service's own and merge the answer instead of delivering it.
    if (contactId == nullptr || callback == nullptr) return false;
    // True means only that the request went out; the outcome arrives in the callback with its
    // code. After false the callback is not called.
    if (RequestVCard(s, contactId, callback, data)) return true;
    ZEL_LOG_ERROR(Signaling(), kFile, "Sending get contact request failed for contact: %s", ZelStringCStr(contactId));
    return false;
}

// Answers a subscription request: a known contact's state toward the user becomes subscribed
// (allowed) or none (blocked) and is reported; the answer goes out in every case.
void AnswerSubscription(ZelXmppService *s, const ZelString *subscriber, bool allow)
{
    // A subscriber that is null or not a JID is ignored altogether: nothing is stored, reported or
    // sent.
    ZelString jid;
    if (subscriber == nullptr || !Bare(&jid, subscriber)) return;
    ZelMutexLock(&s->contactMutex);
    // Only the fact that the contact is known leaves the lock, not the pointer, which could become
    // invalid after the unlock.
    const bool known = ZelContactMapFind(&s->contacts, &jid) != nullptr;
    ZelMutexUnlock(&s->contactMutex);
    ZelContact contact;
    // Starts from an empty contact with just the id and the one state that changes, so the merge
    // has no old copy of the other fields to write back. An unknown subscriber gets an answer but
    // no entry in the map.
    if (known && ZelContactConstruct(&contact, &jid, s->allocator) != nullptr) {
        contact.publicationState = allow ? ZEL_CONTACTSUBSCRIPTIONSTATE_Subscribed : ZEL_CONTACTSUBSCRIPTIONSTATE_NotSubscribed;
        contact.hasPublicationState = true;
        if (Merge(s, &contact)) Tell(s, [&](ZelContactManagementListener *l) { (*l)->ContactUpdated(l, &s->contactsIface, &contact); });
        ZelContactDestruct(&contact);
    }
    (void)SendPresence(s, &jid, allow ? ZEL_XMPPPRESENCEATTRSTYPE_Subscribed : ZEL_XMPPPRESENCEATTRSTYPE_Unsubscribed, nullptr);
    ZelStringDestruct(&jid);
}

void AllowSubscriber(ZelContactManagement *contacts, const ZelString *subscriber) { AnswerSubscription(Of(contacts), subscriber, true); }
void BlockSubscriber(ZelContactManagement *contacts, const ZelString *subscriber) { AnswerSubscription(Of(contacts), subscriber, false); }

// A roster "set" waiting for its answer: the contact it names, and whether it adds or removes.
struct RosterChange {
    ZelXmppService *service;
    // A copy, because the caller's contact is usually destructed before the answer arrives.
    ZelContact contact;
    bool adding;
};

// Reports the outcome and frees the record. A missing answer and an error both count as failure.
// The map is not touched here: additions were merged beforehand, and removals wait for the
// server's push.
void OnRosterChangeResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *r = static_cast<RosterChange *>(data);
    ZelXmppService *s = r->service;
    const bool success = response != nullptr && ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(response)->attrs)->type == ZEL_XMPPIQATTRSTYPE_Result;
    Tell(s, [&](ZelContactManagementListener *l) {
        if (r->adding) {
            // These two listener entries may be null and are tested, unlike the other entries
            // called in this code.
            if ((*l)->RosterContactAdded != nullptr) (*l)->RosterContactAdded(l, &s->contactsIface, &r->contact, success);
        } else if ((*l)->RosterContactRemoved != nullptr) {
            (*l)->RosterContactRemoved(l, &s->contactsIface, &r->contact, success);
        }
    });
    ZelContactDestruct(&r->contact);
    ZelAllocatorDeallocate(s->allocator, r, sizeof *r);
    ZelXmppServiceRemoveReference(s);
}

// Sends a roster "set" of one item for the contact (its id already normalised): with its name and
// groups when adding, with subscription "remove" otherwise.
bool SendRosterSet(ZelXmppService *s, const ZelContact *contact, bool adding)
{
    // Owned here until the send succeeds, then by OnRosterChangeResponse, the same arrangement as
    // for vCard requests. False means that no outcome will be reported.
    auto *r = static_cast<RosterChange *>(ZelAllocatorAllocate(s->allocator, sizeof(RosterChange)));
    if (r == nullptr) return false;
    r->service = s;
    r->adding = adding;
    if (ZelContactConstructCopy(&r->contact, contact) == nullptr) {
        ZelAllocatorDeallocate(s->allocator, r, sizeof *r);
        return false;
    }
    bool sent = false;
    ZelXmppRosterItem item;
    if (ZelXmppRosterItemConstructWithValuesCStr(&item, ZelStringCStr(&contact->id), s->allocator) != nullptr) {
        bool ok = true;
        // An empty name or group list is left out of the item instead of being sent as an empty
        // value.
        if (adding && ZelStringLength(&contact->name) != 0) ok = ZelXmppRosterItemSetName(&item, &contact->name) != nullptr;
        if (ok && adding && ZelVector_ZelStringSize(&contact->groups) != 0) ok = ZelXmppRosterItemSetGroup(&item, &contact->groups) != nullptr;
        // A removal carries just the JID and the subscription "remove"; name and groups would have
        // no meaning there.
        if (ok && !adding) ok = ZelXmppRosterItemSetSubscription(&item, ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_Remove) != nullptr;
        ZelXmppRosterQuery query;
        if (ok && ZelXmppRosterQueryConstructWithValues(&query, s->allocator) != nullptr) {
            ZelVector_ZelXmppRosterItem items;
            ZelVector_ZelXmppRosterItemConstruct(&items, s->allocator);
            ZelXmppIqContent content;
            ZelXmppIq iq;
            if (ZelVector_ZelXmppRosterItemPushBack(&items, &item) && ZelXmppRosterQuerySetItem(&query, &items) != nullptr &&
                ZelXmppIqContentConstructRosterQuery(&content, &query, s->allocator) != nullptr) {
                if (ZelXmppIqConstructWithValues(&iq, "1", ZEL_XMPPIQATTRSTYPE_Set, s->allocator) != nullptr) {
                    if (ZelXmppIqSetContent(&iq, &content) != nullptr) {
                        // Added before sending, as the response handler releases it; a failed send
                        // has no handler, so the next line but one takes it back.
                        ZelXmppServiceAddReference(s);
                        sent = ZelXmppSignalingConnectionSendIq(&s->connection, &iq, OnRosterChangeResponse, r) != nullptr;
                        if (!sent) ZelXmppServiceRemoveReference(s);
                    }
                    ZelXmppIqDestruct(&iq);
                }
                ZelXmppIqContentDestruct(&content);
            }
            ZelVector_ZelXmppRosterItemDestruct(&items);
            ZelXmppRosterQueryDestruct(&query);
        }
        ZelXmppRosterItemDestruct(&item);
    }
    // Both the contact copy and the record go back here, but only if no handler has taken them
    // over.
    if (!sent) {
        ZelContactDestruct(&r->contact);
        ZelAllocatorDeallocate(s->allocator, r, sizeof *r);
    }
    return sent;
}

// The contact under its normalised bare JID into *out (constructed); false when it has none.
bool Normalised(ZelContact *out, const ZelContact *contact)
{
    // On true the caller must destruct *out; on false it is not constructed. The caller's own
    // contact is never altered. A full JID is reduced to the bare one, so that the entry has the
    // same key as roster pushes and presences.
    ZelString jid;
    if (contact == nullptr || !Bare(&jid, &contact->id)) return false;
    bool ok = ZelContactConstructCopy(out, contact) != nullptr;
    if (ok && ZelStringAssign(&out->id, &jid) == nullptr) {
        ZelContactDestruct(out);
        ok = false;
    }
    ZelStringDestruct(&jid);
    return ok;
}

// Adds the contact to the roster: stored and reported at once, then the roster "set", a
// subscription request when the user does not follow the contact yet, and a vCard request.
ZelBool AddRosterContact(ZelContactManagement *contacts, const ZelContact *contact)
{
    ZelXmppService *s = Of(contacts);
    ZelContact c;
    if (!Normalised(&c, contact)) return false;
    // Merging first also brings the known subscription state into c, which the test further down
    // depends on. The listener thus hears of the contact before the server has confirmed it.
    if (Merge(s, &c)) Tell(s, [&](ZelContactManagementListener *l) { (*l)->ContactUpdated(l, &s->contactsIface, &c); });
    // The result says only that the request was sent; whether the server accepted it is reported
    // later through RosterContactAdded.
    const bool sent = SendRosterSet(s, &c, true);
    if (sent) {
        // Skipped when the user is already subscribed or a request is awaiting approval, and, like
        // the vCard request, when the roster set could not be sent.
        if (c.subscriptionState == ZEL_CONTACTSUBSCRIPTIONSTATE_NotSubscribed)
            (void)SendPresence(s, &c.id, ZEL_XMPPPRESENCEATTRSTYPE_Subscribe, nullptr);
        (void)RequestVCard(s, &c.id, nullptr, nullptr);
    }
    ZelContactDestruct(&c);
    return sent;
}

// Ends the subscription and asks the server to remove the contact; it stays stored until the
// server's push removes it.
ZelBool RemoveRosterContact(ZelContactManagement *contacts, const ZelContact *contact)
{
    // Nothing is merged or erased here. Should the server refuse, the contact remains stored, and
    // RosterContactRemoved reports the failure.
    ZelXmppService *s = Of(contacts);
    ZelContact c;
    if (!Normalised(&c, contact)) return false;
    (void)SendPresence(s, &c.id, ZEL_XMPPPRESENCEATTRSTYPE_Unsubscribe, nullptr);
    const bool sent = SendRosterSet(s, &c, false);
    ZelContactDestruct(&c);
    return sent;
}

// Filled by position, so the order must follow the fields of ZelContactManagementOps. Adding and
// removing have the same signature, as do allowing and blocking, so the compiler would not notice
// if either pair were swapped.
constexpr ZelContactManagementOps kContactOps = {SetListener,   AddRosterContact, RemoveRosterContact, GetContact, GetContactFromServer,
                                                 UpdatePresence, AllowSubscriber,  BlockSubscriber};

} // namespace

// Lets code outside this unit use the internal vCard reader under the same rules: the contact must
// already be constructed, and false means that nothing was read.
ZelBool ZelXmppServiceContactsReadVCard(ZelContact *contact, const ZelXmppVCard *vcard) { return ReadVCard(contact, vcard); }

// Has the same contract as GetContact, with the service in place of the interface: a non-null
// result is a copy for the caller to destruct.
ZelContact *ZelXmppServiceFindContact(ZelXmppService *service, ZelContact *out, const ZelString *jid)
{
    return GetContact(&service->contactsIface, jid, out);
}

// The map is constructed only after the mutex that guards it, so on false neither of them exists
// and there is nothing to destruct.
ZelBool ZelXmppServiceContactsConstruct(ZelXmppService *s)
{
    s->contactsIface.ops = &kContactOps;
    s->contactsIface.owner = s;
    s->contactListener = nullptr;
    if (ZelMutexConstruct(&s->contactMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return false;
    ZelContactMapConstruct(&s->contacts, s->allocator);
    return true;
}

// Takes no lock, so no other thread may still be using the contacts. The map goes before its
// mutex, in reverse order of construction.
void ZelXmppServiceContactsDestruct(ZelXmppService *s)
{
    ZelContactMapDestruct(&s->contacts);
    ZelMutexDestruct(&s->contactMutex);
}

// Sends an empty roster query, which asks for the whole roster, and then requests the user's own
// vCard. The two do not depend on each other: a roster request that could not be sent does not
// stop the vCard request.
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
                // OnRosterResponse gets the service itself as its data, so this reference is all
                // that keeps it alive until the answer.
                ZelXmppServiceAddReference(s);
                sent = ZelXmppSignalingConnectionSendIq(&s->connection, &iq, OnRosterResponse, s) != nullptr;
                if (!sent) ZelXmppServiceRemoveReference(s);
            }
            ZelXmppIqDestruct(&iq);
        }
        ZelXmppIqContentDestruct(&content);
    }
    ZelXmppRosterQueryDestruct(&query);
    // During a logout a failed send is expected, so it is logged as information and not as an
    // error.
    if (!sent && ZelXmppSignalingConnectionIsLeaving(&s->connection))
        ZEL_LOG_INFO(Signaling(), kFile, "Roster request cancelled by the logout");
    else if (!sent)
        ZEL_LOG_ERROR(Signaling(), kFile, "Roster request not sent");
    (void)RequestVCard(s, nullptr, nullptr, nullptr);
}

// Handles each item by itself: one with an unreadable JID, or one that cannot be built, is skipped
// and the rest still take effect. An IQ without a roster query is ignored.
void ZelXmppServiceContactsProcessRosterPush(ZelXmppService *s, const ZelXmppIq *request)
{
    const ZelXmppRosterQuery *query = RosterOf(request);
    if (query == nullptr) return;
    const ZelVector_ZelXmppRosterItem *items = ItemsOf(query);
    for (ZelSizeT n = 0; n < ZelVector_ZelXmppRosterItemSize(items); ++n) {
        const ZelXmppRosterItem *item = ZelVector_ZelXmppRosterItemAt(items, n);
        const ZelXmppRosterItemAttrsImpl *a = ZelXmppRosterItemAttrsGetImpl_(&ZelXmppRosterItemGetImpl_(item)->attrs);
        // Checked before FromRosterItem, which knows no "remove" and would turn the item into an
        // unsubscribed contact and store it.
        if ((a->presence[0] & 8u) != 0 && a->subscription == ZEL_XMPPROSTERITEMATTRSSUBSCRIPTION_Remove) {
            ZelString jid;
            if (!Bare(&jid, &a->jid)) continue;
            ZelMutexLock(&s->contactMutex);
            (void)ZelContactMapErase(&s->contacts, &jid);
            ZelMutexUnlock(&s->contactMutex);
            // Called even if the erase found nothing, so the listener may be told of the removal
            // of a contact it never saw. The JID is destructed right after the call.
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

// Builds a contact that holds only what this presence changes, then merges and reports it. A
// presence without "from" cannot be attributed to anyone and is dropped.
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
    // No type at all means available, so the absence of the attribute has to be kept apart from
    // each of its values.
    const bool typed = (a->presence[0] & 8u) != 0;
    bool changed = false;
    if (typed && a->type == ZEL_XMPPPRESENCEATTRSTYPE_Error) {
        ZEL_LOG_ERROR(Signaling(), kFile, "<presence> message failed");
    } else if (typed && a->type == ZEL_XMPPPRESENCEATTRSTYPE_Subscribe) {
        // Directions matter in these branches: an incoming "subscribe" concerns their view of the
        // user and sets the publication state, while "subscribed" and "unsubscribed" answer the
        // user's own request and set the subscription state.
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
        // Serves as "no time given": it is turned into a null pointer below unless a readable
        // delay stamp replaces it.
        ZelTime when = ZEL_TIME_INFINITE;
        const ZelSizeT count = (impl->presence[0] & 1u) != 0 ? ZelVector_ZelXmppPresenceC0Size(&impl->C0) : 0;
        for (ZelSizeT n = 0; n < count; ++n) {
            // Children may come in any order, and the last of a kind wins. The show value counts
            // only while available, so an "unavailable" presence with a show child stays
            // unavailable.
            const ZelXmppPresenceC0Impl *c = ZelXmppPresenceC0GetImpl_(ZelVector_ZelXmppPresenceC0At(&impl->C0, n));
            if (c->choice == ZEL_XMPPPRESENCEC0_Show && available) state = ZelXmppPresenceStateFromShow(c->value.show);
            else if (c->choice == ZEL_XMPPPRESENCEC0_Status) status = &ZelXmppStatusGetImpl_(&c->value.status)->text;
            else if (c->choice == ZEL_XMPPPRESENCEC0_Delay) {
                const ZelString *stamp = &ZelXmppDelayElementAttrsGetImpl_(&ZelXmppDelayElementGetImpl_(&c->value.delay)->attrs)->stamp;
                ZelTime t;
                // An unreadable stamp is passed over, and the presence is stored as if it had no
                // delay.
                if (ZelXmppDateTimeConstructFromString(&t, ZelStringCStr(stamp)) != nullptr) when = t;
            }
        }
        ZelString empty;
        ZelStringConstructDefault(&empty, s->allocator);
        // Uses the full "from", resource included, so that two devices of one contact keep
        // separate entries under the same bare JID. An absent status is passed as an empty string.
        changed = ZelContactSetResourcePresence(&contact, &a->from, static_cast<ZelContactPresenceState>(state),
                                                status != nullptr ? status : &empty, when == ZEL_TIME_INFINITE ? nullptr : &when);
        ZelStringDestruct(&empty);
    }
    // "probe" and "unsubscribe" change nothing here.
    if (changed && Merge(s, &contact)) Tell(s, [&](ZelContactManagementListener *l) { (*l)->ContactUpdated(l, &s->contactsIface, &contact); });
    ZelContactDestruct(&contact);
}

// Returns 1 if the presence went out, else 0. A child that cannot be built stops the whole send,
// so the server never gets a state without the status that belongs to it.
ZelInt ZelXmppServiceContactsSetOwnPresence(ZelXmppService *s, ZelInt state, const ZelString *status)
{
    ZelVector_ZelXmppPresenceC0 children;
    ZelVector_ZelXmppPresenceC0Construct(&children, s->allocator);
    bool ok = true;
    ZelXmppShow show;
    // Some states may have no show value; the conversion then returns false and the presence goes
    // out without that child, which is not an error. Unavailable is expressed by the stanza type
    // instead.
    if (state != ZEL_CONTACTPRESENCESTATE_Unavailable && ZelXmppShowFromPresenceState(state, &show)) {
        ZelXmppPresenceC0 child;
        ok = ZelXmppPresenceC0ConstructShow(&child, show, s->allocator) != nullptr;
        if (ok) {
            ok = ZelVector_ZelXmppPresenceC0PushBack(&children, &child);
            ZelXmppPresenceC0Destruct(&child);
        }
    }
    // Applies to unavailable too, so a parting message can go with the sign-off. A null or empty
    // status adds no child.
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
    // Stays 0 if a child failed. Otherwise the presence goes to the server without a "to":
    // unavailable maps to that type, and any other state to -1, which leaves the type out.
    ZelInt sent = 0;
    if (ok)
        sent = SendPresence(s, nullptr, state == ZEL_CONTACTPRESENCESTATE_Unavailable ? static_cast<ZelInt>(ZEL_XMPPPRESENCEATTRSTYPE_Unavailable) : -1,
                            &children);
    ZelVector_ZelXmppPresenceC0Destruct(&children);
    // Any positive result of the connection becomes 1, the value UpdatePresence compares with;
    // zero and negative results become 0.
    return sent > 0 ? 1 : 0;
}
