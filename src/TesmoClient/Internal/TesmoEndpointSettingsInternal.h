// The log-control members of the endpoint's record. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_ENDPOINT_SETTINGS_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_ENDPOINT_SETTINGS_INTERNAL_H

#include "TesmoClient/Internal/TesmoEndpointInternal.h"

/* The log listener group and the pool id; false (nothing held) when the group cannot be made. */
ZelBool TesmoEndpointSettingsConstruct_(TesmoEndpointImpl *e);
/* Ends the log listener's sink and the debug log server. */
void TesmoEndpointSettingsDestruct_(TesmoEndpointImpl *e);

#endif
