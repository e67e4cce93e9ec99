// The listener trampolines: native callbacks of the connector's and the gateway's events, each
// calling one method of the raising object's Java peer (attaching the thread for the call when
// it is not attached). The connector's event groups pass these on registration.
#ifndef TESMO_CLIENT_JNI_TESMO_JNI_CONNECTOR_LISTENER_H
#define TESMO_CLIENT_JNI_TESMO_JNI_CONNECTOR_LISTENER_H

#include "TesmoClient/Internal/TesmoLoggerInternal.h"
#include "TesmoClient/TesmoConnector.h"
#include "TesmoClient/TesmoGateway.h"
#include "TesmoClient/TesmoNetworkInterface.h"

void TesmoJniConnectorOnSuccess(TesmoConnector *connector);
void TesmoJniConnectorOnFailure(TesmoConnector *connector, TesmoConnectorFailReason reason);
void TesmoJniConnectorOnDisconnected(TesmoConnector *connector, TesmoConnectorDisconnectReason reason);

void TesmoJniGatewayOnSuccess(TesmoGateway *gateway);
void TesmoJniGatewayOnFailure(TesmoGateway *gateway, TesmoGatewayFailReason reason);
void TesmoJniGatewayOnDisconnected(TesmoGateway *gateway, TesmoGatewayDisconnectReason reason);

// Network interfaces.
void TesmoJniConnectorOnNetworkInterfaceAdded(TesmoConnector *connector, const TesmoNetworkInterface *networkInterface);
void TesmoJniConnectorOnNetworkInterfaceRemoved(TesmoConnector *connector, const TesmoNetworkInterface *networkInterface);
void TesmoJniConnectorOnNetworkInterfaceSelected(TesmoConnector *connector, const TesmoNetworkInterface *networkInterface,
                                                 TesmoNetworkInterfaceTransportType transportType);
void TesmoJniConnectorOnNetworkInterfaceStateUpdated(TesmoConnector *connector, const TesmoNetworkInterface *networkInterface,
                                                     TesmoNetworkInterfaceState state);
// Log records.
void TesmoJniConnectorOnLog(TesmoConnector *connector, const TesmoLogRecord *record);
// The recorder, the resource manager and the web proxy.
void TesmoJniConnectorRecorderInCall(TesmoConnector *connector, ZelBool recorderInCall);
void TesmoJniConnectorOnAvailableResourcesChanged(TesmoConnector *connector, ZelInt32 cpuEncode, ZelInt32 cpuDecode,
                                                  ZelInt32 bandwidthSend, ZelInt32 bandwidthReceive);
void TesmoJniConnectorOnMaxRemoteSourcesChanged(TesmoConnector *connector, ZelUint32 maxRemoteSources);
void TesmoJniConnectorOnWebProxyCredentialsRequest(TesmoConnector *connector);

#endif
