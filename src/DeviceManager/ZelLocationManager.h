// The device's position for its users. The first registration starts the platform's location
// updates and a polling thread "ZelLocationManager" that reads the Java peer every poll period
// (5 s) and reports each change to every registration; the last removal stops them. A position
// is personal data: its record is written at DEBUG only.
//
// The lock guards the location, the list and the count; reports walk the list and call the
// callbacks under it (recursive), so that a removed registration is never called afterwards.
// Starting and stopping the platform part are serialised by a second lock that the polling
// thread never takes, and the thread is joined without either lock held by the joiner's walk.
#ifndef ZEL_DEVICE_MANAGER_LOCATION_MANAGER_H
#define ZEL_DEVICE_MANAGER_LOCATION_MANAGER_H

#include <jni.h>

#include "Os/ZelAllocator.h"
#include "Os/ZelAndroid.h"
#include "Os/ZelInterruptableSleeper.h"
#include "Os/ZelMutex.h"
#include "Os/ZelThread.h"
#include "Utils/ZelLocation.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelLocationManager;
struct ZelLocationManagerInternal;

typedef void (*ZelLocationManagerCallback)(struct ZelLocationManager *registration, const ZelLocation *location,
                                           void *data);

/* A user's registration; its storage belongs to the user. */
typedef struct ZelLocationManager {
    ZelLocation location; /* the registration's initial location */
    ZelUint8 valid;       /* the initial location was given */
    ZelLocationManagerCallback callback;
    void *data;
    struct ZelLocationManagerInternal *internal; /* set by AddListener, cleared by RemoveListener */
} ZelLocationManager;

typedef struct ZelLocationManagerNode {
    struct ZelLocationManagerNode *previous;
    struct ZelLocationManagerNode *next;
    ZelLocationManager *registration;
} ZelLocationManagerNode;

typedef struct ZelLocationManagerInternal {
    ZelLocation location; /* the last reported location */
    ZelUint8 valid;
    void *platform;
    ZelLocationManagerNode registrations; /* circular list head */
    ZelAllocator *listAllocator;
    ZelUint32 count;
    ZelMutex lock; /* recursive */
    ZelAllocator *allocator;
    ZelMutex platformLock; /* recursive: serialises the platform part's start and stop */
} ZelLocationManagerInternal;

/* The platform half. Defaults to the Android half; a test or an embedding installs its own. */
typedef struct ZelLocationManagerPlatformHooks {
    ZelBool (*create)(ZelLocationManagerInternal *internal);
    void (*destroy)(ZelLocationManagerInternal *internal);
    ZelBool (*start)(ZelLocationManagerInternal *internal);
    ZelBool (*stop)(ZelLocationManagerInternal *internal);
} ZelLocationManagerPlatformHooks;

const ZelLocationManagerPlatformHooks *ZelLocationManagerPlatformSetHooks_(const ZelLocationManagerPlatformHooks *hooks);
/* The polling period (default 5 s); a test seam. Returns the previous one. */
ZelTime ZelLocationManagerSetPollPeriod_(ZelTime period);

extern ZelInt zelLocationManagerLogCategory;

ZelLocationManager *ZelLocationManagerConstruct(ZelLocationManager *registration, const ZelLocation *location,
                                                ZelAllocator *allocator);
void ZelLocationManagerDestruct(ZelLocationManager *registration);
ZelBool ZelLocationManagerAddListener(ZelLocationManager *registration, ZelLocationManagerCallback callback, void *data);
/* Only for a registration that was added. */
ZelBool ZelLocationManagerRemoveListener(ZelLocationManager *registration);

ZelBool ZelLocationManagerInitialize(void);
void ZelLocationManagerUninitialize(void);
ZelLocationManagerInternal *ZelLocationManagerInternalGet_(void);
void ZelLocationManagerInternalNotifyUpdate(ZelLocationManagerInternal *internal, double latitude, double longitude,
                                            double altitude);

/* The Android half: a Java peer com/tesmo/ZelDeviceManager/ZelLocationManager and the thread. */
typedef struct ZelLocationManagerAndroid {
    ZelAllocator *allocator;
    ZelAndroid jni;
    ZelLocationManagerInternal *internal;
    jclass managerClass;
    jobject peer;
    jmethodID midConstruct, midSetAddress, midStartUpdates, midStopUpdates, midGetLatitude, midGetLongitude,
        midGetAltitude;
    double latitude, longitude, altitude; /* last polled; kept across stop and start */
    ZelThread thread;
    ZelUint8 running;
    ZelUint8 threadMade;   /* the thread exists and has not been joined */
    ZelInterruptableSleeper sleeper; /* the poll wait, ended early by a stop */
} ZelLocationManagerAndroid;

ZelBool ZelLocationManagerAndroidCreate(ZelLocationManagerInternal *internal);
void ZelLocationManagerAndroidDestroy(ZelLocationManagerInternal *internal);
ZelBool ZelLocationManagerAndroidStart(ZelLocationManagerInternal *internal);
ZelBool ZelLocationManagerAndroidStop(ZelLocationManagerInternal *internal);

#ifdef __cplusplus
}
#endif

#endif
