// The trampolines of the endpoint's local device and log listener groups. Internal.
#ifndef TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_DEVICE_LISTENERS_H
#define TESMO_CLIENT_JNI_ENDPOINT_TESMO_JNI_DEVICE_LISTENERS_H

#include "Os/ZelSharedPtr.h"
#include "TesmoClient/Internal/TesmoLoggerInternal.h"
#include "TesmoClient/TesmoEndpoint.h"

void TesmoEndpointJniOnLocalCameraAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalCameraRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalCameraSelected_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalCameraStateUpdated_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state);
void TesmoEndpointJniOnLocalMicrophoneAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalMicrophoneRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalMicrophoneSelected_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalMicrophoneStateUpdated_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state);
void TesmoEndpointJniOnLocalSpeakerAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalSpeakerRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalSpeakerSelected_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalSpeakerStateUpdated_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state);
void TesmoEndpointJniOnLocalMonitorAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalMonitorRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalMonitorSelected_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalMonitorStateUpdated_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state);
void TesmoEndpointJniOnLocalWindowShareAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalWindowShareRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalWindowShareSelected_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalWindowShareStateUpdated_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state);
// The endpoint never reports a renderer selected or updated; those two are installed all the same.
void TesmoEndpointJniOnLocalRendererAdded_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalRendererRemoved_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalRendererSelected_(TesmoEndpoint *endpoint, const ZelSharedPtr *device);
void TesmoEndpointJniOnLocalRendererStateUpdated_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, ZelInt32 state);

// The remote groups: the device with the user, call, room and (sources only) participant it
// came with, each null when absent.
#define TESMO_JNI_REMOTE_SOURCE(Kind)                                                                                         \
    void TesmoEndpointJniOnRemote##Kind##Added_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, \
                                                const ZelSharedPtr *call, const ZelSharedPtr *room,                             \
                                                const ZelSharedPtr *participant);                                               \
    void TesmoEndpointJniOnRemote##Kind##Removed_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, \
                                                  const ZelSharedPtr *call, const ZelSharedPtr *room,                             \
                                                  const ZelSharedPtr *participant);                                               \
    void TesmoEndpointJniOnRemote##Kind##StateUpdated_(TesmoEndpoint *endpoint, const ZelSharedPtr *device,                      \
                                                       const ZelSharedPtr *user, const ZelSharedPtr *call,                        \
                                                       const ZelSharedPtr *room, const ZelSharedPtr *participant, ZelInt32 state);
TESMO_JNI_REMOTE_SOURCE(Camera)
TESMO_JNI_REMOTE_SOURCE(Microphone)
TESMO_JNI_REMOTE_SOURCE(WindowShare)
#undef TESMO_JNI_REMOTE_SOURCE
#define TESMO_JNI_REMOTE_SINK(Kind)                                                                                           \
    void TesmoEndpointJniOnRemote##Kind##Added_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, \
                                                const ZelSharedPtr *call, const ZelSharedPtr *room);                            \
    void TesmoEndpointJniOnRemote##Kind##Removed_(TesmoEndpoint *endpoint, const ZelSharedPtr *device, const ZelSharedPtr *user, \
                                                  const ZelSharedPtr *call, const ZelSharedPtr *room);
TESMO_JNI_REMOTE_SINK(Renderer)
TESMO_JNI_REMOTE_SINK(Speaker)
#undef TESMO_JNI_REMOTE_SINK
// A record logged on a thread while its Java OnLog runs is dropped.
void TesmoEndpointJniOnLog_(TesmoEndpoint *endpoint, const TesmoLogRecord *record);

#endif
