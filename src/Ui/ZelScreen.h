// The device's displays as the screen manager keeps them, and the manager that lists them and
// reports their additions, removals and changes. On Android a Java peer lists the displays and
// calls four natives when they or their rotation change; every call reads all displays again
// and compares the fresh list with the stored one.
#ifndef ZEL_UI_SCREEN_H
#define ZEL_UI_SCREEN_H

#include <jni.h>

#include "Os/ZelAllocator.h"
#include "Os/ZelAndroid.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ZelScreenOrientation {
    ZEL_SCREENORIENTATION_Normal = 0,
    ZEL_SCREENORIENTATION_Left = 1,
    ZEL_SCREENORIENTATION_UpsideDown = 2,
    ZEL_SCREENORIENTATION_Right = 3,
    ZEL_SCREENORIENTATION_FaceUp = 4,
    ZEL_SCREENORIENTATION_FaceDown = 5,
    ZEL_SCREENORIENTATION_Unknown = 6
} ZelScreenOrientation;

/* Change flags. */
#define ZEL_SCREENCHANGE_Removed 0x01u
#define ZEL_SCREENCHANGE_Position 0x02u
#define ZEL_SCREENCHANGE_Resolution 0x04u
#define ZEL_SCREENCHANGE_WorkArea 0x08u
#define ZEL_SCREENCHANGE_Dpi 0x10u
#define ZEL_SCREENCHANGE_Primary 0x20u
#define ZEL_SCREENCHANGE_Orientation 0x40u

typedef struct ZelScreenRect {
    ZelInt32 left, top, right, bottom;
} ZelScreenRect;

typedef struct ZelScreen ZelScreen;
typedef void (*ZelScreenCallback)(ZelScreen *screen, ZelUint changes, void *data);

struct ZelScreen {
    ZelString id;   /* the display identifier in decimal; "0" is the primary display */
    ZelString name;
    ZelString thirdString;
    ZelScreenRect position; /* (0, 0, real width, real height) */
    ZelScreenRect workArea; /* (0, 0, work-area width, work-area height) */
    ZelUint32 horizontalDpi;
    ZelUint32 verticalDpi;
    float scale;
    ZelUint8 primary;
    ZelScreenOrientation orientation;
    ZelAllocator *allocator;
    ZelScreenCallback screenCallback; /* kept across updates */
    void *screenUserData;
};

ZEL_VECTOR_DECLARE(ZelScreen)

ZelScreen *ZelScreenConstruct(ZelScreen *x, ZelAllocator *allocator);
/* Every field; strings on the source's allocator. NULL (nothing held) on failure. */
ZelScreen *ZelScreenConstructCopy(ZelScreen *x, const ZelScreen *source);
void ZelScreenDestruct(ZelScreen *x);
/* Every field but the strings and the screen callback with its data. */
void ZelScreenCopyValues_(ZelScreen *x, const ZelScreen *source);
/* "normal", "left", ... "unknown"; "invalid orientation" above 6. */
const char *ZelScreenOrientationGetName(ZelScreenOrientation orientation);
/* Degrees as the peer reports them: 0, 90, 180, 270; anything else is unknown. */
ZelScreenOrientation ZelScreenOrientationFromDegrees(ZelInt32 degrees);

typedef struct ZelScreenManager ZelScreenManager;
typedef struct ZelScreenManagerAndroid ZelScreenManagerAndroid;
typedef void (*ZelScreenManagerScreenListener)(ZelScreenManager *manager, ZelScreen *screen, void *data);
typedef void (*ZelScreenManagerChangedListener)(ZelScreenManager *manager, ZelScreen *screen, ZelUint changes, void *data);

struct ZelScreenManager {
    ZelAllocator *allocator;
    ZelVector_ZelScreen screens;
    ZelScreenManagerScreenListener addedListener;
    ZelScreenManagerScreenListener removedListener;
    ZelScreenManagerChangedListener changedListener;
    void *userData;
    ZelAllocator *platformAllocator;
    ZelMutex listLock;  /* recursive */
    ZelMutex stateLock; /* recursive */
    ZelInt32 state;     /* 3 stopped, 0 starting, 1 running, 2 stopping */
    ZelScreenManagerAndroid *android;
};

struct ZelScreenManagerAndroid {
    ZelAllocator *allocator;
    ZelScreenManager *manager;
    jclass peerClass;
    jobject peer;
    jmethodID constructor, start, stop, getDisplayIds, getName, getRealHeight, getRealWidth, getWorkAreaHeight,
        getWorkAreaWidth, getXdpi, getYdpi, getRotation, isDefaultDisplay;
    ZelAndroid android;
};

#define ZEL_SCREENMANAGER_STATE_Starting 0
#define ZEL_SCREENMANAGER_STATE_Running 1
#define ZEL_SCREENMANAGER_STATE_Stopping 2
#define ZEL_SCREENMANAGER_STATE_Stopped 3

ZelBool ZelScreenManagerInitialize(void);
void ZelScreenManagerUninitialize(void);

/* With its Android peer; NULL when the peer cannot be made. */
ZelScreenManager *ZelScreenManagerConstruct(ZelScreenManager *x, void *userData, ZelAllocator *allocator);
void ZelScreenManagerDestruct(ZelScreenManager *x);
ZelBool ZelScreenManagerStart(ZelScreenManager *x);
/* Reports every stored screen removed and empties the list. */
void ZelScreenManagerStop(ZelScreenManager *x);

/* The platform-independent half: locks, the list with room for 32, no listeners, no peer.
   NULL (nothing held) on failure. */
ZelScreenManager *ZelScreenManagerConstructBase_(ZelScreenManager *x, void *userData, ZelAllocator *allocator);
void ZelScreenManagerDestructBase_(ZelScreenManager *x);
/* Reads the displays from the peer into `fresh` (constructed here on the platform allocator;
   destructed by the caller). False when they cannot be read. */
ZelBool ZelScreenManagerGetScreens_(ZelScreenManager *x, ZelVector_ZelScreen *fresh);
/* Compares a fresh display list with the stored one and reports the differences; an empty
   fresh list changes nothing. */
void ZelScreenManagerApplyScreens_(ZelScreenManager *x, const ZelVector_ZelScreen *fresh);
/* Reads and applies, under the list lock. */
void ZelScreenManagerUpdate_(ZelScreenManager *x);
/* Under the list lock: every stored screen reported removed (removed listener, then its screen
   callback with the removed flag), the list emptied. */
void ZelScreenManagerStopReporting_(ZelScreenManager *x);
ZelInt ZelScreenManagerGetLogCategory_(void);
/* The Android part (platform allocator), bound to the manager. */
ZelScreenManagerAndroid *ZelScreenManagerAndroidConstruct(ZelScreenManagerAndroid *x, ZelScreenManager *manager,
                                                         ZelAllocator *allocator);
void ZelScreenManagerAndroidDestruct(ZelScreenManagerAndroid *x);
ZelBool ZelScreenManagerAndroidStart(ZelScreenManagerAndroid *x);
void ZelScreenManagerAndroidStop(ZelScreenManagerAndroid *x);

JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelScreenManager_rotationChanged(JNIEnv *env, jobject unused, jobject buffer);
JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelScreenManager_displayAdded(JNIEnv *env, jobject unused, jobject buffer);
JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelScreenManager_displayRemoved(JNIEnv *env, jobject unused, jobject buffer);
JNIEXPORT void JNICALL Java_com_tesmo_ZelDeviceManager_ZelScreenManager_displayChanged(JNIEnv *env, jobject unused, jobject buffer);

#ifdef __cplusplus
}
#endif

#endif
