/* Managers through which the application, instead of the platform's device detection, reports
   local devices to an endpoint: the virtual device manager cameras, microphones and speakers, the
   virtual share manager (TesmoVirtualShareManager.h) monitors and window shares. A device reported
   here reaches the endpoint's lists and listeners exactly as a detected one does. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_VIRTUAL_DEVICE_MANAGER_H
#define TESMO_CLIENT_TESMO_VIRTUAL_DEVICE_MANAGER_H

#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoEndpoint.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelSharedPtr TesmoVirtualDeviceManager;

/* The application's side, each may be NULL: starting its detection for an endpoint (false when it
   cannot), stopping it, and the endpoint's media state (1 green room, 2 live). */
typedef ZelBool (*TesmoVirtualDeviceManagerOnStart)(const TesmoVirtualDeviceManager *manager, const TesmoEndpoint *endpoint);
typedef void (*TesmoVirtualDeviceManagerOnStop)(const TesmoVirtualDeviceManager *manager, const TesmoEndpoint *endpoint);
typedef void (*TesmoVirtualDeviceManagerOnSetMediaState)(const TesmoVirtualDeviceManager *manager, const TesmoEndpoint *endpoint,
                                                         ZelInt32 state);

/* NULL, nothing held, when memory fails. Released with ZelSharedPtrDestruct. */
ZEL_EXPORT TesmoVirtualDeviceManager *TesmoVirtualDeviceManagerConstruct(TesmoVirtualDeviceManager *manager,
                                                                         TesmoVirtualDeviceManagerOnStart onStart,
                                                                         TesmoVirtualDeviceManagerOnStop onStop,
                                                                         TesmoVirtualDeviceManagerOnSetMediaState onSetMediaState,
                                                                         ZelAllocator *allocator);
ZEL_EXPORT void TesmoVirtualDeviceManagerSetUserData(TesmoVirtualDeviceManager *manager, void *userData);
ZEL_EXPORT void *TesmoVirtualDeviceManagerGetUserData(const TesmoVirtualDeviceManager *manager);

/* Device events to the endpoint's device-manager entries (the manager is not used and may be
   NULL): Added lists the device and tells "Added", Removed takes it off and tells "Removed", any
   other state reaches "StateUpdated". False for a NULL endpoint or one without its record. */
ZEL_EXPORT ZelBool TesmoVirtualDeviceManagerLocalCameraEvent(const TesmoVirtualDeviceManager *manager, const TesmoEndpoint *endpoint,
                                                             const TesmoLocalCamera *camera, TesmoDeviceState state);
ZEL_EXPORT ZelBool TesmoVirtualDeviceManagerLocalMicrophoneEvent(const TesmoVirtualDeviceManager *manager, const TesmoEndpoint *endpoint,
                                                                 const TesmoLocalMicrophone *microphone, TesmoDeviceState state);
ZEL_EXPORT ZelBool TesmoVirtualDeviceManagerLocalSpeakerEvent(const TesmoVirtualDeviceManager *manager, const TesmoEndpoint *endpoint,
                                                              const TesmoLocalSpeaker *speaker, TesmoDeviceState state);
/* Media failed: every room of the endpoint's live users reports MediaConnectionLost and disables
   its media, every call ends with ConnectionFailed and is hung up. True. */
ZEL_EXPORT ZelBool TesmoVirtualDeviceManagerMediaFailedEvent(const TesmoVirtualDeviceManager *manager, const TesmoEndpoint *endpoint);

/* Installs the manager in the process-wide slot (a copy of the handle is kept; NULL or an empty
   handle empties the slot). While one is installed, the endpoints' camera, microphone and speaker detection
   starts call its start callback once instead of the platform's detection, their stops its stop
   callback, and the endpoints' green-room and live media states reach its media-state callback.
   Replacing a manager forgets whether the previous one was started; the library's initialisation
   and its end empty the slot, so a manager is installed after TesmoEndpointInitialize. */
ZEL_EXPORT void TesmoVirtualDeviceManagerInstall(const TesmoVirtualDeviceManager *manager);

/* The endpoint's way to the application's callbacks: the start callback's answer (false without
   one); the stop and media-state callbacks when given. */
ZEL_EXPORT ZelBool TesmoVirtualDeviceManagerStart(const TesmoVirtualDeviceManager *manager, const TesmoEndpoint *endpoint);
ZEL_EXPORT void TesmoVirtualDeviceManagerStop(const TesmoVirtualDeviceManager *manager, const TesmoEndpoint *endpoint);
ZEL_EXPORT void TesmoVirtualDeviceManagerSetMediaState(const TesmoVirtualDeviceManager *manager, const TesmoEndpoint *endpoint,
                                                       ZelInt32 state);

#ifdef __cplusplus
}
#endif

#endif
