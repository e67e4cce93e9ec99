// The Android side of the user-interface library's rendering: the process-wide class cache (its
// view half serves the OpenGL contexts, its window half the windows) and the native window
// behind a texture view.
#ifndef ZEL_UI_WINDOW_ANDROID_H
#define ZEL_UI_WINDOW_ANDROID_H

#include <jni.h>

#include "Os/ZelAndroid.h"
#include "Utils/ZelTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ZelOpenGlContext;

/* A view as the caller names it: its first word is a JNI reference to the Java view object. */
typedef struct ZelViewId {
    jobject view;
} ZelViewId;

typedef struct ZelWindowAndroidClassCache {
    ZelMutex lock; /* recursive; guards both halves */
    ZelBool viewHalfLoaded;
    jclass activityClass;
    jclass textureViewClass;
    jmethodID getSurfaceTexture; /* TextureView.getSurfaceTexture()Landroid/graphics/SurfaceTexture; */
    jclass surfaceClass;
    jmethodID surfaceConstructor; /* Surface(SurfaceTexture) */
    ZelBool windowHalfLoaded;
    jclass windowClass; /* com/tesmo/ZelUi/ZelWindow */
    jmethodID windowConstructor, setContentViewOnUiThread, addViewOnUiThread, setVisibilityOnUiThread, setPositionOnUiThread,
        removeViewOnUiThread, stopCallbacks;
    jfieldID nativePtr;
} ZelWindowAndroidClassCache;

/* The process's cache (valid between the module pair's calls). */
ZelWindowAndroidClassCache *ZelWindowAndroidGetClassCache_(void);

ZelBool ZelWindowAndroidInitialize(void);
void ZelWindowAndroidUninitialize(void);
/* True when the view half is loaded (at once when it was already). */
ZelBool ZelWindowAndroidLoadViewClasses(ZelAndroid *holder);
/* True when the context's view reference and native window are set from the view. */
ZelBool ZelWindowAndroidGetNativeWindow(struct ZelOpenGlContext *context, const ZelViewId *viewId);
/* Releases the context's native window and view reference (each when held). */
void ZelWindowAndroidReleaseNativeWindow(struct ZelOpenGlContext *context);

#ifdef __cplusplus
}
#endif

#endif
