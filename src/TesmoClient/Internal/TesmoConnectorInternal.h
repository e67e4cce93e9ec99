// The connector's record. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_CONNECTOR_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_CONNECTOR_INTERNAL_H

#include <atomic>

#include "Os/ZelMutex.h"
#include "Os/ZelTimer.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/TesmoConnector.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoRoom.h"
#include "TesmoClient/TesmoUser.h"

/* The application's listeners of one kind of local device (camera, microphone, speaker, monitor,
   window share, in this order) and of one kind of remote source (camera, microphone, window
   share). */
struct TesmoConnectorLocalDeviceSlots_ {
    std::atomic<TesmoConnectorOnLocalDeviceEvent> onAdded, onRemoved, onSelected;
    std::atomic<TesmoConnectorOnLocalDeviceStateUpdated> onStateUpdated;
};
struct TesmoConnectorRemoteDeviceSlots_ {
    std::atomic<TesmoConnectorOnRemoteDeviceEvent> onAdded, onRemoved;
    std::atomic<TesmoConnectorOnRemoteDeviceStateUpdated> onStateUpdated;
};

/* The members that exist so far, in their order; the device, participant, chat and resource
   listener slots and the tile image come with the event fan-out. */
struct TesmoConnectorImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelAllocator *allocator;
    void *userData;
    std::atomic<ZelInt32> state;         /* TesmoConnectorState; written under the mutex */
    ZelUint8 terminating;                /* a teardown step runs with the mutex released */
    std::atomic<ZelInt32> pendingReason; /* what onDisconnected carries; 0 when none was recorded */
    ZelMutex mutex;                      /* recursive */
    ZelTimer watchdog;                   /* 10 s over an asynchronous teardown step */
    TesmoEndpoint endpoint;
    ZelString host;
    ZelInt32 port; /* always 0: the scheme's own */
    ZelString resourceId;
    std::atomic<TesmoConnectorOnSuccess> onSuccess;
    std::atomic<TesmoConnectorOnFailure> onFailure;
    std::atomic<TesmoConnectorOnDisconnected> onDisconnected;
    TesmoUser user; /* during a connection */
    TesmoRoom room; /* from the room's creation to its teardown */
    ZelString webProxyAddress, webProxyUserName, webProxyPassword;
    ZelString certificateAuthorityList;
    /* The application's participant and recorder listeners, read by the room's forwarders on
       the room's threads. */
    std::atomic<TesmoConnectorOnParticipantJoined> onJoined;
    std::atomic<TesmoConnectorOnParticipantLeft> onLeft;
    std::atomic<TesmoConnectorOnDynamicParticipantChanged> onDynamicChanged;
    std::atomic<TesmoConnectorOnLoudestParticipantChanged> onLoudestChanged;
    std::atomic<TesmoConnectorOnRecorderInCall> onRecorderInCall;
    /* The chat, resource-manager and web proxy listeners (the first read on the room's threads,
       the last on the user's). */
    std::atomic<TesmoConnectorOnChatMessageReceived> onChatMessageReceived;
    std::atomic<TesmoConnectorOnAvailableResourcesChanged> onAvailableResourcesChanged;
    std::atomic<TesmoConnectorOnMaxRemoteSourcesChanged> onMaxRemoteSourcesChanged;
    std::atomic<TesmoConnectorOnWebProxyCredentialsRequest> onWebProxyCredentialsRequest;
    /* The endpoint-backed listeners, read by the endpoint's forwarders on the endpoint's threads:
       by TesmoConnectorLocalKind_, the network interfaces, by TesmoConnectorRemoteKind_, the log. */
    TesmoConnectorLocalDeviceSlots_ localDeviceSlots[5];
    std::atomic<TesmoConnectorOnNetworkInterfaceEvent> onNetworkInterfaceAdded, onNetworkInterfaceRemoved;
    std::atomic<TesmoConnectorOnNetworkInterfaceSelected> onNetworkInterfaceSelected;
    std::atomic<TesmoConnectorOnNetworkInterfaceStateUpdated> onNetworkInterfaceStateUpdated;
    TesmoConnectorRemoteDeviceSlots_ remoteDeviceSlots[3];
    std::atomic<TesmoConnectorOnLog> onLog;
};

/* The room's forwarders registered on (register) or taken off the room. */
void TesmoConnectorAttachRoomListeners_(TesmoConnectorImpl *connector, TesmoRoom *room);
/* The chat's forwarders registered on a room the connection has just made. */
void TesmoConnectorAttachRoomEventListeners_(TesmoConnectorImpl *connector, TesmoRoom *room);
/* The user's request for web proxy credentials, forwarded to the application. */
void FromUserOnWebProxyCredentialsRequestCallback_(TesmoUser *user);

/* The endpoint's groups emptied before the connector's record goes (the endpoint may outlive it). */
void TesmoConnectorDetachEndpointListeners_(TesmoConnectorImpl *connector);

/* The public constructor on a given allocator (the record, its texts and its endpoint). */
TesmoConnector *TesmoConnectorConstruct_(TesmoConnector *connector, const void *viewId, TesmoConnectorViewStyle viewStyle,
                                         ZelUint32 remoteParticipants, const char *logFileFilter, const char *logFileName, void *userData,
                                         ZelAllocator *allocator);
/* One teardown step (the first reason other than Disconnected is kept). */
void TesmoConnectorDisconnect_(TesmoConnector *connector, TesmoConnectorDisconnectReason reason);
/* The whole teardown at once; true when there was a connection. */
ZelBool TesmoConnectorTerminate(TesmoConnectorImpl *c);

#endif
