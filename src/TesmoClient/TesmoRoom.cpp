// The room object: its construction around a client room made by its user, termination and
// destruction, its public state, and entry, exit, media route and media with the client room's
// reports of each step turned into the application's callbacks.
#include "TesmoClient/Internal/TesmoRoomInternal.h"

#include <cstring>

#include "Os/ZelLog.h"
#include "ProtocolStack/ZelPacketLog.h"
#include "Os/ZelProperties.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "Web/ZelJson.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoParticipantInternal.h"
#include "TesmoClient/Internal/TesmoRemoteRendererInternal.h"
#include "TesmoClient/Internal/TesmoRemoteSpeakerInternal.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"
#include "Utils/ZelVectorImpl.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoRoom";
constexpr char kWeakRelease[] = "ZelWeakPtr_TesmoRoomImplDecWeakCount_";

using tesmo::Locked;

ZelBool StatisticsTimer(ZelTimer *timer, void *data);

TesmoRoomImpl *Impl(const TesmoRoom *room) { return room == nullptr ? nullptr : static_cast<TesmoRoomImpl *>(ZelSharedPtrGet(room)); }

const char *IdText(TesmoRoomImpl *r) { return ZelStringCStr(&r->id); }

constexpr const char *kStateNames[] = {
    "TESMO_ROOMSTATE_Creating",       "TESMO_ROOMSTATE_Created",         "TESMO_ROOMSTATE_Entering",
    "TESMO_ROOMSTATE_Entered",        "TESMO_ROOMSTATE_MediaRouteAcquiring", "TESMO_ROOMSTATE_MediaRouteAcquired",
    "TESMO_ROOMSTATE_MediaEnabling",  "TESMO_ROOMSTATE_MediaEnabled",    "TESMO_ROOMSTATE_MediaDisabling",
    "TESMO_ROOMSTATE_MediaDisabled",  "TESMO_ROOMSTATE_Exiting",         "TESMO_ROOMSTATE_Exited",
};

// The public room of a client room's event, as a strong handle for the call; empty once the
// room is being destroyed.
class RoomOf : public tesmo::StrongOf<TesmoRoomImpl> {
public:
    explicit RoomOf(ZelRoom *clientRoom) : StrongOf(reinterpret_cast<const tesmo::WeakSelf *>(ZelRoomGetUserData(clientRoom))) {}
};

// A strong copy of the room's endpoint for one call, or an empty one when it is gone.
class EndpointOf : public tesmo::StrongOf<void> {
public:
    explicit EndpointOf(TesmoRoomImpl *r) : StrongOf(&r->endpoint) {}
};

// The most video sources the client room receives, its sinks and the renderers' limit.
void ApplyMaxVideoSources(TesmoRoomImpl *r, ZelInt32 count)
{
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomSetMaxVideoSources %p %s to %d", static_cast<void *>(r), IdText(r), int(count));
    ZelRoomSetMaxVideoSources(&r->clientRoom, ZelUint32(count));
    ZelRoomSetMaxSinkCount(&r->clientRoom, ZelUint32(count));
    TesmoRoomNotifyMaxRemoteSources_(r, ZelUint32(count));
}

ZelInt32 State(TesmoRoomImpl *r)
{
    Locked lock(&r->roomMutex);
    return r->state;
}

// The id is known from construction for rooms made from an address or an id; otherwise the
// client room tells it once it has one.
void FillId(TesmoRoomImpl *r)
{
    Locked lock(&r->roomMutex);
    if (ZelStringLength(&r->id) != 0) return;
    const ZelString *id = ZelRoomGetId(&r->clientRoom);
    if (id != nullptr && ZelStringLength(id) != 0) ZelStringAssign(&r->id, id);
}

// The local sources of the room's remote renderer and speaker: made over the client room's
// media session. The data is the sink's own weak reference to its room, which lives as long as
// the sink.
ZelLocalSource *MakeRoomSource(void *data, ZelLocalSource *out, const char *name, ZelSourceType type, ZelAllocator *)
{
    tesmo::StrongOf<TesmoRoomImpl> room(static_cast<const ZelSharedPtr *>(data));
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return nullptr;
    return ZelRoomCreateLocalSource(&r->clientRoom, out, type, nullptr, name, 0, nullptr);
}

void ReleaseSinks(TesmoRoomImpl *r, bool announce, const TesmoEndpoint *endpoint, const TesmoRoom *room)
{
    TesmoRemoteRenderer renderer;
    TesmoRemoteSpeaker speaker;
    {
        Locked lock(&r->roomMutex);
        renderer = r->remoteRenderer;
        speaker = r->remoteSpeaker;
        ZelSharedPtrConstructEmpty(&r->remoteRenderer);
        ZelSharedPtrConstructEmpty(&r->remoteSpeaker);
    }
    if (!ZelSharedPtrIsEmpty(&renderer)) {
        if (announce) TesmoEndpointOnRemoteRendererRemoved_(endpoint, &renderer, &r->user, nullptr, room);
        TesmoRemoteRendererSetSourceMaker_(&renderer, nullptr, nullptr);
        TesmoRemoteRendererDisable(&renderer);
    }
    if (!ZelSharedPtrIsEmpty(&speaker)) {
        if (announce) TesmoEndpointOnRemoteSpeakerRemoved_(endpoint, &speaker, &r->user, nullptr, room);
        TesmoRemoteSpeakerSetSourceMaker_(&speaker, nullptr, nullptr);
        TesmoRemoteSpeakerDisable(&speaker);
    }
    ZelSharedPtrDestruct(&renderer);
    ZelSharedPtrDestruct(&speaker);
}

void TesmoRoomImplDestruct(TesmoRoomImpl *r)
{
    if (!r->constructed) return;
    const ZelString *clientId = ZelRoomGetId(&r->clientRoom);
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomDestruct %p %s", static_cast<void *>(r),
                 clientId != nullptr && ZelStringLength(clientId) != 0 ? ZelStringCStr(clientId) : "NONE");
    TesmoRoomTerminate_(r);
    ZelTimerDestruct(&r->statisticsTimer);
    ZelRoomStatisticsProviderDestruct(&r->statisticsProvider);
    TesmoRoomDevicesDestruct_(r);
    TesmoRoomParticipantsDestruct_(r);
    TesmoRoomChatDestruct_(r);
    ReleaseSinks(r, false, nullptr, nullptr);
    ZelRoomSetUserData(&r->clientRoom, 0);
    ZelRoomRelease(&r->clientRoom);
    ZelVector_ZelStringDestruct(&r->turnServers);
    ZelVector_ZelConnectionDestruct(&r->connections);
    TesmoTransportDestroyTesmoProxyTransport(r->proxyTransport, r->allocator);
    TesmoTransportDestroyWebProxyTransport(r->webProxyTransport, r->allocator);
    ZelReflectorInfoDestruct(&r->reflector);
    ZelVector_ZelStringDestruct(&r->memberIds);
    ZelMutexDestruct(&r->sourceCountMutex);
    ZelMutexDestruct(&r->roomMutex);
    ZelStringDestruct(&r->id);
    ZelStringDestruct(&r->creationKey);
    ZelWeakPtrRelease(&r->endpoint, "ZelWeakPtr_TesmoEndpointImplDecWeakCount_");
    ZelSharedPtrDestruct(&r->user);
    tesmo::WeakSelfRelease(&r->self, kWeakRelease);
}

// The common part of every constructor, over a client room already built (the record takes its
// own handle). Undoes itself on failure.
bool Build(TesmoRoomImpl *r, TesmoRoom *handle, const TesmoUser *user, ZelRoom *clientRoom, const ZelString *creationKey)
{
    tesmo::MakeWeakSelf(&r->self, handle);
    r->allocator = handle->allocator;
    r->userData = nullptr;
    // The user's own kind of handle: a room the application keeps does not keep its user signed in.
    TesmoUserCopyOwnHandle_(user, &r->user);
    ZelWeakPtrConstructFromShared(&r->endpoint, TesmoUserGetEndpoint(user));
    const auto undoHandles = [r] {
        ZelWeakPtrRelease(&r->endpoint, "ZelWeakPtr_TesmoEndpointImplDecWeakCount_");
        ZelSharedPtrDestruct(&r->user);
        tesmo::WeakSelfRelease(&r->self, kWeakRelease);
        return false;
    };
    if (ZelStringConstructCopy(&r->creationKey, creationKey) == nullptr) return undoHandles();
    if (ZelStringConstructDefault(&r->id, r->allocator) == nullptr || ZelMutexConstruct(&r->roomMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelStringDestruct(&r->creationKey);
        return undoHandles();
    }
    if (ZelMutexConstruct(&r->sourceCountMutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) {
        ZelMutexDestruct(&r->roomMutex);
        ZelStringDestruct(&r->id);
        ZelStringDestruct(&r->creationKey);
        return undoHandles();
    }
    if (ZelReflectorInfoConstructDefault(&r->reflector, r->allocator) == nullptr) {
        ZelMutexDestruct(&r->sourceCountMutex);
        ZelMutexDestruct(&r->roomMutex);
        ZelStringDestruct(&r->id);
        ZelStringDestruct(&r->creationKey);
        return undoHandles();
    }
    // A room without its participant and message guards could not tell who joins or speaks: it
    // is not made.
    if (!TesmoRoomChatConstruct_(r)) {
        ZelReflectorInfoDestruct(&r->reflector);
        ZelMutexDestruct(&r->sourceCountMutex);
        ZelMutexDestruct(&r->roomMutex);
        ZelStringDestruct(&r->id);
        ZelStringDestruct(&r->creationKey);
        return undoHandles();
    }
    if (!TesmoRoomParticipantsConstruct_(r)) {
        TesmoRoomChatDestruct_(r);
        ZelReflectorInfoDestruct(&r->reflector);
        ZelMutexDestruct(&r->sourceCountMutex);
        ZelMutexDestruct(&r->roomMutex);
        ZelStringDestruct(&r->id);
        ZelStringDestruct(&r->creationKey);
        return undoHandles();
    }
    ZelVector_ZelStringConstruct(&r->memberIds, r->allocator);
    TesmoRoomDevicesConstruct_(r);
    r->staticSourceCount = 0;
    ZelVector_ZelConnectionConstruct(&r->connections, r->allocator);
    ZelVector_ZelStringConstruct(&r->turnServers, r->allocator);
    r->webProxyTransport = nullptr;
    r->proxyTransport = nullptr;
    ZelTimerConstruct(&r->statisticsTimer, StatisticsTimer, r, TesmoTransportGetTimerManager(TesmoTransportGetDefault()));
    ZelSharedPtrConstructCopy(&r->clientRoom.core, &clientRoom->core);
    ZelRoomStatisticsProviderConstruct(&r->statisticsProvider, &r->clientRoom, r->allocator);
    ZelSharedPtrConstructEmpty(&r->remoteRenderer);
    ZelSharedPtrConstructEmpty(&r->remoteSpeaker);
    ZelRoomSetUserData(&r->clientRoom, reinterpret_cast<uintptr_t>(&r->self));
    TesmoRoomInstallRoomCallbacks_(r);
    TesmoRoomInstallResourceCallbacks_(r);
    // The room asks its membership to subscribe to the conference's events.
    ZelRoomSetSignalingRoomOption(&r->clientRoom, 1);
    TesmoRoomInstallClientCallbacks_(&TesmoUserGetClientUser(user)->callbacks);
    TesmoRoomInstallParticipantCallbacks_(&TesmoUserGetClientUser(user)->callbacks);
    TesmoRoomInstallChatCallbacks_(&TesmoUserGetClientUser(user)->callbacks);
    r->state = TESMO_ROOMSTATE_Exited;
    r->maxAudioSources = 3;
    r->maxVideoSources = 16;
    r->maxRemoteSources = 16;
    r->constructed = 1;
    TesmoRoomSetState_(r, TESMO_ROOMSTATE_Creating);
    return true;
}

enum class Kind { Existing, FromId, Topic, Conversation };

TesmoRoom *Construct(TesmoRoom *room, const TesmoUser *user, const char *text, const ZelString *creationKey, ZelAllocator *allocator,
                     Kind kind, const char *description = nullptr, const ZelVector_ZelString *members = nullptr)
{
    ZelSharedPtrConstructEmpty(room);
    if (user == nullptr || ZelSharedPtrGet(user) == nullptr || text == nullptr || creationKey == nullptr) return nullptr;
    if (allocator == nullptr) allocator = ZelMallocAllocatorGetDefault();
    ZelString name;
    if (ZelStringConstructCStr(&name, text, allocator) == nullptr) return nullptr;
    ZelUser *clientUser = TesmoUserGetClientUser(user);
    ZelRoom client;
    ZelRoom *made = nullptr;
    if (kind == Kind::Existing) {
        made = ZelRoomConstructExisting(&client, clientUser, &name, true, nullptr, 0, allocator);
    } else if (kind == Kind::Topic) {
        // A new public room that the service names: the name is the room's title.
        ZelRoomProperties properties;
        if (ZelRoomPropertiesConstruct(&properties, allocator) != nullptr) {
            properties.publicRoom = true;
            properties.type = ZEL_ROOMTYPE_Topic;
            bool ok = ZelStringAssign(&properties.name, &name) != nullptr &&
                      ZelStringAssignCStr(&properties.description, description != nullptr ? description : "") != nullptr;
            for (int bit : {ZEL_ROOMPROPERTY_Name, ZEL_ROOMPROPERTY_Description, ZEL_ROOMPROPERTY_PublicRoom, ZEL_ROOMPROPERTY_Type})
                ok = ok && ZelBitSetSet(&properties.present, ZelUint(bit));
            if (ok) made = ZelRoomConstruct(&client, clientUser, nullptr, &properties, nullptr, true, nullptr, 0, allocator);
            ZelRoomPropertiesDestruct(&properties);
        }
    } else if (kind == Kind::Conversation) {
        // A private room of its members, each its owner; the service names it.
        ZelRoomProperties properties;
        if (ZelRoomPropertiesConstruct(&properties, allocator) != nullptr) {
            properties.membersOnly = true;
            properties.allowVisitors = false;
            properties.publicRoom = false;
            properties.type = ZEL_ROOMTYPE_Conversation;
            bool ok = ZelRoomPropertiesSetClearanceForUsers(&properties, members, ZEL_ROOMCLEARANCE_OWNER);
            for (int bit : {ZEL_ROOMPROPERTY_MembersOnly, ZEL_ROOMPROPERTY_AllowVisitors, ZEL_ROOMPROPERTY_PublicRoom, ZEL_ROOMPROPERTY_Type,
                            ZEL_ROOMPROPERTY_Clearances})
                ok = ok && ZelBitSetSet(&properties.present, ZelUint(bit));
            if (ok) made = ZelRoomConstruct(&client, clientUser, nullptr, &properties, nullptr, true, nullptr, 0, allocator);
            ZelRoomPropertiesDestruct(&properties);
        }
    } else {
        ZelRoomProperties properties;
        if (ZelRoomPropertiesConstruct(&properties, allocator) != nullptr) {
            properties.allowVisitors = true;
            if (ZelBitSetSet(&properties.present, ZEL_ROOMPROPERTY_AllowVisitors))
                made = ZelRoomConstruct(&client, clientUser, &name, &properties, nullptr, true, nullptr, 0, allocator);
            ZelRoomPropertiesDestruct(&properties);
        }
    }
    if (made == nullptr) {
        ZelStringDestruct(&name);
        return nullptr;
    }
    TesmoRoom *result = tesmo::ConstructObject<TesmoRoomImpl, TesmoRoomImplDestruct>(
        room, allocator, [&](TesmoRoomImpl *r, ZelSharedPtr *h) { return Build(r, h, user, &client, creationKey); });
    if (result != nullptr && kind == Kind::Topic) {
        TesmoRoomImpl *r = Impl(room);
        r->roomType = TESMO_ROOMTYPE_Topic;
        // Its id comes from the service.
        ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomConstruct %p %s", static_cast<void *>(r), IdText(r));
    } else if (result != nullptr && kind == Kind::Conversation) {
        TesmoRoomImpl *r = Impl(room);
        r->roomType = TESMO_ROOMTYPE_Conversation;
        if (ZelVector_ZelStringAssign(&r->memberIds, members) == nullptr) {
            ZelSharedPtrReset(room);
            result = nullptr;
        } else {
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomConstructConversation %p %s", static_cast<void *>(r), IdText(r));
        }
    } else if (result != nullptr) {
        TesmoRoomImpl *r = Impl(room);
        bool named;
        {
            Locked lock(&r->roomMutex);
            named = ZelStringAssign(&r->id, &name) != nullptr;
        }
        if (named) {
            ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomConstructFromId %p %s", static_cast<void *>(r), text);
        } else {
            // Without its id the room is no use to its user.
            ZelSharedPtrReset(room);
            result = nullptr;
        }
    }
    ZelRoomRelease(&client);
    ZelStringDestruct(&name);
    return result;
}

bool StringMember(ZelProperties *set, const char *name, ZelString *out)
{
    const ZelPropertyValue *v = ZelPropertiesGetPropertyConstCStr(set, name);
    return v != nullptr && ZelPropertyValueGetType(v) == ZEL_PROPERTY_TYPE_string &&
           ZelStringAssign(out, ZelPropertyValueGetString(const_cast<ZelPropertyValue *>(v))) != nullptr;
}

bool IntMember(ZelProperties *set, const char *name, ZelInt *out)
{
    const ZelPropertyValue *v = ZelPropertiesGetPropertyConstCStr(set, name);
    return v != nullptr && ZelPropertyValueGetType(v) == ZEL_PROPERTY_TYPE_int && ZelPropertyValueGetInt(v, out) != nullptr;
}

bool Present(ZelProperties *set, const char *name) { return ZelPropertiesGetPropertyConstCStr(set, name) != nullptr; }

ZelBool Flag(ZelProperties *set, const char *name)
{
    const ZelPropertyValue *v = ZelPropertiesGetPropertyConstCStr(set, name);
    ZelBool value = false;
    return v != nullptr && ZelPropertyValueGetType(v) == ZEL_PROPERTY_TYPE_bool && ZelPropertyValueGetBool(v, &value) != nullptr && value;
}

constexpr ZelTime kStatisticsPeriod = 10000000000LL;

// On the endpoint's work thread: the whole endpoint's statistics as JSON, logged and handed to
// the conference.
void StatisticsAsyncRun(ZelProperties *properties)
{
    const ZelSharedPtr *held = ZelPropertiesGetSharedPtrCStr(properties, "pointer");
    TesmoRoomImpl *r = held != nullptr ? Impl(held) : nullptr;
    if (r == nullptr) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoRoomStatisticsAsyncRun TesmoRoom is invalid");
        return;
    }
    EndpointOf endpoint(r);
    if (!endpoint.ok()) return;
    ZelString text;
    ZelStringConstructDefault(&text, r->allocator);
    if (TesmoRoomBuildStatisticsReport_(r, endpoint.get(), &text)) {
        ZEL_LOG_PACKET(ZEL_LOGLEVEL_INFO, tesmoClientLogCategory, kFile, std::string(ZelStringCStr(&text), ZelStringLength(&text)));
        ZelReflectorInfo reflector;
        bool copied;
        {
            Locked lock(&r->roomMutex);
            copied = ZelReflectorInfoConstructCopy(&reflector, &r->reflector) != nullptr;
        }
        if (copied) {
            TesmoUserSendRoomStatistics(&r->user, &reflector, "client_stats", ZelStringCStr(&text));
            ZelReflectorInfoDestruct(&reflector);
        }
    }
    ZelStringDestruct(&text);
}

ZelBool StatisticsTimer(ZelTimer *timer, void *data)
{
    auto *r = static_cast<TesmoRoomImpl *>(data);
    ZelSharedPtr room;
    if (!tesmo::WeakSelfLock(&r->self, &room)) return false;
    ZelProperties properties;
    if (ZelPropertiesConstruct(&properties, r->allocator) != nullptr) {
        EndpointOf endpoint(r);
        if (endpoint.ok() && ZelPropertiesSetSharedPtrCStr(&properties, "pointer", &room, false))
            TesmoEndpointExecuteAsync(endpoint.get(), StatisticsAsyncRun, &properties);
        ZelPropertiesDestruct(&properties);
    }
    ZelTimerStartWithCallback(timer, kStatisticsPeriod, nullptr);
    // The room's last release may come here; its destruction waits for no running callback of
    // this timer on the timer's own thread.
    ZelSharedPtrDestruct(&room);
    return false;
}

// Client-room events.

void OnEntered(ZelUser *, ZelRoom *clientRoom, uintptr_t)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomOnEnteredCallback %p %s", static_cast<void *>(r), IdText(r));
    TesmoRoomSetState_(r, TESMO_ROOMSTATE_Entered);
    if (TesmoRoomOnEntered cb = r->onEntered.load()) cb(room.handle(), TESMO_ROOMENTERRESULT_OK);
}

void OnEnterFailed(ZelUser *, ZelRoom *clientRoom, ZelInt reason, uintptr_t)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    // The client's reasons 0 to 8 are the results from Cancelled on; the log keeps its old
    // spelling of one of them.
    static constexpr const char *kNames[] = {
        "TESMO_ROOMENTERRESULT_Cancelled",      "TESMO_ROOMENTERRESULT_NoResponse", "TESMO_ROOMENTERRESULT_InvalidPassword",
        "TESMO_ROOMENTERRESULT_UnknownRoom",    "TESMO_ROOMENTERRESULT_RoomFull",   "TESMO_ROOMENTERRESULT_NotMember",
        "TESMO_ROOMENTERRESULT_Banned",         "TESMO_ROOMENTERRESULT_MiscLocalEroor", "TESMO_ROOMENTERRESULT_MiscRemoteError"};
    const bool known = reason >= 0 && reason <= 8;
    const TesmoRoomEnterResult result = known ? TesmoRoomEnterResult(reason + 1) : TESMO_ROOMENTERRESULT_MiscLocalError;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomOnEnterFailedCallback %s %p %s", kNames[known ? reason : 7], static_cast<void *>(r),
                 IdText(r));
    // A room refused while it was being made (its creation enters it on the server) has its
    // creation answered: the application would otherwise wait for it for ever.
    static constexpr TesmoUserRoomCreateResult kCreation[] = {
        TESMO_USERROOMCREATERESULT_MiscLocalError, TESMO_USERROOMCREATERESULT_NoResponse,   TESMO_USERROOMCREATERESULT_Unauthorized,
        TESMO_USERROOMCREATERESULT_NotFound,       TESMO_USERROOMCREATERESULT_MiscRemoteError, TESMO_USERROOMCREATERESULT_Unauthorized,
        TESMO_USERROOMCREATERESULT_Unauthorized,   TESMO_USERROOMCREATERESULT_MiscLocalError, TESMO_USERROOMCREATERESULT_MiscRemoteError};
    TesmoUserReportRoomCreation_(&r->user, room.handle(), kCreation[known ? reason : 7]);
    if (TesmoRoomOnEntered cb = r->onEntered.load()) cb(room.handle(), result);
}

void OnExited(ZelUser *, ZelRoom *clientRoom, ZelInt reason, uintptr_t)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    static constexpr TesmoRoomExitReason kReasons[] = {TESMO_ROOMEXITREASON_Left,         TESMO_ROOMEXITREASON_NoResponse,
                                                       TESMO_ROOMEXITREASON_ProtocolViolation, TESMO_ROOMEXITREASON_Booted,
                                                       TESMO_ROOMEXITREASON_ShuttingDown, TESMO_ROOMEXITREASON_MiscLocalError,
                                                       TESMO_ROOMEXITREASON_MiscRemoteError};
    static constexpr const char *kNames[] = {"TESMO_ROOMEXITREASON_Left",         "TESMO_ROOMEXITREASON_NoResponse",
                                             "TESMO_ROOMEXITREASON_ProtocolViolation", "TESMO_ROOMEXITREASON_Booted",
                                             "TESMO_ROOMEXITREASON_ShuttingDown", "TESMO_ROOMEXITREASON_MiscLocalError",
                                             "TESMO_ROOMEXITREASON_MiscRemoteError"};
    const int i = reason >= 0 && reason <= 6 ? reason : 5;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomOnExitedCallback %s %p %s", kNames[i], static_cast<void *>(r), IdText(r));
    TesmoRoomSetState_(r, TESMO_ROOMSTATE_Exited);
    if (TesmoRoomOnExited cb = r->onExited.load()) cb(room.handle(), kReasons[i]);
}

void OnReflectorAcquired(ZelUser *, ZelRoom *clientRoom, const ZelReflectorInfo *reflector, uintptr_t)
{
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomOnMediaReflectorAcquired: reflector %s confId %s",
                 reflector != nullptr ? ZelStringCStr(&reflector->name) : "", reflector != nullptr ? ZelStringCStr(&reflector->conferenceId) : "");
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    EndpointOf endpoint(r);
    if (!endpoint.ok()) return;
    {
        Locked lock(&r->roomMutex);
        ZelVector_ZelConnectionClear(&r->connections);
        const ZelSharedPtr *set = TesmoTransportGetDefault();
        ZelTransport *base = set != nullptr ? TesmoTransportGetTcpTransport(set) : nullptr;
        TesmoRoomReflectorPlan_ plan;
        if (base != nullptr && reflector != nullptr &&
            TesmoRoomReflectorPlanRead_(&plan, const_cast<ZelProperties *>(&reflector->properties), r->allocator)) {
            ZelTransport *replaced = nullptr;
            if (plan.webProxy) {
                ZelTransport *made =
                    TesmoTransportCreateWebProxyTransport(&plan.webProxyAddress, ZelUint16(plan.webProxyPort), &plan.webProxyAuthorization,
                                                          plan.webProxyTls, plan.webProxyTls12, base, r->allocator);
                if (made != nullptr) {
                    replaced = r->webProxyTransport;
                    r->webProxyTransport = made;
                    base = made;
                }
            }
            if (plan.proxy) {
                TesmoTransportDestroyTesmoProxyTransport(r->proxyTransport, r->allocator);
                // A proxy reached through a web proxy stands on it.
                r->proxyTransport = TesmoTransportCreateTesmoProxyTransport(set, &plan.proxyAddress, ZelUint16(plan.proxyPort), plan.proxyTls,
                                                                            plan.proxyTls12, base, r->allocator);
            }
            if (plan.turn) {
                ZelVector_ZelStringClear(&r->turnServers);
                for (ZelSizeT i = 0; i < ZelVector_ZelStringSize(&plan.turnServers); ++i) {
                    const ZelString *uri = ZelVector_ZelStringAt(&plan.turnServers, i);
                    if (ZelVector_ZelStringPushBack(&r->turnServers, uri)) TesmoTransportCreateTurnTransport(set, uri);
                }
            }
            TesmoTransportDestroyWebProxyTransport(replaced, r->allocator);
            TesmoRoomReflectorPlanDestruct_(&plan);
            if (ZelReflectorInfoAssign(&r->reflector, reflector) == nullptr)
                ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "TesmoRoomOnMediaReflectorAcquired %p reflector not kept", static_cast<void *>(r));
        }
        if (TesmoUserCreateRoomMediaConnections(&r->user, nullptr, &r->connections))
            ZelRoomCreateMediaConnections(&r->clientRoom, &r->connections);
    }
    if (TesmoRoomOnMediaRouteAcquired cb = r->onMediaRouteAcquired.load()) cb(room.handle());
}

void OnMediaEnabled(ZelUser *, ZelRoom *clientRoom, uintptr_t)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    EndpointOf endpoint(r);
    if (!endpoint.ok()) return;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomSetMaxAudioSources %p %s to %d", static_cast<void *>(r), IdText(r),
                 int(r->maxAudioSources));
    ZelRoomSetMaxAudioSources(&r->clientRoom, ZelUint32(r->maxAudioSources));
    ApplyMaxVideoSources(r, r->maxVideoSources);
    {
        Locked lock(&r->sourceCountMutex);
        r->staticSourceCount = 0;
    }
    TesmoRemoteRenderer renderer;
    TesmoRemoteSpeaker speaker;
    if (TesmoRemoteRendererConstructFromRoom(&renderer, room.handle(), r->allocator) == nullptr) {
        // Media without its sinks is no media for the application.
        if (TesmoRoomOnMediaFailed cb = r->onMediaFailed.load()) cb(room.handle(), TESMO_ROOMMEDIAFAILREASON_MiscLocalError);
        return;
    }
    if (TesmoRemoteSpeakerConstructFromRoom(&speaker, room.handle(), r->allocator) == nullptr) {
        ZelSharedPtrDestruct(&renderer);
        if (TesmoRoomOnMediaFailed cb = r->onMediaFailed.load()) cb(room.handle(), TESMO_ROOMMEDIAFAILREASON_MiscLocalError);
        return;
    }
    {
        Locked lock(&r->roomMutex);
        ZelSharedPtrDestruct(&r->remoteRenderer);
        ZelSharedPtrDestruct(&r->remoteSpeaker);
        r->remoteRenderer = renderer;
        r->remoteSpeaker = speaker;
    }
    TesmoEndpointOnRemoteRendererAdded_(endpoint.get(), &renderer, &r->user, nullptr, room.handle());
    TesmoEndpointOnRemoteSpeakerAdded_(endpoint.get(), &speaker, &r->user, nullptr, room.handle());
    // The state first: a device selected while the devices connect then finds the media enabled
    // and attaches itself (a second attachment of the same device changes nothing).
    {
        Locked lock(&r->roomMutex);
        r->state = TESMO_ROOMSTATE_MediaEnabled;
    }
    TesmoRoomConnectLocalDevices_(r, true);
    TesmoEndpointSetMediaLive(endpoint.get(), room.handle());
    if (TesmoRoomOnMediaEnabled cb = r->onMediaEnabled.load()) cb(room.handle());
    ZelTimerStart(&r->statisticsTimer, kStatisticsPeriod);
}

void ReportMediaFailed(TesmoRoomImpl *r, TesmoRoom *room, TesmoRoomMediaFailReason reason)
{
    EndpointOf endpoint(r);
    if (!endpoint.ok()) return;
    bool onTheWay;
    {
        Locked lock(&r->roomMutex);
        onTheWay = r->state == TESMO_ROOMSTATE_MediaRouteAcquiring || r->state == TESMO_ROOMSTATE_MediaRouteAcquired ||
                   r->state == TESMO_ROOMSTATE_MediaEnabling;
        if (onTheWay) r->state = TESMO_ROOMSTATE_MediaDisabled;
    }
    if (onTheWay) TesmoEndpointSetMediaGreenRoom(endpoint.get());
    if (TesmoRoomOnMediaFailed cb = r->onMediaFailed.load()) cb(room, reason);
}

void OnMediaFailed(ZelUser *, ZelRoom *clientRoom, ZelInt reason, uintptr_t)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    static constexpr const char *kNames[] = {
        "TESMO_ROOMMEDIAFAILREASON_Cancelled",  "TESMO_ROOMMEDIAFAILREASON_NoConference",
        "TESMO_ROOMMEDIAFAILREASON_SignalingConnectionLost -", "TESMO_ROOMMEDIAFAILREASON_MediaConnectionLost -",
        "TESMO_ROOMMEDIAFAILREASON_MiscLocalError", "TESMO_ROOMMEDIAFAILREASON_MiscRemoteError"};
    const int i = reason >= 0 && reason <= 5 ? reason : 4;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomOnMediaFailed %s %p %s", kNames[i], static_cast<void *>(r), IdText(r));
    ReportMediaFailed(r, room.handle(), TesmoRoomMediaFailReason(i));
}

// Media gone: the sinks are taken down and announced gone, the video sources set to none.
void Teardown(TesmoRoomImpl *r, TesmoRoom *room, TesmoRoomMediaDisableReason reason)
{
    TesmoRoomConnectLocalDevices_(r, false);
    {
        EndpointOf endpoint(r);
        ReleaseSinks(r, endpoint.ok(), endpoint.get(), room);
    }
    // No video while there is no media; the application's maximum stays stored for the next
    // enable, which applies it again.
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomSetMaxVideoSources %p %s to %d", static_cast<void *>(r), IdText(r), 0);
    ZelRoomSetMaxVideoSources(&r->clientRoom, 0);
    ZelRoomSetMaxSinkCount(&r->clientRoom, 0);
    TesmoRoomNotifyMaxRemoteSources_(r, 0);
    ZelTimerStop(&r->statisticsTimer);
    {
        EndpointOf endpoint(r);
        if (endpoint.ok()) TesmoEndpointSetMediaGreenRoom(endpoint.get());
    }
    if (TesmoRoomOnMediaDisabled cb = r->onMediaDisabled.load()) cb(room, reason);
}

void OnMediaDisabled(ZelUser *, ZelRoom *clientRoom, ZelInt reason, uintptr_t)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    static constexpr const char *kNames[] = {
        "TESMO_ROOMMEDIADISABLEREASON_Disabled",           "TESMO_ROOMMEDIADISABLEREASON_SignalingConnectionLost",
        "TESMO_ROOMMEDIADISABLEREASON_MediaConnectionLost", "TESMO_ROOMMEDIADISABLEREASON_Booted",
        "TESMO_ROOMMEDIADISABLEREASON_SessionTerminated",  "TESMO_ROOMMEDIADISABLEREASON_ServerShuttingDown",
        "TESMO_ROOMMEDIADISABLEREASON_ConferenceDestroyed", "TESMO_ROOMMEDIADISABLEREASON_MiscLocalError",
        "TESMO_ROOMMEDIADISABLEREASON_MiscRemoteError"};
    const int i = reason >= 0 && reason <= 8 ? reason : 7;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomOnMediaDisabled %s %p %s", kNames[i], static_cast<void *>(r), IdText(r));
    {
        Locked lock(&r->roomMutex);
        if (r->state != TESMO_ROOMSTATE_MediaEnabled && r->state != TESMO_ROOMSTATE_MediaDisabling) return;
        r->state = TESMO_ROOMSTATE_MediaDisabled;
    }
    Teardown(r, room.handle(), TesmoRoomMediaDisableReason(i));
}

void OnWatchdogExpired(ZelUser *, ZelRoom *clientRoom, ZelInt kind, uintptr_t)
{
    RoomOf room(clientRoom);
    TesmoRoomImpl *r = room.impl();
    if (r == nullptr) return;
    TesmoRoomMediaDisableReason reason = TESMO_ROOMMEDIADISABLEREASON_MiscLocalError;
    if (kind == 0) {
        reason = TESMO_ROOMMEDIADISABLEREASON_SignalingConnectionLost;
        ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoRoomOnWatchdogExpiredCallback %p Status %s", static_cast<void *>(r),
                      "TESMO_ROOMMEDIADISABLEREASON_SignalingConnectionLost");
    } else if (kind == 1) {
        reason = TESMO_ROOMMEDIADISABLEREASON_MediaConnectionLost;
        ZEL_LOG_DEBUG(tesmoClientLogCategory, kFile, "TesmoRoomOnWatchdogExpiredCallback %p Status %s", static_cast<void *>(r),
                      "TESMO_ROOMMEDIADISABLEREASON_MediaConnectionLost");
    }
    {
        Locked lock(&r->roomMutex);
        if (r->state != TESMO_ROOMSTATE_MediaEnabled) return;
        r->state = TESMO_ROOMSTATE_MediaDisabled;
    }
    if (!ZelRoomDisableMedia(&r->clientRoom)) {
        Locked lock(&r->roomMutex);
        r->state = TESMO_ROOMSTATE_MediaEnabled;
        return;
    }
    Teardown(r, room.handle(), reason);
}

template <typename F> ZelUserRaisedCallback Raised(F f) { return reinterpret_cast<ZelUserRaisedCallback>(f); }

} // namespace

void TesmoRoomReportMediaFailed_(TesmoRoom *room, TesmoRoomMediaFailReason reason)
{
    if (TesmoRoomImpl *r = Impl(room)) ReportMediaFailed(r, room, reason);
}

void TesmoRoomInstallClientCallbacks_(ZelUserCallbacks *callbacks)
{
    // Every room of a user writes the same entries; the stores are atomic for the client room's
    // threads that read them.
    const auto store = [](ZelUserRaisedCallback *slot, ZelUserRaisedCallback value) {
        std::atomic_ref<ZelUserRaisedCallback>(*slot).store(value, std::memory_order_release);
    };
    store(&callbacks->roomEntered, Raised(OnEntered));
    store(&callbacks->roomEnterFailed, Raised(OnEnterFailed));
    store(&callbacks->roomExited, Raised(OnExited));
    store(&callbacks->reflectorAcquired, Raised(OnReflectorAcquired));
    store(&callbacks->mediaEnabled, Raised(OnMediaEnabled));
    store(&callbacks->mediaEnableFailed, Raised(OnMediaFailed));
    store(&callbacks->mediaDisabled, Raised(OnMediaDisabled));
    store(&callbacks->watchdogExpired, Raised(OnWatchdogExpired));
}

TesmoRoom *TesmoRoomConstructExisting(TesmoRoom *room, const TesmoUser *user, const char *address, const ZelString *creationKey,
                                      ZelAllocator *allocator)
{
    return Construct(room, user, address, creationKey, allocator, Kind::Existing);
}

TesmoRoom *TesmoRoomConstructFromId(TesmoRoom *room, const TesmoUser *user, const char *id, const ZelString *creationKey,
                                    ZelAllocator *allocator)
{
    return Construct(room, user, id, creationKey, allocator, Kind::FromId);
}

TesmoRoom *TesmoRoomConstructIncoming(TesmoRoom *room, const TesmoUser *user, ZelRoom *clientRoom, ZelAllocator *allocator)
{
    ZelSharedPtrConstructEmpty(room);
    if (user == nullptr || ZelSharedPtrGet(user) == nullptr || clientRoom == nullptr || ZelSharedPtrIsEmpty(&clientRoom->core)) return nullptr;
    if (allocator == nullptr) allocator = ZelMallocAllocatorGetDefault();
    ZelString none;
    ZelStringConstructDefault(&none, allocator);
    TesmoRoom *result = tesmo::ConstructObject<TesmoRoomImpl, TesmoRoomImplDestruct>(
        room, allocator, [&](TesmoRoomImpl *r, ZelSharedPtr *h) { return Build(r, h, user, clientRoom, &none); });
    ZelStringDestruct(&none);
    return result;
}

TesmoRoom *TesmoRoomConstructTopic(TesmoRoom *room, const TesmoUser *user, const char *name, const char *description,
                                   const ZelString *creationKey, ZelAllocator *allocator)
{
    return Construct(room, user, name, creationKey, allocator, Kind::Topic, description);
}

void TesmoRoomSetMaxAudioSources_(TesmoRoom *room, ZelUint32 count)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return;
    bool enabled;
    {
        Locked lock(&r->roomMutex);
        r->maxAudioSources = count > ZelUint32(INT32_MAX) ? INT32_MAX : ZelInt32(count);
        enabled = r->state == TESMO_ROOMSTATE_MediaEnabled;
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomSetMaxAudioSources %p %s to %d", static_cast<void *>(r), IdText(r), int(count));
    if (enabled) ZelRoomSetMaxAudioSources(&r->clientRoom, count);
}

TesmoRoom *TesmoRoomConstructConversation(TesmoRoom *room, const TesmoUser *user, const ZelVector_ZelString *memberIds,
                                          const ZelString *creationKey, ZelAllocator *allocator)
{
    if (memberIds == nullptr) {
        ZelSharedPtrConstructEmpty(room);
        return nullptr;
    }
    return Construct(room, user, "", creationKey, allocator, Kind::Conversation, nullptr, memberIds);
}

TesmoRoomImpl *TesmoRoomGetImpl_(const TesmoRoom *room) { return Impl(room); }

void TesmoRoomSetType_(TesmoRoom *room, TesmoRoomType type)
{
    TesmoRoomImpl *r = Impl(room);
    Locked lock(&r->roomMutex);
    r->roomType = type;
}

TesmoRoomType TesmoRoomGetType_(const TesmoRoom *room)
{
    TesmoRoomImpl *r = Impl(room);
    Locked lock(&r->roomMutex);
    return TesmoRoomType(r->roomType);
}

ZelBool TesmoRoomSetMemberIds(TesmoRoom *room, const ZelVector_ZelString *memberIds)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || memberIds == nullptr) return false;
    // Built beside the old list, so that a refusal leaves it whole.
    ZelVector_ZelString copy;
    ZelVector_ZelStringConstruct(&copy, r->allocator);
    bool ok = ZelVector_ZelStringAssign(&copy, memberIds) != nullptr;
    if (ok) {
        Locked lock(&r->roomMutex);
        ok = ZelVector_ZelStringSwap(&r->memberIds, &copy);
    }
    ZelVector_ZelStringDestruct(&copy);
    return ok;
}

ZelBool TesmoRoomGetMemberIds_(TesmoRoom *room, ZelVector_ZelString *memberIds)
{
    TesmoRoomImpl *r = Impl(room);
    Locked lock(&r->roomMutex);
    for (const ZelString *m = r->memberIds.begin; m != r->memberIds.end; ++m)
        if (!ZelVector_ZelStringPushBack(memberIds, m)) return false;
    return true;
}

ZelBool TesmoRoomUpdateVideoSinkConstraints(TesmoRoom *room, const ZelVideoSinkConstraints *constraints)
{
    TesmoRoomImpl *r = Impl(room);
    if (r != nullptr) ZelRoomUpdateVideoSinkConstraints(&r->clientRoom, constraints);
    return true;
}

ZelBool TesmoRoomProcessVideoSinkConstraintsAfterRenderingUpdate(TesmoRoom *room)
{
    TesmoRoomImpl *r = Impl(room);
    return r != nullptr && ZelRoomProcessVideoSinkConstraintsAfterRenderingUpdate(&r->clientRoom);
}

ZelBool TesmoRoomRemoveVideoSinkConstraints(TesmoRoom *room, const ZelVideoSinkKey *key)
{
    TesmoRoomImpl *r = Impl(room);
    if (r != nullptr) ZelRoomRemoveVideoSinkConstraints(&r->clientRoom, key);
    return true;
}

void TesmoRoomUpdateStaticSourceCount_(TesmoRoom *room, ZelBool increase)
{
    TesmoRoomImpl *r = Impl(room);
    Locked lock(&r->sourceCountMutex);
    if (increase) {
        ++r->staticSourceCount;
    } else if (r->staticSourceCount == 0) {
        ZEL_LOG_WARNING(tesmoClientLogCategory, kFile, "Currently static source count is invalid");
    } else {
        --r->staticSourceCount;
    }
}

ZelUint32 TesmoRoomGetStaticSourceCount_(TesmoRoom *room)
{
    TesmoRoomImpl *r = Impl(room);
    Locked lock(&r->sourceCountMutex);
    return r->staticSourceCount;
}

ZelBool TesmoRoomGetStats(TesmoRoom *room, TesmoRoomStats *stats)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr || stats == nullptr) return false;
    FillId(r);
    ZelRoom *client = &r->clientRoom;
    {
        Locked lock(&r->roomMutex);
        ZelStringAssign(&stats->id, &r->id);
        stats->maxVideoSources = ZelUint32(r->maxRemoteSources);
        ZelStringAssign(&stats->reflectorId, &r->reflector.name);
        ZelStringAssign(&stats->conferenceId, &r->reflector.conferenceId);
    }
    stats->staticSources = TesmoRoomGetStaticSourceCount_(room);
    TesmoRoomFillSessionStats_(&ZelRoomGetImpl(client)->session, stats);
    // The participants, then the generations: one lock after the other, never both.
    ZelVector_TesmoParticipant participants;
    ZelVector_TesmoParticipantConstruct(&participants, r->allocator);
    TesmoRoomGetParticipants(room, &participants);
    for (const TesmoParticipant *p = participants.begin; p != participants.end; ++p) {
        TesmoParticipantStats one;
        TesmoParticipantStatsConstruct(&one, stats->id.allocator);
        if (TesmoParticipantGetStats(p, &one)) ZelVector_TesmoParticipantStatsPushBack(&stats->participantStats, &one);
        TesmoParticipantStatsDestruct(&one);
    }
    ZelVector_TesmoParticipantDestruct(&participants);
    {
        Locked lock(&r->selectionMutex);
        ZelVector_TesmoParticipantGenerationStatsAssign(&stats->participantGenerationStats, &r->generationStats);
    }
    TesmoRoomCalculateAvailableResourcesChanged(room, stats);
    return true;
}

ZelBool TesmoRoomReflectorPlanRead_(TesmoRoomReflectorPlan_ *plan, ZelProperties *properties, ZelAllocator *allocator)
{
    *plan = TesmoRoomReflectorPlan_{};
    ZelStringConstructDefault(&plan->webProxyAddress, allocator);
    ZelStringConstructDefault(&plan->webProxyAuthorization, allocator);
    ZelStringConstructDefault(&plan->proxyAddress, allocator);
    ZelVector_ZelStringConstruct(&plan->turnServers, allocator);
    if (properties == nullptr) return true;
    // A member of another type (or one that cannot be copied) leaves that part unbuilt.
    plan->webProxy = (Present(properties, "WEBPROXY_ONTLS") || Present(properties, "WEBPROXY_ONTLS12")) &&
                     IntMember(properties, "WEBPROXY_PORT", &plan->webProxyPort) &&
                     StringMember(properties, "WEBPROXY_ADDR", &plan->webProxyAddress) &&
                     StringMember(properties, "WEBPROXY_AUTH", &plan->webProxyAuthorization);
    if (plan->webProxy) {
        plan->webProxyTls = Flag(properties, "WEBPROXY_ONTLS");
        plan->webProxyTls12 = Flag(properties, "WEBPROXY_ONTLS12");
    }
    plan->proxy = (Present(properties, "PROXY_ONTLS") || Present(properties, "PROXY_ONTLS12")) &&
                  IntMember(properties, "PROXY_PORT", &plan->proxyPort) && StringMember(properties, "PROXY_ADDR", &plan->proxyAddress);
    if (plan->proxy) {
        plan->proxyTls = Flag(properties, "PROXY_ONTLS");
        plan->proxyTls12 = Flag(properties, "PROXY_ONTLS12");
    }
    ZelProperties *turn = ZelPropertiesGetPropertiesCStr(properties, "turn");
    if (turn == nullptr) return true;
    plan->turn = true;
    ZelVector_ZelString names;
    ZelVector_ZelStringConstruct(&names, allocator);
    bool ok = ZelPropertiesGetNames(turn, &names);
    for (ZelSizeT i = 0; ok && i < ZelVector_ZelStringSize(&names); ++i) {
        const ZelPropertyValue *v = ZelPropertiesGetPropertyConstCStr(turn, ZelStringCStr(ZelVector_ZelStringAt(&names, i)));
        if (v == nullptr || ZelPropertyValueGetType(v) != ZEL_PROPERTY_TYPE_string) continue;
        ok = ZelVector_ZelStringPushBack(&plan->turnServers, ZelPropertyValueGetString(const_cast<ZelPropertyValue *>(v)));
    }
    ZelVector_ZelStringDestruct(&names);
    if (!ok) {
        TesmoRoomReflectorPlanDestruct_(plan);
        TesmoRoomReflectorPlanRead_(plan, nullptr, allocator);
    }
    return ok;
}

void TesmoRoomReflectorPlanDestruct_(TesmoRoomReflectorPlan_ *plan)
{
    ZelVector_ZelStringDestruct(&plan->turnServers);
    ZelStringDestruct(&plan->proxyAddress);
    ZelStringDestruct(&plan->webProxyAuthorization);
    ZelStringDestruct(&plan->webProxyAddress);
}

const ZelString *TesmoRoomGetCreationKey_(const TesmoRoom *room) { return &Impl(room)->creationKey; }

ZelBool TesmoRoomSetState_(TesmoRoomImpl *r, TesmoRoomState state)
{
    EndpointOf endpoint(r);
    if (!endpoint.ok()) return false;
    Locked lock(&r->roomMutex);
    r->state = state;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomSetState %s %p %s", kStateNames[state], static_cast<void *>(r), IdText(r));
    return true;
}

void TesmoRoomTerminate_(TesmoRoomImpl *r)
{
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomTerminate");
    ZelRoomTerminate(&r->clientRoom);
    FillId(r);
    ZelString id;
    {
        Locked lock(&r->roomMutex);
        if (ZelStringConstructCopy(&id, &r->id) == nullptr) return;
    }
    TesmoUserRemoveRoom_(&r->user, &r->self.core, &id);
    ZelStringDestruct(&id);
}

TesmoRemoteRenderer *TesmoRemoteRendererConstructFromRoom(TesmoRemoteRenderer *renderer, TesmoRoom *room, ZelAllocator *allocator)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) {
        ZelSharedPtrConstructEmpty(renderer);
        return nullptr;
    }
    FillId(r);
    if (TesmoRemoteRendererConstruct_(renderer, &r->id, allocator) == nullptr) return nullptr;
    TesmoRemoteRendererSetOwner_(renderer, &r->self.core, true);
    TesmoRemoteRendererSetSourceMaker_(renderer, MakeRoomSource, const_cast<ZelSharedPtr *>(TesmoRemoteRendererGetRoom(renderer)));
    return renderer;
}

TesmoRemoteSpeaker *TesmoRemoteSpeakerConstructFromRoom(TesmoRemoteSpeaker *speaker, TesmoRoom *room, ZelAllocator *allocator)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) {
        ZelSharedPtrConstructEmpty(speaker);
        return nullptr;
    }
    FillId(r);
    if (TesmoRemoteSpeakerConstruct_(speaker, &r->id, allocator) == nullptr) return nullptr;
    TesmoRemoteSpeakerSetOwner_(speaker, &r->self.core, true);
    TesmoRemoteSpeakerSetSourceMaker_(speaker, MakeRoomSource, const_cast<ZelSharedPtr *>(TesmoRemoteSpeakerGetRoom(speaker)));
    return speaker;
}

extern "C" {

ZelBool TesmoRoomEnter(TesmoRoom *room, TesmoRoomOnEntered onEntered, TesmoRoomOnExited onExited)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomEnter %p %s", static_cast<void *>(r), IdText(r));
    ZelInt32 previous;
    {
        Locked lock(&r->roomMutex);
        previous = r->state;
        if (previous == TESMO_ROOMSTATE_Entering || previous == TESMO_ROOMSTATE_Entered) return false;
    }
    r->onEntered.store(onEntered);
    r->onExited.store(onExited);
    TesmoRoomSetState_(r, TESMO_ROOMSTATE_Entering);
    // The client room's answer: a refused entry puts the state back, so that it can be retried.
    const ZelBool entered = ZelRoomEnter(&r->clientRoom);
    if (!entered) {
        Locked lock(&r->roomMutex);
        if (r->state == TESMO_ROOMSTATE_Entering) r->state = previous;
    }
    return entered;
}

ZelBool TesmoRoomAcceptIncoming(TesmoRoom *room, TesmoRoomOnEntered onEntered, TesmoRoomOnExited onExited)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomAcceptIncoming %p %s", static_cast<void *>(r), IdText(r));
    r->onEntered.store(onEntered);
    r->onExited.store(onExited);
    FillId(r);
    ZelString id;
    {
        Locked lock(&r->roomMutex);
        if (ZelStringConstructCopy(&id, &r->id) == nullptr) return false;
    }
    // The room the invitation made is the user's from now on.
    TesmoUserAddRoom_(&r->user, room, &id);
    ZelStringDestruct(&id);
    TesmoRoomSetState_(r, TESMO_ROOMSTATE_Entering);
    return ZelRoomEnter(&r->clientRoom);
}

ZelBool TesmoRoomRejectIncoming(TesmoRoom *room)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomRejectIncoming %p %s", static_cast<void *>(r), IdText(r));
    TesmoRoomSetState_(r, TESMO_ROOMSTATE_Exited);
    return ZelRoomRejectIncoming(&r->clientRoom);
}

ZelBool TesmoRoomLeave(TesmoRoom *room)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomLeave %p %s", static_cast<void *>(r), IdText(r));
    const ZelInt32 state = State(r);
    if (state == TESMO_ROOMSTATE_Exiting || state == TESMO_ROOMSTATE_Exited) return false;
    TesmoRoomSetState_(r, TESMO_ROOMSTATE_Exiting);
    return ZelRoomLeave(&r->clientRoom);
}

ZelBool TesmoRoomAcquireMediaRoute(TesmoRoom *room, TesmoRoomOnMediaRouteAcquired onMediaRouteAcquired)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomAcquireMediaRoute %p %s", static_cast<void *>(r), IdText(r));
    {
        Locked lock(&r->roomMutex);
        if (r->state == TESMO_ROOMSTATE_MediaRouteAcquiring || r->state == TESMO_ROOMSTATE_MediaRouteAcquired) return false;
        // Stored first: the answer may come before the client room returns.
        r->onMediaRouteAcquired.store(onMediaRouteAcquired);
        if (!ZelRoomAcquireMediaRoute(&r->clientRoom)) return false;
    }
    TesmoRoomSetState_(r, TESMO_ROOMSTATE_MediaRouteAcquiring);
    return true;
}

ZelBool TesmoRoomEnableMedia(TesmoRoom *room, TesmoRoomOnMediaEnabled onMediaEnabled, TesmoRoomOnMediaFailed onMediaFailed,
                             TesmoRoomOnMediaDisabled onMediaDisabled)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    EndpointOf endpoint(r);
    if (!endpoint.ok()) return false;
    ZelInt32 previous;
    {
        Locked lock(&r->roomMutex);
        previous = r->state;
        if (previous == TESMO_ROOMSTATE_MediaEnabling || previous == TESMO_ROOMSTATE_MediaEnabled) return false;
        r->state = TESMO_ROOMSTATE_MediaEnabling;
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomEnableMedia %p %s", static_cast<void *>(r), IdText(r));
    r->onMediaEnabled.store(onMediaEnabled);
    r->onMediaFailed.store(onMediaFailed);
    r->onMediaDisabled.store(onMediaDisabled);
    ZelBool started;
    {
        Locked lock(&r->roomMutex);
        const bool route = ZelVector_ZelConnectionSize(&r->connections) != 0 && ZelStringLength(&r->reflector.conferenceId) != 0;
        started = route ? ZelRoomStartMedia(&r->clientRoom, &r->reflector, &r->connections)
                        : ZelRoomStartMedia(&r->clientRoom, nullptr, nullptr);
    }
    if (!started) {
        Locked lock(&r->roomMutex);
        if (r->state == TESMO_ROOMSTATE_MediaEnabling) r->state = previous;
    }
    return started;
}

ZelBool TesmoRoomDisableMedia(TesmoRoom *room)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    EndpointOf endpoint(r);
    if (!endpoint.ok()) return false;
    ZelInt32 previous;
    {
        Locked lock(&r->roomMutex);
        previous = r->state;
        if (previous == TESMO_ROOMSTATE_MediaDisabling || previous == TESMO_ROOMSTATE_MediaDisabled) return false;
        r->state = TESMO_ROOMSTATE_MediaDisabling;
    }
    ZEL_LOG_INFO(tesmoClientLogCategory, kFile, "TesmoRoomDisableMedia %p %s", static_cast<void *>(r), IdText(r));
    if (ZelRoomDisableMedia(&r->clientRoom)) return true;
    // Refused: nothing is being disabled, and the caller hears so.
    Locked lock(&r->roomMutex);
    if (r->state == TESMO_ROOMSTATE_MediaDisabling) r->state = previous;
    return false;
}

void TesmoRoomTerminate(TesmoRoom *room)
{
    if (TesmoRoomImpl *r = Impl(room)) TesmoRoomTerminate_(r);
}

TesmoRoomState TesmoRoomGetState(const TesmoRoom *room)
{
    TesmoRoomImpl *r = Impl(room);
    return r == nullptr ? TESMO_ROOMSTATE_Exited : TesmoRoomState(State(r));
}

ZelBool TesmoRoomSetMaxVideoSources(TesmoRoom *room, ZelUint32 count)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return false;
    const ZelInt32 stored = count > ZelUint32(INT32_MAX) ? INT32_MAX : ZelInt32(count);
    {
        Locked lock(&r->roomMutex);
        r->maxVideoSources = stored;
    }
    ApplyMaxVideoSources(r, stored);
    return true;
}

// This platform has no statistics dialog: nothing is shown or hidden, and both answer false.
ZelBool TesmoRoomShowStatisticsDialog(TesmoRoom *room)
{
    TesmoRoomImpl *r = Impl(room);
    return r != nullptr && ZelStatisticsDialogShow(&r->statisticsProvider);
}

ZelBool TesmoRoomHideStatisticsDialog(TesmoRoom *room)
{
    TesmoRoomImpl *r = Impl(room);
    return r != nullptr && ZelStatisticsDialogHide(&r->statisticsProvider);
}

const ZelString *TesmoRoomGetId(TesmoRoom *room)
{
    TesmoRoomImpl *r = Impl(room);
    if (r == nullptr) return nullptr;
    FillId(r);
    return &r->id;
}

void TesmoRoomSetUserData(TesmoRoom *room, void *userData) { Impl(room)->userData = userData; }

void *TesmoRoomGetUserData(const TesmoRoom *room) { return Impl(room)->userData; }

} // extern "C"
