// The log-control members of the endpoint's record. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_ENDPOINT_SETTINGS_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_ENDPOINT_SETTINGS_INTERNAL_H

#include "TesmoClient/Internal/TesmoEndpointInternal.h"

/* The log listener group and the pool id; false (nothing held) when the group cannot be made. */
ZelBool TesmoEndpointSettingsConstruct_(TesmoEndpointImpl *e);
/* Ends the log listener's sink and the debug log server. */
void TesmoEndpointSettingsDestruct_(TesmoEndpointImpl *e);
/* The records the application's log listener was not given: those logged on a thread while the
   listener ran there (handing them over would call the application back inside its own
   callback), and those beyond the bound of the records kept while the listener was being
   changed. 0 for NULL. */
ZelUint64 TesmoEndpointGetDroppedLogRecords_(const TesmoEndpoint *endpoint);

#endif
