/* Stand-in for the platform's native window: a counted record of the window's size. */
#ifndef ZEL_PLATFORM_ANDROID_NATIVE_WINDOW_H
#define ZEL_PLATFORM_ANDROID_NATIVE_WINDOW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ANativeWindow ANativeWindow;

void ANativeWindow_acquire(ANativeWindow *window);
/* Drops one reference; the record goes with the last. */
void ANativeWindow_release(ANativeWindow *window);
int32_t ANativeWindow_getWidth(ANativeWindow *window);
int32_t ANativeWindow_getHeight(ANativeWindow *window);

#ifdef __cplusplus
}
#endif

#endif
