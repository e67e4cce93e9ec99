// The membership of one multi-user chat room: the object, its construction and references, the
// stanzas it sends, the route the service hands the room's stanzas to, and the keep-alive. The
// parts beside it hold entry, occupants, chat, room features, the media session and the
// conference member; see ZelXmppMembership.h for the references and the locks.
#include "Xmpp/PlugIn/ZelXmppMembershipInternal.h"

using namespace zel::xmppmembership;

// Creates room memberships, sends their stanzas and runs their keep-alive, with reference counting
// tying the three together. Both ways of creating one go through Construct, then fill in the
// room's JID and service and set the starting room state; a failure after Construct ends in
// Release, which leads to Destroy. The send helpers build a stanza on the stack, hand it to the
// signalling connection and destruct it before returning. An IQ also takes a reference that its
// response handler gives back. The ping timer sends such an IQ at each tick, and a later tick
// reports the answer to the listener.
constexpr const char *kFile = kMembershipFile;

namespace zel::xmppmembership {

// ---- small helpers ----

// The normalised bare form of a JID into *out (constructed); false when it does not normalise.
bool Bare(ZelString *out, const ZelString *jid)
{
    // On success the caller owns *out and must destruct it. On false nothing is left to destruct:
    // either the constructor failed, or the string is destructed here after the bare form could
    // not be made.
    if (ZelXmppJidConstructNormalized(out, jid) == nullptr) return false;
    if (ZelXmppJidToBare(out)) return true;
    ZelStringDestruct(out);
    return false;
}

// Whether the JID, normalised, equals `normalized`.
bool SameJid(const ZelString *jid, const ZelString *normalized)
{
    // An empty `normalized` matches nothing, so a JID field that has not been filled in yet never
    // counts as equal. Only the first argument is normalised here; the second must already be in
    // that form.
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
    // The first slash ends the bare part, and a resource may itself contain slashes: "x/a/b" gives
    // "a/b". A text ending in its only slash gives an empty string, the same as one without a
    // resource.
    const char *slash = std::strchr(t, '/');
    return slash != nullptr ? std::string(slash + 1) : std::string();
}

// A copy of the contact the service keeps for a bare JID into *out; false when there is none.
bool FindContact(ZelXmppService *s, const ZelString *bare, ZelContact *out)
{
    // The pointer found belongs to the service's map, so the copy is made before contactMutex is
    // let go. False also covers a copy that failed; on true the caller must destruct *out.
    ZelMutexLock(&s->contactMutex);
    const ZelContact *known = ZelContactMapFind(&s->contacts, bare);
    const bool copied = known != nullptr && ZelContactConstructCopy(out, known) != nullptr;
    ZelMutexUnlock(&s->contactMutex);
    return copied;
}

// The full JID of the first resource the service knows for a user, else the JID as given.
std::string InviteTarget(ZelXmppService *s, const ZelString *user)
{
    // The JID as given is the fallback for each way the lookup can end early: no bare form, no
    // known contact, no resource name or an empty one.
    std::string target = ZelStringCStr(user);
    ZelString bare;
    if (!Bare(&bare, user)) return target;
    ZelContact contact;
    if (FindContact(s, &bare, &contact)) {
        if (const ZelString *resource = ZelContactGetResourceName(&contact)) {
            const std::string r = ZelStringCStr(resource);
            // The stored name may be a bare resource or a whole JID, told apart by the slash.
            // "phone" is appended to the bare JID as "/phone", while a value that already contains
            // a slash is used unchanged.
            if (!r.empty()) target = r.find('/') != std::string::npos ? r : std::string(ZelStringCStr(&bare)) + "/" + r;
        }
        ZelContactDestruct(&contact);
    }
    ZelStringDestruct(&bare);
    return target;
}

// ---- the listener ----

void TellEnterResult(Membership *m, ZelInt result)
{
    // The listener gets the address of the interface inside the membership, so it sees the same
    // object it was attached to. Call this without holding the mutex, since the listener may call
    // back in.
    Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->EnterResult(l, &m->iface, result); });
}

// ---- stanzas ----

// A presence of `type` (none when negative) to `to` with the children.
bool SendPresence(Membership *m, const ZelString *to, ZelInt type, const ZelVector_ZelXmppPresenceC0 *children)
{
    ZelXmppPresence p;
    if (ZelXmppPresenceConstructWithValues(&p, m->allocator) == nullptr) return false;
    // Each step runs only if the ones before it succeeded, so a half-filled presence is never
    // sent. The destructor below runs on either outcome.
    bool ok = ZelXmppPresenceSetTo(&p, to) != nullptr;
    // A negative type leaves the attribute out, which in XMPP means an available presence.
    if (ok && type >= 0) ok = ZelXmppPresenceSetType(&p, static_cast<ZelXmppPresenceAttrsType>(type)) != nullptr;
    if (ok && children != nullptr && ZelVector_ZelXmppPresenceC0Size(children) != 0) ok = ZelXmppPresenceSetC0(&p, children) != nullptr;
    const bool sent = ok && ZelXmppSignalingConnectionSendPresence(ConnectionOf(m), &p) != 0;
    ZelXmppPresenceDestruct(&p);
    return sent;
}

// In a multi-user chat, unavailable presence sent to one's own occupant JID is what leaves the
// room.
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
    // Payload and extensions go into two separate child groups of the message. A NULL or empty
    // vector leaves its group unset rather than setting an empty one.
    if (ok && payload != nullptr && ZelVector_ZelXmppMessageS0C0Size(payload) != 0) ok = ZelXmppMessageSetS0C0(&message, payload) != nullptr;
    if (ok && extensions != nullptr && ZelVector_ZelXmppMessageS0C1Size(extensions) != 0)
        ok = ZelXmppMessageSetS0C1(&message, extensions) != nullptr;
    const bool sent = ok && ZelXmppSignalingConnectionSendMessage(ConnectionOf(m), &message) != 0;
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
            // The reference is taken before sending because the response may be handled on another
            // thread before the send call returns. From a successful send on it belongs to the
            // callback, which must call Release exactly once, as OnPingResponse does.
            Retain(m);
            sent = ZelXmppSignalingConnectionSendIq(ConnectionOf(m), &iq, callback, m) != nullptr;
            // With no request under way the callback will not give the reference back, so it is
            // dropped here. The caller still holds its own, so m stays valid.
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
    // An error reply gives NULL just as a missing response does, so callers that need to tell the
    // two apart must look at the response themselves.
    if (a->type != ZEL_XMPPIQATTRSTYPE_Result) return nullptr;
    const ZelXmppIqS0Impl *s0 = ZelXmppIqS0GetImpl_(&ZelXmppIqGetImpl_(response)->S0);
    // The lowest presence bit tells whether the content was set. The result refers to data inside
    // the response and is not a copy, so it must not be used after the response is gone.
    return (s0->presence[0] & 1u) != 0 ? ZelXmppIqContentGetImpl_(&s0->content) : nullptr;
}

bool IsResult(const ZelXmppIq *response)
{
    // A result without content counts here, whereas ResultContent gives NULL for it. Ping answers
    // need this check because a successful one is an empty result.
    return response != nullptr && ZelXmppIqAttrsGetImpl_(&ZelXmppIqGetImpl_(response)->attrs)->type == ZEL_XMPPIQATTRSTYPE_Result;
}

// Callers pass the outcome of the element's constructor as `built`. If it is false there is
// nothing to destroy; otherwise the element is destroyed whether or not the push worked, so the
// caller must not destruct it again.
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
    // An unknown state returns before PushPayload, so the vector is left unchanged and the
    // unconstructed child is never touched.
    default: return false;
    }
    return PushPayload(v, &c, built);
}

} // namespace zel::xmppmembership

namespace zel::xmppmembership {

// The service counts references through the route, and these land on the same counter as those
// taken through the interface. The object therefore lives until both sides have let go.
void RouteAddReference(ZelXmppMembership *route) { Retain(Of(route)); }
void RouteRemoveReference(ZelXmppMembership *route) { Release(Of(route)); }

// The address of this table also serves as a type mark: ZelXmppMembershipGetInterface compares
// against it before treating a route as part of a Membership.
const ZelXmppMembershipOps kRouteOps = {RouteAddReference, RouteRemoveReference, ProcessPresence, ProcessMessage, ProcessMediaRequest};

} // namespace zel::xmppmembership

namespace zel::xmppmembership {

// The entries are matched by position, so their order must follow the slots of
// ZelRoomMembershipOps. Counting from zero, ControlCamera is slot 28, SetClearances 34 and
// GetHistory 37, the numbers the header uses.
const ZelRoomMembershipOps kMembershipOps = {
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
    // `steps` is the number of construction stages completed, and the cases fall through to undo
    // them in reverse. If the callback gate fails, Construct passes 3: the room properties, the
    // mutex and then the strings and vectors go, while the gate and the occupant map, never built,
    // are left alone. A new stage needs its own case here and matching numbers in Construct.
    switch (steps) {
    default:
    // The map's values are plain void pointers, so the occupants are cleared while the map can
    // still be walked, and the map itself goes afterwards.
    case 5: ClearOccupants(m); ZelUnordered_ZelString__ZelVoidPtrDestruct(&m->occupants); [[fallthrough]];
    case 4: ZelCallbackGateDestruct(&m->callbackGate); [[fallthrough]];
    case 3: ZelRoomPropertiesDestruct(&m->roomProperties); [[fallthrough]];
    case 2: ZelMutexDestruct(&m->mutex); [[fallthrough]];
    case 1:
        ZelVector_ZelUint64Destruct(&m->configFields);
        ZelVector_ZelStringDestruct(&m->pendingInvites);
        ZelVector_ZelIdentityDestruct(&m->identities);
        // The media start is not built by Construct, so the flag decides whether there is one to
        // destruct.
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
    // The memory is freed here as well, so m must not be used after Unwind returns. The service
    // reference is not touched, because the failure paths of Construct run before it is taken.
    ZelAllocator *a = m->allocator;
    ZelAllocatorDeallocate(a, m, sizeof *m);
}

void Destroy(ZelRefCounted *header)
{
    Membership *m = OfHeader(header);
    (void)ZelCallbackGateClose(&m->callbackGate);
    // The timer goes before the fields, since its callback uses the mutex, the nickname and the
    // service name that Unwind destroys.
    if (m->hasTimer) ZelTimerDestruct(&m->pingTimer);
    // The pointer is saved because Unwind frees m. The service reference is given back last, so
    // the service outlives the membership's own teardown.
    ZelXmppService *service = m->service;
    Unwind(m, 5);
    ZelXmppServiceRemoveReference(service);
}

Membership *Construct(ZelXmppService *service, const ZelRoomProperties *properties, ZelAllocator *allocator)
{
    auto *m = static_cast<Membership *>(ZelAllocatorAllocate(allocator, sizeof(Membership)));
    if (m == nullptr) return nullptr;
    // Zeroing gives the flags and states their starting values: no timer, no media start, enter
    // request NONE (0) and session state IDLE (0).
    std::memset(static_cast<void *>(m), 0, sizeof *m);
    m->allocator = allocator;
    m->service = service;
    m->route.ops = &kRouteOps;
    // The interface reaches the reference count through its owner pointer, so a release made
    // through the interface acts on this object's header.
    m->iface.owner = &m->header;
    m->iface.ops = &kMembershipOps;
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
    // From here on a failure must call Unwind with the number of stages done, not Release, because
    // the reference count is not set up until the end.
    if (ZelMutexConstruct(&m->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        Unwind(m, 1);
        return nullptr;
    }
    // The caller's properties are copied, so they need not outlive this call; NULL gives an empty
    // set.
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
        // The timer gets m without a reference of its own, which is why the callback has to take
        // one with TryRetain. Without a timer manager there is no keep-alive, and hasTimer stays
        // false so that Destroy skips the timer.
        ZelTimerConstruct(&m->pingTimer, ZelXmppMembershipOnPingTimer, m, service->timerManager);
        m->hasTimer = true;
    }
    // Once the count exists, Release is the way to drop the object, and the last one runs Destroy.
    // The service reference taken next is the one Destroy gives back.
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
    // What follows the last at sign becomes the room service: a JID of room "tea" at "rooms" gives
    // mucService "rooms". A JID with no at sign, or with nothing after it, is refused. The JID
    // must be bare, since a resource would end up in the service name.
    const char *at = std::strrchr(text, '@');
    if (at == nullptr || at[1] == 0) {
        ZelStringDestruct(&jid);
        return nullptr;
    }
    Membership *m = Construct(service, nullptr, allocator);
    // `at` points into the text of jid, so the service name has to be copied before jid is
    // destructed. That destruct comes ahead of the checks so that each way out frees it.
    bool ok = m != nullptr && ZelStringAssign(&m->roomJid, &jid) != nullptr && ZelStringAssignCStr(&m->mucService, at + 1) != nullptr;
    ZelStringDestruct(&jid);
    if (m == nullptr) return nullptr;
    if (!ok) {
        Release(m);
        return nullptr;
    }
    // The state is set before registration and discovery, since from then on the service can route
    // stanzas to this object and an answer can arrive.
    m->roomState = ZEL_XMPPMEMBERSHIPROOMSTATE_DISCOVERING;
    if (registerIt && !ZelXmppServiceAddMembership(service, &m->route, &m->roomJid)) {
        Release(m);
        return nullptr;
    }
    // Without an answer the room stays where it is; Enter is still possible.
    if (!SendRoomDisco(m)) ZEL_LOG_WARNING(Signaling(), kFile, "Discovery of room %s not sent", ZelStringCStr(&m->roomJid));
    return m;
}

} // namespace zel::xmppmembership

ZelRoomMembership *ZelXmppMembershipCreateNew(const ZelString *roomName, const ZelRoomProperties *properties, const ZelString *mucService,
                                              ZelXmppService *service, ZelAllocator *allocator)
{
    if (service == nullptr || allocator == nullptr) return nullptr;
    Membership *m = Construct(service, properties, allocator);
    if (m == nullptr) return nullptr;
    bool ok = true;
    if (mucService != nullptr && ZelStringLength(mucService) != 0) {
        // The lock covers the lookup alone: the entry is only tested for existence, and no pointer
        // to it is kept after the unlock.
        ZelMutexLock(&service->servicesMutex);
        ok = ZelXmppServiceFindServiceInfo(service, ZelStringCStr(mucService)) != nullptr;
        ZelMutexUnlock(&service->servicesMutex);
        ok = ok && ZelStringAssign(&m->mucService, mucService) != nullptr;
    } else {
        // With no service named, the service's own room service is written straight into
        // mucService, and the creation fails if it has none to give.
        ok = ZelXmppServiceGetMucService(service, &m->mucService);
    }
    if (ok && roomName != nullptr && ZelStringLength(roomName) != 0) {
        // The room JID is the name, an at sign and the service, so "tea" at service "rooms"
        // becomes the JID registered below. It is normalised first because it is the key under
        // which the membership is registered. A step that fails skips the rest, and the caller
        // gets NULL.
        ok = ZelStringAssign(&m->roomJid, roomName) != nullptr && ZelStringAppendChar(&m->roomJid, '@') != nullptr &&
             ZelStringAppend(&m->roomJid, &m->mucService) != nullptr && ZelXmppJidNormalize(&m->roomJid) &&
             ZelXmppServiceAddMembership(service, &m->route, &m->roomJid);
    } else if (ok) {
        // Without a name there is no JID to register yet, so roomJid stays empty. The flag records
        // whether the room service can hand out a unique name later.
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
    // Memory comes from the service's allocator, and false leaves the registration to the service.
    // It gets the route rather than the interface; both lead to the same object and count.
    Membership *m = MakeExisting(roomJid, service, service->allocator, false);
    return m != nullptr ? &m->route : nullptr;
}

const char *ZelXmppMembershipSetResultGetString(ZelInt result)
{
    // The range check comes before the table is indexed, so negative values and those above
    // RemoteError (7) give "?". A result added to the enum needs a text at the same position.
    return result >= 0 && result <= ZEL_XMPPMEMBERSHIPSETRESULT_RemoteError ? kSetResultTexts[result] : "?";
}

const char *ZelXmppMembershipGetResultGetString(ZelInt result)
{
    return result >= 0 && result <= ZEL_XMPPMEMBERSHIPGETRESULT_RemoteError ? kGetResultTexts[result] : "?";
}

ZelRoomMembership *ZelXmppMembershipGetInterface(ZelXmppMembership *route)
{
    // The cast back to a Membership is valid only for a route embedded in one, which the table
    // address proves. No reference is added, so the interface is good for as long as the caller's
    // hold on the route.
    return route != nullptr && route->ops == &kRouteOps ? &Of(route)->iface : nullptr;
}

ZelInt ZelXmppMembershipGetRoomState(ZelRoomMembership *i)
{
    Membership *m = Of(i);
    ZelMutexLock(&m->mutex);
    // The value is a snapshot: another thread may change the state as soon as the mutex is let go,
    // so it should not be the sole basis for a later step.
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
    // This assigns rather than constructs, so `out` must already be a constructed string, unlike
    // the *out that Bare fills.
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

namespace zel::xmppmembership {

void OnPingResponse(ZelTransaction *, const ZelXmppIq *response, void *data)
{
    auto *m = static_cast<Membership *>(data);
    if (IsResult(response)) {
        ZelMutexLock(&m->mutex);
        // The flag is all that passes from the response to the timer; the next tick that finds the
        // room joined reads and clears it.
        m->pingAnswered = true;
        ZelMutexUnlock(&m->mutex);
    } else {
        ZEL_LOG_WARNING(Signaling(), kFile, "Ping timed-out from client: %s to component: %s", ZelStringCStr(&m->nickname),
                        ZelStringCStr(&m->mucService));
    }
    // Gives back the reference SendIq took, on either outcome. It comes last because it may be the
    // final one and destroy m.
    Release(m);
}

} // namespace zel::xmppmembership

ZelBool ZelXmppMembershipOnPingTimer(ZelTimer *timer, void *data)
{
    auto *m = static_cast<Membership *>(data);
    // If no reference can be had, the membership is already going away, so the tick ends without
    // sending a ping or starting the timer again.
    if (!TryRetain(m)) return false;
    ZelMutexLock(&m->mutex);
    const bool joined = m->roomState == ZEL_XMPPMEMBERSHIPROOMSTATE_JOINED;
    const bool alive = joined && m->pingAnswered;
    // Clearing the flag makes each answer count once. If tick 1 sends a ping and its answer
    // arrives, tick 2 reports the membership alive; if no further answer comes by tick 3, that
    // tick reports nothing.
    if (alive) m->pingAnswered = false;
    ZelMutexUnlock(&m->mutex);
    // The listener is told after the mutex is let go, so it can call back into the membership
    // without a lock held around it.
    if (alive) Tell(m, [&](const ZelRoomMembershipListenerOps *ops, ZelRoomMembershipListener *l) { ops->MembershipAlive(l, &m->iface); });
    ZelXmppIqContent content;
    bool sent = false;
    if (ZelXmppIqContentConstructPing(&content, 0, m->allocator) != nullptr) {
        sent = SendIq(m, &m->mucService, ZEL_XMPPIQATTRSTYPE_Get, &content, OnPingResponse);
        ZelXmppIqContentDestruct(&content);
    }
    // A failed send is logged and nothing more: the timer is started again below in any case, so
    // the next try comes 14 seconds later.
    if (!sent)
        ZEL_LOG_ERROR(Signaling(), kFile, "Sending ping message from client: %s to component: %s failed.", ZelStringCStr(&m->nickname),
                      ZelStringCStr(&m->mucService));
    (void)ZelTimerStart(timer, ZEL_XMPPMEMBERSHIP_PING_PERIOD);
    Release(m);
    return true;
}
