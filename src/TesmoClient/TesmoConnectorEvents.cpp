// The connector's chat, resource-manager and web proxy listener groups: the room's and the user's
// events forwarded to the application with the connector in place of their source.
#include "Os/ZelLog.h"
#include "TesmoClient/Internal/TesmoClientInternal.h"
#include "TesmoClient/Internal/TesmoConnectorInternal.h"
#include "TesmoClient/Internal/TesmoRoomInternal.h"

namespace tesmo_connector_events {

constexpr char kFile[] = "TesmoClient/TesmoConnector";

using tesmo::Locked;

TesmoConnectorImpl *Impl(const TesmoConnector *c) { return c == nullptr ? nullptr : static_cast<TesmoConnectorImpl *>(ZelSharedPtrGet(c)); }

// The connector of a room's or user's event through the user data word both carry: a strong
// handle for the call, empty once the connector is being destroyed.
class ConnectorOf : public tesmo::StrongOf<TesmoConnectorImpl> {
public:
    explicit ConnectorOf(void *userData) : StrongOf(static_cast<const tesmo::WeakSelf *>(userData)) {}
};

// The connection's room (a strong copy in out) while it has one; with connectedOnly, only once
// the connection is Connected.
bool RoomOfConnection(TesmoConnectorImpl *c, TesmoRoom *out, bool connectedOnly)
{
    Locked lock(&c->mutex);
    const ZelInt32 state = c->state.load();
    const bool roomState = connectedOnly ? state == TESMO_CONNECTORSTATE_Connected
                                         : state == TESMO_CONNECTORSTATE_ConnectingToResource || state == TESMO_CONNECTORSTATE_EnablingMedia ||
                                               state == TESMO_CONNECTORSTATE_Connected;
    if (!roomState || ZelSharedPtrIsEmpty(&c->room)) return false;
    return ZelSharedPtrConstructCopy(out, &c->room) != nullptr;
}

void FromRoomOnMessageReceivedCallback_(TesmoRoom *room, TesmoParticipant *participant, TesmoChatMessage *message)
{
    ConnectorOf connector(TesmoRoomGetUserData(room));
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnMessageReceived %s",
                 participant != nullptr ? ZelStringCStr(TesmoParticipantGetName(participant)) : "No Participant");
    if (TesmoConnectorOnChatMessageReceived cb = c->onChatMessageReceived.load()) cb(connector.handle(), participant, message);
}
// The connector's chat tells only of received messages.
void FromRoomOnMessageAcknowledged_(TesmoRoom *, TesmoChatMessage *) {}
void FromRoomOnMessageRead_(TesmoRoom *, TesmoParticipant *, ZelInt64) {}
void FromRoomOnMessageTypingIndication_(TesmoRoom *, TesmoParticipant *, TesmoChatMessageTypingIndication) {}

void FromRoomOnAvailableResourcesChangedCallback_(TesmoRoom *room, ZelInt32 cpuEncode, ZelInt32 cpuDecode, ZelInt32 bandwidthSend,
                                                  ZelInt32 bandwidthReceive)
{
    ConnectorOf connector(TesmoRoomGetUserData(room));
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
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
    ZEL_LOG_INFO(tesmoConnectorLogCategory, kFile, "TesmoConnectorOnMaxRemoteSourcesChanged %d", int(count));
    if (TesmoConnectorOnMaxRemoteSourcesChanged cb = c->onMaxRemoteSourcesChanged.load()) cb(connector.handle(), count);
}

bool RegisterMessageForwarders(TesmoRoom *room)
{
    return TesmoRoomRegisterMessageEventListener(room, FromRoomOnMessageReceivedCallback_, FromRoomOnMessageAcknowledged_, FromRoomOnMessageRead_,
                                                 FromRoomOnMessageTypingIndication_);
}

} // namespace tesmo_connector_events

void FromUserOnWebProxyCredentialsRequestCallback_(TesmoUser *user)
{
    tesmo_connector_events::ConnectorOf connector(TesmoUserGetUserData(user));
    TesmoConnectorImpl *c = connector.impl();
    if (c == nullptr) return;
    if (TesmoConnectorOnWebProxyCredentialsRequest cb = c->onWebProxyCredentialsRequest.load()) cb(connector.handle());
}

void TesmoConnectorAttachRoomEventListeners_(TesmoConnectorImpl *, TesmoRoom *room) { tesmo_connector_events::RegisterMessageForwarders(room); }

extern "C" {

ZelBool TesmoConnectorRegisterMessageEventListener(TesmoConnector *connector, TesmoConnectorOnChatMessageReceived onChatMessageReceived)
{
    using namespace tesmo_connector_events;
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    c->onChatMessageReceived.store(onChatMessageReceived);
    // The forwarders stay on the room whatever the slot holds: a room made later gets them then.
    TesmoRoom room;
    if (RoomOfConnection(c, &room, false)) {
        RegisterMessageForwarders(&room);
        ZelSharedPtrDestruct(&room);
    }
    return true;
}

ZelBool TesmoConnectorUnregisterMessageEventListener(TesmoConnector *connector)
{
    using namespace tesmo_connector_events;
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    c->onChatMessageReceived.store(nullptr);
    TesmoRoom room;
    if (RoomOfConnection(c, &room, false)) {
        TesmoRoomUnregisterMessageEventListener(&room);
        ZelSharedPtrDestruct(&room);
    }
    return true;
}

ZelBool TesmoConnectorRegisterResourceManagerEventListener(TesmoConnector *connector,
                                                           TesmoConnectorOnAvailableResourcesChanged onAvailableResourcesChanged,
                                                           TesmoConnectorOnMaxRemoteSourcesChanged onMaxRemoteSourcesChanged)
{
    using namespace tesmo_connector_events;
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    {
        Locked lock(&c->mutex);
        c->onAvailableResourcesChanged.store(onAvailableResourcesChanged);
        c->onMaxRemoteSourcesChanged.store(onMaxRemoteSourcesChanged);
    }
    TesmoRoom room;
    if (!RoomOfConnection(c, &room, true)) return false;
    const ZelBool registered = TesmoRoomRegisterResourceManagerEventListener(&room, FromRoomOnAvailableResourcesChangedCallback_,
                                                                             FromRoomOnMaxRemoteSourcesChangedCallback_);
    ZelSharedPtrDestruct(&room);
    return registered;
}

ZelBool TesmoConnectorUnregisterResourceManagerEventListener(TesmoConnector *connector)
{
    using namespace tesmo_connector_events;
    TesmoConnectorImpl *c = Impl(connector);
    if (c == nullptr) return false;
    {
        Locked lock(&c->mutex);
        c->onAvailableResourcesChanged.store(nullptr);
        c->onMaxRemoteSourcesChanged.store(nullptr);
    }
    TesmoRoom room;
    if (!RoomOfConnection(c, &room, true)) return false;
    const ZelBool unregistered = TesmoRoomUnregisterResourceManagerEventListener(&room);
    ZelSharedPtrDestruct(&room);
    return unregistered;
}

ZelBool TesmoConnectorRegisterWebProxyEventListener(TesmoConnector *connector, TesmoConnectorOnWebProxyCredentialsRequest onWebProxyCredentialsRequest)
{
    TesmoConnectorImpl *c = tesmo_connector_events::Impl(connector);
    if (c == nullptr) return false;
    c->onWebProxyCredentialsRequest.store(onWebProxyCredentialsRequest);
    return true;
}

ZelBool TesmoConnectorUnregisterWebProxyEventListener(TesmoConnector *connector)
{
    return TesmoConnectorRegisterWebProxyEventListener(connector, nullptr);
}

} // extern "C"
