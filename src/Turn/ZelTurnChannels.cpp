// Channels: binding a channel number to a peer, its refreshes, the data that peers send, and the
// channel calls.
#include "Turn/ZelTurnClientInternal.h"

using namespace zel::turnclient;

namespace {

ChannelImpl *ChannelOf(const ZelSharedPtr *p) { return static_cast<ChannelImpl *>(ZelSharedPtrGet(p)); }

// Clears the number in its node but leaves the node linked, so number 0 marks an entry that the
// number-based loops skip. The node itself is freed later by FreeChannelNode, once a new channel
// to the same peer is constructed. The callers hold the allocation mutex.
void RemoveChannelNumber(AllocationImpl *a, ZelUint16 number)
{
    if (number == 0) return;
    for (ChannelNode *n = a->channels; n != nullptr; n = n->next)
        if (n->number == number) n->number = 0;
}

// The two handles stand on the stack around references that the caller holds, and nothing is
// counted or released here. They serve for the length of the call, so a listener that wants to
// keep the channel has to take its own with ZelTurnChannelConstructCopy. Callers unlock the
// allocation mutex first, which lets the listener call back into the channel functions.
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
    // False means that nothing was sent, and the callers treat it as the end of the channel: they
    // drop the permission and set the state to Stopped. A closed allocation has no client, so it
    // ends up here as well.
    if (ch->state == ZEL_TURNCHANNELSTATE_Stopped) return false;
    if (ZelSharedPtrIsEmpty(&a->client) || ZelSharedPtrIsEmpty(&a->destination) || a->connection == nullptr) return false;
    ZelStunMessage msg;
    if (ZelStunMessageConstruct(&msg, ZEL_STUNMESSAGE_METHOD_ChannelBind, ZEL_STUNMESSAGE_CLASS_Request, a->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Could not construct TURN ChannelBind request");
        return false;
    }
    ZelStunAttribute number, peer;
    Bytes key{};
    bool haveKey = false;
    // The message must exist before its attributes, because the XOR-PEER-ADDRESS is encoded with
    // the transaction id of this message. The chain stops at the first failure, and the cleanup at
    // the end still runs.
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
        ZEL_LOG_SENT(zelTurnLogCategory, kTurnClientFile, "Sent TURN CHANNEL-BIND request binding %s to channel %#x for channel %p, allocation %p",
                     text, unsigned(ch->number), static_cast<void *>(ch), static_cast<void *>(a));
    }
    BytesClear(&key, a->allocator);
    ZelStunMessageDestruct(&msg);
    return ok;
}

/* The channels that hold a number. */
void TakeNumberedChannels(AllocationImpl *a, StrongCopy *copy)
{
    // A stopped channel whose number was cleared is left out. The result holds strong references,
    // so callers can walk it without the mutex while the list changes.
    TakeListed(a, &AllocationImpl::channels, [](const ChannelNode *p) { return p->number != 0; }, "channels", copy);
}

// Renews a binding by sending the same ChannelBind again. The timer is not restarted here:
// ChannelBindResponseReceived does that when the answer is a success, so each refresh depends on
// the one before it.
ZelBool ChannelRefreshTimerExpired(ZelTimer *, void *data)
{
    ChannelImpl *ch = static_cast<ChannelImpl *>(data);
    // The timer has only a raw pointer. Taking a strong reference keeps the channel alive through
    // the listener call, and an empty one means that its destruction has already begun.
    Strong self(&ch->selfRef);
    if (self.empty()) return false;
    AllocationImpl *a = AllocationOf(&ch->allocation);
    if (!ZelCallbackGuardEnterCallback(&a->guard)) return false;
    ZelMutexLock(&a->mutex);
    bool closed = false;
    // Only a Bound channel is refreshed, so a timer that fires just after a stop does nothing. The
    // listener already knows this channel as connected, so a failed send is reported as closed and
    // not as a failed connect.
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

// Runs when the last strong reference goes. It detaches the channel from the allocation under the
// lock, cancels an outstanding bind after unlocking, and then frees the memory.
void ChannelImplDestruct(void *object, ZelAllocator *allocator)
{
    ChannelImpl *ch = static_cast<ChannelImpl *>(object);
    ZelTimerDestruct(&ch->refreshTimer);
    AllocationImpl *a = AllocationOf(&ch->allocation);
    ZelMutexLock(&a->mutex);
    ZelDataBuffer id{};
    // A method other than INVALID means that a bind is outstanding. Its transaction id is copied
    // while the lock is held, because the request is stopped only after the unlock.
    if (ch->channelBindInfo.method != ZEL_STUNMESSAGE_METHOD_INVALID) ZelDataBufferConstructCopy(&id, &ch->channelBindInfo.transactionId);
    ch->channelBindInfo.method = ZEL_STUNMESSAGE_METHOD_INVALID;
    ZelSharedPtr client;
    ZelSharedPtrConstructCopy(&client, &a->client);
    // This must come before the memory is freed: ChannelBoundFor and FindOutstandingChannelBind
    // read the channel through its node whenever the number is not 0.
    RemoveChannelNumber(a, ch->number);
    // A channel holds a permission only while Binding or Bound. Code that moves it to Stopped from
    // those states removes the permission at that moment, so it is not removed twice.
    if (ch->state == ZEL_TURNCHANNELSTATE_Binding || ch->state == ZEL_TURNCHANNELSTATE_Bound) RemovePermission(&ch->peer.ip, a, true);
    ZelMutexUnlock(&a->mutex);
    if (id.impl != nullptr && !ZelSharedPtrIsEmpty(&client)) ZelStunEndpointStopRequest(&ClientOf(&client)->endpoint, &id);
    ZelDataBufferDestruct(&id);
    ZelSharedPtrDestruct(&client);
    RequestInfoClear(&ch->channelBindInfo);
    ZelWeakPtrRelease(&ch->selfRef, "ZelTurnChannelImplDestruct");
    // The allocation owns the mutex used above, and this may be its last reference, so it is
    // released once nothing more is needed from it.
    ZelSharedPtrDestruct(&ch->allocation);
    ZelAllocatorDeallocate(allocator, ch, sizeof *ch);
}

} // namespace

namespace zel::turnclient {

// Compares the IP address only, not the port. With a Waiting channel to port 4000 and a Bound one
// to port 5000 of the same IP, the result is true. The caller holds the allocation mutex.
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

// The caller holds the mutex and can destruct channel whatever the result, since it is constructed
// empty first. The bind pointer means something only when the result is true, as the loop also
// sets it for channels it passes over.
bool FindOutstandingChannelBind(AllocationImpl *a, ZelSharedPtr *channel, RequestInfo **bind)
{
    ZelSharedPtrConstructEmpty(channel);
    for (ChannelNode *n = a->channels; n != nullptr; n = n->next) {
        if (n->number == 0) continue;
        *bind = &static_cast<ChannelImpl *>(n->ref.object)->channelBindInfo;
        if ((*bind)->method == ZEL_STUNMESSAGE_METHOD_INVALID) continue;
        // The reference stays empty if the last strong one has gone and the destruction is still
        // waiting for the mutex. The result is true even then, with bind pointing into that
        // channel.
        ZelWeakPtrLock(&n->ref, channel);
        return true;
    }
    return false;
}

// Walks the links rather than the nodes, so removing the head needs no special case. The node is
// gone on return, so a loop that calls this must not read its next pointer; the callers here break
// out at once.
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

// Settles the channels that were created before the allocation was ready. If the allocation is now
// Allocated, each Waiting channel gets its permission and its first bind; in another state, or
// when a step fails, it is stopped and reported as a failed connect.
void HandlePendingChannels(const ZelSharedPtr *strong)
{
    AllocationImpl *a = AllocationOf(strong);
    StrongCopy copy;
    TakeNumberedChannels(a, &copy);
    for (ZelSizeT i = 0; i < copy.count; ++i) {
        ChannelImpl *ch = ChannelOf(&copy.refs[i]);
        ZelMutexLock(&a->mutex);
        // The mutex is taken anew for each channel, so one may have been stopped since the list
        // was copied, for instance by the listener during an earlier turn of this loop.
        if (ch->state != ZEL_TURNCHANNELSTATE_Waiting) {
            ZelMutexUnlock(&a->mutex);
            continue;
        }
        bool failed = true;
        if (a->state == ZEL_TURNALLOCATIONSTATE_Allocated && AddPermission(&ch->peer.ip, a, true)) {
            // The state is set ahead of the send because ChannelBindResponseReceived ignores
            // answers for a channel that is neither Binding nor Bound.
            ch->state = ZEL_TURNCHANNELSTATE_Binding;
            failed = !SendChannelBindRequest(a, ch);
            if (failed) RemovePermission(&ch->peer.ip, a, true);
        }
        if (failed) ch->state = ZEL_TURNCHANNELSTATE_Stopped;
        ZelMutexUnlock(&a->mutex);
        if (failed) NotifyChannelConnectComplete(a, strong, &copy.refs[i], false, ZEL_SOCKETSTATUS_Miscellaneous);
    }
}

// Stops the numbered channels; with includeWaiting false, the Waiting ones are left for
// HandlePendingChannels. The event follows the earlier state: Binding gives a failed connect,
// Bound gives a close, and a Waiting or already Stopped channel gives none.
void CloseAllChannels(const ZelSharedPtr *strong, bool includeWaiting)
{
    AllocationImpl *a = AllocationOf(strong);
    StrongCopy copy;
    TakeNumberedChannels(a, &copy);
    for (ZelSizeT i = 0; i < copy.count; ++i) {
        ChannelImpl *ch = ChannelOf(&copy.refs[i]);
        ZelTimerStop(&ch->refreshTimer);
        ZelMutexLock(&a->mutex);
        // Kept in a local because the state is overwritten below, while the choice of event is
        // made after the unlock.
        const ZelTurnChannelState s = ch->state;
        if (s == ZEL_TURNCHANNELSTATE_Binding || s == ZEL_TURNCHANNELSTATE_Bound) RemovePermission(&ch->peer.ip, a, true);
        if (includeWaiting || s != ZEL_TURNCHANNELSTATE_Waiting) ch->state = ZEL_TURNCHANNELSTATE_Stopped;
        ZelMutexUnlock(&a->mutex);
        if (s == ZEL_TURNCHANNELSTATE_Binding) NotifyChannelConnectComplete(a, strong, &copy.refs[i], false, ZEL_SOCKETSTATUS_SocketShutDown);
        else if (s == ZEL_TURNCHANNELSTATE_Bound) NotifyChannelClosed(a, strong, &copy.refs[i], ZEL_SOCKETSTATUS_SocketShutDown);
    }
}

// Handles the answer to a first bind and to a refresh alike. For example, a success while Binding
// leads to Bound and a connect event, a success while Bound only restarts the timer, and a final
// error while Bound leads to Stopped and a closed event.
void ChannelBindResponseReceived(ChannelImpl *ch, ZelStunMessage *msg)
{
    Strong self(&ch->selfRef);
    if (self.empty()) return;
    AllocationImpl *a = AllocationOf(&ch->allocation);
    if (!ZelCallbackGuardEnterCallback(&a->guard)) return;
    ZelMutexLock(&a->mutex);
    RequestInfo *info = &ch->channelBindInfo;
    // Drops an answer that comes after a stop or that does not match the outstanding request, such
    // as a late reply to an earlier one.
    if ((ch->state != ZEL_TURNCHANNELSTATE_Binding && ch->state != ZEL_TURNCHANNELSTATE_Bound) || !ResponseMatches(info, msg)) {
        ZelMutexUnlock(&a->mutex);
        ZelCallbackGuardLeaveCallback(&a->guard);
        return;
    }
    // Marked as free before the response is read, because the retry callback passed below sends a
    // new bind through the same RequestInfo, and a send expects the method to be INVALID.
    info->method = ZEL_STUNMESSAGE_METHOD_INVALID;
    const ZelTurnChannelState before = ch->state;
    bool connected = false;
    OwnedResponse r;
    ReadOwnedResponse(a, info, msg, ZEL_STUNMESSAGE_METHOD_ChannelBind, kChannelBindTexts, [&] { return SendChannelBindRequest(a, ch); },
                      &r);
    bool &failed = r.failed;
    const ZelInt status = r.status;
    if (r.success) {
        // A success that carries an unsupported mandatory attribute is turned into a failure. As
        // failed is a reference into r, the cleanup below sees the change.
        failed = !OnlyOptionalAttributes(msg, kChannelBindTexts.unsupported);
        if (!failed) {
            ZelTimerStart(&ch->refreshTimer, kChannelRefresh);
            ClientImpl *c = ClientOf(&a->client);
            ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Successful TURN ChannelBind for %s channel 0x%04x, connected over %s",
                         ProtocolName(a->protocol), unsigned(ch->number), c->transport->plugIn->GetName(c->transport));
            if (ch->state == ZEL_TURNCHANNELSTATE_Binding) {
                ch->state = ZEL_TURNCHANNELSTATE_Bound;
                // Only a permission still in ChannelPending moves on to ChannelInstalled; one in
                // another state is left as it is.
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
    // While a retry is under way its state must survive for the next answer; otherwise the
    // exchange is over.
    if (!r.generic.retry) EndRetries(info);
    ZelMutexUnlock(&a->mutex);
    // The events come after the unlock but inside the callback guard, and self keeps the channel
    // alive even if the listener lets go of its handle.
    if (connected) NotifyChannelConnectComplete(a, &ch->allocation, &self.p, true, 0);
    if (failed) {
        if (before == ZEL_TURNCHANNELSTATE_Binding) NotifyChannelConnectComplete(a, &ch->allocation, &self.p, false, status);
        else NotifyChannelClosed(a, &ch->allocation, &self.p, status);
    }
    if (r.generic.credentialsRequired) NotifyCredentialsRequired(&ch->allocation, &r.destination, r.generic.realm);
    ZelCallbackGuardLeaveCallback(&a->guard);
}

// Ends a bind that got no answer, with a timeout status. It acts only if the bind is still
// outstanding, so a request that was already answered does not close the channel.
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

// Delivers peer data that arrived without a channel. The message must have a DATA attribute, a
// readable peer address and a permission for that peer; otherwise it is dropped with a warning.
void DataIndicationReceived(const ZelSharedPtr *strong, ZelStunMessage *msg, const ZelSocketPacketInfo *extra)
{
    AllocationImpl *a = AllocationOf(strong);
    const ZelStunAttribute *peer = nullptr, *data = nullptr;
    ZelVector_ZelStunAttribute *attrs = ZelStunMessageGetAttributes(msg);
    for (ZelSizeT i = 0; attrs->begin + i < attrs->end; ++i) {
        const ZelStunAttribute *attr = &attrs->begin[i];
        // Types below 0x8000 are mandatory to understand in STUN, so an unknown one rejects the
        // whole message, while one such as 0x8022 is skipped. If an attribute is repeated, the
        // last one counts.
        if (attr->type == ZEL_STUNATTRIBUTETYPE_XorPeerAddress) peer = attr;
        else if (attr->type == ZEL_STUNATTRIBUTETYPE_Data) data = attr;
        else if (attr->type != ZEL_STUNATTRIBUTETYPE_MessageIntegrity && attr->type < 0x8000) {
            ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Received DATA indication included unsupported non-optional attribute 0x%04x",
                            unsigned(attr->type));
            return;
        }
    }
    if (data == nullptr) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Received DATA indication did not include DATA attribute.");
        return;
    }
    const ZelSocketAddress *address = peer != nullptr ? ZelStunAttributeGetAddress(peer) : nullptr;
    if (address == nullptr) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Received DATA indication did not include XOR-PEER-ADDRESS attribute.");
        return;
    }
    ZelMutexLock(&a->mutex);
    // Permissions are looked up by IP, so data from another port of a permitted peer is accepted.
    const bool permitted = FindPermission(a, &address->ip) != nullptr;
    ZelMutexUnlock(&a->mutex);
    if (!permitted) {
        char text[48];
        ZelSocketAddressAsStr(address, text, sizeof text);
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Ignoring received DATA indication: no permission installed for XOR-PEER-ADDRESS %s",
                        text);
        return;
    }
    ZelTurnAllocation handle{*strong};
    // The null channel tells the listener that the data came by indication. The payload and the
    // address point into the message, so they are valid only during the call.
    a->listener->DataReceived(a->listener, &handle, data->value.data, data->value.length, nullptr, address,
                              const_cast<ZelSocketPacketInfo *>(extra));
}

void ChannelDataReceived(const ZelSharedPtr *strong, const ZelUint8 *bytes, ZelUint length, const ZelSocketPacketInfo *extra)
{
    AllocationImpl *a = AllocationOf(strong);
    // This test has to come first: the length is unsigned, so length - 4 below would wrap to a
    // huge value for a shorter packet.
    if (length < 4) {
        ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Received non-stun packet has length %zu, too short to be ChannelData message.",
                     static_cast<size_t>(length));
        return;
    }
    // Both header fields are big-endian. The bytes 40 01 00 05 give channel 0x4001 and 5 data
    // bytes. A packet of 12 bytes then passes, as 5 is not above 8, and the 3 bytes after the data
    // are not delivered; one of 8 bytes is dropped.
    const ZelUint16 number = ZelUint16((bytes[0] << 8) | bytes[1]);
    const ZelUint declared = ZelUint((bytes[2] << 8) | bytes[3]);
    if (declared > length - 4) {
        ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Received ChannelData message has length %zu, but internal length field specifies %u.",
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
        ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Received ChannelData for unknown channel 0x%04x", unsigned(number));
    } else if (ZelSharedPtrIsEmpty(&channel)) {
        ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Received ChannelData for expired channel 0x%04x", unsigned(number));
    } else if (ChannelOf(&channel)->state != ZEL_TURNCHANNELSTATE_Binding && ChannelOf(&channel)->state != ZEL_TURNCHANNELSTATE_Bound) {
        ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Received ChannelData for channel 0x%04x in state %d", unsigned(number),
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
    // Done after the unlock, because letting go of the last reference runs ChannelImplDestruct,
    // which locks the same mutex.
    ZelSharedPtrDestruct(&channel);
}

} // namespace zel::turnclient

extern "C" {

// Gives one channel per peer address and port: if a live one exists, the caller gets another
// reference to it and the userData argument is not used. Otherwise a new channel is numbered and
// listed, and is bound at once if the allocation is Allocated, or left Waiting if not.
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
        // The old channel is dying. With number 0 it no longer needs its node. With a number, its
        // destruction has still to clear the entry, so only the peer is overwritten, to keep later
        // searches from finding it.
        if (n->number == 0) FreeChannelNode(a, n);
        else ZelSocketAddressConstructFromString(&n->peer, "0.0.0.0:0"); /* its number entry stays until it is destroyed */
        break;
    }
    // A closed allocation has let its client go, and the timers a channel's refresh needs with it.
    if (ZelSharedPtrIsEmpty(&a->client)) {
        ZelMutexUnlock(&a->mutex);
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Cannot create TURN channel when allocation is stopping/stopped");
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
    // The channel holds a strong reference to its allocation, while the allocation's nodes hold
    // only weak ones to channels, so the two do not keep each other alive.
    ZelSharedPtrConstructCopy(&ch->allocation, &allocation->core);
    ZelTimerConstruct(&ch->refreshTimer, ChannelRefreshTimerExpired, ch, ClientOf(&a->client)->timerManager);
    if (ZelSharedPtrConstruct(&channel->core, ch, a->allocator, ChannelImplDestruct) == nullptr || ZelSharedPtrIsEmpty(&channel->core)) {
        // The shared pointer did not take the channel over, so its parts are undone by hand. Once
        // it has, ChannelImplDestruct does this work, and later failures must not go through fail.
        ZelTimerDestruct(&ch->refreshTimer);
        ZelSharedPtrDestruct(&ch->allocation);
        goto fail;
    }
    ZelWeakPtrConstructFromShared(&ch->selfRef, &channel->core);
    // Protocol 17 is UDP. In the refused cases below, result stays null and number stays 0, so the
    // destruction has no list entry to clear.
    if (a->protocol != 17) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "TURN/TCP must use connections, not channels");
    } else if (a->state == ZEL_TURNALLOCATIONSTATE_Stopping || a->state == ZEL_TURNALLOCATIONSTATE_Closed) {
        ZEL_LOG_WARNING(zelTurnLogCategory, kTurnClientFile, "Cannot create TURN channel when allocation is stopping/stopped");
    } else if (a->nextChannelNumber >= 0x8000) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Cannot create TURN channel: next channel ID is 0x%04x, out of valid range",
                      unsigned(a->nextChannelNumber));
    } else if (a->state == ZEL_TURNALLOCATIONSTATE_Allocated && !AddPermission(&peer->ip, a, true)) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile, "Error inserting TURN channel ref into channel map: insert failure");
    } else {
        // On an Allocated allocation the permission has just been added by the test above.
        // Otherwise the channel stays Waiting, and HandlePendingChannels adds the permission
        // later.
        const bool bind = a->state == ZEL_TURNALLOCATIONSTATE_Allocated;
        if (bind) ch->state = ZEL_TURNCHANNELSTATE_Binding;
        // Numbers only count upward and are not given back, even if the bind below fails. The last
        // one handed out is 0x7fff; the counter is then 0x8000 and the next call is refused.
        ch->number = a->nextChannelNumber++;
        ZelWeakPtrConstructFromShared(&node->ref, &channel->core);
        node->number = ch->number;
        node->peer = *peer;
        node->next = a->channels;
        a->channels = node;
        // The list owns the node now, so the cleanup after the unlock must not free it.
        node = nullptr;
        if (!bind || SendChannelBindRequest(a, ch)) {
            result = channel;
        } else {
            // Takes back all that was done above. With the state Stopped and the number 0,
            // ChannelImplDestruct will not remove the permission a second time.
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
    // The failed channel is destroyed through its only handle, and outside the lock, since the
    // destructor takes the mutex.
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

// Destroying the last handle also cancels an outstanding bind and drops the permission, without a
// listener event from ChannelImplDestruct.
void ZelTurnChannelDestruct(ZelTurnChannel *channel) { ZelSharedPtrDestruct(&channel->core); }

// Puts a 4-byte ChannelData header in front of the caller's buffers and sends them as one packet.
// The result is false for a stopped channel, too much data, failed memory, or an allocation
// without a client or connection.
ZelBool ZelTurnChannelSendMsg(ZelTurnChannel *channel, const ZelGatherBuffer *buffers, ZelUint count)
{
    ChannelImpl *ch = ChannelOf(&channel->core);
    AllocationImpl *a = AllocationOf(&ch->allocation);
    ZelMutexLock(&a->mutex);
    if (ch->state == ZEL_TURNCHANNELSTATE_Stopped) {
        ZEL_LOG_INFO(zelTurnLogCategory, kTurnClientFile, "Not sending data on stopped TURN channel");
        ZelMutexUnlock(&a->mutex);
        return false;
    }
    ZelSizeT total = 0;
    for (ZelUint i = 0; i < count; ++i) total += buffers[i].length;
    if (total > kMaxChannelData) {
        ZEL_LOG_ERROR(zelTurnLogCategory, kTurnClientFile,
                      "Unable to send message on turn channel 0x%04x: length %zu is greater than maximum TURN channel length %u",
                      unsigned(ch->number), static_cast<size_t>(total), kMaxChannelData);
        ZelMutexUnlock(&a->mutex);
        return false;
    }
    // Number and length are written high byte first: channel 0x4001 with 300 bytes of data gives
    // 40 01 01 2c.
    const ZelUint8 header[4] = {ZelUint8(ch->number >> 8), ZelUint8(ch->number), ZelUint8(total >> 8), ZelUint8(total)};
    constexpr ZelUint kOnStack = 15;
    ZelGatherBuffer local[kOnStack];
    ZelGatherBuffer *vector = local;
    // One entry goes to the header, so up to 14 caller buffers fit on the stack and a 15th moves
    // the vector to the heap.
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

// Ends the channel at the caller's wish and sends no listener event of its own. With the number
// cleared, later ChannelData for it is logged as unknown, and CloseAllChannels passes it by.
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
    // Our own reference keeps the endpoint alive after the unlock, when the allocation may let its
    // client go.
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

// Gives 0 once the channel has been stopped with ZelTurnChannelStop.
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

// Needs no lock, because the peer is set during construction and nothing here changes it
// afterwards; the address overwritten in ZelTurnChannelConstruct is the node's own copy.
void ZelTurnChannelGetPeer(const ZelTurnChannel *channel, ZelSocketAddress *peer) { *peer = ChannelOf(&channel->core)->peer; }

} // extern "C"
