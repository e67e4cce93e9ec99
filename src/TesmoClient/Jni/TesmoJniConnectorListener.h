// The listener trampolines: native callbacks of the connector's and the gateway's events, each
// calling one method of the raising object's Java peer (attaching the thread for the call when
// it is not attached). The connector's event groups pass these on registration.
#ifndef TESMO_CLIENT_JNI_TESMO_JNI_CONNECTOR_LISTENER_H
#define TESMO_CLIENT_JNI_TESMO_JNI_CONNECTOR_LISTENER_H

#include "TesmoClient/Internal/TesmoLoggerInternal.h"
#include "TesmoClient/TesmoConnector.h"
#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoGateway.h"
#include "TesmoClient/TesmoNetworkInterface.h"

void TesmoJniConnectorOnSuccess(TesmoConnector *connector);
void TesmoJniConnectorOnFailure(TesmoConnector *connector, TesmoConnectorFailReason reason);
void TesmoJniConnectorOnDisconnected(TesmoConnector *connector, TesmoConnectorDisconnectReason reason);

void TesmoJniGatewayOnSuccess(TesmoGateway *gateway);
void TesmoJniGatewayOnFailure(TesmoGateway *gateway, TesmoGatewayFailReason reason);
void TesmoJniGatewayOnDisconnected(TesmoGateway *gateway, TesmoGatewayDisconnectReason reason);

// The local devices: added, removed, selected (a null device when none is) and state updated.
#define TESMO_JNI_LOCAL_GROUP(Kind)                                                                                      \
    void TesmoJniConnectorOn##Kind##Added(TesmoConnector *connector, const Tesmo##Kind *device);                         \
    void TesmoJniConnectorOn##Kind##Removed(TesmoConnector *connector, const Tesmo##Kind *device);                       \
    void TesmoJniConnectorOn##Kind##Selected(TesmoConnector *connector, const Tesmo##Kind *device);                      \
    void TesmoJniConnectorOn##Kind##StateUpdated(TesmoConnector *connector, const Tesmo##Kind *device, TesmoDeviceState state);
TESMO_JNI_LOCAL_GROUP(LocalCamera)
TESMO_JNI_LOCAL_GROUP(LocalMicrophone)
TESMO_JNI_LOCAL_GROUP(LocalMonitor)
TESMO_JNI_LOCAL_GROUP(LocalSpeaker)
TESMO_JNI_LOCAL_GROUP(LocalWindowShare)
#undef TESMO_JNI_LOCAL_GROUP
// The remote sources, each with its participant: added, removed and state updated.
#define TESMO_JNI_REMOTE_GROUP(Kind)                                                                                      \
    void TesmoJniConnectorOn##Kind##Added(TesmoConnector *connector, const Tesmo##Kind *device, const TesmoParticipant *participant); \
    void TesmoJniConnectorOn##Kind##Removed(TesmoConnector *connector, const Tesmo##Kind *device, const TesmoParticipant *participant); \
    void TesmoJniConnectorOn##Kind##StateUpdated(TesmoConnector *connector, const Tesmo##Kind *device,                    \
                                                 const TesmoParticipant *participant, TesmoDeviceState state);
TESMO_JNI_REMOTE_GROUP(RemoteCamera)
TESMO_JNI_REMOTE_GROUP(RemoteMicrophone)
TESMO_JNI_REMOTE_GROUP(RemoteWindowShare)
#undef TESMO_JNI_REMOTE_GROUP
// Network interfaces.
void TesmoJniConnectorOnNetworkInterfaceAdded(TesmoConnector *connector, const TesmoNetworkInterface *networkInterface);
void TesmoJniConnectorOnNetworkInterfaceRemoved(TesmoConnector *connector, const TesmoNetworkInterface *networkInterface);
void TesmoJniConnectorOnNetworkInterfaceSelected(TesmoConnector *connector, const TesmoNetworkInterface *networkInterface,
                                                 TesmoNetworkInterfaceTransportType transportType);
void TesmoJniConnectorOnNetworkInterfaceStateUpdated(TesmoConnector *connector, const TesmoNetworkInterface *networkInterface,
                                                     TesmoNetworkInterfaceState state);
// Log records.
void TesmoJniConnectorOnLog(TesmoConnector *connector, const TesmoLogRecord *record);
// The room's participants and chat messages.
void TesmoJniConnectorOnParticipantJoined(TesmoConnector *connector, TesmoParticipant *participant);
void TesmoJniConnectorOnParticipantLeft(TesmoConnector *connector, TesmoParticipant *participant);
void TesmoJniConnectorOnDynamicParticipantChanged(TesmoConnector *connector, ZelVector_TesmoParticipant *participants,
                                                  ZelVector_TesmoRemoteCamera *remoteCameras);
void TesmoJniConnectorOnLoudestParticipantChanged(TesmoConnector *connector, TesmoParticipant *participant, ZelBool audioOnly);
void TesmoJniConnectorOnChatMessageReceived(TesmoConnector *connector, TesmoParticipant *participant, TesmoChatMessage *chatMessage);
// The recorder, the resource manager and the web proxy.
void TesmoJniConnectorRecorderInCall(TesmoConnector *connector, ZelBool recorderInCall);
void TesmoJniConnectorOnAvailableResourcesChanged(TesmoConnector *connector, ZelInt32 cpuEncode, ZelInt32 cpuDecode,
                                                  ZelInt32 bandwidthSend, ZelInt32 bandwidthReceive);
void TesmoJniConnectorOnMaxRemoteSourcesChanged(TesmoConnector *connector, ZelUint32 maxRemoteSources);
void TesmoJniConnectorOnWebProxyCredentialsRequest(TesmoConnector *connector);

#endif
