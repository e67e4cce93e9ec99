/* The connector: one object that owns an endpoint and, while connected, the user and the room of
   one conference, reached in one call and left in one call. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_CONNECTOR_H
#define TESMO_CLIENT_TESMO_CONNECTOR_H

#include "Os/ZelSharedPtr.h"
#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoLogRecord.h"
#include "TesmoClient/TesmoNetworkInterface.h"
#include "TesmoClient/TesmoParticipant.h"
#include "TesmoClient/TesmoRemoteCamera.h"
#include "TesmoClient/TesmoRoom.h"
#include "Utils/ZelString.h"
#include "Utils/ZelExport.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelSharedPtr TesmoConnector;

typedef enum TesmoConnectorState {
    TESMO_CONNECTORSTATE_Idle = 0,
    TESMO_CONNECTORSTATE_Ready,
    TESMO_CONNECTORSTATE_EstablishingConnection,
    TESMO_CONNECTORSTATE_FindingResource,
    TESMO_CONNECTORSTATE_ConnectingToResource,
    TESMO_CONNECTORSTATE_EnablingMedia,
    TESMO_CONNECTORSTATE_Connected
} TesmoConnectorState;

typedef enum TesmoConnectorFailReason {
    TESMO_CONNECTORFAILREASON_ConnectionFailed = 0,
    TESMO_CONNECTORFAILREASON_ConnectionLost,
    TESMO_CONNECTORFAILREASON_ConnectionTimeout,
    TESMO_CONNECTORFAILREASON_NoResponse,
    TESMO_CONNECTORFAILREASON_Terminated,
    TESMO_CONNECTORFAILREASON_InvalidToken,
    TESMO_CONNECTORFAILREASON_UnableToCreateResource,
    TESMO_CONNECTORFAILREASON_NoResponseFromResource,
    TESMO_CONNECTORFAILREASON_InvalidResourceId,
    TESMO_CONNECTORFAILREASON_ResourceFull,
    TESMO_CONNECTORFAILREASON_NotMember,
    TESMO_CONNECTORFAILREASON_Banned,
    TESMO_CONNECTORFAILREASON_MediaNotEnabled,
    TESMO_CONNECTORFAILREASON_MediaFailed,
    TESMO_CONNECTORFAILREASON_MiscLocalError,
    TESMO_CONNECTORFAILREASON_MiscRemoteError,
    TESMO_CONNECTORFAILREASON_MiscError
} TesmoConnectorFailReason;

typedef enum TesmoConnectorDisconnectReason {
    TESMO_CONNECTORDISCONNECTREASON_Disconnected = 0,
    TESMO_CONNECTORDISCONNECTREASON_ConnectionLost,
    TESMO_CONNECTORDISCONNECTREASON_ConnectionTimeout,
    TESMO_CONNECTORDISCONNECTREASON_NoResponse,
    TESMO_CONNECTORDISCONNECTREASON_Terminated,
    TESMO_CONNECTORDISCONNECTREASON_MiscLocalError,
    TESMO_CONNECTORDISCONNECTREASON_MiscRemoteError,
    TESMO_CONNECTORDISCONNECTREASON_MiscError
} TesmoConnectorDisconnectReason;

typedef enum TesmoConnectorViewStyle { TESMO_CONNECTORVIEWSTYLE_Default = 0, TESMO_CONNECTORVIEWSTYLE_Tiles } TesmoConnectorViewStyle;

/* The connector given is a strong reference for the call. */
typedef void (*TesmoConnectorOnSuccess)(TesmoConnector *connector);
typedef void (*TesmoConnectorOnFailure)(TesmoConnector *connector, TesmoConnectorFailReason reason);
typedef void (*TesmoConnectorOnDisconnected)(TesmoConnector *connector, TesmoConnectorDisconnectReason reason);

/* A connector with its own endpoint, Ready. NULL, the handle empty, on failure. */
ZEL_EXPORT TesmoConnector *TesmoConnectorConstruct(TesmoConnector *connector, const void *viewId, TesmoConnectorViewStyle viewStyle,
                                                   ZelUint32 remoteParticipants, const char *logFileFilter, const char *logFileName,
                                                   void *userData);
ZEL_EXPORT void TesmoConnectorSetUserData(TesmoConnector *connector, void *userData);
ZEL_EXPORT void *TesmoConnectorGetUserData(const TesmoConnector *connector);
ZEL_EXPORT TesmoConnectorState TesmoConnectorGetState(const TesmoConnector *connector);
/* Kept for the next connection; NULL is an empty text. */
ZEL_EXPORT void TesmoConnectorSetCertificateAuthorityList(TesmoConnector *connector, const char *certificateAuthorityList);
ZEL_EXPORT void TesmoConnectorSetWebProxyAddressCredentials(TesmoConnector *connector, const char *proxyAddress, const char *userName,
                                                            const char *password);
/* Logs in (with the tenant token, or as a guest without one), enters the room of the resource
   id and enables media; onSuccess, or onFailure and then onDisconnected. True when the login
   started; false, nothing called back, when not Ready or an argument is refused. */
ZEL_EXPORT ZelBool TesmoConnectorConnect(TesmoConnector *connector, const char *host, const char *token, const char *displayName,
                                         const char *resourceId, TesmoConnectorOnSuccess onSuccess, TesmoConnectorOnFailure onFailure,
                                         TesmoConnectorOnDisconnected onDisconnected);
/* Walks the connection back; onDisconnected follows (within ten seconds of a step that does
   not answer). */
ZEL_EXPORT void TesmoConnectorDisconnect(TesmoConnector *connector);
/* Sends the text to the connection's room; false unless connected. */
ZEL_EXPORT ZelBool TesmoConnectorSendChatMessage(TesmoConnector *connector, const char *message);
/* Tears any connection down at once and leaves the endpoint: Idle for good. */
ZEL_EXPORT void TesmoConnectorDisable(TesmoConnector *connector);

/* The room's participants, forwarded with the connector in place of the room (a strong handle
   for the call). Registration before a connection takes effect once its room is made; both true. */
typedef void (*TesmoConnectorOnParticipantJoined)(TesmoConnector *connector, TesmoParticipant *participant);
typedef void (*TesmoConnectorOnParticipantLeft)(TesmoConnector *connector, TesmoParticipant *participant);
typedef void (*TesmoConnectorOnDynamicParticipantChanged)(TesmoConnector *connector, ZelVector_TesmoParticipant *participants,
                                                          ZelVector_TesmoRemoteCamera *remoteCameras);
typedef void (*TesmoConnectorOnLoudestParticipantChanged)(TesmoConnector *connector, TesmoParticipant *participant, ZelBool audioOnly);
typedef void (*TesmoConnectorOnRecorderInCall)(TesmoConnector *connector, ZelBool recording);
ZEL_EXPORT ZelBool TesmoConnectorRegisterParticipantEventListener(TesmoConnector *connector, TesmoConnectorOnParticipantJoined onJoined,
                                                                  TesmoConnectorOnParticipantLeft onLeft,
                                                                  TesmoConnectorOnDynamicParticipantChanged onDynamicChanged,
                                                                  TesmoConnectorOnLoudestParticipantChanged onLoudestChanged);
ZEL_EXPORT ZelBool TesmoConnectorUnregisterParticipantEventListener(TesmoConnector *connector);
ZEL_EXPORT ZelBool TesmoConnectorRegisterRecoderInCallEventListener(TesmoConnector *connector, TesmoConnectorOnRecorderInCall onRecorderInCall);
ZEL_EXPORT ZelBool TesmoConnectorUnregisterRecoderInCallEventListener(TesmoConnector *connector);

/* The room's chat messages as they arrive (participant NULL for a message without a participant
   sender; both lent for the call). Registration before a connection takes effect once its room
   is made; both true. */
typedef void (*TesmoConnectorOnChatMessageReceived)(TesmoConnector *connector, TesmoParticipant *participant, TesmoChatMessage *chatMessage);
ZEL_EXPORT ZelBool TesmoConnectorRegisterMessageEventListener(TesmoConnector *connector, TesmoConnectorOnChatMessageReceived onChatMessageReceived);
ZEL_EXPORT ZelBool TesmoConnectorUnregisterMessageEventListener(TesmoConnector *connector);
/* The room's resource manager: the available resources (four percentages, 0 to 100) each time
   statistics are taken, and the most remote sources the room may show. Takes effect only while
   Connected (false otherwise, and nothing registers it later); then the room's answer. */
typedef void (*TesmoConnectorOnAvailableResourcesChanged)(TesmoConnector *connector, ZelInt32 cpuEncode, ZelInt32 cpuDecode,
                                                          ZelInt32 bandwidthSend, ZelInt32 bandwidthReceive);
typedef void (*TesmoConnectorOnMaxRemoteSourcesChanged)(TesmoConnector *connector, ZelUint32 maxRemoteSources);
ZEL_EXPORT ZelBool TesmoConnectorRegisterResourceManagerEventListener(TesmoConnector *connector,
                                                                      TesmoConnectorOnAvailableResourcesChanged onAvailableResourcesChanged,
                                                                      TesmoConnectorOnMaxRemoteSourcesChanged onMaxRemoteSourcesChanged);
ZEL_EXPORT ZelBool TesmoConnectorUnregisterResourceManagerEventListener(TesmoConnector *connector);
/* The web proxy of a connection asks for credentials (TesmoConnectorSetWebProxyAddressCredentials
   gives them for the next connection). Both true. */
typedef void (*TesmoConnectorOnWebProxyCredentialsRequest)(TesmoConnector *connector);
ZEL_EXPORT ZelBool TesmoConnectorRegisterWebProxyEventListener(TesmoConnector *connector,
                                                               TesmoConnectorOnWebProxyCredentialsRequest onWebProxyCredentialsRequest);
ZEL_EXPORT ZelBool TesmoConnectorUnregisterWebProxyEventListener(TesmoConnector *connector);

/* What the library and the connector's endpoint answer. */
ZEL_EXPORT ZelBool TesmoConnectorInitialize(void);
ZEL_EXPORT void TesmoConnectorUninitialize(void);
ZEL_EXPORT ZelBool TesmoConnectorSetExperimentalOptions(const char *options);
ZEL_EXPORT const ZelString *TesmoConnectorGetVersion(void);
/* The endpoint's statistics as JSON text; owned by the endpoint until the next call. */
ZEL_EXPORT const ZelString *TesmoConnectorGetStatsJson(TesmoConnector *connector);
ZEL_EXPORT ZelBool TesmoConnectorSetLocation(TesmoConnector *connector, double latitude, double longitude);
ZEL_EXPORT ZelBool TesmoConnectorSelectNetworkInterfaceForSignaling(TesmoConnector *connector, const ZelSharedPtr *networkInterface);
ZEL_EXPORT ZelBool TesmoConnectorSelectDefaultNetworkInterfaceForSignaling(TesmoConnector *connector);
ZEL_EXPORT ZelBool TesmoConnectorSelectNetworkInterfaceForMedia(TesmoConnector *connector, const ZelSharedPtr *networkInterface);
ZEL_EXPORT ZelBool TesmoConnectorSelectDefaultNetworkInterfaceForMedia(TesmoConnector *connector);

/* The endpoint's device, network-interface and log events, forwarded with the connector in
   place of the endpoint (a strong handle for the call; the objects are lent for the call).
   Registering a group returns what the endpoint's registration returns: a local group starts the
   kind's detection (false when it cannot start), and the devices and interfaces already known
   are told during the registration call. Unregistering returns what the endpoint's
   unregistration returns. Remote devices carry their participant; only those of the
   connection's room are forwarded. The log listener's filter goes to the endpoint's console
   and listener logs. */
typedef void (*TesmoConnectorOnLocalDeviceEvent)(TesmoConnector *connector, const ZelSharedPtr *device);
typedef void (*TesmoConnectorOnLocalDeviceStateUpdated)(TesmoConnector *connector, const ZelSharedPtr *device, TesmoDeviceState state);
ZEL_EXPORT ZelBool TesmoConnectorRegisterLocalCameraEventListener(TesmoConnector *connector, TesmoConnectorOnLocalDeviceEvent onAdded,
                                                                  TesmoConnectorOnLocalDeviceEvent onRemoved,
                                                                  TesmoConnectorOnLocalDeviceEvent onSelected,
                                                                  TesmoConnectorOnLocalDeviceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoConnectorRegisterLocalMicrophoneEventListener(TesmoConnector *connector, TesmoConnectorOnLocalDeviceEvent onAdded,
                                                                      TesmoConnectorOnLocalDeviceEvent onRemoved,
                                                                      TesmoConnectorOnLocalDeviceEvent onSelected,
                                                                      TesmoConnectorOnLocalDeviceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoConnectorRegisterLocalSpeakerEventListener(TesmoConnector *connector, TesmoConnectorOnLocalDeviceEvent onAdded,
                                                                   TesmoConnectorOnLocalDeviceEvent onRemoved,
                                                                   TesmoConnectorOnLocalDeviceEvent onSelected,
                                                                   TesmoConnectorOnLocalDeviceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoConnectorRegisterLocalMonitorEventListener(TesmoConnector *connector, TesmoConnectorOnLocalDeviceEvent onAdded,
                                                                   TesmoConnectorOnLocalDeviceEvent onRemoved,
                                                                   TesmoConnectorOnLocalDeviceEvent onSelected,
                                                                   TesmoConnectorOnLocalDeviceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoConnectorRegisterLocalWindowShareEventListener(TesmoConnector *connector, TesmoConnectorOnLocalDeviceEvent onAdded,
                                                                       TesmoConnectorOnLocalDeviceEvent onRemoved,
                                                                       TesmoConnectorOnLocalDeviceEvent onSelected,
                                                                       TesmoConnectorOnLocalDeviceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoConnectorUnregisterLocalCameraEventListener(TesmoConnector *connector);
ZEL_EXPORT ZelBool TesmoConnectorUnregisterLocalMicrophoneEventListener(TesmoConnector *connector);
ZEL_EXPORT ZelBool TesmoConnectorUnregisterLocalSpeakerEventListener(TesmoConnector *connector);
ZEL_EXPORT ZelBool TesmoConnectorUnregisterLocalMonitorEventListener(TesmoConnector *connector);
ZEL_EXPORT ZelBool TesmoConnectorUnregisterLocalWindowShareEventListener(TesmoConnector *connector);
typedef void (*TesmoConnectorOnNetworkInterfaceEvent)(TesmoConnector *connector, const TesmoNetworkInterface *networkInterface);
typedef void (*TesmoConnectorOnNetworkInterfaceSelected)(TesmoConnector *connector, const TesmoNetworkInterface *networkInterface,
                                                         TesmoNetworkInterfaceTransportType transportType);
typedef void (*TesmoConnectorOnNetworkInterfaceStateUpdated)(TesmoConnector *connector, const TesmoNetworkInterface *networkInterface,
                                                             TesmoNetworkInterfaceState state);
ZEL_EXPORT ZelBool TesmoConnectorRegisterNetworkInterfaceEventListener(TesmoConnector *connector, TesmoConnectorOnNetworkInterfaceEvent onAdded,
                                                                       TesmoConnectorOnNetworkInterfaceEvent onRemoved,
                                                                       TesmoConnectorOnNetworkInterfaceSelected onSelected,
                                                                       TesmoConnectorOnNetworkInterfaceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoConnectorUnregisterNetworkInterfaceEventListener(TesmoConnector *connector);
typedef void (*TesmoConnectorOnRemoteDeviceEvent)(TesmoConnector *connector, const ZelSharedPtr *device, const TesmoParticipant *participant);
typedef void (*TesmoConnectorOnRemoteDeviceStateUpdated)(TesmoConnector *connector, const ZelSharedPtr *device,
                                                         const TesmoParticipant *participant, TesmoDeviceState state);
ZEL_EXPORT ZelBool TesmoConnectorRegisterRemoteCameraEventListener(TesmoConnector *connector, TesmoConnectorOnRemoteDeviceEvent onAdded,
                                                                   TesmoConnectorOnRemoteDeviceEvent onRemoved,
                                                                   TesmoConnectorOnRemoteDeviceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoConnectorRegisterRemoteMicrophoneEventListener(TesmoConnector *connector, TesmoConnectorOnRemoteDeviceEvent onAdded,
                                                                       TesmoConnectorOnRemoteDeviceEvent onRemoved,
                                                                       TesmoConnectorOnRemoteDeviceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoConnectorRegisterRemoteWindowShareEventListener(TesmoConnector *connector, TesmoConnectorOnRemoteDeviceEvent onAdded,
                                                                        TesmoConnectorOnRemoteDeviceEvent onRemoved,
                                                                        TesmoConnectorOnRemoteDeviceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoConnectorUnregisterRemoteCameraEventListener(TesmoConnector *connector);
ZEL_EXPORT ZelBool TesmoConnectorUnregisterRemoteMicrophoneEventListener(TesmoConnector *connector);
ZEL_EXPORT ZelBool TesmoConnectorUnregisterRemoteWindowShareEventListener(TesmoConnector *connector);
struct TesmoLogRecord;
typedef void (*TesmoConnectorOnLog)(TesmoConnector *connector, const struct TesmoLogRecord *record);
ZEL_EXPORT ZelBool TesmoConnectorRegisterLogEventListener(TesmoConnector *connector, TesmoConnectorOnLog onLog, const char *filter);
ZEL_EXPORT ZelBool TesmoConnectorUnregisterLogEventListener(TesmoConnector *connector);

#ifdef __cplusplus
}
#endif

#endif
