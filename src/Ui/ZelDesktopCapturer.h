// The desktop capturer: captures one screen for a local monitor share. What is kept here is the
// platform-independent state machine (stopped -> running -> stopping -> stopped) with its log
// lines; the capture itself is a platform part, which on Android captures nothing: construction,
// start and stop succeed and no frame is ever delivered.
#ifndef ZEL_UI_DESKTOP_CAPTURER_H
#define ZEL_UI_DESKTOP_CAPTURER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Os/ZelTime.h"
#include "Utils/ZelSet.h"
#include "Utils/ZelStringVector.h"
#include "Utils/ZelTypes.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelScreen ZelScreen;
typedef struct ZelDesktopCapturer ZelDesktopCapturer;

/* The owner's frame callback with the user data given to Start; never called on this platform. */
typedef void (*ZelDesktopCapturerFrameCallback)(ZelDesktopCapturer *capturer, ZelVideoFrame *frame, void *userData);

typedef enum ZelDesktopCapturerState {
    ZEL_DESKTOPCAPTURERSTATE_Running = 0,
    ZEL_DESKTOPCAPTURERSTATE_Stopping = 1,
    ZEL_DESKTOPCAPTURERSTATE_Stopped = 2
} ZelDesktopCapturerState;

struct ZelDesktopCapturer {
    ZelAllocator *allocator;
    ZelSet_ZelUint excludedWindows;   /* window identifiers left out of the capture */
    ZelVector_ZelString platformTexts; /* the platform part's texts; empty here */
    ZelTime frameInterval;            /* ns; 333,333,333 (three frames a second) at construction */
    ZelDesktopCapturerFrameCallback frameCallback;
    ZelInt flag;
    ZelScreen *screen; /* not owned */
    ZelMutex mutex;    /* recursive */
    ZelDesktopCapturerState state;
    void *userData;
    void *platform; /* 0 on this platform */
};

ZelBool ZelDesktopCapturerInitialize(void);
void ZelDesktopCapturerUninitialize(void);

/* NULL (nothing held) when the platform part cannot be constructed. */
ZelDesktopCapturer *ZelDesktopCapturerConstruct(ZelDesktopCapturer *x, ZelScreen *screen, ZelAllocator *allocator);
/* Stops the capture first. */
void ZelDesktopCapturerDestruct(ZelDesktopCapturer *x);
/* True when capture runs. False when it already runs or the platform start fails (the capturer
   stays stopped). A Start that meets a Stop in progress waits for it in steps of 100 ms. */
ZelBool ZelDesktopCapturerStart(ZelDesktopCapturer *x, ZelInt flag, ZelTime frameInterval, ZelDesktopCapturerFrameCallback callback,
                                void *userData);
/* Does nothing (and logs nothing) unless the capture runs. */
void ZelDesktopCapturerStop(ZelDesktopCapturer *x);
/* False when the identifier cannot be stored. */
ZelBool ZelDesktopCapturerPrecludeWindow(ZelDesktopCapturer *x, ZelUint32 windowId);

/* "ZelDesktopCapturer"; -1 outside the module pair. */
ZelInt ZelDesktopCapturerGetLogCategory_(void);

/* The platform part. Every hook has the Android behaviour unless a test installs others. */
typedef struct ZelDesktopCapturerPlatformHooks {
    ZelBool (*construct)(ZelDesktopCapturer *capturer);
    void (*destruct)(ZelDesktopCapturer *capturer);
    ZelBool (*start)(ZelDesktopCapturer *capturer);
    void (*stop)(ZelDesktopCapturer *capturer);
    /* One step of a Start's wait for a Stop in progress (NULL: sleep that long). */
    void (*wait)(ZelDesktopCapturer *capturer, ZelTime duration);
} ZelDesktopCapturerPlatformHooks;

/* Installs hooks (NULL: the Android ones) for what happens from now on; returns the previous. */
const ZelDesktopCapturerPlatformHooks *ZelDesktopCapturerPlatformSetHooks_(const ZelDesktopCapturerPlatformHooks *hooks);

#ifdef __cplusplus
}
#endif

#endif
