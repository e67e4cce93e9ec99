// The trampolines of the endpoint's network-interface listener group. Internal.
#ifndef TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_NETWORK_INTERFACE_LISTENER_H
#define TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_NETWORK_INTERFACE_LISTENER_H

#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoNetworkInterface.h"

void TesmoEndpointJniOnNetworkInterfaceAdded_(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface);
void TesmoEndpointJniOnNetworkInterfaceRemoved_(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface);
void TesmoEndpointJniOnNetworkInterfaceSelected_(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface,
                                                 TesmoNetworkInterfaceTransportType transportType);
void TesmoEndpointJniOnNetworkInterfaceStateUpdated_(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface,
                                                     TesmoNetworkInterfaceState state);

#endif
