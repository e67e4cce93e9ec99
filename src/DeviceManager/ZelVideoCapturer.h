// One camera, independent of the platform: its identity, capabilities, the configuration capture
// runs with, a small state machine (Stopped -> Started -> Stopping -> Stopped), event listeners
// and one frame callback. The platform half is reached through a fixed set of hooks
// (ZelVideoCapturerPlatform.h); it delivers frames and notices through the functions at the end.
//
// Two recursive locks: the state lock serialises start, stop, configuration and capability access
// (held during the platform start); the listener lock guards listeners and the frame callback and
// is held only for copies and reads. Callbacks run with neither held. The frame callback runs
// inside a callback guard: once ZelVideoCapturerStop has returned, the callback it cleared is not
// running and is never called again.
#ifndef ZEL_DEVICE_MANAGER_VIDEO_CAPTURER_H
#define ZEL_DEVICE_MANAGER_VIDEO_CAPTURER_H

#include "DeviceManager/ZelVideoCapturerCapability.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelCallbackGuard.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelMediaFormat.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelVideoCapturerPosition {
    ZEL_VIDEOCAPTURERPOSITION_Front = 0,
    ZEL_VIDEOCAPTURERPOSITION_Back = 1,
} ZelVideoCapturerPosition;

typedef enum ZelVideoCapturerState {
    ZEL_VIDEOCAPTURERSTATE_Started = 0,
    ZEL_VIDEOCAPTURERSTATE_Stopping = 1,
    ZEL_VIDEOCAPTURERSTATE_Stopped = 2,
} ZelVideoCapturerState;

typedef enum ZelVideoCapturerEvent {
    ZEL_VIDEOCAPTUREREVENT_Configured = 0,
    ZEL_VIDEOCAPTUREREVENT_Suspended = 1,
    ZEL_VIDEOCAPTUREREVENT_Unsuspended = 2,
    ZEL_VIDEOCAPTUREREVENT_Started = 3,
    ZEL_VIDEOCAPTUREREVENT_Stopped = 4,
    ZEL_VIDEOCAPTUREREVENT_Error = 5, /* argument: the error text */
    ZEL_VIDEOCAPTUREREVENT_Disconnected = 6,
    ZEL_VIDEOCAPTUREREVENT_InUse = 7,
    ZEL_VIDEOCAPTUREREVENT_Available = 8,
} ZelVideoCapturerEvent;

struct ZelVideoCapturer;

typedef void (*ZelVideoCapturerEventCallback)(struct ZelVideoCapturer *capturer, ZelVideoCapturerEvent event,
                                              const void *argument, void *data);
/* The frame is valid during the call; a receiver that keeps it takes its own reference. */
typedef void (*ZelVideoCapturerFrameCallback)(struct ZelVideoCapturer *capturer, const ZelVideoFrame *frame,
                                              void *data);

typedef struct ZelVideoCapturerEventListener {
    ZelVideoCapturerEventCallback callback;
    void *data;
} ZelVideoCapturerEventListener;

typedef struct ZelVideoCapturerPropertyPair {
    ZelString name;
    ZelString value;
} ZelVideoCapturerPropertyPair;

ZEL_VECTOR_DECLARE(ZelVideoCapturerEventListener)
ZEL_VECTOR_DECLARE(ZelVideoCapturerPropertyPair)

typedef struct ZelVideoCapturerConfiguration {
    ZelUint32 width;
    ZelUint32 height;
    ZelInt64 frameInterval; /* ns */
    ZelMediaFormat format;
} ZelVideoCapturerConfiguration;

typedef struct ZelVideoCapturer {
    void *platform; /* owned; set by the platform construct hook */
    ZelString id;
    ZelString name;
    ZelString model;
    ZelString manufacturer;
    ZelUint8 builtIn;
    ZelInt32 position; /* ZelVideoCapturerPosition */
    ZelVector_ZelVideoCapturerPropertyPair propertyPairs;
    ZelVector_ZelVideoCapturerCapability capabilities;
    ZelMutex stateLock;    /* recursive */
    ZelMutex listenerLock; /* recursive */
    ZelInt32 busyCount;    /* notifications in progress; atomic */
    ZelInt32 state;        /* ZelVideoCapturerState */
    ZelUint8 started;
    ZelAllocator *allocator;
    ZelVideoCapturerConfiguration configuration;
    ZelVector_ZelVideoCapturerEventListener listeners;
    ZelVideoCapturerFrameCallback frameCallback;
    void *frameData;
    ZelCallbackGuard frameGuard; /* brackets every frame callback; stopped by Stop, reset by Start */
} ZelVideoCapturer;

extern ZelInt zelVideoCapturerLogCategory;

/* The module pair: the "ZelVideoCapturer" category, the video-frame module, the platform's. */
ZelBool ZelVideoCapturerInitialize(void);
void ZelVideoCapturerUninitialize(void);

/* platformData goes to the platform construct hook unchanged. NULL on failure, nothing held. */
ZelVideoCapturer *ZelVideoCapturerConstruct(ZelVideoCapturer *capturer, const ZelString *id, void *platformData,
                                            ZelAllocator *allocator);
void ZelVideoCapturerDestruct(ZelVideoCapturer *capturer);

/* frameInterval 0 asks for the fastest rate of the size; format NULL or "NULL" takes any. */
ZelBool ZelVideoCapturerStart(ZelVideoCapturer *capturer, ZelUint32 width, ZelUint32 height, ZelInt64 frameInterval,
                              const ZelMediaFormat *format, ZelVideoCapturerFrameCallback frameCallback,
                              void *frameData);
void ZelVideoCapturerStop(ZelVideoCapturer *capturer);

/* True also when the listener could not be stored. */
ZelBool ZelVideoCapturerAddEventListener(ZelVideoCapturer *capturer, ZelVideoCapturerEventCallback callback,
                                         void *data);
/* Registrations end with the capturer: false, no effect. */
ZelBool ZelVideoCapturerRemoveEventListener(ZelVideoCapturer *capturer, ZelVideoCapturerEventCallback callback,
                                            void *data);

const ZelString *ZelVideoCapturerGetId(const ZelVideoCapturer *capturer);
const ZelString *ZelVideoCapturerGetName(const ZelVideoCapturer *capturer);
ZelVideoCapturerPosition ZelVideoCapturerGetPosition(ZelVideoCapturer *capturer);
ZelBool ZelVideoCapturerGetCapabilities(ZelVideoCapturer *capturer, ZelVector_ZelVideoCapturerCapability *out);
const ZelVideoCapturerConfiguration *ZelVideoCapturerGetConfiguration(ZelVideoCapturer *capturer);
ZelUint32 ZelVideoCapturerConfigurationGetWidth(const ZelVideoCapturerConfiguration *configuration);
ZelUint32 ZelVideoCapturerConfigurationGetHeight(const ZelVideoCapturerConfiguration *configuration);
ZelInt64 ZelVideoCapturerConfigurationGetFrameInterval(const ZelVideoCapturerConfiguration *configuration);
const ZelMediaFormat *ZelVideoCapturerConfigurationGetFormat(const ZelVideoCapturerConfiguration *configuration);
ZelBool ZelVideoCapturerIsSuspended(ZelVideoCapturer *capturer);
/* The first capability of that size with a range for the interval and format, or NULL. */
ZelVideoCapturerCapability *ZelVideoCapturerFindCapability_(ZelVideoCapturer *capturer, ZelUint32 width,
                                                            ZelUint32 height, ZelInt64 interval,
                                                            const ZelMediaFormat *format);

/* For the platform half, on its threads. */
ZelBool ZelVideoCapturerDeliverFrame(ZelVideoCapturer *capturer, const ZelVideoFrame *frame);
ZelBool ZelVideoCapturerNotifyInUse(ZelVideoCapturer *capturer);
ZelBool ZelVideoCapturerNotifyAvailable(ZelVideoCapturer *capturer);
ZelBool ZelVideoCapturerNotifyDisconnected(ZelVideoCapturer *capturer);
ZelBool ZelVideoCapturerNotifyError(ZelVideoCapturer *capturer, const char *text);

#ifdef __cplusplus
}
#endif

#endif
