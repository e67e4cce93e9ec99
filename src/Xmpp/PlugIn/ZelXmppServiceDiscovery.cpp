// The discovery walk of the XMPP service: every time the session comes up it asks the server's
// domain for its identities and features, follows the items of whatever offers disco#items, and
// files every entity with a known identity or feature among the discovered services. The walk
// ends when every request is answered, or when its timer fires first; either way the owner's
// services-changed callbacks get one final call without a record and "more" false.
//
// Each request sent holds a reference on the service until its answer (or time-out) arrives.
#include <cstring>

#include "Os/ZelLog.h"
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

ZelInt Signaling() { return ZelProtocolStackGetSignalingLogCategory(); }

const char *Text(const ZelString *s) { return s != nullptr ? ZelStringCStr(s) : ""; }

struct IdentityBit {
    const char *category;
    const char *type;
    ZelUint bit;
};
constexpr IdentityBit kIdentityBits[] = {
    {"conference", "text", 0},    {"conference", "multimedia", 1}, {"tesmo", "muc", 1},  {"directory", "user", 2},
    {"directory", "chatroom", 3}, {"directory", "message", 4},     {"tesmo", "admin", 5}, {"tesmo", "svcs", 6},
};
struct FeatureBit {
    const char *var;
    ZelUint bit;
};
constexpr FeatureBit kFeatureBits[] = {
    {ZELXMPPMUCHISTORY_NAMESPACE, ZEL_XMPPSERVICE_FEATURE_History},
    {ZELXMPPMUCUNIQUE_NAMESPACE, ZEL_XMPPSERVICE_FEATURE_UniqueRoomNames},
    {ZELXMPPMESSAGERECEIPTS_NAMESPACE, ZEL_XMPPSERVICE_FEATURE_Receipts},
    {ZELXMPPMESSAGECURSOR_NAMESPACE, ZEL_XMPPSERVICE_FEATURE_Cursors},
};

void OnDiscoInfoResult(ZelTransaction *, const ZelXmppIq *response, void *data);
void OnDiscoItemsResult(ZelTransaction *, const ZelXmppIq *response, void *data);

// Counts a request; the timer starts with the first of a walk, or again when it is not running.
void Count(ZelXmppService *s)
{
    ZelMutexLock(&s->servicesMutex);
    const bool first = s->outstandingDiscovery++ == 0;
    if ((first || !ZelTimerPending(&s->discoveryTimer)) && s->timerManager != nullptr)
        (void)ZelTimerStart(&s->discoveryTimer, ZEL_XMPPSERVICE_DISCOVERY_TIMEOUT);
    ZelMutexUnlock(&s->servicesMutex);
}

// An IQ "get" to `to` with the content; counted, holding a reference on the service until its
// callback. A request that cannot be sent is counted down at once.
void SendGet(ZelXmppService *s, const ZelString *to, ZelXmppIqContent *content, ZelXmppIqCallback callback)
{
    Count(s);
    ZelXmppIq iq;
    bool sent = false;
    if (ZelXmppIqConstructWithValues(&iq, "0", ZEL_XMPPIQATTRSTYPE_Get, s->allocator) != nullptr) {
        if (ZelXmppIqSetContent(&iq, content) != nullptr && ZelXmppIqSetTo(&iq, to) != nullptr) {
            ZelXmppServiceAddReference(s);
            sent = ZelXmppSignalingConnectionSendIq(&s->connection, &iq, callback, s) != nullptr;
            if (!sent) ZelXmppServiceRemoveReference(s);
        }
        ZelXmppIqDestruct(&iq);
    }
    if (!sent) {
        ZEL_LOG_WARNING(Signaling(), kFile, "Discovery request to %s not sent", Text(to));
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
        return;
    }
    SendGet(s, to, &content, OnDiscoItemsResult);
    ZelXmppIqContentDestruct(&content);
}

// A request without answer ("set" for update-disco, "get" for identify).
void SendUnanswered(ZelXmppService *s, const ZelString *to, ZelXmppIqAttrsType type, ZelXmppIqContent *content)
{
    ZelXmppIq iq;
    if (ZelXmppIqConstructWithValues(&iq, "0", type, s->allocator) == nullptr) return;
    if (ZelXmppIqSetContent(&iq, content) != nullptr && ZelXmppIqSetTo(&iq, to) != nullptr)
        (void)ZelXmppSignalingConnectionSendIq(&s->connection, &iq, nullptr, nullptr);
    ZelXmppIqDestruct(&iq);
}

void SendUpdateDisco(ZelXmppService *s, const ZelString *to)
{
    ZelXmppUpdateDiscoUpdateDisco update;
    ZelXmppIqContent content;
    if (ZelXmppUpdateDiscoUpdateDiscoConstruct(&update, s->allocator) == nullptr) return;
    if (ZelXmppIqContentConstructUpdateDisco(&content, &update, s->allocator) != nullptr) {
        SendUnanswered(s, to, ZEL_XMPPIQATTRSTYPE_Set, &content);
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
        SendUnanswered(s, to, ZEL_XMPPIQATTRSTYPE_Get, &content);
        ZelXmppIqContentDestruct(&content);
    }
    ZelXmppHelloIdentifyDestruct(&identify);
}

// The query of a usable answer: a result from a sender whose content is that kind of query.
const ZelXmppIqContentImpl *ResultContent(const ZelXmppIq *response, ZelUint choice, const ZelString **from)
{
    if (response == nullptr) return nullptr;
    const ZelXmppIqAttrsImpl *a = ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(response)->attrs);
    if (a->type != ZEL_XMPPIQATTRSTYPE_Result || (a->presence[0] & 1u) == 0 || ZelStringLength(&a->from) == 0) return nullptr;
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(response)->S0);
    if ((s0->presence[0] & 1u) == 0) return nullptr;
    const ZelXmppIqContentImpl *c = ZelXmppIqContentGetImpl_(&s0->content);
    if (c->choice != choice) return nullptr;
    *from = &a->from;
    return c;
}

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
        for (const IdentityBit &b : kIdentityBits) {
            if (!ZelStringEqualCStr(&i->category, b.category) || !ZelStringEqualCStr(&i->type, b.type)) continue;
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
        if (ZelStringEqualCStr(var, ZELXMPPDISCOITEMS_NAMESPACE)) SendItemsQuery(s, &info->name);
        else if (ZelStringEqualCStr(var, ZELXMPPSEARCH_NAMESPACE)) noted->legacySearch = true;
        else if (ZelStringEqualCStr(var, ZELXMPPADVANCEDSEARCH_NAMESPACE)) noted->advancedSearch = true;
        else if (ZelStringEqualCStr(var, ZELXMPPHELLO_NAMESPACE)) noted->hello = true;
        else if (ZelStringEqualCStr(var, ZELXMPPUPDATEDISCO_NAMESPACE)) noted->updateDisco = true;
        for (const FeatureBit &b : kFeatureBits) {
            if (!ZelStringEqualCStr(var, b.var)) continue;
            if (!ZelBitSetSet(&info->features, b.bit)) return false;
            noted->any = true;
        }
    }
    ZEL_LOG_INFO(Signaling(), kFile, "}");
    return true;
}

// Files the record: a known name is replaced in place; a room service goes in front (behind the
// one the environment named), anything else at the end. Gives the record's notification when no
// search form is awaited for it.
void File(ZelXmppService *s, const ZelServiceInfo *info)
{
    ZelMutexLock(&s->servicesMutex);
    bool ok;
    if (ZelServiceInfo *known = ZelXmppServiceFindServiceInfo(s, ZelStringCStr(&info->name))) {
        ok = ZelServiceInfoAssign(known, info) != nullptr;
    } else {
        ZelSizeT at = ZelVector_ZelServiceInfoSize(&s->services);
        if (ZelBitSetTest(&info->identities, ZEL_XMPPSERVICE_IDENTITY_Muc)) at = s->mucServiceOverride && at > 0 ? 1 : 0;
        ok = ZelVector_ZelServiceInfoInsert(&s->services, ZelVector_ZelServiceInfoAt(&s->services, at), info) != nullptr;
    }
    if (!ok) {
        ZelMutexUnlock(&s->servicesMutex);
        ZEL_LOG_ERROR(Signaling(), kFile, "Service %s not kept: out of memory", ZelStringCStr(&info->name));
        return;
    }
    if (info->pendingQueries != 0) {
        ZelMutexUnlock(&s->servicesMutex);
        return;
    }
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
            const bool read = ReadInfo(s, &c->value.discoInfoQuery, &info, &noted);
            // Whatever shows features is a remote component to talk to.
            if (read) ZelXmppComponentManagement2AddDiscovered(&s->componentManagement, from, &c->value.discoInfoQuery, s->timerManager);
            if (!read) {
                ZEL_LOG_ERROR(Signaling(), kFile, "Info for %s dropped: out of memory", ZelStringCStr(from));
            } else if (noted.any) {
                // Search forms are fetched by search management; until it serves this service
                // none is awaited, so the record is notified at once.
                File(s, &info);
                ZelMutexLock(&s->servicesMutex);
                const bool complete = s->discoveryComplete;
                ZelMutexUnlock(&s->servicesMutex);
                if (noted.hello && !complete) {
                    if (s->role == ZEL_XMPPSERVICEROLE_Room && ZelBitSetTest(&info.identities, ZEL_XMPPSERVICE_IDENTITY_Services))
                        SendIdentify(s, from);
                }
                if (noted.updateDisco && !complete && s->role != ZEL_XMPPSERVICEROLE_Client) SendUpdateDisco(s, from);
            }
            ZelServiceInfoDestruct(&info);
        }
    } else if (response != nullptr) {
        ZEL_LOG_DEBUG(Signaling(), kFile, "Info request answered without usable info");
    }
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

void ZelXmppServiceTakeDiscoInfoResult(ZelXmppService *s, const ZelXmppIq *response)
{
    Count(s);
    ZelXmppServiceAddReference(s);
    OnDiscoInfoResult(nullptr, response, s);
}

void ZelXmppServiceTakeDiscoItemsResult(ZelXmppService *s, const ZelXmppIq *response)
{
    Count(s);
    ZelXmppServiceAddReference(s);
    OnDiscoItemsResult(nullptr, response, s);
}

void ZelXmppServiceDiscoverInfo(ZelXmppService *s, const ZelString *jid)
{
    const ZelString *own = ZelXmppSignalingConnectionGetLocalJid(&s->connection);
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
    ZelMutexLock(&s->connection.stateMutex);
    const bool copied = ZelStringConstructCopy(&domain, &s->connection.domain) != nullptr;
    ZelMutexUnlock(&s->connection.stateMutex);
    if (!copied) return;
    ZelMutexLock(&s->servicesMutex);
    s->discoveryComplete = false;
    ZelMutexUnlock(&s->servicesMutex);
    ZelXmppServiceDiscoverInfo(s, &domain);
    ZelStringDestruct(&domain);
}

void ZelXmppServiceDecrementDiscoCount(ZelXmppService *s)
{
    ZelMutexLock(&s->servicesMutex);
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
    const bool notify = !s->finalNotification;
    s->finalNotification = true;
    ZelMutexUnlock(&s->servicesMutex);
    if (s->timerManager != nullptr) (void)ZelTimerStop(&s->discoveryTimer);
    if (notify) ZelXmppServiceNotifyServicesChanged(s, nullptr, nullptr, false);
    ZEL_LOG_INFO(Signaling(), kFile, "Discovery complete");
}

ZelBool ZelXmppServiceOnDiscoveryTimeout(ZelTimer *, void *data)
{
    auto *s = static_cast<ZelXmppService *>(data);
    ZelMutexLock(&s->servicesMutex);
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
        for (ZelVector_ZelSearchServiceInfo &list : s->searchServices) {
            for (ZelSizeT k = 0; k < ZelVector_ZelSearchServiceInfoSize(&list); ++k) {
                if (!ZelStringEqual(&ZelVector_ZelSearchServiceInfoAt(&list, k)->name, &info->name)) continue;
                ZelVector_ZelSearchServiceInfoErase(&list, ZelVector_ZelSearchServiceInfoAt(&list, k));
                break;
            }
        }
        ZelVector_ZelServiceInfoErase(&s->services, info);
    }
    s->discoveryComplete = true;
    s->outstandingDiscovery = 0;
    const bool notify = !s->finalNotification;
    s->finalNotification = true;
    ZelMutexUnlock(&s->servicesMutex);
    ZEL_LOG_WARNING(Signaling(), kFile, "Discovery timed out");
    if (notify) ZelXmppServiceNotifyServicesChanged(s, nullptr, nullptr, false);
    return true;
}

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
    for (ZelSizeT n = 0; n + 1 < ZelVector_ZelVoidPtrSize(&s->servicesChanged); n += 2) {
        void **pair = ZelVector_ZelVoidPtrAt(&s->servicesChanged, n);
        if (pair[0] == callback && pair[1] == data) {
            ZelMutexUnlock(&s->servicesMutex);
            return;
        }
    }
    const ZelSizeT size = ZelVector_ZelVoidPtrSize(&s->servicesChanged);
    if (!ZelVector_ZelVoidPtrPushBack(&s->servicesChanged, &callback) || !ZelVector_ZelVoidPtrPushBack(&s->servicesChanged, &data)) {
        while (ZelVector_ZelVoidPtrSize(&s->servicesChanged) > size) ZelVector_ZelVoidPtrPopBack(&s->servicesChanged);
        ZelMutexUnlock(&s->servicesMutex);
        ZEL_LOG_ERROR(Signaling(), kFile, "Services-changed callback not kept: out of memory");
        return;
    }
    const bool known = !ZelVector_ZelServiceInfoEmpty(&s->services);
    const bool complete = s->discoveryComplete;
    if (!known && !complete) {
        // Nothing to tell yet: the next notification is the first.
        ZelMutexUnlock(&s->servicesMutex);
        return;
    }
    ZelVector_ZelServiceInfo copy;
    ZelVector_ZelServiceInfoConstruct(&copy, s->allocator);
    const bool copied = !known || CopyServices(s, &copy);
    ZelMutexUnlock(&s->servicesMutex);
    if (copied)
        reinterpret_cast<ZelXmppServicesChangedCallback>(callback)(&s->iface, known ? &copy : nullptr, nullptr, !complete, data);
    else
        ZEL_LOG_ERROR(Signaling(), kFile, "Known services not given to a new callback: out of memory");
    ZelVector_ZelServiceInfoDestruct(&copy);
}
