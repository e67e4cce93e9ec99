// Allocations: starting one on the server, its refreshes, its disassociation and stop, and the
// allocation calls.
#include "Turn/ZelTurnClientInternal.h"

using namespace zel::turnclient;

namespace {

// Arms one refresh from the current a->lifetime. Both callers hold a->mutex and have just had
// ReadSuccess accept a response, so each success schedules the next refresh; the timer is not
// periodic.
void StartRefreshTimer(AllocationImpl *a)
{
    const ZelTime delay = ZelTurnRefreshDelay(a->lifetime);
    // The same delay sets the timer and refreshAt: armed at monotonic time T with delay D,
    // ZelTurnAllocationGetRefreshTime reports T + D.
    a->refreshAt = ZelTimeGetCurrentMonotonicTime() + delay;
    ZelTimerStart(&a->refreshTimer, delay);
}

// Sends the due Refresh. The answer comes back through RefreshResponseReceived or
// RefreshResponseFailed, and only a success there arms this timer again.
ZelBool RefreshTimerExpired(ZelTimer *, void *data)
{
    AllocationImpl *a = static_cast<AllocationImpl *>(data);
    // The timer carries a raw pointer, so a strong reference is taken from the weak selfRef first.
    // It is empty once the last owner has gone, and the callback then does nothing.
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return false;
    ZelMutexLock(&a->mutex);
    // The timer has fired and nothing is scheduled until the Refresh is answered, so the getter
    // reports infinity meanwhile.
    a->refreshAt = ZEL_TIME_INFINITE;
    bool closed = false;
    // The state is tested before sending, so an allocation that is stopping or closed sends
    // nothing. A Refresh that can't be sent closes the allocation, as no later refresh is
    // scheduled to make up for it.
    if (a->state == ZEL_TURNALLOCATIONSTATE_Allocated && !SendRefreshRequest(a, false)) {
        a->state = ZEL_TURNALLOCATIONSTATE_Closed;
        closed = true;
    }
    ZelMutexUnlock(&a->mutex);
    // Runs after the unlock: the listener is told without a->mutex held, and only once the
    // allocation has let go of its client, destination and connection.
    if (closed) {
        DisassociateAndCloseIfStopped(a);
        NotifyClosed(&self.p, ZEL_SOCKETSTATUS_Miscellaneous);
    }
    ZelCallbackGuardLeaveCallback(&a->guard);
    return false;
}

// The end of a start, whichever way it went: the start's result, then what waited for it (the
// permissions, channels and connections asked for meanwhile, and the other allocation of an
// even-odd pair).
void EndStart(AllocationImpl *a, const ZelSharedPtr *strong, bool success, ZelInt status)
{
    NotifyStartComplete(strong, success, status);
    HandlePendingPermissions(strong);
    HandlePendingChannels(strong);
    HandlePendingConnections(strong);
    // Called for every allocation that ends a start; it does nothing unless this one is the even
    // half of a pair.
    HandleOtherAllocationStart(a, success, status);
}

// The start bound has passed: an allocation still Allocating fails its start as an unanswered
// Allocate does, and its outstanding request is stopped.
ZelBool StartTimerExpired(ZelTimer *, void *data)
{
    AllocationImpl *a = static_cast<AllocationImpl *>(data);
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return false;
    ZelMutexLock(&a->mutex);
    // The expiry may find an allocation that has moved on, for instance to Allocated or
    // WaitingForCredentials. Testing under the lock leaves such an allocation alone; the wait for
    // credentials is therefore not cut short by this timer.
    const bool fail = a->state == ZEL_TURNALLOCATIONSTATE_Allocating;
    if (fail) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "TURN allocation %p not allocated within %lld ms of its start: giving up",
                        static_cast<void *>(a), static_cast<long long>(kStartBound / (kSecond / 1000)));
        a->state = ZEL_TURNALLOCATIONSTATE_Closed;
    }
    ZelMutexUnlock(&a->mutex);
    if (fail) {
        DisassociateAndCloseIfStopped(a);
        EndStart(a, &self.p, false, ZEL_SOCKETSTATUS_ConnectionTimedOut);
    }
    ZelCallbackGuardLeaveCallback(&a->guard);
    return false;
}

// Opens the server connection and sends the Allocate, or queues the odd half of a pair.
// ZelTurnAllocationStart and HandleOtherAllocationStart call it with a->mutex held. True means
// started or queued. False from the early checks leaves the state as it was, so callers that had
// queued the start close the allocation themselves.
bool StartTurnAllocation(AllocationImpl *a, ZelSocketStatus *status)
{
    // Compares by the order of the enum: any state declared after WaitingForPair counts as already
    // started. Reordering the enum changes what may start.
    if (a->state > ZEL_TURNALLOCATIONSTATE_WaitingForPair) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Not starting TURN allocation %p: already in state %u", static_cast<void *>(a),
                      unsigned(a->state));
        return false;
    }
    // Opening another connection would overwrite the pointer and leave the first one with nobody
    // to close it.
    if (a->connection != nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Not starting TURN allocation %p: already have transport connection %p",
                      static_cast<void *>(a), static_cast<void *>(a->connection));
        return false;
    }
    // The odd half of a pair can't go first: in TURN its port is reserved by the even half's
    // Allocate, so it starts only once that one is Allocated.
    if (a->inPortPair && !a->evenPortInPair) {
        Strong other(&a->otherAllocation);
        if (other.empty()) {
            ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Not starting TURN allocation %p: handle to other allocation in pair has expired",
                         static_cast<void *>(a));
            return false;
        }
        AllocationImpl *o = AllocationOf(&other.p);
        // The odd half's mutex is already held here, so the locking order is odd, then even.
        // HandleOtherAllocationStart respects it by unlocking the even half before it locks the
        // odd one.
        ZelMutexLock(&o->mutex);
        ZEL_ASSERT_TEXT(o->inPortPair && o->evenPortInPair, "otherTai->inPortPair && otherTai->evenPortInPair", "StartTurnAllocation",
                        kTurnClientFile);
        const ZelTurnAllocationState os = o->state;
        ZelMutexUnlock(&o->mutex);
        // os may be out of date by now, but no wake-up is lost. If the even half finishes its
        // start at this moment, its HandleOtherAllocationStart blocks on the odd half's mutex,
        // held here, until WaitingForPair is set, and then starts it.
        if (os == ZEL_TURNALLOCATIONSTATE_Idle || os == ZEL_TURNALLOCATIONSTATE_WaitingForClient ||
            os == ZEL_TURNALLOCATIONSTATE_Allocating || os == ZEL_TURNALLOCATIONSTATE_WaitingForCredentials) {
            ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "TURN allocation %p: other allocation %p is not yet established; queueing allocation start",
                         static_cast<void *>(a), static_cast<void *>(o));
            // Queued without a connection or a start timer. HandleOtherAllocationStart later
            // either starts this allocation or closes it.
            a->state = ZEL_TURNALLOCATIONSTATE_WaitingForPair;
            return true;
        }
        // The even half is stopping or closed, so the start it would have triggered will not come
        // and waiting would be endless.
        if (os != ZEL_TURNALLOCATIONSTATE_Allocated) {
            ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Not starting TURN allocation %p: other allocation %p is in state %d",
                         static_cast<void *>(a), static_cast<void *>(o), int(os));
            return false;
        }
    }
    ClientImpl *c = ClientOf(&a->client);
    DestinationImpl *d = DestinationOf(&a->destination);
    ZelInt connectState = 0;
    // connectionInfo points back to this allocation and is marked as not being a data connection,
    // which is how the endpoint's user data leads back here.
    a->connection = ZelStunEndpointOpenConnection(&c->endpoint, &d->server, &a->framer.baseFramer, &a->connectionInfo,
                                                  &connectState, status);
    if (a->connection == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Error opening transport connection for TURN allocation %p", static_cast<void *>(a));
        return false;
    }
    // Entered before the connection is ready, so that the start bound covers connecting as well as
    // the Allocate exchange. It also precedes the send because AllocateResponseReceived drops
    // responses in any other state.
    EnterAllocating(a);
    // The connect is still in progress, so the Allocate is not sent here. If the connect hangs,
    // StartTimerExpired ends the start.
    if (connectState == 2) {
        ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Transport connection %p in progress for TURN allocation %p",
                     static_cast<void *>(a->connection), static_cast<void *>(a));
        return true;
    }
    if (!SendAllocateRequest(a)) {
        ZelStunEndpointCloseConnection(&c->endpoint, a->connection);
        // Cleared so that the DisassociateAndCloseIfStopped that follows in the callers, seeing
        // Closed, doesn't close the same connection a second time.
        a->connection = nullptr;
        a->state = ZEL_TURNALLOCATIONSTATE_Closed;
        return false;
    }
    return true;
}

} // namespace

namespace zel::turnclient {

// Sets the state together with the timer that bounds it, so an allocation entering Allocating here
// can't stay there without limit.
void EnterAllocating(AllocationImpl *a)
{
    a->state = ZEL_TURNALLOCATIONSTATE_Allocating;
    ZelTimerStart(&a->startTimer, kStartBound);
}

// Detaches a Closed allocation from everything it uses; in any other state it does nothing, so
// callers run it unconditionally after a possible change. Call it without a->mutex held: the mutex
// is recursive, so the unlocks here would not release a caller's hold, and the client's mutex
// would then be taken under the allocation's, the reverse of ZelTurnAllocationStart.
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
        // Three outcomes: nothing outstanding ends the loop with the lock still held; a bind with
        // a live channel is stopped below; a bind whose channel comes back empty belongs to a
        // channel being destroyed, and the loop only waits for it.
        if (!FindOutstandingChannelBind(a, &channel, &bind)) break;
        ZelDataBuffer id{};
        ZelSharedPtr held;
        ZelSharedPtrConstructEmpty(&held);
        if (!ZelSharedPtrIsEmpty(&channel)) {
            // The id is moved, not copied: the request's own field is reset so that only this loop
            // destructs it. The invalid method marks the request as no longer outstanding, so the
            // next search passes over it.
            id = bind->transactionId;
            bind->transactionId = ZelDataBuffer{};
            bind->method = ZEL_STUNMESSAGE_METHOD_INVALID;
            ZelSharedPtrDestruct(&held);
            ZelSharedPtrConstructCopy(&held, &a->client);
        }
        // The request is stopped without a->mutex, while held keeps the client, and with it the
        // endpoint, alive even if another thread empties a->client meanwhile.
        ZelMutexUnlock(&a->mutex);
        if (id.impl != nullptr && !ZelSharedPtrIsEmpty(&held)) ZelStunEndpointStopRequest(&ClientOf(&held)->endpoint, &id);
        else if (ZelSharedPtrIsEmpty(&channel)) std::this_thread::yield();
        ZelDataBufferDestruct(&id);
        ZelSharedPtrDestruct(&held);
        // Dropped before the lock is taken again, so if this was the last reference the channel is
        // destroyed without a->mutex held by this loop.
        ZelSharedPtrDestruct(&channel);
        ZelMutexLock(&a->mutex);
    }
    // The references are moved into locals and the fields emptied under the lock. Counts don't
    // change, and a second or concurrent call finds both fields and the connection empty and skips
    // the work below.
    ZelSharedPtr destination = a->destination;
    ZelSharedPtrConstructEmpty(&a->destination);
    ZelSharedPtr client = a->client;
    ZelSharedPtrConstructEmpty(&a->client);
    OpenRequests open;
    // Requests are taken out under the lock and stopped further down, once it is released. The
    // ChannelBinds are not among them; the loop above has dealt with those.
    RequestInfo *infos[4] = {&a->allocInfo, &a->refreshInfo, &a->refreshTerminateInfo, &a->createPermissionInfo};
    for (int i = 0; i < 4; ++i) {
        open.Take(i, infos[i]);
        RequestInfoClear(infos[i]);
    }
    ZelStunConnection *connection = a->connection;
    a->connection = nullptr;
    ZelMutexUnlock(&a->mutex);
    {
        // self is empty when no strong reference remains; the channels are then not walked, as
        // CloseAllChannels needs a shared pointer to the allocation.
        Strong self(&a->selfRef);
        if (!self.empty()) CloseAllChannels(&self.p, false); /* waiting ones learn it from the Allocate result */
        if (!ZelSharedPtrIsEmpty(&client)) CloseAllConnections(a, ClientOf(&client));
    }

    if (!ZelSharedPtrIsEmpty(&destination)) {
        DestinationImpl *d = DestinationOf(&destination);
        // The list belongs to the destination, so its mutex guards the node. The local reference
        // is dropped only after the unlock, because it may be the last one and take the mutex with
        // it.
        ZelMutexLock(&d->mutex);
        ListUnlink(&a->destinationNode);
        ZelMutexUnlock(&d->mutex);
        ZelSharedPtrDestruct(&destination);
    }
    if (!ZelSharedPtrIsEmpty(&client)) {
        ClientImpl *c = ClientOf(&client);
        // The requests and the connection both go through the client's endpoint, so both are
        // finished before the client reference is released at the end of the block.
        open.Stop(c);
        if (connection != nullptr) ZelStunEndpointCloseConnection(&c->endpoint, connection);
        ZelMutexLock(&c->mutex);
        ListUnlink(&a->clientNode);
        ZelMutexUnlock(&c->mutex);
        ZelSharedPtrDestruct(&client);
    }
}

// Decides the outcome under the lock and acts on it after the unlock. There are four: success,
// failure, a retry with a new Allocate, or a wait for credentials. The first two set done and end
// the start; the other two leave it open.
void AllocateResponseReceived(AllocationImpl *a, ZelStunMessage *msg)
{
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    // Drops a response that arrives after a stop or the start bound has changed the state, or that
    // doesn't match the outstanding request.
    if (a->state != ZEL_TURNALLOCATIONSTATE_Allocating || !ResponseMatches(&a->allocInfo, msg)) {
        ZelMutexUnlock(&a->mutex);
        ZelCallbackGuardLeaveCallback(&a->guard);
        return;
    }
    // Marks the request as answered, so AllocateResponseFailed ignores it from here on. It must
    // come before the retry below, which sends a new Allocate.
    a->allocInfo.method = ZEL_STUNMESSAGE_METHOD_INVALID;
    bool done = false, success = false;
    // Carries the server's STUN error code to the listener. An Allocate refused with 486, for
    // example, with no retry and no credentials wanted, ends the start with status 486.
    ZelInt status = 0;
    GenericResult generic;
    ZelSharedPtr destination;
    ZelSharedPtrConstructEmpty(&destination);
    if (ZelStunMessageGetMethod(msg) != ZEL_STUNMESSAGE_METHOD_Allocate) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Received response's method 0x%04x not an allocate response",
                        unsigned(ZelStunMessageGetMethod(msg)));
        done = true;
    } else if (!CheckClass(msg)) {
        done = true;
    } else if (ZelStunMessageGetClass(msg) == ZEL_STUNMESSAGE_CLASS_SuccessResponse) {
        done = true;
        bool haveLifetime = false;
        if (ReadSuccess(msg, a, true, &haveLifetime)) {
            // The timer is armed before the state becomes Allocated. That is harmless under the
            // lock: even an immediate expiry waits for a->mutex and then sees Allocated.
            StartRefreshTimer(a);
            char relayed[ZEL_SOCKETADDRESS_MAX_TEXT] = "missing";
            char mapped[ZEL_SOCKETADDRESS_MAX_TEXT] = "missing";
            if (a->haveRelayedAddress) ZelSocketAddressAsStr(&a->relayedAddress, relayed, sizeof relayed);
            if (a->haveMappedAddress) ZelSocketAddressAsStr(&a->mappedAddress, mapped, sizeof mapped);
            ClientImpl *c = ClientOf(&a->client);
            ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile,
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
            ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Received error response to ALLOCATE: %d %.*s", int(error->code),
                         int(error->reason.length), reinterpret_cast<const char *>(error->reason.data));
            status = error->code;
            HandleGenericResponseErrors(&a->allocInfo, a, error->code, realm, nonce, &generic);
            // On a retry the state stays Allocating and nobody is notified; the start goes on with
            // the new request. Only a retry that can't be sent ends it.
            if (generic.retry) {
                if (!SendAllocateRequest(a)) done = true;
            } else if (generic.credentialsRequired) {
                a->state = ZEL_TURNALLOCATIONSTATE_WaitingForCredentials;
                // A reference of its own is taken under the lock, because the notification below
                // runs after the unlock, when another thread may already have emptied
                // a->destination.
                ZelSharedPtrAssign(&destination, &a->destination);
            } else {
                done = true;
            }
        }
    }
    if (done && !success) a->state = ZEL_TURNALLOCATIONSTATE_Closed;
    // A retry keeps its retry bookkeeping; every other outcome closes the series.
    if (!generic.retry) EndRetries(&a->allocInfo);
    ZelMutexUnlock(&a->mutex);
    // Has an effect only if the state is now Closed. It comes before EndStart so that a failed
    // allocation is already detached when the listener hears of it.
    DisassociateAndCloseIfStopped(a);
    if (done) EndStart(a, &self.p, success, status);
    if (generic.credentialsRequired) NotifyCredentialsRequired(&self.p, &destination, generic.realm);
    ZelSharedPtrDestruct(&destination);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

// Serves both ordinary and terminating Refreshes; info tells which one was answered. Unlike an
// Allocate, a failure here is reported as a closure and not as the result of a start.
void RefreshResponseReceived(AllocationImpl *a, RequestInfo *info, ZelStunMessage *msg)
{
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    // Stopping is accepted as well, since the answer to the terminating Refresh sent by
    // ZelTurnAllocationStop arrives in that state.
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
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Received response's method 0x%04x not a refresh response",
                        unsigned(ZelStunMessageGetMethod(msg)));
        closed = true;
    } else if (!CheckClass(msg)) {
        closed = true;
    } else if (ZelStunMessageGetClass(msg) == ZEL_STUNMESSAGE_CLASS_SuccessResponse) {
        bool haveLifetime = false;
        // A success answer to a terminating Refresh is the normal end of a stop: the allocation
        // closes with status 0. Any other accepted success goes on to schedule the next refresh.
        if (!ReadSuccess(msg, a, false, &haveLifetime) || info->isTerminate) {
            closed = true;
        } else {
            StartRefreshTimer(a);
            ClientImpl *c = ClientOf(&a->client);
            ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Successful TURN Refresh for %s socket, connected over %s: lifetime %lld s",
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
            ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Received error response to REFRESH: %d %.*s", int(error->code),
                         int(error->reason.length), reinterpret_cast<const char *>(error->reason.data));
            status = error->code;
            HandleGenericResponseErrors(info, a, error->code, realm, nonce, &generic);
            if (generic.retry) {
                // The retry repeats the kind of Refresh that fits the state, so an allocation
                // being stopped asks again for its termination and not for an extension.
                if (!SendRefreshRequest(a, a->state == ZEL_TURNALLOCATIONSTATE_Stopping)) closed = true;
            } else if (generic.credentialsRequired) {
                // In contrast to an Allocate, the state is left alone: the allocation still exists
                // on the server while new credentials are awaited.
                ZelSharedPtrAssign(&destination, &a->destination);
            } else {
                closed = true;
            }
        }
    }
    if (!generic.retry) EndRetries(info);
    if (closed) a->state = ZEL_TURNALLOCATIONSTATE_Closed;
    ZelMutexUnlock(&a->mutex);
    DisassociateAndCloseIfStopped(a);
    // closed and credentialsRequired exclude each other here, so the listener gets at most one of
    // these two notifications per response.
    if (closed) NotifyClosed(&self.p, status);
    if (generic.credentialsRequired) NotifyCredentialsRequired(&self.p, &destination, generic.realm);
    ZelSharedPtrDestruct(&destination);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

// Ends the start when the Allocate request itself fails without a usable answer. It reports a
// timeout, as StartTimerExpired does.
void AllocateResponseFailed(AllocationImpl *a)
{
    ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Allocation request failed");
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    // Whichever of the response, this failure and the start timer gets the lock first settles the
    // start. The others then find another state or an invalid method and do nothing, so the result
    // is reported once.
    const bool fail = a->state == ZEL_TURNALLOCATIONSTATE_Allocating && a->allocInfo.method != ZEL_STUNMESSAGE_METHOD_INVALID;
    if (fail) {
        a->allocInfo.method = ZEL_STUNMESSAGE_METHOD_INVALID;
        a->state = ZEL_TURNALLOCATIONSTATE_Closed;
    }
    ZelMutexUnlock(&a->mutex);
    if (fail) {
        DisassociateAndCloseIfStopped(a);
        EndStart(a, &self.p, false, ZEL_SOCKETSTATUS_ConnectionTimedOut);
    }
    ZelCallbackGuardLeaveCallback(&a->guard);
}

void RefreshResponseFailed(AllocationImpl *a, RequestInfo *info)
{
    ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Refresh request failed");
    Strong self(&a->selfRef);
    if (self.empty() || !ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    // Stopping counts too: if the terminating Refresh gets no answer, the allocation closes here
    // instead of staying in Stopping.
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

// Called with the outcome of the client's start. Allocations that were queued in WaitingForClient
// are started, or closed if the client failed.
bool HandlePendingAllocations(bool success, ClientImpl *c, ZelInt status)
{
    // Neither this function nor ClientImplStop unlocks the mutex afterwards; it is handed over
    // locked, and releasing it is left to ForListedAllocations.
    ZelMutexLock(&c->mutex);
    struct Start {
        bool closed;
        ZelSocketStatus status;
    };
    return ForListedAllocations(
        &c->allocations, &c->mutex, c->allocator, "client", c,
        [&](AllocationImpl *a) {
            Start r{false, ZEL_SOCKETSTATUS_Ok};
            // With success false the start isn't even attempted. An allocation that is the odd
            // half of a pair may get true here and move on to WaitingForPair instead of
            // Allocating.
            if (a->state == ZEL_TURNALLOCATIONSTATE_WaitingForClient && (!success || !StartTurnAllocation(a, &r.status))) {
                a->state = ZEL_TURNALLOCATIONSTATE_Closed;
                r.closed = true;
            }
            return r;
        },
        [&](const ZelSharedPtr *strong, Start r) {
            // A failed client start passes on the client's own status; otherwise the status of
            // this allocation's own attempt is used.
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
    // Set under c->mutex before the allocations are visited. ZelTurnAllocationStart checks the
    // state under the same mutex, so no new start can be queued behind the walk.
    c->state = ZEL_TURNCLIENTSTATE_Stopped;
    const bool listed = ForListedAllocations(
        &c->allocations, &c->mutex, c->allocator, "client", c,
        [](AllocationImpl *a) {
            // The old state is handed to the second callback, which needs it to choose the
            // notification: the state in the allocation itself is already Closed by then.
            const ZelTurnAllocationState s = a->state;
            a->state = ZEL_TURNALLOCATIONSTATE_Closed;
            return s;
        },
        [](const ZelSharedPtr *strong, ZelTurnAllocationState s) {
            // An allocation whose start was under way is owed a start result, while an established
            // one is told that it has closed.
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

// Passes the even half's result on to the odd half. It does nothing for an odd or unpaired
// allocation, or for an even one that has not been given a partner yet.
void HandleOtherAllocationStart(AllocationImpl *even, bool success, ZelInt status)
{
    ZelMutexLock(&even->mutex);
    const bool paired = even->inPortPair && even->evenPortInPair && even->otherAllocation.ref != nullptr;
    ZelSharedPtr odd;
    ZelSharedPtrConstructEmpty(&odd);
    // The partner is held weakly, so the two halves don't keep each other alive. The strong
    // reference taken here lasts until the end of the function.
    if (paired) ZelWeakPtrLock(&even->otherAllocation, &odd);
    ZelMutexUnlock(&even->mutex);
    if (!paired) return;
    if (ZelSharedPtrIsEmpty(&odd)) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Not starting other allocation in pair: expired");
        return;
    }
    AllocationImpl *o = AllocationOf(&odd);
    ZelMutexLock(&o->mutex);
    bool closed = false;
    ZelSocketStatus startStatus = ZEL_SOCKETSTATUS_Ok;
    // Only a partner that is already waiting is touched. One that is still Idle starts later on
    // its own call and checks the even half's state itself.
    if (o->state == ZEL_TURNALLOCATIONSTATE_WaitingForPair && (!success || !StartTurnAllocation(o, &startStatus))) {
        o->state = ZEL_TURNALLOCATIONSTATE_Closed;
        closed = true;
    }
    ZelMutexUnlock(&o->mutex);
    DisassociateAndCloseIfStopped(o);
    if (closed) NotifyStartComplete(&odd, false, status);
    ZelSharedPtrDestruct(&odd);
}

} // namespace zel::turnclient

extern "C" {

// Checks the arguments, builds the allocation and links it to its client and destination. The
// checks come before any allocation of memory, so a refusal has nothing to undo; each later
// failure takes down what was built so far and returns null.
ZelTurnAllocation *ZelTurnAllocationConstruct(ZelTurnAllocation *allocation, ZelTurnClient *client, ZelUint8 family,
                                              ZelUint8 protocol, ZelBool portPair, ZelTurnAllocation *otherAllocation,
                                              ZelTurnDestination *destination, ZelTurnAllocationListenerPlugIn *listener)
{
    // The protocol is the IP protocol number: 6 is TCP, 17 is UDP. Relayed TCP data comes over
    // connections and UDP data over channels, so each needs a different set of callbacks.
    if (protocol == 6) {
        if (listener->NewConnection == nullptr || listener->ConnectionConnectComplete == nullptr ||
            listener->ConnectionClosed == nullptr || listener->ConnectionDataReceived == nullptr) {
            ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Missing necessary listener plug-in callbacks for TURN/TCP allocation");
            return nullptr;
        }
    } else if (protocol == 17) {
        if (listener->ChannelConnectComplete == nullptr || listener->ChannelClosed == nullptr ||
            listener->DataReceived == nullptr) {
            ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Missing necessary listener plug-in callbacks for TURN/UCP allocation");
            return nullptr;
        }
    } else {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Unsupported transport type %d for TURN", int(protocol));
        return nullptr;
    }
    if (otherAllocation != nullptr && !portPair) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "non-NULL otherAllocation passed to TURN allocation when portPair==FALSE");
        return nullptr;
    }
    // Comes after the check above on purpose: a TCP request with portPair and a partner is
    // accepted with a warning and loses both, while a partner without portPair is refused.
    if (portPair && protocol == 6) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Ignoring port pair request for TURN/TCP allocation");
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
            ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "%s", refusal);
            return nullptr;
        }
    }
    ClientImpl *c = ClientOf(&client->core);
    ZelAllocator *allocator = c->allocator;
    AllocationImpl *a = static_cast<AllocationImpl *>(ZelAllocatorAllocate(allocator, sizeof(AllocationImpl)));
    if (a == nullptr) return nullptr;
    // Whatever isn't set below starts as zero: no connection, and no relayed or mapped address.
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
    // The timers get the raw pointer, so their callbacks must go through selfRef before they touch
    // anything else.
    ZelTimerConstruct(&a->refreshTimer, RefreshTimerExpired, a, c->timerManager);
    ZelTimerConstruct(&a->permissionTimer, PermissionTimerExpired, a, c->timerManager);
    ZelTimerConstruct(&a->startTimer, StartTimerExpired, a, c->timerManager);
    // The allocation keeps its destination and client alive until DisassociateAndCloseIfStopped
    // releases them; their lists hold only the nodes, without a reference.
    ZelSharedPtrConstructCopy(&a->destination, &destination->core);
    ZelSharedPtrConstructCopy(&a->client, &client->core);
    ZelSharedPtrConstructEmpty(&a->selfRef);
    ZelSharedPtrConstructEmpty(&a->otherAllocation);
    a->state = ZEL_TURNALLOCATIONSTATE_Idle;
    a->family = family;
    a->protocol = protocol;
    a->listener = listener;
    // The lifetime and refresh getters return infinity until a lifetime has been received and a
    // refresh scheduled.
    a->lifetime = ZEL_TIME_INFINITE;
    // 0x4000 is the lowest channel number that TURN allows.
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
    // On failure nothing outside has been touched yet: the allocation is on no list and the
    // partner doesn't point to it, so taking down its own parts is enough.
    if (ZelSharedPtrConstruct(&allocation->core, a, allocator, AllocationImplDestruct) == nullptr ||
        ZelSharedPtrIsEmpty(&allocation->core)) {
        ZelTimerDestruct(&a->refreshTimer);
        ZelTimerDestruct(&a->permissionTimer);
        ZelTimerDestruct(&a->startTimer);
        ZelSharedPtrDestruct(&a->destination);
        ZelSharedPtrDestruct(&a->client);
        ZelTurnStreamFramerDestruct(&a->framer);
        ZelCallbackGuardDestruct(&a->guard);
        ZelMutexDestruct(&a->mutex);
        ZelAllocatorDeallocate(allocator, a, sizeof *a);
        return nullptr;
    }
    // Weak, as a strong reference to itself would keep the allocation alive for ever.
    ZelWeakPtrConstructFromShared(&a->selfRef, &allocation->core);
    a->inPortPair = portPair;
    // Which half this is follows from the arguments. A, made with portPair and no partner, is the
    // even half; B, made next with A as its partner, is the odd half, and A's otherAllocation is
    // then set to B.
    a->evenPortInPair = portPair && otherAllocation == nullptr;
    if (otherAllocation != nullptr) {
        ZelWeakPtrConstructFromShared(&a->otherAllocation, &otherAllocation->core);
        AllocationImpl *other = AllocationOf(&otherAllocation->core);
        ZelMutexLock(&other->mutex);
        // An expired partner still leaves its weak reference to release before the field is
        // constructed again.
        if (other->otherAllocation.ref != nullptr) ZelWeakPtrRelease(&other->otherAllocation, "ZelTurnAllocationRefDestruct");
        ZelWeakPtrConstructFromShared(&other->otherAllocation, &allocation->core);
        ZelMutexUnlock(&other->mutex);
    }
    // Linked last, since a walk over the client's allocations can reach this one as soon as the
    // mutex is released. The two mutexes are taken one after the other, never nested.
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
    // Shares the same allocation instead of duplicating it: both handles see one state, and the
    // allocation lives until the last handle is destructed.
    ZelSharedPtrConstructCopy(&allocation->core, &source->core);
    return allocation;
}

void ZelTurnAllocationDestruct(ZelTurnAllocation *allocation) { ZelSharedPtrDestruct(&allocation->core); }

// Starts the allocation, or queues it if the client is not yet running. In both cases it returns
// true with status Ok, and the real outcome reaches the listener later.
ZelBool ZelTurnAllocationStart(ZelTurnAllocation *allocation, ZelSocketStatus *status)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    *status = ZEL_SOCKETSTATUS_Miscellaneous;
    ZelMutexLock(&a->mutex);
    // An empty client means the allocation has already been detached.
    if (a->state != ZEL_TURNALLOCATIONSTATE_Idle || ZelSharedPtrIsEmpty(&a->client)) {
        ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Not starting TURN allocation %p: already in state %u", static_cast<void *>(a),
                     unsigned(a->state));
        ZelMutexUnlock(&a->mutex);
        return false;
    }
    ZelSharedPtr client;
    ZelSharedPtrConstructCopy(&client, &a->client);
    // Unlocked before the client is locked, because where both are held the client's mutex comes
    // first, as in the queueing below.
    ZelMutexUnlock(&a->mutex);
    ClientImpl *c = ClientOf(&client);
    ZelMutexLock(&c->mutex);
    if (c->state == ZEL_TURNCLIENTSTATE_Idle || c->state == ZEL_TURNCLIENTSTATE_Starting) {
        ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "TURN allocation %p: client %p has not yet started; queueing allocation start",
                     static_cast<void *>(a), static_cast<void *>(c));
        ZelMutexLock(&a->mutex);
        // Set while c->mutex is still held. HandlePendingAllocations takes the same mutex, so it
        // can't walk the list between the check of the client's state and the queueing.
        a->state = ZEL_TURNALLOCATIONSTATE_WaitingForClient;
        ZelMutexUnlock(&a->mutex);
        *status = ZEL_SOCKETSTATUS_Ok;
        ZelMutexUnlock(&c->mutex);
        ZelSharedPtrDestruct(&client);
        return true;
    }
    if (c->state == ZEL_TURNCLIENTSTATE_Stopped) {
        ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Not starting TURN allocation %p: client %p has already stopped",
                     static_cast<void *>(a), static_cast<void *>(c));
        ZelMutexUnlock(&c->mutex);
        ZelSharedPtrDestruct(&client);
        return false;
    }
    ZelMutexUnlock(&c->mutex);
    ZelSharedPtrDestruct(&client);
    // The allocation was unlocked in between and may have been stopped meanwhile;
    // StartTurnAllocation checks the state again and refuses in that case.
    ZelMutexLock(&a->mutex);
    const bool ok = StartTurnAllocation(a, status);
    if (ok) *status = ZEL_SOCKETSTATUS_Ok;
    ZelMutexUnlock(&a->mutex);
    DisassociateAndCloseIfStopped(a);
    return ok;
}

// Ends the allocation in an orderly way: it goes to Stopping and tells the server with a
// terminating Refresh. The answer, or its failure, closes it later in the Refresh handlers.
// ZelTurnAllocationStopNow skips that exchange.
void ZelTurnAllocationStop(ZelTurnAllocation *allocation)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelTimerStop(&a->refreshTimer);
    ZelTimerStop(&a->permissionTimer);
    ZelTimerStop(&a->startTimer);
    ZelMutexLock(&a->mutex);
    a->refreshAt = ZEL_TIME_INFINITE;
    const ZelTurnAllocationState s = a->state;
    if (s == ZEL_TURNALLOCATIONSTATE_Stopping || s == ZEL_TURNALLOCATIONSTATE_Closed) {
        ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Not stopping TURN allocation %p: already in state %u", static_cast<void *>(a),
                     unsigned(s));
        ZelMutexUnlock(&a->mutex);
        return;
    }
    {
        OpenRequests open;
        RequestInfo *infos[4] = {&a->allocInfo, &a->refreshInfo, &a->refreshTerminateInfo, &a->createPermissionInfo};
        for (int i = 0; i < 4; ++i) open.Take(i, infos[i]);
        // Changed under the same lock that takes the requests, so an Allocate response arriving
        // now finds Stopping and is dropped.
        a->state = ZEL_TURNALLOCATIONSTATE_Stopping;
        ZelSharedPtr client;
        ZelSharedPtrConstructCopy(&client, &a->client);
        ZelMutexUnlock(&a->mutex);
        if (!ZelSharedPtrIsEmpty(&client)) open.Stop(ClientOf(&client));
        ZelSharedPtrDestruct(&client);
    }
    ZelMutexLock(&a->mutex);
    // The lock was released, so the allocation may have been closed meanwhile and the state is
    // tested again. Allocating counts as well as Allocated: the server may have granted the
    // Allocate although its answer hasn't been seen.
    if (a->state == ZEL_TURNALLOCATIONSTATE_Stopping &&
        (s == ZEL_TURNALLOCATIONSTATE_Allocated || s == ZEL_TURNALLOCATIONSTATE_Allocating))
        SendRefreshRequest(a, true);
    ZelMutexUnlock(&a->mutex);
    HandlePendingPermissions(&allocation->core);
    CloseAllChannels(&allocation->core, true);
    // While the terminating Refresh is pending the state is Stopping and this does nothing, which
    // keeps the connection open for the answer.
    DisassociateAndCloseIfStopped(a);
    // By enum order, the states up to WaitingForCredentials have not had a start result. The
    // listener gets it now, and an odd half waiting on this allocation is closed with the same
    // status.
    if (s <= ZEL_TURNALLOCATIONSTATE_WaitingForCredentials) {
        NotifyStartComplete(&allocation->core, false, ZEL_SOCKETSTATUS_SocketShutDown);
        HandleOtherAllocationStart(a, false, ZEL_SOCKETSTATUS_SocketShutDown);
    }
}

// Closes at once, without telling the server. It may follow ZelTurnAllocationStop to cut short the
// wait for the answer.
void ZelTurnAllocationStopNow(ZelTurnAllocation *allocation)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelTimerStop(&a->refreshTimer);
    ZelTimerStop(&a->permissionTimer);
    ZelTimerStop(&a->startTimer);
    // Done before a->mutex is taken: the guarded callbacks lock that mutex between entering and
    // leaving the guard, so a stop that waited for them with the mutex held would deadlock.
    ZelCallbackGuardStop(&a->guard);
    ZelMutexLock(&a->mutex);
    a->refreshAt = ZEL_TIME_INFINITE;
    const ZelTurnAllocationState s = a->state;
    // Only Closed is turned away; unlike in ZelTurnAllocationStop, Stopping goes on and is closed
    // here.
    if (s == ZEL_TURNALLOCATIONSTATE_Closed) {
        ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Not stopping TURN allocation %p: already in state %u", static_cast<void *>(a),
                     unsigned(s));
        ZelMutexUnlock(&a->mutex);
        return;
    }
    a->state = ZEL_TURNALLOCATIONSTATE_Closed;
    ZelMutexUnlock(&a->mutex);
    HandlePendingPermissions(&allocation->core);
    // The state is already Closed, so this call does the whole job, including stopping the
    // outstanding requests that ZelTurnAllocationStop has to take out itself.
    DisassociateAndCloseIfStopped(a);
    if (s <= ZEL_TURNALLOCATIONSTATE_WaitingForCredentials) {
        NotifyStartComplete(&allocation->core, false, ZEL_SOCKETSTATUS_SocketShutDown);
        HandleOtherAllocationStart(a, false, ZEL_SOCKETSTATUS_SocketShutDown);
    }
}

// Calls fn with a->mutex held, so the connection can't be taken away during the call; fn should be
// brief and not keep the pointer. The result is false without a connection, otherwise what fn
// returned.
ZelBool ZelTurnAllocationWithServerConnection(const ZelTurnAllocation *allocation,
                                              ZelBool (*fn)(ZelTransportConnection *connection, void *data), void *data)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelMutexLock(&a->mutex);
    const ZelBool ok = a->connection != nullptr && a->connection->connection != nullptr && fn(a->connection->connection, data);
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

// False means no relayed address has been received, and *address is then left untouched.
ZelBool ZelTurnAllocationGetRelayedAddress(const ZelTurnAllocation *allocation, ZelSocketAddress *address)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelMutexLock(&a->mutex);
    const ZelBool have = a->haveRelayedAddress;
    if (have) *address = a->relayedAddress;
    ZelMutexUnlock(&a->mutex);
    return have;
}

// Follows the same rule as the relayed address: *address is written only when the result is true.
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

// A point in monotonic time, not a delay. It is infinite when no refresh is scheduled: before the
// first success, while a Refresh sent by the timer is unanswered, and after a stop.
ZelTime ZelTurnAllocationGetRefreshTime(const ZelTurnAllocation *allocation)
{
    AllocationImpl *a = AllocationOf(&allocation->core);
    ZelMutexLock(&a->mutex);
    const ZelTime t = a->refreshAt;
    ZelMutexUnlock(&a->mutex);
    return t;
}

} // extern "C"
