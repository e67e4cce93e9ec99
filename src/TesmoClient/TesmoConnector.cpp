// The connector: its record over its own endpoint, and the road of one connection (login, room,
// entry, media route, media) with its teardown walked back step by step under a watchdog.
#include "TesmoClient/Internal/TesmoConnectorInternal.h"

#include "Os/ZelLog.h"
#include "Os/ZelProperties.h"
#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/Internal/TesmoTransportSet.h"
#include "TesmoClient/Internal/TesmoUserInternal.h"

namespace {

constexpr char kFile[] = "TesmoClient/TesmoConnector";
// The label given to WeakSelfRelease both when a half-built connector is undone and when a
// finished one is destructed.
constexpr char kWeakRelease[] = "ZelWeakPtr_TesmoConnectorImplDecWeakCount_";
// How long a disconnect waits for the room or the user to answer before Watchdog ends the
// connection without them.
constexpr ZelTime kWatchdog = 10000000000LL;

using tesmo::Locked;

// Takes a null handle as well, so the functions below need one test of the result to cover a null
// handle and a handle without a record.
TesmoConnectorImpl *Impl(const TesmoConnector *c) { return c == nullptr ? nullptr : static_cast<TesmoConnectorImpl *>(ZelSharedPtrGet(c)); }

// The connector of a user's or room's event, through the user data word both carry: a strong
// handle for the call, empty once the connector is being destroyed.
class ConnectorOf : public tesmo::StrongOf<TesmoConnectorImpl> {
public:
    // The word must point at a tesmo::WeakSelf. Connect and OnRoomCreated put &c->self there; any
    // other value in a user's or room's user data would be misread here.
    explicit ConnectorOf(void *userData) : StrongOf(static_cast<const tesmo::WeakSelf *>(userData)) {}
};

// The lock keeps the change from falling between another thread's check of the state and its
// action on it, as in OnLoginComplete. Plain readers such as TesmoConnectorGetState use the atomic
// without the lock.
void SetState(TesmoConnectorImpl *c, TesmoConnectorState state)
{
    Locked lock(&c->mutex);
    c->state.store(state);
}

// An event of a user or room the connector no longer holds (its connection ended before the
// event came) belongs to no connection.
bool Current(TesmoConnectorImpl *c, const ZelSharedPtr *object, const ZelSharedPtr *held)
{
    // The mutex is recursive, so this may be called with it held, as Connect does. Called without
    // it, the answer may be out of date on return, and a caller that goes on to change the
    // connection must check again under its own lock.
    Locked lock(&c->mutex);
    return !ZelSharedPtrIsEmpty(held) && ZelSharedPtrGet(object) == ZelSharedPtrGet(held);
}

// Called without the connector's lock, since the application's callback runs here. The application
// hears the failure first; the disconnect then takes down whatever had been built and reports
// through onDisconnected when it reaches Ready.
void Fail(TesmoConnector *connector, TesmoConnectorImpl *c, TesmoConnectorFailReason reason)
{
    if (TesmoConnectorOnFailure cb = c->onFailure.load()) cb(connector, reason);
    TesmoConnectorDisconnect_(connector, TESMO_CONNECTORDISCONNECTREASON_MiscError);
}

// Empties the string but leaves it constructed, so the next Connect can assign to it.
void Clear(ZelString *s) { ZelStringEraseN(s, 0, ZelStringLength(s)); }

// The task that ReleaseUser queues: it finds the user under the same "pointer" key that
// ReleaseUser wrote. The cast is needed because the getter returns a const handle while the
// termination takes a mutable one.
void TerminateUser_(ZelProperties *properties)
{
    if (ZelSharedPtr *user = const_cast<ZelSharedPtr *>(ZelPropertiesGetSharedPtrCStr(properties, "pointer")))
        TesmoUserTerminate(user);
}

// The user goes on the endpoint's work thread: this may run inside one of the user's own
// callbacks, or on the timer thread, where its client user cannot be destroyed.
// The connector's user handle, taken out under the connector's lock and let go once the owner
// has left it (Released goes after the lock): the last handle's release ends the user there and
// then, and that end takes the user's own locks, which its service's callbacks hold while they
// come into this connector.
struct Released {
    TesmoUser user;
    // Starts empty, so the destructor is right on the paths that never reach ReleaseUser.
    Released() { ZelSharedPtrConstructEmpty(&user); }
    ~Released() { ZelSharedPtrDestruct(&user); }
    // A copy would carry the same use count and release it a second time.
    Released(const Released &) = delete;
    Released &operator=(const Released &) = delete;
};

// The caller holds c->mutex and must declare released before its scoped lock: locals are destroyed
// in reverse order, so the mutex is then given back before the user handle goes.
void ReleaseUser(TesmoConnectorImpl *c, Released *released)
{
    if (ZelSharedPtrIsEmpty(&c->user)) return;
    ZelProperties properties;
    // If the properties cannot be made or filled, no termination is queued; the handle is moved
    // out below all the same, so the connector never keeps the user.
    if (ZelPropertiesConstruct(&properties, c->allocator) != nullptr) {
        if (ZelPropertiesSetSharedPtrCStr(&properties, "pointer", &c->user, false))
            TesmoEndpointExecuteAsync(&c->endpoint, TerminateUser_, &properties);
        ZelPropertiesDestruct(&properties);
    }
    ZelSharedPtrDestruct(&released->user);
    // A move by plain copy: the use count passes to released unchanged, so c->user is then made
    // empty rather than destructed. Destructing it would drop a count that released now owns.
    released->user = c->user;
    ZelSharedPtrConstructEmpty(&c->user);
}

// Starts the wait for the answer to one teardown step. Disconnect calls it after giving the mutex
// back.
void Arm(TesmoConnectorImpl *c) { ZelTimerStart(&c->watchdog, kWatchdog); }

// Room handlers.

TesmoConnectorFailReason EnterFailure(TesmoRoomEnterResult r)
{
    switch (r) {
    case TESMO_ROOMENTERRESULT_NoResponse: return TESMO_CONNECTORFAILREASON_NoResponseFromResource;
    // A wrong password and an unknown room reach the application as the same reason, so it cannot
    // tell them apart.
    case TESMO_ROOMENTERRESULT_InvalidPassword:
    case TESMO_ROOMENTERRESULT_UnknownRoom: return TESMO_CONNECTORFAILREASON_InvalidResourceId;
    case TESMO_ROOMENTERRESULT_RoomFull: return TESMO_CONNECTORFAILREASON_ResourceFull;
    case TESMO_ROOMENTERRESULT_NotMember: return TESMO_CONNECTORFAILREASON_NotMember;
    case TESMO_ROOMENTERRESULT_Banned: return TESMO_CONNECTORFAILREASON_Banned;
    case TESMO_ROOMENTERRESULT_MiscLocalError: return TESMO_CONNECTORFAILREASON_MiscLocalError;
    case TESMO_ROOMENTERRESULT_MiscRemoteError: return TESMO_CONNECTORFAILREASON_MiscRemoteError;
    default: return TESMO_CONNECTORFAILREASON_MiscError;
    }
}

// The last step of the way up. TesmoRoomEnableMedia was given this handler, and it is the one
// place where the application is told of success.
void OnMediaEnabled(TesmoRoom *room)
{
    ConnectorOf connector(TesmoRoomGetUserData(room));
    // Holds a strong handle until the handler returns, so the record cannot go away under c, even
    // if the application lets its own handle go inside onSuccess.
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    if (!Current(c, room, &c->room)) return;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorConnected Sucessfully");
    // Set before the callback, so an application that calls TesmoConnectorSendChatMessage from
    // onSuccess is not turned away for its state.
    SetState(c, TESMO_CONNECTORSTATE_Connected);
    if (TesmoConnectorOnSuccess cb = c->onSuccess.load()) cb(connector.handle());
}

// The state is EnablingMedia when the media fails on the way up, so the disconnect in Fail starts
// by leaving the room.
void OnMediaFailed(TesmoRoom *room, TesmoRoomMediaFailReason)
{
    ConnectorOf connector(TesmoRoomGetUserData(room));
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    if (!Current(c, room, &c->room)) return;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnMediaFailed");
    Fail(connector.handle(), c, TESMO_CONNECTORFAILREASON_MediaFailed);
}

// Serves two cases: media that ended by itself, and the answer to the TesmoRoomDisableMedia a
// teardown is waiting for. In the second case the state already stands at EnablingMedia, so the
// Disconnect below goes on with leaving the room, and the reason recorded when the teardown began
// is kept over the one mapped here.
void OnMediaDisabled(TesmoRoom *room, TesmoRoomMediaDisableReason reason)
{
    ConnectorOf connector(TesmoRoomGetUserData(room));
    if (connector.impl() == nullptr || !Current(connector.impl(), room, &connector.impl()->room)) return;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnMediaDisabled");
    TesmoConnectorDisconnectReason mapped;
    switch (reason) {
    case TESMO_ROOMMEDIADISABLEREASON_Disabled: mapped = TESMO_CONNECTORDISCONNECTREASON_Disconnected; break;
    case TESMO_ROOMMEDIADISABLEREASON_SignalingConnectionLost:
    case TESMO_ROOMMEDIADISABLEREASON_MediaConnectionLost:
    case TESMO_ROOMMEDIADISABLEREASON_SessionTerminated: mapped = TESMO_CONNECTORDISCONNECTREASON_ConnectionLost; break;
    case TESMO_ROOMMEDIADISABLEREASON_Booted:
    case TESMO_ROOMMEDIADISABLEREASON_ServerShuttingDown:
    case TESMO_ROOMMEDIADISABLEREASON_ConferenceDestroyed: mapped = TESMO_CONNECTORDISCONNECTREASON_Terminated; break;
    case TESMO_ROOMMEDIADISABLEREASON_MiscLocalError: mapped = TESMO_CONNECTORDISCONNECTREASON_MiscLocalError; break;
    case TESMO_ROOMMEDIADISABLEREASON_MiscRemoteError: mapped = TESMO_CONNECTORDISCONNECTREASON_MiscRemoteError; break;
    default: mapped = TESMO_CONNECTORDISCONNECTREASON_MiscError; break;
    }
    TesmoConnectorDisconnect_(connector.handle(), mapped);
}

// Runs once the room has its media route, and asks for the media itself, the last request on the
// way to Connected.
void OnMediaRouteAcquired(TesmoRoom *room)
{
    ConnectorOf connector(TesmoRoomGetUserData(room));
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    if (!Current(c, room, &c->room)) return;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnector Media Route Acquired");
    // The state goes first: media may be enabled before the call returns.
    SetState(c, TESMO_CONNECTORSTATE_EnablingMedia);
    if (!TesmoRoomEnableMedia(room, OnMediaEnabled, OnMediaFailed, OnMediaDisabled)) {
        // Taken back because no media was started. The teardown in Fail then begins at
        // ConnectingToResource, which terminates the room at once instead of asking for a leave
        // and waiting for the answer.
        SetState(c, TESMO_CONNECTORSTATE_ConnectingToResource);
        ZEL_LOG_ERROR(tesmoConnectorLogCategory, kFile, "TesmoConnectorFailedEnableMedia");
        Fail(connector.handle(), c, TESMO_CONNECTORFAILREASON_MediaNotEnabled);
    }
}

// Like OnMediaDisabled, this is both a report that the room was lost and the answer to
// TesmoRoomLeave. For the answer the state already stands at ConnectingToResource, so the
// Disconnect below goes on to terminate the room and log the user out.
void OnExited(TesmoRoom *room, TesmoRoomExitReason reason)
{
    ConnectorOf connector(TesmoRoomGetUserData(room));
    if (connector.impl() == nullptr || !Current(connector.impl(), room, &connector.impl()->room)) return;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnExited");
    TesmoConnectorDisconnectReason mapped;
    switch (reason) {
    case TESMO_ROOMEXITREASON_Left: mapped = TESMO_CONNECTORDISCONNECTREASON_Disconnected; break;
    case TESMO_ROOMEXITREASON_ConnectionLost:
    case TESMO_ROOMEXITREASON_SessionConnectionLost:
    case TESMO_ROOMEXITREASON_MembershipConnectionLost: mapped = TESMO_CONNECTORDISCONNECTREASON_ConnectionLost; break;
    case TESMO_ROOMEXITREASON_NoResponse: mapped = TESMO_CONNECTORDISCONNECTREASON_NoResponse; break;
    case TESMO_ROOMEXITREASON_Booted:
    case TESMO_ROOMEXITREASON_ShuttingDown: mapped = TESMO_CONNECTORDISCONNECTREASON_Terminated; break;
    case TESMO_ROOMEXITREASON_MiscLocalError: mapped = TESMO_CONNECTORDISCONNECTREASON_MiscLocalError; break;
    case TESMO_ROOMEXITREASON_MiscRemoteError: mapped = TESMO_CONNECTORDISCONNECTREASON_MiscRemoteError; break;
    default: mapped = TESMO_CONNECTORDISCONNECTREASON_MiscError; break;
    }
    TesmoConnectorDisconnect_(connector.handle(), mapped);
}

void OnEntered(TesmoRoom *room, TesmoRoomEnterResult result)
{
    ConnectorOf connector(TesmoRoomGetUserData(room));
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    if (!Current(c, room, &c->room)) return;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnEntered");
    // A refused entry reports its own mapped reason through onFailure; the disconnect that follows
    // carries MiscError, unless an earlier disconnect has recorded a reason.
    if (result != TESMO_ROOMENTERRESULT_OK) {
        if (TesmoConnectorOnFailure cb = c->onFailure.load()) cb(connector.handle(), EnterFailure(result));
        ZEL_LOG_ERROR(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnEnteredFailed");
        TesmoConnectorDisconnect_(connector.handle(), TESMO_CONNECTORDISCONNECTREASON_MiscError);
        return;
    }
    // On success the state stays at ConnectingToResource, which covers both the entry and the wait
    // for the media route. It moves on in OnMediaRouteAcquired.
    if (!TesmoRoomAcquireMediaRoute(room, OnMediaRouteAcquired)) {
        ZEL_LOG_ERROR(tesmoConnectorLogCategory, kFile, "TesmoConnectorFailedAcquireMediaRoute");
        Fail(connector.handle(), c, TESMO_CONNECTORFAILREASON_MediaNotEnabled);
    }
}

// Room forwarders: the room's participant and recorder events with the connector in place of
// the room.

class ConnectorOfRoom : public ConnectorOf {
public:
    // A shorthand for the forwarders below, which start from a room instead of its user data word.
    explicit ConnectorOfRoom(TesmoRoom *room) : ConnectorOf(TesmoRoomGetUserData(room)) {}
};

// The text belongs to the participant, so it is for immediate use, as in the log calls here.
const char *NameOf(const TesmoParticipant *p) { return ZelStringCStr(TesmoParticipantGetName(p)); }

void FromRoomOnParticipantAddedCallback_(TesmoRoom *room, TesmoParticipant *participant)
{
    ConnectorOfRoom connector(room);
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnParticipantAdded %s", NameOf(participant));
    // The slot is loaded once into cb and then tested and called, so an unregistration between the
    // test and the call cannot turn the call into one through null. An empty slot drops the event
    // after the log line.
    if (TesmoConnectorOnParticipantJoined cb = c->onJoined.load()) cb(connector.handle(), participant);
}

void FromRoomOnParticipantRemovedCallback_(TesmoRoom *room, TesmoParticipant *participant)
{
    ConnectorOfRoom connector(room);
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnParticipantRemoved %s", NameOf(participant));
    if (TesmoConnectorOnParticipantLeft cb = c->onLeft.load()) cb(connector.handle(), participant);
}

void FromRoomOnDynamicParticipantChangedCallback_(TesmoRoom *room, ZelVector_TesmoParticipant *participants, ZelVector_TesmoRemoteCamera *cameras)
{
    ConnectorOfRoom connector(room);
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    // Lists the participants in the order they were reported, with their positions counted from 0.
    for (ZelSizeT i = 0; i < ZelVector_TesmoParticipantSize(participants); ++i)
        ZEL_LOG_DEBUG(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnDynamicParticipantChanged %d - %s", int(i),
                      NameOf(ZelVector_TesmoParticipantAt(participants, i)));
    // Both vectors are passed straight on to the application, without a copy.
    if (TesmoConnectorOnDynamicParticipantChanged cb = c->onDynamicChanged.load()) cb(connector.handle(), participants, cameras);
}

// Passes audioOnly through unchanged; as with the other forwarders, an empty slot means the event
// is just logged.
void FromRoomOnLoudestParticipantChangedCallback_(TesmoRoom *room, TesmoParticipant *participant, ZelBool audioOnly)
{
    ConnectorOfRoom connector(room);
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    ZEL_LOG_DEBUG(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnLoudestParticipantChanged %s", NameOf(participant));
    if (TesmoConnectorOnLoudestParticipantChanged cb = c->onLoudestChanged.load()) cb(connector.handle(), participant, audioOnly);
}

// Placed on the room just when the application has set a recorder callback, unlike the participant
// forwarders, which are attached to each new room.
void FromRoomRecordingStateChange(TesmoRoom *room, ZelBool recording)
{
    ConnectorOfRoom connector(room);
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "recordingState %d", recording ? 1 : 0);
    if (TesmoConnectorOnRecorderInCall cb = c->onRecorderInCall.load()) cb(connector.handle(), recording);
}

// The room of the connection, when one exists (a strong copy in out).
bool RoomOfConnection(TesmoConnectorImpl *c, TesmoRoom *out)
{
    Locked lock(&c->mutex);
    const ZelInt32 state = c->state.load();
    // These are the three states in which the connection holds a room. A room can still be absent
    // in ConnectingToResource, because a teardown empties c->room before it moves the state on,
    // hence the second test.
    if ((state != TESMO_CONNECTORSTATE_ConnectingToResource && state != TESMO_CONNECTORSTATE_EnablingMedia &&
         state != TESMO_CONNECTORSTATE_Connected) ||
        ZelSharedPtrIsEmpty(&c->room))
        return false;
    // On true the caller owns a strong copy and must destruct it. On the false returns above, out
    // was never constructed and must be left alone.
    return ZelSharedPtrConstructCopy(out, &c->room) != nullptr;
}

// User handlers.

void OnRoomCreated(TesmoUser *user, TesmoRoom *room, TesmoUserRoomCreateResult result, const ZelString *)
{
    ConnectorOf connector(TesmoUserGetUserData(user));
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    if (!Current(c, user, &c->user)) return;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnRoomCreated");
    if (result != TESMO_USERROOMCREATERESULT_OK || room == nullptr) {
        // The default also covers an OK result that came without a room: none of the tests below
        // matches it, so it is reported as MiscError.
        TesmoConnectorFailReason reason = TESMO_CONNECTORFAILREASON_MiscError;
        if (result == TESMO_USERROOMCREATERESULT_NoResponse) reason = TESMO_CONNECTORFAILREASON_NoResponseFromResource;
        if (result == TESMO_USERROOMCREATERESULT_Unauthorized) reason = TESMO_CONNECTORFAILREASON_InvalidResourceId;
        if (result == TESMO_USERROOMCREATERESULT_MiscLocalError) reason = TESMO_CONNECTORFAILREASON_MiscLocalError;
        if (result == TESMO_USERROOMCREATERESULT_MiscRemoteError) reason = TESMO_CONNECTORFAILREASON_MiscRemoteError;
        if (TesmoConnectorOnFailure cb = c->onFailure.load()) cb(connector.handle(), reason);
        ZEL_LOG_ERROR(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnRoomCreatedFailed");
        TesmoConnectorDisconnect_(connector.handle(), TESMO_CONNECTORDISCONNECTREASON_MiscError);
        return;
    }
    // A second strong handle for the calls made outside the lock. A disconnect on another thread
    // may empty c->room at that point, and this copy keeps the room usable until the end of the
    // handler.
    TesmoRoom held;
    {
        Locked lock(&c->mutex);
        ZelSharedPtrDestruct(&c->room);
        ZelSharedPtrConstructCopy(&c->room, room);
        ZelSharedPtrConstructCopy(&held, room);
        // The room handlers and forwarders find the connector through this word, so it must be set
        // before the listeners are attached and the entry is asked for.
        TesmoRoomSetUserData(room, &c->self);
        c->state.store(TESMO_CONNECTORSTATE_ConnectingToResource);
    }
    TesmoConnectorAttachRoomListeners_(c, &held);
    // A room that refuses the entry at once will not report it: the connection fails here.
    if (!TesmoRoomEnter(&held, OnEntered, OnExited)) {
        ZEL_LOG_ERROR(tesmoConnectorLogCategory, kFile, "TesmoConnectorFailedEnterResource");
        Fail(connector.handle(), c, TESMO_CONNECTORFAILREASON_MiscLocalError);
    }
    ZelSharedPtrDestruct(&held);
}

void OnLoginComplete(TesmoUser *user, TesmoUserLoginResult result, ZelBool)
{
    ConnectorOf connector(TesmoUserGetUserData(user));
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    if (!Current(c, user, &c->user)) return;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnLoginComplete");
    if (result != TESMO_USERLOGINRESULT_OK) {
        TesmoConnectorFailReason reason;
        switch (result) {
        case TESMO_USERLOGINRESULT_ConnectionFailed: reason = TESMO_CONNECTORFAILREASON_ConnectionFailed; break;
        case TESMO_USERLOGINRESULT_ConnectionLost: reason = TESMO_CONNECTORFAILREASON_ConnectionLost; break;
        case TESMO_USERLOGINRESULT_ConnectionTimeout: reason = TESMO_CONNECTORFAILREASON_ConnectionTimeout; break;
        case TESMO_USERLOGINRESULT_NoResponse: reason = TESMO_CONNECTORFAILREASON_NoResponse; break;
        case TESMO_USERLOGINRESULT_Terminated: reason = TESMO_CONNECTORFAILREASON_Terminated; break;
        // The three authentication failures become InvalidToken, and so does such a failure of a
        // guest login, which had no token.
        case TESMO_USERLOGINRESULT_InvalidUser:
        case TESMO_USERLOGINRESULT_InvalidPassword:
        case TESMO_USERLOGINRESULT_MiscAuthError: reason = TESMO_CONNECTORFAILREASON_InvalidToken; break;
        default: reason = TESMO_CONNECTORFAILREASON_MiscError; break;
        }
        if (TesmoConnectorOnFailure cb = c->onFailure.load()) cb(connector.handle(), reason);
        ZEL_LOG_ERROR(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnRoomFailed");
        TesmoConnectorDisconnect_(connector.handle(), TESMO_CONNECTORDISCONNECTREASON_MiscError);
        return;
    }
    ZelString resource;
    {
        Locked lock(&c->mutex);
        // A disconnect that ran since the check above has ended the connection and let the user
        // go: the answer then belongs to nothing (moving on would leave the connector stuck).
        if (ZelSharedPtrIsEmpty(&c->user) || ZelSharedPtrGet(user) != ZelSharedPtrGet(&c->user) ||
            c->state.load() != TESMO_CONNECTORSTATE_EstablishingConnection)
            return;
        // Copied under the lock because a disconnect on another thread empties resourceId, while
        // the request below runs after the lock is given back.
        if (ZelStringConstructCopy(&resource, &c->resourceId) == nullptr) return;
        // The state goes first: an address room is reported before the call returns.
        c->state.store(TESMO_CONNECTORSTATE_FindingResource);
    }
    const bool asked = TesmoUserCreateRoomWithId(user, ZelStringCStr(&resource), nullptr, OnRoomCreated);
    ZelStringDestruct(&resource);
    if (!asked) {
        // Taken back because no room request is under way. The teardown in Fail then starts at
        // EstablishingConnection, which lets the user go at once instead of logging out and
        // waiting for the answer.
        SetState(c, TESMO_CONNECTORSTATE_EstablishingConnection);
        ZEL_LOG_ERROR(tesmoConnectorLogCategory, kFile, "TesmoConnectorFailedCreateResource");
        Fail(connector.handle(), c, TESMO_CONNECTORFAILREASON_UnableToCreateResource);
    }
}

// Also the answer to the TesmoUserLogout of a teardown. The state then stands at
// EstablishingConnection, and the Disconnect below takes the last step to Ready and reports the
// end. When the login is lost without a request, the same call starts the teardown from whatever
// state the connection had reached.
void OnLoggedOut(TesmoUser *user, TesmoUserLogoutReason reason)
{
    ConnectorOf connector(TesmoUserGetUserData(user));
    if (connector.impl() == nullptr || !Current(connector.impl(), user, &connector.impl()->user)) return;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnLoggedOut");
    TesmoConnectorDisconnectReason mapped;
    switch (reason) {
    case TESMO_USERLOGOUTREASON_LoggedOut: mapped = TESMO_CONNECTORDISCONNECTREASON_Disconnected; break;
    case TESMO_USERLOGOUTREASON_ConnectionLost: mapped = TESMO_CONNECTORDISCONNECTREASON_ConnectionLost; break;
    case TESMO_USERLOGOUTREASON_ConnectionTimeout: mapped = TESMO_CONNECTORDISCONNECTREASON_ConnectionTimeout; break;
    case TESMO_USERLOGOUTREASON_NoResponse: mapped = TESMO_CONNECTORDISCONNECTREASON_NoResponse; break;
    case TESMO_USERLOGOUTREASON_Terminated: mapped = TESMO_CONNECTORDISCONNECTREASON_Terminated; break;
    default: mapped = TESMO_CONNECTORDISCONNECTREASON_MiscError; break;
    }
    TesmoConnectorDisconnect_(connector.handle(), mapped);
}

// The login calls take handlers for these two events as well; the connector has nothing to do on
// them and passes nothing on to the application.
void IgnoreStatus(TesmoUser *, TesmoUserConnectionStatusChangedReason) {}
void IgnoreToken(TesmoUser *, const ZelString *, TesmoUserTokenType) {}

// Reports the end of a connection once the teardown reached Ready.
void ReportDisconnected(TesmoConnectorImpl *c)
{
    // Takes the reason and clears it in one step, so the next teardown can record its own.
    const TesmoConnectorDisconnectReason reason = TesmoConnectorDisconnectReason(c->pendingReason.exchange(0));
    ZelSharedPtr strong;
    // Once the connector is being destroyed there is no strong handle to give the callback, so the
    // end goes unreported.
    if (!tesmo::WeakSelfLock(&c->self, &strong)) return;
    if (TesmoConnectorOnDisconnected cb = c->onDisconnected.load()) cb(&strong, reason);
    // The callback may have let the application's last handle go, so c must not be used after this
    // line.
    ZelSharedPtrDestruct(&strong);
}

// Fires when the room or user did not answer a teardown step in time. It ends the connection
// without further waiting and reports the reason that the disconnect had recorded.
// TesmoConnectorTerminate answers false when there was nothing left to end or another teardown is
// at work, and then nothing is reported from here.
ZelBool Watchdog(ZelTimer *, void *data)
{
    auto *c = static_cast<TesmoConnectorImpl *>(data);
    if (TesmoConnectorTerminate(c)) ReportDisconnected(c);
    return false;
}

void TesmoConnectorImplDestruct(TesmoConnectorImpl *c)
{
    if (!c->constructed) return;
    // Goes first because the timer was given the bare record pointer, which holds no use count and
    // would not keep the record alive for Watchdog.
    ZelTimerDestruct(&c->watchdog);
    // The result is not used: a connection still open at this point is ended without
    // onDisconnected, as no handle is left to pass to it.
    TesmoConnectorTerminate(c);
    ZelSharedPtrDestruct(&c->room);
    ZelSharedPtrDestruct(&c->user);
    ZelStringDestruct(&c->certificateAuthorityList);
    ZelStringDestruct(&c->webProxyPassword);
    ZelStringDestruct(&c->webProxyUserName);
    ZelStringDestruct(&c->webProxyAddress);
    ZelStringDestruct(&c->resourceId);
    ZelStringDestruct(&c->host);
    // The listeners come off before the endpoint is let go, since they are removed through the
    // record that owns it.
    TesmoConnectorDetachEndpointListeners_(c);
    // Idle means that TesmoConnectorDisable has already disabled the endpoint, which is then not
    // disabled a second time.
    if (c->state.load() != TESMO_CONNECTORSTATE_Idle) TesmoEndpointDisable(&c->endpoint);
    ZelSharedPtrDestruct(&c->endpoint);
    ZelMutexDestruct(&c->mutex);
    // Follows the endpoint, whose user data points at c->self.
    tesmo::WeakSelfRelease(&c->self, kWeakRelease);
}

// Makes the record in dependency order, and each early return undoes just what was made before it:
// the weak reference alone when the mutex fails, the mutex and then the weak reference when the
// endpoint fails. Once the endpoint exists there is no further failure return.
bool Build(TesmoConnectorImpl *c, TesmoConnector *handle, const void *viewId, TesmoConnectorViewStyle viewStyle, ZelUint32 participants,
           const char *logFileFilter, const char *logFileName, void *userData)
{
    // Needed before the endpoint exists, because the endpoint's user data is set to this
    // reference.
    tesmo::MakeWeakSelf(&c->self, handle);
    c->allocator = handle->allocator;
    c->userData = userData;
    c->state.store(TESMO_CONNECTORSTATE_Idle);
    c->terminating = 0;
    c->pendingReason.store(0);
    const auto undoSelf = [c] {
        tesmo::WeakSelfRelease(&c->self, kWeakRelease);
        return false;
    };
    // Recursive because helpers such as Current lock it again while a caller already holds it, and
    // because a room or user may call back into the connector on the thread that is tearing it
    // down under the lock.
    if (ZelMutexConstruct(&c->mutex, ZEL_MUTEX_TYPE_RECURSIVE) == nullptr) return undoSelf();
    if (TesmoEndpointConstruct(&c->endpoint, viewId, viewStyle == TESMO_CONNECTORVIEWSTYLE_Tiles, participants, "", logFileFilter,
                               logFileName, c->allocator) == nullptr) {
        ZelMutexDestruct(&c->mutex);
        return undoSelf();
    }
    // The endpoint's forwarders find the connector through it.
    TesmoEndpointSetUserData(&c->endpoint, &c->self);
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorConstruct viewId:%p participants:%u", viewId, participants);
    // Until a room's media goes live the local devices are only previewed.
    TesmoEndpointSetMediaGreenRoom(&c->endpoint);
    ZelStringConstructDefault(&c->host, c->allocator);
    ZelStringConstructDefault(&c->resourceId, c->allocator);
    ZelStringConstructDefault(&c->webProxyAddress, c->allocator);
    ZelStringConstructDefault(&c->webProxyUserName, c->allocator);
    ZelStringConstructDefault(&c->webProxyPassword, c->allocator);
    ZelStringConstructDefault(&c->certificateAuthorityList, c->allocator);
    c->port = 0;
    // Empty handles rather than raw memory: Connect, Current and ReleaseUser test them before any
    // user or room has been set.
    ZelSharedPtrConstructEmpty(&c->user);
    ZelSharedPtrConstructEmpty(&c->room);
    ZelTimerConstruct(&c->watchdog, Watchdog, c, TesmoTransportGetTimerManager(TesmoTransportGetDefault()));
    // Connect accepts a connection in this state alone, so it is stored when the strings, handles
    // and watchdog are in place.
    c->state.store(TESMO_CONNECTORSTATE_Ready);
    c->constructed = 1;
    return true;
}

// Makes the resource id of a tenant login: the given id, an underscore, and what follows the last
// at sign of the identity in the token. With the id "room1" and the identity "ann@acme", at is 3,
// the text from offset 4 is "acme", and the result is "room1_acme".
bool SetTenantResourceId(TesmoConnectorImpl *c, const char *token, const char *resourceId)
{
    ZelString identity;
    ZelStringConstructDefault(&identity, c->allocator);
    ZelInt64 number = 0;
    // The id is assigned only after the token was decoded, so a bad token leaves the former id
    // untouched.
    bool ok = TesmoUserTokenDecode(token, &number, &identity, c->allocator) && ZelStringAssignCStr(&c->resourceId, resourceId) != nullptr;
    if (ok) {
        const ZelUint at = ZelStringFindLastChar(&identity, ZEL_NPOS, '@');
        if (at == ZEL_NPOS) {
            ZEL_LOG_ERROR(tesmoConnectorLogCategory, kFile, "TesmoConnectorSetTenantResourceId user identity in the token has no at sign: %s",
                          ZelStringCStr(&identity));
            // resourceId has by now been assigned without a suffix. The false result makes Connect
            // give up, and the next Connect assigns it afresh.
            ok = false;
        } else {
            ok = ZelStringAppendFormatted(&c->resourceId, "_%s", ZelStringCStr(&identity) + at + 1) != nullptr;
        }
    }
    ZelStringDestruct(&identity);
    if (!ok) ZEL_LOG_ERROR(tesmoConnectorLogCategory, kFile, "Error setting tenant resourceId");
    return ok;
}

} // namespace

TesmoConnector *TesmoConnectorConstruct_(TesmoConnector *connector, const void *viewId, TesmoConnectorViewStyle viewStyle,
                                         ZelUint32 remoteParticipants, const char *logFileFilter, const char *logFileName, void *userData,
                                         ZelAllocator *allocator)
{
    return tesmo::ConstructObject<TesmoConnectorImpl, TesmoConnectorImplDestruct>(connector, allocator, [&](TesmoConnectorImpl *c, ZelSharedPtr *h) {
        return Build(c, h, viewId, viewStyle, remoteParticipants, logFileFilter, logFileName, userData);
    });
}

// One call takes the teardown as far down as it can. Each case lowers the state by one step and
// makes its request; if the request is accepted, the call arms the watchdog and returns, and the
// handler of the answer calls in again one step lower. If it is refused there is no answer to wait
// for, and the switch falls through. From Connected with every request accepted, the stops are
// media disabled, room left, user logged out, and then Ready.
void TesmoConnectorDisconnect_(TesmoConnector *connector, TesmoConnectorDisconnectReason reason)
{
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorDisconnect");
    // Declared ahead of the lock and destroyed on return, so the user handle goes after the mutex
    // was given back and after the end was reported.
    Released released;
    ZelMutexLock(&c->mutex);
    // The mutex is let go while a room is being terminated, so another thread, or an event of that
    // same room, can come in during the teardown. The flag turns it away, and the call that set it
    // carries on.
    if (c->terminating) {
        ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorDisconnect: already disabling");
        ZelMutexUnlock(&c->mutex);
        return;
    }
    ZelInt32 none = 0;
    // The first reason wins; zero stands for none. If the application disconnects and the room
    // then reports a lost connection on its way out, onDisconnected still gets Disconnected.
    c->pendingReason.compare_exchange_strong(none, reason);
    // The exit for each step that waits for an answer. It gives the mutex back, so the caller must
    // return straight after it.
    const auto arm = [c] {
        ZelMutexUnlock(&c->mutex);
        Arm(c);
    };
    switch (c->state.load()) {
    case TESMO_CONNECTORSTATE_Idle:
    case TESMO_CONNECTORSTATE_Ready:
        // There is no connection to end, so onDisconnected is not called.
        ZEL_LOG_ERROR(tesmoConnectorLogCategory, kFile, "TesmoConnectorDisconnect called when already in Ready state");
        ZelMutexUnlock(&c->mutex);
        return;
    case TESMO_CONNECTORSTATE_Connected:
        // Lowered before the request: an answer that arrives on this thread during the call passes
        // the recursive mutex and must find the next step, not this one again.
        c->state.store(TESMO_CONNECTORSTATE_EnablingMedia);
        if (TesmoRoomDisableMedia(&c->room)) return arm();
        [[fallthrough]];
    case TESMO_CONNECTORSTATE_EnablingMedia:
        c->state.store(TESMO_CONNECTORSTATE_ConnectingToResource);
        if (TesmoRoomLeave(&c->room)) return arm();
        [[fallthrough]];
    case TESMO_CONNECTORSTATE_ConnectingToResource: {
        c->terminating = 1;
        // Moved out by plain copy, its use count included, and c->room is made empty. Current then
        // answers false for this room, so its late entry, exit and media events are ignored.
        TesmoRoom room = c->room;
        ZelSharedPtrConstructEmpty(&c->room);
        ZelMutexUnlock(&c->mutex);
        // Outside the mutex, since the room's events take it on their way into the connector.
        // c->room may have been empty already, hence the test.
        if (!ZelSharedPtrIsEmpty(&room)) TesmoRoomTerminate(&room);
        ZelSharedPtrDestruct(&room);
        ZelMutexLock(&c->mutex);
        c->terminating = 0;
        c->state.store(TESMO_CONNECTORSTATE_FindingResource);
    }
        [[fallthrough]];
    case TESMO_CONNECTORSTATE_FindingResource:
        c->state.store(TESMO_CONNECTORSTATE_EstablishingConnection);
        // Waits just when the logout was accepted and the user is still logged in. In the other
        // cases the switch falls through and the user is released at once.
        if (TesmoUserLogout(&c->user) && TesmoUserGetState(&c->user) == TESMO_USERSTATE_LoggedIn) return arm();
        [[fallthrough]];
    case TESMO_CONNECTORSTATE_EstablishingConnection:
    default:
        // Ready is stored and the user handle emptied before the report, so the application can
        // start a new Connect from within onDisconnected.
        c->state.store(TESMO_CONNECTORSTATE_Ready);
        ReleaseUser(c, &released);
        Clear(&c->resourceId);
        ZelMutexUnlock(&c->mutex);
        ZelTimerStop(&c->watchdog);
        ReportDisconnected(c);
        return;
    }
}

// The teardown that does not wait: it goes from any connected state to Ready in one call, with no
// leave and no logout, as the room and the user are terminated instead. True means that this call
// ended a connection. Reporting it is left to the caller: Watchdog does so, while Disable and the
// destructor do not.
ZelBool TesmoConnectorTerminate(TesmoConnectorImpl *c)
{
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorTerminate");
    // Must stand before the lock, so that it is destroyed after the mutex has been given back.
    Released released;
    Locked lock(&c->mutex);
    if (c->terminating) return false;
    c->terminating = 1;
    const ZelInt32 state = c->state.load();
    if (state == TESMO_CONNECTORSTATE_Idle || state == TESMO_CONNECTORSTATE_Ready) {
        c->terminating = 0;
        return false;
    }
    if (state == TESMO_CONNECTORSTATE_Connected) TesmoRoomDisableMedia(&c->room);
    // Relies on the order of the state values: ConnectingToResource, EnablingMedia and Connected
    // must be the ones from here upward. A new state that holds a room has to be placed among
    // them, or its room is not terminated here.
    if (state >= TESMO_CONNECTORSTATE_ConnectingToResource) {
        TesmoRoom room = c->room;
        ZelSharedPtrConstructEmpty(&c->room);
        ZelMutexUnlock(&c->mutex);
        if (!ZelSharedPtrIsEmpty(&room)) TesmoRoomTerminate(&room);
        ZelSharedPtrDestruct(&room);
        // Retaken by hand because the scoped lock gives the mutex back when the function ends and
        // must find it held.
        ZelMutexLock(&c->mutex);
    }
    c->state.store(TESMO_CONNECTORSTATE_Ready);
    ReleaseUser(c, &released);
    Clear(&c->resourceId);
    c->terminating = 0;
    return true;
}

extern "C" {

TesmoConnector *TesmoConnectorConstruct(TesmoConnector *connector, const void *viewId, TesmoConnectorViewStyle viewStyle,
                                        ZelUint32 remoteParticipants, const char *logFileFilter, const char *logFileName, void *userData)
{
    return TesmoConnectorConstruct_(connector, viewId, viewStyle, remoteParticipants, logFileFilter, logFileName, userData,
                                    ZelMallocAllocatorGetDefault());
}

// A connector handle without its record (an empty or released one) keeps nothing and answers
// nothing, as every other operation of it does.
void TesmoConnectorSetUserData(TesmoConnector *connector, void *userData)
{
    if (TesmoConnectorImpl *c = Impl(connector)) c->userData = userData;
}

void *TesmoConnectorGetUserData(const TesmoConnector *connector)
{
    TesmoConnectorImpl *c = Impl(connector);
    return c != nullptr ? c->userData : nullptr;
}

TesmoConnectorState TesmoConnectorGetState(const TesmoConnector *connector)
{
    TesmoConnectorImpl *c = Impl(connector);
    // A handle without a record reads as Idle, the same answer as a disabled connector gives.
    return c == nullptr ? TESMO_CONNECTORSTATE_Idle : TesmoConnectorState(c->state.load());
}

// Kept for the connections to come: Connect hands the list to each user it makes, so a change
// during a connection does not reach the user already in place. A null list is stored as empty,
// which makes Connect leave the user's own setting alone.
void TesmoConnectorSetCertificateAuthorityList(TesmoConnector *connector, const char *list)
{
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return;
    ZelStringAssignCStr(&c->certificateAuthorityList, list != nullptr ? list : "");
}

// Read by Connect in the same way as the authority list. Null arguments clear their part, so
// passing three nulls removes the proxy settings for the next connection.
void TesmoConnectorSetWebProxyAddressCredentials(TesmoConnector *connector, const char *proxyAddress, const char *userName,
                                                 const char *password)
{
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return;
    ZelStringAssignCStr(&c->webProxyAddress, proxyAddress != nullptr ? proxyAddress : "");
    ZelStringAssignCStr(&c->webProxyUserName, userName != nullptr ? userName : "");
    ZelStringAssignCStr(&c->webProxyPassword, password != nullptr ? password : "");
}

// True means that the login was started; how it ends is told through the three callbacks. The work
// is done in two locked stretches with the setup of the user between them, which is why the state
// is checked twice.
ZelBool TesmoConnectorConnect(TesmoConnector *connector, const char *host, const char *token, const char *displayName,
                              const char *resourceId, TesmoConnectorOnSuccess onSuccess, TesmoConnectorOnFailure onFailure,
                              TesmoConnectorOnDisconnected onDisconnected)
{
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorConnect");
    TesmoUser user;
    {
        Locked lock(&c->mutex);
        if (c->state.load() != TESMO_CONNECTORSTATE_Ready) {
            ZEL_LOG_ERROR(tesmoConnectorLogCategory, kFile, "Connector state is not Ready when trying to establish new conneciton.");
            return false;
        }
        // A reason a late event recorded while Ready belongs to no connection.
        c->pendingReason.store(0);
        if (ZelStringAssignCStr(&c->host, host != nullptr ? host : "") == nullptr) return false;
        // A missing or empty token means a guest login with the resource id as given; any other
        // token takes the tenant road, where the id gets its suffix.
        const bool withToken = token != nullptr && token[0] != '\0';
        if (withToken) {
            if (!SetTenantResourceId(c, token, resourceId != nullptr ? resourceId : "")) return false;
        } else if (ZelStringAssignCStr(&c->resourceId, resourceId != nullptr ? resourceId : "") == nullptr) {
            return false;
        }
        // All three callbacks are required. They are tested before any is stored, so a refused
        // call leaves the former ones in place.
        if (onSuccess == nullptr || onFailure == nullptr || onDisconnected == nullptr) {
            ZEL_LOG_ERROR(tesmoConnectorLogCategory, kFile, "Invalid callback pointers.");
            return false;
        }
        c->onSuccess.store(onSuccess);
        c->onFailure.store(onFailure);
        c->onDisconnected.store(onDisconnected);
    }
    // The user is made and set up outside the mutex: its own mutexes come after the service's
    // listener lock, which comes after the connector's.
    if (TesmoUserConstruct(&user, &c->endpoint, c->allocator) == nullptr) return false;
    // Set before the login, because OnLoginComplete and the other user handlers find the connector
    // through it.
    TesmoUserSetUserData(&user, &c->self);
    TesmoUserSetDisplayName(&user, displayName);
    if (ZelStringLength(&c->certificateAuthorityList) != 0)
        TesmoUserSetCA(&user, nullptr, ZelStringCStr(&c->certificateAuthorityList), nullptr);
    TesmoUserSetWebProxyAddressCredentials(&user, ZelStringCStr(&c->webProxyAddress), ZelStringCStr(&c->webProxyUserName),
                                           ZelStringCStr(&c->webProxyPassword));
    bool taken;
    {
        Locked lock(&c->mutex);
        // Two connects may have raced to here: the first one holds the connection.
        taken = c->state.load() != TESMO_CONNECTORSTATE_Ready || !ZelSharedPtrIsEmpty(&c->user);
        if (!taken) {
            // The connector takes its own use count; the local one is dropped at the end of this
            // function.
            ZelSharedPtrConstructCopy(&c->user, &user);
            // The state goes first: a login refused at once is reported before the call returns.
            c->state.store(TESMO_CONNECTORSTATE_EstablishingConnection);
        }
    }
    if (taken) {
        ZEL_LOG_ERROR(tesmoConnectorLogCategory, kFile, "Connector state is not Ready when trying to establish new conneciton.");
        ZelSharedPtrDestruct(&user);
        return false;
    }
    // The login runs without the connector's mutex: it takes the service's listener lock, under
    // which the service reports back into the connector. A Connect meanwhile finds the state
    // taken; a Disconnect lets the user go, and the copy keeps it for this call.
    const bool withToken = token != nullptr && token[0] != '\0';
    bool started;
    if (withToken) {
        started = TesmoUserLoginWithTenantToken(&user, token, ZelStringCStr(&c->host), c->port, "wss", OnLoginComplete, OnLoggedOut,
                                                IgnoreStatus, IgnoreToken, FromUserOnWebProxyCredentialsRequestCallback_);
    } else {
        ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorConnect logging into sandbox");
        started = TesmoUserLoginAsGuest(&user, displayName, ZelStringCStr(&c->host), c->port, "wss", OnLoginComplete, OnLoggedOut,
                                        IgnoreStatus, IgnoreToken, FromUserOnWebProxyCredentialsRequestCallback_);
    }
    if (!started) {
        // Declared before the lock for the reason given at ReleaseUser.
        Released released;
        Locked lock(&c->mutex);
        // Both tests are needed. By now a handler or a Disconnect may have ended this attempt, and
        // another Connect may have put its own user in place; that newer connection has the same
        // state but a different user and must not be undone here.
        if (c->state.load() == TESMO_CONNECTORSTATE_EstablishingConnection && Current(c, &user, &c->user)) {
            c->state.store(TESMO_CONNECTORSTATE_Ready);
            ReleaseUser(c, &released);
        }
    }
    ZelSharedPtrDestruct(&user);
    return started;
}

void TesmoConnectorDisconnect(TesmoConnector *connector) { TesmoConnectorDisconnect_(connector, TESMO_CONNECTORDISCONNECTREASON_Disconnected); }

ZelBool TesmoConnectorSendChatMessage(TesmoConnector *connector, const char *message)
{
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    TesmoRoom room;
    {
        // The room is copied under the lock and sent through outside it: the send may wait for
        // the room, whose events take this lock.
        Locked lock(&c->mutex);
        // Messages go out while Connected alone; in the other states the caller gets false and
        // nothing is queued for later.
        if (c->state.load() != TESMO_CONNECTORSTATE_Connected || ZelSharedPtrIsEmpty(&c->room)) return false;
        if (ZelSharedPtrConstructCopy(&room, &c->room) == nullptr) return false;
    }
    const ZelBool sent = TesmoRoomSendMessage(&room, message);
    ZelSharedPtrDestruct(&room);
    return sent;
}

// Ends the connection, if there is one, without calling onDisconnected, and then disables the
// endpoint. No function here leads from Idle back to Ready, so Connect refuses the connector from
// then on.
void TesmoConnectorDisable(TesmoConnector *connector)
{
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return;
    ZelTimerStop(&c->watchdog);
    TesmoConnectorTerminate(c);
    Locked lock(&c->mutex);
    // TesmoConnectorTerminate returns without effect while another teardown is at work, so the
    // state may not be Ready here. The endpoint is then left enabled, as that teardown still uses
    // it.
    if (c->state.load() != TESMO_CONNECTORSTATE_Ready) return;
    TesmoEndpointDisable(&c->endpoint);
    c->state.store(TESMO_CONNECTORSTATE_Idle);
}

ZelBool TesmoConnectorRegisterParticipantEventListener(TesmoConnector *connector, TesmoConnectorOnParticipantJoined onJoined,
                                                       TesmoConnectorOnParticipantLeft onLeft,
                                                       TesmoConnectorOnDynamicParticipantChanged onDynamicChanged,
                                                       TesmoConnectorOnLoudestParticipantChanged onLoudestChanged)
{
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    // Any of the four may be null; the forwarder of an empty slot just logs its event. The slots
    // are set before the room is looked up, so a forwarder attached below finds them filled.
    c->onJoined.store(onJoined);
    c->onLeft.store(onLeft);
    c->onDynamicChanged.store(onDynamicChanged);
    c->onLoudestChanged.store(onLoudestChanged);
    // The forwarders stay on the room whatever the slots hold: a room made later gets them then.
    TesmoRoom room;
    if (RoomOfConnection(c, &room)) {
        TesmoRoomRegisterParticipantEventListener(&room, FromRoomOnParticipantAddedCallback_, FromRoomOnParticipantRemovedCallback_,
                                                  FromRoomOnDynamicParticipantChangedCallback_,
                                                  FromRoomOnLoudestParticipantChangedCallback_);
        ZelSharedPtrDestruct(&room);
    }
    return true;
}

// The slots are emptied before the room is asked to drop its listeners, so an event that comes in
// between finds no callback to call.
ZelBool TesmoConnectorUnregisterParticipantEventListener(TesmoConnector *connector)
{
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    c->onJoined.store(nullptr);
    c->onLeft.store(nullptr);
    c->onDynamicChanged.store(nullptr);
    c->onLoudestChanged.store(nullptr);
    TesmoRoom room;
    if (RoomOfConnection(c, &room)) {
        TesmoRoomUnregisterParticipantEventListener(&room);
        ZelSharedPtrDestruct(&room);
    }
    return true;
}

// A null callback is the way to unregister: it empties the slot and takes the forwarder off the
// current room. With no room yet, the slot alone is changed, and
// TesmoConnectorAttachRoomListeners_ reads it when a room is made.
ZelBool TesmoConnectorRegisterRecoderInCallEventListener(TesmoConnector *connector, TesmoConnectorOnRecorderInCall onRecorderInCall)
{
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    c->onRecorderInCall.store(onRecorderInCall);
    TesmoRoom room;
    if (RoomOfConnection(c, &room)) {
        TesmoRoomRegisterRecoderInCallEventListener(&room, onRecorderInCall != nullptr ? FromRoomRecordingStateChange : nullptr);
        ZelSharedPtrDestruct(&room);
    }
    return true;
}

ZelBool TesmoConnectorUnregisterRecoderInCallEventListener(TesmoConnector *connector)
{
    return TesmoConnectorRegisterRecoderInCallEventListener(connector, nullptr);
}

// These four take no connector: they pass straight to the endpoint's functions, which do not take
// a handle either.
ZelBool TesmoConnectorInitialize(void) { return TesmoEndpointInitialize(); }
void TesmoConnectorUninitialize(void) { TesmoEndpointUninitialize(); }
ZelBool TesmoConnectorSetExperimentalOptions(const char *options) { return TesmoEndpointSetExperimentalOptions(options); }
const ZelString *TesmoConnectorGetVersion(void) { return TesmoEndpointGetVersion(); }

const ZelString *TesmoConnectorGetStatsJson(TesmoConnector *connector)
{
    TesmoConnectorImpl *c = Impl(connector);
    // Null when the handle has no record; otherwise the endpoint's own answer.
    return c != nullptr ? TesmoEndpointGetStatsJson(&c->endpoint) : nullptr;
}

ZelBool TesmoConnectorSetLocation(TesmoConnector *connector, double latitude, double longitude)
{
    TesmoConnectorImpl *c = Impl(connector);
    // The record is tested first, so a handle without one gives false and the endpoint is not
    // called. The network interface selections below follow the same pattern.
    return c != nullptr && TesmoEndpointSetLocation(&c->endpoint, latitude, longitude);
}

ZelBool TesmoConnectorSelectNetworkInterfaceForSignaling(TesmoConnector *connector, const ZelSharedPtr *networkInterface)
{
    TesmoConnectorImpl *c = Impl(connector);
    return c != nullptr && TesmoEndpointSelectNetworkInterfaceForSignaling(&c->endpoint, networkInterface);
}

ZelBool TesmoConnectorSelectDefaultNetworkInterfaceForSignaling(TesmoConnector *connector)
{
    TesmoConnectorImpl *c = Impl(connector);
    return c != nullptr && TesmoEndpointSelectDefaultNetworkInterfaceForSignaling(&c->endpoint);
}

ZelBool TesmoConnectorSelectNetworkInterfaceForMedia(TesmoConnector *connector, const ZelSharedPtr *networkInterface)
{
    TesmoConnectorImpl *c = Impl(connector);
    return c != nullptr && TesmoEndpointSelectNetworkInterfaceForMedia(&c->endpoint, networkInterface);
}

ZelBool TesmoConnectorSelectDefaultNetworkInterfaceForMedia(TesmoConnector *connector)
{
    TesmoConnectorImpl *c = Impl(connector);
    return c != nullptr && TesmoEndpointSelectDefaultNetworkInterfaceForMedia(&c->endpoint);
}

} // extern "C"

// Called by OnRoomCreated before the room is entered, so that no event of the entry is missed. The
// caller passes its own strong handle instead of c->room, which a disconnect may empty meanwhile.
void TesmoConnectorAttachRoomListeners_(TesmoConnectorImpl *c, TesmoRoom *room)
{
    // Outside the connector's lock: a registration waits for the room's events in flight, which
    // take it.
    TesmoRoomRegisterParticipantEventListener(room, FromRoomOnParticipantAddedCallback_, FromRoomOnParticipantRemovedCallback_,
                                              FromRoomOnDynamicParticipantChangedCallback_, FromRoomOnLoudestParticipantChangedCallback_);
    // The recorder listener follows its slot: the forwarder is placed if the application has set a
    // callback, and taken off otherwise.
    if (c->onRecorderInCall.load() != nullptr) TesmoRoomRegisterRecoderInCallEventListener(room, FromRoomRecordingStateChange);
    else TesmoRoomUnregisterRecoderInCallEventListener(room);
    TesmoConnectorAttachRoomEventListeners_(c, room);
}
