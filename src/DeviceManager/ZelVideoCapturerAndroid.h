// The Android half of a video capturer: a Java peer of com/tesmo/ZelDeviceManager/ZelVideoCapturer
// drives the camera. At construction a peer lists the camera's name, facing and capability
// entries (turned into capabilities, invalid entries skipped); each start makes a fresh peer and
// calls its start; the peer hands every frame to nativeFrameReceived, where the frame's memory
// (an Image's direct buffers, or the pinned byte array) is wrapped into a video frame without
// copying. The Java frame goes back to the peer with releaseFrame, exactly once, when the last
// native reference is dropped, on whichever thread that is.
#ifndef ZEL_DEVICE_MANAGER_VIDEO_CAPTURER_ANDROID_H
#define ZEL_DEVICE_MANAGER_VIDEO_CAPTURER_ANDROID_H

#include <jni.h>

#include "DeviceManager/ZelVideoCapturer.h"
#include "DeviceManager/ZelVideoCapturerPlatform.h"
#include "Os/ZelAndroid.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelVideoCapturerAvailability {
    ZEL_VIDEOCAPTURERAVAILABILITY_New = 0,
    ZEL_VIDEOCAPTURERAVAILABILITY_Available = 1,
    ZEL_VIDEOCAPTURERAVAILABILITY_Started = 2,
    ZEL_VIDEOCAPTURERAVAILABILITY_InUse = 3,
} ZelVideoCapturerAvailability;

typedef struct ZelVideoCapturerAndroid {
    ZelAllocator *allocator;
    ZelVideoCapturer *capturer;
    jclass capturerClass;
    jobject peer; /* during construction, and from start to stop */
    jmethodID midGetCapturer, midGetCapabilities, midStart, midStop, midGetName, midGetFacing, midReleaseFrame;
    jclass frameClass; /* held while the peer is */
    jmethodID midGetImage, midGetBuffer, midGetTimestamp, midGetFormat, midGetWidth, midGetHeight, midGetOrientation,
        midGetOrientationRelativeToApp, midGetMirrored;
    jclass imageClass; /* optional */
    jmethodID midGetPlanes;
    jclass planeClass; /* optional */
    jmethodID midPlaneGetBuffer, midGetPixelStride, midGetRowStride;
    jclass capabilityClass;
    jmethodID midCapabilityGetWidth, midCapabilityGetHeight, midCapabilityGetMaxFrameInterval,
        midCapabilityGetMinFrameInterval, midCapabilityGetFormat;
    ZelUint8 started;
    ZelInt32 availability; /* ZelVideoCapturerAvailability */
    ZelAndroid jni;
} ZelVideoCapturerAndroid;

/* One frame handed to the native side; released through ZelVideoCapturerAndroidFrameDataDestroy. */
typedef struct ZelVideoCapturerAndroidFrameData {
    jobject peer;
    jmethodID releaseFrame;
    jobject frame;
    jbyteArray array; /* NULL on the image path */
    jbyte *bytes;     /* pinned elements of array, or NULL */
} ZelVideoCapturerAndroidFrameData;

/* The hooks of the Android half (the capturer's default). */
const ZelVideoCapturerPlatformHooks *ZelVideoCapturerAndroidHooks(void);

ZelBool ZelVideoCapturerAndroidConstruct(ZelVideoCapturer *capturer, void *platformData);
ZelBool ZelVideoCapturerAndroidStart(ZelVideoCapturer *capturer);
void ZelVideoCapturerAndroidStop(ZelVideoCapturer *capturer);
void ZelVideoCapturerAndroidDestruct(ZelVideoCapturerAndroid *android);

/* The camera list's availability notice for this camera (the manager calls it). */
void ZelVideoCapturerAndroidProcessAvailable(ZelVideoCapturer *capturer, ZelBool available);

/* Checks one capability entry of the peer and merges it into the capturer's capabilities:
   invalid entries are skipped with their warnings; a valid one joins the range of the same size
   and intervals (its formats kept in preference order), or adds a range or a capability. */
void ZelVideoCapturerAndroidAddCapability_(ZelVideoCapturer *capturer, ZelInt32 width, ZelInt32 height,
                                           ZelInt64 maxFrameInterval, ZelInt64 minFrameInterval,
                                           const ZelMediaFormat *format, const char *formatText);

/* Whether a plane of width x height samples with these strides lies inside a buffer of
   capacity bytes: (height - 1) x rowStride + (width - 1) x pixelStride + 1 <= capacity, with
   width, height and pixelStride at least 1 and rowStride not negative. */
ZelBool ZelVideoCapturerAndroidPlaneFits_(ZelInt64 width, ZelInt64 height, ZelInt64 rowStride, ZelInt64 pixelStride,
                                          ZelInt64 capacity);
/* The size of plane i of a width x height frame of format: chroma planes of "I420" are half
   width and half height (rounded up), of "I422" half width. */
void ZelVideoCapturerAndroidPlaneSize_(const ZelMediaFormat *format, ZelUint32 plane, ZelInt64 width,
                                       ZelInt64 height, ZelInt64 *planeWidth, ZelInt64 *planeHeight);

ZelVideoCapturerAndroidFrameData *ZelVideoCapturerAndroidFrameDataCreate(JNIEnv *env, ZelVideoCapturerAndroid *android,
                                                                         jobject peer, jobject frame,
                                                                         jbyteArray array, jbyte *bytes);
/* The wrapped frame's release callback: unpins, hands the frame back, frees the record. */
void ZelVideoCapturerAndroidFrameDataDestroy(void *record, ZelUint32 size, void *allocator);

JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelVideoCapturer_nativeFrameReceived(JNIEnv *env,
                                                                                             jobject object,
                                                                                             jlong handle,
                                                                                             jobject frame);
JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelVideoCapturer_nativeNotifyDisconnected(JNIEnv *env,
                                                                                                  jobject object,
                                                                                                  jlong handle);
JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelVideoCapturer_nativeNotifyError(JNIEnv *env,
                                                                                           jobject object,
                                                                                           jlong handle,
                                                                                           jstring message);

#ifdef __cplusplus
}
#endif

#endif
