/* Stand-in for the platform's native window of a Java surface. */
#ifndef ZEL_PLATFORM_ANDROID_NATIVE_WINDOW_JNI_H
#define ZEL_PLATFORM_ANDROID_NATIVE_WINDOW_JNI_H

#include <jni.h>

#include "android/native_window.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A new window with one reference, of the size of the surface's texture buffers; NULL when the
   object is not a surface. */
ANativeWindow *ANativeWindow_fromSurface(JNIEnv *env, jobject surface);

#ifdef __cplusplus
}
#endif

#endif
