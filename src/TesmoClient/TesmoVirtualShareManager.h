/* The share counterpart of the virtual device manager (TesmoVirtualDeviceManager.h): the
   application reports monitors and window shares to an endpoint. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_VIRTUAL_SHARE_MANAGER_H
#define TESMO_CLIENT_TESMO_VIRTUAL_SHARE_MANAGER_H

#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoEndpoint.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelSharedPtr TesmoVirtualShareManager;

/* The application's side, each may be NULL: starting its detection for an endpoint (false when it
   cannot), stopping it, and the endpoint's media state (1 green room, 2 live). */
typedef ZelBool (*TesmoVirtualShareManagerOnStart)(const TesmoVirtualShareManager *manager, const TesmoEndpoint *endpoint);
typedef void (*TesmoVirtualShareManagerOnStop)(const TesmoVirtualShareManager *manager, const TesmoEndpoint *endpoint);
typedef void (*TesmoVirtualShareManagerOnSetMediaState)(const TesmoVirtualShareManager *manager, const TesmoEndpoint *endpoint,
                                                         ZelInt32 state);

/* NULL, nothing held, when memory fails. Released with ZelSharedPtrDestruct. */
ZEL_EXPORT TesmoVirtualShareManager *TesmoVirtualShareManagerConstruct(TesmoVirtualShareManager *manager,
                                                                         TesmoVirtualShareManagerOnStart onStart,
                                                                         TesmoVirtualShareManagerOnStop onStop,
                                                                         TesmoVirtualShareManagerOnSetMediaState onSetMediaState,
                                                                         ZelAllocator *allocator);
ZEL_EXPORT void TesmoVirtualShareManagerSetUserData(TesmoVirtualShareManager *manager, void *userData);
ZEL_EXPORT void *TesmoVirtualShareManagerGetUserData(const TesmoVirtualShareManager *manager);

/* Device events to the endpoint's device-manager entries, as for the virtual device manager. */
ZEL_EXPORT ZelBool TesmoVirtualShareManagerLocalMonitorEvent(const TesmoVirtualShareManager *manager, const TesmoEndpoint *endpoint,
                                                             const TesmoLocalMonitor *monitor, TesmoDeviceState state);
ZEL_EXPORT ZelBool TesmoVirtualShareManagerLocalWindowShareEvent(const TesmoVirtualShareManager *manager, const TesmoEndpoint *endpoint,
                                                                 const TesmoLocalWindowShare *windowShare, TesmoDeviceState state);
/* Media failed: every room of the endpoint's live users reports MediaConnectionLost and disables
   its media, every call ends with ConnectionFailed and is hung up. True. */
ZEL_EXPORT ZelBool TesmoVirtualShareManagerMediaFailedEvent(const TesmoVirtualShareManager *manager, const TesmoEndpoint *endpoint);

/* Installs the manager in the process-wide slot (a copy of the handle is kept; NULL or an empty
   handle empties the slot). While one is installed, the endpoints' monitor and window-share detection
   starts call its start callback once instead of the platform's detection, their stops its stop
   callback, and the endpoints' green-room and live media states reach its media-state callback.
   Replacing a manager forgets whether the previous one was started; the library's initialisation
   and its end empty the slot, so a manager is installed after TesmoEndpointInitialize. */
ZEL_EXPORT void TesmoVirtualShareManagerInstall(const TesmoVirtualShareManager *manager);

/* The endpoint's way to the application's callbacks: the start callback's answer (false without
   one); the stop and media-state callbacks when given. */
ZEL_EXPORT ZelBool TesmoVirtualShareManagerStart(const TesmoVirtualShareManager *manager, const TesmoEndpoint *endpoint);
ZEL_EXPORT void TesmoVirtualShareManagerStop(const TesmoVirtualShareManager *manager, const TesmoEndpoint *endpoint);
ZEL_EXPORT void TesmoVirtualShareManagerSetMediaState(const TesmoVirtualShareManager *manager, const TesmoEndpoint *endpoint,
                                                       ZelInt32 state);

#ifdef __cplusplus
}
#endif

#endif
