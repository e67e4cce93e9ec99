// TCP relay connections: Connect and ConnectionBind, the data connection to the server, the peer's
// connection attempts, and the connection calls.
#include "Turn/ZelTurnClientInternal.h"

using namespace zel::turnclient;

namespace {

// Runs relayed TCP connections from creation to end. An own connection goes from Waiting through
// Requesting (Connect sent), Connecting (data connection opening) and Binding (ConnectionBind sent
// on it) to Connected; a peer's connection skips Requesting and is offered to the listener once
// bound. The allocation's mutex guards states, requests and the node list, and listener calls are
// made after unlocking. A connection holds a shared handle on its allocation, its node a weak one
// on the connection, and a peer's connection is also kept by its node's pending handle until it is
// bound or fails.
void ConnectionImplDestruct(void *object, ZelAllocator *allocator);

ConnectionImpl *ConnectionOf(const ZelSharedPtr *p) { return static_cast<ConnectionImpl *>(ZelSharedPtrGet(p)); }

// True for a peer's connection that the listener has not been offered yet. Callers read it before
// LeavePending clears it, because it decides whether a failure is reported or passes in silence.
bool IsPending(const ConnectionImpl *t) { return t->node != nullptr && !ZelSharedPtrIsEmpty(&t->node->pending); }

/* Takes a pending connection off the pending list (allocation locked); the returned handle is the
   list's and is released by the caller after unlocking. */
void LeavePending(ConnectionImpl *t, ZelSharedPtr *released)
{
    // Made empty first, so the caller can destruct it in either case.
    ZelSharedPtrConstructEmpty(released);
    if (!IsPending(t)) return;
    *released = t->node->pending;
    // The handle has moved without a change of the use count: the node's copy is emptied, which
    // leaves one owner to release it.
    ZelSharedPtrConstructEmpty(&t->node->pending);
}

// Wraps the caller's shared pointers in public handles for the length of the call without adding
// to their counts. A listener that wants to keep the connection takes its own with
// ZelTurnConnectionConstructCopy.
void NotifyConnectionConnectComplete(AllocationImpl *a, const ZelSharedPtr *allocation, const ZelSharedPtr *connection, bool success,
                                     ZelInt status)
{
    ZelTurnAllocation handle{*allocation};
    ZelTurnConnection tc{*connection};
    a->listener->ConnectionConnectComplete(a->listener, &handle, &tc, success, status);
}

// Sends the Connect request over the allocation's own connection to the server. It runs with the
// allocation locked, both for the first request and for the retry made while a response is read.
// False leaves the state as it was, so the caller has to set Stopped.
bool SendConnectRequest(AllocationImpl *a, ConnectionImpl *t)
{
    if (t->state == ZEL_TURNCONNECTIONSTATE_Stopped) return false;
    if (ZelSharedPtrIsEmpty(&a->client) || ZelSharedPtrIsEmpty(&a->destination) || a->connection == nullptr) return false;
    ZelStunMessage msg;
    if (ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_Connect, ZEL_STUNMESSAGE_CLASS_Request, a->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Could not construct TURN Connect request");
        return false;
    }
    ZelStunAttribute peer;
    Bytes key{};
    bool haveKey = false;
    // The chain ends at the first step that fails. The key may be filled by then, so the cleanup
    // at the end runs for success and failure alike.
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
        ZEL_LOG_SENT(zelTurnLogCategory, kTurnClientFile, "Sent TURN CONNECT request connecting to %s for connection %p, allocation %p", text,
                     static_cast<void *>(t), static_cast<void *>(a));
    }
    BytesClear(&key, a->allocator);
    ZelStunMessageDestruct(&msg);
    return ok;
}

// Sends the ConnectionBind with the allocation locked. It goes over the new data connection and
// not the allocation's, because the server joins the peer's stream to the TCP connection on which
// this request arrives.
bool SendConnectionBindRequest(AllocationImpl *a, ConnectionImpl *t)
{
    // Both bind callbacks ignore a connection in any other state, so Binding is set before the
    // request leaves.
    t->state = ZEL_TURNCONNECTIONSTATE_Binding;
    if (ZelSharedPtrIsEmpty(&a->client) || ZelSharedPtrIsEmpty(&a->destination) || t->dataConnection == nullptr) return false;
    ZelStunMessage msg;
    if (ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_ConnectionBind, ZEL_STUNMESSAGE_CLASS_Request, a->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Could not construct TURN ConnectionBind request");
        return false;
    }
    ZelStunAttribute id;
    Bytes key{};
    bool haveKey = false;
    // The id comes from the Connect response for an own connection and from the CONNECTION-ATTEMPT
    // indication for a peer's; it has to be stored before this call.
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
    // Each caller sets Connecting under the same lock just before the call, which also lets
    // DataConnectionConnectComplete recognise the connection.
    ZEL_ASSERT_TEXT(t->state == ZEL_TURNCONNECTIONSTATE_Connecting, "tci->state == ZEL_TURNCONNECTIONSTATE_Connecting",
                    "OpenTurnDataConnection", kTurnClientFile);
    *done = false;
    *success = true;
    ZelInt connectState = 0;
    // Stays the reported status when the client or the destination is gone and no open is tried.
    ZelSocketStatus st = ZEL_SOCKETSTATUS_Miscellaneous;
    // The data connection works with this record's framer and info, so it has to be closed before
    // the record is freed; DetachConnectionAndUnlock does that at destruction.
    if (!ZelSharedPtrIsEmpty(&a->client) && !ZelSharedPtrIsEmpty(&a->destination))
        t->dataConnection = ZelStunEndpointOpenConnection(&ClientOf(&a->client)->endpoint, &DestinationOf(&a->destination)->server,
                                                          &t->framer.baseFramer, &t->info, &connectState, &st);
    if (t->dataConnection == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Error opening transport connection for TURN data connection %p", static_cast<void *>(t));
        *done = true;
        *success = false;
        *status = st;
        return;
    }
    // With state 1 the bind goes out at once. Otherwise done stays false and
    // DataConnectionConnectComplete sends it later.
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
    // The framer is the last term, so it is built only when both blocks exist, and a refusal here
    // has at most the two blocks to give back.
    if (t == nullptr || node == nullptr || ZelTurnStreamFramerConstruct(&t->framer, a->allocator) == nullptr) {
        if (t != nullptr) ZelAllocatorDeallocate(a->allocator, t, sizeof *t);
        if (node != nullptr) ZelAllocatorDeallocate(a->allocator, node, sizeof *node);
        return false;
    }
    // The framer was built in place and its base framer points back to that address. It is saved
    // around the memset and returned to the same place, so the pointer still holds.
    ZelTurnStreamFramer framer = t->framer;
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    t->framer = framer;
    std::memset(static_cast<void *>(node), 0, sizeof *node);
    t->state = ZEL_TURNCONNECTIONSTATE_Waiting;
    // Stands until the server's id arrives with a Connect response or a connection attempt.
    t->connectionId = 0xFFFFFFFFu;
    t->peer = *peer;
    t->info = ConnectionInfo{true, a, t};
    RequestInfoInit(&t->connectInfo, InfoKind::Connect, a);
    RequestInfoInit(&t->connectionBindInfo, InfoKind::ConnectionBind, a);
    t->connectInfo.connection = t->connectionBindInfo.connection = t;
    ZelSharedPtrConstructEmpty(&t->selfRef);
    // The connection keeps its allocation alive. A handle on the connection that the allocation
    // itself holds, such as a pending one, therefore forms a cycle that must be broken by
    // releasing it.
    ZelSharedPtrConstructCopy(&t->allocation, allocation);
    // Without a handle nothing would run ConnectionImplDestruct later, so what was built so far is
    // undone here step by step.
    if (ZelSharedPtrConstruct(handle, t, a->allocator, ConnectionImplDestruct) == nullptr || ZelSharedPtrIsEmpty(handle)) {
        ZelSharedPtrDestruct(&t->allocation);
        ZelTurnStreamFramerDestruct(&t->framer);
        ZelAllocatorDeallocate(a->allocator, t, sizeof *t);
        ZelAllocatorDeallocate(a->allocator, node, sizeof *node);
        ZelSharedPtrConstructEmpty(handle);
        return false;
    }
    // Weak, so the record does not keep itself alive; the callbacks turn it into a strong handle
    // for as long as they run.
    ZelWeakPtrConstructFromShared(&t->selfRef, handle);
    ZelMutexLock(&a->mutex);
    bool ok = false;
    if (a->protocol != 6) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "TURN/UDP must use channels, not connections");
    } else if (a->state == ZEL_TURNALLOCATIONSTATE_Stopping || a->state == ZEL_TURNALLOCATIONSTATE_Closed) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Cannot create TURN connection when allocation is stopping/stopped");
    } else {
        // On an allocation that is not yet established the connection stays Waiting, and
        // HandlePendingConnections starts or ends it when the Allocate has its result.
        if (a->state == ZEL_TURNALLOCATIONSTATE_Allocated) {
            t->state = ZEL_TURNCONNECTIONSTATE_Requesting;
            *connectNow = true;
        }
        ZelWeakPtrConstructFromShared(&node->ref, handle);
        ZelSharedPtrConstructEmpty(&node->pending);
        node->next = a->connections;
        a->connections = node;
        t->node = node;
        // The list owns the node from here on. On the refused paths the pointer is still set and
        // the node is freed below.
        node = nullptr;
        ok = true;
    }
    ZelMutexUnlock(&a->mutex);
    if (node != nullptr) ZelAllocatorDeallocate(a->allocator, node, sizeof *node);
    // Done after unlocking, because dropping the only handle runs ConnectionImplDestruct, which
    // takes the lock. t->node is still null then, so there is nothing to unlink.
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
    // Requests and data connection are moved out of the record under the lock and ended after it.
    // A second call finds nothing left and the state Stopped, so it neither closes nor reports
    // again.
    OpenRequests open;
    RequestInfo *infos[2] = {&t->connectInfo, &t->connectionBindInfo};
    for (int i = 0; i < 2; ++i) {
        open.Take(i, infos[i]);
        infos[i]->method = ZEL_STUNMESSAGE_METHOD_INVALID;
    }
    ZelStunConnection *data = t->dataConnection;
    t->dataConnection = nullptr;
    // The state before the change picks the report: Connected gives ConnectionClosed, an earlier
    // state gives a failed ConnectionConnectComplete, and Stopped gives none.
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
        // A pending peer connection is left out, since the listener has never heard of it.
        NotifyConnectionConnectComplete(a, &t->allocation, strong, false, status);
    }
    // The caller's strong handle still holds the connection, so this release cannot destroy it
    // while the caller uses it.
    ZelSharedPtrDestruct(&released);
}

/* A ConnectionBind ended (allocation locked): from now on the data connection carries the peer's bytes. */
void SwitchToPassThrough(AllocationImpl *a, ConnectionImpl *t)
{
    if (t->dataConnection != nullptr && !ZelSharedPtrIsEmpty(&a->client))
        ZelStunEndpointSetConnectionPassThrough(&ClientOf(&a->client)->endpoint, t->dataConnection, true);
    // When this runs inside a delivery of the framer, its receive loop sees the flag on the next
    // round and hands over the bytes behind the response uncut.
    t->framer.passThrough = true;
}

/* A bound peer-initiated connection is offered to the owner; NULL rejects it. */
void OfferNewConnection(AllocationImpl *a, ConnectionImpl *t, const ZelSharedPtr *strong, ClientImpl *c)
{
    ZelTurnAllocation handle{t->allocation};
    ZelTurnConnection tc{*strong};
    void *accepted = a->listener->NewConnection(a->listener, &handle, &tc);
    // The caller's handle counts as 1 and the pending one was released before the offer, so a
    // count above 1 is taken to mean that the listener saved a copy.
    const bool kept = ZelSharedPtrGetUseCount(strong) > 1;
    if (accepted != nullptr) {
        t->userData = accepted;
        if (!kept) ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Turn newConnection callback did not save reference to accepted connection");
        return;
    }
    if (kept) ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Turn newConnection callback saved reference to rejected connection");
    ZelMutexLock(&a->mutex);
    // Set before FailTurnConnection, which would otherwise find Connected and report the closing
    // of a connection the listener has just turned down. The data connection is still closed
    // there.
    t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
    ZelMutexUnlock(&a->mutex);
    FailTurnConnection(strong, ZEL_SOCKETSTATUS_Miscellaneous, c);
}

/* Takes a connection out of its allocation (allocation locked; released here): its open requests,
   `first` then `second`, stop (forgotten too when `forget`), its node leaves the list and its data
   connection closes. */
void DetachConnectionAndUnlock(ConnectionImpl *t, AllocationImpl *a, RequestInfo *first, RequestInfo *second, bool forget)
{
    // Gathers under the lock what has to end and ends it after unlocking. The allocation is not
    // touched once the lock is released.
    OpenRequests open;
    RequestInfo *infos[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
        open.Take(i, infos[i]);
        if (forget) infos[i]->method = ZEL_STUNMESSAGE_METHOD_INVALID;
    }
    if (t->node != nullptr) {
        ConnectionNode *node = t->node;
        // Cleared before the node is freed: releasing the node's pending handle may lead back to
        // this connection, which must not find a freed node.
        t->node = nullptr;
        FreeConnectionNode(a, node);
    }
    ZelStunConnection *data = t->dataConnection;
    t->dataConnection = nullptr;
    ZelSharedPtr client;
    // An own handle keeps the client alive for the calls after unlocking, even if the allocation
    // lets go of its client in the meantime.
    ZelSharedPtrConstructCopy(&client, &a->client);
    ZelMutexUnlock(&a->mutex);
    if (!ZelSharedPtrIsEmpty(&client)) {
        ClientImpl *c = ClientOf(&client);
        open.Stop(c);
        if (data != nullptr) ZelStunEndpointCloseConnection(&c->endpoint, data);
    }
    ZelSharedPtrDestruct(&client);
}

// Runs when the last shared handle is gone. The lock taken here is released inside
// DetachConnectionAndUnlock, and the allocation stays valid because the record's handle on it is
// released near the end.
void ConnectionImplDestruct(void *object, ZelAllocator *allocator)
{
    ConnectionImpl *t = static_cast<ConnectionImpl *>(object);
    AllocationImpl *a = AllocationOf(&t->allocation);
    ZelMutexLock(&a->mutex);
    // The node leaves the list before any part of the record is freed. Walkers that read a record
    // through its node under the lock rely on this order.
    DetachConnectionAndUnlock(t, a, &t->connectionBindInfo, &t->connectInfo, false);
    ZelWeakPtrRelease(&t->selfRef, "ZelTurnConnectionImplDestruct");
    ZelTurnStreamFramerDestruct(&t->framer);
    RequestInfoClear(&t->connectInfo);
    RequestInfoClear(&t->connectionBindInfo);
    ZelSharedPtrDestruct(&t->allocation);
    // The release above may have ended the allocation, so the block goes back through the
    // allocator passed in and not through the allocation's.
    ZelAllocatorDeallocate(allocator, t, sizeof *t);
}

} // namespace

namespace zel::turnclient {

void FreeConnectionNode(AllocationImpl *a, ConnectionNode *node)
{
    // Walks the links instead of the nodes, so removing the head needs no case of its own.
    for (ConnectionNode **p = &a->connections; *p != nullptr; p = &(*p)->next) {
        if (*p == node) {
            *p = node->next;
            break;
        }
    }
    ZelWeakPtrRelease(&node->ref, "ZelTurnConnectionRefDestruct");
    // Copied out first, since the node's memory is returned before the handle is released.
    ZelSharedPtr pending = node->pending;
    ZelAllocatorDeallocate(a->allocator, node, sizeof *node);
    /* Last: releasing a pending handle may destroy the connection, which takes this lock again. */
    ZelSharedPtrDestruct(&pending);
}

// Ends connections one by one. Each round searches from the head under the lock, because the list
// can change while FailTurnConnection runs unlocked. The loop comes to an end since that call
// leaves a connection Stopped, with no request and no data connection, which the search passes
// over.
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
            // This can stay empty when the connection's last handle has just gone; the walk then
            // moves on to the next node.
            ZelWeakPtrLock(&n->ref, &next);
        }
        ZelMutexUnlock(&a->mutex);
        if (ZelSharedPtrIsEmpty(&next)) return;
        FailTurnConnection(&next, ZEL_SOCKETSTATUS_Miscellaneous, c);
        ZelSharedPtrDestruct(&next);
    }
}

// Settles the connections that waited for the Allocate result. On an established allocation, own
// ones send their Connect and peer ones open their data connection; otherwise both kinds end.
void HandlePendingConnections(const ZelSharedPtr *strong)
{
    AllocationImpl *a = AllocationOf(strong);
    StrongCopy copy;
    // Works on strong copies, so the connections stay alive and the list may change while the lock
    // is released between rounds.
    TakeListed(a, &AllocationImpl::connections, [](const ConnectionNode *) { return true; }, "connections", &copy);
    for (ZelSizeT i = 0; i < copy.count; ++i) {
        ConnectionImpl *t = ConnectionOf(&copy.refs[i]);
        ZelMutexLock(&a->mutex);
        // The state may have changed since the copy was taken, for instance by a stop, so it is
        // tested again under the lock.
        if (t->state != ZEL_TURNCONNECTIONSTATE_Waiting) {
            ZelMutexUnlock(&a->mutex);
            continue;
        }
        const bool allocated = a->state == ZEL_TURNALLOCATIONSTATE_Allocated;
        const bool pending = IsPending(t);
        // Starts as true, so an allocation that was not established fails each waiting connection
        // without a branch of its own.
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
                // An open still under way is no failure: done is false then, and the data
                // connection's callbacks carry on.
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
        // Own connections alone are reported. A peer's connection that ends here was never
        // offered, so it goes without a call.
        if (failed && !pending) NotifyConnectionConnectComplete(a, strong, &copy.refs[i], false, allocated ? 400 : 437);
    }
}

// Takes the server's answer to a Connect. A good one must carry exactly one readable CONNECTION-ID
// and leads on to the data connection; a bad one stops the connection and is reported. When the
// request was sent again, the state stays Requesting and nothing is reported yet.
void ConnectResponseReceived(ConnectionImpl *t, ZelStunMessage *msg)
{
    // A strong handle for the whole call, so the connection outlives a listener that drops its
    // own. Empty means destruction has already begun.
    Strong self(&t->selfRef);
    if (self.empty()) return;
    AllocationImpl *a = AllocationOf(&t->allocation);
    if (!ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    RequestInfo *info = &t->connectInfo;
    // Drops an answer that comes after a stop or does not belong to the outstanding request. Once
    // the guard is entered, each way out has to leave it again.
    if (t->state != ZEL_TURNCONNECTIONSTATE_Requesting || !ResponseMatches(info, msg)) {
        ZelMutexUnlock(&a->mutex);
        ZelCallbackGuardLeaveCallback(&a->guard);
        return;
    }
    // Marked as ended before the response is read, because reading may send the request again and
    // SendOwnedRequest expects a free info.
    info->method = ZEL_STUNMESSAGE_METHOD_INVALID;
    bool report = false;
    OwnedResponse r;
    ReadOwnedResponse(a, info, msg, ZEL_STUNMESSAGE_METHOD_Connect, kConnectTexts, [&] { return SendConnectRequest(a, t); }, &r);
    // References into r, so the attribute checks below change the same values that the end of the
    // function acts on.
    bool &failed = r.failed;
    ZelInt &status = r.status;
    if (r.success) {
        bool haveId = false;
        ZelVector_ZelStunAttribute *attrs = ZelStunMessageGetAttributes(msg);
        for (ZelSizeT i = 0; !failed && attrs->begin + i < attrs->end; ++i) {
            const ZelStunAttribute *attr = &attrs->begin[i];
            if (attr->type == ZEL_STUNATTRIBUTETYPE_ConnectionId) {
                const ZelUint32 *id = ZelStunAttributeGetUint32(attr);
                // A repeated id fails the response instead of replacing the first, as it would be
                // unclear which stream to bind.
                if (haveId) {
                    ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Received CONNECT response included duplicate CONNECTION-ID attribute");
                    failed = true;
                } else if (id != nullptr) {
                    t->connectionId = *id;
                    haveId = true;
                }
            } else if (attr->type != ZEL_STUNATTRIBUTETYPE_MessageIntegrity && attr->type < 0x8000) {
                // STUN types below 0x8000 must be understood by the receiver: an unknown 0x0020
                // fails the response, while 0x8022 is passed over.
                ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Received CONNECT response included unsupported non-optional attribute 0x%04x",
                                unsigned(attr->type));
                failed = true;
            }
        }
        if (!failed && !haveId) {
            ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Received CONNECT response did not include CONNECTION-ID attribute");
            failed = true;
        }
        if (!failed) {
            ClientImpl *c = ClientOf(&a->client);
            ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Successful TURN Connect for %s connection 0x%08x, connected over %s",
                         ProtocolName(a->protocol), unsigned(t->connectionId), c->transport->plugIn->GetName(c->transport));
            t->state = ZEL_TURNCONNECTIONSTATE_Connecting;
            bool done = false, success = true;
            OpenTurnDataConnection(a, t, &done, &success, &status);
            // While the open is under way or the bind is out, nothing is reported; the outcome
            // then comes through the later callbacks.
            report = done && !success;
        }
    }
    if (failed) {
        t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
        report = true;
    }
    // A repeated request goes on using the same info, so its retries are ended only when none was
    // sent.
    if (!r.generic.retry) EndRetries(info);
    ZelMutexUnlock(&a->mutex);
    if (report) NotifyConnectionConnectComplete(a, &t->allocation, &self.p, false, status);
    if (r.generic.credentialsRequired) NotifyCredentialsRequired(&t->allocation, &r.destination, r.generic.realm);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

// Called when the Connect request ended without a response; the listener gets a timeout.
void ConnectResponseFailed(ConnectionImpl *t)
{
    Strong self(&t->selfRef);
    if (self.empty()) return;
    AllocationImpl *a = AllocationOf(&t->allocation);
    if (!ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    // Both the state and the method must show an outstanding request. If a response or a stop came
    // first, this does nothing, so one request does not produce two reports.
    const bool fail = t->state == ZEL_TURNCONNECTIONSTATE_Requesting && t->connectInfo.method != ZEL_STUNMESSAGE_METHOD_INVALID;
    if (fail) {
        t->connectInfo.method = ZEL_STUNMESSAGE_METHOD_INVALID;
        t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
    }
    ZelMutexUnlock(&a->mutex);
    if (fail) NotifyConnectionConnectComplete(a, &t->allocation, &self.p, false, ZEL_SOCKETSTATUS_ConnectionTimedOut);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

// Takes the server's answer to a ConnectionBind. With success the connection is Connected: an own
// one is reported as complete, a peer's one is offered through NewConnection. A failed bind stops
// either kind, but just the own one is reported.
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
        // Nothing has to be read from a good response, but an unknown attribute that must be
        // understood still turns it into a failure.
        failed = !OnlyOptionalAttributes(msg, kConnectionBindTexts.unsupported);
        if (!failed) {
            ClientImpl *c = ClientOf(&a->client);
            ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Successful TURN ConnectionBind for %s connection 0x%08x, connected over %s",
                         ProtocolName(a->protocol), unsigned(t->connectionId), c->transport->plugIn->GetName(c->transport));
            t->state = ZEL_TURNCONNECTIONSTATE_Connected;
            success = true;
        }
    }
    if (failed) t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
    // Both are false when the bind was sent again; the connection then stays in Binding and keeps
    // its pending handle.
    const bool ended = failed || success;
    const bool pending = IsPending(t);
    ZelSharedPtr released;
    ZelSharedPtrConstructEmpty(&released);
    if (ended) {
        LeavePending(t, &released);
        SwitchToPassThrough(a, t);
    }
    if (!r.generic.retry) EndRetries(info);
    ZelMutexUnlock(&a->mutex);
    // Must come before the offer, since OfferNewConnection reads the use count to see whether the
    // listener saved a handle. The self handle keeps the connection alive meanwhile.
    ZelSharedPtrDestruct(&released);
    if (ended && pending) {
        if (success) OfferNewConnection(a, t, &self.p, c);
    } else if (ended) {
        NotifyConnectionConnectComplete(a, &t->allocation, &self.p, success, status);
    }
    if (r.generic.credentialsRequired) NotifyCredentialsRequired(&t->allocation, &r.destination, r.generic.realm);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

// Called when the ConnectionBind ended without a response. It acts only while that request is
// outstanding, and a peer's connection merely loses its pending handle, since the listener does
// not know it.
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

// Creates a connection for a peer that reached the relayed address. An indication has no reply, so
// a message that cannot be used is logged and dropped.
void ConnectionAttemptIndicationReceived(const ZelSharedPtr *strong, ZelStunMessage *msg)
{
    AllocationImpl *a = AllocationOf(strong);
    const ZelStunAttribute *peer = nullptr, *id = nullptr;
    ZelVector_ZelStunAttribute *attrs = ZelStunMessageGetAttributes(msg);
    for (ZelSizeT i = 0; attrs->begin + i < attrs->end; ++i) {
        const ZelStunAttribute *attr = &attrs->begin[i];
        // If an attribute is repeated, the last one counts here.
        if (attr->type == ZEL_STUNATTRIBUTETYPE_XorPeerAddress) peer = attr;
        else if (attr->type == ZEL_STUNATTRIBUTETYPE_ConnectionId) id = attr;
        else if (attr->type != ZEL_STUNATTRIBUTETYPE_MessageIntegrity && attr->type < 0x8000) {
            ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile,
                            "Received CONNECTION-ATTEMPT indication included unsupported non-optional attribute 0x%04x",
                            unsigned(attr->type));
            return;
        }
    }
    // A missing attribute and one whose value cannot be read both end as null and are treated
    // alike below.
    const ZelSocketAddress *address = peer != nullptr ? ZelStunAttributeGetAddress(peer) : nullptr;
    const ZelUint32 *connectionId = id != nullptr ? ZelStunAttributeGetUint32(id) : nullptr;
    if (address == nullptr) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Received CONNECTION-ATTEMPT indication did not include XOR-PEER-ADDRESS attribute.");
        return;
    }
    if (connectionId == nullptr) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Received CONNECTION-ATTEMPT indication did not include CONNECTION-ID attribute.");
        return;
    }
    char text[48];
    ZelSocketAddressAsStr(address, text, sizeof text);
    ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Received CONNECTION-ATTEMPT indication from %s, creating data channel", text);
    ZelSharedPtr handle;
    bool connectNow = false;
    // Also the way out when the allocation is stopping or is not one for connections; the reason
    // is logged there.
    if (!ConstructConnection(&handle, a, strong, address, &connectNow)) return;
    ConnectionImpl *t = ConnectionOf(&handle);
    ZelMutexLock(&a->mutex);
    // Stored before the data connection is opened, because the bind that carries the id may go out
    // at once.
    t->connectionId = *connectionId;
    ZelSharedPtr released;
    ZelSharedPtrConstructEmpty(&released);
    if (t->node != nullptr) {
        // Nobody outside knows this connection yet. This handle keeps it alive after the local one
        // is released at the end, until the bind is answered or something fails.
        ZelSharedPtrAssign(&t->node->pending, &handle);
        if (a->state == ZEL_TURNALLOCATIONSTATE_Allocated) {
            // Replaces the Requesting set by ConstructConnection: the peer has already connected,
            // so there is no Connect to send.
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
    // Both handles are released after unlocking. If the open failed they are the last ones, and
    // the destruction they start takes the lock itself.
    ZelSharedPtrDestruct(&released);
    ZelSharedPtrDestruct(&handle);
}

// Hands the peer's data to the listener without the lock. The self handle keeps the connection
// alive even if the listener releases its own during the call.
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
    // Connecting alone is acted on. When OpenTurnDataConnection found the connection ready, the
    // state is already Binding and no second bind may go out.
    if (t->state == ZEL_TURNCONNECTIONSTATE_Connecting) failed = !success || !SendConnectionBindRequest(a, t);
    const bool pending = IsPending(t);
    ZelSharedPtr released;
    ZelSharedPtrConstructEmpty(&released);
    // Takes away what keeps a peer's connection alive. It is destroyed once the self handle goes
    // too, and the listener is not called.
    if (failed && pending) LeavePending(t, &released);
    ZelMutexUnlock(&a->mutex);
    ZelSharedPtrDestruct(&released);
    if (failed && !pending)
        NotifyConnectionConnectComplete(a, &t->allocation, &self.p, false, success ? ZEL_SOCKETSTATUS_Miscellaneous : status);
}

// A lost data connection ends through FailTurnConnection, so the listener hears ConnectionClosed
// if it was connected and a failed connect if an own connection was still on its way.
void DataConnectionClosed(ConnectionImpl *t, ZelInt status, ClientImpl *c)
{
    Strong self(&t->selfRef);
    if (!HeldOrLogged(self, "allocation")) return;
    FailTurnConnection(&self.p, status, c);
}

} // namespace zel::turnclient

extern "C" {

// Creates an own connection to the peer. On an established allocation the Connect goes out before
// the return; earlier ones return a Waiting connection whose outcome comes through the listener.
// Null means the handle holds nothing and no listener call follows.
ZelTurnConnection *ZelTurnConnectionConstruct(ZelTurnConnection *connection, ZelTurnAllocation *allocation,
                                              const ZelSocketAddress *peer, void *userData)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    bool connectNow = false;
    if (!ConstructConnection(&connection->core, a, &allocation->core, peer, &connectNow)) return nullptr;
    ConnectionImpl *t = ConnectionOf(&connection->core);
    // Set before the Connect request is sent, so a listener called with the answer finds it.
    t->userData = userData;
    if (!connectNow) return connection;
    ZelMutexLock(&a->mutex);
    const bool sent = SendConnectRequest(a, t);
    if (!sent) t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
    ZelMutexUnlock(&a->mutex);
    if (sent) return connection;
    // Released after unlocking, since this is the only handle and the destruction takes the lock.
    ZelSharedPtrDestruct(&connection->core);
    return nullptr;
}

// Adds a counted handle on the same connection; each copy has to be destructed on its own.
ZelTurnConnection *ZelTurnConnectionConstructCopy(ZelTurnConnection *connection, const ZelTurnConnection *source)
{
    ZelSharedPtrConstructCopy(&connection->core, &source->core);
    return connection;
}

// Dropping the last handle ends the connection: ConnectionImplDestruct unlinks it and closes its
// data connection without a listener call.
void ZelTurnConnectionDestruct(ZelTurnConnection *connection) { ZelSharedPtrDestruct(&connection->core); }

// Data may go out only in Connected; before that the stream still carries STUN messages. False
// also covers a lost client or data connection.
ZelBool ZelTurnConnectionSendMsg(ZelTurnConnection *connection, const ZelGatherBuffer *buffers, ZelUint count)
{
    ConnectionImpl *t = ConnectionOf(&connection->core);
    AllocationImpl *a = AllocationOf(&t->allocation);
    ZelMutexLock(&a->mutex);
    bool ok = false;
    if (t->state != ZEL_TURNCONNECTIONSTATE_Connected) {
        ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Not sending data on TURN connection in state %d", int(t->state));
    } else if (!ZelSharedPtrIsEmpty(&a->client) && t->dataConnection != nullptr) {
        // Sent under the lock, so no other thread can take the data connection out of the record
        // between the test and the send.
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
    // A pending connection has not been offered to the owner yet, so the owner cannot be the one
    // to stop it.
    ZEL_ASSERT_TEXT(!IsPending(t), "ZelListIteratorIsExceptional(ZelTurnConnection)(tci->pendingConnectionListIt)",
                    "ZelTurnConnectionStop", kTurnClientFile);
    t->state = ZEL_TURNCONNECTIONSTATE_Stopped;
    // Releases the lock taken above. The infos are forgotten, so a late answer or timeout finds no
    // request, and the record itself lives on as Stopped until its last handle goes.
    DetachConnectionAndUnlock(t, a, &t->connectInfo, &t->connectionBindInfo, true);
    return true;
}

ZelTurnConnectionState ZelTurnConnectionGetState(const ZelTurnConnection *connection)
{
    ConnectionImpl *t = ConnectionOf(&connection->core);
    AllocationImpl *a = AllocationOf(&t->allocation);
    ZelMutexLock(&a->mutex);
    // A snapshot: the state may have moved on by the time the caller looks at it.
    const ZelTurnConnectionState s = t->state;
    ZelMutexUnlock(&a->mutex);
    return s;
}

// Finds own and peer connections alike, also those still waiting or being set up; a stopped one
// does not count even while it is listed.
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

// Gives 0xFFFFFFFF as long as the server has not assigned an id.
ZelUint32 ZelTurnConnectionGetId(const ZelTurnConnection *connection)
{
    ConnectionImpl *t = ConnectionOf(&connection->core);
    AllocationImpl *a = AllocationOf(&t->allocation);
    ZelMutexLock(&a->mutex);
    const ZelUint32 id = t->connectionId;
    ZelMutexUnlock(&a->mutex);
    return id;
}

// Needs no lock, because the peer address is written once, before the first handle exists.
void ZelTurnConnectionGetPeer(const ZelTurnConnection *connection, ZelSocketAddress *peer)
{
    *peer = ConnectionOf(&connection->core)->peer;
}

void *ZelTurnConnectionGetUserData(const ZelTurnConnection *connection) { return ConnectionOf(&connection->core)->userData; }

// Runs fn under the allocation's lock, so the transport connection cannot be detached meanwhile;
// fn should be short and not keep the pointer. False means either that there is no data connection
// or that fn itself returned false.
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

} // extern "C"
