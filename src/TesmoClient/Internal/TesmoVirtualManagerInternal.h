// The process-wide slots of the virtual device and share managers, through which the endpoint's
// detection and media state reach an installed manager instead of the platform's detection.
// Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_VIRTUAL_MANAGER_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_VIRTUAL_MANAGER_INTERNAL_H

#include "TesmoClient/TesmoEndpoint.h"

enum TesmoVirtualManagerKind_ { TESMO_VIRTUAL_Device = 0, TESMO_VIRTUAL_Share = 1 };

/* Clears both slots and their installed and started flags (the module's initialisation and end). */
void TesmoVirtualManagersReset_(void);
/* Whether a manager of the kind is installed. */
ZelBool TesmoVirtualManagerIsInstalled_(TesmoVirtualManagerKind_ kind);
/* The detection start of an installed manager: its start operation once (true at once when it
   already started), logged as the endpoint's virtual detection; false when it refused. */
ZelBool TesmoVirtualManagerStartDetection_(TesmoVirtualManagerKind_ kind, const TesmoEndpoint *endpoint);
/* The stop operation while the manager is started; the started flag is cleared. */
void TesmoVirtualManagerStopDetection_(TesmoVirtualManagerKind_ kind, const TesmoEndpoint *endpoint);
/* Both installed managers' media-state operations, the device manager's first. */
void TesmoVirtualManagersSetMediaState_(const TesmoEndpoint *endpoint, ZelInt32 state);

#endif
