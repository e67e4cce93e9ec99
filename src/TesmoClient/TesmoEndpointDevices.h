/* What the application decides about the endpoint's local devices and views: the mode
   (foreground or background), which devices are in use (any number of each kind through the
   advanced selection, or one camera, microphone and speaker followed into every room and call),
   and the renderers that show a device in a view. C-compatible. */
#ifndef TESMO_CLIENT_TESMO_ENDPOINT_DEVICES_H
#define TESMO_CLIENT_TESMO_ENDPOINT_DEVICES_H

#include "TesmoClient/TesmoDevice.h"
#include "TesmoClient/TesmoEndpoint.h"
#include "TesmoClient/TesmoNetworkInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TesmoEndpointMode {
    TESMO_ENDPOINTMODE_Default = 0,
    TESMO_ENDPOINTMODE_Foreground = 1,
    TESMO_ENDPOINTMODE_Background = 2
} TesmoEndpointMode;

/* Background pauses the views, Foreground (and Default, which ends as Foreground) resumes them and
   restarts the selected camera. False for any other value. */
ZEL_EXPORT ZelBool TesmoEndpointSetMode(TesmoEndpoint *endpoint, TesmoEndpointMode mode);
ZEL_EXPORT TesmoEndpointMode TesmoEndpointGetMode(const TesmoEndpoint *endpoint);

/* Advanced selection: every selected device goes to every room and call of the endpoint's users;
   selected cameras are previewed on the selected renderers, and a microphone selected with
   green-room loopback plays through the selected speakers until a room's media goes live.
   Selecting twice lists the device twice; one unselect takes one entry. */
ZEL_EXPORT void TesmoEndpointLocalCameraSelectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalCamera *camera);
ZEL_EXPORT void TesmoEndpointLocalCameraUnselectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalCamera *camera);
ZEL_EXPORT void TesmoEndpointLocalMicrophoneSelectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalMicrophone *microphone,
                                                           ZelBool greenRoomLoopback);
ZEL_EXPORT void TesmoEndpointLocalMicrophoneUnselectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalMicrophone *microphone);
ZEL_EXPORT void TesmoEndpointLocalSpeakerSelectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalSpeaker *speaker);
ZEL_EXPORT void TesmoEndpointLocalSpeakerUnselectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalSpeaker *speaker);
ZEL_EXPORT void TesmoEndpointLocalWindowShareSelectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalWindowShare *windowShare);
ZEL_EXPORT void TesmoEndpointLocalWindowShareUnselectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalWindowShare *windowShare);
ZEL_EXPORT void TesmoEndpointLocalMonitorSelectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalMonitor *monitor);
ZEL_EXPORT void TesmoEndpointLocalMonitorUnselectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalMonitor *monitor);
ZEL_EXPORT void TesmoEndpointLocalRendererSelectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalRenderer *renderer);
ZEL_EXPORT void TesmoEndpointLocalRendererUnselectAdvanced(TesmoEndpoint *endpoint, const TesmoLocalRenderer *renderer);

/* Simple selection: one device of the kind (NULL: none), announced through the kind's
   onSelected; the selection no longer follows the default device. True. */
ZEL_EXPORT ZelBool TesmoEndpointSelectLocalCamera(TesmoEndpoint *endpoint, const TesmoLocalCamera *camera);
ZEL_EXPORT ZelBool TesmoEndpointSelectLocalMicrophone(TesmoEndpoint *endpoint, const TesmoLocalMicrophone *microphone);
ZEL_EXPORT ZelBool TesmoEndpointSelectLocalSpeaker(TesmoEndpoint *endpoint, const TesmoLocalSpeaker *speaker);
ZEL_EXPORT ZelBool TesmoEndpointSelectLocalMonitor(TesmoEndpoint *endpoint, const TesmoLocalMonitor *monitor);
ZEL_EXPORT ZelBool TesmoEndpointSelectLocalWindowShare(TesmoEndpoint *endpoint, const TesmoLocalWindowShare *windowShare);
/* Follow the default device again; true when one is known (and now selected). */
ZEL_EXPORT ZelBool TesmoEndpointSelectDefaultCamera(TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointSelectDefaultMicrophone(TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointSelectDefaultSpeaker(TesmoEndpoint *endpoint);
/* The next device of the kind's list (wrapping; cameras skip suspended ones); true when one is
   selected afterwards. */
ZEL_EXPORT ZelBool TesmoEndpointCycleCamera(TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointCycleMicrophone(TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointCycleSpeaker(TesmoEndpoint *endpoint);
/* Camera privacy takes the selected camera from every room and call (the selection stays);
   microphone privacy pauses the selected microphone; speaker privacy unselects the speaker.
   The privacy is kept for later selections; true when a device was selected. */
ZEL_EXPORT ZelBool TesmoEndpointSetCameraPrivacy(TesmoEndpoint *endpoint, ZelBool privacy);
ZEL_EXPORT ZelBool TesmoEndpointSetMicrophonePrivacy(TesmoEndpoint *endpoint, ZelBool privacy);
ZEL_EXPORT ZelBool TesmoEndpointSetSpeakerPrivacy(TesmoEndpoint *endpoint, ZelBool privacy);
/* Whether the selected cameras are previewed on the selected renderers (kept for later
   selections too). True. */
ZEL_EXPORT ZelBool TesmoEndpointShowPreview(TesmoEndpoint *endpoint, ZelBool show);

/* Views, addressed by the platform view identifier they were assigned with (NULL: the composite
   renderer only). An unknown view changes nothing; each is true. */
ZEL_EXPORT ZelBool TesmoEndpointHideView(TesmoEndpoint *endpoint, const void *viewId);
ZEL_EXPORT ZelBool TesmoEndpointShowViewAt(TesmoEndpoint *endpoint, const void *viewId, ZelInt32 x, ZelInt32 y, ZelUint32 width,
                                           ZelUint32 height);
ZEL_EXPORT ZelBool TesmoEndpointShowViewLabel(TesmoEndpoint *endpoint, const void *viewId, ZelBool show);
ZEL_EXPORT ZelBool TesmoEndpointShowAudioMeters(TesmoEndpoint *endpoint, const void *viewId, ZelBool show);
ZEL_EXPORT ZelBool TesmoEndpointSetViewBackgroundColor(TesmoEndpoint *endpoint, const void *viewId, ZelUint8 red, ZelUint8 green,
                                                       ZelUint8 blue);
/* The speed modulo 100, in hundredths. */
ZEL_EXPORT ZelBool TesmoEndpointSetViewAnimationSpeed(TesmoEndpoint *endpoint, const void *viewId, ZelUint32 speed);

/* The composite renderer on viewId (NULL: none), showing up to remoteParticipants; false while
   individual views exist or when the renderer cannot be made. viewStyle is not used. */
ZEL_EXPORT ZelBool TesmoEndpointAssignViewToCompositeRenderer(TesmoEndpoint *endpoint, const void *viewId, ZelInt32 viewStyle,
                                                              ZelUint32 remoteParticipants);
/* The camera alone in the view (a device shown there before leaves it); false while a composite
   renderer exists. secondFlag is not used. A camera another endpoint of the process captures is
   still placed (true), but its capture is refused: the camera listener hears
   TESMO_DEVICESTATE_ConfigureError and TesmoLocalCameraGetLastError gives TESMO_ERROR_InUse with
   the holding endpoint named (TesmoLocalCamera.h). */
ZEL_EXPORT ZelBool TesmoEndpointAssignViewToLocalCamera(TesmoEndpoint *endpoint, const void *viewId, const TesmoLocalCamera *camera,
                                                        ZelBool displayCropped, ZelBool secondFlag);

/* Detection: the endpoint knows the local devices of a kind only while it runs. Starting
   camera detection selects the last camera that is free once all are in (while the selection
   follows the default). Microphones are detected only beside speakers: either start starts both
   (speakers first); the microphone start is true when microphones are detected afterwards, the
   speaker start when both are. Stopping deselects the kind; either audio stop stops both. */
ZEL_EXPORT ZelBool TesmoEndpointStartLocalCameraDetection(TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointStartLocalMicrophoneDetection(TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointStartLocalSpeakerDetection(TesmoEndpoint *endpoint);
ZEL_EXPORT void TesmoEndpointStopLocalCameraDetection(TesmoEndpoint *endpoint);
ZEL_EXPORT void TesmoEndpointStopLocalMicrophoneDetection(TesmoEndpoint *endpoint);
ZEL_EXPORT void TesmoEndpointStopLocalSpeakerDetection(TesmoEndpoint *endpoint);
/* The windows the application may share and the device's screens (monitors); a stop reports
   every one of them removed. */
ZEL_EXPORT ZelBool TesmoEndpointStartLocalWindowShareDetection(TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointStartLocalMonitorDetection(TesmoEndpoint *endpoint);
ZEL_EXPORT void TesmoEndpointStopLocalWindowShareDetection(TesmoEndpoint *endpoint);
ZEL_EXPORT void TesmoEndpointStopLocalMonitorDetection(TesmoEndpoint *endpoint);
/* The device's position, as the platform reports it, becomes the endpoint's location (and every
   user's). True when location detection runs afterwards. */
ZEL_EXPORT ZelBool TesmoEndpointStartLocationDetection(TesmoEndpoint *endpoint);
ZEL_EXPORT void TesmoEndpointStopLocationDetection(TesmoEndpoint *endpoint);

/* The application's listener of one kind of local device. Registering starts the kind's
   detection (false, nothing stored, when it cannot start) and replays the known devices:
   onAdded for each and onSelected for the selected one, before it returns. Unregistering stops
   detection. Any callback may be NULL. This is how local devices reach rooms and calls: until a
   kind's listener is registered (or its detection started) none of its devices is known or
   selected, and rooms and calls carry none. */
typedef void (*TesmoEndpointOnLocalDeviceEvent)(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
typedef void (*TesmoEndpointOnLocalDeviceStateUpdated)(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state);
ZEL_EXPORT ZelBool TesmoEndpointRegisterLocalCameraEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnLocalDeviceEvent onAdded,
                                                                 TesmoEndpointOnLocalDeviceEvent onRemoved,
                                                                 TesmoEndpointOnLocalDeviceEvent onSelected,
                                                                 TesmoEndpointOnLocalDeviceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoEndpointRegisterLocalMicrophoneEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnLocalDeviceEvent onAdded,
                                                                     TesmoEndpointOnLocalDeviceEvent onRemoved,
                                                                     TesmoEndpointOnLocalDeviceEvent onSelected,
                                                                     TesmoEndpointOnLocalDeviceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoEndpointRegisterLocalSpeakerEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnLocalDeviceEvent onAdded,
                                                                  TesmoEndpointOnLocalDeviceEvent onRemoved,
                                                                  TesmoEndpointOnLocalDeviceEvent onSelected,
                                                                  TesmoEndpointOnLocalDeviceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoEndpointUnregisterLocalCameraEventListener(TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointUnregisterLocalMicrophoneEventListener(TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointUnregisterLocalSpeakerEventListener(TesmoEndpoint *endpoint);

/* The other listener groups: monitors and window shares (as the local groups above: the kind's
   detection starts first), the remote devices that rooms and calls announce, and the device's
   network interfaces. Each registration replays what is known before it returns (onAdded for
   each, onSelected for the selected monitor or window share) and replaces an earlier
   registration of its group; unregistering empties the group (and stops a local kind's
   detection) and returns only once no other thread is inside one of its callbacks. Any callback
   may be NULL. Remote sources carry their context: user, call, room and participant, any of
   which may be absent (NULL or empty); remote speakers and renderers have no participant. */
ZEL_EXPORT ZelBool TesmoEndpointRegisterLocalMonitorEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnLocalDeviceEvent onAdded,
                                                                  TesmoEndpointOnLocalDeviceEvent onRemoved,
                                                                  TesmoEndpointOnLocalDeviceEvent onSelected,
                                                                  TesmoEndpointOnLocalDeviceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoEndpointRegisterLocalWindowShareEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnLocalDeviceEvent onAdded,
                                                                      TesmoEndpointOnLocalDeviceEvent onRemoved,
                                                                      TesmoEndpointOnLocalDeviceEvent onSelected,
                                                                      TesmoEndpointOnLocalDeviceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoEndpointUnregisterLocalMonitorEventListener(TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointUnregisterLocalWindowShareEventListener(TesmoEndpoint *endpoint);

typedef void (*TesmoEndpointOnRemoteSourceEvent)(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user,
                                                 const ZelSharedPtr *call, const ZelSharedPtr *room, const ZelSharedPtr *participant);
typedef void (*TesmoEndpointOnRemoteSourceStateUpdated)(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user,
                                                        const ZelSharedPtr *call, const ZelSharedPtr *room,
                                                        const ZelSharedPtr *participant, ZelInt32 state);
typedef void (*TesmoEndpointOnRemoteSinkEvent)(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user,
                                               const ZelSharedPtr *call, const ZelSharedPtr *room);
ZEL_EXPORT ZelBool TesmoEndpointRegisterRemoteCameraEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnRemoteSourceEvent onAdded,
                                                                  TesmoEndpointOnRemoteSourceEvent onRemoved,
                                                                  TesmoEndpointOnRemoteSourceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoEndpointRegisterRemoteMicrophoneEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnRemoteSourceEvent onAdded,
                                                                      TesmoEndpointOnRemoteSourceEvent onRemoved,
                                                                      TesmoEndpointOnRemoteSourceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoEndpointRegisterRemoteWindowShareEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnRemoteSourceEvent onAdded,
                                                                       TesmoEndpointOnRemoteSourceEvent onRemoved,
                                                                       TesmoEndpointOnRemoteSourceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoEndpointRegisterRemoteSpeakerEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnRemoteSinkEvent onAdded,
                                                                   TesmoEndpointOnRemoteSinkEvent onRemoved);
ZEL_EXPORT ZelBool TesmoEndpointRegisterRemoteRendererEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnRemoteSinkEvent onAdded,
                                                                    TesmoEndpointOnRemoteSinkEvent onRemoved);
ZEL_EXPORT ZelBool TesmoEndpointUnregisterRemoteCameraEventListener(TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointUnregisterRemoteMicrophoneEventListener(TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointUnregisterRemoteWindowShareEventListener(TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointUnregisterRemoteSpeakerEventListener(TesmoEndpoint *endpoint);
ZEL_EXPORT ZelBool TesmoEndpointUnregisterRemoteRendererEventListener(TesmoEndpoint *endpoint);

/* The device's network interfaces as the endpoint follows them from its construction on: one
   appears (onAdded), goes (onRemoved) or changes state (onStateUpdated with its new
   TesmoNetworkInterfaceState); onSelected tells which interface signalling or media is pinned
   to (the "any" interface after a default selection). The interfaces are lent for the call. */
typedef void (*TesmoEndpointOnNetworkInterfaceEvent)(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface);
typedef void (*TesmoEndpointOnNetworkInterfaceSelected)(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface,
                                                        TesmoNetworkInterfaceTransportType transportType);
typedef void (*TesmoEndpointOnNetworkInterfaceStateUpdated)(TesmoEndpoint *endpoint, const TesmoNetworkInterface *networkInterface,
                                                            TesmoNetworkInterfaceState state);
ZEL_EXPORT ZelBool TesmoEndpointRegisterNetworkInterfaceEventListener(TesmoEndpoint *endpoint, TesmoEndpointOnNetworkInterfaceEvent onAdded,
                                                                      TesmoEndpointOnNetworkInterfaceEvent onRemoved,
                                                                      TesmoEndpointOnNetworkInterfaceSelected onSelected,
                                                                      TesmoEndpointOnNetworkInterfaceStateUpdated onStateUpdated);
ZEL_EXPORT ZelBool TesmoEndpointUnregisterNetworkInterfaceEventListener(TesmoEndpoint *endpoint);

#ifdef __cplusplus
}
#endif

#endif
