/*
 * Joins one XMPP connection, its signalling stack and the managers around them into a
 * reference-counted service that callers drive through a table of function pointers. The table
 * functions turn owner pointers back into the service and forward to the exported functions;
 * connection events travel the other way, to one user listener. Construction goes in numbered
 * stages so a failure can undo what stands. Start runs the stack, Stop halts it and empties the
 * session and membership maps, and the last release tears down the rest. Looking up a session or
 * membership gives the caller a reference to release.
 */
#include "Xmpp/PlugIn/ZelXmppService.h"
#include "ProtocolStack/ZelProtocolStackInternal.h"
#include "Xmpp/PlugIn/ZelXmppMembership.h"

#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>

#include "Cncp/PlugIn/ZelCncpConferenceDialog.h"
#include "Cncp/PlugIn/ZelCncpSubscription.h"
#include "ConferenceServer/Tls/ZelCsTlsTransport.h"
#include "Crypto/ZelRandomSource.h"
#include "Os/ZelLog.h"
#include "Os/ZelMemory.h"
#include "Utils/ZelBase64.h"
#include "Xmpp/ZelXmppJid.h"
#include "Xmpp/ZelXmppUri.h"

namespace {

constexpr const char *kFile = "Xmpp/PlugIn/ZelXmppService";

using zel::protocolstack::Signaling;

// The owner of this interface is the address of the header, not of the service, so the cast here
// and the one in DestroyService hold only while header is the first member of ZelXmppService.
ZelXmppService *Of(ZelSignalingService *iface) { return reinterpret_cast<ZelXmppService *>(iface->owner); }
// The connection interface stores the service pointer itself as its owner, so this cast depends on
// no member order.
ZelXmppService *OfConnection(ZelSignalingConnection *c) { return static_cast<ZelXmppService *>(c->owner); }
ZelXmppService *OfListener(ZelXmppSignalingConnectionListener *l)
{
    // The listener is embedded in the service by value, so stepping back by its offset gives the
    // enclosing object. The pointer passed in must therefore be the connectionListener of a
    // service and not a free-standing listener.
    return reinterpret_cast<ZelXmppService *>(reinterpret_cast<char *>(l) - offsetof(ZelXmppService, connectionListener));
}

void DestroyService(ZelRefCounted *header);

// ---- The generic connection interface over the XMPP connection ----

void ConnSetListener(ZelSignalingConnection *c, ZelSignalingConnectionListener *listener)
{
    ZelXmppService *s = OfConnection(c);
    // The connection calls its listener under this mutex: once it is ours, no call runs into the old one.
    ZelMutexLock(&s->connection.listenerMutex);
    // Null is accepted and turns the events off, since the event functions below test
    // connectionUser before they call it.
    s->connectionUser = listener;
    ZelMutexUnlock(&s->connection.listenerMutex);
}
ZelInt ConnLogin(ZelSignalingConnection *c) { return ZelXmppSignalingConnectionConnect(&OfConnection(c)->connection); }
ZelInt ConnLogout(ZelSignalingConnection *c) { return ZelXmppSignalingConnectionDisconnect(&OfConnection(c)->connection); }
ZelBool ConnUserId(ZelSignalingConnection *c, ZelString *userId)
{
    const ZelString *jid = ZelXmppSignalingConnectionGetLocalJid(&OfConnection(c)->connection);
    // False means either that there is no local JID to report, in which case userId is left
    // untouched, or that copying it failed.
    return jid != nullptr && ZelStringAssign(userId, jid) != nullptr;
}
ZelBool ConnSecure(ZelSignalingConnection *c) { return ZelXmppSignalingConnectionIsSecure(&OfConnection(c)->connection); }

// The entries are matched by position, so their order must follow the fields of
// ZelSignalingConnectionOps.
constexpr ZelSignalingConnectionOps kConnectionOps = {ConnSetListener, ConnLogin, ConnLogout, ConnUserId, ConnSecure};

// The XMPP connection's results are the login results and logout reasons by number.
void OnConnectResult(ZelXmppSignalingConnectionListener *l, ZelXmppSignalingConnection *, ZelInt code)
{
    ZelXmppService *s = OfListener(l);
    // The connection calls in with its listener mutex held, which is why connectionUser is read
    // here without a lock. A user may leave entries of its table null, and such an event is
    // dropped. The user gets the generic connection interface, the same one GetConnection returns,
    // and not the XMPP connection.
    if (s->connectionUser != nullptr && (*s->connectionUser)->LoginComplete != nullptr)
        (*s->connectionUser)->LoginComplete(s->connectionUser, &s->connectionIface, code);
}
void OnDisconnected(ZelXmppSignalingConnectionListener *l, ZelXmppSignalingConnection *, ZelInt code)
{
    ZelXmppService *s = OfListener(l);
    if (s->connectionUser != nullptr && (*s->connectionUser)->LogoutComplete != nullptr)
        (*s->connectionUser)->LogoutComplete(s->connectionUser, &s->connectionIface, code);
}
void OnCredentials(ZelXmppSignalingConnectionListener *l, ZelXmppSignalingConnection *, const ZelSignalingCredentials *credentials)
{
    ZelXmppService *s = OfListener(l);
    if (s->connectionUser != nullptr && (*s->connectionUser)->CredentialsReceived != nullptr)
        (*s->connectionUser)->CredentialsReceived(s->connectionUser, &s->connectionIface, credentials);
}
void OnWatchdog(ZelXmppSignalingConnectionListener *l, ZelXmppSignalingConnection *)
{
    ZelXmppService *s = OfListener(l);
    if (s->connectionUser != nullptr && (*s->connectionUser)->WatchdogExpired != nullptr)
        (*s->connectionUser)->WatchdogExpired(s->connectionUser, &s->connectionIface);
}

constexpr ZelXmppSignalingConnectionListenerOps kConnectionListenerOps = {OnConnectResult, OnDisconnected, OnCredentials, OnWatchdog};

void OwnerAdd(void *data) { ZelXmppServiceAddReference(static_cast<ZelXmppService *>(data)); }
void OwnerRemove(void *data) { ZelXmppServiceRemoveReference(static_cast<ZelXmppService *>(data)); }
// A reference only while one is left: a stream that finds the connection while the service's
// last reference is going must not bring it back.
ZelBool OwnerTryAdd(void *data)
{
    // The count is changed directly because a plain retain would raise it from 0 to 1 while
    // DestroyService is already running, leaving the new holder with a dying object.
    ZelInt32 *count = &static_cast<ZelXmppService *>(data)->header.refCount;
    ZelInt32 n = __atomic_load_n(count, __ATOMIC_ACQUIRE);
    while (n > 0) {
        // A failed exchange reloads n with the current count, and the loop tests it again. If n
        // was 2 and another thread released, n becomes 1 and the next try goes from 1 to 2; if it
        // became 0, the loop ends and no reference is given.
        if (__atomic_compare_exchange_n(count, &n, n + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return true;
    }
    return false;
}

// ---- The service table ----

ZelSignalingConnection *GetConnection(ZelSignalingService *i) { return &Of(i)->connectionIface; }
// The getters for the connection, contacts, search and component management return parts embedded
// in the service. They add no reference, so the pointers are good only as long as the caller keeps
// the service alive.
ZelContactManagement *GetContactManagement(ZelSignalingService *service) { return &Of(service)->contactsIface; }
ZelSearchManagement *GetSearchManagement(ZelSignalingService *i) { return &Of(i)->searchManagement.iface; }
ZelBool SendChat(ZelSignalingService *i, const ZelString *to, ZelInt64 id, const ZelString *text)
{
    return ZelXmppServiceSendChatMessage(Of(i), to, id, text);
}

// The generic session table is the Jingle session's own; until it fills one, no session is offered
// to the user object.
// A call to the peer's JID: a Jingle session from the installed maker, its interface carrying the
// caller's reference.
ZelSignalingSession *CreateCallSession(ZelSignalingService *i, const char *peer)
{
    ZelXmppServiceSession *session = ZelXmppServiceCreateJingleSession(Of(i), peer);
    if (session == nullptr) return nullptr;
    // GetInterface is an optional entry of the session's table, and a missing one is treated like
    // one that returns null.
    ZelSignalingSession *iface = session->ops->GetInterface != nullptr ? session->ops->GetInterface(session) : nullptr;
    // A maker whose sessions have no interface cannot make calls: the map keeps it until Stop.
    if (iface == nullptr) session->ops->RemoveReference(session);
    return iface;
}
ZelSignalingSession *CreateSession(ZelSignalingService *i, const char *peer, const ZelUri *, const ZelTransportAddress *)
{
    // The URI and the transport address are ignored: over XMPP the peer string alone says where
    // the session goes.
    return CreateCallSession(i, peer);
}
// A client member of the conference named by conferenceName at the JID remoteUri, over the session
// given as the tunnel; data names the mesh (NULL for none). Its commands go in IQs to the JID.
void *CreateConferenceMember(ZelSignalingService *i, void *tunnel, const char *remoteUri, const char *conferenceName, void *, void *data)
{
    return ZelXmppServiceCreateCncpClientMember(Of(i), static_cast<ZelSignalingSession *>(tunnel), remoteUri, conferenceName,
                                                static_cast<const char *>(data));
}
// A room to create (named or not) at the given room service, or the discovered one.
ZelRoomMembership *CreateRoom(ZelSignalingService *i, const ZelString *roomName, const ZelRoomProperties *properties,
                              const ZelString *roomService, void *, void *)
{
    return ZelXmppMembershipCreateNew(roomName, properties, roomService, Of(i), Of(i)->allocator);
}
// The membership of an existing room: the one the service keeps for it, else a new one that
// discovers the room.
ZelRoomMembership *GetRoom(ZelSignalingService *i, const ZelString *roomId, void *, void *)
{
    if (roomId == nullptr) return nullptr;
    if (ZelXmppMembership *known = ZelXmppServiceFindMembership(Of(i), roomId)) {
        if (ZelRoomMembership *room = ZelXmppMembershipGetInterface(known)) return room; // the reference Find took
        known->ops->RemoveReference(known);
        return nullptr;
    }
    // A room JID that cannot be normalised also ends up here, because the lookup answers null for
    // it just as for a room it does not know.
    return ZelXmppMembershipCreateExisting(roomId, Of(i), Of(i)->allocator);
}
// A package subscription to the JID: `a` points at the package and resources
// (ZelXmppServiceSubscriptionArguments), `b` is the subscription's listener.
void *CreateSubscription(ZelSignalingService *i, const char *peer, void *a, void *b)
{
    const auto *args = static_cast<const ZelXmppServiceSubscriptionArguments *>(a);
    // The package name is read from the arguments, so without them there is nothing to subscribe
    // to.
    if (args == nullptr) return nullptr;
    return ZelXmppServiceCreateCncpSubscription(Of(i), peer, args->package, args->resources, static_cast<ZelCncpSubscriptionListener *>(b));
}
// A conference dialog with the JID: the URI and address are the other signalling's (the JID
// names the peer here); `b` is the dialog's listener, `a` is not used.
void *CreateConferenceDialog(ZelSignalingService *i, const ZelString *peer, const ZelUri *, const ZelTransportAddress *, void *, void *b)
{
    return ZelXmppServiceCreateCncpConferenceDialog(Of(i), peer, static_cast<ZelCncpConferenceDialogListener *>(b));
}

// Replaces one listener pointer under listenerMutex. The session and invitation notifications hold
// the same mutex while they call their listener, so a setter on another thread waits for a running
// call, and once it returns the old listener is not entered again. The mutex is recursive, so a
// listener may replace itself from inside its own call. Passing null removes the listener.
template <typename L> void SetListener(ZelXmppService *s, L **slot, L *listener)
{
    ZelMutexLock(&s->listenerMutex);
    *slot = listener;
    ZelMutexUnlock(&s->listenerMutex);
}
void SetChatListener(ZelSignalingService *i, ZelSignalingAuxiliaryListener *l) { SetListener(Of(i), &Of(i)->chatListener, l); }
void SetFeccListener(ZelSignalingService *i, ZelSignalingFeccListener *l) { SetListener(Of(i), &Of(i)->feccListener, l); }
void SetSessionListener(ZelSignalingService *i, ZelSignalingIncomingCallListener *l) { SetListener(Of(i), &Of(i)->sessionListener, l); }
void SetInvitationListener(ZelSignalingService *i, ZelSignalingRoomInvitationListener *l)
{
    SetListener(Of(i), &Of(i)->invitationListener, l);
}
void SetHelloListener(ZelSignalingService *i, void *l) { SetListener(Of(i), &Of(i)->helloListener, static_cast<ZelXmppHelloListener *>(l)); }
// Who is asked about the conference joins, subscriptions and conferences peers open here.
void SetJoinListener(ZelSignalingService *i, void *l)
{
    ZelCncpManagerSetJoinListener(&Of(i)->cncpManager, static_cast<const ZelCncpJoinListener *>(l));
}
void SetSubscriptionListener(ZelSignalingService *i, void *l)
{
    ZelCncpManagerSetSubscriptionListener(&Of(i)->cncpManager, static_cast<const ZelCncpSubscribeListener *>(l));
}
void SetConferenceListener(ZelSignalingService *i, void *l)
{
    ZelCncpManagerSetConferenceListener(&Of(i)->cncpManager, static_cast<const ZelCncpConferenceListener *>(l), i);
}
// A copy, for the hellos the service sends.
void SetComponentProperties(ZelSignalingService *i, const void *properties)
{
    ZelXmppService *s = Of(i);
    // Null is ignored, so properties set earlier stay in force instead of being cleared.
    if (properties == nullptr) return;
    ZelMutexLock(&s->servicesMutex);
    // The table entry has no result to return, so a failed copy shows up only in the log.
    if (ZelComponentPropertiesAssign(&s->componentProperties, static_cast<const ZelComponentProperties *>(properties)) == nullptr)
        ZEL_LOG_ERROR(Signaling(), kFile, "Component properties not kept: out of memory");
    ZelMutexUnlock(&s->servicesMutex);
}
void *GetComponentManagement(ZelSignalingService *i) { return &Of(i)->componentManagement.base; }
// Does nothing but fill a place in the service table, so that the entries after it keep their
// positions.
void Reserved22(ZelSignalingService *) {}
ZelBool Reserved23(ZelSignalingService *) { return false; }
void AddServicesChanged(ZelSignalingService *i, void *callback, void *data) { ZelXmppServiceAddServicesChangedCallback(Of(i), callback, data); }
// Removes the first registration of the pair.
void RemoveServicesChanged(ZelSignalingService *i, void *callback, void *data)
{
    ZelXmppService *s = Of(i);
    ZelMutexLock(&s->servicesMutex);
    // Registrations lie flat in one vector, the callback at an even index and its data right
    // behind it, so the walk goes in steps of two. Two registrations make a size of 4 and n takes
    // the values 0 and 2. With none, 0 + 1 < 0 is false and the body is skipped.
    for (ZelSizeT n = 0; n + 1 < ZelVector_ZelVoidPtrSize(&s->servicesChanged); n += 2) {
        void **pair = ZelVector_ZelVoidPtrAt(&s->servicesChanged, n);
        if (pair[0] == callback && pair[1] == data) {
            // Both slots go in one erase: taking out one alone would shift the later entries and
            // join callbacks with the wrong data. The break leaves a second registration of the
            // same pair in place, so a pair added twice has to be removed twice.
            ZelVector_ZelVoidPtrEraseRange(&s->servicesChanged, pair, pair + 2);
            break;
        }
    }
    ZelMutexUnlock(&s->servicesMutex);
}
// Copies of the discovered services with the identity bit.
ZelBool GetServicesByFeature(ZelSignalingService *i, ZelUint bit, ZelVector_ZelServiceInfo *out)
{
    ZelXmppService *s = Of(i);
    bool ok = true;
    ZelMutexLock(&s->servicesMutex);
    // Matches are appended to out, which is not cleared first. The loop ends at the first failed
    // push, so after a false result out may hold only part of the matches.
    for (ZelSizeT n = 0; n < ZelVector_ZelServiceInfoSize(&s->services) && ok; ++n) {
        const ZelServiceInfo *info = ZelVector_ZelServiceInfoAt(&s->services, n);
        if (ZelBitSetTest(&info->identities, bit)) ok = ZelVector_ZelServiceInfoPushBack(out, info);
    }
    ZelMutexUnlock(&s->servicesMutex);
    return ok;
}
ZelBool GetSearchServicesByType(ZelSignalingService *i, ZelUint kind, ZelVector_ZelSearchServiceInfo *out)
{
    ZelXmppService *s = Of(i);
    // The kind is an index into searchServices: 0 for users, 1 for rooms and 2 for messages, as
    // the three search service getters at the end use them. ZelUint cannot be negative, so the
    // upper bound is the only test needed.
    if (kind > 2) return false;
    ZelMutexLock(&s->servicesMutex);
    const bool ok = ZelVector_ZelSearchServiceInfoAssign(out, &s->searchServices[kind]) != nullptr;
    ZelMutexUnlock(&s->servicesMutex);
    return ok;
}
// The room listener of the hosted rooms (a ZelRoomServiceListener).
void SetRoomListener(ZelSignalingService *i, void *listener)
{
    ZelXmppRoomServiceSetListener(&Of(i)->roomService, static_cast<ZelRoomServiceListener *>(listener));
}

ZelBool Start(ZelSignalingService *i) { return ZelXmppServiceStart(Of(i)); }
void Stop(ZelSignalingService *i) { ZelXmppServiceStop(Of(i)); }

// Matched by position with ZelSignalingServiceOps, so an entry may not be moved or left out.
// Counting from 0, GetConnection is entry 0, Reserved22 and Reserved23 are entries 22 and 23, and
// Stop is entry 29.
constexpr ZelSignalingServiceOps kServiceOps = {
    GetConnection,        GetContactManagement,   GetSearchManagement,   SendChat,           CreateSession,
    CreateCallSession,    CreateConferenceMember, CreateRoom,            GetRoom,            CreateSubscription,
    CreateConferenceDialog, SetChatListener,      SetFeccListener,       SetSessionListener, SetInvitationListener,
    SetJoinListener,      SetRoomListener,        SetSubscriptionListener, SetConferenceListener, SetComponentProperties,
    SetHelloListener,     GetComponentManagement, Reserved22,            Reserved23,         AddServicesChanged,
    RemoveServicesChanged, GetServicesByFeature,   GetSearchServicesByType, Start,            Stop};

constexpr ZelXmppStanzaHandlerOps kStanzaHandlerOps = {ZelXmppServiceOnConnected, ZelXmppServiceOnPresence, ZelXmppServiceOnMessage,
                                                       ZelXmppServiceOnRequest};

// Takes every entry out of a map under its mutex, for the caller to release outside it.
template <typename F> void DrainMap(ZelMutex *mutex, ZelUnordered_ZelString__ZelVoidPtr *map, F release)
{
    // Every round locks afresh and starts again from the first entry. An iterator kept across the
    // unlocked release could be left pointing at an entry that another thread, or the release
    // itself, has erased meanwhile.
    for (;;) {
        ZelMutexLock(mutex);
        void *value = nullptr;
        ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrBegin(map);
        const ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(map);
        if (!ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end)) {
            // The entry leaves the map before its reference is given up, so once release runs no
            // other thread can still find the object through the map.
            value = ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second;
            ZelUnordered_ZelString__ZelVoidPtrErase(map, it);
        }
        ZelMutexUnlock(mutex);
        // Null doubles as the sign that the map is empty. A map drained here must therefore hold
        // no null values, since one would end the loop with entries left behind it.
        if (value == nullptr) return;
        release(value);
    }
}

// Gives up the one reference that each map holds for each of its entries. Both Stop and
// DestroyService come here; on the second visit the maps are empty unless something was registered
// in between, so running it twice does no harm.
void ReleaseAll(ZelXmppService *s)
{
    DrainMap(&s->sessionMutex, &s->sessions, [](void *v) {
        auto *session = static_cast<ZelXmppServiceSession *>(v);
        // Dropping the map's reference does not end a session that somebody else still holds, so
        // the session is told to shut down first.
        session->ops->Shutdown(session);
        session->ops->RemoveReference(session);
    });
    DrainMap(&s->membershipMutex, &s->memberships, [](void *v) {
        auto *m = static_cast<ZelXmppMembership *>(v);
        m->ops->RemoveReference(m);
    });
}

// Returns the stored pointer without adding a reference, or null when the key is absent. The
// caller must hold the map's mutex until it has either added a reference or stopped using the
// pointer.
void *Lookup(ZelUnordered_ZelString__ZelVoidPtr *map, const ZelString *key)
{
    ZelUnorderedIterator_ZelString__ZelVoidPtr it = ZelUnordered_ZelString__ZelVoidPtrFind(map, key);
    const ZelUnorderedIterator_ZelString__ZelVoidPtr end = ZelUnordered_ZelString__ZelVoidPtrEnd(map);
    return ZelUnordered_ZelString__ZelVoidPtrIteratorEqual(&it, &end) ? nullptr : ZelUnordered_ZelString__ZelVoidPtrIteratorContentOf(&it)->second;
}

// The bare, normalised form of a JID, or false.
bool BareOf(ZelString *out, const ZelString *jid)
{
    // On false nothing is left for the caller to destruct: either the construction failed, or the
    // string was constructed and the comma expression destructs it before giving false. On true
    // the caller owns out and must destruct it.
    return ZelXmppJidConstructNormalized(out, jid) != nullptr && (ZelXmppJidToBare(out) || (ZelStringDestruct(out), false));
}

// The sockets the stack dials the server from: the caller's, and where it gave none, "TLS" (also
// what host-meta is fetched over) on any local address verifying against the system's
// authorities, and for a websocket URI a "WS" socket.
bool AddClientSockets(ZelXmppSignalingStack *stack, const ZelUri *server, const ZelVector_ZelTransportAddress *given)
{
    // The flags record which socket types the caller brought, so that only missing ones are filled
    // in. With nothing given and a server scheme of "wss", both a TLS and a WS socket are added;
    // with one TLS socket given and the same scheme, only WS is; for a scheme other than "ws" or
    // "wss", no WS socket is added.
    bool tls = false, ws = false;
    const ZelSizeT n = given != nullptr ? ZelVector_ZelTransportAddressSize(given) : 0;
    for (ZelSizeT i = 0; i < n; ++i) {
        const ZelTransportAddress *local = ZelVector_ZelTransportAddressAt(given, i);
        ZelTransport *t = ZelTransportAddressGetTransport(local);
        // Sockets added before a failure stay with the stack. The constructor then destructs the
        // stack, so nothing is taken back here.
        if (t == nullptr || !ZelXmppSignalingStackAddTransport(stack, t, local)) return false;
        tls = tls || std::strcmp(t->plugIn->GetType(t), "TLS") == 0;
        ws = ws || std::strcmp(t->plugIn->GetType(t), "WS") == 0;
    }
    ZelTransportManager *manager = ZelTransportManagerGetDefault();
    if (!tls) {
        ZelTransport *t = manager != nullptr ? ZelTransportManagerGetTransport(manager, "TLS") : nullptr;
        ZelTransportAddress local;
        // The 9 is the length of the address text, and port 0 leaves the choice of a local port to
        // the system.
        if (t == nullptr || ZelTransportAddressConstructFromString(&local, t, "0.0.0.0:0", 9) == nullptr) return false;
        ZelString none;
        ZelStringConstructDefault(&none, stack->allocator);
        // The transport is added only if its TLS settings could be applied. The result is kept in
        // ok so that the two temporaries are destructed before a failure returns.
        bool ok = ZelCsTlsTransportAddressSetTlsInfo(&local, nullptr, &none, &none, &none, &none, false, true) &&
                  ZelXmppSignalingStackAddTransport(stack, t, &local);
        ZelStringDestruct(&none);
        ZelTransportAddressDestruct(&local);
        if (!ok) return false;
    }
    // The scheme is read without a null test, so server must not be null; the constructor checks
    // that before it calls.
    const bool websocket = ZelStringEqualCStr(&server->scheme, "ws") || ZelStringEqualCStr(&server->scheme, "wss");
    if (websocket && !ws) {
        ZelTransport *t = manager != nullptr ? ZelTransportManagerGetTransport(manager, "WS") : nullptr;
        ZelTransportAddress local;
        if (t == nullptr || ZelTransportAddressConstruct(&local, t) == nullptr) return false;
        const bool ok = ZelXmppSignalingStackAddTransport(stack, t, &local);
        ZelTransportAddressDestruct(&local);
        if (!ok) return false;
    }
    return true;
}

// Runs when the last reference is released. The order matters: the stack stops first, then the
// maps are drained, then the parts that use the connection go, and the connection goes before the
// stack it was built on. The mutexes outlive the containers they guard. A part added to the
// constructor needs its place here as well as in the constructor's undo switch.
void DestroyService(ZelRefCounted *header)
{
    ZelXmppService *s = reinterpret_cast<ZelXmppService *>(header);
    // The timer is constructed only when there is a timer manager, so the same test decides
    // whether there is one to destruct.
    if (s->timerManager != nullptr) ZelTimerDestruct(&s->discoveryTimer);
    // Stopping and draining are repeated here for a service that is released without a call to
    // Stop.
    ZelXmppSignalingStackStop(&s->stack);
    ReleaseAll(s);
    // Dialogs hold adapters that send through the connection, and the remote components'
    // monitors ping through it: they go first.
    ZelXmppServiceCncpDestruct(s);
    ZelXmppComponentManagement2Destruct(&s->componentManagement);
    ZelXmppSignalingConnectionDestruct(&s->connection);
    ZelXmppSignalingStackDestruct(&s->stack);
    ZelXmppRoomServiceDestruct(&s->roomService);
    ZelXmppSearchManagementDestruct(&s->searchManagement);
    ZelXmppServiceContactsDestruct(s);
    ZelMutexDestruct(&s->listenerMutex);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&s->sessions);
    ZelMutexDestruct(&s->sessionMutex);
    ZelUnordered_ZelString__ZelVoidPtrDestruct(&s->memberships);
    ZelMutexDestruct(&s->membershipMutex);
    ZelComponentPropertiesDestruct(&s->componentProperties);
    ZelVector_ZelVoidPtrDestruct(&s->servicesChanged);
    for (ZelVector_ZelSearchServiceInfo &list : s->searchServices) ZelVector_ZelSearchServiceInfoDestruct(&list);
    ZelVector_ZelServiceInfoDestruct(&s->services);
    ZelMutexDestruct(&s->servicesMutex);
    ZelStringDestruct(&s->name);
    // Read out beforehand because the object that holds the pointer is the memory being given
    // back.
    ZelAllocator *allocator = s->allocator;
    ZelAllocatorDeallocate(allocator, s, sizeof *s);
}

} // namespace

ZelXmppService *ZelXmppServiceConstruct(const ZelUri *server, const ZelTransportAddress *agentAddress,
                                        const ZelSignalingCredentials *credentials,
                                        const ZelVector_ZelTransportAddress *listenAddresses, const char *name, ZelInt role,
                                        ZelTimerManager *timerManager, ZelAllocator *allocator)
{
    // Null client sockets mean that AddClientSockets picks the defaults for the server's scheme.
    return ZelXmppServiceConstructWithSockets(server, agentAddress, credentials, listenAddresses, nullptr, name, role, timerManager,
                                              allocator);
}

ZelXmppService *ZelXmppServiceConstructWithSockets(const ZelUri *server, const ZelTransportAddress *agentAddress,
                                                   const ZelSignalingCredentials *credentials,
                                                   const ZelVector_ZelTransportAddress *listenAddresses,
                                                   const ZelVector_ZelTransportAddress *clientSockets, const char *name, ZelInt role,
                                                   ZelTimerManager *timerManager, ZelAllocator *allocator)
{
    // The role is checked before anything is allocated, so a value outside the range leaves
    // nothing to undo.
    if (role < ZEL_XMPPSERVICEROLE_Client || role > ZEL_XMPPSERVICEROLE_Generic) return nullptr;
    auto *s = static_cast<ZelXmppService *>(ZelAllocatorAllocate(allocator, sizeof(ZelXmppService)));
    if (s == nullptr) return nullptr;
    // Zeroing gives the listeners, the factories and mucServiceOverride their unset values. The
    // null tests in the notification and factory functions depend on it.
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    ZelRefCountedConstruct(&s->header, DestroyService);
    // The two interfaces name their owner differently: this one stores the header's address, for
    // Of, and connectionIface stores the service pointer, for OfConnection. Each assignment has to
    // match the cast in its helper.
    s->iface.owner = &s->header;
    s->iface.ops = &kServiceOps;
    s->stanzaHandler.ops = &kStanzaHandlerOps;
    s->connectionIface.owner = s;
    s->connectionIface.ops = &kConnectionOps;
    s->connectionListener.ops = &kConnectionListenerOps;
    s->role = role;
    s->timerManager = timerManager;
    s->allocator = allocator;
    int step = 0; // what stands, for the undoing
    bool ok = ZelXmppSignalingStackConstruct(&s->stack, timerManager, allocator) != nullptr;
    if (ok) {
        // Set as soon as the stack stands and before sockets are added, so that a failure among
        // the sockets still destructs the stack.
        step = 1;
        ok = server != nullptr && AddClientSockets(&s->stack, server, clientSockets);
    }
    if (ok) {
        // Listeners are named by a placeholder address: their streams say who they are.
        ZelXmppUri dummy;
        // One placeholder serves for all listen addresses and is destructed after the loop,
        // whether or not an address failed.
        ok = ZelXmppUriConstruct(&dummy, nullptr, "dummy", 0, nullptr, allocator) != nullptr;
        if (ok) {
            const ZelSizeT n = listenAddresses != nullptr ? ZelVector_ZelTransportAddressSize(listenAddresses) : 0;
            for (ZelSizeT i = 0; i < n && ok; ++i)
                ok = ZelXmppSignalingStackAddListener(&s->stack, &dummy.uri, ZelVector_ZelTransportAddressAt(listenAddresses, i));
            ZelXmppUriDestruct(&dummy);
        }
    }
    const ZelXmppSignalingConnectionOwner owner = {OwnerAdd, OwnerRemove, s, OwnerTryAdd};
    if (ok) {
        ok = ZelXmppSignalingConnectionConstruct(&s->connection, &s->stanzaHandler, &owner, &s->stack, server, agentAddress, credentials,
                                                 timerManager, allocator) != nullptr;
        if (ok) step = 2;
    }
    if (ok) {
        ok = ZelStringConstructCStr(&s->name, name != nullptr ? name : "", allocator) != nullptr;
        if (ok) step = 3;
    }
    if (ok) {
        ok = ZelMutexConstruct(&s->servicesMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
        if (ok) step = 4;
    }
    if (ok) {
        // Recursive because ZelXmppServiceAcquireMembership calls the membership factory with this
        // mutex held. A factory that comes back into the service on the same thread, for instance
        // to look up a membership, must not block on itself.
        ok = ZelMutexConstruct(&s->membershipMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
        if (ok) step = 5;
    }
    if (ok) {
        ok = ZelUnordered_ZelString__ZelVoidPtrConstruct(&s->memberships, ZelStringHash, 16, allocator, allocator) != nullptr;
        if (ok) step = 6;
    }
    if (ok) {
        ok = ZelMutexConstruct(&s->sessionMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
        if (ok) step = 7;
    }
    if (ok) {
        ok = ZelUnordered_ZelString__ZelVoidPtrConstruct(&s->sessions, ZelStringHash, 16, allocator, allocator) != nullptr;
        if (ok) step = 8;
    }
    if (ok) {
        ok = ZelMutexConstruct(&s->listenerMutex, ZEL_MUTEX_TYPE_RECURSIVE) != nullptr;
        if (ok) step = 9;
    }
    if (ok) {
        ZelVector_ZelServiceInfoConstruct(&s->services, allocator);
        for (ZelVector_ZelSearchServiceInfo &list : s->searchServices) ZelVector_ZelSearchServiceInfoConstruct(&list, allocator);
        ZelVector_ZelVoidPtrConstruct(&s->servicesChanged, allocator);
        // Raised between the vectors and the component properties: the vector constructors report
        // no failure here, while the properties can fail, and then the vectors must already count
        // as standing.
        step = 10;
        ok = ZelComponentPropertiesConstructDefault(&s->componentProperties, allocator) != nullptr;
        if (ok) step = 11;
    }
    if (ok) {
        ok = ZelXmppServiceContactsConstruct(s);
        if (ok) step = 12;
    }
    if (ok) {
        ok = ZelXmppSearchManagementConstruct(&s->searchManagement, s, s, &s->connection, allocator) != nullptr;
        if (ok) step = 13;
    }
    if (ok) {
        ok = ZelXmppComponentManagement2Construct(&s->componentManagement, s, &s->connection, allocator) != nullptr;
        if (ok) step = 14;
    }
    if (ok) {
        ok = ZelXmppRoomServiceConstruct(&s->roomService, &s->connection, allocator) != nullptr;
        if (ok) step = 15;
    }
    if (ok) {
        ok = ZelXmppServiceCncpConstruct(s);
        if (ok) step = 16;
    }
    if (ok) {
        // A room service named by the environment comes before any discovered one.
        const char *muc = std::getenv(ZEL_XMPP_MUCSERVICE_VARIABLE);
        // An environment variable that is set but empty counts as not set.
        if (muc != nullptr && *muc != 0) {
            ZelServiceInfo info;
            ok = ZelServiceInfoConstruct(&info, muc, allocator) != nullptr;
            if (ok) {
                ok = ZelVector_ZelServiceInfoPushBack(&s->services, &info);
                ZelServiceInfoDestruct(&info);
            }
            // Marks the first entry of services as the one named by the environment.
            // ZelXmppServiceAddService relies on that when it chooses where a discovered room
            // service goes, so the entry must stay at index 0.
            s->mucServiceOverride = ok;
        }
    }
    if (ok) {
        // Nothing after this point can fail, which is why the undo switch has no case for the
        // timer. Without a timer manager the timer is not constructed at all, and Stop and
        // DestroyService make the same test before they touch it.
        if (timerManager != nullptr) ZelTimerConstruct(&s->discoveryTimer, ZelXmppServiceOnDiscoveryTimeout, s, timerManager);
        // Connected last, so that connection events reach the service only when its parts are all
        // in place.
        ZelXmppSignalingConnectionSetListener(&s->connection, &s->connectionListener);
        // A client is a room member: invitations make the membership of the room they name.
        if (role == ZEL_XMPPSERVICEROLE_Client) s->membershipFactory = ZelXmppMembershipMakeForService;
        return s;
    }
    // Enters at the last stage that succeeded and falls through to the earlier ones, so parts are
    // undone in the reverse of the order they were built. If the sessions map fails, for example,
    // step is still 7: the session mutex goes first, then the memberships map, and so on down to
    // the stack. A new stage needs both a step number and a case here.
    switch (step) {
    case 16: ZelXmppServiceCncpDestruct(s); [[fallthrough]];
    case 15: ZelXmppRoomServiceDestruct(&s->roomService); [[fallthrough]];
    case 14: ZelXmppComponentManagement2Destruct(&s->componentManagement); [[fallthrough]];
    case 13: ZelXmppSearchManagementDestruct(&s->searchManagement); [[fallthrough]];
    case 12: ZelXmppServiceContactsDestruct(s); [[fallthrough]];
    case 11: ZelComponentPropertiesDestruct(&s->componentProperties); [[fallthrough]];
    case 10:
        ZelVector_ZelVoidPtrDestruct(&s->servicesChanged);
        for (ZelVector_ZelSearchServiceInfo &list : s->searchServices) ZelVector_ZelSearchServiceInfoDestruct(&list);
        ZelVector_ZelServiceInfoDestruct(&s->services);
        [[fallthrough]];
    case 9: ZelMutexDestruct(&s->listenerMutex); [[fallthrough]];
    case 8: ZelUnordered_ZelString__ZelVoidPtrDestruct(&s->sessions); [[fallthrough]];
    case 7: ZelMutexDestruct(&s->sessionMutex); [[fallthrough]];
    case 6: ZelUnordered_ZelString__ZelVoidPtrDestruct(&s->memberships); [[fallthrough]];
    case 5: ZelMutexDestruct(&s->membershipMutex); [[fallthrough]];
    case 4: ZelMutexDestruct(&s->servicesMutex); [[fallthrough]];
    case 3: ZelStringDestruct(&s->name); [[fallthrough]];
    case 2: ZelXmppSignalingConnectionDestruct(&s->connection); [[fallthrough]];
    case 1: ZelXmppSignalingStackDestruct(&s->stack); [[fallthrough]];
    default: break;
    }
    // The memory is freed directly and not by releasing a reference, because DestroyService would
    // also destruct parts that were not constructed.
    ZelAllocatorDeallocate(allocator, s, sizeof *s);
    return nullptr;
}

void ZelXmppServiceAddReference(ZelXmppService *s) { ZelRefCountedRetain(&s->header); }
void ZelXmppServiceRemoveReference(ZelXmppService *s) { ZelRefCountedRelease(&s->header); }

ZelBool ZelXmppServiceSetResource(ZelXmppService *s, const char *resource)
{
    // Null is passed on as an empty resource.
    return ZelXmppSignalingConnectionSetResource(&s->connection, resource != nullptr ? resource : "");
}

ZelBool ZelXmppServiceStart(ZelXmppService *s) { return ZelXmppSignalingStackStart(&s->stack); }

void ZelXmppServiceStop(ZelXmppService *s)
{
    // The timers are stopped ahead of the stack, and the maps are emptied only after the stack has
    // been stopped. The service object itself remains until its last reference is released.
    ZelXmppSignalingConnectionStopTimers(&s->connection);
    if (s->timerManager != nullptr) (void)ZelTimerStop(&s->discoveryTimer);
    ZelXmppSignalingStackStop(&s->stack);
    // Sessions go before the memberships and before the service itself: none keeps using it.
    ReleaseAll(s);
}

ZelBool ZelXmppServiceSendChatMessage(ZelXmppService *s, const ZelString *to, ZelInt64 id, const ZelString *text)
{
    ZelAllocator *a = s->allocator;
    ZelString jid;
    // Nothing has been constructed yet on this path, so it can return at once. From here on jid is
    // owned and every way out destructs it.
    if (to == nullptr || ZelXmppJidConstructNormalized(&jid, to) == nullptr) return false;
    ZelXmppMessage message;
    bool ok = ZelXmppMessageConstructWithValues(&message, a) != nullptr;
    if (!ok) {
        ZelStringDestruct(&jid);
        return false;
    }
    // The longest 64-bit decimal is "-9223372036854775808", 20 characters, so 24 bytes hold any id
    // with its terminating zero.
    char idText[24];
    std::snprintf(idText, sizeof idText, "%" PRId64, static_cast<int64_t>(id));
    ok = ZelXmppMessageSetType(&message, ZEL_XMPPMESSAGEATTRSTYPE_Chat) != nullptr && ZelXmppMessageSetIdCStr(&message, idText) != nullptr &&
         ZelXmppMessageSetTo(&message, &jid) != nullptr;
    ZelVector_ZelXmppMessageS0C0 content;
    ZelVector_ZelXmppMessageS0C0Construct(&content, a);
    if (ok) {
        ZelXmppBody body;
        ZelXmppMessageS0C0 child;
        ok = ZelXmppBodyConstruct(&body, a) != nullptr;
        if (ok) {
            // A null text is not an error: the message goes out with an empty body element. The
            // body is destructed below whether or not the child could be made from it.
            ok = (text == nullptr || ZelXmppBodySetText(&body, text) != nullptr) && ZelXmppMessageS0C0ConstructBody(&child, &body, a) != nullptr;
            if (ok) {
                ok = ZelVector_ZelXmppMessageS0C0PushBack(&content, &child);
                ZelXmppMessageS0C0Destruct(&child);
            }
            ZelXmppBodyDestruct(&body);
        }
        if (ok) {
            // The message carries two children in this order, the body and then the request. The
            // child variable is reused, which works because the earlier one was destructed as soon
            // as it had been pushed.
            ok = ZelXmppMessageS0C0ConstructRequest(&child, 0, a) != nullptr;
            if (ok) {
                ok = ZelVector_ZelXmppMessageS0C0PushBack(&content, &child);
                ZelXmppMessageS0C0Destruct(&child);
            }
        }
    }
    ok = ok && ZelXmppMessageSetS0C0(&message, &content) != nullptr;
    ZelVector_ZelXmppMessageS0C0Destruct(&content);
    // Sending is skipped if any step of the building failed. The connection's answer is the
    // result, so true says that it accepted the message and not that the peer received it.
    const bool sent = ok && ZelXmppSignalingConnectionSendMessage(&s->connection, &message) != 0;
    ZelXmppMessageDestruct(&message);
    ZelStringDestruct(&jid);
    return sent;
}

void ZelXmppServiceSetMembershipFactory(ZelXmppService *s, ZelXmppMembershipFactory factory, void *data)
{
    // Factory and data change together under the mutex, so that a reader does not pair a new
    // factory with the old data.
    ZelMutexLock(&s->membershipMutex);
    s->membershipFactory = factory;
    s->membershipFactoryData = data;
    ZelMutexUnlock(&s->membershipMutex);
}

void ZelXmppServiceSetSessionFactory(ZelXmppService *s, ZelXmppSessionFactory factory, void *data)
{
    ZelMutexLock(&s->sessionMutex);
    s->sessionFactory = factory;
    s->sessionFactoryData = data;
    ZelMutexUnlock(&s->sessionMutex);
}

void ZelXmppServiceSetConfMembershipFactory(ZelXmppService *s, ZelXmppConfMembershipFactory factory, void *data)
{
    // This factory is guarded by sessionMutex too; it has no mutex of its own, and readers must
    // take the same one.
    ZelMutexLock(&s->sessionMutex);
    s->confMembershipFactory = factory;
    s->confMembershipFactoryData = data;
    ZelMutexUnlock(&s->sessionMutex);
}

ZelConfMembership *ZelXmppServiceCreateConfMembership(ZelXmppService *s, ZelSignalingSession *session, const ZelString *reflectorJid,
                                                      const ZelString *conferenceId)
{
    // The pair is copied out and the factory called after unlocking, so a slow factory holds up no
    // session lookup. A factory replaced at that moment may still be called once, with the data
    // that belonged to it.
    ZelMutexLock(&s->sessionMutex);
    const ZelXmppConfMembershipFactory factory = s->confMembershipFactory;
    void *data = s->confMembershipFactoryData;
    ZelMutexUnlock(&s->sessionMutex);
    if (factory == nullptr) {
        ZEL_LOG_WARNING(Signaling(), kFile, "No conference member for %s: none is made here",
                        ZelStringCStr(reflectorJid));
        return nullptr;
    }
    return factory(s, session, reflectorJid, conferenceId, data);
}

ZelXmppMembership *ZelXmppServiceFindMembership(ZelXmppService *s, const ZelString *roomJid)
{
    ZelString bare;
    if (!BareOf(&bare, roomJid)) return nullptr;
    ZelMutexLock(&s->membershipMutex);
    auto *m = static_cast<ZelXmppMembership *>(Lookup(&s->memberships, &bare));
    // The reference is added before the mutex is released. Otherwise another thread could remove
    // the membership and drop its last reference between the lookup and the caller's first use.
    if (m != nullptr) m->ops->AddReference(m);
    ZelMutexUnlock(&s->membershipMutex);
    ZelStringDestruct(&bare);
    return m;
}

ZelXmppMembership *ZelXmppServiceAcquireMembership(ZelXmppService *s, const ZelString *roomJid)
{
    ZelString bare;
    if (!BareOf(&bare, roomJid)) return nullptr;
    // The lock is held over the lookup, the factory call and the insert. Two threads asking for
    // the same unknown room therefore get one membership: the second waits and then finds what the
    // first has stored.
    ZelMutexLock(&s->membershipMutex);
    auto *m = static_cast<ZelXmppMembership *>(Lookup(&s->memberships, &bare));
    if (m != nullptr) {
        m->ops->AddReference(m);
    } else if (s->membershipFactory != nullptr) {
        m = s->membershipFactory(s, &bare, s->membershipFactoryData);
        if (m != nullptr) {
            // The pair only carries key and value into the insert. It is not destructed itself;
            // the key is destructed once, as bare.
            ZelPair_ZelString__ZelVoidPtr pair = {bare, m};
            const ZelUnorderedInsertResult_ZelString__ZelVoidPtr r = ZelUnordered_ZelString__ZelVoidPtrInsert(&s->memberships, &pair);
            // A null node means that the map could not store the entry. The membership just made
            // is then released and the caller gets null, as when the factory makes nothing.
            if (r.iterator.node != nullptr) {
                m->ops->AddReference(m); // the caller's; the maker's stays with the map
            } else {
                m->ops->RemoveReference(m);
                m = nullptr;
            }
        }
    }
    ZelMutexUnlock(&s->membershipMutex);
    ZelStringDestruct(&bare);
    return m;
}

ZelBool ZelXmppServiceAddMembership(ZelXmppService *s, ZelXmppMembership *membership, const ZelString *roomJid)
{
    ZelString bare;
    if (!BareOf(&bare, roomJid)) return false;
    ZelMutexLock(&s->membershipMutex);
    ZelPair_ZelString__ZelVoidPtr pair = {bare, membership};
    const ZelUnorderedInsertResult_ZelString__ZelVoidPtr r = ZelUnordered_ZelString__ZelVoidPtrInsert(&s->memberships, &pair);
    // The map takes its own reference only for an entry it really stored. False therefore means
    // that the caller's references are as before, whether the JID was bad, the room already had a
    // membership or the insert failed.
    if (r.inserted) membership->ops->AddReference(membership);
    ZelMutexUnlock(&s->membershipMutex);
    ZelStringDestruct(&bare);
    return r.inserted;
}

void ZelXmppServiceRemoveMembership(ZelXmppService *s, ZelXmppMembership *membership, const ZelString *roomJid)
{
    ZelString bare;
    if (!BareOf(&bare, roomJid)) return;
    bool removed = false;
    ZelMutexLock(&s->membershipMutex);
    // The entry is erased only if it is this very membership. One that left late must not throw
    // out a newer membership registered for the same room.
    if (Lookup(&s->memberships, &bare) == membership) removed = ZelUnordered_ZelString__ZelVoidPtrEraseKey(&s->memberships, &bare) != 0;
    ZelMutexUnlock(&s->membershipMutex);
    ZelStringDestruct(&bare);
    // The map's reference is given up after unlocking, because it may be the last one and the
    // membership's teardown should not run with the mutex held.
    if (removed) membership->ops->RemoveReference(membership);
}

ZelBool ZelXmppServiceAddJingleSession(ZelXmppService *s, ZelXmppServiceSession *session, const ZelString *sid)
{
    ZelMutexLock(&s->sessionMutex);
    // The session id is used as the key exactly as given, while room JIDs are normalised and cut
    // to their bare form first.
    ZelPair_ZelString__ZelVoidPtr pair = {*sid, session};
    const ZelUnorderedInsertResult_ZelString__ZelVoidPtr r = ZelUnordered_ZelString__ZelVoidPtrInsert(&s->sessions, &pair);
    if (r.inserted) session->ops->AddReference(session);
    ZelMutexUnlock(&s->sessionMutex);
    return r.inserted;
}

ZelXmppServiceSession *ZelXmppServiceFindJingleSession(ZelXmppService *s, const ZelString *sid)
{
    ZelMutexLock(&s->sessionMutex);
    auto *session = static_cast<ZelXmppServiceSession *>(Lookup(&s->sessions, sid));
    // Added under the mutex for the same reason as in ZelXmppServiceFindMembership; the caller
    // must release it.
    if (session != nullptr) session->ops->AddReference(session);
    ZelMutexUnlock(&s->sessionMutex);
    return session;
}

void ZelXmppServiceRemoveJingleSession(ZelXmppService *s, const ZelString *sid)
{
    ZelMutexLock(&s->sessionMutex);
    auto *session = static_cast<ZelXmppServiceSession *>(Lookup(&s->sessions, sid));
    if (session != nullptr) ZelUnordered_ZelString__ZelVoidPtrEraseKey(&s->sessions, sid);
    ZelMutexUnlock(&s->sessionMutex);
    // Drops the map's reference outside the mutex. The session is not shut down here, unlike in
    // ReleaseAll, so somebody else who holds it can go on using it. An unknown id does nothing.
    if (session != nullptr) session->ops->RemoveReference(session);
}

void ZelXmppServiceSetResultError(ZelXmppService *s, ZelXmppIq *response, ZelInt code)
{
    // Stanza-error choice numbers: 20 service-unavailable, 7 item-not-found, 23 unexpected-request,
    // 10 not-authorized, 9 not-acceptable, 3 feature-not-implemented.
    static constexpr ZelUint kConditions[6] = {0, 20, 7, 23, 10, 9};
    // Code 0 means there is no error, and the response stays untouched.
    if (code == 0) return;
    // Codes 1 to 5 pick from the table; others, negative ones included, become 3,
    // feature-not-implemented. Code 2 gives 7, item-not-found, with the type cancel, while code 4
    // gives 10, not-authorized, and is the one case sent with the type auth.
    const ZelUint condition = code > 0 && code < 6 ? kConditions[code] : 3;
    (void)ZelXmppSetIqError(response, condition, code == 4 ? ZEL_XMPPSTANZAERRORATTRSTYPE_Auth : ZEL_XMPPSTANZAERRORATTRSTYPE_Cancel,
                            s->allocator);
}

ZelBool ZelXmppMakeRandomId(ZelString *string)
{
    ZelUint8 bytes[8];
    // On failure string keeps its old value, since it is assigned only after the digits are
    // complete.
    if (!ZelRandomGetBytes(bytes, sizeof bytes)) return false;
    char text[17];
    // Each byte becomes two lower-case digits, so 8 bytes fill 16 characters and the 17th holds
    // the final zero. The bytes 0x0a and 0xff give "0aff": the size of 3 leaves room for a zero
    // after each pair, which the next pair overwrites.
    for (int i = 0; i < 8; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return ZelStringAssignCStr(string, text) != nullptr;
}

// An outgoing session to the peer with a fresh id, registered under it.
ZelXmppServiceSession *ZelXmppServiceCreateJingleSession(ZelXmppService *s, const char *peer)
{
    // As with the conference member factory, the pair is copied out so that the factory runs
    // without the mutex.
    ZelMutexLock(&s->sessionMutex);
    const ZelXmppSessionFactory factory = s->sessionFactory;
    void *data = s->sessionFactoryData;
    ZelMutexUnlock(&s->sessionMutex);
    if (factory == nullptr || peer == nullptr) return nullptr;
    ZelUint8 random[12];
    // Without random bytes no session is made, since an id that could repeat would collide with
    // another session in the map.
    if (!ZelRandomGetBytes(random, sizeof random)) return nullptr;
    char sidText[ZEL_BASE64_ENCODED_SIZE(12)];
    // 12 bytes are four groups of three, which base64 turns into 16 characters without needing
    // padding.
    ZelBase64Encode(random, sizeof random, sidText, false);
    ZelString sid, target;
    ZelStringConstructDefault(&sid, s->allocator);
    ZelStringConstructDefault(&target, s->allocator);
    ZelXmppServiceSession *session = nullptr;
    ZelContact known;
    bool hasContact = false;
    if (ZelStringAssignCStr(&sid, sidText) != nullptr && ZelStringAssignCStr(&target, peer) != nullptr) {
        // A known contact is named to the session. Called by its bare JID, it is called at its best
        // resource (first in its list) while that one is online; a full JID, or a contact with
        // nobody online, is called as given.
        hasContact = ZelXmppServiceFindContact(s, &known, &target) != nullptr;
        bool addressed = true;
        // Called as "u@d", a contact whose first resource "u@d/r" is not unavailable is called at
        // "u@d/r". A peer given as "u@d/x" contains a slash and is kept as it is, and so is a
        // contact with an empty resource list.
        if (hasContact && std::strchr(peer, '/') == nullptr && !ZelList_ZelContactResourceEmpty(&known.resources)) {
            const ZelContactResource *best = ZelList_ZelContactResourceIteratorContentOf(ZelList_ZelContactResourceBegin(&known.resources));
            if (best->presenceState != ZEL_CONTACTPRESENCESTATE_Unavailable)
                addressed = ZelStringAssign(&target, &best->name) != nullptr; // the JID its presence came from
        }
        // The contact is passed by pointer to a local that is destructed before this function
        // returns, so a factory that needs it later has to make its own copy.
        if (addressed) session = factory(s, &sid, &target, hasContact ? &known : nullptr, data);
        // The session is registered only after the factory has returned it. If the id is taken or
        // the insert fails, the session is shut down and released, because ReleaseAll would not
        // find it in the map. On success there are two references: the map's and the one returned
        // to the caller.
        if (session != nullptr && !ZelXmppServiceAddJingleSession(s, session, &sid)) {
            session->ops->Shutdown(session);
            session->ops->RemoveReference(session);
            session = nullptr;
        }
    }
    // The contact holds something to destruct only when the lookup succeeded.
    if (hasContact) ZelContactDestruct(&known);
    ZelStringDestruct(&target);
    ZelStringDestruct(&sid);
    return session;
}


ZelBool ZelXmppServiceAddService(ZelXmppService *s, const ZelServiceInfo *info)
{
    ZelMutexLock(&s->servicesMutex);
    bool ok = true;
    // A service found again under the same name is merged: the new identity and feature bits are
    // added to the old ones, none are cleared, and the entry keeps its place in the list.
    if (ZelServiceInfo *known = ZelXmppServiceFindServiceInfo(s, ZelStringCStr(&info->name))) {
        ok = ZelBitSetOr(&known->identities, &info->identities) && ZelBitSetOr(&known->features, &info->features);
    } else {
        // The position one past the last element, so that by default the new service goes to the
        // end.
        ZelServiceInfo *at = ZelVector_ZelServiceInfoAt(&s->services, ZelVector_ZelServiceInfoSize(&s->services));
        // Room services go right behind the one the environment named, in the order found.
        if (s->mucServiceOverride && ZelBitSetTest(&info->identities, ZEL_XMPPSERVICE_IDENTITY_Muc)) {
            // Starts at 1 to leave the environment's entry in front, and passes the room services
            // already behind it. With the list E, M1, X, where M1 is a room service and X is not,
            // n stops at 2 and a new M2 gives E, M1, M2, X.
            ZelSizeT n = 1;
            while (n < ZelVector_ZelServiceInfoSize(&s->services) &&
                   ZelBitSetTest(&ZelVector_ZelServiceInfoAt(&s->services, n)->identities, ZEL_XMPPSERVICE_IDENTITY_Muc))
                ++n;
            at = ZelVector_ZelServiceInfoAt(&s->services, n);
        }
        ok = ZelVector_ZelServiceInfoInsert(&s->services, at, info) != nullptr;
    }
    ZelMutexUnlock(&s->servicesMutex);
    return ok;
}

ZelBool ZelXmppServiceAddSearchService(ZelXmppService *s, ZelUint kind, const ZelSearchServiceInfo *info)
{
    if (kind > 2) return false;
    ZelMutexLock(&s->servicesMutex);
    const bool ok = ZelVector_ZelSearchServiceInfoPushBack(&s->searchServices[kind], info);
    ZelMutexUnlock(&s->servicesMutex);
    return ok;
}

// Takes no lock: the caller must hold servicesMutex and may use the result only while it does,
// since it points into the vector and an insert can move the elements.
ZelServiceInfo *ZelXmppServiceFindServiceInfo(ZelXmppService *s, const char *name)
{
    for (ZelSizeT n = 0; n < ZelVector_ZelServiceInfoSize(&s->services); ++n) {
        ZelServiceInfo *info = ZelVector_ZelServiceInfoAt(&s->services, n);
        if (ZelStringEqualCStr(&info->name, name)) return info;
    }
    return nullptr;
}

ZelBool ZelXmppServiceHasFeature(ZelXmppService *s, const char *name, ZelUint bit)
{
    ZelMutexLock(&s->servicesMutex);
    const ZelServiceInfo *info = ZelXmppServiceFindServiceInfo(s, name);
    // An unknown service name gives false, the same answer as a known service without the feature.
    const bool has = info != nullptr && ZelBitSetTest(&info->features, bit);
    ZelMutexUnlock(&s->servicesMutex);
    return has;
}

namespace {

// The domain of the connection into out.
bool Domain(ZelXmppService *s, ZelString *out)
{
    // The domain belongs to the connection's state, so it is copied out under the connection's own
    // mutex and not under one of the service.
    ZelMutexLock(&s->connection.stateMutex);
    const bool ok = ZelStringAssign(out, &s->connection.domain) != nullptr;
    ZelMutexUnlock(&s->connection.stateMutex);
    return ok;
}

bool SearchService(ZelXmppService *s, ZelUint kind, ZelString *out)
{
    ZelMutexLock(&s->servicesMutex);
    const ZelVector_ZelSearchServiceInfo *list = &s->searchServices[kind];
    const bool listed = !ZelVector_ZelSearchServiceInfoEmpty(list);
    // The first service listed for the kind is the one used, so the order in which they were added
    // decides.
    const bool ok = listed && ZelStringAssign(out, &ZelVector_ZelSearchServiceInfoAt(list, 0)->name) != nullptr;
    ZelMutexUnlock(&s->servicesMutex);
    // The connection's domain stands in only when no service is listed. If one is listed but its
    // name could not be copied, the answer is false and not the domain. Domain is called after
    // servicesMutex is released, so the two mutexes are not held together here.
    return listed ? ok : Domain(s, out);
}

} // namespace

ZelBool ZelXmppServiceGetMucService(ZelXmppService *s, ZelString *out)
{
    ZelMutexLock(&s->servicesMutex);
    const ZelServiceInfo *found = nullptr;
    // The first entry with the room identity wins, which gives meaning to the order
    // ZelXmppServiceAddService keeps.
    for (ZelSizeT n = 0; n < ZelVector_ZelServiceInfoSize(&s->services) && found == nullptr; ++n) {
        const ZelServiceInfo *info = ZelVector_ZelServiceInfoAt(&s->services, n);
        if (ZelBitSetTest(&info->identities, ZEL_XMPPSERVICE_IDENTITY_Muc)) found = info;
    }
    const bool ok = found != nullptr && ZelStringAssign(out, &found->name) != nullptr;
    ZelMutexUnlock(&s->servicesMutex);
    // After the unlock found serves only as a yes or no; what it points at may already have been
    // changed by another thread. With no room service known, the connection's own domain is the
    // answer.
    return found != nullptr ? ok : Domain(s, out);
}

// The kind passed on is the index that ZelXmppServiceAddSearchService stored the services under.
ZelBool ZelXmppServiceGetUserSearchService(ZelXmppService *s, ZelString *out) { return SearchService(s, 0, out); }
ZelBool ZelXmppServiceGetRoomSearchService(ZelXmppService *s, ZelString *out) { return SearchService(s, 1, out); }
ZelBool ZelXmppServiceGetMessageSearchService(ZelXmppService *s, ZelString *out) { return SearchService(s, 2, out); }

ZelInt ZelXmppServiceNotifySessionInitiated(ZelXmppService *s, ZelSignalingSession *session, ZelBool isFocus)
{
    (void)isFocus;
    ZelMutexLock(&s->listenerMutex);
    // The listener decides while listenerMutex is held, so it should answer quickly: other
    // listener changes and notifications wait for it. Its SessionInitiated entry is called without
    // a null test and must be filled in. With no listener the verdict is 6, which lies outside the
    // codes 1 to 5 that ZelXmppServiceSetResultError has in its table.
    const ZelInt verdict = s->sessionListener != nullptr ? (*s->sessionListener)->SessionInitiated(s->sessionListener, session) : 6;
    ZelMutexUnlock(&s->listenerMutex);
    return verdict;
}

void ZelXmppServiceNotifyInvitation(ZelXmppService *s, ZelRoomMembership *membership, const ZelRoomProperties *properties,
                                    const ZelContact *inviter, const char *reason)
{
    ZelMutexLock(&s->listenerMutex);
    // Without a listener the invitation is dropped silently. The properties, the inviter and the
    // reason travel as integers holding their addresses, so the listener has to cast them back to
    // the pointer types of the parameters here. Its Invited entry must not be null.
    if (s->invitationListener != nullptr)
        (*s->invitationListener)
            ->Invited(s->invitationListener, membership, reinterpret_cast<uintptr_t>(properties), reinterpret_cast<uintptr_t>(inviter),
                      reinterpret_cast<uintptr_t>(reason));
    ZelMutexUnlock(&s->listenerMutex);
}

void ZelXmppServiceNotifyServicesChanged(ZelXmppService *s, const ZelVector_ZelServiceInfo *added, const ZelVector_ZelServiceInfo *removed,
                                         ZelBool more)
{
    ZelVector_ZelVoidPtr round;
    ZelVector_ZelVoidPtrConstruct(&round, s->allocator);
    ZelMutexLock(&s->servicesMutex);
    // The callbacks run from a copy and without the mutex, so a callback may add or remove
    // registrations, itself included, without disturbing the walk. The price is that a change
    // takes effect in the next round: a pair removed by another thread after the copy is still
    // called once, so its data must last that long.
    const bool copied = ZelVector_ZelVoidPtrAssign(&round, &s->servicesChanged) != nullptr;
    ZelMutexUnlock(&s->servicesMutex);
    if (!copied) ZEL_LOG_ERROR(Signaling(), kFile, "Services-changed callbacks not called: out of memory");
    // The same walk in steps of two as in RemoveServicesChanged. If the copy failed, no callback
    // is called at all, not even some of them.
    for (ZelSizeT n = 0; copied && n + 1 < ZelVector_ZelVoidPtrSize(&round); n += 2) {
        void **pair = ZelVector_ZelVoidPtrAt(&round, n);
        // The callback was stored as a plain void pointer and gets its real type back here, so
        // whatever is registered must have exactly the signature of
        // ZelXmppServicesChangedCallback.
        reinterpret_cast<ZelXmppServicesChangedCallback>(pair[0])(&s->iface, added, removed, more, pair[1]);
    }
    ZelVector_ZelVoidPtrDestruct(&round);
}
