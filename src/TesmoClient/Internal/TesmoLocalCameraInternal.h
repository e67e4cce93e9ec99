// The local camera's record, its capture control and frame path, and what the endpoint, the
// rooms and calls and the statistics use. Internal.
#ifndef TESMO_CLIENT_INTERNAL_TESMO_LOCAL_CAMERA_INTERNAL_H
#define TESMO_CLIENT_INTERNAL_TESMO_LOCAL_CAMERA_INTERNAL_H

#include "Client/ZelResourceManagerRecords.h"
#include "DeviceManager/ZelVideoCapturer.h"
#include "Os/ZelMutex.h"
#include "Os/ZelProperties.h"
#include "Os/ZelTimer.h"
#include "Signaling/ZelChatMessage.h"
#include "TesmoClient/Internal/TesmoLastError.h"
#include "TesmoClient/Internal/TesmoLocalCameraControlInternal.h"
#include "TesmoClient/Internal/TesmoObject.h"
#include "TesmoClient/Internal/TesmoStats.h"
#include "TesmoClient/Internal/TesmoVideoFrameNormalizationInternal.h"
#include "TesmoClient/TesmoLocalCamera.h"
#include "TesmoClient/Internal/TesmoLocalRendererInternal.h"
#include "TesmoClient/TesmoLocalRenderer.h"

struct TesmoLocalCameraImpl {
    ZelUint8 constructed;
    tesmo::WeakSelf self;
    ZelSharedPtr endpoint; /* weak */
    ZelAllocator *allocator;
    ZelString name;
    ZelString id;
    ZelString previewLabel; /* under streamLock */
    void *userData;
    TesmoLocalCameraPosition position;
    TesmoLastError lastError; /* why its latest start was refused (TesmoLocalCameraGetLastError) */
    ZelUint8 started;  /* under configurationLock */
    ZelUint8 attached; /* stored under configurationLock (atomically: TesmoLocalCameraIsVideoCapturer reads it without) */
    ZelUint8 selectedAdvanced;
    ZelUint8 suspended; /* single byte, no lock */
    ZelVector_ZelVideoCapturerCapability capturerCapabilities;
    /* The capture: what is asked of the capturer and what it runs at (configurationLock). */
    ZelUint32 requestedWidth, requestedHeight;
    ZelInt64 requestedFrameInterval;
    ZelUint32 actualWidth, actualHeight;
    ZelInt64 actualFrameInterval;
    ZelMediaFormat format;
    ZelUint32 aspectWidth, aspectHeight;
    /* Written by the one thread that sends at a time, read without a lock. */
    ZelInt64 lastFrameInterval, lastFrameTime;
    ZelUint32 totalFrames, windowFrames;
    ZelInt64 windowStart;
    ZelUint8 restartPending;
    /* Every 5 s while capturing: the frame-rate test. Stopped only with configurationLock
       released, since its callback takes that lock. */
    ZelTimer frameRateTimer;
    ZelUint8 watchdogOff; /* test seam: the timer is never armed (atomic byte) */
    TesmoDigitalPtz ptz;
    /* Camera control: the preview tiles' overlay wish, far-end control allowed (both atomic
       bytes), and the id remote participants address the camera by (12 Base64 characters). */
    ZelUint8 showCameraControl;
    ZelUint8 allowRemoteControl;
    char controlId[13];
    ZelMutex configurationLock; /* recursive; taken before streamLock, never after it */
    ZelVideoCapturer *capturer; /* not owned */
    ZelMutex streamLock;        /* recursive: the stream list, held while a frame goes to the streams */
    /* What the camera can deliver, as its sending streams give it to the resource manager
       (streamLock). */
    ZelVideoSourceConstraints resourceConstraints;
    ZelUint64 constraintsGeneration; /* streamLock: one more at every store */
    ZelMutex constraintsLock;        /* recursive: one hand-out of constraints to the streams at a time */
    ZelList_TesmoRemoteRendererStream remoteRendererStreams;
    /* The preview tiles: one stream per local renderer that shows the camera (streamLock). */
    ZelList_TesmoLocalRendererStream localRendererStreams;
    /* Tall captures are normalised on the ring; set and cleared only with the capturer stopped. */
    ZelUint8 normalizationOn;
    TesmoVideoFrameNormalizationRing ring;
};

extern "C" {

/* A camera over the capturer (not owned), choosing its first capture size from the capturer's
   capabilities; NULL, nothing kept, when memory fails or no capability fits. */
TesmoLocalCamera *TesmoLocalCameraConstruct(TesmoLocalCamera *camera, const ZelSharedPtr *endpoint,
                                            ZelVideoCapturer *capturer, ZelAllocator *allocator);
ZelBool TesmoLocalCameraIsVideoCapturer(const TesmoLocalCamera *camera, const ZelVideoCapturer *capturer);
ZelBool TesmoLocalCameraDisableIfVideoCapturer(const TesmoLocalCamera *camera, const ZelVideoCapturer *capturer);
/* Stored without a lock; the endpoint schedules a reconfiguration after it. */
void TesmoLocalCameraSetSuspended(const TesmoLocalCamera *camera, ZelBool suspended);
void TesmoLocalCameraSetSelectedAdvanced(const TesmoLocalCamera *camera, ZelBool selected);

/* Capture control: posts the reconfiguration on the endpoint's work thread; false when the
   endpoint is gone or the job is refused. */
ZelBool TesmoLocalCameraScheduleReconfigure(const TesmoLocalCamera *camera);
/* The work-thread job: starts the capturer when the camera is attached, not suspended and sent
   by a stream, stops it otherwise, and raises Started, Stopped or ConfigureError. */
void TesmoLocalCameraReconfigure(ZelProperties *properties);

/* The capturer capability nearest to width x height at the interval (only those not larger in
   both directions unless allowAll); one at least as large in a direction wins. */
ZelBool TesmoLocalCameraFindClosestCapability_(ZelVideoCapturerCapability *out, const TesmoLocalCamera *camera,
                                               ZelUint32 width, ZelUint32 height, ZelInt64 frameInterval, ZelBool allowAll);
/* Rebuilds what the camera offers the resource manager from a picture size: the aspect-fitted
   size and a ladder of smaller sizes (the smallest at 1 to 4 times the interval). */
ZelBool TesmoLocalCameraUpdateResourceConstraints_(const TesmoLocalCamera *camera, ZelUint32 width, ZelUint32 height,
                                                   ZelUint32 aspectWidth, ZelUint32 aspectHeight, ZelInt64 frameInterval,
                                                   ZelAllocator *allocator);
/* Stores the record and gives it to every sending stream (or, without one, reconsiders the
   capture); false when a copy fails (the stored record is replaced already). */
ZelBool TesmoLocalCameraSetResourceConstraints(const TesmoLocalCamera *camera, const ZelVideoSourceConstraints *constraints);
/* A copy of the stored record (constructed on allocator); false when memory fails. */
ZelBool TesmoLocalCameraGetResourceConstraints_(const TesmoLocalCamera *camera, ZelVideoSourceConstraints *out,
                                                ZelAllocator *allocator);
/* The capture size step of a height. */
void TesmoLocalCameraLadderTarget_(ZelUint32 height, ZelUint32 *targetWidth, ZelUint32 *targetHeight);
ZelInt64 TesmoLocalCameraGetClosestFrameInterval_(const ZelVideoCapturerCapability *capability, ZelInt64 frameInterval);

/* The frame path: the capturer's callback (data: the camera's weak self reference) and the
   entry of one captured frame, normalised here or dealt to the ring. False for a handle without
   a record only. */
void TesmoLocalCameraCallbackFromZelVideoCapturer(ZelVideoCapturer *capturer, const ZelVideoFrame *frame, void *data);
ZelBool TesmoLocalCameraAddVideoFrame(const TesmoLocalCamera *camera, const ZelVideoFrame *frame);

/* The watchdog's timer callback (data: the camera record): the test at the current time, then
   the timer again while the capture runs. */
ZelBool TesmoLocalCameraFrameRateTimerCallback(ZelTimer *timer, void *data);
/* The frame-rate watchdog's test at a monotonic time: true when the capture, running for 5 s or
   more at 4 frames per second or fewer since its last (re)start, was moved one size down. */
ZelBool TesmoLocalCameraFrameRateCheckAt_(const TesmoLocalCamera *camera, ZelInt64 now);
/* Monotonic time of the last (re)start; the largest value while the capture does not run. */
ZelInt64 TesmoLocalCameraGetWindowStart_(const TesmoLocalCamera *camera);
/* The running capture as the capturer reports it, and one record per sending stream; false
   while detached or not capturing. */
ZelBool TesmoLocalCameraGetStats(const TesmoLocalCamera *camera, TesmoLocalVideoSourceStats *stats);
/* The capture as it stands (tests and statistics). */
ZelBool TesmoLocalCameraIsStarted_(const TesmoLocalCamera *camera);
void TesmoLocalCameraGetRequested_(const TesmoLocalCamera *camera, ZelUint32 *width, ZelUint32 *height, ZelInt64 *frameInterval);
ZelUint32 TesmoLocalCameraGetTotalFrames_(const TesmoLocalCamera *camera);
/* The camera's stream of the renderer, as a new handle; false (empty) when there is none. */
/* Camera control: commands applied to the digital pan, tilt and zoom (INFO when the window
   changes width); a remote participant's message taken when it addresses this camera and remote
   control is allowed (false otherwise); the preview tiles' gestures. */
ZelBool TesmoLocalCameraControlProcessPTZ_(const TesmoLocalCamera *camera, const ZelVector_ZelFeccCommand *commands);
ZelBool TesmoLocalCameraControlProcessRemoteFecc_(const TesmoLocalCamera *camera, const ZelFeccMessage *message);
const char *TesmoLocalCameraGetControlId_(const TesmoLocalCamera *camera);
void TesmoLocalCameraControlCallback_(const TesmoLocalRendererStream *stream, void *data, const ZelVector_ZelFeccCommand *commands);
/* Test seam of one camera: its frame-rate watchdog is never armed, so that a slow machine cannot
   step a test's capture down; its verdicts stay testable through FrameRateCheckAt_. */
void TesmoLocalCameraSetWatchdogOff_(const TesmoLocalCamera *camera);
/* The preview streams' change callback (data: the camera's weak self reference). */
void TesmoLocalCameraLocalRendererStreamChangeCallback(const TesmoLocalRendererStream *stream, void *data);
ZelBool TesmoLocalCameraGetRemoteRendererStream_(const TesmoLocalCamera *camera, const TesmoRemoteRenderer *renderer,
                                                 TesmoRemoteRendererStream *out);

} // extern "C"

#endif
