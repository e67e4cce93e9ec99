/*
 * Runs XMPP over the streams of a protocol stack and ties IQ stanzas to its numbered transactions.
 * Outgoing requests get an id built from their transaction number, and a response is traced back
 * by reading that number again. Received bytes go through a stream object into its processor,
 * which hands parsed units to OnUnit; that finds the signalling connection behind the stream's
 * remote, holds it for the call and passes the unit on. IQs take a further step through the
 * remote's request and response handling. When a stream is destroyed after its connection closed,
 * the signalling connection is told and the remote's open requests are ended.
 */
#include "Xmpp/PlugIn/ZelXmppProtocol.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "Cncp/ZelCncp.h"
#include "Crypto/ZelHmacSha1.h"
#include "Os/ZelLog.h"
#include "Os/ZelOs.h"
#include "ProtocolStack/ZelProtocolStackParams.h"
#include "Signaling/ZelSource.h"
#include "Transport/ZelTransportModule.h"
#include "Utils/ZelBase64.h"
#include "Utils/ZelMisc.h"
#include "Utils/ZelUtils.h"
#include "Xml/ZelXmlNamespace.h"
#include "Xmpp/PlugIn/ZelXmppSignalingConnection.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppComponentXsd.h"
#include "Xsd/ZelXmppFramingXsd.h"
#include "Xsd/ZelXmppStreamsXsd.h"

namespace {

constexpr const char *kFile = "Xmpp/PlugIn/ZelXmppProtocol";

// The tag of a sent IQ id: 8 bytes of HMAC-SHA1 over the number and the request's "to", in hex.
bool IdTag(const ZelUint8 *key, ZelTransactionId id, const char *to, char out[17])
{
    char number[16];
    // The newline ends the number so that digits cannot move between the two hashed parts: number
    // 1 with "2x" hashes "1\n2x", while number 12 with "x" hashes "12\nx". Ten digits, the newline
    // and the terminator need 12 of the 16 bytes.
    const int n = std::snprintf(number, sizeof number, "%u\n", static_cast<unsigned>(id));
    ZelHmacSha1 h;
    if (ZelHmacSha1Construct(&h, key, ZEL_XMPPPROTOCOL_ID_KEY_SIZE) == nullptr) return false;
    ZelUint8 mac[20];
    const bool ok = ZelHmacSha1Update(&h, number, static_cast<ZelSizeT>(n)) && ZelHmacSha1Update(&h, to, std::strlen(to)) &&
                    ZelHmacSha1Final(&h, mac, sizeof mac);
    // Reached whether or not the updates succeeded, because a constructed HMAC state has to be
    // destructed in both cases.
    ZelHmacSha1Destruct(&h);
    if (ok) {
        ZelHexEncode(mac, 8, out, true);
        out[16] = 0;
    }
    return ok;
}

ZelBool EncodeIq(ZelXmppIq *iq, bool component, ZelString *out)
{
    return component ? ZelXmppComponentIqEncodeRoot(iq, 0, out) : ZelXmppClientIqEncodeRoot(iq, 0, out);
}

ZelBool RequestEncode(ZelProtocolMessage *m, ZelString *out)
{
    // The cast relies on base being the first member of ZelXmppRequestOps, so both share one
    // address. The response operations below rely on the same layout.
    auto *ops = reinterpret_cast<ZelXmppRequestOps *>(m);
    return EncodeIq(ops->iq, ops->component, out);
}

// Writes the transaction number into the IQ as its id, with a tag if there is a key. Number 42
// becomes "42" without a key and "42-" plus sixteen hex digits with one. The longest form is 10 +
// 1 + 16 = 27 characters, which fits text with its terminator.
void RequestSetId(ZelProtocolMessage *m, ZelTransactionId id)
{
    auto *ops = reinterpret_cast<ZelXmppRequestOps *>(m);
    char text[32];
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(id));
    if (ops->idKey != nullptr) {
        const ZelXmppIqAttrsImpl *attrs = ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(ops->iq)->attrs);
        // Bit 2 of the attribute presence mask says that "to" is set. An IQ without it is tagged
        // over the empty string, so a later check of its id must pass "" as well to get the same
        // tag.
        const char *to = (attrs->presence[0] & 2u) != 0 ? ZelStringCStr(&attrs->to) : "";
        char tag[17];
        // Without a tag neither the IQ's id nor ops->id changes, the same outcome as a refused
        // copy below.
        if (!IdTag(ops->idKey, id, to, tag)) return;
        const std::size_t used = std::strlen(text);
        std::snprintf(text + used, sizeof text - used, "-%s", tag);
    }
    // A refused copy leaves the IQ's old id, which matches no transaction; the request times out.
    if (ZelXmppIqSetIdCStr(ops->iq, text) != nullptr) ops->id = id;
}

ZelTransactionId RequestGetId(ZelProtocolMessage *m) { return reinterpret_cast<ZelXmppRequestOps *>(m)->id; }

ZelBool ResponseEncode(ZelProtocolMessage *m, ZelString *out)
{
    auto *ops = reinterpret_cast<ZelXmppResponseOps *>(m);
    return EncodeIq(ops->iq, ops->component, out);
}

// Does nothing on purpose: a response must go by the id of the request it answers, so a new number
// is not written over it.
void ResponseSetId(ZelProtocolMessage *, ZelTransactionId) {}

// The number is parsed from the IQ at each call and not cached, so it is 0 when the id has no
// usable leading digits.
ZelTransactionId ResponseGetId(ZelProtocolMessage *m)
{
    const ZelXmppIq *iq = reinterpret_cast<ZelXmppResponseOps *>(m)->iq;
    return ZelXmppIqIdToTransaction(&ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(iq)->attrs)->id);
}

constexpr ZelProtocolMessageOps kRequestOps = {RequestEncode, RequestSetId, RequestGetId};
constexpr ZelProtocolMessageOps kResponseOps = {ResponseEncode, ResponseSetId, ResponseGetId};

} // namespace

// Starts with no number, no key and the client namespace; a caller that needs a tagged id or a
// component stream sets those fields afterwards, before the id is set or the IQ encoded. The IQ is
// only pointed to and must outlive ops.
ZelXmppRequestOps *ZelXmppRequestOpsConstruct(ZelXmppRequestOps *ops, ZelXmppIq *iq)
{
    ops->base.ops = &kRequestOps;
    ops->iq = iq;
    ops->id = 0;
    ops->idKey = nullptr;
    ops->component = false;
    return ops;
}

ZelXmppResponseOps *ZelXmppResponseOpsConstruct(ZelXmppResponseOps *ops, ZelXmppIq *iq)
{
    ops->base.ops = &kResponseOps;
    ops->iq = iq;
    ops->component = false;
    return ops;
}

// Stops at the first character that is not a digit, so "42-ab" gives 42, "007" gives 7 and "ab42"
// gives 0. "4294967295" is the largest number accepted; "4294967296" gives 0.
ZelTransactionId ZelXmppIqIdToTransaction(const ZelString *id)
{
    const char *text = ZelStringCStr(id);
    ZelUint64 value = 0;
    // The range check after each digit keeps value below 2^32 before the next multiplication, so
    // the 64-bit sum cannot overflow however long the id is.
    for (ZelUint i = 0; i < ZelStringLength(id) && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<ZelUint64>(text[i] - '0');
        // A number beyond 32 bits would wrap onto some other request's transaction.
        if (value > 0xFFFFFFFFu) return 0;
    }
    return static_cast<ZelTransactionId>(value);
}

// Rebuilds the complete id from the parsed number and compares it as a whole, not just the tag. An
// id such as "042-" with the right tag for 42 therefore fails, since the rebuilt text starts with
// "42-". The number 0 is refused up front because it means no transaction.
ZelBool ZelXmppIqIdMatches(const ZelString *id, const ZelUint8 *idKey, const char *to)
{
    const ZelTransactionId number = ZelXmppIqIdToTransaction(id);
    if (number == 0) return false;
    char expected[40];
    char tag[17];
    if (!IdTag(idKey, number, to, tag)) return false;
    std::snprintf(expected, sizeof expected, "%u-%s", static_cast<unsigned>(number), tag);
    return ZelStringEqualCStr(id, expected);
}

// ---- the protocol object and its streams ----

namespace {

ZelXmppStackStream *StackStreamOf(ZelProtocolStackStream *s) { return reinterpret_cast<ZelXmppStackStream *>(s); }

// The signalling connection of the stream's remote, with a reference on the remote and one on the
// connection's owner (taken under the remote's lock, which its destruction takes to detach);
// NULL when the connection belongs to no remote (accepted streams route nothing: they never
// authenticate).
ZelXmppSignalingConnection *ConnectionOf(ZelXmppStackStream *s, ZelRemoteEntity **remote)
{
    *remote = nullptr;
    if (!s->processor.outbound) return nullptr;
    // The remote is looked up from the connection and not taken from s->remote, because the lookup
    // supplies the reference that the caller has to release.
    ZelRemoteEntity *r = ZelProtocolStackGetRemote(&s->protocol->owner->stack, "", s->connection);
    if (r == nullptr) return nullptr;
    ZelMutexLock(&r->mutex);
    auto *c = static_cast<ZelXmppSignalingConnection *>(r->userData);
    // If the owner can no longer be held, the connection is treated as absent and the unit is
    // dropped.
    if (c != nullptr && !ZelXmppSignalingConnectionHoldOwner(c)) c = nullptr;
    ZelMutexUnlock(&r->mutex);
    if (c == nullptr) {
        // The mutex is part of the remote, so it is unlocked before the reference that keeps the
        // remote in place is given up.
        ZelRemoteEntityRemoveReference(r);
        return nullptr;
    }
    *remote = r;
    return c;
}

// Prefers the text sent with the error and falls back to the name of its condition when that text
// is missing or empty. The result may point into the error itself, so it must be used while the
// error still exists.
const char *StanzaErrorText(const ZelXmppStanzaError *error)
{
    const ZelXmppStanzaErrorImpl *e = ZelXmppStanzaErrorGetImpl_(error);
    const ZelXmppStanzaErrorS0Impl *s0 = ZelXmppStanzaErrorS0GetImpl_(&e->S0);
    const char *text = nullptr;
    if (ZelXmppStanzaErrorS0HasText(&e->S0)) text = ZelStringCStr(&ZelXmppStanzaErrorTextGetImpl_(&s0->text)->text);
    if (text == nullptr || *text == 0)
        text = ZelXmppStanzaErrorCodeGetChoiceString(static_cast<ZelInt32>(ZelXmppStanzaErrorCodeGetChoice(&s0->condition)));
    return text;
}

void LogStanzaError(const char *what, const ZelXmppStanzaError *error)
{
    ZEL_LOG_ERROR(ZelProtocolStackGetSignalingLogCategory(), kFile, "%s: %s", what, StanzaErrorText(error));
}

// An error answer names the request it answers (the payload it echoes, else its id) and who
// answered. It is INFO: a refused request ends nothing by itself (a server without vCards
// answers every login's vCard fetch so); what a refusal ends, its requester reports.
void LogIqError(const char *what, const ZelXmppIqImpl *iq)
{
    const ZelXmppIqS0Impl *iqS0 = ZelXmppIqS0GetImpl_(&iq->S0);
    const char *text = StanzaErrorText(&iqS0->error);
    const ZelXmppIqAttrsImpl *a = ZelXmppIqAttrsGetImpl_(&iq->attrs);
    const char *from = (a->presence[0] & 1u) != 0 && ZelStringLength(&a->from) != 0 ? ZelStringCStr(&a->from) : "the server";
    // In this mask bit 1 stands for the payload and bit 2 for the error, whereas in the attribute
    // mask above bit 1 stands for "from". Each mask has its own numbering.
    if ((iqS0->presence[0] & 1u) != 0) {
        const ZelXmppIqContentImpl *content = ZelXmppIqContentGetImpl_(&iqS0->content);
        ZEL_LOG_INFO(ZelProtocolStackGetSignalingLogCategory(), kFile, "%s: %s (%s request, answered by %s)", what, text,
                     ZelXmppIqContentGetChoiceString(static_cast<ZelInt32>(content->choice)), from);
    } else {
        ZEL_LOG_INFO(ZelProtocolStackGetSignalingLogCategory(), kFile, "%s: %s (request %s, answered by %s)", what, text,
                     ZelStringCStr(&a->id), from);
    }
}

// Splits IQs by type: get and set enter the remote as requests, result and error as responses. The
// ops objects live on this stack frame and are valid only during the call they are passed to.
void ProcessIq(ZelXmppStackStream *s, ZelRemoteEntity *remote, ZelXmppSignalingConnection *c, ZelXmppIq *iq)
{
    const ZelXmppIqImpl *impl = ZelXmppIqGetImpl_(iq);
    if ((ZelXmppIqS0GetImpl_(&impl->S0)->presence[0] & 2u) != 0) LogIqError("Request failed", impl);
    const ZelXmppIqAttrsType type = ZelXmppIqAttrsGetImpl_(&impl->attrs)->type;
    if (type == ZEL_XMPPIQATTRSTYPE_Get || type == ZEL_XMPPIQATTRSTYPE_Set) {
        ZelXmppRequestOps ops;
        ZelXmppRequestOpsConstruct(&ops, iq);
        // The peer chose the id of its request, which may be no number at all or equal one in use
        // here, so the transaction gets a number from the local sequence. It is assigned directly
        // and not through RequestSetId, which would overwrite the id in the IQ that the peer
        // expects back.
        ops.id = ZelXmppSignalingStackNextSequence(s->protocol->owner);
        ZelRemoteEntityProcessRequest(remote, &ops.base);
    } else if (type == ZEL_XMPPIQATTRSTYPE_Result || type == ZEL_XMPPIQATTRSTYPE_Error) {
        // Checked before the response reaches the transactions, since the number alone would be
        // enough to match a pending request there.
        if (!ZelXmppSignalingConnectionAcceptsResponse(c, iq)) {
            ZEL_LOG_WARNING(ZelProtocolStackGetSignalingLogCategory(), kFile, "Ignoring a response that answers no request of ours: %s",
                            ZelStringCStr(&ZelXmppIqAttrsGetImpl_(&impl->attrs)->id));
            return;
        }
        ZelXmppResponseOps ops;
        ZelXmppResponseOpsConstruct(&ops, iq);
        ZelRemoteEntityProcessResponse(remote, &ops.base);
    }
}

// The processor's callback for a parsed unit. The unit, and for headers the type name too, decides
// what value points to, so each cast below holds only within its own case. Units of a stream
// without a reachable signalling connection are dropped.
void OnUnit(void *data, ZelXmppStreamUnit unit, const char *typeName, void *value)
{
    auto *s = static_cast<ZelXmppStackStream *>(data);
    ZelRemoteEntity *remote = nullptr;
    ZelXmppSignalingConnection *c = ConnectionOf(s, &remote);
    if (c == nullptr) return;
    switch (unit) {
    case ZEL_XMPPSTREAMUNIT_Header:
        // A stream opens either with the classic stream header or, on a websocket, with the
        // framing's open element. Both lead to the same call, with NULL when the header has no id.
        if (std::strcmp(typeName, "ZelXmppStreamsMessage") == 0) {
            const ZelXmppStreamsMessageAttrsImpl *a =
                ZelXmppStreamsMessageAttrsGetImpl_(&ZelXmppStreamsMessageGetImpl_(static_cast<ZelXmppStreamsMessage *>(value))->attrs);
            ZelXmppSignalingConnectionOnStreamHeader(c, (a->presence[0] & 2u) != 0 ? &a->Id : nullptr);
        } else if (std::strcmp(typeName, "ZelXmppFramingOpen") == 0) {
            const ZelXmppFramingOpenAttrsImpl *a =
                ZelXmppFramingOpenAttrsGetImpl_(&ZelXmppFramingOpenGetImpl_(static_cast<ZelXmppFramingOpen *>(value))->attrs);
            ZelXmppSignalingConnectionOnStreamHeader(c, (a->presence[0] & 2u) != 0 ? &a->id : nullptr);
        }
        break;
    case ZEL_XMPPSTREAMUNIT_StreamClosed: ZelXmppSignalingConnectionOnStreamClosed(c); break;
    case ZEL_XMPPSTREAMUNIT_Iq: ProcessIq(s, remote, c, static_cast<ZelXmppIq *>(value)); break;
    case ZEL_XMPPSTREAMUNIT_Presence: {
        const auto *presence = static_cast<const ZelXmppPresence *>(value);
        // The children come in any order: the first error among them tells why it failed.
        const ZelVector_ZelXmppPresenceC0 *children = &ZelXmppPresenceGetImpl_(presence)->C0;
        for (ZelUint i = 0; i < ZelVector_ZelXmppPresenceC0Size(children); ++i) {
            const ZelXmppPresenceC0 *child = ZelVector_ZelXmppPresenceC0At(children, i);
            if (ZelXmppPresenceC0GetChoice(child) != ZEL_XMPPPRESENCEC0_Error) continue;
            LogStanzaError("Presence message failed", &ZelXmppPresenceC0GetImpl_(child)->value.error);
            break;
        }
        // An error child is only logged; the presence is still handed on, so the signalling
        // connection sees failures too.
        ZelXmppSignalingConnectionOnPresence(c, presence);
        break;
    }
    case ZEL_XMPPSTREAMUNIT_Message: {
        const auto *message = static_cast<const ZelXmppMessage *>(value);
        const ZelXmppMessageS0Impl *s0 = ZelXmppMessageS0GetImpl_(&ZelXmppMessageGetImpl_(message)->S0);
        // Bit 4 marks the error here. As with presence, the message is passed on after logging.
        if ((s0->presence[0] & 4u) != 0) LogStanzaError("Message failed", &s0->error);
        ZelXmppSignalingConnectionOnMessage(c, message);
        break;
    }
    case ZEL_XMPPSTREAMUNIT_StreamError: {
        // Logged only: the stream ends when the peer closes it or the transport goes.
        const ZelXmppStreamsErrorS0 *e = &ZelXmppStreamsErrorGetImpl_(static_cast<const ZelXmppStreamsError *>(value))->S0;
        const ZelXmppStreamsErrorS0Impl *s0 = ZelXmppStreamsErrorS0GetImpl_(e);
        const char *text = ZelXmppStreamsErrorS0HasText(e) ? ZelStringCStr(&ZelXmppStreamErrorsTextGetImpl_(&s0->Text)->text) : "";
        if (*text == 0)
            text = ZelXmppStreamErrorsStreamErrorGroupGetChoiceString(
                static_cast<ZelInt32>(ZelXmppStreamErrorsStreamErrorGroupGetChoice(&s0->StreamErrorGroup)));
        // A server that answers this side's close with an error says nothing the logout needs.
        if (ZelXmppSignalingConnectionIsLeaving(c))
            ZEL_LOG_INFO(ZelProtocolStackGetSignalingLogCategory(), kFile, "XMPP stream error during the logout: %s", text);
        else
            ZEL_LOG_ERROR(ZelProtocolStackGetSignalingLogCategory(), kFile, "XMPP stream error: %s", text);
        break;
    }
    case ZEL_XMPPSTREAMUNIT_Features: ZelXmppSignalingConnectionProcessFeatures(c, value); break;
    case ZEL_XMPPSTREAMUNIT_TlsProceed: {
        // The stream layer parses nothing more until the new stream; the transport turns to TLS
        // before anything else is sent.
        ZelTransportConnection *tc = s->connection->connection;
        // A transport without SetSecure counts as not secured, just like one whose switch fails.
        // The signalling connection is told the result in both cases and decides how to go on.
        const ZelBool secured = tc->plugIn->SetSecure != nullptr && tc->plugIn->SetSecure(tc, true);
        ZelXmppSignalingConnectionOnTlsProceed(c, secured);
        break;
    }
    case ZEL_XMPPSTREAMUNIT_TlsFailure: ZelXmppSignalingConnectionOnTlsFailure(c); break;
    case ZEL_XMPPSTREAMUNIT_SaslChallenge: ZelXmppSignalingConnectionProcessSaslChallenge(c, static_cast<const ZelString *>(value)); break;
    case ZEL_XMPPSTREAMUNIT_SaslSuccess: ZelXmppSignalingConnectionProcessSaslSuccess(c, static_cast<const ZelString *>(value)); break;
    case ZEL_XMPPSTREAMUNIT_SaslFailure: ZelXmppSignalingConnectionProcessSaslFailure(c, value); break;
    case ZEL_XMPPSTREAMUNIT_Handshake: ZelXmppSignalingConnectionProcessComponentHandshake(c); break;
    default: break;
    }
    // Gives back the two references taken by ConnectionOf. The cases leave with break so that they
    // arrive here; a return inside the switch would leak both.
    ZelXmppSignalingConnectionReleaseOwner(c);
    ZelRemoteEntityRemoveReference(remote);
}

// Carries what the stream processor itself writes, while StreamSend carries what the stack sends.
// Both end in the Send of the connection's transport plug-in.
ZelBool SinkSend(void *data, const char *text, ZelSizeT length)
{
    auto *s = static_cast<ZelXmppStackStream *>(data);
    ZelTransportConnection *tc = s->connection->connection;
    return tc->plugIn->Send(tc, text, static_cast<ZelUint>(length));
}

void SinkClose(void *data)
{
    auto *s = static_cast<ZelXmppStackStream *>(data);
    ZelTransportConnection *tc = s->connection->connection;
    // ShutDown is optional for a transport; without it the close request has no effect here.
    if (tc->plugIn->ShutDown != nullptr) tc->plugIn->ShutDown(tc);
}

// Notifies first and tears down last: the signalling connection hears of the loss, the pending
// requests end, then the processor is destructed and the memory returned. Accepted streams have no
// remote and go straight to the teardown.
void StreamDestruct(ZelProtocolStackStream *stream)
{
    ZelXmppStackStream *s = StackStreamOf(stream);
    // A connection the transport lost (not one its remote released) tells its signalling
    // connection; the connection's reference keeps the remote alive meanwhile.
    if (s->remote != nullptr && s->connection->state == ZEL_STACKCONNECTION_Closed) {
        ZelMutexLock(&s->remote->mutex);
        auto *c = static_cast<ZelXmppSignalingConnection *>(s->remote->userData);
        if (c != nullptr && !ZelXmppSignalingConnectionHoldOwner(c)) c = nullptr;
        // The mutex is released before the notifications, so they do not run under the remote's
        // lock; the hold on the owner keeps the connection usable until ReleaseOwner.
        ZelMutexUnlock(&s->remote->mutex);
        if (c != nullptr) {
            // A connection that never reached the server is a failed connect, not a lost one.
            if (s->connection->connectFailed) ZelXmppSignalingConnectionOnConnectFailed(c);
            ZelXmppSignalingConnectionOnConnectionLost(c);
            ZelXmppSignalingConnectionReleaseOwner(c);
        }
        // An IQ is answered on the stream that carried it: with the stream gone, no answer comes,
        // and a request must not hold its remote (and its caller) until its deadline. A logout
        // that closes the stream right after a hang-up, before the peer acknowledged, ends its
        // terminate here.
        ZelTransactionManagerEndRequests(&s->remote->transactions);
    }
    ZelXmppProtocolStreamDestruct(&s->processor);
    ZelAllocatorDeallocate(s->allocator, s, sizeof *s);
}

void StreamProcessData(ZelProtocolStackStream *stream, const ZelUint8 *bytes, ZelUint length)
{
    ZelXmppProtocolStreamProcessData(&StackStreamOf(stream)->processor, bytes, length);
}

ZelBool StreamSend(ZelProtocolStackStream *, ZelTransportConnection *connection, ZelTransport *, const char *bytes, ZelUint length)
{
    return connection->plugIn->Send(connection, bytes, length);
}

constexpr ZelProtocolStackStreamOps kStreamOps = {StreamDestruct, StreamProcessData, StreamSend};
constexpr ZelProtocolStackProtocolOps kProtocolOps = {ZelXmppProtocolProcessPacket, ZelXmppProtocolCreateStream,
                                                      ZelXmppProtocolBuildEnvelope};

ZelInt gCount = 0;
// -1 means not registered yet, and is also what ZelXmppGetJingleSessionLogCategory returns until
// then.
ZelInt gJingleSession = -1;

ZelBool RegisterJingleCategory()
{
    // Registers only once. The table has no undo step for this entry, so the number survives an
    // uninitialize and a later initialize reuses it.
    if (gJingleSession == -1) gJingleSession = ZelLogRegisterCategory("ZelJingleSession", "Jingle Session");
    return gJingleSession != -1;
}

const ZelInitTableEntry kTable[] = {
    {ZelUtilsInitialize, ZelUtilsUninitialize},
    {ZelOsInitialize, ZelOsUninitialize},
    {ZelTransportInitialize, ZelTransportUninitialize},
    {ZelSignalingInitialize, ZelSignalingUninitialize},
    {ZelProtocolStackInitialize, ZelProtocolStackUninitialize},
    {ZelCncpInitialize, ZelCncpUninitialize},
    {ZelXmlInitialize, ZelXmlUninitialize},
    {RegisterJingleCategory, nullptr},
};

} // namespace

// Keeps plain pointers to owner and allocator. Streams reach the owner through this object, so
// both must last as long as the streams it creates.
ZelXmppProtocol *ZelXmppProtocolConstruct(ZelXmppProtocol *protocol, ZelXmppSignalingStack *owner, ZelAllocator *allocator)
{
    protocol->base.ops = &kProtocolOps;
    protocol->owner = owner;
    protocol->allocator = allocator;
    return protocol;
}

void ZelXmppProtocolProcessPacket(ZelProtocolStackProtocol *, const char *, ZelUint, ZelProtocolStack *, ZelTransport *,
                                  const ZelTransportAddress *, void *)
{
    // XMPP runs on streams only.
}

// A remote means an outbound stream, NULL an accepted one; this decides the processor's direction,
// the framing and whether a local name is set. On NULL nothing stays allocated.
ZelProtocolStackStream *ZelXmppProtocolCreateStream(ZelProtocolStackProtocol *protocol, ZelStackConnection *connection,
                                                    ZelRemoteEntity *remote)
{
    auto *p = reinterpret_cast<ZelXmppProtocol *>(protocol);
    auto *s = static_cast<ZelXmppStackStream *>(ZelAllocatorAllocate(p->allocator, sizeof(ZelXmppStackStream)));
    if (s == nullptr) return nullptr;
    // The fields are filled in before the sink is handed over, because its callbacks get s as
    // their data and read the connection and protocol from it.
    s->base.ops = &kStreamOps;
    s->connection = connection;
    s->remote = remote;
    s->protocol = p;
    s->allocator = p->allocator;
    // A websocket carries the RFC 7395 framing.
    const char *type = connection->plugIn->plugIn->GetType(connection->plugIn);
    // Framing is chosen only for outbound streams, so an accepted stream is constructed unframed
    // whatever its transport type.
    const ZelBool framed = remote != nullptr && type != nullptr && std::strcmp(type, "WS") == 0;
    const ZelXmppProtocolStreamSink sink = {OnUnit, SinkSend, SinkClose, s};
    if (ZelXmppProtocolStreamConstruct(&s->processor, remote != nullptr, framed, &sink, p->allocator) == nullptr) {
        // The processor was not constructed, so only the memory goes back. After the failure
        // further down it exists and must be destructed first.
        ZelAllocatorDeallocate(p->allocator, s, sizeof *s);
        return nullptr;
    }
    // An accepted stream answers in the name of the listen socket the peer arrived on.
    if (remote == nullptr && connection->stack != nullptr) {
        const char *name = nullptr;
        for (void **r = connection->stack->sockets.begin; r != connection->stack->sockets.end; ++r) {
            const auto *record = static_cast<const ZelProtocolStackSocket *>(*r);
            // The search does not stop at a match, so the last record with this socket supplies
            // the name. If none matches, the stream is created without a local name.
            if (record->socket == connection->socket) name = ZelStringCStr(&record->localName);
        }
        if (name != nullptr && !ZelXmppProtocolStreamSetLocalName(&s->processor, name)) {
            ZelXmppProtocolStreamDestruct(&s->processor);
            ZelAllocatorDeallocate(p->allocator, s, sizeof *s);
            return nullptr;
        }
    }
    return &s->base;
}

ZelBool ZelXmppProtocolBuildEnvelope(ZelProtocolStackProtocol *, const char *, const char *, ZelString *header, ZelString *trailer)
{
    // Stanzas go on the stream as they are.
    return ZelStringResize(header, 0, " ") && ZelStringResize(trailer, 0, " ");
}

// Shares table and counter with ZelXmppUninitialize; the two must keep using the same pair so that
// the teardown matches what was set up.
ZelBool ZelXmppInitialize(void) { return ZelInitTableInitializeEx(kTable, ZEL_ARRAY_COUNT(kTable), &gCount); }
void ZelXmppUninitialize(void) { ZelInitTableUninitializeEx(kTable, ZEL_ARRAY_COUNT(kTable), &gCount); }
ZelInt ZelXmppGetJingleSessionLogCategory(void) { return gJingleSession; }
