/*
 * Runs one XMPP connection as client or component, from connect to close. Connect may first fetch
 * a host-meta document to find a websocket, then sends a stream header. From there the stream's
 * events drive the login: TLS, SASL and resource binding for a client, or a hashed handshake for a
 * component. The state field, changed under stateMutex, decides which events still count, so a
 * late or repeated answer is dropped. Results go to the listener under listenerMutex, and stanzas
 * go to the stanza handler. Once established, three timers send white space, ping the server and
 * watch for missing answers.
 */
#include "Xmpp/PlugIn/ZelXmppSignalingConnection.h"

#include <iterator>
#include <vector>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Crypto/ZelRandomSource.h"
#include "Crypto/ZelSha1.h"
#include "Os/ZelLog.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "Transport/ZelSocketAddress.h"
#include "Utils/ZelBase64.h"
#include "Web/ZelHostMeta.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppProtocolStream.h"
#include "Xmpp/PlugIn/ZelXmppSasl.h"
#include "Xmpp/ZelXmppJid.h"
#include "Xmpp/ZelXmppVCardDocument.h"
#include "Xsd/ZelXmppBindXsd.h"
#include "Xsd/ZelXmppClientXsd.h"
#include "Xsd/ZelXmppComponentXsd.h"
#include "Xsd/ZelXmppSaslXsd.h"
#include "Xsd/ZelXmppSessionXsd.h"
#include "Xsd/ZelXmppStreamsXsd.h"
#include "Xsd/ZelXmppTokenAuthXsd.h"

namespace {

// The host-meta request in flight, freed with its answer.
struct HostMetaExchange {
    // OnHostMetaResponse gets only the request's address back and works out the whole exchange
    // from it, so a request sent through the connection's HTTP client must sit inside this struct.
    ZelHttpRequest request;
    ZelHttpResponse response;
};

// Both members must have been constructed. Connect undoes a half-built exchange by hand instead of
// calling this.
void FreeHostMetaExchange(HostMetaExchange *x, ZelAllocator *allocator)
{
    ZelHttpRequestDestruct(&x->request);
    ZelHttpResponseDestruct(&x->response);
    ZelAllocatorDeallocate(allocator, x, sizeof *x);
}

constexpr const char *kFile = "Xmpp/PlugIn/ZelXmppSignalingConnection";
constexpr const char *kNsSasl = "urn:ietf:params:xml:ns:xmpp-sasl";

// The mechanism names; the current mechanism is compared by identity with these.
const char kXOauth[] = "X-OAUTH";
const char kXOauth2[] = "X-OAUTH2";
const char kXFacebook[] = "X-FACEBOOK-PLATFORM";
// Credential kinds past the named ones (see SendSaslAuth).
constexpr int kTokenKind = 4;
constexpr int kPlatformTokenKind = 5;
const char kDigestMd5[] = "DIGEST-MD5";
const char kScramSha1[] = "SCRAM-SHA-1";
const char kAnonymous[] = "ANONYMOUS";
const char kPlain[] = "PLAIN";

using zel::protocolstack::Signaling;

typedef ZelXmppSignalingConnection Connection;

// An owner with null callbacks is not reference-counted: Hold and Release then do nothing, and
// whoever created the connection must keep it alive through its callbacks.
void Hold(Connection *c)
{
    if (c->owner.AddReference != nullptr) c->owner.AddReference(c->owner.data);
}
void Release(Connection *c)
{
    if (c->owner.RemoveReference != nullptr) c->owner.RemoveReference(c->owner.data);
}

// The connections whose stream callouts this thread is inside (they may nest).
thread_local std::vector<Connection *> tCallouts;

// The stream callouts into the connection on this thread.
ZelInt32 CalloutsHere(const Connection *c)
{
    // A nested callout puts the same pointer in the list again, so each occurrence counts.
    // Destruct leaves this number out of its wait, since a thread cannot wait for its own callouts
    // to return.
    ZelInt32 n = 0;
    for (const Connection *x : tCallouts) n += x == c;
    return n;
}

// Held like the disconnected notification: the owner may let go of the connection once told.
void RaiseConnectResult(Connection *c, ZelInt code)
{
    Hold(c);
    // The listener runs with this mutex held, so SetListener on another thread waits until the
    // call is over. The mutex is recursive, which lets the listener replace itself from inside the
    // callback.
    ZelMutexLock(&c->listenerMutex);
    if (c->listener != nullptr && c->listener->ops->ConnectResult != nullptr) c->listener->ops->ConnectResult(c->listener, c, code);
    ZelMutexUnlock(&c->listenerMutex);
    Release(c);
}

void RaiseDisconnected(Connection *c, ZelInt code)
{
    Hold(c);
    ZelMutexLock(&c->listenerMutex);
    if (c->listener != nullptr && c->listener->ops->Disconnected != nullptr) c->listener->ops->Disconnected(c->listener, c, code);
    ZelMutexUnlock(&c->listenerMutex);
    // The ping handler starts its timer again whatever the state is, so it would run on after the
    // disconnect if it were not stopped here. The reference is still held, because the listener
    // may already have let go of the connection.
    ZelXmppSignalingConnectionStopTimers(c);
    Release(c);
}

ZelRemoteEntity *RemoteOf(Connection *c)
{
    // Read under the lock because the host-meta answer sets the pointer and Destruct clears it,
    // possibly on other threads. No reference is added: the result is good only as long as the
    // connection keeps its own.
    ZelMutexLock(&c->stateMutex);
    ZelRemoteEntity *r = c->remote;
    ZelMutexUnlock(&c->stateMutex);
    return r;
}

// Whether the stream took the text: false without a remote, or when the transport refused it
// (a full send queue), which is logged here since the stanza is lost.
bool SendText(Connection *c, const char *text)
{
    ZelRemoteEntity *r = RemoteOf(c);
    if (r == nullptr) return false;
    if (ZelRemoteEntitySendMessage(r, text)) return true;
    ZEL_LOG_WARNING(Signaling(), kFile, "%lu bytes to %s not sent: the connection refused them",
                    static_cast<unsigned long>(std::strlen(text)), ZelStringCStr(&c->domain));
    return false;
}

bool SendString(Connection *c, const ZelString *text) { return SendText(c, ZelStringCStr(text)); }

bool Secure(Connection *c)
{
    // A connection without a remote counts as not secure, so the checks built on this one refuse
    // rather than allow.
    ZelRemoteEntity *r = RemoteOf(c);
    return r != nullptr && ZelRemoteEntityIsSecure(r);
}

// Whether the server is this host: the test setting lets credentials go in the clear only there.
bool OnLoopback(Connection *c)
{
    ZelRemoteEntity *r = RemoteOf(c);
    // An unknown address is not taken for a local one: the test setting then has no effect.
    if (r == nullptr || !r->hasAddress) return false;
    const ZelTransportAddress *a = &r->address;
    // An address of the TLS transport wraps another one, and the IP address to test is in the
    // inner one.
    if (ZelCsTlsAddressData *d = ZelCsTlsTransportAddressGetData(a)) a = &d->innerAddress;
    const ZelSocketAddress *sa = ZelTransportAddressGetAddress(a);
    if (sa == nullptr) return c->uriOnLoopback; // a websocket address is its URI
    return ZelIpAddressIsLoopback(&sa->ip);
}

// Whether a URI's host is a loopback address, decided by the parsed address ("127.x.example"
// is a name, not an address); an IPv6 literal may stand in brackets.
bool HostIsLoopback(const ZelString *host)
{
    std::string text(ZelStringCStr(host), ZelStringLength(host));
    // For "[::1]", five characters long, this keeps the three in the middle, "::1". The length
    // test has to come first, since front() and back() are undefined on an empty string.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    ZelIpAddress ip;
    return ZelIpAddressConstructFromString(&ip, text.c_str()) != nullptr && ZelIpAddressIsLoopback(&ip);
}

// The gate in front of SASL and the component handshake. Without TLS both conditions must hold:
// the setting alone does not open it for a remote server, nor does a loopback address without the
// setting.
bool MayCarrySecrets(Connection *c) { return Secure(c) || (c->allowPlainOnLoopback && OnLoopback(c)); }

// Whether the stream header went out (false: no memory for it, or no connection took it).
bool OpenStream(Connection *c)
{
    // A login sends more than one header: one to begin, one after the server agrees to TLS and one
    // after SASL succeeds, because each of these steps starts the stream over.
    ZelString header;
    ZelStringConstructDefault(&header, c->allocator);
    const bool sent = ZelXmppSignalingConnectionBuildStreamHeader(c, &header) && SendString(c, &header);
    ZelStringDestruct(&header);
    return sent;
}

// Whether the stream's close went out (false: no memory for it, or the connection refused it).
bool CloseStream(Connection *c)
{
    ZelString close;
    ZelStringConstructDefault(&close, c->allocator);
    // With framing on, which is the case for a client's websocket, the close takes the websocket
    // form and not the plain end tag. It must match the form that BuildStreamHeader used to open
    // the stream.
    const bool sent = ZelXmppProtocolStreamBuildClose(&close, c->framing) && SendString(c, &close);
    ZelStringDestruct(&close);
    return sent;
}

// Ends a negotiation that cannot go on: idle, the close sent, the code raised.
void FailNegotiation(Connection *c, ZelInt code)
{
    ZelMutexLock(&c->stateMutex);
    // Test and change happen under one lock, so of two failures at the same time only the first
    // finds Negotiating and the listener hears one result. If Disconnect has already moved the
    // state on, nothing happens here: the end of the stream or of the transport raises the result.
    const bool negotiating = c->state == ZEL_XMPPCONNECTION_Negotiating;
    if (negotiating) c->state = ZEL_XMPPCONNECTION_Idle;
    ZelMutexUnlock(&c->stateMutex);
    if (!negotiating) return;
    // Sent and reported after the unlock, so neither the transport nor the listener runs under the
    // state mutex. Whether the close got out makes no difference, as the login has failed either
    // way.
    CloseStream(c);
    RaiseConnectResult(c, code);
}

// ---- IQs through the transactions ----

struct PendingIq {
    // Needed for its allocator when the record is freed, so the connection has to outlive the
    // transaction.
    Connection *connection;
    ZelXmppIqCallback callback;
    void *data;
};

void OnIqTransaction(ZelTransaction *t, void *response, void *data)
{
    // A null response means that the transaction ended without an answer, and the callback then
    // gets a null IQ. The record is freed below, so this depends on the transaction reporting its
    // end once.
    auto *p = static_cast<PendingIq *>(data);
    const ZelXmppIq *iq = response != nullptr ? static_cast<ZelXmppResponseOps *>(response)->iq : nullptr;
    if (p->callback != nullptr) p->callback(t, iq, p->data);
    ZelAllocatorDeallocate(p->connection->allocator, p, sizeof *p);
}

// Sends without looking at the state, which is why the binding can use it before the login is
// complete; other requests go through SendIq, which checks. A null return is taken to mean that
// the callback will not come: the record is freed here, and callers give back any reference they
// took for the request.
ZelTransaction *SendIqNow(Connection *c, ZelXmppIq *iq, ZelXmppIqCallback callback, void *data)
{
    ZelRemoteEntity *r = RemoteOf(c);
    if (r == nullptr) return nullptr;
    auto *p = static_cast<PendingIq *>(ZelAllocatorAllocate(c->allocator, sizeof(PendingIq)));
    if (p == nullptr) return nullptr;
    *p = PendingIq{c, callback, data};
    ZelXmppRequestOps ops;
    ZelXmppRequestOpsConstruct(&ops, iq);
    // The id is tied to this key and to the addressee. AcceptsResponse uses the same key to tell
    // whether an answer comes from the one who was asked.
    ops.idKey = c->idKey;
    ops.component = c->component;
    ZelTransaction *t = ZelRemoteEntitySendRequest(r, &ops.base, OnIqTransaction, p);
    if (t == nullptr) ZelAllocatorDeallocate(c->allocator, p, sizeof *p);
    return t;
}

// An IQ of the type with one content; `to` may be NULL.
bool BuildIq(Connection *c, ZelXmppIq *iq, ZelXmppIqAttrsType type, const ZelXmppIqContent *content, const char *to)
{
    if (ZelXmppIqConstructWithValues(iq, "0", type, c->allocator) == nullptr) return false;
    // On true the caller owns the IQ and must destruct it. On false it has already been destructed
    // here, so the caller must leave it alone.
    const bool ok = (content == nullptr || ZelXmppIqSetContent(iq, content) != nullptr) && (to == nullptr || ZelXmppIqSetToCStr(iq, to) != nullptr);
    if (!ok) ZelXmppIqDestruct(iq);
    return ok;
}

// ---- keep-alive ----

void StartKeepAlive(Connection *c)
{
    ZelMutexLock(&c->stateMutex);
    // Begins as if a ping had been answered. The first ping tick then renews the watchdog,
    // although no ping has gone out before it.
    c->pingAnswered = true;
    ZelMutexUnlock(&c->stateMutex);
    (void)ZelTimerStart(&c->keepAliveTimer, ZEL_XMPPCONNECTION_KEEPALIVE_PERIOD);
    (void)ZelTimerStart(&c->pingTimer, ZEL_XMPPCONNECTION_PING_PERIOD);
    (void)ZelTimerStart(&c->watchdogTimer, ZEL_XMPPCONNECTION_WATCHDOG_PERIOD);
}

bool Established(Connection *c)
{
    // A snapshot: the state can change as soon as the lock is released. Code that must act on the
    // state without a gap tests it under its own lock, as SendIq does.
    ZelMutexLock(&c->stateMutex);
    const bool e = c->state == ZEL_XMPPCONNECTION_Established;
    ZelMutexUnlock(&c->stateMutex);
    return e;
}

ZelBool OnKeepAliveTimer(ZelTimer *timer, void *data)
{
    auto *c = static_cast<Connection *>(data);
    // Not started again here, so the timer ends by itself at the first tick after the connection
    // leaves Established.
    if (!Established(c)) return true;
    // A single space between stanzas means nothing to XMPP but keeps traffic on the connection. A
    // refused send is logged by SendText, and the next tick tries again.
    SendText(c, " ");
    (void)ZelTimerStart(timer, ZEL_XMPPCONNECTION_KEEPALIVE_PERIOD);
    return true;
}

void OnPingResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *c = static_cast<Connection *>(data);
    if (response != nullptr) {
        // An error answers too: the server is there.
        ZelMutexLock(&c->stateMutex);
        c->pingAnswered = true;
        ZelMutexUnlock(&c->stateMutex);
    } else {
        ZEL_LOG_WARNING(Signaling(), kFile, "Ping timed-out from client/component: %s to component: %s", ZelStringCStr(&c->ownJid),
                        ZelStringCStr(&c->domain));
    }
    // Gives back the reference that OnPingTimer took before sending, whether an answer came or
    // not.
    Release(c);
}

ZelBool OnPingTimer(ZelTimer *timer, void *data)
{
    auto *c = static_cast<Connection *>(data);
    ZelMutexLock(&c->stateMutex);
    // Read and cleared in one step, so the flag speaks for the last ping alone. If ping 1 is
    // answered, tick 2 finds true, renews the watchdog and clears the flag; if ping 2 is not, tick
    // 3 finds false and lets the watchdog run on towards its expiry.
    const bool answered = c->pingAnswered;
    c->pingAnswered = false;
    const bool established = c->state == ZEL_XMPPCONNECTION_Established;
    ZelMutexUnlock(&c->stateMutex);
    if (established) {
        if (answered) (void)ZelTimerStart(&c->watchdogTimer, ZEL_XMPPCONNECTION_WATCHDOG_PERIOD);
        ZelXmppIqContent ping;
        ZelXmppIq iq;
        bool sent = false;
        // The reference lasts as long as the ping is under way, because OnPingResponse uses the
        // connection. It is taken before the send, as the answer may arrive on another thread
        // before the send returns.
        Hold(c);
        if (ZelXmppIqContentConstructPing(&ping, 0, c->allocator) != nullptr) {
            if (BuildIq(c, &iq, ZEL_XMPPIQATTRSTYPE_Get, &ping, ZelStringCStr(&c->domain))) {
                sent = ZelXmppSignalingConnectionSendIq(c, &iq, OnPingResponse, c) != nullptr;
                ZelXmppIqDestruct(&iq);
            }
            ZelXmppIqContentDestruct(&ping);
        }
        // Covers all the ways to fail: no memory for the content, no memory for the IQ, or a
        // refused send. In each of them OnPingResponse is not expected, so the reference is given
        // back here.
        if (!sent) {
            ZEL_LOG_ERROR(Signaling(), kFile, "Sending ping message from client/component: %s to server: %s failed.",
                          ZelStringCStr(&c->ownJid), ZelStringCStr(&c->domain));
            Release(c);
        }
    }
    (void)ZelTimerStart(timer, ZEL_XMPPCONNECTION_PING_PERIOD);
    return true;
}

ZelBool OnWatchdogTimer(ZelTimer *timer, void *data)
{
    auto *c = static_cast<Connection *>(data);
    ZEL_LOG_WARNING(Signaling(), kFile, "Watchdog expired on %s", ZelStringCStr(&c->domain));
    // The expiry only informs the listener; the stream stays open and the state does not change.
    // Whether to disconnect is the listener's decision.
    Hold(c);
    ZelMutexLock(&c->listenerMutex);
    if (c->listener != nullptr && c->listener->ops->WatchdogExpired != nullptr) c->listener->ops->WatchdogExpired(c->listener, c);
    ZelMutexUnlock(&c->listenerMutex);
    Release(c);
    // Asked after the listener has run, since it may have called Disconnect, which moves the state
    // out of Established. While the state stays Established, the listener hears again after each
    // further period without a renewal.
    if (Established(c)) (void)ZelTimerStart(timer, ZEL_XMPPCONNECTION_WATCHDOG_PERIOD);
    return true;
}

// ---- establishment ----

void SessionEstablished(Connection *c)
{
    // Reached from the bind answer and from the component handshake, in both cases after the
    // listener has heard the connect result. The handler is optional, and so is this entry of its
    // table.
    if (c->stanzaHandler != nullptr && c->stanzaHandler->ops->SessionEstablished != nullptr)
        c->stanzaHandler->ops->SessionEstablished(c->stanzaHandler);
    StartKeepAlive(c);
}

// The user's own vCard, when a document is configured, published once the resource is bound;
// nobody waits for the answer.
void PublishOwnVCard(Connection *c)
{
    ZelXmppVCard *own = ZelXmppVCardReadOwn(c->allocator);
    // No document means nothing to publish, which is not an error and is not logged.
    if (own == nullptr) return;
    ZelXmppIqContent content;
    if (ZelXmppIqContentConstructVCard(&content, own, c->allocator) != nullptr) {
        ZelXmppIq iq;
        if (BuildIq(c, &iq, ZEL_XMPPIQATTRSTYPE_Set, &content, nullptr)) {
            // SendIq turns down requests before the state is Established, so this can work only
            // after OnBindResponse has stored the bound name. Without a callback the answer still
            // passes through OnIqTransaction, which frees the record.
            if (ZelXmppSignalingConnectionSendIq(c, &iq, nullptr, nullptr) == nullptr)
                ZEL_LOG_ERROR(Signaling(), kFile, "Sending the own vCard of %s failed", ZelStringCStr(&c->ownJid));
            ZelXmppIqDestruct(&iq);
        }
        ZelXmppIqContentDestruct(&content);
    }
    ZelXmppVCardDestroy(own);
}

// The server's tokens for later logins, asked for once the resource is bound; the answer goes
// to ZelXmppServiceOnTokenAuthResult.
void AskForTokens(Connection *c)
{
    ZelXmppTokenAuthQuery query;
    if (ZelXmppTokenAuthQueryConstructWithValues(&query, c->allocator) == nullptr) return;
    ZelXmppIqContent content;
    if (ZelXmppIqContentConstructTokenAuthQuery(&content, &query, c->allocator) != nullptr) {
        // Construct cut this name to its bare form, without a resource. AcceptsResponse has a case
        // of its own for answers to such a query that carry no "from".
        const char *user = ZelStringCStr(&c->credentials.userName);
        ZelXmppIq iq;
        // Without a user name (a guest) the query goes to the account itself: no "to".
        if (BuildIq(c, &iq, ZEL_XMPPIQATTRSTYPE_Get, &content, user != nullptr && *user != 0 ? user : nullptr)) {
            // Given back by ZelXmppServiceOnTokenAuthResult when the transaction ends, or below
            // when the query could not be sent.
            Hold(c);
            if (ZelXmppSignalingConnectionSendIq(c, &iq, ZelXmppServiceOnTokenAuthResult, c) == nullptr) {
                // The listener may have called Disconnect on hearing of the login. SendIq then
                // refuses the query, which is expected and so is logged as information, not as a
                // warning.
                if (ZelXmppSignalingConnectionIsLeaving(c))
                    ZEL_LOG_INFO(Signaling(), kFile, "Token query of %s cancelled by the logout", ZelStringCStr(&c->ownJid));
                else
                    ZEL_LOG_WARNING(Signaling(), kFile, "Token query of %s not sent", ZelStringCStr(&c->ownJid));
                Release(c);
            }
            ZelXmppIqDestruct(&iq);
        }
        ZelXmppIqContentDestruct(&content);
    }
    ZelXmppTokenAuthQueryDestruct(&query);
}

// Hands the owner one token as new credentials of that kind for the login's user.
void RaiseCredentials(Connection *c, ZelSignalingCredentialsType type, const ZelString *token)
{
    ZelSignalingCredentials credentials;
    if (ZelSignalingCredentialsConstruct(&credentials, ZelStringCStr(&c->credentials.userName), ZelStringCStr(token), type, nullptr,
                                         c->allocator) == nullptr) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Token of %s dropped: out of memory", ZelStringCStr(&c->ownJid));
        return;
    }
    // The credentials are destructed right after the call, so a listener that wants to keep them
    // needs a copy. No reference is taken here because the token query's own is still held by the
    // caller.
    ZelMutexLock(&c->listenerMutex);
    if (c->listener != nullptr && c->listener->ops->CredentialsUpdated != nullptr)
        c->listener->ops->CredentialsUpdated(c->listener, c, &credentials);
    ZelMutexUnlock(&c->listenerMutex);
    ZelSignalingCredentialsDestruct(&credentials);
}

void OnBindResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *c = static_cast<Connection *>(data);
    // Points into the response and is good only during this call; the name is copied into ownJid
    // before the function returns.
    const ZelString *jid = nullptr;
    if (response != nullptr) {
        const ZelXmppIqImpl *impl = ZelXmppIqGetImpl_(response);
        const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&impl->S0);
        // Each level is tested before the next is read: a result, with a content, which is a bind,
        // which has its choice set. An error answer or any other content leaves jid null and ends
        // as a failed binding.
        if (ZelXmppIqAttrsGetImpl_(&impl->attrs)->type == ZEL_XMPPIQATTRSTYPE_Result && (s0->presence[0] & 1u) != 0 &&
            ZelXmppIqContentGetChoice(&s0->content) == ZEL_XMPPIQCONTENT_Bind) {
            const ZelXmppBindMessage *bind = &ZelXmppIqContentGetImpl_(&s0->content)->value.bind;
            const ZelXmppBindMessageImpl *b = ZelXmppBindMessageGetImpl_(bind);
            if ((b->presence[0] & 1u) != 0) {
                const ZelXmppBindMessageC0Impl *choice = ZelXmppBindMessageC0GetImpl_(&b->C0);
                // Choice 2 is the full name the server bound. An empty one counts as no answer,
                // since it would be used as "from" on later stanzas.
                if (choice->choice == 2 && ZelStringLength(&choice->value.jid) != 0) jid = &choice->value.jid;
            }
        }
    }
    if (jid == nullptr) {
        // No answer with the logout under way: the close cut the binding off.
        if (response == nullptr && ZelXmppSignalingConnectionIsLeaving(c))
            ZEL_LOG_INFO(Signaling(), kFile, "Resource binding cancelled by the logout");
        else
            ZEL_LOG_ERROR(Signaling(), kFile, "Resource binding failed");
        RaiseConnectResult(c, ZEL_XMPPCONNECT_Failed);
        return;
    }
    ZelMutexLock(&c->stateMutex);
    // A Disconnect or a lost transport may have ended the login while the request was under way.
    // The late answer is then dropped, because the path that ended the login reports it.
    const bool negotiating = c->state == ZEL_XMPPCONNECTION_Negotiating;
    bool stored = true;
    if (negotiating) {
        // The name is stored before the state changes, under the same lock, so whoever sees
        // Established finds ownJid filled in. If there is no memory for the copy, the state stays
        // Negotiating, which FailNegotiation needs in order to act.
        stored = ZelStringAssign(&c->ownJid, jid) != nullptr;
        if (stored) c->state = ZEL_XMPPCONNECTION_Established;
    }
    ZelMutexUnlock(&c->stateMutex);
    if (!negotiating) return;
    if (!stored) {
        FailNegotiation(c, ZEL_XMPPCONNECT_Failed);
        return;
    }
    ZEL_LOG_INFO(Signaling(), kFile, "Bound as %s", ZelStringCStr(&c->ownJid));
    // The listener hears the result before any further stanza goes out and before the stanza
    // handler is told. If it disconnects from inside this call, the vCard and the token query that
    // follow are refused by SendIq.
    RaiseConnectResult(c, ZEL_XMPPCONNECT_Established);
    PublishOwnVCard(c);
    AskForTokens(c);
    SessionEstablished(c);
}

void SendBind(Connection *c)
{
    ZelXmppBindMessage bind;
    ZelXmppBindMessageC0 choice;
    ZelXmppIqContent content;
    ZelXmppIq iq;
    if (ZelXmppBindMessageConstruct(&bind, c->allocator) == nullptr) return;
    bool ok = true;
    // An empty resource sends a bind without one, and the server then makes up a name of its own.
    // Either way the name that counts is the one in its answer.
    if (ZelStringLength(&c->resource) != 0) {
        ok = ZelXmppBindMessageC0ConstructResource(&choice, &c->resource, c->allocator) != nullptr;
        if (ok) {
            ok = ZelXmppBindMessageSetC0(&bind, &choice) != nullptr;
            ZelXmppBindMessageC0Destruct(&choice);
        }
    }
    if (ok && ZelXmppIqContentConstructBind(&content, &bind, c->allocator) != nullptr) {
        if (BuildIq(c, &iq, ZEL_XMPPIQATTRSTYPE_Set, &content, nullptr)) {
            // SendIq would refuse here, since the state is still Negotiating until OnBindResponse
            // runs.
            ok = SendIqNow(c, &iq, OnBindResponse, c) != nullptr;
            ZelXmppIqDestruct(&iq);
        } else {
            ok = false;
        }
        ZelXmppIqContentDestruct(&content);
    } else {
        ok = false;
    }
    ZelXmppBindMessageDestruct(&bind);
    if (!ok) FailNegotiation(c, ZEL_XMPPCONNECT_Failed);
}

void SendSession(Connection *c)
{
    ZelXmppSessionElement session;
    ZelXmppIqContent content;
    ZelXmppIq iq;
    if (ZelXmppSessionElementConstruct(&session, c->allocator) == nullptr) return;
    // The session request comes from the older RFC 3921 and is sent only if the server lists it. A
    // failure to build or send it is passed over, as the binding alone decides whether the login
    // succeeds.
    if (ZelXmppIqContentConstructSession(&content, &session, c->allocator) != nullptr) {
        if (BuildIq(c, &iq, ZEL_XMPPIQATTRSTYPE_Set, &content, nullptr)) {
            (void)SendIqNow(c, &iq, nullptr, nullptr); // its answer changes nothing
            ZelXmppIqDestruct(&iq);
        }
        ZelXmppIqContentDestruct(&content);
    }
    ZelXmppSessionElementDestruct(&session);
}

// ---- SASL ----

std::string Base64(const std::string &bytes)
{
    // Every three bytes begun become four characters, with one byte to spare. Ten bytes give (10 +
    // 2) / 3 = 4 groups, so 16 characters and a buffer of 17, which is then cut to the length the
    // encoder returns.
    std::string s((bytes.size() + 2) / 3 * 4 + 1, '\0');
    s.resize(ZelBase64Encode(bytes.data(), bytes.size(), s.data(), false));
    return s;
}

bool Base64Decode(const ZelString *text, std::string *out)
{
    // Four characters hold at most three bytes: 16 characters need 12, and 13 are set aside. The
    // length goes in as the room available and comes out as the bytes written. On false the
    // contents of the string mean nothing and must not be used.
    out->assign(ZelStringLength(text) / 4 * 3 + 1, '\0');
    ZelSizeT length = out->size();
    if (!ZelBase64Decode(ZelStringCStr(text), out->data(), &length)) return false;
    out->resize(length);
    return true;
}

// Text for an element's content: the five characters XML gives meaning to as references.
std::string XmlEscaped(const char *text)
{
    std::string out;
    // One pass over the source, so the ampersand of a reference just written is not escaped a
    // second time. The text must not be null.
    for (const char *p = text; *p != 0; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += *p; break;
        }
    }
    return out;
}

void SendSaslElement(Connection *c, const char *name, const char *mechanism, const std::string &text)
{
    // The text goes in as it is, so a caller must pass Base64 or text that is already escaped.
    // Empty text gives an element that closes itself, and a null mechanism leaves the attribute
    // out, as a response needs.
    std::string xml = std::string("<") + name + " xmlns=\"" + kNsSasl + "\"";
    if (mechanism != nullptr) xml += std::string(" mechanism=\"") + mechanism + "\"";
    xml += text.empty() ? "/>" : ">" + text + "</" + name + ">";
    SendText(c, xml.c_str());
}

void SendSaslAuth(Connection *c, const ZelXmppSaslMechanisms *mechanisms)
{
    bool offered[7] = {};
    // Must stay in step with the seven flags above: offered[i] belongs to names[i]. Mechanisms the
    // server lists beyond these are ignored.
    const char *names[7] = {kXOauth, kXOauth2, kXFacebook, kDigestMd5, kScramSha1, kAnonymous, kPlain};
    const ZelXmppSaslMechanismsS0Impl *s0 = ZelXmppSaslMechanismsS0GetImpl_(&ZelXmppSaslMechanismsGetImpl_(mechanisms)->S0);
    for (const ZelString *m = s0->mechanism.begin; m != s0->mechanism.end; ++m) {
        for (int i = 0; i < 7; ++i) offered[i] = offered[i] || ZelStringEqualCStr(m, names[i]);
    }
    // Compares pointers, not text, so it works only with the constants named above; an equal
    // string from elsewhere would not be found.
    auto has = [&](const char *name) {
        for (int i = 0; i < 7; ++i)
            if (names[i] == name) return offered[i];
        return false;
    };
    const char *choice = nullptr;
    // Beyond the named kinds a caller may give 4, one more token, and 5, a platform access token
    // whose application key is the credentials' third string.
    switch (static_cast<int>(c->credentials.type)) {
    case ZEL_SIGNALINGCREDENTIALSTYPE_Guest: choice = has(kAnonymous) ? kAnonymous : nullptr; break;
    case ZEL_SIGNALINGCREDENTIALSTYPE_Password:
        // The strongest mechanism wins, whatever order the server lists them in: if it offers
        // PLAIN and SCRAM-SHA-1, SCRAM is used and the password itself is not sent.
        choice = has(kScramSha1) ? kScramSha1 : has(kDigestMd5) ? kDigestMd5 : has(kPlain) ? kPlain : nullptr;
        break;
    case ZEL_SIGNALINGCREDENTIALSTYPE_RefreshToken:
    case ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken:
    case kTokenKind: choice = has(kXOauth2) ? kXOauth2 : has(kXOauth) ? kXOauth : nullptr; break;
    case kPlatformTokenKind: choice = has(kXFacebook) ? kXFacebook : nullptr; break;
    default: break;
    }
    // Kept because challenges and the success arrive later and are handled according to it. Null
    // means that no authentication is under way, which makes ProcessSaslSuccess refuse a success
    // out of the blue.
    c->mechanism = choice;
    if (choice == nullptr) {
        // Nothing the server offers fits the credentials: waiting would change nothing.
        ZEL_LOG_ERROR(Signaling(), kFile, "Bad credentials. No matching authentication method offered.");
        FailNegotiation(c, ZEL_XMPPCONNECT_SaslFailed);
        return;
    }
    // Even a guest's login goes only over TLS: without it anyone on the path could take the
    // session over (the test setting excepted).
    if (!MayCarrySecrets(c)) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Credentials are sent only on a secure stream: login refused");
        FailNegotiation(c, ZEL_XMPPCONNECT_Failed);
        return;
    }
    const char *user = ZelStringCStr(&c->credentials.userName);
    const char *secret = ZelStringCStr(&c->credentials.secret);
    // Stays empty for ANONYMOUS, DIGEST-MD5 and X-FACEBOOK-PLATFORM, whose opening element carries
    // no data. The last two send their proof later, in answer to a challenge.
    std::string text;
    ZelString message;
    ZelStringConstructDefault(&message, c->allocator);
    // Belongs to one attempt: a proof accepted in an earlier login must not count for this one.
    c->serverVerified = false;
    if (choice == kPlain || choice == kXOauth2) {
        // From here on, a null choice means that the message could not be made. It leads to
        // FailNegotiation below, but only after the message has been wiped and destructed.
        if (!ZelXmppSaslPlainMessage(user, secret, &message)) choice = nullptr;
        else text = Base64(std::string(ZelStringCStr(&message), ZelStringLength(&message)));
    } else if (choice == kScramSha1) {
        // 32 random bytes become 64 hex digits, and the 65th character ends the string. The nonce
        // is new for every login, and the first message is kept because ProcessSaslChallenge
        // computes the final one from it.
        ZelUint8 random[32];
        char nonce[65];
        if (!ZelRandomGetBytes(random, sizeof random)) {
            choice = nullptr;
        } else {
            ZelHexEncode(random, sizeof random, nonce, false);
            nonce[64] = 0;
            if (!ZelXmppSaslScramClientFirst(user, nonce, &c->scramClientFirst)) choice = nullptr;
            else text = Base64(std::string(ZelStringCStr(&c->scramClientFirst), ZelStringLength(&c->scramClientFirst)));
        }
    } else if (choice == kXOauth) {
        // This mechanism takes the token as it is, as the element's text: escaped for XML.
        text = XmlEscaped(secret);
    }
    // The message held the password: wiped before its memory goes back.
    if (ZelStringLength(&message) != 0) std::memset(const_cast<char *>(ZelStringCStr(&message)), 0, ZelStringLength(&message));
    ZelStringDestruct(&message);
    if (choice == nullptr) {
        FailNegotiation(c, ZEL_XMPPCONNECT_Failed);
        return;
    }
    SendSaslElement(c, "auth", choice, text);
}

const char *SaslConditionName(ZelUint32 condition)
{
    static const char *const names[] = {"aborted",           "accountDisabled",   "credentialsExpired", "encryptionRequired",
                                        "incorrectEncoding", "invalidAuthzid",    "invalidMechanism",   "malformedRequest",
                                        "mechanismTooWeak",  "notAuthorized",     "temporaryAuthFailure", "transitionNeeded"};
    // Conditions count from 1, so 10 gives names[9], "notAuthorized". Zero, which
    // ProcessSaslFailure uses when the server named no condition, and numbers above 12 give the
    // fallback. The order must stay that of the schema's choice numbers, which ProcessSaslFailure
    // also compares with.
    return condition >= 1 && condition <= 12 ? names[condition - 1] : "unknown error";
}

} // namespace

// ---- construction ----

static const ZelXmppSignalingConnectionOps kSignalingConnectionOps = {ZelXmppSignalingConnectionSetListener, ZelXmppSignalingConnectionConnect,
                                                   ZelXmppSignalingConnectionDisconnect, ZelXmppSignalingConnectionGetLocalJid,
                                                   ZelXmppSignalingConnectionIsSecure};

// Returns null if any step fails, with everything built so far undone; the storage of the object
// stays the caller's. There is no listener yet, so SetListener has to come before Connect if the
// result is to be heard.
ZelXmppSignalingConnection *ZelXmppSignalingConnectionConstruct(ZelXmppSignalingConnection *c, ZelXmppStanzaHandler *stanzaHandler,
                                                                const ZelXmppSignalingConnectionOwner *owner,
                                                                ZelXmppSignalingStack *stack, const ZelUri *uri,
                                                                const ZelTransportAddress *address,
                                                                const ZelSignalingCredentials *credentials,
                                                                ZelTimerManager *timerManager, ZelAllocator *allocator)
{
    c->owner = owner != nullptr ? *owner : ZelXmppSignalingConnectionOwner{nullptr, nullptr, nullptr, nullptr};
    c->ops = &kSignalingConnectionOps;
    c->allocator = allocator;
    c->stack = stack;
    c->stanzaHandler = stanzaHandler;
    c->listener = nullptr;
    c->mechanism = nullptr;
    c->remote = nullptr;
    c->state = ZEL_XMPPCONNECTION_Idle;
    c->leaving = false;
    c->tlsSwitch = false;
    c->pingAnswered = false;
    c->allowPlainOnLoopback = false;
    c->tlsStarting = false;
    c->neverConnected = false;
    c->connectFailure = 0;
    c->serverVerified = false;
    c->authenticated = false;
    c->handshakeSent = false;
    // An https URI names the place to look for a websocket, not the XMPP server itself. Such a
    // connection has no remote until the host-meta answer brings one.
    c->hostMeta = ZelStringEqualCStr(&uri->scheme, "https");
    c->hostMetaExchange = nullptr;
    c->uriOnLoopback = HostIsLoopback(&uri->host);
    int built = 0; // how far construction got, for the undo below
    bool ok = ZelMutexConstruct(&c->stateMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
    // After the first failure ok stays false, so the count stands for an unbroken run of steps. A
    // count of 3, for example, means that both mutexes and the credentials exist, and the undo
    // takes back just those.
    if (ok) ++built;
    ok = ok && ZelMutexConstruct(&c->listenerMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
    if (ok) ++built;
    ok = ok && (credentials != nullptr ? ZelSignalingCredentialsConstructCopy(&c->credentials, credentials)
                                       : ZelSignalingCredentialsConstructDefault(&c->credentials, allocator)) != nullptr;
    if (ok) ++built;
    c->callouts = 0;
    ok = ok && ZelMutexConstruct(&c->calloutMutex, ZEL_MUTEX_TYPE_DEFAULT) != nullptr;
    if (ok) ++built;
    ok = ok && ZelConditionConstruct(&c->calloutsDone, &c->calloutMutex) != nullptr;
    if (ok) ++built;
    // These five strings are built even after an earlier step has failed, which lets the undo
    // below destruct them without a test.
    ZelStringConstructDefault(&c->domain, allocator);
    ZelStringConstructDefault(&c->resource, allocator);
    ZelStringConstructDefault(&c->ownJid, allocator);
    ZelStringConstructDefault(&c->scramClientFirst, allocator);
    ZelStringConstructDefault(&c->scramServerSignature, allocator);
    c->component = false;
    c->framing = false;
    bool httpBuilt = false, uriBuilt = false;
    if (ok && ZelStringLength(&c->credentials.userName) != 0) {
        ZelString bare, node, domain;
        ZelStringConstructDefault(&bare, allocator);
        ZelStringConstructDefault(&node, allocator);
        ZelStringConstructDefault(&domain, allocator);
        ok = ZelXmppJidSplit(&c->credentials.userName, &bare, &node, &domain, nullptr) &&
             ZelStringAssign(&c->credentials.userName, &bare) != nullptr;
        // A name without a node part belongs to a component. This decides much of what follows:
        // handshake in place of SASL, port 5275 in place of 5222, no websocket framing, and the
        // component form of stanzas.
        c->component = ZelStringLength(&node) == 0;
        if (ok && c->component) {
            // A component's domain is its server's: the name without its first label.
            const char *dot = std::strchr(ZelStringCStr(&domain), '.');
            // The name "a.b.c" gives the domain "b.c", while "a" and "a." are refused. The
            // assignment below runs only if this held, so it does not compute an address from a
            // null pointer.
            ok = dot != nullptr && dot[1] != 0;
            if (!ok) ZEL_LOG_ERROR(Signaling(), kFile, "Component name %s has no domain", ZelStringCStr(&domain));
            ok = ok && ZelStringAssignCStr(&c->domain, dot + 1) != nullptr;
        } else if (ok) {
            ok = ZelStringAssign(&c->domain, &domain) != nullptr;
        }
        for (ZelString *s : {&bare, &node, &domain}) ZelStringDestruct(s);
    } else if (ok) {
        // Without a user name, as for a guest, the URI's host is the domain, brought into the same
        // normal form as a name's domain part.
        ok = ZelStringAssign(&c->domain, &uri->host) != nullptr && ZelXmppJidNormalize(&c->domain);
    }
    // The domain is the "to" of a client's stream header and the name the certificate is checked
    // against, so an empty one is refused at the start.
    ok = ok && ZelStringLength(&c->domain) != 0;
    // New random bytes for each connection, so the ids of its requests cannot be foreseen from
    // those of another.
    ok = ok && ZelRandomGetBytes(c->idKey, sizeof c->idKey);
    if (ok && c->hostMeta) {
        // XEP-0156: the server's websocket is found in its host-meta document, fetched over TLS
        // with the stack's trust and the host name verified.
        ZelTransportManager *manager = ZelTransportManagerGetDefault();
        ZelTransport *tls = manager != nullptr ? ZelTransportManagerGetTransport(manager, "TLS") : nullptr;
        ZelTransportAddress local;
        bool haveLocal = false;
        if (tls != nullptr && stack->hasTlsLocal) {
            haveLocal = ZelTransportAddressConstructCopy(&local, &stack->tlsLocal) != nullptr;
            if (haveLocal) ZelCsTlsTransportAddressSetTlsFlag(&local);
        }
        httpBuilt = tls != nullptr && ZelHttpClientConstruct(&c->httpClient, tls, haveLocal ? &local : nullptr,
                                                             ZelXmppSignalingConnectionOnHostMetaResponse, c, allocator) != nullptr;
        if (haveLocal) ZelTransportAddressDestruct(&local);
        uriBuilt = httpBuilt && ZelUriConstructCopy(&c->hostMetaUri, uri) != nullptr;
        ok = uriBuilt;
        // Only a URI without a path gets the well-known one; a path the caller gave is taken as
        // the place of the document.
        if (ok && ZelUriGetNumPathSegments(&c->hostMetaUri) == 0)
            ok = ZelUriAppendPathSegment(&c->hostMetaUri, ".well-known") != 0 && ZelUriAppendPathSegment(&c->hostMetaUri, "host-meta") != 0;
    } else if (ok) {
        // The remote comes with a reference that belongs to the connection, given back by the undo
        // below or by Destruct.
        c->remote = ZelXmppSignalingStackGetRemote(stack, uri, address, c->component ? 5275 : 5222);
        ok = c->remote != nullptr;
    }
    if (ok && c->remote != nullptr) {
        ZelMutexLock(&c->remote->mutex);
        // This pointer leads the stream from the remote back to the connection. It is written
        // under the remote's mutex and must be cleared before the connection goes away.
        c->remote->userData = c;
        // The "TLS" transport speaks in the clear until STARTTLS, then verifies the server's
        // certificate against the domain (RFC 6120 section 13.7.2).
        if (c->remote->hasAddress && ZelCsTlsTransportAddressGetData(&c->remote->address) != nullptr)
            ok = ZelCsTlsTransportAddressSetStartTls(&c->remote->address, ZelStringCStr(&c->domain));
        ZelMutexUnlock(&c->remote->mutex);
        c->framing = !c->component && (ZelStringEqualCStr(&uri->scheme, "wss") || ZelStringEqualCStr(&uri->scheme, "ws"));
    }
    if (!ok) {
        // The pointer back is cleared before the reference is dropped, because the remote may live
        // on and must not lead to a connection that was never finished.
        if (c->remote != nullptr) {
            ZelMutexLock(&c->remote->mutex);
            c->remote->userData = nullptr;
            ZelMutexUnlock(&c->remote->mutex);
            ZelRemoteEntityRemoveReference(c->remote);
        }
        if (uriBuilt) ZelUriDestruct(&c->hostMetaUri);
        if (httpBuilt) ZelHttpClientDestruct(&c->httpClient);
        for (ZelString *s : {&c->domain, &c->resource, &c->ownJid, &c->scramClientFirst, &c->scramServerSignature}) ZelStringDestruct(s);
        if (built >= 5) ZelConditionDestruct(&c->calloutsDone);
        if (built >= 4) ZelMutexDestruct(&c->calloutMutex);
        if (built >= 3) ZelSignalingCredentialsDestruct(&c->credentials);
        if (built >= 2) ZelMutexDestruct(&c->listenerMutex);
        if (built >= 1) ZelMutexDestruct(&c->stateMutex);
        return nullptr;
    }
    // The timers come last, after every step that can fail, so the undo above need not know about
    // them. They are only built here; StartKeepAlive sets them running.
    ZelTimerConstruct(&c->keepAliveTimer, OnKeepAliveTimer, c, timerManager);
    ZelTimerConstruct(&c->pingTimer, OnPingTimer, c, timerManager);
    ZelTimerConstruct(&c->watchdogTimer, OnWatchdogTimer, c, timerManager);
    return c;
}

ZelBool ZelXmppSignalingConnectionHoldOwner(ZelXmppSignalingConnection *c)
{
    // False means that the owner is already on its way out: the caller must leave the callout
    // undone and must not call ReleaseOwner. An owner that offers no such test is held without
    // one.
    if (c->owner.TryAddReference != nullptr) {
        if (!c->owner.TryAddReference(c->owner.data)) return false;
    } else {
        Hold(c);
    }
    // The count is what Destruct waits for, and the list of this thread lets it recognise its own
    // callouts. Hold and release therefore have to happen on the same thread.
    ZelMutexLock(&c->calloutMutex);
    ++c->callouts;
    ZelMutexUnlock(&c->calloutMutex);
    tCallouts.push_back(c);
    return true;
}

void ZelXmppSignalingConnectionReleaseOwner(ZelXmppSignalingConnection *c)
{
    // Copied first: once the count is down the connection may be gone; the owner is not, while
    // this reference lasts.
    const ZelXmppSignalingConnectionOwner owner = c->owner;
    for (auto it = tCallouts.rbegin(); it != tCallouts.rend(); ++it) {
        if (*it != c) continue;
        // The search runs backwards to find the innermost entry, and this turns the reverse
        // iterator into the forward one for the same element. With the list A, B, A, a release of
        // A removes the last and leaves the outer callout counted.
        tCallouts.erase(std::next(it).base());
        break;
    }
    ZelMutexLock(&c->calloutMutex);
    // Notified with the mutex held, so a waiting Destruct cannot go on and destroy the condition
    // in the middle of the call. After the unlock below, only the copied owner is used.
    if (--c->callouts == 0) ZelConditionNotifyAll(&c->calloutsDone);
    ZelMutexUnlock(&c->calloutMutex);
    if (owner.RemoveReference != nullptr) owner.RemoveReference(owner.data);
}

void ZelXmppSignalingConnectionStopTimers(ZelXmppSignalingConnection *c)
{
    (void)ZelTimerStop(&c->watchdogTimer);
    (void)ZelTimerStop(&c->pingTimer);
    (void)ZelTimerStop(&c->keepAliveTimer);
}

void ZelXmppSignalingConnectionDestruct(ZelXmppSignalingConnection *c)
{
    // The timers go first, because their handlers use the remote, the listener and the mutexes
    // taken apart below.
    ZelTimerDestruct(&c->watchdogTimer);
    ZelTimerDestruct(&c->pingTimer);
    ZelTimerDestruct(&c->keepAliveTimer);
    ZelMutexLock(&c->stateMutex);
    ZelRemoteEntity *r = c->remote;
    // From here on RemoteOf returns null, so a send from another thread fails instead of reaching
    // a remote about to be released.
    c->remote = nullptr;
    ZelMutexUnlock(&c->stateMutex);
    if (r != nullptr) {
        ZelMutexLock(&r->mutex);
        r->userData = nullptr;
        ZelMutexUnlock(&r->mutex);
    }
    // The remote names it no more: no stream starts a call into it now. One that found it
    // before (a transport's close still running after the stack stopped) is waited for.
    const ZelInt32 here = CalloutsHere(c);
    ZelMutexLock(&c->calloutMutex);
    while (c->callouts > here) ZelConditionWait(&c->calloutsDone);
    ZelMutexUnlock(&c->calloutMutex);
    // Released only after the wait, since a callout still at work until then may have been using
    // the remote.
    if (r != nullptr) ZelRemoteEntityRemoveReference(r);
    // The same flag that made Construct build the client and the URI, so neither is destructed
    // when it was not built. The client goes before the exchange, whose request and response it
    // may still be using.
    if (c->hostMeta) {
        ZelHttpClientDestruct(&c->httpClient);
        // A request never answered: the client is gone and calls back no more.
        if (c->hostMetaExchange != nullptr) FreeHostMetaExchange(static_cast<HostMetaExchange *>(c->hostMetaExchange), c->allocator);
        c->hostMetaExchange = nullptr;
        ZelUriDestruct(&c->hostMetaUri);
    }
    for (ZelString *s : {&c->scramServerSignature, &c->scramClientFirst, &c->resource, &c->ownJid, &c->domain}) ZelStringDestruct(s);
    ZelSignalingCredentialsDestruct(&c->credentials);
    ZelConditionDestruct(&c->calloutsDone);
    ZelMutexDestruct(&c->calloutMutex);
    ZelMutexDestruct(&c->listenerMutex);
    ZelMutexDestruct(&c->stateMutex);
}

ZelBool ZelXmppSignalingConnectionSetResource(ZelXmppSignalingConnection *c, const char *resource)
{
    // The resource is read when the bind request is built, so it has to be set before that; a
    // later change counts for the next login only. An empty one leaves the choice to the server.
    ZelMutexLock(&c->stateMutex);
    const bool ok = ZelStringAssignCStr(&c->resource, resource) != nullptr;
    ZelMutexUnlock(&c->stateMutex);
    return ok;
}

void ZelXmppSignalingConnectionSetListener(ZelXmppSignalingConnection *c, ZelXmppSignalingConnectionListener *listener)
{
    // Since callbacks run under this mutex, a call from another thread returns only after a
    // running callback has ended. The old listener is not called after that and may be destroyed.
    // Null turns the notifications off.
    ZelMutexLock(&c->listenerMutex);
    c->listener = listener;
    ZelMutexUnlock(&c->listenerMutex);
}

namespace {


// The href of the document's first websocket link, or "" (none, or that link has no href).
std::string WebsocketLink(const ZelHttpResponse *response, ZelAllocator *allocator)
{
    // Any status other than 200, or an empty body, counts as no link found, which the caller
    // reports as a failed connect.
    if (ZelHttpResponseGetStatusCode(response) != 200 || ZelHttpResponseGetBodyLength(response) == 0) return std::string();
    // The parser is given C text, so the body is copied into a string that ends in a zero.
    const std::string body(reinterpret_cast<const char *>(ZelHttpResponseGetBody(response)), ZelHttpResponseGetBodyLength(response));
    ZelHostMetaXrdType *xrd = ZelHostMetaXrdCreateFromXml(body.c_str(), 0, allocator);
    if (xrd == nullptr) return std::string();
    std::string href;
    const ZelHostMetaXrdTypeS0Impl *s0 = ZelHostMetaXrdTypeS0GetImpl_(&ZelHostMetaXrdTypeGetImpl_(xrd)->content);
    for (const ZelHostMetaLinkType *l = s0->Link.begin; l != s0->Link.end; ++l) {
        const ZelHostMetaLinkTypeAttrsImpl *a = ZelHostMetaLinkTypeAttrsGetImpl_(&ZelHostMetaLinkTypeGetImpl_(l)->attributes);
        // Bit 0 of the presence word stands for "rel" and bit 1 for "href". A link with no "rel",
        // or with another one, is passed over and the search goes on.
        if ((a->presence[0] & 1u) == 0 || !ZelStringEqualCStr(&a->rel, "urn:xmpp:alt-connections:websocket")) continue;
        if ((a->presence[0] & 2u) != 0) href = ZelStringCStr(&a->href);
        break; // the first websocket link decides
    }
    ZelHostMetaXrdDestroy(xrd);
    return href;
}

} // namespace

void ZelXmppSignalingConnectionOnHostMetaResponse(ZelHttpClient *client, ZelHttpRequest *request, ZelHttpResponse *response,
                                                  ZelHttpClientHandle handle, void *data)
{
    auto *c = static_cast<ZelXmppSignalingConnection *>(data);
    ZelRemoteEntity *r = nullptr;
    bool framing = false;
    const std::string href = response != nullptr ? WebsocketLink(response, c->allocator) : std::string();
    if (!href.empty()) {
        ZelUri uri;
        if (ZelUriConstructFromString(&uri, href.c_str(), c->allocator) != nullptr) {
            const bool ws = ZelStringEqualCStr(&uri.scheme, "wss") || ZelStringEqualCStr(&uri.scheme, "ws");
            // Only the two websocket schemes are accepted; a link with any other leaves r null and
            // counts as none found. The remote's reference is handed to the connection below, or
            // given back if it is no longer wanted.
            if (ws) r = ZelXmppSignalingStackGetRemote(c->stack, &uri, nullptr, c->component ? 5275 : 5222);
            framing = ws && !c->component;
            // Credentials will go to the websocket's host, not to the one that served the
            // document, so the loopback test has to follow the new host.
            if (r != nullptr) c->uriOnLoopback = HostIsLoopback(&uri.host);
            ZelUriDestruct(&uri);
        }
    }
    ZelMutexLock(&c->stateMutex);
    const bool resolving = c->state == ZEL_XMPPCONNECTION_Resolving;
    if (resolving) {
        c->state = r != nullptr ? ZEL_XMPPCONNECTION_Negotiating : ZEL_XMPPCONNECTION_Idle;
        if (r != nullptr) {
            c->remote = r;
            c->framing = framing;
            // The remote's mutex is taken while the state mutex is held. Other code that needs
            // both at once has to take them in this order.
            ZelMutexLock(&r->mutex);
            r->userData = c;
            ZelMutexUnlock(&r->mutex);
        }
    }
    ZelMutexUnlock(&c->stateMutex);
    // The lookup was no longer wanted, so the connection did not take the remote over and its
    // reference is given back here.
    if (!resolving && r != nullptr) ZelRemoteEntityRemoveReference(r);
    if (resolving && r != nullptr) {
        OpenStream(c);
    } else if (resolving) {
        ZEL_LOG_ERROR(Signaling(), kFile, "No websocket found in the host-meta document of %s", ZelUriGetCStr(&c->hostMetaUri));
        RaiseConnectResult(c, ZEL_XMPPCONNECT_Failed);
    }
    ZelHttpClientDisconnect(client, handle);
    if (request != nullptr) {
        // Steps back from the member to the start of the exchange around it. Subtracting the
        // offset keeps this right wherever the request stands in the struct.
        auto *x = reinterpret_cast<HostMetaExchange *>(reinterpret_cast<char *>(request) - offsetof(HostMetaExchange, request));
        ZelMutexLock(&c->stateMutex);
        // The listener told above may have called Connect again, which stores a new exchange. The
        // field is cleared only if it still names this one, so the new request is not forgotten.
        if (c->hostMetaExchange == x) c->hostMetaExchange = nullptr;
        ZelMutexUnlock(&c->stateMutex);
        FreeHostMetaExchange(x, c->allocator);
    }
}

// Returns 0 if the login is under way, with its outcome to follow through the listener; 1 if the
// connection is not idle; 4 if the host-meta request could not be started; 5 if the stream header
// was not taken. The listener gets no result for 1 and 4.
ZelInt ZelXmppSignalingConnectionConnect(ZelXmppSignalingConnection *c)
{
    ZelMutexLock(&c->stateMutex);
    if (c->state != ZEL_XMPPCONNECTION_Idle) {
        ZelMutexUnlock(&c->stateMutex);
        return 1;
    }
    // The lookup is made once: after a successful one the remote stays, and a later Connect goes
    // straight to it.
    const bool resolve = c->hostMeta && c->remote == nullptr;
    c->state = resolve ? ZEL_XMPPCONNECTION_Resolving : ZEL_XMPPCONNECTION_Negotiating;
    // What an earlier login left behind is cleared under the same lock that leaves Idle, before an
    // event of the new stream can read it. A leftover handshakeSent or mechanism would let an
    // answer to nothing pass for a valid one.
    c->leaving = false;
    c->tlsSwitch = false;
    // Every login proves itself anew.
    c->authenticated = false;
    c->neverConnected = false;
    __atomic_store_n(&c->connectFailure, 0, __ATOMIC_RELEASE);
    c->handshakeSent = false;
    c->mechanism = nullptr;
    ZelMutexUnlock(&c->stateMutex);
    if (!resolve) {
        if (OpenStream(c)) return 0;
        // No connection took the header (the server's name did not resolve, say): the connect
        // did not start, and its caller hears so at once instead of waiting for a result that
        // nothing would raise.
        ZelMutexLock(&c->stateMutex);
        // Tested again because a lost transport may have been reported meanwhile and changed the
        // state on its own.
        if (c->state == ZEL_XMPPCONNECTION_Negotiating) c->state = ZEL_XMPPCONNECTION_Idle;
        ZelMutexUnlock(&c->stateMutex);
        return 5;
    }
    auto *x = static_cast<HostMetaExchange *>(ZelAllocatorAllocate(c->allocator, sizeof(HostMetaExchange)));
    bool ok = x != nullptr && ZelHttpRequestConstruct(&x->request, ZelUriGetCStr(&c->hostMetaUri), "GET", c->allocator) != nullptr;
    // With the response missing, only the request is taken back here; the block itself is freed in
    // the common failure path below.
    if (ok && ZelHttpResponseConstruct(&x->response, c->allocator) == nullptr) {
        ZelHttpRequestDestruct(&x->request);
        ok = false;
    }
    ZelHttpClientHandle handle = nullptr;
    // A port of 0 means that the URI names none, so the usual https port is used.
    const ZelUint16 port = static_cast<ZelUint16>(c->hostMetaUri.port != 0 ? c->hostMetaUri.port : 443);
    // Known before it is sent: its answer may come on another thread before the send returns, and
    // a connection destroyed unanswered frees it.
    if (ok) {
        ZelMutexLock(&c->stateMutex);
        c->hostMetaExchange = x;
        ZelMutexUnlock(&c->stateMutex);
    }
    if (ok && !(ZelHttpClientConnect(&c->httpClient, ZelStringCStr(&c->hostMetaUri.host), port, &handle) &&
                ZelHttpClientSendRequest(&c->httpClient, handle, &x->request, &x->response))) {
        if (handle != nullptr) ZelHttpClientDisconnect(&c->httpClient, handle);
        ZelMutexLock(&c->stateMutex);
        // After a failed connect or send no answer is expected, so the exchange is still this
        // function's to take apart. The field is cleared first, so Destruct does not free it a
        // second time.
        c->hostMetaExchange = nullptr;
        ZelMutexUnlock(&c->stateMutex);
        ZelHttpRequestDestruct(&x->request);
        ZelHttpResponseDestruct(&x->response);
        ok = false;
    }
    if (!ok) {
        // The members are already destructed or were never built, so only the memory is returned.
        if (x != nullptr) ZelAllocatorDeallocate(c->allocator, x, sizeof *x);
        // Nothing is in flight: the connection can be asked again.
        ZelMutexLock(&c->stateMutex);
        c->state = ZEL_XMPPCONNECTION_Idle;
        ZelMutexUnlock(&c->stateMutex);
        ZEL_LOG_ERROR(Signaling(), kFile, "Could not request the host-meta document %s", ZelUriGetCStr(&c->hostMetaUri));
        return 4;
    }
    return 0;
}

ZelBool ZelXmppSignalingConnectionIsLeaving(ZelXmppSignalingConnection *c)
{
    // Set by Disconnect and cleared by the next Connect. It lets the answers to unfinished
    // requests tell a logout from a real failure.
    ZelMutexLock(&c->stateMutex);
    const bool leaving = c->leaving;
    ZelMutexUnlock(&c->stateMutex);
    return leaving;
}

ZelInt ZelXmppSignalingConnectionDisconnect(ZelXmppSignalingConnection *c)
{
    ZelMutexLock(&c->stateMutex);
    // The result tells what was closed: 0 an established stream, 1 a login still in progress, 2
    // nothing, 3 an established stream whose close could not be sent. For 0 and 1 the listener
    // hears the end later, through OnStreamClosed or OnConnectionLost.
    ZelInt result = 2;
    c->leaving = true;
    // Between STARTTLS and the features of the TLS stream the server reads TLS records, not
    // stanzas: a close in the clear would reach it as a broken handshake (a stream error, or
    // bytes behind its proceed). The login then ends with its transport alone.
    const bool closable = !c->tlsSwitch;
    if (c->state == ZEL_XMPPCONNECTION_Negotiating) {
        c->state = ZEL_XMPPCONNECTION_ClosingNegotiating;
        result = 1;
    } else if (c->state == ZEL_XMPPCONNECTION_Established) {
        c->state = ZEL_XMPPCONNECTION_ClosingEstablished;
        result = 0;
    }
    ZelMutexUnlock(&c->stateMutex);
    // An established stream whose close could not go out is never answered: the caller hears
    // it, and ends the connection itself. The state stays closing, so that nothing else is sent
    // and the transport's end reads as this side's.
    if (result != 2 && (result == 0 || closable) && !CloseStream(c) && result == 0) {
        ZEL_LOG_WARNING(Signaling(), kFile, "The close of the stream to %s could not be sent", ZelStringCStr(&c->domain));
        result = 3;
    }
    return result;
}

const ZelString *ZelXmppSignalingConnectionGetLocalJid(ZelXmppSignalingConnection *c)
{
    // Points to the connection's own string, which a later login can overwrite, so a caller that
    // keeps the name should copy it. Null while no session is established.
    return Established(c) ? &c->ownJid : nullptr;
}

ZelBool ZelXmppSignalingConnectionIsSecure(ZelXmppSignalingConnection *c) { return Secure(c); }

ZelBool ZelXmppSignalingConnectionBuildStreamHeader(ZelXmppSignalingConnection *c, ZelString *out)
{
    const char *user = ZelStringCStr(&c->credentials.userName);
    // A client names itself in "from" and the domain in "to", and a guest has no "from". A
    // component puts its own name in "to" and sends no "from", as XEP-0114 wants.
    const char *from = !c->component && *user != 0 ? user : nullptr;
    const char *to = c->component ? user : ZelStringCStr(&c->domain);
    return ZelXmppProtocolStreamBuildOpen(out, c->framing, c->component, from, to);
}

// ---- sending ----

ZelTransaction *ZelXmppSignalingConnectionSendIq(ZelXmppSignalingConnection *c, ZelXmppIq *iq, ZelXmppIqCallback callback, void *data)
{
    ZelMutexLock(&c->stateMutex);
    const bool established = c->state == ZEL_XMPPCONNECTION_Established;
    bool ok = established;
    // Bit 0 says whether "from" is set. If not, the caller's IQ is given the bound name; one that
    // the caller set is left as it is. A failed copy stops the send.
    if (ok && (ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(iq)->attrs)->presence[0] & 1u) == 0)
        ok = ZelXmppIqSetFrom(iq, &c->ownJid) != nullptr;
    ZelMutexUnlock(&c->stateMutex);
    // Sent after the unlock, so the transport is not called under the state mutex. Null stands for
    // both a refused and a failed send, and the callback is then not to be expected.
    return ok ? SendIqNow(c, iq, callback, data) : nullptr;
}

ZelBool ZelXmppSignalingConnectionSendIqResponse(ZelXmppSignalingConnection *c, ZelXmppIq *response, ZelTransaction *transaction)
{
    ZelRemoteEntity *r = RemoteOf(c);
    if (r == nullptr) return false;
    ZelMutexLock(&c->stateMutex);
    const bool established = c->state == ZEL_XMPPCONNECTION_Established;
    if (established && (ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(response)->attrs)->presence[0] & 1u) == 0)
        (void)ZelXmppIqSetFrom(response, &c->ownJid);
    ZelMutexUnlock(&c->stateMutex);
    // Outside Established no stanza goes out, but the transaction is still passed on, with a null
    // response, instead of being dropped without a word.
    if (!established) return ZelRemoteEntitySendResponse(r, nullptr, transaction);
    ZelXmppResponseOps ops;
    ZelXmppResponseOpsConstruct(&ops, response);
    ops.component = c->component;
    return ZelRemoteEntitySendResponse(r, &ops.base, transaction);
}

ZelInt ZelXmppSignalingConnectionSendPresence(ZelXmppSignalingConnection *c, ZelXmppPresence *presence)
{
    // Returns 1 if the stream took the stanza, which does not mean that the server received it,
    // and 0 if it was not sent.
    if (!Established(c)) return 0;
    if ((ZelXmppPresenceAttrsGetImpl_(&ZelXmppPresenceGetImpl_(presence)->attrs)->presence[0] & 1u) == 0)
        (void)ZelXmppPresenceSetFrom(presence, &c->ownJid);
    ZelString text;
    ZelStringConstructDefault(&text, c->allocator);
    // The root element belongs to a different namespace on a component's stream than on a
    // client's, so each has its own encoder. The wrong one would produce stanzas the server does
    // not recognise.
    const bool ok = c->component ? ZelXmppComponentPresenceEncodeRoot(presence, 0, &text) : ZelXmppClientPresenceEncodeRoot(presence, 0, &text);
    const bool sent = ok && SendString(c, &text);
    ZelStringDestruct(&text);
    return sent ? 1 : 0;
}

ZelInt ZelXmppSignalingConnectionSendMessage(ZelXmppSignalingConnection *c, ZelXmppMessage *message)
{
    // Nothing is queued: before the login completes, or once a close has begun, the message is not
    // sent, and a caller that wants it delivered has to offer it again.
    if (!Established(c)) return 0;
    if ((ZelXmppMessageAttrsGetImpl_(&ZelXmppMessageGetImpl_(message)->attrs)->presence[0] & 1u) == 0)
        (void)ZelXmppMessageSetFrom(message, &c->ownJid);
    ZelString text;
    ZelStringConstructDefault(&text, c->allocator);
    const bool ok = c->component ? ZelXmppComponentMessageEncodeRoot(message, 0, &text) : ZelXmppClientMessageEncodeRoot(message, 0, &text);
    const bool sent = ok && SendString(c, &text);
    ZelStringDestruct(&text);
    return sent ? 1 : 0;
}

// ---- from the stream ----

void ZelXmppSignalingConnectionOnStreamHeader(ZelXmppSignalingConnection *c, const ZelString *id)
{
    // A client has nothing to do yet and waits for the features. A component needs the stream's
    // id, which goes into its proof.
    if (!c->component || id == nullptr) return;
    // XEP-0114: SHA-1 over the stream id and the secret, in lower-case hex.
    if (!MayCarrySecrets(c)) {
        ZEL_LOG_ERROR(Signaling(), kFile, "The component secret is sent only on a secure stream: handshake refused");
        FailNegotiation(c, ZEL_XMPPCONNECT_Failed);
        return;
    }
    ZelSha1 sha;
    ZelUint8 digest[ZEL_SHA1_DIGEST_SIZE];
    ZelSha1Construct(&sha);
    // The id comes first, then the secret, with nothing between them. The server hashes the same
    // bytes in the same order, so a change here would make every handshake fail.
    const bool ok = ZelSha1Update(&sha, ZelStringCStr(id), ZelStringLength(id)) &&
                    ZelSha1Update(&sha, ZelStringCStr(&c->credentials.secret), ZelStringLength(&c->credentials.secret)) &&
                    ZelSha1Final(&sha, digest);
    ZelSha1Destruct(&sha);
    if (!ok) return;
    // Two hex digits for each of the digest's 20 bytes, and one character for the end: 41 in all.
    char hex[2 * ZEL_SHA1_DIGEST_SIZE + 1];
    ZelHexEncode(digest, sizeof digest, hex, true);
    hex[sizeof hex - 1] = 0;
    ZelString digestText, xml;
    ZelStringConstructDefault(&xml, c->allocator);
    if (ZelStringConstructCStr(&digestText, hex, c->allocator) != nullptr) {
        if (ZelXmppComponentHandshakeEncodeRoot(&digestText, 0, &xml)) {
            ZelMutexLock(&c->stateMutex);
            // Set before the send, because the server's answer may be handled on another thread
            // before SendString returns. Set later, it could find the flag still false and be
            // refused.
            c->handshakeSent = true;
            ZelMutexUnlock(&c->stateMutex);
            SendString(c, &xml);
        }
        ZelStringDestruct(&digestText);
    }
    ZelStringDestruct(&xml);
}

void ZelXmppSignalingConnectionProcessComponentHandshake(ZelXmppSignalingConnection *c)
{
    ZelMutexLock(&c->stateMutex);
    const bool negotiating = c->state == ZEL_XMPPCONNECTION_Negotiating;
    // An answer to no handshake of ours proves nothing: the server (or whoever stands between)
    // would have the component logged in without its secret, on a stream it never secured.
    const bool answered = negotiating && c->handshakeSent;
    // A component binds no resource: its configured name is its address, and the login is complete
    // here. Name and state change under one lock, as in OnBindResponse.
    if (answered) {
        (void)ZelStringAssign(&c->ownJid, &c->credentials.userName);
        c->state = ZEL_XMPPCONNECTION_Established;
    }
    ZelMutexUnlock(&c->stateMutex);
    if (!negotiating) return;
    if (!answered) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Component handshake answer without a handshake: login refused");
        FailNegotiation(c, ZEL_XMPPCONNECT_Failed);
        return;
    }
    RaiseConnectResult(c, ZEL_XMPPCONNECT_Established);
    SessionEstablished(c);
}

void ZelXmppSignalingConnectionProcessFeatures(ZelXmppSignalingConnection *c, const void *value)
{
    // Runs for each stream of the login: on a server with STARTTLS the first time asks for TLS,
    // the second authenticates and the third binds. What was done before is read from the security
    // of the stream and from the authenticated flag.
    const auto *features = static_cast<const ZelXmppStreamsFeatures *>(value);
    ZelMutexLock(&c->stateMutex);
    // Features mean that the new stream came through the TLS handshake. A transport lost after
    // this is no longer put down to TLS, and Disconnect may send its close again.
    c->tlsStarting = false;
    c->tlsSwitch = false;
    const bool negotiating = c->state == ZEL_XMPPCONNECTION_Negotiating;
    const bool authenticated = c->authenticated;
    ZelMutexUnlock(&c->stateMutex);
    // A component proves itself by its handshake; features mean nothing on its stream.
    if (!negotiating || c->component) return;
    // The features are read as a whole before anything is answered: what a server lists first
    // does not decide the order of the negotiation (RFC 6120 sections 5 and 6: TLS, then SASL,
    // then the resource).
    const ZelXmppSaslMechanisms *mechanisms = nullptr;
    bool tlsOffered = false, bindOffered = false, sessionOffered = false;
    if (ZelXmppStreamsFeaturesHasFeature(features)) {
        const ZelVector_ZelXmppStreamsFeature &v = ZelXmppStreamsFeaturesGetImpl_(features)->feature;
        for (const ZelXmppStreamsFeature *f = v.begin; f != v.end; ++f) {
            const ZelXmppStreamsFeatureImpl *impl = ZelXmppStreamsFeatureGetImpl_(f);
            switch (impl->choice) {
            case ZEL_XMPPSTREAMSFEATURE_Starttls: tlsOffered = true; break;
            case ZEL_XMPPSTREAMSFEATURE_Mechanisms:
                // The first list counts and later ones are ignored. It points into the features,
                // so it must be used before this function returns.
                if (mechanisms == nullptr) mechanisms = &impl->value.mechanisms;
                break;
            case ZEL_XMPPSTREAMSFEATURE_Bind: bindOffered = true; break;
            case ZEL_XMPPSTREAMSFEATURE_Session: sessionOffered = true; break;
            default: break;
            }
        }
    }
    if (!Secure(c)) {
        if (tlsOffered) {
            ZelMutexLock(&c->stateMutex);
            // Set before the request goes out, so that a Disconnect on another thread from now on
            // holds back its close.
            c->tlsSwitch = true;
            ZelMutexUnlock(&c->stateMutex);
            SendText(c, "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>");
            return;
        }
        // Whoever strips STARTTLS from the features gets no plaintext session: only the test
        // setting, for a server on this host, lets one go on in the clear.
        if (!(c->allowPlainOnLoopback && OnLoopback(c))) {
            ZEL_LOG_WARNING(Signaling(), kFile, "The server %s offers no STARTTLS: a stream without TLS is refused",
                            ZelStringCStr(&c->domain));
            FailNegotiation(c, ZEL_XMPPCONNECT_Failed);
            return;
        }
    }
    // After a success the stream starts over and the features come again, now with the flag set,
    // so the login goes on to the binding and does not authenticate twice.
    if (!authenticated) {
        if (mechanisms == nullptr) {
            ZEL_LOG_WARNING(Signaling(), kFile, "The server %s offers no authentication: a stream without SASL is refused",
                            ZelStringCStr(&c->domain));
            FailNegotiation(c, ZEL_XMPPCONNECT_Failed);
            return;
        }
        SendSaslAuth(c, mechanisms);
        return;
    }
    if (!bindOffered) {
        ZEL_LOG_ERROR(Signaling(), kFile, "The server %s offers no resource binding", ZelStringCStr(&c->domain));
        FailNegotiation(c, ZEL_XMPPCONNECT_Failed);
        return;
    }
    SendBind(c);
    // Sent right behind the bind without waiting for its answer; stanzas on one stream are handled
    // in order, so the server sees the binding first.
    if (sessionOffered) SendSession(c);
}

void ZelXmppSignalingConnectionOnTlsProceed(ZelXmppSignalingConnection *c, ZelBool secured)
{
    if (!secured) {
        ZEL_LOG_ERROR(Signaling(), kFile, "TLS could not be started on the stream to %s", ZelStringCStr(&c->domain));
        FailNegotiation(c, ZEL_XMPPCONNECT_Failed);
        return;
    }
    ZelMutexLock(&c->stateMutex);
    // Marks the time until the next features. A transport lost in between is reported by
    // OnConnectionLost as a failed connect, with 2 as the stored cause. It is set before the new
    // header goes out, so a loss during that send counts too.
    c->tlsStarting = true;
    ZelMutexUnlock(&c->stateMutex);
    OpenStream(c);
}

void ZelXmppSignalingConnectionOnTlsFailure(ZelXmppSignalingConnection *c) { FailNegotiation(c, ZEL_XMPPCONNECT_Failed); }

static void ProcessDigestChallenge(ZelXmppSignalingConnection *c, const std::string &text)
{
    ZelString node, domain, response;
    for (ZelString *s : {&node, &domain, &response}) ZelStringConstructDefault(s, c->allocator);
    // 8 random bytes become 12 Base64 characters, padding included, and the 13th ends the string.
    ZelUint8 random[8];
    char cnonce[13];
    if (ZelXmppJidSplit(&c->credentials.userName, nullptr, &node, &domain, nullptr) && ZelRandomGetBytes(random, sizeof random)) {
        cnonce[ZelBase64Encode(random, sizeof random, cnonce, false)] = 0;
        ZelString expected;
        ZelStringConstructDefault(&expected, c->allocator);
        // Serves both rounds of the exchange. For the first challenge it fills in the answer and
        // the proof to expect from the server; for the second it puts the proof the server sent
        // into response.
        switch (ZelXmppSaslDigestMd5(ZelStringCStr(&node), ZelStringCStr(&domain), ZelStringCStr(&c->credentials.secret), text.data(),
                                     static_cast<ZelUint>(text.size()), cnonce, &response, &expected)) {
        // The field named for SCRAM also keeps the expected proof of this mechanism. It is
        // compared with the next challenge below, or with the data of the success in
        // ProcessSaslSuccess.
        case ZEL_XMPPSASL_DIGEST_Response:
            (void)ZelStringAssign(&c->scramServerSignature, &expected);
            SendSaslElement(c, "response", nullptr, Base64(std::string(ZelStringCStr(&response), ZelStringLength(&response))));
            break;
        case ZEL_XMPPSASL_DIGEST_RspAuth:
            // The server's proof that it knows the password; answered with an empty response.
            if (ZelStringLength(&c->scramServerSignature) != 0 && ZelStringEqual(&response, &c->scramServerSignature)) {
                c->serverVerified = true;
                SendSaslElement(c, "response", nullptr, "");
            } else {
                ZEL_LOG_ERROR(Signaling(), kFile, "Invalid server signature");
                FailNegotiation(c, ZEL_XMPPCONNECT_SaslFailed);
            }
            break;
        default: break; // no nonce: no answer
        }
        ZelStringDestruct(&expected);
    }
    for (ZelString *s : {&node, &domain, &response}) ZelStringDestruct(s);
}

void ZelXmppSignalingConnectionProcessSaslChallenge(ZelXmppSignalingConnection *c, const ZelString *challenge)
{
    // The other mechanisms say all they have to say in their first element, so a challenge to them
    // is ignored.
    if (c->mechanism != kScramSha1 && c->mechanism != kDigestMd5 && c->mechanism != kXFacebook) return;
    std::string serverFirst;
    if (!Base64Decode(challenge, &serverFirst)) return;
    if (c->mechanism == kDigestMd5) {
        ProcessDigestChallenge(c, serverFirst);
        return;
    }
    if (c->mechanism == kXFacebook) {
        // A challenge without its version 1, method or nonce gets no answer.
        ZelString response;
        ZelStringConstructDefault(&response, c->allocator);
        // For this kind of credentials applicationName carries the application key, and the secret
        // is the access token.
        if (ZelXmppSaslPlatformResponse(serverFirst.data(), static_cast<ZelUint>(serverFirst.size()),
                                        ZelStringCStr(&c->credentials.applicationName), ZelStringCStr(&c->credentials.secret),
                                        &response)) {
            std::string text = Base64(std::string(ZelStringCStr(&response), ZelStringLength(&response)));
            SendSaslElement(c, "response", nullptr, text);
            // The answer was made with the access token, so this encoded copy is overwritten, and
            // the plain one just after it, before their memory goes back.
            std::fill(text.begin(), text.end(), '\0');
        }
        if (ZelStringLength(&response) != 0) std::memset(const_cast<char *>(ZelStringCStr(&response)), 0, ZelStringLength(&response));
        ZelStringDestruct(&response);
        return;
    }
    ZelString clientFinal;
    ZelStringConstructDefault(&clientFinal, c->allocator);
    // Combines the kept first message with the server's to form the proof. It also stores the
    // signature the server must show, which ProcessSaslSuccess checks.
    const ZelXmppSaslScramResult result =
        ZelXmppSaslScramClientFinal(ZelStringCStr(&c->credentials.secret), &c->scramClientFirst, serverFirst.data(),
                                    static_cast<ZelUint>(serverFirst.size()), &clientFinal, &c->scramServerSignature);
    if (result == ZEL_XMPPSASL_SCRAM_Ok) {
        SendSaslElement(c, "response", nullptr, Base64(std::string(ZelStringCStr(&clientFinal), ZelStringLength(&clientFinal))));
    } else {
        // A server that asks for a weak count or does not extend our nonce gets no proof.
        ZEL_LOG_ERROR(Signaling(), kFile, "Refusing the SCRAM challenge (%d)", static_cast<int>(result));
        FailNegotiation(c, ZEL_XMPPCONNECT_SaslFailed);
    }
    ZelStringDestruct(&clientFinal);
}

void ZelXmppSignalingConnectionProcessSaslSuccess(ZelXmppSignalingConnection *c, const ZelString *success)
{
    if (c->mechanism == nullptr) {
        // A success that answers no authentication of ours proves nothing.
        ZEL_LOG_ERROR(Signaling(), kFile, "SASL success without an authentication: login refused");
        FailNegotiation(c, ZEL_XMPPCONNECT_SaslFailed);
        return;
    }
    // SCRAM works both ways: the server has to show that it knows the password too. A success
    // without data, or with a signature other than the stored one, ends the login although the
    // server accepted it.
    if (c->mechanism == kScramSha1) {
        std::string serverFinal;
        if (success == nullptr || !Base64Decode(success, &serverFinal) ||
            !ZelXmppSaslScramVerifyServerFinal(serverFinal.data(), static_cast<ZelUint>(serverFinal.size()), &c->scramServerSignature)) {
            ZEL_LOG_ERROR(Signaling(), kFile, "Invalid server signature");
            FailNegotiation(c, ZEL_XMPPCONNECT_SaslFailed);
            return;
        }
    } else if (c->mechanism == kDigestMd5 && !c->serverVerified) {
        // The proof may come with the success instead of a last challenge.
        std::string data;
        bool verified = false;
        // The prefix "rspauth=" is 8 characters long, so substr(8) is the proof itself:
        // "rspauth=ab" leaves "ab". As with the challenge, an empty stored value is not accepted.
        if (success != nullptr && Base64Decode(success, &data) && data.rfind("rspauth=", 0) == 0)
            verified = ZelStringLength(&c->scramServerSignature) != 0 &&
                       data.substr(8) == std::string(ZelStringCStr(&c->scramServerSignature), ZelStringLength(&c->scramServerSignature));
        if (!verified) {
            ZEL_LOG_ERROR(Signaling(), kFile, "Invalid server signature");
            FailNegotiation(c, ZEL_XMPPCONNECT_SaslFailed);
            return;
        }
    }
    ZelMutexLock(&c->stateMutex);
    // Set before the new stream is opened, because its features may arrive on another thread and
    // must find the flag, or the login would start a second authentication. Mechanisms without a
    // proof from the server, such as PLAIN, come straight here.
    c->authenticated = true;
    ZelMutexUnlock(&c->stateMutex);
    OpenStream(c);
}

void ZelXmppSignalingConnectionProcessSaslFailure(ZelXmppSignalingConnection *c, const void *value)
{
    ZelMutexLock(&c->stateMutex);
    const bool negotiating = c->state == ZEL_XMPPCONNECTION_Negotiating;
    // Only a login still in progress is ended here, and the reason is worked out after the unlock.
    // Unlike FailNegotiation, this path sends no close.
    if (negotiating) c->state = ZEL_XMPPCONNECTION_Idle;
    ZelMutexUnlock(&c->stateMutex);
    if (!negotiating) return;
    const auto *failure = static_cast<const ZelXmppSaslFailure *>(value);
    const ZelXmppSaslFailureS0Impl *s0 = ZelXmppSaslFailureS0GetImpl_(&ZelXmppSaslFailureGetImpl_(failure)->S0);
    // Zero if the server named no condition, which SaslConditionName turns into its fallback text.
    // Bit 1 likewise tells whether a text came along.
    ZelUint32 condition = (s0->presence[0] & 1u) != 0 ? ZelXmppSaslFailureS0C0GetImpl_(&s0->condition)->choice : 0;
    const char *text = (s0->presence[0] & 2u) != 0 ? ZelStringCStr(&ZelXmppSaslTextGetImpl_(&s0->text)->text) : "";
    ZEL_LOG_ERROR(Signaling(), kFile, "Login failed: %s", *text != 0 ? text : SaslConditionName(condition));
    // Conditions 2 and 3, a disabled account and expired credentials, share one code; 10, not
    // authorized, has its own; the rest, 0 included, become SaslFailed. The server's free text
    // goes only to the log and does not affect the code.
    const ZelInt code = condition == 2 || condition == 3 ? ZEL_XMPPCONNECT_AccountDisabled
                        : condition == 10               ? ZEL_XMPPCONNECT_NotAuthorized
                                                        : ZEL_XMPPCONNECT_SaslFailed;
    RaiseConnectResult(c, code);
}

void ZelXmppSignalingConnectionOnStreamClosed(ZelXmppSignalingConnection *c)
{
    ZelMutexLock(&c->stateMutex);
    // The state before the change is kept, because it tells who closed first and what to report.
    // The change is made under the lock; sending and reporting wait until after it.
    const ZelInt32 state = c->state;
    switch (state) {
    case ZEL_XMPPCONNECTION_Negotiating:
    // The server closed first. The state waits in ClosedByServer, where Connect is refused with 1,
    // until OnConnectionLost brings it back to Idle. If this side closed first, the server's close
    // is the answer and the connection is idle at once.
    case ZEL_XMPPCONNECTION_Established: c->state = ZEL_XMPPCONNECTION_ClosedByServer; break;
    case ZEL_XMPPCONNECTION_ClosingNegotiating:
    case ZEL_XMPPCONNECTION_ClosingEstablished: c->state = ZEL_XMPPCONNECTION_Idle; break;
    default: break;
    }
    ZelMutexUnlock(&c->stateMutex);
    switch (state) {
    case ZEL_XMPPCONNECTION_Negotiating:
        CloseStream(c);
        RaiseConnectResult(c, ZEL_XMPPCONNECT_ServerClosed);
        break;
    case ZEL_XMPPCONNECTION_Established:
        CloseStream(c);
        RaiseDisconnected(c, ZEL_XMPPDISCONNECT_ServerClosed);
        break;
    case ZEL_XMPPCONNECTION_ClosingNegotiating: RaiseConnectResult(c, ZEL_XMPPCONNECT_Disconnected); break;
    case ZEL_XMPPCONNECTION_ClosingEstablished: RaiseDisconnected(c, ZEL_XMPPDISCONNECT_Local); break;
    default: ZEL_LOG_WARNING(Signaling(), kFile, "?: %d", static_cast<int>(state)); break;
    }
}

void ZelXmppSignalingConnectionOnConnectFailed(ZelXmppSignalingConnection *c)
{
    ZelMutexLock(&c->stateMutex);
    // Only noted here. The listener hears of it through OnConnectionLost, which reads the flag, so
    // that call has to follow this one.
    c->neverConnected = true;
    ZelMutexUnlock(&c->stateMutex);
}

void ZelXmppSignalingConnectionOnConnectionLost(ZelXmppSignalingConnection *c)
{
    // Kept to the end of the function, since the owner may drop its own reference while the
    // listener is being told.
    Hold(c);
    ZelMutexLock(&c->stateMutex);
    const ZelInt32 state = c->state;
    // A connection that goes during the TLS handshake failed TLS (a certificate that does not
    // verify for the domain, above all).
    const bool tls = c->tlsStarting;
    const bool never = c->neverConnected;
    c->tlsStarting = false;
    c->neverConnected = false;
    // Every state ends in Idle here, ClosedByServer included, so Connect can be called again once
    // the transport is gone.
    c->state = ZEL_XMPPCONNECTION_Idle;
    // Neither a refused connect nor a refused certificate is a connection lost: nothing was ever
    // connected to lose. A secure websocket's TLS is part of its connect.
    const bool opening = state == ZEL_XMPPCONNECTION_Resolving || state == ZEL_XMPPCONNECTION_Negotiating;
    // Stores 2 for a failure during the TLS handshake, 1 if no connection was ever made and 0 for
    // one that was made and then lost; TLS wins if both flags are set. The atomic store lets a
    // reader look at the cause without the state mutex.
    if (opening) __atomic_store_n(&c->connectFailure, tls ? 2 : never ? 1 : 0, __ATOMIC_RELEASE);
    ZelMutexUnlock(&c->stateMutex);
    switch (state) {
    case ZEL_XMPPCONNECTION_Resolving:
    case ZEL_XMPPCONNECTION_Negotiating:
        // With either flag set the listener hears ConnectFailed, otherwise TransportLost: a login
        // cut off after its features have arrived, for example, has both flags false.
        RaiseConnectResult(c, tls || never ? ZEL_XMPPCONNECT_ConnectFailed : ZEL_XMPPCONNECT_TransportLost);
        break;
    case ZEL_XMPPCONNECTION_Established:
        ZEL_LOG_ERROR(Signaling(), kFile, "Transport connection closed");
        RaiseDisconnected(c, ZEL_XMPPDISCONNECT_TransportLost);
        break;
    case ZEL_XMPPCONNECTION_ClosingNegotiating: RaiseConnectResult(c, ZEL_XMPPCONNECT_Disconnected); break;
    case ZEL_XMPPCONNECTION_ClosingEstablished: RaiseDisconnected(c, ZEL_XMPPDISCONNECT_Local); break;
    // Idle and ClosedByServer have nothing left to report: a failed login or the server's close
    // was raised when it happened, and a second result would mislead the listener.
    default: break;
    }
    Release(c);
}

void ZelXmppSignalingConnectionOnPresence(ZelXmppSignalingConnection *c, const ZelXmppPresence *presence)
{
    // Presences and messages ask for no answer, so without a handler they are dropped.
    if (c->stanzaHandler != nullptr && c->stanzaHandler->ops->PresenceReceived != nullptr)
        c->stanzaHandler->ops->PresenceReceived(c->stanzaHandler, presence);
}

void ZelXmppSignalingConnectionOnMessage(ZelXmppSignalingConnection *c, const ZelXmppMessage *message)
{
    if (c->stanzaHandler != nullptr && c->stanzaHandler->ops->MessageReceived != nullptr)
        c->stanzaHandler->ops->MessageReceived(c->stanzaHandler, message);
}

void ZelXmppSignalingConnectionOnRequest(ZelXmppSignalingConnection *c, const ZelXmppIq *request, ZelXmppIq *response)
{
    // A request must be answered, so the handler fills in the response, and without a handler it
    // becomes an error. Index 20 is the service-unavailable entry of the table in
    // ZelXmppSetIqError.
    if (c->stanzaHandler != nullptr && c->stanzaHandler->ops->RequestReceived != nullptr) {
        c->stanzaHandler->ops->RequestReceived(c->stanzaHandler, request, response);
    } else {
        (void)ZelXmppSetIqError(response, 20, ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel, c->allocator); // service-unavailable
    }
}

ZelBool ZelXmppSignalingConnectionAcceptsResponse(ZelXmppSignalingConnection *c, const ZelXmppIq *response)
{
    const ZelXmppIqAttrsImpl *a = ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(response)->attrs);
    const char *from = (a->presence[0] & 1u) != 0 ? ZelStringCStr(&a->from) : "";
    // The usual case: the id was made for the address that now answers. An answer under another
    // sender's name does not match, even if it repeats a valid id.
    if (ZelXmppIqIdMatches(&a->id, c->idKey, from)) return true;
    ZelMutexLock(&c->stateMutex);
    // A request to the account's own bare address is answered by the server on the account's
    // behalf, which may leave "from" out (RFC 6120 section 8.1.2.1).
    const bool own = *from == 0 && ZelStringLength(&c->credentials.userName) != 0 &&
                     ZelXmppIqIdMatches(&a->id, c->idKey, ZelStringCStr(&c->credentials.userName));
    ZelMutexUnlock(&c->stateMutex);
    if (own) return true;
    // A request without "to" went to the account itself: the server answers for it.
    ZelMutexLock(&c->stateMutex);
    // The vCard, for example, is sent without "to", so its id was made for an empty address, while
    // the answer may name the account, the bound name or the domain, or nobody. Only for these
    // senders is the id tried against the empty address.
    const bool self = *from == 0 || ZelStringEqualCStr(&c->credentials.userName, from) || ZelStringEqualCStr(&c->ownJid, from) ||
                      ZelStringEqualCStr(&c->domain, from);
    ZelMutexUnlock(&c->stateMutex);
    return self && ZelXmppIqIdMatches(&a->id, c->idKey, "");
}

ZelXmppStanzaError *ZelXmppSetIqError(ZelXmppIq *iq, ZelUint index, ZelUint type, ZelAllocator *allocator)
{
    typedef ZelXmppStanzaErrorCode *(*Make)(ZelXmppStanzaErrorCode *, ZelXmppStanzaErrorEmpty, ZelAllocator *);
    // The position is the condition's number in the schema, so entries must not be moved.
    // Positions 0, 5 and 15 have no simple constructor here and are refused below.
    static const Make makers[24] = {nullptr,
                                    ZelXmppStanzaErrorCodeConstructBadRequest,
                                    ZelXmppStanzaErrorCodeConstructConflict,
                                    ZelXmppStanzaErrorCodeConstructFeatureNotImplemented,
                                    ZelXmppStanzaErrorCodeConstructForbidden,
                                    nullptr,
                                    ZelXmppStanzaErrorCodeConstructInternalServerError,
                                    ZelXmppStanzaErrorCodeConstructItemNotFound,
                                    ZelXmppStanzaErrorCodeConstructJidMalformed,
                                    ZelXmppStanzaErrorCodeConstructNotAcceptable,
                                    ZelXmppStanzaErrorCodeConstructNotAuthorized,
                                    ZelXmppStanzaErrorCodeConstructNotAllowed,
                                    ZelXmppStanzaErrorCodeConstructPaymentRequired,
                                    ZelXmppStanzaErrorCodeConstructPolicyViolation,
                                    ZelXmppStanzaErrorCodeConstructRecipientUnavailable,
                                    nullptr,
                                    ZelXmppStanzaErrorCodeConstructRegistrationRequired,
                                    ZelXmppStanzaErrorCodeConstructRemoteServerNotFound,
                                    ZelXmppStanzaErrorCodeConstructRemoteServerTimeout,
                                    ZelXmppStanzaErrorCodeConstructResourceConstraint,
                                    ZelXmppStanzaErrorCodeConstructServiceUnavailable,
                                    ZelXmppStanzaErrorCodeConstructSubscriptionRequired,
                                    ZelXmppStanzaErrorCodeConstructUndefinedCondition,
                                    ZelXmppStanzaErrorCodeConstructUnexpectedRequest};
    // The bound is tested before the table is read. Types run from 0 to 4. Null means that the IQ
    // got no error, either for a bad argument or for lack of memory.
    if (index >= 24 || makers[index] == nullptr || type > 4) return nullptr;
    ZelXmppStanzaErrorCode code;
    if (makers[index](&code, 0, allocator) == nullptr) return nullptr;
    ZelXmppStanzaError error;
    ZelXmppStanzaError *set = nullptr;
    if (ZelXmppStanzaErrorConstructWithValues(&error, &code, static_cast<ZelXmppStanzaErrorAttrsType>(type), allocator) != nullptr) {
        // What is returned is the result of this call and not the local error, which is destructed
        // on the next line.
        set = ZelXmppIqSetError(iq, &error);
        ZelXmppStanzaErrorDestruct(&error);
    }
    ZelXmppStanzaErrorCodeDestruct(&code);
    return set;
}

void ZelXmppServiceOnTokenAuthResult(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *c = static_cast<Connection *>(data);
    // Only a result holding the token items counts; an error (a server without the service), a
    // time-out or any other content leaves the login as it is.
    if (response != nullptr) {
        const ZelXmppIqImpl *impl = ZelXmppIqGetImpl_(response);
        const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&impl->S0);
        if (ZelXmppIqAttrsGetImpl_(&impl->attrs)->type == ZEL_XMPPIQATTRSTYPE_Result && (s0->presence[0] & 1u) != 0 &&
            ZelXmppIqContentGetChoice(&s0->content) == ZEL_XMPPIQCONTENT_TokenAuthItems) {
            const ZelXmppTokenAuthItems *items = &ZelXmppIqContentGetImpl_(&s0->content)->value.tokenAuthItems;
            const ZelXmppTokenAuthItemsS0Impl *tokens = ZelXmppTokenAuthItemsS0GetImpl_(&ZelXmppTokenAuthItemsGetImpl_(items)->S0);
            // Bit 0 stands for the access token and bit 1 for the refresh token. Either may come
            // alone, and each is passed on as credentials of its own, the access token first.
            if ((tokens->presence[0] & 1u) != 0) RaiseCredentials(c, ZEL_SIGNALINGCREDENTIALSTYPE_AccessToken, &tokens->accessToken);
            if ((tokens->presence[0] & 2u) != 0) RaiseCredentials(c, ZEL_SIGNALINGCREDENTIALSTYPE_RefreshToken, &tokens->refreshToken);
        }
    }
    // Balances the reference taken by AskForTokens, and does so for an error or a time-out as well
    // as for a result.
    Release(c);
}
