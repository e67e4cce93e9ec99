/* What tests may ask of the native window and EGL stand-ins. */
#ifndef ZEL_PLATFORM_ANDROID_WINDOW_PROBE_H
#define ZEL_PLATFORM_ANDROID_WINDOW_PROBE_H

#include <EGL/egl.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Native windows made and not yet released to their last reference. */
int ZelAndroidWindowLiveCount(void);
/* How many eglInitialize calls on the display are not yet matched by an eglTerminate. */
int ZelAndroidEglInitializeCount(EGLDisplay display);

#ifdef __cplusplus
}
#endif

#endif
