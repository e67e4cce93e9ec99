// The Jingle session: states, the requests it sends with their answers, the actions it receives,
// and the capability updates in both directions (at most one running each way; capabilities set
// meanwhile wait until the blocking exchange ends).
#include "Xmpp/Jingle/PlugIn/ZelJingleSession.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Transport/ZelTransport.h"
#include "Xmpp/Jingle/ZelJingleTranslation.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xsd/ZelJingleConfInfoXsd.h"
#include "Xsd/ZelJingleErrorsXsd.h"
#include "Xsd/ZelJingleSourceDescXsd.h"
#include "Xsd/ZelJingleSourceViewXsd.h"
#include "Xsd/ZelJingleXsd.h"
#include "Xsd/ZelXmppStanzasXsd.h"

namespace {

using Session = ZelJingleSession;

// Runs one Jingle call with a peer, from the offer to the hang-up. The peer's requests enter
// through ZelJingleSessionProcessJingle, where Misfit judges them before a Process function
// changes the state, the capabilities or the IQ response. The application's calls enter through
// the kOps table, build a jingle element and send it with SendJingle, whose handlers then take the
// IQ answer. One recursive mutex guards the state, both sides' capabilities and the map of content
// names; it is let go before a request is sent and before Notify calls the listener. An incoming
// update is answered by SetLocalCapabilities first and AcceptUpdate after it, in that order.
constexpr const char *kFile = "Xmpp/Jingle/PlugIn/ZelJingleSession";

ZelInt Category() { return ZelXmppGetJingleSessionLogCategory(); }

// Stanza-error choice numbers (ZelXmppSetIqError) of the conditions the session answers or reads.
enum : ZelUint {
    // Outcome hands back the peer's condition in this same numbering, so OnInitiateAck can switch
    // on these names. The value 0 is left free there and means an error that carried no condition.
    kBadRequest = 1,
    kFeatureNotImplemented = 3,
    kForbidden = 4,
    kGone = 5,
    kInternalServerError = 6,
    kItemNotFound = 7,
    kJidMalformed = 8,
    kNotAuthorized = 10,
    kNotAllowed = 11,
    kRecipientUnavailable = 14,
    kRemoteServerNotFound = 17,
    kResourceConstraint = 19,
    kServiceUnavailable = 20,
    kUnexpectedRequest = 23,
};

// Holds the session's mutex for one block. Copying is deleted because a second copy would unlock
// the mutex twice. Code that has to send or to call the listener closes the block first, which is
// why many functions below have an inner pair of braces.
struct Guard {
    explicit Guard(Session *s) : m(&s->mutex) { ZelMutexLock(m); }
    ~Guard() { ZelMutexUnlock(m); }
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    ZelMutex *m;
};

// Read without the mutex: the tag is written while the session is constructed and is not changed
// by any function here, so log lines may use it from any thread and outside a Guard.
const char *Tag(Session *s) { return ZelStringCStr(&s->logTag); }

// Declared ahead of its body because BuildOffer, which comes first, records the names of this
// side's offer with it.
void List(ZelString *list, std::string_view word);

// The application holds a pointer to the `iface` member, not to the session, so the member's
// offset is taken off to get back. The pointer must come from a session of this kind;
// ZelJingleSessionFromInterface is the one that checks this.
Session *Of(ZelSignalingSession *i) { return reinterpret_cast<Session *>(reinterpret_cast<char *>(i) - offsetof(Session, iface)); }
// A plain cast with no offset taken off: it relies on the routing part standing at the very start
// of the session. Moving that member would break each entry of kRoutingOps, whereas `iface` and
// `header` may stand anywhere.
Session *OfRouting(ZelXmppServiceSession *r) { return reinterpret_cast<Session *>(r); }
Session *OfHeader(ZelRefCounted *h) { return reinterpret_cast<Session *>(reinterpret_cast<char *>(h) - offsetof(Session, header)); }

void Retain(Session *s) { ZelRefCountedRetain(&s->header); }
void Release(Session *s) { ZelRefCountedRelease(&s->header); }

// The service with a reference for the caller, or NULL once the session let go of it.
ZelXmppService *HoldService(Session *s)
{
    // The reference is added while the mutex is held, because RoutingShutdown clears the pointer
    // under the same mutex and then drops the session's own reference. Reading the pointer first
    // and adding the reference later could touch a service that is already gone.
    Guard g(s);
    if (s->service != nullptr) ZelXmppServiceAddReference(s->service);
    return s->service;
}

// Takes the session out of the service's table by its sid. The service is held by a reference of
// its own for the length of the call, and nothing happens once RoutingShutdown has cleared the
// pointer. Callers come here without the mutex, and last or nearly last, since the table's hold on
// the session ends with it.
void DropFromService(Session *s)
{
    if (ZelXmppService *service = HoldService(s)) {
        ZelXmppServiceRemoveJingleSession(service, &s->sid);
        ZelXmppServiceRemoveReference(service);
    }
}

// Empties capabilities in place (no sources, no connections, both flags clear).
void Empty(ZelCapabilities *c)
{
    ZelVector_ZelSourceClear(&c->sources);
    ZelVector_ZelConnectionClear(&c->connections);
    c->hasSources = false;
    c->hasConnections = false;
}

// Takes a postponed re-initiate out of the session (under its mutex): its capabilities go to
// `out`, constructed here when the result is true.
bool TakePostponed(Session *s, ZelCapabilities *out)
{
    // The flag and the stored capabilities are cleared whether or not the copy could be made, so
    // one postponed update is handed out at most once. When the result is false `out` was never
    // constructed and the caller must not destroy it.
    const bool postponed = s->reinitiatePostponed;
    s->reinitiatePostponed = false;
    bool copied = false;
    if (postponed) copied = ZelCapabilitiesConstructCopy(out, &s->pendingCapabilities) != nullptr;
    if (postponed && !copied)
        ZEL_LOG_ERROR(Category(), kFile, "Postponed re-initiate dropped: out of memory. %s", Tag(s));
    Empty(&s->pendingCapabilities);
    return copied;
}

// Calls into the listener through the gate; `call` gets the listener.
template <typename F> void Notify(Session *s, F call)
{
    // The pointer is copied under the mutex but used without it, so a listener may call back into
    // the session, from another thread as well, without waiting on a lock that this thread holds.
    ZelSignalingSessionListener *listener;
    {
        Guard g(s);
        listener = s->listener;
    }
    // StopSession closes the gate, and from then on entering fails and the listener is left alone.
    // A session with no listener, such as an incoming one before SetListener, is passed over
    // quietly. Each successful enter is paired with the leave below.
    if (listener == nullptr || !ZelCallbackGateEnter(&s->callbackGate)) return;
    call(listener);
    ZelCallbackGateLeave(&s->callbackGate);
}

// ---- sending ----

using Handler = ZelXmppIqCallback;

// One Jingle request to the remote; with a handler the session holds a reference until it ran.
bool SendJingle(Session *s, const ZelJingle *jingle, Handler handler)
{
    // Wraps the element in an IQ of type set and sends it. The mutex must be free on entry, as
    // sending runs code outside the session. The jingle element stays the caller's to destroy,
    // whatever the result.
    ZelAllocator *a = s->allocator;
    // The service is held until the send is over: a session made by ZelJingleSessionMake uses the
    // connection that lies inside the service, so the service going away would take the connection
    // with it. Once the service is gone nothing can be sent.
    ZelXmppService *service = HoldService(s);
    if (service == nullptr) return false;
    bool sent = false;
    ZelXmppIqContent content;
    if (ZelXmppIqContentConstructJingle(&content, jingle, a) != nullptr) {
        ZelXmppIq iq;
        if (ZelXmppIqConstructWithValues(&iq, "1", ZEL_XMPPIQATTRSTYPE_Set, a) != nullptr) {
            bool built = ZelXmppIqSetContent(&iq, &content) != nullptr;
            {
                Guard g(s);
                // The sender's address is written only when it is known. For an incoming session
                // ProcessInitiate takes it from the address the initiate was sent to; otherwise
                // the IQ goes out without one.
                if (built && ZelStringLength(&s->localJid) != 0) built = ZelXmppIqSetFrom(&iq, &s->localJid) != nullptr;
                if (built) built = ZelXmppIqSetTo(&iq, &s->remoteJid) != nullptr;
            }
            if (built) {
                // The reference is taken before the send, since an answer may come on another
                // thread before the send returns. Each handler gives it back as its last step,
                // which keeps the session alive between request and answer even if the service
                // drops it meanwhile.
                if (handler != nullptr) Retain(s);
                void *data = handler != nullptr ? s : nullptr;
                // A sender set by ZelJingleSessionSetSender_ takes the place of the connection. It
                // has to keep the same promise: when it reports failure the handler does not run
                // later.
                sent = s->sender != nullptr ? s->sender->Send(s->sender, &iq, handler, data)
                                            : ZelXmppSignalingConnectionSendIq(s->connection, &iq, handler, data) != nullptr;
                // After a failed send no handler will run, so the reference meant for it is given
                // back here. Doing this after a send that worked would release the session twice.
                if (!sent && handler != nullptr) Release(s);
            }
            ZelXmppIqDestruct(&iq);
        }
        ZelXmppIqContentDestruct(&content);
    }
    ZelXmppServiceRemoveReference(service);
    return sent;
}

// The answer to a request: 0 ack, 1 nack (with its stanza condition), 2 no response.
int Outcome(const ZelXmppIq *response, ZelUint *condition, std::string *text = nullptr)
{
    *condition = 0;
    // No response at all is kept apart from a refusal, because the handlers end the session with a
    // different reason for each: silence becomes NoResponse.
    if (response == nullptr) return 2;
    const ZelXmppIqImpl *impl = ZelXmppIqGetImpl_(response);
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&impl->S0);
    // Either sign is enough: an error element in the body or the IQ type error. An error type
    // without an element gives result 1 with condition 0, which OnInitiateAck logs as "no
    // condition" and maps to its default reason.
    const bool error = (s0->presence[0] & 2u) != 0 || ZelXmppIqAttrsGetImpl_(&impl->attrs)->type == ZEL_XMPPIQATTRSTYPE_Error;
    if (!error) return 0;
    if ((s0->presence[0] & 2u) != 0) {
        const ZelXmppStanzaErrorS0Impl *e = ZelXmppStanzaErrorS0GetImpl_(&ZelXmppStanzaErrorGetImpl_(&s0->error)->S0);
        *condition = ZelXmppStanzaErrorCodeGetImpl_(&e->condition)->choice;
        if (text != nullptr && (e->presence[0] & 1u) != 0) *text = ZelStringCStr(&ZelXmppStanzaErrorTextGetImpl_(&e->text)->text);
    }
    return 1;
}

// ---- content names ----
// The system names a content by its connection's id; a standard peer names it as it likes
// ("audio"), and an answer or update has to use the initiator's names. A received name that is
// no id is given the id of this side's connection of the same media (or a provisional one until
// this side's capabilities have such a connection), and contents written for that id carry the
// peer's name again.

// Provisional ids start here, far above any id a connection list uses.
constexpr ZelUint32 kProvisionalContentId = 0x40000000u;

// Reads a plain decimal number of 32 bits. At most ten digits are taken, so the 64-bit sum cannot
// overflow before the range check: "4294967295" is an id, "4294967296" is not. An empty name, a
// sign or a letter makes it a peer's own name. `id` is written only on success.
bool IdOfName(std::string_view name, ZelUint32 *id)
{
    if (name.empty() || name.size() > 10) return false;
    std::uint64_t v = 0;
    for (const char c : name) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + std::uint64_t(c - '0');
    }
    if (v > 0xffffffffu) return false;
    *id = static_cast<ZelUint32>(v);
    return true;
}

// The id the peer's name stands for, or NULL.
const ZelProperty *MappedName(Session *s, std::string_view name)
{
    // The result points into the session's map, so it holds only while the mutex is held and until
    // the map next grows.
    for (const ZelProperty *p = s->contentNames.begin; p != s->contentNames.end; ++p)
        if (name == ZelStringCStr(&p->name)) return p;
    return nullptr;
}

// Tells whether some peer's name already stands for this id. LocalIdOfMedia uses it so that two
// contents of one media, say two video contents, get two different connections and not the first
// one twice.
bool IdMapped(Session *s, ZelUint32 id)
{
    for (const ZelProperty *p = s->contentNames.begin; p != s->contentNames.end; ++p) {
        ZelUint32 mapped = 0;
        if (IdOfName(ZelStringCStr(&p->value), &mapped) && mapped == id) return true;
    }
    return false;
}

// This side's connection of the media that no peer's name stands for yet; 0 when there is none.
ZelUint32 LocalIdOfMedia(Session *s, ZelMediaType media)
{
    // Walks this side's connections in order and takes the first one that fits. Id 0 is passed
    // over because 0 is the answer for "none". With connections 1 (audio) and 2 (video) and
    // nothing mapped, video gives 2; asked again once 2 is mapped, it gives 0.
    const ZelCapabilities *local = &s->localCapabilities;
    if (!local->hasConnections) return 0;
    for (const ZelConnection *c = local->connections.begin; c != local->connections.end; ++c)
        if (c->mediaType == media && c->id != 0 && !IdMapped(s, c->id)) return c->id;
    return 0;
}

// A copy of the received contents whose names are connection ids (under the mutex). False when
// memory ran out (the copy is then not made).
bool RenameReceived(Session *s, const ZelVector_ZelJingleContent *in, ZelVector_ZelJingleContent *copy)
{
    // Works on a copy, so the received IQ stays as it came. Suppose this side has audio connection
    // 1 and the peer sends "audio": the map gains "audio" with the value "1" and the copy's
    // content is renamed "1". On failure the copy is destroyed here, so the caller must not do it
    // again.
    if (ZelVector_ZelJingleContentConstructCopy(copy, in) == nullptr) return false;
    bool ok = true;
    for (ZelJingleContent *c = copy->begin; ok && c != copy->end; ++c) {
        const ZelJingleContentImpl *ci = ZelJingleContentGetImpl_(c);
        const std::string name = ZelStringCStr(&ZelJingleContentAttrsGetImpl_(&ci->attrs)->name);
        ZelUint32 id = 0;
        // A name that is already a number is taken as the connection id itself and gets no entry
        // in the map.
        if (IdOfName(name, &id)) continue;
        const ZelProperty *known = MappedName(s, name);
        // A content that only names itself is no new content of the peer's.
        if (known == nullptr && !ZelJingleContentS0HasDescription(&ci->S0)) continue;
        if (known == nullptr) {
            const ZelJingleContentS0Impl *s0 = ZelJingleContentS0GetImpl_(&ci->S0);
            // A content without a description (one that only names itself) is of no media.
            const bool audio = ZelJingleContentS0HasDescription(&ci->S0) &&
                               std::strcmp(ZelStringCStr(&ZelJingleRtpDescriptionAttrsGetImpl_(
                                                             &ZelJingleRtpDescriptionGetImpl_(&s0->description)->attrs)->Media),
                                           "audio") == 0;
            id = LocalIdOfMedia(s, audio ? ZEL_MEDIATYPE_Audio : ZEL_MEDIATYPE_Video);
            // No connection of this side fits yet, so a provisional id is made from the map's
            // size. The map only grows in this code, so the numbers do not repeat: the first entry
            // would get 1073741824, an entry made when one is already there 1073741825.
            // ResolveProvisional swaps them for real ids later.
            if (id == 0) id = kProvisionalContentId + static_cast<ZelUint32>(ZelVector_ZelPropertySize(&s->contentNames));
            // The largest 32-bit number has ten digits, so sixteen characters hold it with its
            // ending zero.
            char text[16];
            std::snprintf(text, sizeof text, "%u", id);
            ZelProperty p;
            ok = ZelPropertyConstructCStr(&p, name.c_str(), text, s->allocator) != nullptr;
            if (!ok) break;
            ok = ZelVector_ZelPropertyPushBack(&s->contentNames, &p);
            ZelPropertyDestruct(&p);
            // The name is looked up again because `p` has been destroyed; the text used below has
            // to be that of the entry the map now holds.
            known = ok ? MappedName(s, name) : nullptr;
        }
        ok = known != nullptr && ZelJingleContentSetName(c, &known->value) != nullptr;
    }
    if (!ok) ZelVector_ZelJingleContentDestruct(copy);
    return ok;
}

// The remote capabilities of the received contents, read under the peer's content names.
ZelCapabilities *RemoteOf(Session *s, const ZelVector_ZelJingleContent *contents, ZelCapabilities *out)
{
    // An action without contents has no names to translate, so the capabilities are made straight
    // from nothing. On a null result `out` is not constructed; otherwise the caller destroys it.
    if (contents == nullptr) return ZelCapabilitiesConstructFromJingle(out, nullptr, ZelTransportManagerGetDefault(), s->allocator);
    ZelVector_ZelJingleContent renamed;
    if (!RenameReceived(s, contents, &renamed)) {
        ZEL_LOG_ERROR(Category(), kFile, "Received contents not read: out of memory. %s", Tag(s));
        return nullptr;
    }
    ZelCapabilities *made = ZelCapabilitiesConstructFromJingle(out, &renamed, ZelTransportManagerGetDefault(), s->allocator);
    ZelVector_ZelJingleContentDestruct(&renamed);
    return made;
}

// Provisional ids become this side's connections of the same media once it has them (under the
// mutex): in the map and in the remote capabilities alike.
void ResolveProvisional(Session *s)
{
    // Run when this side's capabilities are replaced. If the peer's "audio" was given 1073741824
    // and this side now has audio connection 1, both the map entry and the remote connection
    // change to 1, and the two sides' connections meet under one id.
    for (ZelProperty *p = s->contentNames.begin; p != s->contentNames.end; ++p) {
        ZelUint32 id = 0;
        if (!IdOfName(ZelStringCStr(&p->value), &id) || id < kProvisionalContentId) continue;
        ZelCapabilities *remote = &s->remoteCapabilities;
        ZelConnection *r = remote->connections.begin;
        while (r != remote->connections.end && r->id != id) ++r;
        if (r == remote->connections.end) continue;
        // Ids already in the map are left out of the search, so a second provisional content of
        // the same media finds the next free connection, not the one just given away.
        const ZelUint32 local = LocalIdOfMedia(s, r->mediaType);
        if (local == 0) continue;
        char text[16];
        std::snprintf(text, sizeof text, "%u", local);
        // The map is changed first and the connection after it. If the text cannot be stored, both
        // keep the provisional id and still agree with each other.
        if (ZelStringAssignCStr(&p->value, text) == nullptr) continue;
        r->id = local;
    }
}

// Contents written for connections the peer named carry the peer's names (under the mutex).
bool NameContents(Session *s, ZelVector_ZelJingleContent *contents)
{
    // The reverse of RenameReceived: a content written as "1" goes out as "audio" when the map
    // holds that pair. With an empty map, as between two sides that both name contents by number,
    // there is nothing to do.
    if (ZelVector_ZelPropertyEmpty(&s->contentNames)) return true;
    for (ZelJingleContent *c = contents->begin; c != contents->end; ++c) {
        const ZelString &name = ZelJingleContentAttrsGetImpl_(&ZelJingleContentGetImpl_(c)->attrs)->name;
        for (const ZelProperty *p = s->contentNames.begin; p != s->contentNames.end; ++p) {
            if (std::strcmp(ZelStringCStr(&p->value), ZelStringCStr(&name)) != 0) continue;
            if (ZelJingleContentSetName(c, &p->name) == nullptr) return false;
            // One name per id is enough. Stopping here also matters because the content's name has
            // just been replaced and `name` refers to it.
            break;
        }
    }
    return true;
}

// The contents of the capabilities as the peer names them; NULL when memory ran out.
ZelVector_ZelJingleContent *ContentsFor(Session *s, ZelVector_ZelJingleContent *out, const ZelCapabilities *caps)
{
    // Either both steps succeed and the caller has `out` to destroy, or the result is null and
    // nothing is left to clean up.
    if (ZelJingleContentsConstructFromCapabilities(out, caps, s->allocator) == nullptr) return nullptr;
    if (NameContents(s, out)) return out;
    ZelVector_ZelJingleContentDestruct(out);
    return nullptr;
}

// Whether the peer's offer has a content of the content's media (under the mutex). A content
// without a description, or an offer that described no connection, leaves nothing to judge by.
bool Offered(Session *s, const ZelJingleContent *c)
{
    const ZelCapabilities *remote = &s->remoteCapabilities;
    const ZelJingleContentImpl *ci = ZelJingleContentGetImpl_(c);
    // Says yes when there is nothing to compare, so a content is dropped only on clear evidence.
    // With an audio-only offer, this side's audio content stays and its video content is left out
    // of the accept.
    if (!remote->hasConnections || !ZelJingleContentS0HasDescription(&ci->S0)) return true;
    const ZelJingleContentS0Impl *s0 = ZelJingleContentS0GetImpl_(&ci->S0);
    const char *media =
        ZelStringCStr(&ZelJingleRtpDescriptionAttrsGetImpl_(&ZelJingleRtpDescriptionGetImpl_(&s0->description)->attrs)->Media);
    const ZelMediaType type = std::strcmp(media, "audio") == 0 ? ZEL_MEDIATYPE_Audio : ZEL_MEDIATYPE_Video;
    for (const ZelConnection *r = remote->connections.begin; r != remote->connections.end; ++r)
        if (r->mediaType == type) return true;
    return false;
}

// The jingle element of an initiate or accept: contents, conference-info, name and identities,
// read under the mutex.
bool BuildOffer(Session *s, ZelJingleAttrsAction action, ZelJingle *j)
{
    // Builds the element in `j`. When the result is false `j` has already been destroyed or was
    // never made, so SendOffer destroys it only after success.
    ZelAllocator *a = s->allocator;
    if (ZelJingleConstructWithValues(j, action, ZelStringCStr(&s->sid), a) == nullptr) return false;
    bool ok = true;
    // XEP-0166: the initiate names its initiator and the accept its responder, this side's full
    // address.
    if ((action == ZEL_JINGLEATTRSACTION_SessionInitiate || action == ZEL_JINGLEATTRSACTION_SessionAccept) && s->connection != nullptr) {
        const ZelString *me = ZelXmppSignalingConnectionGetLocalJid(s->connection);
        if (me != nullptr && ZelStringLength(me) != 0)
            ok = (action == ZEL_JINGLEATTRSACTION_SessionInitiate ? ZelJingleSetInitiator(j, me) : ZelJingleSetResponder(j, me)) != nullptr;
    }
    // From here to the end the capabilities, the name and the identities are read under one lock,
    // so the offer is one consistent picture even if the application sets new values at the same
    // time.
    Guard g(s);
    ZelVector_ZelJingleContent contents;
    if (ContentsFor(s, &contents, &s->localCapabilities) != nullptr) {
        // XEP-0166: a responder accepts or rejects the contents it was offered and adds none (a
        // camera of ours beside a peer's audio-only offer stays out of the session).
        if (action == ZEL_JINGLEATTRSACTION_SessionAccept)
            for (ZelJingleContent *c = contents.begin; c != contents.end;)
                c = Offered(s, c) ? c + 1 : ZelVector_ZelJingleContentErase(&contents, c);
        ok = ZelJingleSetContent(j, &contents) != nullptr;
        // The names are noted as they went on the wire. Later Misfit uses the list to tell
        // contents of the initiator from others, and LeftOutOfTheAnswer to recognise a peer
        // rejecting what it did not accept. ProcessInitiate fills the same list for an incoming
        // offer.
        if (action == ZEL_JINGLEATTRSACTION_SessionInitiate)
            for (const ZelJingleContent *c = contents.begin; c != contents.end; ++c)
                List(&s->initiatorContents, ZelStringCStr(&ZelJingleContentAttrsGetImpl_(&ZelJingleContentGetImpl_(c)->attrs)->name));
        ZelVector_ZelJingleContentDestruct(&contents);
    }
    ZelJingleConferenceInfo info;
    if (ok && (ok = ZelJingleConferenceInfoConstructWithValues(&info, a) != nullptr)) {
        // The capabilities carry no focus flag: this side never offers itself as a focus.
        ok = ZelJingleConferenceInfoSetIsfocus(&info, false) != nullptr && ZelJingleSetConferenceInfo(j, &info) != nullptr;
        ZelJingleConferenceInfoDestruct(&info);
    }
    if (ok && ZelStringLength(&s->localName) != 0) ok = ZelJingleSetName(j, &s->localName) != nullptr;
    // The identities are written only when there are some. TakeOffer on the receiving side reads a
    // non-empty list as the sign of a peer that speaks the system's own source requests.
    if (ok && !ZelVector_ZelIdentityEmpty(&s->localIdentities)) {
        ZelVector_ZelProtocolIdentity ids;
        ZelVector_ZelProtocolIdentityConstruct(&ids, a);
        for (ZelSizeT n = 0; ok && n < ZelVector_ZelIdentitySize(&s->localIdentities); ++n) {
            const ZelIdentity *identity = ZelVector_ZelIdentityAt(&s->localIdentities, n);
            ZelProtocolIdentity id;
            ok = ZelProtocolIdentityConstruct(&id, ZelIdentityGetNameCStr(identity), ZelIdentityGetVersionCStr(identity), a) != nullptr;
            if (ok) {
                // The vector keeps its own copy, so the local identity is destroyed right away
                // whether or not the push worked.
                ok = ZelVector_ZelProtocolIdentityPushBack(&ids, &id);
                ZelProtocolIdentityDestruct(&id);
            }
        }
        if (ok) ok = ZelJingleSetId(j, &ids) != nullptr;
        ZelVector_ZelProtocolIdentityDestruct(&ids);
    }
    if (!ok) ZelJingleDestruct(j);
    return ok;
}

void OnInitiateAck(ZelTransaction *, const ZelXmppIq *response, void *data);
void OnAcceptAck(ZelTransaction *, const ZelXmppIq *response, void *data);
void OnTerminateAck(ZelTransaction *, const ZelXmppIq *response, void *data);
void OnContentAck(ZelTransaction *, const ZelXmppIq *response, void *data);

// Shared by Initiate and Accept, which differ in the action and in the handler that takes the IQ
// answer. The caller sets the session's state before it comes here, because the answer may arrive
// before this returns.
bool SendOffer(Session *s, ZelJingleAttrsAction action, Handler handler)
{
    ZelJingle j;
    if (!BuildOffer(s, action, &j)) return false;
    const bool sent = SendJingle(s, &j, handler);
    ZelJingleDestruct(&j);
    return sent;
}

// The session-terminate's reason: "connectivity-error" when the media could not connect, "timeout"
// when the peer went silent (so that the peer's side ends for that reason too), "security-error"
// when the peer's keying was refused, "success" for an ordinary hang-up.
bool SendTerminate(Session *s, ZelInt why = ZEL_SESSIONREASON_TerminateCompleted)
{
    // Sends the element but leaves the state alone. The caller must have set Terminating before:
    // OnTerminateAck reports the completed termination only from that state. Any reason that is
    // not one of the three named ones goes out as "success".
    ZelAllocator *a = s->allocator;
    ZelJingle j;
    if (ZelJingleConstructWithValues(&j, ZEL_JINGLEATTRSACTION_SessionTerminate, ZelStringCStr(&s->sid), a) == nullptr) return false;
    bool sent = false;
    ZelJingleReasonCode code;
    const ZelJingleReasonCode *made = why == ZEL_SESSIONREASON_ConnectionFailure ? ZelJingleReasonCodeConstructConnectivityError(&code, 0, a)
                                      : why == ZEL_SESSIONREASON_NoResponse      ? ZelJingleReasonCodeConstructTimeout(&code, 0, a)
                                      : why == ZEL_SESSIONREASON_Unauthorized    ? ZelJingleReasonCodeConstructSecurityError(&code, 0, a)
                                                                                 : ZelJingleReasonCodeConstructSuccess(&code, 0, a);
    if (made != nullptr) {
        ZelJingleReasonElement reason;
        if (ZelJingleReasonElementConstructWithValues(&reason, &code, a) != nullptr) {
            // The handler keeps a reference on the session, so it lives until the peer's answer or
            // the lack of one has been seen, even if the application lets go of it at once.
            sent = ZelJingleSetReason(&j, &reason) != nullptr && SendJingle(s, &j, OnTerminateAck);
            ZelJingleReasonElementDestruct(&reason);
        }
        ZelJingleReasonCodeDestruct(&code);
    }
    ZelJingleDestruct(&j);
    return sent;
}

// content-add, -remove or -modify of the given sources and connections.
bool SendContentUpdate(Session *s, ZelJingleAttrsAction action, const ZelVector_ZelSource *sources,
                       const ZelVector_ZelConnection *connections)
{
    // Packs the changed sources and connections into capabilities of their own, so the same
    // conversion and renaming serve for an update as for a whole offer. The mutex is not held
    // while sending.
    ZelAllocator *a = s->allocator;
    bool sent = false;
    ZelCapabilities c;
    if (ZelCapabilitiesConstructWithValues(&c, sources, connections, 0, 0, a) != nullptr) {
        ZelJingle j;
        if (ZelJingleConstructWithValues(&j, action, ZelStringCStr(&s->sid), a) != nullptr) {
            ZelVector_ZelJingleContent contents;
            bool built = true;
            if (ContentsFor(s, &contents, &c) != nullptr) {
                built = ZelJingleSetContent(&j, &contents) != nullptr;
                ZelVector_ZelJingleContentDestruct(&contents);
            }
            sent = built && SendJingle(s, &j, OnContentAck);
            ZelJingleDestruct(&j);
        }
        ZelCapabilitiesDestruct(&c);
    }
    if (sent) {
        ZEL_LOG_INFO(Category(), kFile, "Sent a %s. %s", ZelJingleAttrsActionGetString(action), Tag(s));
    } else {
        ZEL_LOG_DEBUG(Category(), kFile, "Terminating session as SendContentAdd failed. %s", Tag(s));
        // An update that could not be sent leaves the two sides with different pictures of the
        // call, so the session ends. The false result then tells SetKeptCapabilities not to send
        // the actions that were still to come.
        ZelJingleSessionDoTerminate(s, ZEL_SESSIONREASON_NoResponse, true);
    }
    return sent;
}

// Answers the peer's update. An accept carries the contents of all local capabilities, a reject
// carries none and names just the session.
void SendAcceptReject(Session *s, bool accept)
{
    ZelAllocator *a = s->allocator;
    const ZelJingleAttrsAction action = accept ? ZEL_JINGLEATTRSACTION_ContentAccept : ZEL_JINGLEATTRSACTION_ContentReject;
    bool sent = false;
    ZelJingle j;
    if (ZelJingleConstructWithValues(&j, action, ZelStringCStr(&s->sid), a) != nullptr) {
        bool built = true;
        if (accept) {
            // The lock covers only the building of the contents and ends with this block;
            // SendJingle takes the mutex for itself and must not be entered with it held.
            Guard g(s);
            ZelVector_ZelJingleContent contents;
            if (ContentsFor(s, &contents, &s->localCapabilities) != nullptr) {
                built = ZelJingleSetContent(&j, &contents) != nullptr;
                ZelVector_ZelJingleContentDestruct(&contents);
            }
        }
        // No handler is given, so no reference is taken and the peer's IQ answer to this message
        // has no effect on the session.
        sent = built && SendJingle(s, &j, nullptr);
        ZelJingleDestruct(&j);
    }
    if (sent) {
        ZEL_LOG_INFO(Category(), kFile, "Sent a %s. %s", accept ? "content-accept" : "content-reject", Tag(s));
    } else {
        ZEL_LOG_DEBUG(Category(), kFile, "Terminating session as SendAcceptReject failed. %s", Tag(s));
        ZelJingleSessionDoTerminate(s, ZEL_SESSIONREASON_NoResponse, true);
    }
}

// ---- answers to what the session sent ----

void OnInitiateAck(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    // An ack only says that the offer arrived; the session stays in Initiating until ProcessAccept
    // sees the peer's session-accept. An error or no answer ends it and tells the listener.
    auto *s = static_cast<Session *>(data);
    ZelUint condition = 0;
    std::string serverText;
    switch (Outcome(response, &condition, &serverText)) {
    case 0: ZEL_LOG_INFO(Category(), kFile, "Received an initiate-ack. %s", Tag(s)); break;
    case 1: {
        ZEL_LOG_INFO(Category(), kFile, "Received an initiate-nack. %s", Tag(s));
        {
            // What ends the call, as its user reads it: the peer's address and the server's word.
            std::string peer;
            {
                Guard g(s);
                peer = ZelStringCStr(&s->remoteJid);
            }
            // The server's own words, when it gave some, say why (a server that does not talk
            // to other domains answers "not-allowed" with that reason in its text).
            const std::string words = serverText.empty() ? std::string() : ": " + serverText;
            ZEL_LOG_WARNING(Category(), kFile, "Call to %s refused: %s (%s%s)", peer.c_str(),
                            condition == kItemNotFound || condition == kRecipientUnavailable || condition == kServiceUnavailable ||
                                    condition == kGone || condition == kJidMalformed || condition == kRemoteServerNotFound
                                ? "no such peer, or it is not there"
                                : "the peer or its server refused the call",
                            condition != 0 ? ZelXmppStanzaErrorCodeGetChoiceString(static_cast<ZelInt32>(condition)) : "no condition",
                            words.c_str());
        }
        ZEL_LOG_DEBUG(Category(), kFile, "Terminating session on initiate nack. %s", Tag(s));
        // The starting value stands for conditions not listed below, and for an error with no
        // condition. For example "forbidden" becomes Unauthorized and "item-not-found" becomes
        // ConnectionFailure, while "bad-request" keeps this value, as it points to what this side
        // sent.
        ZelInt reason = ZEL_SESSIONREASON_MiscLocalError;
        switch (condition) {
        case kFeatureNotImplemented:
        case kInternalServerError: reason = ZEL_SESSIONREASON_MiscRemoteError; break;
        case kForbidden:
        case kNotAuthorized:
        case kNotAllowed: reason = ZEL_SESSIONREASON_Unauthorized; break;
        case kGone:
        case kItemNotFound:
        case kJidMalformed:
        case kRecipientUnavailable:
        // A domain that does not exist (or that its server cannot find) holds no peer either:
        // the call could not be connected, which is nothing this side did wrong.
        case kRemoteServerNotFound:
        case kServiceUnavailable: reason = ZEL_SESSIONREASON_ConnectionFailure; break;
        default: break;
        }
        ZelJingleSessionDoTerminate(s, reason, true);
        break;
    }
    default: {
        std::string peer;
        {
            Guard g(s);
            peer = ZelStringCStr(&s->remoteJid);
        }
        ZEL_LOG_WARNING(Category(), kFile, "Call to %s ended: no answer to its offer", peer.c_str());
        ZEL_LOG_DEBUG(Category(), kFile, "Terminating session on initiate nack. %s", Tag(s));
        ZelJingleSessionDoTerminate(s, ZEL_SESSIONREASON_NoResponse, true);
        break;
    }
    }
    // Gives back the reference SendJingle took for this handler. It may be the last one, so
    // nothing may use `s` after it; the same holds at the end of the other handlers.
    Release(s);
}

void OnAcceptAck(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    // Accept has already made the session Active, so an ack changes nothing here. An error means
    // that the peer did not take the answer, and the session it believes in is not this one: it
    // ends as a protocol violation.
    auto *s = static_cast<Session *>(data);
    ZelUint condition = 0;
    switch (Outcome(response, &condition)) {
    case 0: ZEL_LOG_INFO(Category(), kFile, "Received an accept-ack. %s", Tag(s)); break;
    case 1:
        ZEL_LOG_INFO(Category(), kFile, "Received an accept-nack. %s", Tag(s));
        ZEL_LOG_DEBUG(Category(), kFile, "Terminating session on accept nack. %s", Tag(s));
        ZelJingleSessionDoTerminate(s, ZEL_SESSIONREASON_ProtocolViolation, true);
        break;
    default:
        ZEL_LOG_DEBUG(Category(), kFile, "Terminating session on accept nack. %s", Tag(s));
        ZelJingleSessionDoTerminate(s, ZEL_SESSIONREASON_NoResponse, true);
        break;
    }
    Release(s);
}

void OnTerminateAck(ZelTransaction *, const ZelXmppIq *, void *data)
{
    // The response is not looked at: an ack, an error and silence all mean that the termination is
    // over, as this side has nothing more to ask.
    auto *s = static_cast<Session *>(data);
    ZelInt32 was;
    {
        Guard g(s);
        was = s->state;
        s->state = ZEL_JINGLESESSIONSTATE_Terminated;
    }
    // Only a session that was still waiting reports its completion. If StopSession or
    // ZelJingleSessionDoTerminate got there first, the state is already Terminated and the
    // listener and the service have been dealt with, so just the reference is given back.
    if (was == ZEL_JINGLESESSIONSTATE_Terminating) {
        Notify(s, [s](ZelSignalingSessionListener *l) { (*l)->SessionTerminateCompleted(l, &s->iface); });
        DropFromService(s);
        ZEL_LOG_INFO(Category(), kFile, "Received a terminate-ack. %s", Tag(s));
    }
    Release(s);
}

void OnContentAck(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    // This is the answer to the IQ and not to the update. The peer's decision comes later as a
    // content-accept or content-reject through ProcessContentAnswer, so a plain ack leaves the
    // outgoing update pending.
    auto *s = static_cast<Session *>(data);
    ZelUint condition = 0;
    switch (Outcome(response, &condition)) {
    case 0: ZEL_LOG_INFO(Category(), kFile, "Received a content-update-ack. %s", Tag(s)); break;
    case 1:
        ZEL_LOG_INFO(Category(), kFile, "Received a content-update-nack. %s", Tag(s));
        ZEL_LOG_DEBUG(Category(), kFile, "Terminating session on content-update-nack. %s", Tag(s));
        ZelJingleSessionDoTerminate(s, ZEL_SESSIONREASON_ProtocolViolation, true);
        break;
    default:
        ZEL_LOG_DEBUG(Category(), kFile, "Terminating session on content-update-nack. %s", Tag(s));
        ZelJingleSessionDoTerminate(s, ZEL_SESSIONREASON_NoResponse, true);
        break;
    }
    Release(s);
}

// ---- received actions ----

struct Received {
    // The pointers borrow from the request being processed, so the struct lives no longer than one
    // call of ZelJingleSessionProcessJingle and nothing in it may be kept in the session without a
    // copy.
    const ZelString *from; // empty when absent
    const ZelString *to;   // NULL when absent
    const ZelJingle *jingle;
    const ZelJingleS0Impl *body;
    bool isFocus;
};

// Null means that the action carried no content element, which callers treat differently from
// contents they can walk.
const ZelVector_ZelJingleContent *ContentsOf(const Received &r) { return (r.body->presence[0] & 1u) != 0 ? &r.body->content : nullptr; }

void Refuse(Session *s, ZelXmppIq *response, ZelUint condition)
{
    (void)ZelXmppSetIqError(response, condition, ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel, s->allocator);
}

// ---- what a peer's action may say ----
// Every action is checked before it is acted on: one out of turn is answered "unexpected-request"
// with XEP-0166's "out-of-order", one that names contents or sources wrongly "bad-request"; a
// refused action changes nothing.

bool Listed(const ZelString *list, std::string_view word)
{
    // The list has the form " a b ", with a space on each side of a word, so a word is found
    // whole: "1" is not found in " 12 " because a 2 follows it, and the search goes on to later
    // places.
    if (word.empty()) return false;
    const std::string_view text = ZelStringCStr(list);
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1))
        if (at > 0 && text[at - 1] == ' ' && at + word.size() < text.size() && text[at + word.size()] == ' ') return true;
    return false;
}

// Adds the word to the " a b " list (under the mutex).
void List(ZelString *list, std::string_view word)
{
    // Duplicates and empty words are dropped. The first word also brings the leading space: adding
    // "1" to an empty list gives " 1 ", adding "2" then gives " 1 2 ". Listed depends on this
    // form.
    if (word.empty() || Listed(list, word)) return;
    if (ZelStringLength(list) == 0) (void)ZelStringAppendCStr(list, " ");
    const std::string added = std::string(word) + ' ';
    (void)ZelStringAppendCStr(list, added.c_str());
}

// Puts the stanza error first and then adds the Jingle condition inside it. If the inner one
// cannot be made, the peer still gets the plain "unexpected-request".
void RefuseOutOfOrder(Session *s, ZelXmppIq *response)
{
    ZelXmppStanzaError *error = ZelXmppSetIqError(response, kUnexpectedRequest, ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel, s->allocator);
    ZelJingleErrorCode code;
    if (error != nullptr && ZelJingleErrorCodeConstructOutOfOrder(&code, 0, s->allocator) != nullptr) {
        (void)ZelXmppStanzaErrorSetJingleError(error, &code);
        ZelJingleErrorCodeDestruct(&code);
    }
}

bool HasConnection(const ZelCapabilities *c, ZelUint32 id)
{
    if (!c->hasConnections) return false;
    for (const ZelConnection *k = c->connections.begin; k != c->connections.end; ++k)
        if (k->id == id) return true;
    return false;
}

// The connection id a content name stands for (its own, or the one a peer's name was given).
bool IdOfContent(Session *s, std::string_view name, ZelUint32 *id)
{
    // The name as a number comes first and the map second, the same order as in RenameReceived, so
    // a number is never taken for a peer's chosen name.
    if (IdOfName(name, id)) return true;
    const ZelProperty *mapped = MappedName(s, name);
    return mapped != nullptr && IdOfName(ZelStringCStr(&mapped->value), id);
}

// A content of the session's, not removed: one the initiate offered, one of a connection either
// side has, or the system's content of sources alone ("audio", "video").
bool KnownContent(Session *s, std::string_view name)
{
    ZelUint32 id = 0;
    const bool hasId = IdOfContent(s, name, &id);
    // Asked before anything else, because a removed content may still stand in the list of the
    // initiator's names or in the map. Without this step a peer could go on to modify a content
    // that has left the session.
    if (hasId && Listed(&s->removedContents, std::to_string(id))) return false;
    if (name == "audio" || name == "video" || Listed(&s->initiatorContents, name)) return true;
    return hasId && (HasConnection(&s->localCapabilities, id) || HasConnection(&s->remoteCapabilities, id) || MappedName(s, name) != nullptr);
}

// A content that only names itself, as XEP-0166's content-remove and content-reject write it.
bool Bare(const ZelJingleContent *c) { return !ZelJingleContentS0HasDescription(&ZelJingleContentGetImpl_(c)->S0); }

// True only for a list with at least one content in it: a missing or empty list is not a removal
// of whole contents.
bool AllBare(const Received &r)
{
    const ZelVector_ZelJingleContent *contents = ContentsOf(r);
    if (contents == nullptr || contents->begin == contents->end) return false;
    for (const ZelJingleContent *c = contents->begin; c != contents->end; ++c)
        if (!Bare(c)) return false;
    return true;
}

// Declared here because LeftOutOfTheAnswer needs it before its body appears.
ZelUint32 KnownContentId(Session *s, const std::string &name);

// Contents of this side's initiate that the peer's answer left out, each named bare: a standard
// peer rejects them so (under the mutex).
bool LeftOutOfTheAnswer(Session *s, const Received &r)
{
    if (!AllBare(r)) return false;
    const ZelVector_ZelJingleContent *contents = ContentsOf(r);
    for (const ZelJingleContent *c = contents->begin; c != contents->end; ++c) {
        const std::string name = ZelStringCStr(&ZelJingleContentAttrsGetImpl_(&ZelJingleContentGetImpl_(c)->attrs)->name);
        // A content qualifies when it was in this side's initiate and the peer's answer gave no
        // connection for it. If "1" and "2" were offered and only "1" was answered, a rejection of
        // "2" passes and a rejection of "1" does not.
        if (!Listed(&s->initiatorContents, name) || KnownContentId(s, name) != 0) return false;
    }
    return true;
}

// Why the action cannot be taken, or NULL when it can (under the mutex); *outOfOrder tells the
// kind of refusal.
const char *Misfit(Session *s, ZelJingleAttrsAction action, const Received &r, bool *outOfOrder)
{
    *outOfOrder = true;
    // The first half judges the moment, with `outOfOrder` set; the second half judges the
    // contents, with it cleared. Nothing in the session is changed, so a refusal leaves no trace.
    // The returned text is used for the log.
    const bool active = s->state == ZEL_JINGLESESSIONSTATE_Active;
    switch (action) {
    case ZEL_JINGLEATTRSACTION_SessionInitiate:
        if (s->state != ZEL_JINGLESESSIONSTATE_Idle) return "a second initiate";
        break;
    case ZEL_JINGLEATTRSACTION_SessionAccept:
        if (s->state != ZEL_JINGLESESSIONSTATE_Initiating) return "an accept with no offer of this side's waiting";
        break;
    case ZEL_JINGLEATTRSACTION_ContentAdd:
    case ZEL_JINGLEATTRSACTION_ContentModify:
        if (!active) return "a content update before the session is active";
        break;
    case ZEL_JINGLEATTRSACTION_ContentRemove:
        // A peer may take back a content of the offer before its answer.
        if (!active && !(AllBare(r) && (s->state == ZEL_JINGLESESSIONSTATE_Initiating || s->state == ZEL_JINGLESESSIONSTATE_Authorizing)))
            return "a content removal before the session is active";
        break;
    case ZEL_JINGLEATTRSACTION_ContentAccept:
    case ZEL_JINGLEATTRSACTION_ContentReject:
        // One update can send up to three actions, and the first answer to it clears the pending
        // flag. The count of owed answers keeps the later ones in turn: after an add and a modify,
        // two are owed, and the second answer still finds one left.
        if ((!s->outUpdatePending || s->outUpdateState != ZEL_JINGLEUPDATESTATE_WaitRemoteAccept) && s->answersOwed == 0) {
            // A standard peer may reject the contents of the offer it answered without: they go
            // for good, as a removal's would.
            if (action == ZEL_JINGLEATTRSACTION_ContentReject && active && LeftOutOfTheAnswer(s, r)) break;
            return "an answer with no update of this side's waiting";
        }
        break;
    case ZEL_JINGLEATTRSACTION_TransportAccept:
    case ZEL_JINGLEATTRSACTION_TransportReject: return "a transport answer, and this side never replaces a transport";
    default: break;
    }
    *outOfOrder = false;
    const ZelVector_ZelJingleContent *contents = ContentsOf(r);
    if (contents == nullptr) return nullptr;
    // These four actions speak about contents that must exist already. New contents are not asked
    // for here, and the names in a transport-info are checked by ProcessTransportInfo, which also
    // knows about candidates that come before the answer.
    const bool namesKnown = action == ZEL_JINGLEATTRSACTION_ContentModify || action == ZEL_JINGLEATTRSACTION_ContentRemove ||
                            action == ZEL_JINGLEATTRSACTION_ContentAccept || action == ZEL_JINGLEATTRSACTION_ContentReject;
    // Both lists live across the whole loop, so a source is refused as a duplicate even when its
    // two descriptions stand in different contents.
    std::vector<std::string> names, sources;
    for (const ZelJingleContent *c = contents->begin; c != contents->end; ++c) {
        const ZelJingleContentAttrsImpl *attrs = ZelJingleContentAttrsGetImpl_(&ZelJingleContentGetImpl_(c)->attrs);
        const std::string name = ZelStringCStr(&attrs->name);
        if (name.empty()) return "a content with no name";
        if (std::find(names.begin(), names.end(), name) != names.end()) return "a content named twice";
        names.push_back(name);
        // XEP-0166: a content is named by its creator and its name together.
        if (attrs->creator != ZEL_JINGLECONTENTATTRSCREATOR_Initiator && attrs->creator != ZEL_JINGLECONTENTATTRSCREATOR_Responder)
            return "a content of neither party";
        if (attrs->creator == ZEL_JINGLECONTENTATTRSCREATOR_Responder && Listed(&s->initiatorContents, name))
            return "a content of the initiator's said to be the responder's";
        if (namesKnown && !KnownContent(s, name)) return "a content the session does not have";
        ZelUint32 id = 0;
        if (action == ZEL_JINGLEATTRSACTION_ContentAdd && IdOfName(name, &id) && HasConnection(&s->remoteCapabilities, id))
            return "a content added a second time";
        if (Bare(c)) {
            // A trickled candidate's content names its transport alone.
            if (action != ZEL_JINGLEATTRSACTION_ContentRemove && action != ZEL_JINGLEATTRSACTION_ContentReject &&
                action != ZEL_JINGLEATTRSACTION_TransportInfo)
                return "a content with no description";
            // A bare content has no description, so the source check below would have nothing to
            // read.
            continue;
        }
        const ZelJingleRtpDescriptionImpl *d = ZelJingleRtpDescriptionGetImpl_(&ZelJingleContentS0GetImpl_(&ZelJingleContentGetImpl_(c)->S0)->description);
        const ZelJingleRtpDescriptionS0Impl *ds = ZelJingleRtpDescriptionS0GetImpl_(&d->S0);
        for (const ZelJingleSource *js = ds->Source.begin; js != ds->Source.end; ++js) {
            const std::string source = ZelStringCStr(&ZelJingleSourceAttrsGetImpl_(&ZelJingleSourceGetImpl_(js)->attrs)->name);
            if (std::find(sources.begin(), sources.end(), source) != sources.end()) return "a source described twice";
            sources.push_back(source);
            if (action != ZEL_JINGLEATTRSACTION_ContentAdd || !s->remoteCapabilities.hasSources) continue;
            for (const ZelSource *k = s->remoteCapabilities.sources.begin; k != s->remoteCapabilities.sources.end; ++k)
                if (source == ZelStringCStr(&k->id)) return "a source added that the peer has already";
        }
    }
    return nullptr;
}

// The connection of that id out of the capabilities.
void DropConnection(ZelCapabilities *c, ZelUint32 id)
{
    // Ids are expected once in the list, so the walk ends at the first match; it also has to,
    // since erasing moves the elements `k` was walking over. The flag follows the list: no
    // connection left means hasConnections is false.
    for (ZelConnection *k = c->connections.begin; k != c->connections.end; ++k)
        if (k->id == id) {
            ZelVector_ZelConnectionErase(&c->connections, k);
            break;
        }
    if (ZelVector_ZelConnectionEmpty(&c->connections)) c->hasConnections = false;
}

// The peer removed or rejected these contents: they leave both sides' capabilities and are never
// offered again (under the mutex).
void RemoveForGood(Session *s, const Received &r)
{
    const ZelVector_ZelJingleContent *contents = ContentsOf(r);
    if (contents == nullptr) return;
    for (const ZelJingleContent *c = contents->begin; c != contents->end; ++c) {
        // A content that comes with a description is about its sources, not about the whole
        // content, so it stays.
        if (!Bare(c)) continue;
        const std::string name = ZelStringCStr(&ZelJingleContentAttrsGetImpl_(&ZelJingleContentGetImpl_(c)->attrs)->name);
        ZelUint32 id = 0;
        if (!IdOfContent(s, name, &id)) continue;
        // Kept by connection id and not by the peer's name, because WithoutRemoved compares it
        // with this side's connections. If the peer's "video" stands for 2, the list gains "2",
        // and connection 2 is taken out of capabilities set later.
        List(&s->removedContents, std::to_string(id));
        DropConnection(&s->localCapabilities, id);
        DropConnection(&s->remoteCapabilities, id);
        ZEL_LOG_INFO(Category(), kFile, "Content %s removed by the peer. %s", name.c_str(), Tag(s));
    }
}

// The capabilities without the contents the peer removed: `copy` is constructed when the result
// is it (under the mutex).
const ZelCapabilities *WithoutRemoved(Session *s, const ZelCapabilities *in, ZelCapabilities *copy, bool *copied)
{
    *copied = false;
    // With nothing removed yet, the usual case, the caller's object is handed back and no copy is
    // made. `copied` tells the caller whether `copy` was constructed and has to be destroyed.
    if (ZelStringLength(&s->removedContents) == 0 || !in->hasConnections) return in;
    if (ZelCapabilitiesConstructCopy(copy, in) == nullptr) return in;
    *copied = true;
    for (ZelConnection *k = copy->connections.begin; k != copy->connections.end;) {
        if (Listed(&s->removedContents, std::to_string(k->id))) {
            // The erase gives back the next element, so `k` moves on only in the other branch;
            // stepping here too would pass over a connection.
            k = ZelVector_ZelConnectionErase(&copy->connections, k);
        } else {
            ++k;
        }
    }
    if (ZelVector_ZelConnectionEmpty(&copy->connections)) copy->hasConnections = false;
    return copy;
}

// The remote's offer of an initiate or accept into the session (under its mutex).
void TakeOffer(Session *s, const Received &r)
{
    // Shared by ProcessInitiate and ProcessAccept. The capabilities are read into a local first
    // and assigned whole, so when the contents cannot be read the session keeps what it had.
    ZelCapabilities remote;
    if (RemoteOf(s, ContentsOf(r), &remote) != nullptr) {
        // A peer that names its protocol identities (the system's own extension) speaks the
        // system's source requests too, whether or not it has sources yet.
        if ((r.body->presence[0] & 32u) != 0 && !ZelVector_ZelProtocolIdentityEmpty(&r.body->id)) remote.complete = true;
        if (ZelCapabilitiesAssign(&s->remoteCapabilities, &remote) == nullptr)
            ZEL_LOG_ERROR(Category(), kFile, "Remote capabilities not taken: out of memory. %s", Tag(s));
        ZelCapabilitiesDestruct(&remote);
    }
    s->remoteFocus = r.isFocus;
    // A peer that gives no display name is shown by the address it sent from; `from` is empty, not
    // null, when the request had none.
    const bool named = (r.body->presence[0] & 16u) != 0;
    if (ZelStringAssign(&s->remoteName, named ? &r.body->name : r.from) == nullptr)
        ZEL_LOG_ERROR(Category(), kFile, "Remote name not taken: out of memory. %s", Tag(s));
    if ((r.body->presence[0] & 32u) != 0) {
        for (ZelSizeT n = 0; n < ZelVector_ZelProtocolIdentitySize(&r.body->id); ++n) {
            const ZelProtocolIdentityS0Impl *id =
                ZelProtocolIdentityS0GetImpl_(&ZelProtocolIdentityGetImpl_(ZelVector_ZelProtocolIdentityAt(&r.body->id, n))->content);
            ZelIdentity identity;
            // When memory runs out the identities read so far are kept and the rest are left out;
            // the offer itself still stands.
            if (ZelIdentityConstruct(&identity, ZelStringCStr(&id->name), ZelStringCStr(&id->version), s->allocator) == nullptr) break;
            (void)ZelVector_ZelIdentityPushBack(&s->remoteIdentities, &identity);
            ZelIdentityDestruct(&identity);
        }
    }
}

// The id of the first remote connection whose encryption gave no key this side accepts (every
// crypto line refused, or none given): media keyed so cannot be protected, nor read. -1 when
// every connection is keyed or asks for no encryption.
ZelInt64 UnkeyedConnection(const ZelCapabilities *remote)
{
    // The result is 64 bits wide so that any 32-bit connection id fits beside the -1 for "none". A
    // connection without an srtp block asked for no encryption and passes; one with the block but
    // an empty key list does not.
    if (!remote->hasConnections) return -1;
    for (const ZelConnection *c = remote->connections.begin; c != remote->connections.end; ++c)
        if (c->srtp != nullptr && ZelVector_ZelMasterKeyEmpty(&c->srtp->masterKeys)) return c->id;
    return -1;
}

// An answer, offer or content update whose keying is refused ends the session: the remote hears
// "security-error", the listener (when there is one) the reason that goes with it, and nothing
// more (the terminate's ack completes the session quietly). `what` names the refused request.
void RefuseAnswer(Session *s, ZelInt64 connection, const char *what = "Accept")
{
    // The callers have set the state to Terminating and let go of the mutex. The order matters:
    // the peer is told first, then the listener, and then the listener is taken out so that the
    // terminate's ack does not report a second end.
    ZEL_LOG_WARNING(Category(), kFile, "%s refused: no crypto line of content %lld is acceptable, terminating the session. %s", what,
                    static_cast<long long>(connection), Tag(s));
    const bool sent = SendTerminate(s, ZEL_SESSIONREASON_Unauthorized);
    if (sent) ZEL_LOG_INFO(Category(), kFile, "Sent a terminate. %s", Tag(s));
    Notify(s, [s](ZelSignalingSessionListener *l) { (*l)->SessionTerminated(l, &s->iface, ZEL_SESSIONREASON_Unauthorized); });
    {
        Guard g(s);
        s->listener = nullptr;
    }
    // With no terminate on its way no ack will come to finish the session, so it is ended here,
    // without reporting, as the listener has already been told.
    if (!sent) ZelJingleSessionDoTerminate(s, ZEL_SESSIONREASON_Unauthorized, false);
}

void ProcessInitiate(Session *s, const Received &r, ZelXmppIq *response)
{
    ZelInt64 unkeyed;
    {
        Guard g(s);
        // Asked again although Misfit has looked at the state: the mutex was free between that
        // check and this one, and another thread may have moved the session.
        if (s->state != ZEL_JINGLESESSIONSTATE_Idle) {
            Refuse(s, response, kUnexpectedRequest);
            return;
        }
        // The address the peer called becomes this side's own and is the sender address of later
        // requests. This is done before the offer is taken, so a failure leaves the session Idle.
        if (r.to != nullptr && ZelStringAssign(&s->localJid, r.to) == nullptr) {
            Refuse(s, response, kResourceConstraint);
            return;
        }
        TakeOffer(s, r);
        if (const ZelVector_ZelJingleContent *offered = ContentsOf(r))
            for (const ZelJingleContent *c = offered->begin; c != offered->end; ++c)
                List(&s->initiatorContents, ZelStringCStr(&ZelJingleContentAttrsGetImpl_(&ZelJingleContentGetImpl_(c)->attrs)->name));
        unkeyed = UnkeyedConnection(&s->remoteCapabilities);
        // State and offer change under the same lock. In Authorizing the application may read the
        // remote capabilities, set a listener and accept; an offer without usable keys goes
        // straight to Terminating, and these steps are refused or have no offer to answer.
        s->state = unkeyed >= 0 ? ZEL_JINGLESESSIONSTATE_Terminating : ZEL_JINGLESESSIONSTATE_Authorizing;
        ZEL_LOG_INFO(Category(), kFile, "Received a new initiate for session from %s", ZelStringCStr(r.from));
    }
    // An offer whose media cannot be keyed is never put to the application: the initiate is
    // acknowledged and the session ended with a security error, as a refused answer is.
    if (unkeyed >= 0) {
        RefuseAnswer(s, unkeyed, "Initiate");
        return;
    }
    ZelXmppService *service = HoldService(s);
    // Called without the mutex, so the application can use the session from inside the callback.
    // The 6 stands for a service that is already gone; it lies past the end of the table below and
    // so gives "bad-request".
    const ZelInt verdict = service != nullptr ? ZelXmppServiceNotifySessionInitiated(service, &s->iface, r.isFocus) : 6;
    if (service != nullptr) ZelXmppServiceRemoveReference(service);
    if (verdict == 0) return;
    bool wasAuthorizing;
    {
        Guard g(s);
        // The application may have ended the session during the callback. Only a session still in
        // Authorizing is closed and taken out of the service here, so the work is not done twice.
        wasAuthorizing = s->state == ZEL_JINGLESESSIONSTATE_Authorizing;
        if (wasAuthorizing) s->state = ZEL_JINGLESESSIONSTATE_Terminated;
    }
    ZEL_LOG_DEBUG(Category(), kFile, "Initiated callback returned failure, terminating session. %s", Tag(s));
    if (wasAuthorizing) DropFromService(s);
    // Indexed by the verdict: 1 answers "not-authorized", 5 "resource-constraint". The entry at 0
    // is not reached, as verdict 0 has returned above, and numbers outside the table fall back to
    // "bad-request".
    static constexpr ZelUint kByVerdict[6] = {kBadRequest, kNotAuthorized, kRecipientUnavailable, kBadRequest, kRecipientUnavailable,
                                              kResourceConstraint};
    Refuse(s, response, verdict > 0 && verdict < 6 ? kByVerdict[verdict] : kBadRequest);
}

// Declared ahead of its body, which stands with the other candidate functions further down.
int TakeEarlyCandidates(Session *s);

void ProcessAccept(Session *s, const Received &r)
{
    // Constructed only when TakePostponed says so; `hasPostponed` decides both its use and its
    // destruction.
    ZelCapabilities postponed;
    bool hasPostponed = false;
    ZelInt64 unkeyed;
    {
        Guard g(s);
        if (s->state != ZEL_JINGLESESSIONSTATE_Initiating) {
            ZEL_LOG_ERROR(Category(), kFile, "Received accept for initiate in an invalid state (%s). %s",
                          ZelJingleSessionStateGetString(s->state), Tag(s));
            return;
        }
        // The answer has to be taken before the early candidates, since those are added to the
        // connections that the answer brings. Both happen before the listener hears of the accept,
        // so it reads a complete set.
        TakeOffer(s, r);
        ZEL_LOG_INFO(Category(), kFile, "Received accept for initiate. %s", Tag(s));
        unkeyed = UnkeyedConnection(&s->remoteCapabilities);
        s->state = unkeyed >= 0 ? ZEL_JINGLESESSIONSTATE_Terminating : ZEL_JINGLESESSIONSTATE_Active;
        if (unkeyed < 0 && !ZelVector_ZelConnectionEmpty(&s->earlyCandidates)) {
            const int early = TakeEarlyCandidates(s);
            ZEL_LOG_INFO(Category(), kFile, "The answer takes %d candidates trickled before it. %s", early, Tag(s));
        }
        // Not asked for when the session is about to end, so that no copy is made that nobody
        // would destroy.
        if (unkeyed < 0) hasPostponed = TakePostponed(s, &postponed);
    }
    if (unkeyed >= 0) {
        RefuseAnswer(s, unkeyed);
        return;
    }
    Notify(s, [s](ZelSignalingSessionListener *l) { (*l)->SessionAccepted(l, &s->iface); });
    if (hasPostponed) {
        // Capabilities the application set while the offer was out are applied only now, after
        // SessionAccepted. The session is Active by this time, so they start an ordinary content
        // update. The mutex is free, as this sends.
        s->iface.ops->SetLocalCapabilities(&s->iface, &postponed);
        ZelCapabilitiesDestruct(&postponed);
    }
}

// The session reason a terminate's XEP-0166 reason gives where it is not the peer's ordinary end:
// "connectivity-error" and "failed-transport" say the media could not connect, "timeout" that
// this side went silent, "security-error" that the peer refused this side's keying. false for
// every other reason.
bool TerminateReasonOf(const Received &r, ZelInt *reason)
{
    // Each layer of the reason is optional and is checked before the next is read. `reason` is
    // left as it was when the result is false, so the caller's own choice stands.
    if ((r.body->presence[0] & 2u) == 0) return false;
    const ZelJingleReasonElementImpl *element = ZelJingleReasonElementGetImpl_(&r.body->reason);
    if (element == nullptr) return false;
    const ZelJingleReasonElementS0Impl *body = ZelJingleReasonElementS0GetImpl_(&element->S0);
    if (body == nullptr || body->reasonCode.sp.object == nullptr) return false;
    switch (ZelJingleReasonCodeGetChoice(&body->reasonCode)) {
    case ZEL_JINGLEREASONCODE_ConnectivityError:
    case ZEL_JINGLEREASONCODE_FailedTransport: *reason = ZEL_SESSIONREASON_ConnectionFailure; return true;
    case ZEL_JINGLEREASONCODE_Timeout: *reason = ZEL_SESSIONREASON_NoResponse; return true;
    case ZEL_JINGLEREASONCODE_SecurityError: *reason = ZEL_SESSIONREASON_Unauthorized; return true;
    default: return false;
    }
}

void ProcessTerminate(Session *s, const Received &r)
{
    ZelInt32 state;
    {
        Guard g(s);
        state = s->state;
    }
    // When both sides hang up at once, this side's terminate is already on its way and its ack
    // completes the session; the peer's request then needs no further step.
    if (state == ZEL_JINGLESESSIONSTATE_Terminating || state == ZEL_JINGLESESSIONSTATE_Terminated) return;
    ZEL_LOG_INFO(Category(), kFile, "Received terminate for session, Terminating the session. %s", Tag(s));
    ZelInt reason = state == ZEL_JINGLESESSIONSTATE_Initiating ? ZEL_SESSIONREASON_RemoteReject : ZEL_SESSIONREASON_RemoteTerminated;
    // A "timeout" before the answer is the callee's own way of not answering.
    ZelInt given = reason;
    // Before the answer a "timeout" stays RemoteReject, while in an active call it becomes
    // NoResponse. A "connectivity-error" gives ConnectionFailure in either state.
    if (TerminateReasonOf(r, &given) && (given != ZEL_SESSIONREASON_NoResponse || state != ZEL_JINGLESESSIONSTATE_Initiating))
        reason = given;
    ZelJingleSessionDoTerminate(s, reason, true);
}

void ProcessContentUpdate(Session *s, ZelJingleAttrsAction action, const Received &r, ZelXmppIq *response)
{
    // XEP-0166's removal of whole contents wants no answer but the IQ's result: the contents go
    // for good, and the listener reads the capabilities left.
    if (action == ZEL_JINGLEATTRSACTION_ContentRemove && AllBare(r)) {
        {
            Guard g(s);
            RemoveForGood(s, r);
        }
        // The last argument is false because the listener has nothing to answer: no incoming
        // update is opened, and AcceptUpdate is not expected.
        Notify(s, [s](ZelSignalingSessionListener *l) { (*l)->RemoteUpdated(l, &s->iface, false); });
        return;
    }
    ZelInt64 unkeyed = -1;
    {
        Guard g(s);
        if (s->state != ZEL_JINGLESESSIONSTATE_Active) return;
        // One incoming update at a time: until AcceptUpdate has answered the last one, another is
        // refused and changes nothing.
        if (s->inUpdateState != ZEL_JINGLEUPDATESTATE_Idle || s->inUpdatePending) {
            ZEL_LOG_ERROR(Category(), kFile, "Received a content update in an invalid IN update state (%s). %s",
                          ZelJingleUpdateStateGetString(s->inUpdateState), Tag(s));
            Refuse(s, response, kBadRequest);
            return;
        }
        // The update now waits in two steps. SetLocalCapabilities moves it from WaitLocalAnswer to
        // WaitLocalAccept, and AcceptUpdate then sends the answer and returns it to Idle.
        s->inUpdateState = ZEL_JINGLEUPDATESTATE_WaitLocalAnswer;
        s->inUpdatePending = true;
        ZEL_LOG_DEBUG(Category(), kFile, "Received a content update. %s", Tag(s));
        // The change goes into the remote capabilities before the listener is told, so it finds
        // the new picture when it asks for them in its callback.
        ZelCapabilities update;
        if (RemoteOf(s, ContentsOf(r), &update) != nullptr) {
            // Added or changed media that cannot be keyed ends the session, as a refused offer does.
            unkeyed = action == ZEL_JINGLEATTRSACTION_ContentRemove ? -1 : UnkeyedConnection(&update);
            if (unkeyed >= 0) {
                // The update is closed again together with the state, because the session ends and
                // no answer to it will be sent.
                s->state = ZEL_JINGLESESSIONSTATE_Terminating;
                s->inUpdateState = ZEL_JINGLEUPDATESTATE_Idle;
                s->inUpdatePending = false;
            } else if (action == ZEL_JINGLEATTRSACTION_ContentAdd) {
                (void)ZelCapabilitiesAdd(&s->remoteCapabilities, &update);
            } else if (action == ZEL_JINGLEATTRSACTION_ContentModify) {
                (void)ZelCapabilitiesMerge(&s->remoteCapabilities, &update, s->allocator);
            } else {
                (void)ZelCapabilitiesRemove(&s->remoteCapabilities, &update);
            }
            ZelCapabilitiesDestruct(&update);
        }
    }
    if (unkeyed >= 0) {
        RefuseAnswer(s, unkeyed, action == ZEL_JINGLEATTRSACTION_ContentAdd ? "Content-add" : "Content-modify");
        return;
    }
    ZEL_LOG_INFO(Category(), kFile, "Calling RemoteUpdated with offer set to TRUE. %s", Tag(s));
    // True marks an offer that wants an answer: the listener's side sets its capabilities and then
    // calls AcceptUpdate.
    Notify(s, [s](ZelSignalingSessionListener *l) { (*l)->RemoteUpdated(l, &s->iface, true); });
}

// Whether the address is among the list's (same transport, address and connection mode).
bool Listed(const ZelVector_ZelTransportAddress *list, const ZelTransportAddress *a)
{
    for (const ZelTransportAddress *x = list->begin; x != list->end; ++x)
        if (x->transport == a->transport && x->connectionMode == a->connectionMode && ZelSocketAddressEqual(&x->address, &a->address))
            return true;
    return false;
}

// The candidates of the update (one content's transport) that the known connection of its id
// lacks, appended component by component (under the mutex); the number appended. Multiplexed,
// RTCP rides on the RTP component's candidates, as the first description of them said.
int AddCandidates(ZelCapabilities *known, const ZelConnection *u)
{
    if (!known->hasConnections) return 0;
    ZelConnection *c = known->connections.begin;
    while (c != known->connections.end && c->id != u->id) ++c;
    if (c == known->connections.end) return 0;
    // Credentials fill a gap but do not replace what is known, so a later message cannot change
    // the username or password that running checks use.
    if (!c->hasUsername && u->hasUsername && ZelStringAssign(&c->username, &u->username) != nullptr) c->hasUsername = true;
    if (!c->hasPassword && u->hasPassword && ZelStringAssign(&c->password, &u->password) != nullptr) c->hasPassword = true;
    int added = 0;
    for (const ZelComponent *uc = u->components.begin; uc != u->components.end; ++uc) {
        // With RTP and RTCP multiplexed the RTCP component takes its candidates from the RTP ones,
        // so separate ones for it are passed over.
        if (c->rtcpMux && uc->id == ZEL_COMPONENT_RTCP) continue;
        // Up to two passes for each component: its own, and the RTCP one for multiplexed media.
        // Two new RTP addresses on such a connection are appended to both components but counted
        // once, as only the pass for the component's own id adds to the number.
        for (const ZelUint32 target : {uc->id, ZelUint32(ZEL_COMPONENT_RTCP)}) {
            if (target == ZEL_COMPONENT_RTCP && target != uc->id && !c->rtcpMux) continue;
            ZelComponent *kc = ZelConnectionGetComponent(c, target);
            if (kc == nullptr) continue;
            for (const ZelTransportAddress *a = uc->addresses.begin; a != uc->addresses.end; ++a)
                if (!Listed(&kc->addresses, a) && ZelVector_ZelTransportAddressPushBack(&kc->addresses, a) && target == uc->id) ++added;
            // For an RTCP component both entries of the list are the same id, so the second pass
            // is cut off.
            if (target == uc->id && uc->id == ZEL_COMPONENT_RTCP) break;
        }
    }
    return added;
}

// The connection id of a content the session has, by the name this side gave it (its
// connection's id) or the peer's name mapped to one (under the mutex); 0 when it has none.
ZelUint32 KnownContentId(Session *s, const std::string &name)
{
    ZelUint32 id = 0;
    // The map is asked first, so a name the peer chose is found even while its id is still
    // provisional. A bare number counts only when the remote side has that connection.
    if (const ZelProperty *p = MappedName(s, name)) return IdOfName(ZelStringCStr(&p->value), &id) ? id : 0;
    if (!IdOfName(name, &id) || !s->remoteCapabilities.hasConnections) return 0;
    for (const ZelConnection *k = s->remoteCapabilities.connections.begin; k != s->remoteCapabilities.connections.end; ++k)
        if (k->id == id) return id;
    return 0;
}

// The connection id of a content of our own offer, by the name it went under; 0 when the offer
// had none of that name (under the mutex).
ZelUint32 OfferedContentId(Session *s, const std::string &name)
{
    // Used before the peer has answered, when the contents can only be looked for among this
    // side's own connections.
    ZelUint32 id = 0;
    if (!IdOfName(name, &id) || !s->localCapabilities.hasConnections) return 0;
    for (const ZelConnection *c = s->localCapabilities.connections.begin; c != s->localCapabilities.connections.end; ++c)
        if (c->id == id) return id;
    return 0;
}

int CandidateCount(const ZelConnection *c)
{
    int n = 0;
    for (const ZelComponent *k = c->components.begin; k != c->components.end; ++k) n += int(ZelVector_ZelTransportAddressSize(&k->addresses));
    return n;
}

// Candidates kept from before the answer join the contents the answer made known (under the
// mutex); the number that were new.
int TakeEarlyCandidates(Session *s)
{
    int added = 0;
    // Each kept connection is matched by id. Candidates for a content that the answer left out
    // find no connection and go with the list when it is cleared.
    for (const ZelConnection *c = s->earlyCandidates.begin; c != s->earlyCandidates.end; ++c) added += AddCandidates(&s->remoteCapabilities, c);
    ZelVector_ZelConnectionClear(&s->earlyCandidates);
    return added;
}

// A peer's later candidates (trickle ICE, XEP-0176): added to the candidates of the contents
// they name, and, once the session stands, the listener told, so that the running checks of
// those contents take them. A transport-info naming a content the session does not have, or a
// content without a transport, is refused and changes nothing.
void ProcessTransportInfo(Session *s, const Received &r, ZelXmppIq *response)
{
    const ZelVector_ZelJingleContent *contents = ContentsOf(r);
    int added = 0;
    bool active = false;
    {
        Guard g(s);
        if (s->state == ZEL_JINGLESESSIONSTATE_Idle || s->state == ZEL_JINGLESESSIONSTATE_Terminating ||
            s->state == ZEL_JINGLESESSIONSTATE_Terminated)
            return;
        // Before the answer the peer's contents are not known yet, but the candidates name the
        // contents of our offer: they are kept for the answer (XEP-0176 lets a responder trickle
        // as soon as it has the offer).
        const bool early = s->state == ZEL_JINGLESESSIONSTATE_Initiating && !s->remoteCapabilities.hasConnections;
        // Two passes: the first finds an id for each content and may refuse the whole request, the
        // second adds the candidates. Adding on the way would leave half of a refused request in
        // the session. Entry n here belongs to content n below.
        std::vector<ZelUint32> ids;
        for (const ZelJingleContent *c = contents != nullptr ? contents->begin : nullptr; contents != nullptr && c != contents->end; ++c) {
            const ZelJingleContentImpl *ci = ZelJingleContentGetImpl_(c);
            const std::string name = ZelStringCStr(&ZelJingleContentAttrsGetImpl_(&ci->attrs)->name);
            const ZelUint32 id = early ? OfferedContentId(s, name) : KnownContentId(s, name);
            if (id == 0 || !ZelJingleContentS0HasTransport(&ci->S0)) {
                ZEL_LOG_WARNING(Category(), kFile, "Transport-info for a content the session does not have, or without a transport, refused. %s",
                                Tag(s));
                Refuse(s, response, kBadRequest);
                return;
            }
            ids.push_back(id);
        }
        for (std::size_t n = 0; n < ids.size(); ++n) {
            const ZelJingleContentS0Impl *s0 = ZelJingleContentS0GetImpl_(&ZelJingleContentGetImpl_(ZelVector_ZelJingleContentAt(contents, n))->S0);
            ZelConnection update;
            // The media type and the profile are only there to construct the object. AddCandidates
            // reads its id, its credentials and its components, and not those two.
            if (ZelConnectionConstruct(&update, ids[n], ZEL_MEDIATYPE_Audio, ZEL_CONNECTION_PROFILE_AVPF, s->allocator) == nullptr) break;
            if (ZelConnectionReadJingleTransport(&update, &s0->transport, ZelTransportManagerGetDefault())) {
                if (!early) added += AddCandidates(&s->remoteCapabilities, &update);
                else if (ZelVector_ZelConnectionPushBack(&s->earlyCandidates, &update)) added += CandidateCount(&update);
            }
            ZelConnectionDestruct(&update);
        }
        active = s->state == ZEL_JINGLESESSIONSTATE_Active;
        if (early) {
            ZEL_LOG_INFO(Category(), kFile, "Received a transport-info before the answer with %d candidates, kept for it. %s", added,
                         Tag(s));
            return;
        }
    }
    ZEL_LOG_INFO(Category(), kFile, "Received a transport-info with %d new candidates. %s", added, Tag(s));
    // The listener is told only about something new, and only once the session is active; before
    // that it reads the candidates with the capabilities. A repeated transport-info adds nothing
    // and stays silent.
    if (added > 0 && active) Notify(s, [s](ZelSignalingSessionListener *l) { (*l)->RemoteUpdated(l, &s->iface, false); });
}

void ProcessContentAnswer(Session *s, bool accepted, const Received &r, ZelXmppIq *response)
{
    ZelCapabilities postponed;
    bool hasPostponed;
    {
        Guard g(s);
        // Counted down before the checks below, because each answer settles one action even when
        // the update it belongs to is already closed. With two actions sent, the first answer
        // leaves 1 and ends the update, the second leaves 0 and goes out through the next block.
        if (s->answersOwed > 0) --s->answersOwed;
        if (!s->outUpdatePending) {
            // The answer to another action of an update its first answer ended (it changes
            // nothing), or a standard peer's rejection of contents of the offer it answered
            // without (they go for good).
            if (!accepted && LeftOutOfTheAnswer(s, r)) RemoveForGood(s, r);
            ZEL_LOG_INFO(Category(), kFile, "Received a %s with no update of this side's waiting. %s",
                         accepted ? "content-accept" : "content-reject", Tag(s));
            return;
        }
        if (s->outUpdateState != ZEL_JINGLEUPDATESTATE_WaitRemoteAccept) {
            ZEL_LOG_ERROR(Category(), kFile, "Received accept for re-initiate in an invalid OUT update state (%s). %s",
                          ZelJingleUpdateStateGetString(s->outUpdateState), Tag(s));
            Refuse(s, response, kBadRequest);
            return;
        }
        s->outUpdateState = ZEL_JINGLEUPDATESTATE_Idle;
        s->outUpdatePending = false;
        // Taken under the same lock that frees the outgoing side, so capabilities set by another
        // thread are either among the postponed ones or start an update of their own.
        hasPostponed = TakePostponed(s, &postponed);
        // The contents a peer rejects by name are not offered again.
        if (!accepted) RemoveForGood(s, r);
        // An accept may describe the peer's side of the changed contents; these are merged into
        // what is known of it. An accept without contents changes nothing there.
        if (accepted && ContentsOf(r) != nullptr) {
            ZelCapabilities answer;
            if (RemoteOf(s, ContentsOf(r), &answer) != nullptr) {
                (void)ZelCapabilitiesMerge(&s->remoteCapabilities, &answer, s->allocator);
                ZelCapabilitiesDestruct(&answer);
            }
        }
        ZEL_LOG_INFO(Category(), kFile, "Received accept for re-initiate. %s", Tag(s));
    }
    Notify(s, [s, accepted](ZelSignalingSessionListener *l) { (*l)->UpdateCompleted(l, &s->iface, accepted); });
    if (hasPostponed) {
        // Applied after UpdateCompleted, so the listener hears the end of one update before the
        // next one starts. If another update has begun in the meantime, they are postponed once
        // more.
        s->iface.ops->SetLocalCapabilities(&s->iface, &postponed);
        ZelCapabilitiesDestruct(&postponed);
    }
}

// The show parameters of a view source's params (an empty flag word without them).
void ReadShowParameters(const ZelJingleViewSourceImpl *source, ZelSourceShowParameters *p)
{
    // All fields start at zero, so those whose flag is not set have a definite value.
    std::memset(p, 0, sizeof *p);
    const ZelJingleViewSourceS0Impl *body = ZelJingleViewSourceS0GetImpl_(&source->S0);
    if ((body->presence[0] & 1u) == 0) return;
    const ZelJingleViewParametersAttrsImpl *v = ZelJingleViewParametersAttrsGetImpl_(&ZelJingleViewParametersGetImpl_(&body->Params)->attrs);
    const ZelUint32 has = v->presence[0];
    // The schema's bit positions differ from the flags of the result, so each is translated.
    // Width, height and frame rate given (bits 0, 1 and 2) become 0x2 and 0x4, together 0x6. Sizes
    // count only as pairs: a width without a height is left out.
    auto bit = [has](unsigned n) { return ((has >> n) & 1u) != 0; };
    if (bit(5)) p->presence |= 0x1, p->preference = v->preference;
    if (bit(0) && bit(1)) p->presence |= 0x2, p->windowWidth = v->width, p->windowHeight = v->height;
    if (bit(2)) p->presence |= 0x4, p->framesPerSec = v->framerate;
    if (bit(3)) p->presence |= 0x8, p->pixelRate = v->pixelrate;
    if (bit(4)) p->presence |= 0x10, p->bandwidth = v->bandwidth;
    if (bit(7) && bit(8)) p->presence |= 0x20, p->minWindowWidth = v->MinWidth, p->minWindowHeight = v->MinHeight;
    if (bit(9)) p->presence |= 0x40, p->minFramesPerSec = v->MinFrameRate;
    if (bit(10)) p->presence |= 0x80, p->minPixelRate = v->MinPixelRate;
    if (bit(11)) p->presence |= 0x100, p->minBandwidth = v->MinBandwidth;
    if (bit(6)) p->presence |= 0x200, p->temporalSpatialTradeoff = v->tsto;
}

// A session-info without a view, or a view without sources, is let pass without effect. Each
// source is told to the listener on its own and in order, with the mutex free.
void ProcessView(Session *s, const Received &r)
{
    if ((r.body->presence[0] & 4u) == 0) return;
    const ZelJingleViewS0Impl *view = ZelJingleViewS0GetImpl_(&ZelJingleViewGetImpl_(&r.body->view)->S0);
    if ((view->presence[0] & 1u) == 0) return;
    for (ZelSizeT n = 0; n < ZelVector_ZelJingleViewSourceSize(&view->Source); ++n) {
        const ZelJingleViewSourceImpl *source = ZelJingleViewSourceGetImpl_(ZelVector_ZelJingleViewSourceAt(&view->Source, n));
        const ZelJingleViewSourceAttrsImpl *attrs = ZelJingleViewSourceAttrsGetImpl_(&source->attrs);
        if ((attrs->presence[0] & 1u) == 0) continue;
        if (attrs->enable) {
            ZelSourceShowParameters parameters;
            ReadShowParameters(source, &parameters);
            // The id and the parameters belong to the request and to this loop, so the listener
            // may use them during the call but has to copy what it keeps.
            Notify(s, [s, attrs, &parameters](ZelSignalingSessionListener *l) {
                (*l)->SourceShowRequested(l, &s->iface, &attrs->id, &parameters);
            });
        } else {
            Notify(s, [s, attrs](ZelSignalingSessionListener *l) { (*l)->SourceHideRequested(l, &s->iface, &attrs->id); });
        }
    }
}

// ---- view commands sent ----

bool SetParams(ZelJingleViewParameters *v, const ZelSourceShowParameters *p)
{
    // The inverse of ReadShowParameters: each flag writes its field, and the flags for a window
    // size write two. The first setter that fails stops the rest, and the caller then drops the
    // whole element.
    const ZelUint32 f = p->presence;
    bool ok = true;
    if (ok && (f & 0x1)) ok = ZelJingleViewParametersSetPreference(v, p->preference) != nullptr;
    if (ok && (f & 0x2))
        ok = ZelJingleViewParametersSetWidth(v, p->windowWidth) != nullptr && ZelJingleViewParametersSetHeight(v, p->windowHeight) != nullptr;
    if (ok && (f & 0x4)) ok = ZelJingleViewParametersSetFramerate(v, p->framesPerSec) != nullptr;
    if (ok && (f & 0x8)) ok = ZelJingleViewParametersSetPixelrate(v, p->pixelRate) != nullptr;
    if (ok && (f & 0x10)) ok = ZelJingleViewParametersSetBandwidth(v, p->bandwidth) != nullptr;
    if (ok && (f & 0x20))
        ok = ZelJingleViewParametersSetMinWidth(v, p->minWindowWidth) != nullptr &&
             ZelJingleViewParametersSetMinHeight(v, p->minWindowHeight) != nullptr;
    if (ok && (f & 0x40)) ok = ZelJingleViewParametersSetMinFrameRate(v, p->minFramesPerSec) != nullptr;
    if (ok && (f & 0x80)) ok = ZelJingleViewParametersSetMinPixelRate(v, p->minPixelRate) != nullptr;
    if (ok && (f & 0x100)) ok = ZelJingleViewParametersSetMinBandwidth(v, p->minBandwidth) != nullptr;
    if (ok && (f & 0x200)) ok = ZelJingleViewParametersSetTsto(v, p->temporalSpatialTradeoff) != nullptr;
    return ok;
}

// Follows BuildOffer's rule for ownership: after a false result `j` needs no destroying.
bool BuildView(Session *s, const ZelString *sourceId, const ZelSourceShowParameters *parameters, bool enable, ZelJingle *j)
{
    ZelAllocator *a = s->allocator;
    if (ZelJingleConstructWithValues(j, ZEL_JINGLEATTRSACTION_SessionInfo, ZelStringCStr(&s->sid), a) == nullptr) return false;
    bool ok = false;
    ZelJingleViewSource source;
    if (ZelJingleViewSourceConstructWithValues(&source, sourceId, a) != nullptr) {
        ok = ZelJingleViewSourceSetEnable(&source, enable) != nullptr;
        // The ten flags that SetParams knows, 0x1 to 0x200. With none of them set no params
        // element is written, so the peer does not get an empty one.
        const ZelUint32 kFlags = 0x3ff;
        if (ok && enable && parameters != nullptr && (parameters->presence & kFlags) != 0) {
            ZelJingleViewParameters params;
            ok = ZelJingleViewParametersConstructWithValues(&params, 0, a) != nullptr;
            if (ok) {
                ok = SetParams(&params, parameters) && ZelJingleViewSourceSetParams(&source, &params) != nullptr;
                ZelJingleViewParametersDestruct(&params);
            }
        }
        ZelVector_ZelJingleViewSource sources;
        // Made even when an earlier step failed, so that the destruct below can run without a
        // condition.
        ZelVector_ZelJingleViewSourceConstruct(&sources, a);
        ZelJingleView view;
        if (ok && (ok = ZelJingleViewConstructWithValues(&view, a) != nullptr)) {
            ok = ZelVector_ZelJingleViewSourcePushBack(&sources, &source) && ZelJingleViewSetSource(&view, &sources) != nullptr &&
                 ZelJingleSetView(j, &view) != nullptr;
            ZelJingleViewDestruct(&view);
        }
        ZelVector_ZelJingleViewSourceDestruct(&sources);
        ZelJingleViewSourceDestruct(&source);
    }
    if (!ok) ZelJingleDestruct(j);
    return ok;
}

// Serves both ShowSource and HideSource. The result says that the session was active, not that the
// command went out: a failed send shows as the end of the session.
ZelBool SendShow(Session *s, const ZelString *sourceId, const ZelSourceShowParameters *parameters, bool enable)
{
    {
        Guard g(s);
        if (s->state != ZEL_JINGLESESSIONSTATE_Active) return false;
    }
    ZelJingle j;
    bool sent = false;
    if (sourceId != nullptr && BuildView(s, sourceId, parameters, enable, &j)) {
        // Sent without a handler, so the peer's answer to a view command is not followed up.
        sent = SendJingle(s, &j, nullptr);
        ZelJingleDestruct(&j);
    }
    if (sent) {
        ZEL_LOG_INFO(Category(), kFile, "Sent a view command. %s", Tag(s));
    } else {
        ZEL_LOG_DEBUG(Category(), kFile, "Terminating session as view command failed. %s", Tag(s));
        ZelJingleSessionDoTerminate(s, ZEL_SESSIONREASON_NoResponse, true);
    }
    return true;
}

// ---- the signalling-session table ----

ZelBool GetId(ZelSignalingSession *i, ZelString *out, ZelBool)
{
    Session *s = Of(i);
    return out != nullptr && ZelStringAssign(out, &s->sid) != nullptr;
}

void SetKeptCapabilities(Session *s, const ZelCapabilities *capabilities)
{
    ZelAllocator *a = s->allocator;
    // Slot 0 is for what was added, 1 for what was removed and 2 for what was changed, in the
    // order of kActions below. The slots are constructed only in the branch that starts an update;
    // the other branches have to return before the loop that destroys them.
    ZelVector_ZelSource sources[3];
    ZelVector_ZelConnection connections[3];
    bool send = false, updating = false;
    {
        Guard g(s);
        const bool active = s->state == ZEL_JINGLESESSIONSTATE_Active;
        // The offer is already out, so the new capabilities wait for the answer. A later call
        // replaces the waiting ones, and only the last set is sent by ProcessAccept.
        if (s->state == ZEL_JINGLESESSIONSTATE_Initiating) {
            ZEL_LOG_DEBUG(Category(), kFile, "SetLocalCapabilities called while session is being setup; Postponing a new re-initiate. %s", Tag(s));
            s->reinitiatePostponed = true;
            if (ZelCapabilitiesAssign(&s->pendingCapabilities, capabilities) == nullptr) s->reinitiatePostponed = false;
            return;
        }
        // Looked at before the outgoing side: when the peer waits for an answer, these
        // capabilities are that answer. They are stored below and nothing is sent until
        // AcceptUpdate.
        if (active && s->inUpdatePending && s->inUpdateState == ZEL_JINGLEUPDATESTATE_WaitLocalAnswer) {
            ZEL_LOG_DEBUG(Category(), kFile, "Incoming re-initiate pending; Sending an answer. %s", Tag(s));
            s->inUpdateState = ZEL_JINGLEUPDATESTATE_WaitLocalAccept;
        } else if (active && s->outUpdatePending) {
            ZEL_LOG_DEBUG(Category(), kFile, "SetLocalCapabilities called while outgoing update pending; Postponing re-initiate. %s", Tag(s));
            s->reinitiatePostponed = true;
            if (ZelCapabilitiesAssign(&s->pendingCapabilities, capabilities) == nullptr) s->reinitiatePostponed = false;
            return;
        } else if (active) {
            ZEL_LOG_DEBUG(Category(), kFile, "SetLocalCapabilities called while no outgoing update pending; Starting a new re-initiate. %s", Tag(s));
            for (int n = 0; n < 3; ++n) {
                ZelVector_ZelSourceConstruct(&sources[n], a);
                ZelVector_ZelConnectionConstruct(&connections[n], a);
            }
            (void)ZelCapabilitiesUpdate(&s->localCapabilities, capabilities, &sources[0], &sources[1], &sources[2], &connections[0],
                                        &connections[1], &connections[2]);
            // Counts the slots that have something in them. A new camera alone gives one
            // content-add; a new source together with a dropped one gives two actions, and two
            // answers are then owed.
            ZelUint32 actions = 0;
            for (int n = 0; n < 3; ++n)
                actions += !ZelVector_ZelSourceEmpty(&sources[n]) || !ZelVector_ZelConnectionEmpty(&connections[n]) ? 1 : 0;
            send = actions > 0;
            // An update with nothing to send leaves the way free for the next one.
            if (send) {
                s->outUpdateState = ZEL_JINGLEUPDATESTATE_WaitRemoteAccept;
                s->outUpdatePending = true;
                s->answersOwed += actions; // counted before they go: an answer may come at once
            }
            updating = true;
        }
        if (!updating) {
            ZEL_LOG_DEBUG(Category(), kFile, "Updating local capabilities. %s", Tag(s));
            if (ZelCapabilitiesAssign(&s->localCapabilities, capabilities) == nullptr)
                ZEL_LOG_ERROR(Category(), kFile, "Local capabilities not taken: out of memory. %s", Tag(s));
            // The new connections may be the ones that contents named by the peer have been
            // waiting for.
            ResolveProvisional(s);
            return;
        }
    }
    static constexpr ZelJingleAttrsAction kActions[3] = {ZEL_JINGLEATTRSACTION_ContentAdd, ZEL_JINGLEATTRSACTION_ContentRemove,
                                                          ZEL_JINGLEATTRSACTION_ContentModify};
    bool going = true;
    for (int n = 0; n < 3; ++n) {
        // After a failed send the session has ended, so the remaining actions are skipped, but the
        // loop goes on to destroy all three slots.
        if (going && send && (!ZelVector_ZelSourceEmpty(&sources[n]) || !ZelVector_ZelConnectionEmpty(&connections[n])))
            going = SendContentUpdate(s, kActions[n], &sources[n], &connections[n]);
        ZelVector_ZelSourceDestruct(&sources[n]);
        ZelVector_ZelConnectionDestruct(&connections[n]);
    }
}

// What the peer removed stays out of what this side offers.
void SetLocalCapabilities(ZelSignalingSession *i, const ZelCapabilities *capabilities)
{
    Session *s = Of(i);
    if (capabilities == nullptr) return;
    ZelCapabilities stripped;
    bool copied = false;
    // May point at the caller's object or at `stripped`, so the copy has to outlive the call of
    // SetKeptCapabilities. The lock is released first because that call may send.
    const ZelCapabilities *kept;
    {
        Guard g(s);
        kept = WithoutRemoved(s, capabilities, &stripped, &copied);
    }
    SetKeptCapabilities(s, kept);
    if (copied) ZelCapabilitiesDestruct(&stripped);
}

void SetName(ZelSignalingSession *i, const ZelString *text)
{
    Session *s = Of(i);
    Guard g(s);
    static const char kEmpty[] = "";
    // A null text clears the name, and BuildOffer then leaves it out of the offer.
    if (ZelStringAssignCStr(&s->localName, text != nullptr ? ZelStringCStr(text) : kEmpty) == nullptr)
        ZEL_LOG_ERROR(Category(), kFile, "Name not taken: out of memory. %s", Tag(s));
}

void SetIdentities(ZelSignalingSession *i, const ZelVector_ZelIdentity *identities)
{
    Session *s = Of(i);
    Guard g(s);
    // Null empties the list, so the next offer carries no identities.
    if (identities == nullptr) {
        ZelVector_ZelIdentityClear(&s->localIdentities);
    } else if (ZelVector_ZelIdentityAssign(&s->localIdentities, identities) == nullptr) {
        ZEL_LOG_ERROR(Category(), kFile, "Identities not taken: out of memory. %s", Tag(s));
    }
}

const ZelContact *GetRemoteContact(ZelSignalingSession *i)
{
    Session *s = Of(i);
    // The pointer leads into the session and is good only as long as the caller keeps the session.
    // No lock is needed, as the contact is set during construction and not changed after.
    return s->hasRemoteContact ? &s->remoteContact : nullptr;
}

ZelBool GetRemoteJid(ZelSignalingSession *i, ZelString *out)
{
    Session *s = Of(i);
    Guard g(s);
    return out != nullptr && ZelStringAssign(out, &s->remoteJid) != nullptr;
}

ZelBool GetRemoteUri(ZelSignalingSession *, ZelUri *) { return false; }

// Relies on the order of the states: authorizing, active, terminating and terminated come after
// idle and initiating. The caller holds the mutex. Unlike the capabilities, the peer's name and
// identities can still be read after the end.
bool Known(Session *s) { return s->state >= ZEL_JINGLESESSIONSTATE_Authorizing; }

ZelBool GetRemoteCapabilities(ZelSignalingSession *i, ZelCapabilities *out)
{
    Session *s = Of(i);
    Guard g(s);
    const bool shown = s->state == ZEL_JINGLESESSIONSTATE_Authorizing || s->state == ZEL_JINGLESESSIONSTATE_Active ||
                       s->state == ZEL_JINGLESESSIONSTATE_Terminating;
    return shown && out != nullptr && ZelCapabilitiesAssign(out, &s->remoteCapabilities) != nullptr;
}

ZelBool GetRemoteName(ZelSignalingSession *i, ZelString *out)
{
    Session *s = Of(i);
    Guard g(s);
    return Known(s) && out != nullptr && ZelStringAssign(out, &s->remoteName) != nullptr;
}

ZelBool GetRemoteIdentities(ZelSignalingSession *i, ZelVector_ZelIdentity *out)
{
    Session *s = Of(i);
    Guard g(s);
    return Known(s) && out != nullptr && ZelVector_ZelIdentityAssign(out, &s->remoteIdentities) != nullptr;
}

ZelBool HasRemoteIdentity(ZelSignalingSession *i, const char *name, const char *version)
{
    Session *s = Of(i);
    Guard g(s);
    return Known(s) && name != nullptr && ZelIdentitiesContain(&s->remoteIdentities, name, version != nullptr ? version : "");
}

ZelBool Initiate(ZelSignalingSession *i, ZelSignalingSessionListener *listener)
{
    Session *s = Of(i);
    {
        Guard g(s);
        if (s->state != ZEL_JINGLESESSIONSTATE_Idle) {
            ZEL_LOG_DEBUG(Category(), kFile, "Initiate() called in an invalid state (%s); No action. %s", ZelJingleSessionStateGetString(s->state),
                          Tag(s));
            return false;
        }
        // State and listener are set before the offer goes out, since the peer's answer may arrive
        // on another thread while SendOffer is still running, and it is refused in any state but
        // this one.
        s->state = ZEL_JINGLESESSIONSTATE_Initiating;
        s->listener = listener;
    }
    if (SendOffer(s, ZEL_JINGLEATTRSACTION_SessionInitiate, OnInitiateAck)) {
        ZEL_LOG_INFO(Category(), kFile, "Sent an initiate. %s", Tag(s));
        ZEL_LOG_INFO(Category(), kFile, "Sending a new initiate. %s", Tag(s));
        return true;
    }
    ZEL_LOG_DEBUG(Category(), kFile, "Terminating session as SendInitiate failed. %s", Tag(s));
    ZEL_LOG_DEBUG(Category(), kFile, "Terminating session on SendInitiate failed. %s", Tag(s));
    // Not reported to the listener: the false result already tells the caller that the call did
    // not start.
    ZelJingleSessionDoTerminate(s, ZEL_SESSIONREASON_NoResponse, false);
    return false;
}

ZelBool SetListener(ZelSignalingSession *i, ZelSignalingSessionListener *listener)
{
    Session *s = Of(i);
    Guard g(s);
    // For incoming sessions, between the notice of the initiate and Accept. An outgoing session
    // gets its listener through Initiate.
    if (s->state != ZEL_JINGLESESSIONSTATE_Authorizing) return false;
    s->listener = listener;
    return true;
}

ZelBool Accept(ZelSignalingSession *i)
{
    Session *s = Of(i);
    {
        Guard g(s);
        if (s->state != ZEL_JINGLESESSIONSTATE_Authorizing) return false;
        // Active before the accept is sent, so that an update the peer sends as soon as it has the
        // answer is not refused as too early. If the send fails the session ends and the listener
        // is told.
        s->state = ZEL_JINGLESESSIONSTATE_Active;
    }
    if (SendOffer(s, ZEL_JINGLEATTRSACTION_SessionAccept, OnAcceptAck)) {
        ZEL_LOG_INFO(Category(), kFile, "Sent an accept. %s", Tag(s));
    } else {
        ZEL_LOG_DEBUG(Category(), kFile, "Terminating session as SendAccept failed. %s", Tag(s));
        ZelJingleSessionDoTerminate(s, ZEL_SESSIONREASON_NoResponse, true);
    }
    return true;
}

ZelBool TerminateWithReason(ZelSignalingSession *i, ZelInt reason)
{
    Session *s = Of(i);
    ZelInt32 was;
    {
        Guard g(s);
        was = s->state;
        if (was != ZEL_JINGLESESSIONSTATE_Initiating && was != ZEL_JINGLESESSIONSTATE_Authorizing && was != ZEL_JINGLESESSIONSTATE_Active) {
            ZEL_LOG_DEBUG(Category(), kFile, "Terminate() called in invalid state (%s). %s", ZelJingleSessionStateGetString(was), Tag(s));
            return false;
        }
        // Set before sending, because the ack handler reports a completed termination only from
        // this state. It also makes a second call return at the check above.
        s->state = ZEL_JINGLESESSIONSTATE_Terminating;
    }
    if (SendTerminate(s, reason)) {
        ZEL_LOG_INFO(Category(), kFile, "Sent a terminate. %s", Tag(s));
        // False for an incoming offer that had not been accepted, even though its terminate was
        // sent; for the other two states it is true.
        return was != ZEL_JINGLESESSIONSTATE_Authorizing;
    }
    ZelInt32 now;
    {
        Guard g(s);
        now = s->state;
    }
    ZEL_LOG_DEBUG(Category(), kFile, "Terminating session as SendTerminate failed. %s", Tag(s));
    ZEL_LOG_ERROR(Category(), kFile, "Failed to send terminate in invalid state (%s). %s", ZelJingleSessionStateGetString(now), Tag(s));
    // No ack will come, so the session is finished here. It is not reported, as the caller learns
    // of it from the result.
    ZelJingleSessionDoTerminate(s, ZEL_SESSIONREASON_TerminateCompleted, false);
    return false;
}

ZelBool Terminate(ZelSignalingSession *i) { return TerminateWithReason(i, ZEL_SESSIONREASON_TerminateCompleted); }

// Ends the session without a word to the remote; `service` false once the service is stopping.
void StopSession(Session *s, bool tellService)
{
    (void)ZelCallbackGateClose(&s->callbackGate);
    // The gate is closed before the state changes, so a Notify that comes after this point does
    // not reach the listener. An ack that arrives later finds Terminated and only releases its
    // reference.
    ZelInt32 was;
    {
        Guard g(s);
        was = s->state;
        s->state = ZEL_JINGLESESSIONSTATE_Terminated;
        s->listener = nullptr;
    }
    if (was == ZEL_JINGLESESSIONSTATE_Terminated) return;
    if (tellService) DropFromService(s);
    ZEL_LOG_INFO(Category(), kFile, "Stopped session. %s", Tag(s));
}

void Stop(ZelSignalingSession *i) { StopSession(Of(i), true); }

ZelBool AcceptUpdate(ZelSignalingSession *i, ZelBool accept)
{
    Session *s = Of(i);
    ZelCapabilities postponed;
    bool hasPostponed;
    {
        Guard g(s);
        // Nothing to answer unless SetLocalCapabilities has come first and moved the update to
        // WaitLocalAccept. Calling this straight from RemoteUpdated without it returns true but
        // sends nothing.
        if (!s->inUpdatePending || s->inUpdateState != ZEL_JINGLEUPDATESTATE_WaitLocalAccept) return true;
        s->inUpdateState = ZEL_JINGLEUPDATESTATE_Idle;
        s->inUpdatePending = false;
        hasPostponed = TakePostponed(s, &postponed);
    }
    SendAcceptReject(s, accept);
    if (hasPostponed) {
        // Goes after the answer to the peer's update, so the peer sees its own update settled
        // before this side's next one. If an outgoing update is still pending, the capabilities
        // are postponed again.
        SetLocalCapabilities(i, &postponed);
        ZelCapabilitiesDestruct(&postponed);
    }
    return true;
}

ZelBool ShowSource(ZelSignalingSession *i, const ZelString *sourceId, const ZelSourceShowParameters *parameters)
{
    return SendShow(Of(i), sourceId, parameters, true);
}

ZelBool HideSource(ZelSignalingSession *i, const ZelString *sourceId) { return SendShow(Of(i), sourceId, nullptr, false); }

ZelBool SendMessage(ZelSignalingSession *, const char *, const char *) { return true; }

ZelBool SendRequest(ZelSignalingSession *, const char *, const char *, ZelSizeT, ZelSignalingSessionResponseCallback, void *) { return true; }

ZelSignalingService *GetService(ZelSignalingSession *i)
{
    Session *s = Of(i);
    Guard g(s);
    return s->service != nullptr ? ZelXmppServiceGetInterface(s->service) : nullptr;
}

// The entries are matched by position, so they must keep the order in which the ops struct
// declares them. The table's address also serves as the mark by which
// ZelJingleSessionFromInterface knows a session of this kind.
constexpr ZelSignalingSessionOps kOps = {
    GetId,         SetLocalCapabilities, SetName,     SetIdentities, GetRemoteContact, GetRemoteJid, GetRemoteUri, GetRemoteCapabilities,
    GetRemoteName, GetRemoteIdentities,  HasRemoteIdentity, Initiate, SetListener,    Accept,       Terminate,    Stop,
    AcceptUpdate,  ShowSource,           HideSource,  SendMessage,   SendRequest,      GetService,   TerminateWithReason};

// ---- the service's table ----

const ZelString *RoutingRemoteJid(ZelXmppServiceSession *r) { return &OfRouting(r)->remoteJid; }

void RoutingProcess(ZelXmppServiceSession *r, const ZelXmppIq *request, ZelXmppIq *response)
{
    ZelJingleSessionProcessJingle(OfRouting(r), request, response);
}

// The service stops: the session ends quietly and gives back its reference on the service.
void RoutingShutdown(ZelXmppServiceSession *r)
{
    Session *s = OfRouting(r);
    StopSession(s, false);
    ZelXmppService *service;
    {
        Guard g(s);
        service = s->service;
        // Cleared under the mutex and released outside it. After this HoldService gives null, so
        // sending and DropFromService do nothing, and Destroy does not release the service a
        // second time.
        s->service = nullptr;
    }
    if (service != nullptr) ZelXmppServiceRemoveReference(service);
}

ZelSignalingSession *RoutingInterface(ZelXmppServiceSession *r) { return &OfRouting(r)->iface; }

constexpr ZelXmppServiceSessionOps kRoutingOps = {
    [](ZelXmppServiceSession *r) { Retain(OfRouting(r)); }, [](ZelXmppServiceSession *r) { Release(OfRouting(r)); }, RoutingRemoteJid,
    RoutingProcess, RoutingShutdown, RoutingInterface};

// Runs when the last reference goes, and also from the constructor when filling the session
// failed. It therefore expects all members to be constructed, while the service and the contact
// may be absent. The allocator is copied first because the session's own memory is freed last.
void Destroy(ZelRefCounted *header)
{
    Session *s = OfHeader(header);
    ZelAllocator *a = s->allocator;
    if (s->service != nullptr) ZelXmppServiceRemoveReference(s->service);
    ZelStringDestruct(&s->logTag);
    ZelVector_ZelPropertyDestruct(&s->contentNames);
    ZelStringDestruct(&s->removedContents);
    ZelStringDestruct(&s->initiatorContents);
    ZelVector_ZelConnectionDestruct(&s->earlyCandidates);
    ZelVector_ZelIdentityDestruct(&s->remoteIdentities);
    ZelVector_ZelIdentityDestruct(&s->localIdentities);
    ZelStringDestruct(&s->remoteJid);
    if (s->hasRemoteContact) ZelContactDestruct(&s->remoteContact);
    ZelStringDestruct(&s->remoteName);
    ZelStringDestruct(&s->localName);
    ZelCapabilitiesDestruct(&s->pendingCapabilities);
    ZelCapabilitiesDestruct(&s->remoteCapabilities);
    ZelCapabilitiesDestruct(&s->localCapabilities);
    ZelStringDestruct(&s->localJid);
    ZelStringDestruct(&s->sid);
    ZelCallbackGateDestruct(&s->callbackGate);
    ZelMutexDestruct(&s->mutex);
    ZelAllocatorDeallocate(a, s, sizeof *s);
}

} // namespace

const char *ZelJingleSessionStateGetString(ZelInt32 state)
{
    static constexpr const char *kNames[] = {"idle", "initiating", "authorizing", "active", "terminating", "terminated"};
    // Indexed by the state's number, so a new state needs a new name here and a higher bound: 3
    // gives "active", 6 gives "?".
    return state >= 0 && state < 6 ? kNames[state] : "?";
}

const char *ZelJingleUpdateStateGetString(ZelInt32 state)
{
    static constexpr const char *kNames[] = {"idle", "initiating", "wait local answer", "wait local accept", "wait remote accept"};
    return state >= 0 && state < 5 ? kNames[state] : "?";
}

ZelJingleSession *ZelJingleSessionConstruct(const ZelString *sid, const ZelContact *contact, const ZelString *remoteJid,
                                            ZelXmppSignalingConnection *connection, ZelXmppService *service, ZelAllocator *allocator)
{
    if (sid == nullptr || remoteJid == nullptr || connection == nullptr || service == nullptr || allocator == nullptr) return nullptr;
    auto *s = static_cast<Session *>(ZelAllocatorAllocate(allocator, sizeof(Session)));
    if (s == nullptr) return nullptr;
    // The zeros are the starting values: state idle, both update directions idle, no listener, no
    // service, no answers owed. Fields without a constructor call below depend on this.
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->allocator = allocator;
    // Until the members are constructed, Destroy cannot be used, so these first two failures undo
    // their own steps by hand.
    if (ZelMutexConstruct(&s->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelAllocatorDeallocate(allocator, s, sizeof *s);
        return nullptr;
    }
    if (ZelCallbackGateConstruct(&s->callbackGate, true, allocator) == nullptr) {
        ZelMutexDestruct(&s->mutex);
        ZelAllocatorDeallocate(allocator, s, sizeof *s);
        return nullptr;
    }
    s->routing.ops = &kRoutingOps;
    (void)ZelRefCountedConstruct(&s->header, Destroy);
    s->iface.owner = &s->header;
    s->iface.ops = &kOps;
    ZelStringConstructDefault(&s->sid, allocator);
    ZelStringConstructDefault(&s->localJid, allocator);
    ZelCapabilitiesConstruct(&s->localCapabilities, allocator);
    ZelCapabilitiesConstruct(&s->remoteCapabilities, allocator);
    ZelCapabilitiesConstruct(&s->pendingCapabilities, allocator);
    ZelStringConstructDefault(&s->localName, allocator);
    ZelStringConstructDefault(&s->remoteName, allocator);
    ZelStringConstructDefault(&s->remoteJid, allocator);
    ZelVector_ZelIdentityConstruct(&s->localIdentities, allocator);
    ZelVector_ZelIdentityConstruct(&s->remoteIdentities, allocator);
    ZelStringConstructDefault(&s->logTag, allocator);
    ZelVector_ZelPropertyConstruct(&s->contentNames, allocator);
    ZelStringConstructDefault(&s->initiatorContents, allocator);
    ZelStringConstructDefault(&s->removedContents, allocator);
    ZelVector_ZelConnectionConstruct(&s->earlyCandidates, allocator);
    // All members exist from here on, so a failure in one of the following steps can go through
    // Destroy.
    bool ok = ZelStringAssign(&s->sid, sid) != nullptr && ZelStringAssign(&s->remoteJid, remoteJid) != nullptr;
    // The contact is optional. The flag is set only when the copy was made, and Destroy destroys
    // the contact only with the flag set.
    if (ok && contact != nullptr) ok = s->hasRemoteContact = ZelContactConstructCopy(&s->remoteContact, contact) != nullptr;
    if (ok) ok = ZelStringAssignFormatted(&s->logTag, "[%s, %s]", ZelStringCStr(sid), ZelStringCStr(remoteJid)) != nullptr;
    s->connection = connection;
    if (!ok) {
        Destroy(&s->header); // holds no service reference yet
        return nullptr;
    }
    // Taken as the last step, once nothing can fail any more, so the failure path above has no
    // service reference to give back.
    ZelXmppServiceAddReference(service);
    s->service = service;
    return s;
}

ZelJingleSession *ZelJingleSessionFromInterface(ZelSignalingSession *session)
{
    // Compares the table's address, so an interface of another kind of session gives null and is
    // not turned into a wrong pointer.
    return session != nullptr && session->ops == &kOps ? Of(session) : nullptr;
}

// Entry point for a peer's request. The response is changed only to refuse; an action that is
// taken leaves it as the caller made it.
void ZelJingleSessionProcessJingle(ZelJingleSession *s, const ZelXmppIq *request, ZelXmppIq *response)
{
    const ZelXmppIqImpl *impl = ZelXmppIqGetImpl_(request);
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&impl->S0);
    const ZelXmppIqAttrsImpl *attrs = ZelXmppIqAttrsGetImpl_(&impl->attrs);
    if ((s0->presence[0] & 1u) == 0 || ZelXmppIqContentGetImpl_(&s0->content)->choice != ZEL_XMPPIQCONTENT_Jingle) {
        Refuse(s, response, kBadRequest);
        return;
    }
    Received r{};
    r.jingle = &ZelXmppIqContentGetImpl_(&s0->content)->value.jingle;
    r.body = ZelJingleS0GetImpl_(&ZelJingleGetImpl_(r.jingle)->S0);
    // Stands in for a missing sender address, so `from` is never null. It has to live as long as
    // `r`, and both ways out below destroy it.
    ZelString none;
    ZelStringConstructDefault(&none, s->allocator);
    r.from = (attrs->presence[0] & 1u) != 0 ? &attrs->from : &none;
    r.to = (attrs->presence[0] & 2u) != 0 ? &attrs->to : nullptr;
    if ((r.body->presence[0] & 8u) != 0) {
        const ZelJingleConferenceInfoAttrsImpl *info =
            ZelJingleConferenceInfoAttrsGetImpl_(&ZelJingleConferenceInfoGetImpl_(&r.body->conferenceInfo)->attrs);
        r.isFocus = (info->presence[0] & 1u) != 0 && info->isfocus;
    }
    Retain(s); // the service may drop the session on the way
    const ZelJingleAttrsAction action = ZelJingleAttrsGetImpl_(&ZelJingleGetImpl_(r.jingle)->attrs)->action;
    const char *misfit;
    bool outOfOrder = false;
    ZelInt32 state;
    {
        // The judgement is made under the mutex but the action runs after it is let go, since it
        // may send or call the listener. That is why the Process functions look at the state
        // again. The state is copied for the log line.
        Guard g(s);
        misfit = Misfit(s, action, r, &outOfOrder);
        state = s->state;
    }
    if (misfit != nullptr) {
        ZEL_LOG_WARNING(Category(), kFile, "Refused the peer's %s: %s (%s). %s", ZelJingleAttrsActionGetString(action), misfit,
                        ZelJingleSessionStateGetString(state), Tag(s));
        if (outOfOrder) {
            RefuseOutOfOrder(s, response);
        } else {
            Refuse(s, response, kBadRequest);
        }
        Release(s);
        ZelStringDestruct(&none);
        return;
    }
    switch (action) {
    case ZEL_JINGLEATTRSACTION_SessionInitiate: ProcessInitiate(s, r, response); break;
    case ZEL_JINGLEATTRSACTION_SessionAccept: ProcessAccept(s, r); break;
    case ZEL_JINGLEATTRSACTION_SessionTerminate: ProcessTerminate(s, r); break;
    case ZEL_JINGLEATTRSACTION_ContentAdd:
    case ZEL_JINGLEATTRSACTION_ContentModify:
    case ZEL_JINGLEATTRSACTION_ContentRemove: ProcessContentUpdate(s, action, r, response); break;
    case ZEL_JINGLEATTRSACTION_ContentAccept:
    case ZEL_JINGLEATTRSACTION_ContentReject: ProcessContentAnswer(s, action == ZEL_JINGLEATTRSACTION_ContentAccept, r, response); break;
    case ZEL_JINGLEATTRSACTION_SessionInfo: ProcessView(s, r); break;
    case ZEL_JINGLEATTRSACTION_TransportInfo: ProcessTransportInfo(s, r, response); break;
    // Answered without any effect on the session. The transport answers do not come this far, as
    // Misfit refuses them in every state.
    case ZEL_JINGLEATTRSACTION_DescriptionInfo:
    case ZEL_JINGLEATTRSACTION_TransportAccept:
    case ZEL_JINGLEATTRSACTION_TransportReject:
    case ZEL_JINGLEATTRSACTION_TransportReplace: break;
    default: Refuse(s, response, kUnexpectedRequest); break;
    }
    Release(s);
    ZelStringDestruct(&none);
}

// Ends the session on this side and sends nothing to the peer. Since the state is tested and set
// under one lock, only the first of several callers goes on, and the listener gets one final call
// at most from here.
void ZelJingleSessionDoTerminate(ZelJingleSession *s, ZelInt reason, ZelBool reporting)
{
    ZelInt32 was;
    {
        Guard g(s);
        was = s->state;
        if (was == ZEL_JINGLESESSIONSTATE_Terminated) return;
        s->state = ZEL_JINGLESESSIONSTATE_Terminated;
    }
    // If this side had already asked to terminate, the end is reported as the completion of that
    // request and the reason is not passed on; otherwise the listener gets the reason.
    const bool completing = was == ZEL_JINGLESESSIONSTATE_Terminating;
    ZEL_LOG_INFO(Category(), kFile, "Terminating session. reason:%s. (%s %s) %s", ZelSessionReasonGetString(static_cast<ZelSessionReason>(reason)),
                 reporting ? "reporting" : "not reporting", completing ? "terminate completed" : "terminated", Tag(s));
    if (reporting) {
        Notify(s, [s, completing, reason](ZelSignalingSessionListener *l) {
            if (completing) {
                (*l)->SessionTerminateCompleted(l, &s->iface);
            } else {
                (*l)->SessionTerminated(l, &s->iface, reason);
            }
        });
    }
    // Comes after the listener's call, because leaving the service's table may give up a reference
    // on the session. A caller that uses the session afterwards needs a reference of its own.
    DropFromService(s);
}

ZelXmppServiceSession *ZelJingleSessionMake(ZelXmppService *service, const ZelString *sid, const ZelString *peerJid,
                                            const ZelContact *contact, void *)
{
    // The connection is a part of the service, so the reference the session takes on the service
    // keeps the connection alive too. The service gets the routing part, which OfRouting turns
    // back into the session.
    ZelJingleSession *s = ZelJingleSessionConstruct(sid, contact, peerJid, &service->connection, service, service->allocator);
    return s != nullptr ? &s->routing : nullptr;
}

void ZelJingleSessionSetSender_(ZelJingleSession *s, ZelJingleSessionSender *sender)
{
    ZelMutexLock(&s->mutex);
    // Null goes back to sending over the connection. The session does not own the sender and does
    // not destroy it, so it has to outlive the session's requests.
    s->sender = sender;
    ZelMutexUnlock(&s->mutex);
}

// To be called before the service has to make its first Jingle session, as the factory is how the
// service gets them.
void ZelJingleSessionInstall(ZelXmppService *service) { ZelXmppServiceSetSessionFactory(service, ZelJingleSessionMake, nullptr); }
