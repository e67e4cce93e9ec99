#include "Xmpp/PlugIn/ZelXmppComponentManagement.h"

#include <cstring>
#include <new>

#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "Xsd/ZelXmppComponentMessageXsd.h"

namespace {

constexpr const char *kFile = "Xmpp/PlugIn/ZelXmppComponentManagement";
using zel::protocolstack::Signaling;

using Management = ZelXmppComponentManagement2;

constexpr ZelUint kStanzaBadRequest = 1; // stanza-error choice number

Management *Of(ZelComponentManagement *cm) { return reinterpret_cast<Management *>(cm); }
ZelXmppService *Service(Management *m) { return static_cast<ZelXmppService *>(m->base.owner); }

// One sent request or notify, freed by its answer's handler.
struct Context {
    Management *management;
    ZelString to;
    ZelString topic;
    void *userData;
};

// Calls the listener inside the guard's bracket, when one is set.
template <class Call>
bool Raise(Management *m, Call &&call)
{
    if (!ZelCallbackGuardEnterCallback(&m->base.callbackGuard)) return false;
    bool result = false;
    if (ZelComponentManagementListener *l = m->base.listener) result = call(l);
    ZelCallbackGuardLeaveCallback(&m->base.callbackGuard);
    return result;
}

void FreeContext(Context *c)
{
    ZelAllocator *allocator = c->management->allocator;
    ZelStringDestruct(&c->topic);
    ZelStringDestruct(&c->to);
    ZelAllocatorDeallocate(allocator, c, sizeof *c);
}

Context *MakeContext(Management *m, const ZelString *to, const ZelString *topic, void *userData)
{
    auto *c = static_cast<Context *>(ZelAllocatorAllocate(m->allocator, sizeof(Context)));
    if (c == nullptr) return nullptr;
    c->management = m;
    c->userData = userData;
    if (ZelStringConstructCopy(&c->to, to) == nullptr) {
        ZelAllocatorDeallocate(m->allocator, c, sizeof *c);
        return nullptr;
    }
    if (ZelStringConstructCopy(&c->topic, topic) == nullptr) {
        ZelStringDestruct(&c->to);
        ZelAllocatorDeallocate(m->allocator, c, sizeof *c);
        return nullptr;
    }
    return c;
}

// Sends the IQ of a request ("get") or a notify ("set"); the context goes with it or is freed.
bool Send(Management *m, ZelXmppIqAttrsType type, ZelXmppIqContent *content, const ZelString *to, const ZelString *topic, void *userData,
          ZelXmppIqCallback callback)
{
    Context *c = MakeContext(m, to, topic, userData);
    if (c == nullptr) return false;
    ZelXmppIq iq;
    bool sent = false;
    if (ZelXmppIqConstructWithValues(&iq, "1", type, m->allocator) != nullptr) {
        if (ZelXmppIqSetTo(&iq, to) != nullptr && ZelXmppIqSetContent(&iq, content) != nullptr) {
            ZelXmppServiceAddReference(Service(m));
            sent = ZelXmppSignalingConnectionSendIq(m->connection, &iq, callback, c) != nullptr;
            if (!sent) ZelXmppServiceRemoveReference(Service(m));
        }
        ZelXmppIqDestruct(&iq);
    }
    if (!sent) FreeContext(c);
    return sent;
}

// The stanza error's condition number (1 to 23), 0 when it names none.
ZelUint ErrorCode(const ZelXmppIqS0Impl *s0)
{
    const ZelXmppStanzaErrorS0Impl *e = ZelXmppStanzaErrorS0GetImpl_(&ZelXmppStanzaErrorGetImpl_(&s0->error)->S0);
    return ZelXmppStanzaErrorCodeGetChoice(&e->condition);
}

// The common judgement of an answer: 0 a result, else a failure already logged. `operation` names
// the sending operation in the log texts.
bool Answered(const ZelXmppIq *response, const Context *c, const char *operation, const ZelXmppIqS0Impl **s0Out)
{
    const char *to = ZelStringCStr(&c->to), *topic = ZelStringCStr(&c->topic);
    if (response == nullptr) {
        ZEL_LOG_WARNING(Signaling(), kFile, "Component management %s timed out. componentIdFrom = %s, topic = %s", operation, to, topic);
        return false;
    }
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(response)->S0);
    const ZelXmppIqAttrsImpl *a = ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(response)->attrs);
    if ((s0->presence[0] & 2u) != 0) {
        ZEL_LOG_WARNING(Signaling(), kFile, "Component management %s failed. error code: %d, componentIdFrom = %s, topic = %s", operation,
                        static_cast<int>(ErrorCode(s0)), to, topic);
        return false;
    }
    if (a->type != ZEL_XMPPIQATTRSTYPE_Result) {
        ZEL_LOG_WARNING(Signaling(), kFile,
                        "Component management %s failed. Expected to get a Result iq attribute type. componentIdFrom = %s, topic = %s",
                        operation, to, topic);
        return false;
    }
    *s0Out = s0;
    return true;
}

// A remote component's last reference.
void DestroyRemote(void *object, ZelAllocator *)
{
    auto *r = static_cast<ZelXmppRemoteComponent *>(object);
    ZelAllocator *allocator = r->allocator;
    ZelXmppConnectivityMonitorDestruct(&r->monitor);
    ZelRemoteComponentImplDestruct(&r->base);
    ZelAllocatorDeallocate(allocator, r, sizeof *r);
}

void OnConnectivityChange(ZelXmppConnectivityMonitor *monitor, void *data, ZelBool unavailable)
{
    auto *m = static_cast<Management *>(data);
    ZEL_LOG_WARNING(Signaling(), kFile, "Connectivity change on %s: %s", ZelStringCStr(&monitor->name), unavailable ? "unavailable" : "available");
    (void)ZelComponentManagementNotifyConnectivity(&m->base, &monitor->name, unavailable);
}

void Reserved(ZelComponentManagement *) {}

constexpr ZelComponentManagementPlugIn kPlugInTable = {Reserved,
                                                 ZelXmppComponentManagement2SendRequest,
                                                 ZelXmppComponentManagement2SendNotify,
                                                 ZelXmppComponentManagement2StartMonitoring,
                                                 ZelXmppComponentManagement2StopMonitoring,
                                                 ZelXmppComponentManagement2ConnectivityUpdate};

// The monitor of a registered component, through a reference held for the call.
template <class Call>
ZelBool WithMonitor(ZelComponentManagement *cm, const ZelString *id, Call &&call)
{
    ZelRemoteComponent found;
    if (ZelComponentManagementFindRemoteComponent(cm, id, &found) == nullptr) {
        ZEL_LOG_WARNING(Signaling(), kFile, "Cannot find remote component %s", ZelStringCStr(id));
        return false;
    }
    auto *r = static_cast<ZelXmppRemoteComponent *>(ZelSharedPtrGet(&found));
    const ZelBool result = call(&r->monitor);
    ZelSharedPtrDestruct(&found);
    return result;
}

bool Registered(Management *m, const ZelString *from)
{
    ZelRemoteComponent found;
    if (ZelComponentManagementFindRemoteComponent(&m->base, from, &found) == nullptr) return false;
    ZelSharedPtrDestruct(&found);
    return true;
}

} // namespace

ZelXmppComponentManagement2 *ZelXmppComponentManagement2Construct(ZelXmppComponentManagement2 *m, ZelXmppService *service,
                                                                  ZelXmppSignalingConnection *connection, ZelAllocator *allocator)
{
    if (ZelComponentManagementConstruct(&m->base, service, &kPlugInTable, allocator) == nullptr) return nullptr;
    m->connection = connection;
    m->allocator = allocator;
    return m;
}

void ZelXmppComponentManagement2Destruct(ZelXmppComponentManagement2 *m) { ZelComponentManagementDestruct(&m->base); }

ZelBool ZelXmppRemoteComponentCreate(ZelRemoteComponent *out, const ZelString *jid, const ZelVector_ZelString *features,
                                     ZelXmppComponentManagement2 *management, ZelXmppSignalingConnection *connection,
                                     ZelTimerManager *transportManager, ZelAllocator *allocator)
{
    auto *r = static_cast<ZelXmppRemoteComponent *>(ZelAllocatorAllocate(allocator, sizeof(ZelXmppRemoteComponent)));
    if (r == nullptr) return false;
    std::memset(static_cast<void *>(r), 0, sizeof *r);
    r->allocator = allocator;
    r->management = management;
    if (ZelRemoteComponentImplConstruct(&r->base, jid, features) == nullptr) {
        ZelAllocatorDeallocate(allocator, r, sizeof *r);
        return false;
    }
    if (ZelXmppConnectivityMonitorConstruct(&r->monitor, jid, connection, transportManager, OnConnectivityChange, management, allocator) ==
        nullptr) {
        ZelRemoteComponentImplDestruct(&r->base);
        ZelAllocatorDeallocate(allocator, r, sizeof *r);
        return false;
    }
    if (ZelRemoteComponentConstruct(out, &r->base, DestroyRemote, allocator) == nullptr) {
        ZelXmppConnectivityMonitorDestruct(&r->monitor);
        ZelRemoteComponentImplDestruct(&r->base);
        ZelAllocatorDeallocate(allocator, r, sizeof *r);
        return false;
    }
    return true;
}

ZelBool ZelXmppComponentManagement2SendRequest(ZelComponentManagement *cm, const ZelString *to, const ZelString *topic,
                                               const ZelString *message, void *userData)
{
    Management *m = Of(cm);
    ZelXmppComponentMessageRequest request;
    if (ZelXmppComponentMessageRequestConstructWithValues(&request, ZelStringCStr(topic), ZelStringCStr(message), m->allocator) == nullptr)
        return false;
    ZelXmppIqContent content;
    bool sent = false;
    if (ZelXmppIqContentConstructRequest(&content, &request, m->allocator) != nullptr) {
        sent = Send(m, ZEL_XMPPIQATTRSTYPE_Get, &content, to, topic, userData, ZelXmppComponentManagement2ReplyCallback);
        ZelXmppIqContentDestruct(&content);
    }
    ZelXmppComponentMessageRequestDestruct(&request);
    return sent;
}

ZelBool ZelXmppComponentManagement2SendNotify(ZelComponentManagement *cm, const ZelString *to, const ZelString *topic,
                                              const ZelString *message, void *userData)
{
    Management *m = Of(cm);
    ZelXmppComponentMessageNotify notify;
    if (ZelXmppComponentMessageNotifyConstructWithValues(&notify, ZelStringCStr(topic), ZelStringCStr(message), m->allocator) == nullptr)
        return false;
    ZelXmppIqContent content;
    bool sent = false;
    if (ZelXmppIqContentConstructNotify(&content, &notify, m->allocator) != nullptr) {
        sent = Send(m, ZEL_XMPPIQATTRSTYPE_Set, &content, to, topic, userData, ZelXmppComponentManagement2NotifyAckCallback);
        ZelXmppIqContentDestruct(&content);
    }
    ZelXmppComponentMessageNotifyDestruct(&notify);
    return sent;
}

void ZelXmppComponentManagement2ReplyCallback(ZelTransaction *, const ZelXmppIq *response, void *context)
{
    auto *c = static_cast<Context *>(context);
    Management *m = c->management;
    ZelXmppService *service = Service(m);
    const ZelXmppIqS0Impl *s0 = nullptr;
    const ZelString *reply = nullptr;
    if (Answered(response, c, "SendRequest", &s0)) {
        const char *to = ZelStringCStr(&c->to), *topic = ZelStringCStr(&c->topic);
        if ((s0->presence[0] & 1u) == 0) {
            ZEL_LOG_WARNING(Signaling(), kFile,
                            "Component management failed to parse the reply message: empty content. componentIdFrom = %s, topic = %s", to, topic);
        } else {
            const ZelXmppIqContentImpl *content = ZelXmppIqContentGetImpl_(&s0->content);
            if (content->choice != ZEL_XMPPIQCONTENT_Reply)
                ZEL_LOG_WARNING(Signaling(), kFile,
                                "Component management failed to parse the reply message: empty reply. componentIdFrom = %s, topic = %s", to,
                                topic);
            else
                reply = &ZelXmppComponentMessageReplyS0GetImpl_(&ZelXmppComponentMessageReplyGetImpl_(&content->value.reply)->S0)->message;
        }
    }
    (void)Raise(m, [&](ZelComponentManagementListener *l) {
        l->callbacks->OnRequestReply(l, &c->to, &c->topic, reply != nullptr, reply, c->userData);
        return true;
    });
    FreeContext(c);
    ZelXmppServiceRemoveReference(service);
}

void ZelXmppComponentManagement2NotifyAckCallback(ZelTransaction *, const ZelXmppIq *response, void *context)
{
    auto *c = static_cast<Context *>(context);
    Management *m = c->management;
    ZelXmppService *service = Service(m);
    const ZelXmppIqS0Impl *s0 = nullptr;
    const bool success = Answered(response, c, "SendNotify", &s0);
    (void)Raise(m, [&](ZelComponentManagementListener *l) {
        l->callbacks->OnNotifyAck(l, &c->to, &c->topic, success, c->userData);
        return true;
    });
    FreeContext(c);
    ZelXmppServiceRemoveReference(service);
}

ZelBool ZelXmppComponentManagement2StartMonitoring(ZelComponentManagement *cm, const ZelString *id, const void *intervals)
{
    const auto *i = static_cast<const ZelXmppMonitoringIntervals *>(intervals);
    if (i == nullptr) return false;
    return WithMonitor(cm, id, [&](ZelXmppConnectivityMonitor *monitor) {
        return ZelXmppConnectivityMonitorStart(monitor, i->shortInterval, i->longInterval);
    });
}

ZelBool ZelXmppComponentManagement2StopMonitoring(ZelComponentManagement *cm, const ZelString *id)
{
    return WithMonitor(cm, id, [](ZelXmppConnectivityMonitor *monitor) { return ZelXmppConnectivityMonitorStop(monitor); });
}

ZelBool ZelXmppComponentManagement2ConnectivityUpdate(ZelComponentManagement *cm, const ZelString *id, ZelInt status)
{
    return WithMonitor(cm, id, [&](ZelXmppConnectivityMonitor *monitor) { return ZelXmppConnectivityMonitorUpdate(monitor, status); });
}

ZelBool ZelXmppComponentManagement2ReceiveRequest(ZelXmppComponentManagement2 *m, const ZelString *from, const ZelString *topic,
                                                  const ZelString *message, ZelString *reply)
{
    if (!Registered(m, from)) {
        ZEL_LOG_ERROR(Signaling(), kFile,
                      "Received a request message from a remote component which is not registered in the system. componentIdFrom = %s, topic = %s",
                      ZelStringCStr(from), ZelStringCStr(topic));
        return false;
    }
    return Raise(m, [&](ZelComponentManagementListener *l) { return l->callbacks->OnRequest(l, from, topic, message, reply) != 0; });
}

ZelBool ZelXmppComponentManagement2ReceiveNotify(ZelXmppComponentManagement2 *m, const ZelString *from, const ZelString *topic,
                                                 const ZelString *message)
{
    // A user's address (a node before the domain) is not a component's: no registry to consult.
    const char *jid = ZelStringCStr(from);
    const char *at = std::strchr(jid, '@'), *slash = std::strchr(jid, '/');
    const bool user = at != nullptr && (slash == nullptr || at < slash);
    if (!user && !Registered(m, from)) {
        ZEL_LOG_ERROR(Signaling(), kFile,
                      "Received a notify message from a remote component which is not registered in the system. componentIdFrom = %s, topic = %s",
                      ZelStringCStr(from), ZelStringCStr(topic));
        return false;
    }
    return Raise(m, [&](ZelComponentManagementListener *l) { return l->callbacks->OnNotify(l, from, topic, message) != 0; });
}

void ZelXmppComponentManagement2ProcessIq(ZelXmppComponentManagement2 *m, const ZelXmppIq *request, ZelXmppIq *response)
{
    const ZelXmppIqAttrsImpl *a = ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(request)->attrs);
    if ((a->presence[0] & 1u) == 0 || ZelStringLength(&a->from) == 0) return;
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(request)->S0);
    if ((s0->presence[0] & 1u) == 0) return;
    const ZelXmppIqContentImpl *c = ZelXmppIqContentGetImpl_(&s0->content);
    ZelXmppService *service = Service(m);
    ZelMutexLock(&service->listenerMutex);
    if (c->choice == ZEL_XMPPIQCONTENT_Request) {
        const ZelXmppComponentMessageRequestS0Impl *r =
            ZelXmppComponentMessageRequestS0GetImpl_(&ZelXmppComponentMessageRequestGetImpl_(&c->value.request)->S0);
        ZelString reply;
        ZelStringConstructDefault(&reply, m->allocator);
        bool answered = false;
        if (ZelXmppComponentManagement2ReceiveRequest(m, &a->from, &r->topic, &r->message, &reply)) {
            ZelXmppComponentMessageReply content;
            if (ZelXmppComponentMessageReplyConstructWithValues(&content, ZelStringCStr(&r->topic), ZelStringCStr(&reply), m->allocator) !=
                nullptr) {
                ZelXmppIqContent iqContent;
                if (ZelXmppIqContentConstructReply(&iqContent, &content, m->allocator) != nullptr) {
                    answered = ZelXmppIqSetContent(response, &iqContent) != nullptr;
                    ZelXmppIqContentDestruct(&iqContent);
                }
                ZelXmppComponentMessageReplyDestruct(&content);
            }
            if (!answered) (void)ZelXmppSetIqError(response, 6 /* internal-server-error */, ZEL_XMPPSTANZAERRORATTRSTYPE_Wait, m->allocator);
        } else {
            ZEL_LOG_ERROR(Signaling(), kFile, "Failed to receive a request message from component %s.", ZelStringCStr(&a->from));
            (void)ZelXmppSetIqError(response, kStanzaBadRequest, ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel, m->allocator);
        }
        ZelStringDestruct(&reply);
    } else if (c->choice == ZEL_XMPPIQCONTENT_Notify) {
        const ZelXmppComponentMessageNotifyS0Impl *n =
            ZelXmppComponentMessageNotifyS0GetImpl_(&ZelXmppComponentMessageNotifyGetImpl_(&c->value.notify)->S0);
        if (!ZelXmppComponentManagement2ReceiveNotify(m, &a->from, &n->topic, &n->message)) {
            ZEL_LOG_ERROR(Signaling(), kFile, "Failed to receive a notify message from component %s.", ZelStringCStr(&a->from));
            (void)ZelXmppSetIqError(response, kStanzaBadRequest, ZEL_XMPPSTANZAERRORATTRSTYPE_Modify, m->allocator);
        }
    }
    ZelMutexUnlock(&service->listenerMutex);
}

ZelBool ZelXmppComponentManagement2AddDiscovered(ZelXmppComponentManagement2 *m, const ZelString *jid, const ZelXmppDiscoInfoQuery *query,
                                                 ZelTimerManager *timerManager)
{
    const ZelXmppDiscoInfoQueryImpl *q = ZelXmppDiscoInfoQueryGetImpl_(query);
    if (timerManager == nullptr || (q->presence[0] & 1u) == 0) return true;
    const ZelXmppDiscoInfoQueryS0Impl *g = ZelXmppDiscoInfoQueryS0GetImpl_(&q->S0);
    const ZelSizeT n = ZelVector_ZelXmppDiscoInfoFeatureSize(&g->feature);
    if (n == 0) return true;
    ZelVector_ZelString features;
    ZelVector_ZelStringConstruct(&features, m->allocator);
    bool ok = true;
    for (ZelSizeT i = 0; ok && i < n; ++i) {
        const ZelXmppDiscoInfoFeature *feature = ZelVector_ZelXmppDiscoInfoFeatureAt(&g->feature, i);
        ok = ZelVector_ZelStringPushBack(&features, &ZelXmppDiscoInfoFeatureAttrsGetImpl_(&ZelXmppDiscoInfoFeatureGetImpl_(feature)->attrs)->var);
    }
    ZelRemoteComponent component;
    if (ok && ZelXmppRemoteComponentCreate(&component, jid, &features, m, m->connection, timerManager, m->allocator)) {
        ok = ZelComponentManagementAddRemoteComponent(&m->base, &component);
        ZelSharedPtrDestruct(&component);
    } else {
        ok = false;
    }
    if (!ok) ZEL_LOG_ERROR(Signaling(), kFile, "Remote component %s not kept: out of memory", ZelStringCStr(jid));
    ZelVector_ZelStringDestruct(&features);
    return ok;
}
