// Window capturers: a process-wide internal manager keeps the started public managers and the
// known application windows, each with its capturer; the platform part reports windows through
// two notifiers and does the capture behind a capturer's start and stop. On Android the
// platform part does nothing and succeeds: no window is ever reported.
#ifndef ZEL_UI_WINDOW_CAPTURER_H
#define ZEL_UI_WINDOW_CAPTURER_H

#include "Os/ZelAllocator.h"
#include "Os/ZelMutex.h"
#include "Utils/ZelString.h"
#include "Utils/ZelTypes.h"
#include "Utils/ZelVector.h"
#include "Video/Common/ZelVideoFrame.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A window's identifier: a platform handle, kept at full width. */
typedef ZelUint64 ZelWindowId;

typedef struct ZelCaptureRect {
    ZelInt32 left, top, right, bottom;
} ZelCaptureRect;

#define ZEL_WINDOWCAPTURER_STATE_Started 0
#define ZEL_WINDOWCAPTURER_STATE_Stopping 1
#define ZEL_WINDOWCAPTURER_STATE_Stopped 2

/* Window states of captured frames and previews. */
#define ZEL_WINDOWCAPTURER_WINDOW_NotVisible 0
#define ZEL_WINDOWCAPTURER_WINDOW_Visible 1
#define ZEL_WINDOWCAPTURER_WINDOW_Minimized 2
#define ZEL_WINDOWCAPTURER_WINDOW_Closed 3

typedef struct ZelWindowCapturer ZelWindowCapturer;
/* Called by the platform part for every captured frame, with the window's state and rectangle. */
typedef void (*ZelWindowCapturerFrameCallback)(ZelWindowCapturer *capturer, ZelInt32 windowState, const ZelCaptureRect *rect,
                                               const ZelVideoFrame *frame, void *data);

/* What ZelWindowCapturerGetPreviewFrame's frameArguments point at: the caller's options, and what
   the platform part fills: the window state (ZEL_WINDOWCAPTURER_WINDOW_*), its rectangle and one
   image of it (a constructed frame, assigned). */
typedef struct ZelWindowCapturerPreview {
    ZelUint32 options;
    ZelInt32 windowState;
    ZelCaptureRect rect;
    ZelVideoFrame *frame;
} ZelWindowCapturerPreview;

struct ZelWindowCapturer {
    ZelMutex lock; /* recursive: the state and the start values */
    ZelString windowName;
    ZelString applicationName;
    ZelUint32 processId;
    ZelWindowId windowId;
    ZelAllocator *allocator;
    ZelInt32 state;
    ZelInt64 frameInterval;
    ZelUint32 mode;
    ZelWindowCapturerFrameCallback frameCallback;
    void *callbackData;
};

ZEL_VECTOR_DECLARE(ZelVideoFrame)

typedef struct ZelWindowCapturerManager ZelWindowCapturerManager;
typedef struct ZelWindowCapturerManagerInternal ZelWindowCapturerManagerInternal;

#define ZEL_WINDOWCAPTURERMANAGER_EVENT_Added 0
#define ZEL_WINDOWCAPTURERMANAGER_EVENT_Removed 1

typedef void (*ZelWindowCapturerManagerCallback)(ZelWindowCapturerManager *manager, ZelInt event, ZelWindowCapturer *capturer,
                                                 void *data);

struct ZelWindowCapturerManager {
    ZelWindowCapturerManagerCallback callback;
    void *userData;
    ZelWindowCapturerManagerInternal *registration; /* NULL while not started */
};

typedef ZelWindowCapturerManager *ZelWindowCapturerManagerPtr;
typedef ZelWindowCapturer *ZelWindowCapturerPtr;
ZEL_VECTOR_DECLARE(ZelWindowCapturerManagerPtr)
ZEL_VECTOR_DECLARE(ZelWindowCapturerPtr)

typedef void (*ZelWindowCapturerNotifier)(ZelWindowCapturerManagerInternal *internal, const ZelWindowId *windowId);

struct ZelWindowCapturerManagerInternal {
    ZelMutex listLock;      /* recursive */
    ZelMutex startStopLock; /* recursive; taken before the list lock */
    ZelAllocator *allocator;
    ZelVector_ZelWindowCapturerManagerPtr registrations;
    ZelVector_ZelWindowCapturerPtr capturers;
    ZelUint8 running;
    ZelWindowCapturerNotifier addedNotifier;
    ZelWindowCapturerNotifier removedNotifier;
};

/* The platform part. Every hook has the Android behaviour unless a test installs others. */
typedef struct ZelWindowCapturerPlatformHooks {
    ZelBool (*managerInitialize)(void);
    void (*managerUninitialize)(void);
    ZelBool (*managerConstruct)(ZelWindowCapturerManagerInternal *internal);
    void (*managerDestruct)(ZelWindowCapturerManagerInternal *internal);
    ZelBool (*managerStart)(ZelWindowCapturerManagerInternal *internal);
    void (*managerStop)(ZelWindowCapturerManagerInternal *internal);
    ZelBool (*capturerInitialize)(void);
    void (*capturerUninitialize)(void);
    ZelBool (*capturerConstruct)(ZelWindowCapturer *capturer);
    void (*capturerDestruct)(ZelWindowCapturer *capturer);
    ZelBool (*applicationIcons)(ZelWindowCapturer *capturer, ZelVector_ZelVideoFrame *icons);
    ZelBool (*previewFrame)(ZelWindowCapturer *capturer, void *frameArguments);
    ZelBool (*captureStart)(ZelWindowCapturer *capturer);
    ZelBool (*captureStop)(ZelWindowCapturer *capturer);
    ZelBool (*applicationName)(ZelWindowCapturer *capturer, ZelString *name);
    ZelBool (*windowRect)(ZelWindowCapturer *capturer, ZelCaptureRect *rect);
} ZelWindowCapturerPlatformHooks;

/* Installs hooks (NULL: the Android ones) for what happens from now on; returns the previous. */
const ZelWindowCapturerPlatformHooks *ZelWindowCapturerPlatformSetHooks_(const ZelWindowCapturerPlatformHooks *hooks);

/* Public manager. */
ZelWindowCapturerManager *ZelWindowCapturerManagerConstruct(ZelWindowCapturerManager *x);
void ZelWindowCapturerManagerDestruct(ZelWindowCapturerManager *x);
ZelBool ZelWindowCapturerManagerStart(ZelWindowCapturerManager *x, ZelWindowCapturerManagerCallback callback, void *userData);
/* Reports every known window removed to this manager only. */
void ZelWindowCapturerManagerStop(ZelWindowCapturerManager *x);

/* The internal manager: entry 10 of the user-interface module table. */
ZelBool ZelWindowCapturerManagerInternalConstruct(void);
void ZelWindowCapturerManagerInternalDestruct(void);
ZelWindowCapturerManagerInternal *ZelWindowCapturerManagerInternalGet_(void);
void ZelWindowCapturerManagerInternalStop(ZelWindowCapturerManagerInternal *internal);
void ZelWindowCapturerManagerNotifyWindowAdded(ZelWindowCapturerManagerInternal *internal, const ZelWindowId *windowId);
void ZelWindowCapturerManagerNotifyWindowRemoved(ZelWindowCapturerManagerInternal *internal, const ZelWindowId *windowId);

/* Capturer. */
ZelBool ZelWindowCapturerInitialize(void);
void ZelWindowCapturerUninitialize(void);
ZelWindowCapturer *ZelWindowCapturerConstruct(ZelWindowCapturer *x, const ZelWindowId *windowId, ZelAllocator *allocator);
void ZelWindowCapturerDestruct(ZelWindowCapturer *x);
ZelBool ZelWindowCapturerStart(ZelWindowCapturer *x, ZelUint32 mode, ZelInt64 frameInterval, ZelWindowCapturerFrameCallback callback,
                               void *data);
void ZelWindowCapturerStop(ZelWindowCapturer *x);
const ZelWindowId *ZelWindowCapturerGetWindowId(const ZelWindowCapturer *x);
const ZelString *ZelWindowCapturerGetName(const ZelWindowCapturer *x);
ZelUint32 ZelWindowCapturerGetProcessId(const ZelWindowCapturer *x);
/* The string filled with the application's name, or NULL when there is none. */
ZelString *ZelWindowCapturerGetApplicationName(ZelWindowCapturer *x, ZelString *name);
ZelBool ZelWindowCapturerGetWindowRect(ZelWindowCapturer *x, ZelCaptureRect *rect);
ZelBool ZelWindowCapturerGetPreviewFrame(ZelWindowCapturer *x, void *frameArguments);
/* The platform's icons, sorted by width, height and format code, each shape and format once. */
ZelBool ZelWindowCapturerGetApplicationIcons(ZelWindowCapturer *x, ZelVector_ZelVideoFrame *icons);

#ifdef __cplusplus
}
#endif

#endif
