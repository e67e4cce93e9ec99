// The connector's chat, resource-manager and web proxy listener groups, and the groups its
// endpoint backs (devices, network interfaces, log): the room's, the user's and the endpoint's
// events forwarded to the application with the connector in place of their source.
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoConnectorInternal.h"
#include "TesmoClient/Internal/TesmoEndpointDeviceEvents.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"
#include "TesmoClient/TesmoEndpointDevices.h"
#include "TesmoClient/TesmoEndpointSettings.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/TesmoLocalMicrophone.h"
#include "TesmoClient/TesmoLocalMonitor.h"
#include "TesmoClient/TesmoLocalSpeaker.h"
#include "TesmoClient/TesmoLocalWindowShare.h"
#include "TesmoClient/TesmoRemoteMicrophone.h"
#include "TesmoClient/TesmoRemoteWindowShare.h"

namespace tesmo_connector_events {

// The source name given with the log lines here. The forwarder macros are defined outside the
// namespace and therefore name it in full.
constexpr char kFile[] = "TesmoClient/TesmoConnector";

using tesmo::Locked;

// A null handle gives null, and so does an empty one, so the exported functions below refuse both
// with a single check. The pointer holds no reference: the caller's handle has to keep the
// connector alive during the call.
TesmoConnectorImpl *Impl(const TesmoConnector *c) { return c == nullptr ? nullptr : static_cast<TesmoConnectorImpl *>(ZelSharedPtrGet(c)); }

// The connector of a room's or user's event through the user data word both carry: a strong
// handle for the call, empty once the connector is being destroyed.
class ConnectorOf : public tesmo::StrongOf<TesmoConnectorImpl> {
public:
    // The user data word has to be the connector's WeakSelf. The cast checks nothing, so any other
    // pointer stored as user data on the room, user or endpoint would be misread here.
    explicit ConnectorOf(void *userData) : StrongOf(static_cast<const tesmo::WeakSelf *>(userData)) {}
};

// The connection's room (a strong copy in out) while it has one; with connectedOnly, only once
// the connection is Connected.
bool RoomOfConnection(TesmoConnectorImpl *c, TesmoRoom *out, bool connectedOnly)
{
    // State and room are read under one lock, so that they belong to the same moment. The lock is
    // given up on return, and callers use their copy of the room without it.
    Locked lock(&c->mutex);
    const ZelInt32 state = c->state.load();
    // Two tests share this function. In EnablingMedia, for example, the message group gets the
    // room, because it passes connectedOnly as false, while the resource manager group gets none
    // until the state is Connected.
    const bool roomState = connectedOnly ? state == TESMO_CONNECTORSTATE_Connected
                                         : state == TESMO_CONNECTORSTATE_ConnectingToResource || state == TESMO_CONNECTORSTATE_EnablingMedia ||
                                               state == TESMO_CONNECTORSTATE_Connected;
    // On this path out is left unconstructed, so a caller may destruct it only after a true
    // result.
    if (!roomState || ZelSharedPtrIsEmpty(&c->room)) return false;
    // The copy keeps the room alive even if the connection drops its own handle meanwhile. The
    // caller owns it and has to destruct it.
    return ZelSharedPtrConstructCopy(out, &c->room) != nullptr;
}

// The usual course of a forwarder here: find the connector through the source's user data, write
// the line, then call the application's slot. The ConnectorOf on the stack holds the connector for
// the whole call, so it cannot be destroyed under the callback.
void FromRoomOnMessageReceivedCallback_(TesmoRoom *room, TesmoParticipant *participant, TesmoChatMessage *message)
{
    ConnectorOf connector(TesmoRoomGetUserData(room));
    TesmoConnectorImpl *c = connector.impl();
    // The connector is already going away, so the event is dropped without a line.
    if (c == nullptr) return;
    // The line is written whether or not a callback is set. A message may come without a
    // participant; the line then says so, and the callback receives the null as it is.
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnMessageReceived %s",
                 participant != nullptr ? ZelStringCStr(TesmoParticipantGetName(participant)) : "No Participant");
    // The slot is loaded once into a local. If it were read again for the call, an unregistration
    // in between could leave a null to be called. A callback already loaded still runs, even if
    // the slot is cleared meanwhile.
    if (TesmoConnectorOnChatMessageReceived cb = c->onChatMessageReceived.load()) cb(connector.handle(), participant, message);
}
// The connector's chat tells only of received messages.
void FromRoomOnMessageAcknowledged_(TesmoRoom *, TesmoChatMessage *) {}
void FromRoomOnMessageRead_(TesmoRoom *, TesmoParticipant *, ZelInt64) {}
void FromRoomOnMessageTypingIndication_(TesmoRoom *, TesmoParticipant *, TesmoChatMessageTypingIndication) {}

// Registered on the room by TesmoConnectorRegisterResourceManagerEventListener, so it can run only
// for a room that was Connected at that time.
void FromRoomOnAvailableResourcesChangedCallback_(TesmoRoom *room, ZelInt32 cpuEncode, ZelInt32 cpuDecode, ZelInt32 bandwidthSend,
                                                  ZelInt32 bandwidthReceive)
{
    ConnectorOf connector(TesmoRoomGetUserData(room));
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    // The pairs are encode/decode and send/receive, in the order the callback receives them.
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnAvailableResourcesChanged CPU: %d/%d BW: %d/%d", cpuEncode, cpuDecode,
                 bandwidthSend, bandwidthReceive);
    if (TesmoConnectorOnAvailableResourcesChanged cb = c->onAvailableResourcesChanged.load())
        cb(connector.handle(), cpuEncode, cpuDecode, bandwidthSend, bandwidthReceive);
}

void FromRoomOnMaxRemoteSourcesChangedCallback_(TesmoRoom *room, ZelUint32 count)
{
    ConnectorOf connector(TesmoRoomGetUserData(room));
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    // Only the logged number is turned into an int for the format; the callback receives the
    // unsigned count.
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnMaxRemoteSourcesChanged %d", int(count));
    if (TesmoConnectorOnMaxRemoteSourcesChanged cb = c->onMaxRemoteSourcesChanged.load()) cb(connector.handle(), count);
}

// Shared by the registration of the message group and by TesmoConnectorAttachRoomEventListeners_,
// so a room gets the same four functions whichever comes first. Three of them do nothing, because
// the connector has no slots for those events.
bool RegisterMessageForwarders(TesmoRoom *room)
{
    return TesmoRoomRegisterMessageEventListener(room, FromRoomOnMessageReceivedCallback_, FromRoomOnMessageAcknowledged_, FromRoomOnMessageRead_,
                                                 FromRoomOnMessageTypingIndication_);
}

} // namespace tesmo_connector_events

// Here the source is the user, whose user data leads to the connector in the same way. It writes
// no line of its own. The web proxy registration below only fills the slot read here and does not
// touch the user.
void FromUserOnWebProxyCredentialsRequestCallback_(TesmoUser *user)
{
    tesmo_connector_events::ConnectorOf connector(TesmoUserGetUserData(user));
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    if (TesmoConnectorOnWebProxyCredentialsRequest cb = c->onWebProxyCredentialsRequest.load()) cb(connector.handle());
}

// Puts the message forwarders on the given room even if no chat callback is set, since the slot is
// looked up only when a message arrives. A callback registered later therefore works with this
// room. The resource manager's forwarders are not attached here: that group has to be registered
// while Connected.
void TesmoConnectorAttachRoomEventListeners_(TesmoConnectorImpl *, TesmoRoom *room) { tesmo_connector_events::RegisterMessageForwarders(room); }

extern "C" {

// The group works at any time in the life of the connection. The slot is what the application
// registers; the room merely has to carry the forwarders, which are put on now if there is a room.
ZelBool TesmoConnectorRegisterMessageEventListener(TesmoConnector *connector, TesmoConnectorOnChatMessageReceived onChatMessageReceived)
{
    using namespace tesmo_connector_events;
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    // The slot is filled before the room is touched, so a message that arrives as soon as the
    // forwarders are on already finds the callback.
    c->onChatMessageReceived.store(onChatMessageReceived);
    // The forwarders stay on the room whatever the slot holds: a room made later gets them then.
    TesmoRoom room;
    if (RoomOfConnection(c, &room, false)) {
        RegisterMessageForwarders(&room);
        // The copy exists only in this branch, so it is destructed here and not after it.
        ZelSharedPtrDestruct(&room);
    }
    // The result is true without a room as well: the callback is stored and waits for one.
    return true;
}

ZelBool TesmoConnectorUnregisterMessageEventListener(TesmoConnector *connector)
{
    using namespace tesmo_connector_events;
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    // Clearing the slot first silences the application at once. A message that still reaches the
    // forwarder before the room has let go is logged and dropped.
    c->onChatMessageReceived.store(nullptr);
    TesmoRoom room;
    // Any state with a room will do, as in the registration. Without one there is nothing to take
    // off, and the call still succeeds.
    if (RoomOfConnection(c, &room, false)) {
        TesmoRoomUnregisterMessageEventListener(&room);
        ZelSharedPtrDestruct(&room);
    }
    return true;
}

// Unlike the message group, this one needs a Connected room at the time of the call. The
// forwarders go on that room only, so the application has to register once the connection is up.
ZelBool TesmoConnectorRegisterResourceManagerEventListener(TesmoConnector *connector,
                                                           TesmoConnectorOnAvailableResourcesChanged onAvailableResourcesChanged,
                                                           TesmoConnectorOnMaxRemoteSourcesChanged onMaxRemoteSourcesChanged)
{
    using namespace tesmo_connector_events;
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    {
        // The two callbacks are exchanged together with respect to other users of the lock, though
        // the forwarders load their slot without it. The block ends before RoomOfConnection takes
        // the same mutex, so this code does not depend on the mutex being recursive.
        Locked lock(&c->mutex);
        c->onAvailableResourcesChanged.store(onAvailableResourcesChanged);
        c->onMaxRemoteSourcesChanged.store(onMaxRemoteSourcesChanged);
    }
    TesmoRoom room;
    // Before Connected the answer is false, even while the connection already has a room. The
    // callbacks stored above stay in their slots.
    if (!RoomOfConnection(c, &room, true)) return false;
    const ZelBool registered = TesmoRoomRegisterResourceManagerEventListener(&room, FromRoomOnAvailableResourcesChangedCallback_,
                                                                             FromRoomOnMaxRemoteSourcesChangedCallback_);
    // The room's answer is kept in a variable so that the copy can be released before returning.
    ZelSharedPtrDestruct(&room);
    return registered;
}

// Mirrors the registration, including its need for a Connected room.
ZelBool TesmoConnectorUnregisterResourceManagerEventListener(TesmoConnector *connector)
{
    using namespace tesmo_connector_events;
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    {
        // The slots are cleared whatever the room says afterwards, so the application hears
        // nothing more even when the result is false.
        Locked lock(&c->mutex);
        c->onAvailableResourcesChanged.store(nullptr);
        c->onMaxRemoteSourcesChanged.store(nullptr);
    }
    TesmoRoom room;
    // False here means that no Connected room was found to take the forwarders off, not that the
    // callbacks are still set.
    if (!RoomOfConnection(c, &room, true)) return false;
    const ZelBool unregistered = TesmoRoomUnregisterResourceManagerEventListener(&room);
    ZelSharedPtrDestruct(&room);
    return unregistered;
}

// Only the slot changes: neither room nor user is involved, so this works in any state of the
// connection. A second registration replaces the first callback.
ZelBool TesmoConnectorRegisterWebProxyEventListener(TesmoConnector *connector, TesmoConnectorOnWebProxyCredentialsRequest onWebProxyCredentialsRequest)
{
    TesmoConnectorImpl *c = tesmo_connector_events::Impl(connector);
    if (c == nullptr) return false;
    c->onWebProxyCredentialsRequest.store(onWebProxyCredentialsRequest);
    return true;
}

ZelBool TesmoConnectorUnregisterWebProxyEventListener(TesmoConnector *connector)
{
    // A null callback empties the slot, and the user's forwarder then passes nothing on. The
    // result is false only when the handle has no connector.
    return TesmoConnectorRegisterWebProxyEventListener(connector, nullptr);
}

} // extern "C"

// The endpoint-backed groups. Each forwarder finds the connector through the endpoint's user
// data (remote sources: through their room's), logs under its own name and calls the slot.
namespace tesmo_connector_events {

// The values are indexes into both the connector's localDeviceSlots and kLocalKinds, so their
// order must match the rows of that table: kLocalMonitor is 3 and picks the fourth row. Reordering
// one side alone would register one kind's forwarders for another.
enum TesmoConnectorLocalKind_ { kLocalCamera, kLocalMicrophone, kLocalSpeaker, kLocalMonitor, kLocalWindowShare };
// Indexes in the same way, but into remoteDeviceSlots and kRemoteKinds: kRemoteMicrophone is 1,
// the second row.
enum TesmoConnectorRemoteKind_ { kRemoteCamera, kRemoteMicrophone, kRemoteWindowShare };

// A device may answer with no name. The empty text takes its place, because a null must not reach
// the %s of a log format.
const char *Text(const ZelString *name) { return name != nullptr ? ZelStringCStr(name) : ""; }
// Null and an empty handle both count as nothing, so callers need not care which of the two the
// endpoint sent.
bool Present(const ZelSharedPtr *h) { return h != nullptr && !ZelSharedPtrIsEmpty(h); }

} // namespace tesmo_connector_events

// Writes the four forwarders of one local kind. Kind forms the function names and, as text, the
// log lines: LocalMonitor with a device named Screen A logs "TesmoConnectorOnLocalMonitorAdded
// Screen A". A selection that is null or empty is logged as NULL and passed on as null. stateText
// is given whole, as the camera's line ends differently from the others. The state arrives as a
// plain integer and is cast to the application's enum.
#define TESMO_CONNECTOR_LOCAL_FORWARDERS_(Kind, index, GetName, stateText)                                                            \
    void FromEndpointOn##Kind##AddedCallback_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)                                   \
    {                                                                                                                                \
        tesmo_connector_events::ConnectorOf connector(TesmoEndpointGetUserData(endpoint));                                           \
        TesmoConnectorImpl *c = connector.impl();                                                                                    \
        if (c == nullptr) return;                                                                                                    \
        ZEL_LOG_INFO(tesmoConnectorLogCategory, tesmo_connector_events::kFile, "TesmoConnectorOn" #Kind "Added %s",                  \
                     tesmo_connector_events::Text(GetName(device)));                                                                 \
        if (TesmoConnectorOnLocalDeviceEvent cb = c->localDeviceSlots[index].onAdded.load()) cb(connector.handle(), device);         \
    }                                                                                                                                \
    void FromEndpointOn##Kind##RemovedCallback_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)                                 \
    {                                                                                                                                \
        tesmo_connector_events::ConnectorOf connector(TesmoEndpointGetUserData(endpoint));                                           \
        TesmoConnectorImpl *c = connector.impl();                                                                                    \
        if (c == nullptr) return;                                                                                                    \
        ZEL_LOG_INFO(tesmoConnectorLogCategory, tesmo_connector_events::kFile, "TesmoConnectorOn" #Kind "Removed %s",                \
                     tesmo_connector_events::Text(GetName(device)));                                                                 \
        if (TesmoConnectorOnLocalDeviceEvent cb = c->localDeviceSlots[index].onRemoved.load()) cb(connector.handle(), device);       \
    }                                                                                                                                \
    void FromEndpointOn##Kind##SelectedCallback_(TesmoEndpoint *endpoint, const ZelSharedPtr *device)                                \
    {                                                                                                                                \
        tesmo_connector_events::ConnectorOf connector(TesmoEndpointGetUserData(endpoint));                                           \
        TesmoConnectorImpl *c = connector.impl();                                                                                    \
        if (c == nullptr) return;                                                                                                    \
        const bool present = tesmo_connector_events::Present(device);                                                                \
        ZEL_LOG_INFO(tesmoConnectorLogCategory, tesmo_connector_events::kFile, "TesmoConnectorOn" #Kind "Selected %s",               \
                     present ? tesmo_connector_events::Text(GetName(device)) : "NULL");                                              \
        if (TesmoConnectorOnLocalDeviceEvent cb = c->localDeviceSlots[index].onSelected.load())                                      \
            cb(connector.handle(), present ? device : nullptr);                                                                      \
    }                                                                                                                                \
    void FromEndpointOn##Kind##StateUpdatedCallback_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state)            \
    {                                                                                                                                \
        tesmo_connector_events::ConnectorOf connector(TesmoEndpointGetUserData(endpoint));                                           \
        TesmoConnectorImpl *c = connector.impl();                                                                                    \
        if (c == nullptr) return;                                                                                                    \
        ZEL_LOG_INFO(tesmoConnectorLogCategory, tesmo_connector_events::kFile, stateText " %s",                                      \
                     tesmo_connector_events::Text(GetName(device)));                                                                 \
        if (TesmoConnectorOnLocalDeviceStateUpdated cb = c->localDeviceSlots[index].onStateUpdated.load())                           \
            cb(connector.handle(), device, static_cast<TesmoDeviceState>(state));                                                    \
    }

// Writes the three forwarders of one remote kind; there is no selection among them. The connector
// comes from the room's user data, so an event without a room is dropped before anything is
// logged. The endpoint and the two handles without a name are not used. An empty participant is
// passed on as null. ParticipantName is defined further down, which is enough because the macro is
// expanded only after it.
#define TESMO_CONNECTOR_REMOTE_FORWARDERS_(Kind, index, GetName)                                                                      \
    void FromEndpointOn##Kind##AddedCallback_(TesmoEndpoint *, const ZelSharedPtr *device, const ZelSharedPtr *, const ZelSharedPtr *, \
                                              const ZelSharedPtr *room, const ZelSharedPtr *participant)                             \
    {                                                                                                                                \
        if (!tesmo_connector_events::Present(room)) return;                                                                          \
        tesmo_connector_events::ConnectorOf connector(TesmoRoomGetUserData(room));                                                   \
        TesmoConnectorImpl *c = connector.impl();                                                                                    \
        if (c == nullptr) return;                                                                                                    \
        ZEL_LOG_INFO(tesmoConnectorLogCategory, tesmo_connector_events::kFile, "TesmoConnectorOn" #Kind "Added %s@%s",               \
                     tesmo_connector_events::Text(GetName(device)), tesmo_connector_events::ParticipantName(participant));          \
        if (TesmoConnectorOnRemoteDeviceEvent cb = c->remoteDeviceSlots[index].onAdded.load())                                       \
            cb(connector.handle(), device, tesmo_connector_events::Present(participant) ? participant : nullptr);                    \
    }                                                                                                                                \
    void FromEndpointOn##Kind##RemovedCallback_(TesmoEndpoint *, const ZelSharedPtr *device, const ZelSharedPtr *, const ZelSharedPtr *, \
                                                const ZelSharedPtr *room, const ZelSharedPtr *participant)                           \
    {                                                                                                                                \
        if (!tesmo_connector_events::Present(room)) return;                                                                          \
        tesmo_connector_events::ConnectorOf connector(TesmoRoomGetUserData(room));                                                   \
        TesmoConnectorImpl *c = connector.impl();                                                                                    \
        if (c == nullptr) return;                                                                                                    \
        ZEL_LOG_INFO(tesmoConnectorLogCategory, tesmo_connector_events::kFile, "TesmoConnectorOn" #Kind "Removed %s@%s",             \
                     tesmo_connector_events::Text(GetName(device)), tesmo_connector_events::ParticipantName(participant));          \
        if (TesmoConnectorOnRemoteDeviceEvent cb = c->remoteDeviceSlots[index].onRemoved.load())                                     \
            cb(connector.handle(), device, tesmo_connector_events::Present(participant) ? participant : nullptr);                    \
    }                                                                                                                                \
    void FromEndpointOn##Kind##StateUpdatedCallback_(TesmoEndpoint *, const ZelSharedPtr *device, const ZelSharedPtr *,              \
                                                     const ZelSharedPtr *, const ZelSharedPtr *room, const ZelSharedPtr *participant, \
                                                     ZelInt32 state)                                                                 \
    {                                                                                                                                \
        if (!tesmo_connector_events::Present(room)) return;                                                                          \
        tesmo_connector_events::ConnectorOf connector(TesmoRoomGetUserData(room));                                                   \
        TesmoConnectorImpl *c = connector.impl();                                                                                    \
        if (c == nullptr) return;                                                                                                    \
        ZEL_LOG_INFO(tesmoConnectorLogCategory, tesmo_connector_events::kFile, "TesmoConnectorOn" #Kind "StateUpdated %s@%s",        \
                     tesmo_connector_events::Text(GetName(device)), tesmo_connector_events::ParticipantName(participant));          \
        if (TesmoConnectorOnRemoteDeviceStateUpdated cb = c->remoteDeviceSlots[index].onStateUpdated.load())                         \
            cb(connector.handle(), device, tesmo_connector_events::Present(participant) ? participant : nullptr,                     \
               static_cast<TesmoDeviceState>(state));                                                                                \
    }

namespace tesmo_connector_events {

// Gives the part after the "@" in the remote lines. Without a participant it is empty, so the line
// reads "Cam@".
const char *ParticipantName(const ZelSharedPtr *participant)
{
    return Present(participant) ? Text(TesmoParticipantGetName(participant)) : "";
}

// The expansions stand inside the namespace and ahead of the two tables, which take the addresses
// of the functions made here. The second argument must be the kind's own index, since it decides
// which slots the forwarders read.
TESMO_CONNECTOR_LOCAL_FORWARDERS_(LocalCamera, kLocalCamera, TesmoLocalCameraGetName, "TesmoConnectorOnLocalCameraStateUpdate")
TESMO_CONNECTOR_LOCAL_FORWARDERS_(LocalMicrophone, kLocalMicrophone, TesmoLocalMicrophoneGetName, "TesmoConnectorOnLocalMicrophoneStateUpdated")
TESMO_CONNECTOR_LOCAL_FORWARDERS_(LocalSpeaker, kLocalSpeaker, TesmoLocalSpeakerGetName, "TesmoConnectorOnLocalSpeakerStateUpdated")
TESMO_CONNECTOR_LOCAL_FORWARDERS_(LocalMonitor, kLocalMonitor, TesmoLocalMonitorGetName, "TesmoConnectorOnLocalMonitorStateUpdated")
TESMO_CONNECTOR_LOCAL_FORWARDERS_(LocalWindowShare, kLocalWindowShare, TesmoLocalWindowShareGetName,
                                  "TesmoConnectorOnLocalWindowShareStateUpdated")
TESMO_CONNECTOR_REMOTE_FORWARDERS_(RemoteCamera, kRemoteCamera, TesmoRemoteCameraGetName)
TESMO_CONNECTOR_REMOTE_FORWARDERS_(RemoteMicrophone, kRemoteMicrophone, TesmoRemoteMicrophoneGetName)
TESMO_CONNECTOR_REMOTE_FORWARDERS_(RemoteWindowShare, kRemoteWindowShare, TesmoRemoteWindowShareGetName)

void FromEndpointOnNetworkInterfaceAddedCallback_(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface)
{
    // Interfaces use the endpoint's user data just as local devices do. Their forwarders are
    // written out because their slots are single fields of the connector and their event types
    // differ from those of devices.
    ConnectorOf connector(TesmoEndpointGetUserData(endpoint));
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnNetworkInterfaceAdded %s", Text(TesmoNetworkInterfaceGetName(networkInterface)));
    // The callback runs after the line is written, so whatever the application logs in it follows
    // the connector's line.
    if (TesmoConnectorOnNetworkInterfaceEvent cb = c->onNetworkInterfaceAdded.load()) cb(connector.handle(), networkInterface);
}

void FromEndpointOnNetworkInterfaceRemovedCallback_(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface)
{
    ConnectorOf connector(TesmoEndpointGetUserData(endpoint));
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    // The name is read before the application is called, while the interface passed with the event
    // is still at hand.
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnNetworkInterfaceRemoved %s",
                 Text(TesmoNetworkInterfaceGetName(networkInterface)));
    // An empty slot ends the event here, after its line has been written.
    if (TesmoConnectorOnNetworkInterfaceEvent cb = c->onNetworkInterfaceRemoved.load()) cb(connector.handle(), networkInterface);
}

void FromEndpointOnNetworkInterfaceSelectedCallback_(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface,
                                                     TesmoNetworkInterfaceTransportType transportType)
{
    ConnectorOf connector(TesmoEndpointGetUserData(endpoint));
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    // Only a missing interface counts as nothing. The default choice is a real interface named
    // "any" and is passed on with that name.
    const bool present = Present(networkInterface);
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnNetworkInterfaceSelected %s",
                 present ? Text(TesmoNetworkInterfaceGetName(networkInterface)) : "NULL");
    // The transport type tells the application which use the choice is for. It is handed on even
    // when the interface is null.
    if (TesmoConnectorOnNetworkInterfaceSelected cb = c->onNetworkInterfaceSelected.load())
        cb(connector.handle(), present ? networkInterface : nullptr, transportType);
}

void FromEndpointOnNetworkInterfaceStateUpdatedCallback_(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface,
                                                         TesmoNetworkInterfaceState state)
{
    // The connector is looked up again for every event and not kept between them, so no forwarder
    // prolongs the connector's life beyond its own call.
    ConnectorOf connector(TesmoEndpointGetUserData(endpoint));
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnNetworkInterfaceStateUpdated %s",
                 Text(TesmoNetworkInterfaceGetName(networkInterface)));
    // The state already has the application's type here, so it needs no cast, unlike the state of
    // a device.
    if (TesmoConnectorOnNetworkInterfaceStateUpdated cb = c->onNetworkInterfaceStateUpdated.load()) cb(connector.handle(), networkInterface, state);
}

// Logs nothing: it would hear its own record.
void FromEndpointOnLogCallback_(TesmoEndpoint *endpoint, const TesmoLogRecord *record)
{
    // The lookup is the same as in the other forwarders, and a connector that is being destroyed
    // drops the record.
    ConnectorOf connector(TesmoEndpointGetUserData(endpoint));
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    // The record is passed through unchanged. Which records come here is decided by the filter
    // given to the endpoint at registration.
    if (TesmoConnectorOnLog cb = c->onLog.load()) cb(connector.handle(), record);
}

using LocalRegister = ZelBool (*)(TesmoEndpoint *, TesmoEndpointOnLocalDeviceEvent, TesmoEndpointOnLocalDeviceEvent,
                                  TesmoEndpointOnLocalDeviceEvent, TesmoEndpointOnLocalDeviceStateUpdated);
// One row holds what differs between the local kinds, so RegisterLocal and UnregisterLocal can
// serve them all by index.
struct LocalKind {
    LocalRegister registration;
    ZelBool (*unregistration)(TesmoEndpoint *);
    // These are the connector's forwarders, with the endpoint's signatures. The application's
    // callbacks have other types and live in the connector's slots.
    TesmoEndpointOnLocalDeviceEvent added, removed, selected;
    TesmoEndpointOnLocalDeviceStateUpdated stateUpdated;
};
// The rows follow the order of TesmoConnectorLocalKind_ and are indexed without a range check. A
// new kind needs an enum value, a row at the same position, its forwarders, its exported pair of
// functions and a place in localDeviceSlots.
const LocalKind kLocalKinds[] = {
    {TesmoEndpointRegisterLocalCameraEventListener, TesmoEndpointUnregisterLocalCameraEventListener, FromEndpointOnLocalCameraAddedCallback_,
     FromEndpointOnLocalCameraRemovedCallback_, FromEndpointOnLocalCameraSelectedCallback_, FromEndpointOnLocalCameraStateUpdatedCallback_},
    {TesmoEndpointRegisterLocalMicrophoneEventListener, TesmoEndpointUnregisterLocalMicrophoneEventListener,
     FromEndpointOnLocalMicrophoneAddedCallback_, FromEndpointOnLocalMicrophoneRemovedCallback_, FromEndpointOnLocalMicrophoneSelectedCallback_,
     FromEndpointOnLocalMicrophoneStateUpdatedCallback_},
    {TesmoEndpointRegisterLocalSpeakerEventListener, TesmoEndpointUnregisterLocalSpeakerEventListener, FromEndpointOnLocalSpeakerAddedCallback_,
     FromEndpointOnLocalSpeakerRemovedCallback_, FromEndpointOnLocalSpeakerSelectedCallback_, FromEndpointOnLocalSpeakerStateUpdatedCallback_},
    {TesmoEndpointRegisterLocalMonitorEventListener, TesmoEndpointUnregisterLocalMonitorEventListener, FromEndpointOnLocalMonitorAddedCallback_,
     FromEndpointOnLocalMonitorRemovedCallback_, FromEndpointOnLocalMonitorSelectedCallback_, FromEndpointOnLocalMonitorStateUpdatedCallback_},
    {TesmoEndpointRegisterLocalWindowShareEventListener, TesmoEndpointUnregisterLocalWindowShareEventListener,
     FromEndpointOnLocalWindowShareAddedCallback_, FromEndpointOnLocalWindowShareRemovedCallback_,
     FromEndpointOnLocalWindowShareSelectedCallback_, FromEndpointOnLocalWindowShareStateUpdatedCallback_},
};

using RemoteRegister = ZelBool (*)(TesmoEndpoint *, TesmoEndpointOnRemoteSourceEvent, TesmoEndpointOnRemoteSourceEvent,
                                   TesmoEndpointOnRemoteSourceStateUpdated);
// The remote counterpart of a row, with no selected handler because the remote groups have no
// selection event.
struct RemoteKind {
    RemoteRegister registration;
    ZelBool (*unregistration)(TesmoEndpoint *);
    TesmoEndpointOnRemoteSourceEvent added, removed;
    TesmoEndpointOnRemoteSourceStateUpdated stateUpdated;
};
// The rows follow TesmoConnectorRemoteKind_, under the same rule as the local table. A swapped
// pair would still compile, because the handlers of the different kinds have the same types.
const RemoteKind kRemoteKinds[] = {
    {TesmoEndpointRegisterRemoteCameraEventListener, TesmoEndpointUnregisterRemoteCameraEventListener, FromEndpointOnRemoteCameraAddedCallback_,
     FromEndpointOnRemoteCameraRemovedCallback_, FromEndpointOnRemoteCameraStateUpdatedCallback_},
    {TesmoEndpointRegisterRemoteMicrophoneEventListener, TesmoEndpointUnregisterRemoteMicrophoneEventListener,
     FromEndpointOnRemoteMicrophoneAddedCallback_, FromEndpointOnRemoteMicrophoneRemovedCallback_,
     FromEndpointOnRemoteMicrophoneStateUpdatedCallback_},
    {TesmoEndpointRegisterRemoteWindowShareEventListener, TesmoEndpointUnregisterRemoteWindowShareEventListener,
     FromEndpointOnRemoteWindowShareAddedCallback_, FromEndpointOnRemoteWindowShareRemovedCallback_,
     FromEndpointOnRemoteWindowShareStateUpdatedCallback_},
};

// The slots hold the application's callbacks; the endpoint's group always holds the forwarders
// while registered (a slot left NULL drops its event in the forwarder).
ZelBool RegisterLocal(TesmoConnector *connector, int kind, TesmoConnectorOnLocalDeviceEvent onAdded, TesmoConnectorOnLocalDeviceEvent onRemoved,
                      TesmoConnectorOnLocalDeviceEvent onSelected, TesmoConnectorOnLocalDeviceStateUpdated onStateUpdated)
{
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    // The same index picks the slots here, the table row below and, through the macro argument,
    // the slots that the forwarders read. That shared number is what ties a registration to its
    // events.
    TesmoConnectorLocalDeviceSlots_ &slots = c->localDeviceSlots[kind];
    // The slots are filled before the endpoint is asked, because it replays the devices it knows
    // during the registration itself. In the other order the forwarders would find empty slots,
    // and a monitor already listed would never be announced.
    slots.onAdded.store(onAdded);
    slots.onRemoved.store(onRemoved);
    slots.onSelected.store(onSelected);
    // The slots are replaced one by one, and a null argument clears its slot, so a new
    // registration leaves nothing of an earlier one behind.
    slots.onStateUpdated.store(onStateUpdated);
    const LocalKind &k = kLocalKinds[kind];
    // The answer is the endpoint's own. What it is given are the forwarders, never the
    // application's functions, so it need not know about the connector.
    return k.registration(&c->endpoint, k.added, k.removed, k.selected, k.stateUpdated);
}

ZelBool UnregisterLocal(TesmoConnector *connector, int kind)
{
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    TesmoConnectorLocalDeviceSlots_ &slots = c->localDeviceSlots[kind];
    // The slots are cleared before the endpoint lets go of the forwarders, so an event that slips
    // in between is logged but does not reach the application.
    slots.onAdded.store(nullptr);
    slots.onRemoved.store(nullptr);
    slots.onSelected.store(nullptr);
    slots.onStateUpdated.store(nullptr);
    // The endpoint is asked even if no slot was set, and its answer becomes the result.
    return kLocalKinds[kind].unregistration(&c->endpoint);
}

ZelBool RegisterRemote(TesmoConnector *connector, int kind, TesmoConnectorOnRemoteDeviceEvent onAdded, TesmoConnectorOnRemoteDeviceEvent onRemoved,
                       TesmoConnectorOnRemoteDeviceStateUpdated onStateUpdated)
{
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    // Remote kinds have their own slots, so registering the remote camera leaves the local
    // camera's callbacks untouched.
    TesmoConnectorRemoteDeviceSlots_ &slots = c->remoteDeviceSlots[kind];
    // The replay matters here as well: a participant already in the room, with camera and
    // microphone, is told to the application before the registration returns.
    slots.onAdded.store(onAdded);
    slots.onRemoved.store(onRemoved);
    slots.onStateUpdated.store(onStateUpdated);
    const RemoteKind &k = kRemoteKinds[kind];
    // The forwarders are registered even when the callbacks are null. Such a group succeeds,
    // writes its lines and calls nothing.
    return k.registration(&c->endpoint, k.added, k.removed, k.stateUpdated);
}

ZelBool UnregisterRemote(TesmoConnector *connector, int kind)
{
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    TesmoConnectorRemoteDeviceSlots_ &slots = c->remoteDeviceSlots[kind];
    // As with local kinds, the application is cut off first and the endpoint second.
    slots.onAdded.store(nullptr);
    slots.onRemoved.store(nullptr);
    slots.onStateUpdated.store(nullptr);
    return kRemoteKinds[kind].unregistration(&c->endpoint);
}

} // namespace tesmo_connector_events

#undef TESMO_CONNECTOR_LOCAL_FORWARDERS_
#undef TESMO_CONNECTOR_REMOTE_FORWARDERS_

// Takes the listeners off the endpoint in one step, whatever groups were registered. The
// connector's slots keep their callbacks, but no endpoint event arrives to read them. A null
// connector, or one whose endpoint is empty, is left alone.
void TesmoConnectorDetachEndpointListeners_(TesmoConnectorImpl *c)
{
    if (c != nullptr && !ZelSharedPtrIsEmpty(&c->endpoint)) TesmoEndpointClearListeners_(&c->endpoint);
}

// Writes the exported pair of functions for one local kind. The index is passed as the bare
// enumerator and gets its namespace inside the macro, so LocalCamera with kLocalCamera gives
// TesmoConnectorRegisterLocalCameraEventListener and its Unregister twin. The bodies only pass the
// arguments on, so changes in behaviour belong in RegisterLocal and UnregisterLocal.
#define TESMO_CONNECTOR_LOCAL_GROUP_(Kind, index)                                                                                    \
    ZelBool TesmoConnectorRegister##Kind##EventListener(TesmoConnector *connector, TesmoConnectorOnLocalDeviceEvent onAdded,          \
                                                        TesmoConnectorOnLocalDeviceEvent onRemoved,                                   \
                                                        TesmoConnectorOnLocalDeviceEvent onSelected,                                  \
                                                        TesmoConnectorOnLocalDeviceStateUpdated onStateUpdated)                       \
    {                                                                                                                                 \
        return tesmo_connector_events::RegisterLocal(connector, tesmo_connector_events::index, onAdded, onRemoved, onSelected,       \
                                                     onStateUpdated);                                                                 \
    }                                                                                                                                 \
    ZelBool TesmoConnectorUnregister##Kind##EventListener(TesmoConnector *connector)                                                  \
    {                                                                                                                                 \
        return tesmo_connector_events::UnregisterLocal(connector, tesmo_connector_events::index);                                    \
    }
// The same for a remote kind, with three callbacks where a local kind has four.
#define TESMO_CONNECTOR_REMOTE_GROUP_(Kind, index)                                                                                   \
    ZelBool TesmoConnectorRegister##Kind##EventListener(TesmoConnector *connector, TesmoConnectorOnRemoteDeviceEvent onAdded,         \
                                                        TesmoConnectorOnRemoteDeviceEvent onRemoved,                                  \
                                                        TesmoConnectorOnRemoteDeviceStateUpdated onStateUpdated)                      \
    {                                                                                                                                 \
        return tesmo_connector_events::RegisterRemote(connector, tesmo_connector_events::index, onAdded, onRemoved, onStateUpdated); \
    }                                                                                                                                 \
    ZelBool TesmoConnectorUnregister##Kind##EventListener(TesmoConnector *connector)                                                  \
    {                                                                                                                                 \
        return tesmo_connector_events::UnregisterRemote(connector, tesmo_connector_events::index);                                   \
    }

extern "C" {

// The expansions stand inside the extern "C" block, so the functions get C linkage and unmangled
// names. Kind and index have to name the same kind: the compiler would accept a mismatch, and one
// kind's function would then register another's group.
TESMO_CONNECTOR_LOCAL_GROUP_(LocalCamera, kLocalCamera)
TESMO_CONNECTOR_LOCAL_GROUP_(LocalMicrophone, kLocalMicrophone)
TESMO_CONNECTOR_LOCAL_GROUP_(LocalSpeaker, kLocalSpeaker)
TESMO_CONNECTOR_LOCAL_GROUP_(LocalMonitor, kLocalMonitor)
TESMO_CONNECTOR_LOCAL_GROUP_(LocalWindowShare, kLocalWindowShare)
TESMO_CONNECTOR_REMOTE_GROUP_(RemoteCamera, kRemoteCamera)
TESMO_CONNECTOR_REMOTE_GROUP_(RemoteMicrophone, kRemoteMicrophone)
TESMO_CONNECTOR_REMOTE_GROUP_(RemoteWindowShare, kRemoteWindowShare)

ZelBool TesmoConnectorRegisterNetworkInterfaceEventListener(TesmoConnector *connector, TesmoConnectorOnNetworkInterfaceEvent onAdded,
                                                            TesmoConnectorOnNetworkInterfaceEvent onRemoved,
                                                            TesmoConnectorOnNetworkInterfaceSelected onSelected,
                                                            TesmoConnectorOnNetworkInterfaceStateUpdated onStateUpdated)
{
    using namespace tesmo_connector_events;
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    // Filled first for the same reason as the device slots: the endpoint tells the interfaces it
    // already knows during the registration below.
    c->onNetworkInterfaceAdded.store(onAdded);
    c->onNetworkInterfaceRemoved.store(onRemoved);
    c->onNetworkInterfaceSelected.store(onSelected);
    c->onNetworkInterfaceStateUpdated.store(onStateUpdated);
    // The four forwarders go in together, whichever callbacks are null; an event without a
    // callback ends in its forwarder.
    return TesmoEndpointRegisterNetworkInterfaceEventListener(&c->endpoint, FromEndpointOnNetworkInterfaceAddedCallback_,
                                                              FromEndpointOnNetworkInterfaceRemovedCallback_,
                                                              FromEndpointOnNetworkInterfaceSelectedCallback_,
                                                              FromEndpointOnNetworkInterfaceStateUpdatedCallback_);
}

ZelBool TesmoConnectorUnregisterNetworkInterfaceEventListener(TesmoConnector *connector)
{
    TesmoConnectorImpl *c = tesmo_connector_events::Impl(connector);
    if (c == nullptr) return false;
    // Once these are null, a report that arrives before the endpoint has removed its group no
    // longer reaches the application.
    c->onNetworkInterfaceAdded.store(nullptr);
    c->onNetworkInterfaceRemoved.store(nullptr);
    c->onNetworkInterfaceSelected.store(nullptr);
    c->onNetworkInterfaceStateUpdated.store(nullptr);
    // The endpoint's answer is returned, so false can also come from there and not only from a
    // missing connector.
    return TesmoEndpointUnregisterNetworkInterfaceEventListener(&c->endpoint);
}

// The filter is not looked at here. It goes to the endpoint as it is, and a filter refused there
// makes this call return false; null is accepted as well.
ZelBool TesmoConnectorRegisterLogEventListener(TesmoConnector *connector, TesmoConnectorOnLog onLog, const char *filter)
{
    TesmoConnectorImpl *c = tesmo_connector_events::Impl(connector);
    if (c == nullptr) return false;
    // The callback is in place before the forwarder is registered, so the first record to pass the
    // filter finds it.
    c->onLog.store(onLog);
    return TesmoEndpointRegisterLogEventListener(&c->endpoint, tesmo_connector_events::FromEndpointOnLogCallback_, filter);
}

ZelBool TesmoConnectorUnregisterLogEventListener(TesmoConnector *connector)
{
    TesmoConnectorImpl *c = tesmo_connector_events::Impl(connector);
    if (c == nullptr) return false;
    // Cleared first, so a record already on its way to the forwarder is dropped there.
    c->onLog.store(nullptr);
    return TesmoEndpointUnregisterLogEventListener(&c->endpoint);
}

} // extern "C"

#undef TESMO_CONNECTOR_LOCAL_GROUP_
#undef TESMO_CONNECTOR_REMOTE_GROUP_
