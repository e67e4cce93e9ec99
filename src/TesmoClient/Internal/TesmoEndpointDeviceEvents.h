// The endpoint's local devices: the device managers' event entries of each kind, the lists they
// keep, and the entry through which a device reports its own state. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_ENDPOINT_DEVICE_EVENTS_H
#define TESMO_CLIENT_INTERNAL_TESMO_ENDPOINT_DEVICE_EVENTS_H

#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/TesmoDevice.h"

/* Each entry: false for a null endpoint, one without its record or a null device. Added lists
   the device and tells "Added"; Removed takes it off the list and tells "Removed"; the other
   states reach "StateUpdated"; a state above the last is ignored (true). */
ZelBool TesmoEndpointDeviceManagerLocalCameraEvent(const TesmoEndpoint *endpoint, const TesmoLocalCamera *camera,
                                                   TesmoDeviceState state);
ZelBool TesmoEndpointDeviceManagerLocalMicrophoneEvent(const TesmoEndpoint *endpoint, const TesmoLocalMicrophone *microphone,
                                                       TesmoDeviceState state);
ZelBool TesmoEndpointDeviceManagerLocalMonitorEvent(const TesmoEndpoint *endpoint, const TesmoLocalMonitor *monitor,
                                                    TesmoDeviceState state);
ZelBool TesmoEndpointDeviceManagerLocalWindowShareEvent(const TesmoEndpoint *endpoint, const TesmoLocalWindowShare *share,
                                                        TesmoDeviceState state);
ZelBool TesmoEndpointDeviceManagerLocalSpeakerEvent(const TesmoEndpoint *endpoint, const TesmoLocalSpeaker *speaker,
                                                    TesmoDeviceState state);
/* Media failed, as a virtual manager reports it: every room of the endpoint's live users reports
   MediaConnectionLost and disables its media, every call ends with ConnectionFailed and is hung
   up. True; false only for a NULL endpoint or one without its record. */
ZelBool TesmoEndpointMediaFailedEvent_(const TesmoEndpoint *endpoint);
/* A device's own report, both parties held weakly: nothing happens when either is gone. */
void TesmoEndpointDeviceManagerEvent_(const ZelSharedPtr *weakEndpoint, const ZelSharedPtr *weakDevice,
                                      TesmoEndpointLocalKind_ kind, TesmoDeviceState state);

/* The kind's listener group (slots set, or cleared with empty ones). */
void TesmoEndpointSetLocalDeviceListener_(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind,
                                          const TesmoEndpointLocalDeviceSlots *slots);
/* Every listener group of the endpoint emptied (devices, network interfaces, log), each once no
   other thread is inside it; detection keeps running. For an owner that leaves before the
   endpoint may. */
void TesmoEndpointClearListeners_(const TesmoEndpoint *endpoint);
ZelSizeT TesmoEndpointGetLocalDeviceCount_(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind);
/* The lists and groups of the endpoint's record; false (nothing held) when a guard cannot be made. */
ZelBool TesmoEndpointLocalDevicesConstruct_(TesmoEndpointImpl *e);
void TesmoEndpointLocalDevicesDestruct_(TesmoEndpointImpl *e);

#endif
