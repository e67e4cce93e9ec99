/*
 * Joins the XMPP protocol object to the generic protocol stack and carries CNCP commands inside
 * IQs. A caller constructs the stack, adds transports and listeners, starts it, and then asks for
 * remotes to the servers it dials. A received request enters through the request handler, which
 * builds a mirrored response, lets the connection stored as the remote's user data fill it, and
 * sends it. Received CNCP commands go to the attached manager with a reference-counted adapter;
 * outgoing ones leave through the same adapter type and come back through OnCncpResponse. One
 * mutex guards the request counter, another the manager pointer.
 */
#include "Xmpp/PlugIn/ZelXmppSignalingStack.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "Transport/ZelSocketAddress.h"
#include "Utils/ZelBase64.h"
#include "Web/ZelWsTransport.h"
#include "Xmpp/PlugIn/ZelXmppSignalingConnection.h"

namespace {

constexpr const char *kFile = "Xmpp/PlugIn/ZelXmppSignalingStack";

using zel::protocolstack::Signaling;

bool IsWebsocket(const ZelUri *uri)
{
    return ZelStringEqualCStr(&uri->scheme, "wss") || ZelStringEqualCStr(&uri->scheme, "ws");
}

// The stack's timing for a transport: reliable ones send once and keep nothing. Stanzas leave at
// once: a stream needs no batching, and the negotiation waits on each answer.
const ZelProtocolStackParams *ParamsFor(ZelXmppSignalingStack *s, ZelTransport *plugIn)
{
    // IsReliable is optional in the plug-in's table; a transport without it is treated as
    // unreliable and gets the transaction parameters.
    return plugIn->plugIn->IsReliable != nullptr && plugIn->plugIn->IsReliable(plugIn) ? &s->streamParams : &s->datagramParams;
}

} // namespace

// The stack is constructed last because it takes the protocol's base, and a failure destructs the
// mutexes made before it, newest first.
ZelXmppSignalingStack *ZelXmppSignalingStackConstruct(ZelXmppSignalingStack *s, ZelTimerManager *timerManager, ZelAllocator *allocator)
{
    if (ZelMutexConstruct(&s->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelMutexConstruct(&s->mutex2, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelMutexDestruct(&s->mutex);
        return nullptr;
    }
    ZelXmppProtocolConstruct(&s->protocol, s, allocator);
    ZelProtocolStackParamsConstructDefault(&s->streamParams);
    s->streamParams.batchDelay = 0;
    ZelProtocolStackTransactionParamsConstructDefault(&s->datagramParams);
    s->datagramParams.batchDelay = 0;
    s->requestSequence = 1;
    // The destructor and AddTransport read this flag to tell whether tlsLocal holds a constructed
    // address.
    s->hasTlsLocal = false;
    s->cncpManager = nullptr;
    s->timerManager = timerManager;
    s->allocator = allocator;
    if (ZelProtocolStackConstruct(&s->stack, &s->protocol.base, timerManager, s, allocator) == nullptr) {
        ZelMutexDestruct(&s->mutex2);
        ZelMutexDestruct(&s->mutex);
        return nullptr;
    }
    ZelProtocolStackSetRequestHandler(&s->stack, ZelXmppSignalingStackOnRequest);
    return s;
}

void ZelXmppSignalingStackDestruct(ZelXmppSignalingStack *s)
{
    // Stopping comes before the teardown, and the mutexes go last because code reached from the
    // stack, such as the request numbering, locks them.
    ZelProtocolStackStop(&s->stack);
    ZelProtocolStackDestruct(&s->stack);
    if (s->hasTlsLocal) ZelTransportAddressDestruct(&s->tlsLocal);
    ZelMutexDestruct(&s->mutex2);
    ZelMutexDestruct(&s->mutex);
}

ZelBool ZelXmppSignalingStackStart(ZelXmppSignalingStack *s) { return ZelProtocolStackStart(&s->stack); }
void ZelXmppSignalingStackStop(ZelXmppSignalingStack *s) { ZelProtocolStackStop(&s->stack); }

namespace {

// A socket the stack only dials out from never listens: the address and every inner address it
// carries (TLS over TCP, a websocket over TLS) are marked active.
void MarkDialOutOnly(ZelTransportAddress *a)
{
    // Four layers bound the walk. A websocket over TLS over TCP takes three: the websocket
    // address, its inner TLS address, then the TCP address, which carries neither kind of data and
    // ends the loop.
    for (int layer = 0; a != nullptr && layer < 4; ++layer) {
        ZelTransportAddressSetConnectionMode(a, ZEL_TRANSPORTADDRESS_CONNECTIONMODE_Active);
        if (ZelCsTlsAddressData *tls = ZelCsTlsTransportAddressGetData(a)) {
            a = &tls->innerAddress;
        } else if (ZelWsTransportAddressData *ws = ZelWsTransportAddressGetData(a); ws != nullptr && ws->hasInnerAddress) {
            a = &ws->innerAddress;
        } else {
            a = nullptr;
        }
    }
}

} // namespace

ZelBool ZelXmppSignalingStackAddTransport(ZelXmppSignalingStack *s, ZelTransport *plugIn, const ZelTransportAddress *local)
{
    bool registered = false;
    // The plug-in may already be known from an earlier call or from AddListener. It is then
    // entered only once, and this call just opens a further socket.
    for (void **p = s->stack.transports.begin; p != s->stack.transports.end; ++p)
        registered = registered || static_cast<ZelProtocolStackTransport *>(*p)->plugIn == plugIn;
    if (!registered && !ZelProtocolStackAddTransport(&s->stack, plugIn, ParamsFor(s, plugIn))) return false;
    ZelTransportAddress dialOut;
    // The mode is changed on a copy, so the caller's address stays as it was.
    if (ZelTransportAddressConstructCopy(&dialOut, local) == nullptr) return false;
    MarkDialOutOnly(&dialOut);
    const bool added = ZelProtocolStackAddSocket(&s->stack, plugIn->plugIn->GetType(plugIn), plugIn, &dialOut) != nullptr;
    ZelTransportAddressDestruct(&dialOut);
    if (!added) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Could not open a %s socket for the signaling stack", plugIn->plugIn->GetType(plugIn));
        return false;
    }
    // The first TLS socket's address is kept, copied from the unmarked local address and not from
    // dialOut. If the copy fails the call still succeeds, and hasTlsLocal stays false so that a
    // later TLS socket can fill it.
    if (!s->hasTlsLocal && std::strcmp(plugIn->plugIn->GetType(plugIn), "TLS") == 0)
        s->hasTlsLocal = ZelTransportAddressConstructCopy(&s->tlsLocal, local) != nullptr;
    return true;
}

// The URI's text names the socket and appears in both log lines, so it lives until the end. Unlike
// in AddTransport, the address is passed on unmarked, which leaves the socket free to accept
// streams.
ZelBool ZelXmppSignalingStackAddListener(ZelXmppSignalingStack *s, const ZelUri *uri, const ZelTransportAddress *listen)
{
    ZelString text;
    ZelStringConstructDefault(&text, s->allocator);
    bool ok = ZelUriAppendToString(uri, &text, true);
    ZelTransport *plugIn = ZelTransportAddressGetTransport(listen);
    if (ok) {
        bool registered = false;
        for (void **p = s->stack.transports.begin; p != s->stack.transports.end; ++p)
            registered = registered || static_cast<ZelProtocolStackTransport *>(*p)->plugIn == plugIn;
        // No socket is opened for a transport that could not be registered.
        ok = (registered || ZelProtocolStackAddTransport(&s->stack, plugIn, ParamsFor(s, plugIn))) &&
             ZelProtocolStackAddSocket(&s->stack, ZelStringCStr(&text), plugIn, listen) != nullptr;
    }
    if (ok) {
        ZEL_LOG_DEBUG(Signaling(), kFile, "Added listener: %s", ZelStringCStr(&text));
    } else {
        ZEL_LOG_ERROR(Signaling(), kFile, "Could not bind to XMPP signaling address %s. (Port in use?)", ZelStringCStr(&text));
    }
    ZelStringDestruct(&text);
    return ok;
}

ZelRemoteEntity *ZelXmppSignalingStackGetRemote(ZelXmppSignalingStack *s, const ZelUri *uri, const ZelTransportAddress *address,
                                                ZelUint16 defaultPort)
{
    const bool websocket = IsWebsocket(uri);
    const char *type = websocket ? "WS" : "TLS";
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    ZelTransport *plugIn = manager != nullptr ? ZelTransportManagerGetTransport(manager, type) : nullptr;
    if (plugIn == nullptr) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Transport %s not registered with signaling stack", type);
        return nullptr;
    }
    ZelTransportAddress built;
    // True only when built was constructed here and must be destructed on the way out; an address
    // given by the caller is left alone.
    bool own = false;
    if (address == nullptr) {
        char text[600];
        if (websocket) {
            std::snprintf(text, sizeof text, "%s", ZelUriGetCStr(uri));
        } else {
            // A colon marks an IPv6 literal, which needs brackets to keep the port apart: host
            // 2001:db8::1 without a port and a default of 5222 gives [2001:db8::1]:5222.
            const bool v6 = std::strchr(ZelStringCStr(&uri->host), ':') != nullptr;
            std::snprintf(text, sizeof text, v6 ? "[%s]:%u" : "%s:%u", ZelStringCStr(&uri->host),
                          uri->port != 0 ? uri->port : static_cast<ZelUint>(defaultPort));
        }
        const ZelSizeT length = std::strlen(text);
        // A plug-in with its own parser gets the text as it is; for the others it is parsed as a
        // socket address, which is then wrapped for the plug-in.
        if (plugIn->plugIn->ConstructAddressFromString != nullptr) {
            own = ZelTransportAddressConstructFromString(&built, plugIn, text, length) != nullptr;
        } else {
            ZelSocketAddress sa;
            own = ZelSocketAddressConstructFromStringLen(&sa, text, length) != nullptr &&
                  ZelTransportAddressConstructFromSocketAddress(&built, plugIn, &sa) != nullptr;
        }
        if (own) address = &built;
    }
    ZelUint8 random[8];
    char name[17];
    ZelRemoteEntity *r = nullptr;
    // Eight random bytes become 16 hex digits, and the 17th place of name takes the terminator. If
    // the random source fails, the result is NULL without a log line.
    if (address != nullptr && ZelRandomGetBytes(random, sizeof random)) {
        ZelHexEncode(random, sizeof random, name, true);
        name[16] = 0;
        r = ZelProtocolStackCreateRemoteForAddress(&s->stack, name, plugIn, address);
    } else if (address == nullptr) {
        ZEL_LOG_ERROR(Signaling(), kFile, "No address for %s", ZelUriGetCStr(uri));
    }
    if (own) ZelTransportAddressDestruct(&built);
    return r;
}

// All connections share the counter, so reading and advancing it is one step under the mutex: two
// requests arriving together get, say, 7 and 8. After 4294967295 it wraps to 0.
ZelUint32 ZelXmppSignalingStackNextSequence(ZelXmppSignalingStack *s)
{
    ZelMutexLock(&s->mutex);
    const ZelUint32 n = s->requestSequence++;
    ZelMutexUnlock(&s->mutex);
    return n;
}

// Each path answers the transaction exactly once. A null message ends it when the response cannot
// be built or addressed, or when no connection is attached to the remote.
void ZelXmppSignalingStackOnRequest(ZelProtocolStack *, ZelRemoteEntity *remote, ZelTransaction *transaction, void *message, void *)
{
    const ZelXmppIq *request = static_cast<ZelXmppRequestOps *>(message)->iq;
    const ZelXmppIqImpl *impl = ZelXmppIqGetImpl_(request);
    const ZelXmppIqAttrsImpl *a = ZelXmppIqAttrsGetImpl_(&impl->attrs);
    ZelXmppIq response;
    if (ZelXmppIqConstructWithValues(&response, ZelStringCStr(&a->id), ZEL_XMPPIQATTRSTYPE_Result, remote->stack->allocator) == nullptr) {
        ZelRemoteEntitySendResponse(remote, nullptr, transaction);
        return;
    }
    bool ok = true;
    // The addresses are mirrored: a request from A to B is answered to A from B, and an attribute
    // the request lacks stays absent in the response.
    if ((a->presence[0] & 1u) != 0) ok = ZelXmppIqSetTo(&response, &a->from) != nullptr;
    if ((a->presence[0] & 2u) != 0) ok = ok && ZelXmppIqSetFrom(&response, &a->to) != nullptr;
    // The mutex covers only the read of the pointer. The connection is called after it is
    // released, so the handler does not run with the remote locked.
    ZelMutexLock(&remote->mutex);
    auto *c = static_cast<ZelXmppSignalingConnection *>(remote->userData);
    ZelMutexUnlock(&remote->mutex);
    if (ok && c != nullptr) ZelXmppSignalingConnectionOnRequest(c, request, &response);
    // The handler reports a refusal by putting an error into the response, so the type is settled
    // here, after it has run, and not by a return value.
    const ZelXmppIqS0Impl *answered = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(&response)->S0);
    if ((answered->presence[0] & 2u) != 0) {
        ZelXmppIqSetType(&response, ZEL_XMPPIQATTRSTYPE_Error);
        // The request's payload is echoed with the error, unless it is raw content.
        const ZelXmppIqS0Impl *asked = ZelXmppIqS0GetImpl_(&impl->S0);
        if ((asked->presence[0] & 1u) != 0 && ZelXmppIqContentGetChoice(&asked->content) != ZEL_XMPPIQCONTENT_Any)
            (void)ZelXmppIqSetContent(&response, &asked->content);
    }
    if (c != nullptr && ok) {
        ZelXmppSignalingConnectionSendIqResponse(c, &response, transaction);
    } else {
        ZelRemoteEntitySendResponse(remote, nullptr, transaction);
    }
    ZelXmppIqDestruct(&response);
}

// ---- CNCP inside IQs ----

namespace {

// The returned pointer belongs to the IQ, since the temporary content is destructed here whether
// or not it could be set.
ZelXmppIqContent *SetIqContentCommands(ZelXmppIq *iq, const ZelCncpCommands *commands, ZelAllocator *allocator)
{
    ZelXmppIqContent content;
    if (ZelXmppIqContentConstructCommands(&content, commands, allocator) == nullptr) return nullptr;
    ZelXmppIqContent *set = ZelXmppIqSetContent(iq, &content);
    ZelXmppIqContentDestruct(&content);
    return set;
}

const ZelString *AdapterLocal(ZelXmppCncpTransport *t) { return &t->ownJid; }
const ZelString *AdapterRemote(ZelXmppCncpTransport *t) { return &t->peerJid; }
ZelInt AdapterFlags(ZelXmppCncpTransport *) { return 0; }

constexpr ZelXmppCncpTransportOps kAdapterOps = {AdapterLocal, AdapterRemote, AdapterFlags, ZelXmppCncpTransportSend};

void AdapterDestroy(ZelXmppCncpTransport *t)
{
    ZelStringDestruct(&t->ownJid);
    ZelStringDestruct(&t->peerJid);
    // Read out before the destructor runs, because the members of t may not be touched after it.
    ZelAllocator *allocator = t->allocator;
    t->~ZelXmppCncpTransport();
    ZelAllocatorDeallocate(allocator, t, sizeof *t);
}

// The context of one sent IQ. It holds one reference on the adapter, and whoever frees it also
// drops that reference: OnCncpResponse after an outcome, or ZelXmppCncpTransportSend when the send
// failed.
struct PendingCncpSend {
    ZelXmppCncpTransport *adapter;
    ZelXmppCncpTransportCallback callback;
    void *data;
};

// The replies point into the response, so a callback must copy whatever it wants to keep after it
// returns.
void OnCncpResponse(ZelTransaction *transaction, const ZelXmppIq *response, void *data)
{
    auto *p = static_cast<PendingCncpSend *>(data);
    const ZelCncpReplies *replies = nullptr;
    bool failed = response == nullptr;
    if (!failed) {
        const ZelXmppIqImpl *impl = ZelXmppIqGetImpl_(response);
        failed = ZelXmppIqAttrsGetImpl_(&impl->attrs)->type == ZEL_XMPPIQATTRSTYPE_Error;
        const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&impl->S0);
        if (!failed && (s0->presence[0] & 1u) != 0 && ZelXmppIqContentGetChoice(&s0->content) == ZEL_XMPPIQCONTENT_Replies)
            replies = &ZelXmppIqContentGetImpl_(&s0->content)->value.replies;
    }
    ZelXmppCncpTransport *adapter = p->adapter;
    // The order matters: the callback may use the adapter, the deallocation needs the adapter's
    // allocator, and dropping the reference may destroy the adapter.
    if (p->callback != nullptr) p->callback(adapter, replies, transaction, failed, p->data);
    ZelAllocatorDeallocate(adapter->allocator, p, sizeof *p);
    ZelXmppCncpTransportRemoveReference(adapter);
}

} // namespace

void ZelXmppSignalingStackSetCncpManager(ZelXmppSignalingStack *s, const ZelXmppCncpManager *manager)
{
    ZelMutexLock(&s->mutex2);
    s->cncpManager = manager;
    ZelMutexUnlock(&s->mutex2);
}

// The lock covers the pointer, not the table behind it, which the caller goes on using after the
// unlock.
const ZelXmppCncpManager *ZelXmppSignalingStackGetCncpManager(ZelXmppSignalingStack *s)
{
    ZelMutexLock(&s->mutex2);
    const ZelXmppCncpManager *m = s->cncpManager;
    ZelMutexUnlock(&s->mutex2);
    return m;
}

void ZelXmppSignalingStackProcessCommands(ZelXmppSignalingStack *s, ZelXmppSignalingConnection *connection, const ZelXmppIq *request,
                                          ZelXmppIq *response)
{
    const ZelXmppIqImpl *impl = ZelXmppIqGetImpl_(request);
    const ZelXmppIqAttrsImpl *a = ZelXmppIqAttrsGetImpl_(&impl->attrs);
    bool answered = false;
    // The sender is the address the server stamped on the stanza; without one there is no peer
    // to answer as.
    if ((a->presence[0] & 1u) != 0 && ZelStringLength(&a->from) != 0) {
        const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&impl->S0);
        const ZelCncpCommands *commands = nullptr;
        if ((s0->presence[0] & 1u) != 0 && ZelXmppIqContentGetChoice(&s0->content) == ZEL_XMPPIQCONTENT_Commands)
            commands = &ZelXmppIqContentGetImpl_(&s0->content)->value.commands;
        // Read once into a local, so that a detach on another thread cannot change it between the
        // test and the call.
        const ZelXmppCncpManager *manager = ZelXmppSignalingStackGetCncpManager(s);
        ZelXmppCncpTransport *adapter = manager != nullptr ? ZelXmppCncpTransportConstruct(connection, &a->from) : nullptr;
        if (adapter != nullptr) {
            ZelCncpReplies replies;
            // The replies exist only after a true return, hence their destruction inside this
            // branch. The adapter loses this function's reference below, so a manager that keeps
            // it must add one of its own.
            if (manager->ProcessCommands(manager->data, adapter, commands, &replies)) {
                ZelXmppIqContent content;
                if (ZelXmppIqContentConstructReplies(&content, &replies, s->allocator) != nullptr) {
                    answered = ZelXmppIqSetContent(response, &content) != nullptr;
                    ZelXmppIqContentDestruct(&content);
                }
                ZelCncpRepliesDestruct(&replies);
            }
            ZelXmppCncpTransportRemoveReference(adapter);
        }
    }
    if (!answered) (void)ZelXmppSetIqError(response, 1, ZEL_XMPPSTANZAERRORATTRSTYPE_Modify, s->allocator); // bad-request
}

// Both JIDs are copied, but the connection is held as a plain pointer without a reference, so it
// must outlive the adapter.
ZelXmppCncpTransport *ZelXmppCncpTransportConstruct(ZelXmppSignalingConnection *connection, const ZelString *peerJid)
{
    ZelAllocator *allocator = connection->allocator;
    void *memory = ZelAllocatorAllocate(allocator, sizeof(ZelXmppCncpTransport));
    if (memory == nullptr) return nullptr;
    auto *t = new (memory) ZelXmppCncpTransport;
    t->refs.store(1);
    t->destroy = AdapterDestroy;
    t->ops = &kAdapterOps;
    t->connection = connection;
    t->allocator = allocator;
    bool ok = ZelStringConstructCopy(&t->peerJid, peerJid) != nullptr;
    if (ok) {
        // The connection's own JID is guarded by its state mutex, so it is copied under that lock.
        ZelMutexLock(&connection->stateMutex);
        ok = ZelStringConstructCopy(&t->ownJid, &connection->ownJid) != nullptr;
        ZelMutexUnlock(&connection->stateMutex);
        if (!ok) ZelStringDestruct(&t->peerJid);
    }
    if (!ok) {
        t->~ZelXmppCncpTransport();
        ZelAllocatorDeallocate(allocator, memory, sizeof(ZelXmppCncpTransport));
        return nullptr;
    }
    return t;
}

void ZelXmppCncpTransportAddReference(ZelXmppCncpTransport *t) { t->refs.fetch_add(1); }

void ZelXmppCncpTransportRemoveReference(ZelXmppCncpTransport *t)
{
    // fetch_sub returns the count before the subtraction, so 1 means that the last reference has
    // just gone.
    if (t->refs.fetch_sub(1) == 1) t->destroy(t);
}

ZelTransaction *ZelXmppCncpTransportSend(ZelXmppCncpTransport *t, const ZelCncpCommands *commands, ZelXmppCncpTransportCallback callback,
                                         void *data)
{
    ZelXmppIq iq;
    if (ZelXmppIqConstructWithValues(&iq, "0", ZEL_XMPPIQATTRSTYPE_Set, t->allocator) == nullptr) return nullptr;
    ZelTransaction *transaction = nullptr;
    if (SetIqContentCommands(&iq, commands, t->allocator) != nullptr && ZelXmppIqSetTo(&iq, &t->peerJid) != nullptr) {
        auto *p = static_cast<PendingCncpSend *>(ZelAllocatorAllocate(t->allocator, sizeof(PendingCncpSend)));
        if (p != nullptr) {
            *p = {t, callback, data};
            // Taken before sending, since the answer may run OnCncpResponse, which drops it,
            // before the send call returns.
            ZelXmppCncpTransportAddReference(t);
            transaction = ZelXmppSignalingConnectionSendIq(t->connection, &iq, OnCncpResponse, p);
            // Without a transaction OnCncpResponse is not going to run, so the context and its
            // reference are given back here.
            if (transaction == nullptr) {
                ZelAllocatorDeallocate(t->allocator, p, sizeof *p);
                ZelXmppCncpTransportRemoveReference(t);
            }
        }
    }
    ZelXmppIqDestruct(&iq);
    return transaction;
}
