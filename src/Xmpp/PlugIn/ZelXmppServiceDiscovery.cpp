// The discovery walk of the XMPP service: every time the session comes up it asks the server's
// domain for its identities and features, follows the items of whatever offers disco#items, and
// files every entity with a known identity or feature among the discovered services. A
// directory is asked for its search forms and offered once they are in, filed by kind among the
// search services. The walk ends when every request is answered, or when its timer fires first;
// either way the owner's services-changed callbacks get one final call without a record and
// "more" false.
//
// Each request sent holds a reference on the service until its answer (or time-out) arrives.
#include <cstring>

#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "Xmpp/ZelXmppJid.h"
#include "Xsd/ZelXmppAdvancedSearchXsd.h"
#include "Xsd/ZelXmppDiscoInfoXsd.h"
#include "Xsd/ZelXmppDiscoItemsXsd.h"
#include "Xsd/ZelXmppHelloXsd.h"
#include "Xsd/ZelXmppMessageCursorXsd.h"
#include "Xsd/ZelXmppMessageReceiptsXsd.h"
#include "Xsd/ZelXmppMucHistoryXsd.h"
#include "Xsd/ZelXmppMucUniqueXsd.h"
#include "Xsd/ZelXmppSearchXsd.h"
#include "Xsd/ZelXmppUpdateDiscoXsd.h"

namespace {

constexpr const char *kFile = "Xmpp/PlugIn/ZelXmppServiceDiscovery";

using zel::protocolstack::Signaling;

// Log arguments go through here, so a null address prints as an empty string instead of reaching
// %s as a null pointer.
const char *Text(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : ""; }

// One row ties a category and type pair, both of which must match, to a bit number in a record's
// identities.
struct IdentityBit {
    const char *category;
    const char *type;
    ZelUint bit;
};
// Two pairs may share a bit: conference/multimedia and tesmo/muc both set bit 1, so either one
// marks a room service. The directory rows, bits 2 to 4, must stay in step with kKindIdentity,
// which looks the same bits up by search kind.
constexpr IdentityBit kIdentityBits[] = {
    {"conference", "text", 0},    {"conference", "multimedia", 1}, {"tesmo", "muc", 1},  {"directory", "user", 2},
    {"directory", "chatroom", 3}, {"directory", "message", 4},     {"tesmo", "admin", 5}, {"tesmo", "svcs", 6},
};
struct FeatureBit {
    const char *var;
    ZelUint bit;
};
// These features count as known and are enough to get an entity filed. The namespaces that
// ReadInfo compares by hand (items, search, hello, update-disco) are not in the table, so they
// steer follow-up requests but do not make an entity worth filing.
constexpr FeatureBit kFeatureBits[] = {
    {ZELXMPPMUCHISTORY_NAMESPACE, ZEL_XMPPSERVICE_FEATURE_History},
    {ZELXMPPMUCUNIQUE_NAMESPACE, ZEL_XMPPSERVICE_FEATURE_UniqueRoomNames},
    {ZELXMPPMESSAGERECEIPTS_NAMESPACE, ZEL_XMPPSERVICE_FEATURE_Receipts},
    {ZELXMPPMESSAGECURSOR_NAMESPACE, ZEL_XMPPSERVICE_FEATURE_Cursors},
};

// Declared ahead because the walk is recursive: reading an info answer sends items queries, and an
// items answer sends info queries.
void OnDiscoInfoResult(ZelTransaction *, const ZelXmppIq *response, void *data);
void OnDiscoItemsResult(ZelTransaction *, const ZelXmppIq *response, void *data);

// Counts a request; the timer starts with the first of a walk, or again when it is not running.
void Count(ZelXmppService *s)
{
    ZelMutexLock(&s->servicesMutex);
    // The old value is tested, so "first" is true when the count goes from 0 to 1.
    const bool first = s->outstandingDiscovery++ == 0;
    if ((first || !ZelTimerPending(&s->discoveryTimer)) && s->timerManager != nullptr)
        (void)ZelTimerStart(&s->discoveryTimer, ZEL_XMPPSERVICE_DISCOVERY_TIMEOUT);
    ZelMutexUnlock(&s->servicesMutex);
}

// An IQ "get" to `to` with the content; counted, holding a reference on the service until its
// callback. A request that cannot be sent is counted down at once.
void SendGet(ZelXmppService *s, const ZelString *to, ZelXmppIqContent *content, ZelXmppIqCallback callback)
{
    // Counted before the send, since the answer may be handled on another thread before this
    // function returns. Counting afterwards could let that answer find a count of 0.
    Count(s);
    ZelXmppIq iq;
    bool sent = false;
    if (ZelXmppIqConstructWithValues(&iq, "0", ZEL_XMPPIQATTRSTYPE_Get, s->allocator) != nullptr) {
        if (ZelXmppIqSetContent(&iq, content) != nullptr && ZelXmppIqSetTo(&iq, to) != nullptr) {
            // The reference is taken before the send for the same reason: the callback gives it
            // back and may run early. When the send fails no callback is expected, so it is
            // returned here.
            ZelXmppServiceAddReference(s);
            sent = ZelXmppSignalingConnectionSendIq(&s->connection, &iq, callback, s) != nullptr;
            if (!sent) ZelXmppServiceRemoveReference(s);
        }
        ZelXmppIqDestruct(&iq);
    }
    if (!sent) {
        if (ZelXmppSignalingConnectionIsLeaving(&s->connection))
            ZEL_LOG_INFO(Signaling(), kFile, "Discovery request to %s cancelled by the logout", Text(to));
        else
            ZEL_LOG_WARNING(Signaling(), kFile, "Discovery request to %s not sent", Text(to));
        // This can end the walk on the spot. If the query to the domain is the one request and
        // cannot be sent, the count goes 1, 0 and discovery is declared complete.
        ZelXmppServiceDecrementDiscoCount(s);
    }
}

void SendItemsQuery(ZelXmppService *s, const ZelString *to)
{
    ZelXmppDiscoItemsQuery query;
    ZelXmppIqContent content;
    bool built = false;
    if (ZelXmppDiscoItemsQueryConstruct(&query, s->allocator) != nullptr) {
        built = ZelXmppIqContentConstructDiscoItemsQuery(&content, &query, s->allocator) != nullptr;
        ZelXmppDiscoItemsQueryDestruct(&query);
    }
    if (!built) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Items query to %s not built: out of memory", Text(to));
        // Nothing has been counted or referenced at this point, so there is nothing to undo;
        // SendGet does both.
        return;
    }
    SendGet(s, to, &content, OnDiscoItemsResult);
    ZelXmppIqContentDestruct(&content);
}

// A request without answer ("set" for update-disco, "get" for identify).
bool SendUnanswered(ZelXmppService *s, const ZelString *to, ZelXmppIqAttrsType type, ZelXmppIqContent *content)
{
    // Sent without a callback, and neither counted nor holding a reference, so the walk does not
    // wait for it and a failure shows up in the return value alone.
    ZelXmppIq iq;
    if (ZelXmppIqConstructWithValues(&iq, "0", type, s->allocator) == nullptr) return false;
    const bool sent = ZelXmppIqSetContent(&iq, content) != nullptr && ZelXmppIqSetTo(&iq, to) != nullptr &&
                      ZelXmppSignalingConnectionSendIq(&s->connection, &iq, nullptr, nullptr) != nullptr;
    ZelXmppIqDestruct(&iq);
    return sent;
}

void SendUpdateDisco(ZelXmppService *s, const ZelString *to)
{
    ZelXmppUpdateDiscoUpdateDisco update;
    ZelXmppIqContent content;
    if (ZelXmppUpdateDiscoUpdateDiscoConstruct(&update, s->allocator) == nullptr) return;
    if (ZelXmppIqContentConstructUpdateDisco(&content, &update, s->allocator) != nullptr) {
        (void)SendUnanswered(s, to, ZEL_XMPPIQATTRSTYPE_Set, &content);
        ZelXmppIqContentDestruct(&content);
    }
    ZelXmppUpdateDiscoUpdateDiscoDestruct(&update);
}

void SendIdentify(ZelXmppService *s, const ZelString *to)
{
    ZelXmppHelloIdentify identify;
    ZelXmppIqContent content;
    if (ZelXmppHelloIdentifyConstruct(&identify, s->allocator) == nullptr) return;
    if (ZelXmppIqContentConstructIdentify(&content, &identify, s->allocator) != nullptr) {
        (void)SendUnanswered(s, to, ZEL_XMPPIQATTRSTYPE_Get, &content);
        ZelXmppIqContentDestruct(&content);
    }
    ZelXmppHelloIdentifyDestruct(&identify);
}

// The query of a usable answer: a result from a sender whose content is that kind of query.
const ZelXmppIqContentImpl *ResultContent(const ZelXmppIq *response, ZelUint choice, const ZelString **from)
{
    // A request that got no answer arrives here as a null response and is treated like an unusable
    // one; the callbacks still count it down.
    if (response == nullptr) return nullptr;
    const ZelXmppIqAttrsImpl *a = ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(response)->attrs);
    // The sender's address is required because it becomes the name of the record and the target of
    // further requests.
    if (a->type != ZEL_XMPPIQATTRSTYPE_Result || (a->presence[0] & 1u) == 0 || ZelStringLength(&a->from) == 0) return nullptr;
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(response)->S0);
    if ((s0->presence[0] & 1u) == 0) return nullptr;
    // The content is a union told apart by its choice, so the choice has to match before a caller
    // reads the member for its kind of query. The pointers handed out lead into the response and
    // must not be used after the callback returns.
    const ZelXmppIqContentImpl *c = ZelXmppIqContentGetImpl_(&s0->content);
    if (c->choice != choice) return nullptr;
    *from = &a->from;
    return c;
}

// What ReadInfo learns beyond the record itself. The first four flags choose the follow-up
// requests; "any" decides whether the entity is filed at all.
struct Noted {
    bool legacySearch = false;
    bool advancedSearch = false;
    bool hello = false;
    bool updateDisco = false;
    bool any = false; // an identity or feature bit was set
};

// Reads the answer's identities and features into the record (logging them as it goes).
bool ReadInfo(ZelXmppService *s, const ZelXmppDiscoInfoQuery *query, ZelServiceInfo *info, Noted *noted)
{
    const ZelXmppDiscoInfoQueryImpl *q = ZelXmppDiscoInfoQueryGetImpl_(query);
    ZEL_LOG_INFO(Signaling(), kFile, "Info for %s: {", ZelStringCStr(&info->name));
    // An answer without identities and features is still a valid one: it yields true and leaves
    // the record and the flags untouched.
    if ((q->presence[0] & 1u) == 0) {
        ZEL_LOG_INFO(Signaling(), kFile, "}");
        return true;
    }
    const ZelXmppDiscoInfoQueryS0Impl *g = ZelXmppDiscoInfoQueryS0GetImpl_(&q->S0);
    const ZelSizeT identities = ZelVector_ZelXmppDiscoInfoIdentitySize(&g->identity);
    if (identities != 0) ZEL_LOG_INFO(Signaling(), kFile, "  Identities:");
    for (ZelSizeT n = 0; n < identities; ++n) {
        const ZelXmppDiscoInfoIdentity *identity = ZelVector_ZelXmppDiscoInfoIdentityAt(&g->identity, n);
        const ZelXmppDiscoInfoIdentityAttrsImpl *i = ZelXmppDiscoInfoIdentityAttrsGetImpl_(&ZelXmppDiscoInfoIdentityGetImpl_(identity)->attrs);
        if ((i->presence[0] & 1u) != 0)
            ZEL_LOG_INFO(Signaling(), kFile, "    %s/%s (%s)", ZelStringCStr(&i->category), ZelStringCStr(&i->type), ZelStringCStr(&i->name));
        else
            ZEL_LOG_INFO(Signaling(), kFile, "    %s/%s", ZelStringCStr(&i->category), ZelStringCStr(&i->type));
        // The table is searched to its end for each identity, and an entity with several
        // identities gathers several bits. A directory for both users and chatrooms ends up with
        // bits 2 and 3.
        for (const IdentityBit &b : kIdentityBits) {
            if (!ZelStringEqualCStr(&i->category, b.category) || !ZelStringEqualCStr(&i->type, b.type)) continue;
            // False stands for a bit that could not be stored, which the caller reports as out of
            // memory and answers by dropping the record.
            if (!ZelBitSetSet(&info->identities, b.bit)) return false;
            noted->any = true;
        }
    }
    const ZelSizeT features = ZelVector_ZelXmppDiscoInfoFeatureSize(&g->feature);
    if (features != 0) ZEL_LOG_INFO(Signaling(), kFile, "  Features:");
    for (ZelSizeT n = 0; n < features; ++n) {
        const ZelXmppDiscoInfoFeature *feature = ZelVector_ZelXmppDiscoInfoFeatureAt(&g->feature, n);
        const ZelString *var = &ZelXmppDiscoInfoFeatureAttrsGetImpl_(&ZelXmppDiscoInfoFeatureGetImpl_(feature)->attrs)->var;
        ZEL_LOG_INFO(Signaling(), kFile, "    %s", ZelStringCStr(var));
        // The items query leaves while the info request is still counted, so the count cannot
        // touch 0 in between: with the domain's info request alone it goes 1, 2 and back to 1. It
        // is sent even if the entity turns out to have nothing worth filing, which lets the walk
        // pass through it.
        if (ZelStringEqualCStr(var, ZELXMPPDISCOITEMS_NAMESPACE)) SendItemsQuery(s, &info->name);
        else if (ZelStringEqualCStr(var, ZELXMPPSEARCH_NAMESPACE)) noted->legacySearch = true;
        else if (ZelStringEqualCStr(var, ZELXMPPADVANCEDSEARCH_NAMESPACE)) noted->advancedSearch = true;
        else if (ZelStringEqualCStr(var, ZELXMPPHELLO_NAMESPACE)) noted->hello = true;
        else if (ZelStringEqualCStr(var, ZELXMPPUPDATEDISCO_NAMESPACE)) noted->updateDisco = true;
        // Separate from the chain above, because these bits belong to the record and also set
        // "any".
        for (const FeatureBit &b : kFeatureBits) {
            if (!ZelStringEqualCStr(var, b.var)) continue;
            if (!ZelBitSetSet(&info->features, b.bit)) return false;
            noted->any = true;
        }
    }
    ZEL_LOG_INFO(Signaling(), kFile, "}");
    return true;
}

// ---- search forms ----

// What a search-form request remembers until its answer.
struct FormRequest {
    // A plain pointer. The reference that keeps it valid is taken by RequestSearchForms and given
    // back at the end of OnSearchFields.
    ZelXmppService *service;
    // Also the index into the service's searchServices, which has one list per kind.
    ZelUint kind; // 0 users, 1 rooms, 2 messages
    bool roomService; // the entity has the room identity
    // Selects which fields TakeFields fills and which "supported" bit it sets.
    bool advanced;
};

// Indexed by kind: kind 1 gives bit 3, the directory/chatroom row of kIdentityBits.
constexpr ZelUint kKindIdentity[3] = {2, 3, 4}; // the directory identity of each kind

void OnSearchFields(const ZelString *jid, const ZelSearchFields *fields, void *data);

// Gives null when the memory is short; the caller then treats the form as one that could not be
// asked.
FormRequest *MakeRequest(ZelXmppService *s, ZelUint kind, bool roomService, bool advanced)
{
    auto *r = static_cast<FormRequest *>(ZelAllocatorAllocate(s->allocator, sizeof(FormRequest)));
    if (r != nullptr) *r = FormRequest{s, kind, roomService, advanced};
    return r;
}

// The allocator is reached through the request's service, so the service must still be alive: free
// the request before giving up the last reference.
void FreeRequest(FormRequest *r) { ZelAllocatorDeallocate(r->service->allocator, r, sizeof *r); }

// How many form requests the entity is going to get: one directory form (of the first of its
// kinds that can be asked), one advanced form per kind.
ZelUint PlannedForms(const ZelServiceInfo *info, const Noted &noted)
{
    // Example: a directory of users and chatrooms offering both search features has two kinds, so
    // it awaits 1 + 2 = 3 forms; with the plain search feature alone it awaits 1. Without a
    // directory identity the result is 0 and File notifies the record at once.
    ZelUint kinds = 0;
    for (ZelUint kind = 0; kind < 3; ++kind)
        if (ZelBitSetTest(&info->identities, kKindIdentity[kind])) ++kinds;
    return (noted.legacySearch && kinds != 0 ? 1 : 0) + (noted.advancedSearch ? kinds : 0);
}

// One awaited form is done with (answered, or never sent): the record is notified once it
// awaits none. Called without the services mutex.
void FormDone(ZelXmppService *s, const ZelString *jid)
{
    ZelMutexLock(&s->servicesMutex);
    ZelServiceInfo *info = ZelXmppServiceFindServiceInfo(s, ZelStringCStr(jid));
    // The order of the tests matters. A record that is gone, for instance removed by the time-out,
    // or that awaits nothing is left alone, and the count is lowered only after that, so it cannot
    // wrap below 0. Of three awaited forms, the third call is the one that gets past here.
    if (info == nullptr || info->pendingQueries == 0 || --info->pendingQueries != 0) {
        ZelMutexUnlock(&s->servicesMutex);
        return;
    }
    // The request being handled is still counted when this runs: the search form itself when
    // called from OnSearchFields, the info request when called from RequestSearchForms. A count of
    // 1 therefore means nothing else is on its way.
    const bool last = s->outstandingDiscovery == 1;
    // Set under the mutex, together with the test. It makes ZelXmppServiceDecrementDiscoCount
    // leave out its own closing call, because this record's notification already carries "more"
    // false.
    if (last) s->finalNotification = true;
    // The callbacks run without the mutex, and by then the vector may have moved or erased the
    // record, so they are given a copy.
    ZelServiceInfo copy;
    const bool copied = ZelServiceInfoConstructCopy(&copy, info) != nullptr;
    ZelMutexUnlock(&s->servicesMutex);
    if (!copied) return;
    ZelXmppServiceNotifyServicesChangedOne(s, &copy, !last);
    ZelServiceInfoDestruct(&copy);
}

// Asks search management for the entity's forms, each counted as a request of the walk; the
// record, filed already, awaits as many as PlannedForms said. A form that cannot be asked is
// done with at once. The services mutex is not held: the answers come on another thread.
void RequestSearchForms(ZelXmppService *s, const ZelServiceInfo *info, const Noted &noted)
{
    const bool roomService = ZelBitSetTest(&info->identities, ZEL_XMPPSERVICE_IDENTITY_Muc);
    // The first pass asks for the directory form, the second for the advanced forms. PlannedForms
    // must count the same way, or the record would be notified too early or keep waiting.
    for (int pass = 0; pass < 2; ++pass) {
        const bool advanced = pass == 1;
        if (advanced ? !noted.advancedSearch : !noted.legacySearch) continue;
        bool tried = false, asked = false;
        // The directory pass stops at the first kind whose request went out; the advanced pass
        // goes through every kind. If the directory request fails for users but succeeds for
        // chatrooms, one answer is still due and the planned number holds.
        for (ZelUint kind = 0; kind < 3 && !(asked && !advanced); ++kind) {
            if (!ZelBitSetTest(&info->identities, kKindIdentity[kind])) continue;
            tried = true;
            FormRequest *r = MakeRequest(s, kind, roomService, advanced);
            // Count and reference come before the request, as in SendGet, because its answer may
            // be handled before the call returns.
            Count(s);
            ZelXmppServiceAddReference(s);
            asked = r != nullptr && (advanced ? ZelXmppSearchManagementGetFieldsAdvanced(&s->searchManagement.iface, &info->name, kind, OnSearchFields, r)
                                              : ZelXmppSearchManagementGetFields(&s->searchManagement.iface, &info->name, OnSearchFields, r));
            // No answer will come, so everything taken for this request is given back here.
            // Freeing the request after the reference works because OnDiscoInfoResult, which
            // called us, still holds a reference of its own.
            if (!asked) {
                ZelXmppServiceRemoveReference(s);
                if (r != nullptr) FreeRequest(r);
                ZelXmppServiceDecrementDiscoCount(s);
                if (advanced) FormDone(s, &info->name);
            }
        }
        // The directory form is one request whichever kind it went out for.
        if (!advanced && tried && !asked) FormDone(s, &info->name);
    }
}

// Copies the answer's fields into the search service entry of the request's kind.
bool TakeFields(ZelSearchServiceInfo *entry, const ZelSearchFields *fields, bool advanced)
{
    // The "supported" bit is set last in both branches, after the copies succeeded. One entry can
    // take both forms in turn and then carries both bits.
    if (!advanced) {
        if (ZelVector_ZelSearchFieldAssign(&entry->fields, &fields->searchFields) == nullptr) return false;
        return ZelBitSetSet(&entry->supported, ZEL_SEARCHSERVICE_Simple);
    }
    return ZelVector_ZelSearchFieldAssign(&entry->advancedFields, &fields->searchFields) != nullptr &&
           ZelVector_ZelSearchFieldDescriptionAssign(&entry->returnFields, &fields->returnFields) != nullptr &&
           ZelVector_ZelSearchFieldDescriptionAssign(&entry->orderByFields, &fields->orderByFields) != nullptr &&
           ZelBitSetSet(&entry->supported, ZEL_SEARCHSERVICE_Advanced);
}

// Where a new search service of a room or message kind goes: the room service in front (behind
// the one the environment named, which stays first), anything else at the end.
ZelSizeT PlaceOf(ZelXmppService *s, const ZelVector_ZelSearchServiceInfo *list, ZelUint kind, const ZelString *jid, bool roomService)
{
    const ZelSizeT size = ZelVector_ZelSearchServiceInfoSize(list);
    // User directories are simply kept in order of arrival.
    if (kind == 0 || size == 0) return size;
    const ZelServiceInfo *first = ZelVector_ZelServiceInfoEmpty(&s->services) ? nullptr : ZelVector_ZelServiceInfoAt(&s->services, 0);
    // True when the entity being placed is itself the one the environment named, which sits first
    // among the services.
    const bool overriding = s->mucServiceOverride && first != nullptr && ZelStringEqual(&first->name, jid);
    if (!roomService && !overriding) return size;
    // The named service already heads this list, so the new one goes right behind it: [named, a]
    // becomes [named, new, a]. If the named one has not arrived in this list yet, the new one
    // takes position 0 and is pushed back when the named one comes.
    if (s->mucServiceOverride && !overriding && first != nullptr && ZelStringEqual(&ZelVector_ZelSearchServiceInfoAt(list, 0)->name, &first->name))
        return 1;
    return 0;
}

void OnSearchFields(const ZelString *jid, const ZelSearchFields *fields, void *data)
{
    auto *r = static_cast<FormRequest *>(data);
    ZelXmppService *s = r->service;
    // A failed request leaves the record waiting: it is never offered, and goes at the time-out.
    if (fields != nullptr && fields->result == 0) {
        ZelMutexLock(&s->servicesMutex);
        // The time-out may have erased the record while the form was on its way. The form is then
        // discarded, so no search entry is made for an entity that is not among the services.
        const bool known = ZelXmppServiceFindServiceInfo(s, ZelStringCStr(jid)) != nullptr;
        bool kept = true;
        if (known) {
            ZelVector_ZelSearchServiceInfo *list = &s->searchServices[r->kind];
            ZelSearchServiceInfo *entry = nullptr;
            // The directory and the advanced form of one kind arrive separately, in either order.
            // Looking for the entry by name first makes them share it.
            for (ZelSizeT n = 0; n < ZelVector_ZelSearchServiceInfoSize(list) && entry == nullptr; ++n)
                if (ZelStringEqual(&ZelVector_ZelSearchServiceInfoAt(list, n)->name, jid)) entry = ZelVector_ZelSearchServiceInfoAt(list, n);
            if (entry != nullptr) {
                kept = TakeFields(entry, fields, r->advanced);
            } else {
                ZelSearchServiceInfo made;
                kept = ZelSearchServiceInfoConstruct(&made, ZelStringCStr(jid), s->allocator) != nullptr;
                if (kept) {
                    // The position may equal the size of the list, which inserts at the end.
                    const ZelSizeT at = PlaceOf(s, list, r->kind, jid, r->roomService);
                    kept = TakeFields(&made, fields, r->advanced) &&
                           ZelVector_ZelSearchServiceInfoInsert(list, ZelVector_ZelSearchServiceInfoAt(list, at), &made) != nullptr;
                    ZelSearchServiceInfoDestruct(&made);
                }
            }
        }
        ZelMutexUnlock(&s->servicesMutex);
        if (!kept) ZEL_LOG_ERROR(Signaling(), kFile, "Search form of %s not kept: out of memory", ZelStringCStr(jid));
        // Runs even if the form could not be kept, so that a shortage of memory does not leave the
        // record waiting. It comes after the unlock because FormDone locks the mutex itself, and
        // before the count goes down because FormDone reads that count.
        if (known) FormDone(s, jid);
    }
    // An answer after the walk ended is not counted.
    ZelMutexLock(&s->servicesMutex);
    const bool complete = s->discoveryComplete;
    ZelMutexUnlock(&s->servicesMutex);
    if (!complete) ZelXmppServiceDecrementDiscoCount(s);
    // The request goes first, since freeing it needs the service's allocator; the reference may be
    // the last one, so nothing may touch the service after it.
    FreeRequest(r);
    ZelXmppServiceRemoveReference(s);
}

// Files the record: a known name is replaced in place; a room service goes in front (behind the
// one the environment named), anything else at the end. Gives the record's notification when no
// search form is awaited for it.
void File(ZelXmppService *s, const ZelServiceInfo *info)
{
    ZelMutexLock(&s->servicesMutex);
    bool ok;
    // An entity can be reported again, in a later walk or through another item. Replacing its
    // record keeps its position and avoids a duplicate, and the new number of awaited forms
    // replaces the old one.
    if (ZelServiceInfo *known = ZelXmppServiceFindServiceInfo(s, ZelStringCStr(&info->name))) {
        ok = ZelServiceInfoAssign(known, info) != nullptr;
    } else {
        ZelSizeT at = ZelVector_ZelServiceInfoSize(&s->services);
        // Here "at" still holds the size, so the test asks whether a first service exists to stay
        // behind. With an override and two services a room service goes to 1; without an override
        // it goes to 0.
        if (ZelBitSetTest(&info->identities, ZEL_XMPPSERVICE_IDENTITY_Muc)) at = s->mucServiceOverride && at > 0 ? 1 : 0;
        ok = ZelVector_ZelServiceInfoInsert(&s->services, ZelVector_ZelServiceInfoAt(&s->services, at), info) != nullptr;
    }
    if (!ok) {
        ZelMutexUnlock(&s->servicesMutex);
        ZEL_LOG_ERROR(Signaling(), kFile, "Service %s not kept: out of memory", ZelStringCStr(&info->name));
        return;
    }
    // FormDone gives the notification later, when the last awaited form is done with.
    if (info->pendingQueries != 0) {
        ZelMutexUnlock(&s->servicesMutex);
        return;
    }
    // The info request that led here is counted down after File returns, so 1 means it is the
    // last. If ReadInfo has just sent an items query the count is at least 2, and the record is
    // notified with "more" true.
    const bool last = s->outstandingDiscovery == 1;
    if (last) s->finalNotification = true;
    ZelMutexUnlock(&s->servicesMutex);
    ZelXmppServiceNotifyServicesChangedOne(s, info, !last);
}

void OnDiscoInfoResult(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *s = static_cast<ZelXmppService *>(data);
    const ZelString *from = nullptr;
    if (const ZelXmppIqContentImpl *c = ResultContent(response, ZEL_XMPPIQCONTENT_DiscoInfoQuery, &from)) {
        ZelServiceInfo info;
        Noted noted;
        if (ZelServiceInfoConstruct(&info, ZelStringCStr(from), s->allocator) != nullptr) {
            // Whatever shows features is a remote component to talk to; one that cannot be kept
            // is not filed either.
            const bool read = ReadInfo(s, &c->value.discoInfoQuery, &info, &noted) &&
                              ZelXmppComponentManagement2AddDiscovered(&s->componentManagement, from, &c->value.discoInfoQuery, s->timerManager);
            // The component is registered once ReadInfo has succeeded, whether or not the entity
            // has a known identity or feature; filing it as a service additionally needs "any".
            if (!read) {
                ZEL_LOG_ERROR(Signaling(), kFile, "Info for %s dropped: out of memory", ZelStringCStr(from));
            } else if (noted.any) {
                // The record waits for its search forms before it is notified.
                info.pendingQueries = PlannedForms(&info, noted);
                // Filed before any form is requested: an answer on another thread looks the record
                // up by name and would find nothing. The awaited number has to be in it by then.
                // FormDone lowers the filed copy, not this local one, so the test below still sees
                // the planned number.
                File(s, &info);
                if (info.pendingQueries != 0) RequestSearchForms(s, &info, noted);
                // Greetings belong to a running walk. An info answer that comes in after the
                // time-out is still filed, but no hello, identify or update-disco follows it.
                ZelMutexLock(&s->servicesMutex);
                const bool complete = s->discoveryComplete;
                ZelMutexUnlock(&s->servicesMutex);
                if (noted.hello && !complete) {
                    // The two sides greet differently: a room component asks a services component
                    // to identify itself, while a services component sends its hello to a room
                    // component straight away. Other roles do neither.
                    if (s->role == ZEL_XMPPSERVICEROLE_Room && ZelBitSetTest(&info.identities, ZEL_XMPPSERVICE_IDENTITY_Services))
                        SendIdentify(s, from);
                    else if (s->role == ZEL_XMPPSERVICEROLE_Services && ZelBitSetTest(&info.identities, ZEL_XMPPSERVICE_IDENTITY_Muc))
                        ZelXmppServiceSendHello(s, from);
                }
                if (noted.updateDisco && !complete && s->role != ZEL_XMPPSERVICEROLE_Client) SendUpdateDisco(s, from);
            }
            ZelServiceInfoDestruct(&info);
        }
    } else if (response != nullptr) {
        ZEL_LOG_DEBUG(Signaling(), kFile, "Info request answered without usable info");
    }
    // Last on purpose: the queries sent above are counted by now, so the walk does not end between
    // an answer and its follow-ups. The reference goes after it, because counting down still uses
    // the service.
    ZelXmppServiceDecrementDiscoCount(s);
    ZelXmppServiceRemoveReference(s);
}

void OnDiscoItemsResult(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *s = static_cast<ZelXmppService *>(data);
    const ZelString *from = nullptr;
    if (const ZelXmppIqContentImpl *c = ResultContent(response, ZEL_XMPPIQCONTENT_DiscoItemsQuery, &from)) {
        ZEL_LOG_INFO(Signaling(), kFile, "Items for %s: {", ZelStringCStr(from));
        const ZelXmppDiscoItemsQueryImpl *q = ZelXmppDiscoItemsQueryGetImpl_(&c->value.discoItemsQuery);
        if ((q->presence[0] & 1u) != 0) {
            const ZelXmppDiscoItemsQueryS0Impl *g = ZelXmppDiscoItemsQueryS0GetImpl_(&q->S0);
            for (ZelSizeT n = 0; n < ZelVector_ZelXmppDiscoItemsItemSize(&g->item); ++n) {
                const ZelXmppDiscoItemsItem *item = ZelVector_ZelXmppDiscoItemsItemAt(&g->item, n);
                const ZelXmppDiscoItemsItemAttrsImpl *i = ZelXmppDiscoItemsItemAttrsGetImpl_(&ZelXmppDiscoItemsItemGetImpl_(item)->attrs);
                // Bit 0 of the presence mask stands for the optional name, bit 1 for the optional
                // node.
                const bool named = (i->presence[0] & 1u) != 0, node = (i->presence[0] & 2u) != 0;
                if (node) {
                    // A node of an entity is not an entity of its own: logged only.
                    if (named)
                        ZEL_LOG_INFO(Signaling(), kFile, "  %s (%s, %s)", ZelStringCStr(&i->name), ZelStringCStr(&i->jid), ZelStringCStr(&i->node));
                    else
                        ZEL_LOG_INFO(Signaling(), kFile, "  %s, %s", ZelStringCStr(&i->jid), ZelStringCStr(&i->node));
                    continue;
                }
                if (named) ZEL_LOG_INFO(Signaling(), kFile, "  %s (%s)", ZelStringCStr(&i->name), ZelStringCStr(&i->jid));
                else ZEL_LOG_INFO(Signaling(), kFile, "  %s", ZelStringCStr(&i->jid));
                // Each info query is counted before this items answer is counted down. With three
                // items and nothing else outstanding, the count goes 1, 4 and then 3.
                ZelXmppServiceDiscoverInfo(s, &i->jid);
            }
        }
        ZEL_LOG_INFO(Signaling(), kFile, "}");
    }
    ZelXmppServiceDecrementDiscoCount(s);
    ZelXmppServiceRemoveReference(s);
}

// Copies of the services into a vector given to the callbacks.
bool CopyServices(ZelXmppService *s, ZelVector_ZelServiceInfo *out) { return ZelVector_ZelServiceInfoAssign(out, &s->services) != nullptr; }

} // namespace

// Handles an info answer that did not come through SendGet. OnDiscoInfoResult ends by giving back
// one count and one reference, so both are taken first to keep the balance.
void ZelXmppServiceTakeDiscoInfoResult(ZelXmppService *s, const ZelXmppIq *response)
{
    Count(s);
    ZelXmppServiceAddReference(s);
    OnDiscoInfoResult(nullptr, response, s);
}

// The same balancing for an items answer: one count and one reference for OnDiscoItemsResult to
// give back.
void ZelXmppServiceTakeDiscoItemsResult(ZelXmppService *s, const ZelXmppIq *response)
{
    Count(s);
    ZelXmppServiceAddReference(s);
    OnDiscoItemsResult(nullptr, response, s);
}

void ZelXmppServiceSendHello(ZelXmppService *s, const ZelString *to)
{
    static constexpr const char *kRoles[] = {"client", "muc", "svcs", "admin", "other"};
    // Roles 0 to 3 pick their name by index; a value outside that range is announced as "other".
    const char *role = s->role >= 0 && s->role < 4 ? kRoles[s->role] : kRoles[4];
    ZelComponentProperties properties;
    // The properties are copied under the mutex and sent from the copy, so the mutex is not held
    // while the message goes out.
    ZelMutexLock(&s->servicesMutex);
    const bool copied = ZelComponentPropertiesConstructCopy(&properties, &s->componentProperties) != nullptr;
    ZelMutexUnlock(&s->servicesMutex);
    if (!copied) return;
    ZelXmppHelloHello hello;
    bool sent = false;
    if (ZelXmppHelloHelloConstructWithValues(&hello, &properties, role, s->allocator) != nullptr) {
        ZelXmppIqContent content;
        if (ZelXmppIqContentConstructHello(&content, &hello, s->allocator) != nullptr) {
            sent = SendUnanswered(s, to, ZEL_XMPPIQATTRSTYPE_Set, &content);
            ZelXmppIqContentDestruct(&content);
        }
        ZelXmppHelloHelloDestruct(&hello);
    }
    ZelComponentPropertiesDestruct(&properties);
    if (!sent) ZEL_LOG_WARNING(Signaling(), kFile, "Hello to %s not sent", Text(to));
}

void ZelXmppServiceDiscoverInfo(ZelXmppService *s, const ZelString *jid)
{
    const ZelString *own = ZelXmppSignalingConnectionGetLocalJid(&s->connection);
    // The server's items can include this very connection. Skipping it sends and counts nothing,
    // so the walk does not wait for it. While no local address is known the query goes out.
    if (own != nullptr && ZelStringEqual(own, jid)) {
        ZEL_LOG_DEBUG(Signaling(), kFile, "Ignoring self discovering: %s", ZelStringCStr(jid));
        return;
    }
    ZelXmppDiscoInfoQuery query;
    ZelXmppIqContent content;
    bool built = false;
    if (ZelXmppDiscoInfoQueryConstruct(&query, s->allocator) != nullptr) {
        built = ZelXmppIqContentConstructDiscoInfoQuery(&content, &query, s->allocator) != nullptr;
        ZelXmppDiscoInfoQueryDestruct(&query);
    }
    if (!built) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Info query to %s not built: out of memory", ZelStringCStr(jid));
        return;
    }
    SendGet(s, jid, &content, OnDiscoInfoResult);
    ZelXmppIqContentDestruct(&content);
}

void ZelXmppServiceStartDiscovery(ZelXmppService *s)
{
    ZelString domain;
    // The domain is guarded by the connection's own mutex, not the services mutex. The copy lets
    // the query be built and sent with neither held.
    ZelMutexLock(&s->connection.stateMutex);
    const bool copied = ZelStringConstructCopy(&domain, &s->connection.domain) != nullptr;
    ZelMutexUnlock(&s->connection.stateMutex);
    if (!copied) return;
    ZelMutexLock(&s->servicesMutex);
    // Cleared before the first request goes out. Were it still set from an earlier walk, info
    // answers would skip their greetings, search answers would not be counted down and the
    // time-out would return without doing anything.
    s->discoveryComplete = false;
    ZelMutexUnlock(&s->servicesMutex);
    ZelXmppServiceDiscoverInfo(s, &domain);
    ZelStringDestruct(&domain);
}

void ZelXmppServiceDecrementDiscoCount(ZelXmppService *s)
{
    ZelMutexLock(&s->servicesMutex);
    // The time-out sets the count to 0 while answers may still be on their way. Stopping here
    // keeps the count from wrapping and the walk from being completed twice.
    if (s->outstandingDiscovery == 0) {
        ZelMutexUnlock(&s->servicesMutex);
        ZEL_LOG_ERROR(Signaling(), kFile, "Discovery response received after timeout");
        return;
    }
    if (--s->outstandingDiscovery != 0) {
        ZelMutexUnlock(&s->servicesMutex);
        return;
    }
    s->discoveryComplete = true;
    // Tested and set in one locked step, so this function and the time-out cannot both give the
    // closing call. It is left out when the last record was already notified with "more" false.
    const bool notify = !s->finalNotification;
    s->finalNotification = true;
    ZelMutexUnlock(&s->servicesMutex);
    // Stopped after the unlock, as the timer's callback takes the same mutex. A callback that is
    // already under way finds discoveryComplete set and returns.
    if (s->timerManager != nullptr) (void)ZelTimerStop(&s->discoveryTimer);
    if (notify) ZelXmppServiceNotifyServicesChanged(s, nullptr, nullptr, false);
    ZEL_LOG_INFO(Signaling(), kFile, "Discovery complete");
}

ZelBool ZelXmppServiceOnDiscoveryTimeout(ZelTimer *, void *data)
{
    auto *s = static_cast<ZelXmppService *>(data);
    ZelMutexLock(&s->servicesMutex);
    // The last answer may have completed the walk just as the timer fired.
    if (s->discoveryComplete) {
        ZelMutexUnlock(&s->servicesMutex);
        return true;
    }
    // Whatever still waits for a search form is not known well enough to be offered.
    for (ZelSizeT n = 0; n < ZelVector_ZelServiceInfoSize(&s->services);) {
        ZelServiceInfo *info = ZelVector_ZelServiceInfoAt(&s->services, n);
        if (info->pendingQueries == 0) {
            ++n;
            continue;
        }
        // Forms that did arrive have already made search entries. A directory that received one of
        // three forms has an entry in one list while two are still awaited, and that entry has to
        // go along with the record.
        for (ZelVector_ZelSearchServiceInfo &list : s->searchServices) {
            for (ZelSizeT k = 0; k < ZelVector_ZelSearchServiceInfoSize(&list); ++k) {
                if (!ZelStringEqual(&ZelVector_ZelSearchServiceInfoAt(&list, k)->name, &info->name)) continue;
                ZelVector_ZelSearchServiceInfoErase(&list, ZelVector_ZelSearchServiceInfoAt(&list, k));
                // OnSearchFields keeps at most one entry per name in a list, so the search of this
                // list can end.
                break;
            }
        }
        // Erased after the lists, because the comparison above reads the name from this record.
        ZelVector_ZelServiceInfoErase(&s->services, info);
    }
    s->discoveryComplete = true;
    // Answers to the abandoned requests still arrive and release their references; with the count
    // at 0 ZelXmppServiceDecrementDiscoCount turns them away.
    s->outstandingDiscovery = 0;
    const bool notify = !s->finalNotification;
    s->finalNotification = true;
    ZelMutexUnlock(&s->servicesMutex);
    ZEL_LOG_WARNING(Signaling(), kFile, "Discovery timed out");
    if (notify) ZelXmppServiceNotifyServicesChanged(s, nullptr, nullptr, false);
    return true;
}

// Wraps one record in a vector, the form the callbacks take. File and FormDone release the
// services mutex before coming here.
void ZelXmppServiceNotifyServicesChangedOne(ZelXmppService *s, const ZelServiceInfo *info, ZelBool more)
{
    ZelVector_ZelServiceInfo one;
    ZelVector_ZelServiceInfoConstruct(&one, s->allocator);
    if (ZelVector_ZelServiceInfoPushBack(&one, info)) ZelXmppServiceNotifyServicesChanged(s, &one, nullptr, more);
    else ZEL_LOG_ERROR(Signaling(), kFile, "Service %s not notified: out of memory", ZelStringCStr(&info->name));
    ZelVector_ZelServiceInfoDestruct(&one);
}

void ZelXmppServiceAddServicesChangedCallback(ZelXmppService *s, void *callback, void *data)
{
    if (callback == nullptr) return;
    ZelMutexLock(&s->servicesMutex);
    // The vector is flat: callbacks at even positions, each followed by its data. Registering the
    // same pair again changes nothing and does not repeat the known services; the same callback
    // with other data counts as a new registration.
    for (ZelSizeT n = 0; n + 1 < ZelVector_ZelVoidPtrSize(&s->servicesChanged); n += 2) {
        void **pair = ZelVector_ZelVoidPtrAt(&s->servicesChanged, n);
        if (pair[0] == callback && pair[1] == data) {
            ZelMutexUnlock(&s->servicesMutex);
            return;
        }
    }
    // Remembered so that a failed second push can take the first one back. A lone callback without
    // its data would shift every later pair by one.
    const ZelSizeT size = ZelVector_ZelVoidPtrSize(&s->servicesChanged);
    if (!ZelVector_ZelVoidPtrPushBack(&s->servicesChanged, &callback) || !ZelVector_ZelVoidPtrPushBack(&s->servicesChanged, &data)) {
        while (ZelVector_ZelVoidPtrSize(&s->servicesChanged) > size) ZelVector_ZelVoidPtrPopBack(&s->servicesChanged);
        ZelMutexUnlock(&s->servicesMutex);
        ZEL_LOG_ERROR(Signaling(), kFile, "Services-changed callback not kept: out of memory");
        return;
    }
    // A late registration is told what is known now. With services known during a walk it gets
    // them with "more" true; with none known after the walk it gets a null list and "more" false.
    const bool known = !ZelVector_ZelServiceInfoEmpty(&s->services);
    const bool complete = s->discoveryComplete;
    if (!known && !complete) {
        // Nothing to tell yet: the next notification is the first.
        ZelMutexUnlock(&s->servicesMutex);
        return;
    }
    ZelVector_ZelServiceInfo copy;
    ZelVector_ZelServiceInfoConstruct(&copy, s->allocator);
    // Copied under the mutex and handed over after the unlock, so the callback may call back into
    // functions that lock it. The pair is already registered, so changes made from here on reach
    // it as ordinary notifications.
    const bool copied = !known || CopyServices(s, &copy);
    ZelMutexUnlock(&s->servicesMutex);
    if (copied)
        reinterpret_cast<ZelXmppServicesChangedCallback>(callback)(&s->iface, known ? &copy : nullptr, nullptr, !complete, data);
    else
        ZEL_LOG_ERROR(Signaling(), kFile, "Known services not given to a new callback: out of memory");
    ZelVector_ZelServiceInfoDestruct(&copy);
}
