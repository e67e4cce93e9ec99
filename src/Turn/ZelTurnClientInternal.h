// What the TURN client's source files share: the records of clients, destinations, allocations,
// channels and connections, their requests, and the steps one concern starts and another ends.
#ifndef ZEL_TURN_TURN_CLIENT_INTERNAL_H
#define ZEL_TURN_TURN_CLIENT_INTERNAL_H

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

namespace zel::turnclient {

constexpr const char *kTurnClientFile = "Turn/ZelTurnClient";

constexpr ZelTime kSecond = 1000000000LL;

constexpr ZelTime kDefaultLifetime = 600 * kSecond;

/* A request refused with a 438 is sent once more with the new nonce; a second 438 ends it. */
constexpr int kMaxStaleNonceRetries = 1;

/* A request refused with a 401 is sent once more with the credentials the answer asks for; a
   second 401 ends it (credentials are then required), whatever realm or nonce it names: a server
   that names a new realm each time cannot keep the client signing new requests. */
constexpr int kMaxUnauthorizedRetries = 1;

/* An allocation's start ends within the time one request is given on the endpoint, however many
   requests its 401 and 438 answers have made it send. */
constexpr ZelTime kStartBound = 7900 * (kSecond / 1000);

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

bool BytesAssign(Bytes *b, const void *src, ZelSizeT length, ZelAllocator *allocator);

void BytesClear(Bytes *b, ZelAllocator *allocator);

bool BufferEqual(const ZelDataBuffer &a, const ZelDataBuffer &b);

void BufferSet(ZelDataBuffer *b, const ZelDataBuffer *source);

/* Intrusive node of an allocation in its client's or destination's list. */
struct ListNode {
    ListNode *prev;
    ListNode *next;
    AllocationImpl *owner;
    bool linked;
};

void ListPushFront(ListNode *head, ListNode *node);

void ListUnlink(ListNode *node);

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
    int staleRetries;        /* 438s answered with a new request since the request was first sent */
    int unauthorizedRetries; /* the same for 401s */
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
    ZelTimer startTimer; /* bounds the time spent Allocating */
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

extern ZelDataBuffer gSoftware;

ClientImpl *ClientOf(const ZelSharedPtr *p);

DestinationImpl *DestinationOf(const ZelSharedPtr *p);

AllocationImpl *AllocationOf(const ZelSharedPtr *p);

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
bool HeldOrLogged(const Strong &self, const char *what);

const char *ProtocolName(ZelUint8 protocol);

void RequestInfoInit(RequestInfo *info, InfoKind kind, AllocationImpl *owner);

void RequestInfoClear(RequestInfo *info);

void NotifyStartComplete(const ZelSharedPtr *strong, bool success, ZelInt status);

void NotifyClosed(const ZelSharedPtr *strong, ZelInt status);

void NotifyCredentialsRequired(const ZelSharedPtr *strong, const ZelSharedPtr *destination, const char *realm);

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

void DisassociateAndCloseIfStopped(AllocationImpl *a);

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
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Failure duplicating TURN %s %p's allocations list", owner, ownerObject);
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

bool AppendAttribute(ZelStunMessage *msg, ZelStunAttribute *attr, bool constructed, const char *constructError,
                     const char *addError);

/* Adds USERNAME, REALM, NONCE (when the destination can sign), SOFTWARE and MESSAGE-INTEGRITY. */
bool AddCredentialsAndSoftware(ZelStunMessage *msg, AllocationImpl *a, RequestInfo *info, Bytes *key, bool *haveKey);

/* Sends a built request on the given STUN connection, info as its user data (allocation locked). */
bool SendOwnedRequest(AllocationImpl *a, ZelStunMessage *msg, RequestInfo *info, ZelUint16 method, ZelStunConnection *on, const Bytes &key,
                      bool haveKey, const char *invariant, const char *function, const char *sendError);

bool SendAllocateRequest(AllocationImpl *a);

/* The allocation becomes Allocating and its start bound begins (allocation locked). */
void EnterAllocating(AllocationImpl *a);

/* A request's answer was not retried: the next request of the info starts a new count of retries. */
void EndRetries(RequestInfo *info);

bool SendRefreshRequest(AllocationImpl *a, bool terminate);

bool UpdateDestinationKey(DestinationImpl *d);

struct GenericResult {
    bool retry = false;
    bool credentialsRequired = false;
    bool failed = false;
    char realm[764] = "";
};

void HandleGenericResponseErrors(RequestInfo *info, AllocationImpl *a, ZelUint code, const ZelStunAttribute *realm,
                                 const ZelStunAttribute *nonce, GenericResult *r);

PermissionEntry *FindPermission(AllocationImpl *a, const ZelIpAddress *peer);

void SetPermissionState(PermissionEntry *e, AllocationImpl *a, ZelTurnPermissionState state);

void ErasePermission(AllocationImpl *a, PermissionEntry *e);

bool AddPermission(const ZelIpAddress *peer, AllocationImpl *a, bool fromChannel);

void RemovePermission(const ZelIpAddress *peer, AllocationImpl *a, bool fromChannel);

/* After an Allocate result or a stop: sends what waits, or reports what cannot be sent. */
void HandlePendingPermissions(const ZelSharedPtr *strong);

ZelBool PermissionTimerExpired(ZelTimer *, void *data);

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

/* Whether a bound channel of the allocation holds the peer's permission (allocation locked). */
bool ChannelBoundFor(AllocationImpl *a, const ZelIpAddress *peer);

/* Finds a numbered channel with an outstanding ChannelBind (allocation locked; a numbered
   channel is not freed while the lock is held): true with `channel` holding it, or with
   `channel` empty when that channel is being destroyed on another thread; `bind` is its request
   info. False when none. */
bool FindOutstandingChannelBind(AllocationImpl *a, ZelSharedPtr *channel, RequestInfo **bind);

void FreeChannelNode(AllocationImpl *a, ChannelNode *node);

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
    if (!taken) ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Failure duplicating TURN allocation %p's %s", static_cast<void *>(a), what);
}

/* After an Allocate result: waiting channels bind, or fail with 28. */
void HandlePendingChannels(const ZelSharedPtr *strong);

/* The allocation stops or closes: every channel stops, reporting 17 when it was binding or bound. */
void CloseAllChannels(const ZelSharedPtr *strong, bool includeWaiting);

bool ReadError(ZelStunMessage *msg, const char *unsupportedText, const char *noCodeText, const ZelStunErrorCode **error,
               const ZelStunAttribute **realm, const ZelStunAttribute **nonce);

/* Reads LIFETIME into the allocation; false on an unknown comprehension-required attribute. */
bool ReadSuccess(ZelStunMessage *msg, AllocationImpl *a, bool allocate, bool *haveLifetime);

bool ResponseMatches(const RequestInfo *info, const ZelStunMessage *msg);

bool CheckClass(ZelStunMessage *msg);

void AllocateResponseReceived(AllocationImpl *a, ZelStunMessage *msg);

void RefreshResponseReceived(AllocationImpl *a, RequestInfo *info, ZelStunMessage *msg);

void AllocateResponseFailed(AllocationImpl *a);

void RefreshResponseFailed(AllocationImpl *a, RequestInfo *info);

void CreatePermissionResponseReceived(AllocationImpl *a, ZelStunMessage *msg);

void CreatePermissionResponseFailed(AllocationImpl *a);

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
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, texts.wrongMethod, unsigned(ZelStunMessageGetMethod(msg)));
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
        ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, texts.error, int(error->code), int(error->reason.length),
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
bool OnlyOptionalAttributes(ZelStunMessage *msg, const char *unsupported);

void ChannelBindResponseReceived(ChannelImpl *ch, ZelStunMessage *msg);

void ChannelBindResponseFailed(ChannelImpl *ch);

void DataIndicationReceived(const ZelSharedPtr *strong, ZelStunMessage *msg, const ZelSocketPacketInfo *extra);

void ChannelDataReceived(const ZelSharedPtr *strong, const ZelUint8 *bytes, ZelUint length, const ZelSocketPacketInfo *extra);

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

void FreeConnectionNode(AllocationImpl *a, ConnectionNode *node);

/* The allocation closes: every connection past Waiting, and every peer one, ends with status 28. One at a time, with
   nothing allocated, so that no pending connection (which holds the allocation) is left behind
   when memory is short. */
void CloseAllConnections(AllocationImpl *a, ClientImpl *c);

/* After an Allocate result: waiting connections send their Connect, or fail with 437 (the
   allocation failed) or 400 (the Connect could not be sent). */
void HandlePendingConnections(const ZelSharedPtr *strong);

void ConnectResponseReceived(ConnectionImpl *t, ZelStunMessage *msg);

void ConnectResponseFailed(ConnectionImpl *t);

void ConnectionBindResponseReceived(ConnectionImpl *t, ZelStunMessage *msg, ClientImpl *c);

void ConnectionBindResponseFailed(ConnectionImpl *t);

void ConnectionAttemptIndicationReceived(const ZelSharedPtr *strong, ZelStunMessage *msg);

void DataConnectionNonStunPacketReceived(ConnectionImpl *t, const ZelUint8 *bytes, ZelUint length);

void DataConnectionConnectComplete(ConnectionImpl *t, ZelBool success, ZelSocketStatus status);

/* Inside the endpoint's callbacks the endpoint's client is used directly: a handle taken there
   could be the last one and end the endpoint from inside its own callback. */
void DataConnectionClosed(ConnectionImpl *t, ZelInt status, ClientImpl *c);

bool HandlePendingAllocations(bool success, ClientImpl *c, ZelInt status);

bool ClientImplStop(ClientImpl *c);

/* After the even member of a pair has its Allocate result: the waiting odd member goes on or fails. */
void HandleOtherAllocationStart(AllocationImpl *even, bool success, ZelInt status);

void AllocationImplDestruct(void *object, ZelAllocator *allocator);

} // namespace zel::turnclient

#endif
