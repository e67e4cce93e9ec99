// The process's cameras: one video capturer per camera the platform lists, shared by every user
// registration. The first Start builds the platform part, enumerates the cameras and starts the
// device detector; device-change notices reconcile the capturers with the platform's list; the
// last Stop ends detection and destroys every capturer. Users hear Added and Removed for each
// capturer and the capturers' own events (Error and Disconnected excepted).
//
// Lock order: start-stop lock, then the lock. Registration callbacks run without the lock (a
// callback takes a camera's locks, and a camera holds them while it starts or stops a capturer,
// whose event comes back through the lock): Added and Removed under the start-stop lock (it is
// recursive, so a callback may call the manager on its thread), a capturer's events on the thread
// that raises them. Each registration hears Added once for each capturer, that capturer's events
// after it and Removed once, last; nothing once its Stop has returned. Lists are walked only under
// the lock; a capturer leaves the vector under both locks and is destroyed after the lock is
// released, under the start-stop lock, so that an event it is still raising on another thread
// can finish.
#ifndef ZEL_DEVICE_MANAGER_VIDEO_CAPTURER_MANAGER_H
#define ZEL_DEVICE_MANAGER_VIDEO_CAPTURER_MANAGER_H

#include <jni.h>

#include "DeviceManager/ZelVideoCapturer.h"
#include "Os/ZelAllocator.h"
#include "Os/ZelAndroid.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelBasicTypesContainer.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelVideoCapturerManagerEvent {
    ZEL_VIDEOCAPTURERMANAGEREVENT_Added = 0,
    ZEL_VIDEOCAPTURERMANAGEREVENT_Removed = 1,
    ZEL_VIDEOCAPTURERMANAGEREVENT_Configured = 2,
    ZEL_VIDEOCAPTURERMANAGEREVENT_Suspended = 3,
    ZEL_VIDEOCAPTURERMANAGEREVENT_Unsuspended = 4,
    ZEL_VIDEOCAPTURERMANAGEREVENT_Started = 5,
    ZEL_VIDEOCAPTURERMANAGEREVENT_Stopped = 6,
    ZEL_VIDEOCAPTURERMANAGEREVENT_InUse = 7,
    ZEL_VIDEOCAPTURERMANAGEREVENT_Available = 8,
} ZelVideoCapturerManagerEvent;

struct ZelVideoCapturerManager;
struct ZelVideoCapturerManagerInternal;

typedef void (*ZelVideoCapturerManagerCallback)(struct ZelVideoCapturerManager *registration,
                                                ZelVideoCapturerManagerEvent event, ZelVideoCapturer *capturer,
                                                void *data);

/* A user's registration; its storage belongs to the user. */
typedef struct ZelVideoCapturerManager {
    ZelVideoCapturerManagerCallback callback;
    void *data;
    struct ZelVideoCapturerManagerInternal *internal; /* set by Start, cleared by Stop */
} ZelVideoCapturerManager;

typedef struct ZelVideoCapturerManagerNode {
    struct ZelVideoCapturerManagerNode *previous;
    struct ZelVideoCapturerManagerNode *next;
    ZelVideoCapturerManager *registration;
} ZelVideoCapturerManagerNode;

typedef struct ZelVideoCapturerManagerInternal {
    ZelMutex lock;          /* recursive: registrations, capturers, user count */
    ZelMutex startStopLock; /* recursive: serialises Start and Stop */
    ZelAllocator *allocator;
    ZelVideoCapturerManagerNode registrations; /* circular list head */
    ZelAllocator *listAllocator;
    ZelVector_ZelVoidPtr capturers; /* ZelVideoCapturer *, in the order they were added */
    ZelUint32 userCount;
    void *platform; /* present while userCount > 0 */
} ZelVideoCapturerManagerInternal;

/* The platform half. Defaults to the Android half, or without a Java VM to the camera stand-in
   (ZelVideoCapturerStandIn.h); a test or an embedding installs its own. */
typedef struct ZelVideoCapturerManagerPlatformHooks {
    ZelBool (*construct)(ZelVideoCapturerManagerInternal *internal);
    void (*destruct)(ZelVideoCapturerManagerInternal *internal);
    ZelBool (*startDeviceDetector)(ZelVideoCapturerManagerInternal *internal);
    ZelBool (*stopDeviceDetector)(ZelVideoCapturerManagerInternal *internal);
    /* The device IDs present; false when they cannot be asked for. */
    ZelBool (*getDevices)(ZelVideoCapturerManagerInternal *internal, ZelVector_ZelString *out);
    /* The availability notice for one of the manager's capturers. */
    void (*processAvailable)(ZelVideoCapturer *capturer, ZelBool available);
    /* The platform data handed to each capturer's construction. */
    void *capturerPlatformData;
} ZelVideoCapturerManagerPlatformHooks;

/* Installs hooks (NULL: the default halves); returns the previous. */
const ZelVideoCapturerManagerPlatformHooks *
ZelVideoCapturerManagerPlatformSetHooks_(const ZelVideoCapturerManagerPlatformHooks *hooks);

extern ZelInt zelVideoCapturerManagerLogCategory;

ZelVideoCapturerManager *ZelVideoCapturerManagerConstruct(ZelVideoCapturerManager *registration);
void ZelVideoCapturerManagerDestruct(ZelVideoCapturerManager *registration);
ZelBool ZelVideoCapturerManagerStart(ZelVideoCapturerManager *registration, ZelVideoCapturerManagerCallback callback,
                                     void *data);
/* Only for a registration whose Start succeeded. */
void ZelVideoCapturerManagerStop(ZelVideoCapturerManager *registration);

/* The module pair (the video capturer module with it). */
ZelBool ZelVideoCapturerManagerInternalConstruct(void);
void ZelVideoCapturerManagerInternalDestruct(void);
ZelVideoCapturerManagerInternal *ZelVideoCapturerManagerInternalGet_(void);

/* Reconciles the capturers with the platform's device list. */
ZelBool ZelVideoCapturerManagerInternalAddDevices(ZelVideoCapturerManagerInternal *internal);
/* The platform's availability notice for one camera; unknown IDs are ignored. */
void ZelVideoCapturerManagerInternalProcessAvailable(ZelVideoCapturerManagerInternal *internal, const char *id,
                                                     ZelBool available);

/* The Android half. */
typedef struct ZelVideoCapturerManagerAndroid {
    ZelAllocator *allocator;
    ZelVideoCapturerManagerInternal *internal;
    ZelAndroid jni;
    jclass managerClass;
    jobject peer;
    jmethodID midGetCapturerManager, midGetDevices, midStartDeviceDetector, midStopDeviceDetector;
} ZelVideoCapturerManagerAndroid;

ZelBool ZelVideoCapturerManagerAndroidConstruct(ZelVideoCapturerManagerInternal *internal);
void ZelVideoCapturerManagerAndroidDestruct(ZelVideoCapturerManagerInternal *internal);
ZelBool ZelVideoCapturerManagerAndroidStartDeviceDetector(ZelVideoCapturerManagerInternal *internal);
ZelBool ZelVideoCapturerManagerAndroidStopDeviceDetector(ZelVideoCapturerManagerInternal *internal);
ZelBool ZelVideoCapturerManagerAndroidGetDevices(ZelVideoCapturerManagerInternal *internal, ZelVector_ZelString *out);

JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelVideoCapturerManager_nativeProcessDeviceChange(JNIEnv *env,
                                                                                                          jobject object,
                                                                                                          jlong handle);
JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelVideoCapturerManager_nativeProcessAvailable(
    JNIEnv *env, jobject object, jlong handle, jstring id, jboolean available);

#ifdef __cplusplus
}
#endif

#endif
