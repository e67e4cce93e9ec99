// A drawable window of the user-interface library, backed on Android by a Java peer (a texture
// view subclass) that reports its surface, size, layout and touches through five natives. Every
// window has a render thread that presents a queue of timed frames with lip-sync and
// smoothness delays.
#ifndef ZEL_UI_WINDOW_H
#define ZEL_UI_WINDOW_H

#include <jni.h>

#include "Os/ZelAllocator.h"
#include "Os/ZelAndroid.h"
#include "Os/ZelMutex.h"
#include "Os/ZelSemaphore.h"
#include "Os/ZelThread.h"
#include "Ui/ZelOpenGlRenderer.h"
#include "Ui/ZelScreen.h"
#include "Ui/ZelText.h"
#include "Ui/ZelWindowAndroid.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZEL_WINDOWEVENT_Resize 0
#define ZEL_WINDOWEVENT_Move 2
#define ZEL_WINDOWEVENT_Touch 11
#define ZEL_WINDOWEVENT_SurfaceAvailable 14
#define ZEL_WINDOWEVENT_SurfaceDestroyed 15

typedef struct ZelWindow ZelWindow;
typedef void (*ZelWindowEventCallback)(ZelWindow *window, ZelInt32 code, const void *payload, void *data);
typedef void (*ZelWindowRenderErrorCallback)(ZelWindow *window, ZelInt32 result);

typedef struct ZelWindowRect {
    ZelInt32 left, top, right, bottom;
} ZelWindowRect;

/* A label drawn over a window: a box in percent of the surface (y from the top) with an optional
   background, an optional RGBA picture (data of 4 x width x height bytes, owned) and text runs. */
typedef struct ZelWindowLabel {
    ZelInt32 x, y, width, height;
    ZelUint8 red, green, blue; /* background colour */
    void *data;                /* the picture's pixels, NULL when none */
    ZelSizeT dataSize;
    ZelInt32 pictureWidth, pictureHeight;
    ZelInt32 pictureAlignment; /* 0 left or top, 1 centre, 2 right or bottom */
    ZelUint8 backgroundAlpha;  /* 0: no background box */
    ZelInt32 textAlignment;    /* 0 centre, 1 left, 2 right */
    ZelVector_ZelText texts;
    void *cachedTexture; /* the renderer's picture texture; NULL when none, never copied */
    ZelAllocator *allocator;
} ZelWindowLabel;
void ZelWindowLabelDestruct(ZelWindowLabel *x);
ZEL_VECTOR_DECLARE(ZelWindowLabel)

typedef struct ZelWindowRenderEntry {
    ZelVideoFrame frame;
    ZelInt64 presentationTime; /* nanoseconds on the monotonic clock */
    ZelUint32 word1, word2;    /* carried along, not used */
    ZelUint8 signalWhenRendered;
    ZelUint8 discard;
} ZelWindowRenderEntry;

typedef struct ZelWindowPlatform {
    ZelAndroid android;
    ZelWindow *window;
    ZelUint8 surfaceAvailable; /* under the window's lock A */
} ZelWindowPlatform;

struct ZelWindow {
    ZelAllocator *allocator;
    ZelViewId viewId;  /* global reference to the peer */
    jobject parentView;
    ZelWindowRect client;
    ZelWindowRect position;
    ZelMutex lockA; /* the render queue, the destination and the surface flag */
    ZelMutex lockB;
    ZelSemaphore wake;
    ZelSemaphore rendered;
    ZelThread thread;
    ZelUint8 stop;
    ZelWindowRenderEntry *queueBegin, *queueEnd, *head, *tail; /* one slot always stays empty */
    ZelAllocator *queueAllocator;
    ZelWindowRect destination;
    ZelVector_ZelWindowLabel labels;
    ZelMutex labelsLock;
    ZelWindowEventCallback eventCallback;
    void *userData;
    ZelInt32 lastRenderResult;
    ZelOpenGlRenderer *renderer;
    ZelUint8 filterDisabled;
    ZelWindowPlatform *platform;
    ZelUint32 queueLimit;
    ZelWindowRenderErrorCallback renderErrorCallback;
    ZelUint32 lipSyncDelay; /* milliseconds */
    ZelInt32 filterLevel;
    ZelVideoFrame workFrames[2];
    ZelString name;
    ZelInt32 ditherMode; /* 0 from 1280 x 720 up, 1 always, any other value never; 2 at construction */
};

/* Fills the record and starts the render thread; no Java peer. NULL (nothing held) on failure. */
ZelWindow *ZelWindowConstruct(ZelWindow *x, ZelInt32 width, ZelInt32 height, ZelWindowEventCallback callback, void *userData,
                              ZelAllocator *allocator);
/* A top-level window on the screen (NULL: the default one), which must be the primary display. */
ZelWindow *ZelWindowConstructOnScreen(ZelWindow *x, const char *title, const ZelScreen *screen, ZelInt32 width, ZelInt32 height,
                                      ZelWindowEventCallback callback, void *userData, ZelAllocator *allocator);
/* A child of the Android view group. */
ZelWindow *ZelWindowConstructChild(ZelWindow *x, const jobject *parentView, const ZelWindowRect *rect, ZelUint32 ignored,
                                   ZelWindowEventCallback callback, void *userData, ZelAllocator *allocator);
void ZelWindowDestruct(ZelWindow *x);
void ZelWindowSetPosition(ZelWindow *x, const ZelWindowRect *rect);
void ZelWindowShow(ZelWindow *x);
ZelBool ZelWindowIsSurfaceAvailable(ZelWindow *x);
float ZelWindowGetScaleFactor(const ZelWindow *x);
float ZelViewIdGetScaleFactor(const ZelViewId *viewId);

/* Queues a frame (a new reference) for the render thread, to be presented at the time (monotonic
   nanoseconds); the thread's rules decide what is dropped. False when it cannot be stored. */
ZelBool ZelWindowQueueFrame_(ZelWindow *x, const ZelVideoFrame *frame, ZelInt64 presentationTime, ZelUint8 signalWhenRendered,
                             ZelUint8 discard);
/* Entries queued now. */
ZelUint32 ZelWindowQueuedCount_(ZelWindow *x);
ZelInt32 ZelWindowRenderImage_(ZelWindow *x, const ZelVideoFrame *frame, const ZelWindowRect *destination);

JNIEXPORT void JNICALL Java_com_tesmo_ZelUi_ZelWindow_notifySurfaceTextureAvailable(JNIEnv *env, jobject peer, jint width, jint height);
JNIEXPORT void JNICALL Java_com_tesmo_ZelUi_ZelWindow_notifySurfaceTextureDestroyed(JNIEnv *env, jobject peer);
JNIEXPORT void JNICALL Java_com_tesmo_ZelUi_ZelWindow_notifySurfaceTextureSizeChanged(JNIEnv *env, jobject peer, jint width, jint height);
JNIEXPORT void JNICALL Java_com_tesmo_ZelUi_ZelWindow_notifyLayoutChanged(JNIEnv *env, jobject peer, jint width, jint height, jint left,
                                                                          jint top);
JNIEXPORT void JNICALL Java_com_tesmo_ZelUi_ZelWindow_notifyTouchEvent(JNIEnv *env, jobject peer, jint a, jint b, jint c, jint d);

#ifdef __cplusplus
}
#endif

#endif
