// The web-proxy tunnel transport: its tables, addresses, sockets, connections, the pending
// queue, and the receiver of the inner transport that drives the CONNECT exchange.
#include "ConferenceServer/WebProxy/ZelCsWebProxyTransport.h"

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "ConferenceServer/WebProxy/ZelCsWebProxyNtlm.h"
#include "ConferenceServer/ZelCsInnerForward.h"
#include "Os/ZelLog.h"
#include "Utils/ZelStdCLib.h"

namespace {

constexpr const char *kFile = "ConferenceServer/WebProxy/ZelCsWebProxyTransport";
// No suite without encryption towards the proxy.
constexpr char kCipherList[] = "HIGH+AES:!eNULL:!aNULL";

// Fetched anew at each log call, since the macro expands to the function call.
#define CAT ZelCsWebProxyGetLogCategory()
#define P(x) static_cast<const void *>(x)
// Fills both pointers of the "%p (base %p)" texts with the same address, because a record and its
// handle share one.
#define PP(x) static_cast<const void *>(x), static_cast<const void *>(x)

using Transport = ZelCsWebProxyTransport;
using Socket = ZelCsWebProxySocket;
using Connection = ZelCsWebProxyConnection;
using AddressData = ZelCsWebProxyAddressData;
using Queued = ZelCsWebProxyQueued;

// The handles given to users are the records themselves under another type. The plugIn pointer of
// a record must therefore lie where the handle type has it, or calls through the handle reach the
// wrong table.
Transport *TransportOf(ZelTransport *t) { return reinterpret_cast<Transport *>(t); }
ZelTransport *HandleOf(Transport *t) { return reinterpret_cast<ZelTransport *>(t); }
// CreateSocket hands out the address of the head member, so this cast is right only while head is
// the first member of the socket.
Socket *SocketOf(ZelTransportSocket *s) { return reinterpret_cast<Socket *>(s); }
Connection *ConnectionOf(ZelTransportConnection *c) { return reinterpret_cast<Connection *>(c); }
ZelTransportConnection *HandleOf(Connection *c) { return reinterpret_cast<ZelTransportConnection *>(c); }
// The inner transport knows the socket just by the address of its receiver member. Subtracting the
// member's offset leads back to the socket that contains it.
Socket *SocketOfReceiver(ZelTransportReceiver *r)
{
    return reinterpret_cast<Socket *>(reinterpret_cast<char *>(r) - offsetof(Socket, receiver));
}

using Inner = zelcs::InnerForward<Connection, &Connection::proxyConnection, ZEL_CSWEBPROXY_STATE_Closed>;
using InnerSocket = zelcs::InnerSocketForward<Socket>;
using Opened = zelcs::OpenForward<Connection, &Connection::proxyConnection, ZEL_CSWEBPROXY_STATE_Open>;

// The mutex is recursive, which ConnectToProxy depends on: the inner transport may call back on
// the same thread while the connection is being made and the lock is held.
void Lock(Connection *c) { ZelMutexLock(&c->mutex); }
void Unlock(Connection *c) { ZelMutexUnlock(&c->mutex); }

// Gives nullptr for a null address as well as for one without plug-in data, so callers need a
// single check.
AddressData *DataOf(const ZelTransportAddress *a)
{
    void *const *d = a != nullptr ? ZelTransportAddressGetPlugInData(a) : nullptr;
    return d != nullptr ? static_cast<AddressData *>(*d) : nullptr;
}

// The transport is compared by pointer, so an address made by a different web-proxy transport is
// foreign too, even if its text is the same.
bool OwnAddress(const Transport *t, const ZelTransportAddress *a)
{
    return a != nullptr && a->transport == reinterpret_cast<const ZelTransport *>(t) && DataOf(a) != nullptr;
}

// ---- Addresses ----

// TLS settings of an inner address. The proxy is always verified: against the CA given, else
// against the system's trust store, host name included.
bool SetInnerTls(const Transport *t, ZelTransportAddress *inner)
{
    // Without TLS the inner transport is the base transport, and its addresses have no TLS
    // settings to fill.
    if (!t->useTls) return true;
    bool ok;
    if (t->caGiven) {
        ok = ZelCsTlsTransportAddressSetTlsInfo(inner, nullptr, nullptr, nullptr, t->caList.size != 0 ? &t->caList : nullptr,
                                                t->caString.size != 0 ? &t->caString : nullptr, false, true);
    } else {
        ok = ZelCsTlsTransportAddressSetTlsInfo(inner, nullptr, nullptr, nullptr, nullptr, nullptr, false, true) &&
             ZelCsTlsTransportAddressSetTlsCipherList(inner, &t->cipherList);
    }
    if (ok) ZelCsTlsTransportAddressSetTlsFlag(inner);
    if (ok) ZelCsTlsTransportAddressSetTls12Only(inner, t->tls12Only);
    return ok;
}

// Needs the text and the proxy address constructed. The inner address is optional and has its own
// mark, so a record whose inner address was not finished must not have the mark set.
void DestructData(AddressData *d)
{
    ZelStringDestruct(&d->addressText);
    if (d->hasInnerAddress) ZelTransportAddressDestruct(&d->innerAddress);
    ZelTransportAddressDestruct(&d->proxyAddress);
    ZelAllocatorDeallocate(d->allocator, d, sizeof *d);
}

// The inner address of a record: a copy of the source, or the inner transport's empty address,
// with the TLS settings.
bool BuildInner(const Transport *t, AddressData *d, const ZelTransportAddress *source)
{
    // An empty inner address takes its transport from the proxy address, which has to be in the
    // record before this point.
    const bool made = source != nullptr ? ZelTransportAddressConstructCopy(&d->innerAddress, source) != nullptr
                                        : ZelTransportAddressConstruct(&d->innerAddress, d->proxyAddress.transport) != nullptr;
    if (!made) {
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportAddressCreate: TransportAddressConstruct failed.");
        return false;
    }
    if (!SetInnerTls(t, &d->innerAddress)) {
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportAddressCreate: TlsTransportAddressSetTlsInfo or TlsTransportAddressSetTlsCipherList failed.");
        // The mark is not set yet, so DestructData would pass over this address; it has to be
        // released here.
        ZelTransportAddressDestruct(&d->innerAddress);
        return false;
    }
    d->hasInnerAddress = true;
    return true;
}

bool InnerText(const ZelTransportAddress *inner, ZelString *text)
{
    ZelTransport *it = inner->transport;
    // Starts as an empty string, so an inner address that offers neither a text function nor a
    // socket address gives an empty text and not an error.
    char buffer[256] = "";
    if (it != nullptr && it->plugIn->GetAddressString != nullptr) {
        it->plugIn->GetAddressString(it, inner, buffer, sizeof buffer);
    } else if (const ZelSocketAddress *ip = ZelTransportAddressGetAddress(inner)) {
        ZelSocketAddressAsStr(ip, buffer, sizeof buffer);
    }
    return ZelStringAssignCStr(text, buffer) != nullptr;
}

// Fills the plug-in data of an address of this transport. A text that the inner transport can
// read also gives the inner address; a host name stays text for the proxy to resolve.
ZelTransportAddress *AddressCreate(Transport *t, ZelTransportAddress *address, const ZelTransportAddress *proxy,
                                   const ZelTransportAddress *inner, const char *text, ZelSizeT length, ZelAllocator *allocator)
{
    auto *d = static_cast<AddressData *>(ZelAllocatorAllocate(allocator, sizeof(AddressData)));
    if (d == nullptr) return nullptr;
    // Zeroing leaves the mark of the inner address false until BuildInner has succeeded.
    std::memset(static_cast<void *>(d), 0, sizeof *d);
    d->allocator = allocator;
    if (ZelTransportAddressConstructCopy(&d->proxyAddress, proxy) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportAddressCreate: TransportAddressConstructCopy failed.");
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    ZelStringConstructDefault(&d->addressText, allocator);
    // Up to this point the parts are undone one by one. Once BuildInner has succeeded the record
    // is whole, and the later failure can leave everything to DestructData.
    if (!BuildInner(t, d, inner)) {
        ZelStringDestruct(&d->addressText);
        ZelTransportAddressDestruct(&d->proxyAddress);
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    // A given text wins. Otherwise the text is derived from the inner address, and with neither of
    // them it stays empty, which makes an address without a destination.
    const bool textMade = text != nullptr ? ZelStringAssignCStrLen(&d->addressText, text, static_cast<ZelUint>(length)) != nullptr
                                          : (inner == nullptr || InnerText(&d->innerAddress, &d->addressText));
    if (!textMade) {
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportAddressCreate: Could not construct the address string.");
        DestructData(d);
        return nullptr;
    }
    // The old data is replaced only after the new record is complete. A failure further up
    // therefore leaves the address as it was, and the old data goes back through the table of the
    // transport that the address names.
    void *const *old = ZelTransportAddressGetPlugInData(address);
    if (old != nullptr && address->transport->plugIn->DestructAddressPlugInData != nullptr)
        address->transport->plugIn->DestructAddressPlugInData(address->transport, address, *old);
    ZelTransportAddressSetPlugInData(address, d);
    return address;
}

// Gives an address with no destination text. It still carries the proxy address and an empty inner
// address with the TLS settings.
ZelTransportAddress *ConstructAddress(ZelTransport *tr, ZelTransportAddress *address)
{
    Transport *t = TransportOf(tr);
    return AddressCreate(t, address, &t->proxyAddress, nullptr, nullptr, 0, t->allocator);
}

// The IP address is first turned into an address of the inner transport, from which AddressCreate
// derives the text.
ZelTransportAddress *ConstructAddressFromIpAddress(ZelTransport *tr, ZelTransportAddress *address, const ZelSocketAddress *ip)
{
    Transport *t = TransportOf(tr);
    ZelTransportAddress inner;
    if (ZelTransportAddressConstructFromSocketAddress(&inner, t->innerTransport, ip) == nullptr) return nullptr;
    ZelTransportAddress *made = AddressCreate(t, address, &t->proxyAddress, &inner, nullptr, 0, t->allocator);
    // AddressCreate works with a copy, so the temporary one is released whether or not the address
    // was made.
    ZelTransportAddressDestruct(&inner);
    return made;
}

ZelTransportAddress *ConstructAddressFromString(ZelTransport *tr, ZelTransportAddress *address, const char *text, ZelSizeT length)
{
    Transport *t = TransportOf(tr);
    if (text == nullptr) return nullptr;
    ZelTransportAddress inner;
    // Failing here is not an error. A host name that the inner transport cannot read leads to an
    // empty inner address, while the text itself is kept for the CONNECT request.
    const bool innerMade = ZelTransportAddressConstructFromString(&inner, t->innerTransport, text, length) != nullptr;
    ZelTransportAddress *made = AddressCreate(t, address, &t->proxyAddress, innerMade ? &inner : nullptr, text, length, t->allocator);
    if (innerMade) ZelTransportAddressDestruct(&inner);
    return made;
}

// Builds a second, independent record from the parts of the first, so that either address can be
// destructed alone. It keeps the proxy address and the allocator of the source, while the TLS
// settings are applied again from this transport.
ZelBool CopyAddressPlugInData(ZelTransport *tr, ZelTransportAddress *destination, const ZelTransportAddress *, void *sourceData)
{
    auto *s = static_cast<AddressData *>(sourceData);
    return AddressCreate(TransportOf(tr), destination, &s->proxyAddress, s->hasInnerAddress ? &s->innerAddress : nullptr,
                         ZelStringCStr(&s->addressText), s->addressText.size, s->allocator) != nullptr;
}

void DestructAddressPlugInData(ZelTransport *, ZelTransportAddress *, void *data)
{
    if (data != nullptr) DestructData(static_cast<AddressData *>(data));
}

void GetAddressString(ZelTransport *, const ZelTransportAddress *address, char *text, ZelSizeT size)
{
    if (size == 0) return;
    // Terminated before the lookup, so an address without plug-in data gives an empty string. A
    // text that is too long is cut to fit.
    text[0] = '\0';
    if (const AddressData *d = DataOf(address)) ZelStrLCpy(text, ZelStringCStr(&d->addressText), size);
}

const char *GetType(ZelTransport *t) { return ZelStringCStr(&TransportOf(t)->addressType); }
const char *GetName(ZelTransport *t) { return ZelStringCStr(&TransportOf(t)->plugInName); }

// ---- Pending queue (under the connection's mutex) ----

bool Enqueue(Connection *c, const void *data, ZelUint length)
{
    // The bytes are copied into a buffer of the entry's own, because the caller's may be gone when
    // the tunnel opens. If either allocation fails, the queue has not been touched.
    auto *q = static_cast<Queued *>(ZelAllocatorAllocate(c->allocator, sizeof(Queued)));
    if (q == nullptr) return false;
    if (ZelDataBufferConstruct(&q->message, length, c->allocator) == nullptr) {
        ZelAllocatorDeallocate(c->allocator, q, sizeof *q);
        return false;
    }
    ZelDataBufferWriteBytes(&q->message, data, length);
    q->next = nullptr;
    // Entries are added at the back and taken from the front, which keeps the order of sending.
    // Front and back are either both null or both set.
    q->previous = c->queueBack;
    if (c->queueBack != nullptr) c->queueBack->next = q;
    else c->queueFront = q;
    c->queueBack = q;
    return true;
}

// Hands the entry over to the caller, who must pass it to ReleaseQueued. Taking the last one also
// clears the back pointer, or the next Enqueue would link to a released entry.
Queued *Dequeue(Connection *c)
{
    Queued *q = c->queueFront;
    if (q == nullptr) return nullptr;
    c->queueFront = q->next;
    if (c->queueFront != nullptr) c->queueFront->previous = nullptr;
    else c->queueBack = nullptr;
    return q;
}

void ReleaseQueued(Connection *c, Queued *q)
{
    ZelDataBufferDestruct(&q->message);
    ZelAllocatorDeallocate(c->allocator, q, sizeof *q);
}

// Sends what was queued before the tunnel opened, in order; one that cannot go out is lost.
void FlushQueue(Connection *c)
{
    // Runs with the mutex held, so a ConnSend on another thread waits and cannot overtake the
    // queued messages. A failed send does not end the loop: that entry is released like the others
    // and the next one is tried.
    while (Queued *q = Dequeue(c)) {
        ZelTransportConnection *p = c->proxyConnection;
        if (p == nullptr || !p->plugIn->Send(p, q->message.data, q->message.length))
            ZEL_LOG_WARNING(CAT, kFile, "WebProxyReceiverProcessData: Could not send buffered data, data will be lost.");
        ReleaseQueued(c, q);
    }
}

// ---- Connection record ----

Connection *ConnectionCreate(Socket *s, const ZelTransportAddress *remote, ZelTransportConnection *proxyConnection, void *userData,
                             ZelUint32 *status)
{
    // Serves both directions. With a remote address the record is an outgoing connection that
    // still has to reach the proxy; without one it wraps an incoming connection that is given and
    // counts as open. On failure the parts already made are released and *status says why.
    Transport *t = s->receiver.transport;
    auto *c = static_cast<Connection *>(ZelAllocatorAllocate(t->allocator, sizeof(Connection)));
    if (c == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportConnectionCreate: ZelAllocatorAllocate failed.");
        *status = ZEL_CSWEBPROXY_STATUS_AllocationFailed;
        return nullptr;
    }
    // The zeros are meaningful: an empty queue, no proxy connection, no scheme tried, no challenge
    // answered.
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    // Recursive, so that a report of the inner transport on the thread that is just creating the
    // proxy connection does not block on its own lock.
    if (ZelMutexConstruct(&c->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportConnectionCreate: MutexConstruct failed.");
        ZelAllocatorDeallocate(t->allocator, c, sizeof *c);
        *status = ZEL_CSWEBPROXY_STATUS_BuildFailed;
        return nullptr;
    }
    if (remote != nullptr) {
        if (ZelTransportAddressConstructCopy(&c->remoteAddressStorage, remote) == nullptr) {
            ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportConnectionCreate: TransportAddressConstructCopy failed.");
            ZelMutexDestruct(&c->mutex);
            ZelAllocatorDeallocate(t->allocator, c, sizeof *c);
            *status = ZEL_CSWEBPROXY_STATUS_AddressCopyFailed;
            return nullptr;
        }
        // The pointer is set only after the copy succeeded and doubles as the mark by which
        // ConnectionDestroy knows that there is an address to release.
        c->remoteAddress = &c->remoteAddressStorage;
    }
    c->plugIn = &t->connectionPlugIn;
    c->transport = t;
    c->socket = s;
    c->userData = userData;
    c->allocator = t->allocator;
    c->proxyConnection = proxyConnection;
    c->state = remote != nullptr ? ZEL_CSWEBPROXY_STATE_Connecting : ZEL_CSWEBPROXY_STATE_Open;
    // Starts with the scheme that last got through this transport, which saves the round in which
    // the proxy asks for it. For example, after a tunnel opened with Basic, the next connection
    // sends Basic in its first request. A value of 0 means that nothing has been learnt yet.
    c->scheme = t->lastScheme != 0 ? t->lastScheme : ZEL_CSWEBPROXY_SCHEME_None;
    ZelCsWebProxyResponseRecognizerConstruct(&c->recognizer, t->allocator);
    ZEL_LOG_INFO(CAT, kFile, "Web Proxy connection %p (base %p) created", PP(c));
    return c;
}

void ConnectionDestroy(Connection *c)
{
    ZEL_LOG_INFO(CAT, kFile, "Destroying Web Proxy connection %p (base %p)", PP(c));
    // The record is closed and the proxy connection taken out under the lock, so that a report
    // arriving meanwhile finds a closed connection.
    Lock(c);
    c->state = ZEL_CSWEBPROXY_STATE_Closed;
    ZelTransportConnection *proxy = c->proxyConnection;
    c->proxyConnection = nullptr;
    if (c->negotiateConstructed) ZelCsWebProxyNegotiateSessionDestruct(c->negotiateSession);
    c->negotiateConstructed = false;
    Unlock(c);
    // Called without the mutex, so that a callback waiting for the lock can finish. The rest of
    // the record is taken down only after this call, since the inner connection holds the record
    // as its context.
    if (proxy != nullptr) c->socket->innerSocket->plugIn->DestroyConnection(c->socket->innerSocket, proxy);
    ZelCsWebProxyResponseRecognizerDestruct(&c->recognizer);
    while (Queued *q = Dequeue(c)) ReleaseQueued(c, q);
    if (c->remoteAddress != nullptr) ZelTransportAddressDestruct(c->remoteAddress);
    ZelMutexDestruct(&c->mutex);
    ZelAllocatorDeallocate(c->allocator, c, sizeof *c);
}

// ---- User callbacks: made with the mutex released ----

// Every call to the user goes through the socket's count, so that a stop waits for it (the
// connection's socket is read while the connection exists; it may be gone when the call returns).
template <typename Call> void CallUser(Connection *c, Call call) { ZelCsCallUser(&c->socket->receiver.userCalls, call); }

// Ends the connection as failed and tells the user once; releases the mutex.
void FailAndUnlock(Connection *c, ZelUint32 status)
{
    // Closed before the user is told, so that a later close report finds nothing more to tell. The
    // user data is copied under the lock, and the caller must not touch the connection afterwards,
    // because the user may destroy it in the callback.
    c->state = ZEL_CSWEBPROXY_STATE_Closed;
    void *userData = c->userData;
    Unlock(c);
    CallUser(c, [&](ZelTransportReceiver *u) { (*u)->ConnectComplete(u, HandleOf(c), userData, false, static_cast<ZelSocketStatus>(status)); });
}

// ---- The CONNECT request ----

std::atomic<bool> gBasicInClearRefused{false};

// Called with the mutex held. The challenge is null for the first request on a proxy connection
// and is given only when an NTLM challenge is answered. The credential is chosen by the
// connection's scheme, and on failure the caller ends the attempt.
bool SendConnectRequest(Connection *c, const ZelString *challenge, ZelUint32 *status)
{
    *status = 0;
    Transport *t = c->transport;
    const AddressData *d = DataOf(c->remoteAddress);
    if (d == nullptr || d->addressText.size == 0) return false;
    const char *schemeName = nullptr;
    ZelString credential;
    bool haveCredential = false;
    // Each scheme that sends credentials leaves a scheme name behind. With none the name stays
    // null, and the request goes out without an authorization.
    switch (c->scheme) {
    case ZEL_CSWEBPROXY_SCHEME_None: break;
    case ZEL_CSWEBPROXY_SCHEME_Basic:
        if (t->authInfo == nullptr) {
            ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportSendConnectRequest: Authorization info required for basic authorization, ignoring.");
            *status = ZEL_CSWEBPROXY_STATUS_CredentialsNeeded;
            return false;
        }
        if (!t->useTls) {
            // Also for a connect that starts with the scheme an earlier one learnt.
            if (gBasicInClearRefused.load()) {
                ZEL_LOG_ERROR(CAT, kFile,
                              "WebProxyTransportSendConnectRequest: Basic authentication over a plain connection is refused by the "
                              "application's setting.");
                *status = ZEL_CSWEBPROXY_STATUS_BasicRefused;
                return false;
            }
            // The exchange lets one connection log the warning, once for the transport's lifetime.
            // The flag belongs to the transport, which several connections share, while each of
            // them holds just its own mutex.
            if (std::atomic_ref<ZelUint32>(t->clearWarned).exchange(1) == 0)
                ZEL_LOG_WARNING(CAT, kFile, "Web Proxy %s asks for Basic authentication: credentials sent in the clear",
                                ZelStringCStr(&t->proxyAddressText));
        }
        schemeName = "Basic";
        break;
    case ZEL_CSWEBPROXY_SCHEME_Ntlm: {
        bool made = false;
        // NTLM takes two requests on one proxy connection. The first carries the negotiate
        // message, which needs no credentials; the second answers the proxy's challenge with user,
        // password and domain.
        if (challenge == nullptr || challenge->size == 0) {
            made = ZelCsWebProxyNtlmConstructNegotiate(&credential, t->allocator);
        } else if (t->authInfo == nullptr) {
            ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportSendConnectRequest: Authorization info required for NTML authorization, ignoring.");
        } else {
            made = ZelCsWebProxyNtlmConstructAuthenticate(&credential, challenge, &t->user, &t->password, &t->domain, t->allocator);
        }
        if (!made) {
            ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportSendConnectRequest: ProxyNtlmConstruct%s failed.",
                          challenge != nullptr && challenge->size != 0 ? "Authenticate" : "Negotiate");
            *status = ZEL_CSWEBPROXY_STATUS_NtlmFailed;
            return false;
        }
        // From here the credential is a string of this function's own, to be released after the
        // request is built. Basic instead borrows the transport's authInfo.
        haveCredential = true;
        schemeName = "NTLM";
        break;
    }
    case ZEL_CSWEBPROXY_SCHEME_Negotiate:
        if (!c->negotiateConstructed && !ZelCsWebProxyNegotiateSessionConstruct(&c->negotiateSession, &t->proxyAddressText, t->allocator)) {
            ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportSendConnectRequest: ProxyNegotiateSessionConstruct failed.");
            *status = ZEL_CSWEBPROXY_STATUS_NegotiateFailed;
            return false;
        }
        c->negotiateConstructed = true;
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportSendConnectRequest: ProxyNegotiateSessionConstructToken failed.");
        ZelCsWebProxyNegotiateSessionDestruct(c->negotiateSession);
        c->negotiateConstructed = false;
        *status = ZEL_CSWEBPROXY_STATUS_NegotiateFailed;
        return false;
    default:
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportSendConnectRequest: Invalid authorization type, ignoring.");
        *status = ZEL_CSWEBPROXY_STATUS_NoScheme;
        return false;
    }
    // Three cases: the NTLM message, the raw authInfo for Basic, or null with length 0 when no
    // scheme is named. For Basic authInfo cannot be null here, because its case has returned
    // already.
    const void *bytes = haveCredential ? credential.buf : (schemeName != nullptr ? t->authInfo->buf : nullptr);
    const ZelSizeT length = haveCredential ? credential.size : (schemeName != nullptr ? t->authInfo->size : 0);
    ZelString request, masked;
    *status = ZelCsWebProxyBuildConnectRequest(&request, &masked, &d->addressText, schemeName, bytes, length, t->allocator);
    if (haveCredential) ZelStringDestruct(&credential);
    if (*status != 0) return false;
    // Two texts are built: the log gets the masked one, and the one with the real credentials is
    // used for sending alone.
    ZEL_LOG_INFO(CAT, kFile, "Sending connect request to proxy server: %s", ZelStringCStr(&masked));
    ZelStringDestruct(&masked);
    ZelTransportConnection *p = c->proxyConnection;
    const bool sent = p != nullptr && p->plugIn->Send(p, request.buf, request.size);
    ZelStringDestruct(&request);
    if (!sent) {
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportSendConnectRequest: ConnectionSend failed.");
        *status = ZEL_CSWEBPROXY_STATUS_SendFailed;
        return false;
    }
    // One bit for each scheme, set only when its request has gone out. HandleAnswer reads the bits
    // to avoid starting again with a scheme the proxy has turned down.
    c->schemesTried |= 1u << c->scheme;
    return true;
}

// Makes a proxy connection and, when it is up at once, sends the request; with the mutex held.
// False with *status on failure (the proxy connection then stays for the caller to destroy).
bool ConnectToProxy(Connection *c, ZelUint32 *status)
{
    *status = 0;
    c->state = ZEL_CSWEBPROXY_STATE_Connecting;
    // A new proxy connection starts with a new answer, so parts of an earlier one must not remain,
    // and there is no body to skip.
    ZelCsWebProxyResponseRecognizerReset(&c->recognizer, 0);
    c->innerCompletedAtOnce = false;
    ZelInt innerPending = 0;
    ZelSocketStatus innerStatus = ZEL_SOCKETSTATUS_Ok;
    ZelTransportSocket *is = c->socket->innerSocket;
    // The connection itself is the context that comes back in the receiver's callbacks. The inner
    // transport may report the outcome before this call returns, at a time when c->proxyConnection
    // is still null; ReceiverConnectComplete accepts a null one for that reason.
    c->proxyConnection = is->plugIn->CreateConnection(is, &DataOf(c->remoteAddress)->proxyAddress, c, &innerPending, &innerStatus);
    if (c->proxyConnection == nullptr || innerPending == ZEL_TRANSPORT_COMPLETED_Failed) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTransportConnectionConnect: SocketCreateConnection of TCP socket failed.");
        *status = static_cast<ZelUint32>(innerStatus);
        return false;
    }
    if (innerPending == ZEL_TRANSPORT_COMPLETED_Pending) {
        ZEL_LOG_INFO(CAT, kFile, "Web Proxy connection %p to proxy server in progress", P(c));
        return true;
    }
    if (c->state != ZEL_CSWEBPROXY_STATE_Connecting) return true; // the inner transport already told its outcome
    // The inner transport finished within the call, so the request is sent from here. The mark
    // lets a later success report for the same connect be taken as an echo and not as a change of
    // state.
    c->state = ZEL_CSWEBPROXY_STATE_Requested;
    c->innerCompletedAtOnce = true;
    ZEL_LOG_INFO(CAT, kFile, "Web Proxy connection %p to proxy server completed immediately, sending connect request", P(c));
    if (SendConnectRequest(c, nullptr, status)) return true;
    ZEL_LOG_ERROR(CAT, kFile, "ProxyTransportConnectionConnect: SendConnectRequest failed.");
    // Closed here, while the proxy connection stays in the record for the caller, who takes it out
    // or destroys the record.
    c->state = ZEL_CSWEBPROXY_STATE_Closed;
    return false;
}

// ---- The proxy's answer (state 1, mutex held; released before returning) ----

void HandleAnswer(Connection *c, const ZelUint8 *bytes, ZelUint length)
{
    // Called with the mutex held, which is released on each way out. The loop exists because one
    // block of data can hold more than one thing: the rest of a 407 body, the next answer, or the
    // first tunnel bytes behind a 200.
    Transport *t = c->transport;
    while (length != 0) {
        ZelString answer;
        ZelUint used = 0;
        const ZelCsWebProxyRecv r = ZelCsWebProxyTransportRecvConnectResponse(&c->recognizer, bytes, length, &answer, &used);
        // The recognizer belongs to the connection and keeps what it has seen, so the next block
        // of data goes on where this one ended.
        if (r == ZEL_CSWEBPROXY_RECV_Incomplete) break;
        if (r == ZEL_CSWEBPROXY_RECV_Failed) {
            ZEL_LOG_ERROR(CAT, kFile, "ProxyReceiverProcessData: RecvConnectResponse failed.");
            FailAndUnlock(c, ZEL_CSWEBPROXY_STATUS_ResponseFailed);
            return;
        }
        // Moves past the answer just taken. Whatever remains is either input for the next turn of
        // the loop or, after a 200, data of the tunnel.
        bytes += used;
        length -= used;
        ZEL_LOG_INFO(CAT, kFile, "Web Proxy connection %p (base %p) received proxy response", PP(c));
        // Once the proxy had NTLM or Negotiate chosen (on this connect, or on an earlier one that
        // did not get through), Basic alone is a downgrade, unless Basic already went out here.
        const bool stronger = c->scheme != ZEL_CSWEBPROXY_SCHEME_Basic &&
                              (c->scheme == ZEL_CSWEBPROXY_SCHEME_Ntlm || c->scheme == ZEL_CSWEBPROXY_SCHEME_Negotiate ||
                               std::atomic_ref<ZelUint32>(t->strongerChosen).load() != 0);
        // Describes what this transport may use now. The setting against Basic in the clear is
        // read for each answer, so a change also reaches connects that are under way.
        const ZelCsWebProxyChoice choice{t->basicEnabled, t->ntlmEnabled, t->negotiateEnabled,         t->authInfo != nullptr,
                                         t->useTls,       stronger,       gBasicInClearRefused.load()};
        ZelCsWebProxyParsed parsed{};
        const ZelUint32 status = ZelCsWebProxyTransportParseConnectResponse(&answer, &choice, &parsed, t->allocator);
        // Released before the status is looked at, so that neither way out has to think of it.
        ZelStringDestruct(&answer);
        if (status != 0) {
            ZEL_LOG_ERROR(CAT, kFile, "ProxyReceiverProcessData: ParseConnectResponse failed.");
            FailAndUnlock(c, status);
            return;
        }
        if (parsed.status == 200) {
            ZelStringDestruct(&parsed.challenge);
            c->state = ZEL_CSWEBPROXY_STATE_Open;
            ZEL_LOG_INFO(CAT, kFile, "Web Proxy connection %p (base %p) complete through proxy server", PP(c));
            // Remembered on the transport, so that later connections start with the scheme that
            // worked.
            t->lastScheme = c->scheme;
            if (c->negotiateConstructed) ZelCsWebProxyNegotiateSessionDestruct(c->negotiateSession);
            c->negotiateConstructed = false;
            // The state is already open, but the mutex is still held: queued messages go out
            // first, and a new send on another thread has to wait until they have.
            FlushQueue(c);
            void *userData = c->userData;
            Unlock(c);
            CallUser(c, [&](ZelTransportReceiver *u) {
                (*u)->ConnectComplete(u, HandleOf(c), userData, true, ZEL_SOCKETSTATUS_Ok);
                // Bytes behind the proxy's answer come from the far end of the tunnel and are
                // delivered right after the success report. If 130 bytes arrived and the answer
                // took 100, the user gets the other 30 here.
                if (length != 0) (*u)->ProcessData(u, HandleOf(c), userData, bytes, length, false, nullptr);
            });
            return;
        }
        // 407 with a chosen scheme.
        if (parsed.scheme == ZEL_CSWEBPROXY_SCHEME_Ntlm || parsed.scheme == ZEL_CSWEBPROXY_SCHEME_Negotiate)
            std::atomic_ref<ZelUint32>(t->strongerChosen).store(1);
        // The same scheme again normally means that the credentials were refused. The exception is
        // NTLM, where the first 407 with a challenge is the expected second step. After that step
        // has been answered, another 407 for NTLM ends the attempt as well.
        const bool sameScheme = parsed.scheme == c->scheme;
        const bool withChallenge = parsed.challenge.size != 0;
        if (sameScheme && (parsed.scheme != ZEL_CSWEBPROXY_SCHEME_Ntlm || !withChallenge || c->challengeAnswered)) {
            ZelStringDestruct(&parsed.challenge);
            ZEL_LOG_ERROR(CAT, kFile,
                          "ProxyReceiverProcessData: Authentication attempt caused authentication request for same scheme, assuming bad "
                          "authentication info and aborting.");
            FailAndUnlock(c, ZEL_CSWEBPROXY_STATUS_CredentialsRefused);
            return;
        }
        if (sameScheme) {
            ZEL_LOG_INFO(CAT, kFile, "Web Proxy connection %p (base %p) responding to NTLM or Negotiate challenge response", PP(c));
            // The answer goes out on the same proxy connection, because NTLM authenticates the
            // connection. The body of this 407 is still to come there, and the recognizer is told
            // its length so that it is not read as the next answer.
            ZelCsWebProxyResponseRecognizerReset(&c->recognizer, parsed.contentLength);
            ZelUint32 sendStatus = 0;
            const bool sent = SendConnectRequest(c, &parsed.challenge, &sendStatus);
            ZelStringDestruct(&parsed.challenge);
            // Allows one answer to a challenge; the next NTLM challenge on this connection counts
            // as a refusal.
            c->challengeAnswered = true;
            if (!sent) {
                ZEL_LOG_ERROR(CAT, kFile,
                              "ProxyReceiverProcessData: WebProxyTransportSendConnectRequest failed sending NTLM or Negotiate challenge response "
                              "(statusCode=%d), aborting.",
                              static_cast<int>(sendStatus));
                FailAndUnlock(c, sendStatus);
                return;
            }
            continue; // the body of the 407 is skipped, the next answer awaited
        }
        ZelStringDestruct(&parsed.challenge);
        // Stops a proxy that sends the client back and forth. If NTLM was tried, then Basic, and
        // the proxy names NTLM again, the bit of NTLM is set and the connect fails.
        if ((c->schemesTried & (1u << parsed.scheme)) != 0) {
            ZEL_LOG_ERROR(CAT, kFile,
                          "ProxyReceiverProcessData: Authentication attempt caused authentication request for same scheme, assuming bad "
                          "authentication info and aborting.");
            FailAndUnlock(c, ZEL_CSWEBPROXY_STATUS_CredentialsRefused);
            return;
        }
        // A different scheme starts over with a connection of its own, on which no challenge has
        // been answered yet.
        c->scheme = parsed.scheme;
        c->challengeAnswered = false;
        ZEL_LOG_INFO(CAT, kFile, "Web Proxy connection %p (base %p) trying authentication scheme %d", PP(c), static_cast<int>(c->scheme));
        ZelTransportConnection *old = c->proxyConnection;
        // Cleared before the new connect, so that a report made during it is accepted. Once the
        // new connection is stored, reports of the old one no longer match and are dropped.
        c->proxyConnection = nullptr;
        ZelUint32 retryStatus = 0;
        const bool ok = ConnectToProxy(c, &retryStatus);
        // Read while the connection is certainly there. After FailAndUnlock the user may have
        // destroyed it, so the cleanup works with local variables alone.
        ZelTransportSocket *is = c->socket->innerSocket;
        if (!ok) {
            ZelTransportConnection *failed = c->proxyConnection;
            // Taken out of the record before the user is told. Otherwise a user who destroys the
            // connection in the callback would destroy this one too, and it would be destroyed
            // again below.
            c->proxyConnection = nullptr;
            ZEL_LOG_ERROR(CAT, kFile, "ProxyReceiverProcessData: WebProxyTransportConnectionConnect retry attempt failed (statusCode=%d), aborting.",
                          static_cast<int>(retryStatus));
            FailAndUnlock(c, retryStatus);
            is->plugIn->DestroyConnection(is, old);
            if (failed != nullptr) is->plugIn->DestroyConnection(is, failed);
            return;
        }
        Unlock(c);
        // The old connection is destroyed after the mutex is released and the new one is under
        // way. Bytes that remain from the old one are dropped by returning.
        is->plugIn->DestroyConnection(is, old);
        return;
    }
    Unlock(c);
}

// ---- Receiver of the inner transport ----

void *ReceiverNewConnection(ZelTransportReceiver *r, ZelTransportSocket *, ZelTransportConnection *proxyConnection, ZelTransport *)
{
    const ZelCsUserCallsVisit visit;
    Socket *s = SocketOfReceiver(r);
    ZelUint32 status = 0;
    // Without a remote address the record starts open, so no CONNECT exchange takes place for an
    // incoming connection.
    Connection *c = ConnectionCreate(s, nullptr, proxyConnection, nullptr, &status);
    if (c == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyReceiverNewConnection: WebProxyTransportConnectionCreate failed (statusCode=%d).",
                      static_cast<int>(status));
        return nullptr;
    }
    ZEL_LOG_INFO(CAT, kFile, "Web Proxy new incoming connection %p (base %p) created from socket %p", PP(c), P(s));
    // Stays null if the user refuses the connection or is not called at all, and both count as a
    // refusal.
    void *userData = nullptr;
    ZelCsCallUser(&s->receiver.userCalls, [&](ZelTransportReceiver *u) {
        userData = (*u)->NewConnection(u, &s->head, HandleOf(c), HandleOf(s->receiver.transport));
    });
    if (userData == nullptr) {
        // The inner transport disposes of its own connection when it is refused.
        c->proxyConnection = nullptr;
        ConnectionDestroy(c);
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyReceiverNewConnection: TransportReceiverNewConnection failed.");
        return nullptr;
    }
    c->userData = userData;
    // The record becomes the context with which the inner transport reports on this connection.
    return c;
}

void ReceiverConnectComplete(ZelTransportReceiver *, ZelTransportConnection *proxy, void *context, ZelBool success, ZelSocketStatus status)
{
    const ZelCsUserCallsVisit visit;
    auto *c = static_cast<Connection *>(context);
    Lock(c);
    // A null c->proxyConnection passes this check on purpose: it means that ConnectToProxy is
    // still inside the call that creates the connection.
    if (proxy != c->proxyConnection && c->proxyConnection != nullptr) {
        // A report of a proxy connection already set aside.
        Unlock(c);
        return;
    }
    if (c->state != ZEL_CSWEBPROXY_STATE_Connecting) {
        // A connect that completed at once may be reported again: no news.
        const bool echo = c->innerCompletedAtOnce && success;
        // Cleared at the first report, so that the mark excuses a single echo.
        c->innerCompletedAtOnce = false;
        if (!echo) c->state = ZEL_CSWEBPROXY_STATE_Closed;
        Unlock(c);
        return;
    }
    ZEL_LOG_INFO(CAT, kFile, "Web Proxy connection %p (base %p) complete (success = %d, statusCode=%d)", PP(c), success ? 1 : 0,
                 static_cast<int>(status));
    if (!success) {
        FailAndUnlock(c, static_cast<ZelUint32>(status));
        return;
    }
    // From this state on, incoming bytes are taken as the proxy's answer and go to HandleAnswer.
    c->state = ZEL_CSWEBPROXY_STATE_Requested;
    ZelUint32 sendStatus = 0;
    if (SendConnectRequest(c, nullptr, &sendStatus)) {
        Unlock(c);
        return;
    }
    ZEL_LOG_ERROR(CAT, kFile, "ProxyReceiverConnectComplete: SendConnectRequest failed (statusCode=%d).", static_cast<int>(sendStatus));
    FailAndUnlock(c, sendStatus);
}

void ReceiverConnectionClosed(ZelTransportReceiver *, ZelTransportConnection *proxy, void *context, ZelSocketStatus status)
{
    const ZelCsUserCallsVisit visit;
    auto *c = static_cast<Connection *>(context);
    ZEL_LOG_INFO(CAT, kFile, "Web Proxy connection %p (base %p) closed (statusCode=%d)", PP(c), static_cast<int>(status));
    Lock(c);
    // A close of a proxy connection replaced during a change of scheme must not end the new
    // attempt.
    if (proxy != nullptr && c->proxyConnection != nullptr && proxy != c->proxyConnection) {
        Unlock(c);
        return;
    }
    // The state before the close decides what the user hears. An open tunnel gets
    // ConnectionClosed, a connect still in progress gets a failed ConnectComplete, and one already
    // closed gets nothing, because its end has been told.
    const ZelInt32 state = c->state;
    c->state = ZEL_CSWEBPROXY_STATE_Closed;
    void *userData = c->userData;
    Unlock(c);
    switch (state) {
    case ZEL_CSWEBPROXY_STATE_Open:
        CallUser(c, [&](ZelTransportReceiver *u) { (*u)->ConnectionClosed(u, HandleOf(c), userData, status); });
        break;
    case ZEL_CSWEBPROXY_STATE_Connecting:
        ZEL_LOG_ERROR(CAT, kFile, "ProxyReceiverConnectionClosed: Received close on connection which has not yet completed.");
        [[fallthrough]];
    case ZEL_CSWEBPROXY_STATE_Requested:
        CallUser(c, [&](ZelTransportReceiver *u) { (*u)->ConnectComplete(u, HandleOf(c), userData, false, status); });
        break;
    default: break;
    }
}

void ReceiverProcessData(ZelTransportReceiver *, ZelTransportConnection *proxy, void *context, const ZelUint8 *bytes, ZelUint length,
                         ZelBool, const struct ZelSocketPacketInfo *packetInfo)
{
    const ZelCsUserCallsVisit visit;
    auto *c = static_cast<Connection *>(context);
    ZEL_LOG_DEBUG(CAT, kFile, "Web Proxy connection %p (base %p) received data", PP(c));
    Lock(c);
    // Late bytes of a proxy connection that was set aside would otherwise be mixed into the new
    // exchange.
    if (proxy != nullptr && proxy != c->proxyConnection) {
        Unlock(c);
        return;
    }
    if (c->state == ZEL_CSWEBPROXY_STATE_Requested) {
        // HandleAnswer releases the mutex itself, so there is no unlock on this way out.
        HandleAnswer(c, bytes, length);
        return;
    }
    if (c->state != ZEL_CSWEBPROXY_STATE_Open) {
        Unlock(c);
        return;
    }
    // Copied under the lock, which is released before the user is called.
    void *userData = c->userData;
    Unlock(c);
    CallUser(c, [&](ZelTransportReceiver *u) { (*u)->ProcessData(u, HandleOf(c), userData, bytes, length, false, packetInfo); });
}

// The tunnel is a stream, so packets are dropped.
void ReceiverProcessPacket(ZelTransportReceiver *, ZelTransportSocket *, const ZelUint8 *, ZelUint, ZelTransport *,
                           const ZelTransportAddress *, const struct ZelSocketPacketInfo *)
{
}

// ---- Transport table ----

ZelTransportSocket *CreateSocket(ZelTransport *tr, const ZelTransportAddress *address, ZelSocketStatus *status)
{
    Transport *t = TransportOf(tr);
    *status = ZEL_SOCKETSTATUS_Ok;
    // The plug-in data is read below as this transport's own record, so an address of another
    // transport has to be turned away first.
    if (!OwnAddress(t, address)) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTransportCreateSocket: Address not created by this transport.");
        *status = static_cast<ZelSocketStatus>(ZEL_CSWEBPROXY_STATUS_ForeignAddress);
        return nullptr;
    }
    const AddressData *d = DataOf(address);
    if (!d->hasInnerAddress) return nullptr;
    auto *s = static_cast<Socket *>(ZelAllocatorAllocate(t->allocator, sizeof(Socket)));
    if (s == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTransportCreateSocket: ZelAllocatorAllocate failed.");
        *status = static_cast<ZelSocketStatus>(ZEL_CSWEBPROXY_STATUS_AllocationFailed);
        return nullptr;
    }
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    // The parts are built in a fixed order, and each failure below undoes those already made, last
    // one first. A new part needs its release in each later failure and in
    // FinishSocketDestruction.
    if (ZelTransportSocketConstructBase(&s->head, &t->socketPlugIn) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTransportCreateSocket: SocketConstructBase failed.");
        ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
        *status = static_cast<ZelSocketStatus>(ZEL_CSWEBPROXY_STATUS_SemaphoreFailed);
        return nullptr;
    }
    if (ZelCsUserCallsConstruct(&s->receiver.userCalls) == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTransportCreateSocket: MutexConstruct failed.");
        ZelTransportSocketDestructBase(&s->head);
        ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
        *status = static_cast<ZelSocketStatus>(ZEL_CSWEBPROXY_STATUS_SemaphoreFailed);
        return nullptr;
    }
    // The inner transport gets the address of this member as its receiver and calls through the
    // pointer at its start, so plugIn must stay the receiver's first member.
    s->receiver.plugIn = &t->receiverPlugIn;
    s->receiver.transport = t;
    ZelTransport *inner = t->innerTransport;
    // The inner socket is made for the inner address of the record, not for the proxy address,
    // which is the target of outgoing connections alone.
    s->innerSocket = inner->plugIn->CreateSocket(inner, &d->innerAddress, status);
    if (s->innerSocket == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTransportCreateSocket: TransportCreateSocket failed (statusCode=%d).", static_cast<int>(*status));
        ZelCsUserCallsDestruct(&s->receiver.userCalls);
        ZelTransportSocketDestructBase(&s->head);
        ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
        return nullptr;
    }
    const ZelTransportSocketPlugIn *ip = s->innerSocket->plugIn;
    // Asked now, so that a socket that cannot reach the proxy fails at creation and not at its
    // first connect. An inner socket without this function is taken to support the address.
    if (ip->IsAddressSupported != nullptr && !ip->IsAddressSupported(s->innerSocket, &d->proxyAddress)) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTransportCreateSocket: Socket address not compatible with web proxy address.");
        inner->plugIn->DestroySocket(inner, s->innerSocket);
        ZelCsUserCallsDestruct(&s->receiver.userCalls);
        ZelTransportSocketDestructBase(&s->head);
        ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
        *status = static_cast<ZelSocketStatus>(ZEL_CSWEBPROXY_STATUS_ProxyAddressNotSupported);
        return nullptr;
    }
    ZEL_LOG_INFO(CAT, kFile, "Web Proxy socket %p (base %p) created", PP(s));
    return &s->head;
}

// The rest of a socket's destruction, once no call to its user is in progress on another thread.
void FinishSocketDestruction(void *context)
{
    auto *s = static_cast<Socket *>(context);
    Transport *t = s->receiver.transport;
    // The inner socket goes first, because it holds a pointer to the receiver inside this record.
    // The transport was read into a local variable beforehand, as its allocator is needed for the
    // final release.
    t->innerTransport->plugIn->DestroySocket(t->innerTransport, s->innerSocket);
    ZelCsUserCallsDestruct(&s->receiver.userCalls);
    ZelTransportSocketDestructBase(&s->head);
    ZelAllocatorDeallocate(t->allocator, s, sizeof *s);
}

void DestroySocket(ZelTransport *tr, ZelTransportSocket *socket)
{
    Socket *s = SocketOf(socket);
    Transport *t = TransportOf(tr);
    // A null socket or one of another transport is left alone.
    if (s == nullptr || s->receiver.transport != t) return;
    ZEL_LOG_INFO(CAT, kFile, "Destroying Web Proxy socket %p (base %p)", PP(s));
    // Also without a stop first, or from inside one of its own calls to the user. From inside a
    // call of another socket whose thread waits for this one, the rest is left to this thread.
    ZelCsUserCallsEnd(&s->receiver.userCalls, FinishSocketDestruction, s);
}

// ---- Socket table ----

ZelBool SocketStart(ZelTransportSocket *socket, ZelTransportReceiver *receiver, ZelSocketStatus *status)
{
    Socket *s = SocketOf(socket);
    ZEL_LOG_INFO(CAT, kFile, "Web Proxy socket %p (base %p) starting", PP(s));
    // The user's receiver is in place before the inner socket starts, since a connection may be
    // reported as soon as it does. The inner socket is given the socket's own receiver, which
    // stands between it and the user.
    ZelCsUserCallsStart(&s->receiver.userCalls, receiver);
    return ZelTransportSocketStart(s->innerSocket, reinterpret_cast<ZelTransportReceiver *>(&s->receiver), status);
}

void SocketStop(ZelTransportSocket *socket)
{
    Socket *s = SocketOf(socket);
    ZEL_LOG_INFO(CAT, kFile, "Web Proxy socket %p (base %p) stopping", PP(s));
    // The inner socket is stopped before the user calls are, so that its callbacks end before the
    // wait for the calls still in progress.
    s->innerSocket->plugIn->Stop(s->innerSocket);
    ZelCsUserCallsStop(&s->receiver.userCalls);
}

ZelTransportConnection *SocketCreateConnection(ZelTransportSocket *socket, const ZelTransportAddress *remote, void *userData,
                                               ZelInt *pending, ZelSocketStatus *status)
{
    Socket *s = SocketOf(socket);
    *pending = ZEL_TRANSPORT_COMPLETED_Failed;
    *status = ZEL_SOCKETSTATUS_Ok;
    ZelUint32 code = 0;
    if (!OwnAddress(s->receiver.transport, remote)) {
        // Only an address of this transport names a destination for the CONNECT.
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTransportSocketCreateConnection: ProxyTransportConnectionCreate failed (statusCode=%d).",
                      static_cast<int>(ZEL_CSWEBPROXY_STATUS_ForeignAddress));
        *status = static_cast<ZelSocketStatus>(ZEL_CSWEBPROXY_STATUS_ForeignAddress);
        return nullptr;
    }
    // Checked before anything is opened, because the text goes into the CONNECT request as it
    // stands. A bad destination thus costs no connection to the proxy.
    if (!ZelCsWebProxyDestinationIsValid(ZelStringCStr(&DataOf(remote)->addressText), DataOf(remote)->addressText.size)) {
        ZEL_LOG_ERROR(CAT, kFile, "WebProxyTransportSendConnectRequest: Can not construct basic connect command.");
        *status = static_cast<ZelSocketStatus>(ZEL_CSWEBPROXY_STATUS_BuildFailed);
        return nullptr;
    }
    Connection *c = ConnectionCreate(s, remote, nullptr, userData, &code);
    if (c == nullptr) {
        ZEL_LOG_ERROR(CAT, kFile, "ProxyTransportSocketCreateConnection: ProxyTransportConnectionCreate failed (statusCode=%d).",
                      static_cast<int>(code));
        *status = static_cast<ZelSocketStatus>(code);
        return nullptr;
    }
    ZEL_LOG_INFO(CAT, kFile, "Web Proxy socket %p (base %p) creating outgoing connection %p", PP(s), P(c));
    // Held during the whole connect, so that a report on another thread waits until the proxy
    // connection is stored in the record.
    Lock(c);
    // Success is reported as pending even if the proxy was reached at once: the tunnel is open
    // only after the proxy's answer, and ConnectComplete tells the user then.
    if (ConnectToProxy(c, &code)) {
        Unlock(c);
        *pending = ZEL_TRANSPORT_COMPLETED_Pending;
        return HandleOf(c);
    }
    // Released before the record is destroyed, because ConnectionDestroy takes the mutex itself
    // and then destructs it.
    Unlock(c);
    ZEL_LOG_ERROR(CAT, kFile, "ProxyTransportSocketCreateConnection: ProxyTransportConnectionConnect failed (statusCode=%d).",
                  static_cast<int>(code));
    *status = static_cast<ZelSocketStatus>(code);
    // Also disposes of a proxy connection that ConnectToProxy left in the record.
    ConnectionDestroy(c);
    return nullptr;
}

void SocketDestroyConnection(ZelTransportSocket *socket, ZelTransportConnection *c)
{
    ZEL_LOG_INFO(CAT, kFile, "Web Proxy socket %p (base %p) destroying connection %p", PP(socket), P(c));
    ConnectionDestroy(ConnectionOf(c));
}

// Turns an address of the inner transport into one of this transport, with a text derived from it.
// On failure the address is destructed again, so the caller has nothing to release.
bool Wrap(Transport *t, ZelTransportAddress *address, const ZelTransportAddress *inner)
{
    ZelTransportAddressConstruct(address, nullptr);
    address->transport = HandleOf(t);
    if (AddressCreate(t, address, &t->proxyAddress, inner, nullptr, 0, t->allocator) != nullptr) return true;
    ZelTransportAddressDestruct(address);
    return false;
}

ZelBool SocketGetLocalAddress(ZelTransportSocket *socket, ZelTransportAddress *address)
{
    Socket *s = SocketOf(socket);
    ZelTransportSocket *is = s->innerSocket;
    ZelTransportAddress inner;
    // An inner socket without this function gives a plain false, and the address is left as it
    // was.
    if (is->plugIn->GetLocalAddress == nullptr || !is->plugIn->GetLocalAddress(is, &inner)) return false;
    const bool ok = Wrap(s->receiver.transport, address, &inner);
    ZelTransportAddressDestruct(&inner);
    return ok;
}

// Accepts each address; the real check is made when a socket or a connection is created from it.
ZelBool SocketIsAddressSupported(ZelTransportSocket *, const ZelTransportAddress *) { return true; }

// ---- Connection table ----

void ConnShutDown(ZelTransportConnection *handle)
{
    Connection *c = ConnectionOf(handle);
    Lock(c);
    ZelTransportConnection *p = c->proxyConnection;
    // Before the tunnel is open there is no stream to the far end to shut down, so the call has no
    // effect then.
    if (c->state == ZEL_CSWEBPROXY_STATE_Open && p != nullptr) {
        ZEL_LOG_INFO(CAT, kFile, "Web Proxy connection %p (base %p) shutting down", PP(c));
        if (p->plugIn->ShutDown != nullptr) p->plugIn->ShutDown(p);
    }
    Unlock(c);
}

ZelBool ConnSend(ZelTransportConnection *handle, const void *bytes, ZelUint length)
{
    Connection *c = ConnectionOf(handle);
    Lock(c);
    bool ok = false;
    // Open sends directly, connecting queues and closed refuses. True for a queued message means
    // that it was stored, not that it was sent; FlushQueue sends it when the tunnel opens.
    if (c->state == ZEL_CSWEBPROXY_STATE_Open) {
        ZEL_LOG_DEBUG(CAT, kFile, "Web Proxy connection %p (base %p) sending message", PP(c));
        ok = c->proxyConnection != nullptr && c->proxyConnection->plugIn->Send(c->proxyConnection, bytes, length);
    } else if (c->state != ZEL_CSWEBPROXY_STATE_Closed) {
        ZEL_LOG_DEBUG(CAT, kFile, "Web Proxy connection %p (base %p) queuing message", PP(c));
        ok = Enqueue(c, bytes, length);
    }
    Unlock(c);
    return ok;
}

ZelBool ConnSendMsg(ZelTransportConnection *handle, const struct iovec *pieces, ZelUint count)
{
    if (count == 0 || pieces == nullptr) return false;
    Connection *c = ConnectionOf(handle);
    Lock(c);
    bool ok = false;
    if (c->state == ZEL_CSWEBPROXY_STATE_Open) {
        ZEL_LOG_DEBUG(CAT, kFile, "Web Proxy connection %p (base %p) sending message list", PP(c));
        ok = c->proxyConnection != nullptr && c->proxyConnection->plugIn->SendMsg(c->proxyConnection, pieces, count);
    } else if (c->state != ZEL_CSWEBPROXY_STATE_Closed) {
        ZEL_LOG_DEBUG(CAT, kFile, "Web Proxy connection %p (base %p) queuing message list", PP(c));
        ok = true;
        // Each piece becomes an entry of its own, so the pieces later go out as separate sends in
        // the same order. The loop ends at the first one that cannot be stored.
        for (ZelUint i = 0; i < count && ok; ++i) ok = Enqueue(c, pieces[i].iov_base, static_cast<ZelUint>(pieces[i].iov_len));
    }
    Unlock(c);
    return ok;
}

ZelBool ConnGetAddress(ZelTransportConnection *handle, ZelTransportAddress *address, bool local)
{
    // Wrap is handed along so that the inner connection's address can be returned as an address of
    // this transport.
    return Opened::GetAddress(handle, address, local, Wrap);
}

ZelBool ConnGetLocalAddress(ZelTransportConnection *c, ZelTransportAddress *a) { return ConnGetAddress(c, a, true); }
ZelBool ConnGetRemoteAddress(ZelTransportConnection *c, ZelTransportAddress *a) { return ConnGetAddress(c, a, false); }

ZelSizeT ConnGetRemoteAddressStr(ZelTransportConnection *handle, char *text, ZelSizeT size)
{
    return Opened::GetRemoteAddressStr(handle, text, size);
}

// An empty string may have a null buffer, which is replaced by "" for the copy.
ZelString *CopyString(ZelString *x, const ZelString *source, ZelAllocator *allocator)
{
    return ZelStringConstructCStrLen(x, source->buf != nullptr ? source->buf : "", source->size, allocator);
}

// The auth information up to its first colon: what a log may show of it.
int NamePart(const ZelString *info)
{
    // The result serves as the precision of a "%.*s", so "user:pass" gives 4 and logs "user".
    // Without a colon it is 0 and nothing is shown, since the text might then be the password
    // itself.
    const char *colon = static_cast<const char *>(std::memchr(info->buf, ':', info->size));
    return colon != nullptr ? static_cast<int>(colon - info->buf) : 0;
}

} // namespace

extern "C" {

ZelTransport *ZelCsWebProxyTransportGetTransport(ZelCsWebProxyTransport *t) { return HandleOf(t); }

ZelBool ZelCsWebProxyNegotiateSessionConstruct(void **, const ZelString *, ZelAllocator *) { return false; }
ZelBool ZelCsWebProxyNegotiateSessionConstructToken(void *, ZelString *, const ZelString *, ZelBool *) { return false; }
void ZelCsWebProxyNegotiateSessionDestruct(void *) {}

ZelCsWebProxyTransport *ZelCsWebProxyTransportConstruct(ZelCsWebProxyTransport *t, const char *typeName, ZelTransport *baseTransport,
                                                        ZelBool useTls, ZelBool tls12Only, const ZelString *caList,
                                                        const ZelString *caString, const ZelString *proxyAddress,
                                                        const ZelString *authInfo, ZelAllocator *allocator)
{
    if (t == nullptr || baseTransport == nullptr || proxyAddress == nullptr || allocator == nullptr) return nullptr;
    // Zeroing first leaves authInfo null and the learnt values at 0, which the cleanup below and
    // the first connection depend on.
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    t->allocator = allocator;
    t->baseTransport = baseTransport;
    t->innerTransport = baseTransport;
    t->useTls = useTls;
    t->tls12Only = tls12Only;
    // A CA list counts as given even if it is empty, a CA string only if it has content.
    t->caGiven = caList != nullptr || (caString != nullptr && caString->size != 0);
    // Counts the finished stages, and fail releases those up to the count in reverse order. If the
    // proxy address text cannot be copied, done is 5 and the stages from 5 down are undone. A new
    // stage has to take its place in this count.
    int done = 0;
    const auto fail = [&](const char *text) -> ZelCsWebProxyTransport * {
        if (text != nullptr) ZEL_LOG_ERROR(CAT, kFile, "%s", text);
        if (done >= 9) ZelStringDestruct(&t->addressType);
        if (done >= 8 && t->authInfo != nullptr) {
            ZelStringDestruct(&t->authInfoStorage);
            ZelStringDestruct(&t->user);
            ZelStringDestruct(&t->password);
            ZelStringDestruct(&t->domain);
        }
        if (done >= 7) ZelTransportAddressDestruct(&t->proxyAddress);
        if (done >= 6) ZelStringDestruct(&t->proxyAddressText);
        if (done >= 5) ZelStringDestruct(&t->cipherList);
        if (done >= 4) ZelStringDestruct(&t->caString);
        if (done >= 3) ZelStringDestruct(&t->caList);
        if (done >= 2) ZelCsTlsTransportDestruct(&t->tlsTransport);
        return nullptr;
    };
    if (useTls) {
        if (ZelCsTlsTransportConstruct(&t->tlsTransport, nullptr, baseTransport, nullptr, allocator) == nullptr)
            return fail("ProxyTransportConstruct: TlsTransportConstruct failed.");
        // From here addresses and sockets are made by the TLS transport, which runs over the base
        // transport. It is set before the proxy address is parsed below, because that address has
        // to belong to the inner transport.
        t->innerTransport = ZelCsTlsTransportGetTransport(&t->tlsTransport);
    }
    done = 2;
    if ((caList != nullptr ? CopyString(&t->caList, caList, allocator) : ZelStringConstructDefault(&t->caList, allocator)) == nullptr)
        return fail("ProxyTransportConstruct: String construct of caList failed.");
    done = 3;
    if ((caString != nullptr ? CopyString(&t->caString, caString, allocator) : ZelStringConstructDefault(&t->caString, allocator)) ==
        nullptr)
        return fail("ProxyTransportConstruct: String construct of caString failed.");
    done = 4;
    if (ZelStringConstructCStr(&t->cipherList, kCipherList, allocator) == nullptr)
        return fail("ProxyTransportConstruct: String construct of ciphers failed.");
    done = 5;
    if (CopyString(&t->proxyAddressText, proxyAddress, allocator) == nullptr)
        return fail("ProxyTransportConstruct: StringConstructCopy of proxyAddress failed.");
    done = 6;
    if (ZelTransportAddressConstructFromString(&t->proxyAddress, t->innerTransport, ZelStringCStr(&t->proxyAddressText),
                                               t->proxyAddressText.size) == nullptr)
        return fail("ProxyTransportConstruct: TransportAddressConstructFromString failed.");
    done = 7;
    t->lastScheme = ZEL_CSWEBPROXY_SCHEME_None;
    // Credentials decide which schemes may be used. Without them none is enabled, and connections
    // go out unauthenticated.
    if (authInfo != nullptr && authInfo->size != 0) {
        t->basicEnabled = true;
        t->ntlmEnabled = ZelCsWebProxyNtlmIsSupported();
        if (!ZelCsWebProxyAuthInfoSplit(authInfo, &t->domain, &t->user, &t->password, allocator)) {
            ZEL_LOG_ERROR(CAT, kFile, "ProxyTransportConstruct: Bad authInfo format %.*s.", NamePart(authInfo), authInfo->buf);
            return fail(nullptr);
        }
        if (CopyString(&t->authInfoStorage, authInfo, allocator) == nullptr) {
            // The stage is not complete and authInfo is still null, so fail would pass over these
            // three strings.
            ZelStringDestruct(&t->user);
            ZelStringDestruct(&t->password);
            ZelStringDestruct(&t->domain);
            return fail("ProxyTransportConstruct: StringConstructCopy of authInfo failed.");
        }
        // The pointer is set last because it also marks that the four credential strings exist,
        // for the cleanup here as for the destructor.
        t->authInfo = &t->authInfoStorage;
        t->lastScheme = 0;
    }
    done = 8;
    if (ZelStringConstructCStr(&t->addressType, typeName != nullptr ? typeName : "WebProxy", allocator) == nullptr)
        return fail("ProxyTransportConstruct: StringConstructCStr of addressType failed.");
    done = 9;
    // The name shows the layering, with the inner transport's own name behind the slash, so it is
    // built after the inner transport has been chosen.
    if (ZelStringConstructFormatted(&t->plugInName, allocator, "%s/%s", "ZelCsWebProxy",
                                    t->innerTransport->plugIn->GetName(t->innerTransport)) == nullptr) {
        ZelStringDestruct(&t->plugInName);
        return fail("ProxyTransportConstruct: StringConstructCStr of plugInName failed.");
    }
    // The tables live inside the transport, and its sockets and connections point into them. The
    // transport must therefore stay at its address and outlive them all.
    ZelTransportPlugInConstruct(&t->transportPlugIn, CreateSocket, nullptr, DestroySocket, ConstructAddress, ConstructAddressFromIpAddress,
                                ConstructAddressFromString, CopyAddressPlugInData, DestructAddressPlugInData, GetAddressString, GetType,
                                GetName, ZelTransportAnswerTrue, ZelTransportAnswerFalse, ZelTransportAnswerFalse, ZelTransportAnswerFalse);
    ZelTransportSocketPlugInConstruct(&t->socketPlugIn, SocketStart, nullptr, SocketStop, SocketCreateConnection, SocketDestroyConnection,
                                      SocketGetLocalAddress, nullptr, nullptr, nullptr, nullptr, InnerSocket::GetPrecedence,
                                      InnerSocket::SetPrecedence, SocketIsAddressSupported);
    ZelTransportConnectionPlugInConstruct(&t->connectionPlugIn, Opened::GetStatus<ZEL_CSWEBPROXY_STATE_Closed>, ConnShutDown, ConnSend, ConnSendMsg,
                                          ConnGetLocalAddress,
                                          ConnGetRemoteAddress, ConnGetRemoteAddressStr, Inner::GetSendBufferSize, Inner::SetSendBufferSize,
                                          Inner::GetReceiveBufferSize, Inner::SetReceiveBufferSize, Inner::GetPrecedence,
                                          Inner::SetPrecedence, Inner::GetFlag, Inner::SetFlag, nullptr, nullptr);
    ZelTransportReceiverPlugInConstruct(&t->receiverPlugIn, ReceiverNewConnection, nullptr, nullptr, ReceiverConnectComplete,
                                        ReceiverConnectionClosed, ReceiverProcessData, ReceiverProcessPacket);
    // Makes the record usable as a transport handle, once all tables are filled.
    t->plugIn = &t->transportPlugIn;
    ZEL_LOG_INFO(CAT, kFile, "Web Proxy transport %p constructed (addressType:%s, proxyaddress:%s, useTls:%d, useTls12Only:%d, caList=%s)",
                 P(t), ZelStringCStr(&t->addressType), ZelStringCStr(&t->proxyAddressText), useTls ? 1 : 0, tls12Only ? 1 : 0,
                 caList != nullptr ? ZelStringCStr(caList) : "NULL");
    return t;
}

// One setting for the whole process. It is read for each request and each answer, so it also
// applies to transports that exist already.
void ZelCsWebProxySetBasicInClearRefused(ZelBool refused) { gBasicInClearRefused.store(refused != 0); }

ZelBool ZelCsWebProxyIsBasicInClearRefused(void) { return gBasicInClearRefused.load(); }

void ZelCsWebProxyTransportDestruct(ZelCsWebProxyTransport *t)
{
    if (t == nullptr) return;
    ZEL_LOG_INFO(CAT, kFile, "Destructing Web Proxy transport %p", P(t));
    ZelStringDestruct(&t->plugInName);
    ZelStringDestruct(&t->addressType);
    // These strings were made only if credentials were given.
    if (t->authInfo != nullptr) {
        ZelStringDestruct(&t->authInfoStorage);
        ZelStringDestruct(&t->user);
        ZelStringDestruct(&t->password);
        ZelStringDestruct(&t->domain);
    }
    ZelTransportAddressDestruct(&t->proxyAddress);
    ZelStringDestruct(&t->proxyAddressText);
    ZelStringDestruct(&t->caString);
    ZelStringDestruct(&t->caList);
    ZelStringDestruct(&t->cipherList);
    // The TLS transport goes last, because the proxy address released above was made by it. The
    // base transport and the storage of the record itself stay with the caller.
    if (t->useTls) ZelCsTlsTransportDestruct(&t->tlsTransport);
}

} // extern "C"
