/*
 * Carries the RTP and RTCP of one session, over sockets of its own or over an ICE media stream;
 * useIce says which member of the union u is live. Incoming bytes are unframed if they come from a
 * byte stream, sorted into RTP and RTCP, decrypted, booked with the embedded RTCP session and
 * handed to the owner's callbacks. Outgoing packets are encrypted, framed where needed and sent on
 * the RTP or RTCP path. A recursive mutex guards the shared state. The session must be started
 * before destinations can be set, and stopping drops connections and keys but keeps the sockets.
 */
#include "Rtp/ZelRtpSession.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Os/ZelAssert.h"
#include "Os/ZelLog.h"
#include "Rtp/ZelRtpModule.h"
#include "Utils/ZelElementTraits.h"
#include "Utils/ZelUnorderedImpl.h"

namespace {

#define ZEL_RTPSESSION_FILE "Rtp/ZelRtpSession"

// The status given to onSendError, because the send functions used here report only success or
// failure.
constexpr ZelSocketStatus kMiscError = static_cast<ZelSocketStatus>(28);
// Room for the 12 fixed bytes, 15 CSRCs (60) and the 4-byte extension header: 12 + 60 + 4 = 76.
// Extension data fits only in the space that absent CSRCs leave; ZelRtpSessionSendRtp asserts the
// limit.
constexpr ZelUint kHeaderBufferSize = 76;
constexpr ZelUint kIpUdpBits = 224; // 28 octets of IPv4 and UDP headers

// Payload types are below 128 and serve as their own hash, so no two of them hash alike.
ZelUint HashPayloadType(const ZelUint8 *key) { return *key; }

} // namespace

ZEL_UNORDERED_DEFINE(ZelUint8, ZelUint32, ::zel::PlainTraits<ZelUint8>, ::zel::PlainTraits<ZelUint32>, "Rtp/ZelRtpSession")

namespace {

using RateMap = ZelUnordered_ZelUint8__ZelUint32;

// The transport hands back the address of the receiver member; subtracting the member's offset
// gives the session. This holds only for a receiver embedded in a session without ICE.
ZelRtpSession *FromReceiver(ZelTransportReceiver *r)
{
    return reinterpret_cast<ZelRtpSession *>(reinterpret_cast<char *>(r) - offsetof(ZelRtpSession, u.noIce.receiver));
}
// The cast is right only while rtcp is the session's first member; moving it would break each RTCP
// hook below.
ZelRtpSession *FromRtcp(ZelRtcpSession *rtcp) { return reinterpret_cast<ZelRtpSession *>(rtcp); }

// Stands in for an absent activity callback, so that the receive paths can call onActivity without
// a check.
void NoActivity(ZelRtpSession *, const ZelSocketPacketInfo *) {}

// Empties the map and fills it from the connection's payloads. Unusable entries and duplicates are
// logged and do not make it fail; only a failed insertion returns false, and the map then holds
// the entries that came before.
bool BuildSampleRateMap(RateMap *map, const ZelConnection *connection)
{
    ZelUnordered_ZelUint8__ZelUint32Clear(map);
    for (const ZelPayload *p = connection->payloads.begin; p != connection->payloads.end; ++p) {
        const ZelMediaImpl *media = ZelMediaGetImpl(&p->media);
        // A payload without a media implementation gets an empty name for the log and rate 0, so
        // the rate check below skips it.
        const char *name = media != nullptr ? ZelMediaGetTypeName(&p->media) : "";
        const ZelUint32 rate = media != nullptr ? media->clockRate : 0;
        if (p->payloadType >= 128) {
            ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "Invalid payload type %d specified for media type %s",
                          int(p->payloadType), name);
            continue;
        }
        // Rate 0 must stay out of the map, because LookUpRate returns 0 for an unknown type.
        if (rate == 0) {
            ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE,
                          "Invalid clock rate %d specified for media type %s (payload type %d)", int(rate), name,
                          int(p->payloadType));
            continue;
        }
        ZelPair_ZelUint8__ZelUint32 pair = {ZelUint8(p->payloadType), rate};
        const ZelUnorderedInsertResult_ZelUint8__ZelUint32 r = ZelUnordered_ZelUint8__ZelUint32Insert(map, &pair);
        // No node means that the insertion itself failed, unlike a duplicate, which returns a node
        // with inserted false.
        if (r.iterator.node == nullptr) {
            ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE,
                          "Error inserting payload type %d (media type %s, clock rate %d) into clock rate map", int(p->payloadType),
                          name, int(rate));
            return false;
        }
        if (!r.inserted)
            ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE,
                          "Error inserting payload type %d (media type %s, clock rate %d) into clock rate map: duplicate payload "
                          "type",
                          int(p->payloadType), name, int(rate));
    }
    return true;
}

// Returns 0 when the type is unknown. That is unambiguous, since BuildSampleRateMap stores no zero
// rate.
ZelUint32 LookUpRate(const RateMap *map, ZelUint8 payloadType)
{
    const ZelUnorderedIterator_ZelUint8__ZelUint32 it = ZelUnordered_ZelUint8__ZelUint32Find(map, &payloadType);
    if (it.node == ZelUnordered_ZelUint8__ZelUint32End(map).node) return 0;
    return ZelUnordered_ZelUint8__ZelUint32IteratorContentOf(&it)->second;
}

// Key 0 is the RTP component and key 1 the RTCP component. Cipher and Auth accept the NULL of a
// missing one, so callers can chain the three.
const ZelComponent *Entry(const ZelConnection *c, ZelUint32 key) { return ZelConnectionGetComponent(c, key); }
const ZelComponentEncryption *Cipher(const ZelComponent *e) { return e != nullptr ? e->encryption : nullptr; }
const ZelComponentAuthentication *Auth(const ZelComponent *e) { return e != nullptr ? e->authentication : nullptr; }

bool HasProtection(const ZelConnection *c)
{
    const ZelComponent *rtp = Entry(c, 0), *rtcp = Entry(c, 1);
    return Cipher(rtp) != nullptr || Auth(rtp) != nullptr || Cipher(rtcp) != nullptr || Auth(rtcp) != nullptr;
}

// Returns true without a context when there is no plug-in or when the local description has
// neither cipher nor authentication; s->srtp then stays NULL and packets pass unencrypted.
bool CreateSrtpContext(ZelRtpSession *s)
{
    if (s->cryptoPlugIn == nullptr || !HasProtection(&s->connection)) return true;
    ZelCryptoSession *c = s->cryptoPlugIn->ops->CreateSession(s->cryptoPlugIn);
    if (c == nullptr) return false;
    const ZelComponent *rtp = Entry(&s->connection, 0), *rtcp = Entry(&s->connection, 1);
    // Sets the local keys before the context is stored in the session, so the send and receive
    // paths do not meet one without them. The remote keys follow in ApplyRemoteConnection.
    if (!c->ops->SetLocalCryptoData(c, s->connection.srtp, Cipher(rtp), Auth(rtp), Cipher(rtcp), Auth(rtcp))) {
        s->cryptoPlugIn->ops->DestroySession(s->cryptoPlugIn, c);
        return false;
    }
    s->srtp = c;
    return true;
}

// Clears the pointer, so it can be called again, as it is on each stop, started or not.
void DestroySrtpContext(ZelRtpSession *s)
{
    if (s->srtp != nullptr) s->cryptoPlugIn->ops->DestroySession(s->cryptoPlugIn, s->srtp);
    s->srtp = nullptr;
}

// The first address with the default mark, else the first; NULL for none.
const ZelTransportAddress *Choose(const ZelVector_ZelTransportAddress *v)
{
    if (v == nullptr || v->begin == v->end) return nullptr;
    for (const ZelTransportAddress *a = v->begin; a != v->end; ++a)
        if (ZelTransportAddressIsDefault(a)) return a;
    return v->begin;
}

// A copy of the address with the next port up (RFC 3550); false without an IP address and port.
bool NextPort(const ZelTransportAddress *a, ZelTransportAddress *out)
{
    const ZelSocketAddress *sa = ZelTransportAddressGetAddress(a);
    // Port 0 leaves the choice to the system, so there is no next port to name yet.
    if (sa == nullptr || sa->port == 0 || sa->ip.family == 0) return false;
    // From here out holds an address, which the caller destructs after a true result; on false
    // there is nothing to destruct. RTP on port 5004 gives 5005.
    if (ZelTransportAddressConstructCopy(out, a) == nullptr) return false;
    ZelSocketAddress next = *sa;
    next.port = ZelUint16(sa->port + 1);
    ZelTransportAddressSetAddress(out, &next);
    return true;
}

// A media sample's wall-clock time as local calendar time for the SENT record.
void SampleTimeText(ZelTime sampleTime, char *text, ZelSizeT size)
{
    if (sampleTime == ZEL_TIME_INFINITE) {
        std::snprintf(text, size, "Unknown");
        return;
    }
    // ZelTime counts nanoseconds; the calendar functions take whole seconds.
    const std::time_t seconds = std::time_t(sampleTime / 1000000000);
    std::tm local;
    // The order of the tests matters: strftime may read local only after localtime_r has filled
    // it. Any failed step replaces the text.
    if (sampleTime < 0 || localtime_r(&seconds, &local) == nullptr || std::strftime(text, size, "%Y-%m-%d %H:%M:%S", &local) == 0)
        std::snprintf(text, size, "Invalid time");
}

void LocalAddressText(ZelTransportSocket *socket, char *text, ZelSizeT size)
{
    ZelTransportAddress a;
    // The address is constructed only when GetLocalAddress succeeds, so the early return has
    // nothing to destruct.
    if (socket == nullptr || !socket->plugIn->GetLocalAddress(socket, &a)) {
        std::snprintf(text, size, "unknown address");
        return;
    }
    ZelTransportAddressAsStr(&a, text, size);
    ZelTransportAddressDestruct(&a);
}

// Opens the sockets and overwrites the transport, socket and connection members without releasing
// what they held. A caller with live sockets must save them first, as
// ZelRtpSessionSetReceiveAddresses does. On success there is an RTP socket, and an RTCP socket
// unless RTCP is multiplexed or has no address.
bool OpenReceiveSockets(ZelRtpSession *s, const ZelVector_ZelTransportAddress *rtpAddresses,
                        const ZelVector_ZelTransportAddress *rtcpAddresses, bool muxed)
{
    ZEL_ASSERT_TEXT(!s->useIce, "!s->useIce", "OpenReceiveSockets", ZEL_RTPSESSION_FILE);
    ZelRtpSessionNoIce *n = &s->u.noIce;
    const ZelTransportAddress *rtp = Choose(rtpAddresses);
    if (rtp == nullptr) return false;
    // With multiplexing, RTCP shares the RTP socket, and rtcpSocket stays NULL.
    const ZelTransportAddress *rtcp = muxed ? nullptr : Choose(rtcpAddresses);
    n->transport = rtp->transport;
    // A transport that neither is a datagram one nor keeps message boundaries delivers a byte
    // stream, so each packet then needs a framer to mark where it ends.
    n->framed = !(n->transport->plugIn->IsDatagram(n->transport) || n->transport->plugIn->PreservesMessageBoundaries(n->transport));
    n->rtpSocket = n->rtcpSocket = nullptr;
    n->rtpConnection = n->rtcpConnection = nullptr;
    n->connected = false;
    ZelTransportAddress derived;
    bool haveDerived = false;
    // Without an RTCP address the port after the RTP port is used, for example 5005 for 5004. When
    // the RTP port is 0, nothing can be derived and only the RTP socket is opened.
    if (!muxed && rtcp == nullptr) {
        const ZelSocketAddress *sa = ZelTransportAddressGetAddress(rtp);
        if (sa != nullptr && sa->port != 0) {
            if (!NextPort(rtp, &derived)) {
                ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "Unable to construct local RTCP transport address.");
                return false;
            }
            haveDerived = true;
            rtcp = &derived;
        }
    }
    ZelTransport *t = n->transport;
    bool ok = true;
    if (muxed) {
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        n->rtpSocket = t->plugIn->CreateSocket(t, rtp, &status);
        if (n->rtpSocket == nullptr) {
            ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "Unable to open local mux'ed RTP/RTCP socket: status code %d.",
                          int(status));
            ok = false;
        }
    } else {
        // The second status starts at -1, so the log shows when the RTCP socket was not tried.
        ZelSocketStatus s1 = ZEL_SOCKETSTATUS_Ok, s2 = static_cast<ZelSocketStatus>(-1);
        // A transport that can open both sockets in one step is asked to. Otherwise they are
        // opened one after the other, and a failing RTCP socket takes the RTP socket down with it,
        // so the caller gets what it asked for or nothing.
        if (t->plugIn->CreateSocketPair != nullptr && rtcp != nullptr) {
            ok = t->plugIn->CreateSocketPair(t, rtp, rtcp, &n->rtpSocket, &n->rtcpSocket, &s1, &s2);
        } else {
            n->rtpSocket = t->plugIn->CreateSocket(t, rtp, &s1);
            if (n->rtpSocket != nullptr && rtcp != nullptr) {
                n->rtcpSocket = t->plugIn->CreateSocket(t, rtcp, &s2);
                if (n->rtcpSocket == nullptr) {
                    t->plugIn->DestroySocket(t, n->rtpSocket);
                    n->rtpSocket = nullptr;
                }
            }
            ok = n->rtpSocket != nullptr;
        }
        if (!ok) {
            // Clears both, so that no socket of a failed attempt stays in the session.
            n->rtpSocket = n->rtcpSocket = nullptr;
            ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "Unable to open local RTP and RTCP sockets: status codes %d / %d",
                          int(s1), int(s2));
        }
    }
    // Only now, as rtcp may have pointed to this address while the sockets were being opened.
    if (haveDerived) ZelTransportAddressDestruct(&derived);
    if (!ok) return false;
    const ZelSocketAddress *sa = ZelTransportAddressGetAddress(rtp);
    // An IPv6 header has 40 octets and a UDP header 8.
    if (sa != nullptr && sa->ip.family == ZEL_IPADDRESSFAMILY_IPV6) s->rtcp.lowerLayerOverhead = 48;
    // Asks the log first, because the address texts are worth building only if the line is
    // written.
    if (ZelLogQuickTest_(ZEL_LOGLEVEL_DEBUG, zelRtpLogCategory)) {
        char rtpText[256], rtcpText[256];
        LocalAddressText(n->rtpSocket, rtpText, sizeof rtpText);
        if (muxed) std::snprintf(rtcpText, sizeof rtcpText, "(muxed)");
        else LocalAddressText(n->rtcpSocket, rtcpText, sizeof rtcpText);
        ZEL_LOG_DEBUG(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "Opened RTP ports: RTP=%s, RTCP=%s", rtpText, rtcpText);
    }
    return true;
}

// Reassembly buffer and framer of one connection.
struct ConnectionParts {
    // The framer stays NULL on transports that keep packet boundaries; the buffer is made for each
    // connection.
    ZelString *buffer = nullptr;
    ZelRtpStreamFramer *framer = nullptr;
};

// Makes both parts or neither. On failure p holds only NULLs, so the caller can return at once.
bool MakeParts(ZelRtpSession *s, ConnectionParts *p)
{
    p->buffer = static_cast<ZelString *>(ZelAllocatorAllocate(s->allocator, sizeof(ZelString)));
    if (p->buffer == nullptr) return false;
    ZelStringConstructDefault(p->buffer, s->allocator);
    if (!s->u.noIce.framed) return true;
    p->framer = static_cast<ZelRtpStreamFramer *>(ZelAllocatorAllocate(s->allocator, sizeof(ZelRtpStreamFramer)));
    // A framer whose construction failed is plain memory: it is given back without a destructor
    // call, and the NULL then leads to the cleanup of the buffer below.
    if (p->framer != nullptr && ZelRtpStreamFramerConstruct(p->framer, true, s->allocator) == nullptr) {
        ZelAllocatorDeallocate(s->allocator, p->framer, sizeof(ZelRtpStreamFramer));
        p->framer = nullptr;
    }
    if (p->framer != nullptr) return true;
    ZelStringDestruct(p->buffer);
    ZelAllocatorDeallocate(s->allocator, p->buffer, sizeof(ZelString));
    p->buffer = nullptr;
    return false;
}

// Accepts parts that are empty or half filled and leaves them empty, so the cleanup paths can call
// it without keeping track.
void FreeParts(ZelAllocator *allocator, ConnectionParts *p)
{
    if (p->framer != nullptr) {
        ZelRtpStreamFramerDestruct(p->framer);
        ZelAllocatorDeallocate(allocator, p->framer, sizeof(ZelRtpStreamFramer));
    }
    if (p->buffer != nullptr) {
        ZelStringDestruct(p->buffer);
        ZelAllocatorDeallocate(allocator, p->buffer, sizeof(ZelString));
    }
    p->buffer = nullptr;
    p->framer = nullptr;
}

// A connection with its parts after they have left the session. Once detached, the session's
// callbacks no longer find it, and it can be destroyed later, outside the lock if need be.
struct Detached {
    ZelTransportSocket *socket = nullptr;
    ZelTransportConnection *connection = nullptr;
    ConnectionParts parts;
};

void DestroyDetached(ZelAllocator *allocator, Detached *d)
{
    // The connection goes before its parts, because it carries the buffer as its context. The
    // socket must still exist here, as it does the destroying.
    if (d->connection != nullptr) d->socket->plugIn->DestroyConnection(d->socket, d->connection);
    FreeParts(allocator, &d->parts);
    d->connection = nullptr;
}

// Takes one path's connection and its parts out of the session (the socket stays with it).
Detached Detach(ZelTransportSocket *socket, ZelTransportConnection **connection, ZelString **buffer,
                ZelRtpStreamFramer **framer)
{
    // Copies the three pointers out and clears them in the session, so that exactly one side owns
    // them. A path without a connection gives a Detached for which DestroyDetached does nothing.
    Detached d;
    d.socket = socket;
    d.connection = *connection;
    d.parts.buffer = *buffer;
    d.parts.framer = *framer;
    *connection = nullptr;
    *buffer = nullptr;
    *framer = nullptr;
    return d;
}
Detached DetachRtp(ZelRtpSessionNoIce *n)
{
    return Detach(n->rtpSocket, &n->rtpConnection, &n->rtpReceiveBuffer, &n->rtpFramer);
}
Detached DetachRtcp(ZelRtpSessionNoIce *n)
{
    return Detach(n->rtcpSocket, &n->rtcpConnection, &n->rtcpReceiveBuffer, &n->rtcpFramer);
}

// A transport without a status function has no connecting phase to wait for and counts as
// connected. The pointer must not be NULL.
bool IsConnected(ZelTransportConnection *c)
{
    return c->plugIn->GetStatus == nullptr || c->plugIn->GetStatus(c) == ZEL_TRANSPORTCONNECTIONSTATUS_Connected;
}
// Accepts NULL, unlike IsConnected, because OnConnectComplete asks about paths that may have no
// connection.
bool IsConnecting(ZelTransportConnection *c)
{
    return c != nullptr && c->plugIn->GetStatus != nullptr && c->plugIn->GetStatus(c) == ZEL_TRANSPORTCONNECTIONSTATUS_Connecting;
}

// Tells ZelRtpSessionStop whether a BYE can be sent: with ICE after checking has succeeded,
// otherwise when RTCP has its own connection or shares that of RTP.
bool RtcpHasPath(ZelRtpSession *s)
{
    const ZelRtpSessionNoIce *n = &s->u.noIce;
    if (s->useIce) return s->iceConnected;
    return n->rtcpConnection != nullptr || (s->rtcpMuxInUse && n->rtpConnection != nullptr);
}

// Sends a gather list on a connection, framed when the transport keeps no packet boundaries.
ZelBool FramerSend(ZelStreamFramer *, const ZelGatherBuffer *buffers, ZelUint count, void *sendData)
{
    // sendData is the connection that SendOn passed to the framer.
    ZelTransportConnection *c = static_cast<ZelTransportConnection *>(sendData);
    // SendOn hands the framer at most 4 pieces, so 8 leave room for framing pieces. A longer list
    // is refused rather than sent in part.
    struct iovec pieces[8];
    if (count > 8) return false;
    for (ZelUint i = 0; i < count; ++i) {
        pieces[i].iov_base = const_cast<void *>(buffers[i].data);
        pieces[i].iov_len = buffers[i].length;
    }
    return c->plugIn->SendMsg(c, pieces, count);
}

// Without a framer the pieces go out as one message. With one, the framer adds its marking and
// sends through FramerSend. The callers pass one piece for RTCP and one or two for RTP.
bool SendOn(ZelTransportConnection *c, ZelRtpStreamFramer *framer, const struct iovec *pieces, ZelUint count)
{
    if (framer == nullptr) return c->plugIn->SendMsg(c, pieces, count);
    ZelGatherBuffer g[4];
    for (ZelUint i = 0; i < count && i < 4; ++i) {
        g[i].data = pieces[i].iov_base;
        g[i].length = ZelUint(pieces[i].iov_len);
    }
    return ZelRtpStreamFramerSendData(&framer->baseFramer, framer, g, count, true, &FramerSend, c);
}

void ProcessRtcpPacket(ZelRtpSession *s, const ZelDataBuffer *packet, const ZelTransportAddress *source,
                       const ZelSocketPacketInfo *info)
{
    // The lock covers the use of the SRTP context, which a stop could otherwise destroy during
    // decryption.
    ZelMutexLock(&s->mutex);
    ZelDataBuffer clear;
    const ZelDataBuffer *use = packet;
    bool haveClear = false;
    if (s->srtp != nullptr) {
        // Constructed empty before the call, so that it can be destructed whether or not
        // decryption filled it.
        ZelDataBufferConstruct(&clear, 0, s->allocator);
        if (!s->srtp->ops->DecryptRtcp(s->srtp, packet, &clear, s->allocator)) {
            ZelDataBufferDestruct(&clear);
            ZEL_LOG_DEBUG(zelRtcpLogCategory, ZEL_RTPSESSION_FILE, "Failure decrypting received RTCP");
            ZelMutexUnlock(&s->mutex);
            return;
        }
        haveClear = true;
        use = &clear;
    }
    // Released before the RTCP session takes over. That session was given the same mutex at
    // construction and reaches the owner through the OnRtcpSubpacket hook.
    ZelMutexUnlock(&s->mutex);
    ZelRtcpSessionRtcpReceived(&s->rtcp, use, source, info);
    if (ZelLogQuickTest_(ZEL_LOGLEVEL_RECEIVED, zelRtcpLogCategory)) {
        // The arrival time is needed only for this line; the clock is read when the transport gave
        // none.
        const ZelTime t = info != nullptr && info->callbackTime != ZEL_TIME_INFINITE ? info->callbackTime
                                                                                       : ZelTimeGetCurrentMonotonicTime();
        ZEL_LOG_RECEIVED(zelRtcpLogCategory, ZEL_RTPSESSION_FILE, "RTCP arrived [%u.%09u] {length=%u}",
                         unsigned(t / 1000000000), unsigned(t % 1000000000), unsigned(ZelDataBufferGetLength(use)));
    }
    if (haveClear) ZelDataBufferDestruct(&clear);
}

void ProcessRtpPacket(ZelRtpSession *s, const ZelDataBuffer *packet, const ZelTransportAddress *source,
                      const ZelSocketPacketInfo *info)
{
    ZelMutexLock(&s->mutex);
    // The transport's own time is preferred. The clock is read only when a rate tracker needs a
    // value; otherwise the header's time stays infinite.
    ZelTime receiveTime = info != nullptr ? info->callbackTime : ZEL_TIME_INFINITE;
    if (receiveTime == ZEL_TIME_INFINITE && s->rateTracker != nullptr) receiveTime = ZelTimeGetCurrentMonotonicTime();
    ZelDataBuffer clear;
    const ZelDataBuffer *use = packet;
    bool haveClear = false;
    if (s->srtp != nullptr) {
        ZelDataBufferConstruct(&clear, 0, s->allocator);
        // A packet that fails here does not reach the parser, the RTCP session or the owner; it
        // counts only towards the rate.
        if (!s->srtp->ops->DecryptRtp(s->srtp, packet, &clear, s->allocator)) {
            ZelDataBufferDestruct(&clear);
            // Counted first, then logged: whoever reads the log finds the packet counted.
            if (s->rateTracker != nullptr) {
                const ZelComponentAuthentication *auth = Auth(Entry(&s->connection, 0));
                const ZelUint tagBits = auth != nullptr ? auth->tagLength : 0;
                // Counts the packet as if its authentication tag had been removed, to agree with
                // the decrypted length used on success. With a tagLength of 80, a 100-byte packet
                // gives 800 + 224 - 80 = 944 bits. A packet shorter than its tag counts as 0
                // instead of wrapping round.
                const ZelUint bits = ZelDataBufferGetLength(packet) * 8 + kIpUdpBits;
                (void)ZelRateTrackerUpdate(s->rateTracker, bits > tagBits ? bits - tagBits : 0, receiveTime);
            }
            ZEL_LOG_DEBUG(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "Failure decrypting received RTP");
            ZelMutexUnlock(&s->mutex);
            return;
        }
        haveClear = true;
        use = &clear;
    }
    // Uses the decrypted length when there is a context, plus the IP and UDP headers. A 90-byte
    // clear packet gives 720 + 224 = 944 bits.
    if (s->rateTracker != nullptr)
        (void)ZelRateTrackerUpdate(s->rateTracker, ZelDataBufferGetLength(use) * 8 + kIpUdpBits, receiveTime);
    ZelDataBuffer payload;
    ZelDataBufferConstruct(&payload, 0, s->allocator);
    // Parses into the session's single header, which is reused from packet to packet. Its
    // extension data and the payload are views of the packet, so nothing is copied here.
    if (!ZelRtpHeaderAssignFromBuffer(&s->header, use, receiveTime, &payload)) {
        ZEL_LOG_DEBUG(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "Malformed RTP");
        ZelDataBufferDestruct(&payload);
        if (haveClear) ZelDataBufferDestruct(&clear);
        ZelMutexUnlock(&s->mutex);
        return;
    }
    // A pointer to the session's header, not a copy: the next received packet overwrites it. An
    // owner that needs the values later must copy them during the callback.
    const ZelRtpHeader *h = &s->header;
    ZEL_LOG_RECEIVED(zelRtpLogCategory, ZEL_RTPSESSION_FILE,
                     "RTP received {padding=%c extension=%c marker=%c payload=%u seq#=%u timestamp=%u ssrc=%u length=%u}",
                     h->padding ? 'T' : 'F', h->extension ? 'T' : 'F', h->marker ? 'T' : 'F', unsigned(h->payloadType),
                     unsigned(h->sequenceNumber), unsigned(h->timestamp), unsigned(h->ssrc),
                     unsigned(ZelDataBufferGetLength(use)));
    // Received types are looked up in the local description's map, since this side chose those
    // numbers. An unknown type is only warned about; the packet goes on with rate 0.
    const ZelUint32 rate = LookUpRate(&s->sampleRateMap, h->payloadType);
    if (rate == 0)
        ZEL_LOG_WARNING(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "No RTP sample rate specified for payload type %d received",
                        int(h->payloadType));
    // Booked while the lock is still held. The result goes to the owner with the packet, which is
    // delivered whatever the result is.
    const ZelBool result = ZelRtcpSessionRtpReceived(&s->rtcp, h, &payload, rate);
    ZelRtpSessionRtpReceivedCallback callback = s->onRtpReceived;
    ZelMutexUnlock(&s->mutex);
    // The owner is called with the lock released; the recursive lock keeps the header steady only
    // for owners that take it themselves.
    if (callback != nullptr) callback(s, h, &payload, result, source, info);
    ZelDataBufferDestruct(&payload);
    if (haveClear) ZelDataBufferDestruct(&clear);
}

void ProcessClassified(ZelRtpSession *s, bool rtcp, const ZelUint8 *bytes, ZelUint length, const ZelTransportAddress *source,
                       const ZelSocketPacketInfo *info)
{
    // With multiplexing, RTCP is told by its second byte: 0xC0 to 0xDF, that is 192 to 223. A
    // sender report, 200 = 0xC8, matches; RTP type 96 reads 0x60, or 0xE0 with the marker, and
    // does not. The test uses the local offer rather than rtcpMuxInUse, so it also works before
    // the peer's answer has been applied.
    if (!rtcp && s->rtcpMux && length >= 2 && (bytes[1] & 0xE0) == 0xC0) rtcp = true;
    ZelDataBuffer b;
    // An empty packet still asks for one byte of storage, so a size of 0 is not requested.
    if (ZelDataBufferConstruct(&b, length != 0 ? length : 1, s->allocator) == nullptr) {
        ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "Unable to allocate receive buffer");
        return;
    }
    // The copy is needed because the parser hands out views that hold a reference to the packet's
    // storage, and the transport's raw bytes have none to share.
    std::memcpy(b.data, bytes, length);
    b.length = length;
    if (rtcp) ProcessRtcpPacket(s, &b, source, info);
    else ProcessRtpPacket(s, &b, source, info);
    // Drops this function's reference only. The session's header may keep the storage alive
    // through its extension data until the next packet replaces it.
    ZelDataBufferDestruct(&b);
}

// What the framer's callback needs to find its connection.
struct StreamContext {
    // Lives on the stack of OnProcessData for one delivery. source is NULL when the connection
    // could not name its remote address.
    ZelRtpSession *session;
    ZelString *buffer;
    bool rtcp;
    const ZelTransportAddress *source;
};

// Collects the pieces of one packet in the connection's buffer and passes the packet on when the
// last has come. The framer calls it for each piece; OnProcessData calls it directly when there is
// no framer, and then both sources follow the same path.
void OnFramedPacket(ZelStreamFramer *, const ZelUint8 *data, ZelUint length, ZelBool complete, const ZelSocketPacketInfo *info,
                    void *callbackData)
{
    StreamContext *c = static_cast<StreamContext *>(callbackData);
    if (ZelStringAppendCStrLen(c->buffer, reinterpret_cast<const char *>(data), length) == nullptr) return;
    if (!complete) return;
    ProcessClassified(c->session, c->rtcp, reinterpret_cast<const ZelUint8 *>(ZelStringCStr(c->buffer)), c->buffer->size, c->source,
                      info);
    // Emptied for the next packet; without this the next one would be appended to the one just
    // handled.
    ZelStringAssignCStr(c->buffer, "");
}

// Each caller releases its hold on the session's lock first. The result is dropped, so a failed
// start is not reported.
void StartRtcpLater(ZelRtpSession *s) { (void)ZelRtcpSessionStartRtcp(&s->rtcp); }

/* ---- RTCP session hooks ---- */

void SendRtcp(ZelRtcpSession *rtcp, const ZelString *packet)
{
    // The RTCP session calls this hook with a finished packet. The path follows from two flags:
    // useIce picks the stream or the connections, and rtcpMuxInUse picks the RTP or the RTCP side
    // of it.
    ZelRtpSession *s = FromRtcp(rtcp);
    const ZelUint8 *bytes = reinterpret_cast<const ZelUint8 *>(ZelStringCStr(packet));
    ZelUint length = packet->size;
    ZelDataBuffer protectedPacket;
    bool haveProtected = false;
    if (s->srtp != nullptr) {
        ZelDataBufferConstruct(&protectedPacket, 0, s->allocator);
        // When encryption fails the packet is dropped and not sent in clear; onSendError is not
        // called for this.
        if (!s->srtp->ops->EncryptRtcp(s->srtp, bytes, length, &protectedPacket, s->allocator)) {
            ZelDataBufferDestruct(&protectedPacket);
            ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "Unable to encrypt RTCP packet in RTP session %p",
                          static_cast<void *>(s));
            return;
        }
        haveProtected = true;
        // From here bytes points into protectedPacket, which must therefore live until the send is
        // over.
        bytes = ZelDataBufferGetDataConst(&protectedPacket);
        length = ZelDataBufferGetLength(&protectedPacket);
    }
    if (s->useIce) {
        // ICE numbers its components from 1: RTP is 1 and RTCP is 2, or 1 as well when both share
        // a component.
        const ZelUint component = s->rtcpMuxInUse ? 1 : 2;
        if (!ZelIceMediaStreamSend(&s->u.ice, component, bytes, length)) {
            ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "RTP session %p: error sending to RTCP socket",
                          static_cast<void *>(s));
            // The third argument tells the owner which half failed: 1 for RTCP here, 0 for RTP in
            // ZelRtpSessionSendRtp.
            if (s->onSendError != nullptr) s->onSendError(s, kMiscError, 1, 1);
        } else if (ZelLogQuickTest_(ZEL_LOGLEVEL_SENT, zelRtcpLogCategory)) {
            char remote[64] = "";
            ZelTransportConnection *c = ZelIceMediaStreamGetConnection(&s->u.ice, component);
            if (c != nullptr) c->plugIn->GetRemoteAddressStr(c, remote, sizeof remote);
            const ZelTime t = ZelTimeGetCurrentMonotonicTime();
            ZEL_LOG_SENT(zelRtcpLogCategory, ZEL_RTPSESSION_FILE, "RTCP sent [%u.%09u] to %s {length=%u}", unsigned(t / 1000000000),
                         unsigned(t % 1000000000), remote, unsigned(length));
        }
        if (haveProtected) ZelDataBufferDestruct(&protectedPacket);
        return;
    }
    ZelRtpSessionNoIce *n = &s->u.noIce;
    // Connection and framer must come from the same path, as the framer belongs to one
    // connection's byte stream.
    ZelTransportConnection *c = s->rtcpMuxInUse ? n->rtpConnection : n->rtcpConnection;
    ZelRtpStreamFramer *framer = s->rtcpMuxInUse ? n->rtpFramer : n->rtcpFramer;
    bool ok = false;
    // A missing connection is only logged; onSendError is kept for sends that were tried and
    // failed.
    if (c == nullptr) {
        ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "SendRtcp invoked when RTCP destination is unspecified.");
    } else {
        struct iovec piece = {const_cast<ZelUint8 *>(bytes), length};
        ok = framer != nullptr ? SendOn(c, framer, &piece, 1) : c->plugIn->Send(c, bytes, length);
        if (!ok) {
            ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "RTP session %p: error sending to RTCP socket",
                          static_cast<void *>(s));
            if (s->onSendError != nullptr) s->onSendError(s, kMiscError, 1, 1);
        } else if (ZelLogQuickTest_(ZEL_LOGLEVEL_SENT, zelRtcpLogCategory)) {
            char remote[64] = "";
            c->plugIn->GetRemoteAddressStr(c, remote, sizeof remote);
            const ZelTime t = ZelTimeGetCurrentMonotonicTime();
            ZEL_LOG_SENT(zelRtcpLogCategory, ZEL_RTPSESSION_FILE, "RTCP sent [%u.%09u] to %s {length=%u}", unsigned(t / 1000000000),
                         unsigned(t % 1000000000), remote, unsigned(length));
        }
    }
    if (haveProtected) ZelDataBufferDestruct(&protectedPacket);
}

void OnRtcpSubpacket(ZelRtcpSession *rtcp, ZelRtcpSubpacket *subpacket)
{
    ZelRtpSession *s = FromRtcp(rtcp);
    if (s->onRtcpSubpacketReceived != nullptr) s->onRtcpSubpacketReceived(s, subpacket);
}
// Drops the SRTP state kept for a source that has left, so the context does not grow with each
// SSRC seen. Without a context there is nothing to drop.
void OnLocalSourceRemoved(ZelRtcpSession *rtcp, ZelUint32 ssrc)
{
    ZelRtpSession *s = FromRtcp(rtcp);
    if (s->srtp != nullptr) (void)s->srtp->ops->RemoveLocalSource(s->srtp, ssrc);
}
void OnRemoteSourceRemoved(ZelRtcpSession *rtcp, ZelUint32 ssrc)
{
    ZelRtpSession *s = FromRtcp(rtcp);
    if (s->srtp != nullptr) (void)s->srtp->ops->RemoveRemoteSource(s->srtp, ssrc);
}

/* ---- Transport receiver ---- */

void *OnNewConnection(ZelTransportReceiver *r, ZelTransportSocket *socket, ZelTransportConnection *c, ZelTransport *)
{
    // Runs when a peer connects to one of the listening sockets. Returning NULL turns the
    // connection down; otherwise the returned buffer becomes its context.
    ZelRtpSession *s = FromReceiver(r);
    ZEL_ASSERT_TEXT(!s->useIce, "!s->useIce", "ZelRtpSessionOnNewConnection", ZEL_RTPSESSION_FILE);
    ZelMutexLock(&s->mutex);
    ZelRtpSessionNoIce *n = &s->u.noIce;
    // The socket alone decides the role: a connection on the RTCP socket carries RTCP, and any
    // other is taken as RTP. With multiplexing there is no RTCP socket, so each is RTP.
    const bool isRtcp = socket == n->rtcpSocket && socket != nullptr;
    // Each path takes one connection; a second one is refused while the first is in place.
    if ((isRtcp ? n->rtcpConnection : n->rtpConnection) != nullptr) {
        ZEL_LOG_DEBUG(zelRtpLogCategory, ZEL_RTPSESSION_FILE,
                      isRtcp ? "New connection for RTCP ignored, already connected" : "New connection for RTP ignored, already connected");
        ZelMutexUnlock(&s->mutex);
        return nullptr;
    }
    // Once the destinations are known, only the peer's own address may connect.
    if (n->peer != nullptr) {
        ZelTransportAddress remote;
        bool match = false;
        if (c->plugIn->GetRemoteAddress(c, &remote)) {
            const ZelSocketAddress *a = ZelTransportAddressGetAddress(&remote);
            const ZelSocketAddress *b = ZelTransportAddressGetAddress(n->peer);
            // Only the IP addresses are compared. The port is left out because a connecting peer
            // normally uses a temporary local port, not the one it listens on. If either address
            // is unknown there is no match and the connection is refused.
            match = a != nullptr && b != nullptr && ZelIpAddressEqual(&a->ip, &b->ip);
            ZelTransportAddressDestruct(&remote);
        }
        if (!match) {
            ZEL_LOG_WARNING(zelRtpLogCategory, ZEL_RTPSESSION_FILE,
                            "RTP session %p: connection refused from an address other than the destination's",
                            static_cast<void *>(s));
            ZelMutexUnlock(&s->mutex);
            return nullptr;
        }
    }
    ConnectionParts parts;
    // Makes the parts before the session is changed, so running out of memory refuses the
    // connection and leaves the session as it was.
    if (!MakeParts(s, &parts)) {
        ZelMutexUnlock(&s->mutex);
        return nullptr;
    }
    if (isRtcp) {
        n->rtcpConnection = c;
        n->rtcpReceiveBuffer = parts.buffer;
        n->rtcpFramer = parts.framer;
    } else {
        n->rtpConnection = c;
        n->rtpReceiveBuffer = parts.buffer;
        n->rtpFramer = parts.framer;
    }
    n->connected = true;
    // RTCP can start when the connection carrying it exists: its own one, or the RTP connection
    // when multiplexed. The decision is made under the lock and acted on after it.
    const bool startRtcp = isRtcp || s->rtcpMuxInUse;
    ZelMutexUnlock(&s->mutex);
    if (startRtcp) StartRtcpLater(s);
    return parts.buffer;
}

void OnStartComplete(ZelTransportReceiver *r, ZelTransportSocket *socket, ZelBool success, ZelSocketStatus)
{
    ZelRtpSession *s = FromReceiver(r);
    ZEL_ASSERT_TEXT(!s->useIce, "!s->useIce", "ZelRtpSessionOnStartComplete", ZEL_RTPSESSION_FILE);
    ZelMutexLock(&s->mutex);
    ZelRtpSessionNoIce *n = &s->u.noIce;
    ZEL_ASSERT_TEXT(socket == n->rtpSocket || socket == n->rtcpSocket,
                    "socket == s->u.noIce.rtpSocket || socket == s->u.noIce.rtcpSocket", "ZelRtpSessionOnStartComplete",
                    ZEL_RTPSESSION_FILE);
    // A completion can arrive after a stop; it is ignored, so the owner does not hear of a start
    // it has given up.
    if (!s->started) {
        ZelMutexUnlock(&s->mutex);
        return;
    }
    (socket == n->rtpSocket ? n->rtpSocketState : n->rtcpSocketState) = success ? 1 : 0;
    // A socket state is 0 for not started or failed, 1 for started and 2 for still pending. With
    // RTP at 1 and RTCP at 2 the owner is not told yet; when RTCP then reports failure, nothing is
    // pending and the callback runs once, with allStarted false.
    const bool pending = n->rtpSocketState == 2 || (n->rtcpSocket != nullptr && n->rtcpSocketState == 2);
    const bool allStarted = n->rtpSocketState == 1 && (n->rtcpSocket == nullptr || n->rtcpSocketState == 1);
    ZelRtpSessionStartCompleteCallback callback = s->onStartComplete;
    ZelMutexUnlock(&s->mutex);
    // Without ICE there is no instance to name, and gathering counts as complete.
    if (!pending && callback != nullptr) callback(s, nullptr, true, allStarted);
}

void OnConnectComplete(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelBool success, ZelSocketStatus)
{
    ZelRtpSession *s = FromReceiver(r);
    ZEL_ASSERT_TEXT(!s->useIce, "!s->useIce", "ZelRtpSessionOnConnectComplete", ZEL_RTPSESSION_FILE);
    ZelMutexLock(&s->mutex);
    if (!s->started) {
        ZelMutexUnlock(&s->mutex);
        return;
    }
    ZelRtpSessionNoIce *n = &s->u.noIce;
    // Done when neither path is still connecting. With multiplexing the RTCP connection is left
    // out, as RTCP travels on the RTP one.
    const bool done = !IsConnecting(n->rtpConnection) && (s->rtcpMuxInUse || !IsConnecting(n->rtcpConnection));
    bool ok = success;
    // This event speaks for one connection only, so the final result looks at both. If RTP failed
    // earlier and RTCP succeeds now, success is true but the owner must be told false.
    if (ok && done) {
        if (n->rtpConnection != nullptr) ok = IsConnected(n->rtpConnection);
        if (ok && !s->rtcpMuxInUse && n->rtcpConnection != nullptr) ok = IsConnected(n->rtcpConnection);
    }
    // Starts RTCP only if this event concerns the path that carries it; RTP coming up first on its
    // own connection does not.
    const bool startRtcp = ok && (s->rtcpMuxInUse || c == n->rtcpConnection);
    ZelRtpSessionConnectCompleteCallback callback = s->onConnectComplete;
    ZelMutexUnlock(&s->mutex);
    if (startRtcp) StartRtcpLater(s);
    if (done && callback != nullptr) callback(s, 0, ok);
}

void OnConnectionClosed(ZelTransportReceiver *r, ZelTransportConnection *c, void *, ZelSocketStatus)
{
    ZelRtpSession *s = FromReceiver(r);
    ZEL_ASSERT_TEXT(!s->useIce, "!s->useIce", "ZelRtpSessionOnConnectionClosed", ZEL_RTPSESSION_FILE);
    ZelMutexLock(&s->mutex);
    ZelRtpSessionNoIce *n = &s->u.noIce;
    // Already taken down by a stop or not yet set up, so there is nothing to detach.
    if (!n->connected) {
        ZelMutexUnlock(&s->mutex);
        return;
    }
    // Stays empty when the connection belongs to neither path, and DestroyDetached then does
    // nothing.
    Detached d;
    if (c == n->rtpConnection) d = DetachRtp(n);
    else if (c == n->rtcpConnection) d = DetachRtcp(n);
    // The session counts as connected until its last connection is gone. After that
    // ZelRtpSessionSetDestinations makes new ones.
    if (n->rtpConnection == nullptr && n->rtcpConnection == nullptr) n->connected = false;
    DestroyDetached(s->allocator, &d);
    ZelMutexUnlock(&s->mutex);
}

void OnProcessData(ZelTransportReceiver *r, ZelTransportConnection *c, void *, const ZelUint8 *bytes, ZelUint length,
                   ZelBool complete, const ZelSocketPacketInfo *info)
{
    ZelRtpSession *s = FromReceiver(r);
    ZEL_ASSERT_TEXT(!s->useIce, "!s->useIce", "ZelRtpSessionProcessData", ZEL_RTPSESSION_FILE);
    // Reported for any data, before it is checked or decrypted, and outside the lock.
    s->onActivity(s, info);
    ZelMutexLock(&s->mutex);
    ZelRtpSessionNoIce *n = &s->u.noIce;
    // Data may still arrive on a connection that the session has let go. Without a buffer and
    // framer for it the bytes cannot be placed in a stream, so they are dropped.
    if (c == nullptr || (c != n->rtpConnection && c != n->rtcpConnection)) {
        ZEL_LOG_WARNING(zelRtpLogCategory, ZEL_RTPSESSION_FILE,
                        "Data received for RTP session %p on transport connection %p that is neither RTP connection %p nor RTCP "
                        "connection %p",
                        static_cast<void *>(s), static_cast<void *>(c), static_cast<void *>(n->rtpConnection),
                        static_cast<void *>(n->rtcpConnection));
        ZelMutexUnlock(&s->mutex);
        return;
    }
    // The check above leaves two possibilities, so whatever is not the RTP connection is the RTCP
    // one.
    const bool isRtcp = c != n->rtpConnection;
    ZelTransportAddress source;
    const bool haveSource = c->plugIn->GetRemoteAddress(c, &source);
    if (!haveSource)
        ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE,
                      "Unable to get source address for data received on RTP session %p, transport connection %p",
                      static_cast<void *>(s), static_cast<void *>(c));
    StreamContext ctx = {s, isRtcp ? n->rtcpReceiveBuffer : n->rtpReceiveBuffer, isRtcp, haveSource ? &source : nullptr};
    ZelRtpStreamFramer *framer = isRtcp ? n->rtcpFramer : n->rtpFramer;
    // The framer finds the packet borders in the stream and calls OnFramedPacket with what it
    // extracts. Without one, the transport's own complete flag says when a packet ends.
    if (framer != nullptr) {
        if (!ZelRtpStreamFramerDataReceivedForCompleteOnly(&framer->baseFramer, framer, bytes, length, true, &OnFramedPacket, &ctx))
            ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "Error unframing %s data on RTP session %p", isRtcp ? "RTCP" : "RTP",
                          static_cast<void *>(s));
    } else {
        OnFramedPacket(nullptr, bytes, length, complete, info, &ctx);
    }
    // Held across the whole delivery, because buffer and framer are freed only after being
    // detached under this lock. The receive functions below unlock just their own level of the
    // recursive mutex, so on this path the owner's callbacks still run under it.
    ZelMutexUnlock(&s->mutex);
    if (haveSource) ZelTransportAddressDestruct(&source);
}

// The path of packets that arrive on a socket rather than a connection: each call brings one whole
// packet, so neither buffer nor framer is involved, and the socket tells RTCP from RTP.
void OnProcessPacket(ZelTransportReceiver *r, ZelTransportSocket *socket, const ZelUint8 *bytes, ZelUint length, ZelTransport *,
                     const ZelTransportAddress *remote, const ZelSocketPacketInfo *info)
{
    ZelRtpSession *s = FromReceiver(r);
    ZEL_ASSERT_TEXT(!s->useIce, "!s->useIce", "ZelRtpSessionProcessPacket", ZEL_RTPSESSION_FILE);
    s->onActivity(s, info);
    const bool rtcp = socket != nullptr && socket == s->u.noIce.rtcpSocket;
    ProcessClassified(s, rtcp, bytes, length, remote, info);
}

// Starts a socket, asynchronously if the transport can, and records the result in state: 0 failed,
// 1 started, 2 pending. True covers both started and pending, so the caller must look at state to
// know if it has to wait for OnStartComplete.
bool StartSocket(ZelRtpSession *s, ZelTransportSocket *socket, ZelInt32 *state)
{
    ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
    if (socket->plugIn->StartAsync != nullptr) {
        ZelInt completed = ZEL_TRANSPORT_COMPLETED_Failed;
        if (!socket->plugIn->StartAsync(socket, &s->u.noIce.receiver, &completed, &status)) {
            *state = 0;
            return false;
        }
        *state = completed == ZEL_TRANSPORT_COMPLETED_Pending ? 2 : 1;
        return true;
    }
    if (!socket->plugIn->Start(socket, &s->u.noIce.receiver, &status)) {
        *state = 0;
        return false;
    }
    *state = 1;
    return true;
}

// The stream carries the session as its user data, set when the constructor makes the stream.
ZelRtpSession *FromStream(ZelIceMediaStream *stream) { return static_cast<ZelRtpSession *>(stream->userData); }

// The receive record of a packet the stream hands on: only its arrival is known.
ZelSocketPacketInfo IceInfo(ZelTime arrival)
{
    // Infinite marks the times that are not known; the readers of callbackTime test for that
    // value.
    ZelSocketPacketInfo info;
    info.previousWaitReturn = ZEL_TIME_INFINITE;
    info.runStart = ZEL_TIME_INFINITE;
    info.callbackTime = arrival;
    info.timeSinceWakeup = ZEL_TIME_INFINITE;
    return info;
}

// Steps a destination change shares between both transports: the multiplexing answer, the remote
// keys and the remote clock rates. Lock held.
bool ApplyRemoteConnection(ZelRtpSession *s, const ZelConnection *remoteConnection)
{
    // Once multiplexing is in use there may be no RTCP socket or component to fall back on, so a
    // remote that does not multiplex, or no remote description at all, is refused.
    if (s->rtcpMuxInUse && (remoteConnection == nullptr || !remoteConnection->rtcpMux)) {
        ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "Remote is not using RTCP mux when it is required locally.");
        return false;
    }
    // When multiplexing is only offered so far, the remote's answer decides. This must come before
    // the destinations are set up, as they follow rtcpMuxInUse.
    if (s->rtcpMux) s->rtcpMuxInUse = remoteConnection != nullptr && remoteConnection->rtcpMux;
    // Gives the SRTP context the remote's keys: component 0 for RTP, 1 for RTCP. Without a remote
    // description the keys stay as they are.
    if (s->srtp != nullptr && remoteConnection != nullptr) {
        const ZelComponent *rtp = Entry(remoteConnection, 0), *rtcp = Entry(remoteConnection, 1);
        if (!s->srtp->ops->SetRemoteCryptoData(s->srtp, remoteConnection->srtp, Cipher(rtp), Auth(rtp), Cipher(rtcp), Auth(rtcp)))
            return false;
    }
    // The remote's rates serve the packets sent to it. No description leaves the earlier map in
    // place.
    return remoteConnection == nullptr || BuildSampleRateMap(&s->remoteSampleRateMap, remoteConnection);
}

// The ICE half of a destination change, lock held: the remote state and candidates, then
// gathering or checking as far as they can go now.
bool SetIceDestinations(ZelRtpSession *s, const ZelVector_ZelTransportAddress *rtpDestinations,
                        const ZelVector_ZelTransportAddress *rtcpDestinations, const ZelConnection *remoteConnection,
                        ZelUint8 iceFlag, ZelIceMediaStreamInstance *instance, ZelBool *gatheringComplete, ZelBool *connected)
{
    ZelIceMediaStream *stream = &s->u.ice;
    // A missing username or password is passed on as NULL rather than as an empty string.
    const bool hasUfrag = remoteConnection != nullptr && remoteConnection->hasUsername;
    const bool hasPassword = remoteConnection != nullptr && remoteConnection->hasPassword;
    // The media connection's description has no lite flag of its own: the remote is a full agent.
    if (!ZelIceMediaStreamSetRemoteIceState(stream, hasUfrag ? &remoteConnection->username : nullptr,
                                            hasPassword ? &remoteConnection->password : nullptr, false, iceFlag != 0, instance))
        return false;
    // Component 1 is RTP and 2 is RTCP. The second is left out with multiplexing, for which
    // StartIce has cut the stream to one component.
    if (rtpDestinations != nullptr && !ZelIceMediaStreamSetRemoteAddresses(stream, 1, instance, rtpDestinations)) return false;
    if (!s->rtcpMuxInUse && rtcpDestinations != nullptr && !ZelIceMediaStreamSetRemoteAddresses(stream, 2, instance, rtcpDestinations))
        return false;
    // Checking has not begun, so see whether gathering allows it. In any other state the checks
    // are running or over, and only the result below is reported.
    if (ZelIceMediaStreamGetConnectivityCheckingState(stream, instance) == ZEL_ICEMEDIASTREAM_PHASESTATE_Startup) {
        switch (ZelIceMediaStreamGetAddressGatheringState(stream, instance)) {
        case ZEL_ICEMEDIASTREAM_PHASESTATE_Startup: {
            // Gathering may finish inside the call. If it does not, this returns with connected
            // false, and ZelRtpSessionOnIceAddressGatheringProgress starts the checks later, as
            // the remote state it asks for was set above.
            ZelBool done = false;
            if (!ZelIceMediaStreamStartAddressGathering(stream, instance, &ZelRtpSessionOnIceAddressGatheringProgress, s, &done))
                return false;
            if (gatheringComplete != nullptr) *gatheringComplete = done;
            if (!done) {
                if (connected != nullptr) *connected = false;
                return true;
            }
            break;
        }
        case ZEL_ICEMEDIASTREAM_PHASESTATE_InProgress:
            if (gatheringComplete != nullptr) *gatheringComplete = false;
            if (connected != nullptr) *connected = false;
            return true;
        default:
            break;
        }
        // Reached only when gathering has ended, either before this call or during it.
        if (!ZelIceMediaStreamStartConnectivityChecking(stream, instance, &ZelRtpSessionOnIceConnectivityCheckingComplete, s))
            return false;
    }
    if (connected != nullptr)
        *connected = ZelIceMediaStreamGetConnectivityCheckingState(stream, instance) == ZEL_ICEMEDIASTREAM_PHASESTATE_Complete;
    return true;
}

// Start's ICE half, lock held: a fresh instance (handed back in the caller's handle), one component
// when multiplexed, then gathering.
bool StartIce(ZelRtpSession *s, ZelIceMediaStreamInstance *instance, ZelBool *complete)
{
    ZelIceMediaStream *stream = &s->u.ice;
    // Lets go of the caller's old instance before the reset, so the handle does not keep pointing
    // to the run that is being replaced.
    if (instance != nullptr) ZelSharedPtrReset(instance);
    if (!ZelIceMediaStreamReset(stream)) return false;
    if (instance != nullptr && !ZelIceMediaStreamGetActiveInstance(stream, instance)) return false;
    // The stream is constructed with two components; with multiplexing RTCP needs none of its own.
    // The number must be set before gathering, so that no candidates are collected for the second.
    if (s->rtcpMuxInUse && !ZelIceMediaStreamSetNumComponents(stream, instance, 1)) return false;
    return ZelIceMediaStreamStartAddressGathering(stream, instance, &ZelRtpSessionOnIceAddressGatheringProgress, s, complete);
}

} // namespace

extern "C" {

void ZelRtpSessionOnIceActivity(ZelIceMediaStream *stream, ZelUint, ZelTime arrival)
{
    ZelRtpSession *s = FromStream(stream);
    ZEL_ASSERT_TEXT(s->useIce, "s->useIce", "ZelRtpSessionOnIceActivity", ZEL_RTPSESSION_FILE);
    const ZelSocketPacketInfo info = IceInfo(arrival);
    s->onActivity(s, &info);
}

void ZelRtpSessionOnIcePacketReceived(ZelIceMediaStream *stream, ZelUint componentNum, const ZelUint8 *bytes, ZelSizeT length,
                                      const ZelTransportAddress *source, ZelTime arrival)
{
    ZelRtpSession *s = FromStream(stream);
    ZEL_ASSERT_TEXT(s->useIce, "s->useIce", "ZelRtpSessionOnIcePacketReceived", ZEL_RTPSESSION_FILE);
    const ZelSocketPacketInfo info = IceInfo(arrival);
    // Component 2 is RTCP. Component 1 may still carry both, and ProcessClassified sorts that out
    // by the packet's second byte.
    ProcessClassified(s, componentNum == 2, bytes, ZelUint(length), source, &info);
}

void ZelRtpSessionOnIceComponentClosed(ZelIceMediaStream *stream, ZelUint componentNum)
{
    ZelRtpSession *s = FromStream(stream);
    // Only the RTCP component stops RTCP when it closes. With multiplexing there is just component
    // 1, whose closing is logged and nothing more.
    if (componentNum == 2) {
        ZEL_LOG_INFO(zelRtcpLogCategory, ZEL_RTPSESSION_FILE,
                     "RTP session %p: ICE component 2 (RTCP connection) closed.  Stopping RTCP.", static_cast<void *>(s));
        (void)ZelRtcpSessionStopRtcp(&s->rtcp);
    } else {
        ZEL_LOG_INFO(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "RTP session %p: ICE component %lu closed.", static_cast<void *>(s),
                     static_cast<unsigned long>(componentNum));
    }
}

void ZelRtpSessionOnIceAddressGatheringProgress(ZelIceMediaStream *stream, ZelBool complete, ZelBool success,
                                               const ZelIceMediaStreamInstance *instance, void *data)
{
    ZelRtpSession *s = static_cast<ZelRtpSession *>(data);
    ZelMutexLock(&s->mutex);
    // The session was stopped while gathering ran: no checks are started and the owner is not
    // called.
    if (!s->started) {
        ZelMutexUnlock(&s->mutex);
        return;
    }
    // Starts the checks only if gathering has succeeded, they have not begun, and the remote's ICE
    // state is known. When the remote is still unknown, SetIceDestinations starts them later. A
    // failure to start is logged, and the owner still gets its progress report.
    if (complete && success &&
        ZelIceMediaStreamGetConnectivityCheckingState(stream, instance) == ZEL_ICEMEDIASTREAM_PHASESTATE_Startup &&
        ZelIceMediaStreamGotRemoteIceState(stream, instance) &&
        !ZelIceMediaStreamStartConnectivityChecking(stream, instance, &ZelRtpSessionOnIceConnectivityCheckingComplete, s))
        ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE,
                      "RTP session %p: error starting ICE connectivity chekcing from within ICE address gathering callback",
                      static_cast<void *>(s));
    ZelRtpSessionStartCompleteCallback callback = s->onStartComplete;
    ZelMutexUnlock(&s->mutex);
    // Runs for each progress report, so complete may be false and the owner can be called more
    // than once.
    if (callback != nullptr) callback(s, instance, complete, success);
}

void ZelRtpSessionOnIceConnectivityCheckingComplete(ZelIceMediaStream *, ZelBool success, const ZelIceMediaStreamInstance *,
                                                   void *data)
{
    ZelRtpSession *s = static_cast<ZelRtpSession *>(data);
    ZelMutexLock(&s->mutex);
    if (!s->started) {
        ZEL_LOG_DEBUG(zelRtpLogCategory, ZEL_RTPSESSION_FILE,
                      "RTP session %p: connectivity checking complete (success=%s) when !started -- race with shutdown?",
                      static_cast<void *>(s), success ? "true" : "false");
        ZelMutexUnlock(&s->mutex);
        return;
    }
    if (success) {
        ZEL_LOG_DEBUG(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "RTP session %p: connectivity checking complete, success=true",
                      static_cast<void *>(s));
    } else {
        ZEL_LOG_WARNING(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "RTP session %p: connectivity checking complete, success=false",
                        static_cast<void *>(s));
    }
    // Remembered for RtcpHasPath, which lets a later stop send a BYE only over a working path.
    s->iceConnected = success;
    ZelRtpSessionConnectCompleteCallback callback = s->onConnectComplete;
    ZelMutexUnlock(&s->mutex);
    if (success) StartRtcpLater(s);
    if (callback != nullptr) callback(s, 0, success);
}

// One table serves all sessions without ICE. Its address is stored in each session's receiver
// member, and FromReceiver leads from that member back to the session. The NULL slot is an event
// that sessions do not handle.
const ZelTransportReceiverPlugIn zelRtpSessionReceiver = {&OnNewConnection,    &OnStartComplete, nullptr,         &OnConnectComplete,
                                                          &OnConnectionClosed, &OnProcessData,   &OnProcessPacket};

// Builds the session in steps. Each failure jumps to the label that undoes the steps before it, so
// after NULL there is nothing to destruct. Sockets are opened here but not started, and SRTP keys
// are not needed before ZelRtpSessionStart.
ZelRtpSession *ZelRtpSessionConstructFull(
    ZelRtpSession *s, ZelUint32 profile, ZelUint32 listenerVersion, ZelRtpSessionActivityCallback onActivity,
    ZelRtpSessionRtpReceivedCallback onRtpReceived, ZelRtpSessionRtcpSubpacketCallback onRtcpSubpacketReceived,
    ZelRtpSessionSendErrorCallback onSendError, ZelRtpSessionStartCompleteCallback onStartComplete,
    ZelRtpSessionConnectCompleteCallback onConnectComplete, ZelTimerManager *timerManager, ZelTime minRtcpInterval,
    ZelBool reducedSizeRtcp, ZelCryptoPlugIn *cryptoPlugIn, ZelUint64 sessionBandwidth,
    const ZelVector_ZelTransportAddress *localRtpAddresses, const ZelVector_ZelTransportAddress *localRtcpAddresses,
    ZelIceMultimediaSession *iceSession, const ZelConnection *connection, const ZelConnection *remoteConnection,
    ZelRateTracker *rateTracker, void *userData, ZelAllocator *allocator)
{
    // The RTCP session gets the mutex's address before the mutex is constructed, so it must not
    // lock it while it is being built.
    if (ZelRtcpSessionConstruct(&s->rtcp, profile, listenerVersion, &SendRtcp, &OnRtcpSubpacket, &OnLocalSourceRemoved,
                                &OnRemoteSourceRemoved, timerManager, minRtcpInterval, reducedSizeRtcp, sessionBandwidth, s,
                                &s->mutex, allocator) == nullptr)
        return nullptr;
    // It has to be recursive: OnProcessData holds it while the packet functions below lock it
    // again on the same thread.
    if (ZelMutexConstruct(&s->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) goto failMutex;
    ZelRtpHeaderConstruct(&s->header, allocator);
    if (ZelConnectionConstructCopy(&s->connection, connection) == nullptr) goto failConnection;
    if (ZelUnordered_ZelUint8__ZelUint32Construct(&s->sampleRateMap, &HashPayloadType, 10, allocator, allocator) == nullptr)
        goto failMap;
    if (ZelUnordered_ZelUint8__ZelUint32Construct(&s->remoteSampleRateMap, &HashPayloadType, 10, allocator, allocator) == nullptr)
        goto failRemoteMap;
    s->allocator = allocator;
    if (!BuildSampleRateMap(&s->sampleRateMap, &s->connection)) goto failBuild;
    s->started = false;
    s->cryptoPlugIn = cryptoPlugIn;
    s->userData = userData;
    s->rtcpMux = connection->rtcpMux;
    // Multiplexing is in use from the beginning only if both descriptions ask for it. The choice
    // matters now, because it decides whether an RTCP socket is opened at all.
    s->rtcpMuxInUse = s->rtcpMux && remoteConnection != nullptr && remoteConnection->rtcpMux;
    s->useIce = iceSession != nullptr;
    s->iceConnected = false;
    if (s->useIce) {
        // Two components at first; StartIce reduces them to one when multiplexing is in use. The
        // activity hook is installed only if the owner wants to hear of it.
        if (ZelIceMediaStreamConstruct(&s->u.ice, 2, iceSession, localRtpAddresses,
                                       onActivity != nullptr ? &ZelRtpSessionOnIceActivity : nullptr,
                                       &ZelRtpSessionOnIcePacketReceived, &ZelRtpSessionOnIceComponentClosed, s,
                                       allocator) == nullptr)
            goto failBuild;
    } else {
        // Zeroing makes the connections, buffers, framers, socket states and peer start as absent;
        // OpenReceiveSockets sets only some of these members.
        std::memset(&s->u.noIce, 0, sizeof s->u.noIce);
        s->u.noIce.receiver = &zelRtpSessionReceiver;
        if (!OpenReceiveSockets(s, localRtpAddresses, localRtcpAddresses, s->rtcpMuxInUse)) goto failBuild;
    }
    // The sockets are open but not started, so the callbacks are in place before a packet can
    // arrive.
    s->onActivity = onActivity != nullptr ? onActivity : &NoActivity;
    s->onRtpReceived = onRtpReceived;
    s->onRtcpSubpacketReceived = onRtcpSubpacketReceived;
    s->onSendError = onSendError;
    s->onStartComplete = onStartComplete;
    s->onConnectComplete = onConnectComplete;
    s->rateTracker = rateTracker;
    s->srtp = nullptr;
    if (ZelLatencyStatsConstruct(&s->latencyStats, 60, allocator) == nullptr) goto failStats;
    ZEL_LOG_DEBUG(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "Constructed ZelRtpSession %p", static_cast<void *>(s));
    return s;

// The labels run in the reverse order of construction, each falling through to the next, so a new
// step needs its cleanup at the matching place.
failStats:
    if (s->useIce) {
        ZelIceMediaStreamDestruct(&s->u.ice);
    } else {
        if (s->u.noIce.rtcpSocket != nullptr) s->u.noIce.transport->plugIn->DestroySocket(s->u.noIce.transport, s->u.noIce.rtcpSocket);
        s->u.noIce.transport->plugIn->DestroySocket(s->u.noIce.transport, s->u.noIce.rtpSocket);
    }
failBuild:
    ZelUnordered_ZelUint8__ZelUint32Destruct(&s->remoteSampleRateMap);
failRemoteMap:
    ZelUnordered_ZelUint8__ZelUint32Destruct(&s->sampleRateMap);
failMap:
    ZelConnectionDestruct(&s->connection);
failConnection:
    ZelRtpHeaderDestruct(&s->header);
    ZelMutexDestruct(&s->mutex);
failMutex:
    ZelRtcpSessionDestruct(&s->rtcp);
    return nullptr;
}

void ZelRtpSessionDestruct(ZelRtpSession *s)
{
    ZEL_LOG_DEBUG(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "Destructed ZelRtpSession %p", static_cast<void *>(s));
    // Stopping first sends the BYE while everything it needs still exists, drops the connections
    // and stops the sockets. On a session that was not started it only clears what is left.
    ZelRtpSessionStop(s, "Session terminated");
    ZelLatencyStatsDestruct(&s->latencyStats);
    if (s->useIce) {
        ZelIceMediaStreamDestruct(&s->u.ice);
    } else {
        ZelRtpSessionNoIce *n = &s->u.noIce;
        // The connections went with the stop above, so the sockets have nothing depending on them
        // here.
        if (n->rtcpSocket != nullptr) n->transport->plugIn->DestroySocket(n->transport, n->rtcpSocket);
        if (n->rtpSocket != nullptr) n->transport->plugIn->DestroySocket(n->transport, n->rtpSocket);
        if (n->peer != nullptr) {
            ZelTransportAddressDestruct(n->peer);
            ZelAllocatorDeallocate(s->allocator, n->peer, sizeof(ZelTransportAddress));
        }
    }
    // The timers may still reach the session until the RTCP half is gone.
    ZelRtcpSessionDestruct(&s->rtcp);
    ZelUnordered_ZelUint8__ZelUint32Destruct(&s->remoteSampleRateMap);
    ZelUnordered_ZelUint8__ZelUint32Destruct(&s->sampleRateMap);
    ZelConnectionDestruct(&s->connection);
    ZelRtpHeaderDestruct(&s->header);
    // Last, because the RTCP session worked with this mutex until its own destruction.
    ZelMutexDestruct(&s->mutex);
}

ZelBool ZelRtpSessionSetLocalConnection(ZelRtpSession *s, const ZelConnection *connection)
{
    ZelMutexLock(&s->mutex);
    bool ok = ZelConnectionAssign(&s->connection, connection) != nullptr && BuildSampleRateMap(&s->sampleRateMap, &s->connection);
    // No description here requires multiplexing, so a session not multiplexing yet stays so.
    if (ok) s->rtcpMux = s->connection.rtcpMux;
    // Withdrawing the offer ends multiplexing at once. Making the offer does not start it; that
    // takes the remote's agreement.
    if (ok && !s->rtcpMux) s->rtcpMuxInUse = false;
    ZelMutexUnlock(&s->mutex);
    return ok;
}

ZelBool ZelRtpSessionSetReceiveAddresses(ZelRtpSession *s, const ZelVector_ZelTransportAddress *localRtpAddresses,
                                         const ZelVector_ZelTransportAddress *localRtcpAddresses,
                                         ZelIceMediaStreamInstance *instance, ZelBool *complete)
{
    ZelMutexLock(&s->mutex);
    if (s->useIce) {
        ZelBool gathering = false;
        ZelBool ok = ZelIceMediaStreamSetInterfaces(&s->u.ice, localRtpAddresses, &gathering);
        // New gathering is needed only on a started session whose stream did not already report
        // gathering in progress.
        if (ok && s->started && !gathering) {
            ok = ZelIceMediaStreamStartAddressGathering(&s->u.ice, instance, &ZelRtpSessionOnIceAddressGatheringProgress, s, complete);
        } else if (ok) {
            // Not started, or started while gathering went on (the new interfaces joined it).
            if (complete != nullptr) *complete = !s->started;
            if (instance != nullptr) ok = ZelIceMediaStreamGetActiveInstance(&s->u.ice, instance);
        }
        ZelMutexUnlock(&s->mutex);
        return ok;
    }
    ZelRtpSessionNoIce *n = &s->u.noIce;
    // A plain copy of the members, pointers included. Exactly one of old and the session owns them
    // afterwards: the session if opening fails and the copy is put back, old if it succeeds.
    const ZelRtpSessionNoIce old = *n;
    if (!OpenReceiveSockets(s, localRtpAddresses, localRtcpAddresses, s->rtcpMuxInUse)) {
        // What failed made nothing that stays; the old sockets carry on.
        *n = old;
        ZelMutexUnlock(&s->mutex);
        return false;
    }
    // The old connections leave with their sockets; new connections come with new destinations.
    n->rtpReceiveBuffer = n->rtcpReceiveBuffer = nullptr;
    n->rtpFramer = n->rtcpFramer = nullptr;
    n->rtpSocketState = n->rtcpSocketState = 0;
    bool ok = true, done = true;
    // On a session that is not started the new sockets just wait for ZelRtpSessionStart, and
    // complete is true because nothing is pending.
    if (s->started) {
        done = false;
        ok = StartSocket(s, n->rtpSocket, &n->rtpSocketState);
        if (ok) {
            done = n->rtpSocketState == 1;
            if (n->rtcpSocket != nullptr) {
                if (StartSocket(s, n->rtcpSocket, &n->rtcpSocketState)) {
                    done = done && n->rtcpSocketState == 1;
                } else {
                    // RTP without RTCP is not kept half started: the RTP socket is stopped again,
                    // and both states return to 0.
                    n->rtpSocket->plugIn->Stop(n->rtpSocket);
                    n->rtpSocketState = n->rtcpSocketState = 0;
                    ok = done = false;
                }
            }
        }
    }
    if (complete != nullptr) *complete = done;
    // Read under the lock, since the old sockets must be stopped below only if the session was
    // running when they were replaced.
    const bool wasStarted = s->started;
    ZelMutexUnlock(&s->mutex);
    // The old path is taken down from the saved copy, outside the lock: connections first, then
    // the sockets stopped, then destroyed. It goes whether or not the new sockets could be
    // started.
    Detached rtp, rtcp;
    rtp.socket = old.rtpSocket;
    rtp.connection = old.rtpConnection;
    rtp.parts.buffer = old.rtpReceiveBuffer;
    rtp.parts.framer = old.rtpFramer;
    rtcp.socket = old.rtcpSocket;
    rtcp.connection = old.rtcpConnection;
    rtcp.parts.buffer = old.rtcpReceiveBuffer;
    rtcp.parts.framer = old.rtcpFramer;
    DestroyDetached(s->allocator, &rtp);
    DestroyDetached(s->allocator, &rtcp);
    if (wasStarted) {
        if (old.rtcpSocket != nullptr) old.rtcpSocket->plugIn->Stop(old.rtcpSocket);
        old.rtpSocket->plugIn->Stop(old.rtpSocket);
    }
    if (old.rtcpSocket != nullptr) old.transport->plugIn->DestroySocket(old.transport, old.rtcpSocket);
    old.transport->plugIn->DestroySocket(old.transport, old.rtpSocket);
    return ok;
}

ZelBool ZelRtpSessionStart(ZelRtpSession *s, const ZelConnection *connection, const ZelConnection *remoteConnection,
                           ZelIceMediaStreamInstance *instance, ZelBool *complete)
{
    ZelMutexLock(&s->mutex);
    // NULL keeps the description given at construction or set later. A new one also needs its
    // clock rates, so the map is rebuilt with it.
    if (connection != nullptr && (ZelConnectionAssign(&s->connection, connection) == nullptr ||
                                  !BuildSampleRateMap(&s->sampleRateMap, &s->connection))) {
        ZelMutexUnlock(&s->mutex);
        return false;
    }
    s->rtcpMux = s->connection.rtcpMux;
    if (!s->rtcpMux) s->rtcpMuxInUse = false;
    else if (!s->rtcpMuxInUse) s->rtcpMuxInUse = remoteConnection != nullptr && remoteConnection->rtcpMux;
    // A repeated start only takes over the description and the multiplexing choice; sockets,
    // gathering and keys stay as they are.
    if (s->started) {
        ZelMutexUnlock(&s->mutex);
        return true;
    }
    // Set before anything is started, because the completion callbacks ignore a session that is
    // not started and may come early.
    s->started = true;
    // The context must exist before the sockets or the ICE stream run, or the first packets would
    // be handled without it.
    if (!CreateSrtpContext(s)) {
        s->started = false;
        ZelMutexUnlock(&s->mutex);
        return false;
    }
    if (s->useIce) {
        if (!StartIce(s, instance, complete)) {
            // Cleared under the lock, so callbacks that are still on their way find the session
            // stopped.
            s->started = false;
            DestroySrtpContext(s);
            ZelMutexUnlock(&s->mutex);
            // Outside the lock: stopping waits for the stream's callbacks, which take it.
            ZelIceMediaStreamStop(&s->u.ice);
            return false;
        }
        ZelMutexUnlock(&s->mutex);
        return true;
    }
    ZelRtpSessionNoIce *n = &s->u.noIce;
    bool done = false;
    if (StartSocket(s, n->rtpSocket, &n->rtpSocketState)) {
        done = n->rtpSocketState == 1;
        if (n->rtcpSocket != nullptr) {
            if (StartSocket(s, n->rtcpSocket, &n->rtcpSocketState)) {
                // Complete at once only if both sockets started without waiting. Otherwise
                // OnStartComplete tells the owner when the last one reports.
                done = done && n->rtcpSocketState == 1;
            } else {
                n->rtpSocket->plugIn->Stop(n->rtpSocket);
                n->rtpSocketState = n->rtcpSocketState = 0;
                done = false;
            }
        }
    }
    if (complete != nullptr) *complete = done;
    const bool started = s->started;
    ZelMutexUnlock(&s->mutex);
    return started;
}

void ZelRtpSessionStop(ZelRtpSession *s, const char *byeReason)
{
    ZelMutexLock(&s->mutex);
    const bool wasStarted = s->started;
    // Cleared before anything is taken down, so that completions arriving from now on are ignored.
    s->started = false;
    // A BYE makes sense only for a session that ran and can reach its peer. The lock is released
    // for the call, and the BYE must go out before the lines below remove the keys, the
    // multiplexing flag and the connections that SendRtcp uses.
    if (wasStarted && RtcpHasPath(s)) {
        ZelMutexUnlock(&s->mutex);
        ZelRtcpSessionSendByeForAll(&s->rtcp, byeReason);
        ZelMutexLock(&s->mutex);
    }
    DestroySrtpContext(s);
    if (s->useIce) {
        // The next start decides on multiplexing anew. With the flag left set, a remote that does
        // not multiplex would be refused.
        s->rtcpMuxInUse = false;
        ZelMutexUnlock(&s->mutex);
        (void)ZelRtcpSessionStopRtcp(&s->rtcp);
        if (wasStarted) {
            // Outside the lock: stopping waits for the stream's callbacks, which take it; they find
            // the session stopped.
            ZelIceMediaStreamStop(&s->u.ice);
            ZelMutexLock(&s->mutex);
            s->iceConnected = false;
            ZelMutexUnlock(&s->mutex);
        }
        return;
    }
    ZelRtpSessionNoIce *n = &s->u.noIce;
    // With this cleared, OnConnectionClosed returns early and does not look for connections that
    // are being removed here.
    n->connected = false;
    Detached rtp = DetachRtp(n), rtcp = DetachRtcp(n);
    s->rtcpMuxInUse = false;
    ZelMutexUnlock(&s->mutex);
    // The session no longer points to these, so they can be destroyed without holding the lock.
    DestroyDetached(s->allocator, &rtp);
    DestroyDetached(s->allocator, &rtcp);
    (void)ZelRtcpSessionStopRtcp(&s->rtcp);
    // The sockets are stopped but not destroyed: the session can be started again on the same
    // ports, and ZelRtpSessionDestruct closes them.
    if (wasStarted) {
        if (n->rtcpSocket != nullptr) n->rtcpSocket->plugIn->Stop(n->rtcpSocket);
        if (n->rtpSocket != nullptr) n->rtpSocket->plugIn->Stop(n->rtpSocket);
        n->rtpSocketState = n->rtcpSocketState = 0;
    }
}

ZelBool ZelRtpSessionSetDestinations(ZelRtpSession *s, const ZelVector_ZelTransportAddress *rtpDestinations,
                                     const ZelVector_ZelTransportAddress *rtcpDestinations,
                                     const ZelConnection *remoteConnection, ZelUint8 iceFlag, ZelIceMediaStreamInstance *instance,
                                     ZelBool *gatheringComplete, ZelBool *connected)
{
    ZelMutexLock(&s->mutex);
    ZelRtpSessionNoIce *n = &s->u.noIce;
    // Keys and sockets exist only between start and stop, so there is nothing to connect from yet.
    if (!s->started) {
        ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "SetDestinations called for stopped RTP session %p",
                      static_cast<void *>(s));
        ZelMutexUnlock(&s->mutex);
        return false;
    }
    if (s->useIce) {
        const bool ok = ApplyRemoteConnection(s, remoteConnection) &&
                        SetIceDestinations(s, rtpDestinations, rtcpDestinations, remoteConnection, iceFlag, instance,
                                           gatheringComplete, connected);
        ZelMutexUnlock(&s->mutex);
        return ok;
    }
    const ZelTransportAddress *rtpDestination = Choose(rtpDestinations);
    // A connection adopted from a peer that is not the destination gives way to the destination.
    Detached stale[2];
    // Only stream transports accept connections from a peer, so only there can one exist before
    // the destination is known.
    if (n->connected && rtpDestination != nullptr && n->framed) {
        ZelTransportConnection *c = n->rtpConnection != nullptr ? n->rtpConnection : n->rtcpConnection;
        ZelTransportAddress remote;
        // Without both addresses there is nothing to compare, and the connection is kept.
        bool match = true;
        if (c != nullptr && c->plugIn->GetRemoteAddress(c, &remote)) {
            const ZelSocketAddress *a = ZelTransportAddressGetAddress(&remote);
            const ZelSocketAddress *b = ZelTransportAddressGetAddress(rtpDestination);
            match = a == nullptr || b == nullptr || ZelIpAddressEqual(&a->ip, &b->ip);
            ZelTransportAddressDestruct(&remote);
        }
        if (!match) {
            // Both paths are given up together, since one was checked on behalf of both. They are
            // destroyed at the end, after the lock is released.
            stale[0] = DetachRtp(n);
            stale[1] = DetachRtcp(n);
            n->connected = false;
        }
    }
    // A session that is still connected keeps its connections. The destinations and the remote
    // description of this call are not applied; a caller that wants to change them must stop the
    // session first.
    if (n->connected) {
        ZelMutexUnlock(&s->mutex);
        if (connected != nullptr) *connected = true;
        return true;
    }
    bool ok = ApplyRemoteConnection(s, remoteConnection);
    if (ok && rtpDestination == nullptr) ok = false;
    // Remember the peer: stream connections are accepted only from it.
    if (ok) {
        // The address object is made once and assigned to later. OnNewConnection compares
        // connecting peers with it.
        if (n->peer == nullptr) {
            n->peer = static_cast<ZelTransportAddress *>(ZelAllocatorAllocate(s->allocator, sizeof(ZelTransportAddress)));
            if (n->peer != nullptr && ZelTransportAddressConstructCopy(n->peer, rtpDestination) == nullptr) {
                ZelAllocatorDeallocate(s->allocator, n->peer, sizeof(ZelTransportAddress));
                n->peer = nullptr;
            }
            ok = n->peer != nullptr;
        } else {
            ok = ZelTransportAddressAssign(n->peer, rtpDestination) != nullptr;
        }
    }
    // Moves any connections left on the two paths out of the way, so the members are free for the
    // new ones; the old are destroyed after the lock is released, also when this call fails.
    Detached aside[2] = {DetachRtp(n), DetachRtcp(n)};
    ConnectionParts rtpParts, rtcpParts;
    bool startRtcp = false;
    bool allConnected = false;
    if (ok) {
        ZelInt completed = 0;
        ZelSocketStatus status = ZEL_SOCKETSTATUS_Ok;
        ok = MakeParts(s, &rtpParts);
        // The buffer goes along as the connection's context, so it has to exist before the
        // connection does.
        if (ok) n->rtpConnection = n->rtpSocket->plugIn->CreateConnection(n->rtpSocket, rtpDestination, rtpParts.buffer, &completed, &status);
        ok = ok && n->rtpConnection != nullptr;
        if (ok) {
            n->rtpReceiveBuffer = rtpParts.buffer;
            n->rtpFramer = rtpParts.framer;
            // The session owns the parts now; emptying the local copy keeps the failure path from
            // freeing them a second time.
            rtpParts = ConnectionParts();
        }
        if (ok && s->rtcpMuxInUse) {
            // With multiplexing the RTP connection is all there is. RTCP starts now only if that
            // connection is already up and did not replace an earlier one.
            allConnected = IsConnected(n->rtpConnection);
            startRtcp = aside[0].connection == nullptr && allConnected;
        } else if (ok) {
            ZelTransportAddress derived;
            bool haveDerived = false;
            const ZelTransportAddress *rtcpDestination = Choose(rtcpDestinations);
            // Without a destination for RTCP the port after the RTP port is used: 5004 gives 5005.
            // If none can be derived, the call fails.
            if (rtcpDestination == nullptr) {
                haveDerived = NextPort(rtpDestination, &derived);
                rtcpDestination = haveDerived ? &derived : nullptr;
            }
            // The tests run in this order so that parts are made only when there is both an
            // address to send to and a socket to send from.
            ok = rtcpDestination != nullptr && n->rtcpSocket != nullptr && MakeParts(s, &rtcpParts);
            if (ok)
                n->rtcpConnection =
                    n->rtcpSocket->plugIn->CreateConnection(n->rtcpSocket, rtcpDestination, rtcpParts.buffer, &completed, &status);
            ok = ok && n->rtcpConnection != nullptr;
            if (ok) {
                n->rtcpReceiveBuffer = rtcpParts.buffer;
                n->rtcpFramer = rtcpParts.framer;
                rtcpParts = ConnectionParts();
                // A stream connection may still be on its way. RTCP starts here only when its own
                // connection is up already; otherwise OnConnectComplete starts it.
                const bool rtcpConnected = IsConnected(n->rtcpConnection);
                allConnected = IsConnected(n->rtpConnection) && rtcpConnected;
                startRtcp = rtcpConnected;
            }
            if (haveDerived) ZelTransportAddressDestruct(&derived);
        }
        if (!ok) {
            // Undoes a half-made pair: connections already stored in the session are taken out and
            // destroyed with their parts, and parts not yet handed over are freed separately. Each
            // part is in exactly one of the two places.
            Detached made[2] = {DetachRtp(n), DetachRtcp(n)};
            DestroyDetached(s->allocator, &made[0]);
            DestroyDetached(s->allocator, &made[1]);
            FreeParts(s->allocator, &rtpParts);
            FreeParts(s->allocator, &rtcpParts);
        } else {
            n->connected = true;
        }
    }
    // False with a true result means that connecting goes on and OnConnectComplete will report the
    // end.
    if (connected != nullptr) *connected = ok && allConnected;
    ZelMutexUnlock(&s->mutex);
    if (startRtcp) StartRtcpLater(s);
    for (Detached &d : aside) DestroyDetached(s->allocator, &d);
    for (Detached &d : stale) DestroyDetached(s->allocator, &d);
    return ok;
}

ZelBool ZelRtpSessionSendRtp(ZelRtpSession *s, const ZelRtpHeader *header, const void *payload, ZelUint payloadLength,
                             ZelTime sampleTime)
{
    // The header is written to the stack and sent as a piece of its own, so the payload need not
    // be copied behind it.
    ZelUint8 headerBuf[kHeaderBufferSize];
    const ZelUint headerLength = ZelRtpHeaderGetLength(header);
    ZEL_ASSERT_TEXT(headerLength <= sizeof headerBuf, "msgBufs[0].len <= sizeof(headerBuf)", "ZelRtpSessionSendRtp",
                    ZEL_RTPSESSION_FILE);
    ZelRtpHeaderWrite(header, headerBuf);
    struct iovec pieces[2] = {{headerBuf, headerLength}, {const_cast<void *>(payload), payloadLength}};
    ZelUint count = 2;
    ZelMutexLock(&s->mutex);
    // These types with the marker set give a second byte of 192 to 223, which ProcessClassified
    // and peers that follow the same rule take for RTCP. Type 72 with the marker reads 72 + 128 =
    // 200, a sender report. The packet is still sent.
    if (s->rtcpMuxInUse && header->payloadType >= 64 && header->payloadType <= 95)
        ZEL_LOG_WARNING(zelRtpLogCategory, ZEL_RTPSESSION_FILE,
                        "RTP packet with payload type %d may conflict with RTCP when RTP/RTCP mux is in use", int(header->payloadType));
    ZelDataBuffer protectedPacket;
    bool haveProtected = false;
    if (s->srtp != nullptr) {
        ZelMutexLock(s->rtcp.mutex);
        const ZelRtpSourceId ssrc = header->ssrc;
        // Looks the SSRC up among the RTCP session's local members, so that the context is told
        // only of sources not listed there yet.
        const bool known = ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberFind(&s->rtcp.localMembers, &ssrc).node !=
                           ZelUnordered_ZelRtpSourceId__ZelRtcpLocalMemberEnd(&s->rtcp.localMembers).node;
        ZelMutexUnlock(s->rtcp.mutex);
        if (!known) (void)s->srtp->ops->AddLocalSource(s->srtp, header->ssrc);
        ZelDataBufferConstruct(&protectedPacket, 0, s->allocator);
        // On failure the packet is neither sent nor booked, and the result is false without a call
        // to onSendError.
        if (!s->srtp->ops->EncryptRtp(s->srtp, pieces, 2, &protectedPacket, s->allocator)) {
            ZelDataBufferDestruct(&protectedPacket);
            ZEL_LOG_ERROR(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "Unable to encrypt RTP packet seq %u ssrc %lu in RTP session %p",
                          unsigned(header->sequenceNumber), static_cast<unsigned long>(header->ssrc), static_cast<void *>(s));
            ZelMutexUnlock(&s->mutex);
            return false;
        }
        haveProtected = true;
        // Encryption joins header and payload into one block, so a single piece replaces the two.
        pieces[0].iov_base = protectedPacket.data;
        pieces[0].iov_len = ZelDataBufferGetLength(&protectedPacket);
        count = 1;
    }
    // Sent types are looked up in the remote's map, because the receiver's description gives those
    // numbers their meaning. Received packets use the local map.
    const ZelUint32 rate = LookUpRate(&s->remoteSampleRateMap, header->payloadType);
    if (rate == 0)
        ZEL_LOG_WARNING(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "No RTP sample rate specified for payload type %d being sent",
                        int(header->payloadType));
    // Books the packet before it is sent and whatever the send returns, with the clear payload and
    // its length, not the encrypted ones.
    ZelRtcpSessionRtpSent(&s->rtcp, header, payload, payloadLength, sampleTime, rate);
    // Measures the time from the header's construction to this point; an infinite time means that
    // none was recorded.
    if (header->time != ZEL_TIME_INFINITE) (void)ZelLatencyStatsPushBack(&s->latencyStats, ZelTimeGetCurrentMonotonicTime() - header->time);
    ZelRtpSessionNoIce *n = &s->u.noIce;
    bool ok = false;
    ZelTransportConnection *sentOn = nullptr;
    if (s->useIce) {
        ZelGatherBuffer g[2];
        for (ZelUint i = 0; i < count; ++i) {
            g[i].data = pieces[i].iov_base;
            g[i].length = ZelUint(pieces[i].iov_len);
        }
        ok = ZelIceMediaStreamSendMsg(&s->u.ice, 1, g, count);
        // The connection is needed only for the remote address in the log, so it is looked up only
        // when that line will be written.
        if (ok && ZelLogQuickTest_(ZEL_LOGLEVEL_SENT, zelRtpLogCategory)) sentOn = ZelIceMediaStreamGetConnection(&s->u.ice, 1);
    } else if (n->rtpConnection == nullptr) {
        ZEL_LOG_DEBUG(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "Unable to send RTP: no connection");
    } else {
        ok = SendOn(n->rtpConnection, n->rtpFramer, pieces, count);
        sentOn = n->rtpConnection;
    }
    if (s->useIce || n->rtpConnection != nullptr) {
        if (ok) {
            if (ZelLogQuickTest_(ZEL_LOGLEVEL_SENT, zelRtpLogCategory)) {
                char remote[64] = "";
                if (sentOn != nullptr) sentOn->plugIn->GetRemoteAddressStr(sentOn, remote, sizeof remote);
                char calendar[32];
                SampleTimeText(sampleTime, calendar, sizeof calendar);
                ZEL_LOG_SENT(zelRtpLogCategory, ZEL_RTPSESSION_FILE,
                             "RTP session %p: RTP sent to %s {padding=%c extension=%c marker=%c payload=%u seq#=%u timestamp=%u "
                             "ssrc=%u length=%u} sampleTime=%llu.%09lu (%s)",
                             static_cast<void *>(s), remote, header->padding ? 'T' : 'F', header->extension ? 'T' : 'F',
                             header->marker ? 'T' : 'F', unsigned(header->payloadType), unsigned(header->sequenceNumber),
                             unsigned(header->timestamp), unsigned(header->ssrc), unsigned(headerLength + payloadLength),
                             static_cast<unsigned long long>(sampleTime == ZEL_TIME_INFINITE ? 0 : sampleTime / 1000000000),
                             static_cast<unsigned long>(sampleTime == ZEL_TIME_INFINITE ? 0 : sampleTime % 1000000000),
                             calendar);
            }
        } else {
            ZEL_LOG_DEBUG(zelRtpLogCategory, ZEL_RTPSESSION_FILE, "Error sending to RTP socket: %s", "Miscellaneous error");
            // Called with the lock held. The mutex is recursive, so the owner may call back into
            // the session from the same thread. The 0 marks the RTP half.
            if (s->onSendError != nullptr) s->onSendError(s, kMiscError, 0, 1);
        }
    }
    // Kept until here because the pieces sent above point into it.
    if (haveProtected) ZelDataBufferDestruct(&protectedPacket);
    ZelMutexUnlock(&s->mutex);
    return ok;
}

// Serves both halves. With ICE it lists the component's candidates; without ICE the list is the
// bound address of one socket, and the RTCP half gives false when there is no RTCP socket, as with
// multiplexing.
static ZelBool GetLocalAddresses(ZelRtpSession *s, bool rtcp, const ZelIceMediaStreamInstance *instance,
                                 ZelVector_ZelTransportAddress *addresses, ZelBool validOnly)
{
    ZelMutexLock(&s->mutex);
    if (s->useIce) {
        const ZelBool ok = ZelIceMediaStreamGetLocalCandidates(&s->u.ice, rtcp ? 2 : 1, instance, addresses, validOnly);
        ZelMutexUnlock(&s->mutex);
        return ok;
    }
    ZelTransportSocket *socket = rtcp ? s->u.noIce.rtcpSocket : s->u.noIce.rtpSocket;
    ZelTransportAddress a;
    bool ok = socket != nullptr && socket->plugIn->GetLocalAddress(socket, &a);
    if (ok) {
        ok = !validOnly || ZelTransportAddressGetState(&a) == ZEL_TRANSPORTADDRESS_STATE_Valid;
        if (ok) {
            // Cleared only once there is an address to store, so the earlier failures leave the
            // caller's list alone.
            ZelVector_ZelTransportAddressClear(addresses);
            ok = ZelVector_ZelTransportAddressPushBack(addresses, &a);
        }
        ZelTransportAddressDestruct(&a);
    }
    ZelMutexUnlock(&s->mutex);
    return ok;
}

ZelBool ZelRtpSessionGetRtpLocalAddresses(ZelRtpSession *s, const ZelIceMediaStreamInstance *instance,
                                          ZelVector_ZelTransportAddress *addresses, ZelBool validOnly)
{
    return GetLocalAddresses(s, false, instance, addresses, validOnly);
}

ZelBool ZelRtpSessionGetRtcpLocalAddresses(ZelRtpSession *s, const ZelIceMediaStreamInstance *instance,
                                           ZelVector_ZelTransportAddress *addresses, ZelBool validOnly)
{
    return GetLocalAddresses(s, true, instance, addresses, validOnly);
}

// The socket and connection that carry RTP: with ICE, those of the RTP component's selected
// pair. Called with the session's mutex held.
static void RtpPath(ZelRtpSession *s, ZelTransportSocket **socket, ZelTransportConnection **connection)
{
    const ZelRtpSessionNoIce *n = &s->u.noIce;
    *socket = s->useIce ? ZelIceMediaStreamGetSocket(&s->u.ice, 1) : n->rtpSocket;
    *connection = s->useIce ? ZelIceMediaStreamGetConnection(&s->u.ice, 1) : n->rtpConnection;
}

static ZelBool SetBuffer(ZelRtpSession *s, ZelInt32 size, bool send)
{
    ZelMutexLock(&s->mutex);
    ZelTransportSocket *socket;
    ZelTransportConnection *connection;
    RtpPath(s, &socket, &connection);
    // A stream socket (TCP, TURN over TCP) has no buffers of its own: its connection carries
    // them, and its table leaves these slots empty.
    ZelTransportSocketSetIntFn onSocket = nullptr;
    if (socket != nullptr) onSocket = send ? socket->plugIn->SetSendBufferSize : socket->plugIn->SetReceiveBufferSize;
    bool ok = onSocket != nullptr && onSocket(socket, size);
    // The connection is tried when the socket has no such function and also when it refuses.
    // Success on either one is enough.
    if (!ok && connection != nullptr) {
        ZelTransportConnectionSetIntFn set = send ? connection->plugIn->SetSendBufferSize : connection->plugIn->SetReceiveBufferSize;
        ok = set != nullptr && set(connection, size);
    }
    ZelMutexUnlock(&s->mutex);
    return ok;
}

// Reads in the same order as SetBuffer sets, socket first and then connection, so both look for
// the buffer in the same place. When neither can answer, the result is false.
static ZelBool GetBuffer(ZelRtpSession *s, ZelInt32 *size, bool send)
{
    ZelMutexLock(&s->mutex);
    ZelTransportSocket *socket;
    ZelTransportConnection *connection;
    RtpPath(s, &socket, &connection);
    ZelTransportSocketGetIntFn onSocket = nullptr;
    if (socket != nullptr) onSocket = send ? socket->plugIn->GetSendBufferSize : socket->plugIn->GetReceiveBufferSize;
    bool ok = onSocket != nullptr && onSocket(socket, size);
    if (!ok && connection != nullptr) {
        ZelTransportConnectionGetIntFn get = send ? connection->plugIn->GetSendBufferSize : connection->plugIn->GetReceiveBufferSize;
        ok = get != nullptr && get(connection, size);
    }
    ZelMutexUnlock(&s->mutex);
    return ok;
}

ZelBool ZelRtpSessionSetSendBufferSize(ZelRtpSession *s, ZelInt32 size) { return SetBuffer(s, size, true); }
ZelBool ZelRtpSessionSetReceiveBufferSize(ZelRtpSession *s, ZelInt32 size) { return SetBuffer(s, size, false); }
ZelBool ZelRtpSessionGetSendBufferSize(ZelRtpSession *s, ZelInt32 *size) { return GetBuffer(s, size, true); }
ZelBool ZelRtpSessionGetReceiveBufferSize(ZelRtpSession *s, ZelInt32 *size) { return GetBuffer(s, size, false); }

ZelBool ZelRtpSessionSetRtpPrecedence(ZelRtpSession *s, ZelInt32 precedence)
{
    // -1 means that no precedence is asked for, so nothing is touched and the call succeeds.
    if (precedence == -1) return true;
    ZelMutexLock(&s->mutex);
    if (s->useIce) {
        const ZelBool ok = ZelIceMediaStreamSetComponentPrecedence(&s->u.ice, 1, precedence);
        ZelMutexUnlock(&s->mutex);
        return ok;
    }
    ZelRtpSessionNoIce *n = &s->u.noIce;
    bool ok = n->rtpSocket != nullptr && n->rtpSocket->plugIn->SetPrecedence != nullptr &&
              n->rtpSocket->plugIn->SetPrecedence(n->rtpSocket, precedence);
    // The connection is set even if the socket has accepted: the call stands before the || so that
    // an earlier success does not skip it. One success is enough for a true result.
    if (n->rtpConnection != nullptr && n->rtpConnection->plugIn->SetPrecedence != nullptr)
        ok = n->rtpConnection->plugIn->SetPrecedence(n->rtpConnection, precedence) || ok;
    ZelMutexUnlock(&s->mutex);
    return ok;
}

ZelBool ZelRtpSessionSetRtcpPrecedence(ZelRtpSession *s, ZelInt32 precedence)
{
    ZelMutexLock(&s->mutex);
    // Component 2 is RTCP's own.
    if (s->useIce) {
        const ZelBool ok = ZelIceMediaStreamSetComponentPrecedence(&s->u.ice, 2, precedence);
        ZelMutexUnlock(&s->mutex);
        return ok;
    }
    ZelRtpSessionNoIce *n = &s->u.noIce;
    // A session without an RTCP socket, as with multiplexing, gets false here unless an RTCP
    // connection takes the value below.
    bool ok = n->rtcpSocket != nullptr && n->rtcpSocket->plugIn->SetPrecedence != nullptr &&
              n->rtcpSocket->plugIn->SetPrecedence(n->rtcpSocket, precedence);
    if (n->rtcpConnection != nullptr && n->rtcpConnection->plugIn->SetPrecedence != nullptr)
        ok = n->rtcpConnection->plugIn->SetPrecedence(n->rtcpConnection, precedence) || ok;
    ZelMutexUnlock(&s->mutex);
    return ok;
}

} // extern "C"
