// The membership of one multi-user chat room: creation (unique or random name, owner
// configuration), discovery of an existing room, entering, leaving, occupants, keep-alive, the
// room's chat and invitations, the room features (configuration, clearances, history, cursors,
// camera control) and the room's media session. See ZelXmppMembership.h for the references and
// the locks.
#include "Xmpp/PlugIn/ZelXmppMembership.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Os/ZelAssert.h"
#include "Os/ZelCallbackGuard.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Xmpp/PlugIn/ZelXmppTranslation.h"
#include "Xmpp/ZelXmppDateTime.h"
#include "Utils/ZelStdCLib.h"
#include "Xmpp/ZelXmppJid.h"
#include "Xsd/ZelXmppChatStateXsd.h"
#include "Xsd/ZelXmppConferenceXsd.h"
#include "Xsd/ZelXmppDataXsd.h"
#include "Xsd/ZelXmppDelayXsd.h"
#include "Xsd/ZelXmppDiscoInfoXsd.h"
#include "Xsd/ZelXmppFeccXsd.h"
#include "Xsd/ZelXmppMessageCursorXsd.h"
#include "Xsd/ZelXmppMucAdminXsd.h"
#include "Xsd/ZelXmppMucHistoryXsd.h"
#include "Xsd/ZelXmppMessageReceiptsXsd.h"
#include "Xsd/ZelXmppMucMediaXsd.h"
#include "Xsd/ZelXmppMucOwnerXsd.h"
#include "Xsd/ZelXmppMucUniqueXsd.h"
#include "Xsd/ZelXmppMucUserXsd.h"
#include "Xsd/ZelXmppMucXsd.h"
#include "Xsd/ZelXmppPingXsd.h"

namespace {

constexpr const char *kFile = "Xmpp/PlugIn/ZelXmppMembership";

ZelInt Signaling() { return ZelProtocolStackGetSignalingLogCategory(); }

// One other occupant of the room.
struct Occupant {
    ZelString nick;
    ZelString jid;     // real full JID, normalised, or empty
    ZelString bareJid; // the real JID made bare, or empty
    ZelString displayName;
    bool anonymous;
};

struct Membership {
    ZelXmppMembership route; // what the service routes to; first
    ZelRefCounted header;
    ZelRoomMembership iface;
    ZelMutex mutex;
    ZelVector_ZelIdentity identities;
    ZelString displayName;
    ZelString nickname;
    ZelString mucService;
    bool uniqueSupported;
    ZelString roomJid;
    ZelString occupantJid;
    ZelString inviterJid;
    ZelString inviteReason;
    bool inviteMediated;
    ZelVector_ZelString pendingInvites; // (invitee, reason) pairs
    ZelUnordered_ZelString__ZelVoidPtr occupants; // occupant JID -> Occupant
    ZelCallbackGate callbackGate;
    ZelInt roomState;
    ZelInt enterRequest;
    ZelTimer pingTimer;
    bool hasTimer;
    bool pingAnswered;
    // While a re-made room's configuration is on its way, its entry is not yet reported: the
    // subject that ends the entry waits here for it.
    bool reconfiguring;
    bool subjectHeld;
    ZelString heldSubject;
    ZelRoomProperties roomProperties;
    ZelBitSet configFields;
    ZelRoomMembershipListener *listener;
    // The room's media: the route from the component, the session to the router and the
    // conference member over it.
    ZelInt sessionState;
    bool mediaRequested;
    bool mediaWasEnabled;
    ZelInt mediaFailReason;
    ZelInt mediaEndReason;
    ZelXmppMucMediaStart mediaStart;
    bool hasMediaStart;
    ZelString reflectorJid;
    ZelString conferenceId;
    ZelSignalingSession *session;       // the Jingle session to the router, one reference
    ZelConfMembership *confMembership;  // the conference member over it, one reference
    const ZelSignalingSessionListenerOps *sessionListener; // what the session calls
    const ZelConfMembershipListenerOps *confListener;      // what the conference member calls
    // Conference control kept until the media connects.
    ZelUint32 maxAudioSources;
    ZelUint32 selfViewPolicy;
    ZelUint32 dynamicViewPolicy;
    ZelUint32 ghostMode;
    ZelXmppMembershipJoinOptions joinOptions;
    ZelXmppService *service;
    ZelAllocator *allocator;
};

Membership *Of(ZelRoomMembership *i) { return reinterpret_cast<Membership *>(reinterpret_cast<char *>(i) - offsetof(Membership, iface)); }
Membership *Of(ZelXmppMembership *r) { return reinterpret_cast<Membership *>(r); }
Membership *OfHeader(ZelRefCounted *h) { return reinterpret_cast<Membership *>(reinterpret_cast<char *>(h) - offsetof(Membership, header)); }

void Retain(Membership *m) { ZelRefCountedRetain(&m->header); }
void Release(Membership *m) { ZelRefCountedRelease(&m->header); }
// A reference for a caller that holds none (the timer): none once the count reached 0.
bool TryRetain(Membership *m)
{
    ZelInt32 count = __atomic_load_n(&m->header.refCount, __ATOMIC_ACQUIRE);
    while (count > 0)
        if (__atomic_compare_exchange_n(&m->header.refCount, &count, count + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return true;
    return false;
}

ZelXmppSignalingConnection *Connection(Membership *m) { return &m->service->connection; }

// ---- small helpers ----

// The normalised bare form of a JID into *out (constructed); false when it does not normalise.
bool Bare(ZelString *out, const ZelString *jid)
{
    if (ZelXmppJidConstructNormalized(out, jid) == nullptr) return false;
    if (ZelXmppJidToBare(out)) return true;
    ZelStringDestruct(out);
    return false;
}

// Whether the JID, normalised, equals `normalized`.
bool SameJid(const ZelString *jid, const ZelString *normalized)
{
    if (ZelStringLength(normalized) == 0) return false;
    ZelString n;
    if (ZelXmppJidConstructNormalized(&n, jid) == nullptr) return false;
    const bool same = ZelStringEqual(&n, normalized);
    ZelStringDestruct(&n);
    return same;
}

// The resource of a full JID (empty when none).
std::string ResourceOf(const ZelString *jid)
{
    const char *t = ZelStringCStr(jid);
    const char *slash = std::strchr(t, '/');
    return slash != nullptr ? std::string(slash + 1) : std::string();
}

// A copy of the contact the service keeps for a bare JID into *out; false when there is none.
bool FindContact(ZelXmppService *s, const ZelString *bare, ZelContact *out)
{
    ZelMutexLock(&s->contactMutex);
    const ZelContact *known = ZelContactMapFind(&s->contacts, bare);
    const bool copied = known != nullptr && ZelContactConstructCopy(out, known) != nullptr;
    ZelMutexUnlock(&s->contactMutex);
    return copied;
}

// The full JID of the first resource the service knows for a user, else the JID as given.
std::string InviteTarget(ZelXmppService *s, const ZelString *user)
{
    std::string target = ZelStringCStr(user);
    ZelString bare;
    if (!Bare(&bare, user)) return target;
    ZelContact contact;
    if (FindContact(s, &bare, &contact)) {
        if (const ZelString *resource = ZelContactGetResourceName(&contact)) {
            const std::string r = ZelStringCStr(resource);
            if (!r.empty()) target = r.find('/') != std::string::npos ? r : std::string(ZelStringCStr(&bare)) + "/" + r;
        }
        ZelContactDestruct(&contact);
    }
    ZelStringDestruct(&bare);
    return target;
}

// ---- the listener ----

// Calls the listener through the callback gate (no call once Shutdown closed it).
template <typename F> void Tell(Membership *m, F call)
{
    ZelMutexLock(&m->mutex);
    ZelRoomMembershipListener *l = m->listener;
    ZelMutexUnlock(&m->mutex);
    if (l == nullptr || !ZelCallbackGateEnter(&m->callbackGate)) return;
    call(*l, l);
    ZelCallbackGateLeave(&m->callbackGate);
}

void TellEnterResult(Membership *m, ZelInt result)
{
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->EnterResult(l, &m->iface, result); });
}

// ---- stanzas ----

// A presence of `type` (none when negative) to `to` with the children.
bool SendPresence(Membership *m, const ZelString *to, ZelInt type, const ZelVector_ZelXmppPresenceC0 *children)
{
    ZelXmppPresence p;
    if (ZelXmppPresenceConstructWithValues(&p, m->allocator) == nullptr) return false;
    bool ok = ZelXmppPresenceSetTo(&p, to) != nullptr;
    if (ok && type >= 0) ok = ZelXmppPresenceSetType(&p, static_cast<ZelXmppPresenceAttrsType>(type)) != nullptr;
    if (ok && children != nullptr && ZelVector_ZelXmppPresenceC0Size(children) != 0) ok = ZelXmppPresenceSetC0(&p, children) != nullptr;
    const bool sent = ok && ZelXmppSignalingConnectionSendPresence(Connection(m), &p) != 0;
    ZelXmppPresenceDestruct(&p);
    return sent;
}

bool SendUnavailable(Membership *m, const ZelString *to) { return SendPresence(m, to, ZEL_XMPPPRESENCEATTRSTYPE_Unavailable, nullptr); }

// A message to `to`: of `type` (none when negative), with payload and extension children (either
// may be NULL).
bool SendMessage(Membership *m, const ZelString *to, ZelInt type, const ZelVector_ZelXmppMessageS0C0 *payload,
                 const ZelVector_ZelXmppMessageS0C1 *extensions)
{
    ZelXmppMessage message;
    if (ZelXmppMessageConstructWithValues(&message, m->allocator) == nullptr) return false;
    bool ok = ZelXmppMessageSetTo(&message, to) != nullptr;
    if (ok && type >= 0) ok = ZelXmppMessageSetType(&message, static_cast<ZelXmppMessageAttrsType>(type)) != nullptr;
    if (ok && payload != nullptr && ZelVector_ZelXmppMessageS0C0Size(payload) != 0) ok = ZelXmppMessageSetS0C0(&message, payload) != nullptr;
    if (ok && extensions != nullptr && ZelVector_ZelXmppMessageS0C1Size(extensions) != 0)
        ok = ZelXmppMessageSetS0C1(&message, extensions) != nullptr;
    const bool sent = ok && ZelXmppSignalingConnectionSendMessage(Connection(m), &message) != 0;
    ZelXmppMessageDestruct(&message);
    return sent;
}

// An IQ with the content to `to`; the handler holds a reference on the membership until it runs.
bool SendIq(Membership *m, const ZelString *to, ZelXmppIqAttrsType type, ZelXmppIqContent *content, ZelXmppIqCallback callback)
{
    ZelXmppIq iq;
    bool sent = false;
    if (ZelXmppIqConstructWithValues(&iq, "0", type, m->allocator) != nullptr) {
        if (ZelXmppIqSetContent(&iq, content) != nullptr && ZelXmppIqSetTo(&iq, to) != nullptr) {
            Retain(m);
            sent = ZelXmppSignalingConnectionSendIq(Connection(m), &iq, callback, m) != nullptr;
            if (!sent) Release(m);
        }
        ZelXmppIqDestruct(&iq);
    }
    return sent;
}

// The content of an IQ response of type result, or NULL.
const ZelXmppIqContentImpl *ResultContent(const ZelXmppIq *response)
{
    if (response == nullptr) return nullptr;
    const ZelXmppIqAttrsImpl *a = ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(response)->attrs);
    if (a->type != ZEL_XMPPIQATTRSTYPE_Result) return nullptr;
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(response)->S0);
    return (s0->presence[0] & 1u) != 0 ? ZelXmppIqContentGetImpl_(&s0->content) : nullptr;
}

bool IsResult(const ZelXmppIq *response)
{
    return response != nullptr && ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(response)->attrs)->type == ZEL_XMPPIQATTRSTYPE_Result;
}

template <typename V, typename E, typename Push, typename Destroy> bool PushChild(V *vector, E *element, bool built, Push push, Destroy destroy)
{
    if (!built) return false;
    const bool pushed = push(vector, element);
    destroy(element);
    return pushed;
}

bool PushPayload(ZelVector_ZelXmppMessageS0C0 *v, ZelXmppMessageS0C0 *c, bool built)
{
    return PushChild(v, c, built, ZelVector_ZelXmppMessageS0C0PushBack, ZelXmppMessageS0C0Destruct);
}
bool PushExtension(ZelVector_ZelXmppMessageS0C1 *v, ZelXmppMessageS0C1 *c, bool built)
{
    return PushChild(v, c, built, ZelVector_ZelXmppMessageS0C1PushBack, ZelXmppMessageS0C1Destruct);
}
bool PushPresenceChild(ZelVector_ZelXmppPresenceC0 *v, ZelXmppPresenceC0 *c, bool built)
{
    return PushChild(v, c, built, ZelVector_ZelXmppPresenceC0PushBack, ZelXmppPresenceC0Destruct);
}

// A chat-state child of state 0..4 (active, composing, gone, inactive, paused).
bool PushChatState(ZelVector_ZelXmppMessageS0C0 *v, ZelUint32 state, ZelAllocator *a)
{
    ZelXmppMessageS0C0 c;
    bool built = false;
    switch (state) {
    case 0: built = ZelXmppMessageS0C0ConstructActive(&c, 0, a) != nullptr; break;
    case 1: built = ZelXmppMessageS0C0ConstructComposing(&c, 0, a) != nullptr; break;
    case 2: built = ZelXmppMessageS0C0ConstructGone(&c, 0, a) != nullptr; break;
    case 3: built = ZelXmppMessageS0C0ConstructInactive(&c, 0, a) != nullptr; break;
    case 4: built = ZelXmppMessageS0C0ConstructPaused(&c, 0, a) != nullptr; break;
    default: return false;
    }
    return PushPayload(v, &c, built);
}

// ---- occupants ----

void FreeOccupant(Membership *m, Occupant *o)
{
    ZelStringDestruct(&o->nick);
    ZelStringDestruct(&o->jid);
    ZelStringDestruct(&o->bareJid);
    ZelStringDestruct(&o->displayName);
    ZelAllocatorDeallocate(m->allocator, o, sizeof *o);
}

Occupant *FindOccupant(Membership *m, const ZelString *occupantJid)
{
    ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrFind(&m->occupants, occupantJid);
    const ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(&m->occupants);
    return ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end) ? nullptr
                                                                       : static_cast<Occupant *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
}

void ClearOccupants(Membership *m)
{
    for (;;) {
        ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrBegin(&m->occupants);
        const ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(&m->occupants);
        if (ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end)) return;
        auto *o = static_cast<Occupant *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
        ZelUnordered_ZelString__ZelVoidPtrErase(&m->occupants, it);
        FreeOccupant(m, o);
    }
}

// The occupant value of a record: nick, display name; the real JID and its contact unless
// anonymous.
bool MakeOccupant(Membership *m, const Occupant *o, ZelOccupant *out)
{
    if (ZelOccupantConstruct(out, ZelStringCStr(&o->nick), m->allocator) == nullptr) return false;
    bool ok = ZelStringAssign(&out->displayName, &o->displayName) != nullptr;
    if (ok && !o->anonymous && ZelStringLength(&o->bareJid) != 0) {
        ok = ZelOccupantSetUserId(out, ZelStringCStr(&o->bareJid));
        ZelContact contact;
        if (ok && FindContact(m->service, &o->bareJid, &contact)) {
            ok = ZelOccupantSetContact(out, &contact);
            ZelContactDestruct(&contact);
        }
    }
    if (!ok) ZelOccupantDestruct(out);
    return ok;
}

// The own occupant: nickname, display name, local, the bound JID with its contact.
bool MakeSelfOccupant(Membership *m, ZelOccupant *out)
{
    if (ZelOccupantConstruct(out, ZelStringCStr(&m->nickname), m->allocator) == nullptr) return false;
    out->isLocal = true;
    bool ok = ZelStringAssign(&out->displayName, &m->displayName) != nullptr;
    ZelXmppSignalingConnection *c = Connection(m);
    ZelString own;
    bool hasOwn = false;
    ZelMutexLock(&c->stateMutex);
    if (ZelStringLength(&c->ownJid) != 0) hasOwn = ZelStringConstructCopy(&own, &c->ownJid) != nullptr;
    ZelMutexUnlock(&c->stateMutex);
    if (hasOwn) {
        ok = ok && ZelOccupantSetUserId(out, ZelStringCStr(&own));
        ZelString bare;
        if (ok && Bare(&bare, &own)) {
            ZelContact contact;
            if (FindContact(m->service, &bare, &contact)) {
                ok = ZelOccupantSetContact(out, &contact);
                ZelContactDestruct(&contact);
            }
            ZelStringDestruct(&bare);
        }
        ZelStringDestruct(&own);
    }
    if (!ok) ZelOccupantDestruct(out);
    return ok;
}

// A vector of one occupant (for listener operation 4).
struct OneOccupant {
    ZelVector_ZelOccupant vector;
    explicit OneOccupant(ZelAllocator *a) { ZelVector_ZelOccupantConstruct(&vector, a); }
    ~OneOccupant() { ZelVector_ZelOccupantDestruct(&vector); }
    bool Take(ZelOccupant *o)
    {
        const bool pushed = ZelVector_ZelOccupantPushBack(&vector, o);
        ZelOccupantDestruct(o);
        return pushed;
    }
};

// ---- joining ----

bool HasFeature(Membership *m, ZelUint bit) { return ZelXmppServiceHasFeature(m->service, ZelStringCStr(&m->mucService), bit); }

// A fresh random nickname and the occupant JID made of it (under the mutex).
bool MakeOccupantJid(Membership *m)
{
    if (!ZelXmppMakeRandomId(&m->nickname)) return false;
    return ZelStringAssign(&m->occupantJid, &m->roomJid) != nullptr && ZelStringAppendChar(&m->occupantJid, '/') != nullptr &&
           ZelStringAppend(&m->occupantJid, &m->nickname) != nullptr;
}

// The join presence to the occupant JID: the room element (history when the service keeps the
// system's room history; the password whenever one is set), then the component properties.
bool SendJoin(Membership *m)
{
    ZelAllocator *a = m->allocator;
    ZelMutexLock(&m->mutex);
    ZelString to, password, name;
    ZelStringConstructCopy(&to, &m->occupantJid);
    ZelStringConstructDefault(&password, a);
    ZelStringConstructDefault(&name, a);
    if (ZelStringLength(&m->roomProperties.password) != 0) ZelStringAssign(&password, &m->roomProperties.password);
    if (ZelStringLength(&m->displayName) != 0 && !ZelStringEqual(&m->displayName, &m->nickname)) ZelStringAssign(&name, &m->displayName);
    m->pingAnswered = true;
    ZelMutexUnlock(&m->mutex);
    const bool history = HasFeature(m, ZEL_XMPPSERVICE_FEATURE_History);

    ZelVector_ZelXmppPresenceC0 children;
    ZelVector_ZelXmppPresenceC0Construct(&children, a);
    bool ok = true;
    ZelXmppMucElement x;
    if ((ok = ZelXmppMucElementConstructWithValues(&x, a) != nullptr)) {
        if (history) {
            ZelXmppMucHistory h;
            ok = ZelXmppMucHistoryConstructWithValues(&h, 0, a) != nullptr;
            if (ok) {
                ok = ZelXmppMucHistorySetMaxstanzas(&h, 0) != nullptr && ZelXmppMucElementSetHistory(&x, &h) != nullptr;
                ZelXmppMucHistoryDestruct(&h);
            }
        }
        if (ok && ZelStringLength(&password) != 0) ok = ZelXmppMucElementSetPassword(&x, &password) != nullptr;
        ZelXmppPresenceC0 c;
        ok = ok && PushPresenceChild(&children, &c, ZelXmppPresenceC0ConstructMucElement(&c, &x, a) != nullptr);
        ZelXmppMucElementDestruct(&x);
    }
    ZelComponentProperties props;
    if (ok && (ok = ZelComponentPropertiesConstructDefault(&props, a) != nullptr)) {
        if (ZelStringLength(&name) != 0) ok = ZelComponentPropertiesSetName(&props, &name) != nullptr;
        // Location and pool as the service announces them.
        ZelMutexLock(&m->service->servicesMutex);
        const ZelComponentPropertiesS0Impl *own =
            ZelComponentPropertiesS0GetImpl_(&ZelComponentPropertiesGetImpl_(&m->service->componentProperties)->content);
        if (ok && (own->presence[0] & 2u) != 0) ok = ZelComponentPropertiesSetLoc(&props, &own->loc) != nullptr;
        if (ok && (own->presence[0] & 4u) != 0) ok = ZelComponentPropertiesSetPool(&props, &own->pool) != nullptr;
        ZelMutexUnlock(&m->service->servicesMutex);
        ZelXmppPresenceC0 c;
        ok = ok && PushPresenceChild(&children, &c, ZelXmppPresenceC0ConstructProps(&c, &props, a) != nullptr);
        ZelComponentPropertiesDestruct(&props);
    }
    const bool sent = ok && SendPresence(m, &to, -1, &children);
    ZelVector_ZelXmppPresenceC0Destruct(&children);
    ZelStringDestruct(&name);
    ZelStringDestruct(&password);
    ZelStringDestruct(&to);
    if (m->hasTimer) (void)ZelTimerStart(&m->pingTimer, ZEL_XMPPMEMBERSHIP_PING_PERIOD);
    if (!sent) ZEL_LOG_WARNING(Signaling(), kFile, "Join presence to %s not sent", ZelStringCStr(&m->roomJid));
    return sent;
}

void SetSessionState(Membership *m, ZelInt state);
void SendGetConference(Membership *m);

// Unregisters from the service (under the mutex or not; the service has its own).
void Unregister(Membership *m) { ZelXmppServiceRemoveMembership(m->service, &m->route, &m->roomJid); }

// Listener operations 0 (when just created), 1 (0) and 4 with the own occupant and every
// recorded one. Enter request ENTERED; called unlocked.
void Joined(Membership *m, bool created)
{
    ZelVector_ZelOccupant list;
    ZelVector_ZelOccupantConstruct(&list, m->allocator);
    ZelMutexLock(&m->mutex);
    m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_ENTERED;
    const bool media = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITCONNECTED;
    if (media) SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF);
    ZelOccupant self;
    bool ok = MakeSelfOccupant(m, &self);
    if (ok) {
        ok = ZelVector_ZelOccupantPushBack(&list, &self);
        ZelOccupantDestruct(&self);
    }
    ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrBegin(&m->occupants);
    const ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(&m->occupants);
    for (; ok && !ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end); it = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(&it)) {
        ZelOccupant o;
        if (MakeOccupant(m, static_cast<const Occupant *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second), &o)) {
            ok = ZelVector_ZelOccupantPushBack(&list, &o);
            ZelOccupantDestruct(&o);
        }
    }
    ZelMutexUnlock(&m->mutex);
    if (!ok) ZEL_LOG_ERROR(Signaling(), kFile, "Occupants of %s not all reported: out of memory", ZelStringCStr(&m->roomJid));
    if (created) Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->RoomCreated(l, &m->iface, 0); });
    TellEnterResult(m, ZEL_ROOMMEMBERSHIPENTERRESULT_Entered);
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->OccupantsChanged(l, &m->iface, &list, nullptr, nullptr); });
    ZelVector_ZelOccupantDestruct(&list);
    if (media) SendGetConference(m);
}

// ---- invitations ----

// One invitation: direct (a conference element to the user's best resource) or through the room.
bool SendInvitation(Membership *m, const ZelString *user, const ZelString *reason, bool direct)
{
    ZelAllocator *a = m->allocator;
    const std::string targetText = InviteTarget(m->service, user);
    ZelString target, room;
    ZelStringConstructCStr(&target, targetText.c_str(), a);
    ZelMutexLock(&m->mutex);
    ZelStringConstructCopy(&room, &m->roomJid);
    ZelMutexUnlock(&m->mutex);
    const bool withReason = reason != nullptr && ZelStringLength(reason) != 0;
    ZelVector_ZelXmppMessageS0C1 extensions;
    ZelVector_ZelXmppMessageS0C1Construct(&extensions, a);
    bool ok = false;
    if (direct) {
        ZelXmppConferenceElement x;
        if (ZelXmppConferenceElementConstructWithValues(&x, 0, ZelStringCStr(&room), a) != nullptr) {
            ok = !withReason || ZelXmppConferenceElementSetReason(&x, reason) != nullptr;
            ZelXmppMessageS0C1 c;
            ok = ok && PushExtension(&extensions, &c, ZelXmppMessageS0C1ConstructConferenceElement(&c, &x, a) != nullptr);
            ZelXmppConferenceElementDestruct(&x);
        }
        ok = ok && SendMessage(m, &target, -1, nullptr, &extensions);
    } else {
        ZelXmppMucUserInvite invite;
        ZelXmppMucUserElement x;
        if (ZelXmppMucUserInviteConstructWithValues(&invite, a) != nullptr) {
            ok = ZelXmppMucUserInviteSetTo(&invite, &target) != nullptr && (!withReason || ZelXmppMucUserInviteSetReason(&invite, reason) != nullptr);
            ZelVector_ZelXmppMucUserElementC0 items;
            ZelVector_ZelXmppMucUserElementC0Construct(&items, a);
            ZelXmppMucUserElementC0 item;
            if (ok && (ok = ZelXmppMucUserElementC0ConstructInvite(&item, &invite, a) != nullptr)) {
                ok = ZelVector_ZelXmppMucUserElementC0PushBack(&items, &item);
                ZelXmppMucUserElementC0Destruct(&item);
            }
            if (ok && (ok = ZelXmppMucUserElementConstructWithValues(&x, a) != nullptr)) {
                ok = ZelXmppMucUserElementSetC0(&x, &items) != nullptr;
                ZelXmppMessageS0C1 c;
                ok = ok && PushExtension(&extensions, &c, ZelXmppMessageS0C1ConstructMucUserElement(&c, &x, a) != nullptr);
                ZelXmppMucUserElementDestruct(&x);
            }
            ZelVector_ZelXmppMucUserElementC0Destruct(&items);
            ZelXmppMucUserInviteDestruct(&invite);
        }
        ok = ok && SendMessage(m, &room, -1, nullptr, &extensions);
    }
    ZelVector_ZelXmppMessageS0C1Destruct(&extensions);
    ZelStringDestruct(&room);
    ZelStringDestruct(&target);
    if (!ok) ZEL_LOG_WARNING(Signaling(), kFile, "Invitation of %s to %s not sent", ZelStringCStr(user), ZelStringCStr(&m->roomJid));
    return ok;
}

bool IsDirect(Membership *m)
{
    ZelMutexLock(&m->mutex);
    const bool membersOnly = m->roomProperties.membersOnly;
    ZelMutexUnlock(&m->mutex);
    return !membersOnly;
}

void SendQueuedInvitations(Membership *m, ZelVector_ZelString *pairs)
{
    for (ZelSizeT n = 0; n + 1 < ZelVector_ZelStringSize(pairs); n += 2)
        (void)SendInvitation(m, ZelVector_ZelStringAt(pairs, n), ZelVector_ZelStringAt(pairs, n + 1), IsDirect(m));
}

// Raises the recorded invitation to the service's invitation listener.
void RaiseInvitation(Membership *m)
{
    ZelMutexLock(&m->mutex);
    ZelContact inviter;
    bool hasInviter = false;
    if (ZelStringLength(&m->inviterJid) != 0) {
        hasInviter = FindContact(m->service, &m->inviterJid, &inviter);
        if (!hasInviter) hasInviter = ZelContactConstruct(&inviter, &m->inviterJid, m->allocator) != nullptr;
    }
    const std::string reason = ZelStringCStr(&m->inviteReason);
    ZelRoomProperties properties;
    const bool copied = ZelRoomPropertiesConstructCopy(&properties, &m->roomProperties) != nullptr;
    ZelMutexUnlock(&m->mutex);
    if (copied) {
        ZelXmppServiceNotifyInvitation(m->service, &m->iface, &properties, hasInviter ? &inviter : nullptr,
                                       reason.empty() ? nullptr : reason.c_str());
        ZelRoomPropertiesDestruct(&properties);
    } else {
        ZEL_LOG_ERROR(Signaling(), kFile, "Invitation to %s not raised: out of memory", ZelStringCStr(&m->roomJid));
    }
    if (hasInviter) ZelContactDestruct(&inviter);
}

// An invitation to this room: waits for the room's disco#info, raised once the room is known.
void InvitationReceived(Membership *m, const ZelString *inviter, const ZelString *reason, bool mediated)
{
    ZelMutexLock(&m->mutex);
    bool raise = false;
    if (m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERING) {
        m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_INVITEDDISCOVERING;
    } else if (m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERED) {
        m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_READY;
        raise = true;
    } else {
        ZelMutexUnlock(&m->mutex);
        ZEL_LOG_DEBUG(Signaling(), kFile, "Invitation to %s dropped in room state %d", ZelStringCStr(&m->roomJid), m->roomState);
        return;
    }
    // The inviter made bare; a room that relays an invitation of one of its occupants names the
    // occupant JID, which stays whole (its bare form would be the room itself).
    ZelString bare;
    ZelStringAssignCStr(&m->inviterJid, "");
    if (inviter != nullptr && Bare(&bare, inviter)) {
        if (!ZelStringEqual(&bare, &m->roomJid)) {
            ZelStringAssign(&m->inviterJid, &bare);
        } else {
            ZelString full;
            if (ZelXmppJidConstructNormalized(&full, inviter) != nullptr) {
                ZelStringAssign(&m->inviterJid, &full);
                ZelStringDestruct(&full);
            }
        }
        ZelStringDestruct(&bare);
    }
    ZelStringAssignCStr(&m->inviteReason, "");
    if (reason != nullptr) ZelStringAssign(&m->inviteReason, reason);
    m->inviteMediated = mediated;
    ZelMutexUnlock(&m->mutex);
    if (raise) RaiseInvitation(m);
}

// ---- creation ----

void CreationDone(Membership *m);
void CreationFailed(Membership *m);

void OnOwnerConfigSubmitted(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *m = static_cast<Membership *>(data);
    ZelMutexLock(&m->mutex);
    const bool configuring = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_CONFIGURING;
    ZelMutexUnlock(&m->mutex);
    if (configuring) {
        if (IsResult(response)) CreationDone(m);
        else CreationFailed(m);
    }
    Release(m);
}

// The submit form: FORM_TYPE when the room's form had one, then the fields of the properties
// that the room's form carried.
bool BuildSubmit(Membership *m, bool formType, ZelXmppIqContent *content)
{
    ZelAllocator *a = m->allocator;
    ZelVector_ZelXmppDataField fields;
    ZelVector_ZelXmppDataFieldConstruct(&fields, a);
    bool ok = true;
    if (formType) {
        ZelXmppDataField f;
        ZelVector_ZelString values;
        ZelVector_ZelStringConstruct(&values, a);
        ZelString value;
        ok = ZelStringConstructCStr(&value, "http://jabber.org/protocol/muc#roomconfig", a) != nullptr;
        if (ok) {
            ok = ZelVector_ZelStringPushBack(&values, &value);
            ZelStringDestruct(&value);
        }
        if (ok && (ok = ZelXmppDataFieldConstructWithValues(&f, a) != nullptr)) {
            ok = ZelXmppDataFieldSetVarCStr(&f, "FORM_TYPE") != nullptr && ZelXmppDataFieldSetType(&f, ZEL_XMPPDATAFIELDATTRSTYPE_Hidden) != nullptr &&
                 ZelXmppDataFieldSetValue(&f, &values) != nullptr && ZelVector_ZelXmppDataFieldPushBack(&fields, &f);
            ZelXmppDataFieldDestruct(&f);
        }
        ZelVector_ZelStringDestruct(&values);
    }
    ZelMutexLock(&m->mutex);
    ok = ok && ZelXmppRoomFormFromProperties(&m->roomProperties, &fields, false, &m->configFields, a);
    ZelMutexUnlock(&m->mutex);
    ZelXmppDataElement form;
    ZelXmppMucOwnerQuery query;
    bool built = false;
    if (ok && ZelXmppDataElementConstructWithValues(&form, ZEL_XMPPDATAELEMENTATTRSTYPE_Submit, a) != nullptr) {
        if ((ZelVector_ZelXmppDataFieldSize(&fields) == 0 || ZelXmppDataElementSetField(&form, &fields) != nullptr) &&
            ZelXmppMucOwnerQueryConstructWithValues(&query, a) != nullptr) {
            ZelXmppMucOwnerQueryS0 s0;
            ZelXmppMucOwnerQueryS0C0 c0;
            if (ZelXmppMucOwnerQueryS0Construct(&s0, a) != nullptr) {
                if (ZelXmppMucOwnerQueryS0C0ConstructX(&c0, &form, a) != nullptr) {
                    built = ZelXmppMucOwnerQueryS0SetC0(&s0, &c0) != nullptr && ZelXmppMucOwnerQuerySetS0(&query, &s0) != nullptr &&
                            ZelXmppIqContentConstructMucOwnerQuery(content, &query, a) != nullptr;
                    ZelXmppMucOwnerQueryS0C0Destruct(&c0);
                }
                ZelXmppMucOwnerQueryS0Destruct(&s0);
            }
            ZelXmppMucOwnerQueryDestruct(&query);
        }
        ZelXmppDataElementDestruct(&form);
    }
    ZelVector_ZelXmppDataFieldDestruct(&fields);
    return built;
}

// The room's configuration form: its fields are what a submit may carry.
void OnOwnerConfigForm(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *m = static_cast<Membership *>(data);
    const ZelXmppIqContentImpl *c = ResultContent(response);
    ZelMutexLock(&m->mutex);
    const bool waiting = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGCONFIG;
    bool formType = false;
    if (waiting && IsResult(response)) {
        m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_CONFIGURING;
        if (c != nullptr && c->choice == ZEL_XMPPIQCONTENT_MucOwnerQuery) {
            const ZelXmppMucOwnerQueryS0Impl *s0 = ZelXmppMucOwnerQueryS0GetImpl_(&ZelXmppMucOwnerQueryGetImpl_(&c->value.mucOwnerQuery)->S0);
            const ZelXmppMucOwnerQueryS0C0Impl *c0 = (s0->presence[0] & 2u) != 0 ? ZelXmppMucOwnerQueryS0C0GetImpl_(&s0->C0) : nullptr;
            if (c0 != nullptr && c0->choice == ZEL_XMPPMUCOWNERQUERYS0C0_X) {
                const ZelXmppDataElementS0Impl *form = ZelXmppDataElementS0GetImpl_(&ZelXmppDataElementGetImpl_(&c0->value.x)->S0);
                if ((form->presence[0] & 4u) != 0) {
                    (void)ZelXmppRoomFormRequestedFields(&form->field, &m->configFields, m->allocator);
                    for (ZelSizeT n = 0; n < ZelVector_ZelXmppDataFieldSize(&form->field); ++n) {
                        const ZelXmppDataFieldImpl *f = ZelXmppDataFieldGetImpl_(ZelVector_ZelXmppDataFieldAt(&form->field, n));
                        if (ZelStringEqualCStr(&ZelXmppDataFieldAttrsGetImpl_(&f->attrs)->var, "FORM_TYPE")) formType = true;
                    }
                }
            }
        }
    }
    const bool configuring = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_CONFIGURING;
    ZelString room;
    ZelStringConstructCopy(&room, &m->roomJid);
    ZelMutexUnlock(&m->mutex);
    if (waiting && !configuring) {
        CreationFailed(m);
    } else if (waiting) {
        ZelXmppIqContent content;
        const bool sent = BuildSubmit(m, formType, &content);
        const bool out = sent && SendIq(m, &room, ZEL_XMPPIQATTRSTYPE_Set, &content, OnOwnerConfigSubmitted);
        if (sent) ZelXmppIqContentDestruct(&content);
        if (!out) {
            ZEL_LOG_WARNING(Signaling(), kFile, "Configuration of %s not sent", ZelStringCStr(&room));
            CreationFailed(m);
        }
    }
    ZelStringDestruct(&room);
    Release(m);
}

// The entry is reported once the server has the re-made room's configuration: until then the
// room is locked to everyone but its owner, and others told of the entry would be refused.
void OnReconfigured(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *m = static_cast<Membership *>(data);
    if (!IsResult(response)) ZEL_LOG_WARNING(Signaling(), kFile, "Configuration of the re-made room %s refused", ZelStringCStr(&m->roomJid));
    ZelMutexLock(&m->mutex);
    const bool joined = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED;
    m->reconfiguring = false;
    ZelString subject;
    const bool held = m->subjectHeld && ZelStringConstructCopy(&subject, &m->heldSubject) != nullptr;
    m->subjectHeld = false;
    ZelMutexUnlock(&m->mutex);
    if (joined) Joined(m, false);
    if (held) {
        if (joined) Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->SubjectChanged(l, &m->iface, &subject); });
        ZelStringDestruct(&subject);
    }
    Release(m);
}

// The configuration the creation submitted, submitted again for a room its owner's join made
// anew; false when it could not be sent.
bool Reconfigure(Membership *m)
{
    ZelMutexLock(&m->mutex);
    ZelString room;
    const bool copied = ZelStringConstructCopy(&room, &m->roomJid) != nullptr;
    ZelMutexUnlock(&m->mutex);
    if (!copied) return false;
    ZelXmppIqContent content;
    const bool built = BuildSubmit(m, true, &content);
    ZelMutexLock(&m->mutex);
    m->reconfiguring = built;
    ZelMutexUnlock(&m->mutex);
    const bool sent = built && SendIq(m, &room, ZEL_XMPPIQATTRSTYPE_Set, &content, OnReconfigured);
    if (built) ZelXmppIqContentDestruct(&content);
    if (built && !sent) {
        ZelMutexLock(&m->mutex);
        m->reconfiguring = false;
        ZelMutexUnlock(&m->mutex);
    }
    if (!sent) ZEL_LOG_WARNING(Signaling(), kFile, "Configuration of the re-made room %s not sent", ZelStringCStr(&room));
    ZelStringDestruct(&room);
    return sent;
}

bool SendOwnerGet(Membership *m)
{
    ZelXmppMucOwnerQuery query;
    ZelXmppIqContent content;
    if (ZelXmppMucOwnerQueryConstructWithValues(&query, m->allocator) == nullptr) return false;
    const bool built = ZelXmppIqContentConstructMucOwnerQuery(&content, &query, m->allocator) != nullptr;
    ZelXmppMucOwnerQueryDestruct(&query);
    if (!built) return false;
    ZelMutexLock(&m->mutex);
    ZelString room;
    ZelStringConstructCopy(&room, &m->roomJid);
    ZelMutexUnlock(&m->mutex);
    const bool sent = SendIq(m, &room, ZEL_XMPPIQATTRSTYPE_Get, &content, OnOwnerConfigForm);
    ZelStringDestruct(&room);
    ZelXmppIqContentDestruct(&content);
    return sent;
}

// The room exists and is configured: entered when that was asked, else left again.
void CreationDone(Membership *m)
{
    ZelVector_ZelString pending;
    ZelVector_ZelStringConstruct(&pending, m->allocator);
    ZelMutexLock(&m->mutex);
    ZelVector_ZelStringSwap(&pending, &m->pendingInvites);
    const bool enter = m->enterRequest == ZEL_XMPPMEMBERSHIPENTERREQUEST_REQUESTED;
    m->roomState = enter ? ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED : ZEL_XMPPMEMBERSHIPROOMSTATE_CREATED;
    ZelString occupant;
    ZelStringConstructCopy(&occupant, &m->occupantJid);
    ZelMutexUnlock(&m->mutex);
    if (enter) {
        Joined(m, true);
    } else {
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->RoomCreated(l, &m->iface, 0); });
        if (m->hasTimer) (void)ZelTimerStop(&m->pingTimer);
        (void)SendUnavailable(m, &occupant);
    }
    SendQueuedInvitations(m, &pending);
    ZelStringDestruct(&occupant);
    ZelVector_ZelStringDestruct(&pending);
}

// The owner form could not be had or was not taken: the creation ends (nothing left waiting).
void CreationFailed(Membership *m)
{
    ZelMutexLock(&m->mutex);
    m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
    const bool cancelled = m->enterRequest == ZEL_XMPPMEMBERSHIPENTERREQUEST_CANCELLED;
    m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE;
    ZelVector_ZelStringClear(&m->pendingInvites);
    ZelString occupant;
    ZelStringConstructCopy(&occupant, &m->occupantJid);
    ZelMutexUnlock(&m->mutex);
    ZEL_LOG_WARNING(Signaling(), kFile, "Creation of room %s failed", ZelStringCStr(&m->roomJid));
    if (m->hasTimer) (void)ZelTimerStop(&m->pingTimer);
    (void)SendUnavailable(m, &occupant);
    Unregister(m);
    if (!cancelled) TellEnterResult(m, ZEL_ROOMMEMBERSHIPENTERRESULT_OtherError);
    ZelStringDestruct(&occupant);
}

// In GETTINGNAME: the room takes the name and is entered to be created.
bool SetRoomName(Membership *m, const ZelString *name)
{
    ZelMutexLock(&m->mutex);
    if (m->roomState != ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGNAME) {
        ZelMutexUnlock(&m->mutex);
        return false;
    }
    bool ok = ZelStringAssign(&m->roomJid, name) != nullptr && ZelStringAppendChar(&m->roomJid, '@') != nullptr &&
              ZelStringAppend(&m->roomJid, &m->mucService) != nullptr && ZelXmppJidNormalize(&m->roomJid) && MakeOccupantJid(m);
    if (ok) m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_CREATING;
    else m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
    ZelMutexUnlock(&m->mutex);
    if (ok) ok = ZelXmppServiceAddMembership(m->service, &m->route, &m->roomJid);
    if (ok) ok = SendJoin(m);
    if (!ok) {
        ZelMutexLock(&m->mutex);
        m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
        m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE;
        ZelMutexUnlock(&m->mutex);
        Unregister(m);
    }
    return ok;
}

bool SetRandomRoomName(Membership *m)
{
    ZelString name;
    ZelStringConstructDefault(&name, m->allocator);
    const bool ok = ZelXmppMakeRandomId(&name) && SetRoomName(m, &name);
    ZelStringDestruct(&name);
    return ok;
}

void OnUniqueResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *m = static_cast<Membership *>(data);
    const ZelXmppIqContentImpl *c = ResultContent(response);
    bool named = false;
    if (c != nullptr && c->choice == ZEL_XMPPIQCONTENT_Unique && ZelStringLength(&c->value.unique) != 0) {
        ZelString name;
        if (ZelStringConstructCopy(&name, &c->value.unique) != nullptr) {
            named = true;
            if (!SetRoomName(m, &name)) ZEL_LOG_WARNING(Signaling(), kFile, "Room named %s not entered", ZelStringCStr(&name));
            ZelStringDestruct(&name);
        }
    }
    if (!named && !SetRandomRoomName(m)) ZEL_LOG_WARNING(Signaling(), kFile, "Room with a random name not entered");
    Release(m);
}

// ---- existing rooms ----

void ProcessRoomDisco(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *m = static_cast<Membership *>(data);
    const ZelXmppIqContentImpl *c = ResultContent(response);
    ZelMutexLock(&m->mutex);
    if (c != nullptr && c->choice == ZEL_XMPPIQCONTENT_DiscoInfoQuery) {
        const ZelXmppDiscoInfoQueryS0Impl *s0 = ZelXmppDiscoInfoQueryS0GetImpl_(&ZelXmppDiscoInfoQueryGetImpl_(&c->value.discoInfoQuery)->S0);
        const ZelString *identityName = nullptr;
        for (ZelSizeT n = 0; n < ZelVector_ZelXmppDiscoInfoIdentitySize(&s0->identity); ++n) {
            const ZelXmppDiscoInfoIdentityAttrsImpl *id =
                ZelXmppDiscoInfoIdentityAttrsGetImpl_(&ZelXmppDiscoInfoIdentityGetImpl_(ZelVector_ZelXmppDiscoInfoIdentityAt(&s0->identity, n))->attrs);
            if (ZelStringEqualCStr(&id->category, "conference") && (id->presence[0] & 1u) != 0) {
                identityName = &id->name;
                break;
            }
        }
        for (ZelSizeT n = 0; (s0->presence[0] & 1u) != 0 && n < ZelVector_ZelXmppDiscoInfoQueryS0C0Size(&s0->C0); ++n) {
            const ZelXmppDiscoInfoQueryS0C0Impl *f = ZelXmppDiscoInfoQueryS0C0GetImpl_(ZelVector_ZelXmppDiscoInfoQueryS0C0At(&s0->C0, n));
            const ZelXmppDataElementS0Impl *form = ZelXmppDataElementS0GetImpl_(&ZelXmppDataElementGetImpl_(&f->value.x)->S0);
            if ((form->presence[0] & 4u) == 0) continue;
            (void)ZelXmppRoomPropertiesFromForm(m->allocator, &m->roomProperties, &form->field, m->allocator);
            (void)ZelXmppRoomFormRequestedFields(&form->field, &m->configFields, m->allocator);
        }
        if (ZelStringLength(&m->roomProperties.name) == 0 && identityName != nullptr && ZelStringLength(identityName) != 0 &&
            ZelStringAssign(&m->roomProperties.name, identityName) != nullptr)
            (void)ZelBitSetSet(&m->roomProperties.present, ZEL_ROOMPROPERTY_Name);
    }
    ZEL_LOG_INFO(Signaling(), kFile, "Discovery for room %s: Name = {%s} Description = {%s}", ZelStringCStr(&m->roomJid),
                 ZelStringLength(&m->roomProperties.name) != 0 ? ZelStringCStr(&m->roomProperties.name) : "(None)",
                 ZelStringLength(&m->roomProperties.description) != 0 ? ZelStringCStr(&m->roomProperties.description) : "(None)");
    bool raise = false;
    if (m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_INVITEDDISCOVERING) {
        m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_READY;
        raise = true;
    } else if (m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERING) {
        m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERED;
    }
    ZelMutexUnlock(&m->mutex);
    if (raise) RaiseInvitation(m);
    Release(m);
}

bool SendRoomDisco(Membership *m)
{
    ZelXmppDiscoInfoQuery query;
    ZelXmppIqContent content;
    if (ZelXmppDiscoInfoQueryConstruct(&query, m->allocator) == nullptr) return false;
    const bool built = ZelXmppIqContentConstructDiscoInfoQuery(&content, &query, m->allocator) != nullptr;
    ZelXmppDiscoInfoQueryDestruct(&query);
    if (!built) return false;
    const bool sent = SendIq(m, &m->roomJid, ZEL_XMPPIQATTRSTYPE_Get, &content, ProcessRoomDisco);
    ZelXmppIqContentDestruct(&content);
    return sent;
}

// ---- the media route ----

const char *SessionStateText(ZelInt state)
{
    static const char *const kTexts[] = {"IDLE",    "WAITCONNECTED", "GETTINGCONF", "WAITSTART",  "INITIATING",
                                         "JOINING", "CONNECTED",     "LEAVING",     "TERMINATING"};
    return state >= 0 && state <= ZEL_XMPPMEMBERSHIPSESSIONSTATE_TERMINATING ? kTexts[state] : "?";
}

// The session exists exactly from INITIATING on, the conference membership from JOINING to
// LEAVING; under the mutex after every change.
void Check(Membership *xms)
{
    ZEL_ASSERT_TEXT((xms->session == NULL) == (xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE ||
                                               xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITCONNECTED ||
                                               xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF ||
                                               xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART),
                    "(xms->session == NULL) == ( xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE || xms->sessionState == "
                    "ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITCONNECTED || xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF || "
                    "xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART)",
                    "Check", kFile);
    ZEL_ASSERT_TEXT((xms->confMembership != NULL) == (xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING ||
                                                      xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED ||
                                                      xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING),
                    "(xms->confMembership != NULL) == ( xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING || xms->sessionState == "
                    "ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED || xms->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING)",
                    "Check", kFile);
}

// Under the mutex.
void SetSessionState(Membership *m, ZelInt state)
{
    m->sessionState = state;
    Check(m);
    ZEL_LOG_DEBUG(Signaling(), kFile, "Session state = %s", SessionStateText(state));
}

void TellMediaEnableFailed(Membership *m, ZelInt reason)
{
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->MediaEnableFailed(l, &m->iface, reason); });
}

// The start request failed, was refused or not answered: the route is not had.
void GetConferenceFailed(Membership *m)
{
    ZelMutexLock(&m->mutex);
    const bool waiting = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF;
    if (waiting) SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE);
    ZelMutexUnlock(&m->mutex);
    if (waiting) TellMediaEnableFailed(m, 1);
}

void OnGetConferenceResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *m = static_cast<Membership *>(data);
    if (!IsResult(response)) {
        ZEL_LOG_WARNING(Signaling(), kFile, "Media start of room %s %s", ZelStringCStr(&m->roomJid), response == nullptr ? "not answered" : "refused");
        GetConferenceFailed(m);
    }
    Release(m);
}

// A media request of the room's component kind (start or stop) to the own occupant JID.
bool SendMediaRequest(Membership *m, bool start)
{
    ZelMutexLock(&m->mutex);
    ZelString to;
    ZelStringConstructCopy(&to, &m->occupantJid);
    ZelXmppIqContent content;
    bool built;
    if (start) {
        built = m->hasMediaStart && ZelXmppIqContentConstructStart(&content, &m->mediaStart, m->allocator) != nullptr;
    } else {
        ZelXmppMucMediaStop stop;
        built = ZelXmppMucMediaStopConstructWithValues(&stop, m->allocator) != nullptr;
        if (built) {
            built = ZelXmppIqContentConstructStop(&content, &stop, m->allocator) != nullptr;
            ZelXmppMucMediaStopDestruct(&stop);
        }
    }
    ZelMutexUnlock(&m->mutex);
    bool sent = false;
    if (built) {
        if (start) {
            sent = SendIq(m, &to, ZEL_XMPPIQATTRSTYPE_Set, &content, OnGetConferenceResponse);
        } else {
            ZelXmppIq iq;
            if (ZelXmppIqConstructWithValues(&iq, "0", ZEL_XMPPIQATTRSTYPE_Set, m->allocator) != nullptr) {
                sent = ZelXmppIqSetContent(&iq, &content) != nullptr && ZelXmppIqSetTo(&iq, &to) != nullptr &&
                       ZelXmppSignalingConnectionSendIq(Connection(m), &iq, nullptr, nullptr) != nullptr;
                ZelXmppIqDestruct(&iq);
            }
        }
        ZelXmppIqContentDestruct(&content);
    }
    ZelStringDestruct(&to);
    return sent;
}

void SendGetConference(Membership *m)
{
    if (!SendMediaRequest(m, true)) {
        ZEL_LOG_WARNING(Signaling(), kFile, "Media start of room %s not sent", ZelStringCStr(&m->roomJid));
        GetConferenceFailed(m);
    }
}

// The component's conference: the media router and the conference id, with its properties.
void ProcessConference(Membership *m, const ZelXmppMucMediaConference *conf)
{
    const ZelXmppMucMediaConferenceImpl *c = ZelXmppMucMediaConferenceGetImpl_(conf);
    const ZelXmppMucMediaConferenceAttrsImpl *a = ZelXmppMucMediaConferenceAttrsGetImpl_(&c->attrs);
    ZelMutexLock(&m->mutex);
    if (m->sessionState != ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF) {
        ZelMutexUnlock(&m->mutex);
        ZEL_LOG_DEBUG(Signaling(), kFile, "Conference of room %s dropped in session state %s", ZelStringCStr(&m->roomJid),
                      SessionStateText(m->sessionState));
        return;
    }
    bool ok = ZelStringAssign(&m->reflectorJid, &a->reflector) != nullptr && ZelStringAssign(&m->conferenceId, &a->id) != nullptr;
    SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART);
    ZelMutexUnlock(&m->mutex);
    ZelReflectorInfo info;
    ok = ok && ZelReflectorInfoConstruct(&info, ZelStringCStr(&a->reflector), ZelStringCStr(&a->id), m->allocator) != nullptr;
    if (!ok) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Media route of room %s not reported: out of memory", ZelStringCStr(&m->roomJid));
        return;
    }
    const ZelXmppMucMediaConferenceS0Impl *s0 = ZelXmppMucMediaConferenceS0GetImpl_(&c->S0);
    for (ZelSizeT n = 0; (s0->presence[0] & 1u) != 0 && n < ZelVector_ZelXmppMucMediaPropertySize(&s0->prop); ++n) {
        const ZelXmppMucMediaPropertyAttrsImpl *p =
            ZelXmppMucMediaPropertyAttrsGetImpl_(&ZelXmppMucMediaPropertyGetImpl_(ZelVector_ZelXmppMucMediaPropertyAt(&s0->prop, n))->attrs);
        const char *value = ZelStringCStr(&p->value);
        bool set = false;
        switch (p->type) {
        case ZEL_XMPPMUCMEDIAPROPERTYTYPE_String: set = ZelPropertiesSetString(&info.properties, &p->name, &p->value, true); break;
        case ZEL_XMPPMUCMEDIAPROPERTYTYPE_Bool: set = ZelPropertiesSetBool(&info.properties, &p->name, std::strcmp(value, "true") == 0, true); break;
        case ZEL_XMPPMUCMEDIAPROPERTYTYPE_Int:
            set = ZelPropertiesSetInt(&info.properties, &p->name, static_cast<ZelInt>(std::strtol(value, nullptr, 10)), true);
            break;
        case ZEL_XMPPMUCMEDIAPROPERTYTYPE_Uint:
            set = ZelPropertiesSetUintCStr(&info.properties, ZelStringCStr(&p->name), static_cast<ZelUint>(std::strtoul(value, nullptr, 10)), true);
            break;
        case ZEL_XMPPMUCMEDIAPROPERTYTYPE_Double:
            set = ZelPropertiesSetFloat64(&info.properties, &p->name, ZelStrToDouble(value, nullptr, nullptr), true);
            break;
        default: break;
        }
        if (!set) ZEL_LOG_WARNING(Signaling(), kFile, "Conference property %s of room %s not taken", ZelStringCStr(&p->name), ZelStringCStr(&m->roomJid));
    }
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->MediaRouteAcquired(l, &m->iface, &info); });
    ZelReflectorInfoDestruct(&info);
}

// ---- presences ----

ZelInt JoinErrorResult(const ZelXmppStanzaError *error)
{
    if (error == nullptr) return ZEL_ROOMMEMBERSHIPENTERRESULT_NoCondition;
    const ZelXmppStanzaErrorS0Impl *s0 = ZelXmppStanzaErrorS0GetImpl_(&ZelXmppStanzaErrorGetImpl_(error)->S0);
    switch (ZelXmppStanzaErrorCodeGetChoice(&s0->condition)) {
    case ZEL_XMPPSTANZAERRORCODE_NotAuthorized: return ZEL_ROOMMEMBERSHIPENTERRESULT_NotAuthorized;
    case ZEL_XMPPSTANZAERRORCODE_ItemNotFound: return ZEL_ROOMMEMBERSHIPENTERRESULT_RoomNotFound;
    case ZEL_XMPPSTANZAERRORCODE_ServiceUnavailable: return ZEL_ROOMMEMBERSHIPENTERRESULT_ServiceUnavailable;
    case ZEL_XMPPSTANZAERRORCODE_RegistrationRequired: return ZEL_ROOMMEMBERSHIPENTERRESULT_RegistrationRequired;
    case ZEL_XMPPSTANZAERRORCODE_Forbidden: return ZEL_ROOMMEMBERSHIPENTERRESULT_Forbidden;
    case 0: return ZEL_ROOMMEMBERSHIPENTERRESULT_NoCondition;
    default: return ZEL_ROOMMEMBERSHIPENTERRESULT_OtherError;
    }
}

// What a room presence carries for the membership.
struct RoomPresence {
    const ZelXmppPresenceAttrsImpl *attrs = nullptr;
    bool unavailable = false;
    bool error = false;
    const ZelXmppStanzaError *errorChild = nullptr;
    bool hasShow = false;
    ZelXmppShow show = 0;
    const ZelString *status = nullptr;
    const ZelXmppMucUserElementImpl *user = nullptr;
    const ZelString *propsName = nullptr;
};

RoomPresence ReadPresence(const ZelXmppPresence *presence)
{
    RoomPresence r;
    const ZelXmppPresenceImpl *p = ZelXmppPresenceGetImpl_(presence);
    r.attrs = ZelXmppPresenceAttrsGetImpl_(&p->attrs);
    if ((r.attrs->presence[0] & 8u) != 0) {
        r.unavailable = r.attrs->type == ZEL_XMPPPRESENCEATTRSTYPE_Unavailable;
        r.error = r.attrs->type == ZEL_XMPPPRESENCEATTRSTYPE_Error;
    }
    for (ZelSizeT n = 0; (p->presence[0] & 1u) != 0 && n < ZelVector_ZelXmppPresenceC0Size(&p->C0); ++n) {
        const ZelXmppPresenceC0Impl *c = ZelXmppPresenceC0GetImpl_(ZelVector_ZelXmppPresenceC0At(&p->C0, n));
        switch (c->choice) {
        case ZEL_XMPPPRESENCEC0_Error:
            if (r.errorChild == nullptr) r.errorChild = &c->value.error;
            break;
        case ZEL_XMPPPRESENCEC0_Show:
            r.hasShow = true;
            r.show = c->value.show;
            break;
        case ZEL_XMPPPRESENCEC0_Status:
            if (r.status == nullptr) r.status = &ZelXmppStatusGetImpl_(&c->value.status)->text;
            break;
        case ZEL_XMPPPRESENCEC0_MucUserElement:
            if (r.user == nullptr) r.user = ZelXmppMucUserElementGetImpl_(&c->value.mucUserElement);
            break;
        case ZEL_XMPPPRESENCEC0_Props: {
            const ZelComponentPropertiesS0Impl *s0 = ZelComponentPropertiesS0GetImpl_(&ZelComponentPropertiesGetImpl_(&c->value.props)->content);
            if ((s0->presence[0] & 1u) != 0) r.propsName = &s0->name;
            break;
        }
        default: break;
        }
    }
    return r;
}

// Whether the room's presence carries the status code (201: the presence made the room).
bool HasStatus(const RoomPresence &r, ZelInt code)
{
    if (r.user == nullptr || (r.user->presence[0] & 1u) == 0) return false;
    for (ZelSizeT n = 0; n < ZelVector_ZelXmppMucUserElementC0Size(&r.user->C0); ++n) {
        const ZelXmppMucUserElementC0Impl *c = ZelXmppMucUserElementC0GetImpl_(ZelVector_ZelXmppMucUserElementC0At(&r.user->C0, n));
        if (c->choice != ZEL_XMPPMUCUSERELEMENTC0_Status) continue;
        if (ZelXmppMucUserStatusAttrsGetImpl_(&ZelXmppMucUserStatusGetImpl_(&c->value.status)->attrs)->code == code) return true;
    }
    return false;
}

void LogItem(const RoomPresence &r, const ZelXmppMucUserItemAttrsImpl *item)
{
    if (!ZelLogIsEnabled(ZEL_LOGLEVEL_INFO, Signaling())) return;
    std::string text = std::string(ZelStringCStr((item->presence[0] & 2u) != 0 ? &item->jid : &r.attrs->from)) + " has " +
                       (r.unavailable ? "exited" : "entered") + " room.";
    if ((item->presence[0] & 1u) != 0) text += std::string(" Affiliation: ") + ZelXmppMucUserItemAttrsAffiliationGetString(item->affiliation) + ".";
    if ((item->presence[0] & 8u) != 0) text += std::string(" Role: ") + ZelXmppMucUserItemAttrsRoleGetString(item->role) + ".";
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, Signaling(), kFile, __LINE__, "ZelXmppMembershipProcessMucUserItem", "%s", text.c_str());
}

// What Leave and DisableMedia do to a session under way (under the mutex): the conference
// left, a session being initiated ended; what to do once unlocked is returned.
struct MediaStop {
    ZelConfMembership *leave = nullptr;
    ZelSignalingSession *terminate = nullptr;
};
MediaStop StopSessionUnderWay(Membership *m, bool initiatingToo);
void RunMediaStop(Membership *m, const MediaStop &stop);
void ShutdownMedia(Membership *m);
// The media goes with the room (under the mutex): a route being had at once, a conference
// left, a session being initiated ended.
MediaStop MediaGoesWithTheRoom(Membership *m)
{
    if (m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITCONNECTED || m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF ||
        m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART)
        SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE);
    m->mediaRequested = false;
    return StopSessionUnderWay(m, true);
}

// The own occupant's presence.
void OwnPresence(Membership *m, const RoomPresence &r, const ZelXmppMucUserItemAttrsImpl *item)
{
    ZelMutexLock(&m->mutex);
    const ZelInt state = m->roomState;
    if (r.unavailable) {
        if (state == ZEL_XMPPMEMBERSHIPROOMSTATE_LEAVING) {
            m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
            const ZelInt request = m->enterRequest;
            m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE;
            ClearOccupants(m);
            OneOccupant self(m->allocator);
            ZelOccupant o;
            const bool made = request == ZEL_XMPPMEMBERSHIPENTERREQUEST_EXITING && MakeSelfOccupant(m, &o) && self.Take(&o);
            ZelMutexUnlock(&m->mutex);
            Unregister(m);
            if (request == ZEL_XMPPMEMBERSHIPENTERREQUEST_EXITING) {
                if (made)
                    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
                        ops->OccupantsChanged(l, &m->iface, nullptr, nullptr, &self.vector);
                    });
                Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->Left(l, &m->iface, 1); });
            }
        } else if (state == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED) {
            m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
            m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE;
            ClearOccupants(m);
            // Out of the room, out of its conference.
            const MediaStop mediaStop = MediaGoesWithTheRoom(m);
            ZelMutexUnlock(&m->mutex);
            if (m->hasTimer) (void)ZelTimerStop(&m->pingTimer);
            Unregister(m);
            Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->ThrownOut(l, &m->iface, 2); });
            RunMediaStop(m, mediaStop);
        } else if (state == ZEL_XMPPMEMBERSHIPROOMSTATE_CREATED) {
            const bool enter = m->enterRequest == ZEL_XMPPMEMBERSHIPENTERREQUEST_REQUESTED;
            m->roomState = enter ? ZEL_XMPPMEMBERSHIPROOMSTATE_JOINING : ZEL_XMPPMEMBERSHIPROOMSTATE_READY;
            ClearOccupants(m);
            ZelMutexUnlock(&m->mutex);
            if (enter && !SendJoin(m)) {
                ZelMutexLock(&m->mutex);
                m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
                m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE;
                ZelMutexUnlock(&m->mutex);
                Unregister(m);
                TellEnterResult(m, ZEL_ROOMMEMBERSHIPENTERRESULT_OtherError);
            }
        } else {
            ZelMutexUnlock(&m->mutex);
        }
        return;
    }
    if (state == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINING) {
        m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED;
        ZelMutexUnlock(&m->mutex);
        // The join made the room anew (its creator's leave before the entry ended a room that
        // does not persist): the server keeps a new room locked to everyone else until its
        // owner configures it, so it is configured again as at its creation.
        const bool owner = (item->presence[0] & 1u) != 0 && item->affiliation == ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Owner;
        if (!(owner && HasStatus(r, 201) && Reconfigure(m))) Joined(m, false);
    } else if (state == ZEL_XMPPMEMBERSHIPROOMSTATE_CREATING) {
        const bool owner = (item->presence[0] & 1u) != 0 && item->affiliation == ZEL_XMPPMUCUSERITEMATTRSAFFILIATION_Owner;
        if (owner) m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGCONFIG;
        ZelMutexUnlock(&m->mutex);
        if (!owner) {
            ZEL_LOG_INFO(Signaling(), kFile, "Room %s already exists and %s is not the owner. Skipping configuration step.", ZelStringCStr(&m->roomJid),
                         ZelStringCStr(&m->nickname));
            CreationDone(m);
        } else if (!SendOwnerGet(m)) {
            CreationFailed(m);
        }
    } else {
        ZelMutexUnlock(&m->mutex);
    }
}

// Another occupant's presence.
void OtherPresence(Membership *m, const RoomPresence &r, const ZelXmppMucUserItemAttrsImpl *item)
{
    const ZelString *from = &r.attrs->from;
    ZelString key;
    if (ZelXmppJidConstructNormalized(&key, from) == nullptr) return;
    ZelMutexLock(&m->mutex);
    const bool joined = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED;
    Occupant *o = FindOccupant(m, &key);
    OneOccupant one(m->allocator);
    ZelOccupant value;
    enum { kNothing, kJoined, kLeft, kChanged } report = kNothing;
    if (r.unavailable) {
        if (o != nullptr) {
            if (joined && MakeOccupant(m, o, &value) && one.Take(&value)) report = kLeft;
            (void)ZelUnordered_ZelString__ZelVoidPtrEraseKey(&m->occupants, &key);
            FreeOccupant(m, o);
        }
    } else if (o == nullptr) {
        o = static_cast<Occupant *>(ZelAllocatorAllocate(m->allocator, sizeof(Occupant)));
        if (o != nullptr) {
            const std::string nick = ResourceOf(&key);
            ZelStringConstructCStr(&o->nick, nick.c_str(), m->allocator);
            ZelStringConstructDefault(&o->jid, m->allocator);
            ZelStringConstructDefault(&o->bareJid, m->allocator);
            ZelStringConstructDefault(&o->displayName, m->allocator);
            o->anonymous = true;
            if ((item->presence[0] & 2u) != 0 && ZelStringLength(&item->jid) != 0) {
                ZelString real, bare;
                if (ZelXmppJidConstructNormalized(&real, &item->jid) != nullptr) {
                    ZelStringAssign(&o->jid, &real);
                    if (Bare(&bare, &real)) {
                        ZelStringAssign(&o->bareJid, &bare);
                        ZelStringDestruct(&bare);
                    }
                    o->anonymous = false;
                    ZelStringDestruct(&real);
                }
            }
            if (r.propsName != nullptr) ZelStringAssign(&o->displayName, r.propsName);
            ZelPair_ZelString__ZelVoidPtr pair = {key, o};
            const ZelUnorderedInsertResult_ZelString__ZelVoidPtr inserted = ZelUnordered_ZelString__ZelVoidPtrInsert(&m->occupants, &pair);
            if (!inserted.inserted) {
                FreeOccupant(m, o);
                o = nullptr;
            } else if (joined && MakeOccupant(m, o, &value) && one.Take(&value)) {
                report = kJoined;
            }
        }
    } else {
        if ((item->presence[0] & 2u) != 0 && ZelStringLength(&item->jid) != 0) {
            ZelString real, bare;
            if (ZelXmppJidConstructNormalized(&real, &item->jid) != nullptr) {
                ZelStringAssign(&o->jid, &real);
                if (Bare(&bare, &real)) {
                    ZelStringAssign(&o->bareJid, &bare);
                    ZelStringDestruct(&bare);
                }
                o->anonymous = false;
                ZelStringDestruct(&real);
            }
        }
        if (joined && MakeOccupant(m, o, &value) && one.Take(&value)) report = kChanged;
    }
    ZelMutexUnlock(&m->mutex);
    ZelStringDestruct(&key);
    switch (report) {
    case kJoined:
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->OccupantsChanged(l, &m->iface, &one.vector, nullptr, nullptr); });
        break;
    case kLeft:
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->OccupantsChanged(l, &m->iface, nullptr, nullptr, &one.vector); });
        break;
    case kChanged: {
        const ZelContactPresenceState state =
            static_cast<ZelContactPresenceState>(r.hasShow ? ZelXmppPresenceStateFromShow(r.show) : ZEL_XMPPPRESENCESTATE_Available);
        ZelString status;
        ZelStringConstructDefault(&status, m->allocator);
        if (r.status != nullptr) ZelStringAssign(&status, r.status);
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
            ops->OccupantPresenceChanged(l, &m->iface, ZelVector_ZelOccupantAt(&one.vector, 0), state, &status);
        });
        ZelStringDestruct(&status);
        break;
    }
    case kNothing: break;
    }
}

void ProcessPresence(ZelXmppMembership *route, const ZelXmppPresence *presence)
{
    Membership *m = Of(route);
    const RoomPresence r = ReadPresence(presence);
    if (r.error) {
        ZelMutexLock(&m->mutex);
        const bool refused = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_CREATING || m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINING;
        if (refused) {
            m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
            m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE;
            ClearOccupants(m);
        }
        ZelMutexUnlock(&m->mutex);
        if (!refused) return;
        if (m->hasTimer) (void)ZelTimerStop(&m->pingTimer);
        Unregister(m);
        TellEnterResult(m, JoinErrorResult(r.errorChild));
        return;
    }
    if (r.user == nullptr || (r.user->presence[0] & 1u) == 0) return;
    ZelMutexLock(&m->mutex);
    const bool own = SameJid(&r.attrs->from, &m->occupantJid);
    ZelMutexUnlock(&m->mutex);
    for (ZelSizeT n = 0; n < ZelVector_ZelXmppMucUserElementC0Size(&r.user->C0); ++n) {
        const ZelXmppMucUserElementC0Impl *c = ZelXmppMucUserElementC0GetImpl_(ZelVector_ZelXmppMucUserElementC0At(&r.user->C0, n));
        if (c->choice != ZEL_XMPPMUCUSERELEMENTC0_Item) continue;
        const ZelXmppMucUserItemAttrsImpl *item = ZelXmppMucUserItemAttrsGetImpl_(&ZelXmppMucUserItemGetImpl_(&c->value.item)->attrs);
        LogItem(r, item);
        if (own) OwnPresence(m, r, item);
        else OtherPresence(m, r, item);
    }
}

// ---- messages ----

ZelInt64 ParseId(const ZelString *text)
{
    const char *t = ZelStringCStr(text);
    if (*t == 0) return 0;
    char *end = nullptr;
    errno = 0;
    const long long v = std::strtoll(t, &end, 10);
    return end != nullptr && *end == 0 && errno == 0 ? static_cast<ZelInt64>(v) : 0;
}

// A receipt for the message id to the room.
bool SendReceipt(Membership *m, const ZelString *id)
{
    ZelAllocator *a = m->allocator;
    ZelVector_ZelXmppMessageS0C0 payload;
    ZelVector_ZelXmppMessageS0C0Construct(&payload, a);
    ZelXmppMessageReceiptsReceived received;
    bool ok = false;
    if (ZelXmppMessageReceiptsReceivedConstructWithValues(&received, 0, a) != nullptr) {
        ZelXmppMessageS0C0 c;
        ok = ZelXmppMessageReceiptsReceivedSetId(&received, id) != nullptr &&
             PushPayload(&payload, &c, ZelXmppMessageS0C0ConstructReceived(&c, &received, a) != nullptr);
        ZelXmppMessageReceiptsReceivedDestruct(&received);
    }
    ZelMutexLock(&m->mutex);
    ZelString room;
    ZelStringConstructCopy(&room, &m->roomJid);
    ZelMutexUnlock(&m->mutex);
    ok = ok && SendMessage(m, &room, -1, &payload, nullptr);
    ZelStringDestruct(&room);
    ZelVector_ZelXmppMessageS0C0Destruct(&payload);
    return ok;
}

// The author of a message that names its real JID ("ofrom"): an occupant of the sender's nick
// with that JID and the contact it is, whether or not the author is still in the room. Called
// outside the membership's mutex (the contact look-up takes the service's).
bool AuthorOccupant(Membership *m, const ZelString *sender, const ZelString *realJid, ZelOccupant *out)
{
    const std::string nick = ResourceOf(sender);
    if (nick.empty() || ZelOccupantConstruct(out, nick.c_str(), m->allocator) == nullptr) return false;
    ZelString bare;
    if (Bare(&bare, realJid)) {
        out->hasUserId = ZelStringConstructCopy(&out->userId, &bare) != nullptr;
        out->hasContact = FindContact(m->service, &bare, &out->contact);
        ZelStringDestruct(&bare);
    }
    return true;
}

void ProcessMessage(ZelXmppMembership *route, const ZelXmppMessage *message)
{
    Membership *m = Of(route);
    ZelAllocator *a = m->allocator;
    const ZelXmppMessageImpl *impl = ZelXmppMessageGetImpl_(message);
    const ZelXmppMessageAttrsImpl *attrs = ZelXmppMessageAttrsGetImpl_(&impl->attrs);
    if ((attrs->presence[0] & 1u) == 0 || ZelStringLength(&attrs->from) == 0) return;
    const ZelXmppMessageS0Impl *s0 = ZelXmppMessageS0GetImpl_(&impl->S0);

    // Extensions: invitations, declines, the delay stamp.
    const ZelXmppMucUserInviteImpl *mediated = nullptr;
    const ZelXmppConferenceElementAttrsImpl *direct = nullptr;
    bool delayed = false;
    ZelTime stamp = 0;
    const ZelString *author = nullptr; // the real JID an "ofrom" address names
    for (ZelSizeT n = 0; (s0->presence[0] & 2u) != 0 && n < ZelVector_ZelXmppMessageS0C1Size(&s0->S0C1); ++n) {
        const ZelXmppMessageS0C1Impl *c = ZelXmppMessageS0C1GetImpl_(ZelVector_ZelXmppMessageS0C1At(&s0->S0C1, n));
        if (c->choice == ZEL_XMPPMESSAGES0C1_MucUserElement) {
            const ZelXmppMucUserElementImpl *x = ZelXmppMucUserElementGetImpl_(&c->value.mucUserElement);
            for (ZelSizeT k = 0; (x->presence[0] & 1u) != 0 && k < ZelVector_ZelXmppMucUserElementC0Size(&x->C0); ++k) {
                const ZelXmppMucUserElementC0Impl *e = ZelXmppMucUserElementC0GetImpl_(ZelVector_ZelXmppMucUserElementC0At(&x->C0, k));
                if (e->choice == ZEL_XMPPMUCUSERELEMENTC0_Decline) {
                    const ZelXmppMucUserDeclineAttrsImpl *d = ZelXmppMucUserDeclineAttrsGetImpl_(&ZelXmppMucUserDeclineGetImpl_(&e->value.decline)->attrs);
                    const ZelString *who = (d->presence[0] & 1u) != 0 ? &d->from : &d->to;
                    ZelLogPrintf(ZEL_LOGLEVEL_INFO, Signaling(), kFile, __LINE__, "ZelXmppMembershipProcessMucUserDecline", "The invitation to %s was declined.",
                                ZelStringCStr(who));
                } else if (e->choice == ZEL_XMPPMUCUSERELEMENTC0_Invite && mediated == nullptr) {
                    mediated = ZelXmppMucUserInviteGetImpl_(&e->value.invite);
                }
            }
        } else if (c->choice == ZEL_XMPPMESSAGES0C1_ConferenceElement && direct == nullptr) {
            direct = ZelXmppConferenceElementAttrsGetImpl_(&ZelXmppConferenceElementGetImpl_(&c->value.conferenceElement)->attrs);
        } else if (c->choice == ZEL_XMPPMESSAGES0C1_Delay && !delayed) {
            const ZelXmppDelayElementAttrsImpl *d = ZelXmppDelayElementAttrsGetImpl_(&ZelXmppDelayElementGetImpl_(&c->value.delay)->attrs);
            delayed = ZelXmppDateTimeConstructFromString(&stamp, ZelStringCStr(&d->stamp)) != nullptr;
        } else if (c->choice == ZEL_XMPPMESSAGES0C1_Addresses && author == nullptr) {
            // The room's copy of a message names its author's real JID in the first address.
            const ZelXmppAddressesS0Impl *list = ZelXmppAddressesS0GetImpl_(&ZelXmppAddressesGetImpl_(&c->value.addresses)->S0);
            if (ZelVector_ZelXmppAddressSize(&list->address) != 0) {
                const ZelXmppAddressAttrsImpl *first = ZelXmppAddressAttrsGetImpl_(&ZelXmppAddressGetImpl_(ZelVector_ZelXmppAddressAt(&list->address, 0))->attrs);
                if (first->type == ZEL_XMPPADDRESSATTRSTYPE_Ofrom && (first->presence[0] & 4u) != 0 && ZelStringLength(&first->jid) != 0) author = &first->jid;
            }
        }
    }

    // A room relaying an invitation may add a direct form of it: the invitation through the room
    // holds (its inviter is the user who invited, and a decline goes back through the room).
    if (mediated != nullptr) {
        const ZelXmppMucUserInviteAttrsImpl *ia = ZelXmppMucUserInviteAttrsGetImpl_(&mediated->attrs);
        const ZelXmppMucUserInviteS0Impl *is = ZelXmppMucUserInviteS0GetImpl_(&mediated->S0);
        InvitationReceived(m, (ia->presence[0] & 1u) != 0 ? &ia->from : nullptr, (is->presence[0] & 1u) != 0 ? &is->reason : nullptr, true);
    } else if (direct != nullptr) {
        const ZelString *reason = (direct->presence[0] & 4u) != 0 ? &direct->reason : nullptr;
        ZelMutexLock(&m->mutex);
        const bool ours = m->roomState != ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGNAME && SameJid(&direct->jid, &m->roomJid);
        ZelMutexUnlock(&m->mutex);
        if (ours) {
            InvitationReceived(m, &attrs->from, reason, false);
        } else if (ZelXmppMembership *other = ZelXmppServiceAcquireMembership(m->service, &direct->jid)) {
            if (other != route) InvitationReceived(Of(other), &attrs->from, reason, false);
            other->ops->RemoveReference(other);
        }
    }

    // Payload.
    const ZelString *subject = nullptr, *body = nullptr, *receivedId = nullptr;
    bool request = false;
    ZelInt chatState = -1;
    for (ZelSizeT n = 0; (s0->presence[0] & 1u) != 0 && n < ZelVector_ZelXmppMessageS0C0Size(&s0->S0C0); ++n) {
        const ZelXmppMessageS0C0Impl *c = ZelXmppMessageS0C0GetImpl_(ZelVector_ZelXmppMessageS0C0At(&s0->S0C0, n));
        switch (c->choice) {
        case ZEL_XMPPMESSAGES0C0_Subject:
            if (subject == nullptr) subject = &ZelXmppSubjectGetImpl_(&c->value.subject)->text;
            break;
        case ZEL_XMPPMESSAGES0C0_Body:
            if (body == nullptr) body = &ZelXmppBodyGetImpl_(&c->value.body)->text;
            break;
        case ZEL_XMPPMESSAGES0C0_Request: request = true; break;
        case ZEL_XMPPMESSAGES0C0_Received: {
            const ZelXmppMessageReceiptsReceivedAttrsImpl *r =
                ZelXmppMessageReceiptsReceivedAttrsGetImpl_(&ZelXmppMessageReceiptsReceivedGetImpl_(&c->value.received)->attrs);
            if ((r->presence[0] & 1u) != 0) receivedId = &r->id;
            break;
        }
        case ZEL_XMPPMESSAGES0C0_Active: chatState = 0; break;
        case ZEL_XMPPMESSAGES0C0_Composing: chatState = 1; break;
        case ZEL_XMPPMESSAGES0C0_Gone: chatState = 2; break;
        case ZEL_XMPPMESSAGES0C0_Inactive: chatState = 3; break;
        case ZEL_XMPPMESSAGES0C0_Paused: chatState = 4; break;
        default: break;
        }
    }

    // The sender, only in a joined room.
    ZelMutexLock(&m->mutex);
    if (m->roomState != ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED) {
        ZelMutexUnlock(&m->mutex);
        return;
    }
    const bool fromRoom = SameJid(&attrs->from, &m->roomJid);
    const bool fromSelf = !fromRoom && !delayed && SameJid(&attrs->from, &m->occupantJid);
    // A delayed message that names its author stands for that author, present or not.
    const bool byAuthor = !fromRoom && !fromSelf && delayed && author != nullptr;
    ZelOccupant sender;
    bool hasSender = false;
    if (fromSelf) {
        hasSender = MakeSelfOccupant(m, &sender);
    } else if (!fromRoom && !byAuthor) {
        ZelString key;
        if (ZelXmppJidConstructNormalized(&key, &attrs->from) != nullptr) {
            if (const Occupant *o = FindOccupant(m, &key)) hasSender = MakeOccupant(m, o, &sender);
            ZelStringDestruct(&key);
        }
        if (!hasSender) {
            // A message of an occupant who is not (or no longer) in the room.
            ZelMutexUnlock(&m->mutex);
            return;
        }
    }
    ZelMutexUnlock(&m->mutex);
    if (byAuthor && !(hasSender = AuthorOccupant(m, &attrs->from, author, &sender))) return;

    if (subject != nullptr) {
        ZelMutexLock(&m->mutex);
        const bool hold = m->reconfiguring;
        if (hold) m->subjectHeld = ZelStringAssign(&m->heldSubject, subject) != nullptr;
        ZelMutexUnlock(&m->mutex);
        if (!hold)
            Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->SubjectChanged(l, &m->iface, subject); });
    }
    if (body != nullptr) {
        ZelChatMessageType type = ZEL_CHATMESSAGETYPE_Chat;
        if ((attrs->presence[0] & 16u) != 0) {
            if (attrs->subtype == ZEL_XMPPMESSAGEATTRSSUBTYPE_Mediastart) type = ZEL_CHATMESSAGETYPE_MediaStart;
            else if (attrs->subtype == ZEL_XMPPMESSAGEATTRSSUBTYPE_Mediastop) type = ZEL_CHATMESSAGETYPE_MediaStop;
            else ZEL_LOG_ERROR(Signaling(), kFile, "Unknown message subtype received: %d", static_cast<int>(attrs->subtype));
        }
        const ZelTime now = delayed ? stamp : ZelTimeGetCurrentWallTime();
        ZelChatMessage chat;
        bool made;
        if (hasSender)
            made = ZelChatMessageConstruct(&chat, ZelStringCStr(&sender.name), sender.hasUserId ? ZelStringCStr(&sender.userId) : nullptr,
                                           sender.isLocal, ZelStringCStr(&sender.displayName), sender.hasContact ? &sender.contact : nullptr,
                                           ZEL_CHATMESSAGESENDERTYPE_User, ZelStringCStr(body), type, &now, a) != nullptr;
        else
            made = ZelChatMessageConstructWithoutSender(&chat, ZEL_CHATMESSAGESENDERTYPE_Room, ZelStringCStr(body), type, &now, a) != nullptr;
        const bool hasId = (attrs->presence[0] & 2u) != 0 && ZelStringLength(&attrs->id) != 0;
        if (made) {
            if (hasId) ZelChatMessageSetId(&chat, static_cast<ZelUint64>(ParseId(&attrs->id)));
            ZelBool acknowledge = true;
            Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
                ops->MessageReceived(l, &m->iface, &chat, !delayed, &acknowledge);
            });
            ZelSharedPtrDestruct(&chat);
            if (acknowledge && request && !fromSelf && hasId) (void)SendReceipt(m, &attrs->id);
        } else {
            ZEL_LOG_ERROR(Signaling(), kFile, "Message of room %s not reported: out of memory", ZelStringCStr(&m->roomJid));
        }
    }
    if (chatState >= 0 && hasSender)
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
            ops->TypingIndication(l, &m->iface, &sender, static_cast<ZelUint32>(chatState));
        });
    if (receivedId != nullptr && hasSender)
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
            ops->MessageAcknowledged(l, &m->iface, &sender, ParseId(receivedId));
        });
    if (hasSender) ZelOccupantDestruct(&sender);
}

// The component's conference and media state; the response stays a result.
void ProcessMediaRequest(ZelXmppMembership *route, const ZelXmppIq *request, ZelXmppIq *)
{
    Membership *m = Of(route);
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(request)->S0);
    if ((s0->presence[0] & 1u) == 0) return;
    const ZelXmppIqContentImpl *c = ZelXmppIqContentGetImpl_(&s0->content);
    if (c->choice == ZEL_XMPPIQCONTENT_Conf) {
        ProcessConference(m, &c->value.conf);
    } else if (c->choice == ZEL_XMPPIQCONTENT_State) {
        const ZelXmppMucMediaStateAttrsImpl *a = ZelXmppMucMediaStateAttrsGetImpl_(&ZelXmppMucMediaStateGetImpl_(&c->value.state)->attrs);
        if (a->media == ZEL_XMPPMUCMEDIASTATEATTRSMEDIA_ConferenceFailed) GetConferenceFailed(m);
    }
}

void RouteAddReference(ZelXmppMembership *route) { Retain(Of(route)); }
void RouteRemoveReference(ZelXmppMembership *route) { Release(Of(route)); }

const ZelXmppMembershipOps kRouteOps = {RouteAddReference, RouteRemoveReference, ProcessPresence, ProcessMessage, ProcessMediaRequest};

// ---- the room-membership table ----

ZelBool Create(ZelRoomMembership *i, ZelRoomMembershipListener *listener)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    if (m->roomState != ZEL_XMPPMEMBERSHIPROOMSTATE_NEW) {
        ZelMutexUnlock(&m->mutex);
        return false;
    }
    m->listener = listener;
    const bool named = ZelStringLength(&m->roomJid) != 0;
    bool ok = true;
    if (named) {
        ok = MakeOccupantJid(m);
        m->roomState = ok ? ZEL_XMPPMEMBERSHIPROOMSTATE_CREATING : ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
    } else {
        m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGNAME;
    }
    const bool unique = m->uniqueSupported;
    ZelMutexUnlock(&m->mutex);
    if (named) return ok && SendJoin(m);
    if (unique) {
        ZelXmppIqContent content;
        if (ZelXmppIqContentConstructUniqueCStr(&content, "", m->allocator) != nullptr) {
            const bool sent = SendIq(m, &m->mucService, ZEL_XMPPIQATTRSTYPE_Get, &content, OnUniqueResponse);
            ZelXmppIqContentDestruct(&content);
            if (sent) return true;
        }
    }
    return SetRandomRoomName(m);
}

ZelBool Enter(ZelRoomMembership *i, ZelRoomMembershipListener *listener)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    const ZelInt state = m->roomState;
    if (m->enterRequest != ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE) {
        ZelMutexUnlock(&m->mutex);
        return false;
    }
    if (state >= ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGNAME && state <= ZEL_XMPPMEMBERSHIPROOMSTATE_CREATED) {
        m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_REQUESTED;
        m->listener = listener;
        ZelMutexUnlock(&m->mutex);
        return true;
    }
    const bool left = state == ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
    if (!left && (state < ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERING || state > ZEL_XMPPMEMBERSHIPROOMSTATE_READY)) {
        ZelMutexUnlock(&m->mutex);
        return false;
    }
    m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_REQUESTED;
    m->listener = listener;
    m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_JOINING;
    bool ok = ZelStringLength(&m->occupantJid) != 0 || MakeOccupantJid(m);
    ZelMutexUnlock(&m->mutex);
    if (ok && left) ok = ZelXmppServiceAddMembership(m->service, &m->route, &m->roomJid);
    if (ok) ok = SendJoin(m);
    if (!ok) {
        ZelMutexLock(&m->mutex);
        const bool still = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINING;
        if (still) {
            m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
            m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE;
        }
        ZelMutexUnlock(&m->mutex);
        if (still) Unregister(m);
    }
    return ok;
}

ZelBool Leave(ZelRoomMembership *i)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    const ZelInt state = m->roomState;
    const ZelInt request = m->enterRequest;
    bool notice = false, presence = false;
    if (request == ZEL_XMPPMEMBERSHIPENTERREQUEST_REQUESTED || request == ZEL_XMPPMEMBERSHIPENTERREQUEST_ENTERED) {
        if (state >= ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGNAME && state <= ZEL_XMPPMEMBERSHIPROOMSTATE_CONFIGURING) {
            m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_CANCELLED;
            notice = true;
        } else if (state == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINING || state == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED) {
            m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEAVING;
            if (request == ZEL_XMPPMEMBERSHIPENTERREQUEST_REQUESTED) {
                m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_CANCELLED;
                notice = true;
            } else {
                m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_EXITING;
            }
            presence = true;
        }
    }
    const MediaStop mediaStop = MediaGoesWithTheRoom(m);
    ZelString occupant;
    ZelStringConstructCopy(&occupant, &m->occupantJid);
    ZelMutexUnlock(&m->mutex);
    RunMediaStop(m, mediaStop);
    if (!notice && !presence) {
        ZelStringDestruct(&occupant);
        return false;
    }
    bool result = true;
    if (presence) {
        if (m->hasTimer) (void)ZelTimerStop(&m->pingTimer);
        if (!SendUnavailable(m, &occupant)) {
            ZelMutexLock(&m->mutex);
            const bool still = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_LEAVING;
            if (still) {
                m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_LEFT;
                ClearOccupants(m);
            }
            ZelMutexUnlock(&m->mutex);
            if (still) Unregister(m);
            result = false;
        }
    }
    if (notice) {
        TellEnterResult(m, ZEL_ROOMMEMBERSHIPENTERRESULT_Cancelled);
        ZelMutexLock(&m->mutex);
        if (m->enterRequest == ZEL_XMPPMEMBERSHIPENTERREQUEST_CANCELLED) m->enterRequest = ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE;
        ZelMutexUnlock(&m->mutex);
    }
    ZelStringDestruct(&occupant);
    return result;
}

void Shutdown(ZelRoomMembership *i)
{
    Membership *m = Of(i);
    if (m->hasTimer) (void)ZelTimerStop(&m->pingTimer);
    (void)ZelCallbackGateClose(&m->callbackGate);
    ShutdownMedia(m);
}

const ZelString *GetId(ZelRoomMembership *i)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    const ZelString *id = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGNAME ? nullptr : &m->roomJid;
    ZelMutexUnlock(&m->mutex);
    return id;
}

const ZelString *GetName(ZelRoomMembership *i)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    const bool discovering =
        m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERING || m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_INVITEDDISCOVERING;
    const ZelString *name = discovering || ZelStringLength(&m->roomProperties.name) == 0 ? nullptr : &m->roomProperties.name;
    ZelMutexUnlock(&m->mutex);
    return name;
}

bool InviteUsers(Membership *m, const ZelString *const *users, ZelSizeT n, const ZelString *reason)
{
    ZelMutexLock(&m->mutex);
    const bool queue = m->roomState >= ZEL_XMPPMEMBERSHIPROOMSTATE_GETTINGNAME && m->roomState <= ZEL_XMPPMEMBERSHIPROOMSTATE_CONFIGURING;
    bool ok = true;
    if (queue) {
        ZelString empty;
        ZelStringConstructDefault(&empty, m->allocator);
        for (ZelSizeT k = 0; ok && k < n; ++k)
            ok = ZelVector_ZelStringPushBack(&m->pendingInvites, users[k]) &&
                 ZelVector_ZelStringPushBack(&m->pendingInvites, reason != nullptr ? reason : &empty);
        ZelStringDestruct(&empty);
    }
    ZelMutexUnlock(&m->mutex);
    if (queue) return ok;
    const bool direct = IsDirect(m);
    for (ZelSizeT k = 0; k < n; ++k) ok = SendInvitation(m, users[k], reason, direct) && ok;
    return ok;
}

ZelBool Invite(ZelRoomMembership *i, const ZelString *user, const ZelString *reason)
{
    if (user == nullptr) return false;
    return InviteUsers(Of(i), &user, 1, reason);
}

ZelBool InviteN(ZelRoomMembership *i, const ZelVector_ZelString *users, const ZelString *reason)
{
    if (users == nullptr) return false;
    const ZelSizeT n = ZelVector_ZelStringSize(users);
    if (n == 0) return true;
    Membership *m = Of(i);
    auto **list = static_cast<const ZelString **>(ZelAllocatorAllocate(m->allocator, n * sizeof(const ZelString *)));
    if (list == nullptr) return false;
    for (ZelSizeT k = 0; k < n; ++k) list[k] = ZelVector_ZelStringAt(users, k);
    const bool ok = InviteUsers(m, list, n, reason);
    ZelAllocatorDeallocate(m->allocator, list, n * sizeof(const ZelString *));
    return ok;
}

ZelBool RejectIncoming(ZelRoomMembership *i)
{
    Membership *m = Of(i);
    ZelAllocator *a = m->allocator;
    ZelMutexLock(&m->mutex);
    const bool invited =
        m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_INVITEDDISCOVERING || m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_READY;
    const bool mediated = m->inviteMediated;
    ZelString inviter, room;
    ZelStringConstructCopy(&inviter, &m->inviterJid);
    ZelStringConstructCopy(&room, &m->roomJid);
    ZelMutexUnlock(&m->mutex);
    bool result = invited;
    if (invited && mediated) {
        ZelVector_ZelXmppMessageS0C1 extensions;
        ZelVector_ZelXmppMessageS0C1Construct(&extensions, a);
        ZelVector_ZelXmppMucUserElementC0 items;
        ZelVector_ZelXmppMucUserElementC0Construct(&items, a);
        ZelXmppMucUserDecline decline;
        ZelXmppMucUserElement x;
        bool ok = false;
        if (ZelXmppMucUserDeclineConstructWithValues(&decline, a) != nullptr) {
            ZelXmppMucUserElementC0 item;
            ok = ZelXmppMucUserDeclineSetTo(&decline, &inviter) != nullptr && ZelXmppMucUserElementC0ConstructDecline(&item, &decline, a) != nullptr;
            if (ok) {
                ok = ZelVector_ZelXmppMucUserElementC0PushBack(&items, &item);
                ZelXmppMucUserElementC0Destruct(&item);
            }
            ZelXmppMucUserDeclineDestruct(&decline);
        }
        if (ok && (ok = ZelXmppMucUserElementConstructWithValues(&x, a) != nullptr)) {
            ZelXmppMessageS0C1 c;
            ok = ZelXmppMucUserElementSetC0(&x, &items) != nullptr &&
                 PushExtension(&extensions, &c, ZelXmppMessageS0C1ConstructMucUserElement(&c, &x, a) != nullptr);
            ZelXmppMucUserElementDestruct(&x);
        }
        result = ok && SendMessage(m, &room, -1, nullptr, &extensions);
        ZelVector_ZelXmppMucUserElementC0Destruct(&items);
        ZelVector_ZelXmppMessageS0C1Destruct(&extensions);
    }
    ZelStringDestruct(&room);
    ZelStringDestruct(&inviter);
    return result;
}

ZelBool SetPresence(ZelRoomMembership *i, ZelContactPresenceState show, const ZelString *status)
{
    Membership *m = Of(i);
    if (show == 0) return false;
    ZelAllocator *a = m->allocator;
    ZelVector_ZelXmppPresenceC0 children;
    ZelVector_ZelXmppPresenceC0Construct(&children, a);
    bool ok = true;
    ZelXmppShow value;
    if (ZelXmppShowFromPresenceState(show, &value)) {
        ZelXmppPresenceC0 c;
        ok = PushPresenceChild(&children, &c, ZelXmppPresenceC0ConstructShow(&c, value, a) != nullptr);
    }
    if (ok && status != nullptr && ZelStringLength(status) != 0) {
        ZelXmppStatus s;
        if ((ok = ZelXmppStatusConstructWithValues(&s, ZelStringCStr(status), a) != nullptr)) {
            ZelXmppPresenceC0 c;
            ok = PushPresenceChild(&children, &c, ZelXmppPresenceC0ConstructStatus(&c, &s, a) != nullptr);
            ZelXmppStatusDestruct(&s);
        }
    }
    ZelMutexLock(&m->mutex);
    ZelString to;
    ZelStringConstructCopy(&to, &m->occupantJid);
    ZelMutexUnlock(&m->mutex);
    const bool sent = ok && ZelStringLength(&to) != 0 && SendPresence(m, &to, -1, &children);
    ZelStringDestruct(&to);
    ZelVector_ZelXmppPresenceC0Destruct(&children);
    return sent;
}

// A groupchat message to the room with the payload, only while joined.
bool SendToRoom(Membership *m, const ZelVector_ZelXmppMessageS0C0 *payload, ZelInt type)
{
    ZelMutexLock(&m->mutex);
    const bool joined = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED;
    ZelString room;
    ZelStringConstructCopy(&room, &m->roomJid);
    ZelMutexUnlock(&m->mutex);
    const bool sent = joined && SendMessage(m, &room, type, payload, nullptr);
    ZelStringDestruct(&room);
    return sent;
}

// A subject or a body, then the active chat state.
ZelBool SendText(ZelRoomMembership *i, const ZelString *text, bool subject)
{
    Membership *m = Of(i);
    if (text == nullptr) return false;
    ZelAllocator *a = m->allocator;
    ZelVector_ZelXmppMessageS0C0 payload;
    ZelVector_ZelXmppMessageS0C0Construct(&payload, a);
    bool ok = false;
    ZelXmppMessageS0C0 c;
    if (subject) {
        ZelXmppSubject s;
        if (ZelXmppSubjectConstructWithValues(&s, ZelStringCStr(text), a) != nullptr) {
            ok = PushPayload(&payload, &c, ZelXmppMessageS0C0ConstructSubject(&c, &s, a) != nullptr);
            ZelXmppSubjectDestruct(&s);
        }
    } else {
        ZelXmppBody b;
        if (ZelXmppBodyConstructWithValues(&b, a) != nullptr) {
            ok = ZelXmppBodySetText(&b, text) != nullptr && PushPayload(&payload, &c, ZelXmppMessageS0C0ConstructBody(&c, &b, a) != nullptr);
            ZelXmppBodyDestruct(&b);
        }
    }
    ok = ok && PushChatState(&payload, 0, a) && SendToRoom(m, &payload, ZEL_XMPPMESSAGEATTRSTYPE_Groupchat);
    ZelVector_ZelXmppMessageS0C0Destruct(&payload);
    return ok;
}

ZelBool SetSubject(ZelRoomMembership *i, const ZelString *subject) { return SendText(i, subject, true); }
ZelBool SendRoomMessage(ZelRoomMembership *i, const ZelString *text) { return SendText(i, text, false); }

ZelBool SendMessageAcknowledged(ZelRoomMembership *i, ZelInt64 id)
{
    Membership *m = Of(i);
    if (!HasFeature(m, ZEL_XMPPSERVICE_FEATURE_Receipts)) return false;
    ZelMutexLock(&m->mutex);
    const bool joined = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED;
    ZelMutexUnlock(&m->mutex);
    if (!joined) return false;
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(id));
    ZelString s;
    if (ZelStringConstructCStr(&s, text, m->allocator) == nullptr) return false;
    const bool sent = SendReceipt(m, &s);
    ZelStringDestruct(&s);
    return sent;
}

ZelBool SendTypingIndication(ZelRoomMembership *i, ZelUint32 state)
{
    Membership *m = Of(i);
    if (state > 4) return false;
    ZelVector_ZelXmppMessageS0C0 payload;
    ZelVector_ZelXmppMessageS0C0Construct(&payload, m->allocator);
    const bool ok = PushChatState(&payload, state, m->allocator) && SendToRoom(m, &payload, ZEL_XMPPMESSAGEATTRSTYPE_Groupchat);
    ZelVector_ZelXmppMessageS0C0Destruct(&payload);
    return ok;
}

// The room's media route: a start request to the component (now, or once joined).
ZelBool AcquireMediaRoute(ZelRoomMembership *i, const ZelVector_ZelNetworkInterface *interfaces, const ZelLocation *location)
{
    Membership *m = Of(i);
    ZelAllocator *a = m->allocator;
    ZelMutexLock(&m->mutex);
    if (m->sessionState != ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE) {
        ZEL_LOG_INFO(Signaling(), kFile, "Media route of room %s asked for in session state %s", ZelStringCStr(&m->roomJid),
                     SessionStateText(m->sessionState));
        ZelMutexUnlock(&m->mutex);
        return true;
    }
    if (m->hasMediaStart) ZelXmppMucMediaStartDestruct(&m->mediaStart);
    m->hasMediaStart = ZelXmppMucMediaStartConstructWithValues(&m->mediaStart, a) != nullptr;
    bool ok = m->hasMediaStart;
    ZelVector_ZelString ips;
    ZelVector_ZelStringConstruct(&ips, a);
    for (ZelSizeT n = 0; ok && interfaces != nullptr && n < ZelVector_ZelNetworkInterfaceSize(interfaces); ++n) {
        const ZelNetworkInterface *nic = ZelVector_ZelNetworkInterfaceAt(interfaces, n);
        char text[64];
        if (!nic->enabled || ZelIpAddressAsStr(&nic->address.ip, text, sizeof text) == 0) continue;
        ZelString ip;
        ok = ZelStringConstructCStr(&ip, text, a) != nullptr;
        if (ok) {
            ok = ZelVector_ZelStringPushBack(&ips, &ip);
            ZelStringDestruct(&ip);
        }
    }
    if (ok && ZelVector_ZelStringSize(&ips) != 0) ok = ZelXmppMucMediaStartSetIp(&m->mediaStart, &ips) != nullptr;
    ZelVector_ZelStringDestruct(&ips);
    if (ok && location != nullptr) {
        ZelXmppMucMediaLocation loc;
        ok = ZelXmppMucMediaLocationConstructWithValues(&loc, location->latitude, location->longitude, a) != nullptr;
        if (ok) {
            ok = ZelXmppMucMediaStartSetLoc(&m->mediaStart, &loc) != nullptr;
            ZelXmppMucMediaLocationDestruct(&loc);
        }
    }
    if (!ok) {
        ZelMutexUnlock(&m->mutex);
        ZEL_LOG_ERROR(Signaling(), kFile, "Media start of room %s not built: out of memory", ZelStringCStr(&m->roomJid));
        return false;
    }
    const bool joined = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED;
    SetSessionState(m, joined ? ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF : ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITCONNECTED);
    ZelMutexUnlock(&m->mutex);
    if (joined) SendGetConference(m);
    return true;
}

// ---- the media session ----

Membership *OfSessionListener(ZelSignalingSessionListener *l)
{
    return reinterpret_cast<Membership *>(reinterpret_cast<char *>(l) - offsetof(Membership, sessionListener));
}
Membership *OfConfListener(ZelConfMembershipListener *l)
{
    return reinterpret_cast<Membership *>(reinterpret_cast<char *>(l) - offsetof(Membership, confListener));
}

// The conference member let go of: its activity ended, then its reference.
void DropConf(ZelConfMembership *c)
{
    if (c == nullptr) return;
    c->ops->Release(c);
    ZelConfMembershipUnref(c);
}

// A session the membership let go of: stopped (it calls the membership no more), then its
// reference and the one it held on the membership.
void ReleaseSession(Membership *m, ZelSignalingSession *session)
{
    if (session == nullptr) return;
    session->ops->Stop(session);
    ZelSignalingSessionRelease(session);
    Release(m);
}

// Back to IDLE with nothing held: media disabled (when it had been enabled) or its enabling
// failed, with the reason recorded. Nothing happens in IDLE.
void SessionCleanup(Membership *m)
{
    ZelMutexLock(&m->mutex);
    if (m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE) {
        ZelMutexUnlock(&m->mutex);
        return;
    }
    ZelSignalingSession *session = m->session;
    ZelConfMembership *conf = m->confMembership;
    m->session = nullptr;
    m->confMembership = nullptr;
    SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE);
    const bool enabled = m->mediaWasEnabled;
    const ZelInt reason = enabled ? m->mediaEndReason : m->mediaFailReason;
    m->mediaWasEnabled = false;
    m->mediaFailReason = 0;
    ZelMutexUnlock(&m->mutex);
    if (enabled)
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
            if (ops->MediaDisabled != nullptr) ops->MediaDisabled(l, &m->iface, reason);
        });
    else TellMediaEnableFailed(m, reason);
    DropConf(conf);
    ReleaseSession(m, session);
}

// Ends the media at once without a word to the listener (the membership shuts down).
void ShutdownMedia(Membership *m)
{
    ZelMutexLock(&m->mutex);
    ZelSignalingSession *session = m->session;
    ZelConfMembership *conf = m->confMembership;
    m->session = nullptr;
    m->confMembership = nullptr;
    m->mediaRequested = false;
    if (m->sessionState != ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE) SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE);
    ZelMutexUnlock(&m->mutex);
    DropConf(conf);
    ReleaseSession(m, session);
}

// Ends the session of a membership now in TERMINATING; when the session refuses, the cleanup
// runs at once (else when the session reports its end).
void TerminateSession(Membership *m, ZelSignalingSession *session)
{
    if (session == nullptr || !session->ops->Terminate(session)) SessionCleanup(m);
}

// The conference member leaves or has left: TERMINATING, the member dropped, the session ended.
// Under the mutex; returns what the caller drops and terminates once unlocked.
void EndConference(Membership *m, ZelConfMembership **conf, ZelSignalingSession **session)
{
    *conf = m->confMembership;
    m->confMembership = nullptr;
    SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_TERMINATING);
    *session = m->session;
    if (*session != nullptr) ZelSignalingSessionRetain(*session);
}

void FinishConference(Membership *m, ZelConfMembership *conf, ZelSignalingSession *session)
{
    DropConf(conf);
    TerminateSession(m, session);
    if (session != nullptr) ZelSignalingSessionRelease(session);
}

// The conference member asked to leave (LEAVING); one that cannot leave is done at once.
void LeaveConference(Membership *m, ZelConfMembership *conf);

void TellRemoteCapabilities(Membership *m, ZelSignalingSession *session, bool pending)
{
    ZelCapabilities caps;
    ZelCapabilitiesConstruct(&caps, m->allocator);
    if (session->ops->GetRemoteCapabilities(session, &caps)) {
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
            if (ops->RemoteCapabilities != nullptr) ops->RemoteCapabilities(l, &m->iface, &caps);
        });
        if (pending)
            Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) {
                if (ops->RemoteUpdatePending != nullptr) ops->RemoteUpdatePending(l, &m->iface, &caps);
            });
    }
    ZelCapabilitiesDestruct(&caps);
}

// ---- the Jingle session's listener ----

void OnSessionAccepted(ZelSignalingSessionListener *l, ZelSignalingSession *s)
{
    Membership *m = OfSessionListener(l);
    ZelMutexLock(&m->mutex);
    if (m->sessionState != ZEL_XMPPMEMBERSHIPSESSIONSTATE_INITIATING || m->session != s) {
        ZelMutexUnlock(&m->mutex);
        return;
    }
    if (!m->mediaRequested) {
        // Disabled while the router was answering: the session goes again.
        SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_TERMINATING);
        ZelSignalingSessionRetain(s);
        ZelMutexUnlock(&m->mutex);
        TerminateSession(m, s);
        ZelSignalingSessionRelease(s);
        return;
    }
    ZelString reflector, conference, name;
    ZelStringConstructCopy(&reflector, &m->reflectorJid);
    ZelStringConstructCopy(&conference, &m->conferenceId);
    ZelStringConstructCopy(&name, ZelStringLength(&m->displayName) != 0 ? &m->displayName : &m->nickname);
    const ZelUint32 ghost = m->ghostMode;
    const ZelConfMembershipJoinOptions options = m->joinOptions;
    ZelSignalingSessionRetain(s);
    ZelMutexUnlock(&m->mutex);
    // Made outside the mutex: the maker reaches into the conference-control engine.
    ZelConfMembership *conf = ZelXmppServiceCreateConfMembership(m->service, s, &reflector, &conference);
    ZelMutexLock(&m->mutex);
    const bool still = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_INITIATING && m->session == s;
    const bool wanted = still && m->mediaRequested;
    if (still && wanted && conf != nullptr) {
        m->confMembership = conf;
        SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING);
    } else if (still) {
        if (wanted) m->mediaFailReason = 2; // no conference member to join with
        SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_TERMINATING);
    }
    ZelMutexUnlock(&m->mutex);
    ZelStringDestruct(&reflector);
    ZelStringDestruct(&conference);
    if (!(still && wanted && conf != nullptr)) {
        if (conf == nullptr && wanted) ZEL_LOG_ERROR(Signaling(), kFile, "Conference of room %s not joined: no conference member", ZelStringCStr(&m->roomJid));
        DropConf(conf);
        if (still) TerminateSession(m, s);
        ZelStringDestruct(&name);
        ZelSignalingSessionRelease(s);
        return;
    }
    (void)conf->ops->SetDisplayText(conf, &name);
    (void)conf->ops->SetGhostMode(conf, ghost);
    (void)conf->ops->SetJoinOptions(conf, &options);
    ZelStringDestruct(&name);
    TellRemoteCapabilities(m, s, false);
    ZelSignalingSessionRelease(s);
    ZelConfMembershipRetain(conf);
    if (!conf->ops->Join(conf, &m->confListener)) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Conference of room %s not joined: the join was not sent", ZelStringCStr(&m->roomJid));
        ZelMutexLock(&m->mutex);
        const bool joining = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING && m->confMembership == conf;
        ZelConfMembership *dropped = nullptr;
        ZelSignalingSession *session = nullptr;
        if (joining) {
            m->mediaFailReason = 2;
            EndConference(m, &dropped, &session);
        }
        ZelMutexUnlock(&m->mutex);
        if (joining) FinishConference(m, dropped, session);
    }
    ZelConfMembershipUnref(conf);
}

void OnSessionTerminated(ZelSignalingSessionListener *l, ZelSignalingSession *s, ZelInt reason)
{
    Membership *m = OfSessionListener(l);
    ZEL_LOG_INFO(Signaling(), kFile, "Media session of room %s ended: %s", ZelStringCStr(&m->roomJid),
                 ZelSessionReasonGetString(static_cast<ZelSessionReason>(reason)));
    (void)SendMediaRequest(m, false);
    ZelMutexLock(&m->mutex);
    const bool ours = m->session == s;
    ZelMutexUnlock(&m->mutex);
    if (ours) SessionCleanup(m);
}

void OnSessionTerminateCompleted(ZelSignalingSessionListener *l, ZelSignalingSession *s)
{
    Membership *m = OfSessionListener(l);
    ZelMutexLock(&m->mutex);
    const bool ours = m->session == s && m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_TERMINATING;
    ZelMutexUnlock(&m->mutex);
    if (ours) SessionCleanup(m);
}

void OnRemoteUpdated(ZelSignalingSessionListener *l, ZelSignalingSession *s, ZelBool offer)
{
    Membership *m = OfSessionListener(l);
    TellRemoteCapabilities(m, s, offer != 0);
    (void)s->ops->AcceptUpdate(s, true);
}

void OnUpdateCompleted(ZelSignalingSessionListener *l, ZelSignalingSession *s, ZelBool) { TellRemoteCapabilities(OfSessionListener(l), s, false); }

void OnSourceShow(ZelSignalingSessionListener *l, ZelSignalingSession *, const ZelString *id, const ZelSourceShowParameters *p)
{
    Membership *m = OfSessionListener(l);
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
        if (ops->SourceShowRequested != nullptr) ops->SourceShowRequested(r, &m->iface, id, p);
    });
}
void OnSourceHide(ZelSignalingSessionListener *l, ZelSignalingSession *, const ZelString *id)
{
    Membership *m = OfSessionListener(l);
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
        if (ops->SourceHideRequested != nullptr) ops->SourceHideRequested(r, &m->iface, id);
    });
}
void OnGenericCommand(ZelSignalingSessionListener *l, ZelSignalingSession *, const char *protocol, const char *content, ZelSizeT length)
{
    Membership *m = OfSessionListener(l);
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
        if (ops->GenericCommandReceived != nullptr) ops->GenericCommandReceived(r, &m->iface, protocol, content, length);
    });
}
void OnPeerAlive(ZelSignalingSessionListener *l, ZelSignalingSession *)
{
    Membership *m = OfSessionListener(l);
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
        if (ops->PeerAlive != nullptr) ops->PeerAlive(r, &m->iface);
    });
}
// The room listener's session time-out, else the session's own default.
ZelInt64 OnGetRefreshPeriod(ZelSignalingSessionListener *l, ZelSignalingSession *)
{
    Membership *m = OfSessionListener(l);
    ZelInt64 period = 0;
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
        if (ops->GetSessionTimeout != nullptr) period = ops->GetSessionTimeout(r, &m->iface);
    });
    constexpr ZelInt64 kLeast = 2000000000LL;
    return period < kLeast ? 30 * 1000000000LL : period;
}

const ZelSignalingSessionListenerOps kSessionListenerOps = {OnSessionAccepted, OnSessionTerminated, OnSessionTerminateCompleted, OnRemoteUpdated,
                                                            OnUpdateCompleted, OnSourceShow,        OnSourceHide,                OnGenericCommand,
                                                            OnPeerAlive,       OnGetRefreshPeriod};

// ---- the conference member's listener ----

void LeaveConference(Membership *m, ZelConfMembership *conf)
{
    if (conf->ops->Leave(conf)) return;
    ZelMutexLock(&m->mutex);
    const bool leaving = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING && m->confMembership == conf;
    ZelConfMembership *dropped = nullptr;
    ZelSignalingSession *session = nullptr;
    if (leaving) EndConference(m, &dropped, &session);
    ZelMutexUnlock(&m->mutex);
    if (leaving) FinishConference(m, dropped, session);
}

void OnJoinCompleted(ZelConfMembershipListener *l, ZelConfMembership *c, ZelInt result)
{
    Membership *m = OfConfListener(l);
    ZelMutexLock(&m->mutex);
    if (m->sessionState != ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING || m->confMembership != c) {
        ZelMutexUnlock(&m->mutex);
        return;
    }
    if (result == 0 && m->mediaRequested) {
        SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED);
        m->mediaWasEnabled = true;
        const ZelUint32 maxAudio = m->maxAudioSources, selfView = m->selfViewPolicy, dynamicView = m->dynamicViewPolicy;
        ZelConfMembershipRetain(c);
        ZelMutexUnlock(&m->mutex);
        Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
            if (ops->MediaConnected != nullptr) ops->MediaConnected(r, &m->iface);
        });
        if (maxAudio != 0) (void)c->ops->SetMaxAudioSources(c, maxAudio);
        if (selfView != 2) (void)c->ops->SetSelfViewPolicy(c, selfView);
        if (dynamicView != 1) (void)c->ops->SetDynamicViewPolicy(c, dynamicView);
        ZelConfMembershipUnref(c);
    } else if (result == 0) {
        // Disabled while joining: the conference is left again.
        SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING);
        ZelConfMembershipRetain(c);
        ZelMutexUnlock(&m->mutex);
        LeaveConference(m, c);
        ZelConfMembershipUnref(c);
    } else {
        m->mediaFailReason = result == 5 || result == 8 ? 3 : 2;
        ZelConfMembership *dropped = nullptr;
        ZelSignalingSession *session = nullptr;
        EndConference(m, &dropped, &session);
        ZelMutexUnlock(&m->mutex);
        ZEL_LOG_ERROR(Signaling(), kFile, "Conference of room %s not joined: result %d", ZelStringCStr(&m->roomJid), static_cast<int>(result));
        FinishConference(m, dropped, session);
    }
}

void OnLeaveCompleted(ZelConfMembershipListener *l, ZelConfMembership *c)
{
    Membership *m = OfConfListener(l);
    ZelMutexLock(&m->mutex);
    const bool leaving = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING && m->confMembership == c;
    ZelConfMembership *dropped = nullptr;
    ZelSignalingSession *session = nullptr;
    if (leaving) EndConference(m, &dropped, &session);
    ZelMutexUnlock(&m->mutex);
    if (leaving) FinishConference(m, dropped, session);
}

void OnConfTerminated(ZelConfMembershipListener *l, ZelConfMembership *c, ZelInt reason)
{
    Membership *m = OfConfListener(l);
    static constexpr ZelInt kEndReasons[] = {1, 6, 2, 3, 4, 5, 6, 7};
    ZelMutexLock(&m->mutex);
    const bool connected = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED && m->confMembership == c;
    ZelConfMembership *dropped = nullptr;
    ZelSignalingSession *session = nullptr;
    if (connected) {
        ZEL_ASSERT_TEXT(m->mediaWasEnabled, "xms->mediaWasEnabled", "ZelXmppMembershipConfMembershipTerminated", kFile);
        m->mediaEndReason = reason >= 0 && reason <= 7 ? kEndReasons[reason] : 6;
        EndConference(m, &dropped, &session);
    }
    ZelMutexUnlock(&m->mutex);
    if (connected) FinishConference(m, dropped, session);
}

void OnParticipantInfo(ZelConfMembershipListener *l, ZelConfMembership *, const void *a)
{
    Membership *m = OfConfListener(l);
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
        if (ops->ConferenceMemberInfo != nullptr) ops->ConferenceMemberInfo(r, &m->iface, static_cast<const ZelVector_ZelMemberInfo *>(a), nullptr, nullptr);
    });
}
void OnParticipantInfoChanges(ZelConfMembershipListener *l, ZelConfMembership *, const void *a, const void *b, const void *d)
{
    Membership *m = OfConfListener(l);
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
        if (ops->ConferenceMemberInfo != nullptr)
            ops->ConferenceMemberInfo(r, &m->iface, static_cast<const ZelVector_ZelMemberInfo *>(a), static_cast<const ZelVector_ZelMemberInfo *>(b),
                                      static_cast<const ZelVector_ZelString *>(d));
    });
}
void OnSelectedParticipants(ZelConfMembershipListener *l, ZelConfMembership *, const void *a, const void *b)
{
    Membership *m = OfConfListener(l);
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *r) {
        if (ops->SelectedParticipantsChanged != nullptr) ops->SelectedParticipantsChanged(r, &m->iface, a, b);
    });
}
void OnSetMeshRoster(ZelConfMembershipListener *, ZelConfMembership *, const void *)
{
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, Signaling(), kFile, __LINE__, "ZelXmppMembershipSetMeshRoster", "ZelXmppMembershipSetMeshRoster");
}
void OnModifyMeshRoster(ZelConfMembershipListener *, ZelConfMembership *, const void *)
{
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, Signaling(), kFile, __LINE__, "ZelXmppMembershipModifyMeshRoster", "ZelXmppMembershipModifyMeshRoster");
}
void OnGenericData(ZelConfMembershipListener *, ZelConfMembership *, const void *)
{
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, Signaling(), kFile, __LINE__, "ZelXmppMembershipGenericDataReceived", "ZelXmppMembershipGenericDataReceived");
}
void OnConfAlive(ZelConfMembershipListener *, ZelConfMembership *)
{
    ZelLogPrintf(ZEL_LOGLEVEL_INFO, Signaling(), kFile, __LINE__, "ZelXmppMembershipConfMembershipAlive", "ZelXmppMembershipConfMembershipAlive");
}

const ZelConfMembershipListenerOps kConfListenerOps = {OnJoinCompleted,      OnLeaveCompleted, OnConfTerminated, OnParticipantInfo,
                                                       OnParticipantInfoChanges, OnSelectedParticipants, OnSetMeshRoster, OnModifyMeshRoster,
                                                       OnGenericData,        OnConfAlive};

// The Jingle session to the router named by the component, initiated with the local
// capabilities; a session that cannot be made leaves everything as it was.
ZelBool StartMedia(ZelRoomMembership *i, const ZelCapabilities *capabilities, const ZelReflectorInfo *)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    if (m->sessionState != ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART) {
        ZEL_LOG_INFO(Signaling(), kFile, "Media of room %s asked to start in session state %s", ZelStringCStr(&m->roomJid),
                     SessionStateText(m->sessionState));
        ZelMutexUnlock(&m->mutex);
        return true;
    }
    const std::string reflector = ZelStringCStr(&m->reflectorJid);
    ZelMutexUnlock(&m->mutex);
    ZelXmppServiceSession *routed = ZelXmppServiceCreateJingleSession(m->service, reflector.c_str());
    ZelSignalingSession *session = routed != nullptr ? routed->ops->GetInterface(routed) : nullptr;
    if (session == nullptr) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Media session of room %s to %s not made", ZelStringCStr(&m->roomJid), reflector.c_str());
        if (routed != nullptr) {
            routed->ops->Shutdown(routed);
            routed->ops->RemoveReference(routed);
        }
        return true;
    }
    ZelMutexLock(&m->mutex);
    if (m->sessionState != ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART) {
        ZelMutexUnlock(&m->mutex);
        session->ops->Stop(session);
        ZelSignalingSessionRelease(session);
        return true;
    }
    session->ops->SetLocalDisplayText(session, ZelStringLength(&m->displayName) != 0 ? &m->displayName : &m->nickname);
    if (ZelVector_ZelIdentitySize(&m->identities) != 0) session->ops->SetLocalIdentities(session, &m->identities);
    if (capabilities != nullptr) session->ops->SetLocalCapabilities(session, capabilities);
    m->session = session;
    Retain(m); // the session calls the membership until it is let go of
    m->mediaRequested = true;
    SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_INITIATING);
    ZelSignalingSessionRetain(session);
    ZelMutexUnlock(&m->mutex);
    if (!session->ops->Initiate(session, &m->sessionListener)) {
        ZEL_LOG_ERROR(Signaling(), kFile, "Media session of room %s to %s not initiated", ZelStringCStr(&m->roomJid), reflector.c_str());
        ZelMutexLock(&m->mutex);
        const bool ours = m->session == session && m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_INITIATING;
        if (ours) SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_TERMINATING);
        ZelMutexUnlock(&m->mutex);
        if (ours) SessionCleanup(m);
    }
    ZelSignalingSessionRelease(session);
    return true;
}

MediaStop StopSessionUnderWay(Membership *m, bool initiatingToo)
{
    MediaStop stop;
    const ZelInt state = m->sessionState;
    if (state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED ||
        (initiatingToo && state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING)) {
        m->mediaEndReason = 0;
        SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_LEAVING);
        stop.leave = m->confMembership;
        ZelConfMembershipRetain(stop.leave);
    } else if (initiatingToo && state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_INITIATING) {
        SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_TERMINATING);
        stop.terminate = m->session;
        ZelSignalingSessionRetain(stop.terminate);
    }
    return stop;
}
void RunMediaStop(Membership *m, const MediaStop &stop)
{
    if (stop.leave != nullptr) {
        LeaveConference(m, stop.leave);
        ZelConfMembershipUnref(stop.leave);
    }
    if (stop.terminate != nullptr) {
        TerminateSession(m, stop.terminate);
        ZelSignalingSessionRelease(stop.terminate);
    }
}

ZelBool DisableMedia(ZelRoomMembership *i)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    m->mediaRequested = false;
    const ZelInt state = m->sessionState;
    const bool before = state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITCONNECTED || state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_GETTINGCONF ||
                        state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITSTART;
    if (before) SetSessionState(m, ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE);
    else if (state != ZEL_XMPPMEMBERSHIPSESSIONSTATE_IDLE) m->mediaEndReason = 0;
    // INITIATING and JOINING see the cleared request when the router or the conference answers.
    const MediaStop stop = StopSessionUnderWay(m, false);
    ZelMutexUnlock(&m->mutex);
    if (before) {
        TellMediaEnableFailed(m, 0);
        if (state != ZEL_XMPPMEMBERSHIPSESSIONSTATE_WAITCONNECTED) (void)SendMediaRequest(m, false);
    }
    RunMediaStop(m, stop);
    return true;
}

ZelBool GetRemoteIdentities(ZelRoomMembership *i, ZelVector_ZelIdentity *out)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    ZelSignalingSession *session = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED ? m->session : nullptr;
    if (session != nullptr) ZelSignalingSessionRetain(session);
    ZelMutexUnlock(&m->mutex);
    if (session != nullptr) {
        if (out != nullptr) (void)session->ops->GetRemoteIdentities(session, out);
        ZelSignalingSessionRelease(session);
    }
    return true;
}

void UpdateLocalCapabilities(ZelRoomMembership *i, const ZelCapabilities *capabilities)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    const ZelInt state = m->sessionState;
    ZelSignalingSession *session = state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_INITIATING || state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_JOINING ||
                                           state == ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED
                                       ? m->session
                                       : nullptr;
    if (session != nullptr) ZelSignalingSessionRetain(session);
    ZelMutexUnlock(&m->mutex);
    if (session != nullptr) {
        if (capabilities != nullptr) session->ops->SetLocalCapabilities(session, capabilities);
        ZelSignalingSessionRelease(session);
    }
}

// The conference member of the connected media (one reference for the caller), or NULL.
ZelConfMembership *ConnectedConf(Membership *m)
{
    ZelMutexLock(&m->mutex);
    ZelConfMembership *c = m->sessionState == ZEL_XMPPMEMBERSHIPSESSIONSTATE_CONNECTED ? m->confMembership : nullptr;
    if (c != nullptr) ZelConfMembershipRetain(c);
    ZelMutexUnlock(&m->mutex);
    return c;
}

// A conference-control forward: false (or `idle` for the settings kept) when not connected.
template <typename F> ZelBool Forward(Membership *m, bool idle, F call)
{
    ZelConfMembership *c = ConnectedConf(m);
    if (c == nullptr) return idle;
    const ZelBool answer = call(c);
    ZelConfMembershipUnref(c);
    return answer;
}

// Conference control goes to the conference member of the connected media; the settings that
// hold for the whole conference are kept and replayed once the media connects.
ZelBool ShowSource(ZelRoomMembership *i, const ZelSource *source, const ZelSourceShowParameters *p)
{
    return Forward(Of(i), false, [&](ZelConfMembership *c) { return c->ops->ShowSource(c, source, p); });
}
ZelBool HideSource(ZelRoomMembership *i, const ZelSource *source)
{
    return Forward(Of(i), false, [&](ZelConfMembership *c) { return c->ops->HideSource(c, source); });
}
ZelBool AutoShowSource(ZelRoomMembership *i, const ZelSource *source)
{
    return Forward(Of(i), false, [&](ZelConfMembership *c) { return c->ops->AutoShowSource(c, source); });
}
ZelBool SetMaxAudioSources(ZelRoomMembership *i, ZelUint32 count)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    m->maxAudioSources = count;
    ZelMutexUnlock(&m->mutex);
    return Forward(m, true, [&](ZelConfMembership *c) { return c->ops->SetMaxAudioSources(c, count); });
}
ZelBool SelectVideoGenerations(ZelRoomMembership *i, const ZelSourceShowParameters *p, ZelUint32 a, ZelBool show, ZelUint32 b, ZelUint32 d,
                               ZelBool flag)
{
    return Forward(Of(i), false, [&](ZelConfMembership *c) { return c->ops->SelectVideoGenerations(c, p, a, show, b, d, flag); });
}
ZelBool SetSelfViewPolicy(ZelRoomMembership *i, ZelUint32 policy)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    m->selfViewPolicy = policy;
    ZelMutexUnlock(&m->mutex);
    return Forward(m, true, [&](ZelConfMembership *c) { return c->ops->SetSelfViewPolicy(c, policy); });
}
ZelBool SetDynamicViewPolicy(ZelRoomMembership *i, ZelUint32 policy)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    m->dynamicViewPolicy = policy;
    ZelMutexUnlock(&m->mutex);
    return Forward(m, true, [&](ZelConfMembership *c) { return c->ops->SetDynamicViewPolicy(c, policy); });
}
// Taken by the conference member before it joins.
ZelBool SetGhostMode(ZelRoomMembership *i, ZelUint32 mode)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    m->ghostMode = mode;
    ZelMutexUnlock(&m->mutex);
    return Forward(m, true, [&](ZelConfMembership *c) { return c->ops->SetGhostMode(c, mode); });
}
ZelBool SetParticipantBlocks(ZelRoomMembership *i, const void *blocks)
{
    return Forward(Of(i), true, [&](ZelConfMembership *c) { return c->ops->SetParticipantBlocks(c, blocks); });
}

// ---- room features ----

constexpr const char *kSetResultTexts[] = {"OK",          "No Response", "Conflict",
                                           "Unauthorized", "Not Acceptable", "Not Allowed",
                                           "Miscellaneous Local Error", "Miscellaneous Remote Error"};
constexpr const char *kGetResultTexts[] = {"OK", "No Response", "Unauthorized", "Miscellaneous Local Error", "Miscellaneous Remote Error"};

// The first stanza error condition of an error response (0 without one).
ZelUint32 ErrorCondition(const ZelXmppIq *response)
{
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(response)->S0);
    if ((s0->presence[0] & 2u) == 0) return 0;
    return ZelXmppStanzaErrorCodeGetChoice(&ZelXmppStanzaErrorS0GetImpl_(&ZelXmppStanzaErrorGetImpl_(&s0->error)->S0)->condition);
}

bool IsError(const ZelXmppIq *response)
{
    return response != nullptr && ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(response)->attrs)->type == ZEL_XMPPIQATTRSTYPE_Error;
}

// The result of a request that changes the room: OK for a result, the error's condition, else a
// remote fault; no answer at all is No Response.
ZelInt SetResult(const ZelXmppIq *response)
{
    if (response == nullptr) return ZEL_XMPPMEMBERSHIPSETRESULT_NoResponse;
    if (IsResult(response)) return ZEL_XMPPMEMBERSHIPSETRESULT_OK;
    if (!IsError(response)) return ZEL_XMPPMEMBERSHIPSETRESULT_RemoteError;
    switch (ErrorCondition(response)) {
    case ZEL_XMPPSTANZAERRORCODE_Conflict: return ZEL_XMPPMEMBERSHIPSETRESULT_Conflict;
    case ZEL_XMPPSTANZAERRORCODE_Forbidden:
    case ZEL_XMPPSTANZAERRORCODE_NotAuthorized: return ZEL_XMPPMEMBERSHIPSETRESULT_Unauthorized;
    case ZEL_XMPPSTANZAERRORCODE_NotAcceptable: return ZEL_XMPPMEMBERSHIPSETRESULT_NotAcceptable;
    case ZEL_XMPPSTANZAERRORCODE_NotAllowed: return ZEL_XMPPMEMBERSHIPSETRESULT_NotAllowed;
    default: return ZEL_XMPPMEMBERSHIPSETRESULT_RemoteError;
    }
}

// The result of a request that reads the room, for anything but a result.
ZelInt GetResult(const ZelXmppIq *response)
{
    if (response == nullptr) return ZEL_XMPPMEMBERSHIPGETRESULT_NoResponse;
    if (IsError(response)) {
        const ZelUint32 condition = ErrorCondition(response);
        if (condition == ZEL_XMPPSTANZAERRORCODE_Forbidden || condition == ZEL_XMPPSTANZAERRORCODE_NotAuthorized)
            return ZEL_XMPPMEMBERSHIPGETRESULT_Unauthorized;
    }
    return ZEL_XMPPMEMBERSHIPGETRESULT_RemoteError;
}

// One outstanding room-feature request: the caller's callback and data, and what the answer
// needs of the request. It is the transaction's data, so the answer can only reach its own
// request; it holds one reference on the membership until the answer (or its absence) is handled.
struct Request {
    Membership *m;
    ZelInt kind; // 1 get properties, 2 set properties, 3 users by clearance, 4 set clearances, 5 history, 6 cursor
    void *callback;
    void *data;
    ZelUint32 clearance;
    bool hasProperties;
    ZelRoomProperties properties;
    bool hasClearances;
    ZelVector_ZelPair_ZelString__ZelRoomClearance clearances;
};

void FreeRequest(Request *r)
{
    if (r->hasProperties) ZelRoomPropertiesDestruct(&r->properties);
    if (r->hasClearances) ZelVector_ZelPair_ZelString__ZelRoomClearanceDestruct(&r->clearances);
    ZelAllocatorDeallocate(r->m->allocator, r, sizeof *r);
}

Request *NewRequest(Membership *m, ZelInt kind, void *callback, void *data)
{
    auto *r = static_cast<Request *>(ZelAllocatorAllocate(m->allocator, sizeof(Request)));
    if (r == nullptr) return nullptr;
    std::memset(static_cast<void *>(r), 0, sizeof *r);
    r->m = m;
    r->kind = kind;
    r->callback = callback;
    r->data = data;
    return r;
}

// Sends the request's IQ to the room; false (the record freed, nothing taken) when it cannot go.
bool SendRequest(Request *r, ZelXmppIqAttrsType type, ZelXmppIqContent *content, ZelXmppIqCallback handler)
{
    Membership *m = r->m;
    ZelMutexLock(&m->mutex);
    ZelString room;
    const bool copied = ZelStringConstructCopy(&room, &m->roomJid) != nullptr;
    ZelMutexUnlock(&m->mutex);
    bool sent = false;
    ZelXmppIq iq;
    if (copied && ZelXmppIqConstructWithValues(&iq, "0", type, m->allocator) != nullptr) {
        if (ZelXmppIqSetContent(&iq, content) != nullptr && ZelXmppIqSetTo(&iq, &room) != nullptr) {
            Retain(m);
            sent = ZelXmppSignalingConnectionSendIq(Connection(m), &iq, handler, r) != nullptr;
            if (!sent) Release(m);
        }
        ZelXmppIqDestruct(&iq);
    }
    if (copied) ZelStringDestruct(&room);
    if (!sent) FreeRequest(r);
    return sent;
}

// Runs a callback inside the gate (none once Shutdown closed it, none without a callback).
template <typename F> void Answer(Membership *m, const Request *r, F call)
{
    if (r->callback == nullptr || !ZelCallbackGateEnter(&m->callbackGate)) return;
    call();
    ZelCallbackGateLeave(&m->callbackGate);
}

// The end of every handler: the record goes, then the request's reference.
void Finish(Request *r)
{
    Membership *m = r->m;
    FreeRequest(r);
    Release(m);
}

void LogFailure(Membership *m, const char *what, const ZelXmppIq *response, const char *text)
{
    ZEL_LOG_ERROR(Signaling(), kFile, "%s failed for room: %s, reason: %s", what, ZelStringCStr(&m->roomJid),
                  response == nullptr ? "No Response from server" : text);
}

// The muc#owner query of an IQ result, or NULL.
const ZelXmppMucOwnerQuery *OwnerQueryOf(const ZelXmppIq *response)
{
    const ZelXmppIqContentImpl *c = ResultContent(response);
    return c != nullptr && c->choice == ZEL_XMPPIQCONTENT_MucOwnerQuery ? &c->value.mucOwnerQuery : nullptr;
}

// An owner query holding the form (or nothing for an empty get) as IQ content.
bool OwnerQueryContent(const ZelXmppDataElement *form, ZelXmppIqContent *content, ZelAllocator *a)
{
    ZelXmppMucOwnerQuery query;
    if (ZelXmppMucOwnerQueryConstructWithValues(&query, a) == nullptr) return false;
    bool ok = true;
    if (form != nullptr) {
        ZelXmppMucOwnerQueryS0 s0;
        ZelXmppMucOwnerQueryS0C0 c0;
        ok = false;
        if (ZelXmppMucOwnerQueryS0Construct(&s0, a) != nullptr) {
            if (ZelXmppMucOwnerQueryS0C0ConstructX(&c0, form, a) != nullptr) {
                ok = ZelXmppMucOwnerQueryS0SetC0(&s0, &c0) != nullptr && ZelXmppMucOwnerQuerySetS0(&query, &s0) != nullptr;
                ZelXmppMucOwnerQueryS0C0Destruct(&c0);
            }
            ZelXmppMucOwnerQueryS0Destruct(&s0);
        }
    }
    ok = ok && ZelXmppIqContentConstructMucOwnerQuery(content, &query, a) != nullptr;
    ZelXmppMucOwnerQueryDestruct(&query);
    return ok;
}

void OnSetPropertiesResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *r = static_cast<Request *>(data);
    Membership *m = r->m;
    const ZelInt result = SetResult(response);
    if (result != ZEL_XMPPMEMBERSHIPSETRESULT_OK) LogFailure(m, "Set properties", response, kSetResultTexts[result]);
    Answer(m, r, [&] { reinterpret_cast<ZelRoomMembershipResultCallback>(r->callback)(result, r->data); });
    if (result == ZEL_XMPPMEMBERSHIPSETRESULT_OK) {
        ZelMutexLock(&m->mutex);
        if (ZelRoomPropertiesUpdate(&m->roomProperties, &r->properties) == nullptr)
            ZEL_LOG_ERROR(Signaling(), kFile, "Properties of room %s not kept: out of memory", ZelStringCStr(&m->roomJid));
        ZelMutexUnlock(&m->mutex);
    }
    Finish(r);
}

// A submit of the properties' present fields (those the room's form offered, once it was read),
// typed as a room configuration: servers refuse an untyped configuration form.
ZelBool SetProperties(ZelRoomMembership *i, const ZelRoomProperties *properties, ZelRoomMembershipResultCallback callback, void *data)
{
    Membership *m = Of(i);
    ZelAllocator *a = m->allocator;
    if (properties == nullptr) return false;
    Request *r = NewRequest(m, 2, reinterpret_cast<void *>(callback), data);
    if (r == nullptr) return false;
    r->hasProperties = ZelRoomPropertiesConstructCopy(&r->properties, properties) != nullptr;
    ZelVector_ZelXmppDataField fields;
    ZelVector_ZelXmppDataFieldConstruct(&fields, a);
    bool ok = r->hasProperties;
    if (ok) {
        ZelXmppDataField f;
        ZelVector_ZelString values;
        ZelVector_ZelStringConstruct(&values, a);
        ZelString value;
        ok = ZelStringConstructCStr(&value, "http://jabber.org/protocol/muc#roomconfig", a) != nullptr;
        if (ok) {
            ok = ZelVector_ZelStringPushBack(&values, &value);
            ZelStringDestruct(&value);
        }
        if (ok && (ok = ZelXmppDataFieldConstructWithValues(&f, a) != nullptr)) {
            ok = ZelXmppDataFieldSetVarCStr(&f, "FORM_TYPE") != nullptr && ZelXmppDataFieldSetType(&f, ZEL_XMPPDATAFIELDATTRSTYPE_Hidden) != nullptr &&
                 ZelXmppDataFieldSetValue(&f, &values) != nullptr && ZelVector_ZelXmppDataFieldPushBack(&fields, &f);
            ZelXmppDataFieldDestruct(&f);
        }
        ZelVector_ZelStringDestruct(&values);
    }
    ZelMutexLock(&m->mutex);
    const bool formKnown = ZelVector_ZelUint64Size(&m->configFields) != 0;
    ok = ok && ZelXmppRoomFormFromProperties(properties, &fields, false, formKnown ? &m->configFields : nullptr, a);
    ZelMutexUnlock(&m->mutex);
    ZelXmppDataElement form;
    ZelXmppIqContent content;
    bool built = false;
    if (ok && ZelXmppDataElementConstructWithValues(&form, ZEL_XMPPDATAELEMENTATTRSTYPE_Submit, a) != nullptr) {
        built = ZelXmppDataElementSetField(&form, &fields) != nullptr && OwnerQueryContent(&form, &content, a);
        ZelXmppDataElementDestruct(&form);
    }
    ZelVector_ZelXmppDataFieldDestruct(&fields);
    if (!built) {
        FreeRequest(r);
        return false;
    }
    const bool sent = SendRequest(r, ZEL_XMPPIQATTRSTYPE_Set, &content, OnSetPropertiesResponse);
    ZelXmppIqContentDestruct(&content);
    return sent;
}

void OnGetPropertiesResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *r = static_cast<Request *>(data);
    Membership *m = r->m;
    ZelRoomProperties properties;
    const bool made = ZelRoomPropertiesConstruct(&properties, m->allocator) != nullptr;
    ZelInt result = ZEL_XMPPMEMBERSHIPGETRESULT_RemoteError;
    if (response == nullptr) {
        LogFailure(m, "Get properties", response, nullptr);
        result = ZEL_XMPPMEMBERSHIPGETRESULT_NoResponse;
    } else if (const ZelXmppMucOwnerQuery *q = OwnerQueryOf(response)) {
        const ZelXmppMucOwnerQueryS0Impl *s0 = ZelXmppMucOwnerQueryS0GetImpl_(&ZelXmppMucOwnerQueryGetImpl_(q)->S0);
        const ZelXmppMucOwnerQueryS0C0Impl *c0 = (s0->presence[0] & 2u) != 0 ? ZelXmppMucOwnerQueryS0C0GetImpl_(&s0->C0) : nullptr;
        if (c0 != nullptr && c0->choice == ZEL_XMPPMUCOWNERQUERYS0C0_X) {
            const ZelXmppDataElementS0Impl *form = ZelXmppDataElementS0GetImpl_(&ZelXmppDataElementGetImpl_(&c0->value.x)->S0);
            result = ZEL_XMPPMEMBERSHIPGETRESULT_OK;
            if (!made || ((form->presence[0] & 4u) != 0 && !ZelXmppRoomPropertiesFromForm(m->allocator, &properties, &form->field, m->allocator)))
                result = ZEL_XMPPMEMBERSHIPGETRESULT_LocalError;
        }
    } else if (!IsResult(response)) {
        result = GetResult(response);
    }
    if (!made) result = ZEL_XMPPMEMBERSHIPGETRESULT_LocalError;
    if (made && result != ZEL_XMPPMEMBERSHIPGETRESULT_OK) {
        // Nothing of a failed answer is handed on.
        ZelRoomPropertiesDestruct(&properties);
        (void)ZelRoomPropertiesConstruct(&properties, m->allocator);
    }
    Answer(m, r, [&] { reinterpret_cast<ZelRoomMembershipPropertiesCallback>(r->callback)(made ? &properties : nullptr, result, r->data); });
    if (made) ZelRoomPropertiesDestruct(&properties);
    Finish(r);
}

ZelBool GetProperties(ZelRoomMembership *i, ZelRoomMembershipPropertiesCallback callback, void *data)
{
    Membership *m = Of(i);
    Request *r = NewRequest(m, 1, reinterpret_cast<void *>(callback), data);
    if (r == nullptr) return false;
    ZelXmppIqContent content;
    if (!OwnerQueryContent(nullptr, &content, m->allocator)) {
        FreeRequest(r);
        return false;
    }
    const bool sent = SendRequest(r, ZEL_XMPPIQATTRSTYPE_Get, &content, OnGetPropertiesResponse);
    ZelXmppIqContentDestruct(&content);
    return sent;
}

// An admin query of the items as IQ content.
bool AdminQueryContent(const ZelVector_ZelXmppMucAdminItem *items, ZelXmppIqContent *content, ZelAllocator *a)
{
    ZelXmppMucAdminQuery query;
    if (ZelXmppMucAdminQueryConstructWithValues(&query, items, a) == nullptr) return false;
    const bool ok = ZelXmppIqContentConstructMucAdminQuery(content, &query, a) != nullptr;
    ZelXmppMucAdminQueryDestruct(&query);
    return ok;
}

// The admin item of a clearance: its affiliation, or the moderator role; nothing for a value
// outside the table (an empty item).
bool PushClearanceItem(ZelVector_ZelXmppMucAdminItem *items, const ZelString *jid, ZelInt clearance, ZelAllocator *a)
{
    ZelXmppMucAdminItem item;
    if (ZelXmppMucAdminItemConstructWithValues(&item, a) == nullptr) return false;
    bool ok = jid == nullptr || ZelXmppMucAdminItemSetJid(&item, jid) != nullptr;
    switch (clearance) {
    case ZEL_ROOMCLEARANCE_OUTCAST: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Outcast); break;
    case ZEL_ROOMCLEARANCE_NONMEMBER: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_None); break;
    case ZEL_ROOMCLEARANCE_MEMBER: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Member); break;
    case ZEL_ROOMCLEARANCE_MODERATOR: ok = ok && ZelXmppMucAdminItemSetRole(&item, ZEL_XMPPMUCADMINITEMATTRSROLE_Moderator); break;
    case ZEL_ROOMCLEARANCE_ADMIN: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Admin); break;
    case ZEL_ROOMCLEARANCE_OWNER: ok = ok && ZelXmppMucAdminItemSetAffiliation(&item, ZEL_XMPPMUCADMINITEMATTRSAFFILIATION_Owner); break;
    default: break;
    }
    ok = ok && ZelVector_ZelXmppMucAdminItemPushBack(items, &item);
    ZelXmppMucAdminItemDestruct(&item);
    return ok;
}

// The nick of the occupant whose real JID is the user's (bare or full); false when none is.
bool OccupantNickOf(Membership *m, const ZelString *user, ZelString *nick)
{
    ZelString bare;
    if (!Bare(&bare, user)) return false;
    bool found = false;
    ZelMutexLock(&m->mutex);
    ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrBegin(&m->occupants);
    const ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(&m->occupants);
    for (; !found && !ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end); it = ZelUnordered_ZelString__ZelVoidPtrIteratorNext(&it)) {
        const auto *o = static_cast<const Occupant *>(ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second);
        found = !o->anonymous && ZelStringEqual(&o->bareJid, &bare) && ZelStringAssign(nick, &o->nick) != nullptr;
    }
    ZelMutexUnlock(&m->mutex);
    ZelStringDestruct(&bare);
    return found;
}

bool PushModeratorItem(ZelVector_ZelXmppMucAdminItem *items, const ZelString *jid, const ZelString *nick, ZelAllocator *a)
{
    ZelXmppMucAdminItem item;
    if (ZelXmppMucAdminItemConstructWithValues(&item, a) == nullptr) return false;
    const bool ok = (jid == nullptr || ZelXmppMucAdminItemSetJid(&item, jid) != nullptr) &&
                    (nick == nullptr || ZelXmppMucAdminItemSetNick(&item, nick) != nullptr) &&
                    ZelXmppMucAdminItemSetRole(&item, ZEL_XMPPMUCADMINITEMATTRSROLE_Moderator) != nullptr &&
                    ZelVector_ZelXmppMucAdminItemPushBack(items, &item);
    ZelXmppMucAdminItemDestruct(&item);
    return ok;
}

void OnSetClearancesResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *r = static_cast<Request *>(data);
    Membership *m = r->m;
    const ZelInt result = SetResult(response);
    if (result != ZEL_XMPPMEMBERSHIPSETRESULT_OK) LogFailure(m, "Set clearances", response, kSetResultTexts[result]);
    Answer(m, r, [&] { reinterpret_cast<ZelRoomMembershipResultCallback>(r->callback)(result, r->data); });
    if (result == ZEL_XMPPMEMBERSHIPSETRESULT_OK) {
        ZelMutexLock(&m->mutex);
        if (!ZelRoomPropertiesSetClearances(&m->roomProperties, &r->clearances))
            ZEL_LOG_ERROR(Signaling(), kFile, "Clearances of room %s not kept: out of memory", ZelStringCStr(&m->roomJid));
        ZelMutexUnlock(&m->mutex);
    }
    Finish(r);
}

ZelBool SetClearances(ZelRoomMembership *i, const void *list, ZelRoomMembershipResultCallback callback, void *data)
{
    Membership *m = Of(i);
    ZelAllocator *a = m->allocator;
    const auto *clearances = static_cast<const ZelVector_ZelPair_ZelString__ZelRoomClearance *>(list);
    if (clearances == nullptr || ZelVector_ZelPair_ZelString__ZelRoomClearanceSize(clearances) == 0) return false;
    Request *r = NewRequest(m, 4, reinterpret_cast<void *>(callback), data);
    if (r == nullptr) return false;
    r->hasClearances = ZelVector_ZelPair_ZelString__ZelRoomClearanceConstructCopy(&r->clearances, clearances) != nullptr;
    ZelVector_ZelXmppMucAdminItem items;
    ZelVector_ZelXmppMucAdminItemConstruct(&items, a);
    bool ok = r->hasClearances;
    for (ZelSizeT n = 0; ok && n < ZelVector_ZelPair_ZelString__ZelRoomClearanceSize(clearances); ++n) {
        const ZelPair_ZelString__ZelRoomClearance *p = ZelVector_ZelPair_ZelString__ZelRoomClearanceAt(clearances, n);
        if (p->second == ZEL_ROOMCLEARANCE_MODERATOR) {
            // A role belongs to a present occupant and is changed by its nick; a user who is not
            // in the room is named by the JID, which the room refuses.
            ZelString nick;
            ZelStringConstructDefault(&nick, a);
            const bool present = OccupantNickOf(m, &p->first, &nick);
            ok = PushModeratorItem(&items, present ? nullptr : &p->first, present ? &nick : nullptr, a);
            ZelStringDestruct(&nick);
        } else {
            ok = PushClearanceItem(&items, &p->first, p->second, a);
        }
    }
    ZelXmppIqContent content;
    ok = ok && AdminQueryContent(&items, &content, a);
    ZelVector_ZelXmppMucAdminItemDestruct(&items);
    if (!ok) {
        FreeRequest(r);
        return false;
    }
    const bool sent = SendRequest(r, ZEL_XMPPIQATTRSTYPE_Set, &content, OnSetClearancesResponse);
    ZelXmppIqContentDestruct(&content);
    return sent;
}

void OnUsersByClearanceResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *r = static_cast<Request *>(data);
    Membership *m = r->m;
    ZelVector_ZelString jids;
    ZelVector_ZelStringConstruct(&jids, m->allocator);
    const ZelXmppIqContentImpl *c = ResultContent(response);
    ZelInt result;
    if (c != nullptr && c->choice == ZEL_XMPPIQCONTENT_MucAdminQuery) {
        result = ZEL_XMPPMEMBERSHIPGETRESULT_OK;
        const ZelXmppMucAdminQueryS0Impl *s0 = ZelXmppMucAdminQueryS0GetImpl_(&ZelXmppMucAdminQueryGetImpl_(&c->value.mucAdminQuery)->S0);
        for (ZelSizeT n = 0; n < ZelVector_ZelXmppMucAdminItemSize(&s0->item); ++n) {
            const ZelXmppMucAdminItemAttrsImpl *ia =
                ZelXmppMucAdminItemAttrsGetImpl_(&ZelXmppMucAdminItemGetImpl_(ZelVector_ZelXmppMucAdminItemAt(&s0->item, n))->attrs);
            if ((ia->presence[0] & 2u) != 0 && !ZelVector_ZelStringPushBack(&jids, &ia->jid)) {
                result = ZEL_XMPPMEMBERSHIPGETRESULT_LocalError;
                break;
            }
        }
    } else {
        result = IsResult(response) ? ZEL_XMPPMEMBERSHIPGETRESULT_RemoteError : GetResult(response);
        LogFailure(m, "Get users by clearance", response, kGetResultTexts[result]);
    }
    if (result != ZEL_XMPPMEMBERSHIPGETRESULT_OK) ZelVector_ZelStringClear(&jids);
    Answer(m, r, [&] { reinterpret_cast<ZelXmppMembershipClearanceCallback>(r->callback)(r->clearance, &jids, result, r->data); });
    ZelVector_ZelStringDestruct(&jids);
    Finish(r);
}

ZelBool GetUsersByClearance(ZelRoomMembership *i, ZelUint32 clearance, void *callback, void *data)
{
    Membership *m = Of(i);
    if (clearance < ZEL_ROOMCLEARANCE_MEMBER || clearance > ZEL_ROOMCLEARANCE_OWNER) return false;
    Request *r = NewRequest(m, 3, callback, data);
    if (r == nullptr) return false;
    r->clearance = clearance;
    ZelVector_ZelXmppMucAdminItem items;
    ZelVector_ZelXmppMucAdminItemConstruct(&items, m->allocator);
    ZelXmppIqContent content;
    const bool ok = PushClearanceItem(&items, nullptr, static_cast<ZelInt>(clearance), m->allocator) &&
                    AdminQueryContent(&items, &content, m->allocator);
    ZelVector_ZelXmppMucAdminItemDestruct(&items);
    if (!ok) {
        FreeRequest(r);
        return false;
    }
    const bool sent = SendRequest(r, ZEL_XMPPIQATTRSTYPE_Get, &content, OnUsersByClearanceResponse);
    ZelXmppIqContentDestruct(&content);
    return sent;
}

// A role change goes by the occupant's nick: role "none" removes the occupant from the room.
ZelBool KickParticipant(ZelRoomMembership *i, const ZelString *name, const ZelString *reason)
{
    Membership *m = Of(i);
    ZelAllocator *a = m->allocator;
    if (name == nullptr || ZelStringLength(name) == 0) return false;
    ZelMutexLock(&m->mutex);
    const bool joined = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED;
    ZelString room;
    const bool copied = joined && ZelStringConstructCopy(&room, &m->roomJid) != nullptr;
    ZelMutexUnlock(&m->mutex);
    if (!copied) return false;
    ZelXmppMucAdminItem item;
    ZelVector_ZelXmppMucAdminItem items;
    ZelVector_ZelXmppMucAdminItemConstruct(&items, a);
    bool ok = false;
    if (ZelXmppMucAdminItemConstructWithValues(&item, a) != nullptr) {
        ok = ZelXmppMucAdminItemSetNick(&item, name) != nullptr && ZelXmppMucAdminItemSetRole(&item, ZEL_XMPPMUCADMINITEMATTRSROLE_None) != nullptr &&
             (reason == nullptr || ZelXmppMucAdminItemSetReason(&item, reason) != nullptr) && ZelVector_ZelXmppMucAdminItemPushBack(&items, &item);
        ZelXmppMucAdminItemDestruct(&item);
    }
    ZelXmppIqContent content;
    ok = ok && AdminQueryContent(&items, &content, a);
    ZelVector_ZelXmppMucAdminItemDestruct(&items);
    bool sent = false;
    if (ok) {
        ZelXmppIq iq;
        if (ZelXmppIqConstructWithValues(&iq, "0", ZEL_XMPPIQATTRSTYPE_Set, a) != nullptr) {
            sent = ZelXmppIqSetContent(&iq, &content) != nullptr && ZelXmppIqSetTo(&iq, &room) != nullptr &&
                   ZelXmppSignalingConnectionSendIq(Connection(m), &iq, nullptr, nullptr) != nullptr;
            ZelXmppIqDestruct(&iq);
        }
        ZelXmppIqContentDestruct(&content);
    }
    ZelStringDestruct(&room);
    return sent;
}

// A history item's sender: with the real JID ("ofrom") an occupant made of the item's nick and
// that JID, else the occupant recorded for "from" (NULL when neither).
bool HistorySender(Membership *m, const ZelXmppMucHistoryItemTypeAttrsImpl *item, ZelOccupant *out)
{
    if ((item->presence[0] & 1u) != 0 && ZelStringLength(&item->ofrom) != 0) return AuthorOccupant(m, &item->from, &item->ofrom, out);
    ZelString key;
    if (ZelXmppJidConstructNormalized(&key, &item->from) == nullptr) return false;
    ZelMutexLock(&m->mutex);
    const Occupant *o = FindOccupant(m, &key);
    const bool found = o != nullptr && MakeOccupant(m, o, out);
    ZelMutexUnlock(&m->mutex);
    ZelStringDestruct(&key);
    return found;
}

// The messages of a history answer, in order; false when one cannot be made.
bool HistoryMessages(Membership *m, const ZelXmppMucHistoryHistoryType *history, ZelVector_ZelChatMessage *out)
{
    const ZelXmppMucHistoryHistoryTypeS0Impl *s0 = ZelXmppMucHistoryHistoryTypeS0GetImpl_(&ZelXmppMucHistoryHistoryTypeGetImpl_(history)->S0);
    for (ZelSizeT n = 0; (s0->presence[0] & 1u) != 0 && n < ZelVector_ZelXmppMucHistoryItemTypeSize(&s0->item); ++n) {
        const ZelXmppMucHistoryItemTypeAttrsImpl *item =
            ZelXmppMucHistoryItemTypeAttrsGetImpl_(&ZelXmppMucHistoryItemTypeGetImpl_(ZelVector_ZelXmppMucHistoryItemTypeAt(&s0->item, n))->attrs);
        ZelTime time = 0;
        if (ZelXmppDateTimeConstructFromString(&time, ZelStringCStr(&item->timestamp)) == nullptr)
            ZEL_LOG_WARNING(Signaling(), kFile, "History item of room %s has no time: %s", ZelStringCStr(&m->roomJid), ZelStringCStr(&item->timestamp));
        ZelChatMessageType type = ZEL_CHATMESSAGETYPE_Chat;
        if ((item->presence[0] & 2u) != 0) {
            if (item->type == ZEL_XMPPMUCHISTORYMESSAGETYPE_Mediastart) type = ZEL_CHATMESSAGETYPE_MediaStart;
            else if (item->type == ZEL_XMPPMUCHISTORYMESSAGETYPE_Mediastop) type = ZEL_CHATMESSAGETYPE_MediaStop;
        }
        ZelOccupant sender;
        const bool hasSender = HistorySender(m, item, &sender);
        ZelChatMessage chat;
        bool made;
        if (hasSender) {
            made = ZelChatMessageConstruct(&chat, ZelStringCStr(&sender.name), sender.hasUserId ? ZelStringCStr(&sender.userId) : nullptr,
                                           sender.isLocal, ZelStringCStr(&sender.displayName), sender.hasContact ? &sender.contact : nullptr,
                                           ZEL_CHATMESSAGESENDERTYPE_User, ZelStringCStr(&item->body), type, &time, m->allocator) != nullptr;
            ZelOccupantDestruct(&sender);
        } else {
            const bool room = SameJid(&item->from, &m->roomJid);
            made = ZelChatMessageConstructWithoutSender(&chat, room ? ZEL_CHATMESSAGESENDERTYPE_Room : ZEL_CHATMESSAGESENDERTYPE_System,
                                                        ZelStringCStr(&item->body), type, &time, m->allocator) != nullptr;
        }
        if (!made) return false;
        ZelChatMessageSetId(&chat, static_cast<ZelUint64>(item->messageid));
        const bool pushed = ZelVector_ZelChatMessagePushBack(out, &chat);
        ZelSharedPtrDestruct(&chat);
        if (!pushed) return false;
    }
    return true;
}

void OnHistoryResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *r = static_cast<Request *>(data);
    Membership *m = r->m;
    ZelVector_ZelChatMessage messages;
    ZelVector_ZelChatMessageConstruct(&messages, m->allocator);
    ZelInt64 count = 0;
    ZelInt result = ZEL_XMPPMEMBERSHIPGETRESULT_RemoteError;
    const ZelXmppIqContentImpl *c = ResultContent(response);
    if (c != nullptr && c->choice == ZEL_XMPPIQCONTENT_MucHistoryQuery) {
        const ZelXmppMucHistoryQueryChoiceImpl *q =
            ZelXmppMucHistoryQueryChoiceGetImpl_(&ZelXmppMucHistoryQueryGetImpl_(&c->value.mucHistoryQuery)->queryChoice);
        if (q->choice == ZEL_XMPPMUCHISTORYQUERYCHOICE_History) {
            count = ZelXmppMucHistoryHistoryTypeAttrsGetImpl_(&ZelXmppMucHistoryHistoryTypeGetImpl_(&q->value.history)->attrs)->count;
            result = HistoryMessages(m, &q->value.history, &messages) ? ZEL_XMPPMEMBERSHIPGETRESULT_OK : ZEL_XMPPMEMBERSHIPGETRESULT_LocalError;
        }
    } else if (!IsResult(response)) {
        result = GetResult(response);
    }
    if (result != ZEL_XMPPMEMBERSHIPGETRESULT_OK) {
        LogFailure(m, "Get room history", response, kGetResultTexts[result]);
        ZelVector_ZelChatMessageClear(&messages);
        count = 0;
    }
    Answer(m, r, [&] {
        reinterpret_cast<ZelRoomMembershipHistoryCallback>(r->callback)(&messages, count, result, r->data);
    });
    ZelVector_ZelChatMessageDestruct(&messages);
    Finish(r);
}

ZelBool GetHistory(ZelRoomMembership *i, const ZelRoomHistoryQuery *range, ZelRoomMembershipHistoryCallback callback, void *data)
{
    Membership *m = Of(i);
    ZelAllocator *a = m->allocator;
    // An apex of neither kind names nothing the room service could look up.
    if (range == nullptr || (range->byTime != 0 && range->byTime != 1) || !HasFeature(m, ZEL_XMPPSERVICE_FEATURE_History)) return false;
    ZelXmppMucHistoryApexChoice apex;
    bool ok;
    if (range->byTime == 1) {
        char text[64];
        const ZelTime apexTime = range->value;
        ok = ZelXmppDateTimePrint(&apexTime, text, sizeof text) > 0 &&
             ZelXmppMucHistoryApexChoiceConstructApextimestampCStr(&apex, text, a) != nullptr;
    } else {
        ok = ZelXmppMucHistoryApexChoiceConstructApexmessageid(&apex, range->value, a) != nullptr;
    }
    if (!ok) return false;
    ZelXmppMucHistoryGetHistoryType get;
    ZelXmppIqContent content;
    bool built = false;
    if (ZelXmppMucHistoryGetHistoryTypeConstructWithValues(&get, &apex, a) != nullptr) {
        ZelXmppMucHistoryQueryChoice choice;
        ok = (range->before == 0 || ZelXmppMucHistoryGetHistoryTypeSetBefore(&get, range->before) != nullptr) &&
             (range->after == 0 || ZelXmppMucHistoryGetHistoryTypeSetAfter(&get, range->after) != nullptr);
        if (ok && ZelXmppMucHistoryQueryChoiceConstructGethistory(&choice, &get, a) != nullptr) {
            ZelXmppMucHistoryQuery q;
            if (ZelXmppMucHistoryQueryConstructWithValues(&q, &choice, a) != nullptr) {
                built = ZelXmppIqContentConstructMucHistoryQuery(&content, &q, a) != nullptr;
                ZelXmppMucHistoryQueryDestruct(&q);
            }
            ZelXmppMucHistoryQueryChoiceDestruct(&choice);
        }
        ZelXmppMucHistoryGetHistoryTypeDestruct(&get);
    }
    ZelXmppMucHistoryApexChoiceDestruct(&apex);
    if (!built) return false;
    Request *r = NewRequest(m, 5, reinterpret_cast<void *>(callback), data);
    const bool sent = r != nullptr && SendRequest(r, ZEL_XMPPIQATTRSTYPE_Set, &content, OnHistoryResponse);
    ZelXmppIqContentDestruct(&content);
    return sent;
}

void OnCursorResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *r = static_cast<Request *>(data);
    Membership *m = r->m;
    std::vector<ZelXmppMembershipCursor> cursors;
    ZelInt result = ZEL_XMPPMEMBERSHIPGETRESULT_RemoteError;
    const ZelXmppIqContentImpl *c = ResultContent(response);
    if (c != nullptr && c->choice == ZEL_XMPPIQCONTENT_MessageCursorQuery) {
        const ZelXmppMessageCursorQueryChoiceImpl *q =
            ZelXmppMessageCursorQueryChoiceGetImpl_(&ZelXmppMessageCursorQueryGetImpl_(&c->value.messageCursorQuery)->queryChoice);
        if (q->choice == ZEL_XMPPMESSAGECURSORQUERYCHOICE_Cursorpos) {
            result = ZEL_XMPPMEMBERSHIPGETRESULT_OK;
            const ZelXmppMessageCursorCursorPosTypeS0Impl *s0 =
                ZelXmppMessageCursorCursorPosTypeS0GetImpl_(&ZelXmppMessageCursorCursorPosTypeGetImpl_(&q->value.cursorpos)->S0);
            for (ZelSizeT n = 0; n < ZelVector_ZelXmppMessageCursorParticipantPosTypeSize(&s0->participantpos); ++n) {
                const ZelXmppMessageCursorParticipantPosTypeAttrsImpl *p = ZelXmppMessageCursorParticipantPosTypeAttrsGetImpl_(
                    &ZelXmppMessageCursorParticipantPosTypeGetImpl_(ZelVector_ZelXmppMessageCursorParticipantPosTypeAt(&s0->participantpos, n))->attrs);
                cursors.push_back({&p->participant, p->pos});
            }
        }
    } else if (!IsResult(response)) {
        result = GetResult(response);
    }
    if (result != ZEL_XMPPMEMBERSHIPGETRESULT_OK) {
        LogFailure(m, "Get message cursor", response, kGetResultTexts[result]);
        cursors.clear();
    }
    Answer(m, r, [&] {
        reinterpret_cast<ZelXmppMembershipCursorCallback>(r->callback)(cursors.empty() ? nullptr : cursors.data(), cursors.size(), result, r->data);
    });
    Finish(r);
}

ZelBool GetMessageCursor(ZelRoomMembership *i, void *callback, void *data)
{
    Membership *m = Of(i);
    ZelAllocator *a = m->allocator;
    if (!HasFeature(m, ZEL_XMPPSERVICE_FEATURE_Cursors)) return false;
    ZelXmppMessageCursorGetCursorType get;
    ZelXmppIqContent content;
    bool built = false;
    if (ZelXmppMessageCursorGetCursorTypeConstructWithValues(&get, a) != nullptr) {
        ZelXmppMessageCursorQueryChoice choice;
        if (ZelXmppMessageCursorQueryChoiceConstructGetcursor(&choice, &get, a) != nullptr) {
            ZelXmppMessageCursorQuery q;
            if (ZelXmppMessageCursorQueryConstructWithValues(&q, &choice, a) != nullptr) {
                built = ZelXmppIqContentConstructMessageCursorQuery(&content, &q, a) != nullptr;
                ZelXmppMessageCursorQueryDestruct(&q);
            }
            ZelXmppMessageCursorQueryChoiceDestruct(&choice);
        }
        ZelXmppMessageCursorGetCursorTypeDestruct(&get);
    }
    if (!built) return false;
    Request *r = NewRequest(m, 6, callback, data);
    const bool sent = r != nullptr && SendRequest(r, ZEL_XMPPIQATTRSTYPE_Set, &content, OnCursorResponse);
    ZelXmppIqContentDestruct(&content);
    return sent;
}

// One camera command of the far-end camera control schema; false for another kind or no memory.
bool PushFeccCommand(ZelVector_ZelXmppFeccCommandChoice *out, const ZelFeccCommand *c, ZelAllocator *a)
{
    ZelXmppFeccCommandChoice choice;
    const char *axis = ZelStringCStr(&c->axis);
    bool made = false;
    switch (c->type) {
    case ZEL_FECCCOMMANDTYPE_Go: {
        ZelXmppFeccGo go;
        if (ZelXmppFeccGoConstructWithValues(&go, axis, c->u.velocity, a) != nullptr) {
            made = ZelXmppFeccCommandChoiceConstructGo(&choice, &go, a) != nullptr;
            ZelXmppFeccGoDestruct(&go);
        }
        break;
    }
    case ZEL_FECCCOMMANDTYPE_Stop: {
        ZelXmppFeccStop stop;
        if (ZelXmppFeccStopConstructWithValues(&stop, axis, a) != nullptr) {
            made = ZelXmppFeccCommandChoiceConstructStop(&choice, &stop, a) != nullptr;
            ZelXmppFeccStopDestruct(&stop);
        }
        break;
    }
    case ZEL_FECCCOMMANDTYPE_Nudge: {
        ZelXmppFeccNudge nudge;
        if (ZelXmppFeccNudgeConstructWithValues(&nudge, axis, c->u.nudges, a) != nullptr) {
            made = ZelXmppFeccCommandChoiceConstructNudge(&choice, &nudge, a) != nullptr;
            ZelXmppFeccNudgeDestruct(&nudge);
        }
        break;
    }
    case ZEL_FECCCOMMANDTYPE_Set: {
        ZelXmppFeccSet set;
        if (ZelXmppFeccSetConstructWithValues(&set, axis, c->u.value, a) != nullptr) {
            made = ZelXmppFeccCommandChoiceConstructSet(&choice, &set, a) != nullptr;
            ZelXmppFeccSetDestruct(&set);
        }
        break;
    }
    default: break;
    }
    if (!made) return false;
    const bool pushed = ZelVector_ZelXmppFeccCommandChoicePushBack(out, &choice);
    ZelXmppFeccCommandChoiceDestruct(&choice);
    return pushed;
}

// Camera commands to an occupant whose real JID is known, in a message of type normal.
ZelBool ControlCamera(ZelRoomMembership *i, const ZelString *name, const ZelString *source, const void *list)
{
    Membership *m = Of(i);
    ZelAllocator *a = m->allocator;
    const auto *commands = static_cast<const ZelVector_ZelFeccCommand *>(list);
    if (name == nullptr || source == nullptr) return false;
    ZelMutexLock(&m->mutex);
    ZelString key, target;
    ZelStringConstructDefault(&target, a);
    bool found = false;
    if (ZelStringConstructCopy(&key, &m->roomJid) != nullptr) {
        if (ZelStringAppendChar(&key, '/') != nullptr && ZelStringAppend(&key, name) != nullptr && ZelXmppJidNormalize(&key)) {
            const Occupant *o = FindOccupant(m, &key);
            found = o != nullptr && !o->anonymous && ZelStringLength(&o->jid) != 0 && ZelStringAssign(&target, &o->jid) != nullptr;
        }
        ZelStringDestruct(&key);
    }
    ZelMutexUnlock(&m->mutex);
    if (!found) {
        ZEL_LOG_ERROR(Signaling(), kFile, "ControlCamera failed. Could not find participant %s.", ZelStringCStr(name));
        ZelStringDestruct(&target);
        return false;
    }
    ZelVector_ZelXmppFeccCommandChoice choices;
    ZelVector_ZelXmppFeccCommandChoiceConstruct(&choices, a);
    for (ZelSizeT n = 0; commands != nullptr && n < ZelVector_ZelFeccCommandSize(commands); ++n)
        if (!PushFeccCommand(&choices, ZelVector_ZelFeccCommandAt(commands, n), a)) break;
    bool sent = false;
    if (ZelVector_ZelXmppFeccCommandChoiceSize(&choices) != 0) {
        ZelXmppFeccCommands cmds;
        if (ZelXmppFeccCommandsConstructWithValues(&cmds, ZelStringCStr(source), a) != nullptr) {
            ZelXmppFeccMessageS0 s0;
            ZelXmppFeccMessage fecc;
            ZelXmppMessageS0C0 child;
            ZelVector_ZelXmppMessageS0C0 payload;
            ZelVector_ZelXmppMessageS0C0Construct(&payload, a);
            if (ZelXmppFeccCommandsSetCommandChoice(&cmds, &choices) != nullptr && ZelXmppFeccMessageS0Construct(&s0, a) != nullptr) {
                if (ZelXmppFeccMessageS0SetCmds(&s0, &cmds) != nullptr && ZelXmppFeccMessageConstructWithValues(&fecc, a) != nullptr) {
                    if (ZelXmppFeccMessageSetS0(&fecc, &s0) != nullptr &&
                        PushPayload(&payload, &child, ZelXmppMessageS0C0ConstructFecc(&child, &fecc, a) != nullptr))
                        sent = SendMessage(m, &target, ZEL_XMPPMESSAGEATTRSTYPE_Normal, &payload, nullptr);
                    ZelXmppFeccMessageDestruct(&fecc);
                }
                ZelXmppFeccMessageS0Destruct(&s0);
            }
            ZelVector_ZelXmppMessageS0C0Destruct(&payload);
            ZelXmppFeccCommandsDestruct(&cmds);
        }
    }
    ZelVector_ZelXmppFeccCommandChoiceDestruct(&choices);
    ZelStringDestruct(&target);
    return sent;
}

ZelBool SetDisplayName(ZelRoomMembership *i, const ZelString *name)
{
    Membership *m = Of(i);
    if (name == nullptr) return false;
    ZelMutexLock(&m->mutex);
    const bool ok = ZelStringLength(&m->occupantJid) == 0 && ZelStringAssign(&m->displayName, name) != nullptr;
    ZelMutexUnlock(&m->mutex);
    return ok;
}

ZelBool SetIdentities(ZelRoomMembership *i, const ZelVector_ZelIdentity *identities)
{
    Membership *m = Of(i);
    if (identities == nullptr) return false;
    ZelMutexLock(&m->mutex);
    const bool ok = m->enterRequest == ZEL_XMPPMEMBERSHIPENTERREQUEST_NONE && ZelVector_ZelIdentityAssign(&m->identities, identities) != nullptr;
    ZelMutexUnlock(&m->mutex);
    return ok;
}

// The present flags are merged into those the conference join will carry.
ZelBool SetJoinOptions(ZelRoomMembership *i, const void *options)
{
    Membership *m = Of(i);
    const auto *o = static_cast<const ZelXmppMembershipJoinOptions *>(options);
    if (o == nullptr) return false;
    ZelMutexLock(&m->mutex);
    for (int n = 0; n < 3; ++n)
        if (o->option[n].present != 0) m->joinOptions.option[n] = o->option[n];
    ZelConfMembership *c = m->confMembership;
    if (c != nullptr) ZelConfMembershipRetain(c);
    ZelMutexUnlock(&m->mutex);
    if (c == nullptr) return true;
    const ZelBool answer = c->ops->SetJoinOptions(c, o);
    ZelConfMembershipUnref(c);
    return answer;
}
ZelBool SupportsHistory(ZelRoomMembership *i) { return HasFeature(Of(i), ZEL_XMPPSERVICE_FEATURE_History); }
ZelBool SupportsMessageReceipts(ZelRoomMembership *i) { return HasFeature(Of(i), ZEL_XMPPSERVICE_FEATURE_Receipts); }
ZelBool SupportsMessageCursor(ZelRoomMembership *i) { return HasFeature(Of(i), ZEL_XMPPSERVICE_FEATURE_Cursors); }
ZelBool SetFavorite(ZelRoomMembership *, ZelBool) { return false; }
ZelBool Delete(ZelRoomMembership *) { return false; }

const ZelRoomMembershipOps kOps = {
    Create, Enter, Leave, Shutdown, GetId, GetName, Invite, InviteN, RejectIncoming, SetPresence, SetSubject, SendRoomMessage,
    SendMessageAcknowledged, SendTypingIndication, AcquireMediaRoute, StartMedia, DisableMedia, GetRemoteIdentities, UpdateLocalCapabilities,
    ShowSource, HideSource, AutoShowSource, SetMaxAudioSources, SelectVideoGenerations, SetSelfViewPolicy, SetDynamicViewPolicy, SetGhostMode,
    SetParticipantBlocks,
    ControlCamera, SetDisplayName, SetIdentities, SetJoinOptions, SetProperties, GetProperties, SetClearances, GetUsersByClearance,
    KickParticipant, GetHistory, GetMessageCursor, SupportsHistory, SupportsMessageReceipts, SupportsMessageCursor, SetFavorite, Delete,
};

// ---- construction ----

// Unwinds the construction steps taken (all of them for a built object).
void Unwind(Membership *m, int steps)
{
    switch (steps) {
    default:
    case 5: ClearOccupants(m); ZelUnordered_ZelString__ZelVoidPtrDestruct(&m->occupants); [[fallthrough]];
    case 4: ZelCallbackGateDestruct(&m->callbackGate); [[fallthrough]];
    case 3: ZelRoomPropertiesDestruct(&m->roomProperties); [[fallthrough]];
    case 2: ZelMutexDestruct(&m->mutex); [[fallthrough]];
    case 1:
        ZelVector_ZelUint64Destruct(&m->configFields);
        ZelVector_ZelStringDestruct(&m->pendingInvites);
        ZelVector_ZelIdentityDestruct(&m->identities);
        if (m->hasMediaStart) ZelXmppMucMediaStartDestruct(&m->mediaStart);
        ZelStringDestruct(&m->conferenceId);
        ZelStringDestruct(&m->reflectorJid);
        ZelStringDestruct(&m->inviteReason);
    ZelStringDestruct(&m->heldSubject);
        ZelStringDestruct(&m->inviterJid);
        ZelStringDestruct(&m->occupantJid);
        ZelStringDestruct(&m->roomJid);
        ZelStringDestruct(&m->mucService);
        ZelStringDestruct(&m->nickname);
        ZelStringDestruct(&m->displayName);
        [[fallthrough]];
    case 0: break;
    }
    ZelAllocator *a = m->allocator;
    ZelAllocatorDeallocate(a, m, sizeof *m);
}

void Destroy(ZelRefCounted *header)
{
    Membership *m = OfHeader(header);
    (void)ZelCallbackGateClose(&m->callbackGate);
    if (m->hasTimer) ZelTimerDestruct(&m->pingTimer);
    ZelXmppService *service = m->service;
    Unwind(m, 5);
    ZelXmppServiceRemoveReference(service);
}

Membership *Construct(ZelXmppService *service, const ZelRoomProperties *properties, ZelAllocator *allocator)
{
    auto *m = static_cast<Membership *>(ZelAllocatorAllocate(allocator, sizeof(Membership)));
    if (m == nullptr) return nullptr;
    std::memset(static_cast<void *>(m), 0, sizeof *m);
    m->allocator = allocator;
    m->service = service;
    m->route.ops = &kRouteOps;
    m->iface.owner = &m->header;
    m->iface.ops = &kOps;
    m->sessionListener = &kSessionListenerOps;
    m->confListener = &kConfListenerOps;
    ZelStringConstructDefault(&m->displayName, allocator);
    ZelStringConstructDefault(&m->nickname, allocator);
    ZelStringConstructDefault(&m->mucService, allocator);
    ZelStringConstructDefault(&m->roomJid, allocator);
    ZelStringConstructDefault(&m->occupantJid, allocator);
    ZelStringConstructDefault(&m->inviterJid, allocator);
    ZelStringConstructDefault(&m->inviteReason, allocator);
    ZelStringConstructDefault(&m->heldSubject, allocator);
    ZelStringConstructDefault(&m->reflectorJid, allocator);
    ZelStringConstructDefault(&m->conferenceId, allocator);
    ZelVector_ZelIdentityConstruct(&m->identities, allocator);
    ZelVector_ZelStringConstruct(&m->pendingInvites, allocator);
    ZelVector_ZelUint64Construct(&m->configFields, allocator);
    if (ZelMutexConstruct(&m->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        Unwind(m, 1);
        return nullptr;
    }
    const bool props = properties != nullptr ? ZelRoomPropertiesConstructCopy(&m->roomProperties, properties) != nullptr
                                             : ZelRoomPropertiesConstruct(&m->roomProperties, allocator) != nullptr;
    if (!props) {
        Unwind(m, 2);
        return nullptr;
    }
    if (ZelCallbackGateConstruct(&m->callbackGate, true, allocator) == nullptr) {
        Unwind(m, 3);
        return nullptr;
    }
    if (ZelUnordered_ZelString__ZelVoidPtrConstruct(&m->occupants, ZelStringHash, 4, allocator, allocator) == nullptr) {
        Unwind(m, 4);
        return nullptr;
    }
    if (service->timerManager != nullptr) {
        ZelTimerConstruct(&m->pingTimer, ZelXmppMembershipOnPingTimer, m, service->timerManager);
        m->hasTimer = true;
    }
    ZelRefCountedConstruct(&m->header, Destroy);
    ZelXmppServiceAddReference(service);
    m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_INITIAL;
    m->selfViewPolicy = 2;
    m->dynamicViewPolicy = 1;
    return m;
}

// An existing room's membership, its disco#info asked for; registered with the service unless
// the service registers it itself.
Membership *MakeExisting(const ZelString *roomJid, ZelXmppService *service, ZelAllocator *allocator, bool registerIt)
{
    if (roomJid == nullptr) return nullptr;
    ZelString jid;
    if (ZelXmppJidConstructNormalized(&jid, roomJid) == nullptr) return nullptr;
    const char *text = ZelStringCStr(&jid);
    const char *at = std::strrchr(text, '@');
    if (at == nullptr || at[1] == 0) {
        ZelStringDestruct(&jid);
        return nullptr;
    }
    Membership *m = Construct(service, nullptr, allocator);
    bool ok = m != nullptr && ZelStringAssign(&m->roomJid, &jid) != nullptr && ZelStringAssignCStr(&m->mucService, at + 1) != nullptr;
    ZelStringDestruct(&jid);
    if (m == nullptr) return nullptr;
    if (!ok) {
        Release(m);
        return nullptr;
    }
    m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERING;
    if (registerIt && !ZelXmppServiceAddMembership(service, &m->route, &m->roomJid)) {
        Release(m);
        return nullptr;
    }
    // Without an answer the room stays where it is; Enter is still possible.
    if (!SendRoomDisco(m)) ZEL_LOG_WARNING(Signaling(), kFile, "Discovery of room %s not sent", ZelStringCStr(&m->roomJid));
    return m;
}

} // namespace

ZelRoomMembership *ZelXmppMembershipCreateNew(const ZelString *roomName, const ZelRoomProperties *properties, const ZelString *mucService,
                                              ZelXmppService *service, ZelAllocator *allocator)
{
    if (service == nullptr || allocator == nullptr) return nullptr;
    Membership *m = Construct(service, properties, allocator);
    if (m == nullptr) return nullptr;
    bool ok = true;
    if (mucService != nullptr && ZelStringLength(mucService) != 0) {
        ZelMutexLock(&service->servicesMutex);
        ok = ZelXmppServiceFindServiceInfo(service, ZelStringCStr(mucService)) != nullptr;
        ZelMutexUnlock(&service->servicesMutex);
        ok = ok && ZelStringAssign(&m->mucService, mucService) != nullptr;
    } else {
        ok = ZelXmppServiceGetMucService(service, &m->mucService);
    }
    if (ok && roomName != nullptr && ZelStringLength(roomName) != 0) {
        ok = ZelStringAssign(&m->roomJid, roomName) != nullptr && ZelStringAppendChar(&m->roomJid, '@') != nullptr &&
             ZelStringAppend(&m->roomJid, &m->mucService) != nullptr && ZelXmppJidNormalize(&m->roomJid) &&
             ZelXmppServiceAddMembership(service, &m->route, &m->roomJid);
    } else if (ok) {
        m->uniqueSupported = ZelXmppServiceHasFeature(service, ZelStringCStr(&m->mucService), ZEL_XMPPSERVICE_FEATURE_UniqueRoomNames);
    }
    if (!ok) {
        Release(m);
        return nullptr;
    }
    m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_NEW;
    return &m->iface;
}

ZelRoomMembership *ZelXmppMembershipCreateExisting(const ZelString *roomJid, ZelXmppService *service, ZelAllocator *allocator)
{
    if (service == nullptr || allocator == nullptr) return nullptr;
    Membership *m = MakeExisting(roomJid, service, allocator, true);
    return m != nullptr ? &m->iface : nullptr;
}

ZelXmppMembership *ZelXmppMembershipMakeForService(ZelXmppService *service, const ZelString *roomJid, void *)
{
    Membership *m = MakeExisting(roomJid, service, service->allocator, false);
    return m != nullptr ? &m->route : nullptr;
}

const char *ZelXmppMembershipSetResultGetString(ZelInt result)
{
    return result >= 0 && result <= ZEL_XMPPMEMBERSHIPSETRESULT_RemoteError ? kSetResultTexts[result] : "?";
}

const char *ZelXmppMembershipGetResultGetString(ZelInt result)
{
    return result >= 0 && result <= ZEL_XMPPMEMBERSHIPGETRESULT_RemoteError ? kGetResultTexts[result] : "?";
}

ZelRoomMembership *ZelXmppMembershipGetInterface(ZelXmppMembership *route)
{
    return route != nullptr && route->ops == &kRouteOps ? &Of(route)->iface : nullptr;
}

ZelInt ZelXmppMembershipGetRoomState(ZelRoomMembership *i)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    const ZelInt state = m->roomState;
    ZelMutexUnlock(&m->mutex);
    return state;
}

ZelInt ZelXmppMembershipGetEnterRequest(ZelRoomMembership *i)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    const ZelInt request = m->enterRequest;
    ZelMutexUnlock(&m->mutex);
    return request;
}

ZelInt ZelXmppMembershipGetSessionState(ZelRoomMembership *i)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    const ZelInt state = m->sessionState;
    ZelMutexUnlock(&m->mutex);
    return state;
}

ZelBool ZelXmppMembershipCopyNickname(ZelRoomMembership *i, ZelString *out)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    const bool ok = ZelStringAssign(out, &m->nickname) != nullptr;
    ZelMutexUnlock(&m->mutex);
    return ok;
}

ZelBool ZelXmppMembershipCopyOccupantJid(ZelRoomMembership *i, ZelString *out)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    const bool ok = ZelStringAssign(out, &m->occupantJid) != nullptr;
    ZelMutexUnlock(&m->mutex);
    return ok;
}

namespace {

void OnPingResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *m = static_cast<Membership *>(data);
    if (IsResult(response)) {
        ZelMutexLock(&m->mutex);
        m->pingAnswered = true;
        ZelMutexUnlock(&m->mutex);
    } else {
        ZEL_LOG_WARNING(Signaling(), kFile, "Ping timed-out from client: %s to component: %s", ZelStringCStr(&m->nickname),
                        ZelStringCStr(&m->mucService));
    }
    Release(m);
}

} // namespace

ZelBool ZelXmppMembershipOnPingTimer(ZelTimer *timer, void *data)
{
    auto *m = static_cast<Membership *>(data);
    if (!TryRetain(m)) return false;
    ZelMutexLock(&m->mutex);
    const bool joined = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED;
    const bool alive = joined && m->pingAnswered;
    if (alive) m->pingAnswered = false;
    ZelMutexUnlock(&m->mutex);
    if (alive) Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->MembershipAlive(l, &m->iface); });
    ZelXmppIqContent content;
    bool sent = false;
    if (ZelXmppIqContentConstructPing(&content, 0, m->allocator) != nullptr) {
        sent = SendIq(m, &m->mucService, ZEL_XMPPIQATTRSTYPE_Get, &content, OnPingResponse);
        ZelXmppIqContentDestruct(&content);
    }
    if (!sent)
        ZEL_LOG_ERROR(Signaling(), kFile, "Sending ping message from client: %s to component: %s failed.", ZelStringCStr(&m->nickname),
                      ZelStringCStr(&m->mucService));
    (void)ZelTimerStart(timer, ZEL_XMPPMEMBERSHIP_PING_PERIOD);
    Release(m);
    return true;
}
