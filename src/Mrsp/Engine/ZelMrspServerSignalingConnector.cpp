/*
 * Answers the signalling core's service table by forwarding to the stack and the login connection
 * that one reference-counted object owns. A slot receives the embedded service handle, Of steps
 * back from it to the connector, and the call goes on to the stack, its conference control part or
 * the connection; slots with no counterpart answer null or false or do nothing. Incoming sessions
 * take the opposite way: the stack calls SessionHook, which puts the session to the installed
 * listener under the connector's mutex. Creation builds the parts in order and undoes them in
 * reverse when a step fails, and the last release runs Destroy.
 */
#include "Mrsp/Engine/ZelMrspServerSignalingConnector.h"

#include "Cncp/PlugIn/ZelCncpDialog.h"

namespace {

// The handle is a member behind the reference count, so its offset is subtracted to reach the
// connector. This holds for the address GetService returns; a copy of the handle stored elsewhere
// does not lead back.
ZelMrspServerSignalingConnector *Of(ZelSignalingService *service)
{
    return reinterpret_cast<ZelMrspServerSignalingConnector *>(reinterpret_cast<char *>(service) -
                                                               offsetof(ZelMrspServerSignalingConnector, service));
}

ZelSignalingConnection *GetConnection(ZelSignalingService *s) { return &Of(s)->connection.handle; }
ZelContactManagement *GetFeatures(ZelSignalingService *s)
{
    // The slot's type is the contact table's; what the owner gets is the feature interface.
    return reinterpret_cast<ZelContactManagement *>(&Of(s)->features);
}
ZelSearchManagement *NoSearch(ZelSignalingService *) { return nullptr; }
ZelBool NoChat(ZelSignalingService *, const ZelString *, ZelInt64, const ZelString *) { return false; }
ZelSignalingSession *CreateSession(ZelSignalingService *s, const char *peer, const ZelUri *uri, const ZelTransportAddress *address)
{
    // The session is opened on behalf of the connection, and the result is null while that
    // connection is not logged in.
    ZelMrspServerSignalingConnector *c = Of(s);
    return ZelMrspSignalingStackCreateSession(&c->stack, &c->connection.handle, peer, uri, address);
}
ZelSignalingSession *NoCallSession(ZelSignalingService *, const char *) { return nullptr; }
// The owner's tunnel is a session of this stack; peer names the conference and data the mesh
// (or NULL for none).
void *CreateClientMember(ZelSignalingService *s, void *tunnel, const char *, const char *, void *peer, void *data)
{
    // Both a tunnel and a conference name are required, and the check stands before the casts. A
    // null data is passed on, meaning no mesh; the two unnamed strings are ignored.
    if (tunnel == nullptr || peer == nullptr) return nullptr;
    return ZelCncpSignalingStackCreateClientMember(&Of(s)->stack.cncpStack, static_cast<ZelSignalingSession *>(tunnel),
                                                   static_cast<const char *>(peer), static_cast<const char *>(data));
}
ZelRoomMembership *NoRoom(ZelSignalingService *, const ZelString *, const ZelRoomProperties *, const ZelString *, void *, void *)
{
    return nullptr;
}
ZelRoomMembership *NoGetRoom(ZelSignalingService *, const ZelString *, void *, void *) { return nullptr; }
void *NoSubscription(ZelSignalingService *, const char *, void *, void *) { return nullptr; }
// Refused (logged) by the stack: a conference dialog needs a session to travel in.
void *CreateConferenceDialog(ZelSignalingService *s, const ZelString *, const ZelUri *uri, const ZelTransportAddress *address, void *,
                             void *conference)
{
    ZelMrspServerSignalingConnector *c = Of(s);
    return ZelMrspSignalingStackCreateConferenceDialog(&c->stack, &c->connection.handle, uri, address, conference);
}
void NoAuxiliary(ZelSignalingService *, ZelSignalingAuxiliaryListener *) {}
void NoFecc(ZelSignalingService *, ZelSignalingFeccListener *) {}
void SetListener(ZelSignalingService *s, ZelSignalingIncomingCallListener *listener)
{
    // The slot is typed for the core's call listener, but the pointer is taken as a
    // ZelMrspServiceListener, so that is what the owner must pass. Taking the mutex makes a
    // replacement from another thread wait for a verdict in progress; being recursive, it also
    // lets the listener replace itself while it is asked.
    ZelMrspServerSignalingConnector *c = Of(s);
    ZelMutexLock(&c->mutex);
    c->listener = reinterpret_cast<ZelMrspServiceListener *>(listener);
    ZelMutexUnlock(&c->mutex);
}
void NoInvitation(ZelSignalingService *, ZelSignalingRoomInvitationListener *) {}
void SetJoinListener(ZelSignalingService *s, void *l)
{
    ZelCncpManagerSetJoinListener(&Of(s)->stack.cncpStack.manager, static_cast<const ZelCncpJoinListener *>(l));
}
void NoRoomListener(ZelSignalingService *, void *) {}
void SetSubscriptionListener(ZelSignalingService *s, void *l)
{
    ZelCncpManagerSetSubscriptionListener(&Of(s)->stack.cncpStack.manager, static_cast<const ZelCncpSubscribeListener *>(l));
}
void SetConferenceListener(ZelSignalingService *s, void *l)
{
    // Unlike the join and subscription listeners, this one is installed together with the service
    // handle.
    ZelCncpManagerSetConferenceListener(&Of(s)->stack.cncpStack.manager, static_cast<const ZelCncpConferenceListener *>(l), s);
}
void NoProperties(ZelSignalingService *, const void *) {}
void NoHello(ZelSignalingService *, void *) {}
void *NoComponents(ZelSignalingService *) { return nullptr; }
void Nothing22(ZelSignalingService *) {}
ZelBool Nothing23(ZelSignalingService *) { return false; }
void NoServicesCallback(ZelSignalingService *, void *, void *) {}
ZelBool NoServices(ZelSignalingService *, ZelUint, ZelVector_ZelServiceInfo *) { return false; }
ZelBool NoSearchServices(ZelSignalingService *, ZelUint, ZelVector_ZelSearchServiceInfo *) { return false; }
ZelBool Start(ZelSignalingService *s) { return ZelMrspServerSignalingConnectorStart(Of(s)); }
void Stop(ZelSignalingService *s) { ZelMrspServerSignalingConnectorStop(Of(s)); }

// Positional, so the order must match the table's declaration. Counting from zero,
// CreateClientMember is slot 6, SetListener slot 13, and Nothing22 and Nothing23 stand at the
// indices in their names; NoServicesCallback fills both 24 and 25.
constexpr ZelSignalingServiceOps kServiceOps = {
    GetConnection,      GetFeatures,        NoSearch,        NoChat,         CreateSession,  NoCallSession,
    CreateClientMember, NoRoom,             NoGetRoom,       NoSubscription, CreateConferenceDialog,
    NoAuxiliary,        NoFecc,             SetListener,     NoInvitation,   SetJoinListener,
    NoRoomListener,     SetSubscriptionListener, SetConferenceListener, NoProperties, NoHello,
    NoComponents,       Nothing22,          Nothing23,       NoServicesCallback, NoServicesCallback,
    NoServices,         NoSearchServices,   Start,           Stop,
};

void FeatureNothing(void *) {}
ZelBool FeatureOn(void *) { return true; }
ZelBool FeatureOff(void *) { return false; }
// Feature3 is the one ability answered with false. The functions ignore their argument, so they
// read nothing through it.
constexpr ZelMrspConnectorFeatureOps kFeatureOps = {FeatureNothing, FeatureOn, FeatureOn, FeatureOff,
                                                    FeatureOn,      FeatureOn, FeatureNothing, FeatureNothing};

ZelInt SessionHook(void *data, ZelSignalingSession *session, ZelBool focus)
{
    return ZelMrspServerSignalingConnectorSessionInitiated_(static_cast<ZelMrspServerSignalingConnector *>(data), session, focus);
}

void Destroy(ZelRefCounted *header)
{
    // The count is the connector's first member, so its address is the connector's own.
    auto *c = reinterpret_cast<ZelMrspServerSignalingConnector *>(header);
    // The stack no longer asks the connector before anything of it goes.
    ZelMrspSignalingStackRemoveConnector(&c->stack, c);
    ZelMrspSignalingStackSetSessionInitiated(&c->stack, nullptr, nullptr);
    // The stack is stopped while the mutex and the connection still exist, and the connection is
    // destructed before the stack it was built on.
    ZelMrspSignalingStackStop(&c->stack);
    ZelMutexDestruct(&c->mutex);
    ZelMrspSignalingConnectionDestruct(&c->connection);
    ZelMrspSignalingStackDestruct(&c->stack);
    // Read out first, because the field lies in the memory being freed.
    ZelAllocator *a = c->allocator;
    ZelAllocatorDeallocate(a, c, sizeof *c);
}

} // namespace

extern "C" {

// Each failing step undoes by hand the ones before it, last built first: when the mutex fails, the
// connection goes, then the stack, then the memory. Releasing the count instead would run Destroy
// on parts not yet built. A step added here needs its undoing in the later branches and in
// Destroy.
ZelMrspServerSignalingConnector *ZelMrspServerSignalingConnectorCreate(const char *name, ZelTimerManager *timerManager,
                                                                       ZelAllocator *allocator)
{
    auto *c = static_cast<ZelMrspServerSignalingConnector *>(ZelAllocatorAllocate(allocator, sizeof(ZelMrspServerSignalingConnector)));
    if (c == nullptr) return nullptr;
    ZelRefCountedConstruct(&c->refCount, Destroy);
    // Whoever holds the service handle can keep the connector alive through this count.
    c->service.owner = &c->refCount;
    c->service.ops = &kServiceOps;
    c->allocator = allocator;
    if (ZelMrspSignalingStackConstruct(&c->stack, timerManager, allocator) == nullptr) {
        ZelAllocatorDeallocate(allocator, c, sizeof *c);
        return nullptr;
    }
    if (ZelMrspSignalingConnectionConstruct(&c->connection, c, name, &c->stack, allocator) == nullptr) {
        ZelMrspSignalingStackDestruct(&c->stack);
        ZelAllocatorDeallocate(allocator, c, sizeof *c);
        return nullptr;
    }
    c->features.ops = &kFeatureOps;
    c->features.self = c;
    if (ZelMutexConstruct(&c->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelMrspSignalingConnectionDestruct(&c->connection);
        ZelMrspSignalingStackDestruct(&c->stack);
        ZelAllocatorDeallocate(allocator, c, sizeof *c);
        return nullptr;
    }
    c->listener = nullptr;
    if (!ZelMrspSignalingStackAddConnector(&c->stack, c)) {
        ZelMutexDestruct(&c->mutex);
        ZelMrspSignalingConnectionDestruct(&c->connection);
        ZelMrspSignalingStackDestruct(&c->stack);
        ZelAllocatorDeallocate(allocator, c, sizeof *c);
        return nullptr;
    }
    // Installed after the last step that can fail, when the mutex and the listener field are ready
    // for the hook to use.
    ZelMrspSignalingStackSetSessionInitiated(&c->stack, SessionHook, c);
    return c;
}

ZelBool ZelMrspServerSignalingConnectorAddListener(ZelMrspServerSignalingConnector *c, const ZelUri *uri, const ZelTransportAddress *address)
{
    return ZelMrspSignalingStackAddListener(&c->stack, uri, address);
}

ZelBool ZelMrspServerSignalingConnectorStart(ZelMrspServerSignalingConnector *c) { return ZelMrspSignalingStackStart(&c->stack); }

void ZelMrspServerSignalingConnectorStop(ZelMrspServerSignalingConnector *c) { ZelMrspSignalingStackStop(&c->stack); }

ZelSignalingService *ZelMrspServerSignalingConnectorGetService(ZelMrspServerSignalingConnector *c) { return &c->service; }

ZelInt ZelMrspServerSignalingConnectorSessionInitiated_(ZelMrspServerSignalingConnector *c, ZelSignalingSession *session, ZelBool focus)
{
    ZelMutexLock(&c->mutex);
    // The pointer is read and called under one lock, so it cannot be replaced in between. 6 lies
    // outside the listener's own range of 0 to 5.
    const ZelInt verdict = c->listener != nullptr ? c->listener->SessionInitiated(c->listener, session, focus) : 6;
    ZelMutexUnlock(&c->mutex);
    return verdict;
}

void ZelMrspServerSignalingConnectorRelease(ZelMrspServerSignalingConnector *c)
{
    // Null is accepted, so a failed Create can be released without a check.
    if (c != nullptr) ZelRefCountedRelease(&c->refCount);
}

} // extern "C"
