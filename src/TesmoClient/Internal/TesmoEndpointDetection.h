// The endpoint's device detection: its registrations with the camera, microphone and speaker
// managers and the calls that start and stop them (a table a test may replace per endpoint).
// Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_ENDPOINT_DETECTION_H
#define TESMO_CLIENT_INTERNAL_TESMO_ENDPOINT_DETECTION_H

#include "TesmoClient/Internal/TesmoEndpointInternal.h"
#include "TesmoClient/TesmoEndpointDevices.h"

struct TesmoEndpointDetectionCalls_ {
    ZelBool (*startCameras)(ZelVideoCapturerManager *manager, ZelVideoCapturerManagerCallback callback, void *data);
    void (*stopCameras)(ZelVideoCapturerManager *manager);
    ZelBool (*startMicrophones)(ZelAudioCapturerManager *manager, ZelAudioCapturerManagerCallback callback, void *data);
    void (*stopMicrophones)(ZelAudioCapturerManager *manager);
    ZelBool (*startSpeakers)(ZelAudioPlaybackManager *manager, ZelAudioPlaybackManagerCallback callback, void *data);
    void (*stopSpeakers)(ZelAudioPlaybackManager *manager);
    /* NULL entries below stand for the real managers. The screen manager exists only while
       monitor detection runs: the start builds it (its listeners and their data given) and
       starts it, the stop stops and destroys it. */
    ZelBool (*startWindowShares)(ZelWindowCapturerManager *manager, ZelWindowCapturerManagerCallback callback, void *data);
    void (*stopWindowShares)(ZelWindowCapturerManager *manager);
    ZelBool (*startMonitors)(ZelScreenManager *manager, ZelScreenManagerScreenListener added, ZelScreenManagerScreenListener removed,
                             void *data, ZelAllocator *allocator);
    void (*stopMonitors)(ZelScreenManager *manager);
};

/* The registrations and the detection mutex; false (nothing held) when the mutex cannot be made. */
ZelBool TesmoEndpointDetectionConstruct_(TesmoEndpointImpl *e);
/* Stops whatever detection runs (its devices disabled first) and releases the registrations. */
void TesmoEndpointDetectionDestruct_(TesmoEndpointImpl *e);
/* NULL: the device managers. Set while no detection of the endpoint runs. */
void TesmoEndpointSetDetectionCalls_(const TesmoEndpoint *endpoint, const TesmoEndpointDetectionCalls_ *calls);
ZelBool TesmoEndpointIsDetecting_(const TesmoEndpoint *endpoint, TesmoEndpointLocalKind_ kind);
/* The screen manager while monitor detection runs, else NULL (tests report screens through it). */
ZelScreenManager *TesmoEndpointGetScreenManager_(const TesmoEndpoint *endpoint);

#endif
