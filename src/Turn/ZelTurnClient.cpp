// The TURN client: its records and their listener calls, the STUN endpoint's callbacks, destruction,
// the client and destination calls, and the module's setup.
#include "Turn/ZelTurnClientInternal.h"

using namespace zel::turnclient;

namespace {

bool BytesEqual(const Bytes &b, const char *s)
{
    const ZelSizeT n = std::strlen(s);
    return b.length == n && (n == 0 || std::memcmp(b.data, s, n) == 0);
}

void ListInit(ListNode *head)
{
    head->prev = head->next = head;
    head->owner = nullptr;
    head->linked = true;
}

ZelInt gInitCount = 0;

ClientImpl *ClientOfEndpoint(ZelStunEndpoint *ep) { return reinterpret_cast<ClientImpl *>(ep); }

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
            ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Ignoring unexpected indication on TURN data connection.");
            return;
        }
        InAllocationCallback(ClientOfEndpoint(ep), connection, connectionUserData, [&](const ZelSharedPtr *strong) {
            if (ZelStunMessageGetMethod(msg) == ZEL_STUNMESSAGE_METHOD_Data)
                DataIndicationReceived(strong, msg, extra);
            else if (ZelStunMessageGetMethod(msg) == ZEL_STUNMESSAGE_METHOD_ConnectionAttempt)
                ConnectionAttemptIndicationReceived(strong, msg);
            else
                ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "TURN client received indication with unexpected method 0x%04x",
                             unsigned(ZelStunMessageGetMethod(msg)));
        });
    } else if (cls == ZEL_STUNMESSAGE_CLASS_Request) {
        ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Ignoring unexpected inbound request on TURN client.");
    } else {
        ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Ignoring unexpected inbound STUN messsage with class 0x%04x on TURN client.",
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

void ClientStartComplete(ZelStunEndpoint *ep, ZelBool success, ZelSocketStatus status)
{
    ClientImpl *c = ClientOfEndpoint(ep);
    if (success) ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Turn client %p: STUN endpoint succesfully started", static_cast<void *>(c));
    else ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Turn client %p: STUN endpoint failed to start", static_cast<void *>(c));
    Strong self(&c->selfRef);
    if (self.empty()) return;
    ZelMutexLock(&c->mutex);
    ZEL_ASSERT_TEXT(c->state == ZEL_TURNCLIENTSTATE_Starting, "tci->state == ZEL_TURNCLIENTSTATE_Starting", "ZelTurnClientStartComplete",
                    kTurnClientFile);
    c->state = ZEL_TURNCLIENTSTATE_Started;
    ZelMutexUnlock(&c->mutex);
    HandlePendingAllocations(success, c, status);
}

void ClientSocketClosed(ZelStunEndpoint *ep, ZelSocketStatus)
{
    ClientImpl *c = ClientOfEndpoint(ep);
    ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Turn client %p: Underlying STUN socket closed", static_cast<void *>(c));
    Strong self(&c->selfRef);
    if (!self.empty()) ClientImplStop(c);
}

void *ClientNewConnection(ZelStunEndpoint *ep, ZelStunConnection *connection)
{
    char text[1024] = "";
    if (connection->connection != nullptr)
        connection->connection->plugIn->GetRemoteAddressStr(connection->connection, text, sizeof text);
    ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Unexpected incoming connection to TURN client endpoint %p from %s",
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
                    "ZelTurnDestinationImplDestruct", kTurnClientFile);
    ZelTransportAddressDestruct(&d->server);
    BytesClear(&d->username, allocator);
    BytesClear(&d->password, allocator);
    BytesClear(&d->key, allocator);
    ZelDataBufferDestruct(&d->realm);
    ZelMutexDestruct(&d->mutex);
    ZelAllocatorDeallocate(allocator, d, sizeof *d);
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

namespace zel::turnclient {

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

ZelDataBuffer gSoftware{};

ClientImpl *ClientOf(const ZelSharedPtr *p) { return static_cast<ClientImpl *>(ZelSharedPtrGet(p)); }

DestinationImpl *DestinationOf(const ZelSharedPtr *p) { return static_cast<DestinationImpl *>(ZelSharedPtrGet(p)); }

AllocationImpl *AllocationOf(const ZelSharedPtr *p) { return static_cast<AllocationImpl *>(ZelSharedPtrGet(p)); }

bool HeldOrLogged(const Strong &self, const char *what)
{
    if (!self.empty()) return true;
    ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Error constructing TURN %s from selfRef", what);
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

void AllocationImplDestruct(void *object, ZelAllocator *allocator)
{
    AllocationImpl *a = static_cast<AllocationImpl *>(object);
    ZelTimerDestruct(&a->refreshTimer);
    ZelTimerDestruct(&a->permissionTimer);
    ZelTimerDestruct(&a->startTimer);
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

} // namespace zel::turnclient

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
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "ZelTurnClientState called for client in state %d", int(c->state));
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
                EnterAllocating(a);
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

ZelBool ZelTurnInitialize(void) { return ZelInitTableInitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

void ZelTurnUninitialize(void) { ZelInitTableUninitializeEx(kRun.data(), ZelUint(kRun.size()), &gInitCount); }

} // extern "C"
