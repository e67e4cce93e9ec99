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
// A record logged on a thread while its Java OnLog runs is dropped.
void TesmoEndpointJniOnLog_(TesmoEndpoint *endpoint, const TesmoLogRecord *record);

#endif
