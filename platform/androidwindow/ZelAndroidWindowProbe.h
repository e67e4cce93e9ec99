/* What tests and applications may ask of the native window and EGL stand-ins. */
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
/* The last picture presented (eglSwapBuffers) on a window of the surface texture made with the
   name `texture`, copied into pixels (width * height * 4 bytes, RGBA 8888, rows from the top)
   when it has that size: how an application reads back what was drawn on its view. Pictures of a
   name are kept from its first read on (the first read of a name finds none). The number of
   pictures kept of it so far (0: none yet, nothing copied); -1, nothing copied, when the picture
   has another size. */
long ZelAndroidWindowReadPixels(int texture, int width, int height, unsigned char *pixels);

#ifdef __cplusplus
}
#endif

#endif
