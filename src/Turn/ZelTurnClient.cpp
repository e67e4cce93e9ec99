#include "Turn/ZelTurnClient.h"

#include <cstring>
#include <thread>

#include "Crypto/ZelMd5.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelAssert.h"
#include "Os/ZelCallbackGuard.h"
#include "Os/ZelDataBuffer.h"
#include "Os/ZelInitTableProbe.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Os/ZelMutex.h"
#include "Os/ZelOs.h"
#include "Os/ZelTime.h"
#include "Stun/ZelStunEndpoint.h"
#include "Stun/ZelStunModule.h"
#include "Transport/ZelTransportAddress.h"
#include "Transport/ZelTransportModule.h"
#include "Turn/ZelTurnStreamFramer.h"
#include "Turn/ZelTurnTransport.h"
#include "Utils/ZelUtils.h"

namespace {

constexpr const char *kFile = "Turn/ZelTurnClient";
constexpr ZelTime kSecond = 1000000000LL;
constexpr ZelTime kDefaultLifetime = 600 * kSecond;
/* Consecutive 438 answers to one request that are retried; the next fails the request. */
constexpr int kMaxStaleNonceRetries = 3;
/* Installed permissions are refreshed well before the server's 300 s run out. */
constexpr ZelTime kPermissionRefresh = 240 * kSecond;
/* A refresh that failed or timed out is tried again after this, still inside the 300 s. */
constexpr ZelTime kPermissionRetry = 10 * kSecond;
/* Channel bindings live 10 minutes on the server and hold a 5-minute permission. */
constexpr ZelTime kChannelRefresh = 240 * kSecond;
constexpr ZelUint kMaxChannelData = 0xFFFF;

enum class InfoKind { Allocate, Refresh, RefreshTerminate, CreatePermission, ChannelBind, Connect, ConnectionBind };

struct AllocationImpl;
struct ChannelImpl;
struct ChannelNode;
struct ConnectionImpl;
struct ConnectionNode;
struct ClientImpl;
struct DestinationImpl;

/* An owned copy of bytes from the record's allocator. */
struct Bytes {
    ZelUint8 *data;
    ZelSizeT length;
};

bool BytesAssign(Bytes *b, const void *src, ZelSizeT length, ZelAllocator *allocator)
{
    ZelUint8 *copy = nullptr;
    if (length > 0) {
        copy = static_cast<ZelUint8 *>(ZelAllocatorAllocate(allocator, length));
        if (copy == nullptr) return false;
        std::memcpy(copy, src, length);
    }
    if (b->data != nullptr) ZelAllocatorDeallocate(allocator, b->data, b->length);
    b->data = copy;
    b->length = length;
    return true;
}

void BytesClear(Bytes *b, ZelAllocator *allocator)
{
    if (b->data != nullptr) ZelAllocatorDeallocate(allocator, b->data, b->length);
    b->data = nullptr;
    b->length = 0;
}

bool BytesEqual(const Bytes &b, const char *s)
{
    const ZelSizeT n = std::strlen(s);
    return b.length == n && (n == 0 || std::memcmp(b.data, s, n) == 0);
}

bool BufferEqual(const ZelDataBuffer &a, const ZelDataBuffer &b)
{
    return a.length == b.length && (a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0);
}

void BufferSet(ZelDataBuffer *b, const ZelDataBuffer *source)
{
    ZelDataBufferDestruct(b);
    if (source != nullptr) ZelDataBufferConstructCopy(b, source);
    else *b = ZelDataBuffer{};
}

/* Intrusive node of an allocation in its client's or destination's list. */
struct ListNode {
    ListNode *prev;
    ListNode *next;
    AllocationImpl *owner;
    bool linked;
};

void ListInit(ListNode *head)
{
    head->prev = head->next = head;
    head->owner = nullptr;
    head->linked = true;
}

void ListPushFront(ListNode *head, ListNode *node)
{
    node->next = head->next;
    node->prev = head;
    head->next->prev = node;
    head->next = node;
    node->linked = true;
}

void ListUnlink(ListNode *node)
{
    if (!node->linked) return;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->prev = node->next = node;
    node->linked = false;
}

struct PermissionEntry {
    PermissionEntry *next;
    ZelIpAddress peer;
    ZelTurnPermissionState state;
    ZelUint requests; /* owner requests holding the entry */
    ZelUint channels; /* channels holding the entry */
};

struct RequestInfo {
    ZelUint16 method; /* ZEL_STUNMESSAGE_METHOD_INVALID: nothing outstanding */
    ZelDataBuffer transactionId;
    ZelUint64 credentialGeneration;
    ZelBool isTerminate;
    InfoKind kind;
    AllocationImpl *owner;
    ChannelImpl *channel; /* the owner of a ChannelBind */
    ConnectionImpl *connection; /* the owner of a Connect or ConnectionBind */
    ZelDataBuffer nonceSent; /* the nonce the outstanding request carried */
    int staleRetries;
};

struct ClientImpl {
    ZelStunEndpoint endpoint; /* first: the endpoint's callbacks find the client through it */
    ZelTransport *transport;
    ZelTimerManager *timerManager;
    void *userData;
    ZelAllocator *allocator;
    ZelTurnClientState state;
    ZelSharedPtr selfRef; /* weak */
    ListNode allocations;
    ZelMutex mutex;
};

struct DestinationImpl {
    ZelTransportAddress server;
    ZelTurnCredentialType type;
    Bytes username;
    Bytes password;
    ZelDataBuffer realm;
    Bytes key;
    ZelBool haveCredentials;
    ZelBool haveRealm;
    ZelUint64 credentialGeneration;
    ListNode allocations;
    ZelMutex mutex;
    ZelAllocator *allocator;
};

struct ConnectionInfo {
    ZelBool isDataConnection;
    AllocationImpl *allocation;
    ConnectionImpl *connection; /* the TCP relay connection that a data connection carries */
};

struct AllocationImpl {
    ZelTurnAllocationState state;
    ZelSharedPtr destination; /* strong; empty once disassociated */
    ZelUint8 family;
    ZelUint8 protocol;
    ZelSharedPtr client; /* strong; empty once disassociated */
    ZelSharedPtr selfRef; /* weak */
    ListNode clientNode;
    ListNode destinationNode;
    ZelTimer refreshTimer;
    ZelTimer permissionTimer;
    PermissionEntry *permissions; /* in insertion order */
    ChannelNode *channels;
    ConnectionNode *connections; /* TCP relay connections, newest first */
    ZelUint16 nextChannelNumber;
    ZelUint numPendingPermissions;
    ZelUint numRequestedPermissions;
    ZelUint numInstalledPermissions;
    ZelTime lifetime;
    ZelTime refreshAt;
    ZelSocketAddress mappedAddress;
    ZelBool haveMappedAddress;
    ZelSocketAddress relayedAddress;
    ZelBool haveRelayedAddress;
    ZelUint64 reservationToken;
    ZelBool inPortPair;
    ZelBool evenPortInPair;
    ZelSharedPtr otherAllocation; /* weak: the other member of a port pair */
    ZelDataBuffer nonce;
    ZelBool haveNonce;
    RequestInfo allocInfo;
    RequestInfo refreshInfo;
    RequestInfo refreshTerminateInfo;
    RequestInfo createPermissionInfo;
    ZelTurnStreamFramer framer;
    ZelStunConnection *connection;
    ConnectionInfo connectionInfo;
    ZelTurnAllocationListenerPlugIn *listener;
    ZelMutex mutex;
    ZelCallbackGuard guard;
    ZelAllocator *allocator;
};

ZelDataBuffer gSoftware{};
ZelInt gInitCount = 0;

ClientImpl *ClientOf(const ZelSharedPtr *p) { return static_cast<ClientImpl *>(ZelSharedPtrGet(p)); }
DestinationImpl *DestinationOf(const ZelSharedPtr *p) { return static_cast<DestinationImpl *>(ZelSharedPtrGet(p)); }
AllocationImpl *AllocationOf(const ZelSharedPtr *p) { return static_cast<AllocationImpl *>(ZelSharedPtrGet(p)); }
ClientImpl *ClientOfEndpoint(ZelStunEndpoint *ep) { return reinterpret_cast<ClientImpl *>(ep); }

/* A strong handle rebuilt from a weak one; empty when the object is gone. */
struct Strong {
    ZelSharedPtr p{};
    explicit Strong(const ZelSharedPtr *weak)
    {
        ZelSharedPtrConstructEmpty(&p);
        if (weak->ref != nullptr) ZelWeakPtrLock(weak, &p);
    }
    ~Strong() { ZelSharedPtrDestruct(&p); }
    Strong(const Strong &) = delete;
    Strong &operator=(const Strong &) = delete;
    bool empty() const { return ZelSharedPtrIsEmpty(&p); }
};

/* Whether a handle rebuilt inside an endpoint callback still holds its object (`what` names it,
   "allocation" or "connection"); a lost one is logged. */
bool HeldOrLogged(const Strong &self, const char *what)
{
    if (!self.empty()) return true;
    ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Error constructing TURN %s from selfRef", what);
    return false;
}

const char *ProtocolName(ZelUint8 protocol) { return protocol == 6 ? "TCP" : "UDP"; }

void RequestInfoInit(RequestInfo *info, InfoKind kind, AllocationImpl *owner)
{
    std::memset(info, 0, sizeof *info);
    info->method = ZEL_STUNMESSAGE_METHOD_INVALID;
    info->kind = kind;
    info->owner = owner;
}

void RequestInfoClear(RequestInfo *info)
{
    ZelDataBufferDestruct(&info->transactionId);
    info->transactionId = ZelDataBuffer{};
    ZelDataBufferDestruct(&info->nonceSent);
    info->nonceSent = ZelDataBuffer{};
    info->method = ZEL_STUNMESSAGE_METHOD_INVALID;
}

/* ---- listener calls, made without locks ---- */

void NotifyStartComplete(const ZelSharedPtr *strong, bool success, ZelInt status)
{
    AllocationImpl *a = AllocationOf(strong);
    ZelTurnAllocation handle{*strong};
    if (a->listener->StartComplete != nullptr) a->listener->StartComplete(a->listener, &handle, success, status);
}

void NotifyClosed(const ZelSharedPtr *strong, ZelInt status)
{
    AllocationImpl *a = AllocationOf(strong);
    ZelTurnAllocation handle{*strong};
    if (a->listener->Closed != nullptr) a->listener->Closed(a->listener, &handle, status);
}

void NotifyCredentialsRequired(const ZelSharedPtr *strong, const ZelSharedPtr *destination, const char *realm)
{
    AllocationImpl *a = AllocationOf(strong);
    ZelTurnAllocation handle{*strong};
    ZelTurnDestination dest{*destination};
    if (a->listener->CredentialsRequired != nullptr) a->listener->CredentialsRequired(a->listener, &handle, &dest, realm);
}

/* Weak copies of the allocations of a list, taken under its owner's lock. */
struct ListCopy {
    ZelSharedPtr *refs = nullptr;
    ZelSizeT count = 0;
    ZelAllocator *allocator = nullptr;
    ~ListCopy()
    {
        for (ZelSizeT i = 0; i < count; ++i) ZelWeakPtrRelease(&refs[i], "ListCopy");
        if (refs != nullptr) ZelAllocatorDeallocate(allocator, refs, count * sizeof *refs);
    }
    bool Take(ListNode *head, ZelAllocator *alloc)
    {
        allocator = alloc;
        ZelSizeT n = 0;
        for (ListNode *p = head->next; p != head; p = p->next) ++n;
        if (n == 0) return true;
        refs = static_cast<ZelSharedPtr *>(ZelAllocatorAllocate(alloc, n * sizeof *refs));
        if (refs == nullptr) return false;
        for (ListNode *p = head->next; p != head; p = p->next) ZelWeakPtrConstructCopy(&refs[count++], &p->owner->selfRef);
        return true;
    }
};

/* The transaction ids of an object's open requests (an allocation has four kinds, a connection
   two), copied under its lock so that the requests can be stopped on the client's endpoint once
   the lock is released. */
struct OpenRequests {
    ZelDataBuffer ids[4] = {};
    OpenRequests() = default;
    OpenRequests(const OpenRequests &) = delete;
    OpenRequests &operator=(const OpenRequests &) = delete;
    ~OpenRequests()
    {
        for (ZelDataBuffer &id : ids) ZelDataBufferDestruct(&id);
    }
    void Take(int i, const RequestInfo *info)
    {
        if (info->method != ZEL_STUNMESSAGE_METHOD_INVALID) ZelDataBufferConstructCopy(&ids[i], &info->transactionId);
    }
    void Stop(ClientImpl *c)
    {
        for (ZelDataBuffer &id : ids)
            if (id.impl != nullptr) ZelStunEndpointStopRequest(&c->endpoint, &id);
    }
};

/* ---- disassociation ---- */

void CloseAllChannels(const ZelSharedPtr *strong, bool includeWaiting);
void CloseAllConnections(AllocationImpl *a, ClientImpl *c);
void FreeConnectionNode(AllocationImpl *a, ConnectionNode *node);
void ConnectionImplDestruct(void *object, ZelAllocator *allocator);
void HandlePendingConnections(const ZelSharedPtr *strong);

/* Finds a numbered channel with an outstanding ChannelBind (allocation locked; a numbered
   channel is not freed while the lock is held): true with `channel` holding it, or with
   `channel` empty when that channel is being destroyed on another thread; `bind` is its request
   info. False when none. */
bool FindOutstandingChannelBind(AllocationImpl *a, ZelSharedPtr *channel, RequestInfo **bind);

void DisassociateAndCloseIfStopped(AllocationImpl *a)
{
    ZelMutexLock(&a->mutex);
    if (a->state != ZEL_TURNALLOCATIONSTATE_Closed) {
        ZelMutexUnlock(&a->mutex);
        return;
    }
    /* A channel's ChannelBind names the channel to the endpoint, and a channel that goes after the
       allocation has let go of the client can no longer reach the endpoint to stop it: the
       request would report into a freed channel. So every outstanding ChannelBind is stopped
       while the client is still held, one at a time without allocating, and the client is taken
       out under the same lock as the check that none is left (none is sent without the client).
       A channel being destroyed elsewhere stops its own request once it has the lock. */
    for (;;) {
        ZelSharedPtr channel;
        RequestInfo *bind = nullptr;
        if (!FindOutstandingChannelBind(a, &channel, &bind)) break;
        ZelDataBuffer id{};
        ZelSharedPtr held;
        ZelSharedPtrConstructEmpty(&held);
        if (!ZelSharedPtrIsEmpty(&channel)) {
            id = bind->transactionId;
            bind->transactionId = ZelDataBuffer{};
            bind->method = ZEL_STUNMESSAGE_METHOD_INVALID;
            ZelSharedPtrDestruct(&held);
            ZelSharedPtrConstructCopy(&held, &a->client);
        }
        ZelMutexUnlock(&a->mutex);
        if (id.impl != nullptr && !ZelSharedPtrIsEmpty(&held)) ZelStunEndpointStopRequest(&ClientOf(&held)->endpoint, &id);
        else if (ZelSharedPtrIsEmpty(&channel)) std::this_thread::yield();
        ZelDataBufferDestruct(&id);
        ZelSharedPtrDestruct(&held);
        ZelSharedPtrDestruct(&channel);
        ZelMutexLock(&a->mutex);
    }
    ZelSharedPtr destination = a->destination;
    ZelSharedPtrConstructEmpty(&a->destination);
    ZelSharedPtr client = a->client;
    ZelSharedPtrConstructEmpty(&a->client);
    OpenRequests open;
    RequestInfo *infos[4] = {&a->allocInfo, &a->refreshInfo, &a->refreshTerminateInfo, &a->createPermissionInfo};
    for (int i = 0; i < 4; ++i) {
        open.Take(i, infos[i]);
        RequestInfoClear(infos[i]);
    }
    ZelStunConnection *connection = a->connection;
    a->connection = nullptr;
    ZelMutexUnlock(&a->mutex);
    {
        Strong self(&a->selfRef);
        if (!self.empty()) CloseAllChannels(&self.p, false); /* waiting ones learn it from the Allocate result */
        if (!ZelSharedPtrIsEmpty(&client)) CloseAllConnections(a, ClientOf(&client));
    }

    if (!ZelSharedPtrIsEmpty(&destination)) {
        DestinationImpl *d = DestinationOf(&destination);
        ZelMutexLock(&d->mutex);
        ListUnlink(&a->destinationNode);
        ZelMutexUnlock(&d->mutex);
        ZelSharedPtrDestruct(&destination);
    }
    if (!ZelSharedPtrIsEmpty(&client)) {
        ClientImpl *c = ClientOf(&client);
        open.Stop(c);
        if (connection != nullptr) ZelStunEndpointCloseConnection(&c->endpoint, connection);
        ZelMutexLock(&c->mutex);
        ListUnlink(&a->clientNode);
        ZelMutexUnlock(&c->mutex);
        ZelSharedPtrDestruct(&client);
    }
}

/* Visits the allocations of a client's or destination's list (`owner` names it in the log; its
   lock is held on entry and released here) from a copy of weak handles: for each one still alive,
   `locked(a)` runs under the allocation's lock, the allocation is disassociated when that closed it,
   and `after(strong, result)` runs with no lock held. False when the list could not be copied. */
template <class Locked, class After>
bool ForListedAllocations(ListNode *list, ZelMutex *listMutex, ZelAllocator *allocator, const char *owner, const void *ownerObject,
                          Locked locked, After after)
{
    ListCopy copy;
    if (!copy.Take(list, allocator)) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Failure duplicating TURN %s %p's allocations list", owner, ownerObject);
        ZelMutexUnlock(listMutex);
        return false;
    }
    ZelMutexUnlock(listMutex);
    for (ZelSizeT i = 0; i < copy.count; ++i) {
        Strong strong(&copy.refs[i]);
        if (strong.empty()) continue;
        AllocationImpl *a = AllocationOf(&strong.p);
        ZelMutexLock(&a->mutex);
        const auto result = locked(a);
        ZelMutexUnlock(&a->mutex);
        DisassociateAndCloseIfStopped(a);
        after(&strong.p, result);
    }
    return true;
}

/* ---- requests ---- */

bool AppendBytes(ZelStunMessage *msg, ZelStunAttributeType type, const void *bytes, ZelSizeT length, const char *constructError,
                 const char *addError)
{
    ZelStunAttribute attr;
    if (ZelStunAttributeConstructGeneric_(&attr, type, bytes, length, msg->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "%s", constructError);
        return false;
    }
    const bool ok = ZelStunMessageAppendAttribute(msg, &attr);
    ZelStunAttributeDestruct(&attr);
    if (!ok) ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "%s", addError);
    return ok;
}

bool AppendAttribute(ZelStunMessage *msg, ZelStunAttribute *attr, bool constructed, const char *constructError,
                     const char *addError)
{
    if (!constructed) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "%s", constructError);
        return false;
    }
    const bool ok = ZelStunMessageAppendAttribute(msg, attr);
    ZelStunAttributeDestruct(attr);
    if (!ok) ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "%s", addError);
    return ok;
}

/* Adds USERNAME, REALM, NONCE (when the destination can sign), SOFTWARE and MESSAGE-INTEGRITY. */
bool AddCredentialsAndSoftware(ZelStunMessage *msg, AllocationImpl *a, RequestInfo *info, Bytes *key, bool *haveKey)
{
    *haveKey = false;
    DestinationImpl *d = DestinationOf(&a->destination);
    ZelMutexLock(&d->mutex);
    const bool add = d->haveCredentials && d->type != ZEL_TURNCREDENTIALTYPE_None &&
                     (d->type == ZEL_TURNCREDENTIALTYPE_ShortTerm || a->haveNonce);
    info->credentialGeneration = 0;
    if (add) {
        if (!BytesAssign(key, d->key.data, d->key.length, a->allocator)) {
            ZelMutexUnlock(&d->mutex);
            return false;
        }
        *haveKey = true;
        if (!AppendBytes(msg, ZEL_STUNATTRIBUTETYPE_Username, d->username.data, d->username.length,
                         "Could not construct STUN USERNAME attribute", "Could not add STUN USERNAME attribute to message")) {
            ZelMutexUnlock(&d->mutex);
            return false;
        }
        if (d->type == ZEL_TURNCREDENTIALTYPE_LongTerm) {
            if (!d->haveRealm) {
                ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "No REALM set for destination long-term credentials");
            } else if (!AppendBytes(msg, ZEL_STUNATTRIBUTETYPE_Realm, d->realm.data, d->realm.length,
                                    "Could not construct STUN REALM attribute", "Could not add STUN REALM attribute to message")) {
                ZelMutexUnlock(&d->mutex);
                return false;
            }
            if (!a->haveNonce) {
                ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "No NONCE set for destination long-term credentials");
            } else if (!AppendBytes(msg, ZEL_STUNATTRIBUTETYPE_Nonce, a->nonce.data, a->nonce.length,
                                    "Could not construct STUN NONCE attribute", "Could not add STUN NONCE attribute to message")) {
                ZelMutexUnlock(&d->mutex);
                return false;
            }
        }
        info->credentialGeneration = d->credentialGeneration;
    }
    ZelMutexUnlock(&d->mutex);
    if (!AppendBytes(msg, ZEL_STUNATTRIBUTETYPE_Software, gSoftware.data, gSoftware.length,
                     "Could not construct STUN SOFTWARE attribute", "Could not add STUN SOFTWARE attribute to message"))
        return false;
    if (*haveKey && !ZelStunMessageAddMessageIntegrity(msg, key->data, key->length, a->allocator)) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Could not add STUN MESSAGE-INTEGRITY attribute to message");
        return false;
    }
    return true;
}

/* Sends a built request on the given STUN connection, info as its user data (allocation locked). */
bool SendOwnedRequest(AllocationImpl *a, ZelStunMessage *msg, RequestInfo *info, ZelUint16 method, ZelStunConnection *on, const Bytes &key,
                      bool haveKey, const char *invariant, const char *function, const char *sendError)
{
    ZEL_ASSERT_TEXT(info->method == ZEL_STUNMESSAGE_METHOD_INVALID, invariant, function, kFile);
    ZelDataBufferDestruct(&info->transactionId);
    ZelDataBufferConstructCopy(&info->transactionId, &msg->transactionId);
    BufferSet(&info->nonceSent, a->haveNonce ? &a->nonce : nullptr);
    info->method = method;
    ZelStunEndpointRequestStatus status = ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent;
    if (!ZelStunEndpointSendRequest(&ClientOf(&a->client)->endpoint, msg, on, haveKey ? reinterpret_cast<const char *>(key.data) : nullptr,
                                    haveKey ? key.length : 0, true, info, &status)) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, sendError, int(status));
        RequestInfoClear(info);
        return false;
    }
    return true;
}

/* Sends an allocation's own request on its connection. */
bool SendTurnRequest(AllocationImpl *a, ZelStunMessage *msg, RequestInfo *info, ZelUint16 method, const Bytes &key,
                     bool haveKey)
{
    return SendOwnedRequest(a, msg, info, method, a->connection, key, haveKey, "reqInfo->method == ZEL_STUNMESSAGE_METHOD_INVALID",
                            "SendTurnRequest", "Could not send TURN ALLOCATE request: error #%d");
}

/* EVEN-PORT for the even member of a pair, the even member's RESERVATION-TOKEN for the odd one. */
bool AddPairAttribute(ZelStunMessage *msg, AllocationImpl *a)
{
    if (!a->inPortPair) return true;
    ZelStunAttribute attr;
    if (a->evenPortInPair)
        return AppendAttribute(msg, &attr, ZelStunAttributeConstructEvenPort(&attr, true, a->allocator) != nullptr,
                               "Could not construct TURN EVEN-PORT attribute", "Could not add TURN EVEN-PORT attribute to ALLOCATE request");
    Strong other(&a->otherAllocation);
    if (other.empty()) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Could not get handle to other allocation for reservation token for ALLOCATE request");
        return false;
    }
    AllocationImpl *o = AllocationOf(&other.p);
    ZelMutexLock(&o->mutex);
    const ZelUint64 token = o->reservationToken;
    ZelMutexUnlock(&o->mutex);
    return AppendAttribute(msg, &attr, ZelStunAttributeConstructReservationToken(&attr, token, a->allocator) != nullptr,
                           "Could not construct TURN RESERVATION-TOKEN attribute",
                           "Could not add TURN RESERVATION-TOKEN attribute to ALLOCATE request");
}

bool SendAllocateRequest(AllocationImpl *a)
{
    if (ZelSharedPtrIsEmpty(&a->client) || ZelSharedPtrIsEmpty(&a->destination) || a->connection == nullptr) return false;
    ZelStunMessage msg;
    if (ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_Allocate, ZEL_STUNMESSAGE_CLASS_Request, a->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Could not construct TURN allocate request");
        return false;
    }
    Bytes key{};
    bool haveKey = false;
    ZelStunAttribute attr;
    bool ok = AppendAttribute(&msg, &attr, ZelStunAttributeConstructRequestedTransport(&attr, a->protocol, a->allocator) != nullptr,
                              "Could not construct TURN REQUESTED-TRANSPORT attribute",
                              "Could not add TURN REQUESTED-TRANSPORT attribute to ALLOCATE request") &&
              AddPairAttribute(&msg, a) && AddCredentialsAndSoftware(&msg, a, &a->allocInfo, &key, &haveKey);
    if (ok) {
        ok = SendTurnRequest(a, &msg, &a->allocInfo, ZEL_STUNMESSAGE_METHOD_Allocate, key, haveKey);
        if (ok) ZEL_LOG_SENT(zelTurnLogCategory, kFile, "Sent TURN ALLOCATE request for allocation %p", static_cast<void *>(a));
    }
    BytesClear(&key, a->allocator);
    ZelStunMessageDestruct(&msg);
    return ok;
}

bool SendRefreshRequest(AllocationImpl *a, bool terminate)
{
    if (ZelSharedPtrIsEmpty(&a->client) || ZelSharedPtrIsEmpty(&a->destination) || a->connection == nullptr) return false;
    ZelStunMessage msg;
    if (ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_Refresh, ZEL_STUNMESSAGE_CLASS_Request, a->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Could not construct TURN refresh ALLOCATE request");
        return false;
    }
    RequestInfo *info = terminate ? &a->refreshTerminateInfo : &a->refreshInfo;
    Bytes key{};
    bool haveKey = false;
    bool ok = true;
    if (terminate) {
        ZelStunAttribute attr;
        ok = AppendAttribute(&msg, &attr, ZelStunAttributeConstructLifetime(&attr, 0, a->allocator) != nullptr,
                             "Could not construct TURN LIFETIME attribute",
                             "Could not add TURN LIFETIME attribute to refresh ALLOCATE request");
    }
    ok = ok && AddCredentialsAndSoftware(&msg, a, info, &key, &haveKey);
    if (ok) {
        info->isTerminate = terminate;
        ok = SendTurnRequest(a, &msg, info, ZEL_STUNMESSAGE_METHOD_Refresh, key, haveKey);
        if (ok)
            ZEL_LOG_SENT(zelTurnLogCategory, kFile, "Sent TURN refresh ALLOCATE request for allocation %p", static_cast<void *>(a));
    }
    BytesClear(&key, a->allocator);
    ZelStunMessageDestruct(&msg);
    return ok;
}

/* ---- key and 401/438 handling ---- */

bool UpdateDestinationKey(DestinationImpl *d)
{
    if (!d->haveCredentials || d->type == ZEL_TURNCREDENTIALTYPE_None) return true;
    if (d->type == ZEL_TURNCREDENTIALTYPE_ShortTerm) return BytesAssign(&d->key, d->password.data, d->password.length, d->allocator);
    ZEL_ASSERT_TEXT(d->haveRealm, "tdi->haveRealm", "UpdateDestinationKey", kFile);
    ZelMd5 md5;
    ZelMd5Construct(&md5);
    ZelUint8 digest[ZEL_MD5_DIGEST_SIZE];
    const bool ok = ZelMd5Update(&md5, d->username.data, d->username.length) && ZelMd5Update(&md5, ":", 1) &&
                    ZelMd5Update(&md5, d->realm.data, d->realm.length) && ZelMd5Update(&md5, ":", 1) &&
                    ZelMd5Update(&md5, d->password.data, d->password.length) && ZelMd5Final(&md5, digest);
    return ok && BytesAssign(&d->key, digest, sizeof digest, d->allocator);
}

struct GenericResult {
    bool retry = false;
    bool credentialsRequired = false;
    bool failed = false;
    char realm[764] = "";
};

void HandleGenericResponseErrors(RequestInfo *info, AllocationImpl *a, ZelUint code, const ZelStunAttribute *realm,
                                 const ZelStunAttribute *nonce, GenericResult *r)
{
    DestinationImpl *d = DestinationOf(&a->destination);
    if (code == 438) {
        ZelMutexLock(&d->mutex);
        if (nonce == nullptr) {
            ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Stale Nonce error response did not contain new nonce to use");
            r->failed = true;
        } else if (BufferEqual(nonce->value, info->nonceSent) || info->staleRetries >= kMaxStaleNonceRetries) {
            r->failed = true;
        } else {
            BufferSet(&a->nonce, &nonce->value);
            a->haveNonce = true;
            if (d->haveCredentials && d->haveRealm) {
                r->retry = true;
                ++info->staleRetries;
            } else {
                r->failed = true;
            }
        }
        ZelMutexUnlock(&d->mutex);
        return;
    }
    if (code != 401) return;
    info->staleRetries = 0;
    ZelMutexLock(&d->mutex);
    bool changed = false;
    if (realm != nullptr) {
        if (!d->haveRealm || !BufferEqual(d->realm, realm->value)) {
            BufferSet(&d->realm, &realm->value);
            d->haveRealm = true;
            changed = true;
        }
    } else if (d->haveRealm) {
        BufferSet(&d->realm, nullptr);
        d->haveRealm = false;
        changed = true;
    }
    const ZelTurnCredentialType type = realm != nullptr ? ZEL_TURNCREDENTIALTYPE_LongTerm : ZEL_TURNCREDENTIALTYPE_ShortTerm;
    if (type != d->type) changed = true;
    d->type = type;
    if (changed && d->haveCredentials) {
        ++d->credentialGeneration;
        if (!UpdateDestinationKey(d)) {
            ZelMutexUnlock(&d->mutex);
            r->failed = true;
            return;
        }
    }
    if (nonce != nullptr) {
        BufferSet(&a->nonce, &nonce->value);
        a->haveNonce = true;
    } else {
        BufferSet(&a->nonce, nullptr);
        a->haveNonce = false;
    }
    if (d->haveCredentials && info->credentialGeneration < d->credentialGeneration) {
        r->retry = true;
    } else {
        r->credentialsRequired = true;
        if (d->haveRealm) {
            const ZelSizeT n = d->realm.length < sizeof r->realm - 1 ? d->realm.length : sizeof r->realm - 1;
            std::memcpy(r->realm, d->realm.data, n);
            r->realm[n] = '\0';
        }
    }
    ZelMutexUnlock(&d->mutex);
}

/* ---- permissions ---- */

PermissionEntry *FindPermission(AllocationImpl *a, const ZelIpAddress *peer)
{
    for (PermissionEntry *e = a->permissions; e != nullptr; e = e->next)
        if (ZelIpAddressEqual(&e->peer, peer)) return e;
    return nullptr;
}

ZelUint *PermissionCounter(AllocationImpl *a, ZelTurnPermissionState state)
{
    switch (state) {
    case ZEL_TURNPERMISSIONSTATE_Pending:
        return &a->numPendingPermissions;
    case ZEL_TURNPERMISSIONSTATE_Requested:
        return &a->numRequestedPermissions;
    case ZEL_TURNPERMISSIONSTATE_Installed:
        return &a->numInstalledPermissions;
    default:
        return nullptr;
    }
}

void SetPermissionState(PermissionEntry *e, AllocationImpl *a, ZelTurnPermissionState state)
{
    if (ZelUint *old = PermissionCounter(a, e->state)) --*old;
    e->state = state;
    if (ZelUint *counter = PermissionCounter(a, state)) ++*counter;
}

void ErasePermission(AllocationImpl *a, PermissionEntry *e)
{
    for (PermissionEntry **p = &a->permissions; *p != nullptr; p = &(*p)->next) {
        if (*p == e) {
            *p = e->next;
            break;
        }
    }
    ZelAllocatorDeallocate(a->allocator, e, sizeof *e);
}

bool AddPermission(const ZelIpAddress *peer, AllocationImpl *a, bool fromChannel)
{
    PermissionEntry *e = FindPermission(a, peer);
    const bool added = e == nullptr;
    if (added) {
        e = static_cast<PermissionEntry *>(ZelAllocatorAllocate(a->allocator, sizeof(PermissionEntry)));
        if (e == nullptr) return false;
        std::memset(e, 0, sizeof *e);
        ZelIpAddressCopy_(&e->peer, peer);
        e->state = fromChannel ? ZEL_TURNPERMISSIONSTATE_ChannelPending : ZEL_TURNPERMISSIONSTATE_Pending;
        PermissionEntry **tail = &a->permissions;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = e;
    }
    if (fromChannel) {
        ++e->channels;
        return true;
    }
    ++e->requests;
    if (added) {
        ++a->numPendingPermissions;
        return true;
    }
    if (e->state == ZEL_TURNPERMISSIONSTATE_ChannelPending || e->state == ZEL_TURNPERMISSIONSTATE_ChannelInstalled) {
        ZEL_ASSERT_TEXT(e->channels > 0 && e->requests > 0, "pi->channels > 0 && pi->requests > 0", "AddPermission", kFile);
        SetPermissionState(e, a, ZEL_TURNPERMISSIONSTATE_Pending);
    }
    return true;
}

void RemovePermission(const ZelIpAddress *peer, AllocationImpl *a, bool fromChannel)
{
    PermissionEntry *e = FindPermission(a, peer);
    if (e == nullptr) {
        if (fromChannel) {
            char text[ZEL_IPADDRESS_MAX_TEXT];
            ZelIpAddressAsStr(peer, text, sizeof text);
            ZEL_LOG_INFO(zelTurnLogCategory, kFile, "No permission for %s left to release in allocation %p", text,
                         static_cast<void *>(a));
        }
        return;
    }
    if (fromChannel) {
        ZEL_ASSERT_TEXT(e->channels > 0, "pi->channels > 0", "RemovePermission", kFile);
        --e->channels;
    } else if (e->requests > 0) {
        --e->requests;
    }
    if (e->requests == 0 && e->channels == 0) {
        if (ZelUint *counter = PermissionCounter(a, e->state)) --*counter;
        ErasePermission(a, e);
    }
}

bool ChannelBoundFor(AllocationImpl *a, const ZelIpAddress *peer);

/* Erases the Requested entries and hands back their addresses. An entry that channels still hold
   stays, back in a channel state, since its channels keep the permission on the server. */
void RemoveRequestedPermissions(AllocationImpl *a, ZelVector_ZelIpAddress *addresses)
{
    ZelVector_ZelIpAddressClear(addresses);
    PermissionEntry *e = a->permissions;
    while (e != nullptr) {
        PermissionEntry *next = e->next;
        if (e->state == ZEL_TURNPERMISSIONSTATE_Requested) {
            if (!ZelVector_ZelIpAddressPushBack(addresses, &e->peer))
                ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Could not report refused permission of allocation %p",
                              static_cast<void *>(a));
            if (e->channels > 0) {
                e->requests = 0;
                SetPermissionState(e, a, ChannelBoundFor(a, &e->peer) ? ZEL_TURNPERMISSIONSTATE_ChannelInstalled
                                                                      : ZEL_TURNPERMISSIONSTATE_ChannelPending);
            } else {
                --a->numRequestedPermissions;
                ErasePermission(a, e);
            }
        }
        e = next;
    }
    ZEL_ASSERT_TEXT(a->numRequestedPermissions == 0, "tai->numRequestedPermissions == 0", "RemoveRequestedPermissions", kFile);
}

bool SendCreatePermissionRequest(AllocationImpl *a)
{
    if (a->state == ZEL_TURNALLOCATIONSTATE_Stopping || a->state == ZEL_TURNALLOCATIONSTATE_Closed) return false;
    if (a->numPendingPermissions + a->numRequestedPermissions + a->numInstalledPermissions == 0) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "SendCreatePermissions called when no permissions to send");
        return false;
    }
    if (ZelSharedPtrIsEmpty(&a->client) || ZelSharedPtrIsEmpty(&a->destination) || a->connection == nullptr) return false;
    ZelStunMessage msg;
    if (ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_CreatePermission, ZEL_STUNMESSAGE_CLASS_Request, a->allocator) ==
        nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Could not construct TURN CreatePermission request");
        return false;
    }
    bool ok = true;
    for (PermissionEntry *e = a->permissions; ok && e != nullptr; e = e->next) {
        if (e->state == ZEL_TURNPERMISSIONSTATE_Pending) SetPermissionState(e, a, ZEL_TURNPERMISSIONSTATE_Requested);
        if (e->state != ZEL_TURNPERMISSIONSTATE_Requested && e->state != ZEL_TURNPERMISSIONSTATE_Installed) continue;
        ZelSocketAddress peer{};
        peer.ip = e->peer;
        ZelStunAttribute attr;
        ok = AppendAttribute(&msg, &attr,
                             ZelStunAttributeConstructXorAddress_(&attr, ZEL_STUNATTRIBUTETYPE_XorPeerAddress, &peer,
                                                                  &msg.transactionId, a->allocator) != nullptr,
                             "Could not construct TURN XOR-PEER-ADDRESS attribute",
                             "Could not add TURN XOR-PEER-ADDRESS attribute to CREATE-PERMISSION request");
    }
    Bytes key{};
    bool haveKey = false;
    ok = ok && AddCredentialsAndSoftware(&msg, a, &a->createPermissionInfo, &key, &haveKey);
    if (ok) {
        ClientImpl *c = ClientOf(&a->client);
        RequestInfo *info = &a->createPermissionInfo;
        ZEL_ASSERT_TEXT(info->method == ZEL_STUNMESSAGE_METHOD_INVALID,
                        "tai->createPermissionInfo.method == ZEL_STUNMESSAGE_METHOD_INVALID", "SendCreatePermissionRequest", kFile);
        ZelDataBufferDestruct(&info->transactionId);
        ZelDataBufferConstructCopy(&info->transactionId, &msg.transactionId);
        BufferSet(&info->nonceSent, a->haveNonce ? &a->nonce : nullptr);
        info->method = ZEL_STUNMESSAGE_METHOD_CreatePermission;
        ZelStunEndpointRequestStatus status = ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent;
        if (ZelStunEndpointSendRequest(&c->endpoint, &msg, a->connection, haveKey ? reinterpret_cast<const char *>(key.data) : nullptr,
                                       haveKey ? key.length : 0, true, info, &status)) {
            ZEL_LOG_SENT(zelTurnLogCategory, kFile, "Sent TURN CREATE-PERMISSION request for allocation %p", static_cast<void *>(a));
        } else {
            ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Could not send TURN CREATE-PERMISSION request: error #%d", int(status));
            RequestInfoClear(info);
            ok = false;
        }
    }
    BytesClear(&key, a->allocator);
    ZelStunMessageDestruct(&msg);
    return ok;
}

void NotifyPermissionCreated(const ZelSharedPtr *strong, const ZelVector_ZelIpAddress *addresses, bool success)
{
    if (ZelVector_ZelIpAddressSize(addresses) == 0) return;
    AllocationImpl *a = AllocationOf(strong);
    ZelTurnAllocation handle{*strong};
    if (a->listener->PermissionCreated != nullptr) a->listener->PermissionCreated(a->listener, &handle, addresses, success);
}

/* A refresh that did not go through is tried again soon while permissions are installed. */
void RearmPermissionTimer(AllocationImpl *a)
{
    if (a->numInstalledPermissions + a->numRequestedPermissions > 0 && a->state == ZEL_TURNALLOCATIONSTATE_Allocated &&
        !ZelTimerPending(&a->permissionTimer))
        ZelTimerStart(&a->permissionTimer, kPermissionRetry);
}

/* Sends the permissions that wait, when no CreatePermission is out, and reports those that cannot
   be sent. After an Allocate result or a stop the request goes only on an allocated allocation;
   after a CreatePermission ended it is tried as it is, and a refused one rearms the refresh. */
void SendPendingPermissions(const ZelSharedPtr *strong, bool afterCreatePermission)
{
    AllocationImpl *a = AllocationOf(strong);
    ZelVector_ZelIpAddress refused;
    ZelVector_ZelIpAddressConstruct(&refused, a->allocator);
    ZelMutexLock(&a->mutex);
    if (a->numPendingPermissions > 0 && a->createPermissionInfo.method == ZEL_STUNMESSAGE_METHOD_INVALID &&
        !((afterCreatePermission || a->state == ZEL_TURNALLOCATIONSTATE_Allocated) && SendCreatePermissionRequest(a))) {
        RemoveRequestedPermissions(a, &refused);
        if (afterCreatePermission) RearmPermissionTimer(a);
    }
    ZelMutexUnlock(&a->mutex);
    NotifyPermissionCreated(strong, &refused, false);
    ZelVector_ZelIpAddressDestruct(&refused);
}

/* After an Allocate result or a stop: sends what waits, or reports what cannot be sent. */
void HandlePendingPermissions(const ZelSharedPtr *strong) { SendPendingPermissions(strong, false); }

/* Step after a CreatePermission ended: the entries added meanwhile go in a new request. */
void SendPermissionsAddedMeanwhile(const ZelSharedPtr *strong) { SendPendingPermissions(strong, true); }

ZelBool PermissionTimerExpired(ZelTimer *, void *data)
{
    AllocationImpl *a = static_cast<AllocationImpl *>(data);
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return false;
    ZelVector_ZelIpAddress refused;
    ZelVector_ZelIpAddressConstruct(&refused, a->allocator);
    ZelMutexLock(&a->mutex);
    if (a->createPermissionInfo.method == ZEL_STUNMESSAGE_METHOD_INVALID &&
        a->numPendingPermissions + a->numRequestedPermissions + a->numInstalledPermissions > 0 &&
        !SendCreatePermissionRequest(a)) {
        RemoveRequestedPermissions(a, &refused);
        RearmPermissionTimer(a);
    }
    ZelMutexUnlock(&a->mutex);
    NotifyPermissionCreated(&self.p, &refused, false);
    ZelVector_ZelIpAddressDestruct(&refused);
    ZelCallbackGuardLeaveCallback(&a->guard);
    return false;
}

/* ---- channels ---- */

struct ChannelImpl {
    ZelTurnChannelState state;
    ZelSharedPtr allocation; /* strong */
    ZelUint16 number;        /* 0: none */
    ZelSocketAddress peer;
    ZelTimer refreshTimer;
    RequestInfo channelBindInfo;
    ZelSharedPtr selfRef; /* weak */
    void *userData;
};

/* One channel in its allocation's maps: by number while `number` is set, by peer until the
   channel is found expired or the allocation goes. */
struct ChannelNode {
    ChannelNode *next;
    ZelSharedPtr ref; /* weak */
    ZelUint16 number;
    ZelSocketAddress peer;
};

ChannelImpl *ChannelOf(const ZelSharedPtr *p) { return static_cast<ChannelImpl *>(ZelSharedPtrGet(p)); }

/* Whether a bound channel of the allocation holds the peer's permission (allocation locked). */
bool ChannelBoundFor(AllocationImpl *a, const ZelIpAddress *peer)
{
    bool bound = false;
    for (ChannelNode *n = a->channels; n != nullptr && !bound; n = n->next) {
        /* A channel with a number is not freed while the allocation is locked: its destruction
           takes the number out under this lock first. */
        if (n->number == 0 || !ZelIpAddressEqual(&n->peer.ip, peer)) continue;
        bound = static_cast<ChannelImpl *>(n->ref.object)->state == ZEL_TURNCHANNELSTATE_Bound;
    }
    return bound;
}

bool FindOutstandingChannelBind(AllocationImpl *a, ZelSharedPtr *channel, RequestInfo **bind)
{
    ZelSharedPtrConstructEmpty(channel);
    for (ChannelNode *n = a->channels; n != nullptr; n = n->next) {
        if (n->number == 0) continue;
        *bind = &static_cast<ChannelImpl *>(n->ref.object)->channelBindInfo;
        if ((*bind)->method == ZEL_STUNMESSAGE_METHOD_INVALID) continue;
        ZelWeakPtrLock(&n->ref, channel);
        return true;
    }
    return false;
}

void FreeChannelNode(AllocationImpl *a, ChannelNode *node)
{
    for (ChannelNode **p = &a->channels; *p != nullptr; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            break;
        }
    }
    ZelWeakPtrRelease(&node->ref, "ZelTurnChannelRefDestruct");
    ZelAllocatorDeallocate(a->allocator, node, sizeof *node);
}

void RemoveChannelNumber(AllocationImpl *a, ZelUint16 number)
{
    if (number == 0) return;
    for (ChannelNode *n = a->channels; n != nullptr; n = n->next)
        if (n->number == number) n->number = 0;
}

void NotifyChannelConnectComplete(AllocationImpl *a, const ZelSharedPtr *allocation, const ZelSharedPtr *channel, bool success,
                                  ZelInt status)
{
    ZelTurnAllocation handle{*allocation};
    ZelTurnChannel ch{*channel};
    a->listener->ChannelConnectComplete(a->listener, &handle, &ch, success, status);
}

void NotifyChannelClosed(AllocationImpl *a, const ZelSharedPtr *allocation, const ZelSharedPtr *channel, ZelInt status)
{
    ZelTurnAllocation handle{*allocation};
    ZelTurnChannel ch{*channel};
    a->listener->ChannelClosed(a->listener, &handle, &ch, status);
}

/* Sends a ChannelBind for the channel (allocation locked). */
bool SendChannelBindRequest(AllocationImpl *a, ChannelImpl *ch)
{
    if (ch->state == ZEL_TURNCHANNELSTATE_Stopped) return false;
    if (ZelSharedPtrIsEmpty(&a->client) || ZelSharedPtrIsEmpty(&a->destination) || a->connection == nullptr) return false;
    ZelStunMessage msg;
    if (ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_ChannelBind, ZEL_STUNMESSAGE_CLASS_Request, a->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Could not construct TURN ChannelBind request");
        return false;
    }
    ZelStunAttribute number, peer;
    Bytes key{};
    bool haveKey = false;
    bool ok = AppendAttribute(&msg, &number, ZelStunAttributeConstructChannelNumber(&number, ch->number, a->allocator) != nullptr,
                              "Could not construct TURN CHANNEL-NUMBER attribute",
                              "Could not add TURN CHANNEL-NUMBER attribute to CHANNEL-BIND request") &&
              AppendAttribute(&msg, &peer,
                              ZelStunAttributeConstructXorAddress_(&peer, ZEL_STUNATTRIBUTETYPE_XorPeerAddress, &ch->peer,
                                                                   &msg.transactionId, a->allocator) != nullptr,
                              "Could not construct TURN XOR-PEER-ADDRESS attribute",
                              "Could not add TURN XOR-PEER-ADDRESS attribute to CHANNEL-BIND request") &&
              AddCredentialsAndSoftware(&msg, a, &ch->channelBindInfo, &key, &haveKey);
    ok = ok && SendOwnedRequest(a, &msg, &ch->channelBindInfo, ZEL_STUNMESSAGE_METHOD_ChannelBind, a->connection, key, haveKey,
                                "tci->channelBindInfo.method == ZEL_STUNMESSAGE_METHOD_INVALID", "SendChannelBindRequest",
                                "Could not send TURN CHANNEL-BIND request: error #%d");
    if (ok) {
        char text[ZEL_SOCKETADDRESS_MAX_TEXT];
        ZelSocketAddressAsStr(&ch->peer, text, sizeof text);
        ZEL_LOG_SENT(zelTurnLogCategory, kFile, "Sent TURN CHANNEL-BIND request binding %s to channel %#x for channel %p, allocation %p",
                     text, unsigned(ch->number), static_cast<void *>(ch), static_cast<void *>(a));
    }
    BytesClear(&key, a->allocator);
    ZelStunMessageDestruct(&msg);
    return ok;
}

/* Strong handles of the live objects on one of the allocation's node lists (channels,
   connections), taken under its lock; `listed` picks the nodes that count. */
struct StrongCopy {
    ZelSharedPtr *refs = nullptr;
    ZelSizeT count = 0;
    ZelAllocator *allocator = nullptr;
    ~StrongCopy()
    {
        for (ZelSizeT i = 0; i < count; ++i) ZelSharedPtrDestruct(&refs[i]);
        if (refs != nullptr) ZelAllocatorDeallocate(allocator, refs, count * sizeof *refs);
    }
    template <class Node, class Listed> bool Take(Node *head, ZelAllocator *alloc, Listed listed)
    {
        allocator = alloc;
        ZelSizeT n = 0;
        for (Node *p = head; p != nullptr; p = p->next) n += listed(p);
        if (n == 0) return true;
        refs = static_cast<ZelSharedPtr *>(ZelAllocatorAllocate(allocator, n * sizeof *refs));
        if (refs == nullptr) return false;
        for (Node *p = head; p != nullptr; p = p->next) {
            if (!listed(p)) continue;
            ZelSharedPtrConstructEmpty(&refs[count]);
            ZelWeakPtrLock(&p->ref, &refs[count]);
            if (!ZelSharedPtrIsEmpty(&refs[count])) ++count;
        }
        return true;
    }
};

/* One of the allocation's lists (`what` names it in the log) copied as StrongCopy does, under the
   allocation's lock; a failed copy is logged and leaves the copy empty. */
template <class Node, class Listed>
void TakeListed(AllocationImpl *a, Node *AllocationImpl::*list, Listed listed, const char *what, StrongCopy *copy)
{
    ZelMutexLock(&a->mutex);
    const bool taken = copy->Take(a->*list, a->allocator, listed);
    ZelMutexUnlock(&a->mutex);
    if (!taken) ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Failure duplicating TURN allocation %p's %s", static_cast<void *>(a), what);
}

/* The channels that hold a number. */
void TakeNumberedChannels(AllocationImpl *a, StrongCopy *copy)
{
    TakeListed(a, &AllocationImpl::channels, [](const ChannelNode *p) { return p->number != 0; }, "channels", copy);
}

/* After an Allocate result: waiting channels bind, or fail with 28. */
void HandlePendingChannels(const ZelSharedPtr *strong)
{
    AllocationImpl *a = AllocationOf(strong);
    StrongCopy copy;
    TakeNumberedChannels(a, &copy);
    for (ZelSizeT i = 0; i < copy.count; ++i) {
        ChannelImpl *ch = ChannelOf(&copy.refs[i]);
        ZelMutexLock(&a->mutex);
        if (ch->state != ZEL_TURNCHANNELSTATE_Waiting) {
            ZelMutexUnlock(&a->mutex);
            continue;
        }
        bool failed = true;
        if (a->state == ZEL_TURNALLOCATIONSTATE_Allocated && AddPermission(&ch->peer.ip, a, true)) {
            ch->state = ZEL_TURNCHANNELSTATE_Binding;
            failed = !SendChannelBindRequest(a, ch);
            if (failed) RemovePermission(&ch->peer.ip, a, true);
        }
        if (failed) ch->state = ZEL_TURNCHANNELSTATE_Stopped;
        ZelMutexUnlock(&a->mutex);
        if (failed) NotifyChannelConnectComplete(a, strong, &copy.refs[i], false, ZEL_SOCKETSTATUS_Miscellaneous);
    }
}

/* The allocation stops or closes: every channel stops, reporting 17 when it was binding or bound. */
void CloseAllChannels(const ZelSharedPtr *strong, bool includeWaiting)
{
    AllocationImpl *a = AllocationOf(strong);
    StrongCopy copy;
    TakeNumberedChannels(a, &copy);
    for (ZelSizeT i = 0; i < copy.count; ++i) {
        ChannelImpl *ch = ChannelOf(&copy.refs[i]);
        ZelTimerStop(&ch->refreshTimer);
        ZelMutexLock(&a->mutex);
        const ZelTurnChannelState s = ch->state;
        if (s == ZEL_TURNCHANNELSTATE_Binding || s == ZEL_TURNCHANNELSTATE_Bound) RemovePermission(&ch->peer.ip, a, true);
        if (includeWaiting || s != ZEL_TURNCHANNELSTATE_Waiting) ch->state = ZEL_TURNCHANNELSTATE_Stopped;
        ZelMutexUnlock(&a->mutex);
        if (s == ZEL_TURNCHANNELSTATE_Binding) NotifyChannelConnectComplete(a, strong, &copy.refs[i], false, ZEL_SOCKETSTATUS_SocketShutDown);
        else if (s == ZEL_TURNCHANNELSTATE_Bound) NotifyChannelClosed(a, strong, &copy.refs[i], ZEL_SOCKETSTATUS_SocketShutDown);
    }
}

ZelBool ChannelRefreshTimerExpired(ZelTimer *, void *data)
{
    ChannelImpl *ch = static_cast<ChannelImpl *>(data);
    Strong self(&ch->selfRef);
    if (self.empty()) return false;
    AllocationImpl *a = AllocationOf(&ch->allocation);
    if (!ZelCallbackGuardEnterCallback(&a->guard)) return false;
    ZelMutexLock(&a->mutex);
    bool closed = false;
    if (ch->state == ZEL_TURNCHANNELSTATE_Bound && !SendChannelBindRequest(a, ch)) {
        RemovePermission(&ch->peer.ip, a, true);
        ch->state = ZEL_TURNCHANNELSTATE_Stopped;
        closed = true;
    }
    ZelMutexUnlock(&a->mutex);
    if (closed) NotifyChannelClosed(a, &ch->allocation, &self.p, ZEL_SOCKETSTATUS_Miscellaneous);
    ZelCallbackGuardLeaveCallback(&a->guard);
    return false;
}

void ChannelImplDestruct(void *object, ZelAllocator *allocator)
{
    ChannelImpl *ch = static_cast<ChannelImpl *>(object);
    ZelTimerDestruct(&ch->refreshTimer);
    AllocationImpl *a = AllocationOf(&ch->allocation);
    ZelMutexLock(&a->mutex);
    ZelDataBuffer id{};
    if (ch->channelBindInfo.method != ZEL_STUNMESSAGE_METHOD_INVALID) ZelDataBufferConstructCopy(&id, &ch->channelBindInfo.transactionId);
    ch->channelBindInfo.method = ZEL_STUNMESSAGE_METHOD_INVALID;
    ZelSharedPtr client;
    ZelSharedPtrConstructCopy(&client, &a->client);
    RemoveChannelNumber(a, ch->number);
    if (ch->state == ZEL_TURNCHANNELSTATE_Binding || ch->state == ZEL_TURNCHANNELSTATE_Bound) RemovePermission(&ch->peer.ip, a, true);
    ZelMutexUnlock(&a->mutex);
    if (id.impl != nullptr && !ZelSharedPtrIsEmpty(&client)) ZelStunEndpointStopRequest(&ClientOf(&client)->endpoint, &id);
    ZelDataBufferDestruct(&id);
    ZelSharedPtrDestruct(&client);
    RequestInfoClear(&ch->channelBindInfo);
    ZelWeakPtrRelease(&ch->selfRef, "ZelTurnChannelImplDestruct");
    ZelSharedPtrDestruct(&ch->allocation);
    ZelAllocatorDeallocate(allocator, ch, sizeof *ch);
}

/* ---- refresh timing ---- */

void StartRefreshTimer(AllocationImpl *a)
{
    const ZelTime delay = ZelTurnRefreshDelay(a->lifetime);
    a->refreshAt = ZelTimeGetCurrentMonotonicTime() + delay;
    ZelTimerStart(&a->refreshTimer, delay);
}

ZelBool RefreshTimerExpired(ZelTimer *, void *data)
{
    AllocationImpl *a = static_cast<AllocationImpl *>(data);
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return false;
    ZelMutexLock(&a->mutex);
    a->refreshAt = ZEL_TIME_INFINITE;
    bool closed = false;
    if (a->state == ZEL_TURNALLOCATIONSTATE_Allocated && !SendRefreshRequest(a, false)) {
        a->state = ZEL_TURNALLOCATIONSTATE_Closed;
        closed = true;
    }
    ZelMutexUnlock(&a->mutex);
    if (closed) {
        DisassociateAndCloseIfStopped(a);
        NotifyClosed(&self.p, ZEL_SOCKETSTATUS_Miscellaneous);
    }
    ZelCallbackGuardLeaveCallback(&a->guard);
    return false;
}

/* ---- responses ---- */

bool ReadError(ZelStunMessage *msg, const char *unsupportedText, const char *noCodeText, const ZelStunErrorCode **error,
               const ZelStunAttribute **realm, const ZelStunAttribute **nonce)
{
    *error = nullptr;
    *realm = *nonce = nullptr;
    ZelVector_ZelStunAttribute *attrs = ZelStunMessageGetAttributes(msg);
    for (ZelSizeT i = 0; attrs->begin + i < attrs->end; ++i) {
        const ZelStunAttribute *attr = &attrs->begin[i];
        switch (attr->type) {
        case ZEL_STUNATTRIBUTETYPE_MessageIntegrity:
        case ZEL_STUNATTRIBUTETYPE_AlternateServer:
            break;
        case ZEL_STUNATTRIBUTETYPE_ErrorCode:
            *error = ZelStunAttributeGetErrorCode(attr);
            break;
        case ZEL_STUNATTRIBUTETYPE_Realm:
            *realm = attr;
            break;
        case ZEL_STUNATTRIBUTETYPE_Nonce:
            *nonce = attr;
            break;
        default:
            if (attr->type < 0x8000) {
                ZEL_LOG_WARNING(zelTurnLogCategory, kFile, unsupportedText, unsigned(attr->type));
                return false;
            }
        }
    }
    if (*error == nullptr) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "%s", noCodeText);
        return false;
    }
    return true;
}

/* Reads LIFETIME into the allocation; false on an unknown comprehension-required attribute. */
bool ReadSuccess(ZelStunMessage *msg, AllocationImpl *a, bool allocate, bool *haveLifetime)
{
    *haveLifetime = false;
    ZelVector_ZelStunAttribute *attrs = ZelStunMessageGetAttributes(msg);
    for (ZelSizeT i = 0; attrs->begin + i < attrs->end; ++i) {
        const ZelStunAttribute *attr = &attrs->begin[i];
        switch (attr->type) {
        case ZEL_STUNATTRIBUTETYPE_MessageIntegrity:
            break;
        case ZEL_STUNATTRIBUTETYPE_Lifetime:
            if (const ZelUint32 *seconds = ZelStunAttributeGetUint32(attr)) {
                a->lifetime = ZelTime(*seconds) * kSecond;
                *haveLifetime = true;
            }
            break;
        case ZEL_STUNATTRIBUTETYPE_XorRelayedAddress:
        case ZEL_STUNATTRIBUTETYPE_XorMappedAddress:
        case ZEL_STUNATTRIBUTETYPE_ReservationToken:
            if (allocate) {
                if (attr->type == ZEL_STUNATTRIBUTETYPE_ReservationToken) {
                    if (const ZelUint64 *token = ZelStunAttributeGetUint64(attr)) a->reservationToken = *token;
                } else if (const ZelSocketAddress *sa = ZelStunAttributeGetAddress(attr)) {
                    if (attr->type == ZEL_STUNATTRIBUTETYPE_XorRelayedAddress) {
                        a->relayedAddress = *sa;
                        a->haveRelayedAddress = true;
                    } else {
                        a->mappedAddress = *sa;
                        a->haveMappedAddress = true;
                    }
                }
                break;
            }
            [[fallthrough]];
        default:
            if (attr->type < 0x8000) {
                ZEL_LOG_WARNING(zelTurnLogCategory, kFile,
                                allocate ? "Received allocation response included unsupported non-optional attribute 0x%04x"
                                         : "Received refresh response included unsupported non-optional attribute 0x%04x",
                                unsigned(attr->type));
                return false;
            }
        }
    }
    if (!*haveLifetime) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile,
                        allocate ? "Received ALLOCATE Success response did not include LIFETIME attribute; assuming 10 minutes."
                                 : "Received REFRESH Success response did not include LIFETIME attribute; assuming 10 minutes.");
        a->lifetime = kDefaultLifetime;
    }
    return true;
}

bool ResponseMatches(const RequestInfo *info, const ZelStunMessage *msg)
{
    return info->method != ZEL_STUNMESSAGE_METHOD_INVALID && BufferEqual(info->transactionId, msg->transactionId);
}

bool CheckClass(ZelStunMessage *msg)
{
    const ZelUint16 cls = ZelStunMessageGetClass(msg);
    if (cls != ZEL_STUNMESSAGE_CLASS_SuccessResponse && cls != ZEL_STUNMESSAGE_CLASS_ErrorResponse) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Received response's STUN message class 0x%04x not SuccessResponse or ErrorResponse",
                        unsigned(cls));
        return false;
    }
    return true;
}

bool StartTurnAllocation(AllocationImpl *a, ZelSocketStatus *status);
void HandleOtherAllocationStart(AllocationImpl *even, bool success, ZelInt status);

void AllocateResponseReceived(AllocationImpl *a, ZelStunMessage *msg)
{
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    if (a->state != ZEL_TURNALLOCATIONSTATE_Allocating || !ResponseMatches(&a->allocInfo, msg)) {
        ZelMutexUnlock(&a->mutex);
        ZelCallbackGuardLeaveCallback(&a->guard);
        return;
    }
    a->allocInfo.method = ZEL_STUNMESSAGE_METHOD_INVALID;
    bool done = false, success = false;
    ZelInt status = 0;
    GenericResult generic;
    ZelSharedPtr destination;
    ZelSharedPtrConstructEmpty(&destination);
    if (ZelStunMessageGetMethod(msg) != ZEL_STUNMESSAGE_METHOD_Allocate) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Received response's method 0x%04x not an allocate response",
                        unsigned(ZelStunMessageGetMethod(msg)));
        done = true;
    } else if (!CheckClass(msg)) {
        done = true;
    } else if (ZelStunMessageGetClass(msg) == ZEL_STUNMESSAGE_CLASS_SuccessResponse) {
        done = true;
        bool haveLifetime = false;
        if (ReadSuccess(msg, a, true, &haveLifetime)) {
            StartRefreshTimer(a);
            char relayed[ZEL_SOCKETADDRESS_MAX_TEXT] = "missing";
            char mapped[ZEL_SOCKETADDRESS_MAX_TEXT] = "missing";
            if (a->haveRelayedAddress) ZelSocketAddressAsStr(&a->relayedAddress, relayed, sizeof relayed);
            if (a->haveMappedAddress) ZelSocketAddressAsStr(&a->mappedAddress, mapped, sizeof mapped);
            ClientImpl *c = ClientOf(&a->client);
            ZEL_LOG_INFO(zelTurnLogCategory, kFile,
                         "Successful TURN Allocation for %s socket, connected over %s: relayed address %s, mapped address %s, "
                         "lifetime %lld s",
                         ProtocolName(a->protocol), c->transport->plugIn->GetName(c->transport), relayed, mapped,
                         static_cast<long long>(a->lifetime / kSecond));
            a->state = ZEL_TURNALLOCATIONSTATE_Allocated;
            success = true;
        }
    } else {
        const ZelStunErrorCode *error;
        const ZelStunAttribute *realm, *nonce;
        if (!ReadError(msg, "Received allocation response included unsupported non-optional attribute 0x%04x",
                       "Received STUN ALLOCATE error response with no error code attribute", &error, &realm, &nonce)) {
            done = true;
        } else {
            ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Received error response to ALLOCATE: %d %.*s", int(error->code),
                         int(error->reason.length), reinterpret_cast<const char *>(error->reason.data));
            status = error->code;
            HandleGenericResponseErrors(&a->allocInfo, a, error->code, realm, nonce, &generic);
            if (generic.retry) {
                if (!SendAllocateRequest(a)) done = true;
            } else if (generic.credentialsRequired) {
                a->state = ZEL_TURNALLOCATIONSTATE_WaitingForCredentials;
                ZelSharedPtrAssign(&destination, &a->destination);
            } else {
                done = true;
            }
        }
    }
    if (done && !success) a->state = ZEL_TURNALLOCATIONSTATE_Closed;
    if (!generic.retry) a->allocInfo.staleRetries = 0;
    ZelMutexUnlock(&a->mutex);
    DisassociateAndCloseIfStopped(a);
    if (done) {
        NotifyStartComplete(&self.p, success, status);
        HandlePendingPermissions(&self.p);
        HandlePendingChannels(&self.p);
        HandlePendingConnections(&self.p);
        HandleOtherAllocationStart(a, success, status);
    }
    if (generic.credentialsRequired) NotifyCredentialsRequired(&self.p, &destination, generic.realm);
    ZelSharedPtrDestruct(&destination);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

void RefreshResponseReceived(AllocationImpl *a, RequestInfo *info, ZelStunMessage *msg)
{
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    if ((a->state != ZEL_TURNALLOCATIONSTATE_Allocated && a->state != ZEL_TURNALLOCATIONSTATE_Stopping) ||
        !ResponseMatches(info, msg)) {
        ZelMutexUnlock(&a->mutex);
        ZelCallbackGuardLeaveCallback(&a->guard);
        return;
    }
    info->method = ZEL_STUNMESSAGE_METHOD_INVALID;
    bool closed = false;
    ZelInt status = 0;
    GenericResult generic;
    ZelSharedPtr destination;
    ZelSharedPtrConstructEmpty(&destination);
    if (ZelStunMessageGetMethod(msg) != ZEL_STUNMESSAGE_METHOD_Refresh) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Received response's method 0x%04x not a refresh response",
                        unsigned(ZelStunMessageGetMethod(msg)));
        closed = true;
    } else if (!CheckClass(msg)) {
        closed = true;
    } else if (ZelStunMessageGetClass(msg) == ZEL_STUNMESSAGE_CLASS_SuccessResponse) {
        bool haveLifetime = false;
        if (!ReadSuccess(msg, a, false, &haveLifetime) || info->isTerminate) {
            closed = true;
        } else {
            StartRefreshTimer(a);
            ClientImpl *c = ClientOf(&a->client);
            ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Successful TURN Refresh for %s socket, connected over %s: lifetime %lld s",
                         ProtocolName(a->protocol), c->transport->plugIn->GetName(c->transport),
                         static_cast<long long>(a->lifetime / kSecond));
        }
    } else {
        const ZelStunErrorCode *error;
        const ZelStunAttribute *realm, *nonce;
        if (!ReadError(msg, "Received REFRESH response included unsupported non-optional attribute 0x%04x",
                       "Received STUN refresh error response with no error code attribute", &error, &realm, &nonce)) {
            closed = true;
        } else {
            ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Received error response to REFRESH: %d %.*s", int(error->code),
                         int(error->reason.length), reinterpret_cast<const char *>(error->reason.data));
            status = error->code;
            HandleGenericResponseErrors(info, a, error->code, realm, nonce, &generic);
            if (generic.retry) {
                if (!SendRefreshRequest(a, a->state == ZEL_TURNALLOCATIONSTATE_Stopping)) closed = true;
            } else if (generic.credentialsRequired) {
                ZelSharedPtrAssign(&destination, &a->destination);
            } else {
                closed = true;
            }
        }
    }
    if (!generic.retry) info->staleRetries = 0;
    if (closed) a->state = ZEL_TURNALLOCATIONSTATE_Closed;
    ZelMutexUnlock(&a->mutex);
    DisassociateAndCloseIfStopped(a);
    if (closed) NotifyClosed(&self.p, status);
    if (generic.credentialsRequired) NotifyCredentialsRequired(&self.p, &destination, generic.realm);
    ZelSharedPtrDestruct(&destination);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

void AllocateResponseFailed(AllocationImpl *a)
{
    ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Allocation request failed");
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    const bool fail = a->state == ZEL_TURNALLOCATIONSTATE_Allocating && a->allocInfo.method != ZEL_STUNMESSAGE_METHOD_INVALID;
    if (fail) {
        a->allocInfo.method = ZEL_STUNMESSAGE_METHOD_INVALID;
        a->state = ZEL_TURNALLOCATIONSTATE_Closed;
    }
    ZelMutexUnlock(&a->mutex);
    if (fail) {
        DisassociateAndCloseIfStopped(a);
        NotifyStartComplete(&self.p, false, ZEL_SOCKETSTATUS_ConnectionTimedOut);
        HandlePendingPermissions(&self.p);
        HandlePendingChannels(&self.p);
        HandlePendingConnections(&self.p);
        HandleOtherAllocationStart(a, false, ZEL_SOCKETSTATUS_ConnectionTimedOut);
    }
    ZelCallbackGuardLeaveCallback(&a->guard);
}

void RefreshResponseFailed(AllocationImpl *a, RequestInfo *info)
{
    ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Refresh request failed");
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    const bool fail = (a->state == ZEL_TURNALLOCATIONSTATE_Allocated || a->state == ZEL_TURNALLOCATIONSTATE_Stopping) &&
                      info->method != ZEL_STUNMESSAGE_METHOD_INVALID;
    if (fail) {
        info->method = ZEL_STUNMESSAGE_METHOD_INVALID;
        a->state = ZEL_TURNALLOCATIONSTATE_Closed;
    }
    ZelMutexUnlock(&a->mutex);
    if (fail) {
        DisassociateAndCloseIfStopped(a);
        NotifyClosed(&self.p, ZEL_SOCKETSTATUS_ConnectionTimedOut);
    }
    ZelCallbackGuardLeaveCallback(&a->guard);
}

void CreatePermissionResponseReceived(AllocationImpl *a, ZelStunMessage *msg)
{
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    if (!ResponseMatches(&a->createPermissionInfo, msg)) {
        ZelMutexUnlock(&a->mutex);
        ZelCallbackGuardLeaveCallback(&a->guard);
        return;
    }
    RequestInfo *info = &a->createPermissionInfo;
    info->method = ZEL_STUNMESSAGE_METHOD_INVALID;
    ZelVector_ZelIpAddress addresses;
    ZelVector_ZelIpAddressConstruct(&addresses, a->allocator);
    bool result = false;
    GenericResult generic;
    ZelSharedPtr destination;
    ZelSharedPtrConstructEmpty(&destination);
    if (ZelStunMessageGetMethod(msg) != ZEL_STUNMESSAGE_METHOD_CreatePermission) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Received response's method 0x%04x not a create permission response",
                        unsigned(ZelStunMessageGetMethod(msg)));
        RemoveRequestedPermissions(a, &addresses);
    } else if (!CheckClass(msg)) {
        RemoveRequestedPermissions(a, &addresses);
    } else if (ZelStunMessageGetClass(msg) == ZEL_STUNMESSAGE_CLASS_ErrorResponse) {
        const ZelStunErrorCode *error;
        const ZelStunAttribute *realm, *nonce;
        if (!ReadError(msg, "Received CREATE-PERMISSION response included unsupported non-optional attribute 0x%04x",
                       "Received STUN CREATE-PERMISSION error response with no error code attribute", &error, &realm, &nonce)) {
            RemoveRequestedPermissions(a, &addresses);
        } else {
            ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Received error response to CREATE-PERMISSION: %d %.*s", int(error->code),
                         int(error->reason.length), reinterpret_cast<const char *>(error->reason.data));
            HandleGenericResponseErrors(info, a, error->code, realm, nonce, &generic);
            if (generic.retry) {
                if (!SendCreatePermissionRequest(a)) RemoveRequestedPermissions(a, &addresses);
            } else if (generic.credentialsRequired) {
                ZelSharedPtrAssign(&destination, &a->destination);
            } else {
                RemoveRequestedPermissions(a, &addresses);
            }
        }
        if (!generic.retry && !generic.credentialsRequired) RearmPermissionTimer(a);
    } else {
        bool unsupported = false;
        ZelVector_ZelStunAttribute *attrs = ZelStunMessageGetAttributes(msg);
        for (ZelSizeT i = 0; attrs->begin + i < attrs->end; ++i) {
            const ZelStunAttributeType type = attrs->begin[i].type;
            if (type != ZEL_STUNATTRIBUTETYPE_MessageIntegrity && type < 0x8000) {
                ZEL_LOG_WARNING(zelTurnLogCategory, kFile,
                                "Received CREATE-PERMISSION response included unsupported non-optional attribute 0x%04x",
                                unsigned(type));
                unsupported = true;
                break;
            }
        }
        if (unsupported) {
            RemoveRequestedPermissions(a, &addresses);
            RearmPermissionTimer(a);
        } else {
            const ZelSizeT before = a->numInstalledPermissions;
            for (PermissionEntry *e = a->permissions; e != nullptr; e = e->next) {
                if (e->state != ZEL_TURNPERMISSIONSTATE_Requested) continue;
                SetPermissionState(e, a, ZEL_TURNPERMISSIONSTATE_Installed);
                if (!ZelVector_ZelIpAddressPushBack(&addresses, &e->peer))
                    ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Could not report installed permission of allocation %p",
                                  static_cast<void *>(a));
            }
            ZEL_ASSERT_TEXT(a->numRequestedPermissions == 0, "tai->numRequestedPermissions == 0", "InstallRequestedPermissions",
                            kFile);
            ZelTimerStart(&a->permissionTimer, kPermissionRefresh);
            ClientImpl *c = ClientOf(&a->client);
            ZEL_LOG_INFO(zelTurnLogCategory, kFile,
                         "Successful TURN CreatePermission for %zu new permissions, %zu existing permissions on %s allocation, "
                         "connected over %s",
                         static_cast<size_t>(a->numInstalledPermissions - before), static_cast<size_t>(before),
                         ProtocolName(a->protocol), c->transport->plugIn->GetName(c->transport));
            result = true;
        }
    }
    if (!generic.retry) info->staleRetries = 0;
    ZelMutexUnlock(&a->mutex);
    NotifyPermissionCreated(&self.p, &addresses, result);
    ZelVector_ZelIpAddressDestruct(&addresses);
    if (generic.credentialsRequired) NotifyCredentialsRequired(&self.p, &destination, generic.realm);
    ZelSharedPtrDestruct(&destination);
    SendPermissionsAddedMeanwhile(&self.p);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

void CreatePermissionResponseFailed(AllocationImpl *a)
{
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelVector_ZelIpAddress addresses;
    ZelVector_ZelIpAddressConstruct(&addresses, a->allocator);
    ZelMutexLock(&a->mutex);
    const bool outstanding = a->createPermissionInfo.method != ZEL_STUNMESSAGE_METHOD_INVALID;
    if (outstanding) {
        a->createPermissionInfo.method = ZEL_STUNMESSAGE_METHOD_INVALID;
        RemoveRequestedPermissions(a, &addresses);
        RearmPermissionTimer(a);
    }
    ZelMutexUnlock(&a->mutex);
    NotifyPermissionCreated(&self.p, &addresses, false);
    ZelVector_ZelIpAddressDestruct(&addresses);
    if (outstanding) SendPermissionsAddedMeanwhile(&self.p);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

/* The log texts of a request that a channel or a connection sends. */
struct OwnedRequestTexts {
    const char *wrongMethod; /* the response's method */
    const char *unsupported; /* an attribute type */
    const char *noCode;
    const char *error; /* code, reason length, reason */
};

constexpr OwnedRequestTexts kChannelBindTexts = {
    "Received response's method 0x%04x not a ChannelBind response",
    "Received CHANNEL-BIND response included unsupported non-optional attribute 0x%04x",
    "Received STUN CHANNEL-BIND error response with no error code attribute", "Received error response to CHANNEL-BIND: %d %.*s"};
constexpr OwnedRequestTexts kConnectTexts = {
    "Received response's method 0x%04x not a Connect response",
    "Received CONNECT response included unsupported non-optional attribute 0x%04x",
    "Received STUN CONNECT error response with no error code attribute", "Received error response to CONNECT: %d %.*s"};
constexpr OwnedRequestTexts kConnectionBindTexts = {
    "Received response's method 0x%04x not a ConnectionBind response",
    "Received CONNECTION-BIND response included unsupported non-optional attribute 0x%04x",
    "Received STUN CONNECTION-BIND error response with no error code attribute",
    "Received error response to CONNECTION-BIND: %d %.*s"};

/* What the steps common to the responses of channels and connections made of one. */
struct OwnedResponse {
    bool success = false; /* a success response, for the caller to read */
    bool failed = false;
    ZelInt status = 0;
    GenericResult generic;
    ZelSharedPtr destination{}; /* the destination whose credentials are required */
    OwnedResponse() { ZelSharedPtrConstructEmpty(&destination); }
    ~OwnedResponse() { ZelSharedPtrDestruct(&destination); }
    OwnedResponse(const OwnedResponse &) = delete;
    OwnedResponse &operator=(const OwnedResponse &) = delete;
};

/* The method and class checks, and an error response's handling: sent again (resend) when the
   401/438 rules say so, credentials asked for, or failed (allocation locked). */
template <typename Resend>
void ReadOwnedResponse(AllocationImpl *a, RequestInfo *info, ZelStunMessage *msg, ZelUint16 method, const OwnedRequestTexts &texts,
                       Resend resend, OwnedResponse *r)
{
    if (ZelStunMessageGetMethod(msg) != method) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, texts.wrongMethod, unsigned(ZelStunMessageGetMethod(msg)));
        r->failed = true;
    } else if (!CheckClass(msg)) {
        r->failed = true;
    } else if (ZelStunMessageGetClass(msg) == ZEL_STUNMESSAGE_CLASS_ErrorResponse) {
        const ZelStunErrorCode *error;
        const ZelStunAttribute *realm, *nonce;
        if (!ReadError(msg, texts.unsupported, texts.noCode, &error, &realm, &nonce)) {
            r->failed = true;
            return;
        }
        ZEL_LOG_INFO(zelTurnLogCategory, kFile, texts.error, int(error->code), int(error->reason.length),
                     reinterpret_cast<const char *>(error->reason.data));
        r->status = error->code;
        HandleGenericResponseErrors(info, a, error->code, realm, nonce, &r->generic);
        if (r->generic.retry) r->failed = !resend();
        else if (r->generic.credentialsRequired) ZelSharedPtrAssign(&r->destination, &a->destination);
        else r->failed = true;
    } else {
        r->success = true;
    }
}

/* A success response that carries nothing but MESSAGE-INTEGRITY and optional attributes. */
bool OnlyOptionalAttributes(ZelStunMessage *msg, const char *unsupported)
{
    ZelVector_ZelStunAttribute *attrs = ZelStunMessageGetAttributes(msg);
    for (ZelSizeT i = 0; attrs->begin + i < attrs->end; ++i) {
        const ZelStunAttributeType type = attrs->begin[i].type;
        if (type != ZEL_STUNATTRIBUTETYPE_MessageIntegrity && type < 0x8000) {
            ZEL_LOG_WARNING(zelTurnLogCategory, kFile, unsupported, unsigned(type));
            return false;
        }
    }
    return true;
}

void ChannelBindResponseReceived(ChannelImpl *ch, ZelStunMessage *msg)
{
    Strong self(&ch->selfRef);
    if (self.empty()) return;
    AllocationImpl *a = AllocationOf(&ch->allocation);
    if (!ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    RequestInfo *info = &ch->channelBindInfo;
    if ((ch->state != ZEL_TURNCHANNELSTATE_Binding && ch->state != ZEL_TURNCHANNELSTATE_Bound) || !ResponseMatches(info, msg)) {
        ZelMutexUnlock(&a->mutex);
        ZelCallbackGuardLeaveCallback(&a->guard);
        return;
    }
    info->method = ZEL_STUNMESSAGE_METHOD_INVALID;
    const ZelTurnChannelState before = ch->state;
    bool connected = false;
    OwnedResponse r;
    ReadOwnedResponse(a, info, msg, ZEL_STUNMESSAGE_METHOD_ChannelBind, kChannelBindTexts, [&] { return SendChannelBindRequest(a, ch); },
                      &r);
    bool &failed = r.failed;
    const ZelInt status = r.status;
    if (r.success) {
        failed = !OnlyOptionalAttributes(msg, kChannelBindTexts.unsupported);
        if (!failed) {
            ZelTimerStart(&ch->refreshTimer, kChannelRefresh);
            ClientImpl *c = ClientOf(&a->client);
            ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Successful TURN ChannelBind for %s channel 0x%04x, connected over %s",
                         ProtocolName(a->protocol), unsigned(ch->number), c->transport->plugIn->GetName(c->transport));
            if (ch->state == ZEL_TURNCHANNELSTATE_Binding) {
                ch->state = ZEL_TURNCHANNELSTATE_Bound;
                if (PermissionEntry *e = FindPermission(a, &ch->peer.ip))
                    if (e->state == ZEL_TURNPERMISSIONSTATE_ChannelPending)
                        SetPermissionState(e, a, ZEL_TURNPERMISSIONSTATE_ChannelInstalled);
                connected = true;
            }
        }
    }
    if (failed) {
        RemovePermission(&ch->peer.ip, a, true);
        ch->state = ZEL_TURNCHANNELSTATE_Stopped;
    }
    if (!r.generic.retry) info->staleRetries = 0;
    ZelMutexUnlock(&a->mutex);
    if (connected) NotifyChannelConnectComplete(a, &ch->allocation, &self.p, true, 0);
    if (failed) {
        if (before == ZEL_TURNCHANNELSTATE_Binding) NotifyChannelConnectComplete(a, &ch->allocation, &self.p, false, status);
        else NotifyChannelClosed(a, &ch->allocation, &self.p, status);
    }
    if (r.generic.credentialsRequired) NotifyCredentialsRequired(&ch->allocation, &r.destination, r.generic.realm);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

void ChannelBindResponseFailed(ChannelImpl *ch)
{
    Strong self(&ch->selfRef);
    if (self.empty()) return;
    AllocationImpl *a = AllocationOf(&ch->allocation);
    if (!ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    const ZelTurnChannelState before = ch->state;
    const bool fail = (before == ZEL_TURNCHANNELSTATE_Binding || before == ZEL_TURNCHANNELSTATE_Bound) &&
                      ch->channelBindInfo.method != ZEL_STUNMESSAGE_METHOD_INVALID;
    if (fail) {
        ch->channelBindInfo.method = ZEL_STUNMESSAGE_METHOD_INVALID;
        RemovePermission(&ch->peer.ip, a, true);
        ch->state = ZEL_TURNCHANNELSTATE_Stopped;
    }
    ZelMutexUnlock(&a->mutex);
    if (fail) {
        if (before == ZEL_TURNCHANNELSTATE_Binding)
            NotifyChannelConnectComplete(a, &ch->allocation, &self.p, false, ZEL_SOCKETSTATUS_ConnectionTimedOut);
        else
            NotifyChannelClosed(a, &ch->allocation, &self.p, ZEL_SOCKETSTATUS_ConnectionTimedOut);
    }
    ZelCallbackGuardLeaveCallback(&a->guard);
}

void DataIndicationReceived(const ZelSharedPtr *strong, ZelStunMessage *msg, const ZelSocketPacketInfo *extra)
{
    AllocationImpl *a = AllocationOf(strong);
    const ZelStunAttribute *peer = nullptr, *data = nullptr;
    ZelVector_ZelStunAttribute *attrs = ZelStunMessageGetAttributes(msg);
    for (ZelSizeT i = 0; attrs->begin + i < attrs->end; ++i) {
        const ZelStunAttribute *attr = &attrs->begin[i];
        if (attr->type == ZEL_STUNATTRIBUTETYPE_XorPeerAddress) peer = attr;
        else if (attr->type == ZEL_STUNATTRIBUTETYPE_Data) data = attr;
        else if (attr->type != ZEL_STUNATTRIBUTETYPE_MessageIntegrity && attr->type < 0x8000) {
            ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Received DATA indication included unsupported non-optional attribute 0x%04x",
                            unsigned(attr->type));
            return;
        }
    }
    if (data == nullptr) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Received DATA indication did not include DATA attribute.");
        return;
    }
    const ZelSocketAddress *address = peer != nullptr ? ZelStunAttributeGetAddress(peer) : nullptr;
    if (address == nullptr) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Received DATA indication did not include XOR-PEER-ADDRESS attribute.");
        return;
    }
    ZelMutexLock(&a->mutex);
    const bool permitted = FindPermission(a, &address->ip) != nullptr;
    ZelMutexUnlock(&a->mutex);
    if (!permitted) {
        char text[48];
        ZelSocketAddressAsStr(address, text, sizeof text);
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Ignoring received DATA indication: no permission installed for XOR-PEER-ADDRESS %s",
                        text);
        return;
    }
    ZelTurnAllocation handle{*strong};
    a->listener->DataReceived(a->listener, &handle, data->value.data, data->value.length, nullptr, address,
                              const_cast<ZelSocketPacketInfo *>(extra));
}

void ChannelDataReceived(const ZelSharedPtr *strong, const ZelUint8 *bytes, ZelUint length, const ZelSocketPacketInfo *extra)
{
    AllocationImpl *a = AllocationOf(strong);
    if (length < 4) {
        ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Received non-stun packet has length %zu, too short to be ChannelData message.",
                     static_cast<size_t>(length));
        return;
    }
    const ZelUint16 number = ZelUint16((bytes[0] << 8) | bytes[1]);
    const ZelUint declared = ZelUint((bytes[2] << 8) | bytes[3]);
    if (declared > length - 4) {
        ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Received ChannelData message has length %zu, but internal length field specifies %u.",
                     static_cast<size_t>(length), declared);
        return;
    }
    ZelMutexLock(&a->mutex);
    ChannelNode *node = nullptr;
    for (ChannelNode *n = a->channels; n != nullptr && node == nullptr; n = n->next)
        if (n->number == number) node = n;
    ZelSharedPtr channel;
    ZelSharedPtrConstructEmpty(&channel);
    if (node != nullptr) ZelWeakPtrLock(&node->ref, &channel);
    bool deliver = false;
    if (node == nullptr) {
        ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Received ChannelData for unknown channel 0x%04x", unsigned(number));
    } else if (ZelSharedPtrIsEmpty(&channel)) {
        ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Received ChannelData for expired channel 0x%04x", unsigned(number));
    } else if (ChannelOf(&channel)->state != ZEL_TURNCHANNELSTATE_Binding && ChannelOf(&channel)->state != ZEL_TURNCHANNELSTATE_Bound) {
        ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Received ChannelData for channel 0x%04x in state %d", unsigned(number),
                     int(ChannelOf(&channel)->state));
    } else {
        deliver = true;
    }
    ZelMutexUnlock(&a->mutex);
    if (deliver) {
        ZelTurnAllocation handle{*strong};
        ZelTurnChannel ch{channel};
        a->listener->DataReceived(a->listener, &handle, bytes + 4, declared, &ch, &ChannelOf(&channel)->peer,
                                  const_cast<ZelSocketPacketInfo *>(extra));
    }
    ZelSharedPtrDestruct(&channel);
}

/* ---- TCP relay connections ---- */

struct ConnectionImpl {
    ZelTurnConnectionState state;
    ZelSharedPtr allocation; /* strong */
    ZelUint32 connectionId;  /* 0xFFFFFFFF until the server names it */
    ZelSocketAddress peer;
    ZelTurnStreamFramer framer; /* the data connection's */
    ZelStunConnection *dataConnection;
    ConnectionInfo info; /* isDataConnection set: the data connection's user data */
    RequestInfo connectInfo;
    RequestInfo connectionBindInfo;
    ZelSharedPtr selfRef; /* weak */
    ConnectionNode *node; /* in the allocation's list; NULL once unlinked */
    void *userData;
};

/* One connection in its allocation's list. A peer-initiated connection that is not bound yet is
   also held strongly by its node (the pending list). */
struct ConnectionNode {
    ConnectionNode *next;
    ZelSharedPtr ref;     /* weak */
    ZelSharedPtr pending; /* strong while pending, else empty */
};

ConnectionImpl *ConnectionOf(const ZelSharedPtr *p) { return static_cast<ConnectionImpl *>(ZelSharedPtrGet(p)); }

bool IsPending(const ConnectionImpl *t) { return t->node != nullptr && !ZelSharedPtrIsEmpty(&t->node->pending); }

void FreeConnectionNode(AllocationImpl *a, ConnectionNode *node)
{
    for (ConnectionNode **p = &a->connections; *p != nullptr; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            break;
        }
    }
    ZelWeakPtrRelease(&node->ref, "ZelTurnConnectionRefDestruct");
    ZelSharedPtr pending = node->pending;
    ZelAllocatorDeallocate(a->allocator, node, sizeof *node);
    /* Last: releasing a pending handle may destroy the connection, which takes this lock again. */
    ZelSharedPtrDestruct(&pending);
}

/* Takes a pending connection off the pending list (allocation locked); the returned handle is the
   list's and is released by the caller after unlocking. */
void LeavePending(ConnectionImpl *t, ZelSharedPtr *released)
{
    ZelSharedPtrConstructEmpty(released);
    if (!IsPending(t)) return;
    *released = t->node->pending;
    ZelSharedPtrConstructEmpty(&t->node->pending);
}

void NotifyConnectionConnectComplete(AllocationImpl *a, const ZelSharedPtr *allocation, const ZelSharedPtr *connection, bool success,
                                     ZelInt status)
{
    ZelTurnAllocation handle{*allocation};
    ZelTurnConnection tc{*connection};
    a->listener->ConnectionConnectComplete(a->listener, &handle, &tc, success, status);
}

bool SendConnectRequest(AllocationImpl *a, ConnectionImpl *t)
{
    if (t->state == ZEL_TURNCONNECTIONSTATE_Stopped) return false;
    if (ZelSharedPtrIsEmpty(&a->client) || ZelSharedPtrIsEmpty(&a->destination) || a->connection == nullptr) return false;
    ZelStunMessage msg;
    if (ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_Connect, ZEL_STUNMESSAGE_CLASS_Request, a->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Could not construct TURN Connect request");
        return false;
    }
    ZelStunAttribute peer;
    Bytes key{};
    bool haveKey = false;
    bool ok = AppendAttribute(&msg, &peer,
                              ZelStunAttributeConstructXorAddress_(&peer, ZEL_STUNATTRIBUTETYPE_XorPeerAddress, &t->peer,
                                                                   &msg.transactionId, a->allocator) != nullptr,
                              "Could not construct TURN XOR-PEER-ADDRESS attribute",
                              "Could not add TURN XOR-PEER-ADDRESS attribute to CONNECT request") &&
              AddCredentialsAndSoftware(&msg, a, &t->connectInfo, &key, &haveKey) &&
              SendOwnedRequest(a, &msg, &t->connectInfo, ZEL_STUNMESSAGE_METHOD_Connect, a->connection, key, haveKey,
                               "tci->connectInfo.method == ZEL_STUNMESSAGE_METHOD_INVALID", "SendConnectRequest",
                               "Could not send TURN CONNECT request: error #%d");
    if (ok) {
        char text[ZEL_SOCKETADDRESS_MAX_TEXT];
        ZelSocketAddressAsStr(&t->peer, text, sizeof text);
        ZEL_LOG_SENT(zelTurnLogCategory, kFile, "Sent TURN CONNECT request connecting to %s for connection %p, allocation %p", text,
                     static_cast<void *>(t), static_cast<void *>(a));
    }
    BytesClear(&key, a->allocator);
    ZelStunMessageDestruct(&msg);
    return ok;
}

bool SendConnectionBindRequest(AllocationImpl *a, ConnectionImpl *t)
{
    t->state = ZEL_TURNCONNECTIONSTATE_Binding;
    if (ZelSharedPtrIsEmpty(&a->client) || ZelSharedPtrIsEmpty(&a->destination) || t->dataConnection == nullptr) return false;
    ZelStunMessage msg;
    if (ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_ConnectionBind, ZEL_STUNMESSAGE_CLASS_Request, a->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Could not construct TURN ConnectionBind request");
        return false;
    }
    ZelStunAttribute id;
    Bytes key{};
    bool haveKey = false;
    const bool ok = AppendAttribute(&msg, &id, ZelStunAttributeConstructConnectionId(&id, t->connectionId, a->allocator) != nullptr,
                                    "Could not construct TURN CONNECTION-ID attribute",
                                    "Could not add TURN CONNECTION-ID attribute to CONNECTION-BIND request") &&
                    AddCredentialsAndSoftware(&msg, a, &t->connectionBindInfo, &key, &haveKey) &&
                    SendOwnedRequest(a, &msg, &t->connectionBindInfo, ZEL_STUNMESSAGE_METHOD_ConnectionBind, t->dataConnection, key,
                                     haveKey, "tci->connectionBindInfo.method == ZEL_STUNMESSAGE_METHOD_INVALID",
                                     "SendConnectionBindRequest", "Could not send TURN CONNECTION-BIND request: error #%d");
    BytesClear(&key, a->allocator);
    ZelStunMessageDestruct(&msg);
    return ok;
}

/* Opens the data connection of a Connecting connection (allocation locked); done with success
   false when it failed at once. */
void OpenTurnDataConnection(AllocationImpl *a, ConnectionImpl *t, bool *done, bool *success, ZelInt *status)
{
    ZEL_ASSERT_TEXT(t->state == ZEL_TURNCONNECTIONSTATE_Connecting, "tci->state == ZEL_TURNCONNECTIONSTATE_Connecting",
                    "OpenTurnDataConnection", kFile);
    *done = false;
    *success = true;
    ZelInt connectState = 0;
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Miscellaneous;
    if (!ZelSharedPtrIsEmpty(&a->client) && !ZelSharedPtrIsEmpty(&a->destination))
        t->dataConnection = ZelStunEndpointOpenConnection(&ClientOf(&a->client)->endpoint, &DestinationOf(&a->destination)->server,
                                                          &t->framer.baseFramer, &t->info, &connectState, &st);
    if (t->dataConnection == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Error opening transport connection for TURN data connection %p", static_cast<void *>(t));
        *done = true;
        *success = false;
        *status = st;
        return;
    }
    if (connectState == 1 && !SendConnectionBindRequest(a, t)) {
        *done = true;
        *success = false;
        *status = ZEL_SOCKETSTATUS_Miscellaneous;
    }
}

/* The record and its handle, linked into the allocation's list; connectNow when the allocation is
   established (the connection is then Requesting). */
bool ConstructConnection(ZelSharedPtr *handle, AllocationImpl *a, const ZelSharedPtr *allocation, const ZelSocketAddress *peer,
                         bool *connectNow)
{
    *connectNow = false;
    ZelSharedPtrConstructEmpty(handle);
    ConnectionImpl *t = static_cast<ConnectionImpl *>(ZelAllocatorAllocate(a->allocator, sizeof(ConnectionImpl)));
    ConnectionNode *node = static_cast<ConnectionNode *>(ZelAllocatorAllocate(a->allocator, sizeof(ConnectionNode)));
    if (t == nullptr || node == nullptr || ZelTurnStreamFramerConstruct(&t->framer, a->allocator) == nullptr) {
        if (t != nullptr) ZelAllocatorDeallocate(a->allocator, t, sizeof *t);
        if (node != nullptr) ZelAllocatorDeallocate(a->allocator, node, sizeof *node);
        return false;
    }
    ZelTurnStreamFramer framer = t->framer;
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    t->framer = framer;
    std::memset(static_cast<void *>(node), 0, sizeof *node);
    t->state = ZEL_TURNCONNECTIONSTATE_Waiting;
    t->connectionId = 0xFFFFFFFFu;
    t->peer = *peer;
    t->info = ConnectionInfo{true, a, t};
    RequestInfoInit(&t->connectInfo, InfoKind::Connect, a);
    RequestInfoInit(&t->connectionBindInfo, InfoKind::ConnectionBind, a);
    t->connectInfo.connection = t->connectionBindInfo.connection = t;
    ZelSharedPtrConstructEmpty(&t->selfRef);
    ZelSharedPtrConstructCopy(&t->allocation, allocation);
    if (ZelSharedPtrConstruct(handle, t, a->allocator, ConnectionImplDestruct) == nullptr || ZelSharedPtrIsEmpty(handle)) {
        ZelSharedPtrDestruct(&t->allocation);
        ZelTurnStreamFramerDestruct(&t->framer);
        ZelAllocatorDeallocate(a->allocator, t, sizeof *t);
        ZelAllocatorDeallocate(a->allocator, node, sizeof *node);
        ZelSharedPtrConstructEmpty(handle);
        return false;
    }
    ZelWeakPtrConstructFromShared(&t->selfRef, handle);
    ZelMutexLock(&a->mutex);
    bool ok = false;
    if (a->protocol != 6) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "TURN/UDP must use channels, not connections");
    } else if (a->state == ZEL_TURNALLOCATIONSTATE_Stopping || a->state == ZEL_TURNALLOCATIONSTATE_Closed) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Cannot create TURN connection when allocation is stopping/stopped");
    } else {
        if (a->state == ZEL_TURNALLOCATIONSTATE_Allocated) {
            t->state = ZEL_TURNCONNECTIONSTATE_Requesting;
            *connectNow = true;
        }
        ZelWeakPtrConstructFromShared(&node->ref, handle);
        ZelSharedPtrConstructEmpty(&node->pending);
        node->next = a->connections;
        a->connections = node;
        t->node = node;
        node = nullptr;
        ok = true;
    }
    ZelMutexUnlock(&a->mutex);
    if (node != nullptr) ZelAllocatorDeallocate(a->allocator, node, sizeof *node);
    if (!ok) ZelSharedPtrDestruct(handle);
    return ok;
}

/* Ends a connection after a loss: its requests stop, its data connection closes, and an own
   connection that was not yet connected, or any connected one, hears of it. */
void FailTurnConnection(const ZelSharedPtr *strong, ZelInt status, ClientImpl *c)
{
    ConnectionImpl *t = ConnectionOf(strong);
    AllocationImpl *a = AllocationOf(&t->allocation);
    ZelMutexLock(&a->mutex);
    OpenRequests open;
    RequestInfo *infos[2] = {&t->connectInfo, &t->connectionBindInfo};
    for (int i = 0; i < 2; ++i) {
        open.Take(i, infos[i]);
        infos[i]->method = ZEL_STUNMESSAGE_METHOD_INVALID;
    }
    ZelStunConnection *data = t->dataConnection;
    t->dataConnection = nullptr;
    const ZelTurnConnectionState old = t->state;
    t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
    const bool pending = IsPending(t);
    ZelSharedPtr released;
    LeavePending(t, &released);
    ZelMutexUnlock(&a->mutex);
    if (c != nullptr) {
        open.Stop(c);
        if (data != nullptr) ZelStunEndpointCloseConnection(&c->endpoint, data);
    }
    if (old == ZEL_TURNCONNECTIONSTATE_Connected) {
        ZelTurnAllocation handle{t->allocation};
        ZelTurnConnection tc{*strong};
        a->listener->ConnectionClosed(a->listener, &handle, &tc, status);
    } else if (old != ZEL_TURNCONNECTIONSTATE_Stopped && !pending) {
        NotifyConnectionConnectComplete(a, &t->allocation, strong, false, status);
    }
    ZelSharedPtrDestruct(&released);
}

/* The allocation closes: every connection past Waiting, and every peer one, ends with status 28. One at a time, with
   nothing allocated, so that no pending connection (which holds the allocation) is left behind
   when memory is short. */
void CloseAllConnections(AllocationImpl *a, ClientImpl *c)
{
    for (;;) {
        ZelSharedPtr next;
        ZelSharedPtrConstructEmpty(&next);
        ZelMutexLock(&a->mutex);
        for (ConnectionNode *n = a->connections; n != nullptr && ZelSharedPtrIsEmpty(&next); n = n->next) {
            const ConnectionImpl *t = static_cast<const ConnectionImpl *>(n->ref.object);
            /* A waiting own connection learns the end from the Allocate result; a waiting peer one
               never would, and its pending handle would keep the allocation. A stopped one is
               ended too while it still holds a data connection or a request: once the allocation
               has let go of the client, nothing could close or stop them. */
            if (t == nullptr) continue;
            if (t->state == ZEL_TURNCONNECTIONSTATE_Stopped && t->dataConnection == nullptr &&
                t->connectInfo.method == ZEL_STUNMESSAGE_METHOD_INVALID && t->connectionBindInfo.method == ZEL_STUNMESSAGE_METHOD_INVALID)
                continue;
            if (t->state == ZEL_TURNCONNECTIONSTATE_Waiting && ZelSharedPtrIsEmpty(&n->pending)) continue;
            ZelWeakPtrLock(&n->ref, &next);
        }
        ZelMutexUnlock(&a->mutex);
        if (ZelSharedPtrIsEmpty(&next)) return;
        FailTurnConnection(&next, ZEL_SOCKETSTATUS_Miscellaneous, c);
        ZelSharedPtrDestruct(&next);
    }
}

/* After an Allocate result: waiting connections send their Connect, or fail with 437 (the
   allocation failed) or 400 (the Connect could not be sent). */
void HandlePendingConnections(const ZelSharedPtr *strong)
{
    AllocationImpl *a = AllocationOf(strong);
    StrongCopy copy;
    TakeListed(a, &AllocationImpl::connections, [](const ConnectionNode *) { return true; }, "connections", &copy);
    for (ZelSizeT i = 0; i < copy.count; ++i) {
        ConnectionImpl *t = ConnectionOf(&copy.refs[i]);
        ZelMutexLock(&a->mutex);
        if (t->state != ZEL_TURNCONNECTIONSTATE_Waiting) {
            ZelMutexUnlock(&a->mutex);
            continue;
        }
        const bool allocated = a->state == ZEL_TURNALLOCATIONSTATE_Allocated;
        const bool pending = IsPending(t);
        bool failed = true;
        ZelSharedPtr released;
        ZelSharedPtrConstructEmpty(&released);
        if (pending) {
            // A peer's connection whose CONNECTION-ATTEMPT came while the Allocate was out: its data
            // connection opens now, as it would have at once. Ended, its pending handle (which holds
            // the allocation) goes, or the two would keep each other for good.
            if (allocated) {
                t->state = ZEL_TURNCONNECTIONSTATE_Connecting;
                bool done = false, success = true;
                ZelInt status = 0;
                OpenTurnDataConnection(a, t, &done, &success, &status);
                failed = done && !success;
            }
            if (failed) {
                t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
                LeavePending(t, &released);
            }
        } else {
            if (allocated) {
                t->state = ZEL_TURNCONNECTIONSTATE_Requesting;
                failed = !SendConnectRequest(a, t);
            }
            if (failed) t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
        }
        ZelMutexUnlock(&a->mutex);
        ZelSharedPtrDestruct(&released);
        if (failed && !pending) NotifyConnectionConnectComplete(a, strong, &copy.refs[i], false, allocated ? 400 : 437);
    }
}

void ConnectResponseReceived(ConnectionImpl *t, ZelStunMessage *msg)
{
    Strong self(&t->selfRef);
    if (self.empty()) return;
    AllocationImpl *a = AllocationOf(&t->allocation);
    if (!ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    RequestInfo *info = &t->connectInfo;
    if (t->state != ZEL_TURNCONNECTIONSTATE_Requesting || !ResponseMatches(info, msg)) {
        ZelMutexUnlock(&a->mutex);
        ZelCallbackGuardLeaveCallback(&a->guard);
        return;
    }
    info->method = ZEL_STUNMESSAGE_METHOD_INVALID;
    bool report = false;
    OwnedResponse r;
    ReadOwnedResponse(a, info, msg, ZEL_STUNMESSAGE_METHOD_Connect, kConnectTexts, [&] { return SendConnectRequest(a, t); }, &r);
    bool &failed = r.failed;
    ZelInt &status = r.status;
    if (r.success) {
        bool haveId = false;
        ZelVector_ZelStunAttribute *attrs = ZelStunMessageGetAttributes(msg);
        for (ZelSizeT i = 0; !failed && attrs->begin + i < attrs->end; ++i) {
            const ZelStunAttribute *attr = &attrs->begin[i];
            if (attr->type == ZEL_STUNATTRIBUTETYPE_ConnectionId) {
                const ZelUint32 *id = ZelStunAttributeGetUint32(attr);
                if (haveId) {
                    ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Received CONNECT response included duplicate CONNECTION-ID attribute");
                    failed = true;
                } else if (id != nullptr) {
                    t->connectionId = *id;
                    haveId = true;
                }
            } else if (attr->type != ZEL_STUNATTRIBUTETYPE_MessageIntegrity && attr->type < 0x8000) {
                ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Received CONNECT response included unsupported non-optional attribute 0x%04x",
                                unsigned(attr->type));
                failed = true;
            }
        }
        if (!failed && !haveId) {
            ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Received CONNECT response did not include CONNECTION-ID attribute");
            failed = true;
        }
        if (!failed) {
            ClientImpl *c = ClientOf(&a->client);
            ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Successful TURN Connect for %s connection 0x%08x, connected over %s",
                         ProtocolName(a->protocol), unsigned(t->connectionId), c->transport->plugIn->GetName(c->transport));
            t->state = ZEL_TURNCONNECTIONSTATE_Connecting;
            bool done = false, success = true;
            OpenTurnDataConnection(a, t, &done, &success, &status);
            report = done && !success;
        }
    }
    if (failed) {
        t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
        report = true;
    }
    if (!r.generic.retry) info->staleRetries = 0;
    ZelMutexUnlock(&a->mutex);
    if (report) NotifyConnectionConnectComplete(a, &t->allocation, &self.p, false, status);
    if (r.generic.credentialsRequired) NotifyCredentialsRequired(&t->allocation, &r.destination, r.generic.realm);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

void ConnectResponseFailed(ConnectionImpl *t)
{
    Strong self(&t->selfRef);
    if (self.empty()) return;
    AllocationImpl *a = AllocationOf(&t->allocation);
    if (!ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    const bool fail = t->state == ZEL_TURNCONNECTIONSTATE_Requesting && t->connectInfo.method != ZEL_STUNMESSAGE_METHOD_INVALID;
    if (fail) {
        t->connectInfo.method = ZEL_STUNMESSAGE_METHOD_INVALID;
        t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
    }
    ZelMutexUnlock(&a->mutex);
    if (fail) NotifyConnectionConnectComplete(a, &t->allocation, &self.p, false, ZEL_SOCKETSTATUS_ConnectionTimedOut);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

/* A ConnectionBind ended (allocation locked): from now on the data connection carries the peer's bytes. */
void SwitchToPassThrough(AllocationImpl *a, ConnectionImpl *t)
{
    if (t->dataConnection != nullptr && !ZelSharedPtrIsEmpty(&a->client))
        ZelStunEndpointSetConnectionPassThrough(&ClientOf(&a->client)->endpoint, t->dataConnection, true);
    t->framer.passThrough = true;
}

/* A bound peer-initiated connection is offered to the owner; NULL rejects it. */
void OfferNewConnection(AllocationImpl *a, ConnectionImpl *t, const ZelSharedPtr *strong, ClientImpl *c)
{
    ZelTurnAllocation handle{t->allocation};
    ZelTurnConnection tc{*strong};
    void *accepted = a->listener->NewConnection(a->listener, &handle, &tc);
    const bool kept = ZelSharedPtrGetUseCount(strong) > 1;
    if (accepted != nullptr) {
        t->userData = accepted;
        if (!kept) ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Turn newConnection callback did not save reference to accepted connection");
        return;
    }
    if (kept) ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Turn newConnection callback saved reference to rejected connection");
    ZelMutexLock(&a->mutex);
    t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
    ZelMutexUnlock(&a->mutex);
    FailTurnConnection(strong, ZEL_SOCKETSTATUS_Miscellaneous, c);
}

void ConnectionBindResponseReceived(ConnectionImpl *t, ZelStunMessage *msg, ClientImpl *c)
{
    Strong self(&t->selfRef);
    if (self.empty()) return;
    AllocationImpl *a = AllocationOf(&t->allocation);
    if (!ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    RequestInfo *info = &t->connectionBindInfo;
    if (t->state != ZEL_TURNCONNECTIONSTATE_Binding || !ResponseMatches(info, msg)) {
        ZelMutexUnlock(&a->mutex);
        ZelCallbackGuardLeaveCallback(&a->guard);
        return;
    }
    info->method = ZEL_STUNMESSAGE_METHOD_INVALID;
    bool success = false;
    OwnedResponse r;
    ReadOwnedResponse(a, info, msg, ZEL_STUNMESSAGE_METHOD_ConnectionBind, kConnectionBindTexts,
                      [&] { return SendConnectionBindRequest(a, t); }, &r);
    bool &failed = r.failed;
    const ZelInt status = r.status;
    if (r.success) {
        failed = !OnlyOptionalAttributes(msg, kConnectionBindTexts.unsupported);
        if (!failed) {
            ClientImpl *c = ClientOf(&a->client);
            ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Successful TURN ConnectionBind for %s connection 0x%08x, connected over %s",
                         ProtocolName(a->protocol), unsigned(t->connectionId), c->transport->plugIn->GetName(c->transport));
            t->state = ZEL_TURNCONNECTIONSTATE_Connected;
            success = true;
        }
    }
    if (failed) t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
    const bool ended = failed || success;
    const bool pending = IsPending(t);
    ZelSharedPtr released;
    ZelSharedPtrConstructEmpty(&released);
    if (ended) {
        LeavePending(t, &released);
        SwitchToPassThrough(a, t);
    }
    if (!r.generic.retry) info->staleRetries = 0;
    ZelMutexUnlock(&a->mutex);
    ZelSharedPtrDestruct(&released);
    if (ended && pending) {
        if (success) OfferNewConnection(a, t, &self.p, c);
    } else if (ended) {
        NotifyConnectionConnectComplete(a, &t->allocation, &self.p, success, status);
    }
    if (r.generic.credentialsRequired) NotifyCredentialsRequired(&t->allocation, &r.destination, r.generic.realm);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

void ConnectionBindResponseFailed(ConnectionImpl *t)
{
    Strong self(&t->selfRef);
    if (self.empty()) return;
    AllocationImpl *a = AllocationOf(&t->allocation);
    if (!ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    const bool fail = t->state == ZEL_TURNCONNECTIONSTATE_Binding && t->connectionBindInfo.method != ZEL_STUNMESSAGE_METHOD_INVALID;
    const bool pending = IsPending(t);
    ZelSharedPtr released;
    ZelSharedPtrConstructEmpty(&released);
    if (fail) {
        t->connectionBindInfo.method = ZEL_STUNMESSAGE_METHOD_INVALID;
        t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
        LeavePending(t, &released);
    }
    ZelMutexUnlock(&a->mutex);
    if (fail && !pending) NotifyConnectionConnectComplete(a, &t->allocation, &self.p, false, 0);
    ZelSharedPtrDestruct(&released);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

void ConnectionAttemptIndicationReceived(const ZelSharedPtr *strong, ZelStunMessage *msg)
{
    AllocationImpl *a = AllocationOf(strong);
    const ZelStunAttribute *peer = nullptr, *id = nullptr;
    ZelVector_ZelStunAttribute *attrs = ZelStunMessageGetAttributes(msg);
    for (ZelSizeT i = 0; attrs->begin + i < attrs->end; ++i) {
        const ZelStunAttribute *attr = &attrs->begin[i];
        if (attr->type == ZEL_STUNATTRIBUTETYPE_XorPeerAddress) peer = attr;
        else if (attr->type == ZEL_STUNATTRIBUTETYPE_ConnectionId) id = attr;
        else if (attr->type != ZEL_STUNATTRIBUTETYPE_MessageIntegrity && attr->type < 0x8000) {
            ZEL_LOG_WARNING(zelTurnLogCategory, kFile,
                            "Received CONNECTION-ATTEMPT indication included unsupported non-optional attribute 0x%04x",
                            unsigned(attr->type));
            return;
        }
    }
    const ZelSocketAddress *address = peer != nullptr ? ZelStunAttributeGetAddress(peer) : nullptr;
    const ZelUint32 *connectionId = id != nullptr ? ZelStunAttributeGetUint32(id) : nullptr;
    if (address == nullptr) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Received CONNECTION-ATTEMPT indication did not include XOR-PEER-ADDRESS attribute.");
        return;
    }
    if (connectionId == nullptr) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Received CONNECTION-ATTEMPT indication did not include CONNECTION-ID attribute.");
        return;
    }
    char text[48];
    ZelSocketAddressAsStr(address, text, sizeof text);
    ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Received CONNECTION-ATTEMPT indication from %s, creating data channel", text);
    ZelSharedPtr handle;
    bool connectNow = false;
    if (!ConstructConnection(&handle, a, strong, address, &connectNow)) return;
    ConnectionImpl *t = ConnectionOf(&handle);
    ZelMutexLock(&a->mutex);
    t->connectionId = *connectionId;
    ZelSharedPtr released;
    ZelSharedPtrConstructEmpty(&released);
    if (t->node != nullptr) {
        ZelSharedPtrAssign(&t->node->pending, &handle);
        if (a->state == ZEL_TURNALLOCATIONSTATE_Allocated) {
            t->state = ZEL_TURNCONNECTIONSTATE_Connecting;
            bool done = false, success = true;
            ZelInt status = 0;
            OpenTurnDataConnection(a, t, &done, &success, &status);
            if (done && !success) {
                t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
                LeavePending(t, &released);
            }
        }
    }
    ZelMutexUnlock(&a->mutex);
    ZelSharedPtrDestruct(&released);
    ZelSharedPtrDestruct(&handle);
}

void DataConnectionNonStunPacketReceived(ConnectionImpl *t, const ZelUint8 *bytes, ZelUint length)
{
    Strong self(&t->selfRef);
    if (!HeldOrLogged(self, "connection")) return;
    AllocationImpl *a = AllocationOf(&t->allocation);
    if (!ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelTurnAllocation handle{t->allocation};
    ZelTurnConnection tc{self.p};
    a->listener->ConnectionDataReceived(a->listener, &handle, bytes, length, &tc);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

void DataConnectionConnectComplete(ConnectionImpl *t, ZelBool success, ZelSocketStatus status)
{
    Strong self(&t->selfRef);
    if (!HeldOrLogged(self, "allocation")) return;
    AllocationImpl *a = AllocationOf(&t->allocation);
    ZelMutexLock(&a->mutex);
    bool failed = false;
    if (t->state == ZEL_TURNCONNECTIONSTATE_Connecting) failed = !success || !SendConnectionBindRequest(a, t);
    const bool pending = IsPending(t);
    ZelSharedPtr released;
    ZelSharedPtrConstructEmpty(&released);
    if (failed && pending) LeavePending(t, &released);
    ZelMutexUnlock(&a->mutex);
    ZelSharedPtrDestruct(&released);
    if (failed && !pending)
        NotifyConnectionConnectComplete(a, &t->allocation, &self.p, false, success ? ZEL_SOCKETSTATUS_Miscellaneous : status);
}

/* Inside the endpoint's callbacks the endpoint's client is used directly: a handle taken there
   could be the last one and end the endpoint from inside its own callback. */
void DataConnectionClosed(ConnectionImpl *t, ZelInt status, ClientImpl *c)
{
    Strong self(&t->selfRef);
    if (!HeldOrLogged(self, "allocation")) return;
    FailTurnConnection(&self.p, status, c);
}

/* Takes a connection out of its allocation (allocation locked; released here): its open requests,
   `first` then `second`, stop (forgotten too when `forget`), its node leaves the list and its data
   connection closes. */
void DetachConnectionAndUnlock(ConnectionImpl *t, AllocationImpl *a, RequestInfo *first, RequestInfo *second, bool forget)
{
    OpenRequests open;
    RequestInfo *infos[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        open.Take(i, infos[i]);
        if (forget) infos[i]->method = ZEL_STUNMESSAGE_METHOD_INVALID;
    }
    if (t->node != nullptr) {
        ConnectionNode *node = t->node;
        t->node = nullptr;
        FreeConnectionNode(a, node);
    }
    ZelStunConnection *data = t->dataConnection;
    t->dataConnection = nullptr;
    ZelSharedPtr client;
    ZelSharedPtrConstructCopy(&client, &a->client);
    ZelMutexUnlock(&a->mutex);
    if (!ZelSharedPtrIsEmpty(&client)) {
        ClientImpl *c = ClientOf(&client);
        open.Stop(c);
        if (data != nullptr) ZelStunEndpointCloseConnection(&c->endpoint, data);
    }
    ZelSharedPtrDestruct(&client);
}

void ConnectionImplDestruct(void *object, ZelAllocator *allocator)
{
    ConnectionImpl *t = static_cast<ConnectionImpl *>(object);
    AllocationImpl *a = AllocationOf(&t->allocation);
    ZelMutexLock(&a->mutex);
    DetachConnectionAndUnlock(t, a, &t->connectionBindInfo, &t->connectInfo, false);
    ZelWeakPtrRelease(&t->selfRef, "ZelTurnConnectionImplDestruct");
    ZelTurnStreamFramerDestruct(&t->framer);
    RequestInfoClear(&t->connectInfo);
    RequestInfoClear(&t->connectionBindInfo);
    ZelSharedPtrDestruct(&t->allocation);
    ZelAllocatorDeallocate(allocator, t, sizeof *t);
}

/* ---- endpoint callbacks ---- */

/* The allocation that a packet belongs to: the owner of its connection, or on a connectionless
   socket the first live allocation whose server sent it. Empty when none. */
void AllocationForConnection(ClientImpl *c, ZelStunConnection *connection, void *connectionUserData, ZelSharedPtr *strong)
{
    ZelSharedPtrConstructEmpty(strong);
    ConnectionInfo *ci = static_cast<ConnectionInfo *>(connectionUserData);
    if (ci != nullptr) {
        if (!ci->isDataConnection) ZelWeakPtrLock(&ci->allocation->selfRef, strong);
        return;
    }
    if (connection == nullptr || connection->connection == nullptr) return;
    ZelTransportAddress from;
    if (!connection->connection->plugIn->GetRemoteAddress(connection->connection, &from)) return;
    const ZelSocketAddress *source = ZelTransportAddressGetAddress(&from);
    ListCopy copy;
    ZelMutexLock(&c->mutex);
    const bool taken = source != nullptr && copy.Take(&c->allocations, c->allocator);
    ZelMutexUnlock(&c->mutex);
    for (ZelSizeT i = 0; taken && i < copy.count && ZelSharedPtrIsEmpty(strong); ++i) {
        Strong candidate(&copy.refs[i]);
        if (candidate.empty()) continue;
        AllocationImpl *a = AllocationOf(&candidate.p);
        ZelMutexLock(&a->mutex);
        bool match = false;
        if (!ZelSharedPtrIsEmpty(&a->destination) && a->connection != nullptr) {
            const ZelSocketAddress *server = ZelTransportAddressGetAddress(&DestinationOf(&a->destination)->server);
            match = server != nullptr && ZelSocketAddressEqual(server, source);
        }
        ZelMutexUnlock(&a->mutex);
        if (match) ZelSharedPtrAssign(strong, &candidate.p);
    }
    ZelTransportAddressDestruct(&from);
}

/* Runs fn with the allocation that a packet on `connection` belongs to, inside the allocation's
   callback guard; nothing when there is none or it is being stopped. */
template <class Fn> void InAllocationCallback(ClientImpl *c, ZelStunConnection *connection, void *connectionUserData, Fn fn)
{
    ZelSharedPtr strong;
    AllocationForConnection(c, connection, connectionUserData, &strong);
    if (ZelSharedPtrIsEmpty(&strong)) return;
    AllocationImpl *a = AllocationOf(&strong);
    if (ZelCallbackGuardEnterCallback(&a->guard)) {
        fn(static_cast<const ZelSharedPtr *>(&strong));
        ZelCallbackGuardLeaveCallback(&a->guard);
    }
    ZelSharedPtrDestruct(&strong);
}

void ClientStunMessageReceived(ZelStunEndpoint *ep, ZelStunMessage *msg, const ZelDataBuffer *, ZelStunConnection *connection,
                               void *connectionUserData, void *requestUserData, const ZelSocketPacketInfo *extra)
{
    const ZelUint16 cls = ZelStunMessageGetClass(msg);
    if (requestUserData != nullptr) {
        RequestInfo *info = static_cast<RequestInfo *>(requestUserData);
        switch (info->kind) {
        case InfoKind::Allocate:
            AllocateResponseReceived(info->owner, msg);
            break;
        case InfoKind::Refresh:
        case InfoKind::RefreshTerminate:
            RefreshResponseReceived(info->owner, info, msg);
            break;
        case InfoKind::CreatePermission:
            CreatePermissionResponseReceived(info->owner, msg);
            break;
        case InfoKind::ChannelBind:
            ChannelBindResponseReceived(info->channel, msg);
            break;
        case InfoKind::Connect:
            ConnectResponseReceived(info->connection, msg);
            break;
        case InfoKind::ConnectionBind:
            ConnectionBindResponseReceived(info->connection, msg, ClientOfEndpoint(ep));
            break;
        }
        return;
    }
    if (cls == ZEL_STUNMESSAGE_CLASS_Indication) {
        ConnectionInfo *ci = static_cast<ConnectionInfo *>(connectionUserData);
        if (ci != nullptr && ci->isDataConnection) {
            ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Ignoring unexpected indication on TURN data connection.");
            return;
        }
        InAllocationCallback(ClientOfEndpoint(ep), connection, connectionUserData, [&](const ZelSharedPtr *strong) {
            if (ZelStunMessageGetMethod(msg) == ZEL_STUNMESSAGE_METHOD_Data)
                DataIndicationReceived(strong, msg, extra);
            else if (ZelStunMessageGetMethod(msg) == ZEL_STUNMESSAGE_METHOD_ConnectionAttempt)
                ConnectionAttemptIndicationReceived(strong, msg);
            else
                ZEL_LOG_INFO(zelTurnLogCategory, kFile, "TURN client received indication with unexpected method 0x%04x",
                             unsigned(ZelStunMessageGetMethod(msg)));
        });
    } else if (cls == ZEL_STUNMESSAGE_CLASS_Request) {
        ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Ignoring unexpected inbound request on TURN client.");
    } else {
        ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Ignoring unexpected inbound STUN messsage with class 0x%04x on TURN client.",
                     unsigned(cls));
    }
}

void ClientNonStunPacketReceived(ZelStunEndpoint *ep, const ZelUint8 *bytes, ZelUint length, ZelStunConnection *connection,
                                 void *connectionUserData, const ZelSocketPacketInfo *extra)
{
    ConnectionInfo *ci = static_cast<ConnectionInfo *>(connectionUserData);
    if (ci != nullptr && ci->isDataConnection) {
        DataConnectionNonStunPacketReceived(ci->connection, bytes, length);
        return;
    }
    InAllocationCallback(ClientOfEndpoint(ep), connection, connectionUserData,
                         [&](const ZelSharedPtr *strong) { ChannelDataReceived(strong, bytes, length, extra); });
}

void ClientStunRequestFailed(ZelStunEndpoint *, ZelStunEndpointRequestStatus, void *requestUserData)
{
    RequestInfo *info = static_cast<RequestInfo *>(requestUserData);
    if (info == nullptr) return;
    switch (info->kind) {
    case InfoKind::Allocate:
        AllocateResponseFailed(info->owner);
        break;
    case InfoKind::Refresh:
    case InfoKind::RefreshTerminate:
        RefreshResponseFailed(info->owner, info);
        break;
    case InfoKind::CreatePermission:
        CreatePermissionResponseFailed(info->owner);
        break;
    case InfoKind::ChannelBind:
        ChannelBindResponseFailed(info->channel);
        break;
    case InfoKind::Connect:
        ConnectResponseFailed(info->connection);
        break;
    case InfoKind::ConnectionBind:
        ConnectionBindResponseFailed(info->connection);
        break;
    }
}

bool HandlePendingAllocations(bool success, ClientImpl *c, ZelInt status);
bool StartTurnAllocation(AllocationImpl *a, ZelSocketStatus *status);

void ClientStartComplete(ZelStunEndpoint *ep, ZelBool success, ZelSocketStatus status)
{
    ClientImpl *c = ClientOfEndpoint(ep);
    if (success) ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Turn client %p: STUN endpoint succesfully started", static_cast<void *>(c));
    else ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Turn client %p: STUN endpoint failed to start", static_cast<void *>(c));
    Strong self(&c->selfRef);
    if (self.empty()) return;
    ZelMutexLock(&c->mutex);
    ZEL_ASSERT_TEXT(c->state == ZEL_TURNCLIENTSTATE_Starting, "tci->state == ZEL_TURNCLIENTSTATE_Starting", "ZelTurnClientStartComplete",
                    kFile);
    c->state = ZEL_TURNCLIENTSTATE_Started;
    ZelMutexUnlock(&c->mutex);
    HandlePendingAllocations(success, c, status);
}

bool ClientImplStop(ClientImpl *c);

void ClientSocketClosed(ZelStunEndpoint *ep, ZelSocketStatus)
{
    ClientImpl *c = ClientOfEndpoint(ep);
    ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Turn client %p: Underlying STUN socket closed", static_cast<void *>(c));
    Strong self(&c->selfRef);
    if (!self.empty()) ClientImplStop(c);
}

void *ClientNewConnection(ZelStunEndpoint *ep, ZelStunConnection *connection)
{
    char text[1024] = "";
    if (connection->connection != nullptr)
        connection->connection->plugIn->GetRemoteAddressStr(connection->connection, text, sizeof text);
    ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Unexpected incoming connection to TURN client endpoint %p from %s",
                    static_cast<void *>(ClientOfEndpoint(ep)), text);
    return nullptr;
}

void ClientConnectComplete(ZelStunEndpoint *, ZelStunConnection *, void *connectionUserData, ZelBool success,
                           ZelSocketStatus status)
{
    ConnectionInfo *ci = static_cast<ConnectionInfo *>(connectionUserData);
    if (ci != nullptr && ci->isDataConnection) {
        DataConnectionConnectComplete(ci->connection, success, status);
        return;
    }
    if (ci == nullptr) return;
    AllocationImpl *a = ci->allocation;
    Strong self(&a->selfRef);
    if (!HeldOrLogged(self, "allocation")) return;
    ZelMutexLock(&a->mutex);
    bool notify = false;
    if (a->state == ZEL_TURNALLOCATIONSTATE_Allocating) {
        if (!success || !SendAllocateRequest(a)) {
            a->state = ZEL_TURNALLOCATIONSTATE_Closed;
            notify = true;
        }
    } else if (!success) {
        a->state = ZEL_TURNALLOCATIONSTATE_Closed;
    }
    ZelMutexUnlock(&a->mutex);
    DisassociateAndCloseIfStopped(a);
    if (notify) {
        NotifyStartComplete(&self.p, false, success ? ZEL_SOCKETSTATUS_Miscellaneous : status);
        HandleOtherAllocationStart(a, false, success ? ZEL_SOCKETSTATUS_Miscellaneous : status);
    }
}

void ClientConnectionClosed(ZelStunEndpoint *ep, ZelStunConnection *, void *connectionUserData, ZelInt status)
{
    ConnectionInfo *ci = static_cast<ConnectionInfo *>(connectionUserData);
    if (ci != nullptr && ci->isDataConnection) {
        DataConnectionClosed(ci->connection, status, ClientOfEndpoint(ep));
        return;
    }
    if (ci == nullptr) return;
    AllocationImpl *a = ci->allocation;
    Strong self(&a->selfRef);
    if (!HeldOrLogged(self, "allocation")) return;
    ZelMutexLock(&a->mutex);
    const ZelTurnAllocationState s = a->state;
    a->state = ZEL_TURNALLOCATIONSTATE_Closed;
    ZelMutexUnlock(&a->mutex);
    DisassociateAndCloseIfStopped(a);
    if (s == ZEL_TURNALLOCATIONSTATE_Allocating || s == ZEL_TURNALLOCATIONSTATE_WaitingForCredentials) {
        NotifyStartComplete(&self.p, false, status);
        HandleOtherAllocationStart(a, false, status);
    }
    else if (s == ZEL_TURNALLOCATIONSTATE_Allocated)
        NotifyClosed(&self.p, status);
}

/* ---- walks ---- */

bool HandlePendingAllocations(bool success, ClientImpl *c, ZelInt status)
{
    ZelMutexLock(&c->mutex);
    struct Start {
        bool closed;
        ZelSocketStatus status;
    };
    return ForListedAllocations(
        &c->allocations, &c->mutex, c->allocator, "client", c,
        [&](AllocationImpl *a) {
            Start r{false, ZEL_SOCKETSTATUS_Ok};
            if (a->state == ZEL_TURNALLOCATIONSTATE_WaitingForClient && (!success || !StartTurnAllocation(a, &r.status))) {
                a->state = ZEL_TURNALLOCATIONSTATE_Closed;
                r.closed = true;
            }
            return r;
        },
        [&](const ZelSharedPtr *strong, Start r) {
            if (r.closed) NotifyStartComplete(strong, false, success ? ZelInt(r.status) : status);
        });
}

bool ClientImplStop(ClientImpl *c)
{
    ZelMutexLock(&c->mutex);
    if (c->state != ZEL_TURNCLIENTSTATE_Started) {
        ZelMutexUnlock(&c->mutex);
        return true;
    }
    c->state = ZEL_TURNCLIENTSTATE_Stopped;
    const bool listed = ForListedAllocations(
        &c->allocations, &c->mutex, c->allocator, "client", c,
        [](AllocationImpl *a) {
            const ZelTurnAllocationState s = a->state;
            a->state = ZEL_TURNALLOCATIONSTATE_Closed;
            return s;
        },
        [](const ZelSharedPtr *strong, ZelTurnAllocationState s) {
            if (s == ZEL_TURNALLOCATIONSTATE_WaitingForClient || s == ZEL_TURNALLOCATIONSTATE_Allocating ||
                s == ZEL_TURNALLOCATIONSTATE_WaitingForCredentials)
                NotifyStartComplete(strong, false, ZEL_SOCKETSTATUS_SocketShutDown);
            else if (s == ZEL_TURNALLOCATIONSTATE_Allocated)
                NotifyClosed(strong, ZEL_SOCKETSTATUS_SocketShutDown);
        });
    if (!listed) return false;
    ZelStunEndpointStop(&c->endpoint);
    return true;
}

bool StartTurnAllocation(AllocationImpl *a, ZelSocketStatus *status)
{
    if (a->state > ZEL_TURNALLOCATIONSTATE_WaitingForPair) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Not starting TURN allocation %p: already in state %u", static_cast<void *>(a),
                      unsigned(a->state));
        return false;
    }
    if (a->connection != nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Not starting TURN allocation %p: already have transport connection %p",
                      static_cast<void *>(a), static_cast<void *>(a->connection));
        return false;
    }
    if (a->inPortPair && !a->evenPortInPair) {
        Strong other(&a->otherAllocation);
        if (other.empty()) {
            ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Not starting TURN allocation %p: handle to other allocation in pair has expired",
                         static_cast<void *>(a));
            return false;
        }
        AllocationImpl *o = AllocationOf(&other.p);
        ZelMutexLock(&o->mutex);
        ZEL_ASSERT_TEXT(o->inPortPair && o->evenPortInPair, "otherTai->inPortPair && otherTai->evenPortInPair", "StartTurnAllocation",
                        kFile);
        const ZelTurnAllocationState os = o->state;
        ZelMutexUnlock(&o->mutex);
        if (os == ZEL_TURNALLOCATIONSTATE_Idle || os == ZEL_TURNALLOCATIONSTATE_WaitingForClient ||
            os == ZEL_TURNALLOCATIONSTATE_Allocating || os == ZEL_TURNALLOCATIONSTATE_WaitingForCredentials) {
            ZEL_LOG_INFO(zelTurnLogCategory, kFile, "TURN allocation %p: other allocation %p is not yet established; queueing allocation start",
                         static_cast<void *>(a), static_cast<void *>(o));
            a->state = ZEL_TURNALLOCATIONSTATE_WaitingForPair;
            return true;
        }
        if (os != ZEL_TURNALLOCATIONSTATE_Allocated) {
            ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Not starting TURN allocation %p: other allocation %p is in state %d",
                         static_cast<void *>(a), static_cast<void *>(o), int(os));
            return false;
        }
    }
    ClientImpl *c = ClientOf(&a->client);
    DestinationImpl *d = DestinationOf(&a->destination);
    ZelInt connectState = 0;
    a->connection = ZelStunEndpointOpenConnection(&c->endpoint, &d->server, &a->framer.baseFramer, &a->connectionInfo,
                                                  &connectState, status);
    if (a->connection == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Error opening transport connection for TURN allocation %p", static_cast<void *>(a));
        return false;
    }
    a->state = ZEL_TURNALLOCATIONSTATE_Allocating;
    if (connectState == 2) {
        ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Transport connection %p in progress for TURN allocation %p",
                     static_cast<void *>(a->connection), static_cast<void *>(a));
        return true;
    }
    if (!SendAllocateRequest(a)) {
        ZelStunEndpointCloseConnection(&c->endpoint, a->connection);
        a->connection = nullptr;
        a->state = ZEL_TURNALLOCATIONSTATE_Closed;
        return false;
    }
    return true;
}

/* After the even member of a pair has its Allocate result: the waiting odd member goes on or fails. */
void HandleOtherAllocationStart(AllocationImpl *even, bool success, ZelInt status)
{
    ZelMutexLock(&even->mutex);
    const bool paired = even->inPortPair && even->evenPortInPair && even->otherAllocation.ref != nullptr;
    ZelSharedPtr odd;
    ZelSharedPtrConstructEmpty(&odd);
    if (paired) ZelWeakPtrLock(&even->otherAllocation, &odd);
    ZelMutexUnlock(&even->mutex);
    if (!paired) return;
    if (ZelSharedPtrIsEmpty(&odd)) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Not starting other allocation in pair: expired");
        return;
    }
    AllocationImpl *o = AllocationOf(&odd);
    ZelMutexLock(&o->mutex);
    bool closed = false;
    ZelSocketStatus startStatus = ZEL_SOCKETSTATUS_Ok;
    if (o->state == ZEL_TURNALLOCATIONSTATE_WaitingForPair && (!success || !StartTurnAllocation(o, &startStatus))) {
        o->state = ZEL_TURNALLOCATIONSTATE_Closed;
        closed = true;
    }
    ZelMutexUnlock(&o->mutex);
    DisassociateAndCloseIfStopped(o);
    if (closed) NotifyStartComplete(&odd, false, status);
    ZelSharedPtrDestruct(&odd);
}

/* ---- destruction ---- */

void ClientImplDestruct(void *object, ZelAllocator *allocator)
{
    ClientImpl *c = static_cast<ClientImpl *>(object);
    ClientImplStop(c);
    ZelStunEndpointDestruct(&c->endpoint);
    ZelWeakPtrRelease(&c->selfRef, "ZelTurnClientImplDestruct");
    ZelMutexDestruct(&c->mutex);
    ZelAllocatorDeallocate(allocator, c, sizeof *c);
}

void DestinationImplDestruct(void *object, ZelAllocator *allocator)
{
    DestinationImpl *d = static_cast<DestinationImpl *>(object);
    ZEL_ASSERT_TEXT(d->allocations.next == &d->allocations, "ZelListEmpty(ZelTurnAllocationRef)(&tdi->allocations)",
                    "ZelTurnDestinationImplDestruct", kFile);
    ZelTransportAddressDestruct(&d->server);
    BytesClear(&d->username, allocator);
    BytesClear(&d->password, allocator);
    BytesClear(&d->key, allocator);
    ZelDataBufferDestruct(&d->realm);
    ZelMutexDestruct(&d->mutex);
    ZelAllocatorDeallocate(allocator, d, sizeof *d);
}

void AllocationImplDestruct(void *object, ZelAllocator *allocator)
{
    AllocationImpl *a = static_cast<AllocationImpl *>(object);
    ZelTimerDestruct(&a->refreshTimer);
    ZelTimerDestruct(&a->permissionTimer);
    /* Still associated (never closed): let go of the requests, the connection and the lists. */
    ZelMutexLock(&a->mutex);
    a->state = ZEL_TURNALLOCATIONSTATE_Closed;
    ZelMutexUnlock(&a->mutex);
    DisassociateAndCloseIfStopped(a);
    RequestInfo *infos[4] = {&a->allocInfo, &a->refreshInfo, &a->refreshTerminateInfo, &a->createPermissionInfo};
    for (RequestInfo *info : infos) RequestInfoClear(info);
    while (a->permissions != nullptr) ErasePermission(a, a->permissions);
    while (a->channels != nullptr) FreeChannelNode(a, a->channels);
    while (a->connections != nullptr) FreeConnectionNode(a, a->connections);
    ZelDataBufferDestruct(&a->nonce);
    ZelTurnStreamFramerDestruct(&a->framer);
    ZelWeakPtrRelease(&a->selfRef, "ZelTurnAllocationImplDestruct");
    if (a->otherAllocation.ref != nullptr) ZelWeakPtrRelease(&a->otherAllocation, "ZelTurnAllocationImplDestruct");
    ZelCallbackGuardDestruct(&a->guard);
    ZelMutexDestruct(&a->mutex);
    ZelAllocatorDeallocate(allocator, a, sizeof *a);
}

ZelBool SoftwareInitialize(void)
{
    const ZelVersion version = ZelVersionGet();
    char text[64];
    if (ZelVersionToCStr(&version, text, sizeof text) == nullptr) return false;
    static const char kPrefix[] = "Tesmo SDK TURN Client ";
    const ZelSizeT n = sizeof kPrefix - 1 + std::strlen(text);
    if (ZelDataBufferConstruct(&gSoftware, n, ZelAllocatorGetDefault()) == nullptr) return false;
    std::memcpy(gSoftware.data, kPrefix, sizeof kPrefix - 1);
    std::memcpy(gSoftware.data + sizeof kPrefix - 1, text, std::strlen(text));
    gSoftware.length = ZelUint(n);
    return true;
}

void SoftwareUninitialize(void)
{
    ZelDataBufferDestruct(&gSoftware);
    gSoftware = ZelDataBuffer{};
}

ZelBool LogCategoryInitialize(void)
{
    zelTurnLogCategory = ZelLogRegisterCategory("ZelTurn", "Traversal Using Relays around NAT (TURN)");
    return zelTurnLogCategory != -1;
}

constexpr ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelRandomInitialize, ZelRandomUninitialize},
    {ZelStunInitialize, ZelStunUninitialize},
    {LogCategoryInitialize, nullptr},
    {SoftwareInitialize, SoftwareUninitialize},
    {ZelTurnTransportInitialize, ZelTurnTransportUninitialize},
};
constexpr auto kRun = zel::inittable::Probed<kTable>();

} // namespace

extern "C" {

ZelInt zelTurnLogCategory = -1;

const char *ZelTurnGetSoftware(ZelSizeT *length)
{
    *length = gSoftware.length;
    return reinterpret_cast<const char *>(gSoftware.data);
}

ZelTime ZelTurnRefreshDelay(ZelTime lifetime)
{
    return lifetime <= 120 * kSecond ? lifetime / 2 : lifetime - 60 * kSecond;
}

ZelTurnAllocationListenerPlugIn *ZelTurnAllocationListenerPlugInConstruct(
    ZelTurnAllocationListenerPlugIn *l, ZelTurnStartCompleteFn startComplete,
    ZelTurnCredentialsRequiredFn credentialsRequired, ZelTurnClosedFn closed, ZelTurnPermissionCreatedFn permissionCreated,
    ZelTurnChannelConnectCompleteFn channelConnectComplete, ZelTurnChannelClosedFn channelClosed,
    ZelTurnDataReceivedFn dataReceived, ZelTurnNewConnectionFn newConnection,
    ZelTurnConnectionConnectCompleteFn connectionConnectComplete, ZelTurnConnectionClosedFn connectionClosed,
    ZelTurnConnectionDataReceivedFn connectionDataReceived)
{
    *l = ZelTurnAllocationListenerPlugIn{startComplete,  credentialsRequired,       closed,           permissionCreated,
                                         channelConnectComplete, channelClosed, dataReceived,   newConnection,
                                         connectionConnectComplete, connectionClosed, connectionDataReceived};
    return l;
}

ZelTurnClient *ZelTurnClientConstruct(ZelTurnClient *client, ZelTransport *transport, ZelTransportSocket *socket,
                                      ZelTimerManager *timerManager, void *userData, ZelAllocator *allocator)
{
    ClientImpl *c = static_cast<ClientImpl *>(ZelAllocatorAllocate(allocator, sizeof(ClientImpl)));
    if (c == nullptr) return nullptr;
    std::memset(c, 0, sizeof *c);
    if (ZelMutexConstruct(&c->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, c, sizeof *c);
        return nullptr;
    }
    ZelSharedPtrConstructEmpty(&c->selfRef);
    c->transport = transport;
    c->timerManager = timerManager;
    c->userData = userData;
    c->allocator = allocator;
    c->state = ZEL_TURNCLIENTSTATE_Idle;
    ListInit(&c->allocations);
    if (ZelStunEndpointConstruct(&c->endpoint, transport, socket, true, nullptr, 0, ClientStunMessageReceived, ClientNonStunPacketReceived,
                                 ClientStunRequestFailed, ClientStartComplete, ClientSocketClosed, ClientNewConnection,
                                 ClientConnectComplete, ClientConnectionClosed, timerManager, c, allocator) == nullptr) {
        ZelMutexDestruct(&c->mutex);
        ZelAllocatorDeallocate(allocator, c, sizeof *c);
        return nullptr;
    }
    if (ZelSharedPtrConstruct(&client->core, c, allocator, ClientImplDestruct) == nullptr || ZelSharedPtrIsEmpty(&client->core)) {
        ZelStunEndpointDestruct(&c->endpoint);
        ZelMutexDestruct(&c->mutex);
        ZelAllocatorDeallocate(allocator, c, sizeof *c);
        return nullptr;
    }
    ZelWeakPtrConstructFromShared(&c->selfRef, &client->core);
    return client;
}

void ZelTurnClientDestruct(ZelTurnClient *client) { ZelSharedPtrDestruct(&client->core); }

ZelBool ZelTurnClientStart(ZelTurnClient *client, ZelSocketStatus *status)
{
    ClientImpl *c = ClientOf(&client->core);
    *status = ZEL_SOCKETSTATUS_Miscellaneous;
    ZelMutexLock(&c->mutex);
    if (c->state != ZEL_TURNCLIENTSTATE_Idle) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "ZelTurnClientState called for client in state %d", int(c->state));
        ZelMutexUnlock(&c->mutex);
        return false;
    }
    ZelBool started = false;
    c->state = ZEL_TURNCLIENTSTATE_Starting;
    if (!ZelStunEndpointStart(&c->endpoint, &started, status)) {
        /* Neither a completed nor a pending start: the client counts as started, its allocations
           can only fail from here. */
        c->state = ZEL_TURNCLIENTSTATE_Started;
        ZelMutexUnlock(&c->mutex);
        HandlePendingAllocations(false, c, *status);
        return false;
    }
    if (started) c->state = ZEL_TURNCLIENTSTATE_Started;
    ZelMutexUnlock(&c->mutex);
    if (started && !HandlePendingAllocations(true, c, 0)) return false;
    *status = ZEL_SOCKETSTATUS_Ok;
    return true;
}

ZelBool ZelTurnClientStop(ZelTurnClient *client) { return ClientImplStop(ClientOf(&client->core)); }

ZelTurnClientState ZelTurnClientGetState(const ZelTurnClient *client)
{
    ClientImpl *c = ClientOf(&client->core);
    ZelMutexLock(&c->mutex);
    const ZelTurnClientState s = c->state;
    ZelMutexUnlock(&c->mutex);
    return s;
}

void *ZelTurnClientGetUserData(const ZelTurnClient *client) { return ClientOf(&client->core)->userData; }

ZelTurnDestination *ZelTurnDestinationConstruct(ZelTurnDestination *destination, const ZelTransportAddress *server,
                                                ZelAllocator *allocator)
{
    DestinationImpl *d = static_cast<DestinationImpl *>(ZelAllocatorAllocate(allocator, sizeof(DestinationImpl)));
    if (d == nullptr) return nullptr;
    std::memset(d, 0, sizeof *d);
    if (ZelTransportAddressConstructCopy(&d->server, server) == nullptr) {
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    if (ZelMutexConstruct(&d->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelTransportAddressDestruct(&d->server);
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    d->allocator = allocator;
    d->type = ZEL_TURNCREDENTIALTYPE_None;
    ListInit(&d->allocations);
    if (ZelSharedPtrConstruct(&destination->core, d, allocator, DestinationImplDestruct) == nullptr ||
        ZelSharedPtrIsEmpty(&destination->core)) {
        ZelMutexDestruct(&d->mutex);
        ZelTransportAddressDestruct(&d->server);
        ZelAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    return destination;
}

ZelTurnDestination *ZelTurnDestinationConstructCopy(ZelTurnDestination *destination, const ZelTurnDestination *source)
{
    ZelSharedPtrConstructCopy(&destination->core, &source->core);
    return destination;
}

void ZelTurnDestinationDestruct(ZelTurnDestination *destination) { ZelSharedPtrDestruct(&destination->core); }

const ZelTransportAddress *ZelTurnDestinationGetServer(const ZelTurnDestination *destination)
{
    return &DestinationOf(&destination->core)->server;
}

ZelTurnCredentialType ZelTurnDestinationGetCredentialType(const ZelTurnDestination *destination)
{
    DestinationImpl *d = DestinationOf(&destination->core);
    ZelMutexLock(&d->mutex);
    const ZelTurnCredentialType t = d->type;
    ZelMutexUnlock(&d->mutex);
    return t;
}

ZelBool UpdateAllocationCredentials(ZelTurnDestination *destination, const char *username, const char *password)
{
    DestinationImpl *d = DestinationOf(&destination->core);
    ZelMutexLock(&d->mutex);
    if (d->haveCredentials && BytesEqual(d->username, username) && BytesEqual(d->password, password)) {
        ZelMutexUnlock(&d->mutex);
        return true;
    }
    if (!BytesAssign(&d->username, username, std::strlen(username), d->allocator) ||
        !BytesAssign(&d->password, password, std::strlen(password), d->allocator) ||
        (d->haveCredentials = true, ++d->credentialGeneration, !UpdateDestinationKey(d))) {
        d->type = ZEL_TURNCREDENTIALTYPE_None;
        BytesClear(&d->username, d->allocator);
        BytesClear(&d->password, d->allocator);
        BytesClear(&d->key, d->allocator);
        d->haveCredentials = false;
        ++d->credentialGeneration;
        ZelMutexUnlock(&d->mutex);
        return false;
    }
    if (d->type == ZEL_TURNCREDENTIALTYPE_None) {
        ZelMutexUnlock(&d->mutex);
        return true;
    }
    return ForListedAllocations(
        &d->allocations, &d->mutex, d->allocator, "destination", d,
        [](AllocationImpl *a) {
            bool notify = false;
            if (a->state == ZEL_TURNALLOCATIONSTATE_WaitingForCredentials) {
                a->state = ZEL_TURNALLOCATIONSTATE_Allocating;
                if (!SendAllocateRequest(a)) {
                    a->state = ZEL_TURNALLOCATIONSTATE_Closed;
                    notify = true;
                }
            }
            return notify;
        },
        [](const ZelSharedPtr *strong, bool notify) {
            if (notify) NotifyStartComplete(strong, false, ZEL_SOCKETSTATUS_Miscellaneous);
        });
}

ZelTurnAllocation *ZelTurnAllocationConstruct(ZelTurnAllocation *allocation, ZelTurnClient *client, ZelUint8 family,
                                              ZelUint8 protocol, ZelBool portPair, ZelTurnAllocation *otherAllocation,
                                              ZelTurnDestination *destination, ZelTurnAllocationListenerPlugIn *listener)
{
    if (protocol == 6) {
        if (listener->NewConnection == nullptr || listener->ConnectionConnectComplete == nullptr ||
            listener->ConnectionClosed == nullptr || listener->ConnectionDataReceived == nullptr) {
            ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Missing necessary listener plug-in callbacks for TURN/TCP allocation");
            return nullptr;
        }
    } else if (protocol == 17) {
        if (listener->ChannelConnectComplete == nullptr || listener->ChannelClosed == nullptr ||
            listener->DataReceived == nullptr) {
            ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Missing necessary listener plug-in callbacks for TURN/UCP allocation");
            return nullptr;
        }
    } else {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Unsupported transport type %d for TURN", int(protocol));
        return nullptr;
    }
    if (otherAllocation != nullptr && !portPair) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "non-NULL otherAllocation passed to TURN allocation when portPair==FALSE");
        return nullptr;
    }
    if (portPair && protocol == 6) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Ignoring port pair request for TURN/TCP allocation");
        portPair = false;
    }
    if (!portPair) otherAllocation = nullptr;
    if (otherAllocation != nullptr) {
        AllocationImpl *other = AllocationOf(&otherAllocation->core);
        ZelMutexLock(&other->mutex);
        const char *refusal = nullptr;
        if (!other->inPortPair) refusal = "Requested otherAllocation for port pair was not configured as a port pair";
        else if (!other->evenPortInPair) refusal = "Requested otherAllocation for port pair was not an even port";
        else if (other->otherAllocation.ref != nullptr && !ZelWeakPtrExpired(&other->otherAllocation))
            refusal = "Requested otherAllocation for port pair is already a member of another port pair";
        ZelMutexUnlock(&other->mutex);
        if (refusal != nullptr) {
            ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "%s", refusal);
            return nullptr;
        }
    }
    ClientImpl *c = ClientOf(&client->core);
    ZelAllocator *allocator = c->allocator;
    AllocationImpl *a = static_cast<AllocationImpl *>(ZelAllocatorAllocate(allocator, sizeof(AllocationImpl)));
    if (a == nullptr) return nullptr;
    std::memset(a, 0, sizeof *a);
    a->allocator = allocator;
    if (ZelMutexConstruct(&a->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, a, sizeof *a);
        return nullptr;
    }
    if (ZelCallbackGuardConstruct(&a->guard, allocator) == nullptr) {
        ZelMutexDestruct(&a->mutex);
        ZelAllocatorDeallocate(allocator, a, sizeof *a);
        return nullptr;
    }
    if (ZelTurnStreamFramerConstruct(&a->framer, allocator) == nullptr) {
        ZelCallbackGuardDestruct(&a->guard);
        ZelMutexDestruct(&a->mutex);
        ZelAllocatorDeallocate(allocator, a, sizeof *a);
        return nullptr;
    }
    ZelTimerConstruct(&a->refreshTimer, RefreshTimerExpired, a, c->timerManager);
    ZelTimerConstruct(&a->permissionTimer, PermissionTimerExpired, a, c->timerManager);
    ZelSharedPtrConstructCopy(&a->destination, &destination->core);
    ZelSharedPtrConstructCopy(&a->client, &client->core);
    ZelSharedPtrConstructEmpty(&a->selfRef);
    ZelSharedPtrConstructEmpty(&a->otherAllocation);
    a->state = ZEL_TURNALLOCATIONSTATE_Idle;
    a->family = family;
    a->protocol = protocol;
    a->listener = listener;
    a->lifetime = ZEL_TIME_INFINITE;
    a->nextChannelNumber = 0x4000;
    a->refreshAt = ZEL_TIME_INFINITE;
    a->connectionInfo.isDataConnection = false;
    a->connectionInfo.allocation = a;
    a->clientNode.owner = a;
    a->destinationNode.owner = a;
    RequestInfoInit(&a->allocInfo, InfoKind::Allocate, a);
    RequestInfoInit(&a->refreshInfo, InfoKind::Refresh, a);
    RequestInfoInit(&a->refreshTerminateInfo, InfoKind::RefreshTerminate, a);
    RequestInfoInit(&a->createPermissionInfo, InfoKind::CreatePermission, a);
    if (ZelSharedPtrConstruct(&allocation->core, a, allocator, AllocationImplDestruct) == nullptr ||
        ZelSharedPtrIsEmpty(&allocation->core)) {
        ZelTimerDestruct(&a->refreshTimer);
        ZelTimerDestruct(&a->permissionTimer);
        ZelSharedPtrDestruct(&a->destination);
        ZelSharedPtrDestruct(&a->client);
        ZelTurnStreamFramerDestruct(&a->framer);
        ZelCallbackGuardDestruct(&a->guard);
        ZelMutexDestruct(&a->mutex);
        ZelAllocatorDeallocate(allocator, a, sizeof *a);
        return nullptr;
    }
    ZelWeakPtrConstructFromShared(&a->selfRef, &allocation->core);
    a->inPortPair = portPair;
    a->evenPortInPair = portPair && otherAllocation == nullptr;
    if (otherAllocation != nullptr) {
        ZelWeakPtrConstructFromShared(&a->otherAllocation, &otherAllocation->core);
        AllocationImpl *other = AllocationOf(&otherAllocation->core);
        ZelMutexLock(&other->mutex);
        if (other->otherAllocation.ref != nullptr) ZelWeakPtrRelease(&other->otherAllocation, "ZelTurnAllocationRefDestruct");
        ZelWeakPtrConstructFromShared(&other->otherAllocation, &allocation->core);
        ZelMutexUnlock(&other->mutex);
    }
    ZelMutexLock(&c->mutex);
    ListPushFront(&c->allocations, &a->clientNode);
    ZelMutexUnlock(&c->mutex);
    DestinationImpl *d = DestinationOf(&destination->core);
    ZelMutexLock(&d->mutex);
    ListPushFront(&d->allocations, &a->destinationNode);
    ZelMutexUnlock(&d->mutex);
    return allocation;
}

ZelTurnAllocation *ZelTurnAllocationConstructCopy(ZelTurnAllocation *allocation, const ZelTurnAllocation *source)
{
    ZelSharedPtrConstructCopy(&allocation->core, &source->core);
    return allocation;
}

void ZelTurnAllocationDestruct(ZelTurnAllocation *allocation) { ZelSharedPtrDestruct(&allocation->core); }

ZelBool ZelTurnAllocationStart(ZelTurnAllocation *allocation, ZelSocketStatus *status)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    *status = ZEL_SOCKETSTATUS_Miscellaneous;
    ZelMutexLock(&a->mutex);
    if (a->state != ZEL_TURNALLOCATIONSTATE_Idle || ZelSharedPtrIsEmpty(&a->client)) {
        ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Not starting TURN allocation %p: already in state %u", static_cast<void *>(a),
                     unsigned(a->state));
        ZelMutexUnlock(&a->mutex);
        return false;
    }
    ZelSharedPtr client;
    ZelSharedPtrConstructCopy(&client, &a->client);
    ZelMutexUnlock(&a->mutex);
    ClientImpl *c = ClientOf(&client);
    ZelMutexLock(&c->mutex);
    if (c->state == ZEL_TURNCLIENTSTATE_Idle || c->state == ZEL_TURNCLIENTSTATE_Starting) {
        ZEL_LOG_INFO(zelTurnLogCategory, kFile, "TURN allocation %p: client %p has not yet started; queueing allocation start",
                     static_cast<void *>(a), static_cast<void *>(c));
        ZelMutexLock(&a->mutex);
        a->state = ZEL_TURNALLOCATIONSTATE_WaitingForClient;
        ZelMutexUnlock(&a->mutex);
        *status = ZEL_SOCKETSTATUS_Ok;
        ZelMutexUnlock(&c->mutex);
        ZelSharedPtrDestruct(&client);
        return true;
    }
    if (c->state == ZEL_TURNCLIENTSTATE_Stopped) {
        ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Not starting TURN allocation %p: client %p has already stopped",
                     static_cast<void *>(a), static_cast<void *>(c));
        ZelMutexUnlock(&c->mutex);
        ZelSharedPtrDestruct(&client);
        return false;
    }
    ZelMutexUnlock(&c->mutex);
    ZelSharedPtrDestruct(&client);
    ZelMutexLock(&a->mutex);
    const bool ok = StartTurnAllocation(a, status);
    if (ok) *status = ZEL_SOCKETSTATUS_Ok;
    ZelMutexUnlock(&a->mutex);
    DisassociateAndCloseIfStopped(a);
    return ok;
}

void ZelTurnAllocationStop(ZelTurnAllocation *allocation)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelTimerStop(&a->refreshTimer);
    ZelTimerStop(&a->permissionTimer);
    ZelMutexLock(&a->mutex);
    a->refreshAt = ZEL_TIME_INFINITE;
    const ZelTurnAllocationState s = a->state;
    if (s == ZEL_TURNALLOCATIONSTATE_Stopping || s == ZEL_TURNALLOCATIONSTATE_Closed) {
        ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Not stopping TURN allocation %p: already in state %u", static_cast<void *>(a),
                     unsigned(s));
        ZelMutexUnlock(&a->mutex);
        return;
    }
    {
        OpenRequests open;
        RequestInfo *infos[4] = {&a->allocInfo, &a->refreshInfo, &a->refreshTerminateInfo, &a->createPermissionInfo};
        for (int i = 0; i < 4; ++i) open.Take(i, infos[i]);
        a->state = ZEL_TURNALLOCATIONSTATE_Stopping;
        ZelSharedPtr client;
        ZelSharedPtrConstructCopy(&client, &a->client);
        ZelMutexUnlock(&a->mutex);
        if (!ZelSharedPtrIsEmpty(&client)) open.Stop(ClientOf(&client));
        ZelSharedPtrDestruct(&client);
    }
    ZelMutexLock(&a->mutex);
    if (a->state == ZEL_TURNALLOCATIONSTATE_Stopping &&
        (s == ZEL_TURNALLOCATIONSTATE_Allocated || s == ZEL_TURNALLOCATIONSTATE_Allocating))
        SendRefreshRequest(a, true);
    ZelMutexUnlock(&a->mutex);
    HandlePendingPermissions(&allocation->core);
    CloseAllChannels(&allocation->core, true);
    DisassociateAndCloseIfStopped(a);
    if (s <= ZEL_TURNALLOCATIONSTATE_WaitingForCredentials) {
        NotifyStartComplete(&allocation->core, false, ZEL_SOCKETSTATUS_SocketShutDown);
        HandleOtherAllocationStart(a, false, ZEL_SOCKETSTATUS_SocketShutDown);
    }
}

void ZelTurnAllocationStopNow(ZelTurnAllocation *allocation)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelTimerStop(&a->refreshTimer);
    ZelTimerStop(&a->permissionTimer);
    ZelCallbackGuardStop(&a->guard);
    ZelMutexLock(&a->mutex);
    a->refreshAt = ZEL_TIME_INFINITE;
    const ZelTurnAllocationState s = a->state;
    if (s == ZEL_TURNALLOCATIONSTATE_Closed) {
        ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Not stopping TURN allocation %p: already in state %u", static_cast<void *>(a),
                     unsigned(s));
        ZelMutexUnlock(&a->mutex);
        return;
    }
    a->state = ZEL_TURNALLOCATIONSTATE_Closed;
    ZelMutexUnlock(&a->mutex);
    HandlePendingPermissions(&allocation->core);
    DisassociateAndCloseIfStopped(a);
    if (s <= ZEL_TURNALLOCATIONSTATE_WaitingForCredentials) {
        NotifyStartComplete(&allocation->core, false, ZEL_SOCKETSTATUS_SocketShutDown);
        HandleOtherAllocationStart(a, false, ZEL_SOCKETSTATUS_SocketShutDown);
    }
}

ZelTurnChannel *ZelTurnChannelConstruct(ZelTurnChannel *channel, ZelTurnAllocation *allocation, const ZelSocketAddress *peer,
                                        void *userData)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelMutexLock(&a->mutex);
    for (ChannelNode *n = a->channels; n != nullptr; n = n->next) {
        if (!ZelSocketAddressEqual(&n->peer, peer)) continue;
        ZelSharedPtrConstructEmpty(&channel->core);
        ZelWeakPtrLock(&n->ref, &channel->core);
        if (!ZelSharedPtrIsEmpty(&channel->core)) {
            ZelMutexUnlock(&a->mutex);
            return channel;
        }
        if (n->number == 0) FreeChannelNode(a, n);
        else ZelSocketAddressConstructFromString(&n->peer, "0.0.0.0:0"); /* its number entry stays until it is destroyed */
        break;
    }
    // A closed allocation has let its client go, and the timers a channel's refresh needs with it.
    if (ZelSharedPtrIsEmpty(&a->client)) {
        ZelMutexUnlock(&a->mutex);
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Cannot create TURN channel when allocation is stopping/stopped");
        return nullptr;
    }
    ChannelImpl *ch = static_cast<ChannelImpl *>(ZelAllocatorAllocate(a->allocator, sizeof(ChannelImpl)));
    ChannelNode *node = static_cast<ChannelNode *>(ZelAllocatorAllocate(a->allocator, sizeof(ChannelNode)));
    ZelTurnChannel *result = nullptr;
    if (ch == nullptr || node == nullptr) goto fail;
    std::memset(ch, 0, sizeof *ch);
    std::memset(node, 0, sizeof *node);
    ch->state = ZEL_TURNCHANNELSTATE_Waiting;
    ch->peer = *peer;
    ch->userData = userData;
    RequestInfoInit(&ch->channelBindInfo, InfoKind::ChannelBind, a);
    ch->channelBindInfo.channel = ch;
    ZelSharedPtrConstructEmpty(&ch->selfRef);
    ZelSharedPtrConstructCopy(&ch->allocation, &allocation->core);
    ZelTimerConstruct(&ch->refreshTimer, ChannelRefreshTimerExpired, ch, ClientOf(&a->client)->timerManager);
    if (ZelSharedPtrConstruct(&channel->core, ch, a->allocator, ChannelImplDestruct) == nullptr || ZelSharedPtrIsEmpty(&channel->core)) {
        ZelTimerDestruct(&ch->refreshTimer);
        ZelSharedPtrDestruct(&ch->allocation);
        goto fail;
    }
    ZelWeakPtrConstructFromShared(&ch->selfRef, &channel->core);
    if (a->protocol != 17) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "TURN/TCP must use connections, not channels");
    } else if (a->state == ZEL_TURNALLOCATIONSTATE_Stopping || a->state == ZEL_TURNALLOCATIONSTATE_Closed) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kFile, "Cannot create TURN channel when allocation is stopping/stopped");
    } else if (a->nextChannelNumber >= 0x8000) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Cannot create TURN channel: next channel ID is 0x%04x, out of valid range",
                      unsigned(a->nextChannelNumber));
    } else if (a->state == ZEL_TURNALLOCATIONSTATE_Allocated && !AddPermission(&peer->ip, a, true)) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Error inserting TURN channel ref into channel map: insert failure");
    } else {
        const bool bind = a->state == ZEL_TURNALLOCATIONSTATE_Allocated;
        if (bind) ch->state = ZEL_TURNCHANNELSTATE_Binding;
        ch->number = a->nextChannelNumber++;
        ZelWeakPtrConstructFromShared(&node->ref, &channel->core);
        node->number = ch->number;
        node->peer = *peer;
        node->next = a->channels;
        a->channels = node;
        node = nullptr;
        if (!bind || SendChannelBindRequest(a, ch)) {
            result = channel;
        } else {
            RemovePermission(&peer->ip, a, true);
            ch->state = ZEL_TURNCHANNELSTATE_Stopped;
            for (ChannelNode *n = a->channels; n != nullptr; n = n->next) {
                if (n->number == ch->number) {
                    FreeChannelNode(a, n);
                    break;
                }
            }
            ch->number = 0;
        }
    }
    ZelMutexUnlock(&a->mutex);
    if (node != nullptr) ZelAllocatorDeallocate(a->allocator, node, sizeof *node);
    if (result == nullptr) ZelSharedPtrDestruct(&channel->core);
    return result;
fail:
    ZelMutexUnlock(&a->mutex);
    if (ch != nullptr) ZelAllocatorDeallocate(a->allocator, ch, sizeof *ch);
    if (node != nullptr) ZelAllocatorDeallocate(a->allocator, node, sizeof *node);
    return nullptr;
}

ZelTurnChannel *ZelTurnChannelConstructCopy(ZelTurnChannel *channel, const ZelTurnChannel *source)
{
    ZelSharedPtrConstructCopy(&channel->core, &source->core);
    return channel;
}

void ZelTurnChannelDestruct(ZelTurnChannel *channel) { ZelSharedPtrDestruct(&channel->core); }

ZelBool ZelTurnChannelSendMsg(ZelTurnChannel *channel, const ZelGatherBuffer *buffers, ZelUint count)
{
    ChannelImpl *ch = ChannelOf(&channel->core);
    AllocationImpl *a = AllocationOf(&ch->allocation);
    ZelMutexLock(&a->mutex);
    if (ch->state == ZEL_TURNCHANNELSTATE_Stopped) {
        ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Not sending data on stopped TURN channel");
        ZelMutexUnlock(&a->mutex);
        return false;
    }
    ZelSizeT total = 0;
    for (ZelUint i = 0; i < count; ++i) total += buffers[i].length;
    if (total > kMaxChannelData) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile,
                      "Unable to send message on turn channel 0x%04x: length %zu is greater than maximum TURN channel length %u",
                      unsigned(ch->number), static_cast<size_t>(total), kMaxChannelData);
        ZelMutexUnlock(&a->mutex);
        return false;
    }
    const ZelUint8 header[4] = {ZelUint8(ch->number >> 8), ZelUint8(ch->number), ZelUint8(total >> 8), ZelUint8(total)};
    constexpr ZelUint kOnStack = 15;
    ZelGatherBuffer local[kOnStack];
    ZelGatherBuffer *vector = local;
    if (count + 1 > kOnStack) {
        vector = static_cast<ZelGatherBuffer *>(ZelAllocatorAllocate(a->allocator, (count + 1) * sizeof *vector));
        if (vector == nullptr) {
            ZelMutexUnlock(&a->mutex);
            return false;
        }
    }
    vector[0] = ZelGatherBuffer{header, 4};
    for (ZelUint i = 0; i < count; ++i) vector[i + 1] = buffers[i];
    bool ok = false;
    if (!ZelSharedPtrIsEmpty(&a->client) && a->connection != nullptr)
        ok = ZelStunEndpointSendPacketMsg(&ClientOf(&a->client)->endpoint, vector, count + 1, a->connection);
    if (vector != local) ZelAllocatorDeallocate(a->allocator, vector, (count + 1) * sizeof *vector);
    ZelMutexUnlock(&a->mutex);
    return ok;
}

ZelBool ZelTurnChannelStop(ZelTurnChannel *channel)
{
    ChannelImpl *ch = ChannelOf(&channel->core);
    AllocationImpl *a = AllocationOf(&ch->allocation);
    ZelMutexLock(&a->mutex);
    if (ch->state == ZEL_TURNCHANNELSTATE_Binding || ch->state == ZEL_TURNCHANNELSTATE_Bound) RemovePermission(&ch->peer.ip, a, true);
    ch->state = ZEL_TURNCHANNELSTATE_Stopped;
    ZelDataBuffer id{};
    if (ch->channelBindInfo.method != ZEL_STUNMESSAGE_METHOD_INVALID) ZelDataBufferConstructCopy(&id, &ch->channelBindInfo.transactionId);
    RemoveChannelNumber(a, ch->number);
    ch->number = 0;
    ZelSharedPtr client;
    ZelSharedPtrConstructCopy(&client, &a->client);
    ZelMutexUnlock(&a->mutex);
    ZelTimerStop(&ch->refreshTimer);
    if (id.impl != nullptr && !ZelSharedPtrIsEmpty(&client)) ZelStunEndpointStopRequest(&ClientOf(&client)->endpoint, &id);
    ZelDataBufferDestruct(&id);
    ZelSharedPtrDestruct(&client);
    return true;
}

ZelTurnChannelState ZelTurnChannelGetState(const ZelTurnChannel *channel)
{
    ChannelImpl *ch = ChannelOf(&channel->core);
    AllocationImpl *a = AllocationOf(&ch->allocation);
    ZelMutexLock(&a->mutex);
    const ZelTurnChannelState s = ch->state;
    ZelMutexUnlock(&a->mutex);
    return s;
}

ZelUint16 ZelTurnChannelGetNumber(const ZelTurnChannel *channel)
{
    ChannelImpl *ch = ChannelOf(&channel->core);
    AllocationImpl *a = AllocationOf(&ch->allocation);
    ZelMutexLock(&a->mutex);
    const ZelUint16 n = ch->number;
    ZelMutexUnlock(&a->mutex);
    return n;
}

void *ZelTurnChannelGetUserData(const ZelTurnChannel *channel)
{
    ChannelImpl *ch = ChannelOf(&channel->core);
    AllocationImpl *a = AllocationOf(&ch->allocation);
    ZelMutexLock(&a->mutex);
    void *userData = ch->userData;
    ZelMutexUnlock(&a->mutex);
    return userData;
}

void ZelTurnChannelSetUserData(ZelTurnChannel *channel, void *userData)
{
    ChannelImpl *ch = ChannelOf(&channel->core);
    AllocationImpl *a = AllocationOf(&ch->allocation);
    ZelMutexLock(&a->mutex);
    ch->userData = userData;
    ZelMutexUnlock(&a->mutex);
}

void ZelTurnChannelGetPeer(const ZelTurnChannel *channel, ZelSocketAddress *peer) { *peer = ChannelOf(&channel->core)->peer; }

ZelBool ZelTurnAllocationWithServerConnection(const ZelTurnAllocation *allocation,
                                              ZelBool (*fn)(ZelTransportConnection *connection, void *data), void *data)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelMutexLock(&a->mutex);
    const ZelBool ok = a->connection != nullptr && a->connection->connection != nullptr && fn(a->connection->connection, data);
    ZelMutexUnlock(&a->mutex);
    return ok;
}

ZelTurnConnection *ZelTurnConnectionConstruct(ZelTurnConnection *connection, ZelTurnAllocation *allocation,
                                              const ZelSocketAddress *peer, void *userData)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    bool connectNow = false;
    if (!ConstructConnection(&connection->core, a, &allocation->core, peer, &connectNow)) return nullptr;
    ConnectionImpl *t = ConnectionOf(&connection->core);
    t->userData = userData;
    if (!connectNow) return connection;
    ZelMutexLock(&a->mutex);
    const bool sent = SendConnectRequest(a, t);
    if (!sent) t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
    ZelMutexUnlock(&a->mutex);
    if (sent) return connection;
    ZelSharedPtrDestruct(&connection->core);
    return nullptr;
}

ZelTurnConnection *ZelTurnConnectionConstructCopy(ZelTurnConnection *connection, const ZelTurnConnection *source)
{
    ZelSharedPtrConstructCopy(&connection->core, &source->core);
    return connection;
}

void ZelTurnConnectionDestruct(ZelTurnConnection *connection) { ZelSharedPtrDestruct(&connection->core); }

ZelBool ZelTurnConnectionSendMsg(ZelTurnConnection *connection, const ZelGatherBuffer *buffers, ZelUint count)
{
    ConnectionImpl *t = ConnectionOf(&connection->core);
    AllocationImpl *a = AllocationOf(&t->allocation);
    ZelMutexLock(&a->mutex);
    bool ok = false;
    if (t->state != ZEL_TURNCONNECTIONSTATE_Connected) {
        ZEL_LOG_INFO(zelTurnLogCategory, kFile, "Not sending data on TURN connection in state %d", int(t->state));
    } else if (!ZelSharedPtrIsEmpty(&a->client) && t->dataConnection != nullptr) {
        ok = ZelStunEndpointSendPacketMsg(&ClientOf(&a->client)->endpoint, buffers, count, t->dataConnection);
    }
    ZelMutexUnlock(&a->mutex);
    return ok;
}

ZelBool ZelTurnConnectionStop(ZelTurnConnection *connection)
{
    ConnectionImpl *t = ConnectionOf(&connection->core);
    AllocationImpl *a = AllocationOf(&t->allocation);
    ZelMutexLock(&a->mutex);
    ZEL_ASSERT_TEXT(!IsPending(t), "ZelListIteratorIsExceptional(ZelTurnConnection)(tci->pendingConnectionListIt)",
                    "ZelTurnConnectionStop", kFile);
    t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
    DetachConnectionAndUnlock(t, a, &t->connectInfo, &t->connectionBindInfo, true);
    return true;
}

ZelTurnConnectionState ZelTurnConnectionGetState(const ZelTurnConnection *connection)
{
    ConnectionImpl *t = ConnectionOf(&connection->core);
    AllocationImpl *a = AllocationOf(&t->allocation);
    ZelMutexLock(&a->mutex);
    const ZelTurnConnectionState s = t->state;
    ZelMutexUnlock(&a->mutex);
    return s;
}

ZelBool ZelTurnAllocationHasConnectionTo(const ZelTurnAllocation *allocation, const ZelSocketAddress *peer)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelMutexLock(&a->mutex);
    bool found = false;
    /* A listed connection is not freed while the allocation is locked: its destruction unlinks
       it under this lock first. */
    for (ConnectionNode *n = a->connections; n != nullptr && !found; n = n->next) {
        const ConnectionImpl *t = static_cast<const ConnectionImpl *>(n->ref.object);
        found = t != nullptr && t->state != ZEL_TURNCONNECTIONSTATE_Stopped && ZelSocketAddressEqual(&t->peer, peer);
    }
    ZelMutexUnlock(&a->mutex);
    return found;
}

ZelUint32 ZelTurnConnectionGetId(const ZelTurnConnection *connection)
{
    ConnectionImpl *t = ConnectionOf(&connection->core);
    AllocationImpl *a = AllocationOf(&t->allocation);
    ZelMutexLock(&a->mutex);
    const ZelUint32 id = t->connectionId;
    ZelMutexUnlock(&a->mutex);
    return id;
}

void ZelTurnConnectionGetPeer(const ZelTurnConnection *connection, ZelSocketAddress *peer)
{
    *peer = ConnectionOf(&connection->core)->peer;
}

void *ZelTurnConnectionGetUserData(const ZelTurnConnection *connection) { return ConnectionOf(&connection->core)->userData; }

ZelBool ZelTurnConnectionWithDataConnection(const ZelTurnConnection *connection,
                                            ZelBool (*fn)(ZelTransportConnection *connection, void *data), void *data)
{
    ConnectionImpl *t = ConnectionOf(&connection->core);
    AllocationImpl *a = AllocationOf(&t->allocation);
    ZelMutexLock(&a->mutex);
    const ZelBool ok = t->dataConnection != nullptr && t->dataConnection->connection != nullptr && fn(t->dataConnection->connection, data);
    ZelMutexUnlock(&a->mutex);
    return ok;
}

ZelTurnAllocationState ZelTurnAllocationGetState(const ZelTurnAllocation *allocation)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelMutexLock(&a->mutex);
    const ZelTurnAllocationState s = a->state;
    ZelMutexUnlock(&a->mutex);
    return s;
}

ZelBool ZelTurnAllocationAddPermissions(ZelTurnAllocation *allocation, const ZelVector_ZelIpAddress *addresses)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelMutexLock(&a->mutex);
    if (a->state == ZEL_TURNALLOCATIONSTATE_Stopping || a->state == ZEL_TURNALLOCATIONSTATE_Closed) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kFile, "Not installing permissions for allocation %p: already stopping/stopped (state %d)",
                      static_cast<void *>(a), int(a->state));
        ZelMutexUnlock(&a->mutex);
        return false;
    }
    const ZelSizeT n = ZelVector_ZelIpAddressSize(addresses);
    ZelSizeT added = 0;
    while (added < n && AddPermission(ZelVector_ZelIpAddressAt(addresses, added), a, false)) ++added;
    bool ok = added == n;
    if (ok && a->state == ZEL_TURNALLOCATIONSTATE_Allocated && a->numPendingPermissions > 0 &&
        a->createPermissionInfo.method == ZEL_STUNMESSAGE_METHOD_INVALID && !SendCreatePermissionRequest(a)) {
        /* Whatever the failed request moved to Requested goes back to waiting before it is removed. */
        for (PermissionEntry *e = a->permissions; e != nullptr; e = e->next)
            if (e->state == ZEL_TURNPERMISSIONSTATE_Requested) SetPermissionState(e, a, ZEL_TURNPERMISSIONSTATE_Pending);
        ok = false;
    }
    if (!ok)
        for (ZelSizeT i = 0; i < added; ++i) RemovePermission(ZelVector_ZelIpAddressAt(addresses, i), a, false);
    ZelMutexUnlock(&a->mutex);
    return ok;
}

ZelBool ZelTurnAllocationGetPermissionState(const ZelTurnAllocation *allocation, const ZelIpAddress *peer,
                                            ZelTurnPermissionState *state)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelMutexLock(&a->mutex);
    PermissionEntry *e = FindPermission(a, peer);
    if (e != nullptr) *state = e->state;
    ZelMutexUnlock(&a->mutex);
    return e != nullptr;
}

ZelBool ZelTurnAllocationGetRelayedAddress(const ZelTurnAllocation *allocation, ZelSocketAddress *address)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelMutexLock(&a->mutex);
    const ZelBool have = a->haveRelayedAddress;
    if (have) *address = a->relayedAddress;
    ZelMutexUnlock(&a->mutex);
    return have;
}

ZelBool ZelTurnAllocationGetMappedAddress(const ZelTurnAllocation *allocation, ZelSocketAddress *address)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelMutexLock(&a->mutex);
    const ZelBool have = a->haveMappedAddress;
    if (have) *address = a->mappedAddress;
    ZelMutexUnlock(&a->mutex);
    return have;
}

ZelTime ZelTurnAllocationGetLifetime(const ZelTurnAllocation *allocation)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelMutexLock(&a->mutex);
    const ZelTime t = a->lifetime;
    ZelMutexUnlock(&a->mutex);
    return t;
}

ZelTime ZelTurnAllocationGetRefreshTime(const ZelTurnAllocation *allocation)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelMutexLock(&a->mutex);
    const ZelTime t = a->refreshAt;
    ZelMutexUnlock(&a->mutex);
    return t;
}

ZelBool ZelTurnInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void ZelTurnUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

} // extern "C"
