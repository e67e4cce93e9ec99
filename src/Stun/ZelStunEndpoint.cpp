// The STUN endpoint: client transactions with retransmission, stateless responses and
// indications, and the receive paths of datagrams and streams.
#include "Stun/ZelStunEndpoint.h"

#include <sys/uio.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Os/ZelThread.h"
#include "Os/ZelTime.h"
#include "Stun/ZelStunModule.h"
#include "Transport/ZelTransportAddress.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelUnorderedImpl.h"

namespace {

constexpr const char *kFile = "Stun/ZelStunEndpoint";
// ZelTime counts in nanoseconds, so one millisecond is 1,000,000. The timeouts below are written
// as multiples of this.
constexpr ZelTime kMs = 1000000;
// The wait after the first transmission. SendRequest doubles it for each later one by shifting it
// left by the number of transmissions already made.
constexpr ZelTime kInitialTimeout = 100 * kMs;
constexpr ZelTime kFinalWaitUnreliable = 1600 * kMs;
// This equals the whole unreliable schedule: 100 + 200 + 400 + 800 + 1600 + 3200 ms of doubling
// waits plus the final 1600 ms make 7900 ms. A request therefore times out after the same span on
// either kind of transport. If one of the timing constants changes, this one has to be worked out
// again.
constexpr ZelTime kFinalWaitReliable = 7900 * kMs;
constexpr ZelUint kUnreliableTransmissions = 7;
constexpr ZelUint kTransactionBuckets = 16;

using Map = ZelUnordered_ZelDataBuffer__ZelStunClientState;
using MapIt = ZelUnorderedIterator_ZelDataBuffer__ZelStunClientState;
using Pair = ZelPair_ZelDataBuffer__ZelStunClientState;

// Declared ahead of its definition because ClientStateConstructCopy has to name it as the timer
// callback.
ZelBool RetransmitRequest(ZelTimer *timer, void *data);

// XORs the four 32-bit words in bytes 0 to 15 of the id, so words 1, 2, 4 and 8 give 15. The
// assert fires on any other id length, which is why FindTransaction and the public send check the
// length before they touch the map.
ZelUint HashTransactionId(const ZelDataBuffer *id)
{
    ZEL_ASSERT_TEXT(id->length == ZEL_STUN_TRANSACTION_ID_SIZE_, "ZelDataBufferGetLength(key) == ZEL_STUN_TRANSACTION_ID_SIZE_",
                    "HashTransactionId", kFile);
    return ZelDataBufferLoad32_(id->data) ^ ZelDataBufferLoad32_(id->data + 4) ^ ZelDataBufferLoad32_(id->data + 8) ^
           ZelDataBufferLoad32_(id->data + 12);
}

// Tells the map how to hold its keys. Keys are reference-sharing buffer copies, so each slot owns
// one reference and has to give it back through Destroy.
struct IdTraits {
    using Type = ZelDataBuffer;
    static bool Copy(ZelDataBuffer *slot, const ZelDataBuffer *src)
    {
        ZelDataBufferConstructCopy(slot, src);
        return true;
    }
    static bool Assign(ZelDataBuffer *x, const ZelDataBuffer *src)
    {
        // The new reference is taken before the old one is released. If both arguments name the
        // same buffer, releasing first could drop the last reference and leave nothing to copy.
        ZelDataBuffer copy;
        ZelDataBufferConstructCopy(&copy, src);
        ZelDataBufferDestruct(x);
        *x = copy;
        return true;
    }
    static void Destroy(ZelDataBuffer *x) { ZelDataBufferDestruct(x); }
    static bool Equal(const ZelDataBuffer *a, const ZelDataBuffer *b)
    {
        ZEL_ASSERT_TEXT(a->length == ZEL_STUN_TRANSACTION_ID_SIZE_ && b->length == ZEL_STUN_TRANSACTION_ID_SIZE_,
                        "ZelDataBufferGetLength(key) == ZEL_STUN_TRANSACTION_ID_SIZE_", "TransactionIdEqual", kFile);
        // Compares the full id. The hash folds 16 bytes into 4, so different ids can share a
        // bucket and only this comparison tells them apart.
        return std::memcmp(a->data, b->data, ZEL_STUN_TRANSACTION_ID_SIZE_) == 0;
    }
};

// Releases what a state owns: its timer, two buffer references and the password. The connection,
// endpoint and user data pointers are borrowed and are left alone.
void ClientStateDestruct(ZelStunClientState *s)
{
    ZelTimerDestruct(&s->timer);
    ZelDataBufferDestruct(&s->transactionId);
    ZelDataBufferDestruct(&s->request);
    ZelStringDestruct(&s->password);
}

// A copy with a new timer on the endpoint's timer manager; the buffers are shared.
bool ClientStateConstructCopy(ZelStunClientState *s, const ZelStunClientState *orig)
{
    // A pending timer carries the address of the original record as its callback data, so only a
    // state whose timer is idle may be copied. The public send keeps to this by starting the timer
    // only on the copy already stored in the map.
    ZEL_ASSERT_TEXT(!ZelTimerPending(&orig->timer), "!ZelTimerPending(&orig->timer)", "ZelStunClientStateConstructCopy", kFile);
    // The password copy is the one step here whose failure is checked, and it comes first, so
    // returning false leaves nothing behind to undo.
    if (ZelStringConstructCopy(&s->password, &orig->password) == nullptr) return false;
    // The callback data is the new record's own address. RetransmitRequest relies on this when it
    // compares that address with the record it finds in the map.
    ZelTimerConstruct(&s->timer, RetransmitRequest, s, orig->endpoint->timerManager);
    s->deadline = orig->deadline;
    ZelDataBufferConstructCopy(&s->transactionId, &orig->transactionId);
    ZelDataBufferConstructCopy(&s->request, &orig->request);
    s->acceptUnsignedErrorResponse = orig->acceptUnsignedErrorResponse;
    s->connection = orig->connection;
    s->retransmissionCount = orig->retransmissionCount;
    s->endpoint = orig->endpoint;
    s->userData = orig->userData;
    s->stopping = orig->stopping;
    return true;
}

// Tells the map how to hold its values. Copying goes through ClientStateConstructCopy because a
// plain byte copy would leave the timer tied to the address of the source.
struct StateTraits {
    using Type = ZelStunClientState;
    static bool Copy(ZelStunClientState *slot, const ZelStunClientState *src) { return ClientStateConstructCopy(slot, src); }
    static void Destroy(ZelStunClientState *x) { ClientStateDestruct(x); }
};

} // namespace

ZEL_UNORDERED_DEFINE(ZelDataBuffer, ZelStunClientState, IdTraits, StateTraits, "Stun/ZelStunEndpoint")

namespace {

// ---- small helpers ----

ZelStunEndpoint *EndpointOf(ZelTransportReceiver *receiver)
{
    // The transport is given the address of the endpoint's receiver field, so subtracting the
    // field's offset leads back to the endpoint. It works only for receivers embedded in a
    // ZelStunEndpoint.
    return reinterpret_cast<ZelStunEndpoint *>(reinterpret_cast<char *>(receiver) - offsetof(ZelStunEndpoint, receiver));
}

bool IsReliable(ZelStunEndpoint *ep) { return ep->transport->plugIn->IsReliable(ep->transport); }
// A reliable transport delivers the request itself, so it is sent once and then only waited for.
// An unreliable one gets up to seven transmissions.
ZelUint MaxTransmissions(ZelStunEndpoint *ep) { return IsReliable(ep) ? 1 : kUnreliableTransmissions; }

const char *TransportName(ZelStunEndpoint *ep)
{
    return ep->transport->plugIn->GetName != nullptr ? ep->transport->plugIn->GetName(ep->transport) : "";
}

// Returned by value so that the helpers below can be used directly as log arguments. The text
// lives until the end of the full expression, which covers the ZelLogPrintf call.
struct Text {
    char text[ZEL_SOCKETADDRESS_MAX_TEXT + 16];
};

Text SocketText(ZelStunEndpoint *ep)
{
    // Starts zeroed, so a socket without a known local address is logged as an empty string. The
    // address is destructed only where GetLocalAddress succeeded and filled it.
    Text t{};
    ZelTransportAddress local;
    const ZelTransportSocketPlugIn *p = ep->transportSocket->plugIn;
    if (p->GetLocalAddress != nullptr && p->GetLocalAddress(ep->transportSocket, &local)) {
        const ZelSocketAddress *sa = ZelTransportAddressGetAddress(&local);
        if (sa != nullptr) ZelSocketAddressAsStr(sa, t.text, sizeof t.text);
        ZelTransportAddressDestruct(&local);
    }
    return t;
}

// Reads through the connection, so callers that pass a stored connection pointer hold the endpoint
// lock: ZelStunEndpointCloseConnection clears that pointer under the same lock before it destroys
// the connection.
Text ConnectionText(const ZelTransportConnection *c)
{
    Text t{};
    if (c == nullptr) {
        std::strcpy(t.text, "[deleted]");
    } else if (c->plugIn->GetRemoteAddressStr != nullptr) {
        c->plugIn->GetRemoteAddressStr(const_cast<ZelTransportConnection *>(c), t.text, sizeof t.text);
    }
    return t;
}

Text AddressText(const ZelTransportAddress *a)
{
    Text t{};
    // A null address, or one that has no socket address behind it, gives an empty text instead of
    // a failure.
    const ZelSocketAddress *sa = a != nullptr ? ZelTransportAddressGetAddress(a) : nullptr;
    if (sa != nullptr) ZelSocketAddressAsStr(sa, t.text, sizeof t.text);
    return t;
}

struct IdText {
    char text[ZEL_STUN_TRANSACTION_ID_TEXT_SIZE];
};

IdText PrintId(const ZelDataBuffer *id)
{
    IdText t{};
    ZelStunMessagePrintTransactionId(id, t.text, sizeof t.text);
    return t;
}

const char *ClassText(ZelUint16 cls)
{
    switch (cls) {
    case ZEL_STUNMESSAGE_CLASS_Request:
        return "request";
    case ZEL_STUNMESSAGE_CLASS_SuccessResponse:
        return "success response";
    case ZEL_STUNMESSAGE_CLASS_ErrorResponse:
        return "error response";
    case ZEL_STUNMESSAGE_CLASS_Indication:
        return "indication";
    default:
        return "unknown class";
    }
}

// Lets callers skip building address and id texts when the level is switched off, which matters on
// paths that run for each packet.
bool LogOn(ZelUint level) { return ZelLogQuickTest_(level, zelStunLogCategory); }

// ---- callbacks that do nothing, for those the owner leaves out ----

void NoStartComplete(ZelStunEndpoint *, ZelBool, ZelSocketStatus) {}
void NoSocketClosed(ZelStunEndpoint *, ZelSocketStatus) {}
// A null result from the new-connection callback means refusal, so this default has to return
// something that is not null. The endpoint pointer serves as that value and becomes the
// connection's user data.
void *AcceptEveryConnection(ZelStunEndpoint *ep, ZelStunConnection *) { return ep; }
void NoConnectComplete(ZelStunEndpoint *, ZelStunConnection *, void *, ZelBool, ZelSocketStatus) {}
void NoConnectionClosed(ZelStunEndpoint *, ZelStunConnection *, void *, ZelInt) {}

// ---- connections ----

ZelStunConnectionFraming FramingOf(ZelStunEndpoint *ep)
{
    // Datagram and message-preserving transports already deliver whole packets and need no framer.
    // A byte stream stays Undecided until the owner supplies a framer or UseOwnFramer installs the
    // STUN one.
    if (ep->transport->plugIn->IsDatagram(ep->transport)) return ZEL_STUNCONNECTION_FRAMING_Datagram;
    if (ep->transport->plugIn->PreservesMessageBoundaries(ep->transport)) return ZEL_STUNCONNECTION_FRAMING_Messages;
    return ZEL_STUNCONNECTION_FRAMING_Undecided;
}

// Returns a record the caller owns, or null when the allocation or its guard fails. The transport
// connection may be null, as it is for outbound connections that do not have one yet.
ZelStunConnection *NewConnectionRecord(ZelStunEndpoint *ep, ZelTransportConnection *tc, void *userData)
{
    auto *c = static_cast<ZelStunConnection *>(ZelAllocatorAllocate(ep->allocator, sizeof(ZelStunConnection)));
    if (c == nullptr) return nullptr;
    // Zeroing gives the fields not set below their starting values: no framer, no pending close
    // and no pass-through.
    std::memset(static_cast<void *>(c), 0, sizeof *c);
    if (ZelCallbackGuardConstruct(&c->guard, ep->allocator) == nullptr) {
        ZelAllocatorDeallocate(ep->allocator, c, sizeof *c);
        return nullptr;
    }
    c->connection = tc;
    c->userData = userData;
    ZelDataBufferConstruct(&c->receiveBuffer, 0, ep->allocator);
    c->framing = FramingOf(ep);
    c->endpoint = ep;
    return c;
}

// Frees the record but not the transport connection, which is destroyed separately. An external
// framer belongs to the owner and is not destructed either. No callback may still be inside the
// connection's guard when this runs.
void FreeConnection(ZelStunEndpoint *ep, ZelStunConnection *c)
{
    // Framing is Stun exactly while ownFramer is constructed. The code that destructs the framer
    // earlier changes the framing with it, so the framer is not destructed a second time here.
    if (c->framing == ZEL_STUNCONNECTION_FRAMING_Stun) ZelStunStreamFramerDestruct(&c->ownFramer);
    ZelDataBufferDestruct(&c->receiveBuffer);
    ZelCallbackGuardDestruct(&c->guard);
    ZelAllocatorDeallocate(ep->allocator, c, sizeof *c);
}

bool UseOwnFramer(ZelStunEndpoint *ep, ZelStunConnection *c)
{
    // The framing changes only once construction has succeeded. After a failure it keeps its
    // former value, and FreeConnection does not touch a framer that was never built.
    if (ZelStunStreamFramerConstruct(&c->ownFramer, ep->allocator) == nullptr) return false;
    c->framing = ZEL_STUNCONNECTION_FRAMING_Stun;
    return true;
}

// Leaves a connection's callback; the last one out of a connection closed meanwhile frees it.
void LeaveConnection(ZelStunEndpoint *ep, ZelStunConnection *c)
{
    // The record may be gone when this returns, so callers must not use the connection afterwards.
    // The endpoint's guard is left after this call because freeing still needs the endpoint's
    // allocator.
    if (ZelCallbackGuardLeaveCallback(&c->guard) && c->closePending) FreeConnection(ep, c);
}

ZelStreamFramer *FramerOf(ZelStunConnection *c)
{
    // Meaningful only for External and Stun framing. In other states ownFramer is not constructed,
    // so callers check the framing first.
    return c->framing == ZEL_STUNCONNECTION_FRAMING_External ? c->framer : &c->ownFramer.baseFramer;
}

// The framer's send hook: the framed buffers go out in one gather send.
ZelBool SendFramed(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint count, void *sendData)
{
    auto *c = static_cast<ZelStunConnection *>(sendData);
    // The owner may have closed the connection already, which clears this pointer. The send then
    // fails instead of reaching a destroyed transport connection.
    if (c->connection == nullptr) return false;
    constexpr ZelUint kLocal = 8;
    iovec local[kLocal] = {};
    iovec *v = local;
    ZelAllocator *allocator = c->endpoint->allocator;
    // Up to eight buffers use the array on the stack. With nine, an array of nine entries is
    // allocated for the call and freed below with the same size.
    if (count > kLocal) {
        v = static_cast<iovec *>(ZelAllocatorAllocate(allocator, count * sizeof(iovec)));
        if (v == nullptr) return false;
    }
    for (ZelUint i = 0; i < count; ++i) {
        v[i].iov_base = const_cast<void *>(buffers[i].data);
        v[i].iov_len = buffers[i].length;
    }
    const ZelBool ok = c->connection->plugIn->SendMsg(c->connection, v, count);
    if (v != local) ZelAllocatorDeallocate(allocator, v, count * sizeof(iovec));
    return ok;
}

// Sends one encoded STUN message, either straight through the transport or by way of the framer.
// Callers hold the endpoint lock, which keeps the connection pointer and the framing steady during
// the send. A Closed connection ends in the default case and fails.
bool SendPacketOnStunConnection(const ZelUint8 *bytes, ZelStunEndpoint *ep, ZelUint length, ZelStunConnection *c)
{
    if (c->connection == nullptr) return false;
    switch (c->framing) {
    case ZEL_STUNCONNECTION_FRAMING_Undecided:
        // A send can come before anyone has chosen a framer, for instance from the owner's
        // new-connection callback. Sending STUN settles the choice on the STUN framer, and the
        // message then takes the framed path below.
        if (!UseOwnFramer(ep, c)) return false;
        [[fallthrough]];
    case ZEL_STUNCONNECTION_FRAMING_External:
    case ZEL_STUNCONNECTION_FRAMING_Stun: {
        ZelStreamFramer *f = FramerOf(c);
        const ZelGatherBuffer b = {bytes, length};
        return f->sendData(f, f->owner, &b, 1, true, SendFramed, c);
    }
    case ZEL_STUNCONNECTION_FRAMING_Datagram:
    case ZEL_STUNCONNECTION_FRAMING_Messages:
        return c->connection->plugIn->Send(c->connection, bytes, length);
    default:
        return false;
    }
}

bool TransmitMessage(const ZelDataBuffer *buffer, ZelStunEndpoint *ep, const ZelDataBuffer *transactionId,
                     ZelStunConnection *c, ZelUint16 cls)
{
    // The line is written ahead of the send, so it records the attempt. Whether the send worked is
    // known only from the return value.
    if (LogOn(ZEL_LOGLEVEL_SENT)) {
        const IdText id = transactionId != nullptr ? PrintId(transactionId) : IdText{};
        ZelLogPrintf(ZEL_LOGLEVEL_SENT, zelStunLogCategory, kFile, __LINE__, "TransmitMessage",
                     "STUN endpoint %p: sent %lu byte %s packet%s%s from %s socket %s to plugin connection %s.",
                     static_cast<void *>(ep), static_cast<unsigned long>(buffer->length), ClassText(cls),
                     transactionId != nullptr ? " transaction ID " : "", id.text, TransportName(ep), SocketText(ep).text,
                     ConnectionText(c->connection).text);
    }
    return SendPacketOnStunConnection(buffer->data, ep, buffer->length, c);
}

// One transmission of a transaction, under the lock.
bool SendRequest(ZelStunEndpoint *ep, ZelStunClientState *st)
{
    const ZelUint max = MaxTransmissions(ep);
    ZEL_ASSERT_TEXT(st->retransmissionCount < max, "state->retransmissionCount < maxRetransmissions", "SendRequest", kFile);
    // With seven transmissions, this picks the final wait when the count is 6. On a reliable
    // transport max is 1, so the very first send already gets it.
    if (st->retransmissionCount == max - 1) {
        st->deadline += IsReliable(ep) ? kFinalWaitReliable : kFinalWaitUnreliable;
    } else {
        // The wait is added to the previous deadline and not to the current time, so late timer
        // callbacks do not stretch the schedule. From a start at 0 the sends fall due at 0, 100,
        // 300, 700, 1500, 3100 and 6300 ms, and the timeout follows at 7900 ms.
        st->deadline += kInitialTimeout << st->retransmissionCount;
    }
    if (!TransmitMessage(&st->request, ep, &st->transactionId, st->connection, ZEL_STUNMESSAGE_CLASS_Request)) return false;
    ++st->retransmissionCount;
    return true;
}

// The transaction of the id in the map, or NULL.
ZelStunClientState *FindTransaction(ZelStunEndpoint *ep, const ZelDataBuffer *id)
{
    // Ids can come from a caller or from the network. One of the wrong length cannot match, and
    // letting it through would trip the assert in HashTransactionId.
    if (id->length != ZEL_STUN_TRANSACTION_ID_SIZE_) return nullptr;
    MapIt it = ZelUnordered_ZelDataBuffer__ZelStunClientStateFind(&ep->transactions, id);
    if (it.node == &ep->transactions.list.sentinel) return nullptr;
    // Points into the map's node and is valid only while that node exists. Keep the lock, or raise
    // finishing as the stop paths do, for as long as the record is used.
    return &ZelUnordered_ZelDataBuffer__ZelStunClientStateIteratorContentOf(&it)->second;
}

// Removes the transaction whose record this is (nothing when it was swapped out meanwhile).
void RemoveTransaction(ZelStunEndpoint *ep, ZelStunClientState *st)
{
    MapIt it = ZelUnordered_ZelDataBuffer__ZelStunClientStateFind(&ep->transactions, &st->transactionId);
    if (it.node == &ep->transactions.list.sentinel) return;
    // The map may have been swapped by ZelStunEndpointStopAllRequests while the lock was released,
    // and a new request may since have reused the same id. Comparing addresses keeps that newer
    // transaction from being erased.
    if (&ZelUnordered_ZelDataBuffer__ZelStunClientStateIteratorContentOf(&it)->second != st) return;
    ZelUnordered_ZelDataBuffer__ZelStunClientStateErase(&ep->transactions, it);
}

// The timer callback of a transaction. It either sends again and restarts the timer, or ends the
// transaction and reports why. Returning early is correct once the guard refuses entry, since the
// endpoint is then being stopped.
ZelBool RetransmitRequest(ZelTimer *, void *data)
{
    auto *st = static_cast<ZelStunClientState *>(data);
    ZelStunEndpoint *ep = st->endpoint;
    if (!ZelCallbackGuardEnterCallback(&ep->guard)) return true;
    ZelMutexLock(&ep->mutex);
    bool report = false;
    ZelStunEndpointRequestStatus status = ZEL_STUNENDPOINT_REQUESTSTATUS_Timeout;
    void *userData = nullptr;
    // A transaction marked as stopping belongs to the thread that marked it, and one swapped out
    // of the map belongs to the stop of all requests. Backing out in both cases keeps this
    // callback from reporting an outcome that the other thread handles.
    if (!st->stopping && FindTransaction(ep, &st->transactionId) == st) {
        const ZelUint max = MaxTransmissions(ep);
        ZEL_ASSERT_TEXT(st->retransmissionCount <= max, "state->retransmissionCount <= maxRetransmissions",
                        "RetransmitRequest", kFile);
        // The last transmission has been made and its wait has run out, so this is a timeout. For
        // an unreliable transport that is the callback which finds the count at 7.
        if (st->retransmissionCount == max) {
            report = true;
        } else if (SendRequest(ep, st) && ZelTimerStartAbsolute(&st->timer, st->deadline)) {
            // Restarted on the timer's own thread: that never waits.
        } else {
            // A transmission that failed, or a timer that could not be restarted (no memory): the
            // transaction could never end otherwise.
            report = true;
            status = ZEL_STUNENDPOINT_REQUESTSTATUS_SendFailed;
        }
        if (report) {
            // Saved before the removal, because that destroys the record which holds it.
            userData = st->userData;
            RemoveTransaction(ep, st); // destroys st and its timer, from inside its callback
        }
    }
    ZelMutexUnlock(&ep->mutex);
    ZelCallbackGuardLeaveCallback(&ep->guard);
    // The owner is called without the endpoint lock, so its callback does not hold up other
    // threads that need the endpoint.
    if (report) ep->onRequestFailed(ep, status, userData);
    return true;
}

// What remains to be done once the lock is released. Message means that the decoded message is
// constructed and Deliver has to destruct it. With the other two values there is no message left
// to destruct.
enum class Delivery { Nothing, Message, NonStun };

// The shape the decoder accepts before it reads any attribute: a STUN header whose length field
// fits the packet (and the cookie where it is required).
bool LooksLikeStun(const ZelDataBuffer *packet, bool requireMagicCookie)
{
    const ZelUint8 *p = packet->data;
    // The length is tested first so that the header bytes exist before they are read. In a STUN
    // message the top two bits of the first byte are zero, so values from 0x40 upward cannot begin
    // one.
    if (packet->length < ZEL_STUN_HEADER_SIZE || p[0] >= 0x40) return false;
    // Bytes 2 and 3 hold the big-endian length of the attributes after the header. With 0x00 and
    // 0x08 there, a packet must have at least 28 bytes: 20 for the header and 8 for attributes.
    // Bytes beyond that do not count against it.
    if (packet->length < ZEL_STUN_HEADER_SIZE + (static_cast<ZelUint>(p[2]) << 8 | p[3])) return false;
    return !requireMagicCookie || ZelDataBufferLoad32_(p + 4) == ZEL_STUN_MAGIC_COOKIE;
}

// Decodes and sorts a received packet, under the lock (released for a moment while the timer of a
// matched transaction stops). A decoded message to deliver is left in *msg.
Delivery StunPacketReceived(const ZelDataBuffer *packet, ZelStunEndpoint *ep, ZelStunConnection *c, const char *from,
                            ZelStunMessage *msg, void **requestUserData)
{
    *requestUserData = nullptr;
    // Tested before decoding, so in pass-through mode even packets that are valid STUN reach the
    // owner as plain data. Responses among them are not matched to a transaction.
    if (c->passThrough) return Delivery::NonStun;
    ZelBool isErrorResponse = false;
    if (ZelStunMessageConstructFromBuffer(msg, packet, ep->requireMagicCookie, &isErrorResponse, ep->allocator) == nullptr) {
        // A malformed response or indication (or one that memory did not suffice to decode) is
        // dropped with the decoder's record; only what is not STUN at all goes on as data.
        return LooksLikeStun(packet, ep->requireMagicCookie) ? Delivery::Nothing : Delivery::NonStun;
    }
    // In this case the decoder has filled msg with an error response to send back, not with the
    // received message. It is signed with the endpoint's password if there is one, sent, and
    // destroyed here, so the owner never sees it.
    if (isErrorResponse) {
        if (ZelStringLength(&ep->password) != 0 &&
            !ZelStunMessageAddMessageIntegrity(msg, ZelStringCStr(&ep->password), ZelStringLength(&ep->password), ep->allocator)) {
            ZEL_LOG_ERROR(zelStunLogCategory, kFile, "Error sending STUN parse error response");
            ZelStunMessageDestruct(msg);
            return Delivery::Nothing;
        }
        if (LogOn(ZEL_LOGLEVEL_INFO)) {
            ZelLogPrintf(ZEL_LOGLEVEL_INFO, zelStunLogCategory, kFile, __LINE__, "StunPacketReceived",
                         "STUN endpoint %p: error parsing %lu byte packet on %s socket %s from %s with transaction ID %s; "
                         "sending error response.",
                         static_cast<void *>(ep), static_cast<unsigned long>(packet->length), TransportName(ep),
                         SocketText(ep).text, from, PrintId(&msg->transactionId).text);
        }
        // This takes the endpoint mutex again while it is already held, which works because
        // ZelStunEndpointConstruct makes it recursive.
        if (!ZelStunEndpointSendResponse(ep, msg, c, false)) {
            ZEL_LOG_ERROR(zelStunLogCategory, kFile, "Error sending STUN parse error response");
        }
        ZelStunMessageDestruct(msg);
        return Delivery::Nothing;
    }
    const ZelUint16 cls = ZelStunMessageGetClass(msg);
    if (LogOn(ZEL_LOGLEVEL_RECEIVED)) {
        ZelLogPrintf(ZEL_LOGLEVEL_RECEIVED, zelStunLogCategory, kFile, __LINE__, "StunPacketReceived",
                     "STUN endpoint %p: received %lu byte %s packet transaction ID %s on %s socket %s from %s.",
                     static_cast<void *>(ep), static_cast<unsigned long>(packet->length), ClassText(cls),
                     PrintId(&msg->transactionId).text, TransportName(ep), SocketText(ep).text, from);
    }
    // FINGERPRINT is optional. A message without one goes on, while one whose value does not match
    // the packet bytes is dropped.
    if (ZelStunMessageHasFingerprint(msg) && !ZelStunMessageCheckFingerprint(msg, packet)) {
        if (LogOn(ZEL_LOGLEVEL_DEBUG)) {
            ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, zelStunLogCategory, kFile, __LINE__, "StunPacketReceived",
                         "STUN endpoint %p: %s from %s received on %s socket %s with transaction ID %s failed FINGERPRINT "
                         "validation.",
                         static_cast<void *>(ep), ClassText(cls), from, TransportName(ep), SocketText(ep).text,
                         PrintId(&msg->transactionId).text);
        }
        ZelStunMessageDestruct(msg);
        return Delivery::Nothing;
    }
    // Requests and indications belong to no client transaction, so they go to the owner without a
    // lookup. What follows deals with responses only.
    if (cls == ZEL_STUNMESSAGE_CLASS_Request || cls == ZEL_STUNMESSAGE_CLASS_Indication) return Delivery::Message;

    ZelStunClientState *st = FindTransaction(ep, &msg->transactionId);
    if (st == nullptr) {
        if (LogOn(ZEL_LOGLEVEL_DEBUG)) {
            ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, zelStunLogCategory, kFile, __LINE__, "StunResponseReceived",
                         "STUN endpoint %p: response from %s received on %s socket %s with transaction ID %s does not "
                         "match any outstanding requests.",
                         static_cast<void *>(ep), from, TransportName(ep), SocketText(ep).text,
                         PrintId(&msg->transactionId).text);
        }
        ZelStunMessageDestruct(msg);
        return Delivery::Nothing;
    }
    // Another thread is already ending this transaction, for instance because a duplicate of this
    // response came first or the owner stopped it. Dropping the message keeps one request from
    // getting two outcomes.
    if (st->stopping) {
        ZelStunMessageDestruct(msg);
        return Delivery::Nothing;
    }
    // The password checked here is the one given with the request, not the endpoint's own. A
    // request sent without a password accepts its response without this check.
    if (ZelStringLength(&st->password) != 0) {
        if (!ZelStunMessageCheckMessageIntegrity(msg, packet, ZelStringCStr(&st->password), ZelStringLength(&st->password),
                                                 st->acceptUnsignedErrorResponse)) {
            if (LogOn(ZEL_LOGLEVEL_DEBUG)) {
                ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, zelStunLogCategory, kFile, __LINE__, "StunResponseReceived",
                             "STUN endpoint %p: response from %s received on %s socket %s with transaction ID %s failed "
                             "HMAC validation.",
                             static_cast<void *>(ep), from, TransportName(ep), SocketText(ep).text,
                             PrintId(&msg->transactionId).text);
            }
            // Only the message is dropped. The transaction and its timer carry on, so a later
            // response with a correct HMAC can still complete the request.
            ZelStunMessageDestruct(msg);
            return Delivery::Nothing;
        }
        // The HMAC does not cover attributes that follow MESSAGE-INTEGRITY, so they are removed
        // before the owner sees the message.
        ZelStunMessageRemoveAttributesAfterIntegrity(msg);
    }
    *requestUserData = st->userData;
    // Set while the lock is still held, so that from here on the timer callback, duplicate
    // responses and stop calls leave this record alone.
    st->stopping = true;
    ++ep->finishing; // its record stays in use until it is removed below
    // A RetransmitRequest that is already running needs this mutex to finish. Waiting for it in
    // ZelTimerStop with the mutex held would deadlock.
    ZelMutexUnlock(&ep->mutex);
    ZelTimerStop(&st->timer);
    ZelMutexLock(&ep->mutex);
    // If the whole map was swapped out in the meantime this finds nothing, and the record is freed
    // by ZelStunEndpointStopAllRequests. That call waits for finishing to drop, so the count goes
    // down only after this last use of the record.
    RemoveTransaction(ep, st);
    --ep->finishing;
    return Delivery::Message;
}

// Hands the result to the owner. The message is destructed as soon as the callback returns and the
// packet is released by the caller, so an owner that needs either for longer has to keep its own
// copy.
void Deliver(ZelStunEndpoint *ep, Delivery d, ZelStunMessage *msg, const ZelDataBuffer *packet, ZelStunConnection *c,
             void *requestUserData, const ZelSocketPacketInfo *info)
{
    if (d == Delivery::Message) {
        ep->onMessage(ep, msg, packet, c, c->userData, requestUserData, info);
        ZelStunMessageDestruct(msg);
    } else if (d == Delivery::NonStun && ep->onNonStunData != nullptr) {
        ep->onNonStunData(ep, packet->data, packet->length, c, c->userData, info);
    }
}

// ---- receiver ----

void *EndpointTransportNewConnection(ZelTransportReceiver *receiver, ZelTransportSocket *, ZelTransportConnection *tc,
                                     ZelTransport *)
{
    // The record returned here comes back as the context argument of the later callbacks for this
    // connection. Returning null turns the connection down.
    ZelStunEndpoint *ep = EndpointOf(receiver);
    if (!ZelCallbackGuardEnterCallback(&ep->guard)) return nullptr;
    ZelMutexLock(&ep->mutex);
    ZelStunConnection *c = ep->stopped ? nullptr : NewConnectionRecord(ep, tc, nullptr);
    if (c != nullptr && LogOn(ZEL_LOGLEVEL_RECEIVED)) {
        ZelLogPrintf(ZEL_LOGLEVEL_RECEIVED, zelStunLogCategory, kFile, __LINE__, "EndpointTransportNewConnection",
                     "STUN endpoint %p: new connection from plugin connection %s on %s socket %s.", static_cast<void *>(ep),
                     ConnectionText(tc).text, TransportName(ep), SocketText(ep).text);
    }
    ZelMutexUnlock(&ep->mutex);
    if (c != nullptr) {
        // The owner may choose a framer during this call through
        // ZelStunEndpointSetConnectionFramer. That is why the framing is looked at only
        // afterwards, and why the owner is called without the lock.
        c->userData = ep->onNewConnection(ep, c);
        if (c->userData == nullptr) {
            FreeConnection(ep, c);
            c = nullptr;
        } else if (c->framing == ZEL_STUNCONNECTION_FRAMING_Undecided && !UseOwnFramer(ep, c)) {
            ep->onConnectionClosed(ep, c, c->userData, -1);
            FreeConnection(ep, c);
            c = nullptr;
        }
    }
    ZelCallbackGuardLeaveCallback(&ep->guard);
    return c;
}

void EndpointTransportStartComplete(ZelTransportReceiver *receiver, ZelTransportSocket *, ZelBool success,
                                    ZelSocketStatus status)
{
    ZelStunEndpoint *ep = EndpointOf(receiver);
    if (!ZelCallbackGuardEnterCallback(&ep->guard)) return;
    if (LogOn(ZEL_LOGLEVEL_RECEIVED)) {
        ZelLogPrintf(ZEL_LOGLEVEL_RECEIVED, zelStunLogCategory, kFile, __LINE__, "EndpointTransportStartComplete",
                     "STUN endpoint %p: socket %s %s start %s: status code %d.", static_cast<void *>(ep), TransportName(ep),
                     SocketText(ep).text, success ? "complete" : "failed", static_cast<int>(status));
    }
    ep->onStartComplete(ep, success, status);
    ZelCallbackGuardLeaveCallback(&ep->guard);
}

void EndpointTransportSocketClosed(ZelTransportReceiver *receiver, ZelTransportSocket *, ZelSocketStatus status)
{
    ZelStunEndpoint *ep = EndpointOf(receiver);
    if (!ZelCallbackGuardEnterCallback(&ep->guard)) return;
    if (LogOn(ZEL_LOGLEVEL_RECEIVED)) {
        ZelLogPrintf(ZEL_LOGLEVEL_RECEIVED, zelStunLogCategory, kFile, __LINE__, "EndpointTransportSocketClosed",
                     "STUN endpoint %p: socket %s %s closed, status %d.", static_cast<void *>(ep), TransportName(ep),
                     SocketText(ep).text, static_cast<int>(status));
    }
    ep->onSocketClosed(ep, status);
    ZelCallbackGuardLeaveCallback(&ep->guard);
}

void EndpointTransportConnectComplete(ZelTransportReceiver *receiver, ZelTransportConnection *tc, void *context,
                                      ZelBool success, ZelSocketStatus status)
{
    ZelStunEndpoint *ep = EndpointOf(receiver);
    auto *c = static_cast<ZelStunConnection *>(context);
    if (!ZelCallbackGuardEnterCallback(&ep->guard)) return;
    // The endpoint's guard is entered first and left last, with the connection's guard inside it.
    // If the inner one refuses because the connection is being closed, the outer one must still be
    // left.
    if (!ZelCallbackGuardEnterCallback(&c->guard)) {
        ZelCallbackGuardLeaveCallback(&ep->guard);
        return;
    }
    if (LogOn(ZEL_LOGLEVEL_RECEIVED)) {
        ZelLogPrintf(ZEL_LOGLEVEL_RECEIVED, zelStunLogCategory, kFile, __LINE__, "EndpointTransportConnectComplete",
                     "STUN endpoint %p: connect to plugin connection %s from %s socket %s %s: status %d.",
                     static_cast<void *>(ep), ConnectionText(tc).text, TransportName(ep), SocketText(ep).text,
                     success ? "complete" : "failed", static_cast<int>(status));
    }
    // The endpoint's guard is held through the owner's call: a stop on another thread waits for
    // it, so the endpoint cannot go while the connection is being left.
    ep->onConnectComplete(ep, c, c->userData, success, status);
    LeaveConnection(ep, c);
    ZelCallbackGuardLeaveCallback(&ep->guard);
}

void EndpointTransportConnectionClosed(ZelTransportReceiver *receiver, ZelTransportConnection *tc, void *context,
                                       ZelSocketStatus status)
{
    ZelStunEndpoint *ep = EndpointOf(receiver);
    auto *c = static_cast<ZelStunConnection *>(context);
    // No owner callback follows for a connection without a record, since there is nothing to
    // identify it by.
    if (c == nullptr || !ZelCallbackGuardEnterCallback(&ep->guard)) return;
    if (!ZelCallbackGuardEnterCallback(&c->guard)) {
        ZelCallbackGuardLeaveCallback(&ep->guard);
        return;
    }
    ZelMutexLock(&ep->mutex);
    if (LogOn(ZEL_LOGLEVEL_RECEIVED)) {
        ZelLogPrintf(ZEL_LOGLEVEL_RECEIVED, zelStunLogCategory, kFile, __LINE__, "EndpointTransportConnectionClosed",
                     "STUN endpoint %p: connection closed on plugin connection %s from %s socket %s.",
                     static_cast<void *>(ep), ConnectionText(tc).text, TransportName(ep), SocketText(ep).text);
    }
    // Closed makes later sends fail and later stream data be ignored. The own framer is destructed
    // here together with the change of state, so FreeConnection skips it. An external framer is
    // only let go, because the owner holds it.
    if (c->framing == ZEL_STUNCONNECTION_FRAMING_Stun) {
        ZelStunStreamFramerDestruct(&c->ownFramer);
        c->framing = ZEL_STUNCONNECTION_FRAMING_Closed;
    } else if (c->framing == ZEL_STUNCONNECTION_FRAMING_External) {
        c->framing = ZEL_STUNCONNECTION_FRAMING_Closed;
    }
    ZelMutexUnlock(&ep->mutex);
    // The record outlives this callback unless the owner closes the connection. If it does so from
    // inside the callback, LeaveConnection below frees the record.
    ep->onConnectionClosed(ep, c, c->userData, static_cast<ZelInt>(status));
    LeaveConnection(ep, c);
    ZelCallbackGuardLeaveCallback(&ep->guard);
}

// Collects the pieces of one message in the connection's receive buffer and handles them when the
// last one arrives. A piece of 12 bytes marked incomplete followed by 16 bytes marked complete is
// decoded as one 28-byte packet.
void EndpointProcessFramedData(ZelStunConnection *c, ZelStunEndpoint *ep, const ZelUint8 *bytes, ZelUint length,
                               ZelBool complete, const ZelSocketPacketInfo *info)
{
    ZelDataBuffer *rb = &c->receiveBuffer;
    if (length != 0) {
        // The buffer's bytes can be shared with copies held elsewhere, so it is made exclusive
        // before anything is appended. The new size is computed in ZelSizeT so that adding the two
        // lengths does not wrap in ZelUint.
        if (!ZelDataBufferReserveExclusive(rb, static_cast<ZelSizeT>(rb->length) + length, ep->allocator)) {
            ZEL_LOG_ERROR(zelStunLogCategory, kFile, "Error constructing buffer for received packet");
            return;
        }
        std::memcpy(rb->data + rb->length, bytes, length);
        rb->length += length;
        // The position is kept in bits and follows the byte length: 28 bytes give 224.
        rb->bitPos = 8 * rb->length;
    }
    ZelMutexLock(&ep->mutex);
    // The text is taken under the lock and kept by value, because the connection pointer may be
    // cleared by a close on another thread.
    const Text from = ConnectionText(c->connection);
    if (LogOn(ZEL_LOGLEVEL_RECEIVED)) {
        ZelLogPrintf(ZEL_LOGLEVEL_RECEIVED, zelStunLogCategory, kFile, __LINE__, "EndpointProcessFramedData",
                     "STUN endpoint %p: received %lu bytes from plugin connection %s on %s socket %s (%s).",
                     static_cast<void *>(ep), static_cast<unsigned long>(length), from.text, TransportName(ep),
                     SocketText(ep).text, complete ? "complete" : "incomplete");
    }
    if (!complete) {
        ZelMutexUnlock(&ep->mutex);
        return;
    }
    ZelDataBuffer packet;
    // The packet gets its own reference before the receive buffer lets go, so the bytes stay valid
    // through the owner's callback. Later pieces are appended to the same receive buffer, so this
    // relies on it being empty and usable again after the release.
    ZelDataBufferConstructCopy(&packet, rb);
    ZelDataBufferDestruct(rb);
    ZelStunMessage msg;
    void *requestUserData = nullptr;
    const Delivery d = StunPacketReceived(&packet, ep, c, from.text, &msg, &requestUserData);
    ZelMutexUnlock(&ep->mutex);
    Deliver(ep, d, &msg, &packet, c, requestUserData, info);
    ZelDataBufferDestruct(&packet);
}

// The framer's counterpart to the direct path: framed data joins datagrams in
// EndpointProcessFramedData. The packet info is not passed on, so the owner gets null for messages
// that came through a framer.
void FramedDelivery(ZelStreamFramer *, const ZelUint8 *data, ZelUint length, ZelBool complete,
                    const ZelSocketPacketInfo *, void *callbackData)
{
    auto *c = static_cast<ZelStunConnection *>(callbackData);
    EndpointProcessFramedData(c, c->endpoint, data, length, complete, nullptr);
}

void EndpointTransportProcessData(ZelTransportReceiver *receiver, ZelTransportConnection *tc, void *context,
                                  const ZelUint8 *bytes, ZelUint length, ZelBool complete, const ZelSocketPacketInfo *info)
{
    ZelStunEndpoint *ep = EndpointOf(receiver);
    auto *c = static_cast<ZelStunConnection *>(context);
    if (!ZelCallbackGuardEnterCallback(&ep->guard)) return;
    if (!ZelCallbackGuardEnterCallback(&c->guard)) {
        ZelCallbackGuardLeaveCallback(&ep->guard);
        return;
    }
    // An outbound connection can deliver its first bytes on a socket thread before its opener has
    // stored it (the peer answers the connect at once): not known yet is not another connection.
    ZelMutexLock(&ep->mutex);
    const ZelTransportConnection *known = c->connection;
    ZelMutexUnlock(&ep->mutex);
    ZEL_ASSERT_TEXT(known == nullptr || known == tc, "connection == stunConnection->connection", "EndpointTransportProcessData", kFile);
    switch (c->framing) {
    case ZEL_STUNCONNECTION_FRAMING_External:
    case ZEL_STUNCONNECTION_FRAMING_Stun: {
        // The framer finds the message boundaries itself, so the transport's complete flag and
        // packet info play no part in this branch. It calls FramedDelivery for what it extracts,
        // possibly several times for one block of bytes.
        ZelStreamFramer *f = FramerOf(c);
        if (!f->dataReceived(f, f->owner, bytes, length, true, FramedDelivery, c)) {
            ZEL_LOG_WARNING(zelStunLogCategory, kFile, "Error unframing received data");
            // A stream that cannot be unframed has lost its message boundaries, so it is given up
            // and reported as closed with -1. If the owner closes the connection in this callback
            // the record is only marked, because the guard is still held, and the lines below can
            // use it.
            ep->onConnectionClosed(ep, c, c->userData, -1);
            ZelMutexLock(&ep->mutex);
            if (c->framing == ZEL_STUNCONNECTION_FRAMING_Stun) ZelStunStreamFramerDestruct(&c->ownFramer);
            c->framing = ZEL_STUNCONNECTION_FRAMING_Closed;
            ZelMutexUnlock(&ep->mutex);
        }
        break;
    }
    case ZEL_STUNCONNECTION_FRAMING_Datagram:
    case ZEL_STUNCONNECTION_FRAMING_Messages:
        EndpointProcessFramedData(c, ep, bytes, length, complete, info);
        break;
    // Bytes may still arrive after the close has been reported, and they are dropped.
    case ZEL_STUNCONNECTION_FRAMING_Closed:
        break;
    default:
        ZEL_ASSERT_TEXT(false, "stunConnection->framing != ZEL_STUNCONNECTION_FRAMING_Undecided",
                        "EndpointTransportProcessData", kFile);
    }
    // May free the connection, so nothing after this line refers to it.
    LeaveConnection(ep, c);
    ZelCallbackGuardLeaveCallback(&ep->guard);
}

void EndpointTransportProcessPacket(ZelTransportReceiver *receiver, ZelTransportSocket *socket, const ZelUint8 *bytes,
                                    ZelUint length, ZelTransport *transport, const ZelTransportAddress *fromAddress,
                                    const ZelSocketPacketInfo *info)
{
    ZelStunEndpoint *ep = EndpointOf(receiver);
    if (!ZelCallbackGuardEnterCallback(&ep->guard)) return;
    // The datagram's temporary connection lives on this stack for the length of the call.
    ZelStunConnection c;
    // Zeroing leaves the user data null, so for datagrams the owner is called with a null
    // connection user data. The connection pointer it receives is valid only during that callback.
    std::memset(static_cast<void *>(&c), 0, sizeof c);
    if (ZelCallbackGuardConstruct(&c.guard, ep->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelStunLogCategory, kFile, "STUN endpoint %p: transport=%p, socket=%p, address=%p: ZelCallbackGuardConstruct failed.",
                      static_cast<void *>(ep), static_cast<void *>(transport), static_cast<void *>(socket),
                      static_cast<const void *>(fromAddress));
        ZelCallbackGuardLeaveCallback(&ep->guard);
        return;
    }
    ZelMutexLock(&ep->mutex);
    ZEL_ASSERT_TEXT(transport == ep->transport, "transport == ep->transport", "EndpointTransportProcessPacket", kFile);
    ZEL_ASSERT_TEXT(socket == ep->transportSocket, "socket == ep->transportSocket", "EndpointTransportProcessPacket", kFile);
    ZelInt completed = 0;
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    // Gives the temporary record a real transport connection to the sender, so that a reply can be
    // sent through it with the same functions as on any other connection.
    c.connection = socket->plugIn->CreateConnection(socket, fromAddress, &c, &completed, &status);
    if (c.connection == nullptr) {
        ZEL_LOG_ERROR(zelStunLogCategory, kFile,
                      "STUN endpoint %p: transport=%p, socket=%p, address=%p: ZelTransportSocketCreateConnection failed: "
                      "statusCode %d.",
                      static_cast<void *>(ep), static_cast<void *>(transport), static_cast<void *>(socket),
                      static_cast<const void *>(fromAddress), static_cast<int>(status));
        ZelMutexUnlock(&ep->mutex);
        ZelCallbackGuardDestruct(&c.guard);
        ZelCallbackGuardLeaveCallback(&ep->guard);
        return;
    }
    // Set before the packet is processed because StunPacketReceived may answer with an error
    // response right away, and the send path chooses by framing.
    c.framing = ZEL_STUNCONNECTION_FRAMING_Datagram;
    c.endpoint = ep;
    ZelDataBuffer packet;
    Delivery d = Delivery::Nothing;
    ZelStunMessage msg;
    void *requestUserData = nullptr;
    // An empty datagram reserves one byte so that the buffer still has storage. Its length is set
    // to 0 below, and it then counts as data that is not STUN.
    const bool copied = ZelDataBufferConstruct(&packet, length == 0 ? 1 : length, ep->allocator) != nullptr;
    if (!copied) {
        ZEL_LOG_ERROR(zelStunLogCategory, kFile, "Error constructing received packet");
    } else {
        if (length != 0) std::memcpy(packet.data, bytes, length);
        packet.length = length;
        const Text from = AddressText(fromAddress);
        d = StunPacketReceived(&packet, ep, &c, from.text, &msg, &requestUserData);
    }
    ZelMutexUnlock(&ep->mutex);
    if (copied) {
        // Inside the temporary connection's guard, so that an owner closing it from its callback
        // only marks it; the record lives on this stack and is never freed.
        const bool entered = ZelCallbackGuardEnterCallback(&c.guard);
        // Runs after the lock is released and while the temporary connection still exists, so the
        // owner can answer the sender from within the callback.
        Deliver(ep, d, &msg, &packet, &c, requestUserData, info);
        if (entered) ZelCallbackGuardLeaveCallback(&c.guard);
        ZelDataBufferDestruct(&packet);
    }
    // An owner that closed the connection from its callback has already had the transport
    // connection destroyed and this pointer cleared, so it must not be destroyed again.
    if (c.connection != nullptr) socket->plugIn->DestroyConnection(socket, c.connection);
    ZelCallbackGuardDestruct(&c.guard);
    ZelCallbackGuardLeaveCallback(&ep->guard);
}

// The entries are positional and must keep the order of the fields in ZelTransportReceiverPlugIn.
// The endpoint stores a pointer to this table in its receiver field, and the address of that field
// is what the transport gets.
const ZelTransportReceiverPlugIn kReceiver = {
    EndpointTransportNewConnection,    EndpointTransportStartComplete, EndpointTransportSocketClosed,
    EndpointTransportConnectComplete,  EndpointTransportConnectionClosed, EndpointTransportProcessData,
    EndpointTransportProcessPacket,
};

// Stops one transaction found in the map (lock held on entry and on return) and reports it.
void StopOne(ZelStunEndpoint *ep, ZelStunClientState *st)
{
    if (LogOn(ZEL_LOGLEVEL_DEBUG)) {
        ZelLogPrintf(ZEL_LOGLEVEL_DEBUG, zelStunLogCategory, kFile, __LINE__, "ZelStunEndpointStopRequest",
                     "STUN endpoint %p: stopping transaction ID %s.", static_cast<void *>(ep), PrintId(&st->transactionId).text);
    }
    // Marked before the lock is released, so a timer callback or response that gets in between
    // leaves the transaction to this caller. The record must survive the unlocked stretch: one
    // caller raises finishing for that, the other owns the map that holds it. Removing the record
    // and calling the owner are left to the callers.
    st->stopping = true;
    ZelMutexUnlock(&ep->mutex);
    ZelTimerStop(&st->timer);
    ZelMutexLock(&ep->mutex);
}

} // namespace

extern "C" {

// Returns null on failure with what was built so far taken down again in reverse order. The
// transport, socket and timer manager are borrowed: destruction stops the socket but frees none of
// them, so they have to outlive the endpoint.
ZelStunEndpoint *ZelStunEndpointConstruct(ZelStunEndpoint *ep, ZelTransport *transport, ZelTransportSocket *socket,
                                          ZelBool requireMagicCookie, const char *password, ZelSizeT passwordLength,
                                          ZelStunEndpointOnMessage onMessage, ZelStunEndpointOnNonStunData onNonStunData,
                                          ZelStunEndpointOnRequestFailed onRequestFailed,
                                          ZelStunEndpointOnStartComplete onStartComplete,
                                          ZelStunEndpointOnSocketClosed onSocketClosed,
                                          ZelStunEndpointOnNewConnection onNewConnection,
                                          ZelStunEndpointOnConnectComplete onConnectComplete,
                                          ZelStunEndpointOnConnectionClosed onConnectionClosed,
                                          ZelTimerManager *timerManager, void *userData, ZelAllocator *allocator)
{
    // Bounds the length before it is cast to ZelUint below, where a larger value could be cut
    // short without notice.
    if (passwordLength > 0xFFFFFFFEu) return nullptr;
    // Recursive because StunPacketReceived sends an error response while it holds the lock, and
    // SendStateless takes the lock again.
    if (ZelMutexConstruct(&ep->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return nullptr;
    if (ZelUnordered_ZelDataBuffer__ZelStunClientStateConstruct(&ep->transactions, HashTransactionId, kTransactionBuckets,
                                                                allocator, allocator) == nullptr) {
        ZelMutexDestruct(&ep->mutex);
        return nullptr;
    }
    const bool noPassword = password == nullptr || passwordLength == 0;
    if ((noPassword ? ZelStringConstructDefault(&ep->password, allocator)
                    : ZelStringConstructCStrLen(&ep->password, password, static_cast<ZelUint>(passwordLength), allocator)) == nullptr) {
        ZelUnordered_ZelDataBuffer__ZelStunClientStateDestruct(&ep->transactions);
        ZelMutexDestruct(&ep->mutex);
        return nullptr;
    }
    if (ZelCallbackGuardConstruct(&ep->guard, allocator) == nullptr) {
        ZelStringDestruct(&ep->password);
        ZelUnordered_ZelDataBuffer__ZelStunClientStateDestruct(&ep->transactions);
        ZelMutexDestruct(&ep->mutex);
        return nullptr;
    }
    ep->transport = transport;
    ep->transportSocket = socket;
    ep->receiver = &kReceiver;
    ep->requireMagicCookie = requireMagicCookie;
    ep->stopped = false;
    ep->socketStopped = false;
    ep->finishing = 0;
    // The message and request-failed callbacks are called without a null check and have no default
    // below, so the owner has to supply both.
    ep->onMessage = onMessage;
    ep->onNonStunData = onNonStunData;
    ep->onRequestFailed = onRequestFailed;
    ep->onStartComplete = onStartComplete != nullptr ? onStartComplete : NoStartComplete;
    ep->onSocketClosed = onSocketClosed != nullptr ? onSocketClosed : NoSocketClosed;
    ep->onNewConnection = onNewConnection != nullptr ? onNewConnection : AcceptEveryConnection;
    ep->onConnectComplete = onConnectComplete != nullptr ? onConnectComplete : NoConnectComplete;
    ep->onConnectionClosed = onConnectionClosed != nullptr ? onConnectionClosed : NoConnectionClosed;
    ep->timerManager = timerManager;
    ep->userData = userData;
    ep->allocator = allocator;
    return ep;
}

// On success, started tells whether the socket is already running. If it is false, the result
// comes later through the start-complete callback.
ZelBool ZelStunEndpointStart(ZelStunEndpoint *ep, ZelBool *started, ZelSocketStatus *status)
{
    ZelSocketStatus local = ZEL_SOCKETSTATUS_Ok;
    if (status == nullptr) status = &local;
    ZelMutexLock(&ep->mutex);
    const bool stopped = ep->stopped;
    ZelMutexUnlock(&ep->mutex);
    // The status reads Ok here although the call fails, so a caller has to go by the return value.
    if (stopped) {
        *status = ZEL_SOCKETSTATUS_Ok;
        return false;
    }
    ZelTransportSocket *s = ep->transportSocket;
    // An asynchronous start is of use only if the caller can be told that it is pending and also
    // has a callback for the result. If either is missing, the plain start is used.
    if (started == nullptr || ep->onStartComplete == NoStartComplete) {
        if (!ZelTransportSocketStart(s, &ep->receiver, status)) return false;
        if (started != nullptr) *started = true;
        return true;
    }
    if (s->plugIn->StartAsync != nullptr) {
        ZelInt completed = ZEL_TRANSPORT_COMPLETED_Failed;
        if (!s->plugIn->StartAsync(s, &ep->receiver, &completed, status)) return false;
        *started = completed == ZEL_TRANSPORT_COMPLETED_Done;
        return true;
    }
    if (!s->plugIn->Start(s, &ep->receiver, status)) return false;
    *started = true;
    return true;
}

// Stops the transactions first, so their owners get a Stopped report during this call, then bars
// further callbacks and stops the socket last. It may be called more than once.
void ZelStunEndpointStop(ZelStunEndpoint *ep)
{
    ZelStunEndpointStopAllRequests(ep);
    ZelCallbackGuardStop(&ep->guard);
    ZelMutexLock(&ep->mutex);
    ep->stopped = true;
    // Tested and set under the lock, so that of several calls only one stops the socket. The
    // socket itself is stopped after the lock is released.
    const bool first = !ep->socketStopped;
    ep->socketStopped = true;
    ZelMutexUnlock(&ep->mutex);
    if (first) ep->transportSocket->plugIn->Stop(ep->transportSocket);
}

// Takes no lock, so no other thread may still be using the endpoint. Transactions left in the map
// are destroyed without a report to the owner. Call ZelStunEndpointStop first if those reports
// matter.
void ZelStunEndpointDestruct(ZelStunEndpoint *ep)
{
    ZelCallbackGuardStop(&ep->guard);
    if (!ep->socketStopped) {
        ep->socketStopped = true;
        ep->transportSocket->plugIn->Stop(ep->transportSocket);
    }
    ZelStringDestruct(&ep->password);
    ZelUnordered_ZelDataBuffer__ZelStunClientStateDestruct(&ep->transactions);
    ZelCallbackGuardDestruct(&ep->guard);
    ZelMutexDestruct(&ep->mutex);
}

// Starts a transaction. After a true result the outcome arrives through onMessage or
// onRequestFailed with this user data. After a false result the transaction is not kept and
// onRequestFailed is not called; status tells a request that never got as far as sending (NotSent)
// from one whose sending or timer failed (SendFailed).
ZelBool ZelStunEndpointSendRequest(ZelStunEndpoint *ep, ZelStunMessage *msg, ZelStunConnection *connection,
                                   const char *password, ZelSizeT passwordLength, ZelBool acceptUnsignedErrorResponse,
                                   void *userData, ZelStunEndpointRequestStatus *status)
{
    ZelStunEndpointRequestStatus local;
    if (status == nullptr) status = &local;
    *status = ZEL_STUNENDPOINT_REQUESTSTATUS_NotSent;
    if (ZelStunMessageGetClass(msg) != ZEL_STUNMESSAGE_CLASS_Request) return false;
    if (passwordLength > 0xFFFFFFFEu) return false;
    // Held until the timer has been started. A fast response on another thread has to wait for the
    // lock, so it cannot find a transaction that is only half set up.
    ZelMutexLock(&ep->mutex);
    ZelStunClientState st;
    std::memset(static_cast<void *>(&st), 0, sizeof st);
    const bool noPassword = password == nullptr || passwordLength == 0;
    if ((noPassword ? ZelStringConstructDefault(&st.password, ep->allocator)
                    : ZelStringConstructCStrLen(&st.password, password, static_cast<ZelUint>(passwordLength), ep->allocator)) ==
        nullptr) {
        ZelMutexUnlock(&ep->mutex);
        return false;
    }
    // This timer is never started and has no callback data. It is there so that the temporary
    // state can be copied and destructed like any other; the stored copy gets its own.
    ZelTimerConstruct(&st.timer, RetransmitRequest, nullptr, ep->timerManager);
    ZelDataBufferConstructCopy(&st.transactionId, &msg->transactionId);
    ZelDataBufferConstruct(&st.request, 0, ep->allocator);
    st.acceptUnsignedErrorResponse = acceptUnsignedErrorResponse;
    // Only the pointer is kept, and each retransmission sends through it. The connection therefore
    // has to stay open for as long as the transaction lives.
    st.connection = connection;
    st.endpoint = ep;
    st.userData = userData;
    // The schedule is counted from this moment. SendRequest adds the first wait before it sends.
    st.deadline = ZelTimeGetCurrentMonotonicTime();
    bool ok = st.transactionId.length == ZEL_STUN_TRANSACTION_ID_SIZE_ && ZelStunMessageEncode(msg, &st.request, ep->allocator);
    ZelStunClientState *stored = nullptr;
    if (ok) {
        // A plain member copy that only lends the references to the insert, which makes proper
        // copies through the traits. It is not destructed, because ClientStateDestruct below
        // releases the originals once.
        const Pair pair = {st.transactionId, st};
        ZelUnorderedInsertResult_ZelDataBuffer__ZelStunClientState r =
            ZelUnordered_ZelDataBuffer__ZelStunClientStateInsert(&ep->transactions, &pair);
        // If the id is already in use nothing is inserted. The request is refused with NotSent and
        // the transaction already running is left as it is.
        if (r.inserted) stored = &ZelUnordered_ZelDataBuffer__ZelStunClientStateIteratorContentOf(&r.iterator)->second;
        ok = stored != nullptr;
    }
    ClientStateDestruct(&st);
    if (!ok) {
        ZelMutexUnlock(&ep->mutex);
        return false;
    }
    if (SendRequest(ep, stored) && ZelTimerStartAbsolute(&stored->timer, stored->deadline)) {
        ZelMutexUnlock(&ep->mutex);
        return true;
    }
    ZEL_LOG_INFO(zelStunLogCategory, kFile, "STUN endpoint %p: request transmission failed, status=%d", static_cast<void *>(ep),
                 static_cast<int>(ZEL_STUNENDPOINT_REQUESTSTATUS_SendFailed));
    RemoveTransaction(ep, stored);
    ZelMutexUnlock(&ep->mutex);
    *status = ZEL_STUNENDPOINT_REQUESTSTATUS_SendFailed;
    return false;
}

// Sends a pending request again at once without touching its timer. The extra send uses up one of
// the allowed transmissions and so also lengthens the wait chosen at the next timer callback. On a
// reliable transport the single transmission is already spent, so this returns false.
ZelBool ZelStunEndpointRetransmitRequest(ZelStunEndpoint *ep, const ZelDataBuffer *transactionId)
{
    ZelMutexLock(&ep->mutex);
    ZelStunClientState *st = FindTransaction(ep, transactionId);
    const IdText id = transactionId->length == ZEL_STUN_TRANSACTION_ID_SIZE_ ? PrintId(transactionId) : IdText{};
    ZelBool ok = false;
    if (st == nullptr) {
        ZEL_LOG_DEBUG(zelStunLogCategory, kFile, "STUN endpoint %p: transaction ID %s does not match any outstanding requests.",
                      static_cast<void *>(ep), id.text);
    } else if (st->stopping) {
        ZEL_LOG_DEBUG(zelStunLogCategory, kFile, "STUN endpoint %p: transaction is stopping, not retransmitting transaction ID %s.",
                      static_cast<void *>(ep), id.text);
    } else if (st->retransmissionCount >= MaxTransmissions(ep)) {
        ZEL_LOG_DEBUG(zelStunLogCategory, kFile,
                      "STUN endpoint %p: max retransmission count reached, not retransmitting transaction ID %s.",
                      static_cast<void *>(ep), id.text);
    } else {
        ZEL_LOG_DEBUG(zelStunLogCategory, kFile, "STUN endpoint %p: retransmitting transaction ID %s.", static_cast<void *>(ep),
                      id.text);
        ok = TransmitMessage(&st->request, ep, &st->transactionId, st->connection, ZEL_STUNMESSAGE_CLASS_Request);
        if (ok) ++st->retransmissionCount;
    }
    ZelMutexUnlock(&ep->mutex);
    return ok;
}

// Ends one transaction and reports it as Stopped. False means that there was nothing to stop, or
// that another thread is already finishing it and will see to its outcome.
ZelBool ZelStunEndpointStopRequest(ZelStunEndpoint *ep, const ZelDataBuffer *transactionId)
{
    ZelMutexLock(&ep->mutex);
    ZelStunClientState *st = FindTransaction(ep, transactionId);
    const IdText id = transactionId->length == ZEL_STUN_TRANSACTION_ID_SIZE_ ? PrintId(transactionId) : IdText{};
    if (st == nullptr || st->stopping) {
        if (st == nullptr) {
            ZEL_LOG_DEBUG(zelStunLogCategory, kFile,
                          "STUN endpoint %p: transaction ID %s does not match any outstanding requests.",
                          static_cast<void *>(ep), id.text);
        } else {
            ZEL_LOG_DEBUG(zelStunLogCategory, kFile, "STUN endpoint %p: transaction ID %s is already stopping.",
                          static_cast<void *>(ep), id.text);
        }
        ZelMutexUnlock(&ep->mutex);
        return false;
    }
    // Copied now, because the record is gone by the time the owner is called.
    void *userData = st->userData;
    ++ep->finishing;
    StopOne(ep, st);
    RemoveTransaction(ep, st);
    // Lowered before the owner is called. An owner that stops all requests from inside its
    // callback would otherwise wait there for its own call to finish.
    --ep->finishing;
    ZelMutexUnlock(&ep->mutex);
    ep->onRequestFailed(ep, ZEL_STUNENDPOINT_REQUESTSTATUS_Stopped, userData);
    return true;
}

// Swaps the live map for an empty one and then works through the old one. Requests that the owner
// sends from its callbacks go into the new map, so they neither disturb the loop nor get stopped
// by it. Returns false when there was nothing to stop or the empty map could not be put in place.
ZelBool ZelStunEndpointStopAllRequests(ZelStunEndpoint *ep)
{
    ZelMutexLock(&ep->mutex);
    if (ZelUnordered_ZelDataBuffer__ZelStunClientStateEmpty(&ep->transactions)) {
        ZelMutexUnlock(&ep->mutex);
        return false;
    }
    Map old;
    // The new map takes over the bucket count and both allocators of the live one, so that it
    // matches its partner in the swap and can serve as the endpoint's map afterwards.
    if (ZelUnordered_ZelDataBuffer__ZelStunClientStateConstruct(
            &old, HashTransactionId, ZelUnordered_ZelDataBuffer__ZelStunClientStateBucketCount(&ep->transactions),
            ep->transactions.buckets.allocator, ep->transactions.list.allocator) == nullptr) {
        ZEL_LOG_ERROR(zelStunLogCategory, kFile, "Unable to construct new (empty) transaction map");
        ZelMutexUnlock(&ep->mutex);
        return false;
    }
    if (!ZelUnordered_ZelDataBuffer__ZelStunClientStateSwap(&old, &ep->transactions)) {
        ZEL_LOG_ERROR(zelStunLogCategory, kFile, "Unable to swap (empty) transaction map");
        ZelUnordered_ZelDataBuffer__ZelStunClientStateDestruct(&old);
        ZelMutexUnlock(&ep->mutex);
        return false;
    }
    const MapIt end = ZelUnordered_ZelDataBuffer__ZelStunClientStateEnd(&old);
    for (MapIt it = ZelUnordered_ZelDataBuffer__ZelStunClientStateBegin(&old); it.node != end.node; it.node = it.node->next) {
        ZelStunClientState *st = &ZelUnordered_ZelDataBuffer__ZelStunClientStateIteratorContentOf(&it)->second;
        // The thread that set this mark takes care of the outcome, so reporting here would give
        // the request two. Its record is covered by the wait below.
        if (st->stopping) continue;
        StopOne(ep, st);
        // The lock is given up only around the owner's call. The old map is local and its nodes
        // are freed only after the loop, so the record and the iterator stay valid.
        ZelMutexUnlock(&ep->mutex);
        ep->onRequestFailed(ep, ZEL_STUNENDPOINT_REQUESTSTATUS_Stopped, st->userData);
        ZelMutexLock(&ep->mutex);
    }
    // A transaction that a response or a single stop is finishing on another thread was taken
    // out with the others, but that thread still uses its record (it stops the timer without the
    // mutex): the records go only once every such call is done with them.
    while (ep->finishing != 0) {
        ZelMutexUnlock(&ep->mutex);
        // Sleeps for 100,000 ns, a tenth of a millisecond, between looks at the counter. The lock
        // is released meanwhile because the other threads need it to lower the count.
        ZelThreadSleep(ZEL_NSECS_PER_SEC / 10000);
        ZelMutexLock(&ep->mutex);
    }
    ZelMutexUnlock(&ep->mutex);
    ZelUnordered_ZelDataBuffer__ZelStunClientStateDestruct(&old);
    return true;
}

namespace {
// Encodes and sends a message once and keeps nothing: no record, no timer and no retransmission. A
// false result covers a failed encoding as well as a failed send, and the buffer is released
// either way.
ZelBool SendStateless(ZelStunEndpoint *ep, ZelStunMessage *msg, ZelStunConnection *connection)
{
    ZelDataBuffer wire;
    ZelDataBufferConstruct(&wire, 0, ep->allocator);
    ZelMutexLock(&ep->mutex);
    const bool ok = ZelStunMessageEncode(msg, &wire, ep->allocator) &&
                    TransmitMessage(&wire, ep, &msg->transactionId, connection, ZelStunMessageGetClass(msg));
    ZelMutexUnlock(&ep->mutex);
    ZelDataBufferDestruct(&wire);
    return ok;
}
} // namespace

ZelBool ZelStunEndpointSendResponse(ZelStunEndpoint *ep, ZelStunMessage *msg, ZelStunConnection *connection,
                                    ZelBool rememberResponse)
{
    // Responses are not stored for answering repeated requests, so asking for that is a caller
    // error.
    ZEL_ASSERT_TEXT(!rememberResponse, "!rememberResponse", "ZelStunEndpointSendResponse", kFile);
    const ZelUint16 cls = ZelStunMessageGetClass(msg);
    // Other classes are refused, since a request sent this way would have no transaction to match
    // its response.
    if (cls != ZEL_STUNMESSAGE_CLASS_SuccessResponse && cls != ZEL_STUNMESSAGE_CLASS_ErrorResponse) return false;
    return SendStateless(ep, msg, connection);
}

ZelBool ZelStunEndpointSendIndication(ZelStunEndpoint *ep, ZelStunMessage *msg, ZelStunConnection *connection)
{
    if (ZelStunMessageGetClass(msg) != ZEL_STUNMESSAGE_CLASS_Indication) return false;
    return SendStateless(ep, msg, connection);
}

// Sends the owner's own data, not STUN messages, from several buffers. It is refused on a byte
// stream that uses the STUN framer as well as on undecided or closed connections; a stream needs
// an external framer for it.
ZelBool ZelStunEndpointSendPacketMsg(ZelStunEndpoint *ep, const ZelGatherBuffer *buffers, ZelUint bufferCount,
                                     ZelStunConnection *connection)
{
    ZelMutexLock(&ep->mutex);
    ZelBool ok = false;
    if (connection->connection != nullptr) {
        switch (connection->framing) {
        case ZEL_STUNCONNECTION_FRAMING_Datagram:
        case ZEL_STUNCONNECTION_FRAMING_Messages:
            // No framer is involved, so the gather send is called directly and the buffers leave
            // as one packet.
            ok = SendFramed(nullptr, buffers, bufferCount, connection);
            break;
        case ZEL_STUNCONNECTION_FRAMING_External:
            ok = connection->framer->sendData(connection->framer, connection->framer->owner, buffers, bufferCount, true,
                                              SendFramed, connection);
            break;
        default:
            break;
        }
    }
    ZelMutexUnlock(&ep->mutex);
    return ok;
}

// The single-buffer form of ZelStunEndpointSendPacketMsg, with the same rules on framing. The lock
// keeps a close on another thread from clearing the connection between the check and the send.
ZelBool ZelStunEndpointSendPacket(ZelStunEndpoint *ep, const void *bytes, ZelUint length, ZelStunConnection *connection)
{
    ZelMutexLock(&ep->mutex);
    ZelBool ok = false;
    if (connection->connection != nullptr) {
        if (connection->framing == ZEL_STUNCONNECTION_FRAMING_Datagram ||
            connection->framing == ZEL_STUNCONNECTION_FRAMING_Messages) {
            ok = connection->connection->plugIn->Send(connection->connection, bytes, length);
        } else if (connection->framing == ZEL_STUNCONNECTION_FRAMING_External) {
            const ZelGatherBuffer b = {bytes, length};
            ok = connection->framer->sendData(connection->framer, connection->framer->owner, &b, 1, true, SendFramed,
                                              connection);
        }
    }
    ZelMutexUnlock(&ep->mutex);
    return ok;
}

// Opens an outbound connection and returns a record that the owner must close, or null.
// connectState tells whether the connect is already done; if it is still pending, the result comes
// through onConnectComplete. The remote address must not be null.
ZelStunConnection *ZelStunEndpointOpenConnection(ZelStunEndpoint *ep, const ZelTransportAddress *remoteAddress,
                                                 ZelStreamFramer *framer, void *userData, ZelInt *connectState,
                                                 ZelSocketStatus *status)
{
    ZelInt localState = 0;
    ZelSocketStatus localStatus = ZEL_SOCKETSTATUS_Ok;
    if (connectState == nullptr) connectState = &localState;
    if (status == nullptr) status = &localStatus;
    *connectState = ZEL_TRANSPORT_COMPLETED_Failed;
    ZelMutexLock(&ep->mutex);
    const bool stopped = ep->stopped;
    ZelMutexUnlock(&ep->mutex);
    ZelTransport *remote = remoteAddress->transport;
    // The address has to come from the same type of transport as the endpoint. The types are
    // compared by name, so two separate transport objects of one type do match.
    const bool sameType = remote != nullptr && remote->plugIn->GetType != nullptr &&
                          std::strcmp(remote->plugIn->GetType(remote), ep->transport->plugIn->GetType(ep->transport)) == 0;
    ZelStunConnection *c = stopped || !sameType ? nullptr : NewConnectionRecord(ep, nullptr, userData);
    // Settled before the connection is created, because data can arrive before CreateConnection
    // returns and needs a framer by then. On transports that keep packet boundaries the given
    // framer is ignored.
    if (c != nullptr && c->framing == ZEL_STUNCONNECTION_FRAMING_Undecided) {
        if (framer != nullptr) {
            c->framer = framer;
            c->framing = ZEL_STUNCONNECTION_FRAMING_External;
        } else if (!UseOwnFramer(ep, c)) {
            FreeConnection(ep, c);
            c = nullptr;
        }
    }
    if (c != nullptr) {
        ZelTransportConnection *tc = ep->transportSocket->plugIn->CreateConnection(ep->transportSocket, remoteAddress, c, connectState, status);
        // The pointer is stored under the lock because socket threads may already be reading it
        // for this connection.
        ZelMutexLock(&ep->mutex);
        c->connection = tc;
        ZelMutexUnlock(&ep->mutex);
        if (tc == nullptr) {
            FreeConnection(ep, c);
            c = nullptr;
        }
    }
    if (c == nullptr) {
        ZEL_LOG_DEBUG(zelStunLogCategory, kFile, "STUN connection open failed");
        return nullptr;
    }
    ZEL_LOG_DEBUG(zelStunLogCategory, kFile, "STUN connection %p open succeeded, transport connection=%p, status=%d",
                  static_cast<void *>(c), static_cast<void *>(c->connection), static_cast<int>(*connectState));
    return c;
}

// Closes the connection from the owner's side. The owner must not use the pointer afterwards, even
// when the record itself is freed a little later.
void ZelStunEndpointCloseConnection(ZelStunEndpoint *ep, ZelStunConnection *connection)
{
    ZelCallbackGuardStop(&connection->guard);
    ZelMutexLock(&ep->mutex);
    ZelTransportConnection *tc = connection->connection;
    // Cleared under the lock before the transport connection is destroyed, so a send either
    // finishes first or finds null and fails.
    connection->connection = nullptr;
    ZelMutexUnlock(&ep->mutex);
    if (tc != nullptr) ep->transportSocket->plugIn->DestroyConnection(ep->transportSocket, tc);
    // When called from one of the connection's own callbacks, the record is still in use further
    // up the stack. It is only marked, and LeaveConnection frees it on the way out. A repeated
    // close from the same callback just marks it again.
    if (connection->closePending || ZelCallbackGuardIsCurrentThreadExecuting(&connection->guard)) {
        connection->closePending = true;
        return;
    }
    FreeConnection(ep, connection);
}

// Changes how a byte stream is cut into messages. A null framer asks for the STUN framer. On
// transports that keep packet boundaries the call succeeds without effect, as there is nothing to
// frame.
ZelBool ZelStunEndpointSetConnectionFramer(ZelStunEndpoint *ep, ZelStunConnection *c, ZelStreamFramer *framer)
{
    ZelMutexLock(&ep->mutex);
    ZelBool ok = true;
    switch (c->framing) {
    case ZEL_STUNCONNECTION_FRAMING_Datagram:
    case ZEL_STUNCONNECTION_FRAMING_Messages:
        break;
    case ZEL_STUNCONNECTION_FRAMING_External:
        // Setting the framer already in use changes nothing and does not flush it.
        if (framer == c->framer) break;
        // The replaced framer delivers what it still holds complete.
        c->framer->dataReceived(c->framer, c->framer->owner, nullptr, 0, true, FramedDelivery, c);
        if (framer != nullptr) {
            c->framer = framer;
        } else {
            c->framer = nullptr;
            // With no framer left to fall back on, External would lead the next send or receive
            // through a null pointer. Closed makes both do nothing instead.
            if (!UseOwnFramer(ep, c)) {
                c->framing = ZEL_STUNCONNECTION_FRAMING_Closed;
                ok = false;
            }
        }
        break;
    case ZEL_STUNCONNECTION_FRAMING_Stun:
        if (framer == nullptr) break;
        // Flushed while the framer still exists, so messages it holds complete reach the owner
        // before the new framer takes over. Only then is it destructed and the framing changed.
        c->ownFramer.baseFramer.dataReceived(&c->ownFramer.baseFramer, &c->ownFramer, nullptr, 0, true, FramedDelivery, c);
        ZelStunStreamFramerDestruct(&c->ownFramer);
        c->framer = framer;
        c->framing = ZEL_STUNCONNECTION_FRAMING_External;
        break;
    default: // Undecided, Closed
        if (framer != nullptr) {
            c->framer = framer;
            c->framing = ZEL_STUNCONNECTION_FRAMING_External;
        } else if (!UseOwnFramer(ep, c)) {
            if (c->framing == ZEL_STUNCONNECTION_FRAMING_Closed) c->framing = ZEL_STUNCONNECTION_FRAMING_Closed;
            ok = false;
        }
        break;
    }
    ZelMutexUnlock(&ep->mutex);
    return ok;
}

// While this is on, all received packets go to the non-STUN callback, including responses to
// requests still pending, which then run into their timeout. It takes effect with the next packet
// handled, because StunPacketReceived reads the flag under the same lock.
ZelBool ZelStunEndpointSetConnectionPassThrough(ZelStunEndpoint *ep, ZelStunConnection *connection, ZelBool on)
{
    ZelMutexLock(&ep->mutex);
    connection->passThrough = on;
    ZelMutexUnlock(&ep->mutex);
    return true;
}

} // extern "C"
