// The endpoint's list of the device's network interfaces, followed from the interface manager's
// reports, and its listener group. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_ENDPOINT_NETWORK_INTERFACES_H
#define TESMO_CLIENT_INTERNAL_TESMO_ENDPOINT_NETWORK_INTERFACES_H

#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "Transport/ZelNetworkInterface.h"

/* The list, its mutex and its group; false (nothing held) when one cannot be made. Before the
   interface manager starts. */
ZelBool TesmoEndpointNetworkInterfacesConstruct_(TesmoEndpointImpl *e);
/* At the end of the endpoint's construction: the manager's reports reach the list from now on,
   and the interfaces it knows already are listed at once. */
void TesmoEndpointNetworkInterfacesStart_(TesmoEndpointImpl *e);
/* After the interface manager stopped: every listed interface released. */
void TesmoEndpointNetworkInterfacesDestruct_(TesmoEndpointImpl *e);
/* One report of the manager (its current interfaces, in its order): a new interface is listed
   and told added, a listed one whose state changed takes the new state and address and is told
   updated, a listed one the report no longer holds is unlisted and told removed. A report whose
   interfaces cannot all be compared (memory short) removes nothing. Nothing happens for an
   endpoint being destroyed. */
void TesmoEndpointNetworkInterfacesChanged_(TesmoEndpointImpl *e, const ZelVector_ZelNetworkInterface *interfaces);
/* Signalling or media pinned to the interface: told to the group's onSelected. */
void TesmoEndpointNetworkInterfaceSelected_(TesmoEndpointImpl *e, const TesmoNetworkInterface *networkInterface,
                                            TesmoNetworkInterfaceTransportType transportType);
/* Strong copies of the listed interfaces, in list order, appended to the vector. */
void TesmoEndpointGetNetworkInterfaces_(const TesmoEndpoint *endpoint, ZelVector_TesmoObjectHandle *interfaces);
/* "%s: %s address: %s %s %s %s": prefix, name, address, type, family and state texts, at INFO. */
void LogNetworkInterface_(const TesmoNetworkInterface *networkInterface, const char *prefix);

#endif
